// The items and component rows of an index class on a small old database: the items, root and
// multi-value files byte for byte, their values loaded back into tables of the same shape, each
// multi-value type's line, and the failures with nothing left open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "migrate/dbutil.h"
#include "migrate/export/items.h"
#include "migrate/export/key.h"
#include "migrate/sql/codes.h"
#include "secrets.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::readFile;
using zortest::sortedLines;

// The source that lineOf searches for a message's text. Expected errors take their line number
// from it, so they follow the source when lines move.
constexpr const char* kItems = "src/migrate/export/items.cpp";

std::string at(int line) { return " (ZORPMIUD " + std::to_string(line) + ")\n"; }

// Class 5 with the attributes 12 (text) and 7 (integer) and the multi-value attribute 21, three
// items and their values; class 8 has no mapping.
class ItemsExportTest : public zortest::ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the inserts below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"})
            .add({12, 449, 20, 0, 0})
            .add({7, 497, 4, 0, 0})
            .add({21, 448, 10, 0, 0});
        qv7.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
            .add({5, 3, 1, 1, 1})
            .add({8, 3, 1, 1, 1});
        // The sequence puts attribute 12 before 7, against the order of their ids, and the root
        // rows show their values in that sequence.
        qv7.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
            .add({5, 12, 1, 0})
            .add({5, 7, 2, 0})
            .add({5, 21, 3, 0});
        // The table name is "MVT" with the class and the attribute in five digits each: 00005 and
        // 00021.
        qv7.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0000500021", 5, 21});
        // Stands between the definitions and the values: the avt and mvt tables filled below have
        // to exist by then.
        zortest::makeAttributeTables(qv7);
        // The timestamps come with six, one and no fractional digits; the files write six in each
        // case, so 04.5 becomes 04.500000.
        auto items = qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"});
        items.add({"ITEM000000000001", 5, 3, 1, "2001-01-01 01:01:01.000001", "2001-02-02 02:02:02.000002"});
        items.add({"ITEM000000000002", 5, 3, 2, "2001-03-03 03:03:03", "2001-04-04 04:04:04.5"});
        items.add({"ITEM000000000003", 5, 3, 1, "2001-05-05 05:05:05", "2001-06-06 06:06:06"});
        items.add({"ITEM000000000008", 8, 3, 1, "2001-05-05 05:05:05", "2001-06-06 06:06:06"});
        // The second item has NULL in both attributes and in its name, which ends its root row in
        // three bare commas.
        qv7.into("avt00005", {"itemid", "attribute00012", "attribute00007", "itemname"})
            .add({"ITEM000000000001", "a,\"b\"", -1, "Name \"one\""})
            .add({"ITEM000000000002", Value(), Value(), Value()})
            .add({"ITEM000000000003", "plain", 7, "three"});
        // Two values for the first item, none for the second and one with quotes for the third: a
        // line belongs to a value, not to an item.
        qv7.into("mvt0000500021", {"itemid", "attribute00021"})
            .add({"ITEM000000000001", "x"})
            .add({"ITEM000000000001", "y,z"})
            .add({"ITEM000000000003", "\"q\""});
        // The mappings supply the new numbers in the files: access list 3 becomes 13, class 5
        // becomes item type 2005 with root component 3005. Component numbers also name files, in
        // five digits followed by 001, so 3005 gives ZORUT03005001 and 50 gives ZORUT00050001.
        qv7.into("qv2zoracls", {"qvaclcode", "zoraclcode"}).add({3, 13});
        qv7.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({5, 2005});
        qv7.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({5, 3005});
        qv7.into("qv2zorattrs", {"qvattrid", "zorattrid"}).add({12, 112}).add({7, 107}).add({21, 121});
        qv7.into("qv2zorchildcomps", {"mvttablename", "zorchildcompid"}).add({"MVT0000500021", 50});
    }
};

TEST_F(ItemsExportTest, ItemsRootAndMultiValueFilesOfAClass) {
    cb->MigItemNames = 1;
    // The first product is the key of the root rows and the next three belong to the multi-value
    // lines in turn. An added or moved draw would shift every key after it.
    seams::setKeyState(1);  // keys 16838 * 5758, 10113 * 17515, 31051 * 5627, 23010 * 7419
    ASSERT_EQ(ExportIndexClassItems(*cb, 5), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ExtErrorCode, 0);
    // Compared as sorted lines, so the order in which the query delivers the items does not
    // matter. The multi-value file further down is compared as written, since its keys and
    // counters depend on the order.
    EXPECT_EQ(sortedLines(readFile(dataFile("ZORSTITEMS5.DEL"))),
              (std::vector<std::string>{
                  "\"ITEM000000000001\",1,\"ITEM000000000001\",1,13,1,2005,3005,\"2001-02-02-02.02.02.000002\",0",
                  "\"ITEM000000000002\",1,\"ITEM000000000002\",1,13,2,2005,3005,\"2001-04-04-04.04.04.500000\",0",
                  "\"ITEM000000000003\",1,\"ITEM000000000003\",1,13,1,2005,3005,\"2001-06-06-06.06.06.000000\",0"}));
    // One key, drawn once for the class, on every row.
    EXPECT_EQ(sortedLines(readFile(dataFile("ZORUT03005001.DEL"))),
              (std::vector<std::string>{
                  "96953204,\"ITEM000000000001\",\"ITEM000000000001\",1,13,1,20990101,\"ITEM000000000001\","
                  "\"2001-01-01-01.01.01.000001\",\"O'NEIL\",\"2001-02-02-02.02.02.000002\",\"O'NEIL \","
                  "\"a,\"\"b\"\"\",-1,\"Name \"\"one\"\"\"",
                  "96953204,\"ITEM000000000002\",\"ITEM000000000002\",1,13,2,20990101,\"ITEM000000000002\","
                  "\"2001-03-03-03.03.03.000000\",\"O'NEIL\",\"2001-04-04-04.04.04.500000\",\"O'NEIL \",,,",
                  "96953204,\"ITEM000000000003\",\"ITEM000000000003\",1,13,1,20990101,\"ITEM000000000003\","
                  "\"2001-05-05-05.05.05.000000\",\"O'NEIL\",\"2001-06-06-06.06.06.000000\",\"O'NEIL \","
                  "\"plain\",7,\"three\""}));
    // A key of its own per line.
    EXPECT_EQ(readFile(dataFile("ZORUT00050001.DEL")),
              "177129195,\"000500000000000\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000500000000000\","
              "\"ITEM000000000001\",\"x\"\n"
              "174723977,\"000500000000001\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000500000000001\","
              "\"ITEM000000000001\",\"y,z\"\n"
              "170711190,\"000500000000002\",\"ITEM000000000003\",1,\"ITEM000000000003\",\"000500000000002\","
              "\"ITEM000000000003\",\"\"\"q\"\"\"\n");
    // The count is that of the items file; the three rows of class 5 are in it and the item of
    // class 8 is not.
    EXPECT_EQ(readFile(dataFile("ZORSTITEMS5EXP.ERR")), "3 rows exported to " + dataFile("ZORSTITEMS5.DEL") + "\n");
    expectNothingLeftOpen("after the export");

    // The files load back into tables of their shape: every value where it was, commas and quotes
    // included.
    qv7.execScriptAsOwner(
        "CREATE TABLE ITEMSHAPE (I1 CHAR(16), ONE1 INTEGER, I2 CHAR(16), ONE2 INTEGER, ACL INTEGER, SEM SMALLINT,"
        " TYPEID INTEGER, ROOTID INTEGER, CHANGED TIMESTAMP, ZERO INTEGER);"
        "CREATE TABLE ROOTSHAPE (K INTEGER, I1 CHAR(16), I2 CHAR(16), ONE INTEGER, ACL INTEGER, SEM SMALLINT,"
        " EXPIRES INTEGER, I3 CHAR(16), CREATED TIMESTAMP, A1 VARCHAR(33), CHANGED TIMESTAMP, A2 VARCHAR(34),"
        " V12 VARCHAR(20), V7 INTEGER, NAME VARCHAR(121));"
        "CREATE TABLE MVTSHAPE (K INTEGER, C1 CHAR(15), I1 CHAR(16), ONE INTEGER, I2 CHAR(16), C2 CHAR(15),"
        " I3 CHAR(16), V VARCHAR(10));");
    ASSERT_EQ(connect(qv7), 0);
    EXPECT_EQ(LoadTable(dataFile("ZORSTITEMS5.DEL").c_str(), "I.ERR", "ITEMSHAPE", 0), 0);
    EXPECT_EQ(LoadTable(dataFile("ZORUT03005001.DEL").c_str(), "R.ERR", "ROOTSHAPE", 0), 0);
    EXPECT_EQ(LoadTable(dataFile("ZORUT00050001.DEL").c_str(), "M.ERR", "MVTSHAPE", 0), 0);
    // Ends the transaction of the three loads on the migration code's connection before qv7 reads
    // the tables.
    Commit();
    EXPECT_EQ(qv7.query("SELECT count(*), min(changed)::text FROM " + qv7.qualified("itemshape")),
              (std::vector<Row>{{"3", "2001-02-02 02:02:02.000002"}}));
    // NULL comes back as NULL and not as an empty text, and the blank after the second O'NEIL is
    // kept.
    EXPECT_EQ(qv7.query("SELECT k, a1, a2, v12, v7, name FROM " + qv7.qualified("rootshape") + " ORDER BY i1"),
              (std::vector<Row>{{"96953204", "O'NEIL", "O'NEIL ", "a,\"b\"", "-1", "Name \"one\""},
                                {"96953204", "O'NEIL", "O'NEIL ", Value(), Value(), Value()},
                                {"96953204", "O'NEIL", "O'NEIL ", "plain", "7", "three"}}));
    EXPECT_EQ(qv7.query("SELECT c1, v FROM " + qv7.qualified("mvtshape") + " ORDER BY c1"),
              (std::vector<Row>{{"000500000000000", "x"}, {"000500000000001", "y,z"}, {"000500000000002", "\"q\""}}));
}

// One multi-value table per case, of the attribute's column type: the line its row gives.
TEST_F(ItemsExportTest, MultiValueLinesByType) {
    // The fixed middle of each expected line. The value's id has 15 digits, five for component 50
    // and ten for a counter, and the counter is 0 in each case because each call writes a single
    // row.
    const std::string ids = "\"000500000000000\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000500000000000\","
                            "\"ITEM000000000001\",";
    struct Case {
        int16_t type;        // as the old system records it
        const char* column;  // the column's SQL type
        Value value;
        std::string tail;    // the value field of the line
    };
    // The cases fix the form of each type: CHAR(5) keeps its padding, DECIMAL(5,2) fills its three
    // integer digits with zeros, so -12.34 becomes -012.34, and a timestamp stands without quotes
    // while a date has them. The three umlauts fill VARCHAR(3) but take six bytes, so a length
    // counted in bytes would cut the value.
    const Case cases[] = {
        {448, "VARCHAR(10)", "a,b", "\"a,b\""},
        {449, "VARCHAR(10)", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {452, "CHAR(5)", "ab", "\"ab   \""},
        {496, "INTEGER", -1, "-1"},
        {500, "SMALLINT", -32768, "-32768"},
        {480, "DOUBLE PRECISION", 0.1, "0.1"},
        {484, "DECIMAL(5,2)", "-12.34", "-012.34"},
        {392, "TIMESTAMP", "2001-02-03 04:05:06.7", "2001-02-03-04.05.06.700000"},
        {384, "DATE", "2001-02-03", "\"2001-02-03\""},
        {497, "INTEGER", Value(), ""},   // NULL integer: nothing after the last comma
        {449, "VARCHAR(10)", Value(), "\"\""},  // NULL character: two quotes
        {449, "VARCHAR(3)", "äöü", "\"äöü\""},  // three characters of two bytes each
    };
    // Raised before use, so the twelve cases get attributes 31 to 42. Each has its own table
    // because the column type differs; the table of 31 is used again after the loop.
    int attr = 30;
    for (const Case& c : cases) {
        ++attr;
        const std::string table = "mvt00005" + zortest::fiveDigits(attr), column = "attribute" + zortest::fiveDigits(attr);
        qv7.execAsOwner("CREATE TABLE " + table + " (ITEMID CHAR(16) NOT NULL, " + column + " " + c.column + ")");
        qv7.into(table, {"itemid", column}).add({"ITEM000000000001", c.value});
        // WriteMultiValueRows works on the connection that is already open, unlike
        // ExportIndexClassItems, which connects by itself.
        ASSERT_EQ(connect(qv7), 0);
        // Reset for each case so that each line begins with the first key, 96953204.
        seams::setKeyState(1);
        EXPECT_EQ(WriteMultiValueRows(*cb, 5, attr, c.type, 50), 0) << c.column << ": " << cb->ErrorMessage;
        Disconnect();
        // All cases write the same file name; finding one line alone also shows that the previous
        // case's text was replaced.
        EXPECT_EQ(readFile(dataFile("ZORUT00050001.DEL")), "96953204," + ids + c.tail + "\n") << c.column;
    }

    // An empty table: an empty file, also in place of one written before.
    qv7.execAsOwner("DELETE FROM MVT0000500031");
    ASSERT_EQ(connect(qv7), 0);
    EXPECT_EQ(WriteMultiValueRows(*cb, 5, 31, 448, 50), 0);
    Disconnect();
    // Asked separately, because an empty text alone does not prove that the file is there.
    EXPECT_TRUE(zortest::fileExists(dataFile("ZORUT00050001.DEL")));
    EXPECT_EQ(readFile(dataFile("ZORUT00050001.DEL")), "");
    expectNothingLeftOpen("after the lines");
}

// A NULL item id fails the class rather than repeating the id of the row before.
TEST_F(ItemsExportTest, ANullItemIdFailsTheRows) {
    // The column is NOT NULL as created, and the insert of the orphan row would be refused
    // otherwise.
    qv7.execAsOwner("ALTER TABLE MVT0000500021 ALTER COLUMN ITEMID DROP NOT NULL");
    qv7.into("mvt0000500021", {"itemid", "attribute00021"}).add({Value(), "orphan"});
    ASSERT_EQ(connect(qv7), 0);
    // The code is -305, as the message below spells it out: a NULL arrived where the fetch had no
    // indicator to take it.
    EXPECT_EQ(WriteMultiValueRows(*cb, 5, 21, 448, 50), sql::kSqlNullWithoutIndicator);
    Disconnect();
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error fetching mva rows Query Text: SELECT ITEMID, ATTRIBUTE00021 FROM MVT0000500021, SQL Code: -305" +
                  at(zortest::lineOf(kItems, "Error fetching mva rows")));
    // Only the orphan's value is ruled out; rows fetched before it may already be in the file.
    EXPECT_EQ(readFile(dataFile("ZORUT00050001.DEL")).find("orphan"), std::string::npos);
}

TEST_F(ItemsExportTest, FailuresLeaveNoFileOrConnectionOpen) {
    const std::string mvtFile = dataFile("ZORUT00050001.DEL");
    // Two codes are expected per case: the one returned, and the block's ErrorCode, which stays 0
    // for file and statement errors but repeats the returned code for the connect and the mapping.
    struct Case {
        const char* name;
        std::function<void(ControlBlock&)> arrange;
        int32_t classId;
        int32_t code;
        int32_t errorCode;  // ErrorCode afterwards
        std::string message;
    };
    // Each case stops the export at a later point. A directory under the file's name makes the
    // open fail, while a link to /dev/full lets it open and fails the write. Class 8 has an item
    // but no mapping, so its lookup ends with code 100, no row. The dropped table is not restored
    // between cases, so that case has to stay last.
    const Case cases[] = {
        {"connect", [](ControlBlock& b) { std::snprintf(b.QV7AdminPW, sizeof b.QV7AdminPW, "not-the-password-4711"); },
         5, ZOR_MIGERR_CONNECT_OLD_DB, ZOR_MIGERR_CONNECT_OLD_DB,
         "Error Connecting to the QV7 Database.  DB Name: QV7DB Admin ID: QV7ADMIN Connect Return Code: -9000" +
             at(zortest::lineOf("src/migrate/oldconnect.cpp", "Error Connecting to the QV7 Database."))},
        {"unmapped class", [](ControlBlock&) {}, 8, ZOR_MIGERR_MAP_INDEX_CLASS, ZOR_MIGERR_MAP_INDEX_CLASS,
         "Error Mapping QV7 Index Class. QV7 Index Class ID: 8, SQL Code: 100" +
             at(zortest::lineOf(kItems, "Error Mapping QV7 Index Class."))},
        {"unwritable file", [&](ControlBlock&) { ASSERT_EQ(mkdir(mvtFile.c_str(), 0777), 0); }, 5,
         ZOR_MIGERR_CREATE_DIR, 0,
         "Error opening file: " + mvtFile + at(zortest::lineOf(kItems, "\"Error opening file: %s"))},
        {"full device", [&](ControlBlock&) { ASSERT_EQ(symlink("/dev/full", mvtFile.c_str()), 0); }, 5,
         ZOR_MIGERR_WRITE_FILE, 0,
         "Error writing to file. File Name: " + mvtFile + " (ZORPMIUD, " +
             std::to_string(zortest::lineOf(kItems, "Error writing to file. File Name")) + ")\n"},
        {"missing multi-value table", [this](ControlBlock&) { qv7.execAsOwner("DROP TABLE MVT0000500021"); }, 5,
         sql::kSqlServerError, 0,
         "Error Opening fetch columns cursor Query Text: SELECT ITEMID, ATTRIBUTE00021 FROM MVT0000500021, SQL "
         "Code: -9000" +
             at(zortest::lineOf(kItems, "Error Opening fetch columns cursor"))},
    };
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    scan.add("not-the-password-4711");
    for (const Case& c : cases) {
        zortest::Block b = zortest::newBlock();
        *b = *cb;
        c.arrange(*b);
        EXPECT_EQ(ExportIndexClassItems(*b, c.classId), c.code) << c.name;
        // A failed connect keeps the database's own code here, -9000; the other failures repeat
        // the returned code.
        EXPECT_EQ(b->ExtErrorCode, c.code == ZOR_MIGERR_CONNECT_OLD_DB ? sql::kSqlServerError : c.code) << c.name;
        EXPECT_EQ(b->ErrorCode, c.errorCode) << c.name;
        EXPECT_EQ(std::string(b->ErrorMessage), c.message) << c.name;
        // The inserts are the message's variable parts joined by commas after a number: database,
        // administrator and connect code. The password is not among them.
        if (c.code == ZOR_MIGERR_CONNECT_OLD_DB) {
            EXPECT_STREQ(b->ErrorInserts, "22001,QV7DB,QV7ADMIN,-9000");
        }
        EXPECT_EQ(scan.inBlock(*b), "") << c.name;
        expectNothingLeftOpen(c.name);
        // One of the two calls fits whatever the case left: rmdir a directory, unlink a file or
        // the link itself. The other fails without effect, and the next case finds the name free.
        rmdir(mvtFile.c_str());
        unlink(mvtFile.c_str());
    }
    // The failures reported into the copies and left nothing in the shared block.
    EXPECT_EQ(std::string(cb->ErrorInserts), "");
    // The scan covers all files below the working directory, and it knows the made-up password as
    // well as the cluster's.
    EXPECT_EQ(scan.inTree(cwd.path()), "");
}

}  // namespace
