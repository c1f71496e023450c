/*
 * Sends one processor-information request to the driver and unpacks the reply block into the
 * caller's outputs.
 */
#include "vahproc_inter.h"

#include <sys/ioctl.h>

#include <cstring>

#include "CZoltTrace.h"
#include "vah_inter.h"

uint16_t DRV_ProcInfoGet(int iDriver, char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId)
{
    if (iDriver < 0)
        return DRV_STATUS_GENERAL_ERROR;
    DRV_PROC_INFO_GET block;
    // Zeroing sets usParam to 0, as the request requires.
    memset(&block, 0, sizeof(block));
    if (ioctl(iDriver, IOCTL_DRV_PROC_INFO_GET, &block) < 0) {
        g_trc.Out(TRC_LEVEL_ERROR, "[DRV_ProcInfoGet] Error on IOCTL_DRV_PROC_INFO_GET\n");
        return DRV_STATUS_GENERAL_ERROR;
    }
    // The driver's field need not end in a NUL: 12 characters at most.
    if (szFamily != nullptr) {
        const size_t n = strnlen(block.szFamily, VAHPROC_FAMILY_MAX);
        memcpy(szFamily, block.szFamily, n);
        szFamily[n] = 0;
    }
    if (pulCpuId != nullptr)
        *pulCpuId = block.ulCpuId;
    if (pulPlatformId != nullptr)
        *pulPlatformId = block.ulPlatformId;
    // The outputs are filled whatever this status says, so callers must check it before using
    // them.
    return block.usStatus;
}
