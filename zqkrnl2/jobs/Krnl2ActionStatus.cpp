// The action status job: the module's account of the last flash action,
// forwarded to the client as one generic-information message.

#include <map>
#include <string>

#include "CKrnl2Jobs.h"
#include "CStrArray.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "Ovk2Status.h"

namespace {

// Fetches the module's account of its last action in two calls and sends it to the client as one
// message. A capability flag is tested first, then a trial call shows whether the parameter is
// known, and the call after it fetches the answer that is copied into the message data. A failure
// at any of these three points ends the job before a message is built.
const char* const kActionStatusParameter = "/ACTIONSTATUS";

}  // namespace

void CKrnl2Jobs::DoDisplayActionStatus()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    if (!m_Ovk.m_OemInfo.m_fGetGenericModuleInfo) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "module does not support GetGenericModuleInfo which is necessary for action status information",
                     " ");
        ReportAnEvent(LOG_ERROR, EVT_ACTION_STATUS_NOT_SUPPORTED);
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_ACTION_STATUS_NOT_SUPPORTED));
        return;
    }
    std::multimap<std::string, std::string> answer;
    // The third argument is true here and false in the call below. A failure is taken as an
    // unknown parameter and goes to the trace alone, while the other two early exits also send a
    // client message and report an event.
    uint32_t dwRet = m_Ovk.GetGenericModuleInfo(kActionStatusParameter, answer, true, false);
    if (MscOvk2Failed(dwRet)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "module does not support /ACTIONSTATUS parameter for GetGenericModuleInfo", "ret=0x%8.8lx",
                     static_cast<unsigned long>(dwRet));
        return;
    }
    dwRet = m_Ovk.GetGenericModuleInfo(kActionStatusParameter, answer, false,
                                       m_JobCmdInfo.OptionExists(CZqOptions::eExtendedStatus));
    if (MscOvk2Failed(dwRet)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "module does not support GetGenericModuleInfo which is necessary for action status information",
                     "ret=0x%8.8lx", static_cast<unsigned long>(dwRet));
        ClientMsg(10, eError, NS_ZQKRNL2::StringResLoad(IDS_ACTION_STATUS_ERROR));
        ReportAnEvent(LOG_ERROR, EVT_ACTION_STATUS_ERROR);
        return;
    }

    CGetGenericModuleInfo data;
    MscCopyStdStringMultiMapToCStringMultiMap(data.m_Values, answer);
    data.m_csFirstParameter = "eActionStatus";
    CBfMsgGetGenericModuleInfo msg(data);
    ClientMsgWait(m_dwMsgTimeout, 5, eGetGenericModuleInfo, static_cast<CBfMsgBase*>(&msg));

    // The message has already gone out, so a missing item is just traced and the client gets the
    // answer without it.
    if (data.m_Values.find("StatusString") == data.m_Values.end())
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "There is no item 'StatusString'", " ");
    if (data.m_Values.find("FlashActionAcceptedTimeStamp") == data.m_Values.end())
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "There is no item 'FlashActionAcceptedTimeStamp'", " ");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(dwRet));
}
