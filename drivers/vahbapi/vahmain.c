/*
 * Binds the BIOS-API core to a character device: the file operations pass the one static g_bapi to
 * the handlers in dispatch.c, and a mutex supplies the lock that serialises them. The BIOS segment
 * is mapped by the first open, not at load.
 */
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/mutex.h>

#include "drvkern.h"
#include "vahdev.h"

MODULE_DESCRIPTION("QBC Bios Api");
MODULE_LICENSE("GPL");

static int major_number;
static VAH_BAPI g_bapi;
static struct drv_platform_ops g_ops;
static DEFINE_MUTEX(g_call_lock);

static void k_lock(void *ctx)
{
	mutex_lock(&g_call_lock);
}

static void k_unlock(void *ctx)
{
	mutex_unlock(&g_call_lock);
}

static int vah_open(struct inode *inode, struct file *file)
{
	return DrvOpen(&g_bapi);
}

static int vah_release(struct inode *inode, struct file *file)
{
	return DrvRelease(&g_bapi);
}

static long DrvUnlockedDispatchIoctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return DrvDispatchIoctl(&g_bapi, cmd, arg);
}

static long DrvCompatDispatchIoctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	/* 32-bit callers need no translation, as the packed blocks carry addresses as 64-bit integers. */
	return DrvDispatchIoctl(&g_bapi, cmd, arg);
}

static const struct file_operations vah_fops = {
	.owner = THIS_MODULE,
	.open = vah_open,
	.release = vah_release,
	.unlocked_ioctl = DrvUnlockedDispatchIoctl,
	.compat_ioctl = DrvCompatDispatchIoctl,
};

static int __init vahbapi_init(void)
{
	int rc;

	drvkern_fill_ops(&g_ops);
	g_ops.lock = k_lock;
	g_ops.unlock = k_unlock;
	/* The state must be ready before registration, because an open can arrive at once. */
	vahbapi_init_state(&g_bapi, &g_ops);
	rc = register_chrdev(0, "vahbapi", &vah_fops);
	if (rc < 0)
		return rc;
	major_number = rc;
	return 0;
}

static void __exit vahbapi_exit(void)
{
	/* Removing the device first keeps new opens away from the state being torn down. */
	unregister_chrdev(major_number, "vahbapi");
	vahbapi_exit_state(&g_bapi);
}

module_init(vahbapi_init);
module_exit(vahbapi_exit);
