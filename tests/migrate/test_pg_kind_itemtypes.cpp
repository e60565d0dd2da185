// Kind 13: old index classes become item types of the new library server, with their keywords and
// their relations to the part item types 300 to 304.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/itemtypes.h"
#include "migrate/sql/package.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sysdef/driver.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;
using zortest::logLines;

const std::string kSource = "src/migrate/kinds/itemtypes.cpp";

// A kind run whose records' keyword blocks go with it.
struct ClassRun {
    zortest::KindRun<IndexClassRecord> run;
    ~ClassRun() { releaseRecords<IndexClassRecord>(run.array.release(), run.n); }
};

// The old system's ACL 5 is the new 1005; old server 1 is resource manager 7 with collections 1
// and 2 as 71 and 72, old server 2 is 8 with collection 3 as 83 (its collection 9 is not mapped).
class ItemTypeKindTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        prepareNameChecks();
        old.mapped("qv2zoracls", {"qvaclcode", "zoraclcode"}, {{5, 1005}});
        old.serverPairs({{1, 7}, {2, 8}});
        old.mapped("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"},
                   {{1, 1, 71}, {1, 2, 72}, {2, 3, 83}});
    }
    // A class with ACL 5, stored by default on old server 1, collection 1, named in ENU.
    void indexClass(int id, int maxVersions, const std::string& name) {
        old.indexClasses({{id, 5, 1, 1, maxVersions}});
        old.keywords({{2, id, "ENU", name}});
    }
    void run(ClassRun& r) {
        r.run = runKind<IndexClassRecord>(GetIndexClasses, DefineIndexClassesToQV8, RecordIndexClasses);
    }
    // The migrated item types (ids from 1000) and their relations, as the server stored them.
    std::vector<Row> itemTypes() {
        std::vector<Row> rows;
        for (const Row& r : server.table("ITEMTYPES"))
            if (r[0].integer() >= 1000) rows.push_back(r);
        return rows;
    }
    std::vector<Row> relations() { return server.table("ITEMTYPERELS"); }
    // What a fresh item type has in the server's keywords: its name in the session's language.
    void keywordRowOf(int64_t id, const std::string& name) {
        zorls::newls::seed(server, "NLSKEYWORDS", {{2, id, "ENU", name, name}});
    }
};

// (SOURCE, TARGET, RMCODE, COLLCODE, ACL, PREFETCHCOLLCODE, VERSIONCONTROL) of the five relations
// of an item type whose 300 and 303 relations get the given codes, the others (and the prefetch)
// the class defaults 7 and 71.
std::vector<Row> fiveRelations(int64_t id, Row to300, Row to303, int64_t versionControl) {
    auto rel = [&](int64_t target, int64_t rm, int64_t coll) {
        return Row{id, target, rm, coll, 1005, 71, versionControl};
    };
    return {rel(300, to300[0].integer(), to300[1].integer()), rel(303, to303[0].integer(), to303[1].integer()),
            rel(301, 7, 71), rel(304, 7, 71), rel(302, 7, 71)};
}

TEST_F(ItemTypeKindTest, ClassesBecomeItemTypesWithTheirStorageWorkflowAndKeywords) {
    // 10: one version, a workflow, its part-type-300 storage on server 2, a German name.
    indexClass(10, 1, "Invoices");
    old.classWorkflow(10, "WF00000000000001", "Invoice approval");
    old.classStorage({{10, 1, 2, 3}});
    old.keywords({{2, 10, "DEU", "Rechnungen"}});
    // 11: two versions; its first pair has a resource manager only (collection 9 is not mapped),
    // its second both.
    indexClass(11, 2, "Claims");
    old.classStorage({{11, 1, 2, 9}, {11, 2, 2, 3}});
    // 12: no storage pairs, no workflow, a name the new system has (a part item type's).
    indexClass(12, 0, "PARTS300");
    keywordRowOf(1000, "Invoices");

    ClassRun r;
    run(r);
    ASSERT_EQ(r.run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.n, 3);
    EXPECT_EQ(r.run.total, 6);  // three classes, and the same three still to become root components
    EXPECT_EQ(r.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.record, 0) << cb->ErrorMessage;

    // Class 2, item-level ACL 1005, the defaults 7 and 71 (also for prefetch), retention 0, auto-link
    // on, version control and maximum 0 whatever the class keeps, the workflow as process name.
    auto itemType = [](int64_t id, const char* name, const char* desc, const char* process) {
        return Row{id, "ENU", name, desc, 2, 1, 1005, 7, 71, 71, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, process, 0, "QV8ADMIN"};
    };
    EXPECT_EQ(itemTypes(), (std::vector<Row>{itemType(1000, "Invoices", "Invoices", "Invoice approval"),
                                             itemType(1001, "Claims", "Claims", ""),
                                             itemType(1002, "PARTS300_0001", "PARTS300", "")}));
    std::vector<Row> expected = fiveRelations(1000, {8, 83}, {7, 71}, 0);
    for (const Row& rel : fiveRelations(1001, {8, 71}, {8, 83}, 1)) expected.push_back(rel);
    for (const Row& rel : fiveRelations(1002, {7, 71}, {7, 71}, 0)) expected.push_back(rel);
    EXPECT_EQ(relations(), expected);

    std::vector<Row> keywords;
    for (const Row& k : server.table("NLSKEYWORDS"))
        if (k[0] == Value(2)) keywords.push_back(k);
    EXPECT_EQ(keywords, (std::vector<Row>{{2, 1000, "ENU", "Invoices", "Invoices"},
                                          {2, 1000, "DEU", "Invoices", "Rechnungen"}}));
    EXPECT_EQ(callsOf("ZORDEFINENLSKEYWRD"), 1u);  // the classes without keyword rows make no call
    EXPECT_EQ(rowsOf("qv2zorclasses"), (std::vector<Row>{{"10", "1000"}, {"11", "1001"}, {"12", "1002"}}));
    EXPECT_EQ(itemsReported(), 3u);

    auto definedLines = [](const std::string& old, int id) {
        return std::vector<std::string>{"Calling ZORDefineItemType. Index Class: " + old,
                                        "ZORDefineItemType return code: 0",
                                        "DefineItemTypeRelations Entered",
                                        "Calling ZORDefineItemTypeRel: ItemTypeId: " + std::to_string(id),
                                        "ZORDefineItemTypeRel return code: 0",
                                        "DefineItemTypeRelations Exited"};
    };
    std::vector<std::string> lines = {"DefineIndexClassesToQV8 Entered"};
    std::vector<std::string> first = definedLines("Invoices", 1000);
    first.insert(first.begin() + 2, {"DefineNLSString Entered",
                                     "Calling ZORDefineNLSKeywords.Keyword Class: 2 Keywordstring Rechnungen",
                                     "ZORDEfineNLSKeyword returned: 0"});
    for (const auto& part : {first, definedLines("Claims", 1001), definedLines("PARTS300", 1002)})
        lines.insert(lines.end(), part.begin(), part.end());
    lines.push_back("DefineIndexClassesToQV8 Exited");
    EXPECT_EQ(logText(), logLines(lines));

    // Nothing is fetched again; the root components are still to come.
    restart();
    prepare();
    ClassRun again;
    run(again);
    EXPECT_EQ(again.run.fetch, 0);
    EXPECT_EQ(again.run.n, 0);
    EXPECT_EQ(again.run.total, 3);
}

TEST_F(ItemTypeKindTest, NoClassLeftTheTotalCountsTheComponentsAndViewsStillToMigrate) {
    indexClass(10, 1, "Invoices");
    indexClass(11, 1, "Claims");
    old.mapped("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}, {{10, 1000}, {11, 1001}});
    old.mapped("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}, {{10, 2000}});  // 11 is left
    // A multi-value attribute of class 10 without its child component.
    qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"}).add({40, 452, 10, 0, 0});
    qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"}).add({10, 40, 1, 0});
    qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0001000040", 10, 40});
    old.mapped("qv2zorattrs", {"qvattrid", "zorattrid"}, {{40, 4040}});
    // A view of class 10 not yet migrated.
    qv7.into("kovviews", {"viewid", "indxclascode", "accesslistcode"}).add({20, 10, 5});
    old.keywords({{3, 20, "ENU", "Open invoices"}});

    ClassRun r;
    run(r);
    EXPECT_EQ(r.run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.n, 0);
    EXPECT_EQ(r.run.total, 3);
    EXPECT_EQ(r.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(callsOf("ZORDEFINEITEMTYPE"), 0u);
    EXPECT_EQ(logText(), logLines({"DefineIndexClassesToQV8 Entered", "DefineIndexClassesToQV8 Exited"}));
}

TEST_F(ItemTypeKindTest, AFailingReadEndsTheFetchWithItsCode) {
    indexClass(10, 1, "Invoices");
    indexClass(11, 1, "Claims");
    old.keywords({{2, 11, "DEU", "Schaeden"}});
    using sql::Op;
    expectReadFailures<IndexClassRecord>(GetIndexClasses, ZOR_MIGERR_READ_INDEX_CLASSES,
        {{"CountOldIndexClasses", Op::Any, 1, "22025,-911,0,0", "Error getting count of index classes. DB SQL Code: -911"},
         {"IndexClassCursor", Op::Open, 1, "22025,-911,0,0", "Error opening index class cursor. DB SQL Code: -911"},
         {"IndexClassCursor", Op::Fetch, 2, "22025,-911,0,1", "Error fetching index classes. DB SQL Code: -911"},
         // A lookup that fails is no class without storage: the fetch ends.
         {"GetClassRMCode2", Op::Any, 2, "22025,-911,0,0",
          "Error getting the storage codes of an index class. DB SQL Code: -911"},
         {"KeywordCursor", Op::Fetch, 1, "22025,-911,0,0", "Error fetching keyword info. DB SQL Code: -911"}});
    expectReadFailures<IndexClassRecord>(GetIndexClasses, ZOR_MIGERR_READ_ROOT_COMPS,
        {{"CountOldRootComps", Op::Any, 1, "22026,-911,0,0", "Error getting count of root components. DB SQL Code: -911"}});
    expectReadFailures<IndexClassRecord>(GetIndexClasses, ZOR_MIGERR_READ_CHILD_COMPS,
        {{"CountOldChildComps", Op::Any, 1, "22030,-911,0,0",
          "Error getting count of child components. DB SQL Code: -911"}});
    expectReadFailures<IndexClassRecord>(GetIndexClasses, ZOR_MIGERR_READ_VIEWS,
        {{"CountOldViews", Op::Any, 1, "22073,-911,0,0", "Error getting count of views. DB SQL Code: -911"}});
}

TEST_F(ItemTypeKindTest, AMappingRowThatCannotBeInsertedEndsTheRecordStep) {
    indexClass(10, 1, "Invoices");
    sql::seams::failStatement("InsertClassMapping", 1, -803);
    ClassRun r;
    run(r);
    sql::seams::clearStatementFaults();
    EXPECT_EQ(r.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.record, ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_STREQ(cb->ErrorInserts, "22040,-803,QV2ZORCLASSES,10,1000");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Adding defined index class to mapping table. QV7 Index Class id: 10, QV8 Item Type id: 1000, "
              "SqlCode: -803 " +
                  zortest::reportedAt(kSource, "Error Adding defined index class") + "\n");
}

// The first run's relations fail; the second goes on under the item type the first made.
class ResumedRelationsTest : public ItemTypeKindTest {
protected:
    void firstRunLosesTheRelations() {
        indexClass(10, 2, "Invoices");
        old.keywords({{2, 10, "DEU", "Rechnungen"}});
        keywordRowOf(1000, "Invoices");
        server.inject(zortest::refused("ZORDEFITEMTYPEREL", 0));
        ClassRun first;
        run(first);
        EXPECT_EQ(first.run.define, ZOR_MIGERR_DEFINE_ITEM_TYPE);
        EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_ITEM_TYPE);
        EXPECT_STREQ(cb->ErrorInserts, "22067,7015,0,Invoices");
        EXPECT_EQ(std::string(cb->ErrorMessage),
                  "Error in ZORDefineItemTypeRel() Item Type id: 1000 API Return Code: 7015, External Return Code: -1 " +
                      zortest::reportedAt(kSource, "Error in ZORDefineItemTypeRel()") + "\n");
        EXPECT_EQ(first.run.record, 0) << cb->ErrorMessage;
        EXPECT_TRUE(rowsOf("qv2zorclasses").empty());  // not whole: unmapped
        EXPECT_EQ(rowsOf("kovpendingdefs").size(), 2u);  // the item type and its keywords
        EXPECT_EQ(itemsReported(), 0u);
    }
    void secondRunFinishesIt() {
        ClassRun second;
        run(second);
        EXPECT_EQ(second.run.n, 1);
        EXPECT_EQ(second.run.define, 0) << cb->ErrorMessage;
        EXPECT_EQ(second.run.record, 0) << cb->ErrorMessage;
        EXPECT_EQ(itemTypes().size(), 1u);  // no second item type
        EXPECT_EQ(callsOf("ZORDEFINEITEMTYPE"), 1u);
        EXPECT_EQ(callsOf("ZORDEFINENLSKEYWRD"), 1u);  // its keywords are not written again
        EXPECT_EQ(relations(), fiveRelations(1000, {7, 71}, {7, 71}, 1));
        EXPECT_EQ(rowsOf("qv2zorclasses"), (std::vector<Row>{{"10", "1000"}}));
        EXPECT_TRUE(rowsOf("kovpendingdefs").empty());
        EXPECT_EQ(itemsReported(), 1u);
    }
};

TEST_F(ResumedRelationsTest, RefusedRelationsAreMadeByTheNextRun) {
    firstRunLosesTheRelations();
    EXPECT_TRUE(relations().empty());
    secondRunFinishesIt();
    EXPECT_EQ(callsOf("ZORDEFITEMTYPEREL"), 2u);
}

TEST_F(ResumedRelationsTest, RelationsTheServerMadeButWhoseAnswerWasLostCountAsDone) {
    firstRunLosesTheRelations();
    zorls::newls::seed(server, "ITEMTYPERELS", fiveRelations(1000, {7, 71}, {7, 71}, 1));
    secondRunFinishesIt();  // the add answers 7015 with -803
}

// A define failure ends the kind with 22067 at the class it meets; what was made waits.
struct DefineFailure {
    const char* what;
    const char* name;     // of class 10; class 11 "Claims" follows it
    bool keywordRow;      // the server holds the new item type's keyword row
    bool refuseItemType;  // ZORDEFINEITEMTYPE fails to execute
    const char* inserts;
    std::string message;
    size_t itemTypesMade;
    size_t pendingRows;
};

void PrintTo(const DefineFailure& c, std::ostream* os) { *os << c.what; }

class DefineFailureTest : public ItemTypeKindTest, public ::testing::WithParamInterface<DefineFailure> {};

TEST_P(DefineFailureTest, EndsTheKindAtTheClass) {
    const DefineFailure& c = GetParam();
    indexClass(10, 1, c.name);
    old.keywords({{2, 10, "DEU", "Rechnungen"}});
    indexClass(11, 1, "Claims");
    if (c.keywordRow) keywordRowOf(1000, c.name);
    if (c.refuseItemType)
        server.inject(zortest::refused("ZORDEFINEITEMTYPE", 0));
    ClassRun r;
    run(r);
    EXPECT_EQ(r.run.define, ZOR_MIGERR_DEFINE_ITEM_TYPE);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_ITEM_TYPE);
    EXPECT_STREQ(cb->ErrorInserts, c.inserts);
    EXPECT_EQ(std::string(cb->ErrorMessage), c.message);
    EXPECT_EQ(r.run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(itemTypes().size(), c.itemTypesMade);  // "Claims" is not reached
    EXPECT_TRUE(relations().empty());
    EXPECT_TRUE(rowsOf("qv2zorclasses").empty());
    EXPECT_EQ(rowsOf("kovpendingdefs").size(), c.pendingRows);
    EXPECT_EQ(itemsReported(), 0u);
}

std::string at(const char* text) { return zortest::reportedAt(kSource, text); }

INSTANTIATE_TEST_SUITE_P(
    ItemTypeKind, DefineFailureTest,
    ::testing::Values(
        // The name cannot change and the new system has it.
        DefineFailure{"NoFreeName", "NOINDEX", true, false, "22067,1,0,NOINDEX",
                      "Error in CheckUniqueName() QV7 Index Class Name: NOINDEX: no free QV8 Item Type Name, the last "
                      "tried NOINDEX, Return Code: 1 " +
                          at("Error in CheckUniqueName() QV7 Index Class Name") + "\n",
                      0, 0},
        DefineFailure{"ItemTypeRefused", "Invoices", true, true, "22067,7015,-1,Invoices",
                      "Error in ZORDefineItemType() QV7 Index Class Name: Invoices, QV8 Item Type Name: Invoices API "
                      "Return Code: 7015, External Return Code: -1 " +
                          at("Error in ZORDefineItemType() QV7") + "\n",
                      0, 0},
        // The server has no keyword of the new item type to update.
        DefineFailure{"KeywordsRefused", "Invoices", false, false, "22067,7300,0,Invoices",
                      "Error in ZORDefineNLSKeyword() Language Code: DEU, Keyword Class: 2, Keyword Name: Invoices, "
                      "Keyword String: Rechnungen, Return Code: 7300, Ext Ret Code: 0\n",
                      1, 1}),
    [](const ::testing::TestParamInfo<DefineFailure>& info) { return std::string(info.param.what); });

}  // namespace
