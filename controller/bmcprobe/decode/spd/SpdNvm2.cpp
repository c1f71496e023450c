// Persistent-memory SPD view of the DDR5-era layout (memory type 13).
#include "Spd.h"
#include "SpdLayout.h"
#include "SpdNvmRules.h"

using namespace SpdNvm2Pos;

namespace {
// These buffers are local to this file, so a text from SPD_NVM2 does not overwrite one from
// SPD_NVM. Within SPD_NVM2, each call of a getter replaces its previous text.
char g_szDate[12];
// Room for the 30 characters of kPartNumberLength and the terminator, ten more than in SPD_NVM.
char g_szPartNumber[31];
char g_szRevision[4];

// Reads the same image through the DDR5 view, which supplies the sizes, cycle times, heat spreader
// and thermal sensor.
const SPD_DDR5* Ddr5(const unsigned char* b) { return reinterpret_cast<const SPD_DDR5*>(b); }
}  // namespace

unsigned short SPD_NVM2::_SPDBytesTotal() const { return Ddr5(B())->_SPDBytesTotal(); }
const char* SPD_NVM2::sSPDRevision() const { return SpdRules::Revision(g_szRevision, B()[SpdPos::kRevision]); }

unsigned short SPD_NVM2::_InterfaceType() const { return SpdNvmRules::InterfaceType(B()[kInterfaceType]); }
// A constant for this layout: no image byte is read, so the text says nothing about the image's
// validity.
const char* SPD_NVM2::sModuleNominalVoltage() const { return "1.1V"; }
// Unsigned here, where SPD_NVM returns a signed cycle time; Dump() has to convert.
uint64_t SPD_NVM2::tCKAVGmin() const { return Ddr5(B())->tCKAVGmin(); }
uint64_t SPD_NVM2::tCKAVGmax() const { return Ddr5(B())->tCKAVGmax(); }
unsigned short SPD_NVM2::ModuleTypeAndRevision() const { return B()[kModuleType]; }
// The mask matters because bits 7-4 of this byte hold the module revision: 0x21 and 0x01 both give
// "CrowPass".
const char* SPD_NVM2::sModuleType() const { return (B()[kModuleType] & 0x0F) == 1 ? "CrowPass" : SPD_sUnknown; }
const char* SPD_NVM2::sDataBufferTypes() const { return "DDR5DB01"; }
unsigned short SPD_NVM2::HeatSpreaderSolution() const { return Ddr5(B())->HeatSpreaderSolution(); }

const char* SPD_NVM2::sNVMDataBufferManufacturer() const
{
    return SpdRules::Manufacturer(B() + kDataBufferManufacturer);
}

// From here on the die and channel bytes have the same encoding as in SPD_NVM and only their
// positions differ, so a change in SpdNvmRules affects both views.
uint64_t SPD_NVM2::IndividualNVMDieDensityInMB() const { return SpdNvmRules::DieDensityInMB(B()[kDieDensity]); }
unsigned short SPD_NVM2::NVMPackageType() const { return SpdRules::Ddr4Package(B()[kPackageType]); }
unsigned short SPD_NVM2::_NVMDieWidth() const { return SpdNvmRules::DieWidth(B()[kDieWidth]); }
unsigned short SPD_NVM2::NVMPackagesPerRank() const { return SpdNvmRules::PackagesPerRank(B()[kDieWidth]); }

unsigned short SPD_NVM2::_EffectiveNVMChannelDataWidth() const
{
    return SpdNvmRules::ChannelDataWidth(B()[kChannelWidths]);
}

unsigned short SPD_NVM2::_EffectiveNVMChannelExtensionWidth() const
{
    return SpdNvmRules::ChannelExtensionWidth(B()[kChannelWidths]);
}

unsigned short SPD_NVM2::_NVMChannelSpareWidth() const { return SpdNvmRules::ChannelSpareWidth(B()[kChannelWidths]); }
// Delegated to DDR5, whereas SPD_NVM tests bit 7 of its own sensor byte.
unsigned short SPD_NVM2::_ThermalSensor() const { return Ddr5(B())->ModuleThermalSensor(); }

const char* SPD_NVM2::sNVMMemorySubsystemControllerManufacturer() const
{
    return SpdRules::Manufacturer(B() + kControllerManufacturer);
}

const char* SPD_NVM2::sNVMManufacturer() const { return SpdRules::Manufacturer(B() + kNvmManufacturer); }
const char* SPD_NVM2::sModuleManufacturer() const { return SpdRules::Manufacturer(B() + kModuleManufacturer); }

const char* SPD_NVM2::sModuleManufacturingDate() const
{
    return SpdNvmRules::Date(g_szDate, B()[kYear], B()[kWeek], B()[kDay]);
}

const char* SPD_NVM2::sModulePartNumber() const
{
    return SpdRules::Copy(g_szPartNumber, B() + kPartNumber, kPartNumberLength);
}

uint64_t SPD_NVM2::MemoryCapacity() const
{
    // The order is density, package, die width, channel width; these are undecoded bytes and the
    // result is in MB.
    return SpdNvmRules::Capacity(B()[kDieDensity], B()[kPackageType], B()[kDieWidth], B()[kChannelWidths]);
}

void SPD_NVM2::Dump() const
{
    const uint64_t lo = tCKAVGmin(), hi = tCKAVGmax();
    // The shared report takes signed times because those of SPD_NVM can be negative.
    SpdNvmRules::Dump(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
}
