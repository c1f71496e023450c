// The info classes of the OVK_ interface: one per structure of OvkStruct.h.
// An adapter fills one from the caller's structure (FromStruct), hands it to
// the module operation and writes it back (ToStruct).
//
// Writers zero-fill the written length, cut the limited texts, and place the
// texts one behind the other from the head size on. Readers take the version
// from the structure, so the answer goes out in the caller's version; they
// read no byte beyond the size the caller declared and refuse an offset or an
// item count that leaves it, or a text without its NUL inside it (module
// information: such a text reads as empty).
#pragma once

#include <cstdint>
#include <map>

#include "CMultiStoreObj.h"
#include "CString.h"
#include "Ovk2Types.h"
#include "OvkStruct.h"

// The key/value items of the package list and the generic information, by key
// in byte order; equal keys in the order they were added.
typedef std::multimap<CString, CString> COvkItemMap;

class COvkInstallInfo : public CMultiStoreObj<tagZqInstallInfo> {
public:
    enum { LIMIT_OEM_PROFILE = 259, LIMIT_INST_DIR = 255, LIMIT_EVENT_LOG_FILE = 255 };

    COvkInstallInfo();
    void CopyData(tagZqInstallInfo* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqInstallInfo* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqInstallInfo* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const { return 808; }
    bool VersionCheck() const { return m_dwVersion >= OVK_VERSION_INSTALL; }

    uint32_t m_dwVersion;
    bool m_fForceReboot;
    bool m_fEventLog;
    CString m_csOemProfile;
    CString m_csInstDir;
    CString m_csEventLogFile;
};

class COvkOemInfo : public CMultiStoreObj<tagZqOemInfo> {
public:
    enum { LIMIT_TEXT = 99, LIMIT_PACKING_LIB = 255 };

    COvkOemInfo();
    void init();
    void CopyData(tagZqOemInfo* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqOemInfo* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqOemInfo* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const;
    // Traces pszText as an error when the version lies outside 100 to 170; never fails.
    static void CheckVersion(uint32_t dwVersion, const char* pszText);
    const char* ToString(CString& csOut) const;

    uint32_t m_dwVersion;
    bool m_fBiosUpdate;
    bool m_fBiosShutdownForUpdate;
    bool m_fBiosBackup;
    bool m_fBiosRebootForBackup;
    bool m_fNvramUpdate;
    bool m_fNvramBackup;
    bool m_fNvramRebootForBackup;
    bool m_fMCodeUpdate;
    bool m_fProgressInfo;
    bool m_fDetailInfo;
    bool m_fSmartCardProtection;
    bool m_fListBupInfo;
    bool m_fGetGenericModuleInfo;
    uint32_t m_nLanguages;
    CString m_csLanguages;
    CString m_csBiosInfo;
    CString m_csBiosFlashed;
    CString m_csSystemInfo;
    CString m_csPackingLib;
    CString m_csMeFirmwareVersion;
    CString m_csSignOnInfo;
    CString m_csBiosInterfaceVersion;
    CString m_csCpuId;
    CString m_csStepping;
    CString m_csMicrocodePatch;
    CString m_csCodeName;
    CString m_csBiosID;
    CString m_csBuildDate;
};

class COvkOemSettings : public CMultiStoreObj<tagOvkOemSettings> {
public:
    COvkOemSettings();
    void CopyData(tagOvkOemSettings* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override { return sizeof(tagOvkOemSettings); }
    bool FromStruct(const tagOvkOemSettings* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagOvkOemSettings* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const { return sizeof(tagOvkOemSettings); }

    uint32_t m_dwVersion;
    COemSetting m_BiosReadLocked;
    COemSetting m_BiosWriteLocked;
    COemSetting m_NvramReadLocked;
    COemSetting m_NvramWriteLocked;
    COemSetting m_SmartCardProtection;
};

class COvkBupInfo : public CMultiStoreObj<tagZqBupInfo> {
public:
    COvkBupInfo();
    void CopyData(tagZqBupInfo* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqBupInfo* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqBupInfo* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const { return OVK_BUPINFO_SIZE; }

    uint32_t m_dwVersion;
    CBupUsability m_Usability;
    CBupConsistency m_Consistency;
    bool m_fBiosUpdate;
    bool m_fMCodeUpdate;
    bool m_fNvramUpdate;
    bool m_fReserved3;
    bool m_fReserved4;
    bool m_fReserved5;
    bool m_fNvramSetVariablesV2;
    CPowerState m_PowerState1;
    CPowerState m_PowerState2;
    CPowerState m_PowerState3;
    CPowerState m_PowerState4;
    CString m_csBiosInfo;
    CString m_csSystemInfo;
};

// The values of an operation structure: update, microcode, NVRAM, detail
// information, and the operation part of the package list and generic information.
class COvkOperationValues {
public:
    COvkOperationValues();

    uint32_t m_dwVersion;
    int32_t m_iSeq;
    CNextFileLocation m_NextFileLoc;
    uint32_t m_ulProgress;
    uint32_t m_ulDuration;
    CString m_csSourcePath;
    CString m_csNextFile;
    CString m_csPartInfo;
    CString m_csStatusInfo;
    CString m_csParameters;
    CString m_csFeedback;
};

// The update, microcode, NVRAM and detail-information classes share layout 220;
// they differ in their text limits, their size answers and their messages.
template <class T>
class COvkOperationInfo : public CMultiStoreObj<T>, public COvkOperationValues {
public:
    enum E_KIND { KIND_UPDATE, KIND_MICRO_NVRAM, KIND_DETAIL };

    void CopyData(T* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const T* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(T* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const;
    const char* ToStringMini(CString& csOut) const;

protected:
    COvkOperationInfo(E_KIND eKind, const char* pszStructMissing, const char* pszNoMemory)
        : m_eKind(eKind), m_pszStructMissing(pszStructMissing), m_pszNoMemory(pszNoMemory)
    {
    }

private:
    E_KIND m_eKind;
    const char* m_pszStructMissing;
    const char* m_pszNoMemory;
};

// Text limits of the update; microcode and NVRAM share the first four.
enum {
    OVK_LIMIT_SOURCE_PATH = 259,
    OVK_LIMIT_NEXT_FILE = 255,
    OVK_LIMIT_PART_INFO = 99,
    OVK_LIMIT_STATUS_INFO = 99,
    OVK_LIMIT_PARAMETERS = 259,
    OVK_LIMIT_FEEDBACK = 259,
};

class COvkUpdateInfo : public COvkOperationInfo<tagZqUpdateInfo220> {
public:
    COvkUpdateInfo();
};

class COvkMicroInfo : public COvkOperationInfo<tagZqMicroInfo_220> {
public:
    COvkMicroInfo();
};

class COvkNvramInfo : public COvkOperationInfo<tagZqNvramInfo_220> {
public:
    COvkNvramInfo();
};

class COvkDetailInfo : public COvkOperationInfo<tagZqDetailInfo_220> {
public:
    COvkDetailInfo();
};

class COvkBackInfo : public CMultiStoreObj<tagZqBackInfo_220> {
public:
    COvkBackInfo();
    void CopyData(tagZqBackInfo_220* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqBackInfo_220* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqBackInfo_220* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const;
    const char* ToStringMini(CString& csOut) const;

    uint32_t m_dwVersion;
    int32_t m_iSeq;
    uint32_t m_ulProgress;
    uint32_t m_ulDuration;
    CString m_csDestPath;
    CString m_csDestName;
    CString m_csPartInfo;
    CString m_csStatusInfo;
    CString m_csParameters;
    CString m_csFeedback;
};

class COvkListBupInfo : public CMultiStoreObj<tagZqListBupInfo_220>, public COvkOperationValues {
public:
    COvkListBupInfo();
    void init();
    void CopyData(tagZqListBupInfo_220* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqListBupInfo_220* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqListBupInfo_220* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const { return 1804; }
    void Insert(const CString& csKey, const CString& csValue);
    // The value of the n-th item (from 0) whose key equals csKey; false, with
    // csValue empty, when there is none.
    bool Find(const CString& csKey, CString& csValue, int n) const;
    const char* ToString(CString& csOut) const;

    COvkItemMap m_mapItem;
};

class COvkGetGenericModuleInfo : public CMultiStoreObj<tagZqGenericOemInfo_220>, public COvkOperationValues {
public:
    COvkGetGenericModuleInfo();
    void init();
    // init, then the items emptied.
    void Clear();
    void CopyData(tagZqGenericOemInfo_220* pStruct, uint32_t ulLength) override;
    uint32_t StructMaxSize() override;
    bool FromStruct(const tagZqGenericOemInfo_220* pStruct, uint32_t ulMaxSize) override;
    bool ToStruct(tagZqGenericOemInfo_220* pStruct, uint32_t* pulMaxSize) override;
    uint32_t StaticMaxSize() const { return 1804; }
    void Insert(const char* pszKey, const char* pszValue);
    COvkItemMap& GetMap() { return m_mapItem; }
    const char* ToStringMini(CString& csOut) const;

    uint32_t m_ulCheckParametersOnly;
    COvkItemMap m_mapItem;
};

enum eOvkRunMode : int32_t {
    OVK_RUN_MODE_DEFAULT = 0,
};

// The answer of the run-mode operation; it crosses no structure.
class COvkRunMode {
public:
    COvkRunMode() : m_eRunMode(OVK_RUN_MODE_DEFAULT) {}
    eOvkRunMode m_eRunMode;
};
