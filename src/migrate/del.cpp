/*
 * Writes and reads comma-delimited rows so that both sides agree on quoting, NULL and row length.
 * A Writer builds each row at the end of its destination, the caller's string or its own buffer,
 * and remembers where the row began, so endRow can cut a refused row off again. A Reader goes the
 * other way: next asks scan for one row, calls refill while that row is incomplete, and scans it
 * again from its start.
 */
#include "del.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace zormig::del {

namespace {

// Buffered rows are written once this much has gathered.
constexpr size_t kFlushAt = 64 * 1024;
// A read asks for at least this much.
constexpr size_t kReadChunk = 64 * 1024;

// The bytes that end an unquoted field, or make it wrong.
struct StopTable {
    bool stop[256] = {};
    constexpr StopTable() {
        stop[static_cast<unsigned char>(',')] = true;
        stop[static_cast<unsigned char>('\n')] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[0] = true;
    }
};
// A carriage return is not a stop: scan keeps one inside an unquoted field and drops it only
// before the row's end. Lookups go through unsigned char, since a plain char may be negative.
constexpr StopTable kStops;

// Also refuses a carriage return, which scan would take off as part of the row's end if it stood
// last.
bool plain(std::string_view s) {
    for (char c : s)
        if (kStops.stop[static_cast<unsigned char>(c)] || c == '\r') return false;
    return true;
}

}  // namespace

const char* describe(Error e) {
    switch (e) {
    case Error::None:
        return "no error";
    case Error::OpenQuote:
        return "quoted field not closed before the end of the file";
    case Error::TextAfterQuote:
        return "text after the closing quote of a field";
    case Error::StrayQuote:
        return "quote inside an unquoted field";
    case Error::Nul:
        return "NUL byte in a field";
    case Error::RowTooLong:
        return "row longer than 1048576 bytes";
    case Error::BareNotPlain:
        return "unquoted field holding a delimiter, quote or line break";
    case Error::Io:
        return "the file cannot be read or written";
    }
    return "unknown error";
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer() = default;

Writer::Writer(std::string& memory) : memory_(&memory) {}

Writer::~Writer() {
    if (fd_ >= 0) close();
}

Writer::Writer(Writer&& other) noexcept { *this = std::move(other); }

// Closes its own file first; the outcome of that close is lost. An unfinished row moves along with
// its start and its refusal, so a writer can be moved between two fields.
Writer& Writer::operator=(Writer&& other) noexcept {
    if (this == &other) return *this;
    if (fd_ >= 0) close();
    memory_ = std::exchange(other.memory_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    out_ = std::move(other.out_);
    rowStart_ = std::exchange(other.rowStart_, 0);
    fieldStarted_ = std::exchange(other.fieldStarted_, false);
    refused_ = std::exchange(other.refused_, Error::None);
    error_ = std::exchange(other.error_, Error::None);
    errno_ = std::exchange(other.errno_, 0);
    failed_ = std::exchange(other.failed_, false);
    rows_ = std::exchange(other.rows_, 0);
    return *this;
}

// Errors and counters are reset only once the file is open, so after a failed open the previous
// outcome can still be read.
int Writer::open(const std::string& path, Mode mode) {
    if (isOpen()) return EBUSY;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    fd_ = fd;
    failed_ = false;
    error_ = Error::None;
    errno_ = 0;
    rows_ = 0;
    out_.clear();
    rowStart_ = 0;
    fieldStarted_ = false;
    refused_ = Error::None;
    return 0;
}

// Every field starts here, a refused or NULL one too, so the commas match the number of fields.
// The first field notes where the row begins and writes no comma: after null() twice the row is a
// single comma.
std::string& Writer::separate() {
    std::string& row = memory_ ? *memory_ : out_;
    if (!fieldStarted_) {
        rowStart_ = row.size();
        fieldStarted_ = true;
    } else {
        row.push_back(',');
    }
    return row;
}

// A NUL only marks the row as refused; later fields are still taken and endRow drops the whole
// row. An empty text becomes two quotes, which keeps it apart from NULL.
Writer& Writer::text(std::string_view s) {
    std::string& row = separate();
    if (std::memchr(s.data(), '\0', s.size())) {
        refused_ = Error::Nul;
        return *this;
    }
    row.push_back('"');
    // Each pass copies up to and including the next quote and adds a second one: a"b gives a"" and
    // then b, in all "a""b".
    for (const char* q; (q = static_cast<const char*>(std::memchr(s.data(), '"', s.size()))); ) {
        const size_t n = static_cast<size_t>(q - s.data()) + 1;
        row.append(s.data(), n);
        row.push_back('"');
        s.remove_prefix(n);
    }
    row.append(s);
    row.push_back('"');
    return *this;
}

Writer& Writer::integer(int64_t v) {
    std::string& row = separate();
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    row.append(b, r.ptr);
    return *this;
}

namespace {

template <class R>
void appendReal(std::string& row, R v) {
    if (std::isnan(v)) {
        row.append("NaN");
    } else if (std::isinf(v)) {
        row.append(v < 0 ? "-Infinity" : "Infinity");
    } else {
        // The template keeps a float a float: widened to double, 0.1f would come out as
        // 0.10000000149011612. The longest double takes 24 characters.
        char b[40];
        const auto r = std::to_chars(b, b + sizeof b, v);
        row.append(b, r.ptr);
    }
}

}  // namespace

Writer& Writer::real(double v) {
    appendReal(separate(), v);
    return *this;
}

Writer& Writer::real(float v) {
    appendReal(separate(), v);
    return *this;
}

Writer& Writer::bare(std::string_view s) {
    std::string& row = separate();
    if (!plain(s)) {
        refused_ = s.find('\0') != std::string_view::npos ? Error::Nul : Error::BareNotPlain;
        return *this;
    }
    row.append(s);
    return *this;
}

Writer& Writer::null() {
    separate();
    return *this;
}

bool Writer::endRow() {
    std::string& row = memory_ ? *memory_ : out_;
    if (!fieldStarted_) rowStart_ = row.size();  // a row without fields: one NULL
    const Error refused = refused_;
    const bool tooLong = row.size() - rowStart_ > kMaxRow;
    fieldStarted_ = false;
    refused_ = Error::None;
    if (failed_ || !isOpen() || refused != Error::None || tooLong) {
        row.resize(rowStart_);  // nothing of the row stays
        if (failed_ || !isOpen()) {
            error_ = Error::Io;
            if (!failed_) errno_ = EBADF;
        } else {
            error_ = refused != Error::None ? refused : Error::RowTooLong;
        }
        return false;
    }
    row.push_back('\n');
    ++rows_;
    error_ = Error::None;
    if (!memory_ && out_.size() >= kFlushAt) return flush();
    return true;
}

// Called only between rows, so the buffer holds whole rows. write may take just a part, hence the
// loop; a result of 0 becomes EIO, as trying again might never end. After a failure the buffer is
// dropped and failed_ keeps later rows from following a gap in the file.
bool Writer::flush() {
    if (memory_ || failed_) return !failed_;
    size_t done = 0;
    while (done < out_.size()) {
        const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            error_ = Error::Io;
            errno_ = n < 0 ? errno : EIO;
            out_.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    out_.clear();
    return true;
}

bool Writer::close() {
    if (fieldStarted_) (memory_ ? *memory_ : out_).resize(rowStart_);  // a row never ended is dropped
    fieldStarted_ = false;
    if (memory_) {
        memory_ = nullptr;
        return true;
    }
    if (fd_ < 0) return !failed_;
    flush();
    // The descriptor is given up even when close fails and is not closed again, because its number
    // may already belong to another file.
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        error_ = Error::Io;
        errno_ = errno;
    }
    fd_ = -1;
    out_.clear();
    return !failed_;
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(int fd) : fd_(fd), buffer_(kReadChunk) { data_ = buffer_.data(); }

Reader::Reader(std::string_view bytes) : data_(bytes.data()), end_(bytes.size()), eof_(true) {}

// The fields are views into text_, which scan may already have overwritten, so they are dropped
// with the error.
bool Reader::fail(Error e, int64_t line) {
    error_ = e;
    errorLine_ = line;
    fields_.clear();
    return false;
}

bool Reader::refill() {
    // Keep the unread input, at the front; grow for a row that does not fit yet.
    const size_t unread = end_ - begin_;
    if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<ptrdiff_t>(begin_), buffer_.begin() + static_cast<ptrdiff_t>(end_),
                  buffer_.begin());
        begin_ = 0;
        end_ = unread;
    }
    // Doubles while less than 32 KiB is free: with 40,000 unread bytes in 65,536 the buffer grows
    // to 131,072. The cap lies 128 KiB above kMaxRow and scan refuses an unfinished row over
    // kMaxRow + 2 bytes, so there is room left for read; asked for 0 bytes, it would seem to
    // report the end of the file.
    if (buffer_.size() - end_ < kReadChunk / 2) buffer_.resize(std::min(buffer_.size() * 2, kMaxRow + 2 * kReadChunk));
    data_ = buffer_.data();
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errno_ = errno;
            return false;
        }
        if (n == 0) eof_ = true;
        end_ += static_cast<size_t>(n);
        return true;
    }
}

// Leaves begin_ alone, so an incomplete row can be scanned again. The row 12,"a,b", gives text_
// 12a,b with offsets_ 0, 2, 5, 5 and quoted_ false, true, false: the last offset only closes the
// third field, a NULL.
Reader::Scan Reader::scan(size_t& consumed, int64_t& lines) {
    const char* const start = data_ + begin_;
    const char* const end = data_ + end_;
    const bool final = eof_;
    const char* p = start;
    lines = 0;
    text_.clear();
    offsets_.clear();
    quoted_.clear();
    auto needMore = [&] {
        // With no row end in sight, all the unread bytes belong to this row. The two extra bytes
        // leave room for a row end still to come; rowEnd applies the exact limit.
        if (static_cast<size_t>(end - start) > kMaxRow + 2) {
            fail(Error::RowTooLong, nextLine_);
            return Scan::Failed;
        }
        return Scan::NeedMore;
    };
    auto rowEnd = [&](const char* last) {  // `last`: the row's end ("\n" or the end of the input)
        if (static_cast<size_t>(last - start) > kMaxRow) {
            fail(Error::RowTooLong, nextLine_);
            return Scan::Failed;
        }
        offsets_.push_back(text_.size());
        consumed = static_cast<size_t>((last < end ? last + 1 : end) - start);
        ++lines;
        return Scan::Row;
    };
    for (;;) {
        offsets_.push_back(text_.size());
        // Blanks are skipped only to look for an opening quote; without one the field keeps them,
        // so a field of blanks is not NULL.
        const char* q = p;
        while (q < end && *q == ' ') ++q;
        if (q < end && *q == '"') {
            quoted_.push_back(true);
            p = q + 1;
            for (;;) {
                const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                const char* segEnd = quote ? quote : end;
                if (std::memchr(p, '\0', static_cast<size_t>(segEnd - p))) return fail(Error::Nul, nextLine_), Scan::Failed;
                for (const char* c = p; (c = static_cast<const char*>(std::memchr(c, '\n', static_cast<size_t>(segEnd - c))));
                     ++c)
                    ++lines;
                if (!quote) {
                    if (!final) return needMore();
                    return fail(Error::OpenQuote, nextLine_), Scan::Failed;
                }
                text_.append(p, quote);
                // This quote may be the first of a doubled pair whose second half comes with the
                // next read.
                if (quote + 1 == end && !final) return needMore();
                if (quote + 1 < end && quote[1] == '"') {
                    text_.push_back('"');
                    p = quote + 2;
                    continue;
                }
                p = quote + 1;
                break;
            }
            while (p < end && (*p == ' ' || (*p == '\r' && (p + 1 == end ? final : p[1] == '\n')))) ++p;
            if (p == end) {
                if (!final) return needMore();
                return rowEnd(end);
            }
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == '\n') return rowEnd(p);
            // The carriage return is the last byte read so far; only the next read tells whether a
            // line break follows.
            if (p + 1 == end && *p == '\r' && !final) return needMore();
            return fail(Error::TextAfterQuote, nextLine_), Scan::Failed;
        }
        quoted_.push_back(false);
        const char* s = p;
        while (s < end && !kStops.stop[static_cast<unsigned char>(*s)]) ++s;
        if (s == end && !final) return needMore();
        if (s < end && *s == '"') return fail(Error::StrayQuote, nextLine_), Scan::Failed;
        if (s < end && *s == '\0') return fail(Error::Nul, nextLine_), Scan::Failed;
        const char* fieldEnd = s;
        const bool last = s == end || *s == '\n';
        // Testing fieldEnd > p keeps the look back inside this field; for an empty one it could
        // reach the byte before the row.
        if (last && fieldEnd > p && fieldEnd[-1] == '\r') --fieldEnd;
        text_.append(p, fieldEnd);
        if (!last) {
            p = s + 1;
            continue;
        }
        // An empty line arrives here as a row of one NULL, the same that endRow writes for a row
        // without fields.
        return rowEnd(s);
    }
}

bool Reader::next() {
    if (error_ != Error::None) return false;
    for (;;) {
        if (begin_ == end_ && eof_) {
            fields_.clear();
            return false;
        }
        size_t consumed = 0;
        int64_t lines = 0;
        const Scan s = begin_ == end_ ? Scan::NeedMore : scan(consumed, lines);
        if (s == Scan::Failed) return false;
        if (s == Scan::Row) {
            begin_ += consumed;
            line_ = nextLine_;
            // A row ending in "\n" moved on by its line breaks; the last row without one by those inside.
            nextLine_ += lines;
            // The views are made only now, because text_ may move while scan appends to it. They
            // hold until the next call.
            fields_.clear();
            for (size_t k = 0; k + 1 < offsets_.size(); ++k)
                fields_.push_back(Field{std::string_view(text_).substr(offsets_[k], offsets_[k + 1] - offsets_[k]),
                                        quoted_[k]});
            return true;
        }
        if (fd_ < 0 || !refill()) {
            if (fd_ >= 0) return fail(Error::Io, nextLine_);
            eof_ = true;  // bytes in memory: nothing more comes
        }
    }
}

}  // namespace zormig::del
