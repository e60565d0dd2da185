// Base64 of the passwords: RFC 4648 test vectors, the output bound and the decoder's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/base64.h"

using zor::PBase64decode;
using zor::PBase64encode;

namespace {

// The buffer is exactly the bound and filled with 0xCC, so the zero in its last byte must come
// from the encoder. For "f" the bound is 5: four characters and the terminator.
std::string encode(const std::string& in) {
    std::vector<unsigned char> out(zor::base64EncodedSize(static_cast<int>(in.size())), 0xCC);
    EXPECT_EQ(PBase64encode(static_cast<int>(in.size()), reinterpret_cast<const unsigned char*>(in.data()),
                            out.data(), out.size()),
              0);
    EXPECT_EQ(out.back(), 0) << "terminated in the last byte of the bound";
    return reinterpret_cast<const char*>(out.data());
}

// Decodes a copy of `text` into an exact-size heap buffer of `outSize` bytes.
int decode(const std::string& text, std::string* result, size_t outSize = 64) {
    // The decoder writes into its input, replacing trailing blanks with zeros, so it gets a copy
    // and not the caller's text.
    std::vector<unsigned char> in(text.begin(), text.end());
    in.push_back(0);
    std::vector<unsigned char> out(outSize, 0);
    int n = PBase64decode(in.data(), out.data(), out.size());
    if (result && n >= 0) result->assign(reinterpret_cast<const char*>(out.data()), n);
    return n;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* coded;
    } vectors[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(encode(v.plain), v.coded) << v.plain;
        // The decoder refuses an empty text with -1, so the empty vector is checked in one
        // direction.
        if (*v.coded) {
            std::string back;
            EXPECT_EQ(decode(v.coded, &back), static_cast<int>(strlen(v.plain))) << v.coded;
            EXPECT_EQ(back, v.plain);
        }
    }
}

TEST(Base64, EncodeBinaryAndPasswordSizes) {
    // The bits of 00 FF FE split into 0, 15, 63 and 62, which are A, P, / and +; this covers the
    // last two letters of the alphabet.
    EXPECT_EQ(encode(std::string("\x00\xff\xfe", 3)), "AP/+");
    EXPECT_EQ(encode(std::string("\xfb\xff", 2)), "+/8=");
    std::string pw32(32, 'p');
    std::string coded = encode(pw32);
    // 32 bytes make 11 groups, the last one padded: 11 x 4 = 44 characters, and 45 bytes with the
    // terminator. A negative length is measured like an empty input.
    EXPECT_EQ(coded.size(), 44u);
    EXPECT_EQ(zor::base64EncodedSize(32), 45u);
    EXPECT_EQ(zor::base64EncodedSize(0), 1u);
    EXPECT_EQ(zor::base64EncodedSize(-3), 1u);

    unsigned char out[8];
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(PBase64encode(-1, nullptr, out, sizeof out), 0);
    EXPECT_EQ(out[0], 0) << "a negative length gives the empty string";
}

TEST(Base64, EncodeRefusesTooSmallOutput) {
    unsigned char out[8];
    std::memset(out, 0xCC, sizeof out);
    // "foobar" needs 8 characters and a terminator, 9 bytes, so 8 are one too few. The refusal
    // comes before the first byte is written.
    EXPECT_EQ(PBase64encode(6, reinterpret_cast<const unsigned char*>("foobar"), out, 8), -1);
    EXPECT_EQ(out[0], 0xCC) << "nothing written";
    EXPECT_EQ(PBase64encode(6, reinterpret_cast<const unsigned char*>("foobar"), out, 9 - 1), -1);
}

TEST(Base64, DecodeTrailingBlanksInPlace) {
    std::vector<unsigned char> in{'Z', 'm', '9', 'v', ' ', ' ', 0};
    unsigned char out[8] = {};
    EXPECT_EQ(PBase64decode(in.data(), out, sizeof out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "foo");
    EXPECT_EQ(in[4], 0) << "blanks replaced by zeros";
    EXPECT_EQ(in[5], 0);
}

TEST(Base64, DecodeStopsAfterFirstPaddedGroup) {
    std::string back;
    EXPECT_EQ(decode("Zg==Zm9v", &back), 1);
    EXPECT_EQ(back, "f");
}

TEST(Base64, DecoderRefusals) {
    const char* refused[] = {
        "Zm9",        // below 4
        "Zm9vY",      // not a multiple of 4
        "    ",       // only blanks
        "",           // empty
        "Zm9v!A==",   // outside the alphabet
        "Zm-v",       // URL-safe alphabet is not ours
        "Z===",       // padding in the second place
        "=m9v",       // padding first
        "Zm=v",       // third padded, fourth not
        "Zm9v\x80\x80\x80\x80",
    };
    for (const char* t : refused) {
        // Some texts start with a good group, such as "Zm9v!A==". The untouched filler shows that
        // the bad group is found before the first byte is written.
        std::vector<unsigned char> out(16, 0x5A);
        std::vector<unsigned char> in(t, t + strlen(t) + 1);
        EXPECT_EQ(PBase64decode(in.data(), out.data(), out.size()), -1) << t;
        EXPECT_EQ(out[0], 0x5A) << "untouched: " << t;
    }
    std::string back;
    // The decoded bytes need no room for a terminator: six of them fit a buffer of exactly six.
    EXPECT_EQ(decode("Zm9vYmFy", &back, 5), -1) << "six bytes do not fit five";
    EXPECT_EQ(decode("Zm9vYmFy", &back, 6), 6);
    EXPECT_EQ(PBase64decode(nullptr, nullptr, 0), -1);
}
