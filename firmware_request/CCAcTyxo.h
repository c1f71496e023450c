// Client of the firmware request driver: request transport, the one open
// session, the category probe and the record of the last firmware status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "CString.h"
#include "TyxoSettingsApi.h"
#include "tyxostruct.h"

class CSystemData;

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
    } m;
    int m_fdTyxo;

protected:
    // Session check of a category operation: false (and traced) when another category is open.
    bool SessionCheck(const char* pszSignature, uint16_t usRequired) const;
    // Size check of an answer: the produced length must lie within the response
    // buffer and cover the ulNeeded bytes that the operation reads. For the UEFI
    // system-data categories the driver counts only the data after the 46-byte head.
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
};

// Text of the head of a UEFI-form request or response.
const char* TyxoRequestUefi2Str(tagTyxoRequestUefi* p, CString& out);
// 8-bit wrapping sum of the bytes.
uint8_t MscCheckSum8(const void* pData, uint32_t ulSize);
