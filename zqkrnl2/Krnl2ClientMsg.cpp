// The server's messages to the client of the running job: one session frame
// per message on the client's response FIFO.

#include <cstdarg>

#include "CKrnl2App.h"
#include "CZoltTrace.h"
#include "ResString.h"

namespace {

// Sent in place of a null text, so the message still carries the string its receiver expects.
const char* const NULL_TEXT = "invalid <null> parameter";

const char* TextArg(const char* psz) { return psz != nullptr ? psz : NULL_TEXT; }

}  // namespace

// Fills the interface's session data for the given type and sends it as one frame. The type of
// eMsg decides which arguments are fetched from args, so a caller must pass exactly those, in that
// order and with those types; nothing checks them. False means that no complete frame went out.
bool CKrnl2App::ClientMsgBase(uint32_t ulLevel, E_BFLASH_MSG eMsg, va_list args)
{
    // A message held back by the filter counts as success, so the caller cannot tell it from a
    // sent one.
    if (!MessagePasses(ulLevel, eMsg))
        return true;
    // One object shared by all messages of the interface: each call overwrites the type and
    // payload of the one before.
    CSessionData& sd = m_If.m_sessiondata;
    sd.m_eMsgType = eMsg;
    // PushBack appends, so without this the previous message's payload would be sent again in
    // front of the new one.
    sd.ResetContent();
    const char* pszName = CBFlashMsg::ToString(eMsg);
    const char* pszFifo = m_If.m_ResponseFifo.PathGet();

    // Used only after a failed ToFifo, to pick the wording of the trace entry.
    enum { GROUP_TEXT, GROUP_WORD, GROUP_PASSWORD, GROUP_OTHER } eGroup = GROUP_OTHER;
    // Stays true for the bare types, which push nothing and fetch no argument.
    bool fPushed = true;
    switch (eMsg) {
    case eEmpty:
    case eJobDone:
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s'", pszName,
                     pszFifo);
        break;
    case eError:
    case eWarning:
    case eInfo:
    case eFileName:
    case eAction:
    case eActionPart:
    case eBiosCurrentVersion:
    case eBiosFlashedVersion:
    case eBiosFileVersion:
    case eSystem:
    case eUpdateArea: {
        eGroup = GROUP_TEXT;
        // Null is replaced before the test for an empty error text, so an eError with a null
        // pointer is still sent, with the substitute text.
        const char* pszText = TextArg(va_arg(args, const char*));
        // An error without its text tells the front end nothing: not sent.
        if (eMsg == eError && *pszText == 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "empty error text not sent", " ");
            return true;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s', parameter='%s'",
                     pszName, pszFifo, pszText);
        fPushed = sd.PushBack(pszText);
        break;
    }
    case eProgress:
    case eShutDown: {
        eGroup = GROUP_WORD;
        // The value travels as a plain int, the type that smaller integers are promoted to in a
        // variable argument list.
        const int nValue = va_arg(args, int);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s', parameter=%d",
                     pszName, pszFifo, nValue);
        fPushed = sd.PushBack(nValue);
        break;
    }
    case ePasswordRequ: {
        eGroup = GROUP_PASSWORD;
        // Fetched one by one in separate statements: inside a single call the order of evaluation
        // would not be fixed, and the arguments could get mixed up. The order is three texts, then
        // two ints.
        const char* psz1 = TextArg(va_arg(args, const char*));
        const char* psz2 = TextArg(va_arg(args, const char*));
        const char* psz3 = TextArg(va_arg(args, const char*));
        const int n1 = va_arg(args, int);
        const int n2 = va_arg(args, int);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s'", pszName,
                     pszFifo);
        // The chain stops at the first push that fails. The payload is then incomplete, and the
        // check after the switch keeps it from being sent.
        fPushed = sd.PushBack(psz1) && sd.PushBack(psz2) && sd.PushBack(psz3) && sd.PushBack(n1) && sd.PushBack(n2);
        break;
    }
    case eCheckFileResult:
    case eCheckFileResultEx: {
        // Sized for the extended image; the plain one fills only IMAGE_SIZE bytes, and nImage
        // records how many are valid.
        uint8_t abImage[CBupAssessmentEx::IMAGE_SIZE_EX];
        const CBupAssessment* pAssessment = nullptr;
        unsigned int nImage = 0;
        if (eMsg == eCheckFileResult) {
            pAssessment = va_arg(args, const CBupAssessment*);
            if (pAssessment != nullptr) {
                pAssessment->ImageWrite(abImage);
                nImage = CBupAssessment::IMAGE_SIZE;
            }
        } else {
            // The argument must be fetched with the pointer type the caller passed, so each of the
            // two messages has its own va_arg. The shared code below then works on the base class
            // pointer.
            const CBupAssessmentEx* pEx = va_arg(args, const CBupAssessmentEx*);
            if (pEx != nullptr) {
                pEx->ImageWriteEx(abImage);
                nImage = CBupAssessmentEx::IMAGE_SIZE_EX;
            }
            // A null pEx stays null here, so one check covers both message types.
            pAssessment = pEx;
        }
        if (pAssessment == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         eMsg == eCheckFileResult ? "Invalid <null> parameter for eCheckFileResult"
                                                  : "Invalid <null> parameter for eCheckFileResultEx",
                         " ");
            return false;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                     "sending message %s through '%s', csName='%s', csBiosVer='%s'", pszName, pszFifo,
                     static_cast<const char*>(pAssessment->Name()), static_cast<const char*>(pAssessment->BiosVer()));
        // Payload order: the number 1, the image bytes, the name, the BIOS version. The receiver
        // has to take them off in this order.
        fPushed = sd.PushBack(1) && sd.PushBack(abImage, nImage) &&
                  sd.PushBack(static_cast<const char*>(pAssessment->Name())) &&
                  sd.PushBack(static_cast<const char*>(pAssessment->BiosVer()));
        break;
    }
    case eDetailInfo:
    case eMicroCodeInfo:
    case eListBupInfo:
    case eGetGenericModuleInfo: {
        CBfMsgBase* pMsg = va_arg(args, CBfMsgBase*);
        if (pMsg == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "Invalid <null> parameter for eDetailInfo, eMicroCodeInfo, eListBupInfo, eGetGenericModuleInfo",
                         " ");
            return false;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s'", pszName,
                     pszFifo);
        // The message object serialises itself into the session data, so these four types need no
        // knowledge of its fields here.
        fPushed = pMsg->ToParamQueue(sd);
        break;
    }
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unhandled message type", "ID='%d'",
                     static_cast<int>(eMsg));
        // Returns before ToFifo, so a type without a case of its own never reaches the FIFO.
        return false;
    }
    // Nothing has been written so far; the client simply does not get this message.
    if (!fPushed) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "payload could not be built", "message %s",
                     pszName);
        return false;
    }

    // The only place that writes. A failure is traced and reported to the caller, but the frame is
    // not sent again here.
    const uint32_t dwRet = sd.ToFifo(m_If.m_ResponseFifo);
    if (dwRet == ERROR_SUCCESS)
        return true;
    switch (eGroup) {
    case GROUP_TEXT:
        // For texts the trace also shows the numeric code next to its description.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "error on m_If.m_sessiondata.ToFifo #1 %d, '%s'",
                     static_cast<int>(dwRet), MscLastErr2Str(dwRet));
        break;
    case GROUP_WORD:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "error on m_If.m_sessiondata.ToFifo (eProgress, eShutDown)", "error '%s'", MscLastErr2Str(dwRet));
        break;
    case GROUP_PASSWORD:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "error on m_If.m_sessiondata.ToFifo (ePasswordRequ)", "error '%s'", MscLastErr2Str(dwRet));
        break;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_If.m_sessiondata.ToFifo failed",
                     "error='%s'", MscLastErr2Str(dwRet));
        break;
    }
    return false;
}

// Turns the failure into an eWarning for the client. With the response FIFO closed it returns
// without a trace.
void CKrnl2App::LogfileUnwritable(const CString& csPath, const CString& csReason)
{
    // Only while a front end is served: the reboot decision logs after its session.
    if (!m_If.m_ResponseFifo.CheckOpen())
        return;
    CString csText;
    csText.Format("Can't open logfile '%s': %s", static_cast<const char*>(csPath), static_cast<const char*>(csReason));
    // The result is ignored: a warning that cannot be delivered must not stop the job.
    ClientMsgWait(m_dwMsgTimeout, 5, eWarning, static_cast<const char*>(csText));
}
