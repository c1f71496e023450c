// Client of the firmware request driver: request transport, the one open
// session, the category probe and the record of the last firmware status.
#pragma once

#include <cstdint>

#include "CFlashImageInfo.h"
#include "CString.h"
#include "TyxoSettingsApi.h"
#include "tyxostruct.h"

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
    bool FlashUpdatePassImageUefi(uint16_t usType, ...);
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
};

// Text of the head of a UEFI-form request or response.
const char* TyxoRequestUefi2Str(tagTyxoRequestUefi* p, CString& out);
// 8-bit wrapping sum of the bytes.
uint8_t MscCheckSum8(const void* pData, uint32_t ulSize);
