/*
 * Gives the jobs their common services: messages to the client, failure reports, the record of
 * changes made, and archive names. Status and failure texts go through ClientMsgWait, which drops
 * messages above the job's level, counts the rest in m_If, has the derived class write them
 * through ClientMsgBase and then waits for the acknowledgement. ClientMsg takes the same path
 * without the wait. The methods share m_JobCmdInfo, m_csWrkDir and m_CurArc, so the message level,
 * target and folder must be in place before messages are sent or names prepared.
 */
#include "CKrnl2Jobs.h"

#include <cstdarg>

#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Warnings do not count as errors, so a job that ends with one can still succeed.
bool IsError(uint32_t dwRet) { return MscOvk2Severity(dwRet) == OVK2_SEV_ERROR; }

}  // namespace

// The message timeout of 10 is in tenths of a second, so one second per acknowledgement.
CKrnl2Jobs::CKrnl2Jobs()
    : m_fSkipReboot(0), m_pProfile(nullptr), m_eShutDown(SD_NO), m_fMadeChanges(false), m_dwMsgTimeout(10)
{
}

CKrnl2Jobs::~CKrnl2Jobs()
{
    // The object owns the profile; whoever sets m_pProfile hands it over and must not delete it.
    delete m_pProfile;
    m_pProfile = nullptr;
}

// The search stops at the first match, so a second row for the same reason would have no effect.
// Different reasons may share a text, as the two access rows do.
const CKrnl2Jobs::REASON_TEXT CKrnl2Jobs::s_BiosUpdateFailureTexts[] = {
    {OVK2_RSN_INSUFFICIENT_PRIVILEGES, IDS_ACCESS_DENIED},
    {OVK2_RSN_DEVICE_ACCESS_DENIED, IDS_ACCESS_DENIED},
    {OVK2_RSN_UNSUPPORTED_OS, IDS_OS_UNSUPPORTED},
    {OVK2_RSN_TXT_ENABLED, 1083},  // "No update action possible with TXT processor extension enabled."
    {OVK2_RSN_INVALID_FILE, IDS_INVALID_OR_MISSING_FILES},
    {OVK2_RSN_FORBIDDEN_ROLLBACK, 1096},  // "System Firmware Rollback Forbidden"
    {OVK2_RSN_INVALID_PASSWORD, IDS_INVALID_PASSWORD},
    {OVK2_RSN_NO_EFI_PARTITION, IDS_CANT_PASS_TO_EFI},
};
// The count has to be formed here, after the array: the header declares it without a size, so
// sizeof does not work elsewhere.
const size_t CKrnl2Jobs::s_nBiosUpdateFailureTexts = sizeof(s_BiosUpdateFailureTexts) / sizeof(REASON_TEXT);

// TXT, invalid file and rollback reasons have no row here and end in the caller's fallback text.
const CKrnl2Jobs::REASON_TEXT CKrnl2Jobs::s_RestoreFailureTexts[] = {
    {OVK2_RSN_INSUFFICIENT_PRIVILEGES, IDS_ACCESS_DENIED}, {OVK2_RSN_DEVICE_ACCESS_DENIED, IDS_ACCESS_DENIED},
    {OVK2_RSN_UNSUPPORTED_OS, IDS_OS_UNSUPPORTED},         {OVK2_RSN_INVALID_PASSWORD, IDS_INVALID_PASSWORD},
    {OVK2_RSN_NO_EFI_PARTITION, IDS_CANT_PASS_TO_EFI},
};
const size_t CKrnl2Jobs::s_nRestoreFailureTexts = sizeof(s_RestoreFailureTexts) / sizeof(REASON_TEXT);

// Meant to be called repeatedly during an operation: progress is sent on each call if the module
// reports it, while status and part texts are cleared once handed on and so go out once.
void CKrnl2Jobs::StateInfoSendToClient(uint32_t dwOvkRet)
{
    COvk2OperationBase* pAction = m_Ovk.m_pActionInfo;
    if (pAction == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_Ovk.m_pActionInfo not set", " ");
        return;
    }
    if (m_Ovk.m_OemInfo.m_fProgressInfo)
        ClientMsgWait(m_dwMsgTimeout, 10, eProgress, static_cast<int>(pAction->m_ulProgress));
    const uint32_t uSeverity = MscOvk2Severity(dwOvkRet);
    // With a ClientMsgLevel of 5 the client gets warnings and errors (5) but neither information
    // nor progress (10).
    E_BFLASH_MSG eType = eInfo;
    uint32_t uLevel = 10;
    if (uSeverity == OVK2_SEV_WARNING) {
        eType = eWarning;
        uLevel = 5;
    } else if (uSeverity == OVK2_SEV_ERROR) {
        eType = eError;
        uLevel = 5;
    }
    if (!pAction->m_sStatusInfo.empty()) {
        // Points into m_sStatusInfo, so the text may be cleared only after the last use. It is
        // cleared even if sending failed, and is then not repeated. The event log entry does not
        // depend on the client's level.
        const char* pszText = pAction->m_sStatusInfo.c_str();
        if (uSeverity == OVK2_SEV_WARNING)
            ReportAnEvent(LOG_WARNING, EVT_TEXT_WARNING, pszText);
        else if (uSeverity == OVK2_SEV_ERROR)
            ReportAnEvent(LOG_ERROR, EVT_TEXT_ERROR, pszText);
        ClientMsgWait(m_dwMsgTimeout, uLevel, eType, pszText);
        pAction->m_sStatusInfo.clear();
    }
    if (!pAction->m_sPartInfo.empty()) {
        ClientMsgWait(m_dwMsgTimeout, 10, eActionPart, pAction->m_sPartInfo.c_str());
        pAction->m_sPartInfo.clear();
    }
}

// Sets nothing: tells whether all bits of BUPINFO_POWER_ALL are present. Additional bits do not
// matter.
BOOL CKrnl2Jobs::PowerStatesSet(unsigned int uPowerStates, int)
{
    return (uPowerStates & BUPINFO_POWER_ALL) == BUPINFO_POWER_ALL ? TRUE : FALSE;
}

const char* CKrnl2Jobs::FileCheck2Str(int eFileCheck)
{
    switch (eFileCheck) {
    case FC_INVALID_FILE_FOR_FULL_UPDATE: return "FC_INVALID_FILE_FOR_FULL_UPDATE";
    case FC_SECURE_PLATFORM_REQUIRED: return "FC_SECURE_PLATFORM_REQUIRED";
    case FC_INCOMPATIBLE_ROMSTRIDE: return "FC_INCOMPATIBLE_ROMSTRIDE";
    case FC_INVALID: return "FC_INVALID";
    case FC_INCOMPATIBLE: return "FC_INCOMPATIBLE";
    case FC_VALID: return "FC_VALID";
    default: return "<invalid>";
    }
}

// Both conditions are needed: a good status with sequence number 0 or -10000 is not a success.
bool CKrnl2Jobs::JobSucceeded(uint32_t dwStatus, int32_t iSeq) { return !IsError(dwStatus) && iSeq > 0; }

void CKrnl2Jobs::MadeChangesNote(uint32_t dwStatus, int32_t iSeq)
{
    // The flag is only raised here, so a later failed step does not hide changes made by an
    // earlier one.
    if (JobSucceeded(dwStatus, iSeq))
        m_fMadeChanges = true;
}

void CKrnl2Jobs::JobFailureReasonReport(uint32_t dwStatus, const REASON_TEXT* pTable, size_t nCount, int idFallback)
{
    const uint32_t uReason = MscOvk2Reason(dwStatus);
    // A null table is allowed and leads straight to the fallback.
    for (size_t i = 0; pTable != nullptr && i < nCount; ++i) {
        if (pTable[i].uReason == uReason) {
            const char* pszText = NS_ZQKRNL2::StringResLoad(pTable[i].idText);
            ReportAnEvent(LOG_ERROR, EVT_TEXT_ERROR, pszText);
            ClientMsgWait(m_dwMsgTimeout, 1, eError, pszText);
            return;
        }
    }
    ClientMsgWait(m_dwMsgTimeout, 1, eError, NS_ZQKRNL2::StringResLoad(idFallback));
}

CString CKrnl2Jobs::CurArcPathGet() const { return m_csWrkDir + "/" + m_CurArc.m_csName; }

bool CKrnl2Jobs::LogfileNamePrepare(const CString& csLogfile)
{
    return CEventLog::LogfileNamePrepare(csLogfile, m_csWrkDir, m_FileNamePatterns);
}

bool CKrnl2Jobs::ConfigurationArchiveFileNamePrepare()
{
    bool fZip = false;
    const bool fRet = m_FileNamePatterns.ConfigurationArchiveFileNamePrepare(m_JobCmdInfo.m_csTarget, m_csWrkDir,
                                                                             m_Ovk.m_OemInfo.m_sSystemInfo.c_str(),
                                                                             m_CurArc.m_csName, m_csCurArcPath, fZip);
    // Without the zip flag the archive type keeps its former value.
    if (fRet && fZip)
        m_CurArc.m_ArcType = CArcType::eZipArchive;
    if (!fRet)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "no archive name",
                     "target='%s', folder='%s': no free archive name",
                     static_cast<const char*>(m_JobCmdInfo.m_csTarget), static_cast<const char*>(m_csWrkDir));
    return fRet;
}

// Unlike the configuration variant, this neither touches the archive type nor traces a failure.
bool CKrnl2Jobs::ArchiveFileNamePrepare()
{
    return m_FileNamePatterns.ArchiveFileNamePrepare(
        m_JobCmdInfo.m_csTarget, m_csWrkDir, m_Ovk.m_OemInfo.m_sSystemInfo.c_str(), m_CurArc.m_csName, m_csCurArcPath);
}

bool CKrnl2Jobs::MessagePasses(uint32_t ulLevel, E_BFLASH_MSG eMsg) const
{
    // The level is an upper limit: at 5, levels 1 and 5 pass and 10 is held back.
    if (ulLevel <= m_JobCmdInfo.ClientMsgLevel)
        return true;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "supressing message %s",
                 CBFlashMsg::ToString(eMsg));
    return false;
}

void CKrnl2Jobs::CountMessageTakeBack() { m_If.CountMessageTakeBack(); }

// True means acknowledged or suppressed by level; false means that counting, writing or the
// acknowledgement failed.
bool CKrnl2Jobs::ClientMsgWait(uint32_t dwTimeout, uint32_t dwLevel, int32_t iMsg, ...)
{
    const E_BFLASH_MSG eMsg = static_cast<E_BFLASH_MSG>(iMsg);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "ClientMsgLevel < dwLevel: %d < %d",
                 static_cast<int>(m_JobCmdInfo.ClientMsgLevel), static_cast<int>(dwLevel));
    if (!MessagePasses(dwLevel, eMsg))
        return true;
    // Counted before the write; if counting fails, nothing is sent.
    const uint32_t dwCount = m_If.CountMessageSent();
    if (dwCount != ERROR_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "on ResponseSent %d, '%s'",
                     static_cast<int>(dwCount), MscLastErr2Str(dwCount));
        return false;
    }
    va_list args;
    va_start(args, iMsg);
    const bool fSent = ClientMsgBase(dwLevel, eMsg, args);
    va_end(args);
    if (!fSent) {
        CountMessageTakeBack();
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error on ClientMsgBase", " ");
        return false;
    }
    // If this wait fails the count stays, because the message has been written and the client can
    // still read it.
    const uint32_t dwAck = m_If.ResponseAckWait(dwTimeout);
    if (dwAck != ERROR_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "ResponseAckWait(%d) returned error %d, '%s'", static_cast<int>(dwTimeout),
                     static_cast<int>(dwAck), MscLastErr2Str(dwAck));
        return false;
    }
    return true;
}

bool CKrnl2Jobs::ClientMsg(uint32_t dwLevel, int32_t iMsg, ...)
{
    const E_BFLASH_MSG eMsg = static_cast<E_BFLASH_MSG>(iMsg);
    if (!MessagePasses(dwLevel, eMsg))
        return true;
    // A failed count does not stop the message here. It is remembered so that a failed write does
    // not take back the count of some other message.
    const bool fCounted = m_If.CountMessageSent() == ERROR_SUCCESS;
    va_list args;
    va_start(args, iMsg);
    const bool fSent = ClientMsgBase(dwLevel, eMsg, args);
    va_end(args);
    if (!fSent && fCounted)
        CountMessageTakeBack();
    return fSent;
}
