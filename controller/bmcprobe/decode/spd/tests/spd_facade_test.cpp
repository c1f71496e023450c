// The facade's getters, its report and the flat accessors against hand-worked images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Spd.h"

namespace {
typedef std::vector<unsigned char> Image;

// All bytes but 0 and 2 stay zero, so whatever a getter reports beyond the type comes from bytes
// the test sets itself. Those two bytes select the decoder: 0x0C and 0x0D in byte 2 separate Ddr4
// from Nvm under the same byte 0.
Image Typed(unsigned char b0, unsigned char b2)
{
    Image b(1024, 0);
    b[0] = b0;
    b[2] = b2;
    return b;
}

Image Ddr4() { return Typed(0x23, 0x0C); }
Image Nvm() { return Typed(0x23, 0x0D); }
Image Ddr5() { return Typed(0x30, 0x12); }
// Shares byte 2 with Nvm but byte 0 with Ddr5, and the module maker is then read at 512 instead of
// 320.
Image Nvm2() { return Typed(0x30, 0x0D); }
Image Sdram() { return Typed(0x80, 0x04); }
Image Ddr() { return Typed(0x80, 0x07); }
Image Ddr2() { return Typed(0x80, 0x08); }
Image Fbd() { return Typed(0x92, 0x09); }

// Keeps the image and its decoder together. UseData gets a pointer into b once, and the tests then
// change b and expect the getters to follow. b must therefore not be resized or reassigned after
// construction, and a copied Facade would still decode the buffer of the original.
struct Facade {
    explicit Facade(Image image) : b(std::move(image)) { spd.UseData(b.data()); }
    Image b;
    SPD spd;
};

// Takes the image by value so that Dump gets a writable buffer that lives through the call. Dump
// receives the data itself, so UseData is not needed first. Capturing has to start before Dump and
// end after it, or the text would go to the test log.
std::string Report(Image b)
{
    SPD spd;
    testing::internal::CaptureStdout();
    spd.Dump(b.data());
    return testing::internal::GetCapturedStdout();
}

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

TEST(SpdFacade, IdentificationWords)
{
    // The second byte normally becomes the high half and the first, without its parity bit, the
    // low half: 0x83, 0x0B gives 0x0B03. For the two 0x0D types the pair 0x80 and 0x89 is the
    // exception and reads 0x8089 in either order, while Ddr4 with 0x89, 0x80 still gives 0x8009.
    // One wrong byte, as in 0x81, 0x89, returns to the normal rule.
    struct Case {
        Image (*make)();
        unsigned short at;
        unsigned char first, second;
        unsigned short want;
    } const kCases[] = {
        {Ddr4, 320, 0x80, 0xCE, 0xCE00}, {Nvm, 320, 0x80, 0x89, 0x8089},  {Nvm, 320, 0x89, 0x80, 0x8089},
        {Ddr4, 320, 0x89, 0x80, 0x8009}, {Nvm2, 512, 0x00, 0x89, 0x8089}, {Ddr5, 512, 0x80, 0x89, 0x8900},
        {Nvm, 320, 0x81, 0x89, 0x8901},  {Fbd, 117, 0x83, 0x0B, 0x0B03},
    };
    for (const Case& c : kCases) {
        // A fresh image for each row, since the identification offset moves between 320, 512 and
        // 117 and old bytes must not linger.
        Facade f(c.make());
        f.b[c.at] = c.first;
        f.b[c.at + 1] = c.second;
        EXPECT_EQ(f.spd.ModuleManufacturerIdentifier(), c.want) << c.at << " " << int(c.first);
    }
    // The older layout counts leading 0x7F bytes. Two of them before 0x9E make the name lookup use
    // continuation count 2, while the numeric word carries no trace of 0x9E.
    Facade s(Sdram());
    s.b[64] = 0x7F;
    s.b[65] = 0x7F;
    s.b[66] = 0x9E;
    EXPECT_EQ(s.spd.ModuleManufacturerIdentifier(), 0x7F00);
    EXPECT_STREQ(s.spd.sModuleManufacturer(), JEDECManufacturer(2, 0x9E));
    // With no recognised type the word is 0xFFFF and not the zeros that the image holds.
    EXPECT_EQ(Facade(Image(1024, 0)).spd.ModuleManufacturerIdentifier(), 0xFFFF);

    // Product and controller identifiers exchange their bytes on opposite sides of the 8089h rule.
    for (bool paired : {true, false}) {
        Facade n(Nvm());
        n.b[320] = paired ? 0x80 : 0x80;
        n.b[321] = paired ? 0x89 : 0xCE;
        n.b[192] = 0x12;
        n.b[193] = 0x34;
        n.b[194] = paired ? 0x89 : 0x01;
        n.b[195] = paired ? 0x80 : 0x98;
        n.b[196] = 0x56;
        n.b[197] = 0x78;
        // Bytes 0x12, 0x34 read 0x1234 when the makers are 8089h and 0x3412 otherwise. The
        // controller product goes the other way: 0x56, 0x78 read 0x7856 with 8089h and 0x5678
        // without. The controller identifier stays 0x7856 in both rounds.
        EXPECT_EQ(n.spd.ModuleProductIdentifier(), paired ? 0x1234 : 0x3412);
        EXPECT_EQ(n.spd.MemorySubsystemControllerIdentifier(), 0x7856);
        EXPECT_EQ(n.spd.MemorySubsystemControllerProductIdentifier(), paired ? 0x7856 : 0x5678);
        EXPECT_EQ(n.spd.MemorySubsystemControllerManufacturerIdentifier(), paired ? 0x8089 : 0x9801);
    }
    EXPECT_EQ(Facade(Ddr4()).spd.ModuleProductIdentifier(), 0xFFFF);
}

TEST(SpdFacade, PartNumberDateAndSerial)
{
    Facade d(Ddr4());
    // The literal is split because a hex escape takes every hex digit after it, so "\xC3E" would
    // be a single escape. The quote, the tab and 0xC3 each turn into one blank, which keeps the
    // length at eight characters.
    const char kPart[] = "AB\"C\tD\xC3"
                         "E";
    memcpy(&d.b[329], kPart, strlen(kPart));
    d.b[329 + strlen(kPart)] = 0;
    EXPECT_STREQ(d.spd.sModulePartNumber(), "AB C D E");
    // A part number that starts with zero is an empty text for a known type. "Unknown" is kept for
    // images without a type.
    d.b[329] = 0;
    EXPECT_STREQ(d.spd.sModulePartNumber(), "");

    Facade s(Sdram());
    // 6 + 1 + 11 characters fill bytes 73 to 90, copied without the literal's terminator. The
    // split again keeps the digits out of the hex escape, and 0x7F must come out as a blank.
    memcpy(&s.b[73],
           "PC133-\x7F"
           "12345678901",
           18);
    EXPECT_STREQ(s.spd.sModulePartNumber(), "PC133- 12345678901");
    // The year is a plain binary number here, and the century is inferred: 90 still gives 2090
    // while 99 gives 1999, so the switch lies between them.
    for (const auto& c : {std::make_pair(5, "2005,7"), std::make_pair(99, "1999,7"), std::make_pair(90, "2090,7")}) {
        s.b[93] = static_cast<unsigned char>(c.first);
        s.b[94] = 7;
        EXPECT_STREQ(s.spd.sModuleManufacturingDate(), c.second);
    }
    Facade f(Fbd());
    // This type stores decimal digits in nibbles, so 0x15 is week 15 and not 21.
    f.b[120] = 0x08;
    f.b[121] = 0x15;
    EXPECT_STREQ(f.spd.sModuleManufacturingDate(), "2008,15");

    Facade r(Ddr5());
    const unsigned char kSerial[] = {0x11, 0x22, 0x33, 0x44};
    // The plain getter takes the first byte as the lowest, the X getter as the highest. The flat
    // accessor follows the X form despite its name, so exchanging the two would alter what its
    // callers see.
    memcpy(&r.b[517], kSerial, 4);
    EXPECT_EQ(r.spd.ModuleSerialNumber(), 0x44332211u);
    EXPECT_EQ(r.spd.ModuleSerialNumberX(), 0x11223344u);
    EXPECT_EQ(SPD_ModuleSerialNumber(r.b.data()), 0x11223344u);
    // Only the upper nibble is the revision: 0x5A gives 5.
    r.b[551] = 0x5A;
    EXPECT_EQ(r.spd.ModuleRevisionCode(), 5);
}

TEST(SpdFacade, OlderModulePackaging)
{
    Facade d(Ddr2());
    // Byte 20 has one bit per module type, and the width text depends on the type found. Height
    // comes from the top three bits of byte 5: 0x60 >> 5 = 3, shown as 30.0 mm.
    d.b[20] = 0x04;
    d.b[19] = 2;
    d.b[5] = 0x60;
    EXPECT_STREQ(d.spd.sModuleType(), "SO-DIMM");
    EXPECT_STREQ(d.spd.sModuleWidth(), "67.6 mm");
    EXPECT_STREQ(d.spd.sModuleThickness(), "> 3.80 mm");
    EXPECT_STREQ(d.spd.sModuleHeigth(), "30.0 mm");
    EXPECT_EQ(d.spd.BufferedRegistered(), 1);
    d.b[20] = 0x11;  // two bits: no type
    EXPECT_EQ(d.spd.ModuleType(), 0);
    EXPECT_STREQ(d.spd.sModuleWidth(), "Unknown");

    Facade f(Fbd());
    f.b[6] = 7;
    // 0x1D is 011 101 in its low six bits: the upper three hold the height class, the lower three
    // the thickness class.
    f.b[5] = 0x1D;  // height class 3, thickness class 5
    EXPECT_STREQ(f.spd.sModuleType(), "FB_DIMM");
    EXPECT_STREQ(f.spd.sModuleHeigth(), "25 - 30 mm");
    EXPECT_STREQ(f.spd.sModuleThickness(), "> 9.0 mm");
    EXPECT_EQ(f.spd.BufferedRegistered(), 2);
    f.b[3] = 0x21;
    EXPECT_STREQ(f.spd.sVoltageInterface(), "CHAN=1.8V/DRAM=1.5V");
    f.b[3] = 0x40;
    EXPECT_STREQ(SPD_VoltageInterface(f.b.data()), "CHAN=Undefined/DRAM=Unknown");

    Facade s(Sdram());
    // The result is a code and not a flag: a byte 21 of zero already yields 1.
    for (const auto& c : {std::make_pair(0, 1), std::make_pair(1, 2), std::make_pair(3, 3)}) {
        s.b[21] = static_cast<unsigned char>(c.first);
        EXPECT_EQ(s.spd.BufferedRegistered(), c.second) << c.first;
    }
}

TEST(SpdFacade, CycleTimeFrequencyAndGrade)
{
    // The clock is the fastest grade that the cycle time reaches, not a plain division. 625 ps
    // gives 1600 MHz, but 626 ps drops to 1466 although 1,000,000 / 626 is 1597. A time beyond the
    // slowest grade, 15201, gives 0 and "Unknown", while a zero time passes every limit and lands
    // on the top grade.
    struct Case {
        unsigned short tck;
        unsigned short mhz;
        const char* grade;
    } const kCases[] = {{625, 1600, "DDR3200"}, {626, 1466, "DDR2933"}, {15201, 0, "Unknown"},
                        {0, 2400, "DDR4800"},   {7500, 133, "DDR266"},  {938, 1066, "DDR2133"}};
    for (const Case& c : kCases) {
        Facade d(Ddr5());
        // The cycle time is stored low byte first: 625 is 0x71, 0x02.
        d.b[20] = static_cast<unsigned char>(c.tck & 0xFF);
        d.b[21] = static_cast<unsigned char>(c.tck >> 8);
        EXPECT_EQ(d.spd.SDRAMCycleTime(), c.tck);
        EXPECT_EQ(d.spd.BusFrequency(), c.mhz) << c.tck;
        EXPECT_STREQ(d.spd.sDDRFrequencyType(), c.grade) << c.tck;
    }
    Facade s(Sdram());
    // The digits 66 in byte 126 name the clock, and the cycle time follows from it: 1,000,000 / 66
    // = 15151.5, rounded to 15152. With 0x64 the time comes from byte 9, where 0x75 is 7 ns and 5
    // tenths.
    s.b[126] = 0x66;
    EXPECT_EQ(s.spd.SDRAMCycleTime(), 15152);
    EXPECT_EQ(s.spd.BusFrequency(), 66);
    EXPECT_STREQ(s.spd.sDDRFrequencyType(), "Unknown");
    s.b[126] = 0x64;
    s.b[9] = 0x75;
    EXPECT_EQ(s.spd.SDRAMCycleTime(), 7500);
    EXPECT_EQ(s.spd.BusFrequency(), 133);
    Facade d(Ddr());
    // The low nibble D is a code for 750 ps; read as tenths, like the 5 above, it would give 1300
    // ps.
    d.b[9] = 0x3D;  // 3 ns + 750 ps
    EXPECT_EQ(d.spd.SDRAMCycleTime(), 3750);
    EXPECT_EQ(d.spd.DDRFrequencyType(), 533);

    Facade f(Fbd());
    // One unit of 3/4 ns is 750 ps. Byte 10 is the divisor, so a zero there has to be caught
    // before the division, and the time then reads 0.
    f.b[9] = 3;
    f.b[10] = 4;
    f.b[11] = 1;
    EXPECT_EQ(f.spd.SDRAMCycleTime(), 750);
    f.b[10] = 0;  // no divisor
    EXPECT_EQ(f.spd.SDRAMCycleTime(), 0);
    EXPECT_EQ(Facade(Typed(0x80, 0x01)).spd.BusFrequency(), 0xFFFF);
    Image rambus = Typed(0x01, 0);
    // Has to be set before the Facade is built, because that works on its own copy of the image.
    rambus[111] = 1;
    EXPECT_EQ(Facade(rambus).spd.BusFrequency(), 400);
}

TEST(SpdFacade, LatenciesBurstsAndVoltages)
{
    Facade d(Ddr());
    // Each type numbers its latency bits differently. In 0x1C bits 2, 3 and 4 mean 2, 2.5 and 3
    // for Ddr, half a clock per bit. For Ddr2 bit n is latency n, so 0x38 gives 3, 4, 5. For Sdram
    // bit n is n + 1, so 0x46 with bits 1, 2 and 6 gives 2, 3, 7.
    d.b[18] = 0x1C;
    EXPECT_STREQ(d.spd.sSupportedCASLatencies(), "2;2.5;3;");
    Facade d2(Ddr2());
    d2.b[18] = 0x38;
    // Burst bits carry their own length: 0x0C is 8 + 4.
    d2.b[16] = 0x0C;
    d2.b[8] = 5;
    EXPECT_STREQ(d2.spd.sSupportedCASLatencies(), "3;4;5;");
    EXPECT_STREQ(d2.spd.sSupportedBurstLengths(), "4;8;");
    EXPECT_STREQ(d2.spd.sVoltageInterface(), "SSTL1.8");
    Facade s(Sdram());
    s.b[18] = 0x46;
    EXPECT_STREQ(s.spd.sSupportedCASLatencies(), "2;3;7;");
    // A known type with no burst bit set gives an empty text, not "Unknown".
    EXPECT_STREQ(s.spd.sSupportedBurstLengths(), "");
    Facade r(Ddr5());
    EXPECT_STREQ(r.spd.sSupportedBurstLengths(), "32 not supported");
    EXPECT_STREQ(Facade(Nvm()).spd.sSupportedBurstLengths(), "");
    EXPECT_STREQ(Facade(Ddr4()).spd.sSupportedBurstLengths(), "8;(4);");
    EXPECT_STREQ(Facade(Image(1024, 0)).spd.sSupportedCASLatencies(), "Unknown");
}

TEST(SpdFacade, RanksAddressBitsAndSizes)
{
    // Types 1 to 4: a nibble per physical bank, 1 meaning 16 and 2 meaning 17.
    Facade d(Ddr());
    // The bank argument counts from 0. The second bank has no row nibble, so it repeats the first
    // bank's 13, while its column nibble 2 means 17. Asking for bank 2 when only two exist gives
    // 0. The size is 4 x 64 + 4 x 8192 = 33024 MB; the 17 in the shift is 20 for MB less 3 for an
    // 8-byte data word.
    d.b[3] = 0x0D;
    d.b[4] = 0x2A;
    d.b[5] = 2;
    d.b[17] = 4;
    EXPECT_EQ(d.spd.NumberOfRowAddressBits(1), 13);
    EXPECT_EQ(d.spd.NumberOfColumnAddressBits(1), 17);
    EXPECT_EQ(d.spd.NumberOfRowAddressBits(2), 0);
    EXPECT_EQ(d.spd.MemorySize(), 4u * (1u << (13 + 10 - 17)) + 4u * (1u << (13 + 17 - 17)));
    // Two nibbles cannot describe a third rank. The total becomes 0 instead of a partial sum over
    // the first two.
    d.b[5] = 3;
    EXPECT_EQ(d.spd.NumberOfRowAddressBits(2), 0xFFFF);
    EXPECT_EQ(d.spd.MemorySize(), 0u) << "a rank without addressing";
    d.b[5] = 1;
    d.b[3] = 0x03;
    // 3 + 4 - 17 is negative, and shifting by a negative count is undefined, so the size has to be
    // refused beforehand.
    d.b[4] = 0x04;  // 7 address bits: below what the sum assumes
    EXPECT_EQ(d.spd.MemorySize(), 0u);

    Facade d2(Ddr2());
    d2.b[3] = 14;
    d2.b[4] = 10;
    // Ranks are stored less one: 1 means two. Each rank holds 8 << (14 + 10 - 17) = 1024 MB. The
    // technology text counts 2^(14 + 10 + 3) = 128M cells, its last number being bank address
    // bits.
    d2.b[5] = 1;
    d2.b[17] = 8;
    d2.b[13] = 8;
    EXPECT_EQ(d2.spd.NumberOfRanks(), 2);
    EXPECT_EQ(d2.spd.MemorySize(), 2048u);
    EXPECT_EQ(d2.spd.NumberOfBankAddressBits(), 3);
    EXPECT_STREQ(d2.spd.sDeviceTechnology(), "128Mx8/14x10x3");

    Facade f(Fbd());
    // 0x4A splits as 010 010 10 from the top: rows, columns, banks.
    f.b[4] = 0x4A;  // rows 2+12, columns 2+9, 4 << 2 banks
    f.b[7] = 0x09;  // one rank of x8
    EXPECT_EQ(f.spd.NumberOfBanks(), 16);
    EXPECT_EQ(f.spd.MemorySize(), 16u << (14 + 11 - 17));
    EXPECT_EQ(f.spd.SDRAMDeviceWidth(), 8);
    // The low three bits are now 4, a code with no device width, so the getter reports 0xFFFF.
    f.b[7] = 0x0C;
    EXPECT_EQ(f.spd.SDRAMDeviceWidth(), 0xFFFF);

    Facade r(Typed(0x01, 0));  // RAMBUS, first layout
    // 12 + 6 = 18 address bits, 2^4 = 16 banks and 8 devices make 512 MB.
    r.b[111] = 1;
    r.b[3] = 12;
    r.b[4] = 6;
    r.b[5] = 4;
    r.b[99] = 8;
    EXPECT_EQ(r.spd.MemorySize(), ((16ull << 18) * 8) >> 16);
    EXPECT_EQ(r.spd.NumberOfRanks(), 1);
}

TEST(SpdFacade, DelegatedTechnologyAndCapacity)
{
    Facade d(Ddr4());
    // 0x85 is 10 00 0101: group code 2, bank code 0, and density 256 Mb << 5 = 8192 Mb. 0x21 is
    // 100 001, rows 12 + 4 and columns 9 + 1. The final 4 in the text is the address bits of all
    // 16 banks, 2 + 2.
    d.b[4] = 0x85;   // 8 Gb, 4 bank groups of 4 banks
    d.b[5] = 0x21;   // 16 rows, 10 columns
    d.b[12] = 0x01;  // x8
    EXPECT_STREQ(d.spd.sDeviceTechnology(), "1Gx8/16x10x4");
    EXPECT_EQ(d.spd.SDRAMCapacity(), 8192u);
    EXPECT_EQ(d.spd.DataConfiguration(), 0);
    d.b[13] = 0x0B;  // 64 + 8 bits
    EXPECT_STREQ(d.spd.sDataConfiguration(), "ECC");
    EXPECT_EQ(d.spd.AddressCommandParity(), 2);
    EXPECT_STREQ(Facade(Nvm()).spd.sAddressCommandParity(), "Unknown");
    EXPECT_STREQ(Facade(Image(1024, 0)).spd.sDeviceTechnology(), "Unknown");
}

TEST(SpdFacade, ReportOfAnEmptyImage)
{
    // Pins the entire text, spacing included, so any changed label or column fails here. The
    // unknown value 0xFFFF appears raw, as 65535 where the field prints in decimal. Sections that
    // need a known type are absent.
    EXPECT_EQ(Report(Image(1024, 0)), "  MemoryType                  Unknown\n"
                                      "  SPDRevision                 Unknown\n"
                                      "  SPDBytesTotal               0\n"
                                      "  UtilizedSize                0\n"
                                      "  Checksum/CRC                0x0000 (0x0000)\n"
                                      "\n"
                                      "  ModuleType                  Unknown\n"
                                      "  ModuleMemorySize            0MB\n"
                                      "  ModuleManufacturer          \"Unknown\"\n"
                                      "  ModuleManufacturerId        0xFFFF\n"
                                      "  ModuleManufacturingLocation 0x00\n"
                                      "  ModulePartNumber            \"Unknown\"\n"
                                      "  ModuleRevisionCode          0xFFFF\n"
                                      "  ModuleManufacturingDate     Unknown\n"
                                      "  ModuleSerialNumber          0x00000000 (00000000)\n"
                                      "  ModuleWidth                 Unknown\n"
                                      "  ModuleHeigth                Unknown\n"
                                      "  ModuleThickness             Unknown\n"
                                      "  ReferenceRawCardUsed        Unknown\n"
                                      "  DataWidth                   65535Bit\n"
                                      "  DataConfiguration           Unknown\n"
                                      "  ThermalSensor               Unknown\n"
                                      "  HeatSpreader                Unknown\n"
                                      "\n"
                                      "  SDRAMDeviceType             Unknown\n"
                                      "  SDRAMCapacity               0Mb\n"
                                      "  SDRAMDeviceWidth            65535\n"
                                      "  NumberOfRanks               65535\n"
                                      "  NumberOfBanks               65535\n"
                                      "  DeviceTechnology            Unknown\n"
                                      "  SupportedCASLatencies       Unknown\n"
                                      "  InterfaceSignalLevel        Unknown\n"
                                      "\n"
                                      "\n");
}

TEST(SpdFacade, ReportSectionsByType)
{
    const std::string ddr4 = Report(Ddr4());
    // The pattern stops inside the parenthesis, so only the stored value is pinned and not the
    // calculated one.
    EXPECT_TRUE(Has(ddr4, "  ChecksumModuleSpecific      0x0000 (0x"));
    EXPECT_FALSE(Has(ddr4, "ChecksumBlock2"));
    EXPECT_TRUE(Has(ddr4, "  Address/CommandParity       YES\n"));
    EXPECT_TRUE(Has(ddr4, "  tCKAVGmin")) << "the generation timings follow";
    const std::string nvm = Report(Nvm());
    EXPECT_TRUE(Has(nvm, "ChecksumModuleSpecific") && Has(nvm, "ChecksumBlock2") && Has(nvm, "ChecksumBlock3"));
    EXPECT_TRUE(Has(nvm, "  MemorySubsystemControllerIdentifier   0x0000\n"));
    EXPECT_TRUE(Has(nvm, "  ModuleProductIdentifier     0x0000\n"));

    Image ddr5 = Ddr5();
    ddr5[4] = 0x04;  // 16 Gb per die
    const unsigned char kPart[] = "PART\"NUMBER-OF-THIRTY-CHARS-XY";
    // All 30 characters are used and byte 551, the revision, follows directly, so the end must
    // come from the length and not from a terminator. The inner quote becomes a blank, which keeps
    // the quoted report line intact.
    memcpy(&ddr5[521], kPart, 30);
    const std::string r5 = Report(ddr5);
    EXPECT_FALSE(Has(r5, "ChecksumModuleSpecific") || Has(r5, "ChecksumBlock"));
    EXPECT_TRUE(Has(r5, "  SDRAMCapacity               16Gb\n")) << r5;
    EXPECT_TRUE(Has(r5, "  ModulePartNumber            \"PART NUMBER-OF-THIRTY-CHARS-XY\"\n")) << r5;
    EXPECT_STREQ(SPD_ModulePartNumber(ddr5.data()), "PART NUMBER-OF-THIRTY-CHARS-XY");

    Image ddr3 = Typed(0x92, 0x0B);
    // Capacities below a gigabit are printed in Mb, larger ones in Gb as in the 16Gb case above.
    ddr3[4] = 0x01;  // 512 Mb
    EXPECT_TRUE(Has(Report(ddr3), "  SDRAMCapacity               512Mb\n"));
    Image sdram = Sdram();
    sdram[9] = 0x75;
    const std::string rs = Report(sdram);
    EXPECT_TRUE(Has(rs, "  BusFrequency                133MHz Unknown\n")) << rs;
    EXPECT_FALSE(Has(rs, "tCKAVGmin"));
}

TEST(SpdFlat, NullImageAndCopiedTexts)
{
    // Without an image each accessor gives its own neutral value: 0 for type and size, 0xFFFF for
    // offset and frequency, "Unknown" for texts.
    EXPECT_EQ(SPD_DeviceType(nullptr), 0);
    EXPECT_STREQ(SPD_DeviceTypeString(nullptr), "Unknown");
    EXPECT_STREQ(SPD_ModulePartNumber(nullptr), "Unknown");
    EXPECT_STREQ(SPD_ModuleManufacturingDate(nullptr), "Unknown");
    EXPECT_STREQ(SPD_VoltageInterface(nullptr), "Unknown");
    EXPECT_EQ(SPD_MemorySize(nullptr), 0u);
    EXPECT_EQ(SPD_MemoryMarkOffset(nullptr), 0xFFFF);
    EXPECT_EQ(SPD_BusFrequency(nullptr), 0xFFFF);

    Image d = Ddr4();
    d[3] = 0x01;  // RDIMM
    d[323] = 0x17;
    d[324] = 0x09;
    // The pointer leads to text kept by the accessor, which the next call may replace, so it is
    // not read again after that call.
    const char* date = SPD_ModuleManufacturingDate(d.data());
    EXPECT_STREQ(date, "2017,9");
    d[323] = 0x21;
    EXPECT_STREQ(date, "2017,9") << "the copy stays until the next call";
    EXPECT_STREQ(SPD_ModuleManufacturingDate(d.data()), "2021,9");
    EXPECT_EQ(SPD_ModuleType(d.data()), 1);
    EXPECT_STREQ(SPD_ModuleTypeString(d.data()), "RDIMM");
    EXPECT_EQ(SPD_BufferedRegistered(d.data()), 3);
    EXPECT_EQ(SPD_MemoryMarkCrcSize(d.data()), 384);
    EXPECT_EQ(SPD_SPDBytesTotal(d.data()), 512);
}
}  // namespace
