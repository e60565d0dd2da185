// The tool zorimpl running the server-side steps on the test cluster, as an operator would, with
// the answers on standard input.
#include <gtest/gtest.h>

#include "secrets.h"
#include "scripts_fixture.h"
#include "zorimpl_run.h"

namespace {

using zorls::Row;
using zormig::del::Writer;
using zortest::PgDatabase;

// Runs the tool through runZorimpl with its arguments and the text it will read from standard
// input, then compares the exit status, both output streams, the files in the working directory
// and the rows in the databases. The steps named in one call run in the order given and share what
// an earlier one set up, such as an open connection. The input therefore has to hold its lines in
// the order in which the tool and its steps ask for them. A step that fails ends the run, and its
// code reaches the caller through the exit status.
class ZorimplTest : public zortest::ServerStepTest {};

TEST_F(ZorimplTest, TheObjectServerStepsShareOneConnection) {
    PgDatabase os(env, "OSDB");
    os.loadDdlAsOwner(supportFile("objserver.sql"));
    writeRows("OSDBOBJS.DEL", [](Writer& w) {
        w.row("A.P1.V0", "NEWA", "image/tiff", 0, 0, 1, "2021-05-06-07.08.09", "2021-01-02-03.04.05", "X", "X", "X",
              "X", 0);
    });
    writeRows("OSDBREPLICAS.DEL", [](Writer&) {});
    // One password line serves three steps: a step that opened a connection of its own and asked
    // again would find the input at its end.
    const zortest::ToolRun r =
        zortest::runZorimpl({"--qv7-db", "OSDB", "--qv7-user", "OSADMIN", "--qv8-schema", PgDatabase::tableSpace(),
                             "os-prepare", "os-load-mapping", "os-export"},
                            os.ownerPassword() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares the first line alone, since the steps print more after it. Without any newline,
    // npos + 1 wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Password of OSADMIN on OSDB: \n");
    // NEWA is the second field of the row written above, so the load step has read that file.
    EXPECT_EQ(os.query("SELECT trim(zorobjectid) FROM \"OSADMIN\".qv2zorparts"), (std::vector<Row>{{"NEWA"}}));
    for (const char* f : {"LIBSRVR.DEL", "ACCESS.DEL", "OBJECTS.DEL", "SYNCVOL.DEL"})
        EXPECT_TRUE(zortest::fileExists(cwd.file(f))) << f;
    // The scans return an empty string when they find no password of the cluster.
    zortest::SecretScanner secrets = zortest::SecretScanner::clusterPasswords();
    EXPECT_EQ(secrets.inText(r.out + r.err, "the tool's output"), "");
    EXPECT_EQ(secrets.inTree(cwd.path()), "");
}

TEST_F(ZorimplTest, TheMountPointsAreAnsweredOnStandardInput) {
    PgDatabase rm(env, "RMDB");
    rm.loadDdlAsOwner(supportFile("resmgr.sql"));
    rm.exec("INSERT INTO \"RMADMIN\".rmmgttransition VALUES (1, 1, 1, 0), (1, 2, 1, 7)");
    rm.exec("INSERT INTO \"RMADMIN\".rmvolumes VALUES "
            "(2, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLA', '', '', ''), "
            "(3, 'S', 1, 0, 0, 0, 1, 1, 0, 95, 1, '2020-01-01', 'VOLB', '', '', '')");
    // The second answer has leading blanks and an apostrophe: the blanks are to be dropped, and
    // the quote must reach the column as it is without ending an SQL literal.
    const zortest::ToolRun r = zortest::runZorimpl({"--qv8-db", "RMDB", "--qv8-user", "RMADMIN", "rm-fixup"},
                                                   rm.ownerPassword() + "\n/mnt/a\n  /mnt/O'Brien\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Password of RMADMIN on RMDB: \n"
              "Enter the mount point for Volume Label: VOLA\n"
              "Enter the mount point for Volume Label: VOLB\n");
    EXPECT_EQ(rm.query("SELECT vol_logicalname, vol_mountpoint FROM \"RMADMIN\".rmvolumes ORDER BY 1"),
              (std::vector<Row>{{"VOLA", "/mnt/a"}, {"VOLB", "/mnt/O'Brien"}}));
    // The 0 in the first transition becomes -1, while the 7 in the second is left alone.
    EXPECT_EQ(rm.query("SELECT mgp_sinceenter FROM \"RMADMIN\".rmmgttransition ORDER BY mgp_sequencenum"),
              (std::vector<Row>{{"-1"}, {"7"}}));
}

TEST_F(ZorimplTest, AFailingStepGivesItsCodeAndMessage) {
    PgDatabase os(env, "OSDB");
    const zortest::ToolRun r =
        zortest::runZorimpl({"--qv7-db", "OSDB", "--qv7-user", "OSADMIN", "os-connect", "os-export"}, "wrong password\n");
    // An exit status keeps eight bits, so 22001 arrives as 22001 % 256 = 241. The full code is in
    // the message.
    EXPECT_EQ(r.status, ZOR_MIGERR_CONNECT_OLD_DB % 256);
    // rfind from position 0 can match at the start only. The server's return code after this
    // prefix is left out of the comparison.
    EXPECT_EQ(r.err.rfind("zorimpl: os-connect failed with 22001\nError Connecting to the QV7 Database.  DB Name: OSDB "
                          "Admin ID: OSADMIN Connect Return Code: ", 0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find("wrong password"), std::string::npos);
    EXPECT_FALSE(zortest::fileExists(cwd.file("LIBSRVR.DEL")));  // the steps after it did not run
}

}  // namespace

namespace {

class ZorimplTextPartTest : public zortest::TextPartTest {};

// os-text-parts on the connection os-connect opened: the questions and the password on standard
// input, the runner's lines on standard output.
TEST_F(ZorimplTextPartTest, TheTextPartsAreMarkedOnTheObjectServersConnection) {
    addTextPart("OBJ1", "AB_1");
    textPartRows("AB_1");
    zormig::Disconnect();  // the tool opens its own
    // The input follows the questions: the object server's password, the library server's name,
    // its admin ID, then its password.
    const zortest::ToolRun r =
        zortest::runZorimpl({"--qv7-db", "OSDB", "--qv7-user", "OSADMIN", "os-connect", "os-text-parts"},
                            os.ownerPassword() + "\nQV8DB\nQV8ADMIN\n" + ls.ownerPassword() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Password of OSADMIN on OSDB: \n"
              "Found resource which must be indexed for text search.\n"
              "The migration utility will need to connect to the QV8\n"
              "Library server\n"
              "Enter the QV8 Library server name\n"
              "Enter the QV8 Library server admin ID\n"
              "Password of QV8ADMIN on QV8DB: \n"
              "line 2: done\nline 3: done\nline 4: done\n");
    EXPECT_EQ(marked()[0][1], zorls::Value("1"));
    EXPECT_FALSE(zortest::fileExists(cwd.file("textupdate.bat")));
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inText(r.out + r.err, "the tool's output"), "");
}

class ZorimplTimeUpdateTest : public zortest::TimeUpdateTest {};

// ls-time-updates: the library server's password asked by the tool, the resource manager's by the
// step when it finds an object.
TEST_F(ZorimplTimeUpdateTest, TheTimeStampsReachTheResourceManager) {
    partRows("ZORUT00300001", "'ITEM' || g", 2, "1", "timestamp '2021-01-02 03:04:05'", "timestamp '2021-01-02 03:04:06'");
    objects("'ITEM' || g", 2, 1);
    // For this step the --qv7 options name the resource manager's database and user, not an object
    // server.
    const zortest::ToolRun r = zortest::runZorimpl(
        {"--qv8-db", "QV8DB", "--qv8-user", "QV8ADMIN", "--qv8-schema", "QV8ADMIN", "--qv7-db", "RMDB", "--qv7-user",
         "RMADMIN", "ls-time-updates"},
        ls.ownerPassword() + "\n" + rm.ownerPassword() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Password of QV8ADMIN on QV8DB: \nPassword of RMADMIN on RMDB: \nline 2: done\nline 3: done\nline 4: done\n");
    // The two stamps differ by one second, so a mix-up of the two columns would show.
    EXPECT_EQ(stamps("true"), (std::vector<Row>{{"2", "2021-01-02 03:04:05", "2021-01-02 03:04:06", "2"}}));
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inText(r.out + r.err, "the tool's output"), "");
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inTree(cwd.path()), "");
}

}  // namespace
