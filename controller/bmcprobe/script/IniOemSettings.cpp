// The maker's OEM checks and settings of the INI-driven run: most store one
// configuration-space value.
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "IniRun.h"
#include "IniSteps.h"
#include "TraceMask.h"

namespace {
bool Given(INI_NUMBER n) { return n != kIniNotGiven; }

struct ENUM_WORD {
    const char* pszWord;
    unsigned short wValue;
};

// The first table word found anywhere in the text wins, so a word contained in another must stand
// after the longer one. 0xFFFF means that none was found.
unsigned short EnumOf(const char* text, const ENUM_WORD* words, unsigned short count)
{
    for (unsigned short i = 0; i < count; ++i)
        if (strstr(text, words[i].pszWord) != nullptr)
            return words[i].wValue;
    return 0xFFFF;
}

// Writes one configuration-space value and handles the result; false when the run ends.
bool Write(INI_RUN& run, unsigned short valueId, unsigned short object, unsigned short length, unsigned char* data,
           unsigned short code)
{
    if (IpmiComm.VumiWriteConfigSpace(valueId, object, length, data) != 0) {
        IniFail(run, code);
        return false;
    }
    HandleResult(0);
    return true;
}

// The display name of a key, a family key with its number.
const char* Name(const char* format, unsigned n)
{
    // Each call overwrites this one buffer, so a name must be used before the next call and not
    // kept. Two calls within one argument list would both show the same text.
    static char s[48];
    snprintf(s, sizeof(s), format, n);
    return s;
}

bool WriteEnableDisable(INI_RUN& run, const char* name, const char* text, unsigned short valueId,
                        unsigned short object = 0, unsigned short code = 71)
{
    // A null text means the key was not given. Returning true without sending anything lets the
    // caller's chain go on; WriteEnum, WriteNumber and WriteText keep the same rule.
    if (text == nullptr)
        return true;
    IniDisplay("%s=%s", name, text);
    unsigned char b = static_cast<unsigned char>(EnableDisable(text));
    return Write(run, valueId, object, 1, &b, code);
}

bool WriteEnum(INI_RUN& run, const char* name, const char* text, const ENUM_WORD* words, unsigned short count,
               unsigned short valueId, unsigned short object = 0)
{
    if (text == nullptr)
        return true;
    IniDisplay("%s=%s", name, text);
    unsigned char b = static_cast<unsigned char>(EnumOf(text, words, count));
    return Write(run, valueId, object, 1, &b, 71);
}

bool WriteNumber(INI_RUN& run, const char* name, INI_NUMBER n, unsigned short bytes, unsigned short valueId,
                 unsigned short object = 0, unsigned short code = 71)
{
    if (!Given(n))
        return true;
    IniDisplay("%s=%llu", name, static_cast<unsigned long long>(n));
    // The number is sent low byte first: port 8080 is 0x1F90 and goes out as 90 1F. bytes must be
    // 1 or 2, since the array holds no more; with 1 only the low byte is sent.
    unsigned char b[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
    return Write(run, valueId, object, bytes, b, code);
}

bool WriteText(INI_RUN& run, const char* name, char* text, unsigned short valueId, unsigned short object = 0,
               bool secret = false)
{
    if (text == nullptr)
        return true;
    // The secret flag changes only what is displayed. The real text is still sent, with its
    // terminator counted, so "abc" has length 4.
    IniDisplay("%s=\"%s\"", name, secret ? kIniPasswordMask : text);
    return Write(run, valueId, object, static_cast<unsigned short>(strlen(text) + 1),
                 reinterpret_cast<unsigned char*>(text), 71);
}

void StepWriteConfigSpace(INI_RUN& run)
{
    char* const* s = run.pIni->m_sWriteConfigSpace;
    if (s[0] == nullptr || s[1] == nullptr || s[2] == nullptr)
        return;
    short valueId = 0, object = 0;
    // %hi takes the base from the prefix, so "0x1453" and "5203" name the same value. The ids are
    // read before the display line because the value id decides whether the text must be masked.
    const bool ids = sscanf(s[0], "%hi", &valueId) == 1 && sscanf(s[1], "%hi", &object) == 1;
    const bool secret = ids && static_cast<unsigned short>(valueId) == kConfigSpacePasswordValue;
    IniDisplay("WriteConfigSpace=%s,%s,%s", s[0], s[1], secret ? kIniPasswordMask : s[2]);
    // An id that does not read as a number is never sent.
    if (!ids)
        return IniFail(run, 78);
    Write(run, static_cast<unsigned short>(valueId), static_cast<unsigned short>(object),
          static_cast<unsigned short>(strlen(s[2]) + 1), reinterpret_cast<unsigned char*>(s[2]), 78);
}

void StepServiceLed(INI_RUN& run)
{
    const INI_NUMBER v = run.pIni->m_nSetServiceLED[0];
    if (!Given(v))
        return;
    IniDisplay("SetServiceLED=%lld", v);
    // On a system id outside this list nothing is sent, and the step still ends with result 0. The
    // list is closed by 0, so a new id goes in front of it.
    if (IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0) &&
        IpmiComm.VumiSetLEDStatus(v & 0xFFFF, v & 0xFFFF) != 0)
        return IniFail(run, 51);
    HandleResult(0);
}

void StepSdrVersion(INI_RUN& run)
{
    const INI_NUMBER* e = run.pIni->m_nVumiSDRR;
    if (!SomeNumberPresent(3, e))
        return;
    IPMI_SDR* r = IpmiComm.VumiGetSDRRVersion();
    // The line stops at "Obs=" and is completed by IniAppend below, so no other display line may
    // come in between.
    IniDisplay("VumiSDRR: Exp=0x%04llX,0x%llX,0x%llX Obs=", e[0], e[1], e[2]);
    // Without the maker's SDR version record there is nothing to compare with.
    if (r == nullptr) {
        IniAppend("none");
        return IniFail(run, 38);
    }
    const unsigned short id = r->Word(15);
    const unsigned char major = r->Byte(13), minor = r->Byte(12);
    IniAppend("0x%04X,0x%02X,0x%02X", id, major, minor);
    // Only the numbers that were given are compared, each cut to the width of the observed field.
    // With just the second one given as 2, the major byte must be 2 while id and minor may be
    // anything.
    if ((Given(e[0]) && (e[0] & 0xFFFF) != id) || (Given(e[1]) && (e[1] & 0xFF) != major) ||
        (Given(e[2]) && (e[2] & 0xFF) != minor))
        return IniFail(run, 38);
    HandleResult(0);
}

void StepSignals(INI_RUN& run)
{
    const INI_NUMBER v = run.pIni->m_nVumiSignals[0];
    if (!Given(v))
        return;
    IniDisplay("VumiSignals=%llu", static_cast<unsigned long long>(v));
    // count goes in as the room in pSignals and comes back as the number of signals, which then
    // bounds the loop.
    unsigned short count = kIniSignals;
    if (IpmiComm.VumiGetComponentStatusSignals(&count, run.pSignals) != 0)
        return IniFail(run, 54);
    bool failed = false;
    for (unsigned short i = 0; i < count; ++i) {
        IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL& s = run.pSignals[i];
        // These numbers set a state on each signal, while 2 asks for the check below. State 2 is
        // therefore requested as 6, since 6 & 3 = 2. Test mode is switched on for a nonzero number
        // and off for 0.
        if (v == 0 || v == 1 || v == 3 || v == 6) {
            s.bState = static_cast<uint8_t>(v & 3);
            IpmiComm.VumiSetComponentStatusSignal(&s);
            IpmiComm.VumiSetResetCSSTestmode(v != 0 ? 1 : 0);
        } else if (v == 2 && s.bState != 0x00 && s.bState != kSignalNotPresent) {
            // acName may fill its array without a terminator. The copy is one byte longer and
            // zeroed, so it can be printed as a string.
            char name[sizeof(s.acName) + 1] = {};
            memcpy(name, s.acName, sizeof(s.acName));
            IniDisplay("VumiSignals=%llu: Signal=%u=%s Status=%u=%s", static_cast<unsigned long long>(v), i, name,
                       s.bState, s.sSignalStatus());
            // HandleResult rather than IniFail lets the loop go on to list further bad signals.
            // The failed flag then holds back the closing line with result 0.
            HandleResult(54);
            failed = true;
        }
    }
    if (!failed) {
        IniDisplay("VumiSignals=%llu", static_cast<unsigned long long>(v));
        HandleResult(0);
    }
}

void StepSystemDisplay(INI_RUN& run)
{
    char* const* s = run.pIni->m_sVumiSysDisplay;
    if (s[0] == nullptr || s[1] == nullptr)
        return;
    IniDisplay("VumiSysDisplay=\"%s\",\"%s\"", s[0], s[1]);
    // The second text is sent only after the first succeeded, and both failures share code 60.
    if (IpmiComm.WriteToSystemDisplay(0, s[0]) != 0 || IpmiComm.WriteToSystemDisplay(1, s[1]) != 0)
        return IniFail(run, 60);
    HandleResult(0);
}

void StepServiceLan(INI_RUN& run)
{
    const char* s = run.pIni->m_sOtServiceLAN[0];
    if (s == nullptr)
        return;
    IniDisplay("OtServiceLAN=%s", s);
    // 99 is a local marker for "Disable" and is never written; it is needed because 0 already
    // means "Service". Plain "Shared" gives 1, the same as "Shared1".
    const unsigned short v =
        GetEnum(s, 7, "Disable", 99, "Service", 0, "Shared1", 1, "Shared2", 2, "Shared3", 3, "Shared4", 4, "Shared", 1);
    const unsigned short channel = run.wLanChannel & 0xFF;
    unsigned char b = 0;
    unsigned short length = 1;
    if (IpmiComm.GetLANConfigParm(channel, 0xCF, 0, &length, &b) != 0)
        return IniFail(run, 71);
    // Only bit 0 changes, which is why the byte was read first: 06h becomes 07h when enabled, and
    // 07h becomes 06h when disabled.
    b = v == 99 ? (b & 0xFE) : (b | 0x01);
    if (IpmiComm.SetLANConfigParm(channel, 0xCF, 1, &b) != 0)
        return IniFail(run, 71);
    // Disabling skips this write, so the port choice stored earlier stays as it is.
    if (v != 99) {
        unsigned char low = static_cast<unsigned char>(v);
        if (IpmiComm.VumiWriteConfigSpace(0x1966, 0, 1, &low) != 0)
            return IniFail(run, 71);
    }
    HandleResult(0);
}

bool ServiceSettings(INI_RUN& run)
{
    INI& i = *run.pIni;
    static const ENUM_WORD kShell[] = {{"CLP", 0}, {"Remote", 2}, {"IPMIBasic", 3}, {"IPMITerminal", 4}};
    static const ENUM_WORD kFormat[] = {{"Standard", 0}, {"ITS", 1}, {"QV-DORVA", 2}, {"FixedSubject", 3}};
    static const ENUM_WORD kServer[] = {{"Auto", 0}, {"Primary", 1}, {"Secondary", 2}};
    static const ENUM_WORD kAuth[] = {{"None", 0}, {"SMTP", 1}};
    static const ENUM_WORD kSpeed[] = {{"Auto", 0},           {"100MbFullDuplex", 1}, {"100MbHalfDuplex", 2},
                                       {"10MbFullDuplex", 3}, {"10MbHalfDuplex", 4},  {"1Gb", 5}};
    // kRights and kRightIds are parallel: the word at index k belongs to the id at index k, so a
    // new right needs an entry in both and a larger loop bound in the user loop.
    static const char* const kRights[] = {"ConfigureUserAccount", "ConfigureObmxSettings", "VideoRedirectionEnabled",
                                          "RemoteStorageEnabled"};
    static const unsigned short kRightIds[] = {0x1453, 0x145D, 0x145E, 0x145F};

    // Each helper returns true when its key was absent or written and false once the run has
    // ended, so the chain stops at the first failure. Keys before that point remain written, later
    // ones are not sent. The four ports report 70, the others 71.
    if (!WriteNumber(run, "OtHTTPPort", i.m_nOtHTTPPort[0], 2, 0x1420, 0, 70) ||
        !WriteNumber(run, "OtHTTPSPort", i.m_nOtHTTPSPort[0], 2, 0x1421, 0, 70) ||
        !WriteNumber(run, "OtTelnetPort", i.m_nOtTelnetPort[0], 2, 0x1422, 0, 70) ||
        !WriteNumber(run, "OtSSHPort", i.m_nOtSSHPort[0], 2, 0x1423, 0, 70) ||
        !WriteEnableDisable(run, "OtForceHTTPS", i.m_sOtForceHTTPS[0], 0x1425) ||
        !WriteEnableDisable(run, "OtTelnetEnable", i.m_sOtTelnetEnable[0], 0x1426) ||
        !WriteNumber(run, "OtTelnetDropTime", i.m_nOtTelnetDropTime[0], 2, 0x1222) ||
        !WriteEnableDisable(run, "OtRegisterDHCPInDNS", i.m_sOtRegisterDHCPInDNS[0], 0x144A) ||
        !WriteEnableDisable(run, "OtUseRMCNameInsteadOfHostName", i.m_sOtUseRMCNameInsteadOfHostName[0], 0x1431) ||
        !WriteEnableDisable(run, "OtAddSerialNumber", i.m_sOtAddSerialNumber[0], 0x1433) ||
        !WriteEnableDisable(run, "OtAddExtension", i.m_sOtAddExtension[0], 0x1434) ||
        !WriteText(run, "OtRMCName", i.m_sOtRMCName[0], 0x1430) ||
        !WriteText(run, "OtExtension", i.m_sOtExtension[0], 0x1432) ||
        !WriteEnableDisable(run, "OtDNSEnabled", i.m_sOtDNSEnabled[0], 0x144B) ||
        !WriteEnableDisable(run, "OtObtainDNSConfigFromDHCP", i.m_sOtObtainDNSConfigFromDHCP[0], 0x144C) ||
        !WriteText(run, "OtDNSDomain", i.m_sOtDNSDomain[0], 0x144D))
        return false;
    // Key numbers start at 1 and objects at 0, and a gap does not move later entries: OtDNSServer3
    // goes to object 2 even when OtDNSServer2 is absent.
    for (unsigned n = 1; n <= 5; ++n) {
        const char* s = i.m_sOtDNSServer[n];
        if (s == nullptr)
            continue;
        IniDisplay("OtDNSServer%u=%s", n, s);
        unsigned char b[4];
        if (ScanIP(s, b) != 0) {
            IniFail(run, 75);
            return false;
        }
        if (!Write(run, 0x144F, n - 1, 4, b, 71))
            return false;
    }
    for (unsigned n = kIniFirstUser; n <= kIniLastUser; ++n) {
        // The settings of user n are stored under object n - 1, so user 2 uses object 1 in each of
        // the writes below.
        const unsigned short o = static_cast<unsigned short>(n - 1);
        if (!WriteEnum(run, Name("OtUserShell.%u", n), i.m_sOtUserShell[n], kShell, 4, 0x1459, o) ||
            !WriteEnableDisable(run, Name("OtEmailEnabled.%u", n), i.m_sOtEmailEnabled[n], 0x145A, o) ||
            !WriteEnum(run, Name("OtMailFormat.%u", n), i.m_sOtMailFormat[n], kFormat, 4, 0x1288, o) ||
            !WriteEnum(run, Name("OtPreferedMailServer.%u", n), i.m_sOtPreferedMailServer[n], kServer, 3, 0x145C, o) ||
            !WriteText(run, Name("OtUserDescription.%u", n), i.m_sOtUserDescription[n], 0x1455, o) ||
            !WriteText(run, Name("OtUserMailAddress.%u", n), i.m_sOtUserMailAddress[n], 0x1458, o))
            return false;
        const char* rights = i.m_sOtUserRights[n];
        if (rights == nullptr)
            continue;
        IniDisplay("OtUserRights.%u=%s", n, rights);
        for (int k = 0; k < 4; ++k) {
            // A right that is not listed is written as 0, so the key replaces the whole set:
            // "VideoRedirectionEnabled" alone gives 0, 0, 1, 0. The call bypasses Write so that
            // the four writes share one result.
            unsigned char b = strstr(rights, kRights[k]) != nullptr ? 1 : 0;
            if (IpmiComm.VumiWriteConfigSpace(kRightIds[k], o, 1, &b) != 0) {
                IniFail(run, 71);
                return false;
            }
        }
        HandleResult(0);
    }
    if (!WriteEnableDisable(run, "OtEmailAlerting", i.m_sOtEmailAlerting[0], 0x14F3) ||
        !WriteNumber(run, "OtSMTPRetries", i.m_nOtSMTPRetries[0], 1, 0x128A) ||
        !WriteNumber(run, "OtSMTPRetryDelay", i.m_nOtSMTPRetryDelay[0], 2, 0x128B) ||
        !WriteNumber(run, "OtSMTPResponseTimout", i.m_nOtSMTPResponseTimout[0], 2, 0x128D))
        return false;
    for (unsigned n = 1; n <= 2; ++n) {
        const unsigned short o = static_cast<unsigned short>(n - 1);
        // The final true on OtAuthPassword masks it in the display line; without it the password
        // would be printed like the other texts.
        if (!WriteText(run, Name("OtSMTPServer%u", n), i.m_sOtSMTPServer[n], 0x1282, o) ||
            !WriteNumber(run, Name("OtSMTPPort%u", n), i.m_nOtSMTPPort[n], 2, 0x1424, o) ||
            !WriteEnum(run, Name("OtAuthType%u", n), i.m_sOtAuthType[n], kAuth, 2, 0x1270, o) ||
            !WriteText(run, Name("OtAuthUserName%u", n), i.m_sOtAuthUserName[n], 0x1272, o) ||
            !WriteText(run, Name("OtAuthPassword%u", n), i.m_sOtAuthPassword[n], kConfigSpacePasswordValue, o, true))
            return false;
    }
    if (!WriteText(run, "OtEmailSubject", i.m_sOtEmailSubject[0], 0x1284) ||
        !WriteText(run, "OtEmailMessage", i.m_sOtEmailMessage[0], 0x1285))
        return false;
    for (unsigned n = 1; n <= 7; ++n)
        if (!WriteText(run, Name("OtSNMPDestination%u", n), i.m_sOtSNMPDestination[n], 0x1413,
                       static_cast<unsigned short>(n - 1)))
            return false;
    return WriteEnum(run, "OtLANSpeed", i.m_sOtLANSpeed[0], kSpeed, 6, 0x1965);
}

// The result can be dropped because IniFail has already been called whenever it is false. The
// wrapper gives the function the void form that the step table takes.
void StepServiceSettings(INI_RUN& run) { ServiceSettings(run); }

void StepManagementMacs(INI_RUN& run)
{
    char* const macs[2] = {run.pIni->m_sOtMgmtLANMAC0[0], run.pIni->m_sOtMgmtLANMAC1[0]};
    for (unsigned short port = 0; port < 2; ++port) {
        if (macs[port] == nullptr)
            continue;
        IniDisplay("OtMgmtLANMAC%u=%s", port, macs[port]);
        // The address text is handed over unparsed. A failure on port 0 returns before port 1 is
        // tried.
        if (IpmiComm.OtSetManagementLanMacAddress(macs[port], port) != 0)
            return IniFail(run, 79);
        HandleResult(0);
    }
}

void StepResetToDefault(INI_RUN& run)
{
    const INI_NUMBER v = run.pIni->m_nOtResetToDefault[0];
    // Only kIniNotGiven skips the reset; a given 0 is passed on like any other number, cut to 16
    // bits.
    if (!Given(v))
        return;
    printf("       Reset to Default and Reboot Firmware ...\n");
    IniDisplay("OtResetToDefault=%llu", static_cast<unsigned long long>(v));
    IniFail(run, IpmiComm.OstrelResetToDefault(v & 0xFFFF) != 0 ? 95 : 0);
}

void StepDirectory(INI_RUN& run)
{
    INI& i = *run.pIni;
    // The && chain is used as a statement: it stops at the first failed write, and its value is
    // not needed since Write reports the failure itself. Both LDAP servers share value 0x1976, as
    // objects 0 and 1.
    WriteEnableDisable(run, "LDAPEnable", i.m_sLDAPEnable[0], 0x1971) &&
        WriteEnableDisable(run, "LDAPSSLEnable", i.m_sLDAPSSLEnable[0], 0x1972) &&
        WriteEnableDisable(run, "DisableLocalLogin", i.m_sDisableLocalLogin[0], 0x197B) &&
        WriteEnableDisable(run, "AlwaysUseSSLLogin", i.m_sAlwaysUseSSLLogin[0], 0x197C) &&
        WriteText(run, "LDAPServer1", i.m_sLDAPServer1[0], 0x1976, 0) &&
        WriteText(run, "LDAPServer2", i.m_sLDAPServer2[0], 0x1976, 1) &&
        WriteText(run, "LDAPDomainName", i.m_sLDAPDomainName[0], 0x1977) &&
        WriteText(run, "LDAPDeptName", i.m_sLDAPDeptName[0], 0x1978) &&
        WriteText(run, "LDAPGroupDNContext", i.m_sLDAPGroupDNContext[0], 0x1992) &&
        WriteText(run, "LDAPUserSearchContext", i.m_sLDAPUserSearchContext[0], 0x1993) &&
        WriteText(run, "LDAPUserLoginSearchFilter", i.m_sLDAPUserLoginSearchFilter[0], 0x1994) &&
        WriteEnableDisable(run, "LDAPEnhancedUserLogin", i.m_sLDAPEnhancedUserLogin[0], 0x1995);
}
}  // namespace

// The null entry ends the table. The two configuration steps come from IniFiles.cpp; saving stands
// before restoring, so in table order a run with both keys restores the file it has just saved.
const INI_STEP kIniOemSteps[] = {
    StepWriteConfigSpace, StepServiceLed,    StepSdrVersion, IniStepConfigSave,   IniStepConfigRestore,
    StepSignals,          StepSystemDisplay, StepServiceLan, StepServiceSettings, StepManagementMacs,
    StepResetToDefault,   StepDirectory,     nullptr};
