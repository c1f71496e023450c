/*
 * Brings the module up, connects it to the hardware layer and answers the queries that need no
 * flash operation. Init has to run first, since it finds the profile from which HardwareConnect
 * takes its script, shell and shared paths. OVK_Install then checks the platform and the
 * privileges, calls HardwareConnect and keeps the BIOS, system and product texts in members, and
 * OVK_GetModuleInfo later hands several of them out. Failures come back as status words built by
 * Ovk0021Status from an operation number and a reason, and 0 means success. OVK_Uninstall releases
 * the hardware and stops the drivers.
 */
#include "COvk0021ModuleExt.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CSignOnRecord.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Searched in this order, and the first file that exists wins. The closing nullptr ends the loop
// in ProfileLocate, so a new path has to go before it.
const char* const s_ppszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf", nullptr};
const char s_szNvramPasswordKey[] = "NvramPassword";

}  // namespace

COvk0021ModuleExt* g_pOvk0021 = nullptr;

// m_csPartInfo, m_csStatusInfo and m_csFeedback are references bound to the strings inside m_job.
// Text written through either name is therefore the text the step frame reads, and m_job has to
// stay declared before them in the class.
COvk0021ModuleExt::COvk0021ModuleExt()
    : CFrame("uint32_t COvk0021ModuleExt"), m_pProfile(nullptr), m_csLanguage(OVK0021_LANGUAGE), m_NvramNew(2),
      m_pOemData(nullptr), m_fBiosFileFound(false), m_fNvramFileFound(false), m_fIgnoreProductName(false), m_BiosId(),
      m_csPartInfo(m_job.csPartInfo), m_csStatusInfo(m_job.csStatusInfo), m_csFeedback(m_job.csFeedback),
      m_ulImageSize(0), m_ulNvramImageSize(0), m_eCompletion(E_UNDEFINED), m_fAbort(false), m_fContinue(false),
      m_fExtendedStatus(false), m_fForceRuntimeFlash(false)
{
    m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    g_pModule = this;
    g_pOvk0021 = this;

    // Each definition ties an operation number to its entry name and to the completion member of
    // that operation. The NVRAM one differs from the other two: it switches fProgress off and
    // leaves fReservedSeqReanswer at its default.
    m_defUpdate.uOperation = OVK0021_OP_BIOS_UPDATE;
    m_defUpdate.pszName = "OVK_DoBiosUpdate";
    m_defUpdate.pfnCompletion = &COvk0021ModuleExt::BiosUpdateCompletion;
    m_defUpdate.fReservedSeqReanswer = true;
    m_defBackup.uOperation = OVK0021_OP_BIOS_BACKUP;
    m_defBackup.pszName = "OVK_DoBiosBackup";
    m_defBackup.pfnCompletion = &COvk0021ModuleExt::BiosBackupCompletion;
    m_defBackup.fReservedSeqReanswer = true;
    m_defNvram.uOperation = OVK0021_OP_NVRAM_UPDATE;
    m_defNvram.pszName = "OVK_DoNvramUpdate";
    m_defNvram.pfnCompletion = &COvk0021ModuleExt::NvramUpdateCompletion;
    m_defNvram.fProgress = false;
}

// Owns the OEM data and the profile; deleting a null pointer is harmless when neither was created.
// g_pModule is cleared only while it still points here, so a module object registered later keeps
// its entry.
COvk0021ModuleExt::~COvk0021ModuleExt()
{
    delete m_pOemData;
    delete m_pProfile;
    if (g_pModule == this) {
        g_pModule = nullptr;
    }
}

// Fails when none of the candidate profiles exists. The paths are collected first and remain set
// in that case too.
BOOL COvk0021ModuleExt::Init()
{
    StandardPathsInit();
    if (ProfileLocate() == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "could not open any 'romstride.conf' profile");
        return FALSE;
    }
    return TRUE;
}

// Resolves the working directory and the executable through the /proc links of this process. The
// program directory is split off the executable path, so that link has to be read first;
// OVK_GetModuleInfo searches this directory for language files.
void COvk0021ModuleExt::StandardPathsInit()
{
    char szLink[64];
    snprintf(szLink, sizeof(szLink), "/proc/%d/cwd", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csWorkDir);
    snprintf(szLink, sizeof(szLink), "/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csProgramPath);
    CString csFolder;
    MscPathSplit(m_csProgramPath, &csFolder, nullptr, nullptr);
    m_csProgramDir = csFolder;
    MscTempDirGet(m_csTempDir);
}

CProfile* COvk0021ModuleExt::ProfileLocate() { return ProfileLocate(s_ppszProfiles); }

// The current profile is deleted only after a candidate has been found, so a search without a hit
// returns nullptr and leaves m_pProfile as it was. A hit invalidates pointers returned by earlier
// calls, because the object stays owned by the module.
CProfile* COvk0021ModuleExt::ProfileLocate(const char* const* ppszCandidates)
{
    for (const char* const* pp = ppszCandidates; *pp != nullptr; ++pp) {
        if (MscFileExists(*pp)) {
            delete m_pProfile;
            m_pProfile = new CProfile(*pp);
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "opened profile", "'%s'", *pp);
            return m_pProfile;
        }
    }
    return nullptr;
}

// Only a failing uname() makes this false; the release number is logged and not judged. A release
// such as "5.14.0-70" yields 5, 14 and 0, and parts that sscanf cannot read stay 0.
bool COvk0021ModuleExt::KnownOperatingSystem()
{
    struct utsname name;
    if (uname(&name) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Unsupported Operating system!");
        return false;
    }
    int nMajor = 0, nMinor = 0, nPatch = 0;
    sscanf(name.release, "%d.%d.%d", &nMajor, &nMinor, &nPatch);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s %d.%d.%d", name.sysname, nMajor, nMinor, nPatch);
    return true;
}

// The platform and privilege checks return at once, with 0xC1810000 and 0xC1040000, before any
// hardware is touched. An older structure version only causes a warning. A failure of
// HardwareConnect is held in ulRet until the OEM profile has been read, and is returned at the
// end.
uint32_t COvk0021ModuleExt::OVK_Install(COvkInstallInfo& info)
{
    if (!KnownOperatingSystem()) {
        return Ovk0021Status(OVK0021_OP_INSTALL, 0x81);
    }
    if (!MscIsRootGroup()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Invalid privileges");
        return Ovk0021Status(OVK0021_OP_INSTALL, 0x04);
    }
    if (info.m_dwVersion < OVK_VERSION_INSTALL) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Unexpected structure version");
    }
    m_csOemProfile = info.m_csOemProfile;
    info.m_fForceReboot = false;
    const uint32_t ulRet = HardwareConnect();
    if (ulRet != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Could not initialize hardware access object");
    }
    // The caller's setting applies whatever the hardware answered.
    if (!m_csOemProfile.IsEmpty() && MscFileExists(m_csOemProfile)) {
        CProfile oem(m_csOemProfile);
        CString csValue;
        oem.StringGet(OVK0021_WRITE_SECTION, "Ovk00IgnoreProductName", "", csValue);
        // An absent or empty value keeps the present setting. Otherwise only the number 1 turns
        // the flag on and any other value turns it off; OVK_CheckBupInfo then skips its product
        // name comparison while the flag is set.
        if (!csValue.IsEmpty()) {
            m_fIgnoreProductName = atoi(csValue) == 1;
        }
    }
    return ulRet;
}

// Runs with the built-in defaults when no profile is open, but then does not call
// NvramPasswordSet. The texts are gathered only after both Initialize and the TYXO check have
// passed, so a failed connect does not refresh them.
uint32_t COvk0021ModuleExt::HardwareConnect()
{
    CString csScript = OVK0021_DEFAULT_DEVICE_CONTROL;
    CString csShell = OVK0021_DEFAULT_SHELL;
    CString csShared = OVK0021_DEFAULT_SHARED;
    if (m_pProfile != nullptr) {
        m_pProfile->StringGet(OVK0021_FILE_NAME, "DeviceControl", OVK0021_DEFAULT_DEVICE_CONTROL, csScript);
        m_pProfile->StringGet(OVK0021_FILE_NAME, "Shell", OVK0021_DEFAULT_SHELL, csShell);
        m_pProfile->StringGet(OVK0021_FILE_NAME, "Shared", OVK0021_DEFAULT_SHARED, csShared);
        CString csPassword;
        m_pProfile->StringGet(OVK0021_FILE_NAME, s_szNvramPasswordKey, HW_NVRAM_PASSWORD_DEFAULT, csPassword);
        m_hw.NvramPasswordSet(csPassword);
        csPassword.Empty();
    }
    if (!m_hw.Initialize(csShell, csScript, "", csShared)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Could not initialize hardware access object");
        return Ovk0021Status(OVK0021_OP_INSTALL, 0x02);
    }
    // A missing table and a version of 0 are treated alike and give 0xC1800000.
    if (m_hw.m_pCCAcTyxo == nullptr || m_hw.m_pCCAcTyxo->m.ulTyxoVersion == 0) {
        // The drivers stay started until OVK_Uninstall.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BIOS does not support the TYXO interface");
        return Ovk0021Status(OVK0021_OP_INSTALL, 0x80);
    }
    m_hw.BiosInfoGet(m_csBiosInfo);
    if (m_csBiosInfo.IsEmpty()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "BIOS SignOn string not found, computing values ....");
        CUefiFirmwareVolume::SysInfo2Str(m_csBiosInfo, m_hw.dwBoardId, m_hw.dwBiosId);
        // One byte longer than the field and zero-filled, so the copy is terminated even when
        // szBiosExt uses its full width.
        char szExt[sizeof(m_hw.szBiosExt) + 1] = "";
        memcpy(szExt, m_hw.szBiosExt, sizeof(m_hw.szBiosExt));
        const int nAt = m_csBiosInfo.Find("Version ");
        if (szExt[0] != 0 && nAt >= 0) {
            // "Version " has eight characters, so Left(nAt + 8) keeps everything up to and
            // including the blank, and the extension replaces the rest. With nAt = 10 the first 18
            // characters stay.
            m_csBiosInfo = m_csBiosInfo.Left(nAt + 8) + szExt;
        }
    }
    m_csBiosInfo.TrimRight();
    CString cs;
    // Passes 0 in place of the BIOS id, so the system text depends on the board id alone, unlike
    // the computed BIOS text above.
    OmfSysInfo2Str(cs, m_hw.dwBoardId, 0, '.');
    m_csSystemInfo = "D" + cs;
    m_hw.ProductNameGet(m_csProductName);
    m_hw.GetMeFirmwareVersion(m_csMeFirmwareVersion);
    return 0;
}

// Also the counterpart of an install that stopped at the TYXO check, because that path leaves the
// drivers running. The hardware object is cleaned up before its kernel modules are stopped.
uint32_t COvk0021ModuleExt::OVK_Uninstall()
{
    m_hw.Cleanup();
    m_hw.KernelModulesControl(stop);
    return 0;
}

// Returns the text length without the terminator, or 0 for an unknown code. A null szMessage asks
// for the length only; a real buffer needs room for that length plus one, since the terminator is
// copied as well. Codes above 0x7FFFFFFF, among them this module's own status words, do not fit
// the int id and are not looked up.
uint32_t COvk0021ModuleExt::OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage)
{
    const char* pszText =
        dwCode <= 0x7FFFFFFFu ? ResStringFind(StringTable, static_cast<int>(dwCode), nullptr) : nullptr;
    if (pszText == nullptr) {
        return 0;
    }
    const size_t nLength = strlen(pszText);
    if (szMessage != nullptr) {
        memcpy(szMessage, pszText, nLength + 1);
    }
    return static_cast<uint32_t>(nLength);
}

// Accepts only an exact, case-sensitive match with m_csLanguage, which the constructor sets. Null
// or another code gives 0xC4010000, even for a language that OVK_GetModuleInfo lists.
uint32_t COvk0021ModuleExt::OVK_SelectLanguage(PCSTR szLang)
{
    if (szLang != nullptr && strcmp(m_csLanguage, szLang) == 0) {
        return 0;
    }
    return Ovk0021Status(OVK0021_OP_SELECT_LANGUAGE, 0x01);
}

uint32_t COvk0021ModuleExt::OVK_GetModuleInfo(COvkOemInfo& info)
{
    // The list is built on the first call and then reused, so language files added later do not
    // appear during the life of this object.
    if (m_arLanguages.empty()) {
        m_arLanguages.push_back(m_csLanguage);
        std::vector<CString> files;
        CString csPattern;
        csPattern.Format("%s/OVK00_???.DLL", static_cast<const char*>(m_csProgramDir));
        MscFindFileList(csPattern, files, FALSE);
        for (const CString& csFile : files) {
            const char* pszName = strrchr(csFile, '/');
            pszName = pszName != nullptr ? pszName + 1 : static_cast<const char*>(csFile);
            if (strlen(pszName) < 9) {
                continue;
            }
            // "OVK00_" fills positions 0 to 5, so the code sits at 6 to 8: "OVK00_deu.DLL" gives
            // "DEU". The casts to unsigned char are needed because toupper is undefined for
            // negative values.
            char szCode[4] = {static_cast<char>(toupper(static_cast<unsigned char>(pszName[6]))),
                              static_cast<char>(toupper(static_cast<unsigned char>(pszName[7]))),
                              static_cast<char>(toupper(static_cast<unsigned char>(pszName[8]))), 0};
            m_arLanguages.push_back(szCode);
        }
    }
    info.m_dwVersion = OVK0021_MODULE_VERSION;
    info.m_fBiosUpdate = true;
    info.m_fBiosShutdownForUpdate = true;
    info.m_fBiosBackup = true;
    info.m_fBiosRebootForBackup = false;
    info.m_fNvramUpdate = true;
    info.m_fNvramBackup = true;
    info.m_fNvramRebootForBackup = false;
    info.m_fMCodeUpdate = false;
    info.m_fProgressInfo = true;
    info.m_fListBupInfo = true;
    info.m_fGetGenericModuleInfo = true;
    bool fChipCard = false;
    m_hw.GetDetailInfo2(fChipCard);
    info.m_fSmartCardProtection = fChipCard;
    CString csLanguages;
    for (const CString& cs : m_arLanguages) {
        if (!csLanguages.IsEmpty()) {
            csLanguages += " ";
        }
        csLanguages += cs;
    }
    info.m_csLanguages = csLanguages;
    info.m_csBiosInfo = m_csBiosInfo;
    info.m_csSystemInfo = m_csSystemInfo;
    info.m_csMeFirmwareVersion = m_csMeFirmwareVersion;
    return 0;
}

// One write-protect flag of the flash answers all four lock settings; reading and writing are not
// told apart.
uint32_t COvk0021ModuleExt::OVK_GetBiosSettings(COvkOemSettings& info)
{
    info.m_dwVersion = OVK_VERSION_OEMSETTINGS;
    const eOemSetting eFlash = m_hw.m_fFlashMemWriteProtected ? OEM_SETTING_ENABLED : OEM_SETTING_DISABLED;
    info.m_BiosReadLocked = eFlash;
    info.m_BiosWriteLocked = eFlash;
    info.m_NvramReadLocked = eFlash;
    info.m_NvramWriteLocked = eFlash;
    info.m_SmartCardProtection = m_hw.m_fChipCardInstalled ? OEM_SETTING_ENABLED : OEM_SETTING_DISABLED;
    return 0;
}

uint32_t COvk0021ModuleExt::OVK_GetRunMode(COvkRunMode& info)
{
    info.m_eRunMode = OVK_RUN_MODE_DEFAULT;
    return 0;
}

// Knows the single request "/ACTIONSTATUS" and answers others with 0xCD010000. A check-only call
// returns before the caller's map is cleared and before the hardware is asked.
uint32_t COvk0021ModuleExt::OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo& info)
{
    if (strcmp(info.m_csParameters, "/ACTIONSTATUS") != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "INVALID PARAMETERS");
        return Ovk0021Status(OVK0021_OP_GENERIC_INFO, 0x01);
    }
    if (info.m_ulCheckParametersOnly != 0) {
        return 0;
    }
    info.m_mapItem.clear();
    CHardware::CStatusMap map;
    const E_LAST_ACTION_STATUS_RESULT eResult = m_hw.LastFlashUpdateStatusGet(map);
    // Depends on the order of the enumeration: every value after eAstFlashUpdateSkipped counts as
    // a failed query. Results up to that one without a case of their own get text 1154.
    if (eResult > eAstFlashUpdateSkipped) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "LastFlashUpdateStatusGet failed");
        return Ovk0021Status(OVK0021_OP_GENERIC_INFO, 0x02);
    }
    for (const auto& item : map) {
        info.Insert(item.first.c_str(), item.second.c_str());
    }
    int nId = 1154;
    switch (eResult) {
    case eAstSuccess: nId = 1150; break;
    case eAstFlashUpdatePending: nId = 1151; break;
    case eAstFlashUpdateFailed: nId = 1152; break;
    case eAstFlashUpdateSkipped: nId = 1153; break;
    default: break;
    }
    const char* pszText = StringResLoad(nId);
    info.Insert("StatusString", pszText);
    // Writes through the reference into m_job, so this query replaces the status text of the job.
    // On success the execution time is put in front of it, while the "StatusString" item keeps the
    // plain text.
    m_csStatusInfo = pszText;
    if (eResult == eAstSuccess) {
        // The time the firmware executed the update, when it reported one.
        auto it = map.find("FlashActionExecutedTimeStamp");
        const std::string sStamp = it != map.end() ? it->second : std::string();
        m_csStatusInfo.Format("%s Last flash update status: %s", sStamp.c_str(), pszText);
    }
    info.m_ulProgress = 100;
    info.m_NextFileLoc = OVK0021_NEXT_NONE;
    info.m_csPartInfo = m_csPartInfo;
    info.m_csStatusInfo = m_csStatusInfo;
    info.m_csFeedback = m_csFeedback;
    return 0;
}

// fLoad true reads the profile into m_csBiosVersionFlashed, false writes the member back. Without
// a profile neither happens and the member keeps its value.
void COvk0021ModuleExt::FlashedBiosVersionUpdate(bool fLoad)
{
    if (m_pProfile == nullptr) {
        return;
    }
    if (fLoad) {
        m_pProfile->StringGet(OVK0021_WRITE_SECTION, "BiosVersionFlashed", "", m_csBiosVersionFlashed);
    } else {
        m_pProfile->StringSet(OVK0021_WRITE_SECTION, "BiosVersionFlashed", m_csBiosVersionFlashed);
    }
}

// A chip card only produces a warning. The check fails when either the flag of the hardware object
// or the value read from the TYXO flash information reports write protection.
bool COvk0021ModuleExt::HardwareAccessCheck()
{
    if (m_hw.m_fChipCardInstalled) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "system is protected by chip card");
    }
    uint32_t ulWriteProtection = 0;
    m_hw.m_TyxoUefiFlashInfo.WriteProtectionGet(ulWriteProtection);
    if (m_hw.m_fFlashMemWriteProtected || ulWriteProtection != 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Flash device is protected");
        return false;
    }
    return true;
}

bool COvk0021ModuleExt::HardwareTxtCheck()
{
    if (m_hw.m_fTxTEnabled) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Intel TXT is enabled");
        return false;
    }
    return true;
}

// Reads hexadecimal with or without a "0x" prefix, so "0x1A2B" and "1A2B" both give 6699. The
// digit test keeps out the blanks and signs that strtoul would accept. A result of 0 may mean
// null, unreadable text or a real zero.
uint32_t COvk0021ModuleExt::BiosIdFromStr(const char* pszText)
{
    if (pszText == nullptr) {
        return 0;
    }
    if (pszText[0] == '0' && (pszText[1] == 'x' || pszText[1] == 'X')) {
        pszText += 2;
    }
    if (!isxdigit(static_cast<unsigned char>(pszText[0]))) {
        return 0;
    }
    return static_cast<uint32_t>(strtoul(pszText, nullptr, 16));
}

// Joins bits 11 to 27 of the id into a 17-bit number, the same as (ulId >> 11) & 0x1FFFF. For
// 0x01234500 the parts are 1 << 13, 2 << 9, 3 << 5 and 0x45 >> 3, that is 8192 + 1024 + 96 + 8 =
// 9320.
uint32_t COvk0021ModuleExt::RevisionExtract(uint32_t ulId)
{
    const uint32_t b1 = (ulId >> 8) & 0xFF, b2 = (ulId >> 16) & 0xFF, b3 = ulId >> 24;
    return ((b3 & 0x0F) << 13) | ((b2 >> 4) << 9) | ((b2 & 0x0F) << 5) | (b1 >> 3);
}

bool COvk0021ModuleExt::PassNvramImage()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "NOT IMPLEMENTED YET");
    return false;
}

bool COvk0021ModuleExt::UpdateNvMedia()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "NOT IMPLEMENTED YET");
    return false;
}

// The result points into csOut, so it is valid only while the caller's string lives and stays
// unchanged.
const char* COvk0021ModuleExt::BiosSignOnStringGet(CString& csOut)
{
    csOut = m_hw.m_SignOnRecord.BiosSignOnStringGet();
    return csOut;
}

const char* COvk0021ModuleExt::BiosSignOnShortStringGet(CString& csOut)
{
    csOut = m_hw.BiosSignOnShortStringGet();
    return csOut;
}

bool COvk0021ModuleExt::UefiMaskEscd(CUefiFile&)
{
    const int nMask = m_pProfile != nullptr ? m_pProfile->IntGet(OVK0021_WRITE_SECTION, "Ovk00ArchiveMaskEscd", 0) : 0;
    if (nMask == 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "ESCD masking not allowed by registry");
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "No interface to identify ESCD block");
    }
    return false;
}
