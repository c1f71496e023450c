// Command line, usage and detail texts, BIOS path checks.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Flob.h"

// Turns the program's arguments into settings that the rest of the tool reads: gbl_Cla plus the
// globals below for the image name, flash mode, verbosity and retries. CommandLineParser walks the
// arguments once from left to right, tries log options first, then looks the name up in kOptions
// and acts on it in one switch. Malformed or unknown arguments are collected and reported after
// the walk, while out-of-range values and bad BIOS paths are reported on the spot. BIOS paths go
// through CheckBiosFilePath, which leaves its result in gbl_BiosFilePath and its failure codes
// partly in gbl_BiosErrorCode. Usage and ShowDetailedInformations print fixed text and return;
// neither ends the program itself.
FlobSettings gbl_Cla;
// Read as hexadecimal from /secretFunctionFlag. The detail text at the end describes bits 0 to 2,
// so the argument 4 sets bit 2. Stays 0 when the option has no value behind it.
unsigned long gbl_SecretFunctionFlag = 0;
unsigned long gbl_SecretFunctionValue = 0;
// Both retry limits are defaults that /noRetry replaces with 0.
int gbl_maxCcRetryCounterSingle = 5;
int gbl_maxCcRetryCounterTotal = 100;
// Set at the end of parsing when the command line consists of an image, /o and at most one further
// argument for logging or debug output.
bool gbl_TryToShowFileVersionsFlag = false;
// The name as typed. An empty first byte is the mark for "no image given", which the parser tests
// both to refuse a second name and to decide on showing file versions.
char gbl_ImageNameComplete[FLOB_TEXT_MAX];
// The result of realpath, so links are resolved; empty when the name could not be resolved, even
// though the typed name is kept.
std::string gbl_ImageNameAbsolute;
// The part before the last backslash, without the backslash itself; empty when the name has none.
char gbl_ImageNamePath[FLOB_TEXT_MAX];
char gbl_ImageNameOnly[FLOB_TEXT_MAX];
// Heap memory from realpath, owned by this variable and released by the next CheckBiosFilePath
// call. Whoever needs the path longer must copy it, as BiosPathOption does.
char* gbl_BiosFilePath = nullptr;
// Starts as 59, the internal error, so a code that was never set does not look like success.
int gbl_BiosErrorCode = 59;

// Needed here because /ispfr is answered while the arguments are still being parsed.
bool isThisPFREnabledSystem();

namespace {

const char kStars[] = "*******************************************************************************\n";
const char kDashes[] = "-------------------------------------------------------------------------------\n";

// One row of the return code list in the help text. A null second line is skipped when printing.
struct ExitCodeText {
    int iCode;
    const char* pszText;
    const char* pszSecond;  // second line, or null
};

// Feeds the help text alone: Usage prints the rows in this order and nothing looks a message up by
// code. The messages given to ErrorAndExit are separate strings, so a changed meaning has to be
// edited in both places.
const ExitCodeText kExitCodes[] = {
    {0, "No error, program successfully terminated", nullptr},
    {1, "Arguments missing or not correct", nullptr},
    {2, "Firmware upload selector value out of range (0-2)", nullptr},
    {3, "Firmware boot selector value out of range (0-5)", nullptr},
    {4, "Firmware image file missing", nullptr},
    {5, "Firmware image file could not be opened", nullptr},
    {6, "Communication with BMC not possible", nullptr},
    {7, "Incorrect completion code of the IPMI command", nullptr},
    {8, "The system has no Obmx S4 or Obmx S5", nullptr},
    {9, "SDRR ID of the EEPROM and the firmware image file mismatched", nullptr},
    {10, "Cannot allocate memory buffer", nullptr},
    {11, "File transfer failed", nullptr},
    {12, "IPMI call failed (response data size is 0)", nullptr},
    {13, "JTX interface is not available", nullptr},
    {14, "JTX interface detection failed (other detection error)", nullptr},
    {15, "JTX interface detection failed (Tolbus2.sys driver not available)", nullptr},
    {16, "Connecting to JTX failed", nullptr},
    {17, "Flash process failed", nullptr},
    {18, "Error completion code of [F5 0B Start TFTP Flash]: 0xCB",
     "    Data not present (TFTP Server could not provide the requested image file)"},
    {19, "Error completion code of [F5 0B Start TFTP Flash]: 0xD3",
     "    Destination unavailable (TFTP Server is not reachable)"},
    {20, "Unknown completion code of [F5 0B Start TFTP Flash]", nullptr},
    {21, "Wrong file size of the firmware image file", nullptr},
    {22, "Seek error with the firmware image file", nullptr},
    {23, "GetFullPathName failed", nullptr},
    {24, "Cannot load image because flash status is 0x04 (image download in progress)", nullptr},
    {25, "Cannot load image because flash status is 0x08 (flash in progress)", nullptr},
    {26, "Unexpected flash status of the Obmx before loading file", nullptr},
    {27, "Firmware image file does not exist", nullptr},
    {28, "Unexpected IPMI command response data size", nullptr},
    {29, "Unexpected return value from JTX function", nullptr},
    {30, "The operating system cannot run this application program", nullptr},
    {31, "JTX timeout value out of range (0-999)", nullptr},
    {32, "Unexpected value of 'get firmware upload selector'", nullptr},
    {33, "File 'DosYafuf.exe' does not exist", nullptr},
    {34, "Error completion code of [F5 07 Dual Image Support]: 0xD5", "    Flasher is in active mode"},
    {35, "Error completion code of [F5 0B Start TFTP Flash]: 0xD1", "    Device already in firmware update mode"},
    {36, "Error completion code of [F5 0B Start TFTP Flash]: 0xCC",
     "    Invalid data field (Flash Selector option invalid)"},
    {37, "Error completion code of [F5 0B Start TFTP Flash]: 0x40", "    Flash Related Error"},
    {38, "Error completion code of [F5 0B Start TFTP Flash]: 0xD5", "    Flash area cannot be prepared"},
    {39, "Error completion code of [F5 0B Start TFTP Flash]: 0xFF",
     "    Unspecified error (Flash thread failed to start)"},
    {40, "Error completion code of [F5 07 Dual Image Support]: 0xC0", "    Node Busy"},
    {41, "Error completion code of [F5 0B Start TFTP Flash]: 0x06", "    Image not correct"},
    {42, "Error completion code of [F5 0D Get/Set TFTP Flash Status]: 0x06", "    Image not correct"},
    {43, "Unknown completion code of [[F5 0D Get/Set TFTP Flash Status]", nullptr},
    {44, "SDRR ID of the Chassis PROM and the firmware image file mismatched", nullptr},
    {45, "SDRR ID of the firmware EEPROM and the firmware image file mismatched", nullptr},
    {46, "Unexpected result of the SDRR ID comparison", nullptr},
    {47, "Unexpected flash status of the Obmx after status 'Flash ready and OK'", nullptr},
    {48, "Obmx free memory size value out of range (0-999)", nullptr},
    {49, "Error completion code of [E0 01 Read Configuration Space]: 0x13",
     "    Configuration Space Variable not available"},
    {50, "Error completion code of [E0 02 Write Configuration Space]: 0x02",
     "    Configuration Space Variable not available"},
    {51, "Obmx free memory size is too low for loading firmware image", nullptr},
    {52, "Delay value between Set and Get TFTP Flash Status out of range (0-999)", nullptr},
    {53, "Emergency flashing not available on the system", nullptr},
    {54, "Flashing with PRF firmware is not supported", nullptr},
    {55, "The system is PFR enabled", nullptr},
    {56, "The system is PFR disabled", nullptr},
    {57, "'/readBios' option not support", nullptr},
    {58, "Unexpected BIOS path string", nullptr},
    {59, "Internal error (unexpected data/program flow)", nullptr},
    {96,
     "Argument '/exitBeforeTestMemorySize': Do all stuff before testing the Obmx free memory size, but don't "
     "test the memory size",
     nullptr},
    {97, "Argument '/exitBeforeImageLoad': Do all stuff before image loading, but don't load", nullptr},
    {98, "Argument '/exitBeforeImageFlash': Do all stuff before image flashing, but don't flash", nullptr},
    {99, "No flash because EEPROM firmware is actual", nullptr},
};

// Options without a value, and what each sets.
enum E_OPTION {
    // The order of the enumerators carries no meaning, as they are reached by name through
    // kOptions and by case in the parser's switch. A new option needs an enumerator, a row in
    // kOptions, a case and a help line.
    OPT_HELP,
    OPT_DETAILS,
    OPT_V,
    OPT_VNODRIVER,
    OPT_O,
    OPT_N,
    OPT_NOUSERENTRY,
    OPT_I,
    OPT_U,
    OPT_1,
    OPT_2,
    OPT_1P2,
    OPT_F1,
    OPT_F2,
    OPT_F1P2,
    OPT_FI,
    OPT_EMERG,
    OPT_ISPFR,
    OPT_D,
    OPT_E,
    OPT_S,
    OPT_B,
    OPT_IGNORE,
    OPT_NOCHASSIS,
    OPT_NOEEPROM,
    OPT_NORETRY,
    OPT_NOEXIT,
    OPT_SHOWMEM,
    OPT_NOTESTMEM,
    OPT_DONTSNMP,
    OPT_DONTCIM,
    OPT_DONTRESET,
    OPT_TOIPMI,
    OPT_TOFILE,
    OPT_DELAY,
    OPT_MINMEM,
    OPT_EXITMEM,
    OPT_EXITLOAD,
    OPT_EXITFLASH,
    OPT_TEST,
    OPT_CR,
    OPT_WR,
    OPT_SECRETFLAG,
    OPT_SECRETVALUE,
    OPT_SENDBIOS,
    OPT_READBIOS
};

// Several names may lead to one option, as h, ? and help do.
struct OptionName {
    const char* pszName;  // without the leading '/' or '-'
    E_OPTION eOption;
};

// Names are compared whole and without regard to case, so f1+2 is not mistaken for f1 and the
// order of rows is free. Two names must not differ in case alone: the search runs to the end and
// the later row would win.
const OptionName kOptions[] = {
    {"h", OPT_HELP},
    {"?", OPT_HELP},
    {"help", OPT_HELP},
    {"???", OPT_DETAILS},
    {"v", OPT_V},
    {"vNoDriverLoad", OPT_VNODRIVER},
    {"o", OPT_O},
    {"n", OPT_N},
    {"noUserEntry", OPT_NOUSERENTRY},
    {"i", OPT_I},
    {"u", OPT_U},
    {"1", OPT_1},
    {"2", OPT_2},
    {"1+2", OPT_1P2},
    {"f1", OPT_F1},
    {"f2", OPT_F2},
    {"f1+2", OPT_F1P2},
    {"fi", OPT_FI},
    {"emerg", OPT_EMERG},
    {"ispfr", OPT_ISPFR},
    {"d", OPT_D},
    {"e", OPT_E},
    {"s", OPT_S},
    {"b", OPT_B},
    {"ignore", OPT_IGNORE},
    {"noCheckSdrrIdChassis", OPT_NOCHASSIS},
    {"noCheckSdrrIdEeprom", OPT_NOEEPROM},
    {"noRetry", OPT_NORETRY},
    {"noExitOnError", OPT_NOEXIT},
    {"showObmxFreeMemorySize", OPT_SHOWMEM},
    {"noTestObmxFreeMemorySize", OPT_NOTESTMEM},
    {"dontDisableSnmp", OPT_DONTSNMP},
    {"dontDisableCim", OPT_DONTCIM},
    {"dontResetObmx", OPT_DONTRESET},
    {"jtxTimeoutIpmi", OPT_TOIPMI},
    {"jtxTimeoutFile", OPT_TOFILE},
    {"getSetTftpFlashStatusDelay", OPT_DELAY},
    {"minObmxMemorySize", OPT_MINMEM},
    {"exitBeforeTestMemorySize", OPT_EXITMEM},
    {"exitBeforeImageLoad", OPT_EXITLOAD},
    {"exitBeforeImageFlash", OPT_EXITFLASH},
    {"test", OPT_TEST},
    {"cr", OPT_CR},
    {"wr", OPT_WR},
    {"secretFunctionFlag", OPT_SECRETFLAG},
    {"secretFunctionValue", OPT_SECRETVALUE},
    {"sendBios", OPT_SENDBIOS},
    {"readBios", OPT_READBIOS},
};

// Log options carry their file name in brackets attached to the option, as in /logDebug[my.log],
// so they are matched by prefix here and not through kOptions.
struct LogOption {
    const char* pszName;
    int iLog;  // 0 error, 1 output, 2 debug
    // Both line formats take exactly one string, the file name.
    const char* pszDefaultLine;
    const char* pszNewLine;
};

// No name may be the beginning of another, because the first row whose prefix fits decides the
// result. iLog is also the index into the default names and s_bLogOpen, so it must stay within 0
// to 2.
const LogOption kLogOptions[] = {
    {"logError", 0, "DEBUG[10]: Error log file name: '%s'\n", "DEBUG[10]: New error log file name: '%s'\n"},
    {"logOutput", 1, "DEBUG[10]: Output log file name: '%s'\n", "DEBUG[10]: New output log file name: '%s'\n"},
    {"logDebug", 2, "DEBUG[10]: Debug log file name: '%s'\n", "DEBUG[10]: New debug log file name: '%s'\n"},
};

// What OpenLogFile returned for each log, by iLog. If an option is repeated, the last attempt
// counts.
bool s_bLogOpen[3] = {false, false, false};

// Looks at the first character alone. An empty argument is therefore no option, while -5 is one,
// so HasValue refuses it as a value.
bool IsOption(const char* arg) { return arg[0] == '/' || arg[0] == '-'; }

// The count is tested first, so the argument behind the last one is not looked at.
bool HasValue(int i, int argc, char** argv) { return i + 1 < argc && !IsOption(argv[i + 1]); }

// 0..999 as the decimal text gives it; anything longer is out of range.
int DecimalValue(const char* text) { return strlen(text) > 4 ? 100000 : atoi(text); }

// A log option: 1 taken, 0 not this option, -1 malformed.
int TakeLogOption(const char* arg)
{
    // Shown on /logError[err.txt]: the prefix logError fits, rest becomes [err.txt], and the name
    // between the brackets is err.txt.
    for (const LogOption& o : kLogOptions) {
        size_t n = strlen(o.pszName);
        // arg + 1 steps over the leading slash or dash, which the caller has already checked with
        // IsOption.
        if (strncasecmp(arg + 1, o.pszName, n) != 0)
            continue;
        const char* rest = arg + 1 + n;
        // The order must match iLog: error, output, debug.
        const char* defaults[3] = {gbl_LogFileNameError, gbl_LogFileNameOutput, gbl_LogFileNameDebug};
        // Nothing behind the option name means the default file.
        if (*rest == '\0') {
            s_bLogOpen[o.iLog] = OpenLogFile(o.iLog, defaults[o.iLog]);
            DEBUG_PRINT(10, o.pszDefaultLine, defaults[o.iLog]);
            return 1;
        }
        size_t len = strlen(rest);
        // Any other text behind the name makes the option malformed, not unknown: /logErrorX ends
        // here with -1 and becomes a usage error. The length test keeps len - 2 below from
        // wrapping around.
        if (rest[0] != '[' || len < 2 || rest[len - 1] != ']')
            return -1;
        std::string name(rest + 1, len - 2);
        // The name needs at least two characters, so /logDebug[a] is malformed, and must fit a
        // text buffer of FLOB_TEXT_MAX with its terminator.
        if (name.size() < 2 || name.size() > FLOB_TEXT_MAX - 1)
            return -1;
        // The file is opened during parsing, before the arguments further right are looked at.
        s_bLogOpen[o.iLog] = OpenLogFile(o.iLog, name.c_str());
        DEBUG_PRINT(10, o.pszNewLine, name.c_str());
        return 1;
    }
    return 0;
}

// Takes the optional number behind an option. i is a reference so that a number taken here is
// skipped by the parser's loop instead of being read as the image name. With /minObmxMemorySize
// 40, value becomes 40, given becomes true and i moves on by one.
void NumericOption(int& i, int argc, char** argv, int& value, bool& given, int code, const char* text)
{
    // Without a value the default in value stays and given is left alone.
    if (!HasValue(i, argc, argv))
        return;
    if (IsDecNumber(argv[i + 1]))
        value = DecimalValue(argv[++i]);
    // DecimalValue turns five or more characters into 100000, so 1500 and 123456 both end in this
    // branch, while 999 passes. The text goes through %s because it is data, not a format.
    if (value < 0 || value > 999)
        ErrorAndExit(code, "%s", text);
    else
        given = true;
}

// Shared by /sendBios and /readBios; mode and path are the settings that belong to the option
// being parsed.
void BiosPathOption(int& i, int argc, char** argv, bool& mode, std::string& path)
{
    // HasValue can't be used here: a valid path begins with a slash, which it would take for the
    // next option. So whatever follows is taken as the path, and a missing one is a usage error.
    if (i + 1 >= argc)
        PrintUsageError(argc, argv, 2);
    // The result has to be stored, because CheckBiosFilePath returns 58 for a path that can't be
    // resolved, and 0 on success, without writing the global itself.
    gbl_BiosErrorCode = CheckBiosFilePath(argv[++i]);
    // A copy is taken because a second BIOS option on the same command line frees
    // gbl_BiosFilePath. The pointer is null when the path was refused before it was resolved.
    path = gbl_BiosFilePath != nullptr ? gbl_BiosFilePath : "";
    if (gbl_BiosErrorCode == 0) {
        mode = true;
        return;
    }
    // Runs parallel to kTexts: the position of a code here is the position of its message there.
    static const int kOrder[] = {4, 5, 10, 27, 58};
    static const char* const kTexts[] = {
        "ERROR %d: Firmware image file missing\n", "ERROR %d: Firmware image file could not be opened\n",
        "ERROR %d: Cannot allocate memory buffer\n", "ERROR %d: Firmware image file does not exist\n",
        "ERROR %d: Unexpected BIOS path string\n"};
    // 5 is one past the last index and stands for "not in the list". Code 58 gives 4, whereas 59
    // leaves 5 and gets the internal error text.
    int at = 5;
    for (int k = 0; k < 5; ++k)
        if (kOrder[k] == gbl_BiosErrorCode)
            at = k;
    if (at == 5) {
        ErrorAndExit(gbl_BiosErrorCode, "ERROR %d: Internal error (unexpected data/program flow)\n", gbl_BiosErrorCode);
    } else {
        for (int k = at; k < 5; ++k)
            ErrorAndExit(gbl_BiosErrorCode, kTexts[k], gbl_BiosErrorCode);
        ErrorAndExit(gbl_BiosErrorCode, "ERROR %d: Internal error (unexpected data/program flow)\n", gbl_BiosErrorCode);
    }
    mode = true;
}

// The four forms of the image file name.
void SetImageName(const char* name)
{
    // The caller lets through names shorter than FLOB_TEXT_MAX, so the text and its terminator
    // fit.
    snprintf(gbl_ImageNameComplete, sizeof gbl_ImageNameComplete, "%s", name);
    const char* back = strrchr(name, '\\');
    if (back != nullptr) {
        // The precision cuts the text in front of the backslash: for fw\a.bin the difference is 2,
        // which gives the path fw and, below, the name a.bin.
        snprintf(gbl_ImageNamePath, sizeof gbl_ImageNamePath, "%.*s", static_cast<int>(back - name), name);
        snprintf(gbl_ImageNameOnly, sizeof gbl_ImageNameOnly, "%s", back + 1);
    } else {
        // Without a backslash the whole argument counts as the name.
        gbl_ImageNamePath[0] = '\0';
        snprintf(gbl_ImageNameOnly, sizeof gbl_ImageNameOnly, "%s", name);
    }
    // Resolves links and relative parts and fails if the file does not exist. With a null second
    // argument the result is allocated, hence the free after copying it.
    char* absolute = realpath(name, nullptr);
    if (absolute != nullptr) {
        gbl_ImageNameAbsolute = absolute;
        free(absolute);
    } else {
        // No absolute form: nothing undefined reaches the transfer path.
        gbl_ImageNameAbsolute.clear();
        // Not fatal at this point: the message goes to the debug output and parsing continues with
        // the typed name.
        DEBUG_PRINT(10, "ERROR 23: GetFullPathName failed\n");
    }
}

// Checks a BIOS path in two depths: the text alone, or also the file behind it. Each failure
// writes its reason to gbl_BiosErrorCode: 4 for an empty path, 58 for a relative path or something
// other than a regular file, 5 if it can't be opened, 59 if its status can't be read. Success
// leaves the code untouched, so read it after false and not otherwise.
bool PathIsAbsolutePath_QV(const char* path, bool checkByRealPath)
{
    // A null pointer must not reach %s, and the test for null comes only after this line.
    DEBUG_PRINT(10, "DEBUG[10]: Path: '%s' \n", path != nullptr ? path : "");
    if (path == nullptr || *path == '\0') {
        gbl_BiosErrorCode = 4;
        return false;
    }
    if (path[0] != '/') {
        PRINT("ERROR: Path string must start with '/'.\n");
        gbl_BiosErrorCode = 58;
        return false;
    }
    // The first call from CheckBiosFilePath stops here, since the path has not been resolved yet.
    if (!checkByRealPath)
        return true;
    // A FIFO or device is refused without waiting on it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Covers every reason for which open fails, missing permission included.
    if (fd < 0) {
        gbl_BiosErrorCode = 5;
        return false;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so the type belongs to the very file that was
    // opened.
    if (fstat(fd, &st) != 0) {
        DEBUG_PRINT(30, "DEBUG[30]: fstat return other than 0\n");
        close(fd);
        gbl_BiosErrorCode = 59;
        return false;
    }
    // Closed before the type is judged, so that both returns below leave no descriptor open.
    close(fd);
    // A directory can be opened for reading and is stopped by this test. With permissions 755 its
    // mode is printed as 0x41ED, the type and the permission bits together.
    if (!S_ISREG(st.st_mode)) {
        PRINT("ERROR: File '%s' is not regular file. Mode=0x%X\n", path, static_cast<unsigned>(st.st_mode));
        gbl_BiosErrorCode = 58;
        return false;
    }
    return true;
}

// Returns memory that the caller has to free, or null after printing the reason.
char* realpath_QV(const char* path)
{
    char* absolute = realpath(path, nullptr);
    if (absolute == nullptr) {
        // Saved first, because printing may change errno. A missing file shows as 0x02.
        int e = errno;
        PRINT("ERROR: Failed to convert to real path. LastErrorCode=0x%02X, LastErrorMsg: %s\n", e, strerror(e));
    }
    return absolute;
}

}  // namespace

// Accepts the digits 0 to 9 and nothing else, so signs, blanks and hexadecimal text are refused.
// An empty string passes because the loop has nothing to reject. The size of the number is not
// judged here; DecimalValue and the callers do that.
bool IsDecNumber(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Checks the text of the path, resolves it, then checks the resolved file. Returns 0 or one of the
// program's exit codes; on success the resolved path is in gbl_BiosFilePath.
int CheckBiosFilePath(const char* path)
{
    // Releases the path of an earlier BIOS option. The pointer is cleared right after it, as the
    // early returns below would otherwise leave it pointing at freed memory, which BiosPathOption
    // reads and the next call would free again.
    free(gbl_BiosFilePath);
    gbl_BiosFilePath = nullptr;
    // Must come before resolving: realpath makes a relative name absolute, and the rule that the
    // path starts with a slash could no longer be enforced.
    if (!PathIsAbsolutePath_QV(path, false))
        return gbl_BiosErrorCode;
    // The file has to exist for this to work, also for /readBios, where it is the target. That is
    // why the help text asks for a file, possibly empty, in advance.
    char* absolute = realpath_QV(path);
    if (absolute == nullptr)
        return 58;
    // Handed to the global before the second check, so the memory has an owner even if that check
    // fails, and BiosPathOption still gets the path.
    gbl_BiosFilePath = absolute;
    if (!PathIsAbsolutePath_QV(absolute, true))
        return gbl_BiosErrorCode;
    return 0;
}

// Prints the full usage with the error heading, then reports exit code 1. The number tells where
// the error was found: 1 for a call without arguments, 2 for a missing BIOS path or a bad
// argument.
void PrintUsageError(int argc, char** argv, int number)
{
    Usage(1, argc, argv);
    ErrorAndExit(1, "ERROR 01: Arguments missing or not correct [%d]\n", number);
}

// Fills the settings in the order of the arguments, so where two options write the same variable
// the one further right wins. Cases that take a value advance i themselves. Settings such as
// verbosity take effect at once and so do not cover debug lines printed for arguments further
// left.
void CommandLineParser(int argc, char** argv)
{
    if (argc < 2)
        PrintUsageError(argc, argv, 1);
    // Collected instead of acted on, so that the remaining arguments are still parsed, for example
    // a log option behind the bad one.
    bool usageError = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The bare word works without a slash and must be tested before the branch for image
        // names, which would otherwise take it as a file. A file of that name can be given as
        // ./help.
        if (strcasecmp(arg, "help") == 0) {
            gbl_Cla.bShowUsage = true;
            continue;
        }
        if (!IsOption(arg)) {
            // There is one image per run; a second free-standing argument is a usage error.
            if (gbl_ImageNameComplete[0] == '\0' && gbl_ImageNameAbsolute.empty()) {
                // A longer name is not stored, which keeps the fixed buffers from holding a
                // shortened path.
                if (strlen(arg) < FLOB_TEXT_MAX)
                    SetImageName(arg);
            } else {
                usageError = true;
            }
            continue;
        }
        // Must run before the table search, which compares whole names and would reject the
        // bracketed file name.
        int log = TakeLogOption(arg);
        if (log != 0) {
            usageError = usageError || log < 0;
            continue;
        }
        // Points into the static table, so it stays valid throughout the switch.
        const OptionName* found = nullptr;
        for (const OptionName& o : kOptions)
            if (strcasecmp(arg + 1, o.pszName) == 0)
                found = &o;
        if (found == nullptr) {
            usageError = true;
            continue;
        }
        FlobSettings& c = gbl_Cla;
        // There is no default, and every enumerator has a case. This lets a compiler that warns
        // about incomplete switches point out a new option without one.
        switch (found->eOption) {
        case OPT_HELP: c.bShowUsage = true; break;
        case OPT_DETAILS: c.bShowDetails = true; break;
        case OPT_V: c.bShowVersion = true; break;
        case OPT_VNODRIVER: c.bShowVersionNoDriver = true; break;
        case OPT_O: c.bShowFileVersions = true; break;
        // Turning off the console also turns off the user entry, since a prompt nobody sees could
        // not be answered. /noUserEntry does the second half alone.
        case OPT_N:
            gbl_ConsoleOutput = false;
            gbl_UserEntryNecessary = false;
            break;
        case OPT_NOUSERENTRY: gbl_UserEntryNecessary = false; break;
        case OPT_I:
            c.bFlashInactive = true;
            // The flash options set 1 and /test sets 2 in the same variable, so the order counts:
            // /1 /test ends with 2, /test /1 with 1.
            gbl_FlashIt = 1;
            break;
        case OPT_U:
            c.bUpdate = true;
            gbl_FlashIt = 1;
            break;
        // Both cases share the code; the option itself decides between EEPROM 1 and 2.
        case OPT_1:
        case OPT_2:
            c.bFlashDirect = true;
            gbl_EepromToFlash = found->eOption == OPT_1 ? 1 : 2;
            gbl_FlashIt = 1;
            break;
        // gbl_EepromToFlash is left as it is; bFlashBoth is what marks this choice.
        case OPT_1P2:
            c.bFlashBoth = true;
            gbl_FlashIt = 1;
            break;
        // Unlike /1 and /2 these do not set bFlashDirect. A forced flash of one EEPROM shows as
        // bForced together with gbl_EepromToFlash.
        case OPT_F1:
        case OPT_F2:
            gbl_EepromToFlash = found->eOption == OPT_F1 ? 1 : 2;
            c.bForced = true;
            gbl_FlashIt = 1;
            break;
        case OPT_F1P2:
            c.bFlashBoth = true;
            c.bForced = true;
            gbl_FlashIt = 1;
            break;
        // The same settings as /i, plus bForced.
        case OPT_FI:
            c.bForced = true;
            c.bFlashInactive = true;
            gbl_FlashIt = 1;
            break;
        // Marked by the flashing mode and not by a flag in gbl_Cla.
        case OPT_EMERG:
            gbl_FlashingMode = Obmx_FLASH_EMERGENCY;
            gbl_FlashIt = 1;
            break;
        // Answers through the exit code, 55 for an enabled and 56 for a disabled system, without
        // waiting for the rest of the command line. The user entry is switched off first, as with
        // /noUserEntry.
        case OPT_ISPFR: {
            bool pfr = isThisPFREnabledSystem();
            gbl_UserEntryNecessary = false;
            ExitProgram(pfr ? 55 : 56);
        }
        case OPT_D:
            // A bare /d, at the end or in front of another option, asks for level 99.
            if (i + 1 >= argc || IsOption(argv[i + 1])) {
                gbl_VerboseLevel = 99;
            } else if (IsDecNumber(argv[i + 1])) {
                // One number sets the level, a second one the upper bound: /d 10 20 gives 10 and
                // 20 and moves i on by two. Since the test is for digits, an image name behind the
                // numbers is left for the next round of the loop.
                gbl_VerboseLevel = DecimalValue(argv[++i]);
                if (i + 1 < argc && IsDecNumber(argv[i + 1]))
                    gbl_VerboseLevelUpper = DecimalValue(argv[++i]);
            }
            break;
        case OPT_E: c.bEmulation = true; break;
        // Without a value the selector is to be shown, with one it is to be set; iUploadValue
        // keeps its default in the first case.
        case OPT_S:
            c.bShowSetUpload = true;
            if (HasValue(i, argc, argv)) {
                // The digit is turned into its value by subtracting '0'. HasValue accepts anything
                // that does not look like an option, so an image name must not follow a bare /s:
                // in fw.bin the f gives 102 - 48 = 54, which ends in error 2.
                c.iUploadValue = argv[++i][0] - '0';
                if (c.iUploadValue < 0 || c.iUploadValue > 2)
                    ErrorAndExit(2, "ERROR 02: Firmware upload selector value '%d' out of range (0-2)", c.iUploadValue);
            }
            break;
        // Works like /s, with 0 to 5 as the range and error 3.
        case OPT_B:
            c.bShowSetBoot = true;
            if (HasValue(i, argc, argv)) {
                c.iBootValue = argv[++i][0] - '0';
                if (c.iBootValue < 0 || c.iBootValue > 5)
                    ErrorAndExit(3, "ERROR 03: Firmware boot selector value '%d' out of range (0-5)", c.iBootValue);
            }
            break;
        case OPT_IGNORE: c.bIgnore = true; break;
        case OPT_NOCHASSIS: c.bNoCheckSdrrIdChassis = true; break;
        case OPT_NOEEPROM: c.bNoCheckSdrrIdEeprom = true; break;
        // The counters are changed right here, in addition to the flag, so code that compares
        // against them needs no test of bNoRetry.
        case OPT_NORETRY:
            c.bNoRetry = true;
            gbl_maxCcRetryCounterSingle = 0;
            gbl_maxCcRetryCounterTotal = 0;
            break;
        case OPT_NOEXIT: gbl_NoExitOnError = true; break;
        case OPT_SHOWMEM: c.bShowFreeMemory = true; break;
        case OPT_NOTESTMEM: c.bNoTestFreeMemory = true; break;
        case OPT_DONTSNMP: c.bDontDisableSnmp = true; break;
        case OPT_DONTCIM: c.bDontDisableCim = true; break;
        case OPT_DONTRESET: c.bDontResetObmx = true; break;
        // Both JTX timeouts share error code 31 and its text; the help text gives their defaults
        // as 30 and 300 seconds.
        case OPT_TOIPMI:
            NumericOption(i, argc, argv, c.iJtxTimeoutIpmi, c.bJtxTimeoutIpmiGiven, 31,
                          "ERROR 31: JTX timeout value out of range (0-999)");
            break;
        case OPT_TOFILE:
            NumericOption(i, argc, argv, c.iJtxTimeoutFile, c.bJtxTimeoutFileGiven, 31,
                          "ERROR 31: JTX timeout value out of range (0-999)");
            break;
        case OPT_DELAY:
            NumericOption(i, argc, argv, c.iStatusDelay, c.bStatusDelayGiven, 52,
                          "ERROR 52: Delay value between Set and Get TFTP Flash Status out of range (0-999)");
            break;
        case OPT_MINMEM:
            NumericOption(i, argc, argv, c.iMinMemory, c.bMinMemoryGiven, 48,
                          "ERROR 48: Obmx free memory size value out of range (0-999)");
            break;
        case OPT_EXITMEM: c.bExitBeforeTestMemorySize = true; break;
        case OPT_EXITLOAD: c.bExitBeforeImageLoad = true; break;
        case OPT_EXITFLASH: c.bExitBeforeImageFlash = true; break;
        case OPT_TEST:
            c.bTest = true;
            gbl_FlashIt = 2;
            break;
        case OPT_CR: c.bColdReset = true; break;
        case OPT_WR: c.bWarmReset = true; break;
        // The value is hexadecimal, with or without 0x, so 10 means 16. Text that is no
        // hexadecimal number gives 0, and a missing value leaves the variable as it was.
        case OPT_SECRETFLAG:
            if (HasValue(i, argc, argv))
                gbl_SecretFunctionFlag = strtoul(argv[++i], nullptr, 16);
            break;
        case OPT_SECRETVALUE:
            if (HasValue(i, argc, argv))
                gbl_SecretFunctionValue = strtoul(argv[++i], nullptr, 16);
            break;
        // Send and read have their own flag and path, so both can be given together; the help text
        // states that sending then takes precedence.
        case OPT_SENDBIOS: BiosPathOption(i, argc, argv, c.bBiosSend, c.sBiosSendPath); break;
        case OPT_READBIOS: BiosPathOption(i, argc, argv, c.bBiosRead, c.sBiosReadPath); break;
        }
    }
    // Waits for the end of the loop, when every log option on the command line has been handled.
    if (usageError)
        PrintUsageError(argc, argv, 2);

    // Rests on the typed name, so an image that could not be resolved still counts as given.
    bool imageGiven = gbl_ImageNameComplete[0] != '\0';
    bool anyLog = s_bLogOpen[0] || s_bLogOpen[1] || s_bLogOpen[2];
    // argc includes the program name. An image and /o make 3; adding a bare /d or one log option
    // makes 4. With /d 10 it is 5 and the flag stays false, as it does when the fourth argument is
    // an unrelated option.
    if ((argc == 3 && imageGiven && gbl_Cla.bShowFileVersions) ||
        (argc == 4 && imageGiven && gbl_Cla.bShowFileVersions && (gbl_VerboseLevel > 0 || anyLog)))
        gbl_TryToShowFileVersionsFlag = true;

    // Prints and carries on; bShowUsage stays set for the caller to act on.
    if (gbl_Cla.bShowUsage)
        Usage(0, argc, argv);

    // These lines stand behind the loop because /d may come last, and its level has to be known
    // before they are filtered.
    DEBUG_PRINT(10, "DEBUG[10]: Online Obmx S4 Firmware Flash Tool '%s' %s (%s)\n", gbl_ProgramName, gbl_VersionText,
                gbl_PlatformText);
    // Starts at index 0, so both the text and the count below include the program name.
    std::string received;
    for (int i = 0; i < argc; ++i)
        received += std::string(argv[i]) + " ";
    DEBUG_PRINT(10, "DEBUG[10]: Received %d arguments: %s\n", argc, received.c_str());
    DEBUG_PRINT(10, "DEBUG[10]: Program name: '%s'\n", gbl_ProgramName);
    DEBUG_PRINT(10, "DEBUG[10]: Firmware image file name (absolute):  '%s'\n", gbl_ImageNameAbsolute.c_str());
    DEBUG_PRINT(10, "DEBUG[10]: Firmware image file name (complete):  '%s'\n", gbl_ImageNameComplete);
    DEBUG_PRINT(10, "DEBUG[10]: Firmware image file name (only path): '%s'\n", gbl_ImageNamePath);
    DEBUG_PRINT(10, "DEBUG[10]: Firmware image file name (only name): '%s'\n", gbl_ImageNameOnly);
    // The read path is shown if /readBios was given without /sendBios; in the other cases it is
    // the send path, which is what the precedence of sending asks for.
    DEBUG_PRINT(10, "DEBUG[10]: BIOS image file name (absolute):  '%s'\n",
                (gbl_Cla.bBiosSend || !gbl_Cla.bBiosRead ? gbl_Cla.sBiosSendPath : gbl_Cla.sBiosReadPath).c_str());
}

// Prints the help. Level 1 puts the error heading and the received arguments in front, and argc
// and argv serve that purpose alone; level 0 is the help the user asked for.
void Usage(int level, int argc, char** argv)
{
    if (level == 1) {
        PRINT("\n");
        PRINT("ERROR 01: Arguments missing or not correct\n");
        for (int i = 0; i < argc; ++i)
            PRINT("%s ", argv[i]);
        PRINT("\n");
    }
    const char* n = gbl_ProgramName;
    PRINT("%s", kStars);
    PRINT("* %s %s (%s)\n", n, gbl_VersionText, gbl_PlatformText);
    PRINT("%s", kStars);
    PRINT("Usage of program with arguments:\n");
    PRINT("%s <Filename> [<Options>]\n", n);
    PRINT("Options: (all Options can begin with '/' or '-')\n");
    // The null entry is a placeholder and not an end mark: at this position the loop prints the
    // two version lines, which need the program name filled in.
    const char* const lines[] = {
        "/h or /?  Show this Help Info",
        nullptr,  // the two version lines carry the program name
        "/o        Show the actual revisions of the firmware",
        "/1        Flash 1st EEPROM with version check (if greater then ...)",
        "/2        Flash 2nd EEPROM with version check (if greater then ...)",
        "/1+2      Flash both EEPROMs with version check (if greater then ...)",
        "/f1       Flash forced 1st EEPROM without version check",
        "/f2       Flash forced 2nd EEPROM without version check",
        "/f1+2     Flash forced both EEPROMs without version check",
        "/fi       Flash forced inactive EEPROM without version check",
        "/i        Flash inactive EEPROM with version check (if greater then ...)",
        "/u        Flash inactive EEPROM if new version is greater than active EEPROM",
        "/emerg    Flash EEPROMS when Obmx is in emergency mode (low-speed flashing) ",
        "/ispfr    Show if this is a PFR system",
        "/cr       Initiate a cold reset of the firmware",
        "/wr       Initiate a warm reset of the firmware",
        "/s [0-2]  Show/Set FW Upload Selector",
        "          0: Auto inactive image",
        "          1: Image 1, low firmware image",
        "          2: Image 2, high firmware image",
        "/b [0-5]  Show/Set FW Boot Selector",
        "          0: Auto select higher firmware version",
        "          1: Image 1, low firmware image",
        "          2: Image 2, high firmware image",
        "          3: Auto select lower firmware version",
        "          4: Auto select most recently programmed firmware (german: zuletzt)",
        "          5: Auto select least recently programmed firmware (nicht zuletzt)",
        "/n        No console output, no user entry necessary",
        "/noUserEntry  No user entry necessary, but with console output",
    };
    for (const char* l : lines) {
        if (l != nullptr) {
            // Help texts are printed through %s, so a percent sign in one of them stays plain
            // text.
            PRINT("%s\n", l);
            continue;
        }
        PRINT("/v        Show the actual program version of '%s'\n", n);
        PRINT("/vNoDriverLoad  Show the actual program version of '%s'\n", n);
    }
    // The three log lines stand outside the tables because their default file names are variables.
    PRINT("/logError[file]  Write errors to logfile, default: %s\n", gbl_LogFileNameError);
    PRINT("/logOutput[file]  Write each terminal output to logfile,\n                  default: %s\n",
          gbl_LogFileNameOutput);
    PRINT("/logDebug[file]  Write each internal debug output to logfile,\n                 default: %s\n",
          gbl_LogFileNameDebug);
    // Must not hold a null entry, unlike the table above: its loop hands each pointer straight to
    // %s.
    const char* const more[] = {
        "/ignore   Flash the selected EEPROM without any checks (FW version, SDRR ID)",
        "/noCheckSdrrIdChassis   No SDRR ID check (Chassis ID PROM <--> image file)",
        "/noCheckSdrrIdEeprom   No SDRR ID check (Running firmware <--> image file)",
        "/noRetry  No retries in IPMI commands after completion code errors",
        "/d [0-99] [0-99] Additional debug output [verbose level]",
        "                 a) without verbose level: print whole debug output",
        "                 b) one verbose level: print debug output <= verbose level",
        "                 c) two verbose level: print debug output between\n                    1st and 2nd verbose "
        "level",
        "/e        Emulation test mode (no access to Obmx, for test only)",
        "/noExitOnError  No exit and continue program after error (for test only)",
        "/showObmxFreeMemorySize  Showt the Obmx free memory size (for test only)",
        "/noTestObmxFreeMemorySize  Don't test the Obmx free memory size (for test only)",
        "/dontDisableSnmp  Don't disable SNMP service to increase the Obmx free memory size (for test only)",
        "/dontDisableCim  Don't disable CIM service to increase the Obmx free memory size (for test only)",
        "/dontResetObmx  Don't initiate an Obmx reset to increase the Obmx free memory size (for test only)",
        "/exitBeforeTestMemorySize  Do all stuff before testing the Obmx free memory size, but don't test the memory "
        "size (for test only, program exit with ERROR 96)",
        "/exitBeforeImageLoad   Do all stuff before image loading, but don't load (for test only, program exit with "
        "ERROR 97)",
        "/exitBeforeImageFlash  Do all stuff before image flashing, but don't flash (for test only, program exit with "
        "ERROR 98)",
        "/jtxTimeoutIpmi [0-999]  Timeout in seconds for JTX 'IPMI request' (default: 30 sec)",
        "/jtxTimeoutFile [0-999]  Timeout in seconds for JTX 'write file' (default: 300 sec)",
        "/getSetTftpFlashStatusDelay [0-999]  Delay in seconds between Set and Get TFTP Flash Status (Default: 5 "
        "seconds)",
        "/minObmxMemorySize [0-999]  Minimal Obmx memory size in MB for firmware image loading (default: 35 MB)",
        "/sendBios <AbsolutefilePath>",
        "           Send BIOS image of specified file path to SD card with JTX. ",
        "           If this argument is specified, switch to BIOS transfer mode instead of Obmx Flash.",
        "           The input file format should be in UPC or UPD.",
        "           If success, output following message and return code 00.",
        "           \"File successfully sended\"",
        "           Valid options for this option are as follows:",
        "           /h or /?, /v, /n, /noUserEntry, /logError[file], /logOutput[file], /logDebug[file], "
        "/jtxTimeoutFile [0-999], /noRetry, /d [0-99] [0-99]",
        "/readBios <AbsolutefilePath>",
        "           Read BIOS image from SD card with JTX and Save to specified file path. ",
        "           It is necessary to have a file in advance to write the read BIOS, which can be an empty file. ",
        "           If this argument is specified, switch to BIOS read mode instead of Obmx Flash.",
        "           If specified with '/sendBios' option, '/sendBios' option will take precedence.",
        "           If success, output following message and return code 00.",
        "           \"File successfully readed\"",
    };
    for (const char* l : more)
        PRINT("%s\n", l);
    // The code is filled in as a number and has to agree with the row for 57 in kExitCodes.
    PRINT("           If this option fails due to unsupported Obmx, output following message and return code %02d.\n",
          57);
    PRINT("%s\n", "           \"'/readBios' option not support\"");
    PRINT("%s\n", "           Valid options for this option are as follows:");
    PRINT("%s\n", "           /h or /?, /v, /n, /noUserEntry, /logError[file], /logOutput[file], /logDebug[file], "
                  "/jtxTimeoutFile [0-999], /noRetry, /d [0-99] [0-99]");
    PRINT("\nReturn codes:\n");
    for (const ExitCodeText& e : kExitCodes) {
        // Both formats print 53 to 59 alike; the padding matters for codes below 10, where 5 is
        // shown as 05.
        if (e.iCode >= 53 && e.iCode <= 59)
            PRINT("%d: %s\n", e.iCode, e.pszText);
        else
            PRINT("%02d: %s\n", e.iCode, e.pszText);
        if (e.pszSecond != nullptr)
            PRINT("%s\n", e.pszSecond);
    }
    PRINT("\nNotes:\n");
    // The notes on the waiting period, /ignore and the cold reset appear again in
    // ShowDetailedInformations, so a change to them belongs in both places.
    const char* const notes[] = {
        "  - flobmxs4 version 1.03 and higher is only running with Obmx S4 firmware 0.43F or higher",
        "  - The flobms4 flash tool and the library file (JTX_API.dll for Windows or libjtx_api.so for Linux) must be "
        "in the same directory",
        "  - The flobms4 flash tool for Linux 32/64bit is only running with 'no running agents' or with 'agents V7.00 "
        "or higher'",
        "  - The waiting period after 'cold reset /cr' or 'warm reset /wr' command must be at least 300 seconds",
        "  - The command line argument '/ignore' [Flash the selected EEPROM without any checks (FW version, SDRR ID)]",
        "    doesn't works with running Obmx S4 firmware release 7.60a (29.07.2014) and lower.",
        "    With running Obmx S4 firmware release 7.39F (11.08.2014) and later the '/ignore' function is supported.",
        "  - With Obmx S4 firmware of base release 7.xx the cold reset (/cr) and the warm reset (/wr) differ.",
        "    With flobmxs4 version 1.06 and higher use the cold reset option (/cr) after flashing.",
    };
    for (const char* l : notes)
        PRINT("%s\n", l);
}

void ShowDetailedInformations()
{
    const char* n = gbl_ProgramName;
    PRINT("%s", kStars);
    PRINT("* Detailed informations to %s %s (%s)\n", n, gbl_VersionText, gbl_PlatformText);
    PRINT("%s", kStars);
    // Each block is ended by a null pointer, so a row of 8 holds at most 7 lines. The block on /v
    // and /vNoDriverLoad uses all 8 places; one more line there means raising the size, as the
    // loop below relies on finding the null.
    const char* const blocks[][8] = {
        {"Even when running standalone (without the Corvane service), the Tolbus2.sys driver is required for accessing "
         "the JTX.",
         "The Windows program has this Tolbus2.sys driver inside, so a manual installation is not necessary.",
         "On Linux systems the memory mapping is done by the mmap() API, so a device driver is not necessary here.",
         nullptr},
        {"Look to the installed device driver on the windows system if the error '13: JTX interface is not available' "
         "occurs.",
         "Computer Management -> Device Manager -> System Devices",
         "If there is an entry 'System Management' go inside it. There must be 3 entries. If not, delete the entries "
         "(1-2).",
         nullptr},
        {"Note for the command line parameters   /v   and   /vNoDriverLoad",
         "/v              Functions: 1st: JTX_Detect()   2nd: JTX_GetVersion()",
         "                - if driver is installed: JTX_GetVersion() returns the version of the installed driver",
         "                - if no driver is installed: JTX_GetVersion() installs temporarily his own driver and "
         "returns the version of his own driver",
         "/vNoDriverLoad  Functions: 1st: JTX_GetVersion()    (without JTX_Detect() !!!)",
         "                - if driver is installed: JTX_GetVersion() returns the version of the installed driver",
         "                - if no driver is installed: JTX_GetVersion() returns 'N/A'   (not available)", nullptr},
        {"The waiting period after 'cold reset /cr' or 'warm reset /wr' command must be at least 300 seconds.",
         nullptr},
        {"The command line argument '/ignore' [Flash the selected EEPROM without any checks (FW version, SDRR ID)]",
         "doesn't works with Obmx S4 firmware release 7.60a (29.07.2014) and lower.",
         "With Obmx S4 firmware release 7.39F (11.08.2014) and later the '/ignore' function is supported.", nullptr},
        {"With Obmx S4 firmware of base release 7.xx the cold reset (/cr) and the warm reset (/wr) differ.",
         "With flobmxs4 version 1.06 and higher use the cold reset option (/cr) after flashing.", nullptr},
        {"Special command line arguments:  /secretFunctionFlag <value>  and  /secretFunctionValue <value>",
         "Implemented functions:",
         "/secretFunctionFlag 1   Bit # 0: Force enabling SNMP and CIM services (running 1st)",
         "/secretFunctionFlag 2   Bit # 1: Force enabling SNMP and CIM services (only after flashing)",
         "/secretFunctionFlag 4   Bit # 2: Force Obmx cold reset and try to connect to JTX (for test only)", nullptr},
    };
    for (const auto& block : blocks) {
        // Walks the pointers of one block up to its null; the dashes then separate it from the
        // next block.
        for (const char* const* l = block; *l != nullptr; ++l)
            PRINT("%s\n", *l);
        PRINT("%s", kDashes);
    }
    // These are codes of the JTX interface, not exit codes of this program: 0x10 here means a busy
    // device, while exit code 16 means that connecting to JTX failed. The entries from 0x02 to
    // 0x24 are Linux errno values in hexadecimal, for example ENAMETOOLONG, 36, as 0x24.
    const char* const codes[] = {
        "JTX error codes:",
        "0x00  success (no error)",
        "0x02  errno ENOENT: No such file or directory",
        "0x04  errno EINTR:  Interrupted system call",
        "0x09  errno EBADF:  Bad file number",
        "0x0C  errno ENOMEM: Not enough memory",
        "0x0D  errno EACCES: Permission denied",
        "0x10  errno EBUSY:  Device or resource busy",
        "0x13  errno ENODEV: No such device",
        "0x16  errno EINVAL: Invalid argument",
        "0x18  errno EMFILE: Too many open files",
        "0x24  errno ENAMETOOLONG: Filename too long",
        "0xEC  shared memory initalizing required",
        "0xED  shared memory currently initalizing/connecting",
        "0xEE  unhandled shared memory layout version",
        "0xEF  error when reading file",
        "0xF0  request/wait timeout",
        "0xF1  error when writing file",
        "0xF2  internal error (unexpected data/program flow)",
        "0xF3  error in shared memory (corrupt)",
        "0xF4  error in message queue handling",
        "0xF5  buffer too small to store data",
        "0xF6  data verification error",
        "0xF7  command message received while not connected",
        "0xF8  error while I/O device driver function call",
        "0xF9  too many PINGs lost (host process died?)",
        "0xFA  BMC restart initiated",
        "0xFB  BMC restarted",
        "0xFC  host application or server shutdown",
        "0xFD  command is refused",
        "0xFE  command is not implemented",
        "0xFF  any other, unspecified error",
    };
    for (const char* l : codes)
        PRINT("%s\n", l);
    PRINT("%s", kDashes);
}
