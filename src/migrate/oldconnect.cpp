#include "oldconnect.h"

#include "migrate/runtime/report.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

int32_t ConnectOldLibraryServer(ControlBlock& cb, Tag tag) {
    const int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW);
    cb.ExtErrorCode = rc;
    if (rc >= 0) return 0;  // a warning: connected
    return fail(cb, tag, ZOR_MIGERR_CONNECT_OLD_DB, rc)
        .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
        .message("Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s Connect Return Code: %ld (%s %d)\n",
                 cb.QV7DBName, cb.QV7AdminID, rc);
}

}  // namespace zormig
