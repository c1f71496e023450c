// Configuration restore: the configuration data file of a package to the
// firmware, at run time, as a capsule for the next POST, or as a capsule file on
// the EFI system partition.
#include <chrono>

#include "CEfiCapsuleFile.h"
#include "COvk1000ModuleExt.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Brings the configuration data file of a package to the firmware in queued steps.
// ConfigurationRestoreStart chooses the mechanism and the file and lists the steps: local copy,
// prepare, block start, block continue and, for a capsule on disk, activation. The prepare step
// requests the file on its first pass, then loads it into m_SystemConfigurationData and passes it
// to m_hw, whose update the block steps drive. The steps share the mechanism, the file name and
// the abort and continue flags, so their order matters.
uint32_t RestoreError(uint32_t uReason)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_CONFIGURATION_RESTORE, uReason);
}

// Progress blocks of a restore: the firmware reports its progress in about a hundred states.
const uint32_t kRestoreBlocks = 100;

}  // namespace

uint32_t COvk1000ModuleExt::OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t*, uint32_t)
{
    COperationDef def;
    def.uOperation = OVK2_OP_DO_CONFIGURATION_RESTORE;
    def.pszName = "OVK_DoConfigurationRestore";
    def.pfnCompletion = &COvk1000ModuleExt::ConfigurationRestoreCompletion;
    // The steps are not listed in def because they depend on the mechanism and the file, which
    // ConfigurationRestoreStart determines.
    const uint32_t ulRet = OperationCallWithStart(info, def, &COvk1000ModuleExt::ConfigurationRestoreStart);
    CapsulesStoredSettle(ulRet, info.m_iSeq);
    // Read only after the call, since the mechanism is selected during the job's start.
    if (m_eUpdateMechanismType == eCapsuleOnDisk) {
        unmapEfiVolumeDriveOnSequenceBreakOrEndCondition(ulRet, info.m_iSeq);
    }
    return ulRet;
}

uint32_t COvk1000ModuleExt::ConfigurationRestoreStart(std::vector<CStepDef>& steps)
{
    COvk2OperationBase& rec = *m_pContext;
    // Cleared before the first early return: CapsulesStoredSettle runs after a refused job too and
    // must not find entries of an earlier one.
    m_arCapsulesStored.clear();
    if (m_hw.m_fTxtEnabled) {
        rec.m_sPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        rec.m_sStatusInfo = StringResLoad(IDS_TXT_ENABLED);
        return RestoreError(OVK2_RSN_TXT_ENABLED);
    }
    if (!selectConfigurationRestoreMechanismType()) {
        return RestoreError(OVK2_RSN_INTERNAL);
    }
    // Checked for the capsule on disk only. It is the false result that refuses the job.
    if (m_eUpdateMechanismType == eCapsuleOnDisk && !CapsuleUpdateStagedRefuse()) {
        return RestoreError(OVK2_RSN_NO_EFI_PARTITION);
    }
    // Has to come before the steps are listed, because the count of the continue step is taken
    // from m_arBlocksToDo.
    BlocksToDoInit(kRestoreBlocks, 1);
    steps.clear();
    steps.push_back(
        {3, IDS_PREPARING_UPDATE_FILES, &COvk1000ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    initRequiredAndOptionalFileAttributesInArchiveFromConfigRestoreInfo();
    m_availabledAttributesSetForArchive.clear();
    // Emptied along with the available attributes, so that a search without a hit can't leave the
    // file of an earlier job in place.
    m_csConfigurationDataFile.Empty();
    // A name the kernel server would fetch and the module would open is never one with a folder part.
    if (!FirstFileWithAttributesFindInList(m_requiredAttributesSetForArchive, m_csConfigurationDataFile,
                                           m_availabledAttributesSetForArchive) ||
        !PackageFileNameIsSafe(m_csConfigurationDataFile)) {
        CString csWanted;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no file with the attributes %s",
                     m_requiredAttributesSetForArchive.ToString(csWanted));
        rec.m_sPartInfo = StringResLoad(IDS_PREPARING_UPDATE_FILES);
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
        return RestoreError(OVK2_RSN_INVALID_FILE);
    }
    const bool fOnDisk = m_eUpdateMechanismType == eCapsuleOnDisk;
    // Both variants get a count of 2: one pass to request the file, one to load it and pass it on.
    if (fOnDisk) {
        steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk1000ModuleExt::StateConfigurationDataPrepareCapsuleOnDiskFile,
                         "StateConfigurationDataPrepareCapsuleOnDiskFile"});
    } else {
        steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk1000ModuleExt::StateConfigurationDataPrepareFile,
                         "StateConfigurationDataPrepareFile"});
    }
    steps.push_back({1, IDS_UPDATING_NVRAM, &COvk1000ModuleExt::StateConfigurationDataUpdateBlocksStart,
                     "StateConfigurationDataUpdateBlocksStart"});
    // One more than the blocks held at this point, for example 101 for 100 entries. The number is
    // an upper bound in practice: when the firmware finishes sooner, the state itself drops what
    // is left.
    steps.push_back({static_cast<unsigned>(m_arBlocksToDo.size() + 1), IDS_UPDATING_NVRAM,
                     &COvk1000ModuleExt::StateConfigurationDataUpdateBlockContinue,
                     "StateConfigurationDataUpdateBlockContinue"});
    // Activation comes last, after the block steps, and exists only for the capsule on disk.
    if (fOnDisk) {
        steps.push_back(
            {1, IDS_UPDATING_NVRAM, &COvk1000ModuleExt::StateActivateCapsuleOnDisk, "StateActivateCapsuleOnDisk"});
    }
    CString csSet;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "mechanism %d, file '%s' with %s",
                 m_eUpdateMechanismType, static_cast<const char*>(m_csConfigurationDataFile),
                 m_availabledAttributesSetForArchive.ToString(csSet));
    return 0;
}

void COvk1000ModuleExt::ConfigurationRestoreCompletion()
{
    m_pContext->m_sPartInfo = StringResLoad(IDS_RESTORING_SCD_COMPLETED);
    m_pContext->m_sFeedback = SetFeedbackOnCompletionCode();
}

// Only writes a trace line, and stays silent while ret is 0 and iSeq lies between 0 and
// OVK2_SEQ_CONTINUE_LAST, that is, while the sequence goes on.
void COvk1000ModuleExt::unmapEfiVolumeDriveOnSequenceBreakOrEndCondition(uint32_t ret, int iSeq)
{
    // The partition stays mounted where the system keeps it: nothing to release.
    if (ret != 0 || iSeq < 0 || iSeq > OVK2_SEQ_CONTINUE_LAST) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "ret=0x%8.8lx, iSeq=%d",
                     static_cast<unsigned long>(ret), iSeq);
    }
}

// Step 0 of both prepare steps: the kernel server fetches the file from the package.
void COvk1000ModuleExt::ConfigurationDataFileRequest()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    PackageFileRequest(m_csConfigurationDataFile);
    // Moves the step number on, so that the next call of the prepare state takes the loading
    // branch instead of requesting the file again.
    m_Actions.StepDone();
}

// Loads the delivered file as a capsule and passes the areas to the firmware.
uint32_t COvk1000ModuleExt::ConfigurationDataFileLoad()
{
    COvk2OperationBase& rec = *m_pContext;
    CString csPath;
    if (!DeliveredFilePathGet(m_csConfigurationDataFile, csPath)) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
        return RestoreError(OVK2_RSN_INVALID_FILE);
    }
    if (!m_SystemConfigurationData.Load(csPath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' is no configuration data capsule",
                     static_cast<const char*>(csPath));
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_LOAD_SCD_FILE);
        return RestoreError(OVK2_RSN_INVALID_FILE);
    }
    // Sets m_updateAreas from the attribute sets gathered at the job's start; it has to run before
    // the flags are passed below.
    calculateUpdateAreasOnAttributeSets();
    CString csAreas;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "update areas 0x%2.2lx (%s)",
                 static_cast<unsigned long>(m_updateAreas), CCAcTyxoService08::UpdateAreas2Str(m_updateAreas, csAreas));
    // The areas reach the firmware layer before the capsule does: both prepare steps call
    // ConfigurationDataPass only after this method has returned 0.
    m_hw.SetFlashUpdateConfigurationDataFlags(m_updateAreas);
    return 0;
}

// Hands the loaded capsule to the firmware and completes the prepare step.
uint32_t COvk1000ModuleExt::ConfigurationDataPass()
{
    COvk2OperationBase& rec = *m_pContext;
    if (!m_hw.PassSingleImageConfigurationRestore(const_cast<uint8_t*>(m_SystemConfigurationData.PtrGet()),
                                                  m_SystemConfigurationData.SizeGet())) {
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_RESTORE_SCD);
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        return RestoreError(OVK2_RSN_INTERNAL);
    }
    // The file has been taken over, so the record no longer names one to fetch.
    rec.m_sNextFile.clear();
    rec.m_NextFileLoc = 0u;
    m_Actions.StepDone();
    return 0;
}

uint32_t COvk1000ModuleExt::StateConfigurationDataPrepareFile()
{
    // The file arrives between two calls of this state, so the first pass must return after the
    // request; loading in the same pass would come too early.
    if (m_Actions.TopStepNoGet() == 0) {
        ConfigurationDataFileRequest();
        return 0;
    }
    const uint32_t ulRet = ConfigurationDataFileLoad();
    return ulRet != 0 ? ulRet : ConfigurationDataPass();
}

// Works like StateConfigurationDataPrepareFile, but between loading and passing it also builds a
// capsule file and stores it on the EFI system partition. The configuration data are passed on
// only once that file is stored.
uint32_t COvk1000ModuleExt::StateConfigurationDataPrepareCapsuleOnDiskFile()
{
    if (m_Actions.TopStepNoGet() == 0) {
        ConfigurationDataFileRequest();
        return 0;
    }
    COvk2OperationBase& rec = *m_pContext;
    EFI_GUID guidFirmwareClass;
    uint32_t ulFirmwareVersion = 0;
    uint32_t ulCapsuleFlags = 0;
    // Looked up before the file is loaded, because the capsule header can't be built without the
    // class and the flags.
    if (!m_hw.m_TyxoUefiFlashInfo.FirmwareClassAndVersionGet(guidFirmwareClass, ulFirmwareVersion, ulCapsuleFlags)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no firmware class in the flash information");
        return RestoreError(OVK2_RSN_INTERNAL);
    }
    uint32_t ulRet = ConfigurationDataFileLoad();
    if (ulRet != 0) {
        return ulRet;
    }
    CString csName;
    CString csExt;
    // The checked name of the job's start, never a name the host hands back.
    MscPathSplit(static_cast<const char*>(m_csConfigurationDataFile), nullptr, &csName, &csExt);
    CString csTarget;
    // Only the base name is kept: a file called settings.bin would become
    // EFI/UpdateCapsule/settings.COD.
    csTarget.Format("EFI/UpdateCapsule/%s.COD", static_cast<const char*>(csName));
    CString csSource;
    csSource.Format("%s/%s", rec.m_sSourcePath.c_str(), static_cast<const char*>(m_csConfigurationDataFile));
    CStoreObjMem capsule;
    if (!CEfiCapsuleFile::TransferFileWithHeaderTo(guidFirmwareClass, ulCapsuleFlags, csSource, capsule)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no capsule file of '%s'",
                     static_cast<const char*>(csSource));
        return RestoreError(OVK2_RSN_NO_EFI_PARTITION);
    }
    // Building the capsule moved the position in the memory object; back to the start, so that
    // storing takes in the whole capsule.
    capsule.fseek(0, SEEK_SET);
    if (!m_EfiVolumeAccess.IsMapped()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the EFI system partition is not mounted");
        return RestoreError(OVK2_RSN_NO_EFI_PARTITION);
    }
    if (!CapsuleFileStore(capsule, csTarget)) {
        return RestoreError(OVK2_RSN_NO_EFI_PARTITION);
    }
    return ConfigurationDataPass();
}

uint32_t COvk1000ModuleExt::StateConfigurationDataUpdateBlocksStart()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    const DS_Status_T ulStatus =
        m_hw.UpdateBlockStart(false, m_eUpdateMechanismType, rec.m_fBreakOnMeUpdateError, rec.m_sPassword.c_str());
    // Wiped before the status is examined, so the error returns below leave no password in the
    // record either. Later steps can't count on it.
    PasswordWipe(rec.m_sPassword);
    if (ulStatus != DS_StatusSuccess) {
        m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
        if (ulStatus == DS_StatusPasswordInvalid) {
            rec.m_sStatusInfo = StringResLoad(IDS_INVALID_PASSWORD);
            return RestoreError(OVK2_RSN_INVALID_PASSWORD);
        }
        rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        return RestoreError(OVK2_RSN_INTERNAL);
    }
    // This step accounts for one block itself, so 100 entries become 99. The check is needed
    // because erasing from an empty vector is undefined.
    if (!m_arBlocksToDo.empty()) {
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    }
    BlockProgressTimeoutLoad();
    m_Actions.StepDone();
    // The continue step hands both flags to the firmware call, so values left by an earlier job
    // must not reach its first pass.
    m_fAbort = false;
    m_fContinue = false;
    return 0;
}

// Polls the firmware until its progress value changes, the update ends, a call fails or the wait
// runs out. One call thus covers one change of progress, and the state is called again for the
// next.
uint32_t COvk1000ModuleExt::StateConfigurationDataUpdateBlockContinue()
{
    COvk2OperationBase& rec = *m_pContext;
    rec.m_sStatusInfo.clear();
    rec.m_sFeedback.clear();
    const PFN_STATE pfnSelf = &COvk1000ModuleExt::StateConfigurationDataUpdateBlockContinue;
    bool fFirst = true;
    uint16_t usFirstProgress = 0;
    const auto tFirst = std::chrono::steady_clock::now();
    for (;;) {
        uint16_t usProgress = 0;
        if (!m_hw.ConfigurationDataUpdateBlockContinue(m_fAbort, m_fContinue, m_eCompletion, usProgress)) {
            uint16_t usGeneral = 0;
            uint16_t usError = 0;
            uint16_t usCode = 0;
            m_hw.GetLastTyxoStatus(usGeneral, usError, usCode);
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
            m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
            // Only the pair 2 and 0x455 blames the file; 2 with another error, or 0x455 with
            // another general status, counts as internal.
            return RestoreError(usGeneral == 2 && usError == 0x455 ? OVK2_RSN_INVALID_FILE : OVK2_RSN_INTERNAL);
        }
        if (!m_fContinue) {
            // The firmware is done, so the unused repeats of this state are dropped. The loop
            // stops at the first action of another state, which keeps the activation step queued,
            // and the count is tested first so that the top of an empty queue is not asked for.
            while (m_Actions.ActionsRemaining() > 0 && m_Actions.TopStateProcGet() == pfnSelf) {
                m_Actions.Kill(0);
            }
            return 0;
        }
        if (fFirst) {
            fFirst = false;
            usFirstProgress = usProgress;
        }
        // The comparison is with the first value of this call, not of the job: readings of 7, 7
        // and 8 set 7 as the base, wait once and leave the loop at 8.
        if (usProgress != usFirstProgress) {
            break;
        }
        if (!BlockProgressWait(tFirst, usFirstProgress)) {
            // Fetched before the abort call below, which could replace the status that belongs to
            // the stalled update.
            m_csExtendedStatus = m_hw.ExtendedTyxoStatus();
            // Local variables take the results of the abort, so m_fContinue and m_eCompletion keep
            // their values from the last regular call.
            bool fContinue = true;
            E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
            m_hw.ConfigurationDataUpdateBlockContinue(true, fContinue, eCompletion, usProgress);
            // If the update still counts as running after the abort, the flash interface is closed
            // explicitly. The flag starts as true, so an abort call that leaves it untouched ends
            // here as well.
            if (fContinue) {
                m_hw.m_tyxo.ExitFlashUpdateApi();
            }
            rec.m_sStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
            return RestoreError(OVK2_RSN_INTERNAL);
        }
    }
    // Reached only when the progress value has changed; the finished and failed cases return
    // inside the loop.
    BlockStepDone();
    return 0;
}
