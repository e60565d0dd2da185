/*
 * Runs a package's SQL sections on the process's connection. Each section has a State holding its
 * statement handle and one buffer for its inputs and outputs, whose addresses are bound to the
 * handle. A call checks its values against the section, passes ready(), prepares if needed, copies
 * the inputs in, executes, and takes rows out through fetchRow(), which also keeps the last good
 * row. Run-time texts are translated and classified first, and a Dynamic section must be prepared
 * before it can be opened. Results without declared outputs are read column by column into the
 * caller's descriptor.
 */
#include "package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "connection.h"
#include "migrate/runtime/text.h"

namespace zormig::sql {

namespace {

// ---------------------------------------------------------------------------------------------
// Faults armed by tests.

struct Fault {
    std::string function;  // empty: by package and section
    std::string package;
    int section = 0;
    Op op = Op::Any;
    // Matching calls still to come, the failing one included: 1 fails the next matching call.
    int callsLeft = 0;
    int32_t sqlcode = 0;
};

// One list for the whole process, so a fault can be armed for any package.
std::vector<Fault>& faults() {
    static std::vector<Fault> list;
    return list;
}

// ---------------------------------------------------------------------------------------------
// Layout of the bound values.

constexpr size_t kAlign = 8;

// Number outputs take 64 bits whatever the variable's type, so that fetchRow() sees the server's
// full value and can refuse one that is out of range.
size_t boundSize(const Var& v, bool output) {
    switch (v.type) {
    case HostType::Integer:
    case HostType::Smallint:
        return output ? sizeof(SQLBIGINT) : (v.type == HostType::Integer ? sizeof(SQLINTEGER) : sizeof(SQLSMALLINT));
    case HostType::Char:
    case HostType::Varchar:
        return v.width;
    }
    return 0;
}

// Rounds up to a multiple of kAlign: 5 gives 8, 8 stays 8, 9 gives 16.
size_t aligned(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

bool fitsOut(const Var& v, Out::Kind k) {
    switch (v.type) {
    case HostType::Integer:
    case HostType::Smallint:
        // Either integer size is accepted here; whether the value fits is decided per row in
        // fetchRow().
        return k == Out::Kind::Int32 || k == Out::Kind::Int16;
    case HostType::Char:
        return k == Out::Kind::Text;
    case HostType::Varchar:
        return k == Out::Kind::Bytes;
    }
    return false;
}

bool fitsIn(const Var& v, In::Kind k) { return v.number() == (k == In::Kind::Number); }

// The values match the section's variables: as many, each of a kind its variable takes.
bool fits(std::span<const Var> vars, std::initializer_list<In> in) {
    // Equal counts are what keep vars[k++] in range below.
    if (in.size() != vars.size()) return false;
    size_t k = 0;
    for (const In& x : in)
        if (!fitsIn(vars[k++], x.kind())) return false;
    return true;
}
bool fits(std::span<const Var> vars, std::initializer_list<Out> out) {
    if (out.size() != vars.size()) return false;
    size_t k = 0;
    for (const Out& o : out)
        if (!fitsOut(vars[k++], o.kind()) || o.data() == nullptr) return false;
    return true;
}

// Saturates instead of wrapping: 40000 becomes 32767.
SQLSMALLINT bytesAsInt16(size_t n) {
    return static_cast<SQLSMALLINT>(std::min<size_t>(n, std::numeric_limits<int16_t>::max()));
}

// The host type a server column is described as (descriptor.h).
void describeColumn(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, SQLSMALLINT nullable, SqlColumn& col) {
    int16_t type = 448;
    // A size of 0 means that the driver gave none, and the column is then described with the
    // largest length.
    int16_t length = bytesAsInt16(size == 0 ? std::numeric_limits<int16_t>::max() : size);
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_WCHAR:
        type = 452;
        break;
    case SQL_INTEGER:
    case SQL_BIGINT:
        // A 64-bit column is described as 32 bits too; fetchColumn() refuses a value that does not
        // fit.
        type = 496;
        length = 4;
        break;
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
        type = 500;
        length = 2;
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        type = 480;
        length = 8;
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        type = 484;
        // The minimum is taken before the cast, so a huge size cannot overflow int. A size of 38
        // becomes 31 and a size of 0 becomes 1.
        const int p = std::clamp<int>(static_cast<int>(std::min<SQLULEN>(size, kMaxDecimalPrecision)), 1, kMaxDecimalPrecision);
        length = decimalLength(p, std::clamp<int>(digits, 0, p));
        break;
    }
    case SQL_TYPE_DATE:
        type = 384;
        length = 10;
        break;
    case SQL_TYPE_TIME:
        type = 388;
        length = 8;
        break;
    case SQL_TYPE_TIMESTAMP:
        type = 392;
        length = 26;
        break;
    default:
        break;  // varying and long text, bytes, anything else: 448
    }
    // A column whose nullability the driver does not know counts as nullable, so the caller is
    // told to provide an indicator.
    col.type = static_cast<int16_t>(type + (nullable == SQL_NO_NULLS ? 0 : 1));
    col.length = length;
}

// Text of at most `length` bytes into a caller's buffer of `capacity`, cut and terminated.
// Returns the bytes written without the terminator.
size_t putText(const char* text, size_t length, void* data, size_t capacity) {
    // Needed because capacity - 1 would wrap around for a capacity of 0.
    if (capacity == 0) return 0;
    const size_t n = std::min(length, capacity - 1);
    std::memcpy(data, text, n);
    static_cast<char*>(data)[n] = '\0';
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Package::State {
    const Section* section = nullptr;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool prepared = false;
    // Set by open() and cleared by close() and release(). Reaching the end of the rows does not
    // clear it, so the caller still has to close.
    bool open = false;
    Verb verb = Verb::Other;
    SQLSMALLINT columns = 0;                 // Dynamic: result columns of the prepared text
    size_t markers = 0;                      // inputs bound: all of a static section's, the
                                             // first `markers` of a Dynamic one's
    std::vector<size_t> offset;              // inputs, then outputs, into `bound`
    size_t outBegin = 0;                     // where the outputs begin in `bound`
    // Sized once in the constructor. The driver holds addresses into it from bindVariables() on,
    // so it must not be resized while a statement is bound; the same goes for ind.
    std::vector<unsigned char> bound;        // the values bound to the statement
    std::vector<SQLLEN> ind;                 // inputs, then outputs
    // Lets a query that failed or found no row fill the caller's fields with the last good row's
    // values. Zeros until there has been one.
    std::vector<unsigned char> kept;         // the outputs of the last good row
    std::vector<SQLLEN> keptInd;
    bool secrets = false;                    // an output is secret (wipeSecrets)
    Stats stats;

    // All declared inputs, not just the bound ones, so the outputs keep their offsets when a
    // Dynamic text has fewer markers.
    size_t inputs() const { return section->in.size(); }
    std::span<const Var> boundInputs() const { return section->in.first(markers); }
    unsigned char* in(size_t i) { return bound.data() + offset[i]; }
    unsigned char* out(size_t j) { return bound.data() + offset[inputs() + j]; }
    // offset counts from the start of bound, while kept holds the output part alone, hence the
    // subtraction of outBegin.
    const unsigned char* keptOut(size_t j) const { return kept.data() + (offset[inputs() + j] - outBegin); }
};

// The states lie in the order of def.sections, which stateOf() relies on. They point at the
// sections, so the sections must outlive the package.
Package::Package(const PackageDef& def) : def_(def), states_(new State[def.sections.size()]) {
    for (size_t k = 0; k < def.sections.size(); ++k) {
        State& st = states_[k];
        const Section& s = def.sections[k];
        st.section = &s;
        st.markers = s.in.size();
        if (!s.runTimeText()) st.verb = classify(s.text);
        // Inputs come first, then outputs, each on an 8-byte boundary. Inputs integer() and
        // chars(5) with one integer() output get offsets 0, 8 and 16; outBegin is 16, bound has 24
        // bytes and kept has 8.
        size_t at = 0;
        for (const Var& v : s.in) {
            st.offset.push_back(at);
            at += aligned(boundSize(v, false));
        }
        st.outBegin = at;
        for (const Var& v : s.out) {
            st.offset.push_back(at);
            at += aligned(boundSize(v, true));
            st.secrets = st.secrets || v.secret();
        }
        st.bound.assign(at, 0);
        st.ind.assign(s.in.size() + s.out.size(), 0);
        st.kept.assign(at - st.outBegin, 0);
        st.keptInd.assign(s.out.size(), 0);
    }
    Connection::process().attach(this);
}

Package::~Package() {
    release();
    Connection::process().detach(this);
}

// Also called by the connection before it disconnects. The package stays usable: the layout and
// the kept rows remain, and a static section is prepared again at its next use. A Dynamic one
// needs a new prepareText().
void Package::release() {
    for (size_t k = 0; k < def_.sections.size(); ++k) {
        State& st = states_[k];
        if (st.stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st.stmt);
        st.stmt = SQL_NULL_HSTMT;
        st.prepared = false;
        st.open = false;
        st.columns = 0;
    }
}

Package::State* Package::stateOf(const Section& s) {
    const Section* mine = def_.find(s.number);
    // The number alone could match a section of another package, so the function name must agree
    // as well. Comparing the pointers first saves the string comparison in the usual case.
    if (!mine || (mine->function != s.function && std::strcmp(mine->function, s.function) != 0)) return nullptr;
    // The position in the definition is also the index of the state.
    return &states_[static_cast<size_t>(mine - def_.sections.data())];
}

const Package::State* Package::stateOf(const Section& s) const {
    return const_cast<Package*>(this)->stateOf(s);
}

bool Package::isOpen(const Section& s) const {
    const State* st = stateOf(s);
    return st && st->open;
}

Package::Stats Package::stats(const Section& s) const {
    const State* st = stateOf(s);
    return st ? st->stats : Stats{};
}

// The whole bound buffer followed by the kept outputs; empty for a section that is not this
// package's.
std::vector<unsigned char> Package::variableBytes(const Section& s) const {
    const State* st = stateOf(s);
    if (!st) return {};
    std::vector<unsigned char> bytes(st->bound);
    bytes.insert(bytes.end(), st->kept.begin(), st->kept.end());
    return bytes;
}

// The fault hook: counts the call; `forced` when an armed fault answers it.
int32_t Package::fault(State& st, Op op, bool& forced) {
    // Counted before the list is looked at, so the statistics grow whether or not a fault is
    // armed.
    ++st.stats.calls;
    forced = false;
    auto& list = faults();
    if (list.empty()) return 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const bool mine = it->function.empty()
                              ? it->section == st.section->number && it->package == def_.name
                              : it->function == st.section->function;
        if (!mine || (it->op != Op::Any && it->op != op)) continue;
        // Every matching fault met on the way counts the call down, not just the one that fires.
        // Armed for call 3, a fault goes from 3 to 2 to 1 and answers the third call.
        if (--it->callsLeft > 0) continue;
        const int32_t code = it->sqlcode;
        // Erasing invalidates the iterator, so the code was read before and the loop is left
        // afterwards.
        list.erase(it);
        if (code == 0) return 0;  // a fault of 0 lets the call run
        forced = true;
        return setCode(sqlca_, code, "ZM999", "statement fault injected by a test");
    }
    return 0;
}

// The runner's own refusals before a call, then the fault hook.
int32_t Package::ready(State& st, Op op, bool needOpen, bool needClosed) {
    // The refusals come before the fault hook, so a call refused here is neither counted nor used
    // up by an armed fault.
    if (!Connection::process().connected()) return refuse(kSqlNoConnection);
    if (needOpen && !st.open) return refuse(kSqlCursorNotOpen);
    if (needClosed && st.open) return refuse(kSqlCursorOpen);
    bool forced = false;
    const int32_t code = fault(st, op, forced);
    return forced ? code : 0;
}

int32_t Package::allocate(State& st) {
    // A section keeps its handle from call to call until release() frees it.
    if (st.stmt != SQL_NULL_HSTMT) return 0;
    SQLHDBC dbc = Connection::process().handle();
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st.stmt);
    if (SQL_SUCCEEDED(rc)) return 0;
    st.stmt = SQL_NULL_HSTMT;
    // No statement handle exists to ask, so the diagnostics come from the connection.
    const int32_t code = setFromOdbc(sqlca_, rc, SQL_HANDLE_DBC, dbc);
    // Callers take 0 as success and would go on with a null handle, so a failure that yields no
    // negative code is turned into one.
    return code < 0 ? code : kSqlServerError;
}

// The driver notes addresses here and reads or writes them at execute and fetch. One call per
// prepare is therefore enough, and copyIn() just fills the buffers.
int32_t Package::bindVariables(State& st) {
    const Section& s = *st.section;
    // Only the markers the text really has are bound; a Dynamic text may use fewer than the
    // section declares.
    for (size_t i = 0; i < st.markers; ++i) {
        const Var& v = s.in[i];
        SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLLEN length = 0;
        switch (v.type) {
        case HostType::Integer:
            ctype = SQL_C_SLONG, sqltype = SQL_INTEGER;
            break;
        case HostType::Smallint:
            ctype = SQL_C_SSHORT, sqltype = SQL_SMALLINT;
            break;
        case HostType::Char:
            // The column size excludes the terminator, and it is raised to at least 1 so that
            // chars(1), which holds just the empty text, is not bound with size 0.
            size = std::max<SQLULEN>(1, v.width - 1u), length = v.width;
            break;
        case HostType::Varchar:
            ctype = SQL_C_BINARY, sqltype = SQL_VARBINARY, size = v.width, length = v.width;
            break;
        }
        const SQLRETURN rc = SQLBindParameter(st.stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, ctype,
                                              sqltype, size, 0, st.in(i), length, &st.ind[i]);
        if (!SQL_SUCCEEDED(rc)) return setFromOdbc(sqlca_, SQL_ERROR, SQL_HANDLE_STMT, st.stmt);
    }
    for (size_t j = 0; j < s.out.size(); ++j) {
        const Var& v = s.out[j];
        // Both number types are fetched as 64-bit integers, matching the space boundSize()
        // reserves for them.
        const SQLSMALLINT ctype = v.number() ? SQL_C_SBIGINT : v.type == HostType::Char ? SQL_C_CHAR : SQL_C_BINARY;
        const SQLRETURN rc = SQLBindCol(st.stmt, static_cast<SQLUSMALLINT>(j + 1), ctype, st.out(j),
                                        static_cast<SQLLEN>(boundSize(v, true)), &st.ind[s.in.size() + j]);
        if (!SQL_SUCCEEDED(rc)) return setFromOdbc(sqlca_, SQL_ERROR, SQL_HANDLE_STMT, st.stmt);
    }
    return 0;
}

int32_t Package::prepareStatic(State& st) {
    // Stays true until release(), so a static text is prepared once per connection.
    if (st.prepared) return 0;
    if (int32_t code = allocate(st)) return code;
    ++st.stats.prepares;
    const SQLRETURN rc = SQLPrepare(st.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(st.section->text)), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return setFromOdbc(sqlca_, SQL_ERROR, SQL_HANDLE_STMT, st.stmt, st.verb);
    if (int32_t code = bindVariables(st)) return code;
    // Set last: if a binding fails, the next call prepares and binds again instead of running a
    // half-bound statement.
    st.prepared = true;
    return 0;
}

// Fills the bound inputs in order. A refusal part way leaves the earlier ones overwritten, which
// does no harm because the callers return without executing and the next call fills them all
// again.
int32_t Package::copyIn(State& st, std::initializer_list<In> in) {
    const Section& s = *st.section;
    size_t i = 0;
    for (const In& x : in) {
        const Var& v = s.in[i];
        unsigned char* to = st.in(i);
        SQLLEN& ind = st.ind[i];
        switch (v.type) {
        case HostType::Integer: {
            const SQLINTEGER n = x.number();
            std::memcpy(to, &n, sizeof n);
            // Not NULL. No path in this method sets a null indicator, so an In cannot send NULL; a
            // null text pointer is refused.
            ind = 0;
            break;
        }
        case HostType::Smallint: {
            if (x.number() < std::numeric_limits<int16_t>::min() || x.number() > std::numeric_limits<int16_t>::max())
                return refuse(kSqlOutOfRange);
            const SQLSMALLINT n = static_cast<SQLSMALLINT>(x.number());
            std::memcpy(to, &n, sizeof n);
            ind = 0;
            break;
        }
        case HostType::Char:
        case HostType::Varchar: {
            if (!x.text()) return refuse(kSqlBadArgument);
            const size_t room = v.type == HostType::Char ? v.width - 1u : v.width;
            // Looks one byte past the room to tell an exact fit from a longer text. For chars(5)
            // the room is 4: "abcd" gives 4 and fits, "abcde" gives 5 and is too long.
            size_t n = x.length(room + 1);
            if (n > room) {
                if (!v.descriptive()) return refuse(kSqlTextTooLong);
                // Text is cut through cutAtCharacter(), bytes simply at the room.
                n = v.type == HostType::Char ? cutAtCharacter(x.text(), room) : room;
            }
            std::memcpy(to, x.text(), n);
            // A varchar that fills its width gets no terminator; the driver goes by the length in
            // ind.
            if (n < v.width) to[n] = '\0';
            ind = static_cast<SQLLEN>(n);
            break;
        }
        }
        ++i;
    }
    return 0;
}

// After a fetch that returned a row: checks the row against the variables and the Outs; when it
// is good, keeps it and copies it out. The SQLCODE.
int32_t Package::fetchRow(State& st, std::initializer_list<Out> out) {
    // Every output is checked before any is copied. A refused row therefore leaves both the kept
    // row and the caller's fields as they were.
    const Section& s = *st.section;
    size_t j = 0;
    for (const Out& o : out) {
        const Var& v = s.out[j];
        const SQLLEN ind = st.ind[s.in.size() + j];
        if (ind == SQL_NULL_DATA) {
            // With a nullable variable the NULL passes even if the Out has no indicator; it then
            // reads as 0 or empty.
            if (!v.nullable()) return refuse(kSqlNullWithoutIndicator);
        } else if (v.number()) {
            SQLBIGINT n;
            std::memcpy(&n, st.out(j), sizeof n);
            // The narrower of the variable and the Out sets the range: 40000 from an integer()
            // variable is refused for an int16_t Out.
            const bool smallVar = v.type == HostType::Smallint || o.kind() == Out::Kind::Int16;
            const SQLBIGINT lo = smallVar ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int32_t>::min();
            const SQLBIGINT hi = smallVar ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int32_t>::max();
            if (n < lo || n > hi) return refuse(kSqlOutOfRange);
        } else if (v.whole() && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(v.width))) {
            // The driver reports the length before cutting. With chars(9) a length of 8 fits
            // beside the terminator, while 9 or an unknown length means that the text was cut.
            return refuse(kSqlTextTooLong);
        }
        ++j;
    }
    // The whole output area is kept, padding included, so the offsets hold in both buffers.
    std::memcpy(st.kept.data(), st.bound.data() + st.outBegin, st.kept.size());
    std::copy(st.ind.begin() + static_cast<std::ptrdiff_t>(s.in.size()), st.ind.end(), st.keptInd.begin());
    copyOut(st, out);
    return 0;
}

// Reads the kept row and not the bound buffers, so it can also be called after a failure. It
// relies on fetchRow() having checked the ranges, since the numbers are narrowed here without a
// test.
void Package::copyOut(const State& st, std::initializer_list<Out> out) const {
    const Section& s = *st.section;
    size_t j = 0;
    for (const Out& o : out) {
        const Var& v = s.out[j];
        const unsigned char* from = st.keptOut(j);
        const SQLLEN ind = st.keptInd[j];
        const bool null = ind == SQL_NULL_DATA;
        if (o.indicator()) *o.indicator() = null ? -1 : 0;
        switch (o.kind()) {
        case Out::Kind::Int32:
        case Out::Kind::Int16: {
            SQLBIGINT n = 0;
            if (!null) std::memcpy(&n, from, sizeof n);
            if (o.kind() == Out::Kind::Int32)
                *static_cast<int32_t*>(o.data()) = static_cast<int32_t>(n);
            else
                *static_cast<int16_t*>(o.data()) = static_cast<int16_t>(n);
            break;
        }
        case Out::Kind::Text: {
            // The driver wrote at most width - 1 bytes and the terminator.
            const size_t length = null ? 0 : strnlen(reinterpret_cast<const char*>(from), v.width - 1u);
            // The caller's field may be smaller than the variable, in which case the text is cut
            // once more.
            putText(reinterpret_cast<const char*>(from), length, o.data(), o.capacity());
            break;
        }
        case Out::Kind::Bytes: {
            size_t length = 0;
            // The indicator may give the full length of a value that was cut, so it is limited to
            // the variable's width. An unknown total counts as a full buffer.
            if (!null) length = ind == SQL_NO_TOTAL ? v.width : std::min<size_t>(static_cast<size_t>(ind), v.width);
            const size_t n = std::min(length, o.capacity());
            std::memcpy(o.data(), from, n);
            // Clears what an earlier, longer value left in the caller's buffer.
            std::memset(static_cast<unsigned char*>(o.data()) + n, 0, o.capacity() - n);
            *o.length() = static_cast<int16_t>(std::min<size_t>(n, std::numeric_limits<int16_t>::max()));
            break;
        }
        }
        ++j;
    }
}

// The secret outputs' bytes, as the driver wrote them and as the last good row kept them.
void Package::wipeSecrets(State& st) {
    // Must run after fetchRow() has copied the row out. A copyOut() that follows the wipe gives a
    // secret text as the empty string.
    if (!st.secrets) return;
    const Section& s = *st.section;
    for (size_t j = 0; j < s.out.size(); ++j) {
        if (!s.out[j].secret()) continue;
        const size_t size = boundSize(s.out[j], true);
        explicit_bzero(st.out(j), size);
        explicit_bzero(st.kept.data() + (st.offset[st.inputs() + j] - st.outBegin), size);
    }
}

// ---------------------------------------------------------------------------------------------
// Static sections.

// After a statement run for its effect: 100 for a change of no row (an INSERT ... SELECT succeeds
// without SQL_NO_DATA); a result set, if the statement gave one, is dropped.
int32_t Package::executed(State& st, int32_t code) {
    if (changesRows(st.verb)) {
        // Starts at -1 so that a driver that cannot tell the count is not taken to have changed no
        // row.
        SQLLEN rows = -1;
        if (code == 0 && SQL_SUCCEEDED(SQLRowCount(st.stmt, &rows)) && rows == 0)
            code = setFromOdbc(sqlca_, SQL_NO_DATA, SQL_HANDLE_STMT, st.stmt);
    } else {
        // Without the close, a pending result would keep the handle from being executed again.
        SQLFreeStmt(st.stmt, SQL_CLOSE);
    }
    return code;
}

// Runs a static section that is no cursor. A query delivers its first row and is closed at once;
// further rows are not looked at. Other statements go on to executed().
int32_t Package::run(const Section& s, std::initializer_list<In> in, std::initializer_list<Out> out) {
    State* stp = stateOf(s);
    // Cursors and run-time texts have their own entry points. The shape is checked before the
    // state is touched, so a mismatch neither counts as a call nor changes the Outs.
    if (!stp || s.cursor() || s.runTimeText() || !fits(s.in, in) || !fits(s.out, out)) return refuse(kSqlHostMismatch);
    State& st = *stp;

    const bool query = s.kind == Kind::Query;
    int32_t code = ready(st, Op::Execute, false, false);
    if (code == 0) code = prepareStatic(st);
    if (code == 0) code = copyIn(st, in);
    if (code != 0) {
        // The query did not run, yet the caller's fields are still written, with the last good row
        // or zeros.
        if (query) copyOut(st, out);
        return code;
    }

    code = setFromOdbc(sqlca_, SQLExecute(st.stmt), SQL_HANDLE_STMT, st.stmt, st.verb);
    if (query) {
        // A failed execute or one that reports no row has nothing to fetch.
        if (code >= 0 && code != kSqlNoRow) {
            code = setFromOdbc(sqlca_, SQLFetch(st.stmt), SQL_HANDLE_STMT, st.stmt, st.verb);
            if (code == 0) code = fetchRow(st, out);
        }
        SQLFreeStmt(st.stmt, SQL_CLOSE);
        // After the copy made by fetchRow() and before the one below, so a failed query cannot
        // hand out an earlier row's secret.
        wipeSecrets(st);
        // Covers errors, no row found and a row that fetchRow() refused.
        if (code != 0) copyOut(st, out);
        return code;
    }
    return executed(st, code);
}

int32_t Package::open(const Section& s, std::initializer_list<In> in) {
    State* stp = stateOf(s);
    // Compares with the bound inputs: a Dynamic text with two markers takes exactly two values,
    // even if the section declares more.
    if (!stp || !s.cursor() || !fits(stp->boundInputs(), in)) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (int32_t code = ready(st, Op::Open, false, true)) return code;
    if (s.kind == Kind::Dynamic) {
        // A Dynamic text is not at hand here, so it cannot be prepared on demand as a static one
        // is.
        if (!st.prepared) return refuse(kSqlNotPrepared);
    } else if (int32_t code = prepareStatic(st)) {
        return code;
    }
    if (int32_t code = copyIn(st, in)) return code;
    const int32_t code = setFromOdbc(sqlca_, SQLExecute(st.stmt), SQL_HANDLE_STMT, st.stmt, st.verb);
    // A code above 0 opens the cursor as well, and the caller must then close it. After an error
    // the handle is reset so that the next open can execute it.
    if (code >= 0)
        st.open = true;
    else
        SQLFreeStmt(st.stmt, SQL_CLOSE);
    return code;
}

int32_t Package::fetch(const Section& s, std::initializer_list<Out> out) {
    State* stp = stateOf(s);
    // A section without declared outputs is read through the descriptor form of fetch() instead.
    if (!stp || !s.cursor() || s.out.empty() || !fits(s.out, out)) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (int32_t code = ready(st, Op::Fetch, true, false)) return code;
    int32_t code = setFromOdbc(sqlca_, SQLFetch(st.stmt), SQL_HANDLE_STMT, st.stmt, st.verb);
    // At the end of the rows or after an error the Outs keep their contents, unlike in run().
    if (code == 0) code = fetchRow(st, out);
    wipeSecrets(st);
    return code;
}

int32_t Package::close(const Section& s) {
    State* stp = stateOf(s);
    if (!stp || !s.cursor()) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (!Connection::process().connected()) return refuse(kSqlNoConnection);
    if (!st.open) return refuse(kSqlCursorNotOpen);
    // The hook is called here and not through ready() because the cursor must be closed even when
    // a fault answers the call. Otherwise an injected error would leave it open.
    bool forced = false;
    const int32_t injected = fault(st, Op::Close, forced);
    // Cleared whatever the driver answers, so a failed close cannot block the next open.
    st.open = false;
    const SQLRETURN rc = SQLFreeStmt(st.stmt, SQL_CLOSE);
    if (forced) return injected;
    return setFromOdbc(sqlca_, rc, SQL_HANDLE_STMT, st.stmt, st.verb);
}

// The action picks the step: 0 opens and ignores out, 1 fetches and ignores in, 2 closes. Any
// other value touches no statement and returns code().
int32_t Package::cursor(int32_t action, const Section& s, std::initializer_list<In> in, std::initializer_list<Out> out) {
    switch (action) {
    case 0:
        return open(s, in);
    case 1:
        return fetch(s, out);
    case 2:
        return close(s);
    default:
        return code();
    }
}

// ---------------------------------------------------------------------------------------------
// Run-time texts.

int32_t Package::runText(const Section& s, std::string_view text) {
    State* stp = stateOf(s);
    if (!stp || s.kind != Kind::Immediate) return refuse(kSqlHostMismatch);
    State& st = *stp;
    // The limit applies to the text as given, before its translation.
    if (text.size() > kMaxStatementText) return refuse(kSqlStatementTooLong);
    if (int32_t code = ready(st, Op::Execute, false, false)) return code;
    if (int32_t code = allocate(st)) return code;
    // The translation builds strings, so running out of memory is reported as an SQL error here
    // instead of leaving as an exception.
    try {
        const std::string server = toServerDialect(text);
        // The verb is known only now and changes with each text; executed() decides by it how to
        // read the outcome.
        st.verb = classify(server);
        const SQLRETURN rc = SQLExecDirect(st.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(server.c_str())),
                                           static_cast<SQLINTEGER>(server.size()));
        return executed(st, setFromOdbc(sqlca_, rc, SQL_HANDLE_STMT, st.stmt, st.verb));
    } catch (const std::bad_alloc&) {
        return setCode(sqlca_, kSqlServerError, "HY001", "out of memory");
    }
}

// Prepares a run-time text, checks its shape against the section and binds it. An open cursor must
// be closed first, since the new text takes over its handle.
int32_t Package::prepareText(const Section& s, std::string_view text) {
    State* stp = stateOf(s);
    if (!stp || s.kind != Kind::Dynamic) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (text.size() > kMaxStatementText) return refuse(kSqlStatementTooLong);
    if (int32_t code = ready(st, Op::Prepare, false, true)) return code;
    if (int32_t code = allocate(st)) return code;
    // Cleared before the work starts, so a failure at any later step leaves the section unprepared
    // and open() refuses it.
    st.prepared = false;
    st.columns = 0;
    try {
        const std::string server = toServerDialect(text);
        st.verb = classify(server);
        // Bindings outlast a prepare. Without these two calls, columns or parameters bound for an
        // earlier text would still apply to one that has fewer.
        SQLFreeStmt(st.stmt, SQL_UNBIND);
        SQLFreeStmt(st.stmt, SQL_RESET_PARAMS);
        ++st.stats.prepares;
        SQLRETURN rc = SQLPrepare(st.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(server.c_str())),
                                  static_cast<SQLINTEGER>(server.size()));
        // The driver parses at the server when it is asked for the result's shape.
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc)) rc = SQLNumResultCols(st.stmt, &columns);
        if (!SQL_SUCCEEDED(rc)) {
            // The error is read now because the next prepare on this handle replaces its
            // diagnostics.
            const int32_t code = setFromOdbc(sqlca_, SQL_ERROR, SQL_HANDLE_STMT, st.stmt, st.verb);
            // psqlODBC keeps what it made of a text the server refused to describe until the next
            // prepare on the handle (freeing the handle does not release it): a text that is
            // never run takes its place.
            static constexpr char kPlaceholder[] = "SELECT 1";
            SQLPrepare(st.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kPlaceholder)), sizeof kPlaceholder - 1);
            return code;
        }
        // Fewer markers than declared inputs are accepted, more are not. The column count must
        // match only when the section declares outputs; otherwise any shape passes and describe()
        // reports it.
        const int markers = countMarkers(server);
        if (markers > static_cast<int>(s.in.size()) || (!s.out.empty() && static_cast<size_t>(columns) != s.out.size()))
            return refuse(kSqlHostMismatch);
        // Set before bindVariables(), which binds this many inputs.
        st.markers = static_cast<size_t>(markers);
        if (int32_t code = bindVariables(st)) return code;
        st.columns = columns;
        st.prepared = true;
        return setOk(sqlca_);
    } catch (const std::bad_alloc&) {
        return setCode(sqlca_, kSqlServerError, "HY001", "out of memory");
    }
}

int32_t Package::describe(const Section& s, SqlDescriptor& d) {
    State* stp = stateOf(s);
    if (!stp || s.kind != Kind::Dynamic) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (!Connection::process().connected()) return refuse(kSqlNoConnection);
    if (!st.prepared) return refuse(kSqlNotPrepared);
    if (d.allocated < 0 || (d.allocated > 0 && !d.column)) return refuse(kSqlBadArgument);
    // The full count, even if fewer entries are available: 5 columns with 3 entries give described
    // = 5 and fill three, so the caller can see how many are needed.
    d.described = st.columns;
    for (SQLSMALLINT i = 0; i < std::min(st.columns, d.allocated); ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        const SQLRETURN rc = SQLDescribeCol(st.stmt, static_cast<SQLUSMALLINT>(i + 1), nullptr, 0, nullptr, &type, &size,
                                            &digits, &nullable);
        if (!SQL_SUCCEEDED(rc)) return setFromOdbc(sqlca_, SQL_ERROR, SQL_HANDLE_STMT, st.stmt);
        // Sets type and length alone; the caller's buffer, capacity and indicator stay as they
        // are.
        describeColumn(type, size, digits, nullable, d.column[i]);
    }
    return setOk(sqlca_);
}

int32_t Package::fetch(const Section& s, SqlDescriptor& d) {
    State* stp = stateOf(s);
    // Sections with declared outputs are excluded because their columns are bound, while this form
    // reads unbound ones with SQLGetData.
    if (!stp || s.kind != Kind::Dynamic || !s.out.empty()) return refuse(kSqlHostMismatch);
    State& st = *stp;
    if (int32_t code = ready(st, Op::Fetch, true, false)) return code;
    // Tested before the fetch, so a descriptor that is too small does not cost the caller a row.
    if (st.columns > d.allocated) return refuse(kSqlDescriptorTooSmall);
    if (st.columns > 0 && !d.column) return refuse(kSqlBadArgument);
    const int32_t code = setFromOdbc(sqlca_, SQLFetch(st.stmt), SQL_HANDLE_STMT, st.stmt, st.verb);
    if (code != 0) return code;
    // A NULL without an indicator is remembered and not returned at once, so that the columns
    // after it are still delivered.
    bool nullWithoutIndicator = false;
    for (SQLSMALLINT i = 0; i < st.columns; ++i) {
        // Columns are read from left to right, the order in which ODBC drivers in general allow
        // SQLGetData.
        const int32_t c = fetchColumn(st, static_cast<SQLUSMALLINT>(i + 1), d.column[i]);
        if (c == kSqlNullWithoutIndicator)
            nullWithoutIndicator = true;
        else if (c != 0)
            return c;
    }
    return nullWithoutIndicator ? refuse(kSqlNullWithoutIndicator) : setOk(sqlca_);
}

// One column of the current row into its descriptor entry, in the entry's host form.
int32_t Package::fetchColumn(State& st, SQLUSMALLINT n, SqlColumn& col) {
    if (!col.data) return 0;  // no buffer: not delivered
    // A negative capacity counts as 0.
    const size_t capacity = col.capacity > 0 ? static_cast<size_t>(col.capacity) : 0;
    // Drops the nullable bit: 497 becomes 496, while 496 stays as it is.
    const int base = col.type & ~1;
    SQLLEN ind = 0;
    // Handles errors and NULL for all types. It returns 0 both for a value and for a NULL noted in
    // the indicator, so callers must look at ind as well.
    auto got = [&](SQLRETURN rc) -> int32_t {
        if (!SQL_SUCCEEDED(rc)) return setFromOdbc(sqlca_, rc, SQL_HANDLE_STMT, st.stmt);
        if (ind != SQL_NULL_DATA) return 0;
        if (col.indicator) {
            *col.indicator = -1;
            return 0;
        }
        // Clears the whole buffer, so a value from an earlier row cannot be taken for this one's.
        std::memset(col.data, 0, capacity);
        return kSqlNullWithoutIndicator;
    };
    // Reports the whole length only when the value was cut: 20 bytes with 9 written give 20, an
    // uncut value gives 0.
    auto setIndicator = [&](size_t whole, size_t written) {
        if (col.indicator) *col.indicator = whole > written ? bytesAsInt16(whole) : 0;
    };
    // Reads into a local value of the given size, while need is what the converted form takes in
    // the caller's buffer. Callers convert only on 1; any other result is final.
    auto fixed = [&](SQLSMALLINT ctype, void* value, size_t size, size_t need) -> int32_t {
        if (capacity < need) return refuse(kSqlDescriptorTooSmall);
        int32_t c = got(SQLGetData(st.stmt, n, ctype, value, static_cast<SQLLEN>(size), &ind));
        if (c == 0 && ind != SQL_NULL_DATA) setIndicator(0, 0);
        return c != 0 || ind == SQL_NULL_DATA ? c : 1;  // 1: the value is there, convert it
    };

    switch (base) {
    case 452:
    case 460: {
        if (capacity == 0) return refuse(kSqlDescriptorTooSmall);
        int32_t c = got(SQLGetData(st.stmt, n, SQL_C_CHAR, col.data, static_cast<SQLLEN>(capacity), &ind));
        if (c != 0 || ind == SQL_NULL_DATA) return c;
        const size_t written = strnlen(static_cast<char*>(col.data), capacity - 1);
        // When the total is unknown, capacity stands in for it. It is larger than anything
        // written, so the text still counts as cut.
        setIndicator(ind == SQL_NO_TOTAL ? capacity : static_cast<size_t>(ind), written);
        return 0;
    }
    case 448:
    case 456: {
        if (capacity < 2) return refuse(kSqlDescriptorTooSmall);
        unsigned char* data = static_cast<unsigned char*>(col.data);
        // Two bytes are set aside for the length, which as an int16_t also limits the data to
        // 32767 bytes.
        const size_t room = std::min<size_t>(capacity - 2, std::numeric_limits<int16_t>::max());
        int32_t c = got(SQLGetData(st.stmt, n, SQL_C_BINARY, data + 2, static_cast<SQLLEN>(room), &ind));
        if (c != 0 || ind == SQL_NULL_DATA) return c;
        // An unknown total is taken as one byte more than the room, which marks the value as cut.
        const size_t whole = ind == SQL_NO_TOTAL ? room + 1 : static_cast<size_t>(ind);
        const size_t written = std::min(whole, room);
        const int16_t length = static_cast<int16_t>(written);
        std::memcpy(data, &length, sizeof length);
        if (2 + written < capacity) data[2 + written] = 0;
        setIndicator(whole, written);
        return 0;
    }
    case 496:
    case 500: {
        // Read as 64 bits for both types, so an oversized value is refused instead of being
        // narrowed.
        SQLBIGINT v = 0;
        const bool small = base == 500;
        int32_t c = fixed(SQL_C_SBIGINT, &v, sizeof v, small ? sizeof(int16_t) : sizeof(int32_t));
        if (c != 1) return c;
        if (small) {
            if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return refuse(kSqlOutOfRange);
            const int16_t x = static_cast<int16_t>(v);
            std::memcpy(col.data, &x, sizeof x);
        } else {
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return refuse(kSqlOutOfRange);
            const int32_t x = static_cast<int32_t>(v);
            std::memcpy(col.data, &x, sizeof x);
        }
        return 0;
    }
    case 480: {
        double v = 0;
        int32_t c = fixed(SQL_C_DOUBLE, &v, sizeof v, sizeof v);
        if (c != 1) return c;
        std::memcpy(col.data, &v, sizeof v);
        return 0;
    }
    case 484: {
        const int p = decimalPrecision(col.length), sc = decimalScale(col.length);
        // The caller may have changed the length since describe(), so precision and scale are
        // checked before they size anything.
        if (p < 1 || p > kMaxDecimalPrecision || sc > p) return refuse(kSqlDescriptorTooSmall);
        char text[160] = {};
        int32_t c = fixed(SQL_C_CHAR, text, sizeof text, static_cast<size_t>(packedSize(p)));
        if (c != 1) return c;
        // Converted in a local buffer first, so a refused number leaves the caller's buffer
        // untouched.
        unsigned char packed[packedSize(kMaxDecimalPrecision)];
        if (!toPackedDecimal(text, p, sc, packed)) return refuse(kSqlOutOfRange);
        std::memcpy(col.data, packed, static_cast<size_t>(packedSize(p)));
        return 0;
    }
    case 384:
    case 388:
    case 392: {
        if (capacity == 0) return refuse(kSqlDescriptorTooSmall);
        char text[32];
        int length = 0;
        int32_t c = 0;
        if (base == 384) {
            SQL_DATE_STRUCT v{};
            c = got(SQLGetData(st.stmt, n, SQL_C_TYPE_DATE, &v, sizeof v, &ind));
            if (c == 0 && ind != SQL_NULL_DATA)
                length = std::snprintf(text, sizeof text, "%04d-%02u-%02u", v.year, v.month, v.day);
        } else if (base == 388) {
            SQL_TIME_STRUCT v{};
            c = got(SQLGetData(st.stmt, n, SQL_C_TYPE_TIME, &v, sizeof v, &ind));
            if (c == 0 && ind != SQL_NULL_DATA)
                length = std::snprintf(text, sizeof text, "%02u.%02u.%02u", v.hour, v.minute, v.second);
        } else {
            // The fraction is in nanoseconds and the text has six digits: 123456789 is written as
            // 123456.
            SQL_TIMESTAMP_STRUCT v{};
            c = got(SQLGetData(st.stmt, n, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind));
            if (c == 0 && ind != SQL_NULL_DATA)
                length = std::snprintf(text, sizeof text, "%04d-%02u-%02u-%02u.%02u.%02u.%06u", v.year, v.month, v.day,
                                       v.hour, v.minute, v.second, static_cast<unsigned>(v.fraction / 1000));
        }
        if (c != 0 || ind == SQL_NULL_DATA) return c;
        // Keeps an snprintf error or an overlong result within the text buffer.
        const size_t whole = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
        // A timestamp of 26 characters in a buffer of 11 bytes is cut to the 10 of its date, and
        // the indicator receives 26.
        setIndicator(whole, putText(text, whole, col.data, capacity));
        return 0;
    }
    default:
        return 0;  // a type without host form: not delivered
    }
}

// ---------------------------------------------------------------------------------------------

namespace seams {

void failStatement(std::string_view function, int call, int32_t sqlcode, Op op) {
    // A call number below 1 is taken as 1, the next matching call.
    faults().push_back(Fault{std::string(function), "", 0, op, std::max(call, 1), sqlcode});
}

void failSection(std::string_view package, int section, int call, int32_t sqlcode, Op op) {
    // The empty function name makes fault() match by package and section number.
    faults().push_back(Fault{"", std::string(package), section, op, std::max(call, 1), sqlcode});
}

// Drops the armed faults of all packages; the call counts in the statistics stay.
void clearStatementFaults() { faults().clear(); }

}  // namespace seams

}  // namespace zormig::sql
