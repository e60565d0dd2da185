// The caches: the session cache (what was handed to the application), the per-database cache of
// system definitions and the connection's own cache.
//
// Slot layout. The slots of a storage array lie kStorageStride bytes apart. Each slot is a
// _ZOR_STORAGE whose character-id area starts at chStorageID and always has room for the longest
// character id (kMaxCharIDLength bytes), whatever lCharIDLength says, so that a control whose
// lCharIDLength is changed after its first insertion still indexes its slots correctly. Behind
// that area every slot carries a hidden tail: the extended search key of the entry (see CacheKey),
// owned by the slot. The exported calls never look at the tail; moving a slot moves its tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorclient.h"

namespace zor {

// Longest character id an entry carries; a longer lCharIDLength is cut at the first insertion.
constexpr int32_t kMaxCharIDLength = 40;

// The hidden part of a slot.
struct SlotTail {
    char* key;  // extended search key (malloc'd, zero-terminated), or null
};

namespace detail {
constexpr size_t roundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }
}  // namespace detail

constexpr size_t kCharIDOffset = offsetof(_ZOR_STORAGE, chStorageID);
constexpr size_t kTailOffset =
    detail::roundUp(kCharIDOffset + static_cast<size_t>(kMaxCharIDLength), alignof(SlotTail));
// Bytes between two slots of a storage array.
constexpr size_t kStorageStride = detail::roundUp(
    kTailOffset + sizeof(SlotTail) > sizeof(_ZOR_STORAGE) ? kTailOffset + sizeof(SlotTail) : sizeof(_ZOR_STORAGE),
    alignof(_ZOR_STORAGE));

// Slot i of a list (the list must have storage and i must lie below lArraySize).
inline _ZOR_STORAGE* calcstorageptr(const _ZOR_CACHE_CONTROL* /*cc*/, const _ZOR_CACHE_LIST* list, int32_t i) {
    return reinterpret_cast<_ZOR_STORAGE*>(reinterpret_cast<char*>(list->pZORStorage) +
                                           static_cast<size_t>(i) * kStorageStride);
}

// Length of the character-id area in use: lCharIDLength bounded to 0..kMaxCharIDLength.
inline int32_t charIDLength(const _ZOR_CACHE_CONTROL* cc) {
    if (cc->lCharIDLength <= 0) return 0;
    return cc->lCharIDLength < kMaxCharIDLength ? cc->lCharIDLength : kMaxCharIDLength;
}

// The parts of a per-database search key beyond type and id: the connect user, the language and
// the filters of the list call (domain, codes, ...). Every part is stored with its kind and
// length, so no two different sequences of parts give the same key.
class CacheKey {
public:
    // A key that starts with the connect user (whole) and the language code (at most 3
    // characters). Null texts count as empty.
    static CacheKey forList(const char* user, const char* language);
    static CacheKey forList(const char* user, bool userReadable, const char* language, bool languageReadable);
    // Appends a text, at most maxLength characters of it (null counts as empty).
    CacheKey& text(const char* value, size_t maxLength = 32767);
    // The same for a text the caller has probed (`readable`: it passed).
    CacheKey& text(const char* value, size_t maxLength, bool readable);
    // Appends a number.
    CacheKey& number(int64_t value);
    const std::string& bytes() const { return bytes_; }
    bool operator==(const CacheKey&) const = default;

private:
    std::string bytes_;
};

// What the caller of a step below probed already: whether the connection (whose trace level the
// step reads), the cache control, the language code and the character id can be read. A step
// given none probes what it reads of them itself, in one group.
struct CacheProbes {
    bool connection;
    bool control;
    bool language;
    bool charID;
};

// ZORCacheAdd with an optional extended key; true when the structure was registered. Nothing
// changes when it was not (null language code, null structure, memory exhausted).
bool cacheAdd(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, _ZOR_CACHE_CONTROL* cc,
              short cacheList, short type, int32_t size, void* structure, void* owner, int32_t id,
              const char* language, const char* charID, const CacheKey* key = nullptr,
              const CacheProbes* probed = nullptr);

// Registers a copy of `size` bytes at `data` (a block of its own, owned by the entry) and returns
// the copy; null when nothing was registered, in which case nothing stays allocated.
void* cacheAddCopy(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, _ZOR_CACHE_CONTROL* cc,
                   short cacheList, short type, const void* data, int32_t size, int32_t id, const char* language,
                   const char* charID, const CacheKey* key = nullptr, const CacheProbes* probed = nullptr);

// Makes room in a cache of the library's own (it is not probed) for `entries` insertions
// (without character ids or keys) that then need no memory: sets the control up as its first
// insertion would and grows the list when it has too few free slots. False when the memory cannot
// be had; the cache then holds nothing more than before, though its set-up may have been done.
bool cacheReserve(_ZORCONNECTSTRUCT* connection, _ZOR_CACHE_CONTROL* cc, int32_t entries,
                  const CacheProbes* probed = nullptr);

// ZORCacheSearch with an optional extended key. Without a key every entry of the type and id (or
// character id) matches, as the exported search does; with a key only entries entered with an
// equal key match.
_ZOR_STORAGE* cacheSearch(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session,
                          _ZOR_CACHE_CONTROL* cc, short cacheList, short type, int32_t id, const char* charID,
                          const CacheKey* key = nullptr, const CacheProbes* probed = nullptr);

// ZORCacheFree.
int32_t cacheFree(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session, _ZOR_CACHE_CONTROL* cc,
                  short cacheList, short type, void* structure, const CacheProbes* probed = nullptr);

// The extended key an entry was entered with, or null.
const char* slotKey(const _ZOR_STORAGE* slot);

// Releases every structure the cache's entries hold (each once, whatever the entry's id), the
// storage arrays and the list array, and zeroes the control. The control itself is not released.
// For the per-database and connection caches, whose entries own their blocks.
void releaseCache(_ZOR_CACHE_CONTROL* cc);

// Ends a session's cache as ZORLogoff does: one "Free Structure %d " entry per slot from 0 to the
// last used slot of every list (empty slots with type 0), whatever the trace level; then every
// registered structure is released, whatever its id, except the session record itself; then the
// storage arrays and the list array. The control is left zero; the session record is untouched
// otherwise.
void releaseSessionCache(_ZORCONNECTSTRUCT* connection, _ZOR_STRUCT_SESSION* session);

// Structures whose blocks hold a secret: the control parameters (the server's encryption key).
// Whatever cache releases such a block (ZORFree, ZORCacheFree, ZORLogoff, a flush) zeroes it over
// its registered size first.
bool holdsSecret(short type);

// Test seam: told of every block a cache releases, just before it is released (after any wipe),
// with the type and the size it was registered with. nullptr (the default): nobody is told.
using ReleaseObserver = void (*)(short type, const void* block, size_t size);
void setReleaseObserver(ReleaseObserver observer);

// Test seam: the cache's own allocations succeed `n` more times and then fail (n < 0: never fail,
// the default).
void failCacheAllocationsAfter(int n);

}  // namespace zor
