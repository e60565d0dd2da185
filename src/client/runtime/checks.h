// Pointer test and the handle checks that open every call.
#pragma once

#include <cstdint>

#include "zorclient.h"

namespace zor {

// Non-zero when p is NULL or its first byte cannot be read; size <= 0 probes no byte.
int CheckPointer(const void* p, int size);

// Which handle checks a call runs (they always run in the order connection, session, block).
enum Checks : unsigned {
    kCheckConnection = 1u,
    kCheckSession = 2u,
    kCheckRC = 4u,
    kCheckAll = kCheckConnection | kCheckSession | kCheckRC,
};

// Runs the chosen checks in order and returns the first failing code (7152/7153, 7154/7155,
// 7151), or 0. With clear set and all checks passed, every field of the block is zeroed.
int32_t verifyHandles(const void* connection, const void* session, _ZORRC_STRUCT* rc,
                      unsigned checks, bool clear = true);

}  // namespace zor
