// The SPD report of one image, and the flat accessors over a temporary facade.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Spd.h"

namespace {
// Prints a full report of one SPD image and offers plain functions that each fetch one value from
// an image. SPD::Dump binds its own facade with UseData, prints the parts common to the memory
// types, then hands the raw bytes to the Dump of the matching DDR4, DDR5 or NVM view. The plain
// functions work on a temporary SPD instead, mostly through Ask, and copy a text to static storage
// where it would otherwise vanish with the temporary. kNone marks a value the image does not
// offer, and its line is left out.
const unsigned short kNone = 0xFFFF;

void CheckLine(const char* label, unsigned short stored, unsigned short computed)
{
    // The marker as stored value means there is no such checksum to show. Otherwise both values
    // are printed, stored first and calculated in brackets, and the reader compares them; a
    // mismatch does not stop the report.
    if (stored != kNone)
        printf("  %-27s 0x%04X (0x%04X)\n", label, stored, computed);
}
}  // namespace

void SPD::Dump(unsigned char* data)
{
    // Must come first: the getters below take no image argument and read the one bound here.
    UseData(data);
    printf("  MemoryType                  %s\n", sDeviceType());
    printf("  SPDRevision                 %s\n", sSPDRevision());
    printf("  SPDBytesTotal               %u\n", SPDBytesTotal());
    printf("  UtilizedSize                %u\n", UtilizedSize());
    printf("  Checksum/CRC                0x%04X (0x%04X)\n", Checksum(), CalculatedChecksum());
    CheckLine("ChecksumModuleSpecific", ChecksumModuleSpecificSection(), CalculatedChecksumModuleSpecificSection());
    CheckLine("ChecksumBlock2", ChecksumBlock2(), CalculatedChecksumBlock2());
    CheckLine("ChecksumBlock3", ChecksumBlock3(), CalculatedChecksumBlock3());
    printf("\n");

    printf("  ModuleType                  %s\n", sModuleType());
    printf("  ModuleMemorySize            %" PRIu64 "MB\n", MemorySize());
    printf("  ModuleManufacturer          \"%s\"\n", sModuleManufacturer());
    printf("  ModuleManufacturerId        0x%04X\n", ModuleManufacturerIdentifier() & 0xFFFFu);
    // Optional numbers are tested against kNone before printing, or the report would show 65535 as
    // if it were real data.
    if (ModuleProductIdentifier() != kNone)
        printf("  ModuleProductIdentifier     0x%04X\n", ModuleProductIdentifier());
    printf("  ModuleManufacturingLocation 0x%02X\n", ModuleManufacturingLocation());
    printf("  ModulePartNumber            \"%s\"\n", sModulePartNumber());
    printf("  ModuleRevisionCode          0x%02X\n", ModuleRevisionCode());
    printf("  ModuleManufacturingDate     %s\n", sModuleManufacturingDate());
    // The same serial number in both forms; the one in brackets is what SPD_ModuleSerialNumber
    // returns.
    printf("  ModuleSerialNumber          0x%08" PRIX64 " (%08" PRIX64 ")\n", ModuleSerialNumber(),
           ModuleSerialNumberX());
    printf("  ModuleWidth                 %s\n", sModuleWidth());
    printf("  ModuleHeigth                %s\n", sModuleHeigth());
    printf("  ModuleThickness             %s\n", sModuleThickness());
    printf("  ReferenceRawCardUsed        %s\n", sReferenceRawCardUsed());
    printf("  DataWidth                   %uBit\n", DataWidth() & 0xFFFFu);
    printf("  DataConfiguration           %s\n", sDataConfiguration());
    printf("  ThermalSensor               %s\n", sModuleThermalSensor());
    printf("  HeatSpreader                %s\n", sHeatSpreaderSolution());
    printf("\n");

    printf("  SDRAMDeviceType             %s\n", sSDRAMDeviceType());
    // Optional texts have no numeric marker, so IsValid decides whether the line appears.
    if (IsValid(sDeviceManufacturer()))
        printf("  DRAMDeviceManufacturer      \"%s\"\n", sDeviceManufacturer());
    if (DRAMStepping() != kNone)
        printf("  DRAMStepping                0x%02X\n", DRAMStepping());
    // The two tests exclude each other, so exactly one line is printed: 512 shows as 512Mb, while
    // 8192 is shifted down to 8Gb.
    if (SDRAMCapacity() < 1024)
        printf("  SDRAMCapacity               %" PRIu64 "Mb\n", SDRAMCapacity());
    if (SDRAMCapacity() >= 1024)
        printf("  SDRAMCapacity               %" PRIu64 "Gb\n", SDRAMCapacity() >> 10);
    printf("  SDRAMDeviceWidth            %u\n", SDRAMDeviceWidth());
    printf("  NumberOfRanks               %u\n", NumberOfRanks());
    printf("  NumberOfBanks               %u\n", NumberOfBanks());
    if (NumberOfRowAddressBits(0) != kNone)
        printf("  NumberOfRowAddressBits      %u\n", NumberOfRowAddressBits(0));
    if (NumberOfColumnAddressBits(0) != kNone)
        printf("  NumberOfColumnAddressBits   %u\n", NumberOfColumnAddressBits(0));
    printf("  DeviceTechnology            %s\n", sDeviceTechnology());
    if (BusFrequency() != kNone) {
        // The frequency first: the grade text shares the facade's buffer with other texts.
        const unsigned short mhz = BusFrequency();
        // C++ leaves the order in which arguments are evaluated open, so calling BusFrequency here
        // could run it after sDDRFrequencyType. The local variable fixes the order.
        printf("  BusFrequency                %uMHz %s\n", mhz, sDDRFrequencyType());
    }
    printf("  SupportedCASLatencies       %s\n", sSupportedCASLatencies());
    // This text reports absence by being empty, so its first character is tested.
    if (sSupportedBurstLengths()[0] != 0)
        printf("  SupportedBurstLengths       %s\n", sSupportedBurstLengths());
    printf("  InterfaceSignalLevel        %s\n", sVoltageInterface());
    if (TCaseMax() != kNone)
        printf("  TCaseMax                    %u\n", TCaseMax());
    printf("\n");

    if (IsValid(sRegister()))
        printf("  Register                    %s\n", sRegister());
    if (IsValid(sRegisterManufacturer()))
        printf("  RegisterManufacturer        \"%s\"\n", sRegisterManufacturer());
    if (RegisterRevisionNumber() != kNone)
        printf("  RegisterRevisionNumber      0x%02X\n", RegisterRevisionNumber());
    if (DataBufferRevisionNumber() != kNone)
        printf("  DataBufferRevisionNumber    0x%02X\n", DataBufferRevisionNumber());
    // Here 0, not kNone, means nothing to report.
    if (AddressCommandParity() != 0)
        printf("  Address/CommandParity       %s\n", sAddressCommandParity());
    if (IsValid(sMemorySubsystemControllerManufacturer()))
        printf("  MemorySubsystemControllerManufacturer \"%s\"\n", sMemorySubsystemControllerManufacturer());
    if (MemorySubsystemControllerIdentifier() != kNone)
        printf("  MemorySubsystemControllerIdentifier   0x%04X\n", MemorySubsystemControllerIdentifier());
    printf("\n");

    // The views have no data pointer of their own to set: the image address itself is taken as the
    // object. The case must therefore match the memory type, or bytes would be read with the wrong
    // layout. Other types end with the common part.
    switch (DeviceType()) {
    case SPD_TYPE_DDR4: reinterpret_cast<const SPD_DDR4*>(data)->Dump(); break;
    case SPD_TYPE_NVM: reinterpret_cast<const SPD_NVM*>(data)->Dump(); break;
    case SPD_TYPE_DDR5: reinterpret_cast<const SPD_DDR5*>(data)->Dump(); break;
    case SPD_TYPE_NVM2: reinterpret_cast<const SPD_NVM2*>(data)->Dump(); break;
    default: break;
    }
}

namespace {
// Runs one getter on a facade that lives only for this call, so nothing is kept between calls. The
// result type follows from the getter. Numbers are returned by value; a text may go through here
// only if it is stored outside the facade, as the pointer would otherwise dangle on return.
template <class R>
R Ask(unsigned char* data, R (SPD::*getter)())
{
    SPD spd;
    spd.UseData(data);
    return (spd.*getter)();
}

// Cuts the text to fit and always terminates it. The buffer must outlive the caller's facade,
// which is why static arrays are passed in.
const char* Copied(char* buffer, size_t size, const char* text)
{
    snprintf(buffer, size, "%s", text);
    return buffer;
}
}  // namespace

unsigned short SPD_DeviceType(unsigned char* data) { return Ask(data, &SPD::DeviceType); }
const char* SPD_DeviceTypeString(unsigned char* data) { return Ask(data, &SPD::sDeviceType); }
unsigned short SPD_SPDBytesTotal(unsigned char* data) { return Ask(data, &SPD::SPDBytesTotal); }
unsigned short SPD_UtilizedSize(unsigned char* data) { return Ask(data, &SPD::UtilizedSize); }
unsigned short SPD_ModuleType(unsigned char* data) { return Ask(data, &SPD::ModuleType); }
const char* SPD_ModuleTypeString(unsigned char* data) { return Ask(data, &SPD::sModuleType); }
uint64_t SPD_MemorySize(unsigned char* data) { return Ask(data, &SPD::MemorySize); }
const char* SPD_ModuleManufacturer(unsigned char* data) { return Ask(data, &SPD::sModuleManufacturer); }
unsigned short SPD_ModuleManufacturerIdentifier(unsigned char* data)
{
    return Ask(data, &SPD::ModuleManufacturerIdentifier);
}
unsigned short SPD_ModuleProductIdentifier(unsigned char* data) { return Ask(data, &SPD::ModuleProductIdentifier); }

const char* SPD_ModulePartNumber(unsigned char* data)
{
    // Holds 30 characters, as many as the DDR5 part number buffer. Each call overwrites it, so a
    // caller who needs the numbers of two modules must copy the first.
    static char s_szPartNumber[31];
    SPD spd;
    spd.UseData(data);
    return Copied(s_szPartNumber, sizeof(s_szPartNumber), spd.sModulePartNumber());
}

unsigned short SPD_ModuleRevisionCode(unsigned char* data) { return Ask(data, &SPD::ModuleRevisionCode); }

const char* SPD_ModuleManufacturingDate(unsigned char* data)
{
    static char s_szDate[30];
    SPD spd;
    // The facade stays alive until the copy is made, which going through Ask would not allow.
    spd.UseData(data);
    return Copied(s_szDate, sizeof(s_szDate), spd.sModuleManufacturingDate());
}

// Returns the X form, the value SPD::Dump shows in brackets, so it can differ from the first
// number in the report.
uint64_t SPD_ModuleSerialNumber(unsigned char* data) { return Ask(data, &SPD::ModuleSerialNumberX); }
unsigned short SPD_DataWidth(unsigned char* data) { return Ask(data, &SPD::DataWidth); }
unsigned short SPD_PrimaryBusWidth(unsigned char* data) { return Ask(data, &SPD::PrimaryBusWidth); }
unsigned short SPD_DataConfiguration(unsigned char* data) { return Ask(data, &SPD::DataConfiguration); }
unsigned short SPD_NumberOfRanks(unsigned char* data) { return Ask(data, &SPD::NumberOfRanks); }
unsigned short SPD_BufferedRegistered(unsigned char* data) { return Ask(data, &SPD::BufferedRegistered); }
unsigned short SPD_BusFrequency(unsigned char* data) { return Ask(data, &SPD::BusFrequency); }
unsigned short SPD_DDRFrequencyType(unsigned char* data) { return Ask(data, &SPD::DDRFrequencyType); }

const char* SPD_VoltageInterface(unsigned char* data)
{
    // Filled for one memory type only; for the others the caller gets the getter's own pointer.
    static char s_szVoltage[60];
    SPD spd;
    spd.UseData(data);
    // Fetched once while the facade exists. The return expression, copy included, is finished
    // before spd is destroyed.
    const char* text = spd.sVoltageInterface();
    // Only the FB-DIMM text lives in the temporary facade.
    return spd.DeviceType() == SPD_TYPE_FBD_DDR2 ? Copied(s_szVoltage, sizeof(s_szVoltage), text) : text;
}

// The remaining functions return plain numbers, so Ask is enough and no buffer is needed.
unsigned short SPD_MemoryMarkOffset(unsigned char* data) { return Ask(data, &SPD::MemoryMarkOffset); }
unsigned short SPD_MemoryMarkCrcSize(unsigned char* data) { return Ask(data, &SPD::MemoryMarkCrcSize); }
unsigned short SPD_MemorySubsystemControllerManufacturerIdentifier(unsigned char* data)
{
    return Ask(data, &SPD::MemorySubsystemControllerManufacturerIdentifier);
}
unsigned short SPD_MemorySubsystemControllerProductIdentifier(unsigned char* data)
{
    return Ask(data, &SPD::MemorySubsystemControllerProductIdentifier);
}
