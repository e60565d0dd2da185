// Kind 12: old attributes become attributes of the new library server, with their keywords, and
// the item-name attribute after them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/attributes.h"
#include "migrate/sql/zorpmic7.h"
#include "zorworkflow.h"
#include "zorworkflow_control.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;

// A kind run whose array's keyword blocks go with it.
struct AttrRun {
    zortest::KindRun<AttributeRecord> run;
    ~AttrRun() {
        for (int32_t i = 0; run.array && i < run.n; ++i) std::free(run.array.get()[i].pKeywords);
    }
};

class AttributeKindTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        prepareNameChecks();
    }
    // (ATTRIBUTEID, ATTRIBUTETYPE, ATTRLENGTH, ATTRSCALE, USERFLAGS) with its ENU name, and further
    // keyword rows (KEYWORDCODE, LANGCODE, KEYWORDNAME) of class 1.
    void attrs(const std::vector<Row>& rows, const std::vector<std::string>& names, const std::vector<Row>& more = {}) {
        zortest::PgDatabase::Rows into =
            qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"});
        for (const Row& r : rows) into.add(r);
        zortest::PgDatabase::Rows kw = qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"});
        for (size_t i = 0; i < rows.size(); ++i) kw.add({1, rows[i][0], "ENU", names[i]});
        for (const Row& r : more) kw.add({1, r[0], r[1], r[2]});
    }
    void run(AttrRun& r) { r.run = runKind<AttributeRecord>(GetAttrs, DefineAttrsToQV8, RecordAttrs); }
    // The server's attributes: (NAME, DESCRIPTION, SQLTYPE, LENGTH, SCALE, FLAGS) by id.
    std::vector<Row> defined() {
        std::vector<Row> out;
        for (const Row& r : server.table("ATTRIBUTES")) out.push_back({r[2], r[3], r[4], r[5], r[6], r[7]});
        return out;
    }
    size_t keywordCalls() {
        size_t n = 0;
        for (const std::string& c : server.log().calls()) n += c == "ZORDEFINENLSKEYWRD";
        return n;
    }
};

TEST_F(AttributeKindTest, AttributesAsTheServerStoredThem) {
    zorls::newls::seed(server, "ATTRIBUTES", {{900, "ENU", "Amount", "taken", 496, 4, 0, 0}});
    attrs({{1, 452, 10, 0, 1024}, {2, 448, 80, 0, 511}, {3, 453, 10, 0, 1024}, {4, 452, 5, 0, -1023},
           {5, 496, 4, 9, 0}, {6, 501, 2, 5, 0}, {7, 484, 10, 2, 3}, {8, 448, 20, 0, 0}},
          {"Customer Name", "Notes", "Code", "Neg", "Count", "Small", "Price", "Amount"});
    AttrRun r;
    run(r);
    ASSERT_EQ(r.run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.n, 8);
    EXPECT_EQ(r.run.total, 8);
    EXPECT_STREQ(r.run.array.get()[0].szLanguage, "ENU");
    EXPECT_EQ(r.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(r.run.record, 0) << cb->ErrorMessage;
    const std::vector<Row> expected = {
        {"Amount", "taken", 496, 4, 0, 0},
        {"Customer_Name", "Customer Name", 452, 10, 0, 2},  // 1024 / 512
        {"Notes", "Notes", 448, 80, 0, 0},                  // 511 / 512
        {"Code", "Code", 453, 10, 0, 1024},                 // nullable CHAR keeps its flags
        {"Neg", "Neg", 452, 5, 0, -1},                      // towards zero
        {"Count", "Count", 496, 9, 4, 0},                   // length and scale exchanged
        {"Small", "Small", 501, 5, 2, 0},
        {"Price", "Price", 484, 10, 2, 3},
        {"Amount_0001", "Amount", 448, 20, 0, 0},           // the plain name is taken
    };
    EXPECT_EQ(defined(), expected);
    EXPECT_EQ(keywordCalls(), 0u);  // no keyword rows, no keyword call
    EXPECT_EQ(itemsReported(), 8u);
    const std::vector<Row> mapped = rowsOf("qv2zorattrs");
    ASSERT_EQ(mapped.size(), 8u);
    EXPECT_EQ(mapped[0], (Row{"1", std::to_string(server.table("ATTRIBUTES")[1][0].integer())}));
    EXPECT_EQ(cb->ItemNameAttrID, 0);  // no item names asked for

    // Nothing is fetched again.
    restart();
    prepare();
    AttrRun again;
    run(again);
    EXPECT_EQ(again.run.fetch, 0);
    EXPECT_EQ(again.run.n, 0);
}

TEST_F(AttributeKindTest, AFailedKeywordWriteIsResumedUnderTheSameAttribute) {
    attrs({{1, 448, 20, 0, 0}, {2, 448, 20, 0, 0}}, {"Title", "Later"}, {{1, "DEU", "Titel"}});
    AttrRun first;
    run(first);
    // The server holds no keyword of the new attribute yet: its update is refused.
    EXPECT_EQ(first.run.define, ZOR_MIGERR_DEFINE_ATTRIBUTE);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_ATTRIBUTE);
    const int32_t id = static_cast<int32_t>(server.table("ATTRIBUTES")[0][0].integer());
    EXPECT_EQ(std::string(cb->ErrorInserts), "22059,7300,0,Title,");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in ZORDefineNLSKeyword() Language Code: DEU, Keyword Class: 1, "
                                                 "Keyword Name: Title, Keyword String: Titel",
                                                 0),
              0u)
        << cb->ErrorMessage;
    EXPECT_EQ(first.run.record, 0);
    EXPECT_TRUE(rowsOf("qv2zorattrs").empty());  // unmapped
    EXPECT_EQ(rowsOf("kovpendingdefs").size(), 1u);
    EXPECT_EQ(server.table("ATTRIBUTES").size(), 1u);  // "Later" not reached

    // The keyword row is there now: the rerun writes the keywords under the same attribute.
    zorls::newls::seed(server, "NLSKEYWORDS", {{1, id, "ENU", "Title", "Title"}});
    progress().clear();
    AttrRun second;
    run(second);
    EXPECT_EQ(second.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(second.run.record, 0) << cb->ErrorMessage;
    const std::vector<Row> attrsNow = server.table("ATTRIBUTES");
    ASSERT_EQ(attrsNow.size(), 2u);  // no second Title
    EXPECT_EQ(attrsNow[0][2], Value("Title"));
    const std::vector<Row> mapped = rowsOf("qv2zorattrs");
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0], (Row{"1", std::to_string(id)}));
    EXPECT_TRUE(rowsOf("kovpendingdefs").empty());
    bool german = false;
    for (const Row& k : server.table("NLSKEYWORDS"))
        german = german || (k[1] == Value(id) && k[2] == Value("DEU") && k[3] == Value("Title"));
    EXPECT_TRUE(german);
}

TEST_F(AttributeKindTest, TheItemNameAttributeIsDefinedOnceAndFoundAgain) {
    cb->MigItemNames = 1;
    AttrRun first;
    run(first);
    EXPECT_EQ(first.run.n, 0);
    EXPECT_EQ(first.run.define, 0) << cb->ErrorMessage;
    const std::vector<Row> attrsNow = server.table("ATTRIBUTES");
    ASSERT_EQ(attrsNow.size(), 1u);
    EXPECT_EQ(attrsNow[0][2], Value("ITEMNAME_0001"));
    EXPECT_EQ(attrsNow[0][4], Value(448));
    EXPECT_EQ(attrsNow[0][5], Value(50));
    const int32_t id = static_cast<int32_t>(attrsNow[0][0].integer());
    EXPECT_EQ(cb->ItemNameAttrID, id);

    // A rerun: the server answers 7027, and the id is the listed one.
    cb->ItemNameAttrID = 0;
    AttrRun second;
    run(second);
    EXPECT_EQ(second.run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(server.table("ATTRIBUTES").size(), 1u);
    EXPECT_EQ(cb->ItemNameAttrID, id);
}

// A name the server cannot be asked about is not known to be free: the kind ends, naming it.
TEST_F(AttributeKindTest, ANameThatIsNotKnownFreeEndsTheKind) {
    attrs({{1, 448, 20, 0, 0}}, {"Title"});
    server.onCall("ZORWFCHECKNAME", [](zorls::Call& c) { c.setCodes(7024); });
    AttrRun r;
    run(r);
    EXPECT_EQ(r.run.define, ZOR_MIGERR_DEFINE_ATTRIBUTE);
    EXPECT_EQ(server.table("ATTRIBUTES").size(), 0u);
    EXPECT_EQ(std::string(cb->ErrorInserts), "22059,-9000,0,Title");
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in CheckUniqueName() QV7 Attribute Name: Title: no free QV8 "
                                                 "Attribute Name, the last tried Title, Return Code: -9000 (ZORPMISD ",
                                                 0),
              0u)
        << cb->ErrorMessage;
    EXPECT_EQ(zorwf::callNames().back(), "CheckUniqueName");
    EXPECT_TRUE(rowsOf("qv2zorattrs").empty());
}

}  // namespace
