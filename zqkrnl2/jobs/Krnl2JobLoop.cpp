/*
 * Drives the step-wise module operations and turns the results of scan, selection and confirmation
 * check into reports and a go or stop for the job. A job makes the first module call itself and
 * passes its status to StepLoopRun, which then alternates between the policy's end rules and its
 * next call until an answer fails, the policy ends it or the call limit is reached. The helpers
 * keep no state of their own: they work on the job object, its selected archive and the operation
 * record passed in. Failures go through JobErrorReport, so client and event log get the same text.
 */
#include "Krnl2JobLoop.h"

#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace {

// The default also takes in FC_VALID, so a caller must sort out success first, as ScanResultTake
// does.
int FileCheckTextId(CKrnl2Jobs::E_FILE_CHECK eCheck)
{
    switch (eCheck) {
    case CKrnl2Jobs::FC_INCOMPATIBLE: return IDS_BIOS_NOT_UPDATE_COMPATIBLE;
    case CKrnl2Jobs::FC_INCOMPATIBLE_ROMSTRIDE: return IDS_ROMSTRIDE_INCOMPATIBLE;
    case CKrnl2Jobs::FC_SECURE_PLATFORM_REQUIRED: return IDS_ROMSTRIDE_BIOS_REQUIRED;
    case CKrnl2Jobs::FC_INVALID_FILE_FOR_FULL_UPDATE: return IDS_INVALID_FILES_FOR_FULL_UPDATE;
    default: return IDS_INVALID_OR_MISSING_FILES;
    }
}

// One selection failure: pszName goes into the trace, idText selects the text for client and event
// log.
struct SELECT_FAILURE {
    CKrnl2Jobs::E_FILE_CHECK eCheck;
    const char* pszName;
    int idText;
};

// A code without a row gets the general text for invalid or missing files. FC_INCOMPATIBLE is such
// a code here, although the scan has a text of its own for it.
const SELECT_FAILURE s_aSelectFailures[] = {
    {CKrnl2Jobs::FC_SECURE_PLATFORM_REQUIRED, "SECURE_PLATFORM_UPDATE_REQUIRED", IDS_ROMSTRIDE_BIOS_REQUIRED},
    {CKrnl2Jobs::FC_INCOMPATIBLE_ROMSTRIDE, "INCOMPATIBLE_ROMSTRIDE_VERSION", IDS_ROMSTRIDE_INCOMPATIBLE},
    {CKrnl2Jobs::FC_INVALID_FILE_FOR_FULL_UPDATE, "INVALID_FILE_FOR_FULL_UPDATE", IDS_INVALID_FILES_FOR_FULL_UPDATE},
};

}  // namespace

namespace NS_ZQKRNL2 {

void JobErrorReport(CKrnl2Jobs& app, PCSTR pszText)
{
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eError, pszText);
    app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_TEXT_ERROR, pszText);
}

// On failure the candidates are left untouched and unreported.
bool ScanResultTake(CKrnl2Jobs& app, CKrnl2Jobs::E_FILE_CHECK eScan, std::vector<CBupAssessmentEx>& candidates)
{
    if (eScan != CKrnl2Jobs::FC_VALID) {
        JobErrorReport(app, StringResLoad(FileCheckTextId(eScan)));
        return false;
    }
    CKrnl2Jobs::FileResultKillConfirmFlags(candidates, CConfirmFlags(CConfirmFlags::CF_FULL_UPDATE));
    app.FileResultReport(candidates);
    return true;
}

bool SelectResultTake(CKrnl2Jobs& app, CKrnl2Jobs::E_FILE_CHECK eSelect, PCSTR pszSelect, PCSTR pszSignature)
{
    if (eSelect == CKrnl2Jobs::FC_VALID)
        return true;
    const char* pszName = "INVALID_OR_MISSING_FILE";
    int idText = IDS_INVALID_OR_MISSING_FILES;
    // Each code stands in one row at most, so running on after a match changes nothing.
    for (const SELECT_FAILURE& failure : s_aSelectFailures) {
        if (failure.eCheck == eSelect) {
            pszName = failure.pszName;
            idText = failure.idText;
        }
    }
    CString csTrace;
    csTrace.Format("%s failed, %s", pszSelect, pszName);
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", csTrace, " ");
    JobErrorReport(app, StringResLoad(idText));
    return false;
}

bool MissingConfirmationsRequest(CKrnl2Jobs& app, const CConfirmFlags& given, PCSTR pszSignature)
{
    // Needed minus given, without the full-update flag. If the archive needs CF_OVERWRITE and
    // CF_BOOT_FOR_UPDATE and the command line gave CF_OVERWRITE, CF_BOOT_FOR_UPDATE remains. An
    // empty rest passes.
    const CConfirmFlags missing(app.m_CurArc.m_confirmflags.Get() & ~given.Get() &
                                ~uint32_t(CConfirmFlags::CF_FULL_UPDATE));
    if (app.ConfirmationsRequest(missing))
        return true;
    CString csMissing;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "Confirmation(s) missing", "%s",
                 missing.ToString(csMissing));
    return false;
}

// Each field is assigned whether its option is present or not, so no setting of an earlier job
// survives in the record.
void AreaOptionsTake(const COptionSet& options, COvk2UpdateInfo& info)
{
    info.m_fExtendedStatus = options.OptionExists(CZqOptions::eExtendedStatus);
    info.m_fForceCapsuleOnDisk = options.OptionExists(CZqOptions::eForceCapsuleOnDisk);
    info.m_fForceCapsulePost = options.OptionExists(CZqOptions::eForceCapsulePost);
    info.m_fForceRuntime = options.OptionExists(CZqOptions::eForceRuntime);
    info.m_fSystemDataArea = options.OptionExists(CZqOptions::eSystemDataArea);
    // The option and the field carry different names: the NVRAM area option selects the setup
    // settings area.
    info.m_fSetupSettingsArea = options.OptionExists(CZqOptions::eNvRamArea);
    info.m_fLogoArea = options.OptionExists(CZqOptions::eLogoArea);
    info.m_fPasswordArea = options.OptionExists(CZqOptions::ePasswordArea);
    info.m_fBootOrderVariablesArea = options.OptionExists(CZqOptions::eBootOrderVariablesArea);
}

uint32_t ModuleCallsExceeded(CKrnl2Jobs& app, uint32_t uOperation, uint32_t ulCalls)
{
    CString csText;
    // Any operation besides the two tested is named a restore, so a new step-wise operation needs
    // its own branch.
    PCSTR pszOperation = uOperation == OVK2_OP_DO_BIOS_UPDATE               ? "BIOS update"
                         : uOperation == OVK2_OP_DO_CONFIGURATION_BACKUP ? "configuration backup"
                                                                         : "configuration restore";
    csText.Format("The module did not end the %s operation after %u calls.", pszOperation, ulCalls);
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "%s", static_cast<PCSTR>(csText));
    JobErrorReport(app, csText);
    return MscOvk2InternalError(uOperation);
}

uint32_t StepLoopRun(CKrnl2Jobs& app, CStepPolicy& policy, uint32_t dwFirst)
{
    uint32_t dwRet = dwFirst;
    // The first call was made by the caller and counts, so with a limit of 10000 the loop makes at
    // most 9999 more.
    uint32_t ulCalls = 1;
    while (!MscOvk2Failed(dwRet)) {
        // Asked before the limit is tested, so an operation that ends with its 10000th call still
        // counts as ended.
        if (policy.StepEnds(dwRet))
            break;
        if (ulCalls >= s_ulModuleCallsMax) {
            // The error status replaces the last good answer; otherwise the caller would take the
            // abandoned operation for a success.
            dwRet = ModuleCallsExceeded(app, policy.Operation(), ulCalls);
            policy.LimitReached();
            break;
        }
        dwRet = policy.StepCall();
        ++ulCalls;
        // The policy sees a failed answer here before the loop condition ends the loop, which is
        // its one chance to report it.
        policy.AnswerTake(dwRet);
    }
    return dwRet;
}

// A file that cannot be delivered gives a warning and no result, so the loop goes on and the
// module's next call shows how it copes.
void NextFileServe(CKrnl2Jobs& app, COvk2OperationBase& record, bool fSetSourcePath)
{
    if (record.m_sNextFile.empty())
        return;
    if (app.NextFileAbsorb(record.m_sNextFile.c_str(), record.m_NextFileLoc, app.m_Ovk.m_csTransferDir)) {
        if (fSetSourcePath)
            record.m_sSourcePath = static_cast<PCSTR>(app.m_Ovk.m_csTransferDir);
        return;
    }
    if (fSetSourcePath)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Could not extract file '%s'",
                     record.m_sNextFile.c_str());
    else
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Could not extract file", "name='%s'",
                     record.m_sNextFile.c_str());
}

}  // namespace NS_ZQKRNL2
