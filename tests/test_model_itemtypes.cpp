// Item types, item-type relations, item-type views and auto-foldering rules: what each call checks,
// what reaches the test server (markers, and streams as it decodes them) and what it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/stream.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::Fault;
using admintest::ptr;
using admintest::Step;
using admintest::Value;
using itemtest::NoAccessPage;
using Relation = _ZORITEMTYPEREL_STRUCT;
using Rule = _ZORDEFINEAUTOFOLDERING_STRUCT;
using Rows = std::vector<zorls::Row>;
using Strings = std::vector<std::string>;
using Values = std::vector<Value>;

// An ITEMTYPES row: the id and name, every value 0, the process name empty.
zorls::Row itemTypeRow(int64_t id, const char* name) {
    // The cells follow the order a define call fills them: four leading cells, 18 values and the
    // user, 23 in all. Rows are compared cell by cell, so a seeded row has to be as long as one
    // the server adds.
    zorls::Row r{id, "ENU", name, ""};
    // With four cells already in the row, k is the cell number minus 4. k 16 is therefore cell 20,
    // the process name, which is text and needs an empty string where its neighbours take 0.
    for (int k = 0; k < 18; ++k) r.push_back(k == 16 ? Value("") : Value(0));
    r.push_back("ZORADMIN");
    return r;
}

// The stream a call sends when it has nothing to say: a CLOB of one zero byte, a bare header.
const Values kEmptyStream = {std::string(1, '\0'),
                             Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10))};

// The first list is taken by value and extended in that copy, so a shared constant such as
// kEmptyStream can be joined to a call's leading markers without being changed.
Values concat(Values a, const Values& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixture seeds the definition tables around the border between system ids (up to 999) and
// user ids (from 1000), and gives the tests one common check for calls that are refused before
// they reach the server.
class ItemTypeTest : public admintest::AdminTest {
protected:
    // Runs before a test and again inside the table-driven loops, so each case starts from the
    // same rows. The base reset has to come first, because the tables set here go on top of what
    // it leaves.
    void resetServer() override {
        AdminTest::resetServer();
        // The highest id is 1000, which is why the tests expect the first added item type to get
        // 1001.
        server.setTable("ITEMTYPES", {itemTypeRow(999, "System"), itemTypeRow(1000, "Folder")});
        // Type 1001 is a child of 1000; 999 is the system's.
        server.setTable("COMPTYPES", {{999, "ENU", "System", "", 999, 0, 0, 1, 0, 0, "ZORADMIN"},
                                      {1000, "ENU", "Folder", "", 1000, 0, 0, 1, 0, 0, "u"},
                                      {1001, "ENU", "Page", "", 1000, 1000, 0, 9, 0, 0, "u"}});
        // Component views 1000 and 1001 show types 1000 and 1001, a parent and its child. An
        // item-type view built from both therefore has two depths to be ordered by.
        server.setTable("COMPVIEWS", {{500, "ENU", "System view", "", 999, "ZORADMIN"},
                                      {1000, "ENU", "Folders", "", 1000, "u"},
                                      {1001, "ENU", "Pages", "", 1001, "u"}});
        // Two system views, 500 and 999, let the checks try an id inside the system range and the
        // last one of it. View 1000 is the first that a caller may change freely, and the next one
        // added becomes 1001.
        server.setTable("ITVIEWS", {{500, "ENU", "System", "", 999, 1, "ZORADMIN"},
                                    {999, "ENU", "Last system view", "", 999, 1, "ZORADMIN"},
                                    {1000, "ENU", "Folder view", "", 1000, 1, "u"}});
        // The cells are the item-type view, the position in it and the component view.
        server.setTable("ITVIEWCOMPS", {{1000, 1, 1000}});
    }
    // The block of a refusal: the codes, nothing sent, and exactly these entries.
    void expectRefused(int32_t ret, const _ZORRC_STRUCT& rc, int32_t code, const std::string& trace_) {
        // The trace is compared as a whole, so a case must start with a fresh log: an entry left
        // by an earlier call would fail it. The three codes after the first must be 0, since a
        // refusal of this kind has no database error to report.
        EXPECT_EQ(ret, code);
        EXPECT_EQ(codesOf(rc), (Codes{code, 0, 0, 0}));
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing sent";
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(trace(), trace_);
    }
    // The entries of `messages`, then the exit entry when asked for.
    std::string entries(const char* function, const Strings& messages, bool exit, int32_t code = 7123) const {
        // The code appears in the exit entry alone. A call that returns at once has no such entry,
        // so with exit false the code passed here has no effect.
        std::string t;
        for (const std::string& m : messages) t += entry(function, m);
        return exit ? t + exitEntry(function, code) : t;
    }
};

// ---- item types ---------------------------------------------------------------------------------

// The arguments of ZORDefineItemType, a distinct value each; one left empty is passed as NULL.
struct TypeArgs {
    // The defaults form a valid add, so a test names just the argument it changes. The values run
    // from 2 to 20 in argument order, with 17 and 19 unused, so two arguments swapped on the way
    // to the server show up as wrong numbers.
    std::optional<int16_t> action = ACTION_ADD;
    std::optional<int32_t> id = 77;
    const char* language = "ENU";
    const char* name = "Invoice";
    const char* desc = "Incoming invoices";
    std::optional<int16_t> typeClass = 2, aclFlag = 3;
    std::optional<int32_t> aclCode = 4;
    std::optional<int16_t> rmCode = 5, collCode = 6, prefetchCollCode = 7, retentionUnit = 8, retention = 9;
    std::optional<int32_t> qubClass = 10;
    std::optional<int16_t> autoLinkEnable = 11, autoLinkSMS = 12;
    std::optional<int32_t> segmentThreshold = 13, partitionThreshold = 14;
    std::optional<int16_t> versionControl = 15, versionMax = 16, eventFlag = 18;
    const char* processName = "Approval";
    std::optional<int32_t> priority = 20;
    // Replaces one pointer argument by an address that cannot be read (its position from 1 among
    // the 26 arguments; 0: none).
    int unreadable = 0;
};

// What a call leaves behind: its return value, its result block, and the id variable as it stands
// afterwards.
struct TypeResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
};

// Takes the arguments by value because the call gets addresses into them and writes the new id
// through one of them. The caller's TypeArgs stays as it was, and the id is read back from the
// local copy.
TypeResult defineItemType(void* conn, void* session, TypeArgs a) {
    NoAccessPage page;
    // The optional is taken by reference so that the pointer refers to the member of a, which
    // lives until the call returns; a copy inside the lambda would be gone by then. Positions
    // count the connection and the session as 1 and 2, so the action is 3.
    auto s = [&](int position, std::optional<int16_t>& v) { return a.unreadable == position ? page.as<short>() : ptr(v); };
    auto l = [&](int position, std::optional<int32_t>& v) {
        return a.unreadable == position ? page.as<int32_t>() : ptr(v);
    };
    TypeResult r{};
    // The four strings, at positions 5, 6, 7 and 24, are passed as they are: setting unreadable to
    // one of these numbers replaces nothing.
    r.ret = ZORDefineItemType(conn, session, s(3, a.action), l(4, a.id), a.language, a.name, a.desc,
                              s(8, a.typeClass), s(9, a.aclFlag), l(10, a.aclCode), s(11, a.rmCode),
                              s(12, a.collCode), s(13, a.prefetchCollCode), s(14, a.retentionUnit),
                              s(15, a.retention), l(16, a.qubClass), s(17, a.autoLinkEnable), s(18, a.autoLinkSMS),
                              l(19, a.segmentThreshold), l(20, a.partitionThreshold), s(21, a.versionControl),
                              s(22, a.versionMax), s(23, a.eventFlag), a.processName, l(25, a.priority), &r.rc);
    // An id passed as NULL is reported as 0. Without an error the variable holds what the call
    // wrote, or the caller's own value if it wrote nothing.
    r.id = a.id.value_or(0);
    return r;
}

// Follows one type through add, update and delete, comparing at each step what was sent, what came
// back and what the table holds. The steps build on each other: the update and the delete use the
// id 1001 that the add produced.
TEST_F(ItemTypeTest, EveryArgumentLandsAtItsMarker) {
    // A language other than the ENU used elsewhere proves that the value sent came from the
    // session and not from a fixed default.
    std::strcpy(session.szLanguage, "DEU");
    TypeResult r = defineItemType(conn, &session, {.language = nullptr});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.id, 1001) << "the new id comes back in the variable";
    EXPECT_EQ(r.rc.lParam1, 1001);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    // Markers 10 to 32: the id (77 as the caller left it) at 29, between the version settings and
    // the event flag; a missing language is the session's.
    EXPECT_EQ(inputs("ZORDEFINEITEMTYPE"), (Values{1, "DEU", "Invoice", "Incoming invoices", 2, 3, 4, 5, 6, 7, 8, 9,
                                                   10, 11, 12, 13, 14, 15, 16, 77, 18, "Approval", 20}));
    // The auto-link flags are 16-bit values sent to INTEGER markers.
    const zorls::Event* e = server.log().lastExecute("ZORDEFINEITEMTYPE");
    // Has to be an ASSERT, since the loop below reads through e.
    ASSERT_NE(e, nullptr);
    for (const zorls::Binding& b : server.log().bindings(e->statement)) {
        // The first marker of the list above is 10, so markers 23 and 24 are its entries 13 and
        // 14, the values 11 and 12.
        if (b.marker != 23 && b.marker != 24) continue;
        EXPECT_EQ(b.cType, SQL_C_SSHORT) << b.marker;
        EXPECT_EQ(b.sqlType, SQL_INTEGER) << b.marker;
    }
    Rows types = server.table("ITEMTYPES");
    ASSERT_EQ(types.size(), 3u);
    // The 77 that was sent is absent from the row: the server assigned 1001 and kept nothing of
    // the caller's number.
    EXPECT_EQ(types[2], (zorls::Row{1001, "DEU", "Invoice", "Incoming invoices", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                    13, 14, 15, 16, 18, "Approval", 20, "u"}));

    // An update leaves lParam1 0; -1 in both auto-link flags arrives as -1.
    r = defineItemType(conn, &session, {.action = 2, .id = 1001, .language = "FRA", .name = "Facture", .desc = "",
                                        .autoLinkEnable = -1, .autoLinkSMS = -1, .processName = ""});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(r.id, 1001);
    const Values in = inputs("ZORDEFINEITEMTYPE");
    // Entry 13 is marker 23. The -1 must keep its sign on the way from 16 bits to INTEGER; read as
    // unsigned it would arrive as 65535.
    EXPECT_EQ(in[13], Value(-1));
    EXPECT_EQ(in[14], Value(-1));
    EXPECT_EQ(in[21], Value("")) << "an empty process name reaches the server";
    types = server.table("ITEMTYPES");
    // There was no FRA row for the type, so the update adds one: two seeded rows, the DEU row and
    // the new FRA row.
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[2].at(2), Value("Invoice")) << "the name in DEU stays";
    EXPECT_EQ(types[3].at(2), Value("Facture"));
    // Cell 13 is the auto-link enable flag, 11 after the add. Name and description belong to one
    // language, while this value belongs to the type and is changed in the DEU row as well.
    EXPECT_EQ(types[2].at(13), Value(-1)) << "the values change in every language";

    // A delete removes every language of the type.
    r = defineItemType(conn, &session, {.action = 3, .id = 1001});
    ASSERT_EQ(r.ret, 0) << trace();
    // Both the DEU and the FRA row are gone although the delete named ENU by default, so the
    // language plays no part in choosing what to remove.
    EXPECT_EQ(server.table("ITEMTYPES").size(), 2u);
}

// Two kinds of failure behave differently here. A bad string ends the call at once, without an
// exit entry; a bad pointer is noted and the checks go on, so several messages can gather before
// the exit. The order of the messages shows the order of the checks.
TEST_F(ItemTypeTest, ArgumentChecks) {
    writePerr();
    // Each pair stands on both sides of a limit: 32 characters are accepted for a name and 33
    // refused, 254 for a description and 255 refused. The strings must outlive the cases, which
    // keep their c_str() pointers.
    const std::string name32(32, 'n'), name33(33, 'n'), desc254(254, 'd'), desc255(255, 'd');
    const char* f = "ZORDefineItemType";
    // An rc of 0 means that the call must go through, and the last two members are then ignored.
    // Otherwise messages lists the expected entries in order, and exit says whether the exit entry
    // follows them.
    struct Case {
        const char* what;
        TypeArgs args;
        int32_t rc;
        Strings messages;
        bool exit;
    } cases[] = {
        {"a name of 32, a description of 254, an empty process name",
         {.name = name32.c_str(), .desc = desc254.c_str(), .processName = ""}, 0, {}, false},
        {"empty name and description", {.name = "", .desc = ""}, 0, {}, false},
        {"language EN before any name check", {.language = "EN", .name = name33.c_str()}, 7123,
         {"Invalid length to language code"}, false},
        {"a name of 33", {.name = name33.c_str()}, 7123, {"Invalid pointer/length to Item type name"}, false},
        {"no description", {.desc = nullptr}, 7123, {"Invalid pointer/length to Item type description"}, false},
        {"a description of 255", {.desc = desc255.c_str()}, 7123, {"Invalid pointer/length to Item type description"},
         false},
        {"a process name of 33", {.processName = name33.c_str()}, 7123, {"Invalid pointer/length to Process Name"},
         false},
        {"no class and no priority", {.typeClass = std::nullopt, .priority = std::nullopt}, 7123,
         {"Invalid pointer to item type class", "Invalid pointer to DfltPriority"}, true},
        {"no action", {.action = std::nullopt}, 7123, {"Invalid pointer to action"}, true},
        {"action 4", {.action = 4}, 7102, {}, true},
        {"no id on update", {.action = 2, .id = std::nullopt}, 7123, {"Invalid pointer to item type id"}, true},
        {"no id on add", {.id = std::nullopt}, 7123, {"Invalid pointer to item type id"}, true},
        {"no id, then language ENUS: at once", {.id = std::nullopt, .language = "ENUS"}, 7123,
         {"Invalid pointer to item type id", "Invalid length to language code"}, false},
        {"no event flag", {.eventFlag = std::nullopt}, 7123, {"Invalid pointer to item event flag"}, true},
        {"no RM code", {.rmCode = std::nullopt}, 7123, {"Invalid pointer to default RM code"}, true},
        {"an unreadable version max", {.unreadable = 22}, 7123, {"Invalid pointer to version max"}, true},
        {"an unreadable partition threshold and no id", {.id = std::nullopt, .unreadable = 20}, 7123,
         {"Invalid pointer to item type id", "Invalid pointer to partition threshold"}, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the calls and entries of the case before; without it the single procedure name
        // expected after a success would be preceded by earlier ones.
        resetServer();
        const TypeResult r = defineItemType(conn, &session, c.args);
        if (c.rc == 0) {
            EXPECT_EQ(r.ret, 0) << trace();
            // Exactly one procedure call: the limits are accepted and nothing is sent twice.
            EXPECT_EQ(calls(), Strings{"ZORDEFINEITEMTYPE"});
            continue;
        }
        expectRefused(r.ret, r.rc, c.rc, entries(f, c.messages, c.exit, c.rc));
    }
}

TEST_F(ItemTypeTest, TheInputEntryFollowsTheMarkersAndAFailedBindingExits) {
    ZORTraceInit(conn, ZOR_TRACE_DATA | ZOR_TRACE_FLOW, 0, 0, nullptr);
    // Drops what has been logged so far, so that the comparison begins with the Entry of the call
    // under test.
    clearLog();
    // An empty language falls back to the session's just as NULL does: the Input entry below shows
    // ENU.
    const TypeResult r = defineItemType(conn, &session, {.language = ""});
    ASSERT_EQ(r.ret, 0);
    const char* f = "ZORDefineItemType";
    // The lines follow the markers and not the argument list, so plItemTypeId stands between
    // psVersionMax and psItemEventFlag, as marker 29 does. It shows 77, the value before the call,
    // because the entry is written ahead of the execute.
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Input") +
                           "   psAction             1\n"
                           "   pszLanguageCode      <ENU>\n"
                           "   pszTypeName          <Invoice>\n"
                           "   pszTypeDesc          <Incoming invoices>\n"
                           "   psItemTypeClass      2\n"
                           "   psItemLevelAclFlag   3\n"
                           "   plItemTypeAclCode    4\n"
                           "   psDfltRmCode         5\n"
                           "   psDfltCollCode       6\n"
                           "   psDfltPrefchCollCode 7\n"
                           "   psDfltRetentionUnit  8\n"
                           "   psDfltItemRetention  9\n"
                           "   plDfltQUBClassID     10\n"
                           "   psAutoLinkEnable     11\n"
                           "   psAutoLinkSMS        12\n"
                           "   plSegmentThreshold   13\n"
                           "   plPartitionThreshold 14\n"
                           "   psVersionControl     15\n"
                           "   psVersionMax         16\n"
                           "   plItemTypeId         77\n"
                           "   psItemEventFlag      18\n"
                           "   pszProcessName       <Approval>\n"
                           "   plDfltPriority       20\n" +
                           entry(f, "Call ZORdefine_ItemType\n") + entry(f, "Exit rc=0"));

    // A marker that cannot be bound ends the call through its exit, nothing executed.
    for (int marker : {3, 23, 29, 32}) {
        SCOPED_TRACE(marker);
        // The order matters: the reset gives a fresh server, and the fault must be injected after
        // it to be there for the call. With the trace bits off, the exit entry looked for below is
        // one that a failing call writes regardless of flow tracing.
        resetServer();
        ZORTraceInit(conn, 0, 0, 0, nullptr);
        server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(marker));
        const TypeResult failed = defineItemType(conn, &session, {});
        // The same 7015 is returned for a duplicate key, a failed fetch and a failed commit in the
        // tests below: it stands for a database error, whichever step raised it.
        EXPECT_EQ(failed.ret, 7015);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(failed.rc.lParam1, 0);
        EXPECT_NE(trace().find(" TIME Exit\n"), std::string::npos) << trace();
    }
    // The server refuses a name it knows; the call rolls back and hands nothing back.
    resetServer();
    // The seeded type is called Folder, so this also shows that names are compared without regard
    // to case.
    const TypeResult taken = defineItemType(conn, &session, {.name = "folder"});
    EXPECT_EQ(taken.ret, zorls::kDuplicateName);
    EXPECT_EQ(taken.rc.lParam1, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
}

// ---- item-type relations ------------------------------------------------------------------------

Relation relation(int32_t source, int32_t target, int16_t base) {
    // The five settings get consecutive values in the order of the stream, so a base of -1 gives
    // -1, 0, 1, 2, 3. The structure id stays 0, which lets a test see whether the call has stamped
    // the record.
    Relation r{};
    r.lSourceItemTypeID = source;
    r.lTargetItemTypeID = target;
    r.sDfltRMCode = base;
    r.sDfltCollCode = static_cast<int16_t>(base + 1);
    r.lDfltACL = base + 2;
    r.sDfltPrefchCollCode = static_cast<int16_t>(base + 3);
    r.sVersionControl = static_cast<int16_t>(base + 4);
    return r;
}

// The caller keeps the relations array itself, since the call writes the structure id into those
// records.
struct RelResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
};

RelResult defineRelations(void* conn, void* session, std::optional<int16_t> action, std::optional<int16_t> count,
                          Relation* relations) {
    RelResult r{};
    r.ret = ZORDefItemTypeRel(conn, session, ptr(action), ptr(count), relations, &r.rc);
    return r;
}

// The rows are turned into text while the array is still there. The array stays at rc.pParam1, and
// a test that gets one has to release it with std::free.
struct ListResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
    Strings rows;  // show() of each row
};

// The structure id comes first, so comparing two texts also compares the stamp.
std::string show(const Relation& r) {
    return zor::format("%d %d %d %d %d %d %d %d", r.lStructID, r.lSourceItemTypeID, r.lTargetItemTypeID, r.sDfltRMCode,
                       r.sDfltCollCode, r.lDfltACL, r.sDfltPrefchCollCode, r.sVersionControl);
}

// The id -1 stands for any: with -1 on both sides the whole table is listed, and with 1000 and -1
// the relations whose source is 1000.
ListResult listRelations(void* conn, void* session, int32_t source, int32_t target) {
    ListResult r{};
    r.ret = ZORListItemTypeRel(conn, session, &source, &target, &r.rc);
    const auto* rows = static_cast<const Relation*>(r.rc.pParam1);
    // The count in lParam1 is good for reading just when there is an array; an empty list has a
    // null pointer and must not be indexed.
    for (int32_t i = 0; rows != nullptr && i < r.rc.lParam1; ++i) r.rows.push_back(show(rows[i]));
    return r;
}

// A relation as a row of the list shows it.
std::string stamped(Relation r) {
    // Works on a copy, so a record that is expected to be untouched is not changed by being
    // compared.
    r.lStructID = ZOR_STRUCTID_ITEM_TYPE_REL;
    return show(r);
}

// Runs relations through add, list, duplicate, delete and an empty update on one server. Each step
// relies on the rows the previous ones left, so the order cannot be changed.
TEST_F(ItemTypeTest, RelationsAreStampedSentAndListed) {
    // Adds 1001 and 1002 to the seeded types, so that the relations below point at types the
    // server has.
    server.setTable("ITEMTYPES", {itemTypeRow(1000, "Folder"), itemTypeRow(1001, "Invoice"), itemTypeRow(1002, "Memo")});
    // Nothing to list yet: no array.
    ListResult listed = listRelations(conn, &session, -1, -1);
    ASSERT_EQ(listed.ret, 0) << trace();
    EXPECT_EQ(listed.rc.pParam1, nullptr);
    EXPECT_EQ(listed.rc.lParam1, 0);

    // The base of -1 in the second record puts a negative number into a 16-bit field, which must
    // come through the stream with its sign.
    Relation rels[3] = {relation(1000, 1001, 1), relation(1001, 1000, -1), relation(1000, 1002, 10)};
    // A structure id that is already filled in is overwritten like the zero in the other two.
    rels[0].lStructID = 24;
    const RelResult r = defineRelations(conn, &session, ACTION_ADD, 3, rels);
    ASSERT_EQ(r.ret, 0) << trace();
    // On success lParam1 is 0 and lParam2 is -1. After a refusal or a duplicate key both are -1,
    // so lParam1 is the one that tells them apart.
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(r.rc.lParam2, -1);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    for (const Relation& rel : rels) EXPECT_EQ(rel.lStructID, 1055) << "the caller's records are stamped";
    const Values in = inputs("ZORDEFITEMTYPEREL");
    EXPECT_EQ(Values(in.begin(), in.begin() + 2), (Values{1, 3}));
    const Strings sent = streamOf("ZORDEFITEMTYPEREL", 12);
    // Three records of eight elements each. The ASSERT also guards the next check, which takes the
    // first 16 by iterator.
    ASSERT_EQ(sent.size(), 24u);
    // Each text gives the element's number, type, size and value. Numbers 55 and 27 occur twice in
    // a record: source before target, and collection code before prefetch collection code. Their
    // position is all that distinguishes them, so the writing order must not change.
    EXPECT_EQ(Strings(sent.begin(), sent.begin() + 16),
              (Strings{"96 LONG 4 1055", "55 LONG 4 1000", "55 LONG 4 1001", "88 SHORT 2 1", "27 SHORT 2 2",
                       "136 LONG 4 3", "27 SHORT 2 4", "148 SHORT 2 5", "96 LONG 4 1055", "55 LONG 4 1001",
                       "55 LONG 4 1000", "88 SHORT 2 -1", "27 SHORT 2 0", "136 LONG 4 1", "27 SHORT 2 2",
                       "148 SHORT 2 3"}));
    EXPECT_EQ(server.table("ITEMTYPERELS"), (Rows{{1000, 1001, 1, 2, 3, 4, 5}, {1001, 1000, -1, 0, 1, 2, 3},
                                                  {1000, 1002, 10, 11, 12, 13, 14}}));

    // Three rows in the procedure's order, each stamped; a plain allocation that ZORFree leaves.
    listed = listRelations(conn, &session, -1, -1);
    ASSERT_EQ(listed.ret, 0) << trace();
    EXPECT_EQ(listed.rc.lParam1, 3);
    EXPECT_EQ(listed.rows, (Strings{stamped(rels[0]), stamped(rels[1]), stamped(rels[2])}));
    _ZORRC_STRUCT freed{};
    EXPECT_EQ(ZORFree(conn, &session, listed.rc.pParam1, &freed), 1);
    // ZORFree returned 1 without releasing the block, so this is the one release. If ZORFree ever
    // took over such arrays, this line would free them a second time.
    std::free(listed.rc.pParam1);
    // The ids go as they stand; the server picks.
    listed = listRelations(conn, &session, 1000, -1);
    EXPECT_EQ(inputs("ZORLISTITEMTYPEREL"), (Values{1000, -1}));
    // The record from 1001 to 1000 is left out: its source differs, and the -1 does not restrict
    // the target.
    EXPECT_EQ(listed.rows, (Strings{stamped(rels[0]), stamped(rels[2])}));
    std::free(listed.rc.pParam1);

    // A relation that exists already: the database's duplicate key, rolled back.
    Relation again[1] = {relation(1000, 1001, 7)};
    // The base 7 makes every setting differ from the stored row, yet it is still a duplicate:
    // source and target alone form the key.
    const RelResult dup = defineRelations(conn, &session, ACTION_ADD, 1, again);
    EXPECT_EQ(dup.ret, 7015);
    // The third code carries the database's own number, -803, next to the general 7015.
    EXPECT_EQ(codesOf(dup.rc), (Codes{7015, 0, -803, 0}));
    EXPECT_EQ(dup.rc.lParam1, -1);
    EXPECT_EQ(dup.rc.lParam2, -1);

    // A delete sends three elements a record.
    Relation gone[2] = {relation(1000, 1001, 0), relation(1000, 1002, 0)};
    ASSERT_EQ(defineRelations(conn, &session, ACTION_DELETE, 2, gone).ret, 0) << trace();
    // The settings are not sent on a delete; the structure id, the source and the target are
    // enough to find the row. The count in the call says how many such groups of three follow.
    EXPECT_EQ(streamOf("ZORDEFITEMTYPEREL", 12), (Strings{"96 LONG 4 1055", "55 LONG 4 1000", "55 LONG 4 1001",
                                                          "96 LONG 4 1055", "55 LONG 4 1000", "55 LONG 4 1002"}));
    EXPECT_EQ(server.table("ITEMTYPERELS"), (Rows{{1001, 1000, -1, 0, 1, 2, 3}}));

    // Count 0: an empty stream.
    const RelResult none = defineRelations(conn, &session, ACTION_UPDATE, 0, nullptr);
    // A null array is accepted together with a count of 0, because there is no record to read. The
    // auto-foldering call is stricter and refuses a null array even then.
    ASSERT_EQ(none.ret, 0) << trace();
    EXPECT_EQ(none.rc.lParam1, 0);
    EXPECT_EQ(none.rc.lParam2, -1);
    EXPECT_EQ(inputs("ZORDEFITEMTYPEREL"), concat({2, 0}, kEmptyStream));
}

// These checks stop at the first failure. Just the unknown action goes through the exit entry; the
// other cases return straight from the check, as the exit column shows.
TEST_F(ItemTypeTest, RelationRefusals) {
    writePerr();
    NoAccessPage page;
    Relation rels[2] = {relation(1000, 1000, 1), relation(1000, 1000, 2)};
    // The entries carry the name in this spelling, which differs from that of the function called,
    // so the expected text must use it too.
    const char* f = "ZORDefItemTyepRel";
    // In the last case one record lies right before the unreadable page and the count is 2.
    // Checking the address of the first record would pass; the refusal shows that the whole
    // counted range is tested before anything is read or stamped.
    struct Case {
        const char* what;
        std::optional<int16_t> action, count;
        Relation* relations;
        int32_t rc;
        const char* message;  // nullptr: none
        bool exit;
    } cases[] = {
        {"no action", std::nullopt, 1, rels, 7123, "ERROR: NULL pointer", false},
        {"action 4", 4, 1, rels, 7102, "Error: Invalid Action", true},
        {"no count", 1, std::nullopt, rels, 7123, "ERROR: NULL pointer", false},
        {"count -1", 1, -1, rels, 7123, "ERROR: Invalid number of relations", false},
        {"no array for a count of 2", 1, 2, nullptr, 7123, "ERROR: NULL pointer", false},
        {"two counted, one readable", 3, 2, page.lastReadable<Relation>(), 7123, "ERROR: NULL pointer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        const RelResult r = defineRelations(conn, &session, c.action, c.count, c.relations);
        expectRefused(r.ret, r.rc, c.rc, entries(f, {c.message}, c.exit, c.rc));
        // Both values are -1 although the helper starts the block at 0, so the call sets them
        // before it checks its arguments.
        EXPECT_EQ(r.rc.lParam1, -1);
        EXPECT_EQ(r.rc.lParam2, -1);
    }
    // The cases share this array and none rewrites it, so a stamp made by any of them would still
    // be there.
    EXPECT_EQ(rels[0].lStructID, 0) << "a refused call stamps nothing";

    // The list checks both pointers, at once.
    for (int which : {0, 1}) {
        resetServer();
        int32_t id = 1000;
        _ZORRC_STRUCT rc{};
        const int32_t ret = ZORListItemTypeRel(conn, &session, which == 0 ? nullptr : &id,
                                               which == 1 ? page.as<int32_t>() : &id, &rc);
        expectRefused(ret, rc, 7123,
                      entry("ZORListItemTypeRel", which == 0 ? "Invalid pointer to SourceItemTypeID"
                                                             : "Invalid pointer to TargetItemTypeID"));
    }
}

// Shows how far a call gets when building the stream fails midway: which records have been
// changed, which functions report it, and that the server is not reached.
TEST_F(ItemTypeTest, ARelationThatCannotBeStreamedIsToldTwice) {
    zor::streamAllocationSeam(100, 2);  // the first record fits the buffers, the second does not
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    clearLog();
    Relation rels[3] = {relation(1000, 1001, 1), relation(1001, 1000, 2), relation(1000, 1002, 3)};
    rels[2].lStructID = 24;
    const RelResult r = defineRelations(conn, &session, ACTION_ADD, 3, rels);
    // The seam is set through a free function and not through the connection, so its setting would
    // stay in force for later streams. It is put back before the results are looked at.
    zor::streamAllocationSeam(0, -1);
    // A relation stream that cannot be built gives 7004, whereas views and auto-foldering rules
    // return 7000 for a failed build.
    EXPECT_EQ(r.ret, 7004);
    EXPECT_EQ(codesOf(r.rc), (Codes{7004, 0, 0, 0}));
    EXPECT_TRUE(calls().empty());
    const char* f = "ZORDefItemTyepRel";
    const char* b = "buildItemTyepRelCLOB";
    // The writer tells of its own failure; then the builder and the call.
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(b, "Entry") + entry(b, "Exit") + entry(b, "Entry") +
                           entry("ZORParmStore", "Parse/Build") + "   --> < Init -> Error reallocating blob; size: 32800>\n" +
                           entry(b, "ZOR Data Stream Build Error.") + entry(f, "ZOR Data Stream Build Error."));
    // Each record is stamped just before its elements are written. A failure at the second record
    // therefore leaves two changed and the third with its old 24.
    EXPECT_EQ(rels[0].lStructID, 1055);
    EXPECT_EQ(rels[1].lStructID, 1055) << "the failing record was stamped";
    EXPECT_EQ(rels[2].lStructID, 24) << "the records after it were not";
}

TEST_F(ItemTypeTest, TheRelationListDumpsItsRowsAndRefusesANullColumn) {
    // The first and the third row match the ids asked for, the second does not. Setting the table
    // directly allows the same pair twice, which an add would refuse, so two rows can be dumped
    // with different widths.
    server.setTable("ITEMTYPERELS",
                    {{1000, 1001, 1, 2, 3, 4, 5}, {1000, 1000, 0, 0, 0, 0, 0}, {1000, 1001, -1, 22, 333, 4444, 5}});
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    clearLog();
    ListResult r = listRelations(conn, &session, 1000, 1001);
    ASSERT_EQ(r.ret, 0);
    const char* f = "ZORListItemTypeRel";
    // Numbers are padded with zeros to three digits, the ACL to four. The sign is not counted, so
    // -1 becomes -001, and a longer number such as 4444 is not cut.
    EXPECT_EQ(trace(), entry(f, "Input") +
                           "   SourceItemTypeID 1000\n"
                           "   TargetItemTypeID 1001\n" +
                           entry(f, "ItemType Relation") +
                           "   SourceItemType 1000 TargetItemType 1001 DfltRMCode 001 DfltCollCode 002 DfltACL 0003 "
                           "DfltPrefCollCode 004   VersionControl 005\n"
                           "   SourceItemType 1000 TargetItemType 1001 DfltRMCode -001 DfltCollCode 022 DfltACL 0333 "
                           "DfltPrefCollCode 4444   VersionControl 005\n");
    std::free(r.rc.pParam1);

    // A NULL in a column without an indicator fails the fetch: rolled back, nothing handed back.
    resetServer();
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    // The first row is good and the NULL is in the second, so the failure comes after a row has
    // been fetched. A part of the list must not be returned.
    server.setTable("ITEMTYPERELS", {{1000, 1001, 1, 2, 3, 4, 5}, {1000, 1002, 1, Value(), 3, 4, 5}});
    r = listRelations(conn, &session, -1, -1);
    EXPECT_EQ(r.ret, 7015);
    // With no array handed out the test has nothing to free, and the count is 0 to match.
    EXPECT_EQ(r.rc.pParam1, nullptr);
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(server.log().commits(), 0);
    // The failed fetch must still end the open procedure call; an unended one would be listed
    // here.
    EXPECT_EQ(server.log().unendedCalls(), "");
}

// ---- item-type views ----------------------------------------------------------------------------

struct ViewArgs {
    // The defaults form a valid add. The id 4711 matches no view, so it can be told apart from the
    // 1001 that the server assigns.
    std::optional<int16_t> action = ACTION_ADD;
    const char* language = "ENU";
    std::optional<int32_t> id = 4711;
    const char* name = "Invoices";
    const char* desc = "All invoices";
    std::optional<int32_t> itemType = 1000, acl = 7;
    std::optional<int16_t> count = 2;
    const int32_t* views = nullptr;  // nullptr: the two views 1000 and 1001
};

struct ViewResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
};

// Kept outside the helper so that the default array stays valid during the call. Both ids are
// component views seeded by the fixture.
const int32_t kTwoViews[] = {1000, 1001};

// A null views member already means the default array, so passing NULL to the call needs the
// separate noViews flag, which wins over both.
ViewResult defineView(void* conn, void* session, ViewArgs a, bool noViews = false) {
    ViewResult r{};
    const int32_t* views = noViews ? nullptr : a.views ? a.views : kTwoViews;
    r.ret = ZORDefineItemTypeView(conn, session, ptr(a.action), a.language, ptr(a.id), a.name, a.desc, ptr(a.itemType),
                                  ptr(a.acl), ptr(a.count), views, &r.rc);
    r.id = a.id.value_or(0);
    return r;
}

// Covers what each action demands. An add needs a count, the views and a user-defined item type;
// an update needs an item type and an ACL but neither count nor views; a delete gets by with the
// view id. Refusals return 7123 with one message, even for an unknown action, which other calls
// answer with 7102.
TEST_F(ItemTypeTest, ViewChecks) {
    NoAccessPage page;
    const std::string name32(32, 'v'), name33(33, 'v');
    // The last readable integer before the page. With the default count of 2 the second view lies
    // on the page, so the check has to cover the whole array and not just its start.
    const int32_t* oneReadable = page.as<int32_t>() - 1;
    // For system views the language counts. An update of 500 is refused in ENU, also when ENU
    // comes from the session, but goes through in FRA. The delete of 999 is refused in FRA too. In
    // the cases that go through with id 1000, the border shows: 999 is the last protected id.
    struct Case {
        const char* what;
        ViewArgs args;
        const char* message;  // nullptr: sent
        bool noViews = false;
    } cases[] = {
        {"update 500 in ENU", {.action = 2, .id = 500}, "Invalid Item Type View ID - System Pre-defined"},
        {"update 500 in the session's ENU", {.action = 2, .language = nullptr, .id = 500},
         "Invalid Item Type View ID - System Pre-defined"},
        {"update 500 in FRA", {.action = 2, .language = "FRA", .id = 500, .itemType = 999}, nullptr},
        {"delete 999", {.action = 3, .language = "FRA", .id = 999}, "Invalid Item Type View ID - System Pre-defined"},
        {"delete 1000, nothing else given",
         {.action = 3, .id = 1000, .name = nullptr, .desc = nullptr, .itemType = std::nullopt, .acl = std::nullopt,
          .count = std::nullopt},
         nullptr, true},
        {"add to 999", {.itemType = 999}, "Invalid Item Type ID - System Pre-defined"},
        {"add to 1000", {}, nullptr},
        {"add of zero component views", {.count = 0}, "Invalid pointer/value to Num of Comp Views"},
        {"add without a count", {.count = std::nullopt}, "Invalid pointer/value to Num of Comp Views"},
        {"add without views", {.count = 1}, "Invalid pointer to Comp View Array", true},
        {"add of two views, one readable", {.views = oneReadable}, "Invalid pointer to Comp View Array"},
        {"add without an ACL", {.acl = std::nullopt}, "Invalid pointer to ACL Code"},
        {"update without an ACL", {.action = 2, .id = 1000, .acl = std::nullopt}, "Invalid pointer to ACL Code"},
        {"update without an item type", {.action = 2, .id = 1000, .itemType = std::nullopt},
         "Invalid pointer to Item Type ID"},
        {"update without count and views", {.action = 2, .id = 1000, .count = std::nullopt}, nullptr, true},
        {"add without its id variable", {.id = std::nullopt}, "Invalid pointer to Item Type View ID"},
        {"action 0", {.action = 0}, "Invalid value to psAction"},
        {"action 4", {.action = 4}, "Invalid value to psAction"},
        {"no action", {.action = std::nullopt}, "Invalid pointer to psAction"},
        {"language EN", {.language = "EN"}, "Invalid length to language code"},
        {"a name of 32", {.name = name32.c_str()}, nullptr},
        {"a name of 33", {.name = name33.c_str()}, "Invalid pointer/length to Item Type View Name"},
        {"an empty name", {.action = 2, .id = 1000, .name = ""}, "Invalid pointer/length to Item Type View Name"},
        {"an empty description", {.desc = ""}, "Invalid pointer/length to Item Type View Description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        const ViewResult r = defineView(conn, &session, c.args, c.noViews);
        // A case without a message must reach the server with exactly one call; the common refusal
        // check does not apply to it.
        if (c.message == nullptr) {
            EXPECT_EQ(r.ret, 0) << trace();
            EXPECT_EQ(calls(), Strings{"ZORDEFITEMTYPEVIEW"});
            continue;
        }
        expectRefused(r.ret, r.rc, 7123, entry("ZORDefineItemTypeView", c.message));
    }
}

// Takes one view through add, update and delete and compares the markers, since each action fills
// a different set of them. The last two calls check that a failure leaves the result block at 0.
TEST_F(ItemTypeTest, WhatEachViewActionSends) {
    // Add: the new id back, marker 12 an output only, one element 38 per view.
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    clearLog();
    ViewResult r = defineView(conn, &session, {});
    ASSERT_EQ(r.ret, 0) << trace();
    // The id variable held 4711 before the call and is overwritten with the new id.
    EXPECT_EQ(r.id, 1001);
    EXPECT_EQ(r.rc.lParam1, 1001);
    // Markers 10 to 19: eight plain values, then the two parts of the stream. Marker 12 takes its
    // place among them as a NULL.
    EXPECT_EQ(inputs("ZORDEFITEMTYPEVIEW", 10).size(), 10u);
    const Values in = inputs("ZORDEFITEMTYPEVIEW");
    // The third entry is marker 12. It is NULL on an add, so the caller's 4711 shows in the trace
    // and does not reach the server.
    EXPECT_EQ(Values(in.begin(), in.begin() + 8), (Values{1, "ENU", Value(), "Invoices", "All invoices", 1000, 7, 2}));
    EXPECT_EQ(streamOf("ZORDEFITEMTYPEVIEW", 18), (Strings{"38 LONG 4 1000", "38 LONG 4 1001"}));
    const char* f = "ZORDefineItemTypeView";
    // Each component view has an entry of its own, and the Output entry gives the id after the
    // execute.
    EXPECT_EQ(trace(), entry(f, "Input") +
                           "   Action          1\n"
                           "   Language        <ENU>\n"
                           "   ITViewID        4711\n"
                           "   ITViewName      <Invoices>\n"
                           "   ITViewDesc      <All invoices>\n"
                           "   ItemTypeID      1000\n"
                           "   ACLCode         7\n"
                           "   NumOfCompViews  2\n" +
                           entry(f, "Comp View Input") + "   plaCompViews    1000\n" + entry(f, "Comp View Input") +
                           "   plaCompViews    1001\n" + entry(f, "Output") + "   plItemTypeViewID 1001\n");
    // What the server keeps: the view, and its component views by the depth of their types.
    EXPECT_EQ(server.table("ITVIEWS").back(), (zorls::Row{1001, "ENU", "Invoices", "All invoices", 1000, 7, "u"}));
    // The first row is the seeded one. View 1000 shows the parent type and gets position 1; view
    // 1001 shows its child and gets position 2.
    EXPECT_EQ(server.table("ITVIEWCOMPS"), (Rows{{1000, 1, 1000}, {1001, 1, 1000}, {1001, 2, 1001}}));

    // Update with views in the array: 17 NULL and an empty stream.
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    // The count of 2 and the two views are still passed by default, but an update ignores them:
    // the component views can be set on an add and are not changed here.
    r = defineView(conn, &session, {.action = 2, .language = "FRA", .id = 1001, .name = "Factures", .desc = "Toutes",
                                    .acl = 8});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(inputs("ZORDEFITEMTYPEVIEW"),
              concat({2, "FRA", 1001, "Factures", "Toutes", 1000, 8, Value()}, kEmptyStream));
    // View 1001 had no FRA row, so the update appended one; its ENU row with the ACL 7 stays.
    EXPECT_EQ(server.table("ITVIEWS").back(), (zorls::Row{1001, "FRA", "Factures", "Toutes", 1000, 8, "u"}));

    // Delete: 13 to 17 NULL, an empty stream; the view and its component views are gone.
    r = defineView(conn, &session, {.action = 3, .id = 1001});
    ASSERT_EQ(r.ret, 0) << trace();
    // The helper still passes the name, the description, the item type, the ACL and the count, and
    // the call replaces each by NULL. Just the action, the language and the id are used.
    EXPECT_EQ(inputs("ZORDEFITEMTYPEVIEW"),
              concat({3, "ENU", 1001, Value(), Value(), Value(), Value(), Value()}, kEmptyStream));
    EXPECT_EQ(server.table("ITVIEWCOMPS"), (Rows{{1000, 1, 1000}}));
    // Back to the three seeded views: the delete named ENU but removed the FRA row as well.
    EXPECT_EQ(server.table("ITVIEWS").size(), 3u);

    // Views the server does not know, and a failed commit: nothing handed back.
    const int32_t unknown[] = {4242};
    r = defineView(conn, &session, {.count = 1, .views = unknown});
    EXPECT_EQ(r.ret, zorls::kUnknownDefinition);
    EXPECT_EQ(r.rc.lParam1, 0);
    // The procedure itself succeeds here and the error comes from the commit. An id that was
    // assigned must not be reported, as the view is not stored.
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
    r = defineView(conn, &session, {});
    EXPECT_EQ(r.ret, 7015);
    EXPECT_EQ(r.rc.lParam1, 0);
}

// ---- auto-foldering -----------------------------------------------------------------------------

Rule rule(int32_t base) {
    // Three of the four type ids are 1000 and the target component type is 1001, so a mix-up with
    // that one shows. The other four values count up from the base: a base of -5 gives -5, -4, -3,
    // -2.
    Rule r{};
    // This value turns up in neither the stream nor the table, which shows that the call does not
    // send the field.
    r.lStruct = 99;
    r.lSourceItemTypeID = 1000;
    r.lSourceCompTypeID = 1000;
    r.lTargetItemTypeID = 1000;
    r.lTargetCompTypeID = 1001;
    r.lLinkType = base;
    r.lAttributeID = base + 1;
    r.lCompositeAttrID = base + 2;
    r.sSequenceNum = static_cast<int16_t>(base + 3);
    return r;
}

// The rules are const: unlike relations, the caller's records are not stamped. The result block is
// passed in, so a test can look at it after a failure.
int32_t defineRules(void* conn, void* session, std::optional<int16_t> action, std::optional<int16_t> count,
                    const Rule* rules, _ZORRC_STRUCT& rc) {
    return ZORDefineAutoFldr(conn, session, ptr(action), ptr(count), rules, &rc);
}

// Adds two rules that share their four type ids, then tries a duplicate and an unknown type, and
// finally updates one rule and deletes the other. The last table comparison depends on the two
// failed calls having stored nothing.
TEST_F(ItemTypeTest, AutoFolderingRules) {
    Rule rules[2] = {rule(1), rule(-5)};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(defineRules(conn, &session, ACTION_ADD, 2, rules, rc), 0) << trace();
    const Values in = inputs("ZORDEFINEAUTOFLDR");
    // Action, count and the two parts of the stream.
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(Values(in.begin(), in.begin() + 2), (Values{1, 2}));
    // Eight elements per rule, with no structure id in front. Numbers 55 and 37 occur twice,
    // source before target, so the order of writing gives them their meaning. The negative values
    // test the sign in both LONG and SHORT elements.
    EXPECT_EQ(streamOf("ZORDEFINEAUTOFLDR", 12),
              (Strings{"55 LONG 4 1000", "37 LONG 4 1000", "55 LONG 4 1000", "37 LONG 4 1001", "109 LONG 4 1",
                       "16 LONG 4 2", "36 LONG 4 3", "110 SHORT 2 4", "55 LONG 4 1000", "37 LONG 4 1000",
                       "55 LONG 4 1000", "37 LONG 4 1001", "109 LONG 4 -5", "16 LONG 4 -4", "36 LONG 4 -3",
                       "110 SHORT 2 -2"}));
    EXPECT_EQ(server.table("AUTOFOLDER"),
              (Rows{{1000, 1000, 1000, 1001, 1, 2, 3, 4}, {1000, 1000, 1000, 1001, -5, -4, -3, -2}}));

    // A rule that exists already is the database's duplicate key; a type the server lacks is refused.
    EXPECT_EQ(defineRules(conn, &session, ACTION_ADD, 1, rules, rc), 7015);
    EXPECT_EQ(codesOf(rc), (Codes{7015, 0, -803, 0}));
    Rule stray = rule(9);
    stray.lTargetCompTypeID = 4242;
    // The component type 4242 is in no table. The server's own code comes back as it is, not
    // turned into the 7015 of a database error.
    EXPECT_EQ(defineRules(conn, &session, ACTION_ADD, 1, &stray, rc), zorls::kUnknownDefinition);
    // An update changes the settings of a rule, a delete removes it.
    rules[0].lLinkType = 7;
    // The link type sent is 7 while the stored rule has 1, and the rule is still found: the link
    // type is a setting and not part of what identifies a rule.
    ASSERT_EQ(defineRules(conn, &session, ACTION_UPDATE, 1, rules, rc), 0);
    // The pointer starts at the second rule with a count of 1, so the first one, just updated, is
    // kept.
    ASSERT_EQ(defineRules(conn, &session, ACTION_DELETE, 1, &rules[1], rc), 0);
    EXPECT_EQ(server.table("AUTOFOLDER"), (Rows{{1000, 1000, 1000, 1001, 7, 2, 3, 4}}));
    EXPECT_EQ(server.log().unendedCalls(), "");
}

// Refusals of this call end with the exit entry, unlike those for views. Whether a message comes
// before it depends on the check: the missing action is told only under flow tracing, and an
// unknown action has no message at all.
TEST_F(ItemTypeTest, AutoFolderingRefusals) {
    writePerr();
    NoAccessPage page;
    Rule rules[1] = {rule(1)};
    const char* f = "ZORDefineAutoFldr";
    struct Case {
        const char* what;
        // The trace bits for the case. The first two cases differ in nothing else and so show what
        // flow tracing adds.
        unsigned bits;
        std::optional<int16_t> action, count;
        const Rule* rules;
        int32_t rc;
        Strings messages;
    } cases[] = {
        {"no action, all bits off", 0, std::nullopt, 1, rules, 7123, {}},
        {"no action under flow", ZOR_TRACE_FLOW, std::nullopt, 1, rules, 7123, {"Invalid pointer to action"}},
        {"action 0", 0, 0, 1, rules, 7102, {}},
        {"no count", 0, 1, std::nullopt, rules, 7123, {"Invalid pointer to number of links"}},
        {"count -1", 0, 1, -1, rules, 7123, {"Invalid number of links"}},
        {"no rules", 0, 1, 0, nullptr, 7123, {"Invalid pointer to auto link structure"}},
        {"two rules counted, one readable", 0, 2, 2, page.lastReadable<Rule>(), 7123,
         {"Invalid pointer to auto link structure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        ZORTraceInit(conn, static_cast<short>(c.bits), 0, 0, nullptr);
        // Has to follow ZORTraceInit, so that the trace compared holds nothing but the entries of
        // the call.
        clearLog();
        _ZORRC_STRUCT rc{};
        const int32_t ret = defineRules(conn, &session, c.action, c.count, c.rules, rc);
        // The Entry line is written under flow tracing and precedes the messages; with the bits
        // off the trace starts with a message or directly with the exit.
        std::string want = c.bits != 0 ? entry(f, "Entry") : "";
        expectRefused(ret, rc, c.rc, want + entries(f, c.messages, true, c.rc));
    }
}

// Two ways of running out of memory for each of the two calls: the stream starts but cannot grow,
// or it cannot be created. Both return 7000 and send nothing, but they differ in what the trace
// tells.
TEST_F(ItemTypeTest, ViewsAndRulesThatCannotBeStreamed) {
    // Gives the return code 7000 a name that the trace can print: the expected text below ends
    // with ZOR_RC_NO_MEMORY, the name defined here.
    zortest::writeFile(cwd.file("ZORPERR.H"), "#define ZOR_RC_NO_MEMORY 7000\n");
    const Rule rules[1] = {rule(1)};
    for (bool view : {true, false}) {
        SCOPED_TRACE(view ? "view" : "rule");
        resetServer();
        zor::streamAllocationSeam(12, 2);  // the buffers start, the first element does not fit
        _ZORRC_STRUCT rc{};
        // The result block is not checked here, as the codes also appear in the trace text; for a
        // view it stays inside the helper's result.
        const int32_t ret = view ? defineView(conn, &session, {}).ret
                                 : defineRules(conn, &session, ACTION_ADD, 1, rules, rc);
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(ret, 7000);
        EXPECT_TRUE(calls().empty());
        const char* f = view ? "ZORDefineItemTypeView" : "ZORDefineAutoFldr";
        // The writer reports first, then the call with its four codes. No exit entry comes after
        // them, since the whole trace is compared.
        EXPECT_EQ(trace(), entry("ZORParmStore", "Parse/Build") +
                               "   --> < Init -> Error reallocating blob; size: 32712>\n" +
                               entry(f, "Data stream build error") +
                               "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n");
        // No stream at all: 7000 at once.
        resetServer();
        // With 0 as the second value not even the first allocation succeeds, whereas the 2 above
        // let the stream begin.
        zor::streamAllocationSeam(0, 0);
        const int32_t none = view ? defineView(conn, &session, {}).ret
                                  : defineRules(conn, &session, ACTION_ADD, 1, rules, rc);
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(none, 7000);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(trace().find(" TIME Exit"), std::string::npos) << "at once: " << trace();
    }
}

}  // namespace
