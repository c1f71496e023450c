// Layout of the flash part as the legacy image information reports it, and
// the record that the UEFI flash information fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CString.h"
#include "tyxostruct.h"

class CSectorInfo {
public:
    CSectorInfo(uint32_t ulAddress, uint32_t ulSize) : m_ulAddress(ulAddress), m_ulSize(ulSize) {}
    // "[%2.2d] adr=..., size=..." for an index above 0, else without the index.
    const char* ToString(CString& out, int nIndex) const;

    uint32_t m_ulAddress;
    uint32_t m_ulSize;
};

class CFlashImageInfo {
public:
    CFlashImageInfo() : m_ulTotalSize(0), m_ulParameter(0) {}
    ~CFlashImageInfo();
    CFlashImageInfo(const CFlashImageInfo&) = delete;
    CFlashImageInfo& operator=(const CFlashImageInfo&) = delete;

    void Add(uint32_t ulAddress, uint32_t ulSize);
    // Appends "\n" and the text of each sector with its index.
    const char* ToString(CString& out) const;

    std::vector<CSectorInfo*> m_Sectors;  // owned
    uint32_t m_ulTotalSize;
    uint32_t m_ulParameter;
};

#pragma pack(push, 1)
typedef struct tagFlashInfoUefi {
    uint32_t ulBoardID;
    uint32_t ulBoardVariantID;
    UEFI_BIOS_ID BiosID;
    uint32_t ulBiosVendorCreator;
    uint32_t ulWriteProtection;
    uint32_t ulBiosBuildDate;
    uint32_t ulBiosBuildTime;
    uint32_t ulImageSize;
    uint32_t ulFlashSecurityStatus;
    uint32_t aulMicrocodePatch[4];
    uint32_t ulFeatureID;
    uint32_t ulServiceReleaseID;
    char szBiosUpdateFileName[128];
    char szMicrocodeFileName[128];
} FLASH_INFO_UEFI, *PFLASH_INFO_UEFI;

// Legacy image information answer (category 3, function 5): 298 bytes.
typedef struct tagTyxoResponseFlashImageInfo {
    tagTyxoRequest hdr;
    uint32_t ulParameter;
    struct {
        uint32_t ulAddress;
        uint32_t ulSize;
    } Sector[32];
} TYXO_RESPONSE_FLASH_IMAGE_INFO;
#pragma pack(pop)

static_assert(sizeof(FLASH_INFO_UEFI) == 320 && offsetof(FLASH_INFO_UEFI, aulMicrocodePatch) == 40 &&
                  offsetof(FLASH_INFO_UEFI, szBiosUpdateFileName) == 64 && offsetof(FLASH_INFO_UEFI, szMicrocodeFileName) == 192,
              "UEFI flash information record");
static_assert(sizeof(TYXO_RESPONSE_FLASH_IMAGE_INFO) == 298 && offsetof(TYXO_RESPONSE_FLASH_IMAGE_INFO, Sector) == 42,
              "legacy image information");

// Text of a descriptor table of the UEFI flash update; appended to out.
const char* UefiDescriptorTable2Str(tagBiosRomDescriptorHead* pHead, uint32_t ulSize, CString& out);
