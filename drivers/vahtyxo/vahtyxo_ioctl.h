/*
 * The /dev/vahtyxo ioctl interface and the layouts that cross it: the
 * execute argument block, the entry-point structure published by the
 * firmware and the positions the driver reads in a request or response.
 */
#ifndef VAHTYXO_IOCTL_H
#define VAHTYXO_IOCTL_H

#include "../common/drvplat.h"

#define IOCTL_DRV_GETVERSION 0x4204u
#define IOCTL_DRV_TEST 0x4208u
#define IOCTL_TYXO_EXECUTE 0x4210u
#define IOCTL_TYXO_GET_TYXO_VERSION 0x4211u

#define VAHTYXO_DRIVER_VERSION 180u

#pragma pack(push, 1)
typedef struct tagTyxoExecute {
	drv_u64 ullRequest;
	drv_u64 ullResponse;
	drv_u64 ullProducedLength; /* user address of a u32, or 0 */
	drv_u32 ulRequestLength;
	drv_u32 ulResponseLength;
} TYXO_EXECUTE;

typedef struct tagTyxoEntryPoint {
	drv_u8 ucSignature[8];
	drv_u8 ucLength;
	drv_u8 ucReserved1;
	drv_u8 ucVersion;
	drv_u8 ucReserved2[15];
	drv_u64 ullEntry;
} TYXO_ENTRY_POINT;

/* Scatter entry of class-5 requests and responses (user memory). */
typedef struct tagTyxoScatter {
	drv_u64 ullAddress;
	drv_u64 ullLength;
} TYXO_SCATTER;
#pragma pack(pop)

DRV_STATIC_ASSERT(sizeof(TYXO_EXECUTE) == 32, "execute block");
DRV_STATIC_ASSERT(__builtin_offsetof(TYXO_EXECUTE, ulRequestLength) == 24, "execute block");
DRV_STATIC_ASSERT(sizeof(TYXO_ENTRY_POINT) == 34, "entry point");
DRV_STATIC_ASSERT(__builtin_offsetof(TYXO_ENTRY_POINT, ucVersion) == 10, "entry point");
DRV_STATIC_ASSERT(__builtin_offsetof(TYXO_ENTRY_POINT, ullEntry) == 26, "entry point");
DRV_STATIC_ASSERT(sizeof(TYXO_SCATTER) == 16, "scatter entry");

#define TYXO_EP_SIGNATURE "_TYXOEP_"
#define TYXO_EP_MIN_LENGTH 34u
#define TYXO_EP_WINDOW_BASE 0xE0000u
#define TYXO_EP_WINDOW_SIZE 0x20000u
#define TYXO_EP_LAST_OFFSET 0x1FFD0u
#define TYXO_EP_SEGMENT_SIZE 0x10000u

/* Request and response positions (the header fields of the request protocol). */
#define TYXO_OFS_CATEGORY 0u
#define TYXO_OFS_FUNCTION 2u
#define TYXO_CTRL_HEADER_SIZE 30u /* bytes 0-29 */
#define TYXO_OFS_ALLOCATED_SIZE 30u
#define TYXO_OFS_DATA_HEADER 32u
#define TYXO_OFS_DATA_SIZE 38u /* ullRequestDataSize / ullResponseDataSize */
#define TYXO_OFS_DATA 46u

/* Kernel buffers of one request. */
#define TYXO_CTRL_BUFFER_SIZE 1024u
#define TYXO_DATA_BUFFER_SIZE 4096u
#define TYXO_MAX_CHUNKS 253u
#define TYXO_CHUNK_RECORDS 254u
#define TYXO_MAX_PAGE_CHUNK (2u * 1024u * 1024u)
/*
 * Data bytes the descriptor lists of one request may hold, both ways
 * together: the largest request carries one flash image or one flash read of
 * up to 256 MiB (the client's limit) one way and a small answer the other.
 * A request beyond it is refused before any chunk is allocated.
 */
#define TYXO_REQUEST_DATA_MAX (257u * 1024u * 1024u)
/* Alignment of the blocks of the memory pool. */
#define TYXO_POOL_ALIGN 8u
/* Entries read from one class-5 scatter list, areas of length 0 included. */
#define TYXO_MAX_SCATTER_ENTRIES 65536u

#endif
