// Module discovery: the last good module, then the load order of
// ovk_modules.conf, then the folder search; the first that installs is kept
// and remembered in the profile for the next run.

#include <cstdio>

#include "CKrnl2App.h"
#include "CZoltTrace.h"
#include "Krnl2ModuleSearch.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace {

const char* const MODULE_PROFILE_DIR = "/opt/tallvine/romstride/config";
const char* const SECTION_ROMSTRIDE = "Romstride";
const char* const KEY_EXT_PATH = "ExtPath";
const uint32_t NO_MODULE_FOUND = 0xC1800000;

bool IsError(uint32_t dwRet) { return MscOvk2Severity(dwRet) == OVK2_SEV_ERROR; }

// Board not supported and internal failures let the search go on.
bool IsNextCandidateReason(uint32_t dwRet)
{
    const uint32_t uReason = MscOvk2Reason(dwRet);
    return uReason == OVK2_RSN_BOARD_NOT_SUPPORTED || uReason == OVK2_RSN_INTERNAL;
}

}  // namespace

uint32_t CKrnl2App::ExtTry(const CString& csPath)
{
    m_Ovk.BinaryPathSet(csPath);
    m_Ovk.ProfileSetFromBinary(MODULE_PROFILE_DIR);
    const uint32_t dwRet = m_Ovk.Install();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "path='%s', ret=0x%8.8x",
                 static_cast<const char*>(csPath), dwRet);
    // The module's text of its failed install tells an administrator why (an
    // open firmware session of an interrupted run is not unsupported hardware).
    if (IsError(dwRet) && !m_Ovk.m_InstallInfo.m_sStatusInfo.empty()) {
        m_csInstallFailure = m_Ovk.m_InstallInfo.m_sStatusInfo.c_str();
        CString csEvent;
        csEvent.Format("%s: %s", static_cast<const char*>(csPath), m_Ovk.m_InstallInfo.m_sStatusInfo.c_str());
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "install failed", "%s",
                     static_cast<const char*>(csEvent));
        ReportAnEvent(LOG_ERROR, EVT_TEXT_ERROR, csEvent);
        fprintf(stderr, "zqkrnl2: install failed: %s\n", static_cast<const char*>(csEvent));
    }
    return dwRet;
}

uint32_t CKrnl2App::ExtLocateAndInstall()
{
    m_Ovk.m_fInstalled = false;
    m_Ovk.m_csInstDir = m_csTempDir;
    m_Ovk.m_csInstallLogFile = m_csLogfile;

    CString csCandidate;
    uint32_t dwRet = NO_MODULE_FOUND;
    bool fFatal = false;
    // A failure for another reason than "board not supported" or "internal"
    // ends the whole search with dwRet.
    NS_ZQKRNL2::ModuleCandidatesOffer(m_pProfile, m_csBinaryDir, [&](const CString& csPath) {
        csCandidate = csPath;
        dwRet = ExtTry(csPath);
        if (!IsError(dwRet))
            return true;
        fFatal = !IsNextCandidateReason(dwRet);
        return fFatal;
    });
    if (fFatal)
        return dwRet;

    if (m_Ovk.m_fInstalled) {
        dwRet = m_Ovk.GetModuleInfo();
        if (IsError(dwRet)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "GetModuleInfo failed, ret=0x%8.8x",
                         dwRet);
            m_Ovk.Uninstall();
        }
    }

    if (!m_Ovk.m_fInstalled) {
        if (m_pProfile != nullptr)
            m_pProfile->StringSet(SECTION_ROMSTRIDE, KEY_EXT_PATH, "");
        ReportAnEvent(LOG_ERROR, EVT_NO_MODULE_LOADED);
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not find any hardware supporting module",
                     " ");
        return NO_MODULE_FOUND;
    }

    // Below the program folder the path is kept relative to it; only a whole
    // folder name counts as that beginning.
    CString csStored = csCandidate;
    const int nBin = m_csBinaryDir.GetLength();
    if (nBin > 0 && csStored.GetLength() > nBin && csStored.Left(nBin).CompareNoCase(m_csBinaryDir) == 0 &&
        csStored[nBin] == '/')
        csStored = CString("./") + csStored.Mid(nBin + 1);
    if (m_pProfile != nullptr)
        m_pProfile->StringSet(SECTION_ROMSTRIDE, KEY_EXT_PATH, csStored);
    ReportAnEvent(LOG_INFO, EVT_MODULE_LOADED, m_Ovk.BinaryPathGet());
    return dwRet;
}

void CKrnl2App::ExtCleanUp() { m_Ovk.Uninstall(); }
