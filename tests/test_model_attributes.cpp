// Attributes and composite attributes: defining them, then listing them with and without the
// per-database cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/cache.h"
#include "runtime/checks.h"
#include "runtime/columns.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::exitCodes;
using admintest::Fault;
using admintest::Step;
using admintest::Value;
using itemtest::NoAccessPage;

// The arguments of ZORDefineAttribute; a pointer argument left empty is passed as NULL.
struct AttrArgs {
    // The defaults form an add that succeeds, so a case names just the arguments it changes and a
    // refusal can be traced to them. Designated initializers have to follow the order of these
    // fields: .action before .id, .id before .language.
    std::optional<int16_t> action = ACTION_ADD;
    std::optional<int32_t> id = 0;
    const char* language = "ENU";
    const char* name = "Height";
    const char* desc = "How tall";
    std::optional<int16_t> type = ATTRTYPE_INTEGER;
    std::optional<int32_t> length = 4, scale = 0, flags = 0;
};

// Keeps the return value apart from the block, so that a test can check that both carry the same
// code.
struct Defined {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
};

// The arguments come by value because the call gets addresses inside this copy and may write the
// id there. The caller's case table therefore stays unchanged.
Defined defineAttr(void* conn, void* session, AttrArgs a) {
    Defined d{};
    d.ret = ZORDefineAttribute(conn, session, a.action ? &*a.action : nullptr, a.id ? &*a.id : nullptr, a.language,
                               a.name, a.desc, a.type ? &*a.type : nullptr, a.length ? &*a.length : nullptr,
                               a.scale ? &*a.scale : nullptr, a.flags ? &*a.flags : nullptr, &d.rc);
    // Read after the call, so an id assigned by an add is seen here. A NULL id pointer gives 0.
    d.id = a.id ? *a.id : 0;
    return d;
}

// Count 0 with a NULL list is a valid add, so the defaults succeed without members.
struct CompositeArgs {
    std::optional<int16_t> action = ACTION_ADD;
    const char* language = "ENU";
    const char* name = "Size";
    const char* desc = "Width and height";
    std::optional<int32_t> id = 0;
    std::optional<int16_t> count = 0;
    // A plain pointer beside an independent count, so that a case can claim more members than the
    // list holds, or claim two and pass NULL.
    const int32_t* list = nullptr;
};

struct DefinedComposite {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
    int16_t count;
};

// Works on a copy of the arguments as defineAttr does, but hands back the count as well, because a
// delete writes to it.
DefinedComposite defineComposite(void* conn, void* session, CompositeArgs a) {
    DefinedComposite d{};
    d.ret = ZORDefineCompositeAttr(conn, session, a.action ? &*a.action : nullptr, a.language, a.name, a.desc,
                                   a.id ? &*a.id : nullptr, a.count ? &*a.count : nullptr, a.list, &d.rc);
    d.id = a.id ? *a.id : 0;
    d.count = a.count ? *a.count : 0;
    return d;
}

class AttributeTest : public admintest::AdminTest {
protected:
    // Columns are id, language, name, description, type, length, scale and flags. The highest id
    // is 1000, so the next add gets 1001. Id 1000 exists in two languages, which shows later that
    // a delete by id reaches both rows.
    void seedAttributes() {
        server.setTable("ATTRIBUTES", {{999, "ENU", "System", "Predefined", 452, 8, 0, 0},
                                       {1000, "ENU", "Weight", "How heavy", 496, 4, 0, 1},
                                       {1000, "FRA", "Poids", "Combien lourd", 496, 4, 0, 1}});
    }
};

// Limits are tested on both sides: a name of 15 characters passes and one of 16 is refused, a
// description passes at 254 and is refused at 255. A refused case must stop before the server is
// called, while an accepted one must reach it.
TEST_F(AttributeTest, DefineAttributeChecks) {
    // The case table keeps pointers into these strings, so they must live until the loop has
    // ended.
    const std::string name15(15, 'N'), name16(16, 'N'), desc254(254, 'd'), desc255(255, 'd');
    struct Case {
        const char* what;
        AttrArgs args;
        int32_t rc;
        const char* message;  // nullptr: none
        // Whether the trace has a plain Exit entry. Here the refused delete of 999 writes one, and
        // the other refusals do not.
        bool exitEntry;
        // Whether the request reached the server. It is a separate field, so a case states it
        // rather than having it derived from the return code.
        bool sent;
    } cases[] = {
        {"name of 15", {.name = name15.c_str()}, 0, nullptr, false, true},
        {"name of 16", {.name = name16.c_str()}, 7123, "Invalid pointer/length to Attribute Name", false, false},
        {"description of 254", {.desc = desc254.c_str()}, 0, nullptr, false, true},
        {"description of 255", {.desc = desc255.c_str()}, 7123, "Invalid pointer/length to Attribute Description",
         false, false},
        {"empty name and description", {.name = "", .desc = ""}, 0, nullptr, false, true},
        {"action 0", {.action = 0}, 7102, "Invalid action", false, false},
        {"action 4", {.action = 4}, 7102, "Invalid action", false, false},
        {"no action", {.action = std::nullopt}, 7102, "Invalid pointer to action", false, false},
        {"language of 2", {.language = "EN"}, 7123, "Invalid length to language code", false, false},
        {"no id", {.id = std::nullopt}, 7123, "Invalid pointer to attribute ID", false, false},
        {"add without a type", {.type = std::nullopt}, 7123, "Invalid pointer to attribute SQL type", false, false},
        {"add without flags", {.flags = std::nullopt}, 7123, "Invalid pointer to attribute user flag", false, false},
        {"update 999 in ENU", {.action = 2, .id = 999}, 7123, "Invalid attribute ID", false, false},
        {"update 999 in the session's ENU", {.action = 2, .id = 999, .language = ""}, 7123, "Invalid attribute ID",
         false, false},
        {"update 999 in FRA", {.action = 2, .id = 999, .language = "FRA"}, 0, nullptr, false, true},
        {"update 1000 without type and length", {.action = 2, .id = 1000, .type = std::nullopt, .length = std::nullopt},
         0, nullptr, false, true},
        {"delete 999", {.action = 3, .id = 999, .language = "FRA", .name = nullptr, .desc = nullptr}, 7123,
         "Invalid Attribute ID", true, false},
        {"delete 1000 without the others",
         {.action = 3, .id = 1000, .name = nullptr, .desc = nullptr, .type = std::nullopt, .length = std::nullopt,
          .scale = std::nullopt, .flags = std::nullopt},
         0, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server for each case keeps the rows and calls of an accepted case from counting
        // in the next one. The attributes have to be seeded again afterwards, because the update
        // and delete cases need ids 999 and 1000.
        resetServer();
        seedAttributes();
        const Defined d = defineAttr(conn, &session, c.args);
        EXPECT_EQ(d.ret, c.rc);
        EXPECT_EQ(d.rc.lRC, c.rc);
        EXPECT_EQ(!calls().empty(), c.sent);
        const std::string t = trace();
        if (c.message) {
            EXPECT_NE(t.find(std::string(" TIME ") + c.message + "\n"), std::string::npos) << t;
        }
        EXPECT_EQ(t.find(" TIME Exit\n") != std::string::npos, c.exitEntry) << t;
        // A refused request must not even have bound a parameter, which is stricter than not
        // having executed the call.
        if (!c.sent) {
            EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
        }
    }
}

// The steps build on one another: Colour becomes 1001, a second Colour fails, 999 gains a French
// row and 1000 goes away. The table comparison near the end depends on all of these, so a changed
// step changes the expected rows too.
TEST_F(AttributeTest, WhatEachActionSends) {
    seedAttributes();
    // Add: the new id in the caller's variable and in lParam1, the row in the language.
    // The handle checks, the twelve argument checks and the markers' pointers: three probe groups.
    const uint64_t probes = zor::probeCalls();
    Defined d = defineAttr(conn, &session, {.language = "", .name = "Colour", .desc = "Hue", .length = 20});
    EXPECT_EQ(zor::probeCalls() - probes, 3u);
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.id, 1001);
    EXPECT_EQ(d.rc.lParam1, 1001);
    EXPECT_EQ(d.rc.pParam1, nullptr);
    // The empty language was replaced by the session's ENU before sending. The id goes out as 0,
    // and the server's 1001 comes back in the same variable.
    EXPECT_EQ(inputs("ZORDEFINEATTRIBUTE"), (std::vector<Value>{1, 0, "ENU", "Colour", "Hue", 496, 20, 0, 0}));
    EXPECT_EQ(server.log().commits(), 1);
    // The same name in the same language is a duplicate for the server, so this refusal comes
    // after the call was sent and ends in a rollback.
    d = defineAttr(conn, &session, {.name = "Colour"});
    EXPECT_EQ(d.ret, zorls::kDuplicateName);
    EXPECT_EQ(d.rc.lParam1, 0) << "nothing handed back";
    EXPECT_EQ(server.log().rollbacks(), 1);

    // Update in FRA of a predefined id, with NULL length and scale: sent as NULL, kept by the server.
    d = defineAttr(conn, &session, {.action = 2, .id = 999, .language = "FRA", .name = "Systeme", .desc = "",
                                    .length = std::nullopt, .scale = std::nullopt});
    ASSERT_EQ(d.ret, 0);
    // An update leaves lParam1 at 0, whereas the add above put the new id there.
    EXPECT_EQ(d.rc.lParam1, 0);
    EXPECT_EQ(inputs("ZORDEFINEATTRIBUTE"),
              (std::vector<Value>{2, 999, "FRA", "Systeme", "", 496, Value(), Value(), 0}));
    // Delete of 1000: name and description skipped by the checks, sent as NULL when NULL.
    d = defineAttr(conn, &session, {.action = 3, .id = 1000, .name = nullptr, .desc = nullptr});
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(inputs("ZORDEFINEATTRIBUTE"), (std::vector<Value>{3, 1000, "ENU", Value(), Value(), 496, 4, 0, 0}));
    // The delete named ENU, yet the FRA row of 1000 is gone too. The French row of 999 has length
    // 8, taken over from the ENU row because NULL was sent, while its type is the 496 of the
    // request.
    EXPECT_EQ(server.table("ATTRIBUTES"),
              (std::vector<zorls::Row>{{999, "ENU", "System", "Predefined", 452, 8, 0, 0},
                                       {1001, "ENU", "Colour", "Hue", 496, 20, 0, 0},
                                       {999, "FRA", "Systeme", "", 496, 8, 0, 0}}));

    // A pointer that no check of the action reads, and that cannot be read: refused before binding.
    NoAccessPage page;
    // Called directly, because defineAttr can pass just NULL or the address of a real variable. A
    // delete does not check the length argument, so the bad address is caught later, when the
    // pointers for the parameter markers are probed.
    int16_t action = 3;
    int32_t id = 1001;
    _ZORRC_STRUCT rc{};
    clearLog();
    EXPECT_EQ(ZORDefineAttribute(conn, &session, &action, &id, "ENU", nullptr, nullptr, nullptr, page.as<int32_t>(),
                                 nullptr, nullptr, &rc),
              7123);
    EXPECT_NE(trace().find(" TIME Invalid pointer to attribute length\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find(exitCodes({7123, 0, 0, 0})), std::string::npos);
}

// With data tracing on, the input entry is written before the arguments are checked, so it also
// shows a request that is then refused. The NULL scale is the eighth value listed, hence "value 8"
// in its line.
TEST_F(AttributeTest, InputAndOutputEntries) {
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    // Drops earlier trace text, since the comparison below is with the whole trace and not with a
    // part of it.
    clearLog();
    int16_t action = ACTION_ADD, type = ATTRTYPE_INTEGER;
    int32_t id = 7, length = 4, flags = 2;
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORDefineAttribute(conn, &session, &action, &id, "ENU", "Weight", "How heavy", &type, &length, nullptr,
                                 &flags, &rc),
              7123);
    const char* f = "ZORDefineAttribute";
    EXPECT_EQ(trace(), entry(f, "input") +
                           "   psAction       1\n"
                           "   pszLanguage    <ENU>\n"
                           "   plAttributeID  7\n"
                           "   pszAttrName    <Weight>\n"
                           "   pszAttrDesc    <How heavy>\n"
                           "   psAttrSQLType  496\n"
                           "   plAttrLength   4\n"
                           "   plAttrScale    ZORTrace value 8 has invalid pointer\n\n"
                           "   plFlags        2\n" +
                           entry(f, "Invalid pointer to attribute scale"));

    clearLog();
    int32_t scale = 0;
    // The id variable still holds 7 from the refused call. The add ignores that value as a choice
    // of id: no attributes are seeded here, so the server assigns 1000, and the output entry shows
    // it.
    ASSERT_EQ(ZORDefineAttribute(conn, &session, &action, &id, "ENU", "Weight", "How heavy", &type, &length, &scale,
                                 &flags, &rc),
              0);
    const std::string t = trace();
    EXPECT_NE(t.find(entry(f, "Output") + "   psAction       1\n   plAttributeID  1000\n"), std::string::npos) << t;
}

TEST_F(AttributeTest, DefineCompositeChecksAndStream) {
    seedAttributes();
    NoAccessPage page;
    // Deliberately not in ascending order: the stream has to carry the members in the caller's
    // order, 1000 and then 999.
    const int32_t members[2] = {1000, 999};
    const std::string name32(32, 'C'), name33(33, 'C');
    struct Case {
        const char* what;
        CompositeArgs args;
        int32_t rc;
        const char* message;
        bool exitEntry;
        // Each text ends in the attribute id. The vector stays empty both for a refused case and
        // for a composite without members, and the return code tells the two apart.
        std::vector<std::string> elements;  // as the server decoded them, when sent
    } cases[] = {
        {"two members", {.count = 2, .list = members}, 0, nullptr, false, {"16 LONG 4 1000", "16 LONG 4 999"}},
        {"no members, no list", {.count = 0}, 0, nullptr, false, {}},
        {"name of 32", {.name = name32.c_str()}, 0, nullptr, false, {}},
        {"name of 33", {.name = name33.c_str()}, 7123, "Invalid pointer/length to Composite Attr Name", false, {}},
        {"action 0", {.action = 0}, 7102, "Error: Invalid Action", true, {}},
        {"action 4", {.action = 4}, 7102, "Error: Invalid Action", true, {}},
        {"no action", {.action = std::nullopt}, 7123, "ERROR: NULL pointer", false, {}},
        {"no count", {.count = std::nullopt}, 7123, "ERROR: NULL pointer", false, {}},
        {"negative count", {.count = -1, .list = members}, 7123, "ERROR: Invalid number of attributes", false, {}},
        {"count 2, NULL list", {.count = 2}, 7055, "ERROR: datastream build error", false, {}},
        {"count 2, list cut short", {.count = 2, .list = page.lastReadable<int32_t>()}, 7055,
         "ERROR: datastream build error", false, {}},
        {"names checked on delete too", {.action = 3, .name = name33.c_str(), .id = 1000}, 7123,
         "Invalid pointer/length to Composite Attr Name", false, {}},
    };
    // The list cut short has one readable integer directly before the unreadable page. With a
    // count of 2, building the stream reads the first member and fails on the second, so the call
    // returns 7055 instead of crashing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        seedAttributes();
        const DefinedComposite d = defineComposite(conn, &session, c.args);
        EXPECT_EQ(d.ret, c.rc);
        const std::string t = trace();
        if (c.message) {
            EXPECT_NE(t.find(std::string(" TIME ") + c.message + "\n"), std::string::npos) << t;
        }
        EXPECT_EQ(t.find(" TIME Exit\n") != std::string::npos, c.exitEntry) << t;
        // A stream that cannot be built must stop the request as surely as a failed argument
        // check: neither may reach the server.
        EXPECT_EQ(!calls().empty(), c.rc == 0);
        if (c.rc == 0) {
            // Composites are numbered apart from attributes. The new composite gets 1000 although
            // an attribute 1000 is seeded.
            EXPECT_EQ(d.id, 1000);
            EXPECT_EQ(d.rc.lParam1, 1000);
            const std::vector<Value> in = inputs("ZORDEFATTRGROUP");
            // Has to stop the test on a wrong size, because the next line indexes the last two
            // values, which together make up the stream.
            ASSERT_EQ(in.size(), 8u);
            EXPECT_EQ(itemtest::show(zorls::stream::decode(in[6].bytes(), in[7].bytes()).elements), c.elements);
        } else {
            // A refused composite leaves -1 in both parameters, unlike ZORDefineAttribute, whose
            // failed add leaves 0 in lParam1. Callers cannot use one test for both.
            EXPECT_EQ(d.rc.lParam1, -1);
            EXPECT_EQ(d.rc.lParam2, -1);
        }
        EXPECT_EQ(d.rc.pParam1, nullptr);
    }
}

TEST_F(AttributeTest, CompositeUpdateAndDelete) {
    seedAttributes();
    const int32_t members[2] = {1000, 999};
    ASSERT_EQ(defineComposite(conn, &session, {.count = 2, .list = members}).ret, 0);
    const int32_t other[1] = {999};
    DefinedComposite d = defineComposite(conn, &session, {.action = 2, .name = "Size2", .id = 1000, .count = 1, .list = other});
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.rc.lParam1, -1);
    // Rows are composite id, sequence and attribute id. The update replaced the list instead of
    // adding to it: members 1000 and 999 became the single member 999 at sequence 1.
    EXPECT_EQ(server.table("COMPOSITEMEMBERS"), (std::vector<zorls::Row>{{1000, 1, 999}}));

    // Delete of 5 members: the caller's count becomes 0, the server gets 0, NULL texts, an empty stream.
    d = defineComposite(conn, &session, {.action = 3, .id = 1000, .count = 5, .list = nullptr});
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.rc.lParam1, -1);
    // The lengths 1 and 10 are given explicitly because the strings contain zero bytes, at which a
    // constructor from a plain C string would stop.
    EXPECT_EQ(inputs("ZORDEFATTRGROUP"),
              (std::vector<Value>{3, "ENU", Value(), Value(), 1000, 0, std::string(1, '\0'),
                                  Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10))}));
    EXPECT_TRUE(server.table("COMPOSITES").empty());
    // Deleting the composite takes its member rows along, so no orphans remain.
    EXPECT_TRUE(server.table("COMPOSITEMEMBERS").empty());

    // A failed delete has set the count to 0 all the same.
    d = defineComposite(conn, &session, {.action = 3, .id = 1000, .count = 5});
    // The composite went away in the step before, so the server itself reports the failure. That
    // shows the count is cleared before the outcome is known.
    EXPECT_EQ(d.ret, zorls::kUnknownDefinition);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
}

// ---- lists ------------------------------------------------------------------------------------

using admintest::User;

// Wraps the result of either list call: pParam1 points to the row array and lParam1 is its length.
// It does not free the rows, so a test that wants them returned has to call release.
template <class Row>
struct Listed {
    int32_t ret;
    _ZORRC_STRUCT rc;
    const Row* rows() const { return static_cast<const Row*>(rc.pParam1); }
    std::vector<int32_t> ids() const {
        std::vector<int32_t> out;
        // An empty result has count 0 and a NULL pointer, so the loop does not run and the pointer
        // is not touched.
        for (int i = 0; i < rc.lParam1; ++i) out.push_back(idOf(rows()[i]));
        return out;
    }
    // The two row types name their id field differently. Overloading on the row type lets ids()
    // serve both.
    static int32_t idOf(const _ZORATTRIBUTE_STRUCT& r) { return r.lAttributeID; }
    static int32_t idOf(const _ZORCOMPOSITEATTR_STRUCT& r) { return r.lCompositeAttrID; }
};
using AttrList = Listed<_ZORATTRIBUTE_STRUCT>;
using CompositeList = Listed<_ZORCOMPOSITEATTR_STRUCT>;

class AttrListTest : public admintest::AdminTest {
protected:
    // Opened with 1, which gives it a cache. Tests that need a user without one open their own
    // with 0.
    User cached;
    void SetUp() override {
        AdminTest::SetUp();
        cached = User::open("admin", 1);
        // Comes after the user is opened, so that a test starts from the seeded tables and a log
        // without the calls made while opening.
        resetServer();
    }
    // Overridden so that a reset in the middle of a test restores these tables as well, not just
    // the one in SetUp.
    void resetServer() override {
        AdminTest::resetServer();
        server.setTable("ATTRIBUTES", {{1000, "ENU", "Weight", "How heavy", 496, 4, 0, 1},
                                       {1001, "ENU", "Colour", "Hue", 452, 20, 0, 0},
                                       {1002, "ENU", "Price", "What it costs", 484, 9, 2, 0},
                                       {1000, "FRA", "Poids", "Combien lourd", 496, 4, 0, 1}});
        // The first name has 32 characters, the longest that defining a composite accepts, and the
        // second composite has no members.
        server.setTable("COMPOSITES", {{1000, "ENU", std::string(32, 'S'), "Sizes"}, {1001, "ENU", "Empty", ""}});
        // Stored with sequence 2 before sequence 1, so a list in the right order shows that the
        // rows were sorted on the way.
        server.setTable("COMPOSITEMEMBERS", {{1000, 2, 1001}, {1000, 1, 1000}});
    }
    void TearDown() override {
        // The user is closed before the base fixture is taken down, in reverse order of SetUp.
        cached.close();
        AdminTest::TearDown();
    }
    // The id is a parameter copy whose address is passed on. An id of -1 asks for every attribute
    // in the language.
    static AttrList listAttr(const User& u, int32_t id, const char* language = "ENU") {
        AttrList l{};
        l.ret = ZORListAttr(u.conn, u.session, &id, language, &l.rc);
        return l;
    }
    static CompositeList listComposites(const User& u, int32_t id, const char* language = "ENU") {
        CompositeList l{};
        l.ret = ZORListCompositeAttr(u.conn, u.session, &id, language, &l.rc);
        return l;
    }
    // Executions of the list procedure.
    int calls() const {
        // Hides the fixture's own calls(). Attribute and composite lists run the same procedure,
        // so both raise this count, and a test that mixes them has to add them up.
        const std::vector<std::string> all = server.log().calls();
        return static_cast<int>(std::count(all.begin(), all.end(), "ZORGETATTRTYPE"));
    }
};

TEST_F(AttrListTest, DefineThenListWithoutCaching) {
    User plain = User::open("plain", 0);
    int16_t action = ACTION_ADD, type = ATTRTYPE_VARCHAR;
    int32_t id = 0, length = 30, scale = 0, flags = 5;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORDefineAttribute(plain.conn, plain.session, &action, &id, "ENU", "Author", "Who wrote it", &type,
                                 &length, &scale, &flags, &rc),
              0);
    // The highest seeded id is 1002, so the new attribute gets 1003 and becomes the fourth row,
    // index 3 below.
    ASSERT_EQ(id, 1003);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Compared as a difference, because the count keeps growing over the rounds.
        const int before = calls();
        const AttrList l = listAttr(plain, -1);
        ASSERT_EQ(l.ret, 0);
        EXPECT_EQ(calls() - before, 1) << "every request reaches the server";
        EXPECT_EQ(l.ids(), (std::vector<int32_t>{1000, 1001, 1002, 1003}));
        const _ZORATTRIBUTE_STRUCT& a = l.rows()[3];
        EXPECT_EQ(a.lStruct, ZOR_STRUCTID_ATTRIBUTE);
        EXPECT_STREQ(a.szLanguageCode, "ENU");
        EXPECT_STREQ(a.szAttrName, "Author");
        EXPECT_STREQ(a.szAttrDesc, "Who wrote it");
        EXPECT_EQ(a.sAttrSQLType, ATTRTYPE_VARCHAR);
        EXPECT_EQ(a.lAttrLength, 30);
        EXPECT_EQ(a.lAttrScale, 0);
        EXPECT_EQ(a.lAttrFlags, 5);
        EXPECT_EQ(admintest::release(plain, l.rows()), 0);
    }
    // The procedure takes the language, the attribute id and the composite id. A list of
    // attributes sends 0 for the composite.
    EXPECT_EQ(inputs("ZORGETATTRTYPE"), (std::vector<Value>{"ENU", -1, 0}));
    const AttrList one = listAttr(plain, 1000, "FRA");
    ASSERT_EQ(one.ret, 0);
    ASSERT_EQ(one.rc.lParam1, 1);
    EXPECT_STREQ(one.rows()[0].szAttrName, "Poids");
    EXPECT_STREQ(one.rows()[0].szLanguageCode, "FRA");
    EXPECT_EQ(admintest::release(plain, one.rows()), 0);
    const AttrList none = listAttr(plain, 4711);
    // An id that does not exist is no error: the call succeeds with count 0 and no array, so there
    // is nothing to release.
    EXPECT_EQ(none.ret, 0);
    EXPECT_EQ(none.rc.lParam1, 0);
    EXPECT_EQ(none.rc.pParam1, nullptr);
    plain.close();
}

TEST_F(AttrListTest, CachedListsAnswerWithoutTheServer) {
    ZORTraceInit(cached.conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    const AttrList first = listAttr(cached, -1);
    ASSERT_EQ(first.ret, 0);
    // Clears the trace but not the server's log. The count of 1 below is therefore the call of the
    // first request, and the second added none.
    clearLog();
    const AttrList second = listAttr(cached, -1);
    ASSERT_EQ(second.ret, 0);
    EXPECT_EQ(calls(), 1) << "-1 twice: one call";
    const char* f = "ZORListAttr";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Search cache") + entry(f, "Found in cache") + entry(f, "Exit rc=0"));
    // A hit hands out a fresh copy, so each caller can release its rows without touching those of
    // another.
    EXPECT_NE(second.rows(), first.rows());
    // Compares the three whole structures byte by byte, so a field that the copy missed would show
    // up.
    EXPECT_EQ(std::memcmp(second.rows(), first.rows(), 3 * sizeof(_ZORATTRIBUTE_STRUCT)), 0);

    // A freed copy leaves the cached rows; one id is a hit with one row.
    EXPECT_EQ(admintest::release(cached, first.rows()), 0);
    // The single id is found among the rows cached for -1, although no request for 1001 alone was
    // made before.
    const AttrList one = listAttr(cached, 1001);
    ASSERT_EQ(one.ret, 0);
    EXPECT_EQ(one.ids(), std::vector<int32_t>{1001});
    EXPECT_STREQ(one.rows()[0].szAttrName, "Colour");
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(admintest::release(cached, second.rows()), 0);
    EXPECT_EQ(admintest::release(cached, one.rows()), 0);
    EXPECT_EQ(listAttr(cached, -1).ids(), (std::vector<int32_t>{1000, 1001, 1002}));
    EXPECT_EQ(calls(), 1);

    // Another language, another user: misses.
    EXPECT_EQ(listAttr(cached, -1, "FRA").ids(), std::vector<int32_t>{1000});
    // Running count of server calls: 1 for the ENU list, 2 with FRA, 3 with the other user, 4 with
    // the composites and 5 after the flush. A wrong hit or miss shifts the numbers that follow it.
    EXPECT_EQ(calls(), 2);
    User other = User::open("other", 1);
    EXPECT_EQ(listAttr(other, -1).ids(), (std::vector<int32_t>{1000, 1001, 1002}));
    EXPECT_EQ(calls(), 3);
    other.close();

    // Composites under their own type; then a flush empties the cache cleanly.
    const CompositeList c1 = listComposites(cached, -1);
    const CompositeList c2 = listComposites(cached, 1000);
    EXPECT_EQ(c1.ids(), (std::vector<int32_t>{1000, 1001}));
    EXPECT_EQ(c2.ids(), std::vector<int32_t>{1000});
    EXPECT_EQ(c2.rows()[0].sNumAttributes, 2) << "a cached row carries its members";
    EXPECT_EQ(calls(), 4);
    _ZORRC_STRUCT rc{};
    ZORCacheFlush(cached.conn, cached.session, &rc);
    // After the flush even a single id has to be fetched again, which brings the count to 5.
    EXPECT_EQ(listAttr(cached, 1001).ids(), std::vector<int32_t>{1001});
    EXPECT_EQ(calls(), 5);
}

TEST_F(AttrListTest, CompositesWithTheirMembers) {
    ZORTraceInit(cached.conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    const CompositeList l = listComposites(cached, -1);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.rc.lParam1, 2);
    const _ZORCOMPOSITEATTR_STRUCT& sizes = l.rows()[0];
    EXPECT_EQ(sizes.lStruct, ZOR_STRUCTID_COMPOSITE_ATTR);
    EXPECT_EQ(std::string(sizes.szCompositeName), std::string(32, 'S')) << "32 characters whole";
    EXPECT_STREQ(sizes.szLanguageCode, "ENU");
    ASSERT_EQ(sizes.sNumAttributes, 2);
    // Member 1000 has sequence 1 and comes first, although the table holds it second.
    EXPECT_EQ(sizes.lAttributes[0], 1000);
    EXPECT_EQ(sizes.sSequence[0], 1);
    EXPECT_EQ(sizes.lAttributes[1], 1001);
    EXPECT_EQ(sizes.sSequence[1], 2);
    EXPECT_EQ(l.rows()[1].sNumAttributes, 0) << "a composite without members";
    // The mirror image of the attribute list: the attribute id is 0 and -1 asks for all
    // composites.
    EXPECT_EQ(inputs("ZORGETATTRTYPE"), (std::vector<Value>{"ENU", 0, -1}));
    const std::string t = trace();
    const std::string s20 = std::string(32, 'S');
    // The trace shows the 32-character name in full and pads the description to 40 columns: 5
    // characters of "Sizes" and 35 blanks.
    EXPECT_NE(t.find("   Composite 1000   Name " + s20 + "   Description Sizes" + std::string(35, ' ') + "\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Attributes within Composites\n   Composite 1000  Sequence    1  Attr 1000\n"), std::string::npos)
        << t;
}

// The failures strike at different stages: while fetching rows, in a column value, between the two
// result sets, while matching members, and at the commit. Whatever had been read by then must be
// discarded, with nothing handed to the caller or kept in the cache.
TEST_F(AttrListTest, FailuresHandBackAndCacheNothing) {
    using zorls::Column;
    using zorls::ResultSet;
    // Ids 10 and 20 in ascending order. Members are matched against this order, so once a row for
    // 20 has been read, one for 10 is reported as not found.
    const ResultSet composites{{Column::integer("ID"), Column::varchar("NAME", 32), Column::varchar("DESCRIPTION", 254)},
                               {{10, "Ten", ""}, {20, "Twenty", ""}}};
    auto memberSet = [](std::vector<zorls::Row> rows) {
        return ResultSet{{Column::integer("COMPOSITEID"), Column::integer("ATTRID"), Column::smallint("SEQUENCE")},
                         std::move(rows)};
    };
    auto sets = [](std::vector<ResultSet> r) {
        zorls::Reply reply;
        reply.resultSets = std::move(r);
        return reply;
    };
    std::vector<zorls::Row> many;
    // Attribute ids 1000 to 1250 with sequences 1 to 251, all for composite 10. The order is
    // right, so the refusal comes from their number, though the trace text is the same as for a
    // member out of order.
    for (int i = 0; i < 251; ++i) many.push_back({10, 1000 + i, i + 1});
    struct Case {
        const char* what;
        bool composite;
        std::vector<Fault> faults;
        // When set, it replaces the procedure's normal answer. Otherwise the seeded tables supply
        // the rows.
        std::optional<zorls::Reply> reply;
        Codes block;
        // A failed commit counts as one commit and is not followed by a rollback. The other
        // failures roll back without trying to commit.
        int commits, rollbacks;
        bool exitEntry;
        const char* message;
    } cases[] = {
        {"fetch at row 3", false, {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(3)}, std::nullopt,
         {7015, 0, -1, -30081}, 0, 1, false, nullptr},
        {"NULL in a column", false, {}, sets({{{Column::integer("ID"), Column::smallint("T"),
                                                                      Column::integer("L"), Column::integer("S"),
                                                                      Column::integer("F"), Column::varchar("N", 18),
                                                                      Column::varchar("D", 254)},
                                                                     {{1000, 496, Value(), 0, 0, "W", "d"}}}}),
         {7015, 0, -1, -99999}, 0, 1, false, "sqlstate:      <22002>"},
        {"failed commit", false, {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, std::nullopt, {7015, 0, -1, -911}, 1,
         0, true, nullptr},
        {"no second set", true, {}, sets({composites}), {7015, 0, 100, 0}, 0, 1, false,
         "SQLMoreResults - No data"},
        {"member out of order", true, {},
         sets({composites, memberSet({{20, 1000, 1}, {10, 1000, 1}})}), {7015, 0, 0, 0}, 0, 1,
         false, "   Composite 10 not found in array \n"},
        {"251 members", true, {}, sets({composites, memberSet(many)}), {7015, 0, 0, 0}, 0, 1,
         false, "   Composite 10 not found in array \n"},
        {"fetch of a member", true, {Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(1).inResultSet(2)},
         std::nullopt, {7015, 0, -1, -30081}, 0, 1, false, nullptr},
        {"failed commit of composites", true, {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, std::nullopt,
         {7015, 0, -1, -911}, 1, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        for (const Fault& f : c.faults) server.inject(f);
        if (c.reply) server.onCall("ZORGETATTRTYPE", zorls::reply(*c.reply));
        // Taken just before the request and compared afterwards: an unchanged value shows that a
        // partly built list left no entry behind.
        const int32_t registered = cached.session->ZORCacheControl.pZORCache[0].lFirstAvailable;
        _ZORRC_STRUCT rc{};
        int32_t id = -1;
        const int32_t ret = c.composite ? ZORListCompositeAttr(cached.conn, cached.session, &id, "ENU", &rc)
                                        : ZORListAttr(cached.conn, cached.session, &id, "ENU", &rc);
        EXPECT_EQ(ret, c.block.rc);
        EXPECT_EQ(codesOf(rc), c.block);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.lParam1, 0);
        // Proves that the injected fault was really met. Without this a case could fail for
        // another reason and still look right.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(cached.session->ZORCacheControl.pZORCache[0].lFirstAvailable, registered) << "nothing registered";
        const std::string t = trace();
        EXPECT_EQ(t.find(" TIME Exit\n") != std::string::npos, c.exitEntry) << t;
        if (c.message) {
            EXPECT_NE(t.find(c.message), std::string::npos) << t;
        }
        // Nothing was cached: the next request asks the server.
        resetServer();
        // Had the broken list been cached, this request would be answered without a call. The
        // reset has emptied the log, so exactly one call is expected.
        const int32_t again = c.composite ? ZORListCompositeAttr(cached.conn, cached.session, &id, "ENU", &rc)
                                          : ZORListAttr(cached.conn, cached.session, &id, "ENU", &rc);
        EXPECT_EQ(again, 0);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(admintest::release(cached, rc.pParam1), 0);
        _ZORRC_STRUCT flush{};
        // The repeated request succeeded and is now cached. Left there, it would answer the next
        // case of the same kind before that case's fault or prepared reply came into play.
        ZORCacheFlush(cached.conn, cached.session, &flush);
    }
}

TEST_F(AttrListTest, RowsThatCannotGrowRollBack) {
    const int32_t registered = cached.session->ZORCacheControl.pZORCache[0].lFirstAvailable;
    _ZORRC_STRUCT rc{};
    int32_t id = -1;
    zor::failRowAllocationsAfter(2);  // room for two rows, not for three
    // Three ENU attributes are seeded, so the array has to grow for the last one when two rows are
    // already stored. The call must give up those two and roll back.
    const int32_t ret = ZORListAttr(cached.conn, cached.session, &id, "ENU", &rc);
    // Switches the failure off before the checks, so that the list request at the end of the test
    // can allocate again.
    zor::failRowAllocationsAfter(-1);
    EXPECT_EQ(ret, ZOR_RC_NO_MEMORY);
    EXPECT_EQ(codesOf(rc), (Codes{7000, 0, 0, 0}));
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(server.log().commits(), 0);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(cached.session->ZORCacheControl.pZORCache[0].lFirstAvailable, registered);
    EXPECT_EQ(listAttr(cached, -1).ids(), (std::vector<int32_t>{1000, 1001, 1002}));
    // Counts the failed request and the repeated one. A count of 1 would mean that the second was
    // answered from rows the failure left behind.
    EXPECT_EQ(calls(), 2) << "nothing was cached";
}

}  // namespace
