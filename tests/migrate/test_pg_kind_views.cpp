// Kind 18, views: each old view becomes a component view per child-component attribute, one of the
// root component type and an item-type view joining them, on the definition server through
// zorclient; the mapping row carries the item-type view id.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/views.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmic7.h"
#include "olddb_fixture.h"
#include "zorworkflow.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;
using zortest::logLines;

// One run's results, copied out of the records before they are freed. Define and record start at
// -1 and stay there when the fetch fails, so a step that never ran can't pass for a success.
struct ViewsRun {
    int32_t fetch = -1, n = -1, total = 0, define = -1, record = -1;
    std::vector<std::vector<int32_t>> ids;  // per view: root comp view, item-type view, defined flag
};

// Old classes 6 and 7 (olddb_fixture.h) with their mappings: item type 1006, root 2006, child
// component 3041 holding attribute 4041 (old 41); ACL 2 mapped to 22.
class ViewsKindTest : public DefinitionKindTest {
protected:
    // Server tables and old mappings have to agree: the ids given here for types and attributes
    // are the ones the mapping rows point to.
    void SetUp() override {
        DefinitionKindTest::SetUp();
        prepareNameChecks();
        zortest::addOldIndexClasses(qv7);
        zortest::addOldClassMappings(qv7);
        qv7.into("qv2zoracls", {"qvaclcode", "zoraclcode"}).add({2, 22});
        server.setTable("ITEMTYPES", {zortest::definedItemType(1006, "IT6"), zortest::definedItemType(1007, "IT7")});
        server.setTable("COMPTYPES", {zortest::definedCompType(2006, 1006, "RC6"), zortest::definedCompType(2007, 1007, "RC7"),
                                      zortest::definedCompType(3041, 1006, "CC41", 2006)});
        server.setTable("ATTRIBUTES", {{4040, "ENU", "Amount"}, {4041, "ENU", "Tags"}, {4044, "ENU", "Year"}});
        // Says which component type holds which attribute: 4040 and 4044 sit in root 2006, 4041 in
        // child 3041. In the tests below, old attribute 41 therefore leads to a child view, 40 and
        // 44 to the root view.
        server.setTable("COMPATTRS", {{2006, 4040}, {2006, 4044}, {3041, 4041}, {2007, 4040}});
    }

    // Each attribute is {sequence, old attribute, flags}; {2, 41, 5} comes out as flags 5 on
    // attribute 4041.
    void view(int id, int cls, const std::string& name, const std::vector<std::array<int, 3>>& attrs) {
        old.view(id, cls, name, attrs);
    }

    // Runs the three steps on one array. Record follows even a failed define, because the views
    // finished before the failure still need their mapping rows.
    ViewsRun run() {
        ViewsRun r;
        ViewRecord* array = nullptr;
        r.fetch = GetViews(cb.get(), &r.n, &r.total, &array);
        if (r.fetch == 0) {
            r.define = DefineViewsToQV8(cb.get(), r.n, array);
            r.record = RecordViews(cb.get(), r.n, array);
        }
        // Must come before FreeViews. A fetch can end with no array, hence the null test.
        for (int32_t i = 0; array && i < r.n; ++i)
            r.ids.push_back({array[i].lRootCompViewID, array[i].lItemTypeViewID, array[i].bDefined});
        FreeViews(r.n, array);
        return r;
    }

    // COMPVIEWS as (id, name, description, type), VIEWATTRS as (view, sequence, attribute, flags),
    // ITVIEWCOMPS as (item-type view, component view).
    std::vector<Row> compViews() {
        std::vector<Row> rows;
        for (const Row& r : server.table("COMPVIEWS")) rows.push_back({r[0], r[2], r[3], r[4]});
        return rows;
    }
    std::vector<Row> viewAttrs() {
        std::vector<Row> rows;
        for (const Row& r : server.table("VIEWATTRS")) rows.push_back({r[0], r[1], r[2], r[4]});
        return rows;
    }
    std::vector<Row> itemTypeViewComps() {
        std::vector<Row> rows;
        for (const Row& r : server.table("ITVIEWCOMPS")) rows.push_back({r[0], r[2]});
        return rows;
    }
    std::vector<Row> mapping() { return rowsOf("qv2zorviews"); }
    // ITVIEWS as (id, name).
    std::vector<Row> itemTypeViews() {
        std::vector<Row> rows;
        for (const Row& r : server.table("ITVIEWS")) rows.push_back({r[0], r[2]});
        return rows;
    }
    // The component views built, in build order.
    std::vector<Row> builtViews() {
        std::vector<Row> rows;
        // BUILDS rows begin with the procedure name; the filter keeps component views and drops
        // other builds.
        for (const Row& r : server.table("BUILDS"))
            if (r[0] == zorls::Value("ZORBUILDCOMPVIEW")) rows.push_back({r[1]});
        return rows;
    }
};

TEST_F(ViewsKindTest, ChildAttributesGetViewsOfTheirOwnTheRootOneHoldsTheRestAndTheItemTypeViewJoinsThem) {
    // Position counts every attribute: 41 is the second of view 10 (position 1), the first of 12.
    view(10, 6, "Invoices", {{1, 40, 3}, {2, 41, 5}, {3, 44, 7}});
    view(11, 6, "Root only", {{1, 40, 1}});
    view(12, 6, "Tags only", {{1, 41, 9}});

    const ViewsRun r = run();
    EXPECT_EQ(r.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.n, 3);
    // ViewsRun starts it at 0, so the -1 was set by GetViews.
    EXPECT_EQ(r.total, -1);
    EXPECT_EQ(r.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(itemsReported(), 3u);  // one per view

    // 1006 = 3EE, 4041 = FC9.
    EXPECT_EQ(compViews(), (std::vector<Row>{{1000, "V03EE0FC90001", "V03EE0FC90001", 3041},
                                             {1001, "Invoices", "Invoices", 2006},
                                             {1002, "Root_only", "Root only", 2006},
                                             {1003, "V03EE0FC90000", "V03EE0FC90000", 3041},
                                             {1004, "Tags_only", "Tags only", 2006}}));
    // Numbering restarts in each component view: attribute 44, third in old view 10, is second in
    // view 1001. View 1004 has no row, as the only attribute of view 12 went to the child view;
    // the root view is made all the same.
    EXPECT_EQ(viewAttrs(), (std::vector<Row>{{1000, 1, 4041, 5},
                                             {1001, 1, 4040, 3},
                                             {1001, 2, 4044, 7},
                                             {1002, 1, 4040, 1},
                                             {1003, 1, 4041, 9}}));
    // Child view first, root view last: item-type view 1000 joins component views 1000 and 1001.
    // The two id ranges are independent and both begin at 1000.
    EXPECT_EQ(itemTypeViewComps(),
              (std::vector<Row>{{1000, 1000}, {1000, 1001}, {1001, 1002}, {1002, 1003}, {1002, 1004}}));
    EXPECT_EQ(r.ids, (std::vector<std::vector<int32_t>>{{1001, 1000, 1}, {1002, 1001, 1}, {1004, 1002, 1}}));
    EXPECT_EQ(mapping(), (std::vector<Row>{{"10", "1000"}, {"11", "1001"}, {"12", "1002"}}));
    std::vector<Row> itviews;
    for (const Row& row : server.table("ITVIEWS")) itviews.push_back({row[0], row[2], row[3], row[4], row[5]});
    // Blanks in a name turn into underscores while the description keeps the old text. ACL 22 is
    // the mapped form of old ACL 2.
    EXPECT_EQ(itviews, (std::vector<Row>{{1000, "Invoices", "Invoices", 1006, 22},
                                         {1001, "Root_only", "Root only", 1006, 22},
                                         {1002, "Tags_only", "Tags only", 1006, 22}}));

    // The exact order matters: for each view the children are defined and built, then the root
    // view, and the item-type view last because it refers to their ids. Item type 1006 is read for
    // views 10 and 12 but not for 11, which has no child view whose name could exist already.
    EXPECT_EQ(logText(),
              logLines({"DefineViewsToQV8 Entered",
                     "Calling ZORGetItemType. ItemTypeID: 1006", "ZORGetItemType return code: 0",
                     "Calling ZORDefineCompView. ViewName: V03EE0FC90001", "ZORDefineCompView return code: 0",
                     "Calling ZORBuildCompView. ViewID: 1000", "ZORBuildCompView return code: 0",
                     "Calling ZORDefineCompView. ViewName: Invoices", "ZORDefineCompView return code: 0",
                     "Calling ZORBuildCompView. ViewID: 1001", "ZORBuildCompView return code: 0",
                     "Calling ZORDefineItemTypeView. ViewName: Invoices", "ZORDefineItemTypeView return code: 0",
                     "Calling ZORDefineCompView. ViewName: Root only", "ZORDefineCompView return code: 0",
                     "Calling ZORBuildCompView. ViewID: 1002", "ZORBuildCompView return code: 0",
                     "Calling ZORDefineItemTypeView. ViewName: Root only", "ZORDefineItemTypeView return code: 0",
                     "Calling ZORGetItemType. ItemTypeID: 1006", "ZORGetItemType return code: 0",
                     "Calling ZORDefineCompView. ViewName: V03EE0FC90000", "ZORDefineCompView return code: 0",
                     "Calling ZORBuildCompView. ViewID: 1003", "ZORBuildCompView return code: 0",
                     "Calling ZORDefineCompView. ViewName: Tags only", "ZORDefineCompView return code: 0",
                     "Calling ZORBuildCompView. ViewID: 1004", "ZORBuildCompView return code: 0",
                     "Calling ZORDefineItemTypeView. ViewName: Tags only", "ZORDefineItemTypeView return code: 0",
                     "DefineViewsToQV8 Exited"}));

    // A second run finds every view mapped: it logs on, defines nothing.
    const ViewsRun again = run();
    EXPECT_EQ(again.fetch, 0);
    EXPECT_EQ(again.n, 0);
    EXPECT_EQ(compViews().size(), 5u);
}

TEST_F(ViewsKindTest, TwoViewsNamingOneChildViewBothMigrateAndShareIt) {
    // Attribute 41 at position 0 in both views of item type 1006: one name, V03EE0FC90000.
    view(10, 6, "Invoices", {{1, 41, 5}});
    view(11, 6, "Receipts", {{1, 41, 9}, {2, 40, 3}});
    const ViewsRun r = run();
    EXPECT_EQ(r.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(itemsReported(), 2u);
    // The second view takes the first one's component view as it is (its flags stay 5).
    EXPECT_EQ(compViews(), (std::vector<Row>{{1000, "V03EE0FC90000", "V03EE0FC90000", 3041},
                                             {1001, "Invoices", "Invoices", 2006},
                                             {1002, "Receipts", "Receipts", 2006}}));
    // 1001 has no attributes of its own: Invoices consists of attribute 41 alone.
    EXPECT_EQ(viewAttrs(), (std::vector<Row>{{1000, 1, 4041, 5}, {1002, 1, 4040, 3}}));
    EXPECT_EQ(itemTypeViewComps(), (std::vector<Row>{{1000, 1000}, {1000, 1001}, {1001, 1000}, {1001, 1002}}));
    EXPECT_EQ(mapping(), (std::vector<Row>{{"10", "1000"}, {"11", "1001"}}));
    const std::string log = logText();
    // After the read of the item type the name is reported as existing; no define call follows for
    // it, but the build is called again for the shared view.
    const std::string second = logLines({"Calling ZORGetItemType. ItemTypeID: 1006", "ZORGetItemType return code: 0",
                                         "Component view V03EE0FC90000 exists. ViewID: 1000",
                                         "Calling ZORBuildCompView. ViewID: 1000", "ZORBuildCompView return code: 0",
                                         "Calling ZORDefineCompView. ViewName: Receipts",
                                         "ZORDefineCompView return code: 0", "Calling ZORBuildCompView. ViewID: 1002",
                                         "ZORBuildCompView return code: 0",
                                         "Calling ZORDefineItemTypeView. ViewName: Receipts",
                                         "ZORDefineItemTypeView return code: 0", "DefineViewsToQV8 Exited"});
    // Stops the test before the size subtraction below could wrap around.
    ASSERT_GE(log.size(), second.size());
    EXPECT_EQ(log.substr(log.size() - second.size()), second);
}

// An empty array is a normal case: the define step is still called, with n 0, and logs just its
// entry and exit.
TEST_F(ViewsKindTest, NoViewLeftTheDefineStepLogsOnAndDefinesNothing) {
    const ViewsRun r = run();
    EXPECT_EQ(r.fetch, 0);
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.define, 0);
    EXPECT_EQ(logText(), logLines({"DefineViewsToQV8 Entered", "DefineViewsToQV8 Exited"}));
    EXPECT_TRUE(server.table("COMPVIEWS").empty());
}

// Each refusal fails the step with 22075 and its message; the views before it stay mapped, the
// failed one gets no row (its component views made so far stay on the server).
struct Refusal {
    // The name as the definition server sees it, which can differ from the client function:
    // ZORDEFITEMTYPEVIEW stands behind ZORDefineItemTypeView.
    const char* procedure;
    int skip;  // the calls before the refused one
    const char* message;
    size_t rerunDefines;  // the component views the rerun still has to define
};

// googletest finds this overload by its name and prints, say, "ZORBUILDCOMPVIEW after 1" for a
// failing case instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.procedure << " after " << r.skip; }

// Runs each refusal through two tests over the same pair of views. Invoices, root only, succeeds
// with one define and one build; Mixed reads the item type, then makes child view 1001, root view
// 1002 and its item-type view. skip counts past the calls of Invoices to reach the wanted one of
// Mixed.
class ViewRefusalTest : public ViewsKindTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ViewRefusalTest, FailsTheStepWithItsMessageAndOnlyTheViewsBeforeAreMapped) {
    view(10, 6, "Invoices", {{1, 40, 3}});
    view(11, 6, "Mixed", {{1, 41, 5}, {2, 44, 7}});
    server.inject(
        zorls::Fault(zorls::Step::Execute, SQL_ERROR, "42501", -551).on(GetParam().procedure).skipping(GetParam().skip));
    const ViewsRun r = run();
    EXPECT_EQ(r.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.define, ZOR_MIGERR_DEFINE_VIEW);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_VIEW);
    EXPECT_STREQ(cb->ErrorInserts, "22075,7015,-1,Mixed");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind(GetParam().message, 0), 0u) << cb->ErrorMessage;
    EXPECT_EQ(r.record, 0);
    EXPECT_EQ(mapping(), (std::vector<Row>{{"10", "1000"}}));
    ASSERT_EQ(r.ids.size(), 2u);
    // bDefined stays 0 for Mixed, in line with its missing mapping row.
    EXPECT_EQ(r.ids[1][2], 0);
}

// The rerun goes on with what the failed run made: it ends as a clean run would have, the view under
// its own name, no component view made twice, nothing left waiting.
TEST_P(ViewRefusalTest, TheRerunFinishesTheViewWithTheComponentViewsMadeBefore) {
    view(10, 6, "Invoices", {{1, 40, 3}});
    view(11, 6, "Mixed", {{1, 41, 5}, {2, 44, 7}});
    server.inject(
        zorls::Fault(zorls::Step::Execute, SQL_ERROR, "42501", -551).on(GetParam().procedure).skipping(GetParam().skip));
    // ASSERT, since a first run that did not fail would leave nothing to resume.
    ASSERT_EQ(run().define, ZOR_MIGERR_DEFINE_VIEW);
    // The log goes on across both runs, so the rerun's calls are counted from here.
    const size_t defined = callsOf("ZORDEFINECOMPVIEW");
    progress().clear();

    const ViewsRun again = run();
    EXPECT_EQ(again.n, 1);
    EXPECT_EQ(again.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(again.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(callsOf("ZORDEFINECOMPVIEW") - defined, GetParam().rerunDefines);
    EXPECT_EQ(itemsReported(), 1u);
    // The ids are the same in each case, since a refused call used none up and a finished define
    // was not repeated.
    EXPECT_EQ(compViews(), (std::vector<Row>{{1000, "Invoices", "Invoices", 2006},
                                             {1001, "V03EE0FC90000", "V03EE0FC90000", 3041},
                                             {1002, "Mixed", "Mixed", 2006}}));
    EXPECT_EQ(itemTypeViews(), (std::vector<Row>{{1000, "Invoices"}, {1001, "Mixed"}}));
    EXPECT_EQ(itemTypeViewComps(), (std::vector<Row>{{1000, 1000}, {1001, 1001}, {1001, 1002}}));
    EXPECT_EQ(mapping(), (std::vector<Row>{{"10", "1000"}, {"11", "1001"}}));
    EXPECT_TRUE(rowsOf("kovpendingdefs").empty());
    // Both of its component views are built.
    const std::vector<Row> built = builtViews();
    // Presence is tested rather than a count, as a view may be built twice. It matters most when
    // the build of 1001 was refused: the view was defined then, so the rerun has to build it
    // without defining it again.
    for (int64_t id : {1001, 1002})
        EXPECT_NE(std::find(built.begin(), built.end(), Row{id}), built.end()) << id;
}

// The last number follows from how far Mixed got. Refused at the item type or its first define, it
// has no component view and the rerun makes 2. With 1001 defined, even if not built, 1 remains.
// With both defined, 0. ZORGETITEMTYPE needs no skip because Invoices has no child view and never
// makes that call.
INSTANTIATE_TEST_SUITE_P(
    EachCall, ViewRefusalTest,
    ::testing::Values(
        Refusal{"ZORDEFINECOMPVIEW", 1,
                "Error in ZORDefineCompView() ViewName: MixedAPI Return Code: 7015, External Return Code: -1 "
                "(ZORPMISD ",
                2},
        Refusal{"ZORBUILDCOMPVIEW", 1,
                "Error in ZORBuildCompView()View Id: 1001API Return Code: 7015 External Return Code: -1 (ZORPMISD ",
                1},
        Refusal{"ZORDEFINECOMPVIEW", 2,
                "Error in ZORBuidCompView()View Name: MixedAPI Return Code: 7015 External Return Code: -1 "
                "(ZORPMISD ",
                1},
        Refusal{"ZORBUILDCOMPVIEW", 2,
                "Error in ZORBuildCompView()Comp View id: 1002API Return Code: 7015 External Return Code: -1 "
                "(ZORPMISD ",
                0},
        Refusal{"ZORDEFITEMTYPEVIEW", 1,
                "Error in ZORDefineItemTypeView()View Name: MixedAPI Return Code: 7015 External Return Code: -1 "
                "(ZORPMISD ",
                0},
        Refusal{"ZORGETITEMTYPE", 0,
                "Error in ZORGetItemType() ViewName: MixedAPI Return Code: 7015 External Return Code: -1 (ZORPMISD ",
                2}));

// What a view asks for is checked before any call: more than 750 component views, or a generated
// name over 15 characters, refuse it; the largest that fit go on to the calls (here refused at the
// first, the read of the item type's views).
TEST_F(ViewsKindTest, TooManyComponentViewsOrATooLongNameRefuseTheViewBeforeAnyCall) {
    struct Case {
        int32_t itemType;
        int32_t attr;
        size_t children;
        const char* message;
    };
    // The root view counts towards the limit: 750 children make 751 and are refused, 749 make
    // exactly 750. Names are one letter plus at least four hex digits per part, so 1 + 5 + 6 + 4
    // gives 16 and 1 + 5 + 5 + 4 gives 15.
    const Case cases[] = {
        {1006, 4041, 750, "Error in DefineViewsToQV8() ViewName: Wide needs 751 component views, more than 750 "},
        {1006, 4041, 749, "Error in ZORGetItemType() ViewName: WideAPI Return Code: 7015 External Return Code: -1 "},
        // "V" 10000 100000 0000: 16 characters.
        {0x10000, 0x100000, 1,
         "Error in DefineViewsToQV8() ViewName: Wide component view name V100001000000000 is longer than 15 "
         "characters "},
        // "V" 10000 10000 0000: 15.
        {0x10000, 0x10000, 1, "Error in ZORGetItemType() ViewName: WideAPI Return Code: 7015 "},
    };
    for (const Case& c : cases) {
        // The copies are one and the same child attribute, yet each needs a component view of its
        // own because its position goes into the name.
        std::vector<ViewAttrRecord> attrs(c.children, ViewAttrRecord{c.attr, 0, 3041});
        // With 0 in place of 3041 this one belongs to the root type.
        attrs.push_back(ViewAttrRecord{4040, 0, 0});
        ViewRecord v{};
        v.lOldViewID = 20;
        v.lItemTypeID = c.itemType;
        v.lRootCompTypeID = 2006;
        v.lACLCode = 22;
        v.sNumAttrs = static_cast<int16_t>(attrs.size());
        // Points into the local vector, so the vector must not grow after this, and v must not be
        // given to FreeViews.
        v.pAttrs = attrs.data();
        copyField(v.szOldName, "Wide");
        // The expected text itself tells whether the case gets as far as the first call.
        const bool reaches = std::string(c.message).find("ZORGetItemType") != std::string::npos;
        // Armed just for cases that reach the call: otherwise the fault would wait and strike in a
        // later case. The pendingFaults check below confirms that it was used up.
        if (reaches) server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "42501", -551).on("ZORGETITEMTYPE"));
        const size_t reads = callsOf("ZORGETITEMTYPE");
        EXPECT_EQ(DefineViewsToQV8(cb.get(), 1, &v), ZOR_MIGERR_DEFINE_VIEW) << c.children;
        EXPECT_EQ(std::string(cb->ErrorMessage).rfind(c.message, 0), 0u) << cb->ErrorMessage;
        // A refusal before the calls has no API or external code, hence the two zeros.
        EXPECT_STREQ(cb->ErrorInserts, reaches ? "22075,7015,-1,Wide" : "22075,0,0,Wide");
        EXPECT_EQ(callsOf("ZORGETITEMTYPE") - reads, reaches ? 1u : 0u) << c.message;
        EXPECT_EQ(v.bDefined, 0);
        EXPECT_EQ(server.pendingFaults(), 0);
    }
    // No name was checked for the refused ones, none made for any.
    EXPECT_EQ(callsOf("ZORWFCHECKNAME"), 2u);
    EXPECT_EQ(callsOf("ZORDEFINECOMPVIEW"), 0u);
}

TEST_F(ViewsKindTest, ReadFailuresReportTheirTextsAndLeaveNothingConnected) {
    view(10, 6, "Invoices", {{1, 40, 3}});
    struct Case {
        const char* statement;
        sql::Op op;
        int call;
        const char* inserts;
        const char* text;
    };
    // Counting, opening and fetching can each fail, for the views and for their attributes. Each
    // pair of statement and operation has its own text but shares code 22073.
    const Case cases[] = {
        {"CountOldViews", sql::Op::Any, 1, "22073,-911,0,0", "Error getting count of views. DB SQL Code: -911"},
        {"ViewCursor", sql::Op::Open, 1, "22073,-911,0,0", "Error opening View cursor. DB SQL Code: -911"},
        {"ViewCursor", sql::Op::Fetch, 1, "22073,-911,0,1", "Error fetching view cursor. DB SQL Code: -911"},
        {"CountViewAttrs", sql::Op::Any, 1, "22073,-911,0,0", "Error getting count of view/attrs. DB SQL Code: -911"},
        {"ViewAttrCursor", sql::Op::Open, 1, "22073,-911,0,0", "Error opening viewattr cursor. DB SQL Code: -911"},
        {"ViewAttrCursor", sql::Op::Fetch, 1, "22073,-911,0,0", "Error fetching view/attr cursor. DB SQL Code: -911"},
    };
    for (const Case& c : cases) {
        sql::seams::failStatement(c.statement, c.call, -911, c.op);
        ViewRecord* array = nullptr;
        int32_t n = -1, total = 0;
        EXPECT_EQ(GetViews(cb.get(), &n, &total, &array), ZOR_MIGERR_READ_VIEWS) << c.statement;
        FreeViews(n, array);
        EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_READ_VIEWS);
        EXPECT_EQ(cb->ExtErrorCode, -911);
        EXPECT_STREQ(cb->ErrorInserts, c.inserts) << c.statement;
        EXPECT_EQ(std::string(cb->ErrorMessage).rfind(c.text, 0), 0u) << cb->ErrorMessage;
        EXPECT_FALSE(sql::Connection::process().connected());
        // Without this, a fault that was not used up would carry over into the next case.
        sql::seams::clearStatementFaults();
    }
}

TEST(ViewNames, GeneratedComponentViewNamesAreUpperCaseHexOfAtLeastFourDigits) {
    struct Case {
        int32_t itemType, attr, position;
        const char* name;
    };
    // 1006 is 3EE and gets a leading zero, 4041 is FC9 and becomes 0FC9. Four digits are a
    // minimum, not a width: ABCDE keeps all five, while 1 and 1F are filled up to 0001 and 001F.
    const Case cases[] = {{1006, 4041, 0, "V03EE0FC90000"}, {0xABCDE, 1, 0x1F, "VABCDE0001001F"}};
    for (const Case& c : cases) {
        char name[40] = "";
        MakeCompViewName(c.itemType, c.attr, c.position, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
}

}  // namespace
