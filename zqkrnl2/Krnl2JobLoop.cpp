/*
 * Common steps for operations that a module carries out over repeated calls. Running out of calls
 * becomes one text for the trace, the client and the event log, plus a status for the caller to
 * return. A file request is served from the record, and a failed fetch is only traced: the caller
 * gets no result to test.
 */
#include "Krnl2JobLoop.h"

#include "CKrnl2App.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace NS_ZQKRNL2 {

void JobErrorReport(CKrnl2App& app, PCSTR pszText)
{
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eError, pszText);
    app.ReportAnEvent(CEventLog::LOG_ERROR, EVT_TEXT_ERROR, pszText);
}

uint32_t ModuleCallsExceeded(CKrnl2App& app, uint32_t uOperation, uint32_t ulCalls)
{
    CString csText;
    // Every operation code other than the BIOS update is worded as a configuration restore.
    csText.Format("The module did not end the %s operation after %u calls.",
                  uOperation == OVK2_OP_DO_BIOS_UPDATE ? "BIOS update" : "configuration restore", ulCalls);
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "%s", static_cast<PCSTR>(csText));
    JobErrorReport(app, csText);
    return MscOvk2InternalError(uOperation);
}

void NextFileServe(CKrnl2App& app, COvk2OperationBase& record, bool fSetSourcePath)
{
    if (record.m_sNextFile.empty())
        return;
    if (app.NextFileAbsorb(record.m_sNextFile.c_str(), record.m_NextFileLoc, app.m_Ovk.m_csTransferDir)) {
        // Set only after a successful fetch, so a failure leaves the record's previous path.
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
