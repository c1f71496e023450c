// Persistent-memory SPD view of the DDR4-era layout (memory type 11).
#include "Spd.h"
#include "SpdLayout.h"
#include "SpdNvmRules.h"

using namespace SpdNvmPos;

namespace {
// The text getters return pointers into these file-scope buffers, so a text holds only until the
// next call of the same getter on any SPD_NVM, whatever image it views; copy it to keep it. Twelve
// characters fit the longest date exactly: "2021,52,Mon" is 11 plus the terminator.
char g_szDate[12];
// kPartNumberLength, 20, plus one for the terminator; the two must change together.
char g_szPartNumber[21];
char g_szRevision[4];

// Lays the DDR4 view over the same image bytes, for the fields that this layout decodes exactly as
// DDR4 does.
const SPD_DDR4* Ddr4(const unsigned char* b) { return reinterpret_cast<const SPD_DDR4*>(b); }
}  // namespace

unsigned short SPD_NVM::_SPDBytesUsed() const { return Ddr4(B())->_SPDBytesUsed(); }
unsigned short SPD_NVM::_SPDBytesTotal() const { return Ddr4(B())->_SPDBytesTotal(); }
const char* SPD_NVM::sSPDRevision() const { return SpdRules::Revision(g_szRevision, B()[SpdPos::kRevision]); }

unsigned short SPD_NVM::_InterfaceType() const { return SpdNvmRules::InterfaceType(B()[kInterfaceType]); }

const char* SPD_NVM::sModuleNominalVoltage() const
{
    static const char* const kText[8] = {"Unknown", "1.2V",      "1.05V",      "1.05V/1.2V",
                                         "TBD2",    "TBD2/1.2V", "TBD2/1.05V", "TBD2/1.05V/1.2V"};
    // Gathers bits 0, 2 and 4 into a table index from 0 to 7 and ignores the other bits. Byte 0x05
    // gives 1 | 2 | 0 = 3, "1.05V/1.2V".
    const unsigned char b = B()[kVoltage];
    const unsigned v = (b & 1) | ((b >> 1) & 2) | ((b >> 2) & 4);
    // Entry 0 of the table only keeps the indexes aligned; the shared SPD_sUnknown is returned in
    // its place.
    return v == 0 ? SPD_sUnknown : kText[v];
}

unsigned short SPD_NVM::MTB() const { return Ddr4(B())->MTB(); }
unsigned short SPD_NVM::FTB() const { return Ddr4(B())->FTB(); }

// An undefined medium timebase leaves the cycle time unknown: 0.
static int64_t Cycle(const SPD_NVM* v, unsigned char count, unsigned char fine)
{
    if (v->MTB() == 0)
        return 0;
    // The fine byte is a two's complement correction, hence the cast to signed char. With MTB 125
    // and FTB 1, count 7 and fine 0xD6 (-42) give 875 - 42 = 833. A zero count with a negative
    // correction goes below zero, so the result stays signed.
    return static_cast<int64_t>(count) * v->MTB() + static_cast<int64_t>(v->FTB()) * static_cast<signed char>(fine);
}

int64_t SPD_NVM::tCKAVGmin() const { return Cycle(this, B()[kTckMin], B()[kFineTckMin]); }
int64_t SPD_NVM::tCKAVGmax() const { return Cycle(this, B()[kTckMax], B()[kFineTckMax]); }

unsigned short SPD_NVM::ModuleTypeAndRevision() const { return B()[kModuleType]; }
// Only the low four bits select the name, while ModuleTypeAndRevision() hands out the whole byte.
const char* SPD_NVM::sModuleType() const { return (B()[kModuleType] & 0x0F) == 1 ? "DCPMM" : SPD_sUnknown; }

const char* SPD_NVM::sDataBufferTypes() const
{
    // The type is in the upper four bits; values from 2 up have no name here.
    const unsigned t = B()[kDataBufferType] >> 4;
    return t == 0 ? "DDR4RCD01" : t == 1 ? "DDR4RCD02" : SPD_sUnknown;
}

// The answer is 1 for a clear bit 7 and 2 for a set one, never 0, so it must not be tested as a
// boolean. _ThermalSensor() follows the same convention.
unsigned short SPD_NVM::HeatSpreaderSolution() const { return (B()[kHeatSpreader] & 0x80) ? 2 : 1; }

const char* SPD_NVM::sNVMDataBufferManufacturer() const
{
    return SpdRules::Manufacturer(B() + kDataBufferManufacturer);
}

uint64_t SPD_NVM::IndividualNVMDieDensityInMB() const { return SpdNvmRules::DieDensityInMB(B()[kDieDensity]); }
unsigned short SPD_NVM::NVMPackageType() const { return SpdRules::Ddr4Package(B()[kPackageType]); }
// One byte serves three readers: bits 0-2 give the die width, bits 3-6 the packages per rank, and
// bit 7 doubles the result of MemoryCapacity().
unsigned short SPD_NVM::_NVMDieWidth() const { return SpdNvmRules::DieWidth(B()[kDieWidth]); }
unsigned short SPD_NVM::NVMPackagesPerRank() const { return SpdNvmRules::PackagesPerRank(B()[kDieWidth]); }

unsigned short SPD_NVM::_EffectiveNVMChannelDataWidth() const
{
    // The channel byte is split between this getter (bits 0-2), the extension width (bits 3-5) and
    // the spare width (bits 6-7).
    return SpdNvmRules::ChannelDataWidth(B()[kChannelWidths]);
}

unsigned short SPD_NVM::_EffectiveNVMChannelExtensionWidth() const
{
    return SpdNvmRules::ChannelExtensionWidth(B()[kChannelWidths]);
}

unsigned short SPD_NVM::_NVMChannelSpareWidth() const { return SpdNvmRules::ChannelSpareWidth(B()[kChannelWidths]); }
unsigned short SPD_NVM::_ThermalSensor() const { return (B()[kThermalSensor] & 0x80) ? 2 : 1; }

const char* SPD_NVM::sNVMMemorySubsystemControllerManufacturer() const
{
    return SpdRules::Manufacturer(B() + kControllerManufacturer);
}

const char* SPD_NVM::sNVMManufacturer() const { return SpdRules::Manufacturer(B() + kNvmManufacturer); }
const char* SPD_NVM::sModuleManufacturer() const { return SpdRules::Manufacturer(B() + kModuleManufacturer); }

const char* SPD_NVM::sModuleManufacturingDate() const
{
    return SpdNvmRules::Date(g_szDate, B()[kYear], B()[kWeek], B()[kDay]);
}

const char* SPD_NVM::sModulePartNumber() const
{
    return SpdRules::Copy(g_szPartNumber, B() + kPartNumber, kPartNumberLength);
}

uint64_t SPD_NVM::MemoryCapacity() const
{
    // Takes the raw bytes, not the decoded widths of the getters above. All four parameters are
    // unsigned char, so the compiler does not notice exchanged arguments.
    return SpdNvmRules::Capacity(B()[kDieDensity], B()[kPackageType], B()[kDieWidth], B()[kChannelWidths]);
}

void SPD_NVM::Dump() const { SpdNvmRules::Dump(tCKAVGmin(), tCKAVGmax()); }
