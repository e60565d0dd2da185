/*
 * Reads work baskets and workflows from the old system, builds them as routing items in the new
 * library server's database and enters them in mapping tables. Fetching and recording go through
 * the shared kinds:: helpers, driven by the two Kind tables; defining goes through defineRouting,
 * which connects, runs one unit function per record and settles the transaction after each. The
 * item functions hand failures up by their result, with ExtErrorCode and ErrorMessage set, and
 * leave commit and rollback to defineRouting. A workflow's route names work nodes by the ids the
 * work basket step gave them, so both must build those ids alike.
 */
#include "migrate/kinds/routing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "migrate/kinds/pattern.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

// Counted from zero, so the digits begin with the 21st character of the stamp.
constexpr size_t kStampDigitsAt = 20;
// A route through n work baskets has the steps 0 to n, so this is both the highest step number and
// the largest number of work baskets. With 256 baskets the last step would be 100, a third digit.
constexpr int16_t kMaxSteps = 255;  // two hexadecimal digits number the route steps 00 to FF
constexpr const char* kContinue = "Continue";
// As the from node of a step it stands for the start of the route, as the to node for its end.
constexpr const char* kNoNode = "";

// A routing item id: the old item id and a suffix.
struct ItemID {
    // Room for 26 characters and the terminator. The old id gives at most 16 and the longest
    // suffix used here has 5, so 21 is the most that is filled.
    char text[27] = "";
    // The same old id and suffix give the same text each time. The work list and the workflow's
    // route rely on this: they build the node's id again instead of looking it up.
    ItemID(const char* itemID, const char* suffix) { std::snprintf(text, sizeof text, "%.16s%s", itemID, suffix); }
};
// The id of a route step: up to 16 characters of the owner's id, then the step number in
// upper-case hexadecimal. Step 10 ends in 0A, step 255 in FF.
struct StepID {
    char text[27] = "";
    StepID(const char* itemID, int step) { std::snprintf(text, sizeof text, "%.16s%02X", itemID, step); }
};

// The failure of an item function's call: ExtErrorCode and ErrorMessage; the step adds the rest.
template <class... A>
int32_t itemFailed(ControlBlock& cb, int32_t rc, MessageFormat<std::type_identity_t<A>...> f, const A&... a) {
    // The type_identity_t in the signature keeps the format out of template deduction, so A comes
    // from the arguments alone. rc is returned unchanged, which lets an item function return this
    // call directly.
    cb.ExtErrorCode = rc;
    writeMessage(cb, kTagSD, f.line(), f, a...);
    return rc;
}

// A call's result: ExtErrorCode and its outcome entry.
int32_t outcome(ControlBlock& cb, int32_t rc, const LogFormat<int32_t>& entry) {
    // Set after a success too, so that a 0 replaces the code of an earlier call.
    cb.ExtErrorCode = rc;
    logLine(entry, rc);
    return rc;
}

// The connection of a define step to the new library server's database.
int32_t connectNew(ControlBlock& cb) {
    int32_t rc = Connect(cb.QV8DBName, cb.QV8AdminID, cb.QV8AdminPW);
    cb.ExtErrorCode = rc;
    // Without a connection there is nothing to roll back or close, so this path only reports.
    if (rc != 0)
        return fail(cb, kTagSD, ZOR_MIGERR_CONNECT_NEW_DB, rc)
            .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, rc)
            .message(
                "Error Connecting to the QV8 Database.  DB Name: %s Admin ID: %s Connect Return Code: %ld (%s "
                "%d)\n",
                cb.QV8DBName, cb.QV8AdminID, rc);
    rc = SetAuthId(cb.QV8SchemaID);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        // The connection is open by now, and defineRouting returns at once when this function
        // fails, so it has to be closed here.
        Rollback();
        Disconnect();
        return fail(cb, kTagSD, ZOR_MIGERR_CONNECT_NEW_DB, rc)
            .inserts("%d,%s,%s,%d", cb.QV8DBName, cb.QV8AdminID, rc)
            .message("Error Setting sql auth id.  DB Name: %s schema Name: %s Connect Return Code: %ld (%s %d)\n",
                     cb.QV8DBName, cb.QV8SchemaID, rc);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The item functions: 0, or the code of the call that failed (ExtErrorCode, ErrorMessage set).
// None commits: the define step commits a unit once it is whole.

// The work node; *exists when the node's item is there already (the unit was committed before).
int32_t DefineWBNode(ControlBlock& cb, const WorkbasketRecord& r, bool& exists) {
    // First call of a work basket's unit. It only ever sets exists to true, so the caller must
    // pass it in as false.
    logLine("%s: DefineWBNode Entered\n");
    const ItemID node(r.szItemID, "WNODE");
    const int32_t stamp = routingStampNumber(r.szTimestamp1);
    logLine("%s: Calling CreateItem. ItemID: %s\n", node.text);
    int32_t rc = outcome(cb, CreateItem(node.text, 1, r.szItemID, 1, r.lACLCode, 0, 201, 202, r.szTimestamp1, 0),
                         "%s: CreateItem Return Code: %ld\n");
    // A duplicate key on the node is a result, not a failure: 0 is returned with exists set, and
    // the existing node's attributes are left as they are.
    if (rc == sql::kSqlDuplicateKey) {
        exists = true;
        return 0;
    }
    if (rc != 0)
        return itemFailed(cb, rc, "Error in Creating worknode Item WB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    logLine("%s: Calling SetWorkNodeItemAttributes\n");
    rc = outcome(cb,
                 SetWorkNodeItemAttributes(stamp, r.szItemID, node.text, 1, r.lACLCode, 0, r.szItemID, r.szTimestamp2,
                                           cb.QV8AdminID, r.szTimestamp1, cb.QV8AdminID, r.szName, r.szName, 0, 0,
                                           r.lWorkNodeValue),
                 "%s: SetWorkNodeItemAttributes return code: %ld\n");
    if (rc != 0)
        return itemFailed(cb, rc,
                          "Error setting worknode item attributeWB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    logLine("%s: DefineWBNode Exited\n");
    return 0;
}

// Makes the process item first, then its attributes and its two route steps, which refer to that
// item. It needs the node id from DefineWBNode, in the same transaction.
int32_t DefineSingleStepProcess(ControlBlock& cb, const WorkbasketRecord& r) {
    logLine("%s: DefineSingleStepProcess Entered\n");
    const ItemID process(r.szItemID, "WPROC"), node(r.szItemID, "WNODE");
    const int32_t stamp = routingStampNumber(r.szTimestamp1);
    logLine("%s: Calling CreateItem(). ItemID: %s\n", process.text);
    int32_t rc = outcome(cb, CreateItem(process.text, 1, r.szItemID, 1, r.lACLCode, 0, 200, 200, r.szTimestamp1, 0),
                         "%s: CreateItem return code: %ld\n");
    // A duplicate key is a failure here, unlike in DefineWBNode: the node was new, so a process
    // that is already there does not belong to a unit committed whole.
    if (rc != 0)
        return itemFailed(cb, rc,
                          "Error creating single step process itemWB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    logLine("%s: Calling SetProcessItemAttribute\n");
    rc = outcome(cb,
                 SetProcessItemAttributes(stamp, r.szItemID, process.text, 1, r.lACLCode, 0, r.szItemID, r.szTimestamp2,
                                          cb.QV8AdminID, r.szTimestamp1, cb.QV8AdminID, r.szName, r.szName),
                 "%s: SetProcessItemAttribute Return Code: %ld\n");
    if (rc != 0)
        return itemFailed(
            cb, rc,
            "Error setting attribute for single step process itemWB Name: %s External Return Code: %ld (%s %d)\n",
            r.szName, rc);
    // One row per step, from node and to node: step 00 leads from the start to the work node, step
    // 01 from the node to the end.
    const char* route[2][2] = {{kNoNode, node.text}, {node.text, kNoNode}};
    for (int k = 0; k < 2; ++k) {
        // The step id is built from the work basket's item id, not from the process id, so the
        // steps end in 00 and 01 without WPROC.
        const StepID step(r.szItemID, k);
        logLine("%s: Calling SetProcessStepAttribute, childcompid: %s\n", step.text);
        rc = outcome(cb,
                     SetProcessStepAttributes(stamp, step.text, process.text, 1, r.szItemID, step.text, r.szItemID,
                                              route[k][0], route[k][1], kContinue),
                     "%s: SetProcessStepAttributes: %ld\n");
        if (rc != 0)
            return itemFailed(cb, rc,
                              "Error setting attributes for single-step process child compWB Name: %s External "
                              "Return Code: %ld (%s %d)\n",
                              r.szName, rc);
    }
    logLine("%s: DefineSingleStepProcess Exited\n");
    return 0;
}

// Last part of a work basket's unit: creates the list item, sets its attributes and then puts the
// unit's work node on it. The node must have been created before.
int32_t DefineWorklist(ControlBlock& cb, const WorkbasketRecord& r) {
    logLine("%s: DefineWorklist Entered\n");
    const ItemID list(r.szItemID, "WLIST"), node(r.szItemID, "WNODE");
    const int32_t stamp = routingStampNumber(r.szTimestamp1);
    logLine("%s: Calling CreateItem(). ItemID: %s\n", list.text);
    int32_t rc = outcome(cb, CreateItem(list.text, 1, r.szItemID, 1, r.lACLCode, 0, 202, 206, r.szTimestamp1, 0),
                         "%s: CreateItem return code: %ld\n");
    if (rc != 0)
        return itemFailed(cb, rc, "Error in Creating worklist Item WB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    rc = outcome(cb,
                 SetWorkListItemAttributes(stamp, r.szItemID, list.text, 1, r.lACLCode, 0, r.szItemID, r.szTimestamp2,
                                           cb.QV8AdminID, r.szTimestamp1, cb.QV8AdminID, r.szName, r.szName, 0, 2, 2,
                                           r.lWorkListValue, 0),
                 "%s: CreateItem return code: %ld\n");
    if (rc != 0)
        return itemFailed(cb, rc,
                          "Error setting attributes for worklistWB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    logLine("%s: Calling AddWorkNodeToList, WorkNodeItemId: %s\n", node.text);
    rc = outcome(cb,
                 AddWorkNodeToList(stamp, r.szItemID, list.text, 1, r.szItemID, r.szItemID, r.szItemID, node.text, 1),
                 "%s: AddWorkNodeToList return code: %ld\n");
    if (rc != 0)
        return itemFailed(cb, rc, "Error adding worknode to worklistWB Name: %s External Return Code: %ld (%s %d)\n",
                          r.szName, rc);
    logLine("%s: DefineWorklist Exited\n");
    return 0;
}

// The workflow's process; *exists as for the work node.
int32_t DefineWorkProcess(ControlBlock& cb, const WorkflowRecord& w, bool& exists) {
    logLine("%s: DefineWorkProcess Entered\n");
    // The stamp comes from the workflow's own record, and all steps of its route share it.
    const int32_t stamp = routingStampNumber(w.szTimestamp1);
    logLine("%s: Calling CreateItem(). ItemID: %s\n", w.szItemID);
    int32_t rc = outcome(cb, CreateItem(w.szItemID, 1, w.szItemID, 1, w.lACLCode, 0, 200, 200, w.szTimestamp1, 0),
                         "%s: CreateItem return code: %ld\n");
    // The process item is the first item of the unit, so a duplicate means that the route is there
    // as well, and no step is written again.
    if (rc == sql::kSqlDuplicateKey) {
        exists = true;
        return 0;
    }
    if (rc != 0)
        return itemFailed(cb, rc, "Error in Creating Process Item WF Name: %s External Return Code: %ld (%s %d)\n",
                          w.szName, rc);
    logLine("%s: Calling SetProcessItemAttribute\n");
    rc = outcome(cb,
                 SetProcessItemAttributes(stamp, w.szItemID, w.szItemID, 1, w.lACLCode, 0, w.szItemID, w.szTimestamp2,
                                          cb.QV8AdminID, w.szTimestamp1, cb.QV8AdminID, w.szName, w.szName),
                 "%s: SetProcessItemAttribute Return Code: %ld\n");
    if (rc != 0)
        return itemFailed(cb, rc,
                          "Error setting attributes for Process Item WF Name: %s External Return Code: %ld (%s %d)\n",
                          w.szName, rc);
    // The list pointer decides: a record without a list counts as having no work baskets, whatever
    // its number says, so the loop below never reads through null.
    const int count = w.pWorkbaskets ? w.sNumWorkbaskets : 0;
    if (count == 0)
        logLine("%s: ***Warning*** Workflow %s has no work baskets: its route leads from the start to the end\n",
                w.szName);
    // Runs once more than there are work baskets, since each step joins two neighbours. With
    // baskets A and B, step 00 leads from the start to A, 01 from A to B and 02 from B to the end.
    // With none, step 00 alone joins start and end.
    for (int k = 0; k <= count; ++k) {
        const StepID step(w.szItemID, k);
        // The first step has no work basket before it and the last none after it; the tests on k
        // also keep the index within 0 to count - 1.
        const ItemID from(k > 0 ? w.pWorkbaskets[k - 1].szItemID : "", k > 0 ? "WNODE" : "");
        const ItemID to(k < count ? w.pWorkbaskets[k].szItemID : "", k < count ? "WNODE" : "");
        logLine("%s: Calling SetProcessStepAttribute, FormNode: %s ToNode: %s\n", from.text, to.text);
        rc = outcome(cb,
                     SetProcessStepAttributes(stamp, step.text, w.szItemID, 1, w.szItemID, step.text, w.szItemID,
                                              from.text, to.text, kContinue),
                     "%s: SetProcessStepAttributes: %ld\n");
        // The steps that lead to a work node and the closing step report with different texts, so
        // the message tells which of them failed.
        if (rc != 0 && k < count)
            return itemFailed(
                cb, rc, "Error setting attributes for process itemWF Name: %s External Return Code: %ld (%s %d)\n",
                w.szName, rc);
        if (rc != 0)
            return itemFailed(
                cb, rc, "Error setting attributes for work process itemWF Name: %s External Return Code: %ld (%s %d)\n",
                w.szName, rc);
    }
    logLine("%s: DefineWorkProcess Exited\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The define steps: one unit per record, committed whole or rolled back.

template <class R>
struct RoutingDefine {
    // The log lines around the whole step, not around a single record.
    LogFormat<> entered, exited;
    int32_t code;  // the kind's define code
    // The unit's item functions; *exists when its first item is there.
    int32_t (*unit)(ControlBlock& cb, const R& r, bool& exists);
};

template <class R>
int32_t unitFailed(ControlBlock& cb, const RoutingDefine<R>& d, const R& r, int32_t rc) {
    // Undoes the items of this record only, because the units before it were committed one by one.
    // The connection is closed here since defineRouting returns straight after. No message is set:
    // the failing function has left its own.
    Rollback();
    Disconnect();
    return fail(cb, kTagSD, d.code, rc).inserts("%d,%d,%d,%s", rc, 0, r.szName);
}

template <class R>
int32_t defineRouting(const RoutingDefine<R>& d, ControlBlock& cb, int32_t n, R* array) {
    logLine(d.entered);
    // On failure connectNew has already closed what it opened, so there is nothing to release
    // here.
    if (int32_t rc = connectNew(cb)) return rc;
    // A null array or an n of 0 defines nothing, yet the step still connects, commits and
    // succeeds.
    for (int32_t i = 0; array && i < n; ++i) {
        R& r = array[i];
        bool exists = false;
        int32_t rc = d.unit(cb, r, exists);
        // The first failing record ends the step. Records before it stay committed and marked;
        // those after it are not tried.
        if (rc != 0) return unitFailed(cb, d, r, rc);
        if (exists) {
            // Made and committed by an earlier run; its refused item ended the transaction.
            Rollback();
            logLine("%s: ***Warning*** %s exists in the new system and is taken as it is\n", r.szName);
        } else if ((rc = CommitDBXAN()) != 0) {
            // No item function failed in this case, so the code and the message that unitFailed
            // expects are set here.
            cb.ExtErrorCode = rc;
            setMessage(cb, kTagSD, "Error committing the items of %s External Return Code: %ld (%s %d)\n", r.szName,
                       rc);
            return unitFailed(cb, d, r, rc);
        }
        // Reached only after a commit or for a unit found in place. Marking earlier would flag a
        // record whose items are then rolled back.
        kinds::markDefined(cb, r.bDefined);
    }
    // The units are settled by now; these calls come before Disconnect, while the connection still
    // exists.
    CommitDBXAN();
    kinds::CommitWork();
    logLine(d.exited);
    Disconnect();
    return 0;
}

// The order matters: the node comes first because its duplicate key tells whether the unit exists,
// and because the process and the work list refer to it.
int32_t workbasketUnit(ControlBlock& cb, const WorkbasketRecord& r, bool& exists) {
    logLine("%s: Calling DefineWBNode\n");
    // An existing node ends the unit with 0, so the process and the work list are not attempted.
    if (int32_t rc = DefineWBNode(cb, r, exists); rc != 0 || exists) return rc;
    logLine("%s: Calling DefineSinglwStepProcess\n");
    if (int32_t rc = DefineSingleStepProcess(cb, r)) return rc;
    logLine("%s: Calling DefineWorklist\n");
    return DefineWorklist(cb, r);
}

int32_t workflowUnit(ControlBlock& cb, const WorkflowRecord& w, bool& exists) {
    // The route's steps are numbered with two hexadecimal digits: its work baskets are refused (their
    // number is the result) before any call.
    if (w.sNumWorkbaskets > kMaxSteps) {
        // The positive count serves as the failure code. A workflow with 300 work baskets returns
        // 300, which defineRouting treats like any other nonzero result: it rolls back,
        // disconnects and stops.
        const int32_t count = w.sNumWorkbaskets;
        cb.ExtErrorCode = count;
        setMessage(cb, kTagSD, "Workflow %s has %d work baskets; a route has at most 255 (%s %d)\n", w.szName, count);
        return count;
    }
    logLine("%s: Calling DefineProcess\n");
    return DefineWorkProcess(cb, w, exists);
}

// Binds the step's log lines and failure code to its unit function; defineRouting does the rest
// for both kinds.
constexpr RoutingDefine<WorkbasketRecord> kDefineWBs{"%s: DefineWBsToQV8 Entered\n", "%s: DefineWBsToQV8 Exited\n",
                                                     ZOR_MIGERR_DEFINE_WORKBASKETS, workbasketUnit};
constexpr RoutingDefine<WorkflowRecord> kDefineWFs{"%s: DefineWFToQV8 Entered\n", "%s: DefineWFToQV8 Exited\n",
                                                   ZOR_MIGERR_DEFINE_WORKFLOWS, workflowUnit};

// ---------------------------------------------------------------------------------------------
// Fetch and record.

int32_t wbRecorded(const WorkbasketRecord& r) { return InsertWBMapping(r.szItemID); }
int32_t wbNotRecorded(ControlBlock& cb, const WorkbasketRecord& r, int32_t code) {
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
        .inserts("%d,%d,%s,%s", code, "QV2ZORWBS", r.szItemID)
        .message("Error Adding defined workbasket to mapping table. WB Item id: %s, SqlCode: %ld (%s %d)\n", r.szItemID,
                 code);
}
int32_t wfRecorded(const WorkflowRecord& r) { return InsertWFMapping(r.szItemID); }
int32_t wfNotRecorded(ControlBlock& cb, const WorkflowRecord& r, int32_t code) {
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
        .inserts("%d,%d,%s,%s", code, "QV2ZORWFS", r.szItemID)
        .message("Error Adding defined wf to mapping table. WF Item Id: %s SqlCode: %ld (%s %d)\n", r.szItemID, code);
}

// Adds the list of work baskets to a fetched workflow. DefineWorkProcess depends on it: without
// the list the route would lead straight from start to end.
int32_t withWorkbaskets(ControlBlock& cb, WorkflowRecord& w) {
    return GetWorkbasketsInWorkflow(cb, w.szItemID, &w.sNumWorkbaskets, &w.pWorkbaskets);
}

constexpr kinds::Kind<WorkbasketRecord> kWorkbaskets{
    .fetch = {.count = {CountOldWorkbaskets, ZOR_MIGERR_READ_WORKBASKETS,
                        "Error getting count of workbaskets. DB SQL Code: %ld (%s %d)"},
              .total = kinds::Total::Fetched,
              .cursor = WorkbasketCursor,
              .readCode = ZOR_MIGERR_READ_WORKBASKETS,
              .openText = "Error opening Workbasket cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching WB info. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineWBsToQV8 Entered\n", .exited = "%s: DefineWBsToQV8 Exited\n"},
    .record = {.insert = wbRecorded, .refused = wbNotRecorded},
};

// Differs from the work basket table in completeRow, which runs a second query for the work
// baskets of a workflow.
constexpr kinds::Kind<WorkflowRecord> kWorkflows{
    .fetch = {.count = {CountOldWorkflows, ZOR_MIGERR_READ_WORKFLOWS,
                        "Error getting count of workflows. DB SQL Code: %ld (%s %d)"},
              .total = kinds::Total::Fetched,
              .cursor = WorkflowCursor,
              .readCode = ZOR_MIGERR_READ_WORKFLOWS,
              .openText = "Error opening workflow cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching Workflow info. DB SQL Code: %ld (%s %d)",
              .completeRow = withWorkbaskets},
    .define = {.entered = "%s: DefineWFToQV8 Entered\n", .exited = "%s: DefineWFToQV8 Exited\n"},
    .record = {.insert = wfRecorded, .refused = wfNotRecorded},
};

}  // namespace

// Turns the fraction digits into a number. For "2001-02-03-04.05.06.789012" the character at index
// 20 is the 7, so the result is 789012. Leading zeros vanish: 000123 gives 123.
int32_t routingStampNumber(const char* timestamp) {
    int32_t number = 0;
    // strnlen looks at no more than 21 characters. A null stamp, or one that ends before the first
    // fraction digit, gives 0.
    if (!timestamp || strnlen(timestamp, kStampDigitsAt + 1) <= kStampDigitsAt) return 0;
    // Stops at the first character that is not a digit, or once the number has nine digits. The
    // largest result is therefore 999999999, which fits in int32_t.
    for (const char* p = timestamp + kStampDigitsAt; *p >= '0' && *p <= '9' && number < 100000000; ++p)
        number = number * 10 + (*p - '0');
    return number;
}

// Counts first, allocates that many records and then fills them through the cursor. The outputs
// are cleared at the start and set only at the very end, so a failing path leaves 0 and null.
int32_t GetWorkbasketsInWorkflow(ControlBlock& cb, const char* workflowItemID, int16_t* count,
                                 WorkbasketRecord** list) {
    *count = 0;
    *list = nullptr;
    int16_t counted = 0;
    int32_t rc = CountWBsInWorkflow(workflowItemID, &counted);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        setMessage(cb, kTagSD, "Error getting count of WB in WF. DB SQL Code: %ld (%s %d)", rc);
        return rc;
    }
    // No work baskets is a success, and the outputs keep their 0 and null.
    if (counted <= 0) return 0;
    WorkbasketRecord* a = allocRecords<WorkbasketRecord>(static_cast<size_t>(counted));
    if (!a) {
        cb.ExtErrorCode = ZOR_MIGERR_NO_MEMORY;
        setMessage(cb, kTagSD, "Error Allocating memory (%s %d)");
        return ZOR_MIGERR_NO_MEMORY;
    }
    // The first argument selects the operation: 0 opens the cursor, 1 fetches a row into the
    // record, 2 ends it.
    rc = WBInWorkflowCursor(0, workflowItemID, nullptr);
    cb.ExtErrorCode = rc;
    if (rc != 0) {
        std::free(a);
        setMessage(cb, kTagSD, "Error opening cursor for WB in WF. DB SQL Code: %ld (%s %d)", rc);
        return rc;
    }
    // The loop tests the bound before it takes the address of the next record, so rows added since
    // the count cannot run past the array. With 3 counted and only 2 found, it stops at 2 with
    // kSqlNoRow.
    int16_t filled = 0;
    while (filled < counted && (rc = WBInWorkflowCursor(1, workflowItemID, &a[filled])) == 0) ++filled;
    // Ends the cursor before the result is judged, so that a failed fetch closes it too. Its own
    // result is not stored, because rc still holds that of the last fetch.
    WBInWorkflowCursor(2, workflowItemID, nullptr);
    cb.ExtErrorCode = rc;
    // Running out of rows early is normal; the number filled is handed out, not the number
    // counted.
    if (rc != 0 && rc != sql::kSqlNoRow) {
        std::free(a);
        setMessage(cb, kTagSD, "Error fetching WB in WF info. DB SQL Code: %ld (%s %d)", rc);
        return rc;
    }
    *count = filled;
    *list = a;
    return 0;
}

int32_t GetWorkbaskets(ControlBlock* cb, int32_t* n, int32_t* total, WorkbasketRecord** array) {
    return kinds::fetchStep(kWorkbaskets, cb, n, total, array);
}
// The lambda refers to this function's own parameters, so it is valid only while the call runs.
int32_t DefineWBsToQV8(ControlBlock* cb, int32_t n, WorkbasketRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_WORKBASKETS, cb,
                                [&](ControlBlock& c) { return defineRouting(kDefineWBs, c, n, array); });
}
int32_t RecordWorkbaskets(ControlBlock* cb, int32_t n, WorkbasketRecord* array) {
    return kinds::recordStep(kWorkbaskets, cb, n, array);
}

int32_t GetWorkflows(ControlBlock* cb, int32_t* n, int32_t* total, WorkflowRecord** array) {
    return kinds::fetchStep(kWorkflows, cb, n, total, array);
}
// Same path as for the work baskets; only the table and the failure code differ.
int32_t DefineWFToQV8(ControlBlock* cb, int32_t n, WorkflowRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_WORKFLOWS, cb,
                                [&](ControlBlock& c) { return defineRouting(kDefineWFs, c, n, array); });
}
int32_t RecordWorkflows(ControlBlock* cb, int32_t n, WorkflowRecord* array) {
    return kinds::recordStep(kWorkflows, cb, n, array);
}

}  // namespace zormig
