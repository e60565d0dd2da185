// The export-size estimate: the figures as functions, and ComputeSize on a small old database
// (its classes and their items, the rows of the five steps) with its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/export/size.h"
#include "migrate/sql/c7/datamodel.h"
#include "migrate/sql/c7/userdata.h"
#include "olddb_fixture.h"

namespace {

using namespace zormig;

// ---------------------------------------------------------------------------------------------
// The figures.

TEST(ExportSize, RowSizesBytesUnitsAndSecondsAreThoseOfTheEstimate) {
    // 243 + 40 + 2 + 10 = 295 bytes a row.
    EXPECT_EQ(kBaseRowSize + attributeWidth(448, 40) + attributeWidth(497, 0), 295);
    // The type codes fall into two kinds here. For 384, 392, 496 or 500 the width is fixed
    // whatever length is given, so 497 with length 0 above still counts 10. For 449 and 452 it
    // follows the length.
    struct Width {
        int16_t type;
        int32_t length;
        int64_t width;
    };
    // 449 with length 7 gives 9, two bytes more than the length, while 452 gives the length itself
    // and 480 adds nothing. The last two rows use the largest 32-bit length: 2147483647 + 2 must
    // come out as 2147483649, so the sum has to be made in 64 bits.
    const Width widths[] = {{384, 0, 10}, {385, 9, 10}, {388, 0, 8},  {392, 0, 26}, {449, 7, 9},
                            {452, 16, 16}, {485, 5, 7}, {496, 4, 10}, {500, 2, 5},  {480, 8, 0},
                            {452, 2147483647, 2147483647}, {448, 2147483647, 2147483649}};
    for (const Width& w : widths) EXPECT_EQ(attributeWidth(w.type, w.length), w.width) << w.type;

    struct Scaled {
        int64_t bytes;
        double size;
        int32_t unit;
    };
    // The step to the next unit comes only above 1000: exactly 1000 bytes stay in unit 0 and
    // 1,000,000 stay 1000.0 of unit 1, while 1001 becomes 1.001. Unit 3 is the last one here, so
    // 5,000,000,000,000 is 5000.0 of it rather than 5.0 of a further unit.
    const Scaled scaled[] = {
        {88500, 88.5, 1},         {999, 999.0, 0},
        {1000, 1000.0, 0},        {1001, 1.001, 1},
        {3000000000, 3.0, 3},     {5000000000000, 5000.0, 3},
        {0, 0.0, 0},              {1000000, 1000.0, 1},
    };
    for (const Scaled& s : scaled) {
        const ScaledSize got = scaleBytes(s.bytes);
        // The doubles are compared exactly, without a tolerance, so a change in how the scaling is
        // calculated can fail this by a rounding in the last place.
        EXPECT_EQ(got.size, s.size) << s.bytes;
        EXPECT_EQ(got.unit, s.unit) << s.bytes;
    }
    // The figure itself does not wrap at 2^31 bytes.
    EXPECT_EQ(estimatedBytes(100, 295), 88500);
    EXPECT_EQ(estimatedBytes(2000000, 785), 4710000000);
    // About 6.4e15 still fits in 64 bits and must not be capped. The int64_t on the first factor
    // keeps the expected value itself from overflowing in int.
    EXPECT_EQ(estimatedBytes(2147483647, 1000000), int64_t{2147483647} * 1000000 * 3);
    // The product of the two factors, about 4.6e18, still fits in 64 bits; only the final factor
    // of 3 takes it past INT64_MAX. A check on the first product alone would miss this case.
    EXPECT_EQ(estimatedBytes(2147483647, 2147483647), INT64_MAX);  // held at the largest figure
    // A negative row count yields no bytes, not a negative size.
    EXPECT_EQ(estimatedBytes(-1, 785), 0);

    EXPECT_EQ(timeEstimate(999, 60), 0);
    // Only full thousands count: 2500 rows are 2 thousands, times 2 seconds is 4, not 5. For the
    // same reason 999 rows give 0 however long the count took.
    EXPECT_EQ(timeEstimate(2500, 2), 4);
    EXPECT_EQ(timeEstimate(1000, 0), 0);
    // 2,147,483 thousands times 100,000 seconds is about 2.1e11, far beyond 32 bits, so the
    // product must be formed wider before it is capped.
    EXPECT_EQ(timeEstimate(2147483647, 100000), 2147483647);  // held at the largest figure
}

// ---------------------------------------------------------------------------------------------
// ComputeSize.

struct Estimate {
    // One call of the callback. In the expected values a class has step 0 and its own classId, a
    // step has its number and classId 0.
    double size;
    int32_t unit, step, classId, seconds;
    bool operator==(const Estimate&) const = default;
};
// Lets gtest print a differing estimate in readable form; without it a failed comparison would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const Estimate& e) {
    return os << "{" << e.size << ", unit " << e.unit << ", step " << e.step << ", class " << e.classId << ", "
              << e.seconds << " s}";
}
// Global because the callback is a plain function with no place for test state. Tests that run
// ComputeSize more than once must clear it in between, or the estimates of the runs add up.
std::vector<Estimate> g_estimates;

int32_t sizeComputed(ControlBlock*, double size, int32_t unit, int32_t step, int32_t classId, int32_t seconds) {
    g_estimates.push_back({size, unit, step, classId, seconds});
    return 0;
}

// Class 5 ("Invoices": 100 items, a VARCHAR(40) and an INTEGER attribute, and a multi-valued one
// that is no column of the row) and class 7 ("Letters": two items, no attribute); class 6 has no
// name in the query language. Two links and one check-out; nothing at work, no part.
class ComputeSizeTest : public zortest::OldDatabaseTest {
protected:
    zortest::Block cb = zortest::newBlock();

    void SetUp() override {
        OldDatabaseTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        g_estimates.clear();
        // Ends a connection that an earlier test may have left, so that each test starts without
        // one.
        zormig::Disconnect();
        zortest::setOldLibraryServer(*cb, qv7);
        cb->SizeComputedCallback = sizeComputed;
    }

    // Not part of SetUp, so that tests can also run against a database without classes.
    void fill() {
        auto classes =
            qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"});
        classes.add({5, 3, 3, 4, 1}).add({6, 3, 3, 4, 1}).add({7, 3, 3, 4, 1});
        // Class 6 gets its name only under DEU, and that is why it appears neither among the
        // estimates nor in the list.
        qv7.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"})
            .add({2, 5, "ENU", "Invoices"})
            .add({2, 6, "DEU", "Notizen"})
            .add({2, 7, "ENU", "Letters"});
        qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"})
            .add({50, 449, 40, 0, 0})
            .add({51, 496, 4, 0, 0})
            .add({52, 452, 100, 0, 0});
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
            .add({5, 50, 1, 0})
            .add({5, 51, 2, 0})
            .add({5, 52, 3, 0});
        // This row makes attribute 52 multi-valued. Without it, its 100 bytes would count towards
        // the row of class 5, giving 395 instead of 295.
        qv7.into("kovmvtables", {"indxclascode", "attributeid", "mvttablename"}).add({5, 52, "MVT0000500052"});
        // Items 1 to 100 go to class 5, and 101 and 102 to class 7. The padding makes IDs of 16
        // characters, such as ITEM000000000001, which the links and the check-out below refer to.
        qv7.execAsOwner("INSERT INTO KOVITEMS (ITEMID, INDXCLASCODE, ACCESSLISTCODE, SEMTYPE, CREATED, CHANGED)"
                        " SELECT 'ITEM' || lpad(n::text, 12, '0'), CASE WHEN n <= 100 THEN 5 ELSE 7 END, 3, 1,"
                        " TIMESTAMP '2001-01-01 00:00:00', TIMESTAMP '2001-01-01 00:00:00'"
                        " FROM generate_series(1, 102) AS n");
        auto links = qv7.into("kovlinks", {"linkitemid", "childitemid", "parentitemid", "changed", "linkkind"});
        links.add({"ITEM000000000001", "ITEM000000000002", "ITEM000000000003", "2001-01-01 00:00:00", 1});
        links.add({"ITEM000000000004", "ITEM000000000005", "ITEM000000000006", "2001-01-01 00:00:00", 1});
        qv7.into("kovcheckedout", {"itemid", "username", "groupid", "created"})
            .add({"ITEM000000000001", "MEIER", "STAFF", "2001-01-01 00:00:00"});
    }

    // The five steps' estimates after the classes': links 2 x 92 x 3 = 552 bytes, the check-out
    // 1 x 84 x 3 = 252.
    static std::vector<Estimate> stepEstimates() {
        // Both sizes are below 1000 and so stay in unit 0. The seconds are 0 whatever the clock
        // says, since no step has a thousand rows.
        return {{0.0, 0, 1, 0, 0}, {552.0, 0, 2, 0, 0}, {252.0, 0, 3, 0, 0}, {0.0, 0, 4, 0, 0}, {0.0, 0, 5, 0, 0}};
    }
    std::string listed() const {
        std::string s;
        for (int32_t k = 0; k < cb->NumIndexClasses; ++k)
            s += std::to_string(cb->IndexClassList[k].lOldClassID) + " " + cb->IndexClassList[k].szOldName + ";";
        return s;
    }
    // Looks the line number up in the source, so that the expected messages survive edits that
    // move lines in size.cpp. The text must be given as it is written there, placeholders
    // included.
    static std::string line(const char* text) {
        return std::to_string(zortest::lineOf("src/migrate/export/size.cpp", text));
    }
};

TEST_F(ComputeSizeTest, EveryClassThenEveryStepIsEstimatedAndTheClassesListed) {
    fill();
    ASSERT_EQ(ComputeSize(cb.get()), 0) << cb->ErrorMessage;
    // Class 5: 100 x 295 x 3 = 88,500 bytes; class 7: 2 x 243 x 3 = 1,458.
    std::vector<Estimate> expected = {{88.5, 1, 0, 5, 0}, {1.458, 1, 0, 7, 0}};
    for (const Estimate& e : stepEstimates()) expected.push_back(e);
    EXPECT_EQ(g_estimates, expected);
    EXPECT_EQ(cb->NumIndexClasses, 2);
    // The names are expected blank-padded to 32 characters: 8 + 24 for Invoices, 7 + 25 for
    // Letters.
    EXPECT_EQ(listed(), "5 Invoices" + std::string(24, ' ') + ";7 Letters" + std::string(25, ' ') + ";");
    EXPECT_EQ(cb->ExtErrorCode, 0);

    // Again: the new list replaces the old one (which is released), and the connection was ended.
    g_estimates.clear();
    ASSERT_EQ(ComputeSize(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(g_estimates, expected);
    EXPECT_EQ(listed(), "5 Invoices" + std::string(24, ' ') + ";7 Letters" + std::string(25, ' ') + ";");
    EXPECT_FALSE(zormig::c7::zorpmic7().package.isOpen(c7::kExportClassCursor));
    int32_t n = 0;
    // CountLinks needs a connection, so this code shows that ComputeSize ended its own.
    EXPECT_EQ(zormig::CountLinks(&n), sql::kSqlNoConnection);
}

TEST_F(ComputeSizeTest, WithoutAnIndexClassOnlyTheStepsAreEstimated) {
    EXPECT_EQ(ComputeSize(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(g_estimates, (std::vector<Estimate>{{0.0, 0, 1, 0, 0},
                                                  {0.0, 0, 2, 0, 0},
                                                  {0.0, 0, 3, 0, 0},
                                                  {0.0, 0, 4, 0, 0},
                                                  {0.0, 0, 5, 0, 0}}));
    EXPECT_EQ(cb->NumIndexClasses, 0);
    EXPECT_EQ(cb->IndexClassList, nullptr);
    // Without a callback nothing is called.
    cb->SizeComputedCallback = nullptr;
    g_estimates.clear();
    EXPECT_EQ(ComputeSize(cb.get()), 0);
    EXPECT_TRUE(g_estimates.empty());
}

TEST_F(ComputeSizeTest, AFailedConnectIs22001WithoutThePassword) {
    // Kept before it is overwritten, because neither the right password nor the wrong one may show
    // up in any of the texts searched below.
    const std::string password = cb->QV7AdminPW;
    std::strcpy(cb->QV7AdminPW, "wrong-secret");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ComputeSize(cb.get()), ZOR_MIGERR_CONNECT_OLD_DB);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The exact code is left to the database; the test asks only that it is negative and that the
    // inserts and the message carry the same value.
    const int32_t rc = cb->ExtErrorCode;
    EXPECT_LT(rc, 0);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_CONNECT_OLD_DB);
    const std::string db = cb->QV7DBName, admin = cb->QV7AdminID;
    EXPECT_EQ(std::string(cb->ErrorInserts), "22001," + db + "," + admin + "," + std::to_string(rc));
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Connecting to the QV7 Database.  DB Name: " + db + " Admin ID: " + admin +
                  " Connect Return Code: " + std::to_string(rc) + " (ZORPMIUT " +
                  std::to_string(zortest::lineOf("src/migrate/oldconnect.cpp", "Error Connecting to the QV7")) +
                  ")\n");
    for (const std::string& text : {std::string(cb->ErrorInserts), std::string(cb->ErrorMessage), out, logText()}) {
        EXPECT_EQ(text.find("wrong-secret"), std::string::npos);
        EXPECT_EQ(text.find(password), std::string::npos);
    }
    EXPECT_TRUE(g_estimates.empty());
}

TEST_F(ComputeSizeTest, AFailingClassPassIs22013AndKeepsTheClassesListedSoFar) {
    fill();
    struct Case {
        const char* what;
        const char* statement;
        // Which use of the statement fails, counted from 1; a 2 lets the first one succeed.
        int call;
        sql::Op op;
        std::string message;  // with "<line>" for the line of its text
        int32_t listed;
        size_t estimates;     // the classes estimated before the failure
    };
    // A class enters the list before its attributes and items are read, so a failure there leaves
    // it listed without an estimate: 1 and 0 for the first class, 2 and 1 for the second. If
    // fetching the second class itself fails, both figures are 1.
    const Case cases[] = {
        {"attributes of the first class", "ClassAttrTypeCursor", 1, sql::Op::Open,
         "Error Fetching attrs for index class 5. SQL Code:-911 (ZORPMIUT <line>)", 1, 0},
        {"an attribute fetch", "ClassAttrTypeCursor", 2, sql::Op::Fetch,
         "Error Fetching attrs for index class 5. SQL Code:-911 (ZORPMIUT <line>)", 1, 0},
        {"the items of the second class", "CountClassItems", 2, sql::Op::Any,
         "Error getting a count of index classes. SQL Code: -911 (ZORPMIUT <line>)", 2, 1},
        {"the second class", "ExportClassCursor", 2, sql::Op::Fetch,
         "Error Fetching Index Class Info. SQL Code: -911 (ZORPMIUT <line>)", 1, 1},
        {"the open of the classes", "ExportClassCursor", 1, sql::Op::Open,
         "Error Fetching Index Class Info. SQL Code: -911 (ZORPMIUT <line>)", 0, 0},
        {"the count of the classes", "CountExportClasses", 1, sql::Op::Any,
         "Error getting a count of index classes. SQL Code: -911 (ZORPMIUT <line>)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_estimates.clear();
        sql::seams::failStatement(c.statement, c.call, -911, c.op);
        EXPECT_EQ(ComputeSize(cb.get()), ZOR_MIGERR_COMPUTE_SIZE);
        // Removed at once, so that the fault cannot reach the next case, which uses the same
        // control block and database.
        sql::seams::clearStatementFaults();
        EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_COMPUTE_SIZE);
        EXPECT_EQ(cb->ExtErrorCode, -911);
        EXPECT_STREQ(cb->ErrorInserts, "22013,-911,0,0,0");
        std::string message = c.message;
        // The source has a placeholder where the message has its first number, so only the text
        // before that is looked up, for example "Error Fetching attrs for index class " without
        // the 5. The line found then replaces the six characters of "<line>".
        message.replace(message.find("<line>"), 6, line(message.substr(0, message.find_first_of("0123456789-")).c_str()));
        EXPECT_EQ(std::string(cb->ErrorMessage), message);
        EXPECT_EQ(cb->NumIndexClasses, c.listed);
        EXPECT_EQ(g_estimates.size(), c.estimates);
        if (c.listed > 0) {
            EXPECT_EQ(cb->IndexClassList[0].lOldClassID, 5);
        }
        // Both cursors were closed, and so was the connection.
        EXPECT_FALSE(zormig::c7::zorpmic7().package.isOpen(c7::kExportClassCursor));
        EXPECT_FALSE(zormig::c7::zorpmic7().package.isOpen(c7::kClassAttrTypeCursor));
        int32_t n = 0;
        EXPECT_EQ(zormig::CountLinks(&n), sql::kSqlNoConnection);
    }
}

TEST_F(ComputeSizeTest, AFailingStepCountIs22013WithTheStep) {
    fill();
    sql::seams::failStatement("CountCheckedOutItems", 1, -904);
    EXPECT_EQ(ComputeSize(cb.get()), ZOR_MIGERR_COMPUTE_SIZE);
    EXPECT_EQ(cb->ExtErrorCode, -904);
    // The third insert is the number of the failing step; it is 0 when a class fails.
    EXPECT_STREQ(cb->ErrorInserts, "22013,-904,3,0,0");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error getting a count of the CHECKOUT rows. SQL Code: -904 (ZORPMIUT " +
                  line("Error getting a count of the %s rows") + ")");
    // Fatal, because the next check reads index 3, which is step 2 after two classes and step 1.
    ASSERT_EQ(g_estimates.size(), 4u);  // the two classes and the two steps before it
    EXPECT_EQ(g_estimates[3], (Estimate{552.0, 0, 2, 0, 0}));
    EXPECT_EQ(cb->NumIndexClasses, 2);
}

TEST_F(ComputeSizeTest, TheSecondsAreTheThousandsOfRowsTimesTheSecondsOfTheirCount) {
    qv7.execAsOwner("INSERT INTO KOVLINKS (LINKITEMID, CHILDITEMID, PARENTITEMID, CHANGED, LINKKIND)"
                    " SELECT 'L' || n, 'C' || n, 'P' || n, TIMESTAMP '2001-01-01 00:00:00', 1"
                    " FROM generate_series(1, 2500) AS n");
    // Every reading of the clock is a second later.
    static std::time_t now;
    // Static, so that the lambda below can use it without a capture.
    now = zortest::kFixedTime;
    zormig::seams::setClock([] { return ++now; });
    EXPECT_EQ(ComputeSize(cb.get()), 0) << cb->ErrorMessage;
    ASSERT_EQ(g_estimates.size(), 5u);
    // 2,500 links counted in 1 s: 2 x 1; 2,500 x 92 x 3 = 690,000 bytes.
    EXPECT_EQ(g_estimates[1], (Estimate{690.0, 1, 2, 0, 2}));
    // No item is checked out, and zero thousands of rows give 0 seconds even though the clock
    // moved on.
    EXPECT_EQ(g_estimates[2].seconds, 0);
}

}  // namespace
