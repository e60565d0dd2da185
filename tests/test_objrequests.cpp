// The object requests besides the store (ZORReplaceObject, ZORRetrieveObject, ZORReplicateObject,
// ZORPrefetchObject, ZORMoveObject, ZORChangeSMSInfo, ZORQuerySMSInfo) against the test library
// server (the lookups, the event) and the test resource manager (the requests as sent, the
// objects it holds, its replies): the request texts byte for byte, the argument checks, the
// record each request appends and its event, and what each makes of the replies.
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "tempdir.h"

namespace {

using namespace objecttest;

// ---- the arguments of the calls, valid as they stand; a test changes what it needs -------------

constexpr const char* kCreateTS = "2024-05-01-12.00.00.000001";
// Later than kCreateTS by a day, so a request text or record shows which of the two times went
// into it: replicate and change send the creation time, while retrieve, prefetch and query send
// this one.
constexpr const char* kUpdateTS = "2024-05-02-08.30.00.000002";
// The object the test resource manager holds when a test starts.
constexpr const char* kName = "OBJ.A";
// Twenty bytes, no two alike, so a copied range can be told by its bytes: 10 to 19 is
// "ABCDEFGHIJ". The default length of RetrieveArgs and the sizes of 20 in the expected records
// rest on this length; change them together.
const std::string kContent = "0123456789ABCDEFGHIJ";

// Arguments that ZORReplaceObject takes by address come in pairs here, a value and a pointer to
// it. A test changes the value to try a bad number, or sets the pointer to null to try a missing
// argument. The file name and path must stay non-null, since a replace refuses null for either and
// takes empty strings instead.
struct ReplaceArgs {
    const char* language = "ENU";
    const char* putOrPost = "PUT";
    short rm = 1;
    short* pRM = &rm;
    const char* lsHost = "lshost";
    const char* database = "LIBDB";
    const char* schema = "SCHEMA";
    const char* token = "SECTOKEN0123";
    const char* itemId = "ITEM0001";
    // One above the version "3" that hold() gives the stored object. A replace puts this number
    // both into the VERSION key and into the new version of its record.
    short version = 4;
    short* pVersion = &version;
    short collection = 1;
    short* pCollection = &collection;
    const char* objectName = kName;
    const char* contentType = "text/plain";
    const char* fileName = "";
    const char* filePath = "";
    // Exactly the length of "new content". It is an upper limit for a text in memory: 10 here is
    // refused, 99 with "abc" is accepted and sends 3 bytes. After a successful call it holds the
    // number of object bytes sent.
    int32_t objLen = 11;
    int32_t* pObjLen = &objLen;
    const char* object = "new content";
    // The object file matters only when the text above is null or empty; then both its name and
    // its path must be non-empty, or the call is refused.
    const char* objFileName = nullptr;
    const char* objFilePath = nullptr;
    short replicaCount = 0;
    short* pReplicaCount = &replicaCount;
    // In an entry the second number is the resource manager code and the third the collection
    // code: {0, 1, 2} becomes the local resource manager with COLL.SECOND, {0, 2, 3} becomes RMTWO
    // with COLL.TWO. The count above decides how many entries are used, so filling one without
    // raising the count has no effect on the request.
    _ZORRM_LIST_STRUCT replicas[2] = {};
    _ZORRM_LIST_STRUCT* pReplicas = replicas;
    unsigned char checkin = 1;
    unsigned char* pCheckin = &checkin;

    ReplaceArgs() = default;
    // The pointer members lead to members of the same object. A copy would keep pointers into its
    // source, so changes to the copy's values would not reach the call, and the pointers would
    // dangle once the source is gone.
    ReplaceArgs(const ReplaceArgs&) = delete;
    // Hands over the pointer members rather than the addresses of the values, so that a pointer a
    // test has set to null arrives at the call as null.
    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT* rc) {
        return ZORReplaceObject(c, s, language, putOrPost, pRM, lsHost, database, schema, token, itemId, pVersion,
                                pCollection, objectName, contentType, fileName, filePath, pObjLen, object, objFileName,
                                objFilePath, pReplicaCount, pReplicas, pCheckin, rc);
    }
};

// Adds the arguments of a retrieval to the third-party ones of the base; giveThirdParty() fills
// those in when a test wants them. The pointers lead into the object itself, so use it in place,
// and change a value or its pointer before run().
struct RetrieveArgs : ThirdPartyArgs {
    const char* language = "ENU";
    const char* putOrPost = "PUT";
    short rm = 1;
    short* pRM = &rm;
    const char* lsHost = "lshost";
    const char* database = "LIBDB";
    const char* schema = "SCHEMA";
    const char* token = "SECTOKEN0123";
    const char* itemId = "ITEM0001";
    short version = 3;
    short* pVersion = &version;
    short collection = 1;
    short* pCollection = &collection;
    // With end at 0 the range is sent as start/length, otherwise as start/end with the end
    // included: 0, 0, 20 gives CONTENT-RANGE=0/20, while 10, 19, 10 gives 10/19 and asks for ten
    // bytes. The length is sent on its own as CONTENT-LENGTH in both cases.
    int32_t start = 0, end = 0, length = 20;
    int32_t* pStart = &start;
    int32_t* pEnd = &end;
    int32_t* pLength = &length;
    const char* objectName = kName;
    char buffer[64];
    char* pBuffer = buffer;
    // Goes in as the capacity and comes back as the number of bytes copied; a failed call leaves
    // it alone. A capacity below the requested length is refused, so a length above 64 needs a
    // larger buffer too.
    int32_t objLen = sizeof buffer;  // the buffer's capacity
    int32_t* pObjLen = &objLen;
    const char* updateTS = kUpdateTS;
    const char* fileName = "";
    const char* filePath = "";

    // The '#' fill makes writes visible: a refused or failed call must leave the first byte as
    // '#', and a successful one must leave '#' in the bytes after the content.
    RetrieveArgs() { std::memset(buffer, '#', sizeof buffer); }
    // Takes the length from objLen, not from a terminator, so zero bytes in the content are kept.
    // Meaningful only after a successful call; before that objLen is the capacity, and the result
    // would be the whole 64-byte fill. An objLen above 64 would read past the buffer.
    std::string content() const { return std::string(buffer, static_cast<size_t>(objLen)); }
    int32_t run(_ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT* rc) {
        return ZORRetrieveObject(c, s, language, putOrPost, pRM, lsHost, database, schema, token, itemId, pVersion,
                                 pCollection, pStart, pEnd, pLength, objectName, pBuffer, pObjLen, updateTS,
                                 pThirdParty, pSyncAsync, thirdHost, thirdUser, thirdPassword, thirdProtocol,
                                 pThirdPort, pBitRate, pAccessMode, pDuration, fileName, filePath, rc);
    }
};

// The five requests without content, and the arguments of all of them.
enum class Kind { Replicate, Prefetch, Move, Change, Query };

// The names must match what the calls write to the log, because expectRefused() and the lookup
// test build the expected log entries from them.
const char* functionOf(Kind k) {
    switch (k) {
        case Kind::Replicate: return "ZORReplicateObject";
        case Kind::Prefetch: return "ZORPrefetchObject";
        case Kind::Move: return "ZORMoveObject";
        case Kind::Change: return "ZORChangeSMSInfo";
        case Kind::Query: return "ZORQuerySMSInfo";
    }
    // Reached only by a value outside the five enumerators; it gives the function a result on that
    // path too.
    return "";
}

// Holds the arguments of the five calls side by side, and run() picks those the given kind takes.
// Setting a member the kind does not use changes nothing: the from and to codes matter to a move
// only, the source and target collections to a change only, and the replicas to a replicate or
// prefetch.
struct OtherArgs {
    const char* language = "ENU";
    const char* putOrPost = nullptr;  // null: the call's own word ("PUT" for a move, else "POST")
    const char* lsHost = "lshost";
    const char* database = "LIBDB";
    const char* schema = "SCHEMA";
    const char* token = "SECTOKEN0123";
    const char* objName = kName;
    const char* itemId = "ITEM0001";
    short version = 3;
    short* pVersion = &version;
    const char* createTS = kCreateTS;
    const char* updateTS = kUpdateTS;
    int32_t retention = 90;
    int32_t* pRetention = &retention;
    // Null is a valid value here, as is the empty string; both leave the request path at "/zorrm".
    // Replace and retrieve differ: they refuse a null file name or path, and with empty ones their
    // path ends in '/'.
    const char* fileName = nullptr;
    const char* filePath = nullptr;
    short priColl = 1, priRM = 1;
    short* pPriColl = &priColl;
    short* pPriRM = &priRM;
    short replicaCount = 0;
    short* pReplicaCount = &replicaCount;
    _ZORRM_LIST_STRUCT replicas[2] = {};
    _ZORRM_LIST_STRUCT* pReplicas = replicas;
    // As SetUp() lays things out, the source is COLL.DEFAULT on the local resource manager and the
    // target is COLL.TWO on RMTWO. The request goes to the source, and the record of the move then
    // carries the target codes 2 and 3.
    short fromRM = 1, fromColl = 1, toRM = 2, toColl = 3;
    short* pFromRM = &fromRM;
    short* pFromColl = &fromColl;
    short* pToRM = &toRM;
    short* pToColl = &toColl;
    // Collections 1 and 2 both belong to resource manager 1, which a change takes from pPriRM.
    // They are sent as COLLECTION=COLL.DEFAULT and TARGET-COLLECTION=COLL.SECOND.
    short sourceColl = 1, targetColl = 2;
    short* pSourceColl = &sourceColl;
    short* pTargetColl = &targetColl;
    const char* mgmtClass = "MC1";  // inputs of the change
    const char* storClass = "SC1";
    // Room for eight characters and the terminator. The text put in beforehand tells a buffer the
    // query left alone from one it wrote: "keep-mc" must still be there when the reply has no
    // class, or one of nine characters.
    char mgmtOut[9] = "keep-mc";  // buffers of the query
    char storOut[9] = "keep-sc";
    char* pMgmtOut = mgmtOut;
    char* pStorOut = storOut;
    unsigned char checkin = 1;
    unsigned char* pCheckin = &checkin;

    // Not copyable for the same reason as ReplaceArgs: the pointers, those to the two output
    // buffers among them, lead into this object.
    OtherArgs() = default;
    OtherArgs(const OtherArgs&) = delete;
    int32_t run(Kind k, _ZORCONNECTSTRUCT* c, _ZOR_STRUCT_SESSION* s, _ZORRC_STRUCT* rc) {
        // Only null is replaced by the word the call expects. An empty string is not null and goes
        // through as it is, which lets the argument checks try an empty method.
        const char* method = putOrPost ? putOrPost : k == Kind::Move ? "PUT" : "POST";
        switch (k) {
            case Kind::Replicate:
                return ZORReplicateObject(c, s, language, method, lsHost, database, schema, token, objName, itemId,
                                          pVersion, createTS, fileName, filePath, pPriColl, pPriRM, pReplicaCount,
                                          pReplicas, rc);
            case Kind::Prefetch:
                return ZORPrefetchObject(c, s, language, method, lsHost, database, schema, token, objName, itemId,
                                         pVersion, updateTS, fileName, filePath, pPriColl, pPriRM, pReplicaCount,
                                         pReplicas, rc);
            case Kind::Move:
                return ZORMoveObject(c, s, language, method, lsHost, database, schema, token, objName, itemId,
                                     pVersion, fileName, filePath, pFromRM, pFromColl, pToRM, pToColl, pCheckin, rc);
            case Kind::Change:
                return ZORChangeSMSInfo(c, s, language, method, lsHost, database, schema, token, itemId, pVersion,
                                        createTS, pRetention, fileName, filePath, pSourceColl, pTargetColl, pPriRM,
                                        mgmtClass, storClass, pCheckin, rc);
            case Kind::Query:
                return ZORQuerySMSInfo(c, s, language, method, lsHost, database, schema, token, itemId, pVersion,
                                       updateTS, fileName, filePath, pPriColl, pPriRM, pMgmtOut, pStorOut, rc);
        }
        // Reached only when the kind is none of the enumerators; no call has been made then.
        return -1;
    }
};

// What one call of a table does: its function's name and how it runs.
struct Invocation {
    // Must be the exact function name as logged, since the expected log entries are built from it.
    const char* function;
    // Takes the connection, session and return structure only when it is run, so call() can supply
    // the fixture's own. The other arguments are bound by reference in replace(), retrieve() and
    // other(); the argument object must outlive the Invocation.
    std::function<int32_t(_ZORCONNECTSTRUCT*, _ZOR_STRUCT_SESSION*, _ZORRC_STRUCT*)> call;
};

class ObjectRequestTest : public ObjectTest {
protected:
    // Builds on the base fixture and must run after it, because the library server rows added here
    // go into what the base has set up. The codes and names chosen here reappear in the expected
    // request texts, in replica() and in otherReplica(); a change has to be made in all of them.
    void SetUp() override {
        ObjectTest::SetUp();
        // A fatal failure inside the base SetUp() returns only from that function, not from this
        // one. Without this check the code below would go on working with a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        // Resource manager 1 has a second collection; resource manager 2 lies elsewhere (only
        // named, in replica lists and the second "HOST:" line of a move).
        sto::putCollection(server, 1, 2, "COLL.SECOND");
        // Code 2 is the resource manager and 3 its collection COLL.TWO. The fields set in the
        // callback become the parts of its replica text,
        // RMTWO:HTTP:rm2.example:8082:/rm2:COLL.TWO, and of the line HOST:rm2.example:8082 in a
        // move.
        addResourceManager(2, 3, "COLL.TWO", [](sto::ResourceManager& r) {
            r.name = "RMTWO";
            r.inetAddr = "rm2.example";
            r.port = 8082;
            r.accessData = "/rm2";
        });
        hold();
    }
    // The object the requests act on, as the resource manager holds it after a store.
    void hold(const std::string& content = kContent) {
        // The length is taken from the content, so the two agree for other contents as well.
        // Storing under the same name puts the known state back after a request has changed it;
        // the table tests call this before each row for that reason.
        zorrm::StoredObject o;
        o.name = kName;
        o.itemId = "ITEM0001";
        o.version = "3";
        o.collection = "COLL.DEFAULT";
        o.content = std::make_shared<const std::string>(content);
        o.length = content.size();
        rm.putObject(o);
    }
    // Asks the resource manager anew each time, so a test sees the object as the last request left
    // it, its change time included. The object must be there, for value() has no fallback.
    zorrm::StoredObject held() const { return rm.object(kName).value(); }

    // The lambda holds a reference to the arguments, so a change made to them between this line
    // and the call still counts, and they must live until the call is done.
    Invocation replace(ReplaceArgs& a) {
        return {"ZORReplaceObject", [&a](auto c, auto s, auto r) { return a.run(c, s, r); }};
    }
    Invocation retrieve(RetrieveArgs& a) {
        return {"ZORRetrieveObject", [&a](auto c, auto s, auto r) { return a.run(c, s, r); }};
    }
    // The kind is captured by value because it is a parameter and ends with this function; the
    // arguments are captured by reference because they belong to the caller.
    Invocation other(Kind k, OtherArgs& a) {
        return {functionOf(k), [&a, k](auto c, auto s, auto r) { return a.run(k, c, s, r); }};
    }
    // Clears the return structure first, so that a code, reason or event pointer left by an
    // earlier call cannot satisfy a check on this one. Tests read rc only after this returns.
    int32_t call(const Invocation& r) {
        rc = {};
        return r.call(conn(), session(), &rc);
    }

    // The request line up to the token, as every request of these tests starts it.
    static std::string start(const std::string& method, const std::string& path, const std::string& order) {
        // The path brings its own leading slash, so the line has two: start("POST", "/zorrm",
        // "MOVE") would begin POST//zorrm?ORDER=MOVE&LIBNAME=lshost:LIBDB:SCHEMA. The three
        // library names and the token are the defaults of the argument structures; a test that
        // changes one of those cannot use this helper.
        return method + "/" + path + "?ORDER=" + order + "&LIBNAME=lshost:LIBDB:SCHEMA&TOKEN=SECTOKEN0123";
    }
    // The entry a replica list holds for resource manager 1: name, protocol, host, port, path and
    // collection, parted by colons. It is built at run time because the port is that of the
    // running test resource manager.
    std::string replica(const std::string& collection) const {
        return "RMLOCAL:HTTP:127.0.0.1:" + port() + ":/zorrm:" + collection;
    }
    static std::string otherReplica() { return "RMTWO:HTTP:rm2.example:8082:/rm2:COLL.TWO"; }

    // A call refused by its argument checks: 7123, the message first, whatever the trace level,
    // then the exit entry or nothing; nothing looked up, nothing sent, nothing recorded.
    void expectRefused(const std::string& name, const Invocation& r, const char* message, bool exitEntry) {
        // Emptying the log first lets the checks below demand that the message is the very first
        // thing the call writes.
        clearLog();
        // Counted before the call and compared after it, because the fixture or an earlier row may
        // already have asked the library server something. The connections and records are instead
        // compared with 0, so this helper fits only tests that have not yet sent a request.
        const size_t calls = server.log().calls().size();
        EXPECT_EQ(call(r), ZOR_RC_INVALID_PARAMETER) << name;
        EXPECT_EQ(rc.lRC, ZOR_RC_INVALID_PARAMETER) << name;
        const std::string expected = entry(r.function, message);
        const std::string t = log();
        EXPECT_EQ(t.substr(0, expected.size()), expected) << name << "\n" << t;
        if (exitEntry) {
            // Finding the exit entry exactly where the message ends shows that nothing was written
            // in between. What follows "Exit" is left open.
            EXPECT_EQ(t.find(entry(r.function, "Exit")), expected.size()) << name << "\n" << t;
        } else {
            // Comparing the whole log rules out an exit entry and any other text after the
            // message.
            EXPECT_EQ(t, expected) << name;
        }
        EXPECT_EQ(server.log().calls().size(), calls) << name << ": nothing is looked up";
        EXPECT_EQ(rm.connections(), 0u) << name << ": nothing is sent";
        EXPECT_EQ(conn()->sNumOfObjects, 0) << name;
    }
};

// ---- the requests as sent --------------------------------------------------------------------

TEST_F(ObjectRequestTest, RequestTextsByteForByte) {
    // The explicit length of 5 keeps the two zero bytes; without it the string would end after the
    // "a". In a request the five bytes give a body of 14 + 6 + 5 + 6 = 31: the name key, a line
    // end, the object and a line end.
    const std::string binary("a\0b\0\xff", 5);  // zero bytes are sent as they are
    zortest::writeFile(cwd.file("object.bin"), binary);
    const std::string dir = cwd.path();
    // The character sets headers() is told to expect for replace, replicate and move. Prefetch,
    // change and query are expected with "utf-8" alone.
    const std::string full = "iso-8859-1,utf-8";

    // Every row builds its arguments afresh; the resource manager holds the object anew.
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        std::function<std::string()> expected;
    };
    // Held here, outside the lambdas, so the arguments outlive the call made from them. An
    // optional is used because emplace() builds them in place, which the uncopyable structures
    // need, and drops what the previous row had set.
    std::optional<ReplaceArgs> rp;
    std::optional<RetrieveArgs> rt;
    std::optional<OtherArgs> ot;
    // Turns a change of the default arguments into a row's run function. The change is copied into
    // the inner lambda because the reference parameter ends when this helper returns; the fixture
    // and the optionals are captured by reference as they last for the whole test.
    auto replaceWith = [&](const std::function<void(ReplaceArgs&)>& change) {
        return [&, change] {
            rp.emplace();
            change(*rp);
            return call(replace(*rp));
        };
    };
    auto retrieveWith = [&](const std::function<void(RetrieveArgs&)>& change) {
        return [&, change] {
            rt.emplace();
            change(*rt);
            return call(retrieve(*rt));
        };
    };
    auto otherWith = [&](Kind k, const std::function<void(OtherArgs&)>& change) {
        return [&, k, change] {
            ot.emplace();
            change(*ot);
            return call(other(k, *ot));
        };
    };
    const std::string replaceKeys = "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=4&COLLECTION=COLL.DEFAULT&RCLIST=";
    const std::vector<Case> cases = {
        {"replace from memory, path and name, two replicas comma-joined",
         replaceWith([&](ReplaceArgs& a) {
             // Path and name are joined with a '/' that neither brings along, giving
             // /zorrm/docs/2024/report.txt.
             a.filePath = "docs/2024";
             a.fileName = "report.txt";
             a.replicaCount = 2;
             a.replicas[0] = {0, 1, 2};
             a.replicas[1] = {0, 2, 3};
             // The transaction id sits in the connection and not in the arguments, so fresh
             // arguments do not remove it. The loop at the end of this test empties it after each
             // row, which is why the later rows expect an empty TXID.
             std::strcpy(conn()->szTranID, "TRAN-7");
         }),
         [&] {
             // The body: "&OBJNAME=OBJ.A" (14) and a line end (6), the object (11), a line end (6).
             return start("PUT", "/zorrm/docs/2024/report.txt", "REPLACE") + replaceKeys + replica("COLL.SECOND") +
                    "," + otherReplica() + "&TXID=TRAN-7&USER=admin\nHTTP/1.1" + LE +
                    headers({hostLine()}, full, "37") + "&OBJNAME=OBJ.A" + LE + "new content" + LE;
         }},
        {"replace from a file of zero bytes; without a file name the path ends in '/'",
         replaceWith([&](ReplaceArgs& a) {
             // Without a file name the path is not used at all: the request goes to /zorrm/ and
             // "docs" appears nowhere in it.
             a.filePath = "docs";
             a.object = nullptr;
             // A length of 0 does not limit what is read from a file; the five bytes of object.bin
             // are sent all the same.
             a.objLen = 0;
             a.objFileName = "object.bin";
             a.objFilePath = dir.c_str();
             a.contentType = "application/octet-stream";
         }),
         [&] {
             return start("PUT", "/zorrm/", "REPLACE") + replaceKeys + "&TXID=&USER=admin\nHTTP/1.1" + LE +
                    headers({hostLine()}, full, "31", "application/octet-stream") + "&OBJNAME=OBJ.A" + LE + binary +
                    LE;
         }},
        {"replace: an empty text is read from the file; a path ending in '/' gets none added",
         replaceWith([&](ReplaceArgs& a) {
             // Here the slash is already there, so "docs/" and "r.txt" give /zorrm/docs/r.txt with
             // a single slash between them.
             a.filePath = "docs/";
             a.fileName = "r.txt";
             // An empty text counts as no text, just as null does in the row above. The length
             // stays at 11, which is neither the size of the file nor a reason to refuse the call.
             a.object = "";
             a.objFileName = "object.bin";
             a.objFilePath = dir.c_str();
         }),
         [&] {
             return start("PUT", "/zorrm/docs/r.txt", "REPLACE") + replaceKeys + "&TXID=&USER=admin\nHTTP/1.1" + LE +
                    headers({hostLine()}, full, "31") + "&OBJNAME=OBJ.A" + LE + binary + LE;
         }},
        {"retrieve: one line; end 0 gives the range start/length",
         retrieveWith([](RetrieveArgs&) {}),
         [&] {
             // A retrieval is this one line and its line end: no user, no protocol word and no
             // header lines follow, unlike the other six requests. A raw text with anything after
             // it fails the comparison.
             return start("GET", "/zorrm/", "RETRIEVE") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT"
                    "&UPDATE-DATE=2024-05-02-08.30.00.000002&CONTENT-RANGE=0/20&CONTENT-LENGTH=20" + LE;
         }},
        {"retrieve a range start/end, with path and name",
         retrieveWith([](RetrieveArgs& a) {
             // The end is included, so 10 to 19 is ten bytes and the length is set to match.
             a.start = 10;
             a.end = 19;
             a.length = 10;
             a.filePath = "docs";
             a.fileName = "r.txt";
             a.collection = 2;
         }),
         [&] {
             return start("GET", "/zorrm/docs/r.txt", "RETRIEVE") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.SECOND"
                    "&UPDATE-DATE=2024-05-02-08.30.00.000002&CONTENT-RANGE=10/19&CONTENT-LENGTH=10" + LE;
         }},
        {"replicate with 0 replicas", otherWith(Kind::Replicate, [](OtherArgs&) {}),
         [&] {
             // The list key is sent even when there are no replicas, with nothing after it. The
             // protocol word follows the user directly here, where a replace puts a line feed
             // between them.
             return start("POST", "/zorrm", "REPLICATE") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&RCLIST=&TXID="
                    "&CREATE-DATE=2024-05-01-12.00.00.000001&USER=adminHTTP/1.1" + LE + headers({hostLine()}, full);
         }},
        {"replicate with two replicas comma-led, path and name",
         otherWith(Kind::Replicate,
                   [&](OtherArgs& a) {
                       // The entries are the same two as in the replace row, but each has a comma
                       // before it, so the list starts with one: RCLIST=,first,second against
                       // RCLIST=first,second for a replace.
                       a.replicaCount = 2;
                       a.replicas[0] = {0, 1, 2};
                       a.replicas[1] = {0, 2, 3};
                       a.filePath = "docs/2024";
                       a.fileName = "report.txt";
                       std::strcpy(conn()->szTranID, "TRAN-8");
                   }),
         [&] {
             return start("POST", "/zorrm/docs/2024/report.txt", "REPLICATE") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&RCLIST=," +
                    replica("COLL.SECOND") + "," + otherReplica() +
                    "&TXID=TRAN-8&CREATE-DATE=2024-05-01-12.00.00.000001&USER=adminHTTP/1.1" + LE +
                    headers({hostLine()}, full);
         }},
        {"prefetch with 0 replicas; a file name alone leaves the path",
         otherWith(Kind::Prefetch, [](OtherArgs& a) { a.fileName = "report.txt"; }),
         [&] {
             // A file name counts only together with a path: "report.txt" alone leaves /zorrm as
             // it is. The update time stands where a replicate sends the creation time.
             return start("POST", "/zorrm", "PREFETCH") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&RCLIST=&TXID="
                    "&UPDATE-DATE=2024-05-02-08.30.00.000002&CACHE-TYPE=S&USER=adminHTTP/1.1" + LE +
                    headers({hostLine()}, "utf-8");
         }},
        {"move: to the source, two host lines, the source collection first",
         otherWith(Kind::Move, [](OtherArgs&) {}),
         [&] {
             // COLLECTION appears twice, and the order gives the two their meaning: the collection
             // to move from, then the one to move to. The host lines follow the same order, the
             // receiving resource manager first and RMTWO second.
             return start("PUT", "/zorrm", "MOVE") +
                    "&OBJNAME=OBJ.A&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&COLLECTION=COLL.TWO&TXID="
                    "&USER=adminHTTP/1.1" + LE + headers({hostLine(), "HOST:rm2.example:8082"}, full);
         }},
        {"change storage settings", otherWith(Kind::Change, [](OtherArgs&) {}),
         [&] {
             // No object name is sent, since the call takes none; the name in the record comes
             // from the reply. The target collection, the retention and the two classes follow the
             // user.
             return start("POST", "/zorrm", "CHANGESMS") +
                    "&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&TXID=&CREATE-DATE=2024-05-01-12.00.00.000001"
                    "&USER=admin&TARGET-COLLECTION=COLL.SECOND&RETENTION=90&MGTCLASS=MC1&STGCLASS=SC1HTTP/1.1" + LE +
                    headers({hostLine()}, "utf-8");
         }},
        {"query storage settings", otherWith(Kind::Query, [](OtherArgs&) {}),
         [&] {
             return start("POST", "/zorrm", "QUERYSMS") +
                    "&ITEM-ID=ITEM0001&VERSION=3&COLLECTION=COLL.DEFAULT&TXID=&UPDATE-DATE=2024-05-02-08.30.00.000002"
                    "&USER=adminHTTP/1.1" + LE + headers({hostLine()}, "utf-8");
         }},
    };
    for (const Case& c : cases) {
        // A replace in an earlier row has changed the held content, so the object is put back
        // before each request.
        hold();
        // Stops the test on a failed call, since the texts compared below would then not be those
        // of a request that went through. The resource manager's own complaint is printed to show
        // what it could not accept.
        ASSERT_EQ(c.run(), 0) << c.name << ": " << rm.last().error;
        EXPECT_EQ(rm.last().error, "") << c.name;
        EXPECT_EQ(rm.last().raw(), c.expected()) << c.name;
        // Clears the id that two of the rows set; otherwise TRAN-7 would turn up as the TXID of
        // the requests after it.
        conn()->szTranID[0] = '\0';
    }
}

// ---- argument checks -------------------------------------------------------------------------

TEST_F(ObjectRequestTest, ReplaceArgumentChecks) {
    // Static for two reasons: the lambdas below can use it without a capture, and its storage
    // starts as zeros, so after 129 letters the last of the 130 bytes ends the string.
    static char schema129[130];
    std::memset(schema129, 's', 129);
    struct Case {
        const char* name;
        std::function<void(ReplaceArgs&)> change;
        const char* message;
    };
    // Every check of a replace ends the call at once, without the exit entry.
    const std::vector<Case> cases = {
        {"language of 4", [](ReplaceArgs& a) { a.language = "ENGL"; }, "Invalid length to language code"},
        {"method empty", [](ReplaceArgs& a) { a.putOrPost = ""; }, "Invalid pointer/length to PutOrPost"},
        {"method in lower case", [](ReplaceArgs& a) { a.putOrPost = "put"; }, "Invalid value for  pszPutOrPost"},
        {"host empty", [](ReplaceArgs& a) { a.lsHost = ""; }, "Invalid pointer/length to pszLSHostName"},
        {"database NULL", [](ReplaceArgs& a) { a.database = nullptr; }, "Invalid pointer/length to pszLibDBName"},
        {"schema of 129", [](ReplaceArgs& a) { a.schema = schema129; }, "Invalid pointer/length to pszSchema"},
        {"token empty", [](ReplaceArgs& a) { a.token = ""; }, "Invalid pointer/length to pszSecToken"},
        {"item id with &", [](ReplaceArgs& a) { a.itemId = "I&ORDER=X"; }, "Invalid pointer/length to pszItemID"},
        {"object name empty", [](ReplaceArgs& a) { a.objectName = ""; }, "Invalid pointer/length to pszObjectName"},
        {"object name with CR LF", [](ReplaceArgs& a) { a.objectName = "OBJ\r\nX"; },
         "Invalid pointer/length to pszObjectName"},
        {"content type with LF", [](ReplaceArgs& a) { a.contentType = "t\n"; },
         "Invalid pointer/length to pszContentType"},
        {"file name NULL", [](ReplaceArgs& a) { a.fileName = nullptr; }, "Invalid pointer/length to pszFileName"},
        {"file path NULL", [](ReplaceArgs& a) { a.filePath = nullptr; }, "Invalid pointer/length to pszFilePath"},
        {"no object and no file name",
         [](ReplaceArgs& a) {
             // The null object makes the call look for a file. The path is given so that the
             // missing file name is the only thing left to refuse.
             a.object = nullptr;
             a.objFilePath = ".";
         },
         "Invalid pointer/length to ObjFileName"},
        {"an empty object and an empty file path",
         [](ReplaceArgs& a) {
             // The counterpart of the row above: the name is there, and the empty path is what is
             // refused.
             a.object = "";
             a.objFileName = "f";
             a.objFilePath = "";
         },
         "Invalid pointer/length to ObjPathName"},
        {"collection NULL", [](ReplaceArgs& a) { a.pCollection = nullptr; }, "Invalid pointer for psCollCode"},
        {"negative collection", [](ReplaceArgs& a) { a.collection = -1; }, "Invalid CollCode"},
        {"version NULL", [](ReplaceArgs& a) { a.pVersion = nullptr; }, "Invalid pointer for psVersion"},
        {"replica count NULL", [](ReplaceArgs& a) { a.pReplicaCount = nullptr; }, "Invalid pointer for psNumRMs"},
        {"negative replica count", [](ReplaceArgs& a) { a.replicaCount = -2; }, "Invalid psNumRMs"},
        {"object length NULL", [](ReplaceArgs& a) { a.pObjLen = nullptr; }, "Invalid pointer for plObjLen"},
        {"object longer than plObjLen", [](ReplaceArgs& a) { a.objLen = 10; }, "Invalid pointer/length to pszObject"},
        {"resource manager NULL", [](ReplaceArgs& a) { a.pRM = nullptr; }, "Invalid pointer to PriRMCode"},
        {"check-in NULL", [](ReplaceArgs& a) { a.pCheckin = nullptr; }, "Invalid pointer to Checkin"},
        {"replica array NULL",
         [](ReplaceArgs& a) {
             // Raised from 0 so that there is an entry to be read from the missing array.
             a.replicaCount = 1;
             a.pReplicas = nullptr;
         },
         "Invalid pointer to RMCode"},
    };
    for (const Case& c : cases) {
        ReplaceArgs a;
        c.change(a);
        // The false stands for the whole table: the log must hold the message and nothing else.
        expectRefused(c.name, replace(a), c.message, false);
    }
}

TEST_F(ObjectRequestTest, RetrieveArgumentChecks) {
    struct Case {
        const char* name;
        std::function<void(RetrieveArgs&)> change;
        const char* message;
        // Differs from row to row in a retrieval: the checks on the third-party numbers and
        // pointers are followed by an exit entry, the others in this table, the third-party
        // protocol among them, are not.
        bool exitEntry;
    };
    // Two rows sit right at a limit. A length of 65 is one more than the buffer of 64 holds. A
    // reply is read up to the length plus 10000 bytes, and INT32_MAX - 9999 plus 10000 is
    // 2147483648, one more than a 32-bit number can hold, so that length is refused before the sum
    // is needed.
    const std::vector<Case> cases = {
        {"method GET", [](RetrieveArgs& a) { a.putOrPost = "GET"; }, "Invalid value for  pszPutOrPost", false},
        {"method in lower case", [](RetrieveArgs& a) { a.putOrPost = "put"; }, "Invalid value for  pszPutOrPost",
         false},
        {"method of 6", [](RetrieveArgs& a) { a.putOrPost = "PUTPUT"; }, "Invalid pointer/length to PutOrPost", false},
        {"host empty", [](RetrieveArgs& a) { a.lsHost = ""; }, "Invalid pointer/length to pszLSHostName", false},
        {"item id empty", [](RetrieveArgs& a) { a.itemId = ""; }, "Invalid pointer/length to pszItemID", false},
        {"file name NULL", [](RetrieveArgs& a) { a.fileName = nullptr; }, "Invalid pointer/length to pszFileName",
         false},
        {"file path NULL", [](RetrieveArgs& a) { a.filePath = nullptr; }, "Invalid pointer/length to pszFilePath",
         false},
        {"token empty", [](RetrieveArgs& a) { a.token = ""; }, "Invalid pointer/length to pszSecToken", false},
        {"update time empty", [](RetrieveArgs& a) { a.updateTS = ""; }, "Invalid pointer/length to UpdateTS", false},
        {"object name NULL", [](RetrieveArgs& a) { a.objectName = nullptr; },
         "Invalid pointer/length to pszObjectName", false},
        {"collection NULL", [](RetrieveArgs& a) { a.pCollection = nullptr; }, "Invalid pointer for psCollCode", false},
        {"version NULL", [](RetrieveArgs& a) { a.pVersion = nullptr; }, "Invalid pointer for psVersion", false},
        {"start NULL", [](RetrieveArgs& a) { a.pStart = nullptr; }, "Invalid pointer for plContentStart", false},
        {"end NULL", [](RetrieveArgs& a) { a.pEnd = nullptr; }, "Invalid pointer for plContentEnd", false},
        {"length NULL", [](RetrieveArgs& a) { a.pLength = nullptr; }, "Invalid pointer for plContentLength", false},
        {"negative length", [](RetrieveArgs& a) { a.length = -1; }, "Invalid value for plContentLength", false},
        {"a length whose reply would not fit a long", [](RetrieveArgs& a) { a.length = INT32_MAX - 9999; },
         "Invalid value for plContentLength", false},
        {"capacity NULL", [](RetrieveArgs& a) { a.pObjLen = nullptr; }, "Invalid pointer for plObjLen", false},
        {"negative capacity",
         [](RetrieveArgs& a) {
             a.length = 0;
             a.objLen = -1;
         },
         "Invalid value for plObjLen", false},
        {"a capacity smaller than the length", [](RetrieveArgs& a) { a.length = 65; }, "Invalid value for plObjLen",
         false},
        {"no buffer for the capacity", [](RetrieveArgs& a) { a.pBuffer = nullptr; }, "Invalid pointer for pszObject",
         false},
        {"resource manager NULL", [](RetrieveArgs& a) { a.pRM = nullptr; }, "Invalid pointer to PriRMCode", false},
        {"negative resource manager", [](RetrieveArgs& a) { a.rm = -1; }, "Invalid PriRMCode", false},
        {"third party 2", [](RetrieveArgs& a) { a.thirdParty = 2; }, "Invalid 3rdPartyRetrieve", true},
        {"third party 1 without its arguments", [](RetrieveArgs& a) { a.thirdParty = 1; },
         "Invalid pointer to SynchAsynch", true},
        {"third-party protocol of 33",
         [](RetrieveArgs& a) {
             // Fills the third-party arguments with valid values first. Without this the call
             // would be refused for another of them, as the row with thirdParty = 1 alone shows,
             // and the protocol would not be reached.
             a.giveThirdParty();
             a.thirdProtocol = "ppppppppppppppppppppppppppppppppp";
         },
         "Invalid pointer/length to 3rdProtocol", false},
        {"third-party duration NULL",
         [](RetrieveArgs& a) {
             // Again the valid set first, then the one pointer taken away, so the message must be
             // the one for the duration.
             a.giveThirdParty();
             a.pDuration = nullptr;
         },
         "Invalid pointer to Duration", true},
    };
    for (const Case& c : cases) {
        RetrieveArgs a;
        c.change(a);
        expectRefused(c.name, retrieve(a), c.message, c.exitEntry);
        // A refused call must leave the caller's memory as it was; the first byte stands for the
        // buffer.
        EXPECT_EQ(a.buffer[0], '#') << c.name << ": the buffer is not written";
    }
}

TEST_F(ObjectRequestTest, OtherRequestsArgumentChecks) {
    // Static, so the lambdas reach it without a capture and its 130th byte is a zero that ends the
    // text. It serves both as a database name and as a file name, each one character beyond what
    // its check lets through.
    static char db129[130];
    std::memset(db129, 'd', 129);
    // Used as an item id and as a creation time. The times at the top of the file have 26
    // characters, so this is one too many for either.
    static char item27[] = "ITEM0000000000000000000001X";
    struct Case {
        Kind kind;
        const char* name;
        std::function<void(OtherArgs&)> change;
        const char* message;
        // In this table the messages about a length are not followed by an exit entry; those about
        // a missing code pointer, a negative number or a wrong method word are.
        bool exitEntry;
    };
    using K = Kind;
    // The method word has two checks, and the rows tell them apart: "POSTED" fails on its length,
    // while an empty word or the word of another call fails as an invalid input. A move accepts
    // PUT where the other four accept POST, so each is tried with the other's word.
    const std::vector<Case> cases = {
        {K::Replicate, "language of 2", [](OtherArgs& a) { a.language = "EN"; }, "Invalid length to language code",
         false},
        {K::Replicate, "method empty", [](OtherArgs& a) { a.putOrPost = ""; }, "Invalid input to pszPutOrPost", true},
        {K::Replicate, "method PUT", [](OtherArgs& a) { a.putOrPost = "PUT"; }, "Invalid input to pszPutOrPost", true},
        {K::Move, "method POST", [](OtherArgs& a) { a.putOrPost = "POST"; }, "Invalid input to pszPutOrPost", true},
        {K::Prefetch, "method of 6", [](OtherArgs& a) { a.putOrPost = "POSTED"; },
         "Invalid pointer/length to PutOrPost", false},
        {K::Query, "host with &", [](OtherArgs& a) { a.lsHost = "h&ORDER=X"; }, "Invalid pointer/length to LSHostName",
         false},
        {K::Change, "database of 129", [](OtherArgs& a) { a.database = db129; }, "Invalid pointer/length to DBName",
         false},
        {K::Move, "schema with CR", [](OtherArgs& a) { a.schema = "S\r"; }, "Invalid pointer/length to SchemaName",
         false},
        {K::Prefetch, "token with LF", [](OtherArgs& a) { a.token = "T\n"; }, "Invalid pointer/length to SecToken",
         false},
        {K::Replicate, "object name NULL", [](OtherArgs& a) { a.objName = nullptr; },
         "Invalid pointer/length to ObjName", false},
        {K::Query, "item id of 27", [](OtherArgs& a) { a.itemId = item27; }, "Invalid pointer/length to ItemID", false},
        {K::Move, "version NULL", [](OtherArgs& a) { a.pVersion = nullptr; }, "Invalid pointer to VersionID", true},
        {K::Replicate, "creation time of 27", [](OtherArgs& a) { a.createTS = item27; },
         "Invalid pointer/length to CreateTS", false},
        {K::Prefetch, "update time NULL", [](OtherArgs& a) { a.updateTS = nullptr; },
         "Invalid pointer/length to UpdateTS", false},
        {K::Change, "retention NULL", [](OtherArgs& a) { a.pRetention = nullptr; }, "Invalid pointer to Retention",
         true},
        {K::Query, "file path with &", [](OtherArgs& a) { a.filePath = "a&b"; }, "Invalid pointer/length to FilePath",
         false},
        // The order of the checks: a replicate tests the file name before the collection, a
        // prefetch the collection first.
        {K::Replicate, "file name of 129 and no collection",
         [](OtherArgs& a) {
             // Two arguments are wrong at once, and the message shows which is looked at first.
             // Here the file name is refused although the collection pointer is null as well.
             a.fileName = db129;
             a.pPriColl = nullptr;
         },
         "Invalid pointer/length to FileName", false},
        {K::Prefetch, "file name of 129 and no collection",
         [](OtherArgs& a) {
             // The same two faults as in the row above, but the collection is reported. Reordering
             // the checks of either call would make one of these two rows fail.
             a.fileName = db129;
             a.pPriColl = nullptr;
         },
         "Invalid pointer to PriCollCode", true},
        {K::Replicate, "negative collection", [](OtherArgs& a) { a.priColl = -1; }, "Invalid PriCollCode", true},
        {K::Query, "resource manager NULL", [](OtherArgs& a) { a.pPriRM = nullptr; }, "Invalid pointer to PriRMCode",
         true},
        {K::Prefetch, "replica count NULL", [](OtherArgs& a) { a.pReplicaCount = nullptr; },
         "Invalid pointer to psNumReplicaRMs", true},
        {K::Replicate, "negative replica count", [](OtherArgs& a) { a.replicaCount = -1; }, "Invalid psNumReplicaRMs",
         true},
        {K::Replicate, "replica array NULL",
         [](OtherArgs& a) {
             a.replicaCount = 1;
             a.pReplicas = nullptr;
         },
         "Invalid pointer to RMCode", true},
        {K::Prefetch, "a negative replica resource manager",
         [](OtherArgs& a) {
             // The bad code is in the second entry, so a check that looked only at the first would
             // let it through.
             a.replicaCount = 2;
             a.replicas[1] = {0, -1, 1};
         },
         "Invalid RMCode", true},
        {K::Move, "source NULL", [](OtherArgs& a) { a.pFromRM = nullptr; }, "Invalid pointer to FromRMCode", true},
        {K::Move, "source collection NULL", [](OtherArgs& a) { a.pFromColl = nullptr; },
         "Invalid pointer to FromCollCode", true},
        {K::Move, "negative target", [](OtherArgs& a) { a.toRM = -1; }, "Invalid ToRMCode", true},
        {K::Move, "target collection NULL", [](OtherArgs& a) { a.pToColl = nullptr; }, "Invalid pointer to ToCollCode",
         true},
        {K::Move, "check-in NULL", [](OtherArgs& a) { a.pCheckin = nullptr; }, "Invalid pointer to Checkin", true},
        {K::Change, "source collection NULL", [](OtherArgs& a) { a.pSourceColl = nullptr; },
         "Invalid pointer to SourceCollCode", true},
        {K::Change, "negative target collection", [](OtherArgs& a) { a.targetColl = -4; }, "Invalid TargetCollCode",
         true},
        {K::Change, "management class of 9", [](OtherArgs& a) { a.mgmtClass = "MGMTCLASS"; },
         "Invalid pointer/length to MgmtClass", false},
        {K::Change, "storage class with &", [](OtherArgs& a) { a.storClass = "S&C"; },
         "Invalid pointer/length to StorClass", false},
        {K::Change, "check-in NULL", [](OtherArgs& a) { a.pCheckin = nullptr; }, "Invalid pointer to Checkin", true},
        {K::Query, "no management-class buffer", [](OtherArgs& a) { a.pMgmtOut = nullptr; },
         "Invalid pointer/length to MgmtClass", false},
        {K::Query, "no storage-class buffer", [](OtherArgs& a) { a.pStorOut = nullptr; },
         "Invalid pointer/length to StorClass", false},
    };
    for (const Case& c : cases) {
        OtherArgs a;
        c.change(a);
        // The function name goes in front because row names such as "check-in NULL" occur for more
        // than one call.
        expectRefused(std::string(functionOf(c.kind)) + ": " + c.name, other(c.kind, a), c.message, c.exitEntry);
    }
}

TEST_F(ObjectRequestTest, MethodWordsLanguagesAndOptionalArguments) {
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        int32_t code;
    };
    char post[] = "post";  // the caller's buffer: compared in any case, never written
    char put[] = "put";
    // Makes the run function of a row from a change of the defaults. The change is captured by
    // value since the parameter is gone when the row runs; the arguments live inside the lambda
    // just for the one call.
    auto with = [this](Kind k, const std::function<void(OtherArgs&)>& change) {
        return [this, k, change] {
            OtherArgs a;
            change(a);
            return call(other(k, a));
        };
    };
    const std::vector<Case> cases = {
        {"replicate takes post", with(Kind::Replicate, [&](OtherArgs& a) { a.putOrPost = post; }), 0},
        {"query takes pOsT", with(Kind::Query, [](OtherArgs& a) { a.putOrPost = "pOsT"; }), 0},
        {"move takes put", with(Kind::Move, [&](OtherArgs& a) { a.putOrPost = put; }), 0},
        {"no language: the session's", with(Kind::Prefetch, [](OtherArgs& a) { a.language = nullptr; }), 0},
        {"an empty language: the session's", with(Kind::Change, [](OtherArgs& a) { a.language = ""; }), 0},
        {"file name and path may be NULL",
         with(Kind::Change,
              [](OtherArgs& a) {
                  a.fileName = nullptr;
                  a.filePath = nullptr;
              }),
         0},
        {"and empty", with(Kind::Move,
                           [](OtherArgs& a) {
                               a.fileName = "";
                               a.filePath = "";
                           }),
         0},
        {"replace takes empty file names",
         [this] {
             ReplaceArgs a;
             return call(replace(a));
         },
         0},
        {"retrieve's PUT is sent as GET",
         [this] {
             RetrieveArgs a;
             return call(retrieve(a));
         },
         0},
    };
    // The object is put back before each row, so that a move or change in one row does not affect
    // what the next one finds.
    for (const Case& c : cases) {
        hold();
        EXPECT_EQ(c.run(), c.code) << c.name << ": " << rm.last().error;
    }
    EXPECT_STREQ(post, "post");
    EXPECT_STREQ(put, "put");
    // The last row is the retrieval: its caller says PUT, and GET is what arrives.
    EXPECT_EQ(rm.last().request.method, "GET");
    // Indexes follow the order of the rows: 2 is the move given "put", 0 the replicate given
    // "post". Both arrive in capitals, although the caller's buffers above are unchanged. A row
    // inserted before them shifts these numbers.
    EXPECT_EQ(rm.received().at(2).request.method, "PUT");
    EXPECT_EQ(rm.received().at(0).request.method, "POST");
}

// ---- success: the record and the event -------------------------------------------------------

TEST_F(ObjectRequestTest, EachRequestAppendsItsRecordAndWritesItsEvent) {
    // The fields of a record that differ between the requests. Replace writes action 2, replicate
    // and move 6, change and query 3. The prefetch collection is -1 unless the request has one to
    // give; only a change does, putting its source collection there.
    struct Expected {
        int16_t action, newVersion;
        std::string name;
        int16_t coll, prefetch, rm;
        int32_t length;
        std::string changed;
        unsigned char checkin;
    };
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        // A function rather than a value, because it is called after the request: the change time
        // of a replace or move is set by the resource manager while it answers, and held() can
        // report it only then.
        std::function<std::optional<Expected>()> record;  // none: no record
        // The whole row is compared. Its first column is the event's number, which the call also
        // reports through the return structure.
        zorls::Row event;
    };
    auto with = [this](Kind k) {
        return [this, k] {
            OtherArgs a;
            return call(other(k, a));
        };
    };
    const std::vector<Case> cases = {
        {"replace: action 2, the caller's name and version, the time of the reply",
         [this] {
             ReplaceArgs a;
             return call(replace(a));
         },
         [this] { return Expected{2, 4, kName, 1, -1, 1, 11, held().changed, 1}; },
         {532, "ITEM0001", "admin", "", "", kName, ""}},
        {"retrieve: no record; the name is the third event data",
         [this] {
             RetrieveArgs a;
             return call(retrieve(a));
         },
         [] { return std::nullopt; }, {531, "ITEM0001", "admin", "", kName, "", ""}},
        {"replicate: action 6, the size of the reply",
         with(Kind::Replicate), [] { return Expected{6, 3, kName, 1, -1, 1, 20, kCreateTS, 0}; },
         {537, "ITEM0001", "admin", "", "", kName, ""}},
        {"prefetch: no record", with(Kind::Prefetch), [] { return std::nullopt; },
         {535, "ITEM0001", "admin", "", "", kName, ""}},
        {"move: the target codes, the size and time of the reply",
         with(Kind::Move), [this] { return Expected{6, 3, kName, 3, -1, 2, 20, held().changed, 1}; },
         {536, "ITEM0001", "admin", "", "", kName, ""}},
        {"change: the reply's name, the target collection, the source as prefetch collection",
         with(Kind::Change), [] { return Expected{3, 3, kName, 2, 1, 1, 20, kCreateTS, 1}; },
         {533, "ITEM0001", "admin", "", "", kName, ""}},
        {"query: the reply's name, the update time, no check-in",
         with(Kind::Query), [] { return Expected{3, 3, kName, 1, -1, 1, 20, kUpdateTS, 0}; },
         {538, "ITEM0001", "admin", "", "", kName, ""}},
    };
    // Taken before the first call and compared after the last, so a call that kept hold of the
    // rows of one of its lookups would show up as a difference at the end.
    const int before = registrations();
    for (const Case& c : cases) {
        hold();
        // The records pile up over the rows of the table, so the old count is also the index at
        // which the next record must appear.
        const short count = conn()->sNumOfObjects;
        const size_t eventRows = events().size();
        ASSERT_EQ(c.run(), 0) << c.name << ": " << rm.last().error;
        EXPECT_EQ(rc.lRC, 0) << c.name;
        // Checked with an assertion because the next line reads through the pointer. On success it
        // leads to the number of the event just written.
        ASSERT_NE(rc.pParam1, nullptr) << c.name;
        EXPECT_EQ(*static_cast<const int32_t*>(rc.pParam1), c.event[0].integer()) << c.name;
        ASSERT_EQ(events().size(), eventRows + 1) << c.name;
        EXPECT_EQ(events().back(), c.event) << c.name;
        const std::optional<Expected> e = c.record();
        // Retrieve and prefetch change nothing that has to be recorded: their event is written,
        // but the count must stay where it was.
        if (!e) {
            EXPECT_EQ(conn()->sNumOfObjects, count) << c.name;
            continue;
        }
        ASSERT_EQ(conn()->sNumOfObjects, count + 1) << c.name;
        // Read through the connection again on each pass, so the reference does not depend on
        // where the array stood before the call added to it.
        const _ZOROBJTRXSTRUCT& r = conn()->pObjTrxStruct[count];
        EXPECT_EQ(r.lStructID, 0) << c.name;
        EXPECT_EQ(r.sAction, e->action) << c.name;
        EXPECT_STREQ(r.szItemID, "ITEM0001") << c.name;
        EXPECT_EQ(r.sBaseVersionID, 0) << c.name;
        EXPECT_EQ(r.sNewVersionID, e->newVersion) << c.name;
        EXPECT_EQ(r.szObjectName, e->name) << c.name;
        EXPECT_EQ(r.sCollCode, e->coll) << c.name;
        EXPECT_EQ(r.sPrefetchCollCode, e->prefetch) << c.name;
        EXPECT_EQ(r.sRMCode, e->rm) << c.name;
        EXPECT_EQ(r.lObjLen, e->length) << c.name;
        // Despite the field's name this is not always the time of a change: replicate and change
        // put the caller's creation time here and query the update time, while replace and move
        // take the time from the reply.
        EXPECT_EQ(r.szChangedTS, e->changed) << c.name;
        // Left empty even by replicate and change, which are given a creation time and store it in
        // the field above.
        EXPECT_STREQ(r.szCreatedTS, "") << c.name;
        EXPECT_EQ(r.bCheckin, e->checkin) << c.name;
    }
    EXPECT_EQ(registrations(), before) << "the rows of the lookups are released";
}

// ---- what each request makes of the replies --------------------------------------------------

TEST_F(ObjectRequestTest, RepliesWithoutTheTagsARequestRequires) {
    // A good status with no tags behind it. The rows add the tags they need, so a row's code
    // depends on the tags alone and not on the status line.
    const std::string ok = "HTTP/1.1 0 OK\r\nReason: 0\r\n";
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        std::string reply;
        int32_t code;
        // On success the event is always expected, the record only where the request makes one; a
        // reply that lacks a required tag must leave neither behind.
        bool recorded, event;
    };
    auto with = [this](Kind k) {
        return [this, k] {
            OtherArgs a;
            return call(other(k, a));
        };
    };
    auto replaceCall = [this] {
        ReplaceArgs a;
        return call(replace(a));
    };
    // What is required, as the rows show: a change needs a name that is not empty and a size, a
    // replicate its size, a move and a replace their time, a query its name, a prefetch nothing.
    // In the last row the code of the status line is returned as it is, and the tag cut off after
    // it does not turn the result into a reply error.
    const std::vector<Case> cases = {
        {"prefetch needs no tag", with(Kind::Prefetch), ok, 0, false, true},
        {"change without its name", with(Kind::Change), ok + "<obj_size>20</obj_size>", ZOR_RC_RM_REPLY_ERROR, false,
         false},
        {"change with an empty name", with(Kind::Change),
         ok + "<obj_objectname></obj_objectname><obj_size>20</obj_size>", ZOR_RC_RM_REPLY_ERROR, false, false},
        {"change without its size", with(Kind::Change), ok + "<obj_objectname>N</obj_objectname>",
         ZOR_RC_RM_REPLY_ERROR, false, false},
        {"change, complete", with(Kind::Change), ok + "<obj_objectname>N</obj_objectname><obj_size>2</obj_size>", 0,
         true, true},
        {"replicate without its size", with(Kind::Replicate), ok + "<obj_createdate>x</obj_createdate>",
         ZOR_RC_RM_REPLY_ERROR, false, false},
        {"move without its time", with(Kind::Move), ok + "<obj_size>20</obj_size>", ZOR_RC_RM_REPLY_ERROR, false,
         false},
        {"query without its name", with(Kind::Query), ok + "<obj_size>20</obj_size>", ZOR_RC_RM_REPLY_ERROR, false,
         false},
        {"replace without its time", replaceCall, ok + "<obj_size>11</obj_size>", ZOR_RC_RM_REPLY_ERROR, false, false},
        {"the resource manager's own code", with(Kind::Move), "HTTP/1.1 4 NO\r\nReason: 9\r\n<obj_size>1</", 4, false,
         false},
    };
    for (const Case& c : cases) {
        // The canned text takes the place of the resource manager's own answer, which would carry
        // the tags and so could not show what happens without them.
        rm.inject(zorrm::Fault::canned(reply(c.reply)));
        const short count = conn()->sNumOfObjects;
        const size_t eventRows = events().size();
        clearLog();
        EXPECT_EQ(c.run(), c.code) << c.name;
        EXPECT_EQ(conn()->sNumOfObjects, count + (c.recorded ? 1 : 0)) << c.name;
        EXPECT_EQ(events().size(), eventRows + (c.event ? 1 : 0)) << c.name;
        // The checks below are for failures only: these end without an exit entry, unlike a failed
        // lookup, which writes one.
        if (c.code == 0) continue;
        EXPECT_EQ(log().find("Exit"), std::string::npos) << c.name << ": no exit entry\n" << log();
        if (c.code == 4) {
            EXPECT_EQ(rc.lRC, 4) << c.name;
            EXPECT_EQ(rc.lReason, 9) << c.name;
        }
    }
    // Of the rows above only the complete change makes a record, so it is the first. The reply's
    // name "N" and size 2 differ on purpose from OBJ.A and 20, which shows that the record takes
    // the reply's values.
    EXPECT_STREQ(conn()->pObjTrxStruct[0].szObjectName, "N") << "the name is the reply's";
    EXPECT_EQ(conn()->pObjTrxStruct[0].lObjLen, 2);
}

TEST_F(ObjectRequestTest, QueryFillsTheClassesTheReplyCarries) {
    struct Case {
        const char* name;
        std::string tags;
        const char* mgmt;
        const char* stor;
    };
    // Eight characters fit the buffer of nine, as MGMT0001 does. With MGMT00012 the buffer is left
    // untouched rather than filled with a shortened name, the other class is still copied, and the
    // call succeeds.
    const std::vector<Case> cases = {
        {"both classes", "<obj_mgtclass>MGMT0001</obj_mgtclass><obj_stgclass>STG</obj_stgclass>", "MGMT0001", "STG"},
        {"no class tags: the buffers keep what they held", "", "keep-mc", "keep-sc"},
        {"a class of 9 characters is not cut: its buffer keeps its text",
         "<obj_mgtclass>MGMT00012</obj_mgtclass><obj_stgclass>S</obj_stgclass>", "keep-mc", "S"},
    };
    for (const Case& c : cases) {
        rm.inject(zorrm::Fault::canned(
            reply("HTTP/1.1 0 OK\r\nReason: 0\r\n<obj_objectname>OBJ.A</obj_objectname><obj_size>20</obj_size>" + c.tags)));
        // New for each row, so both buffers start again with their "keep-" texts and not with the
        // classes of the row before.
        OtherArgs a;
        const short count = conn()->sNumOfObjects;
        EXPECT_EQ(call(other(Kind::Query, a)), 0) << c.name;
        EXPECT_STREQ(a.mgmtOut, c.mgmt) << c.name;
        EXPECT_STREQ(a.storOut, c.stor) << c.name;
        EXPECT_EQ(conn()->sNumOfObjects, count + 1) << c.name;
    }
    // Against the test resource manager: what a change set, a query reports.
    OtherArgs change;
    // One class is set and one is left empty, so the query after it shows both outcomes at once:
    // GOLD replaces the text in its buffer, while an empty storage class leaves "keep-sc"
    // standing.
    change.mgmtClass = "GOLD";
    change.storClass = "";
    ASSERT_EQ(call(other(Kind::Change, change)), 0);
    OtherArgs query;
    ASSERT_EQ(call(other(Kind::Query, query)), 0);
    EXPECT_STREQ(query.mgmtOut, "GOLD");
    EXPECT_STREQ(query.storOut, "keep-sc");
}

TEST_F(ObjectRequestTest, RetrieveCopiesTheContentIntoTheCallersBuffer) {
    // Five bytes with zeros among them; the length is given because the literal alone would stop
    // after the "x".
    const std::string binary("x\0y\0z", 5);
    struct Case {
        const char* name;
        std::function<void(RetrieveArgs&)> change;
        std::optional<std::string> cannedReply;  // or the test resource manager's own
        int32_t code;
        std::string content;  // the bytes copied, when the code is 0
    };
    const std::string ok = "HTTP/1.1 0 OK\r\nReason: 0\r\n";
    // The second argument of reply() is the size of the whole reply. A retrieval needs its length
    // plus 10000 bytes: 10005 for a length of 5, 10003 for 3. With 10002 for a length of 3 the
    // reply is one byte short and is an error, even though its three content bytes are there. At
    // most the requested length is copied, however much the reply announces or holds.
    const std::vector<Case> cases = {
        {"the whole object into a larger buffer", [](RetrieveArgs&) {}, std::nullopt, 0, kContent},
        {"a range", [](RetrieveArgs& a) {
             a.start = 10;
             a.end = 19;
             a.length = 10;
         },
         std::nullopt, 0, "ABCDEFGHIJ"},
        {"more than the object holds: what it holds", [](RetrieveArgs& a) { a.length = 64; }, std::nullopt, 0,
         kContent},
        {"nothing asked for, no buffer",
         [](RetrieveArgs& a) {
             // The null buffer is accepted because the capacity is 0; with the default capacity of
             // 64 it is refused.
             a.length = 0;
             a.objLen = 0;
             a.pBuffer = nullptr;
         },
         std::nullopt, 0, ""},
        {"zero bytes in the content", [](RetrieveArgs& a) { a.length = 5; },
         reply(ok + "Content-Length: 5\r\n\r\n" + binary, 10005), 0, binary},
        {"no Content-Length: all that follows, up to the length",
         [](RetrieveArgs& a) { a.length = 4; }, reply(ok + "\r\nabcdefgh", 10004), 0, "abcd"},
        {"more announced than asked for: the length", [](RetrieveArgs& a) { a.length = 3; },
         reply(ok + "Content-Length: 8\r\n\r\nabcdefgh", 10003), 0, "abc"},
        {"a reply without a blank line", [](RetrieveArgs& a) { a.length = 3; }, reply(ok, 10003),
         ZOR_RC_RM_REPLY_ERROR, ""},
        {"a reply shorter than the length and 10000", [](RetrieveArgs& a) { a.length = 3; },
         reply(ok + "Content-Length: 3\r\n\r\nabc", 10002), ZOR_RC_RM_REPLY_ERROR, ""},
        {"the resource manager's own code", [](RetrieveArgs&) {}, reply("HTTP/1.1 4 NO\r\nReason: 2\r\n", 10020), 4,
         ""},
    };
    for (const Case& c : cases) {
        RetrieveArgs a;
        c.change(a);
        // Saved because a successful call overwrites it with the number of bytes copied; the
        // failure branch compares against it.
        const int32_t capacity = a.objLen;
        if (c.cannedReply) rm.inject(zorrm::Fault::canned(*c.cannedReply));
        const size_t eventRows = events().size();
        clearLog();
        EXPECT_EQ(call(retrieve(a)), c.code) << c.name;
        EXPECT_EQ(events().size(), eventRows + (c.code == 0 ? 1 : 0)) << c.name;
        EXPECT_EQ(conn()->sNumOfObjects, 0) << c.name;
        if (c.code != 0) {
            // On failure the caller can use the same arguments again: the capacity still stands
            // and the buffer has not been touched.
            EXPECT_EQ(a.objLen, capacity) << c.name;
            EXPECT_EQ(a.buffer[0], '#') << c.name;
            EXPECT_EQ(log().find("Exit"), std::string::npos) << c.name << ": no exit entry";
            continue;
        }
        // An assertion, since the lines below use this number as a length inside the 64-byte
        // buffer; a wrong value could make them read beyond it.
        ASSERT_EQ(a.objLen, static_cast<int32_t>(c.content.size())) << c.name;
        EXPECT_EQ(a.content(), c.content) << c.name;
        // The row without a buffer passed null, so there is nothing to look at behind it. For the
        // others the rest must still be '#', which also shows that no terminator is added after
        // the content.
        if (a.pBuffer != nullptr) {
            EXPECT_EQ(std::string(a.buffer + a.objLen, sizeof a.buffer - a.objLen),
                      std::string(sizeof a.buffer - a.objLen, '#'))
                << c.name << ": nothing past the content";
        }
    }
    // These belong to the last row, whose reply has code 4 and reason 2, so that row must stay
    // last.
    EXPECT_EQ(rc.lRC, 4);
    EXPECT_EQ(rc.lReason, 2);
}

TEST_F(ObjectRequestTest, ReplaceWithObjectsTheResourceManagerHasOrLacks) {
    zortest::writeFile(cwd.file("new.txt"), "from a file");
    struct Case {
        const char* name;
        std::function<void(ReplaceArgs&)> change;
        int32_t code;
        std::string held;  // the content the resource manager then holds
    };
    const std::string dir = cwd.path();
    const std::vector<Case> cases = {
        {"from memory", [](ReplaceArgs&) {}, 0, "new content"},
        {"a text shorter than plObjLen is sent as it is",
         [](ReplaceArgs& a) {
             // The text ends at its own terminator, not at the given length: 3 bytes are sent, and
             // the length comes back as 3 instead of 99.
             a.object = "abc";
             a.objLen = 99;
         },
         0, "abc"},
        {"from a file",
         [&](ReplaceArgs& a) {
             a.object = nullptr;
             a.objFileName = "new.txt";
             a.objFilePath = dir.c_str();
         },
         0, "from a file"},
        {"an object the resource manager does not hold",
         [](ReplaceArgs& a) { a.objectName = "OBJ.NONE"; }, zorrm::kNoObject, kContent},
    };
    for (const Case& c : cases) {
        hold();
        ReplaceArgs a;
        c.change(a);
        // For the object that is not held the resource manager's own code is returned. Its error
        // text must be empty all the same, as the request itself was well formed, and the object
        // it does hold keeps its content.
        EXPECT_EQ(call(replace(a)), c.code) << c.name << ": " << rm.last().error;
        EXPECT_EQ(rm.last().error, "") << c.name;
        EXPECT_EQ(held().text(), c.held) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(a.objLen, static_cast<int32_t>(c.held.size())) << c.name;
        }
    }

    // An object file that is not there: -1, its entry alone, nothing sent, nothing recorded.
    ReplaceArgs a;
    a.object = nullptr;
    // A number that matches no object in this test, so the check at the end shows that a failed
    // call does not write to it.
    a.objLen = 42;
    a.objFileName = "absent.txt";
    a.objFilePath = dir.c_str();
    clearLog();
    // The rows above have already sent requests and made records, so both are compared with their
    // state at this point and not with 0.
    const size_t sent = rm.connections();
    const short count = conn()->sNumOfObjects;
    EXPECT_EQ(call(replace(a)), ZOR_RC_OBJECT_FILE_ERROR);
    EXPECT_EQ(rc.lRC, ZOR_RC_OBJECT_FILE_ERROR);
    // The whole log is compared: the failure to open the file is its only entry, without an exit
    // entry.
    EXPECT_EQ(log(), entry("ZORReplaceObject", "Error opening Object File"));
    EXPECT_EQ(rm.connections(), sent);
    EXPECT_EQ(conn()->sNumOfObjects, count);
    EXPECT_EQ(a.objLen, 42);
}

TEST_F(ObjectRequestTest, LookupsThatFindNothingEndTheRequestBeforeItIsSent) {
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(OtherArgs&)> change;
    };
    // The codes are 9, not negative, so they pass the argument checks and fail only when the
    // library server is asked. Each row makes a different lookup fail.
    const std::vector<Case> cases = {
        {"an unknown replica", Kind::Replicate,
         [](OtherArgs& a) {
             // The first replica is known and is found; the second names a collection RMTWO does
             // not have. One missing entry must stop the request as a whole, not shorten its list.
             a.replicaCount = 2;
             a.replicas[0] = {0, 1, 2};
             a.replicas[1] = {0, 2, 9};
         }},
        {"an unknown target", Kind::Move, [](OtherArgs& a) { a.toRM = 9; }},
        {"an unknown target collection", Kind::Change, [](OtherArgs& a) { a.targetColl = 9; }},
        {"an unknown collection", Kind::Query, [](OtherArgs& a) { a.priColl = 9; }},
    };
    for (const Case& c : cases) {
        OtherArgs a;
        c.change(a);
        clearLog();
        // Only the fact of a failure is tested; the exact code is left open.
        EXPECT_NE(call(other(c.kind, a)), 0) << c.name;
        // Looked for anywhere in the log, as the lookups may have written before it. A request
        // that ends here does write its exit entry, unlike one refused by the resource manager.
        EXPECT_NE(log().find(entry(functionOf(c.kind), "Exit")), std::string::npos) << c.name << log();
        EXPECT_EQ(rm.connections(), 0u) << c.name;
        EXPECT_EQ(conn()->sNumOfObjects, 0) << c.name;
        EXPECT_TRUE(events().empty()) << c.name;
    }
}

// ---- what the requests write besides the request ---------------------------------------------

TEST_F(ObjectRequestTest, TraceAndStandardOutputHoldNoTokenNorContent) {
    // Turned on together, so the search for the token and the content covers what each of these
    // levels adds. With a level missing, something it alone writes would go unnoticed.
    trace(ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING);
    // Both this content and the replacement start with "SECRET-", so one search text finds either
    // of them.
    hold("SECRET-CONTENT-0123456");
    testing::internal::CaptureStdout();
    ReplaceArgs r;
    r.object = "SECRET-REPLACEMENT";
    // The exact length of "SECRET-REPLACEMENT". The retrieval below asks for the same 18 bytes and
    // gets the replaced content back, which proves that the text really went both ways before its
    // absence from the log is tested.
    r.objLen = 18;
    r.replicaCount = 1;
    r.replicas[0] = {0, 1, 2};
    ASSERT_EQ(call(replace(r)), 0);
    RetrieveArgs g;
    // Makes the third-party values part of the call, so their host, user and protocol show in the
    // expected input below and the password must not.
    g.giveThirdParty();
    g.length = 18;
    ASSERT_EQ(call(retrieve(g)), 0);
    EXPECT_EQ(g.content(), "SECRET-REPLACEMENT");
    OtherArgs m;
    m.replicaCount = 1;
    m.replicas[0] = {0, 2, 3};
    ASSERT_EQ(call(other(Kind::Replicate, m)), 0);
    // Ends the capture, so it has to come after the last request and before the checks.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string t = log();
    for (const std::string& secret : {std::string("SECTOKEN0123"), std::string("THIRD-PW-77"),
                                      std::string("SECRET-"), std::string("rmsecret")}) {
        EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in the trace";
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " on standard output";
    }
    // Requests and replies both contain this word, so its absence shows that neither was printed.
    EXPECT_EQ(out.find("HTTP/1.1"), std::string::npos) << "neither request nor reply is printed:\n" << out;

    // Compared as one piece, so the order of the lines, the spacing and the final line end all
    // count. An empty value has no angle brackets, and a null object file name looks the same as
    // an empty one. The token is an argument but has no line here.
    const std::string replaceInput = entry("ZORReplaceObject", "Input") +
                                     "   pszPutOrPost     <PUT>\n"
                                     "   pszLSHostName    <lshost>\n"
                                     "   pszLibDBName     <LIBDB>\n"
                                     "   pszSchema        <SCHEMA>\n"
                                     "   pszItemId        <ITEM0001>\n"
                                     "   psVersion        4\n"
                                     "   pszObjectName    <OBJ.A>\n"
                                     "   psCollCode       1\n"
                                     "   pszContentType   <text/plain>\n"
                                     "   plObjLen         18\n"
                                     "   pszFileName      \n"
                                     "   pszFilePath      \n"
                                     "   pszObjFileName   \n"
                                     "   pszObjFilePath   \n"
                                     "   psNumRMs         1\n"
                                     "   CheckIn          1\n" +
                                     entry("ZORReplaceObject", "Input Replicas") +
                                     "   ReplicaRMCode   1\n"
                                     "   ReplicaCollCode 2\n";
    EXPECT_NE(t.find(replaceInput), std::string::npos) << t;
    EXPECT_NE(t.find(entry("ZORReplaceObject", "Collecting data for replicas")), std::string::npos);
    // plObjLen is 64, the capacity as it came in, because the block is written before the call
    // replaces it with the 18 bytes copied.
    const std::string retrieveInput = entry("ZORRetrieveObject", "Input") +
                                      "   pszPutOrPost     <PUT>\n"
                                      "   pszLSHostName    <lshost>\n"
                                      "   pszLibDBName     <LIBDB>\n"
                                      "   pszSchema        <SCHEMA>\n"
                                      "   pszItemId        <ITEM0001>\n"
                                      "   psVersion        3\n"
                                      "   psCollCode       1\n"
                                      "   plContentStart   0\n"
                                      "   plContentEnd     0\n"
                                      "   plContentLength  18\n"
                                      "   pszObjectName    <OBJ.A>\n"
                                      "   plObjLen         64\n"
                                      "   pszUpdateTS      <2024-05-02-08.30.00.000002>\n"
                                      "   ps3rdPartyRetrieve 1\n"
                                      "   psSyncAsync      1\n"
                                      "   psz3rdHostName   <host3>\n"
                                      "   psz3rdUserId     <user3>\n"
                                      "   psz3rdProtocol   <tcp>\n"
                                      "   ps3rdPort        80\n"
                                      "   pl3rdBitRate     0\n"
                                      "   psAccessMode     0\n"
                                      "   plDuration       0\n"
                                      "   pszFileName      \n"
                                      "   pszFilePath      \n";
    EXPECT_NE(t.find(retrieveInput), std::string::npos) << t;
    // The labels and their widths differ from those of replace and retrieve, and the replicas
    // follow under a second "Input" entry where a replace writes "Input Replicas".
    const std::string replicateInput = entry("ZORReplicateObject", "Input") +
                                       "   LanguageCode    <ENU>\n"
                                       "   HTTPPutOrPost   <POST>\n"
                                       "   LSHostName      <lshost>\n"
                                       "   LibDBName       <LIBDB>\n"
                                       "   SchemaName      <SCHEMA>\n"
                                       "   ObjectName      <OBJ.A>\n"
                                       "   ItemId          <ITEM0001>\n"
                                       "   VersionID       3\n"
                                       "   CreateTS        <2024-05-01-12.00.00.000001>\n"
                                       "   FileName        \n"
                                       "   FilePath        \n"
                                       "   PriCollCode     1\n"
                                       "   PriRMCode       1\n"
                                       "   NumReplicaRMs   1\n" +
                                       entry("ZORReplicateObject", "Input") +
                                       "   RMCode       2\n"
                                       "   CollCode     3\n";
    EXPECT_NE(t.find(replicateInput), std::string::npos) << t;
    // A retrieval has no "Receiving reply" entry, and an empty text after its milliseconds.
    EXPECT_EQ(t.find(entry("ZORRetrieveObject", "Receiving reply from Resource Manager")), std::string::npos);
    EXPECT_NE(t.find(entry("ZORRetrieveObject", "Sending object to Resource Manager")), std::string::npos);
    EXPECT_NE(t.find(" msec \n" + entry("ZORRetrieveObject", "Exit rc=0")), std::string::npos) << t;
    EXPECT_NE(t.find(" msec  \n" + entry("ZORReplicateObject", "Exit rc=0")), std::string::npos) << t;
}

}  // namespace
