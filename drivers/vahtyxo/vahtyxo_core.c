/*
 * Runs firmware requests for user space. Loading probes ACPI, may set up a buffer pool over a
 * reserved window, and copies the firmware entry segment into executable memory; either route
 * makes the driver accessible. Each request is then sorted into a class that fixes its layout,
 * copied into contiguous buffers with descriptor lists for bulk data, handed to the firmware by
 * physical address and copied back. The pool list has no lock of its own, so requests run under
 * the platform lock. Buffers go back to the allocator that bios_mem_engine selects, so that flag
 * must not change while any are held.
 */
#include "vahtyxo_core.h"

#define OPS (t->ops)
#define MIN(a, b) ((a) < (b) ? (a) : (b))

static drv_u16 rd16(const drv_u8 *p)
{
	return (drv_u16)(p[0] | (p[1] << 8));
}

static drv_u64 rd64(const drv_u8 *p)
{
	drv_u64 v;
	/* Copied bytewise because callers pass unaligned addresses, such as fields inside the packed
	   request layout. */
	drv_memcpy(&v, p, 8);
	return v;
}

static void wr16(drv_u8 *p, drv_u16 v)
{
	p[0] = (drv_u8)v;
	p[1] = (drv_u8)(v >> 8);
}

static void wr32(drv_u8 *p, drv_u32 v)
{
	drv_memcpy(p, &v, 4);
}

static void wr64(drv_u8 *p, drv_u64 v)
{
	drv_memcpy(p, &v, 8);
}

void vahtyxo_init_state(VAH_TYXO *t, const struct drv_platform_ops *ops)
{
	drv_memset(t, 0, sizeof(*t));
	t->ops = ops;
}

/* ---- memory pool over a firmware-reserved window ---- */

drv_u64 biosmem_to_phys(const VAH_TYXO *t, const void *virt)
{
	return (drv_u64)((drv_s64)(drv_uptr)virt - t->remap_offset);
}

int bios_mem_init(VAH_TYXO *t, drv_u64 phys, drv_u32 size)
{
	BIOS_MEM_BLOCK *root;
	void *win;

	/* One pool per instance: a second init is refused, as it would lose the existing block list
	   and mapping. */
	if (t->BIOSMem_root)
		return -1;
	root = OPS->alloc_small(OPS->ctx, sizeof(*root));
	if (!root)
		return -DRV_ENOMEM;
	win = OPS->map_phys(OPS->ctx, phys, size);
	if (!win) {
		OPS->free_small(OPS->ctx, root);
		return -DRV_ENOMEM;
	}
	root->pVirtual = win;
	root->ulSize = size;
	root->ulInUse = 0;
	root->pNext = NULL;
	t->BIOSMem_root = root;
	t->pMappedWindow = win;
	t->ulWindowSize = size;
	/* Virtual minus physical, constant over the window. With physical 0x1000 mapped at 0x9000 the
	   offset is 0x8000, and biosmem_to_phys turns 0x9040 into 0x1040. */
	t->remap_offset = (drv_s64)(drv_uptr)win - (drv_s64)phys;
	return 0;
}

/* First fit over a list kept in address order. The block found is cut to the rounded size and the
   remainder becomes, or joins, the free block after it. The memory is not cleared here. */
void *bios_mem_alloc(VAH_TYXO *t, drv_u32 size)
{
	BIOS_MEM_BLOCK *b;
	drv_u64 aligned;

	if (size == 0)
		return NULL;
	/*
	 * Blocks are split at multiples of 8 bytes, so that every block starts
	 * aligned for the chunk tables; a block at the window's end may keep
	 * what is left of it.
	 */
	aligned = ((drv_u64)size + TYXO_POOL_ALIGN - 1) & ~(drv_u64)(TYXO_POOL_ALIGN - 1);
	for (b = t->BIOSMem_root; b; b = b->pNext) {
		drv_u32 rest;

		if (b->ulInUse || b->ulSize < size)
			continue;
		/* The fit test uses the unrounded size, so rounding may overshoot the block: 81 bytes
		   asked of an 84-byte tail round to 88 and are cut back to 84, leaving no rest. */
		size = (drv_u32)MIN(aligned, (drv_u64)b->ulSize);
		rest = b->ulSize - size;
		b->ulInUse = 1;
		if (rest) {
			BIOS_MEM_BLOCK *n = b->pNext;

			/* A free neighbour directly behind takes the remainder by moving its start down, which
			   saves a new record. */
			if (n && !n->ulInUse && b->pVirtual + b->ulSize == n->pVirtual) {
				n->pVirtual -= rest;
				n->ulSize += rest;
				b->ulSize = size;
			} else {
				n = OPS->alloc_small(OPS->ctx, sizeof(*n));
				if (n) {
					n->pVirtual = b->pVirtual + size;
					n->ulSize = rest;
					n->ulInUse = 0;
					n->pNext = b->pNext;
					b->pNext = n;
				}
				b->ulSize = size;
			}
		}
		return b->pVirtual;
	}
	return NULL;
}

int bios_mem_free(VAH_TYXO *t, void *addr)
{
	BIOS_MEM_BLOCK *b, *prev = NULL;

	for (b = t->BIOSMem_root; b; prev = b, b = b->pNext) {
		if (b->ulInUse && b->pVirtual == addr)
			break;
	}
	if (!b)
		return -DRV_EFAULT;
	b->ulInUse = 0;
	/* Merge forward first, then backward, so a block freed between two free neighbours ends as
	   one. The record at the lower address survives each merge; that is why the root record stays
	   valid, and why b must not be used after the second merge. */
	if (b->pNext && !b->pNext->ulInUse && b->pVirtual + b->ulSize == b->pNext->pVirtual) {
		BIOS_MEM_BLOCK *n = b->pNext;

		b->ulSize += n->ulSize;
		b->pNext = n->pNext;
		OPS->free_small(OPS->ctx, n);
	}
	if (prev && !prev->ulInUse && prev->pVirtual + prev->ulSize == b->pVirtual) {
		prev->ulSize += b->ulSize;
		prev->pNext = b->pNext;
		OPS->free_small(OPS->ctx, b);
	}
	return 0;
}

int bios_mem_release(VAH_TYXO *t)
{
	BIOS_MEM_BLOCK *b;

	if (!t->BIOSMem_root)
		return -DRV_EINVAL;
	/* Blocks still handed out die with the mapping; only their records are freed one by one. */
	OPS->unmap_phys(OPS->ctx, t->pMappedWindow, t->ulWindowSize);
	b = t->BIOSMem_root;
	while (b) {
		BIOS_MEM_BLOCK *n = b->pNext;

		OPS->free_small(OPS->ctx, b);
		b = n;
	}
	t->BIOSMem_root = NULL;
	t->pMappedWindow = NULL;
	t->ulWindowSize = 0;
	t->remap_offset = 0;
	return 0;
}

void dump_bios_engine_blocklist(const VAH_TYXO *t)
{
	const BIOS_MEM_BLOCK *b;

	for (b = t->BIOSMem_root; b; b = b->pNext)
		;
}

/* ---- contiguous buffers ---- */

int AllocateContiguousBuffer(VAH_TYXO *t, BUFFER_RECORD *rec, drv_u32 size)
{
	/* Cleared before anything can fail, so a failed allocation leaves a null record that
	   FreeContiguousBuffer accepts. The cleanup paths depend on this. */
	drv_memset(rec, 0, sizeof(*rec));
	if (size == 0)
		return -DRV_ENOMEM;
	if (t->bios_mem_engine) {
		void *p = bios_mem_alloc(t, size);

		if (!p)
			return -DRV_ENOMEM;
		/* Pool blocks are reused, so what an earlier request left in them is wiped. */
		drv_memset(p, 0, size);
		rec->pVirtual = p;
		rec->ullPhysical = biosmem_to_phys(t, p);
	} else {
		rec->pVirtual = OPS->alloc_contig(OPS->ctx, size, &rec->ullPhysical);
		if (!rec->pVirtual)
			return -DRV_ENOMEM;
	}
	rec->ulSize = size;
	return 0;
}

void FreeContiguousBuffer(VAH_TYXO *t, BUFFER_RECORD *rec)
{
	if (rec->pVirtual) {
		if (t->bios_mem_engine)
			bios_mem_free(t, rec->pVirtual);
		else
			OPS->free_contig(OPS->ctx, rec->pVirtual, rec->ulSize);
	}
	/* Clearing the record makes a second free of it harmless. */
	drv_memset(rec, 0, sizeof(*rec));
}

void FreeBuffers(VAH_TYXO *t, BUFFER_RECORD *table)
{
	BUFFER_RECORD *chunks = table->pVirtual;
	drv_u32 i;

	if (!chunks)
		return;
	/* The chunk records live inside the table's own buffer, so the chunks go first and the table
	   last. A record of size 0 ends the list. */
	for (i = 0; i < TYXO_CHUNK_RECORDS && chunks[i].ulSize; i++)
		FreeContiguousBuffer(t, &chunks[i]);
	FreeContiguousBuffer(t, table);
}

/* Covers size bytes with contiguous chunks and writes one address and length entry per chunk at
   target. It first tries a single chunk and halves on failure, keeping the smaller size for the
   rest. A size of 0 gives a table without chunks and just the end entry. On failure everything is
   released. */
int BuildDescriptorList(VAH_TYXO *t, drv_u8 *target, drv_u32 size, int width, BUFFER_RECORD *table)
{
	BUFFER_RECORD *chunks;
	drv_u32 chunk = size, covered = 0, count = 0;
	drv_u8 *entry = target;

	if (AllocateContiguousBuffer(t, table, TYXO_CHUNK_RECORDS * sizeof(BUFFER_RECORD)))
		return -DRV_ENOMEM;
	chunks = table->pVirtual;
	drv_memset(chunks, 0, TYXO_CHUNK_RECORDS * sizeof(BUFFER_RECORD));

	while (covered < size) {
		drv_u32 c;

		if (count == TYXO_MAX_CHUNKS)
			goto fail;
		for (;;) {
			c = MIN(chunk, size - covered);
			if ((t->bios_mem_engine || c <= TYXO_MAX_PAGE_CHUNK) &&
			    AllocateContiguousBuffer(t, &chunks[count], c) == 0)
				break;
			/* 8192 is the last size that can still shrink. With 4096-byte pages, 4096 would halve
			   to 2048, round up to 4096 again and loop forever. */
			if (chunk < 8192)
				goto fail;
			/* Half, rounded up to whole pages: with 4096-byte pages, 100000 becomes 50000 and then
			   53248, leaving 46752 for the next chunk. */
			chunk = ((chunk / 2) + DRV_PAGE_SIZE - 1) & ~(DRV_PAGE_SIZE - 1);
		}
		wr64(entry, chunks[count].ullPhysical);
		/* Width is the size of the length field: 8 gives 16-byte entries, otherwise entries are 12
		   bytes with a 32-bit length. */
		if (width == 8) {
			wr64(entry + 8, c);
			entry += 16;
		} else {
			wr32(entry + 8, c);
			entry += 12;
		}
		covered += c;
		count++;
	}
	/* A zero address ends the list; no length is written behind it. */
	wr64(entry, 0);
	return 0;
fail:
	/* The record whose allocation failed was zeroed, so FreeBuffers stops there and frees only the
	   chunks before it. */
	FreeBuffers(t, table);
	return -DRV_ENOMEM;
}

/* Returns the number of bytes not copied, 0 on success. For 100 bytes over two 64-byte chunks, a
   fault that leaves 6 of the second step's 36 returns 36 - 30 = 6. */
drv_u32 CopyFromUserToBuffers(VAH_TYXO *t, const BUFFER_RECORD *table, drv_u64 user, drv_u32 count)
{
	const BUFFER_RECORD *chunks = table->pVirtual;
	drv_u32 i;

	for (i = 0; count && i < TYXO_CHUNK_RECORDS && chunks[i].ulSize; i++) {
		drv_u32 n = MIN(chunks[i].ulSize, count);
		drv_u32 left = OPS->copy_from_user(OPS->ctx, chunks[i].pVirtual, user, n);

		if (left)
			return count - (n - left);
		user += n;
		count -= n;
	}
	return count;
}

drv_u32 CopyFromBuffersToUser(VAH_TYXO *t, drv_u64 user, const BUFFER_RECORD *table, drv_u32 count)
{
	const BUFFER_RECORD *chunks = table->pVirtual;
	drv_u32 i;

	for (i = 0; count && i < TYXO_CHUNK_RECORDS && chunks[i].ulSize; i++) {
		drv_u32 n = MIN(chunks[i].ulSize, count);
		drv_u32 left = OPS->copy_to_user(OPS->ctx, user, chunks[i].pVirtual, n);

		if (left)
			return count - (n - left);
		user += n;
		count -= n;
	}
	return count;
}

static void yield_cpu(VAH_TYXO *t)
{
	if (OPS->yield)
		OPS->yield(OPS->ctx);
}

/*
 * Walk a user scatter list and the chunks side by side; to_user chooses the
 * direction. Each step takes the least of what remains in the user area, the
 * chunk and the total. The walk runs under the driver's lock: it reads at
 * most TYXO_MAX_SCATTER_ENTRIES entries (-EINVAL beyond) and lets other
 * tasks run at each one.
 */
static int scatter_walk(VAH_TYXO *t, drv_u64 list, const BUFFER_RECORD *table, drv_u32 count, int to_user)
{
	const BUFFER_RECORD *chunks = table->pVirtual;
	drv_u32 ci = 0, cofs = 0, entries = 0;
	TYXO_SCATTER e;
	drv_u64 uaddr = 0, ulen = 0;

	while (count) {
		drv_u32 n;
		drv_u8 *kp;

		/* An entry is fetched only while bytes are still due, so the list needs no end mark. An
		   entry of length 0 is passed over but still counts towards the limit, which bounds a list
		   made of empty entries. */
		if (ulen == 0) {
			if (entries == TYXO_MAX_SCATTER_ENTRIES)
				return -DRV_EINVAL;
			entries++;
			yield_cpu(t);
			if (OPS->copy_from_user(OPS->ctx, &e, list, sizeof(e)))
				return -DRV_EFAULT;
			list += sizeof(e);
			if (e.ullAddress == 0)
				return -DRV_EFAULT;
			uaddr = e.ullAddress;
			ulen = e.ullLength;
			continue;
		}
		if (ci >= TYXO_CHUNK_RECORDS || chunks[ci].ulSize == 0)
			return -DRV_EFAULT;
		/* For 100 bytes, user areas of 10 and 90 and chunks of 64 and 36, the steps are 10, 54 and
		   36. */
		n = chunks[ci].ulSize - cofs;
		if (n > count)
			n = count;
		if (n > ulen)
			n = (drv_u32)ulen;
		kp = (drv_u8 *)chunks[ci].pVirtual + cofs;
		if (to_user ? OPS->copy_to_user(OPS->ctx, uaddr, kp, n)
			    : OPS->copy_from_user(OPS->ctx, kp, uaddr, n))
			return -DRV_EFAULT;
		uaddr += n;
		ulen -= n;
		count -= n;
		cofs += n;
		if (cofs == chunks[ci].ulSize) {
			ci++;
			cofs = 0;
		}
	}
	return 0;
}

int ScatterToBuffers(VAH_TYXO *t, const BUFFER_RECORD *table, drv_u64 list, drv_u32 count)
{
	return scatter_walk(t, list, table, count, 0);
}

int BuffersToScatter(VAH_TYXO *t, drv_u64 list, const BUFFER_RECORD *table, drv_u32 count)
{
	return scatter_walk(t, list, table, count, 1);
}

/* ---- classification and execution ---- */

int Command(drv_u16 cat, drv_u16 fn)
{
	if (cat == 8)
		return (fn >= 3 && fn <= 7) ? 4 : 6;
	/* Classes 0 and 1 have no case in fill_request, so these functions end in -EINVAL. */
	if (cat == 3)
		return fn == 3 ? 0 : fn == 4 ? 1 : 6;
	if (cat == 0x8000 || cat == 5)
		return fn == 4 ? 2 : fn == 5 ? 3 : 6;
	/* The mask drops bit 8, so 0x8205 and 0x8305 match. This has to precede the 0xFE00 test, which
	   takes 0x8200 to 0x83FF and would put both into class 4. */
	if ((cat & 0xFEFF) == 0x8205)
		return 5;
	if (cat == 7)
		return 4;
	if ((cat & 0xFE00) == 0x8200)
		return 4;
	return 6;
}

/* ctrl, in and out are the three buffers whose physical addresses the firmware gets. inList and
   outList hold the chunk tables behind the descriptor lists written into in and out. */
struct tyxo_request {
	BUFFER_RECORD ctrl, in, out;
	BUFFER_RECORD inList, outList;
};

static void free_request(VAH_TYXO *t, struct tyxo_request *r)
{
	/* Works after a failure at any stage, because TyxoExecute zeroes the request and unused
	   records stay null. */
	FreeBuffers(t, &r->inList);
	FreeBuffers(t, &r->outList);
	FreeContiguousBuffer(t, &r->ctrl);
	FreeContiguousBuffer(t, &r->in);
	FreeContiguousBuffer(t, &r->out);
}

static int copy_in(VAH_TYXO *t, void *dst, drv_u64 src, drv_u32 n)
{
	return OPS->copy_from_user(OPS->ctx, dst, src, n) ? -DRV_EFAULT : 0;
}

static int copy_out(VAH_TYXO *t, drv_u64 dst, const void *src, drv_u32 n)
{
	return OPS->copy_to_user(OPS->ctx, dst, src, n) ? -DRV_EFAULT : 0;
}

/* Request bytes from offset 32 on, at most 4094 of them, to data-in offset 2. */
static int copy_short_data(VAH_TYXO *t, struct tyxo_request *r, drv_u64 request, drv_u32 reqLen)
{
	if (reqLen < TYXO_OFS_DATA_HEADER)
		return -DRV_EFAULT;
	/* The first two bytes of data-in hold the buffer size set by TyxoExecute and must survive,
	   hence the 2 on both sides. A 100-byte request copies 68 bytes, offsets 32 to 99. */
	return copy_in(t, (drv_u8 *)r->in.pVirtual + 2, request + TYXO_OFS_DATA_HEADER,
		       MIN(reqLen - TYXO_CTRL_HEADER_SIZE, TYXO_DATA_BUFFER_SIZE) - 2);
}

/*
 * The data sizes of a request, known before any chunk is allocated, against
 * the bound of one request: -ENOMEM beyond it.
 */
static int data_fits(drv_u32 reqData, drv_u32 respData)
{
	/* Added in 64 bits, since 0xFFFFFFFF + 1 would wrap to 0 in 32 and pass. */
	return (drv_u64)reqData + respData <= TYXO_REQUEST_DATA_MAX ? 0 : -DRV_ENOMEM;
}

static int fill_request(VAH_TYXO *t, struct tyxo_request *r, int cls, drv_u64 request, drv_u32 reqLen,
			drv_u64 response, drv_u32 respLen, drv_u32 *reqData, drv_u32 *respData)
{
	drv_u8 *in = r->in.pVirtual, *out = r->out.pVirtual;
	int rc;

	*reqData = *respData = 0;
	switch (cls) {
	case 2:
		if ((rc = copy_short_data(t, r, request, reqLen)))
			return rc;
		/* 42 is the 30-byte control header plus 12 bytes of data-out header; the payload follows,
		   and the descriptors start at out + 12. */
		if (respLen < 42)
			return -DRV_ENOMEM;
		*respData = respLen - 42;
		if ((rc = data_fits(0, *respData)))
			return rc;
		return BuildDescriptorList(t, out + 12, *respData, 4, &r->outList);
	case 3:
		if (reqLen < TYXO_OFS_DATA_HEADER)
			return -DRV_EFAULT;
		/* 18 header bytes from offset 32 end at 50, where the payload begins. In the buffer they
		   fill 2 to 19, so the descriptors start at 20. */
		if (reqLen < 50)
			return -DRV_ENOMEM;
		if ((rc = copy_in(t, in + 2, request + 32, 18)))
			return rc;
		*reqData = reqLen - 50;
		if ((rc = data_fits(*reqData, 0)))
			return rc;
		if ((rc = BuildDescriptorList(t, in + 20, *reqData, 4, &r->inList)))
			return rc;
		return CopyFromUserToBuffers(t, &r->inList, request + 50, *reqData) ? -DRV_EFAULT : 0;
	case 4:
		if (reqLen < TYXO_OFS_DATA || respLen < TYXO_OFS_DATA)
			return -DRV_EINVAL;
		if ((rc = copy_in(t, in + 2, request + 32, 14)))
			return rc;
		/* in + 8 came from request offset 38. A zero there means no input data, however long the
		   request is. */
		if (reqLen > TYXO_OFS_DATA && rd64(in + 8) != 0)
			*reqData = reqLen - TYXO_OFS_DATA;
		*respData = respLen - TYXO_OFS_DATA;
		if ((rc = data_fits(*reqData, *respData)))
			return rc;
		if (*reqData) {
			if ((rc = BuildDescriptorList(t, in + 16, *reqData, 8, &r->inList)))
				return rc;
			if (CopyFromUserToBuffers(t, &r->inList, request + TYXO_OFS_DATA, *reqData))
				return -DRV_EFAULT;
		}
		if (*respData)
			return BuildDescriptorList(t, out + 16, *respData, 8, &r->outList);
		return 0;
	case 5:
		if (reqLen < TYXO_OFS_DATA || respLen < TYXO_OFS_DATA)
			return -DRV_EINVAL;
		if ((rc = copy_in(t, in + 2, request + 32, 14)))
			return rc;
		/* The one class that reads the response area before the call: the caller states the output
		   size there. Both sizes come from these headers, as the data lies in scattered areas and
		   the request length says nothing about it. */
		if ((rc = copy_in(t, out + 2, response + 32, 14)))
			return rc;
		*reqData = (drv_u32)rd64(in + 8);
		*respData = (drv_u32)rd64(out + 8);
		if ((rc = data_fits(*reqData, *respData)))
			return rc;
		if (*reqData) {
			if ((rc = BuildDescriptorList(t, in + 16, *reqData, 8, &r->inList)))
				return rc;
			if ((rc = ScatterToBuffers(t, &r->inList, request + TYXO_OFS_DATA, *reqData)))
				return rc;
		}
		if (*respData)
			return BuildDescriptorList(t, out + 16, *respData, 8, &r->outList);
		return 0;
	case 6:
		return copy_short_data(t, r, request, reqLen);
	default:
		return -DRV_EINVAL;
	}
}

static int call_firmware(VAH_TYXO *t, struct tyxo_request *r)
{
	/* ACPI wins even when an entry point is mapped too. Mind the argument order: acpi_call takes
	   control, in, out, while fw_call takes control, out, in. */
	if (t->tyxoacpi_available) {
		if (!OPS->acpi_call)
			return -DRV_EIO;
		return OPS->acpi_call(OPS->ctx, r->ctrl.ullPhysical, r->in.ullPhysical, r->out.ullPhysical)
			       ? -DRV_EIO
			       : 0;
	}
	if (!t->g_pEP)
		return -DRV_EIO;
	OPS->fw_call(OPS->ctx, t->g_pEP, r->ctrl.ullPhysical, r->out.ullPhysical, r->in.ullPhysical);
	return 0;
}

static int copy_response(VAH_TYXO *t, struct tyxo_request *r, int cls, drv_u64 response, drv_u32 respLen,
			 drv_u32 respData, drv_u32 *produced)
{
	drv_u8 *out = r->out.pVirtual;
	drv_u32 m;

	/* Skips the size word that TyxoExecute put in front of the control header. */
	if (copy_out(t, response, (drv_u8 *)r->ctrl.pVirtual + 2, TYXO_CTRL_HEADER_SIZE))
		return -DRV_EFAULT;
	*produced = TYXO_CTRL_HEADER_SIZE;
	switch (cls) {
	case 2:
		if (copy_out(t, response + 30, out, 12))
			return -DRV_EFAULT;
		if (CopyFromBuffersToUser(t, response + 42, &r->outList, respData))
			return -DRV_EFAULT;
		*produced = respLen;
		return 0;
	case 4:
		/* Byte 0 of data-out lands at response offset 30, so its header ends at 46. The
		   descriptors behind it, with their physical addresses, are not copied out. */
		if (copy_out(t, response + 30, out, 16))
			return -DRV_EFAULT;
		*produced = TYXO_OFS_DATA;
		if (r->outList.pVirtual) {
			if (CopyFromBuffersToUser(t, response + TYXO_OFS_DATA, &r->outList, respData))
				return -DRV_EFAULT;
			*produced += respData;
		}
		return 0;
	case 5: {
		drv_u32 returned = (drv_u32)rd64(out + 8), copied = 0;

		if (copy_out(t, response + 30, out, 16))
			return -DRV_EFAULT;
		if (r->outList.pVirtual) {
			/* The firmware's length is capped by what was allocated: with 1000 bytes provided and
			   400 returned, 400 are copied and reported. The headers are not counted here, unlike
			   in class 4. */
			copied = MIN(respData, returned);
			if (BuffersToScatter(t, response + TYXO_OFS_DATA, &r->outList, copied))
				return -DRV_EFAULT;
		}
		/* Never report more than reached the caller. */
		*produced = copied;
		return 0;
	}
	default:
		m = MIN(respLen - TYXO_CTRL_HEADER_SIZE, TYXO_DATA_BUFFER_SIZE);
		if (copy_out(t, response + 30, out, m))
			return -DRV_EFAULT;
		*produced = TYXO_CTRL_HEADER_SIZE + m;
		return 0;
	}
}

int TyxoExecute(VAH_TYXO *t, drv_u64 request, drv_u32 reqLen, drv_u64 response, drv_u32 respLen,
		drv_u32 *produced)
{
	struct tyxo_request r;
	drv_u8 *ctrl;
	drv_u32 reqData, respData;
	int cls, rc;

	if (reqLen < TYXO_CTRL_HEADER_SIZE || respLen < TYXO_CTRL_HEADER_SIZE)
		return -DRV_EINVAL;
	/* Must precede the first jump to done, which frees every record of r. */
	drv_memset(&r, 0, sizeof(r));
	if (AllocateContiguousBuffer(t, &r.ctrl, TYXO_CTRL_BUFFER_SIZE) ||
	    AllocateContiguousBuffer(t, &r.in, TYXO_DATA_BUFFER_SIZE) ||
	    AllocateContiguousBuffer(t, &r.out, TYXO_DATA_BUFFER_SIZE)) {
		rc = -DRV_ENOMEM;
		goto done;
	}
	ctrl = r.ctrl.pVirtual;
	wr16(ctrl, TYXO_CTRL_BUFFER_SIZE);
	wr16(r.in.pVirtual, TYXO_DATA_BUFFER_SIZE);
	wr16(r.out.pVirtual, TYXO_DATA_BUFFER_SIZE);
	if ((rc = copy_in(t, ctrl + 2, request, TYXO_CTRL_HEADER_SIZE)))
		goto done;
	/* The class is taken from the copied header, so a caller changing its request meanwhile cannot
	   make it differ from what the firmware sees. */
	cls = Command(rd16(ctrl + 2 + TYXO_OFS_CATEGORY), rd16(ctrl + 2 + TYXO_OFS_FUNCTION));
	if ((rc = fill_request(t, &r, cls, request, reqLen, response, respLen, &reqData, &respData)))
		goto done;
	if ((rc = call_firmware(t, &r)))
		goto done;
	rc = copy_response(t, &r, cls, response, respLen, respData, produced);
done:
	free_request(t, &r);
	return rc;
}

int DrvTyxoExecute(VAH_TYXO *t, drv_u64 arg)
{
	TYXO_EXECUTE blk;
	drv_u32 produced = 0;
	int rc;

	if (!t->tyxo_accessible)
		return -DRV_EFAULT;
	if (OPS->copy_from_user(OPS->ctx, &blk, arg, sizeof(blk)))
		return -DRV_EFAULT;
	OPS->lock(OPS->ctx);
	rc = TyxoExecute(t, blk.ullRequest, blk.ulRequestLength, blk.ullResponse, blk.ulResponseLength,
			 &produced);
	OPS->unlock(OPS->ctx);
	if (rc)
		return rc;
	/* A null pointer means the caller does not want the length. After a failed request it is not
	   written at all. */
	if (blk.ullProducedLength && copy_out(t, blk.ullProducedLength, &produced, sizeof(produced)))
		return -DRV_EFAULT;
	return 0;
}

int DrvOpen(VAH_TYXO *t)
{
	return t->tyxo_accessible ? 0 : -DRV_ENODEV;
}

int DrvRelease(VAH_TYXO *t)
{
	(void)t;
	return 0;
}

long DrvDispatchIoctl(VAH_TYXO *t, unsigned int cmd, drv_u64 arg)
{
	drv_u32 v;

	switch (cmd) {
	case IOCTL_DRV_GETVERSION:
		v = VAHTYXO_DRIVER_VERSION;
		return copy_out(t, arg, &v, sizeof(v));
	case IOCTL_DRV_TEST:
		return -DRV_EFAULT;
	case IOCTL_TYXO_EXECUTE:
		/* Only execution needs effective group 0; the version queries work without it. */
		if (!t->tyxo_accessible || OPS->egid(OPS->ctx) != 0)
			return -DRV_EACCES;
		return DrvTyxoExecute(t, arg);
	case IOCTL_TYXO_GET_TYXO_VERSION:
		v = t->ulTyxoVersion;
		return copy_out(t, arg, &v, sizeof(v));
	default:
		return -DRV_EINVAL;
	}
}

/* ---- load ---- */

void *locate_and_map_tyxo(VAH_TYXO *t)
{
	const drv_u8 *win;
	drv_u64 sig;
	drv_u32 off;

	drv_memcpy(&sig, TYXO_EP_SIGNATURE, 8);
	win = OPS->map_phys(OPS->ctx, TYXO_EP_WINDOW_BASE, TYXO_EP_WINDOW_SIZE);
	if (!win)
		return NULL;
	for (off = 0; off <= TYXO_EP_LAST_OFFSET; off += 16) {
		const TYXO_ENTRY_POINT *ep = (const TYXO_ENTRY_POINT *)(win + off);
		drv_u32 len, i;
		drv_u8 sum = 0;
		drv_u64 entry;
		void *seg;
		drv_u8 *copy;

		if (rd64(win + off) != sig)
			continue;
		len = ep->ucLength;
		/* A signature that fails the range or checksum test may be a chance match, so the search
		   goes on. Once the checksum holds, unusable contents end it. */
		if (off + len > TYXO_EP_WINDOW_SIZE)
			continue;
		/* An empty range would sum to 0 and pass the checksum, so it is caught first. */
		if (len == 0)
			break;
		/* All bytes, the checksum included, must add up to 0 modulo 256: a total of 0x300 passes,
		   0x301 does not. */
		for (i = 0; i < len; i++)
			sum = (drv_u8)(sum + win[off + i]);
		if (sum != 0)
			continue;
		if (len < TYXO_EP_MIN_LENGTH)
			break;
		entry = rd64(win + off + __builtin_offsetof(TYXO_ENTRY_POINT, ullEntry));
		if (entry == 0 || ep->ucVersion != 1)
			break;
		/* Maps the 64 KiB-aligned base and keeps the low 16 bits as offset: entry 0xF1234 maps
		   0xF0000 and is called at copy + 0x1234. */
		seg = OPS->map_phys(OPS->ctx, entry & ~(drv_u64)0xFFFF, TYXO_EP_SEGMENT_SIZE);
		copy = OPS->alloc_exec(OPS->ctx, TYXO_EP_SEGMENT_SIZE);
		/* The pointers are set only after a complete copy. From then on the copy is used, so the
		   segment mapping is dropped either way. */
		if (seg && copy && OPS->write_exec(OPS->ctx, copy, seg, TYXO_EP_SEGMENT_SIZE) == 0) {
			t->g_pEP_malloc = copy;
			t->g_pEP = copy + (entry & 0xFFFF);
			t->ulTyxoVersion = ep->ucVersion;
		} else if (copy) {
			OPS->free_exec(OPS->ctx, copy, TYXO_EP_SEGMENT_SIZE);
		}
		if (seg)
			OPS->unmap_phys(OPS->ctx, seg, TYXO_EP_SEGMENT_SIZE);
		break;
	}
	OPS->unmap_phys(OPS->ctx, (void *)win, TYXO_EP_WINDOW_SIZE);
	return t->g_pEP_malloc;
}

void vahtyxo_load(VAH_TYXO *t)
{
	t->tyxoacpi_available = 0;
	t->tyxo_accessible = 0;
	if (OPS->acpi_exists) {
		t->tyxoacpi_available = OPS->acpi_exists(OPS->ctx);
		if (t->tyxoacpi_available) {
			const struct drv_phys_window *w;

			t->tyxo_accessible = 1;
			w = OPS->acpi_reservation ? OPS->acpi_reservation(OPS->ctx) : NULL;
			/* The pool is optional: without it, buffers come from alloc_contig. The flag is set
			   only once the pool is ready. */
			if (w && w->size && bios_mem_init(t, w->base, w->size) == 0)
				t->bios_mem_engine = 1;
		}
	}
	/* Searched even when ACPI is present. Finding nothing is no error then, and the version falls
	   back to 1. */
	if (locate_and_map_tyxo(t))
		t->tyxo_accessible = 1;
	else if (t->tyxo_accessible)
		t->ulTyxoVersion = 1;
}

void vahtyxo_unload(VAH_TYXO *t)
{
	/* No request may be running or holding buffers by now, as the pool mapping and the executable
	   copy both go away. */
	if (t->bios_mem_engine) {
		bios_mem_release(t);
		t->bios_mem_engine = 0;
	}
	if (t->g_pEP_malloc) {
		OPS->free_exec(OPS->ctx, t->g_pEP_malloc, TYXO_EP_SEGMENT_SIZE);
		t->g_pEP_malloc = NULL;
		t->g_pEP = NULL;
	}
}
