#include "runtime/cache.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace zor {

void releaseCache(_ZOR_CACHE_CONTROL* cc) {
    if (!cc) return;
    if (cc->pZORCache) {
        std::unordered_set<void*> released;
        for (int32_t l = 0; l < cc->lCacheSize; ++l) {
            _ZOR_CACHE_LIST* list = &cc->pZORCache[l];
            if (!list->pZORStorage) continue;
            for (int32_t i = 0; i <= list->lLastUsed && i < list->lArraySize; ++i) {
                void* p = calcstorageptr(cc, list, i)->pStructure;
                if (p && released.insert(p).second) std::free(p);
            }
            std::free(list->pZORStorage);
        }
        std::free(cc->pZORCache);
    }
    std::memset(cc, 0, sizeof *cc);
}

}  // namespace zor
