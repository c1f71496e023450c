// The SPD facade: type detection, revision and size fields, check values,
// memory mark, and the JEP106 table and its lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Spd.h"
#include "SpdImages.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
using spdtest::Image;

// Builds SPD images in memory and checks what the SPD facade reads from them, then checks the
// JEP106 lookups and the CMake script that writes their table. With makes a zeroed image with a
// few bytes set; a test hands such a buffer to an SPD through UseData and then calls the getters.
// The facade reads the test's own buffer, so the image has to outlive those calls, and a byte
// changed later changes the answers without another UseData. The generator tests run cmake as a
// separate process in a temporary directory and look at its exit code and output.
Image With(std::initializer_list<std::pair<unsigned, unsigned char>> bytes, size_t size = 1024)
{
    Image b(size, 0);
    for (const auto& p : bytes)
        b[p.first] = p.second;
    return b;
}

// The bank and code form (a literal 0 bank would also match the pointer form).
const char* Name(unsigned short bank, unsigned short code) { return JEDECManufacturer(bank, code); }

TEST(SpdType, DetectionRulesInOrder)
{
    // Byte 3 matters only when byte 0 is 2, and byte 111 only when byte 0 is 1. Several rows would
    // match a later rule by byte 2 alone: 01h/0Bh with byte 111 at 1 is RAMBUS, not DDR3.
    const struct {
        unsigned char b0, b2, b3, b111;
        unsigned short type;
        const char* name;
    } kCases[] = {
        {0x00, 0x00, 0, 0, 0, "Unknown"},
        {0x01, 0x0B, 0, 1, 6, "RAMBUS"},  // RAMBUS rules come first, whatever byte
                                          // 2 holds
        {0x01, 0x0B, 0, 2, 7, "RAMBUS_SO"},
        {0x02, 0x00, 1, 0, 6, "RAMBUS"},
        {0x02, 0x00, 2, 0, 7, "RAMBUS_SO"},
        {0x01, 0x0B, 0, 3, 0, "Unknown"},  // byte 0 below 16 otherwise
        {0x0F, 0x0B, 0, 0, 0, "Unknown"},
        {0x23, 0x0C, 0, 0, 10, "DDR4"},
        {0x30, 0x12, 0, 0, 12, "DDR5"},
        {0x7F, 0x12, 0, 0, 12, "DDR5"},
        {0x30, 0x0D, 0, 0, 13, "NVM2"},
        {0x23, 0x0D, 0, 0, 11, "NVM"},
        {0x92, 0x0D, 0, 0, 11, "NVM"},  // top bit set: not the DDR5 form
        {0x92, 0x12, 0, 0, 0, "Unknown"},
        {0x92, 0x0C, 0, 0, 10, "DDR4"},
        {0x23, 0x12, 0, 0, 0, "Unknown"},
        {0x92, 0x0B, 0, 0, 9, "DDR3_SDRAM"},
        {0x80, 0x01, 0, 0, 1, "FPM"},
        {0x80, 0x02, 0, 0, 2, "EDO"},
        {0x80, 0x04, 0, 0, 3, "SDRAM"},
        {0x80, 0x07, 0, 0, 4, "DDR_SDRAM"},
        {0x80, 0x08, 0, 0, 5, "DDR2_SDRAM"},
        {0x92, 0x09, 0, 0, 8, "FBD_DDR2"},
        {0x80, 0x03, 0, 0, 0, "Unknown"},
        {0x30, 0x0C, 0, 0, 10, "DDR4"},  // the DDR5 form with another byte 2 falls
                                         // through
    };
    for (const auto& c : kCases) {
        Image b = With({{0, c.b0}, {2, c.b2}, {3, c.b3}, {111, c.b111}});
        SPD spd;
        spd.UseData(b.data());
        EXPECT_EQ(spd.DeviceType(), c.type) << std::hex << unsigned(c.b0) << "/" << unsigned(c.b2);
        EXPECT_STREQ(spd.sDeviceType(), c.name);
    }
    // A facade that was given no image has to answer as type 0 instead of reading through its null
    // pointer.
    SPD none;
    EXPECT_EQ(none.pData(), nullptr);
    EXPECT_EQ(none.DeviceType(), 0);
}

TEST(SpdType, RevisionAndSizes)
{
    // The revision is one byte read as two hex digits, so 1Ah gives "1.A"; it is byte 62 for DDR
    // and byte 1 for the FBD, DDR3, DDR4 and DDR5 rows. From FBD on, the sizes come from byte 0:
    // 92h gives 256 total and 176 used, A3h gives 512 and 256. The same low digit differs by type,
    // as 3 means 256 for FBD but 384 for DDR4. Undefined codes give 0.
    const struct {
        Image image;
        const char* revision;
        unsigned short total, used;
    } kCases[] = {
        {With({{0, 0x80}, {2, 0x07}, {62, 0x12}}), "1.2", 256, 0x80},
        {With({{0, 0x01}, {111, 1}}), "0.7", 256, 128},
        {With({{0, 0x02}, {3, 2}}), "1.0", 256, 128},
        {With({{0, 0x92}, {1, 0x1A}, {2, 0x09}}), "1.A", 256, 176},
        {With({{0, 0xA3}, {2, 0x09}}), "0.0", 512, 256},
        {With({{0, 0x92}, {1, 0x13}, {2, 0x0B}}), "1.3", 256, 176},
        {With({{0, 0x1F}, {1, 0x10}, {2, 0x0B}}), "1.0", 256, 0},
        {With({{0, 0x23}, {1, 0x11}, {2, 0x0C}}), "1.1", 512, 384},
        {With({{0, 0x15}, {2, 0x0C}}), "0.0", 256, 0},
        {With({{0, 0x24}, {2, 0x0D}}), "0.0", 512, 512},
        {With({{0, 0x30}, {1, 0x10}, {2, 0x12}}), "1.0", 1024, 1024},
        {With({{0, 0x40}, {2, 0x0D}}), "0.0", 0, 0},
        {With({}), "Unknown", 0, 0},
    };
    // The copy makes the image non-const, so UseData gets a writable pointer, and it lives until
    // the end of the iteration.
    for (auto c : kCases) {
        SPD spd;
        spd.UseData(c.image.data());
        SCOPED_TRACE(spd.sDeviceType());
        EXPECT_STREQ(spd.sSPDRevision(), c.revision);
        EXPECT_EQ(spd.SPDBytesTotal(), c.total);
        EXPECT_EQ(spd.UtilizedSize(), c.used);
    }
}

TEST(SpdCheck, Crc16IsXmodem)
{
    Image b(1024, 0);
    memcpy(b.data(), "123456789", 9);
    SPD spd;
    spd.UseData(b.data());
    EXPECT_EQ(spd.Crc16(0, 9), 0x31C3);  // the published check value of CRC-16/XMODEM
    // With no bytes the CRC stays at its start value, which is 0 for XMODEM; a start value of
    // FFFFh would show here.
    EXPECT_EQ(spd.Crc16(0, 0), 0);
}

TEST(SpdCheck, StoredAndRecomputedByType)
{
    // Random content makes a range that is off by one byte show up in the sums. The fixed seed
    // keeps a failure repeatable.
    spdtest::Rng r(7);
    Image b(1024);
    for (auto& x : b)
        x = static_cast<unsigned char>(r.Below(256));
    // Stored CRCs have the low byte first: 34h at 126 and 12h at 127 read as 1234h.
    auto stored = [&b](unsigned at) { return static_cast<unsigned short>(b[at] | b[at + 1] << 8); };
    SPD spd;
    spd.UseData(b.data());

    // UseData has already run; rewriting bytes 0 and 2 is enough to change the type from here on.
    b[0] = 0x80;
    b[2] = 0x07;  // additive: bytes 0 to 62, stored byte 63
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i)
        sum += b[i];
    EXPECT_EQ(spd.CalculatedChecksum(), sum & 0xFF);
    EXPECT_EQ(spd.Checksum(), b[63]);
    // FFFFh is the answer for a section that the type does not have.
    EXPECT_EQ(spd.ChecksumModuleSpecificSection(), 0xFFFF);

    b[2] = 0x0B;  // DDR3: the coverage bit picks 117 or 126 bytes
    // Bit 7 of byte 0 is the coverage bit: set in 92h for 117 bytes, clear in 12h for 126. The
    // stored CRC is read from byte 126 in both cases.
    b[0] = 0x92;
    EXPECT_EQ(spd.CalculatedChecksum(), spdtest::Crc(b, 0, 117));
    b[0] = 0x12;
    EXPECT_EQ(spd.CalculatedChecksum(), spdtest::Crc(b, 0, 126));
    EXPECT_EQ(spd.Checksum(), stored(126));

    b[0] = 0x23;
    b[2] = 0x0C;  // DDR4: the module-specific section too
    EXPECT_EQ(spd.CalculatedChecksum(), spdtest::Crc(b, 0, 126));
    // A block is 128 bytes, 126 covered ones and then the CRC, so the section at 128 keeps its CRC
    // at 128 + 126 = 254. Blocks 2 and 3 follow the same rule with 382 and 510.
    EXPECT_EQ(spd.ChecksumModuleSpecificSection(), stored(254));
    EXPECT_EQ(spd.CalculatedChecksumModuleSpecificSection(), spdtest::Crc(b, 128, 126));
    EXPECT_EQ(spd.ChecksumBlock2(), 0xFFFF);
    EXPECT_EQ(spd.CalculatedChecksumBlock3(), 0xFFFF);

    b[2] = 0x0D;  // NVM: blocks 2 and 3 as well
    EXPECT_EQ(spd.ChecksumBlock2(), stored(382));
    EXPECT_EQ(spd.CalculatedChecksumBlock2(), spdtest::Crc(b, 256, 126));
    EXPECT_EQ(spd.ChecksumBlock3(), stored(510));
    EXPECT_EQ(spd.CalculatedChecksumBlock3(), spdtest::Crc(b, 384, 126));

    b[0] = 0x30;
    b[2] = 0x12;  // DDR5: one CRC over 510 bytes
    EXPECT_EQ(spd.Checksum(), stored(510));
    EXPECT_EQ(spd.CalculatedChecksum(), spdtest::Crc(b, 0, 510));
    EXPECT_EQ(spd.ChecksumModuleSpecificSection(), 0xFFFF);

    // Byte 0 below 16 makes the type Unknown although byte 2 still says DDR5. The main check
    // values are then 0, not FFFFh.
    b[0] = 0;
    EXPECT_EQ(spd.Checksum(), 0);
    EXPECT_EQ(spd.CalculatedChecksum(), 0);
}

TEST(SpdCheck, MemoryMarkByType)
{
    // The mark ends where the image does for the types up to DDR4 and for DDR5, for example 208 +
    // 48 = 256 and 480 + 32 = 512. NVM and NVM2 start two bytes earlier: 478 + 32 = 510 leaves
    // bytes 510 and 511 to the CRC of block 3.
    const struct {
        unsigned char b0, b2;
        unsigned short offset, size, crcSize, errorInfo;
    } kCases[] = {
        {0x80, 0x04, 128, 128, 0x80, 1}, {0x01, 0x00, 128, 128, 128, 1},     {0x92, 0x0B, 208, 48, 176, 1},
        {0x23, 0x0C, 480, 32, 384, 0},   {0x23, 0x0D, 478, 32, 384, 0},      {0x30, 0x12, 992, 32, 640, 0},
        {0x30, 0x0D, 990, 32, 640, 0},   {0x00, 0x00, 0xFFFF, 0xFFFF, 0, 0},
    };
    for (const auto& c : kCases) {
        Image b = With({{0, c.b0}, {2, c.b2}, {111, 1}});
        SPD spd;
        spd.UseData(b.data());
        SCOPED_TRACE(spd.sDeviceType());
        EXPECT_EQ(spd.MemoryMarkOffset(), c.offset);
        EXPECT_EQ(spd.MemoryMarkSize(), c.size);
        EXPECT_EQ(spd.MemoryMarkCrcSize(), c.crcSize);
        EXPECT_EQ(spd.MemoryMarkErrorInfo(), c.errorInfo);
    }
}

TEST(Jedec, TableHasEveryPosition)
{
    for (unsigned i = 0; i < kJedecNames; ++i)
        ASSERT_NE(JEDECManf[i], nullptr) << i;
    // A null entry ends the table, one past the last name.
    EXPECT_EQ(JEDECManf[kJedecNames], nullptr);
    EXPECT_STREQ(JEDECManf[0], "AMD");
    // The index is bank * kJedecCodesPerBank + code - 1, with banks counted from 0 and codes from
    // 1. The last bank, 10, ends at code 120.
    EXPECT_STREQ(JEDECManf[kJedecCodesPerBank * 10 + 119], Name(10, 120));
}

TEST(Jedec, LookupRules)
{
    // Bit 7 of the code is dropped before the lookup, so 89h and 09h name the same maker.
    EXPECT_STREQ(Name(0, 0x89), "Intel");
    EXPECT_STREQ(Name(0, 9), "Intel");
    EXPECT_STREQ(Name(9, 0x80), "Intel");  // the two bytes exchanged
    EXPECT_STREQ(Name(0, 0x2C), "Micron Technology");
    EXPECT_STREQ(Name(0, 0xCE), "Samsung");
    EXPECT_STREQ(Name(1, 0x98), "Kingston");
    EXPECT_STREQ(Name(2, 0xFE), "Elpida");
    EXPECT_STREQ(Name(3, 0x0B), "Nanya Technology");
    // Refused here are code 0 with and without bit 7, the continuation code 7Fh, banks past 10,
    // and codes past the 120 that bank 10 holds.
    for (auto bc : {std::make_pair(0, 0x80), std::make_pair(0, 0x7F), std::make_pair(0, 0x00), std::make_pair(11, 1),
                    std::make_pair(10, 121), std::make_pair(10, 126), std::make_pair(200, 5)})
        EXPECT_STREQ(Name(static_cast<unsigned short>(bc.first), static_cast<unsigned short>(bc.second)), "Unknown")
            << bc.first << "/" << bc.second;
    // The shared pointer itself comes back, not just an equal text.
    EXPECT_EQ(Name(0, 0x80), JEDECUnknown);
    EXPECT_STREQ(Name(9, 0x81), JEDECManf[9 * kJedecCodesPerBank]);  // only 80h exactly is exchanged

    // In the byte form, leading 7Fh bytes count banks and the first other byte is the code: 7F 7F
    // 2C is bank 2, code 2Ch. Eight 7Fh bytes hold no code at all, and whatever follows the code
    // is ignored.
    unsigned char sevens[8];
    memset(sevens, 0x7F, sizeof(sevens));
    EXPECT_STREQ(JEDECManufacturer(sevens, 8), "Unknown");
    unsigned char two[] = {0x7F, 0x7F, 0x2C};
    EXPECT_STREQ(JEDECManufacturer(two, 3), Name(2, 0x2C));
    unsigned char first[] = {0xCE, 0x7F};
    EXPECT_STREQ(JEDECManufacturer(first, 2), "Samsung");
}

TEST(Jedec, IsValid)
{
    EXPECT_FALSE(SPD::IsValid("Unknown"));
    EXPECT_FALSE(SPD::IsValid(Name(11, 1)));
    EXPECT_FALSE(SPD::IsValid(SPD_sUnknown));
    EXPECT_TRUE(SPD::IsValid(""));
    EXPECT_TRUE(SPD::IsValid("AMD"));
}

}  // namespace

namespace {
// The build-time generator of the JEP106 table over a data file of the test's own.
zqtest::ProgramResult Generate(const zqtest::TempDir& dir, const std::string& data)
{
    // EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(zqtest::WriteFile(dir / "in.txt", data));
    // In script mode cmake needs the -D definitions before -P, or the script does not see them.
    return zqtest::RunProgram({"cmake", "-DIN=" + (dir / "in.txt"), "-DOUT=" + (dir / "out.inc"), "-P",
                               std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/spd/GenJep106.cmake"});
}

TEST(Jedec, GeneratorWritesEveryPosition)
{
    zqtest::TempDir dir("jep106");
    // The data counts banks from 1, unlike the lookup. It also shows that comments, empty lines, a
    // leading zero and banks out of order are accepted.
    const zqtest::ProgramResult r = Generate(dir, "# names\n1\t1\tFirst\n\n11\t120\tLast\n02\t3\tThird of bank 2\n");
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::istringstream in(zqtest::FileText(dir / "out.inc"));
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '/' && line[0] != '#')
            entries.push_back(line);
    // ASSERT, since the indexes below reach up to the last entry.
    ASSERT_EQ(entries.size(), kJedecNames);
    EXPECT_EQ(entries[0], "\"First\",");
    // Bank 2 code 3 lands at (2 - 1) * kJedecCodesPerBank + 3 - 1.
    EXPECT_EQ(entries[kJedecCodesPerBank + 2], "\"Third of bank 2\",");
    EXPECT_EQ(entries[kJedecNames - 1], "\"Last\",");
    // A position without a name gets the bare identifier, not a quoted text, so the built table
    // points at the shared JEDECUnknown.
    EXPECT_EQ(entries[1], "JEDECUnknown,");
}

TEST(Jedec, GeneratorRefusesBadLines)
{
    zqtest::TempDir dir("jep106");
    // One fault per file, so that each rule has to refuse by itself. A quote or a backslash would
    // break the C string literal that the name is written into.
    for (const char* bad :
         {"12\t1\tBeyond the banks\n", "11\t121\tBeyond bank 11\n", "1\t0\tNo code 0\n", "1\t127\tNo code 127\n",
          "1\t5\tTwice\n1\t5\tTwice\n", "1\t5\tA \"quote\"\n", "1\t5\tA back\\slash\n", "1 5 blanks\n", "1\t5\t\n"}) {
        const zqtest::ProgramResult r = Generate(dir, bad);
        EXPECT_NE(r.iExit, 0) << bad;
    }
}
}  // namespace
