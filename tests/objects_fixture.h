// Fixture of the object-request tests: the storage fixture's connection and session against the
// test library server (the lookups, the event), with the seeded resource manager pointed at a
// test resource manager of the test's own (the requests as sent, the replies, the faults).
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cache_slots.h"
#include "objects/transport.h"
#include "rmserver.h"
#include "storage_fixture.h"

namespace objecttest {

using namespace storagetest;
namespace sto = zorls::storage;

inline const std::string LE = "\\r\\n\r\n";  // the six bytes of a line end

// A reply of the transport's fixed length: `text`, then blanks up to `size` bytes.
inline std::string reply(const std::string& text, size_t size = 10000) {
    std::string r = text;
    r.resize(size, ' ');
    return r;
}

// The third-party arguments of a store or a retrieval: with the mode 0 the arguments after it are
// not looked at, so they are NULL until giveThirdParty().
struct ThirdPartyArgs {
    short thirdParty = 0;
    short* pThirdParty = &thirdParty;
    short syncAsync = 1, thirdPort = 80, accessMode = 0;
    int32_t bitRate = 0, duration = 0;
    short* pSyncAsync = nullptr;
    const char* thirdHost = nullptr;
    const char* thirdUser = nullptr;
    const char* thirdPassword = nullptr;
    const char* thirdProtocol = nullptr;
    short* pThirdPort = nullptr;
    int32_t* pBitRate = nullptr;
    short* pAccessMode = nullptr;
    int32_t* pDuration = nullptr;

    ThirdPartyArgs() = default;
    ThirdPartyArgs(const ThirdPartyArgs&) = delete;
    ThirdPartyArgs& operator=(const ThirdPartyArgs&) = delete;
    void giveThirdParty() {
        thirdParty = 1;
        pSyncAsync = &syncAsync;
        thirdHost = "host3";
        thirdUser = "user3";
        thirdPassword = "THIRD-PW-77";
        thirdProtocol = "tcp";
        pThirdPort = &thirdPort;
        pBitRate = &bitRate;
        pAccessMode = &accessMode;
        pDuration = &duration;
    }
};

class ObjectTest : public StorageTest {
protected:
    zorrm::Server rm;
    _ZORRC_STRUCT rc{};

    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_STREQ(session()->szUserID, "admin");
        sto::pointResourceManager(server, sto::kSeededRM, "127.0.0.1", rm.port());
    }
    void TearDown() override {
        zor::rm::setReplyWaitForTesting(0);
        StorageTest::TearDown();
    }

    std::string port() const { return std::to_string(rm.port()); }
    // The "HOST:" line of the test resource manager.
    std::string hostLine() const { return "HOST:127.0.0.1:" + port(); }
    // The header lines of a request: the fixed ones with one line per host and the character set;
    // then CONTENT-LENGTH= and CONTENT-TYPE: with the blank line, or, without a content length,
    // the two line ends of a request without content.
    static std::string headers(const std::vector<std::string>& hosts, const std::string& charset,
                               const std::string& contentLength = "", const std::string& contentType = "text/plain") {
        std::string h = "CONNECTION:Keep-Alive" + LE + "USER-AGENT:ZOR/8.0.0.0" + LE;
        for (const std::string& host : hosts) h += host + LE;
        h += "CACHECONTROL:no-transform" + LE + "ACCEPT:*/*" + LE + "ACCEPT-ENCODING:gzip" + LE +
             "ACCEPT-LANGUAGE:en" + LE + "ACCEPT-CHARSET:" + charset + LE;
        if (contentLength.empty()) return h + LE + LE;
        return h + "CONTENT-LENGTH=" + contentLength + LE + "CONTENT-TYPE:" + contentType + LE + LE;
    }
    // A resource manager like the seeded one, at the test resource manager, with one collection.
    void addResourceManager(int16_t code, int16_t collection, const char* collectionName,
                            const std::function<void(sto::ResourceManager&)>& change = {}) {
        sto::ResourceManager r = sto::seededResourceManager();
        r.code = code;
        r.name = "RM" + std::to_string(code);
        r.port = rm.port();
        if (change) change(r);
        sto::putResourceManager(server, r);
        sto::putCollection(server, code, collection, collectionName);
    }
    // The rows of the EVENTS table the event writer's procedure filled: code, item id and the five
    // event data (the server's own columns after them left out).
    std::vector<zorls::Row> events() const {
        std::vector<zorls::Row> rows = server.table("EVENTS");
        for (zorls::Row& r : rows) r.resize(std::min<size_t>(r.size(), 7));
        return rows;
    }
    // Registrations in the session cache.
    int registrations() const { return zortest::usedSlots(&session()->ZORCacheControl); }
};

}  // namespace objecttest
