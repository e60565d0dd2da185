// The migration runtime: the control block, error reporting, the formatter, time stamps, trimming.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>

#include "migrate/runtime/format.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate_fixture.h"
#include "secrets.h"

// C linkage keeps these names free of C++ mangling, so that they can bind to functions compiled as
// C. Each returns a size or an offset as its own side sees it, for comparison with the C++ value.
extern "C" size_t zortest_c_block_size(void);
extern "C" size_t zortest_c_offset_error_code(void);
extern "C" size_t zortest_c_offset_last(void);

namespace {

using zortest::Block;
using zortest::newBlock;

// A block as InitializeBackEnd must leave it: every byte zero but the two local flags.
ControlBlock expectedBlock(unsigned char oldLocal, unsigned char newLocal) {
    ControlBlock b;
    // Clears the padding between the fields as well. The callers compare whole blocks with memcmp,
    // where a stray padding byte would count as a difference.
    std::memset(&b, 0, sizeof b);
    b.OldSideLocal = oldLocal;
    b.NewSideLocal = newLocal;
    return b;
}

// The total size and two offsets are compared. A field that is added, dropped or widened on one
// side ahead of UpdateCompleteCallback shifts that offset, unless padding absorbs the change.
TEST(ControlBlock, CAndCxxSeeOneLayout) {
    EXPECT_EQ(zortest_c_block_size(), sizeof(ControlBlock));
    EXPECT_EQ(zortest_c_offset_error_code(), offsetof(ControlBlock, ErrorCode));
    EXPECT_EQ(zortest_c_offset_last(), offsetof(ControlBlock, UpdateCompleteCallback));
}

TEST(InitializeBackEnd, LocalSidesFollowTheFirstCharacterOfZorLocaldb) {
    struct Case {
        // Keeps two states apart: nullopt means the variable is not set, an empty string means it
        // is set to nothing. Both must give the same flags.
        std::optional<const char*> value;
        unsigned char oldLocal, newLocal;
    };
    // The digits 0 to 3 act as two bits, 1 for the new side and 2 for the old: "1" gives old 0 and
    // new 1, "2" the reverse. Characters after the first are ignored, so "2abc" acts as "2". With
    // no value, an empty one or "7", both sides count as local.
    const Case cases[] = {
        {std::nullopt, 1, 1}, {"", 1, 1},     {"0", 0, 0},    {"1", 0, 1}, {"2", 1, 0},
        {"3", 1, 1},          {"2abc", 1, 0}, {"1x", 0, 1},   {"7", 1, 1},
    };
    zortest::ScopedEnv env("ZOR_LOCALDB", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("ZOR_LOCALDB=\"") + *c.value + "\"" : "ZOR_LOCALDB unset");
        if (c.value)
            env.set(*c.value);
        else
            unsetenv("ZOR_LOCALDB");
        Block cb = newBlock();
        ASSERT_NE(cb, nullptr);
        const ControlBlock want = expectedBlock(c.oldLocal, c.newLocal);
        EXPECT_EQ(cb->OldSideLocal, c.oldLocal);
        EXPECT_EQ(cb->NewSideLocal, c.newLocal);
        // The two checks above name the flag that is wrong; this one covers every other byte,
        // padding included.
        EXPECT_EQ(std::memcmp(cb.get(), &want, sizeof want), 0) << "other bytes than the two flags set";
    }
}


TEST(InitializeBackEnd, NoMemoryLeavesNoBlockAndSaysSoOnStdout) {
    // Gives cb a value other than null, so that the check for null below proves the failing call
    // stored it.
    int sentinel = 0;
    ControlBlock* cb = reinterpret_cast<ControlBlock*>(&sentinel);
    zormig::seams::failAllocation();
    zortest::CapturedOutput out(STDOUT_FILENO);
    const int32_t rc = InitializeBackEnd(&cb);
    const std::string text = out.text();
    // Has to come before the checks: a failed ASSERT_TRUE leaves the test at once, and the
    // allocation fault would stay on for the tests after it.
    zormig::seams::clearAllocationFaults();

    EXPECT_EQ(rc, ZOR_MIGERR_NO_MEMORY);
    EXPECT_EQ(cb, nullptr);
    // The match keeps iterators into text, so text has to be a named string that outlives it.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("InitializeBackEnd\\(\\) Error: Memeory Allocation Failed\\. "
                                            "ZORPMIUT ([0-9]+)\n")))
        << text;
    // The line is that of the statement that reports the failure.
    EXPECT_NE(zortest::sourceLine("src/migrate/runtime/backend.cpp", std::stoi(m[1]))
                  .find("if (!cb) return noBlock(__LINE__);"),
              std::string::npos);

    // The allocation fault is cleared by now, so this code comes from the null argument itself.
    EXPECT_EQ(InitializeBackEnd(nullptr), ZOR_MIGERR_NO_MEMORY);  // nowhere to put a block
}

TEST(InitializeBackEnd, BlocksAreIndependent) {
    Block a = newBlock();
    // Written before the second block is made: if the two shared any storage, the values would
    // show up in b or be wiped in a.
    std::strcpy(a->QV7DBName, "OLDLS");
    a->ErrorCode = 22001;
    Block b = newBlock();
    ASSERT_NE(a.get(), b.get());
    // Takes the flags from b itself, because this test does not set ZOR_LOCALDB and the
    // environment of the run decides them.
    const ControlBlock fresh = expectedBlock(b->OldSideLocal, b->NewSideLocal);
    EXPECT_EQ(std::memcmp(b.get(), &fresh, sizeof fresh), 0);
    std::strcpy(b->QV7DBName, "OTHER");
    EXPECT_STREQ(a->QV7DBName, "OLDLS");
    EXPECT_EQ(a->ErrorCode, 22001);
}

TEST(TrimTrailingBlanks, RemovesSpacesAtTheEndOnly) {
    // A blank is the space character alone. In the last case the two spaces go and trimming stops
    // at the tab, which stays. A text of nothing but spaces becomes empty, without a step back
    // past its start.
    const std::pair<const char*, const char*> cases[] = {
        {"word   ", "word"}, {"   ", ""}, {"a b", "a b"}, {"", ""}, {"x\t", "x\t"}, {"x\t  ", "x\t"},
    };
    for (const auto& [in, want] : cases) {
        // TrimTrailingBlanks changes its argument in place, so each literal is copied to writable
        // memory first.
        char text[16];
        std::strcpy(text, in);
        zormig::TrimTrailingBlanks(text);
        EXPECT_STREQ(text, want) << '"' << in << '"';
    }
}

TEST(Format, ValuesAreFormattedByTheirTypes) {
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    const char* none = nullptr;
    // The type of the argument decides, not the length letters in the format. The value -1 prints
    // as ffff from an int16_t and as FFFFFFFF from an int32_t, and %d shows an int64_t in full. A
    // char array ends at its size even without a terminator, and a null text prints as (null).
    // Flags, width and precision act as in printf: %016d of -123 is a sign and 15 digits, and %.0d
    // of 0 prints nothing.
    const std::pair<std::string, std::string> cases[] = {
        {zormig::format("%ld", int32_t(-1)), "-1"},
        {zormig::format("%d,%s,%d", int32_t(22001), "DB", int32_t(-1)), "22001,DB,-1"},
        {zormig::format("%u", int32_t(-1)), "4294967295"},
        {zormig::format("%X", int32_t(-1)), "FFFFFFFF"},
        {zormig::format("%x", int16_t(-1)), "ffff"},
        {zormig::format("%hd", int16_t(-3)), "-3"},
        {zormig::format("%d", uint32_t(4294967295u)), "4294967295"},
        {zormig::format("%d", int64_t(-9000000000)), "-9000000000"},
        {zormig::format("%05d", 42), "00042"},
        {zormig::format("%016d", -123), "-000000000000123"},
        {zormig::format("%010ld", int32_t(-5)), "-000000005"},
        {zormig::format("%.4d", 7), "0007"},
        {zormig::format("%5.5d", 42), "00042"},
        {zormig::format("%6d|%-6d|", -12, 34), "   -12|34    |"},
        {zormig::format("%04X %02X %08X", 255, 10, 3054), "00FF 0A 00000BEE"},
        {zormig::format("%+d % d %#x %#o %.0d", 5, 6, 255, 8, 0), "+5  6 0xff 010 "},
        {zormig::format("%c%c", 'O', 75), "OK"},
        {zormig::format("%-32.32s|", "ab"), "ab                              |"},
        {zormig::format("%-3.3s|%-80.80s", "abcdef", ""), "abc|" + std::string(80, ' ')},
        {zormig::format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
        {zormig::format("%s", unterminated), "abcd"},
        {zormig::format("%s", none), "(null)"},
        {zormig::format("%s%s", std::string("str"), std::string_view("view")), "strview"},
        {zormig::format("100%% %s", "done"), "100% done"},
        {zormig::format("%.2f %g %e", 3.14159, 0.5, 12345.678), "3.14 0.5 1.234568e+04"},
        {zormig::format("%08.3f|%-8.1f|", -2.5, 2.25), "-002.500|2.2     |"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------------------------
// Error reporting.

using ReportTest = zortest::MigrationTest;

TEST_F(ReportTest, SetsTheFourFieldsInTheOrderOfTheConvention) {
    Block cb = newBlock();
    std::strcpy(cb->QV7DBName, "OLDLS");
    std::strcpy(cb->QV7AdminID, "ADMIN");
    const int32_t rc = -1;
    // Counts on the call starting on the very next line, so nothing may be put between the two.
    // The message reports the line on which .message stands, two below the start of the call,
    // hence line + 2 in the expected text.
    const int line = __LINE__ + 1;
    const int32_t result = zormig::fail(*cb, zormig::kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, rc)
                               .inserts("%d,%s,%s,%d", cb->QV7DBName, cb->QV7AdminID, rc)
                               .message("Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s "
                                        "Connect Return Code: %ld (%s %d)\n",
                                        cb->QV7DBName, cb->QV7AdminID, rc);
    EXPECT_EQ(result, 22001);
    EXPECT_EQ(cb->ErrorCode, 22001);
    EXPECT_EQ(cb->ExtErrorCode, -1);
    // The format has four conversions but inserts gets three values: the first %d takes the error
    // code itself.
    EXPECT_STREQ(cb->ErrorInserts, "22001,OLDLS,ADMIN,-1");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Connecting to the QV7 Database.  DB Name: OLDLS Admin ID: ADMIN Connect Return Code: -1 "
              "(ZORPMIUT " + std::to_string(line + 2) + ")\n");
}

TEST_F(ReportTest, MessagesWithAndWithoutTheTag) {
    Block cb = newBlock();
    // The next line has to stay directly below this one, and the same holds for l2: the number in
    // the message is that of the setMessage call. The last two conversions, %s and %d, take the
    // tag and the line, and no arguments are passed for them.
    const int l1 = __LINE__ + 1;
    zormig::setMessage(*cb, zormig::kTagSD, "Error in ZORSetPath2(), Schema Name: %s Return Code: %ld (%s %d)\n", "S", -7);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORSetPath2(), Schema Name: S Return Code: -7 (ZORPMISD " + std::to_string(l1) + ")\n");
    const int l2 = __LINE__ + 1;
    zormig::setMessage(*cb, zormig::kTagUD, "External Return Code: %d(%s %d)", 3);
    EXPECT_EQ(std::string(cb->ErrorMessage), "External Return Code: 3(ZORPMIUD " + std::to_string(l2) + ")");
    // A format without conversions gets no tag and no line appended.
    zormig::setMessage(*cb, zormig::kTagUT, "Error Allocating memory");
    EXPECT_STREQ(cb->ErrorMessage, "Error Allocating memory");
    EXPECT_EQ(cb->ErrorCode, 0);  // setMessage touches the message only
}

TEST_F(ReportTest, InsertsAndMessagesAreCutAtTheirFields) {
    Block cb = newBlock();
    // These fill characters act as tripwires: an overrun of ErrorInserts would change the first M,
    // one of ErrorMessage the first P.
    std::memset(cb->ErrorMessage, 'M', sizeof cb->ErrorMessage);  // the fields after each one
    std::memset(cb->ExportPath, 'P', sizeof cb->ExportPath);
    const std::string db(128, 'D'), admin(128, 'A'), text(4096, 't');
    const int32_t rc = -1;

    zormig::fail(*cb, zormig::kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, rc).inserts("%d,%s,%s,%d", db, admin, rc);
    // The whole text has 6 + 128 + 1 + 128 + 3 = 266 characters. The field keeps 254 and a
    // terminator, so the last 12 are lost: the return code with its comma and nine letters of the
    // admin name.
    const std::string full = "22001," + db + "," + admin + ",-1";
    EXPECT_EQ(std::string(cb->ErrorInserts), full.substr(0, 254));
    EXPECT_EQ(cb->ErrorInserts[254], '\0');
    EXPECT_EQ(cb->ErrorMessage[0], 'M') << "inserts ran into the message";

    // May only run after the check on the first M, since it overwrites that marker. The prefix
    // takes 9 of the 1023 characters, which leaves 1014 for the text and none for the tag.
    zormig::setMessage(*cb, zormig::kTagUT, "Failure: %s (%s %d)\n", text);
    EXPECT_EQ(std::string(cb->ErrorMessage), "Failure: " + text.substr(0, 1023 - 9));
    EXPECT_EQ(cb->ErrorMessage[1023], '\0');
    EXPECT_EQ(cb->ExportPath[0], 'P') << "the message ran into the export path";
}

TEST_F(ReportTest, FieldsKeepTheFailureAfterALaterSuccess) {
    Block cb = newBlock();
    auto failing = [&] {
        return zormig::fail(*cb, zormig::kTagUT, ZOR_MIGERR_COUNT_MAPPING, -204)
            .inserts("%d,%d,%s", -204, "QV2ZORLANGS")
            .message("Error Getting count from Mapping Table.  Table Name: %s DB Return Code %ld (%s %d)\n",
                     "QV2ZORLANGS", -204);
    };
    auto succeeding = [&] {
        cb->ExtErrorCode = 0;  // the code of the step's last call
        return int32_t(0);
    };
    EXPECT_EQ(zormig::guardStep(cb.get(), ZOR_MIGERR_COUNT_MAPPING, failing), ZOR_MIGERR_COUNT_MAPPING);
    // Copies are needed, because the second step works on the same block and could change the
    // fields.
    const std::string inserts = cb->ErrorInserts, message = cb->ErrorMessage;
    EXPECT_EQ(cb->ExtErrorCode, -204);

    // A step that succeeds clears nothing, so code, inserts and message still describe the earlier
    // failure. ExtErrorCode is different: it follows the last call, and goes from -204 to 0.
    EXPECT_EQ(zormig::guardStep(cb.get(), ZOR_MIGERR_RESET_MAPPING, succeeding), 0);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_COUNT_MAPPING);
    EXPECT_EQ(cb->ErrorInserts, inserts);
    EXPECT_EQ(cb->ErrorMessage, message);
    EXPECT_EQ(inserts, "22009,-204,QV2ZORLANGS");
    EXPECT_EQ(cb->ExtErrorCode, 0);
}

TEST_F(ReportTest, TheBarrierTurnsExceptionsIntoCodes) {
    struct Case {
        // A lambda that does nothing but throw would return void, so each case spells out int32_t
        // to fit this type.
        std::function<int32_t()> body;
        int32_t code;
        const char* message;
    };
    // Running out of memory has a code of its own, 22000. The value 42 does not derive from
    // std::exception, so a handler for that class alone would let it through.
    const Case cases[] = {
        {[]() -> int32_t { throw std::bad_alloc(); }, 22000, "Memory Allocation Failed"},
        {[]() -> int32_t { throw std::runtime_error("broken"); }, 22013, "Unexpected failure"},
        {[]() -> int32_t { throw 42; }, 22013, "Unexpected failure"},
    };
    for (const Case& c : cases) {
        Block cb = newBlock();
        cb->ExtErrorCode = 7;
        // The guardStep call has to stay on the next line: its line is the one reported, since the
        // place of the throw is not known.
        const int line = __LINE__ + 1;
        const int32_t rc = zormig::guardStep(cb.get(), ZOR_MIGERR_COMPUTE_SIZE, c.body);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(cb->ErrorCode, c.code);
        EXPECT_EQ(cb->ExtErrorCode, 7) << "the last code seen stays";
        EXPECT_EQ(std::string(cb->ErrorInserts), std::to_string(c.code));
        EXPECT_EQ(std::string(cb->ErrorMessage),
                  std::string(c.message) + " (ZORPMIUT " + std::to_string(line) + ")\n");
    }
    // Without a block there is nowhere to record the failure, but the exception still has to end
    // here and come back as a code.
    EXPECT_EQ(zormig::guardStep(nullptr, 22013, []() -> int32_t { throw std::bad_alloc(); }), 22000);
}

}  // namespace
