// The document road's world in the test library server: seeded at the first connect through a DSN
// that names a resource manager, once, and refused when that key is no address. (The road itself
// runs end to end as the CTest test document_road.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libserver.h"
#include "road.h"
#include "server_fixture.h"
#include "storage.h"
#include "zorclient.h"

namespace {

namespace road = zorls::road;
namespace sto = zorls::storage;
using zorls::Row;

// The text splits at its last colon, so "::1:65535" gives host "::1" and port 65535. The port must
// be plain digits from 1 to 65535: 0, 65536, a sign or a trailing letter gives no address at all,
// and so does an empty host or an empty port.
TEST(RoadAddress, HostAndPortOrNothing) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, int32_t>> parsed;
    };
    const Case cases[] = {
        {"127.0.0.1:41234", std::pair<std::string, int32_t>{"127.0.0.1", 41234}},
        {"rm.example:1", std::pair<std::string, int32_t>{"rm.example", 1}},
        {"::1:65535", std::pair<std::string, int32_t>{"::1", 65535}},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:80x", std::nullopt},
        {"127.0.0.1:-80", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {":80", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<road::Address> a = road::parseAddress(c.text);
        ASSERT_EQ(a.has_value(), c.parsed.has_value()) << c.text;
        // A refused text has no host or port to compare, and reading through the empty optional
        // would be undefined.
        if (!a) continue;
        EXPECT_EQ(a->host, c.parsed->first) << c.text;
        EXPECT_EQ(a->port, c.parsed->second) << c.text;
    }
}

class RoadWorldTest : public zortest::ServerTest {
protected:
    void SetUp() override {
        // Two data sources that differ in the address alone: ROAD names host and port, BADROAD
        // lacks the port and so cannot be parsed.
        env.addDsn("ROAD", {{"Driver", "ZORLS"}, {road::kDsnKey, "127.0.0.1:41234"}});
        env.addDsn("BADROAD", {{"Driver", "ZORLS"}, {road::kDsnKey, "127.0.0.1"}});
    }
    // Connects, logs on and off, disconnects; the connect's code.
    int32_t walk(const char* dsn, const char* user, const char* password) {
        _ZORRC_STRUCT rc{};
        const int32_t r = ZORConnect(dsn, user, password, nullptr, 0, &rc);
        if (r != 0) return r;
        // The logon below reuses the same rc and puts its user info into pParam1, so the
        // connection has to be taken out first.
        auto* conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        EXPECT_EQ(ZORLogon(conn, user, password, "", "road test", "ENU", &rc), 0) << dsn;
        auto* info = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1);
        if (info) {
            EXPECT_EQ(ZORLogoff(conn, info->hSession, &rc), 0);
        }
        EXPECT_EQ(ZORDisconnect(conn, &rc), 0);
        return 0;
    }
    std::string rmAddress() const {
        const sto::ResourceManager rm = sto::ResourceManager::of(server.table(sto::kResourceManagers).at(0));
        return rm.inetAddr + ":" + std::to_string(rm.port);
    }
};

TEST_F(RoadWorldTest, TheFirstConnectSeedsTheWorldWithItsUserOnce) {
    ASSERT_EQ(walk("ROAD", "walker", "w-secret"), 0);
    // The seeded user is the one who made the first connect, with the password given there.
    EXPECT_EQ(server.table("USERS"), (std::vector<Row>{{"walker", "w-secret", 0, "document road user"}}));
    EXPECT_EQ(rmAddress(), "127.0.0.1:41234");
    EXPECT_EQ(server.table("ITEMTYPECLASSES"), (std::vector<Row>{{road::kFolderType, 0}, {road::kDocumentType, 1}}));
    // What the world holds lives on: a later connect, even of another user, seeds nothing again,
    // and the logon then checks the seeded user's password.
    zorls::StoredItem kept;
    // A marker row: if a later connect seeded again, ITEMS would not still hold this one row at
    // the end.
    kept.id = "KEPT";
    server.setTable("ITEMS", {kept.row()});
    _ZORRC_STRUCT rc{};
    // The connect itself succeeds with a wrong password; it is the logon that refuses it. The
    // connection therefore exists and must still be disconnected, or the handle counts at the end
    // would not be zero.
    ASSERT_EQ(ZORConnect("ROAD", "walker", "wrong", nullptr, 0, &rc), 0);
    auto* conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    EXPECT_EQ(ZORLogon(conn, "walker", "wrong", "", "road test", "ENU", &rc), zorls::kLogonRefused);
    EXPECT_EQ(ZORDisconnect(conn, &rc), 0);
    ASSERT_EQ(walk("ROAD", "walker", "w-secret"), 0);
    EXPECT_EQ(server.table("USERS").size(), 1u);
    EXPECT_EQ(server.table("ITEMS").size(), 1u);
    EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
}

TEST_F(RoadWorldTest, OtherDsnsSeedNothingAndABadAddressRefusesTheConnect) {
    // The logon inside walk succeeds here although USERS stays empty.
    ASSERT_EQ(walk("ZORTEST", "walker", "w-secret"), 0);
    EXPECT_TRUE(server.table("USERS").empty());
    EXPECT_EQ(rmAddress(), "127.0.0.1:7500");

    _ZORRC_STRUCT rc{};
    EXPECT_NE(ZORConnect("BADROAD", "walker", "w-secret", nullptr, 0, &rc), 0);
    // The log already holds the connect made by walk, so the refused one is the last entry.
    const std::vector<zorls::Event> connects = server.log().of(zorls::Event::Kind::Connect);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.back().sqlstate, "08001");
    EXPECT_TRUE(server.table("USERS").empty());
    EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
}

}  // namespace
