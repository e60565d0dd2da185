/*
 * Opens and ends the ODBC link and keeps its environment and connection handles in step.
 * connectDatabase() checks its arguments and resolves the data source, then goes through
 * connect(), which ends an earlier connection before it allocates anything. end() works in a fixed
 * order: the packages' statement handles go first, then the unit of work ends, then the driver
 * disconnects and the handles are freed. A null dbc_ is what the class takes as not connected, so
 * the failure paths put it back to null.
 */
#include "connection.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbdirectory.h"
#include "migrate/runtime/format.h"
#include "package.h"

namespace zormig::sql {

namespace {

constexpr const char* kWithheld = "connection refused (the driver's message is withheld)";

// The host variables of the connect statement.
struct ConnectVariables {
    char database[129] = "";
    char user[129] = "";
    char password[33] = "";

    // The buffer's address is registered, so the object must stay in place until the destructor
    // unregisters it.
    ConnectVariables() { registerSecret(password, sizeof password); }
    ~ConnectVariables() {
        explicit_bzero(password, sizeof password);
        unregisterSecret(password);
    }
};

ConnectVariables& connectVariables() {
    static ConnectVariables v;
    return v;
}

// The target needs room for length + 1 bytes.
void copyTerminated(char* to, const char* from, size_t length) {
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

// A package's constructor calls this, so for a static package the connection is complete first and
// destroyed last, and ~Package can still detach from it.
Connection& Connection::process() {
    static Connection connection;
    return connection;
}

Connection::~Connection() {
    Sqlca ca;
    end(ca, false);
}

// The pointer is not owned; ~Package takes it out again.
void Connection::attach(Package* p) { packages_.push_back(p); }

void Connection::detach(Package* p) { std::erase(packages_, p); }

void Connection::releasePackages() {
    for (Package* p : packages_) p->release();
}

// The connection handle goes before the environment it was allocated from, as ODBC requires. Both
// end as null, so a second call does nothing.
void Connection::freeHandles() {
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
}

int32_t Connection::connect(Sqlca& ca, const char* dsn, const char* user, const char* password) {
    if (connected()) {
        // A separate Sqlca keeps the outcome of ending the earlier connection out of the caller's.
        Sqlca earlier;
        end(earlier, false);
    }
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    if (!SQL_SUCCEEDED(rc)) {
        env_ = SQL_NULL_HENV;
        return setCode(ca, kSqlServerError, "HY001", "cannot allocate an environment handle");
    }
    // ODBC wants the version declared before a connection handle is allocated.
    rc = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
        const int32_t code = setFromOdbc(ca, SQL_ERROR, SQL_HANDLE_ENV, env_);
        freeHandles();
        return code;
    }
    rc = SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    if (!SQL_SUCCEEDED(rc)) {
        dbc_ = SQL_NULL_HDBC;
        // There is no connection handle to ask, so the diagnostics come from the environment, and
        // they must be read before it is freed.
        const int32_t code = setFromOdbc(ca, SQL_ERROR, SQL_HANDLE_ENV, env_);
        freeHandles();
        return code;
    }
    rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS,
                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(user)), SQL_NTS,
                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        setFromOdbc(ca, SQL_ERROR, SQL_HANDLE_DBC, dbc_);
        // The code and SQLSTATE stay and just the text is replaced. An empty password is skipped
        // because strstr finds an empty string in any message.
        if (*password && std::strstr(ca.message, password)) setCode(ca, ca.sqlcode, ca.sqlstate, kWithheld);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        freeHandles();
        return ca.sqlcode;
    }
    // A connection made with a warning is a connection.
    rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    // With autocommit left on, commit and rollback would have nothing to end, so the connection is
    // given up. ODBC requires the disconnect before the handle is freed.
    if (!SQL_SUCCEEDED(rc)) {
        const int32_t code = setFromOdbc(ca, SQL_ERROR, SQL_HANDLE_DBC, dbc_);
        SQLDisconnect(dbc_);
        freeHandles();
        return code;
    }
    ++serial_;
    return setOk(ca);
}

int32_t Connection::connectDatabase(Sqlca& ca, const char* database, const char* user, const char* password) {
    ConnectVariables& h = connectVariables();
    if (!database || !user || !password) return setRefusal(ca, kSqlBadArgument);
    const size_t nd = strnlen(database, sizeof h.database), nu = strnlen(user, sizeof h.user),
                 np = strnlen(password, sizeof h.password);
    // The terminator must lie within the buffer's size: a password of 32 characters gives 32 and
    // passes, one of 33 gives 33 and is refused.
    if (nd >= sizeof h.database || nu >= sizeof h.user || np >= sizeof h.password)
        return setRefusal(ca, kSqlTextTooLong);
    std::string dataSource;
    // Resolved before connect() is called, so a failure here leaves the current connection open.
    if (const int32_t code = resolveDatabase(ca, std::string_view(database, nd), dataSource)) return code;
    if (dataSource.size() >= sizeof h.database) return setRefusal(ca, kSqlTextTooLong);
    copyTerminated(h.database, dataSource.data(), dataSource.size());
    copyTerminated(h.user, user, nu);
    copyTerminated(h.password, password, np);
    const int32_t code = connect(ca, h.database, h.user, h.password);
    explicit_bzero(h.password, sizeof h.password);
    return code;
}

int32_t Connection::commit(Sqlca& ca) {
    if (!connected()) return setRefusal(ca, kSqlNoConnection);
    return setFromOdbc(ca, SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_);
}

int32_t Connection::rollback(Sqlca& ca) {
    if (!connected()) return setRefusal(ca, kSqlNoConnection);
    return setFromOdbc(ca, SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc_);
}

int32_t Connection::end(Sqlca& ca, bool commit) {
    if (!connected()) return kSqlNoConnection;
    releasePackages();
    int32_t code = commit ? this->commit(ca) : rollback(ca);
    // Without this rollback the work would still be open and the driver could refuse to
    // disconnect.
    if (commit && code < 0) {
        Sqlca undo;
        rollback(undo);  // the failed commit's code stays in ca
    }
    SQLRETURN rc = SQLDisconnect(dbc_);
    if (!SQL_SUCCEEDED(rc)) {
        // Work still open (a rollback that failed): try once more to end it, then disconnect.
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        rc = SQLDisconnect(dbc_);
        if (!SQL_SUCCEEDED(rc) && code >= 0) code = setFromOdbc(ca, rc, SQL_HANDLE_DBC, dbc_);
    }
    freeHandles();
    return code;
}

}  // namespace zormig::sql
