// EFI_TIME of the UEFI specification and the 8-byte BIOS id item of the
// BIOS-dependency lists, as they stand in firmware records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UefiBiosId.h"

#pragma pack(push, 1)

typedef struct {
    uint16_t Year;  // 1900 - 9999
    uint8_t Month;  // 1 - 12
    uint8_t Day;    // 1 - 31
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Pad1;
    uint32_t Nanosecond;
    int16_t TimeZone;  // minutes from UTC, -1440 to 1440, or 2047 unspecified
    uint8_t Daylight;
    uint8_t Pad2;
} EFI_TIME;

#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

// One BIOS id of a dependency list (minimum, maximum or an excluded id).
typedef struct {
    UEFI_BIOS_ID ExclusionBiosId;
} EFI_BIOS_DEPENDENCY_ITEM_FFS;

#pragma pack(pop)

static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12,
              "EFI_TIME layout");
static_assert(sizeof(EFI_BIOS_DEPENDENCY_ITEM_FFS) == 8, "BIOS dependency item is 8 bytes");
