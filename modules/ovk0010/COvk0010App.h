// The one object of module ovk0010: trace set-up, profile, the service-library
// clients, the OMF images of the running operation, the step list and every
// text the host reads back. The exports forward to g_App unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "CActionList.h"
#include "CKybBapi.h"
#include "CKybData.h"
#include "COmfBios.h"
#include "COmfCmos.h"
#include "COmfModule.h"
#include "COmfNvRam.h"
#include "CPatchAreaHome.h"
#include "CProfile.h"
#include "CStrArray.h"
#include "CString.h"
#include "OvkLegacyStruct.h"

using ovk_legacy::ZQ_BACK_INFO;
using ovk_legacy::ZQ_BUP_INFO;
using ovk_legacy::ZQ_INSTALL_INFO;
using ovk_legacy::ZQ_MICRO_INFO;
using ovk_legacy::ZQ_NVRAM_INFO;
using ovk_legacy::ZQ_OEM_INFO;
using ovk_legacy::ZQ_UPDATE_INFO;

#define OVK0010_SECTION "Ovk0010.so"
#define OVK0010_LANGUAGE "ENU"

// Status words of the module (message id always 0); errors from OVK0010_ERROR_FIRST on.
enum : uint32_t {
    OVK0010_ERROR_FIRST = 0xC0000000u,
    OVK0010_ERR_INSTALL_KERNEL = 0xC1810000u,
    OVK0010_ERR_INSTALL_PRIVILEGE = 0xC1040000u,
    OVK0010_ERR_INSTALL = 0xC1020000u,
    OVK0010_ERR_LANGUAGE = 0xC4010000u,
    OVK0010_ERR_CHECK_HEADER = 0xC5050000u,
    OVK0010_ERR_UPDATE = 0xC6020000u,
    OVK0010_ERR_UPDATE_ACCESS = 0xC6040000u,
    OVK0010_ERR_UPDATE_FILE = 0xC6050000u,
    OVK0010_ERR_BACKUP = 0xC7020000u,
    OVK0010_ERR_BACKUP_SAVE = 0xC7050000u,
    OVK0010_ERR_MICRO = 0xC8020000u,
    OVK0010_ERR_MICRO_ACCESS = 0xC8040000u,
    OVK0010_ERR_NVRAM = 0xC9020000u,
    OVK0010_ERR_NVRAM_ACCESS = 0xC9040000u,
    OVK0010_WARN_INTEL_MICROCODE = 0x88080000u,
    OVK0010_WARN_AMD_MICROCODE = 0x86080000u,
    OVK0010_ERR_BIOS_MISMATCH = 0xC0840000u,
    OVK0010_ERR_BIOS_DATA = 0xC0020000u,
};

// Sequence numbers of the step protocol.
enum : int32_t {
    OVK0010_SEQ_START = 0,
    OVK0010_SEQ_FINISHED = 10000,
    OVK0010_SEQ_FAILED = -10000,
    OVK0010_SEQ_RESERVED_FIRST = 10001,
    OVK0010_SEQ_RESERVED_LAST = 10010,
};

// Event types of ReportAnEvent.
enum { OVK0010_EVENT_ERROR = 0, OVK0010_EVENT_WARNING = 1, OVK0010_EVENT_INFO = 2 };

// The system information block, as the module traces it.
struct OVK0010_SYSINFO {
    uint16_t wBoardHwConfig;  // bit 0 write-protected, bit 1 chip card
    uint32_t dwBoardId;
    uint32_t dwBiosId;
    uint32_t dwGtAllowedBiosId;
    char szBiosExt[40];
    uint32_t dwCpuId;
    uint32_t dwPlatformId;
    uint32_t dwAmdNbDevId;
    uint8_t ucAmdNbRev;
    uint32_t dwAmdSbDevId;
    uint8_t ucAmdSbRev;
    uint16_t usBiosApiVer;
    uint16_t usMultiProcVer;
    uint32_t dwCpuSig[8];
    uint16_t usDmiVer;
    uint16_t fNvBapiPresent;
    char szFDevName[16];
    uint8_t m_fTXTActive;
};

enum : uint16_t {
    HWCFG_WRITE_PROTECTED = 0x0001,
    HWCFG_CHIP_CARD = 0x0002,
};

struct OVK0010_SECTOR {
    uint32_t ulSector;
    uint32_t ulOffset;
    uint32_t ulSize;
};

// OEM data area kept across an update.
struct COemData {
    std::vector<uint8_t> data;
    ULONG ulWorkSize = 0;
};

class COvk0010App {
public:
    COvk0010App();
    ~COvk0010App();
    COvk0010App(const COvk0010App&) = delete;
    COvk0010App& operator=(const COvk0010App&) = delete;

    BOOL Init();
    uint32_t OVK_Install(ZQ_INSTALL_INFO* pInfo, uint32_t* pulSize);
    uint32_t OVK_Uninstall();
    uint32_t OVK_GetModuleInfo(ZQ_OEM_INFO* pInfo, uint32_t* pulSize);
    uint32_t OVK_SelectLanguage(const char* pszLanguage);
    uint32_t OVK_GetMessageText(uint32_t dwId, char* pszBuffer);
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, ZQ_BUP_INFO* pInfo, uint32_t* pulSize);
    uint32_t OVK_DoBiosUpdate(ZQ_UPDATE_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData);
    uint32_t OVK_DoBiosBackup(ZQ_BACK_INFO* pInfo, uint32_t* pulSize);
    uint32_t OVK_DoMicrocodeUpdate(ZQ_MICRO_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData);
    uint32_t OVK_DoNvramUpdate(ZQ_NVRAM_INFO* pInfo, uint32_t* pulSize, uint8_t* pData, uint32_t ulSzData);

    BOOL KernelModulesControl(int nCommand);
    BOOL SystemObjectsLocate();
    CProfile* ProfileLocate();
    BOOL KnownOperatingSystem();
    void ReportAnEvent(int nType, int nEventId, const char* pszText);
    void FlashedBiosVersionUpdate(BOOL fLoad);
    BOOL SystemInfoGet();
    BOOL HardwareAccessCheck();
    bool HardwareTxtCheck();
    BOOL OmfMaskEscd(COmfBios* pBios);
    void FileListCheckCmn(ZQ_BUP_INFO* pInfo, const std::vector<CString>& list);
    void StandardPathsInit();

    BOOL OmfHeaderCheck(ZQ_BUP_INFO* pInfo, COmfBase* pImage, std::map<CString, CString>& keys);
    void FileListCheck(ZQ_BUP_INFO* pInfo, COmfBase* pImage, const std::vector<CString>& list);
    BOOL BiosFileFindInList(const std::vector<CString>& list, CString& csName);
    static uint32_t BiosIdFromStr(const char* pszText);
    static uint32_t RevisionExtract(uint32_t dwId) { return (dwId >> 11) & 0x1FFFF; }
    static uint32_t TypeExtract(uint32_t dwId) { return (dwId >> 8) & 0x7; }
    static uint32_t MinorExtract(uint32_t dwId) { return (dwId >> 28) & 0xF; }

    // Step procedures.
    uint32_t StateOemDataRead();
    uint32_t StateUpdateBlocks1();
    uint32_t StateUpdateBlocks2();
    uint32_t StateOemDataWrite();
    uint32_t StateBackupBios();
    uint32_t StateModuleTransfer1();
    uint32_t StateModuleTransfer2();
    uint32_t StateCheckBiosCompatible();
    uint32_t StateUpdateNvram();
    uint32_t StateUpdateCmos1();
    uint32_t StateKillNvram();
    uint32_t StateUpdateMicrocode1();
    uint32_t StateUpdateMicrocode2();
    uint32_t StateUpdateMicrocode3();
    uint32_t StateUpdateMicrocode4();
    uint32_t StateGetMultipleFiles();
    uint32_t StateBackupNvram();
    uint32_t StateBackupCmos();
    uint32_t StateBackupFilesSave();
    BOOL CmosUpdate();
    BOOL CmosReadArchive();
    uint32_t PatchAreaBlocksLocate();
    BOOL CheckOemDataPreserve();

    // State visible to the tests.
    OVK0010_SYSINFO m_SysInfo;
    std::vector<uint32_t> m_arCpuSig;
    CString m_csBiosInfo;
    CString m_csSystemInfo;
    CString m_csBiosFlashed;
    CString m_csOvkProfile;
    CString m_csOvkInstDir;
    CString m_csEventLog;
    uint16_t m_fEventlog;

    CKybData* m_pKybData;
    CKybBapi* m_pKybBapi;
    CKybCmos* m_pKybCmos;
    CKybProc* m_pKybProc;
    CPatchAreaHome* m_pPatchArea;
    CProfile* m_pProfile;

    // Package flags of the last check.
    uint16_t m_fBiArchive;
    uint32_t m_ulMacVariant;
    uint16_t m_fBiMcuEligible;
    uint16_t m_fBiAmdFileMissing;
    uint16_t m_fBiNewP6FileMissing;
    uint16_t m_fBiOldP6FileMissing;
    uint16_t m_fBiBiosMissing;
    uint16_t m_fBiNvramReferenced;
    uint16_t m_fBiNvramMissing;
    uint16_t m_fBiModuleTransfer;
    uint16_t m_fBiModuleTransferMissing;
    uint16_t m_fBiUnsupported;
    uint16_t m_fFlashInfoSupported;
    uint16_t m_fNvramInvalidate;
    uint16_t m_fMajorChangeAllowed;
    uint16_t m_fCmosInvalidate;
    std::vector<CString> m_arBupFiles;
    CString m_csBupSystemId;
    CString m_csBupBiosId;
    CString m_csBupManufacturer;
    std::vector<OVK0010_SECTOR> m_arSectorsToFlash;
    // A sector of the flash was written in this operation.
    bool m_fSectorWritten = false;
    // Identity of the header the last check accepted: the BIOS file loaded must carry it.
    bool m_fJudged = false;
    uint32_t m_dwJudgedBoard = 0;
    uint32_t m_dwJudgedBios = 0;
    uint16_t m_usJudgedMask = 0;
    std::vector<OVK0010_SECTOR> m_arPatchSectors;

    // The running operation.
    CActionList<COvk0010App> m_Actions;
    CString m_csPartInfo;
    CString m_csStatusInfo;
    CString m_csSourceFolder;
    CString m_csNextFile;
    CString m_csDestFolder;
    CString m_csDestName;
    uint32_t m_ulNextFileLoc;
    ULONG m_ulImageSize;
    ULONG m_ulNvramSize;
    CStrArray m_arFileNames;
    COmfBios* m_pNewBios;
    COmfBios* m_pCurBios;
    COmfBios* m_pFlashBios;  // one of the two above, never freed through itself
    COmfModule* m_pModule;
    COmfCmos* m_pCmos;
    COmfNvRam* m_pNvram;
    COmfNvRam* m_pNvramBackup;
    COemData* m_pOemData;
    CString m_csBiosArchive;
    CString m_csCmosArchive;
    CString m_csNvramArchive;

    typedef CActionList<COvk0010App>::PFN_STATE PFN_STATE;

    // The step engine shared by the four operations; pfnFirst runs on iSeq 0.
    uint32_t StatesRun(int32_t& iSeq, uint32_t (COvk0010App::*pfnFirst)(), uint32_t uOperationError,
                       int nCompletionText, bool fBiosUpdate);

private:
    void ClientsDelete();
    int ProfileInt(const char* pszKey, int nDefault);
    CString ProfileString(const char* pszKey, const char* pszDefault);
    uint32_t BiosUpdateFirst();
    uint32_t MicrocodeUpdateFirst();
    uint32_t NvramUpdateFirst();
    uint32_t BackupFirst();
    void MicrocodeStepsAdd(int nText);
    void OtherMicrocodeSetsRemove(std::initializer_list<PFN_STATE> list);
    uint32_t MissingMicrocode(int nKind);
    // Source folder + "/" + name; false for a name that could leave the folder.
    bool SourcePath(const char* pszName, CString& csPath) const;
    // The first file of the source folder that matches the pattern, as a path.
    bool SourceFind(const char* pszPattern, bool fIgnoreCase, CString& csPath) const;
    void Replace(COmfBios*& p);
    template <class T>
    void ReplaceObj(T*& p)
    {
        delete p;
        p = new T();
    }
};

extern COvk0010App g_App;

// A text of the caller's structure: empty when the offset lies outside the
// structure's ulBound bytes or the text has no NUL inside them.
const char* Ovk0010TextAt(const void* pStruct, uint32_t ulBound, uint32_t ulOffset);

// A trace profile in the current folder steers where root writes its traces:
// it is taken only as a regular file of root's that no one else may change.
bool Ovk0010TraceProfileTrusted(const char* pszPath);
