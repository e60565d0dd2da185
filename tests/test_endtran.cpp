// ZOREndTran and ZORGenTranToken against the test server's "object-data" family: the connection's
// object transactions (left by a store, a replace and a move on the test resource manager, or
// appended to the list directly) as the server decodes them, the commit that ends the transaction and empties the
// list, the failures that leave it for another attempt, and a transaction token that commits
// nothing.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "itemserver.h"
#include "objects/objtrx.h"
#include "objects_fixture.h"
#include "objectserver.h"
#include "runtime/stream.h"

namespace {

using namespace objecttest;
namespace obj = zorls::objects;
using itemtest::NoAccessPage;
using zorls::Row;

// One fixed timestamp serves as the creation time of the stored objects and as the change time of
// the resource manager record.
constexpr const char* kCreateTS = "2024-05-01-12.00.00.000001";

// Fixture for the end-of-transaction tests. The helpers store, replace and move fill the
// connection's object list through the real calls, append writes a record into it directly, and
// endTran then reports that list. The setup helpers use return structures of their own, so the
// fixture's rc holds only what ZORBeginTran, endTran or ZORGenTranToken left there.
class EndTranTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        zortest::writeFile(cwd.file("ZORPERR.H"), zortest::readFile(ZOR_TEST_BINARY_DIR "/ZORPERR.H"));
        reseed();
    }
    // The server's items (those a record may name) and the resource manager behind the seeded one.
    void reseed() {
        // The reset has to come first: the resource manager entry and the item table below are
        // written into the freshly emptied server. It also clears the call log, which the tests
        // rely on when they expect no calls at all.
        server.reset();
        sto::pointResourceManager(server, sto::kSeededRM, "127.0.0.1", rm.port());
        std::vector<Row> items;
        for (const char* id : {"ITEM-S1", "ITEM-S2", "ITEM-M", "ITEM-R"}) {
            zorls::StoredItem s;
            s.id = id;
            items.push_back(s.row());
        }
        // ITEM-UNKNOWN is deliberately absent from this table, because one test needs a record the
        // server refuses. An item used in a test that should commit must be added here.
        server.setTable("ITEMS", items);
    }

    // Stores `content` for `itemId` on resource manager 1, collection 1.
    int32_t store(const char* itemId, const char* content) {
        // These are locals because the call takes their addresses.
        short version = 1, collection = 1, rmCode = 1, replicas = 0, thirdParty = 0;
        // The length is that of the text without its terminating zero, so "first" is sent as 5
        // bytes.
        int32_t retention = 0, length = static_cast<int32_t>(std::strlen(content));
        unsigned char checkin = 1;
        _ZORRC_STRUCT r{};
        return ZORStoreObject(conn(), session(), "ENU", "PUT", "lshost", "LIBDB", "SCHEMA", "SECTOKEN", itemId,
                              &version, "text/plain", kCreateTS, &retention, nullptr, nullptr, &length, content,
                              nullptr, nullptr, &collection, &rmCode, &replicas, nullptr, &checkin, &thirdParty,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &r);
    }
    // Replaces the content of object `name` of `itemId`, which becomes version `version`.
    int32_t replace(const char* itemId, short version, const char* name, const char* content) {
        // The caller passes the version the object is to have, and it is this number that turns up
        // as the new version in the transaction record.
        short rmCode = 1, collection = 1, replicas = 0;
        int32_t length = static_cast<int32_t>(std::strlen(content));
        unsigned char checkin = 0;
        _ZORRC_STRUCT r{};
        return ZORReplaceObject(conn(), session(), "ENU", "PUT", &rmCode, "lshost", "LIBDB", "SCHEMA", "SECTOKEN",
                                itemId, &version, &collection, name, "text/plain", "", "", &length, content, nullptr,
                                nullptr, &replicas, nullptr, &checkin, &r);
    }
    // Moves object `name` of `itemId` from resource manager 1, collection 1 to `toRM`, `toColl`.
    int32_t move(const char* itemId, const char* name, short toRM, short toColl) {
        // A move keeps the version of the item: 1 goes in here, and the record of the move is
        // expected with new version 1 as well.
        short version = 1, fromRM = 1, fromColl = 1;
        unsigned char checkin = 0;
        _ZORRC_STRUCT r{};
        return ZORMoveObject(conn(), session(), "ENU", "PUT", "lshost", "LIBDB", "SCHEMA", "SECTOKEN", name, itemId,
                             &version, nullptr, nullptr, &fromRM, &fromColl, &toRM, &toColl, &checkin, &r);
    }
    // Appends a record as an object request leaves one.
    void append(int16_t action, const char* itemId, int16_t newVersion, const char* name, int16_t rmCode) {
        int32_t code = 0;
        // The record is filled in place in the next slot of the connection's list. It does not
        // count as part of the list until appendObjectTrx is called below, so the fields must be
        // complete before that.
        _ZOROBJTRXSTRUCT* r = zor::nextObjectTrx(conn(), code);
        // A failed assertion in a helper leaves only the helper. The calling test would go on with
        // one record fewer.
        ASSERT_NE(r, nullptr);
        r->sAction = action;
        // The copies are unchecked, so callers must pass names that fit the fields of the
        // structure.
        std::strcpy(r->szItemID, itemId);
        r->sNewVersionID = newVersion;
        std::strcpy(r->szObjectName, name);
        r->sCollCode = 1;
        r->sPrefetchCollCode = -1;
        r->sRMCode = rmCode;
        r->lObjLen = 10;
        zor::appendObjectTrx(conn());
    }
    // One resource-manager record (code 4) in the connection's list, which no call fills.
    void giveRMRecord() {
        // The zeroed allocation leaves the fields not set here at zero, which is why the trace is
        // later expected to show StructID 0.
        auto* r = static_cast<_ZORRMTRXSTRUCT*>(std::calloc(1, sizeof(_ZORRMTRXSTRUCT)));
        r->sRMCode = 4;
        std::strcpy(r->szRMName, "RM4");
        std::strcpy(r->szINetAddr, "rm4.example");
        r->lPort = 8084;
        std::strcpy(r->szUserID, "RMUSER4");
        std::strcpy(r->szChangedTS, kCreateTS);
        std::strcpy(r->szEncryptionKey, "KEY-OF-RM4");
        std::strcpy(r->szRMAccessData, "/rm4");
        // The connection holds a single array, so the former one is released before the new one
        // takes its place. Freeing a null pointer does nothing, so a connection without records is
        // fine too.
        std::free(conn()->pRMTrxStruct);
        conn()->pRMTrxStruct = r;
        conn()->sNumOfRMgrs = 1;
    }
    int32_t endTran() {
        // Cleared before the call, so that a parameter index or pointer found in rc afterwards
        // comes from this call and not from an earlier one.
        rc = {};
        return ZOREndTran(conn(), session(), &rc);
    }
    bool traced(const std::string& text) const { return log().find(text) != std::string::npos; }
};

// The stream elements of one object record as the library server must read them; `rmFields` are
// the user id, address, access data and key of the resource manager's record ("" without one).
std::vector<std::string> recordLines(const std::string& item, int newVersion, const std::string& name,
                                     const std::vector<std::string>& rmFields = {"", "", "", ""}, int port = 0) {
    // Builds a character element with its byte count: id 53 with "ITEM-S1" becomes 53 CHAR 7
    // "ITEM-S1", and an empty value becomes CHAR 0 "".
    auto chr = [](int id, const std::string& v) {
        return std::to_string(id) + " CHAR " + std::to_string(v.size()) + " \"" + v + "\"";
    };
    // Kept in a variable because the element occurs twice in a record, once near its start and
    // once within the reference.
    const std::string version = "107 SHORT 2 " + std::to_string(newVersion);
    // The order is part of the expectation, since the tests compare the whole list element by
    // element. The four resource manager fields are not adjacent: user id and address come before
    // the collection and object name, access data and key after them.
    return {"180 CHAR 8 \"8.2.0.00\"", "209 SHORT 2 0", chr(53, item), "107 SHORT 2 0", version, "22 SHORT 2 0",
            "69 SHORT 2 2",
            // the two system attributes
            "16 LONG 4 11", "36 LONG 4 3", "18 LONG 4 2", "19 SHORT 2 500", "20 SHORT 2 3",
            "16 LONG 4 12", "36 LONG 4 3", "18 LONG 4 2", "19 SHORT 2 500", "20 SHORT 2 1",
            // the reference
            "100 SHORT 2 1", chr(53, item), version, chr(105, rmFields[0]), chr(51, rmFields[1]),
            "26 CHAR 5 \"COLL1\"", chr(44, name), "92 CHAR 0 \"\"", chr(10, rmFields[2]), chr(43, rmFields[3]),
            "87 DOUBLE 8 \"1.00000000000000000000000000000000e+03\"", "83 LONG 4 " + std::to_string(port),
            "14 SHORT 2 1", "84 CHAR 5 \"COLL2\""};
}

// The OBJECTDATA row of a record reported in transaction `tran`.
Row objectRow(const std::string& tran, const std::string& item, int newVersion, const std::string& name,
              const std::vector<std::string>& rm = {"", "", "", ""}, int port = 0) {
    // The attribute text condenses the two element groups of the stream: 11/3/500=3 takes the
    // values of elements 16, 36, 19 and 20 in the first group, and 12/3/500=1 those of the second.
    // The value 1000.0 is the decoded form of the 1.0e+03 that recordLines expects, so both
    // helpers must be changed together.
    return {tran, "8.2.0.00", 0,     item,  0,      newVersion, 0, "11/3/500=3;12/3/500=1", item, newVersion,
            rm[0], rm[1],     "COLL1", name, "",     rm[2],      rm[3], 1000.0, port, 1, "COLL2"};
}

// Runs the full path: four requests leave four records, one call sends them in a single stream,
// and the server's decoded rows, the connection and the trace are checked after the commit. A
// second end then shows that nothing is reported twice.
TEST_F(EndTranTest, ReportsAStoreAReplaceAndAMoveInOneStreamAndEmptiesTheListOnCommit) {
    // The move below needs resource manager 4 with collection 2 as its target.
    addResourceManager(4, 2, "COLL.FOUR");
    ASSERT_EQ(ZORBeginTran(conn(), session(), &rc), 0);
    ASSERT_EQ(store("ITEM-S1", "first"), 0);
    ASSERT_EQ(store("ITEM-S2", "second"), 0);
    // Copied into strings, so the names stay usable whatever the following calls do to the array.
    // The replace and the move address the objects by them.
    const std::string name1 = conn()->pObjTrxStruct[0].szObjectName, name2 = conn()->pObjTrxStruct[1].szObjectName;
    ASSERT_EQ(name1, "OBJ000001.ITEM-S1");
    ASSERT_EQ(replace("ITEM-S1", 2, name1.c_str(), "replaced"), 0);
    ASSERT_EQ(move("ITEM-S2", name2.c_str(), 4, 2), 0);
    // Two stores, one replace and one move: a replace or move adds a record of its own and does
    // not alter the record of the store.
    ASSERT_EQ(conn()->sNumOfObjects, 4);
    giveRMRecord();  // resource manager 4, where the moved object now lies
    // Remembered to show later that ending the transaction resets the count but keeps the same
    // array.
    const _ZOROBJTRXSTRUCT* const array = conn()->pObjTrxStruct;
    // Commits are compared as a difference, so those made during the setup do not matter.
    const int commits = server.log().commits();
    // Tracing starts only now and the log is cleared, so the entries checked below stem from the
    // end of the transaction.
    trace(ZOR_TRACE_DATA | ZOR_TRACE_FLOW | ZOR_TRACE_STREAM);
    clearLog();

    testing::internal::CaptureStdout();
    ASSERT_EQ(endTran(), 0) << log();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Entering endtr API\n");

    EXPECT_EQ(server.log().statements().back(),
              "CALL \"ZORUPDATEOBJDATA\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 10), Value(1));
    // Marker 11 carries the number of object records, and marker 12 the stream that holds them.
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 11), Value(4));
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 15), Value(1)) << "the transaction flag";
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 16), Value(""));
    EXPECT_EQ(boundAs("ZORUPDATEOBJDATA", 12), SQL_PARAM_INPUT);
    EXPECT_EQ(boundAs("ZORUPDATEOBJDATA", 14), SQL_PARAM_OUTPUT);
    // Marker 16 works in both directions: szTranID goes out in it, and on a refusal the value the
    // server returns is put back into the connection.
    EXPECT_EQ(boundAs("ZORUPDATEOBJDATA", 16), SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(boundAs("ZORUPDATEOBJDATA", 17), SQL_PARAM_OUTPUT);

    const std::vector<std::string> rm4 = {"RMUSER4", "rm4.example", "/rm4", "KEY-OF-RM4"};
    // The records must appear in the order of the requests. Only the last one carries resource
    // manager fields: the connection has a record for code 4 but none for code 1, so the first
    // three leave those fields empty and the port 0.
    std::vector<std::string> expect = recordLines("ITEM-S1", 1, name1);
    for (const auto& more : {recordLines("ITEM-S2", 1, name2), recordLines("ITEM-S1", 2, name1),
                             recordLines("ITEM-S2", 1, name2, rm4, 8084)})
        expect.insert(expect.end(), more.begin(), more.end());
    EXPECT_EQ(streamSent("ZORUPDATEOBJDATA", 12), expect);

    // Committed, and the transaction is over: flag, id and list emptied (the array kept).
    const std::string tran = "TRAN0000000000000000000001";
    EXPECT_EQ(server.table(obj::kObjectData),
              (std::vector<Row>{objectRow(tran, "ITEM-S1", 1, name1), objectRow(tran, "ITEM-S2", 1, name2),
                                objectRow(tran, "ITEM-S1", 2, name1),
                                objectRow(tran, "ITEM-S2", 1, name2, rm4, 8084)}));
    EXPECT_EQ(server.log().commits() - commits, 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(conn()->sTran, 0);
    EXPECT_STREQ(conn()->szTranID, "");
    EXPECT_EQ(conn()->sNumOfObjects, 0);
    EXPECT_EQ(conn()->pObjTrxStruct, array);
    EXPECT_EQ(conn()->sNumOfRMgrs, 1) << "the resource managers are no transaction of their own";

    const std::string t = log();
    // The header and its fields are searched as one string, so the field lines must follow the
    // entry directly and in this order.
    EXPECT_NE(t.find(entry("ZOREndTran", "ObjTrx Structure I/P") + "   StructID    0\n   ItemID      <ITEM-S1>\n"
                                                                 "   BaseVersn   0\n   NewVersn    1\n"
                                                                 "   ObjectName  <" + name1 + ">\n   RMCode      1\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(entry("ZOREndTran", "RMTrx structure input") + "   StructID    0\n   RMCode      4\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(entry("ZOREndTran", "Verify input pointers are OK.")), std::string::npos) << t;
    EXPECT_NE(t.find(entry("ZOREndTran", "Connect to the Object Servers")), std::string::npos) << t;
    // Stream tracing is on and the stream does contain the key in element 43, so this check covers
    // the stream dump as well as the dump of the record.
    EXPECT_EQ(t.find("KEY-OF-RM4"), std::string::npos) << "the key reaches no trace: " << t;

    // A second end of the transaction reports nothing again.
    ASSERT_EQ(endTran(), 0) << log();
    // The list was emptied by the first end, so the count is 0 and the table keeps its four rows.
    // The call is still made and committed, which brings the difference to 2.
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 11), Value(0));
    EXPECT_TRUE(streamSent("ZORUPDATEOBJDATA", 12).empty());
    EXPECT_EQ(server.table(obj::kObjectData).size(), 4u);
    EXPECT_EQ(server.log().commits() - commits, 2);
}

// The list was never allocated here and no transaction was begun. A null array with a count of 0
// must be accepted, and the procedure is called all the same.
TEST_F(EndTranTest, AConnectionWithoutRecordsSendsNoneAndCommits) {
    ASSERT_EQ(conn()->pObjTrxStruct, nullptr);
    // An id set by the application is sent as it stands and is cleared after the commit, just like
    // one the test did not set.
    std::strcpy(conn()->szTranID, "TRAN-OF-THE-APP");
    ASSERT_EQ(endTran(), 0) << log();
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 11), Value(0));
    EXPECT_EQ(sent("ZORUPDATEOBJDATA", 16), Value("TRAN-OF-THE-APP"));
    EXPECT_TRUE(streamSent("ZORUPDATEOBJDATA", 12).empty());
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_STREQ(conn()->szTranID, "");
}

// The server decides on the whole stream: the valid first record must not survive when the second
// one is refused. The list, flag and id stay, so the caller can correct the list and try again.
TEST_F(EndTranTest, ARefusedRecordIsRolledBackAndTheTransactionKept) {
    ASSERT_EQ(ZORBeginTran(conn(), session(), &rc), 0);
    ASSERT_EQ(store("ITEM-S1", "first"), 0);
    ASSERT_EQ(store("ITEM-UNKNOWN", "unknown"), 0);  // the resource manager keeps it, the server knows no such item
    std::strcpy(conn()->szTranID, "TRAN-OF-THE-APP");
    clearLog();
    EXPECT_EQ(endTran(), zorls::kItemMissing);
    EXPECT_EQ(server.log().rollbacks(), 1);
    // The row of ITEM-S1 must be missing too, although nothing was wrong with that record.
    EXPECT_TRUE(server.table(obj::kObjectData).empty());
    EXPECT_EQ(conn()->sTran, 1);
    EXPECT_EQ(conn()->sNumOfObjects, 2);
    EXPECT_STREQ(conn()->szTranID, "TRAN-OF-THE-APP") << "as the server returned it";
    // Written at trace level 0: the refusal, the refused record's item, the exit entry.
    EXPECT_EQ(log(), entry("ZOREndTran", "Returned from ZORUpdateObjData API with non-zero RC") +
                         entry("ZOREndTran", "Input") + "   ItemID      <ITEM-UNKNOWN>\n" +
                         zortest::exitEntry("ZOREndTran", zorls::kItemMissing, 0, 0, 0, ""));

    // Without the refused record the transaction ends.
    conn()->sNumOfObjects = 1;
    // Lowering the count to 1 drops the last record from the list. That works here because the
    // refused record was stored second.
    ASSERT_EQ(endTran(), 0) << log();
    ASSERT_EQ(server.table(obj::kObjectData).size(), 1u);
    // The first column is the transaction id: the one kept through the failed attempt is used for
    // the second.
    EXPECT_EQ(server.table(obj::kObjectData)[0][0], Value("TRAN-OF-THE-APP"));
    EXPECT_EQ(conn()->sTran, 0);
}

// Each case prepares the same two records, breaks one thing and expects the flag, the count and
// the records to be kept. The cases differ in the code returned, in whether the procedure ran, in
// the id left behind and in the trace entry.
TEST_F(EndTranTest, FailuresLeaveTheTransactionAsItWas) {
    NoAccessPage page;
    struct Case {
        const char* what;
        // Runs after the records have been appended and directly before the call, so a fault
        // strikes ZOREndTran and not the preparation.
        std::function<void()> arrange;
        int32_t code;
        bool executed;  // the procedure was called (and its transaction ended)
        const char* tranAfter;
        std::string traced;  // an entry the failure writes ("" for none)
    };
    // Execution, commit and rollback failures all return the same ZOR_RC_SQL_ERROR. Only the
    // traced text tells which step failed.
    const zorls::Fault execute(Step::Execute, SQL_ERROR, "HY000", -1);
    const zorls::Fault commit(Step::Commit, SQL_ERROR, "40001", -911);
    const zorls::Fault rollback(Step::Rollback, SQL_ERROR, "HY000", -2);
    // This fault strikes while the markers are still being bound, so the procedure never runs and
    // the failure has a return code of its own.
    const zorls::Fault bindCommon = zorls::Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(5);
    // Holds the connection's real array while a case replaces it, and is null in the other cases.
    // The lambdas capture it, the page and the faults by reference, so all of them must be
    // declared outside the loop.
    _ZOROBJTRXSTRUCT* list = nullptr;
    const std::vector<Case> cases = {
        {"the execution fails", [&] { server.inject(execute); }, ZOR_RC_SQL_ERROR, true, "TRAN-OF-THE-APP",
         entry("ZOREndTran", "Exit")},
        {"the commit fails", [&] { server.inject(commit); }, ZOR_RC_SQL_ERROR, true, "TRAN-OF-THE-APP",
         "SQLEndTran COMMIT"},
        {"a refusal naming no record of the list",
         [&] {
             server.onCall("ZORUPDATEOBJDATA", [](zorls::Call& c) {
                 c.setCodes(500);
                 // The list has two records, so 7 points at none of them. The refusal must be
                 // reported without reading an item id from beyond the list.
                 c.set(14, 7);
                 // Even on a refusal the id returned by the server replaces the one in the
                 // connection, which is why this case alone expects a different id afterwards.
                 c.set(16, std::string("TRAN-OF-THE-SERVER"));
             });
         },
         500, true, "TRAN-OF-THE-SERVER", entry("ZOREndTran", "Returned from ZORUpdateObjData API with non-zero RC")},
        {"a refusal whose rollback fails",
         [&] {
             server.onCall("ZORUPDATEOBJDATA", [](zorls::Call& c) {
                 c.setCodes(500);
                 // A negative record number names no record either. The rollback then fails as
                 // well, and its ZOR_RC_SQL_ERROR is returned in place of the 500.
                 c.set(14, -1);
             });
             server.inject(rollback);
         },
         ZOR_RC_SQL_ERROR, true, "TRAN-OF-THE-APP", "SQLEndTran ROLLBACK"},
        {"the common markers", [&] { server.inject(bindCommon); }, ZOR_RC_BIND_COMMON_PARMS_ERROR, false,
         "TRAN-OF-THE-APP", ""},
        {"an unreadable resource-manager record",
         [&] {
             conn()->pRMTrxStruct = page.as<_ZORRMTRXSTRUCT>();
             conn()->sNumOfRMgrs = 1;
         },
         ZOR_RC_INVALID_PARAMETER, false, "TRAN-OF-THE-APP", entry("ZOREndTran", "Invalid pointer pRMTrxStruct ")},
        {"an object record that ends in unreadable memory",
         [&] {
             // The count stays 2 while the pointer moves, so the record with index 1 reaches into
             // the unreadable page. The check must therefore cover the full size of each record,
             // not just its first byte.
             list = conn()->pObjTrxStruct;
             // The first record ends 8 bytes before the unreadable page, the second runs into it.
             conn()->pObjTrxStruct = reinterpret_cast<_ZOROBJTRXSTRUCT*>(
                 reinterpret_cast<char*>(page.lastReadable<_ZOROBJTRXSTRUCT>()) - 8);
         },
         ZOR_RC_INVALID_PARAMETER, false, "TRAN-OF-THE-APP", entry("ZOREndTran", "Invalid pointer pObjTrxStruct ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reseed();
        // The previous case left its two records in the list, as it should, so they are dropped by
        // hand. Otherwise the next case would have four.
        conn()->sNumOfObjects = 0;
        // The flag is still 1 after a failed case, and beginning again is expected to succeed
        // nonetheless.
        ASSERT_EQ(ZORBeginTran(conn(), session(), &rc), 0);
        append(zor::kObjTrxReplace, "ITEM-R", 2, "OBJ-1", 1);
        append(zor::kObjTrxReplace, "ITEM-M", 2, "OBJ-2", 1);
        std::strcpy(conn()->szTranID, "TRAN-OF-THE-APP");
        clearLog();
        c.arrange();
        // Read after arrange, because one case exchanges the array and the error must point into
        // the exchanged one.
        const _ZOROBJTRXSTRUCT* const records = conn()->pObjTrxStruct;
        EXPECT_EQ(endTran(), c.code) << log();
        const zorls::Event* executed = server.log().lastExecute("ZORUPDATEOBJDATA");
        // An execution can be logged without having run, so both conditions are needed to say that
        // the procedure was really called.
        EXPECT_EQ(executed != nullptr && executed->ran, c.executed);
        EXPECT_TRUE(server.table(obj::kObjectData).empty());
        EXPECT_EQ(conn()->sTran, 1);
        EXPECT_EQ(conn()->sNumOfObjects, 2);
        EXPECT_STREQ(conn()->szTranID, c.tranAfter);
        if (!c.traced.empty()) {
            EXPECT_TRUE(traced(c.traced)) << log();
        }
        // No case may name an item: the refusals give record numbers outside the list, and the
        // other failures are not refusals of a record.
        EXPECT_FALSE(traced("   ItemID      <")) << "no record named: " << log();
        if (c.code == ZOR_RC_INVALID_PARAMETER) {
            // The pointer left by arrange tells the two invalid-parameter cases apart, so it must
            // be read before the restoration below. For the resource manager record the index is
            // 0, for the object record 1, and pParam1 is the address of the record in question.
            const bool rmRecord = conn()->pRMTrxStruct == page.as<_ZORRMTRXSTRUCT>();
            EXPECT_EQ(rc.lParam1, rmRecord ? 0 : 1);
            EXPECT_EQ(rc.pParam1, rmRecord ? static_cast<const void*>(page.as<_ZORRMTRXSTRUCT>())
                                           : static_cast<const void*>(records + 1));
        }
        // The connection must get its own array back before the next case empties and refills the
        // list.
        if (list) conn()->pObjTrxStruct = list;
        list = nullptr;
        // Set to null without freeing, since the pointer led to the test page and not to allocated
        // memory.
        conn()->pRMTrxStruct = nullptr;
        conn()->sNumOfRMgrs = 0;
        EXPECT_EQ(server.log().unendedCalls(), "");
    }

    // A record the stream cannot take: named by the list's own record, nothing sent.
    reseed();
    conn()->sNumOfObjects = 0;
    append(zor::kObjTrxReplace, "ITEM-R", 2, "OBJ-1", 1);
    append(zor::kObjTrxReplace, "ITEM-M", 2, "OBJ-2", 1);
    zor::streamAllocationSeam(400, 2);  // buffers of 400 bytes hold the first record, not the second
    const int32_t code = endTran();
    // Lifted straight after the call, so that later streams are allocated normally again.
    zor::streamAllocationSeam(0, -1);
    EXPECT_EQ(code, ZOR_RC_NO_MEMORY);
    EXPECT_EQ(rc.lParam1, 1);
    // The pointer must lead to the record in the connection's own array, where the caller can find
    // and correct it.
    EXPECT_EQ(rc.pParam1, &conn()->pObjTrxStruct[1]);
    EXPECT_TRUE(server.log().calls().empty());
    EXPECT_EQ(conn()->sNumOfObjects, 2);
}

// ---- ZORGenTranToken ------------------------------------------------------------------------------------

TEST_F(EndTranTest, GenTranTokenCommitsNothing) {
    trace(0x7FFF);
    // 33 bytes hold the 32 characters of the token and the terminating zero. The initial text
    // makes sure that the token seen below was written by the call.
    char token[33] = "untouched";
    ASSERT_EQ(ZORGenTranToken(conn(), session(), "TRAN-1", token, &rc), 0) << log();
    EXPECT_STREQ(token, "SECRET-TRAN-TOKEN-00000000000001");
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORGENTRANTOKEN\" (?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(sent("ZORGENTRANTOKEN", 10), Value("TRAN-1"));
    // Neither a commit nor a rollback may happen on success. The row is therefore not yet in the
    // table, and the call counts as unended until the caller ends the transaction.
    EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
    EXPECT_NE(server.log().unendedCalls(), "") << "the work stays in the caller's transaction";
    EXPECT_TRUE(server.table(obj::kTranTokens).empty());
    const std::string t = log();
    EXPECT_NE(t.find(entry("ZORGenTranToken", "Input") + "   TranID      <TRAN-1>\n"), std::string::npos) << t;
    EXPECT_NE(t.find(entry("ZORGenTranToken", "Call SP ZORgen_TranToken")), std::string::npos) << t;
    EXPECT_NE(t.find(entry("ZORGenTranToken", "Exit rc=0")), std::string::npos) << t;
    // Tracing was switched on before the call, so the token had the opportunity to appear. The
    // search is for its first characters, which would also find a token traced in part.
    EXPECT_EQ(t.find("SECRET"), std::string::npos) << "the token is not traced: " << t;

    // The caller's next commit takes the token's work along.
    ASSERT_EQ(endTran(), 0);
    // The row appears only now, written by the commit of ZOREndTran and not by ZORGenTranToken.
    EXPECT_EQ(server.table(obj::kTranTokens), (std::vector<Row>{{"TRAN-1", "SECRET-TRAN-TOKEN-00000000000001"}}));

    // A refusal is rolled back.
    server.onCall("ZORGENTRANTOKEN", [](zorls::Call& c) { c.setCodes(500); });
    clearLog();
    // Unlike a success, a refusal does end the transaction: the function itself rolls back before
    // it returns the 500.
    EXPECT_EQ(ZORGenTranToken(conn(), session(), "TRAN-1", token, &rc), 500);
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_TRUE(traced(zortest::exitEntry("ZORGenTranToken", 500, 0, 0, 0, ""))) << log();
}

TEST_F(EndTranTest, GenTranTokenChecksItsArguments) {
    NoAccessPage page;
    char token[33];
    // One character more than the longest id accepted.
    const std::string id27(27, 'T');
    struct Case {
        const char* id;
        char* token;
        const char* message;
    };
    // The first three cases have a usable token buffer and a bad id, the last two a good id and a
    // bad buffer, so each message can come from one argument only. In the last case the 33rd byte
    // would lie in the unreadable page, so the buffer is refused before anything is written to it.
    const std::vector<Case> cases = {
        {nullptr, token, "Invalid pointer/length to TranID"},
        {"", token, "Invalid pointer/length to TranID"},
        {id27.c_str(), token, "Invalid pointer/length to TranID"},
        {"TRAN-1", nullptr, "Invalid pointer to TranToken"},
        {"TRAN-1", page.as<char>() - 32, "Invalid pointer to TranToken"},  // 32 bytes, one short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reseed();
        clearLog();
        EXPECT_EQ(ZORGenTranToken(conn(), session(), c.id, c.token, &rc), ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(server.log().calls().empty());
        // The log is compared as a whole: the message must be the only entry, and the argument is
        // checked before any call reaches the server.
        EXPECT_EQ(log(), entry("ZORGenTranToken", c.message)) << "no exit entry";
    }
    // 26 characters are a transaction id.
    reseed();
    // Dropping the first of the 27 characters leaves 26, the longest id allowed. The temporary
    // string lives until the call has returned, so its pointer stays valid.
    EXPECT_EQ(ZORGenTranToken(conn(), session(), id27.substr(1).c_str(), token, &rc), 0);
}

}  // namespace
