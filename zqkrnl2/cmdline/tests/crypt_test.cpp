/*
 * Exercises password encryption in CXXCrypt, its helper routines and the CCryptSettings values
 * that steer it. Long-form text is made by Encrypt, read back by Decrypt and then damaged in
 * various places to see that decoding ends in an empty text. Short-form text is built here by
 * ShortFormEncode from the static primitives of CXXCrypt, and those primitives are pinned to fixed
 * numbers in a test of their own. The settings tests write a configuration file, load it through
 * CProfile into CCryptSettings and pass the result to CXXCrypt. The key choice test changes the
 * HOSTNAME variable of the whole process and has to restore it before it ends.
 */
#include "CXXCrypt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "CProfile.h"
#include "ZqTestSupport.h"

namespace {

// The lengths lie around the 8-byte cipher block: 7, 8 and 9 bytes, then 15 and 16. The last text
// holds six bytes above 0x7F, which would show up sign errors in the handling of char.
const std::string s_aTexts[] = {"a",
                                "secret7",
                                "secret88",
                                "secret999",
                                "fifteen chars!!",
                                "sixteen chars!!!",
                                "with \"quotes\" and blanks",
                                "\xc3\xa4\xc3\xb6\xc3\xbc"};

TEST(XXCrypt, LongFormRoundTrip)
{
    CXXCrypt crypt(CCryptSettings::DEFAULT_JOB_KEY);
    for (const std::string& text : s_aTexts) {
        SCOPED_TRACE(text);
        for (CXXCrypt::CryptFor kind : {CXXCrypt::eCryptForPassword, CXXCrypt::eCryptForMarkedText}) {
            CString crypted = crypt.Encrypt(text.c_str(), kind);
            // 34 is the shortest long form: 16 digits, two selector digits and one cipher block of
            // 16 digits. The assertion is fatal because the following checks make sense only on a
            // complete text.
            ASSERT_GE(crypted.GetLength(), 34);
            EXPECT_EQ(crypted.FindOneOf("abcdef"), -1) << "upper-case digits";
            EXPECT_EQ(std::string(crypt.Decrypt(crypted, kind)), text);
            // Encrypt writes upper-case digits, but the decoder has to take lower-case ones as
            // well.
            CString lower = crypted;
            lower.MakeLower();
            EXPECT_EQ(std::string(crypt.Decrypt(lower, kind)), text);
        }
    }
}

TEST(XXCrypt, LongFormLengths)
{
    CXXCrypt crypt(CCryptSettings::DEFAULT_JOB_KEY);
    // Seven bytes and at least one byte of padding fill one block: 16 + 2 + 16 = 34 digits.
    EXPECT_EQ(crypt.Encrypt("1234567", CXXCrypt::eCryptForPassword).GetLength(), 34);
    // Eight bytes already fill a block, so the padding needs a second one: 16 + 2 + 32 = 50
    // digits.
    EXPECT_EQ(crypt.Encrypt("12345678", CXXCrypt::eCryptForPassword).GetLength(), 50);
    // An empty text has no long form at all; it is not encrypted as a block of pure padding.
    EXPECT_EQ(crypt.Encrypt("", CXXCrypt::eCryptForPassword).GetLength(), 0);
    // Kind 1 carries the five-character marker.
    EXPECT_EQ(crypt.Encrypt("12", CXXCrypt::eCryptForMarkedText).GetLength(), 34);
    // Three characters and the five of the marker make eight, which again pushes the padding into
    // a second block.
    EXPECT_EQ(crypt.Encrypt("123", CXXCrypt::eCryptForMarkedText).GetLength(), 50);
}

TEST(XXCrypt, MarkerCutsTheText)
{
    CXXCrypt crypt(CCryptSettings::DEFAULT_JOB_KEY);
    // The marker stands inside the text here, and Encrypt appends another one at the end for this
    // kind.
    std::string text = std::string("ab") + CCryptSettings::DEFAULT_MARKER + "cd";
    CString crypted = crypt.Encrypt(text.c_str(), CXXCrypt::eCryptForMarkedText);
    // Decoding as marked text stops at the first marker, so "cd" is lost. A text that contains the
    // marker therefore does not survive the round trip.
    EXPECT_STREQ(crypt.Decrypt(crypted, CXXCrypt::eCryptForMarkedText), "ab");
    // Decoding as a password leaves markers alone and so shows what was really encrypted: the
    // whole text plus the appended marker.
    EXPECT_EQ(std::string(crypt.Decrypt(crypted, CXXCrypt::eCryptForPassword)), text + CCryptSettings::DEFAULT_MARKER);
}

TEST(XXCrypt, UndecodableLongFormsGiveEmptyText)
{
    CXXCrypt crypt(CCryptSettings::DEFAULT_JOB_KEY);
    std::string good = static_cast<const char*>(crypt.Encrypt("1234567", CXXCrypt::eCryptForPassword));
    // The offsets used below rest on this length: the selector is at 16 and 17, the cipher text at
    // 18 to 33.
    ASSERT_EQ(good.size(), 34u);
    ASSERT_STREQ(crypt.Decrypt(good.c_str(), CXXCrypt::eCryptForPassword), "1234567");

    // Returns a copy of the good text with another selector byte, leaving the 16 digits before it
    // and the cipher text as they were.
    auto withSelector = [&](unsigned sel) {
        std::string t = good;
        char hex[3];
        snprintf(hex, sizeof(hex), "%02X", sel);
        t.replace(16, 2, hex);
        return t;
    };
    // XOR with 0xFC turns over the upper six bits and keeps the lower two: 0x01 would become 0xFD,
    // which picks the same row of the key table.
    unsigned sel = std::stoul(good.substr(16, 2), nullptr, 16);
    EXPECT_STREQ(crypt.Decrypt(withSelector(sel ^ 0xFC).c_str(), CXXCrypt::eCryptForPassword), "1234567")
        << "only the two low selector bits count";
    // XOR with 1 changes a bit that does count. The keys then come from another row and the
    // unchanged MAC no longer fits.
    EXPECT_STREQ(crypt.Decrypt(withSelector(sel ^ 1).c_str(), CXXCrypt::eCryptForPassword), "")
        << "MAC made with another row";

    std::string flipped = good;
    // Position 30 lies in the cipher digits. Swapping '0' and '1' keeps the text valid hexadecimal
    // of the right length, so the damage can be noticed only by its content.
    flipped[30] = flipped[30] == '0' ? '1' : '0';
    std::string nonHex = good;
    nonHex[20] = 'G';
    const std::string cases[] = {
        "",
        good.substr(0, 24),  // short form length, but no short form
        flipped,             // cipher text changed
        nonHex,              // not hexadecimal
        good + "0",          // odd length
        good.substr(0, 32) + "00 11",
        good + "00",  // cipher text not a whole number of blocks
        std::string(34, '0'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(crypt.Decrypt(text.c_str(), CXXCrypt::eCryptForPassword), "");
    }
}

// Inverse of the short-form decoder, for the tests only.
std::string ShortFormEncode(const CXXCrypt& crypt, const std::string& plain, unsigned mask)
{
    // Precondition: plain has 1 to 10 characters, since b holds ten bytes and the end mark is
    // computed from the last character.
    const int L = static_cast<int>(plain.size());
    // The byte p sets the rotation and also marks the end of the text, so not each value suits a
    // given text. The loop takes the first p from which GetLength finds the right length.
    for (int p = 0; p < 256; ++p) {
        unsigned char b[10];
        int offset = CXXCrypt::Offset(static_cast<char>(p));
        for (int j = 0; j < L; ++j) {
            // Offset can be negative and % keeps the sign in C++. Adding 8 and reducing again
            // brings the count into 0 to 7: an offset of -4 at j = 0 becomes 4.
            unsigned char n = static_cast<unsigned char>(((offset + j) % 8 + 8) % 8);
            // Even positions rotate right and odd ones left.
            char c = (j % 2) ? CXXCrypt::LRotate(plain[j], n) : CXXCrypt::RRotate(plain[j], n);
            // Bit j of the mask says whether character j also goes through Code; character 0 never
            // does. Mask 5 is binary 101, so only character 2 is changed.
            if (j > 0 && (mask >> j & 1))
                c = CXXCrypt::Code(c);
            b[j] = static_cast<unsigned char>(c);
        }
        // The end mark is chosen so that b[L - 1] ^ b[L] == p, the relation GetLength searches
        // for. Ten characters leave no room for it and need none, because GetLength then returns
        // 10 if it finds no earlier match.
        if (L < 10)
            b[L] = static_cast<unsigned char>(b[L - 1] ^ p);
        for (int j = L + 1; j < 10; ++j)
            b[j] = static_cast<unsigned char>(0x35 + j);
        // Two neighbours inside the text may happen to XOR to p as well, which would cut the text
        // short; such a p is passed over.
        if (CXXCrypt::GetLength(b, 10, static_cast<char>(p)) != L)
            continue;
        char head[4];
        // Three decimal digits and the final null fill head exactly, so mask may not exceed 999.
        snprintf(head, sizeof(head), "%03u", mask);
        std::string text = head;
        for (unsigned char byte : b)
            text += static_cast<const char*>(crypt.C2A(static_cast<char>(byte)));
        // The key byte comes last: 3 mask digits, 20 digits for the ten bytes and 2 for p make the
        // 25 characters.
        text += static_cast<const char*>(crypt.C2A(static_cast<char>(p)));
        return text;
    }
    // Reached when no p fits. The empty text then fails the size assertion of the caller.
    return "";
}

TEST(XXCrypt, ShortForm)
{
    // The key is the radix of the digit pairs; 16 and 36 are the ends of the built-in range.
    for (char key : {16, 29, 36}) {
        CXXCrypt crypt(key);
        ASSERT_EQ(crypt.GetKey(), key);
        for (const char* plain : {"a", "pass", "Secret#1", "0123456789"}) {
            for (unsigned mask : {0u, 5u, 999u}) {
                SCOPED_TRACE(testing::Message() << "key " << int(key) << " " << plain << " mask " << mask);
                std::string text = ShortFormEncode(crypt, plain, mask);
                ASSERT_EQ(text.size(), 25u);
                EXPECT_STREQ(crypt.Decrypt(text.c_str(), CXXCrypt::eCryptForPassword), plain);
                // _Decrypt is called directly with extra characters, which it has to ignore.
                EXPECT_STREQ(crypt._Decrypt((text + "trailing").c_str()), plain) << "only 25 characters count";
            }
        }
    }

    CXXCrypt crypt(29);
    std::string text = ShortFormEncode(crypt, "pass", 5);
    EXPECT_STREQ(crypt.Decrypt(text.substr(0, 24).c_str(), CXXCrypt::eCryptForPassword), "");
    std::string badDigit = text;
    // Position 7 is the first digit of the third byte. Radix 29 ends at 's' (28), while 'z' would
    // be 35.
    badDigit[7] = 'z';  // beyond radix 29
    EXPECT_STREQ(crypt.Decrypt(badDigit.c_str(), CXXCrypt::eCryptForPassword), "");
    std::string badMask = text;
    // The first three characters are the decimal mask, so a letter there spoils the whole text.
    badMask[1] = 'x';
    EXPECT_STREQ(crypt.Decrypt(badMask.c_str(), CXXCrypt::eCryptForPassword), "");
}

TEST(XXCrypt, ScramblerPrimitives)
{
    // The sign of the byte is kept, which is why ShortFormEncode has to normalise the rotation
    // count.
    EXPECT_EQ(CXXCrypt::Offset(static_cast<char>(-20)), -4);
    EXPECT_EQ(CXXCrypt::Offset(35), 3);
    EXPECT_EQ(CXXCrypt::Code(0x41), 0x40);
    EXPECT_EQ(CXXCrypt::Code(0x40), 0x41);
    EXPECT_EQ(static_cast<unsigned char>(CXXCrypt::RRotate(0x01, 1)), 0x80);
    // The count works modulo 8: 9 acts as 1, and 0x81 moved left by one with its top bit wrapped
    // round gives 0x03.
    EXPECT_EQ(static_cast<unsigned char>(CXXCrypt::LRotate(static_cast<char>(0x81), 9)), 0x03);
    EXPECT_EQ(CXXCrypt::RRotate(0x5A, 8), 0x5A);

    CXXCrypt crypt(16);
    EXPECT_EQ(static_cast<unsigned char>(crypt.A2C('f', 'e')), 0xFE);
    EXPECT_STREQ(crypt.C2A(0x0A), "0a");
    EXPECT_STREQ(crypt.C2A(static_cast<char>(0xFE)), "fe") << "a byte above 0x7F stays readable";
    CXXCrypt radix36(36);
    // Runs through all byte values, because a signed char above 0x7F could turn into a negative
    // number on its way to digits. The largest, 255, is "73" in radix 36: 7 * 36 + 3.
    for (int b = 0; b < 256; ++b) {
        CString pair = radix36.C2A(static_cast<char>(b));
        ASSERT_EQ(static_cast<unsigned char>(radix36.A2C(pair[0], pair[1])), b);
    }

    const unsigned char bytes[10] = {1, 2, 3, 7, 9, 9, 9, 9, 9, 9};
    // The smallest i + 1 with b[i] ^ b[i+1] == p; the byte after b[9] counts as 0.
    EXPECT_EQ(CXXCrypt::GetLength(bytes, 10, 3), 1);
    // 3 ^ 7 is 4 and begins at index 2, hence length 3.
    EXPECT_EQ(CXXCrypt::GetLength(bytes, 10, 4), 3);
    EXPECT_EQ(CXXCrypt::GetLength(bytes, 10, 0), 5);
    // Only the last 9 against the assumed 0 behind it gives 9.
    EXPECT_EQ(CXXCrypt::GetLength(bytes, 10, 9), 10);
    // Without a match the length is the full count.
    EXPECT_EQ(CXXCrypt::GetLength(bytes, 10, 0x70), 10);
}

TEST(XXCrypt, ItoaAndBitSet)
{
    char buf[40];
    EXPECT_STREQ(itoa(-255, buf, 16), "-ff");
    EXPECT_STREQ(itoa(255, buf, 36), "73");
    // The lowest int has no positive counterpart in int, so simply negating it would overflow. The
    // result takes 33 characters and the null, which buf can hold.
    EXPECT_STREQ(itoa(-2147483647 - 1, buf, 2), "-10000000000000000000000000000000");
    EXPECT_STREQ(itoa(5, buf, 37), "");
    EXPECT_STREQ(itoa(5, buf, 1), "");
    // With room for four characters the number is cut to three digits plus the null, and the call
    // still returns 0.
    EXPECT_EQ(_itoa_s(123456, buf, 4, 10), 0);
    EXPECT_STREQ(buf, "123");

    // Parsing stops at the first character that is no digit, so "005xyz" gives 5, binary 101.
    CXXBitSet set(CString("005xyz"));
    EXPECT_EQ(static_cast<unsigned>(set), 5u);
    typedef unsigned char N;  // bit numbers; an int would compare the value instead
    EXPECT_TRUE(set == N(0));
    EXPECT_FALSE(set == N(1));
    EXPECT_TRUE(set == N(34)) << "bit numbers count modulo 32";
    // The text form has at least three digits, like the mask at the head of the short form.
    EXPECT_STREQ(static_cast<CString>(CXXBitSet(5)), "005");
    EXPECT_STREQ(static_cast<CString>(CXXBitSet(1234)), "1234");

    CXXBitSet bits;
    bits += 31;
    // Bit 33 wraps to bit 1, so together with bit 31 the value is 0x80000002.
    bits += 33;
    EXPECT_EQ(static_cast<unsigned>(bits), 0x80000002u);
    bits -= 1;
    EXPECT_EQ(static_cast<unsigned>(bits), 0x80000000u);
    EXPECT_EQ(static_cast<unsigned>(bits.LRotate(1)), 1u);
    EXPECT_EQ(static_cast<unsigned>(CXXBitSet(1).RRotate(1)), 0x80000000u);
    EXPECT_EQ(static_cast<unsigned>(CXXBitSet(1) << N(33)), 2u);
    EXPECT_EQ(static_cast<unsigned>(CXXBitSet(4) >> N(2)), 1u);
}

TEST(XXCrypt, KeyByteChoice)
{
    EXPECT_EQ(CXXCrypt(20).GetKey(), 20);
    // 15 and 37 lie just outside the range 16 to 36, and both lead to the fallback key rather than
    // to the nearest limit.
    EXPECT_EQ(CXXCrypt(15).GetKey(), CCryptSettings::DEFAULT_FALLBACK);
    EXPECT_EQ(CXXCrypt(37).GetKey(), CCryptSettings::DEFAULT_FALLBACK);

    const char* pszOld = getenv("HOSTNAME");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    std::string old = pszOld ? pszOld : "";
    // "abc": 294 kept in 8 bits is 38; 38 % 21 = 17; 36 - 17 = 19.
    setenv("HOSTNAME", "abc", 1);
    // Key 0 asks for a key derived from the host name.
    EXPECT_EQ(CXXCrypt(0).GetKey(), 19);
    // A negative 8-bit sum: -16 % 21 = -16, its absolute value 16; 36 - 16 = 20.
    setenv("HOSTNAME", "\xf0", 1);
    EXPECT_EQ(CXXCrypt(0).GetKey(), 20);
    CString name;
    EXPECT_TRUE(CXXCrypt::GetComputerName(name));
    EXPECT_STREQ(name, "\xf0");
    if (pszOld)
        setenv("HOSTNAME", old.c_str(), 1);
    else
        unsetenv("HOSTNAME");
    // If HOSTNAME was not set at the start, this also shows that a name is found without it.
    EXPECT_TRUE(CXXCrypt::GetComputerName(name));
    EXPECT_FALSE(name.IsEmpty());
}

// Gives each test a directory of its own and the path of a configuration file in it. The file does
// not exist until Write is called, so a test can also load from a path where nothing is.
class CryptSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // a directory.
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        m_path = m_dir + "/romstride.conf";
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // CProfile reads it.
    void Write(const std::string& text) { std::ofstream(m_path) << text; }
    // Builds a key table section of count bytes, 16 to a line. The seed shifts all values: with
    // seed 7, byte 1 is 1 * 31 + 7 = 38, written as 26.
    static std::string TableSection(int count, int seed)
    {
        std::string s = "[PwcKeyTable]\n";
        char hex[4];
        for (int i = 0; i < count; ++i) {
            snprintf(hex, sizeof(hex), "%02x", (i * 31 + seed) & 0xFF);
            s += hex;
            s += (i % 16 == 15) ? "\n" : " ";
        }
        return s + "\n";
    }

    zqtest::TempDir m_tmp{"crypt_test"};
    std::string m_dir, m_path;
};

TEST_F(CryptSettingsTest, ProfileReplacesBuiltInValues)
{
    Write("[Romstride]\nExtPath=./ovk10/ovk1000.so\nPwcJobKey=17\nPwcKeyLowest=17\nPwcKeyHighest=30\n"
          "PwcKeyFallback=18\nPwcHostModulus=10\nPwcHostBase=30\nPwcMarker=#MRK#\n\n" +
          TableSection(1024, 7));
    CProfile profile(m_path.c_str());
    CCryptSettings settings;
    settings.Load(&profile);
    EXPECT_EQ(settings.m_bJobKey, 17);
    EXPECT_EQ(settings.m_bLowest, 17);
    EXPECT_EQ(settings.m_bHighest, 30);
    EXPECT_EQ(settings.m_bFallback, 18);
    EXPECT_EQ(settings.m_bHostModulus, 10);
    EXPECT_EQ(settings.m_bHostBase, 30);
    EXPECT_STREQ(settings.m_csMarker, "#MRK#");
    EXPECT_EQ(settings.m_abKeyTable[1], 38);
    // 16 would be valid with the built-in range but lies below the configured lowest key of 17, so
    // the configured fallback 18 is used.
    EXPECT_EQ(CXXCrypt(16, settings).GetKey(), 18) << "below the configured range";

    // 17 is accepted by both ranges, so the two objects have the same key byte and differ in their
    // settings only.
    CXXCrypt own(17, settings), builtIn(17);
    CString crypted = own.Encrypt("hunter2", CXXCrypt::eCryptForMarkedText);
    EXPECT_STREQ(own.Decrypt(crypted, CXXCrypt::eCryptForMarkedText), "hunter2");
    EXPECT_STREQ(builtIn.Decrypt(crypted, CXXCrypt::eCryptForMarkedText), "") << "another key table";
}

TEST_F(CryptSettingsTest, UnusableValuesKeepTheDefaults)
{
    // The values are out of range, a modulus of 0 cannot divide, the marker is empty, and the
    // table has 1000 bytes instead of 1024.
    Write("[Romstride]\nPwcJobKey=99\nPwcKeyLowest=40\nPwcKeyHighest=12\nPwcKeyFallback=3\n"
          "PwcHostModulus=0\nPwcHostBase=36\nPwcMarker=\n\n" +
          TableSection(1000, 1));
    CProfile profile(m_path.c_str());
    CCryptSettings settings, defaults;
    settings.Load(&profile);
    EXPECT_EQ(settings.m_bJobKey, CCryptSettings::DEFAULT_JOB_KEY);
    EXPECT_EQ(settings.m_bLowest, CCryptSettings::DEFAULT_LOWEST);
    EXPECT_EQ(settings.m_bHighest, CCryptSettings::DEFAULT_HIGHEST);
    EXPECT_EQ(settings.m_bFallback, CCryptSettings::DEFAULT_FALLBACK);
    EXPECT_EQ(settings.m_bHostModulus, CCryptSettings::DEFAULT_HOST_MODULUS);
    EXPECT_STREQ(settings.m_csMarker, CCryptSettings::DEFAULT_MARKER);
    // A table that is too short is dropped as a whole: not even its first 1000 bytes may replace
    // the built-in ones.
    EXPECT_EQ(0, memcmp(settings.m_abKeyTable, defaults.m_abKeyTable, sizeof(defaults.m_abKeyTable)));

    CCryptSettings missing;
    CProfile none((m_dir + "/absent.conf").c_str());
    missing.Load(&none);
    // A null profile is allowed and, like an absent file, changes nothing.
    missing.Load(nullptr);
    EXPECT_EQ(missing.m_bJobKey, CCryptSettings::DEFAULT_JOB_KEY);
    EXPECT_EQ(0, memcmp(missing.m_abKeyTable, defaults.m_abKeyTable, sizeof(defaults.m_abKeyTable)));
}

}  // namespace
