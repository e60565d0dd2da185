// The caching of list calls, shown through a list procedure of the test server and a small list
// call written on the call skeleton: misses fill the per-database cache, hits answer from it
// without the server, keys keep users, languages and filters apart, and the cache goes with a
// flush and with the last connection to its database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libserver.h"
#include "cache_slots.h"
#include "runtime/cache.h"
#include "runtime/call.h"
#include "runtime/checks.h"
#include "runtime/connect.h"
#include "runtime/listcache.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace {

using zorls::Fault;
using zorls::LiveHandles;
using zorls::Server;
using zorls::Step;

constexpr short kType = ZOR_STRUCTID_RESOURCE_MGR;

// One row of the test list.
struct TestRow {
    // No column is bound to this field and the row is wiped before each fetch, so the list call
    // has to set it again for every row it keeps.
    int32_t lStruct;
    int32_t lCode;
    // 32 characters and the closing null, as wide as the NAME column. The fields add up to 45
    // bytes, which the alignment of int32_t rounds up to 48, so a block of three rows is 144
    // bytes.
    char szName[33];
    char szLanguageCode[4];
};

// Gives the cache the id for a single row's entry: the row with code 20 is entered under 20, and a
// later request for code 20 is answered from it. A row must not have the code -1, since that id
// stands for the whole list.
int32_t codeOf(const void* row) { return static_cast<const TestRow*>(row)->lCode; }

// The list call: the rows of one domain in one language, all of them (code -1) or one code.
int32_t ZORListTest(void* hConnection, void* hSession, int32_t domain, int32_t code, const char* language,
                    _ZORRC_STRUCT* rc) {
    zor::Call call("ZORListTest", hConnection, hSession, rc);
    if (call.check()) return call.check();
    // Twelve counts the parameter markers: nine common ones, then the domain, the code and the
    // language, which the procedure reads as inputs 10, 11 and 12.
    SQLRETURN prep = call.prepare("ZORTESTLIST", 12);
    if (!zor::sqlOk(prep)) return prep;
    static const zor::ListCall kList{kType, sizeof(TestRow), codeOf, "Search cache for Test List"};
    // The code and the language are arguments of their own, and the domain joins the key as a
    // filter. Without it, code 10 of domain 1 would also answer a request for code 10 of domain 2.
    // The lambda is the way of a miss; a hit does not run it, so nothing a hit needs may be done
    // there.
    return zor::cachedList(call, kList, code, language, {zor::lf::number(domain)}, [&](zor::ListRows& out) {
        call.bindCommon();
        call.in(domain);
        call.in(code);
        call.inText(language, 3, 4);
        // The binds leave their result in rc, so one test after the last stands for them all.
        // Nothing has been executed at this point, and the return ends no transaction.
        if (rc->lRC != 0) return rc->lRC;
        if (call.execute("Call SP ZORTESTLIST") != 0) return rc->lRC;
        TestRow row{};
        SQLLEN ind[3] = {};
        // The columns are bound once to this single row, and every fetch writes into it again. The
        // row and the indicators have to outlive the loop, and each result must be copied out
        // before the next fetch.
        if (call.bindCol(1, SQL_C_SLONG, &row.lCode, 0, &ind[0]) != 0 ||
            call.bindCol(2, SQL_C_CHAR, row.szName, sizeof row.szName, &ind[1]) != 0 ||
            call.bindCol(3, SQL_C_CHAR, row.szLanguageCode, sizeof row.szLanguageCode, &ind[2]) != 0) {
            call.rollback();
            return rc->lRC;
        }
        std::vector<TestRow> rows;
        for (;;) {
            // Removes what the previous fetch left: a shorter name after Twenty would otherwise
            // keep old bytes behind its null. A NULL column, for which the driver sets only the
            // indicator, then reads as zero or empty.
            std::memset(&row, 0, sizeof row);
            SQLRETURN f = call.fetch();
            if (f == SQL_NO_DATA) break;
            if (f != SQL_SUCCESS) {
                call.rollback();
                return rc->lRC;
            }
            row.lStruct = kType;
            rows.push_back(row);
        }
        // A failed commit does not return here. Its code stays in rc and the rows are still copied
        // out, so the caller gets an error together with the list, while nothing is entered in the
        // database's cache.
        call.closeCursor();
        call.commit();
        // An empty result is reported after the commit, because the call itself went well. Code
        // 99, which no row has, takes this way and ends with one commit and no rollback.
        if (rows.empty()) return rc->lRC = ZOR_RC_INVALID_PARAMETER;
        // The rows leave in one flat block, since the caller indexes them as an array and releases
        // them with a single ZORFree; the vector's storage ends with the lambda. The size is never
        // zero here, as an empty list has already returned.
        void* block = std::malloc(rows.size() * sizeof(TestRow));
        if (block == nullptr) return rc->lRC = ZOR_RC_NO_MEMORY;
        std::memcpy(block, rows.data(), rows.size() * sizeof(TestRow));
        out = {block, static_cast<int32_t>(rows.size())};
        return rc->lRC;
    });
}

// ZORTESTLIST: the rows of TESTLIST (DOMAIN, CODE, LANGUAGE, NAME) for the domain, the code (-1:
// all) and the language; each name tells the user it was fetched for (its last 32 characters).
void defineTestList(Server& server) {
    using namespace zorls::sig;
    server.define(zorls::Procedure::withCommon("ZORTESTLIST", {integer("domain"), integer("code"), chr("language", 3)}));
    server.onCall("ZORTESTLIST", [](zorls::Call& c) {
        zorls::ResultSet rs{{zorls::Column::integer("CODE"), zorls::Column::chr("NAME", 32),
                             zorls::Column::chr("LANGUAGE", 3)},
                            {}};
        const int64_t code = c.in(11).integer();
        for (const zorls::Row& r : c.tables().rows("TESTLIST")) {
            if (r[0] != c.in(10) || (code != -1 && r[1].integer() != code) || r[2] != c.in(12)) continue;
            // A name that outgrows its column keeps its end, where the user stands.
            std::string name = r[3].bytes() + " for " + zorls::connectUser(c);
            // Ten, fetched for a user of 32 L and a B, makes 8 + 33 = 41 characters. The first 9
            // are dropped and 31 L and the B remain, so two users that differ only in their last
            // character still get different names.
            if (name.size() > 32) name.erase(0, name.size() - 32);
            rs.rows.push_back({r[1], name, r[2]});
        }
        c.addResultSet(std::move(rs));
    });
    // Domain 1 has three English rows and two German ones, domain 2 a single row. A whole list
    // takes one cache entry for each row and one for itself, so these lists fill 4, 3 and 2 slots.
    // The expected names follow the order given here.
    server.setTable("TESTLIST", {{1, 10, "ENU", "Ten"},
                                 {1, 20, "ENU", "Twenty"},
                                 {1, 30, "ENU", "Thirty"},
                                 {1, 10, "DEU", "Zehn"},
                                 {1, 20, "DEU", "Zwanzig"},
                                 {2, 10, "ENU", "Ten in two"}});
}

using zortest::entry;

using zortest::slot;
using zortest::usedSlots;

// A connection with one session on it.
struct User {
    _ZORCONNECTSTRUCT* conn = nullptr;
    _ZOR_STRUCT_SESSION* session = nullptr;
};

// Every test runs beside admin's open session on ZORTEST, which keeps that database's cache in
// being while other users come and go. Hits are told from misses by the number of procedure calls,
// and the cache slots are read directly to see what was entered.
class ListCacheTest : public zortest::ServerTest {
protected:
    User admin;

    void SetUp() override {
        admin = open("ZORTEST", "admin", 1);
        // The logon is a procedure call too, so the reset follows it and the counts of a test
        // start at zero. The list procedure is defined only then, because a reset takes handlers
        // away.
        server.reset();
        defineTestList(server);
    }
    void TearDown() override {
        close(admin);
        EXPECT_EQ(server.liveHandles(), (LiveHandles{0, 0, 0}));
    }

    // Connected as `user`, logged on as `logonUser` (default: the same).
    static User open(const char* db, const char* user, unsigned char cache, const char* logonUser = nullptr) {
        User u;
        _ZORRC_STRUCT rc{};
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. A
        // failure leaves null pointers in the result, which close() passes over; tests that need
        // the session check it themselves.
        EXPECT_EQ(ZORConnect(db, user, "pw", nullptr, cache, &rc), 0) << db;
        u.conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        if (!u.conn) return u;
        // The built-in logon.
        EXPECT_EQ(ZORLogon(u.conn, logonUser ? logonUser : user, "pw", "", "app", "ENU", &rc), 0);
        auto* ui = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1);
        u.session = ui ? static_cast<_ZOR_STRUCT_SESSION*>(ui->hSession) : nullptr;
        return u;
    }
    static void close(User& u) {
        _ZORRC_STRUCT rc{};
        if (u.session) {
            EXPECT_EQ(ZORLogoff(u.conn, u.session, &rc), 0);
        }
        if (u.conn) {
            EXPECT_EQ(ZORDisconnect(u.conn, &rc), 0);
        }
        // Emptied, so that closing the same user a second time does nothing.
        u = User{};
    }

    struct Listed {
        int32_t ret;
        // Kept by value: lParam1 is the number of rows and pParam1 their block. The block is
        // registered with the session, so it can be read until it is freed or the session is
        // logged off.
        _ZORRC_STRUCT rc;
        const TestRow* rows() const { return static_cast<const TestRow*>(rc.pParam1); }
        std::vector<std::string> names() const {
            std::vector<std::string> out;
            for (int i = 0; i < rc.lParam1; ++i) out.push_back(rows()[i].szName);
            return out;
        }
    };
    static Listed list(const User& u, int32_t domain, int32_t code, const char* language = "ENU") {
        Listed l{};
        l.ret = ZORListTest(u.conn, u.session, domain, code, language, &l.rc);
        return l;
    }
    // Logons are counted as well, so a test that opens another user compares with a number taken
    // after the opening.
    int calls() const { return static_cast<int>(server.log().calls().size()); }
    std::string log() const { return zortest::normalizeTrace(traceFile()); }
};

TEST_F(ListCacheTest, MissEntersEachRowAndTheWholeList) {
    Listed l = list(admin, 1, -1);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.rc.lParam1, 3);
    EXPECT_EQ(l.names(), (std::vector<std::string>{"Ten for admin", "Twenty for admin", "Thirty for admin"}));
    EXPECT_EQ(l.rows()[2].lStruct, kType);
    EXPECT_STREQ(l.rows()[2].szLanguageCode, "ENU");
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(server.log().commits(), 1);

    // Each row under its code and the whole list under -1, every entry a block of its own.
    const _ZOR_CACHE_CONTROL* cc = admin.conn->pGlobalCacheControl;
    ASSERT_EQ(usedSlots(cc), 4);
    struct Expected {
        int32_t id;
        // Where the entry's rows begin in the caller's block, and how many there are. The entry
        // for code 20 is row 1 alone, 48 bytes; the whole list begins at row 0 and has 3 rows, 144
        // bytes.
        int first, count;
    } expected[] = {{10, 0, 1}, {20, 1, 1}, {30, 2, 1}, {-1, 0, 3}};
    // Begins with the caller's block and takes in each entry's block once it is checked, so every
    // block is compared with all those before it. If two entries shared one, freeing the first
    // would leave the other pointing at released memory.
    std::vector<const void*> blocks = {l.rows()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const _ZOR_STORAGE* e = slot(cc, i);
        EXPECT_EQ(e->sStructureType, kType);
        EXPECT_EQ(e->lStructureID, expected[i].id);
        EXPECT_EQ(e->lStructureSize, static_cast<int32_t>(expected[i].count * sizeof(TestRow)));
        EXPECT_EQ(e->pOwningStruct, nullptr);
        EXPECT_STREQ(e->chLanguageCode, "ENU");
        EXPECT_NE(zor::slotKey(e), nullptr) << "entered with the request's key";
        EXPECT_EQ(std::memcmp(e->pStructure, l.rows() + expected[i].first, expected[i].count * sizeof(TestRow)), 0);
        for (const void* b : blocks) EXPECT_NE(e->pStructure, b);
        blocks.push_back(e->pStructure);
    }

    // What the caller got is registered with the session after the logon's three entries.
    const _ZOR_STORAGE* mine = slot(&admin.session->ZORCacheControl, 3);
    EXPECT_EQ(mine->pStructure, l.rows());
    EXPECT_EQ(mine->sStructureType, kType);
    EXPECT_EQ(mine->lStructureSize, static_cast<int32_t>(3 * sizeof(TestRow)));
    EXPECT_EQ(mine->lStructureID, 0);
    EXPECT_EQ(mine->pOwningStruct, nullptr);
    EXPECT_STREQ(mine->chLanguageCode, "ENU");
}

TEST_F(ListCacheTest, HitAnswersWithARegisteredCopyWithoutTheServer) {
    ZORTraceInit(admin.conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    Listed first = list(admin, 1, -1);
    ASSERT_EQ(first.ret, 0);
    const std::string search = entry("ZORListTest", "Entry") + entry("ZORListTest", "Search cache for Test List");
    EXPECT_EQ(log(), search + entry("ZORListTest", "Call SP ZORTESTLIST") + entry("ZORListTest", "Exit rc=0"));
    const int commits = server.log().commits(), rollbacks = server.log().rollbacks();

    clearLog();
    Listed hit = list(admin, 1, -1);
    ASSERT_EQ(hit.ret, 0);
    EXPECT_EQ(log(), search + entry("ZORListTest", "Found in cache") + entry("ZORListTest", "Exit rc=0"));
    EXPECT_EQ(calls(), 1) << "no procedure call";
    EXPECT_EQ(server.log().commits(), commits) << "no end of a transaction";
    EXPECT_EQ(server.log().rollbacks(), rollbacks);
    EXPECT_EQ(server.log().unendedCalls(), "");
    ASSERT_EQ(hit.rc.lParam1, 3);
    const _ZOR_CACHE_CONTROL* cc = admin.conn->pGlobalCacheControl;
    EXPECT_NE(hit.rows(), first.rows());
    EXPECT_NE(static_cast<const void*>(hit.rows()), slot(cc, 3)->pStructure) << "a copy, not the entry";
    EXPECT_EQ(std::memcmp(hit.rows(), first.rows(), 3 * sizeof(TestRow)), 0);
    // Slots 0 to 2 belong to the logon and slot 3 went to the first list, so the copy made for the
    // hit is in slot 4.
    const _ZOR_STORAGE* registered = slot(&admin.session->ZORCacheControl, 4);
    EXPECT_EQ(registered->pStructure, hit.rows());
    EXPECT_EQ(registered->lStructureSize, static_cast<int32_t>(3 * sizeof(TestRow)));
    EXPECT_EQ(registered->sStructureType, kType);
    EXPECT_EQ(registered->lStructureID, 0);

    // One code is answered from its row's entry.
    Listed one = list(admin, 1, 20);
    ASSERT_EQ(one.ret, 0);
    EXPECT_EQ(one.names(), std::vector<std::string>{"Twenty for admin"});
    EXPECT_EQ(calls(), 1);

    // Releasing a copy leaves the cache as it was.
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORFree(admin.conn, admin.session, const_cast<TestRow*>(hit.rows()), &rc), 0);
    EXPECT_EQ(ZORFree(admin.conn, admin.session, const_cast<TestRow*>(one.rows()), &rc), 0);
    EXPECT_EQ(ZORFree(admin.conn, admin.session, const_cast<TestRow*>(first.rows()), &rc), 0);
    EXPECT_EQ(usedSlots(cc), 4);
    Listed again = list(admin, 1, -1);
    ASSERT_EQ(again.ret, 0);
    EXPECT_EQ(again.names(), (std::vector<std::string>{"Ten for admin", "Twenty for admin", "Thirty for admin"}));
    EXPECT_EQ(calls(), 1);
}

// The cache steps of a request (room in the session cache, the search key, the search, the
// entries of every row, the registration) and a ZORFree of what came back each ask the kernel
// once, after the handle checks, whatever the number of rows.
TEST_F(ListCacheTest, ARequestProbesOnceWhateverItsRows) {
    const std::vector<zorls::Row> table = server.table("TESTLIST");
    std::vector<zorls::Row> many = table;
    // Fifty rows with codes 100 to 149 join the three English rows of domain 1, which gives the 53
    // of the last case.
    for (int code = 100; code < 150; ++code) many.push_back({1, code, "ENU", "Row " + std::to_string(code)});
    struct Case {
        const char* what;
        const std::vector<zorls::Row>* rows;
        int32_t listed;
    } cases[] = {{"a miss of three rows", &table, 3}, {"a hit", &table, 3}, {"a miss of 53 rows", &many, 53}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the flush, the third request would be answered by the three-row list still in
        // the cache. The flush's own probes do not count, because the counter is read after it.
        if (c.rows == &many) {
            _ZORRC_STRUCT rc{};
            ZORCacheFlush(admin.conn, admin.session, &rc);
            server.setTable("TESTLIST", many);
        }
        uint64_t before = zor::probeCalls();
        Listed l = list(admin, 1, -1);
        EXPECT_EQ(zor::probeCalls() - before, 2u) << "the handles; the cache steps";
        ASSERT_EQ(l.ret, 0);
        ASSERT_EQ(l.rc.lParam1, c.listed);
        _ZORRC_STRUCT rc{};
        before = zor::probeCalls();
        EXPECT_EQ(ZORFree(admin.conn, admin.session, l.rc.pParam1, &rc), 0);
        EXPECT_EQ(zor::probeCalls() - before, 1u) << "the handles with the session's cache";
    }
    EXPECT_EQ(calls(), 2);
}

TEST_F(ListCacheTest, UsersLanguagesAndFiltersNeverShareRows) {
    User bob = open("ZORTEST", "bob", 1);
    ASSERT_EQ(bob.conn->pGlobalCacheControl, admin.conn->pGlobalCacheControl) << "one cache for the database";
    EXPECT_STREQ(admin.conn->szUserID, "admin") << "the connect user keys the cache";
    EXPECT_STREQ(bob.conn->szUserID, "bob");
    struct Request {
        const char* what;
        const User* user;
        int32_t domain, code;
        const char* language;
        // Whether the request has to reach the server. The order of the cases matters: each one
        // expected to hit relies on a whole list fetched earlier for the same user, domain and
        // language, as bob's row 20 does on the list of the second case.
        bool fetched;
        std::vector<std::string> names;
    } requests[] = {
        {"first user", &admin, 1, -1, "ENU", true, {"Ten for admin", "Twenty for admin", "Thirty for admin"}},
        {"second user", &bob, 1, -1, "ENU", true, {"Ten for bob", "Twenty for bob", "Thirty for bob"}},
        {"other language", &admin, 1, -1, "DEU", true, {"Zehn for admin", "Zwanzig for admin"}},
        {"other domain", &admin, 2, -1, "ENU", true, {"Ten in two for admin"}},
        {"first user again", &admin, 1, -1, "ENU", false, {"Ten for admin", "Twenty for admin", "Thirty for admin"}},
        {"second user's row", &bob, 1, 20, "ENU", false, {"Twenty for bob"}},
        {"other domain's row", &admin, 2, 10, "ENU", false, {"Ten in two for admin"}},
        {"second user, other language", &bob, 1, 10, "DEU", true, {"Zehn for bob"}},
        {"first user, other language's row", &admin, 1, 20, "DEU", false, {"Zwanzig for admin"}},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        const int before = calls();
        Listed l = list(*r.user, r.domain, r.code, r.language);
        EXPECT_EQ(l.ret, 0);
        EXPECT_EQ(calls() - before, r.fetched ? 1 : 0);
        EXPECT_EQ(l.names(), r.names);
    }
    close(bob);

    // A connect user longer than the record's field is kept to its first 32 characters.
    const std::string longUser = std::string(32, 'L') + "MORE";
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORConnect("ZORTEST", longUser.c_str(), "pw", nullptr, 1, &rc), 0);
    auto* c = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    EXPECT_EQ(std::string(c->szUserID), std::string(32, 'L'));
    EXPECT_EQ(ZORDisconnect(c, &rc), 0);
}

TEST_F(ListCacheTest, NamesAndUsersThatShareABeginningNeverShareRows) {
    // The shorter name is exactly the first 16 letters of the longer one, and the two users differ
    // only in character 33. A key made of the shortened names alone would take each pair for one.
    const std::string db17 = "ABCDEFGHIJKLMNOPQ", db16 = "ABCDEFGHIJKLMNOP";
    const std::string userA = std::string(32, 'L') + "A", userB = std::string(32, 'L') + "B";
    env.addDsn(db17);
    env.addDsn(db16);
    struct Case {
        const char* what;
        std::string firstDb, firstUser, secondDb, secondUser;
        const char* secondName;  // what the second request must see: fetched for its own user
    } cases[] = {
        {"a database whose name was cut, then the cut name", db17, "dora", db16, "dora", "Ten for dora"},
        {"the cut name, then the longer one", db16, "dora", db17, "dora", "Ten for dora"},
        {"two connect users that share 32 characters", "ZORTEST", userA, "ZORTEST", userB,
         "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both log on as dora, because a logon takes no user id over 32 characters while two of
        // these connect users have 33. The session's user is the same throughout, so only the
        // connect user or the database can keep the rows apart.
        User first = open(c.firstDb.c_str(), c.firstUser.c_str(), 1, "dora");
        User second = open(c.secondDb.c_str(), c.secondUser.c_str(), 1, "dora");
        ASSERT_NE(first.session, nullptr);
        ASSERT_NE(second.session, nullptr);
        ASSERT_NE(first.conn->pGlobalCacheControl, nullptr);
        // Without a cache, the second request would go to the server in any case and the count of
        // 2 would prove nothing.
        ASSERT_NE(second.conn->pGlobalCacheControl, nullptr);
        const int before = calls();
        ASSERT_EQ(list(first, 1, 10).ret, 0);
        Listed l = list(second, 1, 10);
        ASSERT_EQ(l.ret, 0);
        EXPECT_EQ(calls() - before, 2) << "the second request is the server's to answer";
        EXPECT_EQ(l.names(), std::vector<std::string>{c.secondName});
        ASSERT_EQ(list(second, 1, 10).ret, 0);
        EXPECT_EQ(calls() - before, 2) << "and then its own cached row answers";
        close(first);
        close(second);
    }
}

TEST_F(ListCacheTest, WithoutAPerDatabaseCacheEveryRequestCallsTheServer) {
    // Forty-nine other databases fill the table with this one.
    std::vector<User> others;
    for (int i = 1; i < zor::kMaxDatabases; ++i) {
        const std::string name = "DB" + std::to_string(i);
        env.addDsn(name);
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(ZORConnect(name.c_str(), "u", "p", nullptr, 1, &rc), 0);
        // These connections are never logged on, so close() only disconnects them. They have to
        // stay open until the end of the test, because the last disconnect gives a database's
        // place in the table back.
        others.push_back(User{static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1), nullptr});
    }
    env.addDsn("FULL");
    struct Case {
        const char* what;
        const char* db;
        unsigned char cache;
        bool control;  // the connection has a per-database cache
    } cases[] = {{"caching off", "ZORTEST", 0, true}, {"full table", "FULL", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        User u = open(c.db, "carl", c.cache);
        ASSERT_NE(u.session, nullptr);
        EXPECT_EQ(u.conn->pGlobalCacheControl != nullptr, c.control);
        const int before = calls();
        // Two equal requests, made in the order written, so a is registered in slot 3 and b in
        // slot 4.
        Listed a = list(u, 1, -1), b = list(u, 1, -1);
        EXPECT_EQ(a.ret, 0);
        EXPECT_EQ(b.ret, 0);
        EXPECT_EQ(calls() - before, 2);
        EXPECT_EQ(b.names(), (std::vector<std::string>{"Ten for carl", "Twenty for carl", "Thirty for carl"}));
        EXPECT_EQ(usedSlots(admin.conn->pGlobalCacheControl), 0) << "nothing entered";
        EXPECT_EQ(slot(&u.session->ZORCacheControl, 3)->pStructure, a.rows()) << "registered all the same";
        EXPECT_EQ(slot(&u.session->ZORCacheControl, 4)->pStructure, b.rows());
        close(u);
    }
    for (User& u : others) close(u);
}

TEST_F(ListCacheTest, FreeingAnEntryOfTheDatabaseCacheReleasesItsCopy) {
    ASSERT_EQ(list(admin, 1, -1).ret, 0);
    _ZOR_CACHE_CONTROL* cc = admin.conn->pGlobalCacheControl;
    ASSERT_EQ(usedSlots(cc), 4);
    // Every entry, the whole list (id -1) too, holds a copy of its own: releasing one frees it
    // (LeakSanitizer shows any that stays behind).
    for (int i : {3, 0}) {
        SCOPED_TRACE(i);
        void* copy = slot(cc, i)->pStructure;
        // The entry is named by its pointer, which therefore has to be read from the slot first.
        // Once the slot is empty the same pointer matches nothing, and the second call returns 1.
        EXPECT_EQ(ZORCacheFree(admin.conn, admin.session, cc, 0, kType, copy), 0);
        EXPECT_EQ(slot(cc, i)->pStructure, nullptr);
        EXPECT_EQ(ZORCacheFree(admin.conn, admin.session, cc, 0, kType, copy), 1);
    }
    EXPECT_EQ(usedSlots(cc), 2);
    const int before = calls();
    // Slots 1 and 2, the rows 20 and 30, are left. Code 20 hits, but the whole list misses
    // although two of its rows are present, since a list is answered only from its own entry under
    // -1.
    EXPECT_EQ(list(admin, 1, 20).names(), std::vector<std::string>{"Twenty for admin"});
    EXPECT_EQ(list(admin, 1, -1).rc.lParam1, 3);
    EXPECT_EQ(calls() - before, 1) << "the whole list is fetched again, the row still answers";
}

TEST_F(ListCacheTest, FlushMakesTheNextRequestMiss) {
    ASSERT_EQ(list(admin, 1, -1).ret, 0);
    ASSERT_EQ(list(admin, 1, -1).ret, 0);
    EXPECT_EQ(calls(), 1);
    _ZORRC_STRUCT rc;
    // A pattern other than zero, so the 0 expected in lRC must have been written by the flush.
    std::memset(&rc, 0x22, sizeof rc);
    ZORCacheFlush(admin.conn, admin.session, &rc);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(usedSlots(admin.conn->pGlobalCacheControl), 0);
    Listed l = list(admin, 1, -1);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(usedSlots(admin.conn->pGlobalCacheControl), 4) << "filled again";
    EXPECT_EQ(l.rc.lParam1, 3);
}

TEST_F(ListCacheTest, FailuresEnterNothing) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        int32_t code;
        int32_t rc;
        bool handedBack;
        int commits, rollbacks;
    } cases[] = {
        {"failed fetch", {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2)}, -1, 7015, false, 0, 1},
        {"no row", {}, 99, ZOR_RC_INVALID_PARAMETER, false, 1, 0},
        {"failed commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, -1, 7015, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Fault& f : c.faults) server.inject(f);
        const int commits = server.log().commits(), rollbacks = server.log().rollbacks();
        // The index of the next free slot in the session's cache. It moves by one when a block is
        // handed back, even beside an error code, and stays where it was when a failure leaves
        // nothing to release.
        const int32_t sessionSlots = admin.session->ZORCacheControl.pZORCache[0].lFirstAvailable;
        clearLog();
        Listed l = list(admin, 1, c.code);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.log().commits() - commits, c.commits);
        EXPECT_EQ(server.log().rollbacks() - rollbacks, c.rollbacks);
        EXPECT_EQ(usedSlots(admin.conn->pGlobalCacheControl), 0);
        EXPECT_EQ(l.rc.pParam1 != nullptr, c.handedBack);
        EXPECT_EQ(admin.session->ZORCacheControl.pZORCache[0].lFirstAvailable, sessionSlots + (c.handedBack ? 1 : 0));
        EXPECT_NE(log().find("Exit"), std::string::npos) << "the error line";
    }
    EXPECT_EQ(list(admin, 1, -1).ret, 0);
    EXPECT_EQ(list(admin, 1, -1).ret, 0);
    EXPECT_EQ(server.log().calls().size(), 4u) << "three failures, then one miss and one hit";
}

TEST_F(ListCacheTest, LastDisconnectReleasesTheCache) {
    env.addDsn("OTHERDB");
    User first = open("OTHERDB", "dora", 1);
    User second = open("OTHERDB", "dora", 1);
    ASSERT_EQ(list(first, 1, -1).ret, 0);
    ASSERT_EQ(list(first, 2, -1).ret, 0);
    const _ZOR_CACHE_CONTROL* cc = second.conn->pGlobalCacheControl;
    // Three rows and their list for domain 1, one row and its list for domain 2: 4 + 2 = 6.
    ASSERT_EQ(usedSlots(cc), 6);
    close(first);
    EXPECT_EQ(usedSlots(cc), 6) << "the second connection keeps the cache";
    const int before = calls();
    EXPECT_EQ(list(second, 2, 10).names(), std::vector<std::string>{"Ten in two for dora"});
    EXPECT_EQ(calls(), before) << "answered from the cache";
    close(second);
    // The control block must not be read after the last connection has closed, so the release is
    // looked for in the table, from which the database's name has to be gone.
    const zor::_GLOBALSTRUCT* table = zor::databaseTable();
    for (int i = 0; i < zor::kMaxDatabases; ++i) EXPECT_STRNE(table->szDBName[i], "OTHERDB");
}

}  // namespace
