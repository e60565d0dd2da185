// Component types, their attribute settings and component views: what each call checks, the
// streams as the test server decodes them, and what the server keeps.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/admin.h"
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
using Attr = _ZORDEFINECOMPATTR_STRUCT;
using ForeignKey = _ZORDEFINE_FOREIGN_KEY_STRUCT;
using ViewAttr = _ZORCOMPVIEWATTR_STRUCT;
using Strings = std::vector<std::string>;

// A COMPATTRS row of `type` for attribute `attr`: everything else zero or empty.
zorls::Row attrRow(int64_t type, int64_t attr) {
    // The row mirrors the stream's record with the type id in front: type, attribute, composite 0,
    // sequence 1, then 26 settings, 30 columns in all. Tests index into it, so column 3 is the
    // sequence, 8 the default value, 21 the UDF name and 24 the constraint name.
    zorls::Row r{type, attr, 0, 1};
    // S and L mark numeric columns and both become 0, C marks a text column and becomes an empty
    // string. The letters follow the field order of the attribute record from the flags on, so a
    // changed letter or order shifts the indexes the tests use.
    for (const char kind : std::string("SSLLCSLLLLCCCCCCCCCSCSLLCS")) r.push_back(kind == 'C' ? Value("") : Value(0));
    return r;
}

// The two attribute records the stream tests send. The second has empty texts, a constraint name
// that fills its field without a terminator and padding bytes that are not zero.
void fillAttributes(Attr (&a)[2]) {
    // The parameter is a reference to the array, so sizeof covers both records and not a pointer.
    // The first record is then cleared as a whole, while the second keeps the 'X' bytes wherever
    // no field is assigned.
    std::memset(a, 'X', sizeof a);
    a[0] = Attr{};
    a[0].lAttrID = 1001;
    a[0].lCompositeAttrID = 0;
    a[0].sSequenceNum = 1;
    a[0].sAttrFlags = 3;
    a[0].sDefaultType = 4;
    a[0].lMinimumValue = -5;
    a[0].lMaximumValue = 500;
    std::strcpy(a[0].szDefaultValue, "dflt");
    a[0].sBaseViewRepItem = 6;
    a[0].lCCSID = 850;
    a[0].lModelCCSID = 1208;
    a[0].lMinChanges = 7;
    a[0].lCommitCount = 8;
    std::strcpy(a[0].szLanguageCode, "EN_US");
    std::strcpy(a[0].szFormat, "TEXT");
    std::strcpy(a[0].szUpdateFreq, "D(*)H(*)M(0)");
    std::strcpy(a[0].szIndexDir, "/idx");
    std::strcpy(a[0].szWorkingDir, "/work");
    std::strcpy(a[0].szModelName, "model");
    std::strcpy(a[0].szModelFile, "model.txt");
    std::strcpy(a[0].szUDFName, "UDF1");
    std::strcpy(a[0].szUDFSchema, "SCH");
    a[0].sForeignKeyPart = 1;
    std::strcpy(a[0].szConstraintName, "FK1");
    a[0].sColumnSeq = 2;
    a[0].lTargetAttrID = 1002;
    a[0].lTargetAttrGroupID = 9;
    std::strcpy(a[0].szColumnName, "COL1");
    a[0].sRefAttrDeleteRule = 11;
    // Field by field over the 'X' bytes: the padding stays 'X'.
    Attr& b = a[1];
    // The value 77 appears nowhere in kSecondAttr: this field is not part of what is sent, and a
    // call that sent it would break the comparison.
    b.lStruct = 77;
    b.lAttrID = 1002;
    b.lCompositeAttrID = 1000;
    b.sSequenceNum = 2;
    b.sAttrFlags = b.sDefaultType = 0;
    b.lMinimumValue = b.lMaximumValue = 0;
    // Only the first byte of each text is cleared and the rest stays 'X'. A call that took the
    // length from the field size instead of the terminator would send those bytes, where
    // kSecondAttr expects a length of 0.
    for (char* t : {b.szDefaultValue, b.szLanguageCode, b.szFormat, b.szUpdateFreq, b.szIndexDir, b.szWorkingDir,
                    b.szModelName, b.szModelFile, b.szUDFName, b.szUDFSchema, b.szColumnName})
        t[0] = '\0';
    // Negative values here and in the delete rule check that the sign survives the two-byte
    // element: the server must read "17 SHORT 2 -2" and "131 SHORT 2 -1".
    b.sBaseViewRepItem = -2;
    b.lCCSID = b.lModelCCSID = b.lMinChanges = b.lCommitCount = 0;
    b.sForeignKeyPart = 0;
    // With no terminator the length must come from the field itself. All 19 characters are
    // expected as "130 CHAR 19", without running on into the bytes of the next field.
    std::memset(b.szConstraintName, 'K', sizeof b.szConstraintName);
    b.sColumnSeq = 0;
    b.lTargetAttrID = b.lTargetAttrGroupID = 0;
    b.sRefAttrDeleteRule = -1;
}

// The two records as the server reads them, element by element.
const Strings kFirstAttr = {
    "16 LONG 4 1001",     "36 LONG 4 0",         "94 SHORT 2 1",      "17 SHORT 2 3",
    "30 SHORT 2 4",       "34 LONG 4 -5",        "35 LONG 4 500",     "31 CHAR 4 \"dflt\"",
    "17 SHORT 2 6",       "21 LONG 4 850",       "65 LONG 4 1208",    "64 LONG 4 7",
    "29 LONG 4 8",        "57 CHAR 5 \"EN_US\"", "46 CHAR 4 \"TEXT\"", "103 CHAR 12 \"D(*)H(*)M(0)\"",
    "48 CHAR 4 \"/idx\"", "108 CHAR 5 \"/work\"", "67 CHAR 5 \"model\"", "66 CHAR 9 \"model.txt\"",
    "101 CHAR 4 \"UDF1\"", "102 CHAR 3 \"SCH\"",  "133 SHORT 2 1",     "130 CHAR 3 \"FK1\"",
    "135 SHORT 2 2",      "16 LONG 4 1002",      "36 LONG 4 9",       "28 CHAR 4 \"COL1\"",
    "131 SHORT 2 11"};
// Each text gives element id, kind, length and value. Ids repeat within a record: 17 stands for
// the flags and again for sBaseViewRepItem, 16 and 36 for the attribute and again for its target.
// So an element is known by its position, and the 29 entries must keep the order of the fields.
const Strings kSecondAttr = {
    "16 LONG 4 1002", "36 LONG 4 1000", "94 SHORT 2 2",  "17 SHORT 2 0",  "30 SHORT 2 0",  "34 LONG 4 0",
    "35 LONG 4 0",    "31 CHAR 0 \"\"", "17 SHORT 2 -2", "21 LONG 4 0",   "65 LONG 4 0",   "64 LONG 4 0",
    "29 LONG 4 0",    "57 CHAR 0 \"\"", "46 CHAR 0 \"\"", "103 CHAR 0 \"\"", "48 CHAR 0 \"\"", "108 CHAR 0 \"\"",
    "67 CHAR 0 \"\"", "66 CHAR 0 \"\"", "101 CHAR 0 \"\"", "102 CHAR 0 \"\"", "133 SHORT 2 0",
    "130 CHAR 19 \"KKKKKKKKKKKKKKKKKKK\"", "135 SHORT 2 0", "16 LONG 4 0", "36 LONG 4 0", "28 CHAR 0 \"\"",
    "131 SHORT 2 -1"};
// The positions of the 22 elements a modification sends.
constexpr size_t kModifyPositions[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 28};

// Fills two keys that add a reference, one ordinary and one at the limits: a name without a
// terminator, an empty table name, a negative delete rule and the longest schema name used here.
// kKeys holds what the server must read from them.
void fillKeys(ForeignKey (&k)[2]) {
    // As with the attributes, the bytes of the second key that no field assignment reaches stay
    // 'X', so reading past a text or into the padding would show in the stream.
    std::memset(k, 'X', sizeof k);
    k[0] = ForeignKey{};
    k[0].sForeignKeyAction = 1;
    std::strcpy(k[0].szConstraintName, "FK1");
    k[0].sDeleteRule = 2;
    k[0].sUpdateRule = 3;
    k[0].lTargetCompTypeID = 1000;
    std::strcpy(k[0].szTargetTableName, "BOOKS");
    std::strcpy(k[0].szTableSchemaName, "ZORADMIN");
    k[1].sForeignKeyAction = 1;
    std::memset(k[1].szConstraintName, 'N', sizeof k[1].szConstraintName);
    k[1].sDeleteRule = -1;
    k[1].sUpdateRule = 0;
    k[1].lTargetCompTypeID = 999;
    k[1].szTargetTableName[0] = '\0';
    // 128 characters and then a terminator at index 128, in contrast to the constraint name above,
    // which has none. The expected element is "89 CHAR 128".
    std::memset(k[1].szTableSchemaName, 'S', 128);
    k[1].szTableSchemaName[128] = '\0';
}
// Seven elements for each key in the order of the fields, so 14 for the two keys. An empty table
// name is still sent, as an element of length 0, which keeps the positions of the elements after
// it.
const Strings kKeys = {"134 SHORT 2 1", "130 CHAR 3 \"FK1\"", "131 SHORT 2 2", "132 SHORT 2 3", "129 LONG 4 1000",
                       "98 CHAR 5 \"BOOKS\"", "89 CHAR 8 \"ZORADMIN\"", "134 SHORT 2 1",
                       "130 CHAR 19 \"NNNNNNNNNNNNNNNNNNN\"", "131 SHORT 2 -1", "132 SHORT 2 0", "129 LONG 4 999",
                       "98 CHAR 0 \"\"", "89 CHAR 128 \"" + std::string(128, 'S') + "\""};

// The first list is taken by value, so appending to it leaves the shared constants such as
// kFirstAttr unchanged for the other tests.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The arguments of ZORDefineCompType; a pointer argument left empty is passed as NULL.
struct TypeArgs {
    // The defaults make up a complete add that the checks accept, so a test names just what it
    // changes. Designated initializers must follow the order of declaration, so moving a member
    // here breaks the tests that name it together with its neighbours.
    std::optional<int16_t> action = ACTION_ADD;
    const char* language = "ENU";
    std::optional<int32_t> id = 0;
    const char* name = "Page";
    const char* desc = "One page";
    std::optional<int32_t> itemType = 1000, parent = 0;
    std::optional<int16_t> cardMin = 0, cardMax = 10, deleteRule = 1, typeClass = 2;
    std::optional<int16_t> keyCount = 0;
    const ForeignKey* keys = nullptr;
    std::optional<int16_t> attrCount = 0;
    const Attr* attrs = nullptr;
};

// What a call left behind: its return value, the return structure and the two arguments it may
// write to, the type id and the attribute count.
struct TypeResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
    int16_t attrCount;
};

// The arguments come by value because the call writes through the pointers to the id and the
// attribute count. It writes into this copy, so a table of cases can stay const, and the values
// are read back from the copy after the call. An id or count passed as NULL is reported as 0.
TypeResult defineType(void* conn, void* session, TypeArgs a) {
    TypeResult r{};
    r.ret = ZORDefineCompType(conn, session, ptr(a.action), a.language, ptr(a.id), a.name, a.desc, ptr(a.itemType),
                              ptr(a.parent), ptr(a.cardMin), ptr(a.cardMax), ptr(a.deleteRule), ptr(a.typeClass),
                              ptr(a.keyCount), a.keys, ptr(a.attrCount), a.attrs, &r.rc);
    r.id = a.id.value_or(0);
    r.attrCount = a.attrCount.value_or(0);
    return r;
}

// The same scheme for ZORDefineCompView: the defaults are an add to type 1000 that is accepted,
// and std::nullopt turns an argument into a NULL pointer.
struct ViewArgs {
    std::optional<int16_t> action = ACTION_ADD;
    const char* language = "ENU";
    std::optional<int32_t> id = 0;
    const char* name = "Pages";
    const char* desc = "All pages";
    std::optional<int32_t> type = 1000;
    std::optional<int16_t> count = 0;
    const ViewAttr* attrs = nullptr;
};

struct ViewResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
};

// As in defineType, the call writes the id into the local copy. A caller sees a new id in
// ViewResult and not in the arguments it passed.
ViewResult defineView(void* conn, void* session, ViewArgs a) {
    ViewResult r{};
    r.ret = ZORDefineCompView(conn, session, ptr(a.action), a.language, ptr(a.id), a.name, a.desc, ptr(a.type),
                              ptr(a.count), a.attrs, &r.rc);
    r.id = a.id.value_or(0);
    return r;
}

class ComponentTest : public admintest::AdminTest {
protected:
    // The base reset runs first and the tables are set after it, so each test or case that calls
    // this starts from the same rows. Many expectations depend on them: the highest type id and
    // the highest view id are both 1000, so the first add of either kind yields 1001.
    void resetServer() override {
        AdminTest::resetServer();
        server.setTable("ATTRIBUTES", {{1001, "ENU", "Width", "", 496, 4, 0, 0}, {1002, "ENU", "Height", "", 496, 4, 0, 0}});
        // Columns are id, language, name, description, item type, parent, minimum, maximum, delete
        // rule, class and user. Type 999 serves the tests of system definitions, and 1000 is the
        // one a user may change.
        server.setTable("COMPTYPES", {{999, "ENU", "System", "", 999, 0, 0, 1, 0, 0, "ZORADMIN"},
                                      {1000, "ENU", "Book", "A book", 1000, 0, 0, 1, 0, 0, "u"}});
        // The row order matters: index 1 is attribute 1001 of type 1000, which ModifyChecks reads
        // back, and the attributes of a newly added type start at index 3.
        server.setTable("COMPATTRS", {attrRow(999, 1001), attrRow(1000, 1001), attrRow(1000, 1002)});
        // 500 and 999 are the system views ViewChecks tries to change, 1000 is a user's view on
        // type 1000.
        server.setTable("COMPVIEWS", {{500, "ENU", "System view", "", 999, "ZORADMIN"},
                                      {999, "ENU", "Last system view", "", 999, "ZORADMIN"},
                                      {1000, "ENU", "Books", "", 1000, "u"}});
    }
};

// ---- component types -----------------------------------------------------------------------------

TEST_F(ComponentTest, AnAddSendsBothStreamsAsTheServerReadsThem) {
    Attr attrs[2];
    fillAttributes(attrs);
    ForeignKey keys[2];
    fillKeys(keys);
    Attr attrsBefore[2];
    ForeignKey keysBefore[2];
    // Copied with memcpy and later compared with memcmp, because an assignment of the structures
    // need not carry over the padding bytes that fillAttributes set to 'X'.
    std::memcpy(attrsBefore, attrs, sizeof attrs);
    std::memcpy(keysBefore, keys, sizeof keys);

    // The id 5 goes in although an add gets its number from the server. The test can so tell the
    // value sent, 5, from the value written back, 1001.
    const TypeResult r = defineType(conn, &session, {.id = 5, .keyCount = 2, .keys = keys, .attrCount = 2, .attrs = attrs});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.id, 1001);
    EXPECT_EQ(r.rc.lParam1, 1001);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    EXPECT_EQ(std::memcmp(attrs, attrsBefore, sizeof attrs), 0) << "the caller's records are only read";
    EXPECT_EQ(std::memcmp(keys, keysBefore, sizeof keys), 0);

    const std::vector<Value> in = inputs("ZORDEFINECOMPTYPE");
    // Eleven scalars, two inputs for the key stream, the attribute count, two for the attribute
    // stream and the id: 11 + 2 + 1 + 2 + 1 = 17. Hence the attribute count is at index 13 and the
    // id at index 16.
    ASSERT_EQ(in.size(), 17u);
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 11),
              (std::vector<Value>{1, "ENU", "Page", "One page", 1000, 0, 0, 10, 1, 2, 2}));
    EXPECT_EQ(in[13], Value(2));
    EXPECT_EQ(in[16], Value(5)) << "the caller's id goes in marker 26";
    const Strings fk = streamOf("ZORDEFINECOMPTYPE", 21);
    EXPECT_EQ(fk.size(), 14u);
    EXPECT_EQ(fk, kKeys);
    const Strings sent = streamOf("ZORDEFINECOMPTYPE", 24);
    // 29 elements for each of the two records. The size is checked on its own so that a lost or
    // doubled element is told apart from a wrong value.
    EXPECT_EQ(sent.size(), 58u);
    EXPECT_EQ(sent, concat(kFirstAttr, kSecondAttr));
    EXPECT_EQ(server.streamErrors(), Strings{});

    // What the server keeps: the type in the language, its attributes and keys in order.
    const std::vector<zorls::Row> types = server.table("COMPTYPES");
    ASSERT_EQ(types.size(), 3u);
    // The new type follows the two rows of resetServer, so it is at index 2. The key count and the
    // id 5 that were sent are not part of the row.
    EXPECT_EQ(types[2], (zorls::Row{1001, "ENU", "Page", "One page", 1000, 0, 0, 10, 1, 2, "u"}));
    const std::vector<zorls::Row> kept = server.table("COMPATTRS");
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[3].at(0), Value(1001));
    EXPECT_EQ(kept[3].at(8), Value("dflt"));
    // The name without a terminator is kept in full as 19 characters, so neither the stream nor
    // the server cut it.
    EXPECT_EQ(kept[4].at(24), Value(std::string(19, 'K')));
    const std::vector<zorls::Row> fks = server.table("FOREIGNKEYS");
    ASSERT_EQ(fks.size(), 2u);
    EXPECT_EQ(fks[0], (zorls::Row{1001, 1, "FK1", 2, 3, 1000, "BOOKS", "ZORADMIN"}));

    // Changing the attribute settings of the new type: 22 elements each, in the same order.
    Attr changed[2];
    std::memcpy(changed, attrs, sizeof attrs);
    int32_t id = 1001;
    int16_t count = 2;
    _ZORRC_STRUCT rc{};
    // The language is passed empty, and the first input checked below is still "ENU": an empty
    // language is replaced before the call is sent.
    ASSERT_EQ(ZORModifyCompAttr(conn, &session, "", &id, &count, changed, &rc), 0) << trace();
    Strings modified;
    // The expected stream is picked from the lists of the add instead of being written out again.
    // Left out are position 2, the sequence, and 22 to 27, from the foreign-key part to the column
    // name. That leaves 29 - 7 = 22 elements a record and 44 in all.
    for (const Strings* rec : {&kFirstAttr, &kSecondAttr})
        for (size_t k : kModifyPositions) modified.push_back((*rec)[k]);
    const Strings got = streamOf("ZORMODIFYCOMPATTR", 13);
    EXPECT_EQ(got.size(), 44u);
    EXPECT_EQ(got, modified);
    const std::vector<Value> in2 = inputs("ZORMODIFYCOMPATTR");
    EXPECT_EQ(std::vector<Value>(in2.begin(), in2.begin() + 3), (std::vector<Value>{"ENU", 1001, 2}));
    EXPECT_EQ(std::memcmp(changed, attrs, sizeof attrs), 0);
}

TEST_F(ComponentTest, DefineChecks) {
    writePerr();
    NoAccessPage page;
    // Each pair holds the longest text that is accepted and the shortest one that is refused: 18
    // and 19 for the name, 254 and 255 for the description.
    const std::string name18(18, 'n'), name19(19, 'n'), desc254(254, 'd'), desc255(255, 'd');
    // The cases show two ways to fail. A wrong length of language, name or description ends the
    // call at once with no exit entry. Bad pointers and counts are collected, so three of them
    // give three messages and then one exit entry. With no id and a name of 19, the pointer
    // message is written first and the length error then ends the call.
    struct Case {
        const char* what;
        TypeArgs args;
        int32_t rc;
        Strings messages;  // in order
        bool exitEntry;
    } cases[] = {
        {"name of 18, description of 254", {.name = name18.c_str(), .desc = desc254.c_str()}, 0, {}, false},
        {"empty name and description", {.name = "", .desc = ""}, 0, {}, false},
        {"name of 19", {.name = name19.c_str()}, 7123, {"Invalid pointer/length to Component type name"}, false},
        {"description of 255", {.desc = desc255.c_str()}, 7123,
         {"Invalid pointer/length to Component description name"}, false},
        {"language EN", {.language = "EN"}, 7123, {"Invalid length to language code"}, false},
        {"language ENUS before the name", {.language = "ENUS", .name = name19.c_str()}, 7123,
         {"Invalid length to language code"}, false},
        {"no action: the message under flow only", {.action = std::nullopt}, 7123, {}, true},
        {"action 4", {.action = 4}, 7102, {}, true},
        {"action 0", {.action = 0}, 7102, {}, true},
        {"three pointers on add", {.itemType = std::nullopt, .cardMax = std::nullopt, .typeClass = std::nullopt}, 7123,
         {"Invalid pointer to component type item type id", "Invalid pointer to cardinality max",
          "Invalid pointer to component type class"},
         true},
        {"no id, then a name of 19: at once",
         {.id = std::nullopt, .name = name19.c_str()}, 7123,
         {"Invalid pointer to component type id", "Invalid pointer/length to Component type name"}, false},
        {"no id and no parent", {.id = std::nullopt, .parent = std::nullopt}, 7123,
         {"Invalid pointer to component type id", "Invalid pointer to parent component type id"}, true},
        {"attribute count -1", {.attrCount = -1}, 7123, {"Invalid number of attributes"}, true},
        {"foreign-key count -1", {.keyCount = -1}, 7123, {"Invalid number of foreign keys"}, true},
        {"no foreign-key count", {.keyCount = std::nullopt}, 7123, {"Invalid pointer to number of foreign keys"}, true},
        {"no attribute count", {.attrCount = std::nullopt}, 7123, {"Invalid pointer to number of attributes"}, true},
        {"two attributes, none given", {.attrCount = 2}, 7123, {"Invalid pointer to ZORDEFINECOMPATTR_STRUCT"}, true},
        {"two attributes, one readable", {.attrCount = 2, .attrs = page.lastReadable<Attr>()}, 7123,
         {"Invalid pointer to ZORDEFINECOMPATTR_STRUCT"}, true},
        {"two keys, one readable", {.keyCount = 2, .keys = page.lastReadable<ForeignKey>()}, 7123,
         {"Invalid pointer to ZORDEFINE_FOREIGN_KEY_STRUCT"}, true},
        {"update without the counts' arrays: only what counts is read",
         {.action = 2, .id = 1000, .keyCount = 0, .keys = page.as<ForeignKey>(), .attrCount = 0,
          .attrs = page.as<Attr>()},
         0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        const TypeResult r = defineType(conn, &session, c.args);
        EXPECT_EQ(r.ret, c.rc);
        EXPECT_EQ(codesOf(r.rc), (Codes{c.rc, 0, 0, 0}));
        // Sent and accepted must go together: the server sees a call exactly when the expected
        // code is 0.
        EXPECT_EQ(!calls().empty(), c.rc == 0);
        if (c.rc == 0) continue;
        // Stricter than the empty call list: a refused call must not have bound even one
        // parameter.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing sent";
        EXPECT_EQ(r.rc.lParam1, 0);
        std::string want;
        for (const std::string& m : c.messages) want += entry("ZORDefineCompType", m);
        if (c.exitEntry) want += exitEntry("ZORDefineCompType", c.rc);
        // The trace is compared as a whole, so an additional message, a changed order or an
        // unexpected exit entry fails the case too.
        EXPECT_EQ(trace(), want);
    }
}

TEST_F(ComponentTest, NoActionPointerIsToldUnderFlowAndNoStreamStarts) {
    // Stream tracing is switched on beside flow so that a started stream would leave its mark in
    // the trace, which is compared in full below.
    ZORTraceInit(conn, ZOR_TRACE_FLOW | ZOR_TRACE_STREAM, 0, 0, nullptr);
    writePerr();
    // Drops what was traced up to here, so that the comparison starts with the entry of the call
    // under test.
    clearLog();
    const TypeResult r = defineType(conn, &session, {.action = std::nullopt});
    EXPECT_EQ(r.ret, 7123);
    const char* f = "ZORDefineCompType";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Invalid pointer to action") + exitEntry(f));

    // Three pointers on add: three messages, one exit entry, and no stream was started.
    clearLog();
    const TypeResult three =
        defineType(conn, &session, {.itemType = std::nullopt, .cardMax = std::nullopt, .typeClass = std::nullopt});
    EXPECT_EQ(three.ret, 7123);
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Invalid pointer to component type item type id") +
                           entry(f, "Invalid pointer to cardinality max") +
                           entry(f, "Invalid pointer to component type class") + exitEntry(f));
}

TEST_F(ComponentTest, InputEntriesStandInForWhatTheyCannotRead) {
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    writePerr();
    clearLog();
    // Two attributes are announced but the array stays NULL. The input entries are written before
    // the check refuses the call, so they have to cope with a pointer that cannot be read.
    const TypeResult r = defineType(conn, &session, {.attrCount = 2});
    EXPECT_EQ(r.ret, 7123);
    const char* f = "ZORDefineCompType";
    std::string record;
    const char* labels[] = {"AttrID          ", "CompositeAttrID ", "SequenceNum     ", "AttrFlags       ",
                            "DefaultType     ", "MinimumValue    ", "MaximumValue    ", "DefaultValue    ",
                            "BaseViewRepItem "};
    // Each of the nine values is replaced by a line with its label and its number, 1 to 9. The
    // numbering starts again for the second record, which is why the same text is expected twice.
    for (int i = 0; i < 9; ++i) record += zor::format("   %sZORTrace value %d has invalid pointer\n\n", labels[i], i + 1);
    EXPECT_EQ(trace(), entry(f, "Input") +
                           "   Action          1\n"
                           "   Language        <ENU>\n"
                           "   CompTypeId      0\n"
                           "   CompTypeName    <Page>\n"
                           "   CompTypeDesc    <One page>\n"
                           "   ItemTypeId      1000\n"
                           "   ParentCompId    0\n"
                           "   CardinalityMin  0\n"
                           "   CardinalityMax  10\n"
                           "   DeleteRule      1\n"
                           "   CompTypeClass   2\n"
                           "   NumOfAttrs      2\n" +
                           entry(f, "Input") + record + entry(f, "Input") + record +
                           entry(f, "Invalid pointer to ZORDEFINECOMPATTR_STRUCT") + exitEntry(f));
}

TEST_F(ComponentTest, ADeleteSendsKeysButNoAttributes) {
    ForeignKey keys[2];
    fillKeys(keys);
    // 3 is the delete action, here for the keys as well as for the type in the call below.
    keys[0].sForeignKeyAction = keys[1].sForeignKeyAction = 3;
    Attr attrs[5] = {};
    // The scalars a delete does not check go as they stand, a NULL one as SQL NULL.
    const std::string long19(19, 'n');
    // A name of 19 characters, which an add refuses, passes here and is cut to 18 when it is sent.
    // The NULL description and item type arrive as SQL NULL, while the scalars left at their
    // defaults arrive with their values.
    const TypeResult r = defineType(conn, &session,
                                    {.action = 3, .id = 1000, .name = long19.c_str(), .desc = nullptr,
                                     .itemType = std::nullopt, .keyCount = 2, .keys = keys, .attrCount = 5,
                                     .attrs = attrs});
    ASSERT_EQ(r.ret, 0) << trace();
    // Five attributes were offered. The call sets the caller's variable to 0, so code that uses
    // the count again after a delete must not expect its old value.
    EXPECT_EQ(r.attrCount, 0) << "the caller's count is written";
    EXPECT_EQ(r.rc.lParam1, 0);
    const std::vector<Value> in = inputs("ZORDEFINECOMPTYPE");
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 11),
              (std::vector<Value>{3, "ENU", std::string(18, 'n'), Value(), Value(), 0, 0, 10, 1, 2, 2}));
    EXPECT_EQ(in[13], Value(0)) << "marker 23";
    EXPECT_EQ(streamOf("ZORDEFINECOMPTYPE", 21).size(), 14u);
    // The attribute stream is still part of the call, but it has no elements. The key stream
    // checked above keeps its 14.
    EXPECT_EQ(streamOf("ZORDEFINECOMPTYPE", 24), Strings{});
    EXPECT_EQ(server.table("COMPTYPES").size(), 1u);

    // A failed delete has written the count all the same; a pointer it cannot read is refused.
    NoAccessPage page;
    // The function is called directly from here on, because these cases need an unreadable pointer
    // and a check of the caller's own count variable.
    int16_t action = 3, count = 4, keyCount = 0;
    int32_t id = 4711;
    _ZORRC_STRUCT rc{};
    // Id 4711 is in no table, so the call passes the checks and the server refuses it. The NULL
    // scalars and the count of 4 without an array do not stop a delete.
    EXPECT_EQ(ZORDefineCompType(conn, &session, &action, "ENU", &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &keyCount, nullptr, &count, nullptr, &rc),
              zorls::kUnknownDefinition);
    EXPECT_EQ(count, 0);
    count = 4;
    clearLog();
    // The parent id points to the page that cannot be read. A NULL in the same place was accepted
    // just before, so a delete refuses unreadable pointers but not absent ones.
    EXPECT_EQ(ZORDefineCompType(conn, &session, &action, "ENU", &id, nullptr, nullptr, nullptr, page.as<int32_t>(),
                                nullptr, nullptr, nullptr, nullptr, &keyCount, nullptr, &count, nullptr, &rc),
              7123);
    EXPECT_EQ(count, 0);
    EXPECT_NE(trace().find(" TIME Invalid pointer to parent component type id\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find(" TIME Exit\n"), std::string::npos);
    // Without its id a delete still says it sends no attribute.
    count = 4;
    // The count is 0 again although the id is refused, so it is written before the check of the id
    // can end the call. Moving that step behind the checks would break this.
    EXPECT_EQ(ZORDefineCompType(conn, &session, &action, "ENU", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &keyCount, nullptr, &count, nullptr, &rc),
              7123);
    EXPECT_EQ(count, 0);
}

TEST_F(ComponentTest, UpdateAndFailedBindings) {
    // An update changes the names in its language and the numbers everywhere; lParam1 stays 0.
    TypeResult r = defineType(conn, &session, {.action = 2, .language = "FRA", .id = 1000, .name = "Livre", .desc = ""});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.rc.lParam1, 0);
    // The ENU row keeps its texts, but maximum, delete rule and class change from 1, 0, 0 to 10,
    // 1, 2. The texts belong to one language, the numbers to the type.
    EXPECT_EQ(server.table("COMPTYPES")[1], (zorls::Row{1000, "ENU", "Book", "A book", 1000, 0, 0, 10, 1, 2, "u"}));
    // There was no FRA row for type 1000 before: the update adds one with the new names and the
    // same numbers.
    EXPECT_EQ(server.table("COMPTYPES")[2], (zorls::Row{1000, "FRA", "Livre", "", 1000, 0, 0, 10, 1, 2, "u"}));

    // A failed binding ends the call without an exit entry at markers 3, 15 and 25, but with one
    // at marker 26, the id, which is the last one bound.
    struct Case {
        int marker;
        bool exitEntry;
    } cases[] = {{3, false}, {15, false}, {25, false}, {26, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        resetServer();
        server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(c.marker));
        r = defineType(conn, &session, {});
        EXPECT_EQ(r.ret, 7015);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(trace().find(" TIME Exit\n") != std::string::npos, c.exitEntry) << trace();
        // The failure comes before anything is executed, so there is no transaction to end.
        // Compare the refusal by the server below, which does roll back.
        EXPECT_EQ(server.log().rollbacks() + server.log().commits(), 0);
    }
    // The server refuses what it does not know; the call rolls back.
    resetServer();
    int16_t one = 1;
    // The key is well formed but refers to type 4711, which is in no table. The call's own checks
    // let it through and the server has to refuse it.
    ForeignKey key{};
    key.sForeignKeyAction = 1;
    key.lTargetCompTypeID = 4711;
    r = defineType(conn, &session, {.keyCount = one, .keys = &key});
    EXPECT_EQ(r.ret, zorls::kUnknownDefinition);
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
}

TEST_F(ComponentTest, ModifyChecks) {
    writePerr();
    Attr attrs[2];
    fillAttributes(attrs);
    attrs[1].szConstraintName[0] = '\0';  // not sent by a modification either way
    Attr longFormat[1] = {attrs[0]};
    std::memset(longFormat[0].szFormat, 'F', 31);  // 31 characters, no terminator
    Attr openDefault[1] = {attrs[0]};
    std::memset(openDefault[0].szDefaultValue, 'v', sizeof openDefault[0].szDefaultValue);
    Attr udf18[1] = {attrs[0]};
    // 18 characters and a terminator is a UDF name that must pass. The sequence is set to 9 so
    // that the last check can prove it is not stored.
    std::memset(udf18[0].szUDFName, 'U', 18);
    udf18[0].sSequenceNum = 9;
    udf18[0].szUDFName[18] = '\0';
    NoAccessPage page;
    // A record whose last field lies on the page that cannot be read.
    Attr* cut = reinterpret_cast<Attr*>(page.as<char>() - offsetof(Attr, sRefAttrDeleteRule));
    // Copies just the bytes in front of the last field. The record is placed so that this field
    // begins exactly where the unreadable page does, and copying the whole structure would fault
    // in the test itself.
    std::memcpy(cut, &attrs[0], offsetof(Attr, sRefAttrDeleteRule));
    // A null message means the call reaches the server, which need not mean success: 46665 is
    // within the accepted range but unknown to the server, so it is sent and fails there. 46666 is
    // refused before anything is sent.
    struct Case {
        const char* what;
        int32_t id;
        int16_t count;
        const Attr* records;
        int32_t rc;
        const char* message;
        bool exitEntry;
    } cases[] = {
        {"999", 999, 2, attrs, 7123, "Cannot modify system defined Component Type ID", true},
        {"46666", 46666, 2, attrs, 7123, "Invalid Component Type ID value", true},
        {"1000", 1000, 2, attrs, 0, nullptr, false},
        {"46665", 46665, 0, nullptr, zorls::kUnknownDefinition, nullptr, true},
        {"count -1", 1000, -1, attrs, 7123, "Invalid number of attributes", true},
        {"count 0, no records", 1000, 0, nullptr, 0, nullptr, false},
        {"a format of 31", 1000, 1, longFormat, 7123, "Invalid pointer/length to ruk format", false},
        {"an unterminated default", 1000, 1, openDefault, 7123, "Invalid pointer/length to attribute default value",
         false},
        {"a UDF name of 18", 1000, 1, udf18, 0, nullptr, false},
        {"no records for a count of 1", 1000, 1, nullptr, 7123, "Invalid pointer to attributeID", true},
        {"the last field unreadable", 1000, 1, cut, 7123, "Invalid pointer to RefAttrDeleteRule", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        int32_t id = c.id;
        int16_t count = c.count;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORModifyCompAttr(conn, &session, "ENU", &id, &count, c.records, &rc), c.rc);
        const std::string t = trace();
        if (c.message) {
            // Compares the first line alone, since the exit entry is checked separately below. If
            // the trace has no line end, find gives npos, npos + 1 wraps to 0 and the text
            // compared is empty, so the case fails as it should.
            EXPECT_EQ(t.substr(0, t.find('\n') + 1), entry("ZORModifyCompAttr", c.message));
            EXPECT_TRUE(calls().empty());
            EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
        } else {
            EXPECT_EQ(calls(), Strings{"ZORMODIFYCOMPATTR"});
        }
        EXPECT_EQ(t.find(" TIME Exit\n") != std::string::npos, c.exitEntry) << t;
    }
    // The settings the server kept.
    resetServer();
    int32_t id = 1000;
    int16_t count = 1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORModifyCompAttr(conn, &session, nullptr, &id, &count, udf18, &rc), 0);
    // Row 1 is attribute 1001 of type 1000, the one udf18 names, and column 21 is the UDF name.
    // The language was passed as NULL, which the call accepts.
    EXPECT_EQ(server.table("COMPATTRS")[1].at(21), Value(std::string(18, 'U')));
    EXPECT_EQ(server.table("COMPATTRS")[1].at(3), Value(1)) << "the sequence is not a setting";
}

TEST_F(ComponentTest, StreamsThatCannotBeBuiltSendNothing) {
    // Defines a name for code 7000, which the expected entries show in angle brackets after the
    // return codes.
    zortest::writeFile(cwd.file("ZORPERR.H"), "#define ZOR_RC_NO_MEMORY 7000\n");
    Attr attrs[2];
    fillAttributes(attrs);
    ForeignKey keys[2];
    fillKeys(keys);
    ViewAttr viewAttr{};
    viewAttr.lAttributeID = 1001;
    enum Which { Define, Modify, View };
    // Starting a stream takes two allocations. With 0 the first stream fails, with 2 the key
    // stream starts and the attribute stream does not. A start size of 16 is too small for a
    // record, so the stream has to grow while it is built, and that fails once the allowed
    // allocations are used up: 2 for the first stream, 4 when both have started.
    struct Case {
        const char* what;
        Which which;
        uint32_t bufferSize;  // of a stream's start (0: as the call asks)
        int allocations;      // that succeed
        int32_t rc;
        std::string entry;    // "": the call's own entries say nothing more
    } cases[] = {
        {"define: no foreign-key stream", Define, 0, 0, 7000, ""},
        {"define: no attribute stream", Define, 0, 2, 7000, ""},
        {"define: a foreign key", Define, 16, 2, 7000,
         entry("ZORDefineCompType", "Data stream build error - foreign keys") +
             "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n"},
        {"define: an attribute", Define, 16, 4, 7000,
         entry("ZORDefineCompType", "Data stream build error - attributes") +
             "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n"},
        {"modify: no stream", Modify, 0, 0, 7000, ""},
        {"modify: an attribute", Modify, 16, 2, 7004, entry("ZORModifyCompAttr", "ZORParmBuild() Error.")},
        {"view: no stream", View, 0, 0, 7000, ""},
        {"view: an attribute", View, 16, 2, 7000,
         entry("ZORDefineCompView", "Data stream build error") +
             "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n"},
    };
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Set after the reset and directly before the call, so that the counted allocations are
        // those of the call under test.
        zor::streamAllocationSeam(c.bufferSize, c.allocations);
        int32_t ret = 0;
        _ZORRC_STRUCT rc{};
        if (c.which == Define) {
            // Keys would have to grow the first stream and use up an allocation meant for the
            // attribute stream. With a count of 0 both streams start and the failure falls on the
            // first attribute.
            const int16_t keyCount = c.allocations == 4 ? 0 : 2;  // the attributes' case: no key to build
            ret = defineType(conn, &session, {.keyCount = keyCount, .keys = keys, .attrCount = 2, .attrs = attrs}).ret;
        } else if (c.which == Modify) {
            int32_t id = 1000;
            int16_t count = 1;
            ret = ZORModifyCompAttr(conn, &session, "ENU", &id, &count, attrs, &rc);
        } else {
            ret = defineView(conn, &session, {.count = 1, .attrs = &viewAttr}).ret;
        }
        // Put back before the results are checked, so that the limit does not reach into the next
        // case or another test.
        zor::streamAllocationSeam(0, -1);
        // A record that cannot be built gives 7004 from ZORModifyCompAttr, while the two define
        // calls pass on the stream's own 7000.
        EXPECT_EQ(ret, c.rc);
        EXPECT_TRUE(calls().empty());
        const std::string t = trace();
        if (!c.entry.empty()) {
            EXPECT_NE(t.find(c.entry), std::string::npos) << t;
        }
        const char* function = c.which == Define ? "ZORDefineCompType"
                               : c.which == Modify ? "ZORModifyCompAttr"
                                                   : "ZORDefineCompView";
        // Flow tracing is on, so this asks for the absence of an exit entry under the setting that
        // would show it.
        EXPECT_EQ(t.find(entry(function, "Exit")), std::string::npos) << "at once: " << t;
    }
}

// ---- component views ---------------------------------------------------------------------------

TEST_F(ComponentTest, ViewChecks) {
    // 15 characters is the longest view name that is accepted, shorter than the 18 of a type name.
    const std::string name15(15, 'v'), name16(16, 'v');
    // The system views are guarded by action and language: an update of 500 is refused in ENU,
    // also when ENU comes from the session, but is sent for FRA, while deleting 999 is refused in
    // FRA too. Unlike a type, a view does not accept an empty name or description.
    struct Case {
        const char* what;
        ViewArgs args;
        const char* message;  // nullptr: sent
    } cases[] = {
        {"update 500 in ENU", {.action = 2, .id = 500}, "Invalid Component View ID - System Pre-defined"},
        {"update 500 in the session's ENU", {.action = 2, .language = nullptr, .id = 500},
         "Invalid Component View ID - System Pre-defined"},
        {"update 500 in an empty language", {.action = 2, .language = "", .id = 500},
         "Invalid Component View ID - System Pre-defined"},
        {"update 500 in FRA", {.action = 2, .language = "FRA", .id = 500}, nullptr},
        {"delete 999", {.action = 3, .language = "FRA", .id = 999}, "Invalid Component View ID - System Pre-defined"},
        {"delete 1000", {.action = 3, .id = 1000, .name = nullptr, .desc = nullptr, .type = std::nullopt}, nullptr},
        {"add to 999", {.type = 999}, "Invalid Component Type ID - System Pre-defined"},
        {"add to 1000", {}, nullptr},
        {"add without its id variable", {.id = std::nullopt}, "Invalid pointer to Component View ID"},
        {"action 0", {.action = 0}, "Invalid value to psAction"},
        {"action 4", {.action = 4}, "Invalid value to psAction"},
        {"no action", {.action = std::nullopt}, "Invalid pointer to psAction"},
        {"language EN", {.language = "EN"}, "Invalid length to language code"},
        {"name of 15", {.name = name15.c_str()}, nullptr},
        {"name of 16", {.name = name16.c_str()}, "Invalid pointer/length to Comp View Name"},
        {"empty name", {.action = 2, .id = 1000, .name = ""}, "Invalid pointer/length to Comp View Name"},
        {"empty description", {.desc = ""}, "Invalid pointer/length to Comp View Description"},
        {"add without a type", {.type = std::nullopt}, "Invalid pointer to Component Type ID"},
        {"add without a count", {.count = std::nullopt}, "Invalid pointer to number of view attributes"},
        {"add with a count of -1", {.count = -1}, "Invalid number of view attributes"},
        {"add of two attributes, none given", {.count = 2}, "Invalid pointer to ZORCOMPVIEWATTR_STRUCT"},
        {"update without type and count", {.action = 2, .id = 1000, .type = std::nullopt, .count = std::nullopt},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        const ViewResult r = defineView(conn, &session, c.args);
        if (c.message == nullptr) {
            EXPECT_EQ(calls(), Strings{"ZORDEFINECOMPVIEW"});
            EXPECT_EQ(r.ret, 0) << trace();
            continue;
        }
        EXPECT_EQ(r.ret, 7123);
        EXPECT_EQ(codesOf(r.rc), (Codes{7123, 0, 0, 0}));
        EXPECT_TRUE(calls().empty());
        // One message and nothing else: a view call stops at its first error and does not collect
        // several as ZORDefineCompType does.
        EXPECT_EQ(trace(), entry("ZORDefineCompView", c.message)) << "at once: no exit entry";
    }
}

TEST_F(ComponentTest, WhatEachViewActionSends) {
    ViewAttr attrs[3];
    // The third record is never filled in and stays all 'X'. It is offered to the update and the
    // delete below, whose streams must stay empty.
    std::memset(attrs, 'X', sizeof attrs);
    attrs[0] = ViewAttr{};
    attrs[0].lAttributeID = 1001;
    attrs[0].lCompositeAttrID = 0;
    attrs[0].sAttributeFlags = 3;
    attrs[0].sOperator = 4;
    std::strcpy(attrs[0].szCompareValue, "A*");
    attrs[1].lAttributeID = 1002;
    attrs[1].lCompositeAttrID = 1000;
    attrs[1].sAttributeFlags = -1;
    attrs[1].sOperator = 0;
    // Fills the field to its end, so the element must be 255 characters long and stop there
    // without a terminator.
    std::memset(attrs[1].szCompareValue, 'c', sizeof attrs[1].szCompareValue);  // no terminator
    ViewAttr before[3];
    std::memcpy(before, attrs, sizeof attrs);

    // Add: the new id back, marker 12 an output only, two records of five elements.
    ViewResult r = defineView(conn, &session, {.id = 4711, .count = 2, .attrs = attrs});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.id, 1001);
    EXPECT_EQ(r.rc.lParam1, 1001);
    std::vector<Value> in = inputs("ZORDEFINECOMPVIEW");
    // The third value is SQL NULL although 4711 was passed: for an add the id is an output and the
    // caller's value is not sent.
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 7),
              (std::vector<Value>{1, "ENU", Value(), "Pages", "All pages", 1000, 2}));
    const Strings sent = streamOf("ZORDEFINECOMPVIEW", 17);
    EXPECT_EQ(sent, (Strings{"16 LONG 4 1001", "36 LONG 4 0", "17 SHORT 2 3", "139 SHORT 2 4", "140 CHAR 2 \"A*\"",
                             "16 LONG 4 1002", "36 LONG 4 1000", "17 SHORT 2 -1", "139 SHORT 2 0",
                             "140 CHAR 255 \"" + std::string(255, 'c') + "\""}));
    EXPECT_EQ(std::memcmp(attrs, before, sizeof attrs), 0);
    EXPECT_EQ(server.table("VIEWATTRS")[0], (zorls::Row{1001, 1, 1001, 0, 3, 4, "A*"}));

    // Update with three attributes in the array: none is sent, 15 and 16 NULL, an empty stream.
    const std::vector<Value> emptyStream = {std::string(1, '\0'),
                                            Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10))};
    // Type 1000, a count of 3 and three records are passed along, but an update changes just the
    // names. The id, an output for the add, is now an input.
    r = defineView(conn, &session, {.action = 2, .id = 1001, .name = "Seiten", .desc = "Alle", .count = 3, .attrs = attrs});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.rc.lParam1, 0);
    in = inputs("ZORDEFINECOMPVIEW");
    // All nine inputs are compared: seven scalars and the two that make up a stream. The stream is
    // sent even when it is empty, so the number of markers is the same for every action.
    EXPECT_EQ(in, (std::vector<Value>{2, "ENU", 1001, "Seiten", "Alle", Value(), Value(), emptyStream[0],
                                      emptyStream[1]}));
    // Delete of 1000: 13 to 16 NULL, an empty stream.
    r = defineView(conn, &session, {.action = 3, .id = 1000, .count = 3, .attrs = attrs});
    ASSERT_EQ(r.ret, 0) << trace();
    in = inputs("ZORDEFINECOMPVIEW");
    // The name and description of the defaults are passed here as well, yet a delete sends them as
    // NULL together with type and count.
    EXPECT_EQ(in, (std::vector<Value>{3, "ENU", 1000, Value(), Value(), Value(), Value(), emptyStream[0],
                                      emptyStream[1]}));
    // Three seeded views, one added and one deleted. The update of 1001 was in the language it
    // already had and added no row.
    EXPECT_EQ(server.table("COMPVIEWS").size(), 3u);
}

TEST_F(ComponentTest, AViewRecordOfTheWrongShapeIsRefused) {
    // A view attribute without its comparison value, sent by a call of this test.
    _ZORRC_STRUCT rc{};
    // The call is put together by hand because ZORDefineCompView itself builds five elements for
    // each attribute and could not send a record of four.
    zor::Call call("ZORDefineCompView", conn, &session, &rc);
    ASSERT_EQ(call.prepareCall("ZORDEFINECOMPVIEW", 18), 0);
    zor::StreamHolder stream(conn, &rc);
    ASSERT_EQ(stream.start(), 0);
    const int32_t attr = 1001, composite = 0;
    const int16_t flags = 0, op = 0;
    // Four elements, without the comparison value, element 140, that closes a proper record.
    // Building succeeds, since the stream does not know the shape the procedure expects.
    ASSERT_EQ(zor::ZORParmBuild(stream.get(), {zor::pe::i32(16, attr), zor::pe::i32(36, composite),
                                               zor::pe::i16(17, flags), zor::pe::i16(139, op)}),
              0);
    int16_t action = 1, count = 1;
    int32_t id = 0, type = 1000;
    char language[4] = "ENU";
    // Eight entries for markers 10 to 18, in the order the view call uses: the id is marker 12,
    // and the stream at the end takes both 17 and 18. The order must stay as it is, because an
    // entry's place decides its marker.
    const zor::MarkerSpec markers[] = {
        {.kind = zor::MarkerKind::SmallInt, .value = &action},
        {.kind = zor::MarkerKind::Char, .value = language, .size = 3},
        {.kind = zor::MarkerKind::Integer, .value = &id, .io = zor::Io::Out},
        {.kind = zor::MarkerKind::Char, .value = const_cast<char*>("Odd"), .size = 15},
        {.kind = zor::MarkerKind::Char, .value = const_cast<char*>("Odd"), .size = 254},
        {.kind = zor::MarkerKind::Integer, .value = &type},
        {.kind = zor::MarkerKind::SmallInt, .value = &count},
        {.kind = zor::MarkerKind::Stream, .value = stream.get()},
    };
    ASSERT_FALSE(zor::bindMarkers(call, markers));
    EXPECT_EQ(call.execute("Call"), ZOR_RC_SQL_ERROR);
    // One error that names the procedure shows that the call failed because of the stream's shape
    // and not for some other reason. The view table must still hold its three seeded rows.
    ASSERT_EQ(server.streamErrors().size(), 1u);
    EXPECT_NE(server.streamErrors()[0].find("ZORDEFINECOMPVIEW"), std::string::npos) << server.streamErrors()[0];
    EXPECT_EQ(server.table("COMPVIEWS").size(), 3u);
}

TEST_F(ComponentTest, DefinedTypesAndViewsCanBeBuilt) {
    Attr attrs[2];
    fillAttributes(attrs);
    TypeResult t = defineType(conn, &session, {.attrCount = 2, .attrs = attrs});
    ASSERT_EQ(t.ret, 0) << trace();
    ViewAttr va{};
    va.lAttributeID = 1002;
    // The view is defined on the type just added. Types and views are numbered separately, so both
    // ids are 1001.
    ViewResult v = defineView(conn, &session, {.type = t.id, .count = 1, .attrs = &va});
    ASSERT_EQ(v.ret, 0) << trace();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORBuildCompType(conn, &session, &t.id, &rc), 0);
    EXPECT_EQ(ZORGenerateAccessModule(conn, &session, &t.id, &rc), 0);
    EXPECT_EQ(ZORBuildCompView(conn, &session, &v.id, &rc), 0);
    // The rows stand in the order of the calls. Type and view share the number 1001, so the
    // procedure name is what tells the entries apart.
    EXPECT_EQ(server.table("BUILDS"), (std::vector<zorls::Row>{{"ZORBUILDCOMPTYPE", 1001, Value()},
                                                               {"ZORGENACCESSMODULE", 1001, Value()},
                                                               {"ZORBUILDCOMPVIEW", 1001, Value()}}));
    // A deleted type is built no more.
    int16_t keys = 0;
    // A count of 2 without an array would be refused for an add. A delete ignores it and sends no
    // attributes.
    t = defineType(conn, &session, {.action = 3, .id = t.id, .keyCount = keys, .attrCount = 2});
    ASSERT_EQ(t.ret, 0) << trace();
    EXPECT_EQ(ZORBuildCompType(conn, &session, &t.id, &rc), zorls::kUnknownDefinition);

    // Ids go up to 46665: past the last one nothing more is added.
    server.setTable("COMPTYPES", {{46665, "ENU", "Last", "", 1000, 0, 0, 1, 0, 0, "u"}});
    server.setTable("COMPVIEWS", {{46665, "ENU", "Last", "", 46665, "u"}});
    EXPECT_EQ(defineType(conn, &session, {.name = "Beyond"}).ret, zorls::kInvalidRequest);
    // The view refers to type 46665, which exists in the table set above. The refusal therefore
    // comes from the exhausted view ids and not from an unknown type.
    EXPECT_EQ(defineView(conn, &session, {.name = "Beyond", .type = 46665}).ret, zorls::kInvalidRequest);
    EXPECT_EQ(server.table("COMPTYPES").size(), 1u);
    EXPECT_EQ(server.table("COMPVIEWS").size(), 1u);
}

}  // namespace
