// Fixture of the list-call tests: the simulated logon and list procedures, a connection with the
// per-database cache on, and a session of "ADMIN" in ENU made by ZORLogon.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "items_fixture.h"
#include "libserver.h"
#include "runtime/cache.h"
#include "runtime/columns.h"
#include "runtime/listcache.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace listtest {

using itemtest::NoAccessPage;
using zorls::Fault;
using zorls::Row;
using zorls::Step;
using zorls::Value;
using zortest::entry;
using zortest::exitEntry;

// A connection and its session.
using Session = zortest::Login;

// Used slots of a cache (0 when it has none).
inline int usedSlots(const _ZOR_CACHE_CONTROL* cc) {
    if (cc == nullptr || cc->pZORCache == nullptr || cc->pZORCache[0].pZORStorage == nullptr) return 0;
    int n = 0;
    for (int i = 0; i <= cc->pZORCache[0].lLastUsed; ++i)
        n += zor::calcstorageptr(cc, &cc->pZORCache[0], i)->pStructure != nullptr;
    return n;
}

// `s` padded with blanks to `width` characters, as "%-<width>s" does.
inline std::string pad(const std::string& s, size_t width) {
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// lRC, lReason, lExtRC, lExtReason of a block.
struct Codes {
    int32_t rc, reason, extRc, extReason;
};

// Every block must be a fresh, patterned one for the handle checks.
inline _ZORRC_STRUCT patterned() {
    _ZORRC_STRUCT rc;
    std::memset(&rc, 0x5A, sizeof rc);
    return rc;
}

class ListTest : public zortest::ServerTest {
protected:
    Session admin;

    // The tables a test works with, seeded again by restart().
    virtual void seed() {}

    void SetUp() override {
        zortest::writeFile(cwd.file("ZORPERR.H"), zortest::readFile(ZOR_TEST_BINARY_DIR "/ZORPERR.H"));
        install();
        admin = open("ADMIN");
        clearLog();
    }
    void TearDown() override {
        zor::failRowAllocationsAfter(-1);
        close(admin);
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
    }

    void install() {
        server.onCall("ZORLOGON", zorls::logonProcedure());
        server.onCall("ZORLOGOFF", zorls::logoffProcedure());
        // Users ADMIN (domain 1) and BOB (domain 2), both with every column of the user list.
        server.setTable("USERS", {{"ADMIN", "pw", 1, "Administrator", 1, 10, 11, 12, 3, 4, "2030-01-01", "cn=admin"},
                                  {"BOB", "pw", 0, "Bob Builder", 2, 20, 21, 22, 5, 6, "2031-12-31", Value()}});
        seed();
    }

    // The server back to the start (a fresh log, no faults, default handlers), its tables seeded
    // again; the open sessions stay known to it. The database's cache is emptied.
    void restart() {
        _ZORRC_STRUCT rc{};
        ZORCacheFlush(admin.conn, admin.session, &rc);
        const std::vector<Row> sessions = server.table("SESSIONS");
        server.reset();
        install();
        server.setTable("SESSIONS", sessions);
        clearLog();
    }

    // Connected as `user` to `db` with caching as given, logged on as the same user in ENU.
    Session open(const char* user, const char* db = "ZORTEST", unsigned char cache = 1) {
        return Session::open(user, cache, db, "lists");
    }
    static void close(Session& s) { s.close(); }

    // Executions of a procedure since the last restart.
    int calls(const std::string& procedure) const {
        int n = 0;
        for (const std::string& p : server.log().calls()) n += p == procedure;
        return n;
    }
    // The inputs of the last execution of a procedure, from marker 10 on.
    std::vector<Value> sent(const std::string& procedure) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (e == nullptr) return {};
        return std::vector<Value>(e->inputs.begin() + 9, e->inputs.end());
    }
    // The columns the client bound, in order.
    std::vector<int64_t> boundColumns() const {
        std::vector<int64_t> out;
        for (const zorls::Event& e : server.log().of(zorls::Event::Kind::BindCol)) out.push_back(e.number);
        return out;
    }
    // Gives a result back to the session that registered it (admin's by default).
    void release(const void* rows) const { release(admin, rows); }
    static void release(const Session& s, const void* rows) {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORFree(s.conn, s.session, const_cast<void*>(rows), &rc), 0);
    }

    // Statements allocated since the last restart.
    size_t statementsTaken() const { return server.log().of(zorls::Event::Kind::AllocStmt).size(); }
    int sessionEntries(const Session& s) const { return usedSlots(&s.session->ZORCacheControl); }
    int databaseEntries() const { return usedSlots(admin.conn->pGlobalCacheControl); }

    // The trace file with its headers normalized and the milliseconds of timing entries as "MS".
    std::string trace() const {
        static const std::regex timing(R"(TIME +\d+ msec )");
        return std::regex_replace(zortest::normalizeTrace(traceFile()), timing, "TIME MS msec ");
    }
    void level(unsigned bits, const Session& s) const {
        ZORTraceInit(s.conn, static_cast<short>(bits), 0, 0, nullptr);
    }
    void level(unsigned bits) const { level(bits, admin); }
    // An entry of its own with this first line was written; the exit error entry was written.
    bool wrote(const std::string& text) const { return trace().find(" TIME " + text + "\n") != std::string::npos; }
    bool exited() const { return trace().find(" TIME Exit\n") != std::string::npos; }
};

// Privilege entries as a privilege group or set carries them (only lPrivCode set).
inline std::vector<_ZORPRIVCODE> privilegeEntries(std::initializer_list<int32_t> codes) {
    std::vector<_ZORPRIVCODE> out;
    for (int32_t p : codes) {
        _ZORPRIVCODE e{};
        e.lPrivCode = p;
        out.push_back(e);
    }
    return out;
}

// The stream of a collection's privilege codes, computed by hand: the header (an empty CLOB), then
// per code element 85 (LONG): markers CLOB and BLOB as the server receives them.
inline std::pair<Value, Value> privilegeCodeStream(std::initializer_list<int32_t> values) {
    std::string blob("\xFE\xFF\x01\x00\x00\x00", 6);
    const auto used = static_cast<uint32_t>(10 + 12 * values.size());
    blob.append(reinterpret_cast<const char*>(&used), 4);
    for (int32_t v : values) {
        blob.append({85, 0, 3, 0, 4, 0, 0, 0});
        blob.append(reinterpret_cast<const char*>(&v), 4);
    }
    return {Value(std::string(1, '\0')), Value::binary(blob)};
}

// The block of an in-collection list: its header (a group or set record) and the records behind it.
template <class Header>
struct PrivilegesIn {
    int32_t ret = 0;
    _ZORRC_STRUCT rc{};
    const Header* header() const { return static_cast<const Header*>(rc.pParam1); }
    // "code name" of each record.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; header() && i < header()->sNumPrivCodes; ++i)
            out.push_back(std::to_string(header()->pZORPrivCodes[i].lPrivCode) + " " +
                          header()->pZORPrivCodes[i].szPrivCodeName);
        return out;
    }
};

// The result of one list call.
template <class Row>
struct Listed {
    int32_t ret = 0;
    _ZORRC_STRUCT rc{};
    const Row* rows() const { return static_cast<const Row*>(rc.pParam1); }
    const Row& operator[](int i) const { return rows()[i]; }
    int32_t count() const { return rc.lParam1; }
};

// One text field of every row of a list, in order.
template <class Row, size_t N>
std::vector<std::string> texts(const Listed<Row>& l, const char (Row::*field)[N]) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count(); ++i) out.emplace_back(l[i].*field, strnlen(l[i].*field, N));
    return out;
}

}  // namespace listtest
