// The module object of ovk1000: the operations behind the OVK2 entry points; its
// step-wise operations run through the operation frame of module_interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "CActionList.h"
#include "CBupInfo.h"
#include "CEfiCapsuleFile.h"
#include "CHardware.h"
#include "COperationFrame.h"
#include "COvk2xModule.h"
#include "CProfile.h"
#include "CString.h"
#include "CSystemConfigurationDataCapsule.h"
#include "CSystemDataLogoHeader.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"
#include "Ovk2FrameTraits.h"
#include "Ovk2Records.h"

// Section of the module's own keys, and the section (capital first letter, names
// are matched with case distinguished) that receives the last flashed BIOS version.
#define OVK1000_PROFILE_SECTION "ovk1000.so"
#define OVK1000_PROFILE_SECTION_FLASHED "Ovk1000.so"
#define OVK1000_DEFAULT_DEVICE_CONTROL "/opt/tallvine/romstride/device/vahcontrol"
#define OVK1000_DEFAULT_SHELL "/bin/sh"
#define OVK1000_DEFAULT_SHARED "/opt/tallvine/share"
// Files and description of a configuration archive.
#define OVK1000_SCD_FILE_NAME "SYSCFGDATA.SCD"
#define OVK1000_DEBUG_CODE_FILE_NAME "BiosDebugCode.bin"
#define OVK1000_BUPINFO_ROOT "bupinfo2"
#define OVK1000_PACKTYPE_ARCHIVE "ROMSTRIDE_680_ARCHIVE"
#define OVK1000_PACKTYPE_CONFIGURATION_ARCHIVE "ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE"

class COvk1000ModuleExt : public COvk2xModule, public COperationFrame<COvk1000ModuleExt, COvk2RecordTraits> {
public:
    COvk1000ModuleExt();
    ~COvk1000ModuleExt() override;
    COvk1000ModuleExt(const COvk1000ModuleExt&) = delete;
    COvk1000ModuleExt& operator=(const COvk1000ModuleExt&) = delete;

    // The frame calls this at the start of every job.
    void OperationJobStart(COvk2OperationBase&, const COperationDef&) { m_eCompletion = E_UNDEFINED; }

    BOOL InitInstance();
    void StandardPathsInit();
    CProfile* ProfileLocate();

    uint32_t OVK_Install(COvk2InstallInfo& info) override;
    uint32_t OVK_Uninstall() override;
    uint32_t OVK_GetMessageText(uint32_t dwCode, char* szMessage) override;
    uint32_t OVK_GetModuleInfo(COvk2OemInfo& info) override;
    uint32_t OVK_GetBiosSettings(COvk2OemSettings& info) override;
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info) override;
    uint32_t OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t* pData, uint32_t ulSize) override;
    uint32_t OVK_DoBiosBackup(COvk2BackInfo& info) override;
    uint32_t OVK_DoDetailInfo(COvk2DetailInfo& info) override;
    uint32_t OVK_GetRunMode(COvk2RunMode& info) override;
    uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSize, COvk2ListBupInfo& info) override;
    uint32_t OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info) override;
    uint32_t OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info) override;
    uint32_t OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t* pData, uint32_t ulSize) override;
    uint32_t OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo& info) override;
    uint32_t OVK_DoUpdateLogo(COvk2UpdateLogoInfo& info) override;

    bool KnownOperatingSystem();
    uint32_t HardwareConnect();

    bool HardwareAccessCheck();
    const char* SetFeedbackOnCompletionCode();
    void FlashedBiosVersionUpdate(bool fLoad);
    bool CopyFile(const char* pszSource, const char* pszDestination, bool fOverwrite);

    CHardware m_hw;
    CString m_csBiosInfo;
    CString m_csSystemInfo;
    CString m_csManufacturerInfo;
    CString m_csMeFirmwareVersion;
    CString m_csCurrentDir;
    CString m_csExePath;
    CString m_csProgramDir;
    CString m_csTempDir;
    CString m_csBiosVersionFlashed;
    // Block-update loop state of the BIOS update and the restore.
    bool m_fAbort;
    bool m_fContinue;
    bool m_fOptimizedMemoryHandling;
    bool m_fTransferDataImage;
    E_UPDATE_MECHANISM_TYPE m_eUpdateMechanismType;
    CStringSet m_requiredAttributesSetForArchive;
    CStringSet m_optionalAttributesSetForArchive;
    CStringSet m_availabledAttributesSetForArchive;
    CString m_csConfigurationDataFile;
    CSystemConfigurationDataCapsule m_SystemConfigurationData;
    CUefiFile m_UefiImage;              // the loaded BIOS image file
    CUefiFirmwareVolume m_UefiInfoVol;  // control volume of the loaded image
    std::vector<CSecInfo> m_arBlocksToDo;
    COvk2BupInfo m_BupInfo;
    std::vector<std::pair<CString, std::map<CString, CString>>> m_arFileListBios;
    // Identity tokens of the last checked package description.
    CString m_csBiSystemId;
    CString m_csBiBiosId;
    CString m_csBiManufacturer;
    CString m_csBiPacktype;
    UPDATE_AREAS m_updateAreas;
    E_COMPLETION_FLAG m_eCompletion;
    CEfiVolumeAccessLinux m_EfiVolumeAccess;  // the EFI system partition
    CProfile* m_pProfile;

    // Update mechanism and update areas of a BIOS update or a configuration restore.
    typedef std::vector<std::pair<CString, std::map<CString, CString>>> CFileList;
    bool selectFlashUpdateOrConfigurationRestoreMechanismType(bool fFlashUpdate);
    bool selectFlashUpdateMechanismType();
    bool selectConfigurationRestoreMechanismType();
    void initRequiredAndOptionalFileAttributesInArchiveFromUpdateInfo();
    void initRequiredAndOptionalFileAttributesInArchiveFromConfigRestoreInfo();
    bool areThereNoSpecificOrBiosUpdateAreaWithOthersToUpdate();
    bool FirstFileWithAttributesFindInList(const CStringSet& wanted, CString& csName, CStringSet& attributes);
    void calculateUpdateAreasOnAttributeSets();
    static const char* filesWithAttributes2Str(const CFileList& list, CString& csText);

    // BIOS update: its start, helpers and step procedures.
    uint32_t OVK_DoBiosUpdateStart(std::vector<CStepDef>& steps);
    void OVK_DoBiosUpdateCompletion();
    void BlocksToDoInit(uint32_t ulTotal, uint32_t ulBlockSize);
    bool checkForDowngradeAndIfItIsAllowed();
    uint32_t StateCopyUpdateFilesLocal();
    uint32_t StateConfigurationDataAcquireFile();
    uint32_t StateFlashImagePrepareFile();
    uint32_t StateFlashImagePrepareCapsuleOnDiskFile();
    uint32_t StateFlashImageUpdateBlocksStart();
    uint32_t StateFlashImageUpdateBlockContinue();
    uint32_t StateActivateCapsuleOnDisk();
    // Operation number of the step-wise operation whose record is current.
    uint32_t CurrentOperationGet() const;
    // Longest time without a change of the firmware's progress state in a block update.
    unsigned m_uBlockProgressTimeoutSecs = 300;
    // The block loops of the BIOS update and the configuration restore: the time-out
    // from the profile, and the pause between two calls without progress (false
    // once the firmware has shown none for the time-out).
    void BlockProgressTimeoutLoad();
    bool BlockProgressWait(std::chrono::steady_clock::time_point tFirst, uint16_t usFirstProgress);
    void BlockStepDone();
    uint32_t FlashImagePass(uint8_t* pImage, uint32_t ulImageSize);

    // Configuration backup.
    uint32_t StateConfigurationBackupStart();
    uint32_t StateConfigurationBackup();
    uint32_t StateArchivatingBiosDebugCode();
    uint32_t StateConfigurationBackupFilesSave();
    void ConfigurationBackupCompletion();
    uint32_t ConfigurationBackupReadResult(DS_Status_T ulStatus, uint8_t* pData, uint32_t ulSize, const char* pszWhat);
    CMemBlk m_BiosDebugCodeImage;

    // Logo update.
    uint32_t StateSystemDataGetLogoDimensions();
    uint32_t StateSystemDataUpdateLogo();
    void UpdateLogoCompletion();
    uint32_t createLogoExchangeFile(PCTSTR szFolder, PCTSTR szFile, CStoreObjMem& out);
    // Saves the picture of a logo FFS file in the temporary folder; true when the
    // data scanned as an FFS file.
    bool ReadLogo(PUCHAR pData, size_t nSize);
    CSystemDataLogoHeader m_LogoHeader;

    // Configuration restore.
    uint32_t ConfigurationRestoreStart(std::vector<CStepDef>& steps);
    void ConfigurationRestoreCompletion();
    uint32_t StateConfigurationDataPrepareFile();
    // Also step 2b of a capsule-on-disk BIOS update with configuration data.
    uint32_t StateConfigurationDataPrepareCapsuleOnDiskFile();
    uint32_t StateConfigurationDataUpdateBlocksStart();
    uint32_t StateConfigurationDataUpdateBlockContinue();
    void unmapEfiVolumeDriveOnSequenceBreakOrEndCondition(uint32_t ret, int iSeq);
    void ConfigurationDataFileRequest();
    uint32_t ConfigurationDataFileLoad();
    uint32_t ConfigurationDataPass();

    // Combined archive.
    uint32_t makeCombinedArchive(COvk2MakeCombinedArchiveInfo& info);
    uint32_t makeCombinedArchiveBupinfoLoad(PCTSTR szPath, PCTSTR szFileTypeRequested, CFileList& files,
                                            CBupInfo& bupInfo, UCHAR*& data, ULONG& size);
    // The image holds the BIOS that vol analyses.
    uint32_t makeCombinedArchiveBiosBupinfoLoad(PCTSTR szPath, CFileList& files, CBupInfo& bupInfo, CUefiFile& image,
                                                CUefiFirmwareVolume& vol);
    uint32_t makeCombinedArchiveConfigBupinfoLoad(PCTSTR szPath, CFileList& files, CBupInfo& bupInfo,
                                                  CTyxoUefiFlashInfo& flashInfo);

    // Package judgement and listing (Ovk1000Judge.cpp).
    void CheckXmlAttributesOfAllFilesInBupInfo();
    uint32_t UefiVolumeGetData(CBupInfo& bupInfo, CString& csCurBiosId, CString& csMinBiosId,
                               CString& csMinBiosVersion);
    // A package file name the module may request or write: not empty, no folder
    // part, no "..", no leading '-'.
    static bool PackageFileNameIsSafe(const char* pszName);
    UEFI_BIOS_ID m_FileBiosId = {};  // BIOS id of the last BIOS package that passed the checks
    // Board, variant and BIOS id of the binary of the last BIOS package judged
    // fit: the BIOS file loaded for the update must carry the same.
    struct CJudgedImage {
        bool m_fSet = false;
        uint32_t m_ulBoardId = 0;
        uint32_t m_ulVariantId = 0;
        UEFI_BIOS_ID m_BiosId = {};
    };
    CJudgedImage m_JudgedImage;
    void JudgedImageTake(const CUefiFirmwareVolume& vol);
    // True when the loaded BIOS file is the image judged: every volume candidate
    // passes its header checksum and the control volume names the judged board,
    // variant and BIOS id. Traces the reason of a refusal.
    bool BiosFileIsTheJudgedImage(CUefiFile& image);
    // The path of the file the host delivered for the request of csName; false
    // (traced) when no source folder was handed over, the host answered with
    // another name, or no regular file lies there.
    bool DeliveredFilePathGet(const CString& csName, CString& csPath);
    CString m_csFileRequested;  // the package file of the last request to the host
    // Overwrites the job's password once the firmware session took it.
    static void PasswordWipe(std::string& s);
    // Asks the host for a file of the current package.
    void PackageFileRequest(const CString& csName);
    // A capsule file the current job stored on the EFI system partition (path
    // below it) and the file it replaced there, a leftover that no restart
    // would have taken (the next boot was not armed).
    struct CCapsuleStored {
        CString m_csSubPath;
        bool m_fReplaced = false;
        CStoreObjMem m_Previous;
    };
    // Emptied at each job's start. After each call: a failed job removes its
    // files and puts back what they replaced, so that no later restart applies
    // a capsule of a job that did not end well; a job that ended well leaves
    // them to the restart.
    std::vector<CCapsuleStored> m_arCapsulesStored;
    void CapsulesStoredSettle(uint32_t ulRet, int iSeq);
    // True (traced, csWhat naming it) when the next boot is already armed: BootNext
    // set, or OsIndications asking for capsule delivery with a capsule file in
    // the capsule folder. A job then stores nothing, so that it never takes away
    // an update that an earlier job staged.
    bool CapsuleUpdateStagedFind(CString& csWhat);
    // The staged check at a capsule-on-disk job's start: false with the texts set.
    bool CapsuleUpdateStagedRefuse();
    // Stores the capsule file at csSubPath below the partition, after the staged
    // check; false with the status text set.
    bool CapsuleFileStore(CStoreObjMem& capsule, const CString& csSubPath);
    // A runtime update of this job had the firmware write at least one block
    // and has not completed: the flash holds neither the old nor the new image.
    // Each answer says so in the record's feedback, so that the host warns
    // whenever the job ends without completing.
    bool m_fFlashPartlyWritten = false;
    void FlashPartlyWrittenSay(uint32_t ulRet, COvk2OperationBase& rec);
    CUefiFile m_UefiBupImage;        // image of the judged description; m_UefiInfoVol may point into it

    // Detail information (Ovk1000Info.cpp).
    uint32_t OVK_DoDetailInfoStates();

protected:
    // The first existing file of the list (null-ended) as the module's profile.
    CProfile* ProfileLocate(const char* const* ppszCandidates);
};
