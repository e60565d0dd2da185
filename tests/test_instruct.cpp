// The instruct codec without a database: what each encoder appends (read back by the test server's
// own stream decoder), its refusals, and what the decoders make of replies written by the test
// server's own writer, complete or cut short.
#include <functional>

#include "items/instruct.h"
#include "items_fixture.h"
#include "tempdir.h"

namespace {

using namespace itemtest;
namespace in = zor::instruct;

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// ---- the records ---------------------------------------------------------------------------------

// An item with everything an instruct record can hold:
//   base item (check-in/out 1, version 2) -> root component "C-ROOT" with two attributes
//   -> one child type (view 3301) -> component "C-KID"; two replicas; a text-index reference.
struct Records {
    char text[3] = "AB";
    _ZOR_ATTRIBUTEVALUE_INSTRUCT attrs[2]{};
    _ZOR_COMPONENT_INSTRUCT root{}, kid{};
    _ZOR_CHILDTYPE_INSTRUCT type{};
    _ZOR_CREATE_BASEITEM_INSTRUCT base{};
    _ZOR_REPLICA_INSTRUCT replicas[2] = {{11, 12, 1}, {21, 22, 2}};
    _ZOR_RUKREF_INSTRUCT ref{};
    _ZOR_CREATE_ITEM_INSTRUCT item{};
    _ZOR_UPDATE_ITEM_INSTRUCT update{};

    Records() {
        attrs[0] = {101, 0, 5, ATTRTYPE_VARCHAR, {}};  // the text goes by its own length, 2
        attrs[0].AttributeValue.pszValue = text;
        attrs[1] = {102, 1, -1, ATTRTYPE_INTEGER, {}};  // null: no value element
        root = {ACTION_ADD, "C-ROOT", "", 2, attrs, 1, &type};
        type = {3301, 3201, 1, &kid};
        kid = {ACTION_UPDATE, "C-KID", "C-ROOT", 0, nullptr, 0, nullptr};
        base = {"API1", 5, 3001, 3101, 3201, 1, 77, 0, "ITEM-1", "CMP-1", 2, 0, &root};
        ref = {"RUK-ITEM", 3,        "USER1", "rm.example", "COLL", "obj.pdf", "TOKEN-SECRET", "access",
               "KEY-SECRET", 1234.0, 8080,    2,            "PRF",  9,         1};
        item = {&base, 1, 4, 6, 2, replicas, 1, &ref};
        update = {&item, 3, 1};
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
};

// The lines of Records' pieces as the server reads them.
std::vector<std::string> baseLines(bool destroyFlag = true, int16_t componentFlag = 0) {
    std::vector<std::string> v = {"180 CHAR 4 \"API1\"", "93 LONG 4 5",    "55 LONG 4 3001", "138 LONG 4 3101",
                                  "38 LONG 4 3201",      "177 SHORT 2 1", "136 LONG 4 77"};
    if (destroyFlag) v.push_back("212 SHORT 2 0");
    append(v, {"53 CHAR 6 \"ITEM-1\"", "33 CHAR 5 \"CMP-1\"", "107 SHORT 2 2",
               "176 SHORT 2 " + std::to_string(componentFlag)});
    return v;
}

std::vector<std::string> treeLines() {
    return {"15 SHORT 2 1",      "33 CHAR 6 \"C-ROOT\"", "77 CHAR 0 \"\"",      "69 SHORT 2 2",
            "16 LONG 4 101",     "36 LONG 4 0",          "18 LONG 4 5",         "19 SHORT 2 448",
            "20 CHAR 2 \"AB\"",  "16 LONG 4 102",        "36 LONG 4 1",         "18 LONG 4 -1",
            "19 SHORT 2 496",    "68 SHORT 2 1",         "38 LONG 4 3301",      "38 LONG 4 3201",
            "70 SHORT 2 1",      "15 SHORT 2 2",         "33 CHAR 5 \"C-KID\"", "77 CHAR 6 \"C-ROOT\"",
            "69 SHORT 2 0",      "68 SHORT 2 0"};
}

std::vector<std::string> createFieldLines(int replicas = 2, int16_t refFlag = 1) {
    std::vector<std::string> v = {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6",
                                  "181 SHORT 2 " + std::to_string(replicas)};
    if (replicas == 2)
        append(v, {"161 SHORT 2 11", "162 SHORT 2 12", "182 SHORT 2 1", "161 SHORT 2 21", "162 SHORT 2 22",
                   "182 SHORT 2 2"});
    v.push_back("100 SHORT 2 " + std::to_string(refFlag));
    return v;
}

std::vector<std::string> refLines() {
    return {"53 CHAR 8 \"RUK-ITEM\"", "107 SHORT 2 3",
            "105 CHAR 5 \"USER1\"",   "51 CHAR 10 \"rm.example\"",
            "26 CHAR 4 \"COLL\"",     "44 CHAR 7 \"obj.pdf\"",
            "92 CHAR 12 \"TOKEN-SECRET\"", "10 CHAR 6 \"access\"",
            "43 CHAR 10 \"KEY-SECRET\"",   "87 DOUBLE 8 1.23400000000000000000000000000000e+03",
            "83 LONG 4 8080",         "14 SHORT 2 2",
            "84 CHAR 3 \"PRF\""};
}

// ---- the fixture ---------------------------------------------------------------------------------

class Codec : public ::testing::Test {
protected:
    zortest::TempCwd cwd;
    _ZORCONNECTSTRUCT conn{};
    _ZOR_STRUCT_SESSION session{};
    _ZORRC_STRUCT rc{};
    zor::_ZORPARMLOB_STRUCT ps{};

    void SetUp() override {
        conn.lStructID = ZOR_STRUCTID_CONNECTION;
        std::strcpy(conn.szTraceFile, "codec.log");
        ASSERT_EQ(zor::ZORParmInitForBuildTr(&ps, &conn), 0);
    }
    void TearDown() override { zor::ZORParmFree(&ps); }

    zor::ItemContext ctx() { return {&conn, &session, &rc}; }
    std::string trace() const { return zortest::readFile(cwd.file("codec.log")); }
    // Starts the stream anew (and the trace file).
    void restart() {
        zor::ZORParmFree(&ps);
        ASSERT_EQ(zor::ZORParmInitForBuildTr(&ps, &conn), 0);
        std::remove(cwd.file("codec.log").c_str());
        rc = {};
    }
    // What the stream holds so far, as the server reads it.
    std::vector<std::string> lines() {
        zor::ZORParmPrepareToSend(&ps);
        return show(st::decode(std::string_view(ps.pClob, ps.lClobOffset), std::string_view(ps.pBlob, ps.lBlobOffset))
                        .elements);
    }
};

// ---- encoders ------------------------------------------------------------------------------------

TEST_F(Codec, TheItemTypeClassSelectsTheCreateFields) {
    Records r;
    r.base.bComponent = 1;
    std::vector<std::string> withTree = baseLines(true, 1);
    append(withTree, treeLines());
    std::vector<std::string> full = withTree;
    append(full, createFieldLines());
    append(full, refLines());
    const struct {
        int16_t cls;
        const std::vector<std::string>& expect;
    } cases[] = {{0, withTree}, {1, full}, {2, withTree}, {3, full}, {4, withTree}, {-1, withTree}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        restart();
        ASSERT_EQ(in::buildCreateItemInCLOB(ctx(), &r.item, c.cls, &ps), 0) << trace();
        EXPECT_EQ(lines(), c.expect);
    }
    // A class-1 record without replicas or reference ends 181 (0), 100 (0); the update record adds
    // the new version and the flag.
    restart();
    r.base.bComponent = 0;
    r.item.sNumOfReplicas = 0;
    r.item.bRUKRef = 0;
    r.item.pReplica = nullptr;
    r.item.pRUKRef = nullptr;
    ASSERT_EQ(in::buildUpdateItemInCLOB(ctx(), &r.update, 1, &ps), 0) << trace();
    std::vector<std::string> expect = baseLines();
    append(expect, createFieldLines(0, 0));
    append(expect, {"107 SHORT 2 3", "106 SHORT 2 1"});
    EXPECT_EQ(lines(), expect);
}

TEST_F(Codec, FixedFieldsGoUpToTheirTerminatorAndNeverPastTheirWidth) {
    Records r;
    std::memset(r.base.szAPIVersion, 'V', sizeof r.base.szAPIVersion);  // no terminator at all
    std::memset(r.base.szItemID, 'I', sizeof r.base.szItemID);
    std::memcpy(r.base.szComponentID, "C\0garbage", 10);
    ASSERT_EQ(in::buildCreateBaseItemInCLOB(ctx(), &r.base, &ps), 0) << trace();
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], "180 CHAR 128 \"" + std::string(128, 'V') + "\"");
    EXPECT_EQ(got[8], "53 CHAR 26 \"" + std::string(26, 'I') + "\"");
    EXPECT_EQ(got[9], "33 CHAR 1 \"C\"");
}

TEST_F(Codec, AttributeValues) {
    char date[] = "2024-01-31", empty[] = "";
    char blob[] = {0, 1, char(0xFF)};
    struct Case {
        int16_t type;
        int32_t length;
        char* text;
        int32_t l;
        double d;
        int32_t code;
        std::vector<std::string> value;  // after the four elements 16, 36, 18, 19
    } cases[] = {
        {ATTRTYPE_DATE, 99, date, 0, 0, 0, {"20 CHAR 10 \"2024-01-31\""}},  // by its text, not its length
        {ATTRTYPE_LVARCHAR, 0, empty, 0, 0, 0, {"20 CHAR 0 \"\""}},
        {ATTRTYPE_INTEGER, 4, nullptr, -1, 0, 0, {"20 LONG 4 -1"}},
        {ATTRTYPE_SMALLINT, 2, nullptr, 7, 0, 0, {"20 SHORT 2 7"}},
        {ATTRTYPE_DECIMAL, 8, nullptr, 0, -0.125, 0, {"20 DOUBLE 8 -1.25000000000000000000000000000000e-01"}},
        {ATTRTYPE_BLOB, 3, blob, 0, 0, 0, {"20 BINARY 3 00 01 ff"}},
        // A null value is the four elements alone, whatever the type.
        {ATTRTYPE_VARCHAR, -1, nullptr, 0, 0, 0, {}},
        {ATTRTYPE_BLOB, -1, nullptr, 0, 0, 0, {}},
        {ATTRTYPE_DATALINK, -1, nullptr, 0, 0, 0, {}},
        {ATTRTYPE_DATALINK, 0, nullptr, 0, 0, ZOR_RC_UNSUPPORTED_ATTR_TYPE, {}},
        {ATTRTYPE_ROWID, 4, nullptr, 0, 0, ZOR_RC_UNSUPPORTED_ATTR_TYPE, {}},
        {ATTRTYPE_CHAR, 2, nullptr, 0, 0, ZOR_RC_INVALID_PARAMETER, {}},  // no text to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " length " + std::to_string(c.length));
        restart();
        _ZOR_ATTRIBUTEVALUE_INSTRUCT a{7, 8, c.length, c.type, {}};
        if (c.type == ATTRTYPE_INTEGER) a.AttributeValue.lValue = c.l;
        else if (c.type == ATTRTYPE_SMALLINT) a.AttributeValue.sValue = static_cast<short>(c.l);
        else if (c.type == ATTRTYPE_DECIMAL) a.AttributeValue.dValue = c.d;
        else a.AttributeValue.pszValue = c.text;
        EXPECT_EQ(in::buildAttrCLOB(ctx(), &a, &ps), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        std::vector<std::string> expect = {"16 LONG 4 7", "36 LONG 4 8", "18 LONG 4 " + std::to_string(c.length),
                                           "19 SHORT 2 " + std::to_string(c.type)};
        append(expect, c.value);
        EXPECT_EQ(lines(), expect);
        if (c.code == ZOR_RC_UNSUPPORTED_ATTR_TYPE) {
            EXPECT_NE(trace().find("ZOR datastream build error"), std::string::npos);
        }
    }
}

TEST_F(Codec, ComponentAndChildTypeCounts) {
    const std::vector<std::string> head = {"15 SHORT 2 1", "33 CHAR 1 \"C\"", "77 CHAR 1 \"P\""};
    struct Case {
        const char* what;
        int16_t attrs, types, components;  // components: of the one child type, when types is 1
        int32_t code;
        const char* message;
        std::vector<std::string> tail;  // after the three ids
    } cases[] = {
        {"no attributes, no child types", 0, 0, 0, 0, nullptr, {"69 SHORT 2 0", "68 SHORT 2 0"}},
        {"attributes -1", -1, 0, 0, ZOR_RC_NEGATIVE_NUM_ATTRS, "Error - NumOfAttrs < 0", {"69 SHORT 2 -1"}},
        {"child types -1", 0, -1, 0, ZOR_RC_NEGATIVE_NUM_CHILD_TYPES, "Error- NumOfChildTypes < 0",
         {"69 SHORT 2 0", "68 SHORT 2 -1"}},
        {"a child type without components", 0, 1, 0, 0, nullptr,
         {"69 SHORT 2 0", "68 SHORT 2 1", "38 LONG 4 5", "38 LONG 4 6", "70 SHORT 2 0"}},
        {"a child type with components -1", 0, 1, -1, ZOR_RC_INVALID_PARAMETER,
         "Error - Invalid pChildType->sNumOfComponents < 0.",
         {"69 SHORT 2 0", "68 SHORT 2 1", "38 LONG 4 5", "38 LONG 4 6", "70 SHORT 2 -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        _ZOR_CHILDTYPE_INSTRUCT type{5, 6, c.components, nullptr};
        _ZOR_COMPONENT_INSTRUCT comp{ACTION_ADD, "C", "P", c.attrs, nullptr, c.types, &type};
        EXPECT_EQ(in::buildCompCLOB(ctx(), &comp, &ps), c.code);
        std::vector<std::string> expect = head;
        append(expect, c.tail);
        EXPECT_EQ(lines(), expect);
        if (c.message) { EXPECT_NE(trace().find(c.message), std::string::npos) << trace(); }
    }
}

TEST_F(Codec, PartActions) {
    NoAccessPage page;
    Records r;
    r.item.sNumOfReplicas = 0;
    r.item.bRUKRef = 0;
    std::vector<std::string> add = {"15 SHORT 2 1", "149 LONG 4 9"};
    append(add, baseLines());
    append(add, createFieldLines(0, 0));  // a document part: class 3
    std::vector<std::string> upd = {"15 SHORT 2 2", "149 LONG 4 9"};
    append(upd, baseLines());
    append(upd, createFieldLines(0, 0));
    append(upd, {"107 SHORT 2 3", "106 SHORT 2 1"});
    std::vector<std::string> del = {"15 SHORT 2 3", "149 LONG 4 9"};
    append(del, baseLines());
    for (int16_t action : {1, 2, 3, 4, 0, -1}) {
        SCOPED_TRACE(action);
        restart();
        // Only the record the action names is read: the others are unreadable.
        _ZOR_PART_INSTRUCT part{action, 9, page.as<_ZOR_CREATE_ITEM_INSTRUCT>(), page.as<_ZOR_UPDATE_ITEM_INSTRUCT>(),
                                page.as<_ZOR_CREATE_BASEITEM_INSTRUCT>()};
        if (action == 1) part.pAddPart = &r.item;
        if (action == 2) part.pUpdPart = &r.update;
        if (action == 3) part.pDelPart = &r.base;
        ASSERT_EQ(in::buildPartInCLOB(ctx(), &part, &ps), 0) << trace();
        const std::vector<std::string> other = {"15 SHORT 2 " + std::to_string(action), "149 LONG 4 9"};
        EXPECT_EQ(lines(), action == 1 ? add : action == 2 ? upd : action == 3 ? del : other);
    }
}

TEST_F(Codec, PartsMayNotMakeVersionsOfADocumentThatMakesNone) {
    struct Case {
        int16_t doc, part;
        int16_t action;
        int32_t code;
    } cases[] = {
        {1, 0, ACTION_UPDATE, 0},
        {1, 1, ACTION_UPDATE, 0},
        {0, 0, ACTION_UPDATE, 0},
        {0, 1, ACTION_UPDATE, ZOR_RC_INVALID_PARAMETER},
        {0, 1, ACTION_DELETE, 0},  // only a part update carries a version flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.doc) + "/" + std::to_string(c.part) + " action " + std::to_string(c.action));
        restart();
        Records docRecords, partRecords;
        docRecords.update.sVersionFlag = c.doc;
        partRecords.update.sVersionFlag = c.part;
        _ZOR_PART_INSTRUCT parts[2] = {{ACTION_ADD, 1, &partRecords.item, nullptr, nullptr},
                                       {c.action, 2, nullptr, &partRecords.update, &partRecords.base}};
        _ZOR_UPDATE_DOCPART_INSTRUCT doc{&docRecords.update, 2, parts};
        EXPECT_EQ(in::buildDocPartInCLOB(ctx(), &doc, 0, &ps), c.code);
        EXPECT_EQ(trace().find("Versioning of parts only but not the document is invalid") != std::string::npos,
                  c.code != 0)
            << trace();
    }
}

TEST_F(Codec, TheCreateDocumentVariant) {
    NoAccessPage page;
    for (int16_t api : {0, 1}) {
        SCOPED_TRACE(api);
        restart();
        Records doc, part;
        doc.base.bComponent = 1;
        part.base.bComponent = 1;
        if (api == 0) {  // nothing behind the flags is read
            doc.base.pComponent = page.as<_ZOR_COMPONENT_INSTRUCT>();
            part.base.pComponent = page.as<_ZOR_COMPONENT_INSTRUCT>();
            part.item.pRUKRef = page.as<_ZOR_RUKREF_INSTRUCT>();
        }
        // Part actions do not matter: each part goes as its create-item record.
        _ZOR_PART_INSTRUCT parts[1] = {{4, 7, &part.item, nullptr, nullptr}};
        _ZOR_CREATE_DOCPART_INSTRUCT record{&doc.item, 1, parts};
        ASSERT_EQ(in::buildPrepareCrtDocCLOB(ctx(), &record, api, &ps), 0) << trace();
        std::vector<std::string> expect = baseLines(false, 1);  // the document: its base item alone
        if (api) append(expect, treeLines());
        append(expect, {"150 SHORT 2 1", "15 SHORT 2 4", "149 LONG 4 7"});
        append(expect, baseLines(false, 1));
        if (api) append(expect, treeLines());
        append(expect, createFieldLines());
        if (api) append(expect, refLines());
        EXPECT_EQ(lines(), expect);
    }
}

TEST_F(Codec, EveryPointerACountOrFlagNamesIsCheckedFirst) {
    NoAccessPage page;
    struct Case {
        const char* what;
        std::function<void(Records&)> change;
        int32_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no base item", [](Records& r) { r.item.pBaseItem = nullptr; }, 7123,
         "Error - Invalid pointer: pItem->pBaseItem."},
        {"no root component",
         [](Records& r) {
             r.base.bComponent = 1;
             r.base.pComponent = nullptr;
         },
         7123, "Error - Invalid pointer: pBaseItem->pComponent."},
        {"no attribute list",
         [](Records& r) {
             r.base.bComponent = 1;
             r.root.pAttributeValueList = nullptr;
         },
         ZOR_RC_INVALID_ATTR_LIST, "Error - Invalid pointer: pComponent->pAttributeValueList."},
        {"an attribute list ending in unreadable memory",
         [&](Records& r) {
             r.base.bComponent = 1;
             auto* last = page.lastReadable<_ZOR_ATTRIBUTEVALUE_INSTRUCT>();
             *last = r.attrs[1];
             r.root.pAttributeValueList = last;
         },
         ZOR_RC_INVALID_ATTR_LIST, "Error - Invalid pointer: pComponent->pAttributeValueList."},
        {"no text of a text attribute",
         [](Records& r) {
             r.base.bComponent = 1;
             r.attrs[0].AttributeValue.pszValue = nullptr;
         },
         7123, "Error - Invalid pointer: pAttributeStruct->pszValue."},
        {"no child types",
         [](Records& r) {
             r.base.bComponent = 1;
             r.root.pChildTypeIn = nullptr;
         },
         ZOR_RC_INVALID_CHILD_TYPE_LIST, "Error - Invalid pointer: pComponent->pChildTypeIn."},
        {"no components of a child type",
         [](Records& r) {
             r.base.bComponent = 1;
             r.type.pComponent = nullptr;
         },
         ZOR_RC_INVALID_COMPONENT_LIST, "Error - Invalid pointer: pChildType->pComponent."},
        {"a cyclic tree",
         [](Records& r) {
             r.base.bComponent = 1;
             r.type.pComponent = &r.root;
         },
         7123, "Error - component tree deeper than 100 levels"},
        {"no replicas", [](Records& r) { r.item.pReplica = nullptr; }, 7123,
         "Error - Invalid pointer: pItem->pReplica."},
        {"replicas -1", [](Records& r) { r.item.sNumOfReplicas = -1; }, 7123,
         "Error - Invalid pItem->sNumOfReplicas < 0."},
        {"no reference", [](Records& r) { r.item.pRUKRef = nullptr; }, 7123,
         "Error - Invalid pointer: pItem->pRUKRef."},
        {"an unreadable reference", [&](Records& r) { r.item.pRUKRef = page.as<_ZOR_RUKREF_INSTRUCT>(); }, 7123,
         "Error - Invalid pointer: pItem->pRUKRef."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        Records r;
        c.change(r);
        EXPECT_EQ(in::buildCreateItemInCLOB(ctx(), &r.item, 1, &ps), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_NE(trace().find(c.message), std::string::npos) << trace();
    }

    // Each encoder of a record checks the record itself.
    const struct {
        const char* what;
        std::function<int32_t()> encode;
        const char* message;
    } records[] = {
        {"base item", [&] { return in::buildCreateBaseItemInCLOB(ctx(), nullptr, &ps); },
         "Error - Invalid pointer: pBaseItem."},
        {"base item, create form",
         [&] { return in::buildCreateBaseItemCLOB(ctx(), page.as<_ZOR_CREATE_BASEITEM_INSTRUCT>(), 1, &ps); },
         "Error - Invalid pointer: pBaseItem."},
        {"create item", [&] { return in::buildCreateItemInCLOB(ctx(), nullptr, 1, &ps); },
         "Error - Invalid pointer: pCreateItem."},
        {"update item", [&] { return in::buildUpdateItemInCLOB(ctx(), nullptr, 1, &ps); },
         "Error - Invalid pointer: pUpdateItem."},
        {"part", [&] { return in::buildPartInCLOB(ctx(), nullptr, &ps); }, "Error - Invalid pointer: pPart."},
        {"part, create form", [&] { return in::buildCreatePartCLOB(ctx(), nullptr, 0, &ps); },
         "Error - Invalid pointer: pPart."},
        {"document, create form", [&] { return in::buildPrepareCrtDocCLOB(ctx(), nullptr, 0, &ps); },
         "Error - Invalid pointer: pDocPart."},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.what);
        restart();
        EXPECT_EQ(r.encode(), ZOR_RC_INVALID_PARAMETER);
        EXPECT_NE(trace().find(r.message), std::string::npos) << trace();
        EXPECT_TRUE(lines().empty());
    }

    // The records of documents and parts.
    struct DocCase {
        const char* what;
        std::function<void(_ZOR_UPDATE_DOCPART_INSTRUCT&, _ZOR_PART_INSTRUCT&)> change;
        int32_t code;
        const char* message;
        bool noRecord = false;
    };
    const std::vector<DocCase> docCases = {
        {"no document", [](auto&, auto&) {}, 7123, "Error - Invalid pointer: pDocPart.", true},
        {"no document item", [](auto& d, auto&) { d.pDoc = nullptr; }, 7123,
         "Error - Invalid pointer: pDocPart->pDoc."},
        {"no update item body", [](auto& d, auto&) { d.pDoc->pCreateItem = nullptr; }, 7123,
         "Error - Invalid pointer: pUpdateItem->pCreateItem."},
        {"no part list", [](auto& d, auto&) { d.pPart = nullptr; }, ZOR_RC_INVALID_PART_LIST,
         "Error - Invalid pointer: pDocPart->pPart."},
        {"parts -1", [](auto& d, auto&) { d.sNumOfParts = -1; }, 7123, "Error - Invalid pDocPart->sNumOfParts < 0."},
        {"no part to add", [](auto&, auto& p) { p.pAddPart = nullptr; }, 7123,
         "Error - Invalid pointer: pPart->pAddPart."},
        {"no part to update", [](auto&, auto& p) { p.sAction = 2; }, 7123, "Error - Invalid pointer: pPart->pUpdPart."},
        {"no part to delete", [](auto&, auto& p) { p.sAction = 3; }, 7123, "Error - Invalid pointer: pPart->pDelPart."},
    };
    for (const DocCase& c : docCases) {
        SCOPED_TRACE(c.what);
        restart();
        Records doc, part;
        _ZOR_PART_INSTRUCT parts[1] = {{ACTION_ADD, 1, &part.item, nullptr, nullptr}};
        _ZOR_UPDATE_DOCPART_INSTRUCT record{&doc.update, 1, parts};
        c.change(record, parts[0]);
        EXPECT_EQ(in::buildDocPartInCLOB(ctx(), c.noRecord ? nullptr : &record, 1, &ps), c.code);
        EXPECT_NE(trace().find(c.message), std::string::npos) << trace();
    }
}

TEST_F(Codec, KeysAndTokensNeverReachTheStreamTrace) {
    conn.sTraceClientLevel = static_cast<short>(0x7FFF);
    restart();
    Records r;
    ASSERT_EQ(in::buildCreateItemInCLOB(ctx(), &r.item, 1, &ps), 0);
    zor::ZORParmPrepareToSend(&ps);
    const std::string wire(ps.pClob, ps.lClobOffset);
    EXPECT_NE(wire.find("KEY-SECRET"), std::string::npos) << "the server still gets them";
    st::Encoded e = st::Writer().text(92, "REPLY-TOKEN-SECRET").i16(76, 0).finish();
    zor::_ZORPARMLOB_STRUCT rd{};
    ASSERT_EQ(zor::ZORParmInitForParseAPITr(&rd, &conn, e.clob.data(), static_cast<uint32_t>(e.clob.size()),
                                            e.blob.data(), static_cast<uint32_t>(e.blob.size())),
              0);
    _ZOR_RSTOKEN_OUTSTRUCT token{};
    ASSERT_EQ(in::parseRSTokenOutCLOB(ctx(), &rd, &token, 1), 0);
    EXPECT_STREQ(token.szObjectToken, "REPLY-TOKEN-SECRET");

    const std::string t = trace();
    for (const char* secret : {"KEY-SECRET", "TOKEN-SECRET"}) EXPECT_EQ(t.find(secret), std::string::npos) << t;
    EXPECT_NE(t.find("Char: [hidden] size=10 (elementID: 43"), std::string::npos) << t;
    EXPECT_NE(t.find("Char: [hidden] size=12 (elementID: 92"), std::string::npos) << t;
    EXPECT_NE(t.find("Char: [hidden] size=18 (elementID: 92"), std::string::npos) << t;
    EXPECT_NE(t.find("Char: [USER1] size=5 (elementID: 105"), std::string::npos) << "other texts are shown";
}

// ---- the update-item encoder ----------------------------------------------------------------------

TEST_F(Codec, TheUpdateEncoderSendsItsOwnForm) {
    // The base item without its destroy flag, texts by their length, the create fields for any class
    // but 0 without the replica records 181 counts, the reference's item id up to 26 characters.
    Records r;
    r.base.bComponent = 1;
    r.attrs[0].lAttributeLength = 1;  // of "AB"
    std::memset(r.ref.szItemID, 'R', sizeof r.ref.szItemID);
    std::vector<std::string> tree = treeLines();
    tree[6] = "18 LONG 4 1";
    tree[8] = "20 CHAR 1 \"A\"";
    std::vector<std::string> base = baseLines(false, 1);
    append(base, tree);
    std::vector<std::string> withFields = base;
    append(withFields, {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 2", "100 SHORT 2 1"});
    std::vector<std::string> ref = refLines();
    ref[0] = "53 CHAR 26 \"" + std::string(26, 'R') + "\"";
    append(withFields, ref);
    const std::vector<std::string> version = {"107 SHORT 2 3", "106 SHORT 2 1"};
    const struct {
        int16_t cls;
        const std::vector<std::string>& expect;
    } cases[] = {{0, base}, {1, withFields}, {2, withFields}, {-4, withFields}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        restart();
        ASSERT_EQ(in::buildUpdateItemCLOB(ctx(), &r.update, c.cls, &ps), 0) << trace();
        std::vector<std::string> expect = c.expect;
        append(expect, version);
        EXPECT_EQ(lines(), expect);
    }

    // Negative counts of its trees are refused with 7123 (the codec's own codes are not its).
    const struct {
        const char* what;
        int16_t attrs, types;
        const char* message;
    } counts[] = {
        {"attributes", -1, 1, "Error - Invalid pComponent->sNumOfAttrs < 0."},
        {"child types", 0, -2, "Error - Invalid pComponent->sNumOfChildTypes < 0."},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.what);
        restart();
        r.root.sNumOfAttrs = c.attrs;
        r.root.sNumOfChildTypes = c.types;
        EXPECT_EQ(in::buildUpdateItemCLOB(ctx(), &r.update, 0, &ps), ZOR_RC_INVALID_PARAMETER);
        EXPECT_NE(trace().find(c.message), std::string::npos) << trace();
    }
}

TEST_F(Codec, UpdateRecordsAreValidatedBeforeAnythingIsRead) {
    NoAccessPage page;
    struct Case {
        const char* what;
        std::function<void(Records (&)[3], _ZOR_UPDATE_ITEM_INSTRUCT (&)[3])> change;
        int failing;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"all good", [](auto&, auto&) {}, -1, nullptr},
        {"check-in/out 2", [](auto& r, auto&) { r[2].base.bCheckInOut = 2; }, 2,
         "Error Invalid pItem->pCreateItem->pBaseItem->bCheckInOut."},
        {"check-in/out -1 first", [](auto& r, auto&) { r[0].base.bCheckInOut = -1; }, 0,
         "Error Invalid pItem->pCreateItem->pBaseItem->bCheckInOut."},
        {"no create item", [](auto&, auto& u) { u[1].pCreateItem = nullptr; }, 1,
         "Error - Invalid pointer: pItem->pCreateItem."},
        {"an unreadable base item",
         [&](auto& r, auto&) { r[2].item.pBaseItem = page.as<_ZOR_CREATE_BASEITEM_INSTRUCT>(); }, 2,
         "Error - Invalid pointer: pItem->pCreateItem->pBaseItem."},
        // The base item of record 1 is bad too: record 0 is refused first.
        {"the first failure counts",
         [](auto& r, auto&) {
             r[0].base.bCheckInOut = 3;
             r[1].item.pBaseItem = nullptr;
         },
         0, "Error Invalid pItem->pCreateItem->pBaseItem->bCheckInOut."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        Records r[3];
        _ZOR_UPDATE_ITEM_INSTRUCT updates[3] = {r[0].update, r[1].update, r[2].update};
        c.change(r, updates);
        rc.lReason = 99;
        int failing = -1;
        const int32_t code = in::validateUpdateItems(ctx(), updates, 3, &failing);
        EXPECT_EQ(code, c.message ? ZOR_RC_INVALID_PARAMETER : 0);
        EXPECT_EQ(rc.lRC, code);
        EXPECT_EQ(rc.lReason, 0) << "the codes are cleared first";
        if (c.message) {
            EXPECT_EQ(failing, c.failing);
            EXPECT_NE(trace().find(c.message), std::string::npos) << trace();
        }
    }

    // An array whose second record lies in unreadable memory, and no array at all.
    Records r;
    auto* last = page.lastReadable<_ZOR_UPDATE_ITEM_INSTRUCT>();
    *last = r.update;
    int failing = -1;
    EXPECT_EQ(in::validateUpdateItems(ctx(), last, 2, &failing), ZOR_RC_INVALID_PARAMETER);
    EXPECT_EQ(failing, 1);
    EXPECT_EQ(in::validateUpdateItem(ctx(), nullptr), ZOR_RC_INVALID_PARAMETER);
    EXPECT_NE(trace().find("Error - Invalid pointer: pItem."), std::string::npos) << trace();
    EXPECT_EQ(in::validateUpdateItems(ctx(), nullptr, 0, &failing), 0) << "no records, nothing read";
}

// ---- decoders ------------------------------------------------------------------------------------

class Decoders : public Codec {
protected:
    st::Encoded e;
    zor::_ZORPARMLOB_STRUCT reply{};
    void start(st::Encoded encoded) {
        e = std::move(encoded);
        rc = {};
        ASSERT_EQ(zor::ZORParmInitForParseAPITr(&reply, &conn, e.clob.data(), static_cast<uint32_t>(e.clob.size()),
                                                e.blob.data(), static_cast<uint32_t>(e.blob.size())),
                  0);
    }
};

// A placement with `replicas` replicas in the given layout.
void placement(st::Writer& w, int16_t layout, int replicas, const std::string& created = "2024-01-01-00.00.00.000001") {
    w.i16(88, 4)
        .i16(27, 6)
        .i16(146, 1)
        .i16(158, 2)
        .text(207, created)
        .text(183, "")
        .i16(181, static_cast<int16_t>(replicas));
    for (int i = 0; i < replicas; ++i) {
        w.i16(161, static_cast<int16_t>(10 + i)).i16(162, static_cast<int16_t>(20 + i)).i16(158, -1)
            .i16(182, static_cast<int16_t>(i));
        if (layout != 1) w.i16(146, 3).text(207, created).text(183, "2024-01-02-00.00.00.000002");
    }
}

TEST_F(Decoders, TheTokenFlagAndBothReplicaLayouts) {
    for (int16_t layout : {1, 2, 0}) {
        SCOPED_TRACE(layout);
        st::Writer w;
        // Two items: the first without token (nothing more of it is read), the second with one.
        w.text(53, "I1").i16(107, 1).text(33, "C1").i32(138, 5).i16(68, 0).i16(173, 0);
        w.text(53, "I2").i16(107, 2).text(33, "C2").i32(138, 6).i16(68, 0).i16(173, 1);
        w.text(92, "T2").i16(76, 1);
        placement(w, layout, 2);
        start(w.finish());
        _ZOR_COMMON_ITEM_OUTSTRUCT items[2]{};
        for (auto& item : items) ASSERT_EQ(in::parseItemOutCLOB(ctx(), &reply, &item, layout), 0) << trace();
        EXPECT_STREQ(items[0].szItemID, "I1");
        EXPECT_EQ(items[0].sRSTokenOutFlag, 0);
        EXPECT_EQ(items[0].pRSTokenOut, nullptr);
        EXPECT_EQ(items[0].pChildTypeOut, nullptr);
        EXPECT_EQ(items[1].lItemTypeViewID, 6);
        ASSERT_NE(items[1].pRSTokenOut, nullptr);
        EXPECT_STREQ(items[1].pRSTokenOut->szObjectToken, "T2");
        ASSERT_EQ(items[1].pRSTokenOut->sNumOfURLs, 1);
        const _ZOR_RESOURCEURL_OUTSTRUCT& u = items[1].pRSTokenOut->pURLOut[0];
        EXPECT_EQ(u.sRMCode, 4);
        EXPECT_EQ(u.sRMFlags, 2);
        EXPECT_STREQ(u.ObjectCreated, "2024-01-01-00.00.00.000001");
        ASSERT_EQ(u.sNumOfReplicas, 2);
        if (layout == 1) {
            ASSERT_NE(u.pCrtReplica, nullptr);
            EXPECT_EQ(u.pUpdReplica, nullptr);
            EXPECT_EQ(u.pCrtReplica[1].sRMCode, 11);
            EXPECT_EQ(u.pCrtReplica[1].sSMSCollCode, 21);
            EXPECT_EQ(u.pCrtReplica[1].sRMFlags, -1);
            EXPECT_EQ(u.pCrtReplica[1].sPriority, 1);
        } else {
            EXPECT_EQ(u.pCrtReplica, nullptr);
            ASSERT_NE(u.pUpdReplica, nullptr);
            EXPECT_EQ(u.pUpdReplica[1].pReplica->sRMCode, 11);
            EXPECT_EQ(u.pUpdReplica[1].pReplica->sPriority, 1);
            EXPECT_EQ(u.pUpdReplica[1].sResourceFlag, 3);
            EXPECT_STREQ(u.pUpdReplica[1].ObjectUpdated, "2024-01-02-00.00.00.000002");
        }
        EXPECT_EQ(reply.lBlobOffset, reply.lBlobLength) << "the reply is read to its end";
        for (auto& item : items) in::freeCommonItemOutBelow(&item);
    }
}

TEST_F(Decoders, ResourceItemsComeIdsFirstWithAToken) {
    st::Writer w;
    w.text(53, "RS1").text(33, "RC1").i16(107, 1).i32(138, 9).text(92, "TOK").i16(76, 0);
    w.text(53, "RS2").text(33, "RC2").i16(107, -1).i32(138, -1).text(92, "").i16(76, 2);
    placement(w, 2, 1);
    placement(w, 2, 0);
    start(w.finish());
    auto* list = static_cast<_ZOR_RSITEM_OUTSTRUCT*>(std::calloc(2, sizeof(_ZOR_RSITEM_OUTSTRUCT)));
    ASSERT_EQ(in::parseRSItemCLOB(ctx(), &reply, list, 2, 2), 0) << trace();
    EXPECT_STREQ(list[0].szComponentID, "RC1");
    EXPECT_STREQ(list[0].pRSTokenOut->szObjectToken, "TOK");
    EXPECT_EQ(list[0].pRSTokenOut->pURLOut, nullptr);
    EXPECT_EQ(list[1].sNewVersionID, -1);
    EXPECT_EQ(list[1].lItemTypeViewID, -1);
    ASSERT_EQ(list[1].pRSTokenOut->sNumOfURLs, 2);
    EXPECT_NE(list[1].pRSTokenOut->pURLOut[0].pUpdReplica, nullptr);
    EXPECT_EQ(list[1].pRSTokenOut->pURLOut[1].pUpdReplica, nullptr) << "no replicas, no array";
    EXPECT_EQ(list[1].pRSTokenOut->pURLOut[1].pCrtReplica, nullptr);
    // Block by block, as an application releases them.
    std::free(list[1].pRSTokenOut->pURLOut[0].pUpdReplica[0].pReplica);
    std::free(list[1].pRSTokenOut->pURLOut[0].pUpdReplica);
    std::free(list[1].pRSTokenOut->pURLOut);
    std::free(list[1].pRSTokenOut);
    std::free(list[0].pRSTokenOut);
    std::free(list);
}

TEST_F(Decoders, TimestampsOfTwentySevenCharactersAreRefused) {
    const std::string ok(26, '1'), tooLong(27, '1');
    struct Case {
        const char* what;
        std::function<void(st::Writer&)> write;
        int16_t layout;
    } cases[] = {
        {"created of a placement", [&](st::Writer& w) { placement(w, 1, 0, tooLong); }, 1},
        {"updated of a placement",
         [&](st::Writer& w) { w.i16(88, 1).i16(27, 1).i16(146, 1).i16(158, 1).text(207, ok).text(183, tooLong); }, 1},
        {"created of an update replica",
         [&](st::Writer& w) {
             w.i16(88, 1).i16(27, 1).i16(146, 1).i16(158, 1).text(207, ok).text(183, ok).i16(181, 1);
             w.i16(161, 1).i16(162, 1).i16(158, 1).i16(182, 1).i16(146, 1).text(207, tooLong).text(183, ok);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st::Writer w;
        c.write(w);
        start(w.finish());
        auto* u = static_cast<_ZOR_RESOURCEURL_OUTSTRUCT*>(std::calloc(1, sizeof(_ZOR_RESOURCEURL_OUTSTRUCT)));
        EXPECT_EQ(in::parseRSURLOutCLOB(ctx(), &reply, u, c.layout), ZOR_RC_STREAM_VALUE_TOO_LONG);
        EXPECT_EQ(rc.lRC, ZOR_RC_STREAM_VALUE_TOO_LONG);
        EXPECT_NE(trace().find("ZOR Data Stream Parse Error."), std::string::npos);
        in::freeResourceURLList(u, 1);  // with what was read before the refusal
    }
    // 26 characters fit.
    st::Writer w;
    placement(w, 2, 0, ok);
    start(w.finish());
    _ZOR_RESOURCEURL_OUTSTRUCT u{};
    EXPECT_EQ(in::parseRSURLOutCLOB(ctx(), &reply, &u, 2), 0);
    EXPECT_EQ(std::string(u.ObjectCreated), ok);
}

TEST_F(Decoders, ServerCountsThatCannotBeThereAndNegativeOnes) {
    struct Case {
        const char* what;
        int16_t types, components;
        int32_t code;
    } cases[] = {
        {"child types beyond the reply", 500, 0, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"components beyond the reply", 1, 30000, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"negative counts leave their pointers NULL", -3, 0, 0},
        {"negative components", 1, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st::Writer w;
        w.text(53, "I").i16(107, 1).text(33, "C").i32(138, 1).i16(68, c.types);
        if (c.types == 1) w.i32(38, 1).i16(70, c.components);
        w.i16(173, 0);
        start(w.finish());
        _ZOR_COMMON_ITEM_OUTSTRUCT item{};
        EXPECT_EQ(in::parseItemOutCLOB(ctx(), &reply, &item, 1), c.code);
        if (c.types < 0) { EXPECT_EQ(item.pChildTypeOut, nullptr); }
        if (c.components < 0) { EXPECT_EQ(item.pChildTypeOut[0].pComponentOut, nullptr); }
        in::freeCommonItemOutBelow(&item);
    }
}

// A document with two parts and a two-level tree, written element by element, so that a test can cut
// the reply after any element.
std::vector<std::function<void(st::Writer&)>> documentReply() {
    std::vector<std::function<void(st::Writer&)>> ops;
    auto add = [&](std::function<void(st::Writer&)> f) { ops.push_back(std::move(f)); };
    auto item = [&](const std::string& id, int16_t types) {
        add([=](st::Writer& w) { w.text(53, id); });
        add([](st::Writer& w) { w.i16(107, 1); });
        add([](st::Writer& w) { w.text(33, "C"); });
        add([](st::Writer& w) { w.i32(138, 2); });
        add([=](st::Writer& w) { w.i16(68, types); });
    };
    auto token = [&](int16_t layout) {
        add([](st::Writer& w) { w.i16(173, 1); });
        add([](st::Writer& w) { w.text(92, "T"); });
        add([](st::Writer& w) { w.i16(76, 1); });
        for (auto [id, v] : {std::pair<int16_t, int16_t>{88, 4}, {27, 6}, {146, 1}, {158, 2}})
            add([=](st::Writer& w) { w.i16(id, v); });
        add([](st::Writer& w) { w.text(207, "A"); });
        add([](st::Writer& w) { w.text(183, "B"); });
        add([](st::Writer& w) { w.i16(181, 2); });
        for (int r = 0; r < 2; ++r) {
            for (int16_t id : {161, 162, 158, 182}) add([=](st::Writer& w) { w.i16(id, static_cast<int16_t>(r)); });
            if (layout != 1) {
                add([](st::Writer& w) { w.i16(146, 0); });
                add([](st::Writer& w) { w.text(207, "X"); });
                add([](st::Writer& w) { w.text(183, "Y"); });
            }
        }
    };
    // The document: one child type holding a component with one child type of no components.
    item("DOC", 1);
    add([](st::Writer& w) { w.i32(38, 10); });
    add([](st::Writer& w) { w.i16(70, 1); });
    add([](st::Writer& w) { w.i16(15, 1); });
    add([](st::Writer& w) { w.text(33, "K"); });
    add([](st::Writer& w) { w.i16(68, 1); });
    add([](st::Writer& w) { w.i32(38, 11); });
    add([](st::Writer& w) { w.i16(70, 0); });
    token(2);
    add([](st::Writer& w) { w.i16(150, 2); });
    for (int16_t action : {1, 2}) {
        add([=](st::Writer& w) { w.i16(15, action); });
        add([](st::Writer& w) { w.i32(149, 5); });
        item("PART", 0);
        token(action);
    }
    return ops;
}

TEST_F(Decoders, ADocumentReplyAndEveryCutOfIt) {
    const auto ops = documentReply();
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        SCOPED_TRACE(cut);
        st::Writer w;
        for (size_t i = 0; i < cut; ++i) ops[i](w);
        start(w.finish());
        auto* list = static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(std::calloc(1, sizeof(_ZOR_COMMON_DOCPART_OUTSTRUCT)));
        const int32_t code = in::parseDocPartOutCLOB(ctx(), &reply, list, 1);
        if (cut < ops.size()) {
            // A partly decoded tree: released completely (LeakSanitizer sees anything left over).
            EXPECT_EQ(code, ZOR_RC_STREAM_ELEMENT_MISMATCH);
            in::freeDocPartOutList(list, 1);
            continue;
        }
        ASSERT_EQ(code, 0) << trace();
        const _ZOR_COMMON_ITEM_OUTSTRUCT* doc = list[0].pDocItemOut;
        EXPECT_STREQ(doc->szItemID, "DOC");
        ASSERT_EQ(doc->sNumOfChildTypes, 1);
        EXPECT_EQ(doc->pChildTypeOut[0].lCompViewID, 10);
        auto* k = static_cast<_ZORCOMPONENT_OUTSTRUCT*>(doc->pChildTypeOut[0].pComponentOut);
        EXPECT_STREQ(k->szComponentID, "K");
        EXPECT_EQ(k->pChildTypeOut[0].lCompViewID, 11);
        EXPECT_EQ(k->pChildTypeOut[0].pComponentOut, nullptr);
        EXPECT_NE(doc->pRSTokenOut->pURLOut[0].pUpdReplica, nullptr) << "a document reads the update layout";
        ASSERT_EQ(list[0].sNumOfParts, 2);
        const _ZOR_PART_OUTSTRUCT* parts = list[0].pPartOut;
        EXPECT_EQ(parts[0].sAction, 1);
        EXPECT_EQ(parts[1].lPartNum, 5);
        const _ZOR_RESOURCEURL_OUTSTRUCT& added = parts[0].pPartItemOut->pRSTokenOut->pURLOut[0];
        const _ZOR_RESOURCEURL_OUTSTRUCT& updated = parts[1].pPartItemOut->pRSTokenOut->pURLOut[0];
        EXPECT_NE(added.pCrtReplica, nullptr) << "an added part: four shorts per replica";
        EXPECT_EQ(added.pUpdReplica, nullptr);
        EXPECT_EQ(updated.pCrtReplica, nullptr);
        ASSERT_NE(updated.pUpdReplica, nullptr) << "an updated part: the update layout";
        EXPECT_STREQ(updated.pUpdReplica[1].ObjectCreated, "X");
        EXPECT_EQ(updated.pUpdReplica[1].pReplica->sPriority, 1);
        in::freeDocPartOutList(list, 1);
    }
}

}  // namespace
