// The cache engine: insertion, search, release, compaction, the cache dump, the flush of the
// per-database cache and ZORFree.
//
// Every cache has one list in practice (lCacheSize 1); the operations work on list 0. A list keeps
// its slots dense from below: every slot under lFirstAvailable is used, lLastUsed is the highest
// slot any walk looks at, and a free slot is all zero bytes.
//
// Addresses in the trace texts ("%x" fields of the entries) are written with "%lx" of the
// address as an unsigned long, so that 64-bit addresses appear whole.
//
// Nothing here throws: trace texts are formatted into fixed buffers (ZORTrace itself swallows a
// failed allocation), and the only std::vector (releasing each structure once) falls back to a
// scan that needs no memory.

#include "runtime/cache.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "runtime/checks.h"
#include "runtime/connect.h"
#include "runtime/seam.h"
#include "runtime/trace.h"

namespace zor {
namespace {

constexpr int32_t kLanguageLength = 3;  // characters of a language code kept in a slot
constexpr int32_t kDefaultCacheSize = 1;
constexpr int32_t kDefaultInitialStorageSize = 20;
constexpr int32_t kDefaultIncrementStorageSize = 50;
constexpr int32_t kDefaultReduceWhenSparsePercent = 10;
constexpr int32_t kDefaultReduceWhenSparseRows = 200;
constexpr int32_t kDefaultReduceCheckFrequency = 10;
constexpr int32_t kReduceCheckOff = -1;
constexpr int32_t kNotOwned = -1;  // entry id: the whole of a list; ZORCacheFree does not release it
constexpr int kShowCharIDLength = 16;

// --- allocation (with the test seam) -----------------------------------------------------------

AllocationSeam cacheSeam;

void* cacheCalloc(size_t count, size_t size) { return cacheSeam.allowed() ? std::calloc(count, size) : nullptr; }
void* cacheMalloc(size_t size) { return cacheSeam.allowed() ? std::malloc(size) : nullptr; }
void* cacheRealloc(void* p, size_t size) { return cacheSeam.allowed() ? std::realloc(p, size) : nullptr; }

// --- trace -------------------------------------------------------------------------------------

unsigned long addr(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// An entry whose first line is the formatted text and that has no pairs.
void traceLine(const void* connection, const char* function, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void traceLine(const void* connection, const char* function, int line, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ZORTrace(connection, function, line, text);
}

// --- slots -------------------------------------------------------------------------------------

char* charArea(_ZOR_STORAGE* s) { return reinterpret_cast<char*>(s) + kCharIDOffset; }
const char* charArea(const _ZOR_STORAGE* s) { return reinterpret_cast<const char*>(s) + kCharIDOffset; }

SlotTail tailOf(const _ZOR_STORAGE* s) {
    SlotTail t;
    std::memcpy(&t, reinterpret_cast<const char*>(s) + kTailOffset, sizeof t);
    return t;
}

void setTail(_ZOR_STORAGE* s, SlotTail t) { std::memcpy(reinterpret_cast<char*>(s) + kTailOffset, &t, sizeof t); }

// Releases what the slot itself owns (its key) and makes it free.
void clearSlot(_ZOR_STORAGE* s) {
    std::free(tailOf(s).key);
    std::memset(static_cast<void*>(s), 0, kStorageStride);
}

_ZOR_STORAGE* slotAt(_ZOR_STORAGE* storage, int32_t i) {
    return reinterpret_cast<_ZOR_STORAGE*>(reinterpret_cast<char*>(storage) + static_cast<size_t>(i) * kStorageStride);
}

// The highest slot a walk of the list may look at, bounded by the array; -1 when it has none.
int32_t lastSlot(const _ZOR_CACHE_LIST* list) {
    if (list->pZORStorage == nullptr || list->lArraySize <= 0) return -1;
    int32_t last = list->lLastUsed < list->lArraySize ? list->lLastUsed : list->lArraySize - 1;
    return last < 0 ? 0 : last;
}

// The character id of a slot as a zero-terminated text of at most `limit` characters.
void copyCharID(const _ZOR_CACHE_CONTROL* cc, const _ZOR_STORAGE* s, int32_t limit, char (&out)[kMaxCharIDLength + 1]) {
    int32_t n = std::min(charIDLength(cc), limit);
    size_t len = strnlen(charArea(s), static_cast<size_t>(n));
    std::memcpy(out, charArea(s), len);
    out[len] = '\0';
}

bool charIDEquals(const _ZOR_CACHE_CONTROL* cc, const _ZOR_STORAGE* s, const char* wanted) {
    const size_t length = static_cast<size_t>(charIDLength(cc));
    if (length == 0) return false;  // a cache without character ids never matches one
    size_t n = strnlen(wanted, length + 1);
    if (n > length) return false;
    const char* area = charArea(s);
    return std::memcmp(area, wanted, n) == 0 && (n == length || area[n] == '\0');
}

// The answers a step works with: its caller's, or those of one probe group of its own over the
// pointers it reads (kNotProbed for one it does not read), made when the first answer is needed.
class Probed {
public:
    Probed(const CacheProbes* given, const void* connection, const void* control, const void* language = kNotProbed,
           const void* charID = kNotProbed)
        : pointers_{connection, control, language, charID}, known_(given != nullptr) {
        if (given != nullptr) a_ = *given;
    }
    // The connection can be read and any of `bits` is set in its client trace level.
    bool traceOn(unsigned bits) const {
        return answers().connection && levelOn(static_cast<const _ZORCONNECTSTRUCT*>(pointers_[0]), bits);
    }
    bool control() const { return answers().control; }
    bool language() const { return answers().language; }
    bool charID() const { return answers().charID; }

private:
    const CacheProbes& answers() const {
        if (!known_) {
            bool bad[4];
            probeEach(pointers_, 4, bad);
            a_ = {!bad[0], !bad[1], !bad[2], !bad[3]};
            known_ = true;
        }
        return a_;
    }
    const void* pointers_[4];
    mutable bool known_;
    mutable CacheProbes a_{};
};

// The first list of a cache, or null when the cache has none (`readable`: the control passed its
// probe).
_ZOR_CACHE_LIST* firstList(_ZOR_CACHE_CONTROL* cc, bool readable) {
    if (!readable || cc->pZORCache == nullptr || cc->lCacheSize < 1) return nullptr;
    return &cc->pZORCache[0];
}

ReleaseObserver releaseObserver = nullptr;

// A block that a slot holds, as the release needs it.
struct Held {
    void* block;
    short type;
    size_t size;  // the registered size
    bool secret() const { return holdsSecret(type); }
};

Held heldBy(const _ZOR_STORAGE* s) {
    return {s->pStructure, s->sStructureType, s->lStructureSize > 0 ? static_cast<size_t>(s->lStructureSize) : 0};
}

// Releases one block: a secret one zeroed over its registered size first; the observer told.
void releaseBlock(const Held& h) {
    if (h.secret() && h.size != 0) explicit_bzero(h.block, h.size);
    if (releaseObserver != nullptr) releaseObserver(h.type, h.block, h.size);
    std::free(h.block);
}

// Releases the structures of the slots 0..last that `take` selects, each distinct block once (a
// block that any of its slots calls secret is wiped). The selection is made before anything is
// released. Without memory for the sorted list, a scan that releases from the top and skips a
// block already held by a lower selected slot does the same.
template <class Take>
void releaseOnce(_ZOR_STORAGE* storage, int32_t last, Take take) {
    try {
        std::vector<Held> blocks;
        for (int32_t i = 0; i <= last; ++i) {
            const _ZOR_STORAGE* s = slotAt(storage, i);
            if (take(s)) blocks.push_back(heldBy(s));
        }
        // A block's secret slot (the largest) first, so that it is the one kept.
        std::sort(blocks.begin(), blocks.end(), [](const Held& a, const Held& b) {
            if (a.block != b.block) return std::less<void*>()(a.block, b.block);
            if (a.secret() != b.secret()) return a.secret();
            return a.size > b.size;
        });
        blocks.erase(std::unique(blocks.begin(), blocks.end(),
                                 [](const Held& a, const Held& b) { return a.block == b.block; }),
                     blocks.end());
        for (const Held& h : blocks) releaseBlock(h);
        return;
    } catch (const std::bad_alloc&) {
    }
    for (int32_t i = last; i >= 0; --i) {
        const _ZOR_STORAGE* s = slotAt(storage, i);
        if (!take(s)) continue;
        Held h = heldBy(s);
        bool heldBelow = false;
        for (int32_t j = 0; j < last + 1 && !heldBelow; ++j) {
            const _ZOR_STORAGE* t = slotAt(storage, j);
            if (j == i || !take(t) || t->pStructure != s->pStructure) continue;
            heldBelow = j < i;
            if (!h.secret() && holdsSecret(t->sStructureType)) h = heldBy(t);
        }
        if (!heldBelow) releaseBlock(h);
    }
}

// Releases every structure of the list (each once) except `keep`, the slots' keys and the storage
// array, and leaves the list without storage.
void releaseList(_ZOR_CACHE_LIST* list, const void* keep) {
    if (list->pZORStorage != nullptr && list->lArraySize > 0) {
        // The whole array, not only up to lLastUsed: the slots above it are free, and nothing
        // registered can be lost even if the list's counters were changed from outside.
        const int32_t top = list->lArraySize - 1;
        releaseOnce(list->pZORStorage, top,
                    [keep](const _ZOR_STORAGE* s) { return s->pStructure != nullptr && s->pStructure != keep; });
        for (int32_t i = 0; i <= top; ++i) std::free(tailOf(slotAt(list->pZORStorage, i)).key);
    }
    std::free(list->pZORStorage);
    list->pZORStorage = nullptr;
    list->lArraySize = 0;
    list->lFirstAvailable = 0;
    list->lLastUsed = 0;
    list->lUnused = 0;
}

// The settings of a control at its first insertion (the defaults go into the fields that are 0)
// and its list array, zeroed; null when the array cannot be had. Nothing is installed.
_ZOR_CACHE_LIST* newListArray(_ZORCONNECTSTRUCT* connection, _ZOR_CACHE_CONTROL& settings) {
    if (settings.lCacheSize == 0) settings.lCacheSize = kDefaultCacheSize;
    if (settings.lInitialStorageSize == 0) settings.lInitialStorageSize = kDefaultInitialStorageSize;
    if (settings.lIncrementStorageSize == 0) settings.lIncrementStorageSize = kDefaultIncrementStorageSize;
    if (settings.lReduceWhenSparsePercent == 0) settings.lReduceWhenSparsePercent = kDefaultReduceWhenSparsePercent;
    if (settings.lReduceWhenSparseRows == 0) settings.lReduceWhenSparseRows = kDefaultReduceWhenSparseRows;
    if (settings.lReduceCheckFrequency == 0) settings.lReduceCheckFrequency = kDefaultReduceCheckFrequency;
    if (settings.lCharIDLength > kMaxCharIDLength) {
        ZORTrace(connection, "ZORCacheAdd", __LINE__, "Error",
                 {tp::label("Cache control character max length is 40 ")});
        settings.lCharIDLength = kMaxCharIDLength;
    }
    if (settings.lCacheSize < 1) return nullptr;
    return static_cast<_ZOR_CACHE_LIST*>(
        cacheCalloc(static_cast<size_t>(settings.lCacheSize), sizeof(_ZOR_CACHE_LIST)));
}

void traceEnlarged(_ZORCONNECTSTRUCT* connection, const Probed& probed, short cacheList, int32_t from, int32_t to) {
    if (!probed.traceOn(ZOR_TRACE_CACHE_DETAIL)) return;
    traceLine(connection, "ZORCacheAdd", __LINE__,
              "Enlarge cache list %d from %d to %d entries                 (%zu - %zu bytes)\n", cacheList, from, to,
              static_cast<size_t>(from) * kStorageStride, static_cast<size_t>(to) * kStorageStride);
}

// A cache whose entries own their blocks whatever their id: a per-database cache, or the
// connection's own.
bool ownsEveryEntry(const _ZORCONNECTSTRUCT* connection, const _ZOR_CACHE_CONTROL* cc) {
    // Only addresses are compared: nothing is read through either pointer.
    return isDatabaseCache(cc) || (connection != nullptr && cc == &connection->ZORCacheControl);
}

void showCache(_ZORCONNECTSTRUCT* connection, const char* title, _ZOR_CACHE_CONTROL* cc) {
    if (CheckPointer(cc, sizeof *cc) != 0 || cc->pZORCache == nullptr) return;
    for (int32_t l = 0; l < cc->lCacheSize; ++l) {
        const _ZOR_CACHE_LIST* list = &cc->pZORCache[l];
        // Each piece is written over the last character of the text before it.
        std::string text = title;
        auto piece = [&text](const std::string& p) {
            if (!text.empty()) text.pop_back();
            text += p;
        };
        piece(format("\n  Cache list %4d Size: %d  Next: %4d  Last: %4d\n   ", l, list->lArraySize,
                     list->lFirstAvailable, list->lLastUsed));
        const int32_t last = lastSlot(list);
        for (int32_t i = 0; i <= last; ++i) {
            const _ZOR_STORAGE* s = slotAt(list->pZORStorage, i);
            if (s->pStructure == nullptr) continue;
            char id[kMaxCharIDLength + 1];
            copyCharID(cc, s, kShowCharIDLength, id);
            piece(format("Entry %4d Type %d, size %.6d ID %.8d %.16s %8lx %8lx\n   ", i, s->sStructureType,
                         s->lStructureSize, s->lStructureID, id, addr(s->pStructure), addr(s->pOwningStruct)));
        }
        ZORTrace(connection, "ZORCacheShow", __LINE__, text.c_str());
    }
}

}  // namespace

// --- secrets ------------------------------------------------------------------------------------

bool holdsSecret(short type) { return type == ZOR_STRUCTID_CONTROL_PARAMS; }

void setReleaseObserver(ReleaseObserver observer) { releaseObserver = observer; }

// --- keys --------------------------------------------------------------------------------------

CacheKey CacheKey::forList(const char* user, const char* language) {
    const PointerProbe probe{user, language};
    return forList(user, !probe.bad(0), language, !probe.bad(1));
}

CacheKey CacheKey::forList(const char* user, bool userReadable, const char* language, bool languageReadable) {
    CacheKey key;
    key.text(user, SIZE_MAX, userReadable).text(language, kLanguageLength, languageReadable);
    return key;
}

CacheKey& CacheKey::text(const char* value, size_t maxLength) {
    return text(value, maxLength, CheckPointer(value, 1) == 0);
}

CacheKey& CacheKey::text(const char* value, size_t maxLength, bool readable) {
    size_t n = readable ? strnlen(value, maxLength) : 0;
    bytes_ += 't';
    bytes_ += std::to_string(n);
    bytes_ += ':';
    if (n > 0) bytes_.append(value, n);
    return *this;
}

CacheKey& CacheKey::number(int64_t value) {
    bytes_ += 'n';
    bytes_ += std::to_string(value);
    bytes_ += ';';
    return *this;
}

const char* slotKey(const _ZOR_STORAGE* slot) { return slot != nullptr ? tailOf(slot).key : nullptr; }

void failCacheAllocationsAfter(int n) { cacheSeam.failAfter(n); }

// --- insertion ---------------------------------------------------------------------------------

bool cacheAdd(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* /*session*/, _ZOR_CACHE_CONTROL* cc,
              short cacheList, short type, int32_t size, void* structure, void* owner, int32_t id,
              const char* language, const char* charID, const CacheKey* key, const CacheProbes* given) {
    static constexpr const char* kFn = "ZORCacheAdd";
    const Probed probed(given, connection, cc, language, charID);
    if (probed.traceOn(ZOR_TRACE_CACHE)) {
        traceLine(connection, kFn, __LINE__,
                  "Entry - Cache %lx List %d Type %d ID %d size %d Storage %lx               Owner %lx", addr(cc),
                  cacheList, type, id, size, addr(structure), addr(owner));
    }
    // A null structure would read as a free slot: there is nothing to register.
    if (!probed.control() || structure == nullptr) return false;

    // Whatever this insertion sets up is made aside and installed only when it can be completed
    // (or, for a null language code, once the set-up itself is complete).
    _ZOR_CACHE_CONTROL settings = *cc;
    _ZOR_CACHE_LIST* newLists = nullptr;
    if (cc->pZORCache == nullptr) {
        newLists = newListArray(connection, settings);
        if (newLists == nullptr) return false;
    }
    _ZOR_CACHE_LIST* list = newLists != nullptr ? &newLists[0] : &cc->pZORCache[0];

    _ZOR_STORAGE* newStorage = nullptr;
    if (list->pZORStorage == nullptr) {
        if (probed.traceOn(ZOR_TRACE_CACHE_INIT)) ZORTrace(connection, kFn, __LINE__, "Initialize");
        if (settings.lInitialStorageSize > 0) {
            newStorage = static_cast<_ZOR_STORAGE*>(
                cacheCalloc(static_cast<size_t>(settings.lInitialStorageSize), kStorageStride));
        }
        if (newStorage == nullptr) {
            std::free(newLists);
            return false;
        }
    }
    auto install = [&] {
        if (newLists != nullptr) {
            *cc = settings;
            cc->pZORCache = newLists;
            newLists = nullptr;
        }
        if (newStorage != nullptr) {
            list->pZORStorage = newStorage;
            list->lArraySize = settings.lInitialStorageSize;
            list->lFirstAvailable = 0;
            list->lLastUsed = 0;
            list->lReduceCheckCount = settings.lReduceCheckFrequency;
            newStorage = nullptr;
        }
    };
    auto discard = [&] {
        std::free(newStorage);
        std::free(newLists);
    };

    if (!probed.language()) {
        install();
        ZORTrace(connection, kFn, __LINE__, "Error", {tp::label("Pointer to language code is null")});
        return false;
    }

    _ZOR_STORAGE* storage = newStorage != nullptr ? newStorage : list->pZORStorage;
    const int32_t arraySize = newStorage != nullptr ? settings.lInitialStorageSize : list->lArraySize;
    const int32_t slot = newStorage != nullptr ? 0 : list->lFirstAvailable;
    if (slot < 0 || slot >= arraySize || slotAt(storage, slot)->pStructure != nullptr) {
        discard();  // the list's counters do not describe its slots: leave it alone
        return false;
    }

    char* keyCopy = nullptr;
    if (key != nullptr) {
        const std::string& k = key->bytes();
        keyCopy = static_cast<char*>(cacheMalloc(k.size() + 1));
        if (keyCopy == nullptr) {
            discard();
            return false;
        }
        std::memcpy(keyCopy, k.c_str(), k.size() + 1);
    }

    // The next free slot above the one to fill; without one the array must grow first, so that a
    // growth that cannot be had leaves the list as it was.
    int32_t next = -1;
    for (int32_t i = slot + 1; i < arraySize; ++i) {
        if (slotAt(storage, i)->pStructure == nullptr) {
            next = i;
            break;
        }
    }
    const int32_t increment = newStorage != nullptr ? settings.lIncrementStorageSize : cc->lIncrementStorageSize;
    int32_t grownSize = arraySize;
    if (next < 0) {
        const int64_t wanted = static_cast<int64_t>(arraySize) + increment;
        _ZOR_STORAGE* grown = nullptr;
        if (increment > 0 && wanted <= std::numeric_limits<int32_t>::max()) {
            grown = static_cast<_ZOR_STORAGE*>(cacheRealloc(storage, static_cast<size_t>(wanted) * kStorageStride));
        }
        if (grown == nullptr) {
            std::free(keyCopy);
            discard();
            return false;
        }
        grownSize = static_cast<int32_t>(wanted);
        std::memset(static_cast<void*>(slotAt(grown, arraySize)), 0, static_cast<size_t>(increment) * kStorageStride);
        if (newStorage != nullptr) newStorage = grown;  // the old block is gone either way
        storage = grown;
        next = arraySize;
    }

    install();
    list->pZORStorage = storage;
    list->lArraySize = grownSize;

    _ZOR_STORAGE* s = slotAt(storage, slot);
    std::memset(static_cast<void*>(s), 0, kStorageStride);
    s->pStructure = structure;
    s->pOwningStruct = owner;
    const int32_t charLength = charIDLength(cc);
    if (charLength > 0 && probed.charID()) {
        std::memcpy(charArea(s), charID, strnlen(charID, static_cast<size_t>(charLength)));
    }
    std::memcpy(s->chLanguageCode, language, strnlen(language, kLanguageLength));
    s->lStructureID = id;
    s->sStructureType = type;
    s->lStructureSize = size;
    setTail(s, SlotTail{keyCopy});

    if (slot > list->lLastUsed) list->lLastUsed = slot;
    list->lFirstAvailable = next;
    if (grownSize != arraySize) traceEnlarged(connection, probed, cacheList, arraySize, grownSize);
    if (probed.traceOn(ZOR_TRACE_CACHE_DETAIL)) {
        traceLine(connection, kFn, __LINE__, "CacheList %d  Available %d  LastUsed %d\n", cacheList,
                  list->lFirstAvailable, list->lLastUsed);
    }
    return true;
}

void* cacheAddCopy(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, _ZOR_CACHE_CONTROL* cc,
                   short cacheList, short type, const void* data, int32_t size, int32_t id, const char* language,
                   const char* charID, const CacheKey* key, const CacheProbes* probed) {
    if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
    void* copy = cacheMalloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (copy == nullptr) return nullptr;
    if (size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
    if (!cacheAdd(connection, session, cc, cacheList, type, size, copy, nullptr, id, language, charID, key, probed)) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

bool cacheReserve(_ZORCONNECTSTRUCT* connection, _ZOR_CACHE_CONTROL* cc, int32_t entries, const CacheProbes* given) {
    if (cc == nullptr || entries < 0) return false;
    const Probed probed(given, connection, kNotProbed);
    if (cc->pZORCache == nullptr) {
        _ZOR_CACHE_CONTROL settings = *cc;
        _ZOR_CACHE_LIST* lists = newListArray(connection, settings);
        if (lists == nullptr) return false;
        *cc = settings;
        cc->pZORCache = lists;
    }
    _ZOR_CACHE_LIST* list = &cc->pZORCache[0];
    if (list->pZORStorage == nullptr) {
        if (probed.traceOn(ZOR_TRACE_CACHE_INIT)) ZORTrace(connection, "ZORCacheAdd", __LINE__, "Initialize");
        if (cc->lInitialStorageSize <= 0) return false;
        auto* storage =
            static_cast<_ZOR_STORAGE*>(cacheCalloc(static_cast<size_t>(cc->lInitialStorageSize), kStorageStride));
        if (storage == nullptr) return false;
        list->pZORStorage = storage;
        list->lArraySize = cc->lInitialStorageSize;
        list->lFirstAvailable = 0;
        list->lLastUsed = 0;
        list->lReduceCheckCount = cc->lReduceCheckFrequency;
    }
    // Every slot below lFirstAvailable is used; an insertion that fills the last free slot grows
    // the array first, so `entries` insertions need one free slot more than that.
    const int32_t first = std::max(list->lFirstAvailable, 0);
    int64_t freeSlots = 0;
    for (int32_t i = first; i < list->lArraySize; ++i) freeSlots += slotAt(list->pZORStorage, i)->pStructure == nullptr;
    if (freeSlots > entries) return true;
    const int64_t increment = cc->lIncrementStorageSize;
    if (increment <= 0) return false;
    const int64_t wanted = list->lArraySize + (entries + 1 - freeSlots + increment - 1) / increment * increment;
    if (wanted > std::numeric_limits<int32_t>::max()) return false;
    auto* grown =
        static_cast<_ZOR_STORAGE*>(cacheRealloc(list->pZORStorage, static_cast<size_t>(wanted) * kStorageStride));
    if (grown == nullptr) return false;
    std::memset(static_cast<void*>(slotAt(grown, list->lArraySize)), 0,
                static_cast<size_t>(wanted - list->lArraySize) * kStorageStride);
    traceEnlarged(connection, probed, 0, list->lArraySize, static_cast<int32_t>(wanted));
    list->pZORStorage = grown;
    list->lArraySize = static_cast<int32_t>(wanted);
    return true;
}

// --- search ------------------------------------------------------------------------------------

_ZOR_STORAGE* cacheSearch(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* /*session*/,
                          _ZOR_CACHE_CONTROL* cc, short /*cacheList*/, short type, int32_t id, const char* charID,
                          const CacheKey* key, const CacheProbes* given) {
    const Probed probed(given, connection, cc, kNotProbed, charID);
    _ZOR_CACHE_LIST* list = firstList(cc, probed.control());
    if (list == nullptr || list->pZORStorage == nullptr) return nullptr;
    const bool byCharID = probed.charID() && charID[0] != '\0';
    const int32_t last = lastSlot(list);
    for (int32_t i = 0; i <= last; ++i) {
        _ZOR_STORAGE* s = slotAt(list->pZORStorage, i);
        if (s->pStructure == nullptr || s->sStructureType != type) continue;
        if (byCharID ? !charIDEquals(cc, s, charID) : s->lStructureID != id) continue;
        if (key != nullptr) {
            const char* k = tailOf(s).key;
            if (k == nullptr || key->bytes() != k) continue;
        }
        if (probed.traceOn(ZOR_TRACE_CACHE)) {
            char shown[kMaxCharIDLength + 1];
            copyCharID(cc, s, kMaxCharIDLength, shown);
            traceLine(connection, "ZORCacheSearch", __LINE__, "Found type %d id %d %s address %lx", s->sStructureType,
                      s->lStructureID, shown, addr(s->pStructure));
        }
        return s;
    }
    return nullptr;
}

// --- release of whole caches -------------------------------------------------------------------

void releaseCache(_ZOR_CACHE_CONTROL* cc) {
    if (cc == nullptr) return;
    if (cc->pZORCache != nullptr) {
        for (int32_t l = 0; l < cc->lCacheSize; ++l) releaseList(&cc->pZORCache[l], nullptr);
        std::free(cc->pZORCache);
    }
    std::memset(cc, 0, sizeof *cc);
}

void releaseSessionCache(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session) {
    if (CheckPointer(session, sizeof *session) != 0) return;
    _ZOR_CACHE_CONTROL* cc = &session->ZORCacheControl;
    if (cc->pZORCache != nullptr) {
        for (int32_t l = 0; l < cc->lCacheSize; ++l) {
            _ZOR_CACHE_LIST* list = &cc->pZORCache[l];
            const int32_t last = lastSlot(list);
            for (int32_t i = 0; i <= last; ++i) {
                const _ZOR_STORAGE* s = slotAt(list->pZORStorage, i);
                const int type = s->pStructure != nullptr ? s->sStructureType : 0;
                traceLine(connection, "ZORLogoff", __LINE__, "Free Structure %d ", type);
            }
            releaseList(list, session);  // the session record is released by the caller, last
        }
        std::free(cc->pZORCache);
    }
    std::memset(cc, 0, sizeof *cc);
}

// --- release of single entries ---------------------------------------------------------------

namespace {

// ZORCacheCompress; `listReadable`: the list passed its probe.
void compress(_ZORCONNECTSTRUCT* pConnection, const Probed& probed, _ZOR_CACHE_CONTROL* pCacheControl,
              _ZOR_CACHE_LIST* pCL, bool listReadable) {
    static constexpr const char* kFn = "ZORCacheCompress";
    if (probed.traceOn(ZOR_TRACE_CACHE)) ZORTrace(pConnection, kFn, __LINE__, "Entry");
    if (!probed.control() || !listReadable) return;
    const int32_t last = lastSlot(pCL);
    const int32_t first = std::max(pCL->lFirstAvailable, 0);
    if (last < 0 || first >= last) return;

    int32_t freeSlots = 0;
    for (int32_t i = first; i < last; ++i) {
        if (slotAt(pCL->pZORStorage, i)->pStructure == nullptr) ++freeSlots;
    }
    const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(freeSlots) * 100 / last);
    if (probed.traceOn(ZOR_TRACE_CACHE)) {
        traceLine(pConnection, kFn, __LINE__,
                  "Free slots %d   Percent free %d   Trigger slots:   %d  Trigger percent  %d\n", freeSlots, percent,
                  pCacheControl->lReduceWhenSparseRows, pCacheControl->lReduceWhenSparsePercent);
    }
    if (percent < pCacheControl->lReduceWhenSparsePercent || freeSlots < pCacheControl->lReduceWhenSparseRows) return;

    // Used slots move down, in order and whole (character id and key included), into the lowest
    // free slots; every slot in [to, from) is free while this runs.
    int32_t to = first;
    for (int32_t from = first; from <= last; ++from) {
        _ZOR_STORAGE* s = slotAt(pCL->pZORStorage, from);
        if (s->pStructure == nullptr) continue;
        if (from != to) {
            std::memcpy(static_cast<void*>(slotAt(pCL->pZORStorage, to)), s, kStorageStride);
            std::memset(static_cast<void*>(s), 0, kStorageStride);
        }
        ++to;
    }
    pCL->lFirstAvailable = to;
    pCL->lLastUsed = to > 0 ? to - 1 : 0;
}

}  // namespace

int32_t cacheFree(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* pSession, _ZOR_CACHE_CONTROL* pCacheControl,
                  short sCacheList, short sStructureType, void* pStructure, const CacheProbes* given) {
    static constexpr const char* kFn = "ZORCacheFree";
    const Probed probed(given, pConnection, pCacheControl);
    if (probed.traceOn(ZOR_TRACE_CACHE)) {
        traceLine(pConnection, kFn, __LINE__, "Entry - List %d Type %d Storage %lx", sCacheList, sStructureType,
                  addr(pStructure));
    }
    _ZOR_CACHE_LIST* list = firstList(pCacheControl, probed.control());
    if (list == nullptr || list->pZORStorage == nullptr) {
        const int16_t type = sStructureType;
        ZORTrace(pConnection, kFn, __LINE__, "Error", {tp::num("No cache for type ", type)});
        return 1;
    }
    if (pStructure == nullptr) return 1;

    // Mark the slots to clear (their owner is no longer needed), so that the selection is made
    // while every block is still there. The session record is never touched here.
    static char cleared;
    void* const mark = &cleared;
    const bool detail = probed.traceOn(ZOR_TRACE_CACHE_DETAIL);
    // Only where a cache may hold what it does not own does the id -1 mark such an entry.
    const bool ownsAll = ownsEveryEntry(pConnection, pCacheControl);
    auto owned = [ownsAll](const _ZOR_STORAGE* s) { return ownsAll || s->lStructureID != kNotOwned; };
    const int32_t last = lastSlot(list);
    int32_t lowest = -1;
    int32_t highest = -1;
    for (int32_t i = 0; i <= last; ++i) {
        _ZOR_STORAGE* s = slotAt(list->pZORStorage, i);
        if (s->pStructure == nullptr || s->pStructure == pSession) continue;
        if (s->pStructure != pStructure && s->pOwningStruct != pStructure) continue;
        s->pOwningStruct = mark;
        if (lowest < 0) lowest = i;
        highest = i;
        if (owned(s) && detail) {
            traceLine(pConnection, kFn, __LINE__, "Free %d at %lx", i, addr(s->pStructure));
        }
    }
    if (lowest < 0) return 1;

    releaseOnce(list->pZORStorage, highest,
                [mark, &owned](const _ZOR_STORAGE* s) { return s->pOwningStruct == mark && owned(s); });
    for (int32_t i = lowest; i <= highest; ++i) {
        _ZOR_STORAGE* s = slotAt(list->pZORStorage, i);
        if (s->pOwningStruct == mark) clearSlot(s);
    }

    if (lowest < list->lFirstAvailable) {
        list->lFirstAvailable = lowest;
        if (detail) traceLine(pConnection, kFn, __LINE__, "First available %d", list->lFirstAvailable);
    }
    if (highest >= list->lLastUsed) {
        int32_t used = 0;
        for (int32_t i = highest - 1; i >= 0; --i) {
            if (slotAt(list->pZORStorage, i)->pStructure != nullptr) {
                used = i;
                break;
            }
        }
        list->lLastUsed = used;
        if (detail) traceLine(pConnection, kFn, __LINE__, "Reset last used %d", list->lLastUsed);
    }

    if (list->lReduceCheckCount != kReduceCheckOff) {
        if (list->lReduceCheckCount > std::numeric_limits<int32_t>::min()) --list->lReduceCheckCount;
        if (list->lReduceCheckCount == 0) {
            if (list->lLastUsed > pCacheControl->lReduceWhenSparseRows) {
                compress(pConnection, probed, pCacheControl, list, /*listReadable=*/true);  // read above
            }
            list->lReduceCheckCount = pCacheControl->lReduceCheckFrequency;
        }
    }
    return 0;
}

}  // namespace zor

using namespace zor;

// --- exported calls ----------------------------------------------------------------------------

extern "C" ZOR_API void ZORCacheAdd(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* pSession,
                                    _ZOR_CACHE_CONTROL* pCacheControl, short sCacheList, short sStructureType,
                                    int32_t lAllocatedSize, void* pAllocatedSpace, void* pOwningStruct,
                                    int32_t lStructureID, const char* chLanguageCode, const char* chStructureID) {
    try {
        cacheAdd(pConnection, pSession, pCacheControl, sCacheList, sStructureType, lAllocatedSize, pAllocatedSpace,
                 pOwningStruct, lStructureID, chLanguageCode, chStructureID);
    } catch (...) {
    }
}

extern "C" ZOR_API _ZOR_STORAGE* ZORCacheSearch(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* pSession,
                                                _ZOR_CACHE_CONTROL* pCacheControl, short sCacheList,
                                                _ZOR_STORAGE* /*pStartSearch*/, short sStructureType,
                                                int32_t lStructureID, const char* /*chLanguageCode*/,
                                                const char* chStructureID) {
    try {
        return cacheSearch(pConnection, pSession, pCacheControl, sCacheList, sStructureType, lStructureID,
                           chStructureID);
    } catch (...) {
        return nullptr;
    }
}

extern "C" ZOR_API int32_t ZORCacheFree(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* pSession,
                                        _ZOR_CACHE_CONTROL* pCacheControl, short sCacheList, short sStructureType,
                                        void* pStructure) {
    return cacheFree(pConnection, pSession, pCacheControl, sCacheList, sStructureType, pStructure);
}

extern "C" ZOR_API void ZORCacheCompress(_ZORCONNECTSTRUCT* pConnection, _ZOR_STRUCT_SESSION* /*pSession*/,
                                         _ZOR_CACHE_CONTROL* pCacheControl, _ZOR_CACHE_LIST* pCL) {
    const PointerProbe probe{pConnection, pCacheControl, pCL};
    const CacheProbes answers{!probe.bad(0), !probe.bad(1), true, true};
    compress(pConnection, Probed(&answers, pConnection, pCacheControl), pCacheControl, pCL, !probe.bad(2));
}

extern "C" ZOR_API void ZORCacheShow(void* hConnection, void* hSession, _ZORRC_STRUCT* /*pRC*/) {
    try {
        if (verifyHandles(hConnection, hSession, nullptr, kCheckConnection | kCheckSession) != 0) return;
        auto* connection = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
        auto* session = static_cast<_ZOR_STRUCT_SESSION*>(hSession);
        showCache(connection, "Session cache ", &session->ZORCacheControl);
        if (connection->pGlobalCacheControl != nullptr) {
            showCache(connection, "Connection cache ", connection->pGlobalCacheControl);
        }
    } catch (...) {
        // The dump is lost; nothing else depends on it.
    }
}

extern "C" ZOR_API void ZORCacheFlush(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    try {
        if (verifyHandles(hConnection, hSession, pRC, kCheckAll) != 0) return;
        auto* connection = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
        if (levelOn(connection, ZOR_TRACE_CACHE)) ZORTrace(connection, "ZORCacheFlush", __LINE__, "ZORCacheFlush");
        _ZOR_CACHE_CONTROL* cc = connection->pGlobalCacheControl;
        if (CheckPointer(cc, sizeof *cc) == 0 && cc->pZORCache != nullptr) {
            // The list array and the settings stay: the next insertion starts a new storage array.
            for (int32_t l = 0; l < cc->lCacheSize; ++l) releaseList(&cc->pZORCache[l], nullptr);
        }
        pRC->lRC = 0;
    } catch (...) {
    }
}

extern "C" ZOR_API int32_t ZORFree(void* hConnection, void* hSession, void* pVoid, _ZORRC_STRUCT* pRC) {
    // The session's cache is probed with the handles (its address is all that is taken before).
    const void* const control[] = {
        hSession != nullptr ? reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(hSession) +
                                                            offsetof(_ZOR_STRUCT_SESSION, ZORCacheControl))
                            : kNotProbed};
    bool controlBad = false;
    const int32_t check = verifyHandles(hConnection, hSession, pRC, kCheckAll, /*clear=*/false, control, &controlBad);
    if (check != 0) return check;
    auto* connection = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
    auto* session = static_cast<_ZOR_STRUCT_SESSION*>(hSession);
    const CacheProbes probed{true, !controlBad, true, true};
    const int32_t rc = cacheFree(connection, session, &session->ZORCacheControl, 0, 0, pVoid, &probed);
    pRC->lRC = rc;
    return rc;
}
