// The new library server after the export: its load files loaded (TraverseExportFiles) and its
// tables taken out of check-pending state by the command processor's script
// (ResetCheckPendingTables), on the test cluster.
#include <gtest/gtest.h>

#include "migrate/sql/zorpmiqv.h"
#include "secrets.h"
#include "serversteps_fixture.h"

namespace {

using zorls::Row;
using zormig::del::Writer;
using zortest::PgDatabase;

// One fixed time serves the timestamp columns of the load files, so their text is the same from
// run to run.
constexpr const char* kStamp = "2021-03-04-05.06.07.000000";

class NewLibraryServerTest : public zortest::ServerStepTest {
protected:
    PgDatabase ls{env, "QV8DB"};

    void SetUp() override {
        ServerStepTest::SetUp();
        ls.loadDdlAsOwner(supportFile("newlibserver.sql"));
        newSide(ls);
    }
};

// The extra table and the OLD row let these tests tell three outcomes apart: a load that replaces
// a table's rows, a load that adds to them, and a failed run that is undone.
class LoadTest : public NewLibraryServerTest {
protected:
    // The order here fixes the positions in the vector that counts() returns, so reordering the
    // names means reordering the expected vectors in the tests as well.
    static constexpr const char* kTables[] = {"zorstitems001001", "zorstitemver001001", "zorstreplicas",
                                              "zorstri001001",    "zorstlinks001001",   "zorstcheckedout",
                                              "zorut01000001"};

    void SetUp() override {
        NewLibraryServerTest::SetUp();
        ls.execAsOwner("CREATE TABLE ZORUT01000001 (COMPKEY INTEGER NOT NULL, ITEMID CHAR(26) NOT NULL, V VARCHAR(40))");
        // A run that succeeds must remove this row, since item versions are replaced; a run that
        // fails must leave it in place. The table's count is 1 in both cases, so the tests also
        // read the item id.
        ls.exec("INSERT INTO \"QV8ADMIN\".zorstitemver001001 VALUES ('OLD', 1, 'S0', 1, 1, 0, 300, 300, now(), 0)");
    }
    // A whole export's directory: every kind of load file, and a file that is none.
    void writeExport() {
        // Two files of items go into one table, ZORSTITEMS001001. Two rows come from here and one
        // from ZORSTITEMSPARTS.DEL, giving the expected 3; if the second file replaced the rows
        // instead of adding to them, the count would be 1.
        writeRows("ZORSTITEMS12.DEL", [](Writer& w) {
            w.row("I1", 1, "I1", 1, 5, 1, 1000, 1000, kStamp, 0);
            w.row("I2", 1, "I2", 1, 5, 1, 1000, 1000, kStamp, 0);
        });
        writeRows("ZORSTITEMSPARTS.DEL", [](Writer& w) { w.row("P1", 1, "S1", 1, 100, 0, 300, 300, kStamp, 0); });
        writeRows("ZORSTITEMVER001001.DEL", [](Writer& w) { w.row("P1", 2, "S1", 1, 100, 0, 300, 300, kStamp, 0); });
        writeRows("ZORSTREPLICAS.DEL", [](Writer& w) { w.row("P1", 2, 3, 4, 0, 1, kStamp, kStamp, 0); });
        writeRows("ZORSTRI001001.DEL", [](Writer& w) { w.row("I1", 1000, "S1", 1001, 1, "P1", 300, "S1", 300, 1, "P1", 0); });
        writeRows("ZORSTLINKS001001.DEL", [](Writer& w) { w.row("L1", "I2", "I1", 2, kStamp); });
        writeRows("ZORSTCHECKEDOUT.DEL", [](Writer& w) { w.text("I1").text("USER1").null().text(kStamp).endRow(); });
        writeRows("ZORUT01000001.DEL", [](Writer& w) { w.row(7, "I1", "v1"); });
        writeRows("notes.DEL", [](Writer& w) { w.row("not", "a", "load", "file"); });
    }
    std::vector<std::string> counts() {
        std::vector<std::string> out;
        for (const char* t : kTables) out.push_back(count(ls, t));
        return out;
    }
};

TEST_F(LoadTest, TheWholeExportLoadsOnceAndItsSecondRunChangesNothing) {
    writeExport();
    ASSERT_EQ(TraverseExportFiles(cb.get()), 0) << cb->ErrorMessage;
    // The files are taken in byte order of their names, so the lower-case notes.DEL comes last.
    // ZORSTCHECKEDOUT.DEL goes first, which matters for the second run below: its table has
    // already been replaced when a later file fails.
    EXPECT_EQ(printed,
              "Loading data from ZORSTCHECKEDOUT.DEL into ZORSTCHECKEDOUT\n"
              "Loading data from ZORSTITEMS12.DEL into ZORSTITEMS001001\n"
              "Loading data from ZORSTITEMSPARTS.DEL into ZORSTITEMS001001\n"
              "Loading data from ZORSTITEMVER001001.DEL into ZORSTITEMVER001001\n"
              "Loading data from ZORSTLINKS001001.DEL into ZORSTLINKS001001\n"
              "Loading data from ZORSTREPLICAS.DEL into ZORSTREPLICAS\n"
              "Loading data from ZORSTRI001001.DEL into ZORSTRI001001\n"
              "Loading data from ZORUT01000001.DEL into ZORUT01000001\n"
              "Skipping notes.DEL: not a load file of the library server\n");
    const std::vector<std::string> loaded{"3", "1", "1", "1", "1", "1", "1"};
    EXPECT_EQ(counts(), loaded);
    EXPECT_EQ(ls.query("SELECT trim(itemid) FROM \"QV8ADMIN\".zorstitems001001 ORDER BY 1"),
              (std::vector<Row>{{"I1"}, {"I2"}, {"P1"}}));
    EXPECT_EQ(ls.query("SELECT trim(itemid), versionid FROM \"QV8ADMIN\".zorstitemver001001"),
              (std::vector<Row>{{"P1", "2"}}));  // replaced

    printed.clear();
    // The items table is added to, so the second run meets the rows of the first there and stops.
    // The counts stay as they were because the whole run is undone, not just the failing file.
    EXPECT_EQ(TraverseExportFiles(cb.get()), ZOR_MIGERR_LOAD_LS_DATA);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Loading Data in the Lib Server Table\nTable Name: ZORSTITEMS001001, Load Error Code: " +
                  std::to_string(cb->ExtErrorCode) + "\nLoad Error File: ZORSTITEMS001001LOAD.ERR\n");
    EXPECT_EQ(counts(), loaded);  // the checked-out rows replaced before are back too
}

TEST_F(LoadTest, ABrokenFileLeavesTheLibraryServerAsItWas) {
    writeExport();
    // The second field opens a quote that is not closed. Four load files sort before this one; the
    // counts of 0 for their new rows show that a late failure takes the earlier loads back too.
    zortest::writeFile(cwd.file("ZORSTLINKS001001.DEL"), "\"L1\",\"I2\n");
    EXPECT_EQ(TraverseExportFiles(cb.get()), ZOR_MIGERR_LOAD_LS_DATA);
    EXPECT_EQ(counts(), (std::vector<std::string>{"0", "1", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(ls.query("SELECT trim(itemid) FROM \"QV8ADMIN\".zorstitemver001001"), (std::vector<Row>{{"OLD"}}));
}

TEST_F(LoadTest, ADirectoryWithoutLoadFilesSaysSo) {
    EXPECT_EQ(TraverseExportFiles(cb.get()), 0);
    EXPECT_EQ(printed,
              "The Load Process did not find any files to load into the\n"
              "QV8 Library Server database.  Please verify that 'zorimpl'\n"
              "command was executed from the correct direcoty\n");
}

class CheckPendingTest : public NewLibraryServerTest {
protected:
    void SetUp() override {
        NewLibraryServerTest::SetUp();
        ls.execScriptAsOwner(
            "CREATE TABLE PARENT (ID INTEGER PRIMARY KEY);"
            "CREATE TABLE CHILD1 (ID INTEGER, P INTEGER);"
            "CREATE TABLE CHILD2 (ID INTEGER, P INTEGER);"
            "INSERT INTO PARENT VALUES (1), (2);"
            "INSERT INTO CHILD1 VALUES (1, 1);"
            "INSERT INTO CHILD2 VALUES (1, 2);");
    }
    // NOT VALID adds the foreign key without looking at the rows already there, which leaves the
    // table unchecked. Rows inserted afterwards are checked at once, so a test that wants an
    // orphan must insert it before calling this.
    void pending(const char* child) {
        ls.execAsOwner(std::string("ALTER TABLE ") + child + " ADD CONSTRAINT " + child +
                       "_P FOREIGN KEY (P) REFERENCES PARENT NOT VALID");
    }
    std::vector<Row> stillPending() {
        return ls.query("SELECT conrelid::regclass::text FROM pg_constraint WHERE NOT convalidated ORDER BY 1");
    }
    std::string script() const { return zortest::readFile(cwd.file("resettbls.bat")); }
};

TEST_F(CheckPendingTest, NothingPendingWritesNoScript) {
    EXPECT_EQ(ResetCheckPendingTables(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_FALSE(zortest::fileExists(cwd.file("resettbls.bat")));
}

TEST_F(CheckPendingTest, CleanTablesAreValidatedAndTheScriptGoes) {
    pending("CHILD1");
    pending("CHILD2");
    // Without this check the test would pass even if pending() had added nothing, because having
    // no unvalidated constraint is also the expected end.
    ASSERT_EQ(stillPending().size(), 2u);
    EXPECT_EQ(ResetCheckPendingTables(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(stillPending(), std::vector<Row>{});
    EXPECT_FALSE(zortest::fileExists(cwd.file("resettbls.bat")));
}

TEST_F(CheckPendingTest, AnOrphanedTableIsNamedAndItsScriptKept) {
    pending("CHILD1");
    // PARENT holds 1 and 2, so 99 has no parent row and CHILD2_P cannot be validated. CHILD1 has
    // no such row and must still be taken out of the pending state.
    ls.exec("INSERT INTO \"QV8ADMIN\".child2 VALUES (2, 99)");
    pending("CHILD2");
    EXPECT_EQ(ResetCheckPendingTables(cb.get()), ZOR_MIGERR_CHECK_PENDING);
    EXPECT_STREQ(cb->ErrorMessage, "Following Tables still in check pending state:\n\"QV8ADMIN\".child2\n");
    EXPECT_EQ(stillPending(), (std::vector<Row>{{"\"QV8ADMIN\".child2"}}));
    // The last pass named the one table left; no password in the script.
    EXPECT_EQ(script(),
              "xan connect to QV8DB user QV8ADMIN\n"
              "xan +o set integrity for \"QV8ADMIN\".child2 immediate checked\n");
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inTree(cwd.path()), "");
}

TEST_F(CheckPendingTest, ARunnerThatCannotRunTheScriptFails) {
    pending("CHILD1");
    // One program exists but does not do the script's work, the other cannot be started; both must
    // give the same error. The constraint still pending after the first is the starting state of
    // the second.
    for (const char* runner : {"/usr/bin/test", "/nonexistent/xancmd"}) {
        zortest::ScopedEnv program("ZOR_XANCMD", runner);
        EXPECT_EQ(ResetCheckPendingTables(cb.get()), ZOR_MIGERR_RUN_SCRIPT) << runner;
        EXPECT_EQ(stillPending().size(), 1u);
    }
}

}  // namespace
