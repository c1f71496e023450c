// Device protocol of /dev/vahbapi: one call routine per BIOS-API call, each
// taking the device descriptor first and answering the call's 16-bit result
// (0, 1 for a refused argument, a failed ioctl, a wrong echo or a non-zero
// general status, the driver's status, or under the error-code rule the
// service's error code).
#pragma once

#include <cstdint>

#include "KybBapiEntryPoints.h"
#include "vah_inter.h"
// After vah_inter.h: the driver header defines status names as macros.
#include "vahglobal.h"

const char* const KYBBAPI_NODE = "/dev/vahbapi";

// The services FunctionListCheck asks about, in order.
extern const BAPI_FUNCTION arFunctions[9];

USHORT DRV_GetImageInfo(int iDriver, ULONG* pulSize);
USHORT DRV_RetrieveImage(int iDriver, UCHAR* pucBuffer, ULONG ulSize);
USHORT DRV_UpdateSector(int iDriver, UCHAR* pucData, ULONG ulSize, ULONG ulMask, BOOL fPreserve);
USHORT DRV_FlashInfoGet(int iDriver, ULONG ulOffset, ULONG ulSize, ULONG* pulAreaMask, tagFlashInfoItem* pItems);
USHORT DRV_CheckFunction(int iDriver, ULONG ulSignature);
USHORT DRV_GetNvramImageInfo(int iDriver, ULONG* pulSize);
USHORT DRV_RetrieveNvramImage(int iDriver, UCHAR* pucBuffer, ULONG ulSize, USHORT usMedia);
USHORT DRV_UpdateNvMedia(int iDriver, UCHAR* pucData, ULONG ulSize, USHORT usMedia);
USHORT DRV_UpdateNvChksum(int iDriver, USHORT usMedia);
USHORT DRV_NvramUpdateCheckumOfMedia(int iDriver, USHORT usMedia);
USHORT DRV_NvramGetTokenInfo(int iDriver, ULONG ulToken, UCHAR* pucInfo);
USHORT DRV_NvramReadTokenBitArray(int iDriver, ULONG ulToken, USHORT* pusValue);
USHORT DRV_NvramReadTokenByteString(int iDriver, ULONG ulToken, UCHAR* pucBuffer, USHORT usLength);
USHORT DRV_NvramWriteTokenBitArray(int iDriver, ULONG ulToken, USHORT usValue);
USHORT DRV_LoadNVRamDefaults(int iDriver, USHORT usSelector);
USHORT DRV_GetBootOrder(int iDriver, BYTE ucType, BAPI_BOOT_LIST* pList);
USHORT DRV_SetBootOrder(int iDriver, BYTE ucType, const BAPI_BOOT_LIST& list);
USHORT DRV_GetNVETable(int iDriver, UCHAR* pucBuffer, ULONG ulSize);
USHORT DRV_GetOemDataInfo(int iDriver, ULONG* pulOemDataSize, ULONG* pulTmpBufferSize);
USHORT DRV_OemDataRead(int iDriver, UCHAR* pucBuffer, ULONG ulSize);
USHORT DRV_OemDataWrite(int iDriver, UCHAR* pucData, ULONG ulSize, ULONG ulTmpBufferSize);
USHORT DRV_GetTXTStatus(int iDriver, TXT_STATUS& eState);
USHORT DRV_Get0WattManageabilityIntervall(int iDriver, unsigned int uIndex, BIOS_API_0WATT* pRecord);
USHORT DRV_Set0WattManageabilityIntervall(int iDriver, unsigned int uIndex, BIOS_API_0WATT* pRecord);
USHORT DRV_Get0WattDeviceInformation(int iDriver, BIOS_API_0WATT_GDI* pRecord);

const char* BapiGeneralStatus2Str(UCHAR ucStatus);
const char* BapiSpecificErrorCode2Str(ULONG ulSignature, USHORT usErrorCode);
void PrintTokenInfo(tokenInfo* pInfo);
