// The old library server's security, storage and routing definitions through the statements of
// ZORPMIC7: what each kind still has to migrate, what its cursor delivers into which field, the
// mapping rows that later kinds read, and the old passwords that must stay out of everything but
// the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "migrate/mapping/mappingtables.h"
#include "olddb_fixture.h"
#include "migrate/sql/bind.h"
#include "migrate/sql/bindfile.h"
#include "migrate/sql/zorpmic7.h"
#include "secrets.h"
#include "tempdir.h"

namespace {

using namespace zormig;
using namespace zormig::sql;
using zorls::Row;
using zortest::PgDatabase;

using zortest::str;

std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out += str("%02x", bytes[k]);
    return out;
}

// The set 7 bitmap: 50 bytes with zero bytes among them; set 8's: 10 bytes.
std::string bitmap7() {
    std::string b(50, '\0');
    // Indexes 1, 5, 9 and so on up to 49 are zero and the others hold 0xA0 plus the index, so the
    // bitmap begins a0 00 a2 a3 a4 00. A copy that stopped at a zero byte would lose the rest, and
    // a shifted one would show different values.
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>(k % 4 == 1 ? 0 : 0xA0 + k);
    return b;
}
// This literal must stay without zero bytes, since a std::string built from one ends at the first
// zero. Its ten bytes leave forty of the fifty compared later to be filled with zeros.
const std::string kBitmap8 = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xff";

// An old system with something of every kind: rows still to migrate, rows whose object server,
// ACL, privilege set or user has no mapping, and the old system's predefined rows. Object servers
// 1 and 2 are paired with resource managers 11 and 12; 3 is not.
constexpr const char* kOldSystem = R"(
INSERT INTO KOVOBJSERVERS VALUES (1, 'OSONE', 'first server'), (2, 'OSTWO', 'second server'),
    (3, 'OSTHREE', 'not paired');
INSERT INTO KOVCOLLNAME VALUES (1, 0, 'NONE'), (1, 1, 'SYSTEM'), (1, 4, 'INVOICES'), (2, 3, 'ARCHIVE'),
    (3, 1, 'LOST');
INSERT INTO KOVREPLICATE (OBJSERVCODE, SMSCOLLCODE, SEQUENCENUM, TARGETOBJSERVCODE, TARGETSMSCOLLCODE)
    VALUES (1, 4, 7, 2, 3), (2, 3, 6, 1, 4), (2, 3, 5, 1, 4), (1, 4, 1, 3, 1);
INSERT INTO KOVLANGS VALUES ('DEU', 'German'), ('ENU', 'English'), ('FRA', 'French');
INSERT INTO KOVCONTENTCLASS VALUES (0, 'UNKNOWN', 'Unknown', 'application/octet-stream'),
    (5, 'TIFF', 'Tagged image', 'image/tiff'), (7, 'NOTE', NULL, NULL);
INSERT INTO KOVPRIVSETS VALUES (0, 'ALLPRIV', 'everything', '\xff'), (1, 'NOPRIV', 'nothing', '\x00'),
    (3, 'USER', 'a user', '\x0f'), (4, 'VIEWER', 'a viewer', '\x01');
INSERT INTO KOVACLNAMES VALUES (2, 'PUBLIC', 'everyone'), (5, 'CLAIMS', 'claims desk'), (6, 'AUDIT', 'audit trail');
INSERT INTO KOVPATRONS (USERID, USERNAME, USERKIND, PASSWORD, PRIVSETCODE, OBJSERVCODE, SMSCOLLCODE) VALUES
    (0, 'PUBLIC', 0, 'pw-public-00', 0, 1, 1), (10, 'ALICE', 0, 'pw-alice-10', 7, 1, 4),
    (11, 'BOB', 0, 'pw-bob-11', 8, 2, 3), (12, 'CAROL', 0, 'pw-carol-12', 7, 3, 1),
    (13, 'DAVE', 0, 'pw-dave-13', 9, 1, 1), (20, 'CLERKS', 1, '', 7, 3, 1), (21, 'AUDITORS', 2, '', 9, 1, 1);
INSERT INTO KOVPATRONGROUP (GROUPUSERID, PATRONUSERID) VALUES (20, 10), (20, 11), (20, 12), (21, 10);
INSERT INTO KOVACCESSLIST (ACCESSLISTCODE, USERID, PRIVSETCODE) VALUES (2, 0, 0), (5, 10, 7), (5, 20, 8),
    (6, 11, 3), (6, 12, 7), (6, 10, 9), (7, 11, 7), (0, 10, 7);
INSERT INTO KOVSYSSETTINGS VALUES (1, '2031-12-31');
INSERT INTO KOVWORKBASKETS VALUES
    ('WB00000000000001', 'INTAKE', 5, '2001-02-03 04:05:06.000042', '2002-03-04 05:06:07.123456', 1001, 1002, 1003),
    ('WB00000000000002', 'REVIEW', 2, '2003-01-01 00:00:00', '2003-01-02 23:59:59.5', 2001, 2002, 2003),
    ('WB00000000000003', 'ORPHAN', 9, '2003-01-01 00:00:00', '2003-01-01 00:00:00', 0, 0, 0);
INSERT INTO KOVWORKFLOWS VALUES
    ('WF00000000000001', 'CLAIMFLOW', 6, '2004-05-06 07:08:09.000001', '2005-06-07 08:09:10.999999'),
    ('WF00000000000002', 'EMPTYFLOW', 5, '2006-01-01 00:00:00', '2006-01-01 00:00:01'),
    ('WF00000000000003', 'LOSTFLOW', 9, '2006-01-01 00:00:00', '2006-01-01 00:00:00');
INSERT INTO KOVWFSTEPS VALUES ('WF00000000000001', 1, 'WB00000000000002'), ('WF00000000000001', 2, 'WB00000000000001'),
    ('WF00000000000003', 1, 'WB00000000000001');
)";

const Sqlca& c7Sqlca() { return c7::zorpmic7().package.sqlca(); }

// Reads a cursor into an array one longer than `rows`: the fetch after the last row must give 100.
template <class R>
std::vector<R> readAll(const std::function<int32_t(int32_t, R*)>& cursor, int32_t rows) {
    std::vector<R> records(static_cast<size_t>(rows) + 1);  // zeroed
    EXPECT_EQ(cursor(0, nullptr), 0) << "open";
    size_t n = 0;
    int32_t rc = 0;
    while (n < records.size() && (rc = cursor(1, &records[n])) == 0) ++n;
    // The loop also ends when the spare slot is filled, and then rc is still 0, so a cursor with
    // more rows than counted fails here. One with fewer passes this check and is caught by the
    // caller, which compares the rows or their number.
    EXPECT_EQ(rc, kSqlNoRow) << "the cursor delivered " << n << " rows, counted " << rows;
    EXPECT_EQ(cursor(2, nullptr), 0) << "close";
    records.resize(n);
    return records;
}

class OldDefinitionsTest : public zortest::OldDatabaseTest {
protected:
    // The old database as the verification leaves it, with the old system's rows and the wizard's
    // object-server pairs.
    void SetUp() override {
        OldDatabaseTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone. Without this
        // check the script would go on to run against a database that was not set up.
        if (HasFatalFailure()) return;
        qv7.execScriptAsOwner(kOldSystem);
        qv7.into("kovprivsets", {"privsetcode", "privsetname", "privsetdesc", "privbitmap"})
            .add({7, "CLERK", "desk clerks", zorls::Value::binary(bitmap7())})
            .add({8, "READER", "read only", zorls::Value::binary(kBitmap8)});
        // Object server 3 stays without a pair, so its collection, the replica rule towards it and
        // the user CAROL must be left out by the cursors.
        ASSERT_EQ(InsertRMMapping(1, 11), 0);
        ASSERT_EQ(InsertRMMapping(2, 12), 0);
        Commit();
    }

    // The rows the old system defines for itself, mapped as the migration's default rows are.
    static void addDefaultRows() {
        EXPECT_EQ(InsertLangMapping("ENU"), 0);
        // The right-hand numbers turn up again in later kinds: old set 3 becomes 10, which is the
        // set shown in BOB's ACL entry. Set 9 gets no mapping in any test, so whatever refers to
        // it shows how an unmapped set is treated.
        for (auto [oldCode, newCode] : {std::pair{0, 2}, {1, 1}, {3, 10}, {4, 6}})
            EXPECT_EQ(InsertPrivSetMapping(oldCode, newCode), 0);
        EXPECT_EQ(InsertACLMapping(2, 2), 0);
        EXPECT_EQ(InsertUserMapping(0, "ZORPUBLC"), 0);
        EXPECT_EQ(InsertACLUserMapping(2, 0), 0);
        EXPECT_EQ(InsertDefaultContentClassMapping(0, 1), 0);
    }
    // Work baskets and workflows need a mapped ACL to be delivered. This gives a test that does
    // not go through the ACL kind the same codes that kind would record, 105 and 106.
    static void mapACLs() {
        EXPECT_EQ(InsertACLMapping(5, 105), 0);
        EXPECT_EQ(InsertACLMapping(6, 106), 0);
    }
};

// ---------------------------------------------------------------------------------------------

// One kind of definition: its count and cursor of the rows still to migrate (each row shown as a
// line), the insert that records a row, and the count of its mapping table (none for a list).
struct Kind {
    const char* name;
    int32_t (*count)(int32_t*);
    std::function<std::vector<std::string>(int32_t rows, bool record)> read;
    std::vector<std::string> rows;
    int32_t (*mappings)(int32_t*);
    int32_t mapped;  // rows of the mapping table once the kind is recorded
};

// Wraps a cursor of one record type in a function without that type, so that kinds with different
// records fit in one table. A list passes an empty record function, which would throw if called;
// such kinds must be read with recording false.
template <class R>
std::function<std::vector<std::string>(int32_t, bool)> reader(int32_t (*cursor)(int32_t, R*),
                                                             std::function<std::string(const R&)> show,
                                                             std::function<int32_t(const R&)> record) {
    return [=](int32_t rows, bool recording) {
        std::vector<std::string> lines;
        // readAll has fetched the last row and closed the cursor before the loop starts, so the
        // inserts do not change the mapping tables under an open cursor.
        for (const R& r : readAll<R>(cursor, rows)) {
            lines.push_back(show(r));
            if (recording) {
                EXPECT_EQ(record(r), 0) << lines.back() << ": " << c7Sqlca().message;
            }
        }
        return lines;
    };
}

// The count, then the cursor: as many rows as counted, each shown as its line; recorded if asked.
void expectRows(const Kind& k, bool record) {
    SCOPED_TRACE(k.name);
    // Starting from -1 exposes a count function that succeeds without writing. The counted n then
    // sizes the array in readAll, so a count that is too low shows up there as well.
    int32_t n = -1;
    ASSERT_EQ(k.count(&n), 0) << c7Sqlca().message;
    EXPECT_EQ(n, static_cast<int32_t>(k.rows.size()));
    EXPECT_EQ(k.read(n, record), k.rows);
}

TEST_F(OldDefinitionsTest, EveryKindReadsWhatIsStillToMigrateUntilItIsRecorded) {
    // The wizard's lists show every row, before the default rows go in and after the whole run.
    const Kind lists[] = {
        {"languages", CountLanguageList,
         reader<LanguageRecord>(
             LanguageListCursor,
             [](const LanguageRecord& r) { return str("%s %s %d", r.szCode, r.szName, r.bDefined); }, {}),
         {"DEU German 0", "ENU English 0", "FRA French 0"}, nullptr, 0},
        {"privilege sets", CountPrivSetList,
         reader<PrivilegeSetRecord>(
             PrivSetListCursor,
             [](const PrivilegeSetRecord& r) {
                 // The list cursor delivers code and name. Description and bitmap stay as the
                 // zeroed record had them, even for set 0, whose stored bitmap is not zero.
                 return str("%d %s [%s] %s", r.lOldCode, r.szName, r.szDesc, hex(r.abPrivBitmap, 2).c_str());
             },
             {}),
         {"0 ALLPRIV [] 0000", "1 NOPRIV [] 0000", "3 USER [] 0000", "4 VIEWER [] 0000", "7 CLERK [] 0000",
          "8 READER [] 0000"},
         nullptr, 0},
        {"object servers", CountObjectServers,
         reader<ObjectServerRecord>(
             ObjectServerCursor,
             [](const ObjectServerRecord& r) { return str("%d [%s] %s", r.lCode, r.szName, r.szText); }, {}),
         {"1 [OSONE                     ] first server", "2 [OSTWO                     ] second server",
          "3 [OSTHREE                   ] not paired"},
         nullptr, 0},
    };
    auto checkLists = [&] {
        for (const Kind& l : lists) expectRows(l, false);
    };
    checkLists();

    // Before the default rows, every language and privilege set is still to migrate; after them,
    // the predefined ones are not.
    int32_t languages = -1, sets = -1;
    ASSERT_EQ(CountOldLanguages(&languages), 0);
    ASSERT_EQ(CountOldPrivSets(&sets), 0);
    EXPECT_EQ(languages, 3);
    EXPECT_EQ(sets, 6);
    addDefaultRows();
    // A membership recorded by an earlier run: stored as (user, group).
    ASSERT_EQ(InsertGroupMapping("CLERKS", "ALICE"), 0);
    Commit();
    // InsertGroupMapping takes the group first, while the table has the user first. This row also
    // takes ALICE in CLERKS off the memberships read below, which leaves ALICE in AUDITORS and BOB
    // in CLERKS; CAROL, the third member of CLERKS, has no user mapping.
    EXPECT_EQ(qv7.query("SELECT rtrim(userid), rtrim(groupid) FROM \"QV7ADMIN\".qv2zorgroups"),
              (std::vector<Row>{{"ALICE", "CLERKS"}}));

    // The kinds in the order of the migration: each records what it read before the next reads.
    const Kind kinds[] = {
        {"languages", CountOldLanguages,
         reader<LanguageRecord>(
             LanguageCursor, [](const LanguageRecord& r) { return str("%s %s", r.szCode, r.szName); },
             [](const LanguageRecord& r) { return InsertLangMapping(r.szCode); }),
         {"DEU German", "FRA French"}, CountLangMappings, 3},
        {"content classes", CountOldContentClasses,
         reader<ContentClassRecord>(
             ContentClassCursor,
             [](const ContentClassRecord& r) {
                 // NOTE has nulls for description and type: the description arrives as two blanks
                 // and the type as application/octet-stream. Class 0 is missing from the rows
                 // because addDefaultRows mapped it, yet it counts in the 3 mappings.
                 return str("%d %s [%s] [%s]", r.lClass, r.szName, r.szDesc, r.szMimeType);
             },
             [](const ContentClassRecord& r) { return InsertContentClassMapping(r.lClass, 300 + r.lClass); }),
         {"5 TIFF [Tagged image] [image/tiff]", "7 NOTE [  ] [application/octet-stream]"}, CountContentClassMappings,
         3},
        {"privilege sets", CountOldPrivSets,
         reader<PrivilegeSetRecord>(
             PrivSetCursor,
             [](const PrivilegeSetRecord& r) {
                 // Twelve bytes reach two beyond the end of set 8's bitmap, which must read as
                 // zeros, and take in the first three zero bytes of set 7's.
                 return str("%d %s [%s] %s", r.lOldCode, r.szName, r.szDesc, hex(r.abPrivBitmap, 12).c_str());
             },
             [](const PrivilegeSetRecord& r) { return InsertPrivSetMapping(r.lOldCode, 100 + r.lOldCode); }),
         {"7 CLERK [desk clerks] a0" "00a2a3a4" "00a6a7a8" "00aaab", "8 READER [read only] 112233445566778899ff0000"},
         CountPrivSetMappings, 6},
        {"collections", CountOldCollections,
         reader<CollectionRecord>(
             CollectionCursor,
             [](const CollectionRecord& r) {
                 return str("%d/%d rm %d %s", r.lOSCode, r.lCollCode, r.sRMCode, r.szName);
             },
             [](const CollectionRecord& r) {
                 // The new code joins both old codes, so 1/4 becomes 14 and 2/3 becomes 23. The
                 // replica rules and the users' collections below show these numbers. Collection
                 // 1/0 and the one on unpaired server 3 are not delivered.
                 return InsertCollectionMapping(r.lOSCode, r.lCollCode, 10 * r.lOSCode + r.lCollCode);
             }),
         {"1/1 rm 11 SYSTEM", "1/4 rm 11 INVOICES", "2/3 rm 12 ARCHIVE"}, CountCollectionMappings, 3},
        {"replica rules", CountOldReplicaRules,
         reader<ReplicaRuleRecord>(
             ReplicaRuleCursor,
             [](const ReplicaRuleRecord& r) {
                 // Four stored rows give two rules. The two rows from 2/3 to 1/4, with sequence
                 // numbers 6 and 5, become one with priority 5, the lower; the row towards object
                 // server 3 falls away for want of a pair. The new codes come from the pairs and
                 // the collections recorded before, so 1/4 reads 11/14.
                 return str("%d/%d -> %d/%d priority %d, new %d/%d -> %d/%d", r.lSourceOSCode, r.lSourceCollCode,
                            r.lTargetOSCode, r.lTargetCollCode, r.sPriority, r.sSourceRMCode, r.sSourceCollCode,
                            r.sTargetRMCode, r.sTargetCollCode);
             },
             [](const ReplicaRuleRecord& r) {
                 return InsertReplicaRuleMapping(r.lSourceOSCode, r.lSourceCollCode, r.lTargetOSCode, r.lTargetCollCode,
                                                 r.sSourceRMCode, r.sSourceCollCode, r.sTargetRMCode,
                                                 r.sTargetCollCode);
             }),
         {"1/4 -> 2/3 priority 7, new 11/14 -> 12/23", "2/3 -> 1/4 priority 5, new 12/23 -> 11/14"},
         CountReplicaRuleMappings, 2},
        {"ACLs", CountOldACLs,
         reader<ACLRecord>(
             ACLCursor, [](const ACLRecord& r) { return str("%d %s [%s]", r.lOldCode, r.szName, r.szDesc); },
             [](const ACLRecord& r) { return InsertACLMapping(r.lOldCode, 100 + r.lOldCode); }),
         {"5 CLAIMS [claims desk]", "6 AUDIT [audit trail]"}, CountACLMappings, 3},
        {"users and groups", CountOldUsers,
         reader<UserRecord>(
             UserCursor,
             [](const UserRecord& r) {
                 // Rows of kind 0 need both mappings: CAROL is left out because server 3 has no
                 // pair, DAVE because set 9 has no mapping. Groups come through with zeros in the
                 // missing places, so CLERKS shows rm 0 coll 0 and AUDITORS set 0. The sets and
                 // collections must therefore be recorded before the users are read.
                 return str("%d %s kind %d set %d rm %d coll %d [%s] %s", r.lOldUserID, r.szName, r.lKind,
                            r.lPrivSetCode, r.sRMCode, r.sCollCode, r.szPassword, r.szPwdExpiration);
             },
             [](const UserRecord& r) { return InsertUserMapping(r.lOldUserID, r.szName); }),
         {"10 ALICE kind 0 set 107 rm 11 coll 14 [pw-alice-10] 2031-12-31",
          "11 BOB kind 0 set 108 rm 12 coll 23 [pw-bob-11] 2031-12-31",
          "20 CLERKS kind 1 set 107 rm 0 coll 0 [] 2031-12-31", "21 AUDITORS kind 2 set 0 rm 11 coll 11 [] 2031-12-31"},
         CountUserMappings, 5},
        {"memberships", CountOldGroups,
         reader<GroupMemberRecord>(
             GroupCursor, [](const GroupMemberRecord& r) { return str("%s in %s", r.szUserName, r.szGroupName); },
             [](const GroupMemberRecord& r) { return InsertGroupMapping(r.szGroupName, r.szUserName); }),
         {"ALICE in AUDITORS", "BOB in CLERKS"}, CountGroupMappings, 3},
        {"ACL entries", CountOldACLUsers,
         reader<ACLUserRecord>(
             ACLUserCursor,
             [](const ACLUserRecord& r) {
                 // Of the seven entries not yet recorded, three come through. CAROL has no user
                 // mapping, set 9 no set mapping, and ACLs 7 and 0 no ACL mapping. With the entry
                 // for ACL 2 from the default rows the table ends with 4.
                 return str("%d->%d %d %s kind %d set %d", r.lOldACLCode, r.lNewACLCode, r.lOldUserID, r.szUserName,
                            r.sUserKind, r.lPrivSetCode);
             },
             [](const ACLUserRecord& r) { return InsertACLUserMapping(r.lOldACLCode, r.lOldUserID); }),
         {"5->105 10 ALICE kind 0 set 107", "5->105 20 CLERKS kind 1 set 108", "6->106 11 BOB kind 0 set 10"},
         CountACLUserMappings, 4},
        {"work baskets", CountOldWorkbaskets,
         reader<WorkbasketRecord>(
             WorkbasketCursor,
             [](const WorkbasketRecord& r) {
                 // The stored times come back in the dashed form with six digits of microseconds,
                 // so 23:59:59.5 reads 23.59.59.500000. ORPHAN names ACL 9, which has no mapping,
                 // and is not delivered; REVIEW shows acl 2 because the default rows map 2 to
                 // itself.
                 return str("%s %s acl %d first %s second %s node %d third %d list %d", r.szItemID, r.szName,
                            r.lACLCode, r.szTimestamp1, r.szTimestamp2, r.lWorkNodeValue, r.lThirdValue,
                            r.lWorkListValue);
             },
             [](const WorkbasketRecord& r) { return InsertWBMapping(r.szItemID); }),
         {"WB00000000000001 INTAKE acl 105 first 2001-02-03-04.05.06.000042 second 2002-03-04-05.06.07.123456 "
          "node 1001 third 1002 list 1003",
          "WB00000000000002 REVIEW acl 2 first 2003-01-01-00.00.00.000000 second 2003-01-02-23.59.59.500000 "
          "node 2001 third 2002 list 2003"},
         CountWBMappings, 2},
        {"workflows", CountOldWorkflows,
         reader<WorkflowRecord>(
             WorkflowCursor,
             [](const WorkflowRecord& r) {
                 return str("%s %s acl %d first %s second %s", r.szItemID, r.szName, r.lACLCode, r.szTimestamp1,
                            r.szTimestamp2);
             },
             [](const WorkflowRecord& r) { return InsertWFMapping(r.szItemID); }),
         {"WF00000000000001 CLAIMFLOW acl 106 first 2004-05-06-07.08.09.000001 second 2005-06-07-08.09.10.999999",
          "WF00000000000002 EMPTYFLOW acl 105 first 2006-01-01-00.00.00.000000 second 2006-01-01-00.00.01.000000"},
         CountWFMappings, 2},
    };

    ASSERT_EQ(CountOldLanguages(&languages), 0);
    ASSERT_EQ(CountOldPrivSets(&sets), 0);
    // The default rows mapped one language and four privilege sets, so 3 - 1 and 6 - 4 leave 2 of
    // each.
    EXPECT_EQ(languages, 2);
    EXPECT_EQ(sets, 2);
    // The array order is part of the test: a kind moved ahead of one whose mappings it reads would
    // find them missing and give fewer rows or zeros.
    for (const Kind& k : kinds) {
        expectRows(k, true);
        SCOPED_TRACE(k.name);
        int32_t n = -1;
        int32_t mapped = -1;
        ASSERT_EQ(k.mappings(&mapped), 0);
        EXPECT_EQ(mapped, k.mapped);
        // Once recorded, nothing of the kind is left: the cursor ends at once.
        ASSERT_EQ(k.count(&n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(k.read(0, false), std::vector<std::string>{});
    }
    int32_t pairs = -1;
    ASSERT_EQ(CountRMMappings(&pairs), 0);
    EXPECT_EQ(pairs, 2);

    // A second run, on a new connection after the first one committed, finds nothing to do.
    Disconnect();
    // No Commit follows the loop in this test, so the zeros below also depend on the mapping rows
    // outlasting Disconnect.
    ASSERT_EQ(connect(qv7), 0);
    for (const Kind& k : kinds) {
        int32_t n = -1;
        ASSERT_EQ(k.count(&n), 0);
        EXPECT_EQ(n, 0) << k.name;
    }
    checkLists();
}

TEST_F(OldDefinitionsTest, PrivilegeBitmapsArriveByteForByteAndAShorterOneEndsInZeros) {
    qv7.into("kovprivsets", {"privsetcode", "privsetname", "privsetdesc", "privbitmap"})
        .add({9, "NONE", "no bytes", zorls::Value::binary("")});
    // One record for every row: each fetch leaves exactly the row's bytes, zeros after them.
    PrivilegeSetRecord r{};
    // Set 8 with ten bytes is fetched right after set 7 with fifty, so bytes left over from set 7
    // would show from the eleventh on. No default rows are added here, which is why the predefined
    // sets are delivered too.
    ASSERT_EQ(PrivSetCursor(0, nullptr), 0);
    std::vector<std::string> bitmaps;
    int32_t rc;
    while ((rc = PrivSetCursor(1, &r)) == 0) bitmaps.push_back(str("%d ", r.lOldCode) + hex(r.abPrivBitmap, 50));
    EXPECT_EQ(rc, kSqlNoRow);
    EXPECT_EQ(PrivSetCursor(2, nullptr), 0);
    const auto h = [](const std::string& bytes) {
        return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    std::vector<std::string> expected;
    for (auto [code, bytes] : std::vector<std::pair<int, std::string>>{{0, "\xff"}, {1, std::string(1, '\0')},
                                                                      {3, "\x0f"}, {4, "\x01"}, {7, bitmap7()},
                                                                      {8, kBitmap8}, {9, ""}})
        expected.push_back(str("%d ", code) + h(bytes + std::string(50 - bytes.size(), '\0')));
    EXPECT_EQ(bitmaps, expected);
    // The fetch that returned kSqlNoRow must leave the record alone, so it still holds set 9, the
    // last row delivered.
    EXPECT_TRUE(privilegeGranted(r.abPrivBitmap, 0) == false && r.lOldCode == 9);
}

TEST_F(OldDefinitionsTest, UsersCarryOneExpirationAndTheirPasswordsGoNowhereElse) {
    addDefaultRows();
    // These mappings let ALICE, BOB, CLERKS and AUDITORS through, the four counted below. Set 9
    // and object server 3 stay unmapped, which keeps out DAVE and CAROL, yet their passwords are
    // searched for as well.
    for (int32_t set : {7, 8}) ASSERT_EQ(InsertPrivSetMapping(set, 100 + set), 0);
    for (auto [os, coll] : {std::pair{1, 4}, {2, 3}, {1, 1}}) ASSERT_EQ(InsertCollectionMapping(os, coll, 7), 0);
    Commit();
    zortest::SecretScanner scan;
    for (const char* pw : {"pw-public-00", "pw-alice-10", "pw-bob-11", "pw-carol-12", "pw-dave-13"}) scan.add(pw);
    // The string is built from both ends of the byte vector because the variables may contain zero
    // bytes; a plain C string would end the search at the first of them. The SQLCA is taken at its
    // full size for the same reason.
    const auto variables = [] {
        const std::vector<unsigned char> bytes = c7::zorpmic7().package.variableBytes(c7::kUserCursor);
        return std::string(bytes.begin(), bytes.end());
    };
    const auto sqlca = [] { return std::string(reinterpret_cast<const char*>(&c7Sqlca()), sizeof(Sqlca)); };
    const auto clean = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(scan.inText(variables(), "the package's variables"), "");
        EXPECT_EQ(scan.inText(sqlca(), "the SQLCA"), "");
        EXPECT_EQ(scan.inTree(cwd.path()), "");  // the migration log among them
        EXPECT_EQ(scan.inFile(PgDatabase::cluster().serverLog), "");
    };

    int32_t n = 0;
    ASSERT_EQ(CountOldUsers(&n), 0);
    ASSERT_EQ(n, 4);
    std::vector<UserRecord> users = readAll<UserRecord>(UserCursor, n);
    ASSERT_EQ(users.size(), 4u);
    for (const UserRecord& u : users) EXPECT_STREQ(u.szPwdExpiration, "2031-12-31") << u.szName;
    EXPECT_STREQ(users[0].szPassword, "pw-alice-10");  // the record is where it goes
    clean("after the rows were read");

    // Without the setting the expiration is empty, not the one read before.
    qv7.exec("DELETE FROM \"QV7ADMIN\".kovsyssettings");
    users = readAll<UserRecord>(UserCursor, n);
    for (const UserRecord& u : users) EXPECT_STREQ(u.szPwdExpiration, "") << u.szName;

    // A fetch that fails after the row arrived (a new set code no record can hold) leaves the
    // record as it was and keeps no password either.
    Disconnect();
    // The change of type needs an exclusive lock on the table. A transaction still open on the
    // tested connection after reading it would make this statement wait, hence the Disconnect
    // before it. The value stored next is 2 to the power 40, which fits BIGINT but no 32-bit
    // field.
    qv7.exec("ALTER TABLE \"QV7ADMIN\".qv2zorprivs ALTER zorprivcode TYPE BIGINT");
    qv7.exec("UPDATE \"QV7ADMIN\".qv2zorprivs SET zorprivcode = 1099511627776 WHERE qvprivcode = 7");
    ASSERT_EQ(connect(qv7), 0);
    UserRecord untouched{};
    ASSERT_EQ(UserCursor(0, nullptr), 0);
    // The failing row is used up but the cursor stays open: the next fetch delivers BOB, not ALICE
    // again. A caller that gives up after such an error still has to close the cursor.
    EXPECT_EQ(UserCursor(1, &untouched), kSqlOutOfRange);
    EXPECT_EQ(untouched.lOldUserID, 0);
    EXPECT_STREQ(untouched.szPassword, "");
    clean("after a failed fetch");
    EXPECT_EQ(UserCursor(1, &untouched), 0);  // BOB's set fits
    EXPECT_STREQ(untouched.szName, "BOB");
    EXPECT_EQ(UserCursor(2, nullptr), 0);
    clean("after the close");
}

TEST_F(OldDefinitionsTest, GetNewPrivSetCodeChoosesTwoOnlyWhenNoRowExists) {
    addDefaultRows();
    EXPECT_EQ(GetNewPrivSetCode(3), 10);  // mapped
    EXPECT_EQ(GetNewPrivSetCode(7), 2);   // not mapped
    // Set codes and error codes share the return value. A failure must come back as itself and not
    // as the 2 given for a missing row, or a broken query would quietly hand out that set.
    EXPECT_EQ(GetNewPrivSetCode(70000), kSqlServerError);  // no SMALLINT code: the server refuses it
    EXPECT_STREQ(c7Sqlca().sqlstate, "22003");
    sql::seams::failStatement("GetNewPrivSetCode", 1, -911);
    EXPECT_EQ(GetNewPrivSetCode(3), -911);
    Disconnect();
    EXPECT_EQ(GetNewPrivSetCode(3), kSqlNoConnection);
}

TEST_F(OldDefinitionsTest, ACodeItsColumnCannotHoldIsRefusedAndStoresNothing) {
    struct Case {
        const char* what;
        std::function<int32_t()> insert;
        int32_t code;
        const char* sqlstate;
    };
    // SMALLINT runs from -32768 to 32767. Cut to 16 bits, 65536 + 23 would become 23, a collection
    // code that looks right for this rule, so it has to be refused and not shortened. Both return
    // codes for a value out of range carry SQLSTATE 22003; pairing object server 1 again is a
    // duplicate key instead.
    const Case cases[] = {
        {"object server", [] { return InsertRMMapping(70000, 13); }, kSqlServerError, "22003"},
        {"resource manager", [] { return InsertRMMapping(3, 70000); }, kSqlOutOfRange, "22003"},
        {"resource manager below", [] { return InsertRMMapping(3, -32769); }, kSqlOutOfRange, "22003"},
        {"old collection", [] { return InsertCollectionMapping(1, 70000, 5); }, kSqlOutOfRange, "22003"},
        {"new collection", [] { return InsertCollectionMapping(1, 5, 70000); }, kSqlServerError, "22003"},
        {"old privilege set", [] { return InsertPrivSetMapping(-40000, 5); }, kSqlServerError, "22003"},
        {"replica target", [] { return InsertReplicaRuleMapping(1, 4, 2, 3, 11, 14, 12, 65536 + 23); },
         kSqlServerError, "22003"},
        {"paired twice", [] { return InsertRMMapping(1, 13); }, kSqlDuplicateKey, "23505"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No Commit separates the cases. After an error PostgreSQL refuses further statements in
        // the transaction until a rollback, at least to a savepoint, so the right codes from the
        // second case on also show that the failure before did not block the connection.
        EXPECT_EQ(c.insert(), c.code);
        EXPECT_STREQ(c7Sqlca().sqlstate, c.sqlstate);
    }
    Commit();
    // The commit above makes anything a refused insert had left behind visible to this query. The
    // 2 stands for the pairs from SetUp; the rows read next show that server 1 still has 11, not
    // 13.
    EXPECT_EQ(qv7.query("SELECT (SELECT count(*) FROM \"QV7ADMIN\".qv2zorrms), (SELECT count(*) FROM"
                        " \"QV7ADMIN\".qv2zorcollections), (SELECT count(*) FROM \"QV7ADMIN\".qv2zorprivs),"
                        " (SELECT count(*) FROM \"QV7ADMIN\".qv2zorreplicarules)"),
              (std::vector<Row>{{"2", "0", "0", "0"}}));
    EXPECT_EQ(qv7.query("SELECT qvoscode, zorrmcode FROM \"QV7ADMIN\".qv2zorrms ORDER BY 1"),
              (std::vector<Row>{{"1", "11"}, {"2", "12"}}));
}

TEST_F(OldDefinitionsTest, TheWorkBasketsOfEachWorkflowAreReadWhileItsCursorStaysOpen) {
    mapACLs();
    // Two shorts side by side catch a count written as 32 bits, which would run over into the
    // second one and change its 0x5a5a.
    struct {
        int16_t count;
        int16_t after;
    } wbs{};
    std::vector<std::string> seen;
    WorkflowRecord wf{};
    ASSERT_EQ(WorkflowCursor(0, nullptr), 0);
    int32_t rc;
    while ((rc = WorkflowCursor(1, &wf)) == 0) {
        wbs = {-1, 0x5a5a};
        ASSERT_EQ(CountWBsInWorkflow(wf.szItemID, &wbs.count), 0);
        EXPECT_EQ(wbs.after, 0x5a5a);  // a short is written, nothing beside it
        std::string line = str("%s counts %d:", wf.szItemID, wbs.count);
        // The item id is given at the open and null is passed for it afterwards, so the later
        // calls must work without it. Reading and closing this cursor must not disturb the outer
        // WorkflowCursor, which is fetched again in the next round.
        ASSERT_EQ(WBInWorkflowCursor(0, wf.szItemID, nullptr), 0);
        WorkbasketRecord wb{};
        int32_t inner;
        while ((inner = WBInWorkflowCursor(1, nullptr, &wb)) == 0) line += std::string(" ") + wb.szItemID;
        line += str(" (%d)", inner);
        EXPECT_EQ(WBInWorkflowCursor(2, nullptr, nullptr), 0);
        seen.push_back(line);
    }
    EXPECT_EQ(rc, kSqlNoRow);
    EXPECT_EQ(WorkflowCursor(2, nullptr), 0);
    // The baskets follow the step numbers, not their ids: step 1 is WB00000000000002. The 100 in
    // brackets is the code that ended the inner loop, the normal end of rows even for a workflow
    // without steps.
    EXPECT_EQ(seen, (std::vector<std::string>{"WF00000000000001 counts 2: WB00000000000002 WB00000000000001 (100)",
                                              "WF00000000000002 counts 0: (100)"}));
    // A workflow's item id is a key: one longer than 16 characters is refused, not cut.
    EXPECT_EQ(CountWBsInWorkflow("WF00000000000001X", &wbs.count), kSqlTextTooLong);
    EXPECT_EQ(WBInWorkflowCursor(0, "WF00000000000001X", nullptr), kSqlTextTooLong);
}

TEST_F(OldDefinitionsTest, NullPointersAreRefusedBeforeAnythingRuns) {
    const std::function<int32_t()> calls[] = {
        [] { return CountOldACLs(nullptr); },
        [] { return CountOldUsers(nullptr); },
        [] { return CountRMMappings(nullptr); },
        [] { return CountWBsInWorkflow("WF00000000000001", nullptr); },
        [] { return CountWBsInWorkflow(nullptr, reinterpret_cast<int16_t*>(&c7::zorpmic7().previousSequence)); },
        [] { return InsertLangMapping(nullptr); },
        [] { return InsertGroupMapping("CLERKS", nullptr); },
        [] { return WBInWorkflowCursor(0, nullptr, nullptr); },
        [] {
            // A null record is an error of the fetch, so the cursor must be open first; if the
            // open fails, its code is returned and the comparison below reports it. The close
            // keeps the cursor from staying open after the refused fetch.
            const int32_t open = LanguageCursor(0, nullptr);
            const int32_t rc = open == 0 ? LanguageCursor(1, nullptr) : open;
            LanguageCursor(2, nullptr);
            return rc;
        },
    };
    for (size_t k = 0; k < std::size(calls); ++k) EXPECT_EQ(calls[k](), kSqlBadArgument) << "call " << k;
}

// A QV2ZORACLS that existed before the verification, with other columns: the creation takes it
// as it is (-601), and the bind names the sections of this area that use its columns.
using OldDefinitionsBindTest = zortest::OldSchemaTest;

TEST_F(OldDefinitionsBindTest, AnACLMappingTableOfAnotherLayoutPassesTheCreationAndFailsTheBind) {
    // The table has the expected name but lacks the qvaclcode column that the statements use. The
    // creation looks no further than the name, so the mismatch first shows in the bind.
    qv7.execAsOwner("CREATE TABLE QV2ZORACLS (OLDCODE INTEGER NOT NULL, NEWCODE INTEGER NOT NULL)");
    char table[kMappingTableNameSize] = "";
    ASSERT_EQ(CreateMappingTables(table), 0) << table << ": " << qvSqlca().message;
    Commit();

    const std::string binds = cwd.file("binds");
    ASSERT_EQ(mkdir(binds.c_str(), 0700), 0);
    // The bind file is written from the package definition itself, into a directory that
    // ZOR_BINDDIR points to for the rest of the test. The bind therefore checks the definition in
    // the code, not a stored copy that may lag behind.
    zortest::writeFile(binds + "/zorpmic7.bnd", bindFileText(c7::kPackageDef));
    zortest::ScopedEnv bindDir("ZOR_BINDDIR", binds);
    EXPECT_EQ(BindPackage("zorpmic7.bnd", "QV7ADMIN", "qv7bind.err"), kSqlServerError);

    // The lines of the sections 1-8, 20-31 and 45-81; those of the other areas are theirs to check.
    std::string mine;
    std::istringstream messages(zortest::readFile(cwd.file("qv7bind.err")));
    for (std::string line; std::getline(messages, line);) {
        int section = 0;
        // A line that does not parse as a section's is kept, so an unknown message makes the
        // comparison fail instead of passing unseen. Section lines outside the ranges below are
        // dropped.
        if (std::sscanf(line.c_str(), "ZORPMIC7 section %d", &section) != 1) {
            mine += line + "\n";  // not a section's line: unexpected
            continue;
        }
        if (section <= 8 || (section >= 20 && section <= 31) || (section >= 45 && section <= 81)) mine += line + "\n";
    }
    // Its own count (section 3) counts any table of the name.
    EXPECT_EQ(mine,
              "ZORPMIC7 section 1 CountOldACLs: 42703 column m.qvaclcode does not exist\n"
              "ZORPMIC7 section 2 ACLCursor: 42703 column m.qvaclcode does not exist\n"
              "ZORPMIC7 section 4 InsertACLMapping: 42703 column \"qvaclcode\" of relation \"qv2zoracls\" does not "
              "exist\n"
              "ZORPMIC7 section 5 CountOldACLUsers: 42703 column a.qvaclcode does not exist\n"
              "ZORPMIC7 section 6 ACLUserCursor: 42703 column a.qvaclcode does not exist\n"
              "ZORPMIC7 section 71 CountOldWorkbaskets: 42703 column a.qvaclcode does not exist\n"
              "ZORPMIC7 section 72 WorkbasketCursor: 42703 column a.qvaclcode does not exist\n"
              "ZORPMIC7 section 75 CountOldWorkflows: 42703 column a.qvaclcode does not exist\n"
              "ZORPMIC7 section 76 WorkflowCursor: 42703 column a.qvaclcode does not exist\n");
}

}  // namespace
