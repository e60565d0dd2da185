// The test resource manager: a server in the test's own process, on 127.0.0.1 at a port the
// system chooses, serving one connection after the other on a thread of its own.
//
// It reads exactly the request text the client's transport writes (a request line, header lines
// and blank lines that end in the six bytes backslash, 'r', backslash, 'n', CR, LF; a body of
// CONTENT-LENGTH bytes), answers with a reply of the fixed length the client reads (return code,
// reason and tagged values, then blanks), keeps what it stored, and records every request as it
// arrived, byte for byte:
//
//   zorrm::Server rm;                                    // listening once constructed
//   zorls::storage::pointResourceManager(server, 1, "127.0.0.1", rm.port());
//   ... ZORStoreObject(...) ...
//   EXPECT_EQ(rm.last().raw(), expectedRequestBytes);
//   EXPECT_EQ(rm.object(name)->content(), "content");
//
// Orders are served by handlers (onOrder), so a test or a later request kind adds its own. The
// built-in handlers serve every order of the transport over the objects the server holds (see
// the handlers at the end of this file): "STORE" keeps the body as a new object and names it in
// "<obj_objectname>"; "REPLACE" gives a held object new content; "RETRIEVE" answers with a range
// of it; "REPLICATE", "PREFETCH", "MOVE", "CHANGESMS" and "QUERYSMS" change or report where and
// how it is kept. Faults
// (inject) apply to the next connections in the order given: canned reply bytes, a reply cut
// short, no reply at all (the connection held open until the client closes it), a close right
// after the accept. ClosedPort gives a port where nothing listens.
//
// Framing errors (a bare CR LF, a blank in the request line, a header out of place, a short body,
// a "REPLACE" body not framed by its name line and a line end) are answered with return code 400
// and recorded in Received::error. Nothing here depends on the
// client library or on a test framework.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorrm {

// The six bytes that end every line of a request.
inline constexpr std::string_view kLineEnd{"\\r\\n\r\n", 6};
// Bytes of a reply unless a handler says otherwise.
constexpr size_t kReplySize = 10000;

// Return codes of the server's own refusals.
constexpr int32_t kBadRequest = 400;     // the request text is not framed as the transport writes it
constexpr int32_t kBadToken = 403;       // a token other than the one the server accepts
constexpr int32_t kUnknownOrder = 501;   // no handler for the order word
constexpr int32_t kMissingKey = 422;     // a key the order needs is missing, or is no number
constexpr int32_t kNoObject = 404;       // the object the request names is not held

using Bytes = std::shared_ptr<const std::string>;

// A request as the framing reader parsed it.
struct Request {
    std::string method;                                    // "PUT"
    std::string path;                                      // between the method's "/" and "?"
    std::string order;                                     // the ORDER value
    std::vector<std::pair<std::string, std::string>> keys; // after ORDER, in order (LIBNAME first)
    bool http = false;            // "HTTP/1.1" ended the request line (a one-line request has none)
    bool lfBeforeVersion = false; // one LF stood between the last value and "HTTP/1.1"
    std::vector<std::string> headers;  // header lines without their line ends, in order
    std::optional<int64_t> contentLength;
    std::string contentType;
    Bytes body;                   // the body (null when there is none, or when bodies are not kept)
    size_t bodyLength = 0;
    // The object within the body: all of it, but for "REPLACE", whose body is the line "&OBJNAME="
    // name line end, then the object, then a line end.
    size_t objectOffset = 0;
    size_t objectLength = 0;

    // The first value of a key ("" when missing), all values of a key, whether it is there.
    std::string key(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool has(std::string_view name) const;
    // The object's bytes (null when bodies are not kept or there is no body).
    Bytes object() const;
};

// One connection as the server saw it.
struct Received {
    std::string head;   // the bytes up to the body (all bytes read, for a request that failed)
    Request request;
    std::string error;  // "" when the request was read and framed as expected
    bool closedEarly = false;  // the connection was closed before anything was read

    // head and body: the request exactly as sent (the body only when bodies are kept).
    std::string raw() const;
};

// What the server answers: "HTTP/1.1 <code> <text>\r\nReason: <reason>\r\n", one
// "<tag>value</tag>\r\n" line per tag; with content, "Content-Length: <n>\r\n", a blank line
// ("\r\n") and the n bytes of content; then blanks up to `size` bytes.
struct Reply {
    int32_t code = 0;
    int32_t reason = 0;
    std::vector<std::pair<std::string, std::string>> tags;  // ("obj_objectname", "NAME")
    std::optional<std::string> content;
    size_t size = kReplySize;
    std::string bytes() const;
};

// One object the server holds.
struct StoredObject {
    std::string name;
    std::string itemId, version, collection, replicas, txid, createDate, user, retention;
    std::string path, contentType;
    std::string changed;             // the time stamp of the last change, as the server gives it
    std::string mgtClass, stgClass;  // set by "CHANGESMS"
    std::string cacheType;           // set by "PREFETCH"
    Bytes content;      // null when bodies are not kept
    size_t length = 0;  // bytes of the content
    std::string text() const { return content ? *content : std::string(); }
};

// The objects a server holds, by name, and the names it gives.
class Store {
public:
    std::optional<StoredObject> find(const std::string& name) const;
    // The object of an item's version (the last stored, when there are several).
    std::optional<StoredObject> findItem(const std::string& itemId, const std::string& version) const;
    void put(StoredObject o);
    std::vector<StoredObject> all() const;  // in the order they were stored
    // A new name: "OBJ" and a sequence number of six digits, "." and the item id.
    std::string newName(const std::string& itemId);
    // The time stamp of a change: "2024-06-01-10.00.00." and a sequence number of six digits.
    std::string newTimestamp();

private:
    std::vector<StoredObject> objects_;
    uint64_t next_ = 1;
    uint64_t clock_ = 1;
};

// An order handler: fills the reply (code, reason, tags, size) from the request; it runs on the
// server's thread, with the server's state locked.
using OrderHandler = std::function<void(const Request&, Reply&, Store&)>;

struct Fault {
    enum class Kind {
        Canned,      // the request is read, then exactly `bytes` are sent
        ShortReply,  // the request is read, then only the first `length` bytes of the reply
        NoReply,     // the request is read, then nothing: held until the client closes
        CloseEarly,  // closed right after the accept, nothing read
    };
    Kind kind = Kind::Canned;
    Bytes bytes;
    size_t length = 0;
    int times = 1;  // connections it applies to (-1: all that follow)

    static Fault canned(std::string bytes, int times = 1);
    static Fault shortReply(size_t length, int times = 1) { return {Kind::ShortReply, nullptr, length, times}; }
    static Fault noReply(int times = 1) { return {Kind::NoReply, nullptr, 0, times}; }
    static Fault closeEarly(int times = 1) { return {Kind::CloseEarly, nullptr, 0, times}; }
};

struct Options {
    std::optional<std::string> token;  // when set, any other TOKEN is refused (kBadToken)
    bool keepBodies = true;            // false: bodies are read and dropped (only their length kept)
    bool keepHistory = true;           // false: received() stays empty (for long runs)
    size_t maxHead = 64 * 1024;        // longest head accepted
    size_t maxBody = size_t{1} << 30;  // longest body accepted
    int ioWaitMs = 5000;               // the longest wait for request bytes
    int holdMs = 30000;                // the longest a NoReply connection is held
};

class Server {
public:
    explicit Server(Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return port_; }
    static const char* host() { return "127.0.0.1"; }

    // Replaces (or adds) the handler of an order word.
    void onOrder(const std::string& order, OrderHandler handler);
    void inject(Fault fault);

    // The connections served so far, in order (copies; bodies are shared).
    std::vector<Received> received() const;
    size_t connections() const;
    Received last() const;  // throws std::logic_error when there is none

    std::optional<StoredObject> object(const std::string& name) const;
    std::vector<StoredObject> objects() const;
    void putObject(StoredObject o);

private:
    void run();
    void serve(int fd);
    bool readRequest(int fd, Received& r);
    std::optional<Fault> takeFault();
    void record(Received r);

    Options options_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, OrderHandler> handlers_;
    std::deque<Fault> faults_;
    std::vector<Received> received_;
    size_t connections_ = 0;
    Store store_;
    std::unique_ptr<char[]> scratch_;  // where dropped bodies are read
    size_t scratchSize_ = 0;
};

// A port on 127.0.0.1 that is bound but not listening: connections to it are refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The built-in handlers. A missing key the order needs is kMissingKey, an object that is not held
// kNoObject (both with reason 1).
//   STORE      the body becomes a new object with the keys of the request; the reply names it in
//              "<obj_objectname>". Needs ITEM-ID, VERSION, COLLECTION.
//   REPLACE    the object OBJNAME gets the body's object, the request's version, collection and
//              content type and a new change time, which "<obj_createdate>" gives. Needs ITEM-ID,
//              VERSION, COLLECTION.
//   RETRIEVE   the object OBJNAME from the first number of CONTENT-RANGE on, at most
//              CONTENT-LENGTH bytes, as the reply's content (reply: CONTENT-LENGTH + 10000 bytes).
//   REPLICATE  the object OBJNAME keeps RCLIST as its replicas; "<obj_size>".
//   PREFETCH   the object OBJNAME keeps CACHE-TYPE; no tags.
//   MOVE       the object OBJNAME moves to the second COLLECTION (two needed), with a new change
//              time; "<obj_size>", "<obj_createdate>".
//   CHANGESMS  the object of ITEM-ID and VERSION moves to TARGET-COLLECTION and keeps RETENTION,
//              MGTCLASS and STGCLASS; "<obj_objectname>", "<obj_size>".
//   QUERYSMS   the object of ITEM-ID and VERSION: "<obj_objectname>", "<obj_size>", and
//              "<obj_mgtclass>" and "<obj_stgclass>" when it has them.
void storeOrder(const Request& request, Reply& reply, Store& store);
void replaceOrder(const Request& request, Reply& reply, Store& store);
void retrieveOrder(const Request& request, Reply& reply, Store& store);
void replicateOrder(const Request& request, Reply& reply, Store& store);
void prefetchOrder(const Request& request, Reply& reply, Store& store);
void moveOrder(const Request& request, Reply& reply, Store& store);
void changeSmsOrder(const Request& request, Reply& reply, Store& store);
void querySmsOrder(const Request& request, Reply& reply, Store& store);

}  // namespace zorrm
