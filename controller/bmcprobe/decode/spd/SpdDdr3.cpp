// DDR3 SPD view (memory type 9).
#include <cstdio>
#include <cstring>

#include "Spd.h"
#include "SpdLayout.h"

using namespace SpdDdr3Pos;

namespace {
const unsigned short kNone = 0xFFFF;

// These buffers are shared by all SPD_DDR3 objects, so a text lasts only until the same method
// runs again, even on another image.
char g_szPartNumber[19];
char g_szDate[8];
char g_szHeight[11];
char g_szThickness[11];
char g_szCas[46];
char g_szRevision[4];

// Expects the numbers returned by _ModuleType, not the raw nibble.
bool IsRegistered(unsigned short m) { return m == 1 || m == 5 || m == 9; }
}  // namespace

unsigned short SPD_DDR3::_SPDBytesTotal() const { return ((B()[SpdPos::kSizes] >> 4) & 7) == 1 ? 256 : 0; }

unsigned short SPD_DDR3::UtilizedSize() const
{
    static const unsigned short kUsed[16] = {0, 128, 176, 256};
    return kUsed[B()[SpdPos::kSizes] & 0x0F];
}

const char* SPD_DDR3::sSPDRevision() const { return SpdRules::Revision(g_szRevision, B()[SpdPos::kRevision]); }

// Raw codes 1 to 10 are kept, but 11 to 13 move up by one. Raw 11 therefore becomes 12, the value
// the register and heat spreader methods test for.
unsigned short SPD_DDR3::_ModuleType() const
{
    const unsigned t = B()[kModuleType] & 0x0F;
    if (t >= 1 && t <= 10)
        return static_cast<unsigned short>(t);
    return t == 11 ? 12 : t == 12 ? 13 : t == 13 ? 14 : 0;
}

// In megabits: code 4 gives 256 << 4 = 4096. Reserved codes give 0, which also makes MemorySize 0.
uint64_t SPD_DDR3::_TotalSDRAMCapacity() const
{
    const unsigned n = B()[kDensity] & 0x0F;
    return n <= 7 ? uint64_t(256) << n : 0;
}

unsigned short SPD_DDR3::NumberOfBanks() const
{
    const unsigned n = (B()[kDensity] >> 4) & 7;
    return n <= 3 ? static_cast<unsigned short>(8u << n) : kNone;
}

unsigned short SPD_DDR3::NumberOfRowAddressBits() const
{
    const unsigned n = (B()[kAddressing] >> 3) & 7;
    return n <= 6 ? static_cast<unsigned short>(12 + n) : kNone;
}

unsigned short SPD_DDR3::NumberOfColumnAddressBits() const
{
    const unsigned n = B()[kAddressing] & 7;
    return n <= 3 ? static_cast<unsigned short>(9 + n) : kNone;
}

unsigned short SPD_DDR3::_SDRAMDeviceWidth() const
{
    const unsigned n = B()[kOrganisation] & 7;
    return n <= 3 ? static_cast<unsigned short>(4u << n) : kNone;
}

unsigned short SPD_DDR3::_NumberOfRanks() const
{
    // A table is needed because the codes do not follow a formula: 3 means 4 ranks and 4 means 8.
    static const unsigned short kRanks[8] = {1, 2, 3, 4, 8, kNone, kNone, kNone};
    return kRanks[(B()[kOrganisation] >> 3) & 7];
}

unsigned short SPD_DDR3::_PrimaryBusWidth() const { return SpdRules::BusWidth(B()[kBusWidth]); }

unsigned short SPD_DDR3::DataWidth() const
{
    // Bits 3 and 4 describe the extension: 0x0B is 64 bits plus 8, so 72.
    const unsigned ext = (B()[kBusWidth] >> 3) & 3;
    const unsigned short w = _PrimaryBusWidth();
    if (ext == 0)
        return w;
    return ext == 1 ? static_cast<unsigned short>(w + 8) : kNone;
}

// In megabytes, from the primary width only, so extension bits do not count. 4096 Mbit chips of
// width 8 on a 64-bit bus with 2 ranks give 512 * 64 / 8 * 2 = 8192.
uint64_t SPD_DDR3::MemorySize() const
{
    // An invalid width or rank count enters as 65535; a zero width cannot occur.
    return _TotalSDRAMCapacity() / 8 * _PrimaryBusWidth() / _SDRAMDeviceWidth() * _NumberOfRanks();
}

// In picoseconds, as a coarse count plus a signed fine correction. With a 1/8 timebase, count 9
// gives 1125; a fine byte of 0xCA is -54, so a 1/1 fine timebase yields 1071. Zero divisors and
// results outside 16 bits return 0.
unsigned short SPD_DDR3::SDRAMCycleTime() const
{
    const unsigned mtbDivisor = B()[kMtbDivisor], ftbDivisor = B()[kFineTimebase] & 0x0F;
    if (mtbDivisor == 0 || ftbDivisor == 0)
        return 0;
    const long long coarse = static_cast<long long>(B()[kTckMin]) * B()[kMtbDividend] * 1000 / mtbDivisor;
    const long long fine =
        static_cast<long long>(B()[kFineTimebase] >> 4) * static_cast<signed char>(B()[kTckMinFine]) / ftbDivisor;
    const long long t = coarse + fine;
    return t < 0 || t > 0xFFFF ? 0 : static_cast<unsigned short>(t);
}

const char* SPD_DDR3::sSupportedCASLatencies() const
{
    // The loop appends at the current end of the text, so the previous call's result must be
    // cleared first.
    g_szCas[0] = 0;
    const unsigned mask = B()[kCasLow] | (B()[kCasHigh] & 0x7Fu) << 8;
    for (unsigned k = 0; k < 15; ++k)
        if (mask & (1u << k)) {
            const size_t n = strlen(g_szCas);
            // Bit k stands for latency 4 + k, so mask 0x14 gives "6;8;". All 15 bits set need 39
            // characters, which fits the buffer.
            snprintf(g_szCas + n, sizeof(g_szCas) - n, "%u;", 4 + k);
        }
    return g_szCas;
}

const char* SPD_DDR3::sVoltageInterface() const
{
    // Bit 0 is inverted: set means 1.5V is not supported. Code 2 is therefore "1.35V/1.5V" and
    // code 3 only "1.35V".
    static const char* const kText[8] = {"1.5V",       "Unknown", "1.35V/1.5V",       "1.35V",
                                         "1.25V/1.5V", "1.25V",   "1.25V/1.35V/1.5V", "1.25V/1.35V"};
    const unsigned v = B()[kVoltage] & 7;
    return v == 1 ? SPD_sUnknown : kText[v];
}

unsigned short SPD_DDR3::TCaseMax() const { return (B()[kThermalOptions] & 1) ? 95 : 85; }

unsigned short SPD_DDR3::ModuleThermalSensor() const { return (B()[kThermalSensor] & 0x80) ? 2 : 1; }

// Gives the same result numbers as SpdRules::Ddr4Package, but the die codes differ: 0xC2 gives 10
// here, where the DDR4 rule needs 0xF2.
unsigned short SPD_DDR3::_SDRAMDeviceType() const
{
    const unsigned char b = B()[kPackageType];
    if ((b & 0x80) == 0)
        return 1;
    const unsigned loading = b & 3, dies = (b >> 4) & 7;
    if (loading == 1)
        return dies == 2 ? 2 : dies == 3 ? 3 : 0;
    if (loading == 2)
        return dies == 2 ? 4 : dies == 3 ? 6 : dies == 4 ? 10 : 0;
    return 0;
}

const char* SPD_DDR3::sModuleHeigth() const { return SpdRules::Height(g_szHeight, B()[kModuleHeight]); }

const char* SPD_DDR3::sModuleThickness() const { return SpdRules::Thickness(g_szThickness, B()[kModuleThickness]); }

unsigned short SPD_DDR3::ReferenceRawCardUsed() const
{
    // The top three bits of the height byte become the high byte: height 0x2F with raw card 0x41
    // gives 0x0141.
    return static_cast<unsigned short>((B()[kModuleHeight] >> 5) << 8 | B()[kRawCard]);
}

// 2 means the flag is set, 1 that it is clear, and 0 that the module type has no such flag.
unsigned short SPD_DDR3::HeatSpreaderSolution() const
{
    const unsigned short m = _ModuleType();
    if (IsRegistered(m))
        return (B()[kRegHeatSpreader] & 0x80) ? 2 : 1;
    if (m == 12)
        return (B()[kLrHeatSpreader] & 0x80) ? 2 : 1;
    return 0;
}

const char* SPD_DDR3::sRegisterManufacturer() const
{
    const unsigned short m = _ModuleType();
    return IsRegistered(m) || m == 12 ? SpdRules::Manufacturer(B() + kRegManufacturer) : SPD_sUnknown;
}

unsigned short SPD_DDR3::RegisterRevisionNumber() const
{
    const unsigned short m = _ModuleType();
    if (IsRegistered(m))
        return B()[kRegRevision];
    // The module-specific bytes depend on the type: for type 12 the revision sits where registered
    // modules keep their heat spreader flag.
    return m == 12 ? B()[kRegHeatSpreader] : kNone;
}

// Derived from the module type alone: 2 for registered types and type 12, 1 for other known types,
// 0 for unknown.
unsigned short SPD_DDR3::AddressCommandParity() const
{
    const unsigned short m = _ModuleType();
    if (IsRegistered(m) || m == 12)
        return 2;
    return m == 0 ? 0 : 1;
}

const char* SPD_DDR3::sModuleManufacturer() const { return SpdRules::Manufacturer(B() + kModuleManufacturer); }

const char* SPD_DDR3::sModuleManufacturingDate() const
{
    return SpdRules::Date(g_szDate, sizeof(g_szDate), B()[kYear], B()[kWeek]);
}

const char* SPD_DDR3::sModulePartNumber() const
{
    // The buffer has room for 18 characters and the terminator, so kPartNumberLength must not
    // exceed 18.
    return SpdRules::Copy(g_szPartNumber, B() + kPartNumber, kPartNumberLength);
}

const char* SPD_DDR3::sDeviceManufacturer() const { return SpdRules::Manufacturer(B() + kDramManufacturer); }
