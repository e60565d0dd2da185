/*
 * Opens the connection a migration step works on and turns a failure into a report on the control
 * block, so that a step can return any nonzero result as it is. Both connects store the raw result
 * in ExtErrorCode before judging it. The refuse functions report a badly formed field the same
 * way, but pass 0 where a connect result would stand, as they call no database.
 */
#include "oldconnect.h"

#include "migrate/runtime/report.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

int32_t ConnectOldLibraryServer(ControlBlock& cb, Tag tag) {
    const int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW);
    cb.ExtErrorCode = rc;
    // Only negative results fail: a result of 0 or 1 returns 0 here, while ExtErrorCode still
    // shows the warning.
    if (rc >= 0) return 0;  // a warning: connected
    return fail(cb, tag, ZOR_MIGERR_CONNECT_OLD_DB, rc)
        .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
        .message("Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s Connect Return Code: %ld (%s %d)\n",
                 cb.QV7DBName, cb.QV7AdminID, rc);
}

int32_t ConnectNewDatabase(ControlBlock& cb, Tag tag) {
    const int32_t rc = Connect(cb.QV8DBName, cb.QV8AdminID, cb.QV8AdminPW);
    cb.ExtErrorCode = rc;
    if (rc >= 0) return 0;
    return fail(cb, tag, ZOR_MIGERR_CONNECT_NEW_DB, rc)
        .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, rc)
        .message("Error Connecting to the QV8 Database.  DB Name: %s Admin ID: %s Connect Return Code: %ld (%s %d)\n",
                 cb.QV8DBName, cb.QV8AdminID, rc);
}

int32_t refuseIdentifier(ControlBlock& cb, Tag tag, int32_t code, const char* field) {
    return fail(cb, tag, code, 0)
        .inserts("%d,%s", field)
        .message("Invalid %s: an ordinary identifier (a letter, then letters, digits, _ $ # @) is expected (%s %d)\n",
                 field);
}

int32_t refusePlainName(ControlBlock& cb, Tag tag, int32_t code, const char* field) {
    return fail(cb, tag, code, 0)
        .inserts("%d,%s", field)
        .message("Invalid %s: a plain name (letters, digits, _ $ # @) is expected (%s %d)\n", field);
}

void RollbackAndDisconnect() {
    // The rollback needs the open connection, so it has to come before the disconnect.
    Rollback();
    Disconnect();
}

}  // namespace zormig
