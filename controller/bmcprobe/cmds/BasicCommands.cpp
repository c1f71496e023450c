// Basic controller commands of the command layer.
#include "BmcGlobals.h"
#include "CIPMI_COMM.h"

namespace {
const unsigned short kCmdSetAcpiPowerState = 0x06;
const unsigned short kCmdGetAcpiPowerState = 0x07;
} // namespace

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
