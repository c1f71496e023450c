// The module's way to the machine: starts and stops the kernel drivers through the
// driver control script, owns the firmware request client and interprets the
// firmware's flash information.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "CString.h"
#include "CUefiBiosAndBoardInfo.h"
#include "CZoltTrace.h"
#include "ModuleHardware.h"
#include "Ovk1000Types.h"

#include "CCAcTyxoService08.h"
#include "CSystemData.h"
#include "CTyxoUefiFlashInfo.h"
#include "TyxoSettingsApi.h"

// System-data item of the user logo; its buffer is the item size + 29 bytes.
enum : uint32_t {
    HW_USER_LOGO_ID = 0x203,
    HW_USER_LOGO_SLACK = 29,
    HW_USER_LOGO_MAX_SIZE = 16u * 1024 * 1024,
};

class CHardware : public CModuleHardware {
public:
    // DS status of an entry whose password encoding the firmware does not take.
    static constexpr DS_Status_T DS_ENCODING_SCHEME_NOT_SUPPORTED = 0x0109;

    CHardware();
    virtual ~CHardware();
    CHardware(const CHardware&) = delete;
    CHardware& operator=(const CHardware&) = delete;

    bool Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile, const char* pszSharedObjPath);
    void Cleanup();
    bool kernelModulesControl(E_DEVICE_COMMAND eCommand);
    void ReportAnEvent(int nSeverity, int nEventId, const char* pszArgument);

    DS_Status_T FlashImageInfoGet(const char* pszPassword);
    bool FlashImageInfoDataCollect();
    bool GetImageInfo(uint32_t& ulFlashSize);
    const char* BiosInfoGet(CString& csOut);
    const char* BoardInfoGet(CString& csOut);
    const char* ManufacturerInfoGet(CString& csOut);
    bool IsDefaultUpdateMechanismTypeCapsulePost() const { return m_eDefaultUpdateMechanismType == eCapsulePost; }
    bool BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                           std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded);
    void GetRestoreSystemConfigurationDataPermissionPolicy(UPDATE_AREAS& ulLevel1Areas,
                                                           UPDATE_AREAS& ulLevel2Areas) const;
    // A restore policy area (bit n) in update-area bits (0x04 << n, n = 0 to 4).
    static void MapConfigurationDataPolicyArea2updateAreas(CONFIGURATION_DATA_POLICY_AREA ulArea,
                                                           UPDATE_AREAS& ulAreas);
    static void ConfigurationDataPolicyArea2updateAreas(CONFIGURATION_DATA_POLICY_AREA ulArea, UPDATE_AREAS& ulAreas)
    {
        MapConfigurationDataPolicyArea2updateAreas(ulArea, ulAreas);
    }

    void SetFlashUpdateConfigurationDataFlags(UPDATE_AREAS ulAreas);
    bool PassMultipleImagesFlashUpdate(uint8_t* pImage, uint32_t ulImageSize, uint8_t* pData, uint32_t ulDataSize);
    bool PassSingleImageConfigurationRestore(uint8_t* pData, uint32_t ulDataSize);
    DS_Status_T UpdateBlockStart(bool fFlashUpdate, E_UPDATE_MECHANISM_TYPE eMechanism, bool fBreakOnMeUpdateError,
                                 const char* pszPassword);
    bool FlashImageUpdateBlockContinue(bool fAbort, bool fTransferDataImage, bool& fContinue,
                                       E_COMPLETION_FLAG& eCompletion, uint16_t& usProgress);
    bool ConfigurationDataUpdateBlockContinue(bool fAbort, bool& fContinue, E_COMPLETION_FLAG& eCompletion,
                                              uint16_t& usProgress);
    DS_Status_T SaveSystemConfigurationData(uint8_t*& pBuffer, uint32_t& ulSize, const char* pszPassword);
    DS_Status_T RetrieveDebugCodeImage(uint8_t*& pBuffer, uint32_t& ulSize, const char* pszPassword);
    DS_Status_T EnterWithPasswordFlashUpdateApiFindLevelAndRetry(const char* pszPassword);
    DS_Status_T EnterWithPasswordFlashUpdateApiRetry(int nLevel, TYXO_SettingsAPI::PasswordEncoding_T& eEncoding,
                                                     const char* pszPassword);
    bool GetLastTyxoStatus(uint16_t& usGeneralStatus, uint16_t& usErrorCode, uint16_t& usProgressCode);
    const char* ExtendedTyxoStatus();
    // Why the last Initialize failed, with the firmware's own status text when it
    // refused; empty after a successful one.
    const char* InitializeFailureText() const { return m_csInitializeFailure; }
    E_LAST_ACTION_STATUS_RESULT LastFlashUpdateStatusGet(CStatusMap& map);
    bool GetUserLogoImage(uint8_t*& pBuffer, uint32_t& ulSize);
    bool SetUserLogoImage(const uint8_t* pData, uint32_t ulSize);

    // The texts of the TYXO accessor's statuses; any other is "unknown error".
    static const char* Status2Str(uint32_t ulStatus)
    {
        return HwStatusText(ulStatus, HW_STATUS_TYXO_WRONG_VERSION + 1);
    }

    // The firmware-independent rules of the methods above, each on its inputs.

    // The level the areas need: 2 when the level-2 permission allows one of them;
    // an area that neither level allows leaves ulUsedAreas (with a warning).
    static int PrivilegeLevelFind(UPDATE_AREAS& ulUsedAreas, UPDATE_AREAS ulLevel1Permission,
                                  UPDATE_AREAS ulLevel2Permission);
    // At most two attempts of enter(level, encoding); usAccepted is the encoding the
    // firmware accepted last and follows the encoding it reports.
    template <class F>
    static DS_Status_T EnterRetry(int nLevel, TYXO_SettingsAPI::PasswordEncoding_T& eEncoding,
                                  TYXO_SettingsAPI::PasswordEncoding_T& eAccepted, F enter);
    // The result and the map entries of a last-action status.
    static E_LAST_ACTION_STATUS_RESULT LastActionStatusEvaluate(const CLastActionStatus& status, CStatusMap& map);
    static bool UserLogoSizeValid(uint32_t ulItemSize) { return ulItemSize <= HW_USER_LOGO_MAX_SIZE; }

    uint32_t m_ulHwStatus;
    uint32_t m_ulBoardId;
    uint32_t m_ulBoardVariantId;
    UEFI_BIOS_ID m_BiosId;
    uint32_t m_ulBiosVendorCreator;
    time_t m_tBiosBuilt;
    bool m_fFlashWriteProtected;
    bool m_fTxtEnabled;
    bool m_fSecureFlashBios;
    CCAcTyxoService08 m_tyxo;
    CTyxoUefiFlashInfo m_TyxoUefiFlashInfo;
    CSystemData m_SystemData;
    TYXO_SettingsAPI::PasswordEncoding_T m_ePasswordEncoding;
    CString m_csBoardIdPrefix;
    CString m_csManufacturer;
    CString m_csBiosInfo;
    CString m_csExtendedUefiStatus;
    CString m_csInitializeFailure;
    E_UPDATE_MECHANISM_TYPE m_eDefaultUpdateMechanismType;
    E_UPDATE_MECHANISM_TYPE m_eDefaultRestoreMechanismType;
    CONFIGURATION_DATA_POLICY m_ConfigurationDataPolicy;
    UPDATE_AREAS m_Level1PermissionAreas;
    UPDATE_AREAS m_Level1DefaultAreas;
    UPDATE_AREAS m_Level2PermissionAreas;
    UPDATE_AREAS m_Level2DefaultAreas;
    UPDATE_AREAS m_usedUpdateAreas;
    CMemBlk m_FlashInfoBlob;
    CUefiBiosAndBoardInfo m_BiosAndBoardInfo;
    CString m_csLogFile;
    CString m_csShell;
    CString m_csVahCtrlScript;
    CString m_csSharedObjPath;

private:
    bool UserLogoItemOpen(SYSTEM_DATA_INFO& info);
    bool FirmwareOpen();
    void FirmwareClose();
};

template <class F>
DS_Status_T CHardware::EnterRetry(int nLevel, TYXO_SettingsAPI::PasswordEncoding_T& eEncoding,
                                  TYXO_SettingsAPI::PasswordEncoding_T& eAccepted, F enter)
{
    DS_Status_T ulStatus = DS_StatusInternalError;
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
        ulStatus = enter(nLevel, eEncoding);
        if (ulStatus == DS_StatusSuccess) {
            eAccepted = eEncoding;
            return ulStatus;
        }
        if (ulStatus == DS_ENCODING_SCHEME_NOT_SUPPORTED && eEncoding != eAccepted) {
            eAccepted = eEncoding;
            continue;
        }
        if (ulStatus == DS_StatusPasswordInvalid) {
            if (eEncoding == eAccepted) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "INVALID PASSWORD");
            } else {
                eAccepted = eEncoding;
            }
            continue;
        }
        return DS_StatusInternalError;
    }
    return ulStatus;
}
