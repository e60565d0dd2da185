// The bridge's texts: UTF-16 from Java to the block's UTF-8 fields, and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/jni/utf.h"

namespace {

using zormig::jni::decodeUtf8;
using zormig::jni::encodeUtf8;
using Units = std::vector<uint16_t>;

TEST(JniUtf, EncodesIntoTheFieldOrLeavesItUntouched) {
    struct Case {
        Units in;
        size_t cap;
        bool fits;
        std::string out;
    } cases[] = {
        {{'Z', 0xFC, 'r'}, 5, true, "Z\xC3\xBCr"},                       // 4 bytes in 5
        {{'Z', 0xFC, 'r'}, 4, false, ""},                                 // one byte short
        {{0xD834, 0xDD1E}, 5, true, "\xF0\x9D\x84\x9E"},                  // a pair: 4 bytes
        {{0x20AC}, 4, true, "\xE2\x82\xAC"},
        {{0xD834, 'a'}, 5, true, "\xEF\xBF\xBD" "a"},                     // a lone high surrogate
        {{0xDD1E}, 4, true, "\xEF\xBF\xBD"},                              // a lone low one
        {{}, 1, true, ""},
        {{'a'}, 1, false, ""},
    };
    for (const Case& c : cases) {
        char field[8];
        std::fill(std::begin(field), std::end(field), '#');
        field[sizeof field - 1] = 0;
        EXPECT_EQ(encodeUtf8(c.in.data(), c.in.size(), field, c.cap), c.fits) << c.out;
        EXPECT_EQ(std::string(field), c.fits ? c.out : std::string(7, '#'));
    }
}

TEST(JniUtf, DecodesAndReplacesWhatIsNoUtf8) {
    struct Case {
        std::string in;
        Units out;
    } cases[] = {
        {"Caf\xC3\xA9", {'C', 'a', 'f', 0xE9}},
        {"\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}},
        {"a\xFF" "b", {'a', 0xFFFD, 'b'}},             // no lead byte
        {"\xC3", {0xFFFD}},                            // cut at the end
        {"\xC3(", {0xFFFD, '('}},                      // cut by a plain byte
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},    // a surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\x80", {0xFFFD}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.in), c.out) << c.in;
}

}  // namespace
