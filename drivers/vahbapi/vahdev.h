/* Device side of the BIOS-API driver: one state for all openers. */
#ifndef VAHDEV_H
#define VAHDEV_H

#include "biosapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The two drivers share these names; their link names differ. */
#define DrvOpen vahbapi_DrvOpen
#define DrvRelease vahbapi_DrvRelease
#define DrvDispatchIoctl vahbapi_DrvDispatchIoctl

typedef struct tagVahBapi {
	const struct drv_platform_ops *ops;
	UCHAR *g_pucBiosSegBase;
	BIOS_API_INFO g_BApiInfo;
} VAH_BAPI;

void vahbapi_init_state(VAH_BAPI *d, const struct drv_platform_ops *ops);
void vahbapi_exit_state(VAH_BAPI *d);

int DrvOpen(VAH_BAPI *d);
int DrvRelease(VAH_BAPI *d);
long DrvDispatchIoctl(VAH_BAPI *d, unsigned int cmd, ULONGLONG arg);
int DrvVersionGet(VAH_BAPI *d, ULONGLONG arg);
int DrvTest(VAH_BAPI *d, ULONGLONG arg);
int DrvBapiCall(VAH_BAPI *d, ULONGLONG arg);

#ifdef __cplusplus
}
#endif

#endif
