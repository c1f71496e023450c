// The informational operations: the generic "/ACTIONSTATUS" query and the
// detail information, both about the last flash action of the firmware.
#include <string>

#include "COvk1000ModuleExt.h"
#include "CZoltTrace.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// The comparison in OVK_GetGenericModuleInfo is exact and case-sensitive, so "/actionstatus" or a
// trailing blank ends in OVK2_RSN_INVALID_PARAMETERS.
const char kActionStatusParameter[] = "/ACTIONSTATUS";

// This and DetailError differ in the operation code packed into the status, so the returned value
// tells which of the two operations failed.
uint32_t GenericError(uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_GET_GENERIC_MODULE_INFO, uReason);
}
uint32_t DetailError(uint32_t uReason) { return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_DETAIL_INFO, uReason); }

// Text id of a last-action result, 0 for a result without one.
int ActionStatusTextId(E_LAST_ACTION_STATUS_RESULT eResult)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a new result is added. Invalid and "none available" share the 0 below, which the
    // generic query turns into an error.
    switch (eResult) {
    case eAstSuccess: return IDS_POST_ACTION_SUCCEEDED;
    case eAstFlashUpdatePending: return IDS_POST_ACTION_PENDING;
    case eAstFlashUpdateFailed: return IDS_POST_ACTION_FAILED;
    case eAstFlashUpdateSkipped: return IDS_POST_ACTION_SKIPPED;
    case eAstInvalid:
    case eAstNoActionStatusAvailable: break;
    }
    return 0;
}

// Uses find instead of operator[], which would not compile on a const map. When the key is
// missing, sValue keeps its old content, so callers must look at the return value first.
bool MapValue(const CHardware::CStatusMap& map, const char* pszKey, std::string& sValue)
{
    const auto it = map.find(pszKey);
    if (it == map.end()) {
        return false;
    }
    sValue = it->second;
    return true;
}

}  // namespace

uint32_t COvk1000ModuleExt::OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "sParameters='%s', ulCheckParametersOnly=%u",
                 info.m_sParameters.c_str(), info.m_ulCheckParametersOnly);
    // Valid for the length of this call. There is no early return below, so every path reaches the
    // reset at the end.
    m_pContext = &info;
    // The extended status belongs to this call, never to an earlier operation.
    m_csExtendedStatus.Empty();
    uint32_t ulRet = 0;
    if (info.m_sParameters != kActionStatusParameter) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "unknown parameter '%s'",
                     info.m_sParameters.c_str());
        ulRet = GenericError(OVK2_RSN_INVALID_PARAMETERS);
    } else if (info.m_ulCheckParametersOnly == 0) {
        // With m_ulCheckParametersOnly set, a correct parameter returns 0 without coming here, and
        // the hardware is not asked. The query fills the caller's own map, from which the
        // info["..."] lookups below read.
        const E_LAST_ACTION_STATUS_RESULT eResult = m_hw.LastFlashUpdateStatusGet(info.m_Map);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "last action status: %s",
                     CHardware::LastActionStatusResult2Str(eResult));
        if (info.m_fExtendedStatus && eResult != eAstInvalid && eResult != eAstNoActionStatusAvailable) {
            // Four map entries are condensed into one text: values 1, 2, 3 and 4 give
            // "BC=1,GS=2,EC=3,PC=4". The text is also kept in the member, because it is appended
            // to the status text further down.
            m_csExtendedStatus.Format("BC=%s,GS=%s,EC=%s,PC=%s", info["ErrorCode"].c_str(), info["Status"].c_str(),
                                      info["TyxoErrorCode"].c_str(), info["TyxoProgressCode"].c_str());
            info.Insert("ExtendedStatus", m_csExtendedStatus);
        }
        // A result without a text counts as an internal error here, even if the firmware merely
        // has no action to report. OVK_DoDetailInfo returns 0 in that case and says so in its
        // text.
        const int nTextId = ActionStatusTextId(eResult);
        if (nTextId == 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "LastFlashUpdateStatusGet failed");
            ulRet = GenericError(OVK2_RSN_INTERNAL);
        } else {
            const char* pszText = StringResLoad(nTextId);
            info.Insert("StatusString", pszText);
            info.m_sStatusInfo = pszText;
            std::string sStamp;
            // The time stamp is put in front for a success alone. Stamp "T" and text "X" give "T
            // Last flash update status: X"; pending, failed and skipped keep the plain text.
            if (eResult == eAstSuccess && info.Find("FlashActionExecutedTimeStamp", sStamp)) {
                info.m_sStatusInfo = sStamp + " Last flash update status: " + pszText;
            }
            // One call completes the query, so the progress goes straight to 100 and no file is
            // requested from the caller.
            info.m_ulProgress = 100;
            info.m_NextFileLoc = 0;
            // The member was emptied on entry, so it holds text at this point only if the Format
            // call above ran.
            if (!m_csExtendedStatus.IsEmpty() && info.m_fExtendedStatus) {
                info.m_sStatusInfo += " estat: ";
                info.m_sStatusInfo += static_cast<const char*>(m_csExtendedStatus);
            }
        }
    }
    m_pContext = nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, sStatusInfo='%s'",
                 static_cast<unsigned long>(ulRet), info.m_sStatusInfo.c_str());
    return ulRet;
}

// The operation takes two calls with the same info object. The first, with m_iSeq at
// OVK2_SEQ_START, checks the hardware; the second reads the last action status and sets
// OVK2_SEQ_FINISHED. The caller has to hand m_iSeq back as it was left.
uint32_t COvk1000ModuleExt::OVK_DoDetailInfo(COvk2DetailInfo& info)
{
    m_pContext = &info;
    m_csExtendedStatus.Empty();
    // The states method takes its record from m_pContext, so the pointer must be set before this
    // call.
    const uint32_t ulRet = OVK_DoDetailInfoStates();
    // No step list belongs to this operation: its own two calls are its progress.
    info.m_ulProgress = info.m_iSeq == OVK2_SEQ_FINISHED ? 100 : 0;
    // Appended after the states method, which clears m_sStatusInfo on entry. In the first call the
    // extended status is still empty, so nothing is added then.
    if (!m_csExtendedStatus.IsEmpty() && info.m_fExtendedStatus) {
        info.m_sStatusInfo += " estat: ";
        info.m_sStatusInfo += static_cast<const char*>(m_csExtendedStatus);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=0x%8.8lx, iSeq=%d, ulProgress=%u, sPartInfo='%s', sStatusInfo='%s'",
                 static_cast<unsigned long>(ulRet), info.m_iSeq, info.m_ulProgress, info.m_sPartInfo.c_str(),
                 info.m_sStatusInfo.c_str());
    m_pContext = nullptr;
    return ulRet;
}

uint32_t COvk1000ModuleExt::OVK_DoDetailInfoStates()
{
    COvk2OperationBase& rec = *m_pContext;
    // Texts from the previous call are dropped, so the caller sees what this call has to say and
    // nothing older.
    rec.m_ulDuration = 0;
    rec.m_sPartInfo.clear();
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();

    if (rec.m_iSeq == OVK2_SEQ_START) {
        // Drops the completion code an earlier operation may have left behind.
        m_eCompletion = E_UNDEFINED;
        if (!HardwareAccessCheck()) {
            rec.m_sPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
            rec.m_sStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
            // Any end other than OVK2_SEQ_FINISHED makes OVK_DoDetailInfo report a progress of 0.
            rec.m_iSeq = OVK2_SEQ_FAILED;
            return DetailError(OVK2_RSN_INSUFFICIENT_PRIVILEGES);
        }
        uint32_t ulImageSize = 0;
        // The image query serves as a probe of the hardware access: the size is not used
        // afterwards, but 0 counts as a failure just like a false return.
        if (!m_hw.GetImageInfo(ulImageSize) || ulImageSize == 0) {
            rec.m_sStatusInfo = CHardware::Status2Str(m_hw.m_ulHwStatus);
            rec.m_iSeq = OVK2_SEQ_FAILED;
            return DetailError(OVK2_RSN_INTERNAL);
        }
        // Any value other than OVK2_SEQ_START takes the next call past this block to the status
        // query.
        rec.m_iSeq = 1;
        rec.m_sPartInfo = "Getting hardware information";
        return 0;
    }

    // A local map, so the firmware's single values do not reach the caller as they do in the
    // generic query; they show up in the texts alone.
    CHardware::CStatusMap map;
    const E_LAST_ACTION_STATUS_RESULT eResult = m_hw.LastFlashUpdateStatusGet(map);
    m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
    if (eResult == eAstFlashUpdatePending) {
        rec.m_sStatusInfo = "Last action status: update pending";
    } else if (eResult == eAstFlashUpdateFailed || eResult == eAstSuccess) {
        std::string sText;
        std::string sValue;
        // A missing time stamp or detail is traced but is no error. With stamp "S" and detail "D"
        // a failure reads "S Last action status: failed D"; with neither it reads "Last action
        // status: failed".
        if (MapValue(map, "FlashActionExecutedTimeStamp", sValue)) {
            sText = sValue + " ";
        } else {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                         "Can't find 'FlashActionExecutedTimeStamp' in mapStatus");
        }
        sText += eResult == eAstFlashUpdateFailed ? "Last action status: failed" : "Last action status: success";
        if (MapValue(map, "StatusDetail", sValue)) {
            sText += " " + sValue;
        } else {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Can't find 'StatusDetail' in mapStatus");
        }
        rec.m_sStatusInfo = sText;
    } else {
        // A skipped update ends here too, together with the invalid and "none available" results.
        // The operation still finishes with 0.
        rec.m_sStatusInfo = "Last action status not available";
    }
    rec.m_sFeedback = SetFeedbackOnCompletionCode();
    rec.m_iSeq = OVK2_SEQ_FINISHED;
    return 0;
}
