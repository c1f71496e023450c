// The methods of the BIOS-API client, one per entry point of kybbapi
// (KybBapiEntryPoints.h): C linkage, BOOL, the 16-bit BIOS-API status written
// into the last argument whenever the entry ran.
#pragma once

#include <cstdint>
#include <type_traits>

#include "KybBapiEntryPoints.h"
#include "WinTypes.h"

// FlashInfoGet takes an item pointer but no count, so the caller's array has to be sized by this
// constant, as OmfMaskEscd does.
const uint32_t BAPI_FLASH_ITEMS = BAPI_FI_ITEMS;
const uint32_t BAPI_FLASH_ITEM_END = BAPI_FI_END;
// A service name such as "BRXNV" has five characters and fills six bytes with its NUL.
const uint32_t BAPI_FUNCTION_ENTRY_SIZE = 6;
// Holds 42 whole entries of 6 bytes, 252 in all; the last 4 bytes are no full entry, so a walk
// over the list must stop before them.
const uint32_t BAPI_FUNCTION_LIST_SIZE = 256;
// Sets the low eight bits of the 16-bit media map (0x00FF) and leaves the high byte clear.
const USHORT BAPI_MEDIA_ALL = 255;
#define BAPI_SERVICE_NVRAM "BRXNV"
#define BAPI_SERVICE_FLASH_INFO "BRXFI"
// The state the TXT query starts from, neither value the firmware answers: it
// lives in a cell of the enumeration's underlying type.
typedef std::underlying_type<TXT_STATUS>::type TXT_STATUS_CELL;
// A cell still at 2 after the query shows that no answer was written, which a start value of 0 or
// 1 could not. Keeping it in the underlying type means 2 need not be an enumerator of TXT_STATUS.
const TXT_STATUS_CELL TXT_UNKNOWN = 2;

// X(method, entry point, parameters before the status, arguments)
#define KYB_BAPI_ENTRIES(X)                                                                                            \
    X(ImageInfoGet, ImageInfoGet, (ULONG * pulSize), (pulSize))                                                        \
    X(ImageRetrieve, ImageRetrieve, (UCHAR * pBuffer, ULONG ulSize), (pBuffer, ulSize))                                \
    X(SectorUpdate, SectorUpdate, (UCHAR * pImage, ULONG ulSize, ULONG ulSectorMask, BOOL fPreserve),                  \
      (pImage, ulSize, ulSectorMask, fPreserve))                                                                       \
    X(FlashInfoGet, FlashInfoGet, (ULONG ulOffset, ULONG ulSize, ULONG * pulSectorMap, tagFlashInfoItem * pItems),     \
      (ulOffset, ulSize, pulSectorMap, pItems))                                                                        \
    X(FunctionListCheck, FunctionListCheck, (char* pszBuffer, ULONG ulSize), (pszBuffer, ulSize))                      \
    X(NvramImageInfoGet, NvramImageInfoGet, (ULONG * pulSize), (pulSize))                                              \
    X(NvramImageRetrieve, NvramImageRetrieve, (UCHAR * pBuffer, ULONG ulSize, USHORT usMediaMap),                      \
      (pBuffer, ulSize, usMediaMap))                                                                                   \
    X(NvMediaUpdate, NvMediaUpdate, (UCHAR * pImage, ULONG ulSize, USHORT usMediaMap), (pImage, ulSize, usMediaMap))   \
    X(NvChksumUpdate, NvChksumUpdate, (USHORT usMediaMap), (usMediaMap))                                               \
    X(OemDataInfoGet, GetOemDataInfo, (ULONG * pulSize, ULONG * pulWorkSize), (pulSize, pulWorkSize))                  \
    X(OemDataRead, OemDataRead, (UCHAR * pBuffer, ULONG ulSize), (pBuffer, ulSize))                                    \
    X(OemDataWrite, OemDataWrite, (UCHAR * pData, ULONG ulSize, ULONG ulWorkSize), (pData, ulSize, ulWorkSize))        \
    X(GetTXTStatus, GetTXTStatus, (TXT_STATUS & state), (state))                                                       \
    X(LoadNVRamDefaults, LoadNVRamDefaults, (USHORT usMediaMap), (usMediaMap))                                         \
    X(NvramGetTokenInfo, NvramGetTokenInfo, (ULONG ulToken, UCHAR * pInfo), (ulToken, pInfo))                          \
    X(NvramReadTokenBitArray, NvramReadTokenBitArray, (ULONG ulToken, USHORT * pusValue), (ulToken, pusValue))         \
    X(NvramReadTokenByteString, NvramReadTokenByteString, (ULONG ulToken, UCHAR * pBuffer, USHORT usSize),             \
      (ulToken, pBuffer, usSize))                                                                                      \
    X(NvramWriteTokenBitArray, NvramWriteTokenBitArray, (ULONG ulToken, USHORT usValue), (ulToken, usValue))           \
    X(GetNVETable, GetNVETable, (UCHAR * pBuffer, ULONG ulSize), (pBuffer, ulSize))                                    \
    X(GetBootOrder, GetBootOrder, (BYTE ucKind, BAPI_BOOT_LIST * pList), (ucKind, pList))                              \
    X(SetBootOrder, SetBootOrder, (BYTE ucKind, BAPI_BOOT_LIST & list), (ucKind, list))                                \
    X(Get0WattManageabilityIntervall, Get0WattManageabilityIntervall, (UINT uInterval, BIOS_API_0WATT * p),            \
      (uInterval, p))                                                                                                  \
    X(Set0WattManageabilityIntervall, Set0WattManageabilityIntervall, (UINT uInterval, BIOS_API_0WATT * p),            \
      (uInterval, p))                                                                                                  \
    X(Get0WattDeviceInformation, Get0WattDeviceInformation, (BIOS_API_0WATT_GDI * p), (p))                             \
    X(VersionsGet, VersionsGet, (char* pszLibVersion, char* pszDrvVersion), (pszLibVersion, pszDrvVersion))

// Parameter lists with the status appended.
#define KYB_BAPI_APPEND_STATUS(...) (__VA_ARGS__, USHORT & usStatus)
// Gives its argument a further macro scan, in which a macro name followed by a parenthesised list
// is taken as a call.
#define KYB_BAPI_EXPAND(x) x
// params arrives with its own parentheses, which keep its commas from splitting it into several
// macro arguments. Set next to KYB_BAPI_APPEND_STATUS, those parentheses become the call: (ULONG *
// pulSize) turns into (ULONG * pulSize, USHORT & usStatus), and CKybBapi declares BOOL
// ImageInfoGet with that list. A row of KYB_BAPI_ENTRIES therefore needs at least one parameter,
// because an empty list would leave a leading comma that does not compile. The status is left out
// of both lists in a row. Method and entry names may differ, as with OemDataInfoGet and
// GetOemDataInfo.
#define KYB_BAPI_WITH_STATUS(params) KYB_BAPI_EXPAND(KYB_BAPI_APPEND_STATUS params)
