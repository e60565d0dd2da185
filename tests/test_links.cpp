// ZORLinkItem and ZORGetLinkedItems against the simulated link procedures: the checks of every
// link record, the stream the server receives, a batch that takes effect whole or not at all, the
// rows of both directions and their registration with the session.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "runtime/cache.h"

namespace {

using namespace itemtest;
using zorls::StoredItem;

// 26-character item ids.
std::string id(const std::string& stem) {
    std::string s = stem;
    // Pads with zeros, so "PARENT" becomes PARENT followed by 20 zeros. A stem longer than 26
    // characters would be cut instead.
    s.resize(26, '0');
    return s;
}

// Builds one link record. Ids are copied as given, up to 26 characters, so a test can pass an
// empty or 25-character id to provoke a length error. The link type defaults to 5 even for
// deletes, which is why a delete built without a type still sends 5.
_ZORLINKSTRUCT link(short action, const std::string& parent, const std::string& child,
                    const std::string& linkItem = "", int32_t type = 5) {
    // Zeroing the whole record first leaves the bytes after a short id as nulls, so the id ends
    // where the copied text ends.
    _ZORLINKSTRUCT l{};
    l.Action = action;
    std::memcpy(l.TargetItemID, parent.data(), std::min<size_t>(parent.size(), 26));
    std::memcpy(l.SourceItemID, child.data(), std::min<size_t>(child.size(), 26));
    std::memcpy(l.LinkItemID, linkItem.data(), std::min<size_t>(linkItem.size(), 26));
    l.LinkType = type;
    return l;
}

// The first seven characters tell these ids apart, which is what the row summaries below rely on:
// P shows as PARENT0 and Q as PARENT2, while six characters would make them look the same.
const std::string P = id("PARENT"), C = id("CHILD"), D = id("DAUGHTER"), L = id("LINKITEM"), Q = id("PARENT2");

// Fixture that fills ITEMS with known values, wraps the two calls under test and turns the LINKS
// table and the sent stream into strings, so that a test can compare whole results at once.
class LinksTest : public zortest::ConnectedTest {
protected:
    // Gives each item values derived from its position n in the list. C is n = 1, so its version
    // is 2, its types are 101 and 201 and its component is COMP1; Q is n = 4 and gets version 5,
    // 104, 204 and COMP4. The rows expected from ZORGetLinkedItems depend on this order, so a new
    // id belongs at the end of the list.
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        std::vector<zorls::Row> items;
        int n = 0;
        for (const std::string& i : {P, C, D, L, Q}) {
            StoredItem s;
            s.id = i;
            s.version = 1 + n;
            s.itemType = 100 + n;
            s.compType = 200 + n;
            s.compId = "COMP" + std::to_string(n);
            items.push_back(s.row());
            ++n;
        }
        server.setTable("ITEMS", items);
    }
    void TearDown() override {
        // Has to come before the base teardown, because releasing the session cache still uses
        // conn and session.
        zor::releaseSessionCache(conn, &session);
        ConnectedTest::TearDown();
    }

    // Takes the vector by reference, not by value, because rc.pParam1 points into the caller's
    // array on failure and tests compare it with the address of a batch element.
    int32_t linkItems(std::vector<_ZORLINKSTRUCT>& links, _ZORRC_STRUCT& rc) {
        int32_t n = static_cast<int32_t>(links.size());
        return ZORLinkItem(conn, &session, links.data(), &n, &rc);
    }
    // Passes a detail flag of 0 and takes the other inputs by value, since the call wants their
    // addresses. The cast is there only because the item parameter is not const.
    int32_t linked(const std::string& item, int32_t type, short direction, short max, _ZORRC_STRUCT& rc) {
        short detail = 0;
        return ZORGetLinkedItems(conn, &session, const_cast<char*>(item.c_str()), &type, &direction, &detail, &max,
                                 &rc);
    }
    // Shows each LINKS row as parent>child, link item and type, for example "PARENT0>CHILD00
    // LINKITE 5". A NULL link item shows as "-". Rows keep the table's order, so comparisons are
    // sensitive to it.
    std::vector<std::string> links() const {
        std::vector<std::string> out;
        for (const zorls::Row& r : server.table("LINKS"))
            out.push_back(r[0].bytes().substr(0, 7) + ">" + r[1].bytes().substr(0, 7) + " " +
                          (r[2].isNull() ? "-" : r[2].bytes().substr(0, 7)) + " " + std::to_string(r[3].integer()));
        return out;
    }
    // The elements of the request stream of the last ZORLINKITEMS.
    std::vector<std::string> sent() const {
        const zorls::Event* e = server.log().lastExecute("ZORLINKITEMS");
        // The placeholder makes a comparison fail with a readable message where a null event would
        // otherwise be dereferenced.
        if (!e) return {"not executed"};
        // The stream is split over two procedure inputs, 9 and 10, and can be decoded only from
        // both together. Input 11 holds the number of records and is checked separately.
        return show(st::decode(e->inputs[9].bytes(), e->inputs[10].bytes()).elements);
    }
};

TEST_F(LinksTest, EveryLinkRecordIsCheckedByItsActionBeforeAnythingIsSent) {
    // One character short of a full id, the closest length that must still be refused.
    const std::string shortId(25, 'A');
    // Each case holds one bad record with the return code and trace message it must cause. A
    // malformed record gives 7123, whereas an unknown action gives 7987 even when both ids are
    // good.
    struct Case {
        _ZORLINKSTRUCT bad;
        int32_t code;
        const char* message;
    } cases[] = {
        {link(INSERT_LINK, shortId, C), 7123, "Length of ParentItem ID or ChildItem Id Invalid"},
        {link(INSERT_LINK, P, ""), 7123, "Length of ParentItem ID or ChildItem Id Invalid"},
        {link(INSERT_LINK, P, P), 7123, "ParentItem ID and ChildItem Id cannot be the same"},
        {link(INSERT_LINK, P, C, shortId), 7123, "Length of LinkItem ID is Invalid"},
        {link(INSERT_LINK, P, C, C), 7123, "LinkItem Id cannot be same as ParentItem ID or ChildItem Id"},
        {link(INSERT_LINK, P, C, P), 7123, "LinkItem Id cannot be same as ParentItem ID or ChildItem Id"},
        {link(INSERT_LINK, P, C, "", 0), 7123, "Invalid value to LinkType"},
        {link(DELETE_LINK, P, shortId), 7123, "Length of ParentItem ID or ChildItem Id Invalid"},
        {link(DELETE_LINK, C, C), 7123, "ParentItem ID and ChildItem Id cannot be the same"},
        {link(DELETE_CHILDREN_LINKS, "", C), 7123, "Length of ParentItem ID or ChildItem Id Invalid"},
        {link(DELETE_PARENT_LINKS, P, ""), 7123, "Length of ParentItem ID or ChildItem Id Invalid"},
        {link(5, P, C), 7987, "Invalid Action Code"},
        {link(0, P, C), 7987, "Invalid Action Code"},
    };
    for (const Case& c : cases) {
        clearLog();
        // A good record first: the failing one is named by its index.
        std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C), c.bad};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(linkItems(batch, rc), c.code) << c.message;
        // The index is zero-based: the good record is 0 and the bad one is 1.
        EXPECT_EQ(rc.lParam1, 1) << c.message;
        EXPECT_EQ(rc.pParam1, &batch[1]) << c.message;
        const std::string trace = log();
        EXPECT_NE(trace.find(std::string(" ") + c.message + "\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find("lRC=" + std::to_string(c.code)), std::string::npos) << "exit error line: " << trace;
    }
    // The good record ahead of each bad one must not reach the server either, so the checks have
    // to cover the entire batch before the procedure is called.
    EXPECT_TRUE(server.log().calls().empty());

    // What each action leaves unchecked: the link item and type of a delete, the other end of a
    // delete of all children or all parents.
    std::vector<_ZORLINKSTRUCT> lenient = {link(INSERT_LINK, P, C, "", 1), link(DELETE_LINK, P, C, "x", -9),
                                           link(INSERT_LINK, P, C, "", 2), link(DELETE_CHILDREN_LINKS, P, ""),
                                           link(INSERT_LINK, Q, C, "", 2), link(DELETE_PARENT_LINKS, "", C)};
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(linkItems(lenient, rc), 0);
    // An index of -1 means that no record failed; 0 could not say so, because it names the first
    // record.
    EXPECT_EQ(rc.lParam1, -1);
    // The deletes undo the inserts before them: P>C goes by its own delete, the second P>C with
    // the children of P, and Q>C with the parents of C.
    EXPECT_EQ(links(), std::vector<std::string>{});
}

TEST_F(LinksTest, CountsAndUnreadableRecordsAreRefused) {
    NoAccessPage page;
    // The record is placed as the last one that can be read, so last + 1 lies in memory that
    // faults on access. A count of two therefore makes the second record unreadable while the
    // first stays valid.
    _ZORLINKSTRUCT* last = page.lastReadable<_ZORLINKSTRUCT>();
    *last = link(INSERT_LINK, P, C);
    int32_t two = 2, negative = -1;
    struct Case {
        _ZORLINKSTRUCT* links;
        int32_t* count;
        const char* message;
        bool traced;  // the count messages need the flow bit
    } cases[] = {
        {last, nullptr, "Invalid pointer to number of items to Link/Unlink", false},
        {last, &negative, "Invalid value to number of items to Link/Unlink", false},
        {last, &two, "Invalid pointer to LinkItem Struct", true},
    };
    for (const Case& c : cases) {
        // Runs each case with tracing off and with the flow bit on, to separate messages that
        // depend on the level from those that don't.
        for (short level : {0, ZOR_TRACE_FLOW}) {
            clearLog();
            ZORTraceInit(conn, level, 0, 0, nullptr);
            _ZORRC_STRUCT rc{};
            EXPECT_EQ(ZORLinkItem(conn, &session, c.links, c.count, &rc), 7123) << c.message;
            const bool shown = log().find(c.message) != std::string::npos;
            // With level 0 only the LinkItem Struct message may appear; with the flow bit all
            // three must.
            EXPECT_EQ(shown, c.traced || level != 0) << c.message << " at level " << level;
            // The exit error line is expected at both levels, even where the message itself is
            // suppressed.
            EXPECT_NE(log().find("lRC=7123"), std::string::npos) << c.message;
        }
    }
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORLinkItem(conn, &session, last, &two, &rc), 7123);
    EXPECT_EQ(rc.lParam1, 1);
    // Only the address is compared. The record it names must not be read, here or by a caller.
    EXPECT_EQ(rc.pParam1, last + 1);
    EXPECT_TRUE(server.log().calls().empty());
}

TEST_F(LinksTest, TheServerReceivesEachRecordAndTheBatchIsCommitted) {
    std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C, L, 5), link(INSERT_LINK, P, D, "", 7),
                                         link(DELETE_LINK, P, D)};
    // A field without its terminator goes out as its 26 characters, never more.
    std::memset(batch[2].LinkItemID, 'x', sizeof batch[2].LinkItemID);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(linkItems(batch, rc), 0);
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.pParam1, nullptr);
    // Each record becomes five elements in a fixed order: action, parent, child, link item and
    // type. An empty link item is still sent, as a CHAR of length 0, so each record keeps the same
    // shape. Inserts go out as action 1 and deletes as 2.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "15 SHORT 2 1", "97 CHAR 26 \"PARENT00000000000000000000\"",
                          "95 CHAR 26 \"CHILD000000000000000000000\"", "61 CHAR 26 \"LINKITEM000000000000000000\"",
                          "63 LONG 4 5",  //
                          "15 SHORT 2 1", "97 CHAR 26 \"PARENT00000000000000000000\"",
                          "95 CHAR 26 \"DAUGHTER000000000000000000\"", "61 CHAR 0 \"\"", "63 LONG 4 7",  //
                          "15 SHORT 2 2", "97 CHAR 26 \"PARENT00000000000000000000\"",
                          "95 CHAR 26 \"DAUGHTER000000000000000000\"", "61 CHAR 26 \"" + std::string(26, 'x') + "\"",
                          "63 LONG 4 5"}));
    EXPECT_EQ(server.log().lastExecute("ZORLINKITEMS")->inputs[11], Value(3));
    // The third record deletes the P>D link made by the second, so only the first record's link is
    // left. This also shows that records take effect in batch order.
    EXPECT_EQ(links(), (std::vector<std::string>{"PARENT0>CHILD00 LINKITE 5"}));
    // One commit covers all three records.
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");

    // No record: the procedure still runs, with an empty stream.
    std::vector<_ZORLINKSTRUCT> none;
    ASSERT_EQ(linkItems(none, rc), 0);
    const zorls::Event* e = server.log().lastExecute("ZORLINKITEMS");
    // An empty stream is not a zero-length value: input 9 still carries a single null byte and
    // input 10 its 10 bytes.
    EXPECT_EQ(e->inputs[9].bytes(), std::string(1, '\0'));
    EXPECT_EQ(e->inputs[10].bytes().size(), 10u);
    EXPECT_EQ(e->inputs[11], Value(0));
}

TEST_F(LinksTest, AFailingRecordRollsTheWholeBatchBackAndIsNamedWithinBounds) {
    std::vector<_ZORLINKSTRUCT> first = {link(INSERT_LINK, P, C)};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(linkItems(first, rc), 0);

    // Record 2 links P and C again: the procedure refuses it, and the new link of record 1 goes.
    std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, D), link(DELETE_LINK, P, C), link(INSERT_LINK, Q, C),
                                         link(INSERT_LINK, Q, C)};
    // Data-level tracing is switched on before the call so that the log can be searched for the
    // failing record's ids.
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    // Records 2 and 3, counted from zero, are the same insert of Q>C, so record 2 succeeds and
    // record 3 is refused as an existing link.
    EXPECT_EQ(linkItems(batch, rc), zorls::kLinkExists);
    EXPECT_EQ(rc.lReason, 3);
    EXPECT_EQ(rc.lParam1, 3);
    EXPECT_EQ(rc.pParam1, &batch[3]);
    // What remains is exactly the state before the batch: P>D and Q>C are gone, and P>C, which
    // record 1 deleted, is back.
    EXPECT_EQ(links(), std::vector<std::string>{"PARENT0>CHILD00 - 5"});
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_NE(log().find("Returned from ZORlink_Items() SP with non-zero RC"), std::string::npos);
    EXPECT_NE(log().find("Failed to Link/Unlink itemID " + Q + "  " + C), std::string::npos) << log();

    // A reason that names no record of the batch: the raw value, no record.
    for (int32_t reason : {4, -1, INT_MIN}) {
        // The batch has indexes 0 to 3, so 4 is the first value past its end, while -1 and INT_MIN
        // lie below it. Turning any of them into a record address would point outside the array,
        // hence the null pointer expected with the raw reason.
        server.onCall("ZORLINKITEMS", [reason](zorls::Call& c) { c.setCodes(7777, reason); });
        EXPECT_EQ(linkItems(batch, rc), 7777);
        EXPECT_EQ(rc.lParam1, reason);
        EXPECT_EQ(rc.pParam1, nullptr);
    }
}

TEST_F(LinksTest, EveryFailureAfterTheStreamIsBuiltReleasesIt) {
    // Run under the leak checker: each path must give the stream back.
    struct Case {
        Fault fault;
        int32_t code;
        // Whether the server log holds a call by the time the fault strikes. A failed bind stops
        // before the execute, so it leaves none.
        bool executed;
    } cases[] = {
        {Fault(Step::Bind, SQL_ERROR, "HY000", -1).at(9), 7015, false},
        {Fault(Step::Bind, SQL_ERROR, "HY000", -1).at(11), 7015, false},
        {Fault(Step::Execute, SQL_ERROR, "HY000", -1), 7015, true},
        {Fault(Step::Execute, SQL_SUCCESS_WITH_INFO, "01000", 1), 7015, true},
        {Fault(Step::Commit, SQL_ERROR, "40001", -911), 7015, true},
    };
    for (const Case& c : cases) {
        // A fresh server for each case keeps the calls and links of one fault from being counted
        // for the next.
        resetServer();
        server.inject(c.fault);
        std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C)};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(linkItems(batch, rc), c.code) << zorls::stepName(c.fault.step);
        EXPECT_EQ(!server.log().calls().empty(), c.executed) << zorls::stepName(c.fault.step);
        // No link may survive, including after a failed commit, where the procedure had already
        // run, and after an execute that returned only SQL_SUCCESS_WITH_INFO, which is treated as
        // a failure here.
        EXPECT_EQ(server.table("LINKS").size(), 0u) << zorls::stepName(c.fault.step);
        EXPECT_EQ(server.log().unendedCalls(), "") << zorls::stepName(c.fault.step);
    }
}

TEST_F(LinksTest, GetLinkedItemsChecksItsArgumentsBeforeTheCall) {
    // One character more than a full id.
    std::string longId(27, 'A');
    // A type of -1 is legal and selects links of every type, so the refused values are 0 and those
    // below -1, here -2.
    int32_t type = -1, zero = 0, below = -2;
    // Directions 0 and 1 are valid, so 2 is the first bad value. A maximum of 0 is allowed, as a
    // later test shows, and only a negative one is refused.
    short direction = 0, two = 2, detail = 0, max = 5, negative = -1;
    char* item = const_cast<char*>(P.c_str());
    struct Case {
        char* item;
        int32_t* type;
        short *direction, *detail, *max;
        const char* message;
    } cases[] = {
        {nullptr, &type, &direction, &detail, &max, "Invalid pointer/length to input ItemID"},
        {longId.data(), &type, &direction, &detail, &max, "Invalid pointer/length to input ItemID"},
        {item, nullptr, &direction, &detail, &max, "Invalid pointer to link type"},
        {item, &type, nullptr, &detail, &max, "Invalid pointer to bDirection"},
        {item, &type, &direction, nullptr, &max, "Invalid pointer to bDetail"},
        {item, &type, &direction, &detail, nullptr, "Invalid pointer to MaxNumItems"},
        {item, &type, &two, &detail, &max, "Invalid value for sbDirection"},
        {item, &zero, &direction, &detail, &max, "Invalid value for lLinkType"},
        {item, &below, &direction, &detail, &max, "Invalid value for lLinkType"},
        {item, &type, &direction, &detail, &negative, "Invalid value for sMaxNumItems"},
    };
    for (const Case& c : cases) {
        clearLog();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORGetLinkedItems(conn, &session, c.item, c.type, c.direction, c.detail, c.max, &rc), 7123)
            << c.message;
        const std::string trace = log();
        EXPECT_NE(trace.find("ZORgetLinkedItems"), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
        // Unlike ZORLinkItem, this call reports an argument error by its message alone, with no
        // lRC line at exit.
        EXPECT_EQ(trace.find("lRC="), std::string::npos) << "no exit error line: " << trace;
    }
    EXPECT_TRUE(server.log().calls().empty());
}

TEST_F(LinksTest, LinkedItemsOfBothDirectionsAreRegisteredWithTheSession) {
    // Gives P two children and C two parents, with different types on C's links, so that direction
    // and type filters each have something to leave out. The change stamps end in 1, 2 and 3 in
    // the order of these inserts.
    std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C, L, 5), link(INSERT_LINK, Q, C, "", 6),
                                         link(INSERT_LINK, P, D, "", 5)};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(linkItems(batch, rc), 0);

    struct Case {
        std::string item;
        int32_t type;
        // Direction 0 lists the children of the item and 1 its parents. The item columns describe
        // the other end of the link: from P the first row shows C's 101 and COMP1, and from C it
        // shows P's 100 and COMP0.
        short direction;
        // target, source, link item, type, item type, comp type, comp, version, last digit of the change
        std::vector<std::string> rows;
    } cases[] = {
        {P, -1, 0, {"PARENT0 CHILD00 LINKITE 5 101 201 COMP1 2 1", "PARENT0 DAUGHTE  5 102 202 COMP2 3 3"}},
        {P, 5, 0, {"PARENT0 CHILD00 LINKITE 5 101 201 COMP1 2 1", "PARENT0 DAUGHTE  5 102 202 COMP2 3 3"}},
        {P, 6, 0, {}},
        {C, -1, 1, {"PARENT0 CHILD00 LINKITE 5 100 200 COMP0 1 1", "PARENT2 CHILD00  6 104 204 COMP4 5 2"}},
        {C, 6, 1, {"PARENT2 CHILD00  6 104 204 COMP4 5 2"}},
        {C, -1, 0, {}},
    };
    for (const Case& c : cases) {
        clearLog();
        ASSERT_EQ(linked(c.item, c.type, c.direction, 10, rc), 0);
        // Has to stop the test on a mismatch, because the loop below indexes the returned array by
        // this count.
        ASSERT_EQ(rc.lParam1, static_cast<int32_t>(c.rows.size()));
        auto* rows = static_cast<_ZORLINKEDITEM_STRUCT*>(rc.pParam1);
        std::vector<std::string> got;
        for (int32_t i = 0; i < rc.lParam1; ++i) {
            const _ZORLINKEDITEM_STRUCT& r = rows[i];
            EXPECT_EQ(r.lStruct, ZOR_STRUCTID_LINKED_ITEM);
            // The first 25 characters of the stamp are the same for each link. The 26th differs
            // and is appended to the row text below.
            EXPECT_EQ(std::string(r.szChanged).substr(0, 25), "2024-05-01-12.00.00.00000");
            // An empty link item leaves two spaces in a row, as in "PARENT0 DAUGHTE  5", so the
            // expected strings must keep both.
            got.push_back(std::string(r.szTargetItemID).substr(0, 7) + " " + std::string(r.szSourceItemID).substr(0, 7) +
                          " " + std::string(r.szLinkItemID).substr(0, 7) + " " + std::to_string(r.lLinkType) + " " +
                          std::to_string(r.lItemTypeID) + " " + std::to_string(r.lCompTypeID) + " " + r.szComponentID +
                          " " + std::to_string(r.lVersionID) + " " + std::string(r.szChanged).substr(25));
        }
        EXPECT_EQ(got, c.rows) << c.item << " direction " << c.direction;
        if (rows) {
            EXPECT_EQ(ZORFree(conn, &session, rows, &rc), 0);
            // The first free takes the block out of the session's registration, so a second one
            // for the same address returns 1.
            EXPECT_EQ(ZORFree(conn, &session, rows, &rc), 1);
        } else {
            EXPECT_EQ(rc.pParam1, nullptr);
        }
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
}

TEST_F(LinksTest, AMaximumBelowTheRowsLeavesTheRestUnreadAndANullNeverCarriesTheRowBefore) {
    // Five children; the third and fourth are not items, so their item columns are NULL.
    std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C, L, 5), link(INSERT_LINK, P, D, "", 5)};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(linkItems(batch, rc), 0);
    // The GHOST rows are added straight to the table. Their ids are missing from ITEMS, which is
    // what leaves the item columns NULL.
    std::vector<zorls::Row> rows = server.table("LINKS");
    rows.push_back({P, id("GHOST1"), L, 5, "2024-05-01-12.00.00.000003"});
    rows.push_back({P, id("GHOST2"), zorls::Value(), 5, "2024-05-01-12.00.00.000004"});
    rows.push_back({P, id("GHOST3"), zorls::Value(), 5, "2024-05-01-12.00.00.000005"});
    server.setTable("LINKS", rows);

    struct Case {
        short max;
        int32_t rows;
        // Reading stops once the maximum is reached, so with five rows a maximum of 5 needs five
        // fetches, while 9 needs a sixth to find the end. A maximum of 0 fetches nothing.
        int fetches;  // SQLFetch calls, the one that finds no more rows included
    } cases[] = {{0, 0, 0}, {2, 2, 2}, {5, 5, 5}, {9, 5, 6}};
    for (const Case& c : cases) {
        resetServer();
        // The reset puts the server back to its starting tables, so the five links have to be
        // loaded again each time.
        server.setTable("LINKS", rows);
        ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
        clearLog();
        ASSERT_EQ(linked(P, -1, 0, c.max, rc), 0);
        EXPECT_EQ(rc.lParam1, c.rows) << c.max;
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Fetch).size(), static_cast<size_t>(c.fetches)) << c.max;
        // The transaction is committed even when rows are left unread or none were fetched.
        EXPECT_EQ(server.log().commits(), 1);
        auto* got = static_cast<_ZORLINKEDITEM_STRUCT*>(rc.pParam1);
        if (c.rows == 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        EXPECT_NE(log().find("Child Item " + C), std::string::npos) << log();
        if (c.rows >= 4) {
            // Row 3 has a link item and no item columns; row 4 has neither.
            EXPECT_STREQ(got[2].szLinkItemID, L.c_str());
            // The row before this one is D's, with type 102 and COMP2. Zero and an empty string
            // here prove that those values were not left over from it.
            EXPECT_EQ(got[2].lItemTypeID, 0);
            EXPECT_STREQ(got[2].szComponentID, "");
            // The row before has link item L, so this catches a link item carried over in the same
            // way.
            EXPECT_STREQ(got[3].szLinkItemID, "");
            EXPECT_EQ(got[3].lVersionID, 0);
            EXPECT_STREQ(got[3].szSourceItemID, id("GHOST2").c_str());
        }
        EXPECT_EQ(ZORFree(conn, &session, got, &rc), 0);
    }
}

TEST_F(LinksTest, AFailedFetchOrCommitHandsNothingBack) {
    std::vector<_ZORLINKSTRUCT> batch = {link(INSERT_LINK, P, C), link(INSERT_LINK, P, D)};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(linkItems(batch, rc), 0);
    // Saved before the loop because each reset discards the links made above.
    const auto rows = server.table("LINKS");
    // The fetch fault hits the second row, after one has been read, and the commit fault comes
    // after both. Either way the rows already collected must not reach the caller.
    for (const Fault& f : {Fault(Step::Fetch, SQL_ERROR, "HY000", -1).at(2), Fault(Step::Commit, SQL_ERROR, "40001", -911)}) {
        resetServer();
        server.setTable("LINKS", rows);
        server.inject(f);
        EXPECT_EQ(linked(P, -1, 0, 10, rc), 7015) << zorls::stepName(f.step);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
    // Each pass resets the server, so this reads the log of the last one, the commit fault.
    EXPECT_EQ(server.log().rollbacks(), 0);  // the failed commit ended the transaction itself
}

}  // namespace
