#include "IpmiSdr.h"

#include <cstdio>

#include "BmcOutput.h"

namespace {
struct NAME {
    unsigned short code;
    const char* text;
};

template <size_t N>
const char* Lookup(const NAME (&table)[N], unsigned short code, const char* other)
{
    for (const NAME& n : table)
        if (n.code == code)
            return n.text;
    return other;
}

const NAME kRecordTypes[] = {
    {0x01, "FullSensor"},
    {0x02, "CompactSensor"},
    {0x03, "EventOnly"},
    {0x08, "EntityAssociation"},
    {0x09, "DeviceRelativeEntityAssociation"},
    {0x10, "GenericDeviceLocator"},
    {0x11, "FRUDeviceLocator"},
    {0x12, "ManagementControllerDeviceLocator"},
    {0x13, "ManagementControllerConfirmation"},
    {0x14, "BMCMessageChannelInfo"},
    {0xC0, "OEM"},
};

const char* const kEntities[] = {
    "Unspecified",
    "Other",
    "Unknown",
    "Processor",
    "Disk(Bay)",
    "PeripheralBay",
    "SystemMngmtModule",
    "SystemBoard",
    "MemoryModule",
    "ProcessorModule",
    "PowerSupply",
    "AddInCard",
    "FrontPanelBoard",
    "BackPanelBoard",
    "PowerSystemBoard",
    "DriveBackplane",
    "ExpansionBoard",
    "OtherSystemBoard",
    "ProcessorBoard",
    "PowerUnit",
    "PowerModule",
    "PowerManagement",
    "ChassisBackPanelBoard",
    "SystemChassis",
    "SubChassis",
    "OtherChassisBoard",
    "DiskDriveBay",
    "PeripheralBay",
    "DeviceBay",
    "Fan/CoolingDevice",
    "CoolingUnit",
    "Cable/Interconnect",
    "MemoryDevice",
    "SystemMngmntSoftware",
    "SystemFirmware",
    "OperatingSystem",
    "SystemBus",
    "Group",
    "RemoteMgmntCommDevice",
    "External/Ambient",
    "Battery",
    "ProcessingBlade",
    "ConnectivitySwitch",
    "Processor/MemoryModule",
    "IOModule",
    "ProcessorIOModule",
    "MgmntCtrlFirmware",
    "IPMIChannel",
    "PCIBus",
    "PCIExpressBus",
    "SCSIBus",
    "SATA/SASBus",
    "ProcessorFSB",
    "RealTimeClock",
    "SystemFirmware",
    "AirInlet",
};
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 0x38, "entities 00h-37h");

const char* const kSensorTypes[] = {
    nullptr,
    "Temperature",
    "Voltage",
    "Current",
    "Fan",
    "PhysicalSecurity/ChassisIntrusion",
    "PlatformSecurityVialotationAttempt",
    "Processor",
    "PowerSupply",
    "PowerUnit",
    "CoolingDevice",
    "OtherUnitsBasedSensor",
    "Memory",
    "DriveSlot/Bay",
    "POSTMemoryResize",
    "SystemFirmwareProgress",
    "EventLoggingDisabled",
    nullptr,
    "SystemEvent",
    "CriticalInterrupt",
    "Button",
    "Module/Board",
    "Microcontroller",
    "AddInCard",
    "Chassis",
    "ChipSet",
    "OtherFRU",
    "Cable/Interconnect",
    "Terminator",
    "SystemBootInitiated",
    "BootError",
    "OSBoot",
    "OSCriticalStop",
    "Slot/Connector",
    "SystemACPIPowerState",
    "Watchdog2",
    "PlatformAlert",
    "EntityPresence",
    "MonitorASIC/IC",
    "LAN",
    "ManagementSubsystemHealth",
    "Battery",
    "SessionAudit",
    "VersionChange",
    "FRUState",
};
static_assert(sizeof(kSensorTypes) / sizeof(kSensorTypes[0]) == 0x2D, "sensor types 00h-2Ch");

const NAME kOtSensorTypes[] = {
    {0xC0, "I2C Error"},
    {0xC8, "User Session"},
    {0xC9, "Remote Chassis Control"},
    {0xCA, "Paging Error"},
    {0xCB, "Diagnostic"},
    {0xCC, "Miscellaneous"},
    {0xCF, "E-Keying"},
    {0xDB, "CPU Status"},
    {0xDC, "CPU Config State"},
    {0xDD, "Power Level"},
    {0xDE, "Memory Modul Status"},
    {0xDF, "Memory Module Config State"},
    {0xE0, "BivantaError"},
    {0xE1, "ExtendedMemory"},
    {0xE2, "PowerOnReason"},
    {0xE3, "NoUsableCPU/TPM"},
    {0xE4, "SCDChecksumFailure"},
    {0xE6, "Fan Status"},
    {0xE7, "Storage Device Status"},
    {0xE8, "Power Supply Status"},
    {0xE9, "PowerSupplyRedundancyStatus"},
    {0xEA, "BMC Communication"},
    {0xEB, "P-State Throttle"},
    {0xEC, "OnlineFlash"},
    {0xED, "Server Node Status"},
    {0xEE, "Multiple Sensor"},
    {0xEF, "DataSync/SNTCI"},
    {0xF0, "TAVU Status"},
    {0xF1, "Pemrik Connect Status"},
    {0xF2, "SD-Card Status"},
};

const NAME kDeviceTypes[] = {
    {0x02, "DS1624"},
    {0x03, "DS1621"},
    {0x04, "LM75"},
    {0x05, "Heceta"},
    {0x08, "24C01"},
    {0x09, "24C02"},
    {0x0A, "24C04"},
    {0x0B, "24C08"},
    {0x0C, "24C16"},
    {0x0D, "24C17"},
    {0x0E, "24C32"},
    {0x0F, "24C64"},
    {0x10, "FRU"},
    {0x14, "PCF8570 256B RAM"},
    {0x15, "PCF8573 Clock/Calendar"},
    {0x16, "PCF8574A I/O Port"},
    {0x17, "PCF8583 Clock/Calendar"},
    {0x18, "PCF8593 Clock/Calendar"},
    {0x19, "Clock/Calendar"},
    {0x1A, "PCF8591 A/D D/A Converter"},
    {0x1B, "I/O Port"},
    {0x1C, "A/D Converter"},
    {0x1D, "D/A Converter"},
    {0x1E, "A/D D/A Converter"},
    {0x1F, "LCD"},
    {0x20, "CoreLogic"},
    {0x21, "LMC6874 Battery"},
    {0x22, "Battery"},
    {0x23, "Management ASIC"},
    {0x24, "Maxim1617 Temperature"},
    {0xBF, "Other"},
};
}  // namespace

const char* OtSensorTypeName(unsigned short type) { return Lookup(kOtSensorTypes, type, "Unknown"); }

bool IPMI_SDR::IsIpmi15Layout() const
{
    const unsigned char v = SdrVersion();
    return static_cast<unsigned char>(v << 4 | v >> 4) >= 0x15;
}

const char* IPMI_SDR::sRecordType() const { return Lookup(kRecordTypes, RecordType(), "?"); }

const char* IPMI_SDR::sIDString(unsigned char typeLength, unsigned char* string)
{
    const unsigned length = typeLength & 0x1F;
    if ((typeLength & 0xC0) != 0xC0 || length > 16)
        return "?";
    string[length] = 0;
    return reinterpret_cast<const char*>(string);
}

const char* IPMI_SDR::IdStringAt(unsigned char ownType, unsigned typeLengthAt)
{
    if (RecordType() != ownType)
        return IPMI_SDR::sIDString();
    return sIDString(Byte(typeLengthAt), Bytes() + typeLengthAt + 1);
}

const char* IPMI_SDR::sIDString()
{
    switch (RecordType()) {
    case SDR_FULL_SENSOR: return sIDString(Byte(kIdFull), Bytes() + kIdFull + 1);
    case SDR_COMPACT_SENSOR: return sIDString(Byte(kIdCompact), Bytes() + kIdCompact + 1);
    case SDR_EVENT_ONLY: return sIDString(Byte(kIdEventOnly), Bytes() + kIdEventOnly + 1);
    case SDR_GENERIC_LOCATOR:
    case SDR_FRU_LOCATOR:
    case SDR_MC_LOCATOR: return sIDString(Byte(kIdLocator), Bytes() + kIdLocator + 1);
    default: return "?";
    }
}

const char* IPMI_SDR::sEntityID(unsigned short entity)
{
    if (entity < 0x38)
        return kEntities[entity];
    if (entity == 0x40)
        return "AirInlet";
    if (entity == 0x41)
        return "Processor";
    if (entity == 0x42)
        return "SystemBoard";
    if (entity >= 0x90 && entity <= 0xAF)
        return "ChassisSpecific";
    if (entity >= 0xB0 && entity <= 0xCF)
        return "BoardsetSpecific";
    if (entity >= 0xD0 && entity <= 0xFF)
        return "OEMSpecific";
    return "?";
}

const char* IPMI_SDR::sSensorType(unsigned short type)
{
    if (type >= 0xC0 && type <= 0xFF)
        return OtSensorTypeName(type);
    if (type < sizeof(kSensorTypes) / sizeof(kSensorTypes[0]) && kSensorTypes[type] != nullptr)
        return kSensorTypes[type];
    return "UnknownSensorType";
}

const char* IPMI_SDR::sDeviceType(unsigned short type) { return Lookup(kDeviceTypes, type, "?"); }

const char* IPMI_SDR::sDeviceTypeModifier(unsigned short type, unsigned short modifier)
{
    if (type < 0x08 || type > 0x10)
        return "?";
    switch (modifier) {
    case 0x00:
    case 0x02: return "IPMI FRU Inventory";
    case 0x01: return "DIMM Memory ID";
    case 0x03: return "Processor FRU / PIROM";
    default: return "?";
    }
}

void IPMI_SDR::Dump() const
{
    printf("RecordID     = 0x%04X\n", RecordId());
    printf("SDRVersion   = 0x%02X\n", SdrVersion());
    printf("RecordType   = 0x%02X = %s\n", RecordType(), sRecordType());
    printf("RecordLength = 0x%02X\n", RecordLength());
    printf("\n");
}
