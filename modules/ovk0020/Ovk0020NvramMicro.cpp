// NVRAM update (the variables of the package's .NVU file written into the
// firmware) and CPU microcode update (the running image and the package's
// microcode file handed back to the firmware, which rewrites the flash).
#include "COvk0020ModuleExt.h"
#include "CZoltTrace.h"
#include "Ovk0020ResIds.h"
#include "Ovk0020Util.h"
#include "ResString.h"

// Two step operations run here: one writes the variables of the package's NVRAM file, the other
// passes the running BIOS image and a microcode file to the firmware. Each entry point goes
// through StepCall with a start method that checks the hardware and fills the step list; the state
// methods then advance m_Actions. A state that needs a file first names it in m_csNextFile and
// m_NextFileLoc, which StepCall copies out to the caller, and loads it in a later step. The
// microcode operation ends in the block states of the BIOS update and shares m_arBlocksToDo and
// m_MicrocodeFile with it.
uint32_t COvk0020ModuleExt::OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t*, uint32_t)
{
    if (info.m_iSeq == OVK_SEQ_START)
        m_csSourceFolder = info.m_csSourcePath;
    return StepCall(info, m_defNvram, &COvk0020ModuleExt::StartNvramUpdate, "NvInfo");
}

// Checks from general to specific: the hardware object, write access, the flash size, the
// package's NVRAM file and finally the firmware's NVRAM size. A failed check returns its own
// status and reason, so the order decides which message a user sees when several things are wrong.
uint32_t COvk0020ModuleExt::StartNvramUpdate(std::vector<CStepDef>& steps)
{
    const uint32_t uOp = OVK_OP_DO_NVRAM_UPDATE;
    VersionWarning(m_Rec.dwVersion, "NvInfo");
    if (!HardwareReady(uOp, __PRETTY_FUNCTION__))
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    if (!m_hw->HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "HardwareAccessCheck failed", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        m_Rec.csStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INSUFFICIENT_PRIVILEGES);
    }
    // Cleared first, so that a call which returns true without setting a size is caught by the
    // zero test as well.
    m_ulImageSize = 0;
    if (!m_hw->GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "m_hw.GetImageInfo failed", "%s", "");
        m_Rec.csStatusInfo = m_hw->StatusText();
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    CheckHardwareSoftware();
    steps.clear();
    steps.push_back(
        {3, IDS_PREPARING_UPDATE_FILES, &COvk0020ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    if (!m_fBiNvramFileFound) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "No NVRAM update file found", "%s", "");
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INVALID_FILE);
    }
    m_ulNvramImageSize = 0;
    if (!m_hw->GetNvramImageInfo(m_ulNvramImageSize) || m_ulNvramImageSize == 0) {
        m_Rec.csStatusInfo = m_hw->StatusText();
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    // Three steps match the three parts of StateUpdateNvram: request the file, load it, write it.
    steps.push_back({3, IDS_UPDATING_NVRAM_AREA, &COvk0020ModuleExt::StateUpdateNvram, "StateUpdateNvram"});
    return 0;
}

// The version member must be set before FlashedBiosVersionUpdate, which writes that member to the
// profile.
void COvk0020ModuleExt::CompletionNvramUpdate()
{
    m_csFlashedBiosVersion = m_csPackageBiosId;
    FlashedBiosVersionUpdate(false);
    m_Rec.csPartInfo = StringResLoad(IDS_UPDATING_COMPLETED);
}

// Runs one of three parts, chosen by the step number of the top action: step 0 requests the file,
// step 1 loads it, a later step writes it. An error return leaves the step uncounted.
uint32_t COvk0020ModuleExt::StateUpdateNvram()
{
    const uint32_t uOp = OVK_OP_DO_NVRAM_UPDATE;
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        m_Rec.csStatusInfo.Empty();
        m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP;
        m_csNextFile = NvramFileFindInList(m_arPackageFiles);
        // The name is kept in m_NvramNew as well, because step 1 empties m_csNextFile before it
        // loads the file.
        m_NvramNew.FilenameSet(m_csNextFile);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "Requesting file", "name='%s'",
                     static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 1) {
        // Withdraws the request, so that StepCall does not report the same file to the caller
        // again.
        m_csNextFile.Empty();
        m_NextFileLoc = 0;
        // The name is checked before Load, so an unusable one never gets as far as being joined
        // with the source folder.
        if (!MscFileNameUsable(m_NvramNew.FilenameGet()) || !m_NvramNew.Load(m_csSourceFolder)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not load Nvram file", "name='%s'",
                         static_cast<const char*>(m_NvramNew.FilenameGet()));
            m_Rec.csStatusInfo = StringResLoad(IDS_CANT_LOAD_NVRAM_FILE);
            return OVK_STATUS_MAKE(uOp, OVK_RSN_INVALID_FILE);
        }
        // A file larger than the reported NVRAM only leaves a warning in the trace. With 4096
        // bytes reported and a file of 5000, the step still counts as done and the write follows.
        if (m_ulNvramImageSize < m_NvramNew.SizeGet())
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                         "TYXO reported shorter NVRAM size than file size", "m_ulNvramImageSize=%d, file=%d",
                         static_cast<int>(m_ulNvramImageSize), static_cast<int>(m_NvramNew.SizeGet()));
        m_Actions.StepDone();
        return 0;
    }
    // Policy and header length stay 0 when the file has no header; the write below then gets a
    // null header with length 0.
    uint16_t usStoringPolicy = 0;
    uint8_t* pHead = m_NvramNew.HeaderRefGet();
    uint32_t ulHeadSize = 0;
    if (pHead == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Header is not available", "%s", "");
    } else {
        usStoringPolicy = m_NvramNew.StoringPolicyGet();
        // The header reference starts behind the storing-policy word.
        ulHeadSize = m_NvramNew.HeaderSizeWithoutStoringPolicyGet();
    }
    uint8_t* pBody = m_NvramNew.BodyRefGet();
    // The size is asked for only when there is a body, so a null pointer is always paired with
    // length 0.
    const uint32_t ulBodySize = pBody != nullptr ? m_NvramNew.BodySizeGet() : 0;
    if (pBody == nullptr)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Data pointer not set", "%s", "");
    if (!m_hw->WriteNvramVariables(usStoringPolicy, 0, pHead, ulHeadSize, pBody, ulBodySize, nullptr, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not write NVRAM variables", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_WRITE_CMOS_IMAGE);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    // Ends the action as a whole instead of counting one more step, as StateUpdateBlocksContinue
    // does when the firmware has finished.
    m_Actions.Kill(0);
    return 0;
}

// The source folder is taken over at the start of the sequence only; later calls load the
// microcode file from the folder given then.
uint32_t COvk0020ModuleExt::OVK_DoMicrocodeUpdate(COvkMicroInfo& info, uint8_t*, uint32_t)
{
    if (info.m_iSeq == OVK_SEQ_START)
        m_csSourceFolder = info.m_csSourcePath;
    return StepCall(info, m_defMicro, &COvk0020ModuleExt::StartMicrocodeUpdate, "MCodeUpdInfo");
}

// Checks the preconditions, then queues copy, backup, file preparation, block start and block
// polling in this order. The package file is checked before the write access, so a package without
// microcode is reported as such even on a protected flash.
uint32_t COvk0020ModuleExt::StartMicrocodeUpdate(std::vector<CStepDef>& steps)
{
    const uint32_t uOp = OVK_OP_DO_MICROCODE_UPDATE;
    VersionWarning(m_Rec.dwVersion, "MCodeUpdInfo");
    if (!HardwareReady(uOp, __PRETTY_FUNCTION__))
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    if (!m_fBiMicrocodeFileFound) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "No micro code update file found", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_UPDATING_MICROCODE);
        m_Rec.csStatusInfo = StringResLoad(IDS_MICROCODE_NOT_UPDATED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INVALID_FILE);
    }
    if (!m_hw->HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "- HardwareAccessCheck failed!", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_UPDATING_MICROCODE);
        m_Rec.csStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INSUFFICIENT_PRIVILEGES);
    }
    m_ulImageSize = 0;
    // Below 100 bytes the division by 100 further down would give a block size of 0 and an empty
    // block list.
    if (!m_hw->GetImageInfo(m_ulImageSize) || m_ulImageSize < 100) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "- m_hw.GetImageInfo failed!", "%s", "");
        m_Rec.csStatusInfo = m_hw->StatusText();
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    CheckHardwareSoftware();
    steps.clear();
    steps.push_back(
        {3, IDS_PREPARING_UPDATE_FILES, &COvk0020ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    BlocksToDoInit(m_ulImageSize, m_ulImageSize / 100);
    // One backup step for each full 64 KiB, and at least one: 16 MiB gives 16777216 / 65536 = 256
    // steps, an image of 40000 bytes gives 1.
    const unsigned ulBiosSteps = m_ulImageSize / 65536 > 0 ? m_ulImageSize / 65536 : 1;
    steps.push_back({ulBiosSteps, IDS_ARCHIVATING_BIOS, &COvk0020ModuleExt::StateBackupBios, "StateBackupBios"});
    steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk0020ModuleExt::StateUpdateMicrocodePrepareFile,
                     "StateUpdateMicrocodePrepareFile"});
    steps.push_back({1, IDS_UPDATING_MICROCODE, &COvk0020ModuleExt::StateUpdateBlocksStart, "StateUpdateBlocksStart"});
    // The count is taken from the list that BlocksToDoInit has just filled, so that call must come
    // before this line.
    steps.push_back({static_cast<unsigned>(m_arBlocksToDo.size() + 1), IDS_UPDATING_MICROCODE,
                     &COvk0020ModuleExt::StateUpdateBlocksContinue, "StateUpdateBlocksContinue"});
    // Drops microcode left over from an earlier operation before the states run.
    m_MicrocodeFile.cleanup();
    return 0;
}

// Unlike the other two completions, this one leaves the recorded flashed BIOS version alone.
void COvk0020ModuleExt::CompletionMicrocodeUpdate() { m_Rec.csPartInfo = StringResLoad(IDS_UPDATING_COMPLETED); }

// Requests the microcode file in its first step; in the second it loads the file and hands it to
// the firmware together with m_FlashImage. A load failure ends in an error here, whereas
// StateUpdateMicrocode1 goes on to count its step.
uint32_t COvk0020ModuleExt::StateUpdateMicrocodePrepareFile()
{
    const uint32_t uOp = OVK_OP_DO_MICROCODE_UPDATE;
    m_Rec.csStatusInfo.Empty();
    if (m_Actions.TopStepNoGet() == 0) {
        m_csNextFile = m_csMicrocodeFileName;
        m_NextFileLoc =
            UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_CUR_DIR | UPD_NEXT_FILE_COMMON_BUP | UPD_NEXT_FILE_IGNORE_CASE;
        m_Actions.StepDone();
        return 0;
    }
    CString csPath;
    csPath.Format("%s/%s", static_cast<const char*>(m_csSourceFolder), static_cast<const char*>(m_csNextFile));
    // Path and name check are both taken from m_csNextFile before it is emptied; moving the Empty
    // call up would leave only the folder in the path.
    const bool fUsable = MscFileNameUsable(m_csNextFile);
    m_csNextFile.Empty();
    m_NextFileLoc = 0;
    m_MicrocodeFile.cleanup();
    m_MicrocodeFile.m_csFileName = csPath;
    if (!fUsable || !m_MicrocodeFile.Load()) {
        // Without microcode there is nothing to hand over: the block states must not run.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "File not loaded", "filename=%s",
                     static_cast<const char*>(csPath));
        m_MicrocodeFile.cleanup();
        m_Rec.csStatusInfo = StringResLoad(IDS_NO_MICROCODE_FILE);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INVALID_FILE);
    }
    // m_FlashImage must hold the running image by now; this method neither fills nor checks it.
    if (!m_hw->PassImageUefi(m_FlashImage.DataGet(), static_cast<uint32_t>(m_FlashImage.DataSizeGet()),
                             m_MicrocodeFile.DataGet(), m_MicrocodeFile.DataSizeGet())) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Can't pass microcode image to driver", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    m_Actions.StepDone();
    return 0;
}
