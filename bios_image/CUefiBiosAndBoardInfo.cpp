/*
 * Turns a board id, its variant, a BIOS id and a creator id into display text. The formatting
 * methods build on each other: Format calls FormatBoardAndVariant, which calls FormatBoard, and
 * then appends the result of FormatBios. They write into the caller's string and return its text,
 * so the pointer is good only as long as that string lives unchanged. The board name depends on
 * the prefix first and on the creator id only when the prefix is empty.
 */
#include "CUefiBiosAndBoardInfo.h"

#include <cstring>

#include "CZoltTrace.h"
#include "ZqBuildSettings.h"

namespace {

const char s_szHex[] = "0123456789ABCDEF";

// One hex digit per half byte: 0x3A gives '3' here and 'A' from LowDigit.
char HighDigit(uint8_t b) { return s_szHex[b >> 4]; }
char LowDigit(uint8_t b) { return s_szHex[b & 0x0F]; }

// Copies just the version and revision bytes. The constructors zero m_BiosId first, so that
// whatever else the structure holds does not stay uninitialised.
void BiosIdCopy(UEFI_BIOS_ID& dst, const UEFI_BIOS_ID& src)
{
    memcpy(dst.aucVersion, src.aucVersion, sizeof(dst.aucVersion));
    memcpy(dst.aucRevision, src.aucRevision, sizeof(dst.aucRevision));
}

}  // namespace

CUefiBiosAndBoardInfo::CUefiBiosAndBoardInfo(uint32_t ulBoardId, uint32_t ulBoardVariantId,
                                             const UEFI_BIOS_ID& biosId, uint16_t usEfiCreator)
    : m_ulBoardId(ulBoardId), m_ulBoardVariantId(ulBoardVariantId), m_BiosId(), m_usEfiCreator(usEfiCreator)
{
    BiosIdCopy(m_BiosId, biosId);
}

// The creator id stays 0 here, so the board name rests on the prefix.
CUefiBiosAndBoardInfo::CUefiBiosAndBoardInfo(uint32_t ulBoardId, uint32_t ulBoardVariantId,
                                             const UEFI_BIOS_ID& biosId, const char* pszBoardIdPrefix)
    : m_ulBoardId(ulBoardId),
      m_ulBoardVariantId(ulBoardVariantId),
      m_BiosId(),
      m_usEfiCreator(0),
      m_csBoardIdPrefix(pszBoardIdPrefix)
{
    BiosIdCopy(m_BiosId, biosId);
}

CUefiBiosAndBoardInfo::CUefiBiosAndBoardInfo(uint16_t usEfiCreator)
    : m_ulBoardId(0), m_ulBoardVariantId(0), m_BiosId(), m_usEfiCreator(usEfiCreator)
{
}

CUefiBiosAndBoardInfo::CUefiBiosAndBoardInfo(const CUefiBiosAndBoardInfo& other)
    : m_ulBoardId(other.m_ulBoardId),
      m_ulBoardVariantId(other.m_ulBoardVariantId),
      m_BiosId(),
      m_usEfiCreator(other.m_usEfiCreator),
      m_csBoardIdPrefix(other.m_csBoardIdPrefix)
{
    BiosIdCopy(m_BiosId, other.m_BiosId);
}

CUefiBiosAndBoardInfo& CUefiBiosAndBoardInfo::operator=(const CUefiBiosAndBoardInfo& other)
{
    if (this != &other) {
        m_ulBoardId = other.m_ulBoardId;
        m_ulBoardVariantId = other.m_ulBoardVariantId;
        BiosIdCopy(m_BiosId, other.m_BiosId);
        m_usEfiCreator = other.m_usEfiCreator;
        m_csBoardIdPrefix = other.m_csBoardIdPrefix;
    }
    return *this;
}

CUefiBiosAndBoardInfo::~CUefiBiosAndBoardInfo() {}

void CUefiBiosAndBoardInfo::BiosSet(const UEFI_BIOS_ID& biosId) { BiosIdCopy(m_BiosId, biosId); }

const char* CUefiBiosAndBoardInfo::FormatBios(CString& csOut) const
{
    csOut.Format("V%u.%u.%u.%u R%u.%u.%u", m_BiosId.aucVersion[0], m_BiosId.aucVersion[1], m_BiosId.aucVersion[2],
                 m_BiosId.aucVersion[3], m_BiosId.aucRevision[0], m_BiosId.aucRevision[1], m_BiosId.aucRevision[2]);
    return csOut;
}

const char* CUefiBiosAndBoardInfo::FormatBoard(CString& csOut) const
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "m_csBoardIdPrefix='%s', m_usEfiCreator=0x%4.4x",
                 static_cast<const char*>(m_csBoardIdPrefix), m_usEfiCreator);
    // Only the low 16 bits of the board id reach the text: 0x00010A3C gives b1 = 0x0A and b0 =
    // 0x3C.
    const uint8_t b0 = static_cast<uint8_t>(m_ulBoardId);
    const uint8_t b1 = static_cast<uint8_t>(m_ulBoardId >> 8);
    if (!m_csBoardIdPrefix.IsEmpty()) {
        if (b1 < 16) {
            // A leading zero digit is left out: prefix "X" with id 0x0A3C gives "XA3C".
            csOut.Format("%s%c%c%c", static_cast<const char*>(m_csBoardIdPrefix), LowDigit(b1), HighDigit(b0),
                         LowDigit(b0));
        } else {
            // From 0x1000 on all four digits are needed: prefix "X" with id 0x1A3C gives "X1A3C".
            csOut.Format("%s%c%c%c%c", static_cast<const char*>(m_csBoardIdPrefix), HighDigit(b1), LowDigit(b1),
                         HighDigit(b0), LowDigit(b0));
        }
    } else if (m_usEfiCreator == ZQ_VENDOR_ID_PRIMARY) {
        // This form has a fixed width and keeps the leading zero: 0x0A3C gives "D0A3C".
        csOut.Format("D%c%c%c%c", HighDigit(b1), LowDigit(b1), HighDigit(b0), LowDigit(b0));
    } else if (m_usEfiCreator == ZQ_VENDOR_ID_SECONDARY) {
        // Three digits only, the top one is dropped: 0x1A3C gives "QVNBA3C".
        csOut.Format("QVNB%c%c%c", LowDigit(b1), HighDigit(b0), LowDigit(b0));
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Invalid EfiCreator", "m_usEfiCreator=0x%4.4x",
                     m_usEfiCreator);
        // The caller gets a placeholder text instead of an error code.
        csOut = "####";
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", static_cast<const char*>(csOut));
    return csOut;
}

const char* CUefiBiosAndBoardInfo::FormatBoardAndVariant(CString& csOut) const
{
    FormatBoard(csOut);
    // The variant bytes are used as characters, not as numbers: 0x4231 is function 'B' and
    // sub-function '1', which adds "-B1". Bits above the low 16 are ignored.
    const char cFunction = static_cast<char>(m_ulBoardVariantId >> 8);
    const char cSubFunction = static_cast<char>(m_ulBoardVariantId);
    if (m_usEfiCreator == ZQ_VENDOR_ID_PRIMARY && cFunction != 0) {
        // "-%c%c"; a sub-function byte 0 would end the text early, so it is left out.
        csOut += '-';
        csOut += cFunction;
        if (cSubFunction != 0) {
            csOut += cSubFunction;
        }
    }
    return csOut;
}

const char* CUefiBiosAndBoardInfo::Format(CString& csOut) const
{
    // A second string is needed because FormatBios overwrites its argument and would wipe the
    // board name.
    CString csBios;
    FormatBoardAndVariant(csOut);
    csOut += FormatBios(csBios);
    return csOut;
}

// Decides by the creator id alone; a board prefix has no influence here.
const char* CUefiBiosAndBoardInfo::FormatBiosVendorCreator(CString& csOut)
{
    if (m_usEfiCreator == ZQ_VENDOR_ID_SECONDARY) {
        csOut = ZQ_COMPANY_TEXT_SECONDARY;
    } else if (m_usEfiCreator == ZQ_VENDOR_ID_PRIMARY) {
        csOut = ZQ_COMPANY_TEXT_PRIMARY;
    } else {
        csOut = "unknown";
    }
    return csOut;
}
