// The 8-byte BIOS id of a UEFI BIOS image and of the firmware's flash information.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Bytes 0 to 3 the version, 4 to 6 the revision, byte 7 not interpreted.
typedef struct tagUefiBiosId {
    uint8_t aucVersion[4];
    uint8_t aucRevision[3];
    uint8_t ucReserved;
} UEFI_BIOS_ID;
#pragma pack(pop)

static_assert(sizeof(UEFI_BIOS_ID) == 8, "UEFI_BIOS_ID is 8 bytes");
