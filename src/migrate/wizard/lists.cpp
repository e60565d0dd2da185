// The wizard's lists and the object-server pairs: GetLanguageList, GetPrivilegeList,
// GetObjectServerList (the old library server's rows, one routine over the table of the three),
// GetResMgrList (the new system's resource managers through zorclient) and SetOStoRMMapping.
#include <string.h>

#include <cstdlib>
#include <string_view>

#include "migrate/oldconnect.h"
#include "migrate/records.h"
#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/security.h"
#include "migrate/sql/c7/storage.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate/verify/verify.h"
#include "zorclient.h"

namespace zormig {

namespace {

// A list of the old library server: its statements and what it reports, word for word.
template <class Record>
struct OldList {
    int32_t code;  // the reading code of the list
    // Called with an open connection; a nonzero return fails the list and is reported as the SQL
    // code.
    int32_t (*count)(int32_t* count);
    // One routine drives the whole cursor: action 0 opens it, 1 fetches the next row into the
    // record, 2 closes it. The record is null for opening and closing.
    int32_t (*cursor)(int32_t action, Record* record);
    MessageFormat<int32_t> countFailed;
    MessageFormat<> noMemory;
    MessageFormat<int32_t> openFailed;
    MessageFormat<int32_t> fetchFailed;
    int32_t fetchInsert;  // the last insert of a failed fetch
};

constexpr OldList<LanguageRecord> kLanguages{
    ZOR_MIGERR_READ_LANGUAGES,
    CountLanguageList,
    LanguageListCursor,
    "Error getting count of languages. DB SQL Code: %ld (%s %d)",
    "Memory Allocation Failed (%s %d)",
    "Error Opening Language query curosr. DB SQL Code: %ld (%s %d)",
    "Error Fetching Language query cursor. DB SQL Code: %ld (%s %d)",
    1};

constexpr OldList<PrivilegeSetRecord> kPrivilegeSets{
    ZOR_MIGERR_READ_PRIV_SETS,
    CountPrivSetList,
    PrivSetListCursor,
    "Error Getting count of Privs. DB SQL Code: %ld (%s %d)",
    "Error Allocating memory",
    "Error Openining Privs query cursor. DB SQL Code: %ld (%s %d)",
    "Error Fetching Privs query cursor. DB SQL Code: %ld (%s %d)",
    0};

constexpr OldList<ObjectServerRecord> kObjectServers{
    ZOR_MIGERR_READ_OBJECT_SERVERS,
    CountObjectServers,
    ObjectServerCursor,
    "Error Getting count of OSs. DB SQL Code: %ld (%s %d)",
    "Memory Allocation Error. (%s %d)",
    "Error Opening OS query cursor. DB SQL Code: %ld (%s %d)",
    "Error Fetching OS query cursor. DB SQL Code: %ld (%s %d)",
    2};

// Used before anything connects, so a refused call has no connection to give back.
int32_t refuseArguments(ControlBlock& cb, int32_t code) {
    return fail(cb, kTagUT, code, sql::kSqlBadArgument)
        .inserts("%d,%d", sql::kSqlBadArgument)
        .message("Invalid argument: a list step needs its count and its array pointer (%s %d)\n");
}

// Reads `list` into a zeroed array of *count records. `connect`: the step connects to the old
// library server and disconnects on every path; otherwise it works on its caller's connection.
// `made` sees the array as soon as it exists.
template <class Record>
int32_t readList(ControlBlock& cb, const OldList<Record>& list, int32_t* count, Record** records, bool connect,
                 void (*made)(ControlBlock&, Record*, int32_t) = nullptr) {
    if (!count || !records) return refuseArguments(cb, list.code);
    // An unsuccessful connect returns before `end` exists, so the disconnect below belongs only to
    // a connection that was really made here.
    if (connect)
        if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    // The destructor runs on each return below, so none of them has to disconnect by hand. With
    // `connect` false it does nothing and the caller's connection stays open.
    struct End {
        bool connected;
        ~End() {
            if (connected) Disconnect();
        }
    } end{connect};

    int32_t rc = list.count(count);
    cb.ExtErrorCode = rc;
    if (rc != 0) return fail(cb, kTagUT, list.code, rc).inserts("%d,%d,0,0", rc).message(list.countFailed, rc);
    // An empty list is a success: nothing is allocated, *records keeps what the caller had in it
    // and `made` is not called. Callers must look at the count before the pointer.
    if (*count <= 0) return 0;

    Record* array = allocRecords<Record>(static_cast<size_t>(*count));
    if (!array) return fail(cb, kTagUT, ZOR_MIGERR_NO_MEMORY, 0).inserts("%d").message(list.noMemory);
    *records = array;
    // This comes before the cursor is opened, so an array handed to `made` already has its owner
    // when opening or fetching fails, and the error returns below need not free it.
    if (made) made(cb, array, *count);

    rc = list.cursor(0, nullptr);
    cb.ExtErrorCode = rc;
    if (rc != 0) return fail(cb, kTagUT, list.code, rc).inserts("%d,%d,0,%d", rc, 0).message(list.openFailed, rc);
    // The array holds exactly *count records, so the loop stops there even if the table has grown
    // since it was counted. If it has shrunk, the fetch ends the loop with the no-row code
    // instead.
    int32_t filled = 0;
    while (filled < *count && (rc = list.cursor(1, &array[filled])) == 0) ++filled;
    // The cursor is closed before the fetch's code is looked at, so a failed fetch does not leave
    // it open. The result of the close is only recorded; `rc` still holds the fetch's code, which
    // alone decides the outcome.
    cb.ExtErrorCode = list.cursor(2, nullptr);
    // Running out of rows is a normal end. Any other nonzero code from the last fetch fails the
    // list.
    if (rc != 0 && rc != sql::kSqlNoRow)
        return fail(cb, kTagUT, list.code, rc)
            .inserts("%d,%d,0,%d", rc, list.fetchInsert)
            .message(list.fetchFailed, rc);
    return 0;
}

// The object servers are the block's list too: the one they replace is given back.
void keepObjectServers(ControlBlock& cb, ObjectServerRecord* array, int32_t count) {
    // Freeing the replaced array invalidates the pointer an earlier GetObjectServerList handed
    // out, since caller and block share one array. The comparison keeps the block from freeing the
    // array it is about to store.
    if (cb.ObjectServerList != array) std::free(cb.ObjectServerList);
    cb.ObjectServerList = array;
    cb.NumObjectServers = count;
}

// Bounds the length by the field's size, so a field filled to its last byte without a terminator
// is still read correctly. The view points into the field and lives no longer than it.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

int32_t getResMgrList(ControlBlock& cb, int32_t* count, _ZORRESOURCEMGR_STRUCT** out) {
    if (!count || !out) return refuseArguments(cb, ZOR_MIGERR_LIST_RMS);
    // The session made here is also the one that gives the rows back at the end, so it has to stay
    // in the block until this function returns.
    if (int32_t rc = LogonToNewServer(cb)) return rc;

    _ZORRC_STRUCT block{};
    int32_t domain = 2;
    short all = -1;
    const int32_t rc = ZORListResourceMgr(cb.ApiConnection, cb.ApiSession, &domain, &all, cb.LangCode, &block);
    cb.ExtErrorCode = rc;
    // The client answers a list without rows with 7123 (the arguments here are always valid).
    const bool noRows = rc == ZOR_RC_INVALID_PARAMETER && block.lParam1 == 0 && !block.pParam1;
    if (rc != 0 && !noRows)
        return fail(cb, kTagUT, ZOR_MIGERR_LIST_RMS, rc)
            .inserts("%d,%d,%d,0", block.lExtRC, rc)
            .message("ZORLIstResourceMgr Error. Ret Code: %ld, ExtRet Code: %ld (%s %d)", rc, block.lExtRC);

    auto* rows = static_cast<_ZORRESOURCEMGR_STRUCT*>(block.pParam1);
    // The count is believed only when there is a row pointer; the answer without rows therefore
    // becomes n = 0 and takes the empty path below.
    const int32_t n = rows ? block.lParam1 : 0;
    // The server's rows go back once read; the passwords they carry are wiped first.
    struct GiveBack {
        ControlBlock& cb;
        _ZORRESOURCEMGR_STRUCT* rows;
        int32_t n;
        // Runs on every return from here on, including the one after a failed allocation. The wipe
        // must precede ZORFree, because the memory is no longer ours afterwards. A separate block
        // takes the result of the free, so the outcome of the listing is not disturbed.
        ~GiveBack() {
            if (!rows) return;
            for (int32_t i = 0; i < n; ++i) explicit_bzero(rows[i].szRMPassword, sizeof rows[i].szRMPassword);
            _ZORRC_STRUCT freed{};
            ZORFree(cb.ApiConnection, cb.ApiSession, rows, &freed);
        }
    } giveBack{cb, rows, n};

    if (n <= 0) {
        *count = 0;
        *out = nullptr;
        return 0;
    }
    // Sized for all the server's rows, before filtering, so `taken` can never pass its end.
    auto* array = allocRecords<_ZORRESOURCEMGR_STRUCT>(static_cast<size_t>(n));
    if (!array) return fail(cb, kTagUT, ZOR_MIGERR_NO_MEMORY, 0).inserts("%d").message("Memory Allocation Failed (%s %d)");
    int32_t taken = 0;
    // Keeps the first row of each name among those whose access type is exactly "http". For
    // example, rows A/http, B/other, A/http, C/http give A and C: B fails the type test, the
    // second A is found in array[0], and `taken` ends at 2.
    for (int32_t i = 0; i < n; ++i) {
        const _ZORRESOURCEMGR_STRUCT& row = rows[i];
        if (fieldText(row.szRMAccessTypeName) != "http") continue;
        bool seen = false;
        for (int32_t j = 0; j < taken && !seen; ++j) seen = fieldText(array[j].szRMName) == fieldText(row.szRMName);
        if (seen) continue;
        // The row is copied because the server's own array is wiped and freed when this function
        // returns.
        array[taken] = row;
        // The list lives as long as the process: it holds no password.
        explicit_bzero(array[taken].szRMPassword, sizeof array[taken].szRMPassword);
        ++taken;
    }
    *count = taken;
    *out = array;
    // The block takes over the array given to the caller, so the caller must not free it, and a
    // pointer from an earlier call is invalid from here on.
    if (cb.ResMgrList != array) std::free(cb.ResMgrList);
    cb.ResMgrList = array;
    cb.NumResMgrs = taken;
    return 0;
}

int32_t pairFailed(ControlBlock& cb, int32_t rc, int32_t os, int32_t rm) {
    return fail(cb, kTagUT, ZOR_MIGERR_OS_RM_MAPPING, rc)
        .inserts("%d,%d,%d,%d,0", rc, os, rm)
        .message("Error Adding OS/RM to Mapping Tables.  OS Code: %ld  RM Code: %ld, SQL Code: %ld (%s %d)", os, rm,
                 rc);
}

// The object servers of the block's list that none of the n pairs names: what the migration
// leaves of them is their parts, not their collections, replica rules and users.
void warnUnpaired(const ControlBlock& cb, int32_t n, const int32_t* osCodes) {
    // Works from the list the last GetObjectServerList left in the block; without one there is
    // nothing to compare and no warning. With n = 0 every object server in the list is reported.
    for (int32_t i = 0; cb.ObjectServerList && i < cb.NumObjectServers; ++i) {
        const ObjectServerRecord& os = cb.ObjectServerList[i];
        bool paired = false;
        for (int32_t k = 0; k < n && !paired; ++k) paired = osCodes[k] == os.lCode;
        if (paired) continue;
        // The name is trimmed in a copy, so the record in the block's list keeps its blanks.
        char name[sizeof os.szName];
        copyField(name, os.szName);
        TrimTrailingBlanks(name);
        logLine("%s: Warning: Object Server %d (%s) is paired with no Resource Manager: its collections, replica "
                "rules and users are not migrated\n",
                os.lCode, name);
    }
}

// All pairs go in as one unit of work: connect, insert each, commit once, disconnect. Either the
// whole set is committed or the call fails and rolls back.
int32_t setOStoRMMapping(ControlBlock& cb, int32_t n, const int32_t* osCodes, const int32_t* rmCodes) {
    // Zero pairs are allowed, and then the arrays may be null; nothing is inserted, but the commit
    // and the warnings still run.
    if (n < 0 || (n > 0 && (!osCodes || !rmCodes)))
        return fail(cb, kTagUT, ZOR_MIGERR_OS_RM_MAPPING, sql::kSqlBadArgument)
            .inserts("%d,%d,%d", sql::kSqlBadArgument, n)
            .message("Invalid object-server pairs: %ld pairs, the code arrays %s (%s %d)\n", n,
                     n < 0 ? "not read" : "missing");
    if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t rc = InsertRMMapping(osCodes[i], rmCodes[i]);
        cb.ExtErrorCode = rc;
        if (rc == 0) continue;
        // The error fields are filled from the insert's code first, and the connection is ended
        // afterwards, so what is reported is the insert that failed.
        const int32_t code = pairFailed(cb, rc, osCodes[i], rmCodes[i]);
        // No pair of a failed call stays.
        RollbackAndDisconnect();
        return code;
    }
    // Only a negative code is a failed commit; a positive one counts as success.
    if (const int32_t rc = CommitChecked(); rc < 0) {
        const int32_t code = fail(cb, kTagUT, ZOR_MIGERR_OS_RM_MAPPING, rc)
                                 .inserts("%d,%d", rc)
                                 .message("Error committing the OS/RM pairs. SQL Code: %ld (%s %d)\n", rc);
        RollbackAndDisconnect();
        return code;
    }
    Disconnect();
    // The warnings come only after a successful commit, so a failed call does not log object
    // servers as unpaired. They read memory only and need no connection.
    warnUnpaired(cb, n, osCodes);
    return 0;
}

}  // namespace

}  // namespace zormig

using zormig::guardStep;

extern "C" {

ZORMIG_API int32_t GetLanguageList(ControlBlock* cb, int32_t* plCount, LanguageRecord** ppLanguages) {
    // Without a block there is nowhere to put a message, so the step's own code is all the caller
    // gets.
    if (!cb) return ZOR_MIGERR_READ_LANGUAGES;
    return guardStep(cb, ZOR_MIGERR_READ_LANGUAGES,
                     [&] { return zormig::readList(*cb, zormig::kLanguages, plCount, ppLanguages, true); });
}

ZORMIG_API int32_t GetPrivilegeList(ControlBlock* cb, int32_t* plCount, PrivilegeSetRecord** ppPrivSets) {
    if (!cb) return ZOR_MIGERR_READ_PRIV_SETS;
    return guardStep(cb, ZOR_MIGERR_READ_PRIV_SETS,
                     [&] { return zormig::readList(*cb, zormig::kPrivilegeSets, plCount, ppPrivSets, true); });
}

ZORMIG_API int32_t GetObjectServerList(ControlBlock* cb, int32_t* plCount, ObjectServerRecord** ppObjectServers,
                                       unsigned char bConnected) {
    if (!cb) return ZOR_MIGERR_READ_OBJECT_SERVERS;
    return guardStep(cb, ZOR_MIGERR_READ_OBJECT_SERVERS, [&] {
        // A bConnected of 0 makes the list connect and disconnect by itself; any other value means
        // the caller is already connected to the old library server and stays so.
        return zormig::readList(*cb, zormig::kObjectServers, plCount, ppObjectServers, bConnected == 0,
                                zormig::keepObjectServers);
    });
}

ZORMIG_API int32_t GetResMgrList(ControlBlock* cb, int32_t* plCount, _ZORRESOURCEMGR_STRUCT** ppResMgrs) {
    if (!cb) return ZOR_MIGERR_LIST_RMS;
    return guardStep(cb, ZOR_MIGERR_LIST_RMS, [&] { return zormig::getResMgrList(*cb, plCount, ppResMgrs); });
}

ZORMIG_API int32_t SetOStoRMMapping(ControlBlock* cb, int32_t lNumPairs, const int32_t* plOSCodes,
                                    const int32_t* plRMCodes) {
    if (!cb) return ZOR_MIGERR_OS_RM_MAPPING;
    return guardStep(cb, ZOR_MIGERR_OS_RM_MAPPING,
                     [&] { return zormig::setOStoRMMapping(*cb, lNumPairs, plOSCodes, plRMCodes); });
}

}  // extern "C"
