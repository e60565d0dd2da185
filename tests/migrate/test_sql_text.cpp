// What the statement layer decides without a server: markers and verbs of texts, the dialect
// rewrites, the SQLCODE of a driver result, packed decimals, section-table checks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "migrate/sql/codes.h"
#include "migrate/sql/descriptor.h"
#include "migrate/sql/section.h"
#include "migrate/sql/sqlca.h"
#include "migrate/sql/sqltext.h"

namespace {

using namespace zormig::sql;

// Checks the text and table functions of the statement layer as plain calls, with no connection
// open. Most tests walk a table of inputs and expected results and name the failing input in the
// message. Statement texts go through marker counting, verb classification and dialect rewriting;
// driver results become SQLCODEs, and decimal texts become packed bytes. Section tables are
// checked twice: a good one by static_assert while compiling, and faulty ones at run time for the
// exact error text.
TEST(SqlText, MarkersAndVerbs) {
    struct Case {
        const char* text;
        int markers;
        Verb verb;
        const char* numbered;  // as the server's PREPARE takes it
    };
    // A question mark counts only outside string literals, quoted names, comments and
    // dollar-quoted text. Comments nest, so in the row with two opening signs the first closing
    // sign ends only the inner comment. In E'\'?' the escaped quote does not end the literal. A $1
    // already in the text is neither counted nor skipped in the numbering, so "SELECT $1, ?" gets
    // $1 twice. Leading blanks and parentheses do not hide the verb, and VALUES classifies as a
    // Select.
    const Case cases[] = {
        {"SELECT count(*) FROM T WHERE A = ? AND B = ?", 2, Verb::Select,
         "SELECT count(*) FROM T WHERE A = $1 AND B = $2"},
        {"  (select 1)", 0, Verb::Select, "  (select 1)"},
        {"INSERT INTO T VALUES ('?', \"?\", ?) -- ?", 1, Verb::Insert, "INSERT INTO T VALUES ('?', \"?\", $1) -- ?"},
        {"insert into t select * from u /* ? /* ? */ ? */ where x = ?", 1, Verb::Insert,
         "insert into t select * from u /* ? /* ? */ ? */ where x = $1"},
        {"UPDATE T SET A = E'\\'?' WHERE B = ?", 1, Verb::Update, "UPDATE T SET A = E'\\'?' WHERE B = $1"},
        {"DELETE FROM T WHERE A = $$?$$ OR B = $q$ ? $q$ OR C = ?", 1, Verb::Delete,
         "DELETE FROM T WHERE A = $$?$$ OR B = $q$ ? $q$ OR C = $1"},
        {"SELECT $1, ? FROM T", 1, Verb::Select, "SELECT $1, $1 FROM T"},
        {"CREATE TABLE QV2ZORLANGS (QVLANGCODE CHAR(3))", 0, Verb::CreateTable,
         "CREATE TABLE QV2ZORLANGS (QVLANGCODE CHAR(3))"},
        {"create global temporary table X (A INT)", 0, Verb::CreateTable, "create global temporary table X (A INT)"},
        {"CREATE OR REPLACE VIEW V AS SELECT 1", 0, Verb::CreateView, "CREATE OR REPLACE VIEW V AS SELECT 1"},
        {"CREATE UNIQUE INDEX QV7PARTID ON QV2ZORPARTS (QVPARTID)", 0, Verb::CreateIndex,
         "CREATE UNIQUE INDEX QV7PARTID ON QV2ZORPARTS (QVPARTID)"},
        {"CREATE SEQUENCE S", 0, Verb::Other, "CREATE SEQUENCE S"},
        {"DROP TABLE QV2ZORPARTS", 0, Verb::Other, "DROP TABLE QV2ZORPARTS"},
        {"-- only a comment", 0, Verb::Other, "-- only a comment"},
        {"SELECT 'unterminated ?", 0, Verb::Select, "SELECT 'unterminated ?"},
        {"VALUES (?,?),(?,?)", 4, Verb::Select, "VALUES ($1,$2),($3,$4)"},
    };
    // The three functions must agree on one text: four markers in "VALUES (?,?),(?,?)" also mean
    // numbers up to $4.
    for (const Case& c : cases) {
        EXPECT_EQ(countMarkers(c.text), c.markers) << c.text;
        EXPECT_EQ(classify(c.text), c.verb) << c.text;
        EXPECT_EQ(numberedMarkers(c.text), c.numbered) << c.text;
    }
}

TEST(SqlText, DialectRewritesOutsideLiteralsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Phrases match in either case and across line breaks and comments between their words, and
    // the replacement brings its own spelling: "for fetch only" becomes "FOR READ ONLY". An
    // incomplete phrase stays as it is, as "FOR FETCH" or "CURRENT TIMESTAMP - 1" show. INT is
    // replaced only as a whole word before a parenthesis. Everything around a match keeps its
    // bytes, such as the semicolon after ONLY.
    const Case cases[] = {
        {"SELECT A FROM T FOR FETCH ONLY", "SELECT A FROM T FOR READ ONLY"},
        {"select a from t for fetch only", "select a from t FOR READ ONLY"},
        {"SELECT A FROM T FOR\n  FETCH /* c */ ONLY;", "SELECT A FROM T FOR READ ONLY;"},
        {"SELECT 'FOR FETCH ONLY', \"FOR FETCH ONLY\" FROM T", "SELECT 'FOR FETCH ONLY', \"FOR FETCH ONLY\" FROM T"},
        {"SELECT A FROM T -- FOR FETCH ONLY", "SELECT A FROM T -- FOR FETCH ONLY"},
        {"SELECT FORFETCH ONLY FROM T", "SELECT FORFETCH ONLY FROM T"},
        {"(SELECT 1 FOR FETCH ONLY) UNION (SELECT 2 FOR FETCH ONLY)", "(SELECT 1 FOR READ ONLY) UNION (SELECT 2 FOR READ ONLY)"},
        {"SELECT A FROM T FOR FETCH", "SELECT A FROM T FOR FETCH"},
        {"update T set D = CURRENT TIMESTAMP - CURRENT TIMEZONE where A = 1",
         "update T set D = (CURRENT_TIMESTAMP AT TIME ZONE 'UTC') where A = 1"},
        {"SELECT CURRENT TIMESTAMP - 1 FROM T", "SELECT CURRENT TIMESTAMP - 1 FROM T"},
        // The integer of a number; a column or type named INT, or POINT(, is left alone.
        {"SELECT INT(OBJ_SIZE), int (A + 1) FROM T", "SELECT INT4(OBJ_SIZE), INT4(A + 1) FROM T"},
        {"SELECT POINT(1, 2), X.INT, \"INT\"(3) FROM T", "SELECT POINT(1, 2), X.INT, \"INT\"(3) FROM T"},
        {"CREATE TABLE Q (A INT, B INT)", "CREATE TABLE Q (A INT, B INT)"},
        // The table-space clause closing a CREATE TABLE, and nothing else that reads ") IN".
        {"CREATE TABLE Q (A INT) IN ZORTS", "CREATE TABLE Q (A INT) TABLESPACE ZORTS"},
        {"CREATE TABLE Q (A INT)\n in ts ", "CREATE TABLE Q (A INT) TABLESPACE ts "},
        {"SELECT 1 FROM T WHERE (A, B) IN (SELECT 1, 2)", "SELECT 1 FROM T WHERE (A, B) IN (SELECT 1, 2)"},
        {"SELECT 1 FROM T WHERE (A) IN X Y", "SELECT 1 FROM T WHERE (A) IN X Y"},
        {"CREATE TABLE Q (A INT) IN 'ts'", "CREATE TABLE Q (A INT) IN 'ts'"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(toServerDialect(c.in), c.out) << c.in;

    // A rule with symbols, and replacements never read again.
    const DialectRule rules[] = {{"CURRENT TIMESTAMP - CURRENT TIMEZONE", "(now() AT TIME ZONE 'UTC')"},
                                 {"INT (", "TRUNC("},
                                 {"A", "A A"}};
    // The rules passed here are used in place of the default ones, so INT( becomes TRUNC( and not
    // INT4(. Blanks around symbols do not matter: the minus sign without blanks still matches. The
    // rule from A to "A A" would never come to an end if replaced text were scanned again.
    EXPECT_EQ(toServerDialect("SELECT current timestamp-current timezone, INT(X), a FROM T", rules),
              "SELECT (now() AT TIME ZONE 'UTC'), TRUNC(X), A A FROM T");
}

TEST(SqlText, SqlcodeOfADriverResult) {
    struct Case {
        SQLRETURN rc;
        const char* state;
        Verb verb;
        int32_t code;
    };
    // The same SQLSTATE can give different codes by return code and verb. 42P07 is 0 when it comes
    // with success, -601 for a table or view, 605 for an index and the general server error for
    // other verbs. 42710 counts as "exists" for a table but not for an index. Among the successes
    // with information, 01004, 00000 and 42P07 are treated as plain success, while 01000 and 01S02
    // give the warning code.
    const Case cases[] = {
        {SQL_SUCCESS, "00000", Verb::Select, 0},
        {SQL_SUCCESS_WITH_INFO, "01004", Verb::Select, 0},                  // a value cut to its variable
        {SQL_SUCCESS_WITH_INFO, "00000", Verb::Other, 0},                   // a notice
        {SQL_SUCCESS_WITH_INFO, "42P07", Verb::CreateTable, 0},             // "already exists, skipping"
        {SQL_SUCCESS_WITH_INFO, "01000", Verb::Other, kSqlWarning},
        {SQL_SUCCESS_WITH_INFO, "01S02", Verb::Select, kSqlWarning},
        {SQL_NO_DATA, "", Verb::Delete, 100},
        {SQL_ERROR, "23505", Verb::Insert, -803},
        {SQL_ERROR, "23505", Verb::Update, -803},
        {SQL_ERROR, "42P07", Verb::CreateTable, -601},
        {SQL_ERROR, "42710", Verb::CreateTable, -601},
        {SQL_ERROR, "42P07", Verb::CreateView, -601},
        {SQL_ERROR, "42P07", Verb::CreateIndex, 605},
        {SQL_ERROR, "42710", Verb::CreateIndex, kSqlServerError},
        {SQL_ERROR, "42P07", Verb::Other, kSqlServerError},
        {SQL_ERROR, "42P01", Verb::Select, kSqlServerError},
        {SQL_ERROR, "22001", Verb::Insert, kSqlServerError},
        {SQL_INVALID_HANDLE, "", Verb::Select, kSqlServerError},
    };
    for (const Case& c : cases) EXPECT_EQ(sqlcodeFor(c.rc, c.state, c.verb), c.code) << c.rc << " " << c.state;

    Sqlca ca;
    // A refusal is raised by the layer itself, so its SQLSTATE and message are looked up from the
    // code alone.
    EXPECT_EQ(setRefusal(ca, kSqlTextTooLong), kSqlTextTooLong);
    EXPECT_STREQ(ca.sqlstate, "22001");
    EXPECT_STREQ(ca.message, "text longer than its host variable");
    // A message too long for the Sqlca is cut to 255 characters and still terminated; the code is
    // returned unchanged.
    EXPECT_EQ(setCode(ca, 100, "02000", std::string(400, 'm')), 100);
    EXPECT_EQ(std::string(ca.message), std::string(255, 'm'));
}

TEST(SqlText, PackedDecimals) {
    struct Case {
        const char* text;
        int precision, scale;
        std::vector<unsigned char> bytes;  // empty: refused
    };
    // Each digit takes half a byte and the last half is the sign, C for plus and D for minus; an
    // even precision gets a leading zero half. So -12.34 as (5,2) has the digits 01234 and gives
    // 01 23 4D, and 12 as (4,0) gives 00 01 2C. Minus zero keeps its D. Leading zeros do not count
    // against the precision: 00012.00 fits (5,2), but 1000.00 does not.
    const Case cases[] = {
        {"-12.34", 5, 2, {0x01, 0x23, 0x4D}},
        {"12", 4, 0, {0x00, 0x01, 0x2C}},
        {"0.5", 3, 3, {0x50, 0x0C}},
        {".5", 3, 3, {0x50, 0x0C}},
        {"+7.129", 4, 2, {0x00, 0x71, 0x2C}},  // fraction digits past the scale are dropped
        {"-0", 1, 0, {0x0D}},
        {"999.99", 5, 2, {0x99, 0x99, 0x9C}},
        {"00012.00", 5, 2, {0x01, 0x20, 0x0C}},
        {"1234567890123456789012345678901", 31, 0,
         {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x1C}},
        {"1000.00", 5, 2, {}},  // four integer digits in three places
        {"NaN", 5, 2, {}},
        {"1e5", 5, 0, {}},
        {"", 5, 2, {}},
        {"1.5", 32, 0, {}},
    };
    for (const Case& c : cases) {
        // The largest precision, 31, takes 16 bytes, so one guard byte remains behind even the
        // longest result.
        unsigned char out[17];
        std::fill(std::begin(out), std::end(out), 0xEE);
        const bool ok = toPackedDecimal(c.text, c.precision, c.scale, out);
        EXPECT_EQ(ok, !c.bytes.empty()) << c.text;
        if (ok) {
            EXPECT_EQ(std::vector<unsigned char>(out, out + packedSize(c.precision)), c.bytes) << c.text;
            // The fill value must survive just behind the result; a change there means the
            // function wrote past packedSize.
            EXPECT_EQ(out[packedSize(c.precision)], 0xEE) << c.text;
        } else {
            // A refused text must leave the buffer as it was, at least in its first byte.
            EXPECT_EQ(out[0], 0xEE) << c.text;
        }
    }
    const int16_t length = decimalLength(5, 2);
    // Reads the two bytes as they lie in memory, precision first and then scale, so the
    // expectation does not depend on the machine's byte order.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&length);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(decimalPrecision(length), 5);
    EXPECT_EQ(decimalScale(length), 2);
}

// A valid section: its single marker matches its single input, and as a query it has outputs.
constexpr Section kFirst{.number = 1, .kind = Kind::Query, .function = "F", .text = "SELECT ?", .in = vars<integer()>,
                         .out = vars<integer()>};
constexpr Section kThird{.number = 3, .kind = Kind::Change, .function = "G", .text = "DELETE FROM T"};
// A dynamic section carries no text, since only static sections may have one.
constexpr Section kSecond{.number = 2, .kind = Kind::Dynamic, .function = "H"};
// The parts are given out of order, 3 and 1 and then 2; joining must sort them by number, as the
// next assertion requires.
constexpr auto kJoined = joinSections(std::array{kThird, kFirst}, std::array{kSecond});
static_assert(kJoined.size() == 3 && kJoined[0].number == 1 && kJoined[1].number == 2 && kJoined[2].number == 3);
static_assert(sectionTableError(kJoined) == nullptr);
// The lookup goes by section number, not by index, and returns a pointer into the joined table
// itself: number 2 is element 1. An unknown number gives nullptr.
static_assert(PackageDef{"P", kJoined}.find(2) == &kJoined[1] && PackageDef{"P", kJoined}.find(4) == nullptr);

TEST(SqlText, SectionTablesAreChecked) {
    struct Case {
        std::vector<Section> table;
        const char* error;
    };
    // Each table is faulty in one way, and the texts must match exactly. A repeated number fails
    // just as a start at 0 does. The secret varchar(8) output is refused with the same text as the
    // whole integer, so varchar does not count as a character output here.
    const Case cases[] = {
        {{kFirst, kFirst}, "section numbers must ascend from 1"},
        {{Section{.number = 0, .kind = Kind::Plain, .function = "F", .text = "COMMIT"}}, "section numbers must ascend from 1"},
        {{Section{.number = 1, .kind = Kind::Plain, .function = "", .text = "COMMIT"}}, "a section without statement function"},
        {{Section{.number = 1, .kind = Kind::Change, .function = "F", .text = "DELETE FROM T WHERE A = ?"}},
         "the markers of a text do not match its inputs"},
        {{Section{.number = 1, .kind = Kind::Immediate, .function = "F", .text = "COMMIT"}},
         "a text belongs to a static section only"},
        {{Section{.number = 1, .kind = Kind::Cursor, .function = "F", .text = "SELECT 1"}}, "a query or cursor without outputs"},
        {{Section{.number = 1, .kind = Kind::Change, .function = "F", .text = "SELECT 1", .out = vars<integer()>}},
         "a change with outputs"},
        {{Section{.number = 1, .kind = Kind::Change, .function = "F", .text = "DELETE FROM T WHERE A = ?",
                  .in = vars<chars(1)>}},
         "a text input without room"},
        {{Section{.number = 1, .kind = Kind::Query, .function = "F", .text = "SELECT 1", .out = vars<whole(integer())>}},
         "whole and secret apply to character outputs"},
        {{Section{.number = 1, .kind = Kind::Query, .function = "F", .text = "SELECT 1",
                  .out = vars<secret(varchar(8))>}},
         "whole and secret apply to character outputs"},
        {{Section{.number = 1, .kind = Kind::Change, .function = "F", .text = "DELETE FROM T WHERE A = ?",
                  .in = vars<nullable(integer())>}},
         "an input marked whole, nullable or secret"},
        {{Section{.number = 1, .kind = Kind::Change, .function = "F", .text = "DELETE FROM T WHERE A = ?",
                  .in = vars<secret(chars(9))>}},
         "an input marked whole, nullable or secret"},
    };
    for (const Case& c : cases) {
        const char* e = sectionTableError(c.table);
        // Ends the whole test at the first table that is wrongly accepted, so the rows after it
        // are not checked in that run.
        ASSERT_NE(e, nullptr) << c.error;
        EXPECT_STREQ(e, c.error);
    }
}

}  // namespace
