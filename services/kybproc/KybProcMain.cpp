// The entry points and exported data of kybproc.so.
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

void ProcInfoGet(char* szFamily, ULONG* pulCpuId, ULONG* pulPlatformId)
{
    g_SharedObject.ProcInfoGet(szFamily, pulCpuId, pulPlatformId);
}

}  // extern "C"

static_assert(std::is_same<decltype(&Init), PFN_KYB_INIT>::value, "Init");
static_assert(std::is_same<decltype(&VersionsGet), PFN_KYB_VERSIONSGET>::value, "VersionsGet");
static_assert(std::is_same<decltype(&ProcInfoGet), PFN_KYB_PROCINFOGET>::value, "ProcInfoGet");
