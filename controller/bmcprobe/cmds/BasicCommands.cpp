// Device identity and the basic controller commands of the command layer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned short kCmdGetDeviceId = 0x01;
const unsigned short kCmdColdReset = 0x02;
const unsigned short kCmdWarmReset = 0x03;
const unsigned short kCmdSetAcpiPowerState = 0x06;
const unsigned short kCmdGetAcpiPowerState = 0x07;
const unsigned short kCmdGetDeviceGuid = 0x08;
const unsigned short kCmdSetWatchdog = 0x24;
const unsigned short kCmdEnableMessageChannel = 0x32;
const unsigned short kCmdGetSystemGuid = 0x37;
const unsigned short kCmdChassisStatus = 0x01;
const unsigned short kCmdChassisControl = 0x02;
const unsigned short kCmdChassisIdentify = 0x04;
const unsigned short kCmdPowerRestorePolicy = 0x06;
const unsigned short kCmdPohCounter = 0x0F;
const unsigned short kGuidOrderValue = 0x1B50;
} // namespace

unsigned short CIPMI_COMM::GetDeviceID(unsigned short targetAddress, IPMI_DEVICE_ID* record)
{
    dprintf("GetDeviceID(0x%02X)\n", targetAddress);
    if (record == nullptr)
        return IPMI_RET_MEMORY;
    unsigned char abData[sizeof(record->m_ab)] = {};
    unsigned short wLength = sizeof(abData);
    unsigned short ret = ExecuteCommand(targetAddress, IPMI_NETFN_APP, kCmdGetDeviceId, 0, &wLength, abData);
    if (ret == IPMI_RET_OK)
        record->Assign(abData, wLength);
    return ret;
}

void CIPMI_COMM::ColdReset()
{
    unsigned short wLength = 0;
    unsigned char abData[1];
    ExecuteCommand(IPMI_NETFN_APP, kCmdColdReset, 0, &wLength, abData);
}

unsigned short CIPMI_COMM::WarmReset()
{
    unsigned short wLength = 0;
    unsigned char abData[1];
    return ExecuteCommand(IPMI_NETFN_APP, kCmdWarmReset, 0, &wLength, abData);
}

unsigned short CIPMI_COMM::ChassisControl(unsigned short control)
{
    dprintf("ChassisControl(Control=%u)\n", control);
    unsigned char abData[1] = {static_cast<unsigned char>(control)};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kCmdChassisControl, 1, &wLength, abData);
}

unsigned short CIPMI_COMM::GetChassisStatus(unsigned long* status)
{
    unsigned char abData[3] = {};
    unsigned short wLength = 3;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_CHASSIS, kCmdChassisStatus, 0, &wLength, abData);
    if (ret == IPMI_RET_OK && status != nullptr)
        *status = (*status & ~0xFFFFFFul) | abData[0] | static_cast<unsigned long>(abData[1]) << 8 |
                  static_cast<unsigned long>(abData[2]) << 16;
    return ret;
}

unsigned short CIPMI_COMM::ChassisIdentify(unsigned short interval)
{
    unsigned char abData[2] = {static_cast<unsigned char>(interval), 0x01};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kCmdChassisIdentify, interval == 255 ? 2 : 1, &wLength, abData);
}

unsigned short CIPMI_COMM::SetPowerRestorePolicy(unsigned short policy)
{
    unsigned char abData[1] = {static_cast<unsigned char>(policy)};
    unsigned short wLength = 1;
    return ExecuteCommand(IPMI_NETFN_CHASSIS, kCmdPowerRestorePolicy, 1, &wLength, abData);
}

unsigned short CIPMI_COMM::StopWatchdogTimer()
{
    dprintf("SetWatchdog()\n");
    // BIOS FRB2 use with bit 6 clear (stop), no action, 1 s pre-timeout, 300 s countdown.
    unsigned char abData[6] = {0x01, 0x00, 0x01, 0x00, 0xB8, 0x0B};
    unsigned short wLength = 0;
    return ExecuteCommand(IPMI_NETFN_APP, kCmdSetWatchdog, 6, &wLength, abData);
}

unsigned short CIPMI_COMM::GetPOHCounter(unsigned long* minutes)
{
    dprintf("GetPOHCounter()\n");
    unsigned char abData[5] = {};
    unsigned short wLength = 5;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_CHASSIS, kCmdPohCounter, 0, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 5)
        return IPMI_RET_SHORT;
    if (minutes != nullptr)
        *minutes = (abData[1] | static_cast<unsigned long>(abData[2]) << 8 | static_cast<unsigned long>(abData[3]) << 16 |
                    static_cast<unsigned long>(abData[4]) << 24) *
                   abData[0];
    return IPMI_RET_OK;
}

const char* CIPMI_COMM::sPOHCounter(unsigned long minutes)
{
    static char s_sz[48];
    const unsigned long days = minutes / 1440;
    snprintf(s_sz, sizeof(s_sz), "%lu Days %lu Hours", days, minutes / 60 - 24 * days);
    return s_sz;
}

void CIPMI_COMM::GetDeviceGUID(IPMI_GUID* guid)
{
    dprintf("GetDeviceGUID()\n");
    unsigned char abData[16];
    unsigned short wLength = sizeof(abData);
    if (ExecuteCommand(IPMI_NETFN_APP, kCmdGetDeviceGuid, 0, &wLength, abData) == IPMI_RET_OK && wLength == 16 &&
        guid != nullptr)
        memcpy(guid->m_ab, abData, 16);
}

unsigned short CIPMI_COMM::GetSystemGUID(IPMI_GUID* guid)
{
    dprintf("GetSystemGUID\n");
    unsigned char abData[16];
    unsigned short wLength = sizeof(abData);
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdGetSystemGuid, 0, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 16)
        return IPMI_RET_SHORT;
    if (guid == nullptr)
        return IPMI_RET_MEMORY;
    memcpy(guid->m_ab, abData, 16);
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
    unsigned char abData[2] = {0x00, 0x01};
    unsigned short wLength = 2;
    return ExecuteCommand(IPMI_NETFN_APP, kCmdEnableMessageChannel, 2, &wLength, abData);
}

void CIPMI_COMM::SetACPIPowerState(unsigned short systemState, unsigned short deviceState)
{
    unsigned char abData[2] = {static_cast<unsigned char>(systemState), static_cast<unsigned char>(deviceState)};
    unsigned short wLength = 0;
    ExecuteCommand(IPMI_NETFN_APP, kCmdSetAcpiPowerState, 2, &wLength, abData);
}

unsigned short CIPMI_COMM::GetACPIPowerState(unsigned short* systemState, unsigned short* deviceState)
{
    unsigned char abData[2] = {0, 0};
    unsigned short wLength = 2;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, kCmdGetAcpiPowerState, 0, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 2)
        return IPMI_RET_SHORT;
    if (systemState != nullptr)
        *systemState = abData[0];
    if (deviceState != nullptr)
        *deviceState = abData[1];
    return IPMI_RET_OK;
}
