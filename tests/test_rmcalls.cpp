// The calls resource managers make (ZORGetReplicas, ZORGetItemsToDelete, ZORRMImportReplica,
// ZORRMCheckOut, ZORUpdateRMObject) against the test server's "rm-calls" family: the request
// streams and markers as the server reads them, the rows and replies handed back, the counts and
// fields the server returns held to what came back, the codes that commit and those that roll back,
// and the argument checks.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "itemserver.h"
#include "objectserver.h"
#include "runtime/stream.h"
#include "storage_fixture.h"

namespace {

using namespace storagetest;
namespace obj = zorls::objects;
using itemtest::NoAccessPage;
using zorls::ResultSet;
using zorls::Row;

// Both stamps have exactly 26 characters, the width of the CREATED and UPDATED columns. They
// differ from each other so that a swap of the two fields shows up in the comparisons.
constexpr const char* kCreated = "2024-01-01-10.00.00.000001";
constexpr const char* kUpdated = "2024-01-02-10.00.00.000002";

// Placements of the tests: ITEM-A version 1 on resource manager 1 collection 1 and on 4/6 (a
// replica), ITEM-B version 2 on 1/1, ITEM-C (never asked for) on 1/1.
std::vector<Row> seededReplicas() {
    // The fields run item, version, resource manager, collection, resource flag, length, created,
    // updated, priority, RM flags, object name. The second row has flag 0 and priority 1 and the
    // first has RM flags 3, and later tests read these odd values back to prove that each column
    // lands in its own field.
    return {obj::Replica{"ITEM-A", 1, 1, 1, 1, 100, kCreated, kUpdated, 0, 3, "OBJ-A"}.row(),
            obj::Replica{"ITEM-A", 1, 4, 6, 0, 100, kCreated, kUpdated, 1, 0, "OBJ-A"}.row(),
            obj::Replica{"ITEM-B", 2, 1, 1, 1, 7, kCreated, kUpdated, 0, 0, "OBJ-B"}.row(),
            obj::Replica{"ITEM-C", 1, 1, 1, 1, 9, kCreated, kUpdated, 0, 0, "OBJ-C"}.row()};
}

// The deletion queue of the seeded resource manager "RMLOCAL" (and one object of another).
std::vector<Row> seededQueue() {
    // RMLOCAL has two entries and RMOTHER one, so a reply for RMLOCAL must count 2 while the table
    // holds 3. Tests that check the count and tests that check the table size rely on that
    // difference.
    return {{"RMLOCAL", "ITEM-A", 1, 1, "PRIMARY", "2024-03-01-00.00.00.000001", "COLL.DEFAULT", "http://rm/a"},
            {"RMLOCAL", "ITEM-B", 2, 1, "REPLICA", "2024-03-02-00.00.00.000002", "COLL.DEFAULT", "http://rm/b"},
            {"RMOTHER", "ITEM-C", 1, 1, "PRIMARY", "2024-03-03-00.00.00.000003", "COLL.OTHER", "http://rm/c"}};
}

// The columns of ZORGETREPLICAS's rows, for scripted replies.
ResultSet replicaRows(std::vector<Row> rows = {}) {
    using zorls::Column;
    // A scripted row must list its values in this column order. The object name of a seeded
    // replica has no column here.
    return {{Column::chr("ITEMID", 26), Column::smallint("VERSION"), Column::smallint("RMCODE"),
             Column::smallint("COLLCODE"), Column::smallint("RESOURCEFLAG"), Column::integer("LENGTH"),
             Column::chr("CREATED", 26), Column::chr("UPDATED", 26), Column::smallint("PRIORITY"),
             Column::smallint("RMFLAGS")},
            std::move(rows)};
}

// Every test starts from the same two seeded tables and shares one return block. Tests that loop
// over cases call reseed() for a fresh server and clearLog() for a fresh trace, because neither
// does the work of the other.
class RMCallsTest : public StorageTest {
protected:
    // Shared by the whole test, so the run() helpers clear it before each call. When a call hands
    // back an array in pParam1 the test owns it and releases it with std::free.
    _ZORRC_STRUCT rc{};

    // The base class is set up first, since the steps after it use its working directory and its
    // server.
    void SetUp() override {
        StorageTest::SetUp();
        // The exit entries name their codes.
        zortest::writeFile(cwd.file("ZORPERR.H"), zortest::readFile(ZOR_TEST_BINARY_DIR "/ZORPERR.H"));
        server.setTable(obj::kReplicas, seededReplicas());
        server.setTable(obj::kDeleteQueue, seededQueue());
    }
    // The reset also drops scripted onCall replies and sets the commit and rollback counts back to
    // zero, which is why a case in a loop can expect exactly one rollback. The tables must be
    // filled again after it, not before.
    void reseed() {
        server.reset();
        server.setTable(obj::kReplicas, seededReplicas());
        server.setTable(obj::kDeleteQueue, seededQueue());
    }
    // Searches the whole log gathered since the last clearLog(), so an entry of an earlier call in
    // the same test matches as well.
    bool traced(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Builds only the start of the exit entry, up to the return code. The reason and the extended
    // codes follow on the same line and are left out of the comparison.
    std::string exitLine(const char* function, int32_t code) const {
        return entry(function, "Exit") + "   lRC=" + std::to_string(code);
    }
    // Keeps the order of the table, so the seeded replicas of ITEM-A come at index 0 and 1 and one
    // added later at index 2.
    std::vector<obj::Replica> replicasOf(const std::string& item) const {
        std::vector<obj::Replica> out;
        for (const Row& r : server.table(obj::kReplicas))
            if (obj::Replica::from(r).itemId == item) out.push_back(obj::Replica::from(r));
        return out;
    }
};

// ---- ZORGetReplicas --------------------------------------------------------------------------------

struct ReplicaRequest {
    // The array has three entries but count starts at 2, so ITEM-Z is sent only by a test that
    // raises the count. It has no seeded replica. The last two numbers of an entry travel as
    // elements 138 and 129 of the stream.
    _ZOR_GET_REPLICA_INSTRUCT items[3] = {{"ITEM-A", 1, 510, 520}, {"ITEM-B", 2, 511, 521}, {"ITEM-Z", 1, 0, 0}};
    // Type 1 asks for object tokens. With type 0 none come back and the token pointer may even be
    // null.
    short tokenType = 1;
    short count = 2;
    _ZOR_OBJECT_TOKEN_OUTSTRUCT* tokens = nullptr;

    // Clears the return block so that nothing of an earlier call can pass for a result. The caller
    // releases both rc.pParam1 and tokens after a success.
    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT& rc) {
        rc = {};
        return ZORGetReplicas(c, s, &tokenType, &count, items, &tokens, &rc);
    }
};

// Follows one good call from end to end: the markers sent, the stream as the server read it, the
// rows, the tokens, the commit and the trace.
TEST_F(RMCallsTest, GetReplicasSendsItsItemsAndHandsBackTheRowsAndTokens) {
    // Tracing must be on before the call, because the end of the test needs the dumped row in the
    // log and also checks that no token was written there even with this wide mask.
    ZORTraceInit(conn(), 0x7FFF, 0, 0, nullptr);
    ReplicaRequest q;
    ASSERT_EQ(q.run(conn(), session(), rc), 0) << log();
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORGETREPLICAS\" (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The procedure's own parameters start at marker 10, after nine that the calls have in common:
    // token type, count, then the stream.
    EXPECT_EQ(sent("ZORGETREPLICAS", 10), Value(1));
    EXPECT_EQ(sent("ZORGETREPLICAS", 11), Value(2));
    // Each string is element id, type, byte length and value. Four elements make up an item, and
    // the length 6 of "ITEM-A" shows that no terminator is sent.
    EXPECT_EQ(streamSent("ZORGETREPLICAS", 12),
              (std::vector<std::string>{"53 CHAR 6 \"ITEM-A\"", "107 SHORT 2 1", "138 LONG 4 510", "129 LONG 4 520",
                                        "53 CHAR 6 \"ITEM-B\"", "107 SHORT 2 2", "138 LONG 4 511",
                                        "129 LONG 4 521"}));

    // The rows of both items in request order, one plain block.
    ASSERT_EQ(rc.lParam1, 3);
    // Three rows come from two items: ITEM-A has two placements and ITEM-B one. ITEM-C is seeded
    // but was not asked for, so a fourth row would mean the request was ignored.
    auto* rows = static_cast<_GETREPLICASSTRUCT*>(rc.pParam1);
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows[0].szItemID, "ITEM-A");
    EXPECT_EQ(rows[0].sRMFlags, 3);
    EXPECT_EQ(rows[1].sRMCode, 4);
    EXPECT_EQ(rows[1].sSMSCollCode, 6);
    EXPECT_EQ(rows[1].sPriority, 1);
    EXPECT_STREQ(rows[2].szItemID, "ITEM-B");
    EXPECT_EQ(rows[2].sVersionID, 2);
    EXPECT_EQ(rows[2].lResourceLength, 7);
    EXPECT_STREQ(rows[2].szObjectCreated, kCreated);
    EXPECT_STREQ(rows[2].szObjectUpdated, kUpdated);
    // The rows are one allocation with the strings inside the structs, so a single free releases
    // everything.
    std::free(rows);

    // One token per item, as many as the server counted.
    EXPECT_EQ(q.count, 2);
    ASSERT_NE(q.tokens, nullptr);
    EXPECT_STREQ(q.tokens[0].szItemID, "ITEM-A");
    EXPECT_EQ(q.tokens[1].sVersionID, 2);
    // The number at the end of the token shows that the second token went to the second item.
    EXPECT_STREQ(q.tokens[1].szObjToken, "SECRET-OBJECT-TOKEN-00000000000000000002");
    std::free(q.tokens);

    // One commit covers the call, and an empty list of unended calls means that no work was left
    // open on the connection.
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
    const std::string t = log();
    EXPECT_NE(t.find("   ItemID ITEM-A VersionID 0001 RMCode 0004 SmsCollCode 006 ResourceFlag 000 "
                     "ResourceLength 100 ObjectCreated 2024-01-01-10.00.00.000001 ObjectUpdated "
                     "2024-01-02-10.00.00.000002 Priority 001 RMFlags 000"),
              std::string::npos)
        << t;
    // The server's test tokens contain the word SECRET, so its absence from the log proves that
    // neither token was dumped.
    EXPECT_EQ(t.find("SECRET"), std::string::npos) << "no token reaches the trace: " << t;
}

TEST_F(RMCallsTest, GetReplicasSendsTheItemIdUpToItsTwentySixCharacters) {
    ReplicaRequest q;
    q.tokenType = 0;
    q.count = 1;
    // Every byte of the field is filled, so the call cannot look for a terminator and has to bound
    // the length by the field itself. The stream must then show 26 characters and nothing read
    // from the member behind it.
    std::memset(q.items[0].szItemID, 'X', sizeof q.items[0].szItemID);  // no terminator in the field
    // The refusal comes only after the server has answered with no rows, so the stream was sent
    // and can still be inspected on the next line.
    EXPECT_EQ(q.run(conn(), session(), rc), ZOR_RC_INVALID_PARAMETER) << "no replica of that item";
    EXPECT_EQ(streamSent("ZORGETREPLICAS", 12)[0], "53 CHAR 26 \"" + std::string(26, 'X') + "\"");
    EXPECT_EQ(q.tokens, nullptr) << "token type 0 asks for no tokens";
}

TEST_F(RMCallsTest, GetReplicasWithoutAnyReplicaIsRefusedAfterTheCommit) {
    ZORTraceInit(conn(), ZOR_TRACE_FLOW, 0, 0, nullptr);
    ReplicaRequest q;
    // Neither item is seeded, so the server succeeds with an empty result set. That is a different
    // path from an argument refused before sending, though both return the same code.
    q.items[0] = {"ITEM-Y", 1, 0, 0};
    q.items[1] = {"ITEM-Z", 1, 0, 0};
    EXPECT_EQ(q.run(conn(), session(), rc), ZOR_RC_INVALID_PARAMETER);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    // The commit comes before the refusal: the server's work stands although the caller gets an
    // error code.
    EXPECT_EQ(server.log().commits(), 1);
    ASSERT_NE(q.tokens, nullptr) << "the tokens are handed back all the same";
    EXPECT_STREQ(q.tokens[1].szItemID, "ITEM-Z");
    std::free(q.tokens);
    EXPECT_TRUE(traced(entry("ZORGetReplicas", "No return - No Items were returned"))) << log();
    EXPECT_TRUE(traced(exitLine("ZORGetReplicas", 7123))) << log();
}

TEST_F(RMCallsTest, GetReplicasHoldsTheServersCountToWhatCameBack) {
    // An address that is never dereferenced. It tells a token pointer the call left alone from one
    // it set to null, which a null starting value could not do.
    auto sentinel = reinterpret_cast<_ZOR_OBJECT_TOKEN_OUTSTRUCT*>(0x1);
    struct Case {
        const char* what;
        // The script writes this count to marker 11 independently of the reply stream, which
        // always holds exactly one token.
        int64_t count;         // what marker 11 says
        std::string token;     // the one token of the reply
        int32_t code;
        bool rowsBack;
    };
    // The token lengths sit on both sides of the limit: 256 characters fit with their terminator
    // and 257 do not. A count of 1000 against a single token must end in a mismatch instead of a
    // read past the reply, and a negative count is accepted as no tokens.
    const std::vector<Case> cases = {
        {"more tokens counted than the reply holds", 1000, "T", ZOR_RC_STREAM_ELEMENT_MISMATCH, false},
        {"a token longer than its field", 1, std::string(257, 'T'), ZOR_RC_STREAM_VALUE_TOO_LONG, false},
        {"a token that fills its field", 1, std::string(256, 'T'), 0, true},
        {"a negative count: no tokens", -2, "T", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        // The handler replaces the server's own procedure for this case and refers to the loop
        // variable, so it must not outlive the iteration. The reseed() at the top of the next one
        // removes it.
        server.onCall("ZORGETREPLICAS", [&](zorls::Call& call) {
            call.addResultSet(replicaRows({Row{"ITEM-A", 1, 1, 1, 1, 5, kCreated, kUpdated, 0, 0}}));
            // Markers 11 and 12 carry the request in and the reply out, so the script overwrites
            // what the call sent.
            call.setStream(12, st::Writer().text(53, "ITEM-A").i16(107, 1).text(92, c.token).finish());
            call.set(11, c.count);
        });
        ReplicaRequest q;
        q.tokens = sentinel;
        EXPECT_EQ(q.run(conn(), session(), rc), c.code) << log();
        EXPECT_EQ(rc.lParam1, c.rowsBack ? 1 : 0);
        EXPECT_EQ(rc.pParam1 != nullptr, c.rowsBack);
        // On the failing cases this pointer is null, which std::free accepts, so no branch is
        // needed.
        std::free(rc.pParam1);
        if (c.code != 0) {
            EXPECT_EQ(q.tokens, sentinel) << "nothing handed back";
            EXPECT_EQ(server.log().rollbacks(), 1);
            EXPECT_TRUE(traced(entry("ZORGetReplicas", "ZOR Data Stream Parse Error."))) << log();
        } else if (c.count < 0) {
            // With a count of -2 the sentinel must be replaced by null, and the count reaches the
            // caller unchanged.
            EXPECT_EQ(q.tokens, nullptr);
            EXPECT_EQ(q.count, -2);
        } else {
            ASSERT_NE(q.tokens, nullptr);
            EXPECT_EQ(std::string(q.tokens[0].szObjToken), c.token);
            std::free(q.tokens);
        }
        EXPECT_EQ(server.log().unendedCalls(), "");
    }

    // A fetch that fails releases the rows read so far and rolls back.
    reseed();
    // The reseed has dropped the scripted reply, so three seeded rows are due. The fault hits the
    // second fetch, when one row has already been read and has to be released.
    server.inject(zorls::Fault(Step::Fetch, SQL_ERROR, "HY000", -1).at(2));
    ReplicaRequest q;
    q.tokens = sentinel;
    EXPECT_EQ(q.run(conn(), session(), rc), ZOR_RC_SQL_ERROR);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(q.tokens, sentinel);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_FALSE(traced(exitLine("ZORGetReplicas", 7015))) << "ends at once: " << log();
}

TEST_F(RMCallsTest, GetReplicasChecksItsArgumentsBeforeAnythingIsSent) {
    NoAccessPage page;
    struct Case {
        const char* message;
        // The two short pointers come in the order count, then token type, the reverse of the
        // order ZORGetReplicas takes them. Both have the same type, so the compiler would not
        // notice a swap.
        std::function<void(ReplicaRequest&, short*&, short*&, _ZOR_GET_REPLICA_INSTRUCT*&,
                           _ZOR_OBJECT_TOKEN_OUTSTRUCT**&)>
            change;
    };
    const std::vector<Case> cases = {
        {"Invalid pointer to NumofItems", [](auto&, short*& n, auto&, auto&, auto&) { n = nullptr; }},
        {"Invalid pointer to ObjTokenType", [](auto&, auto&, short*& t, auto&, auto&) { t = nullptr; }},
        {"Invalid value - NumofItems < 0", [](ReplicaRequest& q, auto&, auto&, auto&, auto&) { q.count = -1; }},
        {"Invalid pointer to GetReplicaStruct",
         [&](auto&, auto&, auto&, _ZOR_GET_REPLICA_INSTRUCT*& items, auto&) {
             // The struct ends right at the page that cannot be read. With a count of 2 the check
             // has to cover both entries, not just the first address.
             items = page.lastReadable<_ZOR_GET_REPLICA_INSTRUCT>();  // the second item is unreadable
         }},
        {"Invalid pointer to ObjectTokens", [](auto&, auto&, auto&, auto&, _ZOR_OBJECT_TOKEN_OUTSTRUCT**& t) {
             t = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reseed();
        // The log is compared as a whole below, so it must hold nothing from the case before.
        clearLog();
        ReplicaRequest q;
        short* count = &q.count;
        short* type = &q.tokenType;
        _ZOR_GET_REPLICA_INSTRUCT* items = q.items;
        _ZOR_OBJECT_TOKEN_OUTSTRUCT** tokens = &q.tokens;
        c.change(q, count, type, items, tokens);
        rc = {};
        EXPECT_EQ(ZORGetReplicas(conn(), session(), type, count, items, tokens, &rc), ZOR_RC_INVALID_PARAMETER);
        // No procedure call was logged, which proves that the check ran before the server was
        // involved.
        EXPECT_TRUE(server.log().calls().empty());
        EXPECT_EQ(log(), entry("ZORGetReplicas", c.message));
    }
    // Without token type 1 the token pointer is not needed.
    reseed();
    ReplicaRequest q;
    // With type 0 a null token pointer has to pass, so the check for it must depend on the token
    // type. The rows still come back and are freed.
    q.tokenType = 0;
    rc = {};
    EXPECT_EQ(ZORGetReplicas(conn(), session(), &q.tokenType, &q.count, q.items, nullptr, &rc), 0);
    std::free(rc.pParam1);
}

TEST_F(RMCallsTest, GetReplicasNamesTheItemItCouldNotAppend) {
    ZORTraceInit(conn(), ZOR_TRACE_FLOW, 0, 0, nullptr);
    // Buffers of 100 bytes that cannot grow: the BLOB holds the header and two items of 42 bytes.
    zor::streamAllocationSeam(100, 2);
    ReplicaRequest q;
    q.count = 3;
    const int32_t code = q.run(conn(), session(), rc);
    // The limit is global to the stream code, so it is lifted right after the call and before the
    // checks. Left in place it would make later streams fail too.
    zor::streamAllocationSeam(0, -1);
    EXPECT_EQ(code, ZOR_RC_STREAM_BUILD_ERROR);
    // The index is counted from zero. Two items take 84 of the 100 bytes and a third would need 42
    // more, so the item at index 2 is the one that fails.
    EXPECT_EQ(rc.lParam1, 2);
    // Here pParam1 points into the caller's own array, not to an allocated block, so it must not
    // be freed.
    EXPECT_EQ(rc.pParam1, &q.items[2]);
    EXPECT_TRUE(server.log().calls().empty());
    EXPECT_TRUE(traced(entry("ZORGetReplicas", "ZORParmBuild() Error."))) << log();
    EXPECT_FALSE(traced("lRC=")) << "no exit entry: " << log();
}

// ---- ZORGetItemsToDelete ------------------------------------------------------------------------------

struct DeleteRequest {
    // The count goes in and comes out: the call sends it and then overwrites it with the server's
    // number. A test that reuses a request must set it again.
    std::string rm = "RMLOCAL";
    short action = ZOR_TBD_FETCH_LIST;
    int32_t count = 0;
    // The first record matches a seeded queue entry in item, version, collection and time stamp.
    // The second names an item the queue does not hold, for the test in which an acknowledgement
    // is refused.
    _GETITEMDELETE_INSTRUCT done[2] = {{"ITEM-A", 1, 1, "2024-03-01-00.00.00.000001"},
                                       {"ITEM-X", 1, 1, "2024-03-01-00.00.00.000001"}};

    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT& rc) {
        rc = {};
        return ZORGetItemsToDelete(c, s, rm.c_str(), &action, &count, done, &rc);
    }
};

// Runs each action on a fresh queue and checks the request, the returned count, the array and what
// is left in the queue.
TEST_F(RMCallsTest, ItemsToDeleteByAction) {
    struct Case {
        const char* what;
        short action;
        int32_t count;                      // sent
        std::vector<std::string> request;   // the stream as the server read it
        int32_t countAfter;                 // *plNumOfItems and lParam1
        bool rows;                          // pParam1 holds the two queued objects
        const char* repType;                // of the first, when rows
        size_t queueAfter;
    };
    // The count that comes back is what remains for the resource manager: 2 at first, and 1 once
    // ITEM-A is acknowledged, while the table goes from 3 to 2 because it also holds RMOTHER's
    // entry. The count of 9 sent with the second case goes out as given and is overwritten with 2.
    const std::vector<Case> cases = {
        {"the queue in the reply stream", ZOR_TBD_FETCH_LIST, 0, {}, 2, true, "", 3},
        {"the queue as rows", ZOR_TBD_LIST_ROWS, 9, {}, 2, true, "PRIMARY", 3},
        {"an acknowledgement",
         ZOR_TBD_CONFIRM,
         1,
         {"53 CHAR 6 \"ITEM-A\"", "107 SHORT 2 1", "27 SHORT 2 1", "208 CHAR 26 \"2024-03-01-00.00.00.000001\""},
         1,
         false,
         "",
         2},
        {"another action: only the count", 5, 0, {}, 2, false, "", 3},
    };
    ZORTraceInit(conn(), ZOR_TRACE_DATA, 0, 0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        clearLog();
        DeleteRequest q;
        q.action = c.action;
        q.count = c.count;
        ASSERT_EQ(q.run(conn(), session(), rc), 0) << log();
        EXPECT_EQ(server.log().statements().back(), "CALL \"ZORGETTOBEDELETED\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // Records go into the stream only for an acknowledgement. The other actions send an empty
        // one, even with a count of 9.
        EXPECT_EQ(streamSent("ZORGETTOBEDELETED", 10), c.request);
        EXPECT_EQ(sent("ZORGETTOBEDELETED", 12), Value("RMLOCAL"));
        EXPECT_EQ(sent("ZORGETTOBEDELETED", 13), Value(c.count));
        EXPECT_EQ(sent("ZORGETTOBEDELETED", 14), Value(c.action));
        EXPECT_EQ(q.count, c.countAfter);
        EXPECT_EQ(rc.lParam1, c.countAfter);
        EXPECT_EQ(server.table(obj::kDeleteQueue).size(), c.queueAfter);
        EXPECT_EQ(server.log().commits(), 1);
        auto* list = static_cast<_GETITEMDELETE*>(rc.pParam1);
        if (!c.rows) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list[0].szItemID, "ITEM-A");
        // The kind of replica is filled only when the queue comes back as rows. The reply stream
        // leaves the field an empty string.
        EXPECT_STREQ(list[0].szRepType, c.repType);
        EXPECT_STREQ(list[0].szObjectCreated, "2024-03-01-00.00.00.000001") << "the object's time stamp";
        EXPECT_STREQ(list[1].szItemID, "ITEM-B");
        EXPECT_EQ(list[1].sVersionID, 2);
        EXPECT_EQ(list[1].sSMSCollCode, 1);
        EXPECT_STREQ(list[1].szSMSCollName, "COLL.DEFAULT");
        EXPECT_STREQ(list[1].szURLAddress, "http://rm/b");
        std::free(list);
        // The two ways of returning the list are traced differently: rows are dumped one line per
        // object, while the other case is recognised by the name "DeleteItems".
        const char* dump = c.action == ZOR_TBD_LIST_ROWS
                               ? "   ItemID ITEM-B VersionID 0002  SmsCollCode 001 CollName COLL.DEFAULT  "
                                 "RepType REPLICA ObjectCreated 2024-03-02-00.00.00.000002  URLAddress http://rm/b"
                               : "DeleteItems";
        EXPECT_TRUE(traced(dump)) << log();
    }

    // An empty queue as rows: no array, a count of 0, success.
    reseed();
    server.setTable(obj::kDeleteQueue, {});
    DeleteRequest q;
    q.action = ZOR_TBD_LIST_ROWS;
    // Starts at 4 so that the 0 found afterwards must have been written by the call.
    q.count = 4;
    EXPECT_EQ(q.run(conn(), session(), rc), 0);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
}

TEST_F(RMCallsTest, ItemsToDeleteHoldsTheServersRepliesToTheirFields) {
    struct Case {
        const char* what;
        int64_t count;
        std::string collName, url;
        int32_t code;
    };
    // Each text field is tried at its longest value and one character beyond: 243 and 244 for the
    // collection name, 511 and 512 for the URL. The count of 50 against one object checks that the
    // reply's end is respected, and -1 is handed back as it is with no array.
    const std::vector<Case> cases = {
        {"more objects counted than the reply holds", 50, "C", "U", ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"a collection name of 244 characters", 1, std::string(244, 'C'), "U", ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"a URL of 512 characters", 1, "C", std::string(512, 'U'), ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"the longest name and URL", 1, std::string(243, 'C'), std::string(511, 'U'), 0},
        {"a negative count", -1, "C", "U", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        clearLog();
        // The default action fetches the list from the stream, so this one scripted object is what
        // the call parses. Marker 13 holds the count and is set apart from the stream's content.
        server.onCall("ZORGETTOBEDELETED", [&](zorls::Call& call) {
            call.setStream(10, st::Writer()
                                   .text(53, "ITEM-A")
                                   .i16(107, 1)
                                   .i16(27, 1)
                                   .text(26, c.collName)
                                   .text(44, c.url)
                                   .text(208, kCreated)
                                   .finish());
            call.set(13, c.count);
        });
        DeleteRequest q;
        EXPECT_EQ(q.run(conn(), session(), rc), c.code) << log();
        auto* list = static_cast<_GETITEMDELETE*>(rc.pParam1);
        if (c.code != 0) {
            EXPECT_EQ(list, nullptr);
            // A parse error is found only after the procedure has run, so the call has work to
            // undo and must roll back.
            EXPECT_EQ(server.log().rollbacks(), 1);
            EXPECT_TRUE(traced(entry("ZORGetItemsToDelete", "ZOR Data Stream Parse Error."))) << log();
            continue;
        }
        EXPECT_EQ(rc.lParam1, c.count);
        if (c.count < 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(std::string(list[0].szSMSCollName), c.collName);
        EXPECT_EQ(std::string(list[0].szURLAddress), c.url);
        std::free(list);
    }
}

TEST_F(RMCallsTest, ItemsToDeleteRefusals) {
    // The server's: a resource manager it does not know, an object its queue lacks (rolled back,
    // the queue unchanged).
    DeleteRequest q;
    q.rm = "NOSUCHRM";
    EXPECT_EQ(q.run(conn(), session(), rc), zorls::storage::kNoSuchDefinition);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_TRUE(traced(exitLine("ZORGetItemsToDelete", zorls::storage::kNoSuchDefinition))) << log();
    reseed();
    DeleteRequest ack;
    ack.action = ZOR_TBD_CONFIRM;
    // The first record is in the queue and the second is not, so the server fails halfway through
    // the list.
    ack.count = 2;
    EXPECT_EQ(ack.run(conn(), session(), rc), obj::kNotQueued);
    // The reason is the index of the refused record, counted from zero.
    EXPECT_EQ(rc.lReason, 1) << "the second object";
    EXPECT_EQ(rc.pParam1, nullptr);
    // Still three entries: removing ITEM-A had been part of the same unit of work and was undone
    // with it.
    EXPECT_EQ(server.table(obj::kDeleteQueue).size(), 3u);

    // The call's own, before anything is sent.
    NoAccessPage page;
    const std::string longName(129, 'R');
    struct Case {
        const char* message;
        // The cases call the API directly because DeleteRequest::run cannot pass a null action, a
        // null count or another array.
        std::function<int32_t(DeleteRequest&)> run;
    };
    const std::vector<Case> cases = {
        {"Invalid pointer to Action",
         [&](DeleteRequest& d) {
             return ZORGetItemsToDelete(conn(), session(), "RMLOCAL", nullptr, &d.count, d.done, &rc);
         }},
        {"Invalid pointer to NumOfItems",
         [&](DeleteRequest& d) {
             return ZORGetItemsToDelete(conn(), session(), "RMLOCAL", &d.action, nullptr, d.done, &rc);
         }},
        {"Invalid pointer/length to RM Name",
         [&](DeleteRequest& d) {
             return ZORGetItemsToDelete(conn(), session(), longName.c_str(), &d.action, &d.count, d.done, &rc);
         }},
        {"Invalid value - NumOfItems < 0",
         [&](DeleteRequest& d) {
             // The action is set because the count describes the caller's records only in an
             // acknowledgement.
             d.action = ZOR_TBD_CONFIRM;
             d.count = -1;
             return ZORGetItemsToDelete(conn(), session(), "RMLOCAL", &d.action, &d.count, d.done, &rc);
         }},
        {"Invalid pointer to InputStruct",
         [&](DeleteRequest& d) {
             d.action = ZOR_TBD_CONFIRM;
             d.count = 2;
             return ZORGetItemsToDelete(conn(), session(), "RMLOCAL", &d.action, &d.count,
                                        page.lastReadable<_GETITEMDELETE_INSTRUCT>(), &rc);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reseed();
        clearLog();
        DeleteRequest d;
        rc = {};
        EXPECT_EQ(c.run(d), ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(server.log().calls().empty());
        EXPECT_EQ(log(), entry("ZORGetItemsToDelete", c.message));
    }
    // An acknowledgement needs no records when it counts none.
    reseed();
    DeleteRequest none;
    none.action = ZOR_TBD_CONFIRM;
    rc = {};
    EXPECT_EQ(ZORGetItemsToDelete(conn(), session(), "RMLOCAL", &none.action, &none.count, nullptr, &rc), 0);
    // Nothing was acknowledged, so both objects of RMLOCAL remain and are counted.
    EXPECT_EQ(none.count, 2);
}

// ---- ZORRMImportReplica -------------------------------------------------------------------------------

struct ImportArgs {
    const char* release = "8.3.0";
    short count = 3;
    // Count and version are passed through pointers so that a case can make them null or
    // unreadable. They point at members of the same object, so a copy of ImportArgs would still
    // refer to the original's values.
    short* pCount = &count;
    const char* itemId = "ITEM-A";
    short version = 1, rm = 1, coll = 2, flag = 1;
    short* pVersion = &version;
    double length = 2.5;
    const char* created = kCreated;
    const char* updated = kUpdated;

    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT& rc) {
        rc = {};
        return ZORRMImportReplica(c, s, release, pCount, itemId, pVersion, &rm, &coll, &flag, &length, created,
                                  updated, &rc);
    }
};

TEST_F(RMCallsTest, ImportReplicaSendsOneRecordWhateverTheCount) {
    ImportArgs a;
    ASSERT_EQ(a.run(conn(), session(), rc), 0) << log();
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORRMIMPORTREPLICA\" (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(sent("ZORRMIMPORTREPLICA", 10), Value("8.3.0"));
    // The count is 3 but the stream below holds one set of eight elements: the count is passed on
    // and does not drive how many records are built.
    EXPECT_EQ(sent("ZORRMIMPORTREPLICA", 11), Value(3)) << "the count goes as given";
    EXPECT_EQ(streamSent("ZORRMIMPORTREPLICA", 12),
              (std::vector<std::string>{"53 CHAR 6 \"ITEM-A\"", "107 SHORT 2 1", "161 SHORT 2 1", "162 SHORT 2 2",
                                        "146 SHORT 2 1", "87 DOUBLE 8 \"2.50000000000000000000000000000000e+00\"",
                                        "207 CHAR 26 \"2024-01-01-10.00.00.000001\"",
                                        "208 CHAR 26 \"2024-01-02-10.00.00.000002\""}));
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    const std::vector<obj::Replica> replicas = replicasOf("ITEM-A");
    ASSERT_EQ(replicas.size(), 3u) << "committed";
    // The two seeded placements have priorities 0 and 1, and the new one is stored behind them
    // with 2.
    EXPECT_EQ(replicas[2].coll, 2);
    EXPECT_EQ(replicas[2].priority, 2);

    // The same placement again: the server refuses it, the work is rolled back.
    EXPECT_EQ(a.run(conn(), session(), rc), obj::kReplicaExists);
    // The first import committed, so this single rollback belongs to the repeated one.
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_TRUE(traced(exitLine("ZORRMImportReplica", obj::kReplicaExists))) << log();
}

TEST_F(RMCallsTest, ImportReplicaChecks) {
    NoAccessPage page;
    // The cases keep only c_str() pointers to these strings, so they must live until the loop is
    // done.
    const std::string id27(27, 'I'), version129(129, 'V'), stamp27(27, 'S');
    struct Case {
        const char* what;
        std::function<void(ImportArgs&)> change;
        int32_t code;
        std::string trace;  // the call's entries at level 0 (the stream writer's may come first)
    };
    // A null count is reported but does not stop the checking: alone it leads to the exit entry,
    // and together with a bad item id both messages appear and the call ends without one. A null
    // version differs from an unreadable one: it passes the argument check and is refused only
    // when the stream is built, with another code.
    const std::vector<Case> cases = {
        {"an unreadable count and a 27-character item id: both told, ends at once",
         [&](ImportArgs& a) {
             a.pCount = nullptr;
             a.itemId = id27.c_str();
         },
         7123,
         entry("ZORRMImportReplica", "Invalid pointer to Number of Replicas") +
             entry("ZORRMImportReplica", "Invalid pointer/length to ItemId")},
        {"an unreadable count alone: the call goes on to its exit entry", [](ImportArgs& a) { a.pCount = nullptr; },
         7123,
         entry("ZORRMImportReplica", "Invalid pointer to Number of Replicas") +
             entry("ZORRMImportReplica", "Exit") +
             "   lRC=7123  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_INVALID_PARAMETER>\n"},
        {"a release of 129 characters", [&](ImportArgs& a) { a.release = version129.c_str(); }, 7123,
         entry("ZORRMImportReplica", "Invalid pointer/length to RM Version")},
        {"a creation time stamp of 27 characters", [&](ImportArgs& a) { a.created = stamp27.c_str(); }, 7123,
         entry("ZORRMImportReplica", "Invalid pointer/length to Object Created Timestamp")},
        {"an update time stamp of 27 characters", [&](ImportArgs& a) { a.updated = stamp27.c_str(); }, 7123,
         entry("ZORRMImportReplica", "Invalid pointer/length to Object Updated Timestamp")},
        {"an unreadable version", [&](ImportArgs& a) { a.pVersion = page.as<short>(); }, 7123,
         entry("ZORRMImportReplica", "Invalid pointer to a replica value")},
        {"no version: the stream refuses it", [](ImportArgs& a) { a.pVersion = nullptr; },
         ZOR_RC_STREAM_VALUE_PTR_NULL,
         entry("ZORRMImportReplica", "Data stream build error") +
             "   lRC=7055  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_STREAM_VALUE_PTR_NULL>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        clearLog();
        ImportArgs a;
        c.change(a);
        EXPECT_EQ(a.run(conn(), session(), rc), c.code);
        EXPECT_TRUE(server.log().calls().empty());
        const std::string t = log();
        // Compares just the tail of the log. The min keeps the start index from wrapping around
        // when the log is shorter than the expected text: a log of 50 characters against 80
        // expected starts at 0 instead of at a huge unsigned number.
        EXPECT_EQ(t.substr(t.size() - std::min(t.size(), c.trace.size())), c.trace) << "the call's last entries";
    }
}

// ---- ZORRMCheckOut and ZORUpdateRMObject ----------------------------------------------------------------

struct CheckOutArgs {
    short replication = 1;
    const char* itemId = "ITEM-A";
    short version = 1, fromRM = 1, fromColl = 1, toRM = 5, toColl = 9;
    // Each buffer has room for a terminator behind its longest value, 26 characters for the
    // transaction id and 256 for each token.
    char tranId[27], tranToken[257], objToken[257];
    // Kept separately so that a case can pass a buffer too short for a token. It points into this
    // object, so a copied CheckOutArgs would write to the original's buffer.
    char* pTranToken = tranToken;
    CheckOutArgs() {
        // A known text in all three buffers shows whether a failing call wrote to them.
        std::strcpy(tranId, "untouched");
        std::strcpy(tranToken, "untouched");
        std::strcpy(objToken, "untouched");
    }
    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT& rc) {
        rc = {};
        return ZORRMCheckOut(c, s, replication, itemId, version, fromRM, fromColl, toRM, toColl, tranId, pTranToken,
                             objToken, &rc);
    }
};

TEST_F(RMCallsTest, CheckOutCommitsItsNoticesAndRollsBackEverythingElse) {
    ZORTraceInit(conn(), 0x7FFF, 0, 0, nullptr);
    const std::string firstTran = "TRAN0000000000000000000001";
    const std::string firstToken = "SECRET-TRAN-TOKEN-00000000000001";
    const std::string firstObject = "SECRET-OBJECT-TOKEN-00000000000000000001";
    struct Case {
        const char* what;
        std::function<void(CheckOutArgs&)> change;
        int32_t code;
        bool committed;
        std::string tranId, tranToken, objToken;  // the caller's buffers afterwards
        size_t checkOuts;                        // rows of RMCHECKOUTS afterwards (committed)
    };
    // These cases build on each other and their order matters, since the server is not reseeded in
    // between. The second returns the ids and tokens of the first without adding a row, the third
    // adds row two, and the fourth fails and leaves both rows in place.
    const std::vector<Case> cases = {
        {"a check-out", [](CheckOutArgs&) {}, 0, true, firstTran, firstToken, firstObject, 1},
        {"the same object again: checked out already", [](CheckOutArgs&) {}, ZOR_RC_RMCHECKOUT_NOTICE1, true, firstTran,
         firstToken, firstObject, 1},
        {"another object to a collection that holds it: recorded all the same",
         [](CheckOutArgs& a) {
             a.itemId = "ITEM-B";
             a.version = 2;
             a.toRM = 1;
             a.toColl = 1;
         },
         ZOR_RC_RMCHECKOUT_NOTICE2, true, "TRAN0000000000000000000002", "SECRET-TRAN-TOKEN-00000000000002",
         "SECRET-OBJECT-TOKEN-00000000000000000002", 2},
        {"an object not where the move starts", [](CheckOutArgs& a) { a.fromColl = 3; }, zorls::kItemMissing, false,
         "untouched", "untouched", "untouched", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        // The server's counters run on through all the cases, so each one is judged by the
        // difference its own call makes.
        const int commits = server.log().commits(), rollbacks = server.log().rollbacks();
        CheckOutArgs a;
        c.change(a);
        EXPECT_EQ(a.run(conn(), session(), rc), c.code) << log();
        EXPECT_EQ(rc.lRC, c.code);
        // This call reports -1 and null pointers whatever the outcome. Its results travel only
        // through the three buffers.
        EXPECT_EQ(rc.lParam1, -1);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(server.log().commits() - commits, c.committed ? 1 : 0);
        EXPECT_EQ(server.log().rollbacks() - rollbacks, c.committed ? 0 : 1);
        EXPECT_EQ(a.tranId, c.tranId);
        EXPECT_EQ(a.tranToken, c.tranToken);
        EXPECT_EQ(a.objToken, c.objToken);
        EXPECT_EQ(server.table(obj::kRMCheckOuts).size(), c.checkOuts);
        // The exit entry is expected for any code other than 0, so a committed notice has one as
        // well. The timing line below follows the commit instead and is missing only after a
        // rollback.
        EXPECT_EQ(traced(exitLine("ZORRMCheckOut", c.code)), c.code != 0) << log();
        EXPECT_TRUE(traced(entry("ZORRMCheckOut", "Calling migrator checkout SP..."))) << log();
        EXPECT_EQ(traced("msec End of ZORRMCheckOut()"), c.committed) << log();
        EXPECT_EQ(log().find("SECRET"), std::string::npos) << "no token reaches the trace";
    }
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORRMCHECKOUT\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Skips the nine common markers and takes the seven input values. They belong to the last
    // case, which the server refused, hence the starting collection 3.
    const std::vector<Value> inputs(server.log().lastExecute("ZORRMCHECKOUT")->inputs.begin() + 9,
                                    server.log().lastExecute("ZORRMCHECKOUT")->inputs.begin() + 16);
    EXPECT_EQ(inputs, (std::vector<Value>{1, "ITEM-A", 1, 1, 3, 5, 9}));
}

TEST_F(RMCallsTest, CheckOutAndUpdateFailBeforeTheirProcedure) {
    NoAccessPage page;
    const std::string id27(27, 'I');
    struct Case {
        const char* what;
        std::function<int32_t()> run;
        int32_t code;
        std::string trace;  // at level 0
    };
    // The fifth bind falls among the nine markers that the calls share, so the failure comes
    // before any parameter of the check-out itself is bound.
    const zorls::Fault bindCommon = zorls::Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(5);
    const std::vector<Case> cases = {
        {"a check-out of a 27-character item id",
         [&] {
             CheckOutArgs a;
             a.itemId = id27.c_str();
             return a.run(conn(), session(), rc);
         },
         7123, entry("ZORRMCheckOut", "Invalid pointer/length to ItemID")},
        {"a token buffer that ends early",
         [&] {
             CheckOutArgs a;
             // Only 100 bytes lie before the unreadable page, while a token buffer has 257, so
             // testing the first byte alone would not be enough.
             a.pTranToken = page.as<char>() - 100;
             return a.run(conn(), session(), rc);
         },
         7123, entry("ZORRMCheckOut", "Invalid pointer to TranToken")},
        {"an update whose object name has 129 characters",
         [&] {
             const std::string name(129, 'N');
             rc = {};
             return ZORUpdateRMObject(conn(), session(), 1, "TRAN", 0, "ITEM-A", 1, 1, 1, 5, 9, 1.0, name.c_str(),
                                      kCreated, kUpdated, 1, &rc);
         },
         7123, entry("ZORUpdateRMObject", "Invalid pointer/length to ExtObjectName")},
        {"the common markers of a check-out",
         [&] {
             server.inject(bindCommon);
             CheckOutArgs a;
             return a.run(conn(), session(), rc);
         },
         ZOR_RC_BIND_COMMON_PARMS_ERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        clearLog();
        EXPECT_EQ(c.run(), c.code);
        // The helpers set the block to zero first, so the -1 comes from the call, even when it
        // ends on a bad argument.
        EXPECT_EQ(rc.lParam1, -1);
        EXPECT_EQ(rc.lParam2, -1);
        EXPECT_TRUE(server.log().calls().empty());
        // Here the log is searched for the exit entry only. The argument errors are compared
        // exactly, as they must leave one entry and nothing else.
        if (c.code == ZOR_RC_BIND_COMMON_PARMS_ERROR) {
            EXPECT_TRUE(traced(exitLine("ZORRMCheckOut", ZOR_RC_BIND_COMMON_PARMS_ERROR))) << log();
        } else {
            EXPECT_EQ(log(), c.trace);
        }
    }
}

TEST_F(RMCallsTest, UpdateRMObjectRecordsTheMoveUnderItsMixedCaseName) {
    // The check-out comes first because the server accepts a move only under the transaction id
    // that a check-out handed out. The id in a.tranId is used throughout the test.
    CheckOutArgs a;
    ASSERT_EQ(a.run(conn(), session(), rc), 0) << log();
    // The data and timing traces are needed for the last two checks. The length 1234.0 is
    // 0x4093480000000000 as a double, so in little-endian memory its bytes read 00 00 00 00 00 48
    // 93 40.
    ZORTraceInit(conn(), ZOR_TRACE_DATA | ZOR_TRACE_TIMING, 0, 0, nullptr);
    // Moves ITEM-A from 1/1 to 5/9. Only the transaction id and the check-in flag can vary, so the
    // later comparisons can rely on the fixed values.
    auto update = [&](const char* tran, short checkIn) {
        rc = {};
        return ZORUpdateRMObject(conn(), session(), 1, tran, 7, "ITEM-A", 1, 1, 1, 5, 9, 1234.0, "OBJ-MOVED",
                                 "2024-06-01-00.00.00.000001", "2024-06-02-00.00.00.000002", checkIn, &rc);
    };

    // Without the check-out of its transaction the server refuses the move: rolled back.
    EXPECT_EQ(update("TRAN-OF-NOBODY", 1), obj::kNoMoveCheckOut);
    EXPECT_EQ(server.log().rollbacks(), 1);
    // The replica is still on resource manager 1, so the refused move changed nothing.
    EXPECT_EQ(replicasOf("ITEM-A")[0].rm, 1);

    // A notice that commits a check-out is rolled back here like any other code.
    server.onCall("ZORUpdateRMObject", [](zorls::Call& c) {
        // The scripted procedure writes a row of its own, and the table being empty afterwards
        // shows that the work was really undone. In ZORRMCheckOut this same code commits.
        c.tables().insert("WORK", {1});
        c.setCodes(ZOR_RC_RMCHECKOUT_NOTICE1);
    });
    EXPECT_EQ(update(a.tranId, 1), ZOR_RC_RMCHECKOUT_NOTICE1);
    EXPECT_EQ(rc.lParam1, -1);
    // The count is now 2 because it includes the rollback of the refused move above.
    EXPECT_EQ(server.log().rollbacks(), 2);
    EXPECT_TRUE(server.table("WORK").empty());

    reseed();
    // The reseed removed the script and also the check-out, so the row is put back by hand with
    // the same transaction id and the same move from 1/1 to 5/9. Without it the update would be
    // refused as in the first step.
    server.setTable(obj::kRMCheckOuts, {{"ITEM-A", 1, 1, 1, 5, 9, std::string(a.tranId), 1, "T", "O"}});
    clearLog();
    ASSERT_EQ(update(a.tranId, 1), 0) << log();
    EXPECT_EQ(server.log().statements().back(),
              "CALL \"ZORUpdateRMObject\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const zorls::Event* e = server.log().lastExecute("ZORUpdateRMObject");
    ASSERT_NE(e, nullptr);
    // Fourteen values follow the nine common ones and reach to the end of the inputs, since this
    // call has no buffers for results.
    EXPECT_EQ(std::vector<Value>(e->inputs.begin() + 9, e->inputs.end()),
              (std::vector<Value>{1, std::string(a.tranId), 7, "ITEM-A", 1, 1, 1, 5, 9, 1234.0, "OBJ-MOVED",
                                  "2024-06-01-00.00.00.000001", "2024-06-02-00.00.00.000002", 1}));
    EXPECT_EQ(rc.lParam1, -1);
    EXPECT_EQ(rc.lParam2, -1);
    // The placement is changed in its row, so the moved replica is still the first one of ITEM-A.
    const obj::Replica moved = replicasOf("ITEM-A")[0];
    EXPECT_EQ(moved.rm, 5);
    EXPECT_EQ(moved.coll, 9);
    EXPECT_EQ(moved.length, 1234);
    EXPECT_EQ(moved.objectName, "OBJ-MOVED");
    // The update ran with the check-in flag at 1, and the check-out of its transaction is gone
    // after the commit.
    EXPECT_TRUE(server.table(obj::kRMCheckOuts).empty()) << "checked in";
    // The length is traced as its eight bytes.
    EXPECT_TRUE(traced("   ResourceLength  00 00 00 00 00 48 93 40 \n")) << log();
    EXPECT_TRUE(traced("msec End of ZORUpdateRMObject()")) << log();
}

}  // namespace
