// Fixtures of the administration-call tests: a connection with a session whose language is "ENU",
// and the shapes a failed call leaves (codes, statements, the end of the transaction).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "libserver.h"
#include "runtime/trace.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace admintest {

using zorls::Fault;
using zorls::Step;
using zorls::Value;

// The four codes of a block.
struct Codes {
    int32_t rc, reason, extRc, extReason;
    bool operator==(const Codes&) const = default;
};
inline Codes codesOf(const _ZORRC_STRUCT& rc) { return {rc.lRC, rc.lReason, rc.lExtRC, rc.lExtReason}; }
inline std::ostream& operator<<(std::ostream& o, const Codes& c) {
    return o << "{" << c.rc << ", " << c.reason << ", " << c.extRc << ", " << c.extReason << "}";
}
// The line of the exit error entry that holds the codes.
inline std::string exitCodes(const Codes& c) {
    return zor::format("\n   lRC=%d  lReason=%d  lExtRC=%d  lExtReason=%d", c.rc, c.reason, c.extRc, c.extReason);
}

// An entry's header line as normalizeTrace leaves it.
inline std::string entry(const char* function, const std::string& firstLine) {
    return zor::format("%-23s LINE tid=T pid=P TIME ", function) + firstLine + "\n";
}

// An argument a case may leave out: the pointer to its value, or NULL.
template <class T>
T* ptr(std::optional<T>& v) {
    return v ? &*v : nullptr;
}

using User = zortest::Login;

// ZORFree of a result registered with the user's session.
inline int32_t release(const User& u, const void* rows) {
    _ZORRC_STRUCT rc{};
    return ZORFree(u.conn, u.session, const_cast<void*>(rows), &rc);
}

class AdminTest : public zortest::ConnectedTest {
protected:
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        std::strcpy(session.szLanguage, "ENU");
    }
    std::string trace() const { return zortest::normalizeTrace(log()); }
    // Procedures whose execution reached the server, in order.
    std::vector<std::string> calls() const { return server.log().calls(); }
    // The inputs of the last execution of `procedure` from marker `from` on.
    std::vector<Value> inputs(const std::string& procedure, int from = 10) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (e == nullptr) return {};
        return std::vector<Value>(e->inputs.begin() + (from - 1), e->inputs.end());
    }
    // The elements of the stream pair at marker `clob` of the last execution of `procedure`.
    std::vector<std::string> streamOf(const std::string& procedure, int clob) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (e == nullptr) return {"not executed"};
        return itemtest::show(zorls::stream::decode(e->inputs[clob - 1].bytes(), e->inputs[clob].bytes()).elements);
    }
    // The exit error entry of a refused call (with ZORPERR.H in the current directory, writePerr).
    std::string exitEntry(const char* function, int32_t rc = 7123) const {
        return entry(function, "Exit") + zor::format("   lRC=%d  lReason=0  lExtRC=0  lExtReason=0<%s>\n", rc,
                                                     rc == 7102 ? "ZOR_RC_INVALID_ACTION" : "ZOR_RC_INVALID_PARAMETER");
    }
    void writePerr() {
        zortest::writeFile(cwd.file("ZORPERR.H"),
                           "#define ZOR_RC_INVALID_ACTION 7102\n#define ZOR_RC_INVALID_PARAMETER 7123\n");
    }
    // The call left the connection's statement alone and no statement of its own behind.
    void expectNoStatementLeft(void* hstmt) const {
        EXPECT_EQ(conn->hstmt, hstmt);
        EXPECT_EQ(server.liveHandles().stmt, 1);
    }
};

}  // namespace admintest
