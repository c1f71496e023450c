// Next-file delivery: a file that the module asks for during a step-wise
// operation is looked up in the selected package, the update folder and the
// common-parts packages, and copied into the module's transfer folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CBupArchive.h"
#include "CBupInfo.h"
#include "CFoundFile.h"
#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

// The package type that a package's description must state for it to be searched as a common-parts
// package.
const char s_szCommonPackType[] = "ROMSTRIDE_COMMON_ARCHIVE";

// A request that names an option, an absolute path or a parent folder could
// reach outside the places searched and the transfer folder.
bool FileSpecIsSafe(const char* pszSpec)
{
    // Null and empty are tested before the characters are read. Two dots are refused anywhere, so
    // "a..b" fails as well, while a folder part such as "cfg/a.bin" passes.
    return pszSpec != nullptr && *pszSpec != 0 && *pszSpec != '-' && *pszSpec != '/' && *pszSpec != '\\' &&
           strstr(pszSpec, "..") == nullptr;
}

// The pointer leads into the vector and holds until the next entry is appended; FoundAdd is done
// with it before it appends.
CFoundFile* FoundGet(std::vector<CFoundFile>& found, const CString& csName)
{
    for (CFoundFile& file : found)
        if (file.m_csName == csName)
            return &file;
    return nullptr;
}

// A name seen before keeps its first place unless the newest copy is wanted
// and this one is strictly newer; a new name is appended.
void FoundAdd(std::vector<CFoundFile>& found, const CString& csName, const CTime& time, uint32_t ulLocation,
              int32_t iPackage, bool fNewest)
{
    CFoundFile* pKnown = FoundGet(found, csName);
    if (pKnown != nullptr) {
        // With fNewest, a copy of time 200 replaces one of time 100, and another of time 200
        // changes nothing. Time, location and package index must change together, because the copy
        // loop fetches the file by the last two.
        if (fNewest && time.GetTime() > pKnown->m_Time.GetTime()) {
            pKnown->m_Time = time;
            pKnown->m_ulLocation = ulLocation;
            pKnown->m_iPackageIndex = iPackage;
        }
        return;
    }
    CFoundFile file;
    file.m_csName = csName;
    file.m_Time = time;
    file.m_ulLocation = ulLocation;
    file.m_iPackageIndex = iPackage;
    found.push_back(file);
}

// Adds each archive member that matches the request, together with the place it came from, so that
// the copy loop can find the archive again.
void MembersAdd(const CBupArchive& archive, PCTSTR szFileSpec, bool fIgnoreCase, std::vector<CFoundFile>& found,
                uint32_t ulLocation, int32_t iPackage, bool fNewest)
{
    std::vector<CString> names;
    archive.FileFind(szFileSpec, names, fIgnoreCase ? TRUE : FALSE);
    for (const CString& csName : names) {
        uint32_t ulSize = 0;
        CTime time;
        archive.FileInfoGet(csName, ulSize, time);
        FoundAdd(found, csName, time, ulLocation, iPackage, fNewest);
    }
}

// The copy replaces what stands at the target; a link there is removed, not followed.
bool FileCopyInto(const CString& csSrc, const CString& csDst)
{
    struct stat st;
    // Looks at the entry itself, where stat would follow a link and report its target. When
    // nothing stands there the copy starts at once.
    if (lstat(csDst, &st) == 0) {
        // The directory test comes first, so unlink is not tried on a folder. A target that cannot
        // be removed ends the copy.
        if (S_ISDIR(st.st_mode) || unlink(csDst) != 0)
            return false;
    }
    return MscFileCopy(csSrc, csDst, FALSE) != FALSE;
}

}  // namespace

// Works in two passes: first it collects one place for each matching name, then it fetches the
// files. The places are searched in the order selected package, work folder, common packages, and
// without the newest flag the first hit wins. True means that at least one file matched and all of
// them were delivered.
bool CKrnl2Jobs::NextFileAbsorb(PCTSTR szFileSpec, DWORD dwLocation, const CString& csDestDir)
{
    CString csFlags;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "szFileSpec='%s' dwLocation=%s, csDestDir='%s'",
                 szFileSpec != nullptr ? szFileSpec : "", CNextFileLocation::ToString(dwLocation, csFlags),
                 static_cast<PCSTR>(csDestDir));
    if (!FileSpecIsSafe(szFileSpec)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "file name refused", "szFileSpec='%s'",
                     szFileSpec != nullptr ? szFileSpec : "");
        return false;
    }
    const bool fIgnoreCase = (dwLocation & UPD_NEXT_FILE_IGNORE_CASE) != 0;
    const bool fNewest = (dwLocation & UPD_NEXT_FILE_NEWEST) != 0;
    std::vector<CFoundFile> found;

    // Declared outside the branch because the fetch loop below reads from it again.
    CBupArchive current;
    if (dwLocation & UPD_NEXT_FILE_CUR_BUP) {
        if (m_CurArc.m_ArcType != CArcType::eZipArchive) {
            // The selected package is no zip archive with members to search, so the work folder is
            // searched in its place. The bit has to be set before the test of
            // UPD_NEXT_FILE_CUR_DIR below.
            dwLocation |= UPD_NEXT_FILE_CUR_DIR;
        } else {
            current = static_cast<PCSTR>(CurArcPathGet());
            // The index -1 marks an entry that belongs to no common package.
            MembersAdd(current, szFileSpec, fIgnoreCase, found, UPD_NEXT_FILE_CUR_BUP, -1, fNewest);
        }
    }

    if (dwLocation & UPD_NEXT_FILE_CUR_DIR) {
        // The listing gives names without the request's folder part.
        const char* pszSlash = strrchr(szFileSpec, '/');
        // For "cfg/a.bin" the slash is at 3, so nPrefix is 4 and the prefix "cfg/"; the listed
        // "a.bin" becomes "cfg/a.bin" again. Without a slash the prefix is empty.
        const int nPrefix = pszSlash != nullptr ? static_cast<int>(pszSlash - szFileSpec) + 1 : 0;
        const CString csPrefix = CString(szFileSpec).Left(nPrefix);
        std::vector<CString> names;
        MscFindFileList(m_csWrkDir + "/" + szFileSpec, names, fIgnoreCase ? TRUE : FALSE);
        for (const CString& csFound : names) {
            const CString csName = csPrefix + csFound;
            ULONG ulSize = 0;
            CTime time;
            // A listed name whose details cannot be read is passed over; the search goes on with
            // the next.
            if (!MscFileInfoGet(m_csWrkDir + "/" + csName, ulSize, time))
                continue;
            FoundAdd(found, csName, time, UPD_NEXT_FILE_CUR_DIR, -1, fNewest);
        }
    }

    // Entries in found refer to this list by index, so it must stay unchanged until the fetch loop
    // is done.
    std::vector<CString> packages;
    if (dwLocation & UPD_NEXT_FILE_COMMON_BUP) {
        MscFindFileList(m_csWrkDir + "/*.bup", packages, TRUE);
        for (size_t i = 0; i < packages.size(); ++i) {
            CBupArchive common(m_csWrkDir + "/" + packages[i]);
            CString csXml;
            // A package without a readable description is skipped and does not fail the request.
            if (!BupInfoXmlLoad(common, csXml))
                continue;
            CBupInfo description;
            CString csPackType;
            // The checks run left to right, so the type is compared only after the description was
            // loaded and the token read.
            if (description.BufferLoadFrom(csXml, static_cast<uint32_t>(csXml.GetLength())) != ERROR_SUCCESS ||
                description.TokenContentGet(CBupInfo::s_szTokenPackType, 0, csPackType) != ERROR_SUCCESS ||
                csPackType != s_szCommonPackType)
                continue;
            // The index counts all listed packages, skipped ones included: if only the third
            // qualifies, its entries carry 2.
            MembersAdd(common, szFileSpec, fIgnoreCase, found, UPD_NEXT_FILE_COMMON_BUP, static_cast<int32_t>(i),
                       fNewest);
        }
    }

    int iFound = 0;
    for (const CFoundFile& file : found) {
        const PCSTR pszName = file.m_csName;
        bool fOk = false;
        if (file.m_ulLocation == UPD_NEXT_FILE_CUR_DIR) {
            const CString csSrc = m_csWrkDir + "/" + file.m_csName;
            const CString csDst = csDestDir + "/" + file.m_csName;
            fOk = FileCopyInto(csSrc, csDst);
            if (fOk)
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "File '%s' copied to '%s'",
                             static_cast<PCSTR>(csSrc), static_cast<PCSTR>(csDst));
            else
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                             "Could not copy file '%s' to file '%s'", static_cast<PCSTR>(csSrc),
                             static_cast<PCSTR>(csDst));
        } else if (file.m_ulLocation == UPD_NEXT_FILE_COMMON_BUP) {
            // Entries of this location were added with a real index, so the cast does not meet -1.
            const CString& csPackage = packages[static_cast<size_t>(file.m_iPackageIndex)];
            // Opened anew, since the archive object used in the search ended with its loop pass.
            CBupArchive common(m_csWrkDir + "/" + csPackage);
            fOk = common.FileGet(pszName, csDestDir) != FALSE;
            if (fOk)
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                             "Extracted file '%s/%s' from common BUP '%s'", static_cast<PCSTR>(csDestDir), pszName,
                             static_cast<PCSTR>(csPackage));
            else
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                             "Could not extract file '%s' from common BUP '%s' to folder '%s'", pszName,
                             static_cast<PCSTR>(csPackage), static_cast<PCSTR>(csDestDir));
        } else {
            // What remains are members of the selected package, and such entries exist only if
            // current was set to it above.
            fOk = current.FileGet(pszName, csDestDir) != FALSE;
            if (fOk)
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "File '%s/%s' extracted from '%s'",
                             static_cast<PCSTR>(csDestDir), pszName, static_cast<PCSTR>(current.ArchiveNameGet()));
            else
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                             "Could not extract file '%s' from current BUP '%s' to folder '%s'", pszName,
                             static_cast<PCSTR>(current.ArchiveNameGet()), static_cast<PCSTR>(csDestDir));
        }
        // One failed file makes the whole request fail, even if others were delivered before it.
        // Those stay in the transfer folder.
        if (!fOk) {
            iFound = 0;
            break;
        }
        ++iFound;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "iFound=%d", iFound);
    // No match and a failed delivery both end with 0, so the caller cannot tell them apart; the
    // trace can.
    return iFound > 0;
}
