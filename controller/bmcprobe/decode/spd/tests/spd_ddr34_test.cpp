// DDR3 and DDR4 views: hand-worked cases of their rules (the organisation and
// timings of ordinary images are checked against decode-dimms in spd_peer_test).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Spd.h"

namespace {
// Checks the DDR3 and DDR4 views on bytes set by hand. A fixture owns a zeroed 1024-byte image,
// and V() lays the view straight over its bytes, so a getter sees whatever the test wrote last.
// Bytes stay set until the test changes them, so many expectations rest on bytes written several
// steps earlier and the steps cannot be reordered freely. The view is chosen by the cast, not by
// type detection: byte 0 is left at 0, which the SPD facade would call Unknown.
typedef std::vector<unsigned char> Image;

class Ddr3 : public ::testing::Test {
protected:
    Ddr3() : b(1024, 0) { b[2] = 0x0B; }
    const SPD_DDR3* V() const { return reinterpret_cast<const SPD_DDR3*>(b.data()); }
    Image b;
};

TEST_F(Ddr3, CycleTimeFromBothTimebases)
{
    b[9] = 0x11;
    b[10] = 1;
    b[11] = 8;
    b[12] = 10;
    // The medium timebase is byte 10 over byte 11 in ns, here 1/8 ns or 125 ps, and byte 12 counts
    // it: 10 * 125 = 1250.
    EXPECT_EQ(V()->SDRAMCycleTime(), 1250);
    b[34] = 0xD6;  // -42 fine units of 1 ps
    EXPECT_EQ(V()->SDRAMCycleTime(), 1208);
    b[9] = 0x25;  // 2/5 ps: -84 / 5 truncates toward zero
    // -84 / 5 is -16.8, so truncation gives 1234 where rounding down would give 1233.
    EXPECT_EQ(V()->SDRAMCycleTime(), 1250 - 16);
    b[9] = 0x10;  // fine divisor 0: undefined, 0
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
    b[9] = 0x11;
    b[11] = 0;  // medium divisor 0
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
    b[11] = 8;
    b[12] = 0;  // a negative sum is no cycle time either
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
    b[12] = 255;
    b[10] = 255;
    // 255 * 255 * 1000 ps is far over 16 bits; the result is 0, not the low bits of the product.
    b[11] = 1;  // 65 million ps does not fit
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
}

TEST_F(Ddr3, TextsOfTheirTables)
{
    // Bit n of bytes 14 and 15, taken as one number, is latency n + 4: bits 1 to 6 give 5 to 10,
    // and bit 6 of byte 15 is bit 14, latency 18.
    b[14] = 0x7E;
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "5;6;7;8;9;10;");
    b[14] = 0x01;
    b[15] = 0xC0;  // byte 15 bit 7 is ignored
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "4;18;");
    b[14] = b[15] = 0xFF;
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;");

    // Bit 0 works the other way round: set, it takes 1.5V away. Value 1 therefore leaves no
    // voltage and reads Unknown. F8h fills the upper bits to show that they are ignored.
    const char* const kVolts[8] = {"1.5V",       "Unknown", "1.35V/1.5V",       "1.35V",
                                   "1.25V/1.5V", "1.25V",   "1.25V/1.35V/1.5V", "1.25V/1.35V"};
    for (unsigned v = 0; v < 8; ++v) {
        b[6] = static_cast<unsigned char>(0xF8 | v);
        EXPECT_STREQ(V()->sVoltageInterface(), kVolts[v]) << v;
    }

    // The low five bits give the height, 0Fh being 15 + 14 = 29 to 30 mm, and 1Fh is open-ended.
    // In 20h they are 0, and the upper three bits belong to the raw card.
    b[60] = 0x0F;
    EXPECT_STREQ(V()->sModuleHeigth(), "29 - 30 mm");
    b[60] = 0x1F;
    EXPECT_STREQ(V()->sModuleHeigth(), "> 45 mm");
    b[60] = 0x20;
    EXPECT_STREQ(V()->sModuleHeigth(), "<= 15 mm");
    b[62] = 0x01;
    // The upper three bits of byte 60, still 20h, go above byte 62: 1 << 8 | 01h.
    EXPECT_EQ(V()->ReferenceRawCardUsed(), 0x101);
    b[61] = 0x11;
    // Front and back are one hex digit each and are added: 1 to 2 mm twice is 2 to 4 mm.
    EXPECT_STREQ(V()->sModuleThickness(), "2 - 4 mm");
    b[61] = 0xFF;
    EXPECT_STREQ(V()->sModuleThickness(), "30 - 32 mm");

    // The date bytes are read as hex digits, 15h as year 15 and 23h as week 23.
    b[120] = 0x15;
    b[121] = 0x23;
    EXPECT_STREQ(V()->sModuleManufacturingDate(), "2015,23");
    for (int i = 128; i < 146; ++i)
        b[i] = 'A';
    // The field has 18 bytes and no terminator of its own, so a Z in the result would mean reading
    // past it.
    b[146] = 'Z';
    EXPECT_EQ(std::string(V()->sModulePartNumber()), std::string(18, 'A'));
}

TEST_F(Ddr3, ModuleTypeDecidesRegisterBytes)
{
    // Byte 64 has two meanings. An RDIMM reads its top bit as the heat spreader, an LRDIMM reads
    // the whole byte as the register revision, and the values differ so that a mix-up shows.
    b[63] = 0x80;
    b[64] = 0x05;
    b[65] = 0x80;
    b[66] = 0xB3;  // IDT
    b[67] = 0x31;
    b[3] = 0x01;  // RDIMM: register revision byte 67, heat spreader byte 64
    EXPECT_STREQ(V()->sRegisterManufacturer(), "IDT");
    EXPECT_EQ(V()->RegisterRevisionNumber(), 0x31);
    EXPECT_EQ(V()->HeatSpreaderSolution(), 1);
    EXPECT_EQ(V()->AddressCommandParity(), 2);
    b[3] = 0x0B;  // LRDIMM: register revision byte 64, heat spreader byte 63
    EXPECT_EQ(V()->_ModuleType(), 12);
    EXPECT_STREQ(V()->sRegisterManufacturer(), "IDT");
    EXPECT_EQ(V()->RegisterRevisionNumber(), 0x05);
    EXPECT_EQ(V()->HeatSpreaderSolution(), 2);
    b[3] = 0x02;  // UDIMM
    EXPECT_STREQ(V()->sRegisterManufacturer(), "Unknown");
    EXPECT_EQ(V()->RegisterRevisionNumber(), 0xFFFF);
    EXPECT_EQ(V()->HeatSpreaderSolution(), 0);
    EXPECT_EQ(V()->AddressCommandParity(), 1);
    // Codes 11 to 13 move up by one and 14 and 15 have no type. The upper half of byte 3 is set to
    // show that it is ignored.
    const unsigned short kTypes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 0, 0};
    for (unsigned t = 0; t < 16; ++t) {
        b[3] = static_cast<unsigned char>(0xF0 | t);
        EXPECT_EQ(V()->_ModuleType(), kTypes[t]) << t;
    }
    b[3] = 0x0E;
    EXPECT_EQ(V()->AddressCommandParity(), 0);
}

TEST_F(Ddr3, OrganisationAndPackage)
{
    b[4] = 0x04;  // 4 Gb, 8 banks
    b[7] = 0x09;  // 2 ranks of x8
    b[8] = 0x0B;  // 64 bits plus 8
    // 4096 Mb / 8 is 512 MB per device, 64 / 8 devices make a rank, and two ranks give 8192 MB.
    // The 8 extension bits count in the data width but not in the size.
    EXPECT_EQ(V()->MemorySize(), 4096u / 8 * 64 / 8 * 2);
    EXPECT_EQ(V()->DataWidth(), 72);
    b[8] = 0x13;
    EXPECT_EQ(V()->DataWidth(), 0xFFFF);
    b[4] = 0x08;  // capacity code 8: 0
    EXPECT_EQ(V()->_TotalSDRAMCapacity(), 0u);
    b[4] = 0x47;
    EXPECT_EQ(V()->NumberOfBanks(), 0xFFFF);
    // Row code 6 is 12 + 6 = 18 bits; column code 4 is undefined.
    b[5] = 0x34;
    EXPECT_EQ(V()->NumberOfRowAddressBits(), 18);
    EXPECT_EQ(V()->NumberOfColumnAddressBits(), 0xFFFF);
    // Rank code 4 means 8 ranks, not 5, and code 5 is undefined.
    b[7] = 0x20;
    EXPECT_EQ(V()->_NumberOfRanks(), 8);
    b[7] = 0x28;
    EXPECT_EQ(V()->_NumberOfRanks(), 0xFFFF);

    // With bit 7 clear the package is monolithic, code 1, whatever the other bits hold. Otherwise
    // bits 6 to 4 and bits 1 to 0 decide together, and a pair without an entry gives 0.
    const struct {
        unsigned char b33;
        unsigned short code;
    } kPackages[] = {{0x00, 1}, {0x7F, 1}, {0xA1, 2},  {0xB1, 3}, {0x91, 0},
                     {0xA2, 4}, {0xB2, 6}, {0xC2, 10}, {0xD2, 0}, {0xA3, 0}};
    for (const auto& p : kPackages) {
        b[33] = p.b33;
        EXPECT_EQ(V()->_SDRAMDeviceType(), p.code) << std::hex << unsigned(p.b33);
    }
    b[31] = 1;
    b[32] = 0x80;
    EXPECT_EQ(V()->TCaseMax(), 95);
    EXPECT_EQ(V()->ModuleThermalSensor(), 2);
}

class Ddr4 : public ::testing::Test {
protected:
    Ddr4() : b(1024, 0) { b[2] = 0x0C; }
    const SPD_DDR4* V() const { return reinterpret_cast<const SPD_DDR4*>(b.data()); }
    std::string Dump() const
    {
        // Google Test allows one stdout capture at a time, so the capture is started and fetched
        // within this call.
        testing::internal::CaptureStdout();
        V()->Dump();
        return testing::internal::GetCapturedStdout();
    }
    Image b;
};

TEST_F(Ddr4, TimingsFromTimebasesAndSignedFineOffsets)
{
    b[18] = 7;
    b[125] = 0xD6;
    // 7 * 125 ps - 42 ps = 833 ps.
    EXPECT_EQ(V()->tCKAVGmin(), 833);
    EXPECT_EQ(V()->SDRAMCycleTime(), 833);
    b[27] = 0x5A;
    b[28] = 0x01;
    b[29] = 0x02;
    b[120] = 0x01;
    // Byte 27 holds the top digits of two timings: the low A goes to tRASmin, A01h, and the high 5
    // to tRCmin, 502h. Only tRCmin has a fine offset here, from byte 120.
    EXPECT_EQ(V()->tRASmin(), 0xA01 * 125);
    EXPECT_EQ(V()->tRCmin(), 0x502 * 125 + 1);
    b[24] = 0;
    b[123] = 0xD6;  // a negative timing
    EXPECT_EQ(V()->tAAmin(), -42);
    b[17] = 0x04;  // medium timebase not defined: every timing 0
    EXPECT_EQ(V()->MTB(), 0);
    EXPECT_EQ(V()->tCKAVGmin(), 0);
    EXPECT_EQ(V()->tRCmin(), 0);
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
    b[17] = 0x01;  // fine timebase not defined: the fine offsets drop out
    EXPECT_EQ(V()->FTB(), 0);
    EXPECT_EQ(V()->tCKAVGmin(), 875);
    b[17] = 0;
    b[18] = 0;  // a negative cycle time is none
    EXPECT_EQ(V()->SDRAMCycleTime(), 0);
}

TEST_F(Ddr4, DumpPrintsSeventeenTimingsAndTheActivateLimits)
{
    b[18] = 7;
    b[125] = 0xD6;
    b[24] = 0;
    b[123] = 0xD6;  // tAAmin -42 ps keeps its sign
    b[30] = 0x20;
    b[31] = 0x08;  // tRFC1 0x820 * 125 = 260 ns
    b[7] = 0x18;
    const std::string out = Dump();
    char line[96];
    snprintf(line, sizeof(line), "  tCKAVGmin                   %4lu.%03lu ns\n", 0ul, 833ul);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof(line), "  tRFC1min                    %4lu.%03lu ns\n", 260ul, 0ul);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof(line), "  tWTR_Lmin                   %4lu.%03lu ns\n", 0ul, 0ul);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The whole part of -42 ps is 0, so the sign has to be printed separately or it would be lost.
    EXPECT_NE(out.find("  tAAmin                        -0.042 ns\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  tMAW                        4096 * tREFI\n  MaximumActivateCount        Unlimited\n\n"),
              std::string::npos)
        << out;
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    // Seventeen timings, two activate lines and the closing empty line.
    EXPECT_EQ(lines, 17u + 3u);
}

TEST_F(Ddr4, CasLatencyRanges)
{
    // Bit 7 of byte 23 moves the whole mask from a base of 7 to one of 23. Bit 5 of byte 23 is
    // mask bit 29: 7 + 29 = 36 in the low range and 23 + 29 = 52 in the high one.
    b[23] = 0x80;
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "");
    b[20] = 0x01;
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "23;");
    b[20] = 0;
    b[23] = 0x20 | 0x40;  // bit 5 is latency 36; bit 6 never counts
    EXPECT_STREQ(V()->sSupportedCASLatencies(), "36;");
    b[20] = b[21] = b[22] = 0xFF;
    b[23] = 0xFF;
    std::string all;
    for (unsigned l = 23; l <= 52; ++l)
        all += std::to_string(l) + ";";
    EXPECT_EQ(V()->sSupportedCASLatencies(), all);
}

TEST_F(Ddr4, OrganisationRanksAndSize)
{
    b[6] = 0x92;  // 3DS, two dies
    b[12] = 0x08;
    EXPECT_EQ(V()->SDRAMDeviceType(), 4);
    // Dies count as logical ranks in a 3DS package: 2 package ranks * 2 dies = 4, and 8 dies give
    // 16.
    EXPECT_EQ(V()->NumberOfRanks(), 4);
    b[6] = 0xF2;
    EXPECT_EQ(V()->SDRAMDeviceType(), 10);
    EXPECT_EQ(V()->NumberOfRanks(), 16);
    b[6] = 0x91;  // DDP: one logical rank per package rank
    EXPECT_EQ(V()->SDRAMDeviceType(), 2);
    EXPECT_EQ(V()->NumberOfRanks(), 2);
    b[6] = 0xB1;
    EXPECT_EQ(V()->SDRAMDeviceType(), 3);
    b[6] = 0xA1;
    EXPECT_EQ(V()->SDRAMDeviceType(), 0);

    // An undefined bank group code gives 0, while an undefined bank code gives FFFFh.
    b[4] = 0xC5;
    EXPECT_EQ(V()->NumberOfBanks(), 0);
    b[4] = 0x65;
    EXPECT_EQ(V()->NumberOfBanks(), 0xFFFF);
    b[4] = 0x58;  // 2 groups of 8 banks, 12 Gb
    EXPECT_EQ(V()->NumberOfBanks(), 16);
    EXPECT_EQ(V()->_TotalSDRAMCapacityPerDie(), 12288u);
    b[12] = 0x09;  // 2 ranks of x8
    b[13] = 0x0B;
    b[6] = 0;
    EXPECT_EQ(V()->MemorySize(), 12288u / 8 * 64 / 8 * 2);
    EXPECT_EQ(V()->DataWidth(), 72);
    b[7] = 0x37;
    EXPECT_EQ(V()->tMAW(), 0);
    EXPECT_STREQ(V()->sMaximumActivateCount(), "Unknown");
    b[11] = 0x02;
    EXPECT_STREQ(V()->sVoltageInterface(), "1.2V_NotOperable_Endurant");
}

TEST_F(Ddr4, RawCardsAndRegisters)
{
    b[130] = 0x9F;
    EXPECT_STREQ(V()->sReferenceRawCardUsed(), "ZZ");
    b[130] = 0x81;
    EXPECT_STREQ(V()->sReferenceRawCardUsed(), "AN");
    b[128] = 0x20;
    b[130] = 0x60;
    // The upper three bits of byte 128 and bits 6 to 5 of byte 130 add up: 1 + 3 = 4. With 1Fh in
    // byte 128 only the 3 is left.
    EXPECT_EQ(V()->_ReferenceRawCardRevision(), 4);
    EXPECT_EQ(V()->_ReferenceRawCardUsed(), 0x160);
    b[128] = 0x1F;
    EXPECT_EQ(V()->_ReferenceRawCardRevision(), 3);

    b[131] = 0x13;
    b[132] = 0x80;
    b[133] = 0x86;
    b[134] = 0x32;  // bank 7 code 50
    b[135] = 0xB1;
    b[139] = 0x22;
    b[3] = 0x01;
    EXPECT_STREQ(V()->sRegister(), "4 x DDR4RCD02");
    EXPECT_STREQ(V()->sRegisterManufacturer(), "Montage Technology Group");
    EXPECT_EQ(V()->RegisterRevisionNumber(), 0xB1);
    EXPECT_EQ(V()->HeatSpreaderSolution(), 2);
    EXPECT_EQ(V()->DataBufferRevisionNumber(), 0xFFFF);
    b[3] = 0x04;
    b[131] = 0x11;
    EXPECT_STREQ(V()->sRegister(), "1 x DDR4RCD02 and DDR4DB02");
    EXPECT_EQ(V()->DataBufferRevisionNumber(), 0x22);
    // Count code 3 was 4 registers on the RDIMM above, but is 0 on this LRDIMM.
    b[131] = 0x23;
    EXPECT_STREQ(V()->sRegister(), "0 x Unknown");
    b[3] = 0x02;
    EXPECT_STREQ(V()->sRegister(), "Unknown");
    EXPECT_STREQ(V()->sRegisterManufacturer(), "Unknown");
    EXPECT_EQ(V()->HeatSpreaderSolution(), 0);
    // LRDIMM is code 4 here and 0Bh in DDR3; both map to 12. Codes 8 and 9 change places.
    const unsigned short kTypes[16] = {0, 1, 2, 3, 12, 5, 6, 0, 9, 8, 0, 0, 13, 14, 0, 0};
    for (unsigned t = 0; t < 16; ++t) {
        b[3] = static_cast<unsigned char>(t);
        EXPECT_EQ(V()->_ModuleType(), kTypes[t]) << t;
    }
}

}  // namespace
