#include "oldconnect.h"

#include "migrate/runtime/report.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

namespace {

inline constexpr MessageFormat<char[129], char[33], int32_t> kConnectFailed =
    "Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s Connect Return Code: %ld (%s %d)\n";

}  // namespace

int32_t ConnectOldLibraryServer(ControlBlock& cb, Tag tag, int32_t line) {
    const int32_t rc = Connect(cb.QV7DBName, cb.QV7AdminID, cb.QV7AdminPW);
    cb.ExtErrorCode = rc;
    if (rc >= 0) return 0;  // a warning: connected
    return fail(cb, tag, ZOR_MIGERR_CONNECT_OLD_DB, rc)
        .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
        .messageAt(line, kConnectFailed, cb.QV7DBName, cb.QV7AdminID, rc);
}

int32_t ConnectOldLibraryServer(ControlBlock& cb) { return ConnectOldLibraryServer(cb, kTagUT, kConnectFailed.line()); }

}  // namespace zormig
