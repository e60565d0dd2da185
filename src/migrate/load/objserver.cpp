// The command-line steps on an old object server's database: its preparation (the common package,
// the parts mapping table QV2ZORPARTS, the synchronisation tables) and the load of the two mapping
// files that the user-data export wrote for it.
//
// PrepareOSDB connects and leaves the connection open for the steps that follow in the process;
// a failure after the connect rolls back what it made and disconnects, so a failed preparation
// leaves the database as it was (the server's DDL is transactional). LoadOSMappingTable runs on
// that connection: its two loads are one unit of work, committed together.
#include <cstring>
#include <string>
#include <string_view>

#include "migrate/dbutil.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"
#include "zormigrate.h"

namespace zormig {

namespace {

// The only "%s" is the table space, which CreatePartsMappingTable fills through format(). A name
// cannot be passed as a parameter of such a statement, so it must be checked as an ordinary
// identifier before it gets here.
constexpr const char* kCreateParts =
    "CREATE TABLE QV2ZORPARTS (QVPARTID CHAR(44) NOT NULL, ZOROBJECTID CHAR(26) NOT NULL, ZORMIMETYPE VARCHAR(128) "
    "NOT NULL, TEXTFLAG SMALLINT NOT NULL, QVCOMPID INTEGER NOT NULL, VERSIONNUM INTEGER NOT NULL, LASTUPDATED "
    "TIMESTAMP NOT NULL, CREATED TIMESTAMP NOT NULL, USERID CHAR(26) NOT NULL, INETADDR CHAR(128) NOT NULL, "
    "RMACCESS CHAR(128) NOT NULL, LSDBNAME VARCHAR(128) NOT NULL, PORT INTEGER NOT NULL) IN %s";
// QVPARTID is the column on which the OBJECTS and MEDIAOBJECTS exports join this table to the
// object server's own tables.
constexpr const char* kCreatePartsIndex = "CREATE INDEX QV7PARTID ON QV2ZORPARTS (QVPARTID)";

// One table to create: CreateSyncTables runs the statement and hands the name back to its caller
// when the statement fails.
struct SyncTable {
    const char* name;
    const char* create;
};

// Created in this order. BASE_SYNCVOL has a foreign key to BASE_VOLUMES, which is not in this list
// and so must exist in the database beforehand. The longest names have 15 characters, and
// prepareOSDB sizes its buffer for them; a longer name added here would be cut in its message.
constexpr SyncTable kSyncTables[] = {
    {"BASE_SYNCSCHED",
     "CREATE TABLE BASE_SYNCSCHED ( SCH_SYNCSCHEDID INTEGER NOT NULL, SCH_SYNCENABLE CHAR NOT NULL, "
     "SCH_SYNCATTRIBUTES INTEGER NOT NULL, SCH_SYNCSHEDYY SMALLINT NOT NULL, SCH_SYNCSHEDMM SMALLINT NOT NULL, "
     "SCH_SYNCSHEDDD SMALLINT NOT NULL, SCH_SYNCSTARTTIME CHAR(4) NOT NULL, SCH_SYNCSHEDMINUTE SMALLINT NOT NULL, "
     "PRIMARY KEY ( SCH_SYNCSCHEDID ) )"},
    {"BASE_SYNCSTATUS",
     "CREATE TABLE BASE_SYNCSTATUS ( STS_SYNCSTATUSID INTEGER NOT NULL, STS_SYNCATTRIBUTES INTEGER NOT NULL, "
     "STS_SYNCERRMSG VARCHAR(300) NOT NULL, PRIMARY KEY ( STS_SYNCSTATUSID ) )"},
    {"BASE_SYNCREPORT",
     "CREATE TABLE BASE_SYNCREPORT ( RPT_SYNCREPORTID INTEGER NOT NULL, RPT_SYNCATTRIBUTES INTEGER NOT NULL, "
     "RPT_SYNCTOTALCOUNT INTEGER NOT NULL, RPT_SYNCERRORCOUNT INTEGER NOT NULL, RPT_SYNCSTARTDATE VARCHAR(35) NOT "
     "NULL, RPT_SYNCENDDATE VARCHAR(35) NOT NULL, PRIMARY KEY ( RPT_SYNCREPORTID ) )"},
    {"BASE_SYNCVOL",
     "CREATE TABLE BASE_SYNCVOL ( SVL_SYNCVOLID SMALLINT NOT NULL, SVL_VOLUMEID SMALLINT NOT NULL, PRIMARY KEY ( "
     "SVL_SYNCVOLID ), FOREIGN KEY ( SVL_VOLUMEID ) REFERENCES BASE_VOLUMES ON DELETE RESTRICT ON UPDATE RESTRICT )"},
    {"BASE_SYNCPARM",
     "CREATE TABLE BASE_SYNCPARM ( SPM_SYNCPARMID  SMALLINT NOT NULL, SPM_SYNCMETHOD INTEGER NOT NULL, "
     "SPM_SYNCSTARTDATE TIMESTAMP NOT NULL, SPM_SYNCENDDATE TIMESTAMP NOT NULL, PRIMARY KEY ( SPM_SYNCPARMID ) )"},
};

// A create step counts as done when it succeeded or when the object is there already, which lets a
// preparation be repeated. The caller passes the code that means "exists" for its kind of object,
// as tables and indexes have different ones. Any other code, a positive warning included, is a
// failure.
bool accepted(int32_t code, int32_t exists) { return code == 0 || code == exists; }

// Records the refusal in the package's SQLCA as a bad name, so that a table space refused here
// looks to callers like one the server rejected.
int32_t tableSpaceRefused() { return setRefusal(qv::package().sqlca(), sql::kSqlBadName); }

// The name before its first blank: the object server's name in a fixed-width field.
std::string cutAtBlank(std::string_view name) { return std::string(name.substr(0, name.find(' '))); }

// Both identifier checks come before the connect, so their failures need no rollback. After the
// connect, each failure path keeps its code in a local constant, calls RollbackAndDisconnect and
// only then builds the report, so the cleanup cannot replace the code that is reported.
int32_t prepareOSDB(ControlBlock& cb) {
    if (!ordinaryIdentifier(cb.QV7AdminID))
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, "QV7AdminID");
    // The table space enters a statement text: only an ordinary identifier does.
    if (!isOrdinaryIdentifier(cb.QV8SchemaID)) {
        // Reported just like a failed CREATE further down, since the caller sees the same step
        // fail either way.
        const int32_t code = tableSpaceRefused();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, code)
            .inserts("%d,%s,%d", "QV2ZORPARTS", code)
            .message("Error creating the QV2ZORPARTS mapping table.SQL Code: %d (%s %d)\n", code);
    }
    if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    const int32_t bound = BindPackage("zorpmiqv.bnd", cb.QV7AdminID, "osbind.err");
    // Stored on success too, so a zero replaces whatever an earlier step left in the field.
    cb.ExtErrorCode = bound;
    if (bound != 0) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_BIND_OLD, bound)
            .inserts("%d,%d,%s,%s,%s", bound, "osbind.err", "zorpmiqv.bnd", cb.QV7DBName)
            .message("Error bidning to the QV7 Object Server.  DB Name: %s Bind File: %s Bind Return Code: %ld "
                     "Bind Error File: %s (%s %d)\n",
                     cb.QV7DBName, "zorpmiqv.bnd", bound, "osbind.err");
    }
    if (const int32_t code = CreatePartsMappingTable(cb.QV8SchemaID)) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, code)
            .inserts("%d,%s,%d", "QV2ZORPARTS", code)
            .message("Error creating the QV2ZORPARTS mapping table.SQL Code: %d (%s %d)\n", code);
    }
    // Exactly large enough for the longest name: "BASE_SYNCSTATUS" is 15 characters plus the
    // terminator.
    char table[16] = "";
    if (const int32_t code = CreateSyncTables(table, sizeof table)) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, code)
            .inserts("%d,%s,%d", table, code)
            .message("Error Creating Base_Sync Tables in the QV7 Lib Server DB. Table Name: %s SQL Return Code: %ld "
                     "(%s %d)\n",
                     table, code);
    }
    // Only a negative code fails the commit; a positive one is a warning and the preparation
    // stands.
    if (const int32_t code = CommitChecked(); code < 0) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_CREATE_MAPPING_TABLES, code)
            .inserts("%d,%s,%d", "QV2ZORPARTS", code)
            .message("Error creating the QV2ZORPARTS mapping table.SQL Code: %d (%s %d)\n", code);
    }
    return 0;
}

// Shared by both loads and the commit. The rollback comes first and covers whatever the earlier
// load put in, so a failure in the second file also takes back the first.
int32_t loadFailed(ControlBlock& cb, const std::string& file, int32_t result, const std::string& messageFile) {
    Rollback();  // neither file stays: the table is as it was
    return fail(cb, kTagUT, ZOR_MIGERR_LOAD_OS_MAPPING, result)
        .message("Error Loading Data in the OS Mapping Table\nLoad File: %s, Load Error Code: %d\nLoad Error File: %s\n",
                 file, result, messageFile);
}

int32_t loadOSMappingTable(ControlBlock& cb) {
    // The administrator id names the schema of the statistics.
    if (!ordinaryIdentifier(cb.QV7AdminID))
        return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_LOAD_OS_MAPPING, "QV7AdminID");
    // For a QV7DBName of "OSDB1" padded with blanks, the files are OSDB1OBJS.DEL and
    // OSDB1REPLICAS.DEL, and both loads name OSDB1LOAD.ERR as their message file. Without the cut,
    // the padding would end up inside the file names.
    const std::string name = cutAtBlank(fieldText(cb.QV7DBName));
    const std::string objs = name + "OBJS.DEL", replicas = name + "REPLICAS.DEL", messages = name + "LOAD.ERR";
    int32_t rc = LoadTable(objs.c_str(), messages.c_str(), "QV2ZORPARTS", 1);
    cb.ExtErrorCode = rc;
    if (rc != 0) return loadFailed(cb, objs, rc, messages);
    rc = LoadTable(replicas.c_str(), messages.c_str(), "QV2ZORPARTS", 0);
    cb.ExtErrorCode = rc;
    if (rc != 0) return loadFailed(cb, replicas, rc, messages);
    // The message names the replicas file because it was the last one loaded, but the rollback
    // concerns the rows of both.
    if (const int32_t code = CommitChecked(); code < 0) {
        cb.ExtErrorCode = code;
        return loadFailed(cb, replicas, code, messages);
    }
    // The statistics of the table in the administrator's schema.
    std::string table = std::string(cb.QV7AdminID) + ".QV2ZORPARTS";
    // Folds ASCII letters only, independent of the locale: "osadmin.QV2ZORPARTS" becomes
    // "OSADMIN.QV2ZORPARTS".
    for (char& c : table)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Runs after the commit, when the rows are already permanent; its result does not change what
    // the step returns. The Commit that follows ends the unit of work the statistics ran in.
    RunStats(table.c_str());
    Commit();
    return 0;
}

}  // namespace

}  // namespace zormig

extern "C" {

// Works on the connection that is already open and does not commit: the caller decides whether the
// new table stays. Returns 0 or the SQL code of the statement that failed.
ZORMIG_API int32_t CreatePartsMappingTable(const char* tableSpace) {
    using namespace zormig;
    // Building the statement text can throw, and no exception may cross the C interface, so it
    // becomes an SQL code here.
    try {
        if (!tableSpace || !isOrdinaryIdentifier(tableSpace)) return tableSpaceRefused();
        // The result is not examined, because on a database prepared for the first time there is
        // no table to drop.
        ExecImmediate("DROP TABLE QV2ZORPARTS");  // an earlier mapping is always discarded
        int32_t code = ExecImmediate(format(kCreateParts, tableSpace).c_str());
        if (!accepted(code, sql::kSqlObjectExists)) return code;
        code = ExecImmediate(kCreatePartsIndex);
        return accepted(code, sql::kSqlIndexExists) ? 0 : code;
    } catch (...) {
        return sql::kSqlServerError;
    }
}

// Stops at the first failure and copies that table's name into the caller's buffer; on success the
// buffer is not touched. Tables created before the failure remain until the caller rolls back.
ZORMIG_API int32_t CreateSyncTables(char* table, int32_t size) {
    using namespace zormig;
    for (const SyncTable& t : kSyncTables) {
        const int32_t code = ExecImmediate(t.create);
        if (accepted(code, sql::kSqlObjectExists)) continue;
        if (table && size > 0) {
            // Cuts the name to what the buffer holds: with a size of 8, "BASE_SYNCVOL" becomes
            // "BASE_SY" and the terminator.
            const size_t n = std::min(std::strlen(t.name), static_cast<size_t>(size - 1));
            std::memcpy(table, t.name, n);
            table[n] = '\0';
        }
        return code;
    }
    return 0;
}

ZORMIG_API int32_t PrepareOSDB(ControlBlock* cb) {
    // Without a control block there is nowhere to record an error, so the return value alone
    // carries it.
    if (!cb) return ZOR_MIGERR_CONNECT_OLD_DB;
    return zormig::guardStep(cb, ZOR_MIGERR_CREATE_MAPPING_TABLES, [&] { return zormig::prepareOSDB(*cb); });
}

ZORMIG_API int32_t LoadOSMappingTable(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_LOAD_OS_MAPPING;
    return zormig::guardStep(cb, ZOR_MIGERR_LOAD_OS_MAPPING, [&] { return zormig::loadOSMappingTable(*cb); });
}

}  // extern "C"
