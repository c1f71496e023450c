/*
 * Checks the CRC-32 and the additive checksums against known values and a slow bitwise reference.
 * Fixed seeds make the data the same on every run, and the lengths, offsets and left-out windows
 * are chosen around the edges where block-wise or 32-bit arithmetic could go wrong.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MscCrc.h"

namespace {

// Bit-by-bit reflected CRC-32, independent of the table code.
uint32_t RefCrc(const unsigned char* p, size_t n, uint32_t crc = 0xFFFFFFFFu)
{
    // The register is returned without the final inversion, so it can be passed back in as crc to
    // continue over a second piece; callers apply the XOR with 0xFFFFFFFF themselves.
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

}  // namespace

TEST(Crc32, CheckValueAndTable)
{
    UINT32 crc = 0;
    ASSERT_TRUE(MscCrc32Calculate("123456789", 9, &crc, 0, 0));
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(g_MscCrc32Table[1], 0x77073096u);
    EXPECT_EQ(g_MscCrc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32, MatchesBitwiseReferenceAtEveryLengthAndAlignment)
{
    auto data = RandomBytes(300, 1);
    for (size_t ofs = 0; ofs < 9; ++ofs) {
        // Every length from 1 to 40 is tried, then steps of 37; the nine offsets cover each
        // position within an 8-byte word.
        for (size_t len = 1; len + ofs <= data.size(); len += (len < 40 ? 1 : 37)) {
            UINT32 crc = 0;
            ASSERT_TRUE(MscCrc32Calculate(data.data() + ofs, static_cast<UINT32>(len), &crc, 0, 0));
            ASSERT_EQ(crc, RefCrc(data.data() + ofs, len) ^ 0xFFFFFFFFu) << "ofs=" << ofs << " len=" << len;
        }
    }
    auto big = RandomBytes(70000, 3);
    // Lengths just below, at and above 64, 80 and 128; from offset 1, 69999 is the longest that
    // fits.
    for (size_t len : {63u, 64u, 65u, 79u, 80u, 127u, 128u, 1000u, 4099u, 69999u}) {
        UINT32 crc = 0;
        ASSERT_TRUE(MscCrc32Calculate(big.data() + 1, static_cast<UINT32>(len), &crc, 0, 0));
        ASSERT_EQ(crc, RefCrc(big.data() + 1, len) ^ 0xFFFFFFFFu) << "len=" << len;
    }
}

TEST(Crc32, WindowIsLeftOut)
{
    auto data = RandomBytes(1000, 2);
    struct Case {
        UINT32 ofs, size;
        size_t before, behindFrom;  // bytes [0, before) and [behindFrom, end) take part
    } cases[] = {
        {100, 4, 100, 104},
        {0, 4, 0, 4},
        {996, 4, 996, 1000},        // window ends with the data
        {990, 100, 990, 1000},      // window reaches past the end
        {1500, 4, 1000, 1000},      // window behind the data
        {10, 0xFFFFFFF8u, 10, 1000},  // offset + size wraps 32 bits
    };
    for (const auto& c : cases) {
        // The expected value chains the bytes before and behind the window as if they were
        // adjacent. In the last case 10 + 0xFFFFFFF8 would wrap to 2, yet the window must reach
        // the end of the data.
        uint32_t want = RefCrc(data.data(), c.before);
        want = RefCrc(data.data() + c.behindFrom, data.size() - c.behindFrom, want) ^ 0xFFFFFFFFu;
        UINT32 crc = 0;
        ASSERT_TRUE(MscCrc32Calculate(data.data(), 1000, &crc, c.ofs, c.size));
        EXPECT_EQ(crc, want) << "ofs=" << c.ofs << " size=" << c.size;
    }

    // A stored CRC field inside the window does not change the result.
    UINT32 first = 0, second = 0;
    // Bytes 200 to 203 are skipped, so overwriting exactly these must not matter.
    MscCrc32Calculate(data.data(), 1000, &first, 200, 4);
    memset(data.data() + 200, 0xA5, 4);
    MscCrc32Calculate(data.data(), 1000, &second, 200, 4);
    EXPECT_EQ(first, second);
}

TEST(Crc32, ParameterErrorsLeaveResultUntouched)
{
    UINT32 crc = 0x12345678u;
    EXPECT_FALSE(MscCrc32Calculate("abc", 0, &crc, 0, 0));
    EXPECT_FALSE(MscCrc32Calculate(nullptr, 3, &crc, 0, 0));
    EXPECT_FALSE(MscCrc32Calculate("abc", 3, nullptr, 0, 0));
    EXPECT_EQ(crc, 0x12345678u);
}

TEST(Crc32, ReverseBits)
{
    EXPECT_EQ(MscCrc32ReverseBits(0x00000001u), 0x80000000u);
    // The reversed polynomial is the constant RefCrc uses.
    EXPECT_EQ(MscCrc32ReverseBits(0x04C11DB7u), 0xEDB88320u);
    EXPECT_EQ(MscCrc32ReverseBits(0xF0000000u), 0x0000000Fu);
}

TEST(Checksums, AdditiveSums)
{
    unsigned char b[] = {0xFF, 0x01, 0x80, 0x80, 0x10, 0x20, 0x30};
    // The bytes add up to 0x260: the 8-bit sum keeps 0x60, while MscChkSumUChar below returns the
    // full 608.
    EXPECT_EQ(MscChecksum8(b, 7), static_cast<UINT8>(0xFF + 0x01 + 0x80 + 0x80 + 0x10 + 0x20 + 0x30));
    EXPECT_EQ(MscChecksumByte(b, 2), 0);
    EXPECT_EQ(MscChkSumMake(b, 3), 0x80);
    EXPECT_EQ(MscChkSumMake(b, -1), 0);
    EXPECT_EQ(MscChkSumUChar(reinterpret_cast<char*>(b), 7), 0xFFu + 0x01 + 0x80 + 0x80 + 0x10 + 0x20 + 0x30);

    // Little-endian words; an odd last byte is ignored.
    EXPECT_EQ(MscChecksum16(b, 3), 0x01FF);
    EXPECT_EQ(MscChecksumShort(b, 4), static_cast<UINT16>(0x01FF + 0x8080));
    unsigned char w[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x77};
    // 0xFFFFFFFF + 2 wraps to 1, and the ninth byte is ignored. Three bytes hold no whole word and
    // give 0.
    EXPECT_EQ(MscChecksumDWord(reinterpret_cast<unsigned int*>(w), 9), 1u);
    EXPECT_EQ(MscChecksumDWord(reinterpret_cast<unsigned int*>(w), 3), 0u);
}
