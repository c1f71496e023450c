/*
 * Drives a loadable board module through its OVK2 entry points, exchanging JSON texts that are
 * converted to and from record members. An operation first calls Prepare, which loads the library
 * and resolves the entry points into m_pfn, then calls the module, mostly through StepCall, and
 * leaves the answer in its record. m_pActionInfo points to the record of the latest update,
 * restore, backup or generic query. Install sets m_fInstalled, which decides whether Uninstall and
 * the destructor call the module again. The rest turns status codes into text and manages the
 * module's transfer folder.
 */
#include "COvk2Module.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {

// Longest module text taken over; a longer length answer is treated as a fault.
const uint32_t s_ulMaxMessageText = 0xFFFF;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

}  // namespace

COvk2Module::COvk2Module() : m_pActionInfo(nullptr) { Init(); }

COvk2Module::COvk2Module(PCSTR szPath) : m_pActionInfo(nullptr)
{
    Init();
    BinaryPathSet(szPath);
}

// Uninstalls a module that is still marked as installed. The CModule part is destroyed only after
// this body, so Uninstall can still reach the library through it.
COvk2Module::~COvk2Module() { CleanUp(); }

// A null pointer means "not resolved" or "not offered by the module"; the operations test for it
// before they call.
void COvk2Module::EntryPointsClear() { memset(&m_pfn, 0, sizeof(m_pfn)); }

// Only resets the state held here and does not call the module; uninstalling is left to CleanUp.
void COvk2Module::Init()
{
    EntryPointsClear();
    m_fInstalled = false;
}

void COvk2Module::CleanUp()
{
    if (m_fInstalled) {
        Uninstall();
    }
}

// The bare name, such as "ovk1000" for "/opt/ovk1000.so". It is the prefix of the transfer folders
// and the name of the profile, so both depend on the library's file name.
CString COvk2Module::BinaryNameGet() const
{
    CString csName;
    CString csExt;
    MscPathSplit(BinaryPathGet(), nullptr, &csName, &csExt);
    return csName;
}

void COvk2Module::TraceJson(const char* pszSignature, const char* pszText, const std::string& sJson)
{
    // The level is asked first so that the masked copy of the JSON text is made only when it will
    // be written.
    if (g_trc.CheckEnabledNLevel(TRC_LEVEL_VERBOSE)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", pszText, "%s",
                     FilterPasswordItemForJsonTracing(sJson.c_str()));
    }
}

// Called at the start of the operations, so it has to be cheap when repeated and must notice when
// the library was exchanged in between.
BOOL COvk2Module::Prepare()
{
    // Entry points are valid only while their library stays loaded; a library bound
    // anew (BinaryPathSet, Release) is resolved afresh.
    if (!IsLoaded()) {
        EntryPointsClear();
    }
    if (!CModule::Prepare()) {
        return FALSE;
    }
    // The way out for repeated calls: these three pointers being set is taken as the sign that the
    // table has been resolved.
    if (m_pfn.InstallProc != nullptr && m_pfn.DoUninstallProc != nullptr && m_pfn.GetModuleInfoProc != nullptr) {
        return TRUE;
    }

    struct Entry {
        const char* pszName;
        void** ppfn;
        E_OVK2_HOST_USE eUse;
    };
    // Each row of OVK2_ENTRY_POINTS becomes one entry: a row named X is looked up as "OVK2_X" and
    // stored through the address of its member in m_pfn.
    const Entry aEntries[] = {
#define OVK2_ENTRY_RESOLVE(name, pfn, member, use, params, args)                                                       \
    {"OVK2_" #name, reinterpret_cast<void**>(&m_pfn.member), use},
        OVK2_ENTRY_POINTS(OVK2_ENTRY_RESOLVE)
#undef OVK2_ENTRY_RESOLVE
    };
    for (const Entry& entry : aEntries) {
        // The pointer of an unused entry stays null, and a module that lacks it causes no message.
        if (entry.eUse == OVK2_HOST_UNUSED)
            continue;
        const bool fRequired = entry.eUse == OVK2_HOST_REQUIRED;
        *entry.ppfn = ProcAddressGet(entry.pszName);
        // A missing optional entry only gives a warning here; the operation that needs it later
        // finds the null pointer and returns an internal error. A missing required entry makes the
        // whole preparation fail.
        if (*entry.ppfn == nullptr) {
            g_trc.OutTV2(fRequired ? TRC_LEVEL_ERROR : TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                         "could not find %s function entry", entry.pszName);
            if (fRequired) {
                return FALSE;
            }
        }
    }
    return TRUE;
}

uint32_t COvk2Module::Install()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "path='%s'", BinaryPathGet());
    Init();
    // This result stands when the module is not reached, either because Prepare fails or because
    // the record cannot be written as JSON.
    uint32_t ulRet = MscOvk2InternalError(OVK2_OP_INSTALL);
    std::string sJson;
    if (!Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Prepare failed");
    } else {
        m_InstallInfo.m_sInstDir = static_cast<PCSTR>(m_csInstDir);
        m_InstallInfo.m_sLogFile = static_cast<PCSTR>(m_csInstallLogFile);
        // Cleared before the call so that the reason of an earlier attempt is neither sent along
        // nor mistaken for the new one.
        m_InstallInfo.m_sStatusInfo.clear();
        if (m_InstallInfo.ToJsonStr(sJson)) {
            // The string carries the request in and the answer out.
            ulRet = m_pfn.InstallProc(sJson);
            // Only the module's word on why the install failed is taken back.
            COvk2InstallInfo answer;
            if (answer.FromJsonStr(sJson))
                m_InstallInfo.m_sStatusInfo = answer.m_sStatusInfo;
        }
        // Also reached when the record could not be written; the preset error then leaves the
        // module marked as not installed.
        m_fInstalled = !MscOvk2Failed(ulRet);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

uint32_t COvk2Module::Uninstall()
{
    // Without a successful Install there is nothing to undo, and that counts as success; the
    // library is not loaded for it.
    if (!m_fInstalled) {
        return 0;
    }
    if (!Prepare() || m_pfn.DoUninstallProc == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "Prepare failed or m_pfn.DoUninstallProc NULL");
        // m_fInstalled stays set on this path, so a later call or the destructor tries again.
        return MscOvk2InternalError(OVK2_OP_UNINSTALL);
    }
    uint32_t ulRet = m_pfn.DoUninstallProc();
    // Cleared whatever the module answered, so the uninstall entry is called once per
    // installation.
    m_fInstalled = false;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

uint32_t COvk2Module::GetModuleInfo()
{
    if (!Prepare() || m_pfn.GetModuleInfoProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_GET_MODULE_INFO);
    }
    std::string sJson;
    uint32_t ulRet = m_pfn.GetModuleInfoProc(sJson);
    TraceJson(__PRETTY_FUNCTION__, "answer", sJson);
    // Read before the code is looked at, so a module that reports a failure can still pass its
    // details on in m_OemInfo.
    m_OemInfo.FromJsonStr(sJson);
    if (MscOvk2Failed(ulRet)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "OVK_GetModuleInfo failed, ret=0x%8.8lx",
                     static_cast<unsigned long>(ulRet));
    }
    return ulRet;
}

// The caller gets two results: the returned code tells how the call went, and m_BupInfo holds the
// module's verdict on the package.
uint32_t COvk2Module::CheckBupInfo(uint8_t* pData, uint32_t ulSzData)
{
    if (!Prepare() || m_pfn.CheckBupInfoProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_CHECK_BUP_INFO);
    }
    std::string sJson;
    uint32_t ulRet = m_pfn.CheckBupInfoProc(pData, ulSzData, sJson);
    TraceJson(__PRETTY_FUNCTION__, "answer", sJson);
    // A verdict that can't be read must not leave the previous package's one in place.
    m_BupInfo.clear();
    m_BupInfo.FromJsonStr(sJson);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

namespace {

// One step of a step-wise operation: the record goes out as JSON and the answer is
// read back into it. A record that can't be written, or an answer that can't be
// read, is a failure: the job loop would otherwise call with the same record again.
template <class R, class F>
uint32_t StepCall(COvk2Module& proxy, const char* pszSignature, uint32_t uOperation, R& record, bool fTraceIn,
                  bool fTraceOut, F call)
{
    std::string sJson;
    if (!record.ToJsonStr(sJson)) {
        return MscOvk2InternalError(uOperation);
    }
    if (fTraceIn && g_trc.CheckEnabledNLevel(TRC_LEVEL_VERBOSE)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", "request", "%s",
                     proxy.FilterPasswordItemForJsonTracing(sJson.c_str()));
    }
    // Request and answer share one string, so a module that leaves it alone has its own request
    // read back into the record.
    uint32_t ulRet = call(sJson);
    if (fTraceOut && g_trc.CheckEnabledNLevel(TRC_LEVEL_VERBOSE)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", "answer", "%s",
                     proxy.FilterPasswordItemForJsonTracing(sJson.c_str()));
    }
    // The answer is read first, even when the module failed, so the record can carry its error
    // details. Only a code that is not a failure is replaced; a failure code from the module is
    // kept because it says more.
    if (!record.FromJsonStr(sJson) && !MscOvk2Failed(ulRet)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "", "unreadable answer, ret=0x%8.8lx",
                     static_cast<unsigned long>(ulRet));
        ulRet = MscOvk2InternalError(uOperation);
    }
    std::string sMini;
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSignature, "Leave", "", "ret=0x%8.8lx\n%s", static_cast<unsigned long>(ulRet),
                 record.ToStringMini(sMini));
    return ulRet;
}

}  // namespace

uint32_t COvk2Module::DoBiosUpdate(bool fStart)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fStart=%s", Bool2Str(fStart));
    // Set before anything can fail, so that m_pActionInfo belongs to this operation even when the
    // module cannot be called.
    m_pActionInfo = &m_UpdateInfo;
    if (!Prepare() || m_pfn.DoBiosUpdateProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_DO_BIOS_UPDATE);
    }
    PFN_OVK2_DO_BIOS_UPDATE pfn = m_pfn.DoBiosUpdateProc;
    // One call is one step. m_UpdateInfo goes out as the caller left it and returns with the
    // module's changes, ready for the next step. The JSON texts are not traced here, only the
    // short form StepCall writes at its end.
    return StepCall(*this, __PRETTY_FUNCTION__, OVK2_OP_DO_BIOS_UPDATE, m_UpdateInfo, false, false,
                    [pfn](std::string& sJson) { return pfn(sJson, nullptr, 0); });
}

uint32_t COvk2Module::DoConfigurationRestore(bool fStart)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fStart=%s", Bool2Str(fStart));
    m_pActionInfo = &m_ConfigRestoreInfo;
    if (!Prepare() || m_pfn.DoConfigurationRestoreProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_DO_CONFIGURATION_RESTORE);
    }
    PFN_OVK2_DO_CONFIGURATION_RESTORE pfn = m_pfn.DoConfigurationRestoreProc;
    // Works like the BIOS update step, but request and answer are both traced, with the passwords
    // masked.
    return StepCall(*this, __PRETTY_FUNCTION__, OVK2_OP_DO_CONFIGURATION_RESTORE, m_ConfigRestoreInfo, true, true,
                    [pfn](std::string& sJson) { return pfn(sJson, nullptr, 0); });
}

uint32_t COvk2Module::DoConfigurationBackup(bool fStart, bool fDebugCodeArea)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fStart=%s, fDebugCodeArea=%s", Bool2Str(fStart),
                 Bool2Str(fDebugCodeArea));
    m_pActionInfo = &m_ConfigBackInfo;
    if (!Prepare() || m_pfn.DoConfigurationBackupProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_DO_CONFIGURATION_BACKUP);
    }
    PFN_OVK2_DO_CONFIGURATION_BACKUP pfn = m_pfn.DoConfigurationBackupProc;
    // Only the answer is traced; m_ConfigBackInfo carries the state from one step to the next.
    return StepCall(*this, __PRETTY_FUNCTION__, OVK2_OP_DO_CONFIGURATION_BACKUP, m_ConfigBackInfo, false, true,
                    [pfn](std::string& sJson) { return pfn(sJson); });
}

uint32_t COvk2Module::GetGenericModuleInfo(PCTSTR szParameters, std::multimap<std::string, std::string>& map,
                                           bool fCheckParametersOnly, bool fExtendedStatus)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "szParameters='%s', fCheckParametersOnly=%s, fExtendedStatus=%s", szParameters ? szParameters : "",
                 Bool2Str(fCheckParametersOnly), Bool2Str(fExtendedStatus));
    m_pActionInfo = &m_GenericInfo;
    if (!Prepare() || m_pfn.GetGenericModuleInfoProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_GET_GENERIC_MODULE_INFO);
    }
    // Unlike the update and backup steps, this call builds its request itself. The fields are
    // filled after InitForStart so that its start values cannot overwrite them.
    m_GenericInfo.InitForStart(m_csTransferDir);
    m_GenericInfo.m_fExtendedStatus = fExtendedStatus;
    m_GenericInfo.m_ulCheckParametersOnly = fCheckParametersOnly ? 1 : 0;
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    m_GenericInfo.m_sParameters = szParameters != nullptr ? szParameters : "";
    PFN_OVK2_GET_GENERIC_MODULE_INFO pfn = m_pfn.GetGenericModuleInfoProc;
    uint32_t ulRet = StepCall(*this, __PRETTY_FUNCTION__, OVK2_OP_GET_GENERIC_MODULE_INFO, m_GenericInfo, false, false,
                              [pfn](std::string& sJson) { return pfn(sJson); });
    // On a failure the caller's map keeps its earlier content.
    if (!MscOvk2Failed(ulRet)) {
        map = m_GenericInfo.GetMap();
    }
    return ulRet;
}

uint32_t COvk2Module::DoMakeCombinedArchive(PCTSTR szBiosInputFolder, PCTSTR szConfigurationDataInputFolder,
                                            PCTSTR szResultFolder)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "bios='%s', config='%s', result='%s'",
                 szBiosInputFolder ? szBiosInputFolder : "",
                 szConfigurationDataInputFolder ? szConfigurationDataInputFolder : "",
                 szResultFolder ? szResultFolder : "");
    // The record is local: m_pActionInfo still points to the previous operation's record, and the
    // caller gets nothing but the returned code.
    COvk2MakeCombinedArchiveInfo info;
    info.m_sSourceBiosInput = szBiosInputFolder != nullptr ? szBiosInputFolder : "";
    info.m_sSourceConfigurationDataInput =
        szConfigurationDataInputFolder != nullptr ? szConfigurationDataInputFolder : "";
    info.m_sDestPath = szResultFolder != nullptr ? szResultFolder : "";
    info.m_iSeq = 0;
    if (!Prepare() || m_pfn.DoMakeCombinedArchiveProc == nullptr) {
        return MscOvk2InternalError(OVK2_OP_DO_MAKE_COMBINED_ARCHIVE);
    }
    PFN_OVK2_DO_MAKE_COMBINED_ARCHIVE pfn = m_pfn.DoMakeCombinedArchiveProc;
    return StepCall(*this, __PRETTY_FUNCTION__, OVK2_OP_DO_MAKE_COMBINED_ARCHIVE, info, false, false,
                    [pfn](std::string& sJson) { return pfn(sJson); });
}

bool COvk2Module::GetMessageText(uint32_t dwCode)
{
    if (!Prepare() || m_pfn.GetMessageTextProc == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Preparation error");
        return false;
    }
    // The entry is called twice: with a null buffer it returns the length, with a buffer it writes
    // the text.
    uint32_t ulLen = m_pfn.GetMessageTextProc(dwCode, nullptr);
    // No text from the module is not an error; m_csStatusText keeps what Ret2Str put together.
    if (ulLen == 0) {
        return true;
    }
    // Checked before the buffer is requested, so an absurd length neither allocates memory nor
    // turns negative in the cast to int.
    if (ulLen > s_ulMaxMessageText) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "text length %lu of 0x%8.8lx refused",
                     static_cast<unsigned long>(ulLen), static_cast<unsigned long>(dwCode));
        return false;
    }
    // GetBuffer(n) holds n characters and the NUL: the length + 1 bytes the module writes.
    char* pszBuf = m_csStatusText.GetBuffer(static_cast<int>(ulLen));
    m_pfn.GetMessageTextProc(dwCode, pszBuf);
    // Ends the text even if the module wrote no NUL; for length 5 this is the sixth byte.
    // ReleaseBuffer(-1) then takes the length up to the first NUL, so a shorter text is fine too.
    pszBuf[ulLen] = '\0';
    m_csStatusText.ReleaseBuffer(-1);
    return true;
}

PCSTR COvk2Module::Ret2Str(unsigned int dwCode)
{
    // The general text is built first as the fallback. GetMessageText overwrites it if the module
    // has a text for the code and otherwise leaves it, which is why its result is not needed. The
    // returned pointer leads into m_csStatusText and holds only until that changes.
    m_csStatusText = MscOvk2SeverityText(dwCode);
    m_csStatusText += MscOvk2OperationText(dwCode);
    m_csStatusText += MscOvk2ReasonText(dwCode);
    GetMessageText(dwCode);
    return m_csStatusText;
}

// Works in two passes: the first finds the newest matching folder, the second removes the others.
// Nothing is removed while the newest is still unknown.
void COvk2Module::TransferDirsOrphanedRemove(PCSTR szBaseDir, const CString& csName)
{
    if (szBaseDir == nullptr)
        return;
    CString csNewest;
    time_t tNewest = 0;
    DIR* pDir = opendir(szBaseDir);
    if (pDir == nullptr)
        return;
    const int nName = csName.GetLength();
    while (struct dirent* pEntry = readdir(pDir)) {
        // Only the module name plus exactly six characters counts: for "ovk1000" the entry
        // "ovk100000002a" fits with 7 + 6 = 13 characters. A longer module name with the same
        // beginning is thereby mostly kept apart.
        if (strncmp(pEntry->d_name, csName, nName) != 0 || strlen(pEntry->d_name) != static_cast<size_t>(nName) + 6)
            continue;
        struct stat st;
        const CString csPath = CString(szBaseDir) + "/" + pEntry->d_name;
        // lstat does not follow links, so a link to a folder is not taken for a transfer folder.
        // The first match is accepted whatever its time; with equal times the one read first
        // stays.
        if (lstat(csPath, &st) == 0 && S_ISDIR(st.st_mode) && (csNewest.IsEmpty() || st.st_mtime > tNewest)) {
            csNewest = pEntry->d_name;
            tNewest = st.st_mtime;
        }
    }
    closedir(pDir);
    if (!csNewest.IsEmpty())
        MscStaleFoldersRemove(szBaseDir, csName, 6, csNewest);
}

bool COvk2Module::TransferDirPrepare(PCSTR szBaseDir)
{
    // A folder from an earlier call is used again as long as it still exists; if it has vanished,
    // the name is dropped and a new one is sought.
    if (!m_csTransferDir.IsEmpty() && MscDirectoryExists(m_csTransferDir, FALSE)) {
        return true;
    }
    m_csTransferDir.Empty();
    CString csName = BinaryNameGet();
    // Folders of earlier runs that were killed; the newest one may be the
    // module's data kept for a pending reboot and stays.
    TransferDirsOrphanedRemove(szBaseDir, csName);
    // Created exclusively and for the owner alone: an entry that is already there,
    // whatever it is, is left alone and the next name is tried.
    CString csPath;
    // The number is written as six hex digits, 42 as "00002a", which is the length
    // TransferDirsOrphanedRemove looks for. The last number tried is fffffe, so the suffix cannot
    // grow to seven digits.
    for (unsigned long ulNo = 0; ulNo < 0xFFFFFFul; ++ulNo) {
        csPath.Format("%s/%s%6.6lx", szBaseDir != nullptr ? szBaseDir : "", static_cast<PCSTR>(csName), ulNo);
        if (mkdir(csPath, 0700) == 0) {
            m_csTransferDir = csPath;
            return true;
        }
        // Any other error, such as a missing base folder or lacking rights, would come back for
        // every number, so the search ends at once.
        if (errno != EEXIST) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Could not create '%s', %s",
                         static_cast<PCSTR>(csPath), strerror(errno));
            return false;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "no free name in '%s'",
                 szBaseDir != nullptr ? szBaseDir : "");
    return false;
}

bool COvk2Module::TransferDirRemove()
{
    if (m_csTransferDir.IsEmpty()) {
        return true;
    }
    bool fRet = MscTreeRemove(m_csTransferDir) != FALSE;
    if (!fRet) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Could not remove '%s'",
                     static_cast<PCSTR>(m_csTransferDir));
    }
    // Forgotten even when the removal failed, so the next TransferDirPrepare makes a new folder
    // instead of using a half-emptied one.
    m_csTransferDir.Empty();
    return fRet;
}

BOOL COvk2Module::ProfileSetFromBinary(PCSTR szDir)
{
    // Format takes variable arguments, so the CString has to be cast to a plain pointer. The
    // temporary from BinaryNameGet lives until the end of the statement, long enough for the call.
    m_csProfile.Format("%s/%s.conf", szDir != nullptr ? szDir : "", static_cast<PCSTR>(BinaryNameGet()));
    return TRUE;
}

// The result points into m_csJsonTrace and is overwritten by the next call, so two masked texts
// cannot be used in one trace call.
PCSTR COvk2Module::FilterPasswordItemForJsonTracing(PCSTR szJson)
{
    m_csJsonTrace = MscOvk2JsonPasswordMask(szJson != nullptr ? szJson : "").c_str();
    return m_csJsonTrace;
}
