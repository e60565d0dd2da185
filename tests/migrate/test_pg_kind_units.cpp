// Resumable units of the definition-kind pattern, through a test kind of two sub-steps: an old
// access-control list is made in the new system (ZORDefineACL) and then assigned to domain 1
// (ZORDefineDomainACL). A unit is recorded only when both are done.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/pattern.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmic7.h"

namespace {

using namespace zormig;
using kinds::DefineCall;
using kinds::SubStep;
using zorls::Row;
using zortest::DefinitionKindTest;

// Fills the kind column of the pending rows, so the tests expect rows that begin with "99"; rows
// of kind 98 must stay out of reach.
constexpr int32_t kTestKind = 99;
// Doubles as the result of a failed fetch or define step and as the first value of its error
// inserts, as in "22099,7015,STAFF".
constexpr int32_t kStepFailed = 22099;
constexpr short kAdd = 1;

// The order is part of the contract: an entry's index is the sub-step number that a pending row
// stores and resume gets back. The list comes first because the domain call needs the code it
// returns.
constexpr DefineCall<ACLRecord> kAclCalls[] = {
    {.logCalling = [](const ControlBlock&, const ACLRecord& r) { logLine("%s: Calling ZORDefineACL: %s\n", r.szName); },
     .call = [](ControlBlock& cb, ACLRecord& r, SubStep& s, _ZORRC_STRUCT& rc) {
         const int32_t result =
             ZORDefineACL(cb.ApiConnection, cb.ApiSession, &kAdd, cb.LangCode, &r.lNewCode, r.szName, r.szDesc, &rc);
         // What goes into the SubStep is what a pending row keeps: for STAFF, id 1001 and the
         // name. That row is where a later run gets the code from.
         s.id = r.lNewCode;
         s.name = r.szName;
         return result;
     },
     .outcome = "%s: ZORDefineACL: %ld\n",
     .refused = [](ControlBlock& cb, const ACLRecord& r, const _ZORRC_STRUCT& rc) -> int32_t {
         // Two arguments serve three specifiers: the leading %d takes the step's own code, giving
         // "22099,7015,STAFF". In the message, the closing (%s %d) is likewise filled in by the
         // helper, with module and line.
         return fail(cb, kTagSD, kStepFailed, rc.lRC).inserts("%d,%d,%s", rc.lRC, r.szName).message("ACL (%s %d)\n");
     }},
    {.logCalling = [](const ControlBlock&, const ACLRecord& r) {
         logLine("%s: Calling ZORDefineDomainACL: %d\n", r.lNewCode);
     },
     .call = [](ControlBlock& cb, ACLRecord& r, SubStep&, _ZORRC_STRUCT& rc) {
         // The SubStep stays unnamed: this call yields nothing that a rerun would have to restore.
         const int32_t domain = 1;
         const short one = 1;
         return ZORDefineDomainACL(cb.ApiConnection, cb.ApiSession, &kAdd, &domain, &one, &r.lNewCode, &rc);
     },
     .outcome = "%s: ZORDefineDomainACL: %ld\n",
     .refused = [](ControlBlock& cb, const ACLRecord& r, const _ZORRC_STRUCT& rc) -> int32_t {
         return fail(cb, kTagSD, kStepFailed, rc.lRC).inserts("%d,%d,%s", rc.lRC, r.szName).message("domain (%s %d)\n");
     }},
};

constexpr kinds::Units<ACLRecord> kAclUnits{
    .kind = kTestKind,
    .key = [](const ACLRecord& r, char (&key)[kinds::kPendingKeySize]) {
        // The old code is known before any call and is the same on a rerun. key is a reference to
        // an array, so sizeof gives its full size.
        std::snprintf(key, sizeof key, "%d", r.lOldCode);
    },
    .resume = [](ACLRecord& r, size_t subStep, const SubStep& s) {
        // Stands in for the call that is skipped on a rerun: list 8 gets 1001 back here, and the
        // domain call and the mapping row then use it as if ZORDefineACL had just run.
        if (subStep == 0) r.lNewCode = s.id;
    },
};

constexpr kinds::Kind<ACLRecord> kAclKind{
    .fetch = {.count = {CountOldACLs, kStepFailed, "count (%ld) (%s %d)"},
              .total = kinds::Total::Fetched,
              .cursor = ACLCursor,
              .readCode = kStepFailed,
              .openText = "open (%ld) (%s %d)",
              .fetchText = "fetch (%ld) (%s %d)"},
    .define = {.entered = "%s: units Entered\n", .exited = "%s: units Exited\n", .calls = kAclCalls},
    .record = {.insert = [](const ACLRecord& r) { return InsertACLMapping(r.lOldCode, r.lNewCode); },
               .refused = [](ControlBlock& cb, const ACLRecord& r, int32_t code) -> int32_t {
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d", code, "QV2ZORACLS", r.lOldCode)
                       .message("mapping (%s %d)\n");
               }},
    .units = &kAclUnits,
};

// The same kind with a per-row hook that refuses the list of old code 8.
constexpr kinds::RowHook<ACLRecord> kRefuseEight{[](ACLRecord& r) { return r.lOldCode == 8 ? -904 : 0; },
                                                  "hook (%ld) (%s %d)\n"};
// Copied and changed at compile time, so kAclKind itself keeps no hook. The pointer is a constant
// because kRefuseEight has static storage.
constexpr kinds::Kind<ACLRecord> kHookedAclKind = [] {
    kinds::Kind<ACLRecord> k = kAclKind;
    k.fetch.perRow = &kRefuseEight;
    return k;
}();

// runKind takes three plain step functions without a kind argument; these wrappers bind kAclKind
// to them.
int32_t fetchAcls(ControlBlock* cb, int32_t* n, int32_t* total, ACLRecord** a) {
    return kinds::fetchStep(kAclKind, cb, n, total, a);
}
int32_t defineAcls(ControlBlock* cb, int32_t n, ACLRecord* a) { return kinds::defineStep(kAclKind, kStepFailed, cb, n, a); }
int32_t recordAcls(ControlBlock* cb, int32_t n, ACLRecord* a) { return kinds::recordStep(kAclKind, cb, n, a); }

// Adds two old lists and the domain they are assigned to. New codes start at 1000, so list 7
// becomes 1000 and list 8 becomes 1001 throughout.
class UnitTest : public DefinitionKindTest {
protected:
    void SetUp() override {
        DefinitionKindTest::SetUp();
        zorls::newls::seed(server, "DOMAINS", {{1, "ENU", "Domain one", "The first domain"}});
        old.acls({{7, "PUBLIC", "Everyone"}, {8, "STAFF", "The staff"}});
    }
    // Counts over the whole log of the test, earlier runs included, and matches the full
    // upper-case procedure name.
    size_t callsOf(const std::string& procedure) {
        size_t n = 0;
        for (const std::string& c : server.log().calls()) n += c == procedure;
        return n;
    }
};

TEST_F(UnitTest, AUnitLeftHalfDoneWaitsInTheWorkTableAndTheRerunFinishesItWithTheObjectMadeBefore) {
    // The second list's assignment fails: its list exists in the new system, its unit is not whole.
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORDEFINEDOMAINACL").skipping(1));
    // The step after a failed define still runs: record writes the mapping of list 7 and parks
    // list 8 as a pending row.
    auto first = runKind<ACLRecord>(fetchAcls, defineAcls, recordAcls);
    ASSERT_EQ(first.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(first.n, 2);
    EXPECT_EQ(first.define, kStepFailed);
    EXPECT_STREQ(cb->ErrorInserts, "22099,7015,STAFF");
    EXPECT_EQ(first.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"7", "1000"}}));
    EXPECT_EQ(rowsOf("kovpendingdefs"), (std::vector<Row>{{"99", "8", "0", "1001", "STAFF"}}));
    EXPECT_EQ(server.table("ACLS").size(), 2u);
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1, 1000}}));

    // The rerun fetches the second list again, reuses the list it made, assigns it and records it.
    progress().clear();
    auto second = runKind<ACLRecord>(fetchAcls, defineAcls, recordAcls);
    ASSERT_EQ(second.fetch, 0) << cb->ErrorMessage;
    ASSERT_EQ(second.n, 1);
    EXPECT_EQ(second.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(second.record, 0) << cb->ErrorMessage;
    // Two calls over both runs, one per list: the rerun made none.
    EXPECT_EQ(callsOf("ZORDEFINEACL"), 2u);
    EXPECT_EQ(server.table("ACLS").size(), 2u);
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1, 1000}, {1, 1001}}));
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"7", "1000"}, {"8", "1001"}}));
    EXPECT_EQ(rowsOf("kovpendingdefs"), std::vector<Row>{});
    EXPECT_EQ(itemsReported(), 1u);

    // Nothing is left for a third run.
    auto third = runKind<ACLRecord>(fetchAcls, defineAcls, recordAcls);
    EXPECT_EQ(third.fetch, 0);
    EXPECT_EQ(third.n, 0);
    EXPECT_EQ(third.define, 0);
    EXPECT_EQ(third.record, 0);
}

TEST_F(UnitTest, ASubStepFoundMadeAlreadyCountsAsDoneAndPendingRowsOfOtherKindsAndKeysAreLeftAlone) {
    // Every assignment answers "exists": done, so both units are whole.
    server.onCall("ZORDEFINEDOMAINACL", zorls::newls::refuseDuplicate);
    // Each row matches in one part only: 98 shares the key 7, 99 has a key that merely starts with
    // 7. If either were taken up, list 7 would be mapped to 5 or 6 instead of 1000.
    qv7.into("kovpendingdefs", {"kind", "oldkey", "substep", "newid", "newname"})
        .add({98, "7", 0, 5, "OTHER KIND"})
        .add({99, "70", 0, 6, "NOT FETCHED"});
    auto run = runKind<ACLRecord>(fetchAcls, defineAcls, recordAcls);
    EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(run.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"7", "1000"}, {"8", "1001"}}));
    EXPECT_EQ(rowsOf("kovpendingdefs", "1, 2"),
              (std::vector<Row>{{"98", "7", "0", "5", "OTHER KIND"}, {"99", "70", "0", "6", "NOT FETCHED"}}));
    EXPECT_EQ(itemsReported(), 2u);
}

TEST_F(UnitTest, AFailingWorkTableEndsTheRecordStepWithWhatWentInBefore) {
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORDEFINEDOMAINACL").skipping(1));
    // The define step fails as in the first test, then the first attempt to save the pending row
    // fails too.
    zormig::sql::seams::failStatement("InsertPendingDef", 1, -904);
    auto run = runKind<ACLRecord>(fetchAcls, defineAcls, recordAcls);
    EXPECT_EQ(run.define, kStepFailed);
    EXPECT_EQ(run.record, ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_EQ(cb->ExtErrorCode, -904);
    // The inserts name the work table, the key 8 and sub-step 0, not the mapping table.
    EXPECT_STREQ(cb->ErrorInserts, "22040,-904,KOVPENDINGDEFS,8,0");
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"7", "1000"}}));
    EXPECT_EQ(rowsOf("kovpendingdefs"), std::vector<Row>{});
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
}

TEST_F(UnitTest, APerRowHookThatFailsEndsTheFetchWithTheRowsBeforeIt) {
    ACLRecord* array = nullptr;
    int32_t n = -1, total = -1;
    EXPECT_EQ(kinds::fetchStep(kHookedAclKind, cb.get(), &n, &total, &array), kStepFailed);
    // A failed fetch still hands over its array, and the caller must free it with std::free.
    std::unique_ptr<ACLRecord, decltype(&std::free)> owned(array, &std::free);
    EXPECT_EQ(n, 1);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array[0].lOldCode, 7);
    EXPECT_EQ(cb->ExtErrorCode, -904);
    EXPECT_STREQ(cb->ErrorInserts, "22099,-904,0,0");
    // lineOf looks the line up by the hook's text, so moving kRefuseEight needs no change here;
    // rewording it does.
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "hook (-904) (ZORPMISD " +
                  std::to_string(zortest::lineOf("tests/migrate/test_pg_kind_units.cpp", "\"hook (%ld)")) + ")\n");
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
}

}  // namespace
