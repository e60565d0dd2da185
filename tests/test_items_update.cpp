// ZORUpdateItem, the reply decoders on records the caller filled beforehand, and the options of
// the shared write flow that the later write calls use.
#include <cstdlib>

#include "items/itemcalls.h"
#include "items_fixture.h"

namespace {

using namespace itemtest;

// One item: root (update) -> child type 3002 -> one new component.
struct UpdateTree {
    // Four bytes hold the three letters and the terminator. The attribute length below is 3, so
    // the terminator isn't counted as part of the value.
    char value[4] = "abc";
    _ZORATTRIBUTEVALUE_STRUCT itemAttr{};
    _ZORCOMPTYPEINFOSTRUCT rootType{}, childType{};
    _ZORCOMPONENTSTRUCT root{}, child{};
    _ZORCHILDTYPESTRUCT rootChildren[1]{};
    _ZORUPDATEITEMSTRUCT item{};

    // The records point at one another inside the object, so one UpdateTree is a complete request.
    // Struct ids start at 0 throughout, which lets a test see which ones the library has written.
    // The flag decides which of the two result arrays the item's answer lands in.
    explicit UpdateTree(int16_t resourceFlag = 1) {
        itemAttr = {0, 31, 0, 3, ATTRTYPE_VARCHAR, {}};
        // The value member is set by name after the braces have cleared it, because the text goes
        // in as a pointer to the member above.
        itemAttr.AttributeValue.pszValue = value;
        rootType = {0, 3001, 0, "", 0};
        childType = {0, 3002, 3001, "", 0};
        root = {0, ACTION_UPDATE, "ROOTCOMPONENT00001", "", 0, nullptr, 1, rootChildren};
        // Links the two levels: the root announces one child type, and this entry gives that
        // type's info record and its single component.
        rootChildren[0] = {0, &childType, 1, &child};
        child = {0, ACTION_ADD, "CHILD", "ROOTCOMPONENT00001", 0, nullptr, 0, nullptr};
        item = {0, "", 3, 1, 3001, 1, resourceFlag, 1, &itemAttr, &rootType, &root};
        // Filling the whole field with X first means there are no stray zeros behind the text. The
        // eight bytes copied next are seven letters and the terminator, so the id ends there and
        // nowhere else.
        std::memset(item.szItemID, 'X', sizeof item.szItemID);
        std::memcpy(item.szItemID, "SHORTID", 8);  // the bytes after the terminator are never sent
    }
    // A copied tree would still point at the attribute, types and components of the tree it came
    // from, so copying is ruled out.
    UpdateTree(const UpdateTree&) = delete;
    UpdateTree& operator=(const UpdateTree&) = delete;
};

class UpdateItemTest : public ItemsTest {
protected:
    // The count is passed by address, as the call expects. A test that doesn't look at the library
    // code leaves the last argument out, and the local variable receives it.
    int32_t update(_ZORRC_STRUCT& rc, _ZORUPDATEITEMSTRUCT* items, short n, int32_t* library = nullptr) {
        int32_t own = 77;
        return ZORUpdateItem(conn, &session, library ? library : &own, &n, items, &rc);
    }
    // Takes the untyped result pointers back to their record types. The count must be the one the
    // call was made with, since both arrays have that many records however the results were split.
    static void release(const _ZORRC_STRUCT& rc, short n) {
        zor::freeUpdateItemResults(static_cast<_ZORUPDATEITEMOUT_STRUCT*>(rc.pParam1),
                                   static_cast<_ZORVERSIONIDSTRUCT*>(rc.pParam2), n);
    }
};

TEST_F(UpdateItemTest, TheServerReceivesTheRecordWithItsIdsUnchanged) {
    UpdateTree a, b(0);
    // The 27 bytes are 26 letters plus the terminator, which replaces the short id and the X
    // filling completely.
    std::memcpy(b.item.szItemID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 27);  // the full width goes unchanged
    // The array holds copies of the item records, but their pointers still lead to the attributes,
    // types and components inside a and b. Writes through those pointers show up in the trees,
    // while writes to the item record itself show up in the array.
    _ZORUPDATEITEMSTRUCT items[2] = {a.item, b.item};
    int32_t library = 0;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(update(rc, items, 2, &library), 0) << log();

    // Builds the expected elements of one item in stream order: the item's own fields, its
    // attribute, the root's type and component, then the child entry with its type, its component
    // count and the child component. The id line and the flag are the two things in which the
    // items differ.
    auto record = [](const char* idLine, int flag) {
        return std::vector<std::string>{
            "96 LONG 4 1012", idLine, "107 SHORT 2 3", "106 SHORT 2 1", "55 LONG 4 3001", "22 SHORT 2 1",
            "146 SHORT 2 " + std::to_string(flag), "69 SHORT 2 1",
            "96 LONG 4 1003", "16 LONG 4 31", "36 LONG 4 0", "18 LONG 4 3", "19 SHORT 2 448", "20 CHAR 3 \"abc\"",
            "96 LONG 4 1018", "37 LONG 4 3001", "78 LONG 4 0", "12 CHAR 0 \"\"", "13 SHORT 2 0",
            "96 LONG 4 1014", "15 SHORT 2 2", "33 CHAR 18 \"ROOTCOMPONENT00001\"", "77 CHAR 0 \"\"", "69 SHORT 2 0",
            "68 SHORT 2 1",
            "96 LONG 4 1013", "96 LONG 4 1018", "37 LONG 4 3002", "78 LONG 4 3001", "12 CHAR 0 \"\"", "13 SHORT 2 0",
            "70 SHORT 2 1",
            "96 LONG 4 1014", "15 SHORT 2 1", "33 CHAR 5 \"CHILD\"", "77 CHAR 18 \"ROOTCOMPONENT00001\"",
            "69 SHORT 2 0", "68 SHORT 2 0"};
    };
    std::vector<std::string> expected = record("53 CHAR 7 \"SHORTID\"", 1);
    // The second item follows the first directly in the same stream, with no element between them.
    for (const std::string& line : record("53 CHAR 26 \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"", 0)) expected.push_back(line);
    EXPECT_EQ(show(received), expected);
    // Sixteen markers. The last two carry the transaction flag and id, which
    // TransactionIdRoundTrip reads as inputs 14 and 15.
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORUPDATEITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

    EXPECT_EQ(library, 1);
    // Struct ids were 0 in both trees, so these values were written by the call into the caller's
    // own records, down to the child component.
    for (UpdateTree* t : {&a, &b}) {
        EXPECT_EQ(t->itemAttr.lStructID, ZOR_STRUCTID_ATTRIBUTE);
        EXPECT_EQ(t->rootType.lStructID, ZOR_STRUCTID_COMP_TYPE_INFO);
        EXPECT_EQ(t->childType.lStructID, ZOR_STRUCTID_COMP_TYPE_INFO);
        EXPECT_EQ(t->root.lStructID, ZOR_STRUCTID_COMPONENT);
        EXPECT_EQ(t->child.lStructID, ZOR_STRUCTID_COMPONENT);
        EXPECT_EQ(t->rootChildren[0].lStructID, ZOR_STRUCTID_CHILD_TYPE);
        EXPECT_STREQ(t->root.szComponentID, "ROOTCOMPONENT00001") << "update leaves component ids alone";
        EXPECT_STREQ(t->child.szComponentID, "CHILD");
    }
    // The item ids are checked in the array and not in a.item, because the array elements are the
    // records that were passed.
    EXPECT_EQ(items[0].lStructID, ZOR_STRUCTID_UPDATE_ITEM);
    EXPECT_EQ(items[1].lStructID, ZOR_STRUCTID_UPDATE_ITEM);
    release(rc, 2);
}

// Flags 1, 0, 1 send items 0 and 2 to the first array and item 1 to the second. Both arrays are
// packed from the front, so the request number is what links a result to its item.
TEST_F(UpdateItemTest, ResultsAreSplitByTheResourceFlag) {
    UpdateTree t0(1), t1(0), t2(1);
    std::strcpy(t1.item.szItemID, "NOCONTENT");
    std::strcpy(t2.item.szItemID, "SECOND");
    _ZORUPDATEITEMSTRUCT items[3] = {t0.item, t1.item, t2.item};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(update(rc, items, 3), 0) << log();
    // On success both index parameters are -1; in the failure table they hold the index of the
    // failing record.
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    auto* with = static_cast<_ZORUPDATEITEMOUT_STRUCT*>(rc.pParam1);
    auto* without = static_cast<_ZORVERSIONIDSTRUCT*>(rc.pParam2);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);

    EXPECT_EQ(with[0].lStructID, 3000);
    EXPECT_STREQ(with[0].szItemID, "SHORTID");
    EXPECT_EQ(with[0].sVersionID, 4);
    EXPECT_EQ(with[0].sItemReqNum, 0);
    EXPECT_EQ(with[0].sRMCode, 7);
    EXPECT_EQ(with[0].sCollCode, 8);
    // A token of 66 characters is the longest shown to fit; the failure table sends 67 and expects
    // the decoder to refuse it.
    EXPECT_EQ(std::string(with[0].szSecurityToken), tokenFor(0, 66)) << "66 characters fit";
    EXPECT_EQ(with[0].sNumOfURLs, 0);
    EXPECT_EQ(with[0].pURL, nullptr);
    EXPECT_EQ(with[1].lStructID, 3002);
    EXPECT_STREQ(with[1].szItemID, "SECOND");
    // Position 1 in the array but request number 2, because item 1 went to the other array.
    EXPECT_EQ(with[1].sItemReqNum, 2);
    EXPECT_EQ(with[2].lStructID, 0) << "not filled";
    EXPECT_EQ(with[2].pComponentIDStruct, nullptr);

    EXPECT_EQ(without[0].lStructID, 4001);
    EXPECT_STREQ(without[0].szItemID, "NOCONTENT");
    EXPECT_EQ(without[0].sVersionID, 4);
    EXPECT_EQ(without[0].sItemReqNum, 1);
    // One result without content leaves two unused records, which must be zeroed so that a caller
    // can recognise them and release can pass over them.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(without[i].lStructID, 0) << i;
        EXPECT_EQ(without[i].pComponentIDStruct, nullptr) << i;
    }

    // The component-id trees carry the actions the procedure returned.
    const _ZORCOMPIDFORUPDATESTRUCT* root = without[0].pComponentIDStruct;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->sAction, ACTION_UPDATE);
    EXPECT_STREQ(root->szComponentID, "ROOTCOMPONENT00001");
    ASSERT_EQ(root->sNumOfChildTypeIDs, 1);
    EXPECT_EQ(root->pChildTypeIDStruct[0].lCompTypeID, 3002);
    ASSERT_EQ(root->pChildTypeIDStruct[0].sNumOfComponentIDs, 1);
    // The child pointer needs a cast to the update layout, the one that carries the action besides
    // the component id.
    auto* child = static_cast<_ZORCOMPIDFORUPDATESTRUCT*>(root->pChildTypeIDStruct[0].pComponentIDStruct);
    EXPECT_EQ(child->sAction, ACTION_ADD);
    EXPECT_STREQ(child->szComponentID, "CHILD");
    EXPECT_EQ(child->pChildTypeIDStruct, nullptr);
    release(rc, 3);

    // Nothing with content: that array is handed back empty, its first item id empty.
    resetServer();
    UpdateTree u0(0), u1(0);
    _ZORUPDATEITEMSTRUCT none[2] = {u0.item, u1.item};
    ASSERT_EQ(update(rc, none, 2), 0) << log();
    with = static_cast<_ZORUPDATEITEMOUT_STRUCT*>(rc.pParam1);
    ASSERT_NE(with, nullptr);
    EXPECT_STREQ(with[0].szItemID, "");
    EXPECT_EQ(with[0].pComponentIDStruct, nullptr);
    EXPECT_STREQ(static_cast<_ZORVERSIONIDSTRUCT*>(rc.pParam2)[1].szItemID, "SHORTID");
    release(rc, 2);
}

// Follows the transaction id through three calls: the connection's id goes out, the procedure's
// answer replaces it, and that answer goes out with the next call.
TEST_F(UpdateItemTest, TransactionIdRoundTrip) {
    UpdateTree t;
    conn->sTran = 0;
    std::strcpy(conn->szTranID, "TRAN-OLD");
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(update(rc, &t.item, 1), 0);
    const zorls::Event* e = server.log().lastExecute("ZORUPDATEITEM");
    ASSERT_NE(e, nullptr);
    // Inputs count from 0, so 14 is the fifteenth marker. The flag is sent as the connection holds
    // it, 0 here and 1 in the second call.
    EXPECT_EQ(e->inputs[14], Value(0));
    EXPECT_EQ(e->inputs[15], Value("TRAN-OLD"));
    EXPECT_EQ(std::string(conn->szTranID), newTranID);
    release(rc, 1);

    // The 26 characters came back and go out whole with the next call.
    resetServer();
    conn->sTran = 1;
    // The id is kept in a copy because newTranID is about to change, and the second call must
    // still send the first one.
    const std::string first = newTranID;
    ASSERT_EQ(first.size(), 26u);
    newTranID = "TRAN-3";
    ASSERT_EQ(update(rc, &t.item, 1), 0);
    e = server.log().lastExecute("ZORUPDATEITEM");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inputs[14], Value(1));
    EXPECT_EQ(e->inputs[15], Value(first));
    EXPECT_STREQ(conn->szTranID, "TRAN-3");
    release(rc, 1);

    // A failed procedure leaves it as it was.
    resetServer();
    procRc = 900;
    newTranID = "TRAN-4";
    // Nothing is released after a failed procedure, since pParam1 may then point at one of the
    // caller's own records, as the failure table shows.
    EXPECT_EQ(update(rc, &t.item, 1), 900);
    EXPECT_STREQ(conn->szTranID, "TRAN-3");
}

TEST_F(UpdateItemTest, Failures) {
    // Supplies pointers that can't be read, for the cases where a list or a text must be checked
    // before it is used.
    NoAccessPage page;
    struct Case {
        const char* what;
        // Receives the second tree and the request array. Fields of the item record must be
        // changed in the array, which holds copies; the attribute and the root are reached by
        // pointer and can be changed in the tree.
        std::function<void(UpdateTree&, _ZORUPDATEITEMSTRUCT*)> change;
        int32_t procRc;
        int failing;
        // An empty function leaves the fixture's usual answer in place.
        std::function<st::Encoded()> reply;
        int32_t code;
        int32_t lParam;  // lParam1 and, for a procedure failure, lParam2
        int record;      // pParam1: record index, -1 none
        bool ran;
        const char* message;
    };
    auto none = [](UpdateTree&, _ZORUPDATEITEMSTRUCT*) {};
    const Case cases[] = {
        {"no records", [](UpdateTree&, _ZORUPDATEITEMSTRUCT*) {}, 0, 0, nullptr, 7123, 0, -1, false,
         "Error - Invalid pointer: pItem."},
        {"negative attribute count", [](UpdateTree&, _ZORUPDATEITEMSTRUCT* r) { r[1].sNumOfSystemAttrs = -2; }, 0, 0,
         nullptr, 7123, 1, 1, false, "Error - Invalid pItem->sNumOfSystemAttrs < 0."},
        {"attribute list unreadable",
         [&](UpdateTree&, _ZORUPDATEITEMSTRUCT* r) { r[1].pAttributeStruct = page.as<_ZORATTRIBUTEVALUE_STRUCT>(); },
         0, 0, nullptr, 7057, 1, 1, false, "Error- invalid pItem->pAttributeStruct"},
        {"unsupported attribute type", [](UpdateTree& t, _ZORUPDATEITEMSTRUCT*) { t.itemAttr.sAttributeType = 396; },
         0, 0, nullptr, 7103, 1, 1, false, "ZOR datastream build error"},
        {"text of negative length", [](UpdateTree& t, _ZORUPDATEITEMSTRUCT*) { t.itemAttr.lAttributeLength = -1; },
         0, 0, nullptr, ZOR_RC_STREAM_NULL_NOT_ALLOWED, 1, 1, false, "ZOR datastream build error"},
        {"binary of negative length",
         [](UpdateTree& t, _ZORUPDATEITEMSTRUCT*) {
             t.itemAttr.sAttributeType = ATTRTYPE_BLOB;
             t.itemAttr.lAttributeLength = -3;
         },
         0, 0, nullptr, ZOR_RC_STREAM_NULL_NOT_ALLOWED, 1, 1, false, "ZOR datastream build error"},
        {"text value unreadable",
         [&](UpdateTree& t, _ZORUPDATEITEMSTRUCT*) { t.itemAttr.AttributeValue.pszValue = page.as<char>(); }, 0, 0,
         nullptr, 7123, 1, 1, false, "Error - Invalid pointer: pAttributeStruct->pszValue."},
        {"negative child type count", [](UpdateTree& t, _ZORUPDATEITEMSTRUCT*) { t.root.sNumOfChildTypes = -1; }, 0,
         0, nullptr, 7975, 1, 1, false, "Error- NumOfChildTypes < 0"},
        {"the second item fails", none, 500, 1, nullptr, 500, 1, 1, true, "lRC=500"},
        {"a negative index", none, 500, -1, nullptr, 500, -1, 0, true, "lRC=500"},
        {"an index beyond the items", none, 500, 2, nullptr, 500, 2, -1, true, "lRC=500"},
        {"a token of 67 characters",
         none, 0, 0,
         [] {
             st::Writer w;
             // The token is 67 characters, one more than fits. The rest of the reply is well
             // formed, so its length is what stops the decoder.
             w.i32(96, 1).text(53, "I").i16(107, 1).i16(54, 0).i16(88, 1).i16(27, 1).text(92, std::string(67, 'T'));
             return w.i16(76, 0).i32(96, 1).i16(15, 1).text(33, "C").i16(68, 0).finish();
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG, -1, -1, true, "ZOR Data Stream Parse Error."},
        {"a create reply (no action)", none, 0, 0,
         [] {
             st::Writer w;
             w.i32(96, 1).text(53, "I").i16(107, 1).i16(54, 0).i16(88, 1).i16(27, 1).text(92, "T").i16(76, 0);
             // Goes from element 96 straight to 33 without the action, element 15, that the other
             // reply has between them. The update decoder requires it and reports a mismatch.
             return w.i32(96, 1).text(33, "C").i16(68, 0).finish();
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH, -1, -1, true, "ZOR Data Stream Parse Error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        procRc = c.procRc;
        failing = c.failing;
        if (c.reply) scripted = c.reply();
        else scripted.reset();
        UpdateTree t0, t1;
        _ZORUPDATEITEMSTRUCT items[2] = {t0.item, t1.item};
        // Runs after the array was filled, so the change must reach the request through the array
        // or through a shared pointer.
        c.change(t1, items);
        _ZORRC_STRUCT rc{};
        short n = 2;
        int32_t library = 0;
        const bool noRecords = std::string(c.what) == "no records";
        EXPECT_EQ(ZORUpdateItem(conn, &session, &library, &n, noRecords ? nullptr : items, &rc), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(rc.lParam1, c.lParam);
        // A procedure failure repeats the index in lParam2. The other failures leave it at -1.
        EXPECT_EQ(rc.lParam2, c.procRc ? c.lParam : -1);
        // The pointer must be the address of the caller's own record. Index 1 gives the second
        // item, -1 gives the first, and 2, past the end of two items, gives null.
        EXPECT_EQ(rc.pParam1, c.record < 0 ? nullptr : &items[c.record]);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(executed(), c.ran);
        EXPECT_EQ(server.log().commits(), 0);
        // A request refused before execution has no work to undo. Once the procedure has run, the
        // failure ends in one rollback.
        EXPECT_EQ(server.log().rollbacks(), c.ran ? 1 : 0);
        std::string l = log();
        EXPECT_NE(l.find(c.message), std::string::npos) << l;
        EXPECT_EQ(l.find("lRC=") != std::string::npos, c.ran) << l;
    }
}

// ---- decoders on records filled beforehand ------------------------------------------------------

class DecoderTest : public ::testing::Test {
protected:
    zortest::TempCwd cwd;
    _ZORCONNECTSTRUCT conn{};
    _ZOR_STRUCT_SESSION session{};
    _ZORRC_STRUCT rc{};
    // The parse state is given pointers into these strings, so they are members and stay valid
    // after start returns. start has to run before a decoder is called.
    std::string clob, blob;
    zor::_ZORPARMLOB_STRUCT reply{};

    zor::ItemContext ctx() { return {&conn, &session, &rc}; }
    void start(const st::Encoded& e) {
        clob = e.clob;
        blob = e.blob;
        conn.lStructID = ZOR_STRUCTID_CONNECTION;
        ASSERT_EQ(zor::ZORParmInitForParseAPITr(&reply, &conn, clob.data(), static_cast<uint32_t>(clob.size()),
                                                blob.data(), static_cast<uint32_t>(blob.size())),
                  0);
    }
    // Allocates records with all bits set, so that numbers read as -1 and pointers are neither
    // null nor usable. A field the decoder forgets then shows up in a comparison or on release.
    // The memory comes from malloc because the library's release functions take the list over.
    template <class T>
    static T* filled(size_t n) {
        void* p = std::malloc(n * sizeof(T));
        std::memset(p, 0xFF, n * sizeof(T));
        return static_cast<T*>(p);
    }
};

// Each number has to replace all the bytes of its field. The port 0x00010002 would read as 2 if
// half of it were lost, and 0x1234 would show a leftover FF in either byte.
TEST_F(DecoderTest, NumbersLandWholeInFieldsFilledWithOnes) {
    start(st::Writer()
              .i32(96, -1).text(53, "ITEM").i16(54, 2).i16(88, -1).i16(27, 0x1234).text(92, "T").i16(76, 1)
              .i32(96, 1).text(86, "p").text(47, "h").i32(83, 0x00010002).text(10, "a").i16(146, 1).i16(158, -1)
              .i32(96, -1).text(33, "C").i16(68, 1)
              .i32(96, 7).i32(37, -1).i16(70, 0)
              .finish());
    auto* list = filled<_ZORITEMIDSTRUCT>(1);
    ASSERT_EQ(zor::parseItemIDCLOB(ctx(), list, 1, &reply), 0) << zortest::readFile(cwd.file("ZOR.LOG"));
    EXPECT_EQ(list[0].lStructID, -1) << "a stream LONG -1 lands as -1";
    EXPECT_EQ(list[0].sItemReqNum, 2);
    EXPECT_EQ(list[0].sRMCode, -1);
    EXPECT_EQ(list[0].sCollCode, 0x1234);
    // Compares the full 27 bytes: four letters and 23 zeros, with none of the filling left.
    EXPECT_EQ(std::string(list[0].szItemID, 27), "ITEM" + std::string(23, '\0')) << "terminated and cleared";
    EXPECT_STREQ(list[0].szSecurityToken, "T");
    EXPECT_EQ(list[0].pURL[0].lPort, 0x00010002);
    EXPECT_EQ(list[0].pURL[0].sRMFlags, -1);
    EXPECT_EQ(list[0].pComponentIDStruct->lStructID, -1);
    EXPECT_EQ(list[0].pComponentIDStruct->pChildTypeIDStruct[0].lCompTypeID, -1);
    // The child type announces 0 components, so its pointer must be set to null over the filling,
    // or the release below would follow it.
    EXPECT_EQ(list[0].pComponentIDStruct->pChildTypeIDStruct[0].pComponentIDStruct, nullptr);
    zor::freeItemIDList(list, 1);
}

TEST_F(DecoderTest, UpdateResultsInRecordsFilledWithOnes) {
    // The stream holds one record although two are asked for, so decoding fails when the second
    // begins, after the first has been stored.
    start(st::Writer().i32(96, -1).text(53, "V").i16(107, 5).i16(54, -1).i32(96, 1).i16(15, 3).text(33, "C")
              .i16(68, 0).finish());
    _ZORUPDATEITEMSTRUCT in[2]{};
    // Flag 0 sends the first result to the array without content. The other array receives no
    // result at all and still has to be releasable.
    in[0].bResourceFlag = 0;
    auto* with = filled<_ZORUPDATEITEMOUT_STRUCT>(2);
    auto* without = filled<_ZORVERSIONIDSTRUCT>(2);
    // A failure on the second record leaves everything releasable.
    EXPECT_EQ(zor::parseUpdateItemOutCLOB(ctx(), in, with, without, 2, &reply), ZOR_RC_STREAM_ELEMENT_MISMATCH);
    EXPECT_EQ(without[0].lStructID, -1);
    EXPECT_EQ(without[0].sVersionID, 5);
    EXPECT_EQ(without[0].sItemReqNum, -1);
    EXPECT_EQ(without[0].pComponentIDStruct->sAction, 3);
    EXPECT_EQ(with[0].szItemID[0], '\0') << "the first record of an array is cleared";
    EXPECT_EQ(rc.lRC, ZOR_RC_STREAM_ELEMENT_MISMATCH);
    zor::freeUpdateItemResults(with, without, 2);
}

// ---- the shared flow's options, as the batch calls use them ----------------------------------------

class WriteFlowTest : public ItemsTest {
protected:
    // A copy of the create call's description, which SetUp alters so that the options are tested
    // apart from any real call.
    zor::WriteCall wc = zor::kCreateItemCall;
    void SetUp() override {
        ItemsTest::SetUp();
        wc.procedure = "ZORTESTWRITE";
        wc.token = zor::TokenMarker::InOut;
        // The test sets the connection's own flag to 0 and expects 1 at the server, which proves
        // that the fixed value wins.
        wc.tranFlag = 1;
        wc.commitBeforeDecode = true;
        wc.commonBindIs7028 = false;
    }
    // Has to run after each reset, because a reset puts the server's procedures back to the
    // registered ones.
    void defineTestProcedure() {
        server.define(writeProcedure("ZORTESTWRITE", zorls::Dir::InOut));
        server.onCall("ZORTESTWRITE", [this](zorls::Call& c) {
            answer(c, false);
            // Markers count from 1 here, so 17 is the token that the test later reads as input 16.
            c.set(17, std::string(256, 'K'));
        });
    }
};

TEST_F(WriteFlowTest, TokenMarkerFixedFlagAndCommitBeforeDecoding) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        bool malformed;
        // In the commits column a failed commit counts too, which is why the third case expects 1.
        int32_t code;
        bool handedBack;
        int commits, rollbacks;
        bool exitEntry;
    } cases[] = {
        {"success", {}, false, 0, true, 1, 0, false},
        {"malformed reply: already committed", {}, true, ZOR_RC_STREAM_ELEMENT_MISMATCH, false, 1, 0, true},
        {"failed commit: nothing decoded", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, false, 7015, false, 1, 0,
         true},
        {"common binding as the skeleton", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(2)}, false, 7015, false, 0,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        defineTestProcedure();
        for (const Fault& f : c.faults) server.inject(f);
        // The reply starts with element 97 where the decoder expects 96, so it is a valid stream
        // with the wrong content.
        if (c.malformed) scripted = st::Writer().i32(97, 1).finish();
        else scripted.reset();
        conn->sTran = 0;
        struct Tree {
            _ZORCOMPTYPEINFOSTRUCT type{};
            _ZORCOMPONENTSTRUCT root{};
            _ZORCREATEITEMSTRUCT item{};
        } t;
        t.item = {0, 1, 1, 0, 0, nullptr, 0, nullptr, &t.type, &t.root};
        int32_t library = 0;
        short n = 1;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(zor::runWriteCall(wc, conn, &session, &library, &n, &t.item, &rc), c.code);
        EXPECT_EQ(rc.pParam1 != nullptr, c.handedBack);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(log().find("lRC=") != std::string::npos, c.exitEntry) << log();
        // The executed call is inspected whenever a commit was attempted. In the binding case the
        // procedure never ran, so there is no execution to look at.
        if (c.commits) {
            const zorls::Event* e = server.log().lastExecute("ZORTESTWRITE");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(server.log().statements().back(),
                      "CALL \"ZORTESTWRITE\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
            EXPECT_EQ(e->inputs[14], Value(1)) << "a fixed transaction flag";
            EXPECT_EQ(e->inputs[16], Value("")) << "the token goes out empty";
        }
        zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
    }
}

}  // namespace
