#include "Ovk2Records.h"

#include <stdexcept>

#include "CZoltTrace.h"
#include "Ovk2Format.h"

namespace {

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

std::string Str(const char* psz) { return psz != nullptr ? std::string(psz) : std::string(); }

// A floating-point number is truncated like the library does, but only when the
// result fits: converting one that does not is undefined.
void CheckFloatRange(const json& value, const char* pszKey, double dLow, double dHigh)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d > dLow && d < dHigh)) {
            throw std::out_of_range(std::string("number out of range for ") + pszKey);
        }
    }
}

int32_t GetInt(json& j, const char* pszKey)
{
    const json& value = j.at(pszKey);
    CheckFloatRange(value, pszKey, -2147483649.0, 2147483648.0);
    return value.get<int32_t>();
}

uint32_t GetUint(json& j, const char* pszKey)
{
    const json& value = j.at(pszKey);
    CheckFloatRange(value, pszKey, -1.0, 4294967296.0);
    return value.get<uint32_t>();
}
bool GetBool(json& j, const char* pszKey) { return j.at(pszKey).get<bool>(); }
std::string GetString(json& j, const char* pszKey) { return j.at(pszKey).get<std::string>(); }

// Deeper documents are masked by scanning the text: walking or dumping them
// recursively could run out of stack.
const int s_nMaskDepthMax = 256;

// Marks every "sPassword" value of a parsed document; true when one was found.
bool MaskTree(json& j, int nDepth = 0)
{
    if (nDepth > s_nMaskDepthMax) {
        throw std::runtime_error("document nested too deeply");
    }
    bool fFound = false;
    if (j.is_object()) {
        for (auto& item : j.items()) {
            if (item.key() == "sPassword") {
                // A value of any type, arrays and objects too, becomes asterisks.
                size_t nLen = item.value().is_string() ? item.value().get_ref<const std::string&>().size()
                                                       : item.value().dump().size();
                item.value() = std::string(nLen, '*');
                fFound = true;
            } else if (MaskTree(item.value(), nDepth + 1)) {
                fFound = true;
            }
        }
    } else if (j.is_array()) {
        for (json& element : j) {
            if (MaskTree(element, nDepth + 1)) {
                fFound = true;
            }
        }
    }
    return fFound;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// For text that is no JSON document: masks the value behind each "sPassword" key,
// allowing any white space around the colon; an unterminated value is masked to the end.
std::string ScanMask(const std::string& text)
{
    static const std::string s_sKey = "\"sPassword\"";
    std::string out = text;
    size_t nPos = 0;
    while ((nPos = out.find(s_sKey, nPos)) != std::string::npos) {
        size_t i = nPos + s_sKey.size();
        nPos = i;
        while (i < out.size() && IsJsonSpace(out[i])) {
            ++i;
        }
        if (i >= out.size() || out[i] != ':') {
            continue;
        }
        ++i;
        while (i < out.size() && IsJsonSpace(out[i])) {
            ++i;
        }
        if (i < out.size() && out[i] == '"') {
            for (++i; i < out.size() && out[i] != '"'; ++i) {
                if (out[i] == '\\' && i + 1 < out.size()) {
                    out[i++] = '*';
                }
                out[i] = '*';
            }
        } else if (i < out.size() && (out[i] == '[' || out[i] == '{')) {
            // An array or object: everything up to its closing bracket, strings
            // inside it skipped whole; unterminated, to the end.
            int nDepth = 0;
            bool fString = false;
            for (; i < out.size(); ++i) {
                const char c = out[i];
                out[i] = '*';
                if (fString) {
                    if (c == '\\' && i + 1 < out.size())
                        out[++i] = '*';
                    else if (c == '"')
                        fString = false;
                } else if (c == '"') {
                    fString = true;
                } else if (c == '[' || c == '{') {
                    ++nDepth;
                } else if ((c == ']' || c == '}') && --nDepth == 0) {
                    ++i;
                    break;
                }
            }
        } else {
            for (; i < out.size() && out[i] != ',' && out[i] != '}' && out[i] != ']' && !IsJsonSpace(out[i]); ++i) {
                out[i] = '*';
            }
        }
        nPos = i;
    }
    return out;
}

}  // namespace

std::string MscOvk2JsonPasswordMask(const std::string& text)
{
    try {
        json j = CCJson::Parse(text);
        if (!MaskTree(j)) {
            return text;
        }
        return CCJson::Dump(j);
    } catch (const std::exception&) {
        return ScanMask(text);
    }
}

bool COvk2Base::ToJsonStr(std::string& out) const
{
    try {
        json j = json::object();
        ToJson(j);
        out = CCJson::Dump(j);
        return true;
    } catch (const std::exception& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "", "%s", e.what());
    }
    return false;
}

bool COvk2Base::FromJsonStr(const std::string& in)
{
    int nStep = 0;
    try {
        json j = CCJson::Parse(in);
        nStep = 1;
        if (!j.is_object()) {
            throw std::runtime_error("the document is not an object");
        }
        FromJson(j);
        return true;
    } catch (const std::exception& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "", "%s,step=%d,content='%s'", e.what(), nStep,
                     MscOvk2JsonPasswordMask(in).c_str());
    }
    return false;
}

COvk2OperationBase::COvk2OperationBase()
{
    COvk2OperationBase::init();
}

void COvk2OperationBase::init()
{
    m_iSeq = 0;
    m_ulProgress = 0;
    m_ulDuration = 0;
    m_fForceCapsuleOnDisk = false;
    m_fForceCapsulePost = false;
    m_fForceRuntime = false;
    m_fBreakOnMeUpdateError = false;
    m_fExtendedStatus = false;
    m_NextFileLoc = UPD_NEXT_FILE_INVALID;
}

void COvk2OperationBase::clear()
{
    COvk2OperationBase::init();
    m_sPartInfo.clear();
    m_sStatusInfo.clear();
    m_sFeedback.clear();
    m_sSourcePath.clear();
    m_sPassword.clear();
}

void COvk2OperationBase::ToJson(json& j) const
{
    CString csLoc;
    j["iSeq"] = m_iSeq;
    j["ulProgress"] = m_ulProgress;
    j["ulDuration"] = m_ulDuration;
    j["sPartInfo"] = m_sPartInfo;
    j["sStatusInfo"] = m_sStatusInfo;
    j["sFeedback"] = m_sFeedback;
    j["sSourcePath"] = m_sSourcePath;
    j["sNextFile"] = m_sNextFile;
    j["sPassword"] = m_sPassword;
    j["fForceCapsuleOnDisk"] = m_fForceCapsuleOnDisk;
    j["fForceCapsulePost"] = m_fForceCapsulePost;
    j["fForceRuntime"] = m_fForceRuntime;
    j["fBreakOnMeUpdateError"] = m_fBreakOnMeUpdateError;
    j["fExtendedStatus"] = m_fExtendedStatus;
    j["NextFileLoc"] = std::string(CNextFileLocation::ToString(m_NextFileLoc, csLoc));
}

void COvk2OperationBase::FromJson(json& j)
{
    m_iSeq = GetInt(j, "iSeq");
    m_ulProgress = GetUint(j, "ulProgress");
    m_ulDuration = GetUint(j, "ulDuration");
    m_sPartInfo = GetString(j, "sPartInfo");
    m_sStatusInfo = GetString(j, "sStatusInfo");
    m_sFeedback = GetString(j, "sFeedback");
    m_sSourcePath = GetString(j, "sSourcePath");
    m_sNextFile = GetString(j, "sNextFile");
    m_sPassword = GetString(j, "sPassword");
    m_fForceCapsuleOnDisk = GetBool(j, "fForceCapsuleOnDisk");
    m_fForceCapsulePost = GetBool(j, "fForceCapsulePost");
    m_fForceRuntime = GetBool(j, "fForceRuntime");
    m_fBreakOnMeUpdateError = GetBool(j, "fBreakOnMeUpdateError");
    m_fExtendedStatus = GetBool(j, "fExtendedStatus");
    m_NextFileLoc.FromString(GetString(j, "NextFileLoc").c_str());
}

const char* COvk2OperationBase::ToString(std::string& s) const
{
    CString csLoc;
    s = string_format(
        "iSeq=%d\nulProgress=%lu\nsPartInfo='%s'\nsStatusInfo='%s'\nsFeedback='%s'\nm_sSourcePath='%s'\n"
        "m_sNextFile='%s'\nNextFileLoc=%s\nLen(sPassword)=%lu\nm_fForceCapsuleOnDisk=%s\nm_fForceCapsulePost=%s\n"
        "m_fForceRuntime=%s\nm_fExtendedStatus=%s",
        m_iSeq, static_cast<unsigned long>(m_ulProgress), m_sPartInfo.c_str(), m_sStatusInfo.c_str(),
        m_sFeedback.c_str(), m_sSourcePath.c_str(), m_sNextFile.c_str(),
        CNextFileLocation::ToString(m_NextFileLoc, csLoc), static_cast<unsigned long>(m_sPassword.size()),
        Bool2Str(m_fForceCapsuleOnDisk), Bool2Str(m_fForceCapsulePost), Bool2Str(m_fForceRuntime),
        Bool2Str(m_fExtendedStatus));
    return s.c_str();
}

const char* COvk2OperationBase::ToStringMini(std::string& s) const
{
    s = string_format("m_iSeq=%d\nsNextFile='%s'\nsPartInfo='%s'\nsStatusInfo='%s'\nsFeedback='%s'\nLen(sPassword)=%lu",
                      m_iSeq, m_sNextFile.c_str(), m_sPartInfo.c_str(), m_sStatusInfo.c_str(), m_sFeedback.c_str(),
                      static_cast<unsigned long>(m_sPassword.size()));
    return s.c_str();
}

void COvk2OperationBase::CleanStatusInfoStrings()
{
    m_sPartInfo.clear();
    m_sStatusInfo.clear();
    m_sFeedback.clear();
}

void COvk2OperationBase::InitForStart(const char* pszSourcePath)
{
    m_iSeq = 0;
    m_ulProgress = 0;
    m_sSourcePath = Str(pszSourcePath);
    m_sNextFile.clear();
    m_NextFileLoc = UPD_NEXT_FILE_INVALID;
    CleanStatusInfoStrings();
}

COvk2UpdateInfo::COvk2UpdateInfo()
{
    COvk2UpdateInfo::init();
}

void COvk2UpdateInfo::init()
{
    COvk2OperationBase::init();
    m_fBiosCodeArea = false;
    m_fSystemDataArea = false;
    m_fSetupSettingsArea = false;
    m_fLogoArea = false;
    m_fPasswordArea = false;
    m_fBootOrderVariablesArea = false;
    m_fExplicitAreaMode = false;
}

void COvk2UpdateInfo::clear()
{
    COvk2OperationBase::clear();
    COvk2UpdateInfo::init();
}

void COvk2UpdateInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    j["BiosCodeArea"] = m_fBiosCodeArea;
    j["SystemDataArea"] = m_fSystemDataArea;
    j["SetupSettingsArea"] = m_fSetupSettingsArea;
    j["LogoArea"] = m_fLogoArea;
    j["PasswordArea"] = m_fPasswordArea;
    j["BootOrderVariablesArea"] = m_fBootOrderVariablesArea;
    j["ExplicitAreaMode"] = m_fExplicitAreaMode;
}

void COvk2UpdateInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    m_fBiosCodeArea = GetBool(j, "BiosCodeArea");
    m_fSystemDataArea = GetBool(j, "SystemDataArea");
    m_fSetupSettingsArea = GetBool(j, "SetupSettingsArea");
    m_fLogoArea = GetBool(j, "LogoArea");
    m_fPasswordArea = GetBool(j, "PasswordArea");
    m_fBootOrderVariablesArea = GetBool(j, "BootOrderVariablesArea");
    m_fExplicitAreaMode = GetBool(j, "ExplicitAreaMode");
}

const char* COvk2UpdateInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    s = string_format(
        "%s\nm_fBiosCodeArea=%s\nm_fSystemDataArea=%s\nm_fSetupSettingsArea=%s\nm_fLogoArea=%s\n"
        "m_fPasswordArea=%s\nm_fBootOrderVariablesArea=%s\nm_fExplicitAreaMode=%s",
        sBase.c_str(), Bool2Str(m_fBiosCodeArea), Bool2Str(m_fSystemDataArea), Bool2Str(m_fSetupSettingsArea),
        Bool2Str(m_fLogoArea), Bool2Str(m_fPasswordArea), Bool2Str(m_fBootOrderVariablesArea),
        Bool2Str(m_fExplicitAreaMode));
    return s.c_str();
}

void COvk2UpdateLogoInfo::clear()
{
    COvk2UpdateInfo::clear();
    m_sLogoFileName.clear();
}

void COvk2UpdateLogoInfo::ToJson(json& j) const
{
    COvk2UpdateInfo::ToJson(j);
    j["sLogoFileName"] = m_sLogoFileName;
}

void COvk2UpdateLogoInfo::FromJson(json& j)
{
    COvk2UpdateInfo::FromJson(j);
    m_sLogoFileName = GetString(j, "sLogoFileName");
}

const char* COvk2UpdateLogoInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2UpdateInfo::ToString(sBase);
    s = string_format("%s\nm_sLogoFileName=%s", sBase.c_str(), m_sLogoFileName.c_str());
    return s.c_str();
}

void COvk2UpdateLogoInfo::InitForStart(const char* pszSourcePath, const char* pszLogoFileName)
{
    COvk2OperationBase::InitForStart(pszSourcePath);
    m_sLogoFileName = Str(pszLogoFileName);
}

void COvk2BackInfo::clear()
{
    COvk2OperationBase::clear();
    m_sDestPath.clear();
    m_sDestName.clear();
}

void COvk2BackInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    j["sDestPath"] = m_sDestPath;
    j["sDestName"] = m_sDestName;
}

void COvk2BackInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    m_sDestPath = GetString(j, "sDestPath");
    m_sDestName = GetString(j, "sDestName");
}

const char* COvk2BackInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    s = string_format("%s\nm_sDestPath=%s\nm_sDestName=%s", sBase.c_str(), m_sDestPath.c_str(), m_sDestName.c_str());
    return s.c_str();
}

void COvk2BackInfo::InitForStart(const char* pszDestPath, const char* pszDestName)
{
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sDestName = Str(pszDestName);
}

void COvk2ConfigBackInfo::clear()
{
    COvk2OperationBase::clear();
    m_sDestPath.clear();
    m_sDestName.clear();
    m_fDebugCodeArea = false;
}

void COvk2ConfigBackInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    j["sDestPath"] = m_sDestPath;
    j["sDestName"] = m_sDestName;
    j["DebugCodeArea"] = m_fDebugCodeArea;
}

void COvk2ConfigBackInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    m_sDestPath = GetString(j, "sDestPath");
    m_sDestName = GetString(j, "sDestName");
    m_fDebugCodeArea = GetBool(j, "DebugCodeArea");
}

const char* COvk2ConfigBackInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    s = string_format("%s\nm_fDebugCodeArea=%s\nm_sDestPath=%s\nm_sDestName=%s", sBase.c_str(),
                      Bool2Str(m_fDebugCodeArea), m_sDestPath.c_str(), m_sDestName.c_str());
    return s.c_str();
}

void COvk2ConfigBackInfo::InitForStart(const char* pszDestPath, const char* pszDestName, bool fDebugCodeArea)
{
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sDestName = Str(pszDestName);
    m_fDebugCodeArea = fDebugCodeArea;
}

void COvk2MakeCombinedArchiveInfo::clear()
{
    COvk2OperationBase::clear();
    m_sSourceBiosInput.clear();
    m_sSourceConfigurationDataInput.clear();
    m_sDestPath.clear();
    m_sDestName.clear();
}

void COvk2MakeCombinedArchiveInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    j["sSourceBiosInput"] = m_sSourceBiosInput;
    j["sSourceConfigurationDataInput"] = m_sSourceConfigurationDataInput;
    j["sDestPath"] = m_sDestPath;
    j["sDestName"] = m_sDestName;
}

void COvk2MakeCombinedArchiveInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    m_sSourceBiosInput = GetString(j, "sSourceBiosInput");
    m_sSourceConfigurationDataInput = GetString(j, "sSourceConfigurationDataInput");
    m_sDestPath = GetString(j, "sDestPath");
    m_sDestName = GetString(j, "sDestName");
}

void COvk2MakeCombinedArchiveInfo::InitForStart(const char* pszBiosInput, const char* pszConfigurationDataInput,
                                                const char* pszDestPath, const char* pszDestName)
{
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sSourceBiosInput = Str(pszBiosInput);
    m_sSourceConfigurationDataInput = Str(pszConfigurationDataInput);
    m_sDestName = Str(pszDestName);
}

void COvk2MapDataExtension::ToJson(json& j) const
{
    if (m_Map.empty()) {
        return;
    }
    json& items = j["MapItems"];
    items = json::object();
    for (const auto& pair : m_Map) {
        items[pair.first] = pair.second;
    }
}

void COvk2MapDataExtension::FromJson(json& j)
{
    m_Map.clear();
    auto it = j.find("MapItems");
    if (it == j.end() || it->is_null()) {
        return;
    }
    if (!it->is_object()) {
        throw std::runtime_error("MapItems is not an object");
    }
    for (auto& item : it->items()) {
        m_Map.emplace(item.key(), item.value().get<std::string>());
    }
}

void COvk2MapDataExtension::Insert(const char* pszKey, const char* pszValue)
{
    // multimap::insert places an equal key after the entries already there.
    m_Map.insert(CMap::value_type(pszKey ? pszKey : "", pszValue ? pszValue : ""));
}

bool COvk2MapDataExtension::Find(const char* pszKey, std::string& sValue) const
{
    auto it = m_Map.find(pszKey ? pszKey : "");
    if (it == m_Map.end())
        return false;
    sValue = it->second;
    return true;
}

const char* COvk2MapDataExtension::ToStringMini(std::string& s) const
{
    s.clear();
    for (const auto& pair : m_Map) {
        s += s.empty() ? "[" : "\n[";
        s += pair.first;
        s += "] = ";
        s += pair.second;
    }
    return s.c_str();
}

namespace {

// The short form of a record with map items: the operation's, then the items.
const char* OperationWithMapMini(const COvk2OperationBase& operation, const COvk2MapDataExtension& items,
                                 std::string& s)
{
    std::string sBase;
    std::string sMap;
    operation.COvk2OperationBase::ToStringMini(sBase);
    items.COvk2MapDataExtension::ToStringMini(sMap);
    s = sBase + "\n" + sMap;
    return s.c_str();
}

}  // namespace

void COvk2DetailInfo::init() { m_Map.clear(); }

void COvk2DetailInfo::clear()
{
    COvk2OperationBase::clear();
    m_Map.clear();
}

void COvk2DetailInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    COvk2MapDataExtension::ToJson(j);
}

void COvk2DetailInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    COvk2MapDataExtension::FromJson(j);
}

const char* COvk2DetailInfo::ToStringMini(std::string& s) const
{
    return OperationWithMapMini(*this, *this, s);
}

void COvk2GetGenericModuleInfo::init()
{
    m_Map.clear();
    m_ulCheckParametersOnly = 0;
}

void COvk2GetGenericModuleInfo::clear()
{
    COvk2OperationBase::clear();
    m_Map.clear();
    m_ulCheckParametersOnly = 0;
    m_sParameters.clear();
}

void COvk2GetGenericModuleInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    COvk2MapDataExtension::ToJson(j);
    j["ulCheckParametersOnly"] = m_ulCheckParametersOnly;
    j["sParameters"] = m_sParameters;
}

void COvk2GetGenericModuleInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    COvk2MapDataExtension::FromJson(j);
    m_ulCheckParametersOnly = GetUint(j, "ulCheckParametersOnly");
    m_sParameters = GetString(j, "sParameters");
}

const char* COvk2GetGenericModuleInfo::ToStringMini(std::string& s) const
{
    return OperationWithMapMini(*this, *this, s);
}

void COvk2GetGenericModuleInfo::InitForStart(const char*)
{
    m_ulCheckParametersOnly = 0;
    m_sParameters.clear();
}

std::string& COvk2GetGenericModuleInfo::operator[](const std::string& sKey)
{
    auto it = m_Map.find(sKey);
    if (it == m_Map.end()) {
        // A copy held by the record, so that the answer outlives a temporary key
        // and writing to it changes neither the key nor the map.
        m_sMissingKey = sKey;
        return m_sMissingKey;
    }
    return it->second;
}

void COvk2ListBupInfo::ToJson(json& j) const { COvk2MapDataExtension::ToJson(j); }

void COvk2ListBupInfo::FromJson(json& j) { COvk2MapDataExtension::FromJson(j); }

void COvk2InstallInfo::init()
{
    m_fEventLog = false;
    m_fForceReboot = false;
}

void COvk2InstallInfo::clear()
{
    init();
    m_sAppRegRoot.clear();
    m_sInstDir.clear();
    m_sLogFile.clear();
}

void COvk2InstallInfo::ToJson(json& j) const
{
    j["sAppRegRoot"] = m_sAppRegRoot;
    j["sInstDir"] = m_sInstDir;
    j["sLogFile"] = m_sLogFile;
    j["sOemProfile"] = m_sOemProfile;
    j["fEventLog"] = m_fEventLog;
    j["fForceReboot"] = m_fForceReboot;
}

void COvk2InstallInfo::FromJson(json& j)
{
    m_sAppRegRoot = GetString(j, "sAppRegRoot");
    m_sInstDir = GetString(j, "sInstDir");
    m_sLogFile = GetString(j, "sLogFile");
    m_sOemProfile = GetString(j, "sOemProfile");
    m_fEventLog = GetBool(j, "fEventLog");
    m_fForceReboot = GetBool(j, "fForceReboot");
}

void COvk2OemInfo::init()
{
    m_fBiosUpdate = false;
    m_fBiosShutdownForUpdate = false;
    m_fProgressInfo = false;
    m_fDetailInfo = false;
    m_fListBupInfo = false;
    m_fGetGenericModuleInfo = false;
    m_fConfigurationBackup = false;
    m_fConfigurationRestore = false;
    m_fUpdateLogo = false;
}

void COvk2OemInfo::clear()
{
    init();
    m_sBiosInfo.clear();
    m_sBiosID.clear();
    m_sSystemInfo.clear();
    m_sMeFirmwareVersion.clear();
    m_sSignOnInfo.clear();
    m_sBiosInterfaceVersion.clear();
    m_sCodeName.clear();
    m_sBuildDate.clear();
}

void COvk2OemInfo::ToJson(json& j) const
{
    j["fBiosUpdate"] = m_fBiosUpdate;
    j["fBiosShutdownForUpdate"] = m_fBiosShutdownForUpdate;
    j["fProgressInfo"] = m_fProgressInfo;
    j["fDetailInfo"] = m_fDetailInfo;
    j["fListBupInfo"] = m_fListBupInfo;
    j["fGetGenericModuleInfo"] = m_fGetGenericModuleInfo;
    j["fConfigurationBackup"] = m_fConfigurationBackup;
    j["fConfigurationRestore"] = m_fConfigurationRestore;
    j["fUpdateLogo"] = m_fUpdateLogo;
    j["sBiosInfo"] = m_sBiosInfo;
    j["sBiosID"] = m_sBiosID;
    j["sSystemInfo"] = m_sSystemInfo;
    j["sMeFirmwareVersion"] = m_sMeFirmwareVersion;
    j["sSignOnInfo"] = m_sSignOnInfo;
    j["sBiosInterfaceVersion"] = m_sBiosInterfaceVersion;
    j["sCodeName"] = m_sCodeName;
    j["sBuildDate"] = m_sBuildDate;
}

void COvk2OemInfo::FromJson(json& j)
{
    m_fBiosUpdate = GetBool(j, "fBiosUpdate");
    m_fBiosShutdownForUpdate = GetBool(j, "fBiosShutdownForUpdate");
    m_fProgressInfo = GetBool(j, "fProgressInfo");
    m_fDetailInfo = GetBool(j, "fDetailInfo");
    m_fListBupInfo = GetBool(j, "fListBupInfo");
    m_fGetGenericModuleInfo = GetBool(j, "fGetGenericModuleInfo");
    m_fConfigurationBackup = GetBool(j, "fConfigurationBackup");
    m_fConfigurationRestore = GetBool(j, "fConfigurationRestore");
    m_fUpdateLogo = GetBool(j, "fUpdateLogo");
    m_sBiosInfo = GetString(j, "sBiosInfo");
    m_sBiosID = GetString(j, "sBiosID");
    m_sSystemInfo = GetString(j, "sSystemInfo");
    m_sMeFirmwareVersion = GetString(j, "sMeFirmwareVersion");
    m_sSignOnInfo = GetString(j, "sSignOnInfo");
    m_sBiosInterfaceVersion = GetString(j, "sBiosInterfaceVersion");
    m_sCodeName = GetString(j, "sCodeName");
    m_sBuildDate = GetString(j, "sBuildDate");
}

const char* COvk2OemInfo::ToString(std::string& s) const
{
    s = string_format(
        "fBiosUpdate=%s, fBiosShutdownForUpdate=%s, m_fConfigurationBackup=%s, m_fConfigurationRestore=%s, "
        "fProgressInfo=%s, fDetailInfo=%s, fListBupInfo=%s, fGetGenericModuleInfo=%s, fUpdateLogo=%s, "
        "sBiosInfo='%s', sBiosID='%s', sSystemInfo='%s', sMeFirmwareVersion='%s', sSignOnInfo='%s', "
        "sBiosInterfaceVersion='%s', sCodeName='%s', sBuildDate='%s'",
        Bool2Str(m_fBiosUpdate), Bool2Str(m_fBiosShutdownForUpdate), Bool2Str(m_fConfigurationBackup),
        Bool2Str(m_fConfigurationRestore), Bool2Str(m_fProgressInfo), Bool2Str(m_fDetailInfo),
        Bool2Str(m_fListBupInfo), Bool2Str(m_fGetGenericModuleInfo), Bool2Str(m_fUpdateLogo), m_sBiosInfo.c_str(),
        m_sBiosID.c_str(), m_sSystemInfo.c_str(), m_sMeFirmwareVersion.c_str(), m_sSignOnInfo.c_str(),
        m_sBiosInterfaceVersion.c_str(), m_sCodeName.c_str(), m_sBuildDate.c_str());
    return s.c_str();
}

void COvk2OemSettings::init()
{
    m_BiosReadLocked.init();
    m_BiosWriteLocked.init();
    m_NvramReadLocked.init();
    m_NvramWriteLocked.init();
    m_SmartCardProtection.init();
}

void COvk2OemSettings::ToJson(json& j) const
{
    j["BiosReadLocked"] = m_BiosReadLocked.ToString();
    j["BiosWriteLocked"] = m_BiosWriteLocked.ToString();
    j["NvramReadLocked"] = m_NvramReadLocked.ToString();
    j["NvramWriteLocked"] = m_NvramWriteLocked.ToString();
    j["SmartCardProtection"] = m_SmartCardProtection.ToString();
}

void COvk2OemSettings::FromJson(json& j)
{
    m_BiosReadLocked.FromString(GetString(j, "BiosReadLocked").c_str());
    m_BiosWriteLocked.FromString(GetString(j, "BiosWriteLocked").c_str());
    m_NvramReadLocked.FromString(GetString(j, "NvramReadLocked").c_str());
    m_NvramWriteLocked.FromString(GetString(j, "NvramWriteLocked").c_str());
    m_SmartCardProtection.FromString(GetString(j, "SmartCardProtection").c_str());
}

void COvk2RunMode::ToJson(json& j) const
{
    switch (m_eRunmode) {
    case E_OVK_RUNMODE_INVALID:
        j["Runmode"] = "E_OVK_RUNMODE_INVALID";
        break;
    case E_OVK_RUNMODE_NORMAL:
        j["Runmode"] = "E_OVK_RUNMODE_NORMAL";
        break;
    case E_OVK_RUNMODE_TEST:
        j["Runmode"] = "E_OVK_RUNMODE_TEST";
        break;
    default:
        j["Runmode"] = "<invalid>";
        break;
    }
}

void COvk2RunMode::FromJson(json& j)
{
    std::string sName = GetString(j, "Runmode");
    if (sName == "E_OVK_RUNMODE_NORMAL") {
        m_eRunmode = E_OVK_RUNMODE_NORMAL;
    } else if (sName == "E_OVK_RUNMODE_TEST") {
        m_eRunmode = E_OVK_RUNMODE_TEST;
    } else {
        m_eRunmode = E_OVK_RUNMODE_INVALID;
    }
}

void COvk2BupInfo::init()
{
    m_fBiosUpdate = false;
    m_fNvramUpdate = false;
    m_fRebootForBiosUpdate = false;
    m_fRebootForNvramUpdate = false;
    m_fNvramCrossUpdateSupported = false;
    m_fDebugCodeArea = false;
    m_fLogoArea = false;
    m_fSystemDataArea = false;
    m_fPasswordArea = false;
    m_fSetupSettingsArea = false;
    m_fBootOrderVariablesArea = false;
    m_fSkipBiosCompare = false;
}

void COvk2BupInfo::clear()
{
    init();
    m_Usability.clear();
    m_Consistency.clear();
    m_LowestPowerState.clear();
    m_PowerStatesAfterBiosUpdate.clear();
    m_PowerStatesAfterNvramUpdate.clear();
    m_sBiosInfo.clear();
    m_sSystemInfo.clear();
}

void COvk2BupInfo::ToJson(json& j) const
{
    j["fBiosUpdate"] = m_fBiosUpdate;
    j["fNvramUpdate"] = m_fNvramUpdate;
    j["fRebootForBiosUpdate"] = m_fRebootForBiosUpdate;
    j["fRebootForNvramUpdate"] = m_fRebootForNvramUpdate;
    j["fNvramCrossUpdateSupported"] = m_fNvramCrossUpdateSupported;
    j["sBiosInfo"] = m_sBiosInfo;
    j["sSystemInfo"] = m_sSystemInfo;
    j["LowestPowerState"] = m_LowestPowerState.ToString();
    j["Usability"] = m_Usability.ToString();
    j["Consistency"] = m_Consistency.ToString();
    j["fDebugCodeArea"] = m_fDebugCodeArea;
    j["fLogoArea"] = m_fLogoArea;
    j["fSystemDataArea"] = m_fSystemDataArea;
    j["fPasswordArea"] = m_fPasswordArea;
    j["fSetupSettingsArea"] = m_fSetupSettingsArea;
    j["fBootOrderVariablesArea"] = m_fBootOrderVariablesArea;
    j["fSkipBiosCompare"] = m_fSkipBiosCompare;
    j["PowerStatesAfterBiosUpdate"] = m_PowerStatesAfterBiosUpdate.ToString();
    j["PowerStatesAfterNvramUpdate"] = m_PowerStatesAfterNvramUpdate.ToString();
}

void COvk2BupInfo::FromJson(json& j)
{
    m_fBiosUpdate = GetBool(j, "fBiosUpdate");
    m_fNvramUpdate = GetBool(j, "fNvramUpdate");
    m_fRebootForBiosUpdate = GetBool(j, "fRebootForBiosUpdate");
    m_fRebootForNvramUpdate = GetBool(j, "fRebootForNvramUpdate");
    m_fNvramCrossUpdateSupported = GetBool(j, "fNvramCrossUpdateSupported");
    m_fDebugCodeArea = GetBool(j, "fDebugCodeArea");
    m_fLogoArea = GetBool(j, "fLogoArea");
    m_fSystemDataArea = GetBool(j, "fSystemDataArea");
    m_fPasswordArea = GetBool(j, "fPasswordArea");
    m_fSetupSettingsArea = GetBool(j, "fSetupSettingsArea");
    m_fBootOrderVariablesArea = GetBool(j, "fBootOrderVariablesArea");
    m_fSkipBiosCompare = GetBool(j, "fSkipBiosCompare");
    m_sBiosInfo = GetString(j, "sBiosInfo");
    m_sSystemInfo = GetString(j, "sSystemInfo");
    m_LowestPowerState.FromString(GetString(j, "LowestPowerState").c_str());
    m_PowerStatesAfterBiosUpdate.FromString(GetString(j, "PowerStatesAfterBiosUpdate").c_str());
    m_PowerStatesAfterNvramUpdate.FromString(GetString(j, "PowerStatesAfterNvramUpdate").c_str());
    m_Usability.FromString(GetString(j, "Usability").c_str());
    m_Consistency.FromString(GetString(j, "Consistency").c_str());
}

void COvk2BupInfo::TraceOut(uint32_t uLevel, const char* pszTitle) const
{
    if (!g_trc.CheckEnabledNLevel(uLevel))
        return;
    std::string s = string_format(
        "m_fBiosUpdate=%s\nm_fNvramUpdate=%s\nm_fRebootForBiosUpdate=%s\nm_fRebootForNvramUpdate=%s\n"
        "m_fNvramCrossUpdateSupported=%s\nm_fDebugCodeArea=%s\nm_fLogoArea=%s\nm_fSystemDataArea=%s\n"
        "m_fPasswordArea=%s\nm_fSetupSettingsArea=%s\nm_fBootOrderVariablesArea=%s\nm_fSkipBiosCompare=%s",
        Bool2Str(m_fBiosUpdate), Bool2Str(m_fNvramUpdate), Bool2Str(m_fRebootForBiosUpdate),
        Bool2Str(m_fRebootForNvramUpdate), Bool2Str(m_fNvramCrossUpdateSupported), Bool2Str(m_fDebugCodeArea),
        Bool2Str(m_fLogoArea), Bool2Str(m_fSystemDataArea), Bool2Str(m_fPasswordArea),
        Bool2Str(m_fSetupSettingsArea), Bool2Str(m_fBootOrderVariablesArea), Bool2Str(m_fSkipBiosCompare));
    g_trc.OutTVBigRaw(TRC_LEVEL_INFO, pszTitle ? pszTitle : "", s.c_str());
}

const char* COvk2BupInfo::ToString(std::string& s) const
{
    s = string_format(
        "\nm_fBiosUpdate=%s\nm_fNvramUpdate=%s\nm_fRebootForBiosUpdate=%s\nm_fRebootForNvramUpdate=%s\n"
        "m_fNvramCrossUpdateSupported=%s\nm_fDebugCodeArea=%s\nm_fLogoArea=%s\nm_fSystemDataArea=%s\n"
        "m_fPasswordArea=%s\nm_fSetupSettingsArea=%s\nm_fBootOrderVariablesArea=%sm_fSkipBiosCompare=%s",
        Bool2Str(m_fBiosUpdate), Bool2Str(m_fNvramUpdate), Bool2Str(m_fRebootForBiosUpdate),
        Bool2Str(m_fRebootForNvramUpdate), Bool2Str(m_fNvramCrossUpdateSupported), Bool2Str(m_fDebugCodeArea),
        Bool2Str(m_fLogoArea), Bool2Str(m_fSystemDataArea), Bool2Str(m_fPasswordArea),
        Bool2Str(m_fSetupSettingsArea), Bool2Str(m_fBootOrderVariablesArea), Bool2Str(m_fSkipBiosCompare));
    return s.c_str();
}
