// Test helpers that look into a cache's storage array.
#pragma once

#include "runtime/cache.h"
#include "zorclient.h"

namespace zortest {

// Slot i of the first list of a cache.
inline _ZOR_STORAGE* slot(const _ZOR_CACHE_CONTROL* cc, int i) { return zor::calcstorageptr(cc, &cc->pZORCache[0], i); }

// The slots of a cache that hold a structure.
inline int usedSlots(const _ZOR_CACHE_CONTROL* cc) {
    if (!cc || !cc->pZORCache || !cc->pZORCache[0].pZORStorage) return 0;
    int n = 0;
    for (int i = 0; i <= cc->pZORCache[0].lLastUsed; ++i) n += slot(cc, i)->pStructure != nullptr;
    return n;
}

// The used slot of a cache that holds `structure`, or null.
inline const _ZOR_STORAGE* slotHolding(const _ZOR_CACHE_CONTROL* cc, const void* structure) {
    if (!cc || !cc->pZORCache || !cc->pZORCache[0].pZORStorage) return nullptr;
    for (int i = 0; i <= cc->pZORCache[0].lLastUsed; ++i)
        if (slot(cc, i)->pStructure == structure) return slot(cc, i);
    return nullptr;
}

}  // namespace zortest
