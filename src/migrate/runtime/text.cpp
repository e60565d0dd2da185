/*
 * Byte-wise helpers that trim, cut, test and quote short texts, without regard to the locale.
 */
#include "text.h"

#include <cstring>

namespace zormig {

void TrimTrailingBlanks(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// text[n] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut moves
// back. For 61 C3 A9 and n = 2, text[2] is A9, so 1 is returned.
size_t cutAtCharacter(const char* text, size_t n) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isNameChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#' || c == '@';
}

}  // namespace

bool isPlainName(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isNameChar(c)) return false;
    return true;
}

bool isOrdinaryIdentifier(std::string_view s) { return isPlainName(s) && isLetter(s.front()); }

std::string literalText(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    for (char c : text) {
        s += c;
        // "it's" becomes "it''s"; the enclosing quotes are the caller's.
        if (c == '\'') s += '\'';
    }
    return s;
}

}  // namespace zormig
