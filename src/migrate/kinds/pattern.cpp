/*
 * Holds the parts of the fetch, define and record steps that do not depend on the record type:
 * connecting, committing, reporting, and keeping track of half-made units. The progress of units
 * is kept per kind in a map that outlives a single step. Fetch fills it from the pending rows,
 * define marks sub-steps done in it, and record writes the unfinished ones back or deletes the
 * rows of finished units.
 */
#include "migrate/kinds/pattern.h"

#include <map>

#include "migrate/oldconnect.h"
#include "migrate/sql/c7/pending.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate/verify/verify.h"

namespace zormig::kinds {

int32_t CommitWork() {
    if (sql::Connection::process().connected()) Commit();
    return 0;
}

// The callback runs before the flag is set, so it still sees the record as not defined.
void markDefined(ControlBlock& cb, unsigned char& flag, bool report) {
    if (report && cb.SysDefMigrationUpdateCallback) cb.SysDefMigrationUpdateCallback(&cb, 2, 1, 0);
    flag = 1;
}

int32_t beginDefine(ControlBlock& cb, const LogFormat<>& entered) {
    logLine(entered);
    return LogonToNewServer(cb);
}

int32_t endDefine(ControlBlock&, const LogFormat<>& exited) {
    CommitWork();
    logLine(exited);
    return 0;
}

bool acceptedResult(int32_t result, std::span<const int32_t> accepted) {
    if (result == 0) return true;
    for (int32_t a : accepted)
        if (result == a) return true;
    return false;
}

bool foundExisting(const _ZORRC_STRUCT& rc) { return rc.lRC == ZOR_RC_SQL_ERROR && rc.lExtRC == -803; }

namespace detail {

int32_t connectOld(ControlBlock& cb) { return ConnectOldLibraryServer(cb, kTagSD); }

// Pass true after a failure as well when the rows already written must stay, as the record steps
// do.
void endOld(bool commit) {
    if (!commit) return RollbackAndDisconnect();
    Commit();
    Disconnect();
}

int32_t readFailed(ControlBlock& cb, int32_t code, int32_t sqlcode, const MessageFormat<int32_t>& text,
                   bool fetching) {
    Report r = fail(cb, kTagSD, code, sqlcode);
    if (fetching)
        r.inserts("%d,%d,0,1", sqlcode);
    else
        r.inserts("%d,%d,0,0", sqlcode);
    return r.message(text, sqlcode);
}

int32_t noMemory(ControlBlock& cb) {
    return fail(cb, kTagSD, ZOR_MIGERR_NO_MEMORY, cb.ExtErrorCode).inserts("%d").message("Error Allocating memory (%s %d)");
}

namespace {

// The array pointer is only compared, to tell whether the states belong to the records a step was
// given; it is not read through or freed here.
struct Attached {
    const void* array = nullptr;
    std::vector<std::vector<SubStep>> units;
};

// A map keeps its elements in place when others are added, so the reference unitStates returns for
// one kind stays good when another kind is attached.
std::map<int32_t, Attached>& attachedUnits() {
    static std::map<int32_t, Attached> units;
    return units;
}

}  // namespace

// Define and record reach the states fetch filled by passing the same array. A new array may get
// the address of an earlier one, which is why fetch asks for fresh states. A larger n also starts
// over and loses the progress held.
std::vector<std::vector<SubStep>>& unitStates(int32_t kind, const void* array, size_t n, size_t subSteps,
                                              bool fresh) {
    Attached& a = attachedUnits()[kind];
    if (fresh || a.array != array || a.units.size() < n) {
        a.array = array;
        a.units.assign(n, std::vector<SubStep>(subSteps));
    }
    return a.units;
}

// Needs a states entry for each key, because a key's position is used as the index into states.
// The cursor is driven by its first argument: 0 opens, 1 reads a row, 2 closes.
int32_t attachPending(ControlBlock& cb, int32_t kind, const std::vector<std::string>& keys,
                      std::vector<std::vector<SubStep>>& states) {
    std::map<std::string, size_t> byKey;
    // When two records have the same key, emplace keeps the first, and the rows go to that one.
    for (size_t i = 0; i < keys.size(); ++i) byKey.emplace(keys[i], i);
    int32_t code = PendingDefCursor(0, kind, nullptr);
    for (PendingDefRecord row{}; code == 0; row = PendingDefRecord{}) {
        code = PendingDefCursor(1, kind, &row);
        if (code != 0) break;
        const auto at = byKey.find(row.szOldKey);
        // A row of a definition not fetched again (mapped meanwhile, or gone) is left as it is.
        if (at == byKey.end() || row.lSubStep < 0 || static_cast<size_t>(row.lSubStep) >= states[at->second].size())
            continue;
        SubStep& s = states[at->second][static_cast<size_t>(row.lSubStep)];
        // Marked stored as well as done: storePending then does not insert the row a second time,
        // and dropPending knows there is something to delete.
        s = SubStep{row.lNewID, row.szNewName, true, true};
    }
    PendingDefCursor(2, kind, nullptr);
    cb.ExtErrorCode = code;
    // 100 is SQL's "no more rows", the normal end of the loop.
    if (code == 0 || code == 100) return 0;
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
        .inserts("%d,%d,%s,%d", code, "KOVPENDINGDEFS", kind)
        .message("Error reading the pending definitions of kind %d. DB SQL Code: %ld (%s %d)\n", kind, code);
}

int32_t storePending(ControlBlock& cb, int32_t kind, const char* key, std::vector<SubStep>& unit) {
    for (size_t k = 0; k < unit.size(); ++k) {
        SubStep& s = unit[k];
        if (!s.done || s.stored) continue;
        const int32_t sub = static_cast<int32_t>(k);
        const int32_t code = InsertPendingDef(kind, key, sub, s.id, s.name.c_str());
        cb.ExtErrorCode = code;
        if (code != 0)
            return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                .inserts("%d,%d,%s,%s,%d", code, "KOVPENDINGDEFS", key, sub)
                .message("Error Adding a pending definition to the work table. Key: %s, Sub-step: %d, SqlCode: %ld "
                         "(%s %d)\n",
                         key, sub, code);
        // Set row by row, so when a later insert fails, the sub-steps already written are not
        // inserted again by another call in this run.
        s.stored = true;
    }
    return 0;
}

int32_t dropPending(ControlBlock& cb, int32_t kind, const char* key, std::vector<SubStep>& unit) {
    bool any = false;
    for (const SubStep& s : unit) any = any || s.stored;
    // A unit made whole in one run has no rows, and so costs no delete.
    if (!any) return 0;
    const int32_t code = DeletePendingDefs(kind, key);
    cb.ExtErrorCode = code;
    if (code != 0 && code != 100)
        return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
            .inserts("%d,%d,%s,%s", code, "KOVPENDINGDEFS", key)
            .message("Error Deleting the pending definitions of a recorded unit. Key: %s, SqlCode: %ld (%s %d)\n", key,
                     code);
    for (SubStep& s : unit) s.stored = false;
    return 0;
}

}  // namespace detail

}  // namespace zormig::kinds
