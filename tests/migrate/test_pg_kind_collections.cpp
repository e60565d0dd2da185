// Kinds 4 and 5, collections and replica rules: the collections of the paired object servers made
// on their resource managers (the old collection 1 taken as 1), the rules defined between the new
// collections, both counted in the privilege-set kind's total and listed back through zorclient.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/collections.h"
#include "migrate/kinds/privsets.h"
#include "storage.h"

namespace {

using namespace zormig;
using zorls::Row;
using zortest::DefinitionKindTest;
using zortest::logLines;

const std::string kSource = "src/migrate/kinds/collections.cpp";

std::string at(std::string_view text) { return zortest::reportedAt(kSource, text); }

class CollectionsTest : public DefinitionKindTest {
protected:
    // Object servers 1 and 2 are paired with resource managers 1 and 2; 3 is left unpaired.
    void SetUp() override {
        DefinitionKindTest::SetUp();
        zorls::storage::ResourceManager rm = zorls::storage::seededResourceManager();
        rm.code = 2;
        rm.name = "RMTWO";
        zorls::storage::putResourceManager(server, rm);
        old.objectServers({{1, "OSONE", "first"}, {2, "OSTWO", "second"}, {3, "OSTHREE", "not paired"}});
        old.collections({{1, 0, "NONE"}, {1, 1, "SYSTEM"}, {1, 4, "INVOICES"}, {2, 3, "ARCHIVE"}, {3, 5, "LOST"}});
        // The last three rules are never read: one reaches the unpaired server, one leaves a
        // collection of code 0 (never migrated), one names a collection the old system lacks.
        old.replicaRules({{1, 4, 7, 2, 3}, {2, 3, 6, 1, 4}, {1, 4, 2, 1, 1}, {1, 4, 1, 3, 5}, {1, 0, 3, 2, 3},
                          {2, 3, 8, 1, 9}});
        old.serverPairs({{1, 1}, {2, 2}});
    }
    auto collections() { return runKind<CollectionRecord>(GetCollections, DefineCollectionsToQV8, RecordCollections); }
    auto rules() { return runKind<ReplicaRuleRecord>(GetReplicaRules, DefineReplicaRulesToQV8, RecordReplicaRules); }
};

TEST_F(CollectionsTest, CollectionsAndRulesOfThePairedServersAreDefined) {
    // A first run: no set, three collections, and the three rules between paired servers counted
    // before their collections exist (the three never read are not).
    auto sets = runKind<PrivilegeSetRecord>(GetPrivSets, DefinePrivsToQV8, RecordPrivSets);
    EXPECT_EQ(sets.total, 6);

    auto colls = collections();
    ASSERT_EQ(colls.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(colls.n, 3);
    EXPECT_EQ(colls.total, -1);
    EXPECT_EQ(colls.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(colls.record, 0) << cb->ErrorMessage;
    // Collection 1 is taken as 1 without a call; nothing of the unpaired server is defined.
    EXPECT_EQ(callsOf("ZORDEFINECOLL"), 2u);
    EXPECT_EQ(rowsOf("qv2zorcollections", "1, 2"), (std::vector<Row>{{"1", "1", "1"}, {"1", "4", "2"}, {"2", "3", "1"}}));
    EXPECT_EQ(logText(), logLines({"DefinePrivsToQV8 Entered", "DefinePrivsToQV8 Exited", "DefineCollectionsToQV8 Entered",
                                "Calling ZORDefineCollection RM Code: 1, Collection Name: INVOICES",
                                "ZORDefineCollection return code: 0",
                                "Calling ZORDefineCollection RM Code: 2, Collection Name: ARCHIVE",
                                "ZORDefineCollection return code: 0", "DefineCollectionsToQV8 Exited"}));

    const size_t logged = logText().size();
    auto rs = rules();
    ASSERT_EQ(rs.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(rs.n, 3);
    EXPECT_EQ(rs.total, -1);
    EXPECT_EQ(rs.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(rs.record, 0) << cb->ErrorMessage;
    // As the server stored them: sources from the arguments, targets from the rule, priorities its own.
    EXPECT_EQ(server.table(zorls::storage::kReplicaRules),
              (std::vector<Row>{{1, 2, 1, 1, 1}, {1, 2, 2, 1, 2}, {2, 1, 1, 2, 1}}));
    EXPECT_EQ(rowsOf("qv2zorreplicarules", "1, 2, 3, 4"),
              (std::vector<Row>{{"1", "4", "1", "1", "1", "2", "1", "1"},
                                {"1", "4", "2", "3", "1", "2", "2", "1"},
                                {"2", "3", "1", "4", "2", "1", "1", "2"}}));
    EXPECT_EQ(logText().substr(logged),
              logLines({"DefineReplicaRulesToQV8 Entered",
                     "Calling ZORDefineReplicaRulesRMCode: 1, CollCode: 2, TargetRMCode: 1 TargetCollCode: 1",
                     "ZORDefineReplicaRules return Code: 0",
                     "Calling ZORDefineReplicaRulesRMCode: 1, CollCode: 2, TargetRMCode: 2 TargetCollCode: 1",
                     "ZORDefineReplicaRules return Code: 0",
                     "Calling ZORDefineReplicaRulesRMCode: 2, CollCode: 1, TargetRMCode: 1 TargetCollCode: 2",
                     "ZORDefineReplicaRules return Code: 0",
                     "***Warning*** ZORDefineReplicaRules sends no priority: the new system orders the rules of a "
                     "source collection as they were defined. Rules (RM/collection->RM/collection:priority): "
                     "1/2->1/1:2, 1/2->2/1:7, 2/1->1/2:6",
                     "DefineReplicaRulesToQV8 Exited"}));
    EXPECT_EQ(itemsReported(), 6u);  // collections and rules: the group ends exactly at its total

    // Listed back through zorclient.
    int32_t domain = 2;
    short rm = -1, code = -1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORListCollection(cb->ApiConnection, cb->ApiSession, &domain, &rm, &code, &rc), 0);
    std::vector<std::string> listed;
    const auto* list = static_cast<const _ZORCOLLECTION_STRUCT*>(rc.pParam1);
    for (int32_t k = 0; k < rc.lParam1; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "%d/%d %s %d", list[k].sRMCode, list[k].sSmsCollCode, list[k].szSmsCollName,
                      list[k].sPrefetchInd);
        listed.push_back(line);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"1/2 INVOICES 0", "2/1 ARCHIVE 0"}));
    _ZORRC_STRUCT freed{};
    ZORFree(cb->ApiConnection, cb->ApiSession, rc.pParam1, &freed);
    short sourceRM = 1, sourceColl = 2;
    rc = {};
    ASSERT_EQ(ZORListReplicaRules(cb->ApiConnection, cb->ApiSession, &sourceRM, &sourceColl, &rc), 0);
    ASSERT_EQ(rc.lParam1, 2);
    const auto* targets = static_cast<const _ZORREPLDEFS_STRUCT*>(rc.pParam1);
    EXPECT_EQ(targets[0].sTargetRMCode, 1);
    EXPECT_EQ(targets[1].sTargetRMCode, 2);
    free(rc.pParam1);

    // Nothing is left to migrate but what the unpaired server holds.
    EXPECT_EQ(collections().n, 0);
    EXPECT_EQ(rules().n, 0);
}

TEST_F(CollectionsTest, RulesCountedInTheSetsTotalBringTheGroupToIt) {
    // A run that stopped after the collections: the rules are counted with the sets and reported.
    old.privSets({{7, "CLERK", "desk clerks", zorls::Value::binary(std::string(1, '\0'))}});
    ASSERT_EQ(collections().record, 0) << cb->ErrorMessage;
    progress().clear();
    auto sets = runKind<PrivilegeSetRecord>(GetPrivSets, DefinePrivsToQV8, RecordPrivSets);
    EXPECT_EQ(sets.total, 4);
    EXPECT_EQ(collections().n, 0);
    EXPECT_EQ(rules().define, 0) << cb->ErrorMessage;
    EXPECT_EQ(itemsReported(), 4u);
}

TEST_F(CollectionsTest, RefusedCollectionsAndRulesEndTheirKindsWithTheirReports) {
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORDEFINECOLL").skipping(1));
    auto colls = collections();
    EXPECT_EQ(colls.define, ZOR_MIGERR_DEFINE_COLLECTION);
    EXPECT_STREQ(cb->ErrorInserts, "22035,7015,-1,ARCHIVE,2");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineCollectio() RM Code: 2, Collection Name: ARCHIVE API Return Code: 7015, External "
              "Return Code: -1 " + at("\"Error in ZORDefineCollectio()") + "\n");
    EXPECT_EQ(rowsOf("qv2zorcollections", "1, 2"), (std::vector<Row>{{"1", "1", "1"}, {"1", "4", "2"}}));

    // Only the rules between migrated collections are read: one now, two once ARCHIVE is made; the
    // fault passes one call and refuses the next.
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORDEFINEREPLRULES").skipping(1));
    auto rs = rules();
    EXPECT_EQ(rs.n, 1);
    EXPECT_EQ(rs.define, 0) << cb->ErrorMessage;
    ASSERT_EQ(collections().define, 0) << cb->ErrorMessage;
    rs = rules();
    EXPECT_EQ(rs.n, 2);
    EXPECT_EQ(rs.define, ZOR_MIGERR_DEFINE_COLLECTION);
    EXPECT_STREQ(cb->ErrorInserts, "22035,7015,-1,2,1");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineReplicaRules() QV8 RM Code: 1, QV8 Collection code: 2API Return Code: 7015, External "
              "Return Code: -1 " + at("\"Error in ZORDefineReplicaRules()") + "\n");
    EXPECT_EQ(rowsOf("qv2zorreplicarules", "1, 2, 3, 4").size(), 1u);
}

}  // namespace
