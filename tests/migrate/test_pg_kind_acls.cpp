// Kinds 6 and 9, access-control lists and their entries: each ACL made on the definition server
// with its texts prepared, assigned to the domains 1000, 2 and 1 and recorded (resumed after a
// refused assignment); each entry set in the migrated list, the entries the client refuses passed
// over; everything listed back through zorclient.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/acls.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;
using zortest::logLines;

const std::string kSource = "src/migrate/kinds/acls.cpp";

// Gives the place in acls.cpp that a message reports. Callers pass the text with its opening quote
// mark, so that the search meets the string literal itself.
std::string at(std::string_view text) { return zortest::reportedAt(kSource, text); }

// Refuses one call of the procedure after letting skip calls through: with skip 1 the first
// succeeds and the second fails. The tests see it as API code 7015 with external code -1.
zorls::Fault lostSession(const std::string& procedure, int skip = 0) {
    return zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on(procedure).skipping(skip);
}

class ACLsTest : public DefinitionKindTest {
protected:
    // Fetch, define and record run as one, and the result keeps the return code of each, so a test
    // can see that recording still happened after a failed define.
    auto acls() { return runKind<ACLRecord>(GetACLs, DefineACLsToQV8, RecordACLs); }
    auto entries() { return runKind<ACLUserRecord>(GetACLUsers, DefineACLUsersToQV8, RecordACLUsers); }
    // The rows of ZORListACL as "code name [description] user kind set domain".
    std::vector<std::string> listed(int32_t domain, int32_t code) {
        _ZORRC_STRUCT rc{};
        std::vector<std::string> lines;
        // A failed listing comes back as no lines, which a test expecting rows reports as a
        // mismatch.
        if (ZORListACL(cb->ApiConnection, cb->ApiSession, &domain, &code, "ENU", &rc) != 0) return lines;
        // The rows stay in the client's memory until ZORFree, so each is formatted into a string
        // of its own before that call.
        const auto* rows = static_cast<const _ZORACLINFO_STRUCT*>(rc.pParam1);
        for (int32_t k = 0; k < rc.lParam1; ++k)
        {
            char line[512];
            std::snprintf(line, sizeof line, "%d %s [%s] %s %d %d %d", rows[k].lACLCode, rows[k].szACLName,
                          rows[k].szACLDesc, rows[k].szUserID, rows[k].sUserKind, rows[k].lPrivSetCode,
                          rows[k].lDomainID);
            lines.push_back(line);
        }
        // The release gets its own return structure, so that rc still holds the pointer being
        // freed.
        _ZORRC_STRUCT freed{};
        ZORFree(cb->ApiConnection, cb->ApiSession, rc.pParam1, &freed);
        return lines;
    }
};

TEST_F(ACLsTest, AnEmptyDescriptionIsSentAsOneBlankAndOnlyTheNamesTrailingBlanksAreCut) {
    // Zeroed records leave the first description empty, which is the case under test. Define is
    // called directly, so no rows are needed in the old database.
    ACLRecord r[2]{};
    r[0].lOldCode = 1;
    copyField(r[0].szName, "  LEADING  ");
    r[1].lOldCode = 2;
    copyField(r[1].szName, "PLAIN");
    copyField(r[1].szDesc, " two  blanks ");
    ASSERT_EQ(DefineACLsToQV8(cb.get(), 2, r), 0) << cb->ErrorMessage;
    // The name loses its two trailing blanks and keeps the leading ones, whereas the second
    // description keeps both. New codes count up from 1000 in the order of the array.
    EXPECT_EQ(server.table("ACLS"),
              (std::vector<Row>{{1000, "ENU", "  LEADING", " "}, {1001, "ENU", "PLAIN", " two  blanks "}}));
    // Each list is assigned to all three domains before the next list is begun.
    EXPECT_EQ(server.table("DOMAINACLS"),
              (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}, {1000, 1001}, {2, 1001}, {1, 1001}}));
    // Only the part of the log for the first list is compared; the expected text is built once
    // more just to get its length.
    EXPECT_EQ(logText().substr(0, logLines({"DefineACLsToQV8 Entered", "Calling ZORDEfineACL. ACL Name:   LEADING",
                                         "Return from ZORDefineACL: 0", "AddACLToDomain Entered",
                                         "Calling ZORDefineDomainACL: 1000 1000", "ZORDefineDomainACL return code: 0",
                                         "Calling ZORDefineDomainACL: 2 1000", "ZORDefineDomainACL return code: 0",
                                         "Calling ZORDefineDomainACL: 1 1000", "ZORDefineDomainACL return code: 0",
                                         "AddACLToDomain Exited"})
                                      .size()),
              logLines({"DefineACLsToQV8 Entered", "Calling ZORDEfineACL. ACL Name:   LEADING",
                     "Return from ZORDefineACL: 0", "AddACLToDomain Entered", "Calling ZORDefineDomainACL: 1000 1000",
                     "ZORDefineDomainACL return code: 0", "Calling ZORDefineDomainACL: 2 1000",
                     "ZORDefineDomainACL return code: 0", "Calling ZORDefineDomainACL: 1 1000",
                     "ZORDefineDomainACL return code: 0", "AddACLToDomain Exited"}));
    // Asked for domain 0, the listing gives each list once with domain 0. The user is empty as
    // there are no entries yet, hence the two blanks after the bracket.
    EXPECT_EQ(listed(0, -1), (std::vector<std::string>{"1000   LEADING [ ]  0 0 0", "1001 PLAIN [ two  blanks ]  0 0 0"}));
    EXPECT_EQ(itemsReported(), 2u);
}

TEST_F(ACLsTest, TheSecondOfThreeRefusedLeavesTheFirstRecordedAndTheThirdUntried) {
    old.acls({{1, "FIRST", "one"}, {2, "SECOND", "two"}, {3, "THIRD", "three"}});
    // Lets FIRST through and refuses SECOND.
    server.inject(lostSession("ZORDEFINEACL", 1));
    auto run = acls();
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 3);
    EXPECT_EQ(run.total, 3);
    EXPECT_EQ(run.define, ZOR_MIGERR_DEFINE_ACL);
    // Recording runs after the failed define and covers what was finished, so FIRST is not made
    // again by a later run.
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_STREQ(cb->ErrorInserts, "22036,7015,-1,SECOND");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineACL() ACLName: SECOND API Return Code: 7015, External Return Code: -1 " +
                  at("\"Error in ZORDefineACL()") + "\n");
    // One call each for FIRST and SECOND; a third would mean the kind went on after the refusal.
    EXPECT_EQ(callsOf("ZORDEFINEACL"), 2u);
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"1", "1000"}}));
    // No list is left half made: FIRST is recorded and SECOND was refused before it existed.
    EXPECT_EQ(rowsOf("kovpendingdefs"), std::vector<Row>{});
}

TEST_F(ACLsTest, ARefusedAssignmentIsResumedWithTheListMadeBefore) {
    old.acls({{5, "CLAIMS", "claims desk"}});
    // The assignment to domain 1000 succeeds and the one to domain 2 is refused, so the list
    // exists on the server but is incomplete.
    server.inject(lostSession("ZORDEFINEDOMAINACL", 1));
    auto first = acls();
    EXPECT_EQ(first.define, ZOR_MIGERR_DEFINE_ACL);
    EXPECT_STREQ(cb->ErrorInserts, "22036,7015,-1,CLAIMS");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineDomainACL() ACL Code: 1000, DomainID: 2API Return Code: 7015, External Return Code: "
              "-1 " + at("\"Error in ZORDefineDomainACL()") + "\n");
    // Domain 1 is not tried once domain 2 has been refused.
    EXPECT_EQ(callsOf("ZORDEFINEDOMAINACL"), 2u);
    // A list is recorded only when its assignments are complete, so the next run fetches it again.
    EXPECT_EQ(rowsOf("qv2zoracls"), std::vector<Row>{});

    auto second = acls();
    EXPECT_EQ(second.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(second.record, 0) << cb->ErrorMessage;
    // The count covers both runs: the second reuses code 1000 and does not define the list anew,
    // which would have given it a second code.
    EXPECT_EQ(callsOf("ZORDEFINEACL"), 1u);
    // Domain 1000 appears once although it was already assigned in the first run.
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"5", "1000"}}));
    // Domain -1 gives a line for each assignment, unlike domain 0 above.
    EXPECT_EQ(listed(-1, -1), (std::vector<std::string>{"1000 CLAIMS [claims desk]  0 0 1000",
                                                        "1000 CLAIMS [claims desk]  0 0 2",
                                                        "1000 CLAIMS [claims desk]  0 0 1"}));
}

TEST_F(ACLsTest, EntriesAreSetWithSetOneAsTwelveAndAnEntryTheClientRefusesIsPassedOver) {
    old.acls({{5, "CLAIMS", "claims desk"}});
    old.patrons({{10, "ALICE", 0, "pw-alice", 3, 1, 1},
                 {11, "ADMIN", 0, "pw-admin", 3, 1, 1},
                 {20, "CLERKS", 2, "", 3, 1, 1}});
    old.aclEntries({{5, 10, 1}, {5, 11, 3}, {5, 20, 3}});
    // Old set 3 becomes 5 through this mapping, while set 1 is mapped to 1 but its entry is
    // expected with 12.
    old.privSetMappings({{1, 1}, {3, 5}});
    // Entries are set under the mapped name, so ADMIN goes to the client as zoradmin, the name it
    // refuses with 7123.
    old.userMappings({{10, "ALICE"}, {11, "zoradmin"}, {20, "CLERKS"}});
    // The lists must be migrated first, because an entry is set under the new code of its list.
    ASSERT_EQ(acls().record, 0) << cb->ErrorMessage;

    // Any other refusal ends the kind at its entry.
    server.inject(lostSession("ZORSETACL"));
    auto refused = entries();
    ASSERT_EQ(refused.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(refused.n, 3);
    // Entries report no total, unlike the lists, where it equals the number fetched.
    EXPECT_EQ(refused.total, -1);
    EXPECT_EQ(refused.define, ZOR_MIGERR_DEFINE_ACL);
    // The last insert is the new code of the list; for a refused list it is the name.
    EXPECT_STREQ(cb->ErrorInserts, "22036,7015,-1,1000");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORSetACL() ACL Code: 1000, UserName: ALICE API Return Code: 7015, External Return Code: -1 " +
                  at("\"Error in ZORSetACL()") + "\n");
    EXPECT_EQ(rowsOf("qv2zoraclusers"), std::vector<Row>{});

    // Clears what the failed run reported, so that the count below belongs to the next run alone.
    progress().clear();
    const size_t logged = logText().size();
    auto run = entries();
    ASSERT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(server.table("ACLENTRIES"), (std::vector<Row>{{1000, 0, "ALICE", 12}, {1000, 2, "CLERKS", 5}}));
    // Patron 11 is missing here: an entry passed over is not recorded as migrated.
    EXPECT_EQ(rowsOf("qv2zoraclusers"), (std::vector<Row>{{"5", "10"}, {"5", "20"}}));
    EXPECT_EQ(itemsReported(), 2u);
    EXPECT_EQ(logText().substr(logged),
              logLines({"DefineACLUsersToQV8 Entered", "Calling ZORSetACL. ACLCode: 1000, UserName: ALICE",
                     "ZORSetACL return code: 0", "Calling ZORSetACL. ACLCode: 1000, UserName: zoradmin",
                     "ZORSetACL return code: 7123",
                     "***Warning*** ZORSetACL refused the entry of zoradmin in ACL 1000: the entry is not migrated",
                     "Calling ZORSetACL. ACLCode: 1000, UserName: CLERKS", "ZORSetACL return code: 0",
                     "***Warning*** 1 ACL entries refused by ZORSetACL and not migrated",
                     "DefineACLUsersToQV8 Exit"}));
    EXPECT_EQ(listed(1000, 1000), (std::vector<std::string>{"1000 CLAIMS [claims desk] ALICE 0 12 1000",
                                                            "1000 CLAIMS [claims desk] CLERKS 2 5 1000"}));

    // The entry passed over blocks no later run.
    auto again = entries();
    // Only the unrecorded entry is fetched again. It is refused once more, and the run still ends
    // with 0.
    EXPECT_EQ(again.n, 1);
    EXPECT_EQ(again.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(again.record, 0) << cb->ErrorMessage;
}

TEST_F(ACLsTest, NoEntriesStillLogOnAndWriteBothEntriesWithoutAGroupOfTheirOwn) {
    auto run = entries();
    EXPECT_EQ(run.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.n, 0);
    EXPECT_EQ(run.total, -1);
    EXPECT_EQ(run.array, nullptr);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(logText(), logLines({"DefineACLUsersToQV8 Entered", "DefineACLUsersToQV8 Exit"}));
    // The logon comes before the entries are looked at, so it happens even when there are none,
    // and nothing else reaches the server.
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLOGON"}));
    EXPECT_TRUE(progress().empty());
}

}  // namespace

namespace {

// Looks for one row among possibly many, since the whole run may record rows besides those the
// test put in.
bool holds(const std::vector<Row>& rows, const Row& row) {
    for (const Row& r : rows)
        if (r == row) return true;
    return false;
}

TEST_F(ACLsTest, TheLibrarysKindTableRunsSetsListsAndEntriesInOneRun) {
    // The length is given explicitly because the value begins with zero bytes; without it the
    // string would end up empty.
    old.privSets({{7, "CLERK", "desk clerks", zorls::Value::binary(std::string("\0\0\x01", 3))}});
    old.acls({{5, "CLAIMS", "claims desk"}});
    old.patrons({{10, "ALICE", 0, "pw-alice", 7, 1, 1}});
    old.aclEntries({{5, 10, 7}});
    old.userMappings({{10, "ALICE"}});  // as the user kind leaves it
    // The entry needs the new codes of both its set and its list, so it can only come out right if
    // those two kinds run before it.
    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_TRUE(holds(rowsOf("qv2zorprivs"), {"7", "1000"}));
    EXPECT_TRUE(holds(rowsOf("qv2zoracls"), {"5", "1000"}));
    EXPECT_TRUE(holds(rowsOf("qv2zoraclusers"), {"5", "10"}));
    // The first 1000 is the list and the last one the set that old code 7 became; the two are
    // numbered separately and happen to start alike.
    EXPECT_EQ(server.table("ACLENTRIES"), (std::vector<Row>{{1000, 0, "ALICE", 1000}}));
    // Sets are assigned to the same three domains, and in the same order, as the lists.
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
}

}  // namespace
