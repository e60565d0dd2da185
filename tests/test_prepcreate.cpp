// ZORPrepareCreateRSItem and ZORPrepareCreateDocPart against their simulated procedures: what the
// server reads, what the calls write into the caller's records, the markers, the results and their
// blocks, the failures, and no key or token in the trace.
#include <climits>
#include <functional>

#include "items/instruct.h"
#include "items_fixture.h"

namespace {

using namespace itemtest;

// Records follow one another in the stream with no separator, so the expected text for several
// records is the line lists of the single records joined in order.
void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// A resource item whose records ask for what the call does not send: a component, a replica and a
// text-index reference (with a key and a token of its own).
struct RSRecords {
    _ZOR_COMPONENT_INSTRUCT root{ACTION_ADD, "ROOT", "", 0, nullptr, 0, nullptr};
    _ZOR_REPLICA_INSTRUCT replica{5, 6, 1};
    _ZOR_RUKREF_INSTRUCT ref{"R", 1, "U", "h", "c", "o", "REF-TOKEN-SECRET", "a", "REF-KEY-SECRET", 1, 1, 1, "p", 1, 1};
    // Filled in the constructor because both hold addresses of other members. The fields listed
    // before them are initialised first, as declaration order requires.
    _ZOR_CREATE_BASEITEM_INSTRUCT base{};
    _ZOR_CREATE_ITEM_INSTRUCT item{};
    explicit RSRecords(int i = 0) {
        // The index shifts two of the numbers and alternates one flag, so a swapped or repeated
        // record shows up in the comparison: i = 1 gives 3001, 3101 and 1, i = 2 gives 3002, 3102
        // and 0. The ids, the version 7 and the component flag 1 are there to be overwritten by
        // the call.
        base = {"8.1", 1, 3000 + i, 3100 + i, 3200, static_cast<short>(i % 2), 40, 0, "OLD-ITEM", "OLD-COMP", 7, 1,
                &root};
        // The item asks for one replica and one reference. The call sets both counts to 0 before
        // encoding, which is why rsLines ends with 0 for elements 181 and 100.
        item = {&base, 1, 4, 6, 1, &replica, 1, &ref};
    }
    // The item points at this object's own base, replica and reference. A copied object would
    // still point into the one it was copied from, and would dangle once that one is gone.
    RSRecords(const RSRecords&) = delete;
    RSRecords& operator=(const RSRecords&) = delete;
};

// What the server reads of RSRecords(i) once the call has written its fields.
std::vector<std::string> rsLines(int i) {
    // A line gives the element number, its type, its size in bytes and its value. Elements 53 and
    // 33 ("0"), 107 (-1), 176, 181 and 100 (0) are the values the call wrote over the input; the
    // others come straight from the records. For i = 1 elements 55, 138 and 177 read 3001, 3101
    // and 1.
    return {"180 CHAR 3 \"8.1\"", "93 LONG 4 1",   "55 LONG 4 " + std::to_string(3000 + i),
            "138 LONG 4 " + std::to_string(3100 + i),
            "38 LONG 4 3200",     "177 SHORT 2 " + std::to_string(i % 2),
            "136 LONG 4 40",      "212 SHORT 2 0", "53 CHAR 1 \"0\"",
            "33 CHAR 1 \"0\"",    "107 SHORT 2 -1", "176 SHORT 2 0",
            "173 SHORT 2 1",      "174 SHORT 2 4", "175 SHORT 2 6",
            "181 SHORT 2 0",      "100 SHORT 2 0"};
}

// A document with two parts: an added one on RM 4 / collection 6 asking for a replica, and one of
// action 2 on RM 7 / collection 8. The document and its parts hold a component and the first part a
// reference, none of which is sent.
struct DocRecords {
    _ZOR_COMPONENT_INSTRUCT root{ACTION_ADD, "ROOT", "", 0, nullptr, 0, nullptr};
    _ZOR_REPLICA_INSTRUCT replica{5, 6, 1};
    _ZOR_RUKREF_INSTRUCT ref{"R", 1, "U", "h", "c", "o", "REF-TOKEN-SECRET", "a", "REF-KEY-SECRET", 1, 1, 1, "p", 1, 1};
    // The document and its parts are wired together by address: record points to doc and partList,
    // partList to parts, and those to their base items. This object therefore has to outlive any
    // use of record.
    _ZOR_CREATE_BASEITEM_INSTRUCT docBase{}, partBase[2]{};
    _ZOR_CREATE_ITEM_INSTRUCT doc{}, parts[2]{};
    _ZOR_PART_INSTRUCT partList[2]{};
    _ZOR_CREATE_DOCPART_INSTRUCT record{};
    explicit DocRecords(int i = 0) {
        // Just the first number depends on the index, so 4000 and 4001 tell two documents apart.
        // Unlike the resource item call, this one sends the ids, the version and the component
        // flag as given here.
        docBase = {"8.1", 2, 4000 + i, 4100, 4200, 0, 40, 1, "DOC-IN", "CMP-IN", 1, 1, &root};
        partBase[0] = {"8.1", 3, 5000, 5100, 5200, 1, 41, 0, "", "", 0, 1, &root};
        partBase[1] = {"8.1", 3, 5001, 5101, 5201, 0, 42, 0, "", "", 0, 0, nullptr};
        doc = {&docBase, 1, 4, 6, 0, nullptr, 1, &ref};
        // The replica goes out as elements 161, 162 and 182 with the values 5, 6 and 1. Of the
        // reference just the flag is sent (element 100 is 1), not its content.
        parts[0] = {&partBase[0], 1, 4, 6, 1, &replica, 1, &ref};
        parts[1] = {&partBase[1], 1, 7, 8, 0, nullptr, 0, nullptr};
        partList[0] = {ACTION_ADD, 1, &parts[0], nullptr, nullptr};
        // A part of action 2 carries its item in the same pointer as an added one. The call
        // refuses a null there for this action as well, which the last validation case checks.
        partList[1] = {ACTION_UPDATE, 2, &parts[1], nullptr, nullptr};
        record = {&doc, 2, partList};
    }
    DocRecords(const DocRecords&) = delete;
    DocRecords& operator=(const DocRecords&) = delete;
};

// The document comes first, as a base item followed by element 150 with the number of parts. Its
// own resource fields (1, 4, 6 and the reference) do not appear. A part then opens with its action
// (15) and number (149), followed by its base item, its resource fields, its replicas if the count
// in element 181 is not 0, and the reference flag.
std::vector<std::string> docLines(int i) {
    std::vector<std::string> v = {"180 CHAR 3 \"8.1\"", "93 LONG 4 2",     "55 LONG 4 " + std::to_string(4000 + i),
                                  "138 LONG 4 4100",    "38 LONG 4 4200",  "177 SHORT 2 0",
                                  "136 LONG 4 40",      "53 CHAR 6 \"DOC-IN\"", "33 CHAR 6 \"CMP-IN\"",
                                  "107 SHORT 2 1",      "176 SHORT 2 1",   "150 SHORT 2 2",
                                  "15 SHORT 2 1",       "149 LONG 4 1",    "180 CHAR 3 \"8.1\"",
                                  "93 LONG 4 3",        "55 LONG 4 5000",  "138 LONG 4 5100",
                                  "38 LONG 4 5200",     "177 SHORT 2 1",   "136 LONG 4 41",
                                  "53 CHAR 0 \"\"",     "33 CHAR 0 \"\"",  "107 SHORT 2 0",
                                  "176 SHORT 2 1",      "173 SHORT 2 1",   "174 SHORT 2 4",
                                  "175 SHORT 2 6",      "181 SHORT 2 1",   "161 SHORT 2 5",
                                  "162 SHORT 2 6",      "182 SHORT 2 1",   "100 SHORT 2 1"};
    // The second part has no replica, so element 181 is 0 and the reference flag follows at once,
    // without elements 161, 162 and 182.
    append(v, {"15 SHORT 2 2",   "149 LONG 4 2",  "180 CHAR 3 \"8.1\"", "93 LONG 4 3",   "55 LONG 4 5001",
               "138 LONG 4 5101", "38 LONG 4 5201", "177 SHORT 2 0",    "136 LONG 4 42", "53 CHAR 0 \"\"",
               "33 CHAR 0 \"\"",  "107 SHORT 2 0",  "176 SHORT 2 0",    "173 SHORT 2 1", "174 SHORT 2 7",
               "175 SHORT 2 8",   "181 SHORT 2 0",  "100 SHORT 2 0"});
    return v;
}

// The two calls, told apart by what the tests compare.
struct Kind {
    // The expectations that differ between the two calls are kept here, so that one test body can
    // run both.
    const char* name;
    const char* procedure;
    SQLULEN tokenSize;
    bool fixedTranFlag;       // marker 15 is 1, else the connection's sTran
    int32_t commonBindCode;   // a failed binding of markers 1 to 9
    bool refusalAtArrayStart; // pParam1 of a refused record
};
// The helpers recognise a call by the address of these objects, not by their content. Pass them by
// reference or pointer: a copy of kRSItem would be treated as the document call.
const Kind kRSItem{"ZORPrepareCreateRSItem", "ZORPREPCRTRSITEM", 32, true, ZOR_RC_SQL_ERROR, true};
const Kind kDocPart{"ZORPrepareCreateDocPart", "ZORPREPCRTDOCPART", 256, false, ZOR_RC_BIND_COMMON_PARMS_ERROR, false};

// Three records for either call, laid out as the arrays the calls take. The entries in items and
// docRecords are copies of the top-level structs, but their pointers still lead into rs and docs.
// A change to rs[i].base therefore reaches the call, whereas a change to rs[i].item does not and
// has to be made in items[i]. The source arrays must stay declared before the copies.
struct Inputs {
    RSRecords rs[3] = {RSRecords(0), RSRecords(1), RSRecords(2)};
    DocRecords docs[3] = {DocRecords(0), DocRecords(1), DocRecords(2)};
    _ZOR_CREATE_ITEM_INSTRUCT items[3] = {rs[0].item, rs[1].item, rs[2].item};
    _ZOR_CREATE_DOCPART_INSTRUCT docRecords[3] = {docs[0].record, docs[1].record, docs[2].record};
    // Gives the address a call is expected to report in pParam1, taken from the same array that
    // run passes in.
    void* record(const Kind& k, int i) {
        return &k == &kRSItem ? static_cast<void*>(&items[i]) : static_cast<void*>(&docRecords[i]);
    }
};

// Arguments left out of a call.
struct Omit {
    bool library = false, count = false, records = false;
};

// Runs either call through one interface. A test prepares Inputs, calls run, compares received
// with the expected lines and hands the result to release, or frees it block by block where the
// layout itself is under test. Loops over several cases call resetServer first, so that the log,
// the commit counts and the injected behaviour start afresh.
class PrepareCreateTest : public zortest::ConnectedTest {
protected:
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        // The first two numbers of a row are matched against an item's RM and collection; the rest
        // describe the replica it gets. An item on 4/6 thus receives two replicas, on 8/9 and
        // 10/11, and one on 7/8 receives a single replica on 12/13.
        server.setTable("REPLICARULES", {{4, 6, 8, 9, 3, 1}, {4, 6, 10, 11, 0, 2}, {7, 8, 12, 13, 1, 3}});
    }

    // The count is taken by value and its local copy is what the call gets. Without a library
    // pointer from the caller a local one is passed, preset to 9.
    int32_t run(const Kind& k, Inputs& in, short n, _ZORRC_STRUCT& rc, Omit omit = {}, int32_t* libraryID = nullptr) {
        int32_t own = 9;
        // An omitted pointer wins over one supplied by the caller; a case may give both, and the
        // caller's variable then keeps its preset value.
        int32_t* library = omit.library ? nullptr : libraryID ? libraryID : &own;
        short* count = omit.count ? nullptr : &n;
        const bool noRecords = omit.records;
        if (&k == &kRSItem)
            return ZORPrepareCreateRSItem(conn, &session, library, count, noRecords ? nullptr : in.items, &rc);
        short classes[3] = {-5, -5, -5};  // accepted, never read
        return ZORPrepareCreateDocPart(conn, &session, library, count, noRecords ? nullptr : in.docRecords, classes,
                                       &rc);
    }
    // Releases a successful result with the list function that fits its layout. The count must be
    // the number of records sent, since the result array does not carry its own length. pParam1 is
    // cleared so that the freed address is not used again.
    void release(const Kind& k, _ZORRC_STRUCT& rc, short n) {
        if (&k == &kRSItem)
            zor::instruct::freeRSItemList(static_cast<_ZOR_RSITEM_OUTSTRUCT*>(rc.pParam1), n);
        else
            zor::instruct::freeDocPartOutList(static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(rc.pParam1), n);
        rc.pParam1 = nullptr;
    }
    // The stream the procedure received, as the server reads it.
    std::vector<std::string> received(const char* procedure) {
        // Inputs are indexed from 0 while the markers count from 1, so these are markers 12 and
        // 13. The character values and the binary description of the stream travel separately and
        // are decoded together.
        const zorls::Event* e = server.log().lastExecute(procedure);
        // A text that matches no expected list makes the comparison fail with a readable reason,
        // where using the null event would crash the test.
        if (!e) return {"(not executed)"};
        return show(st::decode(e->inputs[11].bytes(), e->inputs[12].bytes()).elements);
    }
    bool executed() const { return !server.log().calls().empty(); }
};

// ---- resource items ----------------------------------------------------------------------------------

TEST_F(PrepareCreateTest, ResourceItemsGoOutWithoutIdsTreesReplicasOrReferences) {
    Inputs in;
    _ZORRC_STRUCT rc;
    // The block is filled with a pattern so that a field the call leaves unset shows up below.
    // With a zeroed block a forgotten pParam2 would pass as null.
    std::memset(&rc, 0x5A, sizeof rc);
    int32_t library = -3;
    conn->sTran = 0;
    ASSERT_EQ(run(kRSItem, in, 2, rc, {}, &library), 0) << log();

    std::vector<std::string> expect = rsLines(0);
    append(expect, rsLines(1));
    EXPECT_EQ(received("ZORPREPCRTRSITEM"), expect);
    EXPECT_EQ(library, 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RSRecords& r = in.rs[i];
        const _ZOR_CREATE_ITEM_INSTRUCT& item = in.items[i];
        // The whole array is compared, not just the string. The expected 27 bytes prove that the
        // rest of "OLD-ITEM" was cleared rather than merely cut off by a terminator.
        EXPECT_EQ(std::string(r.base.szItemID, sizeof r.base.szItemID), "0" + std::string(26, '\0'));
        EXPECT_EQ(std::string(r.base.szComponentID, sizeof r.base.szComponentID), "0" + std::string(18, '\0'));
        EXPECT_EQ(r.base.sVersionID, -1);
        EXPECT_EQ(r.base.bComponent, 0);
        // Clearing the flag and the count is enough to keep the reference and the replica out of
        // the stream, so the caller's pointers can stay.
        EXPECT_EQ(item.bRUKRef, 0);
        EXPECT_EQ(item.sNumOfReplicas, 0);
        EXPECT_EQ(item.pRUKRef, &r.ref) << "pointers stay";
        EXPECT_EQ(r.base.bDestroyFlag, 0);
        EXPECT_STREQ(r.base.szAPIVersion, "8.1") << "other fields stay";
    }
    EXPECT_STREQ(in.rs[2].base.szItemID, "OLD-ITEM") << "a record beyond the count is not touched";

    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    EXPECT_EQ(rc.pParam2, nullptr);
    auto* r = static_cast<_ZOR_RSITEM_OUTSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    // The second record is examined, because a result that repeats the first one would go
    // unnoticed at index 0. Its view id 3101 comes from the request with index 1.
    EXPECT_STREQ(r[1].szItemID, "RSI00000000000000000000002");
    EXPECT_STREQ(r[1].szComponentID, "CMP000000000000002");
    EXPECT_EQ(r[1].sNewVersionID, 1);
    EXPECT_EQ(r[1].lItemTypeViewID, 3101);
    _ZOR_RSTOKEN_OUTSTRUCT* token = r[1].pRSTokenOut;
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token->szObjectToken, "SECRET-OBJECT-TOKEN-00000000000000000002");
    ASSERT_EQ(token->sNumOfURLs, 1);
    const _ZOR_RESOURCEURL_OUTSTRUCT& u = token->pURLOut[0];
    EXPECT_EQ(u.sRMCode, 4);
    EXPECT_EQ(u.sSMSCollCode, 6);
    EXPECT_EQ(u.sResourceFlag, 1);
    EXPECT_STREQ(u.ObjectCreated, "2024-05-01-10.00.00.000000");
    EXPECT_STREQ(u.ObjectUpdated, "");
    // Two replicas by the server's rules, in the creation layout.
    ASSERT_EQ(u.sNumOfReplicas, 2);
    EXPECT_EQ(u.pUpdReplica, nullptr);
    ASSERT_NE(u.pCrtReplica, nullptr);
    // The requested replica on RM 5 is absent because the call sent a replica count of 0. What
    // remains are the two rules for 4/6, in table order.
    EXPECT_EQ(u.pCrtReplica[0].sRMCode, 8);
    EXPECT_EQ(u.pCrtReplica[0].sSMSCollCode, 9);
    EXPECT_EQ(u.pCrtReplica[0].sRMFlags, 3);
    EXPECT_EQ(u.pCrtReplica[1].sRMCode, 10);
    EXPECT_EQ(u.pCrtReplica[1].sPriority, 2);

    // The work is committed: the server keeps the two items.
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().rollbacks(), 0);
    const std::vector<zorls::Row> rows = server.table("RSITEMS");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], Value("RSI00000000000000000000001"));
    EXPECT_EQ(rows[0][3], Value(3000));

    // Plain allocations, released block by block.
    _ZORRC_STRUCT frc{};
    // A separate block is used so that the result in rc is not disturbed. The call leaves the
    // memory alone, which is why the release below is still due.
    EXPECT_EQ(ZORFree(conn, &session, r, &frc), 1) << "not registered with the session";
    // Blocks are freed from the inside out, since the address of an inner block is stored in the
    // one around it. pUpdReplica was checked to be null, so nothing hangs there.
    for (int i = 0; i < 2; ++i) {
        std::free(r[i].pRSTokenOut->pURLOut[0].pCrtReplica);
        std::free(r[i].pRSTokenOut->pURLOut);
        std::free(r[i].pRSTokenOut);
    }
    std::free(r);
}

// A refusal has to leave no trace on the server: no call, no commit and no rollback. The cases put
// the bad value in different records, so the reported index is tested along with the code.
TEST_F(PrepareCreateTest, ValidationAndEncodingRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        const Kind& kind;
        std::function<void(Inputs&)> change;
        int32_t code;
        // The index of the refused record, or -1 if the call is refused before it looks at the
        // records. A missing array is reported as record 0.
        int32_t lParam1;
        // For the resource item call the check below uses the array start for any value but -1, so
        // a fault in record 2 gives lParam1 = 2 and pParam1 = &items[0]. For the document call it
        // is the record's own index.
        int pParam1;  // record index, -1 none
        const char* message;
        bool noLibrary = false, noCount = false, noRecords = false;
        short count = 3;
    };
    // The defaulted fields at the end are positional: a first true omits the library id, a second
    // the count, a third the records, and the number after them replaces the count of 3.
    const std::vector<Case> cases = {
        {"no library id", kRSItem, [](Inputs&) {}, 7123, -1, -1, "Exit - Invalid pointer - *plLibraryID.", true},
        {"no item count", kDocPart, [](Inputs&) {}, 7123, -1, -1, "Exit - Invalid pointer - *psNumOfItems.", false,
         true},
        {"a negative count", kRSItem, [](Inputs&) {}, 7123, -1, -1, "Exit - Invalid value - *psNumOfItems < 0.", false,
         false, false, -1},
        {"a negative count", kDocPart, [](Inputs&) {}, 7123, -1, -1, "Exit - Invalid value - *psNumOfItems < 0.",
         false, false, false, -1},
        {"no records", kRSItem, [](Inputs&) {}, 7123, 0, -1, "Error - Invalid pointer: pItem.", false, false, true},
        {"no records", kDocPart, [](Inputs&) {}, 7123, 0, -1, "Error - Invalid pointer: pDocPart.", false, false, true},
        {"check-in/out 2 in third place", kRSItem, [](Inputs& in) { in.rs[2].base.bCheckInOut = 2; }, 7123, 2, 0,
         "Error Invalid pBaseItem->bCheckInOut."},
        {"check-in/out -1", kRSItem, [](Inputs& in) { in.rs[0].base.bCheckInOut = -1; }, 7123, 0, 0,
         "Error Invalid pBaseItem->bCheckInOut."},
        {"no base item", kRSItem, [](Inputs& in) { in.items[1].pBaseItem = nullptr; }, 7123, 1, 0,
         "Error - Invalid pointer: pItem->pBaseItem."},
        {"no document item", kDocPart, [](Inputs& in) { in.docRecords[1].pDoc = nullptr; }, 7123, 1, 1,
         "Error - Invalid pointer: pDocPart->pDoc."},
        {"no part list", kDocPart, [](Inputs& in) { in.docRecords[2].pPart = nullptr; }, ZOR_RC_INVALID_PART_LIST, 2, 2,
         "Error - Invalid pointer: pDocPart->pPart."},
        {"negative parts", kDocPart, [](Inputs& in) { in.docRecords[0].sNumOfParts = -1; }, 7123, 0, 0,
         "Error - Invalid pDocPart->sNumOfParts < 0."},
        {"no replicas behind the count", kDocPart, [](Inputs& in) { in.docs[1].parts[0].pReplica = nullptr; }, 7123, 1,
         1, "Error - Invalid pointer: pItem->pReplica."},
        {"no part to add", kDocPart, [](Inputs& in) { in.docs[1].partList[1].pAddPart = nullptr; }, 7123, 1, 1,
         "Error - Invalid pointer: pPart->pAddPart."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + ": " + c.what);
        resetServer();
        // The inputs are built anew for every case, because a change made by one case, or fields
        // written by a call, would otherwise carry over into the next.
        Inputs in;
        c.change(in);
        int32_t library = 9;
        short count = c.count;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(c.kind, in, count, rc, {c.noLibrary, c.noCount, c.noRecords}, &library), c.code);
        // The refused record is named by its index, and by the start of the array or its own address.
        void* where = c.pParam1 < 0 ? nullptr : in.record(c.kind, c.kind.refusalAtArrayStart ? 0 : c.pParam1);
        if (c.noRecords) where = nullptr;
        EXPECT_EQ(rc.lRC, c.code);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        EXPECT_EQ(rc.pParam1, where);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_EQ(rc.pParam2, nullptr);
        // The library id is written before the other arguments are checked, so it reads 1 even
        // after a refusal. If its pointer was left out, the local variable keeps its 9.
        EXPECT_EQ(library, c.noLibrary ? 9 : 1);
        EXPECT_FALSE(executed());
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        if (&c.kind == &kRSItem) {
            // In the case with the bad flag in the third record the first two are valid. The first
            // one still holding its old id shows that the records are checked as a whole before
            // the first is changed.
            EXPECT_STREQ(in.rs[0].base.szItemID, "OLD-ITEM") << "validation runs before anything is written";
        }
        const std::string l = log();
        EXPECT_NE(l.find(c.message), std::string::npos) << l;
        EXPECT_EQ(l.find("lRC="), std::string::npos) << "these return without the exit entry";
    }
}

// Guards the cost of pointer checking: it must not grow with the number of records.
TEST_F(PrepareCreateTest, ManyResourceItemsAreCheckedInAFewProbes) {
    // The records and their base items are probed in one group each, and not again while encoding.
    auto probes = [&](short n) {
        resetServer();
        // Zeroed base items are valid input here. Both vectors get their full size at once,
        // because the items store addresses of the base items and a later growth would move them.
        std::vector<_ZOR_CREATE_BASEITEM_INSTRUCT> bases(static_cast<size_t>(n));
        std::vector<_ZOR_CREATE_ITEM_INSTRUCT> items(static_cast<size_t>(n));
        for (size_t i = 0; i < items.size(); ++i) items[i] = {&bases[i], 1, 4, 6, 0, nullptr, 0, nullptr};
        int32_t library = 0;
        _ZORRC_STRUCT rc{};
        // The counter keeps running across calls, so the difference is taken. It is read again
        // before the result is freed, which keeps the release out of the measurement.
        const uint64_t before = zor::probeCalls();
        EXPECT_EQ(ZORPrepareCreateRSItem(conn, &session, &library, &n, items.data(), &rc), 0) << log();
        const uint64_t calls = zor::probeCalls() - before;
        zor::instruct::freeRSItemList(static_cast<_ZOR_RSITEM_OUTSTRUCT*>(rc.pParam1), n);
        return calls;
    };
    EXPECT_EQ(probes(100), probes(1));
}

// ---- documents with parts ----------------------------------------------------------------------------

TEST_F(PrepareCreateTest, DocumentsGoOutAsBaseItemsWithTheirPartsAndComeBackWithTokens) {
    Inputs in;
    // The connection is inside a transaction here, unlike in the resource item test. The call
    // still commits once, as checked further down.
    conn->sTran = 1;
    std::strcpy(conn->szTranID, "TRAN-OF-THE-CONNECTION");
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(kDocPart, in, 2, rc), 0) << log();
    std::vector<std::string> expect = docLines(0);
    append(expect, docLines(1));
    EXPECT_EQ(received("ZORPREPCRTDOCPART"), expect);
    EXPECT_STREQ(in.docs[0].docBase.szItemID, "DOC-IN") << "the records stay as they were";
    EXPECT_EQ(in.docs[0].docBase.bComponent, 1);
    EXPECT_STREQ(conn->szTranID, "TRAN-OF-THE-CONNECTION") << "the server's answer: the id as sent";

    auto* r = static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(rc.pParam1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rc.lParam1, -1);
    const _ZOR_COMMON_ITEM_OUTSTRUCT* doc = r[1].pDocItemOut;
    // The simulated server numbers documents and parts in one sequence. The first document and its
    // parts take 1 to 3, so the second document is 4 and its first part is 5, in its id as well as
    // in its token.
    EXPECT_STREQ(doc->szItemID, "DOC00000000000000000000004");
    EXPECT_EQ(doc->lItemTypeViewID, 4100);
    EXPECT_EQ(doc->sNumOfChildTypes, 0);
    EXPECT_EQ(doc->pChildTypeOut, nullptr);
    EXPECT_EQ(doc->sRSTokenOutFlag, 0);
    EXPECT_EQ(doc->pRSTokenOut, nullptr);
    ASSERT_EQ(r[1].sNumOfParts, 2);
    const _ZOR_PART_OUTSTRUCT* parts = r[1].pPartOut;
    EXPECT_EQ(parts[0].sAction, 1);
    EXPECT_EQ(parts[0].lPartNum, 1);
    EXPECT_STREQ(parts[0].pPartItemOut->szItemID, "PRT00000000000000000000005");
    // The added part: its requested replica, then the rule's, in the creation layout.
    const _ZOR_RESOURCEURL_OUTSTRUCT& added = parts[0].pPartItemOut->pRSTokenOut->pURLOut[0];
    EXPECT_EQ(parts[0].pPartItemOut->sRSTokenOutFlag, 1);
    EXPECT_STREQ(parts[0].pPartItemOut->pRSTokenOut->szObjectToken, "SECRET-OBJECT-TOKEN-00000000000000000005");
    // One requested replica plus the two rules for 4/6 make three. The requested one on RM 5 comes
    // first, so index 2 is the second rule, on RM 10.
    ASSERT_EQ(added.sNumOfReplicas, 3);
    ASSERT_NE(added.pCrtReplica, nullptr);
    EXPECT_EQ(added.pUpdReplica, nullptr);
    EXPECT_EQ(added.pCrtReplica[0].sRMCode, 5);
    EXPECT_EQ(added.pCrtReplica[0].sPriority, 1);
    EXPECT_EQ(added.pCrtReplica[2].sRMCode, 10);
    // The part of action 2: the update layout.
    EXPECT_EQ(parts[1].sAction, 2);
    const _ZOR_RESOURCEURL_OUTSTRUCT& other = parts[1].pPartItemOut->pRSTokenOut->pURLOut[0];
    EXPECT_EQ(other.sRMCode, 7);
    ASSERT_EQ(other.sNumOfReplicas, 1);
    EXPECT_EQ(other.pCrtReplica, nullptr);
    ASSERT_NE(other.pUpdReplica, nullptr);
    // In the update layout an entry holds its timestamps and a pointer to a separately allocated
    // replica, while the creation layout stores the replicas directly in the array. Releasing the
    // two therefore differs.
    EXPECT_EQ(other.pUpdReplica[0].pReplica->sRMCode, 12);
    EXPECT_EQ(other.pUpdReplica[0].pReplica->sPriority, 3);
    EXPECT_STREQ(other.pUpdReplica[0].ObjectCreated, "2024-05-01-10.00.00.000000");

    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.table("RSITEMS").size(), 6u) << "two documents with two parts each";

    // Block by block.
    for (int d = 0; d < 2; ++d) {
        for (int p = 0; p < 2; ++p) {
            _ZOR_COMMON_ITEM_OUTSTRUCT* item = r[d].pPartOut[p].pPartItemOut;
            _ZOR_RESOURCEURL_OUTSTRUCT* u = item->pRSTokenOut->pURLOut;
            // Just one of the two replica arrays exists for a part. Freeing the null one does
            // nothing, but the update array has to be tested first because its entries own further
            // blocks.
            std::free(u[0].pCrtReplica);
            if (u[0].pUpdReplica) {
                for (int k = 0; k < u[0].sNumOfReplicas; ++k) std::free(u[0].pUpdReplica[k].pReplica);
                std::free(u[0].pUpdReplica);
            }
            std::free(u);
            std::free(item->pRSTokenOut);
            std::free(item);
        }
        std::free(r[d].pPartOut);
        // The document's item has neither child types nor a token, as checked above, so it is a
        // single block.
        std::free(r[d].pDocItemOut);
    }
    std::free(r);
}

// ---- both calls ----------------------------------------------------------------------------------------

TEST_F(PrepareCreateTest, TransactionFlagAndTokenMarkers) {
    for (const Kind* k : {&kRSItem, &kDocPart}) {
        for (short tran : {0, 1}) {
            SCOPED_TRACE(std::string(k->name) + " sTran " + std::to_string(tran));
            resetServer();
            conn->sTran = tran;
            // With an empty id the procedure hands out a new one, which the call then stores in
            // the connection. The document test covers the other case, where an id that was sent
            // comes back unchanged.
            conn->szTranID[0] = '\0';
            Inputs in;
            _ZORRC_STRUCT rc{};
            ASSERT_EQ(run(*k, in, 1, rc), 0) << log();
            const zorls::Event* e = server.log().lastExecute(k->procedure);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(server.log().statements().back(),
                      "CALL \"" + std::string(k->procedure) + "\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
            EXPECT_EQ(e->inputs[9], Value(1)) << "library id";
            EXPECT_EQ(e->inputs[10], Value(1)) << "number of records";
            // inputs[14] is marker 15. The resource item call sends 1 there even when the
            // connection has no open transaction; the document call passes on sTran, so both 0 and
            // 1 are seen.
            EXPECT_EQ(e->inputs[14], Value(k->fixedTranFlag ? 1 : tran)) << "transaction flag";
            EXPECT_EQ(e->inputs[15], Value("")) << "the connection's transaction id";
            const std::vector<zorls::Binding> b = server.log().bindings(e->statement);
            ASSERT_EQ(b.size(), 17u);
            EXPECT_EQ(b[13].ioType, SQL_PARAM_OUTPUT) << "the failing request number";
            EXPECT_EQ(b[15].ioType, SQL_PARAM_INPUT_OUTPUT);
            // The transaction id travels both ways: it is sent with the call, and the procedure's
            // answer replaces it in the connection.
            EXPECT_EQ(b[15].columnSize, 26u);
            EXPECT_EQ(b[16].ioType, SQL_PARAM_OUTPUT) << "the transaction token";
            EXPECT_EQ(b[16].sqlType, SQL_CHAR);
            EXPECT_EQ(b[16].columnSize, k->tokenSize);
            EXPECT_STREQ(conn->szTranID, "TRAN0000000000000000000001") << "the procedure's transaction id";
            release(*k, rc, 1);
        }
    }
}

TEST_F(PrepareCreateTest, NoRecordsGiveAnEmptyResult) {
    for (const Kind* k : {&kRSItem, &kDocPart}) {
        SCOPED_TRACE(k->name);
        resetServer();
        Inputs in;
        _ZORRC_STRUCT rc{};
        // A null array is accepted because the count is 0; with a count of 3 the validation test
        // expects the same null to be refused.
        ASSERT_EQ(run(*k, in, 0, rc, {.records = true}), 0) << log();
        const zorls::Event* e = server.log().lastExecute(k->procedure);
        ASSERT_NE(e, nullptr) << "the procedure is called with an empty stream";
        EXPECT_EQ(e->inputs[10], Value(0));
        EXPECT_EQ(e->inputs[11], Value(std::string(1, '\0')));
        // The length is given explicitly because the text contains zero bytes. Built from the
        // literal alone, the string would end after its first three bytes.
        EXPECT_EQ(e->inputs[12], Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10)));
        EXPECT_NE(rc.pParam1, nullptr) << "an empty result array";
        EXPECT_EQ(rc.lParam1, -1);
        EXPECT_EQ(server.log().commits(), 1);
        // With no records nothing hangs on the array, so freeing this one block releases the whole
        // result.
        std::free(rc.pParam1);
    }
}

TEST_F(PrepareCreateTest, ProcedureAndSkeletonFailures) {
    const Fault execute(Step::Execute, SQL_ERROR, "42884", -440);
    const Fault commit(Step::Commit, SQL_ERROR, "40001", -911);
    // The number picks the marker whose binding fails. Marker 5 lies in the common group 1 to 9,
    // where the two calls report different codes; marker 17 lies outside it and gives the same
    // code for both.
    const Fault bindCommon = Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(5);
    const Fault bindToken = Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(17);
    struct Case {
        const char* what;
        int32_t procRc;
        int failing;  // marker 14 (INT_MIN: the default handler runs)
        std::optional<st::Encoded> reply;
        std::vector<Fault> faults;
        int32_t code;  // 0: the kind's common-binding code
        int32_t lParam1;
        // When the procedure refuses a record, both calls report that record's own address, unlike
        // the resource item validation, which reports the array start.
        int record;  // pParam1: record index, -1 none
        bool ran;
        int commits, rollbacks;
        std::optional<bool> exitEntry;  // none: as the kind reports a failed common binding
        bool newTranID = false;         // the procedure succeeded: its transaction id is taken
    };
    // Marker 14 counts records from 0. With three records sent, 1 names the second one, -1 leaves
    // lParam1 at -1 while pParam1 falls back to the first record, and 3 is passed on in lParam1
    // but points past the array, so pParam1 stays null. A failed commit counts as one commit and
    // is not followed by a rollback.
    const std::vector<Case> cases = {
        {"the second record refused", 500, 1, {}, {}, 500, 1, 1, true, 0, 1, true},
        {"no record named", 500, -1, {}, {}, 500, -1, 0, true, 0, 1, true},
        {"a number beyond the records", 500, 3, {}, {}, 500, 3, -1, true, 0, 1, true},
        {"a malformed reply", 0, 0, st::Writer().text(53, "X").finish(), {}, ZOR_RC_STREAM_ELEMENT_MISMATCH, -1, -1,
         true, 0, 1, true, true},
        {"a failed execution", 0, INT_MIN, {}, {execute}, 7015, -1, -1, true, 0, 1, false},
        {"a failed commit hands nothing back", 0, INT_MIN, {}, {commit}, 7015, -1, -1, true, 1, 0, true, true},
        {"a failed common binding", 0, INT_MIN, {}, {bindCommon}, 0, -1, -1, false, 0, 0, std::nullopt},
        {"a failed token binding", 0, INT_MIN, {}, {bindToken}, 7015, -1, -1, false, 0, 0, false},
    };
    for (const Kind* k : {&kRSItem, &kDocPart}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k->name) + ": " + c.what);
            resetServer();
            for (const Fault& f : c.faults) server.inject(f);
            // Without a handler of its own the simulated procedure runs normally, which lets the
            // injected fault be the sole cause of the failure.
            if (c.failing != INT_MIN) {
                server.onCall(k->procedure, [&c](zorls::Call& call) {
                    // The values 3, 4 and 5 differ so that a mix-up shows: the first has to arrive
                    // in lReason and the last in lExtReason.
                    call.setCodes(c.procRc, 3, 4, 5);
                    call.set(14, c.failing);
                    // An id is returned even when the procedure refuses, so that the check on the
                    // old id proves the call ignores it in that case.
                    call.set(16, std::string("TRAN-OF-THE-SERVER"));
                    if (c.reply) call.setStream(12, *c.reply);
                });
            }
            std::strcpy(conn->szTranID, "TRAN-OLD");
            Inputs in;
            _ZORRC_STRUCT rc{};
            const int32_t code = c.code ? c.code : k->commonBindCode;
            EXPECT_EQ(run(*k, in, 3, rc), code);
            EXPECT_EQ(rc.lRC, code);
            if (c.procRc) {
                EXPECT_EQ(rc.lReason, 3);
                EXPECT_EQ(rc.lExtReason, 5);
            }
            EXPECT_EQ(rc.lParam1, c.lParam1);
            EXPECT_EQ(rc.pParam1, c.record < 0 ? nullptr : in.record(*k, c.record));
            EXPECT_EQ(rc.lParam2, -1);
            EXPECT_EQ(rc.pParam2, nullptr);
            EXPECT_EQ(executed(), c.ran);
            EXPECT_EQ(server.log().commits(), c.commits);
            EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
            EXPECT_EQ(server.log().unendedCalls(), "");
            // A fault still pending would mean that the step it was meant for was not reached, and
            // the case would have passed for another reason.
            EXPECT_EQ(server.pendingFaults(), 0);
            if (!c.newTranID) {
                EXPECT_STREQ(conn->szTranID, "TRAN-OLD") << "kept unless the procedure succeeded";
            } else if (c.failing != INT_MIN) {
                EXPECT_STREQ(conn->szTranID, "TRAN-OF-THE-SERVER");
            }
            if (k == &kRSItem && c.ran) {
                // The version was 7 before the call. It is not restored after a failure, so a
                // caller who sends the records again sends the overwritten values.
                EXPECT_EQ(in.rs[2].base.sVersionID, -1) << "the records stay as they were sent";
            }
            // A case without a fixed expectation follows the kind: after a failed common binding
            // the resource item call writes its exit entry and the document call returns without
            // one.
            const bool exitEntry = c.exitEntry.value_or(k->commonBindCode == ZOR_RC_SQL_ERROR);
            EXPECT_EQ(log().find("lRC=" + std::to_string(code)) != std::string::npos, exitEntry) << log();
            if (c.procRc == 0 && c.reply) {
                EXPECT_NE(log().find("ZOR Data Stream Parse Error."), std::string::npos);
            }
        }
    }
}

// The keys and tokens in the inputs and in the server's replies contain the word SECRET, so a
// single search covers them in both directions. Success and parse failure are both run, since a
// failure may log parts of the reply.
TEST_F(PrepareCreateTest, NoKeyOrTokenInTheTraceAtAnyLevel) {
    const short levels[] = {ZOR_TRACE_ENTRY_EXIT, ZOR_TRACE_FLOW,  ZOR_TRACE_DATA,       ZOR_TRACE_TIMING,
                            ZOR_TRACE_STREAM,     ZOR_TRACE_CACHE, ZOR_TRACE_CACHE_DETAIL, 0x7FFF};
    for (const Kind* k : {&kRSItem, &kDocPart}) {
        for (short level : levels) {
            for (bool malformed : {false, true}) {
                SCOPED_TRACE(std::string(k->name) + " level " + std::to_string(level) +
                             (malformed ? " malformed" : ""));
                resetServer();
                if (malformed) {
                    // A reply that breaks off after its first token: the failure is traced too.
                    st::Writer w;
                    // Two records are sent but the reply describes just one, so reading fails
                    // after a token has already been taken in. The two calls expect different
                    // element orders, hence the two streams.
                    if (k == &kRSItem)
                        w.text(53, "I")
                            .text(33, "C")
                            .i16(107, 1)
                            .i32(138, 1)
                            .text(92, "SECRET-OBJECT-TOKEN-X")
                            .i16(76, 0);
                    else
                        w.text(53, "D").i16(107, 1).text(33, "C").i32(138, 1).i16(68, 0).i16(173, 1)
                            .text(92, "SECRET-OBJECT-TOKEN-X").i16(76, 0).i16(150, 0);
                    const st::Encoded reply = w.finish();
                    // The reply is captured by value because it goes out of scope at the end of
                    // this block, before run triggers the handler.
                    server.onCall(k->procedure, [reply](zorls::Call& c) {
                        c.set(17, std::string("SECRET-TRAN-TOKEN-X"));
                        c.setStream(12, reply);
                    });
                }
                ZORTraceInit(conn, level, 0, 0, nullptr);
                Inputs in;
                _ZORRC_STRUCT rc{};
                EXPECT_EQ(run(*k, in, 2, rc), malformed ? ZOR_RC_STREAM_ELEMENT_MISMATCH : 0);
                const std::string l = log();
                EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
                // The absence of a secret alone could mean that the stream was not traced. The
                // placeholder shows that the elements were logged and their content masked.
                if (level == ZOR_TRACE_STREAM) {
                    EXPECT_NE(l.find("Char: [hidden] size="), std::string::npos) << l;
                }
                // A malformed reply hands back no result, so there is nothing to release.
                if (!malformed) release(*k, rc, 2);
            }
        }
    }
    ZORTraceInit(conn, 0, 0, 0, nullptr);
}

}  // namespace
