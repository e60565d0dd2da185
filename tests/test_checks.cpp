// Pointer test and handle checks: order of the checks, codes, and the clearing of the block.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "runtime/checks.h"

using zor::CheckPointer;
using zor::PointerProbe;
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

// Groups of pointers give the answer of one probe per pointer, in a kernel call per batch.
TEST(PointerProbe, GroupsAnswerAsSingleProbes) {
    NoAccessPage page;
    ASSERT_NE(page.p, MAP_FAILED);
    const char a = 'a', b = 'b', c = 'c';
    const void* const bad = page.p;
    struct Case {
        const char* what;
        std::vector<const void*> pointers;
        std::vector<bool> bad;
        size_t first;
    } cases[] = {
        {"NULL", {nullptr}, {true}, 0},
        {"a PROT_NONE page", {bad}, {true}, 0},
        {"a readable byte", {&a}, {false}, 1},
        {"the first of several bad", {bad, &a, &b, &c}, {true, false, false, false}, 0},
        {"the last of several bad", {&a, &b, &c, bad}, {false, false, false, true}, 3},
        {"NULL among readable ones", {&a, nullptr, &b}, {false, true, false}, 1},
        {"several bad", {&a, bad, &b, nullptr, bad, &c}, {false, true, false, true, true, false}, 1},
        {"a position not probed", {zor::kNotProbed, bad}, {false, true}, 1},
        {"nothing", {}, {}, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const size_t n = t.pointers.size();
        bool flags[8];
        zor::probeEach(t.pointers.data(), n, flags);
        EXPECT_EQ(std::vector<bool>(flags, flags + n), t.bad);
        EXPECT_EQ(zor::firstUnreadable(n, [&](size_t i) { return t.pointers[i]; }), t.first);
        if (n == 1) {
            EXPECT_EQ(CheckPointer(t.pointers[0], 1), t.bad[0] ? 1 : 0);
        }
    }

    const PointerProbe probe{&a, bad, static_cast<const char*>(nullptr), &c};
    EXPECT_EQ(probe.firstBad(), 1u);
    EXPECT_FALSE(probe.bad(0));
    EXPECT_TRUE(probe.bad(1));
    EXPECT_TRUE(probe.bad(2));
    EXPECT_FALSE(probe.bad(3));
    EXPECT_EQ((PointerProbe{&a, &b}.firstBad()), 2u);
}

// 2,000 records with one unreadable among them. Readability is per page: records of a page each
// cost an address each, in ceil(2000 / kProbeBatch) kernel calls; small records share addresses.
TEST(PointerProbe, RecordArrays) {
    constexpr size_t kRecords = 2000, kPage = 4096;
    const size_t bytes = kRecords * kPage;
    char* base = static_cast<char*>(mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    uint64_t before = zor::probeCalls();
    EXPECT_EQ(zor::firstUnreadableRecord(base, kRecords, kPage), kRecords);
    EXPECT_TRUE(zor::recordsReadable(base, static_cast<int>(kRecords), kPage));
    EXPECT_EQ(zor::probeCalls() - before, 2 * ((kRecords + zor::kProbeBatch - 1) / zor::kProbeBatch));
    before = zor::probeCalls();
    EXPECT_EQ(zor::firstUnreadableRecord(base, kRecords, 4), kRecords);
    EXPECT_EQ(zor::probeCalls() - before, 1u) << "8,000 bytes of records: two pages, one call";

    struct Case {
        size_t bad;  // the record of a page each that is made unreadable
        size_t recordSize;
        size_t count;
        size_t first;
    } cases[] = {
        {1000, kPage, kRecords, 1000},    // in the middle, in the first batch
        {1500, kPage, kRecords, 1500},    // in the second batch
        {1999, kPage, kRecords, 1999},    // the last
        {0, kPage, kRecords, 0},          // the first
        {1, 4, kRecords, 1024},           // page 1 holds records 1024 to 2047 of 4 bytes
        {1, 8, 600, 512},                 // and records 512 to 1023 of 8 bytes
        {1, 4, 1024, 1024},               // records 0 to 1023 lie before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bad page " << c.bad << ", records of " << c.recordSize);
        ASSERT_EQ(mprotect(base + c.bad * kPage, kPage, PROT_NONE), 0);
        EXPECT_EQ(zor::firstUnreadableRecord(base, c.count, c.recordSize), c.first);
        EXPECT_EQ(zor::recordsReadable(base, static_cast<int>(c.count), c.recordSize), c.first == c.count);
        ASSERT_EQ(mprotect(base + c.bad * kPage, kPage, PROT_READ), 0);
    }
    EXPECT_EQ(zor::firstUnreadableRecord(nullptr, 3, 4), 0u);
    EXPECT_EQ(zor::firstUnreadableRecord(base, 0, 4), 0u);
    EXPECT_FALSE(zor::recordsReadable(nullptr, 0, 4)) << "a count of 0 still probes the first record";
    munmap(base, bytes);
}

// The child of a fork probes its own memory: a page only it has mapped is readable, a page it
// unmapped is not, whatever the parent holds; and it names its own ids.
TEST(PointerProbe, ForkedChildProbesItsOwnMemory) {
    int x = 0;
    ASSERT_EQ(CheckPointer(&x, 1), 0);  // the parent's ids are taken
    ASSERT_EQ(zor::processId(), getpid());
    ASSERT_EQ(zor::threadId(), gettid());
    void* parentOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(parentOnly, MAP_FAILED);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* childOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(parentOnly, 4096);
        int code = 0;
        if (childOnly == MAP_FAILED || CheckPointer(childOnly, 1) != 0) code |= 1;
        if (CheckPointer(parentOnly, 1) == 0) code |= 2;
        if (zor::recordsReadable(childOnly, 1, 1) == false) code |= 4;
        if (zor::processId() != getpid() || zor::threadId() != gettid()) code |= 8;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: own page unreadable, 2: parent's page readable, 4: records, 8: the parent's ids";
    munmap(parentOnly, 4096);
}

// While a ProbeAhead lives, probes answer from what it found and probe only what it did not: the
// answers of the probe table are the same, and asking again costs no kernel call.
TEST(ProbeAhead, AnswersAsSingleProbesAndAsksTheKernelOnce) {
    constexpr size_t kPage = 4096, kRecords = 2000;
    NoAccessPage page;
    char* records = static_cast<char*>(mmap(nullptr, kRecords * kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(records, MAP_FAILED);
    ASSERT_EQ(mprotect(records + 1000 * kPage, kPage, PROT_NONE), 0);
    const char a = 'a', b = 'b';
    const void* const bad = page.p;
    struct Case {
        const char* what;
        std::vector<const void*> pointers;
        size_t first;
    } cases[] = {
        {"NULL", {nullptr}, 0},
        {"a PROT_NONE page", {bad}, 0},
        {"a readable byte", {&a}, 1},
        {"the first of several bad", {bad, &a, &b}, 0},
        {"the last of several bad", {&a, &b, bad}, 2},
    };
    zor::ProbeAhead ahead;
    for (int round = 0; round < 2; ++round) {
        const uint64_t before = zor::probeCalls();
        for (const Case& t : cases) {
            SCOPED_TRACE(t.what);
            EXPECT_EQ(zor::firstUnreadable(t.pointers.size(), [&](size_t i) { return t.pointers[i]; }), t.first);
        }
        EXPECT_EQ(zor::firstUnreadableRecord(records, kRecords, kPage), 1000u) << "2,000 records, one bad";
        if (round == 1) {
            EXPECT_EQ(zor::probeCalls() - before, 0u) << "every page is known";
        }
    }
    ahead.finish();
    const uint64_t before = zor::probeCalls();
    EXPECT_NE(CheckPointer(bad, 1), 0);
    EXPECT_EQ(CheckPointer(&a, 1), 0);
    EXPECT_EQ(zor::probeCalls() - before, 3u) << "once finished, the kernel is asked again (twice for a bad page)";
    munmap(records, kRecords * kPage);
}

// A walk probes one level of a structure per kernel call, reads a record only once all of it was
// found readable, and leaves the checks nothing to ask of the kernel.
TEST(ProbeAhead, WalksOneLevelPerCall) {
    struct Leaf {
        const char* text;
    };
    struct Node {
        const Leaf* leaves;
        long count;
        const Node* child;
    };
    // Page 0 the nodes, 1 the leaves, 2 the texts, 3 the child, 4 unreadable.
    constexpr size_t kPage = 4096;
    char* base =
        static_cast<char*>(mmap(nullptr, 5 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + 4 * kPage, kPage, PROT_NONE), 0);
    auto* nodes = reinterpret_cast<Node*>(base);
    auto* leaves = reinterpret_cast<Leaf*>(base + kPage);
    char* texts = base + 2 * kPage;
    auto* child = reinterpret_cast<Node*>(base + 3 * kPage);
    for (int i = 0; i < 3; ++i) leaves[i].text = texts + 100 * i;
    nodes[0] = {leaves, 3, child};
    nodes[1] = {nullptr, 0, nullptr};
    *child = {leaves, 1, nullptr};
    // A node whose first byte can be read and whose pointers lie in the unreadable page.
    auto* straddling = reinterpret_cast<Node*>(base + 4 * kPage - sizeof(long));

    std::function<void(const zor::ProbeAhead::Level&, const Node&)> walkNode;
    walkNode = [&](const zor::ProbeAhead::Level& l, const Node& n) {
        l.leaves(n.leaves, n.count, [](const Leaf& leaf) { return leaf.text; });
        l.record(n.child, walkNode);
    };
    struct Case {
        const char* what;
        const Node* list;
        long count;
        uint64_t calls;  // of the walk
    } cases[] = {
        // the nodes; the leaves and the child; the texts and the child's leaves; the child's texts
        {"two nodes, a child", nodes, 2, 4},
        // its two pages: the readable one, then the bad one (asked twice, as a bad first address is)
        {"a node not whole", straddling, 1, 3},
        {"nothing", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zor::ProbeAhead ahead;
        uint64_t before = zor::probeCalls();
        ahead.walk([&](const zor::ProbeAhead::Level& l) { l.records(c.list, c.count, walkNode); });
        EXPECT_EQ(zor::probeCalls() - before, c.calls);
        before = zor::probeCalls();
        if (c.list == nodes) {
            EXPECT_EQ(zor::firstUnreadableRecord(nodes, 2, sizeof *nodes), 2u);
            EXPECT_EQ(zor::firstUnreadable(3, [&](size_t i) { return leaves[i].text; }), 3u);
            EXPECT_EQ(CheckPointer(child, 1), 0);
            EXPECT_EQ(zor::probeCalls() - before, 0u) << "the checks ask nothing";
            EXPECT_EQ(CheckPointer(base + 4 * kPage, 1), 1) << "a page not named";
            EXPECT_EQ(zor::probeCalls() - before, 2u);
        }
        if (c.list == straddling) {
            EXPECT_EQ(CheckPointer(straddling, 1), 0);
            EXPECT_EQ(CheckPointer(&straddling->child, 1), 1);
            EXPECT_EQ(zor::probeCalls() - before, 0u);
        }
    }
    munmap(base, 5 * kPage);
}

// One ProbeAhead inside another answers for itself; the outer one answers again once it ends.
TEST(ProbeAhead, NestedOnesRestoreTheOuter) {
    const char a = 'a';
    zor::ProbeAhead outer;
    ASSERT_EQ(CheckPointer(&a, 1), 0);
    uint64_t before = zor::probeCalls();
    {
        zor::ProbeAhead inner;
        EXPECT_EQ(CheckPointer(&a, 1), 0);
        EXPECT_EQ(zor::probeCalls() - before, 1u) << "the inner one knows nothing yet";
    }
    before = zor::probeCalls();
    EXPECT_EQ(CheckPointer(&a, 1), 0);
    EXPECT_EQ(zor::probeCalls() - before, 0u) << "the outer one knows the page";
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
