/*
 * Base types and the platform operations through which the driver cores
 * reach the machine. The cores include nothing of the kernel or of libc; the
 * kernel glue of each module fills the table with kernel services, the user
 * space tests and stand-ins with a simulated machine.
 */
#ifndef DRVPLAT_H
#define DRVPLAT_H

typedef __UINT8_TYPE__ drv_u8;
typedef __UINT16_TYPE__ drv_u16;
typedef __UINT32_TYPE__ drv_u32;
typedef __UINT64_TYPE__ drv_u64;
typedef __INT64_TYPE__ drv_s64;
typedef __UINTPTR_TYPE__ drv_uptr;

#ifdef __cplusplus
#define DRV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#ifndef NULL
#define NULL ((void *)0)
#endif

/* Linux errno values, returned negated. */
#define DRV_EFAULT 14
#define DRV_EINVAL 22
#define DRV_ENOMEM 12
#define DRV_EACCES 13
#define DRV_ENODEV 19
#define DRV_EIO 5

#define drv_memcpy(d, s, n) __builtin_memcpy((d), (s), (n))
#define drv_memset(d, c, n) __builtin_memset((d), (c), (n))
#define drv_memcmp(a, b, n) __builtin_memcmp((a), (b), (n))

#define DRV_PAGE_SIZE 4096u

/* A reserved physical window offered by the ACPI companion. */
struct drv_phys_window {
	drv_u64 base;
	drv_u32 size;
};

struct drv_platform_ops {
	void *ctx;
	/* Uncached kernel mapping of a physical range; null on failure. */
	void *(*map_phys)(void *ctx, drv_u64 phys, drv_u32 size);
	void (*unmap_phys)(void *ctx, void *virt, drv_u32 size);
	/* 2^k zeroed pages below 4 GiB holding size bytes; null on failure. */
	void *(*alloc_contig)(void *ctx, drv_u32 size, drv_u64 *phys);
	void (*free_contig)(void *ctx, void *virt, drv_u32 size);
	/*
	 * Kernel memory that may be executed (a copy of firmware code): the
	 * address to call, filled only through write_exec (0 on success).
	 */
	void *(*alloc_exec)(void *ctx, drv_u32 size);
	int (*write_exec)(void *ctx, void *exec, const void *src, drv_u32 n);
	void (*free_exec)(void *ctx, void *virt, drv_u32 size);
	/* Small bookkeeping records. */
	void *(*alloc_small)(void *ctx, drv_u32 size);
	void (*free_small)(void *ctx, void *p);
	/* User copies; both answer the number of bytes not copied. */
	drv_u32 (*copy_from_user)(void *ctx, void *dst, drv_u64 src, drv_u32 n);
	drv_u32 (*copy_to_user)(void *ctx, drv_u64 dst, const void *src, drv_u32 n);
	drv_u32 (*egid)(void *ctx);
	/* Near call of firmware code with RAX, RBX, RCX loaded and pushed. */
	void (*fw_call)(void *ctx, void *entry, drv_u64 rax, drv_u64 rbx, drv_u64 rcx);
	/* ACPI companion; null when it is not bound. */
	int (*acpi_exists)(void *ctx);
	int (*acpi_call)(void *ctx, drv_u64 ctrl, drv_u64 data_in, drv_u64 data_out);
	const struct drv_phys_window *(*acpi_reservation)(void *ctx);
	/* IA32_APIC_BASE (MSR 0x1B). */
	drv_u64 (*read_apic_base)(void *ctx);
	/* Keep maskable interrupts away from this processor until restored. */
	unsigned long (*raise_task_priority)(void *ctx);
	void (*restore_task_priority)(void *ctx, unsigned long saved);
	/* One firmware call at a time for the whole system. */
	void (*lock)(void *ctx);
	void (*unlock)(void *ctx);
	/* Lets other tasks run during a long walk (cond_resched); may be null. */
	void (*yield)(void *ctx);
};

#endif
