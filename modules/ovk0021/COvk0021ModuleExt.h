// The module object of ovk0021: the struct-interface module for UEFI systems
// that take BIOS updates as a capsule on POST with SecureFlash active.
#pragma once

#include <cstdint>
#include <vector>

#include "CActionList.h"
#include "CHardware.h"
#include "CNvramVariablesFile.h"
#include "COperationFrame.h"
#include "COvkInfo.h"
#include "COvkxModule.h"
#include "CProfile.h"
#include "CStrArray.h"
#include "CString.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"

class CBupInfo;

#define OVK0021_FILE_NAME "ovk0021.so"
#define OVK0021_WRITE_SECTION "Ovk0021.so"
#define OVK0021_DEFAULT_DEVICE_CONTROL "/opt/tallvine/romstride/device/vahcontrol"
#define OVK0021_DEFAULT_SHELL "/bin/sh"
#define OVK0021_DEFAULT_SHARED "/opt/tallvine/share"
#define OVK0021_LANGUAGE "ENU"
#define OVK0021_MODULE_VERSION 170u

// The package description this module reads and a backup writes.
#define OVK0021_BUPINFO_FILE "BupInfo.xml"
#define OVK0021_BUPINFO_ROOT "bupinfo"
#define OVK0021_TOKEN(name) OVK0021_BUPINFO_ROOT "\\" name
#define OVK0021_PACK_TYPE "ROMSTRIDE_320_ARCHIVE"

// Flags of the next-file requests.
enum : unsigned {
    OVK0021_NEXT_NONE = 0,
    OVK0021_NEXT_CUR_BUP_IGNORE_CASE = 0x21,
    OVK0021_NEXT_PREPARE_LOCALLY = 0x31,
    OVK0021_NEXT_MULTIPLE = 0x2F,
};

// Operation numbers of the 0xCnRR0000 status words.
enum : uint32_t {
    OVK0021_OP_COMMON = 0x0,
    OVK0021_OP_INSTALL = 0x1,
    OVK0021_OP_SELECT_LANGUAGE = 0x4,
    OVK0021_OP_CHECK_BUP = 0x5,
    OVK0021_OP_BIOS_UPDATE = 0x6,
    OVK0021_OP_BIOS_BACKUP = 0x7,
    OVK0021_OP_MICROCODE = 0x8,
    OVK0021_OP_NVRAM_UPDATE = 0x9,
    OVK0021_OP_DETAIL_INFO = 0xB,
    OVK0021_OP_LIST_BUP = 0xC,
    OVK0021_OP_GENERIC_INFO = 0xD,
};

inline uint32_t Ovk0021Status(uint32_t uOperation, uint32_t uReason)
{
    return 0xC0000000u | (uOperation & 0x3Fu) << 24 | (uReason & 0xFFu) << 16;
}

// Bound of the polling of one block step when the firmware's progress does not
// move (profile key BlockProgressTimeout, seconds).
const int OVK0021_BLOCK_PROGRESS_TIMEOUT_DEFAULT = 300;

// The texts and the sequence number of the running operation, as the step frame reads them.
struct COvk0021Job {
    int32_t iSeq = 0;
    uint32_t ulProgress = 0;
    uint32_t ulDuration = 0;
    CString csPartInfo;
    CString csStatusInfo;
    CString csFeedback;
};

// One flash block of a BIOS update still to report.
class CSecInfo {
public:
    uint32_t m_ulNumber = 0;
    uint32_t m_ulStart = 0;
    uint32_t m_ulSize = 0;
};

class COemData {
public:
    COemData() { init(); }
    ~COemData() { cleanup(); }
    COemData(const COemData&) = delete;
    COemData& operator=(const COemData&) = delete;
    void init()
    {
        m_pBuffer = nullptr;
        m_ulLength = 0;
    }
    void cleanup()
    {
        delete[] m_pBuffer;
        init();
    }
    uint8_t* m_pBuffer;
    uint32_t m_ulLength;
};

class COvk0021ModuleExt : public COvkxModule, public COperationFrame<COvk0021ModuleExt, COvkInfoTraits<COvk0021Job>> {
public:
    typedef COperationFrame<COvk0021ModuleExt, COvkInfoTraits<COvk0021Job>> CFrame;

    COvk0021ModuleExt();
    ~COvk0021ModuleExt() override;

    BOOL Init();

    uint32_t OVK_Install(COvkInstallInfo& info) override;
    uint32_t OVK_Uninstall() override;
    uint32_t OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage) override;
    uint32_t OVK_GetModuleInfo(COvkOemInfo& info) override;
    uint32_t OVK_GetBiosSettings(COvkOemSettings& info) override;
    uint32_t OVK_SelectLanguage(PCSTR szLang) override;
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& info) override;
    uint32_t OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoBiosBackup(COvkBackInfo& info) override;
    uint32_t OVK_DoMicrocodeUpdate(COvkMicroInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoDetailInfo(COvkDetailInfo& info) override;
    uint32_t OVK_GetRunMode(COvkRunMode& info) override;
    uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, COvkListBupInfo& info) override;
    uint32_t OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo& info) override;

    // Paths and profile.
    void StandardPathsInit();
    CProfile* ProfileLocate();
    CProfile* ProfileLocate(const char* const* ppszCandidates);
    uint32_t HardwareConnect();
    void FlashedBiosVersionUpdate(bool fLoad);

    // Small members.
    bool KnownOperatingSystem();
    bool CheckHardwareSoftware() { return true; }
    bool HardwareAccessCheck();
    bool HardwareTxtCheck();
    static uint32_t BiosIdFromStr(const char* pszText);
    static uint32_t RevisionExtract(uint32_t ulId);
    bool PassNvramImage();
    bool UpdateNvMedia();
    bool FlashInfoGet() { return false; }
    bool OemDataInfoGet() { return false; }
    bool AcBapiPresent() { return false; }
    const char* BiosSignOnStringGet(CString& csOut);
    const char* BiosSignOnShortStringGet(CString& csOut);
    bool UefiMaskEscd(CUefiFile& image);

    // Package judgement.
    void FileListCheck(COvkBupInfo& info, CStrArray& list);
    CString BiosFileFindInList(CStrArray& list);
    const char* NvramFileFindInList(CStrArray& list);
    uint32_t UefiVolumeGetData(CBupInfo& bupInfo, CString& csCurBiosId, CString& csMinBiosId,
                               CString& csMinBiosVersion);

    // Operations.
    void BlocksToDoInit(uint32_t ulSize, uint32_t ulLength);
    const char* SetFeedbackOnCompletionCode();
    uint32_t StateCopyUpdateFilesLocal();
    uint32_t StateUpdateBlocksPrepareFile();
    uint32_t StateUpdateBlocksStart();
    uint32_t StateUpdateBlocksContinue();
    uint32_t StateUpdateNvram();
    uint32_t StateBackupBios();
    uint32_t StateBackupNvram();
    uint32_t StateBackupFilesSave();
    uint32_t StateGetMultipleFiles();
    uint32_t StateCheckBiosCompatible();
    uint32_t StateAnalyzeBiosArchive() { return Ovk0021Status(OVK0021_OP_COMMON, 0x0B); }

    // Step-frame hooks.
    uint32_t BiosUpdateStart(std::vector<CFrame::CStepDef>& steps);
    uint32_t BiosBackupStart(std::vector<CFrame::CStepDef>& steps);
    uint32_t NvramUpdateStart(std::vector<CFrame::CStepDef>& steps);
    void BiosUpdateCompletion();
    void BiosBackupCompletion();
    void NvramUpdateCompletion();
    void OperationJobStart(COvk0021Job&, const CFrame::COperationDef&) {}

    COvk0021Job m_job;
    CString m_csBiosVersionFlashed;
    CProfile* m_pProfile;
    CHardware m_hw;
    CString m_csSystemInfo;
    CString m_csBiosInfo;
    CString m_csMeFirmwareVersion;
    CString m_csWorkDir;
    CString m_csTempDir;
    CString m_csProgramDir;
    CString m_csLanguage;
    CString m_csOemProfile;
    std::vector<CString> m_arLanguages;
    CUefiFile m_fwfUpdate;
    CUefiFile m_fwfBackup;
    CNvramVariablesFile m_NvramNew;
    CUefiFirmwareVolume m_UefiInfoVol;
    COemData* m_pOemData;
    CString m_csBackupBiosPath;
    CStrArray m_arFileList;
    CString m_csBupSystemId;
    CString m_csBupBiosId;
    CString m_csManufacturer;
    CString m_csProductName;
    bool m_fBiosFileFound;
    bool m_fNvramFileFound;
    bool m_fIgnoreProductName;
    UEFI_BIOS_ID m_BiosId;
    CString& m_csPartInfo;
    CString& m_csStatusInfo;
    CString& m_csFeedback;
    uint32_t m_ulImageSize;
    uint32_t m_ulNvramImageSize;
    E_COMPLETION_FLAG m_eCompletion;
    CString m_csDestPath;
    CString m_csUpdSourcePath;
    CString m_csUpdNextFile;
    CNextFileLocation m_UpdNextFileLoc;
    std::vector<CSecInfo> m_arBlocksToDo;
    bool m_fAbort;
    bool m_fContinue;
    // The firmware wrote the flash for this update job at run time.
    bool m_fFlashWritten = false;
    bool m_fExtendedStatus;
    bool m_fForceRuntimeFlash;
    CString m_csProgramPath;
    // Files the step list asks for one by one (StateGetMultipleFiles); this module fills none.
    CStrArray m_arMultipleFiles;

private:
    void OperationInfoIn(const COvkOperationValues& info);
    void OperationInfoOut(COvkOperationValues& info, bool fProgress);
    // The failure text with the firmware's extended status when it was asked for.
    void StatusSetExtended(const char* pszText);
    // A block update that fails once the flash was written says what it left.
    void StatusPartlyWrittenAdd();
    int BlockProgressTimeoutGet();

    CFrame::COperationDef m_defUpdate;
    CFrame::COperationDef m_defBackup;
    CFrame::COperationDef m_defNvram;
};

extern COvk0021ModuleExt* g_pOvk0021;
