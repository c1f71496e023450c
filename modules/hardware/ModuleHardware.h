// What the hardware objects of the extension modules share: the driver control
// script's commands and its bounded run, the hardware status texts, the names
// of completion flags and last-action results, the last-action status map and
// the event log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "CString.h"

enum E_DEVICE_COMMAND {
    start = 1,
    stop = 2,
    try_restart = 3,
    restart = 4,
    force_reload = 5,
    reload = 6,
};

enum E_COMPLETION_FLAG {
    E_UNDEFINED = 0,
    E_CONTINUE_NORMAL = 1,
    E_REBOOT_SYSTEM = 2,
    E_SHUTDOWN_SYSTEM = 3,
    E_HALT_SYSTEM = 4,
    E_REBOOT_SYSTEM_POWER_CYCLE = 5,
};

enum E_LAST_ACTION_STATUS_RESULT {
    eAstInvalid = 0,
    eAstSuccess = 1,
    eAstFlashUpdatePending = 2,
    eAstNoActionStatusAvailable = 3,
    eAstFlashUpdateFailed = 4,
    eAstFlashUpdateSkipped = 5,
};

// Hardware status: which accessor failed (texts of CModuleHardware::HwStatusText).
enum : uint32_t {
    HW_STATUS_OK = 0,
    HW_STATUS_TYXO_NOT_READY = 1,
    HW_STATUS_TYXO_NOT_FOUND = 2,
    HW_STATUS_TYXO_WRONG_VERSION = 3,
    HW_STATUS_EFDMI_NOT_READY = 4,
    HW_STATUS_EFDMI_NOT_FOUND = 5,
    HW_STATUS_EFDMI_WRONG_VERSION = 6,
    HW_STATUS_CMOS_NOT_READY = 7,
    HW_STATUS_CMOS_NOT_FOUND = 8,
    HW_STATUS_CMOS_WRONG_VERSION = 9,
};

// Base of the modules' hardware objects: types and rules that need no hardware.
class CModuleHardware {
public:
    typedef std::multimap<std::string, std::string> CStatusMap;

    // A last capsule flash-update or restore status as the firmware reports it.
    struct CLastActionStatus {
        uint16_t usStatus;
        uint16_t usErrorCode;
        uint16_t usTyxoErrorCode;
        uint16_t usTyxoProgressCode;
        std::vector<long> arTimeStamps;  // accepted, executed
    };

    static const char* deviceCommand2Str(E_DEVICE_COMMAND eCommand);
    static const char* CompletionFlag2Str(int eFlag);
    static const char* LastActionStatusResult2Str(int eResult);

protected:
    // The module's text of a hardware status; a status from ulKnown on is "unknown error".
    static const char* HwStatusText(uint32_t ulStatus, uint32_t ulKnown);
    // The driver control script under the shell with the arguments, killed and
    // reaped after the bound: its exit code, -1 when it did not run or end.
    static int ControlScriptRun(const char* pszShell, const char* pszScript, std::initializer_list<const char*> args,
                                int nTimeoutSecs);
    // The entries of the status map and the result; a time stamp not after
    // 2000-01-01 is left out and handed to stampIgnored (its index and text).
    static E_LAST_ACTION_STATUS_RESULT LastActionStatusMap(
        const CLastActionStatus& status, CStatusMap& map,
        const std::function<void(size_t nIndex, const char* pszKey, const char* pszStamp)>& stampIgnored);
    // "<day>, <time>, <severity>: <text>" appended to the event log; nothing without a log file.
    static void EventLineAppend(const char* pszLogFile, int nSeverity, const char* pszText);
};
