/*
 * Plays a resource manager on a loopback port for tests: one thread accepts connections one after
 * another and answers one request on each. serve() first takes a queued fault, then readRequest()
 * frames the head with HeadParser and reads the body, and the handler registered for the ORDER
 * works on the Store and fills a Reply. The request is recorded before the answer goes out, so a
 * client that has its reply finds the request in the history. mutex_ guards the handlers, faults,
 * history and store against the test's threads, and handlers run while it is held. A byte in the
 * wake pipe stops the thread, even while it waits for a client's data.
 */
#include "rmserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zorrm {

namespace {

constexpr std::string_view kVersion = "HTTP/1.1";
// The header lines every request with headers has, in this order; "HOST:" lines stand after the
// second, "ACCEPT-CHARSET:" is the last of them.
constexpr std::string_view kFixedHeaders[] = {"CONNECTION:Keep-Alive", "USER-AGENT:ZOR/8.0.0.0"};
// Header lines are compared byte for byte, so another spelling, case or order makes the request a
// bad one.
constexpr std::string_view kAfterHosts[] = {"CACHECONTROL:no-transform", "ACCEPT:*/*", "ACCEPT-ENCODING:gzip",
                                            "ACCEPT-LANGUAGE:en"};
constexpr std::string_view kCharsets[] = {"ACCEPT-CHARSET:iso-8859-1,utf-8", "ACCEPT-CHARSET:utf-8"};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Resets the descriptor, so closing it a second time does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits for the socket (or the wake pipe) for at most `ms`: 1 readable, 0 time-out, -1 woken or failed.
int waitReadable(int fd, int wake, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // A stop goes before data that is ready as well. The byte in the pipe is not read by any
        // wait, so later waits see it too.
        if (p[1].revents != 0) return -1;
        return 1;
    }
}

// Reads what is there (after waiting for it): the bytes read, 0 at the end, -1 on a failure or
// time-out.
ssize_t readSome(int fd, int wake, char* to, size_t size, int waitMs) {
    for (;;) {
        // What is there already is taken without waiting.
        const ssize_t n = ::recv(fd, to, size, MSG_DONTWAIT);
        // Covers 0 as well, the end of the stream. MSG_DONTWAIT affects this one call, so the
        // socket itself stays blocking for sendAll().
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A time-out must not be passed on as 0, which would look like the client's regular end.
        // The limit applies to each wait, not to the whole request.
        if (waitReadable(fd, wake, waitMs) <= 0) return -1;
    }
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test program. send() may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went: nothing more to tell it
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The framing of a head, as far as the bytes go.
enum class Framed { NeedMore, Done, Error };

// Parses a head from its first byte each time; nothing is carried over from one attempt to the
// next. readRequest() builds a new parser after each read, because appending to the head may move
// the bytes this view refers to.
struct HeadParser {
    std::string_view bytes;
    Request& out;
    std::string& error;
    // After Done this is the length of the head, and the body starts there.
    size_t pos = 0;

    Framed fail(std::string message) {
        error = std::move(message);
        return Framed::Error;
    }

    // The next line from pos: true with `line` when its line end arrived.
    Framed nextLine(std::string_view& line, bool requestLine) {
        const size_t crlf = bytes.find("\r\n", pos);
        if (crlf == std::string_view::npos) {
            // A CR or an LF of its own would never end a line.
            const std::string_view rest = bytes.substr(pos);
            const size_t stray = rest.find_first_of("\r");
            // A CR that is the last byte so far may still get its LF with the next read, so only
            // one followed by something else is an error.
            if (stray != std::string_view::npos && stray + 1 < rest.size()) return fail("a CR without its LF");
            return Framed::NeedMore;
        }
        // The first test keeps the four characters within this line; without it they could be
        // taken from the line before. At exactly pos + 4 the line is empty, which is the blank
        // line headerLines() looks for.
        if (crlf < pos + 4 || bytes.substr(crlf - 4, 4) != "\\r\\n") return fail("a line ends in a bare CR LF");
        line = bytes.substr(pos, crlf - 4 - pos);
        // The request line may contain an LF at this point, because requestLine() accepts one
        // right before the version and refuses the others itself.
        const size_t bad = line.find_first_of(requestLine ? "\r" : "\r\n");
        if (bad != std::string_view::npos) return fail("a CR or LF inside a line");
        pos = crlf + 2;
        return Framed::Done;
    }

    // Takes apart a line such as "GET/p?ORDER=MOVE&LIBNAME=L&TOKEN=THTTP/1.1": method GET, path p,
    // order MOVE, and the keys LIBNAME=L and TOKEN=T. The version follows the last value without a
    // separator.
    Framed requestLine(std::string_view line) {
        if (line.find(' ') != std::string_view::npos) return fail("a blank in the request line");
        const size_t slash = line.find('/');
        if (slash == std::string_view::npos || slash == 0) return fail("no method word before '/'");
        out.method = line.substr(0, slash);
        for (char c : out.method)
            if (c < 'A' || c > 'Z') return fail("the method word is not upper case");
        const size_t query = line.find('?', slash);
        if (query == std::string_view::npos) return fail("no '?' after the path");
        out.path = line.substr(slash + 1, query - slash - 1);
        std::string_view rest = line.substr(query + 1);
        // Removed before the keys are split, or it would become part of the last value. A last
        // value that itself ends in these characters cannot be told apart from a version.
        if (rest.size() >= kVersion.size() && rest.substr(rest.size() - kVersion.size()) == kVersion) {
            out.http = true;
            rest.remove_suffix(kVersion.size());
            if (!rest.empty() && rest.back() == '\n') {
                out.lfBeforeVersion = true;
                rest.remove_suffix(1);
            }
        }
        if (rest.find('\n') != std::string_view::npos) return fail("an LF inside the request line");
        bool first = true;
        while (true) {
            const size_t amp = rest.find('&');
            const std::string_view item = rest.substr(0, amp);
            // Only the first '=' separates, so a value may contain more. An empty item, as in
            // "A=1&&B=2", has none and is refused.
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) return fail("a key without '=': " + std::string(item));
            const std::string_view k = item.substr(0, eq), v = item.substr(eq + 1);
            if (first) {
                if (k != "ORDER") return fail("the query does not start with ORDER=");
                out.order = v;
                first = false;
            } else {
                // Repeated keys are all kept in their order; moveOrder() depends on that. ORDER
                // itself goes to its own field and is not found by key() or has().
                out.keys.emplace_back(k, v);
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
        if (out.keys.size() < 2 || out.keys[0].first != "LIBNAME" || out.keys[1].first != "TOKEN")
            return fail("LIBNAME and TOKEN do not follow the order");
        return Framed::Done;
    }

    Framed headerLines() {
        // Header lines up to the blank line.
        for (;;) {
            std::string_view line;
            if (const Framed f = nextLine(line, false); f != Framed::Done) return f;
            if (line.empty()) break;
            out.headers.emplace_back(line);
        }
        // The order is checked only once the blank line is there. A head without content has 8 or
        // 9 lines, depending on one or two HOST: lines; with content there are two more.
        const std::vector<std::string>& h = out.headers;
        size_t i = 0;
        for (std::string_view fixed : kFixedHeaders)
            if (i >= h.size() || h[i++] != fixed) return fail("header " + std::string(fixed) + " missing or out of place");
        size_t hosts = 0;
        while (i < h.size() && startsWith(h[i], "HOST:")) ++i, ++hosts;
        if (hosts == 0 || hosts > 2) return fail("one or two HOST: lines expected");
        for (std::string_view fixed : kAfterHosts)
            if (i >= h.size() || h[i++] != fixed) return fail("header " + std::string(fixed) + " missing or out of place");
        if (i >= h.size() || std::find(std::begin(kCharsets), std::end(kCharsets), h[i]) == std::end(kCharsets))
            return fail("no ACCEPT-CHARSET: line after ACCEPT-LANGUAGE:");
        ++i;
        // Nothing after ACCEPT-CHARSET: means no content. contentLength then stays unset, by which
        // readRequest() knows that no body follows.
        if (i == h.size()) {
            // Without content a second blank line ends the request.
            std::string_view line;
            if (const Framed f = nextLine(line, false); f != Framed::Done) return f;
            if (!line.empty()) return fail("no second blank line after a request without content");
            return Framed::Done;
        }
        if (i + 2 != h.size() || !startsWith(h[i], "CONTENT-LENGTH=") || !startsWith(h[i + 1], "CONTENT-TYPE:"))
            return fail("CONTENT-LENGTH= and CONTENT-TYPE: expected after ACCEPT-CHARSET:");
        // 15 is the length of "CONTENT-LENGTH=", and 13 below that of "CONTENT-TYPE:". At most 12
        // digits are accepted, so stoll cannot overflow.
        const std::string_view digits = std::string_view(h[i]).substr(15);
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return fail("CONTENT-LENGTH= is not a number");
        out.contentLength = std::stoll(std::string(digits));
        out.contentType = h[i + 1].substr(13);
        return Framed::Done;
    }

    Framed parse() {
        std::string_view line;
        if (const Framed f = nextLine(line, true); f != Framed::Done) return f;
        if (const Framed f = requestLine(line); f != Framed::Done) return f;
        // A request line without a version is the whole request: no headers and no body follow.
        if (!out.http) return Framed::Done;
        return headerLines();
    }
};

std::string replyText(int32_t code) { return code == 0 ? "OK" : "FAILED"; }

// A stream socket bound to 127.0.0.1 at a port the system chooses (listening when asked): the
// socket, or -1.
int bindLoopback(uint16_t& port, bool listening) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The port in the address is 0, so bind() picks a free one, and getsockname() can report it
    // only afterwards. A failure at any step closes the socket.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 64) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        closeFd(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// ---- requests and replies ------------------------------------------------------------------

std::string Request::key(std::string_view name) const {
    for (const auto& [k, v] : keys)
        if (k == name) return v;
    return {};
}

std::vector<std::string> Request::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : keys)
        if (k == name) out.push_back(v);
    return out;
}

bool Request::has(std::string_view name) const {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == name; });
}

Bytes Request::object() const {
    if (!body) return nullptr;
    // A body that is the object as a whole is shared without a copy. Only a REPLACE body, whose
    // object lies between other bytes, is cut out into a new string.
    if (objectOffset == 0 && objectLength == body->size()) return body;
    return std::make_shared<const std::string>(body->substr(objectOffset, objectLength));
}

std::string Received::raw() const { return request.body ? head + *request.body : head; }

std::string Reply::bytes() const {
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + replyText(code) + "\r\nReason: " +
                       std::to_string(reason) + "\r\n";
    for (const auto& [tag, value] : tags) text += "<" + tag + ">" + value + "</" + tag + ">\r\n";
    if (content) text += "Content-Length: " + std::to_string(content->size()) + "\r\n\r\n" + *content;
    // The reply always has exactly `size` bytes, filled up with blanks or cut. With code 0, reason
    // 0 and no tags or content the text is 26 bytes, and blanks make up the rest.
    if (text.size() < size) text.append(size - text.size(), ' ');
    text.resize(size);
    return text;
}

Fault Fault::canned(std::string bytes, int times) {
    return {Kind::Canned, std::make_shared<const std::string>(std::move(bytes)), 0, times};
}

// ---- objects -------------------------------------------------------------------------------

std::optional<StoredObject> Store::find(const std::string& name) const {
    for (const StoredObject& o : objects_)
        if (o.name == name) return o;
    return std::nullopt;
}

// Searches from the back, as several STORE orders may create objects with the same item and
// version; the one added last wins.
std::optional<StoredObject> Store::findItem(const std::string& itemId, const std::string& version) const {
    for (auto o = objects_.rbegin(); o != objects_.rend(); ++o)
        if (o->itemId == itemId && o->version == version) return *o;
    return std::nullopt;
}

// A counter in the form of a time stamp, not the clock: results repeat from run to run, and two
// calls never give the same text.
std::string Store::newTimestamp() {
    char number[16];
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(clock_++));
    return "2024-06-01-10.00.00." + std::string(number);
}

// Keeps names unique. An object with a known name takes the place of the old one; a new name goes
// to the end, which findItem() relies on.
void Store::put(StoredObject o) {
    for (StoredObject& existing : objects_) {
        if (existing.name == o.name) {
            existing = std::move(o);
            return;
        }
    }
    objects_.push_back(std::move(o));
}

std::vector<StoredObject> Store::all() const { return objects_; }

// With the counter at 7 and the item A1 the name is OBJ000007.A1. The counter keeps names apart
// even for the same item.
std::string Store::newName(const std::string& itemId) {
    char number[16];
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(next_++));
    return "OBJ" + std::string(number) + "." + itemId;
}

namespace {

void refuse(Reply& reply, int32_t code) {
    reply.code = code;
    reply.reason = 1;
}

// The keys are there; otherwise the reply refuses the request.
bool needs(const Request& request, Reply& reply, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!request.has(key)) {
            refuse(reply, kMissingKey);
            return false;
        }
    }
    return true;
}

// The object the request names by OBJNAME, or by ITEM-ID and VERSION (byItem).
std::optional<StoredObject> named(const Request& request, Reply& reply, const Store& store, bool byItem = false) {
    if (!needs(request, reply, byItem ? std::initializer_list<const char*>{"ITEM-ID", "VERSION"}
                                      : std::initializer_list<const char*>{"OBJNAME"}))
        return std::nullopt;
    std::optional<StoredObject> o =
        byItem ? store.findItem(request.key("ITEM-ID"), request.key("VERSION")) : store.find(request.key("OBJNAME"));
    if (!o) refuse(reply, kNoObject);
    return o;
}

// A decimal number of at most 12 digits.
std::optional<uint64_t> number(std::string_view text) {
    // Signs and blanks are refused too. Twelve digits fit easily into 64 bits, so adding to such a
    // number later does not overflow.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(text));
}

}  // namespace

void storeOrder(const Request& request, Reply& reply, Store& store) {
    if (!needs(request, reply, {"ITEM-ID", "VERSION", "COLLECTION"})) return;
    StoredObject o;
    o.itemId = request.key("ITEM-ID");
    o.name = store.newName(o.itemId);
    o.version = request.key("VERSION");
    o.collection = request.key("COLLECTION");
    // The keys from here on are optional and become empty strings when the request lacks them.
    o.replicas = request.key("RCLIST");
    o.txid = request.key("TXID");
    o.createDate = request.key("CREATE-DATE");
    o.user = request.key("USER");
    o.retention = request.key("RETENTION");
    o.path = request.path;
    o.contentType = request.contentType;
    // Shares the body. It is null when the server does not keep bodies; the length is right in
    // either case.
    o.content = request.body;
    o.length = request.bodyLength;
    // Before the put(), which moves the object and its name away.
    reply.tags.emplace_back("obj_objectname", o.name);
    store.put(std::move(o));
}

void replaceOrder(const Request& request, Reply& reply, Store& store) {
    if (!needs(request, reply, {"ITEM-ID", "VERSION", "COLLECTION"})) return;
    std::optional<StoredObject> o = named(request, reply, store);
    if (!o) return;
    // Name, item, creation date and retention remain those of the stored object. An RCLIST missing
    // from the request empties the replica list.
    o->version = request.key("VERSION");
    o->collection = request.key("COLLECTION");
    o->replicas = request.key("RCLIST");
    o->txid = request.key("TXID");
    o->user = request.key("USER");
    o->path = request.path;
    o->contentType = request.contentType;
    // Not the raw body, which also holds the name line and the closing line end.
    o->content = request.object();
    o->length = request.objectLength;
    o->changed = store.newTimestamp();
    reply.tags.emplace_back("obj_createdate", o->changed);
    store.put(std::move(*o));
}

void retrieveOrder(const Request& request, Reply& reply, Store& store) {
    if (!needs(request, reply, {"CONTENT-RANGE", "CONTENT-LENGTH"})) return;
    const std::string range = request.key("CONTENT-RANGE");
    const std::optional<uint64_t> start = number(std::string_view(range).substr(0, range.find('/')));
    const std::optional<uint64_t> length = number(request.key("CONTENT-LENGTH"));
    // The slash needs a test of its own: without one, find() gives npos and the whole text is read
    // as the start.
    if (!start || !length || range.find('/') == std::string::npos) return refuse(reply, kMissingKey);
    const std::optional<StoredObject> o = named(request, reply, store);
    if (!o) return;
    const std::string content = o->text();
    // With CONTENT-RANGE=10/50 and CONTENT-LENGTH=20 an object of 25 bytes yields its last 15; the
    // number after the slash is not used. A start beyond the end gives empty content, where
    // substr() would throw.
    reply.content = *start < content.size() ? content.substr(*start, *length) : std::string();
    // Derived from the length asked for, not from what was found, so the reply has the size the
    // client expects; blanks fill the difference.
    reply.size = static_cast<size_t>(*length) + kReplySize;
}

void replicateOrder(const Request& request, Reply& reply, Store& store) {
    std::optional<StoredObject> o = named(request, reply, store);
    if (!o) return;
    o->replicas = request.key("RCLIST");
    reply.tags.emplace_back("obj_size", std::to_string(o->length));
    store.put(std::move(*o));
}

void prefetchOrder(const Request& request, Reply& reply, Store& store) {
    std::optional<StoredObject> o = named(request, reply, store);
    if (!o) return;
    o->cacheType = request.key("CACHE-TYPE");
    store.put(std::move(*o));
}

void moveOrder(const Request& request, Reply& reply, Store& store) {
    const std::vector<std::string> collections = request.values("COLLECTION");
    // The request carries COLLECTION twice, first the source and then the target. The first is
    // only counted, not compared with the object's collection.
    if (collections.size() != 2) return refuse(reply, kMissingKey);
    std::optional<StoredObject> o = named(request, reply, store);
    if (!o) return;
    o->collection = collections[1];
    o->changed = store.newTimestamp();
    reply.tags.emplace_back("obj_size", std::to_string(o->length));
    reply.tags.emplace_back("obj_createdate", o->changed);
    store.put(std::move(*o));
}

void changeSmsOrder(const Request& request, Reply& reply, Store& store) {
    if (!needs(request, reply, {"TARGET-COLLECTION", "RETENTION", "MGTCLASS", "STGCLASS"})) return;
    // Looks the object up by ITEM-ID and VERSION, so the client learns its name from the reply.
    std::optional<StoredObject> o = named(request, reply, store, true);
    if (!o) return;
    o->collection = request.key("TARGET-COLLECTION");
    o->retention = request.key("RETENTION");
    o->mgtClass = request.key("MGTCLASS");
    o->stgClass = request.key("STGCLASS");
    reply.tags.emplace_back("obj_objectname", o->name);
    reply.tags.emplace_back("obj_size", std::to_string(o->length));
    store.put(std::move(*o));
}

void querySmsOrder(const Request& request, Reply& reply, Store& store) {
    const std::optional<StoredObject> o = named(request, reply, store, true);
    if (!o) return;
    reply.tags.emplace_back("obj_objectname", o->name);
    reply.tags.emplace_back("obj_size", std::to_string(o->length));
    // The classes are empty until something such as a CHANGESMS order sets them, and an empty one
    // gets no tag.
    if (!o->mgtClass.empty()) reply.tags.emplace_back("obj_mgtclass", o->mgtClass);
    if (!o->stgClass.empty()) reply.tags.emplace_back("obj_stgclass", o->stgClass);
}

// ---- the server ----------------------------------------------------------------------------

Server::Server(Options options) : options_(std::move(options)) {
    // Filled before the thread starts, so no lock is needed here; onOrder() has to take it.
    handlers_ = {{"STORE", storeOrder},         {"REPLACE", replaceOrder},    {"RETRIEVE", retrieveOrder},
                 {"REPLICATE", replicateOrder}, {"PREFETCH", prefetchOrder},  {"MOVE", moveOrder},
                 {"CHANGESMS", changeSmsOrder}, {"QUERYSMS", querySmsOrder}};
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("rmserver: pipe");
    listen_ = bindLoopback(port_, true);
    if (listen_ < 0) {
        // The destructor does not run after a throw from the constructor, so the pipe is closed
        // here.
        closeFd(wake_[0]);
        closeFd(wake_[1]);
        throw std::runtime_error("rmserver: cannot listen on 127.0.0.1");
    }
    // Last, because run() uses the descriptors and handlers set up above from its first step.
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    const char stop = 's';
    if (::write(wake_[1], &stop, 1) != 1) std::perror("rmserver: wake");
    // The thread still uses the descriptors until it ends. Closing them earlier would let it poll
    // numbers that may already belong to something else.
    thread_.join();
    closeFd(listen_);
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

// Adds an order or replaces a built-in one. The handler runs on the server's thread with mutex_
// held, so it must work through the Store it is given; calling a locking method of the Server
// would deadlock.
void Server::onOrder(const std::string& order, OrderHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[order] = std::move(handler);
}

void Server::inject(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::vector<Received> Server::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

size_t Server::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Throws also when keepHistory is off, since nothing is kept then.
Received Server::last() const {
    std::lock_guard lock(mutex_);
    if (received_.empty()) throw std::logic_error("the resource manager received nothing");
    return received_.back();
}

std::optional<StoredObject> Server::object(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return store_.find(name);
}

std::vector<StoredObject> Server::objects() const {
    std::lock_guard lock(mutex_);
    return store_.all();
}

void Server::putObject(StoredObject o) {
    std::lock_guard lock(mutex_);
    store_.put(std::move(o));
}

std::optional<Fault> Server::takeFault() {
    std::lock_guard lock(mutex_);
    if (faults_.empty()) return std::nullopt;
    Fault f = faults_.front();
    // The copy is taken before the count goes down. With times 2 the fault serves two connections
    // and is removed at the second. With times 0 it is never used up and stays ahead of those
    // queued later.
    if (f.times > 0 && --faults_.front().times == 0) faults_.pop_front();
    return f;
}

void Server::record(Received r) {
    std::lock_guard lock(mutex_);
    // Counts without history too, and includes connections closed early and bad requests.
    ++connections_;
    if (options_.keepHistory) received_.push_back(std::move(r));
}

void Server::run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(p, 2, 1000);
        if (n < 0 && errno != EINTR) return;
        // A time-out or an interrupted poll just starts the next round.
        if (n <= 0) continue;
        if (p[1].revents != 0) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Returns only when this client is finished; others wait in the listen queue meanwhile.
        serve(fd);
        ::close(fd);
    }
}

bool Server::readRequest(int fd, Received& r) {
    Request& req = r.request;
    std::string& head = r.head;
    char chunk[16384];
    size_t consumed = 0;
    for (;;) {
        // The previous attempt may have filled keys and headers already; without a new Request
        // they would be there twice.
        req = Request{};
        std::string error;
        HeadParser parser{head, req, error};
        const Framed f = parser.parse();
        if (f == Framed::Error) {
            r.error = error;
            return false;
        }
        if (f == Framed::Done) {
            consumed = parser.pos;
            break;
        }
        // Checked only while the head is incomplete and before the next read, so the head can pass
        // the limit by up to one chunk.
        if (head.size() > options_.maxHead) {
            r.error = "the head is longer than the server accepts";
            return false;
        }
        const ssize_t n = readSome(fd, wake_[0], chunk, sizeof chunk, options_.ioWaitMs);
        if (n <= 0) {
            r.error = head.empty() ? "no request" : "the request ended inside its head";
            return false;
        }
        head.append(chunk, static_cast<size_t>(n));
    }
    // What came after the head starts the body.
    std::string early = head.substr(consumed);
    // Head and body are now separate, so Received::raw() can join them without repeating bytes.
    head.resize(consumed);
    const size_t length = static_cast<size_t>(req.contentLength.value_or(0));
    if (!req.contentLength) {
        // Only bytes that arrived together with the head are noticed; nothing more is read for
        // such a request.
        if (!early.empty()) r.error = "bytes after a request without content";
        return r.error.empty();
    }
    if (length > options_.maxBody) {
        r.error = "a body longer than the server accepts";
        return false;
    }
    // Also guards the memcpy below, whose target has room for just `length` bytes.
    if (early.size() > length) {
        r.error = "more bytes than CONTENT-LENGTH= announced";
        return false;
    }
    char* to = nullptr;
    std::shared_ptr<std::string> body;
    if (options_.keepBodies) {
        body = std::make_shared<std::string>();
        body->resize(length);
        to = body->data();
    } else {
        // Without kept bodies the bytes are read into one buffer that grows to the longest request
        // and is reused. Only the server's thread touches it, so it needs no lock.
        if (scratchSize_ < length) {
            scratch_ = std::make_unique_for_overwrite<char[]>(length);
            scratchSize_ = length;
        }
        to = scratch_.get();
    }
    std::memcpy(to, early.data(), early.size());
    size_t got = early.size();
    while (got < length) {
        const ssize_t n = readSome(fd, wake_[0], to + got, length - got, options_.ioWaitMs);
        if (n <= 0) {
            r.error = "the body ended after " + std::to_string(got) + " of " + std::to_string(length) + " bytes";
            // The part that arrived is kept, so a test can look at an interrupted body as well.
            if (body) body->resize(got);
            req.body = body;
            req.bodyLength = got;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    req.body = body;
    req.bodyLength = length;
    req.objectLength = length;
    if (req.order == "REPLACE") {
        // The body of a replacement: "&OBJNAME=" name line end, the object, a line end.
        const std::string first = "&OBJNAME=" + req.key("OBJNAME") + std::string(kLineEnd);
        const std::string_view bytes(to, length);
        // The length comes first so that the two line ends cannot be the same bytes: a body of
        // just the name line would otherwise pass both comparisons. An empty object is allowed.
        if (bytes.size() < first.size() + kLineEnd.size() || bytes.substr(0, first.size()) != first ||
            bytes.substr(bytes.size() - kLineEnd.size()) != kLineEnd) {
            r.error = "a REPLACE body is not its name line, the object and a line end";
            return false;
        }
        req.objectOffset = first.size();
        // For the name N and an object of 3 bytes the body has 13 bytes plus two line ends. The
        // offset is then 10 plus one line end, and 3 bytes remain.
        req.objectLength = length - first.size() - kLineEnd.size();
    }
    return true;
}

void Server::serve(int fd) {
    // Taken once per connection and before anything is read, so a connection with a bad request
    // uses up a fault too.
    const std::optional<Fault> fault = takeFault();
    Received r;
    if (fault && fault->kind == Fault::Kind::CloseEarly) {
        r.closedEarly = true;
        record(std::move(r));
        return;
    }
    const bool framed = readRequest(fd, r);
    if (fault && fault->kind == Fault::Kind::NoReply) {
        const Received copy = r;
        // Recorded before the wait, so a test can look at the request while its client is still
        // waiting.
        record(copy);
        // Held until the client gives up (or the server stops).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.holdMs);
        char sink[4096];
        while (std::chrono::steady_clock::now() < until) {
            // Short waits let the loop check the deadline. Whatever else the client sends is
            // thrown away; its close or a stop of the server ends the wait early.
            const int w = waitReadable(fd, wake_[0], 100);
            if (w < 0) return;
            if (w == 1 && ::recv(fd, sink, sizeof sink, 0) <= 0) return;
        }
        return;
    }
    std::string reply;
    if (fault && fault->kind == Fault::Kind::Canned) {
        // The order is not carried out, so the store stays as it was, while the request appears in
        // the history.
        record(std::move(r));
        sendAll(fd, *fault->bytes);
        return;
    }
    Reply answer;
    {
        // Held from the lookup to the end of the handler, so onOrder() cannot replace the function
        // while it runs, and other threads see the store before or after an order, not halfway.
        std::lock_guard lock(mutex_);
        const auto handler = handlers_.find(r.request.order);
        // The checks go from framing to token to order; a bad token is reported even for an
        // unknown order.
        if (!framed) {
            answer.code = kBadRequest;
            answer.reason = 1;
        } else if (options_.token && r.request.key("TOKEN") != *options_.token) {
            answer.code = kBadToken;
            answer.reason = 1;
        } else if (handler == handlers_.end()) {
            answer.code = kUnknownOrder;
            answer.reason = 1;
        } else {
            handler->second(r.request, answer, store_);
        }
    }
    reply = answer.bytes();
    // The order was carried out in full; only its answer is cut. The min() keeps resize() from
    // lengthening a reply that is already shorter.
    if (fault && fault->kind == Fault::Kind::ShortReply) reply.resize(std::min(reply.size(), fault->length));
    record(std::move(r));
    // Sent after the lock is released, so a slow client does not hold up the test's calls.
    sendAll(fd, reply);
}

ClosedPort::ClosedPort() {
    // Bound but not listening: connections to the port are refused, and no other program can get
    // it as long as this object lives.
    fd_ = bindLoopback(port_, false);
    if (fd_ < 0) throw std::runtime_error("rmserver: cannot bind a port on 127.0.0.1");
}

ClosedPort::~ClosedPort() { closeFd(fd_); }

}  // namespace zorrm
