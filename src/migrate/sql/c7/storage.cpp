/*
 * Runs the SQL sections of storage.h through the shared package, handing caller variables over as
 * inputs and outputs. Counts go through queryInto, inserts through the package's run, and cursors
 * send a fetch with a record to the package and everything else to cursorAction. The mapping
 * tables tie the calls together: rows added by the inserts decide what later counts and cursors
 * select, so resource-manager mappings must exist before collections are read, and collection
 * mappings before replica rules.
 */
#include "storage.h"

#include "migrate/sql/c7/statement.h"

namespace zormig {

using namespace c7;

// Object servers.

int32_t CountObjectServers(int32_t* n) { return queryInto(kCountObjectServers, {}, n); }

int32_t ObjectServerCursor(int32_t action, ObjectServerRecord* r) {
    // Open and close need no record; a fetch without one also goes this way and comes back as
    // kSqlBadArgument before any field is touched.
    if (action != 1 || !r) return cursorAction(action, kObjectServerCursor);
    return pkg().fetch(kObjectServerCursor, {r->lCode, r->szName, r->szText});
}

int32_t CountRMMappings(int32_t* n) { return queryInto(kCountRMMappings, {}, n); }

int32_t InsertRMMapping(int32_t objectServerCode, int32_t resourceManagerCode) {
    // The section declares the second input as smallint, so 40000 fits the parameter but not the
    // column, whose limit is 32767.
    return pkg().run(kInsertRMMapping, {objectServerCode, resourceManagerCode});
}

// Collections and replica rules.

int32_t CountOldCollections(int32_t* n) { return queryInto(kCountOldCollections, {}, n); }

int32_t CollectionCursor(int32_t action, CollectionRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kCollectionCursor);
    return pkg().fetch(kCollectionCursor, {r->lOSCode, r->lCollCode, r->sRMCode, r->szName});
}

int32_t CountCollectionMappings(int32_t* n) { return queryInto(kCountCollectionMappings, {}, n); }

int32_t InsertCollectionMapping(int32_t objectServerCode, int32_t collectionCode, int32_t newCollectionCode) {
    return pkg().run(kInsertCollectionMapping, {objectServerCode, collectionCode, newCollectionCode});
}

int32_t CountOldReplicaRules(int32_t* n) { return queryInto(kCountOldReplicaRules, {}, n); }
// With both servers paired and both collections listed in KOVCOLLNAME under codes 3 and 5 but not
// yet mapped, a rule adds 1 here and 0 to CountOldReplicaRules.
int32_t CountPairedReplicaRules(int32_t* n) { return queryInto(kCountPairedReplicaRules, {}, n); }

int32_t ReplicaRuleCursor(int32_t action, ReplicaRuleRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kReplicaRuleCursor);
    return pkg().fetch(kReplicaRuleCursor,
                           {r->lSourceOSCode, r->lSourceCollCode, r->lTargetOSCode, r->lTargetCollCode, r->sPriority,
                            r->sSourceRMCode, r->sSourceCollCode, r->sTargetRMCode, r->sTargetCollCode});
}

int32_t CountReplicaRuleMappings(int32_t* n) { return queryInto(kCountReplicaRuleMappings, {}, n); }

int32_t InsertReplicaRuleMapping(int32_t sourceOS, int32_t sourceColl, int32_t targetOS, int32_t targetColl,
                                 int32_t sourceRM, int32_t newSourceColl, int32_t targetRM, int32_t newTargetColl) {
    // Inputs bind by position and all are int32_t, so swapping two of them would still compile and
    // store a wrong mapping.
    return pkg().run(kInsertReplicaRuleMapping,
                     {sourceOS, sourceColl, targetOS, targetColl, sourceRM, newSourceColl, targetRM, newTargetColl});
}

// Work baskets and workflows.

int32_t CountOldWorkbaskets(int32_t* n) { return queryInto(kCountOldWorkbaskets, {}, n); }

int32_t WorkbasketCursor(int32_t action, WorkbasketRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kWorkbasketCursor);
    // Follows the select list, where the changed stamp precedes the created one; hence
    // szTimestamp2 before szTimestamp1.
    return pkg().fetch(kWorkbasketCursor, {r->szItemID, r->lACLCode, r->szTimestamp2, r->szTimestamp1, r->szName,
                                           r->lWorkNodeValue, r->lThirdValue, r->lWorkListValue});
}

int32_t CountWBMappings(int32_t* n) { return queryInto(kCountWBMappings, {}, n); }

// The new row takes this item out of CountOldWorkbaskets and of a WorkbasketCursor opened later,
// as both skip mapped ids.
int32_t InsertWBMapping(const char* itemID) { return pkg().run(kInsertWBMapping, {itemID}); }

int32_t CountOldWorkflows(int32_t* n) { return queryInto(kCountOldWorkflows, {}, n); }

int32_t WorkflowCursor(int32_t action, WorkflowRecord* r) {
    if (action != 1 || !r) return cursorAction(action, kWorkflowCursor);
    return pkg().fetch(kWorkflowCursor, {r->szItemID, r->lACLCode, r->szTimestamp2, r->szTimestamp1, r->szName});
}

int32_t CountWFMappings(int32_t* n) { return queryInto(kCountWFMappings, {}, n); }

int32_t InsertWFMapping(const char* itemID) { return pkg().run(kInsertWFMapping, {itemID}); }

int32_t CountWBsInWorkflow(const char* workflowItemID, int16_t* n) {
    // The count is int16_t to match the section's smallint output.
    return queryInto(kCountWBsInWorkflow, {workflowItemID}, n);
}

int32_t WBInWorkflowCursor(int32_t action, const char* workflowItemID, WorkbasketRecord* r) {
    // Only the open binds the workflow id; fetch and close ignore the argument.
    if (action == 0) return cursorAction(action, kWBInWorkflowCursor, {workflowItemID});
    if (action != 1 || !r) return cursorAction(action, kWBInWorkflowCursor);
    return pkg().fetch(kWBInWorkflowCursor, {r->szItemID});
}

}  // namespace zormig
