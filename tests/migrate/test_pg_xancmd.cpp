// The script runner xancmd, started as the migration starts it (runScript), on the test cluster:
// statement lines run as written and never through a shell, a failing line costs only itself,
// set integrity ends a table's check-pending state or fails, and the password travels only
// through the pipe.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "migrate/load/runscript.h"
#include "migrate/sql/dbdirectory.h"
#include "migrate/sql/zorpmiqv.h"
#include "secrets.h"
#include "sql_fixture.h"

extern char** environ;

namespace {

using zorls::Row;
using zortest::CapturedOutput;
using zortest::PgDatabase;

// SetUp creates its tables unconditionally, so each test counts on a database that does not hold
// them yet.
class RunnerTest : public zortest::SqlTest {
protected:
    PgDatabase db{env, "QV8DB"};
    // A member and not a local of SetUp, so the variable stays set for the whole test and a test
    // can change it with runner.set.
    zortest::ScopedEnv runner{"ZOR_XANCMD", ZOR_XANCMD_PATH};

    // R takes the rows the script lines write; P holds the parent keys 1 and 2 for the foreign
    // keys of the set integrity test. The unquoted names fold to lower case, while the schema
    // "QV8ADMIN" has to be quoted in queries.
    void SetUp() override {
        SqlTest::SetUp();
        db.execScriptAsOwner(
            "CREATE TABLE R (ID INTEGER PRIMARY KEY, V VARCHAR(40), TS TIMESTAMP);"
            "CREATE TABLE P (ID INTEGER PRIMARY KEY);"
            "INSERT INTO P VALUES (1), (2);");
    }
    std::string script(const std::string& name, const std::string& text) {
        zortest::writeFile(cwd.file(name), text);
        return cwd.file(name);
    }
    // TS is left out because its value depends on the clock. The order by ID makes the result
    // comparable with a literal list.
    std::vector<Row> rows() { return db.query("SELECT ID, V FROM \"QV8ADMIN\".r ORDER BY ID"); }
    static std::string connectLine(const std::string& database = "QV8DB") {
        return "xan connect to " + database + " user QV8ADMIN\n";
    }
    // xancmd with these arguments, without a controlling terminal; its exit status.
    static int spawnDetached(std::vector<std::string> args) {
        // The program's path becomes argv[0]. It goes in before the pointers are taken, because
        // the insert can move the strings the pointers would refer to.
        args.insert(args.begin(), ZOR_XANCMD_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A new session has no controlling terminal, so the runner cannot ask for a password even
        // when the tests themselves are started from a terminal.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        // With no file actions the child inherits stdout and stderr, which is how a CapturedOutput
        // of the test sees its messages. The error comes back as the return value, not in errno.
        const int err = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (err != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; it stands for a
        // child that was not started or did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(RunnerTest, LinesRunAsWrittenWithoutAShellAndThroughTheDatabaseDirectory) {
    zortest::writeFile(cwd.file("dbdir"), "NEWLS=QV8DB\n");
    // The script connects to NEWLS and the rows turn up in QV8DB, so the name must have been
    // looked up in this file.
    zortest::ScopedEnv directory(zormig::sql::kDatabaseDirectoryVariable, cwd.file("dbdir"));
    const std::string s = script("run.bat", connectLine("NEWLS") +
                                                "xan insert into R (ID, V) values (1, '''; $(touch x) & |')\n"
                                                "\n"
                                                "xan +o insert into R (ID, V) values (2, '`touch y`')\n"
                                                "xan update R set TS = CURRENT TIMESTAMP - CURRENT TIMEZONE where ID = 1\n"
                                                "xan commit\r\n");
    CapturedOutput out(STDOUT_FILENO);
    EXPECT_EQ(zormig::runScript(s.c_str(), db.ownerPassword().c_str()), 0);
    EXPECT_EQ(out.text(), "line 2: done\nline 5: done\nline 6: done\n");
    // In the SQL literal the doubled quote stands for one, so '''; $(touch x) & |' is stored as ';
    // $(touch x) & | with the rest unchanged.
    EXPECT_EQ(rows(), (std::vector<Row>{{"1", "'; $(touch x) & |"}, {"2", "`touch y`"}}));
    // A shell would have carried out the two touch commands and left x and y behind.
    EXPECT_FALSE(zortest::fileExists(cwd.file("x")));
    EXPECT_FALSE(zortest::fileExists(cwd.file("y")));
    // The old server's universal time: the server's time in UTC.
    EXPECT_EQ(db.query("SELECT abs(extract(epoch FROM TS - (now() AT TIME ZONE 'UTC'))) < 300 FROM \"QV8ADMIN\".r"
                       " WHERE ID = 1"),
              (std::vector<Row>{{"1"}}));
}

TEST_F(RunnerTest, AFailingLineCostsOnlyItself) {
    const std::string s = script("run.bat", connectLine() +
                                                "xan insert into R (ID) values (1)\n"
                                                "xan insert into NOSUCH values (1)\n"
                                                "xan +o insert into R (ID) values (2)\n"
                                                "xan +o insert into R (ID) values (3)\n");
    CapturedOutput err(STDERR_FILENO);
    CapturedOutput out(STDOUT_FILENO);
    EXPECT_EQ(zormig::runScript(s.c_str(), db.ownerPassword().c_str()), 1);
    EXPECT_EQ(err.text(), "xancmd: line 3: SQLSTATE 42P01: ERROR: relation \"nosuch\" does not exist\n");
    EXPECT_EQ(out.text(), "line 2: done\n");
    EXPECT_EQ(rows(), (std::vector<Row>{{"1", zorls::Value()}, {"2", zorls::Value()}, {"3", zorls::Value()}}));

    // Lines that are no command lines fail the same way.
    const std::string t = script("odd.bat", connectLine() +
                                                "insert into R (ID) values (4)\n"
                                                "xan -x insert into R (ID) values (5)\n"
                                                "xan +o\n"
                                                "xan +o insert into R (ID) values (6)\n");
    // A capture of its own, so that the text compared holds the second script's messages alone.
    CapturedOutput err2(STDERR_FILENO);
    EXPECT_EQ(zormig::runScript(t.c_str(), db.ownerPassword().c_str()), 1);
    EXPECT_EQ(err2.text(),
              "xancmd: line 2: SQLSTATE 42601: not a command line: xan [+o] STATEMENT\n"
              "xancmd: line 3: SQLSTATE 42601: unknown option: only +o is taken\n"
              "xancmd: line 4: SQLSTATE 42601: no statement after +o\n");
    // Three rows from the first script and the one with ID 6 from the second; 4 and 5 were never
    // inserted.
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(RunnerTest, SetIntegrityValidatesWhatItCanAndNothingElse) {
    // NOT VALID lets a constraint be added over rows nobody has checked, which is the pending
    // state here. In ORPHAN the row (9, 5) satisfies N > 0 but has no parent 9 in P, so one of its
    // two constraints can be validated and the other cannot.
    db.execScriptAsOwner(
        "CREATE TABLE CLEAN (PID INTEGER);"
        "CREATE TABLE ORPHAN (PID INTEGER, N INTEGER);"
        "CREATE TABLE PLAIN (A INTEGER);"
        "INSERT INTO CLEAN VALUES (1), (2);"
        "INSERT INTO ORPHAN VALUES (1, 5), (9, 5);"
        "ALTER TABLE CLEAN ADD CONSTRAINT CLEAN_FK FOREIGN KEY (PID) REFERENCES P NOT VALID;"
        "ALTER TABLE ORPHAN ADD CONSTRAINT ORPHAN_CK CHECK (N > 0) NOT VALID;"
        "ALTER TABLE ORPHAN ADD CONSTRAINT ORPHAN_FK FOREIGN KEY (PID) REFERENCES P NOT VALID;");
    const auto pending = [&] {
        return db.query("SELECT conname, convalidated FROM pg_constraint WHERE conname IN ('clean_fk', 'orphan_ck',"
                        " 'orphan_fk') ORDER BY 1");
    };
    // Without this starting state the comparison after the run would prove nothing.
    ASSERT_EQ(pending(), (std::vector<Row>{{"clean_fk", "0"}, {"orphan_ck", "0"}, {"orphan_fk", "0"}}));

    // The names as the check-pending list gives them, and as typed.
    const std::string s = script("resettbls.bat", connectLine() +
                                                      "xan +o set integrity for \"QV8ADMIN\".clean immediate checked\n"
                                                      "xan +o set integrity for \"QV8ADMIN\".orphan immediate checked\n"
                                                      "xan +o set integrity for PLAIN immediate checked\n"
                                                      "xan +o set integrity for NOSUCH immediate checked\n");
    CapturedOutput err(STDERR_FILENO);
    EXPECT_EQ(zormig::runScript(s.c_str(), db.ownerPassword().c_str()), 1);
    const std::string text = err.text();
    // The 32 characters end just before the server's own wording. 23503 is the foreign key
    // violation.
    EXPECT_EQ(text.substr(0, 32), "xancmd: line 3: SQLSTATE 23503: ") << text;
    EXPECT_NE(text.find("xancmd: line 5: SQLSTATE 42P01: "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // The orphan's check held, but its line failed as a whole: both its constraints stay pending.
    EXPECT_EQ(pending(), (std::vector<Row>{{"clean_fk", "1"}, {"orphan_ck", "0"}, {"orphan_fk", "0"}}));

    // The runner used a connection in its own process; CountCheckPending needs one in this
    // process.
    ASSERT_EQ(connect(db), 0);
    int32_t count = -1;
    EXPECT_EQ(zormig::CountCheckPending(&count), 0);
    // Tables are counted, not constraints: ORPHAN has two pending and counts once.
    EXPECT_EQ(count, 1);
}

TEST_F(RunnerTest, WithoutPasswordOrUsableScriptNothingConnects) {
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    const std::string s = script("run.bat", connectLine() + "xan insert into R (ID) values (1)\n");
    // Both captures span all seven starts below. Each start writes exactly one line to stderr, so
    // lines[i] belongs to the start numbered i, counted from 0, and their order must not change.
    CapturedOutput err(STDERR_FILENO);
    CapturedOutput out(STDOUT_FILENO);
    // No terminal and no descriptor; a descriptor that is not open.
    EXPECT_EQ(spawnDetached({s}), 2);
    // This holds only while the test process has no inheritable descriptor 9 open.
    EXPECT_EQ(spawnDetached({"--password-fd", "9", s}), 2);
    // A wrong password.
    const std::string wrong = "Wr0ng-" + db.ownerPassword().substr(0, 8);
    scan.add(wrong);
    EXPECT_EQ(zormig::runScript(s.c_str(), wrong.c_str()), 2);
    // Scripts that cannot be used: none, a password on the connect line, a name that is no name.
    EXPECT_EQ(zormig::runScript(cwd.file("missing.bat").c_str(), db.ownerPassword().c_str()), 2);
    // This script holds the password by design and is therefore not among the files scanned at the
    // end.
    const std::string withPassword =
        script("pw.bat", "xan connect to QV8DB user QV8ADMIN using " + db.ownerPassword() + "\nxan commit\n");
    EXPECT_EQ(zormig::runScript(withPassword.c_str(), db.ownerPassword().c_str()), 2);
    const std::string badName = script("name.bat", "xan connect to QV8DB;X user QV8ADMIN\n");
    EXPECT_EQ(zormig::runScript(badName.c_str(), db.ownerPassword().c_str()), 2);
    // An identifier may not begin with a digit, so this gets the same message as the database name
    // with a semicolon.
    const std::string badUser = script("user.bat", "xan connect to QV8DB user 1ADMIN\n");
    EXPECT_EQ(zormig::runScript(badUser.c_str(), db.ownerPassword().c_str()), 2);
    const std::string outText = out.text(), errText = err.text();
    EXPECT_EQ(outText, "");
    std::vector<std::string> lines;
    // Collects the text before each newline: for "a\nb\n", at is 0 and then 2, giving "a" and "b",
    // and the search from 4 ends the loop.
    for (size_t at = 0, nl; (nl = errText.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(errText.substr(at, nl - at));
    const std::string refused = "xancmd: line 1: the database must be a plain name, the user an ordinary identifier";
    ASSERT_EQ(lines.size(), 7u) << errText;
    EXPECT_EQ(lines[0], "xancmd: no terminal to ask for the password of QV8ADMIN (pass it with --password-fd)");
    EXPECT_EQ(lines[1], "xancmd: no password can be read from descriptor 9");
    const std::string refusedLogin = "xancmd: cannot connect to QV8DB as QV8ADMIN: SQLSTATE 08001: ";
    EXPECT_EQ(lines[2].substr(0, refusedLogin.size()), refusedLogin);
    EXPECT_NE(lines[2].find("password authentication failed"), std::string::npos);
    EXPECT_EQ(lines[3], "xancmd: cannot read the script " + cwd.file("missing.bat") + ": No such file or directory");
    // The message quotes the expected form and not the line found, which would show the password.
    EXPECT_EQ(lines[4], "xancmd: line 1 is not \"xan connect to DB user ID\"");
    EXPECT_EQ(lines[5], refused);
    EXPECT_EQ(lines[6], refused);
    EXPECT_EQ(rows(), std::vector<Row>{});
    EXPECT_EQ(scan.inText(outText, "stdout"), "");
    EXPECT_EQ(scan.inText(errText, "stderr"), "");
    EXPECT_EQ(scan.inFile(cwd.file("run.bat")), "");
    EXPECT_EQ(scan.inFile(cwd.file("migration.log")), "");
    EXPECT_EQ(scan.inFile(PgDatabase::cluster().serverLog), "");
}

TEST_F(RunnerTest, TheRunnerIsFoundBesideTheLibraryUnlessNamed) {
    EXPECT_EQ(zormig::xancmdPath(), ZOR_XANCMD_PATH);
    // An empty value counts as no value, so the search falls back to the directory of the running
    // program.
    runner.set("");
    // readlink writes no terminating zero, hence the zeroed buffer and the one byte held back.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Keeps what stands before the last slash: for "/b/t" that slash is at 2, which leaves "/b".
    const std::string dir(self, std::string(self).rfind('/'));
    EXPECT_EQ(zormig::xancmdPath(), dir + "/xancmd");  // the tests link the library into themselves
    // A runner that cannot be started has a result of its own, apart from the statuses of one that
    // ran.
    runner.set(cwd.file("no-such-runner"));
    EXPECT_EQ(zormig::runScript(script("run.bat", connectLine()).c_str(), "x"), zormig::kScriptNotStarted);
}

}  // namespace
