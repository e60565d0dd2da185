// ZORCreateItem: the stream the server receives, what the call writes into the caller's records,
// its failures, and the results it hands back.
#include <array>
#include <cstdlib>

#include "items/itemcalls.h"
#include "items_fixture.h"

namespace {

using namespace itemtest;

// One item with a two-level component tree:
//   root (1 INTEGER attribute) -> child type 3002 -> A (no child types)
//                                                  -> B -> child type 3003 (no components)
struct CreateTree {
    // The members below refer to one another by address once the constructor has run: item points
    // at itemAttr, link, rootType and root, root points at rootAttr and rootChildren, and so on
    // down. Tests change single fields of this valid item and leave the rest as it is.
    _ZORATTRIBUTEVALUE_STRUCT itemAttr{};
    _AUTOLINKSTRUCT link{};
    _ZORCOMPTYPEINFOSTRUCT rootType{}, childType{}, grandType{};
    _ZORATTRIBUTEVALUE_STRUCT rootAttr{};
    _ZORCOMPONENTSTRUCT root{};
    _ZORCHILDTYPESTRUCT rootChildren[1]{};
    _ZORCOMPONENTSTRUCT children[2]{};
    _ZORCHILDTYPESTRUCT bChildren[1]{};
    _ZORCREATEITEMSTRUCT item{};

    // Struct ids start as 0 throughout, so a test can tell from a nonzero lStructID that the call
    // reached and stamped a record.
    CreateTree() {
        itemAttr = {0, 11, 0, 0, ATTRTYPE_INTEGER, {}};
        itemAttr.AttributeValue.lValue = 42;
        // These values come back in the link record as elements 80 (40), 50 (-1), 79 (PARENT) and
        // 63 (5), so a swapped field would show in the comparison.
        link = {0, 40, -1, "PARENT", 5};
        rootType = {0, 3001, 0, "MODULE01", 1};
        childType = {0, 3002, 3001, "", 0};
        grandType = {0, 3003, 3002, "AM", 2};
        rootAttr = {0, 21, 7, 4, ATTRTYPE_INTEGER, {}};
        rootAttr.AttributeValue.lValue = -7;
        // The component ids are filled with old texts on purpose. A create has to send them empty
        // and clear them in the caller's record, which could not be seen if they started out
        // empty.
        root = {0, ACTION_ADD, "OLD-ROOT-ID", "", 1, &rootAttr, 1, rootChildren};
        rootChildren[0] = {0, &childType, 2, children};
        // A has neither attributes nor child types, and both lists are null. A null list is
        // accepted as long as its count is 0.
        children[0] = {0, ACTION_ADD, "OLD-A", "PARENT-CMP", 0, nullptr, 0, nullptr};
        // B differs from A in its action, so the expected stream has 15 SHORT 2 2 for B against 15
        // SHORT 2 1 for A and the root. The action is sent as given, even though the whole item is
        // being created.
        children[1] = {0, ACTION_UPDATE, "OLD-B", "", 0, nullptr, 1, bChildren};
        // A child type without components still goes out as a record of its own, with a count of 0
        // in element 70.
        bChildren[0] = {0, &grandType, 0, nullptr};
        item = {0, 1, 3001, 1, 1, &itemAttr, 1, &link, &rootType, &root};
    }
    // A copied tree would keep pointers into the object it was copied from, so the call would
    // write into the wrong records. Deleting the copy operations turns that mistake into a compile
    // error.
    CreateTree(const CreateTree&) = delete;
    CreateTree& operator=(const CreateTree&) = delete;
};

// The six elements of an attribute record; `value` is the value element as received.
std::vector<std::string> attrLines(int id, int composite, int length, int type, const std::string& value) {
    // Each line reads as element number, type, byte length and value. Element 96 opens a record
    // with its struct id, here 1003 for an attribute.
    return {"96 LONG 4 1003",
            "16 LONG 4 " + std::to_string(id),
            "36 LONG 4 " + std::to_string(composite),
            "18 LONG 4 " + std::to_string(length),
            "19 SHORT 2 " + std::to_string(type),
            value};
}

// Keeps the order of both parts, which matters because the tests compare the whole stream line by
// line.
void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// The component tree of CreateTree as sent by a create: every component id empty.
std::vector<std::string> treeLines() {
    // The tree is written depth first. A component is followed by its attribute count (69) and
    // attributes, then its child type count (68) and the child types. Each child type gives its
    // type record and component count (70) before the components themselves.
    std::vector<std::string> v = {"96 LONG 4 1014", "15 SHORT 2 1", "33 CHAR 0 \"\"", "77 CHAR 0 \"\"",
                                  "69 SHORT 2 1"};
    // The root's single attribute sits between the two counts: 69 announces it and 68 may come
    // only after its six lines.
    append(v, attrLines(21, 7, 4, 496, "20 LONG 4 -7"));
    // The first line closes the root with one child type. Type 3002 then announces two components.
    // A is complete after its own 68 SHORT 2 0, so the next 1014 record is B, whose child type
    // 3003 ends the tree with 70 SHORT 2 0.
    append(v, {"68 SHORT 2 1",
               "96 LONG 4 1013", "96 LONG 4 1018", "37 LONG 4 3002", "78 LONG 4 3001", "12 CHAR 0 \"\"",
               "13 SHORT 2 0", "70 SHORT 2 2",
               "96 LONG 4 1014", "15 SHORT 2 1", "33 CHAR 0 \"\"", "77 CHAR 10 \"PARENT-CMP\"", "69 SHORT 2 0",
               "68 SHORT 2 0",
               "96 LONG 4 1014", "15 SHORT 2 2", "33 CHAR 0 \"\"", "77 CHAR 0 \"\"", "69 SHORT 2 0",
               "68 SHORT 2 1",
               "96 LONG 4 1013", "96 LONG 4 1018", "37 LONG 4 3003", "78 LONG 4 3002", "12 CHAR 2 \"AM\"",
               "13 SHORT 2 2", "70 SHORT 2 0"});
    // With the root, A and B the tree holds three components, a number the id checks on the reply
    // also depend on.
    return v;
}

class CreateItemTest : public ItemsTest {
protected:
    // Calls ZORCreateItem with the fixture's connection and session. The count is taken by value
    // because the call wants an address, and a caller that does not care about the library id gets
    // a local one. That local starts at 77, so a server input of 1 shows that the caller's old
    // value is not what is sent.
    int32_t create(_ZORRC_STRUCT& rc, _ZORCREATEITEMSTRUCT* items, short n, int32_t* library = nullptr) {
        int32_t own = 77;
        return ZORCreateItem(conn, &session, library ? library : &own, &n, items, &rc);
    }
};

TEST_F(CreateItemTest, TheServerReceivesEveryAttributeTypeTheLinkAndTheTree) {
    CreateTree t;
    char date[] = "2024-01-31", time[] = "12.30.00", stamp[] = "2024-01-31-12.30.00.000000";
    char clob[] = "clob text", varchar[] = "ABCDEF", chr[] = "AB", empty[] = "";
    // Both buffers contain zero bytes inside the value. Their full length must arrive, so for
    // these types lAttributeLength decides how much is sent and a terminator has no meaning.
    char blob[] = {0, 1, char(0xFF)}, dbclob[] = {'A', 0, 'B', 0};
    const int64_t big = -3;
    // A BIGINT is handed over as a pointer to its eight raw bytes, not as a number in the record.
    // The value -3 is expected in memory order on a little-endian machine, as fd followed by seven
    // ff.
    char bigBytes[8];
    std::memcpy(bigBytes, &big, 8);
    struct Attr {
        int16_t type;
        int32_t length;
        char* text;
        double d;
        int32_t l;
        int16_t s;
        const char* expect;  // the value element as received
    } table[] = {
        {ATTRTYPE_DATE, 10, date, 0, 0, 0, "20 CHAR 10 \"2024-01-31\""},
        {ATTRTYPE_TIME, 8, time, 0, 0, 0, "20 CHAR 8 \"12.30.00\""},
        {ATTRTYPE_TIMESTAMP, 26, stamp, 0, 0, 0, "20 CHAR 26 \"2024-01-31-12.30.00.000000\""},
        {ATTRTYPE_CLOB, 9, clob, 0, 0, 0, "20 CHAR 9 \"clob text\""},
        {ATTRTYPE_VARCHAR, 3, varchar, 0, 0, 0, "20 CHAR 3 \"ABC\""},  // only lAttributeLength characters
        {ATTRTYPE_CHAR, 5, chr, 0, 0, 0, "20 CHAR 2 \"AB\""},        // never past the terminator
        {ATTRTYPE_LVARCHAR, 0, empty, 0, 0, 0, "20 CHAR 0 \"\""},
        {ATTRTYPE_INTEGER, 4, nullptr, 0, -1, 0, "20 LONG 4 -1"},
        {ATTRTYPE_SMALLINT, 2, nullptr, 0, 0, -2, "20 SHORT 2 -2"},
        {ATTRTYPE_FLOAT, 8, nullptr, 2.5, 0, 0, "20 DOUBLE 8 2.50000000000000000000000000000000e+00"},
        {ATTRTYPE_DECIMAL, 8, nullptr, -0.125, 0, 0, "20 DOUBLE 8 -1.25000000000000000000000000000000e-01"},
        {ATTRTYPE_BLOB, 3, blob, 0, 0, 0, "20 BINARY 3 00 01 ff"},
        {ATTRTYPE_DBCLOB, 4, dbclob, 0, 0, 0, "20 BINARY 4 41 00 42 00"},
        {ATTRTYPE_BIGINT, 8, bigBytes, 0, 0, 0, "20 BINARY 8 fd ff ff ff ff ff ff ff"},
    };
    // The row count also sizes attrs and appears in the expected attribute count, so a new
    // attribute type needs only a new row in the table.
    constexpr int n = sizeof table / sizeof table[0];
    _ZORATTRIBUTEVALUE_STRUCT attrs[n];
    std::vector<std::string> expected = {"96 LONG 4 1011", "93 LONG 4 1", "55 LONG 4 3001", "23 SHORT 2 1",
                                         "69 SHORT 2 " + std::to_string(n)};
    for (int i = 0; i < n; ++i) {
        const Attr& a = table[i];
        // Each attribute gets its own id, and the third field alternates between 0 and 1, so a
        // mixed-up order would be noticed. The row for ATTRTYPE_CHAR has index 5 and gives id 105,
        // composite 1 and length 5. The length element still says 5 although the value element
        // carries just the two characters of AB.
        attrs[i] = {0, 100 + i, i % 2, a.length, a.type, {}};
        // The attribute type decides which member of AttributeValue counts: lValue, sValue, dValue
        // for both FLOAT and DECIMAL, and pszValue for the remaining types, binary ones included.
        if (a.type == ATTRTYPE_INTEGER) attrs[i].AttributeValue.lValue = a.l;
        else if (a.type == ATTRTYPE_SMALLINT) attrs[i].AttributeValue.sValue = a.s;
        else if (a.type == ATTRTYPE_FLOAT || a.type == ATTRTYPE_DECIMAL) attrs[i].AttributeValue.dValue = a.d;
        else attrs[i].AttributeValue.pszValue = a.text;
        append(expected, attrLines(100 + i, i % 2, a.length, a.type, a.expect));
    }
    // Replaces the single attribute of CreateTree by the whole table. Count and pointer have to
    // change together, since the call walks as many records as the count says.
    t.item.sNumOfSystemAttrs = n;
    t.item.pAttributeStruct = attrs;
    // A parent id of the full 26 characters goes out unchanged.
    std::memcpy(t.link.szParentItemID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 27);
    // The link option comes first, then the link record it announces, then the root's component
    // type. The component tree follows directly after that and ends the item.
    append(expected, {"62 SHORT 2 1", "96 LONG 4 1017", "80 LONG 4 40", "50 SHORT 2 -1",
                      "79 CHAR 26 \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"", "63 LONG 4 5",
                      "96 LONG 4 1018", "37 LONG 4 3001", "78 LONG 4 0", "12 CHAR 8 \"MODULE01\"", "13 SHORT 2 1"});
    append(expected, treeLines());

    // Flag and transaction id are set before the call so that they can be found again among the
    // procedure's inputs. The id is then overwritten with the one the procedure returns.
    conn->sTran = 1;
    std::strcpy(conn->szTranID, "TRAN-1");
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, &t.item, 1), 0) << log();
    EXPECT_EQ(show(received), expected);

    const zorls::Event* e = server.log().lastExecute("ZORCREATEITEM");
    ASSERT_NE(e, nullptr);
    // The statement has 16 markers while inputs counts from 0, so inputs[9] is the tenth marker
    // and inputs[15] the last.
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORCREATEITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(e->inputs[9], Value(1)) << "library id";
    EXPECT_EQ(e->inputs[10], Value(1)) << "number of items";
    EXPECT_EQ(e->inputs[13], Value()) << "the failing request number is an output";
    EXPECT_EQ(e->inputs[14], Value(1)) << "the connection's transaction flag";
    EXPECT_EQ(e->inputs[15], Value("TRAN-1"));
    EXPECT_EQ(std::string(conn->szTranID), newTranID) << "the procedure's transaction id comes back";
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().rollbacks(), 0);
    EXPECT_EQ(server.log().unendedCalls(), "");
    // The list in pParam1 belongs to the caller after a successful call. It is released with the
    // number of items it was created for.
    zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
}

TEST_F(CreateItemTest, AutoLinkOptions) {
    // Options 1 and 2 send the link record. With 0, 3 and -1 the option goes out unchanged and
    // nothing follows it, so the pointer may lead to memory that cannot be read.
    NoAccessPage page;
    struct Case {
        int16_t option;
        bool readable;  // else an unreadable auto-link record (never read)
        std::vector<std::string> link;
    } cases[] = {
        {0, false, {"62 SHORT 2 0"}},
        {3, false, {"62 SHORT 2 3"}},
        {-1, false, {"62 SHORT 2 -1"}},
        {1, true, {"62 SHORT 2 1", "96 LONG 4 1017", "80 LONG 4 40", "50 SHORT 2 -1", "79 CHAR 6 \"PARENT\"",
                   "63 LONG 4 5"}},
        {2, true, {"62 SHORT 2 2", "96 LONG 4 1017", "80 LONG 4 40", "50 SHORT 2 -1", "79 CHAR 6 \"PARENT\"",
                   "63 LONG 4 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        resetServer();
        CreateTree t;
        t.item.sLinkOption = c.option;
        // Redirects the item's pointer while t.link itself stays as it was. Its struct id
        // therefore remains 0 for these options, which the last check of the loop relies on.
        if (!c.readable) t.item.pAutoLinkStruct = page.as<_AUTOLINKSTRUCT>();
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(create(rc, &t.item, 1), 0) << log();
        std::vector<std::string> got = show(received);
        // Item header (5), its attribute record (6), then the link option and what follows it up
        // to the root component type.
        ASSERT_GT(got.size(), 11u + c.link.size());
        // The strict bound asserted above makes this range and the element after it valid. For
        // option 1 the link takes the six positions 11 to 16, and position 17 must already hold
        // the root's component type.
        const auto from = got.begin() + 11;
        EXPECT_EQ(std::vector<std::string>(from, from + static_cast<long>(c.link.size())), c.link);
        EXPECT_EQ(got[11 + c.link.size()], "96 LONG 4 1018");
        EXPECT_EQ(t.link.lStructID, c.readable ? ZOR_STRUCTID_AUTOLINK : 0);
        zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
    }
}

TEST_F(CreateItemTest, WritesIntoTheCallersRecordsAndHandsBackTheResults) {
    std::array<CreateTree, 2> trees;
    // These are shallow copies. The call stamps items[i] itself, while everything below it is
    // reached by pointer and is written in trees[i], so the checks look in both places.
    _ZORCREATEITEMSTRUCT items[2] = {trees[0].item, trees[1].item};
    items[1].sLinkOption = 0;  // its auto-link record is not sent and not stamped
    urls = 2;
    // Starts with a value that is neither 0 nor the expected 1, so the check below proves that the
    // call wrote it.
    int32_t library = -5;
    _ZORRC_STRUCT rc;
    // Fills the result record with garbage first. Fields such as lParam1 and pParam2 can pass the
    // checks below only if the call sets them itself.
    std::memset(&rc, 0x5A, sizeof rc);
    ASSERT_EQ(create(rc, items, 2, &library), 0) << log();

    EXPECT_EQ(library, 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CreateTree& t = trees[i];
        EXPECT_EQ(items[i].lStructID, ZOR_STRUCTID_CREATE_ITEM);
        EXPECT_EQ(t.itemAttr.lStructID, ZOR_STRUCTID_ATTRIBUTE);
        // The struct id is written only into a link record that is sent, so the second item's
        // record keeps its 0.
        EXPECT_EQ(t.link.lStructID, i == 0 ? ZOR_STRUCTID_AUTOLINK : 0);
        for (auto* info : {&t.rootType, &t.childType, &t.grandType})
            EXPECT_EQ(info->lStructID, ZOR_STRUCTID_COMP_TYPE_INFO);
        EXPECT_EQ(t.rootAttr.lStructID, ZOR_STRUCTID_ATTRIBUTE);
        for (auto* c : {&t.root, &t.children[0], &t.children[1]}) {
            EXPECT_EQ(c->lStructID, ZOR_STRUCTID_COMPONENT);
            // All 19 bytes are compared, not just the first. Clearing only the first byte would
            // leave the rest of OLD-ROOT-ID behind the terminator. The ids the server gives have
            // 18 characters, which together with the terminator also makes 19.
            EXPECT_EQ(std::memcmp(c->szComponentID, std::string(19, '\0').data(), 19), 0) << "emptied";
        }
        EXPECT_STREQ(t.children[0].szParentCompID, "PARENT-CMP") << "parent ids stay";
        EXPECT_EQ(t.rootChildren[0].lStructID, ZOR_STRUCTID_CHILD_TYPE);
        EXPECT_EQ(t.bChildren[0].lStructID, ZOR_STRUCTID_CHILD_TYPE);
    }

    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    EXPECT_EQ(rc.pParam2, nullptr);
    auto* r = static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[1].lStructID, 2001);
    EXPECT_STREQ(r[1].szItemID, "ITEM11");
    // Request numbers count from 0, so the second record carries 1 and matches its index in the
    // caller's array.
    EXPECT_EQ(r[1].sItemReqNum, 1);
    EXPECT_EQ(r[1].sRMCode, 7);
    EXPECT_EQ(r[1].sCollCode, 8);
    EXPECT_EQ(std::string(r[1].szSecurityToken), tokenFor(1));
    ASSERT_EQ(r[1].sNumOfURLs, 2);
    EXPECT_STREQ(r[1].pURL[1].szProtocol, "http");
    EXPECT_STREQ(r[1].pURL[1].szHostName, "rm1.example");
    EXPECT_EQ(r[1].pURL[1].lPort, 8081);
    EXPECT_STREQ(r[1].pURL[1].szAccessData, "/objects/1");
    EXPECT_EQ(r[1].pURL[1].sResourceFlag, 1);
    EXPECT_EQ(r[1].pURL[1].sRMFlags, 3);
    // The second item's tree got the ids 4 to 6 in the order the tree is written.
    const _ZORCOMPONENTIDSTRUCT* root = r[1].pComponentIDStruct;
    // The first item's root, A and B used up the numbers 1 to 3. The second item therefore starts
    // with 4 at its root, continues with 5 for A and ends with 6 for B.
    EXPECT_STREQ(root->szComponentID, "CMP000000000000004");
    ASSERT_EQ(root->sNumOfChildTypeIDs, 1);
    EXPECT_EQ(root->pChildTypeIDStruct[0].lCompTypeID, 3002);
    ASSERT_EQ(root->pChildTypeIDStruct[0].sNumOfComponentIDs, 2);
    // The child type record holds its components behind an untyped pointer, so the cast is needed
    // here but not for the root.
    auto* kids = static_cast<_ZORCOMPONENTIDSTRUCT*>(root->pChildTypeIDStruct[0].pComponentIDStruct);
    EXPECT_STREQ(kids[0].szComponentID, "CMP000000000000005");
    EXPECT_EQ(kids[0].pChildTypeIDStruct, nullptr);
    EXPECT_STREQ(kids[1].szComponentID, "CMP000000000000006");
    ASSERT_EQ(kids[1].sNumOfChildTypeIDs, 1);
    EXPECT_EQ(kids[1].pChildTypeIDStruct[0].lCompTypeID, 3003);
    EXPECT_EQ(kids[1].pChildTypeIDStruct[0].sNumOfComponentIDs, 0);
    // A count of 0 comes with a null pointer, not with an empty block, so there is nothing to free
    // at such a place.
    EXPECT_EQ(kids[1].pChildTypeIDStruct[0].pComponentIDStruct, nullptr);

    // Plain allocations, not registered with the session.
    _ZORRC_STRUCT frc{};
    // ZORFree returns 1 for this block because the session does not know it, and it leaves the
    // list intact. That is why the list can still be released on the next line.
    EXPECT_EQ(ZORFree(conn, &session, r, &frc), 1);
    zor::freeItemIDList(r, 2);
}

TEST_F(CreateItemTest, ACommitThatWarnsHandsTheCreatedItemsBack) {
    // The driver reports success with information, which differs from SQL_SUCCESS but is no
    // failure. Treating it as one would hide ids of items that are already committed.
    server.inject(Fault(Step::Commit, SQL_SUCCESS_WITH_INFO, "01000", 31, "committed, with a warning"));
    CreateTree t;
    _ZORCREATEITEMSTRUCT items[1] = {t.item};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, items, 1), 0) << log();
    // Shows that the injected warning was really used up; otherwise the test could pass without
    // ever meeting it.
    EXPECT_EQ(server.pendingFaults(), 0);
    const std::vector<zorls::Event> commits = server.log().of(zorls::Event::Kind::Commit);
    ASSERT_EQ(commits.size(), 1u) << "the items exist on the server";
    EXPECT_EQ(commits[0].rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(server.log().rollbacks(), 0);
    auto* r = static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr) << "so their ids reach the caller";
    EXPECT_STREQ(r[0].szItemID, "ITEM10");
    EXPECT_NE(log().find("sql statement: <SQLEndTran COMMIT>"), std::string::npos) << log();
    EXPECT_EQ(log().find("lRC="), std::string::npos) << "no error line";
    zor::freeItemIDList(r, 1);
}

TEST_F(CreateItemTest, ANestedReplyIsFreedBlockByBlock) {
    // The requests' own trees do not matter for the reply. The results are built purely from the
    // counts and records in the scripted stream, whose shape differs from what was sent.
    CreateTree trees[2];
    _ZORCREATEITEMSTRUCT items[2] = {trees[0].item, trees[1].item};
    // Item 0: two addresses (the second with port -1) and a two-level tree; item 1: no address and
    // a root without child types.
    st::Writer w;
    // Element 76 tells how many addresses follow before the root component starts. The struct id
    // of -1 is an ordinary value here and must not be mistaken for a missing one.
    w.i32(96, -1).text(53, "ITEM-A").i16(54, 0).i16(88, 1).i16(27, 2).text(92, "T").i16(76, 2);
    writeURL(w, 0);
    w.i32(96, 1).text(86, "https").text(47, "h").i32(83, -1).text(10, "/").i16(146, -1).i16(158, -1);
    // The root announces two child types. Type 501 holds A, A has type 502 with the leaves A1 and
    // A2, and only after this whole branch does the second type 503 follow, without components.
    w.i32(96, 10).text(33, "ROOT").i16(68, 2);
    w.i32(96, 11).i32(37, 501).i16(70, 1);
    w.i32(96, 12).text(33, "A").i16(68, 1);
    w.i32(96, 13).i32(37, 502).i16(70, 2);
    w.i32(96, 14).text(33, "A1").i16(68, 0);
    w.i32(96, 15).text(33, "A2").i16(68, 0);
    w.i32(96, 16).i32(37, 503).i16(70, 0);
    // With 0 addresses the root component comes right after the item, and with 0 child types the
    // stream ends there.
    w.i32(96, 2).text(53, "ITEM-B").i16(54, 1).i16(88, 1).i16(27, 2).text(92, "U").i16(76, 0);
    w.i32(96, 20).text(33, "ROOT-B").i16(68, 0);
    scripted = w.finish();
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, items, 2), 0) << log();
    auto* r = static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);

    EXPECT_EQ(r[0].lStructID, -1) << "a stream LONG -1 reads back as -1";
    EXPECT_EQ(r[0].pURL[1].lPort, -1);
    EXPECT_EQ(r[0].pURL[1].sRMFlags, -1);
    EXPECT_STREQ(r[0].pURL[1].szProtocol, "https");
    _ZORCOMPONENTIDSTRUCT* root = r[0].pComponentIDStruct;
    EXPECT_STREQ(root->szComponentID, "ROOT");
    ASSERT_EQ(root->sNumOfChildTypeIDs, 2);
    _ZORCHILDTYPEIDSTRUCT* types = root->pChildTypeIDStruct;
    EXPECT_EQ(types[0].lStructID, 11);
    EXPECT_EQ(types[1].lCompTypeID, 503);
    EXPECT_EQ(types[1].pComponentIDStruct, nullptr);
    // The pointers are collected from the top down while the parents still exist, because the
    // release further below runs in the opposite direction.
    auto* a = static_cast<_ZORCOMPONENTIDSTRUCT*>(types[0].pComponentIDStruct);
    EXPECT_STREQ(a->szComponentID, "A");
    ASSERT_EQ(a->sNumOfChildTypeIDs, 1);
    _ZORCHILDTYPEIDSTRUCT* aTypes = a->pChildTypeIDStruct;
    EXPECT_EQ(aTypes[0].lCompTypeID, 502);
    ASSERT_EQ(aTypes[0].sNumOfComponentIDs, 2);
    auto* leaves = static_cast<_ZORCOMPONENTIDSTRUCT*>(aTypes[0].pComponentIDStruct);
    EXPECT_STREQ(leaves[1].szComponentID, "A2");
    EXPECT_EQ(leaves[1].pChildTypeIDStruct, nullptr);
    EXPECT_EQ(r[1].sNumOfURLs, 0);
    EXPECT_EQ(r[1].pURL, nullptr);
    EXPECT_STREQ(r[1].pComponentIDStruct->szComponentID, "ROOT-B");
    EXPECT_EQ(r[1].pComponentIDStruct->pChildTypeIDStruct, nullptr);

    // Every block on its own, deepest first, as an application releases them: the sanitizers see
    // a wrong block (freeing inside an array) or one left over.
    std::free(leaves);
    // Each array is one block, so the two leaves are released by a single free of their first
    // element. The texts have no blocks of their own.
    std::free(aTypes);
    std::free(a);
    std::free(types);
    std::free(root);
    std::free(r[0].pURL);
    std::free(r[1].pComponentIDStruct);
    // The item array goes last because the two lines before still read pointers out of it.
    std::free(r);
}

TEST_F(CreateItemTest, ArgumentValidationAndEncodingFailures) {
    NoAccessPage page;
    struct Items {
        // The trees must be declared before rec, since members are initialised in this order and
        // rec copies pointers that lead into them.
        CreateTree t[2];
        _ZORCREATEITEMSTRUCT rec[2];
        Items() : rec{t[0].item, t[1].item} {}
    };
    // Says which of the caller's records pParam1 must point at. It is compared by address, so a
    // pointer to some internal copy would fail.
    enum Where { kNone, kRecord0, kRecord1 };
    struct Case {
        const char* what;
        std::function<void(Items&)> change;
        int32_t code;
        // The index of the item at fault, or -1 when the call fails before it looks at items. A
        // missing record array counts as item 0, although pParam1 stays null there.
        int32_t lParam1;
        Where pParam1;
        const char* message;
        // The rows leave these out when the defaults fit. They are positional, so a row that needs
        // only a null count must still spell out the two flags before it.
        bool nullItems = false, nullLibrary = false, nullCount = false;
        short count = 2;
    };
    std::vector<Case> cases = {
        {"no library id", [](Items&) {}, 7123, -1, kNone, "Exit - Invalid pointer - *plLibraryID.", false, true},
        {"no item count", [](Items&) {}, 7123, -1, kNone, "Exit - Invalid pointer - *psNumOfItems.", false, false,
         true},
        {"negative item count", [](Items&) {}, 7123, -1, kNone, "Exit - Invalid value - *psNumOfItems < 0.", false,
         false, false, -1},
        {"no records", [](Items&) {}, 7123, 0, kNone, "Error - Invalid pointer: pItem.", true},
        {"check-out flag 2", [](Items& x) { x.rec[1].bCheckOut = 2; }, 7123, 1, kRecord1,
         "Error Invalid pItem->bCheckOut."},
        {"attribute list unreadable",
         [&](Items& x) { x.rec[1].pAttributeStruct = page.as<_ZORATTRIBUTEVALUE_STRUCT>(); }, 7123, 1, kRecord1,
         "Error - Invalid pointer: pItem->pAttributeStruct."},
        {"negative attribute count", [](Items& x) { x.rec[0].sNumOfSystemAttrs = -1; }, 7123, 0, kRecord0,
         "Error - Invalid pItem->sNumOfSystemAttrs < 0."},
        {"auto-link unreadable", [&](Items& x) { x.rec[1].pAutoLinkStruct = page.as<_AUTOLINKSTRUCT>(); }, 7123, 1,
         kRecord1, "Error - pAutoLinkStruct pointer"},
        {"no auto-link under option 2",
         [](Items& x) {
             // Option 2 needs a link record just as option 1 does, so a null pointer is refused.
             // The same null would pass under option 0.
             x.rec[0].sLinkOption = 2;
             x.rec[0].pAutoLinkStruct = nullptr;
         },
         7123, 0, kRecord0, "Error - pAutoLinkStruct pointer"},
        {"no root component type", [](Items& x) { x.rec[1].pCompTypeInfo = nullptr; }, 7123, 1, kRecord1,
         "Error - Invalid pointer: pItem->pCompTypeInfo."},
        {"no root component", [](Items& x) { x.rec[1].pComponent = nullptr; }, 7123, 1, kRecord1,
         "Error - Invalid pointer: pItem->pComponent."},
        {"negative component attribute count", [](Items& x) { x.t[1].children[1].sNumOfAttrs = -1; }, 7973, 1,
         kRecord1, "Error - NumOfAttrs < 0"},
        {"component attribute list missing", [](Items& x) { x.t[0].root.pAttributeStruct = nullptr; }, 7057, 0,
         kRecord0, "Error - Invalid pointer: pComponent->pAttributeStruct."},
        {"negative child type count", [](Items& x) { x.t[1].root.sNumOfChildTypes = -1; }, 7975, 1, kRecord1,
         "Error- NumOfChildTypes < 0"},
        {"child type list unreadable", [&](Items& x) { x.t[1].children[1].pChildTypeStruct = page.p; }, 7040, 1,
         kRecord1, "Error- pComponent->pChildTypeStruct pointer"},
        {"second child type beyond the list",
         [&](Items& x) {
             // Puts one valid child type into the last slot before the unreadable page. With a
             // count of 2 the first record can be read and the second begins where reading fails,
             // so checking only the start of the list would not be enough.
             auto* last = page.lastReadable<_ZORCHILDTYPESTRUCT>();
             *last = x.t[1].bChildren[0];
             x.t[1].children[1].sNumOfChildTypes = 2;
             x.t[1].children[1].pChildTypeStruct = last;
         },
         7040, 1, kRecord1, "Error- pComponent->pChildTypeStruct pointer"},
        {"negative component count", [](Items& x) { x.t[1].bChildren[0].sNumOfComponents = -1; }, 7971, 1,
         kRecord1, "Error - pChildTypeList->sNumOfComponents < 0."},
        {"component list missing", [](Items& x) { x.t[1].bChildren[0].sNumOfComponents = 1; }, 7037, 1, kRecord1,
         "Error - pChildTypeList->pComponent pointer."},
        {"child type without its type", [](Items& x) { x.t[0].rootChildren[0].pCompTypeInfo = nullptr; }, 7123, 0,
         kRecord0, "Error - Invalid pointer: pChildTypeList->pCompTypeInfo."},
        {"a cyclic tree",
         [](Items& x) {
             // The chain runs from the root through type 3002 to B, through type 3003 and back to
             // the root. Without the limit on depth the walk would never end, as each pointer and
             // count on the way is valid.
             x.t[1].bChildren[0].sNumOfComponents = 1;
             x.t[1].bChildren[0].pComponent = &x.t[1].root;
         },
         7123, 1, kRecord1, "Error - component tree deeper than 100 levels"},
    };
    // The type is captured by value because the function runs later, when the loop variable no
    // longer exists.
    for (int16_t type : {0, 396, 904, 32767, 1000})
        cases.push_back({"unsupported attribute type", [type](Items& x) { x.t[1].rootAttr.sAttributeType = type; },
                         7103, 1, kRecord1, "ZOR datastream build error"});
    cases.push_back({"text value unreadable",
                     [&](Items& x) {
                         // Type, length and pointer change together: the length of 3 makes the
                         // call want to read the text, and the pointer then fails.
                         x.t[1].itemAttr.sAttributeType = ATTRTYPE_VARCHAR;
                         x.t[1].itemAttr.lAttributeLength = 3;
                         x.t[1].itemAttr.AttributeValue.pszValue = page.as<char>();
                     },
                     7123, 1, kRecord1, "Error - Invalid pointer: pAttributeStruct->pszValue."});
    // A negative length is a NULL value, which the stream writer refuses; the value is never read.
    cases.push_back({"binary of negative length",
                     [&](Items& x) {
                         // The attribute still holds the integer from CreateTree and no usable
                         // pointer, so the case works only if the length is looked at before the
                         // value.
                         x.t[0].rootAttr.sAttributeType = ATTRTYPE_BLOB;
                         x.t[0].rootAttr.lAttributeLength = -1;
                     },
                     ZOR_RC_STREAM_NULL_NOT_ALLOWED, 0, kRecord0, "ZOR datastream build error"});
    cases.push_back({"text of negative length at an unreadable value",
                     [&](Items& x) {
                         x.t[1].itemAttr.sAttributeType = ATTRTYPE_CHAR;
                         x.t[1].itemAttr.lAttributeLength = -7;
                         x.t[1].itemAttr.AttributeValue.pszValue = page.as<char>();
                     },
                     ZOR_RC_STREAM_NULL_NOT_ALLOWED, 1, kRecord1, "ZOR datastream build error"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Built anew for each case, since both the change and the call write into the records.
        Items x;
        c.change(x);
        int32_t library = 9;
        short count = c.count;
        _ZORRC_STRUCT rc{};
        // Called directly and not through create(), which would replace a null library pointer by
        // a local variable and could not pass a null count at all.
        int32_t ret = ZORCreateItem(conn, &session, c.nullLibrary ? nullptr : &library, c.nullCount ? nullptr : &count,
                                    c.nullItems ? nullptr : x.rec, &rc);
        EXPECT_EQ(ret, c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        void* where = c.pParam1 == kRecord0 ? &x.rec[0] : c.pParam1 == kRecord1 ? &x.rec[1] : nullptr;
        EXPECT_EQ(rc.pParam1, where);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_EQ(rc.pParam2, nullptr);
        // The library id is written even when one of the other arguments is refused. In the case
        // without a library pointer the local variable is not involved and keeps its 9.
        EXPECT_EQ(library, c.nullLibrary ? 9 : 1);
        EXPECT_FALSE(executed());
        // No statement has run, so there is no transaction to end either way.
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        std::string l = log();
        EXPECT_NE(l.find(c.message), std::string::npos) << l;
        EXPECT_EQ(l.find("lRC="), std::string::npos) << "these return without the exit entry";
    }
}

// An item of many text attributes: its pointers are probed in a few kernel calls, and a bad value
// pointer anywhere (in the kernel's first batch of addresses or a later one) fails at its own
// record, with nothing sent.
TEST_F(CreateItemTest, ManyAttributesAreProbedInAFewCalls) {
    NoAccessPage page;
    constexpr int kAttrs = 1500;
    char text[] = "value";
    std::vector<_ZORATTRIBUTEVALUE_STRUCT> attrs(kAttrs);
    // Restores struct ids and value pointers before each case. The call stamps the records it
    // reaches, and without a refill the check for an untouched next record would see stamps of an
    // earlier case.
    auto fill = [&] {
        for (int i = 0; i < kAttrs; ++i) {
            attrs[i] = {0, i + 1, 0, 5, ATTRTYPE_VARCHAR, {}};
            attrs[i].AttributeValue.pszValue = text;
        }
    };
    struct Case {
        int count;
        // The bad pointer is placed on the last of 1,000 attributes, late in a longer list, and on
        // the very first one.
        int bad;  // the attribute whose value is unreadable, -1 none
    } cases[] = {{1, -1}, {1000, -1}, {1000, 999}, {kAttrs, 1200}, {kAttrs, 0}};
    // Set by the first case and used as the measure for the next, so the case with one attribute
    // has to stay at the front of the table.
    uint64_t oneAttribute = 0;  // kernel calls of the item with one attribute
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " attributes, bad " << c.bad);
        resetServer();
        fill();
        if (c.bad >= 0) attrs[c.bad].AttributeValue.pszValue = page.as<char>();
        CreateTree t;
        t.item.sNumOfSystemAttrs = static_cast<short>(c.count);
        t.item.pAttributeStruct = attrs.data();
        _ZORRC_STRUCT rc{};
        // The counter keeps running across calls, so only the difference belongs to this create.
        const uint64_t before = zor::probeCalls();
        const int32_t ret = create(rc, &t.item, 1);
        const uint64_t calls = zor::probeCalls() - before;
        if (c.bad < 0) {
            ASSERT_EQ(ret, 0) << log();
            if (c.count == 1) oneAttribute = calls;
            EXPECT_EQ(calls, oneAttribute) << "as many as for one attribute";
            EXPECT_LE(calls, 16u) << "one per array of records or pointers in the tree";
            zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
            continue;
        }
        EXPECT_EQ(ret, 7123);
        EXPECT_EQ(rc.pParam1, &t.item);
        // A record is stamped before its value is judged. With attribute 1200 of 1,500 bad, record
        // 1200 carries the struct id and record 1201 still has 0.
        EXPECT_EQ(attrs[c.bad].lStructID, ZOR_STRUCTID_ATTRIBUTE) << "its record was reached";
        // With attribute 999 of 1,000 bad there is no next record in the item, so the check is
        // left out.
        if (c.bad + 1 < c.count) {
            EXPECT_EQ(attrs[c.bad + 1].lStructID, 0) << "the next one was not";
        }
        EXPECT_FALSE(executed());
        EXPECT_NE(log().find("Error - Invalid pointer: pAttributeStruct->pszValue."), std::string::npos);
    }
}

// The checks and the encoding go to the kernel one level of the items at a time, whatever the
// number of items or attributes: the handles with the two counts; the item records; their
// attribute lists, types and root components; the attribute values and what the roots hold; and so
// on down the tree.
TEST_F(CreateItemTest, ProbeCallsFollowTheShapeOfTheItems) {
    struct Flat {
        // Five letters, five digits and the terminator make 11 bytes. Each attribute has its own
        // text, so the addresses to probe really differ.
        std::vector<std::array<char, 11>> values;
        std::vector<_ZORATTRIBUTEVALUE_STRUCT> attrs;
        _ZORCOMPTYPEINFOSTRUCT type{0, 3001, 0, "MODULE01", 1};
        _ZORCOMPONENTSTRUCT root{0, ACTION_ADD, "", "", 0, nullptr, 0, nullptr};
    };
    auto probes = [&](short items, int attributes) {
        resetServer();
        // Sized once and never grown afterwards, because the records keep addresses of the type,
        // the root and the attribute array inside each element.
        std::vector<Flat> flat(static_cast<size_t>(items));
        std::vector<_ZORCREATEITEMSTRUCT> records(flat.size());
        for (size_t k = 0; k < flat.size(); ++k) {
            Flat& f = flat[k];
            f.values.resize(static_cast<size_t>(attributes));
            f.attrs.resize(static_cast<size_t>(attributes));
            for (int i = 0; i < attributes; ++i) {
                // The remainder keeps the number at five digits, so attribute 7 gets VALUE00007
                // and the length of 10 given below is right for each of them.
                std::snprintf(f.values[i].data(), 11, "VALUE%05u", static_cast<unsigned>(i) % 100000u);
                f.attrs[i] = {0, 100 + i, 0, 10, ATTRTYPE_VARCHAR, {}};
                f.attrs[i].AttributeValue.pszValue = f.values[i].data();
            }
            records[k] = {0, 1, 3001, 0, static_cast<short>(attributes), f.attrs.data(), 0, nullptr, &f.type, &f.root};
        }
        _ZORRC_STRUCT rc{};
        const uint64_t before = zor::probeCalls();
        // An ASSERT would not compile here, since it returns nothing and this lambda returns the
        // number of calls.
        EXPECT_EQ(create(rc, records.data(), items), 0) << log();
        const uint64_t calls = zor::probeCalls() - before;
        zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), items);
        return calls;
    };
    EXPECT_EQ(probes(1, 1000), 4u) << "one item of 1,000 attributes";
    EXPECT_EQ(probes(50, 3), 4u) << "50 items of 3 attributes";
    // That is 15,000 values, five times as many as one item with 3,000 attributes, and still no
    // extra call, because size and number add no level.
    EXPECT_EQ(probes(50, 300), 4u) << "50 items of 300 attributes";

    // The tree of CreateTree adds a level for the root's lists, one for the child type's type and
    // components, one for B's child types and one for their type.
    resetServer();
    CreateTree t;
    _ZORRC_STRUCT rc{};
    const uint64_t before = zor::probeCalls();
    ASSERT_EQ(create(rc, &t.item, 1), 0) << log();
    // Three levels lead to the root component: the handles, the item record and its lists. The
    // four levels named above come on top, which gives 7. The item's own attribute is an INTEGER
    // and adds no pointer.
    EXPECT_EQ(zor::probeCalls() - before, 7u);
    zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
}

TEST_F(CreateItemTest, NoItems) {
    _ZORRC_STRUCT rc{};
    int32_t library = 0;
    short n = 0;
    // A null record array is accepted when the count is 0. The procedure is still called and the
    // transaction committed, but there is no list to hand back or to free.
    ASSERT_EQ(ZORCreateItem(conn, &session, &library, &n, nullptr, &rc), 0);
    EXPECT_TRUE(received.empty());
    const zorls::Event* e = server.log().lastExecute("ZORCREATEITEM");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inputs[10], Value(0));
    EXPECT_EQ(e->inputs[11], Value(std::string(1, '\0')));
    EXPECT_EQ(e->inputs[12], Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10)));
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
}

TEST_F(CreateItemTest, ProcedureAndSkeletonFailures) {
    struct Case {
        const char* what;
        int32_t procRc;
        // The procedure's failing number is passed on unchanged in lParam1, and a NULL is reported
        // as 0.
        int failing;               // marker 14 (INT_MIN: left NULL)
        std::vector<Fault> faults;
        int32_t code;
        int32_t lParam1;
        // With three items the numbers 0 to 2 select their record. A negative or NULL number falls
        // back to the first record, and 3 or more gives a null pointer, so no address outside the
        // array is ever formed.
        int record;                // pParam1: record index, -1 none
        bool ran;
        int commits, rollbacks;
        bool exitEntry;
    };
    // Errors before the execution leave nothing to undo, a failed execution is rolled back, and a
    // failed commit is counted as a commit without a rollback after it.
    const Fault execute(Step::Execute, SQL_ERROR, "42884", -440);
    const Fault commit(Step::Commit, SQL_ERROR, "40001", -911);
    // The two binding faults strike at different markers and are told apart by the result: 7028
    // for a common parameter, 7015 for the stream.
    const Fault bindCommon = Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(3);
    const Fault bindStream = Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(12);
    const Case cases[] = {
        {"the third item fails", 500, 2, {}, 500, 2, 2, true, 0, 1, true},
        {"no failing item named", 500, -1, {}, 500, -1, 0, true, 0, 1, true},
        {"a negative index", 500, -7, {}, 500, -7, 0, true, 0, 1, true},
        {"the failing number left NULL", 500, INT_MIN, {}, 500, 0, 0, true, 0, 1, true},
        {"an index one beyond the items", 500, 3, {}, 500, 3, -1, true, 0, 1, true},
        {"an index far beyond", 500, 32767, {}, 500, 32767, -1, true, 0, 1, true},
        {"failed execution", 0, -1, {execute}, 7015, -1, -1, true, 0, 1, false},
        {"failed commit", 0, -1, {commit}, 7015, -1, -1, true, 1, 0, true},
        {"common binding", 0, -1, {bindCommon}, 7028, -1, -1, false, 0, 0, false},
        {"stream binding", 0, -1, {bindStream}, 7015, -1, -1, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        for (const Fault& f : c.faults) server.inject(f);
        procRc = c.procRc;
        failing = c.failing;
        CreateTree t[3];
        _ZORCREATEITEMSTRUCT items[3] = {t[0].item, t[1].item, t[2].item};
        // An old id that must survive wherever the procedure did not succeed. The failed commit is
        // left out of that check, because the procedure itself had succeeded by then.
        std::strcpy(conn->szTranID, "TRAN-OLD");
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(create(rc, items, 3), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        // Reason and extended codes come from the procedure, so they are compared only where it
        // returned an error of its own.
        if (c.procRc) {
            EXPECT_EQ(rc.lReason, 3);
            EXPECT_EQ(rc.lExtRC, 4);
            EXPECT_EQ(rc.lExtReason, 5);
        }
        EXPECT_EQ(rc.lParam1, c.lParam1);
        EXPECT_EQ(rc.pParam1, c.record < 0 ? nullptr : &items[c.record]);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(executed(), c.ran);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(server.pendingFaults(), 0);
        if (c.commits == 0) {
            EXPECT_STREQ(conn->szTranID, "TRAN-OLD") << "kept unless the procedure succeeded";
        }
        // Compares two truth values, so the test fails both when an expected exit entry is missing
        // and when an unexpected one appears.
        EXPECT_EQ(log().find("lRC=" + std::to_string(c.code)) != std::string::npos, c.exitEntry) << log();
    }
}

TEST_F(CreateItemTest, AMalformedReplyRollsBackAndHandsNothingBack) {
    // Writes an item up to its token and stops before the address count. Each case adds that count
    // itself and can break the stream at this point.
    auto item = [](st::Writer& w, const std::string& id, const std::string& token) -> st::Writer& {
        return w.i32(96, 1).text(53, id).i16(54, 0).i16(88, 1).i16(27, 2).text(92, token);
    };
    // One complete item with an address and a two-level tree. Used as the first of two, it makes
    // the call build a full result before the second item fails, so everything built so far has to
    // be released again.
    auto good = [&](st::Writer& w) -> st::Writer& {
        return item(w, "I", "T").i16(76, 1).i32(96, 1).text(86, "p").text(47, "h").i32(83, 1).text(10, "a")
            .i16(146, 0).i16(158, 0).i32(96, 1).text(33, "C").i16(68, 1).i32(96, 1).i32(37, 1).i16(70, 1)
            .i32(96, 1).text(33, "D").i16(68, 0);
    };
    struct Case {
        const char* what;
        std::function<st::Encoded()> reply;
        int32_t code;
    };
    // Item ids may have 26 characters, as the link test shows for a parent id, so 27 leave no room
    // for the terminator. A count larger than what follows shows up as a mismatch, because the
    // next expected element is not there.
    const Case cases[] = {
        {"elements out of order",
         [] { return st::Writer().text(53, "I").i32(96, 1).finish(); }, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"an item id filling its field",
         [&] { st::Writer w; return item(w, std::string(27, 'I'), "T").i16(76, 0).finish(); },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a token filling its field",
         [&] { st::Writer w; return item(w, "I", std::string(257, 'T')).i16(76, 0).finish(); },
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"more addresses than the reply holds",
         [&] { st::Writer w; return item(w, "I", "T").i16(76, 300).finish(); }, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a NULL structure id", [] { return st::Writer().raw(96, st::LONG, -1, "").finish(); },
         ZOR_RC_STREAM_NULL_NOT_ALLOWED},
        {"a nullable structure id", [] { return st::Writer().null(96, st::LONG).finish(); },
         ZOR_RC_STREAM_TYPE_MISMATCH},
        {"a LONG where a SHORT belongs",
         [] { return st::Writer().i32(96, 1).text(53, "I").i32(54, 0).finish(); }, ZOR_RC_STREAM_TYPE_MISMATCH},
        {"the second item missing", [&] { st::Writer w; return good(w).finish(); }, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a child type count beyond the reply",
         [&] {
             st::Writer w;
             good(w);
             // The root promises two child types, but the stream ends after the first.
             return item(w, "J", "U").i16(76, 0).i32(96, 1).text(33, "C").i16(68, 2).i32(96, 1).i32(37, 1)
                 .i16(70, 0).finish();
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a deep tree cut short",
         [&] {
             st::Writer w;
             good(w);
             item(w, "J", "U").i16(76, 0);
             // Each round promises one component below the last, so after 40 rounds the stream
             // ends where the next component should start. Forty nested levels are then half built
             // and must be taken down.
             for (int i = 0; i < 40; ++i) w.i32(96, 1).text(33, "C").i16(68, 1).i32(96, 1).i32(37, 1).i16(70, 1);
             return w.finish();
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        scripted = c.reply();
        CreateTree t[2];
        _ZORCREATEITEMSTRUCT items[2] = {t[0].item, t[1].item};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(create(rc, items, 2), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        // The items themselves were accepted by the procedure, so no single one is blamed: the
        // index is -1 and the record pointer null.
        EXPECT_EQ(rc.lParam1, -1);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.pParam2, nullptr);
        // The caller gets no ids after a parse error, so the created items are rolled back and do
        // not stay on the server unknown to it.
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        std::string l = log();
        EXPECT_NE(l.find("ZOR Data Stream Parse Error."), std::string::npos) << l;
        EXPECT_NE(l.find("lRC=" + std::to_string(c.code)), std::string::npos) << l;
    }
}

TEST_F(CreateItemTest, TraceTextsAndNoTokenInTheTrace) {
    // Flow, data, timing and stream traces are switched on together, so the search for the token
    // covers the raw stream as well as the plain messages.
    ZORTraceInit(conn, ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING | ZOR_TRACE_STREAM, 0, 0, nullptr);
    CreateTree t;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(create(rc, &t.item, 1), 0);
    const std::string l = log();
    // The two lines about a count of 0 need the shape of CreateTree: A has no child types, and
    // type 3003 under B has no components.
    for (const char* text : {"ZORCreateItem Input", "LibraryID   1", "NumOfItems  1", "Calling ZORcreateItem() SP.",
                             "Returned from SP", "Parse returned ItemIDCLOB..", " msec End of ZORCreateItem()",
                             "Exit- NumOfChildTypes = 0", "Exit - pChildTypeList->sNumOfComponents=0.",
                             "freeMemory()", "Exit rc=0"})
        EXPECT_NE(l.find(text), std::string::npos) << text;
    EXPECT_EQ(l.find(tokenFor(0)), std::string::npos) << "the security token is never traced";
    zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
}

}  // namespace
