// The entry points and exported data of kybdata.so.
#include <type_traits>

#include "CSharedObject.h"
#include "CZoltTrace.h"
#include "KybEntryPoints.h"

// The library's own trace, built before the other statics; enabled by Init.
CZoltTrace g_trc __attribute__((init_priority(200)));
CSharedObject g_SharedObject __attribute__((init_priority(201)));

extern "C" {

BOOL Init() { return g_SharedObject.Init(); }

void* LinkData(int nId, int* pnVersion) { return g_SharedObject.LinkData(nId, pnVersion); }

BOOL VersionsGet(char* szLibVer, char* szDevVer) { return g_SharedObject.VersionsGet(szLibVer, szDevVer); }

UCHAR* GetEFSegmentPtr(ULONG* pulEFSegSize) { return g_SharedObject.GetEFSegmentPtr(pulEFSegSize); }

}  // extern "C"

static_assert(std::is_same<decltype(&Init), PFN_KYB_INIT>::value, "Init");
static_assert(std::is_same<decltype(&LinkData), PFN_KYB_LINKDATA>::value, "LinkData");
static_assert(std::is_same<decltype(&VersionsGet), PFN_KYB_VERSIONSGET>::value, "VersionsGet");
static_assert(std::is_same<decltype(&GetEFSegmentPtr), PFN_KYB_GETEFSEGMENTPTR>::value, "GetEFSegmentPtr");
