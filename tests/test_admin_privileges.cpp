// Privileges and privilege groups: defining them, listing the groups and the privileges of a group
// (one block whose header points into itself, named by the privilege list), and a round trip
// through the test server's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lists_fixture.h"
#include "runtime/stream.h"

namespace {

using namespace listtest;

using Groups = Listed<_ZORPRIVGP_STRUCT>;


// A group record with its own privilege entries.
struct GroupArg {
    // The raw pointer inside g refers to the buffer of codes, so the two must live together.
    // Copying a GroupArg gives the copy its own vector but leaves g.pZORPrivCodes aimed at the
    // source, and it must then be set again.
    _ZORPRIVGP_STRUCT g{};
    std::vector<_ZORPRIVCODE> codes;

    // Fills the record and derives count and pointer from the list: {1, 2} gives sNumPrivCodes 2
    // and a pointer to two entries. The names go in with strcpy and no length check, so callers
    // pass texts that fit; the tests of over-long texts write into the record afterwards.
    GroupArg(int32_t code, const char* name, const char* desc, std::initializer_list<int32_t> privileges = {}) {
        g.lPrivGpCode = code;
        std::strcpy(g.szPrivGpName, name);
        std::strcpy(g.szPrivGpDesc, desc);
        codes = privilegeEntries(privileges);
        g.sNumPrivCodes = static_cast<short>(codes.size());
        // With no privileges the pointer is NULL, since data() of an empty vector need not be.
        g.pZORPrivCodes = codes.empty() ? nullptr : codes.data();
    }
};

// Seeds the three tables and wraps the library calls so that a test passes values instead of
// pointers. The wrappers cannot pass a NULL action or list code, which is why the argument checks
// call the library directly.
class PrivilegeTest : public ListTest {
protected:
    // The expected codes in the tests follow from these rows. The highest privilege code is 1000,
    // so the next one added is 1001; the highest group code is 1001, so the next group is 1002.
    void seed() override {
        // Columns are code, language, name and description. A code can have a row in several
        // languages, and only code 1 has a French one, which the French listing of a group relies
        // on.
        server.setTable("PRIVILEGES", {{1, "ENU", "Read", "Read items"},
                                       {2, "ENU", "Write", "Write items"},
                                       {3, "ENU", "Delete", "Delete items"},
                                       {999, "ENU", "System", "The system's own"},
                                       {1000, "ENU", "Audit", "Audit items"},
                                       {1, "FRA", "Lire", "Lire les documents"}});
        // Group 1001 has no rows in PRIVGROUPCODES and serves as the group without privileges.
        server.setTable("PRIVGROUPS", {{5, "ENU", "Basics", "What everyone may do"},
                                       {1000, "ENU", "Editors", "Edit"},
                                       {1001, "ENU", "Empty", "No privileges"},
                                       {5, "FRA", "Bases", "Pour tous"}});
        // The codes of group 1000 stand as 3, 1, 2 on purpose: a listing that sorted them would
        // differ from one that keeps the server's order.
        server.setTable("PRIVGROUPCODES", {{5, 1}, {1000, 3}, {1000, 1}, {1000, 2}});
    }

    // code is both input and output: an add writes the new code through it once the work is
    // committed.
    int32_t definePrivilege(int16_t action, const char* language, const char* name, const char* desc,
                            int32_t* code, _ZORRC_STRUCT& rc) const {
        return ZORDefinePrivilege(admin.conn, admin.session, &action, language, name, desc, code, &rc);
    }
    // g is not const, because a successful add writes the server's code into lPrivGpCode.
    int32_t defineGroup(int16_t action, _ZORPRIVGP_STRUCT* g, _ZORRC_STRUCT& rc, const char* language = "ENU") const {
        return ZORDefinePrivilegeGroup(admin.conn, admin.session, &action, language, g, &rc);
    }
    // code is a reference because the call may rewrite it, as it turns -7 into -1. The caller must
    // release the rows through the same session s.
    Groups groups(const Session& s, int32_t& code, const char* language = "ENU") const {
        Groups l;
        l.ret = ZORListPrivilegeGroup(s.conn, s.session, &code, language, &l.rc);
        return l;
    }
    using InGroup = PrivilegesIn<_ZORPRIVGP_STRUCT>;
    // code is a copy here, so a change the call made to it would not reach the test. The block
    // returned is released by its header alone.
    InGroup inGroup(const Session& s, int32_t code, const char* language = "ENU") const {
        InGroup l;
        l.ret = ZORListPrivilegeInGroup(s.conn, s.session, &code, language, &l.rc);
        return l;
    }
    InGroup inGroup(int32_t code, const char* language = "ENU") const { return inGroup(admin, code, language); }
};

// ---- ZORDefinePrivilege ----------------------------------------------------------------------------

TEST_F(PrivilegeTest, DefinePrivilegeChecksEachArgumentForItsAction) {
    // One text on each side of both limits: names may have 32 characters and descriptions 254.
    const std::string name32(32, 'n'), name33(33, 'n'), desc254(254, 'd'), desc255(255, 'd');
    NoAccessPage page;
    // In this table a text of the wrong length is refused without an exit entry, while a bad
    // pointer, action or code writes one. Deletion is refused for 999 and accepted for 1000. A
    // delete accepts NULL texts and sends "ENU" for an empty language, but it still refuses an
    // unreadable name.
    struct Case {
        const char* what;
        // nullopt stands for a NULL pointer argument, which a plain number could not express; the
        // same holds for code.
        std::optional<int16_t> action;
        const char* language;
        const char* name;
        const char* desc;
        std::optional<int32_t> code;
        int32_t rc;
        const char* message;  // nullptr: none
        bool exit;
        std::vector<Value> sent;  // markers 10 to 14; empty: nothing executed
    } cases[] = {
        {"no action", std::nullopt, "ENU", "n", "d", 0, 7123, "Invalid pointer to action", true, {}},
        {"action 4", 4, "ENU", "n", "d", 0, 7123, "Invalid action", true, {}},
        {"EN", 1, "EN", "n", "d", 0, 7123, "Invalid length to language code", false, {}},
        {"a 33-character name", 1, "ENU", name33.c_str(), "d", 0, 7123, "Invalid pointer/length to PrivDef Name",
         false, {}},
        {"a 255-character description", 2, "ENU", "n", desc255.c_str(), 1000, 7123,
         "Invalid pointer/length to PrivDef Description", false, {}},
        {"no code", 2, "ENU", "n", "d", std::nullopt, 7123, "Invalid pointer to privilege code", true, {}},
        {"deleting 999", 3, "ENU", nullptr, nullptr, 999, 7123, "Invalid privilege code", true, {}},
        {"deleting 1000 with NULL texts", 3, "ENU", nullptr, nullptr, 1000, 0, nullptr, false,
         {3, "ENU", Value(), Value(), 1000}},
        {"deleting 1000 with texts", 3, "", "n", "d", 1000, 0, nullptr, false, {3, "ENU", "n", "d", 1000}},
        {"deleting 1000 with an unreadable name", 3, "ENU", page.as<char>(), nullptr, 1000, 7123,
         "Invalid pointer/length to PrivDef Name", true, {}},
        {"empty texts and the longest", 1, "ENU", "", desc254.c_str(), 0, 0, nullptr, false,
         {1, "ENU", "", Value(desc254), 0}},
        {"a 32-character name", 2, "FRA", name32.c_str(), "", 1000, 0, nullptr, false,
         {2, "FRA", Value(name32), "", 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the seeded tables and an empty log, so that the markers, trace and
        // calls checked below belong to this case alone.
        restart();
        int16_t action = c.action.value_or(0);
        int32_t code = c.code.value_or(0);
        _ZORRC_STRUCT rc{};
        const int32_t ret = ZORDefinePrivilege(admin.conn, admin.session, c.action ? &action : nullptr, c.language,
                                               c.name, c.desc, c.code ? &code : nullptr, &rc);
        EXPECT_EQ(ret, c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        // For a refused case both sides are empty, which shows that the arguments were checked
        // before anything was executed.
        EXPECT_EQ(sent("ZORDEFINEPRIVILEGE"), c.sent);
        if (c.message != nullptr) {
            EXPECT_TRUE(wrote(c.message)) << trace();
        }
        EXPECT_EQ(exited(), c.exit) << trace();
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
}

// Follows one code through success, a duplicate name and a failed commit. The new code appears in
// the caller's variable and in lParam1 in the first case, and in neither of the other two.
TEST_F(PrivilegeTest, AnAddedPrivilegeComesBackOnceCommitted) {
    // With data tracing alone the log holds the Input and Output entries without entry or exit
    // lines, so the whole trace can be compared below.
    level(ZOR_TRACE_DATA);
    int32_t code = 0;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(definePrivilege(ACTION_ADD, "ENU", "Print", "Print items", &code, rc), 0);
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(rc.lParam1, 1001);
    EXPECT_EQ(server.table("PRIVILEGES").back(), (Row{1001, "ENU", "Print", "Print items"}));
    const char* f = "ZORDefinePrivilege";
    EXPECT_EQ(trace(), entry(f, "Input") +
                           "   psAction        1\n   pszLanguageCode <ENU>\n   plPrivDefCode   0\n"
                           "   pszPrivDefName  <Print>\n   pszPrivDefDesc  <Print items>\n" +
                           entry(f, "Output") + "   New Privilege Code: 1001  \n");

    // A name the language knows: the server's code, nothing handed back.
    code = 0;
    // The add before left 1001 in lParam1. Without this reset, the zero expected below would
    // depend on the call clearing the block itself.
    rc = {};
    // The description differs from the stored one, so it is the name within the language that
    // makes this a duplicate.
    EXPECT_EQ(definePrivilege(ACTION_ADD, "ENU", "Print", "Again", &code, rc), zorls::kDuplicateName);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rc.lParam1, 0);
    // A failed commit hands nothing back either.
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
    EXPECT_EQ(definePrivilege(ACTION_ADD, "ENU", "Scan", "Scan items", &code, rc), 7015);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rc.lParam1, 0);
    // The last row is still Print: the Scan row was undone along with the failed commit.
    EXPECT_EQ(server.table("PRIVILEGES").back(), (Row{1001, "ENU", "Print", "Print items"}));
}

// ---- ZORDefinePrivilegeGroup -----------------------------------------------------------------------

TEST_F(PrivilegeTest, EachGroupCheckRefusesWithItsMessageAndItsEnd) {
    // Both texts are one character over their limits of 32 and 254.
    const std::string name33(33, 'n'), desc255(255, 'd');
    NoAccessPage page;
    GroupArg plain(1000, "Editors", "Edit", {1, 2});
    auto* straddling = reinterpret_cast<_ZORPRIVGP_STRUCT*>(page.p) - 1;  // the last whole record before the page
    std::memcpy(straddling, &plain.g, sizeof plain.g);
    // Two entries are readable and the third is not. Since the record itself can be read in full,
    // the refusal must come from checking the array over its whole length, not just its first
    // entry.
    straddling->sNumPrivCodes = 3;
    straddling->pZORPrivCodes = page.lastReadable<_ZORPRIVCODE>() - 1;  // the third entry lies in the page
    struct Case {
        const char* what;
        std::optional<int16_t> action;
        const char* language;
        // Receives the fresh record of the case, spoils it and returns the pointer to pass, which
        // may also be NULL or lie outside the record. The lambdas capture the page and the long
        // texts by reference, so those must outlive the loop.
        std::function<_ZORPRIVGP_STRUCT*(GroupArg&)> record;
        const char* message;
        bool exit;
    } cases[] = {
        {"no action", std::nullopt, "ENU", [](GroupArg& a) { return &a.g; }, "Invalid pointer to action", true},
        {"action 0", 0, "ENU", [](GroupArg& a) { return &a.g; }, "Invalid action!", true},
        {"ENUS", 1, "ENUS", [](GroupArg& a) { return &a.g; }, "Invalid length to language code", false},
        {"no record", 1, "ENU", [](GroupArg&) { return nullptr; }, "Invalid pointer to PrivGroup Struct", true},
        {"unreadable record", 1, "ENU", [&](GroupArg&) { return page.as<_ZORPRIVGP_STRUCT>(); },
         "Invalid pointer to PrivGroup Struct", true},
        {"a 33-character name", 2, "ENU",
         [&](GroupArg& a) {
             // memcpy writes exactly 33 characters; strcpy would add a terminator as a 34th byte.
             std::memcpy(a.g.szPrivGpName, name33.data(), 33);
             return &a.g;
         },
         "Invalid pointer/length to PrivGroup Name", false},
        {"a 255-character description", 1, "ENU",
         [&](GroupArg& a) {
             // Again without a terminator: 255 bytes are written and no 256th.
             std::memcpy(a.g.szPrivGpDesc, desc255.data(), 255);
             return &a.g;
         },
         "Invalid pointer/length to PrivGroup Description", false},
        {"a negative count on add", 1, "ENU",
         [](GroupArg& a) {
             // The array pointer stays valid, so the count alone is at fault.
             a.g.sNumPrivCodes = -1;
             return &a.g;
         },
         "Invalid pointer to number of privilege codes", true},
        {"a negative count on delete", 3, "ENU",
         [](GroupArg& a) {
             a.g.sNumPrivCodes = -3;
             return &a.g;
         },
         "Invalid pointer to number of privilege codes", true},
        {"3 codes and a NULL array on add", 1, "ENU",
         [](GroupArg& a) {
             // The count promises entries that the NULL array cannot supply. An update with the
             // same record is accepted, as the next test shows, because an update sends no
             // entries.
             a.g.sNumPrivCodes = 3;
             a.g.pZORPrivCodes = nullptr;
             return &a.g;
         },
         "Invalid pointer to PrivDefCode", true},
        {"entries running into an unreadable page", 3, "ENU", [&](GroupArg&) { return straddling; },
         "Invalid pointer to PrivDefCode", true},
        {"adding to group 5", 1, "ENU",
         [](GroupArg& a) {
             // Adding is refused for code 5, yet renaming group 5 by an update goes through in the
             // next test: the protection covers the group's existence and its codes, not its
             // texts.
             a.g.lPrivGpCode = 5;
             return &a.g;
         },
         "System-defined privilege group!! PrivGroup cannot be deleted and PrivDefCodes cannot be added or deleted",
         true},
        {"deleting group 999", 3, "ENU",
         [](GroupArg& a) {
             // 999 is refused here, while the next test takes codes out of group 1000 with the
             // same action.
             a.g.lPrivGpCode = 999;
             return &a.g;
         },
         "System-defined privilege group!! PrivGroup cannot be deleted and PrivDefCodes cannot be added or deleted",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // A new record for each case, because the lambdas change it in place.
        GroupArg arg(1000, "Editors", "Edit", {1, 2});
        _ZORPRIVGP_STRUCT* record = c.record(arg);
        int16_t action = c.action.value_or(0);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORDefinePrivilegeGroup(admin.conn, admin.session, c.action ? &action : nullptr, c.language, record,
                                          &rc),
                  7123);
        EXPECT_EQ(rc.lRC, 7123);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_TRUE(wrote(c.message)) << trace();
        EXPECT_EQ(exited(), c.exit) << trace();
        EXPECT_TRUE(server.log().calls().empty()) << "nothing executed";
        // Not even a parameter was bound, so the refusal comes before the statement is prepared
        // for its values.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
    }
}

// Checks the markers of each action and what comes back in the record. An add and a delete send
// the codes as a stream; an update sends an empty stream, although the count marker still carries
// the record's number, such as 3 with a NULL array.
TEST_F(PrivilegeTest, WhatEachGroupActionSends) {
    struct Case {
        const char* what;
        int16_t action;
        GroupArg arg;
        int32_t rc;
        std::vector<Value> markers;  // 10 to 15
        // The last two markers, kept apart because privilegeCodeStream builds them as a pair from
        // the codes.
        std::pair<Value, Value> stream;
    } cases[] = {
        {"group 0 added", 1, GroupArg(0, "Auditors", "Audit", {1000, 2}), 0, {1, "ENU", 0, "Auditors", "Audit", 2},
         privilegeCodeStream({1000, 2})},
        {"group 5 renamed", 2, GroupArg(5, "Basic", "Renamed", {1}), 0, {2, "ENU", 5, "Basic", "Renamed", 1},
         privilegeCodeStream({})},
        {"3 codes and a NULL array on update", 2,
         [] {
             // Built without codes, so the pointer is NULL, and then given a count of 3.
             GroupArg a(1000, "Editors", "Edit");
             a.g.sNumPrivCodes = 3;
             return a;
         }(),
         0, {2, "ENU", 1000, "Editors", "Edit", 3}, privilegeCodeStream({})},
        {"codes leave a group", 3, GroupArg(1000, "", "", {2, 3}), 0, {3, "ENU", 1000, "", "", 2},
         privilegeCodeStream({2, 3})},
        {"an unknown privilege", 1, GroupArg(0, "Odd", "Odd", {4242}), zorls::kUnknownDefinition,
         {1, "ENU", 0, "Odd", "Odd", 1}, privilegeCodeStream({4242})},
    };
    // The cases are not const, because an add changes the record.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Aims the record at the vector this case holds now, whatever copying or moving took place
        // while the table was built.
        c.arg.g.pZORPrivCodes = c.arg.codes.empty() ? nullptr : c.arg.codes.data();
        const int32_t before = c.arg.g.lPrivGpCode;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(defineGroup(c.action, &c.arg.g, rc), c.rc);
        std::vector<Value> markers = c.markers;
        markers.push_back(c.stream.first);
        markers.push_back(c.stream.second);
        EXPECT_EQ(sent("ZORDEFINEPRIVGROUP"), markers);
        EXPECT_TRUE(server.streamErrors().empty());
        EXPECT_EQ(server.log().unendedCalls(), "");
        if (c.rc != 0) {
            // On failure the record keeps the code it came with and lParam1 stays 0, so a caller
            // cannot mistake it for a new group.
            EXPECT_EQ(c.arg.g.lPrivGpCode, before);
            EXPECT_EQ(rc.lParam1, 0);
        } else if (c.action == ACTION_ADD) {
            // The seeded groups end at 1001, so the next code is 1002. For update and delete the
            // code stays as given.
            EXPECT_EQ(c.arg.g.lPrivGpCode, 1002) << "the server's code";
            EXPECT_EQ(rc.lParam1, 1002);
        } else {
            EXPECT_EQ(c.arg.g.lPrivGpCode, before);
            EXPECT_EQ(rc.lParam1, 0);
        }
    }
    // The last case executed its statement and failed on the unknown code 4242, so unchanged rows
    // show that nothing of it was kept.
    EXPECT_EQ(server.table("PRIVGROUPCODES"), (std::vector<Row>{{5, 1}, {1000, 3}, {1000, 1}, {1000, 2}}))
        << "the last case was rolled back";

    // A failed commit: the server's code never reaches the record.
    restart();
    GroupArg added(0, "Auditors", "Audit", {1});
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(defineGroup(ACTION_ADD, &added.g, rc), 7015);
    EXPECT_EQ(added.g.lPrivGpCode, 0);
    EXPECT_EQ(rc.lParam1, 0);
}

// Makes memory run out at two points while the codes are put into the stream, and checks that the
// call ends with a return code, a trace and no contact with the server.
TEST_F(PrivilegeTest, AnElementThatCannotBeAddedIsAStreamBuildError) {
    restart();
    // Enough entries to outgrow the first buffer of 32700 bytes, and still within the range of the
    // short that counts them.
    std::vector<int32_t> many(3000, 1);
    GroupArg arg(0, "Many", "Too many for one buffer");
    for (int32_t p : many) {
        _ZORPRIVCODE e{};
        e.lPrivCode = p;
        arg.codes.push_back(e);
    }
    // Count and pointer are set after the loop, since push_back may move the entries to another
    // buffer.
    arg.g.sNumPrivCodes = static_cast<short>(arg.codes.size());
    arg.g.pZORPrivCodes = arg.codes.data();
    level(ZOR_TRACE_FLOW);
    clearLog();
    const char* f = "ZORDefinePrivilegeGroup";
    struct Case {
        const char* what;
        // With 0 the first buffer of 32700 bytes cannot be had, giving 7000. With 2 the stream is
        // started and fails when it has to grow to 65400, twice the size, giving 7004.
        int allocations;
        int32_t rc;
        std::string trace;
    } cases[] = {
        {"no stream", 0, 7000,
         entry(f, "Entry") + entry("ZORParmInitForBuildTr", "Parse/Build") +
             "   --> < Init  -> Error allocating clob; size: 32700>\n"},
        {"no room to grow", 2, 7004,
         entry(f, "Entry") + entry(f, "Begin Item Level ZORParmBuild()...") + entry("ZORParmStore", "Parse/Build") +
             "   --> < Init -> Error reallocating blob; size: 65400>\n" + entry(f, "ZORParmBuild Error.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        _ZORRC_STRUCT rc{};
        zor::streamAllocationSeam(0, c.allocations);
        EXPECT_EQ(defineGroup(ACTION_ADD, &arg.g, rc), c.rc);
        // Set back before the checks, so that the limit applies to this one call and not to what
        // runs after it.
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(rc.lRC, c.rc);
        EXPECT_EQ(rc.lReason, 0);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(trace(), c.trace) << "no exit entry";
        EXPECT_TRUE(server.log().calls().empty());
    }
}

// ---- ZORListPrivilegeGroup -------------------------------------------------------------------------

TEST_F(PrivilegeTest, GroupListsRewriteTheCodeAndAnswerRepeatsFromTheCache) {
    // A negative code asks for all groups; -7 shows that the value is brought to -1 both for the
    // caller and in the marker sent.
    int32_t code = -7;
    Groups all = groups(admin, code);
    ASSERT_EQ(all.ret, 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(sent("ZORLISTPRIVGROUP"), (std::vector<Value>{-1, "ENU"}));
    // Three of the four seeded rows are in ENU; the French one is left out.
    ASSERT_EQ(all.count(), 3);
    // The comparison covers the whole record, so the count and the array pointer, left at zero
    // here, must be zero in the listed group as well.
    _ZORPRIVGP_STRUCT want{};
    want.lPrivGpCode = 1000;
    std::strcpy(want.szPrivGpName, "Editors");
    std::strcpy(want.szPrivGpDesc, "Edit");
    EXPECT_EQ(std::memcmp(&all[1], &want, sizeof want), 0) << "nothing but code, name and description";

    // A hit: no call, the timing entry, a copy.
    level(ZOR_TRACE_TIMING | ZOR_TRACE_FLOW);
    clearLog();
    // Only the full list was asked for so far. The call count stays at 1 below, so the cached list
    // also answers for a single group.
    code = 1000;
    Groups one = groups(admin, code);
    ASSERT_EQ(one.ret, 0);
    EXPECT_EQ(calls("ZORLISTPRIVGROUP"), 1);
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(std::memcmp(&one[0], &want, sizeof want), 0);
    const char* f = "ZORListPrivilegeGroup";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") + "   plPrivGp        1000\n   pszLanguageCode <ENU>\n" +
                           entry(f, "Search cache") + entry(f, "Found in cache") + entry(f, "MS msec ") +
                           entry(f, "Exit rc=0"));
    release(one.rows());
    code = -1;
    Groups again = groups(admin, code);
    EXPECT_EQ(calls("ZORLISTPRIVGROUP"), 1);
    // The copy handed out earlier is still held, so both copies can be compared byte by byte, all
    // three groups of them.
    EXPECT_EQ(std::memcmp(again.rows(), all.rows(), 3 * sizeof(_ZORPRIVGP_STRUCT)), 0);
    release(again.rows());
    release(all.rows());

    // Another language or user: the server's answer.
    Session bob = open("BOB");
    code = 5;
    // The cached ENU list does not answer for FRA, and the count of server calls rises to 2.
    Groups french = groups(admin, code, "FRA");
    EXPECT_EQ(calls("ZORLISTPRIVGROUP"), 2);
    ASSERT_EQ(french.count(), 1);
    EXPECT_STREQ(french[0].szPrivGpName, "Bases");
    release(french.rows());
    // Same language as the cached list but another user, and it takes a third call: entries are
    // kept apart by user too.
    Groups bobs = groups(bob, code);
    EXPECT_EQ(calls("ZORLISTPRIVGROUP"), 3);
    // Bob's rows are released through his own session, before that session is closed.
    release(bob, bobs.rows());
    close(bob);
}

TEST_F(PrivilegeTest, NoGroupIsNoPrivGroupsWithTheExitEntry) {
    restart();
    int32_t code = 4242;
    // Taken before the call, so the check below shows that an empty answer leaves nothing
    // registered that would need a ZORFree.
    const int registered = sessionEntries(admin);
    Groups none = groups(admin, code);
    EXPECT_EQ(none.ret, ZOR_RC_NO_PRIV_GROUPS);
    EXPECT_EQ(none.rc.pParam1, nullptr);
    EXPECT_EQ(none.rc.lParam1, 0);
    EXPECT_EQ(sessionEntries(admin), registered);
    EXPECT_EQ(trace(), exitEntry("ZORListPrivilegeGroup", 7161, 0, 0, 0, "ZOR_RC_NO_PRIV_GROUPS"));
    // An empty answer still ends the transaction with a commit.
    EXPECT_EQ(server.log().commits(), 1);
}

// ---- ZORListPrivilegeInGroup -----------------------------------------------------------------------

TEST_F(PrivilegeTest, ThePrivilegesOfAGroupAreOneBlockInTheServersOrder) {
    restart();
    const int registered = sessionEntries(admin);
    InGroup editors = inGroup(1000);
    ASSERT_EQ(editors.ret, 0) << trace();
    EXPECT_EQ(editors.rc.lParam1, 3);
    const _ZORPRIVGP_STRUCT* h = editors.header();
    EXPECT_EQ(h->lPrivGpCode, 1000);
    EXPECT_EQ(h->sNumPrivCodes, 3);
    // The entries start right behind the header in the same allocation, so freeing the header
    // frees them, and the pointer must not be freed by itself.
    EXPECT_EQ(reinterpret_cast<const char*>(h->pZORPrivCodes), reinterpret_cast<const char*>(h) + sizeof *h);
    // The order is that of the seeded rows, 3, 1, 2, not that of the codes.
    EXPECT_EQ(editors.names(), (std::vector<std::string>{"3 Delete", "1 Read", "2 Write"}));
    _ZORPRIVCODE read{};
    read.lPrivCode = 1;
    std::strcpy(read.szPrivCodeName, "Read");
    std::strcpy(read.szPrivCodeDesc, "Read items");
    EXPECT_EQ(std::memcmp(&h->pZORPrivCodes[1], &read, sizeof read), 0) << "no structure id, domain or language";
    EXPECT_EQ(h->lStruct, 0);
    // The header carries the code, the count and the pointer; the group's name is not filled in by
    // this call.
    EXPECT_STREQ(h->szPrivGpName, "");
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLISTPRIVILEGE", "ZORLISTPRIVINGROUP"}));
    EXPECT_EQ(sent("ZORLISTPRIVILEGE"), (std::vector<Value>{0, -1, "ENU"}));
    // The group call gets no language. The language matters to the privilege list before it, which
    // supplies the texts.
    EXPECT_EQ(sent("ZORLISTPRIVINGROUP"), std::vector<Value>{1000});
    EXPECT_EQ(sessionEntries(admin), registered + 1) << "the privilege list released, the block registered";
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORFree(admin.conn, admin.session, const_cast<_ZORPRIVGP_STRUCT*>(h), &rc), 0);
    EXPECT_EQ(sessionEntries(admin), registered) << "one ZORFree for the block";

    // An empty group: a block of no records.
    InGroup empty = inGroup(1001);
    // A group without privileges succeeds with a count of 0 and a header to release, unlike an
    // unmatched group list, which returns a code of its own.
    ASSERT_EQ(empty.ret, 0);
    EXPECT_EQ(empty.rc.lParam1, 0);
    ASSERT_NE(empty.header(), nullptr);
    EXPECT_EQ(empty.header()->lPrivGpCode, 1001);
    EXPECT_EQ(empty.header()->sNumPrivCodes, 0);
    release(empty.header());

    // A code the privilege list lacks keeps empty texts, and the codes after it stay.
    restart();
    server.setTable("PRIVGROUPCODES", {{1000, 2}, {1000, 77}, {1000, 1}});
    InGroup odd = inGroup(1000);
    ASSERT_EQ(odd.ret, 0);
    // names() gives code, blank and name, so the unknown 77 shows as "77 " and keeps its place
    // between the other two.
    EXPECT_EQ(odd.names(), (std::vector<std::string>{"2 Write", "77 ", "1 Read"}));
    EXPECT_STREQ(odd.header()->pZORPrivCodes[1].szPrivCodeDesc, "");
    release(odd.header());
}

// A block copied byte by byte would keep the pointer of its source, so each copy has to be aimed
// at its own entries. The test frees one copy before reading the next to show they do not depend
// on each other.
TEST_F(PrivilegeTest, ACachedBlockPointsIntoItselfInEveryCopy) {
    InGroup first = inGroup(1000);
    ASSERT_EQ(first.ret, 0);
    InGroup second = inGroup(1000);
    ASSERT_EQ(second.ret, 0);
    EXPECT_EQ(calls("ZORLISTPRIVINGROUP"), 1) << "the second from the cache";
    EXPECT_EQ(calls("ZORLISTPRIVILEGE"), 1) << "a hit asks for no names";
    EXPECT_NE(second.header(), first.header());
    EXPECT_EQ(second.rc.lParam1, 3);
    // Released before the second block is read: a pointer left aimed at the first would now lead
    // into freed memory.
    release(first.header());
    EXPECT_EQ(reinterpret_cast<const char*>(second.header()->pZORPrivCodes),
              reinterpret_cast<const char*>(second.header()) + sizeof(_ZORPRIVGP_STRUCT));
    EXPECT_EQ(second.names(), (std::vector<std::string>{"3 Delete", "1 Read", "2 Write"}));
    release(second.header());
    // The entry itself: its copy is aimed at its own records too.
    InGroup third = inGroup(1000);
    EXPECT_EQ(third.names(), (std::vector<std::string>{"3 Delete", "1 Read", "2 Write"}));
    release(third.header());

    // Another language or user misses.
    InGroup french = inGroup(1000, "FRA");
    EXPECT_EQ(calls("ZORLISTPRIVINGROUP"), 2);
    // Code 1 alone has a French text, so 3 and 2 come back with empty names instead of being
    // dropped or shown in English.
    EXPECT_EQ(french.names(), (std::vector<std::string>{"3 ", "1 Lire", "2 "}));
    release(french.header());
}

// Breaks the listing at each stage and checks that the intermediate privilege list is released,
// that no block is handed out and that the failed group leaves no cache entry.
TEST_F(PrivilegeTest, EveryPathOfTheInGroupListLeavesTheSessionCacheAsBefore) {
    const std::string prefix = "ZORListPrivilegeInGroup";
    struct Case {
        const char* what;
        int32_t code;
        std::vector<Fault> faults;
        // An empty vector means the seeded rows stay, so the case without privileges uses a single
        // DEU row: the table is replaced, yet ENU finds nothing.
        std::vector<Row> privileges;  // replaces the table when not empty
        Codes block;
        bool exit;
        // Shows how far the call got. A fault at prepare or bind stops before the group call is
        // logged; one at execute or fetch comes after.
        std::vector<std::string> calls;
        // 0 as long as the privilege list has not been obtained, 6 once it has, even when the
        // group call then fails.
        int cached;  // entries of the per-database cache: the privilege list's, never the group's
    } cases[] = {
        {"-1", -1, {}, {}, {7123, 0, 0, 0}, true, {}, 0},
        {"no privileges", 1000, {}, {{1, "DEU", "Lesen", ""}}, {ZOR_RC_NO_PRIVILEGES, 0, 0, 0}, false,
         {"ZORLISTPRIVILEGE"}, 0},
        {"the privilege list fails", 1000, {Fault(Step::Execute, SQL_ERROR, "42884", -440).on("ZORLISTPRIVILEGE")}, {},
         {7015, 0, 0, 0}, false, {"ZORLISTPRIVILEGE"}, 0},
        {"prepare", 1000, {Fault(Step::Prepare, SQL_ERROR, "42601", -104).on("ZORLISTPRIVINGROUP")}, {},
         {7015, 0, SQL_ERROR, -104}, false, {"ZORLISTPRIVILEGE"}, 6},
        {"bind", 1000, {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(10).on("ZORLISTPRIVINGROUP")}, {},
         {7015, SQL_ERROR, 0, -99}, false, {"ZORLISTPRIVILEGE"}, 6},
        {"execute", 1000, {Fault(Step::Execute, SQL_ERROR, "42884", -441).on("ZORLISTPRIVINGROUP")}, {},
         {7015, 0, SQL_ERROR, -441}, true, {"ZORLISTPRIVILEGE", "ZORLISTPRIVINGROUP"}, 6},
        {"fetch", 1000, {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2).skipping(1)}, {},
         {7015, 0, SQL_ERROR, -30081}, false, {"ZORLISTPRIVILEGE", "ZORLISTPRIVINGROUP"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Faults and the replacement table go in after restart(), which puts the seeded state
        // back.
        for (const Fault& f : c.faults) server.inject(f);
        if (!c.privileges.empty()) server.setTable("PRIVILEGES", c.privileges);
        const int registered = sessionEntries(admin);
        InGroup l = inGroup(c.code);
        EXPECT_EQ(l.ret, c.block.rc);
        EXPECT_EQ(l.rc.lRC, c.block.rc);
        EXPECT_EQ(l.rc.lReason, c.block.reason);
        EXPECT_EQ(l.rc.lExtRC, c.block.extRc);
        EXPECT_EQ(l.rc.lExtReason, c.block.extReason);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        EXPECT_EQ(sessionEntries(admin), registered) << "the privilege list released";
        EXPECT_EQ(databaseEntries(), c.cached);
        EXPECT_EQ(server.log().calls(), c.calls);
        EXPECT_EQ(server.log().unendedCalls(), "");
        // Of these paths, the refused code -1 and the failed execute write an exit entry; the
        // others return without one.
        EXPECT_EQ(trace().find(entry(prefix.c_str(), "Exit")) != std::string::npos, c.exit) << trace();
        EXPECT_EQ(server.liveHandles().stmt, 1);
    }
}

// ---- a round trip ----------------------------------------------------------------------------------

TEST_F(PrivilegeTest, DefinedPrivilegesAndGroupsListBack) {
    // With empty tables the first group gets code 1000, and the lists hold nothing but what this
    // test defines.
    server.setTable("PRIVILEGES", {});
    server.setTable("PRIVGROUPS", {});
    server.setTable("PRIVGROUPCODES", {});
    int32_t print = 0, scan = 0;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(definePrivilege(ACTION_ADD, "ENU", "Print", "Print items", &print, rc), 0);
    ASSERT_EQ(definePrivilege(ACTION_ADD, "ENU", "Scan", "Scan items", &scan, rc), 0);
    // scan comes before print although its code is the higher one, so the listing below can show
    // that the order given here is kept.
    GroupArg office(0, "Office", "Printing and scanning", {scan, print});
    ASSERT_EQ(defineGroup(ACTION_ADD, &office.g, rc), 0);
    ASSERT_EQ(office.g.lPrivGpCode, 1000);

    // Domain 0 with code -1 lists all privileges, the same values the group listing sends for its
    // names.
    int32_t domain = 0, all = -1;
    Listed<_ZORPRIVCODE> privileges;
    ASSERT_EQ(ZORListPrivilege(admin.conn, admin.session, &domain, &all, "ENU", &privileges.rc), 0);
    ASSERT_EQ(privileges.count(), 2);
    EXPECT_EQ(privileges[0].lPrivCode, print);
    EXPECT_STREQ(privileges[1].szPrivCodeName, "Scan");
    release(privileges.rows());

    int32_t code = office.g.lPrivGpCode;
    Groups listed = groups(admin, code);
    ASSERT_EQ(listed.count(), 1);
    EXPECT_STREQ(listed[0].szPrivGpName, "Office");
    EXPECT_STREQ(listed[0].szPrivGpDesc, "Printing and scanning");
    release(listed.rows());

    InGroup in = inGroup(office.g.lPrivGpCode);
    EXPECT_EQ(in.names(), (std::vector<std::string>{std::to_string(scan) + " Scan", std::to_string(print) + " Print"}));
    release(in.header());

    // The group renamed, its scanning taken away, the privilege deleted: listed from the server again.
    ZORCacheFlush(admin.conn, admin.session, &rc);
    // The listings above filled the cache, which would answer the repeats below with the old
    // state; hence the flush before the changes.
    std::strcpy(office.g.szPrivGpName, "Printing");
    // The record still counts two codes, but an update sends no entries, so the group keeps both
    // privileges and changes its name.
    ASSERT_EQ(defineGroup(ACTION_UPDATE, &office.g, rc), 0);
    // A delete that names codes takes those codes out and leaves the group itself, as the listings
    // below confirm.
    GroupArg noScan(office.g.lPrivGpCode, "", "", {scan});
    ASSERT_EQ(defineGroup(ACTION_DELETE, &noScan.g, rc), 0);
    in = inGroup(office.g.lPrivGpCode);
    EXPECT_EQ(in.names(), std::vector<std::string>{std::to_string(print) + " Print"});
    release(in.header());
    listed = groups(admin, code);
    // code still holds the group's number from the first listing, so the same group is found under
    // its new name.
    EXPECT_STREQ(listed[0].szPrivGpName, "Printing");
    release(listed.rows());
}

}  // namespace
