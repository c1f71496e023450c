// flobmxs5: the controller firmware flash tool. Program-wide state and the
// operations shared by its files. Single-threaded: the state is used without
// locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#define FLOB_TEXT_MAX 1024

// Program identity and the three logs.
extern char gbl_ProgramName[FLOB_TEXT_MAX];
extern const char* const gbl_VersionText;
extern const char* const gbl_PlatformText;
extern char gbl_LogFileNameError[FLOB_TEXT_MAX + 16];
extern char gbl_LogFileNameOutput[FLOB_TEXT_MAX + 16];
extern char gbl_LogFileNameDebug[FLOB_TEXT_MAX + 16];

// Output settings.
extern bool gbl_ConsoleOutput;
extern int gbl_VerboseLevel;
extern int gbl_VerboseLevelUpper;
extern bool gbl_UserEntryNecessary;
extern bool gbl_NoExitOnError;

enum Obmx_FlashingMode_t { Obmx_FLASH_UNDEF = 0, Obmx_FLASH_NORMAL = 1, Obmx_FLASH_EMERGENCY = 2 };

// Flash decision: 2 nothing decided, 1 flash, 98 SDRR ids mismatch, 99 current.
extern int gbl_FlashIt;
extern Obmx_FlashingMode_t gbl_FlashingMode;
extern int gbl_EepromToFlash;

// Command line settings.
struct FlobSettings {
    bool bShowUsage = false;
    bool bShowDetails = false;
    bool bShowVersion = false;
    bool bShowVersionNoDriver = false;
    bool bShowFileVersions = false;  // /o
    bool bFlashInactive = false;
    bool bUpdate = false;
    bool bFlashDirect = false;
    bool bFlashBoth = false;
    bool bForced = false;
    bool bIgnore = false;
    bool bNoCheckSdrrIdChassis = false;
    bool bNoCheckSdrrIdEeprom = false;
    bool bNoRetry = false;
    bool bEmulation = false;
    bool bShowSetUpload = false;
    int iUploadValue = -1;
    bool bShowSetBoot = false;
    int iBootValue = -1;
    int iJtxTimeoutIpmi = -1;
    bool bJtxTimeoutIpmiGiven = false;
    int iJtxTimeoutFile = -1;
    bool bJtxTimeoutFileGiven = false;
    int iStatusDelay = -1;
    bool bStatusDelayGiven = false;
    int iMinMemory = -1;
    bool bMinMemoryGiven = false;
    bool bShowFreeMemory = false;
    bool bNoTestFreeMemory = false;
    bool bDontDisableSnmp = false;
    bool bDontDisableCim = false;
    bool bDontResetObmx = false;
    bool bExitBeforeTestMemorySize = false;
    bool bExitBeforeImageLoad = false;
    bool bExitBeforeImageFlash = false;
    bool bTest = false;
    bool bColdReset = false;
    bool bWarmReset = false;
    bool bBiosSend = false;
    bool bBiosRead = false;
    // Each BIOS option keeps its own checked path.
    std::string sBiosSendPath;
    std::string sBiosReadPath;
};
extern FlobSettings gbl_Cla;
extern unsigned long gbl_SecretFunctionFlag;
extern unsigned long gbl_SecretFunctionValue;
extern int gbl_maxCcRetryCounterSingle;
extern int gbl_maxCcRetryCounterTotal;
extern bool gbl_TryToShowFileVersionsFlag;

// Image file name in its four forms, and the BIOS file path.
extern char gbl_ImageNameComplete[FLOB_TEXT_MAX];
extern std::string gbl_ImageNameAbsolute;  // empty when realpath failed
extern char gbl_ImageNamePath[FLOB_TEXT_MAX];
extern char gbl_ImageNameOnly[FLOB_TEXT_MAX];
extern char* gbl_BiosFilePath;  // allocated by realpath: the path last checked
extern int gbl_BiosErrorCode;

// Time-outs and limits (the command line values apply from step 11 of the dispatcher).
extern unsigned gbl_JtxIpmiRequestTimeOutValue;
extern unsigned gbl_JtxWriteFileTimeOutValue;
extern int gbl_GetSetTftpFlashStatusDelay;
extern int gbl_MinObmxMemorySizeValue;

// Connection and exchange (FlobJtx.cpp).
extern bool gbl_JtxIsConnected;
extern int gbl_PrintErrorMessage;
extern uint8_t gbl_IpmiRequest[256];
extern size_t gbl_IpmiRequestSize;
extern uint8_t gbl_IpmiResponse[256];
extern size_t gbl_IpmiResponseSize;
extern char gbl_IpmiResponseText[256 * 3 + 1];
extern char gbl_IpmiRequestText[256 * 3 + 1];
extern int gbl_ccRetryCounterSingle;
extern int gbl_ccRetryCounterTotal;

// Output (FlobOutput.cpp).
void PRINT(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DEBUG_PRINT(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ErrorAndNoExit(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool OpenLogFile(int which, const char* name);  // 0 error, 1 output, 2 debug
void CloseLogFiles();
void SetProgramName(const char* argv0);
std::string NowText();  // ctime text

// The end of a run (FlobEnd.cpp). ExitProgram is the one way out: it acts
// on a stop signal taken before a normal end, switches back on what the run
// switched off (unless the controller flashes), disconnects, writes the final
// line and removes the image copy. ErrorAndExit reports and ends through it
// unless no exit on error is on.
void ErrorAndExit(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void ExitProgram(int code);
// Ends the run by a stop signal taken so far (does not return then).
void EndIfStopped();
// A wait that a stop signal ends (and with it the run).
void SleepSeconds(unsigned seconds);

// Command line (FlobCmdLine.cpp).
void CommandLineParser(int argc, char** argv);
void Usage(int level, int argc, char** argv);
void PrintUsageError(int argc, char** argv, int number);
void ShowDetailedInformations();
bool IsDecNumber(const char* text);
int CheckBiosFilePath(const char* path);

// Connection and exchange (FlobJtx.cpp).
void ConnectToJtx(int mode);
void ClearIpmiResponseDataBuffer();
void ConvertRequestDataToAscii(size_t size);
void ConvertResponseDataToAscii(size_t size);
void ConvertResponseDataToAsciiError(size_t size);
int CheckTheCompletionCodeNormaly(int exitMode, const char* label, int expectedSize, size_t size);
int CheckTheCompletionCodeForRetry(const char* label);
std::string RespByteText(int index);  // two characters of answer byte index
int RespByteHex(int index);
int RespByteDec(int index);  // the two hexadecimal digits read as a decimal number (BCD)
int ExitModeT();

// Commands (FlobCommands.cpp). The answer stays in the response buffer and text.
size_t IpmiCmd_GetDeviceId();
size_t IpmiCmd_ColdReset();
size_t IpmiCmd_WarmReset();
size_t IpmiCmd_ReadFruData(int offset);
size_t IpmiCmd_DualImageSupport(int sub, int value);
size_t IpmiCmd_StartFlash(int selector);
size_t IpmiCmd_GetSetFlashStatus(int mode, int value);
size_t IpmiCmd_ResetFlashStatus();
size_t IpmiCmd_GetEepromVersinInfo(int eeprom);
size_t IpmiCmd_TestCliCommand();
size_t IpmiCmd_TestCliCommandDropCache();
bool IpmiCmd_ReadBiosSupport();
int IpmiCmd_ReadConfigSpace(int object, int id);
size_t IpmiCmd_WriteConfigSpace(int object, int id, int value);
int IpmiCmd_EnableDisableCimServiceOld(int value);
int IpmiCmd_EnableDisableCimServiceNew(int value);
extern int gbl_FlashStatus;
extern int gbl_FlashProgress;
extern bool gbl_FlashStartIgnoreBit;  // set by the flash sequence when the chassis SDRR id matched

// Versions (FlobVersions.cpp).
void FindOutVersionInfos();
void CheckTheSystemObmxNumber();
void FindOutTheEepromVersions();
void FindOutTheSdrIdOutOfTheChassisIdProm();
void FindOutTheFwImageFileVersions();
void SetTheFoundSdrrIdIndexChassis();
void SetTheFoundSdrrIdIndexEeprom();
int TestIfSdrrIdMatched();
int CheckTheVersionsForFlash(int eeprom);
void PrintVersions();
const char* GetSelectorText(const char* mode, const char* value);

// Memory and services (FlobMemory.cpp).
int GetObmxFreeMemorySize();
int LookForObmxFreeMemorySize();
void DisableCimService();
void EnableCimService();
void HandleDisabledServices();
// A service written off whose switch-off was not yet confirmed counts as
// switched off by the tool (for a run that is stopped).
void TakeUnconfirmedSwitchOffs();
// This run switched a service off that is not on again yet.
bool ServicesSwitchedOffByRun();
extern int gbl_LastObmxMemorySize;

// Flash sequences and further modes (FlobFlash.cpp, FlobModes.cpp).
void StartLoadAndFlash(Obmx_FlashingMode_t mode);
void StartLoadAndFlashInOBMXNormalMode();
void StartLoadAndFlashInOBMXEmergencyMode();
void StartLoadAndSendInBIOSSendMode();
void StartLoadAndReadInBIOSReadMode();
bool isThisPFREnabledSystem();
void ForcedColdResetTest();
[[noreturn]] void RunTheTest();
void PerformTheDesiredActions();
