// The compiled-ACL list: the codes as a data stream in the caller's order, the checks of the user,
// the count and the whole code array, the stream released on every way out, the server's refusal,
// the list without rows, and what ZORCompileACL compiled listed back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache_slots.h"
#include "lists_fixture.h"
#include "runtime/stream.h"

namespace {

using namespace listtest;

using Compiled = Listed<_ZORCOMPILEDACL_STRUCT>;

constexpr const char* kFn = "ZORListCompiledACL";

// One row as the test expects it: user, code, privilege.
struct Right {
    std::string user;
    int32_t acl, priv;
    // Lets whole vectors of rows be compared at once, which checks their number and order along
    // with their values.
    bool operator==(const Right&) const = default;
};

// Fixture over a COMPILEDACL table with several users, so that rows of another user under the same
// code would show up as extra results.
class CompiledACLTest : public ListTest {
protected:
    void seed() override {
        // 70000 does not fit in 16 bits, which exposes a code cut to a short, and the last user id
        // has 32 characters, the greatest length accepted.
        server.setTable("COMPILEDACL", {{"ADMIN", 5, 1},
                                        {"ADMIN", 5, 2},
                                        {"ADMIN", 7, 3},
                                        {"ADMIN", 70000, 4},
                                        {"BOB", 5, 1},
                                        {std::string(32, 'U'), 5, 6}});
    }

    // The vector is taken by value and lives until the call returns, so the count and the array
    // passed on stay valid and agree with each other.
    Compiled list(const char* user, std::vector<int32_t> codes) const {
        const auto count = static_cast<short>(codes.size());
        return list(user, &count, codes.data());
    }
    // Takes the raw pointers so that tests can pass NULL, unreadable memory, or a count that does
    // not match the array.
    Compiled list(const char* user, const short* count, const int32_t* codes) const {
        Compiled l;
        l.ret = ZORListCompiledACL(admin.conn, admin.session, user, count, codes, &l.rc);
        return l;
    }
    // Reduces the records to comparable values and checks the structure id of each on the way. A
    // list that failed has to be caught by the caller's check of ret.
    static std::vector<Right> rights(const Compiled& l) {
        std::vector<Right> out;
        for (int i = 0; i < l.count(); ++i) {
            EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_COMPILED_ACL);
            out.push_back({l[i].szUserID, l[i].lACLCode, l[i].lPrivDefCode});
        }
        return out;
    }
    // The binding of one marker of the last execution's statement.
    zorls::Binding binding(int marker) const {
        // Bindings are looked up by the statement of the last execution. Without such an
        // execution, or without that marker, a default Binding comes back and the caller's
        // comparisons decide.
        const zorls::Event* e = server.log().lastExecute("ZORLISTCOMPILEDACL");
        for (const zorls::Binding& b : server.log().bindings(e ? e->statement : 0))
            if (b.marker == marker) return b;
        return {};
    }
};

TEST_F(CompiledACLTest, TheCodesTravelAsAStreamInTheCallersOrder) {
    restart();
    level(0x0F);
    // The codes are deliberately unsorted and one matches no row. The rows come back by ascending
    // code, 5 before 70000, so the caller's order is visible only in the stream that was sent.
    Compiled l = list("ADMIN", {70000, 5, -2});
    ASSERT_EQ(l.ret, 0) << traceFile();
    EXPECT_EQ(rights(l), (std::vector<Right>{{"ADMIN", 5, 1}, {"ADMIN", 5, 2}, {"ADMIN", 70000, 4}}));

    // The header (mark, CLOB used length 1, BLOB used length 10 + 3 x 12), then one LONG 136 a code.
    const std::string blob("\xFE\xFF\x01\x00\x00\x00\x2E\x00\x00\x00"
                           "\x88\x00\x03\x00\x04\x00\x00\x00\x70\x11\x01\x00"
                           "\x88\x00\x03\x00\x04\x00\x00\x00\x05\x00\x00\x00"
                           "\x88\x00\x03\x00\x04\x00\x00\x00\xFE\xFF\xFF\xFF",
                           46);
    // The count travels as its own argument beside the two streams. The CLOB is a single zero byte
    // and the BLOB has 46 bytes; both are built with explicit lengths, because a string made from
    // a bare char pointer would end at the first zero byte.
    const std::vector<Value> expected{"ADMIN", 3, std::string(1, '\0'), Value::binary(blob)};
    EXPECT_EQ(sent("ZORLISTCOMPILEDACL"), expected);
    const zorls::Binding clob = binding(12), blobBinding = binding(13);
    EXPECT_EQ(clob.sqlType, SQL_LONGVARCHAR);
    // The bound size is the fixed 32700 and not the amount of data, which here is 1 byte for the
    // CLOB and 46 for the BLOB.
    EXPECT_EQ(clob.bufferLength, 32700);
    EXPECT_EQ(clob.columnSize, 32700u);
    EXPECT_EQ(blobBinding.sqlType, SQL_LONGVARBINARY);
    EXPECT_EQ(blobBinding.bufferLength, 32700);

    // Registered with the session, with no language.
    const _ZOR_STORAGE* s = zortest::slotHolding(&admin.session->ZORCacheControl, l.rows());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sStructureType, ZOR_STRUCTID_COMPILED_ACL);
    // Three rows matched, so the registered block is exactly three records long, with no spare
    // room from growing the array.
    EXPECT_EQ(s->lStructureSize, static_cast<int32_t>(3 * sizeof(_ZORCOMPILEDACL_STRUCT)));
    EXPECT_STREQ(s->chLanguageCode, "");
    EXPECT_EQ(databaseEntries(), 0) << "never cached";

    const auto code = [](const char* value) {
        return entry(kFn, "ACLCode Input") + "   plaACLCode    " + value + "\n";
    };
    const auto row = [](int acl, int priv) {
        char text[96];
        std::snprintf(text, sizeof text, "   UserID %-32s  ACLCode %5d   PrivDefCode %5d\n", "ADMIN", acl, priv);
        return std::string(text);
    };
    // Comparing the complete trace fixes the order too: one input entry for each code in the
    // caller's order, then the call, then one line for each fetched row.
    EXPECT_EQ(trace(), entry(kFn, "Entry") + entry(kFn, "Input") + "   pszUserID       <ADMIN>\n" +
                           "   psNumOfACLCode  3\n" + code("70000") + code("5") + code("-2") +
                           entry(kFn, "Call SP ") + entry(kFn, "SQLFetch Compiled ACL for User") + row(5, 1) +
                           row(5, 2) + row(70000, 4) + entry(kFn, "MS msec ") + entry(kFn, "Exit rc=0"));
    release(l.rows());
    EXPECT_EQ(server.log().unendedCalls(), "");
}

TEST_F(CompiledACLTest, RefusalsAskNothingAndWriteNoExitEntry) {
    NoAccessPage page;
    const std::string longest(32, 'U'), tooLong(33, 'U');
    const int32_t codes[] = {5, 7};
    const short two = 2, one = 1, zero = 0, minusOne = -1;
    struct Case {
        const char* what;
        const char* user;
        const short* count;
        const int32_t* codes;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"empty user id", "", &two, codes, "Invalid pointer/length to User ID"},
        {"NULL user id", nullptr, &two, codes, "Invalid pointer/length to User ID"},
        {"33 characters", tooLong.c_str(), &two, codes, "Invalid pointer/length to User ID"},
        {"count 0", "ADMIN", &zero, codes, "Invalid pointer/value to Num of ACL Code"},
        {"count -1", "ADMIN", &minusOne, codes, "Invalid pointer/value to Num of ACL Code"},
        {"unreadable count", "ADMIN", page.as<short>(), codes, "Invalid pointer/value to Num of ACL Code"},
        {"NULL array", "ADMIN", &two, nullptr, "Invalid pointer to ACLCode Array"},
        {"unreadable array", "ADMIN", &two, page.as<int32_t>(), "Invalid pointer to ACLCode Array"},
        {"array shorter than its count", "ADMIN", &two, page.lastReadable<int32_t>(),
         "Invalid pointer to ACLCode Array"},
        {"the last code readable", "ADMIN", &one, page.lastReadable<int32_t>(), nullptr},
        {"32 characters", longest.c_str(), &two, codes, nullptr},
    };
    *page.lastReadable<int32_t>() = 7;
    // The last readable int now holds 7. With a count of 2 the second code would lie on the
    // unreadable page, so the call must be refused; with a count of 1 the same pointer is valid.
    // This shows that the check covers the full length of the array and not only its start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        Compiled l = list(c.user, c.count, c.codes);
        if (c.message == nullptr) {
            EXPECT_EQ(l.ret, 0);
            // Both accepted cases match one row: code 7 for ADMIN, and code 5 for the user of 32
            // characters, who has nothing under 7.
            EXPECT_EQ(l.count(), 1);
            EXPECT_EQ(calls("ZORLISTCOMPILEDACL"), 1);
            EXPECT_EQ(trace(), "");
            if (l.rows()) release(l.rows());
            continue;
        }
        EXPECT_EQ(l.ret, 7123);
        EXPECT_EQ(l.rc.lRC, 7123);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(trace(), entry(kFn, c.message)) << "at level 0, no exit entry";
        // The arguments are checked after the statement is prepared but before it is executed,
        // hence one Prepare and no Execute.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Execute).empty());
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Prepare).size(), 1u) << "refused after the preparation";
    }
}

TEST_F(CompiledACLTest, EveryFailureReleasesTheStreamAndHandsNothingBack) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        // Rows for the table from which the server takes its own refusals: a user followed by the
        // four result values it is to report for that user.
        std::vector<Row> refusals;
        // The seams: the stream's first buffers (0: as asked for) and its allocations, the rows'
        // allocations (-1: no limit).
        uint32_t streamBuffers;
        // A limit counts the allocations that still succeed. Stream 0 fails the very first buffer;
        // stream 2 lets both initial buffers through and fails the growth; rows 1 grants the first
        // row and fails the second.
        int streamAllocations, rowAllocations;
        int32_t rc, reason, extRc, extReason;
        int executions, rollbacks;
        std::string ending;  // the last entry of the trace at level 0 ("": none)
    } cases[] = {
        {"stream buffers", {}, {}, 0, 0, -1, 7000, 0, 0, 0, 0, 0, ""},
        {"stream growth (a first code does not fit)", {}, {}, 16, 2, -1, 7000, 0, 0, 0, 0, 0,
         entry(kFn, "Data stream build error") + "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n"},
        {"bind of the CLOB", {Fault(Step::Bind, SQL_ERROR, "HY003", -98).at(12)}, {}, 0, -1, -1, 7015, SQL_ERROR,
         0, -98, 0, 0, exitEntry(kFn, 7015, SQL_ERROR, 0, -98, "ZOR_RC_SQL_ERROR")},
        {"execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, {}, 0, -1, -1, 7015, 0, SQL_ERROR, -440, 1,
         1, exitEntry(kFn, 7015, 0, SQL_ERROR, -440, "ZOR_RC_SQL_ERROR")},
        {"the caller refused", {}, {{"ADMIN", 7777, 2, 3, 4}}, 0, -1, -1, 7777, 2, 3, 4, 1, 1,
         exitEntry(kFn, 7777, 2, 3, 4, "")},
        {"fetch of row 2", {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2)}, {}, 0, -1, -1, 7015, 0,
         SQL_ERROR, -30081, 1, 1, ""},
        {"close", {Fault(Step::CloseCursor, SQL_ERROR, "HY000", -501)}, {}, 0, -1, -1, 7015, 0, SQL_ERROR, -501,
         1, 1, exitEntry(kFn, 7015, 0, SQL_ERROR, -501, "ZOR_RC_SQL_ERROR")},
        {"commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, {}, 0, -1, -1, 7015, 0, SQL_ERROR, -911, 1,
         0, exitEntry(kFn, 7015, 0, SQL_ERROR, -911, "ZOR_RC_SQL_ERROR")},
        {"memory for row 2", {}, {}, 0, -1, 1, 7000, 0, 0, 0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (const Fault& f : c.faults) server.inject(f);
        // Set in every case, mostly to an empty table, so that one case's refusal does not carry
        // over into the next.
        server.setTable("COMPILEDACLREFUSALS", c.refusals);
        const int registered = sessionEntries(admin);
        // The seams are switched on only around the list call and reset directly after it, so that
        // neither the restart before nor the checks and cases after run into the limits.
        zor::streamAllocationSeam(c.streamBuffers, c.streamAllocations);
        zor::failRowAllocationsAfter(c.rowAllocations);
        Compiled l = list("ADMIN", {5, 7});
        zor::streamAllocationSeam(0, -1);
        zor::failRowAllocationsAfter(-1);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(l.rc.lRC, c.rc);
        EXPECT_EQ(l.rc.lReason, c.reason);
        EXPECT_EQ(l.rc.lExtRC, c.extRc);
        EXPECT_EQ(l.rc.lExtReason, c.extReason);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        // Shows that the injected fault was really met; otherwise a case could pass without having
        // reached its step.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(calls("ZORLISTCOMPILEDACL"), c.executions);
        // A rollback follows failures from the execution on. Those before it have nothing to undo,
        // and a failed commit is not followed by a rollback either.
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string t = trace();
        if (c.ending.empty()) {
            // Failures while fetching, whether from SQL or from memory, and a failure of the first
            // stream buffers end without any entry that reports result codes.
            EXPECT_EQ(t.find("lRC="), std::string::npos) << t;
        } else {
            ASSERT_GE(t.size(), c.ending.size()) << t;
            EXPECT_EQ(t.substr(t.size() - c.ending.size()), c.ending) << t;
        }
        EXPECT_EQ(sessionEntries(admin), registered) << "nothing registered";
        EXPECT_EQ(server.liveHandles().stmt, 1);
    }
}

TEST_F(CompiledACLTest, NoRowsIsInvalidParameterAfterTheCommit) {
    struct Case {
        unsigned level;
        std::string trace;
    } cases[] = {
        {0, exitEntry(kFn, 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER")},
        {0x2, entry(kFn, "Entry") + entry(kFn, "Call SP ") + entry(kFn, "SQLFetch Compiled ACL for User") +
                  entry(kFn, "Fetch 0 row") + exitEntry(kFn, 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        restart();
        level(c.level);
        const int registered = sessionEntries(admin);
        // BOB has a right under code 5 only, so neither of these valid codes finds a row.
        Compiled l = list("BOB", {7, 70000});
        EXPECT_EQ(l.ret, 7123);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        EXPECT_EQ(trace(), c.trace);
        // An empty result counts as a completed transaction: it is committed, and only then
        // reported as an invalid parameter.
        EXPECT_EQ(server.log().commits(), 1);
        EXPECT_EQ(server.log().rollbacks(), 0);
        EXPECT_EQ(sessionEntries(admin), registered);
    }
}

TEST_F(CompiledACLTest, WhatTheServerCompiledIsListedBack) {
    // Emptied first, so that the rows listed below can come only from ZORCompileACL.
    server.setTable("COMPILEDACL", {});
    // Code 5 gives ADMIN set 100, which holds privileges 1 and 2. Code 7 gives the group STAFF set
    // 101, which holds privilege 3 and reaches both ADMIN and BOB as members.
    server.setTable("ACLENTRIES", {{5, 1, "ADMIN", 100}, {7, zorls::kEntryGroup, "STAFF", 101}});
    server.setTable("PRIVSETCODES", {{100, 1}, {100, 2}, {101, 3}});
    server.setTable("GROUPMEMBERS", {{"STAFF", "ADMIN"}, {"STAFF", "BOB"}});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORCompileACL(admin.conn, admin.session, &rc), 0);

    // The user id is given in lower case and still finds ADMIN's rows. The codes are passed as 7,
    // 5 while the rows come back as 5, 5, 7.
    Compiled admins = list("admin", {7, 5});
    ASSERT_EQ(admins.ret, 0);
    EXPECT_EQ(rights(admins), (std::vector<Right>{{"ADMIN", 5, 1}, {"ADMIN", 5, 2}, {"ADMIN", 7, 3}}));
    Compiled bobs = list("BOB", {5, 7});
    ASSERT_EQ(bobs.ret, 0);
    EXPECT_EQ(rights(bobs), (std::vector<Right>{{"BOB", 7, 3}}));
    EXPECT_EQ(calls("ZORLISTCOMPILEDACL"), 2) << "nothing answered from a cache";
    release(admins.rows());
    release(bobs.rows());
}

}  // namespace
