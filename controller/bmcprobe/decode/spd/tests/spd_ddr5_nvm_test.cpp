// DDR5, NVM and NVM2 views against hand-worked cases (decode-dimms has none of them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Spd.h"

namespace {
// Checks the DDR5, NVM and NVM2 views on bytes set by hand. The fixtures own zeroed 1024-byte
// images and lay the views over them by a cast, so a getter sees the bytes as the test last left
// them, and later steps build on earlier ones. The Nvm fixture keeps two images side by side, b
// for NVM and c for NVM2, because the two views answer mostly the same questions from different
// positions. The Dump tests capture stdout and compare the printed text.
typedef std::vector<unsigned char> Image;

class Ddr5 : public ::testing::Test {
protected:
    Ddr5() : b(1024, 0)
    {
        b[0] = 0x30;
        b[2] = 0x12;
    }
    // The view is cast anew at each use, so it stays valid when a test replaces the whole vector.
    const SPD_DDR5* V() const { return reinterpret_cast<const SPD_DDR5*>(b.data()); }
    Image b;
};

TEST_F(Ddr5, RanksWidthAndSize)
{
    // Bit 6 marks the asymmetric case, where the dies of the first and second SDRAM are added: 1 +
    // 1, then 2 + 1 once byte 4 holds dies code 2.
    b[234] = 0x48;  // asymmetric, monolithic first and second SDRAM
    EXPECT_EQ(V()->NumberOfRanks(), 2);
    b[4] = 0x44;  // first SDRAM: 2 dies
    EXPECT_EQ(V()->NumberOfRanks(), 3);
    b[8] = 0x24;  // second SDRAM: dies code 1, no package code
    // One undefined die count makes the whole sum undefined, not just its own part.
    EXPECT_EQ(V()->NumberOfRanks(), 0xFFFF);

    // This clears the type bytes too; the getters below do not depend on them.
    b = Image(1024, 0);
    b[235] = 0x12;  // one channel, 32 bits plus 8
    EXPECT_EQ(V()->DataWidth(), 40);
    b[4] = 0x04;    // 16 Gb, one die
    b[6] = 0x20;    // x8
    b[234] = 0x08;  // two package ranks
    // 32 / 8 = 4 devices of 16 Gb make 8 GB per rank, and two ranks give 16384 MB. The 8 extension
    // bits do not count.
    EXPECT_EQ(V()->MemorySize(), 16384u);
    EXPECT_EQ(V()->NumberOfRanks(), 2);
    b[234] = 0x48;  // asymmetric: second SDRAM (8 Gb, x16 by its own bytes) adds its ranks
    b[8] = 0x02;
    b[10] = 0x40;
    // 32 / 16 = 2 devices of 8 Gb are 2 GB per rank; two ranks add 4096 MB, 20480 MB in all.
    EXPECT_EQ(V()->MemorySize(), 16384u + 2 * (32 / 16 * 8 / 8) * 1024);
    b[235] = 0x32;  // two channels
    EXPECT_EQ(V()->DataWidth(), 80);
    b[235] = 0x52;  // channel code 2
    // An undefined channel code gives the largest 32-bit value as the size, so it cannot be taken
    // for an empty module.
    EXPECT_EQ(V()->MemorySize(), 4294967295u);
    EXPECT_EQ(V()->DataWidth(), 0xFFFF);
    b[235] = 0x1A;  // extension code 3
    EXPECT_EQ(V()->DataWidth(), 0xFFFF);
}

TEST_F(Ddr5, FieldTables)
{
    // The value goes into byte 8, which describes the second SDRAM, read with index 1. The low
    // five bits are the density and the upper three the dies: 65h is density code 5, 24 Gb, and
    // dies code 3, 4 dies. Byte 4 stays 0, so index 0 has to remain monolithic throughout.
    const struct {
        unsigned char b4;
        unsigned short density, dies, package;
    } kDensities[] = {{0x01, 4, 1, 1},    {0x48, 64, 2, 4},     {0x65, 24, 4, 6},     {0x86, 32, 8, 10},
                      {0xA7, 48, 16, 11}, {0x29, 0, 0xFFFF, 0}, {0xE3, 12, 0xFFFF, 0}};
    for (const auto& d : kDensities) {
        b[8] = d.b4;
        EXPECT_EQ(V()->_SDRAMDensityPerDie(1), d.density) << std::hex << unsigned(d.b4);
        EXPECT_EQ(V()->_DiePerPackage(1), d.dies);
        EXPECT_EQ(V()->SDRAMDeviceType(1), d.package);
        EXPECT_EQ(V()->SDRAMDeviceType(0), 1);
    }
    b[6] = 0x60;
    b[10] = 0x80;
    EXPECT_EQ(V()->_SDRAMDeviceWidth(0), 32);
    EXPECT_EQ(V()->_SDRAMDeviceWidth(7), 0xFFFF);
    // Row code 2 is 16 + 2 = 18 bits and column code 1 is 10 + 1 = 11. In 43h below, both codes
    // are undefined.
    b[5] = 0x22;
    EXPECT_EQ(V()->NumberOfRowAddressBits(), 18);
    EXPECT_EQ(V()->NumberOfColumnAddressBits(), 11);
    b[5] = 0x43;
    EXPECT_EQ(V()->NumberOfRowAddressBits(), 0xFFFF);
    EXPECT_EQ(V()->NumberOfColumnAddressBits(), 0xFFFF);
    b[7] = 0x62;  // 8 groups of 4
    EXPECT_EQ(V()->NumberOfBanks(), 32);
    b[7] = 0x83;
    EXPECT_EQ(V()->NumberOfBanks(), 0xFFFF);

    // Bits 7 and 6 are two separate sensor flags: neither gives 1, bit 7 alone 2, bit 6 alone 3
    // and both 4.
    const struct {
        unsigned char b212;
        unsigned short sensor;
    } kSensors[] = {{0x40, 3}, {0xC0, 4}, {0x80, 2}, {0x00, 1}};
    for (const auto& s : kSensors) {
        b[212] = s.b212;
        EXPECT_EQ(V()->ModuleThermalSensor(), s.sensor);
    }
    b[212] = 0x01;
    EXPECT_EQ(V()->ThermalSensorDeviceType(), 2);
    b[212] = 0x02;
    EXPECT_EQ(V()->ThermalSensorDeviceType(), 0);
    b[210] = 0x80 | 0x0C;
    b[211] = 0x11;
    // Bit 7 of byte 210 is not part of the number; kept, it would give 118Ch.
    EXPECT_EQ(V()->ThermalSensorManufacturer(), 0x110C);

    // Byte 233 is shared: its upper half, 6, picks 45 degrees and bit 2 is the heat spreader.
    b[233] = 0x64;
    EXPECT_EQ(V()->TCaseMax(), 45);
    EXPECT_EQ(V()->HeatSpreaderSolution(), 2);
    // The codes are in no order of temperature, so this has to be a table; from code 9 on they are
    // undefined.
    const unsigned short kTcase[16] = {125, 105,    85,     95,     85,     105,    45,     85,
                                       95,  0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    for (unsigned t = 0; t < 16; ++t) {
        b[233] = static_cast<unsigned char>(t << 4);
        EXPECT_EQ(V()->TCaseMax(), kTcase[t]) << t;
    }
    b[232] = 0x1E;
    EXPECT_STREQ(V()->sReferenceRawCardUsed(), "Reserve");
    b[232] = 0xFF;
    EXPECT_STREQ(V()->sReferenceRawCardUsed(), "ZZ");
    EXPECT_EQ(V()->_ReferenceRawCardRevision(), 7);
    b[12] = 0x10;
    EXPECT_STREQ(V()->sBurstLength(), "32 supported");
    EXPECT_STREQ(V()->sVoltageInterface(), "1.1V");
}

TEST_F(Ddr5, CasLatenciesAndRegister)
{
    // The latencies are even ones only. Bit n of the five bytes is latency 20 + 2n, so the top
    // bit, n = 39, is 98.
    b[24] = 0x01;
    b[28] = 0x80;
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "20;98;");
    b[24] = b[25] = b[26] = b[27] = b[28] = 0xFF;
    // 40 latencies of two digits and a semicolon are 120 characters, 121 with the terminator.
    EXPECT_EQ(strlen(V()->sSupportedCASLatencies()), 40u * 3);  // 20 to 98: within its 150 bytes

    // Bit 7 is the device count and the low bits pick the part, while the module type in byte 3
    // picks the family. The same 80h is therefore a DDR5RCD01 on type 1 and a DMB501 on type 0Ah.
    b[242] = 0x81;
    b[3] = 0x01;
    EXPECT_STREQ(V()->sRegister(), "1 x DDR5RCD02");
    b[242] = 0x80;
    EXPECT_STREQ(V()->sRegister(), "1 x DDR5RCD01");
    b[3] = 0x0A;
    EXPECT_EQ(V()->_ModuleType(), 16);
    EXPECT_STREQ(V()->sRegister(), "1 x DMB501");
    b[3] = 0x03;
    // With bit 7 clear the count is 0, but the part is still named.
    b[242] = 0x01;
    EXPECT_STREQ(V()->sRegister(), "0 x DDR5CK01");
    b[3] = 0x0B;
    EXPECT_EQ(V()->_ModuleType(), 17);
    EXPECT_STREQ(V()->sRegister(), "Unknown");
}

TEST_F(Ddr5, TimingsAndDump)
{
    // DDR5 timings are 16-bit numbers with the low byte first, in ps and without timebases.
    // tRFC1min is in whole ns, which is why 295 is printed as 295.000.
    auto put = [this](unsigned at, unsigned v) {
        b[at] = static_cast<unsigned char>(v);
        b[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    put(20, 416);
    put(22, 1600);
    put(42, 295);
    put(73, 5000);
    // The largest value shows that the field is unsigned: 65.535 ns, not a negative time.
    put(85, 0xFFFF);
    EXPECT_EQ(V()->tCKAVGmin(), 416u);
    EXPECT_EQ(V()->SDRAMCycleTime(), 416);
    EXPECT_EQ(V()->tCCD_Lmin(), 5000u);
    testing::internal::CaptureStdout();
    V()->Dump();
    const std::string out = testing::internal::GetCapturedStdout();
    char line[96];
    snprintf(line, sizeof(line), "  tCKAVGmin                   %4lu.%03lu ns\n", 0ul, 416ul);
    // rfind from position 0 matches only at the start, so this line has to come first.
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    snprintf(line, sizeof(line), "  tRFC1min                    %4lu.000 ns\n", 295ul);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof(line), "  tCCD_L_WTRmin               %4lu.%03lu ns\n\n", 65ul, 535ul);
    EXPECT_NE(out.find(line), std::string::npos) << out;  // the last line, then the empty one
    EXPECT_EQ(out.size() - out.find(line), strlen(line));
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    // Nineteen timings and the empty line.
    EXPECT_EQ(lines, 20u);
}

TEST_F(Ddr5, IdentityTexts)
{
    b[512] = 0x80;
    b[513] = 0xCE;
    b[552] = 0x80;
    b[553] = 0x2C;
    b[515] = 0x23;
    b[516] = 0x07;
    for (int i = 521; i <= 550; ++i)
        b[i] = 'P';
    // Byte 551 lies just past the 30-byte part number and must not show up in it.
    b[551] = 'X';
    EXPECT_STREQ(V()->sModuleManufacturer(), "Samsung");
    EXPECT_STREQ(V()->sDRAMManufacturer(), "Micron Technology");
    EXPECT_STREQ(V()->sModuleManufacturingDate(), "2023,7");
    EXPECT_EQ(std::string(V()->sModulePartNumber()), std::string(30, 'P'));
    b[230] = 0x05;
    b[231] = 0x12;
    EXPECT_STREQ(V()->sModuleHeigth(), "19 - 20 mm");
    // The digits are 2 to 3 mm and 1 to 2 mm, added to 3 to 5 mm.
    EXPECT_STREQ(V()->sModuleThickness(), "3 - 5 mm");
}

class Nvm : public ::testing::Test {
protected:
    Nvm() : b(1024, 0)
    {
        b[0] = 0x23;
        b[2] = 0x0D;
        c[0] = 0x30;
        c[2] = 0x0D;
    }
    const SPD_NVM* V() const { return reinterpret_cast<const SPD_NVM*>(b.data()); }
    const SPD_NVM2* W() const { return reinterpret_cast<const SPD_NVM2*>(c.data()); }
    Image b;
    // Given its size here, so that both images exist before the constructor body writes to them.
    Image c = Image(1024, 0);
};

TEST_F(Nvm, TypesAreDetected)
{
    SPD spd;
    spd.UseData(b.data());
    EXPECT_EQ(spd.DeviceType(), SPD_TYPE_NVM);
    // The same facade moves on to the other image. Byte 2 is 0Dh in both, so byte 0 alone tells
    // NVM from NVM2.
    spd.UseData(c.data());
    EXPECT_EQ(spd.DeviceType(), SPD_TYPE_NVM2);
}

TEST_F(Nvm, PackagesAndCapacity)
{
    b[180] = 0x48;
    EXPECT_EQ(V()->NVMPackagesPerRank(), 5);
    b[180] = 0x00;
    EXPECT_EQ(V()->NVMPackagesPerRank(), 3);
    b[176] = 0x07;  // 4096 MB per die
    b[181] = 0x03;  // 64 bits
    b[178] = 0x10;
    EXPECT_EQ(V()->IndividualNVMDieDensityInMB(), 4096u);
    // This is 16 times the 4096 MB die. Setting bit 7 of byte 180 doubles it, and the divisor 2 in
    // byte 178 halves it again.
    EXPECT_EQ(V()->MemoryCapacity(), 65536u);
    b[180] = 0x80;
    EXPECT_EQ(V()->MemoryCapacity(), 131072u);
    b[178] = 0x14;  // divisor 2
    EXPECT_EQ(V()->MemoryCapacity(), 65536u);
    b[176] = 0x0F;
    // Code 7 is 2 to the power of 12 and code 15 is 2 to the power of 20, which needs more than 16
    // bits.
    EXPECT_EQ(V()->IndividualNVMDieDensityInMB(), 1048576u);

    // These NVM2 positions are the NVM ones plus 416: 176 becomes 592 and 181 becomes 597.
    c[592] = 0x07;  // the same rules on the NVM2 positions
    c[597] = 0x03;
    c[594] = 0x10;
    EXPECT_EQ(W()->MemoryCapacity(), 65536u);
    c[596] = 0x48;
    EXPECT_EQ(W()->NVMPackagesPerRank(), 5);

    // 9Ah splits into width code 2, extension code 3 in bits 5 to 3 and spare code 2 in bits 7 to
    // 6. ECh holds 4, 5 and 3 in the same places, all undefined, which gives 0 here and not FFFFh.
    b[181] = 0x9A;  // 32 data, 24 extension, 16 spare
    EXPECT_EQ(V()->_EffectiveNVMChannelDataWidth(), 32);
    EXPECT_EQ(V()->_EffectiveNVMChannelExtensionWidth(), 24);
    EXPECT_EQ(V()->_NVMChannelSpareWidth(), 16);
    b[181] = 0xEC;
    EXPECT_EQ(V()->_EffectiveNVMChannelDataWidth(), 0);
    EXPECT_EQ(V()->_EffectiveNVMChannelExtensionWidth(), 0);
    EXPECT_EQ(V()->_NVMChannelSpareWidth(), 0);
    b[180] = 0x03;
    EXPECT_EQ(V()->_NVMDieWidth(), 32);
    b[180] = 0x05;
    EXPECT_EQ(V()->_NVMDieWidth(), 0);
    b[178] = 0x92;
    EXPECT_EQ(V()->NVMPackageType(), 4);
}

TEST_F(Nvm, DatesVoltagesAndTypes)
{
    b[323] = 0x19;
    b[324] = 0x07;
    c[515] = 0x19;
    c[516] = 0x07;
    // Days run from 1 for Monday to 7 for Sunday. 0 and 8 are the nearest values outside, and the
    // day is then left out.
    for (unsigned char day : {0, 8}) {
        b[353] = day;
        c[555] = day;
        EXPECT_STREQ(V()->sModuleManufacturingDate(), "2019,7");
        EXPECT_STREQ(W()->sModuleManufacturingDate(), "2019,7");
    }
    b[353] = 3;
    EXPECT_STREQ(V()->sModuleManufacturingDate(), "2019,7,Wed");
    c[555] = 7;
    EXPECT_STREQ(W()->sModuleManufacturingDate(), "2019,7,Sun");
    b[323] = b[324] = 0xFF;
    b[353] = 1;
    // Eleven characters and the terminator. The bytes are printed as hex digits without a check
    // that they are decimal.
    EXPECT_STREQ(V()->sModuleManufacturingDate(), "20FF,FF,Mon");  // fills its 12 characters

    const char* const kVolts[8] = {"Unknown", "1.2V",      "1.05V",      "1.05V/1.2V",
                                   "TBD2",    "TBD2/1.2V", "TBD2/1.05V", "TBD2/1.05V/1.2V"};
    for (unsigned v = 0; v < 8; ++v) {
        // The three bits of v go to bits 0, 2 and 4 of byte 11, and EAh sets all the others to
        // show that they are ignored. For v = 5 the byte is 11h | EAh = FBh, which is 1.2V and
        // TBD2.
        b[11] = static_cast<unsigned char>((v & 1) | (v & 2) << 1 | (v & 4) << 2 | 0xEA);
        EXPECT_STREQ(V()->sModuleNominalVoltage(), kVolts[v]) << v;
    }
    c[11] = 0xFF;
    // The NVM2 text stays at 1.1V even with every bit of byte 11 set.
    EXPECT_STREQ(W()->sModuleNominalVoltage(), "1.1V");

    // Codes 4 and 5 become 12 and 15, and 6 and 7 have no type. Both views share this mapping, and
    // NVM is also given a filled upper half.
    const unsigned short kInterface[8] = {0, 1, 2, 3, 12, 15, 0, 0};
    for (unsigned t = 0; t < 8; ++t) {
        b[3] = static_cast<unsigned char>(0xF0 | t);
        c[3] = static_cast<unsigned char>(t);
        EXPECT_EQ(V()->_InterfaceType(), kInterface[t]);
        EXPECT_EQ(W()->_InterfaceType(), kInterface[t]);
    }
    b[130] = 0x21;
    c[551] = 0x11;
    EXPECT_STREQ(V()->sModuleType(), "DCPMM");
    EXPECT_STREQ(W()->sModuleType(), "CrowPass");
    b[130] = 0x22;
    EXPECT_STREQ(V()->sModuleType(), "Unknown");
    b[131] = 0x10;
    EXPECT_STREQ(V()->sDataBufferTypes(), "DDR4RCD02");
    b[131] = 0x20;
    EXPECT_STREQ(V()->sDataBufferTypes(), "Unknown");
    EXPECT_STREQ(W()->sDataBufferTypes(), "DDR5DB01");
    c[233] = 0x04;
    c[212] = 0xC0;
    b[132] = 0x80;
    b[182] = 0x80;
    EXPECT_EQ(V()->HeatSpreaderSolution(), 2);
    EXPECT_EQ(W()->HeatSpreaderSolution(), 2);
    EXPECT_EQ(V()->_ThermalSensor(), 2);
    EXPECT_EQ(W()->_ThermalSensor(), 4);
}

TEST_F(Nvm, ManufacturersAndPartNumbers)
{
    // Pairs the first byte of a maker's number with the getter that reads it, so a getter on a
    // wrong position fails under the position printed. 80h 89h is bank 0, code 9.
    const struct {
        unsigned at;
        const char* (SPD_NVM::*text)() const;
    } kNvm[] = {{133, &SPD_NVM::sNVMDataBufferManufacturer},
                {194, &SPD_NVM::sNVMMemorySubsystemControllerManufacturer},
                {235, &SPD_NVM::sNVMManufacturer},
                {320, &SPD_NVM::sModuleManufacturer}};
    for (const auto& m : kNvm) {
        b[m.at] = 0x80;
        b[m.at + 1] = 0x89;
        EXPECT_STREQ((V()->*m.text)(), "Intel") << m.at;
        b[m.at] = 0;
    }
    const struct {
        unsigned at;
        const char* (SPD_NVM2::*text)() const;
    } kNvm2[] = {{244, &SPD_NVM2::sNVMDataBufferManufacturer},
                 {606, &SPD_NVM2::sNVMMemorySubsystemControllerManufacturer},
                 {589, &SPD_NVM2::sNVMManufacturer},
                 {512, &SPD_NVM2::sModuleManufacturer}};
    for (const auto& m : kNvm2) {
        c[m.at] = 0x80;
        c[m.at + 1] = 0x89;
        EXPECT_STREQ((W()->*m.text)(), "Intel") << m.at;
        c[m.at] = 0;
    }
    // One byte more than the field is filled in both images, so the length of the result shows
    // where reading stops. In NVM2 the extra byte, 551, is the one that holds the module type.
    for (int i = 329; i <= 349; ++i)
        b[i] = 'N';
    for (int i = 521; i <= 551; ++i)
        c[i] = 'M';
    EXPECT_EQ(std::string(V()->sModulePartNumber()), std::string(20, 'N'));
    EXPECT_EQ(std::string(W()->sModulePartNumber()), std::string(30, 'M'));
}

TEST_F(Nvm, CycleTimesAndDump)
{
    b[18] = 7;
    b[125] = 0xD6;
    b[19] = 13;
    EXPECT_EQ(V()->tCKAVGmin(), 833);
    // 13 * 125 ps = 1625 ps, with no fine offset set for the maximum.
    EXPECT_EQ(V()->tCKAVGmax(), 1625);
    testing::internal::CaptureStdout();
    V()->Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  tCKAVGmin                   0.833 ns\n  tCKAVGmax                   1.625 ns\n\n");
    b[17] = 0x08;  // medium timebase not defined
    EXPECT_EQ(V()->tCKAVGmin(), 0);
    b[17] = 0;
    b[18] = 0;  // a negative cycle time keeps its sign in the dump
    testing::internal::CaptureStdout();
    V()->Dump();
    // The first line is 40 characters long with the sign, one more than when the time is positive.
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 40), "  tCKAVGmin                   -0.042 ns\n");

    // NVM2 keeps its cycle times as DDR5 does, in ps with the low byte first: 01A0h is 416 and
    // 0640h is 1600.
    c[20] = 0xA0;
    c[21] = 0x01;
    c[22] = 0x40;
    c[23] = 0x06;
    EXPECT_EQ(W()->tCKAVGmin(), 416u);
    testing::internal::CaptureStdout();
    W()->Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  tCKAVGmin                   0.416 ns\n  tCKAVGmax                   1.600 ns\n\n");
}

}  // namespace
