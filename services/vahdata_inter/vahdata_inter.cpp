/*
 * Asks the driver to copy a range of physical memory into the caller's buffer with one ioctl and
 * passes its status word back.
 */
#include "vahdata_inter.h"

#include <sys/ioctl.h>

#include <cstring>

#include "CZoltTrace.h"
#include "vah_inter.h"

uint16_t DRV_BiosDataRead(int iDriver, uint32_t ulPhysAddress, uint8_t* pucBuffer, uint32_t ulCount)
{
    if (iDriver < 0)
        return DRV_STATUS_GENERAL_ERROR;
    DRV_BIOS_DATA_READ block;
    memset(&block, 0, sizeof(block));
    // The pointer travels as a 64-bit number, so the block keeps its 18-byte layout in 32-bit and
    // 64-bit programs alike.
    block.ullBuffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pucBuffer));
    block.ulPhysAddress = ulPhysAddress;
    block.ulCount = ulCount;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                 "doing the ioctl with params: __u64: %d, ushort: %d", static_cast<int>(sizeof(block.ullBuffer)),
                 static_cast<int>(sizeof(block.usStatus)));
    if (ioctl(iDriver, IOCTL_DRV_BIOS_DATA_READ, &block) < 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "IOCTL_DRV_BIOS_DATA_READ failed", " ");
        return DRV_STATUS_GENERAL_ERROR;
    }
    // The ioctl result only covers the request itself; how the read went is told by usStatus.
    return block.usStatus;
}
