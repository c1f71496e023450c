/*
 * Keeps one firmware logo header in m_Header, fills it from raw bytes, readies it for writing and
 * prints it. The version byte decides how much counts: 2 means 33 bytes, other values mean 29. A
 * caller assigns the raw item first, then clears the write-ignored fields or asks for text. The
 * text methods write into a CString of the caller and return its characters.
 */
#include "CSystemDataLogoHeader.h"

#include <cstring>

void CSystemDataLogoHeader::Clear() { memset(&m_Header, 0, sizeof(m_Header)); }

CSystemDataLogoHeader& CSystemDataLogoHeader::operator=(const void* pData)
{
    // Cleared first, so a null pointer leaves an all-zero header and a 29-byte copy leaves
    // aucVersion2 zero.
    Clear();
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    if (p != nullptr) {
        memcpy(&m_Header, p, p[0] == 2 ? SYSTEM_DATA_LOGO_HEADER_V2_SIZE : SYSTEM_DATA_LOGO_HEADER_V1_SIZE);
    }
    return *this;
}

size_t CSystemDataLogoHeader::SizeGet() const
{
    // Same rule as the assignment: a cleared header, version 0, also reports 29.
    return m_Header.ucVersion == 2 ? SYSTEM_DATA_LOGO_HEADER_V2_SIZE : SYSTEM_DATA_LOGO_HEADER_V1_SIZE;
}

void CSystemDataLogoHeader::ClearWriteIgnoreData()
{
    SYSTEM_DATA_USER_LOGO_HEADER& h = m_Header;
    if (h.ucVersion == 2) {
        // Version 2 also clears bytes 28 to 31: the erase polarity and the
        // first three bytes of its extension.
        h.ucFvErasePolarity = 0;
        memset(h.aucVersion2, 0, 3);
    } else {
        // Whatever is not version 2 leaves here as version 1, so a cleared header becomes a valid
        // version 1 header.
        h.ucVersion = 1;
    }
    h.dwMaxLogoFfsSize = 0;
    h.dwMinLogoFfsSize = 0;
    h.RecommendedLogoType.ucBits = 0;
    h.dwRecommendedMaxLogoFfsSize = 0;
    h.usRecommendedMaxResWidth = 0;
    h.usRecommendedMaxResHight = 0;
}

const char* CSystemDataLogoHeader::LogoType2Str(const tagSystemDataLogoHeaderLogoType& type, CString& csText)
{
    static const struct {
        uint8_t ucBit;
        const char* pszText;
    } s_types[] = {
        {SYSTEM_DATA_LOGO_TYPE_BMP, "BMP|"}, {SYSTEM_DATA_LOGO_TYPE_JPG, "JPG|"}, {SYSTEM_DATA_LOGO_TYPE_PNG, "PNG|"},
        {SYSTEM_DATA_LOGO_TYPE_GIF, "GIF|"}, {SYSTEM_DATA_LOGO_TYPE_PCX, "PCX|"}, {SYSTEM_DATA_LOGO_TYPE_OEM, "OEM|"},
    };
    csText.Empty();
    for (const auto& t : s_types) {
        if (type.ucBits & t.ucBit) {
            csText += t.pszText;
        }
    }
    // Each name brings its own separator, so the last one is cut: bits 0x03 give "BMP|JPG|" and
    // then "BMP|JPG". No known bit gives an empty text.
    csText.TrimRight('|');
    return csText;
}

const char* CSystemDataLogoHeader::ToString(CString& csText) const
{
    const SYSTEM_DATA_USER_LOGO_HEADER& h = m_Header;
    // Two texts are needed because LogoType2Str empties the one it is given, and both results go
    // into the same Format call.
    CString csType;
    CString csRecommended;
    LogoType2Str(h.LogoType, csType);
    LogoType2Str(h.RecommendedLogoType, csRecommended);
    csText.Format("ucVersion=%u\nucHeaderSize=%u\nLogoType=0x%2.2x (%s)\ndwLogoFfsSize=%lu\ndwLogoSize=%lu\n"
                  "dwMaxLogoFfsSize=%lu\ndwMinLogoFfsSize=%lu\nRecommendedLogoType=0x%2.2x (%s)\n"
                  "dwRecommendedMaxLogoFfsSize=%lu\nusRecommendedMaxResWidth=%u\nusRecommendedMaxResHight=%u\n"
                  "ucFvErasePolarity=0x%2.2x\n",
                  h.ucVersion, h.ucHeaderSize, h.LogoType.ucBits, static_cast<const char*>(csType),
                  static_cast<unsigned long>(h.dwLogoFfsSize), static_cast<unsigned long>(h.dwLogoSize),
                  static_cast<unsigned long>(h.dwMaxLogoFfsSize), static_cast<unsigned long>(h.dwMinLogoFfsSize),
                  h.RecommendedLogoType.ucBits, static_cast<const char*>(csRecommended),
                  static_cast<unsigned long>(h.dwRecommendedMaxLogoFfsSize), h.usRecommendedMaxResWidth,
                  h.usRecommendedMaxResHight, h.ucFvErasePolarity);
    return csText;
}
