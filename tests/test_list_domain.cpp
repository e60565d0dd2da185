// The domain list: the id rewritten, the language in use, whole texts, the list without rows, the
// failures that write the exit entry, the trace, and the per-database cache keyed by id, language
// and user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_slots.h"
#include "lists_fixture.h"

namespace {

using namespace listtest;

using Domains = Listed<_ZORDOMAININFOSTRUCT>;

constexpr const char* kFn = "ZORListDomain";

// Fixture for the domain list. Domain 1 exists in two languages and the others in English only, so
// a wrong language changes both the names and the number of rows.
class DomainListTest : public ListTest {
protected:
    // Texts of 32 and 254 characters, shared by the seed and the expectations, to show that long
    // values come back without losing their last character.
    const std::string fullName = std::string(32, 'N'), fullDesc = std::string(254, 'D');

    void seed() override {
        server.setTable("DOMAINS", {{1, "ENU", "Finance", "Money matters"},
                                    {1, "FRA", "Finances", "Les sous"},
                                    {2, "ENU", "Legal", "Contracts"},
                                    {3, "ENU", fullName, fullDesc}});
    }

    // The id is taken by reference and its address passed on, so a rewrite by the library reaches
    // the caller's variable. The overload below works on a copy and hides it.
    static Domains list(const Session& s, int32_t& id, const char* language = "ENU") {
        Domains l;
        l.ret = ZORListDomain(s.conn, s.session, &id, language, &l.rc);
        return l;
    }
    Domains list(int32_t id, const char* language = "ENU") const { return list(admin, id, language); }
    static std::vector<std::string> names(const Domains& l) { return texts(l, &_ZORDOMAININFOSTRUCT::szDomainName); }
};

TEST_F(DomainListTest, TheIdIsRewrittenAndTheLanguageResolvedBeforeAnyCall) {
    NoAccessPage page;
    struct Case {
        const char* what;
        bool idPtr;
        int32_t id;
        const char* language;
        int32_t rc;
        std::string trace;  // at level 0, exactly
        // The id is rewritten before the language is checked: with -5 and the two-letter language
        // the call is refused, yet the id already reads -1. In the unreadable case the variable is
        // never passed and keeps its 0.
        int32_t idAfter;
        std::vector<Value> sent;
        std::vector<std::string> names;
    } cases[] = {
        {"-5 asks for all", true, -5, "ENU", 0, "", -1, {-1, "ENU"}, {"Finance", "Legal", fullName}},
        {"unreadable id", false, 0, "ENU", 7123, entry(kFn, "Invalid pointer to Domain ID"), 0, {}, {}},
        {"two letters", true, -5, "EN", 7123, entry(kFn, "Invalid length to language code"), -1, {}, {}},
        {"NULL language", true, 2, nullptr, 0, "", 2, {2, "ENU"}, {"Legal"}},
        {"French", true, 1, "FRA", 0, "", 1, {1, "FRA"}, {"Finances"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        int32_t id = c.id;
        Domains l;
        l.ret = ZORListDomain(admin.conn, admin.session, c.idPtr ? &id : page.as<int32_t>(), c.language, &l.rc);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(l.rc.lRC, c.rc);
        EXPECT_EQ(id, c.idAfter);
        EXPECT_EQ(trace(), c.trace);
        // For the refused cases the expected list is empty, which means the procedure was never
        // called.
        EXPECT_EQ(sent("ZORLISTDOMAIN"), c.sent);
        EXPECT_EQ(names(l), c.names);
        if (l.rows()) release(l.rows());
    }
}

TEST_F(DomainListTest, RowsComeBackWholeAndRegisteredInTheirLanguage) {
    Domains l = list(3);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 1);
    EXPECT_EQ(l[0].lStruct, ZOR_STRUCTID_DOMAIN);
    EXPECT_EQ(l[0].lDomainID, 3);
    EXPECT_EQ(std::string(l[0].szDomainName), fullName);
    EXPECT_EQ(std::string(l[0].szDomainDesc), fullDesc);
    EXPECT_STREQ(l[0].szLanguageCode, "ENU");
    const _ZOR_STORAGE* s = zortest::slotHolding(&admin.session->ZORCacheControl, l.rows());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sStructureType, ZOR_STRUCTID_DOMAIN);
    EXPECT_EQ(s->lStructureSize, static_cast<int32_t>(sizeof(_ZORDOMAININFOSTRUCT)));
    EXPECT_STREQ(s->chLanguageCode, "ENU");
    release(l.rows());
}

TEST_F(DomainListTest, NoDomainIsInvalidParameterTheMessageOnlyUnderFlow) {
    const std::string exitLine = exitEntry(kFn, 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER");
    struct Case {
        unsigned level;
        std::string trace;
    } cases[] = {
        {0, exitLine},
        {0x2, entry(kFn, "Entry") + entry(kFn, "Search cache") + entry(kFn, "Call SP ZORlist_Domain") +
                  entry(kFn, "SQLFetch Domain List") + entry(kFn, "Invalid Domain ID") + exitLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        restart();
        level(c.level);
        const int registered = sessionEntries(admin);
        // No domain has id 9, so the call runs, fetches nothing and commits. Nothing is registered
        // with the session, and the empty result is not cached for the database either.
        Domains l = list(9);
        EXPECT_EQ(l.ret, 7123);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(server.log().commits(), 1);
        EXPECT_EQ(sessionEntries(admin), registered);
        EXPECT_EQ(databaseEntries(), 0);
    }
}

TEST_F(DomainListTest, FailuresNameTheirStepAndEndAsTheListSays) {
    struct Case {
        const char* what;
        Fault fault;
        const char* step;  // in the "SQL Error" entry
        int32_t reason, extRc;
        int rollbacks;
        // Whether the exit entry is expected. Only the failed fetch ends without one.
        bool exitLine;
    } cases[] = {
        {"bind of the language", Fault(Step::Bind, SQL_ERROR, "HY003", -98).at(11), "SQLBindParameter", SQL_ERROR, 0,
         0, true},
        {"execute", Fault(Step::Execute, SQL_ERROR, "42884", -98), "SQL Execute", 0, SQL_ERROR, 1, true},
        {"fetch", Fault(Step::Fetch, SQL_ERROR, "HY000", -98).at(2), "SQL Fetch", 0, SQL_ERROR, 1, false},
        {"close", Fault(Step::CloseCursor, SQL_ERROR, "HY000", -98), "SQL Close Cursor", 0, SQL_ERROR, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        server.inject(c.fault);
        Domains l = list(-1);
        EXPECT_EQ(l.ret, 7015);
        // The place of the SQL code depends on the step: a failed bind reports it in lReason,
        // while execute, fetch and close report it in lExtRC. The native code -98 is in lExtReason
        // in all four.
        EXPECT_EQ(l.rc.lReason, c.reason);
        EXPECT_EQ(l.rc.lExtRC, c.extRc);
        EXPECT_EQ(l.rc.lExtReason, -98);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        const std::string t = trace();
        EXPECT_NE(t.find(std::string("   sql statement: <") + c.step + ">\n"), std::string::npos) << t;
        // Compares presence with expectation, so an exit entry that should not be there fails the
        // case just as a missing one does.
        EXPECT_EQ(t.find(exitEntry(kFn, 7015, c.reason, c.extRc, -98, "ZOR_RC_SQL_ERROR")) != std::string::npos,
                  c.exitLine)
            << t;
        EXPECT_EQ(databaseEntries(), 0);
    }
}

TEST_F(DomainListTest, TraceOfEveryStep) {
    restart();
    level(0x0F);
    Domains l = list(2);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(trace(), entry(kFn, "Entry") + entry(kFn, "Input") + "   plDomainID      2\n" +
                           "   pszLanguageCode <ENU>\n" + entry(kFn, "Search cache") +
                           entry(kFn, "Call SP ZORlist_Domain") + entry(kFn, "SQLFetch Domain List") +
                           "   DomainID 00002   DomainName " + pad("Legal", 32) + "   DomainDesc " +
                           pad("Contracts", 80) + "   LanguageCode ENU  \n" + entry(kFn, "MS msec ") +
                           entry(kFn, "Exit rc=0"));
    release(l.rows());
}

TEST_F(DomainListTest, TheDatabaseCacheAnswersWhatTheServerWould) {
    Session bob = open("BOB");
    struct Case {
        const char* what;
        int32_t firstId;
        int32_t secondId;
        const char* secondLanguage;
        const Session* secondUser;
        // Executions for both lists together: 1 means the second was answered from the cache, 2
        // that it went to the server. A cached list of all domains can answer for one, but a
        // cached single domain cannot answer for all.
        int calls;
        std::vector<std::string> second;
    } cases[] = {
        {"all, then one", -1, 2, "ENU", &admin, 1, {"Legal"}},
        {"all twice", -1, -1, "ENU", &admin, 1, {"Finance", "Legal", fullName}},
        {"one, then all", 2, -1, "ENU", &admin, 2, {"Finance", "Legal", fullName}},
        {"English, then French", -1, 1, "FRA", &admin, 2, {"Finances"}},
        {"another user", -1, 2, "ENU", &bob, 2, {"Legal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache must start empty in each case. After "all twice" a list of all domains would
        // still be there, and "one, then all" would not need its two calls.
        restart();
        Domains first = list(c.firstId);
        ASSERT_EQ(first.ret, 0);
        // Released before the second call, so a cached answer cannot depend on the rows the first
        // caller held.
        release(first.rows());
        int32_t id = c.secondId;
        Domains second = list(*c.secondUser, id, c.secondLanguage);
        ASSERT_EQ(second.ret, 0);
        EXPECT_EQ(calls("ZORLISTDOMAIN"), c.calls);
        EXPECT_EQ(names(second), c.second);
        EXPECT_NE(second.rows(), nullptr);
        // The rows are registered with the session that listed them, so BOB's must be released
        // through BOB's session and not through the administrator's.
        release(*c.secondUser, second.rows());
    }
    close(bob);
}

}  // namespace
