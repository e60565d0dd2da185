/*
 * Converts bytes to padded Base64 text and back in buffers the caller supplies, with no allocation
 * and no shared state. Encoding packs three bytes into a 24-bit word and looks up each six-bit
 * piece in the alphabet; decoding reverses this through sextet(). The decoder runs two passes over
 * the text, and the second relies on the first having checked every group it reads.
 */
#include "runtime/base64.h"

#include <cstring>

namespace zor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 outside the alphabet.
constexpr int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

int PBase64encode(int inLength, const unsigned char* in, unsigned char* out, size_t outSize) {
    // A negative inLength counts as empty: one byte of room is enough and only the terminator is
    // written.
    if (out == nullptr || outSize < base64EncodedSize(inLength)) return -1;
    size_t o = 0;
    for (int i = 0; i + 2 < inLength; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    int rest = inLength > 0 ? inLength % 3 : 0;
    if (rest) {
        int i = inLength - rest;
        // Missing bytes count as zero bits: a lone 0x4D gives v = 0x4D0000, sextets 19 and 16, so
        // "TQ==".
        unsigned v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return 0;
}

int PBase64decode(unsigned char* in, unsigned char* out, size_t outSize) {
    if (in == nullptr || out == nullptr) return -1;
    size_t len = std::strlen(reinterpret_cast<const char*>(in));
    while (len > 0 && in[len - 1] == ' ') in[--len] = '\0';
    if (len < 4 || len % 4 != 0) return -1;

    // Validate the whole text and the room it needs before anything is written.
    size_t needed = 0;
    size_t end = len;  // decoding stops after the first padded group
    for (size_t g = 0; g < len; g += 4) {
        const unsigned char* q = in + g;
        // '=' is outside the alphabet, so padding in the first two places fails here.
        if (sextet(q[0]) < 0 || sextet(q[1]) < 0) return -1;
        bool pad3 = q[2] == '=', pad4 = q[3] == '=';
        if ((!pad3 && sextet(q[2]) < 0) || (!pad4 && sextet(q[3]) < 0) || (pad3 && !pad4)) return -1;
        // "TQ==" adds 1 byte, a group with a single '=' adds 2, an unpadded one 3.
        needed += pad3 ? 1 : pad4 ? 2 : 3;
        if (pad4) {
            end = g + 4;
            break;
        }
    }
    if (needed > outSize) return -1;

    size_t o = 0;
    for (size_t g = 0; g < end; g += 4) {
        const unsigned char* q = in + g;
        // No sextet is -1 here, as the first pass has rejected such groups; a negative value would
        // corrupt v.
        unsigned v = (sextet(q[0]) << 18) | (sextet(q[1]) << 12);
        out[o++] = static_cast<unsigned char>(v >> 16);
        if (q[2] == '=') break;
        v |= sextet(q[2]) << 6;
        out[o++] = static_cast<unsigned char>((v >> 8) & 0xFF);
        if (q[3] == '=') break;
        v |= sextet(q[3]);
        out[o++] = static_cast<unsigned char>(v & 0xFF);
    }
    return static_cast<int>(o);
}

}  // namespace zor
