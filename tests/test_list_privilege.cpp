// The list engine shown through ZORListPrivilege: handle checks, argument checks and rewrites, the
// failure of every step, the rows, an empty list, the statement, the trace, the per-database cache;
// and the hooks a member adds (a nested list, a statement of its own, a merge).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "lists_fixture.h"
#include "runtime/listengine.h"

namespace {

using namespace listtest;

using Privileges = Listed<_ZORPRIVCODE>;


// Fixture for the privilege list: it seeds the server's tables and wraps ZORListPrivilege so that
// the return value and the caller's block travel together in one Privileges. Rows handed back stay
// registered with the session until they are released, so a test that counts session entries has
// to account for them.
class PrivilegeListTest : public ListTest {
protected:
    // A privilege row is code, language, name, description. Code 3 has no FRA row, so the same
    // request yields three names in ENU and two in FRA, which shows that the language reached the
    // server.
    void seed() override {
        server.setTable("PRIVILEGES", {{1, "ENU", "Read", "Read items"},
                                       {2, "ENU", "Write", "Write items"},
                                       {3, "ENU", "Delete", "Delete items"},
                                       {1, "FRA", "Lire", "Lire les documents"},
                                       {2, "FRA", "Ecrire", "Ecrire les documents"}});
        // Pairs of domain and code: domain 5 holds codes 1 and 3, domain 6 holds code 2. Asking
        // domain 5 for code 2 therefore gives an empty list although the code itself exists.
        server.setTable("DOMAINPRIVILEGES", {{5, 1}, {5, 3}, {6, 2}});
    }

    // The code is taken by reference because the call may rewrite the caller's variable: -7 comes
    // back as -1. The domain is a local copy here, so a test that must see the domain unchanged
    // calls ZORListPrivilege directly.
    static Privileges list(const Session& s, int32_t domain, int32_t& code, const char* language = "ENU") {
        Privileges l;
        l.ret = ZORListPrivilege(s.conn, s.session, &domain, &code, language, &l.rc);
        return l;
    }
    // Shorthand for the admin session. The code is this function's own copy, so a rewrite of it is
    // lost to the caller.
    Privileges list(int32_t domain, int32_t code, const char* language = "ENU") const {
        return list(admin, domain, code, language);
    }
    // Gives an empty vector when nothing came back, which lets one comparison serve failed, empty
    // and filled results alike.
    static std::vector<std::string> names(const Privileges& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szPrivCodeName);
        return out;
    }
};

TEST_F(PrivilegeListTest, HandleChecksLeaveTheBlockAsItWas) {
    restart();
    NoAccessPage page;
    // Zeroed structures can be read but do not carry the mark of a live handle. They must
    // therefore be refused with the ID codes, while null and the unreadable page give the PTR
    // codes.
    _ZORCONNECTSTRUCT notConnection{};
    _ZOR_STRUCT_SESSION notSession{};
    // badBlock passes the unreadable page as the return block, so in that case the return value
    // alone can carry the code.
    struct Case {
        const char* what;
        void* conn;
        void* session;
        bool badBlock;
        int32_t code;
    } cases[] = {
        {"no connection", nullptr, admin.session, false, ZOR_RC_INVALID_CONNECTION_PTR},
        {"unreadable connection", page.p, admin.session, false, ZOR_RC_INVALID_CONNECTION_PTR},
        {"not a connection", &notConnection, admin.session, false, ZOR_RC_INVALID_CONNECTION_ID},
        {"no session", admin.conn, nullptr, false, ZOR_RC_INVALID_SESSION_PTR},
        {"not a session", admin.conn, &notSession, false, ZOR_RC_INVALID_SESSION_ID},
        {"unreadable block", admin.conn, admin.session, true, ZOR_RC_INVALID_RC_STRUCT},
    };
    // A call that gets past the handle checks replaces the connection's statement, so an unchanged
    // handle shows that the refusal came earlier.
    void* const hstmt = admin.conn->hstmt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t domain = 0, code = -1;
        // The block starts with recognisable content and is compared byte for byte afterwards. A
        // zeroed block would hide a call that clears it before it checks the handles.
        _ZORRC_STRUCT rc = patterned();
        const _ZORRC_STRUCT before = rc;
        _ZORRC_STRUCT* block = c.badBlock ? page.as<_ZORRC_STRUCT>() : &rc;
        EXPECT_EQ(ZORListPrivilege(c.conn, c.session, &domain, &code, "ENU", block), c.code);
        EXPECT_EQ(std::memcmp(&rc, &before, sizeof rc), 0);
    }
    EXPECT_EQ(admin.conn->hstmt, hstmt) << "no statement taken";
    EXPECT_TRUE(server.log().of(zorls::Event::Kind::Prepare).empty());
    // A call refused for its handles leaves no trace entry either, unlike the argument failures in
    // the next test.
    EXPECT_EQ(traceFile(), "");
}

TEST_F(PrivilegeListTest, ArgumentsAreCheckedRewrittenOrResolvedBeforeAnyCall) {
    NoAccessPage page;
    const std::string prefix = entry("ZORListPrivilege", "");
    // A false domainPtr or codePtr puts the unreadable page in that argument's place, and
    // pageLanguage does the same for the language, overriding the language member. The "two
    // letters" case also pins an order: the code has already been rewritten from -7 to -1 when the
    // language is refused, so codeAfter is -1 although the call fails.
    struct Case {
        const char* what;
        bool domainPtr, codePtr;
        int32_t domain, code;
        const char* language;  // nullptr: NULL
        bool pageLanguage;
        int32_t rc;
        std::string trace;            // at level 0, exactly
        int32_t codeAfter;            // the caller's variable afterwards
        // Left empty where the call must end before the procedure is executed. Otherwise it holds
        // domain, code and language as sent: a NULL, empty or unreadable language arrives as ENU,
        // and -7 arrives as -1.
        std::vector<Value> sent;      // markers 10 to 12
        std::vector<std::string> names;
    } cases[] = {
        {"unreadable domain pointer", false, true, 0, 2, "ENU", false, 7123,
         entry("ZORListPrivilege", "Invalid pointer to DomainID"), 2, {}, {}},
        {"unreadable code pointer", true, false, 0, 2, "ENU", false, 7123,
         entry("ZORListPrivilege", "Invalid pointer to privilege code") +
             exitEntry("ZORListPrivilege", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         2, {}, {}},
        {"two letters", true, true, 0, -7, "EN", false, 7123,
         entry("ZORListPrivilege", "Invalid length to language code"), -1, {}, {}},
        {"four letters", true, true, 0, 2, "ENUS", false, 7123,
         entry("ZORListPrivilege", "Invalid length to language code"), 2, {}, {}},
        {"NULL language", true, true, 0, 2, nullptr, false, 0, "", 2, {0, 2, "ENU"}, {"Write"}},
        {"empty language", true, true, 0, 2, "", false, 0, "", 2, {0, 2, "ENU"}, {"Write"}},
        {"unreadable language", true, true, 0, 2, nullptr, true, 0, "", 2, {0, 2, "ENU"}, {"Write"}},
        {"another language", true, true, 0, 2, "FRA", false, 0, "", 2, {0, 2, "FRA"}, {"Ecrire"}},
        {"-7 asks for all", true, true, 0, -7, "ENU", false, 0, "", -1, {0, -1, "ENU"}, {"Read", "Write", "Delete"}},
        {"one domain", true, true, 5, -1, "ENU", false, 0, "", -1, {5, -1, "ENU"}, {"Read", "Delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Fresh copies for each case, since the call writes to the code it is given and the
        // table's value is still needed for the comparison.
        int32_t domain = c.domain, code = c.code;
        _ZORRC_STRUCT rc{};
        const char* language = c.pageLanguage ? page.as<char>() : c.language;
        const int32_t ret = ZORListPrivilege(admin.conn, admin.session, c.domainPtr ? &domain : page.as<int32_t>(),
                                             c.codePtr ? &code : page.as<int32_t>(), language, &rc);
        EXPECT_EQ(ret, c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        EXPECT_EQ(code, c.codeAfter);
        EXPECT_EQ(domain, c.domain) << "the domain is never rewritten";
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(sent("ZORLISTPRIVILEGE"), c.sent);
        // Wraps the direct call's results so that the helpers used with list() work here too.
        Privileges l{ret, rc};
        std::vector<std::string> got = names(l);
        EXPECT_EQ(got, c.names);
        for (int i = 0; i < l.count(); ++i) {
            EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_PRIVCODE);
            EXPECT_EQ(l[i].lDomainID, c.domain) << "domain 0: no domain column";
            EXPECT_STREQ(l[i].szLanguageCode, "") << "never filled";
        }
        // Failed cases have no rows, and there is nothing to release for them.
        if (l.rows()) release(l.rows());
    }
    // The shapes: three columns for every domain, four for one.
    restart();
    ASSERT_EQ(list(0, -1).ret, 0);
    EXPECT_EQ(boundColumns(), (std::vector<int64_t>{1, 2, 3}));
    ASSERT_EQ(list(6, -1).ret, 0);
    // The log adds up across both calls because there is no restart between them: 1, 2, 3 from
    // domain 0, then 1, 2, 3, 4 from domain 6. The fourth column is the domain, which is read only
    // when one domain was asked for.
    EXPECT_EQ(boundColumns(), (std::vector<int64_t>{1, 2, 3, 1, 2, 3, 4}));
}

TEST_F(PrivilegeListTest, EveryStepThatFailsEndsTheCallWithNothingHandedBackOrLeftOpen) {
    // Builds a handler that answers with the given result sets and return code. For a failing code
    // it sets 3, 4 and 5, three different values, so that a reason, extended code and extended
    // reason that got swapped on the way to the caller's block would show.
    auto scripted = [](std::vector<zorls::ResultSet> sets, int32_t rc = 0) {
        zorls::Reply r;
        r.rc = rc;
        if (rc != 0) {
            r.reason = 3;
            r.extRc = 4;
            r.extReason = 5;
        }
        r.resultSets = std::move(sets);
        return zorls::reply(r);
    };
    // The code column is text where the list reads an integer. There are no rows, so the failure
    // has to come from binding the column and not from a fetch.
    const zorls::ResultSet textCode{{zorls::Column::varchar("PRIVCODE", 4), zorls::Column::varchar("NAME", 32),
                                     zorls::Column::varchar("DESCRIPTION", 254)},
                                    {}};
    // allocations counts the row allocations that still succeed. The ENU list has three rows: with
    // 2 the third row fails, with 3 the rows fit and the block handed to the caller fails. In
    // block, a failed bind puts SQL_ERROR in the reason, while prepare, execute, fetch, close and
    // commit put it in the extended code.
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        zorls::Handler handler;  // null: the table's
        int allocations;         // the list seam (-1: off)
        Codes block;
        // Failures before the execute have no work to undo, so they count 0 rollbacks. From the
        // execute on, a failure rolls back once. The failed commit is the exception: it is counted
        // as a commit and no rollback follows it.
        int executions, rollbacks, commits;
        const char* exitName;    // the exit entry's code name; nullptr: no exit entry
    } cases[] = {
        {"prepare", {Fault(Step::Prepare, SQL_ERROR, "42601", -104).on("ZORLISTPRIVILEGE")}, nullptr, -1,
         {7015, 0, SQL_ERROR, -104}, 0, 0, 0, nullptr},
        {"common marker 3", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(3)}, nullptr, -1,
         {7015, SQL_ERROR, 0, -99}, 0, 0, 0, nullptr},
        {"own marker 11", {Fault(Step::Bind, SQL_ERROR, "HY003", -98).at(11)}, nullptr, -1,
         {7015, SQL_ERROR, 0, -98}, 0, 0, 0, nullptr},
        {"execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, nullptr, -1,
         {7015, 0, SQL_ERROR, -440}, 1, 1, 0, "ZOR_RC_SQL_ERROR"},
        {"procedure code", {}, scripted({}, 7777), -1, {7777, 3, 4, 5}, 1, 1,
         0, ""},
        {"column bind", {}, scripted({textCode}), -1,
         {7015, SQL_ERROR, 0, -99999}, 1, 1, 0, nullptr},
        {"fetch of row 2", {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2)}, nullptr, -1,
         {7015, 0, SQL_ERROR, -30081}, 1, 1, 0, nullptr},
        {"close", {Fault(Step::CloseCursor, SQL_ERROR, "HY000", -501)}, nullptr, -1,
         {7015, 0, SQL_ERROR, -501}, 1, 1, 0, "ZOR_RC_SQL_ERROR"},
        {"commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, nullptr, -1,
         {7015, 0, SQL_ERROR, -911}, 1, 0, 1, "ZOR_RC_SQL_ERROR"},
        {"memory for row 3", {}, nullptr, 2, {7000, 0, 0, 0}, 1, 1, 0,
         nullptr},
        {"memory for the block", {}, nullptr, 3, {7000, 0, 0, 0}, 1, 1, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (const Fault& f : c.faults) server.inject(f);
        if (c.handler) server.onCall("ZORLISTPRIVILEGE", c.handler);
        const int registered = sessionEntries(admin);
        // The allocation seam is a setting of the engine and not of this call, so it is armed just
        // before the list and switched off with -1 straight after. Left on, it would reach into
        // the checks and the cases that follow.
        zor::failRowAllocationsAfter(c.allocations);
        int32_t code = -1;
        Privileges l = list(admin, 0, code);
        zor::failRowAllocationsAfter(-1);
        EXPECT_EQ(l.ret, c.block.rc);
        EXPECT_EQ(l.rc.lRC, c.block.rc);
        EXPECT_EQ(l.rc.lReason, c.block.reason);
        EXPECT_EQ(l.rc.lExtRC, c.block.extRc);
        EXPECT_EQ(l.rc.lExtReason, c.block.extReason);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        // Shows that the injected fault was really met. A step that was skipped would leave its
        // fault waiting.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(calls("ZORLISTPRIVILEGE"), c.executions);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().commits(), c.commits);
        // Whatever was executed has been ended by a commit or a rollback, so no unit of work stays
        // open on the connection.
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string exitLine = exitEntry("ZORListPrivilege", c.block.rc, c.block.reason, c.block.extRc,
                                               c.block.extReason, c.exitName ? c.exitName : "");
        // Compares two truths: the exit entry must be there exactly when the case names it. An
        // empty name still expects an entry, as for the procedure's own code 7777, which has no
        // name to print; nullptr expects none.
        EXPECT_EQ(trace().find(exitLine) != std::string::npos, c.exitName != nullptr) << trace();
        EXPECT_EQ(sessionEntries(admin), registered) << "nothing registered";
        EXPECT_EQ(databaseEntries(), 0) << "nothing cached";
        // The same request does fill the cache when it succeeds, so zero here means that a broken
        // list is not kept, not even the rows fetched before the failure.
        EXPECT_EQ(admin.conn->lCachedPrivileges, 0);
        EXPECT_EQ(statementsTaken(), 1) << "the connection's statement replaced by a fresh one";
        EXPECT_EQ(server.liveHandles().stmt, 1) << "the connection's, no other";
    }
}

TEST_F(PrivilegeListTest, RowsComeBackExactlyWithTheirTextsTerminated) {
    // Texts that fill their columns completely, 32 and 254 characters. They leave just one byte in
    // the field for the terminator, which is where an error of one would show.
    const std::string full(32, 'N'), desc(254, 'D');
    for (int n : {1, 21, 41}) {
        SCOPED_TRACE(n);
        restart();
        std::vector<Row> rows;
        // Only the first row has the full-length texts. The codes and names count up with the row,
        // so a lost, repeated or swapped row gives a mismatch at its index.
        for (int i = 0; i < n; ++i)
            rows.push_back({100 + i, "ENU", i == 0 ? full : "P" + std::to_string(i), i == 0 ? desc : "d"});
        server.setTable("PRIVILEGES", rows);
        Privileges l = list(0, -1);
        ASSERT_EQ(l.ret, 0) << traceFile();
        ASSERT_EQ(l.count(), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_PRIVCODE);
            EXPECT_EQ(l[i].lPrivCode, 100 + i);
            // strnlen stops at the field's size, so a missing terminator appears as a text of 33
            // characters instead of a read into the next field.
            EXPECT_EQ(std::string(l[i].szPrivCodeName, strnlen(l[i].szPrivCodeName, 33)),
                      i == 0 ? full : "P" + std::to_string(i));
            EXPECT_EQ(std::string(l[i].szPrivCodeDesc, strnlen(l[i].szPrivCodeDesc, 255)), i == 0 ? desc : "d");
        }
        EXPECT_EQ(l[0].szPrivCodeName[32], '\0');
        EXPECT_EQ(l[0].szPrivCodeDesc[254], '\0');
        EXPECT_EQ(sessionEntries(admin), 4) << "the logon's three and this array";
        release(l.rows());
    }

    // A name longer than its field is cut to it (the fetch warns, 01004), and the row stands.
    restart();
    // The name column is declared 40 wide, more than the field's 32 characters and terminator. The
    // fetch therefore truncates, which the driver reports as a warning and not as an error.
    zorls::Reply longer;
    longer.resultSets = {{{zorls::Column::integer("PRIVCODE"), zorls::Column::varchar("NAME", 40),
                           zorls::Column::varchar("DESCRIPTION", 254)},
                          {{7, std::string(40, 'L'), "long"}, {8, "short", "next"}}}};
    server.onCall("ZORLISTPRIVILEGE", zorls::reply(longer));
    Privileges l = list(0, -1);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 2);
    EXPECT_EQ(std::string(l[0].szPrivCodeName), std::string(32, 'L'));
    // The row after the shortened one arrives whole, so the warning did not end the fetch loop.
    EXPECT_STREQ(l[1].szPrivCodeName, "short");
    release(l.rows());
}

TEST_F(PrivilegeListTest, AnEmptyListIsNoPrivilegesWithNothingToRelease) {
    // There is no restart in this test, so registrations and commits are measured as differences
    // from the values before the call.
    const int registered = sessionEntries(admin);
    const int commits = server.log().commits();
    Privileges l = list(0, 99);
    EXPECT_EQ(l.ret, ZOR_RC_NO_PRIVILEGES);
    EXPECT_EQ(l.rc.pParam1, nullptr);
    EXPECT_EQ(l.rc.lParam1, 0);
    _ZORRC_STRUCT rc{};
    // The caller may pass the null pointer of an empty list on to ZORFree: it answers 1 and the
    // session's registrations stay as they were.
    EXPECT_EQ(ZORFree(admin.conn, admin.session, l.rc.pParam1, &rc), 1);
    EXPECT_EQ(sessionEntries(admin), registered);
    // An empty answer is not stored in the database's cache.
    EXPECT_EQ(databaseEntries(), 0);
    EXPECT_EQ(server.log().commits() - commits, 1) << "committed before the empty list is told";
    EXPECT_EQ(trace(), exitEntry("ZORListPrivilege", 7156, 0, 0, 0, "ZOR_RC_NO_PRIVILEGES")) << "at level 0";
}

TEST_F(PrivilegeListTest, EachCallReplacesTheStatementAndTracesEveryStep) {
    restart();
    level(0x1F);
    Privileges l = list(0, -1);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(statementsTaken(), 1);
    EXPECT_EQ(server.liveHandles().stmt, 1);
    // One row of the trace as the list writes it. Code 1 gives "0001"; the three fixed zeros make
    // this right for codes of a single digit only. Name and description are padded to 20 and 80.
    const auto row = [](int code, const char* name, const char* desc) {
        return "   DomainID 0000 Privilege Code: 000" + std::to_string(code) + "  Name " + pad(name, 20) +
               "  Description " + pad(desc, 80) + "\n";
    };
    // Compares the whole trace, so the order of the steps is fixed as well: input, cache search,
    // procedure call, rows, time, exit. The cache is searched before the server is asked, even
    // when it is still empty.
    EXPECT_EQ(trace(), entry("ZORListPrivilege", "Entry") + entry("ZORListPrivilege", "Input") +
                           "   DomainID     0\n   PrivDefCode  -1\n   LanguageCode <ENU>\n" +
                           entry("ZORListPrivilege", "Search cache") +
                           entry("ZORListPrivilege", "Calling ZORlist_Privilege SP...") +
                           entry("ZORListPrivilege", "Privileges...") + row(1, "Read", "Read items") +
                           row(2, "Write", "Write items") + row(3, "Delete", "Delete items") +
                           entry("ZORListPrivilege", "MS msec ") + entry("ZORListPrivilege", "Exit rc=0"));
    release(l.rows());
    ASSERT_EQ(list(0, 1).ret, 0);
    EXPECT_EQ(statementsTaken(), 2);
    // Two statements have been taken by now but one is alive, so the earlier one is freed when a
    // call takes a fresh one.
    EXPECT_EQ(server.liveHandles().stmt, 1);
}

TEST_F(PrivilegeListTest, TheDatabaseCacheAnswersWhatTheServerWould) {
    // This first request goes to the server and fills the cache that the following requests are
    // answered from.
    Privileges all = list(0, -1);
    ASSERT_EQ(all.ret, 0);
    EXPECT_EQ(admin.conn->lCachedPrivileges, 1);
    EXPECT_EQ(databaseEntries(), 4) << "three rows and the whole list";
    Privileges again = list(0, -1);
    ASSERT_EQ(again.ret, 0);
    EXPECT_EQ(calls("ZORLISTPRIVILEGE"), 1);
    // The second answer has the same bytes at another address: the caller gets a copy and not the
    // cache's own memory, which is why either array can be released on its own.
    EXPECT_NE(again.rows(), all.rows());
    ASSERT_EQ(again.count(), 3);
    EXPECT_EQ(std::memcmp(again.rows(), all.rows(), 3 * sizeof(_ZORPRIVCODE)), 0);

    // A copy handed out and released leaves the cache answering.
    release(again.rows());
    release(all.rows());
    EXPECT_EQ(names(list(0, -1)), (std::vector<std::string>{"Read", "Write", "Delete"}));
    // A single code is found among the rows cached for the whole list. Code 2 had not been asked
    // for by itself, and the server's count still stands at 1.
    Privileges one = list(0, 2);
    EXPECT_EQ(one.ret, 0);
    EXPECT_EQ(names(one), std::vector<std::string>{"Write"});
    EXPECT_EQ(calls("ZORLISTPRIVILEGE"), 1);

    // What another language, domain or user asks is the server's to answer.
    Session bob = open("BOB");
    // Each request differs from the cached one in language, domain or user and must cost exactly
    // one server call. The third finds nothing, because domain 5 lacks code 2, yet it still has to
    // ask. The last repeats the admin's first request word for word under another user.
    struct Request {
        const char* what;
        const Session* who;
        int32_t domain, code;
        const char* language;
        std::vector<std::string> names;
    } requests[] = {
        {"French", &admin, 0, -1, "FRA", {"Lire", "Ecrire"}},
        {"domain 5", &admin, 5, -1, "ENU", {"Read", "Delete"}},
        {"domain 5, one code", &admin, 5, 2, "ENU", {}},
        {"another user", &bob, 0, -1, "ENU", {"Read", "Write", "Delete"}},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        const int before = calls("ZORLISTPRIVILEGE");
        // The request is const and the call needs a variable it may rewrite, hence the copy.
        int32_t code = r.code;
        Privileges l = list(*r.who, r.domain, code, r.language);
        EXPECT_EQ(calls("ZORLISTPRIVILEGE") - before, 1);
        EXPECT_EQ(names(l), r.names);
    }
    close(bob);
    EXPECT_GT(databaseEntries(), 4) << "the database's cache stays with its last connection";

    // A patterned block makes the check of lRC meaningful: the 0 has to be written by the flush.
    _ZORRC_STRUCT rc = patterned();
    ZORCacheFlush(admin.conn, admin.session, &rc);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(databaseEntries(), 0);
    EXPECT_EQ(names(list(0, 2)), std::vector<std::string>{"Write"});
    // Adds up to one call for the first list, four for the requests above and one after the flush.
    // The answers from the cache add nothing.
    EXPECT_EQ(calls("ZORLISTPRIVILEGE"), 6);
}

// ---- the hooks a member adds ------------------------------------------------------------------

// The privileges of a group: its codes from a procedure of its own, their names from the privilege
// list (called with the caller's handles before the procedure, released after the merge).
struct GroupPrivilege {
    // The fetch fills the code and the engine stamps lStruct; szName is left for the merge. Its 33
    // bytes match the name field of the privilege rows, so the copy in the merge fits.
    int32_t lStruct;
    int32_t lPrivCode;
    char szName[33];
};

// Ties result column 1 to the field by its offset, so the layout of GroupPrivilege and this entry
// have to change together.
const zor::ColumnSpec kGroupCodes[] = {zor::col::i32(1, offsetof(GroupPrivilege, lPrivCode), zor::OnNull::Refused)};
const zor::ListShape kGroupShape{kGroupCodes};
// The nested privilege list replaces the connection's statement, so this list runs on a statement
// of its own; sharing the connection's would let the nested call take it away in the middle of the
// work. rowSize has to be the size of the struct, since the merge steps through the rows as an
// array of it.
const zor::ListSpec kGroupPrivileges{
    .function = "ZORTestGroupPrivs",
    .procedure = "ZORTESTGROUPPRIVS",
    .markers = 10,
    .type = ZOR_STRUCTID_PRIV_GROUP_PRIVS,
    .stamp = ZOR_STRUCTID_PRIV_GROUP_PRIVS,
    .rowSize = sizeof(GroupPrivilege),
    .statement = zor::Statement::Own,
    .callText = "Call group SP",
};

// The request object checks the handles first, and answer() then runs the procedure and both
// hooks. The hooks and the marker refer to locals of this function, which works because answer()
// is finished with them before the function returns.
int32_t ZORTestGroupPrivs(void* hc, void* hs, int32_t group, _ZORRC_STRUCT* pRC) {
    zor::ListRequest r(kGroupPrivileges, hc, hs, pRC);
    if (r.ended()) return r.result();
    // Carries the nested list from the first hook to the second, so it has to live outside both.
    _ZORRC_STRUCT inner{};
    const zor::MarkerSpec markers[] = {{.kind = zor::MarkerKind::Integer, .value = &group}};
    zor::ListHooks hooks;
    hooks.beforeFetch = [&]() -> zor::Refusal {
        int32_t domain = 0, code = -1;
        // Any code but 0 ends the call, and that includes the code for an empty list: without
        // privileges there are no names to merge.
        if (ZORListPrivilege(hc, hs, &domain, &code, r.language(), &inner) != 0) return {inner.lRC, zor::End::AtOnce};
        return {};
    };
    // Looks up each fetched code in the nested list and copies its name. A code that is not found
    // keeps its name field as the engine left it.
    hooks.afterRows = [&](zor::ListRows& rows) -> zor::Refusal {
        auto* out = static_cast<GroupPrivilege*>(rows.rows);
        const auto* known = static_cast<const _ZORPRIVCODE*>(inner.pParam1);
        for (int32_t i = 0; i < rows.count; ++i)
            for (int32_t k = 0; k < inner.lParam1; ++k)
                if (known[k].lPrivCode == out[i].lPrivCode) std::strcpy(out[i].szName, known[k].szPrivCodeName);
        // A block of its own for the release, so that its outcome does not reach the caller's
        // block or overwrite inner. The release comes after the loop because known points into the
        // array being freed.
        _ZORRC_STRUCT rc{};
        ZORFree(hc, hs, inner.pParam1, &rc);
        return {};
    };
    return r.answer(kGroupShape, markers, 0, {}, hooks);
}

TEST_F(PrivilegeListTest, HooksNestAListOnAStatementOfItsOwnAndMergeTheRows) {
    restart();
    server.define(zorls::Procedure::withCommon("ZORTESTGROUPPRIVS", {zorls::sig::integer("group")}));
    zorls::Reply codes;
    // The codes arrive as 3 and 1, against the order of the privilege list. The expected names,
    // Delete then Read, show that the merge goes by code and not by position.
    codes.resultSets = {{{zorls::Column::integer("CODE")}, {{3}, {1}}}};
    server.onCall("ZORTESTGROUPPRIVS", zorls::reply(codes));
    const int registered = sessionEntries(admin);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORTestGroupPrivs(admin.conn, admin.session, 7, &rc), 0);
    ASSERT_EQ(rc.lParam1, 2);
    // Keeps the address of the first result, because rc is used again for the failing call below
    // and the rows are released only after it.
    const auto* rows = static_cast<const GroupPrivilege*>(rc.pParam1);
    EXPECT_EQ(rows[0].lStruct, ZOR_STRUCTID_PRIV_GROUP_PRIVS);
    EXPECT_STREQ(rows[0].szName, "Delete");
    EXPECT_STREQ(rows[1].szName, "Read");
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLISTPRIVILEGE", "ZORTESTGROUPPRIVS"}));
    EXPECT_EQ(sent("ZORTESTGROUPPRIVS"), std::vector<Value>{7});
    EXPECT_EQ(statementsTaken(), 2) << "one of the call's own, and the nested list's fresh one";
    EXPECT_EQ(server.liveHandles().stmt, 1) << "the call's own statement is gone";
    EXPECT_EQ(sessionEntries(admin), registered + 1) << "the nested list released, the merged rows registered";
    EXPECT_EQ(server.log().unendedCalls(), "");

    // The nested list's failure ends the call with its code.
    _ZORRC_STRUCT flushed{};
    // The first call left the privilege list in the database's cache. Without this flush the
    // nested list would be answered from there, nothing would be executed and the injected fault
    // would not be met.
    ZORCacheFlush(admin.conn, admin.session, &flushed);
    server.inject(Fault(Step::Execute, SQL_ERROR, "42884", -440).on("ZORLISTPRIVILEGE"));
    EXPECT_EQ(ZORTestGroupPrivs(admin.conn, admin.session, 7, &rc), 7015);
    // Still the one execution of the first call: the nested failure stopped the second before its
    // own procedure ran.
    EXPECT_EQ(calls("ZORTESTGROUPPRIVS"), 1);
    release(rows);
}

}  // namespace
