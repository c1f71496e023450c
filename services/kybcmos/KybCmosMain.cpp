// The entry points and exported data of kybcmos.so.
#include <type_traits>

#include "CSharedObject.h"
#include "CZoltTrace.h"
#include "KybEntryPoints.h"

// The library's own trace, built before the other statics; enabled by Init.
CZoltTrace g_trc __attribute__((init_priority(200)));
CSharedObject g_SharedObject __attribute__((init_priority(201)));

extern "C" {

BOOL Init() { return g_SharedObject.Init(); }

BOOL VersionsGet(char* szLibVer, char* szDevVer) { return g_SharedObject.VersionsGet(szLibVer, szDevVer); }

BOOL CmosRead(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount)
{
    return g_SharedObject.CmosRead(pucBuffer, ulIndex, ulCount);
}

BOOL CmosWrite(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount)
{
    return g_SharedObject.CmosWrite(pucBuffer, ulIndex, ulCount);
}

}  // extern "C"

static_assert(std::is_same<decltype(&Init), PFN_KYB_INIT>::value, "Init");
static_assert(std::is_same<decltype(&VersionsGet), PFN_KYB_VERSIONSGET>::value, "VersionsGet");
static_assert(std::is_same<decltype(&CmosRead), PFN_KYB_CMOSIO>::value, "CmosRead");
static_assert(std::is_same<decltype(&CmosWrite), PFN_KYB_CMOSIO>::value, "CmosWrite");
