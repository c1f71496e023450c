/* Requests every device node behind the service libraries answers. */
#ifndef VAH_IOCTL_H
#define VAH_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#define IOCTL_DRV_GETVERSION 0x4204

#pragma pack(push, 1)
/* Zeroed before the call; the driver fills dwVersion. */
typedef struct tagDrvGetVersion {
    uint16_t usParam;
    uint32_t dwVersion;
} DRV_GET_VERSION;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DRV_GET_VERSION) == 6, "version block layout");
static_assert(offsetof(DRV_GET_VERSION, dwVersion) == 2, "version block layout");
#else
_Static_assert(sizeof(DRV_GET_VERSION) == 6, "version block layout");
#endif

#endif
