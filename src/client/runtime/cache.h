// The caches: the session cache (what was handed to the application), the per-database cache of
// system definitions and the connection's own cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorclient.h"

namespace zor {

// Bytes between two slots of a storage array: the slot and its character-id area, aligned.
inline size_t storageStride(const _ZOR_CACHE_CONTROL* cc) {
    size_t charIds = cc->lCharIDLength > 0 ? static_cast<size_t>(cc->lCharIDLength) : 0;
    constexpr size_t align = alignof(_ZOR_STORAGE);
    return sizeof(_ZOR_STORAGE) + (charIds + align - 1) / align * align;
}

// Slot i of a list.
inline _ZOR_STORAGE* calcstorageptr(const _ZOR_CACHE_CONTROL* cc, const _ZOR_CACHE_LIST* list, int32_t i) {
    return reinterpret_cast<_ZOR_STORAGE*>(reinterpret_cast<char*>(list->pZORStorage) +
                                           static_cast<size_t>(i) * storageStride(cc));
}

// Releases every structure the cache's entries hold (each once), the storage arrays and the list
// array, and zeroes the control. The control itself is not released.
void releaseCache(_ZOR_CACHE_CONTROL* cc);

}  // namespace zor
