// The six instruct write calls (preparing updates of resource items and documents, batch item and
// document writes) and the storage-management token against the test server's item family: the
// settings each call differs in, the records as the server reads them, the class arrays, the
// results and their blocks, the refusals.
#include <climits>
#include <cstdlib>
#include <functional>

#include "items/doccalls.h"
#include "itemwrites_fixture.h"

namespace {

using namespace writetest;
using zorls::Value;
namespace in = zor::instruct;

// One call and the settings it is told apart by.
struct Kind {
    const char* name;
    // Also the key under which the server's log, the injected refusals and the onCall handlers
    // find the call.
    const char* procedure;
    SQLSMALLINT tokenIo;     // how marker 17 is bound
    bool fixedTranFlag;      // marker 15 is 1, else the connection's sTran
    int32_t commonBindCode;  // a failed binding of markers 1 to 9
    bool failingInParam2;    // a failed procedure's request number in lParam2 too
    bool commitFirst;        // committed before the reply is read
    bool readsClasses;       // the array of shorts is checked
    // Runs the call on n records of the batch (classes: the array of shorts, when it takes one).
    int32_t (*run)(_ZORCONNECTSTRUCT*, _ZOR_STRUCT_SESSION*, Batch&, short*, short*, _ZORRC_STRUCT&);
    // Gives the address of the i-th record the caller passed in. A call that refuses a record has
    // to return exactly that address in pParam1, so the tests compare pointers and not contents.
    void* (*record)(Batch&, int);
    // Frees the result list of a successful call for the given number of records. It must match
    // the call's output layout, and it is not for a failed call, where pParam1 may point at a
    // record of the batch.
    void (*release)(void*, short);
};

void releaseRS(void* p, short n) { in::freeRSItemList(static_cast<_ZOR_RSITEM_OUTSTRUCT*>(p), n); }
void releaseItems(void* p, short n) { in::freeItemOutList(static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(p), n); }
void releaseDocs(void* p, short n) { in::freeDocPartOutList(static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(p), n); }

// Written through its address by the lambdas below. run() presets it to -5, so that the 1 seen
// afterwards must come from the call.
int32_t library = 0;  // *plLibraryID of the last run

// The settings of each call, then how it is called.
const Kind kPrepUpdRS{.name = "ZORPrepareUpdateRSItem", .procedure = "ZORPREPUPDRSITEM",
                      .tokenIo = SQL_PARAM_INPUT_OUTPUT, .fixedTranFlag = false, .commonBindCode = ZOR_RC_SQL_ERROR,
                      .failingInParam2 = true, .commitFirst = false, .readsClasses = false,
                      .run = [](auto* c, auto* s, Batch& b, short* n, short*, _ZORRC_STRUCT& rc) {
                          // This call takes no array of shorts; the unnamed parameter keeps the
                          // signature equal to the others, so that one loop can run every kind.
                          return ZORPrepareUpdateRSItem(c, s, &library, n, b.updates, &rc);
                      },
                      .record = [](Batch& b, int i) -> void* { return &b.updates[i]; }, .release = releaseRS};
// The same settings as kUpdateDocPart, on the same changedDocs records; the two differ in function
// and procedure.
const Kind kPrepUpdDoc{.name = "ZORPrepareUpdateDocPart", .procedure = "ZORPREPUPDDOCPART",
                       .tokenIo = SQL_PARAM_OUTPUT, .fixedTranFlag = true, .commonBindCode = ZOR_RC_SQL_ERROR,
                       .failingInParam2 = true, .commitFirst = false, .readsClasses = true,
                       .run = [](auto* c, auto* s, Batch& b, short* n, short* classes, _ZORRC_STRUCT& rc) {
                           return ZORPrepareUpdateDocPart(c, s, &library, n, b.changedDocs, classes, &rc);
                       },
                       .record = [](Batch& b, int i) -> void* { return &b.changedDocs[i]; }, .release = releaseDocs};
// The one kind that commits before it reads the reply. An unreadable reply therefore loses the
// results but not the new items, and a failed commit leaves the connection's transaction id as it
// was. The call also takes the classes ahead of the records, unlike the other kinds with an array.
const Kind kCreateItems{.name = "ZORCreateItems", .procedure = "ZORCREATEITEMS", .tokenIo = SQL_PARAM_OUTPUT,
                        .fixedTranFlag = true, .commonBindCode = ZOR_RC_BIND_COMMON_PARMS_ERROR,
                        .failingInParam2 = false, .commitFirst = true, .readsClasses = true,
                        .run = [](auto* c, auto* s, Batch& b, short* n, short* classes, _ZORRC_STRUCT& rc) {
                            return ZORCreateItems(c, s, &library, n, classes, b.items, &rc);
                        },
                        .record = [](Batch& b, int i) -> void* { return &b.items[i]; }, .release = releaseItems};
// This call accepts an array of shorts but does not check it, which is why readsClasses is false
// though the array is passed on. It is the one document call that sends the connection's own
// transaction flag.
const Kind kCreateDocPart{.name = "ZORCreateDocPart", .procedure = "ZORCREATEDOCPART", .tokenIo = SQL_PARAM_OUTPUT,
                          .fixedTranFlag = false, .commonBindCode = ZOR_RC_BIND_COMMON_PARMS_ERROR,
                          .failingInParam2 = false, .commitFirst = false, .readsClasses = false,
                          .run = [](auto* c, auto* s, Batch& b, short* n, short* classes, _ZORRC_STRUCT& rc) {
                              return ZORCreateDocPart(c, s, &library, n, b.newDocs, classes, &rc);
                          },
                          .record = [](Batch& b, int i) -> void* { return &b.newDocs[i]; }, .release = releaseDocs};
const Kind kUpdateDocPart{.name = "ZORUpdateDocPart", .procedure = "ZORUPDATEDOCPART", .tokenIo = SQL_PARAM_OUTPUT,
                          .fixedTranFlag = true, .commonBindCode = ZOR_RC_SQL_ERROR, .failingInParam2 = true,
                          .commitFirst = false, .readsClasses = true,
                          .run = [](auto* c, auto* s, Batch& b, short* n, short* classes, _ZORRC_STRUCT& rc) {
                              return ZORUpdateDocPart(c, s, &library, n, b.changedDocs, classes, &rc);
                          },
                          .record = [](Batch& b, int i) -> void* { return &b.changedDocs[i]; },
                          .release = releaseDocs};
// Marker 17 goes both ways, as in kPrepUpdRS, and the same update records are used. The difference
// is the result: a list of common items, so releaseItems and not releaseRS has to free it.
const Kind kUpdateItems{.name = "ZORUpdateItems", .procedure = "ZORUPDATEITEMS", .tokenIo = SQL_PARAM_INPUT_OUTPUT,
                        .fixedTranFlag = false, .commonBindCode = ZOR_RC_SQL_ERROR, .failingInParam2 = true,
                        .commitFirst = false, .readsClasses = true,
                        .run = [](auto* c, auto* s, Batch& b, short* n, short* classes, _ZORRC_STRUCT& rc) {
                            return ZORUpdateItems(c, s, &library, n, b.updates, classes, &rc);
                        },
                        .record = [](Batch& b, int i) -> void* { return &b.updates[i]; }, .release = releaseItems};

// The storage-management token: the resource-item update preparation under another procedure.
const Kind kPrepSMSToken{.name = "ZORPrepareSMSToken", .procedure = "ZORPREPSMSTOKEN",
                         .tokenIo = SQL_PARAM_INPUT_OUTPUT, .fixedTranFlag = false, .commonBindCode = ZOR_RC_SQL_ERROR,
                         .failingInParam2 = true, .commitFirst = false, .readsClasses = false,
                         .run = [](auto* c, auto* s, Batch& b, short* n, short*, _ZORRC_STRUCT& rc) {
                             // Runs on the same b.updates as ZORPrepareUpdateRSItem and returns
                             // the same record layout, which lets a later test compare the two
                             // streams byte for byte.
                             return ZORPrepareSMSToken(c, s, &library, n, b.updates, &rc);
                         },
                         .record = [](Batch& b, int i) -> void* { return &b.updates[i]; }, .release = releaseRS};

// Pointers and not copies, because classesOf() and the test of the class arrays recognise a kind
// by its address.
const Kind* const kKinds[] = {&kPrepUpdRS,     &kPrepUpdDoc,  &kCreateItems, &kCreateDocPart,
                              &kUpdateDocPart, &kUpdateItems, &kPrepSMSToken};

// The array of shorts a call of this kind is given.
short* classesOf(const Kind& k, Batch& b) {
    // The document calls get docClasses, the item calls classes. For a kind that takes no array
    // the choice does not matter, since its lambda drops it.
    if (&k == &kPrepUpdDoc || &k == &kUpdateDocPart || &k == &kCreateDocPart) return b.docClasses;
    return b.classes;
}

class BatchWritesTest : public ItemWritesTest {
protected:
    int32_t run(const Kind& k, Batch& b, short n, _ZORRC_STRUCT& rc) {
        library = -5;
        return k.run(conn, &session, b, &n, classesOf(k, b), rc);
    }
    std::vector<std::string> received(const Kind& k) const { return DocumentsTest::received(k.procedure, 12); }
};

// ---- what sets the calls apart ---------------------------------------------------------------

TEST_F(BatchWritesTest, EachCallIsOneRowOfSettings) {
    // Marker 5 stands for the group of 1 to 9, whose failed binding a kind reports with its
    // commonBindCode.
    const zorls::Fault bindCommon = zorls::Fault(zorls::Step::Bind, SQL_ERROR, "HY003", -99).at(5);
    const zorls::Fault commit(zorls::Step::Commit, SQL_ERROR, "40001", -911);
    const std::string oldTran = "TRAN-OF-THE-CONNECTION";
    const std::string serverTran = "TRAN0000000000000000000001";
    for (const Kind* k : kKinds) {
        SCOPED_TRACE(k->name);

        // Success: the markers, the transaction id taken, the results handed back.
        resetServer();
        // With the connection's flag at 0, marker 15 tells the kinds apart: 1 from those that send
        // a fixed flag, 0 from those that pass on sTran. With sTran at 1 the two would look the
        // same.
        conn->sTran = 0;
        conn->szTranID[0] = '\0';
        Batch b;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(run(*k, b, 3, rc), 0) << log();
        const zorls::Event* e = server.log().lastExecute(k->procedure);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(server.log().statements().back(),
                  "CALL \"" + std::string(k->procedure) + "\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        EXPECT_EQ(library, 1);
        // Inputs are counted from 0 and markers from 1, so inputs[9] is marker 10, inputs[14]
        // marker 15 and inputs[16] marker 17.
        EXPECT_EQ(e->inputs[9], Value(1)) << "library id";
        EXPECT_EQ(e->inputs[10], Value(3)) << "number of records";
        EXPECT_EQ(e->inputs[14], Value(k->fixedTranFlag ? 1 : 0)) << "transaction flag";
        const std::vector<zorls::Binding> bindings = server.log().bindings(e->statement);
        ASSERT_EQ(bindings.size(), 17u);
        EXPECT_EQ(bindings[16].ioType, k->tokenIo);
        EXPECT_EQ(bindings[16].columnSize, 256u);
        if (k->tokenIo == SQL_PARAM_INPUT_OUTPUT) {
            EXPECT_EQ(e->inputs[16], Value("")) << "sent empty";
        }
        EXPECT_STREQ(conn->szTranID, serverTran.c_str());
        EXPECT_NE(rc.pParam1, nullptr);
        // The value -1 means that no record is to blame; 0 could not say so, since it is the index
        // of the first record.
        EXPECT_EQ(rc.lParam1, -1);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(server.log().commits(), 1);
        expectCleanServer();
        k->release(rc.pParam1, 3);

        // A failed binding of the common markers.
        resetServer();
        server.inject(bindCommon);
        rc = {};
        EXPECT_EQ(run(*k, b, 3, rc), k->commonBindCode);
        EXPECT_TRUE(server.log().calls().empty());
        // The exit entry with the code is written where the code is ZOR_RC_SQL_ERROR. The kinds
        // that return ZOR_RC_BIND_COMMON_PARMS_ERROR leave none, so for them traced() has to be
        // false here.
        EXPECT_EQ(traced("lRC=" + std::to_string(k->commonBindCode)), k->commonBindCode == ZOR_RC_SQL_ERROR) << log();

        // The procedure refuses the second record.
        resetServer();
        // A known id is planted so that a failed procedure can be seen to leave it alone. After a
        // success the server's id would stand here.
        std::strcpy(conn->szTranID, oldTran.c_str());
        fail(k->procedure, 500, 14, 1);
        rc = {};
        EXPECT_EQ(run(*k, b, 3, rc), 500);
        EXPECT_EQ(rc.lParam1, 1);
        EXPECT_EQ(rc.lParam2, k->failingInParam2 ? 1 : -1);
        // On this refusal pParam1 points at the caller's own second record, index 1, so there is
        // nothing to release.
        EXPECT_EQ(rc.pParam1, k->record(b, 1));
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_STREQ(conn->szTranID, oldTran.c_str());
        EXPECT_TRUE(traced("lRC=500")) << log();

        // A reply that cannot be read after the procedure did its work: kept when committed first.
        resetServer();
        // The handler leaves a row in WORK as a sign of the procedure's work, returns a
        // transaction id in marker 17 (index 16) and a reply of a single text element, which does
        // not fit what the calls parse. Whether the row survives then shows a commit or a
        // rollback.
        server.onCall(k->procedure, [](zorls::Call& c) {
            c.tables().insert("WORK", {1});
            c.set(16, std::string("TRAN-OF-THE-SERVER"));
            c.setStream(12, st::Writer().text(53, "X").finish());
        });
        rc = {};
        EXPECT_EQ(run(*k, b, 3, rc), ZOR_RC_STREAM_ELEMENT_MISMATCH);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(server.log().commits(), k->commitFirst ? 1 : 0);
        EXPECT_EQ(server.log().rollbacks(), k->commitFirst ? 0 : 1);
        EXPECT_EQ(server.table("WORK").size(), k->commitFirst ? 1u : 0u);
        // The id is taken even though the reply fails to parse, whether the work was committed or
        // rolled back.
        EXPECT_STREQ(conn->szTranID, "TRAN-OF-THE-SERVER");
        EXPECT_TRUE(traced("ZOR Data Stream Parse Error.")) << log();
        EXPECT_EQ(server.log().unendedCalls(), "");

        // A failed commit hands nothing back; committing first, the transaction id is not taken.
        resetServer();
        conn->szTranID[0] = '\0';
        server.inject(commit);
        rc = {};
        EXPECT_EQ(run(*k, b, 3, rc), ZOR_RC_SQL_ERROR);
        EXPECT_EQ(rc.pParam1, nullptr);
        // The id is copied before the commit, except where the commit comes first: there the
        // failure ends the call with the id still empty.
        EXPECT_STREQ(conn->szTranID, k->commitFirst ? "" : serverTran.c_str());
        // No fault left over proves that the commit was really tried, so the code came from it and
        // not from an earlier step.
        EXPECT_EQ(server.pendingFaults(), 0);
    }
}

// ---- the records as the server reads them --------------------------------------------------------

// The base item of a Batch record of the item type `type`, its views those of `family` (500, 700
// or 800: views family + 10 and family + 20), with or without its destroy flag.
std::vector<std::string> baseLines(int32_t semantic, int32_t family, int32_t type, const std::string& id,
                                   bool destroyFlag, int32_t acl = 40) {
    // A line is one stream element: number, type, length in bytes, value. The lists are compared
    // in order, so the sequence here is part of the check. For the family 500 the two view
    // elements are 510 and 520.
    std::vector<std::string> v = {"180 CHAR 3 \"8.1\"",
                                  "93 LONG 4 " + std::to_string(semantic),
                                  "55 LONG 4 " + std::to_string(type),
                                  "138 LONG 4 " + std::to_string(family + 10),
                                  "38 LONG 4 " + std::to_string(family + 20),
                                  "177 SHORT 2 0",
                                  "136 LONG 4 " + std::to_string(acl)};
    // The flag belongs between the ACL and the item id; of the calls checked with this helper,
    // ZORCreateItems is the one that sends it.
    if (destroyFlag) v.push_back("212 SHORT 2 0");
    append(v, {"53 CHAR " + std::to_string(id.size()) + " \"" + id + "\"", "33 CHAR 0 \"\"", "107 SHORT 2 1",
               "176 SHORT 2 0"});
    return v;
}

TEST_F(BatchWritesTest, TheItemTypeClassSelectsTheCreateFields) {
    // ZORCreateItems: class 0 sends the base item alone, class 1 the create fields, the replica and
    // the reference too; the items come back in the creation layout and stay in ITEMS.
    {
        Batch b;
        _ZOR_REPLICA_INSTRUCT replica{9, 10, 1};
        _ZOR_RUKREF_INSTRUCT ref{"RUK", 2, "U", "h", "c", "o", "REF-TOKEN", "a", "REF-KEY", 8, 80, 1, "p", 0, 0};
        b.items[1].sNumOfReplicas = 1;
        b.items[1].pReplica = &replica;
        b.items[1].bRUKRef = 1;
        b.items[1].pRUKRef = &ref;
        // Item 0 is made the plain one by changing its class and its item type together; item 1
        // keeps the class that brings the create fields.
        b.classes[0] = 0;
        b.bases[0].lItemTypeID = kPlainType;
        // The rule's first two columns, 4 and 6, equal the shorts that item 1 sends as elements
        // 174 and 175, and the reply then holds the rule's replica after the requested one.
        server.setTable("REPLICARULES", {{4, 6, 11, 12, 3, 2}});
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(run(kCreateItems, b, 2, rc), 0) << log();
        std::vector<std::string> expect = baseLines(1, kResourceType, kPlainType, itemId(0), true);
        append(expect, baseLines(1, kResourceType, kResourceType, itemId(1), true));
        // After the base item come the create fields: element 181 holds the replica count, 161,
        // 162 and 182 the one replica, and 100 says that the reference follows. Item 0 sends none
        // of these.
        append(expect,
               {"173 SHORT 2 1",   "174 SHORT 2 4",         "175 SHORT 2 6",
                "181 SHORT 2 1",   "161 SHORT 2 9",         "162 SHORT 2 10",
                "182 SHORT 2 1",   "100 SHORT 2 1",         "53 CHAR 3 \"RUK\"",
                "107 SHORT 2 2",   "105 CHAR 1 \"U\"",      "51 CHAR 1 \"h\"",
                "26 CHAR 1 \"c\"", "44 CHAR 1 \"o\"",       "92 CHAR 9 \"REF-TOKEN\"",
                "10 CHAR 1 \"a\"", "43 CHAR 7 \"REF-KEY\"", "87 DOUBLE 8 8.00000000000000000000000000000000e+00",
                "83 LONG 4 80",    "14 SHORT 2 1",          "84 CHAR 1 \"p\""});
        EXPECT_EQ(received(kCreateItems), expect);
        auto* r = static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(rc.pParam1);
        EXPECT_STREQ(r[0].szItemID, "ITEM0000000000000000000001");
        EXPECT_EQ(r[0].sRSTokenOutFlag, 0) << "no create fields, no token";
        ASSERT_EQ(r[1].sRSTokenOutFlag, 1);
        const _ZOR_RESOURCEURL_OUTSTRUCT& u = r[1].pRSTokenOut->pURLOut[0];
        EXPECT_STREQ(r[1].pRSTokenOut->szObjectToken, "SECRET-OBJECT-TOKEN-00000000000000000001");
        ASSERT_EQ(u.sNumOfReplicas, 2) << "the requested replica, then the rule's";
        // Replicas come back in one of two arrays: a creation fills pCrtReplica and leaves
        // pUpdReplica NULL, while the update layout in the next test does the opposite.
        ASSERT_NE(u.pCrtReplica, nullptr);
        EXPECT_EQ(u.pUpdReplica, nullptr);
        EXPECT_EQ(u.pCrtReplica[0].sRMCode, 9);
        EXPECT_EQ(u.pCrtReplica[1].sRMFlags, 3);
        EXPECT_EQ(itemRows("ITEM0000000000000000000002").size(), 1u);
        releaseItems(rc.pParam1, 2);
    }
    // ZORUpdateItems: class 0 sends no create fields, any other class (2 here) the five shorts, and
    // never a replica record whatever sNumOfReplicas says.
    {
        resetServer();
        server.setTable("ITEMTYPECLASSES", {{kResourceType, 2}});
        Batch b;
        // The count goes out as element 181 with the value 3, but no replica record follows it.
        b.items[1].sNumOfReplicas = 3;
        b.classes[0] = 0;
        b.bases[0].lItemTypeID = kPlainType;
        b.classes[1] = 2;
        // Item 0 asks for no new version: its element 106 is 0 and it stays at version 1, while
        // item 1 sends 1, gets version 2 and a second row in ITEMS.
        b.updates[0].sVersionFlag = 0;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(run(kUpdateItems, b, 2, rc), 0) << log();
        std::vector<std::string> expect = baseLines(1, kResourceType, kPlainType, itemId(0), false);
        append(expect, {"107 SHORT 2 2", "106 SHORT 2 0"});
        append(expect, baseLines(1, kResourceType, kResourceType, itemId(1), false));
        append(expect, {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 3", "100 SHORT 2 0",
                        "107 SHORT 2 2", "106 SHORT 2 1"});
        EXPECT_EQ(received(kUpdateItems), expect);
        auto* r = static_cast<_ZOR_COMMON_ITEM_OUTSTRUCT*>(rc.pParam1);
        EXPECT_EQ(r[0].sNewVersionID, 1) << "no new version";
        EXPECT_EQ(r[1].sNewVersionID, 2);
        ASSERT_EQ(r[1].sRSTokenOutFlag, 1);
        EXPECT_NE(r[1].pRSTokenOut->pURLOut, nullptr);
        EXPECT_EQ(itemRows(itemId(1)).size(), 2u) << "a row of the new version";
        EXPECT_EQ(itemRows(itemId(1)).back().token, r[1].pRSTokenOut->szObjectToken);
        releaseItems(rc.pParam1, 2);
    }
    expectCleanServer();
}

TEST_F(BatchWritesTest, ResourceItemUpdatesAlwaysGoWithTheirCreateFieldsAndComeBackInTheUpdateLayout) {
    // Two rules for the same 4 and 6, with a count of 0 in the request, so both replicas that come
    // back stem from the rules.
    server.setTable("REPLICARULES", {{4, 6, 11, 12, 3, 2}, {4, 6, 13, 14, 0, 1}});
    // The trace is opened wide so that the later search for SECRET means something: the object
    // tokens of the test server contain that word, and none may reach the log.
    ZORTraceInit(conn, 0x7FFF, 0, 0, nullptr);
    Batch b;
    b.bases[0].lItemTypeID = kPlainType;  // a class of 0 does not matter here
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(kPrepUpdRS, b, 1, rc), 0) << log();
    std::vector<std::string> expect = baseLines(1, kResourceType, kPlainType, itemId(0), false);
    append(expect, {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 0", "100 SHORT 2 0",
                    "107 SHORT 2 2", "106 SHORT 2 1"});
    EXPECT_EQ(received(kPrepUpdRS), expect);
    auto* r = static_cast<_ZOR_RSITEM_OUTSTRUCT*>(rc.pParam1);
    EXPECT_STREQ(r[0].szItemID, "ITEM-0");
    EXPECT_STREQ(r[0].szComponentID, "CMP-0");
    EXPECT_EQ(r[0].sNewVersionID, 2);
    EXPECT_EQ(r[0].lItemTypeViewID, 510);
    _ZOR_RSTOKEN_OUTSTRUCT* token = r[0].pRSTokenOut;
    ASSERT_EQ(token->sNumOfURLs, 1);
    _ZOR_RESOURCEURL_OUTSTRUCT& u = token->pURLOut[0];
    EXPECT_EQ(u.sRMCode, 4);
    EXPECT_STREQ(u.ObjectUpdated, "2024-05-02-10.00.00.000000");
    ASSERT_EQ(u.sNumOfReplicas, 2);
    EXPECT_EQ(u.pCrtReplica, nullptr);
    ASSERT_NE(u.pUpdReplica, nullptr);
    // The replicas are separate blocks, which is why the release further down frees them one by
    // one.
    EXPECT_NE(u.pUpdReplica[0].pReplica, u.pUpdReplica[1].pReplica);
    EXPECT_EQ(u.pUpdReplica[0].pReplica->sRMCode, 11);
    EXPECT_EQ(u.pUpdReplica[1].pReplica->sSMSCollCode, 14);
    EXPECT_EQ(u.pUpdReplica[1].pReplica->sPriority, 1);
    EXPECT_STREQ(u.pUpdReplica[1].ObjectUpdated, "2024-05-02-10.00.00.000000");
    EXPECT_EQ(itemRows(itemId(0)).back().token, token->szObjectToken);
    const std::string l = log();
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    // Block by block, as an application releases them.
    for (int k = 0; k < 2; ++k) std::free(u.pUpdReplica[k].pReplica);
    // The order runs from the inside out. `u` lies in the array token->pURLOut, and that array is
    // reached through the token, so freeing an outer block first would mean reading the inner
    // pointers from freed memory.
    std::free(u.pUpdReplica);
    std::free(token->pURLOut);
    std::free(token);
    std::free(r);
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    expectCleanServer();
}

TEST_F(BatchWritesTest, TheStorageManagementTokenSendsTheResourceItemUpdateStreamByteForByte) {
    // Item 1 with a component tree (a text attribute measured by its length, a child type), a
    // reference and a replica count: everything the update-item encoder sends.
    Batch b;
    // The attribute is given the length 3 while its text has six characters; the stream must carry
    // "abc" with length 3 and not run on to the terminator.
    _ZOR_ATTRIBUTEVALUE_INSTRUCT attr{7, 0, 3, ATTRTYPE_VARCHAR, {}};
    attr.AttributeValue.pszValue = const_cast<char*>("abcdef");
    _ZOR_COMPONENT_INSTRUCT child{ACTION_ADD, "", "ROOT", 0, nullptr, 0, nullptr};
    _ZOR_CHILDTYPE_INSTRUCT childType{530, 520, 1, &child};
    // The tree is built from the inside because each level keeps a pointer to the one below: root
    // to child type to child. These locals must stay in place for both calls, which send the same
    // batch.
    _ZOR_COMPONENT_INSTRUCT root{ACTION_UPDATE, "ROOT", "", 1, &attr, 1, &childType};
    _ZOR_RUKREF_INSTRUCT ref{"RUK", 2, "U", "h", "c", "o", "REF-TOKEN", "a", "REF-KEY", 8, 80, 1, "p", 0, 0};
    b.bases[1].bComponent = 1;
    b.bases[1].pComponent = &root;
    b.items[1].sNumOfReplicas = 2;
    b.items[1].bRUKRef = 1;
    b.items[1].pRUKRef = &ref;
    // Joins the CLOB and the BLOB as sent, with a bar between them. When nothing was executed it
    // gives a readable text, so that the comparison fails instead of following a null event.
    auto sentBytes = [&](const Kind& k) {
        const zorls::Event* e = server.log().lastExecute(k.procedure);
        return e ? e->inputs[11].bytes() + "|" + e->inputs[12].bytes() : std::string("not executed");
    };

    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(kPrepUpdRS, b, 2, rc), 0) << log();
    // Copied into a string now, because the server is reset before the second call.
    const std::string resourceItemStream = sentBytes(kPrepUpdRS);
    releaseRS(rc.pParam1, 2);

    resetServer();
    ZORTraceInit(conn, ZOR_TRACE_DATA | ZOR_TRACE_FLOW | ZOR_TRACE_TIMING, 0, 0, nullptr);
    rc = {};
    ASSERT_EQ(run(kPrepSMSToken, b, 2, rc), 0) << log();
    EXPECT_EQ(sentBytes(kPrepSMSToken), resourceItemStream);
    std::vector<std::string> expect = baseLines(1, kResourceType, kResourceType, itemId(0), false);
    append(expect, {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 0", "100 SHORT 2 0",
                    "107 SHORT 2 2", "106 SHORT 2 1"});
    std::vector<std::string> second = baseLines(1, kResourceType, kResourceType, itemId(1), false);
    // Element 176 is the last base line and says that a component tree follows, so it turns from 0
    // to 1 for item 1.
    second.back() = "176 SHORT 2 1";
    append(expect, second);
    // The tree is sent depth first: the root, its one attribute, the pair 530 and 520 of the child
    // type, then the child. After it come the create fields with the reference, and last the two
    // version elements.
    append(expect, {"15 SHORT 2 2",       "33 CHAR 4 \"ROOT\"",    "77 CHAR 0 \"\"",         "69 SHORT 2 1",
                    "16 LONG 4 7",        "36 LONG 4 0",           "18 LONG 4 3",            "19 SHORT 2 448",
                    "20 CHAR 3 \"abc\"",  "68 SHORT 2 1",          "38 LONG 4 530",          "38 LONG 4 520",
                    "70 SHORT 2 1",       "15 SHORT 2 1",          "33 CHAR 0 \"\"",         "77 CHAR 4 \"ROOT\"",
                    "69 SHORT 2 0",       "68 SHORT 2 0",          "173 SHORT 2 1",          "174 SHORT 2 4",
                    "175 SHORT 2 6",      "181 SHORT 2 2",         "100 SHORT 2 1",          "53 CHAR 3 \"RUK\"",
                    "107 SHORT 2 2",      "105 CHAR 1 \"U\"",      "51 CHAR 1 \"h\"",        "26 CHAR 1 \"c\"",
                    "44 CHAR 1 \"o\"",    "92 CHAR 9 \"REF-TOKEN\"", "10 CHAR 1 \"a\"",        "43 CHAR 7 \"REF-KEY\"",
                    "87 DOUBLE 8 8.00000000000000000000000000000000e+00", "83 LONG 4 80", "14 SHORT 2 1",
                    "84 CHAR 1 \"p\"",    "107 SHORT 2 2",         "106 SHORT 2 1"});
    EXPECT_EQ(received(kPrepSMSToken), expect);

    // The results are those of the resource-item preparation; the server's items stay as they were.
    auto* r = static_cast<_ZOR_RSITEM_OUTSTRUCT*>(rc.pParam1);
    EXPECT_STREQ(r[1].szItemID, "ITEM-1");
    // Unlike ZORPrepareUpdateRSItem, the token call makes no new version: the number stays 1 and
    // ITEMS keeps one row, although both calls sent the same bytes.
    EXPECT_EQ(r[1].sNewVersionID, 1);
    ASSERT_NE(r[1].pRSTokenOut, nullptr);
    EXPECT_EQ(r[1].pRSTokenOut->pURLOut[0].sRMCode, 4);
    EXPECT_EQ(itemRows(itemId(1)).size(), 1u);
    releaseRS(rc.pParam1, 2);

    // Only the three texts that name the call differ from the resource-item preparation's.
    EXPECT_TRUE(traced("ZORPrepSMSToken Input")) << log();
    EXPECT_TRUE(traced("Call ZORPrepSMSToken SP")) << log();
    EXPECT_TRUE(traced("msec End of ZORPrepSMSToken()")) << log();
    EXPECT_TRUE(traced("Parse returned RSItem CLOB..")) << log();
    EXPECT_FALSE(traced("PrepareUpdateRSItem")) << log();
    EXPECT_FALSE(traced("SECRET")) << log();
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    expectCleanServer();
}

TEST_F(BatchWritesTest, DocumentsWithPartsCreatedUpdatedAndListed) {
    // Created with their trees and references (the preparation sends neither).
    Batch b;
    _ZOR_COMPONENT_INSTRUCT root{ACTION_ADD, "", "", 0, nullptr, 0, nullptr};
    _ZOR_RUKREF_INSTRUCT ref{"RUK", 2, "U", "h", "c", "o", "REF-TOKEN", "a", "REF-KEY", 8, 80, 1, "p", 0, 0};
    b.docBases[0].bComponent = 1;
    b.docBases[0].pComponent = &root;
    b.partItems[0].bRUKRef = 1;
    b.partItems[0].pRUKRef = &ref;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(run(kCreateDocPart, b, 1, rc), 0) << log();
    std::vector<std::string> expect = baseLines(2, kDocType, kDocType, docId(0), false);
    expect.back() = "176 SHORT 2 1";
    append(expect, {"15 SHORT 2 1", "33 CHAR 0 \"\"", "77 CHAR 0 \"\"", "69 SHORT 2 0", "68 SHORT 2 0", "150 SHORT 2 1",
                    "15 SHORT 2 1", "149 LONG 4 1"});
    append(expect, baseLines(3, kPartType, kPartType, partId(0), false, 41));
    append(expect,
           {"173 SHORT 2 1", "174 SHORT 2 4", "175 SHORT 2 6", "181 SHORT 2 0", "100 SHORT 2 1", "53 CHAR 3 \"RUK\""});
    std::vector<std::string> got = received(kCreateDocPart);
    // Just the front of the list is compared. The size check must come first, because resize()
    // would pad a shorter list with empty lines.
    ASSERT_GE(got.size(), expect.size());
    got.resize(expect.size());
    EXPECT_EQ(got, expect);
    auto* created = static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(rc.pParam1);
    // The ids are copied into strings before the release, as the update below needs them
    // afterwards.
    const std::string newDoc = created[0].pDocItemOut->szItemID;
    const std::string newPart = created[0].pPartOut[0].pPartItemOut->szItemID;
    EXPECT_EQ(newDoc, "DOCP0000000000000000000001");
    EXPECT_EQ(newPart, "PART0000000000000000000002");
    EXPECT_EQ(created[0].pPartOut[0].pPartItemOut->sRSTokenOutFlag, 1);
    releaseDocs(rc.pParam1, 1);

    // Updated: a new version of the document, its part changed and one added.
    _ZOR_PART_INSTRUCT parts[2] = {b.changedParts[0], b.newParts[1]};
    // The batch's own ids are replaced, because the update has to aim at the document and the part
    // just created.
    std::strcpy(b.docBases[0].szItemID, newDoc.c_str());
    b.docBases[0].bComponent = 0;
    std::strcpy(b.partBases[0].szItemID, newPart.c_str());
    // Two parts: the first changes the created one, the second adds a new one, which is why the
    // reply gives sAction 1 at index 1 and the table of contents counts two.
    b.changedDocs[0] = {&b.docUpdates[0], 2, parts};
    rc = {};
    ASSERT_EQ(run(kUpdateDocPart, b, 1, rc), 0) << log();
    auto* updated = static_cast<_ZOR_COMMON_DOCPART_OUTSTRUCT*>(rc.pParam1);
    EXPECT_EQ(updated[0].pDocItemOut->sNewVersionID, 2);
    ASSERT_EQ(updated[0].sNumOfParts, 2);
    const _ZOR_COMMON_ITEM_OUTSTRUCT* changed = updated[0].pPartOut[0].pPartItemOut;
    EXPECT_EQ(changed->sNewVersionID, 2);
    ASSERT_EQ(changed->sRSTokenOutFlag, 1);
    EXPECT_STREQ(changed->pRSTokenOut->pURLOut[0].ObjectUpdated, "2024-05-02-10.00.00.000000");
    EXPECT_EQ(updated[0].pPartOut[1].sAction, 1);
    releaseDocs(rc.pParam1, 1);

    // The table of contents of the documents family sees both parts.
    _ZORDOCTOC_STRUCT toc{};
    std::strcpy(toc.szDocItemID, newDoc.c_str());
    short docs = 1;
    rc = {};
    ASSERT_EQ(ZORGetDocTOC(conn, &session, &docs, &toc, &rc), 0) << log();
    auto* list = static_cast<_ZORDOCTOC_OUTPUT_STRUCT*>(rc.pParam1);
    EXPECT_EQ(list[0].sDocVersionID, 2);
    EXPECT_EQ(list[0].sNumOfParts, 2);
    zor::freeDocTOCList(list, 1);
    expectCleanServer();
}

// ---- refusals ------------------------------------------------------------------------------------

TEST_F(BatchWritesTest, ArraysOfShortsAreCheckedWithTheCount) {
    NoAccessPage page;
    short* ending = page.lastReadable<short>();  // the second class lies in unreadable memory
    *ending = 1;
    for (const Kind* k : kKinds) {
        for (short* classes : {static_cast<short*>(nullptr), ending}) {
            SCOPED_TRACE(std::string(k->name) + (classes ? " cut short" : " NULL"));
            resetServer();
            Batch b;
            short n = 2;
            _ZORRC_STRUCT rc{};
            library = 0;
            // Calls the kind directly and not through run(), which would choose the batch's own
            // good array.
            const int32_t code = k->run(conn, &session, b, &n, classes, rc);
            // These kinds succeed with a NULL or partly unreadable array, so their results have to
            // be released before the next round.
            if (!k->readsClasses) {
                EXPECT_EQ(code, 0) << "accepted and not read";
                k->release(rc.pParam1, n);
                continue;
            }
            EXPECT_EQ(code, ZOR_RC_INVALID_PARAMETER);
            // The library id was 0 and is set to 1 even though the call is refused.
            EXPECT_EQ(library, 1);
            EXPECT_EQ(rc.lParam1, -1);
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_TRUE(server.log().calls().empty());
            const char* message = k == &kCreateItems ? "Exit - Invalid pointer - *psStartRSItemFlag."
                                                     : "Exit - Invalid pointer - *psItemTypeClass.";
            EXPECT_TRUE(traced(message)) << log();
            EXPECT_FALSE(traced("lRC=")) << "no exit entry";
        }
    }
}

TEST_F(BatchWritesTest, RecordsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        const Kind& kind;
        std::function<void(Batch&)> change;
        int32_t code;
        // The zero-based record to blame, expected in lParam1; -1 when the fault lies with the
        // call itself, as with the negative count, and then pParam1 is NULL.
        int index;
        const char* message;
        short count = 3;
    };
    const std::vector<Case> cases = {
        {"check-in/out 2 of the second item", kUpdateItems, [](Batch& b) { b.bases[1].bCheckInOut = 2; }, 7123, 1,
         "Error Invalid pItem->pCreateItem->pBaseItem->bCheckInOut."},
        {"no create item of the third", kPrepUpdRS, [](Batch& b) { b.updates[2].pCreateItem = nullptr; }, 7123, 2,
         "Error - Invalid pointer: pItem->pCreateItem."},
        {"an attribute type outside the table", kUpdateItems,
         [](Batch& b) {
             // Static, because the batch keeps pointers to both after the lambda has returned, and
             // the call reads them later.
             static _ZOR_ATTRIBUTEVALUE_INSTRUCT attr{1, 0, 4, ATTRTYPE_ROWID, {}};
             static _ZOR_COMPONENT_INSTRUCT root{ACTION_UPDATE, "C", "", 1, &attr, 0, nullptr};
             b.bases[2].bComponent = 1;
             b.bases[2].pComponent = &root;
         },
         ZOR_RC_UNSUPPORTED_ATTR_TYPE, 2, "ZOR datastream build error"},
        {"a part making a version of a document that makes none", kPrepUpdDoc,
         [](Batch& b) { b.docUpdates[1].sVersionFlag = 0; }, 7123, 1,
         "Versioning of parts only but not the document is invalid"},
        {"no base item of a new item", kCreateItems, [](Batch& b) { b.items[0].pBaseItem = nullptr; }, 7123, 0,
         "Error - Invalid pointer: pItem->pBaseItem."},
        {"a negative count", kCreateDocPart, [](Batch&) {}, 7123, -1, "Exit - Invalid value - *psNumOfItems < 0.", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + ": " + c.what);
        resetServer();
        Batch b;
        c.change(b);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(run(c.kind, b, c.count, rc), c.code);
        EXPECT_EQ(rc.lParam1, c.index);
        EXPECT_EQ(rc.pParam1, c.index < 0 ? nullptr : c.kind.record(b, c.index));
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_TRUE(server.log().calls().empty());
        // The refusal comes before any transaction work, so there is nothing to end: not even a
        // rollback is sent.
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        EXPECT_TRUE(traced(c.message)) << log();
        EXPECT_FALSE(traced("lRC=")) << "no exit entry";
    }
}

TEST_F(BatchWritesTest, ManyItemUpdatesAreCheckedInAFewProbes) {
    // Returns how many memory probes one call on n items costs, as the difference of the counter
    // around the call. Contiguous arrays can be probed as whole ranges, so the cost must not grow
    // with n from 2 on.
    auto probes = [&](short n) {
        resetServer();
        // The vectors get their full size up front and never grow, because items point into bases
        // and updates into items.
        std::vector<_ZOR_CREATE_BASEITEM_INSTRUCT> bases(static_cast<size_t>(n));
        std::vector<_ZOR_CREATE_ITEM_INSTRUCT> items(static_cast<size_t>(n));
        std::vector<_ZOR_UPDATE_ITEM_INSTRUCT> updates(static_cast<size_t>(n));
        std::vector<short> classes(static_cast<size_t>(n), 1);
        std::vector<Row> rows;
        for (size_t i = 0; i < updates.size(); ++i) {
            StoredItem s = storedItem(static_cast<int>(i));
            rows.push_back(s.row());
            std::strcpy(bases[i].szItemID, s.id.c_str());
            bases[i].lItemTypeID = kResourceType;
            items[i] = {&bases[i], 0, 4, 6, 0, nullptr, 0, nullptr};
            updates[i] = {&items[i], 1, 0};
        }
        server.setTable("ITEMS", rows);
        int32_t lib = 0;
        _ZORRC_STRUCT rc{};
        const uint64_t before = zor::probeCalls();
        EXPECT_EQ(ZORUpdateItems(conn, &session, &lib, &n, updates.data(), classes.data(), &rc), 0) << log();
        // Read before the release, so that the call alone is counted.
        const uint64_t calls = zor::probeCalls() - before;
        releaseItems(rc.pParam1, n);
        return calls;
    };
    // The class array costs a probe of its own once it holds more than one class.
    EXPECT_EQ(probes(100), probes(2));
    // The handles with the counts and the first class; the records with the other classes; their
    // create items; their base items.
    EXPECT_EQ(probes(50), 4u);
}

TEST_F(BatchWritesTest, NoRecordsGiveAnEmptyResult) {
    for (const Kind* k : kKinds) {
        SCOPED_TRACE(k->name);
        resetServer();
        Batch b;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(run(*k, b, 0, rc), 0) << log();
        EXPECT_NE(server.log().lastExecute(k->procedure), nullptr) << "the procedure still runs";
        EXPECT_NE(rc.pParam1, nullptr) << "one zeroed record";
        // No records still give one block, with no lists below it to release, so plain free() is
        // enough.
        std::free(rc.pParam1);
    }
}

}  // namespace
