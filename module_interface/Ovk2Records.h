// The records that cross the OVK2 module interface, one JSON document per call.
// Both sides compile these classes; the JSON text is the wire format between them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CCJson.h"
#include "Ovk2Types.h"

// The text with the value of every "sPassword" member replaced by as many '*' as it
// has characters, whatever the spacing; for tracing.
std::string MscOvk2JsonPasswordMask(const std::string& text);

class COvk2Base {
public:
    virtual ~COvk2Base() {}

    virtual void init() = 0;
    virtual void clear() = 0;
    virtual void ToJson(json& j) const = 0;
    virtual void FromJson(json& j) = 0;

    // False when the record could not be written; out then keeps what it held.
    virtual bool ToJsonStr(std::string& out) const;
    // False when the text was not one JSON object or a key was missing or of the
    // wrong type; the members read before the failing key keep their new values.
    virtual bool FromJsonStr(const std::string& in);
    virtual const char* ToString(std::string& s) const { return s.c_str(); }
};

class COvk2OperationBase : public COvk2Base {
public:
    COvk2OperationBase();

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    virtual const char* ToStringMini(std::string& s) const;
    virtual void CleanStatusInfoStrings();
    virtual void InitForStart(const char* pszSourcePath);

    int32_t m_iSeq;
    uint32_t m_ulProgress;
    uint32_t m_ulDuration;
    std::string m_sPartInfo;
    std::string m_sStatusInfo;
    std::string m_sFeedback;
    std::string m_sSourcePath;
    std::string m_sNextFile;
    std::string m_sPassword;
    bool m_fForceCapsuleOnDisk;
    bool m_fForceCapsulePost;
    bool m_fForceRuntime;
    bool m_fBreakOnMeUpdateError;
    bool m_fExtendedStatus;
    CNextFileLocation m_NextFileLoc;
};

class COvk2UpdateInfo : public COvk2OperationBase {
public:
    COvk2UpdateInfo();

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;

    bool m_fBiosCodeArea;
    bool m_fSystemDataArea;
    bool m_fSetupSettingsArea;
    bool m_fLogoArea;
    bool m_fPasswordArea;
    bool m_fBootOrderVariablesArea;
    bool m_fExplicitAreaMode;
};

class COvk2ConfigRestoreInfo : public COvk2UpdateInfo {
};

class COvk2UpdateLogoInfo : public COvk2UpdateInfo {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    virtual void InitForStart(const char* pszSourcePath, const char* pszLogoFileName);

    std::string m_sLogoFileName;
};

class COvk2BackInfo : public COvk2OperationBase {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    virtual void InitForStart(const char* pszDestPath, const char* pszDestName);

    std::string m_sDestPath;
    std::string m_sDestName;
};

class COvk2ConfigBackInfo : public COvk2OperationBase {
public:
    COvk2ConfigBackInfo() : m_fDebugCodeArea(false) {}

    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    virtual void InitForStart(const char* pszDestPath, const char* pszDestName, bool fDebugCodeArea);

    std::string m_sDestPath;
    std::string m_sDestName;
    bool m_fDebugCodeArea;
};

class COvk2MakeCombinedArchiveInfo : public COvk2OperationBase {
public:
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    using COvk2OperationBase::InitForStart;
    virtual void InitForStart(const char* pszBiosInput, const char* pszConfigurationDataInput, const char* pszDestPath,
                              const char* pszDestName);

    std::string m_sSourceBiosInput;
    std::string m_sSourceConfigurationDataInput;
    std::string m_sDestPath;
    std::string m_sDestName;
};

// Key "MapItems": an object of string members; none at all while the map is empty.
class COvk2MapDataExtension {
public:
    typedef std::multimap<std::string, std::string> CMap;

    virtual ~COvk2MapDataExtension() {}
    virtual void ToJson(json& j) const;
    virtual void FromJson(json& j);
    virtual const char* ToStringMini(std::string& s) const;
    // Appends the pair; entries with equal keys stay side by side.
    void Insert(const char* pszKey, const char* pszValue);
    // The value of the first entry with the key.
    bool Find(const char* pszKey, std::string& sValue) const;

    CMap m_Map;
};

class COvk2DetailInfo : public COvk2OperationBase, public COvk2MapDataExtension {
public:
    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToStringMini(std::string& s) const override;
    using COvk2OperationBase::InitForStart;
    void InitForStart() {}
};

class COvk2GetGenericModuleInfo : public COvk2OperationBase, public COvk2MapDataExtension {
public:
    COvk2GetGenericModuleInfo() : m_ulCheckParametersOnly(0) {}

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToStringMini(std::string& s) const override;
    // Clears the query only; the base members stay as they are.
    void InitForStart(const char* pszUnused) override;
    CMap& GetMap() { return m_Map; }
    using COvk2MapDataExtension::Insert;
    // The value of the first entry with the key, or the key itself when there
    // is none.
    std::string& operator[](const std::string& sKey);

    uint32_t m_ulCheckParametersOnly;
    std::string m_sParameters;

private:
    std::string m_sMissingKey;  // answer of operator[] for a missing key
};

class COvk2ListBupInfo : public COvk2Base, public COvk2MapDataExtension {
public:
    void init() override { m_Map.clear(); }
    void clear() override { m_Map.clear(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
};

class COvk2InstallInfo : public COvk2Base {
public:
    COvk2InstallInfo() { init(); }

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    std::string m_sAppRegRoot;
    std::string m_sInstDir;
    std::string m_sLogFile;
    std::string m_sOemProfile;
    bool m_fEventLog;
    bool m_fForceReboot;
};

class COvk2OemInfo : public COvk2Base {
public:
    COvk2OemInfo() { init(); }

    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;

    bool m_fBiosUpdate;
    bool m_fBiosShutdownForUpdate;
    bool m_fProgressInfo;
    bool m_fDetailInfo;
    bool m_fListBupInfo;
    bool m_fGetGenericModuleInfo;
    bool m_fConfigurationBackup;
    bool m_fConfigurationRestore;
    bool m_fUpdateLogo;
    std::string m_sBiosInfo;
    std::string m_sBiosID;
    std::string m_sSystemInfo;
    std::string m_sMeFirmwareVersion;
    std::string m_sSignOnInfo;
    std::string m_sBiosInterfaceVersion;
    std::string m_sCodeName;
    std::string m_sBuildDate;
};

class COvk2OemSettings : public COvk2Base {
public:
    void init() override;
    void clear() override { init(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    COemSetting m_BiosReadLocked;
    COemSetting m_BiosWriteLocked;
    COemSetting m_NvramReadLocked;
    COemSetting m_NvramWriteLocked;
    COemSetting m_SmartCardProtection;
};

enum e_ovk_runmode : int32_t {
    E_OVK_RUNMODE_INVALID = 0,
    E_OVK_RUNMODE_NORMAL = 1,
    E_OVK_RUNMODE_TEST = 2,
};

class COvk2RunMode : public COvk2Base {
public:
    COvk2RunMode() : m_eRunmode(E_OVK_RUNMODE_INVALID) {}

    void init() override { m_eRunmode = E_OVK_RUNMODE_INVALID; }
    void clear() override { init(); }
    void ToJson(json& j) const override;
    void FromJson(json& j) override;

    e_ovk_runmode m_eRunmode;
};

class COvk2BupInfo : public COvk2Base {
public:
    COvk2BupInfo() { init(); }

    // Resets the twelve flags only.
    void init() override;
    void clear() override;
    void ToJson(json& j) const override;
    void FromJson(json& j) override;
    const char* ToString(std::string& s) const override;
    // One raw trace block of the title and the twelve flags when tracing is
    // enabled for uLevel.
    void TraceOut(uint32_t uLevel, const char* pszTitle) const;

    bool m_fBiosUpdate;
    bool m_fNvramUpdate;
    bool m_fRebootForBiosUpdate;
    bool m_fRebootForNvramUpdate;
    bool m_fNvramCrossUpdateSupported;
    bool m_fDebugCodeArea;
    bool m_fLogoArea;
    bool m_fSystemDataArea;
    bool m_fPasswordArea;
    bool m_fSetupSettingsArea;
    bool m_fBootOrderVariablesArea;
    bool m_fSkipBiosCompare;
    CBupUsability m_Usability;
    CBupConsistency m_Consistency;
    CPowerState m_LowestPowerState;
    CPowerState m_PowerStatesAfterBiosUpdate;
    CPowerState m_PowerStatesAfterNvramUpdate;
    std::string m_sBiosInfo;
    std::string m_sSystemInfo;
};
