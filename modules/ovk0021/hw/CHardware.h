// The hardware object of the struct-interface modules: starts and stops the
// kernel drivers through the driver control script, loads the service
// libraries kybdata, kybcmos and kybproc, collects the system identity from
// SMBIOS and the firmware data area and owns the firmware request client.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "CCAcTyxo.h"
#include "CKybData.h"
#include "CSignOnRecord.h"
#include "CString.h"
#include "CSystemData.h"
#include "CTyxoUefiFlashInfo.h"
#include "ModuleHardware.h"
#include "TyxoSysDataStruct.h"

// Event ids of the module's event table.
enum : int {
    HW_EVENT_CANT_START_KERNEL_MODULES = 2012,
    HW_EVENT_CONTROL_SCRIPT_MISSING = 2013,
    HW_EVENT_UNKNOWN_SCRIPT_COMMAND = 2014,
};

// Firmware answers the NVRAM code paths test for.
enum : uint16_t {
    HW_GS_BIOS_ERROR = 2,
    HW_EC_STRUCTURE_VERSION = 0x0101,
    HW_EC_ENCODING = 0x0109,
};

// NVRAM-services password: 11 characters.
const size_t HW_NVRAM_PASSWORD_LENGTH = 11;
// The password form of the module setting when the profile names none.
#define HW_NVRAM_PASSWORD_DEFAULT "Qv0021Nvram"

#pragma pack(push, 1)
struct tagSystemInfo {
    uint16_t wBoardHwConfig;
    uint32_t dwBoardId;
    uint32_t dwBiosId;
    uint32_t dwGtAllowedBiosId;
    char szBiosExt[40];
    uint32_t dwCpuId;
    uint32_t dwPlatformId;
    uint16_t usBiosApiVer;
    uint16_t usMultiProcVer;
    uint32_t dwCpuSig[8];
    uint16_t usDmiVer;
    uint16_t fNvBapiPresent;
    char szFDevName[16];
};
#pragma pack(pop)
static_assert(sizeof(tagSystemInfo) == 118, "system information record");

class CHardware : public tagSystemInfo, public CModuleHardware {
public:
    CHardware();
    virtual ~CHardware();
    CHardware(const CHardware&) = delete;
    CHardware& operator=(const CHardware&) = delete;

    bool Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile, const char* pszSharedObjPath);
    void Cleanup();
    bool KernelModulesControl(E_DEVICE_COMMAND eCommand);
    // The NVRAM-services password, a setting of the module; never traced.
    void NvramPasswordSet(const char* pszPassword);

    bool HardwareAccessCheck();
    bool HardwareTxtCheck();
    bool GetImageInfo(uint32_t& ulFlashSize);
    void ReportAnEvent(int nSeverity, int nEventId, const char* pszArgument);
    bool BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                           std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded);
    bool IsDefaultUpdateMechanismTypeCapsulePost() const { return m_eDefaultUpdateMechanismType == eCapsulePost; }
    bool GetLastTyxoStatus(uint16_t& usGeneralStatus, uint16_t& usErrorCode, uint16_t& usProgressCode);
    const char* ExtendedTyxoStatus();
    static const char* Status2Str(uint32_t ulStatus)
    {
        return HwStatusText(ulStatus, HW_STATUS_CMOS_WRONG_VERSION + 1);
    }

    const char* BiosInfoGet(CString& csOut) const;
    const char* ProductNameGet(CString& csOut) const;
    const char* GetMeFirmwareVersion(CString& csOut) const;
    bool GetDetailInfo2(bool& fChipCard) const;

    bool FlashImageInfoGet();
    bool RetrieveImageUefi(uint8_t* pBuffer, uint32_t ulSize);
    bool PassImageUefi(uint8_t* pBios, uint32_t ulBiosSize, uint8_t* pMcu, uint32_t ulMcuSize);
    bool UpdateBlockUefiStart();
    bool UpdateBlockUefiContinue(bool fAbort, bool fFlag, bool fForceRuntimeFlash, bool& fContinue,
                                 E_COMPLETION_FLAG& eCompletion, uint16_t& usProgressState);
    bool GetNvramImageInfo(uint32_t& ulSize);
    // 0 = done; the buffer (new[]) is null when the read failed.
    uint32_t RetrieveNvramVariables(uint8_t*& pBuffer, uint32_t& ulSize, uint32_t& ulWritten);
    bool WriteNvramVariables(uint16_t usStoring, uint16_t usVariable, uint8_t* pHead, uint32_t ulHeadSize,
                             uint8_t* pData, uint32_t ulDataSize, uint8_t* pExclude, uint32_t ulExcludeSize);
    bool CheckForSetNvramVariablesFunctionV2orHigher();
    E_LAST_ACTION_STATUS_RESULT LastFlashUpdateStatusGet(CStatusMap& map);

    bool GetSystemlockInfo();
    bool SystemAndProductInfoGet();
    bool SignOnRecordFind();
    const char* BiosSignOnShortStringGet() const { return m_SignOnRecord.BiosSignOnShortStringGet(); }
    void UniqueCpuIdCreate();
    void MultiprocessorTable2Str(CString& csOut) const;
    static const char* FlashInfoUefi2Str(const FLASH_INFO_UEFI* pInfo, CString& csOut);

    bool PassNvramImage();
    bool UpdateNvMedia();
    uint32_t UpdateNvChksum() { return 0; }
    uint32_t FlashInfoGet() { return 0; }
    uint32_t OemDataInfoGet() { return 0; }

    // The rules of the methods above on their inputs.
    static E_LAST_ACTION_STATUS_RESULT LastActionStatusEvaluate(const CLastActionStatus& status, CStatusMap& map);

    TYXO_SYS_N_PRODUCT_INFO m_SysAndProductInfo;
    uint32_t m_ulHwStatus;
    CKybData* m_pKybData;
    CCAcTyxo* m_pCCAcTyxo;
    CKybCmos* m_pKybCmos;
    CKybProc* m_pKybProc;
    bool m_fPcLockInstalled;
    CString m_csShell;
    CString m_csVahCtrlScript;
    CString m_csLogFile;
    CString m_csSharedObjPath;
    std::vector<uint32_t> m_arUniqueCpuIds;
    CSystemData m_SystemData;
    bool m_fChipCardInstalled;
    bool m_fFlashMemWriteProtected;
    bool m_fTxTEnabled;
    bool m_fSecureFlash;
    bool m_fNvramSetV2;
    bool m_fRuntimeUpdateSupported;
    CString m_csManufacturer;
    CString m_csProductName;
    CString m_csVersion;
    CString m_csSerialNumber;
    CString m_csBiosInfo;
    CString m_csExtendedUefiStatus;
    CTyxoUefiFlashInfo m_TyxoUefiFlashInfo;
    E_UPDATE_MECHANISM_TYPE m_eDefaultUpdateMechanismType;
    CSignOnRecord m_SignOnRecord;
    CString m_csBiosActive;
    CString m_csOmfBoardName;
    CString m_csBoardText;

protected:
    bool SystemObjectsLocate();
    bool EfdmiDataCollect();

private:
    void ClientsCreate();
    // The password as 24 bytes of UTF-16 with its NUL, or 12 scan-code bytes and a 0.
    void PasswordUtf16(uint8_t (&aucOut)[24]) const;
    void PasswordScanCodes(uint8_t (&aucOut)[13]) const;
    bool NvramEnterScanCodes(const char* pszSignature);
    bool LastFailureIs(uint16_t usErrorCode) const;

    char m_szNvramPassword[HW_NVRAM_PASSWORD_LENGTH + 1];
};
