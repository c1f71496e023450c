/*
 * Checks CDes against answers computed with OpenSSL: encryption and decryption in several modes,
 * MACs, padding, key derivation and the folding of long keys. Most cases build a CDes from key,
 * mode byte and optional start vector and call crypt, whose last argument chooses encryption or
 * decryption. The output length is passed by reference: it holds the room on entry and the bytes
 * produced on return, so it has to be set again before a buffer is reused. The later tests cover
 * the conversion between bytes and hexadecimal text in several notations, and a few string and
 * random number helpers.
 */
#include "CDes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WinTypes.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::FromHex;
using zqtest::ToHex;

// Answers made with OpenSSL (enc -des-ecb/-des-cbc/-des-ede/-des-ede3/-des-ede3-cbc -nopad).
const std::string K1 = "0123456789ABCDEF", K2 = "23456789ABCDEF01", K3 = "456789ABCDEF0123";
const std::string IV = "1234567890ABCDEF";
// 24 bytes, exactly three blocks, so the modes without padding can take it as it is.
const std::string PLAIN = "Now is the time for all ";

// One known answer. The key length chooses between one, two and three DES keys, and cipher is in
// upper-case digits as ToHex returns them.
struct CipherCase {
    const char* name;
    std::string key;
    // In the cases of this test program 0x04 goes with CBC, 0x10 with padding method 2, 0x08 with
    // zero padding and 0x01 with a MAC. 0x20 goes with single DES, 0x40 with triple DES.
    unsigned char mode;
    // If false, a null pointer is passed in place of the start vector.
    bool fIv;
    const char* cipher;
};

// The padded case repeats the 48 digits of des-ede3-ecb and adds one block: 24 bytes need a full
// block of padding, which gives 32.
const CipherCase s_aCipherCases[] = {
    {"des-ecb", K1, 0xA0, false, "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    {"des-cbc", K1, 0xA4, true, "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
    {"des-ede3-ecb", K1 + K2 + K3, 0xC0, false, "314F8327FA7A09A84362760CC13BA7DAFF55C5F80FAAAC45"},
    {"des-ede-ecb", K1 + K2, 0xC0, false, "B7835779EE26ACB75D2731A8D9B401623DD3FC69A08CC6D9"},
    {"des-ede3-cbc", K1 + K2 + K3, 0xC4, true, "F3C0FF026C023089656FBB169DEF7EDB30BA36075D6F0176"},
    {"des-ede3-ecb-pad2", K1 + K2 + K3, 0xD2, false,
     "314F8327FA7A09A84362760CC13BA7DAFF55C5F80FAAAC456529C3F0E679EF74"},
};

TEST(Des, CipherModesMatchOpenSsl)
{
    for (const CipherCase& c : s_aCipherCases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> key = FromHex(c.key), iv = FromHex(IV);
        char out[64], back[64];
        int inLen = static_cast<int>(PLAIN.size()), outLen = sizeof(out);
        CDes enc(key.data(), static_cast<int>(key.size()), c.mode, c.fIv ? iv.data() : nullptr);
        ASSERT_TRUE(enc.crypt(PLAIN.data(), inLen, out, outLen, true));
        EXPECT_EQ(ToHex(out, outLen), c.cipher);

        // Decryption uses a new object, so that it cannot lean on chaining state left behind by
        // the encryption.
        CDes dec(key.data(), static_cast<int>(key.size()), c.mode, c.fIv ? iv.data() : nullptr);
        int backLen = sizeof(back);
        ASSERT_TRUE(dec.crypt(out, outLen, back, backLen, false));
        // Comparing the length as well shows that the padded case lost its extra block again.
        EXPECT_EQ(std::string(back, backLen), PLAIN);
    }
}

TEST(Des, MacsMatchOpenSsl)
{
    // The key and mode of each case fix the algorithm, the text is the same for all. The null
    // start vector passed below stands for eight zero bytes.
    struct MacCase {
        const char* name;
        std::string key;
        unsigned char mode;
        const char* mac;
    } cases[] = {
        // Last block of des-cbc (zero IV) over the text; no padding.
        {"cbc-mac", K1, 0xA1, "70A30640CC76DD8B"},
        // The same over the text with padding method 2.
        {"cbc-mac pad2", K1, 0xB1, "10E1F0F108341B6D"},
        // Retail MAC: that block decrypted with K2 and encrypted with K3 (K1 for a 16-byte key).
        {"retail 3 keys", K1 + K2 + K3, 0xD3, "B3D3A916693D9733"},
        {"retail 2 keys", K1 + K2, 0xD3, "895A064F201FF751"},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> key = FromHex(c.key);
        CDes des(key.data(), static_cast<int>(key.size()), c.mode, nullptr);
        // A MAC is one block however long the text is: 24 bytes go in and 8 come out.
        char mac[8];
        int inLen = static_cast<int>(PLAIN.size()), outLen = sizeof(mac);
        ASSERT_TRUE(des.crypt(PLAIN.data(), inLen, mac, outLen, true));
        EXPECT_EQ(outLen, 8);
        EXPECT_EQ(ToHex(mac, 8), c.mac);
    }
}

TEST(Des, MacNeedsEightBytesOfRoom)
{
    std::vector<unsigned char> key = FromHex(K1 + K2);
    CDes des(key.data(), 16, CDes::MODE_PASSWORD_MAC, nullptr);
    char out[8];
    // The pattern serves to show whether a refused call has written to the buffer.
    memset(out, 0x5A, sizeof(out));
    // One byte less than a MAC needs. The call must fail instead of delivering a shortened MAC.
    int inLen = 8, outLen = 7;
    EXPECT_FALSE(des.crypt("12345678", inLen, out, outLen, true));
    EXPECT_EQ(out[0], 0x5A);
}

TEST(Des, CipherTextMustFitTheOutput)
{
    std::vector<unsigned char> key = FromHex(K1);
    CDes des(key.data(), 8, 0xB0, nullptr);  // padding method 2: 8 bytes become 16
    char out[16];
    // The room equals the length of the text but not that of the padded text, so a check against
    // inLen alone would miss it.
    int inLen = 8, outLen = 8;
    EXPECT_FALSE(des.crypt("12345678", inLen, out, outLen, true));
    // Set again because the failed call had access to outLen by reference.
    outLen = 16;
    EXPECT_TRUE(des.crypt("12345678", inLen, out, outLen, true));
    EXPECT_EQ(outLen, 16);
}

TEST(Des, UnpaddedPartialBlockIsEncryptedWholeAndReportedWhole)
{
    std::vector<unsigned char> key = FromHex(K1);
    CDes des(key.data(), 8, 0xA0, nullptr);
    char out[32];
    // 13 bytes are five more than one block. The rest of the second block is filled with zeros,
    // and the reported 16 tells nothing of the original length.
    int inLen = 13, outLen = sizeof(out);
    ASSERT_TRUE(des.crypt("Now is the ti", inLen, out, outLen, true));
    ASSERT_EQ(outLen, 16);
    EXPECT_EQ(ToHex(out, 16), "3FA40E8A984D4815E1DC268F426164BF");  // OpenSSL over the zero-filled text
}

TEST(Des, DecryptionWithoutPaddingKeepsTrailingZeros)
{
    std::vector<unsigned char> key = FromHex(K1);
    // The first block ends like padding method 2 and the second in zeros. With a mode that does
    // not pad, both are data and have to come back unchanged.
    const unsigned char plain[16] = {'a', 'b', 'c', 0x80, 0, 0, 0, 0, 'd', 0, 0, 0, 0, 0, 0, 0};
    char cipher[16], back[16];
    int inLen = 16, outLen = 16, backLen = 16;
    CDes des(key.data(), 8, 0xA0, nullptr);
    ASSERT_TRUE(des.crypt(reinterpret_cast<const char*>(plain), inLen, cipher, outLen, true));
    ASSERT_TRUE(des.crypt(cipher, outLen, back, backLen, false));
    EXPECT_EQ(backLen, 16);
    EXPECT_EQ(0, memcmp(back, plain, 16));

    // Zero padding removes zeros only: a 0x80 in front of them is data.
    CDes zero(key.data(), 8, 0xA8, nullptr);
    // Only 'a', 'b', 'c' and 0x80 are encrypted now. Four zeros fill the block, and decryption
    // takes away those four and stops at 0x80.
    inLen = 4;
    outLen = backLen = 16;
    ASSERT_TRUE(zero.crypt(reinterpret_cast<const char*>(plain), inLen, cipher, outLen, true));
    EXPECT_EQ(outLen, 8);
    ASSERT_TRUE(zero.crypt(cipher, outLen, back, backLen, false));
    EXPECT_EQ(ToHex(back, backLen), "61626380");
}

TEST(Des, PaddingAddAndRemove)
{
    // The buffer is larger than the text because padding writes behind it, up to a whole block.
    unsigned char buf[24] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    int len = 8;
    EXPECT_EQ(CDes::padding(buf, len, CDes::MODE_PAD_ISO2, true), 16);
    EXPECT_EQ(ToHex(buf + 8, 8), "8000000000000000");
    // len is not set again in between: padding gets it by reference and keeps it at the current
    // length.
    EXPECT_EQ(CDes::padding(buf, len, CDes::MODE_PAD_ISO2, false), 8);

    unsigned char five[8] = {'a', 'b', 'c', 'd', 'e'};
    len = 5;
    // Five bytes, the 0x80 and two zeros make eight.
    EXPECT_EQ(CDes::padding(five, len, CDes::MODE_PAD_ISO2, true), 8);
    EXPECT_EQ(five[5], 0x80);
    EXPECT_EQ(CDes::padding(five, len, CDes::MODE_PAD_ISO2, false), 5);
    // Removal also clears the 0x80 in the buffer instead of only shortening the length.
    EXPECT_EQ(five[5], 0);

    unsigned char zeros[16] = {'x'};
    len = 9;
    // Behind 'x' there are eight zeros and no 0x80. The search runs back over the zeros, finds no
    // mark and returns -1, with len left at 1.
    EXPECT_EQ(CDes::padding(zeros, len, CDes::MODE_PAD_ISO2, false), -1);
    EXPECT_EQ(len, 1);

    len = 5;
    unsigned char z[8] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CDes::padding(z, len, CDes::MODE_PAD_ZERO, true), 8);
    len = 8;
    unsigned char none[8] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CDes::padding(none, len, 0, true), 8) << "a kind without padding adds nothing";
}

TEST(Des, KeyDerivation)
{
    // No key and no table are given: deriving keys needs neither, as there is a built-in table.
    CDes des(nullptr, 0, CDes::MODE_PASSWORD, nullptr);
    unsigned char a[24], b[24];
    EXPECT_EQ(des.RetrieveDESKey(a, 24, 0x01), 0u);
    // 0x01 and 0xFD both end in the bits 01 and so select the same row.
    EXPECT_EQ(des.RetrieveDESKey(b, 24, 0xFD), 0u);
    EXPECT_EQ(0, memcmp(a, b, 24)) << "only the two low bits select";
    EXPECT_EQ(des.RetrieveDESKey(b, 24, 0x02), 0u);
    EXPECT_NE(0, memcmp(a, b, 24));

    // 12 and 32 are no DES key lengths; 8, 16 and 24 are. They get another code than a null buffer
    // or a length of 0.
    EXPECT_EQ(des.RetrieveDESKey(a, 12, 0), 24u);
    EXPECT_EQ(des.RetrieveDESKey(a, 32, 0), 24u);
    EXPECT_EQ(des.RetrieveDESKey(nullptr, 24, 0), 0x80000003u);
    EXPECT_EQ(des.RetrieveDESKey(a, 0, 0), 0x80000003u);

    // Row r, byte c is T[r][T[r][c]]; six passes of eight bytes over rows r, r+1, ...;
    // the 48 bytes folded by XOR to the key length.
    std::vector<unsigned char> table(CDes::KEY_TABLE_SIZE);
    // i * 7 repeats after 256 entries, so without the second term all four rows would be equal and
    // a wrong row would go unnoticed. Row r holds 7 * c + 3 * r modulo 256.
    for (int i = 0; i < CDes::KEY_TABLE_SIZE; ++i)
        table[i] = static_cast<unsigned char>((i * 7 + i / 256 * 3) & 0xFF);
    CDes own(nullptr, 0, CDes::MODE_PASSWORD, nullptr, table.data());
    unsigned char expect[48];
    for (int c = 0; c < 48; ++c) {
        // For selector 3 the six passes use the rows 3, 0, 1, 2, 3 and 0.
        int row = (3 + c / 8) % 4;
        const unsigned char* t = table.data() + row * 256;
        // The looked-up byte is itself the index of a second lookup in the same row. For c = 8 in
        // row 0, t[8] is 56 and t[56] is 392 & 0xFF = 136.
        expect[c] = t[t[c]];
    }
    unsigned char key8[8];
    ASSERT_EQ(own.RetrieveDESKey(key8, 8, 3), 0u);
    for (int i = 0; i < 8; ++i) {
        unsigned char v = 0;
        // Byte i of the key is the XOR of bytes i, i + 8 and so on up to i + 40.
        for (int blk = 0; blk < 6; ++blk)
            v ^= expect[blk * 8 + i];
        EXPECT_EQ(key8[i], v) << i;
    }

    unsigned char sel = 0, fresh[16], again[16];
    // The new key is returned together with the selector it was made from, so the selector alone
    // is enough to derive it again.
    ASSERT_EQ(own.CreateNewDESKey(fresh, 16, &sel), 0u);
    ASSERT_EQ(own.RetrieveDESKey(again, 16, sel), 0u);
    EXPECT_EQ(0, memcmp(fresh, again, 16));
    // Without a place for the selector the key could not be recovered, and the call is refused.
    EXPECT_EQ(own.CreateNewDESKey(fresh, 16, nullptr), 0x80000003u);
}

TEST(Des, KeyFolding)
{
    // Bytes beyond the effective length are XORed into the working key unless bit 7 is set.
    std::vector<unsigned char> key = FromHex(K1 + K2), k1 = FromHex(K1), k2 = FromHex(K2);
    unsigned char folded[8];
    for (int i = 0; i < 8; ++i)
        folded[i] = k1[i] ^ k2[i];
    char a[8], b[8];
    int inLen = 8, outLen = 8;
    // Bit 7 is clear in 0x20, so the second half of the key is XORed into the first. The result
    // must equal plain DES with the key folded by hand.
    CDes fold(key.data(), 16, 0x20, nullptr);
    ASSERT_TRUE(fold.crypt("Now is t", inLen, a, outLen, true));
    CDes direct(folded, 8, 0xA0, nullptr);
    ASSERT_TRUE(direct.crypt("Now is t", inLen, b, outLen, true));
    EXPECT_EQ(0, memcmp(a, b, 8));

    CDes noFold(key.data(), 16, 0xA0, nullptr);
    ASSERT_TRUE(noFold.crypt("Now is t", inLen, a, outLen, true));
    // With bit 7 set the second half is ignored: this is the first block of the des-ecb case,
    // which uses K1 alone.
    EXPECT_EQ(ToHex(a, 8), "3FA40E8A984D4815");
}

TEST(Des, BinaryToHex)
{
    const unsigned char bytes[] = {0x01, 0xAB};
    // The format is a pattern for one byte. A blank separates the bytes but does not follow the
    // last one.
    struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"00 ", "01 AB"}, {nullptr, "01AB"}, {"00", "01AB"}, {"00h", "01h ABh"},
        {"0x00", "0x01 0xAB"}, {"000H", "001h 0ABh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(none)");
        char out[32];
        int len = sizeof(out);
        EXPECT_EQ(CDes::ConvertBinaryToHex(bytes, 2, out, &len, c.format), 0);
        EXPECT_STREQ(out, c.text);
        // When text is written the length stays at the size of the buffer; it is not set to the
        // length of the text.
        EXPECT_EQ(len, 32);
    }

    char small[4];
    memset(small, 'x', sizeof(small));
    int len = sizeof(small);
    EXPECT_EQ(CDes::ConvertBinaryToHex(bytes, 2, small, &len, "00 "), ERROR_INSUFFICIENT_BUFFER);
    // On failure the length tells the room needed: five characters of "01 AB" and the null. The
    // buffer itself is left alone.
    EXPECT_EQ(len, 6);
    EXPECT_EQ(small[0], 'x');

    char copy[3];
    len = sizeof(copy);
    EXPECT_EQ(CDes::ConvertBinaryToHex(bytes, 2, copy, &len, "Binary"), 0);
    // For "Binary" the bytes are copied as they are, and here the length is the number of bytes.
    EXPECT_EQ(len, 2);
    EXPECT_EQ(0, memcmp(copy, bytes, 2));
}

TEST(Des, HexToBinary)
{
    // A single digit at the end counts as the upper half of a byte, so "01AB5" ends in 0x50.
    struct {
        const char* text;
        const char* format;
        const char* bytes;
    } cases[] = {
        {"01ab", nullptr, "01AB"}, {"01 AB", nullptr, "01AB"}, {"  01   AB ", nullptr, "01AB"},
        {"01AB5", nullptr, "01AB50"}, {"01h ABh", "00h", "01AB"}, {"0x01 0xab", "0x00", "01AB"},
        {"001h 0ABh", "000h", "01AB"}, {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8];
        int len = sizeof(out);
        ASSERT_EQ(CDes::ConvertHexToBinary(c.text, static_cast<int>(strlen(c.text)), out, &len, c.format), 0);
        EXPECT_EQ(ToHex(out, len), c.bytes);
    }

    // An odd group is refused when more text follows, as in "123 45". A prefix without digits is
    // an error as well.
    for (const char* bad : {"01g2", "0x", "zz", "01 A? ", "123 45"}) {
        SCOPED_TRACE(bad);
        unsigned char out[8];
        int len = sizeof(out);
        EXPECT_EQ(CDes::ConvertHexToBinary(bad, static_cast<int>(strlen(bad)), out, &len), ERROR_BAD_FORMAT);
    }

    unsigned char out[1];
    int len = 1;
    EXPECT_EQ(CDes::ConvertHexToBinary("0102", 4, out, &len), ERROR_INSUFFICIENT_BUFFER);
    // The length now gives the two bytes that would be needed.
    EXPECT_EQ(len, 2);
}

TEST(Des, CheckInputFormat)
{
    // Texts in pairs with a uniform prefix, suffix and separator name that format. Plain digits
    // with irregular blanks count as AAA, while mixed notations give 0.
    struct {
        const char* text;
        int result;
        const char* format;
    } cases[] = {
        {"01AB", 1, "AAA"},         {" 01", 1, "AAA"},         {"123456 78", 1, "AAA"},
        {"01 AB", 1, "00"},         {"01 AB ", 1, "00"},       {"01h ABh", 1, "00h"},
        {"001h 0ABh ", 1, "000h"},  {"0x01 0xAB", 1, "0x00"},  {"01 ABh", 0, "-"},
        {"0x01 AB", 0, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The dash shows that format is not written when the text is rejected.
        char format[8] = "-";
        EXPECT_EQ(CDes::CheckInputFormat(c.text, format), c.result);
        EXPECT_STREQ(format, c.format);
    }
}

TEST(Des, HelperFunctions)
{
    char text[] = "a-b-c--";
    // Works in place and closes the gaps, also for repeated characters at the end.
    CDes::delChars(text, '-');
    EXPECT_STREQ(text, "abc");

    char mixed[] = "AbC";
    // The size limits the work: only the first two characters are made lower case.
    EXPECT_EQ(_strlwr_s(mixed, 2), 0);
    EXPECT_STREQ(mixed, "abC");

    // Limits in the wrong order are not swapped but replaced by the interval 0 to 1.
    CRnd rnd(5, 2);
    EXPECT_EQ(rnd.GetLow(), 0);
    EXPECT_EQ(rnd.GetHigh(), 1);
    rnd.SetInterval(10, 12);
    for (int i = 0; i < 50; ++i) {
        int n = rnd.DrawRandomNumber();
        // Both limits belong to the interval. The numbers are random, so the loop checks the
        // bounds and no particular values.
        EXPECT_GE(n, 10);
        EXPECT_LE(n, 12);
    }
}

}  // namespace
