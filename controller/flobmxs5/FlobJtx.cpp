// Connection through the transfer library, the request and answer buffers,
// and the size and completion-code checks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "Flob.h"
#include "FlobCommands.h"
#include "JTX_API.h"

// Opens the link to the controller through the JTX library and turns raw answers into text that
// can be checked. ConnectToJtx tries detection and then connection, in up to three passes each,
// and sets gbl_JtxIsConnected, which makes later normal calls return at once. Answer bytes lie in
// gbl_IpmiResponse; the ConvertResponseDataToAscii methods render them as spaced hex digits in
// gbl_IpmiResponseText, and RespByteText and the completion-code checks take their bytes from that
// text. An answer must therefore be converted before it is checked.
bool gbl_JtxIsConnected = false;
// While this is 0, CheckReport sends failures to the debug output only and never exits. Callers
// that expect a request to fail save the value, set 0 and restore it afterwards.
int gbl_PrintErrorMessage = 1;
uint8_t gbl_IpmiRequest[256];
size_t gbl_IpmiRequestSize = 0;
uint8_t gbl_IpmiResponse[256];
size_t gbl_IpmiResponseSize = 0;
// Two digits and a space for each of 256 bytes, plus the final NUL: 769 characters.
char gbl_IpmiResponseText[256 * 3 + 1];
char gbl_IpmiRequestText[256 * 3 + 1];
int gbl_ccRetryCounterSingle = 0;
int gbl_ccRetryCounterTotal = 0;
unsigned gbl_JtxIpmiRequestTimeOutValue = 30;
unsigned gbl_JtxWriteFileTimeOutValue = 300;
int gbl_GetSetTftpFlashStatusDelay = 5;
// In megabytes; a reading equal to it already passes in LookForObmxFreeMemorySize.
int gbl_MinObmxMemorySizeValue = 35;

namespace {

void BytesToText(const uint8_t* bytes, size_t size, char* text)
{
    text[0] = '\0';
    size_t at = 0;
    for (size_t i = 0; i < size && i < 256; ++i) {
        // Writes at most three characters and a NUL, which the next step overwrites. The last byte
        // gets no space, so the bytes 00 and 1A become the 5 characters "00 1A".
        at += static_cast<size_t>(snprintf(text + at, 4, i + 1 < size ? "%02X " : "%02X", bytes[i]));
    }
}

void ReportFinal(bool exitIt, int code, const char* text)
{
    if (exitIt)
        ErrorAndExit(code, "%s", text);
    else
        ErrorAndNoExit(code, "%s", text);
}

// The final failure of detection or connection: the show-file-versions run goes on.
void FailureReport(int code, const char* printed, const char* report)
{
    // The text in printed is a format and must take the error code first, then the message.
    PRINT(printed, JTX_GetLastErrorCode(), JTX_GetLastErrorMessage());
    ReportFinal(!gbl_TryToShowFileVersionsFlag, code, report);
}

}  // namespace

void ConnectToJtx(int mode)
{
    // Emulation counts as connected, so a normal call returns below without touching the library;
    // mode 1 still runs the detection.
    if (gbl_Cla.bEmulation)
        gbl_JtxIsConnected = true;
    if (gbl_JtxIsConnected && mode != 1)
        return;
    // Passes count 0, 1, 2. With bNoRetry the count starts at 2, so the first pass is also the
    // last and its failure is final.
    for (int counter = gbl_Cla.bNoRetry ? 2 : 0;; ++counter) {
        DEBUG_PRINT(10, "DEBUG[10]: Check whether the JTX is available with 'JTX_Detect' ...\n");
        int r = JTX_Detect();
        if (r == 1) {
            DEBUG_PRINT(10, "DEBUG[10]: JTX is available\n");
            if (mode == 1)
                return;
            break;
        }
        char report[256];
        // The last pass stays silent here because FailureReport prints its error below.
        if (counter >= 2) {
        } else if (r == 0) {
            DEBUG_PRINT(10,
                        "DEBUG[10]: ERROR 13: JTX interface is not available! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                        JTX_GetLastErrorCode(), JTX_GetLastErrorMessage());
        } else if (r == -1) {
            DEBUG_PRINT(10, "DEBUG[10]: ERROR 15: JTX interface detection failed (Tolbus2.sys driver not available or "
                            "not loaded - for Windows only)\n");
        } else {
            DEBUG_PRINT(10, "DEBUG[10]: ERROR 29: Unexpected return value from JTX function 'JTX_Detect': 0x%x\n",
                        static_cast<unsigned>(r));
        }
        if (counter >= 2) {
            if (r == 0) {
                FailureReport(13, "ERROR 13: JTX interface is not available! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                              "ERROR 13: JTX interface is not available\n");
            } else if (r == -1) {
                FailureReport(15, "ERROR 15: JTX interface detection failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                              "ERROR 15: JTX interface detection failed (Tolbus2.sys driver not available or not "
                              "loaded - for Windows only)\n");
            } else {
                snprintf(report, sizeof report,
                         "ERROR 29: Unexpected return value from JTX function 'JTX_Detect': 0x%x\n",
                         static_cast<unsigned>(r));
                FailureReport(29,
                              "ERROR 29: Unexpected return value from JTX function 'JTX_Detect'! LastErrorCode=0x%02X, "
                              "LastErrorMsg: %s\n",
                              report);
            }
        }
        DEBUG_PRINT(10, "DEBUG[10]: JTX detection failed. Try it once more. End of pass: %d [0...%d].\n", counter, 2);
        SleepSeconds(2);
        // The last pass gets here only if FailureReport returned. Mode 1 then ends, while other
        // modes still go on to try JTX_Connect.
        if (counter >= 2) {
            if (mode == 1)
                return;
            break;
        }
    }

    for (int counter = gbl_Cla.bNoRetry ? 2 : 0;; ++counter) {
        DEBUG_PRINT(10, "DEBUG[10]: Connection type: %d\n", JTX_GetConnectionType());
        DEBUG_PRINT(10, "DEBUG[10]: Connecting to JTX with 'JTX_Connect(%s)' ...\n", gbl_ProgramName);
        char* message = nullptr;
        if (JTX_Connect(gbl_ProgramName, &message)) {
            int type = JTX_GetConnectionType();
            const char* text = type == 1 ? "JTX direct access" : type == 2 ? "JTX access via TKMP" : "JTX Type NONE";
            DEBUG_PRINT(10, "DEBUG[10]: JTX is connected by %s\n", text);
            gbl_JtxIsConnected = true;
            return;
        }
        if (counter < 2) {
            DEBUG_PRINT(10, "DEBUG[10]: ERROR 16: Connecting to JTX failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                        JTX_GetLastErrorCode(), JTX_GetLastErrorMessage());
            DEBUG_PRINT(10, "DEBUG[10]: JTX connecting failed. Try it once more. End of pass: %d [0...%d].\n", counter,
                        2);
            SleepSeconds(2);
            continue;
        }
        FailureReport(16, "ERROR 16: Connecting to JTX failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                      "ERROR 16: Connecting to JTX failed\n");
        DEBUG_PRINT(10, "DEBUG[10]: JTX connecting failed. Try it once more. End of pass: %d [0...%d].\n", 2, 2);
        SleepSeconds(2);
        DEBUG_PRINT(10, "DEBUG[10]: JTX is NOT connected\n");
        // Set although the connection failed: later calls with a mode other than 1 return at once
        // instead of going through all the passes and waits again.
        gbl_JtxIsConnected = true;
        return;
    }
}

void ClearIpmiResponseDataBuffer()
{
    // With the text empty, RespByteText returns an empty string for any index, so a missing answer
    // cannot pass as completion code 00.
    memset(gbl_IpmiResponse, 0, sizeof gbl_IpmiResponse);
    memset(gbl_IpmiResponseText, 0, sizeof gbl_IpmiResponseText);
}

void ConvertRequestDataToAscii(size_t size) { BytesToText(gbl_IpmiRequest, size, gbl_IpmiRequestText); }

static void ResponseToAscii(const char* first, size_t size)
{
    // An empty answer leaves the earlier text standing, so clear the buffers before the request if
    // old bytes must not be read as new ones.
    if (size == 0)
        return;
    DEBUG_PRINT(10, first, static_cast<int>(size));
    for (size_t i = 0; i < size && i < 256; ++i)
        DEBUG_PRINT(10, "%02X ", gbl_IpmiResponse[i]);
    DEBUG_PRINT(10, "\n");
    BytesToText(gbl_IpmiResponse, size, gbl_IpmiResponseText);
}

void ConvertResponseDataToAscii(size_t size)
{
    ResponseToAscii("DEBUG[10]: Response data size: %d, response data: ", size);
}

void ConvertResponseDataToAsciiError(size_t size)
{
    ResponseToAscii("DEBUG[10]: [ERROR CASE] Response data size: %d, response data: ", size);
}

std::string RespByteText(int index)
{
    size_t at = static_cast<size_t>(index) * 3;
    // Both digits must lie within the text. For "00 1A" (length 5) index 1 starts at 3 and ends at
    // 5, which fits; index 2 would end at 8 and gives an empty string.
    if (at + 2 > strlen(gbl_IpmiResponseText))
        return "";
    return std::string(gbl_IpmiResponseText + at, 2);
}

int RespByteHex(int index)
{
    std::string t = RespByteText(index);
    // A missing byte also gives 0, so a caller that treats 0 as a valid value must check
    // separately that the request succeeded.
    return t.empty() ? 0 : static_cast<int>(strtol(t.c_str(), nullptr, 16));
}

int RespByteDec(int index)
{
    std::string t = RespByteText(index);
    // Reads the two hex digits as a decimal number: byte 0x25 gives 25, not 37. Parsing stops at a
    // letter, so 0x1A gives 1.
    return t.empty() ? 0 : static_cast<int>(strtol(t.c_str(), nullptr, 10));
}

int ExitModeT() { return gbl_TryToShowFileVersionsFlag ? 0 : 1; }

static void CheckReport(int exitMode, int code, const char* text)
{
    // This test comes first, so a quiet caller is not ended even with exitMode 1. Modes other than
    // 0 and 1 report nothing, but the caller's check still returns 1.
    if (gbl_PrintErrorMessage == 0)
        DEBUG_PRINT(20, "DEBUG[20]: %s", text);
    else if (exitMode == 1)
        ErrorAndExit(code, "%s", text);
    else if (exitMode == 0)
        ErrorAndNoExit(code, "%s", text);
}

int CheckTheCompletionCodeNormaly(int exitMode, const char* label, int expectedSize, size_t size)
{
    int result = 0;
    char text[512];
    // An expected size of 255 means that the length is not checked, for answers of varying length.
    bool sized = expectedSize != 255;
    if (size == 0 && sized) {
        snprintf(text, sizeof text, "ERROR 28: Unexpected IPMI command response data size (exp: %d, real: %d)\n",
                 expectedSize, 0);
        CheckReport(exitMode, 28, text);
        result = 1;
    }
    std::string cc = RespByteText(kAnswerCompletionCode);
    // An empty code, from a missing answer, differs from "00" too and is reported as a failure.
    if (strcasecmp(cc.c_str(), "00") != 0) {
        snprintf(text, sizeof text, "ERROR 07: Incorrect completion code (0x%s) of the IPMI command '%s'\n", cc.c_str(),
                 label);
        CheckReport(exitMode, 7, text);
        result = 1;
    }
    if (sized && size != static_cast<size_t>(expectedSize)) {
        snprintf(text, sizeof text, "ERROR 28: Unexpected IPMI command response data size (exp: %d, real: %d)\n",
                 expectedSize, static_cast<int>(size));
        CheckReport(exitMode, 28, text);
        result = 1;
    }
    return result;
}

int CheckTheCompletionCodeForRetry(const char* label)
{
    std::string cc = RespByteText(kAnswerCompletionCode);
    if (strcasecmp(cc.c_str(), "00") == 0)
        return 0;
    DEBUG_PRINT(20,
                "DEBUG[20]: Incorrect completion code (0x%s) of the IPMI command '%s', (single counter act/max: %d/%d) "
                "(total counter act/max: %d/%d)\n",
                cc.c_str(), label, gbl_ccRetryCounterSingle, gbl_maxCcRetryCounterSingle, gbl_ccRetryCounterTotal,
                gbl_maxCcRetryCounterTotal);
    // Counted after the message, so the first failure shows 0. The maxima are only printed here;
    // stopping at them is left to the caller.
    ++gbl_ccRetryCounterSingle;
    ++gbl_ccRetryCounterTotal;
    return 1;
}
