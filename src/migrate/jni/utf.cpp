/*
 * Converts texts between UTF-16 units and UTF-8 bytes, replacing what is malformed with U+FFFD in
 * both directions. encodeUtf8 goes over the text twice, first to measure and then to write, and
 * the two passes must agree on the size of each character. decodeUtf8 goes over it once and, after
 * a bad byte, starts again at the next one. No state is kept between calls.
 */
#include "migrate/jni/utf.h"

#include <cstring>

namespace zormig::jni {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// A code point above U+FFFF is a high unit followed by a low one; either alone is malformed.
bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The bytes of code point c into b; their number.
size_t put(uint32_t c, unsigned char* b) {
    // The caller provides room for up to 4 bytes. U+20AC takes the three-byte branch and gives E2
    // 82 AC.
    if (c < 0x80) {
        b[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

bool encodeUtf8(const uint16_t* s, size_t n, char* out, size_t cap) {
    // Not even the terminator would fit, and cap - 1 below would wrap round to a huge number.
    if (cap == 0) return false;
    // Measured first, so that a text too long for its field leaves the field untouched.
    size_t need = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = s[i];
        if (isHigh(u) && i + 1 < n && isLow(s[i + 1])) {
            need += 4;
            ++i;
        } else {
            // A lone surrogate counts 3 here, exactly the length of the U+FFFD written for it
            // later.
            need += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
        if (need > cap - 1) return false;
    }
    unsigned char* b = reinterpret_cast<unsigned char*>(out);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (isHigh(c) && i + 1 < n && isLow(s[i + 1])) {
            // Each unit carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600, all in
            // hexadecimal.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (isHigh(c) || isLow(c)) {
            c = kReplacement;
        }
        b += put(c, b);
    }
    *b = 0;
    return true;
}

std::vector<uint16_t> decodeUtf8(std::string_view s) {
    std::vector<uint16_t> out;
    // Enough for any input, since no sequence gives more units than it has bytes.
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        size_t len = 0;
        uint32_t c = 0, min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // min is the smallest value that needs this length: C0 80 decodes to 0, below 80
            // hexadecimal, and is refused as overlong.
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        }
        size_t k = 1;
        if (len != 0)
            for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        // k below len means that the text ended or a continuation byte was missing.
        if (len == 0 || k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // One replacement for the bad lead byte; what follows is read afresh.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
        i += len;
    }
    return out;
}

}  // namespace zormig::jni
