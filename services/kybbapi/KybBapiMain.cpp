// The entry points and exported data of kybbapi.so: each forwards to the
// method of the same name; their types are checked against the list of
// KybBapiEntryPoints.h.
#include <type_traits>

#include "CSharedObject.h"
#include "CZoltTrace.h"
#include "KybBapiEntryPoints.h"
#include "vahbapi_inter.h"

// The library's own trace, built before the other statics; enabled by Init.
CZoltTrace g_trc __attribute__((init_priority(200)));
// The one object behind all the wrappers below. Lower priorities are constructed first, so 201
// puts it after g_trc at 200, and since destruction runs in reverse the trace also outlives it.
// Giving it a number below 200 would let its constructor run before the trace exists.
CSharedObject g_SharedObject __attribute__((init_priority(201)));

extern "C" {

// The one entry point without a status argument, so a caller learns that it failed but not why.
// Construction alone opens no device: in the tests an object that has had neither Init nor
// DeviceOpen answers ImageInfoGet with FALSE and status 1.
BOOL Init() { return g_SharedObject.Init(); }

// Neither text buffer comes with a size, so the caller must provide enough room; the tests use 16
// bytes each. TRUE does not imply a device: without one the status is 1 and szDevVer is empty.
BOOL VersionsGet(char* szLibVer, char* szDevVer, USHORT& usStatus)
{
    return g_SharedObject.VersionsGet(szLibVer, szDevVer, usStatus);
}

BOOL ImageInfoGet(ULONG* pulSize, USHORT& usStatus) { return g_SharedObject.ImageInfoGet(pulSize, usStatus); }

BOOL ImageRetrieve(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    return g_SharedObject.ImageRetrieve(pucBuffer, ulSize, usStatus);
}

BOOL SectorUpdate(UCHAR* pucData, ULONG ulSize, ULONG ulMask, BOOL fPreserve, USHORT& usStatus)
{
    return g_SharedObject.SectorUpdate(pucData, ulSize, ulMask, fPreserve, usStatus);
}

// pItems has no count either. The tests pass 33 items and find the end of the list by an offset of
// 0xFFFFFFFF.
BOOL FlashInfoGet(ULONG ulOffset, ULONG ulSize, ULONG* pulAreaMask, tagFlashInfoItem* pItems, USHORT& usStatus)
{
    return g_SharedObject.FlashInfoGet(ulOffset, ulSize, pulAreaMask, pItems, usStatus);
}

BOOL FunctionListCheck(char* pszBuffer, ULONG ulSize, USHORT& usStatus)
{
    return g_SharedObject.FunctionListCheck(pszBuffer, ulSize, usStatus);
}

BOOL NvramImageInfoGet(ULONG* pulSize, USHORT& usStatus) { return g_SharedObject.NvramImageInfoGet(pulSize, usStatus); }

BOOL NvramImageRetrieve(UCHAR* pucBuffer, ULONG ulSize, USHORT usMedia, USHORT& usStatus)
{
    return g_SharedObject.NvramImageRetrieve(pucBuffer, ulSize, usMedia, usStatus);
}

BOOL NvMediaUpdate(UCHAR* pucData, ULONG ulSize, USHORT usMedia, USHORT& usStatus)
{
    return g_SharedObject.NvMediaUpdate(pucData, ulSize, usMedia, usStatus);
}

BOOL NvChksumUpdate(USHORT usMedia, USHORT& usStatus) { return g_SharedObject.NvChksumUpdate(usMedia, usStatus); }

BOOL NvramGetTokenInfo(ULONG ulToken, UCHAR* pucInfo, USHORT& usStatus)
{
    return g_SharedObject.NvramGetTokenInfo(ulToken, pucInfo, usStatus);
}

BOOL NvramReadTokenBitArray(ULONG ulToken, USHORT* pusValue, USHORT& usStatus)
{
    return g_SharedObject.NvramReadTokenBitArray(ulToken, pusValue, usStatus);
}

BOOL NvramReadTokenByteString(ULONG ulToken, UCHAR* pucBuffer, USHORT usLength, USHORT& usStatus)
{
    return g_SharedObject.NvramReadTokenByteString(ulToken, pucBuffer, usLength, usStatus);
}

BOOL NvramWriteTokenBitArray(ULONG ulToken, USHORT usValue, USHORT& usStatus)
{
    return g_SharedObject.NvramWriteTokenBitArray(ulToken, usValue, usStatus);
}

BOOL LoadNVRamDefaults(short unsigned int usSelector, USHORT& usStatus)
{
    return g_SharedObject.LoadNVRamDefaults(usSelector, usStatus);
}

// Entries are appended, so a caller that reuses a list must clear it first. A null pList gives
// FALSE.
BOOL GetBootOrder(BYTE ucType, BAPI_BOOT_LIST* pList, USHORT& usStatus)
{
    return g_SharedObject.GetBootOrder(ucType, pList, usStatus);
}

BOOL SetBootOrder(BYTE ucType, BAPI_BOOT_LIST& list, USHORT& usStatus)
{
    return g_SharedObject.SetBootOrder(ucType, list, usStatus);
}

BOOL GetNVETable(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    return g_SharedObject.GetNVETable(pucBuffer, ulSize, usStatus);
}

BOOL GetOemDataInfo(ULONG* pulOemDataSize, ULONG* pulTmpBufferSize, USHORT& usStatus)
{
    return g_SharedObject.GetOemDataInfo(pulOemDataSize, pulTmpBufferSize, usStatus);
}

BOOL OemDataRead(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    return g_SharedObject.OemDataRead(pucBuffer, ulSize, usStatus);
}

// ulTmpBufferSize is meant to be the second size that GetOemDataInfo returned, so that call comes
// first.
BOOL OemDataWrite(UCHAR* pucData, ULONG ulSize, ULONG ulTmpBufferSize, USHORT& usStatus)
{
    return g_SharedObject.OemDataWrite(pucData, ulSize, ulTmpBufferSize, usStatus);
}

BOOL GetTXTStatus(TXT_STATUS& eState, USHORT& usStatus) { return g_SharedObject.GetTXTStatus(eState, usStatus); }

BOOL Get0WattManageabilityIntervall(unsigned int uIndex, BIOS_API_0WATT* pRecord, USHORT& usStatus)
{
    return g_SharedObject.Get0WattManageabilityIntervall(uIndex, pRecord, usStatus);
}

BOOL Set0WattManageabilityIntervall(unsigned int uIndex, BIOS_API_0WATT* pRecord, USHORT& usStatus)
{
    return g_SharedObject.Set0WattManageabilityIntervall(uIndex, pRecord, usStatus);
}

BOOL Get0WattDeviceInformation(BIOS_API_0WATT_GDI* pRecord, USHORT& usStatus)
{
    return g_SharedObject.Get0WattDeviceInformation(pRecord, usStatus);
}

}  // extern "C"

// Taking the address needs a declared, non-overloaded function, so a list entry without a wrapper
// above fails to compile, and one with a different signature fails with its own name as the
// message. The reverse goes unnoticed: a wrapper that is not in the list is simply not checked.
#define KYBBAPI_CHECK(name, result, params)                                                                            \
    static_assert(std::is_same<decltype(&name), PFN_KYBBAPI_##name>::value, #name);
KYBBAPI_ENTRY_POINTS(KYBBAPI_CHECK)
#undef KYBBAPI_CHECK
