package theWizard;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// The whole migration on the test cluster: the wizard's native calls in the wizard's order, then the
// server-side steps as an operator runs them with zorimpl (answers and passwords on standard
// input), then a table of checking queries, a second run, the secret scan and the rows of the new
// tables. A line per step; exits non-zero when a step or a check fails.
//
// The world: the old library server OLDLS (QV7DB) with a small old system, its object server OS1
// (OSDB, named so in the database directory) with objects, a media object, a volume and an access
// row, the new library server NEWLS (the definition server and QV8DB with the new library server's
// tables), the resource manager's database RMDB.
public class MigrationRun {
    static final NativeFunctionList lib = new NativeFunctionList();
    static final List<String> failures = new ArrayList<>();
    // Everything the steps printed, for the secret scan.
    static final StringBuilder output = new StringBuilder();

    static void report(String step, boolean ok, String detail) {
        System.out.println((ok ? "ok   " : "FAIL ") + step + (detail.isEmpty() ? "" : ": " + detail));
        if (!ok) failures.add(step);
    }

    // A native call of the wizard: its result and what it printed.
    static BridgeTest.Run call(String step, String expected, BridgeTest.Native n, MigrationParams p) {
        BridgeTest.Run r = BridgeTest.printed(n, p);
        output.append(r.out());
        report(step, expected.equals(r.result()), r.result() + (r.out().isEmpty() ? "" : " | " + r.out().strip()));
        return r;
    }

    // zorimpl run as an operator runs it: the exit status expected, what it printed.
    static TestHarness.Tool zorimpl(int status, Path dir, String input, String... args) {
        TestHarness.Tool t = TestHarness.zorimpl(dir.toString(), input, args);
        output.append(t.out()).append(t.err());
        String steps = String.join(" ", Arrays.stream(args).filter(a -> a.matches("[a-z]+-[a-z-]+")).toList());
        report("zorimpl " + steps + " in " + dir.getFileName(), t.status() == status,
                "exit " + t.status() + (t.err().isEmpty() ? "" : " | " + t.err().strip()));
        return t;
    }

    static void expect(String what, Object expected, Object actual) {
        report(what, expected.equals(actual), String.valueOf(actual));
    }

    record Check(String what, String dsn, String sql, String expected) {}

    // The old system: a language, a content class, a privilege set, an ACL with a user's and a
    // group's entry, two users in a group (with their old passwords), two work baskets in a
    // workflow, an object server paired with the seeded resource manager RMLOCAL (1) and its
    // collection.
    static final String OLD_SYSTEM = """
            INSERT INTO kovlangs (langcode, langname) VALUES ('DEU', 'Deutsch');
            INSERT INTO kovcontentclass (contentclass, classname, classdesc, mimetype)
                VALUES (600, 'TXT', 'Text', 'text/plain');
            INSERT INTO kovprivsets (privsetcode, privsetname, privsetdesc, privbitmap)
                VALUES (7, 'CLERK', 'desk clerks', '\\x000001');
            INSERT INTO kovaclnames (accesslistcode, aclname, acldesc) VALUES (5, 'CLAIMS', 'claims desk');
            INSERT INTO kovobjservers (objservcode, objservname, objservtext) VALUES (1, 'OS1', 'first server');
            INSERT INTO kovcollname (objservcode, smscollcode, collname) VALUES (1, 10, 'COLL1');
            INSERT INTO kovsyssettings (settingskey, pwdexpiration) VALUES (1, '2031-12-31');
            INSERT INTO kovpatrons (userid, username, userkind, password, privsetcode, objservcode, smscollcode)
                VALUES (10, 'ALICE', 0, 'Alice-0ld-pw', 7, 1, 10), (11, 'BOB', 0, 'Bob-0ld-pw', 7, 1, 10),
                       (20, 'CLERKS', 1, '', 7, 0, 0);
            INSERT INTO kovpatrongroup (groupuserid, patronuserid) VALUES (20, 10), (20, 11);
            INSERT INTO kovaccesslist (accesslistcode, userid, privsetcode) VALUES (5, 10, 7), (5, 20, 7);
            INSERT INTO kovworkbaskets (itemid, wbname, accesslistcode, created, changed, nodevalue, sparevalue,
                    listvalue)
                VALUES ('WB00000000000001', 'INTAKE', 5, '2001-02-03 04:05:06', '2002-03-04 05:06:07', 1, 2, 3),
                       ('WB00000000000002', 'REVIEW', 5, '2001-02-03 04:05:06', '2002-03-04 05:06:07', 1, 2, 3);
            INSERT INTO kovworkflows (itemid, wfname, accesslistcode, created, changed)
                VALUES ('WF00000000000001', 'CLAIMFLOW', 5, '2004-05-06 07:08:09', '2005-06-07 08:09:10');
            INSERT INTO kovwfsteps (wfitemid, stepnum, wbitemid)
                VALUES ('WF00000000000001', 1, 'WB00000000000001'), ('WF00000000000001', 2, 'WB00000000000002');
            """;

    // The object server's own tables (as the resource-manager tests fill them).
    static final String OBJECT_SERVER = """
            INSERT INTO base_libraryserver VALUES (1, 'SELF'), (2, 'NEWLS');
            INSERT INTO base_access VALUES (2, 'RMUSER', 'Os-acc3ss-pw');
            INSERT INTO base_collections VALUES (10, 'COLL1', 1, 1);
            INSERT INTO base_devmgr VALUES (4, 1, 'disk', 'p=1');
            INSERT INTO base_mgtclass VALUES (1, 'MC1');
            INSERT INTO base_storageclass VALUES (1, 'SC1', 0, 1, '');
            INSERT INTO base_stgclsdevmgr VALUES (1, 4);
            INSERT INTO base_mgttransition VALUES (1, 1, 1, 0), (1, 2, 1, 5);
            INSERT INTO base_objects VALUES ('A.P1.V0', 10, 1, 1, 0, 0, 2, '/a', 'A', 100, '2020-01-01',
                '2020-01-01', '2020-01-01', '2020-01-01', 'A0001');
            INSERT INTO base_objects_media VALUES ('B.P1.V0', 10, 1, 1, 0, 0, '/b', 'S', 200, '2020-01-01',
                '2020-01-01', '2020-01-01', '2020-01-01', 'P', 'V');
            INSERT INTO base_volumes VALUES (2, 'SER2', 1, 0, 0, 100, 50, 0, 4, '2020-01-01', 'VOLA', 'shelf');
            INSERT INTO base_stggrpclass VALUES (1, 1);
            INSERT INTO base_stggrpvolume VALUES (1, 2);
            INSERT INTO base_storagegroup VALUES (1, 'SG1');
            """;

    public static void main(String[] args) throws Exception {
        TestHarness.makeWorld();
        TestHarness.addDatabase("QV8DB", "newlibserver.sql");
        TestHarness.addDatabase("OSDB", "objserver.sql");
        TestHarness.addDatabase("RMDB", "resmgr.sql");
        TestHarness.nameServer("OS1", "OSDB");
        TestHarness.exec("QV7DB", OLD_SYSTEM);
        TestHarness.makePartAttrClass("QV7DB");
        TestHarness.exec("OSDB", OBJECT_SERVER);
        final String oldPassword = TestHarness.password("QV7ADMIN"), newPassword = TestHarness.password("QV8ADMIN");
        Path root = Files.createTempDirectory("zormigration");
        try {
            MigrationParams p = new MigrationParams();
            call("InitializeBackend", "OK", lib::InitializeBackend, p);
            BridgeTest.logins(p, "OLDLS", "QV7ADMIN", oldPassword, "NEWLS", "QV8ADMIN", newPassword);
            call("VerifyQV7Auth", "OK", lib::VerifyQV7Auth, p);
            call("VerifyQV8Auth", "OK", lib::VerifyQV8Auth, p);
            call("CheckExistingMigData", "OK", lib::CheckExistingMigData, p);
            report("no earlier data", p.ErrorCode == 22011, "ErrorCode " + p.ErrorCode);
            Receivers.Values privs = new Receivers.Values(), codes = new Receivers.Values(),
                    names = new Receivers.Values(), servers = new Receivers.Values(), rms = new Receivers.Values();
            call("getPrivSetListNative", "OK", q -> lib.getPrivSetListNative(q, privs), p);
            call("getLanguageListNative", "OK", q -> lib.getLanguageListNative(q, codes, names), p);
            call("getObjServerListNative", "OK", q -> lib.getObjServerListNative(q, servers), p);
            report("the object servers", servers.calls.equals(List.of("[1] [OS1" + " ".repeat(23) + "] [first server]")), servers.calls.toString());
            call("getResMgrListNative", "OK", q -> lib.getResMgrListNative(q, rms), p);
            p.CodePage = 1208;
            p.LangCode = "ENU";
            p.ExportPath = root.toString();
            p.MigItemNames = true;
            call("setOStoRMMapping", "OK", q -> lib.setOStoRMMapping(q, new int[] {1}, new int[] {1}), p);
            Receivers.SysDefProgress progress = new Receivers.SysDefProgress();
            call("migrateSysDef", "OK", q -> lib.migrateSysDef(q, progress), p);
            call("ComputeSize", "OK", lib::ComputeSize, p);
            Receivers.Checks checks = new Receivers.Checks();
            call("CheckUserDataMigrationNative", "OK", q -> lib.CheckUserDataMigrationNative(q, checks), p);
            Receivers.Progress exported = new Receivers.Progress();
            call("PrepareUserDataNative", "OK", q -> lib.PrepareUserDataNative(q, exported), p);

            Path os1 = root.resolve("OS1"), data = root.resolve("OLDLS");
            final String osPassword = TestHarness.password("OSADMIN"), rmPassword = TestHarness.password("RMADMIN");
            // The object server's own tables to the resource manager's: the mapping rows of its parts
            // come once the fixture has parts (os-load-mapping).
            TestHarness.Tool prepare = zorimpl(0, os1, osPassword + "\n", "--qv7-db", "OS1", "--qv7-user", "OSADMIN",
                    "--qv8-schema", TestHarness.tableSpace(), "os-prepare", "os-export");
            expect("the object server's passwords announced",
                    true, prepare.out().contains("ACCESS.DEL holds the object server's passwords"));
            TestHarness.Tool rm = zorimpl(0, os1, rmPassword + "\n/mnt/vola\n", "--qv8-db", "RMDB", "--qv8-user",
                    "RMADMIN", "rm-load", "rm-fixup");
            expect("rm-fixup asks for the mount point",
                    "Password of RMADMIN on RMDB: \nEnter the mount point for Volume Label: VOLA\n", rm.out());
            zorimpl(0, data, newPassword + "\n", "--qv8-db", "NEWLS", "--qv8-user", "QV8ADMIN", "--qv8-schema",
                    "QV8ADMIN", "ls-load", "ls-reset");
            // The post-load scripts: no text part and no object of a part, so nothing is asked after
            // the passwords of the connections.
            TestHarness.Tool texts = zorimpl(0, os1, osPassword + "\n", "--qv7-db", "OS1", "--qv7-user", "OSADMIN",
                    "os-connect", "os-text-parts");
            expect("os-text-parts asks nothing", "Password of OSADMIN on OS1: \n", texts.out());
            TestHarness.Tool times = zorimpl(0, data, newPassword + "\n", "--qv8-db", "NEWLS", "--qv8-user",
                    "QV8ADMIN", "--qv8-schema", "QV8ADMIN", "--qv7-db", "RMDB", "--qv7-user", "RMADMIN",
                    "ls-time-updates");
            expect("ls-time-updates asks nothing", "Password of QV8ADMIN on NEWLS: \n", times.out());

            final List<Check> table = List.of(
                    new Check("languages mapped", "QV7DB", "SELECT qvlangcode FROM qv2zorlangs ORDER BY 1", "DEU;ENU"),
                    new Check("content class mapped", "QV7DB",
                            "SELECT qvcclass, zormimetypeid FROM qv2zorccs WHERE qvcclass = 600", "600|1000"),
                    new Check("privilege set mapped", "QV7DB",
                            "SELECT qvprivcode, zorprivcode FROM qv2zorprivs WHERE qvprivcode = 7", "7|1000"),
                    new Check("ACL mapped", "QV7DB",
                            "SELECT qvaclcode, zoraclcode FROM qv2zoracls WHERE qvaclcode = 5", "5|1000"),
                    new Check("object server paired", "QV7DB", "SELECT qvoscode, zorrmcode FROM qv2zorrms", "1|1"),
                    new Check("collection mapped", "QV7DB",
                            "SELECT qvoscode, qvcollectioncode FROM qv2zorcollections", "1|10"),
                    new Check("users and the group mapped", "QV7DB",
                            "SELECT qvuserid, rtrim(zoruserid) FROM qv2zorusers WHERE qvuserid > 0 ORDER BY 1", "10|ALICE;11|BOB;20|CLERKS"),
                    new Check("memberships mapped", "QV7DB",
                            "SELECT rtrim(groupid), rtrim(userid) FROM qv2zorgroups ORDER BY 1, 2",
                            "CLERKS|ALICE;CLERKS|BOB"),
                    new Check("ACL entries mapped", "QV7DB",
                            "SELECT qvaclcode, qvuserid FROM qv2zoraclusers WHERE qvaclcode = 5 ORDER BY 2", "5|10;5|20"),
                    new Check("work baskets mapped", "QV7DB", "SELECT qvwbitemid FROM qv2zorwbs ORDER BY 1",
                            "WB00000000000001;WB00000000000002"),
                    new Check("workflow mapped", "QV7DB", "SELECT qvwfitemid FROM qv2zorwfs", "WF00000000000001"),
                    new Check("the resource manager's access row", "RMDB",
                            "SELECT acc_userid, acc_password FROM rmaccess", "RMUSER|Os-acc3ss-pw"),
                    new Check("the mount point as typed", "RMDB",
                            "SELECT vol_logicalname, vol_mountpoint FROM rmvolumes ORDER BY 1", "VOLA|/mnt/vola"),
                    new Check("transitions", "RMDB",
                            "SELECT mgp_sinceenter FROM rmmgttransition ORDER BY mgp_sequencenum", "-1;5"));
            for (Check c : table) expect("check: " + c.what(), c.expected(), TestHarness.query(c.dsn(), c.sql()));
            expect("check: the group's members on the new library server", "CLERKS|ALICE;CLERKS|BOB",
                    TestHarness.server("GROUPMEMBERS"));
            expect("ACCESS.DEL is gone", false, Files.exists(os1.resolve("ACCESS.DEL")));

            // Run again: earlier data, nothing defined twice, nothing exported again.
            call("CheckExistingMigData again", "OK", lib::CheckExistingMigData, p);
            expect("earlier data", 22010, p.ErrorCode);
            Receivers.SysDefProgress again = new Receivers.SysDefProgress();
            call("migrateSysDef again", "OK", q -> lib.migrateSysDef(q, again), p);
            expect("no definition made twice", false, again.calls.contains("2 1 0"));
            call("ComputeSize again", "OK", lib::ComputeSize, p);
            Receivers.Checks found = new Receivers.Checks();
            call("CheckUserDataMigrationNative again", "OK", q -> lib.CheckUserDataMigrationNative(q, found), p);
            // The links, check-out and work-position files were written; the parts step, which has
            // no part to export yet, leaves none.
            expect("the export steps found done", "[0, 4, 4, 4, 4]", found.states);

            final String runDir = Path.of("").toAbsolutePath().toString();
            final StringBuilder leaks = new StringBuilder();
            for (String secret : List.of("Os-acc3ss-pw", "Alice-0ld-pw", "Bob-0ld-pw"))
                leaks.append(TestHarness.secretsIn(secret, root.toString(), output.toString()))
                        .append(TestHarness.secretsIn(secret, runDir, ""));
            expect("no password in migration.log, the run's files or any output", "", leaks.toString());

            for (String[] db : new String[][] {{"RMDB", "rm%"}, {"OSDB", "qv2zor%"}, {"QV8DB", "zorst%"}}) {
                String tables = TestHarness.query(db[0], "SELECT table_name FROM information_schema.tables WHERE "
                        + "table_schema = current_user AND table_name LIKE '" + db[1] + "' ORDER BY 1");
                for (String t : tables.split(";"))
                    System.out.println("     " + db[0] + " " + t + ": "
                            + TestHarness.query(db[0], "SELECT count(*) FROM " + t) + " rows");
            }
        } finally {
            BridgeTest.removeTree(root);
            TestHarness.dropWorld();
        }
        System.out.println(failures.isEmpty() ? "the migration ran" : failures.size() + " steps or checks failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
