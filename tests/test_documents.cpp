// ZORCreateDoc and ZORUpdateDoc: the streams the server receives, what the calls write into the
// caller's records, their failures, and the document results they hand back.
#include <cstdlib>

#include "documents_fixture.h"
#include "items/doccalls.h"

namespace {

using namespace doctest;

// A new document: auto-linked into a folder; root -> child type 5002 -> one component; two parts,
// the first with a VARCHAR and an INTEGER attribute.
struct NewDoc {
    // Six characters against an attribute length of 3, so the stream shows which of the two a call
    // goes by.
    char text[8] = "ABCDEF";
    _ZORATTRIBUTEVALUE_STRUCT attrs[2]{};
    _AUTOLINKSTRUCT link{};
    _ZORCOMPTYPEINFOSTRUCT childType{};
    _ZORCOMPONENTSTRUCT root{}, child{};
    _ZORCHILDTYPESTRUCT rootChildren[1]{};
    _ZORPART_STRUCT parts[2]{};
    _ZORCREATEDOC_STRUCT doc{};

    // Joins the members by address: the document points to the link, the root and the parts, the
    // root to its child type entry, and that entry to the type and the child. The counts next to
    // the pointers must match the arrays.
    NewDoc() {
        // The values after the struct id go out as elements 16, 36, 18 and 19: 41, 0, the length 3
        // and the type.
        attrs[0] = {0, 41, 0, 3, ATTRTYPE_VARCHAR, {}};
        attrs[0].AttributeValue.pszValue = text;
        attrs[1] = {0, 42, 5, 4, ATTRTYPE_INTEGER, {}};
        attrs[1].AttributeValue.lValue = 7;
        link = {0, 40, -1, "FOLDER", 5};
        childType = {0, 5002, 5001, "", 0};
        root = {0, ACTION_ADD, "ROOT-GIVEN", "", 0, nullptr, 1, rootChildren};
        // The root already points at this entry, which works because the address of a member is
        // fixed before its contents are set.
        rootChildren[0] = {0, &childType, 1, &child};
        child = {0, ACTION_ADD, "CHILD-GIVEN", "ROOT-GIVEN", 0, nullptr, 0, nullptr};
        // Ids and version are left empty for a new part; the server hands them out in its reply.
        parts[0] = {0, ACTION_ADD, "", "", 0, 0, 1, 11, 6001, 6101, 2, attrs};
        parts[1] = {0, ACTION_ADD, "", "", 0, 0, 2, 11, 6001, 6101, 0, nullptr};
        doc = {0, 10, 5000, 5001, 1, 1, &link, &root, 2, parts};
    }
    // A copy would keep pointers into the object it was copied from. Tests that need an array of
    // records copy only doc and keep the NewDoc alive beside it.
    NewDoc(const NewDoc&) = delete;
    NewDoc& operator=(const NewDoc&) = delete;
};

// A change of the document "DOCID": a new version, checked in; part "PART-ONE" changed (new version,
// a VARCHAR attribute), the part of the full-width ids deleted.
struct ChangedDoc {
    char text[8] = "ABCDEF";
    _ZORATTRIBUTEVALUE_STRUCT attrs[1]{};
    _ZORCOMPONENTSTRUCT root{};
    _ZORPART_STRUCT parts[2]{};
    _ZORUPDATEDOC_STRUCT doc{};

    ChangedDoc() {
        // The length 3 is shorter than the text, and the update has to send "ABC" only.
        attrs[0] = {0, 41, 0, 3, ATTRTYPE_VARCHAR, {}};
        attrs[0].AttributeValue.pszValue = text;
        root = {0, ACTION_UPDATE, "ROOTCOMPONENT00001", "", 0, nullptr, 0, nullptr};
        // Version 1 with the new-version flag set, so the reply and the table must show version 2
        // afterwards.
        parts[0] = {0, ACTION_UPDATE, "PART-ONE", "PC-ONE", 1, 1, 1, 11, 6001, 6101, 1, attrs};
        parts[1] = {0, ACTION_DELETE, "", "", 2, 0, 2, 11, 6001, 6101, 0, nullptr};
        // 27 and 19 are the 26 and 18 letters plus the terminating zero, the longest ids that the
        // part record takes.
        std::memcpy(parts[1].szPartItemID, kFullPartId, 27);
        std::memcpy(parts[1].szPartComponentID, kFullPartComp, 19);
        // The component type 5101 differs from the 5001 that seedChangedDoc() stores, so the
        // stream shows that the caller's value is sent.
        doc = {0, "DOCID", 1, 1, 5000, 5101, 1, &root, 2, parts};
    }
    // Not copyable for the same reason as NewDoc: the pointers would still lead into the source
    // object.
    ChangedDoc(const ChangedDoc&) = delete;
    ChangedDoc& operator=(const ChangedDoc&) = delete;

    // Shared with seedChangedDoc(), so that the seeded row and the deletion name the same part.
    static constexpr char kFullPartId[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr char kFullPartComp[] = "ABCDEFGHIJKLMNOPQR";
};

// The part of a document as its encoder sends it, without its attribute records.
std::vector<std::string> partLines(int action, const std::string& id, const std::string& comp, int version, int flag,
                                   int number, int attrs) {
    // The length in the line is taken from the text, so an empty id becomes 53 CHAR 0 with empty
    // quotes.
    auto text = [](int elem, const std::string& s) {
        return std::to_string(elem) + " CHAR " + std::to_string(s.size()) + " \"" + s + "\"";
    };
    // 11, 6001 and 6101 are fixed here, so the helper fits only parts that carry these values, as
    // those of NewDoc and ChangedDoc do.
    return {"96 LONG 4 1060", "15 SHORT 2 " + std::to_string(action), text(53, id), text(33, comp),
            "107 SHORT 2 " + std::to_string(version), "106 SHORT 2 " + std::to_string(flag),
            "149 LONG 4 " + std::to_string(number), "93 LONG 4 11", "55 LONG 4 6001", "38 LONG 4 6101",
            "69 SHORT 2 " + std::to_string(attrs)};
}

// Adds the two calls and the seeded state that the update tests start from. Both wrappers return
// the call's code and leave its result in rc, which the test must release on success.
class DocTest : public DocumentsTest {
protected:
    // Without a library argument the call gets a local variable, and the value it writes there is
    // lost. A test that wants to see it passes its own.
    int32_t create(_ZORRC_STRUCT& rc, _ZORCREATEDOC_STRUCT* docs, short n, int32_t* library = nullptr) {
        int32_t own = 77;
        return ZORCreateDoc(conn, &session, library ? library : &own, &n, docs, &rc);
    }
    int32_t update(_ZORRC_STRUCT& rc, _ZORUPDATEDOC_STRUCT* docs, short n) {
        int32_t library = 77;
        return ZORUpdateDoc(conn, &session, &library, &n, docs, &rc);
    }
    // The document "DOCID" of ChangedDoc with its two parts, checked out by the connect user.
    void seedChangedDoc() {
        // Tests read these rows by position: column 1 of DOCUMENTS and column 3 of PARTS hold the
        // version.
        server.setTable("DOCUMENTS", {{"DOCID", 1, 5000, 5001, "ROOTCOMPONENT00001"}});
        server.setTable("PARTS", {{"DOCID", "PART-ONE", "PC-ONE", 1, 1, 6001, 6101},
                                  {"DOCID", ChangedDoc::kFullPartId, ChangedDoc::kFullPartComp, 2, 2, 6001, 6101}});
        // This row is what the check-in flag of ChangedDoc removes, so an empty table later proves
        // the check-in.
        server.setTable("CHECKOUTS", {{"DOCID", "u", "2024-01-01-00.00.00.000001"}});
    }
};

TEST_F(DocTest, CreateSendsTheDocumentItsTreeAndPartsAndHandsBackTheNewIds) {
    NewDoc d;
    // The -3 is not sent: marker 9 receives 1, and the caller's variable holds 1 after the call.
    int32_t library = -3;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, &d.doc, 1, &library), 0) << log();

    // The tree is sent depth first: document header, auto-link, root component, child type with
    // its type record, then the child. Element 150, the part count, comes only after the whole
    // tree.
    std::vector<std::string> expected = {
        "96 LONG 4 1059", "93 LONG 4 10", "55 LONG 4 5000", "129 LONG 4 5001", "23 SHORT 2 1",
        "62 SHORT 2 1", "96 LONG 4 1017", "80 LONG 4 40", "50 SHORT 2 -1", "79 CHAR 6 \"FOLDER\"", "63 LONG 4 5",
        // the tree goes as given: its component ids are sent and kept
        "96 LONG 4 1014", "15 SHORT 2 1", "33 CHAR 10 \"ROOT-GIVEN\"", "77 CHAR 0 \"\"", "69 SHORT 2 0",
        "68 SHORT 2 1",
        "96 LONG 4 1013", "96 LONG 4 1018", "37 LONG 4 5002", "78 LONG 4 5001", "12 CHAR 0 \"\"", "13 SHORT 2 0",
        "70 SHORT 2 1",
        "96 LONG 4 1014", "15 SHORT 2 1", "33 CHAR 11 \"CHILD-GIVEN\"", "77 CHAR 10 \"ROOT-GIVEN\"", "69 SHORT 2 0",
        "68 SHORT 2 0",
        "150 SHORT 2 2"};
    // Each part is followed at once by its own attributes, so the two attribute records stand
    // between the first part and the second.
    append(expected, partLines(1, "", "", 0, 0, 1, 2));
    append(expected, {"96 LONG 4 1003", "16 LONG 4 41", "36 LONG 4 0", "18 LONG 4 3", "19 SHORT 2 448",
                      "20 CHAR 6 \"ABCDEF\"",  // a new part's text goes up to its terminating zero
                      "96 LONG 4 1003", "16 LONG 4 42", "36 LONG 4 5", "18 LONG 4 4", "19 SHORT 2 496",
                      "20 LONG 4 7"});
    append(expected, partLines(1, "", "", 0, 0, 2, 0));
    EXPECT_EQ(received("ZORCREATEDOC", 12), expected);
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORCREATEDOC\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const zorls::Event* e = server.log().lastExecute("ZORCREATEDOC");
    EXPECT_EQ(e->inputs[9], Value(1)) << "library id";
    EXPECT_EQ(e->inputs[10], Value(1)) << "number of documents";

    // Written into the caller's records.
    EXPECT_EQ(library, 1);
    // NewDoc leaves these ids at 0, so each constant found here was written by the call, down to
    // the nested records.
    EXPECT_EQ(d.doc.lStructID, ZOR_STRUCTID_CREATE_DOC);
    EXPECT_EQ(d.link.lStructID, ZOR_STRUCTID_AUTOLINK);
    EXPECT_EQ(d.root.lStructID, ZOR_STRUCTID_COMPONENT);
    EXPECT_EQ(d.child.lStructID, ZOR_STRUCTID_COMPONENT);
    EXPECT_EQ(d.rootChildren[0].lStructID, ZOR_STRUCTID_CHILD_TYPE);
    EXPECT_EQ(d.childType.lStructID, ZOR_STRUCTID_COMP_TYPE_INFO);
    EXPECT_EQ(d.parts[0].lStructID, ZOR_STRUCTID_PART);
    EXPECT_EQ(d.parts[1].lStructID, ZOR_STRUCTID_PART);
    EXPECT_EQ(d.attrs[0].lStructID, ZOR_STRUCTID_ATTRIBUTE);
    EXPECT_EQ(d.attrs[1].lStructID, ZOR_STRUCTID_ATTRIBUTE);
    EXPECT_STREQ(d.root.szComponentID, "ROOT-GIVEN");
    EXPECT_STREQ(d.child.szComponentID, "CHILD-GIVEN");

    // The server's answer: the document, then the two parts with their placements (ids numbered
    // in the order they were handed out: the document, its check-out stamp, the parts).
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    EXPECT_EQ(rc.pParam2, nullptr);
    auto* r = static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lStructID, 1059);
    EXPECT_EQ(r->sDocReqNum, 0);
    EXPECT_STREQ(r->szDocItemID, "DOC00000000000000000000001");
    EXPECT_STREQ(r->szDocCompID, "CMP000000000000001");
    EXPECT_EQ(r->sDocVersionID, 1);
    ASSERT_EQ(r->sNumOfChildTypes, 1);
    EXPECT_EQ(r->pChildTypeOutStruct[0].lCompTypeID, 5002);
    ASSERT_EQ(r->pChildTypeOutStruct[0].sNumOfComponentIDs, 1);
    // The pointer has no type of its own, so the cast decides how the array is read, and
    // sNumOfComponentIDs tells how far.
    auto* kid = static_cast<_ZORCOMPIDOUT_STRUCT*>(r->pChildTypeOutStruct[0].pCompIDOutStruct);
    EXPECT_EQ(kid->sAction, ACTION_ADD);
    // The id handed out by the server stands in the reply only; the caller's child record still
    // says "CHILD-GIVEN", as checked above.
    EXPECT_STREQ(kid->szComponentID, "CMP000000000000002");
    EXPECT_EQ(kid->pChildTypeOutStruct, nullptr);
    ASSERT_EQ(r->sNumOfParts, 2);
    const _ZORPARTOUT_STRUCT& p = r->pPartOutStruct[1];
    EXPECT_EQ(p.lStructID, 1060);
    EXPECT_EQ(p.sAction, ACTION_ADD);
    // Number 4: the document took 1, the check-out stamp 2 and the first part 3.
    EXPECT_STREQ(p.szPartItemID, "PART0000000000000000000004");
    EXPECT_STREQ(p.szPartCompID, "PC0000000000000004");
    EXPECT_EQ(p.sPartVersionID, 1);
    EXPECT_EQ(p.lPartNum, 2);
    EXPECT_EQ(std::string(p.szSecurityToken), zorls::itemToken("PART0000000000000000000004"));
    ASSERT_EQ(p.sNumOfURLs, 1);
    EXPECT_STREQ(p.pResourceURL->szAccessData, "/parts/PART0000000000000000000004");
    // One row for one document created with the flag set.
    EXPECT_EQ(server.table("CHECKOUTS").size(), 1u) << "the check-out flag reached the server";
    EXPECT_EQ(server.log().commits(), 1);

    _ZORRC_STRUCT frc{};
    // ZORFree() has to leave this block as it is, because the next line still walks through it to
    // release the nested blocks.
    EXPECT_EQ(ZORFree(conn, &session, r, &frc), 1) << "a plain allocation";
    zor::freeDocumentOutList(r, 1);
}

TEST_F(DocTest, UpdateSendsFixedWidthIdsAndTheServerAppliesThePartActions) {
    seedChangedDoc();
    ChangedDoc d;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(update(rc, &d.doc, 1), 0) << log();

    // The child type count of the root, element 68, is 0, so the part count follows the root
    // directly.
    std::vector<std::string> expected = {
        "96 LONG 4 1063", "53 CHAR 5 \"DOCID\"", "107 SHORT 2 1", "106 SHORT 2 1", "55 LONG 4 5000",
        "38 LONG 4 5101", "22 SHORT 2 1",
        "96 LONG 4 1014", "15 SHORT 2 2", "33 CHAR 18 \"ROOTCOMPONENT00001\"", "77 CHAR 0 \"\"", "69 SHORT 2 0",
        "68 SHORT 2 0",
        "150 SHORT 2 2"};
    append(expected, partLines(2, "PART-ONE", "PC-ONE", 1, 1, 1, 1));
    append(expected, {"96 LONG 4 1003", "16 LONG 4 41", "36 LONG 4 0", "18 LONG 4 3", "19 SHORT 2 448",
                      "20 CHAR 3 \"ABC\""});  // an update sends lAttributeLength characters
    // A deleted part is sent as a complete record too, with the new-version flag 0 and no
    // attributes.
    append(expected, partLines(3, ChangedDoc::kFullPartId, ChangedDoc::kFullPartComp, 2, 0, 2, 0));
    EXPECT_EQ(received("ZORUPDATEDOC", 12), expected);
    EXPECT_EQ(d.doc.lStructID, ZOR_STRUCTID_UPDATE_DOC);
    EXPECT_EQ(d.parts[1].lStructID, ZOR_STRUCTID_PART);
    EXPECT_STREQ(d.root.szComponentID, "ROOTCOMPONENT00001");

    auto* r = static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    EXPECT_EQ(r->lStructID, 1063);
    EXPECT_STREQ(r->szDocItemID, "DOCID");
    EXPECT_STREQ(r->szDocCompID, "ROOTCOMPONENT00001");
    EXPECT_EQ(r->sDocVersionID, 2);
    EXPECT_EQ(r->pChildTypeOutStruct, nullptr);
    // The reply answers for each part sent, the deleted one included, while the table below keeps
    // a single row.
    ASSERT_EQ(r->sNumOfParts, 2);
    EXPECT_EQ(r->pPartOutStruct[0].sPartVersionID, 2);
    EXPECT_EQ(r->pPartOutStruct[0].sNumOfURLs, 1);
    EXPECT_EQ(r->pPartOutStruct[1].sAction, ACTION_DELETE);
    EXPECT_STREQ(r->pPartOutStruct[1].szPartItemID, ChangedDoc::kFullPartId) << "26 characters fit";
    EXPECT_STREQ(r->pPartOutStruct[1].szPartCompID, ChangedDoc::kFullPartComp) << "18 characters fit";
    // The deleted part has no placement, so its pointer is null, whereas the changed part has one.
    EXPECT_EQ(r->pPartOutStruct[1].pResourceURL, nullptr);

    // Committed: the new versions, the deleted part, the check-in.
    EXPECT_EQ(server.table("DOCUMENTS")[0][1], Value(2));
    ASSERT_EQ(server.table("PARTS").size(), 1u);
    // Version 1 became 2 in place: the row of "PART-ONE" was changed and no second row was added.
    EXPECT_EQ(server.table("PARTS")[0][3], Value(2));
    EXPECT_TRUE(server.table("CHECKOUTS").empty());
    EXPECT_EQ(server.log().commits(), 1);
    zor::freeDocumentOutList(r, 1);
}

// Create measures text up to its zero and ignores the length. Update sends at most the given
// length but stops at the zero: "ABCDEF" with 3 gives "ABC", "AB" with 10 gives "AB". Binary
// values go by the length in both calls, and numbers ignore it.
TEST_F(DocTest, AttributeLengthRulesOfBothCalls) {
    char abcdef[] = "ABCDEF", ab[] = "AB", stamp[] = "2024-01-31-12.30.00.000000", text[] = "text";
    // The first byte is zero, so a length measured as text would be 0; only the given length 3
    // yields all the bytes.
    char blob[] = {0, 1, char(0xFF)};
    struct Case {
        const char* what;
        int16_t type;
        int32_t length;
        char* value;
        int32_t number;
        // The table holds one expected line and one code for each call, because length -1 fails
        // only for update (7056) and missing text at length 0 only for create (7123).
        const char* create;  // the value element received, or nullptr when the call fails with code
        int32_t createCode;
        const char* update;
        int32_t updateCode;
    } cases[] = {
        {"text longer than its length", ATTRTYPE_VARCHAR, 3, abcdef, 0, "20 CHAR 6 \"ABCDEF\"", 0, "20 CHAR 3 \"ABC\"", 0},
        {"text shorter than its length", ATTRTYPE_CHAR, 10, ab, 0, "20 CHAR 2 \"AB\"", 0, "20 CHAR 2 \"AB\"", 0},
        {"length 0", ATTRTYPE_TIMESTAMP, 0, stamp, 0, "20 CHAR 26 \"2024-01-31-12.30.00.000000\"", 0,
         "20 CHAR 0 \"\"", 0},
        {"length -1", ATTRTYPE_CLOB, -1, text, 0, "20 CHAR 4 \"text\"", 0, nullptr, 7056},
        {"no text at length 0", ATTRTYPE_DATE, 0, nullptr, 0, nullptr, 7123, "20 CHAR 0 \"\"", 0},
        {"binary by its length", ATTRTYPE_BLOB, 3, blob, 0, "20 BINARY 3 00 01 ff", 0, "20 BINARY 3 00 01 ff", 0},
        {"integer", ATTRTYPE_INTEGER, 99, nullptr, -5, "20 LONG 4 -5", 0, "20 LONG 4 -5", 0},
        {"smallint", ATTRTYPE_SMALLINT, 0, nullptr, 3, "20 SHORT 2 3", 0, "20 SHORT 2 3", 0},
        {"unsupported type", ATTRTYPE_DATALINK, 4, text, 0, nullptr, 7103, nullptr, 7103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _ZORATTRIBUTEVALUE_STRUCT a{0, 41, 0, c.length, c.type, {}};
        // The value is a union, so only the member that fits the type may be set; the text, binary
        // and unsupported types share the pointer.
        if (c.type == ATTRTYPE_INTEGER) a.AttributeValue.lValue = c.number;
        else if (c.type == ATTRTYPE_SMALLINT) a.AttributeValue.sValue = static_cast<short>(c.number);
        else a.AttributeValue.pszValue = c.value;

        for (bool creating : {true, false}) {
            SCOPED_TRACE(creating ? "create" : "update");
            resetServer();
            seedChangedDoc();
            NewDoc n;
            ChangedDoc u;
            // Both kinds of document hold the same part type, so one reference lets the case
            // replace the first part's attributes in either. The count is set to 1 because NewDoc
            // starts with two.
            _ZORPART_STRUCT& part = creating ? n.parts[0] : u.parts[0];
            part.sNumOfAttrs = 1;
            part.pAttributeStruct = &a;
            _ZORRC_STRUCT rc{};
            const int32_t ret = creating ? create(rc, &n.doc, 1) : update(rc, &u.doc, 1);
            const char* line = creating ? c.create : c.update;
            // A case with an expected line must return 0; otherwise the code of the call being
            // tested applies.
            EXPECT_EQ(ret, line ? 0 : creating ? c.createCode : c.updateCode) << log();
            if (line) {
                const std::vector<std::string> got = received(creating ? "ZORCREATEDOC" : "ZORUPDATEDOC", 12);
                // Searching the whole stream is enough, since the one attribute is the sole source
                // of an element 20.
                EXPECT_NE(std::find(got.begin(), got.end(), line), got.end());
                zor::freeDocumentOutList(static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1), 1);
            } else {
                EXPECT_FALSE(executed());
                // lParam1 is the index of the failing document, here the first and only one.
                EXPECT_EQ(rc.lParam1, 0);
            }
        }
    }
}

TEST_F(DocTest, UpdateEncodingFailuresReleaseTheStreamAfterTheDocumentHeader) {
    NoAccessPage page;
    // rec holds copies of the two documents, but their pointers still lead into d. A case
    // therefore changes rec[1] for the document's own fields and d[1] for its parts and
    // attributes; changing d[1].doc would have no effect.
    struct Docs {
        ChangedDoc d[2];
        _ZORUPDATEDOC_STRUCT rec[2];
        // The first document gets no parts, so it is encoded completely and the failure falls on
        // the second.
        Docs() : rec{d[0].doc, d[1].doc} { rec[0].sNumOfParts = 0; }
    };
    struct Case {
        const char* what;
        std::function<void(Docs&)> change;
        int32_t code;
        const char* message;
        // The first document always adds one such line. The second adds another only if it fails
        // after its part count, that is, in a part or an attribute.
        int countParts;  // "elementID: 150" lines built: doc 1's part count appended or not
    };
    const Case cases[] = {
        {"no part array", [](Docs& x) { x.rec[1].pPartStruct = nullptr; }, 7999,
         "Error- pDoc->pPartStruct when sNumOfParts>0 ", 1},
        {"the second part beyond readable memory",
         [&](Docs& x) {
             // The first part is a valid copy in the last readable record. The document still
             // claims two parts, so the second would start on the protected page.
             auto* last = page.lastReadable<_ZORPART_STRUCT>();
             *last = x.d[1].parts[0];
             x.rec[1].pPartStruct = last;
         },
         7999, "Error- pDoc->pPartStruct when sNumOfParts>0 ", 1},
        {"a part's attribute array unreadable",
         [&](Docs& x) { x.d[1].parts[0].pAttributeStruct = page.as<_ZORATTRIBUTEVALUE_STRUCT>(); }, 7057,
         "Error- pPartList->pAttributeStruct when sNumOfSystemAttrs>0 ", 2},
        {"a negative part count", [](Docs& x) { x.rec[1].sNumOfParts = -1; }, 7123,
         "Error - Invalid sNumOfParts < 0.", 1},
        {"a negative attribute count", [](Docs& x) { x.d[1].parts[1].sNumOfAttrs = -2; }, 7123,
         "Error - Invalid pPartList->sNumOfAttrs < 0.", 2},
        {"an unsupported attribute type", [](Docs& x) { x.d[1].attrs[0].sAttributeType = 0; }, 7103,
         "ZOR datastream build error", 2},
        {"no root component", [](Docs& x) { x.rec[1].pComponent = nullptr; }, 7123,
         "Error - Invalid pointer: pDoc->pComponent.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // The counts below are taken from the trace text, so stream and flow tracing must be on
        // before the call.
        ZORTraceInit(conn, ZOR_TRACE_STREAM | ZOR_TRACE_FLOW, 0, 0, nullptr);
        Docs x;
        c.change(x);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(update(rc, x.rec, 2), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(rc.lParam1, 1);
        // The failing record is handed back by address, matching the index 1 in lParam1.
        EXPECT_EQ(rc.pParam1, &x.rec[1]);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_FALSE(executed());
        // Encoding fails before the procedure is called, so there is no transaction to end.
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        const std::string l = log();
        EXPECT_TRUE(traced(c.message)) << l;
        // Counts the hits in the log of this case. The blank at the end of the searched text keeps
        // longer element numbers that begin with the same digits from counting.
        auto count = [&](const std::string& s) {
            size_t n = 0;
            for (size_t at = l.find(s); at != std::string::npos; at = l.find(s, at + 1)) ++n;
            return n;
        };
        // Two headers even for the document without a root component: the header is appended
        // before the pointer is checked.
        EXPECT_EQ(count("(elementID: 22 "), 2u) << "both documents' headers were appended";
        EXPECT_EQ(count("(elementID: 150 "), static_cast<size_t>(c.countParts));
        EXPECT_EQ(count("freeMemory()"), 2u) << "the stream is released: Entry and Exit";
        EXPECT_FALSE(traced("lRC=")) << "encoding failures return without the exit entry";
    }
}

TEST_F(DocTest, CreateValidatesEveryDocumentBeforeEncoding) {
    NoAccessPage page;
    // As in the update test, rec holds copies whose pointers lead into d. Here both documents keep
    // their two parts, and the first one stays valid throughout.
    struct Docs {
        NewDoc d[2];
        _ZORCREATEDOC_STRUCT rec[2];
        Docs() : rec{d[0].doc, d[1].doc} {}
    };
    struct Case {
        const char* what;
        std::function<void(Docs&)> change;
        int32_t code;
        const char* message;
        // False for failures found by the checking pass over all documents; only the auto-link
        // pointer is found while the stream is being built.
        bool encoded;  // the failure comes while encoding (a stream was started)
    };
    const Case cases[] = {
        {"check-out flag 2", [](Docs& x) { x.rec[1].bCheckOut = 2; }, 7123, "Error Invalid pItem->bCheckOut.", false},
        {"no root component", [](Docs& x) { x.rec[1].pComponent = nullptr; }, 7123,
         "Error - Invalid pointer: pItem->pComponent.", false},
        {"no part array", [](Docs& x) { x.rec[1].pPartStruct = nullptr; }, 7999,
         "Error- pDoc->pPartStruct when sNumOfParts>0 ", false},
        {"a negative part count", [](Docs& x) { x.rec[1].sNumOfParts = -1; }, 7123,
         "Error - Invalid sNumOfParts < 0.", false},
        {"a part's attribute array unreadable",
         [&](Docs& x) { x.d[1].parts[0].pAttributeStruct = page.as<_ZORATTRIBUTEVALUE_STRUCT>(); }, 7057,
         "Error- pPartList->pAttributeStruct when sNumOfSystemAttrs>0 ", false},
        {"auto-link unreadable", [&](Docs& x) { x.rec[1].pAutoLinkStruct = page.as<_AUTOLINKSTRUCT>(); }, 7123,
         "Error - pAutoLinkStruct pointer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Stream tracing makes "Init Build" appear in the log, which is how the test learns that
        // encoding began.
        ZORTraceInit(conn, ZOR_TRACE_STREAM, 0, 0, nullptr);
        Docs x;
        c.change(x);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(create(rc, x.rec, 2), c.code);
        EXPECT_EQ(rc.lParam1, 1);
        EXPECT_EQ(rc.pParam1, &x.rec[1]);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_FALSE(executed());
        EXPECT_TRUE(traced(c.message)) << log();
        EXPECT_EQ(traced("Init Build"), c.encoded) << "validation runs before the stream starts";
        // The first document is valid, so its stamp shows how far the call got: still 0 when
        // checking refused the second document, stamped when encoding had reached it.
        EXPECT_EQ(x.rec[0].lStructID, c.encoded ? ZOR_STRUCTID_CREATE_DOC : 0);
    }
    // No records at all.
    resetServer();
    _ZORRC_STRUCT rc{};
    // The count says 1 but there is no array, which is refused before a record is touched.
    EXPECT_EQ(create(rc, nullptr, 1), 7123);
    EXPECT_TRUE(traced("Error - Invalid pointer: pItem.")) << log();
}

TEST_F(DocTest, AReplyWithChildTypesPartsAndPlacementsIsFreedBlockByBlock) {
    // Each text is as long as its field allows with the terminating zero.
    const std::string coll44(44, 'C'), protocol32(32, 'P'), host128(128, 'H'), access128(128, 'A');
    st::Writer w;
    w.i32(96, 7).i16(54, 0).text(53, "DOC-A").text(33, "ROOT-A").i16(107, 3).i16(68, 2);
    // Type 501 announces two components. The first, "A1", announces a child type of its own, so
    // type 502 stands between "A1" and "A2", and the decoder must finish that branch before
    // reading the second component.
    w.i32(96, 11).i32(37, 501).i16(70, 2);
    w.i32(96, 12).i16(15, 1).text(33, "A1").i16(68, 1);
    w.i32(96, 13).i32(37, 502).i16(70, 0);
    w.i32(96, 14).i16(15, 2).text(33, "A2").i16(68, 0);
    w.i32(96, 15).i32(37, 503).i16(70, 0);
    // The part count comes after the whole component tree and not in the document header.
    w.i16(150, 2);
    w.i32(96, 21).i16(15, 1).text(53, "PART-A1").text(33, "PC-A1").i16(107, 1).i32(149, 1).text(92, "TOKEN-A1")
        .i16(76, 2);
    w.i32(96, 31).i16(88, 1).i16(27, 2).text(151, "COLL").text(152, "PREF").text(86, "https").text(47, "rm.example")
        .i32(83, 443).text(10, "/a/1").i16(146, 1).i16(158, 2);
    // The second placement mixes the longest texts with an empty one and has negative numbers, -2
    // among them, to tell sSMSCollCode from its neighbour.
    w.i32(96, 32).i16(88, -1).i16(27, -2).text(151, coll44).text(152, "").text(86, protocol32).text(47, host128)
        .i32(83, -1).text(10, access128).i16(146, -1).i16(158, -1);
    w.i32(96, 22).i16(15, 3).text(53, "PART-A2").text(33, "PC-A2").i16(107, 2).i32(149, 2).text(92, "").i16(76, 0);
    w.i32(96, 8).i16(54, 1).text(53, "DOC-B").text(33, "ROOT-B").i16(107, 1).i16(68, 0).i16(150, 0);
    // The scripted reply takes the place of the procedure's own answer, so ids and counts below
    // come from the writer and not from the documents sent.
    script("ZORCREATEDOC", 12, w.finish());

    NewDoc d[2];
    // The reply describes two documents, so two have to be sent, whatever they contain.
    _ZORCREATEDOC_STRUCT docs[2] = {d[0].doc, d[1].doc};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, docs, 2), 0) << log();
    auto* r = static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);

    EXPECT_EQ(r[0].lStructID, 7);
    EXPECT_STREQ(r[0].szDocItemID, "DOC-A");
    EXPECT_STREQ(r[0].szDocCompID, "ROOT-A");
    EXPECT_EQ(r[0].sDocVersionID, 3);
    ASSERT_EQ(r[0].sNumOfChildTypes, 2);
    _ZORCHILDTYPEOUT_STRUCT* types = r[0].pChildTypeOutStruct;
    EXPECT_EQ(types[0].lStructID, 11);
    EXPECT_EQ(types[0].lCompTypeID, 501);
    ASSERT_EQ(types[0].sNumOfComponentIDs, 2);
    auto* comps = static_cast<_ZORCOMPIDOUT_STRUCT*>(types[0].pCompIDOutStruct);
    EXPECT_EQ(comps[0].lStructID, 12);
    EXPECT_EQ(comps[0].sAction, 1);
    EXPECT_STREQ(comps[0].szComponentID, "A1");
    ASSERT_EQ(comps[0].sNumOfChildTypes, 1);
    _ZORCHILDTYPEOUT_STRUCT* a1Types = comps[0].pChildTypeOutStruct;
    EXPECT_EQ(a1Types[0].lCompTypeID, 502);
    EXPECT_EQ(a1Types[0].sNumOfComponentIDs, 0);
    // An announced count of 0 gives a null pointer at this depth as well.
    EXPECT_EQ(a1Types[0].pCompIDOutStruct, nullptr);
    EXPECT_EQ(comps[1].sAction, 2);
    EXPECT_STREQ(comps[1].szComponentID, "A2");
    EXPECT_EQ(comps[1].pChildTypeOutStruct, nullptr);
    EXPECT_EQ(types[1].lCompTypeID, 503);
    EXPECT_EQ(types[1].pCompIDOutStruct, nullptr);

    ASSERT_EQ(r[0].sNumOfParts, 2);
    _ZORPARTOUT_STRUCT* parts = r[0].pPartOutStruct;
    EXPECT_EQ(parts[0].lStructID, 21);
    EXPECT_STREQ(parts[0].szPartItemID, "PART-A1");
    EXPECT_STREQ(parts[0].szPartCompID, "PC-A1");
    EXPECT_EQ(parts[0].lPartNum, 1);
    EXPECT_STREQ(parts[0].szSecurityToken, "TOKEN-A1");
    ASSERT_EQ(parts[0].sNumOfURLs, 2);
    const _ZORRESOURCEURL_STRUCT* u = parts[0].pResourceURL;
    EXPECT_EQ(u[0].lStructID, 31);
    EXPECT_EQ(u[0].sRMCode, 1);
    EXPECT_EQ(u[0].sSMSCollCode, 2);
    EXPECT_STREQ(u[0].szCollName, "COLL");
    EXPECT_STREQ(u[0].szPrefCollName, "PREF");
    EXPECT_STREQ(u[0].szProtocol, "https");
    EXPECT_STREQ(u[0].szHostName, "rm.example");
    EXPECT_EQ(u[0].lPort, 443);
    EXPECT_STREQ(u[0].szAccessData, "/a/1");
    EXPECT_EQ(u[0].sResourceFlag, 1);
    EXPECT_EQ(u[0].sRMFlags, 2);
    // The longest texts that fit their fields, and -1 in every number.
    EXPECT_EQ(std::string(u[1].szCollName), coll44);
    EXPECT_EQ(std::string(u[1].szProtocol), protocol32);
    EXPECT_EQ(std::string(u[1].szHostName), host128);
    EXPECT_EQ(std::string(u[1].szAccessData), access128);
    EXPECT_EQ(u[1].sRMCode, -1);
    EXPECT_EQ(u[1].sSMSCollCode, -2);
    EXPECT_EQ(u[1].lPort, -1);
    EXPECT_EQ(u[1].sRMFlags, -1);
    EXPECT_EQ(parts[1].sAction, 3);
    // An empty token is stored as an empty string in the record, with the field still terminated.
    EXPECT_EQ(parts[1].szSecurityToken[0], '\0');
    EXPECT_EQ(parts[1].pResourceURL, nullptr);

    // A document without parts and child types ends its own record.
    EXPECT_EQ(r[1].lStructID, 8);
    EXPECT_EQ(r[1].sDocReqNum, 1);
    EXPECT_STREQ(r[1].szDocItemID, "DOC-B");
    EXPECT_EQ(r[1].sNumOfChildTypes, 0);
    EXPECT_EQ(r[1].pChildTypeOutStruct, nullptr);
    EXPECT_EQ(r[1].sNumOfParts, 0);
    EXPECT_EQ(r[1].pPartOutStruct, nullptr);

    // Every block on its own, deepest first, as an application releases them.
    std::free(a1Types);
    // a1Types was saved earlier, so it could go before the block that points to it. The order
    // matters for the rest too: no block may be read after it is freed.
    std::free(comps);
    std::free(types);
    std::free(parts[0].pResourceURL);
    // The URL block above hangs on parts[0], so it had to go first. parts[1] and the second
    // document have only null pointers.
    std::free(parts);
    std::free(r);
}

TEST_F(DocTest, AReplyThatCannotBeDecodedRollsBackAndHandsNothingBack) {
    // Stops after the version, so that each case can append its own child type and part counts, or
    // leave one out.
    auto doc = [](st::Writer& w, const std::string& id) -> st::Writer& {
        return w.i32(96, 1).i16(54, 0).text(53, id).text(33, "ROOT").i16(107, 1);
    };
    // Stops after the token; the caller adds element 76, the number of placements, which need not
    // be true.
    auto part = [](st::Writer& w, const std::string& token) -> st::Writer& {
        return w.i32(96, 1).i16(15, 1).text(53, "P").text(33, "C").i16(107, 1).i32(149, 1).text(92, token);
    };
    auto placement = [](st::Writer& w, const std::string& coll) -> st::Writer& {
        return w.i32(96, 1).i16(88, 1).i16(27, 1).text(151, coll).text(152, "").text(86, "http").text(47, "h")
            .i32(83, 1).text(10, "/").i16(146, 0).i16(158, 0);
    };
    struct Case {
        const char* what;
        std::function<st::Encoded()> reply;
        int32_t code;
    };
    const Case cases[] = {
        {"a document id filling its field",
         [&] { st::Writer w; return doc(w, std::string(27, 'D')).i16(68, 0).i16(150, 0).finish(); },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a token filling its field",
         [&] {
             // 257 characters leave no room for the terminating zero in the token field.
             st::Writer w;
             doc(w, "D").i16(68, 0).i16(150, 1);
             return part(w, std::string(257, 'T')).i16(76, 0).finish();
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a collection name filling its field",
         [&] {
             // 45 characters, one more than the 44 that the previous test accepts. The failure
             // comes in the deepest record, when document and part have already been read.
             st::Writer w;
             doc(w, "D").i16(68, 0).i16(150, 1);
             part(w, "T").i16(76, 1);
             return placement(w, std::string(45, 'C')).finish();
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"more parts than the reply holds",
         [&] { st::Writer w; return doc(w, "D").i16(68, 0).i16(150, 300).finish(); },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"more placements than the reply holds",
         [&] {
             // 50 placements are announced and the stream ends there.
             st::Writer w;
             doc(w, "D").i16(68, 0).i16(150, 1);
             return part(w, "T").i16(76, 50).finish();
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a child type without its action-carrying components",
         [&] {
             // The component goes from element 96 straight to 33. A good record has the action,
             // element 15, between them, so the mismatch is found at the id.
             st::Writer w;
             doc(w, "D").i16(68, 1).i32(96, 1).i32(37, 2).i16(70, 1);
             return w.i32(96, 1).text(33, "NOACTION").i16(68, 0).i16(150, 0).finish();
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"the part count missing", [&] { st::Writer w; return doc(w, "D").i16(68, 0).finish(); },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        script("ZORCREATEDOC", 12, c.reply());
        NewDoc d;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(create(rc, &d.doc, 1), c.code);
        // No document is named, because the fault lies in the reply and not in one of the records
        // sent.
        EXPECT_EQ(rc.lParam1, -1);
        expectUndecoded(rc, c.code);
    }
}

TEST_F(DocTest, AFailingProcedureNamesTheFailingDocument) {
    // An index of -1 leaves lParam1 at -1, but pParam1 points to the first record. An index past
    // the end is passed on in lParam1 with a null pParam1: with two documents, 2 names no record.
    struct Case {
        const char* what;
        bool creating;
        int failing;        // marker 14 as the procedure sets it (the update's default names the index)
        int32_t code;
        int32_t lParam1, lParam2;
        int record;         // pParam1: index, -1 for none
    } cases[] = {
        {"create: the second document", true, 1, 500, 1, -1, 1},
        {"create: no document named", true, -1, 500, -1, -1, 0},
        {"create: an index beyond the documents", true, 2, 500, 2, -1, -1},
        {"update: an unknown second document", false, 1, zorls::kDocumentUnknown, 1, 1, 1},
        {"update: no document named", false, -1, 600, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        seedChangedDoc();
        NewDoc n[2];
        _ZORCREATEDOC_STRUCT created[2] = {n[0].doc, n[1].doc};
        ChangedDoc u[2];
        _ZORUPDATEDOC_STRUCT changed[2] = {u[0].doc, u[1].doc};
        // The first document stays "DOCID", which is seeded, so the server's own procedure fails
        // at index 1.
        std::strcpy(changed[1].szDocItemID, "UNKNOWN");
        // The unknown document needs no scripted failure; the other cases set the code and the
        // index in marker 14.
        if (c.creating) fail("ZORCREATEDOC", c.code, 14, c.failing);
        else if (c.code != zorls::kDocumentUnknown) fail("ZORUPDATEDOC", c.code, 14, c.failing);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(c.creating ? create(rc, created, 2) : update(rc, changed, 2), c.code);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        EXPECT_EQ(rc.lParam2, c.lParam2);
        void* records = c.creating ? static_cast<void*>(created) : static_cast<void*>(changed);
        const size_t size = c.creating ? sizeof(_ZORCREATEDOC_STRUCT) : sizeof(_ZORUPDATEDOC_STRUCT);
        // The two record types differ in size, so the expected address is computed in bytes: start
        // plus index times size.
        EXPECT_EQ(rc.pParam1, c.record < 0 ? nullptr : static_cast<char*>(records) + c.record * size);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        EXPECT_TRUE(traced("lRC=" + std::to_string(c.code))) << log();
    }
    // Looks at the tables of the last case only, since each case resets and seeds them again. The
    // update asked for a new version, so 2 here would mean that the change survived the rollback.
    EXPECT_EQ(server.table("DOCUMENTS")[0][1], Value(1)) << "nothing of the failed update was kept";
}

TEST_F(DocTest, TraceTextsAndNoPartTokenInTheTrace) {
    // All four kinds of tracing are switched on, so that a token missing from the log means more
    // than tracing being off.
    ZORTraceInit(conn, ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING | ZOR_TRACE_STREAM, 0, 0, nullptr);
    NewDoc n;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, &n.doc, 1), 0);
    auto* created = static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1);
    for (const char* text : {"ZORCreateDoc Input", "Calling ZORcreateItem() SP.", "Returned from SP- ZORcreate_DOC()",
                             "Parse the returned Document Output CLOB..", " msec End of ZORCreateDoc()"})
        EXPECT_TRUE(traced(text)) << text;
    // The tokens to search for are taken from the result, so it must be released only after this
    // loop.
    for (int k = 0; k < created->sNumOfParts; ++k)
        EXPECT_FALSE(traced(created->pPartOutStruct[k].szSecurityToken)) << "a part's token is never traced";
    zor::freeDocumentOutList(created, 1);

    // The log is emptied so that the texts of the create call cannot satisfy or spoil the checks
    // of the update.
    clearLog();
    seedChangedDoc();
    ChangedDoc u;
    ASSERT_EQ(update(rc, &u.doc, 1), 0);
    for (const char* text : {"ZORUpdateDoc Input", "Calling ZORupdateDoc() Stored Procedure", "Returned from SP",
                             "Parse returned CLOB..", " msec End of ZORUpdateDoc()"})
        EXPECT_TRUE(traced(text)) << text;
    // Only "PART-ONE" is checked, since the other part of this update is deleted. Its token is
    // worked out from the id.
    EXPECT_FALSE(traced(zorls::itemToken("PART-ONE")));
    zor::freeDocumentOutList(static_cast<_ZORDOCUMENTOUT_STRUCT*>(rc.pParam1), 1);
}

}  // namespace
