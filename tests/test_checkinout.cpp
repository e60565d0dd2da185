// ZORCheckOutItem and ZORCheckInItem: the request streams, the records check-out rewrites, the 7400
// commit, the failing item of a check-in, the argument checks and the transactions of each exit.
#include "documents_fixture.h"

namespace {

using namespace doctest;

// Drives the check-out and check-in calls against a scripted server and compares three things:
// what was sent, what came back in the caller's records and return block, and how the transaction
// ended. Two fixture classes keep the flags whose addresses the calls take and wrap the long
// argument lists. A test prepares the server's CHECKOUTS table, a scripted reply or an injected
// fault, makes the call, then reads the server log and the trace. Tests that loop over a case
// table reset the server before each case, so commit and rollback counts belong to one call only.
constexpr char kRel[] = "REL 8.1";
constexpr char kOtherStamp[] = "2023-12-31-23.59.59.000000";

// Three items to check out; the second is the one another user holds in heldByOther().
struct CheckOutList {
    // Value-initialised, so fields the constructor doesn't set are equal in two lists. The failure
    // tests rely on this when they compare a used list with a fresh one by memcmp.
    _ZORCHKOUT_STRUCT rec[3]{};
    // The arguments are the token options of the three records: 0 asks for no token, 1 asks for
    // one. With the defaults 0, 1, 1 a single call covers both.
    CheckOutList(int16_t t0 = 0, int16_t t1 = 1, int16_t t2 = 1) {
        const int16_t tokens[3] = {t0, t1, t2};
        for (int i = 0; i < 3; ++i) {
            rec[i].lItemTypeViewID = 700 + i;
            std::snprintf(rec[i].szItemID, sizeof rec[i].szItemID, "ITEM%d", i);
            rec[i].sTokenType = tokens[i];
            // Versions run 1, 2, 3 while the index runs 0, 1, 2, so a mix-up of the two shows in
            // the request stream.
            rec[i].sTokenVersionID = static_cast<int16_t>(i + 1);
            // What the caller's records held before: every field the reply rewrites.
            std::strcpy(rec[i].szUserID, "STALE");
            std::strcpy(rec[i].szCreatedTS, "STALE");
            std::strcpy(rec[i].szSecToken, "STALE");
            rec[i].sCheckedOutByOther = 9;
        }
    }
};

class CheckOutTest : public DocumentsTest {
protected:
    // Both flags go to the call by address. A test changes them here before it calls checkOut.
    short isCheckedOut = 1, force = 0;
    int32_t checkOut(_ZORRC_STRUCT& rc, _ZORCHKOUT_STRUCT* items, int32_t n) {
        return ZORCheckOutItem(conn, &session, &isCheckedOut, &force, &n, kRel, items, &rc);
    }
    // The row is item, user and time stamp. ITEM1 is the id CheckOutList gives its second record,
    // so the conflict falls between two items that can be checked out.
    void heldByOther() { server.setTable("CHECKOUTS", {{"ITEM1", "OTHER", kOtherStamp}}); }
};

TEST_F(CheckOutTest, SomeItemsHeldByAnotherUserRewriteTheRecordsCommitAndReturn7400) {
    heldByOther();
    CheckOutList l(0, 1, 1);
    _ZORRC_STRUCT rc{};
    // A positive code that is still a partial success: the call commits and rewrites the records
    // before it returns 7400, unlike the failures further down, which leave the records alone.
    EXPECT_EQ(checkOut(rc, l.rec, 3), ZOR_RC_CHECKED_OUT_BY_OTHER) << log();

    // One release element, then four per item in record order: view id, item id, token option and
    // version, so 1 + 3 * 4 = 13 elements. The number after the type is the length in bytes; "REL
    // 8.1" counts 7, without a terminator.
    EXPECT_EQ(received("ZORCHECKOUTITEM", 13),
              (std::vector<std::string>{"180 CHAR 7 \"REL 8.1\"",
                                        "138 LONG 4 700", "23 CHAR 5 \"ITEM0\"", "155 SHORT 2 0", "107 SHORT 2 1",
                                        "138 LONG 4 701", "23 CHAR 5 \"ITEM1\"", "155 SHORT 2 1", "107 SHORT 2 2",
                                        "138 LONG 4 702", "23 CHAR 5 \"ITEM2\"", "155 SHORT 2 1", "107 SHORT 2 3"}));
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORCHECKOUTITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const zorls::Event* e = server.log().lastExecute("ZORCHECKOUTITEM");
    // The inputs are indexed from 0, so index 15 further down is the last of the statement's 16
    // markers.
    EXPECT_EQ(e->inputs[9], Value(1)) << "is-checked-out flag";
    EXPECT_EQ(e->inputs[10], Value(0)) << "force flag";
    EXPECT_EQ(e->inputs[11], Value(3));
    EXPECT_EQ(e->inputs[14], Value(0)) << "transaction flag";
    EXPECT_EQ(e->inputs[15], Value("")) << "transaction id sent empty";

    // No single item is named, hence -1, yet pParam1 points at the start of the caller's array.
    // The failures that hand nothing back leave it null.
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.pParam1, l.rec);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().rollbacks(), 0);
    // The first (sequence 1) and third (2) are the user's now; the second stays the other's.
    struct Want {
        const char* user;
        const char* stamp;
        int16_t byOther;
        std::string token;
    } want[3] = {
        {"u", "2024-05-01-12.00.00.000001", 0, ""},  // token option 0: the field is cleared
        {"OTHER", kOtherStamp, 1, ""},
        {"u", "2024-05-01-12.00.00.000002", 0, zorls::itemToken("ITEM2")},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(l.rec[i].szItemID), "ITEM" + std::to_string(i));
        EXPECT_STREQ(l.rec[i].szUserID, want[i].user);
        EXPECT_STREQ(l.rec[i].szCreatedTS, want[i].stamp);
        EXPECT_EQ(l.rec[i].sCheckedOutByOther, want[i].byOther);
        EXPECT_EQ(std::string(l.rec[i].szSecToken), want[i].token);
        EXPECT_EQ(l.rec[i].lItemTypeViewID, 700 + i) << "the inputs stay";
        EXPECT_EQ(l.rec[i].sTokenType, i == 0 ? 0 : 1);
    }
    // One row was there before the call; the two new ones belong to ITEM0 and ITEM2.
    EXPECT_EQ(server.table("CHECKOUTS").size(), 3u) << "the check-outs of the other items were committed";
    EXPECT_TRUE(traced("lRC=7400")) << "7400 leaves through the exit error entry";
}

TEST_F(CheckOutTest, TokenOptionAndTheItemIdFromTheReply) {
    // The reply names the item by the id the server knows (a full 26 characters), gives a token of
    // 256 characters for option 1 and none for option 0.
    const std::string id26(26, 'I'), token256(256, 'K');
    st::Writer w;
    // A group in the reply is item id, user, time stamp and the held-by-other flag as a SHORT; a
    // token follows only where the record asked for one. This first group has none because
    // items[0] keeps option 0.
    w.text(23, id26).text(105, std::string(32, 'U')).text(157, std::string(26, 'S')).i16(122, 0);
    w.text(23, "B").text(105, "u").text(157, "T").i16(122, 0).text(92, token256);
    script("ZORCHECKOUTITEM", 13, w.finish());
    _ZORCHKOUT_STRUCT items[2]{};
    // The ids sent differ from those in the reply, so the groups must be matched to the records by
    // position, not by id.
    std::strcpy(items[0].szItemID, "a");
    std::strcpy(items[1].szItemID, "b");
    items[1].sTokenType = 1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(checkOut(rc, items, 2), 0) << log();
    // 26, 32 and 26 characters are the longest values that fit with their terminator. One
    // character more is refused, as the next test shows for the item id and the user id.
    EXPECT_EQ(std::string(items[0].szItemID), id26);
    EXPECT_EQ(std::string(items[0].szUserID), std::string(32, 'U'));
    EXPECT_EQ(std::string(items[0].szCreatedTS), std::string(26, 'S'));
    EXPECT_EQ(items[0].szSecToken[0], '\0');
    EXPECT_STREQ(items[1].szItemID, "B");
    EXPECT_EQ(std::string(items[1].szSecToken), token256);
    EXPECT_EQ(server.log().commits(), 1);
}

TEST_F(CheckOutTest, AReplyThatCannotBeDecodedRollsBackAndLeavesTheRecords) {
    // Appends one item without its token and returns the writer, so a case can chain a token or
    // finish the stream at once.
    auto group = [](st::Writer& w, const std::string& id, const std::string& user) -> st::Writer& {
        return w.text(23, id).text(105, user).text(157, "TS").i16(122, 0);
    };
    struct Case {
        const char* what;
        std::function<st::Encoded()> reply;
        // The return code the procedure reports along with the reply. The missing-token case sets
        // it to 7400 and still expects the decoding error, so a bad stream outranks the partial
        // success.
        int32_t procRc;
        int32_t code;
    } cases[] = {
        {"an item id filling its field", [&] { st::Writer w; return group(w, std::string(27, 'I'), "u").finish(); }, 0,
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a user id filling its field", [&] { st::Writer w; return group(w, "I", std::string(33, 'U')).finish(); }, 0,
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a token filling its field",
         [&] {
             st::Writer w;
             // The first group is well formed and only the second one breaks. The records must
             // stay untouched all the same, so a good first item may not show up in the caller's
             // array before the whole reply is decoded.
             group(w, "I", "u");
             return group(w, "J", "u").text(92, std::string(257, 'K')).finish();
         },
         0, ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"the token of option 1 missing",
         [&] {
             st::Writer w;
             group(w, "I", "u");
             return group(w, "J", "u").finish();
         },
         ZOR_RC_CHECKED_OUT_BY_OTHER, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"the flag as a LONG", [&] { return st::Writer().text(23, "I").text(105, "u").text(157, "T").i32(122, 0).finish(); },
         0, ZOR_RC_STREAM_TYPE_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        script("ZORCHECKOUTITEM", 13, c.reply(), c.procRc);
        CheckOutList l(0, 1, 1);
        const CheckOutList before(0, 1, 1);
        _ZORRC_STRUCT rc{};
        // The count is 2, which takes in one record with option 0 and one with option 1. The
        // comparison below covers the third record as well, which the call has no business
        // touching.
        EXPECT_EQ(checkOut(rc, l.rec, 2), c.code);
        EXPECT_EQ(std::memcmp(l.rec, before.rec, sizeof l.rec), 0) << "the records stay as they were";
        expectUndecoded(rc, c.code);
    }
}

TEST_F(CheckOutTest, FailuresAndTheirTransactions) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        int32_t code;
        int commits, rollbacks;
        // Whether the trace must hold the exit entry with the code. The test compares for
        // equality, so false means the entry must be absent.
        bool exitEntry;
    } cases[] = {
        {"the procedure refuses", [this] { fail("ZORCHECKOUTITEM", 7300, 11, INT_MIN); }, 7300, 0, 1,
         true},
        {"the execution fails",
         [this] { server.inject(Fault(Step::Execute, SQL_ERROR, "42884", -440)); }, 7015, 0, 1, false},
        {"the commit fails", [this] { server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911)); },
         7015, 1, 0, true},
        {"a stream marker cannot be bound",
         [this] { server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(13)); }, 7015, 0, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        c.setup();
        CheckOutList l;
        const CheckOutList before;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(checkOut(rc, l.rec, 3), c.code);
        EXPECT_EQ(std::memcmp(l.rec, before.rec, sizeof l.rec), 0) << "nothing is handed back";
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(traced("lRC=" + std::to_string(c.code)), c.exitEntry) << log();
    }
}

TEST_F(CheckOutTest, TheTokenStaysOutOfTheTraceAtEveryLevel) {
    ZORTraceInit(conn, 0x7FFF, 0, 0, nullptr);
    // Option 1 for all three records, so each of them gets a token whose absence from the trace
    // can be tested.
    CheckOutList l(1, 1, 1);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(checkOut(rc, l.rec, 3), 0) << log();
    // Shows that a token did arrive; without this the search for it in the trace would prove
    // nothing.
    EXPECT_EQ(std::string(l.rec[0].szSecToken), zorls::itemToken("ITEM0"));
    // These texts must be present, which proves that tracing was on and reached the input, the
    // call, the output and the timing.
    for (const char* text : {"Input", "Call ZORcheckOut_Item SP", "Output - Checked Out Items", "ITEM2", " msec "})
        EXPECT_TRUE(traced(text)) << text;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(traced(l.rec[i].szSecToken)) << i;
}

// ---- check-in --------------------------------------------------------------------------------------

class CheckInTest : public DocumentsTest {
protected:
    // Sent inside the request stream as element 211, whereas check-out passes its force flag as a
    // marker of its own.
    short force = 0;
    int32_t checkIn(_ZORRC_STRUCT& rc, _ZORCHKIN_STRUCT* items, int32_t n) {
        return ZORCheckInItem(conn, &session, kRel, &force, &n, items, &rc);
    }
    static void fill(_ZORCHKIN_STRUCT* items, int n) {
        for (int i = 0; i < n; ++i) {
            items[i].lItemTypeViewID = 800 + i;
            std::snprintf(items[i].szItemID, sizeof items[i].szItemID, "ITEM%d", i);
        }
    }
};

TEST_F(CheckInTest, ReleasesTheItemsAndCommits) {
    _ZORCHKIN_STRUCT items[2];
    fill(items, 2);
    std::memset(items[1].szItemID, 'J', sizeof items[1].szItemID);  // no terminator: 26 characters go
    // Copies five bytes without a terminator, so the J's run on behind "ITEM1" to the end of the
    // field. The id sent is 5 + 21 = 26 characters, and the table row must carry that same long id
    // to be found.
    std::memcpy(items[1].szItemID, "ITEM1", 5);
    server.setTable("CHECKOUTS", {{"ITEM0", "u", "T0"}, {"ITEM1" + std::string(21, 'J'), "OTHER", "T1"},
                                  {"KEEP", "u", "T2"}});
    force = 1;  // the other user's item too
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(checkIn(rc, items, 2), 0) << log();
    // Release and force flag come once, then view id and item id for each item: 2 + 2 * 2 = 6
    // elements. The item id is element 22 here, but 23 in check-out.
    EXPECT_EQ(received("ZORCHECKINITEM", 12),
              (std::vector<std::string>{"180 CHAR 7 \"REL 8.1\"", "211 SHORT 2 1", "138 LONG 4 800",
                                        "22 CHAR 5 \"ITEM0\"", "138 LONG 4 801",
                                        "22 CHAR 26 \"ITEM1" + std::string(21, 'J') + "\""}));
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORCHECKINITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const zorls::Event* e = server.log().lastExecute("ZORCHECKINITEM");
    EXPECT_EQ(e->inputs[9], Value(2));
    EXPECT_EQ(e->inputs[13], Value(0)) << "transaction flag";
    EXPECT_EQ(e->inputs[14], Value(""));
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.table("CHECKOUTS"), (std::vector<zorls::Row>{{"KEEP", "u", "T2"}}));
    EXPECT_EQ(server.log().commits(), 1);
}

// lParam1 passes on the index exactly as the procedure gave it, while pParam1 is the record
// derived from it: the indexed one when it lies in the array, the first one for a negative index,
// null for an index past the end. With three items, 2 gives &items[2], -5 gives &items[0] and 3
// gives null.
TEST_F(CheckInTest, TheFailingItemIsMapped) {
    struct Case {
        const char* what;
        int failing;  // marker 11 as a scripted procedure sets it; INT_MIN: the family decides
        int32_t code;
        int32_t lParam1;
        int record;   // pParam1: index, -1 none
    } cases[] = {
        {"the third item is not checked out", INT_MIN, zorls::kNotCheckedOut, 2, 2},
        {"no item named", -1, 7300, -1, 0},
        {"an index beyond the items", 3, 7300, 3, -1},
        {"a negative index", -5, 7300, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
        // ITEM2 has no row, so without a script the call fails by itself at index 2, after two
        // items that could be released.
        server.setTable("CHECKOUTS", {{"ITEM0", "u", "T0"}, {"ITEM1", "u", "T1"}});
        if (c.failing != INT_MIN) fail("ZORCHECKINITEM", c.code, 11, c.failing);
        _ZORCHKIN_STRUCT items[3];
        fill(items, 3);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(checkIn(rc, items, 3), c.code);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        EXPECT_EQ(rc.pParam1, c.record < 0 ? nullptr : &items[c.record]);
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        // Both rows are still there, so releasing ITEM0 and ITEM1 does not outlast the failure of
        // the third item.
        EXPECT_EQ(server.table("CHECKOUTS").size(), 2u) << "nothing was released";
        EXPECT_TRUE(traced("Returned from ZORcheckIn_Item() SP with non-zero RC"));
        if (c.record >= 0) {
            EXPECT_TRUE(traced("Failed to checkin itemID ITEM" + std::to_string(c.record))) << log();
        }
        EXPECT_TRUE(traced("lRC=" + std::to_string(c.code))) << log();
    }
}

TEST_F(CheckInTest, AnotherUsersItemIsRefusedUnlessForced) {
    server.setTable("CHECKOUTS", {{"ITEM0", "OTHER", "T0"}});
    _ZORCHKIN_STRUCT items[1];
    fill(items, 1);
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(checkIn(rc, items, 1), zorls::kHeldByOther);
    // Here 0 is the index of the refused item, not a cleared field: a call that names no item
    // gives -1.
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
    force = 1;
    // The same item and block are used again. The rollback left the row in place, so the forced
    // call finds it and removes it.
    EXPECT_EQ(checkIn(rc, items, 1), 0);
    EXPECT_TRUE(server.table("CHECKOUTS").empty());
}

// ---- the argument checks of both calls --------------------------------------------------------------

TEST_F(CheckOutTest, ArgumentChecksOfBothCalls) {
    NoAccessPage page;
    // Three records that end where readable memory ends: a count of 4 reaches an unreadable fourth.
    auto* outs = page.lastReadable<_ZORCHKOUT_STRUCT>() - 2;
    auto* ins = page.lastReadable<_ZORCHKIN_STRUCT>() - 2;
    std::memset(static_cast<void*>(outs), 0, 3 * sizeof *outs);
    std::memset(static_cast<void*>(ins), 0, 3 * sizeof *ins);
    short flag = 0;
    struct Case {
        const char* what;
        bool nullCount;
        int32_t count;
        bool nullRel, nullFlag;
        const char* inMessage;
        const char* outMessage;
        // Index of the unreadable record, or 0 where the fault is in another argument. The -1 of a
        // call that reached the procedure does not occur here.
        int32_t lParam1;
        bool recordNamed;
    } cases[] = {
        {"no count", true, 3, false, false, "Invalid pointer to number of items to checkin",
         "Invalid pointer to number of items to checkin", 0, false},
        {"a count of 0", false, 0, false, false, "Invalid number of items to checkin",
         "Invalid number of items to checkout", 0, false},
        {"a negative count", false, -1, false, false, "Invalid number of items to checkin",
         "Invalid number of items to checkout", 0, false},
        {"an unreadable fourth record", false, 4, false, false, "Invalid pointer to pCheckinStruct",
         "Invalid pointer to pCheckOut", 3, true},
        {"no release text", false, 3, true, false, "Invalid pointer to pszRelVersion",
         "Invalid pointer to pszRelVersion", 0, false},
        {"no flag", false, 3, false, true, "Invalid pointer to psForceCheckIn", "Invalid pointer to psForceCheckOut",
         0, false},
    };
    for (const Case& c : cases) {
        for (bool in : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (in ? " (check-in)" : " (check-out)"));
            resetServer();
            int32_t count = c.count;
            int32_t* pCount = c.nullCount ? nullptr : &count;
            const char* rel = c.nullRel ? nullptr : kRel;
            short* pFlag = c.nullFlag ? nullptr : &flag;
            _ZORRC_STRUCT rc{};
            // The two calls take their arguments in a different order. Check-out also gets the
            // is-checked-out flag, which stays valid throughout, so "no flag" tests the force flag
            // in both.
            const int32_t ret = in ? ZORCheckInItem(conn, &session, rel, pFlag, pCount, ins, &rc)
                                   : ZORCheckOutItem(conn, &session, &flag, pFlag, pCount, rel, outs, &rc);
            EXPECT_EQ(ret, ZOR_RC_INVALID_PARAMETER);
            EXPECT_EQ(rc.lParam1, c.lParam1);
            // Only the address is formed; the record itself lies in unreadable memory and must not
            // be read here.
            void* record = in ? static_cast<void*>(ins + 3) : static_cast<void*>(outs + 3);
            EXPECT_EQ(rc.pParam1, c.recordNamed ? record : nullptr);
            // The arguments are refused before the first call to the server, so there is no
            // transaction to end.
            EXPECT_TRUE(server.log().calls().empty());
            EXPECT_TRUE(traced(in ? c.inMessage : c.outMessage)) << log();
            EXPECT_TRUE(traced("lRC=7123")) << "they leave through the exit error entry";
        }
    }
}

}  // namespace
