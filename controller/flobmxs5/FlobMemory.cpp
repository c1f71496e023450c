// The controller's free memory, the four remedies and the switching of its
// SNMP and CIM services.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Flob.h"
#include "FlobCommands.h"
#include "FlobMemory.h"
#include "FlobSignals.h"
#include "JTX_API.h"

// Measures the controller's free memory and, while it is too low for a firmware image, tries four
// remedies in turn: SNMP off, CIM off, cache dropped, cold reset. After a remedy has been applied
// the memory is measured again, and the first sufficient reading ends the sequence. The static
// flags remember which services this run switched off, so that HandleDisabledServices can switch
// them back on. After a stop, TakeUnconfirmedSwitchOffs must run first, so that a write not yet
// confirmed counts as well. The config reads and status polls share one global answer buffer, so a
// result must be read before the next request.
int gbl_LastObmxMemorySize = -1;

namespace {

bool s_bSnmpSwitchedOff = false;
bool s_bCimSwitchedOff = false;
// Set when a service was found off without this run having done it; HandleDisabledServices then
// leaves it off, even when it is told to enable both.
bool s_bSnmpAlreadyOff = false;
bool s_bCimAlreadyOff = false;
// Written off, not yet marked: a stopped run switches these back on too.
bool s_bSnmpWrittenOff = false;
bool s_bCimWrittenOff = false;

const char kSizesLine[] = "Obmx free memory size (act: %d MB, exp: %d MB)\n";
const char kStillLowLine[] =
    "Obmx free memory size (act: %d MB, exp: %d MB) is still too low for loading firmware image\n";
const char kUnknownLine[] = "ERROR: Can't determine the Obmx free memory size\n";

// The configuration value character ('1' on, '0' off): the low digit of answer byte 7.
char ConfigValue() { return gbl_IpmiResponseText[kConfigValueTextAt]; }

// Differs from both '0' and '1', so each caller decides for itself what an unknown state means.
const char kReadFailed = '\0';

// The value character, kReadFailed when the read failed.
char ReadConfig(int id, const char* name)
{
    bool failed = IpmiCmd_ReadConfigSpace(0, id) != 0;
    char v = failed ? kReadFailed : ConfigValue();
    // A failed read is shown as a blank, which keeps a NUL character out of the debug output.
    DEBUG_PRINT(10, "DEBUG[10]: Read Value of Config Space Variable 0x%04X (%s): '%c'\n", id, name, v ? v : ' ');
    return v;
}

// The read failed because the controller has no such variable (not because
// the request failed).
bool ConfigMissing() { return RespByteText(kAnswerCompletionCode) == "13"; }

// 1 passed (sizes or unknown line printed), 0 still too low.
int Judge(int v, int m)
{
    // An unknown size passes: failing to measure neither blocks the load nor sets off the
    // remedies.
    if (v == -1) {
        PRINT(kUnknownLine);
        return 1;
    }
    if (v >= m) {
        PRINT(kSizesLine, v, m);
        return 1;
    }
    return 0;
}

// Polls the new CIM status every 5 s up to maxSeconds; true when it reached want.
bool PollCim(int want, int maxSeconds)
{
    // Waits before each poll, so 30 seconds allow 6 polls and 150 seconds allow 30. Time spent in
    // the requests themselves is not counted.
    for (int waited = 0; waited < maxSeconds;) {
        SleepSeconds(5);
        waited += 5;
        int bad = IpmiCmd_EnableDisableCimServiceNew(2);
        int status = RespByteHex(kAnswerCimStatus);
        DEBUG_PRINT(10,
                    "DEBUG[10]: Actual service status byte: 0x%02x, actual wait seconds: %d, max. wait seconds: %d\n"
                    "           Status: 0x01 - CIM is enabled (ready); 0x11 - CIM is enabled (in progress); 0x10 - CIM "
                    "is disabled (in progress); 0x00 - CIM is disabled (ready)\n",
                    status, waited, maxSeconds);
        // The request must have succeeded as well, because RespByteHex gives 0 for a missing byte,
        // which would look like the wanted status 0x00.
        if (bad == 0 && status == want)
            return true;
    }
    return false;
}

}  // namespace

int FreeMemoryFromCliText(const char* text)
{
    const char* mem = strstr(text, "MemFree:");
    if (mem == nullptr) {
        DEBUG_PRINT(10, "DEBUG[10]: Cant't find the string \"%s\" in the response data\n", "MemFree:");
        return -1;
    }
    if (strstr(mem, "kB") == nullptr) {
        DEBUG_PRINT(10, "DEBUG[10]: Cant't find the string \"%s\" after \"%s\" in the response data\n", "kB",
                    "MemFree:");
        return -1;
    }
    char digits[10] = "";
    size_t kept = 0;
    // Skips the 8 characters of "MemFree:" and one separator. This stays inside the text, because
    // "kB" was found after the label.
    const char* p = mem + 9;
    // Looks at up to 30 characters, stops at the 'k' of "kB", drops blanks and keeps at most 9
    // characters, so the number fits a 32-bit long.
    for (int looked = 0; looked < 30 && p[looked] != '\0' && p[looked] != 'k'; ++looked)
        if (p[looked] != ' ' && kept < sizeof digits - 1)
            digits[kept++] = p[looked];
    digits[kept] = '\0';
    DEBUG_PRINT(10, "DEBUG[10]: MemFree: \"%s\" kB (ASCII data)\n", digits);
    long kb = strtol(digits, nullptr, 10);
    DEBUG_PRINT(10, "DEBUG[10]: MemFree: \"%d\" kB (Decimal data)\n", static_cast<int>(kb));
    // Rounds down: 51200 kB gives 50 MB, and 35839 kB gives 34 MB, which just misses a minimum of
    // 35.
    int mb = static_cast<int>(kb / 1024);
    DEBUG_PRINT(10, "DEBUG[10]: MemFree: \"%d\" MB (Decimal data)\n", mb);
    return mb;
}

int GetObmxFreeMemorySize()
{
    size_t size = IpmiCmd_TestCliCommand();
    std::string text;
    // The size must exceed the text offset, or the unsigned subtraction below would wrap. In
    // emulation the text stays empty, the result is -1, and Judge lets that pass.
    if (!gbl_Cla.bEmulation && size > static_cast<size_t>(kCliAnswerTextAt)) {
        const char* p = reinterpret_cast<const char*>(gbl_IpmiResponse + kCliAnswerTextAt);
        // strnlen stops at the end of the answer, so the text needs no closing NUL.
        text.assign(p, strnlen(p, size - kCliAnswerTextAt));
    }
    DEBUG_PRINT(10, "DEBUG[10]: Response Buffer with ASCII data: \"%s\"\n", text.c_str());
    return FreeMemoryFromCliText(text.c_str());
}

void DisableCimService()
{
    int saved = gbl_PrintErrorMessage;
    // A failed read is a normal outcome here, as it selects the old process; with 0, CheckReport
    // neither prints an error nor exits for it.
    gbl_PrintErrorMessage = 0;
    if (IpmiCmd_ReadConfigSpace(0, kConfigIdCim) != 0) {
        DEBUG_PRINT(10, "DEBUG[10]: Config Space Variable 1660 is NOT available, ===> Old CIM process\n");
        IpmiCmd_EnableDisableCimServiceOld(0);
        s_bCimSwitchedOff = true;
        PRINT("Waiting 30 seconds until CIM service is disabled ...\n");
        // The old process is not polled for a status, so a fixed wait takes the place of PollCim.
        SleepSeconds(30);
        PRINT("CIM service is disabled\n");
    } else {
        DEBUG_PRINT(10, "DEBUG[10]: Config Space Variable 1660 is available, ===> New CIM process\n");
        char v = ConfigValue();
        DEBUG_PRINT(10, "DEBUG[10]: Read Value of Config Space Variable 0x1660 (CIM): '%c'\n", v ? v : ' ');
        if (v != '1') {
            PRINT("CIM service is already disabled\n");
            // If an earlier call of this run switched CIM off, it is still this run's to switch on
            // and must not be marked as found off.
            s_bCimAlreadyOff = !s_bCimSwitchedOff;
        } else {
            // Marked before the write, so that a stop between the write and the read-back still
            // leaves a trace for TakeUnconfirmedSwitchOffs.
            s_bCimWrittenOff = true;
            IpmiCmd_WriteConfigSpace(0, kConfigIdCim, 0);
            SleepSeconds(2);
            // Only a clear '1' shows that the write did not take effect. A failed read counts as
            // switched off, so the service will be switched on again later.
            if (ReadConfig(kConfigIdCim, "CIM") == '1') {
                s_bCimWrittenOff = false;
                if (s_bCimSwitchedOff)
                    PRINT("ERROR: Can't disable CIM service\n");
                else
                    DEBUG_PRINT(10, "ERROR: Can't disable CIM service\n");
            } else {
                PRINT("Waiting max. 30 seconds until CIM service is disabled ...\n");
                if (PollCim(0x00, 30))
                    DEBUG_PRINT(10, "DEBUG[10]: CIM is disabled (ready)\n");
                else
                    DEBUG_PRINT(10, "DEBUG[10]: CIM is NOT disabled\n");
                // Set before the mark is cleared, so at every moment at least one of the two flags
                // records the switch-off.
                s_bCimSwitchedOff = true;
                s_bCimWrittenOff = false;
                PRINT("CIM service is disabled\n");
                SleepSeconds(5);
            }
        }
    }
    gbl_PrintErrorMessage = saved;
}

void EnableCimService()
{
    int saved = gbl_PrintErrorMessage;
    gbl_PrintErrorMessage = 0;
    // A request that failed never counts as a service found or switched on.
    auto cannot = [&]() {
        if (s_bCimSwitchedOff)
            PRINT("ERROR: Can't enable CIM service\n");
        else
            DEBUG_PRINT(10, "DEBUG[10]: ERROR: Can't enable CIM service\n");
    };
    const bool failed = IpmiCmd_ReadConfigSpace(0, kConfigIdCim) != 0;
    // Checked straight after the read, since ConfigMissing looks at the answer text of the last
    // request. Only completion code 13 leads to the old process; another failure says nothing
    // about which process applies.
    if (failed && !ConfigMissing()) {
        cannot();
    } else if (failed) {
        DEBUG_PRINT(10, "DEBUG[10]: Config Space Variable 1660 is NOT available, ===> Old CIM process\n");
        if (IpmiCmd_EnableDisableCimServiceOld(1) != 0) {
            cannot();
        } else {
            s_bCimSwitchedOff = false;
            PRINT("Waiting 150 seconds until CIM service is enabled ...\n");
            SleepSeconds(150);
            PRINT("CIM service is enabled\n");
        }
    } else {
        DEBUG_PRINT(10, "DEBUG[10]: Config Space Variable 1660 is available, ===> New CIM process\n");
        char v = ConfigValue();
        DEBUG_PRINT(10, "DEBUG[10]: Read Value of Config Space Variable 0x1660 (CIM): '%c'\n", v ? v : ' ');
        if (v != '0') {
            PRINT("CIM service is already enabled\n");
            s_bCimSwitchedOff = false;
        } else {
            IpmiCmd_WriteConfigSpace(0, kConfigIdCim, 1);
            SleepSeconds(2);
            const char now = ReadConfig(kConfigIdCim, "CIM");
            // Stricter than when disabling: an unknown state counts as not enabled, so success is
            // not claimed without a readable value.
            if (now == '0' || now == kReadFailed) {
                cannot();
            } else {
                PRINT("Waiting max. 150 seconds until CIM service is enabled ...\n");
                if (PollCim(0x01, 150))
                    DEBUG_PRINT(10, "DEBUG[10]: CIM is enabled (ready)\n");
                else
                    DEBUG_PRINT(10, "DEBUG[10]: CIM is NOT enabled\n");
                PRINT("CIM service is enabled\n");
                s_bCimSwitchedOff = false;
            }
        }
    }
    gbl_PrintErrorMessage = saved;
}

int LookForObmxFreeMemorySize()
{
    const int m = gbl_MinObmxMemorySizeValue;
    PRINT("Testing the Obmx free memory size for loading firmware image\n");
    int v = GetObmxFreeMemorySize();
    // A return of 0 lets the load go on; 1 is returned only when memory is still short, or
    // unknown, after the cold reset.
    if (Judge(v, m))
        return 0;
    if (!gbl_Cla.bDontDisableSnmp) {
        PRINT("Obmx free memory size (act: %d MB, exp: %d MB) is too low for loading firmware image\n", v, m);
        PRINT("1st step to solve the problem: disable SNMP service\n");
        const char found = ReadConfig(kConfigIdSnmp, "SNMP");
        if (found == kReadFailed) {
            PRINT("ERROR: Can't disable SNMP service\n");
        } else if (found != '1') {
            // Nothing was changed, so the memory is not measured again and the next step starts
            // from the same reading.
            PRINT("SNMP service is already disabled\n");
            // Off by an earlier step of this run (the first EEPROM) is still this run's to switch on.
            s_bSnmpAlreadyOff = !s_bSnmpSwitchedOff;
        } else {
            // Marked before the write for the same reason as in DisableCimService: a stop before
            // the read-back must not leave SNMP off unnoticed.
            s_bSnmpWrittenOff = true;
            IpmiCmd_WriteConfigSpace(0, kConfigIdSnmp, 0);
            SleepSeconds(2);
            if (ReadConfig(kConfigIdSnmp, "SNMP") == '1') {
                s_bSnmpWrittenOff = false;
                PRINT("ERROR: Can't disable SNMP service\n");
            } else {
                s_bSnmpSwitchedOff = true;
                s_bSnmpWrittenOff = false;
                PRINT("Waiting 30 seconds until SNMP service is disabled ...\n");
                SleepSeconds(30);
                PRINT("SNMP service is disabled\n");
                v = GetObmxFreeMemorySize();
                if (Judge(v, m))
                    return 0;
            }
        }
    }
    if (!gbl_Cla.bDontDisableCim) {
        PRINT(kStillLowLine, v, m);
        PRINT("2nd step to solve the problem: disable CIM service\n");
        DisableCimService();
        // Measured whatever DisableCimService achieved, as it returns no result.
        v = GetObmxFreeMemorySize();
        if (Judge(v, m))
            return 0;
    }
    PRINT(kStillLowLine, v, m);
    PRINT("3rd step to solve the problem: drop cache memory\n");
    IpmiCmd_TestCliCommandDropCache();
    SleepSeconds(5);
    v = GetObmxFreeMemorySize();
    if (Judge(v, m))
        return 0;
    // Without permission for a reset the remedies end here, and the load goes on although the
    // reading is below the minimum.
    if (gbl_Cla.bDontResetObmx) {
        PRINT(kSizesLine, v, m);
        return 0;
    }
    PRINT(kStillLowLine, v, m);
    PRINT("4th step to solve the problem: Initiate a cold reset of the Obmx firmware\n");
    IpmiCmd_ColdReset();
    PRINT("IPMI command 'cold reset [18 02]' was initiated\n");
    // The connection is given up before the wait, because the reset restarts the firmware at its
    // other end. Emulation clears only the flag, as ConnectToJtx opened no real connection.
    if (gbl_JtxIsConnected) {
        DEBUG_PRINT(10, "DEBUG[10]: Disconnecting from JTX ...\n");
        if (!gbl_Cla.bEmulation)
            JTX_Disconnect();
        // A stop in the wait switches the services back on through a new connection.
        gbl_JtxIsConnected = false;
    }
    PRINT("Waiting 300 seconds until Obmx firmware comes up ...\n");
    SleepSeconds(300);
    // ConnectToJtx(0) returns at once while this is true, so it must be false for a new connection
    // to be made.
    gbl_JtxIsConnected = false;
    ConnectToJtx(0);
    v = GetObmxFreeMemorySize();
    // Judge is not used here: after the reset an unknown size (-1) counts as a failure, not as a
    // pass.
    if (v != -1 && v >= m) {
        PRINT(kSizesLine, v, m);
        return 0;
    }
    PRINT(kStillLowLine, v, m);
    gbl_LastObmxMemorySize = v;
    return 1;
}

// For a stopped run: turns marks of unconfirmed writes into switch-offs, and must be called before
// ServicesSwitchedOffByRun or HandleDisabledServices. If the write never took effect, little is
// lost, since enabling reads the value first and finds the service on.
void TakeUnconfirmedSwitchOffs()
{
    if (s_bSnmpWrittenOff)
        s_bSnmpSwitchedOff = true;
    if (s_bCimWrittenOff)
        s_bCimSwitchedOff = true;
    s_bSnmpWrittenOff = s_bCimWrittenOff = false;
}

bool ServicesSwitchedOffByRun() { return s_bSnmpSwitchedOff || s_bCimSwitchedOff; }

void HandleDisabledServices()
{
    // A stop signal taken meanwhile waits until this is done.
    struct Defer {
        Defer() { StopSignalsDefer(); }
        // Runs on every return, the early one below included, so each defer is matched by one
        // resume.
        ~Defer() { StopSignalsResume(); }
    } defer;
    // Either of the two lowest bits asks for both services to be enabled, even if this run
    // switched nothing off: 1, 2 and 3 do, 4 does not.
    if (gbl_SecretFunctionFlag & 0x3) {
        s_bSnmpSwitchedOff = true;
        s_bCimSwitchedOff = true;
    } else if (!s_bSnmpSwitchedOff && !s_bCimSwitchedOff) {
        return;
    }
    bool savedNoExit = gbl_NoExitOnError;
    // Covers both services, so that trouble with SNMP need not keep CIM from its turn; the
    // caller's setting is put back at the end.
    gbl_NoExitOnError = true;
    if (s_bSnmpSwitchedOff && !s_bSnmpAlreadyOff) {
        PRINT("SNMP service will be enabled\n");
        char now = ReadConfig(kConfigIdSnmp, "SNMP");
        // Remembers the first reading, because now is overwritten after the write; it separates a
        // service just enabled from one that was on already.
        const bool wasOff = now == '0';
        if (wasOff) {
            IpmiCmd_WriteConfigSpace(0, kConfigIdSnmp, 1);
            SleepSeconds(2);
            now = ReadConfig(kConfigIdSnmp, "SNMP");
        }
        // A read that failed never counts as a service found or switched on.
        if (now == kReadFailed || now == '0') {
            PRINT("ERROR: Can't enable SNMP service\n");
        } else if (wasOff) {
            PRINT("Waiting 30 seconds until SNMP service is enabled ...\n");
            SleepSeconds(30);
            PRINT("SNMP service is enabled\n");
        } else {
            PRINT("SNMP service is already enabled\n");
        }
        // Cleared whatever the outcome, so a second call does not repeat the attempt.
        s_bSnmpSwitchedOff = false;
    }
    if (s_bCimSwitchedOff && !s_bCimAlreadyOff) {
        PRINT("CIM service will be enabled\n");
        EnableCimService();
        // Must follow the call: EnableCimService prints its error only while this flag is set, and
        // leaves it set on failure.
        s_bCimSwitchedOff = false;
    }
    gbl_NoExitOnError = savedNoExit;
}
