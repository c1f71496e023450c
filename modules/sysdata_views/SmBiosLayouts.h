// The SMBIOS structures the typed views read (offsets from the structure
// start; string fields are 1-based string numbers, 0 for none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CCSmBios.h"

#pragma pack(push, 1)
// These structs are laid over raw table bytes, so they are packed and field order and widths must
// not change. A view's arrow operator checks neither for null nor for length; ask Covers before
// reading a field that a short structure may lack.
struct DMI_BIOS_INFO {  // type 0
    DMI_STRUC_HEADER DmiHeader;
    uint8_t bVendor;
    uint8_t bBiosVersion;
    uint16_t wStartSegment;
    uint8_t bBiosReleaseDate;
    uint8_t bRomSize;
};
// The header takes 4 bytes, which puts bVendor at 4 and bBiosVersion at 5. The assertions stop the
// build if a field moves.
static_assert(offsetof(DMI_BIOS_INFO, bBiosVersion) == 5, "type 0");
static_assert(offsetof(DMI_BIOS_INFO, bBiosReleaseDate) == 8, "type 0");

struct DMI_SYSTEM_INFO {  // type 1
    DMI_STRUC_HEADER DmiHeader;
    uint8_t ucManufacturer;
    uint8_t ucProductName;
    uint8_t ucVersion;
    uint8_t ucSerialNumber;
    uint8_t aucUuid[16];
    uint8_t ucWakeUpType;
    uint8_t ucSkuNumber;
    uint8_t ucFamily;
};
static_assert(offsetof(DMI_SYSTEM_INFO, ucSerialNumber) == 7, "type 1");
static_assert(offsetof(DMI_SYSTEM_INFO, ucFamily) == 26, "type 1");

struct DMI_BASEBOARD_INFO {  // type 2
    DMI_STRUC_HEADER DmiHeader;
    uint8_t bManufacturer;
    uint8_t bProduct;
    uint8_t bVersion;
    uint8_t bSerialNumber;
};
static_assert(offsetof(DMI_BASEBOARD_INFO, bProduct) == 5, "type 2");

// Only the header is declared; the view's strings and size work from the length byte alone.
struct DMI_AMT_INFO {  // type 130
    DMI_STRUC_HEADER DmiHeader;
};

struct DMI_VPRO_INFO {  // type 131
    DMI_STRUC_HEADER DmiHeader;
    uint32_t ulCapabilities;
    // The 8 stands for the header and ulCapabilities. The 48 bytes here bring ulSignature to 0x38.
    uint8_t aucReserved[0x38 - 8];
    uint32_t ulSignature;
};
static_assert(offsetof(DMI_VPRO_INFO, ulSignature) == 0x38, "type 131");
// Stored little-endian, the bytes are 76 50 72 6F, which read as the text.
const uint32_t DMI_VPRO_SIGNATURE = 0x6F725076u;  // "vPro"
// The signature ends at byte 59, so a structure of this length holds it in full.
const uint8_t DMI_VPRO_MIN_LENGTH = 64;

struct DMI_OMF_BOARD_ID {  // type 176
    DMI_STRUC_HEADER DmiHeader;
    uint16_t usBoardHwConfig;  // bit 1: flash memory write-protected
    // Unpacked, this field would be aligned to offset 8 instead of 6.
    uint32_t ulBoardId;
    uint16_t usReserved;
};
static_assert(sizeof(DMI_OMF_BOARD_ID) == 12, "type 176");
static_assert(offsetof(DMI_OMF_BOARD_ID, ulBoardId) == 6, "type 176");

struct DMI_OMF_BIOS_ID_V0 {  // type 177, version 0
    DMI_STRUC_HEADER DmiHeader;
    uint32_t ulOmfBiosId;
    uint32_t ulLowestOmfBiosId;
};
static_assert(offsetof(DMI_OMF_BIOS_ID_V0, ulLowestOmfBiosId) == 8, "type 177");
// Eight bytes hold ulOmfBiosId only; ulLowestOmfBiosId takes bytes 8 to 11 and needs a length of
// 12.
const uint8_t DMI_OMF_BIOS_ID_V0_MIN_LENGTH = 8;

struct DMI_OMF_BIOS_ID_V2 {  // type 177, version 2
    DMI_STRUC_HEADER DmiHeader;
    uint32_t ulOmfBiosId;
    uint32_t ulLowestOmfBiosId;
    uint8_t ucReserved;
    uint8_t aucUefiBiosId[7];
    uint8_t aucUefiFeatureId[4];
    uint8_t aucUefiServiceReleaseId[5];
    uint8_t aucLowestUefiBiosId[7];
    uint8_t aucLowestUefiFeatureId[4];
    // These are bytes 40 and 41, the last ones the minimum length below covers.
    uint8_t aucLowestUefiServiceReleaseId[2];
};
static_assert(offsetof(DMI_OMF_BIOS_ID_V2, aucUefiBiosId) == 13, "type 177 v2");
static_assert(offsetof(DMI_OMF_BIOS_ID_V2, aucUefiServiceReleaseId) == 24, "type 177 v2");
static_assert(offsetof(DMI_OMF_BIOS_ID_V2, aucLowestUefiBiosId) == 29, "type 177 v2");
static_assert(offsetof(DMI_OMF_BIOS_ID_V2, aucLowestUefiServiceReleaseId) == 40, "type 177 v2");
const uint8_t DMI_OMF_BIOS_ID_V2_MIN_LENGTH = 42;  // "more than 41"
#pragma pack(pop)
