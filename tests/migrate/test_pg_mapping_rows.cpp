// The rows of the mapping tables: the default rows, the check for rows of an earlier migration and
// the reset that deletes them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "migrate/mapping/mappingrows.h"
#include "migrate/sql/connection.h"
#include "olddb_fixture.h"
#include "secrets.h"

namespace {

using namespace zormig::sql;
using zorls::Row;
using zortest::PgDatabase;

// Each mapping table with one row of its own.
struct Filled {
    // The name goes as it stands both to into() and into the text of the count query, so it must
    // be the table's plain name without a schema.
    const char* table;
    std::vector<std::string> columns;
    // One value for each entry of columns, in the same order; numbers and strings may be mixed.
    Row row;
};
// The eighteen entries fix the length of what counts() returns, so the vectors of 18 strings in
// the reset tests must grow with this list. The messages of those tests rest on the tables, not on
// the place of an entry here.
const Filled kFilled[] = {
    {"qv2zorprivs", {"qvprivcode", "zorprivcode"}, {7, 70}},
    {"qv2zorrms", {"qvoscode", "zorrmcode"}, {1, 2}},
    {"qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}, {1, 3, 4}},
    {"qv2zorreplicarules",
     {"qvoscode", "qvcollcode", "qvtrgtoscode", "qvtrgtcollcode", "zorrmcode", "zorcollcode", "zortrgtrmcode",
      "zortrgtcollcode"},
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {"qv2zoracls", {"qvaclcode", "zoraclcode"}, {9, 90}},
    {"qv2zoraclusers", {"qvaclcode", "qvuserid"}, {9, 11}},
    {"qv2zorattrs", {"qvattrid", "zorattrid"}, {50, 500}},
    {"qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}, {12, 1012}},
    {"qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}, {12, 2012}},
    {"qv2zorchildcomps", {"mvttablename", "zorchildcompid"}, {"MVT0001200050", 3012}},
    {"qv2zorviews", {"qvviewid", "zorviewid"}, {5, 55}},
    {"qv2zorlangs", {"qvlangcode"}, {"DEU"}},
    {"qv2zorccs", {"qvcclass", "zormimetypeid"}, {600, 6}},
    {"qv2zorusers", {"qvuserid", "zoruserid"}, {11, "MEIER"}},
    {"qv2zorgroups", {"userid", "groupid"}, {"MEIER", "STAFF"}},
    {"qv2zorreptypes", {"qvreptype", "zorrepid"}, {"FRN", 0}},
    {"qv2zorwbs", {"qvwbitemid"}, {"WB00000000000001"}},
    {"qv2zorwfs", {"qvwfitemid"}, {"WF00000000000001"}},
};

// The old database as its verification leaves it, the process connection closed, and a block
// naming the database and its administrator.
class MappingRowsTest : public zortest::OldDatabaseTest {
protected:
    // GoogleTest builds a new fixture object for each test, so codes, inserts and flags left in
    // the block by one test do not reach the next.
    zortest::Block cb = zortest::newBlock();

    // The base class comes first because it makes the database that the block then points to. A
    // fatal failure in its SetUp returns from that function alone, hence the check before going
    // on. The process connection is closed because the tests expect each step to connect for
    // itself and to leave it closed again.
    void SetUp() override {
        OldDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        zormig::Disconnect();
        zortest::setOldLibraryServer(*cb, qv7);
    }

    // What a mapping table holds, as another connection sees it, in key order.
    std::vector<Row> rowsOf(const std::string& table) {
        // Sorting by the first column is enough for the default rows, which differ there in every
        // table read this way. The values come back as text, and fixed-length character columns
        // keep their trailing blanks.
        return qv7.query("SELECT * FROM \"QV7ADMIN\"." + table + " ORDER BY 1");
    }
    // One count per table in the order of kFilled, as text: an untouched fill() gives eighteen
    // times "1". The counts come through the test's own connection, so they show committed rows.
    std::vector<std::string> counts() {
        std::vector<std::string> n;
        for (const Filled& f : kFilled)
            n.push_back(qv7.query(std::string("SELECT count(*) FROM \"QV7ADMIN\".") + f.table)[0][0].bytes());
        return n;
    }
    // Expects empty tables: the tests compare the counts with exactly one row per table, so a
    // second call must follow a reset that worked.
    void fill() {
        for (const Filled& f : kFilled) qv7.into(f.table, f.columns).add(f.row);
    }

    // AddDefaultMappings on a connection of its own, as the driver runs it.
    int32_t addDefaults(char (&table)[zormig::kMappingTableNameSize]) {
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a code.
        EXPECT_EQ(connect(qv7), 0) << qvSqlca().message;
        const int32_t rc = zormig::AddDefaultMappings(table);
        // This also runs after a success, so the rows a test then finds through its other
        // connection were committed by AddDefaultMappings itself.
        zormig::Rollback();  // what a failure left
        zormig::Disconnect();
        return rc;
    }
    // The line number is looked up in the source by the message text, so the expected text follows
    // when code above it moves. With a before that ends in "-9000 " and a line n the result reads
    // "-9000 (ZORPMIUT n)" and then after.
    std::string message(const char* file, const char* text, const std::string& before, const std::string& after) {
        return before + "(ZORPMIUT " + std::to_string(zortest::lineOf(file, text)) + ")" + after;
    }
};

// ---------------------------------------------------------------------------------------------
// Default rows.

TEST_F(MappingRowsTest, TheDefaultRowsGoInOnceHoweverOftenTheyAreAdded) {
    // The representation types are not fixed defaults: their rows come from the types found on the
    // parts, so the test needs parts of two types.
    auto parts = qv7.into("kovparts", {"itemid", "reptype", "partnum", "partlen", "versionnum", "created", "changed",
                                       "objservcode", "smscollcode", "partflags", "contentclass", "partloc",
                                       "affiliations", "partseqnumber", "partdescr"});
    // TIFF goes in before FRN, yet FRN is expected as 0 and TIFF as 1: the numbers do not follow
    // the order of insertion.
    for (const char* type : {"TIFF", "FRN"})
        parts.add({"ITEM1", type, 1, 10, 0, "2001-02-03 04:05:06", "2001-02-03 04:05:06", 1, 1, 0, 1, "loc", 16, 1,
                   ""});
    // The order in which the content classes go in.
    qv7.execAsOwner("ALTER TABLE QV2ZORCCS ADD COLUMN INSERTED SERIAL");

    // The content classes by their new MIME type, as the old system's defaults list them.
    const std::map<int, std::vector<int>> kByMimeType = {
        {1, {0,   32,  42,  44,  45,  55,  90,  91,  92,  93,  94,  124, 153, 154, 155, 156,
             157, 158, 159, 160, 161, 162, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173,
             174, 175, 176, 177, 178, 180, 181, 182, 183, 202, 208, 300, 301, 302, 401}},
        {306, {1, 3, 4, 5, 6, 7, 8, 15, 16, 17, 30}},
        {104, {2, 11, 12, 13, 31}},
        {194, {14}},
        {201, {40, 41, 43, 400}},
        {101, {50, 51}},
        {100, {70, 71, 72, 73}},
        {307, {120, 121}},
        {310, {122}},
        {313, {150}},
        {301, {151, 185}},
        {308, {152}},
        {300, {163, 201}},
        {304, {179}},
        {309, {184}},
        {106, {200}},
        {405, {203}},
        {404, {204}},
        {502, {205, 209}},
        {102, {206}},
        {103, {207}},
        {305, {303}},
        {105, {304}},
        {500, {305}},
        {200, {306}},
        {312, {307}},
        {311, {308}},
    };
    // The map is turned into (class, MIME type) rows of text, the form in which the query returns
    // them. Group 306 with class 1, for example, gives {"1", "306"}.
    std::vector<Row> classes;
    for (const auto& [mime, olds] : kByMimeType)
        for (int old : olds) classes.push_back({std::to_string(old), std::to_string(mime)});
    // Guards the list above: a class dropped or added by mistake while editing stops the test here
    // instead of showing up as a difference in the long comparison.
    ASSERT_EQ(classes.size(), 98u);
    // The comparison is by number, as the database sorts the integer column. As text, "11" would
    // come before "2".
    std::sort(classes.begin(), classes.end(),
              [](const Row& a, const Row& b) { return std::stoi(a[0].bytes()) < std::stoi(b[0].bytes()); });
    // The same 98 classes in the order of insertion, which is not the order by class: the 47
    // classes of MIME type 1 lead, from 0 to 401, and class 1 follows as the forty-eighth.
    const std::vector<int> kOrder = {
        0,   32,  42,  44,  45,  55,  90,  91,  92,  93,  94,  124, 153, 154, 155, 156, 157, 158, 159, 160,
        161, 162, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 180, 181, 182,
        183, 202, 208, 300, 301, 302, 401, 1,   3,   4,   5,   6,   7,   8,   15,  16,  17,  30,  2,   11,
        12,  13,  14,  31,  40,  41,  43,  400, 50,  51,  70,  71,  72,  73,  120, 121, 122, 150, 151, 185,
        152, 163, 179, 184, 200, 201, 203, 204, 205, 209, 206, 207, 303, 304, 305, 306, 307, 308};
    std::vector<Row> order;
    // Rows of one column, to match the query that reads the classes by their serial number.
    for (int c : kOrder) order.push_back({std::to_string(c)});

    // The second run meets the rows of the first. It must succeed as well and leave the same rows,
    // without duplicates and in the same order of insertion.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        char table[zormig::kMappingTableNameSize] = "";
        ASSERT_EQ(addDefaults(table), 0) << table << ": " << c7Sqlca().message;
        // The buffer holds a name after a success too, so the return code and not the name tells
        // whether the run failed.
        EXPECT_STREQ(table, "KOVCLASSATTRS");
        EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"ENU"}}));
        EXPECT_EQ(rowsOf("qv2zorprivs"), (std::vector<Row>{{"0", "2"}, {"1", "1"}, {"3", "10"}, {"4", "6"}}));
        EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"2", "2"}}));
        // The blanks belong to the value: a fixed-length character column returns its full width.
        // The same holds for "FRN     " and "TIFF    " below, each eight characters wide.
        EXPECT_EQ(rowsOf("qv2zorusers"), (std::vector<Row>{{"0", "ZORPUBLC                        "}}));
        EXPECT_EQ(rowsOf("qv2zoraclusers"), (std::vector<Row>{{"2", "0"}}));
        EXPECT_EQ(rowsOf("qv2zorattrs"), (std::vector<Row>{{"40", "1000"}, {"41", "1001"}, {"42", "1002"}}));
        EXPECT_EQ(rowsOf("qv2zorclasses"), (std::vector<Row>{{"6", "1000"}}));
        EXPECT_EQ(rowsOf("qv2zorrootcomps"), (std::vector<Row>{{"6", "1000"}}));
        EXPECT_EQ(rowsOf("qv2zorreptypes"), (std::vector<Row>{{"FRN     ", "0"}, {"TIFF    ", "1"}}));
        // The columns are named here because the table has the extra INSERTED column in this test,
        // which the SELECT * of rowsOf would return as a third value.
        EXPECT_EQ(qv7.query("SELECT qvcclass, zormimetypeid FROM \"QV7ADMIN\".qv2zorccs ORDER BY 1"), classes);
        EXPECT_EQ(qv7.query("SELECT qvcclass FROM \"QV7ADMIN\".qv2zorccs ORDER BY inserted"), order);
        // The single default row has a table name of thirteen blanks and the component 0.
        EXPECT_EQ(rowsOf("qv2zorchildcomps"), (std::vector<Row>{{std::string(13, ' '), "0"}}));
    }
}

TEST_F(MappingRowsTest, AFailedGroupReturnsItsCodeAndNamesItsTable) {
    char table[zormig::kMappingTableNameSize] = "";
    // The first change to the table goes through and the second is refused by the server, so the
    // group fails when part of its rows is already in the open unit of work. The SQL state comes
    // back as the general code kSqlServerError.
    qv7.failNthChange("qv2zorattrs", 2, "40001");
    EXPECT_EQ(addDefaults(table), kSqlServerError);
    EXPECT_STREQ(table, "QV2ZORATTRS");
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{}));  // nothing committed

    // Here the named statement is made to return a code of the test's choice, which must reach the
    // caller unchanged and not as kSqlServerError.
    seams::failStatement("NumberRepTypes", 1, -911);
    EXPECT_EQ(addDefaults(table), -911);
    EXPECT_STREQ(table, "QV2ZORREPTYPES");

    // addDefaults takes a buffer of the full size only, so this case connects and calls by itself.
    // The call passes no size: it follows from the array, and six bytes hold the five characters
    // "QV2ZO" and the closing zero.
    char small[6];
    seams::failStatement("InsertACLUserMapping", 1, -911);
    ASSERT_EQ(connect(qv7), 0);
    EXPECT_EQ(zormig::AddDefaultMappings(small), -911);
    EXPECT_STREQ(small, "QV2ZO");
}

// ---------------------------------------------------------------------------------------------
// Rows of an earlier migration.

TEST_F(MappingRowsTest, TheCheckTellsEmptyFromFilledTablesAndNamesOneItCannotCount) {
    // The tables exist in the fixture's database but are empty. The answer is a code of its own,
    // not 0, and it stands in the block as well as in the return value.
    EXPECT_EQ(CheckExistingMigData(cb.get()), ZOR_MIGERR_NO_PREVIOUS_DATA);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_NO_PREVIOUS_DATA);
    EXPECT_STREQ(cb->ErrorInserts, "");  // an answer, not a failure: no inserts, no message
    EXPECT_STREQ(cb->ErrorMessage, "");
    EXPECT_FALSE(Connection::process().connected());

    // A table that cannot be counted, after ten empty ones.
    qv7.execAsOwner("DROP TABLE QV2ZORVIEWS");
    EXPECT_EQ(CheckExistingMigData(cb.get()), ZOR_MIGERR_COUNT_MAPPING);
    EXPECT_EQ(cb->ExtErrorCode, kSqlServerError);
    // The inserts are one string joined by commas: a number for the message, the database's return
    // code and the table.
    EXPECT_STREQ(cb->ErrorInserts, "22009,-9000,QV2ZORVIEWS");
    EXPECT_EQ(cb->ErrorMessage,
              message("src/migrate/mapping/mappingrows.cpp", "Error Getting count from Mapping Table.",
                      "Error Getting count from Mapping Table.  Table Name: QV2ZORVIEWS DB Return Code -9000 ", "\n"));
    EXPECT_FALSE(Connection::process().connected());
    ASSERT_EQ(connect(qv7), 0);
    char table[zormig::kMappingTableNameSize] = "";
    // Puts back the dropped QV2ZORVIEWS and takes the other tables as they are. Without it the
    // check of the emptied tables below would stop at that table again.
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table;
    zormig::Disconnect();

    // A row in the last table counts as much as the default rows.
    qv7.into("qv2zorwfs", {"qvwfitemid"}).add({"WF00000000000001"});
    // The table is the last of the list and the others are empty, so the check may not answer
    // "none" before it has counted them all.
    EXPECT_EQ(CheckExistingMigData(cb.get()), ZOR_MIGERR_PREVIOUS_DATA_EXISTS);
    qv7.exec("DELETE FROM \"QV7ADMIN\".qv2zorwfs");
    EXPECT_EQ(CheckExistingMigData(cb.get()), ZOR_MIGERR_NO_PREVIOUS_DATA);
    ASSERT_EQ(addDefaults(table), 0) << table;
    EXPECT_EQ(CheckExistingMigData(cb.get()), ZOR_MIGERR_PREVIOUS_DATA_EXISTS);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_PREVIOUS_DATA_EXISTS);
    // The failed count above left kSqlServerError in this same block, so a check that succeeds
    // must also clear the old code.
    EXPECT_EQ(cb->ExtErrorCode, 0);
}

TEST_F(MappingRowsTest, AWrongPasswordIsAConnectFailureThatShowsNoPassword) {
    // The wrong password contains the right one. It is added to the scanner as a whole, since it
    // is the value the steps are given.
    const std::string wrong = "Wrong-" + qv7.ownerPassword();
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    scan.add(wrong);
    std::strcpy(cb->QV7AdminPW, wrong.c_str());
    // Both steps have the same signature and must report a failed connect alike, with the connect
    // code and not with their own codes for counting or resetting.
    for (auto step : {CheckExistingMigData, ResetMigData}) {
        // Without this the second step could pass on the inserts that the first one left in the
        // block.
        std::memset(cb->ErrorInserts, 0, sizeof cb->ErrorInserts);
        EXPECT_EQ(step(cb.get()), ZOR_MIGERR_CONNECT_OLD_DB);
        // The exact code is left open and only its sign is checked; the value found is then used
        // to build the expected inserts and message.
        EXPECT_LT(cb->ExtErrorCode, 0);
        const std::string rc = std::to_string(cb->ExtErrorCode);
        EXPECT_EQ(cb->ErrorInserts, "22001," + qv7.dsn() + ",QV7ADMIN," + rc);
        EXPECT_EQ(cb->ErrorMessage,
                  message("src/migrate/oldconnect.cpp", "Error Connecting to the QV7 Database.",
                          "Error Connecting to the QV7 Database.  DB Name: " + qv7.dsn() +
                              " Admin ID: QV7ADMIN Connect Return Code: " + rc + " ",
                          "\n"));
        EXPECT_EQ(scan.inBlock(*cb), "");
        EXPECT_EQ(scan.inTree(cwd.path()), "");
        // The flag is set by a reset that worked. A reset that could not even connect must leave
        // it alone.
        EXPECT_EQ(cb->ReexportAll, 0);
    }
    // Without a block there is no place for details, so each step answers with the general code of
    // its own task.
    EXPECT_EQ(CheckExistingMigData(nullptr), ZOR_MIGERR_COUNT_MAPPING);
    EXPECT_EQ(ResetMigData(nullptr), ZOR_MIGERR_RESET_MAPPING);
}

// ---------------------------------------------------------------------------------------------
// The reset.

TEST_F(MappingRowsTest, TheResetEmptiesEveryMappingTableOrNone) {
    // Text and not numbers, because counts() returns the values as the query gives them.
    const std::vector<std::string> kEmpty(18, "0"), kFull(18, "1");

    EXPECT_EQ(ResetMigData(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ReexportAll, 1);
    // A success can leave a code other than 0 here, so a caller has to go by the return value.
    EXPECT_EQ(cb->ExtErrorCode, kSqlNoRow);  // the last table was empty too

    fill();
    ASSERT_EQ(counts(), kFull);
    // The work table of unfinished units goes with the mapping rows.
    qv7.into("kovpendingdefs", {"kind", "oldkey", "substep", "newid", "newname"}).add({3, "12", 0, 1001, "SET"});
    // Back to 0, so that the 1 expected below comes from this run and not from the reset before
    // it.
    cb->ReexportAll = 0;
    EXPECT_EQ(ResetMigData(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(counts(), kEmpty);  // seen from another connection
    // This table is not in kFilled, so counts() does not cover it.
    EXPECT_EQ(qv7.query("SELECT count(*) FROM \"QV7ADMIN\".kovpendingdefs"), (std::vector<zorls::Row>{{"0"}}));
    EXPECT_EQ(cb->ReexportAll, 1);
    EXPECT_FALSE(Connection::process().connected());

    // The fifth table refuses its deletion: the four before it keep their rows.
    fill();
    cb->ReexportAll = 0;
    // The refusal comes at the first deletion from the table, when the tables before it are
    // already emptied in the open unit of work.
    qv7.failNthChange("qv2zoracls", 1, "40001");
    EXPECT_EQ(ResetMigData(cb.get()), ZOR_MIGERR_RESET_MAPPING);
    EXPECT_EQ(cb->ExtErrorCode, kSqlServerError);
    EXPECT_STREQ(cb->ErrorInserts, "22012,-9000,QV2ZORACLS");
    EXPECT_EQ(cb->ErrorMessage,
              message("src/migrate/mapping/mappingrows.cpp", "Error deleting data from mapping table.",
                      "Error deleting data from mapping table. Table Name: QV2ZORACLS, sqlcode: -9000 ", "\n"));
    EXPECT_FALSE(Connection::process().connected());
    // All eighteen rows are back, which holds only if the deletions form one unit of work that is
    // rolled back as a whole.
    EXPECT_EQ(counts(), kFull);
    EXPECT_EQ(cb->ReexportAll, 0);
}

TEST_F(MappingRowsTest, AResetWhoseCommitFailsDeletedNothing) {
    fill();
    // The work-flow rows may not go: the server finds out when the unit of work commits.
    qv7.exec("CREATE FUNCTION \"QV7ADMIN\".keep_wfs() RETURNS trigger LANGUAGE plpgsql AS"
             " $$BEGIN RAISE EXCEPTION USING ERRCODE = '23503', MESSAGE = 'still referenced'; END$$");
    // A deferred constraint trigger fires at the commit and not at the DELETE, so each deletion
    // succeeds and the commit alone fails. It fires per deleted row, which is why the table has to
    // be filled first.
    qv7.exec("CREATE CONSTRAINT TRIGGER keep_wfs AFTER DELETE ON \"QV7ADMIN\".qv2zorwfs DEFERRABLE INITIALLY DEFERRED"
             " FOR EACH ROW EXECUTE FUNCTION \"QV7ADMIN\".keep_wfs()");
    EXPECT_EQ(ResetMigData(cb.get()), ZOR_MIGERR_RESET_MAPPING);
    EXPECT_LT(cb->ExtErrorCode, 0);
    // No table is named, unlike in "22012,-9000,QV2ZORACLS", because a failed commit belongs to
    // the whole unit of work.
    EXPECT_EQ(cb->ErrorInserts, "22012," + std::to_string(cb->ExtErrorCode));
    EXPECT_EQ(cb->ErrorMessage,
              message("src/migrate/mapping/mappingrows.cpp", "Error committing the deletion of the mapping rows.",
                      "Error committing the deletion of the mapping rows. sqlcode: " +
                          std::to_string(cb->ExtErrorCode) + " ",
                      "\n"));
    EXPECT_EQ(counts(), std::vector<std::string>(18, "1"));
    // The flag must wait for the commit: set after the last deletion, it would ask for a new
    // export although the old rows are still there.
    EXPECT_EQ(cb->ReexportAll, 0);
}

}  // namespace
