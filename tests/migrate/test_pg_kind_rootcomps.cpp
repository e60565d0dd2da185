// The root-component kind on a small old database: the attributes of a class as the entries of
// its root component type (GetRootCompAttrs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "migrate/kinds/rootcomps.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/package.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;

constexpr const char* kSource = "src/migrate/kinds/rootcomps.cpp";

struct Attrs {
    int16_t count = -1;
    _ZORDEFINECOMPATTR_STRUCT* entries = nullptr;
    ~Attrs() { std::free(entries); }
    std::string entry(int k) const {
        const _ZORDEFINECOMPATTR_STRUCT& e = entries[k];
        return std::to_string(e.lAttrID) + " " + std::to_string(e.sSequenceNum) + " " + std::to_string(e.sAttrFlags) +
               " " + std::to_string(e.sBaseViewRepItem);
    }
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
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
            .add({5, 12, 1, 5})
            .add({5, 7, 2, 9})
            .add({5, 21, 3, 0})
            .add({5, 9, 4, -2});
        qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0000500021", 5, 21});
        qv7.into("qv2zorattrs", {"qvattrid", "zorattrid"}).add({12, 112}).add({7, 107}).add({9, 109}).add({21, 121});
    }
};

TEST_F(RootCompAttrsTest, NoAttributesAndNoItemNamesGiveNoArray) {
    Attrs a;
    EXPECT_EQ(GetRootCompAttrs(*cb, 6, &a.count, &a.entries), 0);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.entries, nullptr);
    // With item names the array has room for the item-name attribute (and a spare entry).
    cb->MigItemNames = 1;
    EXPECT_EQ(GetRootCompAttrs(*cb, 6, &a.count, &a.entries), 0);
    EXPECT_EQ(a.count, 0);
    ASSERT_NE(a.entries, nullptr);
    EXPECT_TRUE(a.zeroed(0));
    EXPECT_TRUE(a.zeroed(1));
}

// Two base views: every attribute comes twice, the second row folded into the first entry; the
// representative of view 2 is marked. The entries are numbered without gaps, flags mapped.
TEST_F(RootCompAttrsTest, FoldedRowsRenumberedFlagsMappedRoomForTheItemName) {
    qv7.into("kovbaseviews", {"indxclascode", "baseviewnum", "repattrid"}).add({5, 1, zorls::Value()}).add({5, 2, 7});
    cb->MigItemNames = 1;
    Attrs a;
    ASSERT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), 0) << cb->ErrorMessage;
    ASSERT_EQ(a.count, 3);
    EXPECT_EQ(a.entry(0), "112 1 11 0");
    EXPECT_EQ(a.entry(1), "107 2 15 1");
    EXPECT_EQ(a.entry(2), "109 3 8 0");
    EXPECT_TRUE(a.zeroed(3));  // the item-name attribute's place
    EXPECT_TRUE(a.zeroed(4));
    EXPECT_EQ(cb->ExtErrorCode, 0);
}

TEST_F(RootCompAttrsTest, FewerAttributesThanCountedFailWith100AndTwoWarnings) {
    qv7.execAsOwner("DELETE FROM QV2ZORATTRS WHERE QVATTRID = 7");  // attribute 7 comes without its new id
    Attrs a;
    EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), 100);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.entries, nullptr);
    EXPECT_EQ(cb->ExtErrorCode, 100);
    EXPECT_EQ(cb->ErrorCode, 0);
    EXPECT_STREQ(cb->ErrorMessage, "Error during get root comp attrs. ZORPMISD");
    EXPECT_EQ(logText(),
              "Sat Jan 03 09:05:07: Invalid num of root comp attrs fetched.\n"
              "Sat Jan 03 09:05:07: Check if AVT00005 row missing for IndexClass 5\n");
}

TEST_F(RootCompAttrsTest, StatementFailuresGiveTheirCodeAndMessage) {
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
        const std::string text(c.text), source = text.substr(0, text.find(" DB SQL Code"));
        EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), sql::kSqlServerError) << c.text;
        EXPECT_EQ(a.entries, nullptr);
        EXPECT_EQ(cb->ExtErrorCode, sql::kSqlServerError);
        EXPECT_EQ(std::string(cb->ErrorMessage),
                  std::string(c.text) + " (ZORPMISD " + std::to_string(zortest::lineOf(kSource, source)) + ")")
            << c.text;
        sql::seams::clearStatementFaults();
        EXPECT_FALSE(c7().isOpen(c7::kRootCompAttrCursor));
    }
    seams::failAllocation();
    Attrs a;
    EXPECT_EQ(GetRootCompAttrs(*cb, 5, &a.count, &a.entries), ZOR_MIGERR_NO_MEMORY);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Allocating memory (ZORPMISD " + std::to_string(zortest::lineOf(kSource, "Error Allocating memory")) +
                  ")");
}

}  // namespace
