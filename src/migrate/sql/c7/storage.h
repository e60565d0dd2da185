// ZORPMIC7's statements on the old system's storage and routing: object servers and their
// resource managers, collections, replica rules (sections 20-31, 146), work baskets and workflows
// (71-78, 80, 81).
//
// As in security.h, the count and the cursor of a kind share one FROM clause, and a row whose
// needed mapping of an earlier kind is missing is left out of both:
//
//   collections     their object server paired with a resource manager (QV2ZORRMS)
//   replica rules   both object servers paired and both collections migrated
//
// CountPairedReplicaRules counts ahead, for the privilege-set kind's total: the rules not yet
// mapped whose object servers are paired and whose collections are migrated or will be (a
// collection of KOVCOLLNAME with a code above 0), i.e. the rules that the replica-rule kind will
// read once the collection kind of the same run has made the collections.
//   work baskets,   their access-control list migrated (QV2ZORACLS); the cursor delivers the new
//   workflows       ACL code
//
// A replica rule is one source and target pair of KOVREPLICATE (the key of its mapping row); its
// priority is the lowest sequence number of the pair's rows. Time stamps arrive as
// 'YYYY-MM-DD-HH24.MI.SS.US' (26 characters); the object-server name with its blanks, the other
// names without their trailing blanks. The work baskets of a workflow come in the order of its
// steps; CountWBsInWorkflow and WBInWorkflowCursor read the same rows.
#pragma once

#include <array>
#include <cstdint>

#include "migrate/records.h"
#include "migrate/sql/section.h"

namespace zormig::c7 {

using sql::chars;
using sql::integer;
using sql::Kind;
using sql::Section;
using sql::smallint;
using sql::vars;

// ---------------------------------------------------------------------------------------------
// Object servers (20-23).

inline constexpr Section kCountObjectServers{.number = 20, .kind = Kind::Query, .function = "CountObjectServers",
                                             .text = "SELECT count(*) FROM KOVOBJSERVERS", .out = vars<integer()>};
inline constexpr Section kObjectServerCursor{
    .number = 21, .kind = Kind::Cursor, .function = "ObjectServerCursor",
    .text = "SELECT OBJSERVCODE, OBJSERVNAME, OBJSERVTEXT FROM KOVOBJSERVERS ORDER BY 1",
    .out = vars<integer(), chars(27), chars(129)>};
inline constexpr Section kCountRMMappings{.number = 22, .kind = Kind::Query, .function = "CountRMMappings",
                                          .text = "SELECT count(*) FROM QV2ZORRMS", .out = vars<integer()>};
inline constexpr Section kInsertRMMapping{.number = 23, .kind = Kind::Change, .function = "InsertRMMapping",
                                          .text = "INSERT INTO QV2ZORRMS (QVOSCODE, ZORRMCODE) VALUES (?, ?)",
                                          .in = vars<integer(), smallint()>};

// ---------------------------------------------------------------------------------------------
// Collections (24-27) and replica rules (28-31).

#define ZOR_C7_OLD_COLLECTIONS                                                            \
    " FROM KOVTOBEDEFCOLLS D JOIN QV2ZORRMS R ON R.QVOSCODE = D.OSCODE"                   \
    " JOIN KOVCOLLNAME C ON C.OBJSERVCODE = D.OSCODE AND C.SMSCOLLCODE = D.COLLCODE"

inline constexpr Section kCountOldCollections{.number = 24, .kind = Kind::Query, .function = "CountOldCollections",
                                              .text = "SELECT count(*)" ZOR_C7_OLD_COLLECTIONS,
                                              .out = vars<integer()>};
inline constexpr Section kCollectionCursor{
    .number = 25, .kind = Kind::Cursor, .function = "CollectionCursor",
    .text = "SELECT D.OSCODE, D.COLLCODE, R.ZORRMCODE, rtrim(C.COLLNAME)" ZOR_C7_OLD_COLLECTIONS " ORDER BY 1, 2",
    .out = vars<integer(), smallint(), smallint(), chars(45)>};
inline constexpr Section kCountCollectionMappings{.number = 26, .kind = Kind::Query,
                                                  .function = "CountCollectionMappings",
                                                  .text = "SELECT count(*) FROM QV2ZORCOLLECTIONS",
                                                  .out = vars<integer()>};
inline constexpr Section kInsertCollectionMapping{
    .number = 27, .kind = Kind::Change, .function = "InsertCollectionMapping",
    .text = "INSERT INTO QV2ZORCOLLECTIONS (QVOSCODE, QVCOLLECTIONCODE, ZORCOLLECTIONCODE) VALUES (?, ?, ?)",
    .in = vars<integer(), smallint(), integer()>};

#define ZOR_C7_OLD_REPLICA_RULES                                                                        \
    " FROM KOVTOBEDEFRULES D JOIN QV2ZORRMS SR ON SR.QVOSCODE = D.QVOSCODE"                             \
    " JOIN QV2ZORRMS TR ON TR.QVOSCODE = D.QVTRGTOSCODE"                                                \
    " JOIN QV2ZORCOLLECTIONS SC ON SC.QVOSCODE = D.QVOSCODE AND SC.QVCOLLECTIONCODE = D.QVCOLLCODE"      \
    " JOIN QV2ZORCOLLECTIONS TC ON TC.QVOSCODE = D.QVTRGTOSCODE AND TC.QVCOLLECTIONCODE = D.QVTRGTCOLLCODE"

inline constexpr Section kCountOldReplicaRules{.number = 28, .kind = Kind::Query, .function = "CountOldReplicaRules",
                                               .text = "SELECT count(*)" ZOR_C7_OLD_REPLICA_RULES,
                                               .out = vars<integer()>};
inline constexpr Section kReplicaRuleCursor{
    .number = 29, .kind = Kind::Cursor, .function = "ReplicaRuleCursor",
    .text = "SELECT D.QVOSCODE, D.QVCOLLCODE, D.QVTRGTOSCODE, D.QVTRGTCOLLCODE,"
            " (SELECT min(K.SEQUENCENUM) FROM KOVREPLICATE K WHERE K.OBJSERVCODE = D.QVOSCODE"
            " AND K.SMSCOLLCODE = D.QVCOLLCODE AND K.TARGETOBJSERVCODE = D.QVTRGTOSCODE"
            " AND K.TARGETSMSCOLLCODE = D.QVTRGTCOLLCODE),"
            " SR.ZORRMCODE, SC.ZORCOLLECTIONCODE, TR.ZORRMCODE, TC.ZORCOLLECTIONCODE"
            ZOR_C7_OLD_REPLICA_RULES " ORDER BY 1, 2, 3, 4",
    .out = vars<integer(), integer(), integer(), integer(), integer(), integer(), integer(), integer(), integer()>};
inline constexpr Section kCountReplicaRuleMappings{.number = 30, .kind = Kind::Query,
                                                   .function = "CountReplicaRuleMappings",
                                                   .text = "SELECT count(*) FROM QV2ZORREPLICARULES",
                                                   .out = vars<integer()>};
inline constexpr Section kInsertReplicaRuleMapping{
    .number = 31, .kind = Kind::Change, .function = "InsertReplicaRuleMapping",
    .text = "INSERT INTO QV2ZORREPLICARULES (QVOSCODE, QVCOLLCODE, QVTRGTOSCODE, QVTRGTCOLLCODE,"
            " ZORRMCODE, ZORCOLLCODE, ZORTRGTRMCODE, ZORTRGTCOLLCODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    .in = vars<integer(), integer(), integer(), integer(), integer(), integer(), integer(), integer()>};

// ---------------------------------------------------------------------------------------------
// Work baskets (71-74), workflows (75-78) and the work baskets of a workflow (80, 81).

#define ZOR_C7_STAMP(column) "to_char(" column ", 'YYYY-MM-DD-HH24.MI.SS.US')"
#define ZOR_C7_OLD_WORKBASKETS                                                       \
    " FROM KOVWORKBASKETS W JOIN QV2ZORACLS A ON A.QVACLCODE = W.ACCESSLISTCODE"     \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORWBS M WHERE M.QVWBITEMID = W.ITEMID)"
#define ZOR_C7_OLD_WORKFLOWS                                                         \
    " FROM KOVWORKFLOWS F JOIN QV2ZORACLS A ON A.QVACLCODE = F.ACCESSLISTCODE"       \
    " WHERE NOT EXISTS (SELECT 1 FROM QV2ZORWFS M WHERE M.QVWFITEMID = F.ITEMID)"

inline constexpr Section kCountOldWorkbaskets{.number = 71, .kind = Kind::Query, .function = "CountOldWorkbaskets",
                                              .text = "SELECT count(*)" ZOR_C7_OLD_WORKBASKETS, .out = vars<integer()>};
// The changed stamp goes into the record's second time stamp, the created one into its first.
inline constexpr Section kWorkbasketCursor{
    .number = 72, .kind = Kind::Cursor, .function = "WorkbasketCursor",
    .text = "SELECT W.ITEMID, A.ZORACLCODE, " ZOR_C7_STAMP("W.CHANGED") ", " ZOR_C7_STAMP("W.CREATED")
            ", rtrim(W.WBNAME), W.NODEVALUE, W.SPAREVALUE, W.LISTVALUE" ZOR_C7_OLD_WORKBASKETS " ORDER BY 1",
    .out = vars<chars(17), integer(), chars(27), chars(27), chars(33), integer(), integer(), integer()>};
inline constexpr Section kCountWBMappings{.number = 73, .kind = Kind::Query, .function = "CountWBMappings",
                                          .text = "SELECT count(*) FROM QV2ZORWBS", .out = vars<integer()>};
inline constexpr Section kInsertWBMapping{.number = 74, .kind = Kind::Change, .function = "InsertWBMapping",
                                          .text = "INSERT INTO QV2ZORWBS (QVWBITEMID) VALUES (?)",
                                          .in = vars<chars(17)>};
inline constexpr Section kCountOldWorkflows{.number = 75, .kind = Kind::Query, .function = "CountOldWorkflows",
                                            .text = "SELECT count(*)" ZOR_C7_OLD_WORKFLOWS, .out = vars<integer()>};
inline constexpr Section kWorkflowCursor{
    .number = 76, .kind = Kind::Cursor, .function = "WorkflowCursor",
    .text = "SELECT F.ITEMID, A.ZORACLCODE, " ZOR_C7_STAMP("F.CHANGED") ", " ZOR_C7_STAMP("F.CREATED")
            ", rtrim(F.WFNAME)" ZOR_C7_OLD_WORKFLOWS " ORDER BY 1",
    .out = vars<chars(17), integer(), chars(27), chars(27), chars(33)>};
inline constexpr Section kCountWFMappings{.number = 77, .kind = Kind::Query, .function = "CountWFMappings",
                                          .text = "SELECT count(*) FROM QV2ZORWFS", .out = vars<integer()>};
inline constexpr Section kInsertWFMapping{.number = 78, .kind = Kind::Change, .function = "InsertWFMapping",
                                          .text = "INSERT INTO QV2ZORWFS (QVWFITEMID) VALUES (?)",
                                          .in = vars<chars(17)>};
inline constexpr Section kCountWBsInWorkflow{.number = 80, .kind = Kind::Query, .function = "CountWBsInWorkflow",
                                             .text = "SELECT count(*) FROM KOVWFSTEPS WHERE WFITEMID = ?",
                                             .in = vars<chars(17)>, .out = vars<smallint()>};
inline constexpr Section kWBInWorkflowCursor{
    .number = 81, .kind = Kind::Cursor, .function = "WBInWorkflowCursor",
    .text = "SELECT WBITEMID FROM KOVWFSTEPS WHERE WFITEMID = ? ORDER BY STEPNUM",
    .in = vars<chars(17)>, .out = vars<chars(17)>};

#define ZOR_C7_KNOWN_COLLECTION(alias, os, coll)                                                   \
    " JOIN (SELECT QVOSCODE, QVCOLLECTIONCODE FROM QV2ZORCOLLECTIONS UNION"                         \
    " SELECT OBJSERVCODE, SMSCOLLCODE FROM KOVCOLLNAME WHERE SMSCOLLCODE > 0) " alias                \
    " ON " alias ".QVOSCODE = " os " AND " alias ".QVCOLLECTIONCODE = " coll
inline constexpr Section kCountPairedReplicaRules{
    .number = 146, .kind = Kind::Query, .function = "CountPairedReplicaRules",
    .text = "SELECT count(*) FROM KOVTOBEDEFRULES D JOIN QV2ZORRMS SR ON SR.QVOSCODE = D.QVOSCODE"
            " JOIN QV2ZORRMS TR ON TR.QVOSCODE = D.QVTRGTOSCODE"
            ZOR_C7_KNOWN_COLLECTION("SC", "D.QVOSCODE", "D.QVCOLLCODE")
            ZOR_C7_KNOWN_COLLECTION("TC", "D.QVTRGTOSCODE", "D.QVTRGTCOLLCODE"),
    .out = vars<integer()>};

#undef ZOR_C7_KNOWN_COLLECTION
#undef ZOR_C7_OLD_COLLECTIONS
#undef ZOR_C7_OLD_REPLICA_RULES
#undef ZOR_C7_STAMP
#undef ZOR_C7_OLD_WORKBASKETS
#undef ZOR_C7_OLD_WORKFLOWS

inline constexpr std::array kStorageSections{
    kCountObjectServers,  kObjectServerCursor, kCountRMMappings,         kInsertRMMapping,
    kCountOldCollections, kCollectionCursor,   kCountCollectionMappings, kInsertCollectionMapping,
    kCountOldReplicaRules, kReplicaRuleCursor, kCountReplicaRuleMappings, kInsertReplicaRuleMapping,
    kCountOldWorkbaskets, kWorkbasketCursor,   kCountWBMappings,         kInsertWBMapping,
    kCountOldWorkflows,   kWorkflowCursor,     kCountWFMappings,         kInsertWFMapping,
    kCountWBsInWorkflow,  kWBInWorkflowCursor, kCountPairedReplicaRules};

}  // namespace zormig::c7

namespace zormig {

// Each returns the package's SQLCODE (codes.h); a count or cursor given a null pointer to fill
// returns kSqlBadArgument. Cursors: action 0 open, 1 fetch into the record, 2 close. Numbers go
// in as 32-bit values: one that its column cannot hold is refused, never narrowed.

int32_t CountObjectServers(int32_t* count);
int32_t ObjectServerCursor(int32_t action, ObjectServerRecord* record);  // code, name and text only
int32_t CountRMMappings(int32_t* count);
int32_t InsertRMMapping(int32_t objectServerCode, int32_t resourceManagerCode);

int32_t CountOldCollections(int32_t* count);
int32_t CollectionCursor(int32_t action, CollectionRecord* record);
int32_t CountCollectionMappings(int32_t* count);
int32_t InsertCollectionMapping(int32_t objectServerCode, int32_t collectionCode, int32_t newCollectionCode);

int32_t CountOldReplicaRules(int32_t* count);
int32_t CountPairedReplicaRules(int32_t* count);
int32_t ReplicaRuleCursor(int32_t action, ReplicaRuleRecord* record);
int32_t CountReplicaRuleMappings(int32_t* count);
// The four old codes (source server and collection, target server and collection), then the four
// new ones in the same order.
int32_t InsertReplicaRuleMapping(int32_t sourceOS, int32_t sourceColl, int32_t targetOS, int32_t targetColl,
                                 int32_t sourceRM, int32_t newSourceColl, int32_t targetRM, int32_t newTargetColl);

int32_t CountOldWorkbaskets(int32_t* count);
int32_t WorkbasketCursor(int32_t action, WorkbasketRecord* record);
int32_t CountWBMappings(int32_t* count);
int32_t InsertWBMapping(const char* itemID);
int32_t CountOldWorkflows(int32_t* count);
int32_t WorkflowCursor(int32_t action, WorkflowRecord* record);  // not the work-basket list
int32_t CountWFMappings(int32_t* count);
int32_t InsertWFMapping(const char* itemID);
int32_t CountWBsInWorkflow(const char* workflowItemID, int16_t* count);
// Action 0 opens the cursor for the workflow; a fetch fills only the work basket's item id.
int32_t WBInWorkflowCursor(int32_t action, const char* workflowItemID, WorkbasketRecord* record);

}  // namespace zormig
