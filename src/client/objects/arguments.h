// The pointer arguments a storage call hands to its handle probe.
#pragma once

#include <cstddef>

namespace zor {

// Writes the pointers to `out` in the order given; returns how many.
template <class... P>
size_t writeArguments(const void** out, P... pointers) {
    size_t n = 0;
    ((out[n++] = static_cast<const void*>(pointers)), ...);
    return n;
}

}  // namespace zor
