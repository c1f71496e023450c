// Sensor status texts: fixed status words, generic and sensor-specific offsets,
// their event data extensions and suffixes, then the maker's OEM texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CIPMI_COMM.h"

namespace {
const size_t kStatusRoom = kSensorStatusRoom;

struct FIXED {
    unsigned short status;
    const char* text;
};

const FIXED kFixed[] = {
    {0x8000, "UnkownSensorStatus"},
    {0x8001, "NoSensorPresent"},
    {0x8002, "ScanningDisabled"},
    {0x8003, "EntityAbsent"},
    {0x8004, "EntityDisabled"},
    {0x8005, "NoResponse"},
    {0x8006, "ReadingUnavailable"},
    {0x8010, "Ok"},
    {0x8011, ">UpperNonRecoverableThreshold"},
    {0x8012, "<LowerNonRecoverableThreshold"},
    {0x8013, ">UpperCriticalThreshold"},
    {0x8014, "<LowerCriticalThreshold"},
    {0x8015, ">UpperNonCriticalThreshold"},
    {0x8016, "<LowerNonCriticalThreshold"},
};

// Texts by offset; null entries have no text.
struct OFFSET_TABLE {
    unsigned char code;
    const char* const* texts;
    unsigned count;
    const char* any;  // one text for every offset
};

const char* const kGeneric01[] = {"LowerNonCriticalThresholdGoingLow",    "LowerNonCriticalThresholdGoingHigh",
                                  "LowerCriticalThresholdGoingLow",       "LowerCriticalThresholdGoingHigh",
                                  "LowerNonRecoverableThresholdGoingLow", "LowerNonRecoverableThresholdGoingHigh",
                                  "UpperNonCriticalThresholdGoingLow",    "UpperNonCriticalThresholdGoingHigh",
                                  "UpperCriticalThresholdGoingLow",       "UpperCriticalThresholdGoingHigh",
                                  "UpperNonRecoverableThresholdGoingLow", "UpperNonRecoverableThresholdGoingHigh"};
const char* const kGeneric02[] = {"Idle", "Active", "Busy"};
const char* const kGeneric03[] = {"StateDeasserted", "StateAsserted"};
const char* const kGeneric04[] = {"PredictiveFailureDeasserted", "PredictiveFailureAsserted"};
const char* const kGeneric05[] = {"LimitNotExceeded", "LimitExceeded"};
const char* const kGeneric06[] = {"PerformanceMet", "PerformanceLags"};
const char* const kGeneric07[] = {"Ok",
                                  "WorseningToNonCritical",
                                  "WorseningToCritical",
                                  "WorseningToNonRecoverable",
                                  "BetteringToNonCritical",
                                  "BetteringToCritical",
                                  "BetteringToNonRecoverable",
                                  "Monitor",
                                  "Informational"};
const char* const kGeneric08[] = {"DeviceNotPresent", "DevicePresent"};
const char* const kGeneric09[] = {"DeviceDisabled", "DeviceEnabled"};
const char* const kGeneric0A[] = {"Running", "Testing",  "PowerOff",  "Online",      "Offline",
                                  "OffDuty", "Degraded", "Powersave", "InstallError"};
const char* const kGeneric0B[] = {"RedundancyRegained",
                                  "RedundancyLost",
                                  "RedundancyDegraded",
                                  "NonRedundantSufficient<-Redundant",
                                  "NonRedundantSufficient<-Insufficient",
                                  "NonRedundantInsufficient",
                                  "RundandancyDegraded<-FullyRedundant",
                                  "RundandancyDegraded<-NonRedundant"};
const char* const kGeneric0C[] = {"ACPI_D0_PowerState", "ACPI_D1_PowerState", "ACPI_D2_PowerState",
                                  "ACPI_D3_PowerState"};

#define ROW(code, table)                                                                                               \
    {                                                                                                                  \
        code, table, sizeof(table) / sizeof(table[0]), nullptr                                                         \
    }

const OFFSET_TABLE kGeneric[] = {
    {0x00, nullptr, 0, ""}, ROW(0x01, kGeneric01), ROW(0x02, kGeneric02), ROW(0x03, kGeneric03), ROW(0x04, kGeneric04),
    ROW(0x05, kGeneric05),  ROW(0x06, kGeneric06), ROW(0x07, kGeneric07), ROW(0x08, kGeneric08), ROW(0x09, kGeneric09),
    ROW(0x0A, kGeneric0A),  ROW(0x0B, kGeneric0B), ROW(0x0C, kGeneric0C),
};

const char* const kS06[] = {"SecureModeViolation",           "PrebootUserPasswordViolation",
                            "PrebootSetupPasswordViolation", "PrebootNetworkbootPasswordViolation",
                            "PrebootPasswordViolation",      "OutOfBandAccessPasswordViolation"};
const char* const kS09[] = {"PowerOff/Down",      "PowerCycle",       "240VAPowerDown",
                            "InterlockPowerDown", "ACLost",           "SoftPowerControlFailure",
                            "PowerUnitFailure",   "PredictiveFailure"};
const char* const kS0C[] = {"CorrectableECCMemoryError",
                            "UncorrectableECCMemoryError",
                            "Parity",
                            "MemoryScrubFailed",
                            "MemoryDeviceDisabled",
                            "MemoryErrorLoggingLimitReached",
                            "PresenceDetected",
                            "ConfigurationError",
                            "SpareUnit",
                            "MemoryAutomaticallyThrottled",
                            "CriticalOvertemperature"};
const char* const kS0D[] = {
    "DrivePresence",   "DriveFault",    "PredictiveFailure", "HotSpare",      "ConsistencyCheckInProgress",
    "InCriticalArray", "InFailedArray", "RebuildInProgress", "RebuildAborted"};
const char* const kS0F[] = {"SystemFirmwareError", "SystemFirmwareHang", "SystemFirmwareProgress"};
const char* const kS10[] = {"CorrectableMemoryErrorLoggingDisabled",
                            "EventTypeLoggingDisabled",
                            "LogAreaReset/Cleared",
                            "AllEventLoggingDisabled",
                            "SELFull",
                            "SELAlmostFull",
                            "CorrectableMachineCheckErrorLoggingDisabled"};
const char* const kS12[] = {"SystemReconfigured",       "OEMSystemBootEvent", "UndeterminedSystemHWFailure",
                            "EntryAddedToAuxiliaryLog", "PEFAction",          "TimestampClockSynchronization"};
const char* const kS13[] = {
    "FrontPanelNMI", "BusTimeout",          "IOChannelCheckNMI",   "SoftwareNMI",           "PCI_PERR",
    "PCI_SERR",      "EISAFailsaveTimeout", "BusCorrectableError", "BusUncorrectableError", "FatalNMI",
    "BusFatalError", "BusDegraded"};
const char* const kS14[] = {"PowerButtonPressed", "SleepButtonPressed", "ResetButtonPressed", "FRULatchOpen",
                            "FRUServiceRequestButton"};
const char* const kS19[] = {"SoftPowerControlFailure", "ThermalTrip"};
const char* const kS1B[] = {"Cable/InterconnectIsConnected", "IncorrectCableConnected"};
const char* const kS1D[] = {"BootByPowerUp",    "BootByHardReset",      "BootByWarmReset",      "PXEBoot",
                            "BootToDiagnostic", "OSInitiatedHardReset", "OSInitiatedWarmReset", "SystemRestart"};
const char* const kS1E[] = {"NoBootableMedia", "NonBootableDisketteLeftInDrive", "PXEServerNotFound",
                            "InvalidBootSector", "TimeoutAtUserBootsourceSelection"};
const char* const kS1F[] = {"A:BootCompleted",    "C:BootCompleted",  "PXEBootCompleted", "DiagnosticBootCompleted",
                            "CDROMBootCompleted", "ROMBootCompleted", "BootCompleted"};
const char* const kS20[] = {"StopDuringOSLoad",   "RuntimeStop",       "OSGracefulStop",
                            "OSGracefulShutdown", "SoftShutdownByPEF", "AgentNotResponding"};
const char* const kS21[] = {
    "Slot/ConnectorFaultyStatus",          "Slot/ConnectorIdentifyStatus",        "Slot/ConnectorDeviceInstalled",
    "Slot/ConnectorReadyForDeviceInstall", "Slot/ConnectorReadyForDeviceRemoval", "Slot/ConnectorPoweredOff",
    "Slot/ConnectorDeviceRemovalRequest",  "Slot/ConnectorInterlockAsserted",     "Slot/ConnectorDisabled",
    "Slot/ConnectorHoldsSpareDevice"};
const char* const kS22[] = {"S0/G0-Working",
                            "S1-SleepingAllContextsMaintained",
                            "S2-SleepingProcessorContextLost",
                            "S3-SleepingAllContextsLost",
                            "S4-NonVolatileSleep/SuspendToDisk",
                            "S5/G2-SoftOff",
                            "S4/S5-SoftOff",
                            "G3-MechanicalOff",
                            "S1/S2/S3",
                            "G1-Sleeping",
                            "S5-EnteredByOverride",
                            "LegacyOnState",
                            "LegacyOffState",
                            nullptr,
                            "Unknown"};
const char* const kS23[] = {"TimerExpired", "HardReset", "PowerDown", "PowerCycle",    nullptr,
                            nullptr,        nullptr,     nullptr,     "TimerInterrupt"};
const char* const kS24[] = {"PlatformGeneratedPage", "PlatformGeneratedLANAlert", "PlatformGeneratedEventTrap",
                            "PlatformGeneratedSNMPTrap"};
const char* const kS25[] = {"EntityPresent", "EntityAbsent", "EntityDisabled"};
const char* const kS27[] = {"LANHeartbeatLost", "LANHeartbeat"};
const char* const kS28[] = {"SensorAccessDegradedOrUnavailable",
                            "ControllerAccessDegradedOrUnavailable",
                            "ManagementControllerOffline",
                            "ManagementControllerUnavailable",
                            "SensorFailure",
                            "FRUFailure"};
const char* const kS29[] = {"BatteryLow", "BatteryFailed", "BatteryPresenceDetected"};
const char* const kS2A[] = {"SessionActivated", "SessionDeactivated", "InvalidUsernameOrPassword",
                            "InvalidPasswordDisable"};
const char* const kS2B[] = {"HardwareChangeDetected",           "FirmwareChangeDetected",
                            "HardwareIncompatibility",          "FirmwareIncompatibility",
                            "InvalidHardwareVersion",           "InvalidFirmwareVersion",
                            "SuccessfulHardwareChangeDetected", "SuccessfulSoftwareChangeDetected"};
const char* const kS2C[] = {"FRUNotInstalled",           "FRUInactive",         "FRUActivationRequested",
                            "FRUActivationInProgress",   "FRUActive",           "FRUDeactivationRequested",
                            "FRUDeactivationInProgress", "FRUCommunicationLost"};

const OFFSET_TABLE kSpecific[] = {
    ROW(0x06, kS06),
    ROW(0x09, kS09),
    ROW(0x0C, kS0C),
    ROW(0x0D, kS0D),
    {0x0E, nullptr, 0, "POSTMemoryResize"},
    ROW(0x0F, kS0F),
    ROW(0x10, kS10),
    ROW(0x12, kS12),
    ROW(0x13, kS13),
    ROW(0x14, kS14),
    ROW(0x19, kS19),
    ROW(0x1B, kS1B),
    ROW(0x1D, kS1D),
    ROW(0x1E, kS1E),
    ROW(0x1F, kS1F),
    ROW(0x20, kS20),
    ROW(0x21, kS21),
    ROW(0x22, kS22),
    ROW(0x23, kS23),
    ROW(0x24, kS24),
    ROW(0x25, kS25),
    {0x26, nullptr, 0, "MonitorASIC/IC"},
    ROW(0x27, kS27),
    ROW(0x28, kS28),
    ROW(0x29, kS29),
    ROW(0x2A, kS2A),
    ROW(0x2B, kS2B),
    ROW(0x2C, kS2C),
};

const char* const kS05[] = {"ChassisIntrusion", "DriveBayIntrusion", "IOCardAreaIntrusion", "ProcessorAreaIntrusion",
                            "LANLeashLost",     "UnauthorizedDock",  "FanAreaIntrusion"};

struct BIT_TEXT {
    unsigned bit;
    const char* text;
};
const BIT_TEXT kProcessor[] = {{8, "ProcessorDisabled"},
                               {9, "TerminatorPresenceDetected"},
                               {0, "IERR"},
                               {1, "ThermalTrip"},
                               {2, "FRB1BISTFailure"},
                               {3, "FRB2POSTFailure"},
                               {4, "FRB3StartupFailure"},
                               {5, "ConfigurationError"},
                               {6, "SMBIOSError"},
                               {10, "ProcessorThrottled/ProcHot"},
                               {11, "MachineCheckException"},
                               {12, "CorrectableMachineCheckError"},
                               {7, "ProcessorPresenceDetected"}};
const BIT_TEXT kPowerSupply[] = {{3, "PowerSupplyInputLost(AC/DC)"},
                                 {4, "PowerSupplyInputLostOrOutOfRange"},
                                 {5, "PowerSupplyInputOutOfRange"},
                                 {1, "PowerSupplyFailureDetected"},
                                 {2, "PredictiveFailure"},
                                 {6, "PowersupplyConfigError"},
                                 {0, "PresenceDetected"}};

const char* const kFirmwareErrors[] = {"-Unspecified",
                                       "-NoSystemMemoryPhysicallyInstalled",
                                       "-NoUsableSystemMemoryAvailable",
                                       "-UnrecoverableHD/ATAPI/IDEDeviceFailure",
                                       "-UnrecoverableSystemBoardFailure",
                                       "-UnrecoverableDisketteSubsystemFailure",
                                       "-UnrecoverableHarddiskControllerFailure",
                                       "-UnrecoverablePS2/USBKeyboardFailure",
                                       "-RemovableBootMediaNotFound",
                                       "-UnrecoverableVideoControllerFailure",
                                       "-NoVideoDeviceDetected",
                                       "-Firmware/BIOSROMCorruptionDetected",
                                       "-CPUVoltageRequirementMismatch",
                                       "-CPUSpeedMatchingFailure"};
const char* const kFirmwareProgress[] = {"-Unspecified",
                                         "-MemoryInitialization",
                                         "-HarddiskInitialization",
                                         "-SecondaryProcessorInitialization",
                                         "-UserAuthentication",
                                         "-UserInitiatedSystemSetup",
                                         "-USBResourceConfiguration",
                                         "-PCIResourceConfiguration",
                                         "-OptionROMInitialization",
                                         "-VideoInitialization",
                                         "-CacheInitialization",
                                         "-SMBusInitialization",
                                         "-KeyboardControllerInitialization",
                                         "-EmbeddedControllerInitialization",
                                         "-DockingStationAttachment",
                                         "-EnablingDockingStation",
                                         "-DockingStationEjection",
                                         "-DisablingDockingStation",
                                         "-CallingOperationSystemWakeupVector",
                                         "-CallingOperationSystemBootProcess",
                                         "-Baseboard/MotherboardInitialization",
                                         "",
                                         "-FloppyInitialization",
                                         "-KeyboardTest",
                                         "-PointingDeviceTest",
                                         "-PrimaryProcessorInitialization"};
const char* const kPowerStates[] = {"S0/G0", "S1",   "S2", "S3", "S4",       "S5/G2",    "S4/S5",
                                    "G3",    "S1-3", "G1", "S5", "LegacyON", "LegacyOFF"};
const char* const kSlotTypes[] = {"-PCI",  "-DriveArray",  "-ExternalConnector", "-Docking", "-ExpansionSlot",
                                  "-Slot", "-AdvancedTCA", "-DIMM/Memory",       "-Fan",     "-PCIExpress",
                                  "-SCSI", "-SATA/SAS"};

template <size_t N>
const char* At(const char* const (&table)[N], unsigned i)
{
    return i < N ? table[i] : nullptr;
}

const char* Offset(const OFFSET_TABLE* rows, size_t n, unsigned code, unsigned offset)
{
    for (size_t i = 0; i < n; ++i) {
        if (rows[i].code != code)
            continue;
        if (rows[i].any != nullptr)
            return rows[i].any;
        return offset < rows[i].count ? rows[i].texts[offset] : nullptr;
    }
    return nullptr;
}

const char* FirstBit(const BIT_TEXT* rows, size_t n, unsigned bits)
{
    for (size_t i = 0; i < n; ++i)
        if (bits & (1u << rows[i].bit))
            return rows[i].text;
    return "NotPresent";
}
}  // namespace

void StatusAppend(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StatusSet(char* buffer, const char* text);

// Appends to the status text; a text that does not fit is cut, never overrun.
void StatusAppend(char* buffer, const char* format, ...)
{
    const size_t used = strnlen(buffer, kStatusRoom - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, kStatusRoom - used, format, args);
    va_end(args);
}

void StatusSet(char* buffer, const char* text) { snprintf(buffer, kStatusRoom, "%s", text); }

char* CIPMI_COMM::sSensorStatus(unsigned short sensorType, unsigned short sensorNumber, unsigned short eventType,
                                unsigned short status, unsigned short data1, unsigned short data2, unsigned short data3)
{
    if (m_pszStatusText == nullptr) {
        m_pszStatusText = new (std::nothrow) char[kStatusRoom];
        if (m_pszStatusText == nullptr)
            return nullptr;
    }
    char* s = m_pszStatusText;
    StatusSet(s, "UnkownSensorStatus");
    for (const FIXED& f : kFixed)
        if (f.status == status)
            return const_cast<char*>(f.text);
    if (status == 0)
        StatusSet(s, "/");

    unsigned offset, bits;
    unsigned char ed1 = static_cast<unsigned char>(data1), ed2 = static_cast<unsigned char>(data2),
                  ed3 = static_cast<unsigned char>(data3);
    if (status == SENSOR_FROM_EVENT) {
        offset = ed1 & 0x0F;
        bits = (1u << offset) & 0x7FFF;
    } else {
        bits = status;
        offset = 15;
        for (unsigned b = 0; b < 15; ++b)
            if (bits & (1u << b)) {
                offset = b;
                break;
            }
        ed1 = static_cast<unsigned char>(offset);
    }
    const unsigned type = eventType & 0x7F;
    if (type <= 0x0C) {
        if (const char* t = Offset(kGeneric, sizeof(kGeneric) / sizeof(kGeneric[0]), type, offset))
            StatusSet(s, t);
    }
    const bool ed2Specific = (ed1 >> 6) == 3, ed3Specific = ((ed1 >> 4) & 3) == 3;
    if (type == 0x6F && sensorType >= 0x05 && sensorType <= 0x2C) {
        const char* t = nullptr;
        if (sensorType == 0x05)
            t = At(kS05, offset) != nullptr ? At(kS05, offset) : "NoIntrusion";
        else if (sensorType == 0x07)
            t = FirstBit(kProcessor, sizeof(kProcessor) / sizeof(kProcessor[0]), bits);
        else if (sensorType == 0x08)
            t = FirstBit(kPowerSupply, sizeof(kPowerSupply) / sizeof(kPowerSupply[0]), bits);
        else
            t = Offset(kSpecific, sizeof(kSpecific) / sizeof(kSpecific[0]), sensorType, offset);
        if (t != nullptr)
            StatusSet(s, t);

        switch (sensorType) {
        case 0x05:
            if (offset == 4 && ed2Specific)
                StatusAppend(s, "-Controller%u", ed2);
            break;
        case 0x0C:
            if (ed3Specific)
                StatusAppend(s, "-DIMM%u", ed3);
            break;
        case 0x0F:
            if (offset == 0 && ed2Specific && ed2 <= 13)
                StatusAppend(s, "%s", kFirmwareErrors[ed2]);
            else if ((offset == 1 || offset == 2) && ed2Specific && ed2 <= 25)
                StatusAppend(s, "%s", kFirmwareProgress[ed2]);
            break;
        case 0x10:
            if (offset == 0 && ed2Specific)
                StatusAppend(s, "-DIMM%u", ed2);
            else if (offset == 5 && ed3Specific)
                StatusAppend(s, "(%u%%)", ed3);
            else if (offset == 6 && ed2Specific)
                StatusAppend(s, (ed3Specific && (ed3 & 0x80)) ? "-ProcessorNumber=%u" : "-ProcessorInstance=%u", ed2);
            break;
        case 0x12:
            if (offset == 4 && ed2Specific) {
                static const BIT_TEXT s_actions[] = {{5, "-NMI"},   {4, "-OEM"},      {3, "-PowerCycle"},
                                                     {2, "-Reset"}, {1, "-PowerOff"}, {0, "-Alert"}};
                for (const BIT_TEXT& a : s_actions)
                    if (ed2 & (1u << a.bit)) {
                        StatusAppend(s, "%s", a.text);
                        break;
                    }
            } else if (offset == 5 && ed2Specific) {
                StatusAppend(s, "%s", (ed2 & 0x80) ? "-SecondOfPair" : "-FirstOfPair");
            }
            break;
        case 0x19:
            if (offset == 0 && ed3Specific)
                StatusAppend(s, "->%s", At(kPowerStates, ed3) != nullptr ? At(kPowerStates, ed3) : "");
            break;
        case 0x21:
            if (ed2Specific && (ed2 & 0x7F) <= 11)
                StatusAppend(s, "%s", kSlotTypes[ed2 & 0x7F]);
            if (ed3Specific)
                StatusAppend(s, "%u", ed3);
            break;
        case 0x23:
            if (ed2Specific) {
                static const char* const s_uses[] = {nullptr, "-BIOS/FRB2", "-BIOS/POST", "-OSLoad", "-SMS/OS"};
                static const char* const s_interrupts[] = {nullptr, "-SMI", "-NMI", "-MessagingInt"};
                if (const char* u = At(s_uses, ed2 & 0x0F))
                    StatusAppend(s, "%s", u);
                if (const char* i = At(s_interrupts, ed2 >> 4))
                    StatusAppend(s, "%s", i);
            }
            break;
        case 0x28:
            if (offset == 4 && ed2Specific)
                StatusAppend(s, "-SensorNumber=%u", ed2);
            break;
        case 0x2A:
            if (ed2Specific)
                StatusAppend(s, "-UserID=%u", ed2 & 0x3F);
            if (ed3Specific)
                StatusAppend(s, "-ChannelNb=%u", ed3 & 0x0F);
            break;
        case 0x2B:
            if (ed2Specific)
                StatusAppend(s, "-ChangeType=%Xh", ed2);
            break;
        default: break;
        }
    }
    if (type > 0x6F || (type == 0x6F && sensorType >= 0xC0))
        StatusSet(s, "OEM");
    VumiSensorStatus(s, sensorType, sensorNumber, eventType, static_cast<unsigned short>(bits), ed1, ed2, ed3);
    TriskSensorStatus(s, sensorType, eventType, static_cast<unsigned short>(bits), ed1, ed2, ed3);
    if (type == 0x01) {
        if ((ed1 >> 6) == 1 && ed2 != 0xFF)
            StatusAppend(s, "-Trigger=0x%02X", ed2);
        if (((ed1 >> 4) & 3) == 1 && ed3 != 0xFF)
            StatusAppend(s, "-Threshold=0x%02X", ed3);
    } else if ((ed1 >> 6) == 1) {
        if ((ed2 & 0x0F) != 0x0F)
            StatusAppend(s, "-Previous=0x%02X", ed2 & 0x0F);
        if ((ed2 >> 4) != 0x0F)
            StatusAppend(s, "-Severity=0x%02X", ed2 >> 4);
    }
    return s;
}
