// The pieces of the resource-manager transport on their own: the request writer (golden texts),
// the reply scanner (a table of replies), and the test resource manager's framing reader, which
// must refuse what the transport never writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/rmreply.h"
#include "objects/rmrequest.h"
#include "objects/transport.h"
#include "rmserver.h"

namespace {

using namespace zor;

const std::string LE = "\\r\\n\r\n";  // the six bytes of a line end

// ---- the request writer ----------------------------------------------------------------------

const std::string kHeaders = "CONNECTION:Keep-Alive" + LE + "USER-AGENT:ZOR/8.0.0.0" + LE;
const std::string kAccept =
    "CACHECONTROL:no-transform" + LE + "ACCEPT:*/*" + LE + "ACCEPT-ENCODING:gzip" + LE + "ACCEPT-LANGUAGE:en" + LE;

TEST(RequestText, RequestsOfEveryShape) {
    const rm::HostLine source{"10.0.0.1", 7500}, target{"rm2.example", 8082};
    const rm::HostLine both[] = {source, target};

    rm::RequestText content("PUT", "/zorrm/docs/a.txt", "STORE", "lshost", "LIBDB", "SCHEMA", "TOKEN1");
    content.key("&ITEM-ID=", "ITEM1").key("&VERSION=", int32_t{-3}).key("&RCLIST=", "");
    content.headers({&source, 1}, rm::Charset::Full).content(7, "text/plain");
    EXPECT_EQ(content.text(), "PUT//zorrm/docs/a.txt?ORDER=STORE&LIBNAME=lshost:LIBDB:SCHEMA&TOKEN=TOKEN1"
                              "&ITEM-ID=ITEM1&VERSION=-3&RCLIST=HTTP/1.1" + LE + kHeaders + "HOST:10.0.0.1:7500" +
                                  LE + kAccept + "ACCEPT-CHARSET:iso-8859-1,utf-8" + LE + "CONTENT-LENGTH=7" + LE +
                                  "CONTENT-TYPE:text/plain" + LE + LE);

    // Without content: two line ends after the character set; two HOST: lines in order; an LF
    // before "HTTP/1.1" where the request asks for one.
    rm::RequestText none("POST", "/rm", "MOVE", "h", "d", "s", "t");
    none.key("&OBJNAME=", "OBJ1").headers(both, rm::Charset::Utf8, /*lfBeforeVersion=*/true).noContent();
    EXPECT_EQ(none.text(), "POST//rm?ORDER=MOVE&LIBNAME=h:d:s&TOKEN=t&OBJNAME=OBJ1\nHTTP/1.1" + LE + kHeaders +
                               "HOST:10.0.0.1:7500" + LE + "HOST:rm2.example:8082" + LE + kAccept +
                               "ACCEPT-CHARSET:utf-8" + LE + LE + LE);

    // A request of one line: no "HTTP/1.1", no headers.
    rm::RequestText line("GET", "/rm/", "RETRIEVE", "h", "d", "s", "t");
    line.key("&CONTENT-LENGTH=", int32_t{500}).endLine();
    EXPECT_EQ(line.text(), "GET//rm/?ORDER=RETRIEVE&LIBNAME=h:d:s&TOKEN=t&CONTENT-LENGTH=500" + LE);

    for (const rm::RequestText* t : {&content, &none, &line}) EXPECT_EQ(t->unsafe(), nullptr);
}

TEST(RequestText, ValuesThatWouldChangeTheRequestAreNamed) {
    struct Case {
        const char* name;
        std::function<void(rm::RequestText&)> write;
        const char* unsafe;
    };
    const rm::HostLine crHost{"host\r", 1};
    const std::vector<Case> cases = {
        {"ampersand in a key", [](rm::RequestText& t) { t.key("&ITEM-ID=", "A&B=C"); }, "ITEM-ID"},
        {"LF in a key", [](rm::RequestText& t) { t.key("&USER=", "U\nX"); }, "USER"},
        {"CR in a host", [&](rm::RequestText& t) { t.headers({&crHost, 1}, rm::Charset::Full); }, "HOST"},
        {"LF in a content type",
         [](rm::RequestText& t) {
             const rm::HostLine h{"h", 1};
             t.headers({&h, 1}, rm::Charset::Full).content(0, "a\nb");
         },
         "CONTENT-TYPE"},
        {"the first of two", [](rm::RequestText& t) { t.key("&TXID=", "&").key("&USER=", "\r"); }, "TXID"},
    };
    for (const Case& c : cases) {
        rm::RequestText t("PUT", "/p", "STORE", "h", "d", "s", "tok");
        c.write(t);
        ASSERT_NE(t.unsafe(), nullptr) << c.name;
        EXPECT_STREQ(t.unsafe(), c.unsafe) << c.name;
    }
    EXPECT_STREQ(rm::RequestText("PUT", "/p", "STORE", "h", "d", "s", "to&ken").unsafe(), "TOKEN");
    EXPECT_STREQ(rm::RequestText("PUT", "/p\n", "STORE", "h", "d", "s", "t").unsafe(), "path");
    EXPECT_STREQ(rm::RequestText("PUT", "/p", "STORE", "h", "d&", "s", "t").unsafe(), "LIBNAME");
}

TEST(RequestText, ReplicaListsInBothForms) {
    _ZORRESOURCEMGR_STRUCT a{}, b{};
    std::strcpy(a.szRMName, "RMA");
    std::strcpy(a.szRMAccessTypeName, "HTTP");
    std::strcpy(a.szINetAddr, "10.0.0.1");
    a.lPort = 7500;
    std::strcpy(a.szRMAccessData, "/a");
    std::strcpy(b.szRMName, "RMB");
    std::strcpy(b.szRMAccessTypeName, "FTP");
    std::strcpy(b.szINetAddr, "rmb");
    b.lPort = 70000;  // a long in the entry, as the definition holds it
    std::strcpy(b.szRMAccessData, "/b");
    _ZORCOLLECTION_STRUCT c1{}, c2{};
    std::strcpy(c1.szSmsCollName, "C.ONE");
    std::memset(c2.szSmsCollName, 'N', sizeof c2.szSmsCollName);  // no terminator: bounded by the field

    std::string led, joined;
    for (auto* list : {&led, &joined}) {
        const rm::ReplicaForm form = list == &led ? rm::ReplicaForm::CommaLed : rm::ReplicaForm::CommaJoined;
        rm::appendReplica(*list, form, a, c1);
        rm::appendReplica(*list, form, b, c2);
    }
    const std::string entries = "RMA:HTTP:10.0.0.1:7500:/a:C.ONE,RMB:FTP:rmb:70000:/b:" + std::string(45, 'N');
    EXPECT_EQ(led, "," + entries);
    EXPECT_EQ(joined, entries);
}

// ---- the reply scanner -----------------------------------------------------------------------

// A reply held in a block of exactly its size, so that any read past it is caught.
struct HeldReply {
    std::unique_ptr<char[]> bytes;
    _HTTPDATASTRUCT http{};
    explicit HeldReply(const std::string& s) : bytes(new char[s.size() ? s.size() : 1]) {
        std::memcpy(bytes.get(), s.data(), s.size());
        http.pszHTTPRecvDataStream = bytes.get();
        http.lHTTPRecvDataStreamLength = static_cast<int32_t>(s.size());
    }
};

TEST(ReplyScanner, ReturnCodeAndReason) {
    constexpr int32_t kUntouched = -99;
    struct Case {
        std::string reply;
        int32_t result;  // what getRCandReasonCodes returns
        int32_t lRC;     // what the block holds afterwards
        int32_t lReason;
    };
    const std::string z(1, '\0');
    const std::vector<Case> cases = {
        {"HTTP/1.1 0 OK\r\nReason: 0\r\n", 0, 0, 0},
        {"HTTP/1.1 0x1F FAILED\r\nReason: 12\r\n", 31, 31, 12},    // hexadecimal
        {"HTTP/1.1 017\r\n", 15, 15, kUntouched},                 // octal; no reason: unchanged
        {"HTTP/1.1 0X1f", 31, 31, kUntouched},
        {"HTTP/1.1 0x", 0, 0, kUntouched},                         // "0" and then no hex digit
        {"HTTP/1.1  \t-42 Reason:x7\r", -42, -42, 7},              // blanks, a sign; any character after ':'
        {"HTTP/1.1 99999999999 Reason: 99999999999\r", 2147483647, 2147483647, 2147483647},  // held
        {"HTTP/1.1 -99999999999", -2147483647 - 1, -2147483647 - 1, kUntouched},
        {"Reason: 5\r\nHTTP/1.1 4", 5, 5, 5},                     // the first blank, the first "Reason:"
        {"HTTP/1.1 4 Reason:", 4, 4, kUntouched},                  // nothing after the colon
        {"HTTP/1.1 4 Reason: \r12", 4, 4, kUntouched},             // the reason ends at the CR
        // No return code is never success: the block is not written.
        {"HTTP/1.1 OK\r\nReason: 0\r\n", ZOR_RC_RM_REPLY_ERROR, kUntouched, kUntouched},
        {"NOBLANK", ZOR_RC_RM_REPLY_ERROR, kUntouched, kUntouched},
        {"HTTP/1.1 ", ZOR_RC_RM_REPLY_ERROR, kUntouched, kUntouched},
        {"", ZOR_RC_RM_REPLY_ERROR, kUntouched, kUntouched},
        // The reply's text ends at its first zero byte.
        {"HTTP/1.1 " + z + "5 Reason: 3\r", ZOR_RC_RM_REPLY_ERROR, kUntouched, kUntouched},
        {"HTTP/1.1 6" + z + " Reason: 3\r", 6, 6, kUntouched},
    };
    for (const Case& c : cases) {
        HeldReply r(c.reply);
        _ZORRC_STRUCT rc{};
        rc.lRC = rc.lReason = kUntouched;
        EXPECT_EQ(rm::getRCandReasonCodes(&r.http, &rc), c.result) << c.reply;
        EXPECT_EQ(rc.lRC, c.lRC) << c.reply;
        EXPECT_EQ(rc.lReason, c.lReason) << c.reply;
    }
}

TEST(ReplyScanner, TaggedValues) {
    const std::string name128(128, 'n'), ts26 = "2024-05-01-12.00.00.000001";
    const std::string z(1, '\0');
    struct Case {
        std::string reply;
        int name, created, size;  // 0 found, 1 not
        std::string objectName, changedTS;
        int32_t objectSize;
    };
    const std::string kKept = "KEPT";
    const std::vector<Case> cases = {
        {"HTTP/1.1 0 <obj_objectname>OBJ1</obj_objectname><obj_createdate>" + ts26 + "</obj_createdate>"
         "<obj_size>42</obj_size>",
         0, 0, 0, "OBJ1", ts26, 42},
        // A value after other tags, each closed by "</"; the first occurrence of a tag counts.
        {"<obj_createdate>x</obj_createdate><a>b</a><obj_size> 42 </obj_size><obj_size>7</obj_size>", 1, 0, 0,
         kKept, "x", 42},
        // Missing: no tag, a tag never closed, a tag cut off by the end of the reply or a zero byte.
        {"HTTP/1.1 0 OK", 1, 1, 1, kKept, kKept, -1},
        {"<obj_objectname>OBJ1<obj_size>42", 1, 1, 1, kKept, kKept, -1},
        {"<obj_objectname>OBJ1<" + z + "/obj_objectname>", 1, 1, 1, kKept, kKept, -1},
        {z + "<obj_objectname>OBJ1</obj_objectname>", 1, 1, 1, kKept, kKept, -1},
        // The longest values that fit, and one character more: refused, never cut.
        {"<obj_objectname>" + name128 + "</obj_objectname><obj_createdate>" + ts26 + "</", 0, 0, 1, name128, ts26,
         -1},
        {"<obj_objectname>" + name128 + "n</obj_objectname><obj_createdate>" + ts26 + "1</", 1, 1, 1, kKept, kKept,
         -1},
        // An empty value is a value; sizes must be plain decimal numbers that fit a long.
        {"<obj_objectname></obj_objectname><obj_size>4x2</obj_size>", 0, 1, 1, "", kKept, -1},
        {"<obj_size></obj_size>", 1, 1, 1, kKept, kKept, -1},
        {"<obj_size>-1</obj_size>", 1, 1, 1, kKept, kKept, -1},
        {"<obj_size>2147483648</obj_size>", 1, 1, 1, kKept, kKept, -1},
        {"<obj_size>2147483647</obj_size>", 1, 1, 0, kKept, kKept, 2147483647},
    };
    for (const Case& c : cases) {
        HeldReply r(c.reply);
        _ZOROBJTRXSTRUCT record{};
        std::strcpy(record.szObjectName, kKept.c_str());
        std::strcpy(record.szChangedTS, kKept.c_str());
        record.lObjLen = -1;
        EXPECT_EQ(rm::getObjName(&r.http, &record), c.name) << c.reply;
        EXPECT_EQ(rm::getObjCreateTS(&r.http, &record), c.created) << c.reply;
        EXPECT_EQ(rm::getObjSize(&r.http, &record), c.size) << c.reply;
        EXPECT_EQ(record.szObjectName, c.objectName) << c.reply;
        EXPECT_EQ(record.szChangedTS, c.changedTS) << c.reply;
        EXPECT_EQ(record.lObjLen, c.objectSize) << c.reply;
    }

    // Class values: at most the caller's buffer, which keeps its text otherwise.
    HeldReply classes("<obj_mgtclass>MGMT0001</obj_mgtclass><obj_stgclass>STORAGE01</obj_stgclass>");
    char mgt[9] = "old", stg[9] = "old";
    EXPECT_EQ(rm::getMgtClass(&classes.http, mgt, sizeof mgt), 0);
    EXPECT_STREQ(mgt, "MGMT0001");
    EXPECT_EQ(rm::getStgClass(&classes.http, stg, sizeof stg), 1);
    EXPECT_STREQ(stg, "old");
}

TEST(ReplyScanner, RetrievalContent) {
    const std::string ok = "HTTP/1.1 0 OK\r\nReason: 0\r\n";
    const std::string z(1, '\0');
    struct Case {
        std::string reply;
        size_t most;  // the content length asked for
        bool found;
        size_t offset, length;
    };
    const std::vector<Case> cases = {
        // After the head's blank line, as long as its Content-Length: says, zero bytes included.
        {ok + "Content-Length: 5\r\n\r\nab" + z + "de     ", 10, true, 47, 5},
        {ok + "<obj_size>3</obj_size>\r\nContent-Length:3\r\n\r\nabc", 3, true, 70, 3},
        // Never more than asked for.
        {ok + "Content-Length: 8\r\n\r\nabcdefgh", 3, true, 47, 3},
        // Without a length: what follows, up to what was asked for.
        {ok + "\r\nabcdefgh", 4, true, 28, 4},
        {ok + "\r\nab", 4, true, 28, 2},
        {ok + "Content-Length: 0\r\n\r\n", 4, true, 47, 0},
        // No blank line before the first zero byte; a length that is no number, or more than came.
        {ok + "Content-Length: 5" + z + "\r\n\r\nabcde", 5, false, 0, 0},
        {ok + "abc", 3, false, 0, 0},
        {ok + "Content-Length: 5x\r\n\r\nabcde", 5, false, 0, 0},
        {ok + "Content-Length: \r\n\r\nabcde", 5, false, 0, 0},
        {ok + "Content-Length: 99999999999\r\n\r\nabcde", 5, false, 0, 0},
        {ok + "Content-Length: 6\r\n\r\nabcde", 9, false, 0, 0},
        // A Content-Length: in the content is content.
        {ok + "\r\n\r\nContent-Length: 1\r\n", 30, true, 28, 21},
    };
    for (const Case& c : cases) {
        HeldReply r(c.reply);
        rm::ReplyContent content{99, 99};
        EXPECT_EQ(rm::scanContent(r.bytes.get(), c.reply.size(), c.most, content), c.found) << c.reply;
        if (!c.found) {
            EXPECT_EQ(content.offset, 99u) << c.reply << ": nothing is written";
            continue;
        }
        EXPECT_EQ(content.offset, c.offset) << c.reply;
        EXPECT_EQ(content.length, c.length) << c.reply;
    }
}

// ---- the test resource manager's framing ----------------------------------------------------

// Sends raw bytes to the server and returns its reply (all it sends before closing).
std::string exchangeRaw(uint16_t port, const std::string& request) {
    rm::Socket s;
    EXPECT_EQ(rm::IsoSockClientConnect("127.0.0.1", port, s, 0), 0);
    EXPECT_EQ(rm::IsoSockSendData(s, request.data(), request.size()), 0);
    std::string reply(zorrm::kReplySize, '\0');
    EXPECT_EQ(rm::IsoSockRecv(s, reply.data(), reply.size(), 2000), 0);
    return reply;
}

TEST(TestResourceManager, RefusesWhatTheTransportNeverWrites) {
    zorrm::Server server;
    const std::string line = "PUT//zorrm?ORDER=STORE&LIBNAME=h:d:s&TOKEN=t&ITEM-ID=I1&VERSION=1&COLLECTION=C";
    const std::string headers = kHeaders + "HOST:127.0.0.1:1" + LE + kAccept + "ACCEPT-CHARSET:iso-8859-1,utf-8" + LE;
    const std::string good = line + "HTTP/1.1" + LE + headers + "CONTENT-LENGTH=3" + LE + "CONTENT-TYPE:t" + LE + LE;
    const std::string replace =
        "PUT//zorrm/?ORDER=REPLACE&LIBNAME=h:d:s&TOKEN=t&OBJNAME=N&ITEM-ID=I1&VERSION=1&COLLECTION=C\nHTTP/1.1" + LE +
        headers;
    struct Case {
        const char* name;
        std::string request;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"as the transport writes it", good + "abc", 0},
        {"a bare CR LF", line + "HTTP/1.1\r\n" + headers + "CONTENT-LENGTH=3" + LE + "CONTENT-TYPE:t" + LE + LE + "abc",
         zorrm::kBadRequest},
        {"a blank before HTTP/1.1", line + " HTTP/1.1" + LE + headers + "CONTENT-LENGTH=0" + LE + "CONTENT-TYPE:t" + LE + LE,
         zorrm::kBadRequest},
        {"a header out of place",
         line + "HTTP/1.1" + LE + "USER-AGENT:ZOR/8.0.0.0" + LE + "CONNECTION:Keep-Alive" + LE + LE, zorrm::kBadRequest},
        {"no second blank line without content", line + "HTTP/1.1" + LE + headers + LE + "X" + LE, zorrm::kBadRequest},
        {"more bytes than announced", good + "abcd", zorrm::kBadRequest},
        // A replacement's body is its name line, the object and a line end, announced whole.
        {"a replacement framed as the transport frames it",
         replace + "CONTENT-LENGTH=24" + LE + "CONTENT-TYPE:t" + LE + LE + "&OBJNAME=N" + LE + "xy" + LE,
         zorrm::kNoObject},
        {"a replacement that announces its object's length only",
         replace + "CONTENT-LENGTH=2" + LE + "CONTENT-TYPE:t" + LE + LE + "&OBJNAME=N" + LE + "xy" + LE,
         zorrm::kBadRequest},
        {"a replacement without its name line",
         replace + "CONTENT-LENGTH=8" + LE + "CONTENT-TYPE:t" + LE + LE + "xy" + LE, zorrm::kBadRequest},
        {"a replacement whose body names another object",
         replace + "CONTENT-LENGTH=24" + LE + "CONTENT-TYPE:t" + LE + LE + "&OBJNAME=M" + LE + "xy" + LE,
         zorrm::kBadRequest},
        {"an unknown order", "PUT//zorrm?ORDER=NOSUCH&LIBNAME=h:d:s&TOKEN=t" + LE, zorrm::kUnknownOrder},
    };
    for (const Case& c : cases) {
        const std::string reply = exchangeRaw(server.port(), c.request);
        const rm::ReplyCodes codes = rm::scanCodes(rm::replyText(reply.data(), reply.size()));
        EXPECT_TRUE(codes.hasCode) << c.name;
        EXPECT_EQ(codes.code, c.code) << c.name << ": " << server.last().error;
        EXPECT_EQ(server.last().error.empty(), c.code != zorrm::kBadRequest) << c.name;
    }
    EXPECT_EQ(server.last().head, cases.back().request);
    ASSERT_EQ(server.objects().size(), 1u);
    EXPECT_EQ(server.objects()[0].text(), "abc");
    EXPECT_EQ(server.received()[0].raw(), good + "abc");
}

}  // namespace
