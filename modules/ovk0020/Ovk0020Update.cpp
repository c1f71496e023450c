// The step protocol of the four step operations and the BIOS update by runtime
// flash: the package's image (with its microcode file when it carries one) is
// handed to the firmware, which rewrites the flash while the module polls it.
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "CEfiGuid.h"
#include "COvk0020ModuleExt.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "Ovk0020ResIds.h"
#include "Ovk0020Util.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Carries the call protocol shared by the step operations and the states that flash a BIOS image.
// StepCall copies the caller's values into m_Rec, lets the operation run and copies sequence,
// texts and file request back. StartBiosUpdate checks the hardware and queues the states: file
// copy, optional microcode, image preparation, block start and block polling. The image must pass
// the identity check and be handed over with PassImageUefi before UpdateBlockUefiStart, and only
// then is the firmware polled. m_Actions and m_arBlocksToDo are advanced side by side as the
// firmware reports new progress states.
const uint32_t kOperationVersion = 220;
// The smallest size for which a hundredth of the image is a usable block size: 99 / 100 is 0, 100
// / 100 is 1.
const uint32_t kMinImageSize = 100;
// 10 ms between two polls, so at most about 100 polls a second.
const unsigned kPollSleepMicroseconds = 10000;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

}  // namespace

// Counts up to n steps and stops early when none remain, so a caller may ask for more than are
// left: n = 3 with 2 remaining counts 2.
void COvk0020ModuleExt::StepsDone(uint32_t n)
{
    for (uint32_t i = 0; i < n && m_Actions.StepsRemaining() > 0; ++i)
        m_Actions.StepDone();
}

// The start methods call this before anything else, because they use m_hw without a further test.
// The caller passes its own signature, so the trace names the operation that failed and not this
// helper.
bool COvk0020ModuleExt::HardwareReady(uint32_t uOperation, const char* pszSignature)
{
    if (m_hw)
        return true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", "module not installed", "operation=0x%2.2x",
                 static_cast<unsigned>(uOperation));
    return false;
}

// An older structure is only traced and the operation goes on: version 219 gives a warning, 220
// and above give none.
void COvk0020ModuleExt::VersionWarning(uint32_t dwVersion, const char* pszInfoName)
{
    if (dwVersion >= kOperationVersion)
        return;
    CString csText, csLine;
    csText.Format("%s structure is not up-to-date", pszInfoName);
    csLine.Format("%s.dwVersion=%d, possible=%d", pszInfoName, static_cast<int>(dwVersion),
                  static_cast<int>(kOperationVersion));
    g_trc.OutTV2(TRC_LEVEL_WARNING, "COvk0020ModuleExt::OperationStates", "Warning", csText, "%s",
                 static_cast<const char*>(csLine));
}

// Wraps one call of an operation. State that must outlive the call, such as the file request, is
// kept in members; m_Rec carries the values that go in and come out. Results are copied back on
// failure too, so the caller gets the status text that belongs to the returned code.
uint32_t COvk0020ModuleExt::StepCall(COvkOperationValues& values, COperationDef& def, PFN_START pfnStart,
                                     const char* pszInfoName)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0020ModuleExt::StepCall", "Enter", def.pszName, "%s.iSeq=%d", pszInfoName,
                 static_cast<int>(values.m_iSeq));
    m_Rec.dwVersion = values.m_dwVersion;
    m_Rec.iSeq = values.m_iSeq;
    m_Rec.ulProgress = values.m_ulProgress;
    // Only a new sequence clears the request. In later calls the name must survive, because the
    // file states request it in one step and build the path from it in the next.
    if (values.m_iSeq == OVK_SEQ_START) {
        m_csNextFile.Empty();
        m_NextFileLoc = 0;
    }
    const uint32_t ulRet = OperationCallWithStart(m_Rec, def, pfnStart);
    values.m_iSeq = m_Rec.iSeq;
    values.m_ulDuration = 0;
    // Operations without progress leave the caller's own value untouched.
    if (def.fProgress)
        values.m_ulProgress = m_Rec.ulProgress;
    values.m_NextFileLoc = m_NextFileLoc;
    values.m_csNextFile = m_csNextFile;
    values.m_csPartInfo = m_Rec.csPartInfo;
    values.m_csStatusInfo = m_Rec.csStatusInfo;
    CString csLoc;
    CNextFileLocation::ToString(m_NextFileLoc, csLoc);
    g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0020ModuleExt::StepCall", "Leave", def.pszName,
                 "ret=0x%8.8lx, iSeq=%d\nPart=%s\nStatus=%s\nNextFileLoc=%s\nNextFile=%s",
                 static_cast<unsigned long>(ulRet), static_cast<int>(values.m_iSeq),
                 static_cast<const char*>(values.m_csPartInfo), static_cast<const char*>(values.m_csStatusInfo),
                 static_cast<const char*>(csLoc), static_cast<const char*>(values.m_csNextFile));
    return ulRet;
}

// The source folder is taken from every call, not just from the first, so a file requested in one
// call is loaded from the folder named in the call that loads it.
uint32_t COvk0020ModuleExt::OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t*, uint32_t)
{
    m_csSourceFolder = info.m_csSourcePath;
    return StepCall(info, m_defUpdate, &COvk0020ModuleExt::StartBiosUpdate, "UpdInfo");
}

// Refuses the update as long as TXT is enabled, write access is missing or the image size is
// unusable, and only then builds the block list and the step list. Nothing is written to the flash
// here.
uint32_t COvk0020ModuleExt::StartBiosUpdate(std::vector<CStepDef>& steps)
{
    const uint32_t uOp = OVK_OP_DO_BIOS_UPDATE;
    VersionWarning(m_Rec.dwVersion, "UpdInfo");
    if (!HardwareReady(uOp, __PRETTY_FUNCTION__))
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    // The check returns true when the update may go on, so false stands for TXT being enabled.
    if (!m_hw->HardwareTxtCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Txt is enabled, stopp action", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        m_Rec.csStatusInfo = StringResLoad(IDS_TXT_ENABLED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_TXT_ENABLED);
    }
    if (!m_hw->HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "HardwareAccessCheck failed", "%s", "");
        m_Rec.csPartInfo = StringResLoad(IDS_CHECKING_HARDWARE);
        m_Rec.csStatusInfo = StringResLoad(IDS_FLASH_WRITE_PROTECTED);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INSUFFICIENT_PRIVILEGES);
    }
    m_ulImageSize = 0;
    // Below 100 bytes the blocks would be empty and the polling endless.
    if (!m_hw->GetImageInfo(m_ulImageSize) || m_ulImageSize < kMinImageSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "- m_hw.GetImageInfo failed!", "size=%u",
                     static_cast<unsigned>(m_ulImageSize));
        m_Rec.csStatusInfo = m_hw->StatusText();
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    BlocksToDoInit(m_ulImageSize, m_ulImageSize / 100);
    // Reset for each update, so that BlockUpdateFailed reports a partly written flash only for
    // blocks of this run.
    m_fFlashWritten = false;
    CheckHardwareSoftware();
    steps.clear();
    steps.push_back(
        {3, IDS_PREPARING_UPDATE_FILES, &COvk0020ModuleExt::StateCopyUpdateFilesLocal, "StateCopyUpdateFilesLocal"});
    // Must be queued ahead of StateUpdateBlocksPrepareFile, which passes image and microcode to
    // the firmware in a single call.
    if (m_fBiMicrocodeFileFound)
        steps.push_back({2, IDS_OPENING_ARCHIVE, &COvk0020ModuleExt::StateUpdateMicrocode1, "StateUpdateMicrocode1"});
    steps.push_back(
        {2, IDS_OPENING_ARCHIVE, &COvk0020ModuleExt::StateUpdateBlocksPrepareFile, "StateUpdateBlocksPrepareFile"});
    steps.push_back({1, IDS_UPDATING_BLOCKS, &COvk0020ModuleExt::StateUpdateBlocksStart, "StateUpdateBlocksStart"});
    // One step more than there are blocks. With 101 blocks there are 102 steps;
    // StateUpdateBlocksStart takes off one block, so polling can remove 99 more before it holds on
    // to the last, while the steps would allow 101. The step count therefore does not run out
    // before the block list.
    steps.push_back({static_cast<unsigned>(m_arBlocksToDo.size() + 1), IDS_UPDATING_BLOCKS,
                     &COvk0020ModuleExt::StateUpdateBlocksContinue, "StateUpdateBlocksContinue"});
    // StateUpdateBlocksPrepareFile passes on whatever valid microcode it finds in this member, so
    // data from an earlier operation must be gone even when the package has no microcode file.
    m_MicrocodeFile.cleanup();
    return 0;
}

// The member is assigned before FlashedBiosVersionUpdate, which reads it.
void COvk0020ModuleExt::CompletionBiosUpdate()
{
    m_Rec.csPartInfo = StringResLoad(IDS_UPDATING_COMPLETED);
    m_csFlashedBiosVersion = m_csPackageBiosId;
    FlashedBiosVersionUpdate(false);
}

// Splits the total into entries of index, offset and size; a block size of 0 leaves the list
// empty. A remainder gets an entry of its own with the full block size: 1000 bytes in blocks of
// 300 give offsets 0, 300, 600 and 900. For a 16 MiB image the hundredth is 167772 bytes, which
// leaves 16 bytes over and makes 101 entries.
void COvk0020ModuleExt::BlocksToDoInit(uint32_t ulTotal, uint32_t ulBlockSize)
{
    m_arBlocksToDo.clear();
    if (ulBlockSize == 0)
        return;
    uint32_t ulIndex = 0;
    // The offset has 64 bits because a 32-bit one could wrap and never reach the total: with
    // 4294967295 bytes in blocks of 42949672, the step after 4294967200 would land on 42949576.
    for (uint64_t ullOffset = 0; ullOffset < ulTotal; ullOffset += ulBlockSize)
        m_arBlocksToDo.push_back({ulIndex++, static_cast<uint32_t>(ullOffset), ulBlockSize});
}

// Stores the current member value in the profile; without a profile nothing happens. The parameter
// is not used.
void COvk0020ModuleExt::FlashedBiosVersionUpdate(bool)
{
    if (m_pProfile != nullptr)
        m_pProfile->StringSet(g_szFlashedSection, "BiosVersionFlashed", m_csFlashedBiosVersion);
}

// Shared by the BIOS, microcode and NVRAM operations, which it tells apart by the states still
// queued. The BIOS update requests all files and uses up the three steps in one call. The
// microcode update requests its file pattern and also uses up three. The NVRAM update requests
// nothing and takes two steps in the first call and the last in a second.
uint32_t COvk0020ModuleExt::StateCopyUpdateFilesLocal()
{
    // Starts without a request, so a branch that sets none reports none to the caller.
    m_csNextFile.Empty();
    m_NextFileLoc = 0;
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        // This state is queued by StartBiosUpdate only, which makes it the mark of a BIOS update.
        if (m_Actions.StateProcFind(&COvk0020ModuleExt::StateUpdateBlocksPrepareFile)) {
            m_csNextFile = "*.*";
            m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_PREPARE_LOCALLY | UPD_NEXT_FILE_IGNORE_CASE;
            StepsDone(3);
        } else {
            // Counted before the next test, so the microcode branch below adds just two more to
            // reach three.
            StepsDone(1);
            if (m_Actions.StateProcFind(&COvk0020ModuleExt::StateUpdateMicrocodePrepareFile)) {
                m_csNextFile = "P6_Intel.*";
                m_NextFileLoc = 0x3F;
                StepsDone(2);
            } else {
                StepsDone(1);
            }
        }
    } else if (ulStep == 1) {
        if (m_Actions.StateProcFind(&COvk0020ModuleExt::StateUpdateMicrocodePrepareFile)) {
            m_csNextFile = "P6_Intel.*";
            m_NextFileLoc = 0x3F;
            StepsDone(2);
        } else {
            StepsDone(1);
        }
    } else {
        StepsDone(1);
    }
    CString csLoc;
    CNextFileLocation::ToString(m_NextFileLoc, csLoc);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "step=%d, UpdNextFile='%s', NextFileLoc='%s'",
                 static_cast<int>(ulStep), static_cast<const char*>(m_csNextFile), static_cast<const char*>(csLoc));
    return 0;
}

// The BIOS update's way of getting its microcode: request in the first step, load in the second. A
// failed load returns a status but still counts its step and leaves m_MicrocodeFile cleaned up, so
// the image preparation finds no microcode to pass along.
uint32_t COvk0020ModuleExt::StateUpdateMicrocode1()
{
    m_Rec.csStatusInfo.Empty();
    uint32_t ulRet = 0;
    if (m_Actions.TopStepNoGet() == 0) {
        m_csNextFile = m_csMicrocodeFileName;
        m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE;
    } else {
        CString csPath;
        csPath.Format("%s/%s", static_cast<const char*>(m_csSourceFolder), static_cast<const char*>(m_csNextFile));
        // Checked before the name is emptied; the result is used only after the old microcode has
        // been dropped.
        const bool fUsable = MscFileNameUsable(m_csNextFile);
        m_csNextFile.Empty();
        m_NextFileLoc = 0;
        m_MicrocodeFile.cleanup();
        m_MicrocodeFile.m_csFileName = csPath;
        if (!fUsable || !m_MicrocodeFile.Load()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "File not loaded", "filename=%s",
                         static_cast<const char*>(csPath));
            m_MicrocodeFile.cleanup();
            m_Rec.csStatusInfo = StringResLoad(IDS_NO_MICROCODE_FILE);
            ulRet = 0x86080000u;
        }
    }
    m_Actions.StepDone();
    return ulRet;
}

namespace {

// The image to flash must be the one the package check judged: its board,
// variant and BIOS id; without a judged description, the running board.
bool ImageIdentityCheck(COvk0020ModuleExt& m, CUefiFile& image)
{
    CUefiFirmwareVolume vol;
    vol.ControlFileRowsSet(FN_AMIFWCAPSULE);
    if (vol.Analyze(image, false) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "the BIOS file has no control volume", "%s", "");
        return false;
    }
    // Zeroed first because the ids are compared with memcmp, byte by byte over the whole
    // structure; a difference in any byte rejects the image.
    UEFI_BIOS_ID id = {};
    vol.BiosIdGet(id);
    // Both sources give a board id for the same comparison; variant and BIOS id are compared only
    // when a judged description exists, as the running board offers no counterpart here.
    const uint32_t ulBoard = m.m_fJudged ? m.m_ulJudgedBoardId : m.m_hw->FlashInfoGet().ulBoardId;
    bool fOk = vol.BoardIdGet() == ulBoard;
    if (m.m_fJudged)
        fOk = fOk && vol.BoardVariantIdGet() == m.m_ulJudgedBoardVariantId &&
              memcmp(&id, &m.m_JudgedBiosId, sizeof(id)) == 0;
    if (!fOk)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "the BIOS file is not the judged image",
                     "board=0x%8.8lx, expected=0x%8.8lx", static_cast<unsigned long>(vol.BoardIdGet()),
                     static_cast<unsigned long>(ulBoard));
    return fOk;
}

}  // namespace

// Requests the BIOS file in its first step. The second loads it, checks its identity and hands it
// to the firmware. The step is counted only after the handover succeeded, so a failure never moves
// the queue on to StateUpdateBlocksStart.
uint32_t COvk0020ModuleExt::StateUpdateBlocksPrepareFile()
{
    const uint32_t uOp = OVK_OP_DO_BIOS_UPDATE;
    if (m_Actions.TopStepNoGet() == 0) {
        m_Rec.csStatusInfo.Empty();
        m_NextFileLoc = UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE;
        m_csNextFile = BiosFileFindInList(m_arPackageFiles);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Requesting %s",
                     static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    CString csPath;
    csPath.Format("%s/%s", static_cast<const char*>(m_csSourceFolder), static_cast<const char*>(m_csNextFile));
    m_UpdateImage.CleanUp();
    m_UpdateImage.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    // The order matters: the name is checked before the file is opened, and the identity check
    // needs a loaded image. Whichever test fails, the caller gets the same status, and the trace
    // tells more.
    if (!MscFileNameUsable(m_csNextFile) || m_UpdateImage.Load(csPath) != EFI_SUCCESS ||
        !ImageIdentityCheck(*this, m_UpdateImage)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Can't load file '%s'",
                     static_cast<const char*>(csPath));
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_LOAD_BIOS_FILE);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INVALID_FILE);
    }
    // Valid only when StateUpdateMicrocode1 loaded a file in this operation; otherwise the
    // firmware gets a null pointer and length 0.
    const bool fMicrocode = m_MicrocodeFile.IsDataValid();
    if (!m_hw->PassImageUefi(m_UpdateImage.DataGet(), static_cast<uint32_t>(m_UpdateImage.DataSizeGet()),
                             fMicrocode ? m_MicrocodeFile.DataGet() : nullptr,
                             fMicrocode ? m_MicrocodeFile.DataSizeGet() : 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Can't pass image to driver", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        return OVK_STATUS_MAKE(uOp, OVK_RSN_INTERNAL);
    }
    m_csNextFile.Empty();
    m_NextFileLoc = 0;
    m_Actions.StepDone();
    return 0;
}

// Needs the image to have been passed with PassImageUefi. It starts the job and puts the flags for
// the polling state in order.
uint32_t COvk0020ModuleExt::StateUpdateBlocksStart()
{
    m_Rec.csStatusInfo.Empty();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "Updating block", "%s", "");
    if (!m_hw->UpdateBlockUefiStart()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "m_hw.UpdateBlockUefiStart failed", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
        return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_UPDATE, OVK_RSN_INTERNAL);
    }
    // The start accounts for the first block, so N blocks leave N - 1 for the polling state.
    if (!m_arBlocksToDo.empty())
        m_arBlocksToDo.erase(m_arBlocksToDo.begin());
    m_Actions.StepDone();
    // Both flags are members that the polling state passes to the hardware object, so values from
    // an earlier job must not carry over.
    m_fAbort = false;
    m_fContinue = false;
    return 0;
}

// Builds the status for a failed or stalled block update. The hint about a partly written flash is
// added only once a block call has been accepted, since before that the old contents are still in
// place.
uint32_t COvk0020ModuleExt::BlockUpdateFailed()
{
    m_Rec.csStatusInfo = StringResLoad(IDS_CANT_WRITE_BIOS_IMAGE);
    if (m_fFlashWritten) {
        m_Rec.csStatusInfo += " ";
        m_Rec.csStatusInfo += OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    }
    return OVK_STATUS_MAKE(OVK_OP_DO_BIOS_UPDATE, OVK_RSN_INTERNAL);
}

// Polls until the progress state changes, the job ends, a call fails or the time runs out, so one
// call covers about one progress state. Answers of 5, 5 and 6 end the call at the third poll, with
// one block and one step taken off.
uint32_t COvk0020ModuleExt::StateUpdateBlocksContinue()
{
    m_Rec.csStatusInfo.Empty();
    // Local to the call: the first answer of each call is its reference, so a change that falls
    // between two calls is not counted as progress.
    bool fRemembered = false;
    uint16_t usRemembered = 0;
    uint16_t usCompletion = 0, usProgressState = 0, usProgressCode = 0;
    uint32_t ulRet = 0;
    const auto tStart = std::chrono::steady_clock::now();
    for (;;) {
        if (!m_hw->UpdateBlockUefiContinue(m_fAbort, m_fBiMicrocodeFileFound, m_fContinue, usCompletion,
                                           usProgressState, usProgressCode)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "m_hw.UpdateBlockUefiContinue failed",
                         "Can't update Block %d",
                         m_arBlocksToDo.empty() ? -1 : static_cast<int>(m_arBlocksToDo.front().ulIndex));
            ulRet = BlockUpdateFailed();
            break;
        }
        // An accepted block call writes a block, at the first progress state too.
        m_fFlashWritten = true;
        // A cleared continue flag means the job is finished, and the return value stays 0. Steps
        // usually remain at this point, so all queued polling actions are removed at once.
        if (!m_fContinue) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info",
                         "UpdateBlockUefiContinue succeeded, but job has finished", "%s", "");
            // The count is tested first, so the top action is looked at only while there is one.
            while (m_Actions.ActionsRemaining() > 0 &&
                   m_Actions.TopStateProcGet() == &COvk0020ModuleExt::StateUpdateBlocksContinue)
                m_Actions.Kill(0);
            break;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Info", "UpdateBlockUefiContinue succeeded",
                     "m_fContinue=%s, usCompletion=0x%x, usProgressState=%d, usProgressCode=0x%x",
                     Bool2Str(m_fContinue), usCompletion, usProgressState, usProgressCode);
        if (!fRemembered) {
            fRemembered = true;
            usRemembered = usProgressState;
        }
        usleep(kPollSleepMicroseconds);
        if (usProgressState != usRemembered) {
            // The last entry stays in the list, so the failure trace above can still name a block.
            if (m_arBlocksToDo.size() >= 2)
                m_arBlocksToDo.erase(m_arBlocksToDo.begin());
            else
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                             "Continue flag is set, but m_arBlocksToDo is running out", "%s", "");
            // The last step is never counted here. The polling action thus stays queued until the
            // firmware clears the continue flag, even if it reports more states than there are
            // steps.
            if (m_Actions.StepsRemaining() >= 2)
                m_Actions.StepDone();
            else
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                             "Continue flag is set, but m_Actions.m_ulStepsToDo are running out", "%s", "");
            break;
        }
        // A firmware whose progress state stays must not hold the call forever.
        if (std::chrono::steady_clock::now() - tStart >= std::chrono::seconds(m_uBlockProgressTimeoutSecs)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "no progress of the firmware",
                         "%u s in progress state %d", m_uBlockProgressTimeoutSecs, usProgressState);
            ulRet = BlockUpdateFailed();
            break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=0x%8.8lx, m_fAbort=%s, m_fContinue=%s, m_fBiMicrocodeFileFound=%s, usCompletion=0x%x, "
                 "usProgressState=0x%x, usProgressCode=0x%x",
                 static_cast<unsigned long>(ulRet), Bool2Str(m_fAbort), Bool2Str(m_fContinue),
                 Bool2Str(m_fBiMicrocodeFileFound), usCompletion, usProgressState, usProgressCode);
    return ulRet;
}
