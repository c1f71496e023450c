// Confirmations a package needs, those the job command line gives, and the
// report of the missing ones; the assessment taken from a module verdict.

#include "CKrnl2Jobs.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"

namespace {

bool IsAllPowerStates(const CPowerState& states)
{
    // Every bit of the mask has to be set; a test for nonzero would accept a single power state.
    // Bits outside the mask do not count.
    return (static_cast<uint32_t>(static_cast<e_powerstates>(states)) & BUPINFO_POWER_ALL) == BUPINFO_POWER_ALL;
}

}  // namespace

// Covers the overwrite and the two reboot confirmations. The other flags are not given here, so an
// archive that needs one of them still has it missing afterwards, apart from the full-update flag
// that MissingConfirmationsRequest masks out.
void CKrnl2Jobs::ConfirmationsFromCmdLine(CConfirmFlags& given)
{
    given.Set(0);
    if (m_JobCmdInfo.OptionExists(CZqOptions::eOverwrite))
        given.Add(CConfirmFlags::CF_OVERWRITE);
    // Either option settles both reboot questions: one allows the reboot, the other rules it out.
    if (m_JobCmdInfo.OptionExists(CZqOptions::eAllowReboot) || m_JobCmdInfo.OptionExists(CZqOptions::eNoReboot))
        given.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE | CConfirmFlags::CF_BOOT_AFTER_UPDATE);
}

// Takes the given flags off every entry in place and leaves the other flags as they are.
// ScanResultTake uses it to drop the full-update flag from the candidates.
void CKrnl2Jobs::FileResultKillConfirmFlags(std::vector<CBupAssessmentEx>& results, const CConfirmFlags& given)
{
    for (CBupAssessmentEx& result : results)
        result.m_confirmflags.Remove(given.Get());
}

// True only when nothing is missing. Otherwise the missing ones are listed in one error message
// and the result is false, whatever the client answers to it.
bool CKrnl2Jobs::ConfirmationsRequest(const CConfirmFlags& missing)
{
    CString csMissing;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "missing: %s", missing.ToString(csMissing));
    if (missing.Get() == 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(true));
        return true;
    }
    // The order of the rows is the order in the message. Both reboot flags share a row, so their
    // text appears once.
    const struct {
        uint32_t dwMask;
        int idText;
    } parts[] = {
        {CConfirmFlags::CF_OVERWRITE, IDS_CONFIRM_OVERWRITE},
        {CConfirmFlags::CF_BOOT_FOR_UPDATE | CConfirmFlags::CF_BOOT_AFTER_UPDATE, IDS_CONFIRM_ALLOW_REBOOT},
        {CConfirmFlags::CF_BUP_INCONSISTENCY, IDS_CONFIRM_FORCE_CORE_UPDATE},
        {CConfirmFlags::CF_FULL_UPDATE, IDS_CONFIRM_FULL_UPDATE},
        {CConfirmFlags::CF_IGNORE_AC, IDS_CONFIRM_IGNORE_AC},
        {CConfirmFlags::CF_WARN_DIALOG, IDS_CONFIRM_WARN_DIALOG},
    };
    CString csMsg = NS_ZQKRNL2::StringResLoad(IDS_CONFIRMATIONS_MISSING);
    csMsg += ": ";
    for (const auto& part : parts) {
        if (missing.IsSet(part.dwMask)) {
            csMsg += NS_ZQKRNL2::StringResLoad(part.idText);
            csMsg += ", ";
        }
    }
    // Cuts the separator after the last part: "X: A, B, " has 9 characters, n drops to 7 and "X:
    // A, B" remains. The test of n comes first so that the index cannot fall below 0.
    int n = csMsg.GetLength();
    while (n > 0 && (csMsg[n - 1] == ',' || csMsg[n - 1] == ' '))
        --n;
    csMsg = csMsg.Left(n);

    ReportAnEvent(LOG_ERROR, EVT_TEXT_ERROR, csMsg);
    ClientMsgWait(m_dwMsgTimeout, 5, eError, static_cast<const char*>(csMsg));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(false));
    return false;
}

// Works out what the selected archive needs from m_Ovk.m_BupInfo, so that record must already hold
// the verdict on this archive. MissingConfirmationsRequest later subtracts what the command line
// gave.
void CKrnl2Jobs::ConfirmationsCheck()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    const COvk2BupInfo& info = m_Ovk.m_BupInfo;
    CConfirmFlags& flags = m_CurArc.m_confirmflags;
    // Replaces the flags the archive carried before, so nothing from an earlier assessment stays.
    flags.Set(0);
    if (info.m_Usability == USABILITY_OLDER_VERSION || info.m_Usability == USABILITY_EQUAL_VERSION)
        flags.Add(CConfirmFlags::CF_OVERWRITE);
    if (info.m_fRebootForBiosUpdate)
        flags.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE);
    // Needed as soon as one power state is missing from the set after the update, unless the job
    // rules out a reboot.
    if (!IsAllPowerStates(info.m_PowerStatesAfterBiosUpdate) && !m_JobCmdInfo.OptionExists(CZqOptions::eNoReboot))
        flags.Add(CConfirmFlags::CF_BOOT_AFTER_UPDATE);
    if (info.m_Consistency == CONSISTENCY_INCOMPLETE_VALID_BY_USER)
        flags.Add(CConfirmFlags::CF_BUP_INCONSISTENCY);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", " ");
}

// Counterpart of ConfirmationsCheck that reads the NVRAM reboot and power state fields.
void CKrnl2Jobs::ConfirmationsCheckNvramUpdateOnly()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    const COvk2BupInfo& info = m_Ovk.m_BupInfo;
    CConfirmFlags& flags = m_CurArc.m_confirmflags;
    flags.Set(0);
    // Here an older or a newer version needs the overwrite confirmation and an equal one does not,
    // whereas the BIOS update asks for older and equal. The two conditions must not be merged.
    if (info.m_Usability == USABILITY_OLDER_VERSION || info.m_Usability == USABILITY_NEWER_VERSION)
        flags.Add(CConfirmFlags::CF_OVERWRITE);
    if (info.m_fRebootForNvramUpdate)
        flags.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE);
    if (!IsAllPowerStates(info.m_PowerStatesAfterNvramUpdate) && !m_JobCmdInfo.OptionExists(CZqOptions::eNoReboot))
        flags.Add(CConfirmFlags::CF_BOOT_AFTER_UPDATE);
    if (info.m_Consistency == CONSISTENCY_INCOMPLETE_VALID_BY_USER)
        flags.Add(CConfirmFlags::CF_BUP_INCONSISTENCY);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", " ");
}

// Fills the caller's assessment and leaves m_CurArc alone. The flags follow ConfirmationsCheck
// except for the reboot after the update, which is not set here.
void CKrnl2Jobs::TransferCheckBupInfoResultToAssessmentForBiosUpdate(const COvk2BupInfo& info,
                                                                    CBupAssessmentEx& assessment)
{
    assessment.m_Consistency = info.m_Consistency.AsEnum();
    assessment.m_Usability = info.m_Usability.AsEnum();
    assessment.m_csBiosVer = info.m_sBiosInfo.c_str();

    UsageFlagsFromVerdict(info, assessment.m_UsageFlags);

    CConfirmFlags& flags = assessment.m_confirmflags;
    // Clears the confirmations only; the usage flags filled just above are a separate member.
    flags.Set(0);
    if (info.m_Usability == USABILITY_OLDER_VERSION || info.m_Usability == USABILITY_EQUAL_VERSION)
        flags.Add(CConfirmFlags::CF_OVERWRITE);
    if (info.m_fRebootForBiosUpdate)
        flags.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE);
    if (info.m_Consistency == CONSISTENCY_INCOMPLETE_VALID_BY_USER)
        flags.Add(CConfirmFlags::CF_BUP_INCONSISTENCY);
    CString csNames;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "ConfirmRequired=%s", flags.ToString(csNames));
}
