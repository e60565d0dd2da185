// ZORReindexItem against the test server's item family: the request as the server reads it, the
// link options, the checks and their order, the markers and the transaction id, the result and the
// failures around the commit that comes before the reply is read.
#include <climits>
#include <cstdlib>
#include <functional>

#include "itemwrites_fixture.h"

namespace {

using namespace writetest;
using zorls::Fault;
using zorls::Step;
using zorls::Value;

// ITEM-0 moved into the resource-item type: its root with one attribute and a child component, a
// request for a token, a link into the folder "FOLDER-1".
struct Move {
    // Six characters plus the terminator. The attribute record points at this buffer and gives the
    // length 6, so a different text needs its length changed in the constructor too.
    char text[8] = "NEWVAL";
    _ZOR_ATTRIBUTEVALUE_INSTRUCT attr{};
    _ZOR_COMPONENT_INSTRUCT root{}, kid{};
    _ZOR_CHILDTYPE_INSTRUCT type{};
    _ZOR_CREATE_BASEITEM_INSTRUCT base{};
    _ZOR_CREATE_ITEM_INSTRUCT item{};
    _AUTOLINKSTRUCT link{};
    _ZOR_REINDEX_ITEM_INSTRUCT request{};
    // Both go to the call by address, which is why they are members and not constants; the first
    // test looks for this 7 among the logged inputs.
    int32_t library = 7;
    short itemTypeClass = 1;

    Move() {
        attr = {31, 0, 6, ATTRTYPE_VARCHAR, {}};
        attr.AttributeValue.pszValue = text;
        // Taking the address of type and, below, of kid before they are filled is fine: only the
        // pointers are stored here, and the records are complete before the constructor ends.
        root = {ACTION_ADD, "", "", 1, &attr, 1, &type};
        type = {5301, 5201, 1, &kid};
        kid = {ACTION_ADD, "", "", 0, nullptr, 0, nullptr};
        base = {"8.1", 1, kResourceType, 510, 520, 0, 40, 0, "ITEM-0", "CMP-0", 1, 1, &root};
        item = {&base, 1, 4, 6, 0, nullptr, 0, nullptr};
        link = {0, 900, -1, "FOLDER-1", 3};
        // The fields after the item are three flags and the link record. The 2 is the link option,
        // sent as element 62.
        request = {&item, 1, 0, 2, &link};
    }
    // The records point at one another inside the same object. A copy would still point into its
    // source, so a change to the copy's root or attribute would never reach the request.
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;
};

class ReindexTest : public ItemWritesTest {
protected:
    int32_t run(Move& m, _ZORRC_STRUCT& rc) {
        // The addresses here are never null; ChecksInTheirOrder needs null arguments and so calls
        // the function directly.
        return ZORReindexItem(conn, &session, &m.library, &m.itemTypeClass, &m.request, &rc);
    }
    std::vector<std::string> received() const { return DocumentsTest::received("ZORREINDEXITEM", 11); }
    // Counts a call to any procedure, so it answers for one case only if the server was reset
    // before that case.
    bool executed() const { return !server.log().calls().empty(); }
};

TEST_F(ReindexTest, TheItemMovesAndComesBackWithItsNewIdentity) {
    // The row begins with 4 and 6, the same pair the create item carries as elements 174 and 175;
    // the reply is later expected to hold one replica.
    server.setTable("REPLICARULES", {{4, 6, 11, 12, 3, 2}});
    // The flag and the empty id are set so that both can be recognised among the inputs; the call
    // then overwrites the id with the one from the server.
    conn->sTran = 1;
    conn->szTranID[0] = '\0';
    Move m;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(m, rc), 0) << log();

    // Each entry reads element number, type, byte length, value. The order is depth first: a
    // component's attributes come before its child types, and each child type is followed by its
    // own components. Texts go by their used length, so the 8-byte buffer appears as CHAR 6.
    const std::vector<std::string> expect = {
        "180 CHAR 3 \"8.1\"", "93 LONG 4 1", "55 LONG 4 500", "138 LONG 4 510", "38 LONG 4 520", "177 SHORT 2 0",
        "136 LONG 4 40", "212 SHORT 2 0", "53 CHAR 6 \"ITEM-0\"", "33 CHAR 5 \"CMP-0\"", "107 SHORT 2 1",
        "176 SHORT 2 1",
        // the root, its attribute (a text by its terminator), its child type and component
        "15 SHORT 2 1", "33 CHAR 0 \"\"", "77 CHAR 0 \"\"", "69 SHORT 2 1", "16 LONG 4 31", "36 LONG 4 0",
        "18 LONG 4 6", "19 SHORT 2 448", "20 CHAR 6 \"NEWVAL\"", "68 SHORT 2 1", "38 LONG 4 5301", "38 LONG 4 5201",
        "70 SHORT 2 1", "15 SHORT 2 1", "33 CHAR 0 \"\"", "77 CHAR 0 \"\"", "69 SHORT 2 0", "68 SHORT 2 0",
        // the create fields of class 1
        "173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 0", "100 SHORT 2 0",
        // the three flags and the auto-link record
        "106 SHORT 2 1", "147 SHORT 2 0", "62 SHORT 2 2", "96 LONG 4 1017", "80 LONG 4 900", "50 SHORT 2 -1",
        "79 CHAR 8 \"FOLDER-1\"", "63 LONG 4 3"};
    EXPECT_EQ(received(), expect);
    // Move leaves this field at 0, so the value can only come from the call. It is also what went
    // out as element 96.
    EXPECT_EQ(m.link.lStructID, ZOR_STRUCTID_AUTOLINK) << "stamped in the caller's record";

    const zorls::Event* e = server.log().lastExecute("ZORREINDEXITEM");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORREINDEXITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Indexes into the inputs and bindings start at zero, so 9 is the tenth marker and 14 the last
    // of the fifteen.
    EXPECT_EQ(e->inputs[9], Value(7)) << "the library id as given";
    EXPECT_EQ(m.library, 7);
    EXPECT_EQ(e->inputs[12], Value(1)) << "the connection's transaction flag";
    EXPECT_EQ(e->inputs[13], Value("")) << "its transaction id";
    EXPECT_EQ(e->inputs[14], Value("")) << "the token goes empty";
    const std::vector<zorls::Binding> b = server.log().bindings(e->statement);
    ASSERT_EQ(b.size(), 15u);
    // Bound both ways because the token goes in empty and its value comes back through the same
    // marker.
    EXPECT_EQ(b[14].ioType, SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(b[14].columnSize, 256u);
    EXPECT_STREQ(conn->szTranID, "TRAN0000000000000000000001");

    EXPECT_EQ(rc.lParam1, -1);
    // The result arrives as an untyped pointer and belongs to the caller, who must release it.
    auto* r = static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->szItemID, "ITEM0000000000000000000001");
    EXPECT_EQ(r->sNewVersionID, 1);
    EXPECT_EQ(r->lItemTypeViewID, 510);
    ASSERT_EQ(r->sNumOfChildTypes, 1);
    auto* kids = static_cast<_ZORCOMPONENT_OUTSTRUCT*>(r->pChildTypeOut[0].pComponentOut);
    EXPECT_EQ(r->pChildTypeOut[0].lCompViewID, 5301);
    EXPECT_STREQ(kids[0].szComponentID, "CMP000000000000002");
    ASSERT_EQ(r->sRSTokenOutFlag, 1);
    const _ZOR_RESOURCEURL_OUTSTRUCT& u = r->pRSTokenOut->pURLOut[0];
    ASSERT_EQ(u.sNumOfReplicas, 1);
    EXPECT_NE(u.pCrtReplica, nullptr) << "the creation layout";
    EXPECT_EQ(u.pUpdReplica, nullptr);

    EXPECT_EQ(server.log().commits(), 1);
    // The move replaces the id: nothing is left under ITEM-0, and one row stands under the id that
    // was returned, with the same token the caller received.
    EXPECT_TRUE(itemRows("ITEM-0").empty());
    ASSERT_EQ(itemRows(r->szItemID).size(), 1u);
    EXPECT_EQ(itemRows(r->szItemID)[0].token, r->pRSTokenOut->szObjectToken);
    expectCleanServer();

    // Block by block, as an application releases them.
    std::free(u.pCrtReplica);
    // Inner blocks go before the blocks that hold their pointers. The reference u points into this
    // array, so it must not be used after this line.
    std::free(r->pRSTokenOut->pURLOut);
    std::free(r->pRSTokenOut);
    std::free(kids);
    std::free(r->pChildTypeOut);
    std::free(r);
}

TEST_F(ReindexTest, LinkOptions) {
    struct Case {
        int16_t option;
        bool link;  // an auto-link record given
        int32_t code;
        std::vector<std::string> tail;  // the request from element 62 on
    };
    // Option 3 is given a link record, yet only the option itself is sent. Option 2 without a
    // record is refused before anything runs.
    const std::vector<Case> cases = {
        {0, false, 0, {"62 SHORT 2 0"}},
        {3, true, 0, {"62 SHORT 2 3"}},
        {1,
         true,
         0,
         {"62 SHORT 2 1", "96 LONG 4 1017", "80 LONG 4 900", "50 SHORT 2 -1", "79 CHAR 8 \"FOLDER-1\"", "63 LONG 4 3"}},
        {2, false, 7123, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        resetServer();
        // A fresh request for each case, since a sent link record is stamped and would spoil the
        // check for 0 in a later case.
        Move m;
        m.request.sLinkOption = c.option;
        if (!c.link) m.request.pAutoLinkStruct = nullptr;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(m, rc), c.code) << log();
        if (c.code != 0) {
            EXPECT_FALSE(executed());
            EXPECT_TRUE(traced("Error - pAutoLinkStruct pointer")) << log();
            EXPECT_FALSE(traced("lRC=")) << "no exit entry";
            continue;
        }
        std::vector<std::string> got = received();
        ASSERT_GE(got.size(), c.tail.size());
        // Comparing the end of the list also shows that nothing follows: for option 0 the tail is
        // one entry, so element 62 must be the last one sent.
        EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(c.tail.size()), got.end()), c.tail);
        EXPECT_EQ(m.link.lStructID, c.option == 1 ? ZOR_STRUCTID_AUTOLINK : 0) << "stamped only when sent";
        zor::instruct::freeCommonItemOut(static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(rc.pParam1));
    }
}

TEST_F(ReindexTest, ChecksInTheirOrder) {
    struct Case {
        const char* what;
        // The pointers are passed by reference so that a case can null an argument itself, not
        // just a field in the records behind it.
        std::function<void(Move&, int32_t*&, short*&, _ZOR_REINDEX_ITEM_INSTRUCT*&)> change;
        int32_t code;
        const char* message;
        // Whether the trace must hold an "lRC=" entry with the code. The two checks on the id
        // pointers and the stream build errors leave none, while the checks on the request records
        // do.
        bool exitEntry;
    };
    const std::vector<Case> cases = {
        {"no library id", [](Move&, auto& l, auto&, auto&) { l = nullptr; }, 7123,
         "Exit - Invalid pointer - plLibraryID", false},
        {"no class", [](Move&, auto&, auto& c, auto&) { c = nullptr; }, 7123,
         "Exit - Invalid pointer - psItemTypeClass", false},
        {"no request", [](Move&, auto&, auto&, auto& r) { r = nullptr; }, 7123, "Error - Invalid pointer: pReindexItem",
         true},
        {"no create item", [](Move& m, auto&, auto&, auto&) { m.request.pCreateItem = nullptr; }, 7123,
         "Error - Invalid pointer: pCreateItem", true},
        {"no base item", [](Move& m, auto&, auto&, auto&) { m.item.pBaseItem = nullptr; }, 7123,
         "Error - Invalid pointer: pBaseItem", true},
        {"no component flag", [](Move& m, auto&, auto&, auto&) { m.base.bComponent = 0; }, 7123,
         "Error Invalid pBaseItem->bComponent", true},
        {"no root", [](Move& m, auto&, auto&, auto&) { m.base.pComponent = nullptr; }, 7123,
         "Error - Invalid pointer: pBaseItem", true},
        {"no attribute list and no attributes",
         [](Move& m, auto&, auto&, auto&) {
             // A null list is refused for the root even with a count of zero. The child component
             // in Move has the same pair and is accepted.
             m.root.sNumOfAttrs = 0;
             m.root.pAttributeValueList = nullptr;
         },
         7123, "Error - Invalid pointer: pBaseItem", true},
        {"an attribute type outside the table",
         [](Move& m, auto&, auto&, auto&) { m.attr.sAttributeType = ATTRTYPE_ROWID; }, ZOR_RC_UNSUPPORTED_ATTR_TYPE,
         "Create Item datastream build error", false},
        {"negative attributes", [](Move& m, auto&, auto&, auto&) { m.root.sNumOfAttrs = -1; },
         ZOR_RC_NEGATIVE_NUM_ATTRS, "Create Item datastream build error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        Move m;
        int32_t* library = &m.library;
        short* cls = &m.itemTypeClass;
        _ZOR_REINDEX_ITEM_INSTRUCT* request = &m.request;
        c.change(m, library, cls, request);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORReindexItem(conn, &session, library, cls, request, &rc), c.code);
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_FALSE(executed());
        // Refused requests end before the transaction is touched, so neither a commit nor a
        // rollback is expected.
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        EXPECT_TRUE(traced(c.message)) << log();
        // Comparing with the flag tests both directions: a missing entry and an unexpected one
        // fail alike.
        EXPECT_EQ(traced("lRC=" + std::to_string(c.code)), c.exitEntry) << log();
    }
}

TEST_F(ReindexTest, FailuresAroundTheCall) {
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        // May be empty; the loop tests it before calling.
        std::function<void()> script;
        int32_t code;
        bool ran;
        // Attempts are counted, not successes: the failed commit is expected as one commit and no
        // rollback, and ITEM-0 is still there afterwards.
        int commits, rollbacks;
        bool exitEntry;
        bool gone;         // ITEM-0 is not in ITEMS afterwards
        bool tranIdTaken;  // the connection holds the procedure's transaction id
    };
    // The commit comes before the reply is read. A failure up to the commit leaves the old
    // transaction id and keeps the move from lasting; after it, the caller gets an error although
    // the move and the new id stand. Failed bindings never reach the call, so there is nothing to
    // roll back.
    const std::vector<Case> cases = {
        {"an unknown item",
         {},
         [this] { server.setTable("ITEMS", {}); },
         zorls::kItemMissing,
         true,
         0,
         1,
         true,
         true,
         false},
        {"a failed execution",
         {Fault(Step::Execute, SQL_ERROR, "42884", -440)},
         nullptr,
         ZOR_RC_SQL_ERROR,
         true,
         0,
         1,
         false,
         false,
         false},
        {"a failed commit hands nothing back",
         {Fault(Step::Commit, SQL_ERROR, "40001", -911)},
         nullptr,
         ZOR_RC_SQL_ERROR,
         true,
         1,
         0,
         true,
         false,
         false},
        {"a reply that cannot be read: the move stays",
         {},
         [this] {
             server.onCall("ZORREINDEXITEM", [](zorls::Call& c) {
                 // Empties ITEMS in place of a real move, so that the row's absence afterwards
                 // shows the change was kept.
                 c.tables().erase("ITEMS", [](const Row&) { return true; });
                 // Positions count from one here: 14 is the marker logged as inputs[13], the
                 // transaction id.
                 c.set(14, std::string("TRAN-OF-THE-SERVER"));
                 // A well-formed stream holding a single element that does not match what the
                 // reader expects, which gives the mismatch code.
                 c.setStream(11, st::Writer().text(53, "X").finish());
             });
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH,
         true,
         1,
         0,
         true,
         true,
         true},
        {"a failed common binding",
         {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(3)},
         nullptr,
         ZOR_RC_BIND_COMMON_PARMS_ERROR,
         false,
         0,
         0,
         false,
         false,
         false},
        {"a failed token binding",
         {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(15)},
         nullptr,
         ZOR_RC_SQL_ERROR,
         false,
         0,
         0,
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Faults and scripts are set after the reset, so that they apply to this case alone.
        for (const Fault& f : c.faults) server.inject(f);
        if (c.script) c.script();
        // A known old value, written again for each case, tells an untouched buffer from one the
        // call has filled.
        std::strcpy(conn->szTranID, "TRAN-OLD");
        Move m;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(m, rc), c.code);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(executed(), c.ran);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        // Shows that the injected fault was really reached; otherwise a case could pass for some
        // other reason.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(traced("lRC=" + std::to_string(c.code)), c.exitEntry) << log();
        EXPECT_EQ(itemRows("ITEM-0").empty(), c.gone);
        EXPECT_STREQ(conn->szTranID, c.tranIdTaken ? "TRAN-OF-THE-SERVER" : "TRAN-OLD");
    }
}

}  // namespace
