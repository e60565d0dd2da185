// The PostgreSQL test databases the migration tests stand on: isolation, credentials, driver
// settings, DDL as the owner, bound rows and fault injection.
#include <filesystem>

#include <gtest/gtest.h>

#include "pgdatabase.h"
#include "secrets.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using zorls::Row;
using zorls::Value;
using zortest::PgDatabase;
using zortest::SqlConnection;
using zortest::SqlError;

// Each test builds its PgDatabase objects on env, changes them through the owner's connection and
// reads the result back as rows of text, so an INTEGER 1 is expected as "1". Failures are mostly
// judged by their SQLSTATE through sqlstateOf, which turns a thrown SqlError into a value that can
// be compared.
class PgTest : public ::testing::Test {
protected:
    // Declared before env, so the directory object is constructed first and destroyed last;
    // swapping the two members would swap both orders.
    zortest::TempCwd cwd;
    zorls::OdbcEnv env;  // "ZORTEST" (the test library server) and the databases' DSNs

    // The SQLSTATE of the failure of `work`, "" when it succeeds.
    template <class F>
    static std::string sqlstateOf(F&& work) {
        // Nothing but SqlError is turned into a state; another exception leaves the helper and
        // fails the test instead of passing for a result.
        try {
            work();
        } catch (const SqlError& e) {
            return e.sqlstate();
        }
        return "";
    }
};

TEST_F(PgTest, TwoDatabasesSeeOnlyTheirOwnTablesBesideTheTestServer) {
    PgDatabase a(env, "QV7DB");
    PgDatabase b(env, "QV7DB_B", "QV7ADMIN");
    ASSERT_NE(a.name(), b.name());
    for (PgDatabase* db : {&a, &b}) {
        db->execAsOwner(R"(CREATE TABLE "KOVTEST" ("ID" INTEGER, "NAME" VARCHAR(16)))");
        // Both tables have the same name and the same ID, so the DSN kept in NAME is what tells
        // the two databases apart when the row is read back.
        db->into("KOVTEST", {"ID", "NAME"}).add({1, db->dsn()});
    }
    for (PgDatabase* db : {&a, &b}) {
        SqlConnection owner(db->connectString("QV7ADMIN"));  // through the DSN, as the code under test
        // The table is named without a schema, so the row is found only if the login's current
        // schema is QV7ADMIN.
        EXPECT_EQ(owner.query(R"(SELECT current_database(), current_schema(), "ID", "NAME" FROM "KOVTEST")"),
                  (std::vector<Row>{{db->name(), "QV7ADMIN", "1", db->dsn()}}));
    }
    // No password in the ini files; the same files still reach the test library server.
    EXPECT_EQ(zortest::SecretScanner::clusterPasswords().inTree(env.dir()), "");
    SqlConnection server("DSN=ZORTEST;UID=u;PWD=p");
    EXPECT_EQ(zorls::Server::instance().lastConnection().key("UID"), "u");
}

TEST_F(PgTest, AWrongPasswordFailsAndNoDiagnosticNamesIt) {
    PgDatabase db(env, "QV8DB");
    // At most 14 characters: the prefix and up to eight characters of the real password, so a
    // message quoting either the attempt or the whole real one is found by the scan.
    const std::string wrong = "Wr0ng-" + db.ownerPassword().substr(0, 8);
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    scan.add(wrong);
    ASSERT_GE(scan.size(), 5u);  // four roles of the cluster and the wrong one

    std::vector<zortest::SqlDiag> diags;
    std::string what;
    try {
        SqlConnection c("DSN=QV8DB;UID=QV8ADMIN;PWD={" + wrong + "}");
        // FAIL returns from the test at once, so the checks below run only after a refused
        // connection.
        FAIL() << "connected with a wrong password";
    } catch (const SqlError& e) {
        // The diagnostics and the text are copied out because the exception object ends with its
        // handler.
        diags = e.diags;
        what = e.what();
    }
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "08001");  // how psqlODBC reports the server's refusal
    EXPECT_NE(diags[0].text.find("password authentication failed for user \"QV8ADMIN\""), std::string::npos)
        << diags[0].text;
    for (const auto& d : diags) EXPECT_EQ(scan.inText(d.text, "diagnostic " + d.sqlstate), "");
    EXPECT_EQ(scan.inText(what, "the error"), "");

    // The server itself saw 28P01; its log names the user, never a password.
    const std::string log = zortest::readFile(PgDatabase::cluster().serverLog);
    EXPECT_NE(log.find("28P01 QV8ADMIN@" + db.name() + " FATAL:  password authentication failed for user "
                       "\"QV8ADMIN\""),
              std::string::npos);
    EXPECT_EQ(scan.inText(log, "the server log"), "");
}

TEST_F(PgTest, TheDriverWritesNoLogFiles) {
    // The system's own odbcinst.ini may switch psqlODBC's logs on; the tests' ini files never do.
    // psqlODBC names its logs after the program: ours (this test, the cluster tool) begin "zor_".
    PgDatabase db(env, "OSDB");
    db.execAsOwner(R"(CREATE TABLE "T" ("A" INTEGER))");
    EXPECT_EQ(db.query(R"(SELECT count(*) FROM "OSADMIN"."T")"), (std::vector<Row>{{"0"}}));
    // One statement that succeeds and one that fails have now gone through the driver, which gives
    // it something to log before the directories are searched.
    EXPECT_NE(sqlstateOf([&] { db.execAsOwner("SELECT * FROM \"NOSUCHTABLE\""); }), "");
    for (const std::string& dir : {std::string("/tmp"), cwd.path()}) {
        std::error_code ec;
        // With the error code passed in, a directory that cannot be opened gives an empty loop
        // instead of an exception.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string n = e.path().filename().string();
            EXPECT_FALSE(n.starts_with("mylog_zor_") || n.starts_with("psqlodbc_zor_")) << e.path();
        }
    }
}

TEST_F(PgTest, AFailedStatementLeavesTheTransactionOpen) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner(R"(CREATE TABLE "QV2ZORRMS" ("OSCODE" INTEGER PRIMARY KEY, "RMCODE" INTEGER))");
    SqlConnection& c = db.ownerConnection();
    // From here the three inserts share one transaction until the commit.
    c.setAutocommit(false);
    c.execBound(R"(INSERT INTO "QV2ZORRMS" VALUES (?, ?))", {1, 10});
    // Key 1 is taken, hence 23505, a unique violation. PostgreSQL by itself refuses further
    // statements in a transaction after an error, so the insert of key 2 succeeds only if the
    // failed statement alone was undone.
    EXPECT_EQ(sqlstateOf([&] { c.execBound(R"(INSERT INTO "QV2ZORRMS" VALUES (?, ?))", {1, 11}); }), "23505");
    c.execBound(R"(INSERT INTO "QV2ZORRMS" VALUES (?, ?))", {2, 20});
    c.commit();
    c.setAutocommit(true);
    EXPECT_EQ(db.query(R"(SELECT "OSCODE", "RMCODE" FROM "QV7ADMIN"."QV2ZORRMS" ORDER BY 1)"),
              (std::vector<Row>{{"1", "10"}, {"2", "20"}}));
}

TEST_F(PgTest, DdlFilesLoadAsTheOwner) {
    PgDatabase db(env, "QV7DB");
    const std::string ddl = cwd.file("kov.sql");
    // The script puts semicolons where they end no statement: in both kinds of comment, in quoted
    // texts, one of them with a doubled quote, and in a dollar-quoted function body. Cutting at
    // every semicolon would break it.
    zortest::writeFile(ddl, R"(-- languages; of the old system
CREATE TABLE "KOVLANGS" (
  "LANGCODE" CHAR(3) NOT NULL PRIMARY KEY,
  "LANGNAME" VARCHAR(32) DEFAULT 'a;b'   /* a default; with a semicolon */
);
CREATE FUNCTION "LANGCOUNT"() RETURNS bigint LANGUAGE plpgsql AS $body$
BEGIN
  RETURN (SELECT count(*) FROM "KOVLANGS");
END;
$body$;
INSERT INTO "KOVLANGS" VALUES ('ENU', 'it''s; fine');
INSERT INTO "KOVLANGS" ("LANGCODE") VALUES ('DEU');
)");
    db.loadDdlAsOwner(ddl);
    // DEU was inserted without a name and takes the default 'a;b', which shows that the semicolon
    // in the literal survived.
    EXPECT_EQ(db.query(R"(SELECT "LANGCODE", "LANGNAME" FROM "QV7ADMIN"."KOVLANGS" ORDER BY 1)"),
              (std::vector<Row>{{"DEU", "a;b"}, {"ENU", "it's; fine"}}));
    EXPECT_EQ(db.query(R"(SELECT tableowner FROM pg_tables WHERE schemaname = 'QV7ADMIN' AND tablename = 'KOVLANGS')"),
              (std::vector<Row>{{"QV7ADMIN"}}));
    // Called through the owner's connection because the function and the table in its body are
    // both named without a schema.
    EXPECT_EQ(db.ownerConnection().query(R"(SELECT "LANGCOUNT"())"), (std::vector<Row>{{"2"}}));
}

TEST_F(PgTest, RowsAreInsertedWithBoundValues) {
    PgDatabase db(env, "QV8DB");
    db.execAsOwner(R"(CREATE TABLE "ROWS" ("I" INTEGER, "S" SMALLINT, "D" DOUBLE PRECISION,
                      "V" VARCHAR(32), "C" CHAR(4), "B" BYTEA))");
    // The text would break a statement put together by concatenation. The binary value gives its
    // length, 3, because it begins with a NUL byte and would otherwise end there.
    db.into("ROWS", {"I", "S", "D", "V", "C", "B"})
        .add({-1, 7, 1.5, "O'Brien; --", "ab", Value::binary(std::string("\0\x01\xff", 3))})
        .add({2147483647, Value(), Value(), "", Value(), Value()});
    // CHAR(4) returns "ab" padded to four characters, and the second row keeps the empty text
    // apart from the NULLs around it.
    EXPECT_EQ(db.query(R"(SELECT "I", "S", "D", "V", "C", encode("B", 'hex') FROM "QV8ADMIN"."ROWS" ORDER BY 1)"),
              (std::vector<Row>{{"-1", "7", "1.5", "O'Brien; --", "ab  ", "0001ff"},
                                {"2147483647", Value(), Value(), "", Value(), Value()}}));
}

TEST_F(PgTest, DdlOnANamedObjectFailsWithTheChosenSqlstate) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner(R"(CREATE TABLE "QV2ZORPRIVS" ("A" INTEGER))");
    db.failDdlOn("QV2ZORLANGS", "42P07");
    db.failDdlOn("QV2ZORPRIVS", "55006");
    EXPECT_EQ(sqlstateOf([&] { db.execAsOwner(R"(CREATE TABLE "QV2ZORLANGS" ("A" INTEGER))"); }), "42P07");
    EXPECT_EQ(sqlstateOf([&] { db.execAsOwner(R"(DROP TABLE "QV2ZORPRIVS")"); }), "55006");
    EXPECT_EQ(sqlstateOf([&] { db.execAsOwner(R"(CREATE TABLE "QV2ZORCCS" ("A" INTEGER))"); }), "");
    // The refused CREATE left no table and the refused DROP left its table in place, so the list
    // holds the untouched third name and QV2ZORPRIVS.
    EXPECT_EQ(db.query("SELECT tablename FROM pg_tables WHERE schemaname = 'QV7ADMIN' ORDER BY 1"),
              (std::vector<Row>{{"QV2ZORCCS"}, {"QV2ZORPRIVS"}}));
}

TEST_F(PgTest, TheNthChangeOfATableFailsOnce) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner(R"(CREATE TABLE "QV2ZORUSERS" ("A" INTEGER))");
    db.failNthChange("QV2ZORUSERS", 2, "40001");
    std::vector<std::string> states;
    for (int k = 1; k <= 3; ++k)
        states.push_back(sqlstateOf([&] { db.ownerConnection().execBound(R"(INSERT INTO "QV2ZORUSERS" VALUES (?))", {k}); }));
    EXPECT_EQ(states, (std::vector<std::string>{"", "40001", ""}));
    // Arming the fault again starts a new count: the three inserts before do not matter, and the
    // delete is change 1. Rows 1 and 3 therefore stay.
    db.failNthChange("QV2ZORUSERS", 1, "57014");  // deletes and updates count too
    EXPECT_EQ(sqlstateOf([&] { db.execAsOwner(R"(DELETE FROM "QV2ZORUSERS")"); }), "57014");
    EXPECT_EQ(db.query(R"(SELECT "A" FROM "QV7ADMIN"."QV2ZORUSERS" ORDER BY 1)"), (std::vector<Row>{{"1"}, {"3"}}));
}

}  // namespace
