/*
 * BIOS-API header search, block and cluster allocation and the call into
 * the firmware's 64-bit entry.
 */
#ifndef BIOSAPI_H
#define BIOSAPI_H

#include "vahglobal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIOS_API_SIGNATURE 0x0A584253u
#define BIOS_SEG_PHYS 0xF0000u
#define BIOS_SEG_SIZE 65280u
/* A 26-byte header starting at offset 65249 ends at 65275, so it still lies inside the 65280 bytes
   that are mapped. */
#define BIOS_SEARCH_LAST 65249u
#define BIOS_API_ENTRY_COPY 4096u
#define APIC_BASE_ENABLE (1u << 11)
#define BAPI_MAX_CLUSTERS 256u
#define BAPI_FIRST_CLUSTER 112u
#define BAPI_MAX_CLUSTER 131072u
#define BAPI_MIN_CLUSTER_LIMIT 4096u
#define BAPI_MAX_BLOCK (4u * 1024u * 1024u)
#define BAPI_TPR_MAX_VERSION 0x101u

#pragma pack(push, 1)
/* Packed to a fixed layout: 2- and 4-byte fields alternate from offset 8 on, and natural alignment
   would pad before ulApi16Seg (offset 10) and shift all that follows. */
typedef struct tagBiosApiHeader {
	ULONG ulSignature;
	UCHAR ucLength;
	UCHAR ucCheckSum;
	UCHAR ucVersion;
	UCHAR ucReserved1;
	USHORT usApi16Ofs;
	ULONG ulApi16Seg;
	USHORT usApi32Ofs;
	ULONG ulApi32Seg;
	USHORT usApi64Ofs;
	ULONG ulApi64Seg;
} BIOS_API_HEADER;

typedef struct tagBiosApiCluster {
	/* Only 32 bits wide, while ADDRESS_INFO.Physical has 64: a cluster described here has to lie
	   below 4 GiB. */
	ULONG pPhysAdr32;
	ULONG ulLength;
} BIOS_API_CLUSTER;

typedef struct tagBiosApiFlashMap {
	USHORT usAllocatedLength;
	USHORT usReserved;
	/* One entry more than a PHYS_MAP_LIST holds, so even a list of 256 clusters leaves a slot
	   over. The whole map takes 4 + 257 * 8 = 2060 bytes. */
	BIOS_API_CLUSTER Cluster[BAPI_MAX_CLUSTERS + 1];
} BIOS_API_FLASH_MAP;
#pragma pack(pop)

DRV_STATIC_ASSERT(sizeof(BIOS_API_HEADER) == 26, "BIOS-API header");
DRV_STATIC_ASSERT(__builtin_offsetof(BIOS_API_HEADER, usApi64Ofs) == 20, "BIOS-API header");
DRV_STATIC_ASSERT(sizeof(BIOS_API_FLASH_MAP) == 2060, "cluster map");

typedef struct tagAddressInfo {
	bapi_addr_t Physical;
	ULONG ulSpan;
	void *Virtual;
} ADDRESS_INFO;

typedef struct tagPhysMapList {
	USHORT usItems;
	ULONG ulTotal;
	ADDRESS_INFO Items[BAPI_MAX_CLUSTERS];
} PHYS_MAP_LIST;

/* Filled by the header search and reused by later calls. dispatch.c zeroes it before each search,
   and DrvOpen takes a usApi64Ofs of 0 to mean that there is no 64-bit entry. */
typedef struct tagBiosApiInfo {
	USHORT usApi64Ofs;
	ULONG ulApi64Seg;
	USHORT usApi32Ofs;
	ULONG ulApi32Seg;
	ADDRESS_INFO ApiCtrl;
	ADDRESS_INFO ApiDataIn;
	ADDRESS_INFO ApiDataOut;
	USHORT usVersion;
	ULONG ulRequired;
	ULONG ulMaxBlockSize;
	PHYS_MAP_LIST MapIn;
	PHYS_MAP_LIST MapOut;
} BIOS_API_INFO;

UCHAR BiosApiChkSum(const UCHAR *p, ULONG n);
USHORT BiosApiReadInfo(BIOS_API_INFO *info, const UCHAR *window);
int ApicCheckEnabled(const struct drv_platform_ops *ops);

void *my_kmalloc(const struct drv_platform_ops *ops, ULONG size, bapi_addr_t *phys);
void my_kfree(const struct drv_platform_ops *ops, void *virt, ULONG size);
int BiosApiCtrlBufferAlloc(const struct drv_platform_ops *ops, ADDRESS_INFO *blk, ULONG size);
void PhysBlkFreeBlock(const struct drv_platform_ops *ops, ADDRESS_INFO *blk);
void PhysBlkReleaseAllBlocks(const struct drv_platform_ops *ops, PHYS_MAP_LIST *list);
USHORT BiosApiAllocBlocks(const struct drv_platform_ops *ops, BIOS_API_INFO *info, PHYS_MAP_LIST *list,
			  ADDRESS_INFO *map, ULONG n);

USHORT BiosApiControl(const struct drv_platform_ops *ops, BIOS_API_INFO *info, const DRV_BAPI_CONTROL *blk);
/* Has to accept a zeroed info: DrvRelease and vahbapi_exit_state call it whether or not a call
   ever ran. */
void BiosApiCleanUp(const struct drv_platform_ops *ops, BIOS_API_INFO *info);

#ifdef __cplusplus
}
#endif

#endif
