/*
 * Carries a call that arrives as JSON text to the module object and brings its answer back in the
 * same string. Except for uninstall and message text, which have no record, each method names its
 * record type and passes Adapt a lambda that picks the module's operation. Adapt fills a fresh
 * record from the text, runs the lambda on g_OvkModule and writes the record over the text.
 * Nothing is kept here between calls, so a step-wise job continues only through the returned text
 * and the state of the module object.
 */
#include "COvk2Convert.h"

#include "COvk2xModule.h"
#include "CZoltTrace.h"
#include "Ovk2Status.h"

namespace {

// One adapter call: parse (optionally not when the text is empty), operate, answer.
// An answer that cannot be written is a failure: the host would otherwise read its
// own text back and never see the sequence number move.
template <class R, class F>
uint32_t Adapt(const char* pszSignature, uint32_t uOperation, std::string& sJson, bool fParseEmpty, F operation)
{
    // Lives for this one call; if the parse below is skipped, the operation gets it just as its
    // constructor left it.
    R record;
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSignature, "Enter", "", "%s", "");
    if (fParseEmpty || !sJson.empty()) {
        record.FromJsonStr(sJson);
    }
    uint32_t ulRet;
    if (g_OvkModule != nullptr) {
        ulRet = operation(*g_OvkModule, record);
    } else {
        // Without a module the call still goes on to the write below, so the host gets a record
        // back along with the error status.
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "", "no module object");
        ulRet = MscOvk2InternalError(uOperation);
    }
    // Runs for failed operations too, since the record also carries the sequence number and texts
    // that describe the failure.
    if (!record.ToJsonStr(sJson)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "", "the answer could not be written, ret=0x%8.8lx",
                     static_cast<unsigned long>(ulRet));
        // A failure the operation reported itself is kept because it says more than the internal
        // error; only a status that does not count as failed is replaced.
        if (!MscOvk2Failed(ulRet)) {
            ulRet = MscOvk2InternalError(uOperation);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSignature, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

}  // namespace

uint32_t COvk2Convert::OVK2_Install(std::string& sJson)
{
    // The record type must be spelled out, as no argument of Adapt lets the compiler deduce it.
    // __PRETTY_FUNCTION__ is expanded here so that the traces show this method and not the shared
    // template.
    return Adapt<COvk2InstallInfo>(__PRETTY_FUNCTION__, OVK2_OP_INSTALL, sJson, true,
                                   [](COvk2xModule& m, COvk2InstallInfo& r) { return m.OVK_Install(r); });
}

uint32_t COvk2Convert::OVK2_Uninstall()
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    // There is no text to answer in, so a missing module shows only in the returned status.
    uint32_t ulRet = g_OvkModule != nullptr ? g_OvkModule->OVK_Uninstall() : MscOvk2InternalError(OVK2_OP_UNINSTALL);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

uint32_t COvk2Convert::OVK2_GetMessageText(uint32_t dwCode, char* pszText)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "code=0x%8.8lx", static_cast<unsigned long>(dwCode));
    // The result is a text length and not a status: without a module it is 0, the same answer as
    // for a code that has no text.
    uint32_t ulRet = g_OvkModule != nullptr ? g_OvkModule->OVK_GetMessageText(dwCode, pszText) : 0;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

uint32_t COvk2Convert::OVK2_GetModuleInfo(std::string& sJson)
{
    // Passes false, so an empty text is not parsed and is simply filled with the answer; a text
    // that is not empty is still read as input.
    return Adapt<COvk2OemInfo>(__PRETTY_FUNCTION__, OVK2_OP_GET_MODULE_INFO, sJson, false,
                               [](COvk2xModule& m, COvk2OemInfo& r) { return m.OVK_GetModuleInfo(r); });
}

uint32_t COvk2Convert::OVK2_GetBiosSettings(std::string& sJson)
{
    // The operation number goes only into the internal errors that Adapt makes itself; a status
    // from the module passes through with the number the module gave it.
    return Adapt<COvk2OemSettings>(__PRETTY_FUNCTION__, OVK2_OP_GENERIC, sJson, true,
                                   [](COvk2xModule& m, COvk2OemSettings& r) { return m.OVK_GetBiosSettings(r); });
}

uint32_t COvk2Convert::OVK2_CheckBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson)
{
    // The lambda copies the pointer and the size, not the bytes behind them. It runs before Adapt
    // returns, so this adapter needs the caller's buffer only during the call.
    return Adapt<COvk2BupInfo>(__PRETTY_FUNCTION__, OVK2_OP_CHECK_BUP_INFO, sJson, false,
                               [=](COvk2xModule& m, COvk2BupInfo& r) { return m.OVK_CheckBupInfo(pData, ulSize, r); });
}

uint32_t COvk2Convert::OVK2_DoBiosUpdate(std::string& sJson, uint8_t* pData, uint32_t ulSize)
{
    return Adapt<COvk2UpdateInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_DO_BIOS_UPDATE, sJson, true,
        [=](COvk2xModule& m, COvk2UpdateInfo& r) { return m.OVK_DoBiosUpdate(r, pData, ulSize); });
}

uint32_t COvk2Convert::OVK2_DoBiosBackup(std::string& sJson)
{
    return Adapt<COvk2BackInfo>(__PRETTY_FUNCTION__, OVK2_OP_DO_BIOS_BACKUP, sJson, true,
                                [](COvk2xModule& m, COvk2BackInfo& r) { return m.OVK_DoBiosBackup(r); });
}

uint32_t COvk2Convert::OVK2_DoDetailInfo(std::string& sJson)
{
    return Adapt<COvk2DetailInfo>(__PRETTY_FUNCTION__, OVK2_OP_DO_DETAIL_INFO, sJson, true,
                                  [](COvk2xModule& m, COvk2DetailInfo& r) { return m.OVK_DoDetailInfo(r); });
}

uint32_t COvk2Convert::OVK2_GetRunMode(std::string& sJson)
{
    return Adapt<COvk2RunMode>(__PRETTY_FUNCTION__, OVK2_OP_GENERIC, sJson, true,
                               [](COvk2xModule& m, COvk2RunMode& r) { return m.OVK_GetRunMode(r); });
}

uint32_t COvk2Convert::OVK2_ListBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson)
{
    return Adapt<COvk2ListBupInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_LIST_BUP_INFO, sJson, true,
        [=](COvk2xModule& m, COvk2ListBupInfo& r) { return m.OVK_ListBupInfo(pData, ulSize, r); });
}

uint32_t COvk2Convert::OVK2_GetGenericModuleInfo(std::string& sJson)
{
    return Adapt<COvk2GetGenericModuleInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_GET_GENERIC_MODULE_INFO, sJson, true,
        [](COvk2xModule& m, COvk2GetGenericModuleInfo& r) { return m.OVK_GetGenericModuleInfo(r); });
}

uint32_t COvk2Convert::OVK2_DoConfigurationBackup(std::string& sJson)
{
    return Adapt<COvk2ConfigBackInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_DO_CONFIGURATION_BACKUP, sJson, true,
        [](COvk2xModule& m, COvk2ConfigBackInfo& r) { return m.OVK_DoConfigurationBackup(r); });
}

uint32_t COvk2Convert::OVK2_DoConfigurationRestore(std::string& sJson, uint8_t* pData, uint32_t ulSize)
{
    return Adapt<COvk2ConfigRestoreInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_DO_CONFIGURATION_RESTORE, sJson, true,
        [=](COvk2xModule& m, COvk2ConfigRestoreInfo& r) { return m.OVK_DoConfigurationRestore(r, pData, ulSize); });
}

uint32_t COvk2Convert::OVK2_DoMakeCombinedArchive(std::string& sJson)
{
    return Adapt<COvk2MakeCombinedArchiveInfo>(
        __PRETTY_FUNCTION__, OVK2_OP_DO_MAKE_COMBINED_ARCHIVE, sJson, true,
        [](COvk2xModule& m, COvk2MakeCombinedArchiveInfo& r) { return m.OVK_DoMakeCombinedArchive(r); });
}

uint32_t COvk2Convert::OVK2_DoUpdateLogo(std::string& sJson)
{
    return Adapt<COvk2UpdateLogoInfo>(__PRETTY_FUNCTION__, OVK2_OP_DO_UPDATE_LOGO, sJson, true,
                                      [](COvk2xModule& m, COvk2UpdateLogoInfo& r) { return m.OVK_DoUpdateLogo(r); });
}
