// DDR4 SPD view (memory type 10) and the register views at image byte 131.
#include <cstdio>
#include <cstring>

#include "Spd.h"
#include "SpdLayout.h"

using namespace SpdDdr4Pos;

namespace {
// Decodes a DDR4 SPD image in place: the getters pick bits out of the bytes behind B() at the
// SpdDdr4Pos positions and keep no decoded state in the object. Timings all pass through Timing,
// which scales them by the timebases, and MemorySize multiplies up the results of other getters.
// An unknown code gives kNone, 0 or SPD_sUnknown, depending on the getter, so a caller must test
// for the right one. Several texts are built in the static buffers below, which are shared by all
// images: the next call of the same getter overwrites the earlier text.
const unsigned short kNone = 0xFFFF;

// Room for the longest list: 30 latencies from 23 to 52 take three characters each, 90 plus the
// terminator.
char g_szCas[100];
char g_szHeight[11];
char g_szThickness[11];
char g_szRegister[30];
char g_szDate[8];
char g_szPartNumber[21];
char g_szRevision[4];

// Indexed by raw card bits 0-4, plus 32 when bit 7 is set, so both halves must keep 32 entries.
// Byte 0x81 selects entry 33, "AN".
const char* const kRawCards[64] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "J",  "K",  "L",  "M",  "N",
                                   "P",  "R",  "T",  "U",  "V",  "W",  "Y",  "AA", "AB", "AC", "AD", "AE", "AF",
                                   "AG", "AH", "AJ", "AK", "AL", "ZZ", "AM", "AN", "AP", "AR", "AT", "AU", "AV",
                                   "AW", "AY", "BA", "BB", "BC", "BD", "BE", "BF", "BG", "BH", "BJ", "BK", "BL",
                                   "BM", "BN", "BP", "BR", "BT", "BU", "BV", "BW", "BY", "CA", "CB", "ZZ"};

// Takes the numbers returned by _ModuleType, not the raw nibble: type 12 is raw code 4 and type 9
// is raw code 8.
bool HasRegister(unsigned short m) { return m == 1 || m == 5 || m == 9 || m == 12; }
}  // namespace

unsigned short SPD_DDR4_REGISTERED::NumberOfRegisters() const
{
    // Bits 0-1 are a code, not a count: code 3 stands for four registers. Byte 0x11 reads as one
    // register of type DDR4RCD02.
    static const unsigned short kCount[4] = {0, 1, 2, 4};
    return kCount[B()[0] & 3];
}

const char* SPD_DDR4_REGISTERED::sRegisterType() const
{
    const unsigned t = B()[0] >> 4;
    return t == 0 ? "DDR4RCD01" : t == 1 ? "DDR4RCD02" : SPD_sUnknown;
}

unsigned short SPD_DDR4_LOAD_REDUCED::NumberOfRegisters() const { return (B()[0] & 3) == 1 ? 1 : 0; }

const char* SPD_DDR4_LOAD_REDUCED::sRegisterAndDataBufferTypes() const
{
    const unsigned t = B()[0] >> 4;
    return t == 0 ? "DDR4RCD01 and DDR4DB01" : t == 1 ? "DDR4RCD02 and DDR4DB02" : SPD_sUnknown;
}

unsigned short SPD_DDR4::_SPDBytesUsed() const
{
    // Entries 5 to 15 are not listed and therefore zero, so an undefined code gives 0 without a
    // range check. Byte 0x23 gives 384 bytes used here and 512 bytes in total below.
    static const unsigned short kUsed[16] = {0, 128, 256, 384, 512};
    return kUsed[B()[SpdPos::kSizes] & 0x0F];
}

unsigned short SPD_DDR4::_SPDBytesTotal() const
{
    const unsigned f = (B()[SpdPos::kSizes] >> 4) & 7;
    return f == 1 ? 256 : f == 2 ? 512 : 0;
}

const char* SPD_DDR4::sSPDRevision() const { return SpdRules::Revision(g_szRevision, B()[SpdPos::kRevision]); }

unsigned short SPD_DDR4::_ModuleType() const
{
    // Translates the raw nibble to the type numbers that HasRegister and sRegister test; 0 marks a
    // code without a type.
    static const unsigned short kType[16] = {0, 1, 2, 3, 12, 5, 6, 0, 9, 8, 0, 0, 13, 14, 0, 0};
    return kType[B()[kModuleType] & 0x0F];
}

uint64_t SPD_DDR4::_TotalSDRAMCapacityPerDie() const
{
    // The result is in megabits. Codes 0-7 double from 256, so code 5 gives 8192, while codes 8
    // and 9 are the 12 and 24 Gb sizes that fall outside the doubling. An unknown code gives 0,
    // which makes MemorySize 0 too.
    const unsigned n = B()[kDensity] & 0x0F;
    if (n <= 7)
        return uint64_t(256) << n;
    return n == 8 ? 12288 : n == 9 ? 24576 : 0;
}

unsigned short SPD_DDR4::NumberOfBanks() const
{
    static const unsigned kGroups[4] = {1, 2, 4, 0};
    // Bits 4-5 code the banks per group (0 for 4, 1 for 8) and bits 6-7 the number of groups. Byte
    // 0x85 means 4 groups of 4 banks, so 16.
    const unsigned banks = (B()[kDensity] >> 4) & 3;
    if (banks > 1)
        return kNone;
    return static_cast<unsigned short>(kGroups[B()[kDensity] >> 6] * (banks == 0 ? 4 : 8));
}

unsigned short SPD_DDR4::NumberOfRowAddressBits() const
{
    // Addressing byte 0x21 holds 4 in bits 3-5 and 1 in bits 0-2, which means 16 row bits here and
    // 10 column bits in the next getter.
    const unsigned n = (B()[kAddressing] >> 3) & 7;
    return n <= 6 ? static_cast<unsigned short>(12 + n) : kNone;
}

unsigned short SPD_DDR4::NumberOfColumnAddressBits() const
{
    const unsigned n = B()[kAddressing] & 7;
    return n <= 3 ? static_cast<unsigned short>(9 + n) : kNone;
}

unsigned short SPD_DDR4::SDRAMDeviceType() const { return SpdRules::Ddr4Package(B()[kPackageType]); }

const char* SPD_DDR4::sMaximumActivateCount() const
{
    static const char* const kText[9] = {"Untested", "700K", "600K",  "500K",     "400K",
                                         "300K",     "200K", nullptr, "Unlimited"};
    // Code 7 is a null entry inside the table, so the range check alone would let a null pointer
    // out.
    const unsigned n = B()[kActivate] & 0x0F;
    return n < 9 && kText[n] != nullptr ? kText[n] : SPD_sUnknown;
}

unsigned short SPD_DDR4::tMAW() const
{
    // These are multiples of tREFI, not times, which is why Dump prints the value apart from the
    // timings.
    static const unsigned short kMaw[4] = {8192, 4096, 2048, 0};
    return kMaw[(B()[kActivate] >> 4) & 3];
}

const char* SPD_DDR4::sVoltageInterface() const
{
    // The order follows the bits: bit 0 chooses operable, bit 1 endurant.
    static const char* const kText[4] = {"1.2V_NotOperable_NotEndurant", "1.2V_Operable_NotEndurant",
                                         "1.2V_NotOperable_Endurant", "1.2V_Operable_Endurant"};
    return kText[B()[kVoltage] & 3];
}

unsigned short SPD_DDR4::_SDRAMDeviceWidth() const
{
    const unsigned n = B()[kOrganisation] & 7;
    // The marker for an unknown width is not zero, which matters because MemorySize divides by
    // this value.
    return n <= 3 ? static_cast<unsigned short>(4u << n) : kNone;
}

unsigned short SPD_DDR4::NumberOfRanks() const
{
    // Counts ranks by die: package types 4 to 10 stand for 2 to 8 stacked dies, other types count
    // as one. Two package ranks of package type 4 give 4.
    const unsigned short package = SDRAMDeviceType();
    const unsigned dies = package >= 4 && package <= 10 ? package - 2u : 1u;
    return static_cast<unsigned short>((((B()[kOrganisation] >> 3) & 7) + 1) * dies);
}

unsigned short SPD_DDR4::_PrimaryBusWidth() const { return SpdRules::BusWidth(B()[kBusWidth]); }

unsigned short SPD_DDR4::DataWidth() const
{
    // Only extension code 1 is known, adding 8 bits: a primary width of 64 becomes 72.
    const unsigned ext = (B()[kBusWidth] >> 3) & 3;
    const unsigned short w = _PrimaryBusWidth();
    if (ext == 0)
        return w;
    return ext == 1 ? static_cast<unsigned short>(w + 8) : kNone;
}

unsigned short SPD_DDR4::ModuleThermalSensor() const { return (B()[kThermalSensor] & 0x80) ? 2 : 1; }

unsigned short SPD_DDR4::MTB() const { return (B()[kTimebases] & 0x0C) == 0 ? 125 : 0; }

unsigned short SPD_DDR4::FTB() const { return (B()[kTimebases] & 0x03) == 0 ? 1 : 0; }

unsigned short SPD_DDR4::SDRAMCycleTime() const
{
    // A zero count with a negative fine offset gives a negative time; without this test the cast
    // would wrap it to a large value.
    const int64_t t = tCKAVGmin();
    return t < 0 ? 0 : static_cast<unsigned short>(t);
}

const char* SPD_DDR4::sSupportedCASLatencies() const
{
    g_szCas[0] = 0;
    // Bit 7 of the fourth byte moves the whole list from a base of 7 to a base of 23. The loop
    // stops at bit 29, so this flag is never taken for a latency.
    const unsigned first = (B()[kCas + 3] & 0x80) ? 23 : 7;
    for (unsigned k = 0; k < 30; ++k)
        if (B()[kCas + k / 8] & (1u << (k % 8))) {
            // Each entry is appended at the current end with its own semicolon: bits 3 and 4 at
            // base 7 give "10;11;". An empty mask leaves an empty string.
            const size_t n = strlen(g_szCas);
            snprintf(g_szCas + n, sizeof(g_szCas) - n, "%u;", first + k);
        }
    return g_szCas;
}

const char* SPD_DDR4::sModuleHeigth() const { return SpdRules::Height(g_szHeight, B()[kModuleHeight]); }

const char* SPD_DDR4::sModuleThickness() const { return SpdRules::Thickness(g_szThickness, B()[kModuleThickness]); }

unsigned short SPD_DDR4::_ReferenceRawCardUsed() const
{
    // The top three bits of the height byte extend the revision, so they go above the raw card
    // byte: height 0x31 and card 0x21 give 0x0121.
    return static_cast<unsigned short>((B()[kModuleHeight] >> 5) << 8 | B()[kRawCard]);
}

const char* SPD_DDR4::sReferenceRawCardUsed() const
{
    const unsigned char b = B()[kRawCard];
    return kRawCards[((b & 0x80) ? 32 : 0) + (b & 0x1F)];
}

unsigned short SPD_DDR4::_ReferenceRawCardRevision() const
{
    const unsigned char h = B()[kModuleHeight];
    // Revisions 0-3 fit in the raw card byte. Once the height byte has any of its top three bits
    // set, these continue the count from 4: 0x31 holds 1 there, so revision 4.
    return h < 32 ? static_cast<unsigned short>((B()[kRawCard] >> 5) & 3) : static_cast<unsigned short>((h >> 5) + 3);
}

unsigned short SPD_DDR4::HeatSpreaderSolution() const
{
    if (!HasRegister(_ModuleType()))
        return 0;
    return (B()[kHeatSpreader] & 0x80) ? 2 : 1;
}

// Lays the view over the image without a copy, so the pointer is good only while the image is, and
// byte 0 of the view is the register byte.
const SPD_DDR4_REGISTERED* SPD_DDR4::Registered() const
{
    return reinterpret_cast<const SPD_DDR4_REGISTERED*>(B() + kRegister);
}

const SPD_DDR4_LOAD_REDUCED* SPD_DDR4::LoadReduced() const
{
    return reinterpret_cast<const SPD_DDR4_LOAD_REDUCED*>(B() + kRegister);
}

const char* SPD_DDR4::sRegister() const
{
    // The module type decides which view fits the register byte, since the two read its low bits
    // differently.
    const unsigned short m = _ModuleType();
    if (m == 1 || m == 5 || m == 9)
        snprintf(g_szRegister, sizeof(g_szRegister), "%u x %s", Registered()->NumberOfRegisters(),
                 Registered()->sRegisterType());
    else if (m == 12)
        snprintf(g_szRegister, sizeof(g_szRegister), "%u x %s", LoadReduced()->NumberOfRegisters(),
                 LoadReduced()->sRegisterAndDataBufferTypes());
    else
        snprintf(g_szRegister, sizeof(g_szRegister), "%s", SPD_sUnknown);
    return g_szRegister;
}

const char* SPD_DDR4::sRegisterManufacturer() const
{
    return HasRegister(_ModuleType()) ? SpdRules::Manufacturer(B() + kRegManufacturer) : SPD_sUnknown;
}

unsigned short SPD_DDR4::RegisterRevisionNumber() const
{
    // SPD::Dump leaves the line out when it receives this marker.
    return HasRegister(_ModuleType()) ? B()[kRegRevision] : kNone;
}

unsigned short SPD_DDR4::DataBufferRevisionNumber() const
{
    return _ModuleType() == 12 ? B()[kDataBufferRevision] : kNone;
}

const char* SPD_DDR4::sModuleManufacturer() const { return SpdRules::Manufacturer(B() + kModuleManufacturer); }

const char* SPD_DDR4::sModuleManufacturingDate() const
{
    return SpdRules::Date(g_szDate, sizeof(g_szDate), B()[kYear], B()[kWeek]);
}

const char* SPD_DDR4::sModulePartNumber() const
{
    return SpdRules::Copy(g_szPartNumber, B() + kPartNumber, kPartNumberLength);
}

const char* SPD_DDR4::sDRAMManufacturer() const { return SpdRules::Manufacturer(B() + kDramManufacturer); }

uint64_t SPD_DDR4::MemorySize() const
{
    // Megabits per die over 8 gives megabytes, bus width over device width gives the devices in a
    // rank. 8192 Mb, a 64-bit bus, 8-bit devices and 2 ranks give 1024 * 64 / 8 * 2 = 16384 MB.
    // Extension bits are not counted.
    return _TotalSDRAMCapacityPerDie() / 8 * _PrimaryBusWidth() / _SDRAMDeviceWidth() * NumberOfRanks();
}

// count medium-timebase units plus a fine offset byte (fine < 0: none); 0 when
// the medium timebase is not the one defined, since the value is then unknown.
int64_t SPD_DDR4::Timing(unsigned count, int fine) const
{
    if (MTB() == 0)
        return 0;
    int64_t t = static_cast<int64_t>(count) * MTB();
    // The fine byte is signed, as the count may be rounded up: 6 units of 125 ps with fine byte
    // 0xBC (-68) give 682 ps.
    if (fine >= 0)
        t += static_cast<int64_t>(FTB()) * static_cast<signed char>(B()[fine]);
    return t;
}

int64_t SPD_DDR4::tCKAVGmin() const { return Timing(B()[kTckMin], kFineTckMin); }
int64_t SPD_DDR4::tCKAVGmax() const { return Timing(B()[kTckMax], kFineTckMax); }
int64_t SPD_DDR4::tAAmin() const { return Timing(B()[kTaa], kFineTaa); }
int64_t SPD_DDR4::tRCDmin() const { return Timing(B()[kTrcd], kFineTrcd); }
int64_t SPD_DDR4::tRPmin() const { return Timing(B()[kTrp], kFineTrp); }
// tRAS and tRC share one high byte, tRAS in the low nibble and tRC in the high one. A high nibble
// of 1 over a low byte of 0 is 256 units, 32000 ps.
int64_t SPD_DDR4::tRASmin() const { return Timing((B()[kTrasTrcHigh] & 0x0Fu) << 8 | B()[kTrasLow], -1); }
int64_t SPD_DDR4::tRCmin() const { return Timing((B()[kTrasTrcHigh] >> 4) << 8 | B()[kTrcLow], kFineTrc); }
// Low byte first: 0xF0, 0x0A is 2800 units or 350000 ps, more than 16 bits can hold.
int64_t SPD_DDR4::tRFC1min() const { return Timing(B()[kTrfc1 + 1] << 8 | B()[kTrfc1], -1); }
int64_t SPD_DDR4::tRFC2min() const { return Timing(B()[kTrfc2 + 1] << 8 | B()[kTrfc2], -1); }
int64_t SPD_DDR4::tRFC4min() const { return Timing(B()[kTrfc4 + 1] << 8 | B()[kTrfc4], -1); }
int64_t SPD_DDR4::tFAWmin() const { return Timing((B()[kTfawHigh] & 0x0Fu) << 8 | B()[kTfawLow], -1); }
int64_t SPD_DDR4::tRRD_Smin() const { return Timing(B()[kTrrdS], kFineTrrdS); }
int64_t SPD_DDR4::tRRD_Lmin() const { return Timing(B()[kTrrdL], kFineTrrdL); }
int64_t SPD_DDR4::tCCD_Lmin() const { return Timing(B()[kTccdL], kFineTccdL); }
int64_t SPD_DDR4::tWRmin() const { return Timing((B()[kTwrHigh] & 0x0Fu) << 8 | B()[kTwrLow], -1); }
int64_t SPD_DDR4::tWTR_Smin() const { return Timing((B()[kTwtrHigh] & 0x0Fu) << 8 | B()[kTwtrSLow], -1); }
int64_t SPD_DDR4::tWTR_Lmin() const { return Timing((B()[kTwtrHigh] >> 4) << 8 | B()[kTwtrLLow], -1); }

void SPD_DDR4::Dump() const
{
    // The table order is the print order; a new timing needs only a line here if its getter has
    // the same signature.
    const struct {
        const char* label;
        int64_t (SPD_DDR4::*timing)() const;
    } kLines[] = {
        {"tCKAVGmin", &SPD_DDR4::tCKAVGmin}, {"tCKAVGmax", &SPD_DDR4::tCKAVGmax}, {"tAAmin", &SPD_DDR4::tAAmin},
        {"tRCDmin", &SPD_DDR4::tRCDmin},     {"tRPmin", &SPD_DDR4::tRPmin},       {"tRASmin", &SPD_DDR4::tRASmin},
        {"tRCmin", &SPD_DDR4::tRCmin},       {"tRFC1min", &SPD_DDR4::tRFC1min},   {"tRFC2min", &SPD_DDR4::tRFC2min},
        {"tRFC4min", &SPD_DDR4::tRFC4min},   {"tFAWmin", &SPD_DDR4::tFAWmin},     {"tRRD_Smin", &SPD_DDR4::tRRD_Smin},
        {"tRRD_Lmin", &SPD_DDR4::tRRD_Lmin}, {"tCCD_Lmin", &SPD_DDR4::tCCD_Lmin}, {"tWRmin", &SPD_DDR4::tWRmin},
        {"tWTR_Smin", &SPD_DDR4::tWTR_Smin}, {"tWTR_Lmin", &SPD_DDR4::tWTR_Lmin},
    };
    // One buffer serves all lines, since each text is printed before the next is formatted.
    char value[32];
    for (const auto& l : kLines)
        printf("  %-28s%s ns\n", l.label, SpdRules::Nanoseconds(value, sizeof(value), (this->*l.timing)(), true));
    printf("  %-28s%lu * tREFI\n", "tMAW", static_cast<unsigned long>(tMAW()));
    printf("  %-28s%s\n", "MaximumActivateCount", sMaximumActivateCount());
    printf("\n");
}
