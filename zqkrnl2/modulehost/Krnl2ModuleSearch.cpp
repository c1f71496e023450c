/*
 * Walks through possible extension modules in a fixed order and hands each path to a callback,
 * which ends the walk by returning true. The remembered path comes first, then the numbered
 * entries of the load order file, then a wildcard scan of subfolders. A list of names already
 * tried is carried through the stages and taken out of each file list. Nothing is returned, so a
 * caller learns only through its callback whether a module was accepted.
 */
#include "Krnl2ModuleSearch.h"

#include <vector>

#include "CStrArray.h"
#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

const char* const SECTION_ROMSTRIDE = "Romstride";
const char* const SECTION_LOAD_ORDER = "LOADORDER_KRNL2";

// A null profile yields an empty string, just like a missing key, so the search then runs on its
// defaults: no remembered path, and the binary folder as module folder.
CString ProfileValueTrimmed(CProfile* pProfile, const char* pszKey)
{
    CString cs;
    if (pProfile != nullptr)
        pProfile->StringGet(SECTION_ROMSTRIDE, pszKey, "", cs);
    cs.Trim();
    return cs;
}

// The files of csPattern, named relative to the module folder with csPrefix,
// without the excluded ones, sorted.
std::vector<CString> CandidatesFind(const CString& csPattern, const CString& csPrefix,
                                    const std::vector<CString>& arExcluded)
{
    std::vector<CString> arFound;
    MscFindFileList(csPattern, arFound, FALSE);
    // The prefix goes on before the exclusion, because names tried from the load order are kept
    // with their folder: ovk1000.so found in ovk10 is compared as ovk10/ovk1000.so.
    for (CString& cs : arFound)
        cs = csPrefix + cs;
    std::vector<CString> arCandidates;
    MscExclusionList(arFound, arExcluded, arCandidates);
    MscListSort(arCandidates);
    return arCandidates;
}

}  // namespace

namespace NS_ZQKRNL2 {

void ModuleCandidatesOffer(CProfile* pProfile, const CString& csBinaryDir,
                           const std::function<bool(const CString& csPath)>& fnTry)
{
    const CString csExtPath = ProfileValueTrimmed(pProfile, "ExtPath");
    CString csExtDir = ProfileValueTrimmed(pProfile, "ExtDir");
    if (csExtDir.IsEmpty())
        csExtDir = csBinaryDir;
    else
        MscExpandRelPath(csExtDir, csBinaryDir);

    // Tries a module of the folder; true ends the search.
    auto tryInFolder = [&](const CString& csName) {
        CString csPath;
        csPath.Format("%s/%s", static_cast<const char*>(csExtDir), static_cast<const char*>(csName));
        return fnTry(csPath);
    };

    std::vector<CString> arExcluded;
    if (!csExtPath.IsEmpty()) {
        CString csPath = csExtPath;
        // A relative path is resolved against the binary folder, not against ExtDir.
        MscExpandRelPath(csPath, csBinaryDir);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "previous extension path='%s'",
                     static_cast<const char*>(csPath));
        if (fnTry(csPath))
            return;
        CString csName;
        CString csExt;
        MscPathSplit(csPath, nullptr, &csName, &csExt);
        arExcluded.push_back(csName + ".so");
    }

    CString csLoadOrderFile;
    csLoadOrderFile.Format("%s/ovk_modules.conf", static_cast<const char*>(csExtDir));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "scanning for '%s' entries",
                 static_cast<const char*>(csLoadOrderFile));
    CProfile loadOrder(csLoadOrderFile);
    bool fLoadOrderNamed = false;
    for (int i = 1;; ++i) {
        CString csKey;
        csKey.Format("Load%d", i);
        CString csValue;
        loadOrder.StringGet(SECTION_LOAD_ORDER, csKey, "", csValue);
        // The numbering must have no gap: with Load1 and Load3 set, the empty Load2 ends the loop
        // and Load3 is never read.
        if (csValue.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "No more load order entries", " ");
            break;
        }
        // Set before any file is looked for, so an entry that matches nothing still rules out the
        // wildcard scan below.
        fLoadOrderNamed = true;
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
        for (const CString& csName : CandidatesFind(csPattern, csPrefix, arExcluded)) {
            if (tryInFolder(csName))
                return;
            // Overlapping entries would otherwise offer the same file twice.
            arExcluded.push_back(csName);
        }
    }
    if (fLoadOrderNamed)
        return;

    CString csDirPattern;
    csDirPattern.Format("%s/ovk??", static_cast<const char*>(csExtDir));
    std::vector<CString> arDirs;
    MscFindDirList(csDirPattern, arDirs, FALSE);
    for (const CString& csSub : arDirs) {
        CString csPattern;
        csPattern.Format("%s/%s/ovk????.so", static_cast<const char*>(csExtDir), static_cast<const char*>(csSub));
        for (const CString& csName : CandidatesFind(csPattern, csSub + "/", arExcluded)) {
            if (tryInFolder(csName))
                return;
        }
    }
}

}  // namespace NS_ZQKRNL2
