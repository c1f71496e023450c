/*
 * Opens and closes device nodes, asks the driver behind a node for its version by ioctl, and turns
 * driver status words into text. Connecting opens the node, runs the version request on the new
 * descriptor and hands it over only when that request succeeded, so a driver that cannot answer
 * counts as not connected. No descriptor is kept between calls: the caller owns it and gives it
 * back through the disconnect call.
 */
#include "vah_inter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CZoltTrace.h"
#include "vah_ioctl.h"

namespace {

struct STATUS_TEXT {
    unsigned short usStatus;
    const char* pszText;
};

// Searched from the top by DRV_Status2Str. The numbers may have gaps: 12 has no row and so gives
// "Unknown error".
const STATUS_TEXT s_aStatusTexts[] = {
    {0, "Ready"},
    {1, "General error!"},
    {2, "Device not ready!"},
    {3, "Sector not open!"},
    {4, "Sector already open!"},
    {5, "Sector still erasing!"},
    {6, "Sector already in use!"},
    {7, "Sector is write protected!"},
    {8, "Unknown device type!"},
    {9, "Unknown system board!"},
    {10, "Timeout!"},
    {11, "DMI data error!"},
    {13, "insufficient resources!"},
    {14, "Erasing before writing required!"},
    {15, "Access denied!"},
    {16, "Could not connect to BRXFLASH driver!"},
    {17, "Driver not loaded"},
    {18, "Invalid driver version"},
    {19, "The BIOS API is missing or corrupted."},
    {20, "Error while locking required memory range."},
    {21, "The service can't be opened"},
    {22, "The service manager can't be opened."},
    {23, "Function does require Windows NT"},
    {24, "The multiprocessor table is missing or corrupted"},
    {25, "Flash device is write protected"},
    {26, "Invalid parameter for I/O control"},
};

}  // namespace

uint16_t DRV_GetVersion(int iDriver, uint32_t* pulVersion)
{
    // Cleared first, so that both failure returns leave 0 and not an old value.
    if (pulVersion != nullptr)
        *pulVersion = 0;
    if (iDriver < 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid driver handle", "iDriver=%d", iDriver);
        return DRV_STATUS_GENERAL_ERROR;
    }
    DRV_GET_VERSION block;
    memset(&block, 0, sizeof(block));
    const int nRet = ioctl(iDriver, IOCTL_DRV_GETVERSION, &block);
    if (nRet < 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ioctl went wrong", "nRet=%d", nRet);
        return DRV_STATUS_GENERAL_ERROR;
    }
    if (pulVersion != nullptr)
        *pulVersion = block.dwVersion;
    return DRV_STATUS_READY;
}

uint16_t DRV_Connect(PCSTR szNode, int* piDriver, uint32_t* pulVersion)
{
    if (piDriver != nullptr)
        *piDriver = -1;
    const int iDriver = szNode != nullptr ? open(szNode, O_RDWR | O_CLOEXEC) : -1;
    if (iDriver < 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not open device", "'%s': %s",
                     szNode != nullptr ? szNode : "<null>", strerror(errno));
        return DRV_STATUS_UNKNOWN_DEVICE;
    }
    uint32_t ulVersion = 0;
    const uint16_t usStatus = DRV_GetVersion(iDriver, &ulVersion);
    // Passed on even when the request failed; it is then the 0 that DRV_GetVersion stored.
    if (pulVersion != nullptr)
        *pulVersion = ulVersion;
    if (usStatus != DRV_STATUS_READY) {
        close(iDriver);
        return usStatus;
    }
    // Without a place for the descriptor the call is a mere probe: version and status are reported
    // and the node is closed here, as nobody could close it later.
    if (piDriver != nullptr)
        *piDriver = iDriver;
    else
        close(iDriver);
    return DRV_STATUS_READY;
}

uint16_t DRV_Disconnect(int iDriver)
{
    // The -1 left by a failed DRV_Connect is accepted and skipped, so callers need not test for
    // it.
    if (iDriver >= 0)
        close(iDriver);
    return DRV_STATUS_READY;
}

const char* DRV_Status2Str(unsigned short usStatus)
{
    for (const STATUS_TEXT& t : s_aStatusTexts)
        if (t.usStatus == usStatus)
            return t.pszText;
    return "Unknown error";
}
