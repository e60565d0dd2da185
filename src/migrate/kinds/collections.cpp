/*
 * Carries collections and replica rules over to the new system, each kind in three steps: fetch
 * the old rows, define them with one ZOR call per row, and record old and new codes in a mapping
 * table. Fetching and recording are generic and driven by a Kind table, while the define steps are
 * loops written out here that take only their log texts from it. The record array holds the state
 * between the steps: the define loop marks the rows it has made and, for collections, leaves the
 * new code that the mapping row needs. A loop stops at its first failure, and the rows before it
 * stay marked.
 */
#include "migrate/kinds/collections.h"

#include <cstdio>
#include <string>

#include "migrate/kinds/pattern.h"
#include "migrate/runtime/format.h"
#include "migrate/sql/zorpmic7.h"

namespace zormig {

namespace {

using kinds::Kind;
using kinds::Total;

constexpr int32_t kSystemCollection = 1;  // the old collection 1 is the new collection 1
constexpr int32_t kCollectionDomain = 2;
constexpr short kNoPrefetch = 0;

// ---------------------------------------------------------------------------------------------
// Kind 4: collections.

constexpr Kind<CollectionRecord> kCollections{
    .fetch = {.count = {CountOldCollections, ZOR_MIGERR_READ_COLLECTIONS,
                        "Error getting count of Collections. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = CollectionCursor,
              .readCode = ZOR_MIGERR_READ_COLLECTIONS,
              .openText = "Error opening Collection query cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error Fetching collection cursor. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineCollectionsToQV8 Entered\n", .exited = "%s: DefineCollectionsToQV8 Exited\n"},
    .record = {.insert = [](const CollectionRecord& r) {
                   // The new code is written as the define step left it in the record, so a row
                   // must have been through defineCollections first.
                   return InsertCollectionMapping(r.lOSCode, r.lCollCode, r.sNewCollCode);
               },
               .refused = [](ControlBlock& cb, const CollectionRecord& r, int32_t code) -> int32_t {
                   // The insert format has one conversion more than the arguments passed here, its
                   // leading %d, and the message format two more, the closing %s %d. Keep that
                   // difference when changing either text.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d,%d", code, "QV2ZORCOLLECTIONS", r.lCollCode, int32_t{r.sNewCollCode})
                       .message("Error Adding defined collection to mapping table. QV7 Collection Code: %d, QV8 "
                                "Collection Code: %d, SqlCode: %ld (%s %d)\n",
                                r.lCollCode, int32_t{r.sNewCollCode}, code);
               }},
};

// A null array or an n of zero or less skips the loop and still ends through endDefine, so an
// empty step counts as a success. Failures return early and never write the "Exited" text.
int32_t defineCollections(ControlBlock& cb, int32_t n, CollectionRecord* array) {
    const kinds::DefineTable<CollectionRecord>& d = kCollections.define;
    if (int32_t rc = kinds::beginDefine(cb, d.entered)) return rc;
    for (int32_t i = 0; array && i < n; ++i) {
        CollectionRecord& r = array[i];
        // No call fills sNewCollCode on this path, so it is set by hand; otherwise the mapping row
        // would carry whatever the fetch left there. The row is marked like the others so that it
        // is handled as defined.
        if (r.lCollCode == kSystemCollection) {
            r.sNewCollCode = kSystemCollection;
            kinds::markDefined(cb, r.bDefined);
            continue;
        }
        logLine("%s: Calling ZORDefineCollection RM Code: %d, Collection Name: %s\n", int32_t{r.sRMCode}, r.szName);
        // The call takes its scalars by address, hence the local copies of the constants. The new
        // code is passed by address too, straight from the record, where the record step later
        // reads it.
        short add = 1, prefetch = kNoPrefetch;
        int32_t domain = kCollectionDomain;
        _ZORRC_STRUCT rc{};
        const int32_t result = ZORDefineCollection(cb.ApiConnection, cb.ApiSession, &add, &r.sRMCode, &r.sNewCollCode,
                                                   &prefetch, &domain, r.szName, &rc);
        // Set after each call, a successful one included, so it holds the result of the latest
        // call and not that of an older failure.
        cb.ExtErrorCode = result;
        logLine("%s: ZORDefineCollection return code: %ld\n", result);
        if (result == 0) {
            kinds::markDefined(cb, r.bDefined);
            continue;
        }
        // The report is built from result and rc before the commit below, and the value it yields
        // is what the caller gets, not the raw API result.
        const int32_t code = fail(cb, kTagSD, ZOR_MIGERR_DEFINE_COLLECTION, result)
                                 .inserts("%d,%d,%d,%s,%d", result, rc.lExtRC, r.szName, int32_t{r.sRMCode})
                                 .message("Error in ZORDefineCollectio() RM Code: %d, Collection Name: %s API Return "
                                          "Code: %ld, External Return Code: %ld (%s %d)\n",
                                          int32_t{r.sRMCode}, r.szName, result, rc.lExtRC);
        kinds::CommitWork();
        return code;
    }
    return kinds::endDefine(cb, d.exited);
}

// ---------------------------------------------------------------------------------------------
// Kind 5: replica rules.

constexpr Kind<ReplicaRuleRecord> kReplicaRules{
    .fetch = {.count = {CountOldReplicaRules, ZOR_MIGERR_READ_REPLICA_RULES,
                        "Error getting count of replica rules. DB SQL Code:%ld (%s %d)"},
              .total = Total::Folded,
              .cursor = ReplicaRuleCursor,
              .readCode = ZOR_MIGERR_READ_REPLICA_RULES,
              .openText = "Error opening Replica Rule Cusor. DB SQL Code:%ld (%s %d)",
              .fetchText = "Error fetching replica rules cursor. DB SQL Code:%ld (%s %d)"},
    .define = {.entered = "%s: DefineReplicaRulesToQV8 Entered\n", .exited = "%s: DefineReplicaRulesToQV8 Exited\n"},
    .record = {.insert = [](const ReplicaRuleRecord& r) {
                   // The old codes come first, source before target, and the new codes follow in
                   // the same order. All of them are plain integers, so a swapped pair would
                   // compile and map the wrong rule.
                   return InsertReplicaRuleMapping(r.lSourceOSCode, r.lSourceCollCode, r.lTargetOSCode,
                                                   r.lTargetCollCode, r.sSourceRMCode, r.sSourceCollCode,
                                                   r.sTargetRMCode, r.sTargetCollCode);
               },
               .refused = [](ControlBlock& cb, const ReplicaRuleRecord&, int32_t code) -> int32_t {
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s", code, "QV2ZORREPLICARULES")
                       .message("Error Adding defined replica rule to mapping table. SqlCode: %ld (%s %d)\n", code);
               }},
};

// The rules defined so far, as the priority warning names them.
class LostPriorities {
public:
    // Appends one rule and puts a comma before all but the first. Source 3/5, target 4/7 and
    // priority 2 give "3/5->4/7:2". Five 32-bit numbers of at most 11 characters plus 7 separators
    // make 62, so the buffer of 96 does not cut a rule short.
    void add(const ReplicaRuleRecord& r) {
        char rule[96];
        std::snprintf(rule, sizeof rule, "%s%d/%d->%d/%d:%d", text_.empty() ? "" : ", ", r.sSourceRMCode,
                      r.sSourceCollCode, r.sTargetRMCode, r.sTargetCollCode, r.sPriority);
        text_ += rule;
    }
    // Does nothing when no rule was added, so both ways out of the define loop can call it without
    // a check.
    void log() const {
        if (text_.empty()) return;
        logLine("%s: ***Warning*** ZORDefineReplicaRules sends no priority: the new system orders the rules of a "
                "source collection as they were defined. Rules (RM/collection->RM/collection:priority): %s\n",
                text_.c_str());
    }

private:
    std::string text_;
};

int32_t defineReplicaRules(ControlBlock& cb, int32_t n, ReplicaRuleRecord* array) {
    const kinds::DefineTable<ReplicaRuleRecord>& d = kReplicaRules.define;
    if (int32_t rc = kinds::beginDefine(cb, d.entered)) return rc;
    // One zeroed struct serves all rows. Each pass overwrites the three fields set below; a
    // further field that differs by row must also be set in the loop, or it would keep the value
    // of the row before.
    _ZORREPLDEFS_STRUCT rule{};
    LostPriorities lost;
    for (int32_t i = 0; array && i < n; ++i) {
        ReplicaRuleRecord& r = array[i];
        rule.sTargetRMCode = r.sTargetRMCode;
        rule.sTargetSmsCollCode = r.sTargetCollCode;
        rule.sPriority = r.sPriority;
        logLine("%s: Calling ZORDefineReplicaRulesRMCode: %d, CollCode: %d, TargetRMCode: %d TargetCollCode: %d\n",
                int32_t{r.sSourceRMCode}, int32_t{r.sSourceCollCode}, int32_t{r.sTargetRMCode},
                int32_t{r.sTargetCollCode});
        // The count must stay 1 as long as a single struct is passed as the rule list.
        short add = 1, rules = 1;
        _ZORRC_STRUCT rc{};
        const int32_t result = ZORDefineReplicaRules(cb.ApiConnection, cb.ApiSession, &add, &r.sSourceRMCode,
                                                     &r.sSourceCollCode, &rules, &rule, &rc);
        cb.ExtErrorCode = result;
        logLine("%s: ZORDefineReplicaRules return Code: %ld\n", result);
        if (result == 0) {
            kinds::markDefined(cb, r.bDefined);
            // Added only after the call has succeeded, so the warning lists rules that exist in
            // the new system.
            lost.add(r);
            continue;
        }
        // This return bypasses the log call after the loop, so the rules made before the failure
        // are named here.
        lost.log();
        // Replica rules share ZOR_MIGERR_DEFINE_COLLECTION with the collections, here and in the
        // public entry point, so the code alone does not tell which of the two kinds failed.
        const int32_t code =
            fail(cb, kTagSD, ZOR_MIGERR_DEFINE_COLLECTION, result)
                .inserts("%d,%d,%d,%d,%d", result, rc.lExtRC, int32_t{r.sSourceCollCode}, int32_t{r.sSourceRMCode})
                .message("Error in ZORDefineReplicaRules() QV8 RM Code: %d, QV8 Collection code: %dAPI Return Code: "
                         "%ld, External Return Code: %ld (%s %d)\n",
                         int32_t{r.sSourceRMCode}, int32_t{r.sSourceCollCode}, result, rc.lExtRC);
        kinds::CommitWork();
        return code;
    }
    lost.log();
    return kinds::endDefine(cb, d.exited);
}

}  // namespace

int32_t GetCollections(ControlBlock* cb, int32_t* n, int32_t* total, CollectionRecord** array) {
    return kinds::fetchStep(kCollections, cb, n, total, array);
}
int32_t DefineCollectionsToQV8(ControlBlock* cb, int32_t n, CollectionRecord* array) {
    // The lambda holds n and array by reference, so it has to run before this function returns.
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_COLLECTION, cb,
                                [&](ControlBlock& b) { return defineCollections(b, n, array); });
}
int32_t RecordCollections(ControlBlock* cb, int32_t n, CollectionRecord* array) {
    return kinds::recordStep(kCollections, cb, n, array);
}

int32_t GetReplicaRules(ControlBlock* cb, int32_t* n, int32_t* total, ReplicaRuleRecord** array) {
    return kinds::fetchStep(kReplicaRules, cb, n, total, array);
}
int32_t DefineReplicaRulesToQV8(ControlBlock* cb, int32_t n, ReplicaRuleRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_COLLECTION, cb,
                                [&](ControlBlock& b) { return defineReplicaRules(b, n, array); });
}
int32_t RecordReplicaRules(ControlBlock* cb, int32_t n, ReplicaRuleRecord* array) {
    return kinds::recordStep(kReplicaRules, cb, n, array);
}

}  // namespace zormig
