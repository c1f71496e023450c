// The configuration backup job: the module writes the backup into its transfer
// folder, the server packs that folder into a ".nvux" archive.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CArchiveWriter.h"
#include "CBupArchive.h"
#include "CBupInfo.h"
#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "Krnl2JobLoop.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {

// What "which zip" answers, without a shell: an executable regular file named
// zip in one of the folders of PATH (the default search path when PATH is unset).
bool ZipProgramFound()
{
    // An unset PATH and an empty one differ: unset gives the default folders, while an empty
    // string is searched as one empty entry, the current folder.
    const char* pszPath = getenv("PATH");
    CString csPath(pszPath != nullptr ? pszPath : "/bin:/usr/bin");
    int nStart = 0;
    // The test allows nStart to equal the length, so that an empty last entry is still seen.
    // "/bin:" has length 5: the first round ends at the colon at 4 and sets nStart to 5, and the
    // second round finds the empty entry. For "/bin:/usr/bin", of length 13, nStart becomes 5 and
    // then 14, which ends the loop.
    while (nStart <= csPath.GetLength()) {
        int nEnd = csPath.Find(":", nStart);
        if (nEnd < 0)
            nEnd = csPath.GetLength();
        CString csDir = csPath.Mid(nStart, nEnd - nStart);
        // An empty entry in PATH stands for the current folder. Left empty, it would make the
        // candidate "/zip" in the root folder.
        if (csDir.IsEmpty())
            csDir = ".";
        CString csCandidate;
        csCandidate.Format("%s/zip", static_cast<const char*>(csDir));
        struct stat st;
        // stat follows links, so a link to an executable is accepted. The test for a regular file
        // is needed because a folder named zip can pass the X_OK check as well.
        if (stat(csCandidate, &st) == 0 && S_ISREG(st.st_mode) && access(csCandidate, X_OK) == 0)
            return true;
        nStart = nEnd + 1;
    }
    return false;
}

// A name the module answers for the archive is a plain file name.
bool ArchiveNameIsPlain(const std::string& sName)
{
    // The name is later appended to the archive's folder, so a slash in it could lead to another
    // folder: "x/a.nvux" and ".." are refused, while "a..b" passes, since dots matter only when
    // they are the whole name.
    return !sName.empty() && sName.find('/') == std::string::npos && sName != "." && sName != "..";
}

// The end rules of the configuration backup: 10000 packs the archive, 10001
// to 10010 leave a reboot of the kind they name, -10000 gives up; an archive
// name the module changes must stay a plain name and be confirmed again when
// it names an existing file.
class CBackupSteps : public NS_ZQKRNL2::CStepPolicy {
public:
    // Keeps references only, so the job, the record, the flags and fDone must outlive this object.
    // fDone is how the result gets back to DoTheConfigurationBackup, which reads it after the
    // loop.
    CBackupSteps(CKrnl2Jobs& app, COvk2ConfigBackInfo& rec, const CConfirmFlags& given, bool& fDone)
        : m_app(app), m_rec(rec), m_given(given), m_fDone(fDone)
    {
    }
    uint32_t Operation() const override { return OVK2_OP_DO_CONFIGURATION_BACKUP; }
    // The steps after the first one, hence false as first argument. DoTheConfigurationBackup makes
    // the opening call itself, with true.
    uint32_t StepCall() override { return m_app.m_Ovk.DoConfigurationBackup(false, false); }
    void AnswerTake(uint32_t dwRet) override { m_app.StateInfoSendToClient(dwRet); }
    void LimitReached() override { m_app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_CONFIG_BACKUP_FAILED); }
    // Judges one step by the record and not by the status: true ends the loop, false asks for
    // another step. A changed archive name is dealt with before the sequence number, so that a
    // module which renames the archive in its last step still gets it packed under the new name.
    bool StepEnds(uint32_t /*dwRet*/) override
    {
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", "iSeq = %d", m_rec.m_iSeq);
        // The comparison ignores case, so a name that differs only in upper and lower case is no
        // change and the old spelling stays in use.
        if (m_app.m_CurArc.Name().CompareNoCase(m_rec.m_sDestName.c_str()) != 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Internal", "OEM module has changed archive name",
                         "old name='%s', new name='%s'", static_cast<const char*>(m_app.m_CurArc.Name()),
                         m_rec.m_sDestName.c_str());
            if (!ArchiveNameIsPlain(m_rec.m_sDestName)) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "archive name refused",
                             "name='%s' is no plain file name", m_rec.m_sDestName.c_str());
                // The record gets the old name back and the backup goes on. Otherwise the same
                // refused name would turn up as a change again at the next step.
                m_rec.m_sDestName = static_cast<const char*>(m_app.m_CurArc.Name());
            } else {
                // Renamed in the folder the archive was prepared for, which need
                // not be the working folder when the target names another.
                CString csFolder;
                MscPathSplit(m_app.m_csCurArcPath, &csFolder, nullptr, nullptr);
                // Name and path are changed together: DoTheNvuxAddFiles writes to the path but
                // uses the name when it reports a missing information file.
                m_app.m_CurArc.m_csName = m_rec.m_sDestName.c_str();
                m_app.m_csCurArcPath = csFolder + m_rec.m_sDestName.c_str();
                m_app.ClientMsgWait(m_app.m_dwMsgTimeout, 5, eFileName,
                                    static_cast<const char*>(m_app.m_CurArc.Name()));
                // The new name may name an archive that the confirmations did not cover.
                if (MscFileExists(m_app.m_csCurArcPath) && !m_given.IsSet(CConfirmFlags::CF_OVERWRITE)) {
                    m_app.m_CurArc.m_confirmflags.Add(CConfirmFlags::CF_OVERWRITE);
                    // The request is only sent here and its answer is not used. The job ends at
                    // this point with fDone still false, so nothing is packed and the existing
                    // archive stays.
                    m_app.ConfirmationsRequest(CConfirmFlags(CConfirmFlags::CF_OVERWRITE));
                    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "Confirmation(s) missing",
                                 "BiosOverwrite/FileOverwrite for '%s'",
                                 static_cast<const char*>(m_app.m_csCurArcPath));
                    m_app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
                    return true;
                }
            }
        }
        // The archive is packed inside the loop, while the transfer folder still exists;
        // DoTheConfigurationBackup may remove that folder once the loop is over.
        if (m_rec.m_iSeq == OVK2_SEQ_FINISHED) {
            if (!m_app.DoTheNvuxAddFiles(m_app.m_Ovk.m_csTransferDir)) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "DoTheNvuxAddFiles(...) failed", "folder='%s'",
                             static_cast<const char*>(m_app.m_Ovk.m_csTransferDir));
                m_app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
            } else {
                m_app.ReportAnEvent(CEventLog::LOG_INFO, EVT_CONFIG_BACKUP_COMPLETED);
                // Set only after packing has succeeded, so a backup that could not be stored does
                // not count as a change.
                m_fDone = true;
            }
            return true;
        }
        if (m_rec.m_iSeq >= OVK2_SEQ_COLD_BOOT_FIRST && m_rec.m_iSeq <= OVK2_SEQ_COLD_BOOT_LAST) {
            // This value also makes DoTheConfigurationBackup keep the transfer folder. No archive
            // is packed on this way out.
            m_app.m_eShutDown = SD_ACTIVATE_CHANGES_COLD_BOOT;
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "Restart no longer supported", "iSeq=%d", m_rec.m_iSeq);
            m_fDone = true;
            return true;
        }
        if (m_rec.m_iSeq >= OVK2_SEQ_PENDING_FIRST && m_rec.m_iSeq <= OVK2_SEQ_PENDING_LAST) {
            // As with the cold boot, the loop ends without an archive, and fDone is set because
            // the module has left an operation open.
            m_app.m_eShutDown = SD_OP_PENDING;
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Internal", "Preserving restart info is no longer supported",
                         "iSeq=%d", m_rec.m_iSeq);
            m_fDone = true;
            return true;
        }
        if (m_rec.m_iSeq == OVK2_SEQ_FAILED) {
            m_app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
            // Clears any shutdown kind noted earlier, which lets the transfer folder be removed
            // after the loop.
            m_app.m_eShutDown = SD_NO;
            return true;
        }
        // Any other sequence number means the module has more to do, so the loop makes its next
        // step.
        return false;
    }

private:
    // Traces from the steps carry the job method's signature, as __PRETTY_FUNCTION__ would name
    // StepEnds of this class here.
    static constexpr const char* kSig = "void CKrnl2Jobs::DoTheConfigurationBackup()";
    CKrnl2Jobs& m_app;
    COvk2ConfigBackInfo& m_rec;
    const CConfirmFlags& m_given;
    bool& m_fDone;
};

}  // namespace

// Runs the backup in a fixed order: check the requirements, settle the archive name, obtain
// confirmations, make the transfer folder, open the operation, then let CBackupSteps judge each
// further step. The method returns nothing; the outcome shows in the messages, the events,
// m_eShutDown and m_fMadeChanges.
void CKrnl2Jobs::DoTheConfigurationBackup()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    // Tested before any state is changed, so a system without the program gets a message and
    // nothing has to be undone.
    if (!ZipProgramFound()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "zip utility not found", " ");
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_ZIP_MISSING));
        return;
    }
    if (!m_Ovk.m_OemInfo.m_fConfigurationBackup) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "module does not support configuration backup",
                     " ");
        ReportAnEvent(LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CONFIG_BACKUP_NOT_SUPPORTED));
        return;
    }
    // A command without a working folder leaves the one the job already has.
    if (!m_JobCmdInfo.m_csWrkDir.IsEmpty())
        m_csWrkDir = m_JobCmdInfo.m_csWrkDir;
    // A usable path is needed from here on: it is tested for an existing file, taken apart when
    // the module renames the archive, and written to at the end.
    if (!ConfigurationArchiveFileNamePrepare() || m_csCurArcPath.IsEmpty()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "could not prepare configuration archive file name", " ");
        ReportAnEvent(LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CONFIG_BACKUP_FAILED));
        return;
    }
    ClientMsgWait(m_dwMsgTimeout, 5, eFileName, static_cast<const char*>(m_CurArc.Name()));

    CConfirmFlags given;
    ConfirmationsFromCmdLine(given);
    // An archive of that name would be replaced, so overwriting joins the confirmations needed.
    // The test must come before the missing ones are worked out below.
    if (MscFileExists(m_csCurArcPath))
        m_CurArc.m_confirmflags.Add(CConfirmFlags::CF_OVERWRITE);
    if (m_Ovk.m_OemInfo.m_fProgressInfo)
        ClientMsgWait(m_dwMsgTimeout, 10, eProgress, 0);
    // What is needed and not yet given. If the bits 0110 are needed and 0010 was given, 0100 is
    // left to ask for.
    const CConfirmFlags missing(m_CurArc.m_confirmflags.Get() & ~given.Get());
    if (!ConfirmationsRequest(missing)) {
        CString csMissing;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Confirmation(s) missing", "%s",
                     missing.ToString(csMissing));
        return;
    }
    // The folder is made only after the confirmations, so the returns above have none to remove.
    if (!m_Ovk.TransferDirPrepare(m_csTempDir)) {
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CANT_CREATE_DIRECTORY));
        return;
    }

    // A reference to the record inside m_Ovk, not a copy: what is written here is what the steps
    // read.
    COvk2ConfigBackInfo& rec = m_Ovk.m_ConfigBackInfo;
    const bool fDebugCodeArea = m_JobCmdInfo.OptionExists(CZqOptions::eDebugCodeArea);
    uint32_t dwRet = m_Ovk.DoConfigurationBackup(true, fDebugCodeArea);
    // A failed first call does not leave the method. Its status is handed to StepLoopRun, and the
    // code after the loop does the cleaning up and reporting.
    if (!MscOvk2Failed(dwRet)) {
        StateInfoSendToClient(dwRet);
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "First call to m_Ovk.DoConfigurationBackup() failed",
                     "ret=0x%X\nSeq=%d\nPart='%s'\nStatus='%s'\nFeedback='%s'", dwRet, rec.m_iSeq,
                     rec.m_sPartInfo.c_str(), rec.m_sStatusInfo.c_str(), rec.m_sFeedback.c_str());
    }
    rec.m_sDestPath = static_cast<const char*>(m_Ovk.m_csTransferDir);
    // Has to match the current archive name before the loop starts, or the first StepEnds would
    // take the difference for a rename by the module.
    rec.m_sDestName = static_cast<const char*>(m_CurArc.Name());
    rec.m_fExtendedStatus = m_JobCmdInfo.OptionExists(CZqOptions::eExtendedStatus);
    rec.m_fForceCapsuleOnDisk = m_JobCmdInfo.OptionExists(CZqOptions::eForceCapsuleOnDisk);
    rec.m_fForceCapsulePost = m_JobCmdInfo.OptionExists(CZqOptions::eForceCapsulePost);
    rec.m_fForceRuntime = m_JobCmdInfo.OptionExists(CZqOptions::eForceRuntime);
    rec.m_fDebugCodeArea = fDebugCodeArea;

    // Made changes: an archive was written or the module left an operation
    // pending; a backup that was not packed changed nothing.
    bool fDone = false;
    CBackupSteps steps(*this, rec, given, fDone);
    // The loop's status replaces that of the first call, and the rest of the method relies on it
    // alone.
    dwRet = NS_ZQKRNL2::StepLoopRun(*this, steps, dwRet);
    StateInfoSendToClient(dwRet);

    // A pending reboot needs the module's data after the reboot: its folder stays.
    if (m_eShutDown != SD_OP_PENDING && m_eShutDown != SD_ACTIVATE_CHANGES_COLD_BOOT) {
        // Reached after success and failure alike, so the module's unpacked configuration data
        // does not stay behind when no reboot is due.
        m_Ovk.TransferDirRemove();
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "transfer folder kept for the reboot",
                     "folder='%s'", static_cast<const char*>(m_Ovk.m_csTransferDir));
    }

    if (!MscOvk2Failed(dwRet)) {
        // The flag is only ever set here and never cleared, so a change noted earlier in the job
        // is kept. A good status alone is not enough: a loop that ended at an unconfirmed
        // overwrite leaves fDone false.
        if (fDone)
            m_fMadeChanges = true;
    } else {
        if (MscOvk2Reason(dwRet) == OVK2_RSN_INSUFFICIENT_PRIVILEGES)
            ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_ACCESS_DENIED));
        ReportAnEvent(LOG_ERROR, EVT_CONFIG_BACKUP_FAILED);
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "returned error 0x%8.8x", dwRet);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, m_fMadeChanges=%s",
                 static_cast<unsigned long>(dwRet), MscBoolStr(m_fMadeChanges));
}

// Packs a folder into the archive at m_csCurArcPath and returns whether it is in place under that
// name. Failures are reported to the client from here, and StepEnds adds the event that the backup
// as a whole has failed.
bool CKrnl2Jobs::DoTheNvuxAddFiles(PCTSTR szFolder)
{
    const char* pszFolder = szFolder != nullptr ? szFolder : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "Directory='%s'", pszFolder);
    CString csBupInfo;
    csBupInfo.Format("%s/%s", pszFolder, CBupInfo::s_szFileName);
    // Without the information file no archive is begun, and an older one of the same name is not
    // touched.
    if (!MscFileExists(csBupInfo)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "could not find file '%s'",
                     static_cast<const char*>(csBupInfo));
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_ARCHIVE_SKIPPED_NO_BUPINFO));
        ReportAnEvent(LOG_ERROR, EVT_CANT_CREATE_BUPINFO_MISSING, m_CurArc.Name());
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Destination file='%s'",
                 static_cast<const char*>(m_csCurArcPath));
    std::vector<CString> names;
    CString csPattern;
    csPattern.Format("%s/*", pszFolder);
    MscFindFileList(csPattern, names, FALSE);

    // Built beside the archive and renamed into place: an older archive of the
    // same name is replaced whole, and a failure leaves it as it was.
    CArchiveWriter writer(m_csCurArcPath);
    // fRet guards each step that follows. After a failure the rest is skipped and control runs
    // down to the common report near the end, rather than returning early.
    bool fRet = writer.Open();
    for (size_t i = 0; fRet && i < names.size(); ++i) {
        CString csFile;
        csFile.Format("%s/%s", pszFolder, static_cast<const char*>(names[i]));
        const BOOL fAdded = writer.Archive().FileAdd(csFile);
        uint32_t ulMember = 0;
        CTime time;
        // The member is looked up again after it was added, to learn the size the archive holds
        // for it. If the lookup fails, the size is reset to 0, since the variable may have been
        // changed by then.
        if (!writer.Archive().FileInfoGet(names[i], ulMember, time))
            ulMember = 0;
        const int32_t lFile = MscFileSize(csFile);
        // A member smaller than its file counts as cut short: 0 against a file of 512 bytes fails,
        // while an empty file passes with 0 against 0. Both sides are widened to 64 bits, so that
        // the signed and the unsigned value compare correctly.
        if (!fAdded || lFile < 0 || static_cast<int64_t>(ulMember) < static_cast<int64_t>(lFile)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not create BUP",
                         "file='%s', member '%s'", static_cast<const char*>(m_csCurArcPath),
                         static_cast<const char*>(names[i]));
            fRet = false;
        }
    }
    // The archive holds the machine's configuration data: for root alone,
    // whatever the umask, before its name appears.
    if (fRet && chmod(writer.TempPathGet(), S_IRUSR | S_IWUSR) != 0) {
        // The mode is set on the temporary file, so the archive already has it when Commit gives
        // it its final name. If it cannot be set, the archive is given up rather than stored with
        // wider access.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "chmod failed", "'%s': errno %d",
                     static_cast<const char*>(writer.TempPathGet()), errno);
        fRet = false;
    }
    // Tried only when all files were added and the mode is set; otherwise the archive's name is
    // left alone.
    if (fRet && !writer.Commit())
        fRet = false;
    // One report serves failures in opening, adding, setting the mode and committing, so the
    // client gets a single message whichever step went wrong.
    if (!fRet) {
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CANT_CREATE_BUP));
        ReportAnEvent(LOG_ERROR, EVT_STORE_ERROR, m_csCurArcPath);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(fRet));
    return fRet;
}
