/*
 * Opens and closes ODBC connections and keeps the process-wide table through which connections to
 * one database share a cache. A connect acquires environment, connection, statement and record in
 * turn, and a PendingConnect holds them until the last step that can fail is past; only then is
 * the database entered in the table and ownership moved to the record, which the caller receives
 * as its handle. Disconnect rolls back, disconnects, frees the ODBC handles, gives up the table's
 * count and finally frees the record. Values that go into the connect string or a SET PATH
 * statement are quoted first, so their text cannot end the value it belongs to.
 */
#include "runtime/connect.h"

#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/cache.h"
#include "runtime/call.h"
#include "runtime/checks.h"
#include "runtime/trace.h"

namespace zor {

namespace {

// Allocated by the first enterDatabase and kept from then on; leaveDatabase empties slots but
// leaves the table itself. In a slot, a non-empty name, a cache pointer and a count above 0 go
// together.
_GLOBALSTRUCT* GLOBAL_POINTER = nullptr;

// Appends key=value; to the string. A value with ';' or a leading '{' is put in braces, and a '}'
// inside it is doubled because a single one would end the value: a;b}c under the key PWD becomes
// PWD={a;b}}c};
void appendValue(std::string& out, const char* key, const char* value) {
    out += key;
    out += '=';
    if (std::strchr(value, ';') || value[0] == '{') {
        out += '{';
        for (const char* p = value; *p; ++p) {
            out += *p;
            if (*p == '}') out += '}';
        }
        out += '}';
    } else {
        out += value;
    }
    out += ';';
}

// explicit_bzero, because a plain memset on a string about to be destroyed may be optimized away.
// It covers the current buffer only; a copy left behind by an earlier reallocation would not be
// reached.
void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
}

// Enters the database in the table; returns its slot's cache control, or null when the table is
// full or cannot be had.
_ZOR_CACHE_CONTROL* enterDatabase(const char* name) {
    if (!GLOBAL_POINTER) {
        // calloc makes every slot free: an empty name is what marks a slot as unused.
        GLOBAL_POINTER = static_cast<_GLOBALSTRUCT*>(std::calloc(1, sizeof(_GLOBALSTRUCT)));
        if (!GLOBAL_POINTER) return nullptr;
        GLOBAL_POINTER->lStructSize = sizeof(_GLOBALSTRUCT);
        std::strcpy(GLOBAL_POINTER->chStructID, "GLOBAL_STRUCT");
    }
    _GLOBALSTRUCT* g = GLOBAL_POINTER;
    for (int i = 0; i < kMaxDatabases; ++i) {
        // A cut name is only the beginning of a name: it answers for no database.
        if (g->szDBName[i][0] && !g->bNameCut[i] && std::strcmp(g->szDBName[i], name) == 0) {
            // One more connection on a cache that already exists; each success here needs its own
            // leaveDatabase.
            ++g->sCountConnection[i];
            return g->pZORCacheControl[i];
        }
    }
    for (int i = 0; i < kMaxDatabases; ++i) {
        if (g->szDBName[i][0]) continue;
        // The cache control is allocated before the slot is touched, so a failure here leaves the
        // slot free.
        auto* cc = static_cast<_ZOR_CACHE_CONTROL*>(std::calloc(1, sizeof(_ZOR_CACHE_CONTROL)));
        if (!cc) return nullptr;
        // Looking one character past the limit is enough to tell a cut name from one that just
        // fits: 16 characters give length 16 and no cut, 17 or more give 17, of which 16 are
        // stored and bNameCut is set. Each connect to such a long name therefore takes a slot and
        // a cache of its own.
        const size_t length = strnlen(name, kDatabaseNameLength + 1);
        std::memcpy(g->szDBName[i], name, std::min<size_t>(length, kDatabaseNameLength));
        g->szDBName[i][kDatabaseNameLength] = '\0';
        g->bNameCut[i] = length > kDatabaseNameLength;
        g->pZORCacheControl[i] = cc;
        g->sCountConnection[i] = 1;
        return cc;
    }
    return nullptr;
}

// Gives up one connection's share of a cache. The slot is found by the cache pointer, not by name,
// so slots with cut names are found as well. Null, which a connection holds when the table was
// full, is ignored.
void leaveDatabase(_ZOR_CACHE_CONTROL* cc) {
    if (!cc || !GLOBAL_POINTER) return;
    _GLOBALSTRUCT* g = GLOBAL_POINTER;
    for (int i = 0; i < kMaxDatabases; ++i) {
        if (g->pZORCacheControl[i] != cc) continue;
        // With two connections the count goes from 2 to 1 and the cache stays for the other one;
        // the last one to leave releases it and clears the name, which makes the slot free again.
        if (--g->sCountConnection[i] > 0) return;
        releaseCache(cc);
        std::free(cc);
        g->pZORCacheControl[i] = nullptr;
        std::memset(g->szDBName[i], 0, sizeof g->szDBName[i]);
        g->bNameCut[i] = 0;
        g->sCountConnection[i] = 0;
        return;
    }
}

// What a connect has acquired so far, released in reverse order when a step fails.
struct PendingConnect {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    _ZORCONNECTSTRUCT* record = nullptr;

    // Runs on every early return and on an exception. The rollback comes before SQLDisconnect
    // because ODBC refuses to disconnect while a transaction is open, and autocommit is off here.
    // Null handles are skipped, so it works from any stage.
    ~PendingConnect() {
        std::free(record);
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected) {
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The connect succeeded: the connection record owns everything now.
    void release() {
        env = SQL_NULL_HENV;
        dbc = SQL_NULL_HDBC;
        stmt = SQL_NULL_HSTMT;
        connected = false;
        record = nullptr;
    }
};

// Prepares and executes a finished SET PATH text on the caller's statement. On failure logSqlError
// fills rc, and its lRC is what is returned; the function name passed in makes the log show the
// entry point that was called.
short runSetPath(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, void* hstmt, const std::string& text,
                 _ZORRC_STRUCT* rc, const char* function) {
    SQLHSTMT stmt = sqlHandle(hstmt);
    SQLRETURN r = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    if (!sqlOk(r)) {
        logSqlError(connection, session, function, __LINE__, "SQLPrepare", SqlFailure::Step, r, connection->henv,
                    connection->hdbc, hstmt, rc);
        return static_cast<short>(rc->lRC);
    }
    r = SQLExecute(stmt);
    if (!sqlOk(r)) {
        logSqlError(connection, session, function, __LINE__, "SQLExecute", SqlFailure::Step, r, connection->henv,
                    connection->hdbc, hstmt, rc);
        return static_cast<short>(rc->lRC);
    }
    return 0;
}

}  // namespace

const _GLOBALSTRUCT* databaseTable() { return GLOBAL_POINTER; }

// Null is turned away first: free slots hold null pointers, so it would otherwise match one of
// them.
bool isDatabaseCache(const _ZOR_CACHE_CONTROL* cc) {
    if (!cc || !GLOBAL_POINTER) return false;
    for (const _ZOR_CACHE_CONTROL* slot : GLOBAL_POINTER->pZORCacheControl)
        if (slot == cc) return true;
    return false;
}

const char* connectUser(const _ZORCONNECTSTRUCT* connection) {
    return reinterpret_cast<const char*>(connection + 1);
}

std::string connectString(const char* dbName, const char* userID, const char* password, const char* newPassword) {
    // Room for every value with all its braces doubled, so that the string never moves while it
    // holds a password (only the final buffer is wiped).
    size_t room = 64;
    // Sixteen extra per value covers its key and punctuation (NEWPWD={ and }; take 10), and the
    // initial 64 covers the fixed tail of 27 characters.
    for (const char* v : {dbName, userID, password, newPassword})
        if (v) room += 2 * std::strlen(v) + 16;
    std::string s;
    s.reserve(room);
    appendValue(s, "DSN", dbName);
    appendValue(s, "UID", userID);
    appendValue(s, "PWD", password);
    // A null or empty new password leaves the keyword out, so the password is not changed.
    if (newPassword && *newPassword) appendValue(s, "NEWPWD", newPassword);
    s += "AUTOCOMMIT=0;CONNECTTYPE=1;";
    return s;
}

// The schema becomes a delimited identifier, so its case is kept and a quote in it is doubled: A"B
// is written as "A""B".
std::string setPathText(const char* schema) {
    std::string s = "SET PATH = SYSKEL, SYSFUN, \"";
    for (const char* p = schema; *p; ++p) {
        s += *p;
        if (*p == '"') s += '"';
    }
    s += '"';
    return s;
}

short ZORSetPath(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, void* hstmt, _ZORRC_STRUCT* rc) {
    return runSetPath(connection, session, hstmt, setPathText("ZORADMIN"), rc, "ZORSetPath");
}

}  // namespace zor

using namespace zor;

extern "C" {

// Connects and returns the new record in pRC->pParam1; the caller holds it until ZORDisconnect
// frees it. A full database table does not fail the connect: the record then has no shared cache.
ZOR_API int32_t ZORConnect(const char* pszDBName, const char* pszUserID, const char* pszPassword,
                           const char* pszNewPassword, unsigned char bCache, _ZORRC_STRUCT* pRC) {
    static const char* const kFn = "ZORConnect";
    // In the order they are checked.
    const PointerProbe probe{pRC, pszDBName, pszUserID, pszPassword, pszNewPassword};
    // Must come before the memset, which already writes through pRC.
    if (probe.bad(0)) return ZOR_RC_INVALID_RC_STRUCT;
    std::memset(pRC, 0, sizeof *pRC);

    if (probe.bad(1) || pszDBName[0] == '\0') {
        ZORTrace(nullptr, kFn, __LINE__, "pszDBName required");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    // Only the new password may be null; its pointer is probed just when one is given.
    if (probe.bad(2) || probe.bad(3) || (pszNewPassword && probe.bad(4))) {
        ZORTrace(nullptr, kFn, __LINE__, "Invalid pointer to user id or password");
        return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
    }

    try {
        // Declared inside the try block, so an exception has released everything acquired before
        // the handler sets the return code.
        PendingConnect p;
        // Reports a failed step and yields the code to return. The handles are still alive at this
        // point, which the diagnostics need; PendingConnect frees them only after the return value
        // has been taken.
        auto fail = [&](const char* step, SQLRETURN r, SQLHANDLE stmt, int line, bool logExit) {
            logSqlError(p.record, nullptr, kFn, line, step, SqlFailure::Step, r, p.env, p.dbc, stmt, pRC);
            if (logExit) ZORLogError(p.record, nullptr, kFn, line, "Exit", pRC);
            return pRC->lRC;
        };

        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &p.env);
        if (!sqlOk(r)) {
            // After a real failure there is no handle to free; a result with information did
            // create one, which the destructor must release. The connection and statement handles
            // below follow the same rule.
            if (r != SQL_SUCCESS_WITH_INFO) p.env = SQL_NULL_HENV;
            return fail("SQLAllocHandle", r, nullptr, __LINE__, false);
        }
        // ODBC wants the version set before a connection handle is allocated from the environment.
        r = SQLSetEnvAttr(p.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!sqlOk(r)) return fail("SQLSetEnvAttr", r, nullptr, __LINE__, false);
        r = SQLAllocHandle(SQL_HANDLE_DBC, p.env, &p.dbc);
        if (!sqlOk(r)) {
            if (r != SQL_SUCCESS_WITH_INFO) p.dbc = SQL_NULL_HDBC;
            return fail("SQLAllocHandle", r, nullptr, __LINE__, false);
        }
        r = SQLSetConnectAttr(p.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        if (!sqlOk(r)) return fail("SQLSetConnectAttr", r, nullptr, __LINE__, false);

        std::string cs = connectString(pszDBName, pszUserID, pszPassword, pszNewPassword);
        r = SQLDriverConnect(p.dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
        // Wiped before the result is looked at, so that every path from here on is covered.
        wipe(cs);
        if (!sqlOk(r)) {
            // A result with information means the connection is open although this call reports a
            // failure, so the destructor has to roll back and disconnect.
            p.connected = (r == SQL_SUCCESS_WITH_INFO);
            logSqlError(nullptr, nullptr, kFn, __LINE__, "SQLDriverConnect", SqlFailure::Step, r, p.env, p.dbc,
                        nullptr, pRC);
            // Three database error codes get a return code of their own; for the rest, the lRC set
            // by logSqlError stands.
            switch (pRC->lExtReason) {
                case -1403: pRC->lRC = ZOR_RC_CONNECT_AUTH_FAILED; break;
                case -30083: pRC->lRC = ZOR_RC_CONNECT_SECURITY_FAILED; break;
                case -1032: pRC->lRC = ZOR_RC_CONNECT_NO_DATABASE_MANAGER; break;
                default: break;
            }
            ZORLogError(nullptr, nullptr, kFn, __LINE__, "Exit", pRC);
            return pRC->lRC;
        }
        p.connected = true;

        r = SQLAllocHandle(SQL_HANDLE_STMT, p.dbc, &p.stmt);
        if (!sqlOk(r)) {
            if (r != SQL_SUCCESS_WITH_INFO) p.stmt = SQL_NULL_HSTMT;
            return fail("SQLAllocHandle", r, nullptr, __LINE__, true);
        }

        // The record, and behind it in the same block the whole connect user.
        const size_t userLength = std::strlen(pszUserID);
        // The extra userLength + 1 bytes hold the full user name that connectUser reads; calloc's
        // zeros supply its terminator and that of the shorter szUserID.
        p.record = static_cast<_ZORCONNECTSTRUCT*>(std::calloc(1, sizeof(_ZORCONNECTSTRUCT) + userLength + 1));
        if (!p.record) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            ZORLogError(nullptr, nullptr, kFn, __LINE__, "Exit", pRC);
            return pRC->lRC;
        }
        _ZORCONNECTSTRUCT* c = p.record;
        c->lStructID = ZOR_STRUCTID_CONNECTION;
        c->lStructSize = sizeof(_ZORCONNECTSTRUCT);
        c->henv = p.env;
        c->hdbc = p.dbc;
        c->hstmt = p.stmt;

        // The last step that can fail. It runs before enterDatabase, so a failure leaves no count
        // in the table that nobody would give back.
        if (ZORSetPath(c, nullptr, c->hstmt, pRC) != 0) {
            ZORLogError(c, nullptr, kFn, __LINE__, "Exit", pRC);
            return pRC->lRC;
        }

        // The connect user keys the per-database cache: what the list calls find there is what
        // the library server answered this user.
        std::memcpy(c->szUserID, pszUserID, strnlen(pszUserID, sizeof c->szUserID - 1));
        std::memcpy(reinterpret_cast<char*>(c + 1), pszUserID, userLength);
        c->sEnableCaching = bCache ? bCache : 0;
        c->pGlobalCacheControl = enterDatabase(pszDBName);
        pRC->pParam1 = c;
        pRC->lRC = ZOR_RC_OK;
        p.release();
        return ZOR_RC_OK;
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

// Ends a connection and frees its record, after which hConnection is no longer valid. When a step
// fails, the function returns early and the record stays allocated.
ZOR_API int32_t ZORDisconnect(void* hConnection, _ZORRC_STRUCT* pRC) {
    static const char* const kFn = "ZORDisconnect";
    int32_t check = verifyHandles(hConnection, nullptr, pRC, kCheckConnection | kCheckRC);
    if (check) return check;
    auto* c = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
    SQLHDBC dbc = sqlHandle(c->hdbc);

    // Work the application left open is not committed by leaving.
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLRETURN r = SQLDisconnect(dbc);
    if (r == SQL_SUCCESS_WITH_INFO) {
        // Disconnected all the same (01002, for one): only the diagnostics are worth keeping.
        traceSqlWarning(c, nullptr, kFn, __LINE__, "SQLDisconnect", c->henv, c->hdbc, nullptr);
    } else if (!sqlOk(r)) {
        pRC->lExtReason = printSQLca(c, nullptr, kFn, __LINE__, "Disconnect Error", c->henv, c->hdbc, nullptr, pRC);
        pRC->lRC = ZOR_RC_DISCONNECT_FAILED;
        ZORLogError(c, nullptr, kFn, __LINE__, "Exit", pRC);
        return pRC->lRC;
    }
    c->hstmt = nullptr;  // released with the connection, as is an open search's statement
    c->hSearchStmt = nullptr;
    // A handle freed with information is gone all the same, and its diagnostics with it.
    auto freed = [](SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; };
    r = SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (!freed(r)) {
        logSqlError(c, nullptr, kFn, __LINE__, "SQLFreeHandle", SqlFailure::Step, r, c->henv, c->hdbc, nullptr, pRC);
        return pRC->lRC;
    }
    // Cleared at once, so the handle is not used again; the diagnostics of the next step are read
    // from the environment alone.
    c->hdbc = nullptr;
    r = SQLFreeHandle(SQL_HANDLE_ENV, sqlHandle(c->henv));
    if (!freed(r)) {
        logSqlError(c, nullptr, kFn, __LINE__, "SQLFreeHandle", SqlFailure::Step, r, c->henv, nullptr, nullptr, pRC);
        return pRC->lRC;
    }
    c->henv = nullptr;

    // The shared cache is only released with its last connection, while the cache inside the
    // record belongs to this connection and goes now.
    leaveDatabase(c->pGlobalCacheControl);
    c->pGlobalCacheControl = nullptr;
    releaseCache(&c->ZORCacheControl);
    std::free(c->pRMTrxStruct);
    std::free(c->pObjTrxStruct);
    c->pRMTrxStruct = nullptr;
    c->pObjTrxStruct = nullptr;

    // The trace reads the record, so it has to come before the record is zeroed and freed.
    if (traceOn(c, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW)) ZORTrace(c, kFn, __LINE__, "Exit rc=0");
    std::memset(c, 0, sizeof *c);
    std::free(c);
    return ZOR_RC_OK;
}

// Sets the SQL path with a schema chosen by the caller in place of ZORADMIN. Handles are judged
// before the path name: a bad handle returns its own code, and only then is a bad path pointer
// reported.
ZOR_API short ZORSetPath2(_ZORCONNECTSTRUCT* pConnection, void* hstmt, const char* pPathName, _ZORRC_STRUCT* pRC) {
    const void* const path[] = {pPathName};
    bool pathBad = false;
    int32_t check = verifyHandles(pConnection, nullptr, pRC, kCheckConnection | kCheckRC, true, path, &pathBad);
    if (check) return static_cast<short>(check);
    if (pathBad) {
        ZORTrace(pConnection, "ZORSetPath2", __LINE__, "Invalid pointer to path name");
        pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        return static_cast<short>(pRC->lRC);
    }
    try {
        return runSetPath(pConnection, nullptr, hstmt, setPathText(pPathName), pRC, "ZORSetPath2");
    } catch (const std::bad_alloc&) {
        // An exception must not leave a C entry point; building the statement text may throw this
        // one.
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return static_cast<short>(pRC->lRC);
    }
}

}  // extern "C"
