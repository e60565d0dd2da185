// Binding packages into the test cluster's databases: where bind files are found, which are
// accepted, what the server's analysis of the sections reports, and what the bind leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "migrate/mapping/mappingtables.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/bindfile.h"
#include "migrate/sql/zorpmiqv.h"
#include "sql_fixture.h"
#include "tempdir.h"

namespace {

using namespace zormig::sql;
using zortest::PgDatabase;

// A package over the table BT, whose column EXTRA was dropped: each section shows one finding.
constexpr Section kName{.number = 1, .kind = Kind::Query, .function = "GetName",
                        .text = "SELECT NAME FROM BT WHERE ID = ?", .in = vars<integer()>, .out = vars<chars(21)>};
// The text still names EXTRA, which createBT drops, so the server refuses the statement itself
// with 42703 and no comparison of outputs is reported.
constexpr Section kExtra{.number = 2, .kind = Kind::Query, .function = "GetExtra",
                         .text = "SELECT EXTRA FROM BT WHERE ID = ?", .in = vars<integer()>, .out = vars<integer()>};
// A missing column in an INSERT target list gets a different server text from one in a SELECT: it
// also names the relation "bt".
constexpr Section kInsertExtra{.number = 3, .kind = Kind::Change, .function = "InsertExtra",
                               .text = "INSERT INTO BT (ID, NAME, EXTRA) VALUES (?, ?, ?)",
                               .in = vars<integer(), chars(21), integer()>};
// Two columns against one output is a mismatch between statement and section that the server would
// accept, so the bind reports it with its own code ZM004.
constexpr Section kTwoForOne{.number = 4, .kind = Kind::Cursor, .function = "TwoForOne",
                             .text = "SELECT ID, NAME FROM BT", .out = vars<integer()>};
constexpr Section kOneForTwo{.number = 5, .kind = Kind::Cursor, .function = "OneForTwo", .text = "SELECT ID FROM BT",
                             .out = vars<integer(), integer()>};
// The column count matches here, so only the types differ: CHAR(20) into an integer is refused,
// while ID into the second integer is fine and adds no line.
constexpr Section kNameAsNumber{.number = 6, .kind = Kind::Query, .function = "NameAsNumber",
                                .text = "SELECT NAME, ID FROM BT WHERE ID = ?", .in = vars<integer()>,
                                .out = vars<integer(), integer()>};
// chars(6) holds 5 characters and the terminator, while NOTE may have 10, so output 3 gets warning
// 01004. Output 2 reads an INTEGER into a smallint, and the expected messages show no line for
// that.
constexpr Section kNarrowNote{.number = 7, .kind = Kind::Cursor, .function = "NarrowNote",
                              .text = "SELECT A.ID, B.ID, A.NOTE FROM BT A, BT B WHERE A.ID = B.ID",
                              .out = vars<integer(), smallint(), chars(6)>};
constexpr Section kDeleteAll{.number = 8, .kind = Kind::Plain, .function = "DeleteAll", .text = "DELETE FROM BT"};
// Four columns for one output are reported as "more columns", without the exact number that
// kTwoForOne's message gives for two.
constexpr Section kFourForOne{.number = 9, .kind = Kind::Cursor, .function = "FourForOne",
                              .text = "SELECT ID, NAME, ID, NAME FROM BT", .out = vars<integer()>};
// The variables follow the order of the question marks, NOTE before ID. chars(11) holds 10
// characters, exactly NOTE's width, so this section stays silent.
constexpr Section kSetNote{.number = 10, .kind = Kind::Change, .function = "SetNote",
                           .text = "UPDATE BT SET NOTE = ? WHERE ID = ?", .in = vars<chars(11), integer()>};
// An immediate section has no text of its own, so there is nothing to analyse: it adds no line
// even when table BT cannot be found.
constexpr Section kText{.number = 11, .kind = Kind::Immediate, .function = "RunText"};

// The array order is the order of the message lines, and the first failing entry decides the
// bind's result. Sections 1, 8, 10 and 11 are sound and must add no line.
constexpr Section kProblemSections[] = {kName,      kExtra,    kInsertExtra, kTwoForOne, kOneForTwo, kNameAsNumber,
                                        kNarrowNote, kDeleteAll, kFourForOne, kSetNote,  kText};
constexpr PackageDef kProblems{"ZORBPROB", kProblemSections};
// The section numbers have gaps here (1, 7, 8, 10, 11). Messages quote the section's own number,
// not its place in the array: the second entry is reported as section 7.
constexpr Section kWarningSections[] = {kName, kNarrowNote, kDeleteAll, kSetNote, kText};
constexpr PackageDef kWarnings{"ZORBWARN", kWarningSections};

// Gives the tests a private bind directory and helpers that write a package's bind file, bind it
// and read back the messages. Install must come before bind, because bind looks the file up by the
// name derived from the same definition.
class BindTest : public zortest::SqlTest {
protected:
    std::string binds;  // ZOR_BINDDIR
    zortest::ScopedEnv bindDir{"ZOR_BINDDIR", ""};

    // The base class is set up first because the directory is made below its working directory.
    // The variable is set last, once the directory exists.
    void SetUp() override {
        SqlTest::SetUp();
        binds = cwd.file("binds");
        ASSERT_EQ(mkdir(binds.c_str(), 0700), 0);
        bindDir.set(binds);
    }

    // File name and text both come from the definition that bind passes on, so the two agree about
    // package and build.
    void install(const PackageDef& def) { zortest::writeFile(binds + "/" + bindFileName(def), bindFileText(def)); }
    // The packages made up here are not among the library's own, so the list of known packages is
    // handed over explicitly with just this one in it.
    int32_t bind(const PackageDef& def, const char* qualifier = "QV7ADMIN") {
        const PackageDef* list[] = {&def};
        return bindPackage(bindFileName(def).c_str(), qualifier, "qv7bind.err", list);
    }
    std::string messages() const { return zortest::readFile(cwd.file("qv7bind.err")); }

    // EXTRA is created and then dropped, so sections naming it fail. The widths of NAME (20) and
    // NOTE (10) are the ones quoted in the expected messages, so change them together.
    static void createBT(PgDatabase& db) {
        db.execAsOwner("CREATE TABLE BT (ID INTEGER PRIMARY KEY, NAME CHAR(20) NOT NULL, NOTE VARCHAR(10), EXTRA INTEGER)");
        db.execAsOwner("ALTER TABLE BT DROP COLUMN EXTRA");
    }

    // The single value of a one-row, one-column query on the process connection.
    static std::string value(const char* query) {
        char buffer[512] = "";
        SqlColumn col;
        SqlDescriptor d{.column = &col};
        // Modes 0, 1 and 2 open, fetch and close. A failure comes back as text such as "open -1",
        // so the caller's comparison fails and shows the code.
        if (int32_t rc = zormig::FetchColumns(0, query, 1, &d)) return "open " + std::to_string(rc);
        // Set between open and fetch, so that the value arrives as a string whatever the column's
        // type: a count(*) of zero compares equal to "0".
        col = SqlColumn{.type = 460, .data = buffer, .capacity = sizeof buffer};  // as text
        // The fetch's code is kept before the close, so that the close cannot hide it.
        const int32_t rc = zormig::FetchColumns(1, nullptr, 0, &d);
        zormig::FetchColumns(2, nullptr, 0, &d);
        return rc == 0 ? std::string(buffer) : "fetch " + std::to_string(rc);
    }
};

// Every section of the build binds into an old database made of the reference old schema and the
// migration's own tables, as the old database's verification binds it, without even a warning.
TEST_F(BindTest, TheBuildsPackagesBindCleanlyIntoTheOldAndTheNewDatabase) {
    bindDir.set(ZOR_TEST_BINARY_DIR);
    // The planted line proves that a bind replaces the message file instead of appending to it.
    // The file must exist and be empty afterwards, so a bare warning, which still returns 0, fails
    // the test too.
    auto clean = [&](const char* file, const char* qualifier) {
        zortest::writeFile(cwd.file("bind.err"), "left from before\n");
        EXPECT_EQ(zormig::BindPackage(file, qualifier, "bind.err"), 0) << file << " as " << qualifier;
        EXPECT_TRUE(zortest::fileExists(cwd.file("bind.err")));
        EXPECT_EQ(zortest::readFile(cwd.file("bind.err")), "") << file << " as " << qualifier;
    };

    PgDatabase qv7(env, "QV7DB");
    qv7.loadOldSchema();
    ASSERT_EQ(connect(qv7), 0) << qvSqlca().message;
    clean("zorpmiqv.bnd", "QV7ADMIN");
    char table[zormig::kMappingTableNameSize] = "";
    // The sections of zorpmic7 use the migration's own tables, so these must exist before that
    // package is bound below.
    ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table << ": " << qvSqlca().message;
    zormig::Commit();
    clean("zorpmic7.bnd", "QV7ADMIN");
    zormig::Disconnect();

    PgDatabase qv8(env, "QV8DB");
    ASSERT_EQ(connect(qv8), 0) << qvSqlca().message;
    clean("zorpmiqv.bnd", "QV8ADMIN");
}

TEST_F(BindTest, BindFilesAreTakenOnlyFromTheirDirectoryAndOnlyOfThisBuild) {
    PgDatabase db(env, "QV7DB");
    ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    const std::string built = zortest::readFile(std::string(ZOR_TEST_BINARY_DIR) + "/zorpmiqv.bnd");
    // The edits below need a file that was really read: on an empty string the searches find
    // nothing and the replacements would throw.
    ASSERT_NE(built, "");
    const std::string path = binds + "/zorpmiqv.bnd";
    std::string otherBuild = built;
    // Skips the six characters of "token " and overwrites the 16 behind them, so that only the
    // token differs from the good file.
    otherBuild.replace(otherBuild.find("token ") + 6, 16, "0123456789abcdef");
    std::string otherPackage = built;
    // Eight characters replace eight and the token stays right, so the refusal can only come from
    // the unknown package name.
    otherPackage.replace(otherPackage.find("ZORPMIQV"), 8, "ZORPMIXX");

    struct Case {
        const char* what;
        std::string inCwd;     // planted in the current directory ("": nothing)
        std::string dir;       // ZOR_BINDDIR ("": unset, beside the library)
        std::string inDir;     // the file in ZOR_BINDDIR ("": none)
        const char* name;
        int32_t code;
        std::string line;      // the message file
    };
    const Case cases[] = {
        {"a good file in the current directory is not looked at", built, binds, "", "zorpmiqv.bnd",
         kSqlBindFileMissing, "zorpmiqv.bnd: ZM001 bind file not found: " + path + " (No such file or directory)\n"},
        {"without ZOR_BINDDIR the file beside the library is taken", "garbage\n", "", "", "zorpmiqv.bnd", 0, ""},
        {"another build", "", binds, otherBuild, "zorpmiqv.bnd", kSqlBindTokenMismatch,
         "zorpmiqv.bnd: ZM002 " + path + " is of another build of package ZORPMIQV\n"},
        {"another package", "", binds, otherPackage, "zorpmiqv.bnd", kSqlBindTokenMismatch,
         "zorpmiqv.bnd: ZM002 " + path + " binds package ZORPMIXX, which this library has not\n"},
        {"no bind file", "", binds, "-- a script\n", "zorpmiqv.bnd", kSqlBindTokenMismatch,
         "zorpmiqv.bnd: ZM002 " + path + " is no bind file\n"},
        {"a name with a directory", built, binds, built, "./zorpmiqv.bnd", kSqlBadArgument,
         "./zorpmiqv.bnd: ZM003 a bind file is named without a directory\n"},
        {"a name that leaves the directory", "", binds, built, "../zorpmiqv.bnd", kSqlBadArgument,
         "../zorpmiqv.bnd: ZM003 a bind file is named without a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Either file may be left from the case before or may not exist, so the results of both
        // removals are ignored.
        std::remove(cwd.file("zorpmiqv.bnd").c_str());
        std::remove(path.c_str());
        if (!c.inCwd.empty()) zortest::writeFile(cwd.file("zorpmiqv.bnd"), c.inCwd);
        if (!c.inDir.empty()) zortest::writeFile(path, c.inDir);
        bindDir.set(c.dir);
        EXPECT_EQ(zormig::BindPackage(c.name, "QV7ADMIN", "qv7bind.err"), c.code);
        EXPECT_EQ(messages(), c.line);
    }

    // A directory of the file's name is no file.
    bindDir.set(binds);
    // The last case left a regular file at this path, which would make the mkdir fail.
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", "QV7ADMIN", "qv7bind.err"), kSqlBindFileMissing);
    EXPECT_EQ(messages(), "zorpmiqv.bnd: ZM001 bind file not found: " + path + " (Is a directory)\n");

    // The file is checked before the connection and the qualifier.
    bindDir.set(ZOR_TEST_BINARY_DIR);
    // 128 characters is the longest qualifier taken: 129 is refused and 128 binds with 0.
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", std::string(129, 'Q').c_str(), "qv7bind.err"), kSqlTextTooLong);
    EXPECT_EQ(messages(), "zorpmiqv.bnd: 22001 the qualifier is longer than 128 characters\n");
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", std::string(128, 'Q').c_str(), "qv7bind.err"), 0);
    zormig::Disconnect();
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", "QV7ADMIN", "qv7bind.err"), kSqlNoConnection);
    EXPECT_EQ(messages(), "zorpmiqv.bnd: 08003 no database connection\n");
    // There is no connection any more, yet the answer is the bad argument: null pointers are
    // noticed before the missing connection.
    EXPECT_EQ(zormig::BindPackage(nullptr, "QV7ADMIN", "qv7bind.err"), kSqlBadArgument);
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", nullptr, "qv7bind.err"), kSqlBadArgument);
    EXPECT_EQ(zormig::BindPackage("zorpmiqv.bnd", "QV7ADMIN", nullptr), kSqlBadArgument);
}

TEST_F(BindTest, EveryProblemOfASectionIsALineAndTheFirstFailureIsTheResult) {
    PgDatabase db(env, "QV7DB");
    createBT(db);
    ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    install(kProblems);
    EXPECT_EQ(bind(kProblems), kSqlServerError);
    // An error in PostgreSQL blocks the rest of its transaction until it is rolled back, yet the
    // sections after GetExtra get findings of their own. The bind therefore has to recover after
    // each failing section and go on.
    EXPECT_EQ(messages(),
              "ZORBPROB section 2 GetExtra: 42703 column \"extra\" does not exist\n"
              "ZORBPROB section 3 InsertExtra: 42703 column \"extra\" of relation \"bt\" does not exist\n"
              "ZORBPROB section 4 TwoForOne: ZM004 the statement yields 2 columns, the section has 1 output\n"
              "ZORBPROB section 5 OneForTwo: ZM004 the statement yields fewer columns than the section's 2 outputs\n"
              "ZORBPROB section 6 NameAsNumber: ZM004 output 1 is a number, its column is character(20)\n"
              "ZORBPROB section 7 NarrowNote: 01004 output 3 may be cut: its column is character varying(10), its "
              "variable holds 5 characters\n"
              "ZORBPROB section 9 FourForOne: ZM004 the statement yields more columns than the section's 1 output\n");

    // The first failure decides the result, whatever its kind.
    static constexpr Section first[] = {kTwoForOne, kExtra};
    // Section 4 stands before section 2 here, so the mismatch comes first and its code wins over
    // the server error behind it.
    static constexpr PackageDef kMismatchFirst{"ZORBMISM", first};
    install(kMismatchFirst);
    EXPECT_EQ(bind(kMismatchFirst), kSqlHostMismatch);

    // Warnings only: the bind succeeds and keeps them.
    install(kWarnings);
    EXPECT_EQ(bind(kWarnings), 0);
    EXPECT_EQ(messages(),
              "ZORBWARN section 7 NarrowNote: 01004 output 3 may be cut: its column is character varying(10), its "
              "variable holds 5 characters\n");
}

TEST_F(BindTest, TheQualifierResolvesTheNamesAndTheConnectionGetsItsSearchPathBack) {
    PgDatabase db(env, "QV7DB");
    createBT(db);
    ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    // The connection's own search path now leads to a schema without BT, so the first bind below
    // can succeed only through its qualifier.
    ASSERT_EQ(zormig::SetAuthId("QV8ADMIN"), 0);  // the tables are not there
    const std::string path = value("SELECT pg_catalog.current_setting('search_path')");
    ASSERT_EQ(path, "\"QV8ADMIN\"");
    install(kWarnings);

    EXPECT_EQ(bind(kWarnings, "QV7ADMIN"), 0);
    EXPECT_EQ(value("SELECT pg_catalog.current_setting('search_path')"), path);

    // The failing bind matters as much as the good one: the search path must come back on this way
    // out too.
    EXPECT_EQ(bind(kWarnings, "QV8ADMIN"), kSqlServerError);
    EXPECT_EQ(messages(),
              "ZORBWARN section 1 GetName: 42P01 relation \"bt\" does not exist\n"
              "ZORBWARN section 7 NarrowNote: 42P01 relation \"bt\" does not exist\n"
              "ZORBWARN section 8 DeleteAll: 42P01 relation \"bt\" does not exist\n"
              "ZORBWARN section 10 SetNote: 42P01 relation \"bt\" does not exist\n");
    EXPECT_EQ(value("SELECT pg_catalog.current_setting('search_path')"), path);

    // Nothing of the analysis stays: no prepared statement, no table; the unit of work goes on.
    EXPECT_EQ(value("SELECT count(*) FROM pg_catalog.pg_prepared_statements WHERE name LIKE 'zorbind%'"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM pg_catalog.pg_class WHERE relname LIKE 'zorbind%'"), "0");
    // The schema is spelled out because the search path still names QV8ADMIN. Success also shows
    // that the failed analysis did not leave the transaction blocked.
    EXPECT_EQ(zormig::ExecImmediate("INSERT INTO \"QV7ADMIN\".BT (ID, NAME) VALUES (1, 'a')"), 0);
    zormig::Commit();
    EXPECT_EQ(db.query("SELECT count(*) FROM \"QV7ADMIN\".bt"), (std::vector<zorls::Row>{{"1"}}));
}

}  // namespace
