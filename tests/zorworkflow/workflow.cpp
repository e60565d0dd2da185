// The calls of the workflow library's stand-in (zorworkflow.h), on the process connection.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <string>
#include <vector>

#include "zorworkflow_control.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/connection.h"
#include "zorpmic8.h"
#include "zorworkflow.h"

namespace zorwf {

// One package object for the whole process, built on first use. The exported calls share it, so a
// cursor opened by one call can be fetched from and closed by later ones, and its SQLCA holds the
// outcome of the last statement.
Package& c8() {
    static Package p(kPackageDef);
    return p;
}

namespace {

// One call: recorded on entry (with the fault armed for it, if any) and its result on the way out.
class Seen {
public:
    // The arguments are recorded before anything is checked or sent, so even a call that is
    // refused later shows up in the record.
    Seen(const char* name, std::vector<std::string> args) : forced_(enter(name, std::move(args))) {}
    bool forced() const { return forced_.has_value(); }
    // Valid only after forced() has returned true; otherwise the optional is empty and reading it
    // is undefined.
    int32_t result() const { return *forced_; }
    // Passes the code through unchanged, so a caller can record and return in one expression. A
    // path that skips it leaves no result in the record.
    int32_t done(int32_t rc) {
        leave(rc);
        return rc;
    }

private:
    std::optional<int32_t> forced_;
};

// Building a std::string from a NULL pointer is undefined, so NULL is given a readable form of its
// own.
std::string text(const char* s) { return s ? s : "(null)"; }

// A call's argument as it is recorded.
std::string arg(const char* s) { return text(s); }
// The overloads let keep record a mixed argument list: each element of the pack picks the text or
// the number form by its type.
std::string arg(int32_t v) { return std::to_string(v); }

constexpr int32_t kSqlMissingItem = -530;  // an item named that does not exist

// A routing call: recorded with its arguments, then its row kept (section s, the arguments in
// order). A text argument that is NULL is refused before anything is sent.
template <class... A>
int32_t keep(const char* name, const Section& s, const A&... a) {
    Seen call(name, {arg(a)...});
    if (call.forced()) return call.result();
    // The type test comes first in each term, so only pointers are checked: a number of 0 is a
    // valid value and goes through, while a single NULL text refuses the call.
    if (((std::is_pointer_v<A> && !a) || ...)) return call.done(c8().refuse(kSqlBadArgument));
    // The arguments fill the section's parameters by position alone. Changing the order in one of
    // the callers below would put values into the wrong columns without any error.
    int32_t rc = c8().run(s, {a...});
    // SQLSTATE 23503 is a foreign key violation: the row names an item that is not there. It
    // arrives as the generic server error, so the state is read from the SQLCA before another
    // statement overwrites it. Other codes pass through as they are.
    if (rc == kSqlServerError && std::string_view(c8().sqlca().sqlstate) == "23503") rc = kSqlMissingItem;
    return call.done(rc);
}

// No C++ exception leaves the library: memory running out is the server's generic failure.
template <class Body>
int32_t guarded(Body&& body) noexcept {
    // The callers put their whole body inside, recording included, so a failed allocation while
    // the arguments are copied also ends as a return code.
    try {
        return body();
    } catch (...) {
        return kSqlServerError;
    }
}

// Where the library's own procedure calls go: the data source, user and password that
// ConnectDBXAN received last (kept in memory only, the password wiped when replaced) and the
// schema BindDBXAN qualified the library's statements with (its procedures live there).
struct Procedures {
    std::string dataSource, user, password, schema;
    void forget() {
        // Wiped before clear(), which only sets the length to 0 and may leave the characters in
        // memory. explicit_bzero is used because a plain memset of memory about to be dropped may
        // be optimized away. The schema is left alone, since it comes from binding and not from
        // connecting.
        if (!password.empty()) explicit_bzero(password.data(), password.size());
        password.clear();
        dataSource.clear();
        user.clear();
    }
};
Procedures& procedures() {
    static Procedures p;
    return p;
}

// One procedure-side connection: allocated, connected, freed on every path.
class ProcedureSide {
public:
    // Releases in the reverse order of open, and tests each handle because open may have stopped
    // halfway. A connection with an open transaction cannot be disconnected, so it is rolled back
    // first; after a successful check the commit has already ended it, and nothing is undone.
    ~ProcedureSide() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (connected_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLDisconnect(dbc_);
        }
        if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // The answer of ZORWFCHECKNAME: 0 free, 1 taken, or kSqlServerError when it cannot be had.
    int32_t checkName(const Procedures& to, int32_t kind, const char* name) {
        if (!open(to)) return kSqlServerError;
        // The CALL below names its procedure without a schema, so the path decides where it is
        // found. The schema is a quoted name and any quote in it is doubled: A"B becomes "A""B".
        std::string path = "SET PATH = SYSKEL, SYSFUN, \"";
        for (char c : to.schema) {
            path += c;
            if (c == '"') path += '"';
        }
        path += '"';
        if (!ok(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(path.data()), SQL_NTS))) return kSqlServerError;
        // Closes the statement's cursor state so that the same handle can be prepared again for
        // the CALL.
        SQLFreeStmt(stmt_, SQL_CLOSE);

        static constexpr char kCall[] = "CALL \"ZORWFCHECKNAME\" (?,?,?,?,?,?,?,?,?,?,?,?)";
        // Binding stores addresses only; the values are read and written during SQLExecute. All
        // these variables must therefore live until the outputs have been examined at the end of
        // the method.
        SQLINTEGER codes[4] = {}, reserved1 = 0, reserved = 0, kindValue = kind, taken = 0;
        SQLSMALLINT traceLevel = 0;
        char userInfo[255] = "", userToken[33] = "", text[16] = "";
        // Copies at most 15 bytes, the length of the VARCHAR parameter. The array starts out
        // zeroed, so its last byte always ends the text; a name of 20 bytes is checked by its
        // first 15.
        std::memcpy(text, name, strnlen(name, sizeof text - 1));
        // One length or null indicator for each parameter. Zero will do for the numbers, but for a
        // text it would mean an empty string, so the text parameters get SQL_NTS below.
        SQLLEN ind[12] = {};
        if (!ok(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kCall)), SQL_NTS))) return kSqlServerError;
        // ODBC numbers parameters from 1 and the array from 0, hence k - 1: parameter 12 reports
        // through ind[11].
        auto bindOut = [&](SQLUSMALLINT k, SQLINTEGER* v) {
            return SQLBindParameter(stmt_, k, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, &ind[k - 1]);
        };
        bool bound = true;
        // The && keeps the first failure: once a binding has failed, the later ones are skipped
        // and the single test after the last binding is enough.
        for (SQLUSMALLINT k = 1; k <= 4; ++k) bound = bound && ok(bindOut(k, &codes[k - 1]));
        bound = bound && ok(SQLBindParameter(stmt_, 5, SQL_PARAM_INPUT, SQL_C_SHORT, SQL_SMALLINT, 0, 0, &traceLevel,
                                             0, &ind[4]));
        bound = bound && ok(SQLBindParameter(stmt_, 6, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &reserved1, 0,
                                             &ind[5]));
        ind[6] = SQL_NTS;
        bound = bound && ok(SQLBindParameter(stmt_, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, userInfo,
                                             sizeof userInfo, &ind[6]));
        ind[7] = SQL_NTS;
        bound = bound && ok(SQLBindParameter(stmt_, 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 32, 0, userToken,
                                             sizeof userToken, &ind[7]));
        bound = bound && ok(SQLBindParameter(stmt_, 9, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &reserved, 0,
                                             &ind[8]));
        bound = bound && ok(SQLBindParameter(stmt_, 10, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &kindValue,
                                             0, &ind[9]));
        ind[10] = SQL_NTS;
        bound = bound && ok(SQLBindParameter(stmt_, 11, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, text,
                                             sizeof text, &ind[10]));
        bound = bound && ok(bindOut(12, &taken));
        if (!bound) return kSqlServerError;
        if (!ok(SQLExecute(stmt_))) return kSqlServerError;
        // Ends the transaction that autocommit off left open, so the destructor's rollback finds
        // nothing to do.
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
        // The first code must be 0 and the answer must not be NULL; otherwise the name counts as
        // unchecked, not as free.
        if (codes[0] != 0 || ind[11] == SQL_NULL_DATA) return kSqlServerError;
        return taken != 0 ? 1 : 0;
    }

private:
    static bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }
    bool open(const Procedures& to) {
        // The data source is known only after a successful ConnectDBXAN and the schema only after
        // a successful BindDBXAN. Until both have run there is nothing to connect to, and the name
        // check fails.
        if (to.dataSource.empty() || to.schema.empty()) return false;
        // Each handle goes straight into its member, so whichever step fails, the destructor frees
        // what was already allocated.
        if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return false;
        // The ODBC version must be set on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) return false;
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        // A connect string would have to quote the values; SQLConnect takes them as they are.
        std::string password = to.password;
        // The password is passed from a local copy that can be wiped straight after the call,
        // whether or not the connection succeeded; the stored one stays for the next check.
        const SQLRETURN r = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(to.dataSource.c_str())),
                                       SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>(to.user.c_str())),
                                       SQL_NTS, reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
        if (!password.empty()) explicit_bzero(password.data(), password.size());
        connected_ = ok(r);
        // The statement handle needs a live connection, so && skips its allocation when connecting
        // failed.
        return connected_ && ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_));
    }
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    // Kept apart from dbc_, because an allocated handle may never have been connected and must
    // then be freed without a disconnect.
    bool connected_ = false;
};

// One step of a time-stamp cursor (section s): open with the resource manager's name, fetch into
// the caller's fields, close.
// The call is recorded with `args`; a section of null is a part item type that has none.
int32_t changed(const char* name, std::vector<std::string> args, const Section* s, int32_t op, const char* rmName,
                char* itemId, char* collName, int32_t* version, char* created, char* updated) {
    Seen call(name, std::move(args));
    if (call.forced()) return call.result();
    if (!s) return call.done(c8().refuse(kSqlBadArgument));
    // 0 opens, 1 fetches one row and 2 closes. Each is a separate call from outside, so the caller
    // has to keep that order. The resource manager's name matters only when opening and may be
    // NULL in the other two.
    switch (op) {
    case 0:
        if (!rmName) return call.done(c8().refuse(kSqlBadArgument));
        return call.done(c8().open(*s, {rmName}));
    case 1:
        if (!itemId || !collName || !version || !created || !updated) return call.done(c8().refuse(kSqlBadArgument));
        // The sizes include the terminator: 27 holds a 26-character time stamp. The caller's
        // buffers must be at least this large, as nothing here can check them.
        return call.done(c8().fetch(*s, {Out(itemId, 27), Out(collName, 45), *version, Out(created, 27),
                                        Out(updated, 27)}));
    case 2:
        return call.done(c8().close(*s));
    default:
        return call.done(c8().refuse(kSqlBadArgument));
    }
}

}  // namespace

}  // namespace zorwf

using namespace zorwf;
using zormig::sql::Connection;

extern "C" {

ZORWF_API int32_t ConnectDBXAN(const char* pszDBName, const char* pszUserID, const char* pszPassword) {
    return guarded([&] {
        // Only the database and the user are recorded; the password stays out of the record.
        Seen call("ConnectDBXAN", {text(pszDBName), text(pszUserID)});
        if (call.forced()) return call.result();
        Procedures& p = procedures();
        // Done before the attempt, so after a failed connect the old data source is gone and
        // CheckUniqueName reports an error instead of asking the previous database.
        p.forget();
        const int32_t rc = Connection::process().connectDatabase(c8().sqlca(), pszDBName, pszUserID, pszPassword);
        if (rc == 0) {
            p.dataSource = pszDBName;
            p.user = pszUserID;
            p.password = pszPassword;
        }
        return call.done(rc);
    });
}

ZORWF_API int32_t BindDBXAN(const char* pszBindFile, const char* pszQualifier, const char* pszMessageFile) {
    return guarded([&] {
        Seen call("BindDBXAN", {text(pszBindFile), text(pszQualifier), text(pszMessageFile)});
        if (call.forced()) return call.result();
        const PackageDef* packages[] = {&kPackageDef};
        const int32_t rc = zormig::sql::bindPackage(pszBindFile, pszQualifier, pszMessageFile, packages);
        // Kept only when the bind succeeded, so a failed attempt leaves the schema of the last
        // good one in place.
        if (rc == 0) procedures().schema = pszQualifier;
        return call.done(rc);
    });
}

ZORWF_API int32_t GetSystemFlag(int32_t* plSystemFlag) {
    return guarded([&] {
        Seen call("GetSystemFlag", {});
        if (call.forced()) return call.result();
        if (!plSystemFlag) return call.done(c8().refuse(kSqlBadArgument));
        // Fetched into a local first, so the caller's variable keeps its value when the statement
        // fails.
        int32_t flag = 0;
        const int32_t rc = c8().run(kGetSystemFlag, {}, {flag});
        if (rc == 0) *plSystemFlag = flag;
        return call.done(rc);
    });
}

ZORWF_API int32_t CheckQV8NOINDEX(void) {
    return guarded([&] {
        Seen call("CheckQV8NOINDEX", {});
        if (call.forced()) return call.result();
        int32_t count = 0;
        const int32_t rc = c8().run(kCheckQV8NOINDEX, {}, {count});
        // The count doubles as the return code. Negative codes pass through, but a positive one,
        // such as 100 for no row, would look like a count and is turned into the server error: 0
        // with a count of 3 returns 3, 100 returns kSqlServerError.
        return call.done(rc == 0 ? count : rc < 0 ? rc : kSqlServerError);
    });
}

ZORWF_API int32_t CommitDBXAN(void) {
    return guarded([&] {
        Seen call("CommitDBXAN", {});
        if (call.forced()) return call.result();
        return call.done(Connection::process().commit(c8().sqlca()));
    });
}

ZORWF_API int32_t CheckUniqueName(int32_t lKind, const char* pszName) {
    return guarded([&] {
        Seen call("CheckUniqueName", {std::to_string(lKind), text(pszName)});
        if (call.forced()) return call.result();
        if (!pszName) return call.done(kSqlBadArgument);
        // A new connection for each check, closed when this scope ends. Its commit and rollback
        // therefore do not touch routing rows that still wait for CommitDBXAN on the process
        // connection.
        ProcedureSide side;
        return call.done(side.checkName(procedures(), lKind, pszName));
    });
}

}  // extern "C"

// Routing items (each row kept on the process connection, committed by CommitDBXAN).
extern "C" {

ZORWF_API int32_t CreateItem(const char* pszItemID, int32_t lValue2, const char* pszOldItemID, int32_t lValue4,
                             int32_t lACLCode, int32_t lValue6, int32_t lType1, int32_t lType2, const char* pszTimestamp,
                             int32_t lValue10) {
    return guarded([&] {
        return keep("CreateItem", kCreateItem, pszItemID, lValue2, pszOldItemID, lValue4, lACLCode, lValue6, lType1,
                    lType2, pszTimestamp, lValue10);
    });
}

ZORWF_API int32_t SetWorkNodeItemAttributes(int32_t lStamp, const char* pszOldItemID, const char* pszItemID,
                                            int32_t lValue4, int32_t lACLCode, int32_t lValue6, const char* pszValue7,
                                            const char* pszChanged, const char* pszUser9, const char* pszCreated,
                                            const char* pszUser11, const char* pszName12, const char* pszName13,
                                            int32_t lValue14, int32_t lValue15, int32_t lNodeValue) {
    return guarded([&] {
        // The first thirteen arguments are the same, in the same order, for the work node, process
        // and work list calls. This one adds three numbers and the work list call five.
        return keep("SetWorkNodeItemAttributes", kSetWorkNodeItemAttributes, lStamp, pszOldItemID, pszItemID, lValue4,
                    lACLCode, lValue6, pszValue7, pszChanged, pszUser9, pszCreated, pszUser11, pszName12, pszName13,
                    lValue14, lValue15, lNodeValue);
    });
}

ZORWF_API int32_t SetProcessItemAttributes(int32_t lStamp, const char* pszOldItemID, const char* pszItemID,
                                           int32_t lValue4, int32_t lACLCode, int32_t lValue6, const char* pszValue7,
                                           const char* pszChanged, const char* pszUser9, const char* pszCreated,
                                           const char* pszUser11, const char* pszName12, const char* pszName13) {
    return guarded([&] {
        return keep("SetProcessItemAttributes", kSetProcessItemAttributes, lStamp, pszOldItemID, pszItemID, lValue4,
                    lACLCode, lValue6, pszValue7, pszChanged, pszUser9, pszCreated, pszUser11, pszName12, pszName13);
    });
}

ZORWF_API int32_t SetWorkListItemAttributes(int32_t lStamp, const char* pszOldItemID, const char* pszItemID,
                                            int32_t lValue4, int32_t lACLCode, int32_t lValue6, const char* pszValue7,
                                            const char* pszChanged, const char* pszUser9, const char* pszCreated,
                                            const char* pszUser11, const char* pszName12, const char* pszName13,
                                            int32_t lValue14, int32_t lValue15, int32_t lValue16, int32_t lListValue,
                                            int32_t lValue18) {
    return guarded([&] {
        return keep("SetWorkListItemAttributes", kSetWorkListItemAttributes, lStamp, pszOldItemID, pszItemID, lValue4,
                    lACLCode, lValue6, pszValue7, pszChanged, pszUser9, pszCreated, pszUser11, pszName12, pszName13,
                    lValue14, lValue15, lValue16, lListValue, lValue18);
    });
}

ZORWF_API int32_t SetProcessStepAttributes(int32_t lStamp, const char* pszStepID, const char* pszProcessID,
                                           int32_t lValue4, const char* pszOldItemID, const char* pszValue6,
                                           const char* pszValue7, const char* pszFromNode, const char* pszToNode,
                                           const char* pszAction) {
    return guarded([&] {
        return keep("SetProcessStepAttributes", kSetProcessStepAttributes, lStamp, pszStepID, pszProcessID, lValue4,
                    pszOldItemID, pszValue6, pszValue7, pszFromNode, pszToNode, pszAction);
    });
}

ZORWF_API int32_t AddWorkNodeToList(int32_t lStamp, const char* pszWBItemID, const char* pszListID, int32_t lValue4,
                                    const char* pszValue5, const char* pszValue6, const char* pszValue7,
                                    const char* pszNodeID, int32_t lValue9) {
    return guarded([&] {
        return keep("AddWorkNodeToList", kAddWorkNodeToList, lStamp, pszWBItemID, pszListID, lValue4, pszValue5,
                    pszValue6, pszValue7, pszNodeID, lValue9);
    });
}

}  // extern "C"

// The time stamps the resource manager takes over.
extern "C" {

ZORWF_API int32_t FetchResItemChanged(int32_t lOperation, int32_t lPartItemType, const char* pszRMName,
                                      char* pszItemID, char* pszCollName, int32_t* plVersion, char* pszCreated,
                                      char* pszUpdated) {
    return guarded([&] {
        // Tested before the table is indexed: 300 to 304 select entries 0 to 4, so 302 uses entry
        // 2. Any other type passes a null section, and the call is recorded and then refused.
        const bool typed = lPartItemType >= 300 && lPartItemType <= 304;
        return changed("FetchResItemChanged", {arg(lOperation), arg(lPartItemType), text(pszRMName)},
                       typed ? &kResItemChanged[lPartItemType - 300] : nullptr, lOperation, pszRMName, pszItemID,
                       pszCollName, plVersion, pszCreated, pszUpdated);
    });
}

ZORWF_API int32_t FetchReplicaChanged(int32_t lOperation, const char* pszRMName, char* pszItemID, char* pszCollName,
                                      int32_t* plVersion, char* pszCreated, char* pszUpdated) {
    return guarded([&] {
        // There is a single section for replicas, so the refusal for a missing section cannot
        // happen here; the operation codes and pointer checks are the same as for the items.
        return changed("FetchReplicaChanged", {arg(lOperation), text(pszRMName)}, &kReplicaChanged, lOperation, pszRMName, pszItemID, pszCollName,
                       plVersion, pszCreated, pszUpdated);
    });
}

}  // extern "C"
