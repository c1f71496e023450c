/*
 * Checks NVRAM images from a file or from memory, stamps new headers and overwrites the values of
 * chosen items. Both check paths share the COmfBase header and result fields: m_ulOmfError names
 * the first failed test, and m_fChecked is set after the last one. DataSetDEAD edits the body in
 * place, so the signature and then the file checksum must be made again before such an image is
 * saved.
 */
#include "COmfNvRam.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

// Two index bytes, one media byte and the two bytes that DataSetDEAD overwrites.
const uint32_t NVRAM_ITEM_SIZE = 5;

}  // namespace

BOOL COmfNvRam::FileLoadNChk(PCSTR pszFilePath)
{
    const char* pszFile = pszFilePath ? pszFilePath : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFilePath='%s'", pszFile);
    m_fChecked = FALSE;
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COmfNvRam::FileLoadNChk(PCSTR)", "Leave", "", "ret=%s", MscBoolStr(false));
        return FALSE;
    };
    Invalidate();
    if (!FileLoad(pszFilePath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "FileLoad failed", "name='%s'", pszFile);
        return fail(OMF_ERR_OPEN);
    }
    if (m_pHeader->record_type != OMF_RT_NVRAM) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid file type", "type 0x%2.2x of file '%s'",
                     m_pHeader->record_type, pszFile);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    if (!CheckSumOk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid checksum", "file '%s'", pszFile);
        return fail(OMF_ERR_CHECKSUM);
    }
    m_fMacSignatureOk = MacSignatureOk(nullptr);
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid MAC signature", "file '%s'", pszFile);
        return fail(OMF_ERR_MAC);
    }
    // The file path wants exactly this area value. An update_area of 0x60 is refused here,
    // although the bit test in DataImportNChk takes it.
    if (m_pHeader->update_area != OMF_AREA_RESERVED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "file '%s' not marked as NVRAM file",
                     pszFile);
        return fail(OMF_ERR_NOT_NVRAM);
    }
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(true));
    return TRUE;
}

BOOL COmfNvRam::DataImportNChk(char* pData, uint32_t ulDataSz)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataSz=%d", static_cast<int>(ulDataSz));
    m_fChecked = FALSE;
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COmfNvRam::DataImportNChk(char*, uint32_t)", "Leave", "", "ret=%s",
                     MscBoolStr(false));
        return FALSE;
    };
    if (!DataImport(pData, ulDataSz)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not import data", nullptr);
        return fail(OMF_ERR_IMPORT);
    }
    // Unpacking comes before the type and checksum tests because those are meant for the unpacked
    // image. An image that is not packed passes this step.
    if (!BodyUnpack()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not unpack body data", nullptr);
        return fail(OMF_ERR_UNPACK);
    }
    if (m_pHeader->record_type != OMF_RT_NVRAM) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "invalid OMF header type 0x%x",
                     m_pHeader->record_type);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    // The checksum of an imported image is checked, not made valid.
    if (!CheckSumOk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid checksum", nullptr);
        return fail(OMF_ERR_CHECKSUM);
    }
    m_fMacSignatureOk = MacSignatureOk(nullptr);
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid mac signature", nullptr);
        return fail(OMF_ERR_MAC);
    }
    // A bit test, looser than the comparison in FileLoadNChk: further area bits may be set.
    if (!(m_pHeader->update_area & OMF_AREA_RESERVED)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "data not marked as NVRAM", nullptr);
        return fail(OMF_ERR_NOT_NVRAM);
    }
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(true));
    return TRUE;
}

void COmfNvRam::HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId)
{
    COmfBase::HeaderInit(dwBoardId, dwBiosId);
    if (!m_pHeader)
        return;
    // Written after the base call, so that the NVRAM type is the one that stays.
    m_pHeader->record_type = OMF_RT_NVRAM;
    m_pHeader->SecInd = 0;
    m_pHeader->KeyIdx = 0;
    memset(m_pHeader->MacSignature, 0, sizeof(m_pHeader->MacSignature));
    m_pHeader->update_mode = 0x11;
    m_pHeader->update_area |= OMF_AREA_RESERVED;
    memset(m_pHeader->gdt_descriptor, 'G', sizeof(m_pHeader->gdt_descriptor));
    memset(m_pHeader->idt_descriptor, 'I', sizeof(m_pHeader->idt_descriptor));
}

// Walks the body item by item and overwrites the last two bytes of each match. Both index bounds
// are inclusive. The result is FALSE when nothing matched, which covers a missing body and a start
// above the end.
BOOL COmfNvRam::DataSetDEAD(uint8_t ucIdxMedia, uint16_t usIdxNvStart, uint16_t usIdxNvEnd)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "ucIdxMedia=%c, usIdxNvStart: %d, usIdxNvEnd: %d",
                 ucIdxMedia, usIdxNvStart, usIdxNvEnd);
    int nCount = 0;
    // The strict comparison keeps one byte free behind the item for the body checksum. In a
    // 25-byte body the offsets 0 to 15 are visited but 20 is not, since 20 + 5 is not below 25;
    // with 26 bytes it is.
    for (uint32_t i = 0; m_pBody && i + NVRAM_ITEM_SIZE < m_ulBody; i += NVRAM_ITEM_SIZE) {
        uint8_t* p = m_pBody + i;
        // The index is stored low byte first: 0x2C, 0x01 gives 0x012C, which is 300.
        uint16_t usIdx = static_cast<uint16_t>(p[0] | p[1] << 8);
        if (p[2] != ucIdxMedia || usIdx < usIdxNvStart || usIdx > usIdxNvEnd)
            continue;
        p[3] = 0;
        // The alternation counts matches, not positions: if items 125 and 126 match, 125 gets 0xDE
        // and 126 gets 0xAD.
        p[4] = nCount % 2 == 0 ? 0xDE : 0xAD;
        ++nCount;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(nCount > 0));
    return nCount > 0 ? TRUE : FALSE;
}
