/*
 * Packs CMOS reads and writes into one request block, sends it by ioctl and returns the driver's
 * status word, with a general error for a bad descriptor or failed call.
 */
#include "vahcmos_inter.h"

#include <sys/ioctl.h>

#include <cstring>

#include "CZoltTrace.h"
#include "vah_inter.h"

namespace {

uint16_t CmosIo(int iDriver, unsigned long ulRequest, const char* pszName, unsigned char* pucBuffer,
                unsigned int uIndex, unsigned int uCount)
{
    // A failed open leaves -1, which is refused here without a system call.
    if (iDriver < 0)
        return DRV_STATUS_GENERAL_ERROR;
    DRV_CMOS_IO block;
    memset(&block, 0, sizeof(block));
    block.ulIndex = uIndex;
    block.ulCount = uCount;
    // Widened through uintptr_t so that 32-bit and 64-bit builds fill the same 8-byte field.
    block.ullBuffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pucBuffer));
    if (ioctl(iDriver, ulRequest, &block) < 0) {
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] Error on ioctl 0x%lx\n", pszName, ulRequest);
        return DRV_STATUS_GENERAL_ERROR;
    }
    return block.usStatus;
}

}  // namespace

uint16_t DRV_CmosRead(int iDriver, unsigned char* pucBuffer, unsigned int uIndex, unsigned int uCount)
{
    return CmosIo(iDriver, IOCTL_DRV_CMOS_READ, "DRV_CmosRead", pucBuffer, uIndex, uCount);
}

uint16_t DRV_CmosWrite(int iDriver, unsigned char* pucBuffer, unsigned int uIndex, unsigned int uCount)
{
    return CmosIo(iDriver, IOCTL_DRV_CMOS_WRITE, "DRV_CmosWrite", pucBuffer, uIndex, uCount);
}
