// The tagged flash-information blob of the firmware: records {tag, two
// checksum bytes, u32 data length, data} that each sum to 0. One private
// copy per record of a known tag; one getter per tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

#include "CEfiGuid.h"
#include "CString.h"
#include "EfiTime.h"
#include "tyxostruct.h"

// Names the 16-bit tags found in the records. The numbers are part of the stored data, gaps
// included, so they must not be renumbered. Scan uses this class to decide what to keep and what
// to call it in the trace.
class CFlashInfoTags {
public:
    enum E_FLASHINFO_TAGS : uint16_t {
        // Scan skips records with this tag or eInfoTagEnd, so neither gets into the map.
        eInfoTagStart = 0,
        eBoardID = 1,
        eBoardVariant = 2,
        // At least 7 data bytes are needed for BiosIDGet.
        eBiosID = 3,
        eBiosVendor = 4,
        eWriteProtection = 5,
        // Two words of packed decimal digits, date then time.
        eBiosTimeStamp = 6,
        eFlashSize = 7,
        eJedecID = 8,
        eBiosUpdateFileName = 9,
        eMicrocodeFileName = 10,
        eImageHistory = 11,
        eMicrocodePatch = 16,
        eBiosFeatureId = 17,
        eBiosServiceReleaseId = 18,
        eRecoveryMode = 19,
        eGbEInfo = 20,
        eMeVersion = 21,
        eMeRecoveryVersion = 22,
        eExchangeControl = 23,
        eHardwareWatchdog = 32,
        eTxtStatus = 33,
        eInputBiosDependency = 35,
        eMicrocodePatch2 = 36,
        // Carries its meaning by being present; SecureFlashIndicatorGet does not read the data.
        eSecureFlashIndicator = 37,
        // May occur several times, one record per mechanism, as may the restore tag 42.
        eSupportedFlashUpdateMechanism = 38,
        eLastCapsuleFlashUpdateOrRestoreScdStatus = 39,
        eAcpiSleepControlInformation = 40,
        eAcpiResetControlInformation = 41,
        eSupportedRestoreConfigurationDataMechanism = 42,
        eConfigurationDataPolicy = 43,
        eBiosRollbackPolicy = 44,
        eSystemFirmwareEsrtInformation = 45,
        eSupportOptimizedApplicationMemoryHandling = 46,
        eBoardIdPrefix = 47,
        eInfoTagEnd = 0xFF,
    };
    static const char* ToString(E_FLASHINFO_TAGS eTag);
    // Scan stores just the records whose tag passes here, so a getter for a tag that is refused
    // would find nothing.
    static bool IsKnown(uint16_t usTag);
};

// In a record the type takes a single byte, although the enum is 32 bits wide.
enum E_UPDATE_MECHANISM_TYPE : uint32_t {
    eReserved = 0,
    eRuntime = 1,
    eCapsulePost = 2,
    eCapsuleOnDisk = 3,
    eNoSystemConfigurationDataOperationSupported = 4,
};

// Restore areas of the configuration-data policy; bits 0 to 4 are read.
typedef uint32_t CONFIGURATION_DATA_POLICY_AREA;
// One bit per area, so values can be combined: logo and passwords together are 0x09.
// ConfigurationDataPolicyArea2Str has its names in this bit order.
enum : uint32_t {
    CONFIGURATION_DATA_POLICY_AREA_LOGO = 0x01,
    CONFIGURATION_DATA_POLICY_AREA_SETUP_SETTINGS = 0x02,
    CONFIGURATION_DATA_POLICY_AREA_SYSTEM_DATA = 0x04,
    CONFIGURATION_DATA_POLICY_AREA_PASSWORDS = 0x08,
    CONFIGURATION_DATA_POLICY_AREA_BOOT_ORDER_VARIABLES = 0x10,
};

#pragma pack(push, 1)

// Head of one record of the blob.
typedef struct tagFlashInfoHead {
    uint16_t usTag;
    uint8_t aucCheck[2];
    // Counts the data alone. The whole record takes 8 bytes more, so a length of 4 means 12 bytes
    // up to the next head.
    uint32_t ulDataLength;
} FLASH_INFO_HEAD, *P_FLASH_INFO;

// The tag-43 record, head included.
typedef struct tagConfigurationDataPolicy {
    FLASH_INFO_HEAD hdr;
    uint8_t ucSaveConfigurationDataPolicy;
    // Starts at offset 9, behind the single policy byte, so it is unaligned and depends on the
    // packing. Avoid taking plain uint32_t pointers to these fields.
    CONFIGURATION_DATA_POLICY_AREA RestorePermissionPolicyLevel1;
    CONFIGURATION_DATA_POLICY_AREA RestoreDefaultPolicyLevel1;
    CONFIGURATION_DATA_POLICY_AREA RestorePermissionPolicyLevel2;
    CONFIGURATION_DATA_POLICY_AREA RestoreDefaultPolicyLevel2;
} CONFIGURATION_DATA_POLICY;

// The tag-39 record with its first stamp; further stamps follow as the length reaches.
typedef struct tagLastCapsuleFlashUpdateStatus {
    FLASH_INFO_HEAD hdr;
    uint16_t usStatus;
    uint16_t usErrorCode;
    uint16_t usTyxoErrorCode;
    uint16_t usTyxoProgressCode;
    // Offset 16 in the record is offset 8 in the data, where the getter starts to read stamps.
    EFI_TIME TimeStamp;
} LAST_CAPSULE_FLASH_UPDATE_STATUS;

// Data of tag 45.
typedef struct tagSystemFirmwareEsrtInfo {
    EFI_GUID FirmwareClass;
    uint32_t ulFirmwareVersion;
    // Keeps ulCapsuleFlags at its place: 16 bytes of GUID, 4 of version and these 4 put it at
    // offset 24.
    uint8_t aucReserved[4];
    uint32_t ulCapsuleFlags;
} SYSTEM_FIRMWARE_ESRT_INFO;

// Data of tag 16.
typedef struct tagMicrocodePatchInfo {
    uint32_t ulCpuID;
    uint32_t ulPlatformID;
    uint32_t ulUpdateRev;
    uint32_t ulPatchSize;
} MICROCODE_PATCH_INFO;

#pragma pack(pop)

// The structures are filled by copying raw record bytes, so a changed field or lost packing must
// stop the build and not shift values silently.
static_assert(sizeof(FLASH_INFO_HEAD) == 8 && offsetof(FLASH_INFO_HEAD, ulDataLength) == 4, "record head");
// 8 for the head, 1 for the policy byte and four words of 4 make 25.
static_assert(sizeof(CONFIGURATION_DATA_POLICY) == 25 && offsetof(CONFIGURATION_DATA_POLICY, RestoreDefaultPolicyLevel2) == 21,
              "configuration-data policy");
// 8 for the head, 8 for the four codes and 16 for the stamp make 32.
static_assert(sizeof(LAST_CAPSULE_FLASH_UPDATE_STATUS) == 32 && offsetof(LAST_CAPSULE_FLASH_UPDATE_STATUS, TimeStamp) == 16,
              "last capsule status");
static_assert(sizeof(SYSTEM_FIRMWARE_ESRT_INFO) == 28 && offsetof(SYSTEM_FIRMWARE_ESRT_INFO, ulCapsuleFlags) == 24,
              "ESRT information");
static_assert(sizeof(MICROCODE_PATCH_INFO) == 16, "microcode patch information");

// Owns the record copies of one blob. Call Scan before the getters; each further Scan replaces the
// previous records. In the getters, false generally means that the record is missing or too short,
// and not every one of them clears its outputs in that case.
class CTyxoUefiFlashInfo {
public:
    CTyxoUefiFlashInfo() {}
    virtual ~CTyxoUefiFlashInfo();
    // A copied map would hold the same record pointers, and both destructors would free them.
    CTyxoUefiFlashInfo(const CTyxoUefiFlashInfo&) = delete;
    CTyxoUefiFlashInfo& operator=(const CTyxoUefiFlashInfo&) = delete;

    bool Scan(uint8_t* pucData, uint32_t ulSzData);
    void cleanup();
    // Appends the text of every record, in tag order, and answers the string.
    const char* ToString(CString& csOut) const;

    bool FlashSizeGet(uint32_t& ulSize);
    bool BoardIDGet(uint32_t& ulBoardID);
    bool BoardVariantIDGet(uint32_t& ulBoardVariantID);
    bool BiosVendorCreatorGet(uint32_t& ulVendor);
    bool WriteProtectionGet(uint32_t& ulWriteProtection);
    bool TxtProtectionStatusGet(uint8_t& ucTxtStatus);
    bool BiosBuiltDateTimeGet(uint32_t& ulDate, uint32_t& ulTime);
    bool BiosBuiltDateTimeGet(time_t& tTimeStamp);
    bool MicrocodePatchInfoGet(uint32_t& ulCpuID, uint32_t& ulPlatformID, uint32_t& ulUpdateRev, uint32_t& ulPatchSize);
    bool FeatureIDGet(uint32_t& ulFeatureID);
    bool ServiceReleaseIDGet(uint32_t& ulServiceReleaseID);
    bool BiosIDGet(UEFI_BIOS_ID* pBiosID);
    bool BiosUpdateFileNameGet(char* pszBuffer, size_t size);
    bool BiosUpdateFileNameGet(CString& csBIOSFileName);
    bool MicrocodeFileNameGet(char* pszBuffer, size_t size);
    bool SupportedFlashUpdateMechanismGet(std::vector<E_UPDATE_MECHANISM_TYPE>& types, std::vector<bool>& defaults);
    bool SupportedRestoreSystemConfigurationDataMechanismGet(std::vector<E_UPDATE_MECHANISM_TYPE>& types,
                                                             std::vector<bool>& defaults);
    bool CheckForFlashUpdateOrConfigurationRestoreMechanism(bool fFlashUpdateNotConfigurationRestore,
                                                            E_UPDATE_MECHANISM_TYPE eUpdateMechanismType,
                                                            bool& fSupported, bool& fIsDefault);
    bool SecureFlashIndicatorGet(bool& fSecureFlash);
    // Stamps are added to the list, so pass an empty one to get those of this record alone. The
    // same holds for excluded in BiosDependencyGet.
    bool LastCapsuleFlashUpdateOrRestoreScdStatusGet(uint16_t& usStatus, uint16_t& usErrorCode,
                                                     uint16_t& usTyxoErrorCode, uint16_t& usTyxoProgressCode,
                                                     std::vector<long>& timeStamps);
    bool BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                           std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded);
    bool ConfigurationDataPolicyGet(CONFIGURATION_DATA_POLICY& policy);
    bool BiosRollbackPolicyGet(bool& fRollbackAllowed);
    bool FirmwareClassAndVersionGet(EFI_GUID& guid, uint32_t& ulFirmwareVersion, uint32_t& ulCapsuleFlags);
    bool SupportOptimizedApplicationMemoryHandlingGet(uint8_t& ucValue);
    const char* BoardIdPrefixGet(CString& csBoardIdPrefix);

    static const char* UpdateMechanismTypeToString(E_UPDATE_MECHANISM_TYPE eType);
    static const char* ConfigurationDataPolicyArea2Str(const CONFIGURATION_DATA_POLICY_AREA& area, CString& out);

    // Owns what its pointers refer to. It is open to outside code, so anything put in must be
    // allocated as a uint8_t array holding a head and its full data, because cleanup deletes it
    // that way and Find trusts ulDataLength.
    std::multimap<uint16_t, P_FLASH_INFO> m;

private:
    // The first record of the tag when its data holds at least ulMinData bytes; else null.
    P_FLASH_INFO Find(uint16_t usTag, uint32_t ulMinData) const;
    bool U32Get(const char* pszSignature, uint16_t usTag, uint32_t& ulValue, unsigned uMissLevel, const char* pszName);
    bool MechanismsGet(const char* pszSignature, uint16_t usTag, std::vector<E_UPDATE_MECHANISM_TYPE>& types,
                       std::vector<bool>& defaults);
    bool FileNameGet(uint16_t usTag, CString& csName) const;
};
