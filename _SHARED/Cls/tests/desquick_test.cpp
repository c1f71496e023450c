/*
 * Checks CDesQuick, the DES cipher for single 8-byte blocks, against published answers and by
 * round trips. A key goes in through the constructor or KeySet, after which the same object both
 * encodes and decodes. Further tests cover ignored key bits, working in place and the independence
 * of copies.
 */
#include "CDesQuick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "ZqTestSupport.h"

namespace {

using zqtest::FromHex;
using zqtest::ToHex;

// Each field is 8 bytes in upper-case hex, the form in which the ToHex results are compared.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 46-3 / validation-suite answers and vectors made with OpenSSL's des-ecb.
const Vector s_aVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"A27257A6D8F54341", "DB68A88C1DDC8130", "436156728C55D669"},
    {"35DC6C88CE148D15", "5F4DEBABBA667829", "65FA49B110AB7144"},
    {"58A2838C542A3660", "C7D9C0E7EEE56F16", "B4742F63B4435E90"},
    {"A667BD032929F89E", "21BA4FC91D7061DB", "7316E34069D8B53F"},
    {"FEEBDB31858B1E3A", "687D9848C809E8A0", "FC82EB716482B7D0"},
    {"5E2C493606DB3005", "F985C601091C8299", "A25CD2F515C27E5D"},
    {"A8498D19247CA5C9", "59F27DDC7AE23077", "8BD4898D13A0DA6A"},
    {"D72F3E4006F6DC8B", "FC0FD49F067562CB", "9320A0CAC457E6C1"},
};

TEST(DesQuick, KnownAnswersBothDirections)
{
    for (const Vector& v : s_aVectors) {
        SCOPED_TRACE(v.key);
        std::vector<uint8_t> key = FromHex(v.key), plain = FromHex(v.plain);
        CDesQuick des(key.data());
        uint8_t out[8], back[8];
        // Encode returns the output pointer, so a call can be used directly as an argument.
        EXPECT_EQ(des.Encode(plain.data(), out), out);
        EXPECT_EQ(ToHex(out, 8), v.cipher);
        des.Decode(out, back);
        EXPECT_EQ(ToHex(back, 8), v.plain);
    }
}

// DES uses only the upper seven bits of each key byte. Flipping the lowest one, 01 to 00 or EF to
// EE, must give the same cipher block.
TEST(DesQuick, ParityBitsDoNotMatter)
{
    std::vector<uint8_t> key = FromHex("0123456789ABCDEF"), plain = FromHex("4E6F772069732074");
    std::vector<uint8_t> flipped = key;
    for (uint8_t& b : flipped)
        b ^= 1;
    uint8_t a[8], b[8];
    CDesQuick(key.data()).Encode(plain.data(), a);
    CDesQuick(flipped.data()).Encode(plain.data(), b);
    EXPECT_EQ(0, memcmp(a, b, 8));
}

TEST(DesQuick, InPlaceCopyAndRekey)
{
    std::vector<uint8_t> key = FromHex("0123456789ABCDEF");
    uint8_t block[8];
    memcpy(block, "Now is t", 8);
    CDesQuick des(key.data());
    // Source and target are the same block, so the input has to be read completely before any
    // output is written.
    des.Encode(block, block);
    EXPECT_EQ(ToHex(block, 8), "3FA40E8A984D4815");

    CDesQuick copy;
    copy = des;
    copy.Decode(block, block);
    EXPECT_EQ(0, memcmp(block, "Now is t", 8));

    std::vector<uint8_t> other = FromHex("133457799BBCDFF1"), plain = FromHex("0123456789ABCDEF");
    // A new key must replace the old schedule entirely, in the copy only; the original still
    // decodes with the first key below.
    copy.KeySet(other.data());
    copy.Encode(plain.data(), block);
    EXPECT_EQ(ToHex(block, 8), "85E813540F0AB405");
    des.Decode(FromHex("3FA40E8A984D4815").data(), block);
    EXPECT_EQ(0, memcmp(block, "Now is t", 8)) << "the copy must not share the original's schedule";
}

TEST(DesQuick, RoundTripOverManyKeys)
{
    uint8_t key[8], plain[8], enc[8], dec[8];
    unsigned seed = 12345;
    for (int n = 0; n < 200; ++n) {
        for (int i = 0; i < 8; ++i) {
            // A simple generator with a fixed start gives the same keys on every run. Unsigned
            // overflow is well defined, and bits 16 to 23 are taken because the lowest ones repeat
            // quickly.
            seed = seed * 1103515245 + 12345;
            key[i] = static_cast<uint8_t>(seed >> 16);
            seed = seed * 1103515245 + 12345;
            plain[i] = static_cast<uint8_t>(seed >> 16);
        }
        CDesQuick des(key);
        des.Encode(plain, enc);
        des.Decode(enc, dec);
        ASSERT_EQ(0, memcmp(plain, dec, 8));
        // The round trip alone would also pass for a cipher that changes nothing.
        ASSERT_NE(0, memcmp(plain, enc, 8));
    }
}

}  // namespace
