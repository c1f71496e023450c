// Output channels and error reports.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Flob.h"

// Sends the tool's messages to the console and to up to three log files, and holds the global
// settings that steer this. PRINT serves the console, the output log and the debug log;
// DEBUG_PRINT filters the first two by verbosity but not the debug log; ErrorAndNoExit reaches all
// three logs. SetProgramName forms the log names, OpenLogFile opens a log and CloseLogFiles ends
// them; a log that is not open is skipped. Each text is formed in a buffer of FLOB_TEXT_MAX bytes
// and cut to fit.
char gbl_ProgramName[FLOB_TEXT_MAX];
const char* const gbl_VersionText = "version: 1.19.01";
const char* const gbl_PlatformText = "Linux 64 Bit";
// The 16 extra bytes take the longest suffix, ".logOutput", behind a name of full length.
char gbl_LogFileNameError[FLOB_TEXT_MAX + 16];
char gbl_LogFileNameOutput[FLOB_TEXT_MAX + 16];
char gbl_LogFileNameDebug[FLOB_TEXT_MAX + 16];

bool gbl_ConsoleOutput = true;
int gbl_VerboseLevel = 0;
int gbl_VerboseLevelUpper = 0;
bool gbl_UserEntryNecessary = true;
bool gbl_NoExitOnError = false;

int gbl_FlashIt = 2;
Obmx_FlashingMode_t gbl_FlashingMode = Obmx_FLASH_NORMAL;
int gbl_EepromToFlash = 0;

namespace {

// The index is the "which" of OpenLogFile; nullptr means not open.
FILE* s_Logs[3] = {nullptr, nullptr, nullptr};  // error, output, debug

void FormText(char* text, const char* format, va_list args) { vsnprintf(text, FLOB_TEXT_MAX, format, args); }

void ToLog(FILE* log, const char* text, const char* stamp = nullptr)
{
    if (log == nullptr)
        return;
    const char* rest = text;
    // A leading line break goes out before the stamp, so "\nDEBUG[10]: x" becomes an empty line
    // and then "<12:30:00> DEBUG[10]: x".
    if (*rest == '\n') {
        fputc('\n', log);
        ++rest;
    }
    if (stamp != nullptr && strncasecmp(rest, "DEBUG", 5) == 0)
        fputs(stamp, log);
    fputs(rest, log);
    // Flushed at each message, so the lines written so far survive an abrupt end.
    fflush(log);
}

void ToConsole(const char* text)
{
    if (gbl_ConsoleOutput) {
        fputs(text, stdout);
        fflush(stdout);
    }
}

void Report(const char* text)
{
    if (gbl_ConsoleOutput) {
        ToConsole(text);
        ToLog(s_Logs[1], text);
        ToLog(s_Logs[2], text);
        ToLog(s_Logs[0], text);
    } else {
        ToLog(s_Logs[0], text);
        ToLog(s_Logs[1], text);
        ToLog(s_Logs[2], text);
    }
}

}  // namespace

std::string NowText()
{
    time_t now = time(nullptr);
    char buf[64];
    // The text of ctime_r ends with its own line break.
    return ctime_r(&now, buf) != nullptr ? buf : "";
}

void SetProgramName(const char* argv0)
{
    gbl_ProgramName[0] = '\0';
    const char* name = argv0 != nullptr ? argv0 : "";
    const char* slash = strrchr(name, '/');
    if (slash != nullptr)
        name = slash + 1;
    size_t n = strlen(name);
    // A name that does not fit leaves the program name empty, and the log names are then just
    // their suffixes.
    if (n < FLOB_TEXT_MAX) {
        memcpy(gbl_ProgramName, name, n + 1);
        // The case is ignored: "Tool.EXE" becomes "Tool" and its error log "Tool.logError".
        if (n >= 4 && strcasecmp(gbl_ProgramName + n - 4, ".exe") == 0)
            gbl_ProgramName[n - 4] = '\0';
    }
    snprintf(gbl_LogFileNameError, sizeof gbl_LogFileNameError, "%s.logError", gbl_ProgramName);
    snprintf(gbl_LogFileNameOutput, sizeof gbl_LogFileNameOutput, "%s.logOutput", gbl_ProgramName);
    snprintf(gbl_LogFileNameDebug, sizeof gbl_LogFileNameDebug, "%s.logDebug", gbl_ProgramName);
}

bool OpenLogFile(int which, const char* name)
{
    if (which < 0 || which > 2)
        return false;
    if (s_Logs[which] != nullptr)
        fclose(s_Logs[which]);
    // Cleared before the open can fail, because the PRINT below writes to the logs and must not
    // meet the closed FILE.
    s_Logs[which] = nullptr;
    // Never through a symbolic link, never into a FIFO or a device: the run
    // goes on without such a log. The open does not wait on a FIFO.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    // A symbolic link fails with ELOOP, a directory with EISDIR and a FIFO without a reader with
    // ENXIO; other kinds open and are caught by S_ISREG.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Other failures raise no error.
        if (fd >= 0 || errno == ELOOP || errno == EISDIR || errno == ENXIO)
            PRINT("ERROR: Log file '%s' is not a regular file, it is not written\n", name);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The file is emptied only now, after the type test, so the open has no O_TRUNC. After fdopen
    // the FILE owns the descriptor.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0 ||
        (s_Logs[which] = fdopen(fd, "w")) == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

void PRINT(const char* format, ...)
{
    char text[FLOB_TEXT_MAX];
    va_list args;
    va_start(args, format);
    FormText(text, format, args);
    va_end(args);
    ToConsole(text);
    ToLog(s_Logs[1], text);
    ToLog(s_Logs[2], text);
}

void DEBUG_PRINT(int level, const char* format, ...)
{
    char text[FLOB_TEXT_MAX];
    va_list args;
    va_start(args, format);
    FormText(text, format, args);
    va_end(args);
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) != nullptr)
        strftime(stamp, sizeof stamp, "<%H:%M:%S> ", &tmNow);
    // Without an upper level, verbosity 10 passes levels up to 10. With an upper level of 20 it
    // passes 10 to 20, and level 2 is left out.
    bool pass = gbl_VerboseLevelUpper == 0 ? gbl_VerboseLevel >= level
                                           : level >= gbl_VerboseLevel && level <= gbl_VerboseLevelUpper;
    if (pass) {
        ToConsole(text);
        ToLog(s_Logs[1], text);
    }
    ToLog(s_Logs[2], text, stamp);
}

void ErrorAndNoExit(int, const char* format, ...)
{
    char text[FLOB_TEXT_MAX];
    va_list args;
    va_start(args, format);
    FormText(text, format, args);
    va_end(args);
    Report(text);
}

void CloseLogFiles()
{
    // Taken by reference, so the stored pointer becomes null: later messages skip the log and a
    // second call does nothing.
    for (FILE*& log : s_Logs) {
        if (log != nullptr)
            fclose(log);
        log = nullptr;
    }
}
