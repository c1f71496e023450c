// CPU microcode through the patch area of the running BIOS.
#include <algorithm>
#include <cstring>

#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Puts CPU microcode updates into the patch area of the BIOS image read from the machine and
// leaves that image ready to flash. MicrocodeUpdateFirst queues the work in m_Actions; each later
// call runs the state on top, which may request files through m_csNextFile and use them on the
// next call. StateUpdateMicrocode1 looks for the area, then StateUpdateMicrocode2, 4 or 3 takes it
// by its kind. That state fills the area and points m_pFlashBios at m_pCurBios for
// StateUpdateBlocks2, or drops the flash step when updates are missing. StateBackupBios must have
// run before, as it supplies m_pCurBios.
const char* const SIG_MCU = "COvk0010App::Microcode";

// Values that CurPatchIDGet is compared with. StateUpdateMicrocode2 takes the three Intel kinds,
// StateUpdateMicrocode4 the two AMD kinds and StateUpdateMicrocode3 only KIND_BRX, so a new kind
// needs an owner among them or all three states skip it.
enum {
    KIND_BRX = 0,
    KIND_INTEL_FIXED = 1,
    KIND_INTEL_DYNAMIC = 2,
    KIND_AMD_FIXED = 3,
    KIND_INTEL_EXT = 4,
    KIND_AMD_EXT = 5
};

// Decides whether StateUpdateMicrocode3 tries a platform file before the .brx file. Only the low
// 12 bits of the signature count: 0x652 passes, 0x634 does not. The test for a non-zero platform
// also protects the caller, which prints the platform id minus 1 as the file extension.
bool PlatformFile(uint32_t ulSig, uint32_t ulPlatform) { return ulPlatform != 0 && (ulSig & 0xFFF) > 0x64F; }

}  // namespace

// Queues all three ways of patching, because the kind of area is known only after
// StateUpdateMicrocode1 has scanned the image. Callers put a StateBackupBios in front. The order
// matters: OtherMicrocodeSetsRemove and the double Kill(0) in the states expect StateUpdateBlocks2
// directly behind the microcode states.
void COvk0010App::MicrocodeStepsAdd(int nText)
{
    const char* pszText = StringResLoad(nText);
    m_Actions.Add(1, pszText, &COvk0010App::StateUpdateMicrocode1, "StateUpdateMicrocode1");
    m_Actions.Add(2, pszText, &COvk0010App::StateUpdateMicrocode2, "StateUpdateMicrocode2");
    m_Actions.Add(2, pszText, &COvk0010App::StateUpdateMicrocode4, "StateUpdateMicrocode4");
    m_Actions.Add(static_cast<unsigned>(m_arCpuSig.size() + 2), pszText, &COvk0010App::StateUpdateMicrocode3,
                  "StateUpdateMicrocode3");
    // Sixteen is the upper limit, as the sector lists are built from the low 16 bits of a sector
    // map. StateUpdateBlocks2 removes itself when its list is empty, so fewer sectors end the
    // action early.
    m_Actions.Add(16, pszText, &COvk0010App::StateUpdateBlocks2, "StateUpdateBlocks2");
}

// Removes the entries behind the running state, which stays at index 0, for as long as they are in
// the list. With StateUpdateMicrocode2 on top, the states 4 and 3 go and StateUpdateBlocks2 stops
// the loop, so the flash step and any later actions of a BIOS update stay queued.
void COvk0010App::OtherMicrocodeSetsRemove(std::initializer_list<PFN_STATE> list)
{
    while (m_Actions.ActionsRemaining() > 1 &&
           std::find(list.begin(), list.end(), m_Actions.StateProcGet(1)) != list.end())
        m_Actions.Kill(1);
}

// Called by StatesRun at the start of the operation. A non-zero return makes StatesRun empty the
// action list and end the sequence at once, without forming a part text, which is why the two
// refusals below set m_csPartInfo themselves.
uint32_t COvk0010App::MicrocodeUpdateFirst()
{
    auto fail = [&](int nStatusText, uint32_t ulRet) {
        m_csStatusInfo = StringResLoad(nStatusText);
        return ulRet;
    };
    if (!m_fBiMcuEligible) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MCU, "Internal", "MCU not supported here!", nullptr);
        m_csPartInfo = StringResLoad(1051);
        return fail(1046, OVK0010_ERR_MICRO);
    }
    if (!HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MCU, "Internal", "HardwareAccessCheck failed!", nullptr);
        m_csPartInfo = StringResLoad(1051);
        return fail(1039, OVK0010_ERR_MICRO_ACCESS);
    }
    // Drops the actions and the file request an earlier operation may have left; otherwise the
    // next calls would run stale states or ask for an old file.
    m_Actions.RemoveAll();
    m_ulNextFileLoc = 0;
    m_csNextFile.Empty();
    m_ulImageSize = 0;
    USHORT usStatus = 0;
    if (!m_pKybBapi->ImageInfoGet(&m_ulImageSize, usStatus) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MCU, "Internal", "m_pKybBapi->ImageInfoGet failed!", nullptr);
        return fail(1053, OVK0010_ERR_MICRO);
    }
    m_fFlashInfoSupported = m_pKybBapi->FlashInfoCheck() ? 1 : 0;
    // One step per 64 KiB, so a 1 MiB image counts as 16. That does not mean 16 calls:
    // StateBackupBios reads the whole image at once and then removes its action.
    m_Actions.Add(m_ulImageSize / 65536, StringResLoad(1051), &COvk0010App::StateBackupBios, "StateBackupBios");
    MicrocodeStepsAdd(1051);
    return 0;
}

// Needs the image read by StateBackupBios. Without one the area is connected to null with size 0,
// the scan is skipped and the result is the same as for a BIOS that has no patch area.
uint32_t COvk0010App::StateUpdateMicrocode1()
{
    m_pPatchArea->BlockConnectExternal(m_pCurBios != nullptr ? m_pCurBios->BodyGet() : nullptr,
                                       m_pCurBios != nullptr ? m_pCurBios->BodySizeGet() : 0);
    if (m_pCurBios != nullptr && m_pPatchArea->BlockScanForPatchArea()) {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "Found min. one patch area.", nullptr);
        // The sectors named in the header of the current BIOS are the first choice.
        // PatchAreaBlocksLocate replaces them with the sectors that hold the patch area if the
        // driver can name those.
        m_arSectorsToFlash = m_arPatchSectors;
        m_Actions.StepDone();
        return 0;
    }
    ReportAnEvent(OVK0010_EVENT_WARNING, 2005, nullptr);
    g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "No patch area found in BIOS", nullptr);
    // Without a patch area none of the four microcode states has work, this one included. The loop
    // ends at the first other state, so it relies on StateUpdateBlocks2 being queued behind them.
    // The return is 0, so a BIOS update goes on with its other steps.
    for (;;) {
        const PFN_STATE pfn = m_Actions.TopStateProcGet();
        if (pfn != &COvk0010App::StateUpdateMicrocode1 && pfn != &COvk0010App::StateUpdateMicrocode2 &&
            pfn != &COvk0010App::StateUpdateMicrocode3 && pfn != &COvk0010App::StateUpdateMicrocode4)
            break;
        m_Actions.Kill(0);
    }
    return 0;
}

// Common ending for a state that inserted nothing. nKind is the number of the calling state, 2 or
// 4, and not a KIND_ value. With m_fBiArchive set the absence is only traced and gives 0;
// otherwise the status text is set and a warning code returned.
uint32_t COvk0010App::MissingMicrocode(int nKind)
{
    char szId[16];
    const uint32_t ulFirst = m_arCpuSig.empty() ? 0 : m_arCpuSig.front();
    if (nKind == 2) {
        if (m_fBiArchive) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal",
                         "No matching Intel microcode patches found for at least one CPU", nullptr);
            return 0;
        }
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal",
                     "No matching Intel microcode patches found for at least one CPU", nullptr);
        // The event names the first CPU signature, padded to four digits: 0x652 becomes ID0652,
        // and an empty signature list gives ID0000. Even eight digits fit the buffer.
        snprintf(szId, sizeof(szId), "ID%4.4x", ulFirst);
        ReportAnEvent(OVK0010_EVENT_ERROR, 2004, szId);
        m_csStatusInfo = StringResLoad(1045);
        return OVK0010_WARN_INTEL_MICROCODE;
    }
    if (nKind == 4) {
        g_trc.OutTV2(m_fBiArchive ? TRC_LEVEL_VERBOSE : TRC_LEVEL_ERROR, SIG_MCU, "Internal",
                     "No matching Intel microcode patches found for at least one CPU", nullptr);
        if (m_fBiArchive)
            return 0;
        m_csStatusInfo = StringResLoad(1045);
        return OVK0010_WARN_AMD_MICROCODE;
    }
    return 0;
}

// Takes two calls. Step 0 checks the kind of area and requests the files; step 1 opens what was
// delivered, adds each accepted image to the patch area and has them inserted for the CPUs in
// m_arCpuSig.
uint32_t COvk0010App::StateUpdateMicrocode2()
{
    const uint32_t ulKind = m_pPatchArea->CurPatchIDGet();
    if (m_Actions.TopStepNoGet() == 0) {
        if (ulKind == KIND_INTEL_FIXED || ulKind == KIND_INTEL_DYNAMIC || ulKind == KIND_INTEL_EXT) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal",
                         "New Intel style patch area, skip following microcode states", nullptr);
            OtherMicrocodeSetsRemove({&COvk0010App::StateUpdateMicrocode1, &COvk0010App::StateUpdateMicrocode3,
                                      &COvk0010App::StateUpdateMicrocode4});
            // Case is ignored both in this request and in the search of the next step, which
            // passes TRUE to MscFindFileList. The two have to agree, or a delivered file would not
            // be found.
            m_csNextFile = "P6_INTEL.*";
            m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ANY_NOCASE;
            m_Actions.StepDone();
        } else {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "Not supported patch area, skip P6_Intel.* states",
                         "area=0x%x", ulKind);
            // Only this state leaves, so StateUpdateMicrocode4 comes to the top and makes its own
            // check of the kind on the next call.
            m_Actions.Kill(0);
        }
        return 0;
    }
    CString csPattern;
    std::vector<CString> files;
    if (SourcePath(m_csNextFile, csPattern))
        MscFindFileList(csPattern, files, TRUE);
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "", "arPatchFiles.size() = %d ... ",
                 static_cast<int>(files.size()));
    // Kept for the trace below, since the member is cleared at once: a name left in it would go
    // out to the caller as a new request.
    const CString csRequested = m_csNextFile;
    m_csNextFile.Empty();
    // Results 0 and 1 count as inserted. Starting at 2 sends an empty file list, or one with only
    // refused files, down the path for missing microcode.
    uint32_t r = 2;
    if (!files.empty()) {
        // Gives the images a fixed order that does not depend on how the folder was listed.
        std::sort(files.begin(), files.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
        // A file refused as corrupt counts as missing.
        size_t nTaken = 0;
        for (const CString& csName : files) {
            CString csPath;
            CPatchImageIntel image;
            if (SourcePath(csName, csPath) && image.IntelOpenNChk(csPath) && image.IsImageOK()) {
                m_pPatchArea->NewIntelPatchImageAdd(image);
                ++nTaken;
            }
        }
        if (nTaken != 0) {
            r = m_pPatchArea->NewIntelPatchesInsert(m_arCpuSig, m_SysInfo.dwPlatformId);
            // The result can be ignored: on failure m_arSectorsToFlash keeps the sectors that
            // StateUpdateMicrocode1 put there.
            PatchAreaBlocksLocate();
        }
        if (r <= 1) {
            // The patch area is connected to the body of m_pCurBios, so this is the image that now
            // holds the updates. A single Kill(0) removes this state and brings StateUpdateBlocks2
            // to the top.
            m_pFlashBios = m_pCurBios;
            m_Actions.Kill(0);
            return r;
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "", "'%s' NOT FOUND",
                     static_cast<const char*>(csRequested));
    }
    const uint32_t ulRet = MissingMicrocode(2);
    // The first call removes this state, the second the StateUpdateBlocks2 that has moved up, so
    // no sector is written for microcode that was not inserted.
    m_Actions.Kill(0);
    m_Actions.Kill(0);
    return ulRet;
}

// Runs like StateUpdateMicrocode2, with the same two steps and the same endings. It differs in
// that file names are matched with case, and that the insertion gets the dwAmdNb, ucAmdNb, dwAmdSb
// and ucAmdSb values of m_SysInfo instead of the platform id.
uint32_t COvk0010App::StateUpdateMicrocode4()
{
    const uint32_t ulKind = m_pPatchArea->CurPatchIDGet();
    if (m_Actions.TopStepNoGet() == 0) {
        if (ulKind == KIND_AMD_FIXED || ulKind == KIND_AMD_EXT) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "AMD style patch area, skip following microcode states",
                         nullptr);
            OtherMicrocodeSetsRemove({&COvk0010App::StateUpdateMicrocode1, &COvk0010App::StateUpdateMicrocode2,
                                      &COvk0010App::StateUpdateMicrocode3});
            m_csNextFile = "AMDCPUP.*";
            m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ANY;
            m_Actions.StepDone();
        } else {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "Not supported patch area, skip AMDCPUP.* states",
                         "area=0x%x", ulKind);
            m_Actions.Kill(0);
        }
        return 0;
    }
    CString csPattern;
    std::vector<CString> files;
    if (SourcePath(m_csNextFile, csPattern))
        MscFindFileList(csPattern, files, FALSE);
    const CString csRequested = m_csNextFile;
    m_csNextFile.Empty();
    uint32_t r = 2;
    if (!files.empty()) {
        std::sort(files.begin(), files.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
        const AMD_UPDATE_HEADER* pHdr = m_pPatchArea->CurAmdImageRefGet().AmdUpdateHeaderGet();
        // Taken from the microcode header already in the area and handed to AmdOpenNChk for each
        // file; 0 stands for an area without such a header.
        const uint8_t ucFamily = pHdr != nullptr ? pHdr->ucCpuFamily : 0;
        size_t nTaken = 0;
        for (const CString& csName : files) {
            CString csPath;
            CPatchImageAmd image;
            if (SourcePath(csName, csPath) && image.AmdOpenNChk(csPath, ucFamily) && image.IsImageOK()) {
                m_pPatchArea->NewAmdPatchImageAdd(image);
                ++nTaken;
            }
        }
        if (nTaken != 0) {
            r = m_pPatchArea->NewAmdPatchesInsert(m_arCpuSig, m_SysInfo.dwAmdNbDevId, m_SysInfo.ucAmdNbRev,
                                                  m_SysInfo.dwAmdSbDevId, m_SysInfo.ucAmdSbRev);
            PatchAreaBlocksLocate();
        }
        if (r <= 1) {
            m_pFlashBios = m_pCurBios;
            m_Actions.Kill(0);
            return r;
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "", "%s NOT FOUND", static_cast<const char*>(csRequested));
    }
    // Reached when no file came, none was accepted or the insertion gave more than 1.
    const uint32_t ulRet = MissingMicrocode(4);
    m_Actions.Kill(0);
    m_Actions.Kill(0);
    return ulRet;
}

// Handles the old kind of area, which takes one file per CPU. Step 0 has StateGetMultipleFiles
// request the files one at a time; step 1 opens them and inserts all images together. It is all or
// nothing: one CPU without a usable file prevents the insertion for the others too.
uint32_t COvk0010App::StateUpdateMicrocode3()
{
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        const uint32_t ulKind = m_pPatchArea->CurPatchIDGet();
        if (ulKind != KIND_BRX) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "Not supported patch area, skip P6_xxx.yyy states",
                         "area=0x%x", ulKind);
            m_Actions.Kill(0);
            return 0;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "Old Intel style patch area, skip following microcode states",
                     nullptr);
        OtherMicrocodeSetsRemove({&COvk0010App::StateUpdateMicrocode1, &COvk0010App::StateUpdateMicrocode2,
                                  &COvk0010App::StateUpdateMicrocode4});
        m_arFileNames.clear();
        for (uint32_t ulSig : m_arCpuSig) {
            char szName[32];
            snprintf(szName, sizeof(szName), "P6_%4.4x.???", ulSig);
            m_arFileNames.push_back(szName);
        }
        // This has to come before InsertAtTop. StepDone acts on the top action, so after the
        // insertion it would advance StateGetMultipleFiles and the first file would not be
        // requested.
        m_Actions.StepDone();
        m_Actions.InsertAtTop(static_cast<unsigned>(m_arFileNames.size()), StringResLoad(1051),
                              &COvk0010App::StateGetMultipleFiles, "StateGetMultipleFiles");
        return 0;
    }
    if (ulStep > 1)
        return 0;
    m_csNextFile.Empty();
    bool fMissing = false;
    uint32_t ulLast = 0;
    for (uint32_t ulSig : m_arCpuSig) {
        ulLast = ulSig;
        bool fDone = false;
        char szName[32];
        CString csPath;
        // The platform file is preferred. Signature 0x652 with platform id 2 is looked up as
        // P6_0652.001; if that is absent or refused, P6_0652.brx is tried below.
        if (PlatformFile(ulSig, m_SysInfo.dwPlatformId)) {
            snprintf(szName, sizeof(szName), "P6_%4.4x.%3.3d", ulSig, static_cast<int>(m_SysInfo.dwPlatformId - 1));
            CPatchImageIntel image;
            if (SourceFind(szName, true, csPath) && image.PatchOpenNChk(csPath) && image.IsImageOK()) {
                m_pPatchArea->NewIntelPatchImageAdd(image);
                fDone = true;
            } else {
                g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "", "No file for '%s' found", szName);
            }
        }
        if (!fDone) {
            snprintf(szName, sizeof(szName), "P6_%4.4x.brx", ulSig);
            CPatchImageIntel image;
            if (SourceFind(szName, true, csPath) && image.PatchOpenNChk(csPath) && image.IsImageOK()) {
                m_pPatchArea->NewIntelPatchImageAdd(image);
                fDone = true;
            }
        }
        if (!fDone)
            fMissing = true;
    }
    // An insertion the area refuses (the updates would not fit) leaves the
    // microcode as it is: nothing is flashed, as for a missing file.
    if (!fMissing && m_pPatchArea->NewIntelPatchesInsert(m_arCpuSig, m_SysInfo.dwPlatformId) <= 1) {
        PatchAreaBlocksLocate();
        m_pFlashBios = m_pCurBios;
        m_Actions.Kill(0);
        return 0;
    }
    uint32_t ulRet = 0;
    if (!m_fBiArchive) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_MCU, "Internal", "No P6 file for old Intel headers was found", nullptr);
        m_csStatusInfo = StringResLoad(1045);
        char szId[16];
        snprintf(szId, sizeof(szId), "ID%4.4x", ulLast);
        ReportAnEvent(OVK0010_EVENT_ERROR, 2004, szId);
        ulRet = OVK0010_WARN_INTEL_MICROCODE;
    }
    m_Actions.Kill(0);
    m_Actions.Kill(0);
    return ulRet;
}

// Hands out one name of m_arFileNames per call, with the step number as the index. Nothing is
// opened here; StateUpdateMicrocode3 does that once all names have been requested. An index past
// the end gives an empty name instead of a read outside the vector.
uint32_t COvk0010App::StateGetMultipleFiles()
{
    m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ANY;
    const uint32_t ulIdx = m_Actions.TopStepNoGet();
    m_csNextFile = ulIdx < m_arFileNames.size() ? m_arFileNames[ulIdx] : CString();
    m_Actions.StepDone();
    return 0;
}

// Asks the driver which flash sectors hold the patch area and makes them the list to flash.
// Returns 0, or 12 with m_arSectorsToFlash unchanged.
uint32_t COvk0010App::PatchAreaBlocksLocate()
{
    if (!m_fFlashInfoSupported) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "flash info is not supported!", nullptr);
        return 12;
    }
    const uint32_t ulOfs = m_pPatchArea->AreaOffsetGet(), ulSize = m_pPatchArea->AreaSizeLimitGet();
    ULONG ulMap = 0;
    tagFlashInfoItem aItems[BAPI_FLASH_ITEMS];
    // Items the driver does not fill then hold 0xFF bytes instead of stack contents.
    memset(aItems, 0xFF, sizeof(aItems));
    USHORT usStatus = 0;
    if (!m_pKybBapi->FlashInfoGet(ulOfs, ulSize, &ulMap, aItems, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "didn't get flash info for patch area", "ofs=%d, size=%d",
                     static_cast<int>(ulOfs), static_cast<int>(ulSize));
        return 12;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "got flash info for patch area:", "ofs=%d, size=%d, map=0x%8.8lx",
                 static_cast<int>(ulOfs), static_cast<int>(ulSize), static_cast<unsigned long>(ulMap));
    // One item per set bit: the list ends at its end marker or the item buffer.
    std::vector<OVK0010_SECTOR> sectors;
    uint32_t ulItem = 0;
    // The items are packed, so ulItem moves on only for set bits. Map 0x000C pairs item 0 with
    // sector 2 and item 1 with sector 3; the trace counts from 1 and shows them as 3 and 4.
    for (uint32_t n = 0; n < 16; ++n) {
        if (!(ulMap & (1u << n)))
            continue;
        if (ulItem >= BAPI_FLASH_ITEMS || aItems[ulItem].ulOffset == BAPI_FLASH_ITEM_END) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_MCU, "Internal", "sector map names more sectors than items", nullptr);
            return 12;
        }
        sectors.push_back({n, aItems[ulItem].ulOffset, aItems[ulItem].ulLength});
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_MCU, "Internal", "", "sector#=%d, ofs=%d, size=%d", static_cast<int>(n + 1),
                     static_cast<int>(aItems[ulItem].ulOffset), static_cast<int>(aItems[ulItem].ulLength));
        ++ulItem;
    }
    // Assigned only after the whole map has been matched, so a map with too few items cannot leave
    // half a list behind.
    m_arSectorsToFlash = sectors;
    return 0;
}
