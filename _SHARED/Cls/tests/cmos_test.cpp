#include "CmosChecksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

struct Token {
    uint8_t ucFlags;
    uint16_t usAddr;
    uint8_t ucWidth;
};

// An image with a "BCPNV " record holding the start value and a "$NVT" table.
Bytes Image(uint16_t usStart, const std::vector<Token>& tokens, bool fEndMark = true)
{
    Bytes b(40, 0x5A);
    const char rec[] = "BCPNV ";
    b.insert(b.end(), rec, rec + 6);
    b.resize(b.size() + 11, 0);
    b.push_back(static_cast<uint8_t>(usStart));
    b.push_back(static_cast<uint8_t>(usStart >> 8));
    b.resize(b.size() + 9, 0x33);
    const char nvt[] = "$NVT\x01\x02\x03\x04";
    b.insert(b.end(), nvt, nvt + 8);
    for (const Token& t : tokens) {
        uint16_t w = static_cast<uint16_t>((t.usAddr & 0xFFF) | (t.ucWidth - 1) << 12);
        b.push_back(t.ucFlags);
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    if (fEndMark) {
        const char tvn[] = "$TVN";
        b.insert(b.end(), tvn, tvn + 4);
        b.resize(b.size() + 7, 0x10);  // bytes behind the table are never entries
    }
    return b;
}

uint16_t Crc(const Bytes& image, Bytes cmos, uint16_t* pusOffset = nullptr)
{
    Bytes img = image;
    return CmosCrcChecksum(img.data(), static_cast<uint32_t>(img.size()), cmos.data(),
                           static_cast<uint32_t>(cmos.size()), pusOffset);
}

TEST(CmosChecksum, StepAndStandardSum)
{
    EXPECT_EQ(CalcCRC16(0x00, 0x0001), 0x3FC1);
    EXPECT_EQ(CalcCRC16(0x61, 0x0000), 0x37C1);
    EXPECT_EQ(CalcCRC16(0x01, 0x0000), 0x3FC1);  // only the XOR of both arguments counts
    EXPECT_EQ(CalcCRC16(0x00, 0x0000), 0x0000);

    Bytes ff(300, 0xFF);
    EXPECT_EQ(CmosStdChecksum(ff.data(), 300), static_cast<uint16_t>(300 * 255));
    EXPECT_EQ(CmosStdChecksum(ff.data(), 0), 0);
}

TEST(CmosChecksum, FindToken)
{
    const uint8_t area[] = "xx$NVTyy";
    EXPECT_EQ(FindToken(reinterpret_cast<const uint8_t*>("$NVT"), area, 8), area + 2);
    EXPECT_EQ(FindToken(reinterpret_cast<const uint8_t*>("$NVT"), area, 5), nullptr);  // cut by the area end
    EXPECT_EQ(FindToken(reinterpret_cast<const uint8_t*>("xx$NVTyyz"), area, 8), nullptr);
    EXPECT_EQ(FindToken(reinterpret_cast<const uint8_t*>(""), area, 8), nullptr);
    EXPECT_EQ(FindToken(reinterpret_cast<const uint8_t*>("yy"), area, 8), area + 6);
}

TEST(CmosChecksum, FieldsOfEveryWidthAndPosition)
{
    Bytes cmos(128, 0);
    cmos[0x20] = 0x61;
    EXPECT_EQ(Crc(Image(0, {{0x10, 0x100, 8}}), cmos), 0x2FC1);

    // A field contributes its value whatever its width and bit position: compare
    // with the same value in an aligned 8-bit field.
    struct Case {
        const char* name;
        Token token;
        std::vector<std::pair<int, uint8_t>> bytes;
        uint8_t ucValue;
    };
    std::vector<Case> cases = {
        {"3 bits at 0x0A5", {0x10, 0x0A5, 3}, {{0x14, 0xBF}}, 5},
        {"4 bits across bytes at 0x0AE", {0x10, 0x0AE, 4}, {{0x15, 0x7F}, {0x16, 0xFF}}, 0x0D},
        {"16 bits unaligned at 0x0FB", {0x10, 0x0FB, 16}, {{0x1F, 0x28}, {0x20, 0x00}, {0x21, 0x00}}, 0x05},
        {"1 bit at 0x007", {0x10, 0x007, 1}, {{0x00, 0x80}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes field(128, 0);
        for (const auto& b : c.bytes)
            field[b.first] = b.second;
        Bytes aligned(128, 0);
        aligned[0x40] = c.ucValue;
        EXPECT_EQ(Crc(Image(0x1234, {c.token}), field), Crc(Image(0x1234, {{0x10, 0x200, 8}}), aligned));
    }

    // A 16-bit field: low byte, then high byte.
    Bytes wide(128, 0);
    wide[0x30] = 0x34;
    wide[0x31] = 0x12;
    uint16_t c1 = CalcCRC16(0x77, 0x34);
    uint16_t c2 = CalcCRC16(static_cast<uint8_t>(c1), 0x12);
    EXPECT_EQ(Crc(Image(0xAB77, {{0x10, 0x180, 16}}), wide), c2);

    // Fields of another medium and fields without the checksummed flag are left out.
    EXPECT_EQ(Crc(Image(0, {{0x10, 0x100, 8}, {0x11, 0x100, 8}, {0x00, 0x100, 8}}), cmos), 0x2FC1);
}

TEST(CmosChecksum, CrcLocation)
{
    Bytes cmos(128, 0);
    struct Case {
        const char* name;
        std::vector<Token> tokens;
        uint16_t usExpected;
    };
    std::vector<Case> cases = {
        {"plain", {{0x20, 0x1F0, 16}}, 0x1F0 >> 3},
        {"a later one wins", {{0x20, 0x1F0, 16}, {0x20, 0x2A8, 16}}, 0x2A8 >> 3},
        {"0x170 does not count", {{0x20, 0x170, 16}}, 0xEEEE},
        {"0x168 does not count", {{0x20, 0x168, 16}}, 0xEEEE},
        {"width 8 does not count", {{0x20, 0x1F0, 8}}, 0xEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t usOffset = 0xEEEE;
        Crc(Image(0, c.tokens), cmos, &usOffset);
        EXPECT_EQ(usOffset, c.usExpected);
    }
}

TEST(CmosChecksum, MissingTablesAndTruncatedImages)
{
    Bytes cmos(64, 0);
    uint16_t usOffset = 0xEEEE;
    Bytes noTable(100, 0);
    memcpy(noTable.data() + 10, "BCPNV ", 6);
    EXPECT_EQ(Crc(noTable, cmos, &usOffset), 0xFFFF);
    Bytes noRecord = Image(0, {{0x20, 0x1F0, 16}});
    memcpy(noRecord.data() + 40, "XCPNV ", 6);
    EXPECT_EQ(Crc(noRecord, cmos, &usOffset), 0xFFFF);
    EXPECT_EQ(usOffset, 0xEEEE);
    Bytes cutRecord(50, 0);
    memcpy(cutRecord.data() + 40, "BCPNV ", 6);  // its start value would lie behind the image
    EXPECT_EQ(Crc(cutRecord, cmos, &usOffset), 0xFFFF);

    // Without "$TVN" the table ends 3 bytes before the image end.
    cmos[0x20] = 0x61;
    Bytes open = Image(0, {{0x10, 0x100, 8}}, false);
    EXPECT_EQ(Crc(open, cmos), 0);  // the entry fills the last 3 bytes: not taken
    open.push_back(0x10);
    EXPECT_EQ(Crc(open, cmos), 0x2FC1);
    open.push_back(0x10);  // a partial entry behind it is not read
    EXPECT_EQ(Crc(open, cmos), 0x2FC1);

    // Fields behind the CMOS bytes given count as 0.
    Bytes small(0x20, 0);
    Bytes zero(128, 0);
    EXPECT_EQ(Crc(Image(5, {{0x10, 0x100, 8}}), small), Crc(Image(5, {{0x10, 0x100, 8}}), zero));
}

TEST(CmosChecksum, PhoenixReadsEveryMedium)
{
    uint8_t bank0[16] = {0};
    uint8_t bank2[8] = {0};
    bank0[4] = 0x61;
    bank2[1] = 0x61;  // index 0x21 of medium 2, which holds 0x20-0x27
    CMOSRAW raw[CMOS_MEDIA_COUNT];
    memset(raw, 0, sizeof(raw));
    raw[0].ulFirst = 0;
    raw[0].ulLast = 15;
    raw[0].pucData = bank0;
    raw[2].ulFirst = 0x20;
    raw[2].ulLast = 0x27;
    raw[2].pucData = bank2;

    uint16_t usOffset = 0, usMedia = 0xEE;
    Bytes img = Image(0, {{0x10, 4 * 8, 8}, {0x22, 0x1F0, 16}});
    EXPECT_EQ(CmosCrcChecksumPhoenix(img.data(), static_cast<uint32_t>(img.size()), raw, &usOffset, &usMedia),
              0x2FC1);
    EXPECT_EQ(usOffset, 0x1F0 >> 3);
    EXPECT_EQ(usMedia, 2);

    Bytes img2 = Image(0, {{0x12, 0x21 * 8, 8}});
    EXPECT_EQ(CmosCrcChecksumPhoenix(img2.data(), static_cast<uint32_t>(img2.size()), raw, nullptr, nullptr),
              0x2FC1);

    // Out of the held range, or a medium without bytes: counted as 0.
    Bytes zeroCmos(128, 0);
    uint16_t usZero = Crc(Image(0, {{0x10, 0x100, 8}}), zeroCmos);
    Bytes img3 = Image(0, {{0x12, 0x30 * 8, 8}});
    EXPECT_EQ(CmosCrcChecksumPhoenix(img3.data(), static_cast<uint32_t>(img3.size()), raw, nullptr, nullptr), usZero);
    Bytes img4 = Image(0, {{0x15, 0x01 * 8, 8}});
    EXPECT_EQ(CmosCrcChecksumPhoenix(img4.data(), static_cast<uint32_t>(img4.size()), raw, nullptr, nullptr), usZero);
}

}  // namespace
