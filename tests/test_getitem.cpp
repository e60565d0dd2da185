// ZORGetItem against the simulated item-retrieval procedure: the request stream in both layouts,
// the tokens, the report of the items the server cannot serve, the component tables read column by
// column, and the replies it refuses.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "runtime/checks.h"

namespace {

using namespace itemtest;
using zorls::Reply;
using zorls::Row;
using zorls::StoredItem;

// Pads with dashes, or cuts, to exactly 26 characters, because wanted() copies 26 bytes from the
// string without checking its length. "A1" becomes "A1" followed by 24 dashes.
std::string id(const std::string& stem) {
    std::string s = stem;
    s.resize(26, '-');
    return s;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// X is left out of the ITEMS table filled by resetServer(), so asking for it produces an item the
// server does not know.
const std::string A1 = id("A1"), A2 = id("A2"), B1 = id("B1"), CO = id("CO"), X = id("X");
// 40 characters long; the results below show it cut to its first 31, ending in "CHARACTE".
const std::string kLongName = "A_COLUMN_NAME_OF_FORTY_CHARACTERS_LONG__";

// Gives each numeric field its own offset from n, so that a value read into the wrong field shows
// up. For n = 1 the resource flag is 1, the RM flags 11, the RM code 31, the collection code 41
// and the initial and best flags 51 and 61. Tests call it again with the same arguments to get the
// expected values. n must stay between 1 and 9, since it is the last digit of the day in both
// timestamps.
StoredItem stored(const std::string& itemId, int n) {
    StoredItem s;
    s.id = itemId;
    s.version = n;
    s.itemType = 10;
    s.compType = 20 + n;
    s.compId = "COMP" + std::to_string(n);
    // The "TOKEN-" prefix is what the trace check searches for, so it has to stay in step with
    // that check.
    s.token = "TOKEN-" + itemId.substr(0, 2) + std::string(40, 'k');
    s.resourceFlag = static_cast<int16_t>(n);
    s.rmFlags = static_cast<int16_t>(10 + n);
    s.rmCode = static_cast<int16_t>(30 + n);
    s.collCode = static_cast<int16_t>(40 + n);
    s.initialRMFlags = static_cast<int16_t>(50 + n);
    s.bestRMFlags = static_cast<int16_t>(60 + n);
    // A half plus a small integer is exact in a double, which lets the test compare the length
    // with plain equality.
    s.length = 1000.5 + n;
    s.created = "2024-01-0" + std::to_string(n) + "-00.00.00.000000";
    s.updated = "2024-02-0" + std::to_string(n) + "-00.00.00.000000";
    return s;
}

_ZORITEMINPUTSTRUCT wanted(const std::string& itemId, short version = 0, short checkout = 0) {
    _ZORITEMINPUTSTRUCT i{};
    // Everything not set below stays zero. The 77 is a marker: it must appear as element 96 of the
    // request and come back in the report of a refused item.
    i.lStruct = 77;
    i.sVersionID = version;
    // Copies exactly 26 bytes and no terminator, so itemId has to come from id() or be at least
    // that long.
    std::memcpy(i.pszItemID, itemId.data(), 26);
    std::strcpy(i.pszCompID, "CID");
    i.bCheckout = checkout;
    i.bRWTokenOption = 1;
    return i;
}

// The blocks of a result, released as the application does.
void release(_ZORRC_STRUCT& rc, _ZORITEMTYPESECTOKEN_STRUCT* tokens, int n) {
    // Frees from the inside out: column lists, rows, tables, views. After a failed call pParam1 is
    // null, the loop is skipped and free() on null does nothing, while token blocks read before
    // the failure are still released. n must be the number of views of that call.
    auto* views = static_cast<_ZORITEMTYPEOUTPUT*>(rc.pParam1);
    for (int k = 0; views && k < n; ++k) {
        for (int t = 0; t < views[k].sNumOfCompTables; ++t) {
            _ZORCOMPNTTABLEOUTPUT& table = views[k].pCompntTableOutput[t];
            for (int r = 0; r < table.sNumOfItemRows; ++r) std::free(table.pItemOutput[r].pColumnList);
            std::free(table.pItemOutput);
        }
        std::free(views[k].pCompntTableOutput);
    }
    std::free(views);
    std::free(rc.pParam2);
    for (int k = 0; k < n; ++k) {
        // The replicas that pBestReplica points to lie in the same block behind the tokens, so
        // this one free covers both.
        if (tokens[k].sNumOfSecToken > 0) std::free(tokens[k].pItemSecurityToken);
        // The zero count keeps TearDown() from freeing the block a second time.
        tokens[k].sNumOfSecToken = 0;
    }
    rc.pParam1 = rc.pParam2 = nullptr;
}

// "view/table: NAME<width,type>=value | ..." per row, "view/table: no rows" for an empty table.
std::vector<std::string> tables(const _ZORRC_STRUCT& rc, int n) {
    // Stays empty when pParam1 is null, so a call without tables compares equal to an empty list.
    std::vector<std::string> out;
    const auto* views = static_cast<const _ZORITEMTYPEOUTPUT*>(rc.pParam1);
    for (int k = 0; views && k < n; ++k) {
        for (int t = 0; t < views[k].sNumOfCompTables; ++t) {
            const _ZORCOMPNTTABLEOUTPUT& table = views[k].pCompntTableOutput[t];
            const std::string head = std::to_string(views[k].lItemTypeViewID) + "/" + std::to_string(table.lCompViewID);
            if (table.sNumOfItemRows == 0) out.push_back(head + ": no rows");
            for (int r = 0; r < table.sNumOfItemRows; ++r) {
                std::string line = head + ":";
                const _ZORITEMOUTPUT& row = table.pItemOutput[r];
                for (int c = 0; c < row.sNumOfColumn; ++c) {
                    const _ZORCOLUMNLIST& col = row.pColumnList[c];
                    std::string value = col.pszAttributeValue;
                    // Values over 12 characters are shown as their first five and their length:
                    // 256 times "d" becomes "ddddd..(256)".
                    if (value.size() > 12) value = value.substr(0, 5) + "..(" + std::to_string(value.size()) + ")";
                    line += std::string(c ? " | " : " ") + col.pszAttributeName + "<" + std::to_string(col.sColumnLength) +
                            "," + std::to_string(col.sSQLType) + ">=" + value;
                }
                out.push_back(line);
            }
        }
    }
    return out;
}

// Holds the arguments of one ZORGetItem call. resetServer() loads the tables, a test fills views,
// projections and level, get() makes the call, and request() shows what the server received. The
// call writes its report into views, so a test that needs the same request again has to build it
// again.
class GetItemTest : public zortest::ConnectedTest {
protected:
    _ZOR_GET_ITEM_INSTRUCT in{};
    std::vector<_ZORGETITEMSTRUCT> views;
    // Each entry owns a block allocated by the call when its count is above zero; release() or
    // TearDown() frees it.
    std::vector<_ZORITEMTYPESECTOKEN_STRUCT> tokens;
    // Room for two projections, shared by the tests through ProjectionList. Values of an earlier
    // case stay here until they are overwritten.
    _ZORPROJECTION projections[2]{};
    short level = 2;

    // Tests with several cases call this before each one, because the commit and rollback counts
    // they compare are meant for a single call.
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        // The second argument of stored() is repeated in the expectations: A1 is 1, A2 is 2, B1 is
        // 3 and CO is 4.
        server.setTable("ITEMS", {stored(A1, 1).row(), stored(A2, 2).row(), stored(B1, 3).row(), stored(CO, 4).row()});
        // CO is held by another user, A1 by the connect user.
        server.setTable("CHECKOUTS", {{CO, "OTHERUSER", "2024-03-01-00.00.00.000000"},
                                      {A1, "u", "2024-03-01-00.00.00.000000"}});
        // Item-type view, level, component view. View 100 has 5 on level 1 and both 6 and 7 on
        // level 2; view 200 has 8 on level 1.
        server.setTable("ITVIEWCOMPS", {{100, 1, 5}, {100, 2, 6}, {100, 2, 7}, {200, 1, 8}});
        // Component view, attribute id, name, SQL type, size. The size of DOC, 2 to the power of
        // 62, is far beyond a short and is reported as 32767. View 7 has a column but no entry in
        // VIEWROWS, which makes it the table without rows.
        server.setTable("VIEWCOLUMNS", {{5, 1, "TITLE", SQL_VARCHAR, 40},
                                        {5, 2, "PAGES", SQL_INTEGER, 10},
                                        {5, 3, kLongName, SQL_CHAR, 3},
                                        {6, 4, "DOC", SQL_LONGVARCHAR, int64_t{1} << 62},
                                        {7, 5, "PRICE", SQL_DOUBLE, 15},
                                        {8, 6, "NOTE", SQL_VARCHAR, 10}});
        // Component view, item, then the values in the order of the view's columns. The row of CO
        // must not reach a result, as that item is refused.
        server.setTable("VIEWROWS", {{5, A1, "Alpha", 12, "abc"},
                                     {5, A2, Value(), Value(), Value()},
                                     {6, A1, std::string(300, 'd')},
                                     {8, B1, "note"},
                                     {8, CO, "hidden"}});
    }
    void TearDown() override {
        // Covers tests stopped by a failed ASSERT before their release() and token blocks that
        // outlive a failed call.
        for (auto& t : tokens)
            if (t.sNumOfSecToken > 0) std::free(t.pItemSecurityToken);
        ConnectedTest::TearDown();
    }

    // Item-type view 100 asking for `items`, and view 200 asking for B1 and the checked-out CO.
    void twoViews(std::vector<_ZORITEMINPUTSTRUCT> items) {
        // Starts from zeroed requests, which also removes whatever report an earlier call left in
        // them.
        views.assign(2, _ZORGETITEMSTRUCT{});
        views[0].lItemTypeViewID = 100;
        views[0].lComponentTypeID = 11;
        views[0].lComponentViewID = 5;
        views[0].sInputOption = 1;
        // The count starts at zero and serves as the index, so it ends equal to the number of
        // items copied.
        for (const auto& i : items) views[0].Item[views[0].sNumOfIDs++] = i;
        views[1].lItemTypeViewID = 200;
        views[1].Item[0] = wanted(B1);
        // Asks for a checkout of an item that OTHERUSER holds, so view 200 yields a token for B1
        // alone and reports CO.
        views[1].Item[1] = wanted(CO, 0, 1);
        views[1].sNumOfIDs = 2;
    }
    int32_t get(_ZORRC_STRUCT& rc) {
        // One zeroed entry per view. Earlier pointers are overwritten without being freed, so a
        // previous result has to be released first.
        tokens.assign(views.size(), _ZORITEMTYPESECTOKEN_STRUCT{});
        // Taken anew for each call, because assigning to views may have moved its storage.
        in.pGetItem = views.data();
        short n = static_cast<short>(views.size());
        return ZORGetItem(conn, &session, &in, tokens.data(), &n, &level, &rc);
    }
    std::vector<std::string> request() const {
        const zorls::Event* e = server.log().lastExecute("ZORGETITEM");
        // Returned as a single line, so a comparison fails with a readable text if the procedure
        // was not reached.
        if (!e) return {"not executed"};
        // Each line reads element number, type, length and value, for instance "96 LONG 4 77".
        return show(st::decode(e->inputs[9].bytes(), e->inputs[10].bytes()).elements);
    }
};

TEST_F(GetItemTest, NewLayoutTokensReportAndTables) {
    std::strcpy(in.szAPIVersion, "8.3.0.00");
    in.sUserRMCode = 3;
    in.sUserSMSCollCode = 4;
    twoViews({wanted(A1, 0, 1), wanted(A2, 2), wanted(X)});  // A1 is held by the caller itself
    // Stream tracing is switched on so that the later search for "TOKEN-" runs over a trace that
    // covers the data streams.
    ZORTraceInit(conn, ZOR_TRACE_FLOW | ZOR_TRACE_STREAM, 0, 0, nullptr);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(get(rc), 0) << log();

    // The request: the version elements, then each view with its items.
    std::vector<std::string> expected = {"180 CHAR 8 \"8.3.0.00\"", "88 SHORT 2 3", "27 SHORT 2 4", "126 LONG 4 100",
                                         "37 LONG 4 11", "38 LONG 4 5", "164 SHORT 2 1", "71 SHORT 2 0",
                                         "72 SHORT 2 3"};
    // The first entry is written out as a tuple because the element type of the list is deduced
    // from it; the braced ones after it convert to that type. Each item adds six elements in a
    // fixed order.
    for (auto [item, version, checkout] : {std::tuple{A1, 0, 1}, {A2, 2, 0}, {X, 0, 0}})
        append(expected, {"96 LONG 4 77", "107 SHORT 2 " + std::to_string(version), "53 CHAR 26 \"" + item + "\"",
                          "33 CHAR 3 \"CID\"", "23 SHORT 2 " + std::to_string(checkout), "155 SHORT 2 1"});
    append(expected, {"126 LONG 4 200", "37 LONG 4 0", "38 LONG 4 0", "164 SHORT 2 0", "71 SHORT 2 0", "72 SHORT 2 2"});
    for (auto [item, checkout] : {std::pair{B1, 0}, {CO, 1}})
        append(expected, {"96 LONG 4 77", "107 SHORT 2 0", "53 CHAR 26 \"" + item + "\"", "33 CHAR 3 \"CID\"",
                          "23 SHORT 2 " + std::to_string(checkout), "155 SHORT 2 1"});
    EXPECT_EQ(request(), expected);
    const zorls::Event* e = server.log().lastExecute("ZORGETITEM");
    EXPECT_EQ(e->inputs[11], Value(2));
    EXPECT_EQ(e->inputs[12], Value(2));
    EXPECT_EQ(e->inputs[16], Value(0));
    EXPECT_EQ(e->inputs[17], Value(""));

    // Tokens: one block per view, each token with its own best replica behind the tokens.
    ASSERT_EQ(tokens[0].sNumOfSecToken, 2);
    const _ZORITEMSECURITYTOKEN_STRUCT* t = tokens[0].pItemSecurityToken;
    for (int i = 0; i < 2; ++i) {
        const StoredItem s = stored(i ? A2 : A1, i + 1);
        EXPECT_STREQ(t[i].szItemID, s.id.c_str());
        EXPECT_STREQ(t[i].szCompID, s.compId.c_str());
        EXPECT_EQ(t[i].sVersionID, s.version);
        EXPECT_STREQ(t[i].szSecurityToken, s.token.c_str());
        EXPECT_EQ(t[i].sInitialRMFlags, s.initialRMFlags);
        EXPECT_EQ(t[i].sBestRMFlags, s.bestRMFlags);
        // In this layout the resource flag and the RM code are found in the replica. The token's
        // own fields stay zero although the stored values are not: for A1 they are 1 and 31.
        EXPECT_EQ(t[i].sResourceFlag, 0);
        EXPECT_EQ(t[i].sRMCode, 0);
        const _ZOR_REPLICA_STRUCT* r = t[i].pBestReplica;
        ASSERT_NE(r, nullptr);
        // The replicas form an array behind the last token, in the same order as the tokens: token
        // i has replica i.
        EXPECT_GE(reinterpret_cast<const char*>(r), reinterpret_cast<const char*>(t + 2));
        EXPECT_EQ(r, reinterpret_cast<const _ZOR_REPLICA_STRUCT*>(t[0].pBestReplica) + i);
        EXPECT_EQ(r->sRMCode, s.rmCode);
        EXPECT_EQ(r->sSMSCollCode, s.collCode);
        EXPECT_EQ(r->sResourceFlag, s.resourceFlag);
        EXPECT_EQ(r->dResourceLength, s.length);
        EXPECT_STREQ(r->szObjectCreated, s.created.c_str());
        EXPECT_STREQ(r->szObjectUpdated, s.updated.c_str());
    }
    ASSERT_EQ(tokens[1].sNumOfSecToken, 1);
    EXPECT_STREQ(tokens[1].pItemSecurityToken[0].szItemID, B1.c_str());
    EXPECT_EQ(log().find("TOKEN-"), std::string::npos) << "a security token in the trace";

    // The report: view 100 with X; view 200 with the item checked out by another user.
    EXPECT_EQ(rc.lParam2, 2);
    const auto* invalid = static_cast<const _ZORINVALIDITEMTYPE_STRUCT*>(rc.pParam2);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid[0].sNumOfInvalidItemID, 1);
    EXPECT_EQ(invalid[1].sNumOfInvalidItemID, 1);
    EXPECT_EQ(invalid[0].psInvalidItem_sqNum, nullptr);
    EXPECT_EQ(views[0].lItemTypeViewID, 100);
    EXPECT_EQ(views[0].lComponentTypeID, 11);
    // Still the number of ids asked for; the number refused is in the invalid array.
    EXPECT_EQ(views[0].sNumOfIDs, 3);
    EXPECT_EQ(views[0].sInputOption, 0);  // cleared, not reported
    // Refused items are packed to the front: X was the third item of the request and comes back as
    // the first. Its lStruct is returned with it, so the caller can still match it to its own
    // data.
    EXPECT_STREQ(views[0].Item[0].pszItemID, X.c_str());
    EXPECT_EQ(views[0].Item[0].sErrFlag, zorls::kItemUnknown);
    EXPECT_EQ(views[0].Item[0].lStruct, 77);
    EXPECT_EQ(views[0].Item[1].lStruct, 0);  // only the invalid items are written
    // CO was the second item of view 200 and moves to the front in the same way.
    EXPECT_STREQ(views[1].Item[0].pszItemID, CO.c_str());
    EXPECT_EQ(views[1].Item[0].sErrFlag, zorls::kItemCheckedOut);
    EXPECT_STREQ(views[1].Item[0].pszChkUserID, "OTHERUSER");
    EXPECT_EQ(views[1].Item[0].bCheckout, 1);

    // The tables: the level-2 lists, a row of NULLs after a row of values, a cut column name, a
    // large object cut to 256 characters, a table without rows.
    EXPECT_EQ(rc.lParam1, 2);
    // VARCHAR(40) is reported with length 41, an INTEGER with 4. The second line is A2, whose
    // NULLs arrive as empty strings, and the "hidden" row of CO is absent.
    EXPECT_EQ(tables(rc, 2),
              (std::vector<std::string>{
                  "100/5: TITLE<41,12>=Alpha | PAGES<12,4>=12 | A_COLUMN_NAME_OF_FORTY_CHARACTE<32,1>=abc",
                  "100/5: TITLE<41,12>= | PAGES<12,4>= | A_COLUMN_NAME_OF_FORTY_CHARACTE<32,1>=",
                  "100/6: DOC<32767,-1>=ddddd..(256)", "100/7: no rows", "200/8: NOTE<11,12>=note"}));
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(log().find("Exit rc=0"), std::string::npos) << "a successful call writes no exit entry";
    release(rc, tokens.data(), 2);
}

TEST_F(GetItemTest, OldLayoutSendsNoVersionAndReadsTheFourTokenFields) {
    std::strcpy(in.szAPIVersion, "8.1.0.00");
    // Set although this layout has no element for it, so the expected request also shows that the
    // code is left out.
    in.sUserRMCode = 3;
    views.assign(1, _ZORGETITEMSTRUCT{});
    views[0].lItemTypeViewID = 100;
    views[0].sNumOfProjections = 1;
    views[0].ProjectionList = projections;
    projections[0].lComponentViewID = 5;
    projections[0].sNumOfAttributes = 2;
    // The two numbers of each entry become elements 16 and 36. Attributes 1 and 3 are asked for,
    // so PAGES, attribute 2, must be missing from the table.
    projections[0].AttributeList[0] = {1, 0};
    projections[0].AttributeList[1] = {3, 9};
    views[0].Item[0] = wanted(A1);
    // The request must carry exactly the 18 bytes of the field, so reading it has to stop at the
    // field's size and not at a zero byte.
    std::memset(views[0].Item[0].pszCompID, 'c', sizeof views[0].Item[0].pszCompID);  // no terminator
    views[0].sNumOfIDs = 1;
    level = 1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(get(rc), 0) << log();
    // The projection follows the view header: element 71 counts the projections, 38 names the
    // component view, 69 counts its attributes, and the attribute pairs come before the item count
    // in 72.
    EXPECT_EQ(request(), (std::vector<std::string>{"126 LONG 4 100", "37 LONG 4 0", "38 LONG 4 0", "164 SHORT 2 0",
                                                   "71 SHORT 2 1", "38 LONG 4 5", "69 SHORT 2 2", "16 LONG 4 1",
                                                   "36 LONG 4 0", "16 LONG 4 3", "36 LONG 4 9", "72 SHORT 2 1",
                                                   "96 LONG 4 77", "107 SHORT 2 0",
                                                   "53 CHAR 26 \"" + A1 + "\"",
                                                   "33 CHAR 18 \"" + std::string(18, 'c') + "\"", "23 SHORT 2 0",
                                                   "155 SHORT 2 1"}));
    ASSERT_EQ(tokens[0].sNumOfSecToken, 1);
    const _ZORITEMSECURITYTOKEN_STRUCT& t = tokens[0].pItemSecurityToken[0];
    const StoredItem s = stored(A1, 1);
    // These four fields are filled directly here, where the new layout puts such values into a
    // replica. The initial flags stay 0 although 51 is stored.
    EXPECT_EQ(t.sResourceFlag, s.resourceFlag);
    EXPECT_EQ(t.sRMFlags, s.rmFlags);
    EXPECT_EQ(t.sRMCode, s.rmCode);
    EXPECT_EQ(t.sSMSCollCode, s.collCode);
    EXPECT_EQ(t.sInitialRMFlags, 0);
    EXPECT_EQ(t.pBestReplica, nullptr);
    EXPECT_EQ(rc.lParam2, 0);
    EXPECT_EQ(rc.pParam2, nullptr);
    const std::vector<char> zero(sizeof(_ZORGETITEMSTRUCT), 0);
    // Compares raw bytes, so even a leftover pointer to the projection list would be noticed.
    EXPECT_EQ(std::memcmp(views.data(), zero.data(), zero.size()), 0) << "no invalid view: the request is all zero";
    // Level 1: only the level-1 view, with the projected attributes.
    EXPECT_EQ(tables(rc, 1), (std::vector<std::string>{"100/5: TITLE<41,12>=Alpha | "
                                                       "A_COLUMN_NAME_OF_FORTY_CHARACTE<32,1>=abc"}));
    release(rc, tokens.data(), 1);
}

// Without projections level 3 returns all component views of view 100; with them, just those
// named. Each projection asks for attributes 2 and 4, and a view returns the ones it has: view 5
// gives PAGES, view 6 gives DOC. View 7 has neither and still counts as a table without rows.
TEST_F(GetItemTest, LevelThreeReadsOnlyTheProjectedViews) {
    struct Case {
        std::vector<int32_t> projected;
        std::vector<std::string> tables;
    } cases[] = {
        {{}, {"100/5: TITLE<41,12>=Alpha | PAGES<12,4>=12 | A_COLUMN_NAME_OF_FORTY_CHARACTE<32,1>=abc",
              "100/6: DOC<32767,-1>=ddddd..(256)", "100/7: no rows"}},
        {{5, 7}, {"100/5: PAGES<12,4>=12", "100/7: no rows"}},
        {{6}, {"100/6: DOC<32767,-1>=ddddd..(256)"}},
    };
    for (const Case& c : cases) {
        resetServer();
        views.assign(1, _ZORGETITEMSTRUCT{});
        views[0].lItemTypeViewID = 100;
        views[0].Item[0] = wanted(A1);
        views[0].sNumOfIDs = 1;
        views[0].sNumOfProjections = static_cast<short>(c.projected.size());
        views[0].ProjectionList = projections;
        for (size_t p = 0; p < c.projected.size(); ++p) {
            // Clears what the previous case put into the shared entry.
            projections[p] = {};
            projections[p].lComponentViewID = c.projected[p];
            projections[p].sNumOfAttributes = 2;
            projections[p].AttributeList[0] = {2, 0};  // PAGES
            projections[p].AttributeList[1] = {4, 0};  // DOC
        }
        level = 3;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(get(rc), 0) << log();
        EXPECT_EQ(tables(rc, 1), c.tables) << c.projected.size() << " projections";
        // One item is requested, so each table gives exactly one line, empty ones included, and
        // the two counts can be compared.
        EXPECT_EQ(static_cast<_ZORITEMTYPEOUTPUT*>(rc.pParam1)[0].sNumOfCompTables,
                  static_cast<short>(c.tables.size()));
        EXPECT_EQ(views[0].ProjectionList, nullptr);  // the request array is cleared
        release(rc, tokens.data(), 1);
    }
}

// The three arguments go with the handles, then the requests with the tokens and the projection
// lists of all requests take one kernel call each, however many requests there are.
TEST_F(GetItemTest, TheRequestsAreProbedInThreeKernelCalls) {
    // The smallest and the largest number of requests the call accepts; 0 and 11 are refused in
    // the argument test.
    for (short n : {1, 10}) {
        SCOPED_TRACE(n);
        resetServer();
        // Each request gets a list of its own in separate storage, so the lists cannot be covered
        // as one continuous range. They have to live until the call returns.
        std::vector<std::vector<_ZORPROJECTION>> lists(static_cast<size_t>(n), std::vector<_ZORPROJECTION>(2));
        views.assign(static_cast<size_t>(n), _ZORGETITEMSTRUCT{});
        for (size_t k = 0; k < views.size(); ++k) {
            views[k].lItemTypeViewID = 100;
            views[k].Item[0] = wanted(A1);
            views[k].sNumOfIDs = 1;
            views[k].sNumOfProjections = 2;
            views[k].ProjectionList = lists[k].data();
            for (_ZORPROJECTION& p : lists[k]) {
                p.lComponentViewID = 5;
                p.sNumOfAttributes = 1;
                p.AttributeList[0] = {2, 0};  // PAGES
            }
        }
        level = 3;
        _ZORRC_STRUCT rc{};
        // The counter runs on across calls, so the difference is what this call used.
        const uint64_t before = zor::probeCalls();
        ASSERT_EQ(get(rc), 0) << log();
        EXPECT_EQ(zor::probeCalls() - before, 3u);
        release(rc, tokens.data(), n);
    }
}

// Each bad argument must give 7123 and its own message without a procedure call. The limits are
// tested one step outside the range, such as 351 ids where 350 are allowed.
TEST_F(GetItemTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    NoAccessPage page;
    twoViews({wanted(A1)});
    short two = 2, zero = 0, eleven = 11, levelZero = 0, levelFive = 5;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        {"no request", [&] { in.pGetItem = nullptr; }, "Invalid pointer to pGetItem"},
        {"no token array", [&] {}, "Invalid pointer to ItmTpSecTok_struct"},
        {"351 ids", [&] { views[1].sNumOfIDs = 351; }, "Invalid input for sNumOfIDs which must be 0 to 350"},
        {"-1 ids", [&] { views[0].sNumOfIDs = -1; }, "Invalid input for sNumOfIDs which must be 0 to 350"},
        {"-1 projections", [&] { views[0].sNumOfProjections = -1; }, "Invalid input for sNumOfProjections"},
        {"unreadable projections",
         [&] {
             // The count must be above zero for the list to matter. The pointer is not null, so
             // the refusal has to come from probing the memory.
             views[0].sNumOfProjections = 1;
             views[0].ProjectionList = page.as<_ZORPROJECTION>();
         },
         "Invalid pointer to ProjectionList"},
        {"251 attributes",
         [&] {
             // The bad projection is the second one, which shows that the check goes past the
             // first.
             views[0].sNumOfProjections = 2;
             views[0].ProjectionList = projections;
             projections[1].sNumOfAttributes = 251;
         },
         "Invalid input for sNumOfAttributes which must be 0 to 250"},
    };
    for (Case& c : cases) {
        clearLog();
        // Rebuilds valid requests, because the case before has damaged them; arrange() then spoils
        // one thing, so it must run last.
        twoViews({wanted(A1)});
        projections[1] = {};
        tokens.assign(2, _ZORITEMTYPESECTOKEN_STRUCT{});
        in.pGetItem = views.data();
        c.arrange();
        _ZORRC_STRUCT rc{};
        // The token array is passed directly to the call and is not reached through the fixture's
        // request, so this case is picked by name and its arrange() does nothing.
        const bool noTokens = std::string(c.name) == "no token array";
        EXPECT_EQ(ZORGetItem(conn, &session, &in, noTokens ? nullptr : tokens.data(), &two, &level, &rc), 7123)
            << c.name;
        // The leading blank and the newline make the match cover the message up to the end of its
        // line.
        EXPECT_NE(log().find(std::string(" ") + c.message + "\n"), std::string::npos) << c.name << log();
        EXPECT_EQ(log().find("lRC="), std::string::npos) << "no exit error line: " << c.name;
    }
    struct Scalar {
        _ZOR_GET_ITEM_INSTRUCT* in;
        short *count, *level;
        const char* message;
    } scalars[] = {
        {nullptr, &two, &level, "Invalid pointer to ZORGETITEMSTRUCT"},
        {&in, nullptr, &level, "Invalid pointer to NumOfItemType"},
        {&in, &two, nullptr, "Invalid pointer to sLevel"},
        {&in, &two, &levelZero, "Invalid input for sLevel which must be  1, 2, 3 or 4"},
        {&in, &two, &levelFive, "Invalid input for sLevel which must be  1, 2, 3 or 4"},
        {&in, &zero, &level, "Invalid input for sNumOfITView which must>0"},
        {&in, &eleven, &level, "Invalid input for sNumOfITView which must<=10"},
    };
    // The requests are still those of the last case, with 251 attributes in a projection, yet each
    // call below must report the message for its scalar argument.
    in.pGetItem = views.data();
    for (const Scalar& s : scalars) {
        clearLog();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORGetItem(conn, &session, s.in, tokens.data(), s.count, s.level, &rc), 7123) << s.message;
        EXPECT_NE(log().find(std::string(" ") + s.message + "\n"), std::string::npos) << s.message << log();
    }
    EXPECT_TRUE(server.log().calls().empty());
    // Preparing comes first: a statement was prepared for every call.
    EXPECT_EQ(server.log().statements().size(), std::size(cases) + std::size(scalars));
}

// A scripted reply for one view of one item: `tokens` written into the token stream, `report` into
// the request stream with `invalidViews`, and `sets` result sets.
Reply scripted(st::Writer tokens, int sets, int16_t invalidViews = 0, std::optional<st::Writer> report = {}) {
    Reply r;
    r.stream = tokens.finish();
    r.streamMarker = 14;
    r.outputs[16] = invalidViews;
    if (report) {
        // An encoded stream has a text part and a binary part, returned in two separate outputs.
        const st::Encoded e = report->finish();
        r.outputs[10] = Value::text(e.clob);
        r.outputs[11] = Value::binary(e.blob);
    }
    // The number of result sets is independent of the views listed in the stream, so a test can
    // make the two disagree. Each set has one integer column and one row.
    for (int i = 0; i < sets; ++i) r.resultSets.push_back({{zorls::Column::integer("N")}, {{i}}});
    return r;
}

// New-layout token stream of one view without tokens, then a level list.
st::Writer levelList(std::initializer_list<int32_t> compViews) {
    st::Writer w;
    // One view with id 100 and no tokens, then the number of component views in element 71 and one
    // element 38 for each. levelList({5, 6}) writes 71 with 2, then 5 and 6.
    w.i16(158, 1).i16(75, 0).i32(126, 100).i16(71, static_cast<int16_t>(compViews.size()));
    for (int32_t v : compViews) w.i32(38, v);
    return w;
}

TEST_F(GetItemTest, RepliesBeyondTheLimitsOrMalformedAreRefusedAndRolledBack) {
    st::Writer many;
    // All 51 views are listed and 51 result sets are supplied, so nothing is missing and the count
    // itself is what gets refused.
    many.i16(158, 1).i16(75, 0).i32(126, 100).i16(71, 51);
    for (int i = 0; i < 51; ++i) many.i32(38, i);
    st::Writer tooManyViews;
    tooManyViews.i16(158, 1).i16(75, 0).i32(126, 100).i16(71, 129);
    st::Writer manyLevels;
    // At level 3 the lists are nested: element 116 gives the number of levels, and each level
    // starts with its own count in element 71.
    manyLevels.i16(158, 1).i16(75, 0).i32(126, 100).i16(116, 17);
    st::Writer wideLevel;
    wideLevel.i16(158, 1).i16(75, 0).i32(126, 100).i16(116, 1).i16(71, 81);
    st::Writer hugeTokenCount;
    // Announces 30000 tokens but delivers the start of a single one.
    hugeTokenCount.i16(158, 1).i16(75, 30000).text(53, A1);
    st::Writer negativeTokens;
    // A count below zero is accepted and taken as no tokens; the call is expected to succeed.
    negativeTokens.i16(158, 1).i16(75, -3).i32(126, 100).i16(71, 0);
    st::Writer wrongElement;
    // Element 76 stands where the other streams have the token count, 75.
    wrongElement.i16(158, 1).i16(76, 0);
    auto report = [](int16_t ids, int16_t invalid) {
        st::Writer w;
        w.i32(126, 100).i32(37, 0).i32(38, 0).i16(72, ids).i16(73, invalid);
        return w;
    };
    // entry is the expected trace message and is null for replies that are accepted. The accepted
    // reply with one view and one result set is the counterpart of the missing result set.
    struct Case {
        const char* name;
        Reply reply;
        short level;
        int32_t code;
        const char* entry;
    } cases[] = {
        {"51 tables", scripted(many, 51), 2, 7046, "Data stream parse error"},
        {"129 listed views", scripted(tooManyViews, 0), 2, 7046, "Data stream parse error"},
        {"17 levels", scripted(manyLevels, 0), 3, 7046, "ZOR datastream parse error"},
        {"81 views on a level", scripted(wideLevel, 0), 3, 7046, "ZOR datastream parse error"},
        {"30000 tokens", scripted(hugeTokenCount, 0), 2, 7046, "Data stream parse error"},
        {"2 invalid views of 1", scripted(levelList({}), 0, 2, report(1, 1)), 2, 7046, "Data stream parse error"},
        {"-1 invalid views", scripted(levelList({}), 0, -1), 2, 7046, "Data stream parse error"},
        {"351 invalid items", scripted(levelList({}), 0, 1, report(1, 351)), 2, 7046, "Data stream parse error"},
        {"351 ids", scripted(levelList({}), 0, 1, report(351, 0)), 2, 7046, "Data stream parse error"},
        {"a wrong element", scripted(wrongElement, 0), 2, 7046, "Data stream parse error"},
        {"a missing result set", scripted(levelList({5, 6}), 1), 2, 7015, "fetch_table() error"},
        {"one listed view, one result set", scripted(levelList({5}), 1), 2, 0, nullptr},
        {"a negative token count", scripted(negativeTokens, 0), 2, 0, nullptr},
    };
    for (Case& c : cases) {
        resetServer();
        views.assign(1, _ZORGETITEMSTRUCT{});
        views[0].lItemTypeViewID = 100;
        views[0].Item[0] = wanted(A1);
        views[0].sNumOfIDs = 1;
        level = c.level;
        // Replaces the simulated procedure for this case, so the reply does not depend on the
        // tables loaded by resetServer().
        server.onCall("ZORGETITEM", zorls::reply(c.reply));
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(get(rc), c.code) << c.name;
        EXPECT_EQ(server.log().unendedCalls(), "") << c.name;
        if (c.code == 0) {
            EXPECT_EQ(server.log().commits(), 1) << c.name;
            release(rc, tokens.data(), 1);
            continue;
        }
        EXPECT_EQ(server.log().rollbacks(), 1) << c.name;
        EXPECT_EQ(server.log().commits(), 0) << c.name;
        EXPECT_EQ(rc.pParam1, nullptr) << c.name;
        EXPECT_EQ(rc.pParam2, nullptr) << c.name;
        // The message must be followed directly by the line with the return code, which ties the
        // two to the same entry.
        EXPECT_NE(log().find(std::string(" ") + c.entry + "\n   lRC=" + std::to_string(c.code)), std::string::npos)
            << c.name << "\n" << log();
        // The result pointers are null here, but token blocks read before the refusal may still
        // have to be freed.
        release(rc, tokens.data(), 1);
    }
}

TEST_F(GetItemTest, FailuresOfTheProcedureOrAfterItHandNothingBack) {
    struct Case {
        const char* name;
        std::function<void()> script;
        int32_t code;
        // True where the procedure had succeeded, so that its report was already written over the
        // request when the failure came.
        bool requestCleared;
        // A failed bind happens before the procedure is executed and a failed commit is not
        // followed by a rollback, so both expect 0.
        int rollbacks;
    } cases[] = {
        {"procedure error", [&] { server.onCall("ZORGETITEM", [](zorls::Call& c) { c.setCodes(500, 3, 4, 5); }); },
         500, false, 1},
        {"execute fails", [&] { server.inject(Fault(Step::Execute, SQL_ERROR, "HY000", -1).on("ZORGETITEM")); },
         7015, false, 1},
        {"a bind fails", [&] { server.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -1).at(14)); }, 7015, false, 0},
        {"a row fails", [&] { server.inject(Fault(Step::Fetch, SQL_ERROR, "HY000", -1).inResultSet(1).at(2)); },
         7015, true, 1},
        {"commit fails", [&] { server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911)); }, 7015, true, 0},
    };
    for (Case& c : cases) {
        resetServer();
        // Both items of view 100 can be served, so it has nothing to report. View 200, with the
        // checked-out CO, is packed to the front, which is why views[0] changes from 100 to 200.
        twoViews({wanted(A1), wanted(A2)});
        c.script();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(get(rc), c.code) << c.name;
        EXPECT_EQ(rc.pParam1, nullptr) << c.name;
        EXPECT_EQ(rc.pParam2, nullptr) << c.name;
        // Once the procedure succeeded the request holds the report: view 200 and its checked-out item.
        EXPECT_EQ(views[0].lItemTypeViewID, c.requestCleared ? 200 : 100) << c.name;
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks) << c.name;
        EXPECT_EQ(server.log().unendedCalls(), "") << c.name;
        // Token arrays read before the failure stay with the caller (TearDown releases them).
        if (c.requestCleared) {
            EXPECT_EQ(tokens[0].sNumOfSecToken, 2) << c.name;
        }
        release(rc, tokens.data(), 2);
    }
}

}  // namespace
