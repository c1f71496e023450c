// The synchronous make command: a BIOS archive and a configuration archive
// are unpacked, a module found for the command combines them, and the folder
// it fills becomes a ".bup" package in the working folder.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "CArchiveWriter.h"
#include "CBupArchive.h"
#include "CBupInfo.h"
#include "CKrnl2Jobs.h"
#include "CProfile.h"
#include "CZoltTrace.h"
#include "Krnl2ModuleSearch.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {
// The folders for the unpacked inputs and the result folder share this prefix, so their names do
// not tell which one is which.
const char* const kTempPrefix = "ReREzir2";
const char* const kModuleProfileDir = "/opt/tallvine/romstride/config";
const uint32_t kMakeInternalError = 0xD0020000u;
const uint32_t kMakeInvalidFile = 0xD0050000u;
// Starting value of the module search, returned unchanged when no candidate is offered. It has to
// count as a failure for MscOvk2Failed, or the make command would go on to package an empty result
// folder.
const uint32_t kNoModuleTried = 0xC1030000u;
const uint32_t kNamePrepareFailed = 31;

// The command's temporary folders hold the unpacked inputs, configuration
// data among them (it may carry passwords): all go on every way out.
class CTempFolders {
public:
    CTempFolders() = default;
    // Not copyable, since a copy would remove the same folders when it goes out of scope, while
    // the other object still counts on them.
    CTempFolders(const CTempFolders&) = delete;
    CTempFolders& operator=(const CTempFolders&) = delete;
    ~CTempFolders()
    {
        // A folder that cannot be removed is traced and the loop goes on, so one failure does not
        // keep the others on disk. The result of the command is not changed by it.
        for (const CString& cs : m_folders) {
            if (!MscTreeRemove(cs))
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "could not remove",
                             "folder='%s'", static_cast<const char*>(cs));
        }
    }
    // Takes over the removal of a folder. An empty path is ignored, because
    // extractZipToTemporaryFolder hands one back when it could make no folder at all.
    void Add(const CString& cs)
    {
        if (!cs.IsEmpty())
            m_folders.push_back(cs);
    }

private:
    std::vector<CString> m_folders;
};

// Empties a folder: a module that failed may have left files in it.
void FolderEmpty(const char* pszFolder)
{
    // A folder that cannot be opened is left as it is without a trace, and the caller is not told.
    DIR* pDir = opendir(pszFolder);
    if (pDir == nullptr)
        return;
    // The names are collected first and the entries removed after closedir, since what readdir
    // returns is not defined for entries that change while the folder is being read.
    std::vector<CString> entries;
    while (struct dirent* pEnt = readdir(pDir)) {
        const CString csName(pEnt->d_name);
        // Without this test ".." would reach MscTreeRemove below as a path to the parent folder.
        if (csName != "." && csName != "..")
            entries.push_back(csName);
    }
    closedir(pDir);
    for (const CString& csName : entries) {
        CString csPath;
        csPath.Format("%s/%s", pszFolder, static_cast<const char*>(csName));
        struct stat st;
        // lstat does not follow links, so a link to a folder is not taken for a folder: remove
        // deletes the link and the tree it points to stays. An entry that has vanished meanwhile
        // is skipped.
        if (lstat(csPath, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            MscTreeRemove(csPath);
        else
            remove(csPath);
    }
}

// Compares without regard to case, so "pack.BUP" counts as having the extension. The length is
// tested first, so a name such as "bup" is turned down before Right(4) is asked for.
bool EndsWithBup(const CString& csName)
{
    return csName.GetLength() >= 4 && csName.Right(4).CompareNoCase(".bup") == 0;
}

}  // namespace

// Runs the make command from start to end and returns 0 or an error code. The steps sit in the
// lambda run, so that its early returns meet at one place where the completed or failed event is
// reported. The temporary folders are removed when this method returns, after that event.
uint32_t CKrnl2Jobs::ExtLocateAndExecuteSynchronousCommand(const CZqCmdLine& cmd)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_csWrkDir='%s', target='%s', binp='%s', cinp='%s'",
                 static_cast<const char*>(cmd.m_csWrkDir), static_cast<const char*>(cmd.m_csTarget),
                 static_cast<const char*>(cmd.m_csBinp), static_cast<const char*>(cmd.m_csCinp));
    // This test comes before any member is changed, so a command without the make option leaves
    // the job's state alone. It also returns without an event.
    if (!cmd.OptionExists(CZqOptions::eMake)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Sorry, only /Make command supported here", " ");
        return kMakeInternalError;
    }
    // Copies: cmd may be m_JobCmdInfo.
    const CString csWrkDir = cmd.m_csWrkDir;
    const CString csBinp = cmd.m_csBinp;
    const CString csCinp = cmd.m_csCinp;
    if (!LogfileNamePrepare(cmd.m_csLogfile))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "LogFilePathPrepare failed", " ");
    m_csWrkDir = csWrkDir;
    // Must be set before run is called: CombinedArchiveFileNamePrepare reads the target as its
    // name pattern and later puts the final file name in its place.
    m_CurArc.m_csName = cmd.m_csTarget;

    // Declared outside the lambdas that capture it by reference, so the folders live until packing
    // is over.
    CTempFolders folders;
    // An input named as an existing file is taken as it stands, else in the working folder.
    auto unpack = [&](const CString& csArchive, CString& csFolder, const char* pszWarning) {
        CString csInput = csArchive;
        if (!MscFileExists(csInput))
            csInput.Format("%s/%s", static_cast<const char*>(csWrkDir), static_cast<const char*>(csArchive));
        const bool fRet = extractZipToTemporaryFolder(csInput, csFolder);
        // Registered before the result is looked at: a failed extraction may leave a folder with
        // part of the files, and that has to go too.
        folders.Add(csFolder);
        if (!fRet)
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", pszWarning, "csInputPath='%s'",
                         static_cast<const char*>(csInput));
        return fRet;
    };
    auto run = [&]() -> uint32_t {
        // The package name is settled before anything is unpacked, so a pattern that cannot be
        // resolved costs no extraction and leaves no folder behind.
        if (!CombinedArchiveFileNamePrepare(csBinp)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "could not prepare combined archive file name", " ");
            return kNamePrepareFailed;
        }
        CString csBiosFolder;
        if (!unpack(csBinp, csBiosFolder, "Can't extract files from BIOS archive"))
            return kMakeInvalidFile;
        CString csConfigFolder;
        if (!unpack(csCinp, csConfigFolder, "Can't extract files"))
            return kMakeInvalidFile;
        CString csResultFolder;
        if (!MscTemporaryFolderMake(m_csTempDir, kTempPrefix, csResultFolder)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "MscTemporaryFolderMake failed",
                         "m_csTempDir='%s'", static_cast<const char*>(m_csTempDir));
            return kMakeInternalError;
        }
        // The result folder is registered only once it has been made, and before the module
        // search, so it is also removed when no module succeeds.
        folders.Add(csResultFolder);
        const uint32_t dwStatus = ExtLocateForMakeCommand(csBiosFolder, csConfigFolder, csResultFolder);
        // The module's own status goes back to the caller as it is, unlike a packing failure,
        // which is turned into kMakeInternalError below.
        if (MscOvk2Failed(dwStatus)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "Couldn't find any 'make command' supporting module", "ret=0x%8.8lx",
                         static_cast<unsigned long>(dwStatus));
            return dwStatus;
        }
        // doTheBupAddFiles answers 0 or 1. The 1 is no status code of this command and is
        // therefore replaced.
        return doTheBupAddFiles(csResultFolder) == 0 ? 0 : kMakeInternalError;
    };
    const uint32_t dwRet = run();
    if (dwRet == 0)
        ReportAnEvent(LOG_INFO, EVT_COMBINED_ARCHIVE_COMPLETED);
    else
        ReportAnEvent(LOG_ERROR, EVT_COMBINED_ARCHIVE_FAILED);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%x", dwRet);
    return dwRet;
}

// Settles the package's path and name from the target, or from the BIOS input when there is no
// target. With working folder "/w" and input "/in/a.zip", the pattern is "/in/a_?no?", its file
// name "a_?no?" gets ".bup", and ReplaceTokens is given "/w/a_?no?.bup". The archive members are
// written only on success; on false they keep their earlier values.
bool CKrnl2Jobs::CombinedArchiveFileNamePrepare(PCTSTR szBiosInput)
{
    CString csPattern = m_CurArc.Name();
    if (csPattern.IsEmpty()) {
        CString csFolder;
        MscPathSplit(szBiosInput, &csFolder, nullptr, nullptr);
        CString csPath;
        // The folder chosen here serves only to build the pattern. It is dropped again below,
        // where just the file name is kept, so a package never lands beside an input that lies
        // outside the working folder.
        if (csFolder.IsEmpty())
            csPath.Format("%s/%s", static_cast<const char*>(m_csWrkDir), szBiosInput != nullptr ? szBiosInput : "");
        else
            csPath = szBiosInput;
        // The input's name less its extension, numbered.
        csPattern.Format("%s_?no?", static_cast<const char*>(csPath.Left(csPath.GetLength() > 4 ? csPath.GetLength() - 4 : 0)));
    }
    // The package is written to the working folder under the pattern's file
    // name, ".bup" added: the number is chosen there, for that name.
    CString csName;
    MscPathSplit(csPattern, nullptr, &csName, nullptr);
    // A target that already ends in ".bup" is kept, so "x.bup" does not become "x.bup.bup".
    if (!EndsWithBup(csName))
        csName += ".bup";
    CString csPackage;
    // With an empty working folder the format below would give "/name", a path in the root folder,
    // so the bare name is used and resolves against the current folder.
    if (m_csWrkDir.IsEmpty())
        csPackage = csName;
    else
        csPackage.Format("%s/%s", static_cast<const char*>(m_csWrkDir), static_cast<const char*>(csName));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path before m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csPackage));
    // The tokens are replaced inside csPackage itself, so from here on it holds the final path.
    if (!m_FileNamePatterns.ReplaceTokens(csPackage)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_FileNamePatterns.ReplaceTokens failed",
                     "path='%s'", static_cast<const char*>(csPackage));
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path after m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csPackage));
    m_csCurArcPath = csPackage;
    m_CurArc.m_ArcType = CArcType::eZipArchive;
    // The name is read back from the finished path, with its tokens resolved. doTheBupAddFiles
    // joins it to m_csWrkDir again, so m_csWrkDir must not change between the two calls.
    MscPathSplit(csPackage, nullptr, &m_CurArc.m_csName, nullptr);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, m_CurArc.Name()='%s'",
                 static_cast<const char*>(m_CurArc.Name()));
    return true;
}

// Unpacks an archive into a new temporary folder and returns true only if its members could be
// listed, there was at least one, and FileGet succeeded for them. The caller owns csFolder in
// either case and must remove it when it is not empty.
bool CKrnl2Jobs::extractZipToTemporaryFolder(PCTSTR szZipPath, CString& csFolder)
{
    const char* pszZip = szZipPath != nullptr ? szZipPath : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "\nszZipPath='%s'", pszZip);
    // Cleared at once, so a path the caller's string held before cannot be mistaken for a folder
    // made here.
    csFolder.Empty();
    bool fRet = false;
    if (!MscTemporaryFolderMake(m_csTempDir, kTempPrefix, csFolder)) {
        // Whatever the failed call left in the string is dropped, as the caller would otherwise
        // register it for removal.
        csFolder.Empty();
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_Ovk.TransferDirPrepare", "m_csTempDir='%s'",
                     static_cast<const char*>(m_csTempDir));
    } else {
        const CBupArchive arc(pszZip);
        std::vector<CString> members;
        // An archive without members counts as a failure, since a module could do nothing with an
        // empty input folder.
        if (!arc.FileFind("*", members, FALSE) || members.empty()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Can't extract any file", "szZipPath='%s'",
                         pszZip);
        } else if (!arc.FileGet(members, csFolder)) {
            // csFolder keeps its path here although the method fails, so that the caller can
            // remove the files already unpacked.
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Can't extract every file",
                         "szZipPath='%s'", pszZip);
        } else {
            fRet = true;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, csCreatedFolder='%s'", MscBoolStr(fRet),
                 static_cast<const char*>(csFolder));
    return fRet;
}

// Offers the candidate modules the two input folders, one module after another, until the search
// ends. The return value is the status of the last module tried: the success, the error that
// stopped the search, or the last refusal when none fitted.
uint32_t CKrnl2Jobs::ExtLocateForMakeCommand(PCTSTR szBiosFolder, PCTSTR szConfigFolder, PCTSTR szResultFolder)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "bios='%s', config='%s', result='%s'",
                 szBiosFolder != nullptr ? szBiosFolder : "", szConfigFolder != nullptr ? szConfigFolder : "",
                 szResultFolder != nullptr ? szResultFolder : "");
    uint32_t dwRet = kNoModuleTried;
    bool fTried = false;
    m_Ovk.m_fInstalled = false;

    // True when the search ends with this candidate: it succeeded, or failed
    // for another reason than "board not supported" or "internal".
    auto tryCandidate = [&](const CString& csPath) -> bool {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "trying '%s'",
                     static_cast<const char*>(csPath));
        // The module gets an empty result folder, whatever an earlier one left there.
        if (fTried)
            FolderEmpty(szResultFolder);
        // Set from the first candidate on, so the emptying above is skipped for that one, whose
        // result folder is still new.
        fTried = true;
        // m_Ovk is pointed at each candidate in turn and is not set back, so after the search it
        // still refers to the last one tried.
        m_Ovk.BinaryPathSet(csPath);
        m_Ovk.ProfileSetFromBinary(kModuleProfileDir);
        // dwRet belongs to the enclosing method and is captured by reference; this is how the
        // status gets out, as the lambda itself answers only whether to stop.
        dwRet = m_Ovk.DoMakeCombinedArchive(szBiosFolder, szConfigFolder, szResultFolder);
        if (!MscOvk2Failed(dwRet))
            return true;
        const uint32_t uReason = MscOvk2Reason(dwRet);
        // If the first module answers "board not supported", this is false and the next one gets
        // its turn. If the second then fails for, say, lack of privileges, this is true and that
        // error is what the caller sees.
        return uReason != OVK2_RSN_BOARD_NOT_SUPPORTED && uReason != OVK2_RSN_INTERNAL;
    };

    NS_ZQKRNL2::ModuleCandidatesOffer(m_pProfile, m_csBinaryDir, tryCandidate);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(dwRet));
    return dwRet;
}

// Packs the module's result folder into the package named by CombinedArchiveFileNamePrepare, which
// has to run first. Returns 0 on success and 1 on failure.
int CKrnl2Jobs::doTheBupAddFiles(PCTSTR szSrcDir)
{
    const char* pszSrc = szSrcDir != nullptr ? szSrcDir : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "szSrcDir='%s', m_csWrkDir='%s'", pszSrc,
                 static_cast<const char*>(m_csWrkDir));
    CString csBupInfo;
    csBupInfo.Format("%s/%s", pszSrc, CBupInfo::s_szFileName);
    // The module must have written this information file. Its absence is found before the target
    // path is looked at, so an existing package is not touched.
    if (!MscFileExists(csBupInfo)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "file '%s' does not exist",
                     static_cast<const char*>(csBupInfo));
        ClientMsgWait(m_dwMsgTimeout, 5, eError, NS_ZQKRNL2::StringResLoad(IDS_ARCHIVE_SKIPPED_NO_BUPINFO));
        ReportAnEvent(LOG_ERROR, EVT_CANT_CREATE_NO_BUPINFO, m_CurArc.Name());
        return 1;
    }
    CString csPackage;
    // The same rule as in CombinedArchiveFileNamePrepare, so that both arrive at the same path.
    if (m_csWrkDir.IsEmpty())
        csPackage = m_CurArc.Name();
    else
        csPackage.Format("%s/%s", static_cast<const char*>(m_csWrkDir), static_cast<const char*>(m_CurArc.Name()));

    // Returns 1, the method's own failure value, so that a caller can report the refusal and leave
    // in one statement.
    auto cantOverwrite = [&](const char* pszWhy) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", pszWhy, "path='%s'",
                     static_cast<const char*>(csPackage));
        ClientMsgWait(m_dwMsgTimeout, 5, eError, NS_ZQKRNL2::StringResLoad(IDS_CANT_OVERWRITE_FILE));
        ReportAnEvent(LOG_ERROR, EVT_CANT_OVERWRITE_FILE, csPackage);
        return 1;
    };
    // Remembered for the end of the method, where a failed Commit is reported as an overwrite
    // problem only if there was a file to replace.
    const bool fExists = MscFileExists(csPackage);
    if (fExists) {
        if (!m_JobCmdInfo.OptionExists(CZqOptions::eOverwrite))
            return cantOverwrite("file already exists but can't be overwritten");
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "file already exists, try to delete it",
                     "path='%s'", static_cast<const char*>(csPackage));
    }

    std::vector<CString> names;
    CString csPattern;
    csPattern.Format("%s/*.*", pszSrc);
    MscFindFileList(csPattern, names, FALSE);
    // Built beside the package and renamed into place: a failure leaves no
    // partly written package and an older one as it was.
    CArchiveWriter writer(csPackage);
    if (!writer.Open()) {
        // The list of names may be empty here, so its first entry is read only after a test.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Error adding file '%s' to archive '%s'",
                     names.empty() ? "" : static_cast<const char*>(names[0]), static_cast<const char*>(csPackage));
        return 1;
    }
    for (const CString& csName : names) {
        CString csFile;
        // The list holds names without their folder, so the path is put together again for each
        // file.
        csFile.Format("%s/%s", pszSrc, static_cast<const char*>(csName));
        if (!writer.Archive().FileAdd(csFile)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Error adding file '%s' to archive '%s'",
                         static_cast<const char*>(csFile), static_cast<const char*>(csPackage));
            // Leaves without Commit, so the files added so far do not appear under the package's
            // name.
            return 1;
        }
    }
    // Commit is the step that gives the package its name. If it fails with no earlier file there,
    // just 1 is returned, without a message to the client from here.
    if (!writer.Commit())
        return fExists ? cantOverwrite("Can't delete file to override") : 1;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", 0);
    return 0;
}
