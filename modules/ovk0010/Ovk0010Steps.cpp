// The step engine of the four operations, the file-request protocol, the BIOS
// update and the step that reads the running BIOS.
#include <cstring>

#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk2Status.h"
#include "ResString.h"

namespace {

// Runs the update operations as a list of steps, at most one per call, so the caller can deliver
// files and show progress in between. The OVK_Do functions pass their structure to UpdateCall,
// which reads the sequence number and source folder, lets StatesRun build the list or run its top
// step, and writes back sequence number, progress, file request and texts. What lasts between
// calls is kept in the COvk0010App object. A BIOS update loads the new image, flashes
// m_arSectorsToFlash from m_pFlashBios one sector per call and can add OEM data, microcode, NVRAM
// and CMOS steps.
const char* const SIG_STEPS = "COvk0010App::States";

// Where the operation structures keep their fields.
struct CTextLayout {
    // With the offsets held as data, one UpdateCall can serve structures of different types.
    size_t nSeq, nNextFileLoc, nProgress, nSource, nNextFile, nPart, nStatus;
};
// Also used for ZQ_MICRO_INFO by OVK_DoMicrocodeUpdate, so that structure has to keep these seven
// fields at the same offsets as ZQ_UPDATE_INFO.
const CTextLayout UPDATE_LAYOUT = {offsetof(ZQ_UPDATE_INFO, iSeq),           offsetof(ZQ_UPDATE_INFO, NextFileLoc),
                                   offsetof(ZQ_UPDATE_INFO, ulProgress),     offsetof(ZQ_UPDATE_INFO, ulOfsSource),
                                   offsetof(ZQ_UPDATE_INFO, ulOfsNextFile),  offsetof(ZQ_UPDATE_INFO, ulOfsPartInfo),
                                   offsetof(ZQ_UPDATE_INFO, ulOfsStatusInfo)};
const CTextLayout NVRAM_LAYOUT = {offsetof(ZQ_NVRAM_INFO, iSeq),           offsetof(ZQ_NVRAM_INFO, NextFileLoc),
                                  offsetof(ZQ_NVRAM_INFO, ulProgress),     offsetof(ZQ_NVRAM_INFO, ulOfsSource),
                                  offsetof(ZQ_NVRAM_INFO, ulOfsNextFile),  offsetof(ZQ_NVRAM_INFO, ulOfsPartInfo),
                                  offsetof(ZQ_NVRAM_INFO, ulOfsStatusInfo)};

// Reads a field only if all four bytes lie within the size the caller gave: a field at offset 20
// needs a size of at least 24. A field beyond the size reads as 0.
uint32_t U32At(const void* p, uint32_t ulBound, size_t nOffset)
{
    uint32_t ul = 0;
    if (nOffset + 4 <= ulBound)
        memcpy(&ul, static_cast<const uint8_t*>(p) + nOffset, 4);
    return ul;
}

// Counterpart of U32At: a field that does not fit is skipped without an error, so nothing is
// written past the caller's memory.
void U32Set(void* p, uint32_t ulBound, size_t nOffset, uint32_t ul)
{
    if (nOffset + 4 <= ulBound)
        memcpy(static_cast<uint8_t*>(p) + nOffset, &ul, 4);
}

// Answers a call that comes without a structure. The larger of the caller's size and
// ZQ_UPDATE_TEXTS_AT gets ZQ_UPDATE_TEXT_ROOM added, which makes room for the texts UpdateCall
// stores. Passing the result in again makes it grow again.
uint32_t UpdateSizeQuery(uint32_t* pulSize)
{
    if (pulSize != nullptr)
        *pulSize = (*pulSize > ovk_legacy::ZQ_UPDATE_TEXTS_AT ? *pulSize : uint32_t(ovk_legacy::ZQ_UPDATE_TEXTS_AT)) +
                   ovk_legacy::ZQ_UPDATE_TEXT_ROOM;
    return 0;
}

}  // namespace

// Search patterns with wildcards come through here as well as plain names. csPath is set only on
// success, so callers that report a failure build the path themselves.
bool COvk0010App::SourcePath(const char* pszName, CString& csPath) const
{
    // A name from a header or the package names a file of the source folder, nothing else;
    // without a source folder handed over no file was delivered.
    if (m_csSourceFolder.IsEmpty() || !MscFileNameUsable(pszName))
        return false;
    csPath = m_csSourceFolder + "/" + pszName;
    return true;
}

// Uses the first match and ignores the others. The name found goes through SourcePath a second
// time, so it meets the same check as the pattern and gets the folder in front.
bool COvk0010App::SourceFind(const char* pszPattern, bool fIgnoreCase, CString& csPath) const
{
    CString csPattern;
    if (!SourcePath(pszPattern, csPattern))
        return false;
    std::vector<CString> list;
    MscFindFileList(csPattern, list, fIgnoreCase ? TRUE : FALSE);
    return !list.empty() && SourcePath(list.front(), csPath);
}

// p refers to the member itself, m_pNewBios or m_pCurBios, which receives the new object.
// m_pFlashBios does not own what it points to; if it were not cleared here it would point to freed
// memory.
void COvk0010App::Replace(COmfBios*& p)
{
    if (m_pFlashBios == p)
        m_pFlashBios = nullptr;
    delete p;
    p = new COmfBios();
}

// The setting permits overwriting, so the sense is reversed: a value of 0, also the default, means
// the OEM data is preserved.
BOOL COvk0010App::CheckOemDataPreserve() { return ProfileInt("Ovk00AllowOemDataOverwrite", 0) == 0; }

// Runs the first function or the step on top of m_Actions, then derives the new sequence number
// and part text from what is left in the list. iSeq only tells a start, a reserved value and a
// running sequence apart; it does not select the step.
uint32_t COvk0010App::StatesRun(int32_t& iSeq, uint32_t (COvk0010App::*pfnFirst)(), uint32_t uOperationError,
                                int nCompletionText, bool fBiosUpdate)
{
    uint32_t ulRet = 0;
    if (iSeq == OVK0010_SEQ_START) {
        m_csPartInfo.Empty();
        m_csStatusInfo.Empty();
        // Reset only at the start, so once a sector is written any later sector failure in the
        // same operation reports a partly written flash.
        m_fSectorWritten = false;
        ulRet = (this->*pfnFirst)();
        if (ulRet != 0) {
            // A failing first function may already have queued actions. They are removed so that a
            // later call cannot run them.
            m_Actions.RemoveAll();
            iSeq = OVK0010_SEQ_FAILED;
            return ulRet;
        }
    } else if (iSeq >= OVK0010_SEQ_RESERVED_FIRST && iSeq <= OVK0010_SEQ_RESERVED_LAST) {
        ulRet = 0;
    } else if (m_Actions.ActionsRemaining() == 0) {
        // No step is due: nothing runs on a list this call did not build.
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "no step to run", "iSeq=%d", iSeq);
        iSeq = OVK0010_SEQ_FAILED;
        return uOperationError;
    } else {
        ulRet = (this->*m_Actions.TopStateProcGet())();
    }
    // A negative iSeq is handed back unchanged, with no new part text.
    if (iSeq >= 0) {
        if (m_Actions.ActionsRemaining() > 0) {
            // The part text announces the step due next, not the one just run. The action's name
            // is used as the format and may hold up to two %d: "Updating block %d of %d" with step
            // 0 of 3 gives "Updating block 1 of 3".
            m_csPartInfo.Format(m_Actions.TopNameGet().c_str(), static_cast<int>(m_Actions.TopStepNoGet() + 1),
                                static_cast<int>(m_Actions.TopStepCountGet()));
            // A step that failed but stayed in the list also ends here. The caller then gets the
            // error code together with a running sequence number, and the next call tries the same
            // step again.
            iSeq = m_Actions.StepsSequenceNoGet();
        } else if (ulRet >= OVK0010_ERROR_FIRST) {
            // A last step that failed and removed itself: the operation failed, it did not complete.
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "last step failed", "ret=0x%8.8lx",
                         static_cast<unsigned long>(ulRet));
            iSeq = OVK0010_SEQ_FAILED;
        } else {
            // An empty list with a result below OVK0010_ERROR_FIRST counts as completed, even if
            // that result is not 0.
            m_csPartInfo = StringResLoad(nCompletionText);
            if (fBiosUpdate) {
                m_csBiosFlashed = m_csBupBiosId;
                FlashedBiosVersionUpdate(FALSE);
            }
            iSeq = OVK0010_SEQ_FINISHED;
        }
    }
    return ulRet;
}

namespace {

// One call of an update operation on a structure of the given layout.
template <class TInfo>
uint32_t UpdateCall(COvk0010App& app, TInfo* pInfo, uint32_t* pulSize, const CTextLayout& layout,
                    uint32_t (COvk0010App::*pfnFirst)(), uint32_t uOperationError, bool fBiosUpdate, bool fStatusClear)
{
    // This size limits all reads and writes of the structure below; without pulSize the
    // structure's own ulSize is taken.
    const uint32_t ulBound = pulSize != nullptr ? *pulSize : pInfo->ulSize;
    int32_t iSeq = static_cast<int32_t>(U32At(pInfo, ulBound, layout.nSeq));
    // Read at the start only and then kept in the object, because every call writes the text area
    // anew.
    if (iSeq == OVK0010_SEQ_START)
        app.m_csSourceFolder = Ovk0010TextAt(pInfo, ulBound, U32At(pInfo, ulBound, layout.nSource));
    // Set for the BIOS update only. The microcode and NVRAM operations keep their last status text
    // until a step or a new start changes it.
    if (fStatusClear)
        app.m_csStatusInfo.Empty();
    const uint32_t ulRet = app.StatesRun(iSeq, pfnFirst, uOperationError, 1050, fBiosUpdate);
    U32Set(pInfo, ulBound, layout.nSeq, static_cast<uint32_t>(iSeq));
    U32Set(pInfo, ulBound, layout.nProgress, app.m_Actions.ProgressGet());
    U32Set(pInfo, ulBound, layout.nNextFileLoc, app.m_ulNextFileLoc);
    char* pBase = reinterpret_cast<char*>(pInfo);
    uint32_t ulPos = ovk_legacy::ZQ_UPDATE_TEXTS_AT;
    const struct {
        size_t nField;
        const char* pszText;
    } aTexts[] = {{layout.nSource, app.m_csSourceFolder},
                  {layout.nNextFile, app.m_csNextFile},
                  {layout.nPart, app.m_csPartInfo},
                  {layout.nStatus, app.m_csStatusInfo}};
    // The texts are packed one behind the other, so their offsets can change from call to call and
    // the caller has to read them again each time. MscVariableStringSet returns the place for the
    // next text; once that reaches the limit, no more text is copied.
    for (const auto& text : aTexts) {
        U32Set(pInfo, ulBound, text.nField, ulPos);
        if (ulPos < ulBound)
            ulPos = MscVariableStringSet(pBase, text.pszText, ulPos, ulBound);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Leave", "",
                 "ret=0x%8.8lx, iSeq=%d, NextFileLoc=%u, next='%s', part='%s', status='%s'",
                 static_cast<unsigned long>(ulRet), iSeq, app.m_ulNextFileLoc,
                 static_cast<const char*>(app.m_csNextFile), static_cast<const char*>(app.m_csPartInfo),
                 static_cast<const char*>(app.m_csStatusInfo));
    return ulRet;
}

}  // namespace

// pData and ulSzData are only traced; the files come from the source folder. A null pInfo is a
// size query and starts nothing.
uint32_t COvk0010App::OVK_DoBiosUpdate(ZQ_UPDATE_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Enter", "OVK_DoBiosUpdate", "pData=%p, ulSzData=%u",
                 static_cast<void*>(pData), ulSzData);
    if (pInfo == nullptr)
        return UpdateSizeQuery(pulSize);
    return UpdateCall(*this, pInfo, pulSize, UPDATE_LAYOUT, &COvk0010App::BiosUpdateFirst, OVK0010_ERR_UPDATE, true,
                      true);
}

// Gives a size for a null pInfo like the BIOS update, and starts with MicrocodeUpdateFirst. The
// false flags mean that no flashed BIOS id is recorded and the status text is kept between calls.
uint32_t COvk0010App::OVK_DoMicrocodeUpdate(ZQ_MICRO_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Enter", "OVK_DoMicrocodeUpdate", "pData=%p, ulSzData=%u",
                 static_cast<void*>(pData), ulSzData);
    if (pInfo == nullptr)
        return UpdateSizeQuery(pulSize);
    return UpdateCall(*this, pInfo, pulSize, UPDATE_LAYOUT, &COvk0010App::MicrocodeUpdateFirst, OVK0010_ERR_MICRO,
                      false, false);
}

// Same course as the other two, but with its own layout and NvramUpdateFirst as the start.
uint32_t COvk0010App::OVK_DoNvramUpdate(ZQ_NVRAM_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Enter", "OVK_DoNvramUpdate", "pData=%p, ulSzData=%u",
                 static_cast<void*>(pData), ulSzData);
    if (pInfo == nullptr)
        return UpdateSizeQuery(pulSize);
    return UpdateCall(*this, pInfo, pulSize, NVRAM_LAYOUT, &COvk0010App::NvramUpdateFirst, OVK0010_ERR_NVRAM, false,
                      false);
}

// Checks access and image size, then queues the whole update in the order it must run: save OEM
// data, load the file, flash, restore OEM data, add microcode, update NVRAM and CMOS, invalidate.
// Nothing is flashed in this call.
uint32_t COvk0010App::BiosUpdateFirst()
{
    auto fail = [&](int nStatusText, uint32_t ulRet) {
        m_csStatusInfo = StringResLoad(nStatusText);
        return ulRet;
    };
    if (!HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "HardwareAccessCheck failed!", nullptr);
        m_csPartInfo = StringResLoad(1048);
        return fail(1039, OVK0010_ERR_UPDATE_ACCESS);
    }
    m_ulImageSize = 0;
    USHORT usStatus = 0;
    if (m_pKybBapi == nullptr || !m_pKybBapi->ImageInfoGet(&m_ulImageSize, usStatus) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "DRV_GetImageInfo failed!", nullptr);
        return fail(1053, OVK0010_ERR_UPDATE);
    }
    m_fFlashInfoSupported = m_pKybBapi->FlashInfoCheck() ? 1 : 0;
    m_Actions.RemoveAll();
    m_ulNextFileLoc = 0;
    m_csNextFile.Empty();
    const BOOL fPreserve = CheckOemDataPreserve();
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "", "Preserve Oem Data:%s", fPreserve ? "TRUE" : "FALSE");
    const uint32_t ulImageSteps = m_ulImageSize / 65536;
    if (fPreserve)
        m_Actions.Add(1, StringResLoad(1064), &COvk0010App::StateOemDataRead, "StateOemDataRead");
    m_Actions.Add(2, StringResLoad(1048), &COvk0010App::StateUpdateBlocks1, "StateUpdateBlocks1");
    // The current image is read between the two transfer steps and before the flash, as the
    // sectors written afterwards no longer hold the old contents.
    if (m_fBiModuleTransfer) {
        m_Actions.Add(2, StringResLoad(1048), &COvk0010App::StateModuleTransfer1, "StateModuleTransfer1");
        m_Actions.Add(ulImageSteps, StringResLoad(1048), &COvk0010App::StateBackupBios, "StateBackupBios");
        m_Actions.Add(1, StringResLoad(1048), &COvk0010App::StateModuleTransfer2, "StateModuleTransfer2");
    }
    // The count is the length of the sector list at this moment, so the list has to be filled
    // before the operation starts.
    m_Actions.Add(static_cast<unsigned>(m_arSectorsToFlash.size()), StringResLoad(1052),
                  &COvk0010App::StateUpdateBlocks2, "StateUpdateBlocks2");
    if (fPreserve)
        m_Actions.Add(1, StringResLoad(1065), &COvk0010App::StateOemDataWrite, "StateOemDataWrite");
    // The BIOS is read again after the flash, since the microcode has to go into the image just
    // written and not into the one it replaced.
    if (m_fBiMcuEligible) {
        m_Actions.Add(ulImageSteps, StringResLoad(1051), &COvk0010App::StateBackupBios, "StateBackupBios");
        MicrocodeStepsAdd(1051);
    }
    const bool fKill = m_fNvramInvalidate && m_fCmosInvalidate;
    m_ulNvramSize = 0;
    if (m_fBiNvramReferenced && !m_fBiNvramMissing) {
        if (m_SysInfo.fNvBapiPresent) {
            if (!m_pKybBapi->NvramImageInfoGet(&m_ulNvramSize, usStatus) && m_ulNvramSize != 0) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal",
                             "[COvk0010App::OVK_DoBiosUpdateStates] m_pKybBapi->NvramImageInfoGet failed!", nullptr);
                return fail(1053, OVK0010_ERR_UPDATE);
            }
            m_Actions.Add(3, StringResLoad(1058), &COvk0010App::StateUpdateNvram, "StateUpdateNvram");
        }
        m_Actions.Add(2, StringResLoad(1049), &COvk0010App::StateUpdateCmos1, "StateUpdateCmos1");
    }
    if (fKill) {
        // The invalidation reads the NVRAM image after the flash: without its size it
        // would fail only once the sectors were written, so it is asked for now.
        if (m_ulNvramSize == 0 && (!m_pKybBapi->NvramImageInfoGet(&m_ulNvramSize, usStatus) || m_ulNvramSize == 0)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "NVRAM size for the invalidation unknown", nullptr);
            m_Actions.RemoveAll();
            return fail(1053, OVK0010_ERR_UPDATE);
        }
        // Queued last, so that no NVRAM or CMOS update of this operation can write over the
        // spoiled checksum bytes.
        m_Actions.Add(2, StringResLoad(1063), &COvk0010App::StateKillNvram, "StateKillNvram");
    }
    return 0;
}

// Saves the OEM data before the flash as far as the driver can supply it. A failure is only traced
// and the step still counts as done, so a machine without such an area can be updated.
uint32_t COvk0010App::StateOemDataRead()
{
    delete m_pOemData;
    m_pOemData = new COemData();
    ULONG ulSize = 0, ulWork = 0;
    USHORT usStatus = 0;
    bool fOk = false;
    if (!m_pKybBapi->OemDataInfoGet(&ulSize, &ulWork, usStatus) || ulSize == 0 || ulWork == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_STEPS, "Internal", "Failed to query size of OEM data area", nullptr);
    } else {
        m_pOemData->data.assign(ulSize, 0);
        if (!m_pKybBapi->OemDataRead(m_pOemData->data.data(), ulSize, usStatus)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_STEPS, "Internal", "Failed to read OEM data area", nullptr);
        } else {
            m_pOemData->ulWorkSize = ulWork;
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "Read Oem data", "size=%ld", static_cast<long>(ulSize));
            fOk = true;
        }
    }
    // A null m_pOemData tells StateOemDataWrite that there is nothing to restore, so a half-filled
    // object must not remain.
    if (!fOk) {
        delete m_pOemData;
        m_pOemData = nullptr;
    }
    m_Actions.StepDone();
    return 0;
}

// Step 0 requests the BIOS file, step 1 loads it into a new m_pNewBios. On a failed load the
// request and the step stay as they are, so the next call tries the same file again.
uint32_t COvk0010App::StateUpdateBlocks1()
{
    if (m_Actions.TopStepNoGet() == 0) {
        m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ONE;
        BiosFileFindInList(m_arBupFiles, m_csNextFile);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "", "Requesting '%s'",
                     static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    Replace(m_pNewBios);
    m_pNewBios->Init(m_ulMacVariant);
    CString csPath;
    const bool fPath = SourcePath(m_csNextFile, csPath);
    bool fOk = fPath && m_pNewBios->FileLoadNChk(csPath);
    // The image flashed is the one the package check judged.
    if (fOk && m_fJudged &&
        (m_pNewBios->HeaderGet()->dwBoardId != m_dwJudgedBoard || m_pNewBios->HeaderBiosDWGet() != m_dwJudgedBios ||
         m_pNewBios->HeaderGet()->update_block != m_usJudgedMask)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "BIOS file differs from the judged header", "path='%s'",
                     static_cast<const char*>(csPath));
        fOk = false;
    }
    // SourcePath leaves csPath unset when it refuses the name, so the path for the messages is put
    // together here.
    if (!fOk) {
        if (!fPath)
            csPath = m_csSourceFolder + "/" + m_csNextFile;
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "", "Can't load file '%s'",
                     static_cast<const char*>(csPath));
        ReportAnEvent(OVK0010_EVENT_ERROR, 2007, csPath);
        m_csStatusInfo = StringResLoad(1006);
        return OVK0010_ERR_UPDATE_FILE;
    }
    // Makes the loaded file the image that StateUpdateBlocks2 writes. The pointer is only
    // borrowed; m_pNewBios stays the owner.
    m_pFlashBios = m_pNewBios;
    m_csNextFile.Empty();
    m_Actions.StepDone();
    return 0;
}

// Reads the current BIOS into a new m_pCurBios in one call and derives m_arPatchSectors from its
// header. The earlier m_pCurBios is gone afterwards, even if the read fails.
uint32_t COvk0010App::StateBackupBios()
{
    Replace(m_pCurBios);
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "Initalizing the data stuff", "buffer size=%i",
                 static_cast<int>(m_ulImageSize));
    uint8_t* pBuffer = m_pCurBios->DataInit(m_ulImageSize);
    USHORT usStatus = 0;
    if (pBuffer == nullptr || !m_pKybBapi->ImageRetrieve(pBuffer, m_ulImageSize, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "Could not retrieve image", "size = %d",
                     static_cast<int>(m_ulImageSize));
        m_csStatusInfo = StringResLoad(1010);
        return OVK0010_ERR_BACKUP;
    }
    // The null pointer with size 0 has the import work on the buffer from DataInit that
    // ImageRetrieve filled.
    if (!m_pCurBios->DataImportNChk(nullptr, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "Could not import image", nullptr);
        m_csStatusInfo = StringResLoad(1010);
        return OVK0010_ERR_BACKUP;
    }
    // Serves the trace only: a failed query has no effect, and the sector list below does not use
    // the items.
    if (m_fFlashInfoSupported && m_pPatchArea != nullptr) {
        ULONG ulMap = 0;
        tagFlashInfoItem aItems[BAPI_FLASH_ITEMS];
        if (m_pKybBapi->FlashInfoGet(m_pPatchArea->AreaOffsetGet(), m_pPatchArea->AreaSizeLimitGet(), &ulMap, aItems,
                                     usStatus)) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "got sector map of patch area.", nullptr);
            for (uint32_t i = 0; i < BAPI_FLASH_ITEMS && aItems[i].ulOffset != BAPI_FLASH_ITEM_END; ++i)
                g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal", "", "sector%d, offset=0x%8.8lx, length=%ld",
                             static_cast<int>(i), static_cast<unsigned long>(aItems[i].ulOffset),
                             static_cast<long>(aItems[i].ulLength));
        }
    }
    m_arPatchSectors.clear();
    const uint16_t usMask = m_pCurBios->HeaderGet()->update_block;
    // Each set bit of the header mask names a sector: 0x0300 gives sectors 8 and 9. Offset and
    // length stay 0, as StateUpdateBlocks2 uses only the sector number.
    for (uint32_t n = 0; n < 16; ++n) {
        if (usMask & (1u << n))
            m_arPatchSectors.push_back({n, 0, 0});
    }
    // Removes the whole action, although it was queued with one step per 64 KiB, because the image
    // has been read completely.
    m_Actions.Kill(0);
    return 0;
}

// Writes the first sector of the list and takes it off only after success, so a repeated call
// tries the failed sector again. The driver gets the whole image and a mask with one bit, such as
// 0x8 for sector 3.
uint32_t COvk0010App::StateUpdateBlocks2()
{
    // Covers an action queued with more steps than there are sectors, or with none to write.
    if (m_arSectorsToFlash.empty()) {
        m_pFlashBios = nullptr;
        m_Actions.Kill(0);
        return 0;
    }
    const uint32_t n = m_arSectorsToFlash.front().ulSector;
    USHORT usStatus = 0;
    // The limit of 32 guards the shift below, which is undefined for a 32-bit value from 32 on.
    if (m_pFlashBios != nullptr && n < 32 &&
        m_pKybBapi->SectorUpdate(m_pFlashBios->DataGet(0), m_pFlashBios->DataSizeGet(), 1u << n, 0, usStatus)) {
        m_fSectorWritten = true;
        m_arSectorsToFlash.erase(m_arSectorsToFlash.begin());
        if (!m_arSectorsToFlash.empty()) {
            m_Actions.StepDone();
        } else {
            // The last sector is written, so the image is let go and the action removed whatever
            // its remaining step count. The microcode steps, for example, always queue 16.
            m_pFlashBios = nullptr;
            m_Actions.Kill(0);
        }
        return 0;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "", "Can't update sector %d", static_cast<int>(n));
    m_csStatusInfo = StringResLoad(1012);
    // Tells the user that the flash now holds a mixture of old and new sectors, which is not so
    // when the very first write fails.
    if (m_fSectorWritten) {
        m_csStatusInfo += " ";
        m_csStatusInfo += OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    }
    return OVK0010_ERR_UPDATE;
}

// Writes back what StateOemDataRead saved. Without saved data the step counts as done, since the
// read step has already traced the reason.
uint32_t COvk0010App::StateOemDataWrite()
{
    if (m_pOemData != nullptr && !m_pOemData->data.empty()) {
        USHORT usStatus = 0;
        // The data read before the flash is kept for a repeated call: a restore that
        // failed is not reported as a completed update.
        if (!m_pKybBapi->OemDataWrite(m_pOemData->data.data(), static_cast<ULONG>(m_pOemData->data.size()),
                                      m_pOemData->ulWorkSize, usStatus)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_STEPS, "Internal", "DRV_OemDataWrite returned error", nullptr);
            m_csStatusInfo = StringResLoad(1012);
            return OVK0010_ERR_UPDATE;
        }
        // Freed after a successful write, so the same data cannot be restored a second time by a
        // later step.
        delete m_pOemData;
        m_pOemData = nullptr;
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_STEPS, "Internal",
                     "m_pOemDta object is not availabe, skipping OEM data restoring", nullptr);
    }
    m_Actions.StepDone();
    return 0;
}
