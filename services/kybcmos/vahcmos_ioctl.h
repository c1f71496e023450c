/* /dev/vahcmos: reads and writes of CMOS RAM. */
#ifndef VAHCMOS_IOCTL_H
#define VAHCMOS_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "../vah_inter/vah_ioctl.h"

#define VAHCMOS_NODE "/dev/vahcmos"
#define IOCTL_DRV_CMOS_READ 0x4205
#define IOCTL_DRV_CMOS_WRITE 0x4206

#pragma pack(push, 1)
/* Zeroed before use; the driver writes usStatus (0 = success). */
typedef struct tagDrvCmosIo {
    uint32_t ulIndex;
    uint32_t ulCount;
    /* The caller's buffer address, 64 bits wide in 32-bit builds too, so the block has one layout. */
    uint64_t ullBuffer;
    uint16_t usStatus;
    uint32_t ulReserved;
} DRV_CMOS_IO;
#pragma pack(pop)

#ifdef __cplusplus
/* 4+4+8+2+4 = 22 bytes. Without the packing, ulReserved would move from offset 18 to 20 and the
   block would grow to 24, no longer matching these checks. */
static_assert(sizeof(DRV_CMOS_IO) == 22, "CMOS block layout");
static_assert(offsetof(DRV_CMOS_IO, ulCount) == 4, "CMOS block layout");
static_assert(offsetof(DRV_CMOS_IO, ullBuffer) == 8, "CMOS block layout");
static_assert(offsetof(DRV_CMOS_IO, usStatus) == 16, "CMOS block layout");
static_assert(offsetof(DRV_CMOS_IO, ulReserved) == 18, "CMOS block layout");
#else
_Static_assert(sizeof(DRV_CMOS_IO) == 22, "CMOS block layout");
#endif

#endif
