// The database utilities on the test cluster: exports written byte for byte, loads that keep all
// of a file or nothing of it, statistics, and what the utilities refuse before any SQL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/dbutil.h"
#include "migrate/sql/codes.h"
#include "secrets.h"
#include "sql_fixture.h"
#include "xan/xanutil.h"

namespace {

using namespace zormig::sql;
using zormig::ExportToFile;
using zormig::LoadTable;
using zormig::RunStats;
using zorls::Row;
using zortest::PgDatabase;
using zortest::readFile;

// Runs exports, loads and statistics against a real server and checks each result in several
// places: the return value, the SQL codes, the message file, the migration log and the tables. The
// utilities work on the process connection that SetUp opens, while the tests look at the tables
// over another one, so loaded rows show only after zormig::Commit. The log is read piece by piece
// with newLog and compared whole with what exportLog or loadLog build. All expected log lines
// carry this one time stamp, so the clock must stand still during a test.
constexpr const char* kStamp = "Sat Jan 03 09:05:07: ";

// Only the first two lines carry the stamp. A failed export that got as far as the log leaves the
// same text with 0 rows, so the log does not tell failure from an empty result.
std::string exportLog(const std::string& file, int rows) {
    return std::string(kStamp) + "Starting Export Function\n" + kStamp + "Done with Export Function\nExport File: " +
           file + ", Rows Exported: " + std::to_string(rows) + "\n";
}

// Spacing and spelling are the log's own and are compared byte for byte. Skipped and committed are
// fixed at 0: the load leaves the commit to its caller, and the tests have no case that skips
// rows.
std::string loadLog(const std::string& table, int read, int loaded, int rejected, int deleted) {
    return std::string(kStamp) + "Starting Load Function\n" + kStamp + "Done with Load Function\nLoad Table: " + table +
           "\nRows Read: " + std::to_string(read) + ", Rows Skipped: 0 RowsLoaded: " + std::to_string(loaded) +
           " Rows Rejected: " + std::to_string(rejected) + "  Rows Deleted: " + std::to_string(deleted) +
           " Rows Comitted: 0\n";
}

class UtilTest : public zortest::SqlTest {
protected:
    PgDatabase db{env, "QV8DB"};

    void SetUp() override {
        SqlTest::SetUp();
        db.execScriptAsOwner(
            "CREATE TABLE E (S SMALLINT, I INTEGER, D DECIMAL(5,2), F DOUBLE PRECISION, C CHAR(8), V VARCHAR(20),"
            " DT DATE, TM TIME, TS TIMESTAMP, K INTEGER PRIMARY KEY);"
            "CREATE TABLE K (ID INTEGER PRIMARY KEY, NAME VARCHAR(20));");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // connection.
        ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    }
    // The log written since the last call.
    std::string newLog() {
        // Hands out what lies beyond the mark and moves the mark to the end: with 100 characters
        // in the log and 60 seen, the last 40. The log may only grow, since substr throws when the
        // mark lies past the end. A call whose result is dropped serves to skip what was logged so
        // far.
        const std::string all = logText();
        std::string fresh = all.substr(logSeen_);
        logSeen_ = all.size();
        return fresh;
    }
    // The order goes into the statement as it is: "1" means the first column, "k" a named one. E
    // is read by its key k because its first column can be NULL.
    std::vector<Row> rowsOf(const std::string& table, const std::string& order = "1") {
        return db.query("SELECT * FROM \"QV8ADMIN\"." + table + " ORDER BY " + order);
    }

private:
    size_t logSeen_ = 0;
};

TEST_F(UtilTest, ExportWritesEveryTypeAsTheFileHoldsIt) {
    // Row 1 takes the lowest SMALLINT and the highest INTEGER together with a text holding both
    // comma and quotes; row 3 is NULL in all but its key.
    db.execAsOwner(
        "INSERT INTO E VALUES (-32768, 2147483647, -12.34, 0.1, 'abc', 'a,\"b\"', '2003-01-03', '09:05:07',"
        " '2003-01-03 09:05:07.000123', 1),"
        " (7, -1, 0.5, 1e-7, 'abcdefgh', '', '1999-12-31', '23:59:59', '1999-12-31 23:59:59', 2),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3)");
    // Starts at a value the export does not give here, so the 0 below shows that the field was
    // written.
    int32_t code = -1;
    // ORDER BY K fixes the order of the lines. FOR FETCH ONLY is no clause of PostgreSQL's SELECT,
    // so the text cannot reach the server unchanged.
    EXPECT_EQ(ExportToFile("SELECT S, I, D, F, C, V, DT, TM, TS FROM E ORDER BY K FOR FETCH ONLY", "E.DEL", "EEXP.ERR",
                           0, &code),
              0);
    EXPECT_EQ(code, 0);
    // Texts are quoted and inner quotes doubled: a,"b" becomes "a,""b""". CHAR(8) keeps its
    // blanks, 0.5 in DECIMAL(5,2) is 0.50, times use dots, and a time stamp always shows six
    // fraction digits. An empty text is "" but NULL is nothing at all, so nine NULLs leave just
    // eight commas.
    EXPECT_EQ(readFile(cwd.file("E.DEL")),
              "-32768,2147483647,-12.34,0.1,\"abc     \",\"a,\"\"b\"\"\",\"2003-01-03\",\"09.05.07\","
              "\"2003-01-03-09.05.07.000123\"\n"
              "7,-1,0.50,1e-07,\"abcdefgh\",\"\",\"1999-12-31\",\"23.59.59\",\"1999-12-31-23.59.59.000000\"\n"
              ",,,,,,,,\n");
    EXPECT_EQ(readFile(cwd.file("EEXP.ERR")), "3 rows exported to E.DEL\n");
    EXPECT_EQ(newLog(), exportLog("E.DEL", 3));

    // No row: success with +100 in the code field, an empty file.
    EXPECT_EQ(ExportToFile("SELECT K FROM E WHERE K > 10", "NONE.DEL", "NONEEXP.ERR", 0, &code), 0);
    EXPECT_EQ(code, 100);
    EXPECT_TRUE(zortest::fileExists(cwd.file("NONE.DEL")));
    EXPECT_EQ(readFile(cwd.file("NONE.DEL")), "");
    EXPECT_EQ(newLog(), exportLog("NONE.DEL", 0));
}

TEST_F(UtilTest, ExportFailuresAre22087WithTheirCode) {
    db.execAsOwner("INSERT INTO E (K) VALUES (1)");
    const std::string select = "SELECT K FROM E";
    // The SELECT has 15 characters and is filled up with blanks to exactly the capacity. That
    // length must still be accepted, and one blank more refused.
    const std::string atLimit = select + std::string(kXanActionCapacity - select.size(), ' ');
    const std::string overLimit = atLimit + " ";
    int32_t code = 0;
    EXPECT_EQ(ExportToFile(atLimit.c_str(), "A.DEL", "AEXP.ERR", 0, &code), 0);
    EXPECT_EQ(readFile(cwd.file("A.DEL")), "1\n");
    newLog();

    struct Case {
        const char* name;
        std::string select;
        int32_t formatFlag;
        int32_t code;
        const char* sqlstate;
        bool ran;  // the export ran (and failed): the data file is gone, the message file tells why
    };
    // The first two are refused before the data file is touched. The other three count as run,
    // even the DELETE, which is turned away without being executed. The last row's text is
    // 1,048,577 characters, one more than 1 MiB.
    const Case cases[] = {
        {"4,099 characters", overLimit, 0, kXanActionTooLong, "ZX006", false},
        {"IXF", select, 1, kXanFileTypeUnsupported, "ZX001", false},
        {"failing SELECT", "SELECT * FROM NOSUCHTABLE", 0, kSqlServerError, "42P01", true},
        {"no query", "DELETE FROM E WHERE K = 5", 0, kXanBadAction, "ZX007", true},
        {"a row over 1 MiB", "SELECT K, repeat('x', 1048577) FROM E", 0, kXanValueRefused, "ZX013", true},
    };
    for (const Case& c : cases) {
        // The old content shows afterwards whether the export touched the file, and removing the
        // message file keeps one case's messages from passing for the next one's.
        zortest::writeFile(cwd.file("X.DEL"), "old\n");
        unlink(cwd.file("XEXP.ERR").c_str());
        // The return value is the same for all causes; only the code and the SQLSTATE tell them
        // apart.
        EXPECT_EQ(ExportToFile(c.select.c_str(), "X.DEL", "XEXP.ERR", c.formatFlag, &code), ZOR_MIGERR_EXPORT) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_STREQ(zormig::utilitySqlca().sqlstate, c.sqlstate) << c.name;
        EXPECT_EQ(newLog(), exportLog("X.DEL", 0)) << c.name;
        EXPECT_EQ(zortest::fileExists(cwd.file("X.DEL")), !c.ran) << c.name;
        // 16 characters are "SQLSTATE " (9), the state (5) and ": " (2).
        EXPECT_EQ(readFile(cwd.file("XEXP.ERR")).substr(0, 16), c.ran ? std::string("SQLSTATE ") + c.sqlstate + ": " : "")
            << c.name;
    }
    EXPECT_EQ(db.query("SELECT count(*) FROM \"QV8ADMIN\".e"), (std::vector<Row>{{"1"}}));  // the DELETE never ran

    // The request cannot be allocated: 22000 in both, nothing logged.
    zormig::seams::failAllocation();
    code = 0;
    EXPECT_EQ(ExportToFile(select.c_str(), "M.DEL", "MEXP.ERR", 0, &code), ZOR_MIGERR_NO_MEMORY);
    EXPECT_EQ(code, ZOR_MIGERR_NO_MEMORY);
    EXPECT_EQ(newLog(), "");

    // Comes last because everything before it needs the connection.
    zormig::Disconnect();
    EXPECT_EQ(ExportToFile(select.c_str(), "N.DEL", "NEXP.ERR", 0, &code), ZOR_MIGERR_EXPORT);
    EXPECT_EQ(code, kSqlNoConnection);
}

TEST_F(UtilTest, ExportedRowsLoadBackEqual) {
    // The first row has a quote, a comma and a line break inside its texts, so one record covers
    // two lines of the file and the load must find its end by the quotes.
    db.execAsOwner(
        "INSERT INTO E VALUES (1, 2, -12.34, 0.1, 'a\"b,c', 'line\nbreak', '2003-01-03', '09:05:07',"
        " '2003-01-03 09:05:07.000123', 1),"
        " (-2, -3, 999.99, -1.5e300, '', '', '0001-01-01', '00:00:00', '2099-12-31 23:59:59.999999', 2),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3)");
    // The copy takes over the column types and the key, so equal rows mean that nothing was
    // changed on the way.
    db.execAsOwner("CREATE TABLE E2 (LIKE E INCLUDING ALL)");
    int32_t code = 0;
    ASSERT_EQ(ExportToFile("SELECT * FROM E", "E.DEL", "EEXP.ERR", 0, &code), 0);
    EXPECT_EQ(LoadTable("E.DEL", "E2LOAD.ERR", "E2", 0), 0) << readFile(cwd.file("E2LOAD.ERR"));
    // Before this the other connection would find E2 empty.
    zormig::Commit();
    EXPECT_EQ(rowsOf("e2", "k"), rowsOf("e", "k"));
    // Empty texts stay empty, NULLs stay NULL.
    EXPECT_EQ(db.query("SELECT k, v IS NULL, v = '' FROM \"QV8ADMIN\".e2 ORDER BY k"),
              (std::vector<Row>{{"1", "0", "0"}, {"2", "0", "1"}, {"3", "1", zorls::Value()}}));
    newLog();
    // Committed is 0 although the rows are kept: the file was written by the load, before the
    // caller's commit.
    EXPECT_EQ(readFile(cwd.file("E2LOAD.ERR")),
              "Rows read: 3, skipped: 0, loaded: 3, rejected: 0, deleted: 0, committed: 0\n");

    // Long texts, read in pieces and bound whole: nothing cut on either side.
    db.execScriptAsOwner(
        "CREATE TABLE L (ID INTEGER, T TEXT, U VARCHAR);"
        "CREATE TABLE L2 (ID INTEGER, T TEXT, U VARCHAR);"
        "INSERT INTO L SELECT 1, repeat('a,\"b', 50000), repeat('xyz', 30000);");
    ASSERT_EQ(ExportToFile("SELECT * FROM L", "L.DEL", "LEXP.ERR", 0, &code), 0);
    // "1," is 2 bytes. T has 50,000 times 4 characters, one more for each of the 50,000 quotes and
    // 2 around it; then come a comma, U with its 2 quotes and the newline: 340,008 in all.
    EXPECT_EQ(readFile(cwd.file("L.DEL")).size(), 2 + (200000 + 50000 + 2) + 1 + (90000 + 2) + 1);  // quotes doubled
    EXPECT_EQ(LoadTable("L.DEL", "L2LOAD.ERR", "L2", 0), 0) << readFile(cwd.file("L2LOAD.ERR"));
    zormig::Commit();
    EXPECT_EQ(db.query("SELECT length(T), length(U), T = repeat('a,\"b', 50000) FROM \"QV8ADMIN\".l2"),
              (std::vector<Row>{{"200000", "90000", "1"}}));
}

TEST_F(UtilTest, ALoadThatRejectsARowKeepsNothingOfItsFile) {
    zortest::writeFile(cwd.file("K1.DEL"), "1,\"one\"\n2,\"two\"\n3,\"three\"\n");
    EXPECT_EQ(LoadTable("K1.DEL", "KLOAD.ERR", "K", 0), 0);
    EXPECT_EQ(newLog(), loadLog("K", 3, 3, 0, 0));
    EXPECT_EQ(rowsOf("k"), std::vector<Row>{});  // the caller's unit of work holds them
    // Makes rows 1 to 3 permanent, so that what the next load undoes can only be its own.
    zormig::Commit();

    // The second file repeats key 2 on its line 2: the first rows stay, the new ones go.
    const std::string secret = "Secr3t-" + db.ownerPassword().substr(0, 6);
    // The marked text stands in the very row that gets rejected, where a message quoting the key
    // or the row would bring it to light.
    zortest::writeFile(cwd.file("K2.DEL"), "4,\"four\"\n2,\"" + secret + "\"\n5,\"five\"\n");
    EXPECT_EQ(LoadTable("K2.DEL", "KLOAD.ERR", "K", 0), kXanRowsRejected);
    // All 3 rows are read although the second is bad, but loaded is 0: the good rows 4 and 5 are
    // not counted, since they are not kept either.
    EXPECT_EQ(newLog(), loadLog("K", 3, 0, 1, 0));
    // A commit after the failed load would save anything it had left behind.
    zormig::Commit();
    EXPECT_EQ(rowsOf("k"), (std::vector<Row>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
    // The whole file is compared: it holds nothing from the first load, which used the same name,
    // and the server's text appears with the key replaced by "...".
    EXPECT_EQ(readFile(cwd.file("KLOAD.ERR")),
              "Line 2: SQLSTATE 23505: ERROR: duplicate key value violates unique constraint \"...\"\n"
              "SQLSTATE ZX012: rows rejected: nothing of the file was kept\n"
              "Nothing of the file was kept.\n"
              "Rows read: 3, skipped: 0, loaded: 0, rejected: 1, deleted: 0, committed: 0\n");

    // A replace whose line 3 of 5 is bad keeps the old rows; no value of the line is shown.
    zortest::writeFile(cwd.file("K3.DEL"), "6,\"six\"\n7,\"seven\"\n\"" + secret + "\",\"x\"\n8,\"eight\"\n9,\"nine\"\n");
    // The last argument 1 asks for a replace. Rejecting a row must also bring back the rows the
    // replace removed, and deleted is then reported as 0.
    EXPECT_EQ(LoadTable("K3.DEL", "KLOAD.ERR", "K", 1), kXanRowsRejected);
    EXPECT_EQ(newLog(), loadLog("K", 5, 0, 1, 0));
    zormig::Commit();
    EXPECT_EQ(rowsOf("k"), (std::vector<Row>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
    const std::string messages = readFile(cwd.file("KLOAD.ERR"));
    EXPECT_EQ(messages.substr(0, messages.find('\n')),
              "Line 3: SQLSTATE 22P02: ERROR: invalid input syntax for type integer: \"...\"");
    zortest::SecretScanner scan;
    scan.add(secret);
    EXPECT_EQ(scan.inFile(cwd.file("KLOAD.ERR")), "");
    EXPECT_EQ(scan.inFile(cwd.file("migration.log")), "");
    EXPECT_EQ(scan.inText(zormig::utilitySqlca().message, "the SQLCA"), "");

    // The same replace without the bad line replaces.
    zortest::writeFile(cwd.file("K4.DEL"), "6,\"six\"\n7,\"seven\"\n");
    EXPECT_EQ(LoadTable("K4.DEL", "KLOAD.ERR", "K", 1), 0);
    // Two rows loaded and the three old ones deleted.
    EXPECT_EQ(newLog(), loadLog("K", 2, 2, 0, 3));
    zormig::Rollback();  // the load never commits
    EXPECT_EQ(rowsOf("k"), (std::vector<Row>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
}

TEST_F(UtilTest, LoadRefusals) {
    // X is there to be dropped if the table name "K; DROP TABLE X" ever reached the server as SQL;
    // the query on pg_tables below looks for it.
    db.execAsOwner("CREATE TABLE X (A INTEGER)");
    db.execAsOwner("INSERT INTO K VALUES (1, 'kept')");
    zortest::writeFile(cwd.file("GOOD.DEL"), "5,\"five\"\n");
    struct Case {
        const char* name;
        std::string file;   // content; "" for a file that does not exist
        const char* table;
        int32_t code;
        int read, rejected;
        std::string firstMessage;
    };
    // Read and rejected tell the kinds of failure apart. A row with a wrong number of fields is
    // read and rejected, giving 2 and 1. An unclosed quote ends the reading, so its row counts as
    // neither, giving 1 and 0. The last text has 21 characters for a VARCHAR(20).
    const std::vector<Case> cases = {
        {"missing file", "", "K", kXanDataFile, 0, 0, "SQLSTATE ZX009: data file MISSING.DEL cannot be opened: No such file or directory"},
        {"missing table", "1,\"a\"\n", "NOSUCH", kSqlServerError, 0, 0, "SQLSTATE 42P01: "},
        {"not a table name", "1,\"a\"\n", "K; DROP TABLE X", kXanBadTableName, 0, 0, ""},
        {"two qualifiers", "1,\"a\"\n", "A.B.C", kXanBadTableName, 0, 0, ""},
        {"wrong field count", "5,\"five\"\n6,\"six\",7\n", "K", kXanRowsRejected, 2, 1,
         "Line 2: SQLSTATE ZX014: the row has 3 fields, the table 2 columns"},
        {"no delimited file", "5,\"five\"\n6,\"six\n", "K", kXanFileFormat, 1, 0,
         "Line 2: quoted field not closed before the end of the file"},
        {"value too long", "5,\"123456789012345678901\"\n", "K", kXanRowsRejected, 1, 1,
         "Line 1: SQLSTATE 22001: ERROR: value too long for type character varying(20)"},
    };
    for (const Case& c : cases) {
        const std::string path = c.file.empty() ? "MISSING.DEL" : "C.DEL";
        if (!c.file.empty()) zortest::writeFile(cwd.file(path), c.file);
        // Removed each time, so that a message file found afterwards comes from this load.
        unlink(cwd.file("C.ERR").c_str());
        EXPECT_EQ(LoadTable(path.c_str(), "C.ERR", c.table, 0), c.code) << c.name;
        EXPECT_EQ(newLog(), loadLog(c.table, c.read, 0, c.rejected, 0)) << c.name;
        const std::string messages = readFile(cwd.file("C.ERR"));
        EXPECT_EQ(messages.substr(0, c.firstMessage.size()), c.firstMessage) << c.name << ": " << messages;
        // For these cases the expected message is empty and the comparison above holds for any
        // text. The real check is here: a bad name is refused before the message file is created.
        if (c.code == kXanBadTableName) {
            EXPECT_FALSE(zortest::fileExists(cwd.file("C.ERR"))) << c.name;
        }
    }
    // One commit for all cases, so a row left by any of them would show up beside 'kept'.
    zormig::Commit();
    EXPECT_EQ(rowsOf("k"), (std::vector<Row>{{"1", "kept"}}));
    EXPECT_EQ(db.query("SELECT count(*) FROM pg_tables WHERE tablename = 'x'"), (std::vector<Row>{{"1"}}));

    // Dates, times and time stamps only in the file's forms.
    db.execAsOwner("CREATE TABLE T (D DATE, T TIME, S TIMESTAMP)");
    // A colon time or a time stamp with a blank is a form the server itself can read, yet the load
    // refuses it. February 30 has the right form and fails only as a date.
    const std::pair<std::string, int32_t> temporal[] = {
        {"\"2003-01-03\",\"09.05.07\",\"2003-01-03-09.05.07.000123\"\n", 0},
        {"\"2003-01-03\",\"09.05.07\",2003-01-03-09.05.07\n", 0},  // unquoted, no fraction
        {"\"2003-01-03\",\"09:05:07\",\"2003-01-03-09.05.07\"\n", kXanRowsRejected},
        {"\"03.01.2003\",\"09.05.07\",\"2003-01-03-09.05.07\"\n", kXanRowsRejected},
        {"\"2003-01-03\",\"09.05.07\",\"2003-01-03 09:05:07\"\n", kXanRowsRejected},
        {"\"2003-02-30\",\"09.05.07\",\"2003-01-03-09.05.07\"\n", kXanRowsRejected},  // the server's check
        {",,\n", 0},
    };
    // There is no commit between these loads. The rows of the first two files are still there
    // after four rejected ones, so a rejected load undoes its own work and not the caller's whole
    // unit of work.
    for (const auto& [line, code] : temporal) {
        zortest::writeFile(cwd.file("T.DEL"), line);
        EXPECT_EQ(LoadTable("T.DEL", "T.ERR", "T", 0), code) << line << readFile(cwd.file("T.ERR"));
    }
    zormig::Commit();
    // Three files were accepted and three rows remain. The order is by S, so the second file's
    // row, without a fraction, comes first.
    EXPECT_EQ(db.query("SELECT D, T, S FROM \"QV8ADMIN\".t ORDER BY S NULLS LAST"),
              (std::vector<Row>{{"2003-01-03", "09:05:07", "2003-01-03 09:05:07"},
                                {"2003-01-03", "09:05:07", "2003-01-03 09:05:07.000123"},
                                {zorls::Value(), zorls::Value(), zorls::Value()}}));
    // A one-digit hour is refused as well: the form asks for two digits in each part.
    zortest::writeFile(cwd.file("T.DEL"), "\"2003-01-03\",\"9.05.07\",\n");
    EXPECT_EQ(LoadTable("T.DEL", "T.ERR", "T", 0), kXanRowsRejected);
    // Fields are counted from 1, and the state is followed by the form expected. The prefix is 54
    // characters long.
    EXPECT_EQ(readFile(cwd.file("T.ERR")).substr(0, 54), "Line 1: SQLSTATE 22007: field 2 is not a time HH.MM.SS");
}

TEST_F(UtilTest, RunStatsRefreshesTheTableStatistics) {
    // reltuples is the planner's row estimate; -1 means that no statistics have been taken yet.
    const auto tuples = [&] {
        return db.query("SELECT reltuples::integer FROM pg_class WHERE oid = '\"QV8ADMIN\".k'::regclass");
    };
    db.execAsOwner("INSERT INTO K SELECT g, 'n' || g FROM generate_series(1, 25) g");
    EXPECT_EQ(tuples(), (std::vector<Row>{{"-1"}}));
    EXPECT_EQ(RunStats("K"), 0);
    EXPECT_EQ(zormig::utilitySqlca().sqlcode, 0);
    // The other connection sees the 25 rows' estimate although the test has not called Commit.
    EXPECT_EQ(tuples(), (std::vector<Row>{{"25"}}));
    EXPECT_EQ(newLog(), "");

    // A failure does not change the result, and is logged.
    EXPECT_EQ(RunStats("NOSUCH"), 0);
    EXPECT_EQ(newLog(), std::string(kStamp) + "RunStats failed for table NOSUCH, SQL Code: -9000, SQLSTATE: 42P01\n");
    // The whole text is taken as one table name and refused with a code of the utility's own,
    // unlike NOSUCH, which gets the server's 42P01.
    EXPECT_EQ(RunStats("K; VACUUM"), 0);
    EXPECT_EQ(newLog(), std::string(kStamp) + "RunStats failed for table K; VACUUM, SQL Code: -9108, SQLSTATE: ZX008\n");
}

TEST_F(UtilTest, UtilitiesRefuseWhatTheMigrationNeverPasses) {
    // A row that K would accept, so only the refusals below keep the table empty.
    zortest::writeFile(cwd.file("K.DEL"), "1,\"a\"\n");
    xanString action{};
    // The text is given by its length and has no terminator. After a shorter text the bytes of the
    // longer one before it are still there, so a reader must go by length. The copy is limited to
    // the buffer, but the length is not, so texts must fit.
    auto setAction = [&](const std::string& text) {
        action.length = static_cast<uint16_t>(text.size());
        std::memcpy(action.text, text.data(), std::min<size_t>(text.size(), sizeof action.text));
    };
    xanString modifier{};
    modifier.length = 8;
    std::memcpy(modifier.text, "coldel;", 7);
    const char* file = "K.DEL";
    const char* two[] = {"K.DEL", "K.DEL"};
    // Only its address is used, as an option pointer that is not null.
    int lob = 0;
    // Each case departs in one point from a load that would be accepted, so the code can be put
    // down to that point. A new case should change one thing only.
    struct LoadCase {
        const char* name;
        std::string action;
        xanMediaList media;
        const xanString* modifiers;
        int16_t callerAction;
        const void* option;
        const char* fileType;
        int32_t code;
    };
    // The media lists point to the locals file and two, which must live as long as the table. The
    // long name is "A" and 128 times "B", 129 characters.
    const LoadCase loads[] = {
        {"media L", "INSERT INTO K", {'L', 1, &file}, nullptr, 0, nullptr, "DEL", kXanMediaUnsupported},
        {"two sessions", "INSERT INTO K", {'S', 2, two}, nullptr, 0, nullptr, "DEL", kXanMediaUnsupported},
        {"IXF", "INSERT INTO K", {'S', 1, &file}, nullptr, 0, nullptr, "IXF", kXanFileTypeUnsupported},
        {"modifiers", "INSERT INTO K", {'S', 1, &file}, &modifier, 0, nullptr, "DEL", kXanModifierUnsupported},
        {"caller action", "INSERT INTO K", {'S', 1, &file}, nullptr, 1, nullptr, "DEL", kXanCallerActionUnsupported},
        {"input options", "INSERT INTO K", {'S', 1, &file}, nullptr, 0, &lob, "DEL", kXanOptionUnsupported},
        {"other action", "MERGE INTO K", {'S', 1, &file}, nullptr, 0, nullptr, "DEL", kXanBadAction},
        {"trailing text", "INSERT INTO K X", {'S', 1, &file}, nullptr, 0, nullptr, "DEL", kXanBadTableName},
        {"no table", "REPLACE INTO ", {'S', 1, &file}, nullptr, 0, nullptr, "DEL", kXanBadTableName},
        {"long name", "INSERT INTO A" + std::string(128, 'B'), {'S', 1, &file}, nullptr, 0, nullptr, "DEL",
         kXanBadTableName},
    };
    for (const LoadCase& c : loads) {
        setAction(c.action);
        xanLoadOutput out;
        // The caller states the size of the structure; a wrong one is refused, as the call with 24
        // below shows.
        out.size = sizeof out;
        Sqlca ca;
        EXPECT_EQ(xanLoad(&c.media, nullptr, 'D', &action, c.fileType, c.modifiers, "K.ERR", nullptr, c.callerAction,
                          c.option, &out, nullptr, nullptr, nullptr, &ca),
                  c.code)
            << c.name;
        // The SQLCA must carry the same code as the return value, since a caller may look at
        // either.
        EXPECT_EQ(ca.sqlcode, c.code) << c.name;
    }
    setAction("INSERT INTO K");
    const xanMediaList media{'S', 1, &file};
    xanLoadOutput out;
    out.size = 24;
    Sqlca ca;
    EXPECT_EQ(xanLoad(&media, nullptr, 'D', &action, "DEL", nullptr, "K.ERR", nullptr, 0, nullptr, &out, nullptr,
                      nullptr, nullptr, &ca),
              kSqlBadArgument);
    // The right size again, so that the next refusals come from the other arguments.
    out.size = sizeof out;
    EXPECT_EQ(xanLoad(&media, &lob, 'D', &action, "DEL", nullptr, "K.ERR", nullptr, 0, nullptr, &out, nullptr, nullptr,
                      nullptr, &ca),
              kXanOptionUnsupported);
    // Two arguments differ here, 'N' in place of 'D' and the name R.ERR, so the code does not tell
    // which of them was refused.
    EXPECT_EQ(xanLoad(&media, nullptr, 'N', &action, "DEL", nullptr, "K.ERR", "R.ERR", 0, nullptr, &out, nullptr,
                      nullptr, nullptr, &ca),
              kXanOptionUnsupported);

    // A query the export could run, which leaves the modifier, the caller action and the option
    // pointer as the causes below.
    setAction("SELECT 1");
    xanExportOutput eout;
    eout.size = sizeof eout;
    EXPECT_EQ(xanExport("O.DEL", nullptr, nullptr, 'D', &action, "DEL", &modifier, "O.ERR", 0, &eout, &ca),
              kXanModifierUnsupported);
    EXPECT_EQ(xanExport("O.DEL", nullptr, nullptr, 'D', &action, "DEL", nullptr, "O.ERR", 2, &eout, &ca),
              kXanCallerActionUnsupported);
    EXPECT_EQ(xanExport("O.DEL", &lob, nullptr, 'D', &action, "DEL", nullptr, "O.ERR", 0, &eout, &ca),
              kXanOptionUnsupported);
    // Each of the three calls changes one of the values 0, 'A' and 'R' that the other two share.
    EXPECT_EQ(xanRunStats("K", 1, nullptr, 'A', 'R', &ca), kXanOptionUnsupported);
    EXPECT_EQ(xanRunStats("K", 0, nullptr, 'T', 'R', &ca), kXanOptionUnsupported);
    EXPECT_EQ(xanRunStats("K", 0, nullptr, 'A', 'C', &ca), kXanOptionUnsupported);

    // Nothing was run, nothing written.
    for (const char* f : {"K.ERR", "O.DEL", "O.ERR"}) EXPECT_FALSE(zortest::fileExists(cwd.file(f))) << f;
    // Commits first, so that a row inserted by a load that was refused too late would be seen.
    zormig::Commit();
    EXPECT_EQ(rowsOf("k"), std::vector<Row>{});
}

}  // namespace
