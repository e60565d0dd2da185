/*
 * Moves auto-link rules and database indexes to the new system, treating a definition the server
 * refuses as a warning, not as the end of the step. Both kinds share one define loop, which takes
 * its announcement, server call and log texts from a small table for each kind. Indexes need more
 * work at fetch time: each fetched row gets its column count and then its columns. A count of 0
 * marks an index to leave out, and the later stages go by that mark.
 */
#include "migrate/kinds/links.h"

#include "migrate/kinds/pattern.h"
#include "migrate/sql/zorpmic7.h"

namespace zormig {

namespace {

using kinds::Kind;
using kinds::RowHook;
using kinds::Total;

inline constexpr short kAdd = 1;
// The number of rules in each call; the loop sends them one at a time, so a refusal concerns a
// single rule.
inline constexpr short kOneRule = 1;

// A define step whose failures are warnings: per record an announcement (false: the record is
// passed over), the call, its outcome entry and, unless it succeeded or found the definition
// made, the warning; the failures counted in one entry before "Exited".
template <class R>
struct WarnedDefine {
    // May also log why a record is passed over; such a record is neither sent nor counted as a
    // failure.
    bool (*announce)(const R& record);
    int32_t (*call)(ControlBlock& cb, const R& record, _ZORRC_STRUCT& rc);
    LogFormat<int32_t> outcome;
    LogFormat<> warning;
    LogFormat<int32_t> failures;
};

// The value returned comes from beginDefine or endDefine alone; a refused definition does not
// change it. Of five records with one passed over, one already there, one refused and two made,
// the failures entry says 1.
template <class R>
int32_t defineWarned(const Kind<R>& k, const WarnedDefine<R>& d, ControlBlock& cb, int32_t n, const R* array) {
    if (int32_t rc = kinds::beginDefine(cb, k.define.entered)) return rc;
    int32_t failed = 0;
    for (int32_t i = 0; array && i < n; ++i) {
        const R& r = array[i];
        if (!d.announce(r)) continue;
        _ZORRC_STRUCT rc{};
        const int32_t result = d.call(cb, r, rc);
        // foundExisting reads the result from rc, so it has to be stored before the test below.
        rc.lRC = result;
        cb.ExtErrorCode = result;
        logLine(d.outcome, result);
        // A definition that is already there counts as done, so a repeated run does not warn about
        // it.
        if (result == 0 || kinds::foundExisting(rc)) continue;
        logLine(d.warning);
        ++failed;
    }
    if (failed > 0) logLine(d.failures, failed);
    return kinds::endDefine(cb, k.define.exited);
}

template <class R>
int32_t defineWarnedStep(const Kind<R>& k, const WarnedDefine<R>& d, int32_t code, ControlBlock* cb, int32_t n,
                         const R* array) {
    return kinds::ownDefineStep(code, cb, [&](ControlBlock& c) { return defineWarned(k, d, c, n, array); });
}

// ---------------------------------------------------------------------------------------------
// Kind 16: auto-link rules. The cursor fills every field but lStruct, which stays 0.

inline constexpr Kind<_ZORDEFINEAUTOFOLDERING_STRUCT> kAutoLinks{
    .fetch = {.count = {CountOldAutoLinks, ZOR_MIGERR_READ_AUTOLINKS,
                        "Error getting count of autolink rules. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = AutoLinkCursor,
              .readCode = ZOR_MIGERR_READ_AUTOLINKS,
              .openText = "Error opening autolink cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching autolink rules. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineAutoLinksToQV8 Entered\n", .exited = "%s: DefineAutoLinksToQV8 Exited\n"},
    .record = {.insert = nullptr, .refused = nullptr},
};

inline constexpr WarnedDefine<_ZORDEFINEAUTOFOLDERING_STRUCT> kDefineAutoLinks{
    .announce = [](const _ZORDEFINEAUTOFOLDERING_STRUCT& r) {
        // Every rule is sent: this announcement has no case that passes one over.
        logLine("%s: Define AutoLink Source ITID: %ld, Target ITID: %ld\n", r.lSourceItemTypeID, r.lTargetItemTypeID);
        logLine("%s: Calling ZORDefineAutoFolder\n");
        return true;
    },
    .call = [](ControlBlock& cb, const _ZORDEFINEAUTOFOLDERING_STRUCT& r, _ZORRC_STRUCT& rc) {
        return ZORDefineAutoFldr(cb.ApiConnection, cb.ApiSession, &kAdd, &kOneRule, &r, &rc);
    },
    .outcome = "%s: Returned from ZORDefineAutoFolder: %ld\n",
    .warning = "%s: ***Warning*** ZORDefineAutoFolder failed\n",
    .failures = "%s: ***Warning*** Auto-link rules not defined: %d\n",
};

// ---------------------------------------------------------------------------------------------
// Kind 17: database indexes. Each index fetched gets its column count, then its columns; a column
// that is no migrated attribute leaves the index out (count 0).

int32_t readColumnCount(DBIndexRecord& index) {
    // An SQL failure is handed back, but too many columns is not an error: admitIndexColumns sets
    // the count to 0 and the answer is still 0, so the other indexes go on.
    int16_t count = 0;
    if (const int32_t code = GetIndexColCount(index.szIndexName, &count); code != 0) return code;
    admitIndexColumns(index, count);
    return 0;
}

int32_t readColumns(DBIndexRecord& index) {
    // Nothing to read for an index without columns or one already left out, so no cursor is
    // opened.
    if (index.sNumColumns == 0) return 0;
    if (const int32_t code = IndexColumnCursor(0, index.szIndexName, nullptr); code != 0) return code;
    for (int16_t k = 0; k < index.sNumColumns; ++k) {
        if (IndexColumnCursor(1, nullptr, &index.aColumns[k]) != 0) {
            // One column that cannot be had drops the whole index, since defining it on the
            // remaining columns would make a different index. If the third of four columns fails,
            // the count goes from 4 to 0 and the two columns already read are ignored.
            index.sNumColumns = 0;
            // Leaves the loop, not the function, so the cursor is still closed below.
            break;
        }
    }
    IndexColumnCursor(2, nullptr, nullptr);
    return 0;
}

// Stands before the count hook, which takes its address. The columns come second in the chain
// because readColumns loops up to the count that the first hook stores.
inline constexpr RowHook<DBIndexRecord> kIndexColumns{
    .run = readColumns, .text = "Error opening DB Index Column cursor. DB SQL Code: %ld (%s %d)"};
inline constexpr RowHook<DBIndexRecord> kIndexColumnCount{
    .run = readColumnCount,
    .text = "Error getting count of DB Index Columns. DB SQL Code: %ld (%s %d)",
    .next = &kIndexColumns};

inline constexpr Kind<DBIndexRecord> kDBIndexes{
    .fetch = {.count = {CountOldDBIndexes, ZOR_MIGERR_READ_DB_INDEXES,
                        "Error getting count of DB Indexes. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = DBIndexCursor,
              .readCode = ZOR_MIGERR_READ_DB_INDEXES,
              .openText = "Error opening DB Index cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching DB Index Info. DB SQL Code: %ld (%s %d)",
              .perRow = &kIndexColumnCount},
    .define = {.entered = "%s: DefineDBIndexesToQV8 Entered\n", .exited = "%s: DefineDBIndexesToQV8 Exited\n"},
    .record = {.insert = nullptr, .refused = nullptr},
};

inline constexpr WarnedDefine<DBIndexRecord> kDefineDBIndexes{
    .announce = [](const DBIndexRecord& r) {
        // Passes over, without a log entry, the indexes the fetch left out with count 0, and keeps
        // any count outside 1 to kMaxIndexColumns from reaching the server call.
        if (r.sNumColumns <= 0 || r.sNumColumns > kMaxIndexColumns) return false;
        // Tested after the column count, so an index already left out gets no second warning here.
        if (r.lCompTypeID == 0) {
            logLine("%s: ***Warning*** DB Index %s is on no migrated component type: not defined\n", r.szIndexName);
            return false;
        }
        logLine("%s: Define DB Index %s\n", r.szIndexName);
        logLine("%s: Calling ZORDefineIndexOmComp\n");
        return true;
    },
    .call = [](ControlBlock& cb, const DBIndexRecord& r, _ZORRC_STRUCT& rc) {
        // Only the first character of the rule counts: "D" gives 0, while "U" or any other gives
        // 1.
        const short flags = r.szUniqueRule[0] == 'D' ? 0 : 1;
        return ZORDefineIndexOnComp(cb.ApiConnection, cb.ApiSession, &kAdd, r.szIndexName, &flags, &r.lCompTypeID,
                                    &r.sNumColumns, r.aColumns, &rc);
    },
    .outcome = "%s: Returned from ZORDefineIndexOnComp: %ld\n",
    .warning = "%s: ***Warning*** ZORDefineIndexOnComp failed\n",
    .failures = "%s: ***Warning*** DB indexes not defined: %d\n",
};

}  // namespace

// The limit is tested in setIndexColumnCount: 128 columns are taken, 129 are refused with the
// warning.
bool admitIndexColumns(DBIndexRecord& index, int32_t count) {
    if (setIndexColumnCount(index, count)) return true;
    logLine("%s: ***Warning*** DB Index %s has %d columns, more than 128: not defined\n", index.szIndexName, count);
    // This 0 is what readColumns and the define step's announcement test to skip the index.
    index.sNumColumns = 0;
    return false;
}

int32_t GetAutoLinks(ControlBlock* cb, int32_t* n, int32_t* total, _ZORDEFINEAUTOFOLDERING_STRUCT** array) {
    return kinds::fetchStep(kAutoLinks, cb, n, total, array);
}
int32_t DefineAutoLinksToQV8(ControlBlock* cb, int32_t n, _ZORDEFINEAUTOFOLDERING_STRUCT* array) {
    return defineWarnedStep(kAutoLinks, kDefineAutoLinks, ZOR_MIGERR_READ_AUTOLINKS, cb, n, array);
}

int32_t GetDBIndexes(ControlBlock* cb, int32_t* n, int32_t* total, DBIndexRecord** array) {
    return kinds::fetchStep(kDBIndexes, cb, n, total, array);
}
int32_t DefineDBIndexesToQV8(ControlBlock* cb, int32_t n, DBIndexRecord* array) {
    return defineWarnedStep(kDBIndexes, kDefineDBIndexes, ZOR_MIGERR_READ_DB_INDEXES, cb, n, array);
}

// Both tables in this file leave their record functions null, so these kinds use this step in
// place of the shared one. The untyped array pointer lets one function serve both record types.
int32_t NoMappingRecord(ControlBlock*, int32_t, void*) { return 0; }

}  // namespace zormig
