// The whole migration of the system definitions over a small old system, as the wizard runs it:
// both databases verified, the wizard's lists read, the object servers paired, the language and
// the item names chosen, then MigrateSysDefinitions with a progress recorder; and a second run
// that finds nothing left to define.
//
// The old system is one fixture function per kind (kKinds below): each adds the kind's old rows,
// and what the new system has of them already, and names the progress it expects. A kind whose
// steps the library's table does not hold yet adds only what the kinds after it need (the
// mapping rows and new definitions it would make), so that their rows still migrate.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/sysdef/driver.h"
#include "olddb_fixture.h"
#include "secrets.h"
#include "storage.h"

namespace {

using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;
using zortest::PgDatabase;
using zortest::put;
using P = std::array<int32_t, 3>;

const char* const kPasswords[] = {"pw-alice-10", "pw-bob-11", "pw-carol-12", "pw-dave-13"};

class SysDefRunTest : public DefinitionKindTest {
protected:
    // One kind of the old system: its rows, and the total its fetch reports (-1: it counts into
    // the group before it) and the items its define step reports.
    struct Kind {
        int number;
        void (SysDefRunTest::*seed)();
        int32_t total;
        int32_t items;
    };
    static const Kind kKinds[18];

    static bool built(int number) { return zormig::kDefinitionKinds[static_cast<size_t>(number - 1)].built(); }

    // ---- the old system, kind by kind ----------------------------------------------------------

    void languages() { old.languages({{"DEU", "Deutsch"}, {"ENU", "English"}, {"FRA", "Francais"}}); }
    // 601's MIME type is in the new system already (in other case): the class is matched to it.
    void contentClasses() {
        zorls::newls::seed(server, "MIMETYPES",
                           {{5, 0, "APPLICATION/PDF", Value(), Value(), Value(), "ENU", "Pdf", "Portable"}});
        old.contentClasses({{600, "TXT", "Text", "text/plain"}, {601, "PDF", "Pdf", "application/pdf"}});
    }
    void privSets() { old.privSets({{7, "CLERK", "desk clerks", Value::binary(std::string("\0\0\x01", 3))}}); }
    // Object servers 1 and 2 are paired with resource managers 1 and 2 (the wizard's pairs), 3 is
    // not: its collection stays behind. Collection 1 of a server is the new collection 1.
    void collections() {
        old.objectServers({{1, "OSONE", "first"}, {2, "OSTWO", "second"}, {3, "OSTHREE", "not paired"}});
        old.collections({{1, 1, "SYSTEM"}, {1, 4, "INVOICES"}, {2, 3, "ARCHIVE"}, {3, 5, "LOST"}});
    }
    void replicaRules() { old.replicaRules({{1, 4, 7, 2, 3}, {2, 3, 6, 1, 4}, {1, 4, 2, 3, 5}}); }
    void acls() { old.acls({{5, "CLAIMS", "claims desk"}}); }
    // DAVE is in the new system already: taken as he is.
    void users() {
        old.expiration("2031-12-31");
        old.patrons({{10, "ALICE", 0, kPasswords[0], 3, 1, 4},
                     {11, "BOB", 0, kPasswords[1], 7, 1, 4},
                     {12, "CAROL", 0, kPasswords[2], 1, 2, 3},
                     {13, "DAVE", 0, kPasswords[3], 3, 1, 4},
                     {20, "CLERKS", 1, "", 3, 0, 0}});
        zorls::newls::seed(server, "USERS", {{"DAVE", "", 0, "Dave of the new system", 5}});
    }
    // BOB is a member of CLERKS in the new system already.
    void memberships() {
        old.memberships({{20, 10}, {20, 11}, {20, 13}});
        zorls::newls::seed(server, "GROUPMEMBERS", {{"CLERKS", "BOB"}});
    }
    void aclEntries() { old.aclEntries({{5, 10, 7}, {5, 20, 3}}); }
    void workbaskets() {
        old.workbaskets({{"WB00000000000001", "INTAKE", 5, "2003-01-01 00:00:00.000007", "2003-01-02 00:00:00", 1, 0, 101},
                         {"WB00000000000002", "REVIEW", 5, "2003-01-01 00:00:00.000008", "2003-01-02 00:00:00", 2, 0, 102}});
    }
    // A workflow through both work baskets, and one without any (a route from the start to the end).
    void workflows() {
        old.workflows({{"WF00000000000001", "CLAIMFLOW", 5, "2004-05-06 07:08:09.000001", "2005-06-07 08:09:10"},
                       {"WF00000000000002", "EMPTY", 5, "2004-05-06 07:08:09.000002", "2005-06-07 08:09:10"}});
        old.workflowSteps({{"WF00000000000001", 1, "WB00000000000001"}, {"WF00000000000001", 2, "WB00000000000002"}});
    }
    // The index classes 6 to 8 of olddb_fixture.h with their attributes 40 to 44. Classes 6 and 7
    // and their attributes came over in an earlier run: their mappings, with the definitions behind
    // them, stand in. This run migrates the attribute 45 and the class 8 (with its relations to
    // the part item types, then its root component).
    void attributes() {
        zortest::addOldIndexClasses(qv7);
        qv7.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"})
            .add({45, 448, 80, 0, 0});
        old.keywords({{1, 45, "ENU", "Remarks"}});
        server.setTable("ATTRIBUTES", {{4040, "ENU", "Amount", "Amount", 496, 0, 4, 0},
                                       {4041, "ENU", "Tags", "Tags", 452, 10, 0, 0},
                                       {4042, "ENU", "Codes", "Codes", 500, 0, 2, 0},
                                       {4044, "ENU", "Year", "Year", 497, 0, 4, 0}});
    }
    void indexClasses() {
        zortest::addOldClassMappings(qv7);
        old.keywords({{2, 8, "ENU", "Letters"}});
        zorls::newls::seed(server, "ITEMTYPES",
                           {zortest::definedItemType(1006, "IT6"), zortest::definedItemType(1007, "IT7")});
        server.setTable("COMPTYPES", {zortest::definedCompType(2006, 1006, "RC6"), zortest::definedCompType(2007, 1007, "RC7"),
                                      zortest::definedCompType(3041, 1006, "CC41", 2006)});
        server.setTable("COMPATTRS", {{2006, 4040}, {2006, 4044}, {3041, 4041}, {2007, 4040}});
    }
    // The components are the classes' (above); the multi-valued attributes that have no child
    // component yet (42 of class 6, 40 of class 7) get theirs.
    void rootComponents() {}
    void childComponents() {}
    // The rule 6 -> 7 on 40 is in the new system already (silent); 43 is no migrated attribute.
    void autoLinks() {
        qv7.into("kovautolinks", {"sourceclass", "targetclass", "attributeid"})
            .add({6, 7, 40})
            .add({6, 7, 44})
            .add({7, 6, 40})
            .add({6, 7, 43});
        server.setTable("AUTOFOLDER", {{1006, 2006, 1007, 2007, 2, 4040, 0, 1}});
    }
    // IX6U is in the new system already (silent); IX6X's column is no migrated attribute.
    void dbIndexes() {
        zortest::makeAttributeTables(qv7);
        qv7.execScriptAsOwner(
            "CREATE INDEX IX6A ON AVT00006 (ATTRIBUTE00040 ASC, ATTRIBUTE00044 DESC);\n"
            "CREATE UNIQUE INDEX IX6U ON AVT00006 (ATTRIBUTE00044, ATTRIBUTE00040);\n"
            "CREATE INDEX IX6X ON AVT00006 (ATTRIBUTE00043);\n"
            "CREATE INDEX IXMV41 ON MVT0000600041 (ATTRIBUTE00041 DESC);\n");
        server.setTable("INDEXES", {{2006, "IX6U", "QV8ADMIN", "U", 1, "YEAR", 1, "A"}});
    }
    // A view with a child-component attribute, one of root attributes only, and one whose child
    // attribute's view has the first one's generated name (41 second of both): it shares that view.
    void views() {
        old.view(10, 6, "Invoices", {{1, 40, 3}, {2, 41, 5}, {3, 44, 7}});
        old.view(11, 6, "Root only", {{1, 40, 1}});
        old.view(12, 6, "Tags too", {{1, 44, 2}, {2, 41, 6}});
    }

    // ---- the wizard -----------------------------------------------------------------------------

    // What the wizard does before the run: verify both sides, read its lists, store the pairs,
    // choose the language and the item names.
    void wizard() {
        ASSERT_EQ(VerifyQV7Auth(cb.get()), 0) << cb->ErrorMessage;
        ASSERT_EQ(VerifyQV8Auth(cb.get()), 0) << cb->ErrorMessage;
        int32_t n = -1;
        LanguageRecord* langs = nullptr;
        ASSERT_EQ(GetLanguageList(cb.get(), &n, &langs), 0) << cb->ErrorMessage;
        EXPECT_EQ(n, 3);
        std::free(langs);
        PrivilegeSetRecord* sets = nullptr;
        ASSERT_EQ(GetPrivilegeList(cb.get(), &n, &sets), 0) << cb->ErrorMessage;
        EXPECT_EQ(n, 1);
        std::free(sets);
        ObjectServerRecord* servers = nullptr;
        ASSERT_EQ(GetObjectServerList(cb.get(), &n, &servers, 0), 0) << cb->ErrorMessage;
        EXPECT_EQ(n, 3);
        if (servers != cb->ObjectServerList) std::free(servers);
        _ZORRESOURCEMGR_STRUCT* rms = nullptr;
        ASSERT_EQ(GetResMgrList(cb.get(), &n, &rms), 0) << cb->ErrorMessage;  // kept by the block
        ASSERT_EQ(n, 2);
        const int32_t os[] = {1, 2};
        const int32_t rm[] = {rms[0].sRMCode, rms[1].sRMCode};
        ASSERT_EQ(SetOStoRMMapping(cb.get(), 2, os, rm), 0) << cb->ErrorMessage;
        put(cb->LangCode, "ENU");
        cb->MigItemNames = 1;
    }

    void seedOldSystem() {
        for (const Kind& k : kKinds) (this->*k.seed)();
    }

    // The progress the run must report: a group per kind with a total, its items, the group's end.
    // A second run reports every group with total 0 and no item.
    static std::vector<P> expectedProgress(bool again = false) {
        std::vector<P> seq;
        int32_t group = -1;
        for (const Kind& k : kKinds) {
            if (!built(k.number)) continue;
            if (k.total != -1) {
                if (group >= 0) seq.push_back({group, 2, 0});
                seq.push_back({++group, 0, again ? 0 : k.total});
            }
            for (int32_t i = 0; !again && i < k.items; ++i) seq.push_back({2, 1, 0});
        }
        seq.push_back({group, 2, 0});
        return seq;
    }

    // Every row of every table of a database schema, table by table.
    static std::map<std::string, std::vector<Row>> dump(PgDatabase& db, const std::string& schema) {
        std::map<std::string, std::vector<Row>> all;
        for (const Row& t : db.query("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                                     schema + "' AND table_type = 'BASE TABLE' ORDER BY 1")) {
            const std::string name = t.at(0).bytes();
            all[name] = db.query("SELECT r::text FROM \"" + schema + "\".\"" + name + "\" r ORDER BY 1");
        }
        return all;
    }
    // The definition server's tables but the sessions and the logons.
    std::map<std::string, std::vector<Row>> serverTables() {
        std::map<std::string, std::vector<Row>> all;
        for (const std::string& name : server.tableNames())
            if (name != "SESSIONS" && name != "LOGONS") all[name] = server.table(name);
        return all;
    }

    std::vector<Row> mapped(const std::string& sql) { return qv7.query(sql); }
    std::vector<Row> usersOfTheRun() {
        std::vector<Row> rows;
        for (Row r : server.table("USERS")) {
            if (r.at(0) == Value("QV8ADMIN")) continue;
            if (r.size() > 1) r.erase(r.begin() + 1);  // the password
            rows.push_back(r);
        }
        return rows;
    }

    // What the run leaves in the new system and the mapping tables, kind by kind.
    void expectMigrated();
    void failThenRerun(const std::string& procedure, int skip, int32_t code, const std::function<void()>& afterFailure);
};

const SysDefRunTest::Kind SysDefRunTest::kKinds[18] = {
    // The languages' total counts the content classes; DEU, FRA and both classes are reported.
    {1, &SysDefRunTest::languages, 4, 2},
    {2, &SysDefRunTest::contentClasses, -1, 2},
    // The sets' total counts the collections and rules of the paired servers: one set, collections
    // 1/1, 1/4 and 2/3, the rules 1/4->2/3 and 2/3->1/4 (1/4->3/5 leads to the unpaired server).
    {3, &SysDefRunTest::privSets, 6, 1},
    {4, &SysDefRunTest::collections, -1, 3},
    {5, &SysDefRunTest::replicaRules, -1, 2},
    {6, &SysDefRunTest::acls, 1, 1},
    {7, &SysDefRunTest::users, 5, 5},
    // The memberships' total counts the ACL entries.
    {8, &SysDefRunTest::memberships, 5, 3},
    {9, &SysDefRunTest::aclEntries, -1, 2},
    {10, &SysDefRunTest::workbaskets, 2, 2},
    {11, &SysDefRunTest::workflows, 2, 2},
    // The attribute 45 (the item-name attribute after it is no item of the progress).
    {12, &SysDefRunTest::attributes, 1, 1},
    // The classes' total counts the root components (class 8), the child components (below) and
    // the views.
    {13, &SysDefRunTest::indexClasses, 7, 1},
    {14, &SysDefRunTest::rootComponents, -1, 1},
    // The multi-valued attributes without a component of their own: MVT0000600042, MVT0000700040.
    {15, &SysDefRunTest::childComponents, -1, 2},
    {16, &SysDefRunTest::autoLinks, -1, 0},
    {17, &SysDefRunTest::dbIndexes, -1, 0},
    {18, &SysDefRunTest::views, -1, 3},
};

void SysDefRunTest::expectMigrated() {
    const Value none;
    // Languages and content classes: PDF matched to the type the new system has.
    EXPECT_EQ(server.table("LANGUAGES"), (std::vector<Row>{{"ENU", "English"}, {"DEU", "Deutsch"}, {"FRA", "Francais"}}));
    EXPECT_EQ(rowsOf("qv2zorlangs"), (std::vector<Row>{{"DEU"}, {"ENU"}, {"FRA"}}));
    EXPECT_EQ(server.table("MIMETYPES").back(),
              (Row{1000, 0, "text/plain", none, none, none, "ENU", "TXT", "Text"}));
    EXPECT_EQ(mapped("SELECT qvcclass, zormimetypeid FROM \"QV7ADMIN\".qv2zorccs WHERE qvcclass >= 600 ORDER BY 1"),
              (std::vector<Row>{{"600", "1000"}, {"601", "5"}}));
    // The privilege set, in its three domains.
    EXPECT_EQ(server.table("PRIVSETS"), (std::vector<Row>{{1000, "ENU", "CLERK", "desk clerks"}}));
    EXPECT_EQ(server.table("PRIVSETCODES"), (std::vector<Row>{{1000, 1}}));
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    EXPECT_EQ(rowsOf("qv2zorprivs"), (std::vector<Row>{{"0", "2"}, {"1", "1"}, {"3", "10"}, {"4", "6"}, {"7", "1000"}}));
    // Collections and replica rules of the paired servers; 1/1 is the new collection 1.
    std::vector<Row> collections;
    for (const Row& r : server.table(zorls::storage::kCollections)) collections.push_back({r[0], r[1], r[2]});
    EXPECT_EQ(collections, (std::vector<Row>{{1, 1, "COLL.DEFAULT"}, {1, 2, "INVOICES"}, {2, 1, "ARCHIVE"}}));
    EXPECT_EQ(rowsOf("qv2zorrms"), (std::vector<Row>{{"1", "1"}, {"2", "2"}}));
    EXPECT_EQ(rowsOf("qv2zorcollections", "1, 2"),
              (std::vector<Row>{{"1", "1", "1"}, {"1", "4", "2"}, {"2", "3", "1"}}));
    EXPECT_EQ(server.table(zorls::storage::kReplicaRules), (std::vector<Row>{{1, 2, 2, 1, 1}, {2, 1, 1, 2, 1}}));
    EXPECT_EQ(rowsOf("qv2zorreplicarules", "1, 2, 3, 4"),
              (std::vector<Row>{{"1", "4", "2", "3", "1", "2", "2", "1"}, {"2", "3", "1", "4", "2", "1", "1", "2"}}));
    // The access-control list, in its three domains, and its entries.
    EXPECT_EQ(server.table("ACLS"), (std::vector<Row>{{1000, "ENU", "CLAIMS", "claims desk"}}));
    EXPECT_EQ(server.table("DOMAINACLS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    EXPECT_EQ(rowsOf("qv2zoracls"), (std::vector<Row>{{"2", "2"}, {"5", "1000"}}));
    EXPECT_EQ(server.table("ACLENTRIES"), (std::vector<Row>{{1000, 0, "ALICE", 1000}, {1000, 1, "CLERKS", 10}}));
    EXPECT_EQ(rowsOf("qv2zoraclusers", "1, 2"), (std::vector<Row>{{"2", "0"}, {"5", "10"}, {"5", "20"}}));
    // Users (sets 10 and 1000 give domain 1000, set 1 domain 1; storage from their collections),
    // DAVE as the new system had him; the group and its members, BOB's membership found.
    EXPECT_EQ(usersOfTheRun(), (std::vector<Row>{{"DAVE", 0, "Dave of the new system", 5},
                                                 {"ALICE", 0, "ALICE", 1000, 10, 10, 3, 1, 2, "2031-12-31", none},
                                                 {"BOB", 0, "BOB", 1000, 1000, 1000, 3, 1, 2, "2031-12-31", none},
                                                 {"CAROL", 0, "CAROL", 1, 1, 1, 3, 2, 1, "2031-12-31", none}}));
    EXPECT_EQ(mapped("SELECT qvuserid, rtrim(zoruserid) FROM \"QV7ADMIN\".qv2zorusers ORDER BY 1"),
              (std::vector<Row>{{"0", "ZORPUBLC"}, {"10", "ALICE"}, {"11", "BOB"}, {"12", "CAROL"}, {"13", "DAVE"},
                                {"20", "CLERKS"}}));
    EXPECT_EQ(server.table("GROUPS"), (std::vector<Row>{{"CLERKS", "CLERKS", 2}}));
    EXPECT_EQ(server.table("GROUPMEMBERS"), (std::vector<Row>{{"CLERKS", "BOB"}, {"CLERKS", "ALICE"}, {"CLERKS", "DAVE"}}));
    EXPECT_EQ(mapped("SELECT rtrim(groupid), rtrim(userid) FROM \"QV7ADMIN\".qv2zorgroups ORDER BY 1, 2"),
              (std::vector<Row>{{"CLERKS", "ALICE"}, {"CLERKS", "BOB"}, {"CLERKS", "DAVE"}}));
    // Work baskets and workflows as routing items: a node, a process and a list per basket; the
    // workflow's route through both nodes, the empty one's from the start to the end.
    EXPECT_EQ(qv8.query("SELECT itemid, aclcode FROM \"QV8ADMIN\".zorwfitems ORDER BY 1"),
              (std::vector<Row>{{"WB00000000000001WLIST", "1000"}, {"WB00000000000001WNODE", "1000"},
                                {"WB00000000000001WPROC", "1000"}, {"WB00000000000002WLIST", "1000"},
                                {"WB00000000000002WNODE", "1000"}, {"WB00000000000002WPROC", "1000"},
                                {"WF00000000000001", "1000"}, {"WF00000000000002", "1000"}}));
    EXPECT_EQ(qv8.query("SELECT stepid, coalesce(fromnode, '-'), coalesce(tonode, '-') FROM \"QV8ADMIN\".zorwfsteps"
                        " WHERE processid LIKE 'WF%' ORDER BY 1"),
              (std::vector<Row>{{"WF0000000000000100", "-", "WB00000000000001WNODE"},
                                {"WF0000000000000101", "WB00000000000001WNODE", "WB00000000000002WNODE"},
                                {"WF0000000000000102", "WB00000000000002WNODE", "-"},
                                {"WF0000000000000200", "-", "-"}}));
    EXPECT_EQ(rowsOf("qv2zorwbs"), (std::vector<Row>{{"WB00000000000001"}, {"WB00000000000002"}}));
    EXPECT_EQ(rowsOf("qv2zorwfs"), (std::vector<Row>{{"WF00000000000001"}, {"WF00000000000002"}}));
    // The attribute 45, then the item-name attribute (VARCHAR 50).
    std::vector<Row> attributes;
    for (const Row& r : server.table("ATTRIBUTES"))
        if (r[0].integer() > 4044) attributes.push_back(r);
    EXPECT_EQ(attributes, (std::vector<Row>{{4045, "ENU", "Remarks", "Remarks", 448, 80, 0, 0},
                                            {4046, "ENU", "ITEMNAME_0001", "Item Name", 448, 50, 0, 0}}));
    EXPECT_EQ(cb->ItemNameAttrID, 4046);
    EXPECT_EQ(rowsOf("qv2zorattrs"), (std::vector<Row>{{"40", "4040"}, {"41", "4041"}, {"42", "4042"}, {"44", "4044"},
                                                       {"45", "4045"}}));
    // Class 8 as the item type Letters: ACL 2, the storage of server 1 and its collection 1 (the
    // new 1 and 1) in the item type and all five relations, one version kept (no version control).
    EXPECT_EQ(server.table("ITEMTYPES").back(), (Row{1008, "ENU", "Letters", "Letters", 2, 1, 2, 1, 1, 1, 0, 0, 0, 1, 0,
                                                     0, 0, 0, 0, 0, "", 0, "QV8ADMIN"}));
    std::vector<Row> relations;
    for (int64_t target : {300, 303, 301, 304, 302}) relations.push_back({1008, target, 1, 1, 2, 1, 0});
    EXPECT_EQ(server.table("ITEMTYPERELS"), relations);
    EXPECT_EQ(rowsOf("qv2zorclasses"), (std::vector<Row>{{"6", "1006"}, {"7", "1007"}, {"8", "1008"}}));
    // The root component of Letters with its parts component; the child components of the
    // multi-valued attributes that had none, under their tables' names.
    std::vector<Row> components;
    for (const Row& r : server.table("COMPTYPES")) components.push_back({r[0], r[2], r[4], r[5]});
    EXPECT_EQ(components, (std::vector<Row>{{2006, "RC6", 1006, 0}, {2007, "RC7", 1007, 0}, {3041, "CC41", 1006, 2006},
                                            {3042, "Letters", 1008, 0}, {3043, "ZORParts1008", 1008, 3042},
                                            {3044, "MVT0000600042", 1006, 2006}, {3045, "MVT0000700040", 1007, 2007}}));
    EXPECT_EQ(mapped("SELECT mvttablename, zorchildcompid FROM \"QV7ADMIN\".qv2zorchildcomps WHERE zorchildcompid > 0"
                     " ORDER BY 1"),
              (std::vector<Row>{{"MVT0000600041", "3041"}, {"MVT0000600042", "3044"}, {"MVT0000700040", "3045"}}));
    // Auto-link rules and indexes (no mapping rows): the existing ones once, IX6X not at all.
    EXPECT_EQ(server.table("AUTOFOLDER"), (std::vector<Row>{{1006, 2006, 1007, 2007, 2, 4040, 0, 1},
                                                            {1006, 2006, 1007, 2007, 2, 4044, 0, 1},
                                                            {1007, 2007, 1006, 2006, 2, 4040, 0, 1}}));
    EXPECT_EQ(server.table("INDEXES"), (std::vector<Row>{{2006, "IX6U", "QV8ADMIN", "U", 1, "YEAR", 1, "A"},
                                                         {2006, "IX6A", "QV8ADMIN", "D", 2, "AMOUNT", 1, "A"},
                                                         {2006, "IX6A", "QV8ADMIN", "D", 2, "YEAR", 2, "D"},
                                                         {3041, "IXMV41", "QV8ADMIN", "D", 1, "TAGS", 1, "D"}}));
    // Views: the child attribute's own view (shared by Invoices and Tags too), each root view, the
    // item-type views joining them, the root one last; mapped to the item-type views.
    std::vector<Row> compViews, itemTypeViews, joined;
    for (const Row& r : server.table("COMPVIEWS")) compViews.push_back({r[0], r[2], r[4]});
    for (const Row& r : server.table("ITVIEWS")) itemTypeViews.push_back({r[0], r[2], r[4], r[5]});
    for (const Row& r : server.table("ITVIEWCOMPS")) joined.push_back({r[0], r[2]});
    EXPECT_EQ(compViews, (std::vector<Row>{{1000, "V03EE0FC90001", 3041}, {1001, "Invoices", 2006},
                                           {1002, "Root_only", 2006}, {1003, "Tags_too", 2006}}));
    EXPECT_EQ(itemTypeViews, (std::vector<Row>{{1000, "Invoices", 1006, 2}, {1001, "Root_only", 1006, 2},
                                               {1002, "Tags_too", 1006, 2}}));
    EXPECT_EQ(joined, (std::vector<Row>{{1000, 1000}, {1000, 1001}, {1001, 1002}, {1002, 1000}, {1002, 1003}}));
    EXPECT_EQ(rowsOf("qv2zorviews"), (std::vector<Row>{{"10", "1000"}, {"11", "1001"}, {"12", "1002"}}));
}

TEST_F(SysDefRunTest, TheWholeOldSystemMigratesOnceAndASecondRunDefinesNothing) {
    seedOldSystem();
    wizard();
    if (HasFatalFailure()) return;
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    for (const char* pw : kPasswords) scan.add(pw);

    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(progress(), expectedProgress());
    expectMigrated();
    // No old password is anywhere: not in the log, the bind messages or the block.
    EXPECT_EQ(scan.inTree(cwd.path()), "");
    EXPECT_EQ(scan.inBlock(*cb), "");

    // The second run: nothing left to define, nothing changes on either side or on the server.
    const auto oldBefore = dump(qv7, "QV7ADMIN");
    const auto newBefore = dump(qv8, "QV8ADMIN");
    const auto serverBefore = serverTables();
    const size_t callsBefore = server.log().calls().size();
    progress().clear();
    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    EXPECT_EQ(progress(), expectedProgress(true));
    EXPECT_EQ(dump(qv7, "QV7ADMIN"), oldBefore);
    EXPECT_EQ(dump(qv8, "QV8ADMIN"), newBefore);
    EXPECT_EQ(serverTables(), serverBefore);
    // Only the kinds without mapping rows call again, and find their definitions made; so does the
    // item-name attribute (the server has it: 7027, and its id is listed).
    std::vector<std::string> again;
    const std::vector<std::string> calls = server.log().calls();
    for (size_t k = callsBefore; k < calls.size(); ++k)
        if (calls[k] != "ZORLOGON" && calls[k] != "ZORLOGOFF") again.push_back(calls[k]);
    EXPECT_EQ(again, (std::vector<std::string>{"ZORLISTMIMETYPE", "ZORDEFINEATTRIBUTE", "ZORGETATTRTYPE",
                                               "ZORDEFINEAUTOFLDR", "ZORDEFINEAUTOFLDR", "ZORDEFINEAUTOFLDR",
                                               "ZORDEFINDEXONCOMP", "ZORDEFINDEXONCOMP",
                                               "ZORDEFINDEXONCOMP"}));
}

// A run whose call `procedure` loses its session after `skip` calls stops with `code`; its rerun
// ends in the state of a clean run.
void SysDefRunTest::failThenRerun(const std::string& procedure, int skip, int32_t code,
                                  const std::function<void()>& afterFailure) {
    seedOldSystem();
    wizard();
    if (HasFatalFailure()) return;
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on(procedure).skipping(skip));
    EXPECT_EQ(MigrateSysDefinitions(cb.get()), code);
    EXPECT_EQ(cb->ErrorCode, code);
    afterFailure();
    const std::vector<P> first = progress();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), (P{2, 1, 0})) << "the failing kind's group stays open";

    progress().clear();
    ASSERT_EQ(MigrateSysDefinitions(cb.get()), 0) << cb->ErrorMessage;
    expectMigrated();
    zortest::SecretScanner scan = zortest::SecretScanner::clusterPasswords();
    for (const char* pw : kPasswords) scan.add(pw);
    EXPECT_EQ(scan.inTree(cwd.path()), "");
}

TEST_F(SysDefRunTest, ARunThatFailsAtTheSecondUserAndItsRerunEndAsACleanRun) {
    failThenRerun("ZORDEFINEUSER", 1, ZOR_MIGERR_DEFINE_USER_GROUP, [&] {
        EXPECT_EQ(mapped("SELECT qvuserid, rtrim(zoruserid) FROM \"QV7ADMIN\".qv2zorusers ORDER BY 1"),
                  (std::vector<Row>{{"0", "ZORPUBLC"}, {"10", "ALICE"}}));
        EXPECT_EQ(rowsOf("qv2zorgroups"), std::vector<Row>{});
    });
}

// The attributes' second definition is the item-name attribute, after the attribute 45.
TEST_F(SysDefRunTest, ARunThatFailsAtTheSecondAttributeAndItsRerunEndAsACleanRun) {
    failThenRerun("ZORDEFINEATTRIBUTE", 1, ZOR_MIGERR_DEFINE_ATTRIBUTE, [&] {
        EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in ZORDefineAttribute().AttributeName: Item Name", 0), 0u)
            << cb->ErrorMessage;
        EXPECT_EQ(rowsOf("qv2zorattrs"), (std::vector<Row>{{"40", "4040"}, {"41", "4041"}, {"42", "4042"},
                                                           {"44", "4044"}, {"45", "4045"}}));
        EXPECT_EQ(rowsOf("qv2zorclasses"), (std::vector<Row>{{"6", "1006"}, {"7", "1007"}}));
    });
}

}  // namespace
