/* /dev/vahproc: the processor identification of the processor driver. */
#ifndef VAHPROC_IOCTL_H
#define VAHPROC_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "../vah_inter/vah_ioctl.h"

#define VAHPROC_NODE "/dev/vahproc"
#define IOCTL_DRV_PROC_INFO_GET 0x420F

/* The family text field holds up to 12 characters and the NUL. */
#define VAHPROC_FAMILY_FIELD 13
#define VAHPROC_FAMILY_MAX 12

#pragma pack(push, 1)
/* usParam is 0 from the caller; the driver fills the rest. */
typedef struct tagDrvProcInfoGet {
    uint16_t usParam;
    uint16_t usStatus;
    char szFamily[VAHPROC_FAMILY_FIELD];
    uint32_t ulCpuId;
    uint32_t ulPlatformId;
} DRV_PROC_INFO_GET;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DRV_PROC_INFO_GET) == 25, "processor block layout");
static_assert(offsetof(DRV_PROC_INFO_GET, usStatus) == 2, "processor block layout");
static_assert(offsetof(DRV_PROC_INFO_GET, szFamily) == 4, "processor block layout");
static_assert(offsetof(DRV_PROC_INFO_GET, ulCpuId) == 17, "processor block layout");
static_assert(offsetof(DRV_PROC_INFO_GET, ulPlatformId) == 21, "processor block layout");
#else
_Static_assert(sizeof(DRV_PROC_INFO_GET) == 25, "processor block layout");
#endif

#endif
