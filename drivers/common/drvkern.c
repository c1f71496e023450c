#include <linux/cred.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/mm.h>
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
	unsigned long p = __get_free_pages(GFP_KERNEL | GFP_DMA32 | __GFP_ZERO | __GFP_NOWARN, get_order(size));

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
 * Firmware code runs from a copy in pages of our own, mapped a second time
 * with execute permission: vmap with PAGE_KERNEL_EXEC is what this kernel
 * offers modules for that.
 */
static void *k_alloc_exec(void *ctx, drv_u32 size)
{
	unsigned int order = get_order(size), n = 1u << order, i;
	struct page *first, **pages;
	void *v;

	first = alloc_pages(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN, order);
	if (!first)
		return NULL;
	pages = kmalloc_array(n, sizeof(*pages), GFP_KERNEL);
	if (!pages) {
		__free_pages(first, order);
		return NULL;
	}
	for (i = 0; i < n; i++)
		pages[i] = first + i;
	v = vmap(pages, n, VM_MAP, PAGE_KERNEL_EXEC);
	kfree(pages);
	if (!v)
		__free_pages(first, order);
	return v;
}

static void k_free_exec(void *ctx, void *virt, drv_u32 size)
{
	struct page *first = vmalloc_to_page(virt);

	vunmap(virt);
	if (first)
		__free_pages(first, get_order(size));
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
}
