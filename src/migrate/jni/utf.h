// Texts between Java (UTF-16) and the control block (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zormig::jni {

// Writes the UTF-8 form of the n UTF-16 units at `s` to `out` (cap bytes, the terminator
// included) and terminates it: false, and `out` left as it was, when the text needs more than
// cap - 1 bytes. A surrogate without its partner becomes U+FFFD.
bool encodeUtf8(const uint16_t* s, size_t n, char* out, size_t cap);

// The UTF-16 units of a UTF-8 text; every byte that does not begin or continue a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included) becomes U+FFFD.
std::vector<uint16_t> decodeUtf8(std::string_view s);

}  // namespace zormig::jni
