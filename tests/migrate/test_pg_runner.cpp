// The section runner over a small package of its own, on the test cluster: the copy rules of the
// host variables, the cursor protocol, prepares per connection, and the fault hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/sql/package.h"
#include "migrate/sql/zorpmiqv.h"
#include "sql_fixture.h"

namespace {

using namespace zormig::sql;
using zorls::Row;
using zortest::PgDatabase;

// ROWS: ID INTEGER key, CODE SMALLINT, NAME VARCHAR(40) (NULL allowed), NOTE VARCHAR(200).
constexpr Section kInsertRow{.number = 1, .kind = Kind::Change, .function = "InsertRow",
                             .text = "INSERT INTO \"ROWS\" (\"ID\", \"CODE\", \"NAME\", \"NOTE\") VALUES (?, ?, ?, ?)",
                             .in = vars<integer(), smallint(), chars(9), descriptive(chars(11))>};
// NAME may be NULL in the table but has no indicator here, so a NULL makes the query fail.
// chars(9) is 8 characters and the terminating zero.
constexpr Section kGetRow{.number = 2, .kind = Kind::Query, .function = "GetRow",
                          .text = "SELECT \"CODE\", \"NAME\" FROM \"ROWS\" WHERE \"ID\" = ?",
                          .in = vars<integer()>, .out = vars<smallint(), chars(9)>};
// The input sets where the cursor starts, which lets a test reopen it further down. The fetch
// checks depend on the ascending order.
constexpr Section kRowCursor{.number = 3, .kind = Kind::Cursor, .function = "RowCursor",
                             .text = "SELECT \"ID\", \"CODE\", \"NAME\" FROM \"ROWS\" WHERE \"ID\" >= ? ORDER BY \"ID\"",
                             .in = vars<integer()>, .out = vars<integer(), smallint(), chars(9)>};
// Runs in the opposite order to kRowCursor, so that two open cursors stand on different rows and a
// mix-up would show. NOTE has an indicator and may be NULL.
constexpr Section kNoteCursor{.number = 4, .kind = Kind::Cursor, .function = "NoteCursor",
                              .text = "SELECT \"ID\", \"NOTE\" FROM \"ROWS\" ORDER BY \"ID\" DESC",
                              .out = vars<integer(), nullable(chars(11))>};
constexpr Section kCountRows{.number = 5, .kind = Kind::Query, .function = "CountRows",
                             .text = "SELECT count(*) FROM \"ROWS\"", .out = vars<integer()>};
constexpr Section kDeleteAbove{.number = 6, .kind = Kind::Change, .function = "DeleteAbove",
                               .text = "DELETE FROM \"ROWS\" WHERE \"ID\" > ?", .in = vars<integer()>};
// Adding 1000 keeps the copies clear of the small keys the tests use: row 1 is copied to 1001.
constexpr Section kCopyAbove{.number = 7, .kind = Kind::Change, .function = "CopyAbove",
                             .text = "INSERT INTO \"ROWS\" SELECT \"ID\" + 1000, \"CODE\", \"NAME\", \"NOTE\" "
                                     "FROM \"ROWS\" WHERE \"ID\" > ?",
                             .in = vars<integer()>};
constexpr Section kSetCode{.number = 8, .kind = Kind::Change, .function = "SetCode",
                           .text = "UPDATE \"ROWS\" SET \"CODE\" = ? WHERE \"ID\" = ?", .in = vars<smallint(), integer()>};
// The cast lets the server compute the product without overflow, so a value too large for the
// variable is met only when the runner copies it out.
constexpr Section kBigValue{.number = 9, .kind = Kind::Query, .function = "BigValue",
                            .text = "SELECT CAST(? AS BIGINT) * 1000", .in = vars<integer()>, .out = vars<integer()>};

// The fault test addresses sections by number as well as by function name (3 is RowCursor, 5 is
// CountRows), so the numbers must stay with their sections.
constexpr Section kSections[] = {kInsertRow, kGetRow, kRowCursor, kNoteCursor, kCountRows,
                                 kDeleteAbove, kCopyAbove, kSetCode, kBigValue};
// Checked by the compiler: an error in the table stops the build, before any test runs.
static_assert(sectionTableError(kSections) == nullptr);
constexpr PackageDef kTestPackage{"ZORTESTP", kSections};

// The caller's side of kRowCursor. Tests keep one record over several fetches to see that a failed
// fetch leaves it as it was.
struct Record {
    int32_t id = 0;
    int32_t code = 0;  // a SMALLINT widened
    char name[9] = "";
};

class RunnerTest : public zortest::SqlTest {
protected:
    PgDatabase db{env, "QV7DB"};
    // A new fixture object is made for each test, so the call and prepare counts start at zero.
    Package pkg{kTestPackage};

    void SetUp() override {
        SqlTest::SetUp();
        db.execAsOwner(R"(CREATE TABLE "ROWS" ("ID" INTEGER PRIMARY KEY, "CODE" SMALLINT NOT NULL,
                          "NAME" VARCHAR(40), "NOTE" VARCHAR(200)))");
        ASSERT_EQ(connect(db), 0) << qvSqlca().message;
    }

    int32_t insert(int32_t id, int32_t code, const char* name, const char* note = "") {
        return pkg.run(kInsertRow, {id, code, name, note});
    }
    // The action is 0 to open, 1 to fetch and 2 to close. Inputs and outputs are passed every
    // time, but "from" matters only when opening.
    int32_t rows(int32_t action, Record& r, int32_t from = 0) {
        return pkg.cursor(action, kRowCursor, {from}, {r.id, r.code, r.name});
    }
    // Reads through the test database's own access and not through the package, so the work of the
    // package has to be committed first.
    std::vector<Row> table() {
        return db.query(R"(SELECT "ID", "CODE", "NAME", "NOTE" FROM "QV7ADMIN"."ROWS" ORDER BY 1)");
    }
};

TEST_F(RunnerTest, InputsAreCopiedByTheRulesOfTheirVariables) {
    struct Case {
        int32_t id, code;
        const char* name;
        const char* note;
        int32_t result;
    };
    // The notes are limited to 10 bytes by chars(11). Row 7 has nine letters and a two-byte
    // character, 11 bytes in all: a cut at 10 would split that character, so only the nine letters
    // are stored. Row 5 has 9 characters for a key-like text of at most 8 and is refused, not cut.
    const Case cases[] = {
        {1, 32767, "ABCDEFGH", "0123456789", 0},               // every variable full
        {2, -32768, "x';--", "note", 0},                       // quotes stay data
        {3, 70000, "A", "", kSqlOutOfRange},                   // narrowing would write another key
        {4, -32769, "A", "", kSqlOutOfRange},
        {5, 1, "ABCDEFGHI", "", kSqlTextTooLong},              // a cut name would reach another row
        {6, 1, "B", "0123456789ABCDEF", 0},                    // a description is cut
        {7, 1, "C", "abcdefghi\xC3\xA9", 0},                   // never inside a character
        {8, 1, nullptr, "", kSqlBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insert(c.id, c.code, c.name, c.note), c.result) << c.id;
        if (c.result != 0) {
            // A native code of 0 means that no database error lies behind the refusal: the value
            // was stopped before the statement ran.
            EXPECT_EQ(pkg.sqlca().native, 0) << "refused by the runner: " << c.id;
        }
    }
    // 40000 does not fit a SMALLINT. Row 1 must still show 32767 in the table below.
    EXPECT_EQ(pkg.run(kSetCode, {40000, 1}), kSqlOutOfRange);
    zormig::Commit();
    EXPECT_EQ(table(), (std::vector<Row>{{"1", "32767", "ABCDEFGH", "0123456789"},
                                         {"2", "-32768", "x';--", "note"},
                                         {"6", "1", "B", "0123456789"},
                                         {"7", "1", "C", "abcdefghi"}}));
}

TEST_F(RunnerTest, AQueryWritesItsRowOrTheLastGoodOne) {
    // The 40 letters of row 2 are longer than every variable used here; row 3 has a NULL name for
    // the missing indicator.
    db.into("ROWS", {"ID", "CODE", "NAME"}).add({1, -5, "abc"}).add({2, 7, std::string(40, 'n')}).add({3, 1, zorls::Value()});
    int32_t code = 0;
    // Smaller than the section's chars(9): the array of the caller sets a second limit, three
    // characters and the terminating zero.
    char name[4] = "";
    EXPECT_EQ(pkg.run(kGetRow, {1}, {code, name}), 0);
    EXPECT_EQ(code, -5);  // widened with its sign
    EXPECT_STREQ(name, "abc");

    char wide[20];
    EXPECT_EQ(pkg.run(kGetRow, {2}, {code, wide}), 0);  // cut to the variable: 8 characters
    EXPECT_EQ(code, 7);
    EXPECT_EQ(std::string(wide), std::string(8, 'n'));
    EXPECT_EQ(pkg.run(kGetRow, {2}, {code, name}), 0);  // and to the record's field
    EXPECT_STREQ(name, "nnn");

    // Changed so that the next call shows what it writes: with no row found, code goes back to 7,
    // the value of the last good row, and does not stay 99.
    code = 99;
    EXPECT_EQ(pkg.run(kGetRow, {42}, {code, wide}), 100);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(std::string(wide), std::string(8, 'n'));
    // Row 3 has code 1, but the NULL name fails the row as a whole, so code keeps 7.
    EXPECT_EQ(pkg.run(kGetRow, {3}, {code, wide}), kSqlNullWithoutIndicator);
    EXPECT_EQ(code, 7);

    int32_t big = 0;
    // 2147483 * 1000 is 2147483000, just below the limit of 2147483647; one more gives 2147484000,
    // which no longer fits.
    EXPECT_EQ(pkg.run(kBigValue, {2147483}, {big}), 0);
    EXPECT_EQ(big, 2147483000);
    EXPECT_EQ(pkg.run(kBigValue, {2147484}, {big}), kSqlOutOfRange);  // never wrapped
    EXPECT_EQ(big, 2147483000);
    int16_t small = 0;
    // The section declares an integer, yet the limit of the caller's int16_t counts too: 33000 is
    // over 32767, 32000 is not.
    EXPECT_EQ(pkg.run(kBigValue, {33}, {small}), kSqlOutOfRange);
    EXPECT_EQ(pkg.run(kBigValue, {32}, {small}), 0);
    EXPECT_EQ(small, 32000);
}

TEST_F(RunnerTest, ChangesOfNoRowAre100) {
    db.into("ROWS", {"ID", "CODE"}).add({1, 1});
    EXPECT_EQ(pkg.run(kDeleteAbove, {5}), 100);
    EXPECT_EQ(pkg.run(kCopyAbove, {5}), 100);  // INSERT ... SELECT of no row
    // The inputs follow the statement's markers, code first and key second: no row has key 5. The
    // next call sets code 2 in row 1.
    EXPECT_EQ(pkg.run(kSetCode, {2, 5}), 100);
    EXPECT_EQ(pkg.run(kSetCode, {2, 1}), 0);
    EXPECT_EQ(pkg.run(kCopyAbove, {0}), 0);
    // PostgreSQL aborts a transaction after a failed statement until it is rolled back. The delete
    // below still works and still finds the uncommitted copy 1001, so the runner has to confine
    // the failure to this one statement.
    EXPECT_EQ(insert(1, 1, "again"), kSqlDuplicateKey);
    EXPECT_STREQ(pkg.sqlca().sqlstate, "23505");
    EXPECT_EQ(pkg.run(kDeleteAbove, {1}), 0);  // the copy 1001
    int32_t n = -1;
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(RunnerTest, CursorProtocol) {
    db.into("ROWS", {"ID", "CODE", "NAME", "NOTE"})
        .add({1, 10, "a", zorls::Value()})
        .add({2, -20, zorls::Value(), "second"})
        .add({3, 30, "c", "third"});
    Record r;
    EXPECT_EQ(rows(1, r), kSqlCursorNotOpen);
    EXPECT_EQ(rows(2, r), kSqlCursorNotOpen);
    ASSERT_EQ(rows(0, r), 0);
    // The refused second open must leave the first cursor open.
    EXPECT_EQ(rows(0, r), kSqlCursorOpen);
    EXPECT_TRUE(pkg.isOpen(kRowCursor));

    // A second cursor open beside the first, each at its own row.
    int32_t id = 0;
    char note[11] = "x";
    // Neither 0 nor -1, so that both values the runner can write are seen to arrive.
    int16_t ind = 7;
    auto notes = [&](int32_t action) { return pkg.cursor(action, kNoteCursor, {}, {id, Out(note).nullInto(ind)}); };
    ASSERT_EQ(notes(0), 0);

    ASSERT_EQ(rows(1, r), 0);
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.code, 10);
    EXPECT_STREQ(r.name, "a");
    EXPECT_EQ(notes(1), 0);
    EXPECT_EQ(id, 3);
    EXPECT_STREQ(note, "third");
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(rows(1, r), kSqlNullWithoutIndicator);  // row 2: the record keeps row 1
    EXPECT_EQ(r.id, 1);
    EXPECT_STREQ(r.name, "a");
    // 7 is no known action. The call repeats the code of the call before it and does not touch the
    // open cursor, as the next fetch shows.
    EXPECT_EQ(pkg.cursor(7, kRowCursor, {}, {}), kSqlNullWithoutIndicator);  // the last code, nothing run
    // The failed fetch has used up row 2, so this one delivers row 3.
    EXPECT_EQ(rows(1, r), 0);
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(notes(1), 0);
    // Passes over row 2 to row 1, whose note is NULL: the text becomes empty and the indicator -1.
    EXPECT_EQ(notes(1), 0);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(note, "");  // NULL
    EXPECT_EQ(ind, -1);
    // The end of the rows does not close the cursor: the record keeps row 3, and the close below
    // still succeeds once.
    EXPECT_EQ(rows(1, r), 100);
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(rows(2, r), 0);
    EXPECT_EQ(rows(2, r), kSqlCursorNotOpen);
    EXPECT_EQ(notes(2), 0);

    ASSERT_EQ(rows(0, r, 3), 0);  // reopened with other inputs
    EXPECT_EQ(rows(1, r), 0);
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(rows(1, r), 100);
    EXPECT_EQ(rows(2, r), 0);
}

TEST_F(RunnerTest, EachSectionIsPreparedOncePerConnection) {
    int32_t n = 0;
    Record r;
    // The table is empty, so each round is one open, one fetch that returns 100 and one close: 9
    // cursor calls in three rounds, against a single prepare.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);
        ASSERT_EQ(rows(0, r), 0);
        EXPECT_EQ(rows(1, r), 100);
        EXPECT_EQ(rows(2, r), 0);
    }
    EXPECT_EQ(pkg.stats(kCountRows).prepares, 1);
    EXPECT_EQ(pkg.stats(kCountRows).calls, 3);
    EXPECT_EQ(pkg.stats(kRowCursor).prepares, 1);
    EXPECT_EQ(pkg.stats(kRowCursor).calls, 9);

    // Left open on purpose, to see what the disconnect does with it.
    ASSERT_EQ(rows(0, r), 0);
    zormig::Disconnect();  // ends the cursor with the connection
    EXPECT_FALSE(pkg.isOpen(kRowCursor));
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), kSqlNoConnection);
    EXPECT_STREQ(pkg.sqlca().sqlstate, "08003");
    EXPECT_EQ(rows(0, r), kSqlNoConnection);

    ASSERT_EQ(connect(db), 0);
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);
    ASSERT_EQ(rows(0, r), 0);  // no cursor of the earlier connection is open
    // The counts run on over connections: one prepare on the first and one on the second. The
    // calls refused in between add none.
    EXPECT_EQ(pkg.stats(kCountRows).prepares, 2);
    EXPECT_EQ(pkg.stats(kRowCursor).prepares, 2);
}

TEST_F(RunnerTest, ValuesThatDoNotMatchTheSectionAreRefused) {
    int32_t n = 0;
    char text[9];
    // Has the number, kind and output of kCountRows, but is not in kSections. Matching by number
    // alone would accept it.
    const Section foreign{.number = 5, .kind = Kind::Query, .function = "Other", .text = "SELECT 1", .out = vars<integer()>};
    EXPECT_EQ(pkg.run(kCountRows, {1}, {n}), kSqlHostMismatch);       // an input too many
    EXPECT_EQ(pkg.run(kCountRows, {}, {text}), kSqlHostMismatch);     // text for a number
    EXPECT_EQ(pkg.run(kGetRow, {"1"}, {n, text}), kSqlHostMismatch);  // text for a number
    EXPECT_EQ(pkg.run(foreign, {}, {n}), kSqlHostMismatch);           // not a section of the package
    EXPECT_EQ(pkg.run(kRowCursor, {1}, {n, n, text}), kSqlHostMismatch);  // a cursor is opened, not run
    // Refused calls are not counted, not even those of the foreign section with the same number 5.
    EXPECT_EQ(pkg.stats(kCountRows).calls, 0);
}

TEST_F(RunnerTest, FaultsAnswerAChosenCall) {
    db.into("ROWS", {"ID", "CODE", "NAME"}).add({1, 1, "a"}).add({2, 2, "b"});
    Record r;
    int32_t n = 0;
    ASSERT_EQ(pkg.run(kCountRows, {}, {n}), 0);

    // Counting starts when the fault is set: the call above does not count, the next one passes
    // and the one after it gets -911.
    seams::failStatement("CountRows", 2, -911);
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);
    // Cleared to show that the faulted call writes the last good value, 2, back into it.
    n = 0;
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), -911);
    EXPECT_STREQ(pkg.sqlca().sqlstate, "ZM999");
    EXPECT_EQ(n, 2);  // the last good value
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);  // fired once

    seams::failStatement("RowCursor", 1, -904, Op::Open);
    // A failed open leaves the cursor closed, so the open that follows is not refused as a second
    // one.
    EXPECT_EQ(rows(0, r), -904);
    EXPECT_FALSE(pkg.isOpen(kRowCursor));
    ASSERT_EQ(rows(0, r), 0);

    // The same cursor addressed by package and section number; only fetches count, so the second
    // fetch fails.
    seams::failSection("ZORTESTP", 3, 2, -30081, Op::Fetch);
    EXPECT_EQ(rows(1, r), 0);
    EXPECT_EQ(rows(1, r), -30081);
    EXPECT_EQ(r.id, 1);  // the record as it was, the cursor open at the same place
    // Unlike a fetch that fails on a NULL, the faulted one has not moved the cursor: row 2 is
    // still to come.
    EXPECT_EQ(rows(1, r), 0);
    EXPECT_EQ(r.id, 2);

    seams::failStatement("RowCursor", 1, -952, Op::Close);
    // The close reports its error, but the cursor is closed all the same and can be opened again.
    EXPECT_EQ(rows(2, r), -952);
    EXPECT_FALSE(pkg.isOpen(kRowCursor));
    EXPECT_EQ(rows(0, r), 0);
    EXPECT_EQ(rows(2, r), 0);

    seams::failSection("OTHERPKG", 5, 1, -1);  // another package's section 5
    EXPECT_EQ(pkg.run(kCountRows, {}, {n}), 0);
}

}  // namespace
