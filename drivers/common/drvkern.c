#include <linux/cred.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/uidgid.h>
#include <linux/vmalloc.h>
#include <asm/msr.h>
#include <asm/msr-index.h>

#include "drvkern.h"

static void *k_map_phys(void *ctx, drv_u64 phys, drv_u32 size)
{
	return (__force void *)ioremap(phys, size);
}

static void k_unmap_phys(void *ctx, void *virt, drv_u32 size)
{
	iounmap((__force void __iomem *)virt);
}

static void *k_alloc_contig(void *ctx, drv_u32 size, drv_u64 *phys)
{
	unsigned long p =
		__get_free_pages(GFP_KERNEL | GFP_DMA32 | __GFP_ZERO | __GFP_NOWARN, get_order(size));

	if (!p)
		return NULL;
	*phys = virt_to_phys((void *)p);
	return (void *)p;
}

static void k_free_contig(void *ctx, void *virt, drv_u32 size)
{
	free_pages((unsigned long)virt, get_order(size));
}

/*
 * Firmware code runs from a copy in an area of this module's own text
 * (fwcall.S), which the kernel keeps read-only and executable. vmap gives
 * modules no executable mappings on this kernel (it forces NX), so the copy
 * is written through a temporary writable, non-executable alias of the same
 * pages: no mapping is ever writable and executable at once. One request
 * runs at a time (the drivers' lock), so one area serves every copy.
 */
static bool g_exec_in_use;

static void *k_alloc_exec(void *ctx, drv_u32 size)
{
	if (g_exec_in_use || size > drv_exec_area_size)
		return NULL;
	g_exec_in_use = true;
	return drv_exec_area;
}

static int k_write_exec(void *ctx, void *exec, const void *src, drv_u32 n)
{
	unsigned long start = (unsigned long)exec & PAGE_MASK;
	unsigned int ofs = (unsigned long)exec - start;
	unsigned int count = DIV_ROUND_UP(ofs + n, PAGE_SIZE), i;
	struct page **pages;
	void *alias;
	int rc = -ENOMEM;

	if ((u8 *)exec < drv_exec_area || (u8 *)exec + n > drv_exec_area + drv_exec_area_size)
		return -EINVAL;
	pages = kmalloc_array(count, sizeof(*pages), GFP_KERNEL);
	if (!pages)
		return -ENOMEM;
	for (i = 0; i < count; i++) {
		pages[i] = vmalloc_to_page((void *)(start + i * PAGE_SIZE));
		if (!pages[i])
			goto out;
	}
	alias = vmap(pages, count, VM_MAP, PAGE_KERNEL);
	if (alias) {
		memcpy((u8 *)alias + ofs, src, n);
		vunmap(alias);
		rc = 0;
	}
out:
	kfree(pages);
	return rc;
}

static void k_free_exec(void *ctx, void *virt, drv_u32 size)
{
	g_exec_in_use = false;
}

static void *k_alloc_small(void *ctx, drv_u32 size)
{
	return kzalloc(size, GFP_KERNEL);
}

static void k_free_small(void *ctx, void *p)
{
	kfree(p);
}

static drv_u32 k_copy_from_user(void *ctx, void *dst, drv_u64 src, drv_u32 n)
{
	return (drv_u32)copy_from_user(dst, (const void __user *)(uintptr_t)src, n);
}

static drv_u32 k_copy_to_user(void *ctx, drv_u64 dst, const void *src, drv_u32 n)
{
	return (drv_u32)copy_to_user((void __user *)(uintptr_t)dst, src, n);
}

static drv_u32 k_egid(void *ctx)
{
	return from_kgid(&init_user_ns, current_egid());
}

static void k_fw_call(void *ctx, void *entry, drv_u64 rax, drv_u64 rbx, drv_u64 rcx)
{
	drv_fw_call(entry, rax, rbx, rcx);
}

static void k_yield(void *ctx)
{
	cond_resched();
}

static drv_u64 k_read_apic_base(void *ctx)
{
	u64 v = 0;

	if (rdmsrl_safe(MSR_IA32_APICBASE, &v))
		return 0;
	return v;
}

/*
 * Interrupts stay off on this processor for the call: the kernel's own
 * primitive, right in xAPIC and x2APIC mode alike, and the task cannot
 * move to another processor meanwhile.
 */
static unsigned long k_raise_task_priority(void *ctx)
{
	unsigned long flags;

	local_irq_save(flags);
	return flags;
}

static void k_restore_task_priority(void *ctx, unsigned long saved)
{
	local_irq_restore(saved);
}

void drvkern_fill_ops(struct drv_platform_ops *ops)
{
	ops->map_phys = k_map_phys;
	ops->unmap_phys = k_unmap_phys;
	ops->alloc_contig = k_alloc_contig;
	ops->free_contig = k_free_contig;
	ops->alloc_exec = k_alloc_exec;
	ops->write_exec = k_write_exec;
	ops->free_exec = k_free_exec;
	ops->alloc_small = k_alloc_small;
	ops->free_small = k_free_small;
	ops->copy_from_user = k_copy_from_user;
	ops->copy_to_user = k_copy_to_user;
	ops->egid = k_egid;
	ops->fw_call = k_fw_call;
	ops->read_apic_base = k_read_apic_base;
	ops->raise_task_priority = k_raise_task_priority;
	ops->restore_task_priority = k_restore_task_priority;
	ops->yield = k_yield;
}
