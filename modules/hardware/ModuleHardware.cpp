/*
 * Turns device and firmware states into text, runs the driver control script with a time bound and
 * writes event log lines. The name lookups are pure table or switch reads with a fixed fallback. A
 * last-action status is spread into key and text entries while its two codes are folded into one
 * result. The status texts and the log severities come from the string table by id. Only the
 * status text lookup keeps state between calls, in a static buffer.
 */
#include "ModuleHardware.h"

#include <cstdio>

#include "CCAcTyxo.h"
#include "CChild.h"
#include "CTime.h"
#include "ResString.h"

const char* CModuleHardware::deviceCommand2Str(E_DEVICE_COMMAND eCommand)
{
    switch (eCommand) {
    case start: return "start";
    case stop: return "stop";
    case try_restart: return "try_restart";
    case restart: return "restart";
    case force_reload: return "force_reload";
    case reload: return "reload";
    }
    return "<unknown>";
}

// The table index is the E_COMPLETION_FLAG value, so 2 gives "E_REBOOT_SYSTEM", while -1 and 6
// give "<unknown>". A new flag needs both a name at its place and a higher bound.
const char* CModuleHardware::CompletionFlag2Str(int eFlag)
{
    static const char* const s_names[] = {"E_UNDEFINED",       "E_CONTINUE_NORMAL", "E_REBOOT_SYSTEM",
                                          "E_SHUTDOWN_SYSTEM", "E_HALT_SYSTEM",     "E_REBOOT_SYSTEM_POWER_CYCLE"};
    return eFlag >= 0 && eFlag < 6 ? s_names[eFlag] : "<unknown>";
}

const char* CModuleHardware::LastActionStatusResult2Str(int eResult)
{
    // The order must follow E_LAST_ACTION_STATUS_RESULT, because the value is used directly as the
    // index.
    static const char* const s_names[] = {
        "eAstInvalid",           "eAstSuccess",           "eAstFlashUpdatePending", "eAstNoActionStatusAvailable",
        "eAstFlashUpdateFailed", "eAstFlashUpdateSkipped"};
    return eResult >= 0 && eResult < 6 ? s_names[eResult] : "<unknown>";
}

const char* CModuleHardware::HwStatusText(uint32_t ulStatus, uint32_t ulKnown)
{
    // Text ids of HW_STATUS_OK to HW_STATUS_CMOS_WRONG_VERSION; then "unknown error".
    static const int s_anIds[] = {1074, 1075, 1076, 1077, 1078, 1079, 1080, 1084, 1085, 1086};
    static const int kUnknownId = 1087;
    // The result points into this buffer, so the next call overwrites it. Callers that need two
    // texts must copy the first.
    static char s_szText[256];
    const uint32_t ulRows = static_cast<uint32_t>(sizeof(s_anIds) / sizeof(s_anIds[0]));
    // The ids aren't contiguous (1080 is followed by 1084), hence the table. Status 7 gives 1084
    // if ulKnown is 10, but 1087 if ulKnown is 7.
    const int nId = ulStatus < ulKnown && ulStatus < ulRows ? s_anIds[ulStatus] : kUnknownId;
    snprintf(s_szText, sizeof(s_szText), "%s", ResStringFind(StringTable, nId, ""));
    return s_szText;
}

int CModuleHardware::ControlScriptRun(const char* pszShell, const char* pszScript,
                                      std::initializer_list<const char*> args, int nTimeoutSecs)
{
    CChild child(pszShell);
    // The script must be the first argument: the shell takes it as the file to run and hands the
    // rest to it as parameters.
    child.ArgAdd(pszScript);
    for (const char* pszArg : args) {
        child.ArgAdd(pszArg);
    }
    if (!child.Run()) {
        return -1;
    }
    // A hung script would hang the module: WaitSecs kills and reaps it after the bound.
    return child.WaitSecs(nTimeoutSecs);
}

// The map is only added to. As a multimap it keeps equal keys side by side, so passing a map that
// is already filled leaves old and new entries together.
E_LAST_ACTION_STATUS_RESULT CModuleHardware::LastActionStatusMap(
    const CLastActionStatus& status, CStatusMap& map,
    const std::function<void(size_t nIndex, const char* pszKey, const char* pszStamp)>& stampIgnored)
{
    char sz[16];
    // Pads to four hex digits, so 10 becomes "0x000a". The entry holds its own string, so the
    // shared buffer can be reused at once.
    auto put = [&map, &sz](const char* pszKey, uint16_t us) {
        snprintf(sz, sizeof(sz), "0x%4.4x", us);
        map.insert(CStatusMap::value_type(pszKey, sz));
    };
    put("Status", status.usStatus);
    put("ErrorCode", status.usErrorCode);
    put("TyxoErrorCode", status.usTyxoErrorCode);
    put("TyxoProgressCode", status.usTyxoProgressCode);

    static const char* const s_apszKeys[] = {"FlashActionAcceptedTimeStamp", "FlashActionExecutedTimeStamp"};
    const time_t tFirst = CTime(2000, 1, 1, 0, 0, 0).GetTime();
    // A vector with fewer than two stamps just yields fewer entries; stampIgnored isn't called for
    // the absent ones.
    for (size_t i = 0; i < 2 && i < status.arTimeStamps.size(); ++i) {
        const time_t t = static_cast<time_t>(status.arTimeStamps[i]);
        const CString csStamp = CTime(t).Format("%Y-%m-%d %H:%M:%S");
        if (t > tFirst) {
            map.insert(CStatusMap::value_type(s_apszKeys[i], static_cast<const char*>(csStamp)));
        } else {
            // The callback is called without a check, so it must not be empty: calling an empty
            // std::function throws.
            stampIgnored(i, s_apszKeys[i], csStamp);
        }
    }

    // Failure is the starting value, so status 0, status 3 and any code not handled below end as
    // failed. Status 2 with code 1 is still a success, and code 5 is pending.
    E_LAST_ACTION_STATUS_RESULT eResult = eAstFlashUpdateFailed;
    std::string sDetail;
    if (status.usStatus == 1) {
        eResult = eAstSuccess;
    } else if (status.usStatus == 2) {
        switch (status.usErrorCode) {
        case 1: eResult = eAstSuccess; break;
        case 2:
            eResult = eAstFlashUpdateSkipped;
            sDetail = "capsule update has not been executed.";
            break;
        case 3: sDetail = "recovery error"; break;
        case 4: sDetail = CCAcTyxo::UefiErrorCode2Str(status.usTyxoErrorCode); break;
        case 5: eResult = eAstFlashUpdatePending; break;
        default: break;
        }
    } else if (status.usStatus == 3) {
        sDetail = "hardware error";
    }
    if (!sDetail.empty()) {
        map.insert(CStatusMap::value_type("StatusDetail", sDetail));
    }
    return eResult;
}

void CModuleHardware::EventLineAppend(const char* pszLogFile, int nSeverity, const char* pszText)
{
    if (pszLogFile == nullptr || *pszLogFile == '\0') {
        return;
    }
    FILE* fp = fopen(pszLogFile, "a");
    if (fp == nullptr) {
        return;
    }
    // The ids don't follow the severity order: 0 gives 1042, 1 gives 1044 and any other value
    // gives 1043.
    const int nSeverityId = nSeverity == 0 ? 1042 : nSeverity == 1 ? 1044 : 1043;
    const CString csTime = CTime::GetCurrentTime().Format("%a, %H:%M:%S");
    fprintf(fp, "%s, %s: %s\n", static_cast<const char*>(csTime), ResStringFind(StringTable, nSeverityId, ""), pszText);
    fclose(fp);
}
