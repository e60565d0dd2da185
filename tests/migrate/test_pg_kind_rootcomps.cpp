// Kinds 14 and 15, root and child components, on a small old database: the attributes of a class
// as the entries of its root component type (GetRootCompAttrs); the component types as the
// definition server stored and built them, with their mapping rows; a failure at any call and the
// rerun that finishes the type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/rootcomps.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/package.h"
#include "migrate/sql/zorpmic7.h"
#include "olddb_fixture.h"
#include "zorworkflow.h"

namespace {

using namespace zormig;

// The source in which lineOf() looks up a message text. The expected messages end in that line
// number, so they follow the source when it moves.
constexpr const char* kSource = "src/migrate/kinds/rootcomps.cpp";

// Holds what one GetRootCompAttrs call returns and frees the array at the end. It must not be
// copied, since both copies would free the same array. The count starts at -1 to tell "not set"
// from "none".
struct Attrs {
    int16_t count = -1;
    _ZORDEFINECOMPATTR_STRUCT* entries = nullptr;
    ~Attrs() { std::free(entries); }
    // The new attribute id, sequence number, mapped flags and representative mark, as in "107 2 15
    // 1". The index is not checked, so it must lie within the allocated entries.
    std::string entry(int k) const {
        const _ZORDEFINECOMPATTR_STRUCT& e = entries[k];
        return std::to_string(e.lAttrID) + " " + std::to_string(e.sSequenceNum) + " " + std::to_string(e.sAttrFlags) +
               " " + std::to_string(e.sBaseViewRepItem);
    }
    // Compares the whole entry; it is meant for the places beyond count, which the caller may
    // still fill.
    bool zeroed(int k) const {
        const _ZORDEFINECOMPATTR_STRUCT zero{};
        return std::memcmp(&entries[k], &zero, sizeof zero) == 0;
    }
};

// Class 5: attributes 12, 7, 9 (sequence 1, 2, 4), flags 5, 9 and -2, and the multi-valued 21, which
// is not an attribute of the root component; class 6 has none.
class RootCompAttrsTest : public zortest::OldDatabaseTest {
protected:
    zortest::Block cb = zortest::newBlock();

    // A fatal failure in the base SetUp returns from that function alone, so it is asked for here
    // before any rows are added.
    void SetUp() override {
        OldDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"})
            .add({12, 448, 20, 0, 0})
            .add({7, 496, 4, 0, 0})
            .add({9, 500, 2, 0, 0})
            .add({21, 448, 10, 0, 0});
        qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
            .add({5, 3, 1, 1, 1})
            .add({6, 3, 1, 1, 1});
        // Attribute 21 stands at sequence 3 and does not go into the root component, so the kept
        // ones have 1, 2 and 4, a gap that the renumbering has to close.
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
            .add({5, 12, 1, 5})
            .add({5, 7, 2, 9})
            .add({5, 21, 3, 0})
            .add({5, 9, 4, -2});
        // This row is what marks attribute 21 of class 5 as multi-valued.
        qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0000500021", 5, 21});
        qv7.into("qv2zorattrs", {"qvattrid", "zorattrid"}).add({12, 112}).add({7, 107}).add({9, 109}).add({21, 121});
    }
};

// Class 6 exists but has no attributes. The count stays 0 in both halves; what the item-name
// setting changes is whether an array comes back.
TEST_F(RootCompAttrsTest, NoAttributesAndNoItemNamesGiveNoArray) {
    Attrs a;
    EXPECT_EQ(GetRootCompAttrs(*cb, 6, &a.count, &a.entries), 0);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.entries, nullptr);
    // With item names the array has room for the item-name attribute (and a spare entry).
    cb->MigItemNames = 1;
    // The same Attrs can take a second call because the first left a null pointer; an array
    // already held would be lost.
    EXPECT_EQ(GetRootCompAttrs(*cb, 6, &a.count, &a.entries), 0);
    EXPECT_EQ(a.count, 0);
    ASSERT_NE(a.entries, nullptr);
    EXPECT_TRUE(a.zeroed(0));
    EXPECT_TRUE(a.zeroed(1));
}

// Two base views: every attribute comes twice, the second row folded into the first entry; the
// representative of view 2 is marked. The entries are numbered without gaps, flags mapped.
TEST_F(RootCompAttrsTest, FoldedRowsRenumberedFlagsMappedRoomForTheItemName) {
    // View 1 has a null representative and view 2 has attribute 7, so just the entry of 7, new id
    // 107, can be marked.
    qv7.into("kovbaseviews", {"indxclascode", "baseviewnum", "repattrid"}).add({5, 1, zorls::Value()}).add({5, 2, 7});
    cb->MigItemNames = 1;
    Attrs a;
    ASSERT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), 0) << cb->ErrorMessage;
    ASSERT_EQ(a.count, 3);
    // Old flags 5 become 11, 9 become 15 and -2 become 8. The old sequence numbers 1, 2, 4 become
    // 1, 2, 3.
    EXPECT_EQ(a.entry(0), "112 1 11 0");
    EXPECT_EQ(a.entry(1), "107 2 15 1");
    EXPECT_EQ(a.entry(2), "109 3 8 0");
    // With three attributes the array has five places: entry 3 for the item-name attribute and
    // entry 4 as the spare one.
    EXPECT_TRUE(a.zeroed(3));  // the item-name attribute's place
    EXPECT_TRUE(a.zeroed(4));
    EXPECT_EQ(cb->ExtErrorCode, 0);
}

// A class whose attributes do not all come back must fail as a whole, because a root component
// type without one of them would lose data unnoticed.
TEST_F(RootCompAttrsTest, FewerAttributesThanCountedFailWith100AndTwoWarnings) {
    // The count still includes attribute 7, but the cursor's rows no longer give three usable
    // attributes.
    qv7.execAsOwner("DELETE FROM QV2ZORATTRS WHERE QVATTRID = 7");  // attribute 7 comes without its new id
    Attrs a;
    EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), 100);
    // Count and array are back at nothing, so the caller has neither entries to use nor memory to
    // free.
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.entries, nullptr);
    // 100 is the SQL code for no row found. It goes into ExtErrorCode while ErrorCode stays 0;
    // GetRootComps gives the failure its own code.
    EXPECT_EQ(cb->ExtErrorCode, 100);
    EXPECT_EQ(cb->ErrorCode, 0);
    EXPECT_STREQ(cb->ErrorMessage, "Error during get root comp attrs. ZORPMISD");
    // The time is part of the expected text, so this comparison depends on the fixture's fixed
    // clock.
    EXPECT_EQ(logText(),
              "Sat Jan 03 09:05:07: Invalid num of root comp attrs fetched.\n"
              "Sat Jan 03 09:05:07: Check if AVT00005 row missing for IndexClass 5\n");
}

// Each statement of the routine fails in turn, then the allocation. The statement's own code has
// to come back as the return value and in ExtErrorCode.
TEST_F(RootCompAttrsTest, StatementFailuresGiveTheirCodeAndMessage) {
    // The function, call number and operation choose the statement execution that fails; text is
    // the message without its position.
    struct Case {
        const char* function;
        int call;
        sql::Op op;
        const char* text;
    };
    const Case cases[] = {
        {"CountRootCompAttrs", 1, sql::Op::Any, "Error getting count of attributes in the root comp. DB SQL Code: -9000"},
        {"RootCompAttrCursor", 1, sql::Op::Open, "Error opening cursor for root comp attribute. DB SQL Code: -9000"},
        {"RootCompAttrCursor", 2, sql::Op::Fetch, "Error fetching root comp attributes. DB SQL Code: -9000"},
    };
    for (const Case& c : cases) {
        sql::seams::failStatement(c.function, c.call, sql::kSqlServerError, c.op);
        Attrs a;
        // The code after "DB SQL Code" is put in at run time, so the source is searched for the
        // fixed part alone, such as "Error fetching root comp attributes.".
        const std::string text(c.text), source = text.substr(0, text.find(" DB SQL Code"));
        EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), sql::kSqlServerError) << c.text;
        EXPECT_EQ(a.entries, nullptr);
        EXPECT_EQ(cb->ExtErrorCode, sql::kSqlServerError);
        EXPECT_EQ(std::string(cb->ErrorMessage),
                  std::string(c.text) + " (ZORPMISD " + std::to_string(zortest::lineOf(kSource, source)) + ")")
            << c.text;
        // Cleared before the next case, so that each pass meets its own fault alone.
        sql::seams::clearStatementFaults();
        // The cursor has to be closed however the call ended, since the next case opens it again.
        // In the first case it was not reached at all.
        EXPECT_FALSE(c7().isOpen(c7::kRootCompAttrCursor));
    }
    seams::failAllocation();
    Attrs a;
    // With the statement faults cleared the count succeeds, and the failure is that of the array.
    EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), ZOR_MIGERR_NO_MEMORY);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Allocating memory (ZORPMISD " + std::to_string(zortest::lineOf(kSource, "Error Allocating memory")) +
                  ")");
}

// ---------------------------------------------------------------------------------------------
// The kinds' steps.

using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;
using zortest::logLines;

// The three steps of a kind as the driver runs them; the array goes back as the driver releases it.
template <class R>
struct StepsRun {
    // The results start at -1, which is not 0, so a step that did not run cannot pass for a
    // success. The total starts at 0, so the -1 that these kinds are expected to report must come
    // from the fetch.
    int32_t fetch = -1, define = -1, record = -1, n = -1, total = 0;
    R* array = nullptr;
    StepsRun() = default;
    // The destructor gives the array back, so a copy would release it twice.
    StepsRun(const StepsRun&) = delete;
    // The count goes with the array, so n has to stay as the fetch left it.
    ~StepsRun() { releaseRecords<R>(array, n); }
};

// The id has to appear both in the server's ATTRIBUTES and in the control block; SetUp puts it in
// both.
constexpr int32_t kItemNameAttr = 150;

// Old class 5 "Invoices" (item type 1005): attributes 12, 7 and 9 (flags 5, 9, -2; new 112, 107,
// 109) and the multi-value tables of 21 and 22 (flags 5 and 9; new 121 and 122). Old class 9
// "Letters" (item type 1009) has none. The definition server knows the new attributes, the text
// attribute 20 and the item-name attribute.
class ComponentKindTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        prepareNameChecks();
        // Covers both calls above, as a fatal failure inside either would otherwise let this
        // function go on.
        if (HasFatalFailure()) return;
        // The new ids here must match the right-hand side of qv2zorattrs, so that the component
        // types refer to attributes the server has.
        server.setTable("ATTRIBUTES", {{20, "ENU", "TEXT"},
                                       {107, "ENU", "Amount"},
                                       {109, "ENU", "Year"},
                                       {112, "ENU", "Customer"},
                                       {121, "ENU", "Tags"},
                                       {122, "ENU", "Refs"},
                                       {kItemNameAttr, "ENU", "ITEMNAME_0001"}});
        cb->ItemNameAttrID = kItemNameAttr;
        // Bit 0 is set, so parts types get the text attribute and a text index unless a test
        // changes the flag.
        cb->ServerSystemFlag = 1;
    }

    // A class needs three rows to be migrated here: the class itself, its name among the keywords
    // under keyword class 2, and the item type that it was already given on the new side.
    void oldClass(int id, const std::string& name, int itemType) {
        qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
            .add({id, 3, 1, 1, 1});
        qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"}).add({2, id, "ENU", name});
        qv7.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({id, itemType});
    }
    void invoices() {
        oldClass(5, "Invoices", 1005);
        auto attrs = qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
        // The five attributes share one type and length, because these tests look at ids, order
        // and flags.
        for (int a : {12, 7, 9, 21, 22}) attrs.add({a, 448, 20, 0, 0});
        // Attributes 21 and 22 go to child types, so the root keeps 12, 7 and 9 with sequences 1,
        // 2 and 4. Flags 5 and 9 occur on both sides, which lets the tests compare their mapping
        // for root and child.
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
            .add({5, 12, 1, 5})
            .add({5, 7, 2, 9})
            .add({5, 21, 3, 5})
            .add({5, 9, 4, -2})
            .add({5, 22, 5, 9});
        // The table name holds class and attribute, five digits each: 00005 and 00021. It later
        // serves as the name of the child type and as its key in the mapping table.
        qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"})
            .add({"MVT0000500021", 5, 21})
            .add({"MVT0000500022", 5, 22});
        qv7.into("qv2zorattrs", {"qvattrid", "zorattrid"})
            .add({12, 112})
            .add({7, 107})
            .add({9, 109})
            .add({21, 121})
            .add({22, 122});
    }
    void letters() { oldClass(9, "Letters", 1009); }
    // The root component type of class 5 as kind 14 left it: 2005 on the server and mapped.
    void invoicesRoot() {
        // Replaces the server's component types with this one, so the next type made gets 2006.
        server.setTable("COMPTYPES", {zortest::definedCompType(2005, 1005, "Invoices")});
        // The mapping row takes class 5 out of kind 14's work and gives kind 15 the parent type
        // 2005.
        qv7.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({5, 2005});
    }

    // A failed fetch ends the run, but a failed define does not keep the record step from running,
    // so types finished before the failure can still be mapped.
    void roots(StepsRun<RootCompRecord>& r) {
        r.fetch = GetRootComps(cb.get(), &r.n, &r.total, &r.array);
        if (r.fetch != 0) return;
        r.define = DefineRootCompsToQV8(cb.get(), r.n, r.array);
        r.record = RecordRootComps(cb.get(), r.n, r.array);
    }
    // Same course as roots(). A child type needs the id of its parent, so the tests that expect
    // children here have a mapped root type first.
    void children(StepsRun<ChildCompRecord>& r) {
        r.fetch = GetChildComps(cb.get(), &r.n, &r.total, &r.array);
        if (r.fetch != 0) return;
        r.define = DefineChildCompToQV8(cb.get(), r.n, r.array);
        r.record = RecordChildComps(cb.get(), r.n, r.array);
    }

    // COMPTYPES as (id, name, description, item type, parent, class).
    std::vector<Row> compTypes() {
        std::vector<Row> rows;
        // The numbers are column places in the server's stored row; a change to that layout has to
        // be followed here.
        for (const Row& r : server.table("COMPTYPES")) rows.push_back({r[0], r[2], r[3], r[4], r[5], r[9]});
        return rows;
    }
    // COMPATTRS as (type, attribute, sequence, flags, representative mark).
    std::vector<Row> compAttrs() {
        std::vector<Row> rows;
        // Takes places 0, 1, 3, 4 and 9 of the row. The full row of the text attribute in the
        // first test below shows where they lie.
        for (const Row& r : server.table("COMPATTRS")) rows.push_back({r[0], r[1], r[3], r[4], r[9]});
        return rows;
    }
    std::vector<Row> builds() { return server.table("BUILDS"); }
    // Counts the sub-steps remembered for a rerun; it should be 0 once the types are finished and
    // mapped.
    size_t pendingRows() { return rowsOf("kovpendingdefs").size(); }
    // The log starts afresh (it is written for appending).
    void clearLog() { std::ofstream(cwd.file("migration.log"), std::ios::trunc); }
};

// The builds of a component type: its tables and its access module.
std::vector<Row> built(int64_t type) {
    // The order matters in the comparisons: a type's tables are built before its access module is
    // generated.
    return {{"ZORBUILDCOMPTYPE", type, Value()}, {"ZORGENACCESSMODULE", type, Value()}};
}
// Takes the left side by value and appends to it, so a chain of expected builds reads in the order
// of the server's calls.
std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Expected after the builds of a parts type, and only when the text attribute is in use.
std::vector<Row> textIndex(int64_t type) { return {{"ZORDEFINERUKINDEX", type, 1}}; }

// The log of one root component type with its parts type (the text index writes no entries).
std::vector<std::string> rootLog(const std::string& name, int root, int itemType) {
    // The parts type is taken to have the number after its root, such as 1000 and 1001. That holds
    // where the server numbers types in sequence and each root is followed directly by its parts
    // type.
    const std::string id = std::to_string(root), parts = std::to_string(root + 1);
    return {"Calling ZORDefineCompType. Index Class Name: " + name,
            "ZORDefineCompType return code: 0",
            "Calling ZORBuildCompType. CompID: " + id,
            "ZORBuildCompType return code: 0",
            "Calling ZORGenAccessModule. CompID: " + id,
            "ZORGenAccessModule return code: 0",
            "AddPartChildComp Entered",
            "Calling ZORDefineCompType: CompTypeName ZORParts" + std::to_string(itemType) + " ",
            "ZORDefineCompType return code: 0",
            "Calling ZORBuildCompType: CompTypeId: " + parts + " ",
            "ZORBuildCompType return code: 0",
            "Calling ZORGenAccessModule: CompTypeId: " + parts + " ",
            "ZORGenAccessModule return code: 0",
            "AddPartChildComp Exited"};
}
// The wording differs from that of rootLog, with "Return Code" in the first pair and two blanks
// before CompId, and it is compared letter for letter.
std::vector<std::string> childLog(const std::string& table, int id) {
    const std::string type = std::to_string(id);
    return {"Calling ZORDefineCompType. MVTTable Name: " + table, "ZORDefineCompType Return Code: 0",
            "Calling ZORBuildCompType.  CompId: " + type,            "ZORBuildCompType return code: 0",
            "Calling ZORGenAccessModule.  CompId: " + type,          "ZORGenAccessModule return code: 0"};
}
// The same chaining for log entries, so that the expected log of a run is put together from the
// parts of its types.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A clean run of kind 14 and then kind 15 on the same server. The numbers run on from the first
// kind to the second, so the later checks look just at what lies behind the rows already checked.
TEST_F(ComponentKindTest, RootAndChildComponentTypesAsTheServerStoredAndBuiltThem) {
    invoices();
    letters();
    cb->MigItemNames = 1;

    StepsRun<RootCompRecord> r;
    roots(r);
    ASSERT_EQ(r.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.n, 2);
    // These kinds report -1 as their total, unlike the privilege sets, which report a count.
    EXPECT_EQ(r.total, -1);
    EXPECT_EQ(r.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.record, 0) << cb->ErrorMessage;
    // Items are classes, not component types: two are reported although four types are made.
    EXPECT_EQ(itemsReported(), 2u);

    // Each root is followed by its parts type, which is named after the item type, has the root as
    // its parent and carries class 2. Root types have parent 0 and class 0.
    EXPECT_EQ(compTypes(), (std::vector<Row>{{1000, "Invoices", "Invoices", 1005, 0, 0},
                                             {1001, "ZORParts1005", "ZORParts1005", 1005, 1000, 2},
                                             {1002, "Letters", "Letters", 1009, 0, 0},
                                             {1003, "ZORParts1009", "ZORParts1009", 1009, 1002, 2}}));
    // The class's attributes renumbered and mapped, the item-name attribute after them (a class
    // without attributes has it alone); each parts type holds the text attribute.
    const std::vector<Row> attrs = compAttrs();
    // For class 5 the old sequence 4 of attribute 109 becomes 3, and the item-name attribute
    // follows as 4. For Letters the item-name attribute is the first and has sequence 1.
    EXPECT_EQ(attrs, (std::vector<Row>{{1000, 112, 1, 11, 0},
                                       {1000, 107, 2, 15, 0},
                                       {1000, 109, 3, 8, 0},
                                       {1000, kItemNameAttr, 4, 11, 0},
                                       {1001, 20, 1, 23, 0},
                                       {1002, kItemNameAttr, 1, 11, 0},
                                       {1003, 20, 1, 23, 0}}));
    // The text attribute, every field as sent.
    EXPECT_EQ(server.table("COMPATTRS")[4],
              (Row{1001, 20, 0, 1, 23, 0, 0, 512, "", 0, 0, -1, -1, -1, "", "TEXT", "", "", "", "", "",
                   "ZORFetchContent", "QV8ADMIN", 0, "", 0, -1, -1, "", 0}));
    // Five rows for each class: two for the root, two for the parts type and one text index. The
    // kind 15 check below skips these ten.
    EXPECT_EQ(builds(), built(1000) + built(1001) + textIndex(1001) + built(1002) + built(1003) + textIndex(1003));
    // The root type alone is recorded for a class; the parts types 1001 and 1003 get no mapping
    // row.
    EXPECT_EQ(rowsOf("qv2zorrootcomps"), (std::vector<Row>{{"5", "1000"}, {"9", "1002"}}));
    // The define step writes its results back into the record: the name used, the id of the parts
    // type, and an attribute count of 4, which is three plus the item name.
    EXPECT_STREQ(r.array[0].szNewName, "Invoices");
    EXPECT_EQ(r.array[0].lPartsCompTypeID, 1001);
    EXPECT_EQ(r.array[0].sNumAttrs, 4);
    EXPECT_EQ(pendingRows(), 0u);
    // The outer entries come once for the whole run, with the two classes between them.
    EXPECT_EQ(logText(), logLines(std::vector<std::string>{"DefineRootCompsToQV8 Entered"} +
                                  rootLog("Invoices", 1000, 1005) + rootLog("Letters", 1002, 1009) +
                                  std::vector<std::string>{"DefineRootCompsToQV8 Exited"}));

    // Kind 15 under the root type just recorded: old flags 5 become 11, 9 become 15.
    clearLog();
    StepsRun<ChildCompRecord> c;
    children(c);
    ASSERT_EQ(c.fetch, 0) << cb->ErrorMessage;
    // One child type for each multi-value table of class 5. Class 9 has no such table and adds
    // nothing.
    EXPECT_EQ(c.n, 2);
    EXPECT_EQ(c.total, -1);
    EXPECT_EQ(c.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(c.record, 0) << cb->ErrorMessage;
    // The count goes on from the first kind: two classes and two tables.
    EXPECT_EQ(itemsReported(), 4u);
    const std::vector<Row> types = compTypes();
    ASSERT_EQ(types.size(), 6u);
    // The children hang under 1000, the type recorded for class 5, and take over its item type.
    // Their class is 0, where a parts type has 2.
    EXPECT_EQ(types[4], (Row{1004, "MVT0000500021", "MVT0000500021", 1005, 1000, 0}));
    EXPECT_EQ(types[5], (Row{1005, "MVT0000500022", "MVT0000500022", 1005, 1000, 0}));
    const std::vector<Row> attrsNow = compAttrs();
    ASSERT_EQ(attrsNow.size(), 9u);
    // The seven rows of the root run are skipped. A child type has its one attribute at sequence
    // 1, whatever sequence it had in the old class, 3 or 5 here.
    EXPECT_EQ(std::vector<Row>(attrsNow.begin() + 7, attrsNow.end()), (std::vector<Row>{{1004, 121, 1, 11, 0}, {1005, 122, 1, 15, 0}}));
    const std::vector<Row> all = builds();
    // Two builds for each child and no text index.
    EXPECT_EQ(std::vector<Row>(all.begin() + 10, all.end()), built(1004) + built(1005));
    // Children are mapped by table name, since one class can have several of them.
    EXPECT_EQ(rowsOf("qv2zorchildcomps"), (std::vector<Row>{{"MVT0000500021", "1004"}, {"MVT0000500022", "1005"}}));
    EXPECT_EQ(logText(), logLines(std::vector<std::string>{"DefineChildCompToQV8 Entered"} +
                                  childLog("MVT0000500021", 1004) + childLog("MVT0000500022", 1005) +
                                  std::vector<std::string>{"DefineChildCompToQV8 Exited"}));

    // Everything is mapped: a second run of both kinds defines nothing.
    StepsRun<RootCompRecord> r2;
    // The fetch leaves out what has a mapping row, so the define step gets an empty list and the
    // server still has its six types.
    roots(r2);
    StepsRun<ChildCompRecord> c2;
    children(c2);
    EXPECT_EQ(r2.n, 0);
    EXPECT_EQ(c2.n, 0);
    EXPECT_EQ(compTypes().size(), 6u);
}

// Bit 0 of the system flag clear: the parts types hold no attribute and get no text index; without
// item names a class without attributes has no attribute array and a root type without attributes.
TEST_F(ComponentKindTest, WithoutTextSearchOrItemNames) {
    invoices();
    letters();
    // 2 is not zero but has bit 0 clear, so the run also shows that the bit is tested and not the
    // whole flag.
    cb->ServerSystemFlag = 2;
    StepsRun<RootCompRecord> r;
    roots(r);
    ASSERT_EQ(r.fetch, 0) << cb->ErrorMessage;
    ASSERT_EQ(r.n, 2);
    // Entry 1 is Letters, the class without attributes: a count of 0 goes with a null array, which
    // the define step has to accept.
    EXPECT_EQ(r.array[1].sNumAttrs, 0);
    EXPECT_EQ(r.array[1].pAttrs, nullptr);
    EXPECT_EQ(r.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(compAttrs(), (std::vector<Row>{{1000, 112, 1, 11, 0}, {1000, 107, 2, 15, 0}, {1000, 109, 3, 8, 0}}));
    // Two rows for each of the four types and no index row among them.
    EXPECT_EQ(builds(), built(1000) + built(1001) + built(1002) + built(1003));
    EXPECT_EQ(rowsOf("qv2zorrootcomps").size(), 2u);
}

// Goes through the read errors of both kinds. The fetch has to return the kind's own code and put
// the SQL code into the inserts.
TEST_F(ComponentKindTest, TheFetchFailuresEachWithItsReport) {
    invoices();
    letters();
    // Each line names a statement, the operation and call that fail, and the inserts and message
    // expected. The second count of attributes belongs to the second class, when the first already
    // has its attributes. -911 is the Db2 code for a rollback after a deadlock or timeout.
    expectReadFailures(
        GetRootComps, ZOR_MIGERR_READ_ROOT_COMPS,
        {{"CountOldRootComps", sql::Op::Any, 1, "22026,-911,0,0", "Error getting count of root comps. DB SQL Code: -911"},
         {"RootCompCursor", sql::Op::Open, 1, "22026,-911,0,0", "Error opening rootcomp cursor. DB SQL Code: -911"},
         {"RootCompCursor", sql::Op::Fetch, 2, "22026,-911,0,1", "Error fetching rootcomp cursor. DB SQL Code: -911"},
         {"CountRootCompAttrs", sql::Op::Any, 2, "22026,-911,0,0",
          "Error getting count of attributes in the root comp. DB SQL Code: -911"}});
    // Fewer attributes than counted (attribute 7 without its new id): 100, the two warnings.
    qv7.execAsOwner("DELETE FROM QV2ZORATTRS WHERE QVATTRID = 7");
    // Emptied so that the comparison of the whole log below sees this run alone.
    clearLog();
    StepsRun<RootCompRecord> r;
    roots(r);
    EXPECT_EQ(r.fetch, ZOR_MIGERR_READ_ROOT_COMPS);
    EXPECT_EQ(r.n, 0);
    // The 100 set by GetRootCompAttrs passes through the fetch and appears again as the second
    // insert; its message is kept too.
    EXPECT_EQ(cb->ExtErrorCode, 100);
    EXPECT_STREQ(cb->ErrorInserts, "22026,100,0,0");
    EXPECT_STREQ(cb->ErrorMessage, "Error during get root comp attrs. ZORPMISD");
    EXPECT_EQ(logText(), logLines({"Invalid num of root comp attrs fetched.",
                                   "Check if AVT00005 row missing for IndexClass 5"}));

    // No root type was recorded above, as the fetches failed, so the parent for kind 15 is put in
    // directly.
    invoicesRoot();
    expectReadFailures(
        GetChildComps, ZOR_MIGERR_READ_CHILD_COMPS,
        {{"CountOldChildComps", sql::Op::Any, 1, "22030,-911,0,0", "Error getting count of childcomps. DB SQL Code: -911"},
         {"ChildCompCursor", sql::Op::Open, 1, "22030,-911,0,0", "Error opening child comp query. DB SQL Code: -911"},
         {"ChildCompCursor", sql::Op::Fetch, 2, "22030,-911,0,1", "Error fetching child comps. DB SQL Code: -911"}});
}

// A refused call of a unit: the kind's define code, the record unmapped with what was done
// pending; the rerun goes on from there and ends as a clean run would, with no second type.
struct UnitFault {
    // 14 for roots; any other value runs the child kind.
    int kind;
    // The name under which the server sees the call, not the name of the API function in the
    // message.
    const char* procedure;
    int skip;      // the procedure's calls before the refused one
    size_t done;   // the sub-steps done before it
    // The message up to the bracket before its line number. It is compared as a beginning, so
    // moving the source does not break a case.
    const char* message;
};
// googletest finds this by its name and argument type and uses it to show the case when a test
// fails.
void PrintTo(const UnitFault& f, std::ostream* os) { *os << "kind " << f.kind << ", " << f.procedure << " #" << f.skip; }

// Puts the component fixture and the case together, so that one test body serves both kinds and
// every refused call.
class UnitFaultTest : public ComponentKindTest, public ::testing::WithParamInterface<UnitFault> {
protected:
    // Runs the kind of the case; its define and record results.
    std::pair<int32_t, int32_t> runIt() {
        // The arrays are released when the run leaves its block, so just the two results are
        // handed out. After a failed fetch both would still be -1.
        if (GetParam().kind == 14) {
            StepsRun<RootCompRecord> r;
            roots(r);
            EXPECT_EQ(r.fetch, 0) << cb->ErrorMessage;
            return {r.define, r.record};
        }
        StepsRun<ChildCompRecord> c;
        children(c);
        EXPECT_EQ(c.fetch, 0) << cb->ErrorMessage;
        return {c.define, c.record};
    }
};

// One refused call, then the same run again. The second run starts from a newly fetched array, so
// what was done before can be known only from the database.
TEST_P(UnitFaultTest, TheRerunFinishesTheTypeWithoutASecondOne) {
    const UnitFault& f = GetParam();
    const bool root = f.kind == 14;
    invoices();
    // The child cases get their root ready-made. Running kind 14 for it would use up the refusal
    // meant for a child's call, since the procedures are the same.
    if (!root) invoicesRoot();
    // The refusal is not taken away later: after it has struck once, the second run has to get
    // through.
    server.inject(zortest::refused(f.procedure, f.skip));
    const auto [define, record] = runIt();
    EXPECT_EQ(define, root ? ZOR_MIGERR_DEFINE_ROOT_COMP : ZOR_MIGERR_DEFINE_CHILD_COMP);
    EXPECT_EQ(cb->ErrorCode, define);
    // For a child the first table is named in all three cases, because the run ends there and the
    // second table is not tried.
    EXPECT_STREQ(cb->ErrorInserts, root ? "22063,7015,-1,Invoices" : "22062,7015,-1,MVT0000500021");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind(f.message, 0), 0u) << cb->ErrorMessage;
    // The record step succeeds with nothing to map, which leaves the unfinished type unmapped and
    // due for the rerun.
    EXPECT_EQ(record, 0) << cb->ErrorMessage;
    EXPECT_TRUE(rowsOf(root ? "qv2zorrootcomps" : "qv2zorchildcomps").empty());
    // One pending row for each sub-step done, so a refused text index, the seventh call of a root
    // unit, leaves six.
    EXPECT_EQ(pendingRows(), f.done);
    EXPECT_EQ(itemsReported(), 0u);

    const auto [again, recordedAgain] = runIt();
    EXPECT_EQ(again, 0) << cb->ErrorMessage;
    EXPECT_EQ(recordedAgain, 0) << cb->ErrorMessage;
    EXPECT_EQ(pendingRows(), 0u);
    if (root) {
        EXPECT_EQ(itemsReported(), 1u);
        // The numbers 1000 and 1001 without a further row show that the rerun took up the types
        // already made.
        EXPECT_EQ(compTypes(), (std::vector<Row>{{1000, "Invoices", "Invoices", 1005, 0, 0},
                                                 {1001, "ZORParts1005", "ZORParts1005", 1005, 1000, 2}}));
        // Every build stands here once; a sub-step done again by the rerun would add a row.
        EXPECT_EQ(builds(), built(1000) + built(1001) + textIndex(1001));
        EXPECT_EQ(rowsOf("qv2zorrootcomps"), (std::vector<Row>{{"5", "1000"}}));
    } else {
        // The second table was not touched in the first run, so the rerun finishes the first and
        // makes the second from the start.
        EXPECT_EQ(itemsReported(), 2u);
        // The first row is the ready-made root, with its empty description; the children take the
        // next numbers.
        EXPECT_EQ(compTypes(), (std::vector<Row>{{2005, "Invoices", "", 1005, 0, 0},
                                                 {2006, "MVT0000500021", "MVT0000500021", 1005, 2005, 0},
                                                 {2007, "MVT0000500022", "MVT0000500022", 1005, 2005, 0}}));
        EXPECT_EQ(builds(), built(2006) + built(2007));
        EXPECT_EQ(rowsOf("qv2zorchildcomps"),
                  (std::vector<Row>{{"MVT0000500021", "2006"}, {"MVT0000500022", "2007"}}));
    }
}

// The cases follow a unit call by call: define, build and access module for the root, the same for
// the parts type, then the text index, with 0 to 6 sub-steps done. A skip of 1 passes over the
// root's call to reach that of the parts type. A child has the first three calls alone.
INSTANTIATE_TEST_SUITE_P(
    EachCall, UnitFaultTest,
    ::testing::Values(
        UnitFault{14, "ZORDEFINECOMPTYPE", 0, 0,
                  "Error in ZORDefineCompType() QV7 Index Class Name: Invoices, QV8 Root Comp Name: InvoicesAPI Return "
                  "Code: 7015, External Return Code: -1 (ZORPMISD "},
        UnitFault{14, "ZORBUILDCOMPTYPE", 0, 1,
                  "Error in ZORBuildCompType()RootComp Id: 1000API Return Code: 7015 External Return Code: -1 (ZORPMISD "},
        UnitFault{14, "ZORGENACCESSMODULE", 0, 2,
                  "Error in ZORGenerateAccessModule()RootComp Id: 1000API Return Code: 7015 External Return Code: -1 "
                  "(ZORPMISD "},
        UnitFault{14, "ZORDEFINECOMPTYPE", 1, 3,
                  "Error in ZORDefineCompType() Item Type id: 1005, rootcomp id: 1000API Return Code: 7015, External "
                  "Return Code: -1 (ZORPMISD "},
        UnitFault{14, "ZORBUILDCOMPTYPE", 1, 4,
                  "Error in ZORBuildCompType() Part Comp id: 1001API Return Code: 7015, External Return Code: -1 "
                  "(ZORPMISD "},
        UnitFault{14, "ZORGENACCESSMODULE", 1, 5,
                  "Error in ZORGenerateAccessModule() Part Comp id: 1001API Return Code: 7015, External Return Code: "
                  "-1 (ZORPMISD "},
        UnitFault{14, "ZORDEFINERUKINDEX", 0, 6,
                  "Error in ZORDefimeRUKIndex() Part Comp id: 1001API Return Code: 7015, External Return Code: -1 "
                  "(ZORPMISD "},
        UnitFault{15, "ZORDEFINECOMPTYPE", 0, 0,
                  "Error in ZORDefineCompType() QV7 MVT Table Name: MVT0000500021API Return Code: 7015, External Return "
                  "Code: -1 (ZORPMISD "},
        UnitFault{15, "ZORBUILDCOMPTYPE", 0, 1,
                  "Error in ZORBuildCompType()ChildComp Id: 2006API Return Code: 7015 External Return Code: -1 "
                  "(ZORPMISD "},
        UnitFault{15, "ZORGENACCESSMODULE", 0, 2,
                  "Error in ZORGenerateAccessModule()ChildComp Id: 2006API Return Code: 7015 External Return Code: -1 "
                  "(ZORPMISD "}),
    [](const ::testing::TestParamInfo<UnitFault>& p) {
        // Test names must be unique and made of letters, digits and underscores. Kind 14 uses
        // three procedures twice, so the skip is needed, as in Kind14_ZORBUILDCOMPTYPE_1.
        return "Kind" + std::to_string(p.param.kind) + "_" + p.param.procedure + "_" + std::to_string(p.param.skip);
    });

// The rerun of a type whose parts type was made but not built: it builds that one, under its
// routine's entries, and the log shows nothing of the calls done before.
TEST_F(ComponentKindTest, TheRerunLogsOnlyTheCallsItMakes) {
    invoices();
    // The first build is the root's, so the refused one is that of the parts type 1001, after four
    // sub-steps.
    server.inject(zortest::refused("ZORBUILDCOMPTYPE", 1));
    { StepsRun<RootCompRecord> r; roots(r); }
    // Removes the entries of the refused run, so that the log below is the rerun's alone.
    clearLog();
    StepsRun<RootCompRecord> r;
    roots(r);
    EXPECT_EQ(r.define, 0) << cb->ErrorMessage;
    // The rerun does not define the root type, yet its name and id must be back in the record, as
    // the mapping row is written from the record.
    EXPECT_STREQ(r.array[0].szNewName, "Invoices");
    EXPECT_EQ(r.array[0].lRootCompTypeID, 1000);
    // No ZORDefineCompType entry appears, neither for the root nor for the parts type; work starts
    // at the build that was refused.
    EXPECT_EQ(logText(), logLines({"DefineRootCompsToQV8 Entered", "AddPartChildComp Entered",
                                   "Calling ZORBuildCompType: CompTypeId: 1001 ", "ZORBuildCompType return code: 0",
                                   "Calling ZORGenAccessModule: CompTypeId: 1001 ", "ZORGenAccessModule return code: 0",
                                   "AddPartChildComp Exited", "DefineRootCompsToQV8 Exited"}));
}

// A root name that is not known to be free ends the kind before any call; a table name's trailing
// blanks are cut for the type, its description and the mapping row.
TEST_F(ComponentKindTest, ANameNotKnownFreeEndsTheKindTrailingBlanksAreCut) {
    invoices();
    // Answers the name check with a return code of its own, so that the check gives no verdict on
    // whether the name is free.
    server.onCall("ZORWFCHECKNAME", [](zorls::Call& c) { c.setCodes(7024); });
    StepsRun<RootCompRecord> r;
    roots(r);
    EXPECT_EQ(r.define, ZOR_MIGERR_DEFINE_ROOT_COMP);
    EXPECT_STREQ(cb->ErrorInserts, "22063,-9000,0,Invoices");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in CheckUniqueName() QV7 Index Class Name: Invoices: no free "
                                                 "QV8 Root Comp Name, the last tried Invoices, Return Code: -9000 "
                                                 "(ZORPMISD ",
                                                 0),
              0u)
        << cb->ErrorMessage;
    // Without a free name no type may be made, so the server must not have seen a define call.
    EXPECT_EQ(callsOf("ZORDEFINECOMPTYPE"), 0u);

    invoicesRoot();
    // Made by hand and not fetched, so that the table name reaches the define step with its
    // trailing blanks.
    ChildCompRecord child{};
    child.lItemTypeID = 1005;
    child.lParentCompTypeID = 2005;
    child.lAttrID = 121;
    child.sAttrFlags = -3;
    copyField(child.szTableName, "MVT0000500021   ");
    EXPECT_EQ(DefineChildCompToQV8(cb.get(), 1, &child), 0) << cb->ErrorMessage;
    // Has to get the same record as the define step, which has put the new id and the cut name
    // into it.
    EXPECT_EQ(RecordChildComps(cb.get(), 1, &child), 0) << cb->ErrorMessage;
    // The name is cut in the record itself, unlike that of a privilege set, which keeps its blanks
    // there.
    EXPECT_STREQ(child.szTableName, "MVT0000500021");
    EXPECT_EQ(compTypes().back(), (Row{2006, "MVT0000500021", "MVT0000500021", 1005, 2005, 0}));
    // Old flags -3 become 7.
    EXPECT_EQ(compAttrs().back(), (Row{2006, 121, 1, 7, 0}));
    EXPECT_EQ(rowsOf("qv2zorchildcomps"), (std::vector<Row>{{"MVT0000500021", "2006"}}));
}

// The types are made on the server and then the insert into the mapping table fails. The define
// result stays 0, and the record step has its own code for both kinds.
TEST_F(ComponentKindTest, AMappingRowThatCannotBeWrittenIsReported) {
    invoices();
    sql::seams::failStatement("InsertRootCompMapping", 1, -911, sql::Op::Any);
    StepsRun<RootCompRecord> r;
    roots(r);
    EXPECT_EQ(r.define, 0);
    EXPECT_EQ(r.record, ZOR_MIGERR_RECORD_MAPPING);
    // After the SQL code come the mapping table, the old key and the new id, which is what is
    // needed to find the missing row.
    EXPECT_STREQ(cb->ErrorInserts, "22040,-911,QV2ZORROOTCOMPS,5,1000");
    EXPECT_EQ(std::string(cb->ErrorMessage)
                  .rfind("Error Adding defined root comp to mapping table. QV7 Index Class Id: 5, QV8 Root Comp ID: "
                         "1000 SqlCode: -911 (ZORPMISD ",
                         0),
              0u)
        << cb->ErrorMessage;
    // Lifted before the second half, so that the one failure there is that of the child's insert.
    sql::seams::clearStatementFaults();
    // Sets the server back to the lone type 2005, so the first child is 2006 and not a number
    // after those just made.
    invoicesRoot();
    sql::seams::failStatement("InsertChildCompMapping", 1, -911, sql::Op::Any);
    StepsRun<ChildCompRecord> c;
    children(c);
    EXPECT_EQ(c.record, ZOR_MIGERR_RECORD_MAPPING);
    // The old key of a child is its table name; the first of the two tables is the one reported.
    EXPECT_STREQ(cb->ErrorInserts, "22040,-911,QV2ZORCHILDCOMPS,MVT0000500021,2006");
    EXPECT_EQ(std::string(cb->ErrorMessage)
                  .rfind("Error Adding defined child comp to mapping table. QV7 MVT Table Name: MVT0000500021, QV8 "
                         "Child Co,p ID: 2006 SqlCode: -911 (ZORPMISD ",
                         0),
              0u)
        << cb->ErrorMessage;
}

}  // namespace
