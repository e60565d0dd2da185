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
    // collection; the index classes 5 (Invoices: attributes 12 and 7, the multi-valued 21) and 9
    // (Letters: attribute 13), named in ENU. (Class 6 and attributes 40 to 42 are the old system's
    // own, mapped by default; class 8 holds the parts' attribute rows.)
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
            INSERT INTO kovindexclass (indxclascode, accesslistcode, objservcode, smscollcode, maxversions)
                VALUES (5, 5, 1, 10, 1), (9, 5, 1, 10, 1);
            INSERT INTO kovkeywords (keywordclass, keywordcode, langcode, keywordname)
                VALUES (2, 5, 'ENU', 'Invoices'), (2, 9, 'ENU', 'Letters'), (1, 12, 'ENU', 'Customer'),
                       (1, 7, 'ENU', 'Amount'), (1, 21, 'ENU', 'Tags'), (1, 13, 'ENU', 'Sender');
            INSERT INTO kovattrs (attributeid, attributetype, attrlength, attrscale, userflags)
                VALUES (12, 449, 20, 0, 0), (7, 497, 4, 0, 0), (21, 448, 10, 0, 0), (13, 453, 8, 0, 0);
            INSERT INTO kovclassattrs (indxclascode, attributeid, sequencenum, attrflags)
                VALUES (5, 12, 1, 0), (5, 7, 2, 0), (5, 21, 3, 0), (9, 13, 1, 0);
            INSERT INTO kovmvtables (mvttablename, indxclascode, attributeid) VALUES ('MVT0000500021', 5, 21);
            """;

    // The classes' items (their attribute tables made with the parts' class), their parts of the
    // five part types on OS1 (collection 10): three parts of the first item, two of the second;
    // links of both kinds, two check-outs, items in a work basket, in the workflow and suspended.
    static final String ITEMS = """
            INSERT INTO kovitems (itemid, indxclascode, accesslistcode, semtype, created, changed)
                VALUES ('ITEM000000000001', 5, 5, 1, '2001-01-01 01:01:01', '2001-01-01 01:01:01'),
                       ('ITEM000000000002', 9, 5, 1, '2001-02-02 02:02:02', '2001-02-02 02:02:02'),
                       ('ITEM000000000003', 5, 5, 1, '2001-03-03 03:03:03', '2001-03-03 03:03:03');
            INSERT INTO avt00005 (itemid, attribute00012, attribute00007, itemname)
                VALUES ('ITEM000000000001', 'a,"b"', 7, 'Invoice "one"'), ('ITEM000000000003', NULL, NULL, NULL);
            INSERT INTO avt00009 (itemid, attribute00013, itemname) VALUES ('ITEM000000000002', 'LETTER02', 'two');
            INSERT INTO mvt0000500021 (itemid, attribute00021)
                VALUES ('ITEM000000000001', 'x'), ('ITEM000000000001', 'y,z');
            INSERT INTO kovparts (itemid, reptype, partnum, partlen, versionnum, created, changed, objservcode,
                    smscollcode, partflags, contentclass, partloc, affiliations, partseqnumber, partdescr)
                VALUES ('ITEM000000000001', 'BASE', 1, 100, 2, '2002-01-01 00:00:00.000123', '2002-01-02 00:00:00',
                        1, 10, 16640, 600, 'loc', 128, 1, ''),
                       ('ITEM000000000001', 'BASE', 2, 200, 1, '2002-02-01 00:00:00.000002', '2002-02-02 00:00:00',
                        1, 10, 320, 600, 'loc', 128, 1, ''),
                       ('ITEM000000000001', 'BASE', 26, 300, 2, '2002-03-01 00:00:00.000003', '2002-03-02 00:00:00',
                        1, 10, 8, 600, 'loc', 16, 1, ''),
                       ('ITEM000000000002', 'BASE', 1, 400, 3, '2002-04-01 00:00:00.000004', '2002-04-02 00:00:00',
                        1, 10, 0, 600, 'loc', 8, 1, ''),
                       ('ITEM000000000002', 'BASE', 2, 500, 1, '2002-05-01 00:00:00.000005', '2002-05-02 00:00:00',
                        1, 10, 0, 600, 'loc', 64, 1, '');
            INSERT INTO kovlinks (linkitemid, childitemid, parentitemid, changed, linkkind)
                VALUES ('LINK000000000001', 'ITEM000000000002', 'ITEM000000000001', '2004-01-01 00:00:00', 1),
                       ('LINK000000000002', 'ITEM000000000003', 'ITEM000000000001', '2004-01-02 00:00:00', 2);
            INSERT INTO kovcheckedout (itemid, username, groupid, created)
                VALUES ('ITEM000000000001', 'ALICE', 'CLERKS', '2004-02-02 00:00:00'),
                       ('ITEM000000000002', 'BOB', 'CLERKS', '2004-02-03 00:00:00');
            INSERT INTO kovwipitems (itemid, wbitemid, wfitemid, priority, entered)
                VALUES ('ITEM000000000001', 'WB00000000000001', NULL, 5, '2005-05-05 05:05:05'),
                       ('ITEM000000000003', 'WB00000000000001', 'WF00000000000001', 7, '2005-07-07 07:07:07');
            INSERT INTO kovsuspitems (itemid, wbitemid, wfitemid, priority, suspendreason, suspenduserid,
                    resumeaction, suspended, resumetime)
                VALUES ('ITEM000000000002', 'WB00000000000002', 'WF00000000000001', 11, 12, 13, 14,
                        '2006-01-01 01:01:01', '2006-02-02 02:02:02');
            """;

    // Earlier versions of two parts and a replica of the third part of the first item, in the work
    // tables the old library server's verification makes.
    static final String VERSIONS = """
            INSERT INTO kovpartsext (itemid, reptype, partnum, partlen, versionnum, created, changed, objservcode,
                    smscollcode, partflags, contentclass, partloc, affiliations, partseqnumber, partdescr)
                VALUES ('ITEM000000000001', 'BASE', 1, 90, 1, '2001-12-01 00:00:00.000011', '2001-12-02 00:00:00',
                        1, 10, 256, 600, 'loc', 128, 1, ''),
                       ('ITEM000000000002', 'BASE', 1, 390, 2, '2001-11-01 00:00:00.000012', '2001-11-02 00:00:00',
                        1, 10, 16384, 600, 'loc', 128, 1, '');
            INSERT INTO kovcopies (itemid, reptype, partnum, partlen, versionnum, created, changed, objservcode,
                    smscollcode, partflags, contentclass, partloc, affiliations, partseqnumber, partdescr)
                VALUES ('ITEM000000000001', 'BASE', 26, 300, 2, '2003-01-01 00:00:00.000021', '2003-01-02 00:00:00',
                        1, 10, 16456, 600, 'loc', 16, 1, '');
            """;

    // The rows of the loaded tables, in a form to compare.
    static final String LOADED = "SELECT (SELECT string_agg(i::text, ',' ORDER BY i::text) FROM zorstitems001001 i), "
            + "(SELECT string_agg(c::text, ',' ORDER BY c::text) FROM zorstcheckedout c), "
            + "(SELECT string_agg(r::text, ',' ORDER BY r::text) FROM zorut01000001 r), "
            + "(SELECT string_agg(w::text, ',' ORDER BY w::text) FROM zorut00204001 w), "
            + "(SELECT count(*) FROM zorstri001001)";

    // The object server's own tables (as the resource-manager tests fill them), with the objects of
    // the parts and the replica under their old names.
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
            INSERT INTO base_objects VALUES
                ('ITEM0000.00000001.BASE.P1.V1', 10, 1, 1, 0, 0, 2, '/p', 'A', 100, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'TEXT0001.TXT'),
                ('ITEM0000.00000001.BASE.P2.V0', 10, 1, 1, 0, 0, 2, '/p', 'A', 200, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'PART0002.TIF'),
                ('ITEM0000.00000001.BASE.P1A.V1', 10, 1, 1, 0, 0, 2, '/p', 'A', 300, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'PART0026.TIF'),
                ('ITEM0000.00000001.BASE.P1A.V2', 10, 1, 1, 0, 0, 2, '/p', 'A', 300, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'COPY0026.TIF'),
                ('ITEM0000.00000002.BASE.P1.V2', 10, 1, 1, 0, 0, 2, '/p', 'A', 400, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'PART0201.TIF'),
                ('ITEM0000.00000002.BASE.P2.V0', 10, 1, 1, 0, 0, 2, '/p', 'A', 500, '2020-01-01', '2020-01-01',
                    '2020-01-01', '2020-01-01', 'PART0202.TIF');
            INSERT INTO base_volumes VALUES (2, 'SER2', 1, 0, 0, 100, 50, 0, 4, '2020-01-01', 'VOLA', 'shelf');
            INSERT INTO base_stggrpclass VALUES (1, 1);
            INSERT INTO base_stggrpvolume VALUES (1, 2);
            INSERT INTO base_storagegroup VALUES (1, 'SG1');
            """;

    // The text part's reference: its new item id, version, the administrator, the resource
    // manager's address, the collection, the object's file, the resource manager's access data, 26
    // blanks, the object's size, the port, 1, the library server.
    static final String TEXT_REFERENCE = "ITEM0000000000010000000001#2#QV8ADMIN#127.0.0.1#COLL1#TEXT0001.TXT#/zorrm#"
            + " ".repeat(26) + "#100#7500#1#NEWLS##";

    // Columns of the definition server's rows of a table whose first column is at least `from`.
    static String defined(String table, int from, int... columns) {
        List<String> rows = new ArrayList<>();
        for (String row : TestHarness.server(table).split(";")) {
            String[] cells = row.split("\\|", -1);
            if (Integer.parseInt(cells[0]) < from) continue;
            List<String> picked = new ArrayList<>();
            for (int k : columns) picked.add(cells[k]);
            rows.add(String.join("|", picked));
        }
        return String.join(";", rows);
    }

    // One value of the old library server's mapping tables.
    static int mapped(String sql) {
        return Integer.parseInt(TestHarness.query("QV7DB", sql));
    }

    // The new library server makes a table for each component type it defines: those of the two
    // classes, named by the component ids and attribute ids the run's definitions got (class 5's
    // root component holds its two single-valued attributes and the item's name, its child
    // component the multi-valued one; each root's parts component is the id after it).
    static void makeComponentTables() {
        final String root = "SELECT zorrootcompid FROM qv2zorrootcomps WHERE qvindexclassid = ";
        final int invoices = mapped(root + 5), letters = mapped(root + 9);
        final int tags = mapped("SELECT zorchildcompid FROM qv2zorchildcomps WHERE mvttablename = 'MVT0000500021'");
        java.util.function.IntFunction<String> attr = old -> String.format("ATTR%05d",
                mapped("SELECT zorattrid FROM qv2zorattrs WHERE qvattrid = " + old));
        java.util.function.IntFunction<String> table = id -> String.format("ZORUT%05d001", id);
        TestHarness.exec("QV8DB", "CREATE TABLE " + table.apply(invoices) + " (LIKE ZORROOTCOMPONENT, "
                + attr.apply(12) + " VARCHAR(20), " + attr.apply(7) + " INTEGER, ITEMNAME VARCHAR(121));\n"
                + "CREATE TABLE " + table.apply(invoices + 1) + " (LIKE ZORPARTSCOMPONENT);\n"
                + "CREATE TABLE " + table.apply(letters) + " (LIKE ZORROOTCOMPONENT, " + attr.apply(13) + " CHAR(8), ITEMNAME VARCHAR(121));\n"
                + "CREATE TABLE " + table.apply(letters + 1) + " (LIKE ZORPARTSCOMPONENT);\n"
                + "CREATE TABLE " + table.apply(tags) + " (LIKE ZORCHILDCOMPONENT, " + attr.apply(21) + " VARCHAR(10));\n");
    }

    public static void main(String[] args) throws Exception {
        Path root = Files.createTempDirectory("zormigration");
        try {
            TestHarness.makeWorld();
            TestHarness.addDatabase("QV8DB", "newlibserver.sql");
            TestHarness.addDatabase("OSDB", "objserver.sql");
            TestHarness.addDatabase("RMDB", "resmgr.sql");
            TestHarness.nameServer("OS1", "OSDB");
            TestHarness.exec("QV7DB", OLD_SYSTEM);
            TestHarness.makePartAttrClass("QV7DB");
            TestHarness.exec("QV7DB", ITEMS);
            TestHarness.exec("OSDB", OBJECT_SERVER);
            final String oldPassword = TestHarness.password("QV7ADMIN"), newPassword = TestHarness.password("QV8ADMIN");
            MigrationParams p = new MigrationParams();
            call("InitializeBackend", "OK", lib::InitializeBackend, p);
            BridgeTest.logins(p, "OLDLS", "QV7ADMIN", oldPassword, "NEWLS", "QV8ADMIN", newPassword);
            call("VerifyQV7Auth", "OK", lib::VerifyQV7Auth, p);
            TestHarness.exec("QV7DB", VERSIONS);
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
            makeComponentTables();
            // The workflow library's names of the resource manager's collections.
            TestHarness.exec("QV8DB", "INSERT INTO zorwfcollections VALUES ('RMDB', 1, " + mapped(
                    "SELECT zorcollectioncode FROM qv2zorcollections WHERE qvoscode = 1 AND qvcollectioncode = 10")
                    + ", 'COLL1')");
            call("ComputeSize", "OK", lib::ComputeSize, p);
            Receivers.Checks checks = new Receivers.Checks();
            call("CheckUserDataMigrationNative", "OK", q -> lib.CheckUserDataMigrationNative(q, checks), p);
            Receivers.Progress exported = new Receivers.Progress();
            call("PrepareUserDataNative", "OK", q -> lib.PrepareUserDataNative(q, exported), p);

            Path os1 = root.resolve("OS1"), data = root.resolve("OLDLS");
            final String osPassword = TestHarness.password("OSADMIN"), rmPassword = TestHarness.password("RMADMIN");
            // The object server's own tables to the resource manager's, with the mapping rows of its
            // parts and replicas.
            TestHarness.Tool prepare = zorimpl(0, os1, osPassword + "\n", "--qv7-db", "OS1", "--qv7-user", "OSADMIN",
                    "--qv8-schema", TestHarness.tableSpace(), "os-prepare", "os-load-mapping", "os-export");
            expect("the object server's passwords announced",
                    true, prepare.out().contains("ACCESS.DEL holds the object server's passwords"));
            TestHarness.Tool rm = zorimpl(0, os1, rmPassword + "\n/mnt/vola\n", "--qv8-db", "RMDB", "--qv8-user",
                    "RMADMIN", "rm-load", "rm-fixup");
            expect("rm-fixup asks for the mount point",
                    "Password of RMADMIN on RMDB: \nEnter the mount point for Volume Label: VOLA\n", rm.out());
            zorimpl(0, data, newPassword + "\n", "--qv8-db", "NEWLS", "--qv8-user", "QV8ADMIN", "--qv8-schema",
                    "QV8ADMIN", "ls-load", "ls-reset");
            // The post-load scripts: the text part's reference, asked for the library server, its
            // administrator and password; the objects' time stamps, with the resource manager's password.
            TestHarness.Tool texts = zorimpl(0, os1, osPassword + "\nNEWLS\nQV8ADMIN\n" + newPassword + "\n", "--qv7-db",
                    "OS1", "--qv7-user", "OSADMIN", "os-connect", "os-text-parts");
            expect("os-text-parts asks for the library server", "Password of OSADMIN on OS1: \n"
                    + "Found resource which must be indexed for text search.\n"
                    + "The migration utility will need to connect to the QV8\nLibrary server\n"
                    + "Enter the QV8 Library server name\nEnter the QV8 Library server admin ID\n"
                    + "Password of QV8ADMIN on NEWLS: \nline 2: done\nline 3: done\nline 4: done\n", texts.out());
            TestHarness.Tool times = zorimpl(0, data, newPassword + "\n" + rmPassword + "\n", "--qv8-db", "NEWLS",
                    "--qv8-user", "QV8ADMIN", "--qv8-schema", "QV8ADMIN", "--qv7-db", "RMDB", "--qv7-user", "RMADMIN",
                    "ls-time-updates");
            // A script a pass: types 300 (two part items), 301 (two), 302, 303, 304, then the replica.
            expect("ls-time-updates asks for the resource manager's password",
                    "Password of QV8ADMIN on NEWLS: \nPassword of RMADMIN on RMDB: \n"
                            + "line 2: done\nline 3: done\nline 4: done\n".repeat(2)
                            + "line 2: done\nline 3: done\n".repeat(4), times.out());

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
                    // The classes: attributes by old id (7, 12, 13, 21) from 1000, the item name's
                    // attribute after them; item types 1000 and 1001; each root component followed by
                    // its parts component; the child component of the multi-value table last.
                    new Check("attributes mapped", "QV7DB",
                            "SELECT qvattrid, zorattrid FROM qv2zorattrs WHERE qvattrid < 40 ORDER BY 1",
                            "7|1000;12|1001;13|1002;21|1003"),
                    new Check("classes mapped", "QV7DB",
                            "SELECT qvindexclassid, zoritemtypeid FROM qv2zorclasses WHERE qvindexclassid <> 6 ORDER BY 1",
                            "5|1000;9|1001"),
                    new Check("root components mapped", "QV7DB",
                            "SELECT qvindexclassid, zorrootcompid FROM qv2zorrootcomps WHERE qvindexclassid <> 6 ORDER BY 1",
                            "5|1000;9|1002"),
                    new Check("child component mapped", "QV7DB",
                            "SELECT mvttablename, zorchildcompid FROM qv2zorchildcomps WHERE zorchildcompid > 0",
                            "MVT0000500021|1004"),
                    // The new library server: three items and five part items, each part item once
                    // in its type's table; the earlier versions, the replica.
                    new Check("items and part items", "QV8DB",
                            "SELECT rtrim(itemid), versionid, itemtypeid, componenttypeid FROM zorstitems001001 ORDER BY 1",
                            "ITEM000000000001|1|1000|1000;ITEM0000000000010000000001|2|301|301;"
                                    + "ITEM0000000000010000000002|1|302|302;ITEM000000000001000000001A|2|300|300;"
                                    + "ITEM000000000002|1|1001|1002;ITEM0000000000020000000001|3|304|304;"
                                    + "ITEM0000000000020000000002|1|303|303;ITEM000000000003|1|1000|1000"),
                    new Check("part items by type", "QV8DB",
                            "SELECT t, rtrim(itemid), versionid, rtrim(objectname) FROM (SELECT 300 t, itemid, versionid, objectname FROM zorut00300001 UNION ALL "
                                    + "SELECT 301, itemid, versionid, objectname FROM zorut00301001 UNION ALL "
                                    + "SELECT 302, itemid, versionid, objectname FROM zorut00302001 UNION ALL "
                                    + "SELECT 303, itemid, versionid, objectname FROM zorut00303001 UNION ALL "
                                    + "SELECT 304, itemid, versionid, objectname FROM zorut00304001) p ORDER BY 1, 2, 3",
                            "300|ITEM0000000000010000000001|1|ITEM0000.00000001.BASE.P1.V0;"
                                    + "300|ITEM000000000001000000001A|2|ITEM0000.00000001.BASE.P1A.V1;"
                                    + "301|ITEM0000000000010000000001|2|ITEM0000.00000001.BASE.P1.V1;"
                                    + "301|ITEM0000000000020000000001|2|ITEM0000.00000002.BASE.P1.V1;"
                                    + "302|ITEM0000000000010000000002|1|ITEM0000.00000001.BASE.P2.V0;"
                                    + "303|ITEM0000000000020000000002|1|ITEM0000.00000002.BASE.P2.V0;"
                                    + "304|ITEM0000000000020000000001|3|ITEM0000.00000002.BASE.P1.V2"),
                    new Check("versions", "QV8DB",
                            "SELECT rtrim(itemid), versionid, itemtypeid FROM zorstitemver001001 ORDER BY 1",
                            "ITEM0000000000010000000001|1|300;ITEM0000000000020000000001|2|301"),
                    new Check("the replica", "QV8DB",
                            "SELECT rtrim(itemid), versionid, rmcode, smscollcode, objectversion, createdts::text FROM zorstreplicas",
                            "ITEM000000000001000000001A|3|1|2|2|2003-01-01 00:00:00.000021"),
                    new Check("root rows, the value with a comma and quotes intact", "QV8DB",
                            "SELECT rtrim(itemid), coalesce(attr01001, '-'), coalesce(attr01000::text, '-'), "
                                    + "coalesce(itemname, '-') FROM zorut01000001 ORDER BY 1",
                            "ITEM000000000001|a,\"b\"|7|Invoice \"one\";ITEM000000000003|-|-|-"),
                    new Check("the other class's root row", "QV8DB",
                            "SELECT rtrim(itemid), attr01002, itemname FROM zorut01002001", "ITEM000000000002|LETTER02|two"),
                    new Check("child rows", "QV8DB",
                            "SELECT componentid, rtrim(parentitemid), attr01003 FROM zorut01004001 ORDER BY 1",
                            "010040000000000|ITEM000000000001|x;010040000000001|ITEM000000000001|y,z"),
                    new Check("parts components", "QV8DB",
                            "SELECT 1001, rtrim(itemid), partnum, rtrim(rtargetitemid), rtargetitemtypeid FROM zorut01001001 "
                                    + "UNION ALL SELECT 1003, rtrim(itemid), partnum, rtrim(rtargetitemid), rtargetitemtypeid "
                                    + "FROM zorut01003001 ORDER BY 1, 3",
                            "1001|ITEM000000000001|1|ITEM0000000000010000000001|301;"
                                    + "1001|ITEM000000000001|2|ITEM0000000000010000000002|302;"
                                    + "1001|ITEM000000000001|26|ITEM000000000001000000001A|300;"
                                    + "1003|ITEM000000000002|1|ITEM0000000000020000000001|304;"
                                    + "1003|ITEM000000000002|2|ITEM0000000000020000000002|303"),
                    new Check("references: the parts, then the work positions", "QV8DB",
                            "SELECT rtrim(sourceitemid), rtrim(targetitemid), rtrim(targetcompid) FROM zorstri001001",
                            "ITEM000000000001|ITEM0000000000010000000001|ITEM0000000000010000000001;"
                                    + "ITEM000000000001|ITEM0000000000010000000002|ITEM0000000000010000000002;"
                                    + "ITEM000000000001|ITEM000000000001000000001A|ITEM000000000001000000001A;"
                                    + "ITEM000000000002|ITEM0000000000020000000001|ITEM0000000000020000000001;"
                                    + "ITEM000000000002|ITEM0000000000020000000002|ITEM0000000000020000000002;"
                                    + "WB00000000000001WNODE|ITEM000000000001|WB0000000000000000;"
                                    + "WB00000000000001WNODE|ITEM000000000003|WF0000000000000000;"
                                    + "WB00000000000002WNODE|ITEM000000000002|SUSP00000000000000"),
                    new Check("links of the first kind", "QV8DB",
                            "SELECT rtrim(linkitemid), rtrim(targetitemid), rtrim(sourceitemid) FROM zorstlinks001001",
                            "LINK000000000001|ITEM000000000002|ITEM000000000001"),
                    new Check("check-outs", "QV8DB",
                            "SELECT rtrim(itemid), rtrim(userid), rtrim(groupid) FROM zorstcheckedout ORDER BY 1",
                            "ITEM000000000001|ALICE|CLERKS;ITEM000000000002|BOB|CLERKS"),
                    new Check("work nodes", "QV8DB",
                            "SELECT positionid, worknode, rtrim(workbasket), process, suspendflag FROM zorut00204001 ORDER BY 1",
                            "SUSP00000000000000|WB00000000000002WNODE|WB00000000000002|WF00000000000001|1;"
                                    + "WB0000000000000000|WB00000000000001WNODE|WB00000000000001|WB00000000000001WPROC|0;"
                                    + "WF0000000000000000|WB00000000000001WNODE|WB00000000000001|WF00000000000001|0"),
                    new Check("the text part marked", "QV8DB",
                            "SELECT rtrim(itemid), rukflag, rukref FROM zorut00301001 WHERE rukflag <> 0", "ITEM0000000000010000000001|1|" + TEXT_REFERENCE),
                    new Check("the text part's parts-component row marked", "QV8DB",
                            "SELECT rtrim(rtargetitemid), rukflag, rukref FROM zorut01001001 WHERE rukflag <> 0", "ITEM0000000000010000000001|1|" + TEXT_REFERENCE),
                    // The object server: the mapping rows of the parts and the replica, the sync tables.
                    new Check("the object server's mapping rows", "OSDB",
                            "SELECT rtrim(qvpartid), rtrim(zorobjectid), textflag, versionnum FROM qv2zorparts ORDER BY 1",
                            "ITEM0000.00000001.BASE.P1.V1|ITEM0000000000010000000001|1|2;"
                                    + "ITEM0000.00000001.BASE.P1A.V1|ITEM000000000001000000001A|0|2;"
                                    + "ITEM0000.00000001.BASE.P1A.V2|ITEM000000000001000000001A|0|3;"
                                    + "ITEM0000.00000001.BASE.P2.V0|ITEM0000000000010000000002|0|1;"
                                    + "ITEM0000.00000002.BASE.P1.V2|ITEM0000000000020000000001|0|3;"
                                    + "ITEM0000.00000002.BASE.P2.V0|ITEM0000000000020000000002|0|1"),
                    new Check("the sync tables", "OSDB",
                            "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
                                    + "WHERE table_schema = current_user AND table_name LIKE 'base_sync%'",
                            "base_syncparm,base_syncreport,base_syncsched,base_syncstatus,base_syncvol"),
                    new Check("the resource manager's objects, their dates set", "RMDB",
                            "SELECT rtrim(obj_itemid), obj_version, obj_createdate::text, obj_updatedate::text FROM rmobjects "
                                    + "ORDER BY 1, 2", "ITEM0000000000010000000001|2|2002-01-01 00:00:00.000123|2002-01-02 00:00:00;"
                                    + "ITEM0000000000010000000002|1|2002-02-01 00:00:00.000002|2002-02-02 00:00:00;"
                                    + "ITEM000000000001000000001A|2|2002-03-01 00:00:00.000003|2002-03-02 00:00:00;"
                                    + "ITEM000000000001000000001A|3|2003-01-01 00:00:00.000021|2003-01-02 00:00:00;"
                                    + "ITEM0000000000020000000001|3|2002-04-01 00:00:00.000004|2002-04-02 00:00:00;"
                                    + "ITEM0000000000020000000002|1|2002-05-01 00:00:00.000005|2002-05-02 00:00:00"),
                    new Check("the resource manager's access row", "RMDB",
                            "SELECT acc_userid, CASE WHEN acc_password = 'Os-acc3ss-pw' THEN 'the password given'"
                                    + " ELSE 'another password' END FROM rmaccess",
                            "RMUSER|the password given"),
                    new Check("the mount point as typed", "RMDB",
                            "SELECT vol_logicalname, vol_mountpoint FROM rmvolumes ORDER BY 1", "VOLA|/mnt/vola"),
                    new Check("transitions", "RMDB",
                            "SELECT mgp_sinceenter FROM rmmgttransition ORDER BY mgp_sequencenum", "-1;5"));
            for (Check c : table) expect("check: " + c.what(), c.expected(), TestHarness.query(c.dsn(), c.sql()));
            expect("check: the group's members on the new library server", "CLERKS|ALICE;CLERKS|BOB",
                    TestHarness.server("GROUPMEMBERS"));
            // The classes' definitions on the definition server (id, name, type; item types; component
            // types with their item type and parent).
            expect("check: the attributes defined", "1000|Amount|497;1001|Customer|449;1002|Sender|453;1003|Tags|448;"
                    + "1004|ITEMNAME_0001|448", defined("ATTRIBUTES", 1000, 0, 2, 4));
            expect("check: the item types defined", "1000|Invoices;1001|Letters", defined("ITEMTYPES", 1000, 0, 2));
            expect("check: the component types defined", "1000|Invoices|1000|0;1001|ZORParts1000|1000|1000;"
                    + "1002|Letters|1001|0;1003|ZORParts1001|1001|1002;1004|MVT0000500021|1000|1000",
                    defined("COMPTYPES", 1000, 0, 2, 4, 5));
            try (var files = Files.walk(root)) {
                expect("ACCESS.DEL is gone from every directory", "[]",
                        files.filter(f -> f.getFileName().toString().equals("ACCESS.DEL")).toList().toString());
            }

            // Run again: earlier data, nothing defined twice, nothing exported again.
            call("CheckExistingMigData again", "OK", lib::CheckExistingMigData, p);
            expect("earlier data", 22010, p.ErrorCode);
            Receivers.SysDefProgress again = new Receivers.SysDefProgress();
            call("migrateSysDef again", "OK", q -> lib.migrateSysDef(q, again), p);
            expect("definitions made again", 0L, again.calls.stream().filter("2 1 0"::equals).count());
            call("ComputeSize again", "OK", lib::ComputeSize, p);
            Receivers.Checks found = new Receivers.Checks();
            call("CheckUserDataMigrationNative again", "OK", q -> lib.CheckUserDataMigrationNative(q, found), p);
            // Both classes and the five steps found done: nothing exported again.
            expect("the export steps found done", "[4, 4, 4, 4, 4, 4, 4]", found.states);
            Receivers.Progress reexported = new Receivers.Progress();
            call("PrepareUserDataNative again", "OK", q -> lib.PrepareUserDataNative(q, reexported), p);
            expect("no export callback", "[]", reexported.calls.toString());
            // The load refuses the items already there and leaves the library server as it was.
            final String loaded = TestHarness.query("QV8DB", LOADED);
            TestHarness.Tool reload = zorimpl(77, data, newPassword + "\n", "--qv8-db", "NEWLS", "--qv8-user", "QV8ADMIN",
                    "--qv8-schema", "QV8ADMIN", "ls-load");
            expect("ls-load again: 22093", true, reload.err().contains("ls-load failed with 22093"));
            final String reloaded = TestHarness.query("QV8DB", LOADED);
            report("ls-load again changes nothing", loaded.equals(reloaded),
                    loaded.equals(reloaded) ? "the rows of the first load" : reloaded);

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
