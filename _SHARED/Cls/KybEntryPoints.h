// The entry points of the system-access service libraries, one declaration
// for the libraries that define them and the client classes that call them.
#pragma once

#include <cstdint>

#include "WinTypes.h"

#define KYB_EP_INIT "Init"
#define KYB_EP_LINKDATA "LinkData"
#define KYB_EP_VERSIONSGET "VersionsGet"
#define KYB_EP_GETEFSEGMENTPTR "GetEFSegmentPtr"
#define KYB_EP_CMOSREAD "CmosRead"
#define KYB_EP_CMOSWRITE "CmosWrite"
#define KYB_EP_PROCINFOGET "ProcInfoGet"

extern "C" {
typedef BOOL (*PFN_KYB_INIT)();
// Block id and the caller's version cell (not written by kybdata); the block or null.
typedef void* (*PFN_KYB_LINKDATA)(int nId, int* pnVersion);
typedef BOOL (*PFN_KYB_VERSIONSGET)(char* szLibVer, char* szDevVer);
typedef UCHAR* (*PFN_KYB_GETEFSEGMENTPTR)(ULONG* pulEFSegSize);
typedef BOOL (*PFN_KYB_CMOSIO)(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount);
typedef void (*PFN_KYB_PROCINFOGET)(char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId);
}

// The version of the framework and of its libraries, as the server publishes it.
const uint32_t KYB_INTERFACE_VERSION = 120;
