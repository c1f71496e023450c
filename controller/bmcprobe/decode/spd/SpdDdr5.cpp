// DDR5 SPD view (memory type 12).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Spd.h"
#include "SpdLayout.h"

using namespace SpdDdr5Pos;

namespace {
// Decodes a DDR5 SPD image in place, reading bytes through B() at the SpdDdr5Pos positions. Unlike
// the DDR4 view it has no timebases: Word reads each timing as a 16-bit number, already in
// picoseconds or, for the tRFC group, in nanoseconds. The image can describe two SDRAM types, so
// density, dies, package and width take a selector, and NumberOfRanks and MemorySize combine both
// when the rank byte says that they differ. Texts built at run time sit in static buffers that the
// next call of the same getter overwrites, whichever image it is for.
const unsigned short kNone = 0xFFFF;

// Room for 40 latencies from 20 to 98 at three characters each, 120 plus the terminator.
char g_szCas[150];
char g_szHeight[11];
char g_szThickness[11];
char g_szRegister[30];
char g_szDate[8];
char g_szPartNumber[31];
char g_szRevision[4];

// Indexed by five bits without a range check, so it must keep its 32 entries.
const char* const kRawCards[32] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "J",       "K",  "L",
                                   "M",  "N",  "P",  "R",  "T",  "U",  "V",  "W",  "Y",       "AA", "AB",
                                   "AC", "AD", "AE", "AF", "AG", "AH", "AJ", "AK", "Reserve", "ZZ"};

// Selector 0 is the first SDRAM type; any other value reads the second.
unsigned char DensityByte(const unsigned char* b, unsigned short sel)
{
    return b[sel == 0 ? kFirstDensity : kSecondDensity];
}
unsigned char WidthByte(const unsigned char* b, unsigned short sel) { return b[sel == 0 ? kFirstWidth : kSecondWidth]; }

// Dies per package of a package code (1, 4, 6, 10, 11), else 0.
unsigned Dies(unsigned short package)
{
    // Takes the package codes produced by SDRAMDeviceType, not the raw three bits, and must follow
    // any change to that table.
    switch (package) {
    case 1: return 1;
    case 4: return 2;
    case 6: return 4;
    case 10: return 8;
    case 11: return 16;
    default: return 0;
    }
}

// Channels from byte 235 bits 6-5: 1 or 2, 0 for an unknown code.
unsigned Channels(unsigned char b)
{
    const unsigned c = (b >> 5) & 3;
    return c == 0 ? 1 : c == 1 ? 2 : 0;
}
}  // namespace

unsigned short SPD_DDR5::_SPDBytesTotal() const
{
    // Code 3, 1024 bytes, exists here but not in the DDR4 view.
    const unsigned f = (B()[SpdPos::kSizes] >> 4) & 7;
    return f == 1 ? 256 : f == 2 ? 512 : f == 3 ? 1024 : 0;
}

const char* SPD_DDR5::sSPDRevision() const { return SpdRules::Revision(g_szRevision, B()[SpdPos::kRevision]); }

unsigned short SPD_DDR5::_ModuleType() const
{
    // Raw codes 4, 10 and 11 become types 12, 16 and 17; sRegister tests these translated numbers.
    // 0 marks a code without a type.
    static const unsigned short kType[16] = {0, 1, 2, 3, 12, 0, 0, 0, 0, 0, 16, 17, 0, 0, 0, 0};
    return kType[B()[kModuleType] & 0x0F];
}

unsigned short SPD_DDR5::_SDRAMDensityPerDie(unsigned short sel) const
{
    // In gigabits, where the DDR4 view uses megabits; RankSizeGB relies on this. Code 4 gives 16.
    // The steps are uneven, hence a table instead of a shift.
    static const unsigned short kGb[9] = {0, 4, 8, 12, 16, 24, 32, 48, 64};
    const unsigned n = DensityByte(B(), sel) & 0x1F;
    return n <= 8 ? kGb[n] : 0;
}

unsigned short SPD_DDR5::_DiePerPackage(unsigned short sel) const
{
    // Reads the same top three bits as SDRAMDeviceType, so the two tables must agree: code 2 is 2
    // dies here and package 4 there, which Dies turns back into 2.
    static const unsigned short kDies[8] = {1, kNone, 2, 4, 8, 16, kNone, kNone};
    return kDies[DensityByte(B(), sel) >> 5];
}

unsigned short SPD_DDR5::SDRAMDeviceType(unsigned short sel) const
{
    static const unsigned short kPackage[8] = {1, 0, 4, 6, 10, 11, 0, 0};
    return kPackage[DensityByte(B(), sel) >> 5];
}

unsigned short SPD_DDR5::_SDRAMDeviceWidth(unsigned short sel) const
{
    const unsigned n = WidthByte(B(), sel) >> 5;
    // Codes 0-3 give 4, 8, 16 and 32. The marker for the others is not zero, as RankSizeGB divides
    // by the width.
    return n <= 3 ? static_cast<unsigned short>(4u << n) : kNone;
}

unsigned short SPD_DDR5::NumberOfRowAddressBits() const
{
    // Addressing byte 0x21 has 1 in bits 0-4 and 1 in bits 5-7: 17 row bits here, 11 column bits
    // in the next getter.
    const unsigned n = B()[kAddressing] & 0x1F;
    return n <= 2 ? static_cast<unsigned short>(16 + n) : kNone;
}

unsigned short SPD_DDR5::NumberOfColumnAddressBits() const
{
    const unsigned n = B()[kAddressing] >> 5;
    return n <= 1 ? static_cast<unsigned short>(10 + n) : kNone;
}

unsigned short SPD_DDR5::NumberOfBanks() const
{
    // Both fields are powers of two: byte 0x62 has 3 and 2, so 8 groups of 4 banks make 32.
    const unsigned groups = B()[kBanks] >> 5, banks = B()[kBanks] & 7;
    if (groups > 3 || banks > 2)
        return kNone;
    return static_cast<unsigned short>((1u << groups) * (1u << banks));
}

const char* SPD_DDR5::sBurstLength() const { return (B()[kBurst] & 0x10) ? "32 supported" : "32 not supported"; }

const char* SPD_DDR5::sVoltageInterface() const { return "1.1V"; }

unsigned short SPD_DDR5::ThermalSensorManufacturer() const
{
    // Bit 7 of the first byte is a parity bit and is dropped; the second byte becomes the high
    // half. Bytes 0x85, 0x02 give 0x0205.
    return static_cast<unsigned short>((B()[kThermalManufacturer] & 0x7F) | B()[kThermalManufacturer + 1] << 8);
}

unsigned short SPD_DDR5::ThermalSensorDeviceType() const
{
    // Shifts the codes up by one so that 0 is free to mean unknown.
    const unsigned n = B()[kThermalSensor] & 0x0F;
    return n == 0 ? 1 : n == 1 ? 2 : 0;
}

unsigned short SPD_DDR5::ThermalSensorRevisionNumber() const { return B()[kThermalRevision]; }

unsigned short SPD_DDR5::ModuleThermalSensor() const
{
    // Bits 7 and 6 are separate flags: both set give 4, bit 7 alone 2, bit 6 alone 3, neither 1.
    const unsigned b = B()[kThermalSensor] & 0xC0;
    return b == 0xC0 ? 4 : b == 0x80 ? 2 : b == 0x40 ? 3 : 1;
}

const char* SPD_DDR5::sModuleHeigth() const { return SpdRules::Height(g_szHeight, B()[kModuleHeight]); }

const char* SPD_DDR5::sModuleThickness() const { return SpdRules::Thickness(g_szThickness, B()[kModuleThickness]); }

unsigned short SPD_DDR5::_ReferenceRawCardUsed() const { return B()[kRawCard]; }

const char* SPD_DDR5::sReferenceRawCardUsed() const { return kRawCards[B()[kRawCard] & 0x1F]; }

unsigned short SPD_DDR5::_ReferenceRawCardRevision() const { return static_cast<unsigned short>(B()[kRawCard] >> 5); }

unsigned short SPD_DDR5::HeatSpreaderSolution() const { return (B()[kHeatSpreader] & 0x04) ? 2 : 1; }

unsigned short SPD_DDR5::TCaseMax() const
{
    // Indexed by the high nibble of the byte whose bit 2 tells of the heat spreader. The limits do
    // not rise with the code, so they cannot be calculated; codes from 9 up are unknown.
    static const unsigned short kMax[16] = {125, 105,   85,    95,    85,    105,   45,    85,
                                            95,  kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    return kMax[B()[kHeatSpreader] >> 4];
}

unsigned short SPD_DDR5::NumberOfRanks() const
{
    // Counts ranks by die. With bit 6 set the two SDRAM types differ and their dies are added: 2
    // and 1 give 3. Otherwise the dies are multiplied by the package ranks in bits 3-5, stored
    // less one: 2 dies and a field of 1 give 4. An unknown package gives kNone instead of a
    // partial sum.
    const unsigned first = Dies(SDRAMDeviceType(0));
    if (B()[kRanks] & 0x40) {
        const unsigned second = Dies(SDRAMDeviceType(1));
        return first == 0 || second == 0 ? kNone : static_cast<unsigned short>(first + second);
    }
    return first == 0 ? kNone : static_cast<unsigned short>(first * (((B()[kRanks] >> 3) & 7) + 1));
}

unsigned short SPD_DDR5::_PrimaryBusWidth() const { return SpdRules::BusWidth(B()[kBusWidth]); }

unsigned short SPD_DDR5::DataWidth() const
{
    const unsigned channels = Channels(B()[kBusWidth]);
    // The extension adds 0, 4 or 8 bits to each channel, so it goes inside the brackets: two
    // channels of 32 bits with code 2 give 2 * (32 + 8) = 80.
    const unsigned e = (B()[kBusWidth] >> 3) & 3;
    if (channels == 0 || e == 3)
        return kNone;
    return static_cast<unsigned short>(channels * (_PrimaryBusWidth() + (e == 0 ? 0 : e == 1 ? 4 : 8)));
}

// Size of one rank in GB: the product kept to 16 bits, then divided by 8.
uint64_t SPD_DDR5::RankSizeGB(unsigned short sel, unsigned channels) const
{
    // Total primary width over device width gives the devices, then come dies per package and
    // gigabits per die: 2 * 32 / 8 * 1 * 16 = 128 Gb, or 16 GB. Extension bits do not count as
    // capacity.
    const unsigned product = static_cast<unsigned>(channels * _PrimaryBusWidth() / _SDRAMDeviceWidth(sel) *
                                                   _DiePerPackage(sel) * _SDRAMDensityPerDie(sel));
    return (product & 0xFFFF) / 8;
}

uint64_t SPD_DDR5::MemorySize() const
{
    const unsigned channels = Channels(B()[kBusWidth]);
    // An unknown channel count returns the largest 32-bit value, so a caller must not take it for
    // a size.
    if (channels == 0)
        return 4294967295u;
    const uint64_t ranks = ((B()[kRanks] >> 3) & 7) + 1;
    uint64_t gb = RankSizeGB(0, channels) * ranks;
    if (B()[kRanks] & 0x40)
        gb += RankSizeGB(1, channels) * ranks;
    // Gigabytes to megabytes, the unit SPD::Dump prints: two ranks of 16 GB give 32768.
    return gb * 1024;
}

const char* SPD_DDR5::sRegister() const
{
    const unsigned short m = _ModuleType();
    // Bit 7 only says whether the device is there, so the printed count is 0 or 1.
    const unsigned n = B()[kRegister] >> 7;
    // Both formats take the single argument n, so the choice between them must not change the
    // placeholders.
    if (m == 1 || m == 12)
        snprintf(g_szRegister, sizeof(g_szRegister), (B()[kRegister] & 0x0F) == 0 ? "%u x DDR5RCD01" : "%u x DDR5RCD02",
                 n);
    else if (m == 2 || m == 3)
        snprintf(g_szRegister, sizeof(g_szRegister), "%u x DDR5CK01", n);
    else if (m == 16)
        snprintf(g_szRegister, sizeof(g_szRegister), "%u x DMB501", n);
    else
        snprintf(g_szRegister, sizeof(g_szRegister), "%s", SPD_sUnknown);
    return g_szRegister;
}

const char* SPD_DDR5::sRegisterManufacturer() const { return SpdRules::Manufacturer(B() + kRegManufacturer); }

unsigned short SPD_DDR5::RegisterRevisionNumber() const { return B()[kRegRevision]; }

unsigned short SPD_DDR5::DataBufferRevisionNumber() const { return B()[kDataBufferRevision]; }

const char* SPD_DDR5::sModuleManufacturer() const { return SpdRules::Manufacturer(B() + kModuleManufacturer); }

const char* SPD_DDR5::sModuleManufacturingDate() const
{
    return SpdRules::Date(g_szDate, sizeof(g_szDate), B()[kYear], B()[kWeek]);
}

const char* SPD_DDR5::sModulePartNumber() const
{
    return SpdRules::Copy(g_szPartNumber, B() + kPartNumber, kPartNumberLength);
}

const char* SPD_DDR5::sDRAMManufacturer() const { return SpdRules::Manufacturer(B() + kDramManufacturer); }

// The cast loses nothing, because Word cannot exceed 65535.
unsigned short SPD_DDR5::SDRAMCycleTime() const { return static_cast<unsigned short>(tCKAVGmin()); }

const char* SPD_DDR5::sSupportedCASLatencies() const
{
    g_szCas[0] = 0;
    // Five bytes of flags stand for even latencies only: bit 0 is 20, bit 1 is 22 and bit 39 is
    // 98. An empty mask gives an empty string.
    for (unsigned k = 0; k < 40; ++k)
        if (B()[kCas + k / 8] & (1u << (k % 8))) {
            const size_t n = strlen(g_szCas);
            snprintf(g_szCas + n, sizeof(g_szCas) - n, "%u;", 20 + 2 * k);
        }
    return g_szCas;
}

// Low byte first: 0xA0, 0x01 is 0x01A0, so 416. Reads two bytes, so the position must leave one
// more byte in the image.
uint64_t SPD_DDR5::Word(unsigned at) const { return static_cast<uint64_t>(B()[at] | B()[at + 1] << 8); }

uint64_t SPD_DDR5::tCKAVGmin() const { return Word(kTckMin); }
uint64_t SPD_DDR5::tCKAVGmax() const { return Word(kTckMax); }
uint64_t SPD_DDR5::tAAmin() const { return Word(kTaa); }
uint64_t SPD_DDR5::tRCDmin() const { return Word(kTrcd); }
uint64_t SPD_DDR5::tRPmin() const { return Word(kTrp); }
uint64_t SPD_DDR5::tRASmin() const { return Word(kTras); }
uint64_t SPD_DDR5::tRCmin() const { return Word(kTrc); }
uint64_t SPD_DDR5::tWRmin() const { return Word(kTwr); }
// From here to tRFCsb_dlrmin the words are whole nanoseconds, unlike the timings around them; a
// caller comparing them must scale first.
uint64_t SPD_DDR5::tRFC1min() const { return Word(kTrfc1); }
uint64_t SPD_DDR5::tRFC2min() const { return Word(kTrfc2); }
uint64_t SPD_DDR5::tRFCsbmin() const { return Word(kTrfcSb); }
uint64_t SPD_DDR5::tRFC1_dlrmin() const { return Word(kTrfc1Dlr); }
uint64_t SPD_DDR5::tRFC2_dlrmin() const { return Word(kTrfc2Dlr); }
uint64_t SPD_DDR5::tRFCsb_dlrmin() const { return Word(kTrfcSbDlr); }
uint64_t SPD_DDR5::tRRD_Lmin() const { return Word(kTrrdL); }
uint64_t SPD_DDR5::tCCD_Lmin() const { return Word(kTccdL); }
uint64_t SPD_DDR5::tFAWmin() const { return Word(kTfaw); }
uint64_t SPD_DDR5::tCCD_L_WRTmin() const { return Word(kTccdLWtr); }
uint64_t SPD_DDR5::tCCD_S_WRTmin() const { return Word(kTccdSWtr); }

void SPD_DDR5::Dump() const
{
    const struct {
        const char* label;
        uint64_t (SPD_DDR5::*timing)() const;
        // True when the word is already in nanoseconds. A wrong flag would print a value off by a
        // factor of 1000.
        bool ns;
    } kLines[] = {
        {"tCKAVGmin", &SPD_DDR5::tCKAVGmin, false},
        {"tCKAVGmax", &SPD_DDR5::tCKAVGmax, false},
        {"tAAmin", &SPD_DDR5::tAAmin, false},
        {"tRCDmin", &SPD_DDR5::tRCDmin, false},
        {"tRPmin", &SPD_DDR5::tRPmin, false},
        {"tRASmin", &SPD_DDR5::tRASmin, false},
        {"tRCmin", &SPD_DDR5::tRCmin, false},
        {"tRFC1min", &SPD_DDR5::tRFC1min, true},
        {"tRFC2min", &SPD_DDR5::tRFC2min, true},
        {"tRFCsbmin", &SPD_DDR5::tRFCsbmin, true},
        {"tRFC1_dlrmin", &SPD_DDR5::tRFC1_dlrmin, true},
        {"tRFC2_dlrmin", &SPD_DDR5::tRFC2_dlrmin, true},
        {"tRFCsb_dlrmin", &SPD_DDR5::tRFCsb_dlrmin, true},
        {"tFAWmin", &SPD_DDR5::tFAWmin, false},
        {"tRRD_Lmin", &SPD_DDR5::tRRD_Lmin, false},
        {"tCCD_Lmin", &SPD_DDR5::tCCD_Lmin, false},
        {"tWRmin", &SPD_DDR5::tWRmin, false},
        {"tCCD_S_WTRmin", &SPD_DDR5::tCCD_S_WRTmin, false},
        {"tCCD_L_WTRmin", &SPD_DDR5::tCCD_L_WRTmin, false},
    };
    for (const auto& l : kLines) {
        // Read once, because the picosecond branch needs it twice. The fraction is padded to three
        // digits: 13750 prints as 13.750 and 16005 as 16.005, not 16.5.
        const uint64_t v = (this->*l.timing)();
        if (l.ns)
            printf("  %-28s%4" PRIu64 ".000 ns\n", l.label, v);
        else
            printf("  %-28s%4" PRIu64 ".%03" PRIu64 " ns\n", l.label, v / 1000, v % 1000);
    }
    printf("\n");
}
