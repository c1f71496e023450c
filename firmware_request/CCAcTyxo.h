// Client of the firmware request driver: request transport, the one open
// session, the category probe and the record of the last firmware status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "CEfiGuid.h"
#include "CFlashImageInfo.h"
#include "CString.h"
#include "TyxoBootOrder.h"
#include "TyxoPassword.h"
#include "TyxoSettingsApi.h"
#include "TyxoSetupItem.h"
#include "TyxoStructs.h"
#include "TyxoTransaction.h"

class CSystemData;
class CCTyxoSettingsGenericItem;

class CCAcTyxo {
public:
    CCAcTyxo();
    virtual ~CCAcTyxo();

    CCAcTyxo(const CCAcTyxo&) = delete;
    CCAcTyxo& operator=(const CCAcTyxo&) = delete;

    bool Prepare();
    bool Cleanup();
    bool CheckHardwarePresent();
    bool DriverVersionGet();
    bool TyxoVersionGet();

    // The one transport call: 0, or the errno of the failed ioctl. *pulReturned
    // receives the response length that the driver produced (0 when it wrote none).
    int DeviceIoControl(uint32_t ulIoCtl, void* pIn, uint32_t ulInSize, void* pOut, uint32_t ulOutSize,
                        uint32_t* pulReturned);

    bool CheckServiceAvailable(uint16_t usCategory, TYXO_SERVICE_API_INFORMATION& info);
    bool CheckServiceAvailable(uint16_t usCategory);
    bool CheckServiceAvailable(uint16_t usCategory, uint32_t& ulResponseBufferSize);
    // (major << 8) | minor of the service-API information of the last probe.
    uint16_t ServiceCategoryVersionGet() const { return ServiceCategoryVersionGet(m.ServiceApiInfo); }
    static uint16_t ServiceCategoryVersionGet(const TYXO_SERVICE_API_INFORMATION& info)
    {
        return static_cast<uint16_t>(info.ucVersionMajor << 8 | info.ucVersionMinor);
    }

    bool Enter(uint16_t usCategory, uint32_t ulResponseBufferSize);
    bool EnterUefi(uint16_t usCategory, uint32_t ulResponseBufferSize);
    bool Exit();
    bool ExitUefi();
    uint32_t ExitBiosSetup();
    uint32_t ExitNvramServices();

    uint32_t SettingsApiInfoGet(SETTINGS_API_INFO& info);
    uint16_t SettingsApiVersionGet();

    void ResponseBufferSizeSet(uint32_t ulSize) { m.ulResponseBufferSize = ulSize; }
    uint32_t ResponseBufferSizeGet() const { return m.ulResponseBufferSize; }

    void pushTyxoErrorResult(const tagTyxoHeaderUefi& hdr);
    void pushTyxoErrorResult(const tagTyxoHeader& hdr);
    void pushTyxoErrorResult(const tagTyxoHeaderSystemLockAPI& hdr);
    void pushTyxoErrorResult(const tagTyxoHeaderSettingsAPI& hdr);
    void pushTyxoErrorResult(const tagTyxoHeaderNvramServices& hdr);

    static bool IsValidStructureVersion(uint16_t usVersion);

    static const char* ServiceCategory2Str(uint16_t usCode);
    static const char* StatusCode2Str(uint16_t usCode);
    static const char* ErrorCode2Str(uint16_t usCode);
    static const char* UefiErrorCode2Str(uint16_t usCode);
    static const char* UefiProgressCode2Str(uint16_t usCode);
    static uint16_t ErrorCode2Ret(uint16_t usCode);
    static const char* Encoding2Str(uint16_t usCode);
    static const char* BiosRomType2Str(uint16_t usCode);
    // Name of a setup item id; "<unknown>" above 192.
    static const char* BIOSSetupItemId2Str(uint16_t usId);

    // Legacy flash (category 3).
    bool FlashImageInfoGet(CFlashImageInfo& info);
    bool FlashArchive(uint8_t* pucBuffer, uint32_t ulLength);
    bool FlashUpdatePassImage(uint8_t* pucData, uint32_t ulSize);
    bool FlashUpdateBlock(uint32_t ulBlock);
    // UEFI flash (category 0x8203).
    bool FlashImageInfoGetUefi(uint8_t*& pucData, uint32_t& ulSize);
    bool FlashImageInfoGetUefi(PFLASH_INFO_UEFI pInfo, uint32_t ulResponseBufferSize);
    bool FlashArchiveUefi(uint8_t* pucBuffer, uint32_t ulLength);
    // Parts as (type, data, u32 size) groups ended by type 0: (1, image, size, 2, patches, size, 0).
    // unsigned: va_start is undefined after a parameter that promotes (uint16_t).
    bool FlashUpdatePassImageUefi(unsigned usType, ...);
    bool FlashUpdateBlockUefi(bool fAbort, bool fMicrocodeUpdate, bool fForceRuntimeFlash, bool& fContinue,
                              uint16_t& usCompletion, uint16_t& usProgressState);

    // Settings API (category 2).
    // Sends one settings request; the firmware's error code (status 4 as 0x0100), or
    // failStatus when the ioctl fails or the answer's size is outside 30 to ulResponseSize.
    DS_Status_T DO_MY_IOCTL(void* pRequest, uint32_t ulRequestSize, void* pResponse, uint32_t ulResponseSize,
                            DS_Status_T failStatus, uint32_t* pulReturned = nullptr);
    static int Ascii2Scancode(uint8_t* pucOut, char* pszText, uint32_t ulLength);
    static int Ascii2Scancode(char* pszOut, const char* pszText, uint32_t ulLength);
    // UTF-16 units of a password, one per byte of the text (sign-extended), then a 0 unit;
    // returns the unit count with the 0, or 0 for an empty text. pusOut may be null.
    static int Ascii2Utf16(uint16_t* pusOut, const char* pszText);
    static uint16_t MaskStoringPolicy(TYXO_SettingsAPI::StoringPolicy_T policy);
    static const char* DS_Status2Str(DS_Status_T status);
    static const char* TyxoErrorCode2Str(uint16_t usCode);

    DS_Status_T DS_SettingsApiInfo(TYXO_SettingsAPI::SettingsApiInfo_T* pInfo);
    bool DS_Probe();
    DS_Status_T DS_EnterWithPassword(TYXO_SettingsAPI::SetupRights_T rights, char* pszPassword);
    DS_Status_T DS_EnterWithPasswordV2(TYXO_SettingsAPI::SetupRights_T rights,
                                       TYXO_SettingsAPI::PasswordEncoding_T* pEncoding, char* pszPassword);
    uint32_t EnterBiosSetupWithPasswordV1(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights);
    DS_Status_T DS_ConnectedFromOutsideSet(uint32_t ulOutSize, uint32_t ulTransactionHandle);

    // System data access (0x8000) and system and product information (0x8001).
    static uint32_t AccessKeyFind(uint32_t ulDataId);
    bool SystemDataInfoItemGet(uint32_t ulDataId, uint32_t ulAccessKey, PSYSTEM_DATA_INFO pInfo);
    bool SystemDataRead(uint32_t ulDataId, uint8_t* pData, uint32_t ulSize);
    bool SystemDataWrite(uint32_t ulDataId, const uint8_t* pData, uint32_t ulSize);
    bool SystemDataEnumerate(uint32_t ulAccessKey, std::set<uint32_t>& ids);
    bool SystemDataInfoGet(CSystemData& list);
    // The item information of the user logo; pData (new[]) and nSize receive the
    // information bytes of the answer.
    bool SystemDataLogoGet(SYSTEM_DATA_LOGO_HEADER& header, uint8_t*& pData, size_t& nSize);
    uint32_t QVSystemDataRead(uint32_t ulDataId, std::vector<uint8_t>& data);
    bool SystemAndProductInfoGet(PTYXO_SYS_N_PRODUCT_INFO pInfo);
    static bool SystemAndProductInfo2Str(PTYXO_SYS_N_PRODUCT_INFO pInfo, CString& csOut);
    bool MessageIndicatorSet();

    // System lock (4), the permission-data challenge (2), wake on RTC (0x8001), zero watt (0x8207).
    uint32_t EnterSystemLock(uint32_t ulResponseBufferSize);
    uint32_t GetSystemlockStatus(uint8_t& ucApiVersion, bool& bInstalled, bool& bActivated);
    uint32_t ExitSystemLock();
    int GetEncryptedRndNumber(uint8_t* pCid, uint16_t usLength, PTYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER pOut);
    int CheckPermissionData(uint8_t* pData, uint16_t usLength, uint32_t ulTransactionHandle,
                            uint32_t ulResponseBufferSize);
    int WakupOnRtcGet(uint16_t usStructureVersion, PTYXO_WAKE_ON_RTC_GET pOut);
    int WakeupOnRtcSet(uint16_t usStructureVersion, PTYXO_WAKE_ON_RTC_SET pIn);
    bool GetZeroWattDeviceInfo(PTYXO_ZEROWATT_DEVICE_INFO pOut);
    bool GetZeroWattManageabilityIntervals(PTYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS pOut,
                                           CZeroWattIntervalsVector& intervals);
    bool SetZeroWattManageabilityIntervals(PTYXO_ZEROWATT_COMMON pOut, uint8_t ucFeature,
                                           CZeroWattIntervalsVector& intervals);

    // NVRAM services (7); results are module return codes.
    uint32_t EnterNvramServicesWithPassword(uint8_t* pPassword, uint32_t ulLength, uint16_t usRights);
    uint32_t EnterNvramServicesWithPasswordV2(uint8_t* pPassword, uint32_t ulLength, uint16_t usRights,
                                              uint8_t ucEncoding);
    uint32_t GetNvramVariables(uint16_t usVariablePolicy, uint8_t* pData, uint32_t ulImageSize,
                               uint32_t& ulUsedImageSize, uint16_t usStructureVersion, uint8_t* pExcludeInclude,
                               uint32_t ulExcludeIncludeSize);
    uint32_t SetNvramVariables(uint16_t usStoringPolicy, uint16_t usVariablePolicy, uint8_t* pHead,
                               uint32_t ulHeadSize, uint8_t* pData, uint32_t ulDataSize, uint16_t usStructureVersion,
                               uint8_t* pExcludeInclude, uint32_t ulExcludeIncludeSize);

    // Setup entry with password and the BIOS and hard-disk passwords (category 2);
    // results are module return codes.
    uint32_t EnterBiosSetupWithPassword(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights,
                                        E_PASSWORD_ENCODING& encoding);
    uint32_t EnterBiosSetupWithPasswordV2(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights,
                                          E_PASSWORD_ENCODING& encoding);
    uint32_t GetPasswordProperties(E_PASSWORD_TYPE_V2 type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                   TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                   uint32_t& ulMaxLength);
    uint32_t GetHDPasswordProperties(E_HDD_PASSWORD_TYPE_V2 hdType, uint32_t ulDriveNumber,
                                     TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                     TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                     uint32_t& ulMaxLength);
    uint32_t GetPasswordPropertiesV2(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType, uint32_t ulDriveNumber,
                                     TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                     TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                     uint32_t& ulMaxLength);
    uint32_t GetPasswordPropertiesV3(CTyxoPasswordProperties& props, TYXO_BIOS_SETUP_STORING_POLICY& policy);
    uint32_t SetPasswordV1(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V2 type);
    uint32_t SetPasswordV2(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V2 type,
                           E_HDD_PASSWORD_TYPE_V2 hdType, uint16_t usDriveNumber);
    uint32_t SetPasswordV3(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V3 type, uint16_t usDriveNumber);
    uint32_t SetPassword(E_PASSWORD_TYPE_V2 type, TYXO_BIOS_SETUP_STORING_POLICY& policy, const char* pszOld,
                         uint32_t ulOldLength, const char* pszNew, uint32_t ulNewLength);
    uint32_t SetPasswordV2Raw(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType, uint16_t usDriveNumber,
                              const TYXO_BIOS_SETUP_STORING_POLICY& policy, const char* pszOld, const char* pszNew);
    uint32_t SetPasswordV3Raw(E_PASSWORD_TYPE_V3 type, uint16_t usDriveNumber, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                              const char* pszOld, const char* pszNew, E_PASSWORD_ENCODING encoding);
    uint32_t SetHDPassword(uint32_t ulDriveNumber, uint32_t ulHdType, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                           uint8_t* pucOld, uint32_t ulOldLength, uint8_t* pucNew, uint32_t ulNewLength);

    // DS_ operations of an open settings session (category 2).
    DS_Status_T DS_GetBootOrder(TYXO_SettingsAPI::BootOrderType_T type, TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                TYXO_SettingsAPI::SetupItemProperties_T* pProperties, uint32_t* pulCount,
                                TYXO_SettingsAPI::BootDeviceEntry_T* pEntries);
    DS_Status_T DS_SetBootOrder(TYXO_SettingsAPI::BootOrderType_T type, TYXO_SettingsAPI::StoringPolicy_T policy,
                                uint32_t ulCount, TYXO_SettingsAPI::BootDeviceEntry_T* pEntries);
    DS_Status_T DS_GetBootOrderXP(TYXO_SettingsAPI::BootOrderType_T type, TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                  TYXO_SettingsAPI::SetupItemProperties_T* pProperties, uint32_t* pulCount,
                                  TYXO_SettingsAPI::DeviceProperties_T* pDeviceProperties,
                                  TYXO_SettingsAPI::BootDeviceEntryXP_T* pEntries);
    // Sorts the caller's entries in place by priority.
    DS_Status_T DS_SetBootOrderXP(TYXO_SettingsAPI::BootOrderType_T type, TYXO_SettingsAPI::StoringPolicy_T policy,
                                  uint32_t ulCount, TYXO_SettingsAPI::BootDeviceEntryXP_T* pEntries);
    DS_Status_T DS_GetPasswordProperties(TYXO_SettingsAPI::PasswordType_T type,
                                         TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                         TYXO_SettingsAPI::SetupItemProperties_T* pProperties, uint32_t* pulMinLength,
                                         uint32_t* pulMaxLength);
    DS_Status_T DS_GetPasswordPropertiesV2(TYXO_SettingsAPI::PasswordType_T type,
                                           TYXO_SettingsAPI::HDPasswordType_T hdType, uint16_t usDriveNumber,
                                           TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                           TYXO_SettingsAPI::SetupItemProperties_T* pProperties,
                                           uint32_t* pulMinLength, uint32_t* pulMaxLength);
    // The three strings are new arrays that the caller frees with delete[].
    DS_Status_T DS_GetPasswordPropertiesV3(TYXO_SettingsAPI::PasswordTypeV3_T type, uint16_t usDriveNumber,
                                           TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                           TYXO_SettingsAPI::SetupItemProperties_T* pProperties,
                                           uint32_t* pulMinLength, uint32_t* pulMaxLength,
                                           TYXO_SettingsAPI::PasswordEncoding_T* pEncoding, char** ppszKeyboardLayout,
                                           char** ppszActualKeyboardLayout, char** ppszSupportedCharacters);
    DS_Status_T DS_SetPassword(TYXO_SettingsAPI::PasswordType_T type, TYXO_SettingsAPI::StoringPolicy_T policy,
                               char* pszOld, char* pszNew);
    DS_Status_T DS_SetPasswordV2(TYXO_SettingsAPI::PasswordType_T type, TYXO_SettingsAPI::HDPasswordType_T hdType,
                                 uint16_t usDriveNumber, TYXO_SettingsAPI::StoringPolicy_T policy, char* pszOld,
                                 char* pszNew);
    DS_Status_T DS_SetPasswordV3(TYXO_SettingsAPI::PasswordTypeV3_T type, TYXO_SettingsAPI::StoringPolicy_T policy,
                                 uint16_t usDriveNumber, TYXO_SettingsAPI::PasswordEncoding_T encoding, char* pszOld,
                                 char* pszNew);
    // A non-zero usLength of a value given on entry is the room of its buffer.
    DS_Status_T DS_GetSetupItem(uint32_t ulItemId, TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                TYXO_SettingsAPI::SetupItemProperties_T* pProperties,
                                TYXO_SettingsAPI::SetupItemChange_T* pChangeActive,
                                TYXO_SettingsAPI::SetupItemType_T* pType, uint32_t* pulMinimum, uint32_t* pulMaximum,
                                TYXO_SettingsAPI::SetupItemSettings_T* pDefault,
                                TYXO_SettingsAPI::SetupItemSettings_T* pCurrent,
                                TYXO_SettingsAPI::SetupItemSettings_T* pPossible);
    DS_Status_T DS_SetSetupItem(uint32_t ulItemId, TYXO_SettingsAPI::StoringPolicy_T policy,
                                TYXO_SettingsAPI::SetupItemType_T type, TYXO_SettingsAPI::SetupItemSettings_T* pValue);
    DS_Status_T DS_GetBIOSDefaultsProperties(TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                             TYXO_SettingsAPI::SetupItemProperties_T* pProperties,
                                             TYXO_SettingsAPI::E_WHICHDEFAULTS which);
    DS_Status_T DS_SetBIOSDefaults(TYXO_SettingsAPI::StoringPolicy_T policy, TYXO_SettingsAPI::E_WHICHDEFAULTS which);
    DS_Status_T DS_GetSaveBIOSToDefaultsProperties(TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                                   TYXO_SettingsAPI::SetupItemProperties_T* pProperties,
                                                   TYXO_SettingsAPI::AppliedSetupRights_T* pRights,
                                                   TYXO_SettingsAPI::E_WHICHDEFAULTS which);
    DS_Status_T DS_SaveBIOSToDefaults(TYXO_SettingsAPI::StoringPolicy_T policy, TYXO_SettingsAPI::E_WHICHDEFAULTS which);
    static void TraceBIOSItemSettings(uint16_t usType, const char* pszName, void* pSetting, uint8_t* pEnd);

    // Generic setting records (category 2); DS_Status_T values, 0xDEADBEEF for a transport failure.
    uint32_t GetBIOSSetupGenericItemV2(CCTyxoSettingsGenericItem& item);
    uint32_t SetBIOSSetupGenericItemV2(CCTyxoSettingsGenericItem& item, PEFI_GUID pGuid);

    // Boot orders (category 2): 0 success, 1 failure, 98 allocation failure; the UEFI set also
    // 3 for missing setup rights. The arrays of the legacy and XP reads are the caller's (delete[]).
    uint32_t GetBootOrder(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                          TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulCount,
                          TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY*& pEntries);
    uint32_t GetBootOrderXp(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                            TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMaxDevices,
                            TYXO_BIOS_SETUP_DEVICE_PROPERTIES& deviceProperties, uint32_t& ulCount,
                            TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP*& pEntries);
    uint32_t SetBootOrder(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                          uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* pEntries);
    uint32_t SetBootOrderXp(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                            uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pEntries);
    uint32_t UefiGetBootOrder(uint8_t ucType, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                              TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, std::vector<uint32_t>& uniqueIds,
                              std::vector<uint16_t>& priorities, std::vector<uint16_t>& attributes);
    uint32_t UefiGetBootEntryInfo(uint32_t ulUniqueId, uint16_t* pusDescription, uint32_t ulDescriptionSize,
                                  char* pszDevicePath, uint32_t ulDevicePathSize);
    uint32_t UefiSetBootOrder(uint8_t ucType, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                              const std::vector<uint32_t>& uniqueIds, const std::vector<uint16_t>& priorities,
                              const std::vector<uint16_t>& attributes);
    static const char* DeviceProperties2String(const TYXO_BIOS_SETUP_DEVICE_PROPERTIES& properties, CString& out);
    static void TrcOutBootDeviceEntriesXp(uint32_t ulLevel, const char* pszFunction, const char* pszKind,
                                          uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pEntries);

    // Setup items and BIOS defaults (category 2). The plain operations give 0 or 1 (the get
    // also ErrorCode2Ret of a firmware error); the extended get gives DS_Status_T values.
    uint32_t GetBIOSDefaultsProperties(TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties,
                                       TYXO_BIOS_SETUP_STORING_POLICY& policy, uint8_t ucValueType);
    uint32_t SetBIOSDefaults(const TYXO_BIOS_SETUP_STORING_POLICY& policy);
    uint32_t GetBIOSSetupItem(uint16_t usSetupItemID, uint8_t ucSetupItemValueType,
                              TYXO_BIOS_SETUP_ITEM_DESCR* pDescr, uint8_t* pData, uint32_t ulSzData);
    uint32_t GetBIOSSetupItemEnum(uint16_t usSetupItemID, uint8_t ucSetupItemValueType, uint16_t& usDefault,
                                  uint16_t& usCurrent, std::vector<uint16_t>& arPossible,
                                  TYXO_BIOS_SETUP_ITEM_DESCR* pDescr);
    uint32_t SetBIOSSetupItemV1(uint16_t usSetupItemID, uint8_t ucSetupItemValueType, uint16_t usStoringPolicy,
                                uint8_t* pData, uint16_t usSzData);
    uint32_t SetBIOSSetupItemV2(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                const TYXO_BIOS_SETUP_STORING_POLICY& usStoringPolicy, void* pData, uint16_t usSzData);
    uint32_t SetBIOSSetupItemEnum(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                  const TYXO_BIOS_SETUP_STORING_POLICY& policy, void* pData, uint16_t usSzData);
    uint32_t SetBIOSSetupItemEnum(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                  const TYXO_BIOS_SETUP_STORING_POLICY& policy, uint16_t& us);
    // Falls back from version 4 to 3 to 1 on 0x101 and reports the version that answered.
    uint32_t GetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t& usStructureVersion, uint8_t ucValueType,
                                TYXO_SettingsAPI::SetupItemDescriptor& descr, std::vector<uint8_t>& value,
                                std::vector<uint8_t>& possible);
    uint32_t SetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t usStructureVersion, uint8_t ucValueType,
                                const TYXO_SettingsAPI::SetupItemDescriptor& descr,
                                const std::vector<uint8_t>& NewValue);
    uint32_t SetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t usStructureVersion, uint8_t ucValueType,
                                const TYXO_BIOS_SETUP_STORING_POLICY& policy, const std::vector<uint8_t>& NewValue);
    // The header words and the version-4 descriptor of a get answer of at least 70 bytes.
    static void traceOutTyxoRespGetBIOSSetupItemV4(ULONG ulLevel, const uint8_t* pResponse);

    // Members in their fixed order; the module's hardware object reads the last status.
    struct Members {
        uint32_t ulTyxoVersion;
        uint32_t ulDriverVersion;
        uint32_t ulHardwarePresent;
        uint16_t usServiceCategory;  // 0: no session
        uint32_t ulTransactionHandle;
        uint16_t usLastGeneralStatus;
        uint16_t usLastErrorCode;
        uint16_t usLastProgressCode;
        uint8_t* pucFlashUpdateBuff;  // owned, new[]
        uint32_t ulFlashUpdateBuffSz;
        union {
            TYXO_SERVICE_API_INFORMATION ServiceApiInfo;
            uint32_t ulResponseBufferSize;  // the session's response buffer size
        };
        SETTINGS_API_INFO SettingsApiInfo;
        E_PASSWORD_ENCODING ePasswordEncoding;  // of the last setup entry
        uint32_t ulSettingsResponseBufferSize;  // from the last category-2 probe of a setup entry or set
    } m;
    int m_fdTyxo;

protected:
    // The one transaction of every request: dumps the request, sends it, and checks
    // the answer in this order: ioctl result, produced length, length word, status
    // (recording and tracing a firmware failure), data size; the answer is dumped
    // where the rules say. Every operation fills its request, calls this, reads the answer.
    ETyxoResult Transact(TyxoExchange& x, const TyxoRules& r);
    // Records and traces a firmware failure as the rules say (for answers whose
    // success the operation decides itself).
    void FirmwareFailure(const char* pszSignature, const TyxoRules& r, const tagTyxoHeaderUefi& head);
    void FirmwareFailure(const char* pszSignature, const tagTyxoHeader& hdr, TyxoRules::Text eText,
                         TyxoRules::Record eRecord = TyxoRules::RECORD_NONE);
    // The legacy head of an answer, zero where it did not arrive.
    static tagTyxoHeader AnswerHead(const std::vector<uint8_t>& resp);
    static void TraceDump(const char* pszSignature, const TyxoDump& d, const void* pData, uint32_t ulWhole,
                          uint32_t ulReturned);
    // Session check of a category operation: false (and traced) when another category is open.
    bool SessionCheck(const char* pszSignature, uint16_t usRequired) const;
    // Size check of an answer: the produced length must lie within the response
    // buffer and cover the ulNeeded bytes that the operation reads. For the UEFI
    // system-data categories the driver counts only the data after the 46-byte head.
    // The produced length is ulNeeded (fExact) or at least ulNeeded; traced otherwise.
    static bool AnswerLength(const char* pszSignature, uint32_t ulReturned, uint32_t ulNeeded, bool fExact);
    static bool ReturnedSizeValid(const char* pszSignature, uint16_t usCategory, uint32_t ulReturned,
                                  uint32_t ulOutSize, uint32_t ulNeeded);
    // Level-4 dump, cut at 1024 bytes (the title then says so).
    static void DumpBuffer(const char* pszSignature, const char* pszTitle, const void* pData, uint32_t ulSize);
    static void TraceIoctlFailure(const char* pszSignature, int nIoctlStatus, unsigned uLevel = 1);
    void ClearLastStatus();

private:
    // Both NVRAM entries; usVersion 1 or 2 (with the encoding byte).
    uint32_t NvramEnter(const char* pszSig, uint8_t* pPassword, uint32_t ulLength, uint16_t usRights,
                        uint16_t usVersion, uint8_t ucEncoding);
    bool NvramSessionCheck(const char* pszSig) const;
    static void TracePasswordRules(const char* pszSig, TYXO_BIOS_SETUP_STORING_POLICY policy,
                                   TYXO_BIOS_SETUP_ITEM_PROPERTIES properties, uint32_t ulMin, uint32_t ulMax);
    uint32_t SetPasswordChecked(const char* pszSig, const char* pszOld, const char* pszNew, uint32_t ulMin,
                                uint32_t ulMax, const std::function<uint32_t(const char*, const char*)>& set);
    DS_Status_T DsPasswordPropertiesCall(std::vector<uint8_t>& req, std::vector<uint8_t>& resp,
                                         TYXO_SettingsAPI::StoringPolicy_T* pPolicy,
                                         TYXO_SettingsAPI::SetupItemProperties_T* pProperties, uint32_t* pulMin,
                                         uint32_t* pulMax, bool fDumps, uint32_t* pulReturned = nullptr);
    DS_Status_T DsSetPasswordCall(const char* pszSig, uint16_t usVersion, size_t nHead, uint32_t ulEncoding,
                                  const char* pszOld, const char* pszNew,
                                  const std::function<void(std::vector<uint8_t>&)>& fill);
    static DS_Status_T ValueBlocks(const char* pszSig, const std::vector<uint8_t>& r, std::vector<uint8_t>& value,
                                   std::vector<uint8_t>& possible, uint16_t usLastError);
};

// Text of the head of a UEFI-form request or response.
const char* TyxoRequestUefi2Str(tagTyxoRequestUefi* p, CString& out);
// 8-bit wrapping sum of the bytes.
uint8_t MscCheckSum8(const void* pData, uint32_t ulSize);
