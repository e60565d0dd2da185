// xanExport: the rows of a query into a delimited file.
//
// Columns are bound once (integers as 64 bits, reals as their own width, decimals as their text,
// dates, times and time stamps as their structures, characters as text of their byte width);
// columns of unknown or very large width, and every column after the first of them, are read
// with SQLGetData in pieces instead. A value that would arrive cut fails the export: nothing is
// ever written shortened.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "migrate/del.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/sqltext.h"
#include "tools.h"
#include "xanutil.h"

using namespace zormig::sql;
namespace del = zormig::del;

namespace {

using Kind = xan::ColumnKind;

// Widest text bound to a column; wider ones are read in pieces.
constexpr SQLULEN kMaxBoundText = 8000;
// Size of the buffer for one SQLGetData call. The driver ends each piece with a terminator, so a
// full piece brings 65535 bytes of text.
constexpr size_t kPiece = 64 * 1024;

// Once a column is bound, the driver writes each fetched row straight into `data` and `ind`.
// Neither may move while the statement fetches, so `data` must not be resized after binding, nor
// the vector that holds the columns.
struct Column {
    Kind kind = Kind::Text;
    SQLSMALLINT ctype = SQL_C_CHAR;
    bool bound = false;
    std::vector<char> data;
    // Length in bytes of the current value, or SQL_NULL_DATA; for a bound column each fetch sets
    // it anew.
    SQLLEN ind = 0;
};

// The C type and the width of the buffer a column is bound to; 0: read in pieces.
size_t prepare(Column& c, SQLSMALLINT sqlType, SQLULEN size) {
    c.kind = xan::columnKind(sqlType);
    switch (c.kind) {
    case Kind::Integer:
        c.ctype = SQL_C_SBIGINT;
        return sizeof(SQLBIGINT);
    case Kind::Real:
        c.ctype = SQL_C_DOUBLE;
        return sizeof(SQLDOUBLE);
    case Kind::Float:
        c.ctype = SQL_C_FLOAT;
        return sizeof(SQLREAL);
    case Kind::Date:
        c.ctype = SQL_C_TYPE_DATE;
        return sizeof(SQL_DATE_STRUCT);
    case Kind::Time:
        c.ctype = SQL_C_TYPE_TIME;
        return sizeof(SQL_TIME_STRUCT);
    case Kind::Timestamp:
        c.ctype = SQL_C_TYPE_TIMESTAMP;
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case Kind::Decimal:
        c.ctype = SQL_C_CHAR;
        // For precision 5 the buffer is 9 bytes: "-0.12345" takes 8 and the terminator the last. A
        // size of 0 or above 1000 is left to the pieces.
        return size > 0 && size <= 1000 ? size + 4 : 0;  // sign, point, a leading zero, terminator
    case Kind::Text:
    case Kind::Other:
        c.ctype = SQL_C_CHAR;
        // A width of 100 gives 401 bytes and 8000 gives 32001; 8001 gives 0, so that column is
        // read in pieces.
        return size > 0 && size <= kMaxBoundText ? size * 4 + 1 : 0;  // UTF-8: up to 4 bytes a character
    }
    return 0;
}

// Fills the field from its right end with leading zeros, so 7 in width 2 becomes "07". Digits
// beyond the width are dropped, no terminator is written, and the returned pointer is where the
// next part goes.
char* digits(char* p, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    return p + width;
}

char* year(char* p, SQLSMALLINT y) {
    if (y < 0) {
        *p++ = '-';
        y = static_cast<SQLSMALLINT>(-y);
    }
    // At least four digits: 987 becomes "0987", -44 becomes "-0044". The fifth digit is used only
    // above 9999, which is enough for the 16-bit year.
    return digits(p, static_cast<unsigned>(y), y > 9999 ? 5 : 4);
}

// Gives text such as "2024-03-07". The view points into `b`, so the buffer must outlive its use;
// the same holds for the two functions below.
std::string_view dateText(char* b, const SQL_DATE_STRUCT& d) {
    char* p = year(b, d.year);
    *p++ = '-';
    p = digits(p, d.month, 2);
    *p++ = '-';
    p = digits(p, d.day, 2);
    return {b, static_cast<size_t>(p - b)};
}

std::string_view timeText(char* b, unsigned h, unsigned m, unsigned s) {
    char* p = digits(b, h, 2);
    *p++ = '.';
    p = digits(p, m, 2);
    *p++ = '.';
    p = digits(p, s, 2);
    return {b, static_cast<size_t>(p - b)};
}

// Gives text such as "2024-03-07-14.05.09.123456", with a dash before the hour and dots within the
// time.
std::string_view timestampText(char* b, const SQL_TIMESTAMP_STRUCT& t) {
    char* p = year(b, t.year);
    *p++ = '-';
    p = digits(p, t.month, 2);
    *p++ = '-';
    p = digits(p, t.day, 2);
    *p++ = '-';
    // The time is written in place at `p`; only the length of the returned view is needed to step
    // over it.
    p += timeText(p, t.hour, t.minute, t.second).size();
    *p++ = '.';
    // Digits below a microsecond are cut off, not rounded: 123456789 becomes 123456.
    p = digits(p, t.fraction / 1000 % 1000000, 6);  // nanoseconds to microseconds
    return {b, static_cast<size_t>(p - b)};
}

// Copies the bytes out instead of casting the pointer, because a char buffer need not be aligned
// for T.
template <class T>
T as(const char* data) {
    T v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// One export: `run` calls `write`, which executes the query, lets `describe` bind the columns,
// opens the file, and then fetches and calls `writeRow` for each row. Bound columns go directly to
// `writeValue`; the others pass through `readPieces` first. Failures travel back as a code, with
// the details in the caller's Sqlca.
class Export {
public:
    Export(Sqlca& ca, xan::MessageFile& msg) : ca_(ca), msg_(msg) {}

    int32_t run(std::string_view select, const char* path, int32_t& rows);

private:
    int32_t write(std::string_view select, const char* path, int32_t& rows);
    int32_t describe();
    int32_t writeRow();
    int32_t readPieces(SQLUSMALLINT n, Column& c);
    int32_t writeValue(const Column& c, const char* data, SQLLEN ind);
    int32_t fileFailed(const char* path);

    Sqlca& ca_;
    xan::MessageFile& msg_;
    xan::Statement st_;
    std::vector<Column> columns_;
    del::Writer out_;
    // `piece_` and `long_` are members so that their memory is reused from value to value and row
    // to row.
    std::string piece_;
    std::string long_;
};

// Needs an executed statement, since the result columns are read from it, and must finish before
// the first fetch, since that fills the bound buffers.
int32_t Export::describe() {
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLNumResultCols(st_.handle(), &n);
    if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
    if (n <= 0) return xan::refuse(ca_, kXanBadAction, "the export's action is no query");
    // Sized once, before any address in it is given to the driver.
    columns_.resize(static_cast<size_t>(n));
    bool pieces = false;  // from the first column read in pieces on, none is bound
    for (SQLUSMALLINT k = 1; k <= static_cast<SQLUSMALLINT>(n); ++k) {
        Column& c = columns_[k - 1];
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeCol(st_.handle(), k, nullptr, 0, nullptr, &type, &size, &digits, &nullable);
        if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
        const size_t width = prepare(c, type, size);
        // Drivers may offer SQLGetData only for columns after the last bound one, so one column in
        // pieces makes all later ones so too. With an integer, a very wide text and another
        // integer, only the first is bound.
        pieces = pieces || width == 0;
        if (pieces) continue;
        c.data.resize(width);
        rc = SQLBindCol(st_.handle(), k, c.ctype, c.data.data(), static_cast<SQLLEN>(width), &c.ind);
        if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
        c.bound = true;
    }
    return 0;
}

int32_t Export::writeValue(const Column& c, const char* data, SQLLEN ind) {
    // Must come first: for a null the data pointer may itself be null, as readPieces passes it.
    if (ind == SQL_NULL_DATA) {
        out_.null();
        return 0;
    }
    // The longest text built here is a time stamp with a sign and a five-digit year, 28
    // characters.
    char b[48];
    switch (c.kind) {
    case Kind::Integer:
        out_.number(as<SQLBIGINT>(data));
        break;
    case Kind::Real:
        out_.number(as<SQLDOUBLE>(data));
        break;
    case Kind::Float:
        out_.number(as<SQLREAL>(data));
        break;
    case Kind::Date:
        out_.text(dateText(b, as<SQL_DATE_STRUCT>(data)));
        break;
    case Kind::Time: {
        const auto t = as<SQL_TIME_STRUCT>(data);
        out_.text(timeText(b, t.hour, t.minute, t.second));
        break;
    }
    case Kind::Timestamp:
        out_.text(timestampText(b, as<SQL_TIMESTAMP_STRUCT>(data)));
        break;
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Other: {
        // The width limit applies to bound buffers only; a text from readPieces has already been
        // put together in full.
        const size_t capacity = c.bound ? c.data.size() : SIZE_MAX;
        // When a bound text does not fit, the fetch still counts as successful and the indicator
        // gives the full length, so this is where the cut is noticed. The terminator needs a byte
        // as well: a 9-byte buffer takes a value of 8 bytes and refuses one of 9.
        if (ind == SQL_NO_TOTAL || ind < 0 || static_cast<size_t>(ind) >= capacity)
            return xan::refuse(ca_, kXanValueRefused, "a value arrived cut");
        const std::string_view v(data, static_cast<size_t>(ind));
        if (c.kind == Kind::Decimal)
            out_.bare(v);
        else
            out_.text(v);
        break;
    }
    }
    return 0;
}

// A column not bound: its C type in one call, a text in pieces of kPiece.
int32_t Export::readPieces(SQLUSMALLINT n, Column& c) {
    if (c.kind != Kind::Text && c.kind != Kind::Other && c.kind != Kind::Decimal) {
        // Large enough for each fixed-size C type that `prepare` chooses; the time stamp structure
        // is the largest of them.
        char b[sizeof(SQL_TIMESTAMP_STRUCT) + sizeof(SQLBIGINT)];
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(st_.handle(), n, c.ctype, b, sizeof b, &ind);
        if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
        return writeValue(c, b, ind);
    }
    long_.clear();
    piece_.resize(kPiece);
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(st_.handle(), n, SQL_C_CHAR, piece_.data(), static_cast<SQLLEN>(kPiece), &ind);
        // Nothing is left of the value; what has been gathered so far is complete.
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return st_.outcome(ca_, rc);
        if (ind == SQL_NULL_DATA) return writeValue(c, nullptr, SQL_NULL_DATA);
        // The indicator is what remained before this call. A value of 65536 bytes reports 65536,
        // so 65535 are taken and the next call brings the last one. A value of 65535 bytes fits at
        // once with its terminator and ends the loop.
        const bool more = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(kPiece);
        long_.append(piece_.data(), more ? kPiece - 1 : static_cast<size_t>(ind));
        if (!more) break;
        // Stops gathering as soon as the value alone exceeds the row limit, instead of reading a
        // huge one to its end in memory.
        if (long_.size() > del::kMaxRow) return xan::refuse(ca_, kXanValueRefused, "a value longer than a row may be");
    }
    return writeValue(c, long_.data(), static_cast<SQLLEN>(long_.size()));
}

// Columns are taken from left to right, which is also the order in which SQLGetData has to read
// the unbound ones.
int32_t Export::writeRow() {
    for (size_t k = 0; k < columns_.size(); ++k) {
        Column& c = columns_[k];
        const int32_t code = c.bound ? writeValue(c, c.data.data(), c.ind)
                                     : readPieces(static_cast<SQLUSMALLINT>(k + 1), c);
        if (code) return code;
    }
    // The calls that write values return nothing that is checked, so the writer's trouble with
    // this row is picked up here: an I/O error counts against the file, anything else against the
    // value.
    if (out_.endRow()) return 0;
    if (out_.error() == del::Error::Io) return xan::refuse(ca_, kXanDataFile, "the data file cannot be written");
    return xan::refuse(ca_, kXanValueRefused, del::describe(out_.error()));
}

int32_t Export::fileFailed(const char* path) {
    return xan::refuse(ca_, kXanDataFile,
                       zormig::format("data file %s cannot be written: %s", path, std::strerror(out_.sysError())));
}

int32_t Export::run(std::string_view select, const char* path, int32_t& rows) {
    const int32_t code = write(select, path, rows);
    // An export that found no row ends with a positive code, so its empty file stays in place.
    if (code < 0) {
        unlink(path);  // a half-written file is never loaded, nor one of an earlier run
        rows = 0;
    }
    return code;
}

int32_t Export::write(std::string_view select, const char* path, int32_t& rows) {
    if (int32_t code = st_.allocate(ca_)) return code;
    const std::string text = toServerDialect(select);
    SQLRETURN rc = SQLExecDirect(st_.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                 static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA is let through here, so that a query without rows still reaches the normal path
    // and gets its empty file.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return st_.outcome(ca_, rc, Verb::Select);
    if (int32_t code = describe()) return code;
    if (const int err = out_.open(path, del::Mode::Truncate))
        return xan::refuse(ca_, kXanDataFile,
                           zormig::format("data file %s cannot be opened: %s", path, std::strerror(err)));
    int32_t code = 0;
    while (code == 0) {
        rc = SQLFetch(st_.handle());
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            code = st_.outcome(ca_, rc, Verb::Select);
            break;
        }
        // Any nonzero code ends the loop, and the row that caused it is not counted.
        code = writeRow();
        // The count stays at INT32_MAX rather than overflow; the rows beyond it are still written.
        if (code == 0 && rows < INT32_MAX) ++rows;
    }
    SQLFreeStmt(st_.handle(), SQL_CLOSE);
    // The file is closed whatever happened before, but a failed close is reported only if nothing
    // else went wrong, so the first error is kept. Buffered data may fail to reach the disk only
    // now, which is why a close counts as part of the export.
    if (!out_.close() && code == 0) code = fileFailed(path);
    if (code < 0) return code;
    // Relies on `rows` having been 0 at the start, which xanExport sees to.
    if (rows == 0) return setCode(ca_, kSqlNoRow, "02000", "no row was exported");
    return setOk(ca_);
}

}  // namespace

int32_t xanExport(const char* dataFile, const void* lobPaths, const void* lobFileNames, char columnMethod,
                  const xanString* action, const char* fileType, const xanString* modifiers, const char* messageFile,
                  int16_t callerAction, xanExportOutput* output, Sqlca* sqlca) {
    // Without an Sqlca there is nowhere to put the details, so only the code is returned.
    if (!sqlca) return kSqlBadArgument;
    Sqlca& ca = *sqlca;
    if (!dataFile || !action || !fileType || !messageFile || !output || output->size != sizeof(xanExportOutput))
        return setRefusal(ca, kSqlBadArgument);
    // Set as soon as `output` is known to be usable, so the refusals below report no rows. They
    // all come before the message file or the data file is touched.
    output->rows = 0;
    if (std::strcmp(fileType, "DEL") != 0) return setRefusal(ca, kXanFileTypeUnsupported);
    if (modifiers && modifiers->length != 0) return setRefusal(ca, kXanModifierUnsupported);
    if (callerAction != kXanCallerInitial) return setRefusal(ca, kXanCallerActionUnsupported);
    if (lobPaths || lobFileNames || columnMethod != kXanMethodDefault) return setRefusal(ca, kXanOptionUnsupported);
    if (action->length > kXanActionCapacity) return setRefusal(ca, kXanActionTooLong);

    xan::MessageFile msg;
    if (!msg.open(messageFile)) return setRefusal(ca, kXanMessageFile);
    // Keeps references to `ca` and `msg`, so both must outlive it.
    Export e(ca, msg);
    const int32_t code = e.run(std::string_view(action->text, action->length), dataFile, output->rows);
    if (code < 0)
        msg.outcome(ca);
    else
        msg.line("%d rows exported to %s\n", output->rows, dataFile);
    // A message file that cannot be closed turns a success into a refusal, but never replaces the
    // code of an export that had already failed.
    if (!msg.close() && code >= 0) return setRefusal(ca, kXanMessageFile);
    return code;
}
