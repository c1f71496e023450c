/*
 * Translates a NetFn/LUN byte and a command number into a readable name by searching a constant
 * table from the top. The table covers only part of the commands that the layer defines, so a
 * missing name is a normal result and not a failure. Nothing is modified, and a lookup needs no
 * preparation.
 */
#include "IpmiCommandLayouts.h"

#include "CIPMI_COMM.h"

namespace {
// Both numbers together form the key, because command numbers repeat between NetFns: 01h is Get
// Device ID under App and Get Chassis Status under Chassis.
struct COMMAND_NAME {
    unsigned char bNetFn;  // NetFnLUN with the LUN bits cleared
    unsigned char bCommand;
    const char* pszName;
};

using namespace ipmicmd;

// A command added here must use the NetFn with LUN 0, or the masked comparison can never match it.
const COMMAND_NAME kNames[] = {
    {IPMI_NETFN_APP, kGetDeviceId, "Get Device ID"},
    {IPMI_NETFN_APP, kColdReset, "Cold Reset"},
    {IPMI_NETFN_APP, kWarmReset, "Warm Reset"},
    {IPMI_NETFN_APP, kSetAcpiPowerState, "Set ACPI Power State"},
    {IPMI_NETFN_APP, kGetAcpiPowerState, "Get ACPI Power State"},
    {IPMI_NETFN_APP, kGetDeviceGuid, "Get Device GUID"},
    {IPMI_NETFN_APP, kSetWatchdogTimer, "Set Watchdog Timer"},
    {IPMI_NETFN_APP, kClearMessageFlags, "Clear Message Flags"},
    {IPMI_NETFN_APP, kGetMessageFlags, "Get Message Flags"},
    {IPMI_NETFN_APP, kEnableMessageChannelReceive, "Enable Message Channel Receive"},
    {IPMI_NETFN_APP, kGetMessage, "Get Message"},
    {IPMI_NETFN_APP, kSendMessage, "Send Message"},
    {IPMI_NETFN_APP, kGetSystemGuid, "Get System GUID"},
    {IPMI_NETFN_APP, kMasterWriteRead, "Master Write-Read"},
    {IPMI_NETFN_CHASSIS, kGetChassisStatus, "Get Chassis Status"},
    {IPMI_NETFN_CHASSIS, kChassisControl, "Chassis Control"},
    {IPMI_NETFN_CHASSIS, kChassisIdentify, "Chassis Identify"},
    {IPMI_NETFN_CHASSIS, kSetPowerRestorePolicy, "Set Power Restore Policy"},
    {IPMI_NETFN_CHASSIS, kGetPohCounter, "Get POH Counter"},
    {IPMI_NETFN_SENSOR, 0x2D, "Get Sensor Reading"},
    {IPMI_NETFN_SENSOR, 0x27, "Get Sensor Thresholds"},
    {IPMI_NETFN_STORAGE, kGetFruInventoryAreaInfo, "Get FRU Inventory Area Info"},
    {IPMI_NETFN_STORAGE, kReadFruData, "Read FRU Data"},
    {IPMI_NETFN_STORAGE, kWriteFruData, "Write FRU Data"},
    {IPMI_NETFN_STORAGE, kGetSdrRepositoryInfo, "Get SDR Repository Info"},
    {IPMI_NETFN_STORAGE, kReserveSdrRepository, "Reserve SDR Repository"},
    {IPMI_NETFN_STORAGE, kGetSdr, "Get SDR"},
    {IPMI_NETFN_STORAGE, kGetSelInfo, "Get SEL Info"},
    {IPMI_NETFN_STORAGE, kGetSelAllocationInfo, "Get SEL Allocation Info"},
    {IPMI_NETFN_STORAGE, kReserveSel, "Reserve SEL"},
    {IPMI_NETFN_STORAGE, kGetSelEntry, "Get SEL Entry"},
    {IPMI_NETFN_STORAGE, kClearSel, "Clear SEL"},
    {IPMI_NETFN_STORAGE, kGetSelTime, "Get SEL Time"},
    {IPMI_NETFN_STORAGE, kSetSelTime, "Set SEL Time"},
};
}  // namespace

// Masking with 0xFC lets a request to any LUN find its name: Storage with LUN 2 is 2Ah and becomes
// 28h. The returned text is a string literal, which the caller must not free.
const char* IpmiCommandName(unsigned short netFnLun, unsigned short command)
{
    for (const COMMAND_NAME& n : kNames)
        if (n.bNetFn == (netFnLun & 0xFC) && n.bCommand == command)
            return n.pszName;
    return nullptr;
}
