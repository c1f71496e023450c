/*
 * The /dev/vahbapi ioctl blocks and the driver status words it writes.
 * Shared by the driver and its user-space callers.
 */
#ifndef VAHGLOBAL_H
#define VAHGLOBAL_H

#include "drvstddef.h"

#define IOCTL_DRV_GETVERSION 0x4204u
#define IOCTL_DRV_TEST 0x4208u
#define BIOS_API_IOC_CALL 0x4209u

#define VAHBAPI_DRIVER_VERSION 132u

/* Driver status words (entries of the service libraries' status table). */
#define DRV_STATUS_SUCCESS 0
#define DRV_STATUS_GENERAL_ERROR 1
#define DRV_STATUS_INSUFFICIENT_RESOURCES 13
#define DRV_STATUS_ACCESS_DENIED 15
#define DRV_STATUS_BIOS_API_MISSING 19

/* DrvBapiCall refuses a smaller control buffer, in or out, with -EINVAL before it takes the lock,
   and writes no status then. */
#define BAPI_MIN_CTRL_SIZE 1024u

#pragma pack(push, 1)
/* Addresses are 64-bit integers and the block is packed, so 32-bit and 64-bit callers build the
   same bytes: each address and size pair takes 12, four pairs take 48, and ulUseMap ends Requ at
   52. */
typedef struct tagDrvBapiControl {
	struct {
		ULONGLONG pucCtrlIn;
		ULONG ulSzCtrlIn;
		ULONGLONG pucCtrlOut;
		ULONG ulSzCtrlOut;
		ULONGLONG pucDataIn;
		ULONG ulSzDataIn;
		ULONGLONG pucDataOut;
		ULONG ulSzDataOut;
		ULONG ulUseMap;
	} Requ;
	struct {
		/* Separate from the ioctl result: the ioctl can return 0 while this holds an error word. */
		USHORT usStatus;
	} Data;
} DRV_BAPI_CONTROL;

typedef struct tagDrvGetVersion {
	struct {
		USHORT usParam;
	} Requ;
	struct {
		/* The one field DrvVersionGet writes, at offset 2; usParam is not read. */
		ULONG dwVersion;
	} Data;
} DRV_GET_VERSION;

typedef struct tagDrvTest {
	struct {
		USHORT usParam;
	} Requ;
	struct {
		USHORT usParam;
	} Data;
} DRV_TEST;
#pragma pack(pop)

DRV_STATIC_ASSERT(sizeof(DRV_BAPI_CONTROL) == 54, "call block");
DRV_STATIC_ASSERT(__builtin_offsetof(DRV_BAPI_CONTROL, Requ.ulSzCtrlOut) == 20, "call block");
DRV_STATIC_ASSERT(__builtin_offsetof(DRV_BAPI_CONTROL, Requ.pucDataOut) == 36, "call block");
DRV_STATIC_ASSERT(__builtin_offsetof(DRV_BAPI_CONTROL, Requ.ulUseMap) == 48, "call block");
DRV_STATIC_ASSERT(__builtin_offsetof(DRV_BAPI_CONTROL, Data.usStatus) == 52, "call block");
DRV_STATIC_ASSERT(sizeof(DRV_GET_VERSION) == 6, "version block");
DRV_STATIC_ASSERT(__builtin_offsetof(DRV_GET_VERSION, Data.dwVersion) == 2, "version block");
DRV_STATIC_ASSERT(sizeof(DRV_TEST) == 4, "test block");

#endif
