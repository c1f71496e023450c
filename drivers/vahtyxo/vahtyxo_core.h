/*
 * Core of the firmware request driver: entry-point search, load logic,
 * request execution and the firmware-reserved memory pool. Plain C over the
 * platform operations of drvplat.h, one instance per loaded driver.
 */
#ifndef VAHTYXO_CORE_H
#define VAHTYXO_CORE_H

#include "vahtyxo_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagBufferRecord {
	void *pVirtual;
	drv_u64 ullPhysical;
	drv_u32 ulSize;
} BUFFER_RECORD;

typedef struct tagBiosMemBlock {
	drv_u8 *pVirtual;
	drv_u32 ulSize;
	drv_u32 ulInUse;
	struct tagBiosMemBlock *pNext;
} BIOS_MEM_BLOCK;

typedef struct tagVahTyxo {
	const struct drv_platform_ops *ops;
	int tyxoacpi_available;
	int tyxo_accessible;
	drv_u32 ulTyxoVersion;
	drv_u8 *g_pEP_malloc;
	drv_u8 *g_pEP;
	int bios_mem_engine;
	BIOS_MEM_BLOCK *BIOSMem_root;
	drv_s64 remap_offset;
	void *pMappedWindow;
	drv_u32 ulWindowSize;
} VAH_TYXO;

/* The two drivers share these names; their link names differ. */
#define DrvOpen vahtyxo_DrvOpen
#define DrvRelease vahtyxo_DrvRelease
#define DrvDispatchIoctl vahtyxo_DrvDispatchIoctl

void vahtyxo_init_state(VAH_TYXO *t, const struct drv_platform_ops *ops);
/* Load steps 1-3: ACPI probe, pool, entry-point search. */
void vahtyxo_load(VAH_TYXO *t);
void vahtyxo_unload(VAH_TYXO *t);

void *locate_and_map_tyxo(VAH_TYXO *t);

int DrvOpen(VAH_TYXO *t);
int DrvRelease(VAH_TYXO *t);
long DrvDispatchIoctl(VAH_TYXO *t, unsigned int cmd, drv_u64 arg);
int DrvTyxoExecute(VAH_TYXO *t, drv_u64 arg);

int Command(drv_u16 usCategory, drv_u16 usFunction);
int TyxoExecute(VAH_TYXO *t, drv_u64 request, drv_u32 reqLen, drv_u64 response, drv_u32 respLen,
		drv_u32 *produced);

int AllocateContiguousBuffer(VAH_TYXO *t, BUFFER_RECORD *rec, drv_u32 size);
void FreeContiguousBuffer(VAH_TYXO *t, BUFFER_RECORD *rec);
/* The chunk table comes back in *table (null: no list). */
int BuildDescriptorList(VAH_TYXO *t, drv_u8 *target, drv_u32 size, int width, BUFFER_RECORD *table);
void FreeBuffers(VAH_TYXO *t, BUFFER_RECORD *table);
drv_u32 CopyFromUserToBuffers(VAH_TYXO *t, const BUFFER_RECORD *table, drv_u64 user, drv_u32 count);
drv_u32 CopyFromBuffersToUser(VAH_TYXO *t, drv_u64 user, const BUFFER_RECORD *table, drv_u32 count);
/* Class-5 walk of a user scatter list at 'list'; 0 or -EFAULT. */
int ScatterToBuffers(VAH_TYXO *t, const BUFFER_RECORD *table, drv_u64 list, drv_u32 count);
int BuffersToScatter(VAH_TYXO *t, drv_u64 list, const BUFFER_RECORD *table, drv_u32 count);

int bios_mem_init(VAH_TYXO *t, drv_u64 phys, drv_u32 size);
void *bios_mem_alloc(VAH_TYXO *t, drv_u32 size);
int bios_mem_free(VAH_TYXO *t, void *addr);
int bios_mem_release(VAH_TYXO *t);
drv_u64 biosmem_to_phys(const VAH_TYXO *t, const void *virt);
void dump_bios_engine_blocklist(const VAH_TYXO *t);

#ifdef __cplusplus
}
#endif

#endif
