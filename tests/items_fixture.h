// Fixture of the item write-call tests: a connection and session, the two item procedures played by
// the test server, which reads each request with its own stream reader, records what it received
// and answers with a reply that mirrors the request (or a scripted one).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "itemserver.h"
#include "libserver.h"
#include "runtime/call.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace itemtest {

namespace st = zorls::stream;
using zorls::Fault;
using zorls::Step;
using zorls::Value;

inline std::string hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

// "id TYPE length value" of one element as the server received it.
inline std::string show(const st::Element& e) {
    std::string s = std::to_string(e.id) + " " + st::typeName(e.type) + " " + std::to_string(e.length);
    if (e.null) return s + " NULL";
    switch (e.baseType()) {
        case st::CHAR: return s + " \"" + e.bytes + "\"";
        case st::DOUBLE: return s + " " + e.bytes;
        case st::BINARY: return s + " " + hex(e.bytes);
        default: return s + " " + std::to_string(e.integer);
    }
}

inline std::vector<std::string> show(const std::vector<st::Element>& elements) {
    std::vector<std::string> out;
    for (const st::Element& e : elements) out.push_back(show(e));
    return out;
}

// A page that cannot be read, right after one that can: pointers that are not NULL and still fail
// the pointer check, and records that end where readable memory ends.
struct NoAccessPage {
    static constexpr size_t kPage = 4096;
    char* base;
    void* p;
    NoAccessPage()
        : base(static_cast<char*>(
              mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
          p(base + kPage) {
        mprotect(p, kPage, PROT_NONE);
    }
    ~NoAccessPage() { munmap(base, 2 * kPage); }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;
    template <class T>
    T* as() const {
        return static_cast<T*>(p);
    }
    // The last whole T of the readable page: the next record would lie in the unreadable one.
    template <class T>
    T* lastReadable() const {
        return reinterpret_cast<T*>(base + kPage - sizeof(T));
    }
};

// ---- what the server reads -------------------------------------------------------------------

using SrvComponent = zorls::ComponentNode;
using SrvChildType = zorls::ChildTypeNode;
using zorls::readAttributes;
using zorls::readComponent;
using zorls::readTypeInfo;
using zorls::writeProcedure;

struct SrvItem {
    std::string id;
    int16_t version = 0;
    int16_t resourceFlag = 0;
    SrvComponent root;
};

inline SrvItem readCreateItem(st::Reader& r) {
    SrvItem item;
    r.i32(96);
    r.i32(93);
    r.i32(55);
    r.i16(23);
    int16_t attrs = r.i16(69);
    readAttributes(r, attrs);
    zorls::readLinkOption(r);
    readTypeInfo(r);
    item.root = readComponent(r);
    return item;
}

inline SrvItem readUpdateItem(st::Reader& r) {
    SrvItem item;
    r.i32(96);
    item.id = r.text(53);
    item.version = r.i16(107);
    r.i16(106);
    r.i32(55);
    r.i16(22);
    item.resourceFlag = r.i16(146);
    readAttributes(r, r.i16(69));
    readTypeInfo(r);
    item.root = readComponent(r);
    return item;
}

// ---- what the server answers -----------------------------------------------------------------

inline void writeURL(st::Writer& w, int n) {
    w.i32(96, 1020 + n).text(86, "http").text(47, "rm" + std::to_string(n) + ".example").i32(83, 8080 + n)
        .text(10, "/objects/" + std::to_string(n)).i16(146, static_cast<int16_t>(n)).i16(158, 3);
}

inline std::string tokenFor(int i, size_t length = 40) {
    std::string t = "TOKEN" + std::to_string(i);
    t.resize(length, 'k');
    return t;
}

// One create result per item: id "ITEMnn", request number, RM 7, collection 8, a token, `urls`
// addresses and the component-id tree mirroring the request.
inline st::Encoded mirrorCreate(const std::vector<SrvItem>& items, int urls) {
    st::Writer w;
    int counter = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        w.i32(96, 2000 + static_cast<int>(i)).text(53, "ITEM" + std::to_string(10 + i)).i16(54, static_cast<int16_t>(i))
            .i16(88, 7).i16(27, 8).text(92, tokenFor(static_cast<int>(i))).i16(76, static_cast<int16_t>(urls));
        for (int u = 0; u < urls; ++u) writeURL(w, u);
        zorls::writeComponentIDs(w, items[i].root, false, zorls::TreeIds::New, counter);
    }
    return w.finish();
}

// One update result per item, by its resource flag: with content the new version, RM, collection, a
// token of 66 characters and no address; without content the new version only.
inline st::Encoded mirrorUpdate(const std::vector<SrvItem>& items) {
    st::Writer w;
    int counter = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const SrvItem& it = items[i];
        const int16_t req = static_cast<int16_t>(i);
        if (it.resourceFlag) {
            w.i32(96, 3000 + req).text(53, it.id).i16(107, static_cast<int16_t>(it.version + 1)).i16(54, req)
                .i16(88, 7).i16(27, 8).text(92, tokenFor(req, 66)).i16(76, 0);
        } else {
            w.i32(96, 4000 + req).text(53, it.id).i16(107, static_cast<int16_t>(it.version + 1)).i16(54, req);
        }
        zorls::writeComponentIDs(w, it.root, true, zorls::TreeIds::AsSent, counter);
    }
    return w.finish();
}

// ---- the fixture -------------------------------------------------------------------------------

class ItemsTest : public zortest::ConnectedTest {
protected:
    // What the last call of a procedure brought, and how the server answers.
    std::vector<st::Element> received;
    std::vector<SrvItem> sent;
    int32_t procRc = 0;      // non-zero: the procedure fails with this code
    int failing = -1;        // its failing request number (INT_MIN: left NULL)
    int urls = 1;            // addresses per created item
    std::optional<st::Encoded> scripted;  // a reply of the test's own
    std::string newTranID = "TRAN-" + std::string(20, '0') + "2";  // 26 characters

    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        received.clear();
        sent.clear();
        server.define(writeProcedure("ZORCREATEITEM"));
        server.define(writeProcedure("ZORUPDATEITEM"));
        server.onCall("ZORCREATEITEM", [this](zorls::Call& c) { answer(c, false); });
        server.onCall("ZORUPDATEITEM", [this](zorls::Call& c) { answer(c, true); });
    }

    void answer(zorls::Call& c, bool update) {
        received = c.stream(12).elements;
        st::Reader r = c.reader(12);
        sent.clear();
        for (int64_t i = 0; i < c.in(11).integer(); ++i) sent.push_back(update ? readUpdateItem(r) : readCreateItem(r));
        r.expectEnd();
        if (procRc != 0) {
            c.setCodes(procRc, 3, 4, 5);
            if (failing != INT_MIN) c.set(14, failing);
            return;
        }
        c.set(16, newTranID);
        c.setStream(12, scripted ? *scripted : update ? mirrorUpdate(sent) : mirrorCreate(sent, urls));
    }

    bool executed() const { return !server.log().calls().empty(); }
};

}  // namespace itemtest
