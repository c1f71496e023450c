// System configuration data capsule ("SYSCFGDATA.SCD"): the whole BIOS
// configuration as the firmware hands it out, a UEFI capsule header with a
// version 1 head, a list of 32-bit values and the packages behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CEfiGuid.h"
#include "CString.h"

#pragma pack(push, 1)
typedef struct {
    EFI_GUID CapsuleGuid;
    uint32_t HeaderSize;  // offset of the first package
    uint32_t Flags;
    uint32_t CapsuleImageSize;  // size of the whole capsule
    uint16_t HeaderVersion;
    uint8_t Reserved1[64];
    uint8_t BiosMajorVersion;
    uint8_t BiosMinorVersion;
    uint8_t BiosHotfixVersion;
    uint8_t Reserved2;
    uint32_t BoardID;
    uint32_t BoardVariantID;
    uint32_t MinimumBiosVersion;
    uint32_t MaximumBiosVersion;
} SYSTEM_CONFIGURATION_DATA_CAPSULE_HEAD_V1;

typedef struct {
    uint8_t Reserved1[20];
    uint32_t PackageSize;  // bytes the package occupies, at least the head
    uint8_t Reserved2[2];
} SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1;
#pragma pack(pop)

static_assert(sizeof(SYSTEM_CONFIGURATION_DATA_CAPSULE_HEAD_V1) == 114, "capsule head is 114 bytes");
static_assert(sizeof(SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1) == 26, "package head is 26 bytes");

class CSystemConfigurationDataCapsule {
public:
    // 3CC32E57-E00E-4273-BD8E-28DBC86C6B80
    static const EFI_GUID s_CapsuleGuid;

    CSystemConfigurationDataCapsule();
    virtual ~CSystemConfigurationDataCapsule();
    CSystemConfigurationDataCapsule(const CSystemConfigurationDataCapsule&) = delete;
    CSystemConfigurationDataCapsule& operator=(const CSystemConfigurationDataCapsule&) = delete;

    // A failed load leaves the object empty.
    bool Load(const char* pszFilePath);
    bool SaveTo(const char* pszFilePath) const;
    // Drops the capsule held, takes over pData (allocated with new[]) and
    // scans it; on failure nothing is held.
    bool Attach(uint8_t* pData, uint32_t ulSize);
    // A scanned capsule with a size other than 0 is held.
    bool IsLoaded() const { return SizeGet() != 0; }
    // The capsule bytes; null when none are held.
    const uint8_t* PtrGet() const { return m_p.get(); }
    // Checks the head of the first ulSzData loaded bytes and indexes the
    // values and packages; every size and offset must lie within the data.
    bool Scan(uint32_t ulSzData);
    // The capsule image size; 0 when nothing is loaded.
    uint32_t SizeGet() const;
    const char* TraceInfoHeader(CString& csOut) const;
    void cleanup();

    const std::vector<uint32_t>& ValuesGet() const { return m_values; }
    // Point into the loaded bytes; valid until the next Load or cleanup.
    const std::vector<const SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1*>& PackagesGet() const { return m_packages; }

private:
    std::unique_ptr<uint8_t[]> m_p;
    uint32_t m_ulLoaded;  // bytes held in m_p
    bool m_fScanned;
    std::vector<uint32_t> m_values;
    std::vector<const SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1*> m_packages;
};
