// Kinds 10 and 11: the old work baskets and workflows made as routing items through the workflow
// library's stand-in, read back from its rows in the new database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/routing.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/package.h"
#include "zorworkflow_control.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;

// Wraps a single text the way the fixture's log writer does, so an expected log can be built by
// joining entries with + and compared with logText().
std::string entry(const std::string& text) { return zortest::logLines({text}); }

// Sixteen characters; the ids of the new items and steps are this id with a suffix added.
constexpr const char* kWB = "A1B2C3D4E5F6G7H8";
// The form in which the new rows hold a time: dashes and dots throughout, six digits of fraction.
// The tests feed the old tables "2001-02-03 04:05:06.000042" and expect this text back.
constexpr const char* kStamp1 = "2001-02-03-04.05.06.000042";
constexpr const char* kStamp2 = "2002-03-04-05.06.07.123456";

// A workflow's records with their work-basket lists released.
void releaseLists(WorkflowRecord* a, int32_t n) {
    // Frees only the lists, not the array, which its owner still has to free afterwards. Entries
    // without work baskets hold a null list, which free accepts. The pointers aren't cleared, so a
    // second call on the same array would free them twice.
    for (int32_t i = 0; a && i < n; ++i) std::free(a[i].pWorkbaskets);
}

// Fills the old work-basket and workflow tables, runs the fetch, define and record steps, and
// reads the results back: items, steps and attributes from the new database, the mapping rows from
// the old one.
class RoutingKindTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        // Both ACL codes used below get a mapping: work baskets carry 5 and workflows 6, so a work
        // basket's new items are expected with ACL 1005.
        old.mapped("qv2zoracls", {"qvaclcode", "zoraclcode"}, {{5, 1005}, {6, 1006}});
    }
    // `n` work baskets WB000000000000nn named WBnn, ACL 5.
    void workbaskets(int n) {
        std::vector<Row> rows;
        for (int k = 1; k <= n; ++k) {
            char id[32], name[16];
            // Zero padding keeps every id at 16 characters and makes text order equal number
            // order: k = 3 gives WB00000000000003 and the name WB03, and 11 sorts after 2.
            std::snprintf(id, sizeof id, "WB%014d", k);
            std::snprintf(name, sizeof name, "WB%02d", k);
            rows.push_back({id, name, 5, "2003-01-01 00:00:00.000007", "2003-01-02 00:00:00", k, 0, 100 + k});
        }
        old.workbaskets(rows);
    }
    std::vector<Row> newRows(const std::string& sql) { return qv8.query(sql); }
    // Sorted by item id, not by creation: for one work basket the rows come as WLIST, WNODE,
    // WPROC, although the node is made first and the list last.
    std::vector<Row> items() {
        return newRows("SELECT itemid, a2, olditemid, a4, aclcode, a6, type1, type2, created, a10 FROM "
                       "\"QV8ADMIN\".zorwfitems ORDER BY 1");
    }
    // A step's id ends in its two-digit number, so sorting by it gives the order of the route. A
    // missing from or to node, which marks the start or the end of the route, is shown as "-".
    std::vector<Row> steps(const std::string& process) {
        return newRows("SELECT stepid, stamp, processid, a4, olditemid, a6, a7, coalesce(fromnode, '-'), "
                       "coalesce(tonode, '-'), action FROM \"QV8ADMIN\".zorwfsteps WHERE processid = '" +
                       process + "' ORDER BY 1");
    }
    // The mapping tables hold the old ids that are already done. A work basket listed here is left
    // out of the next fetch, as the rerun tests below show.
    std::vector<Row> wbsMapped() { return qv7.query("SELECT qvwbitemid FROM \"QV7ADMIN\".qv2zorwbs ORDER BY 1"); }
    std::vector<Row> wfsMapped() { return qv7.query("SELECT qvwfitemid FROM \"QV7ADMIN\".qv2zorwfs ORDER BY 1"); }

    // Takes kind 10 through its three functions in their order; the result carries the return code
    // of each step, the count fetched and the total.
    zortest::KindRun<WorkbasketRecord> runWorkbaskets() {
        return runKind<WorkbasketRecord>(GetWorkbaskets, DefineWBsToQV8, RecordWorkbaskets);
    }
};

// Follows one work basket through every table it reaches, then checks the exact order of library
// calls and the whole log. A change to the order of calls or to a log text has to be made here as
// well.
TEST_F(RoutingKindTest, AWorkBasketBecomesANodeAProcessWithTwoStepsAndAListOfTheNode) {
    // The last three numbers differ so that they can be told apart later: 1001 turns up in the
    // node's attribute row and 1003 in the list's.
    old.workbaskets({{kWB, "INTAKE", 5, "2001-02-03 04:05:06.000042", "2002-03-04 05:06:07.123456", 1001, 1002, 1003}});
    auto run = runWorkbaskets();
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 1);
    EXPECT_EQ(run.total, 1);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;

    const std::string wb = kWB, node = wb + "WNODE", proc = wb + "WPROC", list = wb + "WLIST";
    // CreateItem: new id, 1, old id, 1, ACL, 0, the two type codes, first stamp, 0.
    EXPECT_EQ(items(), (std::vector<Row>{{list, "1", wb, "1", "1005", "0", "202", "206", kStamp1, "0"},
                                         {node, "1", wb, "1", "1005", "0", "201", "202", kStamp1, "0"},
                                         {proc, "1", wb, "1", "1005", "0", "200", "200", kStamp1, "0"}}));
    // The three attribute calls: the shared thirteen, then each one's own (stamp 42 from "000042").
    EXPECT_EQ(newRows("SELECT callname, stamp, olditemid, itemid, a4, aclcode, a6, a7, changed, a9, created, a11, "
                      "name1, name2, coalesce(a14, -1), coalesce(a15, -1), coalesce(a16, -1), coalesce(a17, -1), "
                      "coalesce(a18, -1) FROM \"QV8ADMIN\".zorwfattrs ORDER BY 1"),
              (std::vector<Row>{{"SetProcessItemAttributes", "42", wb, proc, "1", "1005", "0", wb, kStamp2, "QV8ADMIN",
                                 kStamp1, "QV8ADMIN", "INTAKE", "INTAKE", "-1", "-1", "-1", "-1", "-1"},
                                {"SetWorkListItemAttributes", "42", wb, list, "1", "1005", "0", wb, kStamp2, "QV8ADMIN",
                                 kStamp1, "QV8ADMIN", "INTAKE", "INTAKE", "0", "2", "2", "1003", "0"},
                                {"SetWorkNodeItemAttributes", "42", wb, node, "1", "1005", "0", wb, kStamp2, "QV8ADMIN",
                                 kStamp1, "QV8ADMIN", "INTAKE", "INTAKE", "0", "0", "1001", "-1", "-1"}}));
    // SetProcessStepAttributes: stamp, step, process, 1, old id, step, old id, from, to, "Continue".
    EXPECT_EQ(steps(proc), (std::vector<Row>{{wb + "00", "42", proc, "1", wb, wb + "00", wb, "-", node, "Continue"},
                                             {wb + "01", "42", proc, "1", wb, wb + "01", wb, node, "-", "Continue"}}));
    // AddWorkNodeToList: stamp, work basket, list, 1, the work basket three times, node, 1.
    EXPECT_EQ(newRows("SELECT stamp, wbitemid, listid, a4, a5, a6, a7, nodeid, a9 FROM \"QV8ADMIN\".zorwflistnodes"),
              (std::vector<Row>{{"42", wb, list, "1", wb, wb, wb, node, "1"}}));
    // The mapping is kept under the old id alone, and progress counts one unit, although three
    // items were made from it.
    EXPECT_EQ(wbsMapped(), (std::vector<Row>{{wb}}));
    EXPECT_EQ(itemsReported(), 1u);
    // One commit for the unit, one at the end.
    EXPECT_EQ(zorwf::callNames(),
              (std::vector<std::string>{"CreateItem", "SetWorkNodeItemAttributes", "CreateItem",
                                        "SetProcessItemAttributes", "SetProcessStepAttributes",
                                        "SetProcessStepAttributes", "CreateItem", "SetWorkListItemAttributes",
                                        "AddWorkNodeToList", "CommitDBXAN", "CommitDBXAN"}));
    // The work list's attribute call is logged with the create call's text.
    EXPECT_EQ(logText(),
              entry("DefineWBsToQV8 Entered") + entry("Calling DefineWBNode") + entry("DefineWBNode Entered") +
                  entry("Calling CreateItem. ItemID: " + node) + entry("CreateItem Return Code: 0") +
                  entry("Calling SetWorkNodeItemAttributes") + entry("SetWorkNodeItemAttributes return code: 0") +
                  entry("DefineWBNode Exited") + entry("Calling DefineSinglwStepProcess") +
                  entry("DefineSingleStepProcess Entered") + entry("Calling CreateItem(). ItemID: " + proc) +
                  entry("CreateItem return code: 0") + entry("Calling SetProcessItemAttribute") +
                  entry("SetProcessItemAttribute Return Code: 0") +
                  entry("Calling SetProcessStepAttribute, childcompid: " + wb + "00") +
                  entry("SetProcessStepAttributes: 0") +
                  entry("Calling SetProcessStepAttribute, childcompid: " + wb + "01") +
                  entry("SetProcessStepAttributes: 0") + entry("DefineSingleStepProcess Exited") +
                  entry("Calling DefineWorklist") + entry("DefineWorklist Entered") +
                  entry("Calling CreateItem(). ItemID: " + list) + entry("CreateItem return code: 0") +
                  entry("CreateItem return code: 0") + entry("Calling AddWorkNodeToList, WorkNodeItemId: " + node) +
                  entry("AddWorkNodeToList return code: 0") + entry("DefineWorklist Exited") +
                  entry("DefineWBsToQV8 Exited"));
    EXPECT_FALSE(sql::Connection::process().connected());
}

// Counting starts after the 20 characters of "2001-02-03-04.05.06.". Leading zeros don't matter
// (000042 gives 42), reading stops at the first character that isn't a digit (12x456 gives 12),
// and a stamp that ends before or at that point gives 0.
TEST_F(RoutingKindTest, TheStampNumberIsTheDigitsFromTheTwentyFirstCharacterOn) {
    const struct {
        const char* stamp;
        int32_t number;
    } cases[] = {{"2001-02-03-04.05.06.000042", 42}, {"2001-02-03-04.05.06.123456", 123456},
                 {"2001-02-03-04.05.06.12x456", 12}, {"2001-02-03-04.05.06.", 0},
                 {"2001-02-03", 0},                  {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(routingStampNumber(c.stamp), c.number) << c.stamp;
}

TEST_F(RoutingKindTest, AWorkflowsRouteLeadsThroughItsWorkBasketsInTheirOrder) {
    workbaskets(11);
    // The eleven work baskets are made first; their 33 items are part of the item count at the end
    // of the test.
    ASSERT_EQ(runWorkbaskets().define, 0) << cb->ErrorMessage;
    // WF1 with three work baskets (3, 1, 2), WF2 with all eleven, WF3 with none.
    old.workflows({{"WF00000000000001", "THREE", 6, "2004-05-06 07:08:09.000001", "2005-06-07 08:09:10"},
                   {"WF00000000000002", "ELEVEN", 6, "2004-05-06 07:08:09.000002", "2005-06-07 08:09:10"},
                   {"WF00000000000003", "NONE", 6, "2004-05-06 07:08:09.000003", "2005-06-07 08:09:10"}});
    // The order 3, 1, 2 differs from the order of the ids, so a route sorted by work-basket id
    // instead of by step number would fail.
    std::vector<Row> wfSteps = {{"WF00000000000001", 1, "WB00000000000003"},
                                {"WF00000000000001", 2, "WB00000000000001"},
                                {"WF00000000000001", 3, "WB00000000000002"}};
    for (int k = 1; k <= 11; ++k) {
        char id[32];
        std::snprintf(id, sizeof id, "WB%014d", k);
        wfSteps.push_back({"WF00000000000002", k, id});
    }
    old.workflowSteps(wfSteps);
    // Drops the progress and the calls of the work-basket run, so that the count of 3 reported
    // items below belongs to the workflows alone.
    progress().clear();
    zorwf::reset();

    auto run = runKind<WorkflowRecord>(GetWorkflows, DefineWFToQV8, RecordWorkflows);
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    ASSERT_EQ(run.n, 3);
    EXPECT_EQ(run.total, 3);
    const WorkflowRecord* w = run.array.get();
    // An ASSERT, since the next lines index into the list and a shorter one would be read past its
    // end.
    ASSERT_EQ(w[0].sNumWorkbaskets, 3);
    EXPECT_STREQ(w[0].pWorkbaskets[0].szItemID, "WB00000000000003");
    EXPECT_STREQ(w[0].pWorkbaskets[2].szItemID, "WB00000000000002");
    EXPECT_EQ(w[1].sNumWorkbaskets, 11);
    EXPECT_EQ(w[2].sNumWorkbaskets, 0);
    EXPECT_EQ(w[2].pWorkbaskets, nullptr);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    // The define step reads the lists, so they can be freed only after it has run; the array
    // itself stays with run.array.
    releaseLists(run.array.get(), run.n);

    const std::string wf1 = "WF00000000000001", n3 = "WB00000000000003WNODE", n1 = "WB00000000000001WNODE",
                      n2 = "WB00000000000002WNODE";
    // A route through n work baskets has n + 1 steps, each leading from one node to the next:
    // three work baskets give 00 to 03, the first without a from node and the last without a to
    // node. The process id is the workflow's old id with no suffix.
    EXPECT_EQ(steps(wf1), (std::vector<Row>{{wf1 + "00", "1", wf1, "1", wf1, wf1 + "00", wf1, "-", n3, "Continue"},
                                            {wf1 + "01", "1", wf1, "1", wf1, wf1 + "01", wf1, n3, n1, "Continue"},
                                            {wf1 + "02", "1", wf1, "1", wf1, wf1 + "02", wf1, n1, n2, "Continue"},
                                            {wf1 + "03", "1", wf1, "1", wf1, wf1 + "03", wf1, n2, "-", "Continue"}}));
    // Eleven work baskets give twelve steps. The step number is written in hexadecimal, so the
    // step after 09 is 0A (from the tenth node to the eleventh) and the last one is 0B.
    const std::vector<Row> eleven = newRows(
        "SELECT right(stepid, 2), coalesce(fromnode, '-'), coalesce(tonode, '-') FROM \"QV8ADMIN\".zorwfsteps "
        "WHERE processid = 'WF00000000000002' ORDER BY 1");
    ASSERT_EQ(eleven.size(), 12u);
    EXPECT_EQ(eleven.front(), (Row{"00", "-", "WB00000000000001WNODE"}));
    EXPECT_EQ(eleven[10], (Row{"0A", "WB00000000000010WNODE", "WB00000000000011WNODE"}));
    EXPECT_EQ(eleven.back(), (Row{"0B", "WB00000000000011WNODE", "-"}));
    // A workflow without work baskets: one step from the start to the end, and a warning.
    const std::string wf3 = "WF00000000000003";
    EXPECT_EQ(steps(wf3), (std::vector<Row>{{wf3 + "00", "3", wf3, "1", wf3, wf3 + "00", wf3, "-", "-", "Continue"}}));
    // The three entries are searched for as one piece, so the warning must come directly before
    // the call for the single step, with both node names empty in its text.
    EXPECT_NE(logText().find(entry("***Warning*** Workflow NONE has no work baskets: its route leads from the start "
                                   "to the end") +
                             entry("Calling SetProcessStepAttribute, FormNode:  ToNode: ") +
                             entry("SetProcessStepAttributes: 0")),
              std::string::npos)
        << logText();
    // Three items for each of the eleven work baskets, but only one, the process, for each
    // workflow.
    EXPECT_EQ(items().size(), 33u + 3u);
    EXPECT_EQ(wfsMapped(), (std::vector<Row>{{"WF00000000000001"}, {"WF00000000000002"}, {"WF00000000000003"}}));
    EXPECT_EQ(itemsReported(), 3u);
}

// Each work basket is a unit of its own: a failure undoes everything made for that one, keeps the
// earlier ones committed and still lets them be recorded.
TEST_F(RoutingKindTest, ARefusedWorkListRollsItsWorkBasketBackAndTheRerunDefinesOnlyIt) {
    workbaskets(2);
    // Each work basket makes three CreateItem calls, for node, process and list, so the sixth is
    // the list of the second. By then its node, process and steps have been made and have to be
    // rolled back.
    zorwf::failCall("CreateItem", 6, -911);  // the second work basket's work list
    auto first = runWorkbaskets();
    EXPECT_EQ(first.define, ZOR_MIGERR_DEFINE_WORKBASKETS);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_WORKBASKETS);
    EXPECT_STREQ(cb->ErrorInserts, "22094,-911,0,WB02");
    // Only the start of the message is compared; the text after the opening bracket isn't fixed
    // here.
    EXPECT_EQ(std::string(cb->ErrorMessage)
                  .rfind("Error in Creating worklist Item WB Name: WB02 External Return Code: -911 (ZORPMISD ", 0),
              0u)
        << cb->ErrorMessage;
    EXPECT_EQ(first.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(wbsMapped(), (std::vector<Row>{{"WB00000000000001"}}));
    // Nothing of the second work basket stays.
    EXPECT_EQ(newRows("SELECT itemid FROM \"QV8ADMIN\".zorwfitems ORDER BY 1"),
              (std::vector<Row>{{"WB00000000000001WLIST"}, {"WB00000000000001WNODE"}, {"WB00000000000001WPROC"}}));
    // The two steps of the first work basket's process; those of the second went with the
    // rollback.
    EXPECT_EQ(newRows("SELECT count(*) FROM \"QV8ADMIN\".zorwfsteps"), (std::vector<Row>{{"2"}}));
    EXPECT_FALSE(sql::Connection::process().connected());

    // Starts the call record afresh, so calls().at(0) below is the rerun's first call. That it
    // creates the second work basket's node shows that the first isn't touched again.
    zorwf::reset();
    auto second = runWorkbaskets();
    EXPECT_EQ(second.n, 1);
    EXPECT_EQ(second.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(wbsMapped(), (std::vector<Row>{{"WB00000000000001"}, {"WB00000000000002"}}));
    EXPECT_EQ(zorwf::calls().at(0).args.at(0), "WB00000000000002WNODE");
    EXPECT_EQ(items().size(), 6u);
}

// A unit is committed as a whole, so finding its node is enough to take the process, the steps and
// the list as present too.
TEST_F(RoutingKindTest, AUnitMadeByAnEarlierRunCountsAsDefined) {
    workbaskets(2);
    ASSERT_EQ(runWorkbaskets().define, 0) << cb->ErrorMessage;
    // The mapping row of the first was lost: the rerun finds its node and records it again.
    qv7.exec("DELETE FROM \"QV7ADMIN\".qv2zorwbs WHERE qvwbitemid = 'WB00000000000001'");
    zorwf::reset();
    auto again = runWorkbaskets();
    EXPECT_EQ(again.n, 1);
    EXPECT_EQ(again.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(wbsMapped(), (std::vector<Row>{{"WB00000000000001"}, {"WB00000000000002"}}));
    // After the duplicate key on the node no other call is made for this work basket, and the one
    // commit is that at the end of the run; a newly made unit would add its own.
    EXPECT_EQ(zorwf::callNames(), (std::vector<std::string>{"CreateItem", "CommitDBXAN"}));
    EXPECT_EQ(zorwf::calls().at(0).result, sql::kSqlDuplicateKey);
    EXPECT_NE(logText().find(entry("***Warning*** WB01 exists in the new system and is taken as it is")),
              std::string::npos);
    EXPECT_EQ(items().size(), 6u);
}

// With nothing to define the step still opens its connection and closes with one commit, so
// connection trouble is reported even for an empty kind. A count of 0 with a null array is
// accepted.
TEST_F(RoutingKindTest, NoWorkBasketsStillConnectsSetsTheAuthorizationIdAndCommits) {
    auto run = runWorkbaskets();
    EXPECT_EQ(run.n, 0);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(zorwf::callNames(), (std::vector<std::string>{"CommitDBXAN"}));
    EXPECT_EQ(zorwf::calls().at(0).result, 0);  // on a connection
    EXPECT_EQ(logText(), entry("DefineWBsToQV8 Entered") + entry("DefineWBsToQV8 Exited"));

    // A connect or an authorization id that fails ends the step with the connect report.
    sql::seams::failStatement("SetAuthId", 1, -551);
    EXPECT_EQ(DefineWFToQV8(cb.get(), 0, nullptr), ZOR_MIGERR_CONNECT_NEW_DB);
    EXPECT_STREQ(cb->ErrorInserts, "22004,NEWLS,QV8ADMIN,-551");
    EXPECT_EQ(std::string(cb->ErrorMessage)
                  .rfind("Error Setting sql auth id.  DB Name: NEWLS schema Name: QV8ADMIN Connect Return Code: -551 "
                         "(ZORPMISD ",
                         0),
              0u)
        << cb->ErrorMessage;
    EXPECT_FALSE(sql::Connection::process().connected());
    // Now the connect itself fails. Its code isn't fixed here, so only the inserts before it are
    // compared, and the password must not appear in the message.
    zortest::put(cb->QV8AdminPW, "not-the-password");
    EXPECT_EQ(DefineWBsToQV8(cb.get(), 0, nullptr), ZOR_MIGERR_CONNECT_NEW_DB);
    EXPECT_EQ(std::string(cb->ErrorInserts).rfind("22004,NEWLS,QV8ADMIN,", 0), 0u) << cb->ErrorInserts;
    EXPECT_EQ(std::string(cb->ErrorMessage).find("not-the-password"), std::string::npos);
}

// Step numbers have two hexadecimal digits and n work baskets need the numbers 0 to n. With 255
// the last step is FF; with 256 it would be 100 and no longer fit.
TEST_F(RoutingKindTest, MoreThan255WorkBasketsEndTheWorkflowsBeforeAnyCall) {
    WorkflowRecord w{};
    w.sNumWorkbaskets = 256;
    std::vector<WorkbasketRecord> list(256);
    // This list belongs to the vector, so it must not be passed to releaseLists.
    w.pWorkbaskets = list.data();
    std::strcpy(w.szName, "HUGE");
    std::strcpy(w.szItemID, "WF00000000000009");
    EXPECT_EQ(DefineWFToQV8(cb.get(), 1, &w), ZOR_MIGERR_DEFINE_WORKFLOWS);
    // The count of 256 stands where other failures of this kind of report show the return code.
    EXPECT_EQ(std::string(cb->ErrorInserts), "22095,256,0,HUGE");
    // The check comes before any library call, so not even the closing commit is made, and the
    // record stays marked as not defined.
    EXPECT_EQ(zorwf::calls().size(), 0u);
    EXPECT_EQ(w.bDefined, 0);
}

}  // namespace

namespace {

// The work baskets are read with one cursor opening per workflow. Here the second opening fails,
// so the first workflow is complete and the second has no list.
TEST_F(RoutingKindTest, AFailingReadOfAWorkflowsWorkBasketsEndsTheFetchWithItsText) {
    workbaskets(1);
    old.workflows({{"WF00000000000001", "ONE", 6, "2004-05-06 07:08:09", "2005-06-07 08:09:10"},
                   {"WF00000000000002", "TWO", 6, "2004-05-06 07:08:09", "2005-06-07 08:09:10"}});
    old.workflowSteps({{"WF00000000000001", 1, "WB00000000000001"}, {"WF00000000000002", 1, "WB00000000000001"}});
    sql::seams::failStatement("WBInWorkflowCursor", 2, -904, sql::Op::Open);
    WorkflowRecord* array = nullptr;
    // Starting at -1 shows that the fetch sets the count itself, even when it fails.
    int32_t n = -1, total = -1;
    EXPECT_EQ(GetWorkflows(cb.get(), &n, &total, &array), ZOR_MIGERR_READ_WORKFLOWS);
    // The array is handed out on failure too and has to be freed by the caller; the owner takes it
    // before the first ASSERT, which could leave the test early.
    std::unique_ptr<WorkflowRecord, decltype(&std::free)> owned(array, &std::free);
    // The count covers only the workflows whose lists were read completely. The entry after them
    // exists but has a null list, so freeing the lists of the first n entries leaves nothing
    // behind.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(array[0].sNumWorkbaskets, 1);
    EXPECT_EQ(array[1].pWorkbaskets, nullptr);
    releaseLists(array, n);
    EXPECT_STREQ(cb->ErrorInserts, "22039,-904,0,0");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error opening cursor for WB in WF. DB SQL Code: -904 (ZORPMISD ", 0),
              0u)
        << cb->ErrorMessage;
    EXPECT_FALSE(sql::Connection::process().connected());
}

}  // namespace
