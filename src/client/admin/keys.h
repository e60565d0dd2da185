// The library server's encryption keys: the buffers ZORGetKey receives them into.
#pragma once

#include <cstddef>

namespace zor {

// The three receive buffers of ZORGetKey, one after the other.
constexpr size_t kKeyBufferSize = 65;
constexpr size_t kKeyBuffersSize = 3 * kKeyBufferSize;

// Test seam: called with the three buffers just before they are wiped (wiped false) and just after
// (wiped true), on every path once the buffers exist. nullptr (the default): nobody is told.
using KeyWipeObserver = void (*)(const unsigned char* buffers, size_t size, bool wiped);
void setKeyWipeObserver(KeyWipeObserver observer);

}  // namespace zor
