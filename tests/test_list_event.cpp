// The event list: the shape the code asked for chooses, the item ids it gives its rows, its argument
// checks, the list without events, rows that cannot be read (committed), every call asking the
// server, events written by ZORWriteEvent read back, and the trace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using Events = Listed<_ZOREVENTDATA>;

// Four letters and 22 more make 26 characters, a length the list accepts; the argument test adds
// one letter to get 27, which is refused.
const std::string kItem26 = "ITEM" + std::string(22, 'Z');

// Seeds a small event table and wraps the list and write calls. A test reads through list(),
// compares the rows as plain vectors from codes() and items(), and hands the rows back with
// release() itself; nothing in these helpers does that.
class EventListTest : public ListTest {
protected:
    // The two 301 rows and the two items let a test tell a filter by code from one by item. The
    // first text and the user differ between neighbouring rows, so a row can be recognised after
    // filtering, and the times rise in the order the tests expect back.
    void seed() override {
        // (code, item id, five texts, created, user)
        server.setTable("EVENTS", {{12, "ITEMA", "a12", "", "", "", "", "2024-01-01-00.00.00.000001", "ALICE"},
                                   {301, "ITEMA", "a301", "", "", "", "", "2024-01-01-00.00.00.000002", "BOB"},
                                   {301, "ITEMB", "b301", "", "", "", "", "2024-01-01-00.00.00.000003", "ALICE"},
                                   {300, "ITEMB", "b300", "", "", "", "", "2024-01-01-00.00.00.000004", "BOB"},
                                   {1, "", "system", "", "", "", "", "2024-01-01-00.00.00.000005", "ADMIN"},
                                   {500, kItem26, "long", "", "", "", "", "2024-01-01-00.00.00.000006", "CAROL"}});
    }

    // The code is a by-value copy and the call gets its address, so a test using this helper could
    // not see the call write to it. Both the return value and the rc structure are kept, as the
    // tests check them separately.
    Events list(int32_t code, const char* item) const {
        Events l;
        l.ret = ZORListEvent(admin.conn, admin.session, &code, item, &l.rc);
        return l;
    }
    // Keeps the row order, so comparing the vector checks the order as well as the selection; no
    // rows give an empty vector.
    static std::vector<int32_t> codes(const Events& l) {
        std::vector<int32_t> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].lEventCode);
        return out;
    }
    // Takes the item as the row keeps it, which is empty for events up to 300 even if the table
    // has an item there.
    static std::vector<std::string> items(const Events& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szItemID);
        return out;
    }
    // Only the first text can be chosen; the other four are fixed so that a reader can check them.
    // The function returns void because ASSERT_EQ needs that, and a failure leaves only this
    // helper: the calling test goes on.
    void write(int32_t code, const char* item, const std::string& first = "") const {
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(ZORWriteEvent(admin.conn, admin.session, &code, item, first.c_str(), "two", "three", "four", "five",
                                &rc),
                  0);
    }
};

// Columns count from 1, so columns(3) is {1, 2, 3}. Comparing with it shows that the binding ran
// in order without a gap.
std::vector<int64_t> columns(int n) {
    std::vector<int64_t> out;
    for (int k = 1; k <= n; ++k) out.push_back(k);
    return out;
}

// Code 0 and codes above 300 bind nine columns, codes 1 to 300 and -1 bind eight. In either shape
// a row names an item only if its own event code is above 300: event 300 is stored with ITEMB but
// comes back with an empty item, while event 301 under -1 shows the item of the request.
TEST_F(EventListTest, TheCodeChoosesTheShapeAndOnlyEventsAbove300NameAnItem) {
    struct Case {
        const char* what;
        int32_t code;
        std::string item;
        // The ninth column is the item id. Without it a row can only take the item from the
        // request, as with -1 and ITEMA, where event 301 shows ITEMA and event 12 shows none.
        int columns;  // bound
        std::vector<int32_t> codes;
        std::vector<std::string> items;
    } cases[] = {
        {"0: every code, each its own item", 0, "", 9, {12, 301, 301, 300, 1, 500},
         {"", "ITEMA", "ITEMB", "", "", kItem26}},
        {"301 of one item", 301, "ITEMA", 9, {301}, {"ITEMA"}},
        {"26 characters", 500, kItem26, 9, {500}, {kItem26}},
        {"300", 300, "ITEMB", 8, {300}, {""}},
        {"1 of every item", 1, "", 8, {1}, {""}},
        {"-1: every code, the item asked for", -1, "ITEMA", 8, {12, 301}, {"", "ITEMA"}},
        {"-1 with 26 characters", -1, kItem26, 8, {500}, {kItem26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const Events l = list(c.code, c.item.c_str());
        ASSERT_EQ(l.ret, 0);
        // Code and item reach the procedure as given, including -1 and the empty item; the choice
        // of shape changes neither.
        EXPECT_EQ(sent("ZORLISTEVENT"), (std::vector<Value>{c.code, c.item}));
        EXPECT_EQ(boundColumns(), columns(c.columns));
        EXPECT_EQ(codes(l), c.codes);
        EXPECT_EQ(items(l), c.items);
        for (int i = 0; i < l.count(); ++i) EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_EVENT);
        release(l.rows());
    }
    // The other fields, in both shapes.
    for (int32_t code : {0, -1}) {
        // The item filters under code 0 too: of the six seeded events only the two of ITEMB come
        // back, so index 1 is event 300, stored by BOB.
        const Events l = list(code, "ITEMB");
        // Has to be an ASSERT, because the checks below read row 1.
        ASSERT_EQ(codes(l), (std::vector<int32_t>{301, 300}));
        EXPECT_STREQ(l[1].szCreated, "2024-01-01-00.00.00.000004");
        EXPECT_STREQ(l[1].szUserID, "BOB");
        EXPECT_STREQ(l[1].szEventData1, "b300");
        EXPECT_STREQ(l[1].szEventData5, "");
        release(l.rows());
    }
}

// A refused argument leaves exactly one trace entry, 7123 in both return value and rc, no
// procedure call and a NULL pParam1.
TEST_F(EventListTest, ArgumentsAreRefusedBeforeAnyCallWithoutTheExitEntry) {
    NoAccessPage page;
    // The case table keeps only the pointer from c_str(), so this string has to outlive the loop.
    const std::string item27 = kItem26 + "Q";
    struct Case {
        const char* what;
        // False passes the address of the unreadable page in place of the local code.
        bool codePtr;
        const char* item;
        const char* message;
    } cases[] = {
        {"27 characters", true, item27.c_str(), "Invalid pointer/length to Item ID"},
        {"NULL item", true, nullptr, "Invalid pointer/length to Item ID"},
        {"unreadable item", true, page.as<char>(), "Invalid pointer/length to Item ID"},
        {"unreadable code", false, "ITEMA", "Invalid pointer to event code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        int32_t code = 301;
        Events l;
        l.ret = ZORListEvent(admin.conn, admin.session, c.codePtr ? &code : page.as<int32_t>(), c.item, &l.rc);
        EXPECT_EQ(l.ret, 7123);
        EXPECT_EQ(l.rc.lRC, 7123);
        // Compared whole, so an additional exit entry would fail here.
        EXPECT_EQ(trace(), entry("ZORListEvent", c.message));
        EXPECT_EQ(calls("ZORLISTEVENT"), 0);
        EXPECT_EQ(l.rc.pParam1, nullptr);
    }
}

// Four ways to end without rows: nothing found, a fetch failing midway, memory running out midway,
// and a commit failing after a failed fetch. Even with the first row already read, the caller gets
// NULL and a count of 0, and the transaction is committed, not rolled back.
TEST_F(EventListTest, NoEventsOrRowsThatCannotBeReadCommitAndHandNothingBack) {
    struct Case {
        const char* what;
        int32_t code;
        std::vector<Fault> faults;
        // With 1 the first row gets its memory and the second is refused, though six events match.
        int allocations;  // rows the reader may take (-1: any)
        // When fetch and commit both fail, the commit's details win: the external reason is -911,
        // not the fetch's -30081, and the reason becomes 7015 where a failed fetch alone leaves 0.
        int32_t rc, reason, extRc, extReason;
        const char* sqlStep;  // the SQL Error entry's step, or none
        const char* name;
    } cases[] = {
        {"no events", 42, {}, -1, 7070, 0, 0, 0, nullptr, "ZOR_RC_NO_EVENTS"},
        {"fetch of row 2", -1, {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2)}, -1, 7015, 0, SQL_ERROR, -30081,
         "SQLFetch", "ZOR_RC_SQL_ERROR"},
        {"memory for row 2", -1, {}, 1, 7000, 0, 0, 0, nullptr, "ZOR_RC_NO_MEMORY"},
        {"failed fetch, failed commit", -1,
         {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(1), Fault(Step::Commit, SQL_ERROR, "40001", -911)}, -1,
         7015, 7015, SQL_ERROR, -911, "SQLEndTran COMMIT", "ZOR_RC_SQL_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (const Fault& f : c.faults) server.inject(f);
        zor::failRowAllocationsAfter(c.allocations);
        // Counted before the call, so that an entry left behind by the failed list would show as a
        // difference.
        const int registered = sessionEntries(admin);
        const Events l = list(c.code, "");
        // Lifted straight after the call, as the limit is set outside the fixture and would
        // otherwise go on into later allocations.
        zor::failRowAllocationsAfter(-1);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(l.rc.lRC, c.rc);
        EXPECT_EQ(l.rc.lReason, c.reason);
        EXPECT_EQ(l.rc.lExtRC, c.extRc);
        EXPECT_EQ(l.rc.lExtReason, c.extReason);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        EXPECT_EQ(sessionEntries(admin), registered);
        // The commit that fails counts as well, so the last case also expects 1.
        EXPECT_EQ(server.log().commits(), 1);
        EXPECT_EQ(server.log().rollbacks(), 0);
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string t = trace();
        if (c.sqlStep != nullptr) {
            EXPECT_NE(t.find(entry("ZORListEvent", "SQL Error") + "   sql statement: <" + c.sqlStep + ">\n"),
                      std::string::npos)
                << t;
        } else {
            EXPECT_EQ(t.find("SQL Error"), std::string::npos) << t;
        }
        const std::string exit = exitEntry("ZORListEvent", c.rc, c.reason, c.extRc, c.extReason, c.name);
        // The sizes are unsigned: with a trace shorter than the exit entry the subtraction below
        // would wrap round and substr would throw.
        ASSERT_GE(t.size(), exit.size());
        EXPECT_EQ(t.substr(t.size() - exit.size()), exit) << "the exit entry ends the call, at level 0";
    }
}

// An event written between two equal requests has to appear in the second, which a cached answer
// would miss.
TEST_F(EventListTest, WithCachingOnEveryCallAsksTheServer) {
    // With caching off, three calls for three lists would prove nothing.
    ASSERT_NE(admin.conn->sEnableCaching, 0);
    const Events first = list(-1, "ITEMA");
    EXPECT_EQ(codes(first), (std::vector<int32_t>{12, 301}));
    release(first.rows());
    // A code above 300, so the new row also names its item.
    write(302, "ITEMA");
    const Events second = list(-1, "ITEMA");
    EXPECT_EQ(codes(second), (std::vector<int32_t>{12, 301, 302}));
    EXPECT_EQ(items(second), (std::vector<std::string>{"", "ITEMA", "ITEMA"}));
    release(second.rows());
    // The same code for another item: that item's events only.
    const Events other = list(-1, "ITEMB");
    EXPECT_EQ(codes(other), (std::vector<int32_t>{301, 300}));
    EXPECT_EQ(items(other), (std::vector<std::string>{"ITEMB", ""}));
    release(other.rows());
    // Three lists, three calls, although the first two had the same arguments.
    EXPECT_EQ(calls("ZORLISTEVENT"), 3);
    EXPECT_EQ(usedSlots(&admin.conn->ZORCacheControl), 0) << "the connection keeps no events";
    EXPECT_EQ(databaseEntries(), 0);
}

TEST_F(EventListTest, EventsWrittenComeBackWithTheServersClockAndTheConnectUser) {
    const std::string long254(254, 'e');
    // The clock is set before each write, so the two rows carry different times and can be matched
    // to their writes.
    server.options().clock = "2025-02-03-04.05.06.000007";
    write(305, "ITEMX", long254);
    server.options().clock = "2025-02-03-04.05.06.000008";
    write(7, "ITEMX");
    // Code 0 gives the shape with the item column, so ITEMX in the first row was fetched and the
    // empty item in the second was left out because 7 is not above 300.
    const Events l = list(0, "ITEMX");
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 2);
    EXPECT_EQ(l[0].lStruct, ZOR_STRUCTID_EVENT);
    EXPECT_EQ(l[0].lEventCode, 305);
    EXPECT_STREQ(l[0].szItemID, "ITEMX");
    EXPECT_STREQ(l[0].szCreated, "2025-02-03-04.05.06.000007");
    EXPECT_STREQ(l[0].szUserID, "ADMIN");
    EXPECT_EQ(std::string(l[0].szEventData1), long254);
    EXPECT_STREQ(l[0].szEventData2, "two");
    EXPECT_STREQ(l[0].szEventData5, "five");
    EXPECT_EQ(l[1].lEventCode, 7);
    EXPECT_STREQ(l[1].szItemID, "") << "7 names no item";
    EXPECT_STREQ(l[1].szCreated, "2025-02-03-04.05.06.000008");
    // Registered with the session: the request's item id in the place of the language.
    const _ZOR_CACHE_CONTROL* cc = &admin.session->ZORCacheControl;
    const _ZOR_STORAGE* found = nullptr;
    // lLastUsed is an index and not a count, hence the <=. The rows must still be unreleased here,
    // since the entry is found by comparing its pointer with theirs.
    for (int i = 0; i <= cc->pZORCache[0].lLastUsed; ++i) {
        const _ZOR_STORAGE* e = zor::calcstorageptr(cc, &cc->pZORCache[0], i);
        if (e->pStructure == l.rows()) found = e;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->sStructureType, ZOR_STRUCTID_EVENT);
    EXPECT_EQ(found->lStructureSize, static_cast<int32_t>(2 * sizeof(_ZOREVENTDATA)));
    // The field takes the first three characters of the request's item: ITEMX becomes ITE.
    EXPECT_STREQ(found->chLanguageCode, "ITE");
    release(l.rows());
}

TEST_F(EventListTest, TraceOfEveryStepAndTheItemIdEachRowShows) {
    restart();
    level(0x1F);
    const Events l = list(-1, "ITEMA");
    ASSERT_EQ(l.ret, 0);
    // Builds the line expected for one row: the code has at least four digits, so 12 prints as
    // 0012, and item and user are padded to 27 and 30.
    auto row = [](int code, const char* item, const char* user) {
        return zor::format("   Event Code: %.4d  ItemID ", code) + pad(item, 27) + "  UserID " + pad(user, 30) + "\n";
    };
    // Without the item column every row shows the item asked for.
    EXPECT_EQ(trace(), entry("ZORListEvent", "Entry") + entry("ZORListEvent", "Input") +
                           "   plEventCode     -1\n   pszItemID       <ITEMA>\n" +
                           entry("ZORListEvent", "Call SP ZORPLSLV") + entry("ZORListEvent", "Eventdata") + row(12, "ITEMA", "ALICE") +
                           row(301, "ITEMA", "BOB") + entry("ZORListEvent", "MS msec ") +
                           entry("ZORListEvent", "Exit rc=0"));
    release(l.rows());
    // With it, each row shows the item fetched, also where the row keeps none.
    clearLog();
    const Events nine = list(0, "ITEMB");
    // The second row keeps no item, yet the trace below must show ITEMB for it: the trace prints
    // what was fetched, not what the row holds.
    ASSERT_EQ(items(nine), (std::vector<std::string>{"ITEMB", ""}));
    EXPECT_NE(trace().find(row(301, "ITEMB", "ALICE") + row(300, "ITEMB", "BOB")), std::string::npos) << trace();
    release(nine.rows());
}

}  // namespace
