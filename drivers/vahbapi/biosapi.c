/*
 * Locates the firmware entry point in a BIOS window and runs user requests through it with
 * physically contiguous buffers below 4 GiB. BiosApiReadInfo records the entry offset and version
 * that BiosApiCall later relies on. BiosApiControl wraps each request: data is copied in, the
 * firmware is called, results are copied out, and the buffers are released. Data travels in one
 * block per direction or, with ulUseMap, in clusters listed in a map whose address the firmware
 * gets instead. The buffers live in the info structure, so requests sharing one must not overlap.
 */
#include "biosapi.h"

#define OPSCTX (ops->ctx)
#define MIN(a, b) ((a) < (b) ? (a) : (b))
#define MAX(a, b) ((a) > (b) ? (a) : (b))

/* Sums bytes modulo 256, so F0 and 10 add up to 0; a header is accepted when its total is 0. */
UCHAR BiosApiChkSum(const UCHAR *p, ULONG n)
{
	UCHAR sum = 0;

	while (n--)
		sum = (UCHAR)(sum + *p++);
	return sum;
}

USHORT BiosApiReadInfo(BIOS_API_INFO *info, const UCHAR *window)
{
	ULONG off;

	/* Each byte offset is tried, so the header needs no alignment; copying it into h avoids
	   unaligned field reads. */
	for (off = 0; off <= BIOS_SEARCH_LAST; off++) {
		BIOS_API_HEADER h;

		drv_memcpy(&h, window + off, sizeof(h));
		if (h.ulSignature != BIOS_API_SIGNATURE || BiosApiChkSum(window + off, sizeof(h)) != 0)
			continue;
		/* The call copies 4096 bytes from the entry: it must lie inside the window. */
		if ((ULONG)h.usApi64Ofs + BIOS_API_ENTRY_COPY > BIOS_SEG_SIZE)
			continue;
		info->usApi64Ofs = h.usApi64Ofs;
		info->ulApi64Seg = h.ulApi64Seg;
		info->usApi32Ofs = h.usApi32Ofs;
		info->ulApi32Seg = h.ulApi32Seg;
		/* A header version byte of 5 becomes 0x105, the form BiosApiCall compares with
		   BAPI_TPR_MAX_VERSION. */
		info->usVersion = (USHORT)(0x100 + h.ucVersion);
		return DRV_STATUS_SUCCESS;
	}
	return DRV_STATUS_BIOS_API_MISSING;
}

int ApicCheckEnabled(const struct drv_platform_ops *ops)
{
	return (ops->read_apic_base(OPSCTX) & APIC_BASE_ENABLE) != 0;
}

/* 2^k pages below 4 GiB; sizes above 4 MiB are refused. */
void *my_kmalloc(const struct drv_platform_ops *ops, ULONG size, bapi_addr_t *phys)
{
	void *p;

	if (size == 0 || size > BAPI_MAX_BLOCK)
		return NULL;
	p = ops->alloc_contig(OPSCTX, size, phys);
	/* A block may end exactly at 4 GiB: 0x1000 bytes at 0xFFFFF000 pass, while 0x2000 bytes there
	   are given back. This keeps the 32-bit addresses in write_map lossless. */
	if (p && *phys + size > 0x100000000ull) {
		ops->free_contig(OPSCTX, p, size);
		return NULL;
	}
	return p;
}

void my_kfree(const struct drv_platform_ops *ops, void *virt, ULONG size)
{
	if (virt)
		ops->free_contig(OPSCTX, virt, size);
}

void PhysBlkFreeBlock(const struct drv_platform_ops *ops, ADDRESS_INFO *blk)
{
	my_kfree(ops, blk->Virtual, blk->ulSpan);
	blk->Virtual = NULL;
	blk->Physical = 0;
	blk->ulSpan = 0;
}

/* Keeps the present block if it is large enough, otherwise replaces it without preserving its
   contents. Size 0 frees the block and still succeeds, leaving Virtual null, which BiosApiCall
   passes on as address 0 for a data buffer. */
int BiosApiCtrlBufferAlloc(const struct drv_platform_ops *ops, ADDRESS_INFO *blk, ULONG size)
{
	if (blk->Virtual && blk->ulSpan >= size && size != 0)
		return 0;
	PhysBlkFreeBlock(ops, blk);
	if (size == 0)
		return 0;
	blk->Virtual = my_kmalloc(ops, size, &blk->Physical);
	if (!blk->Virtual) {
		blk->Physical = 0;
		return -1;
	}
	/* Recorded only after success, because PhysBlkFreeBlock hands this size back to free_contig. */
	blk->ulSpan = size;
	return 0;
}

void PhysBlkReleaseAllBlocks(const struct drv_platform_ops *ops, PHYS_MAP_LIST *list)
{
	ULONG i;

	for (i = 0; i < list->usItems && i < BAPI_MAX_CLUSTERS; i++)
		PhysBlkFreeBlock(ops, &list->Items[i]);
	list->usItems = 0;
	list->ulTotal = 0;
}

static void write_map(const PHYS_MAP_LIST *list, ADDRESS_INFO *map)
{
	BIOS_API_FLASH_MAP *m = map->Virtual;
	ULONG i;

	for (i = 0; i < list->usItems; i++) {
		m->Cluster[i].pPhysAdr32 = (ULONG)list->Items[i].Physical;
		m->Cluster[i].ulLength = list->Items[i].ulSpan;
	}
	/* A zero entry follows the last cluster, so the map needs one slot more than the list has
	   items; an empty list puts it in slot 0. */
	m->Cluster[i].pPhysAdr32 = 0;
	m->Cluster[i].ulLength = 0;
	/* Two clusters give a length of 28. */
	m->usAllocatedLength = (USHORT)(12 + 8 * list->usItems);
	m->usReserved = 0;
}

USHORT BiosApiAllocBlocks(const struct drv_platform_ops *ops, BIOS_API_INFO *info, PHYS_MAP_LIST *list,
			  ADDRESS_INFO *map, ULONG n)
{
	ULONG limit = info->ulMaxBlockSize, rest = n;

	/* A list that already holds n bytes is kept and only its map is rewritten. With n = 0 nothing
	   is allocated and the map holds just its zero entry. */
	if (list->ulTotal < n) {
		PhysBlkReleaseAllBlocks(ops, list);
		while (rest) {
			ADDRESS_INFO *it;
			ULONG c;

			/* More than 256 clusters: refused rather than mapped in part. */
			if (list->usItems >= BAPI_MAX_CLUSTERS) {
				PhysBlkReleaseAllBlocks(ops, list);
				return DRV_STATUS_INSUFFICIENT_RESOURCES;
			}
			/* Past the first cluster, sizes follow the limit: with a limit of 64 KiB and 100 KiB
			   left, the next two are 64 KiB and 36 KiB. */
			c = (rest > limit && list->usItems == 0) ? BAPI_FIRST_CLUSTER : MIN(rest, limit);
			it = &list->Items[list->usItems];
			it->Virtual = my_kmalloc(ops, c, &it->Physical);
			if (!it->Virtual) {
				it->Physical = 0;
				if (limit > BAPI_MIN_CLUSTER_LIMIT) {
					/* Retries the same slot with half the limit while keeping the clusters already
					   obtained. The limit is local, so info->ulMaxBlockSize stays as it was. */
					limit /= 2;
					continue;
				}
				PhysBlkReleaseAllBlocks(ops, list);
				return DRV_STATUS_INSUFFICIENT_RESOURCES;
			}
			it->ulSpan = c;
			list->usItems++;
			list->ulTotal += c;
			rest -= c;
		}
	}
	write_map(list, map);
	return DRV_STATUS_SUCCESS;
}

/* Drops the buffers and sizes of one request but leaves the entry offset and version, so the same
   info can serve the next request. */
void BiosApiCleanUp(const struct drv_platform_ops *ops, BIOS_API_INFO *info)
{
	PhysBlkReleaseAllBlocks(ops, &info->MapIn);
	PhysBlkReleaseAllBlocks(ops, &info->MapOut);
	PhysBlkFreeBlock(ops, &info->ApiCtrl);
	PhysBlkFreeBlock(ops, &info->ApiDataOut);
	PhysBlkFreeBlock(ops, &info->ApiDataIn);
	info->ulRequired = 0;
	info->ulMaxBlockSize = 0;
}

static int user_in(const struct drv_platform_ops *ops, void *dst, ULONGLONG src, ULONG n)
{
	return ops->copy_from_user(OPSCTX, dst, src, n) != 0;
}

static int user_out(const struct drv_platform_ops *ops, ULONGLONG dst, const void *src, ULONG n)
{
	return ops->copy_to_user(OPSCTX, dst, src, n) != 0;
}

/* Copy between user memory and the clusters of a list, each at most its own size. */
static int clusters_copy(const struct drv_platform_ops *ops, PHYS_MAP_LIST *list, ULONGLONG user, ULONG n,
			 int to_user)
{
	ULONG i;

	/* Copying 100 bytes over two 64-byte clusters moves 64 and then 36. The list must span at
	   least n bytes, as BiosApiAllocBlocks arranges. */
	for (i = 0; n && i < list->usItems; i++) {
		ULONG c = MIN(n, list->Items[i].ulSpan);

		if (to_user ? user_out(ops, user, list->Items[i].Virtual, c)
			    : user_in(ops, list->Items[i].Virtual, user, c))
			return -1;
		user += c;
		n -= c;
	}
	return 0;
}

static USHORT BiosApiCall(const struct drv_platform_ops *ops, BIOS_API_INFO *info)
{
	UCHAR *seg, *code;
	unsigned long saved = 0;
	int raised = 0;
	bapi_addr_t in, out;

	/* Repeats the bound from BiosApiReadInfo, since the copy below trusts this offset to stay
	   within the mapped segment. */
	if ((ULONG)info->usApi64Ofs + BIOS_API_ENTRY_COPY > BIOS_SEG_SIZE)
		return DRV_STATUS_GENERAL_ERROR;
	seg = ops->map_phys(OPSCTX, BIOS_SEG_PHYS, BIOS_SEG_SIZE);
	if (!seg)
		return DRV_STATUS_GENERAL_ERROR;
	/* Allocated before interrupts are held off; never run code from memory that isn't executable. */
	code = ops->alloc_exec(OPSCTX, BIOS_API_ENTRY_COPY);
	if (!code || ops->write_exec(OPSCTX, code, seg + info->usApi64Ofs, BIOS_API_ENTRY_COPY)) {
		if (code)
			ops->free_exec(OPSCTX, code, BIOS_API_ENTRY_COPY);
		ops->unmap_phys(OPSCTX, seg, BIOS_SEG_SIZE);
		return DRV_STATUS_GENERAL_ERROR;
	}
	in = info->ApiDataIn.Virtual ? info->ApiDataIn.Physical : 0;
	/* In map mode these blocks hold the cluster maps, so the firmware receives the address of a
	   map and not of the data. */
	out = info->ApiDataOut.Virtual ? info->ApiDataOut.Physical : 0;
	/* The separate raised flag pairs the restore with the raise, because a saved priority of 0
	   could not tell whether it had been raised. */
	if (info->usVersion <= BAPI_TPR_MAX_VERSION && ApicCheckEnabled(ops)) {
		saved = ops->raise_task_priority(OPSCTX);
		raised = 1;
	}
	ops->fw_call(OPSCTX, code, info->ApiCtrl.Physical, out, in);
	if (raised)
		ops->restore_task_priority(OPSCTX, saved);
	ops->free_exec(OPSCTX, code, BIOS_API_ENTRY_COPY);
	ops->unmap_phys(OPSCTX, seg, BIOS_SEG_SIZE);
	return DRV_STATUS_SUCCESS;
}

static USHORT control(const struct drv_platform_ops *ops, BIOS_API_INFO *info, const DRV_BAPI_CONTROL *blk)
{
	ULONG szIn = blk->Requ.ulSzDataIn, szOut = blk->Requ.ulSzDataOut;
	/* One control block serves both directions, so it takes the larger size: 100 bytes in and 300
	   out need 300. */
	ULONG ctrlSize = MAX(blk->Requ.ulSzCtrlIn, blk->Requ.ulSzCtrlOut);
	ULONG signature;
	USHORT st;

	/* Checked before anything is copied or allocated. */
	if (ops->egid(OPSCTX) != 0)
		return DRV_STATUS_ACCESS_DENIED;
	info->ulRequired = MAX(szIn, szOut);
	if (user_in(ops, &signature, blk->Requ.pucCtrlIn + 2, sizeof(signature)))
		return DRV_STATUS_GENERAL_ERROR;

	if (blk->Requ.ulUseMap) {
		info->ulMaxBlockSize = MIN(info->ulRequired, BAPI_MAX_CLUSTER);
		/* Both map blocks must exist before BiosApiAllocBlocks runs, because it writes the cluster
		   list straight into them. */
		if (BiosApiCtrlBufferAlloc(ops, &info->ApiCtrl, ctrlSize) ||
		    BiosApiCtrlBufferAlloc(ops, &info->ApiDataIn, sizeof(BIOS_API_FLASH_MAP)) ||
		    BiosApiCtrlBufferAlloc(ops, &info->ApiDataOut, sizeof(BIOS_API_FLASH_MAP)))
			return DRV_STATUS_INSUFFICIENT_RESOURCES;
		if (user_in(ops, info->ApiCtrl.Virtual, blk->Requ.pucCtrlIn, blk->Requ.ulSzCtrlIn))
			return DRV_STATUS_GENERAL_ERROR;
		if ((st = BiosApiAllocBlocks(ops, info, &info->MapIn, &info->ApiDataIn, szIn)))
			return st;
		if (blk->Requ.pucDataIn && clusters_copy(ops, &info->MapIn, blk->Requ.pucDataIn, szIn, 0))
			return DRV_STATUS_GENERAL_ERROR;
		if ((st = BiosApiAllocBlocks(ops, info, &info->MapOut, &info->ApiDataOut, szOut)))
			return st;
	} else {
		if (BiosApiCtrlBufferAlloc(ops, &info->ApiCtrl, ctrlSize) ||
		    BiosApiCtrlBufferAlloc(ops, &info->ApiDataOut, szOut) ||
		    BiosApiCtrlBufferAlloc(ops, &info->ApiDataIn, szIn))
			return DRV_STATUS_INSUFFICIENT_RESOURCES;
		if (user_in(ops, info->ApiCtrl.Virtual, blk->Requ.pucCtrlIn, blk->Requ.ulSzCtrlIn))
			return DRV_STATUS_GENERAL_ERROR;
		if (szIn) {
			/* Unlike map mode, which skips the copy for a null input pointer, this path refuses
			   one when a size is given. */
			if (!blk->Requ.pucDataIn)
				return DRV_STATUS_GENERAL_ERROR;
			if (user_in(ops, info->ApiDataIn.Virtual, blk->Requ.pucDataIn, szIn))
				return DRV_STATUS_GENERAL_ERROR;
		}
	}

	/* Nothing is copied back to the user unless the call itself went through. */
	if ((st = BiosApiCall(ops, info)))
		return st;

	if (user_out(ops, blk->Requ.pucCtrlOut, info->ApiCtrl.Virtual, blk->Requ.ulSzCtrlOut))
		return DRV_STATUS_GENERAL_ERROR;
	if (blk->Requ.pucDataOut && szOut) {
		if (blk->Requ.ulUseMap ? clusters_copy(ops, &info->MapOut, blk->Requ.pucDataOut, szOut, 1)
				       : user_out(ops, blk->Requ.pucDataOut, info->ApiDataOut.Virtual, szOut))
			return DRV_STATUS_GENERAL_ERROR;
	}
	return DRV_STATUS_SUCCESS;
}

USHORT BiosApiControl(const struct drv_platform_ops *ops, BIOS_API_INFO *info, const DRV_BAPI_CONTROL *blk)
{
	USHORT st = control(ops, info, blk);

	/* Runs whatever the outcome, so the early returns in control can leave blocks half set up
	   without freeing them there. */
	BiosApiCleanUp(ops, info);
	return st;
}
