// Result sets: column bindings and the conversions a database allows, fetching, SQLGetData,
// SQLMoreResults, cursor closing, column descriptions.
#include <algorithm>
#include <charconv>
#include <limits>

#include "handles.h"

namespace zorls::drv {

namespace {

// The SQL types that share conversion rules. defaultC, checkConversion and convert all switch on
// it, so a type added to family() takes effect in each of them.
enum class Family { Integer, Double, Char, Binary };

// An unsupported type is a fault of the result set, not of the application's call, so it is thrown
// as a logic_error, which guarded reports as HY000.
Family family(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
        return Family::Integer;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
        return Family::Double;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        return Family::Char;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return Family::Binary;
    default:
        throw std::logic_error("result-set column of unsupported SQL type " +
                               std::to_string(sqlType));
    }
}

// Integers are chosen by exact type because their C widths differ; the other types need only their
// family. The final default is reached by Binary alone, as the Integer types have returned by
// then.
SQLSMALLINT defaultC(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_INTEGER: return SQL_C_LONG;
    case SQL_SMALLINT: return SQL_C_SHORT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    default: break;
    }
    switch (family(sqlType)) {
    case Family::Double: return SQL_C_DOUBLE;
    case Family::Char: return SQL_C_CHAR;
    default: return SQL_C_BINARY;
    }
}

// Reduces a requested C type to the spelling the other functions compare with. SQL_C_SLONG and
// SQL_C_LONG are different codes for the same 32-bit integer, so without this step checkConversion
// would refuse the first. SQL_C_DEFAULT on a SQL_SMALLINT column becomes SQL_C_SHORT.
SQLSMALLINT effectiveC(const Column& col, SQLSMALLINT cType) {
    if (cType == SQL_C_DEFAULT) return defaultC(col.sqlType);
    if (cType == SQL_C_SLONG) return SQL_C_LONG;
    if (cType == SQL_C_SSHORT) return SQL_C_SHORT;
    return cType;
}

// True for C types whose size follows from the type itself: deliver then ignores the buffer
// length, and getData hands the value over in one piece.
bool fixedC(SQLSMALLINT c) {
    return c == SQL_C_LONG || c == SQL_C_SHORT || c == SQL_C_SBIGINT || c == SQL_C_DOUBLE;
}

std::string columnName(const Column& col, SQLUSMALLINT n) {
    return "column " + std::to_string(n) + " (" + col.name + ")";
}

template <class T>
std::string rawNumber(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
std::string rangeChecked(int64_t v, const Column& col, SQLUSMALLINT n) {
    // Compares as int64_t before narrowing. 40000 bound as SQL_C_SHORT exceeds 32767 and raises
    // 22003, where the bare cast would store -25536.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        fail("22003", columnName(col, n) + ": the value " + std::to_string(v) +
                          " is out of range for the bound C type", -413);
    return rawNumber(static_cast<T>(v));
}

// The bytes of a (non-NULL) cell in the C type: a fixed-size number, or character or binary data
// without a terminator.
std::string convert(const Column& col, SQLUSMALLINT n, const Value& v, SQLSMALLINT c) {
    // A value that does not match its column's declared type is a mistake in the result set, so it
    // becomes a logic_error (HY000) and not a conversion failure of the application.
    auto wrongKind = [&]() {
        return std::logic_error("result-set value " + v.describe() + " for " +
                                columnName(col, n) + " of SQL type " + std::to_string(col.sqlType));
    };
    switch (family(col.sqlType)) {
    case Family::Integer: {
        if (v.kind() != Value::Kind::Integer) throw wrongKind();
        const int64_t i = v.integer();
        switch (c) {
        case SQL_C_LONG: return rangeChecked<int32_t>(i, col, n);
        case SQL_C_SHORT: return rangeChecked<int16_t>(i, col, n);
        case SQL_C_SBIGINT: return rawNumber(i);
        case SQL_C_DOUBLE: return rawNumber(static_cast<double>(i));
        // Only SQL_C_CHAR gets here, because both callers run checkConversion first.
        default: return std::to_string(i);
        }
    }
    case Family::Double: {
        double d;
        // A Double column also takes integer values, widened to double.
        if (v.kind() == Value::Kind::Real)
            d = v.real();
        else if (v.kind() == Value::Kind::Integer)
            d = static_cast<double>(v.integer());
        else
            throw wrongKind();
        if (c == SQL_C_DOUBLE) return rawNumber(d);
        char buf[64];
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double, so 0.1 gives "0.1". That is at most 24 characters, well within buf.
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }
    case Family::Char:
    case Family::Binary:
        if (v.kind() != Value::Kind::Text && v.kind() != Value::Kind::Binary) throw wrongKind();
        // For character and binary columns the size is a limit in bytes, and a longer value is
        // refused rather than cut.
        if (v.bytes().size() > col.size)
            throw std::logic_error("result-set value of " + std::to_string(v.bytes().size()) +
                                   " bytes for " + columnName(col, n) + " of size " +
                                   std::to_string(col.size));
        return v.bytes();
    }
    return {};
}

// Puts converted data into an application buffer; returns true when it was cut.
bool deliver(const std::string& data, SQLSMALLINT c, SQLPOINTER buf, SQLLEN bufLen, SQLLEN* ind) {
    // The indicator gets the full length before any cutting, so the application can tell how much
    // it missed. In getData the data is the unread rest, so the length shrinks from call to call.
    if (ind) *ind = static_cast<SQLLEN>(data.size());
    if (fixedC(c)) {
        if (buf) std::memcpy(buf, data.data(), data.size());
        return false;
    }
    if (!buf) return false;
    const auto room = static_cast<size_t>(std::max<SQLLEN>(bufLen, 0));
    if (c == SQL_C_CHAR) {
        // There is no room even for the terminator, so nothing is written; empty text does not
        // count as cut.
        if (room == 0) return !data.empty();
        // One byte is kept for the terminator. "HELLO" in a 4-byte buffer gives k = 3, stores
        // "HEL" and a zero, sets the indicator to 5 and returns true.
        const size_t k = std::min(data.size(), room - 1);
        std::memcpy(buf, data.data(), k);
        static_cast<char*>(buf)[k] = '\0';
        return k < data.size();
    }
    // Binary data has no terminator, so 4 bytes fit a 4-byte buffer uncut.
    const size_t k = std::min(data.size(), room);
    std::memcpy(buf, data.data(), k);
    return k < data.size();
}

// Column numbers start at 1. The returned reference points into the cursor's current result set
// and dangles once the cursor is closed.
const Column& columnOf(const Stmt& s, SQLUSMALLINT n) {
    if (!s.cursor.open) fail("07005", "the statement has no result set");
    const auto& cols = s.cursor.current().columns;
    if (n < 1 || n > cols.size())
        fail("07009", "column " + std::to_string(n) + " does not exist; the result set has " +
                          std::to_string(cols.size()) + " columns");
    return cols[n - 1];
}

}  // namespace

// Guards convert, which relies on seeing only the pairs allowed here. The message shows the C type
// as the application passed it, before effectiveC changed it.
void checkConversion(const Column& col, SQLUSMALLINT n, SQLSMALLINT cType) {
    const SQLSMALLINT c = effectiveC(col, cType);
    bool ok = false;
    switch (family(col.sqlType)) {
    case Family::Integer:
        ok = c == SQL_C_LONG || c == SQL_C_SHORT || c == SQL_C_SBIGINT || c == SQL_C_DOUBLE ||
             c == SQL_C_CHAR;
        break;
    case Family::Double:
        ok = c == SQL_C_DOUBLE || c == SQL_C_CHAR;
        break;
    case Family::Char:
        ok = c == SQL_C_CHAR;
        break;
    case Family::Binary:
        ok = c == SQL_C_BINARY;
        break;
    }
    if (!ok)
        fail("07006", columnName(col, n) + " of SQL type " + std::to_string(col.sqlType) +
                          " cannot be fetched as C type " + std::to_string(cType));
}

SQLRETURN bindCol(Stmt& s, SQLUSMALLINT column, const ColBinding& b) {
    // Logged before the checks, so a refused binding also leaves an event.
    Event& ev = logEvent(Event::Kind::BindCol, s.dbc, &s);
    ev.number = column;
    ev.value = b.cType;
    if (column < 1) fail("07009", "column 0 (bookmarks are not supported)");
    if (b.bufferLength < 0) fail("HY090", "negative buffer length");
    if (!b.value) {  // unbinds the column
        s.cols.erase(column);
        return SQL_SUCCESS;
    }
    // Without an open cursor there is no column to check against, so the binding is stored as it
    // is and fetch checks it later.
    if (s.cursor.open) checkConversion(columnOf(s, column), column, b.cType);
    s.cols[column] = b;
    return SQL_SUCCESS;
}

SQLRETURN fetch(Stmt& s) {
    Event& ev = logEvent(Event::Kind::Fetch, s.dbc, &s);
    if (!s.cursor.open) fail("24000", "no cursor is open");
    Cursor& cur = s.cursor;
    const ResultSet& rs = cur.current();
    // Tested before the fault, so no fetch fault fires past the last row. The row count stays put,
    // and further calls keep returning SQL_NO_DATA.
    if (cur.row >= rs.rows.size()) return SQL_NO_DATA;
    // Row and result set are passed counted from 1. An error fault throws before the row advances,
    // so the next fetch tries the same row again.
    applyFault(s, Step::Fetch, "", static_cast<int>(cur.row + 1), static_cast<int>(cur.set + 1));

    // Convert every bound column first, so that a failing one leaves the buffers untouched.
    struct Cell {
        SQLUSMALLINT n;
        const ColBinding* b;
        SQLSMALLINT c;
        std::optional<std::string> data;  // nullopt: NULL
    };
    const Row& row = rs.rows[cur.row];
    std::vector<Cell> cells;
    // Bindings outlive a change of result set, so existence and conversion are checked again on
    // each row. The map is ordered, so the lowest failing column is the one reported.
    for (const auto& [n, b] : s.cols) {
        const Column& col = columnOf(s, n);
        checkConversion(col, n, b.cType);
        const Value& v = row[n - 1];
        const SQLSMALLINT c = effectiveC(col, b.cType);
        // Must be checked here, because the delivery loop below dereferences the indicator of a
        // NULL cell without a test.
        if (v.isNull() && !b.ind)
            fail("22002", columnName(col, n) + " is NULL, but no indicator is bound");
        cells.push_back({n, &b, c, v.isNull() ? std::nullopt : std::optional(convert(col, n, v, c))});
    }
    // Advances only after every conversion has succeeded. The count is now also the number of the
    // current row, starting at 1.
    ++cur.row;
    ev.value = static_cast<int64_t>(cur.row);
    // No column has number 0, so the next getData call sees a change of column and starts at the
    // first byte.
    cur.getDataColumn = 0;
    for (const Cell& cell : cells) {
        if (!cell.data)
            *cell.b->ind = SQL_NULL_DATA;
        else if (deliver(*cell.data, cell.c, cell.b->value, cell.b->bufferLength, cell.b->ind))
            truncated(s, columnName(rs.columns[cell.n - 1], cell.n).c_str());
    }
    return SQL_SUCCESS;
}

SQLRETURN getData(Stmt& s, SQLUSMALLINT column, const ColBinding& b) {
    Cursor& cur = s.cursor;
    if (!cur.open || cur.row == 0) fail("24000", "no current row");
    const Column& col = columnOf(s, column);
    checkConversion(col, column, b.cType);
    if (b.bufferLength < 0) fail("HY090", "negative buffer length");
    // Moving to another column drops the reading position, so coming back to an earlier column
    // starts it from the beginning.
    if (cur.getDataColumn != column) {
        cur.getDataColumn = column;
        cur.getDataOffset = 0;
        cur.getDataDone = false;
    }
    if (cur.getDataDone) return SQL_NO_DATA;
    const Value& v = cur.current().rows[cur.row - 1][column - 1];
    if (v.isNull()) {
        if (!b.ind) fail("22002", columnName(col, column) + " is NULL, but no indicator is given");
        *b.ind = SQL_NULL_DATA;
        // A NULL is delivered once; asking again for the same column gives SQL_NO_DATA.
        cur.getDataDone = true;
        return SQL_SUCCESS;
    }
    const SQLSMALLINT c = effectiveC(col, b.cType);
    const std::string data = convert(col, column, v, c);
    if (fixedC(c)) {
        deliver(data, c, b.value, b.bufferLength, b.ind);
        cur.getDataDone = true;
        return SQL_SUCCESS;
    }
    // The value is converted anew on each call and the offset counts converted bytes. It moves
    // only past bytes of a cut piece, so it cannot exceed data.size(), where substr would throw.
    const std::string rest = data.substr(cur.getDataOffset);
    if (deliver(rest, c, b.value, b.bufferLength, b.ind)) {
        const auto room = static_cast<size_t>(b.bufferLength);
        // Character pieces lose one byte of room to the terminator. "ABCDEFGH" read through a
        // 4-byte buffer arrives as "ABC", "DEF" and "GH" with indicators 8, 5 and 2, then
        // SQL_NO_DATA. A zero-length buffer leaves the offset alone, so it can be used to ask for
        // the length.
        cur.getDataOffset += c == SQL_C_CHAR ? (room ? room - 1 : 0) : room;
        truncated(s, columnName(col, column).c_str());
    } else {
        cur.getDataDone = true;
    }
    return SQL_SUCCESS;
}

SQLRETURN moreResults(Stmt& s) {
    logEvent(Event::Kind::MoreResults, s.dbc, &s);
    if (!s.cursor.open) return SQL_NO_DATA;
    // Comes before the move, so an error fault leaves the current result set in place.
    applyFault(s, Step::MoreResults);
    Cursor& cur = s.cursor;
    if (cur.set + 1 < cur.sets.size()) {
        ++cur.set;
        // Fetching starts over in the new set, while the column bindings in s.cols are kept.
        cur.row = 0;
        cur.getDataColumn = 0;
        return SQL_SUCCESS;
    }
    // Running out of sets closes the cursor: a later fetch then fails with 24000, and another call
    // here returns SQL_NO_DATA.
    cur.close();
    return SQL_NO_DATA;
}

// With mustBeOpen a missing cursor is an error and a fault may be injected; without it, closing
// nothing succeeds quietly. An error fault throws before the close, so the cursor stays open.
SQLRETURN closeCursor(Stmt& s, bool mustBeOpen) {
    logEvent(Event::Kind::CloseCursor, s.dbc, &s).value = mustBeOpen;
    if (!s.cursor.open && mustBeOpen) fail("24000", "no cursor is open");
    if (mustBeOpen) applyFault(s, Step::CloseCursor);
    s.cursor.close();
    return SQL_SUCCESS;
}

// Gives 0 instead of failing when no cursor is open.
SQLSMALLINT numResultCols(const Stmt& s) {
    return s.cursor.open ? static_cast<SQLSMALLINT>(s.cursor.current().columns.size()) : 0;
}

SQLRETURN describeCol(Stmt& s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufLen,
                      SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    const Column& col = columnOf(s, column);
    if (bufLen < 0) fail("HY090", "negative buffer length");
    // A cut name only adds a warning; the outputs below are still filled in. Any output pointer
    // may be null.
    if (putText(col.name, name, bufLen, nameLen)) truncated(s, "column name");
    if (type) *type = col.sqlType;
    if (size) *size = col.size;
    if (digits) *digits = col.scale;
    if (nullable) *nullable = col.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
    return SQL_SUCCESS;
}

SQLRETURN colAttribute(Stmt& s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                       SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) {
    // The count belongs to the whole result set, so it is answered before columnOf can reject the
    // column number or a missing cursor.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numAttr) *numAttr = numResultCols(s);
        return SQL_SUCCESS;
    }
    const Column& col = columnOf(s, column);
    const Family fam = family(col.sqlType);
    // The buffer length is checked only for text attributes, since numeric ones do not use it.
    auto text = [&](const std::string& t) {
        if (bufLen < 0) fail("HY090", "negative buffer length");
        if (putText(t, charAttr, bufLen, strLen)) truncated(s, "column attribute");
        return SQL_SUCCESS;
    };
    auto number = [&](SQLLEN v) {
        if (numAttr) *numAttr = v;
        return SQL_SUCCESS;
    };
    SQLLEN octets = static_cast<SQLLEN>(col.size);
    SQLLEN display = static_cast<SQLLEN>(col.size);
    switch (col.sqlType) {
    // The display size is the longest decimal text with its sign: "-2147483648" has 11 characters,
    // "-32768" has 6, and the lowest 64-bit value has 20.
    case SQL_INTEGER: octets = 4; display = 11; break;
    case SQL_SMALLINT: octets = 2; display = 6; break;
    case SQL_BIGINT: octets = 8; display = 20; break;
    case SQL_DOUBLE: octets = 8; display = 24; break;
    default: break;
    }
    const bool numeric = fam == Family::Integer || fam == Family::Double;
    // The SQL_COLUMN_ names are the ODBC 2 identifiers; some differ in value from their SQL_DESC_
    // counterparts, so both are listed.
    switch (field) {
    case SQL_DESC_NAME:
    case SQL_COLUMN_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
        return text(col.name);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
        // Properties that Column is not asked for succeed with empty text and length 0.
        return text("");
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
        return number(col.sqlType);
    case SQL_DESC_LENGTH:
    case SQL_COLUMN_LENGTH:
    case SQL_COLUMN_PRECISION:
    case SQL_DESC_PRECISION:
        return number(static_cast<SQLLEN>(col.size));
    case SQL_DESC_OCTET_LENGTH:
        return number(octets);
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
        return number(col.scale);
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
        return number(col.nullable ? SQL_NULLABLE : SQL_NO_NULLS);
    case SQL_DESC_DISPLAY_SIZE:
        return number(display);
    case SQL_DESC_UNSIGNED:
        // ODBC reports non-numeric columns as unsigned.
        return number(numeric ? SQL_FALSE : SQL_TRUE);
    case SQL_DESC_NUM_PREC_RADIX:
        return number(numeric ? 10 : 0);
    case SQL_DESC_CASE_SENSITIVE:
        return number(fam == Family::Char ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_SEARCHABLE:
        return number(SQL_PRED_SEARCHABLE);
    case SQL_DESC_UPDATABLE:
        return number(SQL_ATTR_READONLY);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_FIXED_PREC_SCALE:
        return number(SQL_FALSE);
    case SQL_DESC_UNNAMED:
        return number(SQL_NAMED);
    default:
        // Fails loudly, so a caller does not go on with an output that was never set.
        fail("HY091", "column attribute " + std::to_string(field) +
                          " is not supported by the test server");
    }
}

}  // namespace zorls::drv
