// ZORDeleteItem and ZORDeleteDoc against the test server's item family: the streams and markers,
// the structure stamps, the checks of counts and records, the failing record named by the marker or
// by the reason code, and the transaction id that only the document call carries.
#include <climits>
#include <cstring>
#include <functional>

#include "itemwrites_fixture.h"

namespace {

using namespace writetest;
using zorls::Fault;
using zorls::Step;
using zorls::Value;

// Input for ZORDeleteItem: three records for items 0 to 2 with their count. Tests change single
// fields or lower the count, and the records beyond it then show whether the call reads too far.
struct Items {
    _ZORDELETEITEMSTRUCT records[3]{};
    short count = 3;
    Items() {
        for (int i = 0; i < 3; ++i) {
            // The fields follow the order in which itemLines() expects them. 77 is no real
            // structure stamp, so a call that stamped the record would be noticed, and the last
            // field alternates 0, 1, 0 to show whether it is sent.
            records[i] = {"8.1", 77, "", 0, 0, 5, 0, 6, 0, static_cast<short>(i % 2)};
            std::strcpy(records[i].szItemID, itemId(i).c_str());
        }
    }
};

// Input for ZORDeleteDoc, built like Items. The structure ID starts at 0, so a stamp set by the
// call is visible, and the last field alternates 0, 1, 0 because this call does send it.
struct Docs {
    _ZORDELETEDOCSTRUCT records[3]{};
    short count = 3;
    int32_t library = 9;
    Docs() {
        for (int i = 0; i < 3; ++i) {
            records[i] = {"8.1", 0, "", 1, static_cast<short>(i % 2)};
            std::strcpy(records[i].szDocItemID, docId(i).c_str());
        }
    }
};

// Wraps both calls so that tests pass one input object. The argument orders differ: ZORDeleteItem
// takes the records before the count, ZORDeleteDoc the library ID, the count and then the records.
// Counts and library ID go by pointer, which is why the calls have to check them.
class DeleteTest : public ItemWritesTest {
protected:
    int32_t deleteItems(Items& in, _ZORRC_STRUCT& rc) {
        return ZORDeleteItem(conn, &session, in.records, &in.count, &rc);
    }
    int32_t deleteDocs(Docs& in, _ZORRC_STRUCT& rc) {
        return ZORDeleteDoc(conn, &session, &in.library, &in.count, in.records, &rc);
    }
    // True once any procedure call has reached the server; the parameter checks have to return
    // before that.
    bool executed() const { return !server.log().calls().empty(); }
};

// The nine lines the server should receive for one record, each with code, type, length and value.
// The character length is that of the text, so the ID "DOC-0" would give 5, and the shorts have
// length 2.
std::vector<std::string> itemLines(const std::string& id, int16_t version = 0) {
    return {"180 CHAR 3 \"8.1\"",
            "96 LONG 4 77",
            "53 CHAR " + std::to_string(id.size()) + " \"" + id + "\"",
            "107 SHORT 2 " + std::to_string(version),
            "41 SHORT 2 0",
            "81 SHORT 2 5",
            "40 SHORT 2 0",
            "25 SHORT 2 6",
            "45 SHORT 2 0"};
}

TEST_F(DeleteTest, ItemsGoWithTheirLinkOptionsAndNoTransaction) {
    // ZORDeleteItem takes no part in transaction IDs, so this marker has to survive the call.
    std::strcpy(conn->szTranID, "TRAN-KEPT");
    // Item 1 is stored in versions 1 and 2, so that deleting version 2 alone can be told from
    // deleting the whole item.
    server.setTable("ITEMS", {storedItem(0).row(), storedItem(1).row(), [] {
                                  StoredItem v2 = storedItem(1);
                                  v2.version = 2;
                                  return v2.row();
                              }()});
    Items in;
    in.count = 2;
    in.records[1].sVersionID = 2;  // only that version goes
    _ZORRC_STRUCT rc{};
    // Non-zero bytes everywhere, so the zeros and null pointers checked below have to come from
    // the call.
    std::memset(&rc, 0x5A, sizeof rc);
    ASSERT_EQ(deleteItems(in, rc), 0) << log();
    std::vector<std::string> expect = itemLines(itemId(0));
    append(expect, itemLines(itemId(1), 2));
    EXPECT_EQ(received("ZORDELETEITEM", 11), expect) << "the destroy flag (1 in the second) is not sent";
    const zorls::Event* e = server.log().lastExecute("ZORDELETEITEM");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORDELETEITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // inputs counts from 0 and markers from 1: the record count is inputs[9], marker 10, directly
    // before the stream read from marker 11.
    EXPECT_EQ(e->inputs[9], Value(2));
    EXPECT_EQ(in.records[0].lStruct, 77) << "sent as set, not stamped";
    EXPECT_STREQ(conn->szTranID, "TRAN-KEPT");
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(rc.lParam2, 0);
    EXPECT_EQ(rc.pParam2, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_TRUE(itemRows(itemId(0)).empty());
    ASSERT_EQ(itemRows(itemId(1)).size(), 1u);
    EXPECT_EQ(itemRows(itemId(1))[0].version, 1);
    expectCleanServer();

    // Texts go by their length, never past their fields.
    resetServer();
    Items full;
    full.count = 1;
    // Fills the ID field to its last byte with no terminator. The length sent has to stop at 26,
    // the size of the field, and not run on into the next one.
    std::memset(full.records[0].szItemID, 'I', sizeof full.records[0].szItemID);
    std::strcpy(full.records[0].szAPIVersion, "API-REL8");
    // An empty handler takes the place of the item family, so the call succeeds although no such
    // item is stored.
    server.onCall("ZORDELETEITEM", [](zorls::Call&) {});
    rc = {};
    ASSERT_EQ(deleteItems(full, rc), 0) << log();
    const std::vector<std::string> got = received("ZORDELETEITEM", 11);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], "180 CHAR 8 \"API-REL8\"");
    EXPECT_EQ(got[2], "53 CHAR 26 \"" + std::string(26, 'I') + "\"");
}

// Unlike the item call, this one writes ZOR_STRUCTID_DELETE_DOC into the caller's records before
// sending them, passes the connection's transaction flag and ID, and stores the ID that the
// procedure returns.
TEST_F(DeleteTest, DocumentsAreStampedAndCarryTheTransaction) {
    conn->sTran = 1;
    conn->szTranID[0] = '\0';
    Docs in;
    in.count = 2;
    in.library = 7;
    // A version text without a terminator: all 128 bytes of the field are sent and no more.
    std::memset(in.records[0].szAPIVersion, 'V', sizeof in.records[0].szAPIVersion);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(deleteDocs(in, rc), 0) << log();
    // Five lines per document, ten for the two counted. Both carry the stamp 1062 although the
    // records came in with 0, and the last field of each, 0 and then 1, is sent.
    EXPECT_EQ(received("ZORDELETEDOC", 12),
              (std::vector<std::string>{"180 CHAR 128 \"" + std::string(128, 'V') + "\"", "96 LONG 4 1062",
                                        "53 CHAR 5 \"DOC-0\"", "107 SHORT 2 1", "212 SHORT 2 0", "180 CHAR 3 \"8.1\"",
                                        "96 LONG 4 1062", "53 CHAR 5 \"DOC-1\"", "107 SHORT 2 1", "212 SHORT 2 1"}));
    EXPECT_EQ(in.records[0].lStructID, ZOR_STRUCTID_DELETE_DOC);
    EXPECT_EQ(in.records[1].lStructID, ZOR_STRUCTID_DELETE_DOC);
    EXPECT_EQ(in.records[2].lStructID, 0) << "a record beyond the count is not touched";
    const zorls::Event* e = server.log().lastExecute("ZORDELETEDOC");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORDELETEDOC\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The library ID at marker 10 moves everything after it by one place compared with the item
    // call: the count is inputs[10] and the stream is marker 12.
    EXPECT_EQ(e->inputs[9], Value(7)) << "the library id as given";
    EXPECT_EQ(in.library, 7);
    EXPECT_EQ(e->inputs[10], Value(2));
    EXPECT_EQ(e->inputs[13], Value(1)) << "the connection's transaction flag";
    EXPECT_EQ(e->inputs[14], Value("")) << "its transaction id";
    EXPECT_STREQ(conn->szTranID, "TRAN0000000000000000000001") << "the procedure's";
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_FALSE(hasDocument(docId(0)));
    EXPECT_FALSE(hasDocument(docId(1)));
    EXPECT_TRUE(hasDocument(docId(2)));
    // Only the part of document 2, which was not counted, is left.
    EXPECT_EQ(server.table("PARTS").size(), 1u) << "their parts go with them";
    expectCleanServer();
}

TEST_F(DeleteTest, TheFailingRecordByMarkerOrByReason) {
    // Through the family: the second record names something the server does not hold.
    {
        // The bad record sits in the middle, so the index reported, counted from 0, differs from
        // both its default and the last record. pParam1 points into the caller's own array, not at
        // a copy.
        Items items;
        std::strcpy(items.records[1].szItemID, "NO-SUCH-ITEM");
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(deleteItems(items, rc), zorls::kItemMissing);
        EXPECT_EQ(rc.lParam1, 1);
        EXPECT_EQ(rc.pParam1, &items.records[1]);
        Docs docs;
        std::strcpy(docs.records[1].szDocItemID, "NO-SUCH-DOC");
        rc = {};
        EXPECT_EQ(deleteDocs(docs, rc), zorls::kDocumentUnknown);
        EXPECT_EQ(rc.lParam1, 1);
        EXPECT_EQ(rc.pParam1, &docs.records[1]);
        // One rollback for each of the two failed calls.
        EXPECT_EQ(server.log().rollbacks(), 2);
        EXPECT_EQ(server.table("ITEMS").size(), 3u) << "the first deletion was rolled back";
        EXPECT_TRUE(hasDocument(docId(0)));
    }
    // Scripted numbers: ZORDeleteItem takes marker 13 (below 0: the first record), ZORDeleteDoc its
    // reason code (outside the array: none).
    struct Case {
        int32_t number;
        int itemRecord, docRecord;  // -1: NULL
    };
    // Three records are valid at 0 to 2, so 3 is the first number past the end and SHRT_MAX is far
    // beyond it. For -1 the calls differ: the item call falls back to record 0, the document call
    // names none.
    const std::vector<Case> cases = {{2, 2, 2}, {0, 0, 0}, {-1, 0, -1}, {3, -1, -1}, {SHRT_MAX, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        resetServer();
        server.onCall("ZORDELETEITEM", [&](zorls::Call& call) {
            // The reason code 9 differs from the number in marker 13, so the checks below can tell
            // which of the two the item call used for the record.
            call.setCodes(7777, 9);
            call.set(13, c.number);
        });
        // The document procedure has no such marker in use here; its reason code itself is the
        // index.
        server.onCall("ZORDELETEDOC", [&](zorls::Call& call) { call.setCodes(7777, c.number); });
        Items items;
        Docs docs;
        std::strcpy(conn->szTranID, "TRAN-OLD");
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(deleteItems(items, rc), 7777);
        // The number is passed on as it came, even when it names no record: with 3, lParam1 is 3
        // and pParam1 is null, and with -1 the item call reports -1 beside a pointer to record 0.
        EXPECT_EQ(rc.lParam1, c.number);
        EXPECT_EQ(rc.pParam1, c.itemRecord < 0 ? nullptr : &items.records[c.itemRecord]);
        EXPECT_EQ(rc.lReason, 9);
        rc = {};
        EXPECT_EQ(deleteDocs(docs, rc), 7777);
        EXPECT_EQ(rc.lParam1, c.number);
        EXPECT_EQ(rc.pParam1, c.docRecord < 0 ? nullptr : &docs.records[c.docRecord]);
        EXPECT_EQ(rc.lParam2, 0);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_STREQ(conn->szTranID, "TRAN-OLD") << "kept when the procedure fails";
        EXPECT_EQ(server.log().rollbacks(), 2);
        EXPECT_EQ(server.log().commits(), 0);
        EXPECT_TRUE(traced("Returned from ZORdelete_Item() SP with non-zero RC")) << log();
        EXPECT_TRUE(traced("Returned from ZORdelete_Doc() SP with non-zero RC")) << log();
    }
}

// A null, unreadable or negative argument, or a record that is not fully readable, is refused
// before anything is sent. The unreadable page turns a read that comes too early into a crash
// instead of a silent pass.
TEST_F(DeleteTest, CountsAndRecordsAreCheckedBeforeTheyAreRead) {
    NoAccessPage page;
    constexpr size_t kItemSize = sizeof(_ZORDELETEITEMSTRUCT);
    // Record 1 of three lies in unreadable memory; a record can also end there.
    auto* secondBad = page.lastReadable<_ZORDELETEITEMSTRUCT>();
    // Half the size of a record is readable, rounded down to a multiple of 4 to keep the address
    // aligned: a size of 100 would give 48 bytes. A check that tested only the first byte would
    // accept this record.
    auto* firstCut = reinterpret_cast<_ZORDELETEITEMSTRUCT*>(page.base + NoAccessPage::kPage - (kItemSize / 2 & ~3u));
    // Its second record starts 8 bytes before the unreadable page.
    auto* docCut =
        reinterpret_cast<_ZORDELETEDOCSTRUCT*>(page.base + NoAccessPage::kPage - sizeof(_ZORDELETEDOCSTRUCT) - 8);
    // Each case holds its own call, because the two functions take different arguments, and the
    // loop then applies the same checks to all. lParam1 and pParam1 name the bad record, and
    // exitEntry tells whether the trace also contains the result code.
    struct Case {
        const char* what;
        bool document;
        std::function<int32_t(_ZORRC_STRUCT&)> call;
        const char* message;
        int32_t lParam1;
        const void* pParam1;
        bool exitEntry;
    };
    // Declared outside the table because the lambdas hold them by reference and run only in the
    // loop further down.
    short three = 3, negative = -1, zero = 0;
    int32_t library = 1;
    Items items;
    Docs docs;
    // A null array gives index 0 and a null pointer, whereas a bad record gives its own index and
    // address. For documents a null array is refused even with a count of 0, so the pointer is
    // checked regardless of the count.
    const std::vector<Case> cases = {
        {"no item count", false, [&](auto& rc) { return ZORDeleteItem(conn, &session, items.records, nullptr, &rc); },
         "Invalid pointer to number of items to delete", 0, nullptr, true},
        {"an unreadable item count", false,
         [&](auto& rc) { return ZORDeleteItem(conn, &session, items.records, page.as<short>(), &rc); },
         "Invalid pointer to number of items to delete", 0, nullptr, true},
        {"a negative item count", false,
         [&](auto& rc) { return ZORDeleteItem(conn, &session, items.records, &negative, &rc); },
         "Invalid number of items to delete", 0, nullptr, true},
        {"no items", false, [&](auto& rc) { return ZORDeleteItem(conn, &session, nullptr, &three, &rc); },
         "Invalid pointer pDeleteItemStruct", 0, nullptr, true},
        {"the second item unreadable", false,
         [&](auto& rc) { return ZORDeleteItem(conn, &session, secondBad, &three, &rc); },
         "Invalid pointer pDeleteItemStruct", 1, secondBad + 1, true},
        {"the first item cut short", false,
         [&](auto& rc) { return ZORDeleteItem(conn, &session, firstCut, &three, &rc); },
         "Invalid pointer pDeleteItemStruct", 0, firstCut, true},
        {"no library id", true,
         [&](auto& rc) { return ZORDeleteDoc(conn, &session, nullptr, &three, docs.records, &rc); },
         "Exit - Invalid pointer - plLibraryID", 0, nullptr, false},
        {"no document count", true,
         [&](auto& rc) { return ZORDeleteDoc(conn, &session, &library, nullptr, docs.records, &rc); },
         "Exit - Invalid pointer - psNumOfDocs", 0, nullptr, false},
        {"a negative document count", true,
         [&](auto& rc) { return ZORDeleteDoc(conn, &session, &library, &negative, docs.records, &rc); },
         "Exit - Invalid value - *psNumOfDocs < 0.", 0, nullptr, false},
        {"no documents, none counted", true,
         [&](auto& rc) { return ZORDeleteDoc(conn, &session, &library, &zero, nullptr, &rc); },
         "Error - Invalid pointer: pDeleteDocStruct", 0, nullptr, false},
        {"the second document cut short", true,
         [&](auto& rc) { return ZORDeleteDoc(conn, &session, &library, &three, docCut, &rc); },
         "Error - Invalid pointer: pDeleteDocStruct", 1, docCut + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(c.call(rc), ZOR_RC_INVALID_PARAMETER);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        // The address of a bad record is only compared here; reading through it would touch the
        // unreadable page.
        EXPECT_EQ(rc.pParam1, c.pParam1);
        EXPECT_FALSE(executed());
        EXPECT_TRUE(traced(c.message)) << log();
        // An equality, so the item cases must have the entry and the document cases must not.
        EXPECT_EQ(traced("lRC=7123"), c.exitEntry) << log();
        if (c.document) {
            EXPECT_EQ(docs.records[0].lStructID, 0) << "nothing stamped";
        }
    }
}

// Failures in the steps around the procedure: binding, execution and commit. Both calls have to
// answer alike, with ZOR_RC_SQL_ERROR, a trace entry and no call left unended.
TEST_F(DeleteTest, SkeletonFailures) {
    struct Case {
        const char* what;
        Fault fault;
        int32_t code;
        bool ran;
        bool sqlCodes;  // a failed execution: the SQL/CLI code in lReason and lExtRC
    };
    // The two binding faults differ in place: parameter 4 is among those common to both calls,
    // while 12 comes after the point, marker 10, where each call adds its own. Neither may reach
    // the execution. A failed commit comes after the procedure has run, so ran is true there.
    const std::vector<Case> cases = {
        {"a failed execution", Fault(Step::Execute, SQL_ERROR, "42884", -440), ZOR_RC_SQL_ERROR, true, true},
        {"a failed common binding", Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(4), ZOR_RC_SQL_ERROR, false, false},
        {"a failed own binding", Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(12), ZOR_RC_SQL_ERROR, false, false},
        {"a failed commit", Fault(Step::Commit, SQL_ERROR, "40001", -911), ZOR_RC_SQL_ERROR, true, false},
    };
    for (bool document : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(document ? "ZORDeleteDoc: " : "ZORDeleteItem: ") + c.what);
            resetServer();
            server.inject(c.fault);
            Items items;
            Docs docs;
            _ZORRC_STRUCT rc{};
            EXPECT_EQ(document ? deleteDocs(docs, rc) : deleteItems(items, rc), c.code);
            EXPECT_EQ(!server.log().calls().empty(), c.ran);
            // Only a failed execution is checked for its SQL/CLI codes: the return code appears in
            // both lReason and lExtRC, the native code -440 in lExtReason, and the work is rolled
            // back once.
            if (c.sqlCodes) {
                EXPECT_EQ(rc.lReason, SQL_ERROR);
                EXPECT_EQ(rc.lExtRC, SQL_ERROR);
                EXPECT_EQ(rc.lExtReason, -440);
                EXPECT_EQ(server.log().rollbacks(), 1);
            }
            EXPECT_EQ(server.log().unendedCalls(), "");
            // The fault has to be used up, which proves that the binding or step it was set for
            // was reached.
            EXPECT_EQ(server.pendingFaults(), 0);
            EXPECT_TRUE(traced("lRC=7015")) << log();
            // The text is turned into a std::string because comparing two character pointers would
            // compare addresses.
            if (c.what == std::string("a failed common binding")) {
                EXPECT_TRUE(traced("ZOR Bind common parameter error.")) << log();
            }
        }
    }
}

}  // namespace
