/*
 * Runs each structure-based OVK_ call through one shared sequence, Adapt, that sits between the
 * caller's raw structure and the module object behind g_pModule. A method builds an empty info
 * object, describes its variant in a CAdapter and supplies a lambda with the module call. Adapt
 * then answers a size query, or reads the structure into the info object, runs the lambda and
 * writes the info object back. The three calls without a structure test g_pModule themselves and
 * go straight to the module. A status travels back unchanged from the operation, or is built from
 * the operation code and a reason when the adapter itself refuses the call.
 */
#include "COvkConvert.h"

#include "COvkxModule.h"
#include "CZoltTrace.h"

// Null until code elsewhere assigns it; the adapters here read it and do not set it. It has to
// point to a live module before the first call that should do more than return an error.
COvkxModule* g_pModule = nullptr;

namespace {

uint32_t InvalidParameters(uint32_t uOperation) { return OVK_STATUS_MAKE(uOperation, OVK_RSN_INVALID_PARAMETERS); }

// Lets the Enter and Leave traces print the size without dereferencing a null pointer. The -1 for
// null shows up as 4294967295 in the traces that cast it to unsigned for %u.
int SizeForTrace(const uint32_t* pulMaxSize) { return pulMaxSize != nullptr ? static_cast<int>(*pulMaxSize) : -1; }

// Selects which parts of Adapt run. Step 5 is the FromStruct call and step 8 the ToStruct call;
// the other steps are common to the variants, apart from the module-information exceptions.
enum E_ADAPT {
    ADAPT_READ_WRITE,   // steps 1 to 9
    ADAPT_READ_ONLY,    // install: no step 8
    ADAPT_WRITE_ONLY,   // BIOS settings: no step 5
    ADAPT_MODULE_INFO,  // the size query runs the operation; a failed read does not stop it
};

// The fixed description of one adapter, built on the stack by its method. Adapt gets the signature
// from here because __PRETTY_FUNCTION__ inside the template would name the template instance in
// the trace, not the OVK_ method.
struct CAdapter {
    const char* pszSignature;
    uint32_t uOperation;
    E_ADAPT eAdapt;
    const char* pszFromFailed;  // trace of a failed step 5
    const char* pszToFailed;    // trace of a failed step 8
};

// Steps 2 to 8 of an adapter with a structure; the caller traces Enter and Leave.
template <class TInfo, class T, class FOperation>
uint32_t Adapt(const CAdapter& a, TInfo& info, T* pStruct, uint32_t* pulMaxSize, FOperation operation)
{
    // Tested before the parameters, so without a module even a plain size query ends with
    // OVK_RSN_INTERNAL and leaves *pulMaxSize untouched.
    if (g_pModule == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, a.pszSignature, "Error", "", "no module object");
        return OVK_STATUS_MAKE(a.uOperation, OVK_RSN_INTERNAL);
    }
    // A null structure with a size pointer is the size query: the caller learns how much to
    // allocate and calls again with a buffer. Except for module information the operation does not
    // run here, so asking has no side effect in the module.
    if (pStruct == nullptr && pulMaxSize != nullptr) {
        // COvkOemInfo::StaticMaxSize depends on m_dwVersion, so the operation gets the chance to
        // fill the info object before the size is computed. If it fails, its status is returned
        // and *pulMaxSize keeps the caller's value.
        if (a.eAdapt == ADAPT_MODULE_INFO) {
            const uint32_t ulRet = operation(*g_pModule, info);
            if (OVK_STATUS_FAILED(ulRet))
                return ulRet;
        }
        *pulMaxSize = info.StaticMaxSize();
        return 0;
    }
    // The size query has already returned, so reaching this point means that both pointers are
    // null.
    if (pStruct == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, a.pszSignature, "Error", "",
                     "There are no parameters so we don't know, what to do");
        return InvalidParameters(a.uOperation);
    }
    // Without the declared size there is no bound for reading or writing the structure, so the
    // call stops before touching it.
    if (pulMaxSize == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, a.pszSignature, "Error", "", "pulMaxSize parameter missing");
        return InvalidParameters(a.uOperation);
    }
    // Step 5. For ADAPT_WRITE_ONLY the condition short-circuits: the caller's structure is not
    // read and info keeps its constructor defaults, including the version.
    if (a.eAdapt != ADAPT_WRITE_ONLY && !info.FromStruct(pStruct, *pulMaxSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, a.pszSignature, "Error", "", "%s", a.pszFromFailed);
        // Module information carries on after a failed read with whatever FromStruct managed to
        // fill in. A structure below the minimum size leaves the default version, while one too
        // small for its version has already set the caller's version.
        if (a.eAdapt != ADAPT_MODULE_INFO)
            return InvalidParameters(a.uOperation);
    }
    const uint32_t ulRet = operation(*g_pModule, info);
    // A failed operation returns before step 8, so the caller's structure is not overwritten with
    // a half-finished answer. Install leaves here on success too, as it has nothing to hand back.
    if (OVK_STATUS_FAILED(ulRet) || a.eAdapt == ADAPT_READ_ONLY)
        return ulRet;
    // Step 8. The operation has already run at this point, so OVK_RSN_INVALID_PARAMETERS from here
    // does not mean that nothing happened in the module.
    if (!info.ToStruct(pStruct, pulMaxSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, a.pszSignature, "Error", "", "%s", a.pszToFailed);
        return InvalidParameters(a.uOperation);
    }
    return ulRet;
}

}  // namespace

// The caller's structure is input only. A size query is answered with the constant 808 from
// COvkInstallInfo::StaticMaxSize.
uint32_t COvkConvert::OVK_Install(OVKINSTALLINFO* pInstallInfo, uint32_t* pulMaxSize)
{
    COvkInstallInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pInstallInfo=%p, *pulMaxSize=%lu",
                 static_cast<void*>(pInstallInfo), static_cast<unsigned long>(SizeForTrace(pulMaxSize)));
    // The last text stays empty because ADAPT_READ_ONLY returns before the step that would trace
    // it.
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_INSTALL, ADAPT_READ_ONLY, "InstallInfo.FromStruct failed", ""};
    const uint32_t ulRet =
        Adapt(a, info, pInstallInfo, pulMaxSize, [](COvkxModule& m, COvkInstallInfo& i) { return m.OVK_Install(i); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, *pulMaxSize=%d",
                 static_cast<unsigned long>(ulRet), SizeForTrace(pulMaxSize));
    return ulRet;
}

// Has no structure to convert and so bypasses Adapt, which is why the null test on g_pModule is
// repeated here. The Leave trace prints the status as a signed decimal, so a status with the top
// bit set appears negative.
uint32_t COvkConvert::OVK_Uninstall(void)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    const uint32_t ulRet =
        g_pModule != nullptr ? g_pModule->OVK_Uninstall() : OVK_STATUS_MAKE(OVK_OP_UNINSTALL, OVK_RSN_INTERNAL);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// With no module object the result is 0 and szMessage is left untouched; no status is composed as
// in the neighbouring calls.
uint32_t COvkConvert::OVK_GetMessageText(uint32_t dwCode, char* szMessage)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    const uint32_t ulRet = g_pModule != nullptr ? g_pModule->OVK_GetMessageText(dwCode, szMessage) : 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// A caller that first asks for the size and then fetches the data makes the module operation run
// twice, because this variant also runs it for the size query.
uint32_t COvkConvert::OVK_GetModuleInfo(OVKOEMINFO_170* pOemInfo, uint32_t* pulMaxSize)
{
    COvkOemInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pOemInfo=%p, *pulMaxSize=%ld",
                 static_cast<void*>(pOemInfo), static_cast<long>(SizeForTrace(pulMaxSize)));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_GET_MODULE_INFO, ADAPT_MODULE_INFO, "OemInfo.FromStruct failed",
                        "OemInfo.ToStruct failed"};
    const uint32_t ulRet =
        Adapt(a, info, pOemInfo, pulMaxSize, [](COvkxModule& m, COvkOemInfo& i) { return m.OVK_GetModuleInfo(i); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, *pulMaxSize=%d",
                 static_cast<unsigned long>(ulRet), SizeForTrace(pulMaxSize));
    return ulRet;
}

// Ignores what the caller put into the structure, its version included. The info object starts
// with OVK_VERSION_OEMSETTINGS, and the empty read-failure text belongs to the step this variant
// skips.
uint32_t COvkConvert::OVK_GetBiosSettings(POVKOEMSETTINGS pOemSettings, uint32_t* pulMaxSize)
{
    COvkOemSettings info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pOemSettings=%p, *pulMaxSize=%ld",
                 static_cast<void*>(pOemSettings), static_cast<long>(SizeForTrace(pulMaxSize)));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_GET_BIOS_SETTINGS, ADAPT_WRITE_ONLY, "", "OemInfo.ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pOemSettings, pulMaxSize,
                                 [](COvkxModule& m, COvkOemSettings& i) { return m.OVK_GetBiosSettings(i); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "*ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

// Passes szLang on as it came; like OVK_Uninstall it has no structure, so it supplies its own
// status when the module object is absent.
uint32_t COvkConvert::OVK_SelectLanguage(const char* szLang)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    const uint32_t ulRet = g_pModule != nullptr ? g_pModule->OVK_SelectLanguage(szLang)
                                                : OVK_STATUS_MAKE(OVK_OP_SELECT_LANGUAGE, OVK_RSN_INTERNAL);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// The lambda captures pData and ulSzData by value, which copies the pointer and not the bytes, so
// the package buffer has to stay valid for the whole call. A size query returns before the lambda
// runs and does not look at the package.
uint32_t COvkConvert::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, POVKBUPINFO pBupInfo, uint32_t* pulMaxSize)
{
    COvkBupInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pBupInfo=%p, pulMaxSize=%p",
                 static_cast<void*>(pBupInfo), static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_CHECK_BUP_INFO, ADAPT_READ_WRITE, "BupInfo.FromStruct failed",
                        "BupInfo.ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pBupInfo, pulMaxSize, [=](COvkxModule& m, COvkBupInfo& i) {
        return m.OVK_CheckBupInfo(pData, ulSzData, i);
    });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, *pulMaxSize=%u", static_cast<int>(ulRet),
                 static_cast<unsigned>(SizeForTrace(pulMaxSize)));
    return ulRet;
}

// The module gets nullptr and 0 in place of the caller's block, so the info object is the sole
// carrier of data in both directions.
uint32_t COvkConvert::OVK_DoBiosUpdate(POVKUPDATEINFO pUpdInfo, uint32_t* pulMaxSize, uint8_t* pData, uint32_t ulSzData)
{
    // The BIOS image reaches the module through the next-file protocol, never as a block.
    (void)pData;
    (void)ulSzData;
    COvkUpdateInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pUpdInfo=%p, pulMaxSize=%p",
                 static_cast<void*>(pUpdInfo), static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_DO_BIOS_UPDATE, ADAPT_READ_WRITE, "UpdInfo.FromStruct failed",
                        "UpdInfo.ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pUpdInfo, pulMaxSize,
                                 [](COvkxModule& m, COvkUpdateInfo& i) { return m.OVK_DoBiosUpdate(i, nullptr, 0); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%lx, *pulMaxSize=%u",
                 static_cast<unsigned long>(ulRet), static_cast<unsigned>(SizeForTrace(pulMaxSize)));
    return ulRet;
}

// Takes no data block. The structure is read, handed to the module and written back, and the Leave
// trace then shows *pulMaxSize as it stands after that exchange.
uint32_t COvkConvert::OVK_DoBiosBackup(POVKBACKINFO pBackInfo, uint32_t* pulMaxSize)
{
    COvkBackInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pBackInfo=%p, pulMaxSize=%p, *pulMaxSize=%u",
                 static_cast<void*>(pBackInfo), static_cast<void*>(pulMaxSize),
                 static_cast<unsigned>(SizeForTrace(pulMaxSize)));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_DO_BIOS_BACKUP, ADAPT_READ_WRITE, "BackInfo.FromStruct failed",
                        "BackInfo.ToStruct failed"};
    const uint32_t ulRet =
        Adapt(a, info, pBackInfo, pulMaxSize, [](COvkxModule& m, COvkBackInfo& i) { return m.OVK_DoBiosBackup(i); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, *pulMaxSize=%u", static_cast<int>(ulRet),
                 static_cast<unsigned>(SizeForTrace(pulMaxSize)));
    return ulRet;
}

// Unlike the BIOS update, this call hands the caller's data block through to the module; the
// buffer must outlive the call because the lambda holds just the pointer.
uint32_t COvkConvert::OVK_DoMicrocodeUpdate(POVKMICROINFO pMicroInfo, uint32_t* pulMaxSize, uint8_t* pData,
                                            uint32_t ulSzData)
{
    COvkMicroInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pMicroInfo=%p, pulMaxSize=%p",
                 static_cast<void*>(pMicroInfo), static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_DO_MICROCODE_UPDATE, ADAPT_READ_WRITE,
                        "MicroInfo.FromStruct failed", "MicroInfo.ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pMicroInfo, pulMaxSize, [=](COvkxModule& m, COvkMicroInfo& i) {
        return m.OVK_DoMicrocodeUpdate(i, pData, ulSzData);
    });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Follows the microcode update step for step, with its own info class and operation code, and
// forwards the data block as well.
uint32_t COvkConvert::OVK_DoNvramUpdate(POVKNVRAMINFO pNvInfo, uint32_t* pulMaxSize, uint8_t* pData, uint32_t ulSzData)
{
    COvkNvramInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pNvInfo=%p, pulMaxSize=%p",
                 static_cast<void*>(pNvInfo), static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_DO_NVRAM_UPDATE, ADAPT_READ_WRITE, "NvramInfo.FromStruct failed",
                        "NvramInfo.ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pNvInfo, pulMaxSize, [=](COvkxModule& m, COvkNvramInfo& i) {
        return m.OVK_DoNvramUpdate(i, pData, ulSzData);
    });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// The two failure texts name no class; the signature traced with them tells which adapter they
// came from.
uint32_t COvkConvert::OVK_DoDetailInfo(POVKDETAILINFO pInfo, uint32_t* pulMaxSize)
{
    COvkDetailInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pInfo=%p, pulMaxSize=%p", static_cast<void*>(pInfo),
                 static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_DO_DETAIL_INFO, ADAPT_READ_WRITE, "FromStruct failed",
                        "ToStruct failed"};
    const uint32_t ulRet =
        Adapt(a, info, pInfo, pulMaxSize, [](COvkxModule& m, COvkDetailInfo& i) { return m.OVK_DoDetailInfo(i); });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Takes the package buffer ahead of the structure, as OVK_CheckBupInfo does. A size query is
// answered with the fixed 1804 without opening the package, whatever number of items it holds.
uint32_t COvkConvert::OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, POVKLISTBUPINFO pInfo, uint32_t* pulMaxSize)
{
    COvkListBupInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pInfo=%p, pulMaxSize=%p", static_cast<void*>(pInfo),
                 static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_LIST_BUP_INFO, ADAPT_READ_WRITE, "FromStruct failed",
                        "ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pInfo, pulMaxSize, [=](COvkxModule& m, COvkListBupInfo& i) {
        return m.OVK_ListBupInfo(pData, ulSzData, i);
    });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Here, in contrast to OVK_GetModuleInfo, a size query does not run the operation, since the
// answer is a constant and does not depend on the version.
uint32_t COvkConvert::OVK_GetGenericModuleInfo(POVKGETGENERICMODULEINFO pInfo, uint32_t* pulMaxSize)
{
    COvkGetGenericModuleInfo info;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pInfo=%p, pulMaxSize=%p", static_cast<void*>(pInfo),
                 static_cast<void*>(pulMaxSize));
    const CAdapter a = {__PRETTY_FUNCTION__, OVK_OP_GET_GENERIC_MODULE_INFO, ADAPT_READ_WRITE, "FromStruct failed",
                        "ToStruct failed"};
    const uint32_t ulRet = Adapt(a, info, pInfo, pulMaxSize, [](COvkxModule& m, COvkGetGenericModuleInfo& i) {
        return m.OVK_GetGenericModuleInfo(i);
    });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}
