// The server's encryption keys and the compilation of the access-control lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/keys.h"
#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/base64.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::exitCodes;
using admintest::Fault;
using admintest::Step;
using admintest::Value;

// What the wipe seam saw: the buffers just before their wipe, and whether they were zero after it.
struct Wipes {
    std::vector<std::string> before;
    std::vector<bool> zeroAfter;
};
// A plain function pointer carries no context, so observe reaches the running test's record
// through this global. It is null outside a KeyTest, and observe then ignores the call.
Wipes* wipes = nullptr;

// Expected twice per wipe, first with wiped false while the bytes are still there, then with wiped
// true, so before and zeroAfter pair up by index.
void observe(const unsigned char* buffers, size_t size, bool wiped) {
    if (!wipes) return;
    // The explicit size keeps embedded zero bytes; building from the pointer alone would stop at
    // the first key's padding.
    const std::string bytes(reinterpret_cast<const char*>(buffers), size);
    if (!wiped) {
        wipes->before.push_back(bytes);
    } else {
        wipes->zeroAfter.push_back(bytes == std::string(size, '\0'));
    }
}

// Puts the separator between bytes but not at the ends: "ABC" with "%02x" and a space gives "41 42
// 43".
std::string hexOf(const std::string& bytes, const char* format, const char* separator) {
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += separator;
        // Without the cast a byte of 0x80 or more could be sign-extended and print as ffffffe1
        // instead of e1.
        s += zor::format(format, static_cast<unsigned char>(bytes[i]));
    }
    return s;
}

std::string base64(const std::string& bytes) {
    // Base64 needs four characters per started group of three bytes plus a terminator: 64 bytes
    // need 89 and get 136. The vector starts zeroed, so the text read back below is terminated.
    std::vector<unsigned char> out(bytes.size() * 2 + 8);
    zor::PBase64encode(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), out.data(),
                       out.size());
    return reinterpret_cast<const char*>(out.data());
}

// Every form in which a piece of a key could show: three bytes raw, in hexadecimal (both cases,
// spaced as the trace writer spaces bytes, or not), in Base64; and each key whole in Base64.
std::vector<std::string> keyForms() {
    std::vector<std::string> forms;
    for (const std::string& key : zorls::kServerKeys) {
        forms.push_back(base64(key));
        // Written as i + 3 <= size because size() - 3 would wrap around for a key under three
        // bytes. An 8-byte key gives six pieces, at 0 to 5.
        for (size_t i = 0; i + 3 <= key.size(); ++i) {
            const std::string piece = key.substr(i, 3);
            forms.push_back(piece);
            for (const char* f : {"%02x", "%02X"})
                for (const char* sep : {" ", ""}) forms.push_back(hexOf(piece, f, sep));
            // Base64 turns each three bytes into four characters, so a piece shows up unchanged in
            // a longer encoding when it starts at a multiple of three.
            if (i % 3 == 0) forms.push_back(base64(piece));
        }
    }
    return forms;
}

class KeyTest : public admintest::AdminTest {
protected:
    Wipes seen;
    void SetUp() override {
        AdminTest::SetUp();
        // The record is in place before the observer is installed, and TearDown removes the
        // observer first, so no wipe is reported to a record that is going away.
        wipes = &seen;
        zor::setKeyWipeObserver(observe);
    }
    void TearDown() override {
        zor::setKeyWipeObserver(nullptr);
        wipes = nullptr;
        AdminTest::TearDown();
    }
    // A failure prints the form in hexadecimal, since a raw piece may hold unprintable bytes.
    void expectNoKeyIn(const std::string& text) const {
        for (const std::string& form : keyForms()) EXPECT_EQ(text.find(form), std::string::npos) << hexOf(form, "%02x", " ");
    }
};

TEST_F(KeyTest, KeysNeverShowAndTheirBuffersAreWipedOnEveryPath) {
    const short allBits = ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW | ZOR_TRACE_DATA | ZOR_TRACE_TIMING | ZOR_TRACE_STREAM |
                          ZOR_TRACE_CACHE | ZOR_TRACE_CACHE_INIT | ZOR_TRACE_CACHE_DETAIL;
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        int32_t procedureRc;
        // A failed bind puts -1 in the second code, while a failed prepare, execute or commit puts
        // it in the third; the fourth is the injected native error.
        Codes block;
        // True for the failed commit as well: the execution had already filled the buffers when
        // the commit went wrong.
        bool received;  // the keys reached the buffers
        // Commits are counted as attempts, so the failed one still counts 1, and no rollback
        // follows it. A failure before execution ends no transaction.
        int commits, rollbacks;
    } cases[] = {
        {"success", {}, 0, {0, 0, 0, 0}, true, 1, 0},
        {"failed commit", {Fault(Step::Commit, SQL_ERROR, "40001", -911)}, 0, {7015, 0, -1, -911}, true, 1, 0},
        {"failed bind of marker 11", {Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(11)}, 0, {7015, -1, 0, -99}, false,
         0, 0},
        {"failed execute", {Fault(Step::Execute, SQL_ERROR, "42884", -440)}, 0, {7015, 0, -1, -440}, false, 0, 1},
        {"procedure code", {}, 7300, {7300, 0, 0, 0}, false, 0, 1},
        {"failed prepare", {Fault(Step::Prepare, SQL_ERROR, "42601", -104)}, 0, {7015, 0, -1, -104}, false, 0, 0},
    };
    std::string key;
    // The expected content of the wiped area: each key padded with zeros to a 65-byte slot, so a
    // key of 8 bytes takes 57 zeros. A key longer than 65 would make the unsigned subtraction
    // wrap.
    for (const std::string& k : zorls::kServerKeys) key += k + std::string(65 - k.size(), '\0');
    for (const Case& c : cases) {
        for (short level : {short(0), allBits}) {
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            resetServer();
            ZORTraceInit(conn, level, 0, 0, nullptr);
            for (const Fault& f : c.faults) server.inject(f);
            // The handler replaces the procedure and sets nothing but the code, so no key is
            // output and received is false for this case.
            if (c.procedureRc) server.onCall("ZORGETKEY", [&](zorls::Call& call) { call.setCodes(c.procedureRc); });
            seen = {};
            _ZORRC_STRUCT rc;
            // The block starts as garbage, so the zeros and null pointers expected below prove
            // that the call wrote these fields itself.
            std::memset(&rc, 0x5A, sizeof rc);
            testing::internal::CaptureStdout();
            EXPECT_EQ(ZORGetKey(conn, &session, &rc), c.block.rc);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(codesOf(rc), c.block);
            EXPECT_EQ(rc.lParam1, 0);
            EXPECT_EQ(rc.pParam1, nullptr);
            EXPECT_EQ(rc.lParam2, 0);
            EXPECT_EQ(rc.pParam2, nullptr);
            EXPECT_EQ(server.log().commits(), c.commits);
            EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
            // Holds even when the prepare fails and no key ever arrived. The assertion also guards
            // the indexing of before on the next line.
            ASSERT_EQ(seen.before.size(), 1u) << "one wipe per call";
            // Compared in both directions: a case that should not receive the keys fails if they
            // are in the buffers after all.
            EXPECT_EQ(seen.before[0] == key, c.received);
            EXPECT_EQ(seen.zeroAfter, std::vector<bool>{true});
            expectNoKeyIn(log());
            expectNoKeyIn(out);
            // The timing lines are looked for on the successful call at the full level; the other
            // runs still go through the key search above.
            if (level == allBits && c.block.rc == 0) {
                const std::string t = trace();
                for (const char* line : {" TIME Entry\n", " TIME Call ZORget_Key  SP\n", " msec \n", " TIME Exit rc=0\n"})
                    EXPECT_NE(t.find(line), std::string::npos) << line << t;
            }
        }
    }
}

// Each key with an indicator of its own, bound with its buffer's size.
TEST_F(KeyTest, BindingsOfTheKeys) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORGetKey(conn, &session, &rc), 0);
    const zorls::Event* e = server.log().lastExecute("ZORGETKEY");
    ASSERT_NE(e, nullptr);
    const std::vector<zorls::Binding> b = server.log().bindings(e->statement);
    ASSERT_EQ(b.size(), 12u);
    const SQLULEN sizes[3] = {65, 9, 65};
    // Markers count from 1 and b from 0, so b[9 + k] is marker 10 + k. Marker 11, whose bind fails
    // in the test above, is the 9-byte one.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(b[9 + k].ioType, SQL_PARAM_OUTPUT);
        EXPECT_EQ(b[9 + k].sqlType, SQL_BINARY);
        EXPECT_EQ(b[9 + k].columnSize, sizes[k]);
        EXPECT_EQ(b[9 + k].bufferLength, static_cast<SQLLEN>(sizes[k]));
        EXPECT_TRUE(b[9 + k].hasIndicator);
    }
}

TEST_F(KeyTest, KeyManagementSendsAnyAction) {
    // Zero, a negative number and the largest int16_t all reach the table unchanged, so the client
    // applies no range check to the action.
    for (int16_t action : {int16_t(0), int16_t(-5), int16_t(32767)}) {
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORKeyMgmt(conn, &session, &action, &rc), 0);
    }
    EXPECT_EQ(server.table("KEYACTIONS"), (std::vector<zorls::Row>{{0}, {-5}, {32767}}));
    EXPECT_EQ(server.log().commits(), 3);
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    clearLog();
    int16_t action = 1;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORKeyMgmt(conn, &session, &action, &rc), 0);
    EXPECT_NE(trace().find(" TIME Call ZORkey_Mgmt SP\n"), std::string::npos) << trace();
    EXPECT_EQ(trace().find("Input"), std::string::npos) << "no input entry";

    // Supplies a pointer that is not null yet cannot be read; both kinds must be refused with 7123
    // before any marker is bound.
    itemtest::NoAccessPage page;
    for (const short* bad : {static_cast<const short*>(nullptr), page.as<const short>()}) {
        resetServer();
        EXPECT_EQ(ZORKeyMgmt(conn, &session, bad, &rc), 7123);
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
        EXPECT_NE(trace().find(" TIME Invalid pointer to action\n"), std::string::npos);
        EXPECT_NE(trace().find(exitCodes({7123, 0, 0, 0})), std::string::npos);
    }

    // A failed bind sends nothing: no execution, no end of a transaction.
    for (int marker : {5, 10}) {
        resetServer();
        server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(marker));
        EXPECT_EQ(ZORKeyMgmt(conn, &session, &action, &rc), 7015);
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Execute).empty());
        EXPECT_EQ(server.log().commits() + server.log().rollbacks(), 0);
        EXPECT_NE(trace().find(exitCodes({7015, -1, 0, -99})), std::string::npos);
    }
}

TEST_F(KeyTest, CompileACLRebuildsTheCompiledRights) {
    // ALICE gets 100 and 101 from her own set 10 and 101 and 102 through STAFF, and the shared 101
    // must appear once. BOB gets list 1 through STAFF and list 2 by his own entry.
    server.setTable("ACLENTRIES", {{1, 1, "ALICE", 10}, {1, zorls::kEntryGroup, "STAFF", 20}, {2, 1, "BOB", 20}});
    server.setTable("PRIVSETCODES", {{10, 100}, {10, 101}, {20, 101}, {20, 102}});
    server.setTable("GROUPMEMBERS", {{"STAFF", "ALICE"}, {"STAFF", "BOB"}});
    // A leftover row that no entry justifies; its absence afterwards shows that the table is
    // rebuilt rather than added to.
    server.setTable("COMPILEDACL", {{"OLD", 9, 9}});
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    clearLog();
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORCompileACL(conn, &session, &rc), 0);
    EXPECT_EQ(server.table("COMPILEDACL"), (std::vector<zorls::Row>{{"ALICE", 1, 100},
                                                                     {"ALICE", 1, 101},
                                                                     {"ALICE", 1, 102},
                                                                     {"BOB", 1, 101},
                                                                     {"BOB", 1, 102},
                                                                     {"BOB", 2, 101},
                                                                     {"BOB", 2, 102}}));
    EXPECT_NE(trace().find(" TIME Call SP ZORcompile_ACL\n"), std::string::npos);
    EXPECT_EQ(server.log().bindings(server.log().lastExecute("ZORCOMPILEACL")->statement).size(), 9u);

    resetServer();
    server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(7));
    EXPECT_EQ(ZORCompileACL(conn, &session, &rc), 7015);
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(trace().find(exitCodes({7015, -1, 0, -99})), std::string::npos) << "the exit entry";
}

}  // namespace
