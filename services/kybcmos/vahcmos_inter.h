// Device protocol of /dev/vahcmos (besides the version request).
#pragma once

#include <cstdint>

#include "vahcmos_ioctl.h"

// One ioctl each; the driver checks index and count. The block's status
// word, or 1 when the descriptor is negative or the ioctl fails.
uint16_t DRV_CmosRead(int iDriver, unsigned char* pucBuffer, unsigned int uIndex, unsigned int uCount);
uint16_t DRV_CmosWrite(int iDriver, unsigned char* pucBuffer, unsigned int uIndex, unsigned int uCount);
