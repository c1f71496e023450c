/*
 * Brings a BIOS image into the buffer owned by the base class, from a file or from memory, and
 * marks it checked only after unpacking, record type, checksum and MAC signature have all passed.
 * The first failing step stores its code in m_ulOmfError and leaves m_fChecked FALSE. Both entry
 * points then look for the sign-on record, whose strings later feed the text getters. The
 * remaining code fills in a new BIOS header and locates the ESCD area inside a loaded body.
 */
#include "COmfBios.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

// Reads byte by byte in little-endian order, so p needs no alignment: 78 56 34 12 gives
// 0x12345678. The casts come before the shifts so that a high top byte is not shifted into the
// sign bit of an int.
uint32_t Dword(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

COmfBios::COmfBios() : m_pSignOn(new tagBiosSignOnStruct) { m_pSignOn->pucSignOnRecord = nullptr; }

COmfBios::~COmfBios() { delete m_pSignOn; }

// Runs before each load or import, so that a failed attempt cannot leave the strings of the
// previous image for the getters to return.
void COmfBios::SignOnReset()
{
    m_pSignOn->pucSignOnRecord = nullptr;
    m_pSignOn->csBiosSignOnString.Empty();
    m_pSignOn->csBiosSignOnShortString.Empty();
    m_pSignOn->csSpare.Empty();
}

BOOL COmfBios::FileLoadNChk(PCSTR pszFilePath)
{
    const char* pszFile = pszFilePath ? pszFilePath : "";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFilePath='%s'", pszFile);
    m_fChecked = FALSE;
    SignOnReset();
    // The function name is written out because __PRETTY_FUNCTION__ inside the lambda would name
    // the lambda instead.
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        g_trc.OutTV2(TRC_LEVEL_INFO, "BOOL COmfBios::FileLoadNChk(PCSTR)", "Leave", "", "m_fChecked=%s",
                     MscBoolStr(false));
        return FALSE;
    };
    Invalidate();
    if (!FileLoad(pszFilePath)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not open file", "name='%s'", pszFile);
        return fail(OMF_ERR_OPEN);
    }
    uint8_t ucType = m_pHeader->record_type;
    // 0xC2 is let through here, so the unpack step below decides about it and a refusal is
    // reported as OMF_ERR_UNPACK, not as a wrong record type.
    if (ucType != OMF_RT_PLAIN && ucType != OMF_RT_FRESH && ucType != OMF_RT_PACKED && ucType != OMF_RT_PACKED2) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid file type", "type=0x%2.2x, name='%s'",
                     ucType, pszFile);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    // The record type is a header byte and so part of the checksum. A 0xB3 file carries the
    // checksum computed with 0xB2, so the type must change before CheckSumOk runs.
    if (ucType == OMF_RT_FRESH)
        m_pHeader->record_type = OMF_RT_PLAIN;
    if (!BodyUnpack()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "body of file couldn't be unpacked",
                     "file='%s'", pszFile);
        return fail(OMF_ERR_UNPACK);
    }
    if (!CheckSumOk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid checksum of file", "file='%s'",
                     pszFile);
        return fail(OMF_ERR_CHECKSUM);
    }
    m_fMacSignatureOk = MacSignatureOk(nullptr);
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid MAC signature of file", "file='%s'",
                     pszFile);
        return fail(OMF_ERR_MAC);
    }
    // The 1 asks for a comparison that ignores case. This check and the next two share
    // OMF_ERR_HEADER, so only the trace tells them apart.
    if (!UpdateAreaExclude("BAPI-PLUGIN*", 1)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "update area contains not accepted string",
                     "file='%s'", pszFile);
        return fail(OMF_ERR_HEADER);
    }
    if (!CommonAreasOk()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid common areas in file", "file='%s'",
                     pszFile);
        return fail(OMF_ERR_HEADER);
    }
    // Any mix of the main, LPAR, HPAR and boot bits (0x00 to 0x0F) passes; a higher bit fails, for
    // example 0x11, main plus standard CMOS.
    if (m_pHeader->update_area >= OMF_AREA_STANDARD_CMOS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " invalid value of update area in file",
                     "val=0x%2.2x, file='%s'", m_pHeader->update_area, pszFile);
        return fail(OMF_ERR_HEADER);
    }
    // A missing sign-on record only causes a warning; the image is still accepted. csText serves
    // the trace, while the getters read m_pSignOn.
    CString csText;
    if (MscSignOnRecordFind(m_pBody, m_ulBody, &csText, m_pSignOn))
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", " BIOS version='%s'",
                     static_cast<const char*>(csText));
    else
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", " No BIOS version string found.", nullptr);
    BiosExtensionFind();
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "m_fChecked=%s", MscBoolStr(true));
    return TRUE;
}

// Unlike FileLoadNChk, this skips the update area checks and may adjust the header to the sign-on
// record. Ownership of pData follows DataImport: a malloc buffer is taken over when both arguments
// are given, otherwise the buffer already held is checked.
BOOL COmfBios::DataImportNChk(char* pData, uint32_t ulDataSz)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataSz: %d", static_cast<int>(ulDataSz));
    m_fChecked = FALSE;
    SignOnReset();
    auto fail = [&](uint32_t ulError) {
        m_ulOmfError = ulError;
        g_trc.OutTV2(TRC_LEVEL_INFO, "BOOL COmfBios::DataImportNChk(char*, uint32_t)", "Leave", "", "%s",
                     MscBoolStr(false));
        return FALSE;
    };
    if (!DataImport(pData, ulDataSz)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not import data", nullptr);
        return fail(OMF_ERR_IMPORT);
    }
    if (!BodyUnpack()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not unpack body data", nullptr);
        return fail(OMF_ERR_UNPACK);
    }
    // Read after unpacking, so the test sees the type that BodyUnpack leaves. A 0xB3 type is not
    // rewritten here, which is why the checksum test must also accept the 0xB2 form.
    uint8_t ucType = m_pHeader->record_type;
    if (ucType != OMF_RT_PLAIN && ucType != OMF_RT_FRESH && ucType != OMF_RT_PACKED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid OMF header", "type=0x%x", ucType);
        return fail(OMF_ERR_RECORD_TYPE);
    }
    // The checksum of an imported image is checked, not made valid.
    if (!CheckSumOkAsStoredOrPlain()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid checksum", nullptr);
        return fail(OMF_ERR_CHECKSUM);
    }
    m_fMacSignatureOk = MacSignatureOk(nullptr);
    if (!m_fMacSignatureOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid mac signature", nullptr);
        return fail(OMF_ERR_MAC);
    }
    CString csText;
    if (MscSignOnRecordFind(m_pBody, m_ulBody, &csText, m_pSignOn)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", " BIOS version: '%s'",
                     static_cast<const char*>(csText));
        uint8_t* pRec = m_pSignOn->pucSignOnRecord;
        // The id is a dword at offset 19, so bytes 19 to 22 must be readable: 23 in all.
        if (IsDataValid(pRec, 23)) {
            uint32_t ulSignOnId = Dword(pRec + 19);
            uint32_t ulHeaderId = HeaderBiosDWGet();
            // A sign-on id of 0 counts as absent and leaves the header alone.
            if (ulSignOnId != 0 && ulSignOnId != ulHeaderId) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "SignOnBiosId 0x%x different to HeaderBiosId 0x%x", ulSignOnId, ulHeaderId);
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Resolve inconsistency by patching omf header", nullptr);
                // Changing the header alters the byte sum, so the checksum is rebuilt afterwards.
                // This happens only once the received checksum has been verified.
                UpdateAreaNameMake(ulSignOnId);
                ChkSumFileRebuild();
            }
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "No BIOS version string found.", nullptr);
    }
    BiosExtensionFind();
    m_ulOmfError = OMF_OK;
    m_fChecked = TRUE;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "%s", MscBoolStr(true));
    return TRUE;
}

// The base version runs first, so the values set here are the ones that remain. The MAC and
// descriptor fields receive filler letters, not computed contents.
void COmfBios::HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId, uint16_t usUpdateBlocks, PCSTR pszNextFile)
{
    COmfBase::HeaderInit(dwBoardId, dwBiosId);
    if (!m_pHeader)
        return;
    m_pHeader->SecInd = 0;
    m_pHeader->KeyIdx = 0;
    memset(m_pHeader->MacSignature, 'R', sizeof(m_pHeader->MacSignature));
    m_pHeader->update_block = usUpdateBlocks;
    memset(m_pHeader->gdt_descriptor, 'G', sizeof(m_pHeader->gdt_descriptor));
    memset(m_pHeader->idt_descriptor, 'I', sizeof(m_pHeader->idt_descriptor));
    NextFileRefAdd(OMF_NEXT_OMF, pszNextFile);
}

// Overwrites csText in either case; FALSE means it is now empty because no sign-on string was
// found.
BOOL COmfBios::BiosSignOnStringGet(CString& csText)
{
    csText = m_pSignOn->csBiosSignOnString;
    return csText.IsEmpty() ? FALSE : TRUE;
}

BOOL COmfBios::BiosSignOnShortStringGet(CString& csText)
{
    csText = m_pSignOn->csBiosSignOnShortString;
    return csText.IsEmpty() ? FALSE : TRUE;
}

// Prefers the short sign-on string; without one, the text is built from the header's board and
// BIOS ids plus the extension, with board id 0 if there is no header.
void COmfBios::GetBiosAndSysInfoAsText(CString& csText)
{
    if (!m_pSignOn->csBiosSignOnShortString.IsEmpty()) {
        csText = m_pSignOn->csBiosSignOnShortString;
    } else {
        SysInfo2Str(m_pHeader ? m_pHeader->dwBoardId : 0, HeaderBiosDWGet(), csText, '.');
        csText += m_szBiosExtension;
    }
    csText.TrimRight(' ');
}

// Returns the first area named by a BCPNVS structure that contains the text "ESCD". The offset
// reported is the start of the area, not the position of that text. On failure both outputs stay
// untouched.
BOOL COmfBios::EscdDataLocate(uint32_t* pulOffset, uint32_t* pulSize)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "pulOffset: %p, pulSize: %p",
                 static_cast<void*>(pulOffset), static_cast<void*>(pulSize));
    BOOL ret = FALSE;
    const uint32_t ulHeaderSize = 22;  // up to the segment word at byte 20
    // The size test comes before the unsigned subtraction, which would wrap for a body under 22
    // bytes.
    for (uint32_t i = 0; m_pBody && m_pHeader && m_ulBody >= ulHeaderSize && i <= m_ulBody - ulHeaderSize && !ret;
         ++i) {
        const uint8_t* p = m_pBody + i;
        if (memcmp(p, "BCPNVS", 6) != 0 || Word(p + 8) != 28)
            continue;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Found BCPNVS at ROM", "offset=0x%x", i);
        // Real-mode segment: the image ends at the 1 MiB boundary.
        int64_t llStart = static_cast<int64_t>(Word(p + 20)) * 16 - 0x100000 + m_pHeader->load_length;
        uint32_t ulSize = Word(p + 18);
        // With load_length 0x20000, segment 0xE800 gives 0xE8000 - 0x100000 + 0x20000 = 0x8000.
        // Segment 0xD000 gives -0x10000, below the image, and the search moves on; this needs the
        // signed 64-bit type.
        if (llStart < 0 || llStart >= m_ulBody)
            continue;
        uint32_t ulStart = static_cast<uint32_t>(llStart);
        // Cuts the area at the end of the body: start 0x1F000 and size 0x2000 in a 0x20000 body
        // end at 0x20000. Comparing with the remaining bytes avoids overflow in the sum.
        uint32_t ulEnd = ulSize > m_ulBody - ulStart ? m_ulBody : ulStart + ulSize;
        for (uint32_t j = ulStart; j + 4 <= ulEnd; ++j) {
            if (memcmp(m_pBody + j, "ESCD", 4) != 0)
                continue;
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", " Found ESCD Signature", "posotion=0x%x",
                         j);
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Found ESCD area", "pos=0x%x, Size=0x%x",
                         ulStart, ulEnd - ulStart);
            if (pulOffset)
                *pulOffset = ulStart;
            if (pulSize)
                *pulSize = ulEnd - ulStart;
            // The break leaves only the inner loop; ret also ends the outer one.
            ret = TRUE;
            break;
        }
    }
    if (!ret)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ESCD data not found", nullptr);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%x", ret);
    return ret;
}
