/*
 * Checks that the migration can reach both library servers and prepares each for the later steps.
 * The old side connects over SQL, binds the common package, creates and commits the mapping
 * tables, then binds the package whose statements use them. The new side connects and binds over
 * SQL, closes that connection, then logs on through the client API and looks the administrator up
 * in the user list. Results travel in the control block: each failure is reported there, and the
 * API connection and session stay in it after a successful check until EndNewServerSession clears
 * them. A failure after an SQL connect passes through abandon, so that connection does not outlive
 * the step.
 */
#include "verify.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "migrate/mapping/mappingtables.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"
#include "zorclient.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

constexpr const char* kOldMessages = "qv7bind.err";
constexpr const char* kNewMessages = "qv8bind.err";
// Bound on both servers: under QV7AdminID on the old one, under QV8SchemaID on the new one.
constexpr const char* kCommonBindFile = "zorpmiqv.bnd";
constexpr const char* kOldBindFile = "zorpmic7.bnd";
constexpr const char* kWorkflowBindFile = "zorpmic8.bnd";

// A failure after the connect: what the unit of work holds is dropped, then the connection ends.
void abandon() { RollbackAndDisconnect(); }

// The fields that reach statements, paths and connect strings as names: "" when they are ordinary
// identifiers, else the name of the first that is not.
const char* badIdentifier(const ControlBlock& cb, bool oldSide) {
    // The old side has one name to check, since its administrator id is also the owner its
    // packages are bound under.
    if (oldSide) return ordinaryIdentifier(cb.QV7AdminID) ? "" : "QV7AdminID";
    // The first bad name wins: with both ids unusable the result is "QV8AdminID". The result is
    // never null, so callers test its first character.
    if (!ordinaryIdentifier(cb.QV8AdminID)) return "QV8AdminID";
    if (!ordinaryIdentifier(cb.QV8SchemaID)) return "QV8SchemaID";
    return "";
}

// A failed connect: the database, the administrator id and the connect's result.
using ConnectText = MessageFormat<char[129], char[33], int32_t>;
// Does not call abandon, unlike bindFailed, because it reports a connect that did not succeed. The
// leading %d of the inserts and the closing (%s %d) of the text have no argument here; a new text
// must keep that ending.
int32_t connectFailed(ControlBlock& cb, Tag tag, int32_t code, const char (&database)[129], const char (&id)[33],
                      int32_t rc, ConnectText text) {
    return fail(cb, tag, code, rc).inserts("%d,%s,%s,%d", database, id, rc).message(text, database, id, rc);
}

// A failed bind, after which the connection is ended: the database, the file, the result and the
// message file.
using BindText = MessageFormat<char[129], const char*, int32_t, const char*>;
int32_t bindFailed(ControlBlock& cb, int32_t code, const char (&database)[129], const char* file,
                   const char* messages, int32_t rc, BindText text) {
    // The result code was taken before this call and is passed in as rc, so ending the connection
    // cannot change what is reported.
    abandon();
    return fail(cb, kTagUT, code, rc)
        .inserts("%d,%d,%s,%s,%s", rc, messages, file, database)
        .message(text, database, file, rc, messages);
}

int32_t oldBindFailed(ControlBlock& cb, const char* file, int32_t rc) {
    return bindFailed(cb, ZOR_MIGERR_BIND_OLD, cb.QV7DBName, file, kOldMessages, rc,
                      "Error bidning to the QV7 Lib Server.  DB Name: %s Bind File: %s Bind Return Code: %ld Bind "
                      "Error File: %s (%s %d)\n");
}

int32_t newBindFailed(ControlBlock& cb, const char* file, int32_t rc) {
    return bindFailed(cb, ZOR_MIGERR_BIND_NEW, cb.QV8DBName, file, kNewMessages, rc,
                      "Error bidning to the QV8 Lib Server.  DB Name: %s Bind File: %s Bind Return Code: %ld Bind "
                      "Error File: %s (%s %d)\n");
}

// The order matters: the common package is bound first, the mapping tables are created and
// committed next, and only then is the old server's own package bound. Each result goes into
// ExtErrorCode before it is tested, so the block shows the last step's code even on success.
int32_t verifyQV7Auth(ControlBlock& cb) {
    if (const char* field = badIdentifier(cb, true); *field)
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, field);

    int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW);
    cb.ExtErrorCode = rc;
    if (rc != 0)
        return connectFailed(cb, kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, cb.QV7DBName, cb.QV7AdminID, rc,
                             "Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s Connect Return Code: "
                             "%ld (%s %d)\n");

    rc = BindPackage(kCommonBindFile, cb.QV7AdminID, kOldMessages);
    cb.ExtErrorCode = rc;
    if (rc != 0) return oldBindFailed(cb, kCommonBindFile, rc);

    // Receives the name of the table at which the creation stopped, for the report; it starts
    // empty so the text is valid if no name was set.
    char table[kMappingTableNameSize] = "";
    rc = CreateMappingTables(table);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        abandon();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, rc)
            .inserts("%d,%s,%d", table, rc)
            .message("Error Creating Mapping Tables in the QV7 Lib Server DB. Table Name: %s SQL Return Code: %ld (%s "
                     "%d)\n",
                     table, rc);
    }
    // Tables that were not committed do not exist: that is no success.
    rc = CommitChecked();
    cb.ExtErrorCode = rc;
    // Only a negative code is a failure here, while the other steps stop at any nonzero one: -911
    // ends the step, +100 lets it go on. After a negative code the unit of work is still open, so
    // abandon has to end it.
    if (rc < 0) {
        abandon();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, rc)
            .inserts("%d,%s,%d", "", rc)
            .message("Error Committing the Mapping Tables in the QV7 Lib Server DB. SQL Return Code: %ld (%s %d)\n",
                     rc);
    }

    // The tables exist by now, so the package's statements on them bind.
    rc = BindPackage(kOldBindFile, cb.QV7AdminID, kOldMessages);
    cb.ExtErrorCode = rc;
    if (rc != 0) return oldBindFailed(cb, kOldBindFile, rc);

    // The language the wizard's choice later replaces; without a row the earlier one stays.
    FetchDefaultLanguage();
    // Commits whatever is still open before it disconnects.
    Disconnect();
    return 0;
}

}  // namespace

// On 0 the SQL connection is left open with the schema as its search path, and the caller must end
// it. After any failure past the connect it has already been ended, so the caller only returns the
// code.
int32_t ConnectNewServerWorkflow(ControlBlock& cb) {
    if (const char* field = badIdentifier(cb, false); *field)
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, field);

    int32_t rc = ConnectDBXAN(cb.QV8DBName, cb.QV8AdminID, cb.QV8AdminPW);
    cb.ExtErrorCode = rc;
    if (rc != 0)
        return connectFailed(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, cb.QV8DBName, cb.QV8AdminID, rc,
                             "Error Connecting to the QV8 Database.  DB Name: %s Admin ID: %s Connect Return Code: "
                             "%ld (%s %d)\n");

    rc = BindPackage(kCommonBindFile, cb.QV8SchemaID, kNewMessages);
    cb.ExtErrorCode = rc;
    if (rc != 0) return newBindFailed(cb, kCommonBindFile, rc);

    // SetAuthId is a statement of the common package, so it follows that bind; it precedes the
    // workflow bind so that the schema is already in effect there.
    rc = SetAuthId(cb.QV8SchemaID);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        abandon();
        return fail(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, rc)
            .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, rc)
            .message("Error Setting sql auth id.  DB Name: %s schema Name: %s Connect Return Code: %ld (%s %d)\n",
                     cb.QV8DBName, cb.QV8SchemaID, rc);
    }

    rc = BindDBXAN(kWorkflowBindFile, cb.QV8SchemaID, kNewMessages);
    cb.ExtErrorCode = rc;
    if (rc != 0) return newBindFailed(cb, kWorkflowBindFile, rc);

    return 0;
}

namespace {

// Runs over two connections in turn: SQL for the binds and the system flag, which must be read
// before Disconnect, then the client API for the logon and the user check.
int32_t verifyQV8Auth(ControlBlock& cb) {
    if (int32_t rc = ConnectNewServerWorkflow(cb)) return rc;
    GetSystemFlag(&cb.ServerSystemFlag);  // its result is not examined
    Disconnect();

    if (LogonToNewServer(cb) != 0) return cb.ErrorCode;
    if (CheckAdminUser(cb) != 0) return cb.ErrorCode;
    cb.ExtErrorCode = 0;
    return 0;
}

// Ids compare as the server's CHAR columns do: without regard to case or trailing blanks.
bool sameUserId(const char* listed, size_t size, const char* id) {
    // strnlen stops at the field's size, so a listed id that fills its field without a terminator
    // is not read past. The listed "ADMIN   " shrinks from 8 to 5 characters and equals "admin".
    size_t n = strnlen(listed, size), m = std::strlen(id);
    while (n > 0 && listed[n - 1] == ' ') --n;
    while (m > 0 && id[m - 1] == ' ') --m;
    return n == m && strncasecmp(listed, id, n) == 0;
}

}  // namespace

// Logs off before disconnecting, because the logoff needs the connection. Both pointers are
// cleared whatever the calls return, so a second call does nothing.
void EndNewServerSession(ControlBlock& cb) {
    if (cb.ApiConnection) {
        _ZORRC_STRUCT rc{};
        if (cb.ApiSession) ZORLogoff(cb.ApiConnection, cb.ApiSession, &rc);
        rc = _ZORRC_STRUCT{};
        ZORDisconnect(cb.ApiConnection, &rc);
    }
    cb.ApiConnection = nullptr;
    cb.ApiSession = nullptr;
}

int32_t LogonToNewServer(ControlBlock& cb) {
    if (const char* field = badIdentifier(cb, false); *field)
        return refuseIdentifier(cb, kTagSD, ZOR_MIGERR_CONNECT_NEW_DB, field);
    // The pointers in the block are about to be replaced; an earlier session has to end while they
    // still lead to it.
    EndNewServerSession(cb);

    _ZORRC_STRUCT rc{};
    int32_t result = ZORConnect(cb.QV8DBName, cb.QV8AdminID, cb.QV8AdminPW, nullptr, 0, &rc);
    cb.ExtErrorCode = result;
    if (result != 0)
        return fail(cb, kTagSD, ZOR_MIGERR_CONNECT_NEW_DB, result)
            .inserts("%d,%s,%s,%d,%d", cb.QV8DBName, cb.QV8AdminID, result, rc.lExtRC)
            .message("Error in ZORConnect().  DB Name: %s Admin ID: %s Connect Return Code: %ld External Return Code: "
                     "%ld (%s %d)\n",
                     cb.QV8DBName, cb.QV8AdminID, result, rc.lExtRC);
    auto* connection = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    // Stored before the next calls, so that if setting the path or the logon fails,
    // EndNewServerSession can still disconnect. ApiSession is null then, and the logoff is
    // skipped.
    cb.ApiConnection = connection;

    rc = _ZORRC_STRUCT{};
    result = ZORSetPath2(connection, connection->hstmt, cb.QV8SchemaID, &rc);  // a short, sign kept
    cb.ExtErrorCode = result;
    if (result != 0)
        return fail(cb, kTagSD, ZOR_MIGERR_SET_PATH, result)
            .inserts("%d,%d,%d,%s", result, rc.lRC, cb.QV8SchemaID)
            .message("Error in ZORSetPath2(), Schema Name: %s Return Code: %ld Ext Return Code: %ld (%s %d)\n",
                     cb.QV8SchemaID, result, rc.lExtRC);

    rc = _ZORRC_STRUCT{};
    result = ZORLogon(connection, cb.QV8AdminID, cb.QV8AdminPW, "", "Migration", "ENU", &rc);
    cb.ExtErrorCode = result;
    if (result != 0)
        return fail(cb, kTagSD, ZOR_MIGERR_LOGON, result)
            .inserts("%d,%s,%s,%d,%d", cb.QV8DBName, cb.QV8AdminID, result, rc.lExtRC)
            .message("Error in ZORLogon(), Server Name: %s Admin Id: %s Return Code: %ld Ext Return Code: %ld (%s "
                     "%d)\n",
                     cb.QV8DBName, cb.QV8AdminID, result, rc.lExtRC);
    cb.ApiSession = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1)->hSession;
    return 0;
}

// Needs the connection and session that LogonToNewServer left in the block.
int32_t CheckAdminUser(ControlBlock& cb) {
    _ZORRC_STRUCT rc{};
    int32_t domain = -1;
    const short allUsers = 0;
    const int32_t result = ZORListUser(cb.ApiConnection, cb.ApiSession, &domain, &allUsers, cb.QV8AdminID, "", &rc);
    auto* users = static_cast<const _ZORUSERINFO_STRUCT*>(rc.pParam1);
    bool found = false;
    // Does not run when the call failed or returned no list, and stops at the first match.
    for (int32_t i = 0; result == 0 && users && i < rc.lParam1 && !found; ++i)
        found = sameUserId(users[i].szUserID, sizeof users[i].szUserID, cb.QV8AdminID);
    // Copied for the reports below; the list is released with a result structure of its own, so
    // the outcome of ZORFree does not replace that of ZORListUser.
    const int32_t extRc = rc.lExtRC;
    if (rc.pParam1) {
        _ZORRC_STRUCT freed{};
        ZORFree(cb.ApiConnection, cb.ApiSession, rc.pParam1, &freed);
    }
    if (result != 0)
        return fail(cb, kTagUT, ZOR_MIGERR_LIST_ADMIN, result)
            .inserts("%d,%s,%d,%d", "ZORListUser", result, extRc)
            .message("Error in ZORListUser(), Admin ID: %s Return Code: %ld Ext Return Code: %ld (%s %d)\n",
                     cb.QV8AdminID, result, extRc);
    if (!found) {
        fail(cb, kTagUT, ZOR_MIGERR_LIST_ADMIN, result)
            .inserts("%d,%s,%d,%d", "ZORListUser", result, extRc)
            .message("The administrator %s is no user of the new library server %s (%s %d)\n", cb.QV8AdminID,
                     cb.QV8DBName);
        // The list call itself succeeded, so result is 0 here; the error code is returned
        // explicitly to keep a missing administrator from looking like success.
        return ZOR_MIGERR_LIST_ADMIN;
    }
    return 0;
}

}  // namespace zormig

namespace {

// The exported steps: no block, nowhere to report; an exception ends the connection it interrupted.
int32_t exported(ControlBlock* cb, int32_t code, int32_t (*step)(ControlBlock&)) {
    if (!cb) return code;
    return zormig::guardStep(cb, code, [&] {
        try {
            return step(*cb);
        } catch (...) {
            // Ends the SQL connection while the exception is still in flight, then hands it on to
            // guardStep. Ordinary failures do not come this way; the steps clean up after those
            // themselves.
            zormig::abandon();
            throw;
        }
    });
}

}  // namespace

extern "C" {

ZORMIG_API int32_t VerifyQV7Auth(ControlBlock* cb) {
    return exported(cb, ZOR_MIGERR_CONNECT_OLD_DB, zormig::verifyQV7Auth);
}

ZORMIG_API int32_t VerifyQV8Auth(ControlBlock* cb) {
    return exported(cb, ZOR_MIGERR_CONNECT_NEW_DB, zormig::verifyQV8Auth);
}

}  // extern "C"
