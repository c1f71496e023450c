// The blocks kybdata indexes: their ids, signatures and the ranges searched.
#pragma once

#include <cstdint>

#include "vahdata_ioctl.h"

enum E_KYBDATA_ID {
    KYBDATA_ID_BIOSAPI = 10000,
    KYBDATA_ID_PCLOCK = 10001,
    KYBDATA_ID_MP = 10002,
    KYBDATA_ID_BCPNV = 10003,
    KYBDATA_ID_NVT = 10004,
};

// SMBIOS structures: id type x 10 + view (1 for types 0 to 3, 0 otherwise).
inline int KybDataSmBiosId(int nType) { return nType * 10 + (nType <= 3 ? 1 : 0); }
const int KYBDATA_SMBIOS_TYPES[] = {0, 1, 2, 3, 130, 131, 176, 177, 185, 188};
#define KYBDATA_SMBIOS_PATH "/proc/smbios/raw/%d.%d"

// Offsets in the copy: byte i is physical address VAHDATA_SEGMENT_BASE + i.
const uint32_t KYBDATA_F_SEGMENT = 0xF0000u - VAHDATA_SEGMENT_BASE;

const uint32_t BIOSAPI_SIGNATURE = 0x0A584253u;  // "SBX\n"
const uint32_t BIOSAPI_SUM_LENGTH = 20;
const uint32_t BIOSAPI_LAST = 0xFFFE7u - VAHDATA_SEGMENT_BASE;
const uint32_t BIOSAPI_VERSION_AT = 6;

const uint32_t PCLOCK_SIGNATURE = 0x0A584343u;  // "CCX\n"
const uint32_t PCLOCK_LENGTH_AT = 4;
const uint32_t PCLOCK_VERSION_AT = 6;
const uint32_t PCLOCK_STATUS_AT = 7;
const uint32_t PCLOCK_MIN_LENGTH = 8;  // up to and including the status byte
const uint32_t PCLOCK_LAST = 0xFFFFBu - VAHDATA_SEGMENT_BASE;

const uint32_t MP_SIGNATURE = 0x5F504D5Fu;  // "_MP_"
const uint32_t MP_LENGTH_AT = 8;            // in 16-byte units
const uint32_t MP_REVISION_AT = 9;
const uint32_t MP_LAST = 0xFFFEFu - VAHDATA_SEGMENT_BASE;

#define KYBDATA_BCPNV_TEXT "BCPNV "
#define KYBDATA_NVT_TEXT "$NVT"
const uint32_t KYBDATA_TEXT_RANGE = 65536;  // from E0000 on
