// The common package on the test cluster: connections and units of work, the codes the server's
// outcomes become, the authorization id, statement texts, the descriptor cursor and the tables in
// check-pending state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/sql/dbdirectory.h"
#include "migrate/sql/zorpmiqv.h"
#include "secrets.h"
#include "sql_fixture.h"
#include "zorworkflow.h"

namespace {

using namespace zormig::sql;
using zormig::CheckPendingTables;
using zormig::Commit;
using zormig::CountCheckPending;
using zormig::Disconnect;
using zormig::ExecImmediate;
using zormig::FetchColumns;
using zormig::Rollback;
using zormig::SetAuthId;
using zorls::Row;
using zortest::PgDatabase;

// Checks the SQL layer against a real server: a test connects, runs statements, compares the
// returned codes with the SQLCA, and reads the tables back through PgDatabase, whose separate
// connection sees committed work only. The layer holds one current connection and the state of its
// cursors between calls, so the order of calls matters. A cursor function takes an action first: 0
// opens, 1 fetches the next row, 2 closes. A fetch past the last row gives 100, and a cursor left
// open makes the next open fail.
class QvTest : public zortest::SqlTest {
protected:
    // The rows of a one-column query, fetched through FetchColumns as terminated text.
    std::vector<std::string> texts(const char* query) {
        char buffer[200];
        int16_t ind = 0;
        SqlColumn col;
        SqlDescriptor d{.column = &col};
        std::vector<std::string> out;
        int32_t rc = FetchColumns(0, query, 1, &d);
        // A failed open leaves no cursor behind, so nothing has to be closed here. The code comes
        // back as an element, which makes the caller's comparison fail with the reason in view.
        if (rc != 0) return {"open " + std::to_string(rc)};
        // The output fields are set after the open, because the open writes its own description
        // into the column. This type replaces the described one and asks for zero-terminated text.
        col.type = 460;
        col.data = buffer;
        col.capacity = sizeof buffer;
        col.indicator = &ind;
        while ((rc = FetchColumns(1, nullptr, 0, &d)) == 0) out.push_back(ind < 0 ? "NULL" : buffer);
        // 100 is the normal end. Any other code is added to the result, so that a fetch error
        // can't pass for a shorter list.
        if (rc != 100) out.push_back("fetch " + std::to_string(rc));
        FetchColumns(2, nullptr, 0, &d);
        return out;
    }
};

TEST_F(QvTest, ServerOutcomesBecomeTheirCodes) {
    PgDatabase db(env, "QV7DB");
    ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    struct Case {
        const char* text;
        int32_t code;
        const char* sqlstate;
    };
    // The cases run in this order on one connection and build on each other: the first creates the
    // T1 that later ones collide with. The code depends on the statement as well as on the
    // SQLSTATE, as 42P07 becomes kSqlObjectExists for a table or view but kSqlIndexExists for an
    // index. The domain T2 takes the type name a table T2 would need, hence 42710 with the same
    // code as an existing table.
    const Case cases[] = {
        {"CREATE TABLE T1 (ID INTEGER PRIMARY KEY, NAME CHAR(32))", 0, "00000"},
        {"CREATE TABLE T1 (ID INTEGER)", kSqlObjectExists, "42P07"},
        {"CREATE VIEW V1 AS SELECT ID FROM T1", 0, "00000"},
        {"create or replace view V1 as select ID, NAME from T1", 0, "00000"},
        {"CREATE VIEW V1 AS SELECT 1 AS X", kSqlObjectExists, "42P07"},
        {"CREATE DOMAIN T2 AS INTEGER", 0, "00000"},
        {"CREATE TABLE T2 (A INTEGER)", kSqlObjectExists, "42710"},
        {"CREATE INDEX I1 ON T1 (NAME)", 0, "00000"},
        {"CREATE INDEX I1 ON T1 (ID)", kSqlIndexExists, "42P07"},
        {"INSERT INTO T1 VALUES (1, 'a')", 0, "00000"},
        {"INSERT INTO T1 VALUES (1, 'b')", kSqlDuplicateKey, "23505"},
        {"DELETE FROM T1 WHERE ID = 5", 100, "02000"},
        {"UPDATE T1 SET NAME = 'c' WHERE ID = 5", 100, "02000"},
        {"INSERT INTO T1 SELECT ID + 10, NAME FROM T1 WHERE ID > 5", 100, "02000"},
        {"INSERT INTO T1 VALUES (2, '123456789012345678901234567890123')", kSqlServerError, "22001"},  // CHAR(32)
        {"DELETE FROM NOSUCHTABLE", kSqlServerError, "42P01"},
        {"DROP TABLE IF EXISTS NOSUCHTABLE", 0, "00000"},  // the server's notice is no warning
        {"DO $$ BEGIN RAISE WARNING 'careful'; END $$", kSqlWarning, "01000"},
        {"UPDATE T1 SET NAME = 'd' WHERE ID = 1", 0, "00000"},
    };
    for (const Case& c : cases) {
        // PostgreSQL by itself refuses further statements in a transaction after an error. The
        // successes that follow failed cases show that a failure here undoes its own statement and
        // no more.
        EXPECT_EQ(ExecImmediate(c.text), c.code) << c.text << ": " << qvSqlca().message;
        EXPECT_STREQ(qvSqlca().sqlstate, c.sqlstate) << c.text;
    }
    Commit();
    // CHAR(32) pads the one letter with 31 blanks. The row from before the failed statements is
    // still there, with the last update applied.
    EXPECT_EQ(db.query("SELECT ID, NAME FROM \"QV7ADMIN\".t1"), (std::vector<Row>{{"1", "d" + std::string(31, ' ')}}));
}

TEST_F(QvTest, UnitsOfWorkEndAsAsked) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner("CREATE TABLE M (ID INTEGER PRIMARY KEY)");
    // Reads over another connection, so uncommitted rows don't show. The table name is in lower
    // case because the server folds the unquoted M.
    auto seen = [&] { return db.query("SELECT ID FROM \"QV7ADMIN\".m ORDER BY 1"); };

    // A duplicate inside a unit of work costs only its own row.
    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (1)"), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (1)"), kSqlDuplicateKey);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (2)"), 0);
    EXPECT_EQ(seen(), std::vector<Row>{});  // not yet committed
    Commit();
    EXPECT_EQ(qvSqlca().sqlcode, 0);
    EXPECT_EQ(seen(), (std::vector<Row>{{"1"}, {"2"}}));

    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (3)"), 0);
    Disconnect();  // commits
    EXPECT_EQ(seen(), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));
    // The row 4 is refused here, so the same key can be inserted again below without a duplicate.
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (4)"), kSqlNoConnection);
    Disconnect();  // nothing to end
    Commit();
    EXPECT_EQ(qvSqlca().sqlcode, kSqlNoConnection);

    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (4)"), 0);
    Rollback();
    // Disconnect commits, but the rollback has already ended the unit of work that held row 4, so
    // nothing is left to keep.
    Disconnect();
    EXPECT_EQ(seen(), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));

    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (5)"), 0);
    // Unlike Disconnect, a Connect over a live connection drops its pending work: row 5 is lost.
    ASSERT_EQ(connect(db), 0);  // ends the earlier connection, rolled back
    Disconnect();
    EXPECT_EQ(seen(), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));

    // A commit that fails is rolled back before the connection ends.
    db.execAsOwner("CREATE TABLE D (ID INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO D VALUES (7)"), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO M VALUES (6)"), 0);
    EXPECT_EQ(ExecImmediate("INSERT INTO D VALUES (7)"), 0);  // checked at the commit
    Disconnect();
    // Disconnect reports the failed commit through the SQLCA, and the rollback after it must not
    // overwrite that code.
    EXPECT_EQ(qvSqlca().sqlcode, kSqlDuplicateKey);
    // Row 6 breaks no rule itself but shares the unit of work with the duplicate in D, so it goes
    // too.
    EXPECT_EQ(seen(), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(db.query("SELECT count(*) FROM \"QV7ADMIN\".d"), (std::vector<Row>{{"0"}}));
    // The connection is closed even though its commit failed.
    EXPECT_EQ(ExecImmediate("SELECT 1"), kSqlNoConnection);
}

TEST_F(QvTest, ConnectArgumentsAndSecrets) {
    PgDatabase db(env, "QV8DB");
    // Differs from the real password but begins with its first ten characters. It is added to the
    // scanner, so the searches below look for the mistyped password as well as the real ones.
    const std::string wrong = "Wr0ng-" + db.ownerPassword().substr(0, 10);
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    scan.add(wrong);

    EXPECT_LT(zormig::Connect("QV8DB", "QV8ADMIN", wrong.c_str()), 0);
    EXPECT_NE(std::string(qvSqlca().message).find("password authentication failed"), std::string::npos)
        << qvSqlca().message;
    // Searches the bytes of the whole structure, not just the message, so that a password left in
    // any other field is found too.
    EXPECT_EQ(scan.inText(std::string(reinterpret_cast<const char*>(&qvSqlca()), sizeof(Sqlca)), "the SQLCA"), "");
    EXPECT_EQ(ExecImmediate("SELECT 1"), kSqlNoConnection);

    // Too long: refused before anything is sent, the current connection left as it is.
    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(ExecImmediate("CREATE TABLE KEPT (A INTEGER)"), 0);
    // One more than each limit: 32 characters for the password, 128 for the database and the user.
    const std::string pw33(33, 'p'), db129(129, 'D'), user129(129, 'U');
    struct Case {
        const char *database, *user, *password;
        int32_t code;
    };
    const Case refused[] = {
        {"QV8DB", "QV8ADMIN", pw33.c_str(), kSqlTextTooLong},
        {db129.c_str(), "QV8ADMIN", "x", kSqlTextTooLong},
        {"QV8DB", user129.c_str(), "x", kSqlTextTooLong},
        {nullptr, "QV8ADMIN", "x", kSqlBadArgument},
        {"QV8DB", "QV8ADMIN", nullptr, kSqlBadArgument},
    };
    for (const Case& c : refused) EXPECT_EQ(zormig::Connect(c.database, c.user, c.password), c.code);
    EXPECT_EQ(ExecImmediate("INSERT INTO KEPT VALUES (1)"), 0);  // still the same unit of work
    Disconnect();
    EXPECT_EQ(db.query("SELECT A FROM \"QV8ADMIN\".kept"), (std::vector<Row>{{"1"}}));

    // At the limits the values reach the driver (which knows no such data source or user).
    const std::string pw32(32, 'p'), db128(128, 'D'), user128(128, 'U');
    // The error now comes from the connection attempt and not from the length check, so 128 and 32
    // are still accepted lengths.
    EXPECT_EQ(zormig::Connect(db128.c_str(), "QV8ADMIN", "x"), kSqlServerError);
    EXPECT_EQ(zormig::Connect("QV8DB", user128.c_str(), pw32.c_str()), kSqlServerError);

    EXPECT_EQ(scan.inTree(cwd.path()), "");
    EXPECT_EQ(scan.inFile(PgDatabase::cluster().serverLog), "");
}

TEST_F(QvTest, TheAuthorizationIdNamesTheSchemaAsItIs) {
    PgDatabase db(env, "QV8DB");
    // Holds a double quote and a whole statement. The name works as a schema only if the quote
    // inside it is doubled when it is put into SQL.
    const std::string odd = "Odd\"; DROP TABLE Y; --";
    // Gives each schema a table WHO whose one row is the schema's name, so that an unqualified
    // SELECT tells which schema is in force.
    for (const std::string& schema : {std::string("MixedCase"), std::string("QV8ADMIN"), odd}) {
        const std::string q = zortest::quoteIdent(schema);
        if (schema != "QV8ADMIN") db.exec("CREATE SCHEMA " + q + " AUTHORIZATION \"QV8ADMIN\"");
        db.execAsOwner("CREATE TABLE " + q + ".WHO (NAME VARCHAR(40))");
        db.execAsOwner("INSERT INTO " + q + ".WHO VALUES (" + zortest::quoteLiteral(schema) + ")");
    }
    db.execAsOwner("CREATE TABLE Y (A INTEGER)");
    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"QV8ADMIN"});  // "$user" at first
    EXPECT_EQ(SetAuthId("MixedCase"), 0);
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"MixedCase"});
    EXPECT_EQ(SetAuthId(odd.c_str()), 0);
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{odd});
    // Y still exists, so the text after the quote was taken as part of the name and not run. The
    // catalog holds the unquoted name in lower case.
    EXPECT_EQ(db.query("SELECT count(*) FROM pg_tables WHERE schemaname = 'QV8ADMIN' AND tablename = 'y'"),
              (std::vector<Row>{{"1"}}));

    // The server undoes the setting with the work; Rollback applies it again.
    Rollback();
    EXPECT_EQ(qvSqlca().sqlcode, 0);
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{odd});
    EXPECT_EQ(SetAuthId("MixedCase"), 0);
    Commit();
    // The setting was committed this time, and a rollback after the commit must still leave
    // MixedCase in force.
    Rollback();
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"MixedCase"});

    // Both refusals must leave the schema set before in force, which the query after them shows.
    EXPECT_EQ(SetAuthId(std::string(129, 'S').c_str()), kSqlTextTooLong);
    EXPECT_EQ(SetAuthId(nullptr), kSqlBadArgument);
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"MixedCase"});

    // A new connection starts from the server's own setting.
    ASSERT_EQ(connect(db), 0);
    // Rollback applies a remembered schema again, so the new connection must have dropped the one
    // remembered for the old. Otherwise MixedCase would come back here.
    Rollback();
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"QV8ADMIN"});
    // Also when the workflow library made it.
    EXPECT_EQ(SetAuthId("MixedCase"), 0);
    // The other library replaces the current connection without going through Connect, and the
    // remembered schema has to be forgotten on this path as well.
    ASSERT_EQ(ConnectDBXAN(db.dsn().c_str(), db.owner().c_str(), db.ownerPassword().c_str()), 0);
    Rollback();
    EXPECT_EQ(texts("SELECT NAME FROM WHO"), std::vector<std::string>{"QV8ADMIN"});
}

TEST_F(QvTest, StatementTextsUpTo4096Bytes) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner("CREATE TABLE L (A INTEGER)");
    ASSERT_EQ(connect(db), 0);
    std::string text = "INSERT INTO L VALUES (4096)";
    // Blanks at the end don't change the statement, so the two texts differ in length and in the
    // number they insert. The limit counts them: 4096 bytes pass, 4097 don't.
    text.resize(4096, ' ');
    EXPECT_EQ(ExecImmediate(text.c_str()), 0);
    text = "INSERT INTO L VALUES (4097)";
    text.resize(4097, ' ');
    EXPECT_EQ(ExecImmediate(text.c_str()), kSqlStatementTooLong);
    EXPECT_STREQ(qvSqlca().sqlstate, "54000");
    SqlColumn col;
    SqlDescriptor d{.column = &col};
    // Opening a cursor keeps the same limit as ExecImmediate.
    EXPECT_EQ(FetchColumns(0, text.c_str(), 1, &d), kSqlStatementTooLong);
    EXPECT_EQ(ExecImmediate(nullptr), kSqlBadArgument);
    Commit();
    EXPECT_EQ(db.query("SELECT A FROM \"QV7ADMIN\".l"), (std::vector<Row>{{"4096"}}));
}

TEST_F(QvTest, FetchColumnsDescribesAndWritesHostForms) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner(R"(CREATE TABLE H (C CHAR(5) NOT NULL, V VARCHAR(10), I INTEGER NOT NULL, S SMALLINT, F DOUBLE PRECISION,
                      N NUMERIC(5,2), TS TIMESTAMP, DT DATE, TM TIME))");
    db.execAsOwner("INSERT INTO H VALUES ('ab', 'xyz', 7, -5, 2.5, -12.34, '2024-02-03 04:05:06.789', "
                   "'2024-02-03', '04:05:06')");
    ASSERT_EQ(connect(db), 0);

    SqlColumn cols[12];
    SqlDescriptor d{.column = cols};
    // PostgreSQL has no FOR FETCH ONLY clause, yet the open has to accept it. Twelve entries are
    // offered for ten columns, so allocated and described differ.
    ASSERT_EQ(FetchColumns(0, "SELECT C, V, I, S, F, N, TS, DT, TM, count(*) OVER () FROM H FOR FETCH ONLY", 12, &d), 0);
    EXPECT_EQ(d.allocated, 12);
    ASSERT_EQ(d.described, 10);
    struct Described {
        int16_t type, length;
    };
    const Described want[] = {{452, 5}, {449, 10}, {496, 4}, {501, 2}, {481, 8}, {485, decimalLength(5, 2)},
                              {393, 26}, {385, 10}, {389, 8}, {497, 4}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(cols[i].type, want[i].type) << i;
        EXPECT_EQ(cols[i].length, want[i].length) << i;
    }
    EXPECT_EQ(cols[10].type, 0);  // past the described columns: untouched

    unsigned char buf[10][40];
    // The fill byte shows where a write ended, as the checks for 0xEE behind the values rely on
    // it.
    std::memset(buf, 0xEE, sizeof buf);
    int16_t ind[10];
    for (int i = 0; i < 10; ++i) {
        cols[i].data = buf[i];
        cols[i].capacity = 30;
        cols[i].indicator = &ind[i];
    }
    ASSERT_EQ(FetchColumns(1, nullptr, 0, &d), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf[0])), "ab   ");
    // A varying text starts with its length in two bytes, low byte first, so 3, 0 comes before
    // xyz. A zero byte follows when there is room.
    EXPECT_EQ(std::vector<unsigned char>(buf[1], buf[1] + 6), (std::vector<unsigned char>{3, 0, 'x', 'y', 'z', 0}));
    int32_t i32;
    std::memcpy(&i32, buf[2], 4);
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(buf[2][4], 0xEE);
    int16_t i16;
    std::memcpy(&i16, buf[3], 2);
    EXPECT_EQ(i16, -5);
    EXPECT_EQ(buf[3][2], 0xEE);
    double f;
    std::memcpy(&f, buf[4], 8);
    EXPECT_EQ(f, 2.5);
    // Packed decimal has one digit in each half byte and the sign in the last: precision 5 makes
    // -12.34 the digits 0 1 2 3 4 and D for minus, so 01 23 4D.
    EXPECT_EQ(std::vector<unsigned char>(buf[5], buf[5] + 4), (std::vector<unsigned char>{0x01, 0x23, 0x4D, 0xEE}));
    // The fraction is filled up to six digits, which gives the 26 characters described above.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf[6])), "2024-02-03-04.05.06.789000");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf[7])), "2024-02-03");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf[8])), "04.05.06");
    std::memcpy(&i32, buf[9], 4);
    EXPECT_EQ(i32, 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ind[i], 0) << i;
    EXPECT_EQ(FetchColumns(1, nullptr, 0, &d), 100);
    EXPECT_EQ(FetchColumns(7, nullptr, 0, nullptr), 100);  // the last code, nothing run
    // The end of the rows doesn't close the cursor. An open is refused until action 2 has run.
    EXPECT_EQ(FetchColumns(0, "SELECT 1", 1, &d), kSqlCursorOpen);
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), 0);
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), kSqlCursorNotOpen);
    EXPECT_EQ(FetchColumns(-1, nullptr, 0, nullptr), kSqlCursorNotOpen);
}

TEST_F(QvTest, FetchColumnsPacksDecimals) {
    PgDatabase db(env, "QV7DB");
    ASSERT_EQ(connect(db), 0);
    SqlColumn cols[3];
    SqlDescriptor d{.column = cols};
    ASSERT_EQ(FetchColumns(0, "SELECT CAST(-12.34 AS NUMERIC(5,2)), CAST(12 AS NUMERIC(4,0)), CAST(0.5 AS NUMERIC(3,3))",
                           3, &d),
              0);
    unsigned char buf[3][4];
    std::memset(buf, 0xEE, sizeof buf);
    for (int i = 0; i < 3; ++i) {
        // Clears the lowest bit, so the check holds whether or not the column is described as one
        // that may be NULL.
        EXPECT_EQ(cols[i].type & ~1, 484);
        cols[i].data = buf[i];
        // Exactly the bytes needed: three for precision 5 or 4, two for precision 3. The 0xEE
        // behind them must survive.
        cols[i].capacity = packedSize(decimalPrecision(cols[i].length));
    }
    ASSERT_EQ(FetchColumns(1, nullptr, 0, &d), 0);
    EXPECT_EQ(std::vector<unsigned char>(buf[0], buf[0] + 4), (std::vector<unsigned char>{0x01, 0x23, 0x4D, 0xEE}));
    // Precision 4 fills five half bytes before the sign, so 12 becomes 0 0 0 1 2 and C for plus.
    EXPECT_EQ(std::vector<unsigned char>(buf[1], buf[1] + 4), (std::vector<unsigned char>{0x00, 0x01, 0x2C, 0xEE}));
    // With scale 3 the value 0.5 is stored as 500, and a leading 0 fills the first half byte of
    // the second byte's pair: 50 0C.
    EXPECT_EQ(std::vector<unsigned char>(buf[2], buf[2] + 4), (std::vector<unsigned char>{0x50, 0x0C, 0xEE, 0xEE}));
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), 0);
}

TEST_F(QvTest, FetchColumnsStaysInsideTheCallersBuffers) {
    PgDatabase db(env, "QV7DB");
    db.execAsOwner("CREATE TABLE B (ID INTEGER, T VARCHAR(300), C CHAR(200))");
    db.execAsOwner("INSERT INTO B VALUES (1, repeat('x', 300), repeat('y', 200)), (2, NULL, NULL), (3, 'z', 'w')");
    ASSERT_EQ(connect(db), 0);

    // A failed prepare leaves the descriptor as it was.
    SqlColumn cols[3];
    SqlDescriptor d{.column = cols};
    // Fills the entries with a pattern, so that any field written by the failing open shows in the
    // memcmp.
    std::memset(static_cast<void*>(cols), 0xAB, sizeof cols);
    d.allocated = 77;
    d.described = 66;
    unsigned char before[sizeof cols];
    std::memcpy(before, cols, sizeof cols);
    EXPECT_EQ(FetchColumns(0, "SELECT ID FROM NOSUCHTABLE", 3, &d), kSqlServerError);
    EXPECT_STREQ(qvSqlca().sqlstate, "42P01");
    EXPECT_EQ(std::memcmp(cols, before, sizeof cols), 0);
    EXPECT_EQ(d.allocated, 77);
    EXPECT_EQ(d.described, 66);
    EXPECT_EQ(FetchColumns(1, nullptr, 0, &d), kSqlCursorNotOpen);

    // 300 and 200 characters into 10 bytes, a NULL without indicator after them.
    std::memset(static_cast<void*>(cols), 0, sizeof cols);
    // The entries were zeroed first. The pattern would otherwise stay in pointer fields, and the
    // third column's indicator has to be null.
    ASSERT_EQ(FetchColumns(0, "SELECT ID, T, C FROM B ORDER BY ID", 3, &d), 0);
    EXPECT_EQ(cols[1].type, 449);
    EXPECT_EQ(cols[2].type, 453);
    int32_t id = 0;
    unsigned char t[12], c[12];
    // Starts at a value that no row below gives, so a missing write would show.
    int16_t tind = 5;
    cols[0].data = &id;
    cols[0].capacity = sizeof id;
    cols[1].data = t;
    cols[1].capacity = 10;
    cols[1].indicator = &tind;
    cols[2].data = c;
    cols[2].capacity = 10;
    std::memset(t, 0xEE, sizeof t);
    std::memset(c, 0xEE, sizeof c);
    ASSERT_EQ(FetchColumns(1, nullptr, 0, &d), 0);
    // Of the ten bytes two hold the length, which leaves eight characters and no room for a zero
    // byte. The stored length is the cut one, 8.
    EXPECT_EQ(std::vector<unsigned char>(t, t + 12),
              (std::vector<unsigned char>{8, 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 0xEE, 0xEE}));
    // The indicator gives the full length before the cut, which is how a caller learns that text
    // was lost.
    EXPECT_EQ(tind, 300);
    // Fixed text keeps its last byte for the terminator: ten bytes hold nine characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c)), std::string(9, 'y'));
    EXPECT_EQ(c[10], 0xEE);

    ASSERT_EQ(FetchColumns(1, nullptr, 0, &d), 0);  // row 2: -305 becomes 0
    // The call returns 0, but the SQLSTATE still tells that a NULL met a column without an
    // indicator.
    EXPECT_STREQ(qvSqlca().sqlstate, "22002");
    EXPECT_EQ(id, 2);
    EXPECT_EQ(tind, -1);
    EXPECT_EQ(t[2], 'x');  // with an indicator the buffer is left
    // Such a column is zeroed over its whole capacity of ten bytes, so the text of row 1 can't be
    // read as row 2's.
    EXPECT_EQ(std::vector<unsigned char>(c, c + 12), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
    EXPECT_EQ(FetchColumns(99, nullptr, 0, nullptr), 0);

    ASSERT_EQ(FetchColumns(1, nullptr, 0, &d), 0);
    EXPECT_EQ(std::vector<unsigned char>(t, t + 4), (std::vector<unsigned char>{1, 0, 'z', 0}));
    EXPECT_EQ(tind, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c)), "w" + std::string(8, ' '));  // CHAR(200) pads
    EXPECT_EQ(FetchColumns(1, nullptr, 0, &d), 100);
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), 0);

    // Fewer entries than columns; a number buffer below its size.
    ASSERT_EQ(FetchColumns(0, "SELECT ID, T FROM B", 1, &d), 0);
    // The open succeeds with too few entries and reports how many are needed. The fetch is what
    // gets refused, and the cursor still has to be closed.
    EXPECT_EQ(d.described, 2);
    EXPECT_EQ(FetchColumns(1, nullptr, 0, &d), kSqlDescriptorTooSmall);
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), 0);
    ASSERT_EQ(FetchColumns(0, "SELECT ID FROM B", 1, &d), 0);
    // One byte less than an integer needs. Text may be cut to fit, a number is refused.
    cols[0].capacity = 3;
    EXPECT_EQ(FetchColumns(1, nullptr, 0, &d), kSqlDescriptorTooSmall);
    EXPECT_EQ(FetchColumns(2, nullptr, 0, &d), 0);
    EXPECT_EQ(FetchColumns(0, "SELECT ID FROM B", -1, &d), kSqlBadArgument);
    EXPECT_EQ(FetchColumns(0, "SELECT ID FROM B", 1, nullptr), kSqlBadArgument);
}

TEST_F(QvTest, CheckPendingTables) {
    PgDatabase db(env, "QV8DB");
    ASSERT_EQ(connect(db), 0);
    int32_t count = -1;
    char name[128];
    EXPECT_EQ(CountCheckPending(&count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(CheckPendingTables(0, name), 0);
    // With no such table the open still succeeds, and the first fetch gives the end code.
    EXPECT_EQ(CheckPendingTables(1, name), 100);
    EXPECT_EQ(CheckPendingTables(2, name), 0);
    Disconnect();

    // Names of 127 and 128 characters: a schema of 60 capitals (62 quoted), ".", tables of 62 and 63.
    const std::string schema(60, 'S');
    // Quoted, t127 has 64 characters, and 62 + 1 + 64 = 127. t128 is one longer. Both stay within
    // PostgreSQL's limit of 63 bytes for a name.
    const std::string t127 = std::string(61, 'T') + "A", t128 = std::string(61, 'T') + "AB";
    db.exec("CREATE TABLE P (ID INTEGER PRIMARY KEY)");  // the superuser's tables: in public
    db.exec("CREATE TABLE CHILD (PID INTEGER)");
    // Ends in a dot for use as a prefix, which the CREATE SCHEMA below cuts off again.
    const std::string s = "\"" + schema + "\".";
    db.exec("CREATE SCHEMA " + s.substr(0, s.size() - 1));
    for (const std::string& t : {t127, t128}) db.exec("CREATE TABLE " + s + "\"" + t + "\" (PID INTEGER)");
    // NOT VALID adds the foreign key without checking the rows already there, and such a table
    // counts as check-pending until the key is validated.
    for (const std::string& t : {std::string("CHILD"), s + "\"" + t127 + "\"", s + "\"" + t128 + "\""})
        db.exec("ALTER TABLE " + t + " ADD FOREIGN KEY (PID) REFERENCES P NOT VALID");
    // This foreign key is in force from the start, so the count below is 3 and not 4.
    db.exec("CREATE TABLE VALID (PID INTEGER REFERENCES P)");
    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(CountCheckPending(&count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(CheckPendingTables(0, name), 0);
    EXPECT_EQ(CheckPendingTables(0, name), kSqlCursorOpen);
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(CheckPendingTables(1, name), 0);
    const std::string n127 = "\"" + schema + "\".\"" + t127 + "\"";
    ASSERT_EQ(n127.size(), 127u);
    // Compares all 128 bytes: the longest name that fits fills the buffer together with its
    // terminator.
    EXPECT_EQ(std::string(name, 128), n127 + '\0');
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(CheckPendingTables(1, name), kSqlTextTooLong);  // 128 characters: refused, never cut
    EXPECT_EQ(std::string(name, 128), std::string(128, '#'));
    // The refused name is passed over, so the next fetch goes on with the following table instead
    // of failing on the same one again.
    ASSERT_EQ(CheckPendingTables(1, name), 0);
    // A name that needs no quotes is given without them, in the lower case the server stored.
    EXPECT_STREQ(name, "public.child");
    EXPECT_EQ(CheckPendingTables(1, name), 100);
    EXPECT_EQ(CheckPendingTables(1, nullptr), kSqlBadArgument);
    EXPECT_EQ(CheckPendingTables(5, name), kSqlBadArgument);  // the last code
    EXPECT_EQ(CheckPendingTables(2, name), 0);
    EXPECT_EQ(CountCheckPending(nullptr), kSqlBadArgument);
}

TEST_F(QvTest, ConnectReachesTheDataSourceTheDirectoryNames) {
    PgDatabase db(env, "QV8DB");
    db.execAsOwner("CREATE TABLE WHO (A INTEGER)");
    const std::string dir = cwd.file("dbdir");
    // A line gives the name a caller uses, then the data source it stands for.
    zortest::writeFile(dir, "NEWLS=QV8DB\nWRONG=NOSUCHDSN\n");
    zortest::ScopedEnv directory(kDatabaseDirectoryVariable, dir);
    const std::string pw = db.ownerPassword();

    // The name is found in the directory, so the failure shows that NOSUCHDSN was what reached the
    // driver manager.
    EXPECT_EQ(zormig::Connect("WRONG", "QV8ADMIN", pw.c_str()), kSqlServerError);
    EXPECT_STREQ(qvSqlca().sqlstate, "IM002");  // the driver manager knows no such data source
    // The lookup ignores case: newls finds NEWLS.
    ASSERT_EQ(zormig::Connect("newls", "QV8ADMIN", pw.c_str()), 0) << qvSqlca().message;
    EXPECT_EQ(ExecImmediate("INSERT INTO WHO VALUES (1)"), 0);

    // Refused before anything is sent: the connection and its unit of work stay.
    zortest::writeFile(dir, "NEWLS QV8DB\n");
    // The line has no equals sign. The new contents count at once, so the file is read again for a
    // later Connect.
    EXPECT_EQ(zormig::Connect("NEWLS", "QV8ADMIN", pw.c_str()), kSqlDirectoryUnusable);
    EXPECT_STREQ(qvSqlca().sqlstate, "ZM007");
    // The limit of 128 applies to the name found in the directory too, as the name passed in has
    // five characters.
    zortest::writeFile(dir, "NEWLS=" + std::string(129, 'D') + "\n");
    EXPECT_EQ(zormig::Connect("NEWLS", "QV8ADMIN", pw.c_str()), kSqlTextTooLong);
    EXPECT_EQ(ExecImmediate("INSERT INTO WHO VALUES (2)"), 0);
    Disconnect();
    // Row 1 was not yet committed when the two calls were refused. Finding both rows shows that
    // neither call ended the unit of work.
    EXPECT_EQ(db.query("SELECT A FROM \"QV8ADMIN\".who ORDER BY 1"), (std::vector<Row>{{"1"}, {"2"}}));
}

}  // namespace
