// Allocation of the blocks the migration hands out (the control block, the lists of the steps).
//
// Every such block comes from allocZeroed(), so that a test can make an allocation fail:
//
//   zormig::seams::failAllocation();          // the next allocation fails
//   EXPECT_EQ(InitializeBackEnd(&cb), ZOR_MIGERR_NO_MEMORY);
//
// The blocks are calloc'ed (zero-filled) and given back with free().
#pragma once

#include <cstddef>

namespace zormig {

// calloc(count, size); null when it fails, when count * size overflows, or when a test said so.
void* allocZeroed(size_t count, size_t size);

template <class T>
T* allocRecords(size_t count) {
    return static_cast<T*>(allocZeroed(count, sizeof(T)));
}

namespace seams {
// Lets `skip` allocations pass, then fails the next `times` of them.
void failAllocation(int skip = 0, int times = 1);
void clearAllocationFaults();
}  // namespace seams

}  // namespace zormig
