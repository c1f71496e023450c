// Device helpers of the service libraries. Failures are driver status words
// (1 invalid handle or failed ioctl, 8 node not opened), never errno values.
#pragma once

#include <cstdint>

#include "WinTypes.h"

enum {
    DRV_STATUS_READY = 0,
    DRV_STATUS_GENERAL_ERROR = 1,
    DRV_STATUS_UNKNOWN_DEVICE = 8,
};

// Opens the node read-write and reads its driver version; on failure the
// descriptor is -1 and the node is closed again.
uint16_t DRV_Connect(PCSTR szNode, int* piDriver, uint32_t* pulVersion);
uint16_t DRV_GetVersion(int iDriver, uint32_t* pulVersion);
uint16_t DRV_Disconnect(int iDriver);
const char* DRV_Status2Str(unsigned short usStatus);
