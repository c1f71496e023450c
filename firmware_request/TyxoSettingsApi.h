// Types of the firmware's settings API (category 2): status values, the
// namespace of value types, the entry request layouts and the process-wide
// settings response size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CString.h"
#include "tyxostruct.h"

typedef uint32_t DS_Status_T;
enum : DS_Status_T {
    DS_StatusSuccess = 0x0001,
    DS_StatusBIOSServiceNotSupported = 0x0100,
    DS_StatusVersionNotSupported = 0x0101,
    DS_StatusBufferTooSmall = 0x0102,
    DS_StatusFunctionNotSupported = 0x0103,
    DS_StatusSetupItemIDUnknown = 0x0104,
    DS_StatusUnexpectedDataInRequestBuffer = 0x0105,
    DS_StatusChecksumUpdateFailed = 0x0106,
    DS_StatusItemReadonly = 0x0107,
    DS_StatusItemNotChangeable = 0x0108,
    DS_StatusTypeNotSupported = 0x010A,
    DS_StatusBusy = 0x0200,
    DS_StatusPasswordInvalid = 0x0300,
    DS_StatusSmartcardProtected = 0x0301,
    DS_StatusKestrelonProtected = 0x0302,
    DS_StatusInsufficientRights = 0x0303,
    DS_StatusInterfaceBlocked = 0x0304,
    DS_StatusAssignSetupPasswordFirst = 0x0305,
    DS_StatusMediaAccessFailed = 0x0400,
    DS_StatusInternalError = 0x7FFF0000,
    DS_StatusTyxoDriverNotFound = 0x7FFF0001,
    DS_StatusHardwareNotSupportedByThisDLL = 0x7FFF0002,
    DS_StatusPasswordTooLong = 0x7FFF0003,
    DS_StatusIllegalCharacterInPassword = 0x7FFF0004,
    DS_StatusInvalidParameter = 0x7FFF0005,
    DS_StatusNotAPossibleSetting = 0x7FFF0006,
    DS_StatusHDDPasswordInvalid = 0x7FFF0007,
    DS_StatusHDDNrInvalid = 0x7FFF0009,
    DS_StatusUndefined = 0xDEADBEEF,
};

// Size of the response buffers of the settings reads, shared by every client object.
extern uint32_t g_SettingsOutSize;

namespace TYXO_SettingsAPI {

typedef uint16_t SetupRights_T;
enum : SetupRights_T { SetupRightsNotProtectedOnly = 1, SetupRightsSystemUser = 2, SetupRightsSetupSupervisor = 3 };
typedef uint32_t PasswordEncoding_T;
enum : PasswordEncoding_T { PasswordEncodingNone = 0, PasswordEncodingScancode = 1, PasswordEncodingUtf16 = 2 };
typedef uint16_t StoringPolicy_T;
typedef uint16_t BootOrderType_T;
typedef uint16_t SetupItemType_T;
typedef uint16_t SetupItemChange_T;
typedef uint16_t E_WHICHDEFAULTS;
typedef uint16_t PasswordType_T;
typedef uint16_t HDPasswordType_T;
typedef uint16_t PasswordTypeV3_T;
typedef uint32_t SetupItemProperties_T;
typedef uint16_t AppliedSetupRights_T;
typedef uint8_t DeviceProperties_T;

#pragma pack(push, 1)
struct BootDeviceEntry_T {
    uint8_t ucPriority;  // 1 = first
    uint8_t ucDevice;
};
struct BootDeviceEntryXP_T {
    uint8_t ucPriority;
    uint8_t ucProperties;
    uint8_t ucType;
};
// The settings-API information record of the information response, from offset 32.
struct SettingsApiInfo_T {
    uint8_t aucInfo[40];
};
#pragma pack(pop)

struct SetupItemSettings_T {
    uint16_t usLength;
    void* pValue;  // may be null when only the length is wanted
};

bool IsValidStructureVersion(uint16_t usVersion);
bool isSetupItemValyeTypeValid(uint8_t ucType);
bool isSetupItemValyeTypeValidWithStructureVersion(uint8_t ucType, uint8_t ucVersion);
uint16_t AdjustSetupItemValueType(E_WHICHDEFAULTS eWhich);

}  // namespace TYXO_SettingsAPI

static_assert(sizeof(TYXO_SettingsAPI::BootDeviceEntryXP_T) == 3 && sizeof(TYXO_SettingsAPI::SettingsApiInfo_T) == 40,
              "settings value types");

#pragma pack(push, 1)
// Entry with password, version 1: scan codes and their 0 follow at 42.
typedef struct tagTyxoSettingsEnterV1 {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usSetupRights;
    uint16_t usPasswordLength;  // scan codes plus the terminating 0
} TYXO_SETTINGS_ENTER_V1;

// Entry with password, version 2: the password bytes follow at 43.
typedef struct tagTyxoSettingsEnterV2 {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usSetupRights;
    uint8_t ucEncoding;
    uint16_t usPasswordLength;  // bytes
} TYXO_SETTINGS_ENTER_V2;

typedef struct tagTyxoSettingsEnterResponse {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usReserved;
    uint8_t ucEncoding;  // version 2: the encoding the firmware uses
} TYXO_SETTINGS_ENTER_RESPONSE;
#pragma pack(pop)

static_assert(sizeof(TYXO_SETTINGS_ENTER_V1) == 42 && offsetof(TYXO_SETTINGS_ENTER_V1, usPasswordLength) == 40,
              "entry version 1");
static_assert(sizeof(TYXO_SETTINGS_ENTER_V2) == 43 && offsetof(TYXO_SETTINGS_ENTER_V2, usPasswordLength) == 41,
              "entry version 2");
static_assert(sizeof(TYXO_SETTINGS_ENTER_RESPONSE) == 41 && offsetof(TYXO_SETTINGS_ENTER_RESPONSE, ucEncoding) == 40,
              "entry response");

// Where a request carries password bytes: the range [offset, end of request)
// that every dump of it masks; false when it carries none.
bool TyxoPasswordRange(const void* pRequest, uint32_t ulSize, int& nOffset, int& nLength);

// Text view of a descriptor of versions 1 to 3, which the caller keeps alive.
class CTyxoBiosSetupItemDescr {
public:
    explicit CTyxoBiosSetupItemDescr(const tagTyxoBiosSetupItemDescr& descr) : m_pDescr(&descr) {}
    const char* Type2Str() const;
    const char* ChangeActive2Str() const;
    const char* ValidityArea2Str(CString& out) const;

private:
    const tagTyxoBiosSetupItemDescr* m_pDescr;
};
