// The ODBC 3 entry points (ANSI only) that the driver manager finds in this module. Each one looks
// its handle up, unpacks its arguments and calls the connection or statement code; no exception
// leaves this file.
#include "handles.h"

// The driver manager looks the functions up by their plain C names, hence extern "C". The
// attribute keeps them exported even if the module is built with hidden visibility.
#define ZORLS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zorls;
using namespace zorls::drv;

namespace {

template <class T>
T valueAs(SQLPOINTER p) {
    // Integer attributes arrive in the pointer's own value. The step through intptr_t is needed
    // because a pointer cannot be cast directly to a narrower integer; a pointer holding 3 comes
    // out as 3.
    return static_cast<T>(reinterpret_cast<intptr_t>(p));
}

// Frees a handle outside guarded(): the object is gone afterwards.
template <class T, class Check>
SQLRETURN release(SQLHANDLE h, SQLSMALLINT type, Check&& busy) {
    // Does the lookup and the check only; freeHandle() deletes the object after SQL_SUCCESS. While
    // the answer is an error the object lives on and can carry the diagnostic.
    T* obj = lookup<T>(h, type);
    if (!obj) return SQL_INVALID_HANDLE;
    // Drops the records of earlier calls, so a refusal is the first record the caller reads.
    obj->diags.clear();
    // busy() returns null when the object may go, otherwise the reason, giving for example
    // "function sequence error: the connection is still open".
    if (const char* why = busy(*obj)) {
        obj->error("HY010", std::string("function sequence error: ") + why, kCliNative);
        // Set by hand because guarded() is not involved; SQLGetDiagField reports it as
        // SQL_DIAG_RETURNCODE.
        obj->lastRc = SQL_ERROR;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Shared by SQLGetDiagRec and SQLError. Either pointer may be null and is then skipped.
SQLRETURN copyState(const Diag& d, SQLCHAR* state, SQLINTEGER* native) {
    if (state) {
        // Copies exactly five characters, so a Diag must hold a full five-character SQLSTATE and
        // the caller's buffer needs six bytes, one for the terminator.
        std::memcpy(state, d.sqlstate.c_str(), 5);
        state[5] = '\0';
    }
    if (native) *native = d.native;
    return SQL_SUCCESS;
}

}  // namespace

// ---- handles ----

ZORLS_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // Cleared before anything can fail, so a caller that ignores the return code finds a null
    // handle and not an old value.
    if (output) *output = SQL_NULL_HANDLE;
    switch (type) {
    case SQL_HANDLE_ENV:
        // An environment has no parent handle on which a diagnostic could be recorded, so failures
        // here are a bare SQL_ERROR. For the same reason the case does not run in guarded() and
        // catches its exceptions itself.
        if (!output) return SQL_ERROR;
        try {
            auto* env = new Env;
            track(env);
            ++server().live.env;
            *output = env;
            return SQL_SUCCESS;
        } catch (...) {
            return SQL_ERROR;
        }
    case SQL_HANDLE_DBC:
        // The parent is the environment: a failure is recorded there, as the new connection has no
        // handle yet.
        return guarded<Env>(input, SQL_HANDLE_ENV, [&](Env& env) -> SQLRETURN {
            if (!output) fail("HY009", "no output handle pointer");
            auto dbc = std::make_unique<Dbc>();
            dbc->env = &env;
            dbc->info = server().newConnection();
            // The list holds plain pointers and does not own the connections. freeHandle() takes
            // the entry out before it deletes the object.
            env.dbcs.push_back(dbc.get());
            track(dbc.get());
            ++server().live.dbc;
            *output = dbc.release();
            return SQL_SUCCESS;
        });
    case SQL_HANDLE_STMT:
        return guarded<Dbc>(input, SQL_HANDLE_DBC, [&](Dbc& dbc) -> SQLRETURN {
            // Logged before the checks, so refused allocations show up as well. The statement
            // number is filled in further down, once there is one.
            Event& ev = logEvent(Event::Kind::AllocStmt, &dbc);
            if (!output) fail("HY009", "no output handle pointer");
            if (!dbc.info->connected) fail("08003", "the connection is not open");
            // Comes before the object is created, so an injected failure uses up no statement
            // number and leaves the live count as it was.
            applyFault(dbc, Step::AllocStmt);
            auto stmt = std::make_unique<Stmt>();
            stmt->dbc = &dbc;
            // The counter belongs to the server and not to the connection, so numbers run on
            // across connections in the order of allocation.
            stmt->id = server().nextStatement++;
            ev.statement = stmt->id;
            dbc.stmts.push_back(stmt.get());
            track(stmt.get());
            ++server().live.stmt;
            *output = stmt.release();
            return SQL_SUCCESS;
        });
    default:
        return SQL_ERROR;  // descriptors are not supported
    }
}

namespace {

// Serves SQLFreeHandle and the SQL_DROP option of SQLFreeStmt. An environment must have lost its
// connections and a connection must be disconnected before they can go; a statement is freed in
// whatever state it is in.
SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV: {
        const SQLRETURN rc = release<Env>(handle, type, [](Env& e) {
            return e.dbcs.empty() ? nullptr : "the environment still has connections";
        });
        if (rc != SQL_SUCCESS) return rc;
        auto* env = lookup<Env>(handle, type);
        // Taken out of the handle table before the delete, so that a later call with the old
        // handle does not find a destroyed object. The live count below balances the increment in
        // SQLAllocHandle.
        untrack(env);
        --server().live.env;
        delete env;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
        // disconnect() clears this flag, so the required order is SQLDisconnect first, then
        // SQLFreeHandle.
        const SQLRETURN rc = release<Dbc>(handle, type, [](Dbc& d) {
            return d.info->connected ? "the connection is still open" : nullptr;
        });
        if (rc != SQL_SUCCESS) return rc;
        auto* dbc = lookup<Dbc>(handle, type);
        while (!dbc->stmts.empty()) freeStatement(dbc->stmts.back());
        // Without this the environment would keep a pointer to a deleted connection: SQLEndTran on
        // the environment would follow it, and the environment could never be freed because its
        // list would not become empty.
        auto& list = dbc->env->dbcs;
        list.erase(std::remove(list.begin(), list.end(), dbc), list.end());
        untrack(dbc);
        --server().live.dbc;
        delete dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        auto* stmt = lookup<Stmt>(handle, type);
        if (!stmt) return SQL_INVALID_HANDLE;
        // freeStatement() has to remove the statement from its connection's list: the loops in the
        // connection case above and in disconnect() free the last entry until the list is empty.
        freeStatement(stmt);
        return SQL_SUCCESS;
    }
    default:
        return SQL_INVALID_HANDLE;
    }
}

}  // namespace

ZORLS_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    return freeHandle(type, handle);
}

ZORLS_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    // Handled before guarded() is entered, because the statement no longer exists when this
    // returns.
    if (option == SQL_DROP) return freeHandle(SQL_HANDLE_STMT, h);
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        switch (option) {
        // In ODBC, closing when no cursor is open is an error for SQLCloseCursor but not for
        // SQL_CLOSE. The flag tells closeCursor() which of the two is calling: false here, true
        // from SQLCloseCursor.
        case SQL_CLOSE: return closeCursor(s, false);
        // Only the column bindings go; the prepared statement, its cursor and its parameters stay.
        // SQL_RESET_PARAMS does the same for the parameter bindings.
        case SQL_UNBIND: s.cols.clear(); return SQL_SUCCESS;
        case SQL_RESET_PARAMS: s.params.clear(); return SQL_SUCCESS;
        default: fail("HY092", "invalid SQLFreeStmt option " + std::to_string(option));
        }
    });
}

// ---- environment ----

ZORLS_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER) {
    return guarded<Env>(h, SQL_HANDLE_ENV, [&](Env& env) -> SQLRETURN {
        switch (attr) {
        case SQL_ATTR_ODBC_VERSION: {
            // The version is the pointer's value, not something it points to.
            const auto v = valueAs<SQLINTEGER>(value);
            if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80)
                fail("HY024", "invalid SQL_ATTR_ODBC_VERSION " + std::to_string(v));
            env.odbcVersion = v;
            return SQL_SUCCESS;
        }
        case SQL_ATTR_OUTPUT_NTS:
            // Output strings are null-terminated in any case, so asking for SQL_TRUE changes
            // nothing and other values are refused as an optional feature.
            if (valueAs<SQLINTEGER>(value) != SQL_TRUE)
                fail("HYC00", "SQL_ATTR_OUTPUT_NTS can only be SQL_TRUE");
            return SQL_SUCCESS;
        // Pooling is the driver manager's business, so these settings are accepted and not stored.
        case SQL_ATTR_CONNECTION_POOLING:
        case SQL_ATTR_CP_MATCH:
            return SQL_SUCCESS;
        default:
            fail("HY092", "environment attribute " + std::to_string(attr) + " is not supported");
        }
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER, SQLINTEGER* outLen) {
    return guarded<Env>(h, SQL_HANDLE_ENV, [&](Env& env) -> SQLRETURN {
        SQLINTEGER v = 0;
        switch (attr) {
        case SQL_ATTR_ODBC_VERSION: v = env.odbcVersion; break;
        case SQL_ATTR_OUTPUT_NTS: v = SQL_TRUE; break;
        default: fail("HY092", "environment attribute " + std::to_string(attr) + " is not supported");
        }
        // Both outputs are optional, and the value is written as a full SQLINTEGER, whatever
        // buffer length the caller passed.
        if (value) *static_cast<SQLINTEGER*>(value) = v;
        if (outLen) *outLen = sizeof v;
        return SQL_SUCCESS;
    });
}

// ---- connections ----

ZORLS_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                 SQLINTEGER) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC, [&](Dbc& d) -> SQLRETURN { return setConnectAttr(d, attr, value); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                 SQLINTEGER bufLen, SQLINTEGER* outLen) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC,
                        [&](Dbc& d) -> SQLRETURN { return getConnectAttr(d, attr, value, bufLen, outLen); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen,
                                                SQLCHAR* out, SQLSMALLINT outMax,
                                                SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC, [&](Dbc& d) -> SQLRETURN {
        if (!in) fail("HY009", "no connection string");
        const std::string cs = argText(in, inLen);
        const SQLRETURN rc = connect(d, cs, completion);
        // The completed string is the input unchanged, since nothing is prompted for or added.
        // connect() throws on failure, so the output buffer is only written once the connection is
        // open.
        if (putText(cs, out, outMax, outLen)) truncated(d, "output connection string");
        return rc;
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid,
                                          SQLSMALLINT uidLen, SQLCHAR* pwd, SQLSMALLINT pwdLen) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC, [&](Dbc& d) -> SQLRETURN {
        // Turns the three arguments into a connection string so that both ways of connecting share
        // connect(), with its parsing, logging and checks. Data source A with user u and password
        // p becomes "DSN=A;UID=u;PWD=p;".
        const std::string cs = "DSN=" + argText(dsn, dsnLen) + ";UID=" + argText(uid, uidLen) +
                               ";PWD=" + argText(pwd, pwdLen) + ";";
        return connect(d, cs, SQL_DRIVER_NOPROMPT);
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC, [&](Dbc& d) -> SQLRETURN { return disconnect(d); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
    // Called from inside guarded() in both branches, because fail() throws and the error has to
    // end up on the handle the caller passed.
    auto check = [&]() {
        if (completion != SQL_COMMIT && completion != SQL_ROLLBACK)
            fail("HY012", "invalid transaction operation " + std::to_string(completion));
    };
    // On an environment the operation runs on one connection after the other, each with its own
    // commit or rollback; there is no common transaction.
    if (type == SQL_HANDLE_ENV)
        return guarded<Env>(h, SQL_HANDLE_ENV, [&](Env& env) -> SQLRETURN {
            check();
            for (Dbc* d : env.dbcs)
                if (d->info->connected) endTran(*d, completion == SQL_COMMIT);
            return SQL_SUCCESS;
        });
    return guarded<Dbc>(h, SQL_HANDLE_DBC, [&](Dbc& d) -> SQLRETURN {
        check();
        return endTran(d, completion == SQL_COMMIT);
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value,
                                          SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
    return guarded<Dbc>(h, SQL_HANDLE_DBC,
                        [&](Dbc& d) -> SQLRETURN { return getInfo(d, type, value, bufLen, outLen); });
}

// ---- statements ----

ZORLS_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        if (!text) fail("HY009", "no statement text");
        return prepare(s, argText(text, len));
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        if (!text) fail("HY009", "no statement text");
        // The number of events so far is the index the next one will get: with 7 events logged,
        // the first event of prepare() is at 7, counting from zero.
        const size_t at = server().log.events().size();
        prepare(s, argText(text, len));
        // Gives the prepare step its own outcome, since one entry point runs two steps. It has to
        // stand between them: a throw from execute() would skip it if it came later.
        server().log.settle(at, SQL_SUCCESS, "");
        return execute(s);
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN { return execute(s); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT io,
                                                SQLSMALLINT cType, SQLSMALLINT sqlType,
                                                SQLULEN columnSize, SQLSMALLINT digits,
                                                SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        ParamBinding p;
        // Binding describes the call by plain values and only notes whether the two pointers were
        // given. The values are matched by position, so their order must follow the declaration of
        // Binding.
        p.b = Binding{number, io, cType, sqlType, columnSize, digits, bufLen, value != nullptr,
                      ind != nullptr};
        // ODBC binds parameters by address and uses the buffers at execution, so the caller must
        // keep both valid until then and may change the contents between executions.
        p.value = value;
        p.ind = ind;
        return bindParameter(s, p);
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType,
                                          SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        // The binding is kept with the statement for later fetches, so the buffers must outlive
        // this call. SQLGetData builds the same structure for a single transfer.
        return bindCol(s, column, ColBinding{cType, value, bufLen, ind});
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN { return fetch(s); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType,
                                          SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        return getData(s, column, ColBinding{cType, value, bufLen, ind});
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN { return moreResults(s); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN { return closeCursor(s, true); });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        // A statement can lose this state without a call on it: a commit or rollback under
        // SQL_CB_DELETE clears the flag in endCursors().
        if (!s.prepared) fail("HY010", "the statement is not prepared");
        if (count) *count = numResultCols(s);
        return SQL_SUCCESS;
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column, SQLCHAR* name,
                                              SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                              SQLSMALLINT* type, SQLULEN* size,
                                              SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        return describeCol(s, column, name, bufLen, nameLen, type, size, digits, nullable);
    });
}

ZORLS_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT column,
                                               SQLUSMALLINT field, SQLPOINTER charAttr,
                                               SQLSMALLINT bufLen, SQLSMALLINT* strLen,
                                               SQLLEN* numAttr) {
    return guarded<Stmt>(h, SQL_HANDLE_STMT, [&](Stmt& s) -> SQLRETURN {
        return colAttribute(s, column, field, charAttr, bufLen, strLen, numAttr);
    });
}

// ---- diagnostics (they read the records, never clear them) ----

ZORLS_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                             SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                                             SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    // Uses find() in place of guarded(), so wrong arguments return a code without adding a record
    // to the list being read.
    Handle* obj = find(h, type);
    if (!obj) return SQL_INVALID_HANDLE;
    if (rec < 1 || bufLen < 0) return SQL_ERROR;
    // Records count from 1. With two records, 1 and 2 map to indexes 0 and 1, and 3 returns
    // SQL_NO_DATA, which ends the usual reading loop.
    if (static_cast<size_t>(rec) > obj->diags.size()) return SQL_NO_DATA;
    const Diag& d = obj->diags[static_cast<size_t>(rec) - 1];
    copyState(d, state, native);
    // A message that does not fit is reported by the return code alone; a truncation record would
    // alter the list the caller is walking through.
    return putText(d.message, msg, bufLen, textLen) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

ZORLS_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                               SQLSMALLINT field, SQLPOINTER info,
                                               SQLSMALLINT bufLen, SQLSMALLINT* strLen) {
    Handle* obj = find(h, type);
    if (!obj) return SQL_INVALID_HANDLE;
    auto text = [&](const std::string& t) {
        if (bufLen < 0) return SQL_ERROR;
        return putText(t, info, bufLen, strLen) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    };
    // Writes as many bytes as v has, so the casts at the calls below fix the width the caller's
    // buffer must have for each field.
    auto number = [&](auto v) {
        if (info) std::memcpy(info, &v, sizeof v);
        return SQL_SUCCESS;
    };
    std::string server;
    // The downcasts rely on find() having matched the handle with this type. A statement leads to
    // its connection, while an environment has no data source and leaves the name empty.
    if (auto* d = type == SQL_HANDLE_DBC ? static_cast<Dbc*>(obj)
                  : type == SQL_HANDLE_STMT ? static_cast<Stmt*>(obj)->dbc
                                            : nullptr)
        server = d->info->key("DSN");
    // Header fields describe the last call as a whole, so they are answered before rec is checked
    // and work with rec 0 and with no records at all.
    switch (field) {  // header fields
    case SQL_DIAG_NUMBER: return number(static_cast<SQLINTEGER>(obj->diags.size()));
    case SQL_DIAG_RETURNCODE: return number(static_cast<SQLRETURN>(obj->lastRc));
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
        // Defined for statements only; other handles get SQL_ERROR, as do the dynamic function
        // fields below.
        if (type != SQL_HANDLE_STMT) return SQL_ERROR;
        return number(static_cast<SQLLEN>(0));
    case SQL_DIAG_DYNAMIC_FUNCTION:
        if (type != SQL_HANDLE_STMT) return SQL_ERROR;
        return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (type != SQL_HANDLE_STMT) return SQL_ERROR;
        return number(static_cast<SQLINTEGER>(SQL_DIAG_UNKNOWN_STATEMENT));
    default: break;
    }
    if (rec < 1) return SQL_ERROR;
    if (static_cast<size_t>(rec) > obj->diags.size()) return SQL_NO_DATA;
    const Diag& d = obj->diags[static_cast<size_t>(rec) - 1];
    // The two origins treat class HY differently. HY010 gives class origin "ISO 9075" but subclass
    // origin "ODBC 3.0"; an IM state gives "ODBC 3.0" for both, and 08003 gives "ISO 9075" for
    // both.
    const bool odbcClass = d.sqlstate.compare(0, 2, "IM") == 0 || d.sqlstate.compare(0, 2, "HY") == 0;
    switch (field) {  // record fields
    case SQL_DIAG_SQLSTATE: return text(d.sqlstate);
    case SQL_DIAG_NATIVE: return number(static_cast<SQLINTEGER>(d.native));
    case SQL_DIAG_MESSAGE_TEXT: return text(d.message);
    case SQL_DIAG_CLASS_ORIGIN: return text(d.sqlstate.compare(0, 2, "IM") == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN: return text(odbcClass ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME: return text("");
    case SQL_DIAG_SERVER_NAME: return text(server);
    // Diagnostics are not tied to a column or row, so both positions are reported as unknown.
    case SQL_DIAG_COLUMN_NUMBER: return number(static_cast<SQLINTEGER>(SQL_COLUMN_NUMBER_UNKNOWN));
    case SQL_DIAG_ROW_NUMBER: return number(static_cast<SQLLEN>(SQL_ROW_NUMBER_UNKNOWN));
    default: return SQL_ERROR;
    }
}

// ODBC 2 style: hands out the records of the most specific handle given, one per call.
ZORLS_EXPORT SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                                        SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT bufLen,
                                        SQLSMALLINT* textLen) {
    // Only the most specific handle is looked at: if the statement is not a valid handle, the
    // connection and environment are not tried instead.
    Handle* obj = stmt ? find(stmt, SQL_HANDLE_STMT)
                  : dbc ? find(dbc, SQL_HANDLE_DBC)
                        : find(env, SQL_HANDLE_ENV);
    if (!obj) return SQL_INVALID_HANDLE;
    // The read position lives in the object, so it carries over between calls. With two records
    // the first two calls return them and the third returns SQL_NO_DATA.
    if (obj->errorCursor >= obj->diags.size()) return SQL_NO_DATA;
    // The position advances even if the message is cut below, so a repeated call gives the next
    // record. The records stay in the list, and SQLGetDiagRec can still read the full text.
    const Diag& d = obj->diags[obj->errorCursor++];
    copyState(d, state, native);
    return putText(d.message, msg, bufLen, textLen) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
