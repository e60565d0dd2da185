// The driver's handles and the plumbing every entry point shares: handle lookup, diagnostics,
// failures raised as exceptions and turned into SQL_ERROR at the entry point, and the copying of
// text into application buffers.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../server_internal.h"

namespace zorls::drv {

// Native code of failures the driver detects itself (as opposed to the "database" codes).
constexpr SQLINTEGER kCliNative = -99999;

// A failed function: thrown anywhere below an entry point, recorded as its first diagnostic.
struct Failure {
    std::string sqlstate;
    std::string message;
    SQLINTEGER native = kCliNative;
};

[[noreturn]] inline void fail(std::string sqlstate, std::string message,
                              SQLINTEGER native = kCliNative) {
    throw Failure{std::move(sqlstate), std::move(message), native};
}

struct Diag {
    std::string sqlstate;
    SQLINTEGER native = 0;
    std::string message;  // with the "[ZORLS]" prefix
};

struct Handle {
    explicit Handle(SQLSMALLINT t) : type(t) {}
    virtual ~Handle() = default;
    SQLSMALLINT type;
    std::vector<Diag> diags;
    SQLRETURN lastRc = SQL_SUCCESS;
    size_t errorCursor = 0;  // next record SQLError returns
    void warn(std::string sqlstate, const std::string& message, SQLINTEGER native = 0);
    void error(std::string sqlstate, const std::string& message, SQLINTEGER native);
};

struct Dbc;
struct Stmt;

struct Env : Handle {
    Env() : Handle(SQL_HANDLE_ENV) {}
    SQLINTEGER odbcVersion = 0;
    std::vector<Dbc*> dbcs;
};

struct Dbc : Handle {
    Dbc() : Handle(SQL_HANDLE_DBC) {}
    Env* env = nullptr;
    std::shared_ptr<ConnectionInfo> info;
    std::vector<Stmt*> stmts;
    Store pending;  // the open transaction's writes
    bool autocommitOn() const { return !info->autocommit || *info->autocommit == SQL_AUTOCOMMIT_ON; }
};

struct ParamBinding {
    Binding b;
    SQLPOINTER value = nullptr;
    SQLLEN* ind = nullptr;
};

// The parameter bindings of a statement by marker number (1, 2, ...), one slot per marker.
class Params {
public:
    void clear() { slots_.clear(); }
    void set(const ParamBinding& pb) {  // pb.b.marker >= 1
        if (slots_.size() <= pb.b.marker) slots_.resize(pb.b.marker + 1u);
        slots_[pb.b.marker] = pb;
    }
    // The binding of marker k, or nullptr.
    const ParamBinding* find(size_t k) const {
        return k < slots_.size() && slots_[k].b.marker != 0 ? &slots_[k] : nullptr;
    }
    const ParamBinding& at(size_t k) const {
        if (const ParamBinding* pb = find(k)) return *pb;
        throw std::out_of_range("marker " + std::to_string(k) + " is not bound");
    }
    // The lowest bound marker above k, or 0.
    size_t boundAbove(size_t k) const {
        for (size_t i = k + 1; i < slots_.size(); ++i)
            if (slots_[i].b.marker != 0) return i;
        return 0;
    }

private:
    std::vector<ParamBinding> slots_;
};

struct ColBinding {
    SQLSMALLINT cType = 0;
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* ind = nullptr;
};

struct Cursor {
    std::vector<ResultSet> sets;
    size_t set = 0;    // current result set
    size_t row = 0;    // rows fetched from it; the current row is row - 1
    bool open = false;
    // SQLGetData on the current row: the column being read piecewise and how far.
    SQLUSMALLINT getDataColumn = 0;
    size_t getDataOffset = 0;
    bool getDataDone = false;

    const ResultSet& current() const { return sets[set]; }
    void close() { *this = Cursor{}; }
};

struct Stmt : Handle {
    Stmt() : Handle(SQL_HANDLE_STMT) {}
    Dbc* dbc = nullptr;
    int id = 0;
    bool prepared = false;
    std::string text;
    Statement parsed;
    std::shared_ptr<const Procedure> procedure;  // the signature resolved at prepare
    Params params;
    std::map<SQLUSMALLINT, ColBinding> cols;
    Cursor cursor;
};

ServerState& server();

// Live handles, so that a stale or foreign handle gets SQL_INVALID_HANDLE instead of a crash.
void track(Handle* h);
void untrack(Handle* h);
Handle* find(SQLHANDLE h, SQLSMALLINT type);

template <class T>
T* lookup(SQLHANDLE h, SQLSMALLINT type) {
    return static_cast<T*>(find(h, type));
}

// Runs one entry point's body on a handle: clears its diagnostics, turns a Failure (or any
// exception) into SQL_ERROR with a diagnostic, SQL_SUCCESS with warnings into
// SQL_SUCCESS_WITH_INFO, and settles the outcome of the events the body logged.
template <class T, class F>
SQLRETURN guarded(SQLHANDLE h, SQLSMALLINT type, F&& body) {
    T* obj = lookup<T>(h, type);
    if (!obj) return SQL_INVALID_HANDLE;
    obj->diags.clear();
    obj->errorCursor = 0;
    const size_t logFrom = server().log.events().size();
    SQLRETURN rc;
    try {
        rc = body(*obj);
    } catch (const Failure& f) {
        obj->error(f.sqlstate, f.message, f.native);
        rc = SQL_ERROR;
    } catch (const SqlError& e) {
        obj->error(e.sqlstate, e.what(), e.native);
        rc = SQL_ERROR;
    } catch (const std::bad_alloc&) {
        obj->error("HY001", "memory allocation failure", kCliNative);
        rc = SQL_ERROR;
    } catch (const std::exception& e) {
        obj->error("HY000", std::string("test server fault: ") + e.what(), kCliNative);
        rc = SQL_ERROR;
    }
    if (rc == SQL_SUCCESS && !obj->diags.empty()) rc = SQL_SUCCESS_WITH_INFO;
    obj->lastRc = rc;
    server().log.settle(logFrom, rc, obj->diags.empty() ? "" : obj->diags.front().sqlstate);
    return rc;
}

// An injected fault for this step, if one is due: an error fault throws, a warning fault is added
// to the handle's diagnostics (the step then does its work).
void applyFault(Handle& h, Step step, const std::string& target = "", int index = 0,
                int resultSet = 0);

// Text from an application argument: `len` bytes, or up to the zero for SQL_NTS.
std::string argText(const SQLCHAR* s, SQLINTEGER len);

// Copies text into an application buffer of `bufLen` bytes with a terminating zero; stores the
// full length in *outLen. Returns true when the text was cut (the caller reports 01004).
template <class LenT>
bool putText(const std::string& s, SQLPOINTER out, SQLLEN bufLen, LenT* outLen) {
    if (outLen) *outLen = static_cast<LenT>(s.size());
    if (!out) return false;  // only the length is asked for
    if (bufLen <= 0) return !s.empty();
    const size_t room = static_cast<size_t>(bufLen) - 1;
    const size_t n = s.size() < room ? s.size() : room;
    std::memcpy(out, s.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return n < s.size();
}

// Marks a text argument cut by putText with the 01004 warning.
void truncated(Handle& h, const char* what);

// The statement functions (statement.cpp, results.cpp) and the connection functions
// (connection.cpp) that the entry points call.
SQLRETURN connect(Dbc& dbc, const std::string& connectString, SQLUSMALLINT completion);
SQLRETURN disconnect(Dbc& dbc);
SQLRETURN endTran(Dbc& dbc, bool commit);
SQLRETURN setConnectAttr(Dbc& dbc, SQLINTEGER attr, SQLPOINTER value);
SQLRETURN getConnectAttr(Dbc& dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                         SQLINTEGER* outLen);
SQLRETURN getInfo(Dbc& dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                  SQLSMALLINT* outLen);
void freeStatement(Stmt* s);  // unlinks, logs and deletes

SQLRETURN prepare(Stmt& s, const std::string& text);
SQLRETURN execute(Stmt& s);
SQLRETURN bindParameter(Stmt& s, const ParamBinding& p);

SQLRETURN bindCol(Stmt& s, SQLUSMALLINT column, const ColBinding& b);
SQLRETURN fetch(Stmt& s);
SQLRETURN getData(Stmt& s, SQLUSMALLINT column, const ColBinding& b);
SQLRETURN moreResults(Stmt& s);
SQLRETURN closeCursor(Stmt& s, bool mustBeOpen);
SQLSMALLINT numResultCols(const Stmt& s);
SQLRETURN describeCol(Stmt& s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufLen,
                      SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN colAttribute(Stmt& s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                       SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr);
// Checks that a column of this SQL type can be delivered as cType (07006 otherwise).
void checkConversion(const Column& col, SQLUSMALLINT number, SQLSMALLINT cType);

// The event appended to the log for this step; while the server is quiet, a scratch event that is
// not kept.
Event& logEvent(Event::Kind kind, const Dbc* dbc, const Stmt* stmt = nullptr);

}  // namespace zorls::drv
