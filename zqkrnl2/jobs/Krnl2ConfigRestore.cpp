// The configuration restore job: archive scan and selection, confirmations,
// and the module's restore step loop.
#include <vector>

#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "Krnl2JobLoop.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace {


// The action text as information event 2010 and as acknowledged action message.
void ActionReport(CKrnl2Jobs& app, int idText)
{
    // One loaded text serves both outputs, so the event log and the client show the same words.
    const char* pszText = NS_ZQKRNL2::StringResLoad(idText);
    app.ReportAnEvent(CEventLog::LOG_INFO, EVT_TEXT_INFO, pszText);
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eAction, pszText);
}

// Scan and selection into m_CurArc; false when the job ends here.
bool ArchiveSelect(CKrnl2Jobs& app)
{
    // The same text is handed to SelectResultTake, so a failed selection is traced under this
    // function and not under the shared helper.
    static const char kSig[] = "bool ArchiveSelect(CKrnl2Jobs&)";
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "Check and select files ...", " ");
    ActionReport(app, IDS_CHECKING_UPDATE_FILES);
    std::vector<CBupAssessmentEx> candidates;
    // The scan fills candidates, and ScanResultTake then takes the full-update flag off each
    // entry. The selection below must come after that, because it works on the reduced list.
    const CKrnl2Jobs::E_FILE_CHECK eScan =
        app.ConfigurationFilesFindAndCheck(app.m_csWrkDir, app.m_JobCmdInfo.m_csTarget, candidates);
    if (!NS_ZQKRNL2::ScanResultTake(app, eScan, candidates))
        return false;

    ActionReport(app, IDS_SELECTING_FILE);
    // The chosen archive lands in m_CurArc, which is how it reaches the caller: the name, the type
    // and the needed confirmations are read from there afterwards.
    const CKrnl2Jobs::E_FILE_CHECK eSelect = app.ConfigurationFileSelect(app.m_csWrkDir, candidates, app.m_CurArc);
    if (!NS_ZQKRNL2::SelectResultTake(app, eSelect, "ConfigurationFileSelect", kSig))
        return false;
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "Use file", "m_CurArc.m_csName='%s'",
                 static_cast<PCSTR>(app.m_CurArc.m_csName));
    return true;
}

// The reboot that the end of a restore asks for: the feedback words first,
// then the sequence numbers that name a reboot kind.
E_SHUTDOWN RestoreShutDown(const COvk2OperationBase& record, int32_t iSeq, E_SHUTDOWN eCurrent)
{
    // The words are searched anywhere in the feedback, and this one first, so a feedback that
    // holds both gives SD_OP_PENDING.
    if (record.m_sFeedback.find("SD_OP_PENDING") != std::string::npos)
        return SD_OP_PENDING;
    if (record.m_sFeedback.find("SD_ACTIVATE_CHANGES_COLD_BOOT") != std::string::npos)
        return SD_ACTIVATE_CHANGES_COLD_BOOT;
    // Reached only when neither word was found. A feedback word therefore wins over a sequence
    // number that names another reboot kind.
    if (iSeq >= OVK2_SEQ_COLD_BOOT_FIRST && iSeq <= OVK2_SEQ_COLD_BOOT_LAST)
        return SD_ACTIVATE_CHANGES_COLD_BOOT;
    if (iSeq >= OVK2_SEQ_PENDING_FIRST && iSeq <= OVK2_SEQ_PENDING_LAST)
        return SD_OP_PENDING;
    // With no word and a number outside both ranges the kind set before stays in force.
    return eCurrent;
}

// The end rules of the configuration restore: 10000 to 10010 end it with the
// reboot kind they name, -10000 gives up; every later answer is forwarded or,
// when it failed, its status text goes to the event log.
class CRestoreSteps : public NS_ZQKRNL2::CStepPolicy {
public:
    // Both members are references: the policy must not outlive the job, and it sees the record as
    // the last module call left it.
    CRestoreSteps(CKrnl2Jobs& app, COvk2ConfigRestoreInfo& info) : m_app(app), m_info(info) {}
    uint32_t Operation() const override { return OVK2_OP_DO_CONFIGURATION_RESTORE; }
    // The argument false continues a running operation. The start call with true is made by the
    // main loop before StepLoopRun takes over.
    uint32_t StepCall() override { return m_app.m_Ovk.DoConfigurationRestore(false); }
    // StepLoopRun calls this only after an answer that did not fail. The state goes to the client
    // and the requested file is fetched before the end rules are tested, so a step that continues
    // finds its file in the transfer folder if the delivery worked.
    bool StepEnds(uint32_t dwRet) override
    {
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", "iSeq = %d", m_info.m_iSeq);
        m_app.StateInfoSendToClient(dwRet);
        // The main loop set the source path to the transfer folder before the start call, hence
        // false here.
        NS_ZQKRNL2::NextFileServe(m_app, m_info, false);
        const int32_t iSeq = m_info.m_iSeq;
        // 10001 to 10010 end the operation as 10000 does, with the reboot kind they name.
        if (iSeq >= OVK2_SEQ_FINISHED && iSeq <= OVK2_SEQ_PENDING_LAST) {
            m_app.ClientMsgWait(m_app.m_dwMsgTimeout, 10, eInfo,
                                NS_ZQKRNL2::StringResLoad(IDS_RESTORING_CONFIG_COMPLETED));
            // The feedback comes from the action record when there is one, otherwise from the
            // restore record. The sequence number is taken from the restore record in both cases.
            const COvk2OperationBase& record = m_app.m_Ovk.m_pActionInfo != nullptr ? *m_app.m_Ovk.m_pActionInfo : m_info;
            m_app.m_eShutDown = RestoreShutDown(record, iSeq, m_app.m_eShutDown);
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", "iSeq=%d, m_eShutDown=%s", iSeq,
                         EShutDonw2Str(m_app.m_eShutDown));
            return true;
        }
        // The loop ends here with a status that is no failure, so this outcome shows in m_iSeq
        // alone. That is why DoTheConfigurationRestore hands both the status and the sequence
        // number to JobSucceeded.
        if (iSeq == OVK2_SEQ_FAILED) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "OEM module cancled operation", "iSeq='%d'", iSeq);
            // A reboot kind left from earlier is dropped, since the operation was given up.
            m_app.m_eShutDown = SD_NO;
            return true;
        }
        return false;
    }
    // Runs after each StepCall but not after the start call, whose failure the main loop forwards
    // itself.
    void AnswerTake(uint32_t dwRet) override
    {
        std::string sRecord;
        g_trc.OutTVBigRaw(TRC_LEVEL_VERBOSE, "Result of m_Ovk.DoConfigurationRestore", m_info.ToString(sRecord));
        if (!MscOvk2Failed(dwRet)) {
            m_app.StateInfoSendToClient(dwRet);
        } else {
            // An empty status text would give an event without content, so none is written; the
            // trace below still records the status.
            if (!m_info.m_sStatusInfo.empty())
                m_app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_TEXT_ERROR, m_info.m_sStatusInfo.c_str());
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "Call to m_Ovk.DoConfigurationRestore() returned ERROR",
                         "dwRet=0x%X", dwRet);
        }
    }

private:
    // Names the main loop, so the lines traced during the steps appear under the function that
    // runs them.
    static constexpr const char* kSig = "DWORD CKrnl2Jobs::DoTheConfigurationRestoreMainLoop()";
    CKrnl2Jobs& m_app;
    COvk2ConfigRestoreInfo& m_info;
};

}  // namespace

// With fCheckNSelect the archive is searched and chosen here; without it the caller must have
// filled m_CurArc. ERROR_GEN_FAILURE means that the job stopped before the module's restore was
// started. Once the main loop has run the return is ERROR_SUCCESS whatever came out, and the
// outcome is told through events, client messages and MadeChangesNote.
DWORD CKrnl2Jobs::DoTheConfigurationRestore(bool fCheckNSelect)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fCheckNSelect=%s", MscBoolStr(fCheckNSelect));
    ReportAnEvent(LOG_INFO, EVT_TEXT_INFO, NS_ZQKRNL2::EventMsgLoad(EVT_UPDATING_CONFIG_DATA));
    // Tested before the scan, so a module without this ability costs no archive search.
    if (!m_Ovk.m_OemInfo.m_fConfigurationRestore) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "module does not support system configuration data update", " ");
        NS_ZQKRNL2::JobErrorReport(*this, NS_ZQKRNL2::StringResLoad(IDS_CONFIG_RESTORE_NOT_SUPPORTED));
        return ERROR_GEN_FAILURE;
    }
    CConfirmFlags given;
    ConfirmationsFromCmdLine(given);
    if (fCheckNSelect) {
        if (!ArchiveSelect(*this))
            return ERROR_GEN_FAILURE;
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Use preselected file", "name='%s'",
                     static_cast<PCSTR>(m_CurArc.m_csName));
        ClientMsgWait(m_dwMsgTimeout, 5, eBiosFileVersion, "");
        // The preselected path skips the checks of ArchiveSelect, so an archive without a known
        // type has to be stopped here.
        if (m_CurArc.m_ArcType == CArcType::eNone) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "Preselected file type is unknown ... break!", " ");
            ReportAnEvent(LOG_ERROR, EVT_CONFIG_RESTORE_FAILED);
            return ERROR_GEN_FAILURE;
        }
    }
    // This points at the text of m_CurArc.m_csName and is used again after the restore, so that
    // name must not change in between.
    const PCSTR pszName = m_CurArc.m_csName;
    ReportAnEvent(LOG_INFO, EVT_CURRENT_FILE, pszName);
    ClientMsgWait(m_dwMsgTimeout, 5, eFileName, pszName);

    // Asked before the transfer folder is created, so a refusal leaves nothing to remove.
    if (!NS_ZQKRNL2::MissingConfirmationsRequest(*this, given, __PRETTY_FUNCTION__))
        return ERROR_GEN_FAILURE;
    if (!m_Ovk.TransferDirPrepare(m_csTempDir)) {
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CANT_CREATE_DIRECTORY));
        return ERROR_GEN_FAILURE;
    }
    ActionReport(*this, IDS_RESTORING_CONFIG);
    // No return may stand between this call and TransferDirRemove, or the transfer folder would
    // stay behind after a failed restore.
    const uint32_t dwStatus = DoTheConfigurationRestoreMainLoop();
    m_Ovk.TransferDirRemove();

    const int32_t iSeq = m_Ovk.m_ConfigRestoreInfo.m_iSeq;
    if (JobSucceeded(dwStatus, iSeq)) {
        ReportAnEvent(LOG_INFO, EVT_CONFIG_DATA_UPDATED, pszName);
    } else {
        // With the extended status option the client first gets the module's own status text, then
        // the general failure reason.
        if (m_JobCmdInfo.OptionExists(CZqOptions::eExtendedStatus))
            ClientMsgWait(m_dwMsgTimeout, 1, eError, m_Ovk.m_ConfigRestoreInfo.m_sStatusInfo.c_str());
        JobFailureReasonReport(dwStatus, s_RestoreFailureTexts, s_nRestoreFailureTexts, IDS_RESTORING_CONFIG_FAILED);
        ReportAnEvent(LOG_ERROR, EVT_TEXT_ERROR, NS_ZQKRNL2::StringResLoad(IDS_RESTORING_CONFIG_FAILED));
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "DoConfigurationRestore returned error 0x%8.8x", dwStatus);
    }
    MadeChangesNote(dwStatus, iSeq);
    return ERROR_SUCCESS;
}

// Prepares the module's restore record, makes the start call and lets StepLoopRun make the others
// with the rules of CRestoreSteps. The result is the last status; the caller reads the sequence
// number from the record.
DWORD CKrnl2Jobs::DoTheConfigurationRestoreMainLoop()
{
    CString csOptions;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_JobCmdInfo.m_Options={%s}",
                 m_JobCmdInfo.m_Options.ToString(csOptions));
    COvk2ConfigRestoreInfo& info = m_Ovk.m_ConfigRestoreInfo;
    const COptionSet& options = m_JobCmdInfo.m_Options;
    NS_ZQKRNL2::AreaOptionsTake(options, info);
    info.m_sSourcePath = static_cast<PCSTR>(m_Ovk.m_csTransferDir);
    // The record belongs to m_Ovk and outlives a job, so the number of an earlier run must be
    // replaced before the start call.
    info.m_iSeq = OVK2_SEQ_START;

    uint32_t dwRet = m_Ovk.DoConfigurationRestore(true);
    // After a failed start StepLoopRun returns at once without asking the policy, so the client
    // would not hear of the failure without this line.
    if (MscOvk2Failed(dwRet))
        StateInfoSendToClient(dwRet);
    // The start call carries the password the record held before.
    if (m_JobCmdInfo.OptionExists(CZqOptions::ePwd))
        info.m_sPassword = static_cast<PCSTR>(m_JobCmdInfo.m_csPassword);

    CRestoreSteps steps(*this, info);
    dwRet = NS_ZQKRNL2::StepLoopRun(*this, steps, dwRet);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "dwRet=%u", dwRet);
    return dwRet;
}
