// Console messages of the codec utilities and the whole-file reader.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "IntelTianoCompress.h"

namespace {

// Includes the terminating zero, so a composed line holds at most 511 characters and the rest is
// cut off.
const int MAX_LINE = 512;
// Leaves out the terminating zero, for which the name buffer has one byte more.
const int MAX_UTILITY_NAME = 49;

// Settings, counts and status shared by the message methods. A maximum of 0 means no limit of that
// kind, and no maximum applies until SetPrintLimits sets fLimitsOn.
struct MessageState {
    char szUtilityName[MAX_UTILITY_NAME + 1] = "";
    // Higher is quieter: at the initial 20 NormalMsg and KeyMsg print, while Warning and
    // VerboseMsg need 15 or less.
    UINT64 ullPrintLevel = 20;
    bool fLimitsOn = false;
    UINT32 uMaxErrors = 0;
    UINT32 uMaxWarnings = 0;
    UINT32 uMaxWarningsPlusErrors = 0;
    UINT32 uErrors = 0;
    UINT32 uWarnings = 0;
    bool fLimitReported = false;
    UINT32 uStatus = 0;
    const char* pszParserFile = nullptr;
    UINT32 uParserLine = 0;
};

MessageState s_Msg;

void Append(char* line, const char* text)
{
    const size_t used = strlen(line);
    // At 511 characters only the terminating zero fits, so nothing is added; below that snprintf
    // cuts the text to the room left.
    if (used + 1 < static_cast<size_t>(MAX_LINE))
        snprintf(line + used, MAX_LINE - used, "%s", text);
}

// True when the limits let one more message of the kind through.
bool Passes(bool fError)
{
    if (!s_Msg.fLimitsOn)
        return true;
    // The sum is tested first because it can stop both kinds. The comparison is strict and counts
    // rise after printing: with a maximum of 3, sums 0 to 3 pass.
    if (s_Msg.uMaxWarningsPlusErrors && s_Msg.uMaxWarningsPlusErrors < s_Msg.uErrors + s_Msg.uWarnings)
        return false;
    if (fError)
        return !(s_Msg.uMaxErrors && s_Msg.uMaxErrors < s_Msg.uErrors);
    return !(s_Msg.uMaxWarnings && s_Msg.uMaxWarnings < s_Msg.uWarnings);
}

}  // namespace

// Writes origin, type and optional code, then text, then the formatted detail on an indented line
// of its own. With utility name "tool", no file and code 1 the first line is "tool: ERROR 0001:
// text". The caller starts and ends args, which is read only when msgFmt is set.
void IntelTianoCompress::PrintMessage(const char* type, const char* fileName, UINT32 lineNumber, UINT32 messageCode,
                                      const char* text, const char* msgFmt, va_list args)
{
    char line[MAX_LINE] = "";
    char part[MAX_LINE];
    const bool fDebug = strcmp(type, "DEBUG") == 0;
    if (fDebug) {
        const time_t now = time(nullptr);
        struct tm tmNow;
        localtime_r(&now, &tmNow);
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
        snprintf(part, sizeof(part), "%04d-%02d-%02d %02d:%02d:%02d", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
                 tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
        Append(line, part);
        if (fileName) {
            snprintf(part, sizeof(part), ": %s", fileName);
            Append(line, part);
            if (lineNumber != 0) {
                snprintf(part, sizeof(part), "(%u)", lineNumber);
                Append(line, part);
            }
        }
    } else {
        // With a file name the line starts with that file, so the utility name goes on a line
        // before it.
        if (fileName) {
            if (s_Msg.szUtilityName[0])
                printf("%s...\n", s_Msg.szUtilityName);
            Append(line, fileName);
            if (lineNumber != 0) {
                snprintf(part, sizeof(part), "(%u)", lineNumber);
                Append(line, part);
            }
        } else {
            Append(line, s_Msg.szUtilityName);
        }
        // Set here so that Error and ParserError share it; an error held back by the limits does
        // not get this far.
        if (strcmp(type, "ERROR") == 0)
            s_Msg.uStatus = 2;
    }
    if (messageCode != 0)
        snprintf(part, sizeof(part), ": %s %04u", type, messageCode);
    else
        snprintf(part, sizeof(part), ": %s", type);
    Append(line, part);
    fputs(line, stdout);
    if (text) {
        snprintf(part, sizeof(part), ": %s", text);
        fputs(part, stdout);
    }
    fputs("\n", stdout);
    if (msgFmt) {
        vsnprintf(part, sizeof(part), msgFmt, args);
        printf("  %s\n", part);
    }
    // A buffered stdout could hold the message back, or lose it if the program crashed.
    fflush(stdout);
}

void IntelTianoCompress::PrintSimpleMessage(const char* msgFmt, va_list args)
{
    if (!msgFmt)
        return;
    char line[MAX_LINE];
    vsnprintf(line, sizeof(line), msgFmt, args);
    printf("%s\n", line);
    fflush(stdout);
}

// Prints the notice by lending Error one more message. With uMaxErrors 2 and uErrors 3 the maximum
// becomes 3, 3 < 3 is false and the notice passes; then the maximum returns to 2. The notice
// counts as an error and sets the status to 2, even when warnings reached the limit.
void IntelTianoCompress::PrintLimitExceeded()
{
    if (s_Msg.fLimitReported)
        return;
    // Set before the call: if Error is still blocked it comes back here, and the flag ends the
    // recursion.
    s_Msg.fLimitReported = true;
    // A maximum of 0 must stay 0, or "no limit" would become a limit of 1.
    s_Msg.uMaxErrors += s_Msg.uMaxErrors ? 1 : 0;
    s_Msg.uMaxWarningsPlusErrors += s_Msg.uMaxWarningsPlusErrors ? 1 : 0;
    Error(nullptr, 0, 0, "error/warning print limit exceeded", nullptr);
    s_Msg.uMaxErrors -= s_Msg.uMaxErrors ? 1 : 0;
    s_Msg.uMaxWarningsPlusErrors -= s_Msg.uMaxWarningsPlusErrors ? 1 : 0;
}

void IntelTianoCompress::Error(const char* fileName, UINT32 lineNumber, UINT32 messageCode, const char* text,
                               const char* msgFmt, ...)
{
    if (!Passes(true)) {
        PrintLimitExceeded();
        return;
    }
    va_list args;
    va_start(args, msgFmt);
    PrintMessage("ERROR", fileName, lineNumber, messageCode, text, msgFmt, args);
    va_end(args);
    s_Msg.uErrors++;
}

// Takes its origin from the last ParserSetPosition; while no file is set, the line starts with the
// utility name.
void IntelTianoCompress::ParserError(UINT32 messageCode, const char* text, const char* msgFmt, ...)
{
    if (!Passes(true)) {
        PrintLimitExceeded();
        return;
    }
    va_list args;
    va_start(args, msgFmt);
    PrintMessage("ERROR", s_Msg.pszParserFile, s_Msg.uParserLine, messageCode, text, msgFmt, args);
    va_end(args);
    s_Msg.uErrors++;
}

// Unlike Warning it ignores the print level, but both add to uWarnings and so use up the same
// limits.
void IntelTianoCompress::ParserWarning(UINT32 errorCode, const char* offendingText, const char* msgFmt, ...)
{
    if (!Passes(false)) {
        PrintLimitExceeded();
        return;
    }
    va_list args;
    va_start(args, msgFmt);
    PrintMessage("WARNING", s_Msg.pszParserFile, s_Msg.uParserLine, errorCode, offendingText, msgFmt, args);
    va_end(args);
    s_Msg.uWarnings++;
}

void IntelTianoCompress::Warning(const char* fileName, UINT32 lineNumber, UINT32 messageCode, const char* text,
                                 const char* msgFmt, ...)
{
    // Tested before the limits, so a warning hidden by its level neither counts nor triggers the
    // limit notice.
    if (s_Msg.ullPrintLevel > 15)
        return;
    if (!Passes(false)) {
        PrintLimitExceeded();
        return;
    }
    va_list args;
    va_start(args, msgFmt);
    PrintMessage("WARNING", fileName, lineNumber, messageCode, text, msgFmt, args);
    va_end(args);
    s_Msg.uWarnings++;
}

void IntelTianoCompress::DebugMsg(const char* fileName, UINT32 lineNumber, UINT64 msgLevel, const char* text,
                                  const char* msgFmt, ...)
{
    // At print level 20 a message of level 9 is dropped and one of level 20 printed. Debug
    // messages are neither counted nor limited.
    if (msgLevel < s_Msg.ullPrintLevel)
        return;
    va_list args;
    va_start(args, msgFmt);
    PrintMessage("DEBUG", fileName, lineNumber, 0, text, msgFmt, args);
    va_end(args);
}

void IntelTianoCompress::VerboseMsg(const char* msgFmt, ...)
{
    if (s_Msg.ullPrintLevel > 15)
        return;
    va_list args;
    va_start(args, msgFmt);
    PrintSimpleMessage(msgFmt, args);
    va_end(args);
}

void IntelTianoCompress::NormalMsg(const char* msgFmt, ...)
{
    if (s_Msg.ullPrintLevel > 20)
        return;
    va_list args;
    va_start(args, msgFmt);
    PrintSimpleMessage(msgFmt, args);
    va_end(args);
}

void IntelTianoCompress::KeyMsg(const char* msgFmt, ...)
{
    if (s_Msg.ullPrintLevel > 40)
        return;
    va_list args;
    va_start(args, msgFmt);
    PrintSimpleMessage(msgFmt, args);
    va_end(args);
}

// Keeps only the pointer, so the name must stay valid until another position is set.
void IntelTianoCompress::ParserSetPosition(const char* sourceFileName, UINT32 lineNumber)
{
    s_Msg.pszParserFile = sourceFileName;
    s_Msg.uParserLine = lineNumber;
}

void IntelTianoCompress::SetUtilityName(const char* name)
{
    if (!name) {
        Error(nullptr, 0, 0, "application error", "%s", "SetUtilityName() called with NULL utility name");
        return;
    }
    // Stored before the length test, so the error about a long name already prints under its first
    // 49 characters.
    snprintf(s_Msg.szUtilityName, sizeof(s_Msg.szUtilityName), "%s", name);
    if (strlen(name) > static_cast<size_t>(MAX_UTILITY_NAME))
        Error(name, 0, 0, "application error", "%s", "utility name length exceeds internal buffer size");
}

UINT32 IntelTianoCompress::GetUtilityStatus()
{
    return s_Msg.uStatus;
}

void IntelTianoCompress::SetPrintLevel(UINT64 level)
{
    s_Msg.ullPrintLevel = level;
}

// Earlier counts are kept, so messages printed before this call use up the new limits too.
void IntelTianoCompress::SetPrintLimits(UINT32 maxErrors, UINT32 maxWarnings, UINT32 maxWarningsPlusErrors)
{
    s_Msg.uMaxErrors = maxErrors;
    s_Msg.uMaxWarnings = maxWarnings;
    s_Msg.uMaxWarningsPlusErrors = maxWarningsPlusErrors;
    s_Msg.fLimitsOn = true;
}

// Meant for two calls: a null buffer gives EFI_BUFFER_TOO_SMALL and the size in *length, then a
// buffer of that size gets the contents. On entry *length is the buffer's capacity. An empty file
// succeeds with length 0 if there is a buffer; after EFI_ABORTED *length is unchanged.
EFI_STATUS IntelTianoCompress::GetFileContents(char* fileName, UINT8* buffer, UINT32* length)
{
    if (!fileName || !length)
        return EFI_INVALID_PARAMETER;
    FILE* fp = fopen(fileName, "rb");
    if (!fp) {
        Error(nullptr, 0, 1, "Error opening file: %s", "%s", fileName);
        return EFI_ABORTED;
    }
    EFI_STATUS status = EFI_SUCCESS;
    long size = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        size = ftell(fp);
    // A size of -1 means that seeking or ftell failed. Larger sizes would not fit the UINT32 in
    // *length, and the last test also moves back to the start for fread.
    if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul || fseek(fp, 0, SEEK_SET) != 0) {
        Error(nullptr, 0, 4, "Error reading contents of input file: %s", "%s", fileName);
        status = EFI_ABORTED;
    } else if (size == 0 || !buffer) {
        *length = static_cast<UINT32>(size);
        status = buffer ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
    } else if (static_cast<unsigned long>(size) > *length) {
        // The caller's buffer is too small: nothing is read.
        *length = static_cast<UINT32>(size);
        status = EFI_BUFFER_TOO_SMALL;
    } else if (fread(buffer, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
        Error(nullptr, 0, 4, "Error reading contents of input file: %s", "%s", fileName);
        status = EFI_ABORTED;
    } else {
        *length = static_cast<UINT32>(size);
    }
    fclose(fp);
    return status;
}
