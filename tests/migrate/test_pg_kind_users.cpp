// Kinds 7 and 8: the old users and groups made in the new system, then the groups' members, on the
// old database and the definition server; migrated users log on with their old passwords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"
#include "kinds_fixture.h"
#include "migrate/kinds/users.h"
#include "secrets.h"
#include "userdefs.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;

// Renders one text as a whole log entry through logLines; the tests join entries with + to demand
// that they follow one another directly.
std::string entry(const std::string& text) { return zortest::logLines({text}); }

// Expected once in the users' define step, right after the Entered entry and before the first
// call.
const std::string kNotApplied =
    entry("***Warning*** The privilege set 0 chosen for the migrated users is not applied: each user keeps its own");

// Both kinds run against one fixture: the users' run maps ids 10, 11, 12 and 20, then the members'
// run puts three users into CLERKS. Helpers read back the mapping tables and the server's USERS
// rows, and logon shows that a migrated password works.
class UserKindTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        // What kinds 3 to 5 recorded: old privilege sets 3 and 4 are the new sets 1 and 10, object
        // server 1 is resource manager 11, its collection 4 the new collection 40.
        old.mapped("qv2zorprivs", {"qvprivcode", "zorprivcode"}, {{3, 1}, {4, 10}});
        old.mapped("qv2zorrms", {"qvoscode", "zorrmcode"}, {{1, 11}});
        old.mapped("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}, {{1, 4, 40}});
        old.expiration("2031-12-31");
        // After the id and the name come 1 for a group, the password, the old privilege set,
        // object server and collection. ALICE's 3, 1, 4 should end as set 1, manager 11,
        // collection 40.
        old.patrons({{10, "ALICE", 0, "pw-alice-10", 3, 1, 4},
                     {11, "BOB", 0, "pw-bob-11", 4, 1, 4},
                     {12, "CAROL", 0, "pw-carol-12", 4, 1, 4},
                     {20, "CLERKS", 1, "", 3, 0, 0}});
        old.memberships({{20, 10}, {20, 11}, {20, 12}});
    }
    std::vector<Row> usersMapped() {
        // Values come back as text, hence "10" in the expectations; rtrim takes off blanks that
        // would spoil the comparison.
        return qv7.query("SELECT qvuserid, rtrim(zoruserid) FROM \"QV7ADMIN\".qv2zorusers ORDER BY 1");
    }
    std::vector<Row> membersMapped() {
        return qv7.query("SELECT rtrim(groupid), rtrim(userid) FROM \"QV7ADMIN\".qv2zorgroups ORDER BY 1, 2");
    }
    // The migrated users of USERS (the administrator's row aside), the password column left out.
    std::vector<Row> newUsers() {
        std::vector<Row> rows;
        for (Row r : server.table("USERS")) {
            if (r.at(0) == zorls::Value("QV8ADMIN")) continue;
            // Later columns move down by one: the description, fourth in USERS, is at(2) in these
            // rows. r is a copy, so the server's table keeps its column.
            r.erase(r.begin() + 1);
            rows.push_back(r);
        }
        return rows;
    }
    // A logon of `user` with `password` through zorclient: its result.
    int32_t logon(const char* user, const char* password) {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORConnect(cb->QV8DBName, cb->QV8AdminID, cb->QV8AdminPW, nullptr, 0, &rc), 0);
        // The handle comes back in pParam1 and has to be taken out before rc is cleared for the
        // next call; the session below likewise.
        auto* connection = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        rc = _ZORRC_STRUCT{};
        EXPECT_EQ(ZORSetPath2(connection, connection->hstmt, cb->QV8SchemaID, &rc), 0);
        rc = _ZORRC_STRUCT{};
        const int32_t result = ZORLogon(connection, user, password, "", "Logon test", "ENU", &rc);
        // Only a successful logon has a session to end, but the disconnect follows in both cases,
        // so tests of a wrong password leave no connection behind.
        if (result == 0) {
            void* session = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1)->hSession;
            rc = _ZORRC_STRUCT{};
            EXPECT_EQ(ZORLogoff(connection, session, &rc), 0);
        }
        rc = _ZORRC_STRUCT{};
        EXPECT_EQ(ZORDisconnect(connection, &rc), 0);
        return result;
    }
};

TEST_F(UserKindTest, UsersAndAnEmptyGroupThenItsThreeMembersOneCallEach) {
    auto users = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    ASSERT_EQ(users.fetch, 0) << cb->ErrorMessage;
    // Three users and the group: groups travel through the same records and the same step.
    EXPECT_EQ(users.n, 4);
    EXPECT_EQ(users.total, 4);
    EXPECT_EQ(users.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(users.record, 0) << cb->ErrorMessage;
    // New set 1 gives domain 1, set 10 domain 1000; ACL 3 and the own set as the grant set.
    const zorls::Value none;
    // ALICE's old set 3 became set 1 and with it domain 1; BOB and CAROL have old set 4, so set 10
    // and domain 1000.
    EXPECT_EQ(newUsers(), (std::vector<Row>{{"ALICE", 0, "ALICE", 1, 1, 1, 3, 11, 40, "2031-12-31", none},
                                            {"BOB", 0, "BOB", 1000, 10, 10, 3, 11, 40, "2031-12-31", none},
                                            {"CAROL", 0, "CAROL", 1000, 10, 10, 3, 11, 40, "2031-12-31", none}}));
    EXPECT_EQ(server.table("GROUPS"), (std::vector<Row>{{"CLERKS", "CLERKS", 2}}));
    EXPECT_EQ(server.table("GROUPMEMBERS"), std::vector<Row>{});
    EXPECT_EQ(usersMapped(), (std::vector<Row>{{"10", "ALICE"}, {"11", "BOB"}, {"12", "CAROL"}, {"20", "CLERKS"}}));
    EXPECT_EQ(itemsReported(), 4u);
    // Compares the field's full 33 bytes, so a password with only its first byte cleared and the
    // rest still in memory would be caught.
    for (int32_t i = 0; i < users.n; ++i)
        EXPECT_EQ(std::string(users.array.get()[i].szPassword, sizeof users.array.get()[i].szPassword),
                  std::string(33, '\0'));

    // Follows the users' run because each call names a group and a user which that run created.
    auto members = runKind<GroupMemberRecord>(GetGroups, DefineUsersInGroupToQV8, RecordGroups);
    ASSERT_EQ(members.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(members.n, 3);
    // Equal to n here because there are no ACL entries; the total includes those too.
    EXPECT_EQ(members.total, 3);
    EXPECT_EQ(members.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(members.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(server.table("GROUPMEMBERS"),
              (std::vector<Row>{{"CLERKS", "ALICE"}, {"CLERKS", "BOB"}, {"CLERKS", "CAROL"}}));
    EXPECT_EQ(membersMapped(), (std::vector<Row>{{"CLERKS", "ALICE"}, {"CLERKS", "BOB"}, {"CLERKS", "CAROL"}}));

    // No "returned" entries: every call succeeded.
    EXPECT_EQ(logText(), entry("DefineUsersToQV8 Entered") + kNotApplied +
                             entry("Calling ZORDefineUser. UserName: ALICE") +
                             entry("Calling ZORDefineUser. UserName: BOB") +
                             entry("Calling ZORDefineUser. UserName: CAROL") +
                             entry("Calling ZORDefineGroup. GroupName: CLERKS") + entry("DefineUsersToQV8 Exited") +
                             entry("DefineUsersInGroupToQV8 Entered") +
                             entry("Calling ZORDefineGroup. Group: CLERKS user: ALICE") +
                             entry("Calling ZORDefineGroup. Group: CLERKS user: BOB") +
                             entry("Calling ZORDefineGroup. Group: CLERKS user: CAROL") +
                             entry("DefineUsersInGroupToQV8 Exited"));

    // Everything is mapped: a second run finds nothing.
    auto again = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    EXPECT_EQ(again.n, 0);
    auto againMembers = runKind<GroupMemberRecord>(GetGroups, DefineUsersInGroupToQV8, RecordGroups);
    EXPECT_EQ(againMembers.n, 0);
}

TEST_F(UserKindTest, AMigratedUserLogsOnWithItsOldPasswordThatIsInNoFileOrMessage) {
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    scan.add("pw-alice-10").add("pw-bob-11").add("pw-carol-12");
    auto users = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    ASSERT_EQ(users.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(logon("ALICE", "pw-alice-10"), 0);
    // BOB's password on ALICE's account must fail, which shows that a logon is really checked and
    // that passwords were not mixed up between rows.
    EXPECT_NE(logon("ALICE", "pw-bob-11"), 0);
    EXPECT_EQ(logon("BOB", "pw-bob-11"), 0);
    // Searched after the logons, so files left by those calls are covered as well.
    EXPECT_EQ(scan.inTree(cwd.path()), "");
    EXPECT_EQ(scan.inBlock(*cb), "");
    EXPECT_EQ(scan.inText(cb->ErrorInserts, "inserts"), "");
}

TEST_F(UserKindTest, AUserOrMemberTheNewSystemHasIsRecordedWithAWarningAndTheKindGoesOn) {
    // Same id as old user 11, but its own description, which tells afterwards whether the row was
    // overwritten.
    zorls::newls::seed(server, "USERS", {{"BOB", "", 0, "Bob of the new system", 5}});
    auto users = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    EXPECT_EQ(users.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(usersMapped(), (std::vector<Row>{{"10", "ALICE"}, {"11", "BOB"}, {"12", "CAROL"}, {"20", "CLERKS"}}));
    EXPECT_EQ(newUsers().at(0).at(2), zorls::Value("Bob of the new system"));
    // One joined search string: the four entries must be adjacent and in this order, with CAROL's
    // call showing that the step went on.
    EXPECT_NE(logText().find(entry("Calling ZORDefineUser. UserName: BOB") +
                             entry("ZORDefineUser returned: 7015 UserName: BOB") +
                             entry("***Warning*** BOB exists in the new system and is taken as it is") +
                             entry("Calling ZORDefineUser. UserName: CAROL")),
              std::string::npos)
        << logText();
    EXPECT_EQ(itemsReported(), 4u);

    zorls::newls::seed(server, "GROUPMEMBERS", {{"CLERKS", "BOB"}});
    auto members = runKind<GroupMemberRecord>(GetGroups, DefineUsersInGroupToQV8, RecordGroups);
    EXPECT_EQ(members.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(membersMapped(), (std::vector<Row>{{"CLERKS", "ALICE"}, {"CLERKS", "BOB"}, {"CLERKS", "CAROL"}}));
    EXPECT_NE(logText().find(entry("ZORDefineGroup Returned: 7015 Group: CLERKS User: BOB") +
                             entry("***Warning*** BOB is a member of group CLERKS in the new system already")),
              std::string::npos)
        << logText();
}

TEST_F(UserKindTest, AUserTheClientRefusesIsSkippedUnmappedWithAWarning) {
    // The leading blank makes the client answer 7123. Unlike an existing user, BOB then gets no
    // mapping row, because there is no new user to point to.
    qv7.exec("UPDATE \"QV7ADMIN\".kovpatrons SET password = ' leading blank' WHERE userid = 11");
    auto users = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    EXPECT_EQ(users.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(usersMapped(), (std::vector<Row>{{"10", "ALICE"}, {"12", "CAROL"}, {"20", "CLERKS"}}));
    EXPECT_NE(logText().find(entry("ZORDefineUser returned: 7123 UserName: BOB") +
                             entry("***Warning*** BOB is refused by the new system (its name or password) and is not "
                                   "migrated")),
              std::string::npos)
        << logText();
    // The warning names the user, but the rejected password has to stay out of the log.
    EXPECT_EQ(logText().find("leading blank"), std::string::npos);
}

TEST_F(UserKindTest, AFailingDefinitionEndsTheKindAndTheUsersBeforeItAreRecorded) {
    // Replaces the procedure for this test: input 11 holds the user id, BOB is refused and others
    // go on to the normal procedure. 7015 is also the code logged for an existing user, so the
    // external code -30081 is what sets this failure apart.
    server.onCall("ZORDEFINEUSER", [](zorls::Call& c) {
        if (zorls::cells::textOf(c.in(11)) == "BOB") return c.setCodes(7015, 0, -30081);
        zorls::defineUserProcedure(c);
    });
    auto users = runKind<UserRecord>(GetUsers, DefineUsersToQV8, RecordUsers);
    EXPECT_EQ(users.define, ZOR_MIGERR_DEFINE_USER_GROUP);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_USER_GROUP);
    EXPECT_STREQ(cb->ErrorInserts, "22068,7015,-30081,BOB");
    // rfind from position 0 is a prefix test; the line number that follows is left open.
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in ZORDefineUser/Group() User/Group Name: BOBAPI Return Code: "
                                                   "7015, External Return Code: -30081 (ZORPMISD ",
                                                   0),
              0u)
        << cb->ErrorMessage;
    EXPECT_EQ(users.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(usersMapped(), (std::vector<Row>{{"10", "ALICE"}}));
    // The wipe covers CAROL too, whose turn never came.
    for (int32_t i = 0; i < users.n; ++i) EXPECT_EQ(users.array.get()[i].szPassword[0], '\0') << i;
}

TEST_F(UserKindTest, TrailingBlanksAreCutFromTheIdAndTheName) {
    UserRecord r{};
    r.lOldUserID = 30;
    // The record goes straight to the define step, so this is a new set code already, not an old
    // one to be mapped.
    r.lPrivSetCode = 1;
    std::strcpy(r.szName, "ERIN   ");
    std::strcpy(r.szPassword, "pw-erin-30");
    UserRecord group{};
    group.lOldUserID = 31;
    group.lKind = 1;
    std::strcpy(group.szName, "TEAM  ");
    UserRecord records[] = {r, group};
    ASSERT_EQ(DefineUsersToQV8(cb.get(), 2, records), 0) << cb->ErrorMessage;
    EXPECT_EQ(newUsers(), (std::vector<Row>{{"ERIN", 0, "ERIN", 1, 1, 1, 3, 0, 0, "", zorls::Value()}}));
    EXPECT_EQ(server.table("GROUPS"), (std::vector<Row>{{"TEAM", "TEAM", 2}}));
    // The blanks are cut in the caller's record, not just in the call's arguments, so whoever
    // reads the record later sees the short name.
    EXPECT_STREQ(records[0].szName, "ERIN");
    EXPECT_EQ(logon("ERIN", "pw-erin-30"), 0);
}

TEST_F(UserKindTest, TheMembershipsTotalCountsTheACLEntriesToMigrate) {
    // No memberships to migrate, two ACL entries whose list, set and users are mapped.
    qv7.exec("DELETE FROM \"QV7ADMIN\".kovpatrongroup");
    old.mapped("qv2zoracls", {"qvaclcode", "zoraclcode"}, {{5, 1005}});
    old.mapped("qv2zorusers", {"qvuserid", "zoruserid"}, {{10, "ALICE"}, {11, "BOB"}});
    // List 5 with users 10 and 11 under sets 3 and 4; those sets were mapped in SetUp.
    old.aclEntries({{5, 10, 3}, {5, 11, 4}});
    auto members = runKind<GroupMemberRecord>(GetGroups, DefineUsersInGroupToQV8, RecordGroups);
    EXPECT_EQ(members.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(members.n, 0);
    EXPECT_EQ(members.total, 2);
    // With no rows the fetch succeeds and hands over no array.
    EXPECT_EQ(members.array.get(), nullptr);
}

}  // namespace
