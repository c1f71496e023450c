// The entry points of kybbapi.so, one list for the library that defines them
// and the client that resolves them by name. Every entry point but Init ends
// with the call's 16-bit status and answers TRUE exactly when it is 0.
#pragma once

#include <list>
#include <utility>

#include "BiosApiLayout.h"
#include "WinTypes.h"

// Keeps the signatures of the library's entry points in a single macro list, which each user
// expands with a macro of its own taking a name, a result type and a parenthesised parameter list.
// Here the list becomes function pointer types; CSharedObject expands it into its method
// declarations, and KybBapiMain.cpp into compile-time checks. A signature edited in the list
// therefore changes the pointer types and the class together, while the hand-written exported
// functions and the method definitions must be changed to match or the build stops. The enum and
// the aliases supply the parameter types that the list uses.
enum e_TxTStates { TXT_DISABLED = 0, TXT_ENABLED = 1 };
typedef e_TxTStates TXT_STATUS;
// A typedef makes an alias and not a new type, so the signature checks in KybBapiMain.cpp treat
// this name and the struct's own tag as the same.
typedef tagBiosApi0WattManageabilityInterval BIOS_API_0WATT;
typedef tagBiosApi0WattGetDeviceInfo BIOS_API_0WATT_GDI;
// A boot order: (first byte, second byte) of each entry.
typedef std::list<std::pair<unsigned char, unsigned char>> BAPI_BOOT_LIST;

// X(name, result, parameters)
#define KYBBAPI_ENTRY_POINTS(X)                                                                                        \
    X(Init, BOOL, ())                                                                                                  \
    X(VersionsGet, BOOL, (char*, char*, USHORT&))                                                                      \
    X(ImageInfoGet, BOOL, (ULONG*, USHORT&))                                                                           \
    X(ImageRetrieve, BOOL, (UCHAR*, ULONG, USHORT&))                                                                   \
    X(SectorUpdate, BOOL, (UCHAR*, ULONG, ULONG, BOOL, USHORT&))                                                       \
    X(FlashInfoGet, BOOL, (ULONG, ULONG, ULONG*, tagFlashInfoItem*, USHORT&))                                          \
    X(FunctionListCheck, BOOL, (char*, ULONG, USHORT&))                                                                \
    X(NvramImageInfoGet, BOOL, (ULONG*, USHORT&))                                                                      \
    X(NvramImageRetrieve, BOOL, (UCHAR*, ULONG, USHORT, USHORT&))                                                      \
    X(NvMediaUpdate, BOOL, (UCHAR*, ULONG, USHORT, USHORT&))                                                           \
    X(NvChksumUpdate, BOOL, (USHORT, USHORT&))                                                                         \
    X(NvramGetTokenInfo, BOOL, (ULONG, UCHAR*, USHORT&))                                                               \
    X(NvramReadTokenBitArray, BOOL, (ULONG, USHORT*, USHORT&))                                                         \
    X(NvramReadTokenByteString, BOOL, (ULONG, UCHAR*, USHORT, USHORT&))                                                \
    X(NvramWriteTokenBitArray, BOOL, (ULONG, USHORT, USHORT&))                                                         \
    X(LoadNVRamDefaults, BOOL, (short unsigned int, USHORT&))                                                          \
    X(GetBootOrder, BOOL, (BYTE, BAPI_BOOT_LIST*, USHORT&))                                                            \
    X(SetBootOrder, BOOL, (BYTE, BAPI_BOOT_LIST&, USHORT&))                                                            \
    X(GetNVETable, BOOL, (UCHAR*, ULONG, USHORT&))                                                                     \
    X(GetOemDataInfo, BOOL, (ULONG*, ULONG*, USHORT&))                                                                 \
    X(OemDataRead, BOOL, (UCHAR*, ULONG, USHORT&))                                                                     \
    X(OemDataWrite, BOOL, (UCHAR*, ULONG, ULONG, USHORT&))                                                             \
    X(GetTXTStatus, BOOL, (TXT_STATUS&, USHORT&))                                                                      \
    X(Get0WattManageabilityIntervall, BOOL, (unsigned int, BIOS_API_0WATT*, USHORT&))                                  \
    X(Set0WattManageabilityIntervall, BOOL, (unsigned int, BIOS_API_0WATT*, USHORT&))                                  \
    X(Get0WattDeviceInformation, BOOL, (BIOS_API_0WATT_GDI*, USHORT&))

// PFN_KYBBAPI_<name>: the type of each entry point.
#define KYBBAPI_PFN(name, result, params) typedef result(*PFN_KYBBAPI_##name) params;
// Init, for example, becomes typedef BOOL(*PFN_KYBBAPI_Init)(). A symbol found by its plain name
// carries no type, so a caller has to cast it to the matching pointer type, as the tests do with
// PFN_KYBBAPI_ImageInfoGet. Some parameters are C++ references or a std::list, so both sides of
// such a call need the same C++ ABI and list layout, not just the same names.
KYBBAPI_ENTRY_POINTS(KYBBAPI_PFN)
#undef KYBBAPI_PFN
