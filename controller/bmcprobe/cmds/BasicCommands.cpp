// Device identity and the basic controller commands of the command layer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

using namespace ipmicmd;

namespace {
// Configuration value read by GetSystemGUID; a byte other than zero there means the GUID must be
// reversed.
const unsigned short kGuidOrderValue = 0x1B50;
const unsigned char kGuidSize = 16;
}  // namespace

// A null record is refused before anything is sent. The answer goes into a local buffer first, so
// the record is untouched on failure, and Assign receives the actual length.
unsigned short CIPMI_COMM::GetDeviceID(unsigned short targetAddress, IPMI_DEVICE_ID* record)
{
    dprintf("GetDeviceID(0x%02X)\n", targetAddress);
    if (record == nullptr)
        return IPMI_RET_MEMORY;
    unsigned char abData[sizeof(record->m_ab)] = {};
    unsigned short wLength = sizeof(abData);
    unsigned short ret = ExecuteCommand(targetAddress, IPMI_NETFN_APP, kGetDeviceId, 0, &wLength, abData);
    if (ret == IPMI_RET_OK)
        record->Assign(abData, wLength);
    return ret;
}

// Nothing is returned, so the caller cannot tell whether the command was accepted. The one-byte
// array only supplies a valid pointer; no data is sent or expected.
void CIPMI_COMM::ColdReset()
{
    unsigned short wLength = 0;
    unsigned char abData[1];
    ExecuteCommand(IPMI_NETFN_APP, kColdReset, 0, &wLength, abData);
}

unsigned short CIPMI_COMM::WarmReset()
{
    unsigned short wLength = 0;
    unsigned char abData[1];
    return ExecuteCommand(IPMI_NETFN_APP, kWarmReset, 0, &wLength, abData);
}

// Only the low byte of the control value is sent.
unsigned short CIPMI_COMM::ChassisControl(unsigned short control)
{
    dprintf("ChassisControl(Control=%u)\n", control);
    unsigned char abData[1] = {static_cast<unsigned char>(control)};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kChassisControl, 1, &wLength, abData);
}

unsigned short CIPMI_COMM::GetChassisStatus(unsigned long* status)
{
    IPMI_CHASSIS_STATUS_ANSWER answer = {};
    unsigned short wLength = sizeof(answer);
    unsigned short ret =
        ExecuteCommand(IPMI_NETFN_CHASSIS, kGetChassisStatus, 0, &wLength, reinterpret_cast<unsigned char*>(&answer));
    // Packs three answer bytes into bits 0 to 23 and keeps the higher bits of the caller's
    // variable, which must therefore be initialised. The bytes 0x21, 0x10 and 0x40 give 0x401021.
    if (ret == IPMI_RET_OK && status != nullptr)
        *status = (*status & ~0xFFFFFFul) | answer.bPowerState |
                  static_cast<unsigned long>(answer.bLastPowerEvent) << 8 |
                  static_cast<unsigned long>(answer.bMiscellaneous) << 16;
    return ret;
}

// The value 255 stands for indefinite identification: only then is the second byte sent, whose
// 0x01 forces it on. With 15, for example, just the interval byte goes out.
unsigned short CIPMI_COMM::ChassisIdentify(unsigned short interval)
{
    IPMI_CHASSIS_IDENTIFY_REQUEST request = {static_cast<uint8_t>(interval), 0x01};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kChassisIdentify, interval == 255 ? sizeof(request) : 1, &wLength,
                          reinterpret_cast<unsigned char*>(&request));
}

// The answer byte overwrites the policy in the local array and is not passed on.
unsigned short CIPMI_COMM::SetPowerRestorePolicy(unsigned short policy)
{
    unsigned char abData[1] = {static_cast<unsigned char>(policy)};
    unsigned short wLength = 1;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kSetPowerRestorePolicy, 1, &wLength, abData);
}

unsigned short CIPMI_COMM::StopWatchdogTimer()
{
    dprintf("SetWatchdog()\n");
    // BIOS FRB2 use with bit 6 clear (stop), no action, 1 s pre-timeout, 300 s countdown.
    IPMI_SET_WATCHDOG_REQUEST request = {0x01, 0x00, 0x01, 0x00, {}};
    // The countdown runs in steps of 100 ms, so 3000 is 300 seconds.
    IpmiPut16(request.abCountdown, 3000);
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_APP, kSetWatchdogTimer, sizeof(request), &wLength,
                          reinterpret_cast<unsigned char*>(&request));
}

unsigned short CIPMI_COMM::GetPOHCounter(unsigned long* minutes)
{
    dprintf("GetPOHCounter()\n");
    IPMI_POH_COUNTER_ANSWER answer = {};
    unsigned short wLength = sizeof(answer);
    unsigned short ret =
        ExecuteCommand(IPMI_NETFN_CHASSIS, kGetPohCounter, 0, &wLength, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    // A short answer would leave zeros in the counter or the factor, so it is refused and the
    // caller's variable stays unchanged.
    if (wLength < sizeof(answer))
        return IPMI_RET_SHORT;
    // The controller chooses the length of a count: 1000 counts of 60 minutes are 60000 minutes,
    // which sPOHCounter shows as "41 Days 16 Hours".
    if (minutes != nullptr)
        *minutes = static_cast<unsigned long>(IpmiGet32(answer.abCounter)) * answer.bMinutesPerCount;
    return IPMI_RET_OK;
}

// The text lives in a static buffer that the next call overwrites. Leftover minutes are dropped:
// 1505 minutes give 1 day and 25 - 24 = 1 hour.
const char* CIPMI_COMM::sPOHCounter(unsigned long minutes)
{
    static char s_sz[48];
    const unsigned long days = minutes / 1440;
    snprintf(s_sz, sizeof(s_sz), "%lu Days %lu Hours", days, minutes / 60 - 24 * days);
    return s_sz;
}

// Reports no status: the GUID changes only after a successful answer of exactly 16 bytes, so the
// caller must be able to recognise an unfilled one.
void CIPMI_COMM::GetDeviceGUID(IPMI_GUID* guid)
{
    dprintf("GetDeviceGUID()\n");
    unsigned char abData[kGuidSize];
    unsigned short wLength = sizeof(abData);
    if (ExecuteCommand(IPMI_NETFN_APP, kGetDeviceGuid, 0, &wLength, abData) == IPMI_RET_OK && wLength == kGuidSize &&
        guid != nullptr)
        memcpy(guid->m_ab, abData, kGuidSize);
}

unsigned short CIPMI_COMM::GetSystemGUID(IPMI_GUID* guid)
{
    dprintf("GetSystemGUID\n");
    unsigned char abData[kGuidSize];
    unsigned short wLength = sizeof(abData);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kGetSystemGuid, 0, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < kGuidSize)
        return IPMI_RET_SHORT;
    if (guid == nullptr)
        return IPMI_RET_MEMORY;
    memcpy(guid->m_ab, abData, kGuidSize);
    // Some models can store the GUID in reverse order. Swapping byte 0 with 15, and so on up to 7
    // with 8, turns all 16 bytes around. If the order value cannot be read, the GUID stays as
    // received and the call still succeeds.
    if (IsSysId(15, 16, 17, 18, 0)) {
        unsigned char bOrder = 0;
        unsigned short wOrder = 1;
        if (VumiReadConfigSpace(kGuidOrderValue, 0, &wOrder, &bOrder) == IPMI_RET_OK && wOrder == 1 && bOrder != 0)
            for (int i = 0; i < 8; ++i)
                std::swap(guid->m_ab[i], guid->m_ab[15 - i]);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::EnableMessageChannelReceive()
{
    IPMI_ENABLE_CHANNEL_REQUEST request = {0x00, 0x01};
    unsigned short wLength = sizeof(request);
    return ExecuteCommand(IPMI_NETFN_APP, kEnableMessageChannelReceive, sizeof(request), &wLength,
                          reinterpret_cast<unsigned char*>(&request));
}

// The values are sent as given. In IPMI, bit 7 of each byte tells the controller to apply that
// state, so the caller has to include it. A failure is not reported.
void CIPMI_COMM::SetACPIPowerState(unsigned short systemState, unsigned short deviceState)
{
    IPMI_ACPI_POWER_STATE request = {static_cast<uint8_t>(systemState), static_cast<uint8_t>(deviceState)};
    unsigned short wLength = 0;
    ExecuteCommand(IPMI_NETFN_APP, kSetAcpiPowerState, sizeof(request), &wLength,
                   reinterpret_cast<unsigned char*>(&request));
}

// Either pointer may be null if that state is not wanted. Neither is written after an error or a
// short answer.
unsigned short CIPMI_COMM::GetACPIPowerState(unsigned short* systemState, unsigned short* deviceState)
{
    IPMI_ACPI_POWER_STATE answer = {0, 0};
    unsigned short wLength = sizeof(answer);
    unsigned short ret =
        ExecuteCommand(IPMI_NETFN_APP, kGetAcpiPowerState, 0, &wLength, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < sizeof(answer))
        return IPMI_RET_SHORT;
    if (systemState != nullptr)
        *systemState = answer.bSystemState;
    if (deviceState != nullptr)
        *deviceState = answer.bDeviceState;
    return IPMI_RET_OK;
}
