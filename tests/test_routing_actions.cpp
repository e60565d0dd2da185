// The routing actions: ZORStartProcess, ZORItemRoute, ZORUpdateWorkPkg and ZOREndProcess. The
// streams as the server decodes them, the checks, the ends of every failure, and the transactions.
#include <climits>
#include <functional>

#include "routing_fixture.h"

namespace {

using namespace routingtest;

// The arguments of the four calls, each a pointer a case may replace.
struct Args {
    // The pointers further down are initialised from these members, in order of declaration, so
    // the values must stay declared before them. The pointers refer to this very object: a copied
    // Args would still point into the one it was copied from. After assigning a new string, take
    // its c_str() again, as the last test does.
    std::string item = "ITEM-1", comp = "COMP-1", process = "LOAN", user = "ALICE";
    std::string wpComp = "WP-1", wnItem = "WN-1", menu = "Approve";
    int32_t itemType = 501, compType = 601, priority = 5;
    // The output buffers hold an id of 18 or 26 characters and its terminator. Starting them at
    // zero matters for next, which the route checks as a text on the way in.
    char wp[19] = {}, wn[27] = {}, next[27] = {};
    std::vector<_ZORCONTAINERDATA_STRUCT> data;
    std::vector<_ZORRESUMELISTSTRUCT> resume;
    short count = 0;
    short action = 1, listSize = 0;

    const char *pItem = item.c_str(), *pComp = comp.c_str(), *pProcess = process.c_str(), *pUser = user.c_str();
    const char *pWpComp = wpComp.c_str(), *pWnItem = wnItem.c_str(), *pMenu = menu.c_str();
    int32_t *pItemType = &itemType, *pCompType = &compType, *pPriority = &priority;
    char *pWp = wp, *pWn = wn, *pNext = next;
    // A null array is accepted as long as its count is 0, which is how the tests without container
    // data run.
    const _ZORCONTAINERDATA_STRUCT* pData = nullptr;
    const _ZORRESUMELISTSTRUCT* pResume = nullptr;
    short* pCount = &count;

    // The pointer is taken after the move, because it must refer to the storage this object keeps.
    // The count goes to the calls through pCount, so a case can still change count alone, or set
    // pCount to null, to make the two disagree.
    void container(std::vector<_ZORCONTAINERDATA_STRUCT> d) {
        data = std::move(d);
        count = static_cast<short>(data.size());
        pData = data.data();
    }
    // Works as container() does, but the size of this list is passed by value.
    void resumeList(std::vector<_ZORRESUMELISTSTRUCT> r) {
        resume = std::move(r);
        listSize = static_cast<short>(resume.size());
        pResume = resume.data();
    }
};

enum class Op { Start, Route, Update, End };

// The names under which the server registers a handler and logs its calls; handlers, faults and
// the checks of received markers all look a call up by them.
const char* procedureOf(Op op) {
    switch (op) {
    case Op::Start: return "ZORSTARTPROCESS";
    case Op::Route: return "ZORITEMROUTE";
    case Op::Update: return "ZORUPDATEWORKPKG";
    case Op::End: return "ZORENDPROCESS";
    }
    return "";
}

// The first marker of the container-data stream of each call.
int containerMarker(Op op) { return op == Op::Route ? 15 : 19; }

// Lets one test body drive all four calls with the same arguments. Each call takes what it needs
// from Args: the end uses just the two ids, and the update alone reads the action and the resume
// list.
class ActionsTest : public RoutingTest {
protected:
    int32_t run(Op op, Args& a, _ZORRC_STRUCT& rc) {
        switch (op) {
        case Op::Start:
            return ZORStartProcess(conn, &session, a.pItem, a.pItemType, a.pComp, a.pCompType, a.pProcess, a.pPriority,
                                   a.pUser, a.pWp, a.pWn, a.pData, a.pCount, &rc);
        case Op::Route:
            return ZORItemRoute(conn, &session, a.pWpComp, a.pWnItem, a.pMenu, a.pUser, a.pNext, a.pData, a.pCount,
                                &rc);
        case Op::Update:
            // The suspend time is fixed at 30, which the update's marker and trace checks rely on.
            // The action, priority and list size go by value here, whereas the start takes its
            // priority through a pointer.
            return ZORUpdateWorkPkg(conn, &session, a.action, a.pWpComp, a.pWnItem, 30, a.priority, a.pUser,
                                    a.listSize, a.pResume, a.pData, a.pCount, &rc);
        case Op::End: return ZOREndProcess(conn, &session, a.pWpComp, a.pWnItem, &rc);
        }
        return -1;
    }
    // Every procedure answers 0 without looking at the tables.
    void acceptAll() {
        // Tests that loop over cases call this again after each resetServer(), before the next
        // call is run.
        for (Op op : {Op::Start, Op::Route, Op::Update, Op::End}) server.onCall(procedureOf(op), [](zorls::Call&) {});
    }
};

// ---- streams ---------------------------------------------------------------------------------------

TEST_F(ActionsTest, ContainerEntriesArriveAsTheServerDecodesThem) {
    // The longest name and value that still leave room for a terminator: the name array has 33
    // bytes and the value array 255.
    const std::string name32(32, 'n'), value254(254, 'v');
    // Fields filling their arrays without a terminator go to the arrays' ends, not into the next entry.
    _ZORCONTAINERDATA_STRUCT full[2];
    std::memset(full[0].szContainerName, 'N', sizeof full[0].szContainerName);
    std::memset(full[0].szContainerVal, 'V', sizeof full[0].szContainerVal);
    full[1] = entry("", "");
    const std::vector<_ZORCONTAINERDATA_STRUCT> three = {entry(name32, value254), full[0], full[1]};
    // Each element reads as tag, type, length and text. A name (178) is followed by its value
    // (179), so three entries give six elements. The full arrays arrive with lengths 33 and 255,
    // one more than the terminated texts, and empty texts still produce elements of length 0.
    const std::vector<std::string> threeReceived = {
        "178 CHAR 32 \"" + name32 + "\"",         "179 CHAR 254 \"" + value254 + "\"",
        "178 CHAR 33 \"" + std::string(33, 'N') + "\"", "179 CHAR 255 \"" + std::string(255, 'V') + "\"",
        "178 CHAR 0 \"\"",                         "179 CHAR 0 \"\"",
    };
    struct Case {
        std::vector<_ZORCONTAINERDATA_STRUCT> data;
        std::vector<std::string> elements;
    } cases[] = {
        {{}, {}},
        {{entry("AMOUNT", "1200")}, {"178 CHAR 6 \"AMOUNT\"", "179 CHAR 4 \"1200\""}},
        {three, threeReceived},
    };
    // The end of a process carries no container data, so it is left out.
    for (Op op : {Op::Start, Op::Route, Op::Update}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(procedureOf(op)) + " with " + std::to_string(c.data.size()) + " entries");
            resetServer();
            acceptAll();
            Args a;
            a.container(c.data);
            _ZORRC_STRUCT rc{};
            ASSERT_EQ(run(op, a, rc), 0) << log();
            // The CLOB sits at m, the BLOB at m + 1 and the count at m + 2: 19, 20 and 21 for the
            // start and the update, 15, 16 and 17 for the route.
            const int m = containerMarker(op);
            EXPECT_EQ(received(procedureOf(op), m), c.elements);
            EXPECT_EQ(input(procedureOf(op), m + 2), zorls::Value(static_cast<int>(c.data.size()))) << "the count";
            if (c.data.empty()) {  // a CLOB of one zero byte, a BLOB of its header alone
                EXPECT_EQ(input(procedureOf(op), m), zorls::Value(std::string(1, '\0')));
                // The header is two mark bytes, then the CLOB's length (1) and the BLOB's own
                // length (10), both four bytes with the low byte first. The explicit 10 is needed
                // because a string built from the literal alone would stop at its first zero byte.
                EXPECT_EQ(input(procedureOf(op), m + 1),
                          zorls::Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10)));
            }
        }
    }
}

TEST_F(ActionsTest, ContainerAndResumeStreamsByteForByte) {
    acceptAll();
    Args a;
    a.container({entry("AB", "x")});
    // The values are chosen to expose byte order and sign: 0x01020304 must arrive as 04 03 02 01,
    // and -2 as fe ff.
    a.resumeList({{7, 0x01020304, -2}});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(Op::Update, a, rc), 0) << log();
    // Resume list: no text (CLOB one zero byte); 96 LONG 7, 55 LONG 0x01020304, 114 SHORT -2.
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 17), zorls::Value(std::string(1, '\0')));
    // The header gives a CLOB of 1 byte and a BLOB of 0x2c, that is 44: 10 for the header, 12 for
    // each LONG and 10 for the SHORT. An element is a two-byte tag, a two-byte type and a
    // four-byte length, followed by the number itself; 0x60 is tag 96.
    EXPECT_EQ(hex(input("ZORUPDATEWORKPKG", 18).bytes()),
              "fe ff 01 00 00 00 2c 00 00 00 "
              "60 00 03 00 04 00 00 00 07 00 00 00 "
              "37 00 03 00 04 00 00 00 04 03 02 01 "
              "72 00 02 00 02 00 00 00 fe ff");
    // Container data: the two texts with their four zero bytes; 178 CHAR 2, 179 CHAR 1.
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 19), zorls::Value(std::string("AB\0\0\0\0x\0\0\0\0", 11)));
    // Texts live in the CLOB, so a CHAR element is its eight-byte head alone and the BLOB takes 10
    // + 8 + 8 = 26 bytes, 0x1a. The lengths 2 and 1 leave out the four zero bytes after each text,
    // while the CLOB length 0x0b counts them: 2 + 4 + 1 + 4 = 11.
    EXPECT_EQ(hex(input("ZORUPDATEWORKPKG", 20).bytes()),
              "fe ff 0b 00 00 00 1a 00 00 00 "
              "b2 00 01 00 02 00 00 00 "
              "b3 00 01 00 01 00 00 00");
}

TEST_F(ActionsTest, ResumeEntriesGoInOrder) {
    acceptAll();
    Args a;
    // Different numbers in each field show a swapped field or entry at once; the last quantity is
    // negative to prove the sign survives decoding.
    a.resumeList({{1, 11, 1}, {2, 22, 2}, {3, 33, -3}});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(Op::Update, a, rc), 0) << log();
    EXPECT_EQ(received("ZORUPDATEWORKPKG", 17),
              (std::vector<std::string>{"96 LONG 4 1", "55 LONG 4 11", "114 SHORT 2 1", "96 LONG 4 2", "55 LONG 4 22",
                                        "114 SHORT 2 2", "96 LONG 4 3", "55 LONG 4 33", "114 SHORT 2 -3"}));
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 16), zorls::Value(3));
    // On success both index fields hold -1, which cannot be mistaken for the index of a failed
    // entry, since those start at 0.
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
}

TEST_F(ActionsTest, AResumeEntryThatCannotBeStoredNamesItsIndexAndTheList) {
    acceptAll();
    Args a;
    // Four entries, so the failing third is neither the first nor the last, and an index taken
    // from the list's size would show.
    a.resumeList({{1, 11, 1}, {2, 22, 2}, {3, 33, 3}, {4, 44, 4}});
    _ZORRC_STRUCT rc{};
    {
        // The BLOB holds its header and two entries; growing it for the third is refused.
        const StreamSeam seam(10 + 2 * 34, 2);
        // One entry takes 12 + 12 + 10 = 34 bytes, so the limit is 78 and the third entry would
        // need 112. The seam lives in its own block so that it covers this call and nothing after
        // it.
        EXPECT_EQ(run(Op::Update, a, rc), ZOR_RC_NO_MEMORY);
    }
    EXPECT_EQ(rc.lRC, ZOR_RC_NO_MEMORY);
    // The index counts from 0, so 2 is the third entry. The pointer beside it is the start of the
    // caller's list, not the entry that failed; the second pair stays untouched because the
    // container data was not the cause.
    EXPECT_EQ(rc.lParam1, 2);
    EXPECT_EQ(rc.pParam1, a.resume.data());
    EXPECT_EQ(rc.lParam2, -1);
    EXPECT_EQ(rc.pParam2, nullptr);
    EXPECT_TRUE(traced("ZOR Parm Build failed.")) << "at trace level 0";
    EXPECT_TRUE(errorExit()) << log();
    EXPECT_FALSE(executed());
}

TEST_F(ActionsTest, AContainerEntryThatCannotBeStoredIs7004AtOnce) {
    // With values of 254 characters an entry takes (4 + 4) + (254 + 4) = 266 bytes of CLOB. Two
    // fill the 532 bytes the seam allows and the third would need 798.
    const std::vector<_ZORCONTAINERDATA_STRUCT> data(3, entry("NAME", std::string(254, 'v')));
    for (Op op : {Op::Start, Op::Route, Op::Update}) {
        // Run with tracing off and on, because this failure is written to the trace only when a
        // trace bit is set, unlike a failed resume entry, which is traced at level 0 too.
        for (unsigned bits : {0u, unsigned{ZOR_TRACE_FLOW}}) {
            SCOPED_TRACE(std::string(procedureOf(op)) + " at level " + std::to_string(bits));
            resetServer();
            acceptAll();
            level(bits);
            Args a;
            a.container(data);
            _ZORRC_STRUCT rc{};
            {
                // The CLOB holds two entries (name and value, each with four zero bytes); the update's
                // resume stream takes the first two allocations.
                const StreamSeam seam(2 * (8 + 258), op == Op::Update ? 4 : 2);
                EXPECT_EQ(run(op, a, rc), ZOR_RC_STREAM_BUILD_ERROR);
            }
            // The update sets its index fields to -1 before it builds anything, while the other
            // calls leave the caller's zero. Neither reports which container entry failed.
            EXPECT_EQ(rc.lParam1, op == Op::Update ? -1 : 0) << "the builder's index is not kept";
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_EQ(traced("ZORParmBuild Error."), bits != 0) << log();
            EXPECT_FALSE(errorExit()) << log();
            EXPECT_FALSE(executed());
        }
    }
}

// ---- ends of failures ---------------------------------------------------------------------------------

TEST_F(ActionsTest, FailedBindingsEndAsEachCallSays) {
    // Each row refuses the binding of one marker. The expected code and the presence of an error
    // exit entry differ by call and by marker, so they are spelled out: the count, bound last in
    // three of the calls, leaves an exit entry, while the stream markers just before it do not.
    struct Case {
        const char* what;
        Op op;
        int marker;
        int32_t rc;
        bool exitEntry;
    } cases[] = {
        {"a common marker of the start", Op::Start, 5, ZOR_RC_SQL_ERROR, false},
        {"a common marker of the end", Op::End, 5, ZOR_RC_SQL_ERROR, true},
        {"a common marker of the update", Op::Update, 5, ZOR_RC_BIND_COMMON_PARMS_ERROR, true},
        {"a common marker of the route", Op::Route, 9, ZOR_RC_SQL_ERROR, false},
        {"the start's component id", Op::Start, 12, ZOR_RC_SQL_ERROR, false},
        {"the start's stream BLOB", Op::Start, 20, ZOR_RC_SQL_ERROR, false},
        {"the start's count", Op::Start, 21, ZOR_RC_SQL_ERROR, true},
        {"the route's stream CLOB", Op::Route, 15, ZOR_RC_SQL_ERROR, false},
        {"the route's count", Op::Route, 17, ZOR_RC_SQL_ERROR, true},
        {"the update's container BLOB", Op::Update, 20, ZOR_RC_SQL_ERROR, false},
        {"the update's count", Op::Update, 21, ZOR_RC_SQL_ERROR, true},
        {"the end's work node", Op::End, 11, ZOR_RC_SQL_ERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        acceptAll();
        // The fault is set after the reset and names a marker but no procedure, so it hits
        // whichever call the row runs.
        server.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -7).at(c.marker));
        Args a;
        a.container({entry("A", "1")});
        a.resumeList({{1, 2, 3}});
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(c.op, a, rc), c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        // The driver's return code goes to lReason and the native error, -7, to lExtReason.
        EXPECT_EQ(rc.lReason, SQL_ERROR) << "the bind's code";
        EXPECT_EQ(rc.lExtRC, 0);
        EXPECT_EQ(rc.lExtReason, -7);
        EXPECT_TRUE(traced("sql statement: <SQLBindParameter>")) << log();
        EXPECT_EQ(errorExit(), c.exitEntry) << log();
        EXPECT_FALSE(executed());
        // Nothing was executed, so there is neither a commit nor a rollback.
        EXPECT_FALSE(transactionEnded());
        EXPECT_EQ(rc.lParam1, c.op == Op::Update ? -1 : 0);
    }
}

TEST_F(ActionsTest, ProcedureCodesAndFailedExecutionsRollBack) {
    for (Op op : {Op::Start, Op::Route, Op::Update, Op::End}) {
        // The two ways a sent call can fail: the procedure runs and answers with a code of its
        // own, or the execution itself is refused. Both must end in one rollback and no commit.
        for (bool executeFails : {false, true}) {
            SCOPED_TRACE(std::string(procedureOf(op)) + (executeFails ? ": the execution fails" : ": code 7777"));
            resetServer();
            if (executeFails) {
                acceptAll();
                server.inject(Fault(Step::Execute, SQL_ERROR, "HY000", -11));
            } else {
                server.onCall(procedureOf(op), [](zorls::Call& c) { c.setCodes(7777, 1, 2, 3); });
            }
            Args a;
            _ZORRC_STRUCT rc{};
            const int32_t code = executeFails ? ZOR_RC_SQL_ERROR : 7777;
            EXPECT_EQ(run(op, a, rc), code);
            // The procedure's reason, 1, is passed on to the caller. A failed execution leaves 0
            // here, unlike a failed binding, which puts the driver's code in this field.
            EXPECT_EQ(rc.lReason, executeFails ? 0 : 1);
            EXPECT_EQ(server.log().rollbacks(), 1);
            EXPECT_EQ(server.log().commits(), 0);
            EXPECT_EQ(server.log().unendedCalls(), "");
            EXPECT_TRUE(traced("lRC=" + std::to_string(code) + " ")) << log();
            EXPECT_EQ(rc.lParam1, op == Op::Update ? -1 : 0);
        }
    }
}

TEST_F(ActionsTest, AFailedRollbackIs7015AndAFailedCommitStillTimesTheCall) {
    for (Op op : {Op::Start, Op::Route, Op::Update, Op::End}) {
        SCOPED_TRACE(procedureOf(op));
        resetServer();
        // The procedure's own code is what makes the call roll back, and the injected fault then
        // breaks that rollback.
        server.onCall(procedureOf(op), [](zorls::Call& c) { c.setCodes(7777); });
        server.inject(Fault(Step::Rollback, SQL_ERROR, "HY000", -12));
        Args a;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(op, a, rc), ZOR_RC_SQL_ERROR);
        // The SQL error replaces 7777 as the result, so the procedure's code survives in lReason.
        EXPECT_EQ(rc.lReason, 7777) << "the procedure's code";
        EXPECT_TRUE(traced("sql statement: <SQLEndTran ROLLBACK>")) << log();
        EXPECT_TRUE(errorExit());

        // The second half needs a fresh server: the procedure must now succeed for the call to
        // reach its commit.
        resetServer();
        acceptAll();
        level(ZOR_TRACE_TIMING);
        server.inject(Fault(Step::Commit, SQL_ERROR, "HY000", -13));
        // Cleared so that the first half's codes cannot satisfy the checks below.
        rc = {};
        EXPECT_EQ(run(op, a, rc), ZOR_RC_SQL_ERROR);
        EXPECT_TRUE(traced("sql statement: <SQLEndTran COMMIT>")) << log();
        // The timing line is written although the commit failed. The update's line names the call;
        // the line of the others ends after the unit.
        EXPECT_TRUE(traced(op == Op::Update ? " msec End of ZORUpdateWorkPkg()\n" : " msec \n")) << log();
        EXPECT_TRUE(errorExit());
        // The first half of the next round is meant to run without the timing trace.
        level(0);
    }
}

TEST_F(ActionsTest, AFailedPreparationReturnsAtOnce) {
    for (Op op : {Op::Start, Op::Route, Op::Update, Op::End}) {
        SCOPED_TRACE(procedureOf(op));
        resetServer();
        server.inject(Fault(Step::Prepare, SQL_ERROR, "HY000", -14).on(procedureOf(op)));
        Args a;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(op, a, rc), ZOR_RC_SQL_ERROR);
        EXPECT_TRUE(traced("sql statement: <SQL Prepare>")) << log();
        EXPECT_FALSE(errorExit());
        // The update has set both index fields to -1 even when the statement could not be
        // prepared, so its caller can read them after this failure as well.
        EXPECT_EQ(rc.lParam1, op == Op::Update ? -1 : 0);
        EXPECT_EQ(rc.lParam2, op == Op::Update ? -1 : 0);
    }
}

// ---- checks -----------------------------------------------------------------------------------------

TEST_F(ActionsTest, ItemRouteChecksItsCountFirstAndItsTextsAfterTheStream) {
    // Texts exactly at the limits: 18 characters for a package id, 26 for a work node and 32 for a
    // menu name or user. The refused cases below are one character longer.
    const std::string s18(18, 'w'), s26(26, 'c'), s32(32, 'm');
    struct Case {
        const char* what;
        std::function<void(Args&)> change;
        const char* message;  // nullptr: accepted
        bool exitEntry;
    } cases[] = {
        {"no count", [](Args& a) { a.pCount = nullptr; }, "Invalid pointer to count", true},
        {"every text at its limit",
         [&](Args& a) {
             a.pWpComp = s18.c_str();
             a.pWnItem = s26.c_str();
             a.pMenu = s32.c_str();
             // Fills 26 of the 27 bytes; the last is still zero from the initialiser and ends the
             // text, so the buffer passes.
             std::memset(a.next, 'n', 26);
             a.pUser = s32.c_str();
         },
         nullptr, false},
        {"a component id of 19", [](Args& a) { a.pWpComp = "0123456789012345678"; },
         "Invalid pointer/length to WorkpackageCompID", false},
        {"a work node of 27", [](Args& a) { a.pWnItem = "012345678901234567890123456"; },
         "Invalid pointer/length to CurrentWorkNodeItemID", false},
        {"a menu name of 33", [](Args& a) { a.pMenu = "012345678901234567890123456789012"; },
         "Invalid pointer/length to MenuName", false},
        {"27 characters in the output buffer",
         [](Args& a) {
             // With the last byte taken as well there is no terminator inside the buffer, and the
             // text counts as too long. The output buffer is thus checked for what it holds before
             // the call.
             std::memset(a.next, 'n', 26);
             a.next[26] = 'x';
         },
         "Invalid pointer/length to NextWNItemID", false},
        {"no menu name", [](Args& a) { a.pMenu = nullptr; }, "Invalid pointer/length to MenuName", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        acceptAll();
        // The stream trace shows whether building had begun, which tells a check made before the
        // stream from one made after it.
        level(ZOR_TRACE_STREAM);
        Args a;
        c.change(a);
        _ZORRC_STRUCT rc{};
        const int32_t result = run(Op::Route, a, rc);
        if (!c.message) {
            EXPECT_EQ(result, 0) << log();
            EXPECT_EQ(input("ZORITEMROUTE", 12), zorls::Value(s32)) << "the menu name arrives whole";
            // The list of bindings counts from 0, so index 9 is marker 10, the package id, and
            // index 11 is marker 12, the menu name. Their column sizes are the limits of the
            // texts.
            EXPECT_EQ(bindings("ZORITEMROUTE")[9].columnSize, 18u);
            EXPECT_EQ(bindings("ZORITEMROUTE")[11].columnSize, 32u);
            continue;
        }
        EXPECT_EQ(result, ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(traced(std::string(c.message) + "\n")) << log();
        EXPECT_EQ(errorExit(), c.exitEntry) << log();
        // A missing count is refused before the stream is started and leaves an exit entry. The
        // text checks come after the stream and leave none, so the two expectations are opposites.
        EXPECT_EQ(traced("Init Build"), !c.exitEntry) << "the stream is built only once the count passed";
        EXPECT_FALSE(executed());
    }
}

TEST_F(ActionsTest, EveryPointerReadAndEveryTextIsCheckedBeforeAnythingIsSent) {
    // Gives the cases pointers that are not null and yet cannot be read, which a plain null check
    // would let through. It has to outlive the cases, whose lambdas refer to it.
    NoAccessPage page;
    const std::string s33(33, 'u');
    // The last structure that fits before the unreadable page. With a count of 2 the first entry
    // can be read and the second cannot, so a check of the first entry alone would not be enough.
    auto* lastEntry = page.lastReadable<_ZORCONTAINERDATA_STRUCT>();
    auto* lastResume = page.lastReadable<_ZORRESUMELISTSTRUCT>();
    struct Case {
        const char* what;
        Op op;
        std::function<void(Args&)> change;
        const char* message;
        bool exitEntry;
    } cases[] = {
        {"start: no count", Op::Start, [](Args& a) { a.pCount = nullptr; }, "Invalid pointer to count", true},
        {"start: a negative count", Op::Start, [](Args& a) { a.count = -1; }, "Invalid value of count", true},
        {"start: no item type", Op::Start, [](Args& a) { a.pItemType = nullptr; }, "Invalid pointer to ItemType", true},
        {"start: no component type", Op::Start, [&](Args& a) { a.pCompType = page.as<int32_t>(); },
         "Invalid pointer to CompType", true},
        {"start: no priority", Op::Start, [](Args& a) { a.pPriority = nullptr; }, "Invalid pointer to Priority", true},
        {"start: no package buffer", Op::Start, [](Args& a) { a.pWp = nullptr; }, "Invalid pointer to WPCompID", true},
        {"start: no work node buffer", Op::Start, [&](Args& a) { a.pWn = page.as<char>(); },
         "Invalid pointer to WNItemID", true},
        {"start: no container array", Op::Start, [](Args& a) { a.count = 1; },
         "Invalid pointer to ContainerData", true},
        {"start: the last entry unreadable", Op::Start, [&](Args& a) { a.count = 2; a.pData = lastEntry; },
         "Invalid pointer to ContainerData", true},
        {"start: an item id of 27", Op::Start, [](Args& a) { a.pItem = "012345678901234567890123456"; },
         "Invalid pointer/length to ItemID", false},
        {"start: a component id of 19", Op::Start, [](Args& a) { a.pComp = "0123456789012345678"; },
         "Invalid pointer/length to CompID", false},
        {"start: a process name of 33", Op::Start, [&](Args& a) { a.pProcess = s33.c_str(); },
         "Invalid pointer/length to ProcessName", false},
        {"start: no item id", Op::Start, [](Args& a) { a.pItem = nullptr; }, "Invalid pointer/length to ItemID", false},
        {"start: an assigned user of 33", Op::Start, [&](Args& a) { a.pUser = s33.c_str(); },
         "Invalid pointer/length to AssignedUserID", false},
        {"route: no assigned user", Op::Route, [](Args& a) { a.pUser = nullptr; },
         "Invalid pointer/length to AssignedUserID", false},
        {"route: an assigned user of 33", Op::Route, [&](Args& a) { a.pUser = s33.c_str(); },
         "Invalid pointer/length to AssignedUserID", false},
        {"route: a negative count", Op::Route, [](Args& a) { a.count = -2; }, "Invalid value of count", true},
        {"route: the last entry unreadable", Op::Route, [&](Args& a) { a.count = 2; a.pData = lastEntry; },
         "Invalid pointer to ContainerData", true},
        {"update: no count", Op::Update, [](Args& a) { a.pCount = nullptr; }, "Invalid pointer to count", true},
        {"update: a negative count", Op::Update, [](Args& a) { a.count = -1; }, "Invalid value of count", true},
        {"update: a negative list size", Op::Update, [](Args& a) { a.listSize = -1; },
         "Invalid value of SizeOfList", true},
        {"update: no resume list", Op::Update, [](Args& a) { a.listSize = 1; }, "Invalid pointer to ResumeList", true},
        {"update: the last resume entry unreadable", Op::Update, [&](Args& a) {
             // A size of 2 over one readable entry: the check has to cover the whole list, not
             // just its start.
             a.listSize = 2;
             a.pResume = lastResume;
         },
         "Invalid pointer to ResumeList", true},
        {"update: no container array", Op::Update, [](Args& a) { a.count = 3; },
         "Invalid pointer to ContainerData", true},
        {"update: an unreadable assigned user", Op::Update, [&](Args& a) { a.pUser = page.as<char>(); },
         "Invalid pointer/length to AssignedUserID", false},
        {"update: an unreadable package id", Op::Update, [&](Args& a) { a.pWpComp = page.as<char>(); },
         "Invalid pointer to WPCompID", true},
        {"end: an unreadable work node", Op::End, [&](Args& a) { a.pWnItem = page.as<char>(); },
         "Invalid pointer to WNItemID", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        acceptAll();
        Args a;
        // Starts from arguments that would be accepted and spoils one thing, so the message can be
        // traced to that change alone.
        c.change(a);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(c.op, a, rc), ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(traced(std::string(c.message) + "\n")) << log();
        EXPECT_EQ(errorExit(), c.exitEntry) << log();
        EXPECT_FALSE(executed());
        // Some texts are checked after the stream is built, yet the refusal still comes before the
        // first binding.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing bound";
        EXPECT_EQ(rc.lParam1, c.op == Op::Update ? -1 : 0);
    }
}

TEST_F(ActionsTest, TheUpdateSendsAnyActionUnchangedAndTracesWhatItSends) {
    // A result of 0 with reasons that are not zero: the call succeeds, and the trace must still
    // show 4, 5 and 6 as they came.
    server.onCall("ZORUPDATEWORKPKG", [](zorls::Call& c) { c.setCodes(0, 4, 5, 6); });
    level(ZOR_TRACE_DATA);
    // Set directly on the connection so that the trace has a transaction flag and id to print.
    conn->sTran = 1;
    std::strcpy(conn->szTranID, "TRAN-9");
    Args a;
    // A value the call has no reason to know; it must reach the server as it is, because the
    // client does not check the action's range.
    a.action = -77;
    a.container({entry("A", "1")});
    a.resumeList({{9, 501, 2}});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(Op::Update, a, rc), 0) << log();
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 10), zorls::Value(-77));
    // The fixed suspend time from run(), followed by the default priority of Args.
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 13), zorls::Value(30));
    EXPECT_EQ(input("ZORUPDATEWORKPKG", 14), zorls::Value(5));
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    // LINE, T, P and TIME stand where each run has its own values. The lengths 1 and 44 belong to
    // the resume list: no text, and a BLOB of 10 + 12 + 12 + 10 bytes. The container entry would
    // give 10 and 26, and it appears here just as a count.
    EXPECT_EQ(trace(),
              "ZORUpdateWorkPkg        LINE tid=T pid=P TIME Input\n"
              "   Tran flag   1\n"
              "   TranID      <TRAN-9>\n"
              "   Action      -77\n"
              "   WPCompID    <WP-1>\n"
              "   WNItemID    <WN-1>\n"
              "   SuspendTime 30\n"
              "   Assign to   <ALICE>\n"
              "   SizeOfList  1\n"
              "   Count       1\n"
              "ZORUpdateWorkPkg        LINE tid=T pid=P TIME ResumeList Input\n"
              "   StructID        9\n"
              "   ItemTypeID      501\n"
              "   QtyRequired     2\n"
              "ZORUpdateWorkPkg        LINE tid=T pid=P TIME clob/blob input length\n"
              "   lClobOffset      1\n"
              "   lBlobOffset      44\n"
              "ZORUpdateWorkPkg        LINE tid=T pid=P TIME Returned from SP\n"
              "   RC         0\n"
              "   Reason     4\n"
              "   ExtRC      5\n"
              "   ExtReason  6\n");
}

TEST_F(ActionsTest, TheActionsChangeTheRoutingModel) {
    // From here the procedures work on seeded tables instead of merely accepting. The steps below
    // build on each other: the start creates the package, the route moves it, the update changes
    // it and the end removes it.
    seedModel();
    Args a;
    a.container({entry("AMOUNT", "1200")});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(Op::Start, a, rc), 0) << log();
    // Copied out because the refused start below empties the same buffers.
    const std::string wp = a.wp, wn = a.wn;
    EXPECT_EQ(wp, "WP0000000000000001");
    EXPECT_EQ(wn, "WN000000000000000000000002");
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.table("CONTAINERDATA"), (std::vector<zorls::Row>{{wp, "AMOUNT", "1200"}}));

    a.process = "NONE";
    // The assignment may move the string's storage, so the pointer is taken again.
    a.pProcess = a.process.c_str();
    EXPECT_EQ(run(Op::Start, a, rc), rt::kUnknownProcess);
    // The buffer still held the first package's id, so this proves the call clears it and a caller
    // cannot take an old id for a new one.
    EXPECT_STREQ(a.wp, "") << "no id from a refused start";

    Args r;
    r.wpComp = wp;
    r.wnItem = wn;
    r.pWpComp = r.wpComp.c_str();
    r.pWnItem = r.wnItem.c_str();
    r.menu = "Reject";
    r.pMenu = r.menu.c_str();
    // The refused route must leave the package where it is, since the next route starts from the
    // same work node.
    EXPECT_EQ(run(Op::Route, r, rc), rt::kUnknownMenu);
    r.menu = "Approve";
    r.pMenu = r.menu.c_str();
    // AMOUNT is already stored as 1200 and has to be replaced by 900 rather than added a second
    // time, while RISK is new and gets its own row.
    r.container({entry("AMOUNT", "900"), entry("RISK", "low")});
    ASSERT_EQ(run(Op::Route, r, rc), 0) << log();
    const std::string next = r.next;
    EXPECT_EQ(next, "WN000000000000000000000004");
    EXPECT_EQ(server.table("CONTAINERDATA"), (std::vector<zorls::Row>{{wp, "AMOUNT", "900"}, {wp, "RISK", "low"}}));
    // The arguments are unchanged and still name the first work node, so repeating a successful
    // route is refused.
    EXPECT_EQ(run(Op::Route, r, rc), rt::kUnknownPackage) << "the package left its first work node";

    // One set of arguments serves both the update and the end, as both address the package by its
    // id and its present work node, the one the route returned.
    Args e;
    e.wpComp = wp;
    e.wnItem = next;
    e.pWpComp = e.wpComp.c_str();
    e.pWnItem = e.wnItem.c_str();
    // No pointer needs resetting, because the update takes the priority by value.
    e.priority = 9;
    e.action = rt::kReprioritise;
    ASSERT_EQ(run(Op::Update, e, rc), 0) << log();
    EXPECT_EQ(server.table("WORKPACKAGES").at(0).at(rt::kWpPriority), zorls::Value(9));
    ASSERT_EQ(run(Op::End, e, rc), 0) << log();
    // Ending the process removes the package together with its container data, so a second end no
    // longer finds it.
    EXPECT_TRUE(server.table("WORKPACKAGES").empty());
    EXPECT_TRUE(server.table("CONTAINERDATA").empty());
    EXPECT_EQ(run(Op::End, e, rc), rt::kUnknownPackage);
}

}  // namespace
