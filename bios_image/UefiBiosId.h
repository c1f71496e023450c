// The 8-byte BIOS id of a UEFI BIOS: four version numbers, three revision numbers
// and one byte that no text or comparison reads.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
typedef struct tagUefiBiosId {
    uint8_t ucVersion[4];
    uint8_t ucRevision[3];
    uint8_t ucReserved;
} UEFI_BIOS_ID;
#pragma pack(pop)

static_assert(sizeof(UEFI_BIOS_ID) == 8, "UEFI_BIOS_ID is 8 bytes");
