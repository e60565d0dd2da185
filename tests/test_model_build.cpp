// The administration call through two of its calls, ZORBuildCompType and ZORDefineAttribute: every
// way a call can fail, and what it leaves; then the four building calls as one table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::exitCodes;
using admintest::Fault;
using admintest::Step;
using admintest::Value;

// Fixture for the four building calls and ZORDefineAttribute. Cases that loop call resetServer
// before each call, so counts of commits, rollbacks and recorded calls apply to that call alone.
class BuildTest : public admintest::AdminTest {
protected:
    // The component types and views the cases build.
    void resetServer() override {
        // The base reset runs first and the two tables are filled afterwards, so each reset ends
        // with the same definitions. The ids are those the cases expect to succeed, including both
        // ends of the accepted range, 1 and 46665. Id 1002 must stay out of the list, because
        // UnknownDefinitionsAreRefusedByTheServer relies on its absence.
        AdminTest::resetServer();
        std::vector<zorls::Row> types, views;
        for (int id : {1, 5, 500, 1001, 1200, 46665}) {
            types.push_back({id, "ENU", "T" + std::to_string(id), "", 1000, 0, 0, 1, 0, 0, "u"});
            views.push_back({id, "ENU", "V" + std::to_string(id), "", id, "u"});
        }
        server.setTable("COMPTYPES", types);
        server.setTable("COMPVIEWS", views);
    }
    // The id is taken by value and its address passed on, so a case can give a plain number. The
    // default 1001 is one of the ids resetServer defines.
    int32_t buildCompType(_ZORRC_STRUCT* rc, int32_t id = 1001) { return ZORBuildCompType(conn, &session, &id, rc); }
    int32_t defineAttribute(_ZORRC_STRUCT* rc) {
        int16_t action = ACTION_ADD, type = ATTRTYPE_INTEGER;
        // The id goes in as 0; on success the new one comes back through rc->lParam1, which the
        // failure table checks as 1000.
        int32_t id = 0, length = 4, scale = 0, flags = 0;
        return ZORDefineAttribute(conn, &session, &action, &id, "ENU", "Weight", "How heavy", &type, &length, &scale,
                                  &flags, rc);
    }
};

// Runs each row of one failure table against both calls, so the two must agree on codes,
// transaction end and trace. A block lists rc, reason, extended rc and extended reason, in the
// order setCodes takes them.
TEST_F(BuildTest, EveryFailureLeavesItsBlockAndNoStatement) {
    struct Case {
        // This text labels the trace, and the row called "rollback" is also recognised by it
        // further down, so renaming that row changes which checks run.
        const char* what;
        std::vector<Fault> faults;
        Codes reply;   // the procedure's four codes
        bool warn;     // the execution warns
        Codes block;
        bool executed;
        // These count attempts, not successes: the commit row expects one commit although it
        // fails, and no rollback after it. The prepare and bind rows expect neither, since nothing
        // was executed.
        int commits, rollbacks;
        bool exitEntry;
    } cases[] = {
        {"success", {}, {0, 0, 0, 0}, false, {0, 0, 0, 0}, true, 1, 0, false},
        {"prepare", {Fault(Step::Prepare, SQL_ERROR, "42601", -104)}, {}, false, {7015, 0, -1, -104}, false, 0, 0,
         false},
        {"bind of marker 3", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(3)}, {}, false, {7015, -1, 0, -99}, false,
         0, 0, true},
        {"bind of marker 10", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(10)}, {}, false, {7015, -1, 0, -99},
         false, 0, 0, true},
        {"execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, {}, false, {7015, 0, -1, -440}, true, 0, 1, true},
        {"execute with info", {}, {0, 0, 0, 0}, true, {7015, 0, 1, 5}, true, 0, 1, true},
        {"procedure code", {}, {500, 3, 7, 8}, false, {500, 3, 7, 8}, true, 0, 1, true},
        {"commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, {}, false, {7015, 0, -1, -911}, true, 1, 0, true},
        {"rollback", {Fault(Step::Rollback, SQL_ERROR, "58004", -901)}, {500, 3, 7, 8}, false, {7015, 500, -1, -901},
         true, 0, 1, true},
    };
    // Shares its index k with procedures below, so both arrays must keep the same order. Index 1,
    // ZORDefineAttribute, is also singled out for the id it hands back.
    const std::function<int32_t(_ZORRC_STRUCT*)> run[] = {
        [this](_ZORRC_STRUCT* rc) { return buildCompType(rc); },
        [this](_ZORRC_STRUCT* rc) { return defineAttribute(rc); },
    };
    const char* procedures[] = {"ZORBUILDCOMPTYPE", "ZORDEFINEATTRIBUTE"};
    for (int k = 0; k < 2; ++k) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(procedures[k]) + ": " + c.what);
            resetServer();
            // Read before the call, so the closing check gets the handle the connection held
            // beforehand and not one the call may have put there.
            void* const hstmt = conn->hstmt;
            // Each fault is copied because on() changes it, while the table is used again for the
            // second procedure. Only prepare, bind and execute faults are tied to a procedure
            // name; commit and rollback faults are injected without one.
            for (Fault f : c.faults) {
                if (f.step == Step::Prepare || f.step == Step::Bind || f.step == Step::Execute) f.on(procedures[k]);
                server.inject(f);
            }
            const Codes r = c.reply;
            const bool warn = c.warn;
            server.onCall(procedures[k], [r, warn, k](zorls::Call& call) {
                // Marker 11 is filled in every row where the handler runs, even when the codes
                // report a failure. In the "procedure code" row 1000 is therefore available, and
                // lParam1 must still come back as 0.
                if (k == 1) call.set(11, 1000);
                call.setCodes(r.rc, r.reason, r.extRc, r.extReason);
                if (warn) call.warn("01000", 5, "a warning");
            });
            _ZORRC_STRUCT rc;
            // Fills the block with nonzero bytes, so a field that reads 0 or null afterwards was
            // cleared by the call and not left over from the test.
            std::memset(&rc, 0x5A, sizeof rc);
            EXPECT_EQ(run[k](&rc), c.block.rc);
            // Shows how codes move on failure. In the rollback row the procedure answers 500, 3,
            // 7, 8, then the rollback fails with -901: the block becomes 7015, 500, -1, -901, so
            // the procedure's code survives as the reason. In the "execute with info" row a mere
            // warning is a failure too, giving 7015, 0, 1, 5 and a rollback.
            EXPECT_EQ(codesOf(rc), c.block);
            EXPECT_EQ(rc.lParam1, k == 1 && c.block.rc == 0 ? 1000 : 0) << "nothing handed back after a failure";
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_EQ(rc.lParam2, 0);
            EXPECT_EQ(rc.pApplData, nullptr);
            // Proves the injected fault was really met. Without this, a fault set on a marker the
            // call never binds would go unnoticed as such.
            EXPECT_EQ(server.pendingFaults(), 0);
            EXPECT_EQ(calls().size(), c.executed ? 1u : 0u);
            EXPECT_EQ(server.log().of(zorls::Event::Kind::Execute).size(), c.executed ? 1u : 0u);
            EXPECT_EQ(server.log().commits(), c.commits);
            EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
            // The rollback row is exempt, because there the one attempt to end the work is itself
            // the step that fails.
            if (std::string(c.what) != "rollback") {
                EXPECT_EQ(server.log().unendedCalls(), "");
            }
            // At trace level 0 only the diagnostics and the exit error entry are written.
            const std::string t = trace();
            // Comparing the search result with the flag checks both directions: the entry must be
            // present when expected and absent otherwise. The prepare row expects none, although
            // its call fails.
            EXPECT_EQ(t.find(exitCodes(c.block)) != std::string::npos, c.exitEntry) << t;
            EXPECT_EQ(t.find(" TIME Exit\n") != std::string::npos, c.exitEntry) << t;
            if (c.block.rc == 0) {
                EXPECT_EQ(t, "");
            }
            expectNoStatementLeft(hstmt);
        }
    }
}

// Bad handles are reported only through the return value. The block is filled with a pattern and
// compared byte for byte after each call, so even clearing it would fail the test.
TEST_F(BuildTest, HandleFailuresLeaveTheBlockAsItWas) {
    _ZORRC_STRUCT rc;
    std::memset(&rc, 0x5A, sizeof rc);
    _ZORRC_STRUCT before = rc;
    int32_t id = 1001;
    int16_t action = 1, type = 496;
    int32_t length = 4, scale = 0, flags = 0;
    // A copy of the valid session with only lStructID zeroed, so the 7155 result can come from
    // nothing but that field.
    _ZOR_STRUCT_SESSION stale = session;
    stale.lStructID = 0;
    struct Case {
        void* conn;
        void* session;
        _ZORRC_STRUCT* rc;
        // Each bad argument has its own code: 7152 for a null connection, 7153 for a pointer to
        // something else (here the session), 7154 and 7155 for a null and a stale session, 7151
        // for a null block.
        int32_t code;
    } cases[] = {{nullptr, &session, &rc, 7152},  {&session, &session, &rc, 7153}, {conn, nullptr, &rc, 7154},
                 {conn, &stale, &rc, 7155},       {conn, &session, nullptr, 7151}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ZORBuildCompType(c.conn, c.session, &id, c.rc), c.code);
        EXPECT_EQ(ZORDefineAttribute(c.conn, c.session, &action, &id, "ENU", "n", "d", &type, &length, &scale, &flags,
                                     c.rc),
                  c.code);
        EXPECT_EQ(std::memcmp(&rc, &before, sizeof rc), 0);
    }
    // Checked once after the loop, so it covers all ten calls: none of them caused a server event.
    EXPECT_TRUE(server.log().events().empty());
    EXPECT_EQ(trace(), "");
}

TEST_F(BuildTest, AllTraceBitsOnASuccessAndOneRefusal) {
    ZORTraceInit(conn, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING, 0, 0, nullptr);
    // Drops whatever the trace setup wrote, so the comparison below starts at the call's own Entry
    // line.
    clearLog();
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(buildCompType(&rc, 46665), 0);
    std::string t = trace();
    // Finds the end of the timing entry; the search back from here to the nearest " TIME " gives
    // its start. The 6 is the length of " TIME ", so " TIME 12 msec " becomes " TIME N msec ".
    const size_t timing = t.find(" msec \n");
    ASSERT_NE(timing, std::string::npos) << t;
    // The milliseconds vary: the timing entry is compared from " msec" on.
    t.replace(t.rfind(" TIME ", timing) + 6, timing - t.rfind(" TIME ", timing) - 6, "N");
    EXPECT_EQ(t, entry("ZORBuildCompType", "Entry") + entry("ZORBuildCompType", "Input") + "   plCompTypeID   46665\n" +
                     entry("ZORBuildCompType", "Call SP") + entry("ZORBuildCompType", "N msec ") +
                     entry("ZORBuildCompType", "Exit rc=0"));

    // With all trace bits off, the refusal must still write its message and the exit entry with
    // the four codes.
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    clearLog();
    // Has to exist before the refused call: the name in angle brackets at the end of the expected
    // exit entry is the one defined here for 7123.
    zortest::writeFile(cwd.file("ZORPERR.H"), "#define ZOR_RC_INVALID_PARAMETER 7123\n");
    EXPECT_EQ(buildCompType(&rc, 0), 7123);
    EXPECT_EQ(trace(), entry("ZORBuildCompType", "Invalid Component Type ID value") +
                           entry("ZORBuildCompType", "Exit") +
                           "   lRC=7123  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_INVALID_PARAMETER>\n");
    // The one call is the earlier success with 46665; clearLog empties the trace but not the
    // server's record of calls.
    EXPECT_EQ(calls().size(), 1u) << "the refused call sent nothing";
}

// The four building calls: the id range, the text index's actions, and the row each call leaves.
TEST_F(BuildTest, BuildingCallsCheckTheirIdAndAction) {
    enum Which { CompType, CompView, AccessModule, RUKIndex };
    struct Callee {
        Which which;
        const char* procedure;
        const char* pointerMessage;
        const char* valueMessage;
    } callees[] = {
        {CompType, "ZORBUILDCOMPTYPE", "Invalid pointer to Comp Type ID", "Invalid Component Type ID value"},
        {CompView, "ZORBUILDCOMPVIEW", "Invalid pointer to Comp View ID", "Invalid Component View ID value"},
        {AccessModule, "ZORGENACCESSMODULE", "Invalid pointer to Comp Type ID", "Invalid Component Type ID value"},
        {RUKIndex, "ZORDEFINERUKINDEX", "Invalid pointer to Comp Type ID", "Invalid Component Type ID value"},
    };
    // Rows with idPtr false pass an address in this page instead of null, and expect the pointer
    // message. A missing action, by contrast, is passed as a plain null.
    itemtest::NoAccessPage page;
    struct Case {
        bool idPtr;
        int32_t id;
        bool actionPtr;
        int16_t action;
        bool sent;
        // At most one of these is set per row, which fixes the order of checks. The first row has
        // a bad pointer and expects no value message; the last has id 46666 and action 9, and
        // expects only the id message, so the action is not reached.
        bool pointerMessage, valueMessage, actionPointerMessage, actionMessage;  // messages written
        bool rukOnly;  // the case concerns the action
    } cases[] = {
        {false, 0, true, 1, false, true, false, false, false, false},
        {true, 0, true, 1, false, false, true, false, false, false},
        {true, -1, true, 1, false, false, true, false, false, false},
        {true, 46666, true, 1, false, false, true, false, false, false},
        {true, 1, true, 1, true, false, false, false, false, false},
        {true, 500, true, 1, true, false, false, false, false, false},
        {true, 46665, true, 1, true, false, false, false, false, false},
        {true, 5, false, 1, false, false, false, true, false, true},
        {true, 5, true, 4, false, false, false, false, true, true},
        {true, 5, true, 5, false, false, false, false, true, true},
        {true, 5, true, 6, false, false, false, false, true, true},
        {true, 5, true, 9, false, false, false, false, true, true},
        {true, 5, true, 7, true, false, false, false, false, true},
        {true, 5, true, 8, true, false, false, false, false, true},
        {true, 46666, true, 9, false, false, true, false, false, true},
    };
    for (const Callee& e : callees) {
        for (const Case& c : cases) {
            // The other three calls take no action, so they run the first 7 rows, while
            // ZORDefineRUKIndex runs all 15.
            if (c.rukOnly && e.which != RUKIndex) continue;
            SCOPED_TRACE(std::string(e.procedure) + " id " + std::to_string(c.id) + " action " +
                         std::to_string(c.action));
            resetServer();
            int32_t id = c.id;
            int16_t action = c.action;
            const int32_t* idArg = c.idPtr ? &id : page.as<int32_t>();
            const short* actionArg = c.actionPtr ? &action : nullptr;
            _ZORRC_STRUCT rc{};
            int32_t ret = 0;
            switch (e.which) {
                case CompType: ret = ZORBuildCompType(conn, &session, idArg, &rc); break;
                case CompView: ret = ZORBuildCompView(conn, &session, idArg, &rc); break;
                case AccessModule: ret = ZORGenerateAccessModule(conn, &session, idArg, &rc); break;
                case RUKIndex: ret = ZORDefineRUKIndex(conn, &session, idArg, actionArg, &rc); break;
            }
            EXPECT_EQ(ret, c.sent ? 0 : 7123);
            if (c.sent) {
                // Calls without an action leave an empty value in that column of the BUILDS row.
                const Value act = e.which == RUKIndex ? Value(c.action) : Value();
                EXPECT_EQ(server.table("BUILDS"), (std::vector<zorls::Row>{{e.procedure, c.id, act}}));
                EXPECT_EQ(server.log().commits(), 1);
                continue;
            }
            EXPECT_TRUE(calls().empty());
            // Refusal must come before any marker is bound, not merely before the execution.
            EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
            EXPECT_EQ(codesOf(rc), (Codes{7123, 0, 0, 0}));
            // Only the messages of the case, then the exit error entry.
            const std::string t = trace();
            EXPECT_EQ(t.find(e.pointerMessage) != std::string::npos, c.pointerMessage) << t;
            EXPECT_EQ(t.find(e.valueMessage) != std::string::npos, c.valueMessage) << t;
            // The two action messages are matched as whole entries, from the time stamp to the
            // line end, whereas the id messages are matched as plain text.
            EXPECT_EQ(t.find(" TIME Invalid pointer to Action\n") != std::string::npos, c.actionPointerMessage) << t;
            EXPECT_EQ(t.find(" TIME Invalid Action\n") != std::string::npos, c.actionMessage) << t;
            EXPECT_NE(t.find(exitCodes({7123, 0, 0, 0})), std::string::npos) << t;
        }
    }
}

// Id 1002 lies within the accepted range, so the calls send it, and the refusal comes from the
// server. There is no reset between the four calls, so their rollbacks add up to 4.
TEST_F(BuildTest, UnknownDefinitionsAreRefusedByTheServer) {
    int32_t id = 1002;
    int16_t action = ACTION_ADD;
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORBuildCompType(conn, &session, &id, &rc), zorls::kUnknownDefinition);
    EXPECT_EQ(ZORBuildCompView(conn, &session, &id, &rc), zorls::kUnknownDefinition);
    EXPECT_EQ(ZORGenerateAccessModule(conn, &session, &id, &rc), zorls::kUnknownDefinition);
    EXPECT_EQ(ZORDefineRUKIndex(conn, &session, &id, &action, &rc), zorls::kUnknownDefinition);
    EXPECT_EQ(server.log().rollbacks(), 4);
    EXPECT_TRUE(server.table("BUILDS").empty());
}

// A refusal by the procedure passes through unchanged in all four codes, unlike a failing database
// step, which is reported as 7015. The recorded inputs also show that the id goes first and
// ACTION_REORG is sent as 8.
TEST_F(BuildTest, ProcedureRefusalKeepsItsCodes) {
    server.onCall("ZORDEFINERUKINDEX", [](zorls::Call& c) { c.setCodes(7201, 4, 5, 6); });
    int32_t id = 1200;
    int16_t action = ACTION_REORG;
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORDefineRUKIndex(conn, &session, &id, &action, &rc), 7201);
    EXPECT_EQ(codesOf(rc), (Codes{7201, 4, 5, 6}));
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(inputs("ZORDEFINERUKINDEX"), (std::vector<Value>{Value(1200), Value(8)}));
    EXPECT_NE(trace().find(exitCodes({7201, 4, 5, 6})), std::string::npos);
}

}  // namespace
