// Bind files: the text the build writes for a package, its token, and what a bind accepts as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/sql/bindfile.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"
#include "tempdir.h"

namespace {

using namespace zormig::sql;

// The constants here make up one sample package, built at compile time, with one section each of
// Query, Change, Cursor and Immediate. The tests write it out, hash it, change it one detail at a
// time and cut its header into malformed ones. Its expected text and token are literals, so any
// edit to a section's number, kind, variables or text means working out a new token.
constexpr Section kCount{.number = 1, .kind = Kind::Query, .function = "CountThings",
                         .text = "SELECT count(*) FROM T", .out = vars<integer()>};
// In the file these three variables become 496,500,460:41d: the two numeric ones carry a code
// alone, chars adds its width, and descriptive adds the flag d.
constexpr Section kAdd{.number = 2, .kind = Kind::Change, .function = "AddThing",
                       .text = "INSERT INTO T VALUES (?, ?, ?)",
                       .in = vars<integer(), smallint(), descriptive(chars(41))>};
// Number 3 is skipped, so the file's section count is 4 while its last section is number 5.
// Nullable turns code 460 into 461, and whole adds the flag w.
constexpr Section kThings{.number = 4, .kind = Kind::Cursor, .function = "ThingCursor",
                          .text = "SELECT A, B, C FROM T", .out = vars<nullable(chars(9)), whole(chars(5)), varchar(50)>};
constexpr Section kRun{.number = 5, .kind = Kind::Immediate, .function = "RunText"};
constexpr Section kSections[] = {kCount, kAdd, kThings, kRun};
constexpr PackageDef kPackage{"ZORTEST", kSections};

// The section lines hold number, kind, function and variables but no SQL, so a changed statement
// shows in the file only through the token.
TEST(BindFile, APackageIsWrittenAsItsHeaderAndARecordPerSection) {
    // The token is FNV-1a over the name, the section count and per section its number, kind,
    // variables (count, then code, width, flags each, as 4-byte little-endian numbers) and text
    // (length, bytes): worked out apart from the library.
    EXPECT_EQ(bindFileText(kPackage),
              "ZORBIND 1\n"
              "package ZORTEST\n"
              "token a873e528efbc23c2\n"
              "sections 4\n"
              "section 1 Query CountThings in - out 496\n"
              "section 2 Change AddThing in 496,500,460:41d out -\n"
              "section 4 Cursor ThingCursor in - out 461:9,460:5w,448:50\n"
              "section 5 Immediate RunText in - out -\n");
    // Checked while compiling, so packageToken has to stay constexpr, and a change to what it
    // hashes stops the build before a test can run.
    static_assert(packageToken(kPackage) == 0xa873e528efbc23c2ull);
    EXPECT_EQ(bindFileName(kPackage), "zortest.bnd");
}

// Needs the bind files in the build's directory before it runs. A file left over from older
// definitions fails the comparison of the whole text.
TEST(BindFile, TheBuildsFilesCarryTheCompiledInTokens) {
    for (const PackageDef* def : {&zormig::qv::kPackageDef, &zormig::c7::kPackageDef}) {
        const std::string text = zortest::readFile(std::string(ZOR_TEST_BINARY_DIR) + "/" + bindFileName(*def));
        EXPECT_EQ(text, bindFileText(*def)) << def->name;
        const auto header = parseBindFile(text);
        // An assertion, because the lines below dereference the header.
        ASSERT_TRUE(header.has_value()) << def->name;
        EXPECT_EQ(header->package, def->name);
        EXPECT_EQ(header->token, packageToken(*def));
    }
}

// Each variant differs from kPackage in one respect only, so a token that stays equal points at
// the one input the hash missed.
TEST(BindFile, EveryChangeOfAStatementChangesTheToken) {
    // Two blanks before FROM: the text is hashed as it stands, with blanks not folded.
    constexpr Section kSpaced{.number = 1, .kind = Kind::Query, .function = "CountThings",
                              .text = "SELECT count(*)  FROM T", .out = vars<integer()>};
    constexpr Section kRenumbered{.number = 3, .kind = Kind::Query, .function = "CountThings",
                                  .text = "SELECT count(*) FROM T", .out = vars<integer()>};
    constexpr Section kCursor{.number = 1, .kind = Kind::Cursor, .function = "CountThings",
                              .text = "SELECT count(*) FROM T", .out = vars<integer()>};
    constexpr Section kSmall{.number = 1, .kind = Kind::Query, .function = "CountThings",
                             .text = "SELECT count(*) FROM T", .out = vars<smallint()>};
    constexpr Section kWider{.number = 2, .kind = Kind::Change, .function = "AddThing",
                             .text = "INSERT INTO T VALUES (?, ?, ?)",
                             .in = vars<integer(), smallint(), descriptive(chars(42))>};
    // The width stays 41 and only the flag d is gone, so flags must reach the hash on their own.
    constexpr Section kStrict{.number = 2, .kind = Kind::Change, .function = "AddThing",
                              .text = "INSERT INTO T VALUES (?, ?, ?)", .in = vars<integer(), smallint(), chars(41)>};
    constexpr Section kNullable{.number = 4, .kind = Kind::Cursor, .function = "ThingCursor",
                                .text = "SELECT A, B, C FROM T",
                                .out = vars<nullable(chars(9)), nullable(whole(chars(5))), varchar(50)>};
    constexpr Section a[] = {kSpaced, kAdd, kThings, kRun};
    constexpr Section b[] = {kRenumbered, kAdd, kThings, kRun};
    constexpr Section c[] = {kCursor, kAdd, kThings, kRun};
    constexpr Section d[] = {kSmall, kAdd, kThings, kRun};
    constexpr Section e[] = {kCount, kWider, kThings, kRun};
    constexpr Section f[] = {kCount, kStrict, kThings, kRun};
    constexpr Section g[] = {kCount, kAdd, kNullable, kRun};
    // Dropping the last section also takes the hashed count from 4 to 3.
    constexpr Section h[] = {kCount, kAdd, kThings};
    const PackageDef variants[] = {{"ZORTEST", a}, {"ZORTEST", b}, {"ZORTEST", c}, {"ZORTEST", d}, {"ZORTEST", e},
                                   {"ZORTEST", f}, {"ZORTEST", g}, {"ZORTEST", h}, {"ZORTESU", kSections}};
    std::vector<uint64_t> tokens{packageToken(kPackage)};
    for (const PackageDef& v : variants) {
        const uint64_t t = packageToken(v);
        // Each token is compared with all earlier ones, not just the original's, so two variants
        // may not collide either. The size starts at 1, so the number in the message is the
        // variant's place in the array, counted from 1.
        for (uint64_t seen : tokens) EXPECT_NE(t, seen) << "variant " << tokens.size();
        tokens.push_back(t);
    }
    // The statement function's name is no part of what is bound.
    constexpr Section kRenamed{.number = 1, .kind = Kind::Query, .function = "HowManyThings",
                               .text = "SELECT count(*) FROM T", .out = vars<integer()>};
    constexpr Section r[] = {kRenamed, kAdd, kThings, kRun};
    // The name does stand in the bind file, so a rename changes the file's text but not its token.
    EXPECT_EQ(packageToken(PackageDef{"ZORTEST", r}), packageToken(kPackage));
}

TEST(BindFile, OnlyAWellFormedHeaderIsABindFile) {
    const std::string good = bindFileText(kPackage);
    ASSERT_TRUE(parseBindFile(good).has_value());
    // The token must be exactly 16 lowercase hex digits: 15, 17, uppercase and a sign in place of
    // the first digit are all refused. The name may not be empty or hold a blank or a path, and
    // the three lines must come in this order.
    const char* const bad[] = {
        "",
        "ZORBIND 2\npackage ZORTEST\ntoken a873e528efbc23c2\n",
        "ZORBIND 1 \npackage ZORTEST\ntoken a873e528efbc23c2\n",
        "package ZORTEST\ntoken a873e528efbc23c2\n",
        "ZORBIND 1\npackage \ntoken a873e528efbc23c2\n",
        "ZORBIND 1\npackage ZOR TEST\ntoken a873e528efbc23c2\n",
        "ZORBIND 1\npackage ../ZORTEST\ntoken a873e528efbc23c2\n",
        "ZORBIND 1\npackage ZORTEST\ntoken a873e528efbc23c\n",
        "ZORBIND 1\npackage ZORTEST\ntoken a873e528efbc23c2a\n",
        "ZORBIND 1\npackage ZORTEST\ntoken A873E528EFBC23C2\n",
        "ZORBIND 1\npackage ZORTEST\ntoken -873e528efbc23c2\n",
        "ZORBIND 1\npackage ZORTEST\ntoken a873e528efbc23c2",  // the line unfinished
        "ZORBIND 1\ntoken a873e528efbc23c2\npackage ZORTEST\n",
    };
    for (const char* text : bad) EXPECT_FALSE(parseBindFile(text).has_value()) << text;
    // Three lines are enough: the parser asks for no section lines. Leading zeros are kept in the
    // text, so the value 1 still takes 16 digits.
    const auto h = parseBindFile("ZORBIND 1\npackage ZORTEST\ntoken 0000000000000001\n");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->token, 1u);
}

}  // namespace
