// Base64 (RFC 4648 section 4, with padding) of the passwords exchanged with the library server.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor {

// Bytes that PBase64encode writes for inLength input bytes, terminator included.
constexpr size_t base64EncodedSize(int inLength) {
    return inLength < 1 ? 1 : (static_cast<size_t>(inLength) + 2) / 3 * 4 + 1;
}

// Codes inLength bytes of `in` into `out` (base64EncodedSize(inLength) bytes) and terminates it.
// Returns 0; -1 when outSize is too small (nothing is written then).
int PBase64encode(int inLength, const unsigned char* in, unsigned char* out, size_t outSize);

// Replaces the trailing blanks of the zero-terminated `in` by zeros (in place), then decodes it
// into `out` (outSize bytes; no terminator is written). Returns the number of bytes decoded, or -1
// for a length below 4 or not a multiple of 4, a character outside the alphabet, misplaced
// padding, or an output that would not fit; `out` is untouched then.
int PBase64decode(unsigned char* in, unsigned char* out, size_t outSize);

}  // namespace zor
