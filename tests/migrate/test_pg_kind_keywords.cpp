// The keyword rows of a definition: read from the old library server, written as the NLS keywords
// of the new definition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/keywords.h"
#include "migrate/sql/package.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/verify/verify.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;

// Owns the array that GetKeywords hands out and releases it with std::free, also when a failed
// ASSERT leaves the test early. A copy would free the same array twice. The count starts at -1, so
// a 0 in the tests was written by the read.
struct Keywords {
    int32_t n = -1;
    KeywordRecord* rows = nullptr;
    ~Keywords() { std::free(rows); }
};

class KeywordTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        // Three languages share class 1 and code 5. The last two rows differ from them in the code
        // alone or the class alone, so a read that ignored either key would return too many rows.
        zortest::PgDatabase::Rows into = qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"});
        for (const Row& r : std::vector<Row>{{1, 5, "ENU", "Amount"},
                                             {1, 5, "FRA", "Montant"},
                                             {1, 5, "DEU", "Betrag"},
                                             {1, 6, "DEU", "Anderes"},
                                             {2, 5, "DEU", "Klasse"}})
            into.add(r);
    }
    int32_t read(int16_t cls, int32_t id, Keywords& k) {
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(Connect(cb->QV7DBName, cb->QV7AdminID, cb->QV7AdminPW), 0);
        // ENU is the language to leave out: of the three rows of class 1, code 5, two come back.
        const int32_t rc = GetKeywords(*cb, cls, id, "ENU", &k.n, &k.rows);
        Disconnect();
        return rc;
    }
};

TEST_F(KeywordTest, TheOtherLanguagesOfOneDefinitionAreRead) {
    Keywords k;
    ASSERT_EQ(read(1, 5, k), 0) << cb->ErrorMessage;
    ASSERT_EQ(k.n, 2);
    // DEU comes before FRA although FRA was inserted first, so the rows are in language order.
    EXPECT_STREQ(k.rows[0].szLanguage, "DEU");
    EXPECT_STREQ(k.rows[0].szText, "Betrag");  // without the column's padding
    EXPECT_STREQ(k.rows[1].szLanguage, "FRA");

    Keywords none;
    // No keyword at all is a success with count 0 and a null array.
    EXPECT_EQ(read(1, 7, none), 0);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.rows, nullptr);
    Keywords classTwo;
    EXPECT_EQ(read(2, 5, classTwo), 0);
    EXPECT_EQ(classTwo.n, 1);
}

TEST_F(KeywordTest, AFailedReadHandsNothingOut) {
    struct Fault {
        const char* function;
        sql::Op op;
        int32_t code;
        const char* message;
    };
    // Each message stops after the tag, since the source line that follows it changes with edits.
    // Only this prefix is compared below.
    const Fault faults[] = {
        {"CountKeywords", sql::Op::Any, -204, "Error getting count of Keywords. DB SQL Code: -204 (ZORPMISD "},
        {"KeywordCursor", sql::Op::Open, -551, "Error opening keyword query cursor. DB SQL Code: -551 (ZORPMISD "},
        {"KeywordCursor", sql::Op::Fetch, -911, "Error fetching keyword info. DB SQL Code: -911 (ZORPMISD "},
    };
    for (const Fault& f : faults) {
        sql::seams::failStatement(f.function, 1, f.code, f.op);
        Keywords k;
        EXPECT_EQ(read(1, 5, k), f.code) << f.function;
        EXPECT_EQ(k.n, 0);
        EXPECT_EQ(k.rows, nullptr);
        EXPECT_EQ(cb->ExtErrorCode, f.code);
        // The read sets the extended code and the message but leaves ErrorCode at 0.
        EXPECT_EQ(cb->ErrorCode, 0);
        EXPECT_EQ(std::string(cb->ErrorMessage).substr(0, std::strlen(f.message)), f.message);
        sql::seams::clearStatementFaults();
    }
}

TEST_F(KeywordTest, EachRowBecomesAKeywordOfTheNewDefinition) {
    Keywords k;
    ASSERT_EQ(read(1, 5, k), 0);
    ASSERT_EQ(LogonToNewServer(*cb), 0) << cb->ErrorMessage;
    zorls::newls::seed(server, "NLSKEYWORDS", {{1, 1000, "ENU", "Amount_0001", "Amount"}});
    int32_t ext = -1;
    EXPECT_EQ(DefineNLSString(*cb, 1, 1000, "Amount_0001", k.n, k.rows, &ext), 0) << cb->ErrorMessage;
    EXPECT_EQ(ext, 0);
    std::vector<Row> rows;
    for (const Row& r : server.table("NLSKEYWORDS"))
        if (r[0] == zorls::Value(1) && r[1] == zorls::Value(1000)) rows.push_back(r);
    // The seeded ENU row plus the two that were read, DEU and FRA, which follow it in that order.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][2], zorls::Value("DEU"));
    EXPECT_EQ(rows[1][3], zorls::Value("Amount_0001"));
    EXPECT_EQ(rows[1][4], zorls::Value(k.rows[0].szText));
    EXPECT_EQ(rows[2][2], zorls::Value("FRA"));

    // Nothing to write: no call.
    const size_t calls = server.log().calls().size();
    EXPECT_EQ(DefineNLSString(*cb, 1, 1000, "Amount_0001", 0, nullptr), 0);
    EXPECT_EQ(server.log().calls().size(), calls);

    // The first refused row ends it, named in the message.
    EXPECT_EQ(DefineNLSString(*cb, 1, 1001, "Other", k.n, k.rows, &ext), 7300);
    EXPECT_EQ(cb->ExtErrorCode, 7300);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineNLSKeyword() Language Code: DEU, Keyword Class: 1, Keyword Name: Other, Keyword String: " +
                  std::string(k.rows[0].szText) + ", Return Code: 7300, Ext Ret Code: 0\n");
    // Two rows were passed but only one call was added: after DEU is refused, FRA is not tried.
    EXPECT_EQ(server.log().calls().size(), calls + 1);
}

}  // namespace
