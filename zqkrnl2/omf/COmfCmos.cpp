/*
 * Loads a CMOS image file, refuses it at the first test it fails, and stamps the header of a new
 * image. The load works on the header and the result fields kept in COmfBase, so m_fChecked turns
 * true only at the end of the whole chain. HeaderInit sets the same area mark that the load
 * demands.
 */
#include "COmfCmos.h"

#include <cstring>

#include "CZoltTrace.h"

BOOL COmfCmos::FileLoadNChk(PCSTR pszFilePath)
{
    const char* pszFile = pszFilePath ? pszFilePath : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFilePath='%s'", pszFile);
    // Cleared before anything can fail, so an earlier good load cannot vouch for this file.
    m_fChecked = FALSE;
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        // The name is written out because __PRETTY_FUNCTION__ inside the lambda would name the
        // lambda.
        g_trc.OutTV2(TRC_LEVEL_INFO, "BOOL COmfCmos::FileLoadNChk(PCSTR)", "Leave", "", "ret=%s", "false");
        return FALSE;
    };
    Invalidate();
    if (!FileLoad(pszFilePath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "FileLoad failed", "name='%s'", pszFile);
        return fail(OMF_ERR_OPEN);
    }
    uint8_t ucType = m_pHeader->record_type;
    if (ucType != OMF_RT_PLAIN && ucType != OMF_RT_FRESH) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid file type", "type 0x%2.2x of file '%s'",
                     ucType, pszFile);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    // A 0xB3 file may carry the checksum made for 0xB2, as FileSaveAs(path, 0xB3) writes it.
    if (!CheckSumOkAsStoredOrPlain()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid checksum of file", "name='%s'",
                     pszFile);
        return fail(OMF_ERR_CMOS_CHECKSUM);
    }
    m_fMacSignatureOk = MacSignatureOkAsStoredOrPlain();
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid MAC signature", "file '%s'", pszFile);
        return fail(OMF_ERR_MAC);
    }
    if (!CommonAreasOk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "common areas not OK", "file '%s'", pszFile);
        return fail(OMF_ERR_HEADER);
    }
    // This is an exact comparison: a file with a further area bit set beside the CMOS one is
    // refused.
    if (m_pHeader->update_area != OMF_AREA_STANDARD_CMOS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", " file '%s' not marked as CMOS file",
                     pszFile);
        return fail(OMF_ERR_HEADER);
    }
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", "true");
    return TRUE;
}

void COmfCmos::HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId)
{
    COmfBase::HeaderInit(dwBoardId, dwBiosId);
    if (!m_pHeader)
        return;
    m_pHeader->SecInd = 0;
    // With SecInd 0 as well, an all-zero signature field counts as "no signature" and passes the
    // MAC check.
    m_pHeader->KeyIdx = 0;
    memset(m_pHeader->MacSignature, 0, sizeof(m_pHeader->MacSignature));
    m_pHeader->update_mode = 0x11;
    // The mark is added to what the base set. The load compares for equality, so the base must
    // leave the other bits clear.
    m_pHeader->update_area |= OMF_AREA_STANDARD_CMOS;
    memset(m_pHeader->gdt_descriptor, 0, sizeof(m_pHeader->gdt_descriptor));
    memset(m_pHeader->idt_descriptor, 0, sizeof(m_pHeader->idt_descriptor));
}
