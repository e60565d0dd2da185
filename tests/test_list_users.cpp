// The user and group lists: both shapes of the user list (the users logged on after ZORLogon),
// their argument checks and what goes as NULL, the password hash that is never read, empty lists,
// the groups and their members, and no per-database cache for any of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using Users = Listed<_ZORUSERINFO_STRUCT>;
using Groups = Listed<_ZORGROUP_STRUCT>;
using Members = Listed<_ZORUSER_STRUCT>;

// Fixture for the user and group lists. It adds to the users the logon needs, wraps ZORListUser
// and can look up how a result was registered with the session. The seeded groups and members
// include the awkward cases: a group without members, a member in other letter case and a member
// who is no user.
class UserListTest : public ListTest {
protected:
    void seed() override {
        // Starts from the table already there and appends to it, so the users that log on stay
        // available. CAROL's row stops after the logon's columns; her remaining fields are
        // expected as zero.
        std::vector<Row> users = server.table("USERS");
        users.push_back({"CAROL", "pw", 0, "Carol"});  // a row of the logon's columns only
        server.setTable("USERS", users);
        // Each row is group id, name and domain. EVERYONE is the only group in domain 0, which
        // shows below that 0 is an ordinary domain to the group list and does not mean every
        // domain.
        server.setTable("GROUPS", {{"ADMINS", "Administrators", 1},
                                   {"BUILDERS", "Builders", 2},
                                   {"EVERYONE", "Everyone", 0},
                                   {"EMPTY", "Nobody", 3}});
        // BUILDERS lists "admin" in small letters and GHOST, who has no row among the users. The
        // tests for a user's groups and a group's members rely on both. EMPTY has no entry at all.
        server.setTable("GROUPMEMBERS",
                        {{"ADMINS", "ADMIN"}, {"BUILDERS", "BOB"}, {"BUILDERS", "admin"}, {"BUILDERS", "GHOST"}});
    }

    // The domain is a reference because the call rewrites a negative one to -1 in the caller's
    // variable.
    Users users(int32_t& domain, const int16_t* indicator, const char* id, const char* name) const {
        Users l;
        l.ret = ZORListUser(admin.conn, admin.session, &domain, indicator, id, name, &l.rc);
        return l;
    }
    static std::vector<std::string> ids(const Users& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szUserID);
        return out;
    }
    template <class L>
    static std::vector<std::string> groupIds(const L& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szGroupID);
        return out;
    }
    // The session registration of a result: type and language.
    void expectRegistered(const void* rows, short type, int32_t bytes) const {
        // Walks the session's first cache table for the entry that holds exactly this array,
        // matching by address.
        const _ZOR_CACHE_CONTROL* cc = &admin.session->ZORCacheControl;
        // lLastUsed is the index of the last entry and not a count, hence the <=.
        for (int i = 0; i <= cc->pZORCache[0].lLastUsed; ++i) {
            const _ZOR_STORAGE* e = zor::calcstorageptr(cc, &cc->pZORCache[0], i);
            if (e->pStructure != rows) continue;
            EXPECT_EQ(e->sStructureType, type);
            EXPECT_EQ(e->lStructureSize, bytes);
            EXPECT_EQ(e->lStructureID, 0);
            EXPECT_STREQ(e->chLanguageCode, "");
            return;
        }
        // Reached only when no entry matched; a match returns from inside the loop.
        ADD_FAILURE() << "not registered";
    }
};

TEST_F(UserListTest, BothShapesOfTheUserList) {
    // BOB's logon comes before the restart and the list, so two sessions exist when the logged-on
    // users are asked for. CAROL does not log on, which tells the two shapes apart.
    Session bob = open("BOB");  // logged on second: session 2
    restart();
    level(0x7FF);
    int32_t domain = -1;
    // The indicator picks the shape: 0 lists the users on file, 1 the users logged on.
    const int16_t all = 0;
    Users l = users(domain, &all, "", "");
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(ids(l), (std::vector<std::string>{"ADMIN", "BOB", "CAROL"}));
    EXPECT_EQ(sent("ZORLISTUSER"), (std::vector<Value>{-1, 0, Value(), Value()})) << "empty texts go as NULL";
    // The gap at 10 is the column with the password hash. Leaving it unbound means its value does
    // not enter the program's memory through the fetch.
    EXPECT_EQ(boundColumns(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11})) << "the hash is never bound";
    // The expected row starts zeroed and is compared as raw memory, so a stray value in a field
    // this shape does not fill would be caught, such as the logged-on mark or the last access.
    _ZORUSERINFO_STRUCT want{};
    want.lStruct = ZOR_STRUCTID_USERINFO;
    std::strcpy(want.szUserID, "ADMIN");
    std::strcpy(want.szUserName, "Administrator");
    want.lUserDomainID = 1;
    want.lUserPrivSetCode = 10;
    want.lGrantPrivSetCode = 11;
    want.lDfltItemACLCode = 12;
    want.sRMCode = 3;
    want.sSMSCollectionCode = 4;
    std::strcpy(want.szLDAPInfo, "cn=admin");
    EXPECT_EQ(std::memcmp(&l[0], &want, sizeof want), 0) << "every other field zero";
    EXPECT_STREQ(l[1].szLDAPInfo, "") << "a NULL LDAP column";
    EXPECT_EQ(l[1].sSMSCollectionCode, 6);
    // CAROL's short row: the domain column has no value and the field stays 0.
    EXPECT_EQ(l[2].lUserDomainID, 0);
    expectRegistered(l.rows(), ZOR_STRUCTID_USERINFO, static_cast<int32_t>(3 * sizeof(_ZORUSERINFO_STRUCT)));
    const std::string t = trace();
    EXPECT_EQ(t.find(zorls::kPasswordHashPlaceholder), std::string::npos) << "the hash is in no trace";
    // The password's expiry appears in the trace line although the row has no value for it: the
    // byte comparison above passes without one. That column is bound for the trace alone.
    EXPECT_NE(t.find("   UserID " + pad("ADMIN", 32) + "  UserName " + pad("Administrator", 32) +
                     "  DomainID 1  UserPrivSetCode 10  GrantPrivSetCode 11  DfltItemACLCode 12  RMCode 3  "
                     "SMSCollectionCode 4  PWExpire 2030-01-01\n\n"),
              std::string::npos)
        << t;
    release(l.rows());

    // The users logged on: five columns; the texts are not looked at, one that cannot be read goes
    // as NULL.
    NoAccessPage page;
    restart();
    level(0x7FF);
    const int16_t loggedOn = 1;
    // One text is NULL and the other unreadable. Both would be refused in the first shape; here
    // the call succeeds and sends two NULLs.
    Users on = users(domain, &loggedOn, nullptr, page.as<char>());
    ASSERT_EQ(on.ret, 0);
    EXPECT_EQ(sent("ZORLISTUSER"), (std::vector<Value>{-1, 1, Value(), Value()}));
    EXPECT_EQ(boundColumns(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(ids(on), (std::vector<std::string>{"ADMIN", "BOB"}));
    // Only what the five columns deliver, plus the stamp. The privilege set codes and the other
    // fields of the first shape must be zero, even for a user who has values there on file.
    _ZORUSERINFO_STRUCT session{};
    session.lStruct = ZOR_STRUCTID_USERINFO;
    std::strcpy(session.szUserID, "BOB");
    std::strcpy(session.szUserName, "Bob Builder");
    session.lUserDomainID = 2;
    session.sLoggedOn = 1;
    session.lLastAccess = 2;
    EXPECT_EQ(std::memcmp(&on[1], &session, sizeof session), 0) << "no field of the other shape";
    EXPECT_NE(trace().find("   UserID " + pad("BOB", 32) + "  UserName " + pad("Bob Builder", 32) +
                           "  LoggedOn 1  DomainID 2  LastAccess 2  \n\n"),
              std::string::npos)
        << trace();
    release(on.rows());
    close(bob);
}

TEST_F(UserListTest, UserArgumentsAreCheckedOnlyInTheShapeThatReadsThem) {
    NoAccessPage page;
    // The limits are 32 characters for an id and 128 for a name, so 33 and 129 are the shortest
    // texts to be refused. The id of 40 is for the logged-on shape, which does not refuse it but
    // sends the first 32 characters.
    const std::string id33(33, 'U'), id40(40, 'V'), name129(129, 'n');
    const int16_t zero = 0, one = 1;
    // An empty sent means the call must end before the procedure runs. The case without an
    // indicator also fixes an order: the domain has become -1 from -3 although the call fails, so
    // it is rewritten before the indicator is checked. An empty text is a valid "not given" in the
    // first shape, a NULL one is an error.
    struct Case {
        const char* what;
        bool domainPtr;
        int32_t domain;
        const int16_t* indicator;
        const char* id;
        const char* name;
        int32_t rc;
        std::string trace;  // at level 0, exactly
        int32_t domainAfter;
        std::vector<Value> sent;
    } cases[] = {
        {"negative domain", true, -5, &zero, "BOB", "", 0, "", -1, {-1, 0, "BOB", Value()}},
        {"id of 33", true, 1, &zero, id33.c_str(), "", 7123, entry("ZORListUser", "Invalid pointer/length to UserID"), 1,
         {}},
        {"no id", true, 1, &zero, nullptr, "", 7123, entry("ZORListUser", "Invalid pointer/length to UserID"), 1, {}},
        {"name of 129", true, 1, &zero, "", name129.c_str(), 7123,
         entry("ZORListUser", "Invalid pointer/length to UserName"), 1, {}},
        {"logged on, id of 40", true, 1, &one, id40.c_str(), "x", 0, "", 1, {1, 1, std::string(32, 'V'), "x"}},
        {"logged on, unreadable texts", true, 1, &one, page.as<char>(), nullptr, 0, "", 1, {1, 1, Value(), Value()}},
        {"unreadable domain", false, 1, &zero, "", "", 7123, entry("ZORListUser", "Invalid pointer to DomainID"), 1, {}},
        {"no indicator", true, -3, nullptr, "", "", 7123, entry("ZORListUser", "Invalid pointer to LogOnInd"), -1, {}},
        {"no such user", true, -1, &zero, "NOBODY", "", 7123,
         entry("ZORListUser", "Invalid UserID or UserName - no return") +
             exitEntry("ZORListUser", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         -1, {-1, 0, "NOBODY", Value()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // A copy per case, because the call may rewrite it. domainAfter is compared with this
        // copy, which stays as it was when the page is passed instead.
        int32_t domain = c.domain;
        _ZORRC_STRUCT rc{};
        const int32_t ret = ZORListUser(admin.conn, admin.session, c.domainPtr ? &domain : page.as<int32_t>(),
                                        c.indicator, c.id, c.name, &rc);
        EXPECT_EQ(ret, c.rc);
        EXPECT_EQ(domain, c.domainAfter);
        // At level 0 a refused argument leaves its one line. A search without a match leaves an
        // exit entry as well, because there the procedure was called.
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(sent("ZORLISTUSER"), c.sent);
        EXPECT_EQ(server.log().unendedCalls(), "");
        if (c.rc != 0) {
            EXPECT_EQ(rc.pParam1, nullptr);
        } else {
            release(rc.pParam1);
        }
        // Covers the cases that reached the server, among them the user who does not exist: that
        // one reports 7123 and has still committed.
        if (!c.sent.empty()) {
            EXPECT_EQ(server.log().commits(), 1) << "an empty list commits before it is told";
        }
    }

    // Nobody logged on is an empty result, not a failure.
    restart();
    // The sessions are put back directly after the call and before the checks, so the emptied
    // table lasts no longer than the one list that needs it.
    const std::vector<Row> sessions = server.table("SESSIONS");
    server.setTable("SESSIONS", {});
    int32_t domain = -1;
    Users none = users(domain, &one, "", "");
    server.setTable("SESSIONS", sessions);
    // Unlike the first shape, where no match is 7123, an empty logged-on list returns 0 and
    // differs from success with rows only by its count, its null pointer and the line in the
    // trace.
    EXPECT_EQ(none.ret, 0);
    EXPECT_EQ(none.rc.lParam1, 0);
    EXPECT_EQ(none.rc.pParam1, nullptr);
    EXPECT_EQ(trace(), entry("ZORListUser", "There is no active users at this time"));
}

TEST_F(UserListTest, GroupsByIdNameAndDomain) {
    NoAccessPage page;
    // One character over the limits for a group's id and name, which are the same 32 and 128 as
    // for users.
    const std::string id33(33, 'G'), name129(129, 'g');
    // The group list sends the domain as given: -5 stays -5 and still brings every group, while
    // the user list turns it into -1. An id matches in any letter case and is sent as typed.
    // BUILDERS exists but in domain 2, so asking for it in domain 1 finds nothing and counts as an
    // invalid parameter.
    struct Case {
        const char* what;
        const char* id;
        const char* name;
        bool domainPtr;
        int32_t domain;
        int32_t rc;
        std::string trace;
        std::vector<Value> sent;
        std::vector<std::string> groups;
    } cases[] = {
        {"all texts empty, domain 0", "", "", true, 0, 0, "", {Value(), Value(), 0}, {"EVERYONE"}},
        {"domain -5 sent as it is", "", "", true, -5, 0, "", {Value(), Value(), -5},
         {"ADMINS", "BUILDERS", "EVERYONE", "EMPTY"}},
        {"one id", "builders", "", true, -1, 0, "", {"builders", Value(), -1}, {"BUILDERS"}},
        {"one name", "", "Administrators", true, -1, 0, "", {Value(), "Administrators", -1}, {"ADMINS"}},
        {"no such group", "BUILDERS", "", true, 1, 7123,
         entry("ZORListGroup", "Invalid GroupID or GroupName") +
             exitEntry("ZORListGroup", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         {"BUILDERS", Value(), 1}, {}},
        {"id of 33", id33.c_str(), "", true, 0, 7123, entry("ZORListGroup", "Invalid pointer/length to GroupID"), {}, {}},
        {"name of 129", "", name129.c_str(), true, 0, 7123, entry("ZORListGroup", "Invalid pointer/length to GroupName"),
         {}, {}},
        {"unreadable name", "", page.as<char>(), true, 0, 7123,
         entry("ZORListGroup", "Invalid pointer/length to GroupName"), {}, {}},
        {"unreadable domain", "", "", false, 0, 7123, entry("ZORListGroup", "Invalid pointer to DomainID"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        int32_t domain = c.domain;
        Groups l;
        l.ret = ZORListGroup(admin.conn, admin.session, c.id, c.name, c.domainPtr ? &domain : page.as<int32_t>(), &l.rc);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(domain, c.domain) << "never rewritten";
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(sent("ZORLISTGROUP"), c.sent);
        EXPECT_EQ(groupIds(l), c.groups);
        // Failed cases hand back no rows, so stamp, registration and release apply to the others
        // only.
        if (l.rows()) {
            EXPECT_EQ(l[0].lStruct, ZOR_STRUCTID_GROUP);
            expectRegistered(l.rows(), ZOR_STRUCTID_GROUP, static_cast<int32_t>(l.count() * sizeof(_ZORGROUP_STRUCT)));
            release(l.rows());
        }
    }
}

TEST_F(UserListTest, TheInputEntryOfTheGroupListNeedsOnlyTheFlowBit) {
    // The two lists look at different trace bits before they write their input. With the flow bit
    // alone the group list writes it and the list of a user's groups does not; with the data bit
    // alone it is the other way round.
    struct Case {
        unsigned bits;
        bool group, groupsOfUser;  // an "Input" entry written
    } cases[] = {{ZOR_TRACE_FLOW, true, false}, {ZOR_TRACE_DATA, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        restart();
        level(c.bits);
        const int32_t domain = -1;
        Groups g, u;
        ZORListGroup(admin.conn, admin.session, "", "", &domain, &g.rc);
        // Looks for the entry and its values as one piece of text and compares the finding with
        // the expected flag, so an entry that should be absent fails the case as well.
        EXPECT_EQ(trace().find(entry("ZORListGroup", "Input") + "   Domain ID  -1\n   Group ID   \n   Group Name \n") !=
                      std::string::npos,
                  c.group)
            << trace();
        // Clears what the first list wrote, so the next search sees the second list's entries
        // alone.
        clearLog();
        ZORListGrpForUser(admin.conn, admin.session, "BOB", &u.rc);
        EXPECT_EQ(trace().find(entry("ZORListGrpForUser", "Input") + "   UserID        <BOB>\n") != std::string::npos,
                  c.groupsOfUser)
            << trace();
        release(g.rows());
        release(u.rows());
    }
}

TEST_F(UserListTest, GroupsOfAUserAreAskedOfTheServerEveryTime) {
    // The data bit makes the list write its rows, which the check after the first call looks for.
    level(ZOR_TRACE_DATA);
    Groups first, second;
    // ADMIN belongs to two groups, the second through the member entry spelled "admin", so the
    // lookup does not depend on letter case.
    ASSERT_EQ(ZORListGrpForUser(admin.conn, admin.session, "ADMIN", &first.rc), 0);
    EXPECT_NE(trace().find("   GroupID BUILDERS DomainID 2 GroupName Builders\n"), std::string::npos) << trace();
    ASSERT_EQ(ZORListGrpForUser(admin.conn, admin.session, "ADMIN", &second.rc), 0);
    EXPECT_EQ(calls("ZORLISTGRPFORUSER"), 2);
    EXPECT_EQ(databaseEntries(), 0) << "no cache keeps them";
    EXPECT_EQ(groupIds(first), (std::vector<std::string>{"ADMINS", "BUILDERS"}));
    EXPECT_NE(first.rows(), second.rows());
    // The first array is released before the second is read again. If both shared memory, the
    // second would no longer hold its groups.
    release(first.rows());
    EXPECT_EQ(groupIds(second), (std::vector<std::string>{"ADMINS", "BUILDERS"})) << "each its own copy";
    EXPECT_EQ(second[1].lDomainID, 2);
    release(second.rows());

    // Here an unknown user and a group without members are plain empty results with code 0, not
    // the 7123 that the user and group lists give for no match. An empty id is refused, since
    // these lists have no "not given" for it.
    struct Case {
        const char* what;
        bool ofUser;  // ZORListGrpForUser, else ZORListUsersInGrp
        std::string id;
        int32_t rc;
        std::string trace;
    } cases[] = {
        {"groups of nobody", true, "NOBODY", 0, ""},
        {"members of an empty group", false, "EMPTY", 0, ""},
        {"empty user id", true, "", 7123, entry("ZORListGrpForUser", "Invalid pointer/length to User ID")},
        {"user id of 33", true, std::string(33, 'u'), 7123, entry("ZORListGrpForUser", "Invalid pointer/length to User ID")},
        {"empty group id", false, "", 7123, entry("ZORListUsersInGrp", "Invalid pointer/length to Group ID")},
    };
    // Back to level 0, so that the expected traces can be exact and an empty result leaves none.
    level(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        _ZORRC_STRUCT rc{};
        const int32_t ret = c.ofUser ? ZORListGrpForUser(admin.conn, admin.session, c.id.c_str(), &rc)
                                     : ZORListUsersInGrp(admin.conn, admin.session, c.id.c_str(), &rc);
        EXPECT_EQ(ret, c.rc);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(trace(), c.trace);
        // An empty result did ask the server once; a refused id must not have reached it.
        EXPECT_EQ(server.log().calls().size(), c.rc == 0 ? 1u : 0u);
    }
}

TEST_F(UserListTest, MembersOfAGroup) {
    Members l;
    ASSERT_EQ(ZORListUsersInGrp(admin.conn, admin.session, "builders", &l.rc), 0);
    ASSERT_EQ(l.count(), 3);
    EXPECT_EQ(sent("ZORLISTUSERSINGRP"), std::vector<Value>{"builders"});
    // In the order of the member table. The member entered as "admin" comes back as ADMIN, with
    // the domain and name from the user's own row. GHOST has no such row and is still listed, with
    // domain 0 and an empty name, so members are not dropped for lack of a user.
    struct Want {
        const char* id;
        int32_t domain;
        const char* name;
    } want[] = {{"BOB", 2, "Bob Builder"}, {"ADMIN", 1, "Administrator"}, {"GHOST", 0, ""}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_USER);
        EXPECT_STREQ(l[i].szUserID, want[i].id);
        EXPECT_EQ(l[i].lDomainID, want[i].domain);
        EXPECT_STREQ(l[i].szUserName, want[i].name);
    }
    expectRegistered(l.rows(), ZOR_STRUCTID_USER, static_cast<int32_t>(3 * sizeof(_ZORUSER_STRUCT)));
    release(l.rows());
}

}  // namespace
