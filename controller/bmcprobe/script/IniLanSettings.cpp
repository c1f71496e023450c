// LAN, user and boot settings of the INI-driven run, through standard IPMI commands.
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "IniRun.h"
#include "IniSteps.h"

namespace {
// Ends the run with 74 when no LAN channel was selected.
bool NoLanChannel(INI_RUN& run)
{
    if (run.wLanChannel != kNoLanChannel)
        return false;
    IniFail(run, 74);
    return true;
}

void SetLan(INI_RUN& run, unsigned short parameter, unsigned short length, unsigned char* data, unsigned short code)
{
    IniFail(run, IpmiComm.SetLANConfigParm(run.wLanChannel, parameter, length, data) != 0 ? code : 0);
}

void StepIpSource(INI_RUN& run)
{
    const char* s = run.pIni->m_sIPAddressSource[0];
    if (s == nullptr)
        return;
    IniDisplay("IPAddressSource=%s", s);
    if (NoLanChannel(run))
        return;
    // The count must equal the number of word and value pairs that follow, here 4, because a
    // variable argument list carries no length of its own.
    unsigned char b =
        static_cast<unsigned char>(GetEnum(s, 4, "Static", 1, "DHCP", 2, "BIOS/System", 3, "BMCSpecific", 4));
    SetLan(run, 4, 1, &b, 76);
}

void SetAddress(INI_RUN& run, const char* name, const char* text, unsigned short parameter)
{
    if (text == nullptr)
        return;
    // The key is displayed before the channel check, so that code 74 has a line to belong to.
    IniDisplay("%s=%s", name, text);
    if (NoLanChannel(run))
        return;
    unsigned char b[4];
    if (ScanIP(text, b) != 0)
        return IniFail(run, 75);
    SetLan(run, parameter, 4, b, 76);
}

void StepIpAddress(INI_RUN& run) { SetAddress(run, "IPAddress", run.pIni->m_sIPAddress[0], 3); }
void StepSubnetMask(INI_RUN& run) { SetAddress(run, "SubnetMask", run.pIni->m_sSubnetMask[0], 6); }
void StepGateway(INI_RUN& run) { SetAddress(run, "DefaultGatewayAddress", run.pIni->m_sDefaultGatewayAddress[0], 12); }

void StepGatewayMac(INI_RUN& run)
{
    const char* s = run.pIni->m_sDefaultGatewayMACAddress[0];
    if (s == nullptr)
        return;
    IniDisplay("DefaultGatewayMACAddress=%s", s);
    if (NoLanChannel(run))
        return;
    unsigned short m[6];
    // %hX stores an unsigned short, hence the wider array that is narrowed afterwards. All six
    // fields must convert: "00:1A:2B" yields 3 and ends with 78.
    if (sscanf(s, "%hX:%hX:%hX:%hX:%hX:%hX", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6)
        return IniFail(run, 78);
    unsigned char b[6];
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<unsigned char>(m[i]);
    SetLan(run, 13, 6, b, 79);
}

void StepVlan(INI_RUN& run)
{
    char* const* v = run.pIni->m_sVLAN;
    if (v[0] == nullptr || v[1] == nullptr || v[2] == nullptr)
        return;
    IniDisplay("VLAN=%s,%s,%s", v[0], v[1], v[2]);
    if (NoLanChannel(run))
        return;
    const int enable = EnableDisable(v[0]);
    short id = 0, priority = 0;
    if (enable < 0 || sscanf(v[1], "%hi", &id) != 1 || sscanf(v[2], "%hi", &priority) != 1)
        return IniFail(run, 80);
    // Bit 15 is the enable flag and the id sits below it. The low byte is sent first, so an
    // enabled id 100 gives 0x8064 and goes out as 64 80. The priority is a parameter of its own.
    const unsigned short word = static_cast<unsigned short>(id) | (enable ? 0x8000 : 0);
    unsigned char b[2] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8)};
    unsigned char p = static_cast<unsigned char>(priority);
    if (IpmiComm.SetLANConfigParm(run.wLanChannel, 20, 2, b) != 0 ||
        IpmiComm.SetLANConfigParm(run.wLanChannel, 21, 1, &p) != 0)
        return IniFail(run, 81);
    HandleResult(0);
}

void StepCommunity(INI_RUN& run)
{
    const char* s = run.pIni->m_sCommunityString[0];
    if (s == nullptr)
        return;
    IniDisplay("CommunityString=\"%s\"", s);
    // The parameter is a fixed field of 18 bytes: "public" fills 6 and leaves 12 zeros. A text of
    // 18 characters fills it without a terminator, which is why the copy is bounded by size.
    unsigned char b[18] = {};
    memcpy(b, s, strnlen(s, sizeof(b)));
    // Without a selected LAN channel the request names channel FFh.
    IniFail(run, IpmiComm.SetLANConfigParm(0xFF & run.wLanChannel, 16, 18, b) != 0 ? 81 : 0);
}

void StepUsers(INI_RUN& run)
{
    INI& ini = *run.pIni;
    for (unsigned short n = kIniFirstUser; n <= kIniLastUser; ++n) {
        // Account and flags are handled independently. The account needs both name and password,
        // while flags alone are enough to change the access of a user.
        if (ini.m_sUserName[n] != nullptr && ini.m_sUserPassword[n] != nullptr) {
            IniDisplay("UserName/Password.%u: \"%s\"/\"%s\"", n, ini.m_sUserName[n], kIniPasswordMask);
            if (IpmiComm.SetUserConfiguration(n, ini.m_sUserName[n], ini.m_sUserPassword[n], 1) != 0)
                return IniFail(run, 77);
            HandleResult(0);
        }
        const char* flags = ini.m_sUserFlags[n];
        if (flags == nullptr)
            continue;
        IniDisplay("UserFlags.%u=%s", n, flags);
        if (NoLanChannel(run))
            return;
        IPMI_USER_ACCESS access;
        // The present access is read first so that settings the flags do not mention are written
        // back as they were. The privilege limit is the exception: it is set from the flags each
        // time.
        if (IpmiComm.GetUserAccess(n, run.wLanChannel, &access) != 0)
            return IniFail(run, 78);
        access.wPrivilegeLimit =
            GetEnum(flags, 6, "Callback", 1, "User", 2, "Operator", 3, "Administrator", 4, "OEM", 5, "NoAccess", 15);
        if (strstr(flags, "IPMIMess") != nullptr)
            access.wIpmiMessaging = 1;
        // "IPMIMess" is also found inside "NoIPMIMess", so the negative word must be tested
        // second: it first sets 1, then 0. The link authentication pair depends on the same order.
        if (strstr(flags, "NoIPMIMess") != nullptr)
            access.wIpmiMessaging = 0;
        if (strstr(flags, "LinkAuth") != nullptr)
            access.wLinkAuthentication = 1;
        if (strstr(flags, "NoLinkAuth") != nullptr)
            access.wLinkAuthentication = 0;
        // strstr is case-sensitive, so the privilege word "Callback" does not switch this on.
        if (strstr(flags, "CallBack") != nullptr)
            access.wCallbackOnly = 1;
        if (strstr(flags, "CallIn") != nullptr)
            access.wCallbackOnly = 0;
        if (IpmiComm.SetUserAccess(n, run.wLanChannel, &access) != 0)
            return IniFail(run, 77);
        HandleResult(0);
    }
}

void StepBootSelector(INI_RUN& run)
{
    char* const* s = run.pIni->m_sSetBootSelector;
    if (s[0] == nullptr || s[1] == nullptr)
        return;
    IniDisplay("SetBootSelector=%s,%s", s[0], s[1]);
    // Bit 3 of parameter 3 keeps the boot flags valid past the BMC's 60-second timeout. It is set
    // before the flags themselves are written.
    unsigned char clear = 0x08;
    if (IpmiComm.SetSystemBootOptions(3, 1, &clear) != 0)
        return IniFail(run, 81);
    // 80h marks the flags valid, 40h makes them persistent and 20h selects EFI, so Persistent_EFI
    // is 80h + 40h + 20h = E0h.
    const unsigned short mode = GetEnum(s[1], 4, "Persistent_Legacy", 0xC0, "Persistent_EFI", 0xE0,
                                        "NextBootOnly_Legacy", 0x80, "NextBootOnly_EFI", 0xA0);
    const unsigned short device =
        GetEnum(s[0], 5, "PXE/iSCSI", 0x04, "Hard-drive", 0x08, "CDROM/DVD", 0x14, "Floppy", 0x3C, "BIOSSetup", 0x18);
    // Both words are tested before they are narrowed: as a byte, 0xFFFF would become 0xFF and pass
    // for a setting.
    if (mode == 0xFFFF || device == 0xFFFF)
        return IniFail(run, 81);
    unsigned char flags[5] = {static_cast<unsigned char>(mode), static_cast<unsigned char>(device), 0, 0, 0};
    IniFail(run, IpmiComm.SetSystemBootOptions(5, 5, flags) != 0 ? 81 : 0);
}
}  // namespace

// The address source comes before address, mask and gateway, since a BMC may refuse or replace a
// fixed address while its source is still DHCP.
const INI_STEP kIniLanSteps[] = {StepIpSource, StepIpAddress, StepSubnetMask, StepGateway,      StepGatewayMac,
                                 StepVlan,     StepCommunity, StepUsers,      StepBootSelector, nullptr};
