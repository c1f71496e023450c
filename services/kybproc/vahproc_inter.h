// Device protocol of /dev/vahproc (besides the version request).
#pragma once

#include <cstdint>

#include "vahproc_ioctl.h"

// Family text (at most 12 characters and the NUL; szFamily holds at least 13
// bytes), CPU id and platform id from the driver; the block's status word, or
// 1 when the descriptor is negative or the ioctl fails. Null outputs are skipped.
uint16_t DRV_ProcInfoGet(int iDriver, char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId);
