// Texts of the identity values of a UEFI BIOS image and of the tagged flash
// information, and the comparison of BIOS ids.
#pragma once

#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

#pragma pack(push, 1)
typedef struct {
    UINT8 b[8];  // 0-3 version, 4-6 revision, 7 unused
} UEFI_BIOS_ID;

typedef struct {
    UINT8 b[4];
} UEFI_FEATURE_ID;

typedef struct {
    UINT8 b[3];
} UEFI_SERVICE_RELEASE_ID;

typedef struct {
    UINT32 ulActive;
    UEFI_BIOS_ID BiosID;
    UINT32 FeatureID;
    UINT32 ServiceReleaseID;
    UINT32 ulBuildDate;
    UINT32 ulBuildTime;
    UINT32 ulImageType;
} IMAGE_HISTORY;

typedef struct {
    UINT32 ulCpuId;
    UINT32 ulProcessorFlags;
    UINT32 ulUpdateRevision;
    UINT32 ulPatchSize;
} MICRO_CODE_PATCH;
#pragma pack(pop)

static_assert(sizeof(UEFI_BIOS_ID) == 8, "BIOS id");
static_assert(sizeof(IMAGE_HISTORY) == 32, "image history");
static_assert(sizeof(MICRO_CODE_PATCH) == 16, "microcode patch");

class CCUefiImageInfo {
public:
    // The maker's PCI vendor id: setting Romstride/MakerPciVendorId of the
    // suite's profile, read once.
    static UINT16 MakerPciVendorId();

    static const char* UefiBiosID2Str(const UEFI_BIOS_ID* id, CString& out);
    static const char* UefiFeatureID2Str(const UEFI_FEATURE_ID* id, CString& out);
    static const char* UefiServiceReleaseID2Str(const UEFI_SERVICE_RELEASE_ID* id, CString& out);
    static const char* BiosVendorCreator2Str(unsigned int word, CString& out);
    static const char* BuildDate2Str(unsigned int date, CString& out);
    static const char* BuildTime2Str(unsigned int time, CString& out);
    static const char* ImageType2Str(unsigned int type);
    static const char* CryptoAlgorithm2Str(unsigned short algorithm);
    static const char* ImageHistory2Str(const IMAGE_HISTORY* history, CString& out);
    static const char* MicrocodePatch2Str(const MICRO_CODE_PATCH* patch, CString& out);
    static int BiosCompare(const UEFI_BIOS_ID* a, const UEFI_BIOS_ID* b);
    // One line for a value of the tagged flash information; texts (tags 9 and
    // 10) are read up to 128 bytes.
    static const char* ToString(uint32_t tag, PVOID data, CString& out);
};
