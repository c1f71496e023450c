// Configuration backup: the firmware's configuration data capsule, optionally the
// BIOS debug-code image, and the description of the configuration archive.
#include <map>

#include "CBupInfo.h"
#include "COvk1000ModuleExt.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Builds a configuration archive in a destination folder from data read out of the firmware.
// OVK_DoConfigurationBackup lists the steps and hands them to OperationCall; the read steps fill
// the holders m_SystemConfigurationData and m_BiosDebugCodeImage, and the last step writes their
// content out with a description file. The reads therefore have to come before the saving step.
// Errors are returned as status words carrying the backup operation code, while texts for the user
// go to the job record behind m_pContext.
uint32_t BackupError(uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_CONFIGURATION_BACKUP, uReason);
}

}  // namespace

uint32_t COvk1000ModuleExt::OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info)
{
    COperationDef def;
    def.uOperation = OVK2_OP_DO_CONFIGURATION_BACKUP;
    def.pszName = "ConfigurationBackup";
    def.checks = {{&COvk1000ModuleExt::StateConfigurationBackupStart, 0, 0}};
    def.steps.push_back(
        {1, IDS_ARCHIVING_CONFIGURATION, &COvk1000ModuleExt::StateConfigurationBackup, "StateConfigurationBackup"});
    // The image is read only on request. Without this step the holder stays empty after the start
    // check, and the saving step then writes no image.
    if (info.m_fDebugCodeArea) {
        def.steps.push_back({1, IDS_ARCHIVATING_BIOS, &COvk1000ModuleExt::StateArchivatingBiosDebugCode,
                             "StateArchivatingBiosDebugCode"});
    }
    def.steps.push_back(
        {1, IDS_SAVING_FILES, &COvk1000ModuleExt::StateConfigurationBackupFilesSave, "StateConfigurationBackupFilesSave"});
    def.pfnCompletion = &COvk1000ModuleExt::ConfigurationBackupCompletion;
    return OperationCall(info, def);
}

// Runs at the start of a job and never fails: a debug-code image read by an
// earlier job must not end up in this job's archive.
uint32_t COvk1000ModuleExt::StateConfigurationBackupStart()
{
    // The saving step looks at the image's size, not at m_fDebugCodeArea, so a left-over image
    // would be written even for a job that did not ask for one.
    m_BiosDebugCodeImage.Free();
    return 0;
}

void COvk1000ModuleExt::ConfigurationBackupCompletion()
{
    m_csBiosVersionFlashed = m_csBiBiosId;
    FlashedBiosVersionUpdate(false);
    m_pContext->m_sPartInfo = StringResLoad(IDS_ARCHIVING_COMPLETED);
    m_pContext->m_sFeedback = SetFeedbackOnCompletionCode();
}

// A firmware read of the backup: the data go to the holder on success, else the
// job ends with the firmware's verdict.
uint32_t COvk1000ModuleExt::ConfigurationBackupReadResult(DS_Status_T ulStatus, uint8_t* pData, uint32_t ulSize,
                                                          const char* pszWhat)
{
    COvk2OperationBase& rec = *m_pContext;
    // A success status alone is not enough: success with size 0 or a null pointer also takes the
    // failure path and ends with OVK2_RSN_INTERNAL. On success the buffer stays with the caller,
    // which attaches it to a holder.
    if (ulStatus == DS_StatusSuccess && ulSize != 0 && pData != nullptr) {
        return 0;
    }
    // On failure the buffer is released here, so the caller must return without using its own copy
    // of the pointer. Deleting a null pointer does nothing, which covers a read that delivered no
    // buffer.
    delete[] pData;
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", pszWhat, "status=%lu, size=%lu",
                 static_cast<unsigned long>(ulStatus), static_cast<unsigned long>(ulSize));
    rec.m_iSeq = OVK2_SEQ_FAILED;
    m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
    // A wrong password gets its own text and reason; every other failure shows the text for the
    // hardware status.
    if (ulStatus == DS_StatusPasswordInvalid) {
        rec.m_sStatusInfo = StringResLoad(IDS_INVALID_PASSWORD);
        return BackupError(OVK2_RSN_INVALID_PASSWORD);
    }
    rec.m_sStatusInfo = CHardware::Status2Str(m_hw.m_ulHwStatus);
    return BackupError(OVK2_RSN_INTERNAL);
}

uint32_t COvk1000ModuleExt::StateConfigurationBackup()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sPartInfo.clear();
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    // Preset to null and 0, so that a read which fills in neither is treated as failed.
    uint8_t* pData = nullptr;
    uint32_t ulSize = 0;
    const DS_Status_T ulStatus = m_hw.SaveSystemConfigurationData(pData, ulSize, rec.m_sPassword.c_str());
    const uint32_t ulRet = ConfigurationBackupReadResult(ulStatus, pData, ulSize, "SaveSystemConfigurationData");
    if (ulRet != 0) {
        return ulRet;
    }
    // Data that do not scan as a capsule leave the holder empty; the saving step reports it.
    if (!m_SystemConfigurationData.Attach(pData, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "the configuration data (%lu bytes) are no configuration data capsule",
                     static_cast<unsigned long>(ulSize));
    }
    m_Actions.Kill(0);
    return 0;
}

// A failed read here ends the job before any file is written. An image that was read but can't be
// written is merely left out by the saving step.
uint32_t COvk1000ModuleExt::StateArchivatingBiosDebugCode()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sPartInfo.clear();
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    uint8_t* pData = nullptr;
    uint32_t ulSize = 0;
    const DS_Status_T ulStatus = m_hw.RetrieveDebugCodeImage(pData, ulSize, rec.m_sPassword.c_str());
    const uint32_t ulRet = ConfigurationBackupReadResult(ulStatus, pData, ulSize, "RetrieveDebugCodeImage");
    if (ulRet != 0) {
        return ulRet;
    }
    m_BiosDebugCodeImage.Attach(pData, ulSize);
    m_Actions.Kill(0);
    return 0;
}

uint32_t COvk1000ModuleExt::StateConfigurationBackupFilesSave()
{
    COvk2OperationBase& rec = *m_pContext;
    // The cast holds only while this step runs for jobs started by OVK_DoConfigurationBackup,
    // whose record is a COvk2ConfigBackInfo.
    const COvk2ConfigBackInfo& info = static_cast<const COvk2ConfigBackInfo&>(rec);
    rec.m_sPartInfo.clear();
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    if (!m_SystemConfigurationData.IsLoaded()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no configuration data capsule held");
        return BackupError(OVK2_RSN_INVALID_FILE);
    }
    const char* pszDest = info.m_sDestPath.c_str();
    CString csPath;
    csPath.Format("%s/%s", pszDest, OVK1000_SCD_FILE_NAME);
    if (!m_SystemConfigurationData.SaveTo(csPath)) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_SCD_FILE);
        return BackupError(OVK2_RSN_INVALID_FILE);
    }

    CBupInfo bupInfo;
    // The root gets its name first because the TokenAdd calls below address it by that name.
    bupInfo.TokenNameSet(CBupInfo::s_szTokenRoot, 0, OVK1000_BUPINFO_ROOT);
    // Kept in a named variable because the table below stores bare character pointers; a temporary
    // string would be gone before the loop reads it.
    CString csDate = CTime::GetCurrentTime().Format(StringResLoad(IDS_DATE_FORMAT));
    const char* const tokens[][2] = {
        {"manufacturer", m_csManufacturerInfo},
        {"systemid", m_csSystemInfo},
        {"biosid", m_csBiosInfo},
        {"builddate", csDate},
        {"packtype", OVK1000_PACKTYPE_CONFIGURATION_ARCHIVE},
    };
    bool fDescribed = true;
    for (const auto& token : tokens) {
        // The call stands left of &&, so each token is still tried after a failure, and one
        // failure sticks: results 0, 1, 0 give true, false, false.
        fDescribed = bupInfo.TokenAdd(OVK1000_BUPINFO_ROOT, 0, token[0], token[1], nullptr) == 0 && fDescribed;
    }
    // The areas are a fixed list attached to the file's entry, not something read from the
    // capsule.
    std::map<CString, CString> areas;
    for (const char* pszArea : {"Logo", "SystemData", "SetupSettings", "BootOrderVariables", "Passwords"}) {
        areas[pszArea] = "true";
    }
    fDescribed = bupInfo.TokenAdd(OVK1000_BUPINFO_ROOT, 0, "file", OVK1000_SCD_FILE_NAME, &areas) == 0 && fDescribed;

    if (m_BiosDebugCodeImage.SizeGet() != 0) {
        csPath.Format("%s/%s", pszDest, OVK1000_DEBUG_CODE_FILE_NAME);
        // The entry is added only after the file has been written, so the description doesn't name
        // an image that could not be saved.
        if (m_BiosDebugCodeImage.SaveTo(csPath)) {
            std::map<CString, CString> debug;
            debug["DebugCode"] = "true";
            fDescribed =
                bupInfo.TokenAdd(OVK1000_BUPINFO_ROOT, 0, "file", OVK1000_DEBUG_CODE_FILE_NAME, &debug) == 0 &&
                fDescribed;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' could not be written; left out",
                         static_cast<const char*>(csPath));
        }
    }

    const CMemBlk& blob = m_hw.m_FlashInfoBlob;
    // The empty token has to exist before the next line can address it by path and fill it with
    // the flash information.
    fDescribed = bupInfo.TokenAdd(OVK1000_BUPINFO_ROOT, 0, "binary", "", nullptr) == 0 && fDescribed;
    fDescribed = bupInfo.TokenContentSetAsBin("bupinfo2\\binary", 0, blob.PtrGet(), blob.SizeGet()) == 0 && fDescribed;
    csPath.Format("%s/%s", pszDest, CBupInfo::s_szFileName);
    // Without its description the archive can't be restored: a failure here is
    // reported like the failure to write the configuration data.
    if (!fDescribed || bupInfo.FileSaveTo(csPath) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' could not be written",
                     static_cast<const char*>(csPath));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_SCD_FILE);
        return BackupError(OVK2_RSN_INVALID_FILE);
    }
    m_Actions.StepDone();
    return 0;
}
