// An old object server's tables exported (ExportOSData) and loaded into a resource manager's
// (LoadRMData), and the resource manager's fix-up with the operator's mount points (FixUpRMTables),
// on the test cluster.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "migrate/sql/zorpmiqv.h"
#include "secrets.h"
#include "serversteps_fixture.h"

namespace {

using zorls::Row;
using zormig::del::Writer;
using zortest::PgDatabase;

// The RMUSER password in base_access. The load test expects it in rmaccess, then searches the
// working directory and the console output for it, so it must be a text that appears there for no
// other reason.
constexpr const char* kAccessPassword = "Ob-Server-Secret-71";

// The 19 export files and the resource-manager table of each, with the rows the fixture's object
// server gives it.
struct Export {
    const char* file;
    const char* table;
    // Rows of the whole table after a load, as text to match count(). OBJECTS and MEDIAOBJECTS
    // both fill rmobjects, so each entry says 2 although each file brings one object.
    const char* rows;
};
constexpr Export kExports[] = {
    {"LIBSRVR", "rmserver", "1"},         {"ACCESS", "rmaccess", "1"},
    {"COLLECTION", "rmcollections", "1"}, {"DEVMGR", "rmdevmgr", "1"},
    {"MGTCLASS", "rmmgtclass", "1"},      {"STGCLASS", "rmstorageclass", "1"},
    {"MGTTRANS", "rmmgttransition", "2"}, {"OBJECTS", "rmobjects", "2"},
    {"MEDIAOBJECTS", "rmobjects", "2"},   {"VOLUMES", "rmvolumes", "2"},
    {"VOLUMES2", "rmvolumes", "2"},       {"STGGRPCLASS", "rmstggrpclass", "1"},
    {"STGGRPVOLUMES", "rmstggrpvolume", "1"}, {"STGGROUP", "rmstoragegroup", "1"},
    {"SYNCPARM", "rmsyncparm", "1"},      {"SYNCREPORT", "rmsyncreport", "1"},
    {"SYNCSCHED", "rmsyncsched", "1"},    {"SYNCSTAT", "rmsyncstatus", "1"},
    {"SYNCVOL", "rmsyncvol", "1"},
};

// An empty resource manager database only. The fix-up tests use it directly and insert their own
// rows; the tests that need an old object server use ExportTest.
class ResourceManagerTest : public zortest::ServerStepTest {
protected:
    PgDatabase rm{env, "RMDB"};

    void SetUp() override {
        ServerStepTest::SetUp();
        rm.loadDdlAsOwner(supportFile("resmgr.sql"));
        newSide(rm);
    }
    // One count per entry of kExports, in its order, so a table with two files appears twice.
    // Comparing two results shows whether a load changed the number of rows in any of these
    // tables.
    std::vector<std::string> counts() {
        std::vector<std::string> out;
        for (const Export& e : kExports) out.push_back(count(rm, e.table));
        return out;
    }
};

class ExportTest : public ResourceManagerTest {
protected:
    PgDatabase os{env, "OSDB"};

    // Goes as far as the loaded mapping table, so that a test can start with ExportOSData. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ResourceManagerTest::SetUp();
        os.loadDdlAsOwner(supportFile("objserver.sql"));
        oldSide(os);
        set(cb->QV8SchemaID, PgDatabase::tableSpace());
        ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;
        // Some tables get more rows than kExports expects, so a plain copy of everything would
        // fail the counts: two libraries for one rmserver row, two users for one rmaccess row, two
        // device managers for one rmdevmgr row, three volumes for two in rmvolumes.
        os.into("base_libraryserver", {"lib_libraryid", "lib_libraryname"}).add({1, "SELF"}).add({2, "LIBA"});
        os.into("base_access", {"acc_libraryid", "acc_userid", "acc_password"})
            .add({1, "U1", "not exported"})
            .add({2, "RMUSER", kAccessPassword});
        os.into("base_collections", {"col_collid", "col_collname", "col_stggroupid", "col_mgtclassid"})
            .add({10, "COLL1", 1, 1});
        os.into("base_devmgr", {"dev_devmgrid", "dev_enable", "dev_description", "dev_parameters"})
            .add({2, 1, "builtin", ""})
            .add({4, 1, "disk", "p=1"});
        os.into("base_mgtclass", {"mgc_mgtclassid", "mgc_mgtclassname"}).add({1, "MC1"});
        os.into("base_storageclass",
                {"stc_stgclassid", "stc_stgclassname", "stc_attributes", "stc_objectserverid", "stc_remotecollname"})
            .add({1, "SC1", 0, 1, ""});
        os.into("base_stgclsdevmgr", {"scd_stgclassid", "scd_devmgrid"}).add({1, 4});
        os.into("base_mgttransition", {"mgp_mgtclassid", "mgp_sequencenum", "mgp_stgclassid", "mgp_sinceenter"})
            .add({1, 1, 1, 0})
            .add({1, 2, 1, 5});
        // The inserts without a column list depend on the column order in objserver.sql; a change
        // there must be repeated in these values.
        os.exec("INSERT INTO \"OSADMIN\".base_objects VALUES "
                "('A.P1.V0', 10, 1, 1, 0, 0, 2, '/a', 'A', 100, '2020-01-01', '2020-01-01', '2020-01-01', "
                "'2020-01-01', 'A0001'), "
                "('Z.P1.V0', 10, 1, 1, 0, 0, 2, '/z', 'A', 100, '2020-01-01', '2020-01-01', '2020-01-01', "
                "'2020-01-01', 'Z0001')");
        os.exec("INSERT INTO \"OSADMIN\".base_objects_media VALUES "
                "('B.P1.V0', 10, 1, 1, 0, 0, '/b', 'S', 200, '2020-01-01', '2020-01-01', '2020-01-01', '2020-01-01', "
                "'P', 'V')");
        // Volume 3 is the one expected in VOLUMES2.DEL; its label is in lower case, so the test
        // also sees that the case is kept.
        os.exec("INSERT INTO \"OSADMIN\".base_volumes VALUES "
                "(1, 'SER1', 1, 0, 0, 100, 50, 0, 4, '2020-01-01', 'SYSTEM', ''), "
                "(2, 'SER2', 1, 0, 0, 100, 50, 0, 4, '2020-01-01', 'VOLA', 'shelf'), "
                "(3, 'SER3', 1, 0, 99, 300, 30, 1, 8, '2020-02-03', 'volm', '')");
        os.into("base_stggrpclass", {"sgc_stggroupid", "sgc_stgclassid"}).add({1, 1});
        os.into("base_stggrpvolume", {"sgv_stggroupid", "sgv_volumeid"}).add({1, 2});
        os.into("base_storagegroup", {"stg_stggroupid", "stg_stggroupname"}).add({1, "SG1"});
        os.exec("INSERT INTO \"OSADMIN\".base_syncparm VALUES (1, 1, '2020-01-01', '2020-01-02')");
        os.exec("INSERT INTO \"OSADMIN\".base_syncreport VALUES (1, 0, 5, 0, 'a', 'b')");
        os.exec("INSERT INTO \"OSADMIN\".base_syncsched VALUES (1, 'Y', 0, 2020, 1, 1, '0100', 0)");
        os.exec("INSERT INTO \"OSADMIN\".base_syncstatus VALUES (1, 0, 'ok')");
        os.exec("INSERT INTO \"OSADMIN\".base_syncvol VALUES (1, 2)");
        // Objects A and B are mapped, Z is not.
        writeRows("OSDBOBJS.DEL", [](Writer& w) {
            w.row("A.P1.V0", "NEWA", "image/tiff", 0, 0, 1, "2021-05-06-07.08.09.000000", "2021-01-02-03.04.05.000000",
                  "X", "X", "X", "X", 0);
            w.row("B.P1.V0", "NEWB", "video/mpeg", 0, 0, 1, "2021-05-06-07.08.09.000000", "2021-01-02-03.04.05.000000",
                  "X", "X", "X", "X", 0);
        });
        // No replicas: the file is there without a row, and the mapping load still has to return
        // 0. Both files must be written before that load.
        writeRows("OSDBREPLICAS.DEL", [](Writer&) {});
        ASSERT_EQ(LoadOSMappingTable(cb.get()), 0) << cb->ErrorMessage;
    }
};

TEST_F(ExportTest, TheObjectServerBecomesTheResourceManagersTables) {
    ASSERT_EQ(ExportOSData(cb.get()), 0) << cb->ErrorMessage;
    for (const Export& e : kExports) EXPECT_TRUE(zortest::fileExists(cwd.file(std::string(e.file) + ".DEL"))) << e.file;
    // The media volume's label becomes a path under the object server's name.
    EXPECT_EQ(zortest::readFile(cwd.file("VOLUMES2.DEL")),
              "3,\"SER3\",1,0,99,2,300,30,1,95,8,\"2020-02-03\",\"/OSDBvolm\",\"\",\"\",\"\"\n");
    struct stat st {};
    // Must come before LoadRMData, which removes the file when it succeeds. The mask 0777 drops
    // the file type bits, leaving the permissions to compare with 0600.
    ASSERT_EQ(stat(cwd.file("ACCESS.DEL").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(printed.find("./ACCESS.DEL holds the object server's passwords: it is readable by its owner only.\n"),
              std::string::npos)
        << printed;

    ASSERT_EQ(LoadRMData(cb.get()), 0) << cb->ErrorMessage;
    for (const Export& e : kExports) EXPECT_EQ(count(rm, e.table), e.rows) << e.table;
    // Only the mapped objects, under their new item ids and MIME types.
    EXPECT_EQ(rm.query("SELECT trim(obj_itemid), obj_volumeid, obj_mimetype, obj_createdate FROM \"RMADMIN\".rmobjects "
                       "ORDER BY 1"),
              (std::vector<Row>{{"NEWA", "2", "image/tiff", "2021-01-02 03:04:05"},
                                {"NEWB", "2", "video/mpeg", "2021-01-02 03:04:05"}}));
    // One row only: U1 and its password stay behind. The text "publickey" is not in the
    // base_access row; it is added on the way.
    EXPECT_EQ(rm.query("SELECT acc_password, acc_publickey FROM \"RMADMIN\".rmaccess"),
              (std::vector<Row>{{kAccessPassword, "publickey"}}));
    // The passwords' file went with the load, and no log or message file shows them.
    EXPECT_FALSE(zortest::fileExists(cwd.file("ACCESS.DEL")));
    // Scanned only after ACCESS.DEL is gone, since that file holds the password by design. An
    // empty result means nothing was found.
    zortest::SecretScanner secrets = zortest::SecretScanner::clusterPasswords();
    secrets.add(kAccessPassword);
    EXPECT_EQ(secrets.inTree(cwd.path()), "");
    EXPECT_EQ(secrets.inText(printed, "console"), "");
}

TEST_F(ExportTest, AFailingLoadLeavesTheResourceManagersTablesAsTheyWere) {
    ASSERT_EQ(ExportOSData(cb.get()), 0) << cb->ErrorMessage;
    // Kept in memory because the successful load below deletes the file, and the third load needs
    // it again.
    const std::string access = zortest::readFile(cwd.file("ACCESS.DEL"));
    const std::vector<std::string> empty(std::size(kExports), "0");

    // The tables of the 11 files before it have taken their rows by then, so all counts at 0 mean
    // that the whole load is one transaction. 23514 is the SQLSTATE of a check violation.
    rm.failNthChange("rmstggrpclass", 1, "23514");  // the 12th file's first row
    EXPECT_EQ(LoadRMData(cb.get()), ZOR_MIGERR_LOAD_RM_DATA);
    // The step returns its own code; the negative database code is reported separately here.
    EXPECT_LT(cb->ExtErrorCode, 0);
    EXPECT_EQ(counts(), empty);
    EXPECT_TRUE(zortest::fileExists(cwd.file("ACCESS.DEL")));  // kept until a load succeeds

    // The same files load without a new export, so the failure spoiled neither them nor the
    // tables.
    ASSERT_EQ(LoadRMData(cb.get()), 0) << cb->ErrorMessage;
    const std::vector<std::string> loaded = counts();
    zortest::writeFile(cwd.file("ACCESS.DEL"), access);
    EXPECT_EQ(LoadRMData(cb.get()), ZOR_MIGERR_LOAD_RM_DATA);  // the keys refuse the rows again
    // Compared with the loaded counts, not with 0: the refused load must neither add rows nor take
    // away those of the earlier one.
    EXPECT_EQ(counts(), loaded);
}

TEST_F(ResourceManagerTest, TheOperatorsMountPointsAreStoredAsTyped) {
    rm.into("rmmgttransition", {"mgp_mgtclassid", "mgp_sequencenum", "mgp_stgclassid", "mgp_sinceenter"})
        .add({1, 1, 1, 0})
        .add({1, 2, 1, 5})
        .add({2, 1, 1, 0});
    // VOLA and VOLB have no mount point and are asked for. VOLC already has /mnt/c and must keep
    // it. The last volume has an empty mount point too, but its logical name is a path, and no
    // prompt is expected for it.
    const char* volumes =
        "INSERT INTO \"RMADMIN\".rmvolumes VALUES "
        "(2, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLA', '', '', ''), "
        "(3, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLB', '', '', ''), "
        "(4, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLC', '/mnt/c', '', ''), "
        "(5, 'S', 1, 0, 99, 2, 1, 1, 0, 95, 1, '2020-01-01', '/OSDBVOLM', '', '', '')";
    rm.exec(volumes);
    // Taken in the order of the prompts, one for each. The quote in the second must reach the
    // table as data and not end an SQL literal.
    answers = {"/mnt/a", "/mnt/O'Brien"};
    ASSERT_EQ(zortest::SqlTest::connect(rm), 0);
    ASSERT_EQ(FixUpRMTables(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(printed,
              "Enter the mount point for Volume Label: VOLA\n"
              "Enter the mount point for Volume Label: VOLB\n");
    EXPECT_EQ(rm.query("SELECT vol_logicalname, vol_mountpoint FROM \"RMADMIN\".rmvolumes ORDER BY 1"),
              (std::vector<Row>{{"/OSDBVOLM", ""}, {"VOLA", "/mnt/a"}, {"VOLB", "/mnt/O'Brien"}, {"VOLC", "/mnt/c"}}));
    // Only 0 is turned into -1: the rows (1,1) and (2,1) change, while (1,2) keeps its 5.
    EXPECT_EQ(rm.query("SELECT mgp_sinceenter FROM \"RMADMIN\".rmmgttransition ORDER BY mgp_mgtclassid, mgp_sequencenum"),
              (std::vector<Row>{{"-1"}, {"5"}, {"-1"}}));

    // Nothing left to ask: no prompt, and the transition update is committed.
    printed.clear();
    // Gives the second run one row to change. With the two rows already at -1, the count below
    // must be 3, read outside the fix-up's own connection.
    rm.exec("UPDATE \"RMADMIN\".rmmgttransition SET mgp_sinceenter = 0 WHERE mgp_sequencenum = 2");
    ASSERT_EQ(FixUpRMTables(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(rm.query("SELECT count(*) FROM \"RMADMIN\".rmmgttransition WHERE mgp_sinceenter = -1"),
              (std::vector<Row>{{"3"}}));
}

// In both cases VOLA gets a good answer and VOLB fails, so there is always earlier work for the
// rollback to undo.
TEST_F(ResourceManagerTest, AMissingOrOverlongAnswerRollsTheFixUpBack) {
    rm.into("rmmgttransition", {"mgp_mgtclassid", "mgp_sequencenum", "mgp_stgclassid", "mgp_sinceenter"}).add({1, 1, 1, 0});
    rm.exec("INSERT INTO \"RMADMIN\".rmvolumes VALUES "
            "(2, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLA', '', '', ''), "
            "(3, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLB', '', '', '')");
    struct Case {
        std::deque<std::string> answers;
        int32_t code;
    };
    // The first case runs out of answers at the second prompt; the second gives 256 characters,
    // more than a mount point may have.
    const Case cases[] = {{{"/mnt/a"}, zormig::sql::kSqlBadArgument},
                          {{"/mnt/a", std::string(256, 'm')}, zormig::sql::kSqlTextTooLong}};
    // One connection serves both cases, so the second also shows that a failed fix-up leaves it
    // usable. The rollback restores the starting rows, which is why nothing is inserted again.
    ASSERT_EQ(zortest::SqlTest::connect(rm), 0);
    for (const Case& c : cases) {
        answers = c.answers;
        EXPECT_EQ(FixUpRMTables(cb.get()), c.code);
        EXPECT_STREQ(cb->ErrorMessage,
                     ("Error setting mount point for volume: VOLB Return Code: " + std::to_string(c.code) + "\n").c_str());
        // VOLA's accepted /mnt/a must be gone as well, and the transition below back at 0.
        EXPECT_EQ(rm.query("SELECT count(*) FROM \"RMADMIN\".rmvolumes WHERE vol_mountpoint <> ''"),
                  (std::vector<Row>{{"0"}}));
        EXPECT_EQ(rm.query("SELECT mgp_sinceenter FROM \"RMADMIN\".rmmgttransition"), (std::vector<Row>{{"0"}}));
    }
}

}  // namespace
