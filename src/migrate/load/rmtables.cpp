// An old object server becomes a resource manager in place: its BASE_* tables are exported into 19
// load files (ExportOSData, on the object server's connection), loaded into the resource
// manager's RM* tables (LoadRMData) and adjusted there (FixUpRMTables, with the operator's mount
// points).
//
// "ACCESS.DEL" carries the object server's passwords as it stores them: the file is made readable
// by its owner only before the export writes into it, the operator is told so, and LoadRMData
// removes it once its rows are committed. No log line or message ever shows its rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "migrate/dbutil.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/console.h"
#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/descriptor.h"
#include "migrate/sql/zorpmiqv.h"
#include "zormigrate.h"

namespace zormig {

namespace {

// Declared ahead because the function type takes an entry and each entry holds a pointer of that
// function type.
struct OSTableExportEntry;
using ExportFunction = int32_t (*)(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile);

int32_t exportTable(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile);
int32_t exportMediaVolumes(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile);

// One object-server table and its resource-manager table.
struct OSTableExportEntry {
    // Chosen for each entry: exportTable fills the statement with commas only, exportMediaVolumes
    // also puts the database name into it.
    ExportFunction exportFunction;
    char szName[255];         // the data file: name + ".DEL"
    char szMessageFile[255];  // the export's message file
    // The target for LoadRMTable. It need not be unique: RMOBJECTS and RMVOLUMES are each loaded
    // from two files.
    char szRMTable[129];
    const char* select;       // each "%s" becomes "," (the media volumes: see exportMediaVolumes)
};

// ExportOSData and LoadRMData both walk this table, so each file written is also loaded, in the
// same order. Volumes are split by media type: type 99 goes to VOLUMES2, other types to VOLUMES.
// The two object exports join with qv2zorparts, so an object without a mapping row is left out;
// LoadOSMappingTable therefore has to run before the export.
constexpr OSTableExportEntry kOSTableExports[] = {
    {exportTable, "LIBSRVR", "LIBSRVREXP.ERR", "RMSERVER",
     "SELECT LIB_LIBRARYID%s 'WUZ'%s lib_libraryname%s 'ftp'%s lib_libraryid%s lib_libraryname%s 12322%s ''%s ''%s '' "
     "from base_libraryserver where lib_libraryid>1"},
    {exportTable, "ACCESS", "ACCESSEXP.ERR", "RMACCESS",
     "select acc_libraryid%s acc_userid%s acc_password%s 'publickey' from base_access where acc_libraryid>1"},
    {exportTable, "COLLECTION", "COLLCTEXP.ERR", "RMCOLLECTIONS",
     "select COL_COLLID%sCOL_COLLNAME%sCOL_STGGROUPID%sCOL_MGTCLASSID from base_collections"},
    {exportTable, "DEVMGR", "DEVMGREXP.ERR", "RMDEVMGR",
     "select dev_devmgrid%s 'ZORADDM'%s dev_enable%s dev_description%s dev_parameters%s 'Dev Class' from base_devmgr "
     "where dev_devmgrid > 3"},
    {exportTable, "MGTCLASS", "MGTCLASSEXP.ERR", "RMMGTCLASS",
     "select mgc_mgtclassid%smgc_mgtclassname from base_mgtclass"},
    {exportTable, "STGCLASS", "STGCLASEXP.ERR", "RMSTORAGECLASS",
     "select stc_stgclassid%s stc_stgclassname%s stc_attributes%s scd_devmgrid%s stc_objectserverid%s "
     "stc_remotecollname from base_storageclass, base_stgclsdevmgr where stc_stgclassid= scd_stgclassid"},
    {exportTable, "MGTTRANS", "MGTTRANSEXP.ERR", "RMMGTTRANSITION",
     "select mgp_mgtclassid%s mgp_sequencenum%s mgp_stgclassid%s mgp_sinceenter from base_mgttransition"},
    {exportTable, "OBJECTS", "OBJECTSEXP.ERR", "RMOBJECTS",
     "select 1%s zorobjectid%s VersionNum%s obj_collectionid%s obj_mgtclassid%s obj_stgclassid%s obj_attributes%s "
     "obj_retention%s obj_volumeid%s -1%s obj_path%s obj_status%s obj_size%s created%s lastupdated%s "
     "obj_referenceddate%s obj_actiondate%s obj_mgtclassdate%s obj_stgclassdate%s 'P'%s 'V'%s obj_objectname%s ''%s "
     "obj_filename%s zormimetype from base_objects, qv2zorparts where base_objects.obj_objectname = "
     "qv2zorparts.qvpartid"},
    {exportTable, "MEDIAOBJECTS", "MEDIAOBJECTSEXP.ERR", "RMOBJECTS",
     "select 1%s zorobjectid%s VersionNum%s mob_collectionid%s mob_mgtclassid%s mob_stgclassid%s mob_attributes%s "
     "mob_retention%s 2%s -1%s mob_path%s mob_stagingstatus%s mob_size%s created%s lastupdated%s "
     "mob_referenceddate%s mob_actiondate%s mob_mgtclassdate%s mob_stgclassdate%s mob_playstatus%s mob_volstatus%s "
     "mob_objectname%s ''%s mob_objectname%s zormimetype from base_objects_media, qv2zorparts where "
     "base_objects_media.mob_objectname = qv2zorparts.qvpartid"},
    {exportTable, "VOLUMES", "VOLUMESEXP.ERR", "RMVOLUMES",
     "select VOL_VolumeID%s Vol_Serial%s Vol_StgClassID%s Vol_Attributes%s Vol_MediaType%s 0%s Vol_Size%s "
     "Vol_FreeSpace%s Vol_Status%s 95%s Vol_NumBuckets%s Vol_ReferencedDate%s Vol_label%s ''%s ''%s Vol_OfflineLoc "
     "from base_volumes where vol_volumeid>1 and vol_mediatype <> 99"},
    {exportMediaVolumes, "VOLUMES2", "VOLUMES2EXP.ERR", "RMVOLUMES",
     "select VOL_VolumeID%s Vol_Serial%s Vol_StgClassID%s Vol_Attributes%s Vol_MediaType%s 2%s Vol_Size%s "
     "Vol_FreeSpace%s Vol_Status%s 95%s Vol_NumBuckets%s Vol_ReferencedDate%s concat(UPPER('/%s'),Vol_label)%s ''%s "
     "''%s Vol_OfflineLoc from base_volumes where vol_volumeid >1 and vol_mediatype=99"},
    {exportTable, "STGGRPCLASS", "STGGRPCLSEXP.ERR", "RMSTGGRPCLASS",
     "select SGC_STGGROUPID%sSGC_STGCLASSID from base_stggrpclass"},
    {exportTable, "STGGRPVOLUMES", "STGGRPVOLEXP.ERR", "RMSTGGRPVOLUME",
     "select SGV_STGGROUPID%s SGV_VOLUMEID from base_stggrpvolume"},
    {exportTable, "STGGROUP", "STORGRPEXP.ERR", "RMSTORAGEGROUP",
     "select STG_STGGROUPID%s STG_STGGROUPNAME from base_storagegroup"},
    {exportTable, "SYNCPARM", "SYNCPARMEXP.ERR", "RMSYNCPARM",
     "select  SPM_SYNCPARMID%sSPM_SYNCMETHOD%sSPM_SYNCSTARTDATE%sSPM_SYNCENDDATE from base_syncparm"},
    {exportTable, "SYNCREPORT", "SYNCREPEXP.ERR", "RMSYNCREPORT",
     "select RPT_SYNCREPORTID%sRPT_SYNCATTRIBUTES%sRPT_SYNCTOTALCOUNT%sRPT_SYNCERRORCOUNT%sRPT_SYNCSTARTDATE%s"
     "RPT_SYNCENDDATE from base_syncreport"},
    {exportTable, "SYNCSCHED", "SYNCSCHDEXP.ERR", "RMSYNCSCHED",
     "select SCH_SYNCSCHEDID%sSCH_SYNCENABLE%sSCH_SYNCATTRIBUTES%sSCH_SYNCSHEDYY%sSCH_SYNCSHEDMM%sSCH_SYNCSHEDDD%s"
     "SCH_SYNCSTARTTIME%sSCH_SYNCSHEDMINUTE from base_syncsched"},
    {exportTable, "SYNCSTAT", "SYNCSTATEXP.ERR", "RMSYNCSTATUS",
     "select STS_SYNCSTATUSID%sSTS_SYNCATTRIBUTES%sSTS_SYNCERRMSG from base_syncstatus"},
    {exportTable, "SYNCVOL", "SYNCVOLEXP.ERR", "RMSYNCVOL", "select SVL_SYNCVOLID%sSVL_VOLUMEID from base_syncvol"},
};
// The array takes its size from its entries, so an entry lost or added by accident would otherwise
// compile unnoticed.
static_assert(std::size(kOSTableExports) == 19);

// Must stay equal to the szName of the password entry. exportOSData recognises the entry by it,
// and loadRMData builds the name of the file to delete from it.
constexpr std::string_view kAccessFile = "ACCESS";

// The template with every "%s" filled: the one inside UPPER('/...') (when `literal` is given)
// with the content of an SQL string literal, all others with ",".
std::string fillTemplate(std::string_view text, std::optional<std::string_view> literal) {
    // As an example, "select mgc_mgtclassid%smgc_mgtclassname" becomes "select
    // mgc_mgtclassid,mgc_mgtclassname", while with the literal OSDB1 the text
    // "concat(UPPER('/%s'),Vol_label)" becomes "concat(UPPER('/OSDB1'),Vol_label)".
    constexpr std::string_view kInLiteral = "UPPER('/%s')";
    std::string out;
    out.reserve(text.size() + 64);
    for (size_t i = 0; i < text.size();) {
        // Tested before the plain "%s" and skipped as a whole, so the placeholder inside the
        // quotes is never reached by the comma branch, which would turn it into '/,'.
        if (literal && text.substr(i).starts_with(kInLiteral)) {
            out += "UPPER('/";
            out += literalText(*literal);
            out += "')";
            i += kInLiteral.size();
        } else if (text.substr(i).starts_with("%s")) {
            out += ',';
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Leaves the export's result in ErrorCode and the full message in the control block. exportOSData
// then moves that result to ExtErrorCode and puts its own step code into ErrorCode, without
// setting another message.
int32_t runExport(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile, const std::string& select) {
    const int32_t rc = ExportToFile(select.c_str(), dataFile, e.szMessageFile, 0, &cb.ExtErrorCode);
    if (rc == 0) return 0;
    cb.ErrorCode = rc;
    setMessage(cb, kTagUT, "Error exporting data. Export File Name: %s Export Statement: %s Export Error File: %s\n",
               dataFile, select, e.szMessageFile);
    return rc;
}

int32_t exportTable(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile) {
    return runExport(cb, e, dataFile, fillTemplate(e.select, std::nullopt));
}

// The database name becomes the first part of the twelfth-from-first-style label column: the
// server evaluates UPPER('/name') and puts the volume's label behind it.
int32_t exportMediaVolumes(ControlBlock& cb, const OSTableExportEntry& e, const char* dataFile) {
    return runExport(cb, e, dataFile, fillTemplate(e.select, fieldText(cb.QV7DBName)));
}

// The passwords' file exists, empty and readable by its owner only, before anything is written
// into it (the export truncates a file and keeps its mode). False when that cannot be made.
bool ownerOnly(const char* path) {
    // O_TRUNC drops the rows of an earlier export, and O_NOFOLLOW makes the open fail when the
    // name is a symbolic link, so the passwords do not land in a file elsewhere.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only for a file it creates; one that existed keeps its old
    // mode, perhaps readable by others, until this call.
    const bool ok = fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// Stops at the first table that fails. Files already written stay on disk, ACCESS.DEL among them
// once its turn has come.
int32_t exportOSData(ControlBlock& cb) {
    for (const OSTableExportEntry& e : kOSTableExports) {
        const std::string dataFile = "./" + std::string(e.szName) + ".DEL";
        // Compares the characters, not the addresses, because one side is a string_view.
        if (e.szName == kAccessFile) {
            // Has to happen before the export function runs: a file first created by the export
            // would get its mode from there.
            if (!ownerOnly(dataFile.c_str())) {
                // Taken at once, since the calls that build the report may change errno.
                const int32_t err = errno;
                return fail(cb, kTagUT, ZOR_MIGERR_EXPORT_OS_DATA, err)
                    .message("Error opening the export file %s for its owner only: %s\n", dataFile, std::strerror(err));
            }
            console().write(format("%s holds the object server's passwords: it is readable by its owner only.\n"
                                   "Carry it to the resource manager with care; LoadRMData removes it once loaded.\n",
                                   dataFile));
        }
        const int32_t rc = e.exportFunction(cb, e, dataFile.c_str());
        if (rc != 0) {
            cb.ExtErrorCode = rc;
            cb.ErrorCode = ZOR_MIGERR_EXPORT_OS_DATA;
            return ZOR_MIGERR_EXPORT_OS_DATA;
        }
    }
    return 0;
}

// Makes its own connection and closes it on success and on a failed load or commit. All 19 files
// are one unit of work, so a failure in the last one also takes back the first. The files are
// looked up in the current directory, where ExportOSData writes them.
int32_t loadRMData(ControlBlock& cb) {
    if (!ordinaryIdentifier(cb.QV8AdminID)) return refuseIdentifier(cb, kTagUT, ZOR_MIGERR_CONNECT_NEW_DB, "QV8AdminID");
    if (int32_t rc = ConnectNewDatabase(cb)) return rc;
    for (const OSTableExportEntry& e : kOSTableExports) {
        const std::string dataFile = std::string(e.szName) + ".DEL";
        // Goes through the exported function, which neither commits nor rolls back; that is left
        // to this loop.
        const int32_t rc = LoadRMTable(&cb, dataFile.c_str(), e.szRMTable);
        if (rc != 0) {
            RollbackAndDisconnect();  // none of the files stays: the tables are as they were
            return fail(cb, kTagUT, ZOR_MIGERR_LOAD_RM_DATA, rc)
                .message("Error loading the resource manager table %s from %s, Load Error Code: %d (%s %d)\n",
                         e.szRMTable, dataFile, rc);
        }
    }
    // As in the other steps, a positive code is only a warning. The password file is still in
    // place at this point, so a failed commit can be followed by another attempt with the same
    // files.
    if (const int32_t code = CommitChecked(); code < 0) {
        RollbackAndDisconnect();
        return fail(cb, kTagUT, ZOR_MIGERR_LOAD_RM_DATA, code)
            .message("Error committing the resource manager tables, SQL Code: %d (%s %d)\n", code);
    }
    Disconnect();
    // The passwords are in the resource manager now: their file goes.
    const std::string access = std::string(kAccessFile) + ".DEL";
    // A file that is already gone is fine. Any other failure is only told to the operator and the
    // step still returns 0, because the rows are committed and loading them again would be wrong.
    if (::unlink(access.c_str()) != 0 && errno != ENOENT)
        console().write(format("%s could not be removed (%s): remove it by hand.\n", access, std::strerror(errno)));
    return 0;
}

// The message file is named after the table, not the data file, so OBJECTS.DEL and
// MEDIAOBJECTS.DEL both name RMOBJECTSLOAD.ERR. The load's result goes to ExtErrorCode even when
// it is 0.
int32_t loadRMTable(ControlBlock& cb, const char* dataFile, const char* table) {
    const std::string messages = std::string(table) + "LOAD.ERR";
    const int32_t rc = LoadTable(dataFile, messages.c_str(), table, 0);
    cb.ExtErrorCode = rc;
    return rc;
}

constexpr const char* kTransitionUpdate = "UPDATE RMMGTTRANSITION SET MGP_SINCEENTER = -1 WHERE MGP_SINCEENTER = 0";
// Volumes that already have a mount point are not selected, so a repeated run asks only for those
// still empty.
constexpr const char* kVolumeQuery =
    "select vol_logicalname from rmvolumes where length( vol_mountpoint)=0 and vol_mediatype=0";

// Needs an open connection to the resource manager's database; it makes none itself, and
// LoadRMData closes its own at the end. The transition update and all mount points are one unit of
// work. The first argument of FetchColumns selects the action: 0 opens the cursor, 1 fetches a
// row, 2 closes it.
int32_t fixUpRMTables(ControlBlock& cb) {
    const int32_t transition = ExecImmediate(kTransitionUpdate);
    // A failure here does not stop the volumes from being handled: it is reported after their
    // commit.
    cb.ErrorCode = transition;  // held until the volumes are done

    // The descriptor points at this buffer, so each fetch replaces the label in it.
    char name[255] = "";
    sql::SqlColumn column{};
    column.data = name;
    column.capacity = sizeof name;
    sql::SqlDescriptor d{.column = &column};
    const int32_t opened = FetchColumns(0, kVolumeQuery, 1, &d);
    column.type = 460;  // the name as terminated text, whatever its column's type
    if (const int32_t code = opened) {
        cb.ExtErrorCode = code;
        // Also takes back the transition update made above.
        Rollback();
        setMessage(cb, kTagUT, "Error Opening fetch columns cursor Query Text: %s, SQL Code: %d (%s %d)\n",
                   kVolumeQuery, code);
        return code;
    }
    int32_t fetched;
    // Ends on any nonzero code, be it the end of the rows or an error; the two are told apart
    // after the loop.
    while ((fetched = FetchColumns(1, nullptr, 1, &d)) == 0) {
        console().write(format("Enter the mount point for Volume Label: %s\n", name));
        char mountPoint[256] = "";
        const Answer a = console().readWord(mountPoint, sizeof mountPoint);
        int32_t code = 0;
        // Only a complete word reaches the database. An answer that is too long gets its own code,
        // and every other outcome counts as a bad argument, so the common failure path below
        // handles them all.
        if (a == Answer::Ok)
            code = SetMountPoint(mountPoint, name);
        else
            code = setRefusal(qv::package().sqlca(), a == Answer::TooLong ? sql::kSqlTextTooLong : sql::kSqlBadArgument);
        if (code != 0) {
            cb.ExtErrorCode = code;
            // The cursor is closed before the rollback, and the mount points entered for earlier
            // volumes are lost with it: a new run asks for them again.
            FetchColumns(2, nullptr, 1, &d);
            Rollback();
            setMessage(cb, kTagUT, "Error setting mount point for volume: %s Return Code: %d\n", name, code);
            return code;
        }
        // Cleared only after the failure path, whose message still needs the label. Nothing of a
        // longer label can then remain behind a shorter one.
        std::memset(name, 0, sizeof name);
    }
    // Closes the cursor after a normal end and after an error alike. The fetch's code is safe in
    // its own variable, so the close cannot hide it.
    FetchColumns(2, nullptr, 1, &d);
    if (fetched != sql::kSqlNoRow) {
        // A fetch that fails is no end of the volumes: nothing of the fix-up stays.
        cb.ExtErrorCode = fetched;
        Rollback();
        setMessage(cb, kTagUT, "Error fetching the volumes without mount point. SQL Code: %d (%s %d)\n", fetched);
        return fetched;
    }
    Commit();
    // kSqlNoRow means that no transition had the value 0, which is no failure. With a real error
    // the mount points are already committed and stay; only the return value and the message tell
    // of the update.
    if (transition != 0 && transition != sql::kSqlNoRow) {
        setMessage(cb, kTagUT, "Error fixing up the RMMGTTRANSITION Table\n");
        return transition;
    }
    // Reads the code the commit left in the package, so no other SQL may be put between the two.
    if (const int32_t code = qv::package().code(); code < 0) {
        cb.ExtErrorCode = code;
        Rollback();
        setMessage(cb, kTagUT, "Error committing the fixed-up resource manager tables. SQL Code: %d (%s %d)\n", code);
        return code;
    }
    // The field may still hold kSqlNoRow from the transition update, which must not look like an
    // error to the caller.
    cb.ErrorCode = 0;
    return 0;
}

}  // namespace

}  // namespace zormig

extern "C" {

ZORMIG_API int32_t ExportOSData(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_EXPORT_OS_DATA;
    return zormig::guardStep(cb, ZOR_MIGERR_EXPORT_OS_DATA, [&] { return zormig::exportOSData(*cb); });
}

ZORMIG_API int32_t LoadRMData(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_LOAD_RM_DATA;
    return zormig::guardStep(cb, ZOR_MIGERR_LOAD_RM_DATA, [&] { return zormig::loadRMData(*cb); });
}

// Loads one file and leaves the commit to the caller. Null arguments and unexpected failures are
// answered with SQL codes, not with the step codes that ExportOSData and LoadRMData use.
ZORMIG_API int32_t LoadRMTable(ControlBlock* cb, const char* dataFile, const char* table) {
    if (!cb || !dataFile || !table) return zormig::sql::kSqlBadArgument;
    return zormig::guardStep(cb, zormig::sql::kSqlServerError, [&] { return zormig::loadRMTable(*cb, dataFile, table); });
}

ZORMIG_API int32_t FixUpRMTables(ControlBlock* cb) {
    // An SQL code as well, in line with the other codes this step returns.
    if (!cb) return zormig::sql::kSqlBadArgument;
    return zormig::guardStep(cb, zormig::sql::kSqlServerError, [&] { return zormig::fixUpRMTables(*cb); });
}

}  // extern "C"
