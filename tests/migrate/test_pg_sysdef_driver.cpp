// The run of the system-definition kinds (MigrateSysDefinitions' driver), over eighteen fake kinds
// that keep their old rows, their definitions and their mapping rows in memory and report the
// totals the real kinds report; the new database's check and the default mapping rows are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/connection.h"
#include "migrate/sysdef/driver.h"
#include "newserver_fixture.h"

namespace {

using zorls::Row;
using zortest::NewServerTest;
using zortest::PgDatabase;
using zortest::put;

// One item as the driver carries it between the steps: fetch fills oldKey, define sets bDefined,
// and record maps only the items whose flag is set. Fetch never writes bDefined, so the fakes
// depend on allocRecords handing out zeroed records.
struct FakeRecord {
    int32_t oldKey;
    unsigned char bDefined;
};

// Kind numbers start at 1. The arrays in World and the count vectors in the tests have kKinds + 1
// slots, so that a kind number is the index itself and slot 0 stays unused.
constexpr int kKinds = 18;
// The kinds that open a group of the progress display and the kinds whose items they count.
const std::vector<std::vector<int>> kGroups = {{1, 2},  {3, 4, 5}, {6}, {7}, {8, 9}, {10},
                                               {11},    {12},      {13, 14, 15, 16, 17, 18}};

using Progress = std::tuple<int32_t, int32_t, int32_t>;

// The old system, the new system and the mapping of the fake kinds, with the calls they saw.
struct World {
    // Together these three sets of keys are the state that survives between two runs on the same
    // World: a key in old without a key in mapped is still to be migrated, whatever defined holds.
    std::array<std::vector<int32_t>, kKinds + 1> old;     // old keys per kind
    std::array<std::set<int32_t>, kKinds + 1> defined;    // what the new system holds
    std::array<std::set<int32_t>, kKinds + 1> mapped;     // mapping rows
    std::vector<std::string> calls;
    std::set<std::string> queryLanguages;  // the old side's query language at each fetch
    std::vector<Progress> progress;
    // Raised when fetch hands over an array and lowered by release. Since each fetch expects 0
    // here, the driver may hold the records of only one kind at a time.
    int liveArrays = 0;
    // Faults: the kind whose step fails (0: none), and for the define step the record (1-based).
    int failFetch = 0, failDefine = 0, failDefineAt = 0, failRecord = 0;

    // Counts the old keys without a mapping row. With old keys 61 to 65 and 61, 62 and 63 mapped,
    // the result is 2, which is what a repeated run fetches.
    int32_t pending(int kind) const {
        int32_t n = 0;
        for (int32_t key : old[kind]) n += mapped[kind].count(key) == 0;
        return n;
    }
    // Gives the item count of a whole group, but only to the kind that opens it: kind 3 gets the
    // sum for kinds 3, 4 and 5, while kinds 4 and 5 get -1. It is worked out while the opening
    // kind is being fetched, before anything of that group has been mapped in this run.
    int32_t reportedTotal(int kind) const {
        for (const auto& group : kGroups)
            if (group.front() == kind) {
                int32_t total = 0;
                for (int k : group) total += pending(k);
                return total;
            }
        return -1;
    }
};
// The steps are plain function pointers without a context argument, so they reach the test's state
// through this global. It is set in SetUp and must be set before a fake kind runs.
World* world = nullptr;

constexpr int32_t kDefineCode = ZOR_MIGERR_DEFINE_ACL;
constexpr int32_t kReadCode = ZOR_MIGERR_READ_ACLS;

std::string call(const char* step, int kind) { return std::string(step) + " " + std::to_string(kind); }

// The kind number is a template argument because the driver's step signatures do not pass one;
// each instantiation is a separate function that knows its own kind.
template <int K>
int32_t fetch(ControlBlock& cb, int32_t& n, int32_t& total, void*& array) {
    world->calls.push_back(call("fetch", K));
    world->queryLanguages.insert(zormig::QueryLanguage());
    EXPECT_EQ(world->liveArrays, 0) << "an array of an earlier kind is still there";
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(total, 0);
    total = world->reportedTotal(K);
    n = world->pending(K);
    // With nothing pending the array stays null and liveArrays is not raised, so the driver must
    // not call release for such a kind.
    if (n > 0) {
        auto* records = zormig::allocRecords<FakeRecord>(static_cast<size_t>(n));
        int32_t i = 0;
        for (int32_t key : world->old[K])
            if (!world->mapped[K].count(key)) records[i++].oldKey = key;
        array = records;
        ++world->liveArrays;
    }
    if (world->failFetch == K)  // after the array was handed over: the driver must still release it
        return zormig::fail(cb, zormig::kTagSD, kReadCode, -9000).inserts("%d,%d,0,1", -9000).message("fetch %d", K);
    return 0;
}

// Defines the records one after the other and stops at the failing one, leaving the earlier ones
// marked. With failDefineAt at 4, three records are defined and flagged; the fourth and those
// after it are untouched.
template <int K>
int32_t define(ControlBlock& cb, int32_t n, void* array) {
    world->calls.push_back(call("define", K) + " n=" + std::to_string(n));
    auto* records = static_cast<FakeRecord*>(array);
    for (int32_t i = 0; i < n; ++i) {
        if (world->failDefine == K && world->failDefineAt == i + 1)
            return zormig::fail(cb, zormig::kTagSD, kDefineCode, 7015)
                .inserts("%d,%d", records[i].oldKey)
                .message("define %d failed", K);
        world->defined[K].insert(records[i].oldKey);
        records[i].bDefined = 1;
        // The group argument is a fixed 2, whichever kind is running. That is why the expected
        // progress shows {2, 1, 0} for items of groups 0 and 1 as well.
        if (cb.SysDefMigrationUpdateCallback) cb.SysDefMigrationUpdateCallback(&cb, 2, 1, 0);
    }
    return 0;
}

// Writes mapping rows only for flagged records, so it can be called after a define that stopped
// halfway and keeps what was reached. When it is told to fail, it maps nothing.
template <int K>
int32_t record(ControlBlock& cb, int32_t n, void* array) {
    world->calls.push_back(call("record", K));
    // The first %d of the inserts is filled with the error code itself and only the second takes
    // the argument given here, so the test reads "22040,-803,QV2ZORFAKE,".
    if (world->failRecord == K)
        return zormig::fail(cb, zormig::kTagSD, ZOR_MIGERR_RECORD_MAPPING, -803)
            .inserts("%d,%d,QV2ZORFAKE,", -803)
            .message("record %d failed", K);
    const auto* records = static_cast<const FakeRecord*>(array);
    for (int32_t i = 0; i < n; ++i)
        if (records[i].bDefined) world->mapped[K].insert(records[i].oldKey);
    return 0;
}

// Logs the call as well as freeing the records, so that the tests can check both that an array was
// released and that this came after the record step.
template <int K>
void release(void* array, int32_t n) {
    world->calls.push_back(call("release", K));
    --world->liveArrays;
    zormig::releaseRecords<FakeRecord>(array, n);
}

template <int K>
constexpr zormig::DefinitionKind kind() {
    return {K, "fake", fetch<K>, define<K>, record<K>, release<K>};
}
template <size_t... I>
constexpr std::array<zormig::DefinitionKind, kKinds> fakeKinds(std::index_sequence<I...>) {
    return {kind<static_cast<int>(I) + 1>()...};
}
constexpr auto kFakeKinds = fakeKinds(std::make_index_sequence<kKinds>());

// Stores each progress call as it comes. In the expected lists phase 0 opens a group with its item
// count, phase 1 stands for one defined item and phase 2 closes the group.
int32_t recordProgress(ControlBlock*, int32_t group, int32_t phase, int32_t total) {
    world->progress.emplace_back(group, phase, total);
    return 0;
}

std::string message(const char* text, int line) {
    return std::string(text) + "(ZORPMISD " + std::to_string(line) + ")\n";
}
// The messages end in the source line that raised them. Looking the line up by its text keeps the
// expectations right when driver.cpp gains or loses lines above it.
int driverLine(std::string_view text) { return zortest::lineOf("src/migrate/sysdef/driver.cpp", text); }

class SysDefDriverTest : public NewServerTest {
protected:
    World w;
    PgDatabase* qv7 = nullptr;

    void SetUp() override {
        NewServerTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // set-up would go on with servers that may not be there.
        if (HasFatalFailure()) return;
        qv7 = &preparedOldServer();
        world = &w;
        cb->SysDefMigrationUpdateCallback = recordProgress;
    }
    void TearDown() override {
        world = nullptr;
        NewServerTest::TearDown();
    }

    // Runs the real driver over the fake table. MigrateSysDefinitions, which some tests call
    // instead, goes through the library's own table and never reaches the fakes.
    int32_t run() { return zormig::migrateSysDefinitions(*cb, kFakeKinds); }

    // The default rows in the old library server: the one language row and the privilege sets.
    std::vector<Row> defaults() {
        std::vector<Row> rows = qv7->query("SELECT qvlangcode FROM \"QV7ADMIN\".qv2zorlangs ORDER BY 1");
        for (Row& r : qv7->query("SELECT qvprivcode::text FROM \"QV7ADMIN\".qv2zorprivs ORDER BY 1")) rows.push_back(r);
        return rows;
    }

    // The calls of kinds first..last, each fetched, defined (with n records), recorded and, when
    // it had records, released.
    static std::vector<std::string> kindCalls(int first, int last, const std::vector<int32_t>& n) {
        // The vector n is indexed by kind number. Define and record are expected even for 0
        // records; only the release depends on there being some.
        std::vector<std::string> calls;
        for (int k = first; k <= last; ++k) {
            const int32_t records = n[static_cast<size_t>(k)];
            calls.push_back(call("fetch", k));
            calls.push_back(call("define", k) + " n=" + std::to_string(records));
            calls.push_back(call("record", k));
            if (records > 0) calls.push_back(call("release", k));
        }
        return calls;
    }
};

TEST_F(SysDefDriverTest, NothingRunsUnlessTheNewSystemIsReadyAndTheDefaultRowsAreIn) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        int32_t code, ext;
        std::string inserts, message;
    };
    const Case cases[] = {
        {"no item type NOINDEX", [&] { qv8.execAsOwner("DELETE FROM ZORITEMTYPES"); }, 100, 0,
         "100,NEWLS,QV8ADMIN,0",
         message("QV8 system ItemType NOINDEX not defined ", driverLine("\"QV8 system ItemType NOINDEX not defined"))},
        {"a wrong password of the new database", [&] { put(cb->QV8AdminPW, "not-the-password"); }, 22004, -9000,
         "22004,NEWLS,QV8ADMIN,-9000",
         message("Error Connecting to the QV8 Database.  DB Name: NEWLS Admin ID: QV8ADMIN Connect Return Code: -9000 ",
                 zortest::lineOf("src/migrate/oldconnect.cpp", "\"Error Connecting to the QV8 Database."))},
        {"a wrong password of the old database", [&] { put(cb->QV7AdminPW, "not-the-password"); }, 22001, -9000,
         "22001,OLDLS,QV7ADMIN,-9000",
         message("Error Connecting to the QV7 Database.  DB Name: OLDLS Admin ID: QV7ADMIN Connect Return Code: -9000 ",
                 zortest::lineOf("src/migrate/oldconnect.cpp", "\"Error Connecting to the QV7 Database."))},
        // The attributes come after the languages and the privilege sets: their rows go back too.
        {"a default row refused", [&] { qv7->failNthChange("qv2zorattrs", 1, "23514"); }, 22003, -9000,
         "22003,QV2ZORATTRS,-9000",
         "Error Adding Default data to the mapping table. Table Name: QV2ZORATTRS, sqlcode: -9000 (ZORPMISD " +
             std::to_string(driverLine("\"Error Adding Default data")) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Assigning in place keeps the global pointer valid, since it points at w itself; all
        // keys, logs and faults are back to their initial state.
        w = World{};
        w.old[1] = {1};
        cb->SysDefMigrationUpdateCallback = recordProgress;
        c.setup();
        EXPECT_EQ(MigrateSysDefinitions(cb.get()), c.code);
        EXPECT_EQ(cb->ErrorCode, c.code);
        EXPECT_EQ(cb->ExtErrorCode, c.ext);
        EXPECT_EQ(cb->ErrorInserts, c.inserts);
        EXPECT_EQ(cb->ErrorMessage, c.message);
        EXPECT_TRUE(w.calls.empty());
        EXPECT_TRUE(w.progress.empty());
        EXPECT_TRUE(defaults().empty()) << "a default row was kept";
        EXPECT_FALSE(zormig::sql::Connection::process().connected());
        // The first case removes the NOINDEX row and the others leave it. Deleting before
        // inserting gives the next case exactly one such row either way.
        qv8.execAsOwner("DELETE FROM ZORITEMTYPES");
        qv8.execAsOwner("INSERT INTO ZORITEMTYPES VALUES (1000, 'NOINDEX')");
    }
}

// All 18 kinds go through fetch, define and record with no records and a null array. Each of the
// nine groups is still opened with a total of 0 and closed, with no phase 1 between.
TEST_F(SysDefDriverTest, AnOldSystemWithNothingToMigrateShowsEveryGroupOpenAndClose) {
    ASSERT_EQ(run(), 0) << cb->ErrorMessage;
    const std::vector<Progress> expected = {{0, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 2, 0}, {2, 0, 0}, {2, 2, 0},
                                            {3, 0, 0}, {3, 2, 0}, {4, 0, 0}, {4, 2, 0}, {5, 0, 0}, {5, 2, 0},
                                            {6, 0, 0}, {6, 2, 0}, {7, 0, 0}, {7, 2, 0}, {8, 0, 0}, {8, 2, 0}};
    EXPECT_EQ(w.progress, expected);
    EXPECT_EQ(w.calls, kindCalls(1, kKinds, std::vector<int32_t>(kKinds + 1, 0)));
    // The default rows are in, committed.
    EXPECT_EQ(defaults(), (std::vector<Row>{{"ENU"}, {"0"}, {"1"}, {"3"}, {"4"}}));
    EXPECT_FALSE(zormig::sql::Connection::process().connected());
}

TEST_F(SysDefDriverTest, AFailedDefineIsRecordedAsFarAsItGotAndTheNextRunGoesOn) {
    // Keys of the form 10 * k + 1 differ between kinds, so a record handed to the wrong kind would
    // show up in its sets.
    for (int k = 1; k <= kKinds; ++k) w.old[static_cast<size_t>(k)] = {10 * k + 1};
    w.old[2] = {21, 22};
    w.old[6] = {61, 62, 63, 64, 65};
    w.failDefine = 6;
    w.failDefineAt = 4;

    EXPECT_EQ(run(), kDefineCode);
    EXPECT_EQ(cb->ErrorCode, kDefineCode);
    EXPECT_EQ(cb->ErrorMessage, std::string("define 6 failed"));
    std::vector<int32_t> n(kKinds + 1, 1);
    n[2] = 2;
    n[6] = 5;
    // Kind 6 still gets its record and release calls after the failed define, and define was given
    // all 5 records although it stopped at the fourth.
    EXPECT_EQ(w.calls, kindCalls(1, 6, n));  // kinds 7 to 18 do not run
    EXPECT_EQ(w.mapped[6], (std::set<int32_t>{61, 62, 63}));
    EXPECT_EQ(w.defined[6], w.mapped[6]);
    // Group 0 counts kinds 1 and 2 (3 items), group 1 kinds 3 to 5; nothing closes group 2.
    const std::vector<Progress> first = {{0, 0, 3}, {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 0, 3},
                                         {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 0, 5}, {2, 1, 0},
                                         {2, 1, 0}, {2, 1, 0}};
    EXPECT_EQ(w.progress, first);

    // The second run starts at the first kind again; only what has no mapping row is fetched.
    w.failDefine = 0;
    w.calls.clear();
    w.progress.clear();
    EXPECT_EQ(run(), 0) << cb->ErrorMessage;
    std::vector<int32_t> rest(kKinds + 1, 1);
    for (int k = 1; k <= 5; ++k) rest[static_cast<size_t>(k)] = 0;
    // Keys 64 and 65 are left: 64 is the record that failed and 65 was never tried.
    rest[6] = 2;
    EXPECT_EQ(w.calls, kindCalls(1, kKinds, rest));
    for (int k = 1; k <= kKinds; ++k) {
        std::set<int32_t> all(w.old[static_cast<size_t>(k)].begin(), w.old[static_cast<size_t>(k)].end());
        EXPECT_EQ(w.mapped[static_cast<size_t>(k)], all) << "kind " << k;
    }
    EXPECT_EQ(w.progress.front(), Progress(0, 0, 0));
    // Groups 0 and 1 have nothing left and add only an open and a close each, which fill entries 0
    // to 3. Entry 4 is therefore the opening of group 2, with its 2 remaining items.
    EXPECT_EQ(w.progress[4], Progress(2, 0, 2));
    EXPECT_EQ(w.progress.back(), Progress(8, 2, 0));
    // Group 8 reports the items of kinds 13 to 18.
    EXPECT_NE(std::find(w.progress.begin(), w.progress.end(), Progress(8, 0, 6)), w.progress.end());
    EXPECT_EQ(w.liveArrays, 0);
}

// When both steps fail, the return value and the control block disagree: the first failure decides
// the code returned, while the later one has overwritten the error fields. A caller that reads
// ErrorCode sees the record step's code.
TEST_F(SysDefDriverTest, AFailedRecordAfterAFailedDefineReturnsTheDefinesCodeWithTheRecordsFields) {
    for (int k = 1; k <= kKinds; ++k) w.old[static_cast<size_t>(k)] = {10 * k + 1, 10 * k + 2};
    w.failDefine = 3;
    w.failDefineAt = 2;
    w.failRecord = 3;
    EXPECT_EQ(run(), kDefineCode);
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_EQ(cb->ExtErrorCode, -803);
    EXPECT_STREQ(cb->ErrorInserts, "22040,-803,QV2ZORFAKE,");
    EXPECT_STREQ(cb->ErrorMessage, "record 3 failed");
    EXPECT_EQ(w.calls.back(), "release 3");
    EXPECT_EQ(w.liveArrays, 0);

    // A record step that fails alone gives its own code.
    w = World{};
    for (int k = 1; k <= kKinds; ++k) w.old[static_cast<size_t>(k)] = {10 * k + 1};
    w.failRecord = 4;
    EXPECT_EQ(run(), ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_EQ(w.calls.back(), "release 4");
}

// Kind 5 has one pending item, so its array exists when the fetch reports the failure. The
// expected calls show that define and record are skipped for it, but the release is not.
TEST_F(SysDefDriverTest, AFailingFetchStopsTheRunAndItsArrayIsReleased) {
    for (int k = 1; k <= kKinds; ++k) w.old[static_cast<size_t>(k)] = {10 * k + 1};
    w.failFetch = 5;
    EXPECT_EQ(run(), kReadCode);
    EXPECT_EQ(cb->ErrorCode, kReadCode);
    std::vector<std::string> expected = kindCalls(1, 4, std::vector<int32_t>(kKinds + 1, 1));
    expected.push_back("fetch 5");
    expected.push_back("release 5");
    EXPECT_EQ(w.calls, expected);
    EXPECT_EQ(w.liveArrays, 0);
    EXPECT_TRUE(w.mapped[5].empty());
}

TEST_F(SysDefDriverTest, WithoutACallbackTheRunIsTheSame) {
    // The common starting state for both passes. Kind 12 has two items and fails on the second, so
    // each pass covers a broken run and the run that completes it.
    World start;
    for (int k = 1; k <= kKinds; ++k) start.old[static_cast<size_t>(k)] = {10 * k + 1, 10 * k + 2};
    start.failDefine = 12;
    start.failDefineAt = 2;

    std::vector<std::vector<Row>> oldSide;
    std::vector<World> ends;
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback);
        restart();
        qv7 = &preparedOldServer();
        ASSERT_EQ(ResetMigData(cb.get()), 0) << cb->ErrorMessage;  // an old side as it was at the start
        w = start;
        cb->SysDefMigrationUpdateCallback = callback ? recordProgress : nullptr;
        EXPECT_EQ(MigrateSysDefinitions(cb.get()), 0);  // the library's table: nothing of its kinds to migrate
        EXPECT_EQ(run(), kDefineCode);
        w.failDefine = 0;
        EXPECT_EQ(run(), 0);
        oldSide.push_back(defaults());
        ends.push_back(w);
        // The progress log is the one part of World that may differ between the passes: it must be
        // filled with the callback and empty without it. The comparisons below leave it out.
        EXPECT_EQ(w.progress.empty(), !callback);
    }
    EXPECT_EQ(oldSide[0], oldSide[1]);
    EXPECT_EQ(ends[0].mapped, ends[1].mapped);
    EXPECT_EQ(ends[0].defined, ends[1].defined);
    EXPECT_EQ(ends[0].calls, ends[1].calls);
}

TEST_F(SysDefDriverTest, TheKindsReadTheOldSideInTheMigrationsLanguage) {
    // Without a language of the migration the old system's default (the verification read it) stays.
    zormig::SetQueryLanguage("FRA");
    ASSERT_EQ(run(), 0) << cb->ErrorMessage;
    EXPECT_EQ(w.queryLanguages, (std::set<std::string>{"FRA"}));
    // The fresh World empties the set of languages and also the mapping, so the second run's
    // languages are seen on their own.
    w = World{};
    put(cb->LangCode, "DEU");
    ASSERT_EQ(run(), 0) << cb->ErrorMessage;
    EXPECT_EQ(w.queryLanguages, (std::set<std::string>{"DEU"}));
    // The language is set through a free function and not held in the control block, so it is put
    // back here to keep it from reaching later tests in the same process.
    zormig::SetQueryLanguage("");
}

TEST(DefinitionKinds, TheLibrarysTableHoldsTheEighteenKindsInTheirOrder) {
    const char* names[] = {"languages",        "content classes",    "privilege sets",   "collections",
                           "replica rules",    "access-control lists", "users",          "group memberships",
                           "access-list entries", "work baskets",    "workflows",        "attributes",
                           "index classes",    "root components",    "child components", "auto-link rules",
                           "database indexes", "views"};
    // This has to be a fatal check: the loop below indexes the library's table by the number of
    // names and would read past its end if the table were shorter.
    ASSERT_EQ(zormig::kDefinitionKinds.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(zormig::kDefinitionKinds[i].number, static_cast<int32_t>(i + 1));
        EXPECT_STREQ(zormig::kDefinitionKinds[i].name, names[i]);
        const auto& k = zormig::kDefinitionKinds[i];
        EXPECT_EQ(k.built(), k.fetch != nullptr) << "a kind has all four steps or none";
    }
}

// Under the leak checker: a release that frees only the array leaves the blocks its records point to.
TEST(DefinitionKinds, EachKindsReleaseFreesTheBlocksItsRecordsPointTo) {
    // The table is indexed from 0, one less than the kind number: entry 10 is the workflows, 11
    // the attributes, 12 the index classes and 17 the views.
    const auto& kinds = zormig::kDefinitionKinds;
    auto* workflows = zormig::allocRecords<WorkflowRecord>(2);
    // Only the second workflow owns a block, and the third view below owns none. The releases must
    // therefore look at every record and cope with those that point to nothing.
    workflows[1].sNumWorkbaskets = 2;
    workflows[1].pWorkbaskets = zormig::allocRecords<WorkbasketRecord>(2);
    kinds[10].release(workflows, 2);
    auto* views = zormig::allocRecords<ViewRecord>(3);
    for (int16_t i = 0; i < 2; ++i) {
        views[i].sNumAttrs = static_cast<int16_t>(i + 1);
        views[i].pAttrs = zormig::allocRecords<ViewAttrRecord>(static_cast<size_t>(i + 1));
    }
    kinds[17].release(views, 3);
    auto* attrs = zormig::allocRecords<AttributeRecord>(2);
    auto* classes = zormig::allocRecords<IndexClassRecord>(2);
    // The keyword block hangs on the first attribute but on the second index class, so a release
    // that looked only at the first record would leak the latter.
    attrs[0].lNumKeywords = classes[1].lNumKeywords = 1;
    attrs[0].pKeywords = zormig::allocRecords<KeywordRecord>(1);
    classes[1].pKeywords = zormig::allocRecords<KeywordRecord>(1);
    kinds[11].release(attrs, 2);
    kinds[12].release(classes, 2);
    // The users' release is the one that wipes their old passwords before the array goes.
    EXPECT_EQ(kinds[6].release, &zormig::releaseRecords<UserRecord>);
}

// Calls the wipe directly on records the test owns, because memory that a release has already
// freed could not be read back. Every byte of the field is checked, in both records, not just the
// first character.
TEST(DefinitionKinds, ReleasingUserRecordsWipesTheirPasswords) {
    UserRecord users[2] = {};
    std::snprintf(users[0].szPassword, sizeof users[0].szPassword, "secret0");
    std::snprintf(users[1].szPassword, sizeof users[1].szPassword, "secret1");
    zormig::wipeUserPasswords(users, 2);
    for (const UserRecord& u : users)
        for (char c : u.szPassword) EXPECT_EQ(c, 0);
}

}  // namespace
