// Connections: connect and disconnect, attributes, transactions, SQLGetInfo.
#include <odbcinst.h>

#include <cctype>

#include "../road.h"
#include "handles.h"

namespace zorls::drv {

namespace {

// Gives connect() one spelling for the keys of a connection string, so that it matters nothing how
// the caller wrote them.
std::string upper(std::string s) {
    // std::toupper is only defined for EOF and values that fit an unsigned char, so a plain
    // negative char has to be converted first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a commit or rollback does to the cursors of the connection's statements.
void endCursors(Dbc& dbc, SQLUSMALLINT behaviour) {
    // With SQL_CB_PRESERVE the cursors stay open and nothing changes. The other behaviours close
    // each statement's cursor, and SQL_CB_DELETE also drops the prepared state, so the statement
    // must be prepared again before SQLNumResultCols accepts it.
    if (behaviour == SQL_CB_PRESERVE) return;
    for (Stmt* s : dbc.stmts) {
        s->cursor.close();
        if (behaviour == SQL_CB_DELETE) s->prepared = false;
    }
}

// A DSN whose "ResourceManager" key names a resource-manager server holds the document road's
// world: seeded at its first connect, with the connect user as its user.
void seedRoad(const ConnectionInfo& info) {
    // Tested first, so that once the flag is set later connects skip the lookup in odbc.ini.
    if (server().roadSeeded) return;
    const std::string dsn = info.key("DSN");
    if (dsn.empty()) return;
    char value[256] = "";
    // The default is an empty string, so a DSN without the key and one with an empty value both
    // end at the next test and connect as ordinary data sources.
    SQLGetPrivateProfileString(dsn.c_str(), road::kDsnKey, "", value, sizeof value, "odbc.ini");
    if (value[0] == 0) return;
    const std::optional<road::Address> rm = road::parseAddress(value);
    // A key that is present but unreadable refuses the connection instead of being skipped.
    // connect() has not set info.connected yet, so the handle stays unconnected.
    if (!rm) fail("08001", std::string("the DSN's ") + road::kDsnKey + " is not host:port");
    road::seedOnce(Server::instance(), *rm, info.key("UID"), info.key("PWD"));
}

}  // namespace

// Opens the connection in steps that can each throw: log, parse, injected fault, user check,
// seeding. Only after all of them is the connection marked open.
SQLRETURN connect(Dbc& dbc, const std::string& connectString, SQLUSMALLINT completion) {
    ConnectionInfo& info = *dbc.info;
    // Logged before the first check, so refused attempts leave an event too.
    Event& ev = logEvent(Event::Kind::Connect, &dbc);
    ev.text = connectString;
    ev.value = completion;
    if (info.connected) fail("08002", "the connection is already open");
    info.connectString = connectString;
    info.connectPairs.clear();
    info.connectKeys.clear();
    try {
        info.connectPairs = parseConnectString(connectString);
    } catch (const std::invalid_argument& e) {
        fail("08001", std::string("malformed connection string: ") + e.what());
    }
    // connectKeys holds upper-case names, the spelling lookups such as key("UID") use, so
    // "uid=ann" is found as well. connectPairs keeps the names as parsed.
    for (const auto& [k, v] : info.connectPairs) info.connectKeys.emplace(upper(k), v);

    // Placed before the user check: a fault thrown here leaves the stored password as it was, even
    // when the string carries NEWPWD.
    applyFault(dbc, Step::Connect);

    auto& users = server().users;
    // An empty user table lets every name in. Otherwise an unknown name and a wrong password give
    // the same error.
    if (!users.empty()) {
        const auto it = users.find(info.key("UID"));
        if (it == users.end() || it->second != info.key("PWD"))
            fail("28000", "the user name or the password is not valid", -1403);
        // Reached only with the right old password. After PWD=x;NEWPWD=y the table holds y, and
        // the next connect must send PWD=y.
        const std::string newPassword = info.key("NEWPWD");
        if (!newPassword.empty()) it->second = newPassword;
    }
    seedRoad(info);
    info.connected = true;
    info.everConnected = true;
    // A handle can be connected again after disconnect(), so what the previous session left behind
    // is cleared here. everConnected is not reset by disconnect().
    info.path.clear();
    info.transactionOpen = false;
    dbc.pending = Store{};
    return SQL_SUCCESS;
}

SQLRETURN disconnect(Dbc& dbc) {
    ConnectionInfo& info = *dbc.info;
    Event& ev = logEvent(Event::Kind::Disconnect, &dbc);
    // Copied now because the code below clears transactionOpen before the call ends.
    ev.openTransaction = info.transactionOpen;
    if (!info.connected) fail("08003", "the connection is not open");
    applyFault(dbc, Step::Disconnect);
    if (info.transactionOpen) {
        // Set before the option is looked at, so the attempt is remembered even when it is
        // refused. A refusal keeps the transaction, its pending changes and the connection, and
        // the caller can end the transaction and disconnect again.
        info.disconnectedWithOpenTransaction = true;
        if (server().options.failDisconnectInTransaction)
            fail("25000", "invalid transaction state: a transaction is open on the connection");
        dbc.pending = Store{};  // the server rolls it back
        info.transactionOpen = false;
    }
    while (!dbc.stmts.empty()) freeStatement(dbc.stmts.back());
    // Cleared last, once the statements are gone. freeHandle() refuses a connection while this is
    // still true.
    info.connected = false;
    return SQL_SUCCESS;
}

// Uncommitted changes sit in dbc.pending: a commit merges them into server().committed, a rollback
// replaces them with an empty Store. A call with no open transaction is accepted and still applies
// the cursor behaviour.
SQLRETURN endTran(Dbc& dbc, bool commit) {
    ConnectionInfo& info = *dbc.info;
    logEvent(commit ? Event::Kind::Commit : Event::Kind::Rollback, &dbc);
    if (!info.connected) fail("08003", "the connection is not open");
    const Options& o = server().options;
    if (commit) {
        try {
            applyFault(dbc, Step::Commit);
        } catch (const Failure&) {
            // A commit that fails leaves the transaction rolled back.
            dbc.pending = Store{};
            info.transactionOpen = false;
            // The rollback behaviour applies although a commit was asked for, since that is how
            // the transaction ended. The rethrow still reports the failure to the caller.
            endCursors(dbc, o.cursorRollbackBehavior);
            throw;
        }
        server().committed.absorb(std::move(dbc.pending));
    } else {
        // A fault thrown here skips the lines below, so the pending changes and the open
        // transaction remain.
        applyFault(dbc, Step::Rollback);
    }
    // After a commit the Store has been moved from and its contents are not to be relied on, so it
    // is replaced in both cases.
    dbc.pending = Store{};
    info.transactionOpen = false;
    endCursors(dbc, commit ? o.cursorCommitBehavior : o.cursorRollbackBehavior);
    return SQL_SUCCESS;
}

SQLRETURN setConnectAttr(Dbc& dbc, SQLINTEGER attr, SQLPOINTER value) {
    ConnectionInfo& info = *dbc.info;
    // ODBC passes integer attributes in the pointer argument itself; it is converted and must not
    // be dereferenced.
    const auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
    Event& ev = logEvent(Event::Kind::SetConnectAttr, &dbc);
    ev.number = attr;
    ev.value = static_cast<int64_t>(number);
    ev.beforeConnect = !info.connected;
    switch (attr) {
    case SQL_ATTR_AUTOCOMMIT:
        if (number != SQL_AUTOCOMMIT_OFF && number != SQL_AUTOCOMMIT_ON)
            fail("HY024", "invalid SQL_ATTR_AUTOCOMMIT value " + std::to_string(number));
        // This commit does not go through endTran(): it logs no Commit event, applies no commit
        // fault and leaves the cursors alone.
        if (info.connected && number == SQL_AUTOCOMMIT_ON && info.transactionOpen) {
            server().committed.absorb(std::move(dbc.pending));  // switching it on commits
            dbc.pending = Store{};
            info.transactionOpen = false;
        }
        // May be set before connecting. connect() does not touch it, so the choice carries over
        // into the session.
        info.autocommit = static_cast<SQLUINTEGER>(number);
        (info.connected ? info.autocommitSetAfterConnect : info.autocommitSetBeforeConnect) = true;
        return SQL_SUCCESS;
    // Accepted without being stored; getConnectAttr() answers 0 for both.
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_CONNECTION_TIMEOUT:
        return SQL_SUCCESS;
    default:
        fail("HY092", "connection attribute " + std::to_string(attr) +
                          " is not supported by the test server");
    }
}

SQLRETURN getConnectAttr(Dbc& dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                         SQLINTEGER* outLen) {
    SQLUINTEGER v = 0;
    switch (attr) {
    case SQL_ATTR_AUTOCOMMIT:
        v = dbc.autocommitOn() ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        break;
    case SQL_ATTR_CONNECTION_DEAD:
        // Answers from the connected flag alone, without any probe.
        v = dbc.info->connected ? SQL_CD_FALSE : SQL_CD_TRUE;
        break;
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_CONNECTION_TIMEOUT:
        v = 0;
        break;
    default:
        fail("HY092", "connection attribute " + std::to_string(attr) +
                          " is not supported by the test server");
    }
    if (value) *static_cast<SQLUINTEGER*>(value) = v;
    if (outLen) *outLen = sizeof v;
    return SQL_SUCCESS;
}

SQLRETURN getInfo(Dbc& dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                  SQLSMALLINT* outLen) {
    logEvent(Event::Kind::GetInfo, &dbc).number = type;
    const Options& o = server().options;
    auto text = [&](const std::string& s) {
        if (bufLen < 0) fail("HY090", "negative buffer length");
        if (putText(s, value, bufLen, outLen)) truncated(dbc, "SQLGetInfo");
        return SQL_SUCCESS;
    };
    // The type of v decides how many bytes are written. A bare 0 would be an int and put four
    // bytes into a two-byte SQLUSMALLINT, so the cases below go through u16 or u32.
    auto number = [&](auto v) {
        if (value) std::memcpy(value, &v, sizeof v);
        if (outLen) *outLen = static_cast<SQLSMALLINT>(sizeof v);
        return SQL_SUCCESS;
    };
    auto u16 = [&](SQLUSMALLINT v) { return number(v); };
    auto u32 = [&](SQLUINTEGER v) { return number(v); };
    switch (type) {
    case SQL_DRIVER_NAME: return text("libzorls_driver.so");
    case SQL_DRIVER_VER: return text("01.00.0000");
    case SQL_DRIVER_ODBC_VER: return text("03.00");
    case SQL_DBMS_NAME: return text("ZORLS");
    case SQL_DBMS_VER: return text("01.00.0000");
    case SQL_XOPEN_CLI_YEAR: return text("1995");
    case SQL_DATA_SOURCE_NAME: return text(dbc.info->key("DSN"));
    case SQL_SERVER_NAME: return text(dbc.info->key("DSN"));
    case SQL_DATABASE_NAME: return text(dbc.info->key("DSN"));
    case SQL_USER_NAME: return text(dbc.info->key("UID"));
    case SQL_IDENTIFIER_QUOTE_CHAR: return text("\"");
    case SQL_PROCEDURES: return text("Y");
    case SQL_ACCESSIBLE_PROCEDURES: return text("Y");
    case SQL_MULT_RESULT_SETS: return text("Y");
    case SQL_DATA_SOURCE_READ_ONLY: return text("N");
    case SQL_NEED_LONG_DATA_LEN: return text("N");
    // The same options endTran() hands to endCursors(), so what an application is told here
    // matches what happens to its cursors.
    case SQL_CURSOR_COMMIT_BEHAVIOR: return u16(o.cursorCommitBehavior);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return u16(o.cursorRollbackBehavior);
    case SQL_TXN_CAPABLE: return u16(SQL_TC_ALL);
    case SQL_MAX_CONCURRENT_ACTIVITIES: return u16(0);
    case SQL_MAX_DRIVER_CONNECTIONS: return u16(0);
    case SQL_GETDATA_EXTENSIONS: return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
    case SQL_DEFAULT_TXN_ISOLATION: return u32(SQL_TXN_READ_COMMITTED);
    case SQL_TXN_ISOLATION_OPTION: return u32(SQL_TXN_READ_COMMITTED);
    case SQL_SCROLL_OPTIONS: return u32(SQL_SO_FORWARD_ONLY);
    case SQL_STATIC_CURSOR_ATTRIBUTES1: return u32(0);
    case SQL_ASYNC_MODE: return u32(SQL_AM_NONE);
    // Types not listed fail instead of returning a made-up value, so a caller that needs another
    // one needs a case above.
    default:
        fail("HY096", "information type " + std::to_string(type) +
                          " is not supported by the test server");
    }
}

}  // namespace zorls::drv
