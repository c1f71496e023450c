/*
 * Loads a module-transfer control file and tests record type, checksum and MAC in that order. The
 * first failure puts its code in m_ulOmfError and leaves m_fChecked false.
 */
#include "COmfModule.h"

#include "CZoltTrace.h"

BOOL COmfModule::FileLoadNChk(PCSTR pszFilePath)
{
    const char* pszFile = pszFilePath ? pszFilePath : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFilePath='%s'", pszFile);
    m_fChecked = FALSE;
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        g_trc.OutTV2(TRC_LEVEL_INFO, "BOOL COmfModule::FileLoadNChk(PCSTR)", "Leave", "", "ret=%s", "false");
        return FALSE;
    };
    Invalidate();
    if (!FileLoad(pszFilePath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "FileLoad failed", "name='%s'", pszFile);
        return fail(OMF_ERR_OPEN);
    }
    uint8_t ucType = m_pHeader->record_type;
    if (ucType != OMF_RT_PLAIN && ucType != OMF_RT_TRANSFER && ucType != OMF_RT_TRANSFER32 && ucType != OMF_RT_FRESH) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid record type", "type=0x%2.2x in file '%s'",
                     ucType, pszFile);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    uint32_t dwBoard = m_pHeader->dwBoardId;
    // Three board ids skip the checksum test. With 0x1170 a file whose last byte was changed still
    // loads, while the same file for 0x2000 ends in OMF_ERR_CHECKSUM.
    if (dwBoard != 0x1120 && dwBoard != 0x1171 && dwBoard != 0x1170 && !CheckSumOk()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid checksum", "file='%s'", pszFile);
        return fail(OMF_ERR_CHECKSUM);
    }
    // Made for the three boards above too. The null key lets the header's KeyIdx choose the key.
    m_fMacSignatureOk = MacSignatureOk(nullptr);
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid MAC signature", "file='%s'", pszFile);
        return fail(OMF_ERR_MAC);
    }
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", "true");
    return TRUE;
}
