// Base64 (RFC 4648 section 4, with padding) of the passwords exchanged with the library server.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A password coded for a stored procedure: its Base64 text in a zeroed buffer of 49 bytes, sent as
// the first 48 (at most 36 password bytes fit). Wiped when it goes.
struct CodedPassword {
    static constexpr size_t kSize = 49;
    static constexpr size_t kSent = 48;
    static constexpr size_t kMaxPlain = 36;
    unsigned char bytes[kSize] = {};
    int32_t length = 0;  // characters of the Base64 text; 0 for no password

    CodedPassword() = default;
    explicit CodedPassword(const char* plain) { code(plain, std::strlen(plain)); }
    CodedPassword(const CodedPassword&) = delete;
    CodedPassword& operator=(const CodedPassword&) = delete;
    ~CodedPassword() { wipe(); }

    // Codes n bytes (none: the buffer stays zero). False when they would not fit: nothing is coded.
    bool code(const char* plain, size_t n) {
        wipe();
        if (n > kMaxPlain) return false;
        if (n == 0) return true;
        PBase64encode(static_cast<int>(n), reinterpret_cast<const unsigned char*>(plain), bytes, sizeof bytes);
        length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(bytes), kSent));
        return true;
    }
    void wipe() {
        explicit_bzero(bytes, sizeof bytes);
        length = 0;
    }
};

}  // namespace zor
