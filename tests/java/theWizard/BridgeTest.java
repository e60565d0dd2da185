package theWizard;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Pattern;

// The bridge in a real virtual machine: a table of cases, each on fresh objects; exits non-zero when
// one fails. Run under -Xcheck:jni: the virtual machine's own complaints fail the run too.
public class BridgeTest {
    interface Body {
        void run() throws Exception;
    }

    record Case(String name, Body body) {}

    static final NativeFunctionList lib = new NativeFunctionList();
    static final String PASSWORD = "Pw-s3cret-xyz";

    static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    static void equal(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual))
            throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    static void matches(String regex, String actual, String what) {
        if (!Pattern.compile(regex, Pattern.DOTALL).matcher(actual).matches())
            throw new AssertionError(what + ": <" + actual + "> does not match <" + regex + ">");
    }

    // A parameter object with its block.
    static MigrationParams initialized() {
        MigrationParams p = new MigrationParams();
        equal("OK", lib.InitializeBackend(p), "InitializeBackend");
        check(p.nativeControlHandle != 0, "a handle");
        return p;
    }

    static String field(MigrationParams p, String name) {
        return new String(TestHarness.blockField(p.nativeControlHandle, name), StandardCharsets.UTF_8);
    }

    // What a native printed while it ran, and what it returned.
    record Run(String result, String out) {}

    interface Native {
        String call(Object params);
    }

    static Run printed(Native n, Object params) {
        TestHarness.captureStdout();
        String result;
        try {
            result = n.call(params);
        } finally {
            String out = new String(TestHarness.captured(), StandardCharsets.UTF_8);
            // What the virtual machine said in the meantime reaches the run's output all the same.
            if (out.contains("WARNING") || out.contains("FATAL")) System.out.println(out);
            printedText = out;
        }
        return new Run(result, printedText);
    }

    static String printedText;

    // Every native of the class and what it needs of the parameter object.
    static final List<Native> NATIVES = List.of(lib::InitializeBackend, lib::VerifyQV7Auth, lib::VerifyQV8Auth,
            lib::CheckExistingMigData, lib::ResetMigData, lib::ComputeSize,
            p -> lib.getPrivSetListNative(p, new Receivers.Values()),
            p -> lib.getLanguageListNative(p, new Receivers.Values(), new Receivers.Values()),
            p -> lib.getObjServerListNative(p, new Receivers.Values()),
            p -> lib.getResMgrListNative(p, new Receivers.Values()),
            p -> lib.setOStoRMMapping(p, new int[] {1}, new int[] {2}),
            p -> lib.migrateSysDef(p, new Receivers.SysDefProgress()),
            p -> lib.CheckUserDataMigrationNative(p, new Receivers.Checks()),
            p -> lib.PrepareUserDataNative(p, new Receivers.Progress()));
    static final List<Native> HANDLED = NATIVES.subList(1, NATIVES.size());

    // The texts of both logins (the schema in lower case).
    static void logins(MigrationParams p, String oldDb, String oldId, String oldPw, String newDb, String newId,
            String newPw) {
        p.QV7DBName = oldDb;
        p.QV7AdminID = oldId;
        p.QV7AdminPW = oldPw;
        p.QV8DBName = newDb;
        p.QV8AdminID = newId;
        p.QV8AdminPW = newPw;
        p.QV8SchemaID = "qv8admin";
    }

    static void fillTexts(MigrationParams p) {
        logins(p, "NOSUCHDSN", "qv7admin", PASSWORD, "NOSUCHDSN", "Qv8Admin", PASSWORD);
    }

    // The connect failure of the old database, as the step prints it.
    static String oldConnectMessage(String db, String id, int rc) {
        return Pattern.quote("Error Connecting to the QV7 Database.  DB Name: " + db + " Admin ID: " + id
                + " Connect Return Code: " + rc + " (") + "ZORPMI[A-Z]{2} [0-9]+\\)\n";
    }

    static final List<Case> CASES = new ArrayList<>();

    static void add(String name, Body body) {
        CASES.add(new Case(name, body));
    }

    static {
        add("a null parameter object: Error", () -> {
            for (Native n : NATIVES) equal("Error", n.call(null), "null parameter");
        });
        add("handles 0 and 12345 and a lacking handle field: Error, nothing written", () -> {
            for (long handle : new long[] {0, 12345}) {
                for (Native n : HANDLED) {
                    MigrationParams p = new MigrationParams();
                    fillTexts(p);
                    p.nativeControlHandle = handle;
                    Run r = printed(n, p);
                    equal("Error", r.result, "handle " + handle);
                    equal("", r.out, "printed");
                    equal(null, p.ErrorString, "ErrorString");
                    equal(0, p.ErrorCode, "ErrorCode");
                }
            }
            equal("Error", lib.InitializeBackend(new Object()), "a class without nativeControlHandle");
        });
        add("a class lacking a field, a null or too long text: Error, nothing written", () -> {
            NoErrorFields bare = new NoErrorFields();
            equal("OK", lib.InitializeBackend(bare), "InitializeBackend");
            bare.QV7DBName = "NOSUCHDSN";
            bare.QV7AdminID = "QV7ADMIN";
            bare.QV7AdminPW = PASSWORD;
            equal("Error", lib.VerifyQV8Auth(bare), "no QV8 fields");
            Run r = printed(lib::VerifyQV7Auth, bare);
            equal("Error", r.result, "a failure without the error fields");
            equal("", r.out, "printed");
            String[][] texts = {
                {"QV7DBName", null}, {"QV7AdminPW", null},
                {"QV7AdminID", "A".repeat(33)}, {"QV7AdminID", "\u00e9".repeat(17)},
                {"QV7DBName", "D".repeat(129)}, {"QV7AdminPW", "\ud834\udd1e".repeat(33)},
            };
            for (String[] t : texts) {
                MigrationParams p = initialized();
                fillTexts(p);
                p.getClass().getField(t[0]).set(p, t[1]);
                r = printed(lib::VerifyQV7Auth, p);
                equal("Error", r.result, t[0] + " = " + t[1]);
                equal("", r.out, "printed");
                equal(null, p.ErrorString, "ErrorString");
                equal("", field(p, "QV7DBName"), "nothing copied");
            }
        });
        add("texts that just fit are copied whole", () -> {
            MigrationParams p = initialized();
            fillTexts(p);
            p.QV7AdminID = "\u00e9".repeat(16);
            p.QV7DBName = "\ud834\udd1e".repeat(32);
            printed(lib::VerifyQV7Auth, p);
            equal("\u00e9".repeat(16), field(p, "QV7AdminID"), "32 bytes of id, only a-z upper-cased");
            equal("\ud834\udd1e".repeat(32), field(p, "QV7DBName"), "128 bytes of name");
        });
        add("VerifyQV7Auth: a failed connect reports the inserts, both codes and the message", () -> {
            MigrationParams p = initialized();
            fillTexts(p);
            Run r = printed(lib::VerifyQV7Auth, p);
            equal(22001, p.ErrorCode, "ErrorCode");
            check(p.ExtErrorCode < 0, "ExtErrorCode " + p.ExtErrorCode);
            equal("22001,NOSUCHDSN,QV7ADMIN," + p.ExtErrorCode, r.result, "result");
            equal(r.result, p.ErrorString, "ErrorString");
            matches(oldConnectMessage("NOSUCHDSN", "QV7ADMIN", p.ExtErrorCode), r.out, "stdout");
            check(!r.out.contains(PASSWORD) && !r.out.contains(PASSWORD.toUpperCase()), "no password");
            equal("QV7ADMIN", field(p, "QV7AdminID"), "the id upper-cased");
        });
        add("VerifyQV8Auth keeps the id's case and upper-cases the schema", () -> {
            MigrationParams p = initialized();
            fillTexts(p);
            Run r = printed(lib::VerifyQV8Auth, p);
            equal(22004, p.ErrorCode, "ErrorCode");
            equal("22004,NOSUCHDSN,Qv8Admin," + p.ExtErrorCode, r.result, "result");
            equal(r.result, p.ErrorString, "ErrorString");
            check(r.out.startsWith("Error Connecting to the QV8 Database.  DB Name: NOSUCHDSN Admin ID: Qv8Admin "), r.out);
            check(!r.out.contains(PASSWORD), "no password");
            equal("Qv8Admin", field(p, "QV8AdminID"), "QV8AdminID");
            equal("QV8ADMIN", field(p, "QV8SchemaID"), "QV8SchemaID");
        });
        add("Zürich 𝄞 round-trips through the block and the inserts", () -> {
            MigrationParams p = initialized();
            fillTexts(p);
            p.QV7DBName = "Z\u00fcrich \ud834\udd1e";
            String result = printed(lib::VerifyQV7Auth, p).result;
            equal(new String(new byte[] {'Z', (byte) 0xc3, (byte) 0xbc, 'r', 'i', 'c', 'h', ' ', (byte) 0xf0,
                    (byte) 0x9d, (byte) 0x84, (byte) 0x9e}, StandardCharsets.UTF_8), field(p, "QV7DBName"), "block");
            check(result.startsWith("22001,Z\u00fcrich \ud834\udd1e,QV7ADMIN,"), result);
        });
        add("steps on an unreachable old database: the connect's inserts, printed with or without a newline", () -> {
            record Step(Native n, String newline) {}
            for (Step s : List.of(new Step(lib::CheckExistingMigData, ""), new Step(lib::ResetMigData, "\n"),
                         new Step(lib::ComputeSize, "\n"))) {
                MigrationParams p = initialized();
                fillTexts(p);
                printed(lib::VerifyQV7Auth, p);  // fills the block's old-side fields
                p.ErrorString = null;
                Run r = printed(s.n, p);
                equal(22001, p.ErrorCode, "ErrorCode");
                equal("22001,NOSUCHDSN,QV7ADMIN," + p.ExtErrorCode, r.result, "result");
                equal(r.result, p.ErrorString, "ErrorString");
                matches(oldConnectMessage("NOSUCHDSN", "QV7ADMIN", p.ExtErrorCode) + s.newline, r.out, "stdout");
            }
            equal(List.of(), lib.sizes, "no estimate reported");
        });
    }

    static {
        add("the old database: a lower-case id connects; no earlier data, then earlier data; a wrong password", () -> {
            String password = BridgeTest.oldPassword;
            {
                MigrationParams p = initialized();
                p.QV7DBName = "OLDLS";
                p.QV7AdminID = "qv7admin";
                p.QV7AdminPW = password;
                Run r = printed(lib::VerifyQV7Auth, p);
                equal("OK", r.result, "VerifyQV7Auth (" + r.out + ")");
                equal("", r.out, "printed");
                equal("QV7ADMIN", field(p, "QV7AdminID"), "the id the block holds");
                for (int expected : new int[] {22011, 22010}) {
                    if (expected == 22010) TestHarness.oldInsert("qv2zorrms", "1, 2");
                    r = printed(lib::CheckExistingMigData, p);
                    equal("OK", r.result, "CheckExistingMigData");
                    equal(expected, p.ErrorCode, "ErrorCode");
                    equal("OK", p.ErrorString, "ErrorString");
                    equal("", r.out, "printed");
                }
                MigrationParams wrong = initialized();
                wrong.QV7DBName = "OLDLS";
                wrong.QV7AdminID = "QV7ADMIN";
                wrong.QV7AdminPW = "x" + password;
                r = printed(lib::VerifyQV7Auth, wrong);
                equal(22001, wrong.ErrorCode, "ErrorCode");
                check(wrong.ExtErrorCode < 0, "ExtErrorCode " + wrong.ExtErrorCode);
                equal("22001,OLDLS,QV7ADMIN," + wrong.ExtErrorCode, r.result, "result");
                equal(r.result, wrong.ErrorString, "ErrorString");
                matches(oldConnectMessage("OLDLS", "QV7ADMIN", wrong.ExtErrorCode), r.out, "stdout");
                check(!r.out.contains(password), "no password");
            }
        });
    }

    // The ODBC setup a process reads at its first connect stays its setup: the old server (and the
    // setup naming it) is made before any case and kept for the run.
    static String oldPassword;

    // A block verified on the old server.
    static MigrationParams onOldServer() {
        MigrationParams p = initialized();
        p.QV7DBName = "OLDLS";
        p.QV7AdminID = "QV7ADMIN";
        p.QV7AdminPW = oldPassword;
        equal("OK", printed(lib::VerifyQV7Auth, p).result, "VerifyQV7Auth");
        return p;
    }

    static void removeTree(Path root) throws IOException {
        try (Stream<Path> all = Files.walk(root)) {
            for (Path f : all.sorted(Comparator.reverseOrder()).toList()) Files.delete(f);
        }
    }

    static {
        add("ComputeSize delivers float sizes and long times to SizeComputed of the object itself", () -> {
            MigrationParams p = onOldServer();
            for (int i = 1; i <= 5; ++i)
                TestHarness.oldInsert("kovlinks", "'LINK" + i + "', 'CHILD', 'PARENT', CURRENT_TIMESTAMP, 1");
            NativeFunctionList own = new NativeFunctionList();
            Run r = printed(own::ComputeSize, p);
            equal("OK", r.result, "ComputeSize (" + r.out + ")");
            // 5 links x 92 bytes x 3 = 1380 bytes: 1.38 thousands; the other steps have no rows.
            equal(List.of("0.0 0 1 0 0", "1.38 1 2 0 0", "0.0 0 3 0 0", "0.0 0 4 0 0", "0.0 0 5 0 0"), own.sizes,
                    "SizeComputed");
            equal(List.of(), lib.sizes, "another object's method");
        });
        add("the export check: 4 for a step whose files exist, which the export then leaves; 0 after a reset", () -> {
            Path root = Files.createTempDirectory("zorexport");
            try {
                MigrationParams p = onOldServer();
                TestHarness.setExportPath(p.nativeControlHandle, root.toString().getBytes(StandardCharsets.UTF_8));
                Path data = Files.createDirectories(root.resolve("OLDLS"));
                Files.writeString(data.resolve("ZORSTLINKS001001.DEL"), "");
                Files.writeString(data.resolve("LINKS.DONE"), "");
                final String steps = "[PARTS, LINKS, CHECKOUT, WIPITEMS, WIPSUSPITEMS]";

                for (Object bad : new Object[] {null, new Receivers.Lacking(), new Receivers.Throwing()})
                    equal("Error", lib.CheckUserDataMigrationNative(p, bad), "receiver " + bad);
                Receivers.Checks checks = new Receivers.Checks();
                equal("OK", lib.CheckUserDataMigrationNative(p, checks), "check");
                equal("[0, 4, 0, 0, 0]", checks.states, "states");
                equal(steps, checks.names, "names");

                Receivers.Progress progress = new Receivers.Progress();
                Run r = printed(params -> lib.PrepareUserDataNative(params, progress), p);
                // The parts step (1) cannot log on to the new library server, which this block names
                // none of (22004): it fails, the others are done.
                equal("22092,1,0,22004", r.result, "result");
                equal(r.result, p.ErrorString, "ErrorString");
                equal(List.of("1 0 1", "1 0 3", "3 0 1", "3 0 4", "4 0 1", "4 0 4", "5 0 1", "5 0 4"), progress.calls,
                        "updateComplete, the links step left out");

                Receivers.Throwing throwing = new Receivers.Throwing();
                r = printed(params -> lib.PrepareUserDataNative(params, throwing), p);
                equal(8, throwing.calls, "a throwing listener is called for every progress");
                equal("22092,1,0,22004", r.result, "the export went on");
                r = printed(params -> lib.PrepareUserDataNative(params, new Receivers.Lacking()), p);
                equal("22092,1,0,22004", r.result, "a listener lacking the method");
                equal("Error", lib.PrepareUserDataNative(p, null), "no listener");

                equal("OK", printed(lib::ResetMigData, p).result, "ResetMigData");
                equal("OK", lib.CheckUserDataMigrationNative(p, checks), "check after the reset");
                equal("[0, 0, 0, 0, 0]", checks.states, "states after the reset");
                equal(steps, checks.names, "names after the reset");
            } finally {
                removeTree(root);
            }
        });
    }

    static {
        add("lists: three languages to the name receiver then the code receiver; 100 privilege sets; no object server", () -> {
            TestHarness.oldInsert("kovlangs", "'DEU', 'Deutsch'), ('ENU', 'English'), ('FRA', 'Fran\u00e7ais \u00e9'");
            List<String> sets = new ArrayList<>();
            StringBuilder codes = new StringBuilder(), names = new StringBuilder();
            for (int i = 0; i < 100; ++i) {
                sets.add(i + ", 'SET" + i + "', 'set " + i + "', '\\x0f'");
                codes.append(i == 0 ? "" : ", ").append(i);
                names.append(i == 0 ? "" : ", ").append("SET").append(i);
            }
            TestHarness.oldInsert("kovprivsets", String.join("), (", sets));
            MigrationParams p = onOldServer();

            Receivers.Values codeReceiver = new Receivers.Values(), nameReceiver = new Receivers.Values();
            // One call log for both receivers shows their order.
            List<String> order = new ArrayList<>();
            Object codesFirst = new Object() {
                @SuppressWarnings("unused")
                public void setValues(int[] c, String[] n) { order.add("codes"); codeReceiver.setValues(c, n); }
            };
            Object namesFirst = new Object() {
                @SuppressWarnings("unused")
                public void setValues(int[] c, String[] n) { order.add("names"); nameReceiver.setValues(c, n); }
            };
            Run r = printed(params -> lib.getLanguageListNative(params, codesFirst, namesFirst), p);
            equal("OK", r.result, "languages (" + r.out + ")");
            equal(List.of("names", "codes"), order, "the name receiver first");
            equal(List.of("[0, 1, 2] [Deutsch, English, Fran\u00e7ais \u00e9]"), nameReceiver.calls, "names");
            equal(List.of("[0, 1, 2] [DEU, ENU, FRA]"), codeReceiver.calls, "codes");
            equal("Error", lib.getLanguageListNative(p, new Receivers.Values(), new Receivers.Lacking()), "no setValues");
            equal("Error", lib.getLanguageListNative(p, null, new Receivers.Values()), "no code receiver");

            Receivers.Values privs = new Receivers.Values();
            equal("OK", printed(params -> lib.getPrivSetListNative(params, privs), p).result, "privilege sets");
            equal(List.of("[" + codes + "] [" + names + "]"), privs.calls, "100 privilege sets");

            Receivers.Values servers = new Receivers.Values();
            equal("OK", printed(params -> lib.getObjServerListNative(params, servers), p).result, "object servers");
            equal(List.of("[] [] []"), servers.calls, "no object server: empty arrays");
            for (Object bad : new Object[] {null, new Receivers.Lacking(), new Receivers.Throwing()}) {
                equal("Error", lib.getPrivSetListNative(p, bad), "privilege-set receiver " + bad);
                equal("Error", lib.getObjServerListNative(p, bad), "object-server receiver " + bad);
            }
        });
        add("setOStoRMMapping: the pairs and the fields; unequal arrays or a 6-byte language store nothing", () -> {
            MigrationParams p = onOldServer();
            p.CodePage = 1208;
            p.LangCode = "ENU";
            p.ExportPath = "/tmp/zor export";
            p.PrivCode = 7;
            p.MigItemNames = true;
            Run r = printed(params -> lib.setOStoRMMapping(params, new int[] {10, 11}, new int[] {20, 21}), p);
            equal("OK", r.result, "two pairs (" + r.out + ")");
            equal("10|20;11|21", TestHarness.oldRows("qv2zorrms", "qvoscode, zorrmcode").replace("1|2;", ""), "pairs");
            equal("1", field(p, "MigItemNames"), "MigItemNames");
            equal("1208", field(p, "CodePage"), "CodePage");
            equal("7", field(p, "PrivCode"), "PrivCode");
            equal("ENU", field(p, "LangCode"), "LangCode");
            equal("/tmp/zor export", field(p, "ExportPath"), "ExportPath");

            MigrationParams q = onOldServer();
            q.LangCode = "ENU";
            q.ExportPath = "/tmp";
            String before = TestHarness.oldRows("qv2zorrms", "qvoscode, zorrmcode");
            equal("Error", lib.setOStoRMMapping(q, new int[] {12, 13}, new int[] {22}), "unequal arrays");
            equal("Error", lib.setOStoRMMapping(q, new int[] {12}, null), "no array");
            q.LangCode = "ENUXYZ";
            equal("Error", lib.setOStoRMMapping(q, new int[] {12}, new int[] {22}), "a 6-byte language");
            equal(before, TestHarness.oldRows("qv2zorrms", "qvoscode, zorrmcode"), "no pair stored");
            equal("0", field(q, "MigItemNames"), "MigItemNames untouched");
        });
    }

    static String newPassword;

    // A block verified on an old library server and on the new one.
    static MigrationParams onBothServers(String oldServer) {
        MigrationParams p = initialized();
        logins(p, oldServer, "QV7ADMIN", oldPassword, "NEWLS", "QV8ADMIN", newPassword);
        Run r = printed(lib::VerifyQV7Auth, p);
        equal("OK", r.result, "VerifyQV7Auth (" + r.out + ")");
        r = printed(lib::VerifyQV8Auth, p);
        equal("OK", r.result, "VerifyQV8Auth (" + r.out + ")");
        return p;
    }

    // The end of a message of the system-definition module: its tag and a line.
    static final String LINE = "\\(ZORPMISD [0-9]+\\)";

    static {
        add("getResMgrListNative: the http resource managers of the new library server, codes widened", () -> {
            TestHarness.addResourceManager(300, "RMNEW", "10.0.0.7", 2, 1);
            TestHarness.addResourceManager(301, "RMNFS", "10.0.0.8", 2, 2);  // over nfs: not listed
            MigrationParams p = onBothServers("OLDLS");
            Receivers.Values rms = new Receivers.Values();
            Run r = printed(params -> lib.getResMgrListNative(params, rms), p);
            equal("OK", r.result, "resource managers (" + r.out + ")");
            equal("", r.out, "printed");
            equal(List.of("[1, 2, 300] [RMLOCAL, RMARCHIVE, RMNEW] [127.0.0.1, 127.0.0.1, 10.0.0.7]"), rms.calls,
                    "setValues");
            for (Object bad : new Object[] {null, new Receivers.Lacking(), new Receivers.Throwing()})
                equal("Error", lib.getResMgrListNative(p, bad), "receiver " + bad);

            // A block whose logon is refused: the connect's inserts, its message with a newline added.
            MigrationParams wrong = initialized();
            wrong.QV8DBName = "NEWLS";
            wrong.QV8AdminID = "QV8ADMIN";
            wrong.QV8AdminPW = "x" + newPassword;
            wrong.QV8SchemaID = "QV8ADMIN";
            printed(lib::VerifyQV8Auth, wrong);
            Receivers.Values none = new Receivers.Values();
            r = printed(params -> lib.getResMgrListNative(params, none), wrong);
            equal(22004, wrong.ErrorCode, "ErrorCode");
            // The connect's code and the driver's own code.
            final String codes = Pattern.quote("22004,NEWLS,QV8ADMIN," + wrong.ExtErrorCode + ",") + "-?[0-9]+";
            matches(codes, r.result, "result");
            equal(r.result, wrong.ErrorString, "ErrorString");
            matches(Pattern.quote("Error in ZORConnect().  DB Name: NEWLS Admin ID: QV8ADMIN Connect Return Code: "
                    + wrong.ExtErrorCode + " External Return Code: ") + "-?[0-9]+ " + LINE + "\n\n", r.out, "stdout");
            check(!r.out.contains(newPassword), "no password");
            equal(List.of(), none.calls, "no list for a failed step");
        });
    }

    // The progress of a run whose groups from `first` on have nothing to migrate: the last group
    // with items closes, then every later group opens with a total of 0 and closes (the kinds the
    // library runs decide how many there are).
    static void emptyGroupsFollow(List<String> progress, int first, String what) {
        check(progress.size() % 2 == 1, what + ": a close, then pairs: " + progress);
        equal((first - 1) + " 2 0", progress.get(0), what + ": the group before closes");
        for (int i = 1, group = first; i < progress.size(); i += 2, ++group) {
            equal(group + " 0 0", progress.get(i), what + ": group " + group + " opens empty");
            equal(group + " 2 0", progress.get(i + 1), what + ": group " + group + " closes");
        }
    }

    static {
        add("migrateSysDef: the definitions of a small old system, the listener's progress; a failing run", () -> {
            TestHarness.exec("QV7SYS", """
                    INSERT INTO kovlangs (langcode, langname) VALUES ('DEU', 'Deutsch'), ('FRA', 'Francais');
                    INSERT INTO kovcontentclass (contentclass, classname, classdesc, mimetype)
                        VALUES (600, 'TXT', 'Text', 'text/plain'), (601, 'PDF', 'Pdf', 'application/pdf');
                    INSERT INTO kovprivsets (privsetcode, privsetname, privsetdesc, privbitmap)
                        VALUES (7, 'CLERK', 'desk clerks', '\\x000001');
                    INSERT INTO kovaclnames (accesslistcode, aclname, acldesc) VALUES (5, 'CLAIMS', 'claims desk');
                    """);
            MigrationParams p = onBothServers("OLDSYS");
            p.LangCode = "ENU";
            p.ExportPath = "/tmp";
            equal("OK", printed(params -> lib.setOStoRMMapping(params, new int[0], new int[0]), p).result,
                    "the language of the run");

            Receivers.SysDefProgress listener = new Receivers.SysDefProgress();
            Run r = printed(params -> lib.migrateSysDef(params, listener), p);
            equal("OK", r.result, "migrateSysDef (" + r.out + ")");
            equal("", r.out, "printed");
            // Group 0: two languages and two content classes (ENU has its default mapping row), one
            // progress per definition; group 1: the privilege set CLERK (collections and replica
            // rules count into it); group 2: the access-control list CLAIMS.
            final List<String> items = List.of("0 0 4", "2 1 0", "2 1 0", "2 1 0", "2 1 0", "0 2 0",
                    "1 0 1", "2 1 0", "1 2 0", "2 0 1", "2 1 0");
            check(listener.calls.size() > items.size(), "progress " + listener.calls);
            equal(items, listener.calls.subList(0, items.size()), "the groups with definitions");
            emptyGroupsFollow(listener.calls.subList(items.size(), listener.calls.size()), 3, "after them");

            equal("DEU;ENU;FRA", TestHarness.query("QV7SYS", "SELECT qvlangcode FROM qv2zorlangs ORDER BY 1"),
                    "language mapping rows");
            equal("600|1000;601|1001", TestHarness.query("QV7SYS",
                    "SELECT qvcclass, zormimetypeid FROM qv2zorccs WHERE qvcclass >= 600 ORDER BY 1"), "classes");
            equal("7|1000", TestHarness.query("QV7SYS",
                    "SELECT qvprivcode, zorprivcode FROM qv2zorprivs WHERE qvprivcode = 7"), "privilege set");
            equal("5|1000", TestHarness.query("QV7SYS", "SELECT qvaclcode, zoraclcode FROM qv2zoracls WHERE qvaclcode = 5"), "ACL");

            // Run again: nothing is left to define; a listener that throws or lacks the method
            // changes nothing.
            Receivers.SysDefProgress again = new Receivers.SysDefProgress();
            equal("OK", printed(params -> lib.migrateSysDef(params, again), p).result, "the second run");
            equal("0 0 0", again.calls.get(0), "group 0 opens empty");
            emptyGroupsFollow(again.calls.subList(1, again.calls.size()), 1, "the second run");
            Receivers.Throwing throwing = new Receivers.Throwing();
            Run t = printed(params -> lib.migrateSysDef(params, throwing), p);
            equal("OK", t.result, "a throwing listener");
            equal(again.calls.size(), throwing.calls, "called for every progress");
            equal("OK", printed(params -> lib.migrateSysDef(params, new Receivers.Lacking()), p).result,
                    "a listener lacking the method");

            // The new database without the item type every migrated one builds on: nothing runs.
            TestHarness.exec("QV8DB", "DELETE FROM zoritemtypes");
            Receivers.SysDefProgress failed = new Receivers.SysDefProgress();
            try {
                r = printed(params -> lib.migrateSysDef(params, failed), p);
            } finally {
                TestHarness.exec("QV8DB", "INSERT INTO zoritemtypes VALUES (1000, 'NOINDEX')");
            }
            equal("100,NEWLS,QV8ADMIN,0", r.result, "result");
            equal(r.result, p.ErrorString, "ErrorString");
            equal(100, p.ErrorCode, "ErrorCode");
            equal(0, p.ExtErrorCode, "ExtErrorCode");
            matches(Pattern.quote("QV8 system ItemType NOINDEX not defined ") + LINE + "\n\n", r.out, "stdout");
            equal(List.of(), failed.calls, "no progress");
        });
    }

    public static void main(String[] args) {
        TestHarness.makeWorld();
        oldPassword = TestHarness.password("QV7ADMIN");
        newPassword = TestHarness.password("QV8ADMIN");
        int failed = 0;
        for (Case c : CASES) {
            try {
                c.body.run();
                System.out.println("ok   " + c.name);
            } catch (Throwable t) {
                ++failed;
                System.out.println("FAIL " + c.name + ": " + t);
            }
        }
        TestHarness.dropWorld();
        System.out.println(failed == 0 ? "all " + CASES.size() + " cases passed" : failed + " cases failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
