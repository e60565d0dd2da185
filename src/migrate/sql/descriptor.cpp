/*
 * Converts decimal text to packed decimal in three steps: split the text into sign, integer and
 * fraction digits, place the digits around the point, then pack two to a byte with the sign last.
 */
#include "descriptor.h"

namespace zormig::sql {

// For "-12.5" with precision 5 and scale 2 the digits are 0 1 2 5 0 and the bytes 01 25 0D.
bool toPackedDecimal(std::string_view text, int precision, int scale, unsigned char* out) {
    if (precision < 1 || precision > kMaxDecimalPrecision || scale < 0 || scale > precision) return false;
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const size_t intBegin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    std::string_view intPart = text.substr(intBegin, at - intBegin);
    std::string_view fracPart;
    if (at < text.size() && text[at] == '.') {
        const size_t fracBegin = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        fracPart = text.substr(fracBegin, at - fracBegin);
    }
    // Blanks, exponents and a lone point are refused; "5." and ".5" pass.
    if (at != text.size() || (intPart.empty() && fracPart.empty())) return false;
    while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
    if (static_cast<int>(intPart.size()) > precision - scale) return false;

    // The p digits: the integer part right-aligned before the point, the fraction left-aligned.
    char digits[kMaxDecimalPrecision] = {};
    const int intSlots = precision - scale;
    for (size_t i = 0; i < intPart.size(); ++i) digits[intSlots - intPart.size() + i] = static_cast<char>(intPart[i] - '0');
    for (int i = 0; i < scale && i < static_cast<int>(fracPart.size()); ++i) digits[intSlots + i] = static_cast<char>(fracPart[i] - '0');

    const int bytes = packedSize(precision);
    const int nibbles = 2 * bytes;        // digits, a leading 0 when p is even, the sign
    // An even precision leaves one unused nibble in front: precision 4 gives 3 bytes, 6 nibbles
    // and first = 1.
    const int first = nibbles - 1 - precision;
    unsigned char packed[packedSize(kMaxDecimalPrecision)] = {};
    for (int i = 0; i < precision; ++i) {
        const int n = first + i;
        packed[n / 2] |= static_cast<unsigned char>(n % 2 == 0 ? digits[i] << 4 : digits[i]);
    }
    packed[bytes - 1] |= negative ? 0x0D : 0x0C;
    // Copied last, so a refused text leaves out untouched.
    for (int i = 0; i < bytes; ++i) out[i] = packed[i];
    return true;
}

}  // namespace zormig::sql
