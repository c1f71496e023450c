// The BIOS update job: package scan and selection, confirmations, and the
// module's step loop with progress forwarding and next-file delivery.
#include <string>
#include <vector>

#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "Krnl2JobLoop.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace {

// Runs a BIOS update from the capability test to the final shutdown choice. DoTheBiosUpdate
// prepares the transfer folder, lets BiosUpdateRun scan, select, confirm and start the module
// operation, and removes the folder afterwards. The main loop fills the update record in m_Ovk,
// makes the start call and gives a CBiosUpdateSteps object to the shared step loop, which works on
// the same record. The outcome travels in two values, the returned status and the record's m_iSeq,
// and both are needed to tell success from failure.
enum : int {
    IDS_UPDATING_SYSTEM_BIOS = 1050,
    IDS_BIOS_UPDATE_FAILED = 1053,
    IDS_BIOS_UPDATE_NOT_SUPPORTED = 1063,
};

// A module whose failed update had the firmware write part of the flash says
// so in the feedback of its last answer; the user must not restart into it.
void FlashPartlyWrittenWarn(CKrnl2Jobs& app)
{
    const COvk2OperationBase* pRecord = app.m_Ovk.m_pActionInfo;
    // Without a record, or without the text in its feedback, there is nothing to warn about. The
    // constant searched for is also the wording sent to the client and the event log.
    if (pRecord == nullptr || pRecord->m_sFeedback.find(OVK2_TEXT_FLASH_PARTLY_WRITTEN) == std::string::npos)
        return;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "%s", OVK2_TEXT_FLASH_PARTLY_WRITTEN);
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eWarning, OVK2_TEXT_FLASH_PARTLY_WRITTEN);
    app.ReportAnEvent(CEventLog::LOG_WARNING, EVT_TEXT_WARNING, OVK2_TEXT_FLASH_PARTLY_WRITTEN);
}

// From the package scan to the outcome of the module operation; the transfer
// folder is ready.
uint32_t BiosUpdateRun(CKrnl2Jobs& app, const CConfirmFlags& given)
{
    // Handed to the helpers as the function name for their traces, so it has to be changed by hand
    // together with the signature.
    static const char kSig[] = "uint32_t BiosUpdateRun(CKrnl2Jobs&, const CConfirmFlags&)";
    app.ReportAnEvent(CEventLog::LOG_INFO, EVT_CHECKING_UPDATE_FILES);
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eAction, NS_ZQKRNL2::StringResLoad(IDS_CHECKING_UPDATE_FILES));
    std::vector<CBupAssessmentEx> candidates;
    const CKrnl2Jobs::E_FILE_CHECK eScan =
        app.UpdateFilesFindAndCheck(app.m_csWrkDir, app.m_JobCmdInfo.m_csTarget, candidates);
    if (!NS_ZQKRNL2::ScanResultTake(app, eScan, candidates))
        return ERROR_GEN_FAILURE;

    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eAction, NS_ZQKRNL2::StringResLoad(IDS_SELECTING_FILE));
    // The winner is copied into m_CurArc. For a package it accepts, UpdateFileSelect also repeats
    // the module check, which leaves m_Ovk.m_BupInfo describing that package; StepEnds later reads
    // the power states from there.
    const CKrnl2Jobs::E_FILE_CHECK eSelect = app.UpdateFileSelect(app.m_csWrkDir, candidates, app.m_CurArc);
    if (!NS_ZQKRNL2::SelectResultTake(app, eSelect, "UpdateFileSelect", kSig))
        return ERROR_GEN_FAILURE;

    const PCSTR pszName = app.m_CurArc.m_csName;
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "Use file", "'%s'", pszName);
    app.ReportAnEvent(CEventLog::LOG_INFO, EVT_CURRENT_FILE, pszName);
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eFileName, pszName);

    // Stands after the selection and before the first update call, so a refusal here ends the job
    // with no module operation started.
    if (!NS_ZQKRNL2::MissingConfirmationsRequest(app, given, kSig))
        return ERROR_GEN_FAILURE;

    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eAction, NS_ZQKRNL2::StringResLoad(IDS_UPDATING_SYSTEM_BIOS));
    uint32_t dwStatus = 0;
    int32_t iSeq = 0;
    // Each loop has its own record, so iSeq must come from the record of the loop that ran.
    // Reading the other one would pair this status with a foreign sequence number in the success
    // test.
    if (app.m_JobCmdInfo.is_anything_besides_BiosCodeArea_selected()) {
        dwStatus = app.DoTheConfigurationRestoreMainLoop();
        iSeq = app.m_Ovk.m_ConfigRestoreInfo.m_iSeq;
    } else {
        dwStatus = app.DoTheBiosUpdateMainLoop();
        iSeq = app.m_Ovk.m_UpdateInfo.m_iSeq;
    }
    app.MadeChangesNote(dwStatus, iSeq);
    if (CKrnl2Jobs::JobSucceeded(dwStatus, iSeq))
        return ERROR_SUCCESS;
    // The detail text needs both the option and a record; m_pActionInfo may be null, and then just
    // the general failure report follows.
    if (app.m_JobCmdInfo.OptionExists(CZqOptions::eExtendedStatus) && app.m_Ovk.m_pActionInfo != nullptr)
        app.ClientMsgWait(app.m_dwMsgTimeout, 1, eError, app.m_Ovk.m_pActionInfo->m_sStatusInfo.c_str());
    app.JobFailureReasonReport(dwStatus, CKrnl2Jobs::s_BiosUpdateFailureTexts, CKrnl2Jobs::s_nBiosUpdateFailureTexts,
                               IDS_BIOS_UPDATE_FAILED);
    app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_BIOS_UPDATE_ERROR);
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "", "DoBiosUpdate returned error 0x%8.8x", dwStatus);
    FlashPartlyWrittenWarn(app);
    return ERROR_SUCCESS;
}

// The end rules of the BIOS update: 10000 finishes (a reboot unless the
// package's power states say otherwise), 10001 to 10010 leave a reboot of the
// kind they name, -10000 gives up.
class CBiosUpdateSteps : public NS_ZQKRNL2::CStepPolicy {
public:
    // Both references are kept, so the application object and the record must outlive this object.
    // The main loop creates it as a local and uses it for one operation.
    CBiosUpdateSteps(CKrnl2Jobs& app, COvk2UpdateInfo& info) : m_app(app), m_info(info) {}
    uint32_t Operation() const override { return OVK2_OP_DO_BIOS_UPDATE; }
    uint32_t StepCall() override { return m_app.m_Ovk.DoBiosUpdate(false); }
    // Forwards the state and serves the next file before judging the sequence number, so the
    // client also hears of the step that ends the operation. True is returned for the finishing,
    // reboot and failure numbers, false for all others.
    bool StepEnds(uint32_t dwRet) override
    {
        static const char kSig[] = "uint32_t CKrnl2Jobs::DoTheBiosUpdateMainLoop()";
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", "state = %d", m_info.m_iSeq);
        m_app.StateInfoSendToClient(dwRet);
        NS_ZQKRNL2::NextFileServe(m_app, m_info, true);
        // Read after NextFileServe, which is handed the same record, so the rules below judge the
        // number as it stands once the file has been served.
        const int32_t iSeq = m_info.m_iSeq;
        const unsigned int uPowerStates =
            static_cast<e_powerstates>(m_app.m_Ovk.m_BupInfo.m_PowerStatesAfterBiosUpdate);
        if (iSeq == OVK2_SEQ_FINISHED) {
            // The plain restart is the fallback for when PowerStatesSet answers false; on true,
            // m_eShutDown is not touched here.
            if (!m_app.PowerStatesSet(uPowerStates, 0))
                m_app.m_eShutDown = SD_ACTIVATE_CHANGES;
            m_app.ReportAnEvent(CEventLog::LOG_INFO, EVT_BIOS_UPDATED, m_app.CurArcPathGet());
            return true;
        }
        if (iSeq >= OVK2_SEQ_COLD_BOOT_FIRST && iSeq <= OVK2_SEQ_PENDING_LAST) {
            // The range is split at OVK2_SEQ_COLD_BOOT_LAST: 10001 asks for a cold boot, while
            // 10010, the upper end, leaves the operation pending.
            m_app.m_eShutDown = iSeq <= OVK2_SEQ_COLD_BOOT_LAST ? SD_ACTIVATE_CHANGES_COLD_BOOT : SD_OP_PENDING;
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Internal", "Preserving restart info is no longer supported", " ");
            return true;
        }
        if (iSeq == OVK2_SEQ_FAILED) {
            m_app.PowerStatesSet(uPowerStates, 0);
            // Has to follow PowerStatesSet, so that SD_NO stands whatever that call chose.
            m_app.m_eShutDown = SD_NO;
            return true;
        }
        return false;
    }

private:
    CKrnl2Jobs& m_app;
    COvk2UpdateInfo& m_info;
};

}  // namespace

uint32_t CKrnl2Jobs::DoTheBiosUpdate()
{
    ReportAnEvent(LOG_INFO, EVT_UPDATING_BIOS);
    if (!m_Ovk.m_OemInfo.m_fBiosUpdate) {
        NS_ZQKRNL2::JobErrorReport(*this, NS_ZQKRNL2::StringResLoad(IDS_BIOS_UPDATE_NOT_SUPPORTED));
        return ERROR_GEN_FAILURE;
    }
    CConfirmFlags given;
    ConfirmationsFromCmdLine(given);
    if (!m_Ovk.TransferDirPrepare(m_csTempDir)) {
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_CANT_CREATE_DIRECTORY));
        return ERROR_GEN_FAILURE;
    }
    const uint32_t dwRet = BiosUpdateRun(*this, given);
    // One removal covers every return of BiosUpdateRun. A return added between TransferDirPrepare
    // and this line would leave the folder behind.
    m_Ovk.TransferDirRemove();
    return dwRet;
}

uint32_t CKrnl2Jobs::DoTheBiosUpdateMainLoop()
{
    CString csOptions;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_JobCmdInfo.m_Options={%s}",
                 m_JobCmdInfo.m_Options.ToString(csOptions));
    COvk2UpdateInfo& info = m_Ovk.m_UpdateInfo;
    const COptionSet& options = m_JobCmdInfo.m_Options;
    NS_ZQKRNL2::AreaOptionsTake(options, info);
    info.m_fBreakOnMeUpdateError = options.OptionExists(CZqOptions::eBreakOnMeUpdateError);
    info.m_fBiosCodeArea = options.OptionExists(CZqOptions::eBiosCodeArea);
    // The record belongs to m_Ovk and outlives this call, so the sequence number is put back to
    // the start value before the first DoBiosUpdate.
    info.m_iSeq = OVK2_SEQ_START;

    uint32_t dwRet = m_Ovk.DoBiosUpdate(true);
    // A failed start is reported but does not return: its status goes into StepLoopRun, which
    // receives it as the status to begin with.
    if (MscOvk2Failed(dwRet))
        StateInfoSendToClient(dwRet);
    // The start call goes without the password, every later call carries it.
    if (m_JobCmdInfo.OptionExists(CZqOptions::ePwd))
        info.m_sPassword = static_cast<PCSTR>(m_JobCmdInfo.m_csPassword);

    CBiosUpdateSteps steps(*this, info);
    dwRet = NS_ZQKRNL2::StepLoopRun(*this, steps, dwRet);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "dwRet=%u", dwRet);
    return dwRet;
}
