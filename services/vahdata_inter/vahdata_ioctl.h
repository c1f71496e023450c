/* /dev/vahdata: read of physical memory of the firmware segment. */
#ifndef VAHDATA_IOCTL_H
#define VAHDATA_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "../vah_inter/vah_ioctl.h"

#define VAHDATA_NODE "/dev/vahdata"
#define IOCTL_DRV_BIOS_DATA_READ 0x420E

/* The segment E0000-FFFFF that kybdata copies. */
#define VAHDATA_SEGMENT_BASE 0xE0000u
#define VAHDATA_SEGMENT_SIZE 0x20000u

#pragma pack(push, 1)
/* Zeroed before use; the driver writes usStatus (0 = success). */
typedef struct tagDrvBiosDataRead {
    uint64_t ullBuffer;
    uint32_t ulPhysAddress;
    uint32_t ulCount;
    uint16_t usStatus;
} DRV_BIOS_DATA_READ;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DRV_BIOS_DATA_READ) == 18, "data read block layout");
static_assert(offsetof(DRV_BIOS_DATA_READ, ulPhysAddress) == 8, "data read block layout");
static_assert(offsetof(DRV_BIOS_DATA_READ, ulCount) == 12, "data read block layout");
static_assert(offsetof(DRV_BIOS_DATA_READ, usStatus) == 16, "data read block layout");
#else
_Static_assert(sizeof(DRV_BIOS_DATA_READ) == 18, "data read block layout");
#endif

#endif
