/*
 * Implements the calls through which a host drives the module: it finds the profile, connects to
 * the hardware and reports what it learned there. InitInstance should come first, because
 * HardwareConnect takes the script, shell and shared object paths from the profile found then and
 * otherwise uses built-in defaults. OVK_Install connects m_hw and fills the BIOS and system texts
 * that OVK_GetModuleInfo later hands out; OVK_Uninstall cleans m_hw up again. The OVK calls that
 * can fail return 0 or a status made of operation and reason.
 */
#include "COvk1000ModuleExt.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// The order is the precedence: the first file that exists is used. ProfileLocate finds the end by
// the nullptr, so it must stay last.
const char* const s_ppszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf", nullptr};

uint32_t ErrorMake(uint32_t uOperation, uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, uReason);
}

}  // namespace

COvk1000ModuleExt::COvk1000ModuleExt()
    : COperationFrame("uint32_t COvk1000ModuleExt"), m_fAbort(false), m_fContinue(false),
      m_fOptimizedMemoryHandling(false), m_fTransferDataImage(false), m_eUpdateMechanismType(eReserved),
      m_updateAreas(0), m_eCompletion(E_UNDEFINED), m_pProfile(nullptr)
{
}

COvk1000ModuleExt::~COvk1000ModuleExt() { delete m_pProfile; }

BOOL COvk1000ModuleExt::InitInstance()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    StandardPathsInit();
    const bool fOk = ProfileLocate() != nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", fOk);
    return fOk;
}

// Takes the paths from the links of this process under /proc. They are a snapshot: a later change
// of the working directory does not reach m_csCurrentDir.
void COvk1000ModuleExt::StandardPathsInit()
{
    char szLink[64];
    snprintf(szLink, sizeof(szLink), "/proc/%d/cwd", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csCurrentDir);
    snprintf(szLink, sizeof(szLink), "/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csExePath);
    // Starts as an empty string so that the assignment below has valid text even if the split
    // writes nothing.
    char szFolder[4096] = "";
    MscPathSplit(m_csExePath, szFolder, nullptr, nullptr);
    m_csProgramDir = szFolder;
    MscTempDirGet(m_csTempDir);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "cwd='%s', exe='%s', program='%s', temp='%s'",
                 static_cast<const char*>(m_csCurrentDir), static_cast<const char*>(m_csExePath),
                 static_cast<const char*>(m_csProgramDir), static_cast<const char*>(m_csTempDir));
}

CProfile* COvk1000ModuleExt::ProfileLocate() { return ProfileLocate(s_ppszProfiles); }

// The object owns the profile, so a pointer returned earlier becomes invalid once another call
// finds a file. If no candidate exists the result is null, but a profile loaded before stays in
// m_pProfile.
CProfile* COvk1000ModuleExt::ProfileLocate(const char* const* ppszCandidates)
{
    for (const char* const* pp = ppszCandidates; *pp != nullptr; ++pp) {
        if (MscFileExists(*pp)) {
            delete m_pProfile;
            m_pProfile = new CProfile(*pp);
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "profile '%s'", *pp);
            return m_pProfile;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no profile found");
    return nullptr;
}

// The result depends only on whether uname succeeds; the names it gives are just traced.
bool COvk1000ModuleExt::KnownOperatingSystem()
{
    struct utsname name;
    if (uname(&name) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "uname failed");
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s %s %s", name.sysname, name.release, name.machine);
    return true;
}

// Checks the system, then the root group, and only then touches the hardware. When one of the
// first two checks refuses, info is left unchanged.
uint32_t COvk1000ModuleExt::OVK_Install(COvk2InstallInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    uint32_t ulRet = 0;
    if (!KnownOperatingSystem()) {
        ulRet = ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_OS_NOT_SUPPORTED);
    } else if (!MscIsRootGroup()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "not in the root group");
        ulRet = ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_INSUFFICIENT_PRIVILEGES);
    } else {
        info.m_fForceReboot = false;
        ulRet = HardwareConnect();
        // The host tells an open session of an interrupted run from hardware
        // that is not there by this text.
        if (ulRet != 0) {
            // HardwareConnect has already called Cleanup at this point, so Cleanup must leave the
            // failure text in place.
            info.m_sStatusInfo = m_hw.InitializeFailureText();
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no hardware access: %s",
                         info.m_sStatusInfo.c_str());
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

// Collects the settings, initializes m_hw and fetches the texts for OVK_GetModuleInfo. The
// system-data keys are loaded before Initialize, and that call is also made when there is no
// profile, with a null pointer.
uint32_t COvk1000ModuleExt::HardwareConnect()
{
    // The defaults are set up front because without a profile the StringGet calls are skipped.
    CString csScript = OVK1000_DEFAULT_DEVICE_CONTROL;
    CString csShell = OVK1000_DEFAULT_SHELL;
    CString csShared = OVK1000_DEFAULT_SHARED;
    if (m_pProfile != nullptr) {
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "DeviceControl", OVK1000_DEFAULT_DEVICE_CONTROL, csScript);
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "Shell", OVK1000_DEFAULT_SHELL, csShell);
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "Shared", OVK1000_DEFAULT_SHARED, csShared);
    }
    // The access keys of the firmware's system-data items are settings of the profile.
    CSystemDataKeys::Load(m_pProfile);
    if (!m_hw.Initialize(csShell, csScript, "", csShared)) {
        // Undoes whatever Initialize got done before it failed, so a failed connection leaves
        // nothing for the caller to release.
        m_hw.Cleanup();
        return ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_INTERNAL);
    }
    // Version 0 is only worth a warning; the connection still counts as made.
    if (m_hw.m_tyxo.m.ulTyxoVersion == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "firmware request interface version 0");
    }
    m_hw.BiosInfoGet(m_csBiosInfo);
    m_hw.BoardInfoGet(m_csSystemInfo);
    m_hw.ManufacturerInfoGet(m_csManufacturerInfo);
    return 0;
}

// After a failed OVK_Install the hardware may have been cleaned up already, so Cleanup has to bear
// a second call.
uint32_t COvk1000ModuleExt::OVK_Uninstall()
{
    m_hw.Cleanup();
    return 0;
}

// With a null szMessage only the length is returned, so the host can ask for the size first. The
// buffer needs one byte more than the result: for "Done" the result is 4 and 5 bytes are written.
uint32_t COvk1000ModuleExt::OVK_GetMessageText(uint32_t dwCode, char* szMessage)
{
    const char* pszText = StringResLoad(static_cast<int>(dwCode));
    const size_t nLength = strlen(pszText);
    if (szMessage != nullptr) {
        memcpy(szMessage, pszText, nLength + 1);
    }
    return static_cast<uint32_t>(nLength);
}

uint32_t COvk1000ModuleExt::OVK_GetModuleInfo(COvk2OemInfo& info)
{
    info.m_fBiosUpdate = true;
    info.m_fBiosShutdownForUpdate = true;
    info.m_fConfigurationBackup = true;
    info.m_fConfigurationRestore = true;
    info.m_fProgressInfo = true;
    info.m_fDetailInfo = true;
    info.m_fListBupInfo = true;
    info.m_fGetGenericModuleInfo = true;
    info.m_fUpdateLogo = true;
    info.m_sBiosInfo = static_cast<const char*>(m_csBiosInfo);
    info.m_sSystemInfo = static_cast<const char*>(m_csSystemInfo);
    info.m_sMeFirmwareVersion = static_cast<const char*>(m_csMeFirmwareVersion);
    return 0;
}

uint32_t COvk1000ModuleExt::OVK_GetBiosSettings(COvk2OemSettings&) { return 0; }

uint32_t COvk1000ModuleExt::OVK_GetRunMode(COvk2RunMode&) { return 0; }

// Always answers "not implemented"; m_pContext points to the caller's info only during the call
// and is reset so that it cannot dangle.
uint32_t COvk1000ModuleExt::OVK_DoBiosBackup(COvk2BackInfo& info)
{
    m_pContext = &info;
    const uint32_t ulRet = ErrorMake(OVK2_OP_NONE, OVK2_RSN_NOT_IMPLEMENTED);
    m_pContext = nullptr;
    return ulRet;
}

// Access needs both the flag stored by FlashImageInfoDataCollect and the value read now to be
// clear. A missing item counts as no access.
bool COvk1000ModuleExt::HardwareAccessCheck()
{
    uint32_t ulWriteProtection = 0;
    if (!m_hw.m_TyxoUefiFlashInfo.WriteProtectionGet(ulWriteProtection)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no write protection in the flash information");
        return false;
    }
    return !m_hw.m_fFlashWriteProtected && ulWriteProtection == 0;
}

// A plain reboot gives the pending text; shutdown, halt and power cycle share the cold-boot text.
// With nothing to do, the result is an empty string, never null.
const char* COvk1000ModuleExt::SetFeedbackOnCompletionCode()
{
    switch (m_eCompletion) {
    case E_REBOOT_SYSTEM: return "SD_OP_PENDING";
    case E_SHUTDOWN_SYSTEM:
    case E_HALT_SYSTEM:
    case E_REBOOT_SYSTEM_POWER_CYCLE: return "SD_ACTIVATE_CHANGES_COLD_BOOT";
    case E_UNDEFINED:
    case E_CONTINUE_NORMAL: break;
    }
    return "";
}

// fLoad chooses the direction: true reads the version from the profile into the member, false
// writes the member back. Without a profile the member keeps its value.
void COvk1000ModuleExt::FlashedBiosVersionUpdate(bool fLoad)
{
    if (m_pProfile == nullptr) {
        return;
    }
    if (fLoad) {
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION_FLASHED, "BiosVersionFlashed", "", m_csBiosVersionFlashed);
    } else if (!m_pProfile->StringSet(OVK1000_PROFILE_SECTION_FLASHED, "BiosVersionFlashed", m_csBiosVersionFlashed)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BiosVersionFlashed could not be written");
    }
}

// An existing destination is refused unless fOverwrite is set. A failure during the copy returns
// false but leaves the partly written destination behind.
bool COvk1000ModuleExt::CopyFile(const char* pszSource, const char* pszDestination, bool fOverwrite)
{
    if (!fOverwrite && MscFileExists(pszDestination)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' exists", pszDestination);
        return false;
    }
    // The source is opened first, because opening the destination with "wb" empties it: a missing
    // source must not cost an existing file its contents.
    FILE* fpIn = fopen(pszSource, "rb");
    if (fpIn == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "cannot open '%s'", pszSource);
        return false;
    }
    FILE* fpOut = fopen(pszDestination, "wb");
    if (fpOut == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "cannot create '%s'", pszDestination);
        fclose(fpIn);
        return false;
    }
    bool fOk = true;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fpIn)) > 0) {
        if (fwrite(buf, 1, n, fpOut) != n) {
            fOk = false;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells a short copy
    // from a complete one.
    if (ferror(fpIn)) {
        fOk = false;
    }
    fclose(fpIn);
    // Closing writes out what is still buffered, so a full disk may show up only here.
    if (fclose(fpOut) != 0) {
        fOk = false;
    }
    if (!fOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "copy of '%s' to '%s' failed", pszSource,
                     pszDestination);
    }
    return fOk;
}
