// Pointer test and handle checks: order of the checks, codes, and the clearing of the block.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "runtime/checks.h"

using zor::CheckPointer;
using zor::verifyHandles;

namespace {

// One page that exists but cannot be read.
struct NoAccessPage {
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~NoAccessPage() { munmap(p, 4096); }
};

_ZORRC_STRUCT filledBlock() {
    _ZORRC_STRUCT rc;
    std::memset(&rc, 0xA5, sizeof rc);
    return rc;
}

}  // namespace

TEST(CheckPointer, NullUnreadableAndSizes) {
    NoAccessPage page;
    ASSERT_NE(page.p, MAP_FAILED);
    int x = 0;
    EXPECT_NE(CheckPointer(nullptr, 0), 0);
    EXPECT_NE(CheckPointer(nullptr, 4), 0);
    EXPECT_EQ(CheckPointer(&x, 4), 0);
    EXPECT_EQ(CheckPointer(&x, 1000000), 0) << "only the first byte is probed";
    EXPECT_NE(CheckPointer(page.p, 1), 0);
    EXPECT_EQ(CheckPointer(page.p, 0), 0) << "size 0 probes nothing";
    EXPECT_EQ(CheckPointer(page.p, -5), 0);
}

TEST(HandleChecks, OrderTable) {
    NoAccessPage page;
    _ZORCONNECTSTRUCT conn{};
    conn.lStructID = ZOR_STRUCTID_CONNECTION;
    _ZOR_STRUCT_SESSION sess{};
    sess.lStructID = ZOR_STRUCTID_SESSION;
    _ZORCONNECTSTRUCT connAsSession{};  // a connection record passed as the session
    connAsSession.lStructID = ZOR_STRUCTID_CONNECTION;
    _ZOR_STRUCT_SESSION sessAsConn{};   // a session record passed as the connection
    sessAsConn.lStructID = ZOR_STRUCTID_SESSION;
    _ZORRC_STRUCT rc{};

    struct Case {
        const char* what;
        const void* c;
        const void* s;
        _ZORRC_STRUCT* r;
        unsigned checks;
        int32_t expected;
    } cases[] = {
        {"all null: connection first", nullptr, nullptr, nullptr, zor::kCheckAll, 7152},
        {"unreadable connection", page.p, &sess, &rc, zor::kCheckAll, 7152},
        {"session passed as connection", &sessAsConn, &sess, &rc, zor::kCheckAll, 7153},
        {"null session, null block", &conn, nullptr, nullptr, zor::kCheckAll, 7154},
        {"unreadable session", &conn, page.p, &rc, zor::kCheckAll, 7154},
        {"connection passed as session", &conn, &connAsSession, &rc, zor::kCheckAll, 7155},
        {"null block", &conn, &sess, nullptr, zor::kCheckAll, 7151},
        {"unreadable block", &conn, &sess, static_cast<_ZORRC_STRUCT*>(page.p), zor::kCheckAll, 7151},
        {"all valid", &conn, &sess, &rc, zor::kCheckAll, 0},
        {"block only (connect)", nullptr, nullptr, &rc, zor::kCheckRC, 0},
        {"block only, null block", nullptr, nullptr, nullptr, zor::kCheckRC, 7151},
        {"connection+block, no session needed", &conn, nullptr, &rc,
         zor::kCheckConnection | zor::kCheckRC, 0},
        {"connection+block, bad connection first", &sessAsConn, nullptr, nullptr,
         zor::kCheckConnection | zor::kCheckRC, 7153},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verifyHandles(c.c, c.s, c.r, c.checks), c.expected) << c.what;
    }
}

TEST(HandleChecks, PassingChecksClearAllElevenFields) {
    _ZORCONNECTSTRUCT conn{};
    conn.lStructID = ZOR_STRUCTID_CONNECTION;
    _ZOR_STRUCT_SESSION sess{};
    sess.lStructID = ZOR_STRUCTID_SESSION;

    _ZORRC_STRUCT rc = filledBlock();
    rc.lRC = 7015;
    char appl[] = "application data";
    rc.pApplData = appl;
    rc.lApplData = 16;
    ASSERT_EQ(verifyHandles(&conn, &sess, &rc, zor::kCheckAll), 0);
    EXPECT_EQ(rc.lStruct, 0);
    EXPECT_EQ(rc.lRC, 0);
    EXPECT_EQ(rc.lReason, 0);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(rc.lParam2, 0);
    EXPECT_EQ(rc.pParam2, nullptr);
    EXPECT_EQ(rc.lExtRC, 0);
    EXPECT_EQ(rc.lExtReason, 0);
    EXPECT_EQ(rc.pApplData, nullptr);
    EXPECT_EQ(rc.lApplData, 0);
    _ZORRC_STRUCT zero{};
    EXPECT_EQ(std::memcmp(&rc, &zero, sizeof rc), 0) << "padding included";
}

TEST(HandleChecks, FailingOrNonClearingChecksLeaveTheBlock) {
    _ZORCONNECTSTRUCT conn{};
    conn.lStructID = ZOR_STRUCTID_CONNECTION;
    _ZOR_STRUCT_SESSION sess{};
    sess.lStructID = 999;
    const _ZORRC_STRUCT before = filledBlock();

    _ZORRC_STRUCT rc = before;
    EXPECT_EQ(verifyHandles(&conn, &sess, &rc, zor::kCheckAll), 7155);
    EXPECT_EQ(std::memcmp(&rc, &before, sizeof rc), 0);

    sess.lStructID = ZOR_STRUCTID_SESSION;
    rc = before;
    EXPECT_EQ(verifyHandles(&conn, &sess, &rc, zor::kCheckAll, /*clear=*/false), 0);
    EXPECT_EQ(std::memcmp(&rc, &before, sizeof rc), 0);
}
