// Fixtures of the tests that drive the client against the test library server.
//
// Header-only: the support library is built before the server's control library, which only the
// test executables link.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "libserver.h"
#include "tempdir.h"
#include "zorclient.h"

namespace zortest {

// The test library server behind the DSN "ZORTEST", with a fresh current directory for the
// client's files.
class ServerTest : public ::testing::Test {
protected:
    TempCwd cwd;  // any ZOR.LOG goes here
    zorls::OdbcEnv env;
    zorls::Server& server = zorls::Server::instance();

    // The trace file as the client wrote it; "" when there is none.
    std::string traceFile() const { return readFile(cwd.file("ZOR.LOG")); }
    void clearLog() const { std::remove(cwd.file("ZOR.LOG").c_str()); }
};

// The direction a marker of the procedure's last execution was bound in (0: not bound).
inline SQLSMALLINT boundAs(const zorls::Server& server, const std::string& procedure, int marker) {
    const zorls::Event* e = server.log().lastExecute(procedure);
    if (!e) throw std::logic_error(procedure + " was not executed");
    for (const zorls::Binding& b : server.log().bindings(e->statement))
        if (b.marker == marker) return b.ioType;
    return 0;
}

// A connection of its own (caching on or off) with a session that a logon of the same user made
// (password "pw", language "ENU"); what calls register with the session is freed at the logoff.
struct Login {
    _ZORCONNECTSTRUCT* conn = nullptr;
    _ZOR_STRUCT_SESSION* session = nullptr;

    static Login open(const char* user, unsigned char cache, const char* db = "ZORTEST",
                      const char* application = "app") {
        Login l;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORConnect(db, user, "pw", nullptr, cache, &rc), 0) << user;
        l.conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        if (!l.conn) return l;
        EXPECT_EQ(ZORLogon(l.conn, user, "pw", "", application, "ENU", &rc), 0) << user;
        auto* ui = static_cast<_ZORUSERINFO_STRUCT*>(rc.pParam1);
        l.session = ui ? static_cast<_ZOR_STRUCT_SESSION*>(ui->hSession) : nullptr;
        return l;
    }
    void close() {
        _ZORRC_STRUCT rc{};
        if (session) {
            EXPECT_EQ(ZORLogoff(conn, session, &rc), 0);
        }
        if (conn) {
            EXPECT_EQ(ZORDisconnect(conn, &rc), 0);
        }
        conn = nullptr;
        session = nullptr;
    }
};

// Connected to "ZORTEST" (user "u", password "p", no cache), with a session record made by hand
// as a logon leaves it. TearDown disconnects and expects every handle released.
class ConnectedTest : public ServerTest {
protected:
    _ZORCONNECTSTRUCT* conn = nullptr;
    _ZOR_STRUCT_SESSION session{};

    void SetUp() override {
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(ZORConnect("ZORTEST", "u", "p", nullptr, 0, &rc), 0);
        conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        session.lStructID = ZOR_STRUCTID_SESSION;
        std::strcpy(session.szUserInfo, "user information");
        std::strcpy(session.szUserToken, "0123456789ABCDEF0123456789ABCDEF");
        resetServer();
    }
    void TearDown() override {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORDisconnect(conn, &rc), 0);
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
    }

    // Makes the server forget what came before (in SetUp: the connect's own statements). A fixture
    // that scripts the server scripts it again here.
    virtual void resetServer() { server.reset(); }

    std::string log() const { return traceFile(); }
};

}  // namespace zortest
