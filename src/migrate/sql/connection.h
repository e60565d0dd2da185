// The process's database connection: the one connection every package's statements run on.
//
// ZORPMIQV's Connect, Disconnect, Commit and Rollback (zorpmiqv.h) drive it; the database tools
// run their own statements on it through handle(). One connection at a time: connecting ends the
// earlier connection first (its work rolled back). Autocommit is off, so work stays open until a
// commit, a rollback or the end. Statement-level rollback is the data source's (psqlODBC's default,
// Protocol=7.4-2): a failed statement leaves the unit of work open with the earlier statements'
// changes.
//
// Packages (package.h) attach themselves; when the connection ends, each frees its statement
// handles and forgets its prepared sections and open cursors before the driver disconnects.
//
// The connection belongs to the process, not to one library: this runtime is a shared library of
// its own (libzormigrate_rt.so), so that the migration's packages and the workflow library's
// (tests/zorworkflow) work on the same connection, whichever of them connected.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <vector>

#include "sqlca.h"

namespace zormig::sql {

class Package;

class Connection {
public:
    static Connection& process();

    bool connected() const { return dbc_ != SQL_NULL_HDBC; }
    SQLHDBC handle() const { return dbc_; }

    // Ends the current connection (rolled back), then connects to the data source `dsn` as `user`.
    // Returns the SQLCODE (also in ca); nothing is connected after a failure.
    int32_t connect(Sqlca& ca, const char* dsn, const char* user, const char* password);
    // The same for a database as the operator names it: the name reaches its data source through
    // the database directory (dbdirectory.h). Name, data source, user and password of at most
    // 128, 128, 128 and 32 characters; a longer one is kSqlTextTooLong, a null one kSqlBadArgument,
    // an unusable directory kSqlDirectoryUnusable: then nothing is sent and the current connection
    // stays as it was. The password's copy is wiped as soon as the driver has it.
    int32_t connectDatabase(Sqlca& ca, const char* database, const char* user, const char* password);
    // Counts the connections made: what was set up on one connection (an authorization id) is
    // known to belong to it.
    uint64_t serial() const { return serial_; }
    // Ends the unit of work: commit or rollback. kSqlNoConnection without a connection.
    int32_t commit(Sqlca& ca);
    int32_t rollback(Sqlca& ca);
    // Ends the connection: with commit, a failed commit rolls back first; then disconnects.
    // Returns the code of the commit or rollback (the disconnect's own failure, if any, after it).
    int32_t end(Sqlca& ca, bool commit);

    void attach(Package* p);
    void detach(Package* p);

    // A connection still open when the process ends is rolled back and closed.
    ~Connection();

private:
    Connection() = default;
    void releasePackages();
    void freeHandles();
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    std::vector<Package*> packages_;
    uint64_t serial_ = 0;
};

}  // namespace zormig::sql
