// Module discovery: the last good module, then the load order of
// ovk_modules.conf, then the folder search; the first that installs is kept
// and remembered in the profile for the next run.

#include <vector>

#include "CKrnl2App.h"
#include "CStrArray.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {

const char* const MODULE_PROFILE_DIR = "/opt/tallvine/romstride/config";
const char* const SECTION_ROMSTRIDE = "Romstride";
const char* const KEY_EXT_PATH = "ExtPath";
const char* const KEY_EXT_DIR = "ExtDir";
const char* const SECTION_LOAD_ORDER = "LOADORDER_KRNL2";
const uint32_t NO_MODULE_FOUND = 0xC1800000;

bool IsError(uint32_t dwRet) { return MscOvk2Severity(dwRet) == OVK2_SEV_ERROR; }

// Board not supported and internal failures let the search go on.
bool IsNextCandidateReason(uint32_t dwRet)
{
    const uint32_t uReason = MscOvk2Reason(dwRet);
    return uReason == OVK2_RSN_BOARD_NOT_SUPPORTED || uReason == OVK2_RSN_INTERNAL;
}

CString ProfileValueTrimmed(CProfile* pProfile, const char* pszKey)
{
    CString cs;
    if (pProfile != nullptr)
        pProfile->StringGet(SECTION_ROMSTRIDE, pszKey, "", cs);
    cs.Trim();
    return cs;
}

}  // namespace

uint32_t CKrnl2App::ExtTry(const CString& csPath)
{
    m_Ovk.BinaryPathSet(csPath);
    m_Ovk.ProfileSetFromBinary(MODULE_PROFILE_DIR);
    const uint32_t dwRet = m_Ovk.Install();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "path='%s', ret=0x%8.8x",
                 static_cast<const char*>(csPath), dwRet);
    return dwRet;
}

uint32_t CKrnl2App::ExtLocateAndInstall()
{
    m_Ovk.m_fInstalled = false;
    m_Ovk.m_csInstDir = m_csTempDir;
    m_Ovk.m_csInstallLogFile = m_csLogfile;

    const CString csExtPath = ProfileValueTrimmed(m_pProfile, KEY_EXT_PATH);
    CString csExtDir = ProfileValueTrimmed(m_pProfile, KEY_EXT_DIR);
    if (csExtDir.IsEmpty())
        csExtDir = m_csBinaryDir;
    else
        MscExpandRelPath(csExtDir, m_csBinaryDir);

    std::vector<CString> arExcluded;
    CString csCandidate;
    uint32_t dwRet = NO_MODULE_FOUND;

    // Tries a candidate; false ends the whole search with dwRet.
    auto tryCandidate = [&](const CString& csPath, bool fExclude, const CString& csExcludeName) {
        csCandidate = csPath;
        dwRet = ExtTry(csPath);
        if (!IsError(dwRet))
            return true;
        if (!IsNextCandidateReason(dwRet))
            return false;
        if (fExclude)
            arExcluded.push_back(csExcludeName);
        return true;
    };

    if (!csExtPath.IsEmpty()) {
        CString csPath = csExtPath;
        MscExpandRelPath(csPath, m_csBinaryDir);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "previous extension path='%s'",
                     static_cast<const char*>(csPath));
        CString csName;
        CString csExt;
        MscPathSplit(csPath, nullptr, &csName, &csExt);
        if (!tryCandidate(csPath, true, csName + ".so"))
            return dwRet;
    }

    bool fLoadOrderNamed = false;
    if (!m_Ovk.m_fInstalled) {
        CString csLoadOrderFile;
        csLoadOrderFile.Format("%s/ovk_modules.conf", static_cast<const char*>(csExtDir));
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "scanning for '%s' entries",
                     static_cast<const char*>(csLoadOrderFile));
        CProfile loadOrder(csLoadOrderFile);
        for (int i = 1; !m_Ovk.m_fInstalled; ++i) {
            CString csKey;
            csKey.Format("Load%d", i);
            CString csValue;
            loadOrder.StringGet(SECTION_LOAD_ORDER, csKey, "", csValue);
            if (csValue.IsEmpty()) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "No more load order entries", " ");
                break;
            }
            fLoadOrderNamed = true;
            std::vector<CString> arFound;
            CString csPattern;
            CString csPrefix;
            const int nSlash = csValue.Find('/');
            if (nSlash >= 0) {
                const CString csSub = csValue.Left(nSlash);
                csPattern.Format("%s/%s/%s.so", static_cast<const char*>(csExtDir), static_cast<const char*>(csSub),
                                 static_cast<const char*>(csValue.Mid(nSlash + 1)));
                csPrefix = csSub + "/";
            } else {
                csPattern.Format("%s/%s.so", static_cast<const char*>(csExtDir), static_cast<const char*>(csValue));
            }
            MscFindFileList(csPattern, arFound, FALSE);
            for (CString& cs : arFound)
                cs = csPrefix + cs;
            std::vector<CString> arCandidates;
            MscExclusionList(arFound, arExcluded, arCandidates);
            MscListSort(arCandidates);
            for (const CString& csName : arCandidates) {
                CString csPath;
                csPath.Format("%s/%s", static_cast<const char*>(csExtDir), static_cast<const char*>(csName));
                if (!tryCandidate(csPath, true, csName))
                    return dwRet;
                if (m_Ovk.m_fInstalled)
                    break;
            }
        }
    }

    if (!m_Ovk.m_fInstalled && !fLoadOrderNamed) {
        CString csDirPattern;
        csDirPattern.Format("%s/ovk??", static_cast<const char*>(csExtDir));
        std::vector<CString> arDirs;
        MscFindDirList(csDirPattern, arDirs, FALSE);
        for (const CString& csSub : arDirs) {
            if (m_Ovk.m_fInstalled)
                break;
            CString csPattern;
            csPattern.Format("%s/%s/ovk????.so", static_cast<const char*>(csExtDir), static_cast<const char*>(csSub));
            std::vector<CString> arFound;
            MscFindFileList(csPattern, arFound, FALSE);
            for (CString& cs : arFound)
                cs = csSub + "/" + cs;
            std::vector<CString> arCandidates;
            MscExclusionList(arFound, arExcluded, arCandidates);
            MscListSort(arCandidates);
            for (const CString& csName : arCandidates) {
                CString csPath;
                csPath.Format("%s/%s", static_cast<const char*>(csExtDir), static_cast<const char*>(csName));
                if (!tryCandidate(csPath, false, csName))
                    return dwRet;
                if (m_Ovk.m_fInstalled)
                    break;
            }
        }
    }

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
