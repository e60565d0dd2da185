// The three steps of a definition kind, as templates over the kind's record: a kind is a table of
// its statements, calls, accepted codes and texts.
//
//   fetch    connects to the old library server, counts the kind (and the kinds its reported
//            total covers), allocates that many zeroed records, fills them from the kind's cursor
//            (never more than counted; a per-row hook may complete each), disconnects. n is the
//            number of records filled; the total is the counts' sum, the records filled, or -1.
//   define   logs its "Entered" entry, opens the new session (LogonToNewServer) and, per record,
//            makes the kind's calls: "Calling" entry, call, ExtErrorCode, outcome entry; a result
//            of 0 or an accepted code stores the new keys, sets the defined flag and reports
//            (2, 1, 0) to the progress callback; any other result reports the kind's failure,
//            commits (CommitWork) and returns. Then CommitWork and the "Exited" entry.
//   record   connects, inserts the mapping row of every defined record, commits what went in
//            (also before a failing insert: each row names a definition that exists), disconnects.
//
// A kind whose unit makes several objects by separate calls (a set and its assignments) lists its
// calls as sub-steps and gives its Units: a unit is recorded only when it is whole. What a failure
// leaves done is written by the record step to KOVPENDINGDEFS (c7/pending.h); the next fetch
// attaches those rows to the records it reads again, and the define step goes on from the first
// sub-step not done, reusing the ids and names of the others. A sub-step answered 7015 with
// lExtRC -803 (the object exists) counts as done. Recording a unit deletes its rows.
//
//   inline constexpr kinds::Count kCountLangs{CountOldLanguages, ZOR_MIGERR_READ_LANGUAGES,
//                                             "Error getting count of languages. DB SQL Code: %ld (%s %d)"};
//   inline constexpr kinds::Kind<LanguageRecord> kLanguages{.fetch = {...}, .define = {...}, .record = {...}};
//   int32_t GetLanguages(ControlBlock* cb, int32_t* n, int32_t* total, LanguageRecord** a) {
//       return kinds::fetchStep(kLanguages, cb, n, total, a);
//   }
//
// Every failure report carries the tag ZORPMISD and the line of its text in the kind's table (one
// place per site). No failure leaves the old library server connected.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "zorclient.h"
#include "zormigrate.h"

namespace zormig::kinds {

// ---------------------------------------------------------------------------------------------
// The tables of a kind.

// A count statement of a fetch step and the report of its failure ("%d,%d,0,0").
struct Count {
    int32_t (*statement)(int32_t* count);
    int32_t code;                 // the read code it reports
    MessageFormat<int32_t> text;  // with the SQL code
};

enum class Total : uint8_t {
    Counted,  // the sum of the kind's count and its alsoCounted
    Fetched,  // the records filled
    Folded,   // -1: counted by an earlier kind
};

// What the fetch step completes a fetched record with, and the report of its failure; `next`, when
// given, runs after it (each with its own report).
template <class R>
struct RowHook {
    int32_t (*run)(R& record);    // 0, or the SQL code that fails the fetch
    MessageFormat<int32_t> text;  // with that code ("%d,%d,0,0")
    const RowHook* next = nullptr;
};

template <class R>
struct FetchTable {
    Count count;                      // n
    std::span<const Count> alsoCounted = {};  // the later kinds the reported total covers
    Total total;
    int32_t (*cursor)(int32_t action, R* record);
    int32_t readCode;
    MessageFormat<int32_t> openText;   // "%d,%d,0,0"
    MessageFormat<int32_t> fetchText;  // "%d,%d,0,1"
    const RowHook<R>* perRow = nullptr;
    // A hook that reports its own failure, after perRow: 0, or the code that fails the fetch with
    // ErrorMessage set (the step adds the read code, that code and the inserts "%d,%d,0,0"). A
    // failing hook keeps nothing in its record.
    int32_t (*completeRow)(ControlBlock& cb, R& record) = nullptr;
};

// One sub-step of a unit: what it gave the new system, and whether it is done.
struct SubStep {
    int32_t id = 0;
    std::string name;
    bool done = false;    // made (or found made) in the new system
    bool stored = false;  // KOVPENDINGDEFS holds it
};

// What a call answers when it could not be made and reported why itself (ErrorCode set): the step
// ends with that code, without an outcome entry.
inline constexpr int32_t kReportedBeforeCall = INT32_MIN;

// One call of a define step (a kind without units makes one per record).
template <class R>
struct DefineCall {
    // The "Calling" entry; null when the call writes it itself (after preparing the record).
    void (*logCalling)(const ControlBlock& cb, const R& record);
    // Prepares the record's texts, makes the call with rc cleared, stores the new keys in the
    // record (and what a later run reuses in step); returns the call's result.
    int32_t (*call)(ControlBlock& cb, R& record, SubStep& step, _ZORRC_STRUCT& rc);
    LogFormat<int32_t> outcome;          // with the result
    std::span<const int32_t> accepted = {};  // results besides 0 that count as done
    // Sets the error fields of a refused call (rc.lRC the result) and returns the kind's code.
    int32_t (*refused)(ControlBlock& cb, const R& record, const _ZORRC_STRUCT& rc);
    // Whether the record wants the call (null: always). An unwanted call is passed over: no call,
    // no entries, nothing done.
    bool (*wanted)(const ControlBlock& cb, const R& record) = nullptr;
    // A call that writes no outcome entry (its result is judged all the same).
    bool quiet = false;
};

// The calls of a unit from `first` on that make a routine of their own: its "Entered" entry before
// the first of them that runs, its "Exited" entry after the last (none when one fails).
struct Routine {
    size_t first;
    LogFormat<> entered;
    LogFormat<> exited;
};

template <class R>
struct DefineTable {
    LogFormat<> entered;
    LogFormat<> exited;
    std::span<const DefineCall<R>> calls = {};
    const Routine* routine = nullptr;
};

template <class R>
struct RecordTable {
    int32_t (*insert)(const R& record);  // the mapping row
    // Sets the error fields of a failed insert (22040) and returns the code.
    int32_t (*refused)(ControlBlock& cb, const R& record, int32_t sqlcode);
};

// The resumable units of a kind.
inline constexpr size_t kPendingKeySize = 129;
template <class R>
struct Units {
    int32_t kind;  // the kind's number, KIND in KOVPENDINGDEFS
    void (*key)(const R& record, char (&key)[kPendingKeySize]);  // the old key, as text
    // Puts the new keys of a sub-step done before back into the record.
    void (*resume)(R& record, size_t subStep, const SubStep& step);
    // The sub-steps of a unit, for a kind whose define step is its own (0: one per define call).
    size_t subSteps = 0;
};

template <class R>
struct Kind {
    FetchTable<R> fetch;
    DefineTable<R> define;
    RecordTable<R> record;
    const Units<R>* units = nullptr;
};

// ---------------------------------------------------------------------------------------------
// What the steps share.

// The sub-steps of one unit of a kind.
template <class R>
size_t subStepsOf(const Kind<R>& k) {
    return k.units && k.units->subSteps ? k.units->subSteps : k.define.calls.size();
}

// Commits the process connection's work; never fails, and does nothing without a connection.
int32_t CommitWork();

// (2, 1, 0) reported to the progress callback when `report`, then the defined flag set.
void markDefined(ControlBlock& cb, unsigned char& flag, bool report = true);

// The "Entered" entry and LogonToNewServer (its code when it fails).
int32_t beginDefine(ControlBlock& cb, const LogFormat<>& entered);
// CommitWork, the "Exited" entry, 0.
int32_t endDefine(ControlBlock& cb, const LogFormat<>& exited);

// Whether a result is 0 or one of `accepted`.
bool acceptedResult(int32_t result, std::span<const int32_t> accepted);
// Whether a call found what it adds made already: 7015 with lExtRC -803.
bool foundExisting(const _ZORRC_STRUCT& rc);

namespace detail {

// The connect of a fetch or record step.
int32_t connectOld(ControlBlock& cb);
// Ends the old connection after a failure (rolled back first) or after success (committed).
void endOld(bool commit);

// The read failures of a fetch step.
int32_t readFailed(ControlBlock& cb, int32_t code, int32_t sqlcode, const MessageFormat<int32_t>& text,
                   bool fetching);
int32_t noMemory(ControlBlock& cb);

// The units' states of a kind, attached to the array its fetch step handed out: made anew (all
// sub-steps to do) when `fresh` or when the array is another.
std::vector<std::vector<SubStep>>& unitStates(int32_t kind, const void* array, size_t n, size_t subSteps,
                                              bool fresh = false);
// Reads the kind's rows of KOVPENDINGDEFS into `states` by the records' keys (keys[i] of record i).
int32_t attachPending(ControlBlock& cb, int32_t kind, const std::vector<std::string>& keys,
                      std::vector<std::vector<SubStep>>& states);
// The same for the n records of the array a fetch step hands out, keyed as `key` writes them: the
// units' states made anew, then the rows read into them.
template <class R>
int32_t attachUnits(ControlBlock& cb, int32_t kind, const R* array, size_t n, size_t subSteps,
                    void (*key)(const R& record, char (&key)[kPendingKeySize])) {
    std::vector<std::string> keys(n);
    for (size_t i = 0; i < n; ++i) {
        char k[kPendingKeySize] = "";
        key(array[i], k);
        keys[i] = k;
    }
    return attachPending(cb, kind, keys, unitStates(kind, array, n, subSteps, true));
}
// Writes the sub-steps done and not yet stored, or deletes the rows of a recorded unit.
int32_t storePending(ControlBlock& cb, int32_t kind, const char* key, std::vector<SubStep>& unit);
int32_t dropPending(ControlBlock& cb, int32_t kind, const char* key, std::vector<SubStep>& unit);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The steps.

template <class R>
int32_t fetchKind(const Kind<R>& k, ControlBlock& cb, int32_t& n, int32_t& total, R*& array) {
    const FetchTable<R>& f = k.fetch;
    n = 0;
    total = f.total == Total::Folded ? -1 : 0;
    array = nullptr;
    if (int32_t rc = detail::connectOld(cb)) return rc;

    int32_t count = 0;
    auto counted = [&](const Count& c, int32_t& into) {
        into = 0;
        const int32_t code = c.statement(&into);
        cb.ExtErrorCode = code;
        if (code == 0) return 0;
        detail::endOld(false);
        return detail::readFailed(cb, c.code, code, c.text, false);
    };
    if (int32_t rc = counted(f.count, count)) return rc;
    int32_t sum = count;
    for (const Count& c : f.alsoCounted) {
        int32_t more = 0;
        if (int32_t rc = counted(c, more)) return rc;
        sum += more;
    }
    if (f.total == Total::Counted) total = sum;
    if (count <= 0) {
        detail::endOld(true);
        return 0;
    }

    R* a = allocRecords<R>(static_cast<size_t>(count));
    if (!a) {
        detail::endOld(false);
        return detail::noMemory(cb);
    }
    array = a;
    int32_t code = f.cursor(0, nullptr);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, f.readCode, code, f.openText, false);
    }
    int32_t filled = 0;
    while (filled < count) {
        code = f.cursor(1, &a[filled]);
        if (code != 0) break;
        for (const RowHook<R>* h = f.perRow; h; h = h->next) {
            if (const int32_t hook = h->run(a[filled]); hook != 0) {
                cb.ExtErrorCode = hook;
                f.cursor(2, nullptr);
                n = filled;
                detail::endOld(false);
                return detail::readFailed(cb, f.readCode, hook, h->text, false);
            }
        }
        if (f.completeRow) {
            if (const int32_t hook = f.completeRow(cb, a[filled]); hook != 0) {
                f.cursor(2, nullptr);
                n = filled;
                detail::endOld(false);
                return fail(cb, kTagSD, f.readCode, hook).inserts("%d,%d,0,0", hook);
            }
        }
        ++filled;
    }
    cb.ExtErrorCode = code;
    f.cursor(2, nullptr);
    // Only what the cursor filled goes on: a define step never works on zeroed records.
    n = filled;
    if (code != 0 && code != 100) {
        detail::endOld(false);
        return detail::readFailed(cb, f.readCode, code, f.fetchText, true);
    }
    if (f.total == Total::Fetched) total = filled;
    if (k.units) {
        if (int32_t rc = detail::attachUnits(cb, k.units->kind, a, static_cast<size_t>(filled), subStepsOf(k),
                                             k.units->key)) {
            detail::endOld(false);
            return rc;
        }
    }
    detail::endOld(true);
    return 0;
}

template <class R>
int32_t defineKind(const Kind<R>& k, ControlBlock& cb, int32_t n, R* array) {
    const DefineTable<R>& d = k.define;
    if (int32_t rc = beginDefine(cb, d.entered)) return rc;
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    std::vector<std::vector<SubStep>>* states =
        k.units ? &detail::unitStates(k.units->kind, array, count, d.calls.size()) : nullptr;
    std::vector<SubStep> single(d.calls.size());
    for (size_t i = 0; i < count; ++i) {
        R& r = array[i];
        std::vector<SubStep>& unit = states ? (*states)[i] : single;
        if (!states) unit.assign(d.calls.size(), SubStep{});
        bool inRoutine = false;
        for (size_t s = 0; s < d.calls.size(); ++s) {
            if (unit[s].done) {
                k.units->resume(r, s, unit[s]);
                continue;
            }
            const DefineCall<R>& c = d.calls[s];
            if (c.wanted && !c.wanted(cb, r)) continue;
            if (d.routine && s >= d.routine->first && !inRoutine) {
                logLine(d.routine->entered);
                inRoutine = true;
            }
            if (c.logCalling) c.logCalling(cb, r);
            _ZORRC_STRUCT rc{};
            const int32_t result = c.call(cb, r, unit[s], rc);
            if (result == kReportedBeforeCall) {
                CommitWork();
                return cb.ErrorCode;
            }
            rc.lRC = result;
            cb.ExtErrorCode = result;
            if (!c.quiet) logLine(c.outcome, result);
            if (!acceptedResult(result, c.accepted) && !(states && foundExisting(rc))) {
                const int32_t failed = c.refused(cb, r, rc);
                CommitWork();
                return failed;
            }
            unit[s].done = true;
        }
        if (inRoutine) logLine(d.routine->exited);
        markDefined(cb, r.bDefined);
    }
    return endDefine(cb, d.exited);
}

template <class R>
int32_t recordKind(const Kind<R>& k, ControlBlock& cb, int32_t n, R* array) {
    if (int32_t rc = detail::connectOld(cb)) return rc;
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    std::vector<std::vector<SubStep>>* states =
        k.units ? &detail::unitStates(k.units->kind, array, count, subStepsOf(k)) : nullptr;
    for (size_t i = 0; i < count; ++i) {
        const R& r = array[i];
        int32_t rc = 0;
        char key[kPendingKeySize] = "";
        if (states) k.units->key(r, key);
        if (r.bDefined == 1) {
            const int32_t code = k.record.insert(r);
            cb.ExtErrorCode = code;
            rc = code != 0 ? k.record.refused(cb, r, code)
                           : states ? detail::dropPending(cb, k.units->kind, key, (*states)[i]) : 0;
        } else if (states) {
            rc = detail::storePending(cb, k.units->kind, key, (*states)[i]);
        }
        if (rc != 0) {
            // The rows that went in name definitions that exist: they stay.
            detail::endOld(true);
            return rc;
        }
    }
    detail::endOld(true);
    return 0;
}

// The record step of a kind of its own composition whose records are units (keyed as `key` writes
// them): connects; per record, a defined one's mapping row (`insert`: 0, or the code of the
// failure it reported) and then the deletion of its pending rows, or what an undefined one has
// done stored; stops at the first failure; commits what went in (each row names a definition that
// exists) and disconnects.
template <class R, class Insert>
int32_t recordUnits(ControlBlock& cb, int32_t kind, int32_t n, R* array, size_t subSteps,
                    void (*key)(const R& record, char (&key)[kPendingKeySize]), Insert&& insert) {
    if (int32_t rc = detail::connectOld(cb)) return rc;
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    auto& states = detail::unitStates(kind, array, count, subSteps);
    int32_t rc = 0;
    for (size_t i = 0; i < count && rc == 0; ++i) {
        char k[kPendingKeySize] = "";
        key(array[i], k);
        if (array[i].bDefined != 1)
            rc = detail::storePending(cb, kind, k, states[i]);
        else if ((rc = insert(array[i])) == 0)
            rc = detail::dropPending(cb, kind, k, states[i]);
    }
    detail::endOld(true);
    return rc;
}

// The step functions as the kind table calls them: a null block or out pointer is refused with
// `code` (the kind's read or define code), exceptions stay inside.
template <class R>
int32_t fetchStep(const Kind<R>& k, ControlBlock* cb, int32_t* n, int32_t* total, R** array) {
    if (!cb || !n || !total || !array) return k.fetch.readCode;
    return guardStep(cb, k.fetch.readCode, [&] { return fetchKind(k, *cb, *n, *total, *array); }, kTagSD);
}
template <class R>
int32_t defineStep(const Kind<R>& k, int32_t code, ControlBlock* cb, int32_t n, R* array) {
    if (!cb) return code;
    return guardStep(cb, code, [&] { return defineKind(k, *cb, n, array); }, kTagSD);
}
template <class R>
int32_t recordStep(const Kind<R>& k, ControlBlock* cb, int32_t n, R* array) {
    if (!cb) return ZOR_MIGERR_RECORD_MAPPING;
    return guardStep(cb, ZOR_MIGERR_RECORD_MAPPING, [&] { return recordKind(k, *cb, n, array); }, kTagSD);
}

// A define step of a kind's own composition, run as defineStep runs the pattern's.
template <class Body>
int32_t ownDefineStep(int32_t code, ControlBlock* cb, Body&& body) {
    if (!cb) return code;
    return guardStep(cb, code, [&] { return body(*cb); }, kTagSD);
}

// A typed step in the form of the driver's kind table (ControlBlock&, n and total by reference,
// the array untyped).
template <class R, int32_t (*Fetch)(ControlBlock*, int32_t*, int32_t*, R**)>
int32_t asDriverFetch(ControlBlock& cb, int32_t& n, int32_t& total, void*& array) {
    R* records = nullptr;
    const int32_t rc = Fetch(&cb, &n, &total, &records);
    array = records;
    return rc;
}
template <class R, int32_t (*Step)(ControlBlock*, int32_t, R*)>
int32_t asDriverStep(ControlBlock& cb, int32_t n, void* array) {
    return Step(&cb, n, static_cast<R*>(array));
}

}  // namespace zormig::kinds
