// Privilege sets: defining them (the group define with the sets' messages, no system codes, the
// domain fields never sent), listing them in both shapes (with domain 0 and with a domain, each
// cached apart), the privileges of a set as one block, and a round trip through the server's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using Sets = Listed<_ZORPRIVSET_STRUCT>;

// A set record with its own privilege entries.
struct SetArg {
    // Brace initialisation zeroes the record, so the domain fields and language code that the
    // constructor leaves alone start out empty.
    _ZORPRIVSET_STRUCT s{};
    // Owns the entries that s.pZORPrivCodes points to, so this object must outlive each call that
    // is given s.
    std::vector<_ZORPRIVCODE> codes;

    // The texts are copied with strcpy and no length check, so they must fit their fields.
    // Over-long texts are therefore put in later by the tests that need them. Leaving out the
    // privileges gives a record with count 0 and a null array.
    SetArg(int32_t code, const char* name, const char* desc, std::initializer_list<int32_t> privileges = {}) {
        s.lPrivSetCode = code;
        std::strcpy(s.szPrivSetName, name);
        std::strcpy(s.szPrivSetDesc, desc);
        codes = privilegeEntries(privileges);
        aim();
    }
    // Sets the count and the array pointer from this object's own vector. A copied SetArg has its
    // own vector but still carries the raw pointer of its source, so aim() has to run again on the
    // copy before it is used. An empty vector gives an explicit nullptr, because data() need not
    // return null there.
    void aim() {
        s.sNumPrivCodes = static_cast<short>(codes.size());
        s.pZORPrivCodes = codes.empty() ? nullptr : codes.data();
    }
};

// A set row as a list hands it back.
_ZORPRIVSET_STRUCT setRow(int32_t domain, const char* domainName, const char* domainDesc, int32_t code,
                          const char* name, const char* desc) {
    // Fields not set below stay zero, among them the language code, the count and the array
    // pointer. Tests compare the result bytewise with a listed row, so the row must have those
    // zero as well.
    _ZORPRIVSET_STRUCT s{};
    s.lDomainID = domain;
    std::strcpy(s.szDomainName, domainName);
    std::strcpy(s.szDomainDesc, domainDesc);
    s.lPrivSetCode = code;
    std::strcpy(s.szPrivSetName, name);
    std::strcpy(s.szPrivSetDesc, desc);
    return s;
}

// Wraps the calls under test with the admin connection and session. The helpers return the result
// code together with the filled rc and assert nothing, so refusals and successes can go through
// the same helper.
class PrivilegeSetTest : public ListTest {
protected:
    // Row order matters here, as the tests expect lists in this order: domain 7 gives set 1000
    // before 5, and set 1000 gives privilege 2 before 1. Set 1001 has no codes and serves as the
    // empty set. The highest set code is 1001, so an added set is expected to get 1002. The FRA
    // row must not show up in ENU lists, which therefore count three sets.
    void seed() override {
        server.setTable("PRIVILEGES", {{1, "ENU", "Read", "Read items"},
                                       {2, "ENU", "Write", "Write items"},
                                       {1000, "ENU", "Audit", "Audit items"}});
        server.setTable("PRIVSETS", {{5, "ENU", "Viewers", "May look"},
                                     {1000, "ENU", "Editors", "May edit"},
                                     {1001, "ENU", "Empty", "Nothing at all"},
                                     {5, "FRA", "Lecteurs", "Peuvent voir"}});
        server.setTable("PRIVSETCODES", {{5, 1}, {1000, 2}, {1000, 1}});
        server.setTable("DOMAINS", {{7, "ENU", "Sales", "The sales office"}, {8, "ENU", "Audit", "The auditors"}});
        server.setTable("DOMAINPRIVSETS", {{7, 1000}, {7, 5}, {8, 5}});
    }

    // The action is taken by value and passed on by address, so a null action cannot be tested
    // through this helper. The record is not const because an add writes the new code into it.
    int32_t defineSet(int16_t action, _ZORPRIVSET_STRUCT* s, _ZORRC_STRUCT& rc, const char* language = "ENU") const {
        return ZORDefinePrivilegeSet(admin.conn, admin.session, &action, language, s, &rc);
    }
    // The code is a reference because the call may rewrite it: -3 comes back as -1, and a test has
    // to see that in its own variable. Rows that come back must be released by the caller.
    Sets sets(int32_t domain, int32_t& code, const char* language = "ENU") const {
        Sets l;
        l.ret = ZORListPrivilegeSet(admin.conn, admin.session, &domain, &code, language, &l.rc);
        return l;
    }
    // A list for a code the caller does not keep.
    Sets list(int32_t domain, int32_t code) const { return sets(domain, code, "ENU"); }
    using InSet = PrivilegesIn<_ZORPRIVSET_STRUCT>;
    // Returns a single header with its privilege records behind it, not an array of sets. The
    // caller releases the header.
    InSet inSet(int32_t code, const char* language = "ENU") const {
        InSet l;
        l.ret = ZORListPrivilegeInSet(admin.conn, admin.session, &code, language, &l.rc);
        return l;
    }
};

// ---- ZORDefinePrivilegeSet -------------------------------------------------------------------------

TEST_F(PrivilegeSetTest, EachSetCheckRefusesWithTheSetsMessageAndItsEnd) {
    // A name of 33 and a description of 255 characters, each expected to be refused as too long.
    const std::string name33(33, 'n'), desc255(255, 'd');
    NoAccessPage page;
    // A record whose first bytes can be read but whose code lies in the unreadable page.
    auto* cutBeforeCode = reinterpret_cast<_ZORPRIVSET_STRUCT*>(
        static_cast<char*>(page.p) - offsetof(_ZORPRIVSET_STRUCT, lPrivSetCode));
    // Each case spoils one thing in an otherwise valid call. An empty action stands for a null
    // pointer. The exit flag is what exited() must report: it is false for the language, name and
    // description refusals and true for the others.
    struct Case {
        const char* what;
        std::optional<int16_t> action;
        const char* language;
        std::function<_ZORPRIVSET_STRUCT*(SetArg&)> record;
        const char* message;
        bool exit;
    } cases[] = {
        {"no action", std::nullopt, "ENU", [](SetArg& a) { return &a.s; }, "Invalid pointer to action", true},
        {"action 4", 4, "ENU", [](SetArg& a) { return &a.s; }, "Invalid action!", true},
        {"EN", 1, "EN", [](SetArg& a) { return &a.s; }, "Invalid length to language code", false},
        {"no record", 3, "ENU", [](SetArg&) { return nullptr; }, "Invalid pointer to PrivSetStruct", true},
        {"the code unreadable", 2, "ENU", [&](SetArg&) { return cutBeforeCode; },
         "Invalid pointer to privilege set code", true},
        {"a 33-character name", 1, "ENU",
         [&](SetArg& a) {
             // memcpy puts in exactly 33 characters; strcpy would add a terminator behind them.
             std::memcpy(a.s.szPrivSetName, name33.data(), 33);
             return &a.s;
         },
         "Invalid pointer/length to PrivSet Name", false},
        {"a 255-character description", 2, "ENU",
         [&](SetArg& a) {
             std::memcpy(a.s.szPrivSetDesc, desc255.data(), 255);
             return &a.s;
         },
         "Invalid pointer/length to PrivSet Description", false},
        {"a negative count on delete", 3, "ENU",
         [](SetArg& a) {
             // The count is checked on a delete too, although the array itself is still valid.
             a.s.sNumPrivCodes = -2;
             return &a.s;
         },
         "Invalid pointer to number of privilege codes", true},
        {"2 codes and a NULL array on add", 1, "ENU",
         [](SetArg& a) {
             // The count stays 2, so the null array contradicts it. With a count of 0 a null array
             // is what aim() itself produces.
             a.s.pZORPrivCodes = nullptr;
             return &a.s;
         },
         "Invalid pointer to PrivDefCode", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The checks below search the whole trace and expect an empty call log, so nothing from
        // the previous case may remain.
        restart();
        SetArg arg(1000, "Editors", "May edit", {1, 2});
        _ZORPRIVSET_STRUCT* record = c.record(arg);
        // The 0 is only a filler: when the case has no action, a null pointer is passed and the
        // variable is not used.
        int16_t action = c.action.value_or(0);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORDefinePrivilegeSet(admin.conn, admin.session, c.action ? &action : nullptr, c.language, record,
                                        &rc),
                  7123);
        EXPECT_EQ(rc.lRC, 7123);
        EXPECT_TRUE(wrote(c.message)) << trace();
        EXPECT_EQ(exited(), c.exit) << trace();
        // The refusal has to come before any statement reaches the server, not from the server
        // itself.
        EXPECT_TRUE(server.log().calls().empty()) << "nothing executed";
    }
}

// Each case is sent twice, first with empty and then with filled domain fields, and both calls
// must send identical parameters.
TEST_F(PrivilegeSetTest, EverySetCodeReachesTheServerAndTheDomainFieldsStayHome) {
    // The markers are action, language, code, name, description and count; the stream pair
    // supplies the last two parameters. In the rename case the record holds one code and the count
    // 1 is sent, yet the expected stream is empty: action 2 does not send the codes themselves.
    struct Case {
        const char* what;
        int16_t action;
        SetArg arg;
        int32_t rc;
        std::vector<Value> markers;  // 10 to 15
        std::pair<Value, Value> stream;
    } cases[] = {
        {"set 5 added: the server's code", 1, SetArg(5, "Auditors", "May audit", {1000, 2}), 0,
         {1, "ENU", 5, "Auditors", "May audit", 2}, privilegeCodeStream({1000, 2})},
        {"set 5 renamed", 2, SetArg(5, "Watchers", "May watch", {1}), 0, {2, "ENU", 5, "Watchers", "May watch", 1},
         privilegeCodeStream({})},
        {"codes leave set 1000", 3, SetArg(1000, "", "", {2}), 0, {3, "ENU", 1000, "", "", 1},
         privilegeCodeStream({2})},
        {"set 5 deleted", 3, SetArg(5, "", ""), 0, {3, "ENU", 5, "", "", 0}, privilegeCodeStream({})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The record was built inside the case table, so its array pointer is set again from the
        // vector it now lives with.
        c.arg.aim();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(defineSet(c.action, &c.arg.s, rc), c.rc);
        // Works on a copy, because c.markers[2] is still needed below as the code that was passed
        // in.
        std::vector<Value> markers = c.markers;
        markers.push_back(c.stream.first);
        markers.push_back(c.stream.second);
        EXPECT_EQ(sent("ZORDEFINEPRIVSET"), markers);
        EXPECT_TRUE(server.streamErrors().empty());
        // An add ignores the code it is given: the first case passes 5 and gets 1002, one above
        // the seeded 1001. The other actions leave the caller's code as it was.
        EXPECT_EQ(c.arg.s.lPrivSetCode, c.action == ACTION_ADD ? 1002 : c.markers[2].integer());
        // The new code is also returned in lParam1, which stays 0 for the other actions.
        EXPECT_EQ(rc.lParam1, c.action == ACTION_ADD ? 1002 : 0);

        // The same record with its domain fields filled sends the same.
        restart();
        // After an add the record holds 1002. Without putting 5 back, the second call would send a
        // different code and the comparison would fail for the wrong reason.
        c.arg.s.lPrivSetCode = static_cast<int32_t>(c.markers[2].integer());
        c.arg.s.lDomainID = 7;
        std::strcpy(c.arg.s.szDomainName, "Sales");
        std::strcpy(c.arg.s.szDomainDesc, "The sales office");
        // The record's own language differs from the argument on purpose: the server must still
        // receive ENU.
        std::strcpy(c.arg.s.szLanguageCode, "FRA");
        EXPECT_EQ(defineSet(c.action, &c.arg.s, rc), c.rc);
        EXPECT_EQ(sent("ZORDEFINEPRIVSET"), markers);
    }
    // This is the state after the last case alone, since restart() puts the seeded tables back
    // each time. Deleting with a count of 0 removes the whole set in every language, so the FRA
    // row of set 5 is gone too.
    EXPECT_EQ(server.table("PRIVSETS"), (std::vector<Row>{{1000, "ENU", "Editors", "May edit"},
                                                          {1001, "ENU", "Empty", "Nothing at all"}}));
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{7, 1000}})) << "set 5's assignments went with it";
}

TEST_F(PrivilegeSetTest, TheDefineTraceNamesTheSetsLabels) {
    level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
    SetArg arg(0, "Auditors", "May audit", {1000, 2});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(defineSet(ACTION_ADD, &arg.s, rc), 0);
    const char* f = "ZORDefinePrivilegeSet";
    // The whole trace is compared, so order and spacing count. The scalar inputs share one Input
    // entry, then each privilege code gets an entry of its own in array order. The code is shown
    // as 0, the value passed in, not the one assigned.
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   psAction        1\n   pszLanguageCode <ENU>\n   lPrivSetCode    0\n"
                           "   szPrivSetName   <Auditors>\n   szPrivSetDesc   <May audit>\n   sNumPrivCodes   2\n" +
                           entry(f, "Input") + "   PrivCode 1000\n" + entry(f, "Input") + "   PrivCode 2\n" +
                           entry(f, "Begin Item Level ZORParmBuild()...") + entry(f, "Call ZORdefine_PrivSet SP") +
                           entry(f, "Exit rc=0"));
}

// ---- ZORListPrivilegeSet ---------------------------------------------------------------------------

TEST_F(PrivilegeSetTest, BothShapesOfTheSetList) {
    // The expected dump line for domain 0, which shows the domain number but no name or
    // description. The code is passed as text already padded to four digits.
    auto row0 = [](const char* code, const char* name, const char* desc) {
        return std::string("   DomainID 0000  PrivSetCode: ") + code + "  PrivsetName " + pad(name, 20) +
               "  PrivsetDesc " + pad(desc, 80) + "\n";
    };
    // The form for a real domain adds the domain's name and description, and its spacing around
    // the set code differs from the other form. The comparison is exact, so the two cannot share
    // one format.
    auto row7 = [](const char* code, const char* name, const char* desc) {
        return "   DomainID 0007  DomainName " + pad("Sales", 20) + " DomainDesc " + pad("The sales office", 80) +
               " PrivSetCode: " + code + "   PrivsetName " + pad(name, 20) + "  PrivsetDesc " + pad(desc, 80) + "\n";
    };
    struct Case {
        const char* what;
        int32_t domain;
        _ZORPRIVSET_STRUCT first;  // the whole first row
        std::vector<int32_t> codes;
        std::string dump;
    } cases[] = {
        {"domain 0: no domain, no structure id", 0, setRow(0, "", "", 5, "Viewers", "May look"), {5, 1000, 1001},
         row0("0005", "Viewers", "May look") + row0("1000", "Editors", "May edit") +
             row0("1001", "Empty", "Nothing at all")},
        {"domain 7: the domain's id, name and description", 7,
         setRow(7, "Sales", "The sales office", 1000, "Editors", "May edit"), {1000, 5},
         row7("1000", "Editors", "May edit") + row7("0005", "Viewers", "May look")},
    };
    level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
    const char* f = "ZORListPrivilegeSet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves only the coming call in the trace and call log. The list of domain 0 may be
        // cached by the second pass, but domain 7 must still be asked from the server.
        clearLog();
        Sets l = list(c.domain, -1);
        ASSERT_EQ(l.ret, 0);
        EXPECT_EQ(sent("ZORLISTPRIVSET"), (std::vector<Value>{c.domain, -1, "ENU"}));
        ASSERT_EQ(l.count(), static_cast<int32_t>(c.codes.size()));
        // Compares every byte of the row, so fields the list does not fill, such as the language
        // code and the array pointer, must be zero.
        EXPECT_EQ(std::memcmp(&l[0], &c.first, sizeof c.first), 0);
        for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(l[static_cast<int>(i)].lPrivSetCode, c.codes[i]);
        // The input part shows the set code and the language but not the domain. The cache is
        // searched before the procedure is called, and the rows are dumped after it.
        EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") + "   plPrivSetCode   -1\n   pszLanguageCode <ENU>\n" +
                               entry(f, "Search cache") + entry(f, "Calling ZORlist_PrivSet SP...") +
                               entry(f, "Privilege Sets...") + c.dump + entry(f, "Exit rc=0"));
        release(l.rows());
    }
}

TEST_F(PrivilegeSetTest, SetListRefusalsAndTheRewrittenCode) {
    // Together the cases fix the order of the checks. The domain comes first, and its failure
    // leaves -3 untouched. With a domain present, -3 becomes -1 before the language is checked, so
    // the caller's variable is changed even though the call is refused.
    struct Case {
        const char* what;
        bool domain;
        std::optional<int32_t> code;
        const char* language;
        const char* message;
        bool exit;
        std::optional<int32_t> after;  // the caller's code afterwards
        const char* unwritten;         // a message the checks never reach
    } cases[] = {
        {"no domain, nor a code", false, std::nullopt, "ENU", "Invalid pointer to DomainID", false, std::nullopt,
         "Invalid pointer to privilege set code"},
        {"no domain and -3", false, -3, "ENU", "Invalid pointer to DomainID", false, -3, "Invalid length"},
        {"no code", true, std::nullopt, "ENU", "Invalid pointer to privilege set code", true, std::nullopt,
         "Invalid length"},
        {"-3 and a refused language", true, -3, "EN", "Invalid length to language code", false, -1, "DomainID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        int32_t domain = 0, code = c.code.value_or(0);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORListPrivilegeSet(admin.conn, admin.session, c.domain ? &domain : nullptr,
                                      c.code ? &code : nullptr, c.language, &rc),
                  7123);
        EXPECT_EQ(rc.pParam1, nullptr);
        // A case without a code passes a null pointer, so there is no variable to compare.
        if (c.after) {
            EXPECT_EQ(code, *c.after);
        }
        const std::string t = trace();
        EXPECT_TRUE(wrote(c.message)) << t;
        EXPECT_EQ(t.find(c.unwritten), std::string::npos) << t;
        EXPECT_EQ(exited(), c.exit) << t;
        EXPECT_TRUE(server.log().calls().empty());
    }

    // -3 lists every set, the variable rewritten.
    restart();
    int32_t code = -3;
    Sets all = sets(0, code);
    ASSERT_EQ(all.ret, 0);
    EXPECT_EQ(code, -1);
    // Three and not four: set 5 also has a FRA row, which an ENU list leaves out.
    EXPECT_EQ(all.count(), 3);
    EXPECT_EQ(sent("ZORLISTPRIVSET"), (std::vector<Value>{0, -1, "ENU"}));
    release(all.rows());
}

TEST_F(PrivilegeSetTest, NoSetIsNoPrivSetsAndAFailedCommitShowsNoRow) {
    restart();
    // Taken before the call, to show that an empty result leaves no additional entry in the
    // session.
    const int registered = sessionEntries(admin);
    Sets none = list(0, 4242);
    EXPECT_EQ(none.ret, ZOR_RC_NO_PRIV_SETS);
    EXPECT_EQ(none.rc.pParam1, nullptr);
    EXPECT_EQ(none.rc.lParam1, 0);
    EXPECT_EQ(sessionEntries(admin), registered);
    EXPECT_EQ(trace(), exitEntry("ZORListPrivilegeSet", 7158, 0, 0, 0, "ZOR_RC_NO_PRIV_SETS"));
    // Finding no rows is still a completed transaction, so it is committed once.
    EXPECT_EQ(server.log().commits(), 1);

    // The rows are shown once committed: a commit that fails shows none and hands none back.
    restart();
    level(ZOR_TRACE_DATA);
    // The rows can be fetched and only the commit fails, which separates reading the rows from
    // showing and returning them.
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
    Sets lost = list(0, -1);
    EXPECT_EQ(lost.ret, 7015);
    EXPECT_EQ(lost.rc.pParam1, nullptr);
    // PrivsetName labels every dumped row, so its absence means that no row was traced.
    EXPECT_EQ(trace().find("PrivsetName"), std::string::npos) << trace();
    EXPECT_EQ(databaseEntries(), 0);
}

TEST_F(PrivilegeSetTest, TheDomainIsPartOfTheCacheKey) {
    // This first list makes call 1 and fills the cache for domain 0. Its rows are kept until the
    // end so that later results can be compared with their address.
    Sets all = list(0, -1);
    ASSERT_EQ(all.ret, 0);
    // The cases build on each other and must run in this order without a restart; calls is a
    // running total. Set 5 of domain 0 is taken from the cached whole list, so the total stays at
    // 3. Set 5 of domain 7 raises it to 4 although that domain's whole list is cached as well, and
    // only the repeat is free.
    struct Case {
        const char* what;
        int32_t domain, code;
        int calls;  // procedure calls so far
        int32_t rows;
        int32_t firstDomain;
    } cases[] = {
        {"domain 7 after domain 0: asked", 7, -1, 2, 2, 7},
        {"domain 7 again: cached", 7, -1, 2, 2, 7},
        {"domain 8: asked", 8, -1, 3, 1, 8},
        {"one set of domain 0: cached from the whole list", 0, 5, 3, 1, 0},
        {"domain 0 again: cached", 0, -1, 3, 3, 0},
        {"one set of domain 7: asked", 7, 5, 4, 1, 7},
        {"and then cached", 7, 5, 4, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sets l = list(c.domain, c.code);
        ASSERT_EQ(l.ret, 0);
        EXPECT_EQ(calls("ZORLISTPRIVSET"), c.calls);
        ASSERT_EQ(l.count(), c.rows);
        EXPECT_EQ(l[0].lDomainID, c.firstDomain);
        EXPECT_EQ(std::string(l[0].szDomainName).empty(), c.domain == 0);
        // A cached answer must be a block of its own. The first list is still held, so equal
        // addresses would mean that two callers share, and later release, the same memory.
        EXPECT_NE(l.rows(), all.rows());
        release(l.rows());
    }
    release(all.rows());
}

// ---- ZORListPrivilegeInSet -------------------------------------------------------------------------

TEST_F(PrivilegeSetTest, ThePrivilegesOfASetAreOneBlock) {
    level(ZOR_TRACE_DATA | ZOR_TRACE_FLOW);
    InSet editors = inSet(1000);
    ASSERT_EQ(editors.ret, 0) << trace();
    // lParam1 gives the number of privileges behind the header, not the number of blocks.
    EXPECT_EQ(editors.rc.lParam1, 2);
    const _ZORPRIVSET_STRUCT* h = editors.header();
    _ZORPRIVSET_STRUCT header{};
    header.lPrivSetCode = 1000;
    header.sNumPrivCodes = 2;
    // The records must start directly after the header, at h + 1. As this address depends on the
    // block received, the expected header can only be built after the call.
    header.pZORPrivCodes = reinterpret_cast<_ZORPRIVCODE*>(const_cast<_ZORPRIVSET_STRUCT*>(h) + 1);
    EXPECT_EQ(std::memcmp(h, &header, sizeof header), 0) << "the code, the count, the records behind it; no domain";
    // The order is that of the set's rows on the server, 2 before 1, not sorted by code.
    EXPECT_EQ(editors.names(), (std::vector<std::string>{"2 Write", "1 Read"}));
    // Only the set code is a parameter of the procedure; the language passed to the call is not
    // sent.
    EXPECT_EQ(sent("ZORLISTPRIVINSET"), std::vector<Value>{1000});
    const char* f = "ZORListPrivilegeInSet";
    const std::string t = trace();
    EXPECT_NE(t.find(entry(f, "Calling ZORlist_PrivInSet SP...") + entry(f, "Privilege codes in set") +
                     "   Privilege Set: 1000  Privilege Code: 0002  Name: " + pad("Write", 20) +
                     "   Description: " + pad("Write items", 80) + "\n"),
              std::string::npos)
        << t;
    _ZORRC_STRUCT rc{};
    // One free of the header releases the records too, as they lie in the same block.
    EXPECT_EQ(ZORFree(admin.conn, admin.session, const_cast<_ZORPRIVSET_STRUCT*>(h), &rc), 0);

    // A second request is answered from the cache, its block pointing into itself.
    InSet again = inSet(1000);
    EXPECT_EQ(calls("ZORLISTPRIVINSET"), 1);
    // The first block has been freed, so a pointer carried over from it would no longer be valid.
    // It has to be set anew for each block handed out.
    EXPECT_EQ(again.header()->pZORPrivCodes, reinterpret_cast<const _ZORPRIVCODE*>(again.header() + 1));
    EXPECT_EQ(again.names(), (std::vector<std::string>{"2 Write", "1 Read"}));
    release(again.header());

    // An empty set: a block of no records.
    InSet empty = inSet(1001);
    // An empty set succeeds with a header and count 0, unlike a set list without rows, which
    // returns ZOR_RC_NO_PRIV_SETS.
    ASSERT_EQ(empty.ret, 0);
    EXPECT_EQ(empty.rc.lParam1, 0);
    ASSERT_NE(empty.header(), nullptr);
    EXPECT_EQ(empty.header()->lPrivSetCode, 1001);
    EXPECT_EQ(empty.header()->sNumPrivCodes, 0);
    release(empty.header());

    // -1 is no set code.
    restart();
    // For set lists -1 means all sets, but here it is refused before anything is executed.
    InSet every = inSet(-1);
    EXPECT_EQ(every.ret, 7123);
    EXPECT_EQ(every.header(), nullptr);
    EXPECT_TRUE(wrote("-1 not supported for listing all privilege sets")) << trace();
    EXPECT_TRUE(exited());
    EXPECT_TRUE(server.log().calls().empty());
}

// ---- a round trip ----------------------------------------------------------------------------------

TEST_F(PrivilegeSetTest, DefinedSetsListBackAndLeaveWithTheirAssignments) {
    SetArg clerks(0, "Clerks", "Read and audit", {1000, 1});
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(defineSet(ACTION_ADD, &clerks.s, rc), 0);
    // Keeps the code the server assigned; the record went in with 0. All later steps use this
    // code.
    const int32_t code = clerks.s.lPrivSetCode;
    ASSERT_EQ(code, 1002);
    InSet in = inSet(code);
    // The privileges come back in the order they were given in the definition, 1000 before 1.
    EXPECT_EQ(in.names(), (std::vector<std::string>{"1000 Audit", "1 Read"}));
    release(in.header());

    int32_t domain = 8;
    const short one = 1;
    const short add = ACTION_ADD;
    // The set codes are passed as a pointer with a count, so the address of a single variable and
    // a count of 1 assign just this set to domain 8.
    ASSERT_EQ(ZORDefineDomainPrivSet(admin.conn, admin.session, &add, &domain, &one, &code, &rc), 0);
    Sets audit = list(8, code);
    ASSERT_EQ(audit.ret, 0);
    ASSERT_EQ(audit.count(), 1);
    const _ZORPRIVSET_STRUCT want = setRow(8, "Audit", "The auditors", code, "Clerks", "Read and audit");
    EXPECT_EQ(std::memcmp(&audit[0], &want, sizeof want), 0);
    release(audit.rows());

    // The list for domain 8 and this set may now be cached. Flushing makes the lists after the
    // deletion depend on the server's tables and not on an earlier answer.
    ZORCacheFlush(admin.conn, admin.session, &rc);
    // No privileges are given, so the count is 0 and the delete removes the set itself, not codes
    // from it.
    SetArg gone(code, "", "");
    ASSERT_EQ(defineSet(ACTION_DELETE, &gone.s, rc), 0);
    EXPECT_EQ(list(8, code).ret, ZOR_RC_NO_PRIV_SETS);
    EXPECT_EQ(list(0, code).ret, ZOR_RC_NO_PRIV_SETS);
    // Only the assignment of the new set to domain 8 has gone; the three seeded ones remain,
    // including set 5 in the same domain.
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{7, 1000}, {7, 5}, {8, 5}}));
}

}  // namespace
