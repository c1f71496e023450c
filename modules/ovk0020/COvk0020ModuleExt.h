// The module object of ovk0020: BIOS update by runtime flash, BIOS backup with
// the NVRAM variables, NVRAM update and CPU microcode update of older UEFI
// systems, on the OVK_ struct interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CBupInfo.h"
#include "CNvramVariablesFile.h"
#include "COperationFrame.h"
#include "COvk0020Hardware.h"
#include "COvkInfo.h"
#include "COvkxModule.h"
#include "CProfile.h"
#include "CStrArray.h"
#include "CString.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"
#include "CUefiMicrocodeFile.h"

// The module's file name: the profile section of its keys.
extern const char g_szTargetFileName[];
// Section of the flashed BIOS version.
extern const char g_szFlashedSection[];

// The record the step frame runs on; the four operations copy their
// structure's values in and out of it around each call.
struct COvk0020StepRecord {
    uint32_t dwVersion = 0;
    int32_t iSeq = 0;
    uint32_t ulProgress = 0;
    uint32_t ulDuration = 0;
    CString csPartInfo;
    CString csStatusInfo;
    CString csFeedback;
};

struct COvk0020Block {
    uint32_t ulIndex;
    uint32_t ulOffset;
    uint32_t ulSize;
};

class COvk0020ModuleExt : public COvkxModule,
                          public COperationFrame<COvk0020ModuleExt, COvkInfoTraits<COvk0020StepRecord>> {
public:
    typedef COperationFrame<COvk0020ModuleExt, COvkInfoTraits<COvk0020StepRecord>> CFrame;

    COvk0020ModuleExt();
    ~COvk0020ModuleExt() override;
    COvk0020ModuleExt(const COvk0020ModuleExt&) = delete;
    COvk0020ModuleExt& operator=(const COvk0020ModuleExt&) = delete;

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

    bool Init();
    void StandardPathsInit();
    CProfile* ProfileLocate();
    bool KnownOperatingSystem();
    uint32_t HardwareConnect();

    void FileListCheck(COvkBupInfo& info, CStrArray& files);
    CString BiosFileFindInList(CStrArray& files);
    CString NvramFileFindInList(CStrArray& files);

    void BlocksToDoInit(uint32_t ulTotal, uint32_t ulBlockSize);
    void FlashedBiosVersionUpdate(bool fLoad);
    bool CheckHardwareSoftware() { return true; }

    // State procedures.
    uint32_t StateCopyUpdateFilesLocal();
    uint32_t StateUpdateMicrocode1();
    uint32_t StateUpdateBlocksPrepareFile();
    uint32_t StateUpdateBlocksStart();
    uint32_t StateUpdateBlocksContinue();
    // The failure of the block update, saying what a write so far left.
    uint32_t BlockUpdateFailed();
    uint32_t StateBackupBios();
    uint32_t StateBackupNvram();
    uint32_t StateBackupFilesSave();
    uint32_t StateUpdateNvram();
    uint32_t StateUpdateMicrocodePrepareFile();
    uint32_t StateGetMultipleFiles();
    uint32_t StateCheckBiosCompatible();

    // Members no operation calls.
    static uint32_t RevisionExtract(uint32_t dwBiosId) { return (dwBiosId >> 11) & 0x1FFFF; }
    static uint32_t BiosIdFromStr(const char* pszText);
    CString BiosSignOnShortStringGet();
    CString BiosSignOnStringGet();
    bool FlashInfoGet(uint32_t ulOffset, uint32_t ulSize, void* pData);
    bool OemDataInfoGet(uint32_t* pulSize);
    bool UpdateNvMedia(uint16_t usMediaMap);
    bool PassNvramImage(uint8_t* pData, uint32_t ulSize);
    bool UefiMaskEscd(CUefiFile* pFile);
    void TrcOutSectorMap(uint32_t ulMap);

    // The tests put their hardware in place of the library's.
    void HardwareSet(std::unique_ptr<COvk0020Hardware> hw) { m_hw = std::move(hw); }
    COvk0020Hardware* HardwareGet() { return m_hw.get(); }
    // Seconds one polling call waits for the firmware's progress state to move.
    unsigned BlockProgressTimeoutGet() const { return m_uBlockProgressTimeoutSecs; }

    // State kept between the calls (see the operations).
    CString m_csFlashedBiosVersion;
    CProfile* m_pProfile;
    std::unique_ptr<COvk0020Hardware> m_hw;
    std::vector<CString> m_arLanguages;
    bool m_fLanguagesBuilt;
    CString m_csSystemInfo;
    CString m_csBiosInfo;
    CString m_csMeFirmwareVersion;
    CString m_csWorkingFolder;
    CString m_csTempFolder;
    CString m_csProgramFolder;
    CString m_csDefaultLanguage;
    CUefiFile m_UpdateImage;
    CUefiMicrocodeFile m_MicrocodeFile;
    CUefiFile m_FlashImage;
    // The control volumes of the last package description.
    CUefiFile m_PackageImage;
    CNvramVariablesFile m_NvramNew;
    CUefiFirmwareVolume m_UefiInfoVol;
    CString m_csSavedBiosPath;
    CStrArray m_arPackageFiles;
    CString m_csPackageSystemId;
    CString m_csPackageBiosId;
    CString m_csManufacturer;
    bool m_fBiBiosFileFound;
    bool m_fBiNvramFileFound;
    bool m_fBiMicrocodeFileFound;
    CString m_csMicrocodeFileName;
    uint32_t m_ulImageSize;
    uint32_t m_ulNvramImageSize;
    CString m_csDestFolder;
    CString m_csSourceFolder;
    CString m_csNextFile;
    uint32_t m_NextFileLoc;
    std::vector<COvk0020Block> m_arBlocksToDo;
    bool m_fAbort;
    bool m_fContinue;
    // The firmware wrote the flash for this update job.
    bool m_fFlashWritten = false;
    CString m_csExecutablePath;
    // The identity the last package check judged: the image flashed must carry it.
    bool m_fJudged;
    uint32_t m_ulJudgedBoardId;
    uint32_t m_ulJudgedBoardVariantId;
    UEFI_BIOS_ID m_JudgedBiosId;
    // Part and status texts of the step operations.
    COvk0020StepRecord m_Rec;
    // Files the running backup wrote; removed when it fails.
    std::vector<CString> m_arWrittenFiles;

private:
    uint32_t StartBiosUpdate(std::vector<CStepDef>& steps);
    uint32_t StartBackup(std::vector<CStepDef>& steps);
    uint32_t StartNvramUpdate(std::vector<CStepDef>& steps);
    uint32_t StartMicrocodeUpdate(std::vector<CStepDef>& steps);
    void CompletionBiosUpdate();
    void CompletionBackup();
    void CompletionNvramUpdate();
    void CompletionMicrocodeUpdate();
    // The frame's call around one operation structure.
    uint32_t StepCall(COvkOperationValues& values, COperationDef& def, PFN_START pfnStart, const char* pszInfoName);
    // Counts up to n steps of the top action, never beyond its end.
    void StepsDone(uint32_t n);
    bool HardwareReady(uint32_t uOperation, const char* pszSignature);
    void VersionWarning(uint32_t dwVersion, const char* pszInfoName);
    void BackupFilesRemove();

    unsigned m_uBlockProgressTimeoutSecs;
    COperationDef m_defUpdate;
    COperationDef m_defBackup;
    COperationDef m_defNvram;
    COperationDef m_defMicro;
};

extern COvk0020ModuleExt g_Module;
