/*
 * Binds the driver core to the kernel as a character device: open, release and both ioctl entries
 * pass straight to the core with the one shared g_tyxo state. Loading looks up the companion
 * module's functions at run time and enters those it finds in g_ops, which must be filled before
 * the core is initialised from it. The device is registered only after the core has loaded, and
 * unloading runs the same steps backwards.
 */
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/mutex.h>

#include "drvkern.h"
#include "qlttyxo.h"
#include "vahtyxo_core.h"

MODULE_DESCRIPTION("QLT TYXO interface");
MODULE_VERSION("2022.11.1");
MODULE_LICENSE("GPL");

/* Zero asks register_chrdev for a free major; the number it returns is stored here so that
   vahtyxo_exit unregisters the same one. */
static int major_number;
static VAH_TYXO g_tyxo;
static struct drv_platform_ops g_ops;
static DEFINE_MUTEX(g_execute_lock);

static int (*qlttyxo_exists_function)(void);
static int (*qlttyxo_function)(u64, u64, u64);
static const struct qlttyxo_window *(*qlttyxo_reservation_function)(void);

static int k_acpi_exists(void *ctx)
{
	return qlttyxo_exists_function();
}

static int k_acpi_call(void *ctx, drv_u64 ctrl, drv_u64 in, drv_u64 out)
{
	return qlttyxo_function(ctrl, in, out);
}

static const struct drv_phys_window *k_acpi_reservation(void *ctx)
{
	/* The result points to this one static copy: it outlives the call, but the next call
	   overwrites it. */
	static struct drv_phys_window w;
	const struct qlttyxo_window *r = qlttyxo_reservation_function();

	if (!r)
		return NULL;
	w.base = r->base;
	w.size = r->size;
	return &w;
}

static void k_lock(void *ctx)
{
	mutex_lock(&g_execute_lock);
}

static void k_unlock(void *ctx)
{
	mutex_unlock(&g_execute_lock);
}

static int vah_open(struct inode *inode, struct file *file)
{
	return DrvOpen(&g_tyxo);
}

static int vah_release(struct inode *inode, struct file *file)
{
	return DrvRelease(&g_tyxo);
}

static long DrvUnlockedDispatchIoctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return DrvDispatchIoctl(&g_tyxo, cmd, arg);
}

static long DrvCompatDispatchIoctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return DrvDispatchIoctl(&g_tyxo, cmd, arg);
}

static const struct file_operations vah_fops = {
	.owner = THIS_MODULE,
	.open = vah_open,
	.release = vah_release,
	.unlocked_ioctl = DrvUnlockedDispatchIoctl,
	.compat_ioctl = DrvCompatDispatchIoctl,
};

/* Each successful symbol_get holds a reference on the exporting module, so exactly the pointers
   that were found are released here. */
static void put_companion(void)
{
	if (qlttyxo_exists_function)
		symbol_put(qlttyxo_exists);
	if (qlttyxo_function)
		symbol_put(qlttyxo);
	if (qlttyxo_reservation_function)
		symbol_put(qlttyxo_reservation);
	qlttyxo_exists_function = NULL;
	qlttyxo_function = NULL;
	qlttyxo_reservation_function = NULL;
}

static int __init vahtyxo_init(void)
{
	const char *way = "no";
	int rc;

	drvkern_fill_ops(&g_ops);
	g_ops.lock = k_lock;
	g_ops.unlock = k_unlock;
	qlttyxo_exists_function = symbol_get(qlttyxo_exists);
	if (qlttyxo_exists_function) {
		qlttyxo_function = symbol_get(qlttyxo);
		qlttyxo_reservation_function = symbol_get(qlttyxo_reservation);
		/* The ACPI way needs both functions. */
		if (qlttyxo_function) {
			g_ops.acpi_exists = k_acpi_exists;
			g_ops.acpi_call = k_acpi_call;
		}
		if (qlttyxo_reservation_function)
			g_ops.acpi_reservation = k_acpi_reservation;
	}
	vahtyxo_init_state(&g_tyxo, &g_ops);
	vahtyxo_load(&g_tyxo);

	rc = register_chrdev(major_number, "vahtyxo", &vah_fops);
	/* A dynamic major comes back as a positive number and a fixed one as 0, so only negative
	   values mean failure. */
	if (rc < 0) {
		vahtyxo_unload(&g_tyxo);
		put_companion();
		return rc;
	}
	if (major_number == 0)
		major_number = rc;
	if (g_tyxo.tyxoacpi_available)
		way = "ACPI";
	else if (g_tyxo.g_pEP)
		way = "entry-point";
	pr_info("vahtyxo: major %d, %s way, version %u\n", major_number, way, g_tyxo.ulTyxoVersion);
	return 0;
}

static void __exit vahtyxo_exit(void)
{
	/* The device goes first so that no new open reaches the core during unload; the companion goes
	   last because g_ops calls through its pointers. */
	unregister_chrdev(major_number, "vahtyxo");
	vahtyxo_unload(&g_tyxo);
	put_companion();
}

module_init(vahtyxo_init);
module_exit(vahtyxo_exit);
