#include "COvk1000ModuleExt.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

const char* const s_ppszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf", nullptr};

uint32_t ErrorMake(uint32_t uOperation, uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, uReason);
}

}  // namespace

COvk1000ModuleExt::COvk1000ModuleExt()
    : m_fAbort(false), m_fContinue(false), m_fOptimizedMemoryHandling(false), m_fTransferDataImage(false),
      m_eUpdateMechanismType(eReserved), m_updateAreas(0), m_eCompletion(E_UNDEFINED), m_pContext(nullptr),
      m_pProfile(nullptr), m_uActionsOperation(OVK2_OP_NONE)
{
}

COvk1000ModuleExt::~COvk1000ModuleExt() { delete m_pProfile; }

BOOL COvk1000ModuleExt::InitInstance()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    StandardPathsInit();
    const bool fOk = ProfileLocate() != nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", fOk);
    return fOk;
}

void COvk1000ModuleExt::StandardPathsInit()
{
    char szLink[64];
    snprintf(szLink, sizeof(szLink), "/proc/%d/cwd", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csCurrentDir);
    snprintf(szLink, sizeof(szLink), "/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csExePath);
    char szFolder[4096] = "";
    MscPathSplit(m_csExePath, szFolder, nullptr, nullptr);
    m_csProgramDir = szFolder;
    MscTempDirGet(m_csTempDir);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "cwd='%s', exe='%s', program='%s', temp='%s'",
                 static_cast<const char*>(m_csCurrentDir), static_cast<const char*>(m_csExePath),
                 static_cast<const char*>(m_csProgramDir), static_cast<const char*>(m_csTempDir));
}

CProfile* COvk1000ModuleExt::ProfileLocate() { return ProfileLocate(s_ppszProfiles); }

CProfile* COvk1000ModuleExt::ProfileLocate(const char* const* ppszCandidates)
{
    for (const char* const* pp = ppszCandidates; *pp != nullptr; ++pp) {
        if (MscFileExists(*pp)) {
            delete m_pProfile;
            m_pProfile = new CProfile(*pp);
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "profile '%s'", *pp);
            return m_pProfile;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no profile found");
    return nullptr;
}

bool COvk1000ModuleExt::KnownOperatingSystem()
{
    struct utsname name;
    if (uname(&name) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "uname failed");
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s %s %s", name.sysname, name.release, name.machine);
    return true;
}

uint32_t COvk1000ModuleExt::OVK_Install(COvk2InstallInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    uint32_t ulRet = 0;
    if (!KnownOperatingSystem()) {
        ulRet = ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_OS_NOT_SUPPORTED);
    } else if (!MscIsRootGroup()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "not in the root group");
        ulRet = ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_INSUFFICIENT_PRIVILEGES);
    } else {
        info.m_fForceReboot = false;
        ulRet = HardwareConnect();
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

uint32_t COvk1000ModuleExt::HardwareConnect()
{
    CString csScript = OVK1000_DEFAULT_DEVICE_CONTROL;
    CString csShell = OVK1000_DEFAULT_SHELL;
    CString csShared = OVK1000_DEFAULT_SHARED;
    if (m_pProfile != nullptr) {
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "DeviceControl", OVK1000_DEFAULT_DEVICE_CONTROL, csScript);
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "Shell", OVK1000_DEFAULT_SHELL, csShell);
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION, "Shared", OVK1000_DEFAULT_SHARED, csShared);
    }
    // The access keys of the firmware's system-data items are settings of the profile.
    CSystemDataKeys::Load(m_pProfile);
    if (!m_hw.Initialize(csShell, csScript, "", csShared)) {
        m_hw.Cleanup();
        return ErrorMake(OVK2_OP_INSTALL, OVK2_RSN_INTERNAL);
    }
    if (m_hw.m_tyxo.m.ulTyxoVersion == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "firmware request interface version 0");
    }
    m_hw.BiosInfoGet(m_csBiosInfo);
    m_hw.BoardInfoGet(m_csSystemInfo);
    m_hw.ManufacturerInfoGet(m_csManufacturerInfo);
    return 0;
}

uint32_t COvk1000ModuleExt::OVK_Uninstall()
{
    m_hw.Cleanup();
    return 0;
}

uint32_t COvk1000ModuleExt::OVK_GetMessageText(uint32_t dwCode, char* szMessage)
{
    const char* pszText = StringResLoad(static_cast<int>(dwCode));
    const size_t nLength = strlen(pszText);
    if (szMessage != nullptr) {
        memcpy(szMessage, pszText, nLength + 1);
    }
    return static_cast<uint32_t>(nLength);
}

uint32_t COvk1000ModuleExt::OVK_GetModuleInfo(COvk2OemInfo& info)
{
    info.m_fBiosUpdate = true;
    info.m_fBiosShutdownForUpdate = true;
    info.m_fConfigurationBackup = true;
    info.m_fConfigurationRestore = true;
    info.m_fProgressInfo = true;
    info.m_fDetailInfo = true;
    info.m_fListBupInfo = true;
    info.m_fGetGenericModuleInfo = true;
    info.m_fUpdateLogo = true;
    info.m_sBiosInfo = static_cast<const char*>(m_csBiosInfo);
    info.m_sSystemInfo = static_cast<const char*>(m_csSystemInfo);
    info.m_sMeFirmwareVersion = static_cast<const char*>(m_csMeFirmwareVersion);
    return 0;
}

uint32_t COvk1000ModuleExt::OVK_GetBiosSettings(COvk2OemSettings&) { return 0; }

uint32_t COvk1000ModuleExt::OVK_GetRunMode(COvk2RunMode&) { return 0; }

uint32_t COvk1000ModuleExt::OVK_DoBiosBackup(COvk2BackInfo& info)
{
    m_pContext = &info;
    const uint32_t ulRet = ErrorMake(OVK2_OP_NONE, OVK2_RSN_NOT_IMPLEMENTED);
    m_pContext = nullptr;
    return ulRet;
}

// Package judgement, the BIOS update, configuration backup and restore, logo update,
// detail information and combined archives stand on the frame below; until their
// steps are part of the module each refuses as not implemented.

uint32_t COvk1000ModuleExt::OperationNotImplemented(COvk2OperationBase& record, uint32_t uOperation)
{
    record.m_iSeq = OVK2_SEQ_FAILED;
    record.m_ulDuration = 0;
    record.m_ulProgress = 0;
    return ErrorMake(uOperation, OVK2_RSN_NOT_IMPLEMENTED);
}

uint32_t COvk1000ModuleExt::OperationCallWithStart(COvk2OperationBase& record, COperationDef& def, PFN_START pfnStart)
{
    const bool fStart = record.m_iSeq == OVK2_SEQ_START;
    if (fStart) {
        // The step list depends on the machine and the package: the start runs
        // its checks and builds it before the frame takes the job over.
        m_pContext = &record;
        record.m_ulDuration = 0;
        record.m_sPartInfo.clear();
        record.m_sStatusInfo.clear();
        record.m_sFeedback.clear();
        m_csExtendedStatus.Empty();
        const uint32_t ulRet = (this->*pfnStart)(def.steps);
        if (ulRet != 0) {
            // No step of an earlier job may run on this record.
            m_Actions.RemoveAll();
            record.m_iSeq = OVK2_SEQ_FAILED;
            record.m_ulProgress = 0;
            if (!m_csExtendedStatus.IsEmpty() && record.m_fExtendedStatus) {
                record.m_sStatusInfo += " estat: ";
                record.m_sStatusInfo += static_cast<const char*>(m_csExtendedStatus);
            }
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", def.pszName,
                         "ret=0x%8.8lx, iSeq=%d, sPartInfo='%s', sStatusInfo='%s'", static_cast<unsigned long>(ulRet),
                         record.m_iSeq, record.m_sPartInfo.c_str(), record.m_sStatusInfo.c_str());
            m_pContext = nullptr;
            return ulRet;
        }
    }
    const uint32_t ulRet = OperationCall(record, def);
    if (fStart) {
        std::string sList;
        m_Actions.ActionList2Str(sList);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "ACTION LIST", "%s", sList.c_str());
    }
    return ulRet;
}

uint32_t COvk1000ModuleExt::OperationCall(COvk2OperationBase& record, const COperationDef& def)
{
    m_pContext = &record;
    const uint32_t ulRet = OperationStates(def);
    record.m_ulProgress = m_Actions.ProgressGet();
    if (!m_csExtendedStatus.IsEmpty() && record.m_fExtendedStatus) {
        record.m_sStatusInfo += " estat: ";
        record.m_sStatusInfo += static_cast<const char*>(m_csExtendedStatus);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", def.pszName,
                 "ret=0x%8.8lx, iSeq=%d, ulProgress=%lu, sPartInfo='%s', sStatusInfo='%s'",
                 static_cast<unsigned long>(ulRet), record.m_iSeq, static_cast<unsigned long>(record.m_ulProgress),
                 record.m_sPartInfo.c_str(), record.m_sStatusInfo.c_str());
    m_pContext = nullptr;
    return ulRet;
}

uint32_t COvk1000ModuleExt::OperationStates(const COperationDef& def)
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_ulDuration = 0;
    // The extended status belongs to the call that set it: a new job or the next
    // step must not show the text of an earlier failure.
    m_csExtendedStatus.Empty();
    uint32_t ulRet = 0;

    if (rec.m_iSeq != OVK2_SEQ_START) {
        if (m_Actions.ActionsRemaining() == 0 || m_uActionsOperation != def.uOperation) {
            // Nothing started this job (or another operation's job owns the list):
            // no step may run on a record it was not built for.
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", def.pszName, "iSeq=%d without a step list",
                         rec.m_iSeq);
            rec.m_iSeq = OVK2_SEQ_FAILED;
            return ErrorMake(def.uOperation, OVK2_RSN_INVALID_PARAMETERS);
        }
        PFN_STATE pfnState = m_Actions.TopStateProcGet();
        ulRet = (this->*pfnState)();
    } else {
        rec.m_sPartInfo.clear();
        rec.m_sStatusInfo.clear();
        rec.m_sFeedback.clear();
        m_eCompletion = E_UNDEFINED;
        for (const CStartCheck& check : def.checks) {
            const uint32_t ulCheck = (this->*check.pfnCheck)();
            if (ulCheck != 0) {
                rec.m_sPartInfo = StringResLoad(check.nPartId);
                rec.m_sStatusInfo = StringResLoad(check.nMessageId);
                rec.m_iSeq = OVK2_SEQ_FAILED;
                return ulCheck;
            }
        }
        m_Actions.RemoveAll();
        m_uActionsOperation = def.uOperation;
        for (const CStepDef& step : def.steps) {
            m_Actions.Add(step.ulSteps, StringResLoad(step.nTextId), step.pfnState, step.pszName);
        }
    }

    if (rec.m_iSeq >= 0) {
        if (m_Actions.ActionsRemaining() > 0) {
            CString csPart;
            csPart.Format(m_Actions.TopNameGet().c_str(), static_cast<int>(m_Actions.TopStepNoGet() + 1),
                          static_cast<int>(m_Actions.TopStepCountGet()));
            rec.m_sPartInfo = static_cast<const char*>(csPart);
            rec.m_iSeq = m_Actions.StepsSequenceNoGet();
        } else {
            if (def.pfnCompletion != nullptr) {
                (this->*def.pfnCompletion)();
            }
            rec.m_iSeq = OVK2_SEQ_FINISHED;
        }
    }
    return ulRet;
}

bool COvk1000ModuleExt::HardwareAccessCheck()
{
    uint32_t ulWriteProtection = 0;
    if (!m_hw.m_TyxoUefiFlashInfo.WriteProtectionGet(ulWriteProtection)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no write protection in the flash information");
        return false;
    }
    return !m_hw.m_fFlashWriteProtected && ulWriteProtection == 0;
}

const char* COvk1000ModuleExt::SetFeedbackOnCompletionCode()
{
    switch (m_eCompletion) {
    case E_REBOOT_SYSTEM: return "SD_OP_PENDING";
    case E_SHUTDOWN_SYSTEM:
    case E_HALT_SYSTEM:
    case E_REBOOT_SYSTEM_POWER_CYCLE: return "SD_ACTIVATE_CHANGES_COLD_BOOT";
    case E_UNDEFINED:
    case E_CONTINUE_NORMAL: break;
    }
    return "";
}

void COvk1000ModuleExt::FlashedBiosVersionUpdate(bool fLoad)
{
    if (m_pProfile == nullptr) {
        return;
    }
    if (fLoad) {
        m_pProfile->StringGet(OVK1000_PROFILE_SECTION_FLASHED, "BiosVersionFlashed", "", m_csBiosVersionFlashed);
    } else if (!m_pProfile->StringSet(OVK1000_PROFILE_SECTION_FLASHED, "BiosVersionFlashed", m_csBiosVersionFlashed)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BiosVersionFlashed could not be written");
    }
}

bool COvk1000ModuleExt::CopyFile(const char* pszSource, const char* pszDestination, bool fOverwrite)
{
    if (!fOverwrite && MscFileExists(pszDestination)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' exists", pszDestination);
        return false;
    }
    FILE* fpIn = fopen(pszSource, "rb");
    if (fpIn == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "cannot open '%s'", pszSource);
        return false;
    }
    FILE* fpOut = fopen(pszDestination, "wb");
    if (fpOut == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "cannot create '%s'", pszDestination);
        fclose(fpIn);
        return false;
    }
    bool fOk = true;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fpIn)) > 0) {
        if (fwrite(buf, 1, n, fpOut) != n) {
            fOk = false;
            break;
        }
    }
    if (ferror(fpIn)) {
        fOk = false;
    }
    fclose(fpIn);
    if (fclose(fpOut) != 0) {
        fOk = false;
    }
    if (!fOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "copy of '%s' to '%s' failed", pszSource,
                     pszDestination);
    }
    return fOk;
}
