// The trace file writer: entry layout, value types, bad pointers, ZORTraceInit and the entries
// that open and close every call.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/trace.h"
#include "tempdir.h"
#include "zorclient.h"

using namespace zor;
using zortest::normalizeTrace;
using zortest::ScopedEnv;
using zortest::readFile;

namespace {

// A page that can be neither read nor written: an unreadable pointer for the checks.
class NoAccessPage {
public:
    // A failed mmap returns MAP_FAILED, not NULL, so it is turned into nullptr here; the tests
    // that need the page stop on that with ASSERT_NE instead of passing a meaningless address.
    NoAccessPage() {
        page_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED) page_ = nullptr;
    }
    ~NoAccessPage() {
        if (page_ != nullptr) munmap(page_, 4096);
    }
    const char* ptr() const { return static_cast<const char*>(page_); }

private:
    void* page_;
};


// The header line as normalizeTrace shows it: the name padded to 23 columns (never cut).
std::string H(const std::string& function, const std::string& first) {
    // A name shorter than 23 characters is filled up with blanks, so "F" gets 22 of them; a longer
    // name stays whole. One more blank follows in both cases, before the line number field.
    std::string name = function;
    if (name.size() < 23) name += std::string(23 - name.size(), ' ');
    return name + " LINE tid=T pid=P TIME " + first + "\n";
}

// Pads like the trace writer's own columns: a string already as wide as the field, or wider, comes
// back unchanged.
std::string padRight(const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is relative, so the entries land in the temporary working directory. The other
        // fields stay zero, which leaves the trace levels at 0 until a test sets them.
        conn.lStructID = ZOR_STRUCTID_CONNECTION;
        std::strcpy(conn.szTraceFile, "t.log");
    }
    // A file that was never created reads as an empty string, which lets a test check with log()
    // that nothing was written.
    std::string log() const { return readFile(cwd.file("t.log")); }
    void clearLog() const { std::filesystem::remove(cwd.file("t.log")); }

    // Must stay declared before path, whose initializer calls cwd.path(); members are built in the
    // order of their declaration.
    zortest::TempCwd cwd;
    // PATH without ZORPERR.H, so that error entries have one known form.
    ScopedEnv path{"PATH", cwd.path() + "/nowhere"};
    _ZORCONNECTSTRUCT conn{};
};

// ---------------------------------------------------------------------------------------------
// Header line

TEST_F(TraceTest, HeaderLineHasFixedFieldsRealIdsAndLocalTime) {
    struct Case {
        const char* function;
        int32_t line;
        const char* first;
        const char* lineText;
    };
    // The line number is filled with zeros to five digits, so 42 gives 00042 and 0 gives 00000.
    // Six digits are written in full, and so is a function name beyond 23 characters.
    const Case cases[] = {
        {"ZORGetItem", 42, "Entry", "00042"},
        {"f", 0, "Exit rc=0", "00000"},
        {"ZORThisFunctionNameIsLongerThan23", 123456, "Data stream build error", "123456"},
    };
    // Both ids are padded to four columns and not cut, so the expected prefix has to be built from
    // the ids of the running thread and process.
    const std::string ids = "tid=" + padRight(std::to_string(gettid()), 4) + " pid=" +
                            padRight(std::to_string(getpid()), 4) + " ";
    // The pattern matches exactly 18 characters: five for the date, a blank, eight for the time
    // and four for the point and milliseconds. The substr calls below rely on that width.
    const std::regex time(R"(\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        clearLog();
        auto stamp = [] {
            // The realtime clock itself: time() may lag it by a tick.
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            std::tm tm;
            localtime_r(&ts.tv_sec, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%m/%d %H:%M:%S", &tm);
            return std::string(buf);
        };
        // One stamp before and one after the call enclose the time in the entry. They have no
        // milliseconds, so only the first 14 characters of the entry's time are compared with
        // them.
        const std::string before = stamp();
        ZORTrace(&conn, c.function, c.line, c.first);
        const std::string after = stamp();

        const std::string text = log();
        const std::string prefix = padRight(c.function, 23) + " " + c.lineText + " " + ids;
        // Has to be an ASSERT: with a shorter text, the substr calls that start at prefix.size()
        // would throw instead of reporting a mismatch.
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        const std::string when = text.substr(prefix.size(), 18);
        EXPECT_TRUE(std::regex_match(when, time)) << when;
        // The fields have fixed widths with the largest unit first, so comparing strings compares
        // times. Without a year, 12/31 sorts after 01/01, and the comparison is skipped in that
        // case.
        if (before <= after) {  // not across the turn of the year
            EXPECT_GE(when.substr(0, 14), before);
            EXPECT_LE(when.substr(0, 14), after);
        }
        EXPECT_EQ(text.substr(prefix.size() + 18), std::string(" ") + c.first + "\n");
    }
}

TEST(TraceClock, GetTimeDateIsTheFullLocalTime) {
    char buf[30];
    // Filling the buffer with a letter first shows that GetTimeDate writes its own terminator. The
    // expected text has 23 characters, so it fits the 30 bytes with room to spare.
    std::memset(buf, 'z', sizeof buf);
    GetTimeDate(buf);
    const std::string s(buf);
    ASSERT_TRUE(std::regex_match(s, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})"))) << s;
    std::time_t t = std::time(nullptr);
    std::tm tm;
    localtime_r(&t, &tm);
    EXPECT_EQ(s.substr(0, 4), std::to_string(tm.tm_year + 1900));
}

TEST(TraceClock, GetMSECCountsMilliseconds) {
    const int a = GetMSEC();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int b = GetMSEC();
    // Unsigned subtraction gives the right distance even if the counter wraps between the calls:
    // from 2147483647 to -2147483618 it yields 31, where signed arithmetic would overflow.
    const unsigned elapsed = static_cast<unsigned>(b) - static_cast<unsigned>(a);
    EXPECT_GE(elapsed, 30u);
    // The upper bound is loose because a sleep may last much longer than asked on a busy machine;
    // it still catches a counter in the wrong unit, such as microseconds.
    EXPECT_LT(elapsed, 2000u);
}

// ---------------------------------------------------------------------------------------------
// Values and the layout of the pairs

struct PairCase {
    const char* name;
    std::vector<TracePair> pairs;
    // The text expected after the header line, with the three leading blanks and the final line
    // feed.
    std::string body;
};

TEST_F(TraceTest, ValuesAreWrittenByTheirType) {
    static const unsigned char bytes[] = {0x00, 0x0a, 0xab, 0xff};
    static unsigned char thirty[30];
    // Each byte holds its own index, so the dump shows where it was cut: the last byte written is
    // 13 in hex, which is index 19, the twentieth byte.
    for (int i = 0; i < 30; ++i) thirty[i] = static_cast<unsigned char>(i);
    static const int16_t shortMin = -32768;
    static const int16_t shortVal = -12;
    static const int32_t longMin = INT32_MIN;
    // The two cases that use this value pass lengths 8 and 1. Both are answered with a message in
    // place of the number, so 77 does not show up in the output.
    static const int64_t wide = 77;
    static const std::string longText(3000, 'x');

    // A text length of n keeps at most n-1 characters: 4 turns abcdef into <abc>, and 1 leaves
    // nothing, which is written without the angle brackets, like an empty text. Whatever the
    // length, 1999 characters is the limit, so 2500 gives no more than that. The number in the
    // message about an invalid type counts the pairs from 1.
    const std::vector<PairCase> cases = {
        {"hex", {tp::hex("b: ", bytes, 4)}, "   b: 00 0a ab ff \n"},
        {"hex of no bytes", {tp::hex("b: ", bytes, 0)}, "   b: \n"},
        {"short", {tp::num("s: ", shortVal)}, "   s: -12\n"},
        {"short minimum", {tp::num("s: ", shortMin)}, "   s: -32768\n"},
        {"long minimum", {tp::num("l: ", longMin)}, "   l: -2147483648\n"},
        {"number of length 8", {tp::raw("n: ", &wide, kTraceNumber, 8, 1)},
         "   n: Invalid length passed for number\n\n"},
        {"number of length 1", {tp::raw("n: ", &wide, kTraceNumber, 1, 0)},
         "   n: Invalid length passed for number\n\n"},
        {"text", {tp::text("t: ", "abc")}, "   t: <abc>\n"},
        {"text cut to length-1", {tp::text("t: ", "abcdef", true, 4)}, "   t: <abc>\n"},
        {"text that fits length-1", {tp::text("t: ", "abc", true, 4)}, "   t: <abc>\n"},
        {"text cut to nothing", {tp::text("t: ", "abc", true, 1)}, "   t: \n"},
        {"empty text", {tp::text("t: ", "")}, "   t: \n"},
        {"3000 characters", {tp::text("t: ", longText.c_str())},
         "   t: <" + std::string(1999, 'x') + ">\n"},
        {"3000 characters, length 2500", {tp::text("t: ", longText.c_str(), true, 2500)},
         "   t: <" + std::string(1999, 'x') + ">\n"},
        {"3000 characters, length 100", {tp::text("t: ", longText.c_str(), true, 100)},
         "   t: <" + std::string(99, 'x') + ">\n"},
        {"unknown type, 20 of 30 bytes, pair 2",
         {tp::label("a"), tp::raw("z: ", thirty, 9, 30, 1)},
         "   a\n   z: \nZORTrace - Invalid data type for line 2\nHex data follows: "
         "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 \n"},
        {"unknown type, 3 bytes", {tp::raw("z: ", thirty, 0, 3, 1)},
         "   z: \nZORTrace - Invalid data type for line 1\nHex data follows: 00 01 02 \n"},
        {"unknown type, negative length", {tp::raw("z: ", thirty, -1, -5, 1)},
         "   z: \nZORTrace - Invalid data type for line 1\nHex data follows: \n"},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries are appended, so without removing the file the result of one case would also
        // hold those of the cases before it.
        clearLog();
        ZORTrace(&conn, "ZORGetItem", 10, "V", c.pairs);
        EXPECT_EQ(normalizeTrace(log()), H("ZORGetItem", "V") + c.body);
    }
}

TEST_F(TraceTest, PairsJoinLinesAndEndTheList) {
    static const int32_t five = 5;
    // The list ends at a label whose first 8 characters are ENDTRACE, or at a NULL label that is
    // not the first. An open line is still closed then: "a" with flag 0 followed by the end mark
    // gives "   a" and a line feed. ENDTRAC, one character short, is written as a label.
    const std::vector<PairCase> cases = {
        {"no pairs", {}, ""},
        {"line-feed flag 0 joins pairs",
         {tp::text("a=", "1", false), tp::text("b=", "2", false), tp::num("c=", five)},
         "   a=<1>b=<2>c=5\n"},
        {"a new line starts with three blanks",
         {tp::text("a=", "1"), tp::text("b=", "2", false), tp::num("c=", five)},
         "   a=<1>\n   b=<2>c=5\n"},
        {"trailing line feed", {tp::label("a"), tp::text("b=", "2", false)}, "   a\n   b=<2>\n"},
        {"only a line-feed flag of 1 ends the line",
         {tp::raw("a=", "1", kTraceText, 0, 2), tp::label("b")}, "   a=<1>b\n"},
        {"ENDTRACE in the middle", {tp::label("a"), tp::end(), tp::label("b")}, "   a\n"},
        {"ENDTRACE on its first 8 characters",
         {tp::label("a", false), tp::label("ENDTRACEX"), tp::label("b")}, "   a\n"},
        {"ENDTRAC is a label", {tp::label("ENDTRAC"), tp::label("b")}, "   ENDTRAC\n   b\n"},
        {"ENDTRACE first", {tp::end(), tp::label("b")}, ""},
        {"NULL label after the first",
         {tp::label("a"), tp::raw(nullptr, "v", kTraceText, 0, 1), tp::label("b")}, "   a\n"},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        ZORTrace(&conn, "ZORGetItem", 10, "S", c.pairs);
        EXPECT_EQ(normalizeTrace(log()), H("ZORGetItem", "S") + c.body);
    }
}

TEST_F(TraceTest, ContinueWritesNoHeader) {
    // With exactly this first line, the pairs are written alone, as a continuation of the entry
    // before. The log is compared raw, because without a header it holds no ids or times to
    // normalize.
    ZORTrace(&conn, "ZORGetItem", 10, "<CONTINUE>", {tp::label("x"), tp::text("y: ", "v", false)});
    EXPECT_EQ(log(), "   x\n   y: <v>\n");
    clearLog();
    // One blank after the mark is enough to make it an ordinary first line, so the header comes
    // back.
    ZORTrace(&conn, "ZORGetItem", 10, "<CONTINUE> ", {tp::label("x")});
    EXPECT_EQ(normalizeTrace(log()), H("ZORGetItem", "<CONTINUE> ") + "   x\n");
}

TEST_F(TraceTest, EntriesAreAppended) {
    ZORTrace(&conn, "A", 1, "one", {tp::label("x")});
    // The function name and line number given with a continuation are dropped: "B" does not appear
    // in the expected text.
    ZORTrace(&conn, "B", 2, "<CONTINUE>", {tp::label("y")});
    ZORTrace(&conn, "C", 3, "three");
    EXPECT_EQ(normalizeTrace(log()), H("A", "one") + "   x\n   y\n" + H("C", "three"));
}

// A text is never read past its terminator or past its cut (ASan reports any byte more).
TEST_F(TraceTest, TextIsNotReadPastItsBound) {
    // Neither buffer has a terminator, so only the bound can stop the reading: the general limit
    // of 1999 characters for the first, and length 6, which means five characters, for the second.
    auto exact = std::make_unique<char[]>(1999);
    std::memset(exact.get(), 'q', 1999);
    auto five = std::make_unique<char[]>(5);
    std::memset(five.get(), 'r', 5);
    ZORTrace(&conn, "F", 1, "<CONTINUE>",
             {tp::text("a", exact.get()), tp::text("b", five.get(), true, 6)});
    EXPECT_EQ(log(), "   a<" + std::string(1999, 'q') + ">\n   b<rrrrr>\n");
}

// ---------------------------------------------------------------------------------------------
// Bad pointers

TEST_F(TraceTest, InvalidLabelAndValuePointersAreReported) {
    NoAccessPage page;
    ASSERT_NE(page.ptr(), nullptr);
    const std::string badLabel = "Label parameter passed to ZORTrace is invalid\n";
    // A bad label is replaced by a message and its value is still written after it; a bad value is
    // replaced by a message that counts the pairs from 1. The value message brings its own line
    // feed, so an empty line follows once the pair or the list ends. Later pairs are written as
    // usual.
    const std::vector<PairCase> cases = {
        {"unreadable first label", {tp::raw(page.ptr(), "v", kTraceText, 0, 1)},
         "   " + badLabel + "<v>\n"},
        {"NULL first label", {tp::raw(nullptr, "v", kTraceText, 0, 1), tp::label("b")},
         "   " + badLabel + "<v>\n   b\n"},
        {"unreadable later label", {tp::label("a"), tp::raw(page.ptr(), "v", kTraceText, 0, 1)},
         "   a\n   " + badLabel + "<v>\n"},
        {"unreadable text value, pair 2", {tp::label("a"), tp::text("b: ", page.ptr())},
         "   a\n   b: ZORTrace value 2 has invalid pointer\n\n"},
        {"NULL hex value", {tp::hex("b: ", nullptr, 4, false)},
         "   b: ZORTrace value 1 has invalid pointer\n\n"},
        {"unreadable number", {tp::raw("n: ", page.ptr(), kTraceNumber, 4, 1), tp::label("c")},
         "   n: ZORTrace value 1 has invalid pointer\n\n   c\n"},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        ZORTrace(&conn, "ZORGetItem", 10, "P", c.pairs);
        EXPECT_EQ(normalizeTrace(log()), H("ZORGetItem", "P") + c.body);
    }
}

TEST_F(TraceTest, InvalidConnectionWritesToZorLog) {
    NoAccessPage page;
    ASSERT_NE(page.ptr(), nullptr);
    struct Case {
        const char* name;
        const void* connection;
        const char* function;
        std::string out;
    };
    // The entry itself goes to ZOR.LOG in all three cases. The warning on standard output names
    // the caller and line, except for ZORConnect, where a NULL connection passes without a word.
    const Case cases[] = {
        {"NULL", nullptr, "ZORGetItem", "Invalid connection pointer passed to trace from ZORGetItem 42\n"},
        {"unreadable", page.ptr(), "ZORLogon", "Invalid connection pointer passed to trace from ZORLogon 42\n"},
        {"NULL from ZORConnect", nullptr, "ZORConnect", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This test writes to the default file and not to t.log, so clearLog would not remove the
        // previous case's entry.
        std::filesystem::remove(cwd.file("ZOR.LOG"));
        testing::internal::CaptureStdout();
        ZORTrace(c.connection, c.function, 42, "E", {tp::label("a")});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(normalizeTrace(readFile(cwd.file("ZOR.LOG"))), H(c.function, "E") + "   a\n");
    }
}

TEST_F(TraceTest, NullFirstLineWritesOnlyToStdout) {
    testing::internal::CaptureStdout();
    // Without a first line the whole entry is dropped, pairs included; the message on standard
    // output is the only trace of the call.
    ZORTrace(&conn, "ZORGetItem", 42, nullptr, {tp::label("a")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZORTrace - szFirstLineText pointer is null\n");
    EXPECT_EQ(log(), "");
}

TEST_F(TraceTest, FileThatCannotBeOpenedLosesTheEntry) {
    std::strcpy(conn.szTraceFile, "no-such-dir/t.log");
    testing::internal::CaptureStdout();
    ZORTrace(&conn, "ZORGetItem", 42, "E", {tp::label("a")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An empty directory proves three things at once: the missing subdirectory is not created, no
    // t.log appears, and the entry is not diverted to ZOR.LOG.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// A name that fills the whole field is read no further than the field.
TEST_F(TraceTest, FullTraceFileFieldIsBounded) {
    // Fills the field to its last byte and leaves no terminator. The entry is then expected in a
    // file named with 59 characters, the same limit that ZORTraceInit keeps for long names.
    std::memset(conn.szTraceFile, 'n', sizeof conn.szTraceFile);
    ZORTrace(&conn, "F", 1, "E");
    EXPECT_EQ(normalizeTrace(readFile(cwd.file(std::string(59, 'n')))), H("F", "E"));
}

// ---------------------------------------------------------------------------------------------
// ZORTraceInit

const std::regex kBanner(
    R"(ZORAPI\.DLL created (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4} \d\d:\d\d:\d\d\n\n)");

class TraceInitTest : public ::testing::Test {
protected:
    // Only the structure id is set. The file name stays empty, so the first ZORTraceInit in a test
    // is the one that decides it.
    void SetUp() override { conn.lStructID = ZOR_STRUCTID_CONNECTION; }
    zortest::TempCwd cwd;
    _ZORCONNECTSTRUCT conn{};
};

TEST_F(TraceInitTest, FirstNameIsKeptLevelsFollowTheLastCall) {
    ZORTraceInit(&conn, 1, 2, 0, "first.log");
    EXPECT_STREQ(conn.szTraceFile, "first.log");
    // The connection already has a name, so the new one is ignored, while both levels are replaced
    // by the values of this call.
    ZORTraceInit(&conn, 0x1f, 8, 0, "second.log");
    EXPECT_STREQ(conn.szTraceFile, "first.log");
    EXPECT_EQ(conn.sTraceClientLevel, 0x1f);
    EXPECT_EQ(conn.sTraceServerLevel, 8);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));  // no replacement, nothing written
}

TEST_F(TraceInitTest, MissingNameIsZorLog) {
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the loop without a single element type.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        // A fresh structure for each pass, since a name set in the first pass would be kept and
        // the second would prove nothing.
        _ZORCONNECTSTRUCT c{};
        ZORTraceInit(&c, 1, 0, 0, name);
        EXPECT_STREQ(c.szTraceFile, "ZOR.LOG");
    }
}

TEST_F(TraceInitTest, LongNameIsCutTo59Characters) {
    const std::string name(80, 'L');
    // Asks for replacement so that a file is created at once, which shows that the shortened name
    // is also the one used on disk.
    ZORTraceInit(&conn, 0, 0, 1, name.c_str());
    EXPECT_EQ(std::string(conn.szTraceFile), std::string(59, 'L'));
    EXPECT_TRUE(std::filesystem::exists(cwd.file(std::string(59, 'L'))));
    EXPECT_FALSE(std::filesystem::exists(cwd.file(name)));
}

TEST_F(TraceInitTest, ReplaceStartsTheFileWithTheBanner) {
    zortest::writeFile(cwd.file("r.log"), "old entries\n");
    // Set by hand to see both outcomes: a call without replacement leaves the flag at 1, and the
    // call that does replace the file puts it back to 0.
    conn.bReplaceFile = 1;
    ZORTraceInit(&conn, 1, 0, 0, "r.log");
    EXPECT_EQ(conn.bReplaceFile, 1);  // no replacement asked: the flag stays
    EXPECT_EQ(readFile(cwd.file("r.log")), "old entries\n");

    ZORTraceInit(&conn, 1, 0, 1, "r.log");
    EXPECT_EQ(conn.bReplaceFile, 0);
    const std::string banner = readFile(cwd.file("r.log"));
    EXPECT_TRUE(std::regex_match(banner, kBanner)) << banner;

    // The first entry after a replacement is appended behind the banner and does not start the
    // file again.
    ZORTrace(&conn, "ZORGetItem", 5, "Entry");
    EXPECT_EQ(normalizeTrace(readFile(cwd.file("r.log"))), banner + H("ZORGetItem", "Entry"));
}

TEST_F(TraceInitTest, NullConnectionWritesToTheNamedFile) {
    // Two different texts: msg is expected on standard output and line in the file. With no
    // connection to store the name in, the file named in the call itself is used.
    const std::string msg = "ERROR: ZORTraceInit called with NULL connection handle\n";
    const std::string line = "ZORTraceInit was called NULL connection handle\n";

    testing::internal::CaptureStdout();
    ZORTraceInit(nullptr, 1, 1, 0, "n.log");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
    EXPECT_EQ(readFile(cwd.file("n.log")), line);

    testing::internal::CaptureStdout();
    ZORTraceInit(nullptr, 1, 1, 1, "n.log");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
    const std::string text = readFile(cwd.file("n.log"));
    // Guards the subtraction below: the sizes are unsigned, so a text shorter than the message
    // would wrap to a huge length instead of failing clearly.
    ASSERT_GT(text.size(), line.size());
    // With replacement the old line is gone and the file holds the banner, then the message once.
    EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - line.size()), kBanner)) << text;
    EXPECT_EQ(text.substr(text.size() - line.size()), line);

    testing::internal::CaptureStdout();
    ZORTraceInit(nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
    EXPECT_EQ(readFile(cwd.file("ZOR.LOG")), line);
}

// ---------------------------------------------------------------------------------------------
// The default file and the entries of a call

TEST_F(TraceTest, UninitialisedConnectionGetsZorLogAndLevelsZero) {
    // The file name is empty, which marks a connection that ZORTraceInit has not seen. Writing an
    // entry then sets ZOR.LOG and clears both levels, whatever the application had put there.
    _ZORCONNECTSTRUCT c{};
    c.lStructID = ZOR_STRUCTID_CONNECTION;
    c.sTraceClientLevel = 0x1f;  // set by the application directly, never through ZORTraceInit
    c.sTraceServerLevel = 7;
    _ZORRC_STRUCT rc{};
    rc.lRC = 7123;
    // The return code is not zero, so the error entry is written although the levels end up at 0.
    ZORLogError(&c, nullptr, "ZORGetItem", 99, "Exit", &rc);
    EXPECT_STREQ(c.szTraceFile, "ZOR.LOG");
    EXPECT_EQ(c.sTraceClientLevel, 0);
    EXPECT_EQ(c.sTraceServerLevel, 0);
    EXPECT_EQ(normalizeTrace(readFile(cwd.file("ZOR.LOG"))),
              H("ZORGetItem", "Exit") + "   lRC=7123  lReason=0  lExtRC=0  lExtReason=0\n"
                                        "   ZORPERR.H could not be opened to look up return code \n");
}

TEST_F(TraceTest, NothingSwitchedOnAndNoErrorCreatesNoFile) {
    _ZORCONNECTSTRUCT c{};
    c.lStructID = ZOR_STRUCTID_CONNECTION;
    c.sTraceClientLevel = ZOR_TRACE_DATA | ZOR_TRACE_STREAM;  // none of the call entries' bits
    _ZORRC_STRUCT rc{};
    CallTrace call(&c, "ZORGetItem", 1);
    call.timing(2);
    call.exit(nullptr, 3, &rc);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    // The default name is filled in only when an entry is really written; three calls that write
    // nothing leave the field empty.
    EXPECT_EQ(c.szTraceFile[0], '\0');
}

TEST_F(TraceTest, CallEntriesFollowTheLevelBits) {
    struct Case {
        short level;
        int32_t lRC;
        bool timing;  // a timing entry sits between the first and the last entry
        std::string expected;
    };
    const std::string error =
        "   lRC=7004  lReason=0  lExtRC=0  lExtReason=0\n"
        "   ZORPERR.H could not be opened to look up return code \n";
    // Either the entry/exit bit or the flow bit gives the opening and closing entries. An error is
    // written even at level 0, and its last line then reads "Exit" with the return code details
    // below, in place of "Exit rc=0". The timing bit alone gives nothing but the timing entry.
    const Case cases[] = {
        {ZOR_TRACE_ENTRY_EXIT, 0, false, H("ZORGetItem", "Entry") + H("ZORGetItem", "Exit rc=0")},
        {ZOR_TRACE_FLOW, 0, false, H("ZORGetItem", "Entry") + H("ZORGetItem", "Exit rc=0")},
        {ZOR_TRACE_TIMING, 0, true, ""},
        {ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_TIMING, 0, true,
         H("ZORGetItem", "Entry") + H("ZORGetItem", "Exit rc=0")},
        {0, 7004, false, H("ZORGetItem", "Exit") + error},
        {ZOR_TRACE_FLOW, 7004, false, H("ZORGetItem", "Entry") + H("ZORGetItem", "Exit") + error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " lRC " << c.lRC);
        clearLog();
        conn.sTraceClientLevel = c.level;
        _ZORRC_STRUCT rc{};
        // The constructor writes the opening entry, so the level must be set before this line. The
        // return code is filled in later, as in a real call, and is read when exit runs.
        CallTrace call(&conn, "ZORGetItem", 1);
        if (c.timing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc.lRC = c.lRC;
        call.timing(2);
        call.exit(nullptr, 3, &rc);
        std::string text = normalizeTrace(log());
        if (c.timing) {
            // "%6d msec " after the entry line, if any.
            const std::string entry = c.level & ZOR_TRACE_ENTRY_EXIT ? H("ZORGetItem", "Entry") : "";
            // An empty first line leaves the header up to its last blank plus a line feed, so
            // head.size() - 1 is the offset where the timing text begins.
            const std::string head = H("ZORGetItem", "");
            ASSERT_EQ(text.substr(0, entry.size()), entry);
            text.erase(0, entry.size());
            ASSERT_EQ(text.substr(0, head.size() - 1), head.substr(0, head.size() - 1));
            // Twelve characters: the six-column number and the six of " msec ". A time of 21 gives
            // four blanks, 21 and the unit.
            const std::string first = text.substr(head.size() - 1, 12);  // six digits, " msec "
            std::smatch m;
            ASSERT_TRUE(std::regex_match(first, m, std::regex(R"( *(\d+) msec )"))) << first;
            const int ms = std::stoi(m[1]);
            EXPECT_GE(ms, 20);
            EXPECT_LT(ms, 5000);
            EXPECT_EQ(first, std::string(6 - m[1].length(), ' ') + m[1].str() + " msec ");
            EXPECT_EQ(text[head.size() - 1 + 12], '\n');
            // Cuts the checked timing entry out, leaving what the table expects: the opening
            // entry, if any, directly followed by the closing one.
            text = entry + text.substr(head.size() + 12);
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST(TraceOn, TestsTheClientLevelOfAReadableConnection) {
    NoAccessPage page;
    _ZORCONNECTSTRUCT c{};
    // No structure id is set here, so the checks below also show that traceOn answers without one.
    c.sTraceClientLevel = ZOR_TRACE_TIMING | ZOR_TRACE_CACHE_DETAIL;
    EXPECT_TRUE(traceOn(&c, ZOR_TRACE_TIMING));
    // One shared bit is enough: the mask names two levels and only the cache detail one is on. The
    // next mask shares none and gives false.
    EXPECT_TRUE(traceOn(&c, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_CACHE_DETAIL));
    EXPECT_FALSE(traceOn(&c, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW));
    // A mask with all 16 bits set would match any level that could be read, so false can only come
    // from the pointer check.
    EXPECT_FALSE(traceOn(nullptr, 0xffff));
    EXPECT_FALSE(traceOn(page.ptr(), 0xffff));
}

}  // namespace
