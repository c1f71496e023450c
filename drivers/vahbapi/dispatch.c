/*
 * Handles open, release and ioctl for the BIOS-API device over one VAH_BAPI state. The first open
 * or call that finds no mapped segment maps it and searches the header under the platform lock; a
 * successful mapping then serves later openers until vahbapi_exit_state. A call copies the request
 * in, runs BiosApiControl under the lock and writes a status word back, so a return of 0 says only
 * that the status was delivered. vahbapi_init_state has to run first, since the handlers work
 * through ops.
 */
#include "vahdev.h"

#define OPS (d->ops)

void vahbapi_init_state(VAH_BAPI *d, const struct drv_platform_ops *ops)
{
	drv_memset(d, 0, sizeof(*d));
	d->ops = ops;
}

void vahbapi_exit_state(VAH_BAPI *d)
{
	BiosApiCleanUp(OPS, &d->g_BApiInfo);
	if (d->g_pucBiosSegBase)
		OPS->unmap_phys(OPS->ctx, d->g_pucBiosSegBase, BIOS_SEG_SIZE);
	d->g_pucBiosSegBase = NULL;
}

/* Maps the segment and searches the header; the caller holds the lock. */
static int map_and_search(VAH_BAPI *d, USHORT *status)
{
	d->g_pucBiosSegBase = OPS->map_phys(OPS->ctx, BIOS_SEG_PHYS, BIOS_SEG_SIZE);
	if (!d->g_pucBiosSegBase) {
		*status = DRV_STATUS_GENERAL_ERROR;
		return -1;
	}
	drv_memset(&d->g_BApiInfo, 0, sizeof(d->g_BApiInfo));
	*status = BiosApiReadInfo(&d->g_BApiInfo, d->g_pucBiosSegBase);
	return *status ? -1 : 0;
}

int DrvOpen(VAH_BAPI *d)
{
	USHORT st;
	int rc;

	OPS->lock(OPS->ctx);
	/* Only a failed mapping leaves here. After a failed search the segment stays mapped, and the
	   usApi64Ofs test below decides. */
	if (!d->g_pucBiosSegBase && map_and_search(d, &st) && !d->g_pucBiosSegBase) {
		OPS->unlock(OPS->ctx);
		return -DRV_ENODEV;
	}
	rc = d->g_BApiInfo.usApi64Ofs ? 0 : -DRV_ENODEV;
	OPS->unlock(OPS->ctx);
	return rc;
}

int DrvRelease(VAH_BAPI *d)
{
	/* Calls clean up under the lock, so this never touches another opener's call. */
	OPS->lock(OPS->ctx);
	BiosApiCleanUp(OPS, &d->g_BApiInfo);
	OPS->unlock(OPS->ctx);
	return 0;
}

int DrvVersionGet(VAH_BAPI *d, ULONGLONG arg)
{
	ULONG v = VAHBAPI_DRIVER_VERSION;

	return OPS->copy_to_user(OPS->ctx, arg + __builtin_offsetof(DRV_GET_VERSION, Data.dwVersion), &v,
				 sizeof(v))
		       ? -DRV_EFAULT
		       : 0;
}

int DrvTest(VAH_BAPI *d, ULONGLONG arg)
{
	(void)d;
	(void)arg;
	return -DRV_EFAULT;
}

static int put_status(VAH_BAPI *d, ULONGLONG arg, USHORT st)
{
	return OPS->copy_to_user(OPS->ctx, arg + __builtin_offsetof(DRV_BAPI_CONTROL, Data.usStatus), &st,
				 sizeof(st))
		       ? -DRV_EFAULT
		       : 0;
}

int DrvBapiCall(VAH_BAPI *d, ULONGLONG arg)
{
	DRV_BAPI_CONTROL blk;
	USHORT st;

	if (OPS->copy_from_user(OPS->ctx, &blk.Requ, arg, sizeof(blk.Requ)))
		return -DRV_EFAULT;
	if (blk.Requ.ulSzCtrlIn < BAPI_MIN_CTRL_SIZE || blk.Requ.ulSzCtrlOut < BAPI_MIN_CTRL_SIZE)
		return -DRV_EINVAL;
	OPS->lock(OPS->ctx);
	if (!d->g_pucBiosSegBase && map_and_search(d, &st)) {
		/* Unlike in DrvOpen, a failed search drops the mapping, so the next open or call searches
		   again. */
		if (d->g_pucBiosSegBase)
			OPS->unmap_phys(OPS->ctx, d->g_pucBiosSegBase, BIOS_SEG_SIZE);
		d->g_pucBiosSegBase = NULL;
		OPS->unlock(OPS->ctx);
		put_status(d, arg, st);
		return -DRV_EFAULT;
	}
	st = BiosApiControl(OPS, &d->g_BApiInfo, &blk);
	/* st is a local copy, so the write to user memory can wait until after the unlock. */
	OPS->unlock(OPS->ctx);
	return put_status(d, arg, st);
}

long DrvDispatchIoctl(VAH_BAPI *d, unsigned int cmd, ULONGLONG arg)
{
	switch (cmd) {
	case IOCTL_DRV_GETVERSION:
		return DrvVersionGet(d, arg);
	case IOCTL_DRV_TEST:
		return DrvTest(d, arg);
	case BIOS_API_IOC_CALL:
		return DrvBapiCall(d, arg);
	default:
		return -DRV_EINVAL;
	}
}
