// Device protocol of /dev/vahdata (besides the version request).
#pragma once

#include <cstdint>

#include "vahdata_ioctl.h"

// The driver status, or 1 when the descriptor is negative or the ioctl fails.
uint16_t DRV_BiosDataRead(int iDriver, uint32_t ulPhysAddress, uint8_t* pucBuffer, uint32_t ulCount);
