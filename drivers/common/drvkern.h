/* Kernel implementations of the platform operations shared by the modules. */
#ifndef DRVKERN_H
#define DRVKERN_H

#include "drvplat.h"

/* Fills every operation that does not depend on the module. */
void drvkern_fill_ops(struct drv_platform_ops *ops);

/* The executable area of the module's text and the firmware trampoline (fwcall.S). */
extern drv_u8 drv_exec_area[];
extern const drv_u32 drv_exec_area_size;
void drv_fw_call(void *entry, drv_u64 rax, drv_u64 rbx, drv_u64 rcx);

#endif
