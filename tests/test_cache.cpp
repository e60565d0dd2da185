// The cache engine: insertion, growth, release, compaction, search keys, the dump, the flush,
// ZORFree and the release of a whole session cache.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cache.h"
#include "tempdir.h"
#include "zorclient.h"

using namespace zor;
using zortest::normalizeTrace;
using zortest::readFile;

namespace {

// Slot layout on x86_64, worked out by hand: the 40-byte record (chStorageID at offset 32), the
// character-id area of 40 bytes starting at chStorageID (offsets 32..71), the 8-byte key pointer.
constexpr size_t kSlotBytes = 80;
// Ties the hand-worked numbers to the real headers, so a changed record layout stops the build
// instead of making the pointer arithmetic below read the wrong bytes.
static_assert(sizeof(void*) == 8 && sizeof(_ZOR_STORAGE) == 40 && offsetof(_ZOR_STORAGE, chStorageID) == 32);
static_assert(kStorageStride == kSlotBytes);

constexpr short kType = ZOR_STRUCTID_RESOURCE_MGR;  // 1030

// Lower-case hexadecimal without prefix or padding, as addresses stand in the trace entries; a
// null pointer gives "0".
std::string hex(const void* p) {
    char b[32];
    std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}
// The dump right-aligns addresses in a field of at least eight characters: null becomes seven
// spaces and a 0, while a longer address is written in full.
std::string hex8(const void* p) {
    char b[32];
    std::snprintf(b, sizeof b, "%8lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}
// A normalized trace entry without pairs.
using zortest::entry;

// Steps in bytes because a slot is wider than the record type: slot 1 starts at byte 80, whereas
// indexing by _ZOR_STORAGE would land at byte 40, inside slot 0. The storage pointer is read
// afresh on each call, so a new call stays right after the list has grown, but a pointer kept from
// before the growth may not.
_ZOR_STORAGE* slotOf(const _ZOR_CACHE_CONTROL& c, int i) {
    return reinterpret_cast<_ZOR_STORAGE*>(reinterpret_cast<char*>(c.pZORCache[0].pZORStorage) + i * kSlotBytes);
}
const char* charAreaOf(const _ZOR_STORAGE* s) { return reinterpret_cast<const char*>(s) + 32; }
// Compares all 80 bytes, so a leftover character id or key pointer counts as not empty even when
// the record itself is cleared.
bool slotIsZero(const _ZOR_STORAGE* s) {
    static const char zero[kSlotBytes] = {};
    return std::memcmp(s, zero, kSlotBytes) == 0;
}

// Field by field: the records have padding.
bool sameBlock(const _ZORRC_STRUCT& a, const _ZORRC_STRUCT& b) {
    return a.lStruct == b.lStruct && a.lRC == b.lRC && a.lReason == b.lReason && a.lParam1 == b.lParam1 &&
           a.pParam1 == b.pParam1 && a.lParam2 == b.lParam2 && a.pParam2 == b.pParam2 && a.lExtRC == b.lExtRC &&
           a.lExtReason == b.lExtReason && a.pApplData == b.pApplData && a.lApplData == b.lApplData;
}
// The storage pointer is compared by address, so a list whose slots were moved to another array
// counts as changed even if the contents are equal.
bool sameList(const _ZOR_CACHE_LIST& a, const _ZOR_CACHE_LIST& b) {
    return a.pZORStorage == b.pZORStorage && a.lArraySize == b.lArraySize && a.lFirstAvailable == b.lFirstAvailable &&
           a.lLastUsed == b.lLastUsed && a.lUnused == b.lUnused && a.lReduceCheckCount == b.lReduceCheckCount;
}

// A connection and a session record (as ZORConnect and ZORLogon leave them, without a database),
// a free-standing cache that plays the per-database cache, and the trace file in a fresh
// directory.
class CacheTest : public ::testing::Test {
protected:
    zortest::TempCwd dir;
    _ZORCONNECTSTRUCT conn{};
    // The unique_ptr owns the session record although several tests also register it in its own
    // cache. The release functions must therefore leave it alone, or it would be freed twice.
    std::unique_ptr<_ZOR_STRUCT_SESSION> sessionRecord{new _ZOR_STRUCT_SESSION{}};
    _ZOR_STRUCT_SESSION* session = sessionRecord.get();
    _ZOR_CACHE_CONTROL cc{};

    void SetUp() override {
        conn.lStructID = ZOR_STRUCTID_CONNECTION;
        std::strcpy(conn.szTraceFile, "cache.log");
        session->lStructID = ZOR_STRUCTID_SESSION;
    }
    // Lifts the allocation limit first, because a failed ASSERT can leave a test before it does so
    // itself. Both caches are then released, which also frees the blocks the tests handed over.
    void TearDown() override {
        failCacheAllocationsAfter(-1);
        conn.sTraceClientLevel = 0;
        releaseCache(&cc);
        releaseSessionCache(&conn, session);
    }

    void level(int bits) { conn.sTraceClientLevel = static_cast<short>(bits); }
    // A missing trace file has to read as empty text: several tests compare with "" after
    // clearTrace has removed the file and nothing was written since.
    std::string trace() const { return normalizeTrace(readFile(dir.file("cache.log"))); }
    void clearTrace() const { std::remove(dir.file("cache.log").c_str()); }
    _ZOR_CACHE_LIST& list() { return cc.pZORCache[0]; }
    _ZOR_STORAGE* slot(int i) { return slotOf(cc, i); }

    // A block registered in `cc` (released by the cache).
    void* add(int32_t id = 0, const char* charID = "", const char* language = "ENU") {
        // The returned pointer serves only for comparing and for releasing through the cache; the
        // test must not free it itself once it is registered.
        void* p = std::malloc(16);
        ZORCacheAdd(&conn, session, &cc, 0, kType, 16, p, nullptr, id, language, charID);
        return p;
    }
    // On an empty cache the ids, the positions in the vector and the slot numbers all agree: v[i]
    // has id i and sits in slot i. The release tests rely on this.
    std::vector<void*> addMany(int n) {
        std::vector<void*> v;
        for (int i = 0; i < n; ++i) v.push_back(add(i));
        return v;
    }
    // Gives 0 when the block was found and its slot cleared, 1 when no slot holds it.
    int32_t release(void* p) { return ZORCacheFree(&conn, session, &cc, 0, kType, p); }
    _ZOR_STORAGE* find(int32_t id, const char* charID = "", const char* language = "ENU") {
        return ZORCacheSearch(&conn, session, &cc, 0, nullptr, kType, id, language, charID);
    }
    // Registers in the session cache, as the registering calls do.
    void* addToSession(short type, void* p, void* owner = nullptr, int32_t id = 0, int32_t size = 16) {
        // The size passed need not match the block; the dump test registers the session with 600
        // just to see that number printed.
        ZORCacheAdd(&conn, session, &session->ZORCacheControl, 0, type, size, p, owner, id, session->szLanguage, "");
        return p;
    }
};

// --- first insertion, growth -------------------------------------------------------------------

TEST_F(CacheTest, FirstInsertionFillsDefaultsAndInitializes) {
    level(ZOR_TRACE_CACHE_INIT);
    void* p = add();
    EXPECT_EQ(cc.lCacheSize, 1);
    EXPECT_EQ(cc.lCharIDLength, 0);
    // The control starts zeroed, so the settings from here to the check frequency are the defaults
    // that the first insertion filled in.
    EXPECT_EQ(cc.lInitialStorageSize, 20);
    EXPECT_EQ(cc.lIncrementStorageSize, 50);
    EXPECT_EQ(cc.lReduceWhenSparsePercent, 10);
    EXPECT_EQ(cc.lReduceWhenSparseRows, 200);
    EXPECT_EQ(cc.lReduceCheckFrequency, 10);
    ASSERT_NE(cc.pZORCache, nullptr);
    EXPECT_EQ(list().lArraySize, 20);
    // lFirstAvailable is the lowest free slot and lLastUsed the highest occupied one. An empty
    // list also has lLastUsed 0, so only lFirstAvailable, 1 here and 0 there, tells one entry from
    // none.
    EXPECT_EQ(list().lFirstAvailable, 1);
    EXPECT_EQ(list().lLastUsed, 0);
    // The list's own countdown to the next compaction check starts at lReduceCheckFrequency.
    EXPECT_EQ(list().lReduceCheckCount, 10);
    EXPECT_EQ(slot(0)->pStructure, p);
    EXPECT_STREQ(slot(0)->chLanguageCode, "ENU");
    EXPECT_TRUE(slotIsZero(slot(1)));
    EXPECT_EQ(trace(), entry("ZORCacheAdd", "Initialize"));
}

TEST_F(CacheTest, DefaultsFillOnlyZeroFields) {
    struct Case {
        const char* name;
        std::function<void(_ZOR_CACHE_CONTROL&)> preset;
        // Positional order: list pointer, list count, character-id length, initial size,
        // increment, log level, sparse percent, sparse rows, check frequency. A field inserted in
        // the structure shifts every row of the table.
        _ZOR_CACHE_CONTROL expected;  // settings after the first insertion (pZORCache ignored)
        int32_t arraySize, reduceCount;
        std::string traceText;  // written at trace level 0
    };
    // The limit is the 40-byte character-id area of a slot. Lengths 40 and 41 test both sides of
    // it, and the message is expected even with tracing off.
    const std::string cut = entry("ZORCacheAdd", "Error") + "   Cache control character max length is 40 \n";
    // Zero means "not set" and takes the default. A negative value counts as set, so a check
    // frequency of -1 survives and is copied into the list's countdown.
    const Case cases[] = {
        {"initial size kept", [](auto& c) { c.lInitialStorageSize = 5; }, {nullptr, 1, 0, 5, 50, 0, 10, 200, 10}, 5, 10, ""},
        {"char id 8 kept", [](auto& c) { c.lCharIDLength = 8; }, {nullptr, 1, 8, 20, 50, 0, 10, 200, 10}, 20, 10, ""},
        {"char id 64 cut", [](auto& c) { c.lCharIDLength = 64; }, {nullptr, 1, 40, 20, 50, 0, 10, 200, 10}, 20, 10, cut},
        {"char id 41 cut", [](auto& c) { c.lCharIDLength = 41; }, {nullptr, 1, 40, 20, 50, 0, 10, 200, 10}, 20, 10, cut},
        {"char id 40 kept", [](auto& c) { c.lCharIDLength = 40; }, {nullptr, 1, 40, 20, 50, 0, 10, 200, 10}, 20, 10, ""},
        {"check off", [](auto& c) { c.lReduceCheckFrequency = -1; }, {nullptr, 1, 0, 20, 50, 0, 10, 200, -1}, 20, -1, ""},
        {"log level untouched", [](auto& c) { c.lLogLevel = 7; c.lReduceWhenSparseRows = 3; },
         {nullptr, 1, 0, 20, 50, 7, 10, 3, 10}, 20, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The release also resets the settings to zero; otherwise the length of 40 left by one
        // case would still be there in the next, which expects 0.
        releaseCache(&cc);
        clearTrace();
        c.preset(cc);
        add();
        // The list pointer differs from run to run, so it is cleared in a copy, which leaves the
        // cache itself intact for the checks on the list below.
        _ZOR_CACHE_CONTROL got = cc;
        got.pZORCache = nullptr;
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0);
        EXPECT_EQ(list().lArraySize, c.arraySize);
        EXPECT_EQ(list().lReduceCheckCount, c.reduceCount);
        EXPECT_EQ(trace(), c.traceText);
    }
}

TEST_F(CacheTest, TwentiethInsertionGrowsTo70KeepingTheSlots) {
    level(ZOR_TRACE_CACHE_DETAIL);
    std::vector<void*> p = addMany(19);
    EXPECT_EQ(list().lArraySize, 20);
    EXPECT_EQ(list().lFirstAvailable, 19);
    // The 20th entry takes slot 19, the last one, and the list grows in that same call, not in the
    // next. After every insertion there is thus at least one free slot for lFirstAvailable to
    // point at: 20 of 70 here.
    p.push_back(add(19));
    EXPECT_EQ(list().lArraySize, 70);
    EXPECT_EQ(list().lFirstAvailable, 20);
    EXPECT_EQ(list().lLastUsed, 19);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(slot(i)->pStructure, p[i]) << i;
        EXPECT_EQ(slot(i)->lStructureID, i) << i;
    }
    for (int i = 20; i < 70; ++i) EXPECT_TRUE(slotIsZero(slot(i))) << i;

    std::string expected;
    for (int i = 1; i <= 20; ++i) {
        // The growth is reported before the entry's own line. The sizes are slots times 80 bytes:
        // 20 * 80 = 1600 and 70 * 80 = 5600.
        if (i == 20) {
            expected += entry("ZORCacheAdd",
                              "Enlarge cache list 0 from 20 to 70 entries                 (1600 - 5600 bytes)\n");
        }
        expected += entry("ZORCacheAdd", "CacheList 0  Available " + std::to_string(i) + "  LastUsed " +
                                             std::to_string(i - 1) + "\n");
    }
    EXPECT_EQ(trace(), expected);
}

// --- release -----------------------------------------------------------------------------------

TEST_F(CacheTest, ReleasingSlot3Of10ReusesItFirst) {
    std::vector<void*> p = addMany(10);
    // A release in the middle lowers lFirstAvailable to 3 but leaves lLastUsed at 9, since slot 9
    // is still occupied.
    EXPECT_EQ(release(p[3]), 0);
    EXPECT_EQ(list().lFirstAvailable, 3);
    EXPECT_EQ(list().lLastUsed, 9);
    EXPECT_TRUE(slotIsZero(slot(3)));
    void* q = add(42);
    EXPECT_EQ(slot(3)->pStructure, q);
    // After filling the hole the search for the next free slot has to pass the occupied slots 4 to
    // 9, so it ends at 10 and not at 4.
    EXPECT_EQ(list().lFirstAvailable, 10);
    EXPECT_EQ(list().lLastUsed, 9);
}

TEST_F(CacheTest, ReleasesTrimLastUsed) {
    struct Case {
        const char* name;
        int entries;
        std::vector<int> releases;  // slot numbers, in order
        int32_t firstAvailable, lastUsed;
    };
    // Releasing the highest entry moves lLastUsed down over any empty slots beneath it. With {8,
    // 9}, releasing 8 leaves it at 9, then releasing 9 passes the empty slot 8 and stops at 7. In
    // the last case it also passes the early gap at slot 2 and stops at 1. With nothing left it
    // stops at 0 and does not become negative.
    const Case cases[] = {
        {"last slot", 10, {9}, 9, 8},
        {"below a free slot", 10, {8, 9}, 8, 7},
        {"middle keeps last", 10, {5}, 5, 9},
        {"every slot", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
        {"every slot from the top", 10, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0, 0},
        {"the only slot", 1, {0}, 0, 0},
        {"gap left below", 10, {2, 9, 8, 7, 6, 5, 4, 3}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseCache(&cc);
        std::vector<void*> p = addMany(c.entries);
        for (int s : c.releases) EXPECT_EQ(release(p[s]), 0) << s;
        EXPECT_EQ(list().lFirstAvailable, c.firstAvailable);
        EXPECT_EQ(list().lLastUsed, c.lastUsed);
    }
}

TEST_F(CacheTest, EntryWithIdMinusOneIsClearedButNotReleased) {
    static char wholeList[16];  // not a heap block: releasing it would be caught at once
    // Calls the cache directly because add() would register a heap block, and this test needs one
    // that must not be freed. Id -1 marks such an entry.
    ZORCacheAdd(&conn, session, &cc, 0, kType, 16, wholeList, nullptr, -1, "ENU", "");
    add(5);
    level(ZOR_TRACE_CACHE_DETAIL);
    EXPECT_EQ(release(wholeList), 0);
    EXPECT_TRUE(slotIsZero(slot(0)));
    EXPECT_EQ(list().lFirstAvailable, 0);
    // The entry added second keeps slot 1 occupied, so lLastUsed stays at 1 while slot 0 becomes
    // the first free one.
    EXPECT_EQ(list().lLastUsed, 1);
    EXPECT_EQ(trace(), entry("ZORCacheFree", "First available 0"));  // no "Free 0 at"
    // The slot was zeroed by the first release, so the pointer is no longer found.
    EXPECT_EQ(release(wholeList), 1);
}

TEST_F(CacheTest, OwnerReleasesWhatItOwnsButNeverTheSession) {
    void* ui = addToSession(ZOR_STRUCTID_USERINFO, std::malloc(64));
    // The session is registered with the user-info block as its owner, so releasing that block
    // reaches this entry too and has to skip it.
    addToSession(ZOR_STRUCTID_SESSION, session, ui, 0, sizeof *session);
    void* privs = addToSession(ZOR_STRUCTID_PRIVCODE, std::malloc(32), ui);
    void* other = addToSession(kType, std::malloc(16));
    _ZOR_CACHE_CONTROL& sc = session->ZORCacheControl;

    _ZORRC_STRUCT rc{};
    // One call clears slot 0 for the block itself and slot 2 for the entry that names it as owner.
    // Slot 3 has no owner and stays.
    EXPECT_EQ(ZORFree(&conn, session, ui, &rc), 0);
    EXPECT_TRUE(slotIsZero(slotOf(sc, 0)));
    EXPECT_EQ(slotOf(sc, 1)->pStructure, session);
    EXPECT_EQ(slotOf(sc, 1)->pOwningStruct, ui);  // untouched, stale owner and all
    EXPECT_TRUE(slotIsZero(slotOf(sc, 2)));
    EXPECT_EQ(slotOf(sc, 3)->pStructure, other);
    EXPECT_EQ(sc.pZORCache[0].lFirstAvailable, 0);
    EXPECT_EQ(sc.pZORCache[0].lLastUsed, 3);
    (void)privs;

    // A block that is no longer registered gives 1, even though the session's slot still names it
    // as owner.
    EXPECT_EQ(ZORFree(&conn, session, ui, &rc), 1);
    // The session is registered and would be found by its address, yet the call refuses it with 1
    // and leaves the slot as it is.
    EXPECT_EQ(ZORFree(&conn, session, session, &rc), 1);
    EXPECT_EQ(slotOf(sc, 1)->pStructure, session);
    // Releasing slot 3 moves lLastUsed down past slot 2, emptied earlier, to slot 1.
    EXPECT_EQ(ZORFree(&conn, session, other, &rc), 0);
    EXPECT_EQ(sc.pZORCache[0].lLastUsed, 1);  // the session's slot is the last used one
}

// --- ZORFree -----------------------------------------------------------------------------------

TEST_F(CacheTest, ZORFreeWritesOnlyLRC) {
    void* p = addToSession(kType, std::malloc(16));
    addToSession(kType, std::malloc(16));
    char appl[4];
    // Every field gets a different value, so a field that is cleared, overwritten or swapped with
    // another shows up in the comparison.
    const _ZORRC_STRUCT filled{11, 22, 33, 44, &appl[0], 55, &appl[1], 66, 77, appl, 88};
    struct Step {
        void* pointer;
        int32_t expected;
    };
    int unregistered;
    // Covers an address that was not registered, a registered block, the same block a second time,
    // and null. The failing ones must only compare the address, since it points to a local
    // variable, to freed memory or nowhere.
    const Step steps[] = {{&unregistered, 1}, {p, 0}, {p, 1}, {nullptr, 1}};
    for (const Step& s : steps) {
        _ZORRC_STRUCT rc = filled;
        EXPECT_EQ(ZORFree(&conn, session, s.pointer, &rc), s.expected);
        _ZORRC_STRUCT want = filled;
        want.lRC = s.expected;
        EXPECT_TRUE(sameBlock(rc, want));
    }
}

TEST_F(CacheTest, BadHandlesLeaveBlockAndCachesAlone) {
    void* p = addToSession(kType, std::malloc(16));
    conn.pGlobalCacheControl = &cc;
    void* q = add(1);
    // Copied after the cache pointer was set, so the wrong connection still leads to a filled
    // cache. Only the check of the structure id keeps a flush from emptying it.
    _ZORCONNECTSTRUCT wrongConn = conn;
    wrongConn.lStructID = ZOR_STRUCTID_SESSION;
    _ZOR_STRUCT_SESSION wrongSession{};
    wrongSession.lStructID = ZOR_STRUCTID_CONNECTION;
    struct Case {
        const char* name;
        void* connection;
        void* session;
        bool withBlock;
        int32_t code;
    };
    // The second row fixes the order of the checks: with both the connection and the block null,
    // the connection error is the one returned.
    const Case cases[] = {
        {"null connection", nullptr, session, true, ZOR_RC_INVALID_CONNECTION_PTR},
        {"null connection, null block", nullptr, session, false, ZOR_RC_INVALID_CONNECTION_PTR},
        {"connection id", &wrongConn, session, true, ZOR_RC_INVALID_CONNECTION_ID},
        {"null session", &conn, nullptr, true, ZOR_RC_INVALID_SESSION_PTR},
        {"session id", &conn, &wrongSession, true, ZOR_RC_INVALID_SESSION_ID},
        {"null block", &conn, session, false, ZOR_RC_INVALID_RC_STRUCT},
    };
    const _ZORRC_STRUCT filled{1, 2, 3, 4, nullptr, 5, nullptr, 6, 7, nullptr, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _ZORRC_STRUCT rc = filled;
        _ZORRC_STRUCT* block = c.withBlock ? &rc : nullptr;
        EXPECT_EQ(ZORFree(c.connection, c.session, p, block), c.code);
        ZORCacheFlush(c.connection, c.session, block);
        // ZORCacheShow accepts a null block, so with good handles it would write a dump and create
        // the trace file that must not exist at the end.
        if (c.code != ZOR_RC_INVALID_RC_STRUCT) ZORCacheShow(c.connection, c.session, block);
        // With a bad handle the code comes back only as the return value; not even lRC is written
        // to the caller's block.
        EXPECT_TRUE(sameBlock(rc, filled));
        EXPECT_EQ(slotOf(session->ZORCacheControl, 0)->pStructure, p);
        EXPECT_EQ(slot(0)->pStructure, q);
    }
    // A refused call writes neither to the connection's trace file nor to ZOR.LOG.
    EXPECT_FALSE(zortest::fileExists(dir.file("cache.log")));
    EXPECT_FALSE(zortest::fileExists(dir.file("ZOR.LOG")));
}

// --- search ------------------------------------------------------------------------------------

TEST_F(CacheTest, CharacterIdSearches) {
    // Default: no character-id area, so a search by character id finds nothing.
    void* p = add(5, "ABC");
    EXPECT_EQ(find(5, "ABC"), nullptr);
    EXPECT_EQ(find(5, ""), slot(0));
    // A null character id is treated like an empty one: the search goes by the numeric id.
    EXPECT_EQ(find(5, nullptr), slot(0));
    EXPECT_EQ(find(6, ""), nullptr);
    (void)p;

    releaseCache(&cc);
    // The length has to be set while the cache is still empty, so that both entries below are
    // stored with it.
    cc.lCharIDLength = 8;
    add(1, "ABC");
    add(2, "0123456789");
    // A short id is filled up with zero bytes to the set length; one that is too long is cut to
    // its first eight characters.
    EXPECT_EQ(std::memcmp(charAreaOf(slot(0)), "ABC\0\0\0\0\0", 8), 0);
    EXPECT_EQ(std::memcmp(charAreaOf(slot(1)), "01234567", 8), 0);
    struct Case {
        const char* charID;
        int32_t id;
        int expectedSlot;  // -1: nothing
    };
    // Character ids must match whole: neither the shorter "AB" nor the longer "ABCD" finds the
    // stored "ABC", although numeric id 1 would fit.
    const Case cases[] = {
        {"ABC", 99, 0},       // the id plays no part
        {"AB", 1, -1},        {"ABCD", 1, -1},
        {"01234567", 0, 1},   // as stored: cut to the area
        {"0123456789", 2, -1}, // longer than any stored id
        {"", 2, 1},           // by id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charID);
        EXPECT_EQ(find(c.id, c.charID), c.expectedSlot < 0 ? nullptr : slot(c.expectedSlot));
    }
}

TEST_F(CacheTest, ExportedSearchIgnoresLanguageAndKeys) {
    add(7, "", "ENU");
    add(8, "", "ENGLISH");
    EXPECT_EQ(find(7, "", "DEU"), slot(0));
    EXPECT_EQ(find(7, "", nullptr), slot(0));
    // The language code is cut to three characters when it is stored.
    EXPECT_STREQ(slot(1)->chLanguageCode, "ENG");

    // Entries made with an extended key answer only an equal key; the exported search sees them all.
    const CacheKey alice = CacheKey::forList("ALICE", "ENU").number(3);
    void* block = std::malloc(16);
    // Registers under id 9, which all the searches with a wrong key below also use, so that the
    // key alone decides the result.
    ASSERT_TRUE(cacheAdd(&conn, session, &cc, 0, kType, 16, block, nullptr, 9, "ENU", "", &alice));
    EXPECT_STREQ(slotKey(slot(2)), alice.bytes().c_str());
    // Each key differs from the stored one in a single respect: user, language, number, or no
    // number at all. The last one joins to the same letters, ALICEENU, so the key has to keep the
    // boundaries between its parts.
    const CacheKey misses[] = {
        CacheKey::forList("BOB", "ENU").number(3),
        CacheKey::forList("ALICE", "DEU").number(3),
        CacheKey::forList("ALICE", "ENU").number(4),
        CacheKey::forList("ALICE", "ENU"),
        CacheKey::forList("ALICEE", "NU").number(3),  // same letters, other split
    };
    for (const CacheKey& k : misses) EXPECT_EQ(cacheSearch(&conn, session, &cc, 0, kType, 9, "", &k), nullptr);
    EXPECT_EQ(cacheSearch(&conn, session, &cc, 0, kType, 9, "", &alice), slot(2));
    EXPECT_EQ(cacheSearch(&conn, session, &cc, 0, kType, 7, "", &alice), nullptr);  // no key: no match
    EXPECT_EQ(find(9, "", "XYZ"), slot(2));
}

TEST_F(CacheTest, NullLanguageRegistersNothing) {
    level(ZOR_TRACE_CACHE_INIT);
    void* p = std::malloc(16);
    ZORCacheAdd(&conn, session, &cc, 0, kType, 16, p, nullptr, 1, nullptr, "");
    // The list is set up before the language is checked, so the refused call still leaves an
    // initialized, empty cache behind.
    ASSERT_NE(cc.pZORCache, nullptr);
    EXPECT_EQ(list().lArraySize, 20);
    EXPECT_EQ(list().lFirstAvailable, 0);
    EXPECT_EQ(list().lLastUsed, 0);
    EXPECT_TRUE(slotIsZero(slot(0)));
    EXPECT_EQ(trace(), entry("ZORCacheAdd", "Initialize") + entry("ZORCacheAdd", "Error") +
                           "   Pointer to language code is null\n");
    // Nothing was registered, so the block still belongs to the caller.
    std::free(p);
}

// --- compaction --------------------------------------------------------------------------------

TEST_F(CacheTest, TwoHundredSparseReleasesCompactTheList) {
    std::vector<void*> p = addMany(500);
    // 20 slots plus ten growths of 50 make 520.
    ASSERT_EQ(list().lArraySize, 520);
    for (int s = 0; s < 398; s += 2) ASSERT_EQ(release(p[s]), 0);  // 199 releases: not yet
    EXPECT_EQ(list().lFirstAvailable, 0);
    EXPECT_EQ(list().lLastUsed, 499);
    // The countdown starts at 10 and drops by one per release, and at 0 the list is checked and
    // the countdown starts again. After 199 releases 19 checks have passed, all with fewer than
    // 200 free slots, and nine more releases leave 1.
    EXPECT_EQ(list().lReduceCheckCount, 1);

    // Tracing is switched on only now, so the trace holds nothing but the release that triggers
    // the compaction.
    level(ZOR_TRACE_CACHE);
    clearTrace();
    ASSERT_EQ(release(p[398]), 0);  // 200 free below slot 499: 200 * 100 / 499 = 40 percent
    // 500 entries less 200 released leave 300, in slots 0 to 299 without a gap.
    EXPECT_EQ(list().lFirstAvailable, 300);
    EXPECT_EQ(list().lLastUsed, 299);
    EXPECT_EQ(list().lReduceCheckCount, 10);
    for (int k = 0; k < 300; ++k) {
        // Compaction keeps the order. The odd entries 1 to 399 fill slots 0 to 199, and the
        // untouched entries 400 to 499 follow in slots 200 to 299: slot 1 holds p[3], slot 200
        // holds p[400].
        void* expected = k < 200 ? p[2 * k + 1] : p[400 + (k - 200)];
        ASSERT_EQ(slot(k)->pStructure, expected) << k;
    }
    for (int k = 300; k < 520; ++k) ASSERT_TRUE(slotIsZero(slot(k))) << k;
    EXPECT_EQ(trace(), entry("ZORCacheFree", "Entry - List 0 Type 1030 Storage " + hex(p[398])) +
                           entry("ZORCacheCompress", "Entry") +
                           entry("ZORCacheCompress",
                                 "Free slots 200   Percent free 40   Trigger slots:   200  Trigger percent  10\n"));
    void* q = add(1000);
    EXPECT_EQ(slot(300)->pStructure, q);
}

TEST_F(CacheTest, CompressNeedsBothThresholdsAndMovesCharacterIds) {
    cc.lCharIDLength = 8;
    cc.lReduceWhenSparseRows = 3;
    // Reaching the limit is enough: five free slots give 5 * 100 / 9 = 55 in whole numbers, and
    // that already compacts.
    cc.lReduceWhenSparsePercent = 55;
    cc.lReduceCheckFrequency = -1;  // compress only when called
    std::vector<void*> p;
    for (int i = 0; i < 10; ++i) p.push_back(add(i, ("id" + std::to_string(i)).c_str()));
    struct Step {
        int release;
        bool compacted;
    };
    // Free slots below lLastUsed 9, percent of the 9 slots below it: 1 (11), 2 (22), 3 (33: enough
    // slots, too few percent), 4 (44), 5 (55: compacted).
    const Step steps[] = {{0, false}, {2, false}, {4, false}, {6, false}, {8, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.release);
        ASSERT_EQ(release(p[s.release]), 0);
        ZORCacheCompress(&conn, session, &cc, &list());
        // Until the compaction lFirstAvailable stays at 0, because slot 0 was released first.
        // Afterwards the five remaining entries fill slots 0 to 4.
        EXPECT_EQ(list().lFirstAvailable, s.compacted ? 5 : 0);
        EXPECT_EQ(list().lLastUsed, s.compacted ? 4 : 9);
    }
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(slot(k)->pStructure, p[2 * k + 1]);
        // Numeric id 0 belongs to a released entry and plays no part here. The search succeeds
        // only if the character id moved together with its record: "id3" must now be in slot 1.
        EXPECT_EQ(find(0, ("id" + std::to_string(2 * k + 1)).c_str()), slot(k));
    }
    for (int k = 5; k < 10; ++k) EXPECT_TRUE(slotIsZero(slot(k)));
}

// --- dump, flush, session release --------------------------------------------------------------

TEST_F(CacheTest, ShowWritesEachListPieceByPiece) {
    void* ui = addToSession(ZOR_STRUCTID_USERINFO, std::malloc(100), nullptr, 0, 100);
    void* gone = addToSession(kType, std::malloc(16));
    addToSession(ZOR_STRUCTID_SESSION, session, ui, 0, 600);
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORFree(&conn, session, gone, &rc), 0);  // slot 1 is empty and not shown

    cc.lCharIDLength = 20;
    conn.pGlobalCacheControl = &cc;
    void* row = std::malloc(16);
    ZORCacheAdd(&conn, session, &cc, 0, kType, 16, row, nullptr, 42, "ENU", "ABCDEFGHIJKLMNOPQRST");

    // The header gives the first free slot (1, just emptied) and the last used one (2). Entries
    // keep their slot numbers, so the list goes from 0 to 2, and the final address on each line is
    // the owner's.
    const std::string sessionPart =
        entry("ZORCacheShow", "Session cache\n  Cache list    0 Size: 20  Next:    1  Last:    2\n"
                              "  Entry    0 Type 1002, size 000100 ID 00000000  " + hex8(ui) + " " + hex8(nullptr) +
                                  "\n"
                                  "  Entry    2 Type 1001, size 000600 ID 00000000  " + hex8(session) + " " +
                                  hex8(ui) + "\n   ");
    // The stored character id has 20 characters, but the dump shows just the first 16, up to P.
    const std::string connectionPart =
        entry("ZORCacheShow", "Connection cache\n  Cache list    0 Size: 20  Next:    1  Last:    0\n"
                              "  Entry    0 Type 1030, size 000016 ID 00000042 ABCDEFGHIJKLMNOP " + hex8(row) + " " +
                                  hex8(nullptr) + "\n   ");
    // The dump is written although the trace level is 0, and no result block is needed.
    ZORCacheShow(&conn, session, nullptr);
    EXPECT_EQ(trace(), sessionPart + connectionPart);

    clearTrace();
    conn.pGlobalCacheControl = nullptr;
    ZORCacheShow(&conn, session, nullptr);
    EXPECT_EQ(trace(), sessionPart);
}

TEST_F(CacheTest, FlushEmptiesTheDatabaseCacheAndTheNextInsertionStartsAgain) {
    conn.pGlobalCacheControl = &cc;
    // 25 entries push the list to 70 slots, so the size of 20 after the flush shows that it starts
    // again from the initial size.
    for (int i = 0; i < 25; ++i) add(i);
    // The same block stands in two slots under different ids, so the flush must not free it once
    // per slot.
    void* twice = add(100);
    ZORCacheAdd(&conn, session, &cc, 0, kType, 16, twice, nullptr, 101, "ENU", "");  // released once
    void* whole = std::malloc(64);
    ZORCacheAdd(&conn, session, &cc, 0, kType, 64, whole, nullptr, -1, "ENU", "");  // owned: released
    const CacheKey key = CacheKey::forList("ALICE", "ENU");
    // The cache makes its own copy of the four bytes, terminator included, because a string
    // literal could not be freed. The key belongs to the entry and has to go with it.
    ASSERT_NE(cacheAddCopy(&conn, session, &cc, 0, kType, "row", 4, 7, "ENU", "", &key), nullptr);
    _ZOR_CACHE_LIST* lists = cc.pZORCache;

    level(ZOR_TRACE_CACHE | ZOR_TRACE_CACHE_INIT);
    _ZORRC_STRUCT rc{1, 2, 3, 4, nullptr, 5, nullptr, 6, 7, nullptr, 8};
    ZORCacheFlush(&conn, session, &rc);
    // The whole block is reset, not just lRC, unlike ZORFree, which writes lRC alone.
    EXPECT_TRUE(sameBlock(rc, _ZORRC_STRUCT{}));
    // The flush keeps the list array and the settings and drops only the slot storage. A later
    // search must therefore cope with a list that has no storage.
    EXPECT_EQ(cc.pZORCache, lists);
    EXPECT_EQ(cc.lInitialStorageSize, 20);
    EXPECT_EQ(list().pZORStorage, nullptr);
    EXPECT_EQ(list().lFirstAvailable, 0);
    EXPECT_EQ(list().lLastUsed, 0);
    EXPECT_EQ(list().lUnused, 0);
    EXPECT_EQ(find(3), nullptr);

    void* again = add(3);
    EXPECT_EQ(slot(0)->pStructure, again);
    EXPECT_EQ(list().lArraySize, 20);
    EXPECT_EQ(list().lFirstAvailable, 1);
    // "Initialize" appears again because the slot storage has to be allocated anew, although the
    // list array was still there.
    EXPECT_EQ(trace(), entry("ZORCacheFlush", "ZORCacheFlush") +
                           entry("ZORCacheAdd", "Entry - Cache " + hex(&cc) + " List 0 Type 1030 ID 3 size 16 Storage " +
                                                    hex(again) + "               Owner 0") +
                           entry("ZORCacheAdd", "Initialize"));

    // A connection without a per-database cache: nothing to flush, the block still says 0.
    conn.pGlobalCacheControl = nullptr;
    rc.lRC = 9;
    ZORCacheFlush(&conn, session, &rc);
    EXPECT_EQ(rc.lRC, 0);
}

TEST_F(CacheTest, ExactTracesOfAddSearchAndFree) {
    level(ZOR_TRACE_CACHE | ZOR_TRACE_CACHE_DETAIL);
    void* p = std::malloc(16);
    // List number 3 appears in the trace only: the entry lands in the first list, as slot(0) reads
    // list 0 and is what the search returns.
    ZORCacheAdd(&conn, session, &cc, 3, kType, 16, p, nullptr, 5, "ENU", "");
    EXPECT_EQ(ZORCacheSearch(&conn, session, &cc, 3, nullptr, kType, 5, "ENU", ""), slot(0));
    EXPECT_EQ(ZORCacheSearch(&conn, session, &cc, 3, nullptr, kType, 6, "ENU", ""), nullptr);  // silent
    EXPECT_EQ(ZORCacheFree(&conn, session, &cc, 3, kType, p), 0);
    EXPECT_EQ(ZORCacheFree(&conn, session, &cc, 3, kType, p), 1);
    // A control without any list gives 1 as well, but adds an error entry, unlike a block that is
    // merely not found.
    _ZOR_CACHE_CONTROL empty{};
    EXPECT_EQ(ZORCacheFree(&conn, session, &empty, 3, kType, p), 1);

    const std::string free = entry("ZORCacheFree", "Entry - List 3 Type 1030 Storage " + hex(p));
    // The entry line of ZORCacheFree appears three times, once per call. Only the first is
    // followed by the details of a release, the second stands alone, and the third is followed by
    // the error.
    EXPECT_EQ(trace(),
              entry("ZORCacheAdd", "Entry - Cache " + hex(&cc) + " List 3 Type 1030 ID 5 size 16 Storage " + hex(p) +
                                       "               Owner 0") +
                  entry("ZORCacheAdd", "CacheList 3  Available 1  LastUsed 0\n") +
                  entry("ZORCacheSearch", "Found type 1030 id 5  address " + hex(p)) + free +
                  entry("ZORCacheFree", "Free 0 at " + hex(p)) + entry("ZORCacheFree", "First available 0") +
                  entry("ZORCacheFree", "Reset last used 0") + free + free + entry("ZORCacheFree", "Error") +
                  "   No cache for type 1030\n");

    // Nothing but the error entry is written at level 0.
    level(0);
    // The file must be gone first, since the check below is for its existence, not its contents.
    clearTrace();
    add(1);
    find(1);
    release(slot(0)->pStructure);
    EXPECT_FALSE(zortest::fileExists(dir.file("cache.log")));
}

TEST_F(CacheTest, ReleaseSessionCacheWalksEverySlot) {
    // Filled in so that the test can see afterwards that the session record was neither freed nor
    // cleared.
    std::strcpy(session->szUserID, "ALICE");
    void* ui = addToSession(ZOR_STRUCTID_USERINFO, std::malloc(64));
    addToSession(ZOR_STRUCTID_SESSION, session, ui);
    void* gone = addToSession(kType, std::malloc(16));
    addToSession(ZOR_STRUCTID_PRIVCODE, std::malloc(32), ui);
    addToSession(ZOR_STRUCTID_LINKED_ITEM, std::malloc(32), nullptr, -1);  // released too
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORFree(&conn, session, gone, &rc), 0);

    releaseSessionCache(&conn, session);
    // One line per slot up to the last used one, in slot order and at trace level 0. The slot
    // emptied above still gets a line, with type 0, and the session gets one although its record
    // is kept.
    EXPECT_EQ(trace(), entry("ZORLogoff", "Free Structure 1002 ") + entry("ZORLogoff", "Free Structure 1001 ") +
                           entry("ZORLogoff", "Free Structure 0 ") + entry("ZORLogoff", "Free Structure 1004 ") +
                           entry("ZORLogoff", "Free Structure 1025 "));
    const _ZOR_CACHE_CONTROL zero{};
    // The control returns to all zeros, settings included, so a second release finds nothing to
    // do; TearDown depends on that.
    EXPECT_EQ(std::memcmp(&session->ZORCacheControl, &zero, sizeof zero), 0);
    EXPECT_EQ(session->lStructID, ZOR_STRUCTID_SESSION);
    EXPECT_STREQ(session->szUserID, "ALICE");

    clearTrace();
    releaseSessionCache(&conn, session);  // an empty cache writes nothing
    EXPECT_EQ(trace(), "");
}

// --- exhausted memory --------------------------------------------------------------------------

TEST_F(CacheTest, FailedAllocationsLeaveTheCacheAsItWas) {
    struct Case {
        const char* name;
        int prepared;  // entries added before
        int allowed;   // allocations that still succeed
        bool keyed;
    };
    // The rows fix the order of allocations. A first insertion takes the list array, then the
    // storage, then the key. The 20th takes the key before it grows the list, so allowing one
    // allocation makes the growth itself fail.
    const Case cases[] = {
        {"list array", 0, 0, false},
        {"storage array", 0, 1, false},
        {"key of the first entry", 0, 2, true},
        {"growth at the 20th entry", 19, 0, false},
        {"key at the 20th entry", 19, 0, true},
        {"growth after the key", 19, 1, true},
    };
    const CacheKey key = CacheKey::forList("ALICE", "ENU");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseCache(&cc);
        addMany(c.prepared);
        // Taken before the failing call. With no entries prepared it is all zeros, so even the
        // defaults filled in by a first insertion must not remain after a failure.
        const _ZOR_CACHE_CONTROL control = cc;
        _ZOR_CACHE_LIST listBefore{};
        std::string slots;
        if (cc.pZORCache != nullptr) {
            listBefore = list();
            slots.assign(reinterpret_cast<const char*>(list().pZORStorage), list().lArraySize * kSlotBytes);
        }
        void* p = std::malloc(16);
        failCacheAllocationsAfter(c.allowed);
        EXPECT_FALSE(cacheAdd(&conn, session, &cc, 0, kType, 16, p, nullptr, 77, "ENU", "", c.keyed ? &key : nullptr));
        // The limit is lifted before the checks, so that nothing later in the loop runs under it.
        failCacheAllocationsAfter(-1);
        // After a failed insertion the block still belongs to the caller.
        std::free(p);
        EXPECT_EQ(std::memcmp(&cc, &control, sizeof cc), 0);
        if (cc.pZORCache != nullptr) {
            // Includes the storage address: a failed growth must leave the old array in place, not
            // a moved copy of it.
            EXPECT_TRUE(sameList(list(), listBefore));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(list().pZORStorage), list().lArraySize * kSlotBytes),
                      slots);
        }
        EXPECT_EQ(find(77), nullptr);
    }

    // A copy that cannot be registered is not left behind.
    releaseCache(&cc);
    failCacheAllocationsAfter(1);  // the copy, then the list array fails
    EXPECT_EQ(cacheAddCopy(&conn, session, &cc, 0, kType, "row", 4, 1, "ENU", ""), nullptr);
    failCacheAllocationsAfter(-1);
    EXPECT_EQ(cc.pZORCache, nullptr);
}

}  // namespace
