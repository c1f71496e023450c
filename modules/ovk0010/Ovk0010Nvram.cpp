// NVRAM and CMOS update, and the NVRAM invalidation after a major change.
#include <algorithm>
#include <cstring>

#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "CmosChecksum.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Updates NVRAM or CMOS from an .omf file named by the new BIOS image, and can spoil the NVRAM
// checksum after a BIOS update. NvramUpdateFirst queues the steps: load the new BIOS file, read
// the current BIOS, compare the two, then apply the .omf file. StateUpdateNvram writes that file
// if it is an NVRAM image and drops the CMOS action; if it is a CMOS image, StateUpdateCmos1 loads
// it and CmosUpdate merges it. The BIOS update queues the same actions and may add StateKillNvram,
// which needs m_ulNvramSize to be known beforehand.
const char* const SIG_NV = "COvk0010App::Nvram";

#pragma pack(push, 1)
// One entry per CMOS byte, read straight from the file body, hence the packing and the size check.
// A byte becomes (old & ucAndMask) | ucOrValue: mask 0xF0 and value 0x05 turn 0x3C into 0x35.
struct CMOS_ENTRY {
    uint8_t ucEmpty;  // 0xFF: empty
    uint8_t ucReserved;
    uint8_t ucAndMask;
    uint8_t ucOrValue;
};
#pragma pack(pop)
static_assert(sizeof(CMOS_ENTRY) == 4, "CMOS image entry");

const uint32_t CMOS_BYTES = 128;
// The standard sum covers bytes 16 to 45, both included, and is stored in bytes 46 and 47.
const uint32_t CMOS_STD_FIRST = 16, CMOS_STD_LAST = 45, CMOS_STD_SUM = 46;
// The extended sum goes into bytes 125 and 126.
const uint32_t CMOS_EXT_SUM = 125;
// Header fields of a CMOS image: keep-checksum nibble and the extended range.
const size_t HDR_CMOS_KEEP_STD = 45;
const size_t HDR_CMOS_EXT_START = 38;
const size_t HDR_CMOS_EXT_END = 40;
// Compared with byte 21 of the new BIOS header. On a match CmosUpdate stores a CRC and leaves out
// the extended sum.
const char BIOS_KIND_CRC = '6';

// Mask 0xFF with value 0 would leave the byte as it is, so such an entry counts as unused, like an
// empty one. It then neither triggers a checksum nor moves the start of the write.
bool EntryUsed(const CMOS_ENTRY& e) { return e.ucEmpty != 0xFF && !(e.ucAndMask == 0xFF && e.ucOrValue == 0); }

}  // namespace

// Called by StatesRun at the start of the operation; a non-zero return ends it there. If the
// package has no usable NVRAM reference, the list stops after the comparison of the two BIOS
// images.
uint32_t COvk0010App::NvramUpdateFirst()
{
    auto fail = [&](int nStatusText, uint32_t ulRet) {
        m_csStatusInfo = StringResLoad(nStatusText);
        return ulRet;
    };
    if (!HardwareAccessCheck()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "HardwareAccessCheck failed!", nullptr);
        m_csPartInfo = StringResLoad(1060);
        return fail(1039, OVK0010_ERR_NVRAM_ACCESS);
    }
    m_ulImageSize = 0;
    USHORT usStatus = 0;
    if (!m_pKybBapi->ImageInfoGet(&m_ulImageSize, usStatus) || m_ulImageSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "m_pKybBapi->ImageInfoGet() failed!", nullptr);
        return fail(1053, OVK0010_ERR_NVRAM);
    }
    m_Actions.RemoveAll();
    m_ulNextFileLoc = 0;
    m_csNextFile.Empty();
    const char* pszText = StringResLoad(1060);
    // Here StateUpdateBlocks1 serves only to load the BIOS file for the comparison and for the
    // name of the .omf file. No StateUpdateBlocks2 is queued, so this operation flashes no BIOS
    // sector.
    m_Actions.Add(2, pszText, &COvk0010App::StateUpdateBlocks1, "StateUpdateBlocks1");
    m_Actions.Add(m_ulImageSize / 65536, pszText, &COvk0010App::StateBackupBios, "StateBackupBios");
    m_Actions.Add(1, pszText, &COvk0010App::StateCheckBiosCompatible, "StateCheckBiosCompatible");
    if (m_fBiNvramReferenced && !m_fBiNvramMissing) {
        if (m_SysInfo.fNvBapiPresent) {
            // Cleared first, so that a size from an earlier query cannot pass the test for zero.
            m_ulNvramSize = 0;
            if (!m_pKybBapi->NvramImageInfoGet(&m_ulNvramSize, usStatus) || m_ulNvramSize == 0) {
                m_Actions.RemoveAll();
                return fail(1053, OVK0010_ERR_NVRAM);
            }
            // The three steps request, load and write the file. StateUpdateCmos1 must be queued
            // directly behind, because StateUpdateNvram removes index 1 after it has loaded an
            // NVRAM image.
            m_Actions.Add(3, StringResLoad(1058), &COvk0010App::StateUpdateNvram, "StateUpdateNvram");
        }
        m_Actions.Add(2, StringResLoad(1049), &COvk0010App::StateUpdateCmos1, "StateUpdateCmos1");
    }
    return 0;
}

// Compares the text forms of the two images without regard to case. It needs StateUpdateBlocks1
// and StateBackupBios to have run. A missing image gives OVK0010_ERR_BIOS_DATA and sets no status
// text; a difference gives OVK0010_ERR_BIOS_MISMATCH with one.
uint32_t COvk0010App::StateCheckBiosCompatible()
{
    uint32_t ulRet = 0;
    if (m_pNewBios == nullptr || m_pCurBios == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "BIOS data not available", nullptr);
        ulRet = OVK0010_ERR_BIOS_DATA;
    } else {
        CString csCur, csNew;
        m_pCurBios->BiosAndSysInfoGetAsText(csCur);
        m_pNewBios->BiosAndSysInfoGetAsText(csNew);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "Current BIOS = %s", static_cast<const char*>(csCur));
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "New BIOS     = %s", static_cast<const char*>(csNew));
        if (csCur.CompareNoCase(csNew) == 0) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "BIOS versions match", nullptr);
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "BIOS versions don't match", nullptr);
            m_csStatusInfo = StringResLoad(1062);
            ulRet = OVK0010_ERR_BIOS_MISMATCH;
        }
    }
    m_Actions.StepDone();
    return ulRet;
}

// Step 0 requests the .omf file, step 1 loads it and decides between NVRAM and CMOS, step 2 writes
// it. A step that fails is not counted as done.
uint32_t COvk0010App::StateUpdateNvram()
{
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    if (ulStep == 0) {
        m_csStatusInfo.Empty();
        ReplaceObj(m_pNvram);
        m_pNvram->Init(m_ulMacVariant);
        m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ONE;
        // The name comes from the new BIOS image, so StateUpdateBlocks1 has to run earlier.
        // Without an image the request is just .omf.
        m_csNextFile = (m_pNewBios != nullptr ? m_pNewBios->NextFileNameGet() : CString()) + ".omf";
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "Requesting '%s'", static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 1) {
        // Built before the request is cleared, because the error messages still name the file.
        const CString csPattern = m_csSourceFolder + "/" + m_csNextFile;
        CString csPath;
        const bool fFound = SourceFind(m_csNextFile, true, csPath);
        m_csNextFile.Empty();
        if (!fFound) {
            ReportAnEvent(OVK0010_EVENT_ERROR, 2007, csPattern);
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Could not load Nvram file", "pattern='%s'",
                         static_cast<const char*>(csPattern));
            m_csStatusInfo = StringResLoad(1057);
            return OVK0010_ERR_UPDATE_FILE;
        }
        if (m_pNvram->FileLoadNChk(csPath)) {
            // The file proved to be an NVRAM image, so the CMOS action waiting at index 1 is not
            // needed. StepDone then leads to the write on the next call.
            m_Actions.Kill(1);
            m_Actions.StepDone();
            return 0;
        }
        // A refused load need not be an error, since a CMOS image comes under the same name and is
        // told by an area bit in its header. The null test covers a load that failed before there
        // was a header.
        if (m_pNvram->HeaderGet() != nullptr && (m_pNvram->HeaderGet()->update_area & OMF_AREA_STANDARD_CMOS)) {
            // A CMOS image: the CMOS steps that follow apply it.
            m_Actions.Kill(0);
            return 0;
        }
        ReportAnEvent(OVK0010_EVENT_ERROR, 2007, csPath);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Could not load Nvram file", "path='%s'",
                     static_cast<const char*>(csPath));
        m_csStatusInfo = StringResLoad(1057);
        return OVK0010_ERR_UPDATE_FILE;
    }
    // Step 2 writes the image to all media and then has the checksums there updated. StepDone
    // follows only after both, so a call repeated after a failure begins with the write again.
    USHORT usStatus = 0;
    if (!m_pKybBapi->NvMediaUpdate(m_pNvram->DataGet(0), m_pNvram->DataSizeGet(), BAPI_MEDIA_ALL, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Can't update media", "usMediaMap=%d", BAPI_MEDIA_ALL);
        m_csStatusInfo = StringResLoad(1013);
        return OVK0010_ERR_UPDATE;
    }
    if (!m_pKybBapi->NvChksumUpdate(BAPI_MEDIA_ALL, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Can't update cheksum of media", "usMediaMap=%d",
                     BAPI_MEDIA_ALL);
        m_csStatusInfo = StringResLoad(1013);
        return OVK0010_ERR_UPDATE;
    }
    m_Actions.StepDone();
    return 0;
}

// Step 0 requests the CMOS image, step 1 loads it and applies it through CmosUpdate. It also runs
// alone, without StateUpdateNvram before it, when fNvBapiPresent is not set.
uint32_t COvk0010App::StateUpdateCmos1()
{
    if (m_Actions.TopStepNoGet() == 0) {
        m_csStatusInfo.Empty();
        ReplaceObj(m_pCmos);
        m_pCmos->Init(m_ulMacVariant);
        // Cleared before the lookup can fail, so an error does not send out an old request.
        m_csNextFile.Empty();
        const CString csRequired = (m_pNewBios != nullptr ? m_pNewBios->NextFileNameGet() : CString()) + ".omf";
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "required CMOS file: '%s'",
                     static_cast<const char*>(csRequired));
        CString csFound;
        if (!MscStringListFindItem(csRequired, m_arBupFiles, csFound, TRUE)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "", "Could not find '%s' in file list of BupInfo.xml",
                         static_cast<const char*>(csRequired));
            m_csStatusInfo = StringResLoad(1007);
            return OVK0010_ERR_UPDATE_FILE;
        }
        // The entry found in the package list is requested, not the name put together above.
        m_csNextFile = csFound;
        m_ulNextFileLoc = ovk_legacy::ZQ_NEXT_FILE_ONE;
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "requesting file: '%s'",
                     static_cast<const char*>(m_csNextFile));
        m_Actions.StepDone();
        return 0;
    }
    CString csPath;
    const CString csShown = m_csSourceFolder + "/" + m_csNextFile;
    const bool fFound = SourceFind(m_csNextFile, true, csPath);
    m_csNextFile.Empty();
    if (!fFound || !m_pCmos->FileLoadNChk(csPath)) {
        // A file that was found but refused is reported with its real path, one that was not found
        // with the folder and the name asked for.
        ReportAnEvent(OVK0010_EVENT_ERROR, 2007, fFound ? csPath : csShown);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "", "Could not load CMOS file '%s'",
                     static_cast<const char*>(fFound ? csPath : csShown));
        m_csStatusInfo = StringResLoad(1007);
        return OVK0010_ERR_UPDATE_FILE;
    }
    if (!CmosUpdate()) {
        ReportAnEvent(OVK0010_EVENT_ERROR, 2009, nullptr);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Could not update CMOS", nullptr);
        m_csStatusInfo = StringResLoad(1013);
        return OVK0010_ERR_UPDATE;
    }
    m_Actions.StepDone();
    return 0;
}

// Works on a copy of the 128 CMOS bytes: read, apply the entries, compute the checksums, write
// once. The new BIOS image is optional and only decides whether a CRC is stored.
BOOL COvk0010App::CmosUpdate()
{
    if (m_pCmos == nullptr || !m_pCmos->IsFileOK())
        return FALSE;
    const uint8_t* pHdr = reinterpret_cast<const uint8_t*>(m_pCmos->HeaderGet());
    // 128 entries of 4 bytes take 512 bytes; with a shorter body the loops below would read past
    // its end.
    if (m_pCmos->BodySizeGet() < CMOS_BYTES * sizeof(CMOS_ENTRY)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "CMOS image body too short", "size=%u",
                     m_pCmos->BodySizeGet());
        return FALSE;
    }
    uint16_t usExtStart = 0, usExtEnd = 0;
    memcpy(&usExtStart, pHdr + HDR_CMOS_EXT_START, 2);
    memcpy(&usExtEnd, pHdr + HDR_CMOS_EXT_END, 2);
    const bool fCrc = m_pNewBios != nullptr && m_pNewBios->HeaderGet() != nullptr &&
                      reinterpret_cast<const char*>(m_pNewBios->HeaderGet())[21] == BIOS_KIND_CRC;
    const CMOS_ENTRY* pEntries = reinterpret_cast<const CMOS_ENTRY*>(m_pCmos->BodyGet());

    uint8_t aucImage[CMOS_BYTES];
    if (!m_pKybCmos->CmosRead(aucImage, 0, CMOS_BYTES))
        return FALSE;
    bool fStd = false, fExt = false;
    uint32_t ulFirst = CMOS_BYTES;
    // This pass only looks: it finds the lowest used entry and whether the standard or the
    // extended range is touched. An extended start of 47 or less, such as 0, switches the extended
    // sum off.
    for (uint32_t j = 0; j < CMOS_BYTES; ++j) {
        if (!EntryUsed(pEntries[j]))
            continue;
        if (ulFirst == CMOS_BYTES)
            ulFirst = j;
        if (j >= CMOS_STD_FIRST && j <= CMOS_STD_LAST)
            fStd = true;
        if (usExtStart > 47 && j >= usExtStart && j <= usExtEnd)
            fExt = true;
    }
    // Has to come before the checksums, which are computed over the new values.
    for (uint32_t j = 0; j < CMOS_BYTES; ++j)
        if (EntryUsed(pEntries[j]))
            aucImage[j] = static_cast<uint8_t>((aucImage[j] & pEntries[j].ucAndMask) | pEntries[j].ucOrValue);
    // The standard sum is renewed only if the header nibble asks for it and an entry touched the
    // summed bytes. The high byte goes first: 0x1234 puts 0x12 in byte 46 and 0x34 in byte 47.
    if ((pHdr[HDR_CMOS_KEEP_STD] & 0x0F) && fStd) {
        const uint16_t usSum = CmosStdChecksum(aucImage + CMOS_STD_FIRST, CMOS_STD_LAST - CMOS_STD_FIRST + 1);
        aucImage[CMOS_STD_SUM] = static_cast<uint8_t>(usSum >> 8);
        aucImage[CMOS_STD_SUM + 1] = static_cast<uint8_t>(usSum);
        ulFirst = std::min<uint32_t>(ulFirst, CMOS_STD_SUM);
    }
    // A checksum range or place beyond the image fails before any byte is written.
    if (fCrc) {
        uint16_t usCrcPos = 0;
        const uint16_t usCrc =
            CmosCrcChecksum(m_pNewBios->BodyGet(), m_pNewBios->BodySizeGet(), aucImage, CMOS_BYTES, &usCrcPos);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "", "CRC: %x CRCOfs: %x ", usCrc, usCrcPos);
        // Position 126 is the last that leaves room for both CRC bytes.
        if (usCrcPos > CMOS_BYTES - 2) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "CRC position outside the CMOS image", "pos=%u",
                         usCrcPos);
            return FALSE;
        }
        // Low byte first, the reverse of the two sums.
        aucImage[usCrcPos] = static_cast<uint8_t>(usCrc);
        aucImage[usCrcPos + 1] = static_cast<uint8_t>(usCrc >> 8);
        // The CRC may lie below the first changed byte, and then the write has to start there.
        // With the first entry at 56 and the CRC at 46, the 82 bytes from 46 on are written.
        ulFirst = std::min<uint32_t>(ulFirst, usCrcPos);
    } else if (fExt) {
        // An end above 128 would make the sum read past aucImage, and an end below the start would
        // wrap the 16-bit length.
        if (usExtEnd > CMOS_BYTES || usExtEnd < usExtStart) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "extended checksum range outside the CMOS image",
                         "start=%u, end=%u", usExtStart, usExtEnd);
            return FALSE;
        }
        const uint16_t usSum = CmosStdChecksum(aucImage + usExtStart, static_cast<uint16_t>(usExtEnd - usExtStart));
        aucImage[CMOS_EXT_SUM] = static_cast<uint8_t>(usSum >> 8);
        aucImage[CMOS_EXT_SUM + 1] = static_cast<uint8_t>(usSum);
        ulFirst = std::min<uint32_t>(ulFirst, CMOS_EXT_SUM);
    }
    // Bytes below the first changed one are not written. With no used entry and no CRC ulFirst is
    // still 128, which makes the length 0.
    return m_pKybCmos->CmosWrite(aucImage + (ulFirst < CMOS_BYTES ? ulFirst : 0), ulFirst, CMOS_BYTES - ulFirst);
}

// Step 0 reads the NVRAM image from the machine, step 1 spoils two checksum bytes in it and writes
// it back. m_ulNvramSize comes from BiosUpdateFirst, which asks for it before anything is flashed.
uint32_t COvk0010App::StateKillNvram()
{
    const uint32_t ulStep = m_Actions.TopStepNoGet();
    USHORT usStatus = 0;
    if (ulStep == 0) {
        m_csStatusInfo.Empty();
        ReplaceObj(m_pNvramBackup);
        uint8_t* p = m_pNvramBackup->DataInit(m_ulNvramSize);
        if (p == nullptr || !m_pKybBapi->NvramImageRetrieve(p, m_ulNvramSize, BAPI_MEDIA_ALL, usStatus)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Could not retrieve image", nullptr);
            m_csStatusInfo = StringResLoad(1055);
            // The action removes itself on failure. It is the last one queued, so StatesRun finds
            // an empty list with an error and ends the operation as failed.
            m_Actions.Kill(0);
            return OVK0010_ERR_UPDATE;
        }
        // No data is passed in, so the import works on the buffer that DataInit returned and the
        // driver has just filled.
        if (!m_pNvramBackup->DataImportNChk(nullptr, 0)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Could not import image", nullptr);
            m_csStatusInfo = StringResLoad(1055);
            m_Actions.Kill(0);
            return OVK0010_ERR_UPDATE;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal", "Successfully retrieved image", nullptr);
        m_Actions.StepDone();
        return 0;
    }
    if (ulStep == 1) {
        // 125 and 126 are the positions where CmosUpdate stores the extended sum.
        if (m_pNvramBackup->DataSetDEAD(0, 125, 126))
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_NV, "Internal",
                         "Killed standard CMOS checksum at 0x7d, 0x7e in medium 0x00", nullptr);
        else
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal",
                         "Couldn't kill standard CMOS checksum at 0x7d, 0x7e in medium 0x00", nullptr);
        // The checksums of the image itself are rebuilt after the change, since they no longer
        // match it; only the two spoiled CMOS bytes are meant to be wrong.
        m_pNvramBackup->ChkSumBodyRebuild();
        m_pNvramBackup->ChkSumFileRebuild();
        if (!m_pKybBapi->NvMediaUpdate(m_pNvramBackup->DataGet(0), m_pNvramBackup->DataSizeGet(), BAPI_MEDIA_ALL,
                                       usStatus)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Can't update media", "usMediaMap=%d", BAPI_MEDIA_ALL);
            m_csStatusInfo = StringResLoad(1013);
            return OVK0010_ERR_UPDATE;
        }
        m_Actions.StepDone();
        return 0;
    }
    // Two steps are queued, so this is a guard. Removing the action keeps the list from staying on
    // a step that does nothing.
    g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_NV, "Internal", "Unknown step", "step=%d", static_cast<int>(ulStep));
    m_Actions.Kill(0);
    return 0;
}
