// The step-wise operations: BIOS update, BIOS backup, NVRAM update, detail
// information, and the refused microcode update.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "CBupCreateFromUefiFolder.h"
#include "CBupInfo.h"
#include "CCUefiImageInfo.h"
#include "COvk0021ModuleExt.h"
#include "CStoreObj.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "MscFile.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Pause between two polls of the firmware in StateUpdateBlocksContinue; 10 ms gives at most about
// 100 polls a second, so that loop does not take a whole CPU.
const int kPollPauseMs = 10;
// This pair belongs together: a failed block call is reported with code 0x05 only when the general
// status is 2 and the error code is 0x455. Either one alone still gives 0x02.
const uint16_t kGsBiosError = 2;
const uint16_t kEcImageChecksum = 0x455;
// The one RetrieveNvramVariables result that StateBackupNvram singles out: it becomes code 0x04
// with text 1149, while other nonzero results become 0x02 with text 1055.
const uint32_t kNvramProtected = 121;
const uint16_t kVariablePolicy = 0x0038;

// Registers both firmware file system GUIDs on an image object. The callers do this after emptying
// or creating the object and before they load, import or build volumes in it, and a new caller
// should keep that order.
void AddFileSystems(CUefiFile& image)
{
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
}

// A name the flash information gives is used as a file name only when it stays in its folder.
bool IsPlainFileName(const char* psz)
{
    // The null test comes first because the later tests read the string. A slash or ".." could
    // lead out of the target folder, and a leading '-' could be read as an option. The ".." test
    // matches anywhere, so "a..b.UPD" is refused as well.
    return psz != nullptr && psz[0] != 0 && psz[0] != '-' && strchr(psz, '/') == nullptr &&
           strstr(psz, "..") == nullptr;
}

// Prints seven bytes of the id from byte 6 down to byte 0 behind a fixed "0x00": bytes 01 02 03 04
// 05 06 07 become "0x0007060504030201". The returned pointer is the buffer of csOut, so it is good
// only while csOut lives and is not changed.
const char* BiosIdHex(const UEFI_BIOS_ID& id, CString& csOut)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
    csOut.Format("0x00%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
    return csOut;
}

}  // namespace

// Takes over what the host hands in with each call of an update. The source path is stored anew
// each time, because the step that loads a file runs in a later call than the one that asked for
// it.
void COvk0021ModuleExt::OperationInfoIn(const COvkOperationValues& info)
{
    m_job.iSeq = info.m_iSeq;
    m_job.ulProgress = info.m_ulProgress;
    m_csUpdSourcePath = info.m_csSourcePath;
}

// Counterpart of OperationInfoIn, called after the step has run. The sequence number must go back
// to the host, as the next call brings it in again to continue the job.
void COvk0021ModuleExt::OperationInfoOut(COvkOperationValues& info, bool fProgress)
{
    info.m_iSeq = m_job.iSeq;
    info.m_ulDuration = 0;
    // The BIOS update passes true and the NVRAM update passes false, so for the latter the
    // progress field of the host's structure is left as it came in.
    if (fProgress) {
        info.m_ulProgress = m_Actions.ProgressGet();
    }
    info.m_NextFileLoc = m_UpdNextFileLoc;
    info.m_csNextFile = m_csUpdNextFile;
    info.m_csPartInfo = m_csPartInfo;
    info.m_csStatusInfo = m_csStatusInfo;
    info.m_csFeedback = m_csFeedback;
}

// Appends to the status text, so it has to run after StatusSetExtended, which replaces the whole
// text. It adds nothing while m_fFlashWritten is still false.
void COvk0021ModuleExt::StatusPartlyWrittenAdd()
{
    if (m_fFlashWritten) {
        m_csStatusInfo += " ";
        m_csStatusInfo += OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    }
}

// Replaces the status text and, when the host passed "/extendedstatus", adds the driver's own
// status behind " estat: ". Call it soon after the failing hardware call, before another one can
// change that status.
void COvk0021ModuleExt::StatusSetExtended(const char* pszText)
{
    m_csStatusInfo = pszText;
    if (m_fExtendedStatus) {
        m_csStatusInfo += " estat: ";
        m_csStatusInfo += m_hw.ExtendedTyxoStatus();
    }
}

// Returns the limit in seconds that StateUpdateBlocksContinue waits for a change of progress. A
// missing profile and a configured value of 0 or less both end in the default, so the wait cannot
// be switched off by the profile.
int COvk0021ModuleExt::BlockProgressTimeoutGet()
{
    const int n = m_pProfile != nullptr ? m_pProfile->IntGet(OVK0021_FILE_NAME, "BlockProgressTimeout",
                                                             OVK0021_BLOCK_PROGRESS_TIMEOUT_DEFAULT)
                                        : OVK0021_BLOCK_PROGRESS_TIMEOUT_DEFAULT;
    return n > 0 ? n : OVK0021_BLOCK_PROGRESS_TIMEOUT_DEFAULT;
}

// Cuts the image into pieces of ulLength that serve to count progress. The start call passes a
// hundredth of the size: 1000 bytes give length 10 and 100 blocks, while 1050 bytes also give
// length 10 but 105 blocks, so the number of blocks is not fixed at 100.
void COvk0021ModuleExt::BlocksToDoInit(uint32_t ulSize, uint32_t ulLength)
{
    m_arBlocksToDo.clear();
    // A length of 0 (an image under 100 bytes) would never reach the end.
    if (ulLength == 0) {
        ulLength = 1;
    }
    uint32_t ulNumber = 0;
    // The start is counted in 64 bits because a 32-bit sum could wrap for an image size close to 4
    // GiB and then stay below ulSize for ever.
    for (uint64_t ullStart = 0; ullStart < ulSize; ullStart += ulLength) {
        CSecInfo block;
        block.m_ulNumber = ulNumber++;
        block.m_ulStart = static_cast<uint32_t>(ullStart);
        // The full length is stored for the last block too, even if the image ends inside it; with
        // size 1005 and length 10 the block at 1000 still says 10.
        block.m_ulSize = ulLength;
        m_arBlocksToDo.push_back(block);
    }
}

// Translates m_eCompletion to the feedback word for the host and changes no member itself; callers
// store the result. Shutdown, halt and power cycle share one word, a plain reboot has its own, and
// anything else gives an empty text.
const char* COvk0021ModuleExt::SetFeedbackOnCompletionCode()
{
    switch (m_eCompletion) {
    case E_REBOOT_SYSTEM: return "SD_OP_PENDING";
    case E_SHUTDOWN_SYSTEM:
    case E_HALT_SYSTEM:
    case E_REBOOT_SYSTEM_POWER_CYCLE: return "SD_ACTIVATE_CHANGES_COLD_BOOT";
    default: return "";
    }
}

// Refuses the microcode update at once with code 0x0B, without reading its arguments or touching
// the job state.
uint32_t COvk0021ModuleExt::OVK_DoMicrocodeUpdate(COvkMicroInfo&, uint8_t*, uint32_t)
{
    return Ovk0021Status(OVK0021_OP_MICROCODE, 0x0B);
}

// Called by the host once per step with the structure it got back from the call before. Sequence
// number 0 starts the job through BiosUpdateStart, which builds the step list; later calls go on
// in that list. The options are parsed again on each call, so the host has to pass the same
// parameters throughout.
uint32_t COvk0021ModuleExt::OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t*, uint32_t)
{
    m_fExtendedStatus = strstr(info.m_csParameters, "/extendedstatus") != nullptr;
    m_fForceRuntimeFlash = strstr(info.m_csParameters, "/forceruntimeflash") != nullptr;
    // This refusal comes before OperationInfoIn, so neither the job nor the host's structure is
    // changed by it.
    if (m_fForceRuntimeFlash && !m_hw.m_fRuntimeUpdateSupported) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Runtime flash is not supported");
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x01);
    }
    OperationInfoIn(info);
    if (info.m_iSeq == 0 && info.m_dwVersion < OVK_VERSION_OPERATION) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "UpdInfo structure is not up-to-date");
    }
    // The file request is cleared at the start only. Later calls must keep it, because
    // StateUpdateBlocksPrepareFile and StateUpdateNvram store the name in one call and load that
    // file in the next.
    if (info.m_iSeq == 0) {
        m_csUpdNextFile.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    }
    const uint32_t ulRet = OperationCallWithStart(m_job, m_defUpdate, &COvk0021ModuleExt::BiosUpdateStart);
    OperationInfoOut(info, true);
    return ulRet;
}

// Checks everything that can be checked before the flash is touched and then lists the steps. The
// order matters: the block list needs the image size, and the step count of the block phase needs
// the block list.
uint32_t COvk0021ModuleExt::BiosUpdateStart(std::vector<CFrame::CStepDef>& steps)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    steps.clear();
    // Must be reset per job, or a failure before the first block would carry the "partly written"
    // note of an earlier update.
    m_fFlashWritten = false;
    if (!m_hw.HardwareTxtCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Txt is enabled, stopp action");
        m_csPartInfo = StringResLoad(1066);
        m_csStatusInfo = StringResLoad(1088);
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x0D);
    }
    if (!m_hw.HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "HardwareAccessCheck failed");
        m_csPartInfo = StringResLoad(1066);
        m_csStatusInfo = StringResLoad(1073);
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x04);
    }
    m_ulImageSize = 0;
    // A size of 0 is treated like a failed call, since the block list and the step counts are
    // derived from it.
    if (!m_hw.GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "- m_hw.GetImageInfo failed!");
        StatusSetExtended(CHardware::Status2Str(m_hw.m_ulHwStatus));
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x02);
    }
    BlocksToDoInit(m_ulImageSize, m_ulImageSize / 100);
    if (!CheckHardwareSoftware()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Non matching hardware or software conditions");
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x0A);
    }
    // The steps depend on each other in this order: the files must be in the source folder, then
    // the image is passed to the driver, then the block update is started, and only then can it be
    // continued.
    steps.push_back({3, 1067, &COvk0021ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    steps.push_back({2, 1068, &COvk0021ModuleExt::StateUpdateBlocksPrepareFile, "StateUpdateBlocksPrepareFile"});
    steps.push_back({1, 1052, &COvk0021ModuleExt::StateUpdateBlocksStart, "StateUpdateBlocksStart"});
    // One step more than there are blocks. With 100 blocks that is 101 steps, while
    // StateUpdateBlocksStart already removes the first block; the spare steps let the firmware
    // decide when the job ends instead of the count.
    steps.push_back({static_cast<unsigned>(m_arBlocksToDo.size() + 1), 1052,
                     &COvk0021ModuleExt::StateUpdateBlocksContinue, "StateUpdateBlocksContinue"});
    if (m_fNvramFileFound) {
        // The NVRAM size is asked for before any block is written, so a firmware that cannot give
        // it stops the job early. StateUpdateNvram later compares the file size with this value.
        m_ulNvramImageSize = 0;
        if (!m_hw.GetNvramImageInfo(m_ulNvramImageSize) || m_ulNvramImageSize == 0) {
            StatusSetExtended(CHardware::Status2Str(m_hw.m_ulHwStatus));
            return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x02);
        }
        steps.push_back({3, 1058, &COvk0021ModuleExt::StateUpdateNvram, "StateUpdateNvram"});
    }
    return 0;
}

// Takes the BIOS id of the package as the flashed version and sets the final text.
void COvk0021ModuleExt::BiosUpdateCompletion()
{
    m_csBiosVersionFlashed = m_csBupBiosId;
    FlashedBiosVersionUpdate(false);
    m_csPartInfo = StringResLoad(1050);
    // This is the opposite of the condition that sets m_fFlashWritten: without a forced runtime
    // flash, the capsule mechanism leaves the real flashing to the next POST, and the host is told
    // so by the added feedback word.
    if (!m_fForceRuntimeFlash && m_hw.IsDefaultUpdateMechanismTypeCapsulePost()) {
        m_csFeedback += " POST_FLASH_PENDING";
    }
}

// Has three steps in the list and behaves by what else is queued. If StateUpdateBlocksPrepareFile
// is there, the first call asks the host for all files and uses up all three steps; otherwise, as
// in the NVRAM update, the first call takes two steps and the second takes the last.
uint32_t COvk0021ModuleExt::StateCopyUpdateFilesLocal()
{
    m_csUpdNextFile.Empty();
    m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    if (m_Actions.TopStepNoGet() == 0) {
        if (m_Actions.StateProcFind(&COvk0021ModuleExt::StateUpdateBlocksPrepareFile)) {
            // The host extracts every file of the package into the source folder.
            m_csUpdNextFile = "*.*";
            m_UpdNextFileLoc = OVK0021_NEXT_PREPARE_LOCALLY;
            m_Actions.StepDone();
            m_Actions.StepDone();
            m_Actions.StepDone();
        } else {
            m_Actions.StepDone();
            m_Actions.StepDone();
        }
    } else {
        m_Actions.StepDone();
    }
    return 0;
}

// Works in two calls. The first names the BIOS file for the host to provide; the second loads it
// from the source folder, compares it with the package data and passes it to the driver.
uint32_t COvk0021ModuleExt::StateUpdateBlocksPrepareFile()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    if (m_Actions.TopStepNoGet() == 0) {
        m_csStatusInfo.Empty();
        m_csFeedback.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_CUR_BUP_IGNORE_CASE;
        m_csUpdNextFile = BiosFileFindInList(m_arFileList);
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "Requesting %s", static_cast<const char*>(m_csUpdNextFile));
        m_Actions.StepDone();
        return 0;
    }
    CString csPath;
    csPath.Format("%s/%s", static_cast<const char*>(m_csUpdSourcePath), static_cast<const char*>(m_csUpdNextFile));
    // Both objects are members and may hold data of an earlier job, so they are emptied before the
    // load; the file systems are registered after that.
    m_UefiInfoVol.cleanup();
    m_fwfUpdate.CleanUp();
    AddFileSystems(m_fwfUpdate);
    // The tests run from left to right and stop at the first failure: an empty name would make
    // csPath point to the folder itself, and Load is tried only on a file that exists.
    bool fLoaded = !m_csUpdNextFile.IsEmpty() && MscFileExists(csPath) && m_fwfUpdate.Load(csPath) == EFI_SUCCESS &&
                   m_fwfUpdate.IsLoaded();
    if (fLoaded) {
        // Only the image that the package check judged is flashed.
        UEFI_BIOS_ID id = {};
        const bool fAnalyzed = m_UefiInfoVol.Analyze(m_fwfUpdate, true) == EFI_SUCCESS;
        if (fAnalyzed) {
            m_UefiInfoVol.BiosIdGet(id);
        }
        uint32_t ulBoardId = 0;
        m_hw.m_TyxoUefiFlashInfo.BoardIDGet(ulBoardId);
        // Seven bytes of the id are compared, the same seven that BiosIdHex prints. The board id
        // is checked against the one in the flash information, so an image with the right version
        // for a different board is refused as well.
        if (!fAnalyzed || memcmp(&id, &m_BiosId, 7) != 0 || m_UefiInfoVol.BoardIdGet() != ulBoardId) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "'%s' is not the BIOS image that the package check judged",
                         static_cast<const char*>(csPath));
            // Clearing the flag leads into the common error branch below, so a foreign image gives
            // the host the same text 1006 and code 0x05 as a file that cannot be loaded.
            fLoaded = false;
        }
    }
    if (!fLoaded) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Can't load file '%s'", static_cast<const char*>(csPath));
        m_csStatusInfo = StringResLoad(1006);
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x05);
    }
    if (!m_hw.PassImageUefi(m_fwfUpdate.DataGet(), static_cast<uint32_t>(m_fwfUpdate.DataSizeGet()), nullptr, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Can't pass image to driver");
        StatusSetExtended(StringResLoad(1012));
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x02);
    }
    // The request is withdrawn only after the image has been passed on; otherwise the host would
    // be asked for the same file again after this step.
    m_csUpdNextFile.Empty();
    m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    m_Actions.StepDone();
    return 0;
}

// Starts the block update in the firmware. The image must have been passed with PassImageUefi
// before, which the preceding step does.
uint32_t COvk0021ModuleExt::StateUpdateBlocksStart()
{
    m_csStatusInfo.Empty();
    m_csFeedback.Empty();
    if (!m_hw.UpdateBlockUefiStart()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_hw.UpdateBlockUefiStart failed");
        StatusSetExtended(StringResLoad(1012));
        return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x02);
    }
    // The first block is counted as done with the start, so the list front is the block that
    // StateUpdateBlocksContinue names in its error trace.
    if (!m_arBlocksToDo.empty()) {
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    }
    m_Actions.StepDone();
    // Both flags are members handed to every continue call of the job, so they get their start
    // values here, once, and not in StateUpdateBlocksContinue.
    m_fAbort = false;
    m_fContinue = false;
    return 0;
}

// Each call polls the firmware until its progress value differs from the first one seen, then
// counts one block and one step and returns to the host. The end of the job is signalled by
// m_fContinue turning false, not by the block list running empty.
uint32_t COvk0021ModuleExt::StateUpdateBlocksContinue()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    m_csStatusInfo.Empty();
    m_csFeedback.Empty();
    bool fFirstSeen = false;
    uint16_t usFirst = 0;
    // A steady clock is used so that setting the system time during the update can neither trigger
    // nor delay the timeout. The time starts anew with each call, so the limit applies to one
    // change of progress and not to the whole update.
    const auto tFirst = std::chrono::steady_clock::now();
    const auto tBound = std::chrono::seconds(BlockProgressTimeoutGet());
    for (;;) {
        uint16_t usProgress = 0;
        if (!m_hw.UpdateBlockUefiContinue(m_fAbort, false, m_fForceRuntimeFlash, m_fContinue, m_eCompletion,
                                          usProgress)) {
            // The last status has to be read before the texts are built, because it decides
            // between code 0x05 for a checksum error of the image and 0x02 for the rest.
            uint16_t usGeneral = 0, usError = 0, usProgressCode = 0;
            m_hw.GetLastTyxoStatus(usGeneral, usError, usProgressCode);
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "m_hw.UpdateBlockUefiContinue failed", "Can't update Block %d",
                         m_arBlocksToDo.empty() ? -1 : static_cast<int>(m_arBlocksToDo.front().m_ulNumber));
            StatusSetExtended(StringResLoad(1012));
            // Appended after StatusSetExtended has set the text; the other way round the note
            // would be lost.
            StatusPartlyWrittenAdd();
            return Ovk0021Status(OVK0021_OP_BIOS_UPDATE,
                                 usGeneral == kGsBiosError && usError == kEcImageChecksum ? 0x05 : 0x02);
        }
        // An accepted block call at run time writes a block, at the first
        // progress state too.
        m_fFlashWritten = m_fFlashWritten || m_fForceRuntimeFlash || !m_hw.IsDefaultUpdateMechanismTypeCapsulePost();
        if (!m_fContinue) {
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "UpdateBlockUefiContinue succeeded, but job has finished");
            // The firmware can finish before the counted steps are used up, so what is left of
            // this state is removed until another state, or none, is on top. A queued
            // StateUpdateNvram stays and runs next.
            while (m_Actions.TopStateProcGet() == &COvk0021ModuleExt::StateUpdateBlocksContinue) {
                m_Actions.Kill(0);
            }
            return 0;
        }
        // Only a change counts, not a rise: with the values 7, 7, 8 the first is remembered, the
        // second polls on and the third leaves the loop.
        if (!fFirstSeen) {
            fFirstSeen = true;
            usFirst = usProgress;
        } else if (usProgress != usFirst) {
            break;
        }
        // A firmware whose progress never moves must not hold the job for ever.
        if (std::chrono::steady_clock::now() - tFirst >= tBound) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "no progress of the firmware for %d s (state %u)",
                         BlockProgressTimeoutGet(), usFirst);
            StatusSetExtended(StringResLoad(1012));
            // Preset to true so that, if the abort call does not clear it, the session is still
            // closed through ExitUefi below. Locals are used here to keep the abort from changing
            // m_eCompletion.
            bool fContinue = true;
            E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
            uint16_t us = 0;
            m_hw.UpdateBlockUefiContinue(true, false, false, fContinue, eCompletion, us);
            if (fContinue && m_hw.m_pCCAcTyxo != nullptr) {
                m_hw.m_pCCAcTyxo->ExitUefi();
            }
            m_fContinue = false;
            StatusPartlyWrittenAdd();
            return Ovk0021Status(OVK0021_OP_BIOS_UPDATE, 0x02);
        }
        usleep(kPollPauseMs * 1000);
    }
    // The last block stays in the list on purpose, as the firmware may report more changes of
    // progress than there are blocks. Only m_fContinue ends the phase.
    if (m_arBlocksToDo.size() >= 2) {
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Continue flag is set, but m_arBlocksToDo is running out");
    }
    // The last step is kept for the same reason: using it up would take this state off the list
    // while the firmware still wants to be continued.
    if (m_Actions.StepsRemaining() >= 2) {
        m_Actions.StepDone();
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                     "Continue flag is set, but m_Actions.m_ulStepsToDo are running out");
    }
    return 0;
}

// Three steps, one per call: ask for the file, load and check it, write it. It serves both the
// BIOS update and the NVRAM update, and its errors carry the NVRAM operation in both cases.
uint32_t COvk0021ModuleExt::StateUpdateNvram()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        m_csStatusInfo.Empty();
        m_csFeedback.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_CUR_BUP_IGNORE_CASE;
        m_csUpdNextFile = NvramFileFindInList(m_arFileList);
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "Requesting file '%s'",
                     static_cast<const char*>(m_csUpdNextFile));
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 1) {
        m_NvramNew.cleanup();
        m_NvramNew.FilenameSet(m_csUpdNextFile);
        // The name is copied before the request is cleared, since the check below still needs to
        // know whether there was one.
        const CString csName = m_csUpdNextFile;
        m_csUpdNextFile.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_NONE;
        if (csName.IsEmpty() || !m_NvramNew.Load(m_csUpdSourcePath)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not load Nvram file");
            m_csStatusInfo = StringResLoad(1057);
            return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x05);
        }
        // A file the firmware's NVRAM cannot hold is refused before anything is written.
        if (m_ulNvramImageSize < m_NvramNew.SizeGet()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                         "TYXO reported shorter NVRAM size than file size (%u < %u)", m_ulNvramImageSize,
                         m_NvramNew.SizeGet());
            m_csStatusInfo = StringResLoad(1057);
            return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x05);
        }
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 2) {
        // The storing policy is passed as an argument of its own, which is why the header goes in
        // with the size that leaves it out.
        if (!m_hw.WriteNvramVariables(m_NvramNew.StoringPolicyGet(), kVariablePolicy, m_NvramNew.HeaderRefGet(),
                                      m_NvramNew.HeaderSizeWithoutStoringPolicyGet(), m_NvramNew.BodyRefGet(),
                                      m_NvramNew.BodySizeGet(), nullptr, 0)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not write NVRAM variables");
            StatusSetExtended(StringResLoad(1013));
            return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x02);
        }
        m_Actions.Kill(0);
    }
    return 0;
}

// Same pattern as the updates, but with a destination folder instead of a source folder and
// without file requests: the three steps read the BIOS, read the NVRAM and write the files.
uint32_t COvk0021ModuleExt::OVK_DoBiosBackup(COvkBackInfo& info)
{
    m_fExtendedStatus = strstr(info.m_csParameters, "/extendedstatus") != nullptr;
    m_job.iSeq = info.m_iSeq;
    m_job.ulProgress = info.m_ulProgress;
    m_csDestPath = info.m_csDestPath;
    if (info.m_iSeq == 0 && info.m_dwVersion < OVK_VERSION_OPERATION) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "BackInfo structure is not up-to-date");
    }
    const uint32_t ulRet = OperationCallWithStart(m_job, m_defBackup, &COvk0021ModuleExt::BiosBackupStart);
    info.m_iSeq = m_job.iSeq;
    info.m_ulDuration = 0;
    info.m_ulProgress = m_Actions.ProgressGet();
    info.m_csPartInfo = m_csPartInfo;
    info.m_csStatusInfo = m_csStatusInfo;
    info.m_csFeedback = m_csFeedback;
    return ulRet;
}

// Collects the image size and queues the three backup steps. StateBackupFilesSave has to come
// last, as it writes what the two steps before it left in m_fwfBackup and m_NvramNew.
uint32_t COvk0021ModuleExt::BiosBackupStart(std::vector<CFrame::CStepDef>& steps)
{
    steps.clear();
    if (!m_hw.HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "HardwareAccessCheck failed");
        m_csPartInfo = StringResLoad(1066);
        m_csStatusInfo = StringResLoad(1073);
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x04);
    }
    m_ulImageSize = 0;
    if (!m_hw.GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "- m_hw.GetImageInfo failed!");
        StatusSetExtended(CHardware::Status2Str(m_hw.m_ulHwStatus));
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x02);
    }
    if (!CheckHardwareSoftware()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Non matching hardware or software conditions");
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x0A);
    }
    m_csStatusInfo.Empty();
    // The count is the number of 64 KiB units, so 16 MiB give 256. The state reads the image in a
    // single call and then leaves through Kill(0) without counting these units.
    steps.push_back({m_ulImageSize / 65536, 1001, &COvk0021ModuleExt::StateBackupBios, "StateBackupBios"});
    steps.push_back({1, 1004, &COvk0021ModuleExt::StateBackupNvram, "StateBackupNvram"});
    steps.push_back({1, 1047, &COvk0021ModuleExt::StateBackupFilesSave, "StateBackupFilesSave"});
    return 0;
}

void COvk0021ModuleExt::BiosBackupCompletion()
{
    m_csPartInfo = StringResLoad(1003);
    m_csFeedback = SetFeedbackOnCompletionCode();
}

// Reads the whole flash image into m_fwfBackup, where StateBackupFilesSave picks it up.
uint32_t COvk0021ModuleExt::StateBackupBios()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    m_csStatusInfo.Empty();
    m_csFeedback.Empty();
    m_UefiInfoVol.cleanup();
    m_fwfBackup.CleanUp();
    // A buffer of its own each time: the image takes it over on import.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[m_ulImageSize]);
    if (buffer && m_hw.RetrieveImageUefi(buffer.get(), m_ulImageSize)) {
        AddFileSystems(m_fwfBackup);
        if (m_fwfBackup.DataImportNChk(buffer.get(), m_ulImageSize) != EFI_SUCCESS) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "- Could not import image");
            m_csStatusInfo = StringResLoad(1010);
            return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x02);
        }
        // Ownership is given up only after the import has reported success; without this line the
        // buffer would be freed here while the image still uses it.
        buffer.release();
        m_Actions.Kill(0);
        return 0;
    }
    // A set write protection flag gets its own code 0x09 and text, so that the host can tell it
    // from a general read failure with 0x02.
    if (m_hw.m_fFlashMemWriteProtected) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "RetrieveImage failed and flash device is write protected");
        StatusSetExtended(StringResLoad(1073));
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x09);
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not retrieve image (size = %d)",
                 static_cast<int>(m_ulImageSize));
    StatusSetExtended(StringResLoad(1010));
    return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x02);
}

// Reads the NVRAM variables into m_NvramNew, the same object that the NVRAM update loads its file
// into. The buffer comes back from the hardware call and has exactly one owner on each path.
uint32_t COvk0021ModuleExt::StateBackupNvram()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    m_csStatusInfo.Empty();
    m_csFeedback.Empty();
    uint8_t* pBuffer = nullptr;
    uint32_t ulUsed = 0;
    const uint32_t ulRet = m_hw.RetrieveNvramVariables(pBuffer, m_ulNvramImageSize, ulUsed);
    if (ulRet == 0) {
        // Attach takes the buffer in every case.
        if (pBuffer != nullptr && m_NvramNew.Attach(pBuffer, m_ulNvramImageSize, ulUsed)) {
            m_Actions.Kill(0);
            return 0;
        }
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not import NVRAM image");
        m_csStatusInfo = StringResLoad(1055);
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x02);
    }
    // On this path Attach was not called, so the buffer is freed here; delete[] accepts null if
    // none was allocated.
    delete[] pBuffer;
    if (ulRet == kNvramProtected) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not access NVRAM image");
        StatusSetExtended(StringResLoad(1149));
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x04);
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Could not retrieve NVRAM image", "size = %d",
                 static_cast<int>(m_ulNvramImageSize));
    StatusSetExtended(StringResLoad(1055));
    return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x02);
}

// Writes three files to the destination folder: the full BIOS image, the NVRAM file and the info
// file. The info file comes last, since it names the other two and so should exist only when both
// were saved.
uint32_t COvk0021ModuleExt::StateBackupFilesSave()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    const uint32_t ulFail = Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x05);
    m_csStatusInfo.Empty();
    m_csFeedback.Empty();
    if (!m_fwfBackup.IsLoaded()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "No BIOS data to save!");
        return ulFail;
    }
    if (m_UefiInfoVol.Analyze(m_fwfBackup, false) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not load BIOS information volume");
        m_csStatusInfo = StringResLoad(1011);
        return ulFail;
    }
    CString csBiosName;
    m_hw.m_TyxoUefiFlashInfo.BiosUpdateFileNameGet(csBiosName);
    if (!IsPlainFileName(csBiosName)) {
        if (!csBiosName.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "BIOS file name of the flash information not used");
        }
        // Covers an empty name and a refused one alike: the name is then made from the board id
        // with the ending ".UPD". The NVRAM name is always made this way.
        CUefiFirmwareVolume::OmfFileNameMake(csBiosName, "D", m_hw.dwBoardId, ".UPD");
    }
    CString csNvramName;
    CUefiFirmwareVolume::OmfFileNameMake(csNvramName, "C", m_hw.dwBoardId, ".NVU");

    CUefiFile fwfNew;
    AddFileSystems(fwfNew);
    CStoreObjMem mem;
    // The reduced image built here does not replace the saved BIOS file; it becomes the "binary"
    // content of the info file. The comma expression makes the block maps be rebuilt only after
    // the transfer worked and before the structure is saved.
    if (!CBupCreateFromUefiFolder::TransferWellknownVolumesWithWellKnownFiles(m_UefiInfoVol, fwfNew) ||
        (fwfNew.RebuildBlockMaps(), fwfNew.SaveFromStructureTo(mem, true) != EFI_SUCCESS)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "fwfNew.SaveFromStructureTo failed");
        return ulFail;
    }

    // The files of a failed save are removed again.
    std::vector<CString> written;
    // Removes the files recorded so far, so each file is added to the list right after it was
    // saved. It captures the list by reference and therefore sees later additions.
    auto fail = [&written, this]() {
        for (const CString& cs : written) {
            unlink(cs);
        }
        m_csStatusInfo = StringResLoad(1011);
        return Ovk0021Status(OVK0021_OP_BIOS_BACKUP, 0x05);
    };
    m_csBackupBiosPath.Format("%s/%s", static_cast<const char*>(m_csDestPath), static_cast<const char*>(csBiosName));
    if (m_fwfBackup.SaveTo(m_csBackupBiosPath) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Failed to save BIOS file", "path='%s'",
                     static_cast<const char*>(m_csBackupBiosPath));
        return fail();
    }
    written.push_back(m_csBackupBiosPath);
    m_NvramNew.FilenameSet(csNvramName);
    if (!m_NvramNew.SaveTo(m_csDestPath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "m_NvramNew.SaveTo failed");
        return fail();
    }
    written.push_back(m_csDestPath + "/" + csNvramName);

    m_csManufacturer = m_UefiInfoVol.BiosCopyrightManufacturerGet();
    if (m_csManufacturer.IsEmpty()) {
        m_csManufacturer = "Quorvel";
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "No manufacturer info from UEFI image", "defaulted to %s",
                     static_cast<const char*>(m_csManufacturer));
    } else {
        // Find gives a position from 0, so only a hit behind the start needs cutting: a hit at 4
        // drops the first four characters. At 0 the text already begins with the name, and a
        // negative result leaves it as it is.
        const int nAt = m_csManufacturer.Find("Quorvel");
        if (nAt > 0) {
            m_csManufacturer = m_csManufacturer.Mid(nAt);
        }
    }
    CUefiFirmwareVolume::SysInfo2Str(m_csBupSystemId, m_hw.dwBoardId, 0);
    m_UefiInfoVol.GetBiosAndSysInfoAsText(m_csBupBiosId);

    CBupInfo bupInfo;
    bupInfo.TokenNameSet(CBupInfo::s_szTokenRoot, 0, OVK0021_BUPINFO_ROOT);
    auto add = [&bupInfo](const char* pszName, const char* pszValue) {
        bupInfo.TokenAdd(OVK0021_BUPINFO_ROOT, 0, pszName, pszValue, nullptr);
    };
    add("manufacturer", m_csManufacturer);
    add("systemid", m_csBupSystemId);
    if (!m_fIgnoreProductName && !m_csProductName.IsEmpty()) {
        add("productname", m_csProductName);
    }
    add("biosid", m_csBupBiosId);
    add("builddate", CTime::GetCurrentTime().Format(StringResLoad(1054)));
    add("packtype", OVK0021_PACK_TYPE);
    add("file", csBiosName);
    add("file", csNvramName);
    const bool fSecure = m_UefiInfoVol.Exists_SecureFlashUpdateControlFfs();
    add("UpdateProcess", fSecure ? "secure_kvd" : "std_kvd");
    // This value stands for images without the secure flash control file. For the others the mode
    // decides, and as ulMode starts at 0, a mode that is not filled in reads "Undefined".
    const char* pszVersion = "1.0";
    if (fSecure) {
        uint32_t ulMode = 0;
        m_UefiInfoVol.UpdateModeGet(ulMode);
        pszVersion = ulMode == 0   ? "Undefined"
                     : ulMode == 1 ? "1.0"
                     : ulMode == 2 ? "2.0"
                     : ulMode == 3 ? "2.1"
                                   : "Unknown";
    }
    add("ProcessVersion", pszVersion);
    CString cs;
    // The id entries are written only if the image has the file they come from; otherwise the
    // zeroed structures would show up as a BIOS id of all zeros.
    if (m_UefiInfoVol.Exists_ImageInfoFfs()) {
        UEFI_BIOS_ID id = {};
        m_UefiInfoVol.BiosIdGet(id);
        add("CurBiosId", BiosIdHex(id, cs));
    }
    if (m_UefiInfoVol.Exists_BiosDependencyFfs()) {
        UEFI_BIOS_ID min = {};
        m_UefiInfoVol.MinBiosIdGet(min);
        add("MinBiosId", BiosIdHex(min, cs));
        add("MinBiosVersion", CCUefiImageInfo::UefiBiosID2Str(&min, cs));
    }
    // The token is added empty first, because the next call addresses it by name to set its binary
    // content.
    add("binary", "");
    bupInfo.TokenContentSetAsBin(OVK0021_TOKEN("binary"), 0, mem.BaseAddressGet(),
                                 static_cast<uint32_t>(mem.SizeGet()));
    const CString csBupInfoPath = m_csDestPath + "/" OVK0021_BUPINFO_FILE;
    if (bupInfo.FileSaveTo(csBupInfoPath) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "'%s' could not be saved",
                     static_cast<const char*>(csBupInfoPath));
        // A failed save may leave part of the file behind, so its path is added to the list before
        // the clean-up.
        written.push_back(csBupInfoPath);
        return fail();
    }
    m_Actions.StepDone();
    return 0;
}

// Runs the NVRAM update without the BIOS part; the list built by NvramUpdateStart holds only the
// copy state and StateUpdateNvram.
uint32_t COvk0021ModuleExt::OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t*, uint32_t)
{
    m_fExtendedStatus = strstr(info.m_csParameters, "/extendedstatus") != nullptr;
    OperationInfoIn(info);
    if (info.m_iSeq == 0 && info.m_dwVersion < OVK_VERSION_OPERATION) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "NvInfo structure is not up-to-date");
    }
    if (info.m_iSeq == 0) {
        m_csUpdNextFile.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    }
    const uint32_t ulRet = OperationCallWithStart(m_job, m_defNvram, &COvk0021ModuleExt::NvramUpdateStart);
    OperationInfoOut(info, false);
    return ulRet;
}

// Makes the same hardware and package checks as the BIOS update apart from the Txt check. A
// package without an NVRAM file is an error here, whereas BiosUpdateStart just leaves that state
// out.
uint32_t COvk0021ModuleExt::NvramUpdateStart(std::vector<CFrame::CStepDef>& steps)
{
    steps.clear();
    if (!m_hw.HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "HardwareAccessCheck failed");
        m_csPartInfo = StringResLoad(1066);
        m_csStatusInfo = StringResLoad(1073);
        return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x04);
    }
    m_ulImageSize = 0;
    if (!m_hw.GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_hw.GetImageInfo failed");
        StatusSetExtended(CHardware::Status2Str(m_hw.m_ulHwStatus));
        return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x02);
    }
    if (!CheckHardwareSoftware()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Non matching hardware or software conditions");
        return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x0A);
    }
    steps.push_back({3, 1067, &COvk0021ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    if (!m_fNvramFileFound) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "No NVRAM update file found");
        return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x05);
    }
    m_ulNvramImageSize = 0;
    if (!m_hw.GetNvramImageInfo(m_ulNvramImageSize) || m_ulNvramImageSize == 0) {
        StatusSetExtended(CHardware::Status2Str(m_hw.m_ulHwStatus));
        return Ovk0021Status(OVK0021_OP_NVRAM_UPDATE, 0x02);
    }
    steps.push_back({3, 1058, &COvk0021ModuleExt::StateUpdateNvram, "StateUpdateNvram"});
    return 0;
}

void COvk0021ModuleExt::NvramUpdateCompletion()
{
    m_csBiosVersionFlashed = m_csBupBiosId;
    FlashedBiosVersionUpdate(false);
    m_csPartInfo = StringResLoad(1050);
    m_csFeedback = SetFeedbackOnCompletionCode();
}

// Does all its work in the call with sequence number 0 and reports finished or failed straight
// away; no step list is built. The shared text members are used for the result, so they are
// cleared first.
uint32_t COvk0021ModuleExt::OVK_DoDetailInfo(COvkDetailInfo& info)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    info.m_ulDuration = 0;
    m_csUpdSourcePath = info.m_csSourcePath;
    uint32_t ulRet = 0;
    if (info.m_iSeq == 0) {
        m_csPartInfo.Empty();
        m_csStatusInfo.Empty();
        m_csFeedback.Empty();
        m_csUpdNextFile.Empty();
        m_UpdNextFileLoc = OVK0021_NEXT_NONE;
        m_eCompletion = E_UNDEFINED;
        if (info.m_dwVersion < OVK_VERSION_OPERATION) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "DetailInfo structure is not up-to-date");
        }
        // Drops steps that an earlier operation may have left, so this call also ends such a job.
        m_Actions.RemoveAll();
        if (!HardwareAccessCheck()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "HardwareAccessCheck failed");
            m_csPartInfo = StringResLoad(1066);
            m_csStatusInfo = StringResLoad(1073);
            ulRet = Ovk0021Status(OVK0021_OP_DETAIL_INFO, 0x04);
        } else if (!m_hw.GetImageInfo(m_ulImageSize) || m_ulImageSize == 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "- m_hw.GetImageInfo failed!");
            m_csStatusInfo = CHardware::Status2Str(m_hw.m_ulHwStatus);
            ulRet = Ovk0021Status(OVK0021_OP_DETAIL_INFO, 0x02);
        } else if (!CheckHardwareSoftware()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Non matching hardware or software conditions");
            ulRet = Ovk0021Status(OVK0021_OP_DETAIL_INFO, 0x0A);
        } else {
            CHardware::CStatusMap map;
            // A missing update status is no error: the status text then stays empty and the call
            // still finishes normally. If present, the text reads as time stamp, blank, "Last
            // action status: " and the detail.
            if (m_hw.LastFlashUpdateStatusGet(map) == eAstSuccess) {
                auto it = map.find("FlashActionExecutedTimeStamp");
                if (it != map.end()) {
                    m_csStatusInfo = (it->second + " ").c_str();
                } else {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Can't find ACTIONSTATUSTIMESTAMP in mapStatus");
                }
                it = map.find("StatusDetail");
                if (it != map.end()) {
                    m_csStatusInfo += "Last action status: ";
                    m_csStatusInfo += it->second.c_str();
                } else {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Can't find StatusString in mapStatus");
                }
            }
            m_csFeedback = SetFeedbackOnCompletionCode();
            info.m_iSeq = OVK_SEQ_FINISHED;
        }
        // One place marks the failure for all three checks above, so a new check only has to set
        // ulRet.
        if (ulRet != 0) {
            info.m_iSeq = OVK_SEQ_FAILED;
        }
    } else {
        // Nothing is queued: the detail information completes in its start call.
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "iSeq=%d without a step list", info.m_iSeq);
        info.m_iSeq = OVK_SEQ_FAILED;
        ulRet = Ovk0021Status(OVK0021_OP_DETAIL_INFO, 0x01);
    }
    info.m_ulProgress = m_Actions.ProgressGet();
    info.m_NextFileLoc = m_UpdNextFileLoc;
    info.m_csNextFile = m_csUpdNextFile;
    info.m_csPartInfo = m_csPartInfo;
    info.m_csStatusInfo = m_csStatusInfo;
    info.m_csFeedback = m_csFeedback;
    return ulRet;
}

// Hands out one file name per step, with the step number as index. For two names, steps 0 and 1
// request them and step 2 makes no request, which withdraws the last one.
uint32_t COvk0021ModuleExt::StateGetMultipleFiles()
{
    m_csUpdNextFile.Empty();
    m_UpdNextFileLoc = OVK0021_NEXT_NONE;
    const uint32_t ulAt = m_Actions.TopStepNoGet();
    if (ulAt < m_arMultipleFiles.size()) {
        m_csUpdNextFile = m_arMultipleFiles[ulAt];
        m_UpdNextFileLoc = OVK0021_NEXT_MULTIPLE;
    }
    m_Actions.StepDone();
    return 0;
}

// Compares the BIOS and system text of the backup image with that of the update image, ignoring
// case. Both must have been loaded by earlier steps; if one is absent the result is code 0x02, and
// a mismatch gives 0x84.
uint32_t COvk0021ModuleExt::StateCheckBiosCompatible()
{
    uint32_t ulRet = 0;
    if (!m_fwfBackup.IsLoaded() || !m_fwfUpdate.IsLoaded()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "BIOS data not available");
        ulRet = Ovk0021Status(OVK0021_OP_COMMON, 0x02);
    } else {
        const CString csBackup = m_fwfBackup.BiosAndSysInfoGetAsText();
        if (csBackup.CompareNoCase(m_fwfUpdate.BiosAndSysInfoGetAsText()) != 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "BIOS versions don't match");
            m_csStatusInfo = StringResLoad(1062);
            ulRet = Ovk0021Status(OVK0021_OP_COMMON, 0x84);
        }
    }
    // The step counts as done whatever the result, so a mismatch does not make the same check run
    // again if the job goes on.
    m_Actions.StepDone();
    return ulRet;
}
