// The load-file codec: comma-delimited rows, one per line, as the database's export and load
// utilities and the migration's own row writers exchange them.
//
//   field      text     "..."   the bytes as they are, every " doubled; line breaks kept inside
//              number   12, -12.34, 0.1   bare (reals: the shortest text that reads back equal)
//              bare     any other unquoted text (a time stamp, a decimal as the caller spelled it)
//              NULL     nothing between the commas
//   row        the fields separated by ",", then "\n"
//
// Every row that the migration writes goes through Writer, so a quote, a comma or a line break in
// a value never shifts the fields of a row:
//
//   zormig::del::Writer out;
//   if (int err = out.open(path, zormig::del::Mode::Truncate)) ...    // errno
//   out.number(id).text(name).null().bare(stamp);
//   if (!out.endRow()) ...                                            // out.error()
//   out.row(id, name, zormig::del::null, 0.5);                        // the same in one call
//   if (!out.close()) ...                                             // a failed write shows here
//
// Rows are buffered: a failed write may show only at a later endRow() or at close(), so close()
// must be checked. A refused row (a NUL in a value, a comma, quote or line break in a bare field,
// a row over kMaxRow bytes) writes nothing and leaves the writer usable; a failed write ends it.
//
// Reader takes the rows apart again, streaming from a descriptor (or from bytes in memory):
//
//   zormig::del::Reader in(fd);
//   while (in.next()) {
//       for (const zormig::del::Field& f : in.fields()) ... f.text, f.quoted, f.isNull()
//       ... in.line()                       // the line the row begins on (1-based)
//   }
//   if (in.error() != zormig::del::Error::None) ... in.errorLine()
//
// The reader accepts blanks before an opening and after a closing quote, and "\r\n" as a row's
// end; it refuses an unterminated quote, text after a closing quote, a quote inside an unquoted
// field, a NUL byte and a row over kMaxRow bytes. After an error it delivers no further row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zormig::del {

// The longest row, in bytes of the file: its line breaks inside quotes counted, its end not.
inline constexpr size_t kMaxRow = size_t{1} << 20;

enum class Error : uint8_t {
    None,
    OpenQuote,       // the input ends inside a quoted field
    TextAfterQuote,  // something other than blanks between a closing quote and the next "," or row end
    StrayQuote,      // a quote inside an unquoted field
    Nul,             // a NUL byte (read) or a NUL in a value (written)
    RowTooLong,      // a row over kMaxRow bytes
    BareNotPlain,    // written: a bare field holding ",", '"', a line break or a NUL
    Io,              // reading or writing the file failed (errno in sysError())
};

// A short English text for an error ("row longer than 1048576 bytes").
const char* describe(Error e);

enum class Mode : uint8_t { Truncate, Append };

struct Null {};
inline constexpr Null null{};

class Writer {
public:
    Writer();
    // Rows are appended to `memory` instead of a file.
    explicit Writer(std::string& memory);
    ~Writer();  // closes a file still open (its outcome lost: call close())
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens (creates, mode 0666 before the umask) a file; 0, or the errno of the failed open.
    int open(const std::string& path, Mode mode);
    bool isOpen() const { return fd_ >= 0 || memory_ != nullptr; }

    // The fields of the current row, in order.
    Writer& text(std::string_view s);
    // Integers in decimal; reals as the shortest text that reads back to the same value of their
    // type (0.1f is "0.1"), "NaN", "Infinity", "-Infinity".
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Writer& number(T v) {
        if constexpr (std::is_integral_v<T>) {
            static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t), "no 64-bit unsigned values");
            return integer(static_cast<int64_t>(v));
        } else if constexpr (std::is_same_v<T, float>) {
            return real(v);
        } else {
            return real(static_cast<double>(v));
        }
    }
    Writer& bare(std::string_view s);
    Writer& null();

    // Ends the row. false when it was refused (nothing of it written) or a write failed.
    bool endRow();
    // A whole row: integers as numbers, texts as text, del::null, reals.
    template <class... F>
    bool row(const F&... fields) {
        (put(fields), ...);
        return endRow();
    }

    // Flushes and closes; false when any write (or the close) failed. Memory writers: true.
    bool close();

    // The error of the last refused row or failed write; None after a row written.
    Error error() const { return error_; }
    int sysError() const { return errno_; }
    // Rows written (refused rows not counted).
    int64_t rows() const { return rows_; }

private:
    template <class T>
    void put(const T& v) {
        if constexpr (std::is_same_v<T, Null>)
            null();
        else if constexpr (std::is_arithmetic_v<T>)
            number(v);
        else if constexpr (std::is_array_v<T>)
            text(std::string_view(v, strnlen(v, std::extent_v<T>)));  // a record's field: up to its size
        else
            text(std::string_view(v));
    }
    Writer& integer(int64_t v);
    Writer& real(double v);
    Writer& real(float v);
    std::string& separate();  // the destination, with the row's "," written
    bool flush();

    std::string* memory_ = nullptr;
    int fd_ = -1;
    std::string out_;       // rows not yet written to the file, then the row being built
    size_t rowStart_ = 0;   // where the row being built begins in its destination
    bool fieldStarted_ = false;
    Error refused_ = Error::None;  // the current row's refusal
    Error error_ = Error::None;
    int errno_ = 0;
    bool failed_ = false;  // a write failed: nothing more reaches the file
    int64_t rows_ = 0;
};

struct Field {
    std::string_view text;  // quotes removed, doubled quotes single
    bool quoted = false;
    bool isNull() const { return !quoted && text.empty(); }
};

class Reader {
public:
    // Streams from `fd` (not closed by the reader).
    explicit Reader(int fd);
    // Reads `bytes` (which must outlive the reader).
    explicit Reader(std::string_view bytes);

    // The next row; false at the end of the input or at an error.
    bool next();
    std::span<const Field> fields() const { return fields_; }
    int64_t line() const { return line_; }  // the line the current row begins on

    Error error() const { return error_; }
    int64_t errorLine() const { return errorLine_; }  // the line of the row the error is in
    int sysError() const { return errno_; }

private:
    enum class Scan : uint8_t { Row, NeedMore, Failed };
    Scan scan(size_t& consumed, int64_t& lines);
    bool refill();
    bool fail(Error e, int64_t line);

    int fd_ = -1;
    std::vector<char> buffer_;  // streaming: [begin_, end_) is unread input
    const char* data_ = nullptr;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    std::string text_;              // the current row's field texts, one after the other
    std::vector<size_t> offsets_;   // begin of each field in text_, then the end
    std::vector<bool> quoted_;
    std::vector<Field> fields_;
    int64_t line_ = 0;
    int64_t nextLine_ = 1;
    Error error_ = Error::None;
    int64_t errorLine_ = 0;
    int errno_ = 0;
};

}  // namespace zormig::del
