// The stored-procedure call as every API call runs it, shown through ZORWriteEvent and through an
// echo procedure with an input-output data stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libserver.h"
#include "runtime/call.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace {

using zorls::Fault;
using zorls::Step;
using zorls::Value;

// The members stand in the order setCodes() takes its arguments, so a brace list in a case row
// reads like the procedure's own reply.
struct Codes {
    int32_t rc, reason, extRc, extReason;
};

class CallTest : public zortest::ConnectedTest {
protected:
    // Only the item and the third text vary; the other texts are fixed, so a rejected argument in
    // a test can only be one the test passed itself. The result is the call's return value, which
    // can differ from rc.lRC.
    int32_t writeEvent(_ZORRC_STRUCT& rc, int32_t* code, const char* item = "ITEM0001",
                       const char* d3 = "three") {
        return ZORWriteEvent(conn, &session, code, item, "one", "two", d3, "four", "five", &rc);
    }
};

TEST_F(CallTest, WriteEventSendsItsValues) {
    int32_t code = 42;
    _ZORRC_STRUCT rc;
    // The structure starts as garbage, so the zero lRC and the null pApplData checked below must
    // have been written by the call and cannot be left over from initialisation.
    std::memset(&rc, 0x5A, sizeof rc);
    EXPECT_EQ(writeEvent(rc, &code), 0);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lParam1, 1);
    // On success the caller gets its own event code pointer back, with lParam1 set to 1; failed
    // calls leave both empty, as SkeletonPaths checks.
    EXPECT_EQ(rc.pParam1, &code);
    EXPECT_EQ(rc.pApplData, nullptr);

    // Comparing the whole list also proves that this is the one statement the call prepared.
    EXPECT_EQ(server.log().statements(),
              std::vector<std::string>{"CALL \"ZORWRITEEVENT\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"});
    const zorls::Event* e = server.log().lastExecute("ZORWRITEEVENT");
    ASSERT_NE(e, nullptr);
    // The list is in marker order: 1 to 9 are the common markers, 10 is the event code, 11 the
    // item and 12 to 16 the five texts. That makes 16 values for the 16 question marks above.
    std::vector<Value> expected = {Value(), Value(), Value(), Value(), Value(0), Value(0),
                                   Value("user information"), Value("0123456789ABCDEF0123456789ABCDEF"),
                                   Value(0), Value(42), Value("ITEM0001"), Value("one"), Value("two"),
                                   Value("three"), Value("four"), Value("five")};
    EXPECT_EQ(e->inputs, expected);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().rollbacks(), 0);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(log(), "") << "nothing traced at level 0";
}

// Each row breaks the call at a different step and states what the caller, the transaction and the
// trace see. An unsuccessful outcome before execution ends without commit or rollback, one from
// execution is rolled back, and a failed commit is not followed by a rollback.
TEST_F(CallTest, SkeletonPaths) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        Codes reply;
        bool warn;
        // ret is what the function returns, the others are what it stores. They part in the failed
        // prepare: the raw SQL_ERROR, -1, is returned while lRC holds 7015. In the failed rollback
        // the procedure's 500 moves to lReason, because lRC is needed for 7015.
        int32_t ret, rc, reason, extRc, extReason;
        // True as soon as execution was attempted, so the failed execute counts too. In the same
        // way the commit and rollback counts include attempts that failed.
        bool executed;
        int commits, rollbacks;
        bool exitEntry;
    } cases[] = {
        {"procedure code", {}, {500, 3, 7, 8}, false, 500, 500, 3, 7, 8, true, 0, 1, true},
        {"-1 in the four codes", {}, {-1, -1, -1, -1}, false, -1, -1, -1, -1, -1, true, 0, 1, true},
        {"success with info on execute", {}, {0, 0, 0, 0}, true, 7015, 7015, 0, 1, 5, true, 0, 1, true},
        {"failed execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, {0, 0, 0, 0}, false, 7015, 7015, 0, -1, -440,
         true, 0, 1, true},
        {"failed prepare", {Fault(Step::Prepare, SQL_ERROR, "42601", -104).on("ZORWRITEEVENT")}, {0, 0, 0, 0}, false, -1,
         7015, 0, -1, -104, false, 0, 0, false},
        {"failed bind of marker 7", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(7)}, {0, 0, 0, 0}, false, 7015, 7015, -1, 0,
         -99, false, 0, 0, true},
        {"failed commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, {0, 0, 0, 0}, false, 7015, 7015, 0, -1, -911, true,
         1, 0, true},
        {"failed rollback", {Fault(Step::Rollback, SQL_ERROR, "58004", -901)}, {500, 3, 7, 8}, false, 7015, 7015,
         500, -1, -901, true, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        clearLog();
        // Faults and handler are set after the reset, so each row runs with its own set only.
        for (const Fault& f : c.faults) server.inject(f);
        // The handler captures copies, so it does not depend on the table or the loop variable for
        // as long as the server holds it.
        Codes r = c.reply;
        server.onCall("ZORWRITEEVENT", [r, warn = c.warn](zorls::Call& call) {
            call.setCodes(r.rc, r.reason, r.extRc, r.extReason);
            if (warn) call.warn("01000", 5, "a warning");
        });
        int32_t code = 9;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(writeEvent(rc, &code), c.ret);
        EXPECT_EQ(rc.lRC, c.rc);
        EXPECT_EQ(rc.lReason, c.reason);
        EXPECT_EQ(rc.lExtRC, c.extRc);
        EXPECT_EQ(rc.lExtReason, c.extReason);
        EXPECT_EQ(rc.lParam1, 0) << "nothing handed back";
        EXPECT_EQ(rc.pParam1, nullptr);
        // A fault still pending would mean the call never reached the step the row is about, and
        // the other checks would be testing a different path.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.log().calls().size(), c.executed ? 1u : 0u);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        // A rollback that failed leaves the call without an ending, so that row is exempt. The
        // empty() test comes first because faults[0] may not be read on an empty vector.
        if (c.faults.empty() || c.faults[0].step != Step::Rollback) {
            EXPECT_EQ(server.log().unendedCalls(), "");
        }
        // The expected exit text is built from the row's own codes; the failed bind, for example,
        // looks for "lRC=7015  lReason=-1  lExtRC=0  lExtReason=-99". The failed prepare is the
        // one row that must not have it.
        std::string exit = zor::format("lRC=%d  lReason=%d  lExtRC=%d  lExtReason=%d", c.rc, c.reason, c.extRc,
                                       c.extReason);
        EXPECT_EQ(log().find(exit) != std::string::npos, c.exitEntry) << log();
    }
}

TEST_F(CallTest, FailedBindStopsBindingAtThatMarker) {
    server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(7));
    int32_t code = 1;
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(writeEvent(rc, &code), 7015);
    std::vector<zorls::Event> binds = server.log().of(zorls::Event::Kind::Bind);
    // The failing attempt is logged as well, hence seven binds and not six.
    ASSERT_EQ(binds.size(), 7u) << "markers 8 to 16 are not bound";
    EXPECT_EQ(binds.back().binding.marker, 7);
    std::string l = log();
    EXPECT_NE(l.find("sql statement: <SQLBindParameter>"), std::string::npos);
    // SQL_ERROR is -1. The line end in the search text keeps a longer number such as -104 from
    // matching.
    EXPECT_NE(l.find("sql RC:        -1\n"), std::string::npos) << l;
}

TEST_F(CallTest, WriteEventArguments) {
    // The flow bit is needed for the message about the missing event code; the end of this test
    // shows that the message disappears without it.
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    // Each limit is tested from both sides: 26 characters pass and 27 fail for the item, 254 pass
    // and 255 fail for a text. The strings outlive the loop, so the c_str() pointers in the table
    // stay valid.
    const std::string s26(26, 'I'), s27(27, 'I'), s254(254, 'd'), s255(255, 'd');
    struct Case {
        const char* what;
        bool code;
        const char* item;
        const char* d3;
        int32_t rc;
        const char* message;  // "" none
        // Of the rejected rows only the missing event code leaves an exit entry. With code and
        // item both missing, the item's message appears and the exit entry does not, so the item
        // is judged first.
        bool exitEntry;
    } cases[] = {
        {"no event code", false, "ITEM", "x", 7123, "Invalid pointer to event code", true},
        {"no code and no item", false, nullptr, "x", 7123, "Invalid pointer/length to ItemID", false},
        {"item of 26", true, s26.c_str(), "x", 0, "", false},
        {"item of 27", true, s27.c_str(), "x", 7123, "Invalid pointer/length to ItemID", false},
        {"text of 254", true, "ITEM", s254.c_str(), 0, "", false},
        {"text of 255", true, "ITEM", s255.c_str(), 7123, "Invalid pointer/length to EventData3", false},
        {"no text", true, "ITEM", nullptr, 7123, "Invalid pointer/length to EventData3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        clearLog();
        int32_t code = 5;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(writeEvent(rc, c.code ? &code : nullptr, c.item, c.d3), c.rc);
        // A rejected argument must stop the call before the procedure runs.
        EXPECT_EQ(server.log().calls().size(), c.rc == 0 ? 1u : 0u);
        std::string l = log();
        // An empty search text is found in any string, so rows without a message skip this check.
        if (*c.message) {
            EXPECT_NE(l.find(c.message), std::string::npos) << l;
        }
        EXPECT_EQ(l.find("lRC=7123") != std::string::npos, c.exitEntry) << l;
    }

    // Without the flow bit the missing event code is not traced, the exit entry still is.
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    // Drops what the last row traced, so both searches below see this one call only.
    clearLog();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(writeEvent(rc, nullptr), 7123);
    EXPECT_EQ(log().find("Invalid pointer to event code"), std::string::npos);
    EXPECT_NE(log().find("lRC=7123"), std::string::npos);

    // Five empty texts are sent as empty.
    server.reset();
    int32_t code = 7;
    EXPECT_EQ(ZORWriteEvent(conn, &session, &code, "", "", "", "", "", "", &rc), 0);
    const zorls::Event* e = server.log().lastExecute("ZORWRITEEVENT");
    ASSERT_NE(e, nullptr);
    // The item is empty too, so six markers are checked. Markers count from 1 and inputs from 0,
    // hence m - 1.
    for (int m = 11; m <= 16; ++m) EXPECT_EQ(e->inputs[m - 1], Value("")) << m;
}

// The first call has null handles and a null rc at once and gets 7152, while a null rc with good
// handles gets 7151, so the handles are checked before rc. The second call passes the connection
// where the session belongs.
TEST_F(CallTest, HandleChecksComeFirst) {
    _ZORRC_STRUCT rc;
    std::memset(&rc, 0x11, sizeof rc);
    const _ZORRC_STRUCT before = rc;
    int32_t code = 1;
    EXPECT_EQ(ZORWriteEvent(nullptr, nullptr, &code, "", "", "", "", "", "", nullptr), 7152);
    EXPECT_EQ(ZORWriteEvent(conn, conn, &code, "", "", "", "", "", "", &rc), 7155);
    EXPECT_EQ(ZORWriteEvent(conn, &session, &code, "", "", "", "", "", "", nullptr), 7151);
    // Only the second call was given rc; a call refused for its handle must not write to it.
    EXPECT_EQ(std::memcmp(&rc, &before, sizeof rc), 0);
    EXPECT_TRUE(server.log().events().empty());
}

// An echo procedure: the nine common markers and one input-output stream.
class EchoTest : public CallTest {
protected:
    // Sends `elements`, reads the reply into `parse`; returns the call's code.
    int32_t echo(std::initializer_list<zor::ParmElem> elements, std::initializer_list<zor::ParmDest> parse,
                 _ZORRC_STRUCT& rc, zor::Statement mode = zor::Statement::ReplaceConnections) {
        // The steps below keep a fixed order: check, prepare, build the stream, bind, execute,
        // read the reply, end the transaction, finish. A non-zero check() is returned at once,
        // before rc is used here.
        zor::Call call("Echo", conn, &session, &rc);
        if (call.check()) return call.check();
        // Eleven markers are the nine common ones plus two for the stream.
        SQLRETURN prep = call.prepare("ZORTESTECHO", 11, mode);
        // A failed preparation returns the driver's code itself and skips exit() and finish(), so
        // no exit entry is traced; the details are already in rc.
        if (!zor::sqlOk(prep)) return prep;
        zor::_ZORPARMLOB_STRUCT ps{};
        // Nothing has been executed yet, so a build failure needs no rollback, but the stream must
        // still be freed before leaving.
        if (zor::ZORParmInitForBuildTr(&ps, conn) != 0 || zor::ZORParmBuild(&ps, elements) != 0) {
            zor::ZORParmFree(&ps);
            rc.lRC = ZOR_RC_STREAM_BUILD_ERROR;
            return call.exit();
        }
        call.bindCommon();
        call.stream(ps, true);
        // The two binding calls return nothing that is looked at here; a failure shows up in
        // rc.lRC. Testing it first keeps the procedure from running with incomplete markers.
        if (rc.lRC == 0 && call.execute("Call echo SP") == 0) {
            zor::_ZORPARMLOB_STRUCT reply{};
            // The reply is read from the same stream that was sent, so ps is freed only after
            // parsing. Parsing is tried only if the reply could be read, and either failure leads
            // to the rollback.
            int32_t code = call.streamReply(ps, reply);
            if (code == 0) code = zor::ZORParmParse(&reply, parse);
            if (code != 0) {
                rc.lRC = code;
                call.rollback();
            } else {
                call.commit();
            }
        }
        zor::ZORParmFree(&ps);
        return call.finish();
    }
};

TEST_F(EchoTest, EmptyStreamGoesWithUsedLengthsOneAndTen) {
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(echo({}, {}, rc), 0);
    const zorls::Event* e = server.log().lastExecute("ZORTESTECHO");
    ASSERT_NE(e, nullptr);
    // This is marker 10, the first after the common nine. An empty text part is still sent as one
    // NUL character, not as an empty string.
    EXPECT_EQ(e->inputs[9], Value(std::string(1, '\0')));
    // The explicit length is required: built from the literal alone, the string would end at the
    // first zero byte, after three bytes.
    EXPECT_EQ(e->inputs[10], Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10)));
    EXPECT_EQ(server.log().unendedCalls(), "");
}

// One statement is live after each of the three calls. The default mode keeps its statement for
// the connection and replaces the previous one, while Own adds a statement and frees it again,
// leaving the connection's in place.
TEST_F(EchoTest, StatementModes) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(echo({}, {}, rc), 0);
    int first = server.log().lastExecute("ZORTESTECHO")->statement;
    EXPECT_EQ(server.liveHandles().stmt, 1) << "the connect's statement was freed, the call's stays";

    ASSERT_EQ(echo({}, {}, rc, zor::Statement::Own), 0);
    int own = server.log().lastExecute("ZORTESTECHO")->statement;
    EXPECT_NE(own, first);
    EXPECT_EQ(server.liveHandles().stmt, 1) << "a statement of the call's own is freed when the call ends";

    ASSERT_EQ(echo({}, {}, rc), 0);
    EXPECT_EQ(server.liveHandles().stmt, 1) << "the connection's statement was still the first call's";
    EXPECT_EQ(server.log().calls().size(), 3u);
}

TEST_F(EchoTest, AStatementAllocatedWithInformationIsKeptAndTheCallFails) {
    // The fault is set once, outside the loops, and must meet all six calls, which is why the
    // rounds clear only the trace and do not reset the server.
    server.inject(Fault(Step::AllocStmt, SQL_SUCCESS_WITH_INFO, "01000", 17, "allocated, with a warning").firing(0));
    for (zor::Statement mode : {zor::Statement::ReplaceConnections, zor::Statement::Own}) {
        // Repeating the call makes a lost handle visible: the live count would rise with each
        // round instead of staying at 1.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            clearLog();
            _ZORRC_STRUCT rc{};
            EXPECT_EQ(echo({}, {}, rc, mode), SQL_SUCCESS_WITH_INFO) << "returned as a failed preparation";
            EXPECT_EQ(rc.lRC, 7015);
            EXPECT_EQ(rc.lReason, 0);
            EXPECT_EQ(rc.lExtRC, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(rc.lExtReason, 17);
            EXPECT_EQ(server.liveHandles().stmt, 1) << "the connection's statement, and no other";
            const std::string l = log();
            EXPECT_NE(l.find("sql statement: <SQLAllocHandle>"), std::string::npos) << l;
            EXPECT_NE(l.find("sqlstate:      <01000>"), std::string::npos) << l;
            EXPECT_EQ(l.find("Exit"), std::string::npos) << "no exit entry";
        }
    }
    // The server's log was not cleared between rounds, so this covers all six calls.
    EXPECT_TRUE(server.log().calls().empty());
    EXPECT_TRUE(server.log().statements().empty()) << "nothing prepared";
}

// A warning on commit or rollback counts as done, unlike a warning on execute, which SkeletonPaths
// expects to become 7015 with a rollback.
TEST_F(CallTest, EndingStepsThatWarnHaveHappened) {
    struct Case {
        const char* what;
        Step step;
        int32_t procedureRc;
        int32_t ret;
        bool handedBack;
        int commits, rollbacks;
        size_t events;  // rows of EVENTS afterwards
    } cases[] = {
        {"commit", Step::Commit, 0, 0, true, 1, 0, 1},
        {"rollback", Step::Rollback, 500, 500, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        clearLog();
        server.inject(Fault(c.step, SQL_SUCCESS_WITH_INFO, "01000", 23, "ended, with a warning"));
        // A procedure code of 500 is what drives the call into its rollback; with 0 no handler is
        // set and the call goes on to commit.
        if (c.procedureRc) {
            server.onCall("ZORWRITEEVENT", [&](zorls::Call& call) { call.setCodes(c.procedureRc); });
        }
        int32_t code = 42;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(writeEvent(rc, &code), c.ret);
        EXPECT_EQ(rc.lRC, c.ret);
        EXPECT_EQ(rc.lExtRC, 0);
        EXPECT_EQ(rc.lExtReason, 0);
        EXPECT_EQ(rc.pParam1, c.handedBack ? &code : nullptr);
        EXPECT_EQ(rc.lParam1, c.handedBack ? 1 : 0);
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        // The table shows the real effect: the committed event is there, the rolled back one is
        // not.
        EXPECT_EQ(server.table("EVENTS").size(), c.events);
        const std::vector<zorls::Event> ends =
            server.log().of(c.step == Step::Commit ? zorls::Event::Kind::Commit : zorls::Event::Kind::Rollback);
        ASSERT_EQ(ends.size(), 1u);
        // Confirms that the step really ended with the warning, so the clean codes in rc are the
        // call's decision.
        EXPECT_EQ(ends[0].rc, SQL_SUCCESS_WITH_INFO);
        const std::string l = log();
        const std::string step = c.step == Step::Commit ? "COMMIT" : "ROLLBACK";
        EXPECT_NE(l.find("sql statement: <SQLEndTran " + step + ">"), std::string::npos) << l;
        // What the driver said is gone by now: the driver manager asks the connection for its cursor
        // behaviour after the end of a transaction, and that clears the connection's diagnostics.
        EXPECT_NE(l.find("sql RC:        1\n"), std::string::npos) << l;
        // The warning is traced as an SQL result but must not be turned into the call's own error
        // code.
        EXPECT_EQ(l.find("7015"), std::string::npos) << l;
    }
}

TEST_F(EchoTest, RoundTripThroughTheServer) {
    const int32_t minusOne = -1;
    const int16_t s = -2;
    const int64_t big = -3;
    const double d = 2.5;
    // The leading zero byte shows that binary data travels by length and is not cut at a NUL; the
    // result is therefore compared with memcmp.
    const char bin[3] = {0, 1, 2};
    _ZORRC_STRUCT rc{};
    char text[8] = {};
    int32_t l = 0;
    int16_t sh = 0;
    int64_t b = 0;
    double dd = 0;
    char binOut[3] = {};
    std::memset(&l, 0xFF, sizeof l);
    // The start value must differ from the expected -1, or the check would pass even if parsing
    // never wrote to it.
    l = 0x12345678;
    // The destinations repeat the identifiers and the order of the elements sent.
    EXPECT_EQ(echo({zor::pe::text(20, "ABC"), zor::pe::i32(96, minusOne), zor::pe::i16(21, s), zor::pe::i64(22, big),
                    zor::pe::dbl(23, d), zor::pe::bin(24, bin, 3)},
                   {zor::pd::text(20, text), zor::pd::i32(96, l), zor::pd::i16(21, sh), zor::pd::i64(22, b),
                    zor::pd::dbl(23, dd), zor::pd::bin(24, binOut, 3)},
                   rc),
              0);
    EXPECT_STREQ(text, "ABC");
    EXPECT_EQ(l, -1) << "a stream LONG -1 reads back as -1";
    EXPECT_EQ(sh, -2);
    EXPECT_EQ(b, -3);
    EXPECT_EQ(dd, 2.5);
    EXPECT_EQ(std::memcmp(binOut, bin, 3), 0);
    EXPECT_EQ(server.log().commits(), 1);
}

TEST_F(EchoTest, ReplyLargerThanTheBufferIsTruncationAndRollsBack) {
    server.onCall("ZORTESTECHO", [](zorls::Call& c) {
        // The stream is set at marker 10, right after the nine common ones. Its 40000 characters
        // do not fit the reply buffer.
        c.setStream(10, zorls::stream::Writer().text(20, std::string(40000, 'x')).finish());
    });
    _ZORRC_STRUCT rc{};
    // No destinations are given, so the 7015 comes from reading the reply and not from a missing
    // element. Truncation is reported as success with information, SQLSTATE 01004, yet counts as a
    // failure because the data is incomplete.
    EXPECT_EQ(echo({zor::pe::text(20, "short")}, {}, rc), 7015);
    EXPECT_EQ(rc.lExtRC, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_NE(log().find("sqlstate:      <01004>"), std::string::npos);
}

TEST_F(EchoTest, MalformedReplyRollsBack) {
    server.onCall("ZORTESTECHO", [](zorls::Call& c) {
        // The reply is well formed but carries element 97 where the parse below asks for 96.
        c.setStream(10, zorls::stream::Writer().i32(97, 1).finish());
    });
    _ZORRC_STRUCT rc{};
    int32_t l = 0;
    // The procedure itself succeeded, so this code arises only in parsing; it must reach the
    // caller unchanged and still undo the transaction.
    EXPECT_EQ(echo({}, {zor::pd::i32(96, l)}, rc), ZOR_RC_STREAM_ELEMENT_MISMATCH);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(server.log().commits(), 0);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

}  // namespace
