/* Base types of the BIOS-API driver (no kernel or libc headers). */
#ifndef DRVSTDDEF_H
#define DRVSTDDEF_H

#include "../common/drvplat.h"

typedef drv_u8 UCHAR;
typedef drv_u16 USHORT;
typedef drv_u32 ULONG;
typedef drv_u64 ULONGLONG;
typedef drv_u64 bapi_addr_t;

#endif
