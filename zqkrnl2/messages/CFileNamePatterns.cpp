/*
 * Makes file names for logs and archives. ReplaceTokens fills in marked tokens such as "?date?"
 * from a map, to which the standard tokens are added on first use, and then looks for a free
 * number if the path asks for one. TargetPrepare puts a given target through it, while an absent
 * target gets a numbered default name instead. The two public-facing preparations, for
 * configuration archives and for packages, only choose between these ways.
 */
#include "CFileNamePatterns.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

// Kept apart from the map because its value depends on which files exist and can be found only
// when the rest of the path is known.
const char* const NUMBER_TOKEN = "no";

}  // namespace

// Both marks are the same character, so a token is written as "?name?" and only the reader's state
// tells an opening mark from a closing one.
CFileNamePatterns::CFileNamePatterns() : m_chTokenBegin('?'), m_chTokenEnd('?') {}

CFileNamePatterns::~CFileNamePatterns() = default;

// Replaces an earlier value of the same name; a null value is stored as empty text. A standard
// name set here before the first replacement wins over the built-in value.
void CFileNamePatterns::SetToken(const char* pszName, const char* pszValue)
{
    if (!pszName)
        return;
    CString csValue(pszValue ? pszValue : "");
    csValue.Trim();
    m_mapTokens[CString(pszName)] = csValue;
}

// Fills only the names that are still absent. The values then stay in the map, so later
// replacements by the same object use the date and time of the first one.
void CFileNamePatterns::fillInStandardTokens()
{
    CTime now = CTime::GetCurrentTime();
    if (m_mapTokens.find("date") == m_mapTokens.end())
        m_mapTokens["date"] = now.Format("%m-%d-%Y");
    if (m_mapTokens.find("time") == m_mapTokens.end())
        m_mapTokens["time"] = now.Format("%H%M%S");

    char szBuf[260];
    if (m_mapTokens.find("name") == m_mapTokens.end()) {
        if (gethostname(szBuf, sizeof(szBuf)) == 0) {
            // gethostname need not terminate a name it had to cut, so the last byte is set by
            // hand.
            szBuf[sizeof(szBuf) - 1] = '\0';
            m_mapTokens["name"] = szBuf;
        } else {
            int nErr = errno;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "gethostname failed", "errno=%d '%s'",
                         nErr, strerror(nErr));
            // A placeholder is stored on failure, so the token is still replaced and the query is
            // not repeated.
            m_mapTokens["name"] = "n.a.";
        }
    }
    if (m_mapTokens.find("domain") == m_mapTokens.end()) {
        if (getdomainname(szBuf, sizeof(szBuf)) == 0) {
            szBuf[sizeof(szBuf) - 1] = '\0';
            m_mapTokens["domain"] = szBuf;
        } else {
            int nErr = errno;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "getdomainname failed",
                         "errno=%d '%s'", nErr, strerror(nErr));
            m_mapTokens["domain"] = "n.a.";
        }
    }
}

// Works on a copy and changes csPath only on success. With the name "srv1" in the map,
// "/log/?name?.txt" becomes "/log/srv1.txt".
bool CFileNamePatterns::ReplaceTokens(CString& csPath)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "csPath='%s'", static_cast<const char*>(csPath));
    fillInStandardTokens();

    CString csDest;
    CString csToken;
    bool fInToken = false;
    bool fReplaceNo = false;
    for (const char* p = csPath; *p; ++p) {
        char c = *p;
        if (!fInToken) {
            if (c == m_chTokenBegin)
                fInToken = true;
            else
                csDest += c;
            continue;
        }
        if (c != m_chTokenEnd) {
            csToken += c;
            continue;
        }
        fInToken = false;
        // The number token is copied back with its marks for now; the second stage below replaces
        // it once the other tokens are settled.
        if (csToken.CompareNoCase(NUMBER_TOKEN) == 0) {
            csDest += m_chTokenBegin;
            csDest += csToken;
            csDest += m_chTokenEnd;
            fReplaceNo = true;
        } else {
            auto it = m_mapTokens.find(csToken);
            if (it != m_mapTokens.end()) {
                csDest += it->second;
            } else {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Can't find a replacement for token", "token='%s'", static_cast<const char*>(csToken));
                // An unknown token stays in the path with its marks and does not make the call
                // fail.
                csDest += m_chTokenBegin;
                csDest += csToken;
                csDest += m_chTokenEnd;
            }
        }
        csToken.Empty();
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "fReplaceNo=%s, csDest='%s'",
                 MscBoolStr(fReplaceNo), static_cast<const char*>(csDest));

    bool fRet = true;
    if (fReplaceNo) {
        CString csNoToken;
        csNoToken += m_chTokenBegin;
        csNoToken += NUMBER_TOKEN;
        csNoToken += m_chTokenEnd;
        CString csCandidate;
        bool fFree = false;
        // Counts up from 0 and takes the first name that does not exist: if "a_000" and "a_001"
        // are there, "a_?no?" becomes "a_002".
        for (int n = 0; n < NUMBER_COUNT && !fFree; ++n) {
            CString csNumber;
            csNumber.Format("%3.3d", n);
            // Each try starts from csDest again, because the replacement has used up the token in
            // the candidate.
            csCandidate = csDest;
            csCandidate.Replace(csNoToken, csNumber);
            fFree = !MscFileExists(csCandidate);
        }
        if (fFree) {
            csDest = csCandidate;
        } else {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "no free number",
                         "file '%s' already exists", static_cast<const char*>(csCandidate));
            fRet = false;
        }
    }
    // An empty path names no file and is therefore treated as a failure.
    if (fRet && csDest.IsEmpty())
        fRet = false;
    if (fRet)
        csPath = csDest;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, csPath='%s'", MscBoolStr(fRet),
                 static_cast<const char*>(csPath));
    return fRet;
}

bool CFileNamePatterns::NvuxNameDefaultMake(const char* pszSystemInfo, const char* pszWrkDir, CString& csName,
                                            CString& csPath)
{
    CString csBase(pszSystemInfo ? pszSystemInfo : "");
    if (csBase.IsEmpty())
        csBase = "ZqArchive";
    const char* pszDir = pszWrkDir ? pszWrkDir : "";
    // The number is always part of a default name, so the first archive ends in "_000.nvux" and
    // existing ones are passed over.
    for (int n = 0; n < NUMBER_COUNT; ++n) {
        csName.Format("%s_%3.3d.nvux", static_cast<const char*>(csBase), n);
        csPath.Format("%s/%s", pszDir, static_cast<const char*>(csName));
        if (!MscFileExists(csPath))
            return true;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "no free archive name",
                 "all of '%s/%s_000.nvux' to '%s_998.nvux' exist", pszDir, static_cast<const char*>(csBase),
                 static_cast<const char*>(csBase));
    // On failure both outputs are emptied, so no name of an existing archive is left in them.
    csName.Empty();
    csPath.Empty();
    return false;
}

bool CFileNamePatterns::BupNameDefaultMake(const char* pszSystemInfo, const char* pszWrkDir, CString& csName,
                                           CString& csPath)
{
    return NvuxNameDefaultMake(pszSystemInfo, pszWrkDir, csName, csPath);
}

// Needs a non-null target; both callers test for that. A target without a folder is placed in the
// working folder before its tokens are replaced, so that the search for a free number looks in the
// right place.
bool CFileNamePatterns::TargetPrepare(const char* pszTarget, const char* pszWrkDir, CString& csName,
                                      CString& csPath)
{
    CString csFolder;
    MscPathSplit(pszTarget, &csFolder, nullptr, nullptr);
    CString csWork;
    if (csFolder.IsEmpty())
        csWork.Format("%s/%s", pszWrkDir ? pszWrkDir : "", pszTarget);
    else
        csWork = pszTarget;

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path before m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csWork));
    // A failure here leaves csName and csPath untouched, unlike the default name, which empties
    // them.
    if (!ReplaceTokens(csWork)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_FileNamePatterns.ReplaceTokens failed",
                     "path='%s'", static_cast<const char*>(csWork));
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path after m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csWork));
    csPath = csWork;
    // The name is cut from the finished path, so it carries the replaced tokens and the number.
    MscPathSplit(csWork, nullptr, &csName, nullptr);
    return true;
}

bool CFileNamePatterns::ConfigurationArchiveFileNamePrepare(const char* pszTarget, const char* pszWrkDir,
                                                            const char* pszSystemInfo, CString& csName,
                                                            CString& csPath, bool& fZipArchive)
{
    fZipArchive = false;
    bool fRet;
    if (!pszTarget || !*pszTarget) {
        fRet = NvuxNameDefaultMake(pszSystemInfo, pszWrkDir, csName, csPath);
    } else {
        fRet = TargetPrepare(pszTarget, pszWrkDir, csName, csPath);
        // Set only when a given target was prepared successfully; a default name and a failure
        // both leave it false.
        fZipArchive = fRet;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, m_CurArc.Name()='%s'", MscBoolStr(fRet),
                 static_cast<const char*>(csName));
    return fRet;
}

// Chooses like the preparation for configuration archives, but has no archive kind to report.
bool CFileNamePatterns::ArchiveFileNamePrepare(const char* pszTarget, const char* pszWrkDir,
                                               const char* pszSystemInfo, CString& csName, CString& csPath)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_JobCmdInfo.m_csTarget='%s'",
                 pszTarget ? pszTarget : "");
    bool fRet;
    if (!pszTarget || !*pszTarget)
        fRet = BupNameDefaultMake(pszSystemInfo, pszWrkDir, csName, csPath);
    else
        fRet = TargetPrepare(pszTarget, pszWrkDir, csName, csPath);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, m_CurArc.Name()='%s'", MscBoolStr(fRet),
                 static_cast<const char*>(csName));
    return fRet;
}
