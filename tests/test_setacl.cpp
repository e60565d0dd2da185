// The entries of the access-control lists: ZORSetACL's refusals (the system's own entries among
// them), what it sends for each action, the server's own codes after a rollback, the failures of its
// steps, the trace, and entries compiled by ZORCompileACL; allUppercase.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/setacl.h"
#include "lists_fixture.h"

namespace {

using namespace listtest;

// The bytes above 0x7F must come back unchanged, so the input e4 fc 80 ff a differs from its
// result in the last byte alone. That literal is written in two pieces because an a directly after
// \xff would be read as a third hex digit.
TEST(AllUppercase, OnlyTheSmallLettersChange) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"zoradmin", "ZORADMIN"},
        {"ab-12cd", "AB-12CD"},
        {"ZorAdmin", "ZORADMIN"},
        {"`az{@AZ[", "`AZ{@AZ["},  // the neighbours of a-z and A-Z
        {"\xe4\xfc\x80\xff" "a", "\xe4\xfc\x80\xff" "A"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[40];
        // The X fill makes a write past the text visible: for "zoradmin" the copied terminator
        // lies at index 8, and index 9 must still hold X afterwards.
        std::memset(buf, 'X', sizeof buf);
        std::memcpy(buf, c.in.c_str(), c.in.size() + 1);
        zor::allUppercase(buf);
        EXPECT_EQ(std::string(buf), c.out);
        EXPECT_EQ(buf[c.in.size() + 1], 'X') << "nothing past the terminator";
    }
}

constexpr short kAdd = 1, kUpdate = 2, kDelete = 3;

class SetACLTest : public ListTest {
protected:
    // Rows of ACLENTRIES hold list, kind, user id and privilege set, which is not the order in
    // which the procedure takes them. BOB on list 1000 is the one entry, and the entry tables
    // expected below are this row with the effect of a single call applied.
    void seed() override {
        server.setTable("ACLS", {{3, "ENU", "Public", "Public access"},
                                 {4, "ENU", "Four", "Another list"},
                                 {1000, "ENU", "Engineering", "The engineers"}});
        server.setTable("ACLENTRIES", {{1000, 0, "BOB", 7}});
    }

    // Kind and privilege set stay pointers here so that a test can pass null or an unreadable
    // address. The action and the list are copies whose addresses need to last no longer than the
    // call.
    int32_t set(short action, int32_t acl, const char* id, const short* kind, const int32_t* privSet,
                _ZORRC_STRUCT& rc) const {
        return ZORSetACL(admin.conn, admin.session, &action, &acl, id, kind, privSet, &rc);
    }
    int32_t set(short action, int32_t acl, const char* id, short kind = 0, int32_t privSet = 7) const {
        _ZORRC_STRUCT rc{};
        return set(action, acl, id, &kind, &privSet, rc);
    }
};

TEST_F(SetACLTest, RefusalsComeBeforeAnyCallWithTheirMessageAndLeaveTheIdAsWritten) {
    NoAccessPage page;
    const short goodKind = 0, badKind = 3, minusOne = -1;
    const int32_t privSet = 7;
    // A false actionPtr or idPtr passes null in place of the value; a false aclPtr passes the
    // unreadable page.
    struct Case {
        std::string what;
        bool actionPtr;
        short action;
        bool aclPtr;
        int32_t acl;
        std::string id;
        bool idPtr;
        const short* kind;
        const int32_t* privSet;
        const char* message;
    };
    const char* reserved = "Invalid User ID - System Pre-defined";
    std::vector<Case> cases;
    // Three spellings, three actions and two lists give 18 cases: the administrator's id is
    // refused whatever its case and whichever of the lists is named.
    for (const char* id : {"ZORADMIN", "zoradmin", "ZorAdmin"})
        for (short action : {kAdd, kUpdate, kDelete})
            for (int32_t acl : {3, 4})
                cases.push_back({zor::format("%s, action %d, list %d", id, action, acl), true, action, true, acl, id,
                                 true, &goodKind, &privSet, reserved});
    // The public user is refused together with list 3; the next test adds the same id to list 4.
    for (short action : {kAdd, kUpdate, kDelete})
        cases.push_back({zor::format("zorpublc, action %d, list 3", action), true, action, true, 3, "zorpublc", true,
                         &goodKind, &privSet, "Invalid (UserID, ACLCode) - System Pre-defined"});
    // Several of these values sit just outside what is accepted: kinds 0 to 2, actions 1 to 3 and
    // ids of up to 32 characters pass. The last two rows break two rules at once, and the message
    // shows which check runs first: action before reserved id, reserved id before kind.
    const std::vector<Case> others = {
        {"kind 3 on add", true, kAdd, true, 4, "CAROL", true, &badKind, &privSet, "Invalid value to psUserKind"},
        {"kind -1 on add", true, kAdd, true, 4, "CAROL", true, &minusOne, &privSet, "Invalid value to psUserKind"},
        {"kind 3 on update", true, kUpdate, true, 4, "CAROL", true, &badKind, &privSet, "Invalid value to psUserKind"},
        {"no kind on add", true, kAdd, true, 4, "CAROL", true, nullptr, &privSet, "Invalid pointer to psUserKind"},
        {"unreadable privilege set on update", true, kUpdate, true, 4, "CAROL", true, &goodKind,
         page.as<int32_t>(), "Invalid pointer to Privilege Set Code"},
        {"action 0", true, 0, true, 4, "CAROL", true, &goodKind, &privSet, "Invalid value to psAction"},
        {"action 4", true, 4, true, 4, "CAROL", true, &goodKind, &privSet, "Invalid value to psAction"},
        {"no action", false, 0, true, 4, "CAROL", true, &goodKind, &privSet, "Invalid pointer to psAction"},
        {"33 characters", true, kAdd, true, 4, std::string(33, 'u'), true, &goodKind, &privSet,
         "Invalid pointer/length to User ID"},
        {"empty id", true, kAdd, true, 4, "", true, &goodKind, &privSet, "Invalid pointer/length to User ID"},
        {"no id", true, kAdd, true, 4, "", false, &goodKind, &privSet, "Invalid pointer/length to User ID"},
        {"unreadable list code", true, kDelete, false, 0, "CAROL", true, nullptr, nullptr,
         "Invalid pointer to ACL Code"},
        // The order of the checks.
        {"action 0 before the administrator", true, 0, true, 4, "zoradmin", true, &goodKind, &privSet,
         "Invalid value to psAction"},
        {"the administrator before the kind", true, kAdd, true, 4, "zoradmin", true, &badKind, &privSet, reserved},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        char id[40] = {};
        // The zeroed buffer ends even the 33-character id, and comparing all 40 bytes later also
        // catches a write behind the text.
        std::memcpy(id, c.id.c_str(), c.id.size());
        char before[sizeof id];
        std::memcpy(before, id, sizeof id);
        short action = c.action;
        int32_t acl = c.acl;
        _ZORRC_STRUCT rc{};
        const int32_t ret = ZORSetACL(admin.conn, admin.session, c.actionPtr ? &action : nullptr,
                                      c.aclPtr ? &acl : page.as<int32_t>(), c.idPtr ? id : nullptr, c.kind,
                                      c.privSet, &rc);
        EXPECT_EQ(ret, 7123);
        EXPECT_EQ(rc.lRC, 7123);
        EXPECT_EQ(trace(), entry("ZORSetACL", c.message)) << "at level 0, no exit entry";
        EXPECT_EQ(calls("ZORSETACL"), 0);
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        // The reserved ids are matched regardless of case, and this holds the call to doing so
        // without changing the caller's own text.
        EXPECT_EQ(std::memcmp(id, before, sizeof id), 0);
    }
}

TEST_F(SetACLTest, WhatEachActionSendsAndWhatTheServerKeeps) {
    NoAccessPage page;
    const std::string id32(32, 'w');
    const short kind2 = 2, kind3 = 3;
    const int32_t set9 = 9;
    struct Case {
        const char* what;
        short action;
        int32_t acl;
        std::string id;
        const short* kind;
        const int32_t* privSet;
        // For a delete the last two values are empty whatever the caller passes, so neither kind
        // 3, refused on an add, nor an unreadable pointer is noticed.
        std::vector<Value> sent;  // markers 10 to 14
        // The update sent as "bob" finds the row BOB and changes kind 0 to 2 and set 7 to 9, while
        // the stored spelling stays BOB.
        std::vector<Row> entries;
    } cases[] = {
        {"the public user in small letters, list 4", kAdd, 4, "zorpublc", &kind2, &set9, {1, 4, "zorpublc", 2, 9},
         {{1000, 0, "BOB", 7}, {4, 2, "zorpublc", 9}}},
        {"32 characters", kAdd, 1000, id32, &kind2, &set9, {1, 1000, id32, 2, 9},
         {{1000, 0, "BOB", 7}, {1000, 2, id32, 9}}},
        {"update", kUpdate, 1000, "bob", &kind2, &set9, {2, 1000, "bob", 2, 9}, {{1000, 2, "BOB", 9}}},
        {"delete, NULL kind and set", kDelete, 1000, "BOB", nullptr, nullptr, {3, 1000, "BOB", Value(), Value()}, {}},
        {"delete reads neither", kDelete, 1000, "Bob", &kind3, page.as<int32_t>(),
         {3, 1000, "Bob", Value(), Value()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(set(c.action, c.acl, c.id.c_str(), c.kind, c.privSet, rc), 0);
        EXPECT_EQ(rc.lRC, 0);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(sent("ZORSETACL"), c.sent);
        EXPECT_EQ(server.table("ACLENTRIES"), c.entries);
        EXPECT_EQ(server.log().commits(), 1);
        EXPECT_EQ(server.log().rollbacks(), 0);
        EXPECT_EQ(trace(), "");
    }
}

TEST_F(SetACLTest, TheServersCodesComeBackAfterARollback) {
    struct Case {
        const char* what;
        short action;
        int32_t acl;
        const char* id;
        // "bob" counts as a duplicate of the seeded BOB, since the server compares ids regardless
        // of case.
        int32_t code;
    } cases[] = {
        {"a duplicate", kAdd, 1000, "bob", zorls::kACLEntryExists},
        {"a missing entry", kDelete, 1000, "CAROL", zorls::kACLEntryMissing},
        {"an update of a missing entry", kUpdate, 4, "BOB", zorls::kACLEntryMissing},
        {"an unknown list", kAdd, 77, "CAROL", zorls::kACLUnknown},
        // A trailing blank passes the client; the server, comparing CHAR values, still refuses.
        {"the administrator with a blank", kAdd, 4, "zoradmin ", zorls::kACLEntryReserved},
        {"the public user with blanks", kDelete, 3, "ZORPUBLC  ", zorls::kACLEntryReserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        _ZORRC_STRUCT rc{};
        const short kind = 0;
        const int32_t privSet = 7;
        EXPECT_EQ(set(c.action, c.acl, c.id, &kind, &privSet, rc), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(calls("ZORSETACL"), 1);
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        EXPECT_EQ(server.table("ACLENTRIES"), (std::vector<Row>{{1000, 0, "BOB", 7}}));
        // Unlike a success, which leaves the trace empty, a server code writes the exit entry,
        // here with zero reason and extended codes.
        EXPECT_EQ(trace(), exitEntry("ZORSetACL", c.code, 0, 0, 0, ""));
    }
}

TEST_F(SetACLTest, FailedStepsEndTheCallWithTheExitEntry) {
    struct Case {
        const char* what;
        Fault fault;
        // A failed bind reports the SQL return in reason and leaves extRc 0; a failed execute or
        // commit reports it in extRc and leaves reason 0.
        int32_t rc, reason, extRc, extReason;
        // Marker 13 is bound before anything runs, so no transaction needs ending. A failed
        // execute is rolled back, while a failed commit counts as the one attempt to end the
        // transaction and no rollback follows.
        bool executed;
        int rollbacks, commits;
        const char* step;
    } cases[] = {
        {"marker 13", Fault(Step::Bind, SQL_ERROR, "HY003", -98).at(13), 7015, SQL_ERROR, 0, -98, false, 0, 0,
         "SQLBindParameter"},
        {"execute", Fault(Step::Execute, SQL_ERROR, "42884", -440), 7015, 0, SQL_ERROR, -440, true, 1, 0,
         "SQLExecute"},
        {"commit", Fault(Step::Commit, SQL_ERROR, "40001", -911), 7015, 0, SQL_ERROR, -911, true, 0, 1,
         "SQLEndTran COMMIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        server.inject(c.fault);
        _ZORRC_STRUCT rc{};
        const short kind = 0;
        const int32_t privSet = 7;
        EXPECT_EQ(set(kAdd, 1000, "CAROL", &kind, &privSet, rc), c.rc);
        EXPECT_EQ(rc.lReason, c.reason);
        EXPECT_EQ(rc.lExtRC, c.extRc);
        EXPECT_EQ(rc.lExtReason, c.extReason);
        EXPECT_EQ(calls("ZORSETACL"), c.executed ? 1 : 0);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string t = trace();
        EXPECT_NE(t.find(std::string("   sql statement: <") + c.step + ">\n"), std::string::npos) << t;
        const std::string exit = exitEntry("ZORSetACL", c.rc, c.reason, c.extRc, c.extReason, "ZOR_RC_SQL_ERROR");
        // Without this check a trace shorter than the exit entry would make the subtraction below
        // wrap around and substr throw.
        ASSERT_GE(t.size(), exit.size());
        EXPECT_EQ(t.substr(t.size() - exit.size()), exit);
        EXPECT_EQ(server.table("ACLENTRIES"), (std::vector<Row>{{1000, 0, "BOB", 7}}));
    }
}

TEST_F(SetACLTest, TraceOfEveryStep) {
    restart();
    level(0x1F);
    ASSERT_EQ(set(kAdd, 1000, "CAROL", 1, 8), 0);
    // A measured time cannot be matched as fixed text, so the expected timing entry has MS in its
    // place.
    EXPECT_EQ(trace(), entry("ZORSetACL", "Entry") + entry("ZORSetACL", "Input") +
                           "   psAction        1\n   plACLCode       1000\n   pszUserID       <CAROL>\n"
                           "   psUserKind      1\n   plPrivSetCode   8\n" +
                           entry("ZORSetACL", "Call SP ZORset_ACL") + entry("ZORSetACL", "MS msec ") +
                           entry("ZORSetACL", "Exit rc=0"));
}

TEST_F(SetACLTest, EntriesSetAreWhatTheListsCompileFrom) {
    // Set 7 stands for privileges 1 and 2, set 8 for privilege 3; the compiled rows hold user,
    // list and privilege.
    server.setTable("PRIVSETCODES", {{7, 1}, {7, 2}, {8, 3}});
    server.setTable("GROUPMEMBERS", {{"DEVS", "CAROL"}, {"DEVS", "DAVE"}});
    _ZORRC_STRUCT rc{};
    auto compile = [&] {
        EXPECT_EQ(ZORCompileACL(admin.conn, admin.session, &rc), 0);
        return server.table("COMPILEDACL");
    };
    // The group entry is expanded into its members: DEVS with set 8 gives CAROL and DAVE privilege
    // 3, while BOB, with set 7, gets one row for privilege 1 and one for 2.
    ASSERT_EQ(set(kAdd, 1000, "DEVS", static_cast<short>(zorls::kEntryGroup), 8), 0);
    EXPECT_EQ(compile(), (std::vector<Row>{{"BOB", 1000, 1}, {"BOB", 1000, 2}, {"CAROL", 1000, 3}, {"DAVE", 1000, 3}}));
    // After the update to set 8 and the deletion of DEVS, one row for BOB with privilege 3 is
    // left. The rows of the first compilation must be gone, so compiling replaces the table and
    // does not add to it.
    ASSERT_EQ(set(kUpdate, 1000, "BOB", 0, 8), 0);
    ASSERT_EQ(set(kDelete, 1000, "DEVS", nullptr, nullptr, rc), 0);
    EXPECT_EQ(compile(), (std::vector<Row>{{"BOB", 1000, 3}}));
}

}  // namespace
