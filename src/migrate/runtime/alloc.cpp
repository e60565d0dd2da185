/*
 * Hands out zero-filled blocks, with two process-wide counters that make chosen calls fail: after
 * failAllocation(2, 1) two calls pass and the third returns null.
 */
#include "alloc.h"

#include <cstdlib>

namespace zormig {

namespace {
int g_skip = 0;
int g_fail = 0;
}  // namespace

void* allocZeroed(size_t count, size_t size) {
    if (g_fail > 0) {
        if (g_skip > 0) {
            --g_skip;
        } else {
            --g_fail;
            return nullptr;
        }
    }
    // Size 0 is tested first, as the division needs a nonzero divisor.
    if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
    return std::calloc(count, size);
}

void seams::failAllocation(int skip, int times) {
    g_skip = skip < 0 ? 0 : skip;
    g_fail = times < 0 ? 0 : times;
}

void seams::clearAllocationFaults() {
    g_skip = 0;
    g_fail = 0;
}

}  // namespace zormig
