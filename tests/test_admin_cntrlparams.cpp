// Changing the control parameters, as markers of their own and as one data stream: the checks of
// both forms with their messages and ends, every argument in its marker or element, the password
// without its trailing blanks and the key in a buffer of its own, the secrets in no trace and the
// stream's buffers zeroed before they go, and the parameters listed back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "lists_fixture.h"
#include "runtime/stream.h"
#include "secrets.h"

namespace {

using namespace listtest;
namespace st = zorls::stream;

// Scalar sends each argument in a marker of its own, Stream packs them all into one encoded
// stream. Tests that loop over kForms put both entry points through the same cases, so a new rule
// has to hold for both or be marked in its case.
enum class Form { Scalar, Stream };
constexpr Form kForms[] = {Form::Scalar, Form::Stream};
// The function name appears in the trace entries, the procedure name in the server's log of
// executions. The expected traces are built from the first, the call counts and scripted replies
// from the second.
const char* functionOf(Form f) { return f == Form::Scalar ? "ZORDefineCntrlParam" : "ZORDefineCntrlParams"; }
const char* procedureOf(Form f) { return f == Form::Scalar ? "ZORDEFINECNTRLPARM" : "ZORDEFCNTRLPARMS"; }

// The numeric arguments, as bits of Args::nulls (passed as NULL).
enum Num : unsigned {
    // Each enumerator is a shift count, so the order is free but the total is not: the last one,
    // kRukInterval, is 22, and the set has to stay within the 32 bits of an unsigned. The last
    // three belong to the stream form alone.
    kAction, kId, kThreshold, kAclBinding, kAclCode, kPubAccess, kDfltACL, kSms, kTraceLevel, kMaxUsers,
    kMaxUserAction, kCurrentUsers, kLogonRetry, kPwDuration, kSysAdmin, kSystemFlag, kMaxResult, kDbType,
    kPlatform, kTrusted, kRmInterval, kRmTimeout, kRukInterval,
};
// bit(kAclBinding) is 1 << 3 = 8. Several NULL arguments are joined with |.
constexpr unsigned bit(Num n) { return 1u << n; }

// 15 characters, which Base64 turns into exactly 20 without padding. The coded text below is
// written out by hand, so a change to one constant needs the same change to the other.
constexpr const char* kPassword = "Pa55w0rd-0f-RUK";
constexpr const char* kPasswordCoded = "UGG8GYrkynNsNDYtOdMW";  // its Base64 text
constexpr const char* kKey = "K3Y-0F-TH3-L1BR4RY";

// The arguments of a call: a distinct value wherever the accepted values leave room for one.
struct Args {
    // Passed by the stream form only; the scalar function has no parameter for it.
    const char* api = "8.1.0";
    int16_t action = ACTION_UPDATE;
    int32_t id = 7;
    const char* name = "LIBSRV7";
    const char* desc = "Library server seven";
    // The wide numbers run from 400001 and the 16-bit ones from 4003, so two arguments swapped on
    // their way to the server show up as a wrong value. Arguments limited to a few values, such as
    // sms or trusted, can't be told apart this way and rely on their position in the expected
    // list.
    int32_t threshold = 400001;
    int16_t aclBinding = 3;
    int32_t aclCode = 400002;
    int16_t pubAccess = 1;
    int16_t dfltACL = 2;
    int16_t sms = 0;
    int16_t traceLevel = 4003;
    int32_t maxUsers = 400004;
    int16_t maxUserAction = 1;
    int32_t currentUsers = 400005;
    int16_t logonRetry = 4006;
    int16_t pwDuration = 4007;
    int16_t sysAdmin = 0;
    int16_t systemFlag = 4008;
    const char* rukUser = "RUKUSER";
    const char* password = kPassword;
    const char* traceFile = "/srv/zor/trace.log";
    const char* key = kKey;
    const char* language = "FRA";
    int32_t maxResult = 400009;
    int16_t dbType = 4010;
    int16_t platform = 4011;
    int16_t trusted = 1;
    // These last three values reach the server through the stream form only, which is why the
    // listing test expects 0 for them after a scalar define.
    int16_t rmInterval = 4012;
    int16_t rmTimeout = 4013;
    int16_t rukInterval = 4014;
    // A set bit makes define() pass a null pointer in place of the field's address. Texts need no
    // bit, since a test can set their pointer to nullptr directly.
    unsigned nulls = 0;
};

std::string zeros(size_t n) { return std::string(n, '\0'); }
// Pads with zero bytes to the marker's fixed width: the 20 bytes of the coded password get 28
// zeros to fill 48. The bytes must not be longer than the width, as the unsigned subtraction would
// wrap to a huge count.
Value binary(const std::string& bytes, size_t width) { return Value::binary(bytes + zeros(width - bytes.size())); }

class ControlParamsTest : public ListTest {
protected:
    // The observer and the allocation seam are set through free functions and not through the
    // fixture. An ASSERT leaves a test body early, so they are put back here too; otherwise the
    // next test would inherit a limited writer. The arguments 0 and -1 mean buffers as asked and
    // no failing allocation.
    void TearDown() override {
        zor::setStreamReleaseObserver(nullptr);
        zor::streamAllocationSeam(0, -1);
        ListTest::TearDown();
    }

    // Calls the function of the chosen form and leaves its codes in rc. The numeric arguments go
    // by address into `a`, so the caller's Args has to live through the call.
    int32_t define(Form f, const Args& a, _ZORRC_STRUCT& rc) const {
        // The generic parameter keeps each field's own type, so the result is a const int16_t* or
        // a const int32_t* as the signature asks, or null when the field's bit is set.
        const auto p = [&](const auto& v, Num n) { return (a.nulls & bit(n)) ? nullptr : &v; };
        if (f == Form::Scalar)
            return ZORDefineCntrlParam(
                admin.conn, admin.session, p(a.action, kAction), p(a.id, kId), a.name, a.desc,
                p(a.threshold, kThreshold), p(a.aclBinding, kAclBinding), p(a.aclCode, kAclCode),
                p(a.pubAccess, kPubAccess), p(a.dfltACL, kDfltACL), p(a.sms, kSms), p(a.traceLevel, kTraceLevel),
                p(a.maxUsers, kMaxUsers), p(a.maxUserAction, kMaxUserAction), p(a.currentUsers, kCurrentUsers),
                p(a.logonRetry, kLogonRetry), p(a.pwDuration, kPwDuration), p(a.sysAdmin, kSysAdmin),
                p(a.systemFlag, kSystemFlag), a.rukUser, a.password, a.traceFile, a.key, a.language,
                p(a.maxResult, kMaxResult), p(a.dbType, kDbType), p(a.platform, kPlatform), p(a.trusted, kTrusted),
                &rc);
        // Same order as the scalar call, with the API version in front and the three interval and
        // timeout values at the end.
        return ZORDefineCntrlParams(
            admin.conn, admin.session, a.api, p(a.action, kAction), p(a.id, kId), a.name, a.desc,
            p(a.threshold, kThreshold), p(a.aclBinding, kAclBinding), p(a.aclCode, kAclCode),
            p(a.pubAccess, kPubAccess), p(a.dfltACL, kDfltACL), p(a.sms, kSms), p(a.traceLevel, kTraceLevel),
            p(a.maxUsers, kMaxUsers), p(a.maxUserAction, kMaxUserAction), p(a.currentUsers, kCurrentUsers),
            p(a.logonRetry, kLogonRetry), p(a.pwDuration, kPwDuration), p(a.sysAdmin, kSysAdmin),
            p(a.systemFlag, kSystemFlag), a.rukUser, a.password, a.traceFile, a.key, a.language,
            p(a.maxResult, kMaxResult), p(a.dbType, kDbType), p(a.platform, kPlatform), p(a.trusted, kTrusted),
            p(a.rmInterval, kRmInterval), p(a.rmTimeout, kRmTimeout), p(a.rukInterval, kRukInterval), &rc);
    }
    // For tests that look only at the return value; the codes are dropped with the local rc.
    int32_t define(Form f, const Args& a = {}) const {
        _ZORRC_STRUCT rc{};
        return define(f, a, rc);
    }

    // The elements of the stream the server received last.
    std::vector<st::Element> elements() const {
        // Only the latest execution is looked at, so a test that defines several times reads each
        // stream before the next call.
        const zorls::Event* e = server.log().lastExecute("ZORDEFCNTRLPARMS");
        if (e == nullptr) return {};
        // The inputs count from 0, so 9 and 10 are markers 10 and 11, the first two after the nine
        // common ones. They hold the two parts of the stream, and the decoder needs both to
        // rebuild the elements.
        return st::decode(e->inputs[9].bytes(), e->inputs[10].bytes()).elements;
    }
    // Positions count from 1, because element ids repeat within the stream and can't name an
    // element. A position past the end throws from at(), which also happens when no stream was
    // received.
    st::Element element(size_t position) const { return elements().at(position - 1); }
    // The row of library server `id` as the define left it.
    Row stored(int64_t id) const {
        // The first column is the library server id. An id without a row gives an empty Row, which
        // the failure test uses as its sign that nothing was stored.
        for (const Row& r : server.table("CNTRLPARAMS"))
            if (r.at(0) == Value(id)) return r;
        return {};
    }
};

// ---- checks ---------------------------------------------------------------------------------------

TEST_F(ControlParamsTest, ChecksRunByGroupsWithTheirMessagesAndEnds) {
    // One character past the limit for the name and the key, and one key exactly at it. The cases
    // keep pointers into these strings, so they have to outlive the loop below.
    const std::string name33(33, 'n'), key128(128, 'k'), key129(129, 'k');
    // The cases fix the order of the groups. Numeric pointers and the action code come first and
    // are all reported, then the texts, which stop at the first bad one, then the values, again
    // all reported. So a null id hides a bad language, and a null user id hides sms = 4. Several
    // negatives share one message: maxUsers = -1 with dbType = -2 writes it once.
    struct Case {
        const char* what;
        std::function<void(Args&)> change;
        std::vector<const char*> messages;  // none: accepted
        bool exit;                          // through the exit (its error entry), else at once
        bool streamOnly = false;
    } cases[] = {
        {"three bad pointers",
         [](Args& a) { a.nulls = bit(kThreshold) | bit(kMaxUserAction) | bit(kPlatform); },
         {"Invalid pointer to SysSegmentThreshold", "Invalid pointer to MaxTraceRetry", "Invalid pointer to Platform"},
         true},
        {"action 1 and a bad pointer", [](Args& a) { a.action = 1, a.nulls = bit(kTrusted); },
         {"Invalid action code", "Invalid pointer to TrustedLogon"}, true},
        {"action 3", [](Args& a) { a.action = 3; }, {"Invalid action code"}, true},
        {"no action", [](Args& a) { a.nulls = bit(kAction); }, {"Invalid pointer to action code"}, true},
        {"a pointer, then a bad language", [](Args& a) { a.nulls = bit(kId), a.language = "EN"; },
         {"Invalid pointer to LibraryServerId"}, true},
        {"a bad language", [](Args& a) { a.language = "EN"; }, {"Invalid length to language code"}, false},
        {"a 33-character name", [&](Args& a) { a.name = name33.c_str(); }, {"Invalid pointer/length to LibServerName"},
         false},
        {"an empty name", [](Args& a) { a.name = ""; }, {"Invalid pointer/length to LibServerName"}, false},
        {"no description", [](Args& a) { a.desc = nullptr; }, {"Invalid pointer/length to LibServerDesc"}, false},
        {"a text, then bad values", [](Args& a) { a.rukUser = nullptr, a.sms = 4; },
         {"Invalid pointer/length to RUKUserID"}, false},
        {"a password beginning with a blank", [](Args& a) { a.password = " ab  "; },
         {"Invalid pointer/length to RUKPassword"}, false},
        {"an empty key", [](Args& a) { a.key = ""; }, {"Invalid pointer/length to Encryption Key"}, false},
        {"a 129-character key", [&](Args& a) { a.key = key129.c_str(); }, {"Invalid pointer/length to Encryption Key"},
         false},
        {"two negatives", [](Args& a) { a.maxUsers = -1, a.dbType = -2; }, {"Invalid negative input value"}, true},
        {"three values", [](Args& a) { a.sms = 4, a.maxUserAction = 3, a.trusted = 2; },
         {"Invalid value for SMSChoice", "Invalid value for MaxUserAction", "Invalid value for TrustedLogon"}, true},
        {"every other bounded value and a negative",
         [](Args& a) { a.aclBinding = 4, a.dfltACL = 3, a.pubAccess = -1, a.sysAdmin = 2, a.logonRetry = -1; },
         {"Invalid value for ACLBindingLevel", "Invalid value for DfltACLChoice", "Invalid value for PubAccessEnabled",
          "Invalid value for SysAdminEventFlag", "Invalid negative input value"},
         true},
        {"the stream's own pointers", [](Args& a) { a.nulls = bit(kRmTimeout) | bit(kRukInterval); },
         {"Invalid pointer to RMStatusTimeout", "Invalid pointer to RUKInterval"}, true, true},
        {"an empty API version", [](Args& a) { a.api = ""; }, {"Invalid pointer/length to API Version"}, false, true},
        {"accepted: negative id, ACL code, trace level and platform, empty description and texts",
         [](Args& a) {
             // Negative values are refused only for some arguments; these four pass with theirs.
             // Empty texts pass here as well, while an empty name or key is refused.
             a.id = -5, a.aclCode = -6, a.traceLevel = -7, a.platform = -8, a.desc = "", a.rukUser = "",
             a.password = "", a.traceFile = "";
         },
         {}, false},
        {"accepted: a 128-character key, no language", [&](Args& a) { a.key = key128.c_str(), a.language = nullptr; },
         {}, false},
    };
    for (Form f : kForms) {
        for (const Case& c : cases) {
            // The scalar function lacks these parameters, so the change would have no effect there
            // and the call would succeed.
            if (c.streamOnly && f == Form::Scalar) continue;
            SCOPED_TRACE(std::string(functionOf(f)) + ": " + c.what);
            // Each case compares the whole trace and an exact call count, so nothing may be left
            // from the case before.
            restart();
            Args a;
            c.change(a);
            const bool accepted = c.messages.empty();
            _ZORRC_STRUCT rc{};
            EXPECT_EQ(define(f, a, rc), accepted ? 0 : 7123);
            EXPECT_EQ(rc.lRC, accepted ? 0 : 7123);
            // A refused call never reaches its procedure, whichever group refused it.
            EXPECT_EQ(calls(procedureOf(f)), accepted ? 1 : 0);
            std::string expected;
            // One entry for each message, in the order listed, with the exit entry last where the
            // case has one. An accepted call expects an empty trace at this trace level.
            for (const char* m : c.messages) expected += entry(functionOf(f), m);
            if (c.exit) expected += exitEntry(functionOf(f), 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER");
            EXPECT_EQ(trace(), expected);
        }
    }
}

// ---- what is sent -------------------------------------------------------------------------------

TEST_F(ControlParamsTest, EachArgumentGoesToItsMarker) {
    ASSERT_EQ(define(Form::Scalar), 0) << trace();
    // 27 values for markers 10 to 36. The two secrets travel at fixed width, zero-filled to 48 and
    // 128 bytes, while the texts go at their own length.
    const std::vector<Value> expected = {
        2, 7, "LIBSRV7", "Library server seven", 400001, 3, 400002, 1, 2, 0, 4003, 400004, 1, 400005, 4006, 4007, 0,
        4008, "RUKUSER", binary(kPasswordCoded, 48), "/srv/zor/trace.log", binary(kKey, 128), "FRA", 400009, 4010,
        4011, 1};
    EXPECT_EQ(sent("ZORDEFINECNTRLPARM"), expected);
    // Column 32 of the stored row holds the password in plain, so this also proves that the coded
    // text was complete.
    EXPECT_EQ(stored(7).at(32), Value(kPassword)) << "the server decoded the password";
    EXPECT_EQ(server.log().commits(), 2) << "the logon's and the define's";
}

TEST_F(ControlParamsTest, TheStreamCarriesItsElementsInOrder) {
    Args a;
    // An empty text still takes its place in the stream, as an element of length 0, so the
    // positions after it don't move.
    a.desc = "";
    ASSERT_EQ(define(Form::Stream, a), 0) << trace();
    using itemtest::hex;
    // Each line gives the element's id, type, length and value. The ids 15, 197 and 204 each occur
    // twice with different meanings, and 205 comes before 204, so only the order tells them apart.
    // The binary elements carry their real lengths, 20 and 18 bytes, without the zero filling of
    // the scalar form.
    const std::vector<std::string> expected = {
        "180 CHAR 5 \"8.1.0\"", "15 SHORT 2 2", "59 LONG 4 7", "189 CHAR 7 \"LIBSRV7\"", "190 CHAR 0 \"\"",
        "191 LONG 4 400001", "192 SHORT 2 3", "136 LONG 4 400002", "193 SHORT 2 1", "194 SHORT 2 2",
        "195 SHORT 2 0", "196 SHORT 2 4003", "197 LONG 4 400004", "15 SHORT 2 1", "197 LONG 4 400005",
        "198 SHORT 2 4006", "186 SHORT 2 4007", "199 SHORT 2 0", "200 SHORT 2 4008", "105 CHAR 7 \"RUKUSER\"",
        "188 BINARY 20 " + hex(kPasswordCoded), "201 CHAR 18 \"/srv/zor/trace.log\"",
        "43 BINARY 18 " + hex(kKey), "57 CHAR 3 \"FRA\"", "202 LONG 4 400009", "203 SHORT 2 4010",
        "184 SHORT 2 4011", "205 SHORT 2 1", "204 SHORT 2 4012", "206 SHORT 2 4013", "204 SHORT 2 4014"};
    EXPECT_EQ(itemtest::show(elements()), expected);
    EXPECT_EQ(stored(7).at(32), Value(kPassword));
}

TEST_F(ControlParamsTest, TheKeyGoesInABufferOfItsOwnAndTheTraceFileByForm) {
    NoAccessPage page;
    // The five letters and the terminator take the last six readable bytes. Code that copied the
    // marker's full 128 bytes from the caller's key would run into the unreadable page and fault.
    char* shortKey = page.as<char>() - 6;  // "abcde" and its terminator end where the page ends
    std::memcpy(shortKey, "abcde", 6);
    // Fills the marker completely, so the expected value has no zeros after it and no room for a
    // terminator.
    const std::string key128(128, 'k');
    struct Case {
        const char* what;
        const char* key;
        const char* traceFile;
        // Value() stands for NULL. The scalar form sends NULL for a trace file that is empty or
        // begins with a blank, while the stream carries the same text unchanged.
        Value keyMarker, traceMarker;  // of the scalar form
    } cases[] = {
        {"a 5-character key at the end of readable memory", shortKey, "/t", binary("abcde", 128), "/t"},
        {"a 128-character key", key128.c_str(), "", Value::binary(key128), Value()},
        {"a trace file beginning with a blank", kKey, " x", binary(kKey, 128), Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args a;
        a.key = c.key;
        a.traceFile = c.traceFile;
        ASSERT_EQ(define(Form::Scalar, a), 0) << trace();
        const std::vector<Value> markers = sent("ZORDEFINECNTRLPARM");
        // The list of sent values begins with marker 10, hence the subtraction: marker 31 is the
        // key and marker 30 the trace file.
        EXPECT_EQ(markers.at(31 - 10), c.keyMarker);
        EXPECT_EQ(markers.at(30 - 10), c.traceMarker);
        ASSERT_EQ(define(Form::Stream, a), 0) << trace();
        // Elements 22 and 23 are the trace file and the key, counted from 1 in the order the
        // stream test lists. The 5-character key arrives as 5 bytes, not 128.
        EXPECT_EQ(element(23).bytes, std::string(c.key)) << "the key up to its end";
        EXPECT_EQ(element(22).bytes, std::string(c.traceFile)) << "the trace file as it stands";
    }
}

// Blanks alone count as no password and are accepted, although a password that begins with a blank
// and goes on with text is refused.
TEST_F(ControlParamsTest, ThePasswordIsSentWithoutItsTrailingBlanks) {
    struct Case {
        const char* what;
        const char* password;
        const char* coded;  // "" for no password
    } cases[] = {
        {"trailing blanks", "ab  ", "YWI="},
        {"blanks only", "   ", ""},
        {"empty", "", ""},
        {"32 characters, the last a blank", "s3cr3t-RUK-pw                   ", "czNjcjN0LVJVSy1wdw=="},
    };
    for (Form f : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(functionOf(f)) + ": " + c.what);
            // Room for 32 characters and the terminator. The copy is writable, so trimming done in
            // place would succeed and be caught by the comparison after the call.
            char buffer[33] = {};
            std::strcpy(buffer, c.password);
            Args a;
            a.password = buffer;
            ASSERT_EQ(define(f, a), 0) << trace();
            EXPECT_STREQ(buffer, c.password) << "the caller's buffer is only read";
            // "ab" is coded as the four characters YWI=. The scalar marker fills them up to 48
            // bytes and the stream element holds just the four. With no password the marker is 48
            // zero bytes, not NULL, and the element is empty.
            if (f == Form::Scalar)
                EXPECT_EQ(sent("ZORDEFINECNTRLPARM").at(29 - 10), binary(c.coded, 48));
            else
                EXPECT_EQ(element(21).bytes, std::string(c.coded));
            const std::string given = c.password;
            // For "ab  " the last non-blank is at index 1, so two characters stay. With only
            // blanks or nothing the search gives npos, and npos + 1 wraps to 0, which leaves the
            // empty string.
            const std::string plain = given.substr(0, given.find_last_not_of(' ') + 1);
            EXPECT_EQ(stored(7).at(32), Value(plain));
        }
    }
}

// ---- secrets ------------------------------------------------------------------------------------

// What the writer released while a test watches: were all the bytes zero, and how many buffers.
struct Released {
    int buffers = 0;
    // Counts buffers, not bytes: the check of a buffer stops at its first byte that isn't zero.
    int dirty = 0;
};
// The observer is a plain function without a context argument, so its counts have to live outside
// the test. The test clears them before each call.
Released released;
void watch(const void* buffer, size_t size) {
    ++released.buffers;
    const auto* b = static_cast<const unsigned char*>(buffer);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != 0) {
            ++released.dirty;
            return;
        }
}

TEST_F(ControlParamsTest, NoTraceHoldsTheSecretsAndTheStreamIsZeroedBeforeItGoes) {
    zortest::SecretScanner scan;
    // The Base64 text is searched for as well, since a trace that showed it would give the
    // password away just as the plain text does.
    scan.add(kPassword).add(kPasswordCoded).add(kKey);
    struct Case {
        const char* what;
        std::function<void(zorls::Server&, Form)> script;
        int32_t rc;
        uint32_t streamBuffer;  // the writer's first buffers (0: as asked), so that the stream grows
    } cases[] = {
        {"success", [](zorls::Server&, Form) {}, 0, 0},
        {"the procedure refuses",
         [](zorls::Server& s, Form f) { s.onCall(procedureOf(f), [](zorls::Call& c) { c.setCodes(7777, 1); }); },
         7777, 0},
        {"a bind fails",
         [](zorls::Server& s, Form f) {
             // Marker 31 is the scalar form's key and marker 11 the second part of the stream, so
             // the bind fails on a marker that carries a secret.
             s.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -99).at(f == Form::Scalar ? 31 : 11));
         },
         7015, 0},
        {"the stream grows", [](zorls::Server&, Form) {}, 0, 16},
    };
    zor::setStreamReleaseObserver(watch);
    for (Form f : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(functionOf(f)) + ": " + c.what);
            if (c.streamBuffer != 0 && f == Form::Scalar) continue;
            restart();
            // Every trace bit is on, so the search covers as much output as the calls can write.
            level(0xFFFF);
            c.script(server, f);
            // Cleared after the restart and the script, so only buffers released by this one call
            // are counted.
            released = {};
            zor::streamAllocationSeam(c.streamBuffer, -1);
            EXPECT_EQ(define(f), c.rc);
            zor::streamAllocationSeam(0, -1);
            EXPECT_EQ(scan.inText(traceFile(), "the trace"), "");
            // Without this, an empty trace file would pass the search for secrets and prove
            // nothing.
            EXPECT_NE(traceFile().find(" Entry\n"), std::string::npos) << "the trace was written";
            if (f == Form::Stream) {
                // Two buffers without growth, and at least four when both start at 16 bytes and
                // are replaced at least once. The bound is a minimum because the number of growth
                // steps is the writer's own affair.
                EXPECT_GE(released.buffers, c.streamBuffer != 0 ? 4 : 2) << "the CLOB and the BLOB (and their growth)";
                EXPECT_EQ(released.dirty, 0);
            }
        }
    }
}

// ---- failures -----------------------------------------------------------------------------------

TEST_F(ControlParamsTest, FailuresEndEachFormAsItSays) {
    // The codes show where a failure arose. A failed bind puts the SQL return into the reason and
    // leaves the extended code 0, a failed execute or commit puts it into the extended code, and a
    // procedure's own codes come through unchanged. For the writer, 0 allowed allocations fail its
    // start, while 2 allowed ones of 16 bytes let it start and fail when it has to grow.
    struct Case {
        const char* what;
        Form form;
        std::function<void(zorls::Server&)> script;
        uint32_t bufferSize;  // the writer's first buffers (0: as asked)
        int allocations;      // the writer's allocations that succeed (-1: all)
        Codes codes;
        bool ran;             // the execution reached the server
        const char* last;     // the last entry of the trace
    } cases[] = {
        {"scalar bind", Form::Scalar,
         [](zorls::Server& s) { s.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -99).at(20)); }, 0, -1,
         {7015, -1, 0, -99}, false, "Exit"},
        {"stream bind", Form::Stream,
         [](zorls::Server& s) { s.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -99).at(10)); }, 0, -1,
         {7015, -1, 0, -99}, false, "SQL Error"},
        {"scalar execute", Form::Scalar,
         [](zorls::Server& s) { s.inject(Fault(Step::Execute, SQL_ERROR, "58004", -901).on("ZORDEFINECNTRLPARM")); },
         0, -1, {7015, 0, -1, -901}, true, "Exit"},
        {"stream procedure", Form::Stream,
         [](zorls::Server& s) { s.onCall("ZORDEFCNTRLPARMS", [](zorls::Call& c) { c.setCodes(7777, 3, 4, 5); }); },
         0, -1, {7777, 3, 4, 5}, true, "Exit"},
        {"scalar commit", Form::Scalar,
         [](zorls::Server& s) { s.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911).firing(1).skipping(0)); }, 0,
         -1, {7015, 0, -1, -911}, true, "Exit"},
        {"stream start", Form::Stream, [](zorls::Server&) {}, 0, 0, {7000, 0, 0, 0}, false, "Exit"},
        {"stream build", Form::Stream, [](zorls::Server&) {}, 16, 2, {7000, 0, 0, 0}, false,
         "Data stream build error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        c.script(server);
        zor::streamAllocationSeam(c.bufferSize, c.allocations);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(define(c.form, Args{}, rc), c.codes.rc);
        // Put back before the checks, because the ASSERT further down may leave the test.
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(rc.lRC, c.codes.rc);
        EXPECT_EQ(rc.lReason, c.codes.reason);
        EXPECT_EQ(rc.lExtRC, c.codes.extRc);
        EXPECT_EQ(rc.lExtReason, c.codes.extReason);
        EXPECT_EQ(calls(procedureOf(c.form)), c.ran ? 1 : 0);
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string t = trace();
        // The last time stamp marks the last entry. The assertion has to stop the test here, since
        // the arithmetic below would be meaningless with npos.
        const size_t last = t.rfind(" TIME ");
        ASSERT_NE(last, std::string::npos) << t;
        // The label begins after the 6 characters of " TIME " and runs to the end of its line.
        // With the stamp at 10 and the line end at 20 the length is 20 - 10 - 6 = 4, as for
        // "Exit".
        EXPECT_EQ(t.substr(last + 6, t.find('\n', last) - last - 6), c.last) << t;
        // Holds even where the execution ran, as in the commit case: the row must not outlast the
        // failed commit.
        EXPECT_EQ(stored(7), Row{}) << "nothing changed";
    }
}

// ---- traces and round trips ---------------------------------------------------------------------

TEST_F(ControlParamsTest, TheInputEntryNamesEverythingButTheSecrets) {
    level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
    ASSERT_EQ(define(Form::Scalar), 0);
    const char* f = "ZORDefineCntrlParam";
    // The whole trace is compared, so a line added for the password or the key would fail the
    // test. Their places are after the user id and after the trace file name. The output entry
    // shows the id with four digits, 7 as 0007, and two blanks behind it.
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   psAction             2\n"
                           "   plLibServerId        7\n"
                           "   pszLibServerName     <LIBSRV7>\n"
                           "   pszLibServerDesc     <Library server seven>\n"
                           "   plSysSegmentThreshld 400001\n"
                           "   psACLBindingLevel    3\n"
                           "   plLibraryACLCode     400002\n"
                           "   psPubAccessEnabled   1\n"
                           "   psDfltACLChoice      2\n"
                           "   psSMSChoice          0\n"
                           "   psSTTraceLevel       4003\n"
                           "   plMaxUsers           400004\n"
                           "   psMaxUserAction      1\n"
                           "   plCurrentUsers       400005\n"
                           "   psMaxLogonRetry      4006\n"
                           "   psPasswordDuration   4007\n"
                           "   psSysAdminEventFlag  0\n"
                           "   psSystemFlag         4008\n"
                           "   pszRUKUserID         <RUKUSER>\n"
                           "   pszTraceFileName     </srv/zor/trace.log>\n"
                           "   pszLanguageCode      <FRA>\n"
                           "   plMaxResultSetSize   400009\n"
                           "   psDatabaseType       4010\n"
                           "   psPlatform           4011\n"
                           "   psTrustedLogon       1\n" +
                           entry(f, "Call DefineCntrlParm SP") + entry(f, "Output") +
                           "   Updated LibServerID: 0007  \n" + entry(f, "Exit rc=0"));
}

TEST_F(ControlParamsTest, DefinedParametersListBack) {
    for (Form f : kForms) {
        SCOPED_TRACE(functionOf(f));
        restart();
        level(0xFFFF);
        Args a;
        // The row is then found under ENU, although the define itself named no language.
        a.language = "";  // the session's
        ASSERT_EQ(define(f, a), 0) << trace();
        int32_t id = 7;
        Listed<_ZORCONTROLPARAMSTRUCT> l;
        l.ret = ZORListCntrlParam(admin.conn, admin.session, &id, "ENU", &l.rc);
        ASSERT_EQ(l.ret, 0) << trace();
        ASSERT_EQ(l.count(), 1);
        const _ZORCONTROLPARAMSTRUCT& p = l[0];
        EXPECT_EQ(p.lLibServerID, 7);
        EXPECT_STREQ(p.szLanguageCode, "ENU");
        EXPECT_STREQ(p.szLibServerName, "LIBSRV7");
        EXPECT_STREQ(p.szLibServerDesc, "Library server seven");
        EXPECT_EQ(p.lSysSegmentThreshold, 400001);
        EXPECT_EQ(p.sACLBindingLevel, 3);
        EXPECT_EQ(p.lLibraryACLCode, 400002);
        EXPECT_EQ(p.sSTTraceLevel, 4003);
        EXPECT_EQ(p.lMaxUsers, 400004);
        EXPECT_EQ(p.sMaxUserAction, 1);
        EXPECT_EQ(p.lCurrentUsers, 400005);
        EXPECT_EQ(p.sPasswordDuration, 4007);
        EXPECT_EQ(p.sSystemFlag, 4008);
        EXPECT_STREQ(p.szRUKUserID, "RUKUSER");
        EXPECT_STREQ(p.szTraceFileName, "/srv/zor/trace.log");
        // The key comes back in plain to the caller, while the scan below makes sure that the
        // listing didn't trace it.
        EXPECT_STREQ(p.szEncryptionKey, kKey);
        EXPECT_EQ(p.lMaxResultSetSize, 400009);
        EXPECT_EQ(p.sDatabaseType, 4010);
        EXPECT_EQ(p.sPlatform, 4011);
        EXPECT_EQ(p.sTrustedLogon, 1);
        // Only the stream form sends these three, so a row defined by the scalar form lists them
        // as 0.
        EXPECT_EQ(p.sRMStatusInterval, f == Form::Stream ? 4012 : 0);
        EXPECT_EQ(p.sRMStatusTimeOut, f == Form::Stream ? 4013 : 0);
        EXPECT_EQ(p.sRUKInterval, f == Form::Stream ? 4014 : 0);
        zortest::SecretScanner scan;
        // The trace has run since the restart, so one search covers both the define and the
        // listing.
        scan.add(kPassword).add(kKey);
        EXPECT_EQ(scan.inText(traceFile(), "the trace"), "");
        // `p` refers into these rows, so they can go only after the last comparison.
        release(l.rows());
    }
}

}  // namespace
