// The header of the firmware's user-logo item (system data 0x203): the limits the
// firmware sets for a new logo, followed in the item by the logo FFS file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CString.h"

// Logo type bits of LogoType and RecommendedLogoType.
enum : uint8_t {
    SYSTEM_DATA_LOGO_TYPE_BMP = 0x01,
    SYSTEM_DATA_LOGO_TYPE_JPG = 0x02,
    SYSTEM_DATA_LOGO_TYPE_PNG = 0x04,
    SYSTEM_DATA_LOGO_TYPE_GIF = 0x08,
    SYSTEM_DATA_LOGO_TYPE_PCX = 0x10,
    SYSTEM_DATA_LOGO_TYPE_OEM = 0x20,
};

#pragma pack(push, 1)
struct tagSystemDataLogoHeaderLogoType {
    uint8_t ucBits;
};

typedef struct {
    uint8_t ucVersion;  // 1 or 2
    uint8_t ucHeaderSize;
    tagSystemDataLogoHeaderLogoType LogoType;
    uint32_t dwLogoFfsSize;  // logo FFS file behind the header
    uint32_t dwLogoSize;     // picture file inside the FFS file
    uint32_t dwMaxLogoFfsSize;
    uint32_t dwMinLogoFfsSize;
    tagSystemDataLogoHeaderLogoType RecommendedLogoType;
    uint32_t dwRecommendedMaxLogoFfsSize;  // 0: none
    uint16_t usRecommendedMaxResWidth;
    uint16_t usRecommendedMaxResHight;
    uint8_t ucFvErasePolarity;  // bit 0
    uint8_t aucVersion2[4];     // version 2 only, kept as read
} SYSTEM_DATA_USER_LOGO_HEADER;
#pragma pack(pop)

static_assert(sizeof(SYSTEM_DATA_USER_LOGO_HEADER) == 33, "logo header with the version 2 part");
static_assert(offsetof(SYSTEM_DATA_USER_LOGO_HEADER, dwRecommendedMaxLogoFfsSize) == 20, "dwRecommendedMaxLogoFfsSize");
static_assert(offsetof(SYSTEM_DATA_USER_LOGO_HEADER, ucFvErasePolarity) == 28, "ucFvErasePolarity");

// Header size of version 1, and the bytes that precede the FFS file in the item
// the module writes, whatever the version.
const size_t SYSTEM_DATA_LOGO_HEADER_V1_SIZE = offsetof(SYSTEM_DATA_USER_LOGO_HEADER, aucVersion2);
const size_t SYSTEM_DATA_LOGO_HEADER_V2_SIZE = sizeof(SYSTEM_DATA_USER_LOGO_HEADER);
const size_t SYSTEM_DATA_LOGO_HEADER_WRITE_SIZE = SYSTEM_DATA_LOGO_HEADER_V1_SIZE;

class CSystemDataLogoHeader {
public:
    CSystemDataLogoHeader() { Clear(); }

    void Clear();
    // Copies 33 bytes when the first byte (the version) is 2, else 29; the
    // caller holds at least 33 bytes.
    CSystemDataLogoHeader& operator=(const void* pData);
    // Zeroes the fields the firmware ignores when the item is written.
    void ClearWriteIgnoreData();
    // Size of the header as its version states it.
    size_t SizeGet() const;
    const uint8_t* BytesGet() const { return reinterpret_cast<const uint8_t*>(&m_Header); }

    static const char* LogoType2Str(const tagSystemDataLogoHeaderLogoType& type, CString& csText);
    const char* ToString(CString& csText) const;

    SYSTEM_DATA_USER_LOGO_HEADER m_Header;
};
