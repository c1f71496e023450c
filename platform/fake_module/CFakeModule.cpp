/*
 * Plays a firmware module from a JSON scenario: each operation looks up its named section and
 * falls back to built-in values where the section is silent. Queries such as the module info or
 * the package check are answered in one call. Update, restore and backup share Step, which the
 * caller repeats until a final sequence number comes back; the action list, the current operation
 * and the requested file carry the progress between those calls. Reset loads the scenario and
 * clears that progress. The helpers at the top tolerate absent or mistyped entries, so a scenario
 * names only what it wants to change.
 */
#include "CFakeModule.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "CZoltTrace.h"
#include "Ovk2Status.h"

namespace {

const json& Null()
{
    // A static object, so that callers can hold a reference to "nothing" without a lifetime
    // question.
    static const json s_null;
    return s_null;
}

// A missing key or a parent that is no object gives the null value, so lookups can be nested:
// Member(Member(x, "a"), "b") needs no check in between. The reference points into the scenario
// and ends with the next Reset.
const json& Member(const json& j, const char* pszKey)
{
    if (!j.is_object()) {
        return Null();
    }
    auto it = j.find(pszKey);
    return it == j.end() ? Null() : *it;
}

// A status word or number given as a JSON number or as a text such as "0xC6040000".
uint32_t Word(const json& j, uint32_t ulDefault)
{
    // Going through int64_t keeps the low 32 bits of either sign: -1 becomes 0xFFFFFFFF.
    if (j.is_number()) {
        return static_cast<uint32_t>(j.get<int64_t>());
    }
    // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is octal 8. Text without a
    // number gives 0, not ulDefault.
    if (j.is_string()) {
        return static_cast<uint32_t>(strtoul(j.get<std::string>().c_str(), nullptr, 0));
    }
    return ulDefault;
}

// Unlike Word, text is not converted: "3" in quotes yields the default.
int32_t Int(const json& j, int32_t iDefault) { return j.is_number() ? j.get<int32_t>() : iDefault; }

std::string Text(const json& j, const char* pszDefault)
{
    return j.is_string() ? j.get<std::string>() : std::string(pszDefault);
}

// Lays the members of a scenario object over a record; unknown keys are ignored.
void Overlay(COvk2Base& record, const json& patch)
{
    if (!patch.is_object()) {
        return;
    }
    // The record's own JSON is the base, so fields the patch does not name keep the values the
    // caller set before.
    json j = json::object();
    record.ToJson(j);
    for (auto& item : patch.items()) {
        if (j.contains(item.key())) {
            j[item.key()] = item.value();
        }
    }
    record.FromJsonStr(j.dump());
}

// A step-name format may hold at most two "%u" (step number, step count).
std::string PartFormat(const json& j)
{
    // The text later serves as a format string with exactly two unsigned arguments, so any other
    // conversion would read an argument that is not there. "Part %u, 100%%" passes; "%s", a third
    // "%u" or a lone "%" at the end brings back the default.
    std::string sFormat = Text(j, "Step %u of %u");
    int nArgs = 0;
    for (size_t i = 0; i < sFormat.size(); ++i) {
        if (sFormat[i] != '%') {
            continue;
        }
        // Steps onto the character after the percent sign; for "%%" this keeps the second sign
        // from being taken as the start of a new conversion.
        ++i;
        if (i < sFormat.size() && sFormat[i] == 'u' && ++nArgs <= 2) {
            continue;
        }
        if (i < sFormat.size() && sFormat[i] == '%') {
            continue;
        }
        return "Step %u of %u";
    }
    return sFormat;
}

bool FileExists(const std::string& sPath)
{
    // A folder of that name does not count as a received file.
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the scenario's files into a folder; names with a folder part are refused.
bool WriteFiles(const json& files, const std::string& sFolder)
{
    // A scenario without files is a success with nothing written.
    if (!files.is_object()) {
        return true;
    }
    for (auto& item : files.items()) {
        const std::string& sName = item.key();
        // The check runs entry by entry: files written before a refused name stay in the folder.
        if (sName.empty() || sName.find('/') != std::string::npos || sName == "." || sName == ".." ||
            !item.value().is_string()) {
            return false;
        }
        std::ofstream out(sFolder + "/" + sName, std::ios::binary | std::ios::trunc);
        out << item.value().get<std::string>();
        // Also catches a folder that does not exist, since the failed open leaves the stream in
        // its fail state.
        if (!out) {
            return false;
        }
    }
    return true;
}

}  // namespace

CFakeModule::CFakeModule() : m_uOperation(0), m_fRequired(false), m_fInstalled(false) {}

// A missing file is no error: the scenario stays empty and the built-in answers apply. A file that
// does not parse makes the result false.
bool CFakeModule::Reset(const std::string& sScenarioPath)
{
    m_sScenarioPath = sScenarioPath;
    m_Scenario = json::object();
    std::ifstream in(sScenarioPath);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        try {
            m_Scenario = CCJson::Parse(ss.str());
        } catch (const std::exception& e) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "", "scenario '%s': %s",
                         sScenarioPath.c_str(), e.what());
            return false;
        }
    }
    m_Actions.RemoveAll();
    m_uOperation = 0;
    m_sRequested.clear();
    m_fRequired = false;
    m_fInstalled = false;
    m_sLastDescription.clear();
    // Has to follow the parsing, because the log's path is itself a scenario entry.
    Log("Init");
    const json& init = Member(m_Scenario, "init");
    // Only the JSON value false makes Init fail; an absent entry or a text counts as success.
    return !init.is_boolean() || init.get<bool>();
}

const json& CFakeModule::Section(const char* pszName) const { return Member(m_Scenario, pszName); }

void CFakeModule::Log(const std::string& sLine) const
{
    // The file is opened for appending and closed again for each line, so a test can read it
    // between calls, and lines from before a Reset remain.
    const json& log = Section("log");
    if (log.is_string()) {
        std::ofstream(log.get<std::string>(), std::ios::app) << sLine << "\n";
    }
}

uint32_t CFakeModule::OVK_Install(COvk2InstallInfo& info)
{
    info.m_fForceReboot = false;
    uint32_t ulRet = Word(Section("install"), 0);
    // The flag follows the scenario's status, so a scripted failure leaves the module not
    // installed.
    m_fInstalled = !MscOvk2Failed(ulRet);
    Log("Install instdir='" + info.m_sInstDir + "' log='" + info.m_sLogFile + "' ret=" + std::to_string(ulRet));
    return ulRet;
}

uint32_t CFakeModule::OVK_Uninstall()
{
    m_fInstalled = false;
    Log("Uninstall");
    return Word(Section("uninstall"), 0);
}

// The length returned excludes the terminator, while the copy includes it: a caller may ask with a
// null pointer first and must then provide one byte more than the result. An unknown code gives 0.
uint32_t CFakeModule::OVK_GetMessageText(uint32_t dwCode, char* pszText)
{
    const json& texts = Section("texts");
    if (!texts.is_object()) {
        return 0;
    }
    for (auto& item : texts.items()) {
        // Keys are compared as numbers, so a code may be written in hex or decimal.
        if (static_cast<uint32_t>(strtoul(item.key().c_str(), nullptr, 0)) == dwCode && item.value().is_string()) {
            const std::string& sText = item.value().get_ref<const std::string&>();
            if (pszText != nullptr) {
                memcpy(pszText, sText.c_str(), sText.size() + 1);
            }
            return static_cast<uint32_t>(sText.size());
        }
    }
    return 0;
}

uint32_t CFakeModule::OVK_GetModuleInfo(COvk2OemInfo& info)
{
    info.m_fBiosUpdate = true;
    info.m_fBiosShutdownForUpdate = true;
    info.m_fConfigurationBackup = true;
    info.m_fConfigurationRestore = true;
    info.m_fProgressInfo = true;
    info.m_fDetailInfo = true;
    info.m_fListBupInfo = true;
    info.m_fGetGenericModuleInfo = true;
    info.m_fUpdateLogo = true;
    info.m_sBiosInfo = "FAKE BIOS V1.0.0";
    info.m_sSystemInfo = "FAKE SYSTEM";
    info.m_sMeFirmwareVersion = "1.0.0.0";
    // Must come after the defaults above, which would otherwise overwrite the scenario's values.
    Overlay(info, Section("moduleInfo"));
    Log("GetModuleInfo");
    return Word(Section("moduleInfoStatus"), 0);
}

uint32_t CFakeModule::OVK_GetBiosSettings(COvk2OemSettings& info)
{
    info.init();
    return 0;
}

uint32_t CFakeModule::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info)
{
    std::string sDescription;
    if (pData != nullptr) {
        sDescription.assign(reinterpret_cast<const char*>(pData), ulSize);
    }
    Log("CheckBupInfo size=" + std::to_string(ulSize));
    info.clear();
    // Null or empty data is refused with the record already cleared; the last description stays as
    // it was.
    if (sDescription.empty()) {
        return 0xC5050000u;
    }
    m_sLastDescription = sDescription;
    info.m_fBiosUpdate = true;
    info.m_fNvramUpdate = true;
    info.m_fRebootForBiosUpdate = true;
    info.m_fSystemDataArea = true;
    info.m_fSetupSettingsArea = true;
    info.m_fPasswordArea = true;
    info.m_fLogoArea = true;
    info.m_fBootOrderVariablesArea = true;
    info.m_Usability = USABILITY_NEWER_VERSION;
    info.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    info.m_LowestPowerState = BUPINFO_POWER_S0;
    info.m_PowerStatesAfterBiosUpdate = BUPINFO_POWER_ALL;
    info.m_PowerStatesAfterNvramUpdate = BUPINFO_POWER_ALL;
    info.m_sBiosInfo = "FAKE BIOS V1.0.1";
    info.m_sSystemInfo = "FAKE SYSTEM";
    const json& packages = Section("packages");
    if (packages.is_array()) {
        // The first fitting package decides. One without "match" fits any description, so it
        // belongs at the end of the list as a catch-all. Its verdict is laid over the defaults
        // above; when no package fits, those defaults stand with status 0.
        for (const json& package : packages) {
            const json& match = Member(package, "match");
            if (match.is_string() && sDescription.find(match.get_ref<const std::string&>()) == std::string::npos) {
                continue;
            }
            Overlay(info, Member(package, "verdict"));
            return Word(Member(package, "status"), 0);
        }
    }
    return 0;
}

// The procedure Step registers in the action list; a call does no more than count one step as
// done.
uint32_t CFakeModule::StateStep()
{
    m_Actions.StepDone();
    return 0;
}

// Each call, the starting one included, runs one step. With "steps" 3 the first two calls return 0
// with "running" and a new sequence number, and the third returns the scenario's final status. The
// record is both input and output.
uint32_t CFakeModule::Step(const char* pszName, uint32_t uOperation, COvk2OperationBase& info, std::string* psDestPath,
                           std::string* psDestName)
{
    const json& op = Section(pszName);
    const int32_t iSeqIn = info.m_iSeq;
    bool fReceived = false;
    // Looks for the file the previous answer asked for, in the source folder of this call, so it
    // has to run before the request is cleared below.
    if (!m_sRequested.empty()) {
        fReceived = FileExists(info.m_sSourcePath + "/" + m_sRequested);
    }
    Log(std::string(pszName) + " iSeq=" + std::to_string(iSeqIn) + " src='" + info.m_sSourcePath + "' requested='" +
        m_sRequested + "' received=" + (fReceived ? "1" : "0"));

    // Ends the operation as well as reporting the error: after it only a call with OVK2_SEQ_START
    // is accepted.
    auto fail = [&](uint32_t uReason, const std::string& sText) {
        m_uOperation = 0;
        m_Actions.RemoveAll();
        m_sRequested.clear();
        info.m_iSeq = OVK2_SEQ_FAILED;
        info.m_sNextFile.clear();
        info.m_NextFileLoc = UPD_NEXT_FILE_INVALID;
        info.m_sStatusInfo = sText;
        return MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, uReason);
    };

    // A start drops whatever was in progress, even another operation. Later calls are matched by
    // operation only; their sequence number is not compared with the one handed out.
    if (iSeqIn == OVK2_SEQ_START) {
        m_Actions.RemoveAll();
        m_uOperation = uOperation;
        m_sRequested.clear();
        m_fRequired = false;
        int32_t nSteps = Int(Member(op, "steps"), 3);
        // With 0 or fewer steps no action is added, and the starting call already gives the final
        // answer.
        if (nSteps > 0) {
            m_Actions.Add(static_cast<unsigned>(nSteps), PartFormat(Member(op, "partInfo")).c_str(),
                          &CFakeModule::StateStep, "StateStep");
        }
    } else if (m_uOperation != uOperation) {
        return fail(OVK2_RSN_INVALID_PARAMETERS, "no operation in progress");
    } else if (m_fRequired && !fReceived) {
        return fail(OVK2_RSN_FILE_NOT_FOUND, "file '" + m_sRequested + "' not received");
    }
    // A request holds for one call. The record's fields are reset too, since a caller may pass the
    // same record again.
    m_sRequested.clear();
    m_fRequired = false;
    info.m_sNextFile.clear();
    info.m_NextFileLoc = UPD_NEXT_FILE_INVALID;

    if (m_Actions.ActionsRemaining() != 0) {
        CActionList<CFakeModule>::PFN_STATE pfnState = m_Actions.TopStateProcGet();
        (this->*pfnState)();
    }
    const uint32_t ulDone = m_Actions.m_ulStepsDone;

    const json& nextFiles = Member(op, "nextFiles");
    if (nextFiles.is_array()) {
        for (const json& next : nextFiles) {
            // Compared after the step has run, so "step" 1 belongs to the answer to the starting
            // call. If several entries name the same step, the last one wins.
            if (Int(Member(next, "step"), 0) == static_cast<int32_t>(ulDone)) {
                m_sRequested = Text(Member(next, "file"), "");
                const json& required = Member(next, "required");
                m_fRequired = required.is_boolean() && required.get<bool>();
                info.m_sNextFile = m_sRequested;
                info.m_NextFileLoc.FromString(Text(Member(next, "loc"), "UPD_NEXT_FILE_CUR_BUP").c_str());
            }
        }
    }

    if (m_Actions.ActionsRemaining() != 0) {
        info.m_iSeq = m_Actions.StepsSequenceNoGet();
        info.m_ulProgress = m_Actions.ProgressGet();
        info.m_sPartInfo = string_format(m_Actions.TopNameGet().c_str(), m_Actions.TopStepNoGet() + 1,
                                         m_Actions.TopStepCountGet());
        info.m_sStatusInfo = "running";
        return 0;
    }

    // Cleared before the result is known, so a further call without a new start is refused
    // whatever the outcome.
    m_uOperation = 0;
    uint32_t ulRet = Word(Member(op, "status"), 0);
    int32_t iFinal = Int(Member(op, "finalSeq"), OVK2_SEQ_FINISHED);
    info.m_iSeq = iFinal;
    info.m_ulProgress = m_Actions.ProgressGet();
    // A success shows 100 even when "finalSeq" asks for a reboot; a failure keeps the progress
    // reached.
    if (!MscOvk2Failed(ulRet) && iFinal != OVK2_SEQ_FAILED) {
        info.m_ulProgress = 100;
    }
    info.m_sStatusInfo = Text(Member(op, "statusInfo"), MscOvk2Failed(ulRet) ? "failed" : "done");
    info.m_sFeedback = Text(Member(op, "feedback"), "");
    const json& estat = Member(op, "estat");
    if (info.m_fExtendedStatus && estat.is_string()) {
        info.m_sStatusInfo += " estat: " + estat.get<std::string>();
    }
    // Result files are written only for a finished success. If writing fails, fail replaces the
    // answer already filled in above.
    if (psDestPath != nullptr && !MscOvk2Failed(ulRet) && iFinal == OVK2_SEQ_FINISHED) {
        if (!WriteFiles(Member(op, "files"), *psDestPath)) {
            return fail(OVK2_RSN_INVALID_DIRECTORY, "could not write into '" + *psDestPath + "'");
        }
        const json& destName = Member(op, "destName");
        if (psDestName != nullptr && destName.is_string()) {
            *psDestName = destName.get<std::string>();
        }
    }
    // What a module keeps for the firmware across the reboot it asks for.
    if (psDestPath != nullptr && !MscOvk2Failed(ulRet) && iFinal >= OVK2_SEQ_COLD_BOOT_FIRST &&
        iFinal <= OVK2_SEQ_PENDING_LAST) {
        if (!WriteFiles(Member(op, "pendingFiles"), *psDestPath)) {
            return fail(OVK2_RSN_INVALID_DIRECTORY, "could not write into '" + *psDestPath + "'");
        }
    }
    return ulRet;
}

uint32_t CFakeModule::OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t*, uint32_t)
{
    // Without a destination folder Step skips "files" and "pendingFiles", so an update writes
    // neither.
    return Step("update", OVK2_OP_DO_BIOS_UPDATE, info, nullptr, nullptr);
}

uint32_t CFakeModule::OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t*, uint32_t)
{
    return Step("restore", OVK2_OP_DO_CONFIGURATION_RESTORE, info, nullptr, nullptr);
}

uint32_t CFakeModule::OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info)
{
    // The folder is read by Step; the name is changed only if the scenario has "destName".
    return Step("backup", OVK2_OP_DO_CONFIGURATION_BACKUP, info, &info.m_sDestPath, &info.m_sDestName);
}

uint32_t CFakeModule::OVK_DoBiosBackup(COvk2BackInfo&)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_NONE, OVK2_RSN_NOT_IMPLEMENTED);
}

uint32_t CFakeModule::OVK_DoDetailInfo(COvk2DetailInfo& info)
{
    // Finished on the first call, so a caller that loops on the sequence number stops at once.
    info.m_iSeq = OVK2_SEQ_FINISHED;
    info.m_ulProgress = 100;
    return 0;
}

uint32_t CFakeModule::OVK_GetRunMode(COvk2RunMode& info)
{
    info.m_eRunmode = E_OVK_RUNMODE_NORMAL;
    return 0;
}

uint32_t CFakeModule::OVK_ListBupInfo(uint8_t*, uint32_t, COvk2ListBupInfo& info)
{
    info.m_Map.clear();
    return 0;
}

uint32_t CFakeModule::OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info)
{
    const json& generic = Section("generic");
    // Only the first word selects the function: "/ACTIONSTATUS x" gives "/ACTIONSTATUS", and
    // without a space the whole text is taken.
    std::string sFirst = info.m_sParameters.substr(0, info.m_sParameters.find(' '));
    Log("GetGenericModuleInfo parameters='" + info.m_sParameters + "' check=" +
        std::to_string(info.m_ulCheckParametersOnly));
    bool fSupported = sFirst == "/ACTIONSTATUS";
    const json& parameters = Member(generic, "parameters");
    // A list in the scenario replaces the built-in choice instead of adding to it; an empty list
    // refuses every parameter.
    if (parameters.is_array()) {
        fSupported = false;
        for (const json& p : parameters) {
            fSupported = fSupported || (p.is_string() && p.get<std::string>() == sFirst);
        }
    }
    if (!fSupported) {
        return 0xCD010000u;
    }
    // A mere check leaves before the map is touched.
    if (info.m_ulCheckParametersOnly != 0) {
        return 0;
    }
    info.m_Map.clear();
    const json& items = Member(generic, "items");
    // An empty object gives an empty map, while a missing one gives the three default entries.
    // Values that are not text are left out.
    if (items.is_object()) {
        for (auto& item : items.items()) {
            if (item.value().is_string()) {
                info.m_Map.emplace(item.key(), item.value().get<std::string>());
            }
        }
    } else {
        info.m_Map.emplace("StatusString", "No flash action pending");
        info.m_Map.emplace("FlashActionAcceptedTimeStamp", "");
        info.m_Map.emplace("FlashActionExecutedTimeStamp", "");
    }
    if (info.m_fExtendedStatus) {
        const json& estat = Member(generic, "estat");
        if (estat.is_string()) {
            info.m_sStatusInfo = "estat: " + estat.get<std::string>();
        }
    }
    return Word(Member(generic, "status"), 0);
}

uint32_t CFakeModule::OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo& info)
{
    const json& make = Section("make");
    Log("DoMakeCombinedArchive bios='" + info.m_sSourceBiosInput + "' cfg='" + info.m_sSourceConfigurationDataInput +
        "' dest='" + info.m_sDestPath + "'");
    info.m_ulDuration = 0;
    info.CleanStatusInfoStrings();
    uint32_t ulRet = Word(Member(make, "status"), 0);
    const json& files = Member(make, "files");
    // The scripted status is looked at before anything is written. With "writeOnFailure" a failing
    // call still leaves files behind, and the result of that writing is ignored so that the
    // scripted status is what the caller sees.
    if (MscOvk2Failed(ulRet)) {
        const json& leave = Member(make, "writeOnFailure");
        if (leave.is_boolean() && leave.get<bool>()) {
            WriteFiles(files, info.m_sDestPath);
        }
        info.m_iSeq = OVK2_SEQ_FAILED;
        return ulRet;
    }
    // Without "files" a minimal BupInfo2.xml is written; an empty object writes nothing and still
    // succeeds.
    if (!WriteFiles(files.is_null() ? json{{"BupInfo2.xml", "<bupinfo2/>\n"}} : files, info.m_sDestPath)) {
        info.m_iSeq = OVK2_SEQ_FAILED;
        return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_DO_MAKE_COMBINED_ARCHIVE, OVK2_RSN_INVALID_FILE);
    }
    const json& destName = Member(make, "destName");
    if (destName.is_string()) {
        info.m_sDestName = destName.get<std::string>();
    }
    info.m_iSeq = OVK2_SEQ_FINISHED;
    info.m_ulProgress = 100;
    return ulRet;
}

uint32_t CFakeModule::OVK_DoUpdateLogo(COvk2UpdateLogoInfo& info)
{
    info.m_iSeq = OVK2_SEQ_FINISHED;
    info.m_ulProgress = 100;
    return 0;
}
