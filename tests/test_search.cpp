// ZORSearch against the simulated search procedure: open, fetches in batches, the end of the hits
// and the close; the query and its ordering as bound values; a search that another call on the
// connection ends.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "runtime/cache.h"

namespace {

using namespace itemtest;
using zorls::StoredItem;

// Tests a search as a sequence on one connection: open, any number of fetches, then the end of the
// hits or a close. The server holds 23 numbered items, and the helpers turn each fetch into a list
// of short ids that is compared with a range. The search keeps a statement in conn->hSearchStmt,
// and most tests watch that field together with the logged commits and live handles to see when
// the search is over. An id is always 26 characters long, such as HIT, 21 zeros and 23 for n = 23.
std::string itemId(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "HIT%023d", n);
    return b;
}

// `parms` and `query` are shared by the helpers and keep their values between calls, so a test
// that changes them has to put them back before a step that needs the defaults.
class SearchTest : public zortest::ConnectedTest {
protected:
    _ZORSEARCHPARMSSTRUCT parms{};
    std::string query = "HIT";

    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        // 23 items are more than a first batch of 15, so a fetch of them all has to make its array
        // grow.
        seed(23);
    }
    void seed(int n) {
        std::vector<zorls::Row> items;
        for (int i = 1; i <= n; ++i) {
            StoredItem s;
            s.id = itemId(i);
            s.version = i;
            // Gives each item values that follow from its number. Item 23 has type 11, component
            // type 123 and component C23, so a record can be checked without a table of expected
            // rows.
            s.itemType = 10 + i % 2;
            s.compType = 100 + i;
            s.compId = "C" + std::to_string(i);
            items.push_back(s.row());
        }
        server.setTable("ITEMS", items);
    }

    int32_t act(int32_t action, _ZORRC_STRUCT& rc) {
        return ZORSearch(conn, &session, &action, query.data(), &parms, &rc);
    }
    // A fetch of at most `max` rows: the item ids taken, the array released.
    std::vector<std::string> fetch(int32_t max, _ZORRC_STRUCT& rc, int32_t action = ZOR_SEARCH_FETCH) {
        // Overwrites the maximum in the shared parameters, where it stays for later calls.
        parms.lMaxResults = max;
        std::vector<std::string> ids;
        // A failure is returned as a single text such as "rc 7123", so a test can compare ids and
        // refusals in the same way.
        if (act(action, rc) != 0) return {"rc " + std::to_string(rc.lRC)};
        auto* rows = static_cast<_ZORSEARCHRESULTSTRUCT*>(rc.pParam1);
        for (int32_t i = 0; i < rc.lParam1; ++i) {
            EXPECT_EQ(rows[i].lStruct, ZOR_STRUCTID_SEARCH_RESULT);
            EXPECT_STREQ(rows[i].szViewName, "");
            // Keeps the last 6 of the 26 characters, which turns item 23 into 000023. range() cuts
            // its ids the same way, so the two lists can be compared directly.
            ids.push_back(std::string(rows[i].szItemID).substr(20));
        }
        std::free(rows);
        return ids;
    }
    static std::vector<std::string> range(int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i <= to; ++i) v.push_back(itemId(i).substr(20));
        return v;
    }
    size_t events(zorls::Event::Kind k) const { return server.log().of(k).size(); }
};

TEST_F(SearchTest, TheQueryAndItsParametersTravelAsBoundValuesOnly) {
    // Contains a quote and a second statement. Both have to reach the procedure unchanged as a
    // value, while the statement text keeps its 13 markers and nothing else.
    query = "HIT0000'; DROP TABLE \"ITEMS\" --";
    char orderBy[] = "ITEMID DESC";
    int32_t types[] = {11, 10}, views[] = {21, 20};
    parms = {1024, 40, 30, orderBy, 2, 1, 100, 3, 7, 2, types, views};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    const zorls::Event* e = server.log().lastExecute("ZORSEARCH");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, "CALL \"ZORSEARCH\" (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(e->inputs[9], Value(query));
    EXPECT_EQ(e->inputs[10], Value("ITEMID DESC"));
    // The search parameters travel as two binary values that are only meaningful together, so they
    // are decoded as a pair. The item types and views are sent interleaved, 11 with 21 and then 10
    // with 20, after the single values.
    EXPECT_EQ(show(st::decode(e->inputs[11].bytes(), e->inputs[12].bytes()).elements),
              (std::vector<std::string>{"96 LONG 4 1024", "202 LONG 4 40", "117 LONG 4 30", "118 LONG 4 2",
                                        "119 SHORT 2 1", "120 LONG 4 100", "121 LONG 4 3", "165 LONG 4 7",
                                        "166 LONG 4 2", "55 LONG 4 11", "138 LONG 4 21", "55 LONG 4 10",
                                        "138 LONG 4 20"}));
    EXPECT_EQ(events(zorls::Event::Kind::Commit), 0u);  // the open ends no transaction
    ASSERT_EQ(act(ZOR_SEARCH_CLOSE, rc), 0);

    // The hits follow the bound query and order-by; no order-by is sent as an empty text.
    query = "HIT" + std::string(21, '0') + "1";  // the ids 10 to 19
    // The query now has 25 of the 26 characters of an id, leaving one digit open. That makes 10 to
    // 19 the hits, in ascending order since the ordering is gone.
    parms.pszOrderByClause = nullptr;
    parms.lNumITypesSent = 0;
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    EXPECT_EQ(server.log().lastExecute("ZORSEARCH")->inputs[10], Value(""));
    EXPECT_EQ(fetch(40, rc), range(10, 19));
}

TEST_F(SearchTest, OpenFetchWithGrowthAndTheEndOfTheHitsCommits) {
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    // More than the 23 hits, so the fetch runs into their end. That alone closes the cursor,
    // commits and drops the statement, with no close from the caller.
    parms.lMaxResults = 40;
    ASSERT_EQ(act(ZOR_SEARCH_FETCH_NEXT, rc), 0);
    ASSERT_EQ(rc.lParam1, 23);
    // More rows than a first batch of 15: all of them in one block of exactly their size.
    auto* rows = static_cast<_ZORSEARCHRESULTSTRUCT*>(rc.pParam1);
    // The allocator may round up, so the size is held between 23 and 24 records instead of being
    // compared exactly.
    EXPECT_GE(malloc_usable_size(rows), 23 * sizeof *rows);
    EXPECT_LT(malloc_usable_size(rows), 24 * sizeof *rows);
    const _ZORSEARCHRESULTSTRUCT& last = rows[22];
    EXPECT_EQ(last.lItemTypeID, 11);
    EXPECT_STREQ(last.szItemID, itemId(23).c_str());
    EXPECT_EQ(last.lVersionID, 23);
    EXPECT_EQ(last.lCompTypeID, 123);
    EXPECT_STREQ(last.szCompID, "C23");
    std::free(rows);
    EXPECT_EQ(events(zorls::Event::Kind::Commit), 1u);
    EXPECT_EQ(events(zorls::Event::Kind::CloseCursor), 1u);
    EXPECT_EQ(conn->hSearchStmt, nullptr);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_NE(log().find("ItemTypeID 0011  ItemID " + itemId(23) + "  VersionID 0023  CompTypeID 0123  CompID C23"),
              std::string::npos)
        << log();

    // The search is over: a fetch is refused, a close commits again and succeeds.
    EXPECT_EQ(fetch(5, rc), std::vector<std::string>{"rc 7123"});
    EXPECT_EQ(act(ZOR_SEARCH_CLOSE, rc), 0);
    EXPECT_EQ(act(ZOR_SEARCH_CLOSE, rc), 0);
    // One commit from the end of the hits and one from each close, although no search was open for
    // either of them.
    EXPECT_EQ(events(zorls::Event::Kind::Commit), 3u);
}

TEST_F(SearchTest, ExactlyTheMaximumLeavesTheCursorOpen) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    EXPECT_EQ(fetch(0, rc), std::vector<std::string>{});  // nothing fetched, nothing ended
    EXPECT_EQ(events(zorls::Event::Kind::Fetch), 0u);
    EXPECT_EQ(fetch(10, rc), range(1, 10));
    // 10 and 13 make exactly 23, but the call stops at its maximum and never learns that no row
    // follows. The cursor stays open until the next fetch finds the end and commits.
    EXPECT_EQ(fetch(13, rc, ZOR_SEARCH_FETCH_NEXT), range(11, 23));
    EXPECT_EQ(events(zorls::Event::Kind::Commit), 0u);
    EXPECT_NE(conn->hSearchStmt, nullptr);
    EXPECT_EQ(fetch(13, rc), std::vector<std::string>{});
    EXPECT_EQ(events(zorls::Event::Kind::Commit), 1u);
    EXPECT_EQ(conn->hSearchStmt, nullptr);

    // A close in the middle ends the search: its statement goes, its transaction is committed.
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    EXPECT_EQ(fetch(3, rc), range(1, 3));
    EXPECT_EQ(server.liveHandles().stmt, 2);  // the connection's statement and the search's
    EXPECT_EQ(act(ZOR_SEARCH_CLOSE, rc), 0);
    EXPECT_EQ(server.liveHandles().stmt, 1);
    EXPECT_EQ(fetch(3, rc), std::vector<std::string>{"rc 7123"});
    EXPECT_EQ(server.log().unendedCalls(), "");
}

TEST_F(SearchTest, AnotherCallOnTheConnectionEndsTheSearchAndItsRowsNeverMix) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    EXPECT_EQ(fetch(2, rc), range(1, 2));

    // A call with rows of its own: the search's cursor is gone once it takes its statement.
    server.setTable("LINKS", {{itemId(1), itemId(2), zorls::Value(), 5, "2024-05-01-12.00.00.000001"}});
    char item[27];
    std::strcpy(item, itemId(1).c_str());
    int32_t type = -1;
    short direction = 0, detail = 0, max = 5;
    ASSERT_EQ(ZORGetLinkedItems(conn, &session, item, &type, &direction, &detail, &max, &rc), 0);
    EXPECT_EQ(rc.lParam1, 1);
    // Unlike the search results, which the tests release with std::free, this list is handed back
    // through ZORFree, which accepts it with 0.
    EXPECT_EQ(ZORFree(conn, &session, rc.pParam1, &rc), 0);
    EXPECT_EQ(conn->hSearchStmt, nullptr);

    clearLog();
    // Taken before the refused fetch, so that the comparison below shows it never asked the server
    // for a row.
    const size_t fetches = events(zorls::Event::Kind::Fetch);
    EXPECT_EQ(fetch(5, rc), std::vector<std::string>{"rc 7123"});
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_NE(log().find("No open search on the connection"), std::string::npos);
    EXPECT_NE(log().find("lRC=7123"), std::string::npos);
    EXPECT_EQ(events(zorls::Event::Kind::Fetch), fetches);
    zor::releaseSessionCache(conn, &session);
}

TEST_F(SearchTest, ActionsAndQueryTextsAreChecked) {
    struct Case {
        bool nullAction;
        int32_t action;
        std::string query;
        const char* message;
        // Whether an exit entry is traced with the refusal. A bad action writes one, and a query
        // that is too long leaves only its message.
        bool exitEntry;
    } cases[] = {
        {true, 0, "HIT", "Invalid pointer to action", true},
        {false, -1, "HIT", "Invalid action", true},
        {false, 4, "HIT", "Invalid action", true},
        {false, ZOR_SEARCH_OPEN, std::string(65001, 'Q'), "Invalid pointer/length to Query String", false},
        {false, ZOR_SEARCH_CLOSE, std::string(65001, 'Q'), "Invalid pointer/length to Query String", false},
    };
    for (Case& c : cases) {
        clearLog();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORSearch(conn, &session, c.nullAction ? nullptr : &c.action, c.query.data(), &parms, &rc), 7123)
            << c.message;
        EXPECT_NE(log().find(std::string(" ") + c.message + "\n"), std::string::npos) << log();
        EXPECT_EQ(log().find("lRC=7123") != std::string::npos, c.exitEntry) << c.message;
    }
    _ZORRC_STRUCT rc{};
    int32_t open = ZOR_SEARCH_OPEN;
    EXPECT_EQ(ZORSearch(conn, &session, &open, nullptr, &parms, &rc), 7123);
    EXPECT_EQ(ZORSearch(conn, &session, &open, query.data(), nullptr, &rc), 7123);
    // From here each wrong parameter is put right before the next one is tried, so a refusal can
    // only come from the one under test. A count of 2 with null lists must be refused before
    // anything reads them.
    parms.lNumITypesSent = -1;
    EXPECT_EQ(act(ZOR_SEARCH_OPEN, rc), 7123);
    parms.lNumITypesSent = 2;
    EXPECT_EQ(act(ZOR_SEARCH_OPEN, rc), 7123);  // no item-type lists
    parms.lNumITypesSent = 0;
    std::string longOrder(65001, 'O');
    parms.pszOrderByClause = longOrder.data();
    EXPECT_EQ(act(ZOR_SEARCH_OPEN, rc), 7123);
    parms.pszOrderByClause = nullptr;
    EXPECT_TRUE(server.log().calls().empty());

    // The longest query goes out whole.
    query = std::string(65000, 'H');
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    EXPECT_EQ(server.log().lastExecute("ZORSEARCH")->inputs[9], Value(query));
    // A negative maximum is refused without ending the search: the next fetch still works, reaches
    // the end of the empty result and drops the statement.
    parms.lMaxResults = -1;
    EXPECT_EQ(act(ZOR_SEARCH_FETCH, rc), 7123);
    EXPECT_EQ(fetch(5, rc), std::vector<std::string>{});  // no id starts with 65000 H
    EXPECT_EQ(conn->hSearchStmt, nullptr);
}

TEST_F(SearchTest, FailuresEndTheSearch) {
    // `openCode` and `fetchCode` are the results of the two calls. Where the open has failed, the
    // fetch finds no search and gets 7123. A failed prepare has nothing to roll back, and a failed
    // final commit is not followed by a rollback either.
    struct Case {
        const char* name;
        std::function<void()> script;
        int32_t openCode, fetchCode;
        size_t rollbacks;
    } cases[] = {
        {"procedure error", [&] { query = "HIT"; parms.pszOrderByClause = const_cast<char*>("NAME"); },
         zorls::kSearchBadOrderBy, 7123, 1},
        {"prepare fails", [&] { server.inject(Fault(Step::Prepare, SQL_ERROR, "42000", -1).on("ZORSEARCH")); }, -1,
         7123, 0},
        {"fetch fails", [&] { server.inject(Fault(Step::Fetch, SQL_ERROR, "HY000", -1).at(3)); }, 0, 7015, 1},
        {"final commit fails", [&] { server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911)); }, 0, 7015, 0},
    };
    for (Case& c : cases) {
        resetServer();
        // The first case leaves an order-by that the procedure refuses. Without this the later
        // cases would fail in the open and never reach their own fault.
        parms = {};
        c.script();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(act(ZOR_SEARCH_OPEN, rc), c.openCode) << c.name;
        parms.lMaxResults = 40;
        EXPECT_EQ(act(ZOR_SEARCH_FETCH, rc), c.fetchCode) << c.name;
        EXPECT_EQ(rc.pParam1, nullptr) << c.name;
        EXPECT_EQ(conn->hSearchStmt, nullptr) << c.name;
        EXPECT_EQ(events(zorls::Event::Kind::Rollback), c.rollbacks) << c.name;
        // The one statement left is the connection's own, so the search's statement is gone after
        // every kind of failure.
        EXPECT_EQ(server.liveHandles().stmt, 1) << c.name;
        EXPECT_EQ(server.log().unendedCalls(), "") << c.name;
    }
}

TEST_F(SearchTest, DisconnectingWithAnOpenSearchReleasesItsStatement) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(act(ZOR_SEARCH_OPEN, rc), 0);
    // Stops after 3 of the 23 hits, so the cursor and its transaction are still open when the test
    // body ends.
    EXPECT_EQ(fetch(3, rc), range(1, 3));
    // TearDown disconnects and expects no handle left.
}

}  // namespace
