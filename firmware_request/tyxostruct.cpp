#include "tyxostruct.h"

namespace TYXOENUM {

const char* ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy)
{
    if (policy & 0x01)
        return "Immediately";
    if (policy & 0x02)
        return "AtExitBiosSetupCall";
    if (policy & 0x04)
        return "DuringNextBoot";
    if (policy & 0x08)
        return "DuringNextPowerCycle";
    return "0";
}

const char* ToString(const tagBiosVersion& version, CString& out)
{
    if (!version.ucMajor && !version.ucMinor && !version.ucRevision && !version.ucReserved)
        return "<zero>";
    out.Format("%u.%u.%u", version.ucMajor, version.ucMinor, version.ucRevision);
    return out;
}

}  // namespace TYXOENUM
