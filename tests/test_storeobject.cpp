// ZORStoreObject against the test library server (the lookups, the event) and the test resource
// manager (the request as sent, the replies, the faults): the request texts byte for byte, the
// argument checks, what the resource manager answers, the transport's failures, the object file,
// the object-transaction record and the event, and what goes to standard output.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "tempdir.h"

namespace {

using namespace objecttest;

// The arguments of one call, valid as they stand; a test changes what it needs.
struct StoreArgs : ThirdPartyArgs {
    const char* language = "ENU";
    const char* putOrPost = "PUT";
    const char* lsHost = "lshost";
    const char* database = "LIBDB";
    const char* schema = "SCHEMA";
    const char* token = "SECTOKEN0123";
    const char* itemId = "ITEM0001";
    short version = 3;
    // Each pointer with the prefix p starts out at the value declared before it, so a test can
    // change the value or null the pointer. A copied StoreArgs would still point into the
    // original, so pass it by reference.
    short* pVersion = &version;
    const char* contentType = "text/plain";
    const char* createTS = "2024-05-01-12.00.00.000001";
    int32_t retention = 30;
    int32_t* pRetention = &retention;
    // With both null the request path is the resource manager's access data alone. The name counts
    // only together with filePath.
    const char* fileName = nullptr;
    const char* filePath = nullptr;
    // In and out: on entry an upper bound for the object text, so that 7 characters with a length
    // of 6 are refused; after a successful call, the number of bytes sent.
    int32_t objLen = 7;
    int32_t* pObjLen = &objLen;
    // A null object switches the call to the file named by objFileName and objFilePath, and then
    // neither of those may be null.
    const char* object = "content";
    const char* objFileName = nullptr;
    const char* objFilePath = nullptr;
    short collection = 1;
    short* pCollection = &collection;
    short rm = 1;
    short* pRM = &rm;
    short replicaCount = 0;
    short* pReplicaCount = &replicaCount;
    // In a row such as {0, 2, 3} the second number is the resource manager's code and the third
    // the collection's. The array has two rows, so replicaCount must not go beyond 2 in a call
    // that gets as far as reading them.
    _ZORRM_LIST_STRUCT replicas[2] = {};
    _ZORRM_LIST_STRUCT* pReplicas = replicas;
    unsigned char checkin = 1;
    unsigned char* pCheckin = &checkin;
    const char* assetGroup = nullptr;
    const char* fileList = nullptr;

    // The handles and the return block come from outside so that a test can pass null for one of
    // them or use a connection of its own.
    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT* rc) {
        return ZORStoreObject(c, s, language, putOrPost, lsHost, database, schema, token, itemId, pVersion,
                              contentType, createTS, pRetention, fileName, filePath, pObjLen, object, objFileName,
                              objFilePath, pCollection, pRM, pReplicaCount, pReplicas, pCheckin, pThirdParty,
                              pSyncAsync, thirdHost, thirdUser, thirdPassword, thirdProtocol, pThirdPort, pBitRate,
                              pAccessMode, pDuration, assetGroup, fileList, rc);
    }
};

class StoreTest : public ObjectTest {
protected:
    // Clearing the block first makes what a test reads there the work of this call. A test that
    // needs an earlier value kept must call run() instead.
    int32_t store(StoreArgs& a) {
        rc = {};
        return a.run(conn(), session(), &rc);
    }
    // The head of a request up to its keys, as every store of these tests starts it.
    static std::string line(const std::string& path) {
        // The text has no blank after PUT, and path brings its own slash, so line("/zorrm") begins
        // with PUT//zorrm?ORDER=STORE. The values are the defaults of StoreArgs; a case that
        // changes one of them cannot use this head.
        return "PUT/" + path + "?ORDER=STORE&LIBNAME=lshost:LIBDB:SCHEMA&TOKEN=SECTOKEN0123&ITEM-ID=ITEM0001&VERSION=3";
    }
    // The headers of a store to the test resource manager.
    std::string headers(const std::string& contentLength) const {
        return ObjectTest::headers({hostLine()}, "iso-8859-1,utf-8", contentLength);
    }
};

// ---- the request as sent ---------------------------------------------------------------------

TEST_F(StoreTest, RequestTextsByteForByte) {
    sto::putCollection(server, 1, 2, "COLL.SECOND");
    addResourceManager(2, 3, "COLL.TWO", [](sto::ResourceManager& r) {
        r.name = "RMTWO";
        r.inetAddr = "rm2.example";
        r.port = 8082;
        r.accessData = "/rm2";
    });
    // The length 5 is passed because a string made from the literal alone would end at the first
    // zero byte, after the a.
    const std::string binary("a\0b\0\xff", 5);  // zero bytes are sent as they are
    zortest::writeFile(cwd.file("object.bin"), binary);
    // Kept in a variable because StoreArgs holds a bare pointer into it until the call is over.
    const std::string dir = cwd.path();

    struct Case {
        const char* name;
        std::function<void(StoreArgs&)> change;
        std::function<std::string()> expected;
        // The length as the call leaves it in plObjLen: 0 becomes 5 for the five-byte file, 10
        // becomes 3 for the text abc.
        int32_t objLenAfter;
    };
    const std::vector<Case> cases = {
        {"from memory, no replicas, no file path or name", [](StoreArgs&) {},
         [&] {
             return line("/zorrm") + "&COLLECTION=COLL.DEFAULT&RCLIST=&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                                     "&USER=admin&RETENTION=30HTTP/1.1" + LE + headers("7") + "content";
         },
         7},
        {"from a file holding zero bytes, plObjLen 0 on entry",
         [&](StoreArgs& a) {
             a.object = nullptr;
             a.objLen = 0;
             a.objFileName = "object.bin";
             a.objFilePath = dir.c_str();
         },
         [&] {
             return line("/zorrm") + "&COLLECTION=COLL.DEFAULT&RCLIST=&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                                     "&USER=admin&RETENTION=30HTTP/1.1" + LE + headers("5") + binary;
         },
         5},
        {"two replicas, comma-led; the connection's transaction id",
         [&](StoreArgs& a) {
             // The first row resolves to RMLOCAL with COLL.SECOND, the second to RMTWO with
             // COLL.TWO. Each is written as name, HTTP, address, port, access data and collection
             // name, joined by colons, with a comma in front even of the first.
             a.replicaCount = 2;
             a.replicas[0] = {0, 1, 2};
             a.replicas[1] = {0, 2, 3};
             std::strcpy(conn()->szTranID, "TRAN-7");
         },
         [&] {
             return line("/zorrm") + "&COLLECTION=COLL.DEFAULT&RCLIST=,RMLOCAL:HTTP:127.0.0.1:" + port() +
                    ":/zorrm:COLL.SECOND,RMTWO:HTTP:rm2.example:8082:/rm2:COLL.TWO&TXID=TRAN-7"
                    "&CREATE-DATE=2024-05-01-12.00.00.000001&USER=admin&RETENTION=30HTTP/1.1" + LE + headers("7") +
                    "content";
         },
         7},
        {"file path and name extend the path",
         [](StoreArgs& a) {
             // Path and name are appended to the access data with slashes between: /zorrm,
             // docs/2024 and report.txt give /zorrm/docs/2024/report.txt. Retention -1 is accepted
             // and sent as written.
             a.filePath = "docs/2024";
             a.fileName = "report.txt";
             a.collection = 2;
             a.retention = -1;
         },
         [&] {
             return line("/zorrm/docs/2024/report.txt") +
                    "&COLLECTION=COLL.SECOND&RCLIST=&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                    "&USER=admin&RETENTION=-1HTTP/1.1" + LE + headers("7") + "content";
         },
         7},
        {"a file name alone leaves the path as it is",
         [](StoreArgs& a) { a.fileName = "report.txt"; },
         [&] {
             return line("/zorrm") + "&COLLECTION=COLL.DEFAULT&RCLIST=&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                                     "&USER=admin&RETENTION=30HTTP/1.1" + LE + headers("7") + "content";
         },
         7},
        {"a text shorter than plObjLen is sent and announced as it is",
         [](StoreArgs& a) {
             // A text ends at its terminator: plObjLen 10 is an upper bound, so three bytes are
             // sent. The opposite case, a text longer than plObjLen, is refused.
             a.object = "abc";
             a.objLen = 10;
         },
         [&] {
             return line("/zorrm") + "&COLLECTION=COLL.DEFAULT&RCLIST=&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                                     "&USER=admin&RETENTION=30HTTP/1.1" + LE + headers("3") + "abc";
         },
         3},
    };
    for (const Case& c : cases) {
        StoreArgs a;
        c.change(a);
        // The checks after this line read the last request the resource manager saw, which after a
        // failed store could be that of an earlier case.
        ASSERT_EQ(store(a), 0) << c.name << ": " << rm.last().error;
        EXPECT_EQ(rm.last().error, "") << c.name;
        EXPECT_EQ(rm.last().raw(), c.expected()) << c.name;
        EXPECT_EQ(a.objLen, c.objLenAfter) << c.name;
        // All cases share the connection, and without this reset TXID=TRAN-7 would turn up in the
        // requests that follow.
        conn()->szTranID[0] = '\0';
    }
}

// ---- success: the record and the event -------------------------------------------------------

TEST_F(StoreTest, SuccessAppendsItsRecordAndWritesItsEvent) {
    // The lookups hold rows while the call runs; comparing this count with the one after it shows
    // whether any were left behind.
    const int before = registrations();
    StoreArgs a;
    a.collection = 1;
    a.checkin = 1;
    ASSERT_EQ(store(a), 0);
    const std::vector<zorrm::StoredObject> held = rm.objects();
    ASSERT_EQ(held.size(), 1u);
    const std::string name = held[0].name;
    EXPECT_EQ(held[0].text(), "content");
    EXPECT_EQ(held[0].collection, "COLL.DEFAULT");

    ASSERT_EQ(conn()->sNumOfObjects, 1);
    const _ZOROBJTRXSTRUCT& r = conn()->pObjTrxStruct[0];
    EXPECT_EQ(r.lStructID, 0);
    EXPECT_EQ(r.sAction, 0);
    EXPECT_STREQ(r.szItemID, "ITEM0001");
    // The request carries VERSION=3, but the record does not take it over: base version 0 and new
    // version 1 are expected.
    EXPECT_EQ(r.sBaseVersionID, 0);
    EXPECT_EQ(r.sNewVersionID, 1);
    EXPECT_EQ(r.szObjectName, name) << "the name the resource manager gave";
    EXPECT_EQ(r.sCollCode, 1);
    EXPECT_EQ(r.sPrefetchCollCode, -1);
    EXPECT_EQ(r.sRMCode, 1);
    EXPECT_EQ(r.lObjLen, 7);
    // The createTS argument ends up in the changed time, and the created time stays empty.
    EXPECT_STREQ(r.szChangedTS, "2024-05-01-12.00.00.000001");
    EXPECT_STREQ(r.szCreatedTS, "");
    EXPECT_EQ(r.bCheckin, 1);

    // Event 534: the user id, "", "", the object name, "", committed.
    EXPECT_EQ(events(), (std::vector<zorls::Row>{{534, "ITEM0001", "admin", "", "", name, ""}}));
    EXPECT_EQ(rc.lRC, 0);
    // On success pParam1 refers to the code of the event, 534, and lParam1 is 1. The pointer is
    // checked with ASSERT because the line after it reads through the pointer.
    EXPECT_EQ(rc.lParam1, 1);
    ASSERT_NE(rc.pParam1, nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(rc.pParam1), 534);
    EXPECT_EQ(registrations(), before) << "the rows of the lookups are released";

    // A second store appends a second record.
    StoreArgs b;
    b.itemId = "ITEM0002";
    ASSERT_EQ(store(b), 0);
    ASSERT_EQ(conn()->sNumOfObjects, 2);
    EXPECT_STREQ(conn()->pObjTrxStruct[1].szItemID, "ITEM0002");
    // Equal content does not mean an equal name: the resource manager gave the two objects
    // different ones.
    EXPECT_NE(std::string(conn()->pObjTrxStruct[1].szObjectName), name);
}

TEST_F(StoreTest, LookupsServedFromTheCacheToo) {
    // With caching on, the second store finds the resource manager in the per-database cache (the
    // collection list does not cache).
    Login cached = Login::open("admin", 1);
    StoreArgs a;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(a.run(cached.conn, cached.session, &rc), 0) << i;
    EXPECT_EQ(executions("ZORLISTRESOURCEMGR"), 1);
    EXPECT_EQ(executions("ZORLISTCOLL"), 2);
    EXPECT_EQ(rm.objects().size(), 2u);
    EXPECT_EQ(cached.conn->sNumOfObjects, 2);
    cached.close();
}

// ---- argument checks -------------------------------------------------------------------------

TEST_F(StoreTest, ArgumentChecks) {
    // Static storage lets the lambdas below use the two buffers without capturing them. host129
    // has 130 bytes, zeroed as a static, so the 129 letters are followed by a terminator.
    static char longItem[] = "ITEM0000000000000000000001X";  // 27 characters
    static char host129[130];
    std::memset(host129, 'h', 129);
    struct Case {
        const char* name;
        std::function<void(StoreArgs&)> change;
        const char* message;
        // A refused text, by pointer, length or character, leaves the message alone in the trace,
        // and a negative plObjLen counts as a bad object text. Other refused numbers, null number
        // pointers and a method other than PUT add the exit entry.
        bool exitEntry;
    };
    // An ampersand, CR or LF in a text would change the structure of the request: LIB&ORDER=X as
    // database would add a second ORDER value, and a line feed in the content type a header line
    // of its own. They fall under the same message as a bad length.
    const std::vector<Case> cases = {
        {"language of 2", [](StoreArgs& a) { a.language = "EN"; }, "Invalid length to language code", false},
        {"method unreadable", [](StoreArgs& a) { a.putOrPost = nullptr; }, "Invalid pointer/length to PutOrPost", false},
        {"method POST", [](StoreArgs& a) { a.putOrPost = "POST"; }, "Invalid input to pszPutOrPost", true},
        {"host of 129", [](StoreArgs& a) { a.lsHost = host129; }, "Invalid pointer/length to LSHostName", false},
        {"database with &", [](StoreArgs& a) { a.database = "LIB&ORDER=X"; }, "Invalid pointer/length to DBName", false},
        {"token with CR", [](StoreArgs& a) { a.token = "TOK\rEN"; }, "Invalid pointer/length to SecToken", false},
        {"item id of 27", [](StoreArgs& a) { a.itemId = longItem; }, "Invalid pointer/length to ItemID", false},
        {"version NULL", [](StoreArgs& a) { a.pVersion = nullptr; }, "Invalid pointer to VersionID", true},
        {"content type with LF", [](StoreArgs& a) { a.contentType = "text/plain\nX-A:1"; },
         "Invalid pointer/length to ContentType", false},
        {"retention NULL", [](StoreArgs& a) { a.pRetention = nullptr; }, "Invalid pointer to Retention", true},
        {"file path with &", [](StoreArgs& a) { a.filePath = "a&b"; }, "Invalid pointer/length to FilePath", false},
        {"object length NULL", [](StoreArgs& a) { a.pObjLen = nullptr; }, "Invalid pointer to ObjectLen", true},
        {"object longer than plObjLen", [](StoreArgs& a) { a.objLen = 6; }, "Invalid pointer/length to Object", false},
        {"negative plObjLen", [](StoreArgs& a) { a.objLen = -1; }, "Invalid pointer/length to Object", false},
        {"no object and no file name",
         [](StoreArgs& a) {
             a.object = nullptr;
             a.objFilePath = ".";
         },
         "Invalid pointer/length to ObjFileName", false},
        {"no object and no file path",
         [](StoreArgs& a) {
             a.object = nullptr;
             a.objFileName = "f";
         },
         "Invalid pointer/length to ObjPathName", false},
        {"collection NULL", [](StoreArgs& a) { a.pCollection = nullptr; }, "Invalid pointer to PriCollCode", true},
        {"negative collection", [](StoreArgs& a) { a.collection = -1; }, "Invalid PriCollCode", true},
        {"negative resource manager", [](StoreArgs& a) { a.rm = -1; }, "Invalid PriRMCode", true},
        {"replica count NULL", [](StoreArgs& a) { a.pReplicaCount = nullptr; }, "Invalid pointer to psNumReplicaRMs",
         true},
        {"negative replica count", [](StoreArgs& a) { a.replicaCount = -1; }, "Invalid psNumReplicaRMs", true},
        {"replica array NULL",
         [](StoreArgs& a) {
             a.replicaCount = 1;
             a.pReplicas = nullptr;
         },
         "Invalid pointer to RMCode", true},
        {"negative replica collection",
         [](StoreArgs& a) {
             // The first row is valid, so the refusal shows that the check goes on to the second.
             a.replicaCount = 2;
             a.replicas[0] = {0, 1, 1};
             a.replicas[1] = {0, 1, -3};
         },
         "Invalid CollCode", true},
        {"check-in NULL", [](StoreArgs& a) { a.pCheckin = nullptr; }, "Invalid pointer to Checkin", true},
        {"third party 3", [](StoreArgs& a) { a.thirdParty = 3; }, "Invalid 3rdPartyStore", true},
        {"third party 1 without its arguments", [](StoreArgs& a) { a.thirdParty = 1; },
         "Invalid pointer to SynchAsynch", true},
        {"third-party host of 129",
         [](StoreArgs& a) {
             // The remaining third-party values must be valid first, or an earlier check could
             // answer with another message.
             a.giveThirdParty();
             a.thirdHost = host129;
         },
         "Invalid pointer/length to 3rdHostName", false},
        {"access mode 3",
         [](StoreArgs& a) {
             a.giveThirdParty();
             a.accessMode = 3;
         },
         "Invalid AccessMode", true},
        {"file list of 1001",
         [](StoreArgs& a) {
             a.giveThirdParty();
             // Static because fileList keeps pointing into the string after the lambda has
             // returned.
             static const std::string list(1001, 'f');
             a.fileList = list.c_str();
         },
         "Invalid pointer/length to FileList", false},
    };
    for (const Case& c : cases) {
        StoreArgs a;
        c.change(a);
        clearLog();
        const size_t calls = server.log().calls().size();
        EXPECT_EQ(store(a), ZOR_RC_INVALID_PARAMETER) << c.name;
        EXPECT_EQ(rc.lRC, ZOR_RC_INVALID_PARAMETER) << c.name;
        // The message first, whatever the trace level; then the exit entry, or nothing.
        const std::string expected = entry("ZORStoreObject", c.message);
        const std::string t = log();
        EXPECT_EQ(t.substr(0, expected.size()), expected) << c.name;
        if (c.exitEntry) {
            // The exit entry must begin exactly where the message ends, with no other entry
            // between.
            EXPECT_EQ(t.find(entry("ZORStoreObject", "Exit")), expected.size()) << c.name << t;
        } else {
            EXPECT_EQ(t, expected) << c.name;
        }
        EXPECT_EQ(server.log().calls().size(), calls) << c.name << ": nothing is looked up";
        EXPECT_EQ(rm.connections(), 0u) << c.name << ": nothing is sent";
        EXPECT_EQ(conn()->sNumOfObjects, 0) << c.name;
    }
}

TEST_F(StoreTest, AcceptedArgumentForms) {
    struct Case {
        const char* name;
        std::function<void(StoreArgs&)> change;
    };
    const std::vector<Case> cases = {
        {"method in any case", [](StoreArgs& a) { a.putOrPost = "pUt"; }},
        {"no language: the session's", [](StoreArgs& a) { a.language = nullptr; }},
        {"empty language: the session's", [](StoreArgs& a) { a.language = ""; }},
        {"third party 0: what follows is not looked at", [](StoreArgs& a) { a.pSyncAsync = nullptr; }},
        {"third party 2, with its arguments",
         [](StoreArgs& a) {
             // giveThirdParty() comes first so that it cannot overwrite the values set here.
             // Access mode 2 is the highest accepted, as 3 is refused.
             a.giveThirdParty();
             a.thirdParty = 2;
             a.syncAsync = 2;
             a.accessMode = 2;
         }},
        {"longest texts", [](StoreArgs& a) { a.itemId = "ITEM0000000000000000000001"; }},
    };
    for (const Case& c : cases) {
        StoreArgs a;
        c.change(a);
        EXPECT_EQ(store(a), 0) << c.name;
    }
    // Each accepted call appends one record to the shared connection, so six cases leave six.
    EXPECT_EQ(conn()->sNumOfObjects, static_cast<short>(cases.size()));
    EXPECT_EQ(rm.last().request.method, "PUT");
}

TEST_F(StoreTest, HandleChecksLeaveTheBlockAsItWas) {
    StoreArgs a;
    // The 5 is a mark: with a bad handle the call returns its code without touching the block, and
    // store() would have cleared the mark beforehand.
    rc.lRC = 5;
    EXPECT_EQ(a.run(nullptr, session(), &rc), ZOR_RC_INVALID_CONNECTION_PTR);
    EXPECT_EQ(a.run(conn(), nullptr, &rc), ZOR_RC_INVALID_SESSION_PTR);
    EXPECT_EQ(rc.lRC, 5);
    EXPECT_EQ(a.run(conn(), session(), nullptr), ZOR_RC_INVALID_RC_STRUCT);
    EXPECT_EQ(rm.connections(), 0u);
}

// ---- lookups ---------------------------------------------------------------------------------

TEST_F(StoreTest, LookupsThatFindNothingOrUnsafeValuesEndTheRequest) {
    // Names and access data from the lookups go into the request as they are, so they get a
    // character check like the arguments. This collection name would otherwise add ORDER=DELETE
    // after ORDER=STORE.
    sto::putCollection(server, 1, 4, "COLL&ORDER=DELETE");
    // Collection 1 exists for resource manager 5, so the lookup succeeds and the path check is
    // what ends the request.
    addResourceManager(5, 1, "COLL.FIVE", [](sto::ResourceManager& r) { r.accessData = "/zorrm\r\nX-Injected:1"; });
    // A port that would reach the test resource manager if it were cut to 16 bits.
    addResourceManager(6, 1, "COLL.SIX", [](sto::ResourceManager& r) { r.port += 65536; });
    struct Case {
        const char* name;
        std::function<void(StoreArgs&)> change;
        int32_t code;
        const char* message;  // an entry of the request, or null
    };
    const std::vector<Case> cases = {
        {"an unknown resource manager", [](StoreArgs& a) { a.rm = 9; }, ZOR_RC_INVALID_PARAMETER, nullptr},
        {"an unknown collection", [](StoreArgs& a) { a.collection = 9; }, ZOR_RC_INVALID_PARAMETER, nullptr},
        {"an unknown replica", [](StoreArgs& a) {
             a.replicaCount = 1;
             // Resource manager 1 is known but has no collection 8, and that alone ends the whole
             // request before the main store.
             a.replicas[0] = {0, 1, 8};
         },
         ZOR_RC_INVALID_PARAMETER, nullptr},
        {"a collection name with &", [](StoreArgs& a) { a.collection = 4; }, ZOR_RC_INVALID_PARAMETER,
         "Invalid character in the request value COLLECTION"},
        {"a replica's collection name with &", [](StoreArgs& a) {
             a.replicaCount = 1;
             a.replicas[0] = {0, 1, 4};
         },
         ZOR_RC_INVALID_PARAMETER, "Invalid character in the request value RCLIST"},
        {"access data with CR LF", [](StoreArgs& a) { a.rm = 5; }, ZOR_RC_INVALID_PARAMETER,
         "Invalid character in the request value path"},
        {"a port beyond 16 bits", [](StoreArgs& a) { a.rm = 6; }, ZOR_RC_RM_CONNECT_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        StoreArgs a;
        c.change(a);
        clearLog();
        EXPECT_EQ(store(a), c.code) << c.name;
        const std::string t = log();
        if (c.message) {
            EXPECT_NE(t.find(entry("ZORStoreObject", c.message)), std::string::npos) << c.name << t;
        }
        // A connect failure counts as a transport error, and those return without an exit entry;
        // the refusals do write one.
        const bool exitEntry = c.code != ZOR_RC_RM_CONNECT_FAILED;
        EXPECT_EQ(t.find(entry("ZORStoreObject", "Exit")) != std::string::npos, exitEntry) << c.name << t;
        EXPECT_EQ(rm.connections(), 0u) << c.name;
        EXPECT_EQ(conn()->sNumOfObjects, 0) << c.name;
        EXPECT_TRUE(events().empty()) << c.name;
    }
}

// ---- the resource manager's replies and the transport ----------------------------------------

TEST_F(StoreTest, RepliesOfTheResourceManager) {
    // The result code is the number after the first blank, and the Reason line gives the second
    // value. Code 0 still needs a name between the obj_objectname tags before the store counts as
    // done.
    const std::string ok = "HTTP/1.1 0 OK\r\nReason: 0\r\n";
    const std::string named = ok + "<obj_objectname>OBJ.X</obj_objectname>\r\n";
    struct Case {
        const char* name;
        zorrm::Fault fault;
        int32_t code;        // the result
        int32_t lRC, lReason;  // the block: 0 0 for a transport code (what the lookups left)
    };
    // The code's prefix chooses its base: 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. The size
    // rows turn on 10000 bytes: the call waits for that many, so a complete reply of 9999 followed
    // by the close still fails, and a closing tag beyond them is not seen.
    const std::vector<Case> cases = {
        {"a hexadecimal code with its reason", zorrm::Fault::canned(reply("HTTP/1.1 0x1F NO\r\nReason: 12\r\n")), 31,
         31, 12},
        {"an octal code", zorrm::Fault::canned(reply("HTTP/1.1 017 NO\r\nReason: 3\r\n")), 15, 15, 3},
        {"no digits after the first blank", zorrm::Fault::canned(reply("HTTP/1.1 OK\r\nReason: 0\r\n")),
         ZOR_RC_RM_REPLY_ERROR, 0, 0},
        {"no name", zorrm::Fault::canned(reply(ok)), ZOR_RC_RM_REPLY_ERROR, 0, 0},
        {"an empty name", zorrm::Fault::canned(reply(ok + "<obj_objectname></obj_objectname>")),
         ZOR_RC_RM_REPLY_ERROR, 0, 0},
        {"a name of 129 characters",
         zorrm::Fault::canned(reply(ok + "<obj_objectname>" + std::string(129, 'n') + "</obj_objectname>")),
         ZOR_RC_RM_REPLY_ERROR, 0, 0},
        {"a name closed only after the first 10000 bytes",
         zorrm::Fault::canned(reply(ok + "<obj_objectname>OBJ.X" + std::string(10000, ' ') + "</obj_objectname>",
                                    12000)),
         ZOR_RC_RM_REPLY_ERROR, 0, 0},
        {"a reply of 9999 bytes, then the close", zorrm::Fault::canned(reply(named, 9999)), ZOR_RC_RM_REPLY_ERROR, 0,
         0},
        {"a reply cut short", zorrm::Fault::shortReply(100), ZOR_RC_RM_REPLY_ERROR, 0, 0},
    };
    for (const Case& c : cases) {
        rm.inject(c.fault);
        StoreArgs a;
        clearLog();
        EXPECT_EQ(store(a), c.code) << c.name;
        // A refusal by the resource manager is copied into the block; a code of the transport is
        // given by the return value alone.
        EXPECT_EQ(rc.lRC, c.lRC) << c.name;
        EXPECT_EQ(rc.lReason, c.lReason) << c.name;
        EXPECT_EQ(rc.pParam1, nullptr) << c.name << ": no rows of the lookups are left in the block";
        EXPECT_EQ(conn()->sNumOfObjects, 0) << c.name << ": no record";
        EXPECT_TRUE(events().empty()) << c.name << ": no event";
        EXPECT_EQ(log().find("Exit"), std::string::npos) << c.name << ": no exit entry\n" << log();
    }
    EXPECT_EQ(executions("ZORWRITEEVENT"), 0);

    // A reply of 12000 bytes is cut to its first 10000: the request succeeds on them.
    rm.inject(zorrm::Fault::canned(reply(named, 12000)));
    StoreArgs a;
    ASSERT_EQ(store(a), 0);
    EXPECT_STREQ(conn()->pObjTrxStruct[0].szObjectName, "OBJ.X");

    // The server's own refusal of a token: its code and reason.
    zorrm::Options options;
    options.token = "OTHER";
    // This second server expects the token OTHER while StoreArgs sends SECTOKEN0123. Pointing the
    // seeded row at its port makes the lookup lead there without a change to the arguments.
    zorrm::Server strict(options);
    sto::pointResourceManager(server, sto::kSeededRM, "127.0.0.1", strict.port());
    StoreArgs b;
    EXPECT_EQ(store(b), zorrm::kBadToken);
    EXPECT_EQ(rc.lRC, zorrm::kBadToken);
    EXPECT_EQ(rc.lReason, 1);
    // The one record and the one event are those of the 12000-byte reply; the refusal adds
    // neither.
    EXPECT_EQ(conn()->sNumOfObjects, 1);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(StoreTest, TransportFailures) {
    zorrm::ClosedPort closed;
    addResourceManager(2, 1, "COLL.NAMED", [](sto::ResourceManager& r) { r.inetAddr = "localhost"; });

    // The change stays in the server's table for the following cases, so their order matters: the
    // early close sets the address back, and the case without a reply relies on that.
    auto pointAt = [&](const char* host, int32_t port) { sto::pointResourceManager(server, 1, host, port); };
    struct Case {
        const char* name;
        std::function<void(StoreArgs&)> prepare;
        int32_t code;
        // An address that cannot be parsed fails before any attempt, a refused one is tried until
        // six attempts are made, and the other connect error here is not retried.
        uint64_t attempts;  // connection attempts
    };
    // 16 << 20 is 16777216 bytes. A small object would fit into the buffers, the send would
    // succeed and the closed peer would show up later, as a reply error.
    static const std::string big(16 << 20, 'b');  // more than the socket buffers hold
    const std::vector<Case> cases = {
        {"a name that resolves", [](StoreArgs& a) { a.rm = 2; }, 0, 1},
        {"a dotted address that is none", [&](StoreArgs&) { pointAt("999.0.0.1", rm.port()); },
         ZOR_RC_RM_CONNECT_FAILED, 0},
        {"refused: tried six times", [&](StoreArgs&) { pointAt("127.0.0.1", closed.port()); },
         ZOR_RC_RM_CONNECT_FAILED, 6},
        {"another connect error: tried once", [&](StoreArgs&) { pointAt("255.255.255.255", rm.port()); },
         ZOR_RC_RM_CONNECT_FAILED, 1},
        {"the peer closes before the request is sent",
         [&](StoreArgs& a) {
             pointAt("127.0.0.1", rm.port());
             rm.inject(zorrm::Fault::closeEarly());
             a.object = big.c_str();
             a.objLen = static_cast<int32_t>(big.size());
         },
         ZOR_RC_RM_SEND_FAILED, 1},
        {"no reply within the wait",
         [&](StoreArgs&) {
             rm.inject(zorrm::Fault::noReply());
             // A short wait keeps the test quick. Nothing in this test sets it back, so a case
             // that needs the full wait must stand before this one.
             zor::rm::setReplyWaitForTesting(100);
         },
         ZOR_RC_RM_REPLY_ERROR, 1},
    };
    // A send to a closed peer must fail, never raise SIGPIPE (which would end this process).
    struct sigaction old {}, deflt {};
    // The default action is set because a runner that ignores SIGPIPE would hide a send that
    // raises it.
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deflt, &old);
    for (const Case& c : cases) {
        StoreArgs a;
        c.prepare(a);
        clearLog();
        const uint64_t before = zor::rm::connectAttempts();
        // The first case succeeds and leaves a record and an event, so the later ones are compared
        // with the counts taken here.
        const short records = conn()->sNumOfObjects;
        const size_t eventRows = events().size();
        EXPECT_EQ(store(a), c.code) << c.name;
        EXPECT_EQ(zor::rm::connectAttempts() - before, c.attempts) << c.name;
        if (c.code == 0) continue;
        EXPECT_EQ(rc.lRC, 0) << c.name << ": the block holds what the lookups left";
        EXPECT_EQ(conn()->sNumOfObjects, records) << c.name;
        EXPECT_EQ(events().size(), eventRows) << c.name;
        EXPECT_EQ(log().find("Exit"), std::string::npos) << c.name << ": no exit entry";
    }
    sigaction(SIGPIPE, &old, nullptr);
}

// ---- the object file -------------------------------------------------------------------------

TEST_F(StoreTest, ObjectFileThatCannotBeOpenedFails) {
    zortest::writeFile(cwd.file("present.txt"), "file content");
    struct Case {
        const char* name;
        const char* path;
        const char* file;
        int32_t code;
        const char* message;
    };
    const std::string dir = cwd.path() + "/";  // a directory that ends with '/' gets none added
    // A directory can be opened but not read, so it ends with a different message from the missing
    // file. An empty path means the current directory.
    const std::vector<Case> cases = {
        {"a missing file", ".", "absent.txt", ZOR_RC_OBJECT_FILE_ERROR, "Error opening Object File"},
        {"a directory", cwd.path().c_str(), ".", ZOR_RC_OBJECT_FILE_ERROR, "Error reading Object File"},
        {"present, in a path ending with '/'", dir.c_str(), "present.txt", 0, nullptr},
        {"present, in the current directory", "", "present.txt", 0, nullptr},
    };
    for (const Case& c : cases) {
        StoreArgs a;
        a.object = nullptr;
        // 99 is a mark: a store that succeeds replaces it with the file's 12 bytes, one that fails
        // leaves it.
        a.objLen = 99;
        a.objFilePath = c.path;
        a.objFileName = c.file;
        clearLog();
        const size_t sent = rm.connections();
        EXPECT_EQ(store(a), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(a.objLen, 12) << c.name;
            EXPECT_EQ(rm.objects().back().text(), "file content") << c.name;
            continue;
        }
        EXPECT_EQ(rc.lRC, ZOR_RC_OBJECT_FILE_ERROR) << c.name;
        const std::string t = log();
        EXPECT_EQ(t, entry("ZORStoreObject", c.message)) << c.name << ": no exit entry";
        EXPECT_EQ(rm.connections(), sent) << c.name << ": nothing is sent";
        EXPECT_EQ(a.objLen, 99) << c.name;
    }
    EXPECT_EQ(conn()->sNumOfObjects, 2);
}

TEST_F(StoreTest, FullObjectListStopsTheRequestBeforeItIsSent) {
    StoreArgs first;
    ASSERT_EQ(store(first), 0);
    // 32767 is the highest value of a short, so one more record would overflow the count. The call
    // must find this out before sending; otherwise the resource manager would hold an object with
    // no record of it.
    conn()->sNumOfObjects = 32767;  // as so many requests leave it
    StoreArgs a;
    clearLog();
    EXPECT_EQ(store(a), ZOR_RC_INVALID_PARAMETER);
    EXPECT_NE(log().find(entry("ZORStoreObject", "Object transaction list is full")), std::string::npos) << log();
    EXPECT_NE(log().find(entry("ZORStoreObject", "Exit")), std::string::npos);
    EXPECT_EQ(rm.connections(), 1u) << "the resource manager never saw the second request";
    // One record exists behind the pointer, and the count must say so again before anything walks
    // the list at the end of the test.
    conn()->sNumOfObjects = 1;
}

// ---- what the request writes besides the request ---------------------------------------------

TEST_F(StoreTest, TraceAndStandardOutputHoldNoTokenContentOrReply) {
    trace(ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING);
    StoreArgs a;
    a.giveThirdParty();
    a.object = "SECRET-CONTENT";
    a.objLen = 14;
    a.replicaCount = 1;
    a.replicas[0] = {0, 1, 1};
    testing::internal::CaptureStdout();
    ASSERT_EQ(store(a), 0);
    // Code 4 ends this request before the name matters; the name is there to show that a reply's
    // text does not reach the output.
    rm.inject(zorrm::Fault::canned(reply("HTTP/1.1 4 NO\r\nReason: 9\r\n<obj_objectname>REPLY-NAME</")));
    EXPECT_EQ(store(a), 4);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string name = rm.objects().at(0).name;

    const std::string t = log();
    for (const std::string& secret : {std::string("SECTOKEN0123"), std::string("THIRD-PW-77"),
                                      std::string("SECRET-CONTENT"), std::string("rmsecret"),
                                      std::string("REPLY-NAME")}) {
        EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in the trace";
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " on standard output";
    }
    EXPECT_EQ(out.find("HTTP/1.1"), std::string::npos) << "neither request nor reply is printed:\n" << out;
    EXPECT_EQ(out.find(name), std::string::npos);
    // Standard output gets the two numbers of a reply, once per request: 0 and 0 for the stored
    // object, 4 and 9 for the canned reply.
    EXPECT_NE(out.find("\n\n\nThe RC is 0\nThe Reason is 0\n\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\n\nThe RC is 4\nThe Reason is 9\n\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The strlen is  "), std::string::npos) << out;

    // The input entry names every argument but the token and the third-party password.
    const std::string input = entry("ZORStoreObject", "Input") +
                              "   LanguageCode    <ENU>\n"
                              "   HTTPPutOrPost   <PUT>\n"
                              "   LSHostName      <lshost>\n"
                              "   LibDBName       <LIBDB>\n"
                              "   SchemaName      <SCHEMA>\n"
                              "   ItemId          <ITEM0001>\n"
                              "   VersionID       3\n"
                              "   ContentType     <text/plain>\n"
                              "   CreateTS        <2024-05-01-12.00.00.000001>\n"
                              "   Retention       30\n"
                              "   FileName        \n"
                              "   FilePath        \n"
                              "   ObjectLen       14\n"
                              "   Object          <in memory>\n"
                              "   ObjFileName     \n"
                              "   ObjFilePath     \n"
                              "   PriCollCode     1\n"
                              "   PriRMCode       1\n"
                              "   NumReplicaRMs   1\n"
                              "   CheckIn         1\n"
                              "   3rdPartyStore   1\n"
                              "   SynchAsynch     1\n"
                              "   3rdHostName     <host3>\n"
                              "   3rdUserId       <user3>\n"
                              "   3rdProtocol     <tcp>\n"
                              "   3rdPort         80\n"
                              "   3rdBitRate      0\n"
                              "   AccessMode      0\n"
                              "   Duration        0\n"
                              "   AssetGroup      \n"
                              "   FileList        \n" +
                              entry("ZORStoreObject", "Input") +
                              "   RMCode       1\n"
                              "   CollCode     1\n";
    EXPECT_NE(t.find(input), std::string::npos) << t;
    const size_t sending = t.find(entry("ZORStoreObject", "Sending object to Resource Manager"));
    const size_t receiving = t.find(entry("ZORStoreObject", "Receiving reply from Resource Manager"));
    EXPECT_NE(sending, std::string::npos);
    EXPECT_GT(receiving, sending);
    EXPECT_NE(t.find(" msec  \n"), std::string::npos) << "the timing entry's text is one blank";
    EXPECT_NE(t.find(entry("ZORStoreObject", "Exit rc=0")), std::string::npos);
}

}  // namespace
