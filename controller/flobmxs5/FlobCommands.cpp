// The controller commands of the flash tool: one exchange each through the
// transfer library, the answer left in the response buffer and text.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <vector>

#include "Flob.h"
#include "FlobCommands.h"
#include "FlobSignals.h"
#include "JTX_API.h"

// Builds the raw IPMI requests of the flash tool, sends them to the controller and judges the
// answers. A command function assembles its bytes and an emulated answer and hands both to
// Exchange, directly or through ExchangeWithRetry when a bad completion code should be repeated.
// The answer stays in the shared response buffer and text, so a caller must read its bytes before
// the next command overwrites them. Most functions then compare the completion code and the
// expected answer size. ErrorAndExit comes back when gbl_NoExitOnError is set, so code after an
// error call can still run.
int gbl_FlashStatus = 0;
// Written together with gbl_FlashStatus by a status read in IpmiCmd_GetSetFlashStatus; setting the
// status leaves both at their last read values.
int gbl_FlashProgress = 0;
// Adds flag 0x04 to the start command even without the ignore option; the normal flash sets it
// once the chassis SDRR id was found in the image.
bool gbl_FlashStartIgnoreBit = false;

namespace {

// What Exchange does when the transfer library returns no bytes. The mode decides on reporting
// alone; Exchange returns 0 in each case.
enum E_SIZE0 {
    SIZE0_EXIT_UNLESS_SFV,  // ErrorAndExit, ErrorAndNoExit with the show-file-versions flag
    SIZE0_GOES_ON,          // ErrorAndNoExit
    SIZE0_NONE,             // nothing reported
    SIZE0_CALLER            // the caller handles it
};

// Puts the OEM-group header before the data: NetFn 0x2E shifted by 2 gives 0xB8, then the command
// and the three IANA bytes. A request is thus 5 bytes plus its data.
std::vector<uint8_t> OemRequest(uint8_t command, std::initializer_list<uint8_t> data)
{
    std::vector<uint8_t> r = {kNetFnOemGroup << 2, command, kIana0, kIana1, kIana2};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// An emulated answer as response text.
void EmulatedAnswer(const std::vector<uint8_t>& bytes)
{
    // Terminates the text first, so an empty answer leaves an empty string and not the text of the
    // previous command.
    gbl_IpmiResponseText[0] = '\0';
    // A byte takes three characters, two digits and a space, and the last one has no space. Byte n
    // therefore starts at n * 3, the layout kConfigValueTextAt counts on. The limit of 4 leaves
    // room for the terminator.
    size_t at = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        at += static_cast<size_t>(
            snprintf(gbl_IpmiResponseText + at, 4, i + 1 < bytes.size() ? "%02X " : "%02X", bytes[i]));
}

// An answer carries the request's NetFn with its lowest bit set, so 0x2E becomes 0x2F and the
// first byte 0xBC. With the completion code the header is 6 bytes, which is why the expected sizes
// below are 6 plus the data length.
std::vector<uint8_t> OemAnswer(uint8_t command, uint8_t cc, std::initializer_list<uint8_t> data)
{
    std::vector<uint8_t> a = {(kNetFnOemGroup | 1) << 2, command, cc, kIana0, kIana1, kIana2};
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

// Reports an empty answer as error 12, or leaves it to the caller. It can end the run, so code
// after it is reached only in the modes and settings that go on.
void Size0Report(E_SIZE0 mode)
{
    if (mode == SIZE0_NONE || mode == SIZE0_CALLER)
        return;
    // With error printing off, the failure goes to the debug output alone and the run continues,
    // even in the mode that would otherwise exit.
    if (gbl_PrintErrorMessage == 0) {
        DEBUG_PRINT(20, "DEBUG[20]: ERROR 12: IPMI call failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                    JTX_GetLastErrorCode(), JTX_GetLastErrorMessage());
        DEBUG_PRINT(20, "DEBUG[20]: ERROR 12: IPMI call failed (response data size is 0)\n");
        return;
    }
    PRINT("ERROR 12: IPMI call failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n", JTX_GetLastErrorCode(),
          JTX_GetLastErrorMessage());
    if (mode == SIZE0_EXIT_UNLESS_SFV && !gbl_TryToShowFileVersionsFlag)
        ErrorAndExit(12, "ERROR 12: IPMI call failed (response data size is 0)\n");
    else
        ErrorAndNoExit(12, "ERROR 12: IPMI call failed (response data size is 0)\n");
}

// One exchange: connect, request, debug lines, size-0 report, response text.
size_t Exchange(const char* label, const std::vector<uint8_t>& request, E_SIZE0 size0,
                const std::vector<uint8_t>& emulated, int level = 22, const char* labelForm = nullptr, int eeprom = 0)
{
    // Returns the answer length in bytes, 0 for a failed call. The completion code is not looked
    // at here; that is left to the callers.
    size_t size;
    char shown[256];
    // labelForm must take a string and then an int, since label and eeprom are passed in that
    // order. It shapes just the debug lines.
    if (labelForm != nullptr)
        snprintf(shown, sizeof shown, labelForm, label, eeprom);
    else
        snprintf(shown, sizeof shown, "%s", label);
    // Emulation fills the response text alone and returns the length of the prepared answer; no
    // connection is made and gbl_IpmiResponseSize keeps its value.
    if (gbl_Cla.bEmulation) {
        EmulatedAnswer(emulated);
        size = emulated.size();
    } else {
        // A pending stop signal ends the run here, before another request reaches the controller.
        EndIfStopped();
        ConnectToJtx(0);
        // The buffer is shared by the commands, so it is zeroed to drop the tail of a longer
        // earlier request. The request has to fit into gbl_IpmiRequest, as memcpy takes its full
        // length.
        memset(gbl_IpmiRequest, 0, sizeof gbl_IpmiRequest);
        memcpy(gbl_IpmiRequest, request.data(), request.size());
        gbl_IpmiRequestSize = request.size();
        ClearIpmiResponseDataBuffer();
        ConvertRequestDataToAscii(gbl_IpmiRequestSize);
        if (level == 10)
            DEBUG_PRINT(10, "DEBUG[10]: Request  of [%s]:\n           %s\n", shown, gbl_IpmiRequestText);
        else
            DEBUG_PRINT(22, "DEBUG[22]: Request  of [%s]:\n           %s\n", shown, gbl_IpmiRequestText);
        size = JTX_IpmiRequest(gbl_IpmiRequest, gbl_IpmiRequestSize, gbl_IpmiResponse, sizeof gbl_IpmiResponse,
                               gbl_JtxIpmiRequestTimeOutValue);
        gbl_IpmiResponseSize = size;
        // The error text is made before the report, because the report may end the run or hand
        // control back to a caller that reads the text.
        if (size == 0) {
            ConvertResponseDataToAsciiError(3);
            Size0Report(size0);
        } else {
            ConvertResponseDataToAscii(size);
        }
    }
    // Level 10 shows request and response together at 10. With any other level the request appears
    // at 22 and the response at 20.
    if (level == 10)
        DEBUG_PRINT(10, "DEBUG[10]: Response of [%s]:\n           %s\n", shown, gbl_IpmiResponseText);
    else
        DEBUG_PRINT(20, "DEBUG[20]: Response of [%s]:\n           %s\n", shown, gbl_IpmiResponseText);
    return size;
}

// Compares the completion code as two hex digits without regard to case, so "cb" and "CB" are the
// same code.
bool CcIs(const char* code) { return strcasecmp(RespByteText(kAnswerCompletionCode).c_str(), code) == 0; }

// Repeats the exchange while the completion code is wrong, within both retry maxima.
size_t ExchangeWithRetry(const char* label, const std::vector<uint8_t>& request, E_SIZE0 size0,
                         const std::vector<uint8_t>& emulated, bool size0Repeats)
{
    // Counts the repeats left after empty answers. From 3 it allows four repeats (3, 2, 1, 0) and
    // stands at -1 afterwards. Being static, it stays there for later calls until an answer
    // arrives, so a dead connection is not waited for again each time.
    static int s_iSize0Counter = 3;  // run-wide
    // The single counter starts anew for this call. The total counter is not reset here, so it
    // limits the retries of several calls together.
    gbl_ccRetryCounterSingle = 0;
    for (;;) {
        // With size0Repeats the exchange keeps silent about an empty answer, since this loop
        // repeats it first and reports it when the repeats are used up.
        size_t size = Exchange(label, request, size0Repeats ? SIZE0_CALLER : size0, emulated);
        if (size0Repeats && size == 0 && !gbl_Cla.bEmulation) {
            DEBUG_PRINT(20, "DEBUG[20]: ERROR 12: IPMI call failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n",
                        JTX_GetLastErrorCode(), JTX_GetLastErrorMessage());
            if (s_iSize0Counter >= 0) {
                --s_iSize0Counter;
                SleepSeconds(2);
                continue;
            }
            // After five empty exchanges and four waits of 2 seconds, the report follows the mode
            // the command asked for.
            Size0Report(size0);
            return 0;
        }
        // Any answer restores the full number of repeats, so only empty answers in a row count.
        if (size != 0)
            s_iSize0Counter = 3;
        // The check comes first in the condition because it must run for each answer; the two
        // limits then decide whether its wish for a retry is granted.
        if (CheckTheCompletionCodeForRetry(label) == 1 && gbl_ccRetryCounterSingle <= gbl_maxCcRetryCounterSingle &&
            gbl_ccRetryCounterTotal <= gbl_maxCcRetryCounterTotal) {
            DEBUG_PRINT(20, "DEBUG[20]: Make retry number %d/%d on the basis of incorrect completion code\n",
                        gbl_ccRetryCounterSingle, gbl_maxCcRetryCounterSingle);
            SleepSeconds(2);
            continue;
        }
        return size;
    }
}

}  // namespace

// The emulated answer has 18 bytes, the size the check expects. This is an application command, so
// no IANA number follows the completion code; it stands in bytes 9 to 11 instead.
size_t IpmiCmd_GetDeviceId()
{
    std::vector<uint8_t> emu = {(kNetFnApp | 1) << 2,
                                0x01,
                                0x00,
                                0x34,
                                0x01,
                                0x00,
                                0x33,
                                0x02,
                                0xBF,
                                kIana0,
                                kIana1,
                                kIana2,
                                0x00,
                                0x00,
                                0x00,
                                0x33,
                                0x46,
                                0x00};
    const char* label = "18 01 Get Device ID";
    size_t size = Exchange(label, {kNetFnApp << 2, 0x01}, SIZE0_EXIT_UNLESS_SFV, emu);
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 18, size);
    return size;
}

// Neither an empty answer nor the completion code is judged, since a controller that resets may
// not answer. A caller can tell only by the returned size, where 0 means no answer came.
size_t IpmiCmd_ColdReset()
{
    return Exchange("18 02 Cold Reset", {kNetFnApp << 2, 0x02}, SIZE0_NONE, {(kNetFnApp | 1) << 2, 0x02, 0x00});
}

size_t IpmiCmd_WarmReset()
{
    return Exchange("18 03 Warm Reset", {kNetFnApp << 2, 0x03}, SIZE0_NONE, {(kNetFnApp | 1) << 2, 0x03, 0x00});
}

// The emulated EEPROM version answer: firmware 0.33F, SDRR 3.25, SDRR id 0423, boot 0.34.
static std::vector<uint8_t> EmulatedVersionAnswer()
{
    // With the 6 header bytes this makes the 22 bytes expected of a version answer. Firmware and
    // boot numbers are binary (0x21 is 33, 0x22 is 34), 0x46 is the letter F, and the SDRR id
    // comes low byte first, 0x23 0x04 for 0423.
    return OemAnswer(0xF5, 0x00,
                     {0x12, 0x00, 0x00, 0x00, 0x21, 0x00, 0x46, 0x03, 0x25, 0x00, 0x23, 0x04, 0x00, 0x00, 0x00, 0x22});
}

// Reads 16 bytes (0x10) at the offset, which goes out low byte first: 0x0123 is sent as 23 01.
// Only the lower 16 bits of the offset are used.
size_t IpmiCmd_ReadFruData(int offset)
{
    const char* label = "28 11 Read FRU Data";
    std::vector<uint8_t> emu = EmulatedVersionAnswer();
    size_t size = Exchange(label,
                           {kNetFnStorage << 2, 0x11, 0x02, static_cast<uint8_t>(offset & 0xFF),
                            static_cast<uint8_t>((offset >> 8) & 0xFF), 0x10},
                           SIZE0_GOES_ON, emu);
    // The emulated version answer has 22 bytes; 20 is the size of a real FRU answer, 3 header
    // bytes, a count and 16 data bytes from kAnswerFruData on.
    if (gbl_Cla.bEmulation)
        size = 20;
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 20, size);
    return size;
}

// Sub-commands 1 and 3 set a selector and carry a value byte; for the others value is ignored. The
// flash uses 3 to set the upload selector, 4 to read it and 2 to read the boot selector. The
// selector is then in answer byte kAnswerOemValue.
size_t IpmiCmd_DualImageSupport(int sub, int value)
{
    const char* label = "F5 07 Dual Image Support";
    std::vector<uint8_t> req = OemRequest(0xF5, {0x07, static_cast<uint8_t>(sub)});
    if (sub == 1 || sub == 3)
        req.push_back(static_cast<uint8_t>(value));
    std::vector<uint8_t> emu = OemAnswer(0xF5, 0x00, {static_cast<uint8_t>(sub == 3 || sub == 4 ? 0x02 : 0x01)});
    size_t size = Exchange(label, req, SIZE0_EXIT_UNLESS_SFV, emu);
    std::string cc = RespByteText(kAnswerCompletionCode);
    // The codes with a meaning of their own are reported before the general check, so the user
    // gets the specific error number.
    if (CcIs("C0"))
        ErrorAndExit(40, "ERROR 40: Completion Code of [%s]: 0xC0\n       Node Busy\n", label);
    else if (CcIs("D5"))
        ErrorAndExit(34, "ERROR 34: Completion Code of [%s]: 0xD5\n       Flasher is in active mode\n", label);
    else if (!CcIs("00"))
        ErrorAndExit(20, "ERROR 20: Completion Code of [%s]: 0x%s\n       Unknown completion code!\n", label,
                     cc.c_str());
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 7, size);
    return size;
}

size_t IpmiCmd_StartFlash(int selector)
{
    const char* label = "F5 0B Start TFTP Flash";
    // Bit 0x10 is sent with each start. Forced adds 0x02 and ignore 0x04, so both together give
    // 0x16.
    uint8_t flags = 0x10;
    if (gbl_Cla.bForced)
        flags |= 0x02;
    if (gbl_Cla.bIgnore || gbl_FlashStartIgnoreBit)
        flags |= 0x04;
    size_t size = Exchange(label, OemRequest(0xF5, {0x0B, static_cast<uint8_t>(selector), flags}),
                           SIZE0_EXIT_UNLESS_SFV, OemAnswer(0xF5, 0x00, {}));
    // Completion codes that have their own exit number for this command. The codes are distinct,
    // so at most one entry matches an answer.
    static const struct {
        const char* pszCc;
        int iCode;
        const char* pszText;
    } kOwn[] = {
        {"CB", 18, "Data not present (TFTP Server could not provide the requested image file)"},
        {"D3", 19, "Destination unavailable (TFTP Server is not reachable)"},
        {"D1", 35, "Device already in firmware update mode"},
        {"CC", 36, "Invalid data field (Flash Selector option invalid)"},
        {"40", 37, "Flash Related Error"},
        {"D5", 38, "Flash area cannot be prepared"},
        {"FF", 39, "Unspecified error (Flash thread failed to start)"},
        {"06", 41, "Image not correct"},
    };
    std::string cc = RespByteText(kAnswerCompletionCode);
    // Stays true after a match, so that a run which continues after the error does not also report
    // the code as unknown.
    bool known = CcIs("00");
    for (const auto& o : kOwn) {
        if (CcIs(o.pszCc)) {
            known = true;
            ErrorAndExit(o.iCode, "ERROR %d: Completion Code of [%s]: 0x%s\n          %s\n", o.iCode, label, o.pszCc,
                         o.pszText);
        }
    }
    if (!known)
        ErrorAndExit(20, "ERROR 20: Completion Code of [%s]: 0x%s\n          Unknown completion code!\n", label,
                     cc.c_str());
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 6, size);
    return size;
}

// Mode 2 writes value as the new status; any other mode reads. Only a read updates gbl_FlashStatus
// and gbl_FlashProgress, so after a write the caller has to read again to see the effect.
size_t IpmiCmd_GetSetFlashStatus(int mode, int value)
{
    const char* label = "F5 0D Get/Set TFTP Flash Status";
    std::vector<uint8_t> req =
        mode == 2 ? OemRequest(0xF5, {0x0D, 0x80, static_cast<uint8_t>(value)}) : OemRequest(0xF5, {0x0D, 0x00});
    std::vector<uint8_t> emu = OemAnswer(0xF5, 0x03, {0x00, 0x20, 0x00});
    // Empty answers are repeated here as well as bad completion codes, so a short silence of the
    // controller does not break off the status polling.
    size_t size = ExchangeWithRetry(label, req, SIZE0_EXIT_UNLESS_SFV, emu, true);
    std::string cc = RespByteText(kAnswerCompletionCode);
    if (CcIs("06"))
        ErrorAndExit(42, "ERROR 42: Completion Code of [%s]: 0x06\n          Image not correct\n", label);
    else if (!CcIs("00"))
        ErrorAndExit(43, "ERROR 43: Completion Code of [%s]: 0x%s\n          Unknown completion code!\n", label,
                     cc.c_str());
    // A write is answered by the bare 6-byte header, a read by 3 more bytes with status and
    // progress among them.
    CheckTheCompletionCodeNormaly(ExitModeT(), label, mode == 2 ? 6 : 9, size);
    if (mode != 2) {
        gbl_FlashStatus = RespByteHex(kAnswerFlashStatus);
        gbl_FlashProgress = RespByteHex(kAnswerFlashProgress);
    }
    return size;
}

size_t IpmiCmd_ResetFlashStatus()
{
    const char* label = "Reset TFTP Flash Status";
    // Here an empty answer is reported at once; only the completion code can lead to a retry.
    size_t size = ExchangeWithRetry(label, OemRequest(0xF5, {0x0E, 0x00}), SIZE0_EXIT_UNLESS_SFV,
                                    OemAnswer(0xF5, 0x00, {0x00}), false);
    DEBUG_PRINT(20, "DEBUG[20]: Response of [%s]:\n           %s\n", label, gbl_IpmiResponseText);
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 7, size);
    DEBUG_PRINT(20, "DEBUG[20]: Previous flash status before reset: 0x%s\n", RespByteText(kAnswerOemValue).c_str());
    return size;
}

// Leaves the version block of one EEPROM in the response. EEPROM 3 is a quiet probe: an empty
// answer is not reported and the completion code not checked, so its caller must judge the result.
size_t IpmiCmd_GetEepromVersinInfo(int eeprom)
{
    const char* label = "F5 12 Get EEPROM Version Info";
    // EEPROM 1 and any unlisted number fall to selector 0x00.
    uint8_t selector = eeprom == 2 ? 0x01 : eeprom == 3 ? 0x0C : 0x00;
    size_t size = Exchange(label, OemRequest(0xF5, {0x12, selector}), eeprom == 3 ? SIZE0_NONE : SIZE0_GOES_ON,
                           EmulatedVersionAnswer(), 22, "%s (EEPROM %d) [1-2]", eeprom);
    if (eeprom != 3)
        CheckTheCompletionCodeNormaly(ExitModeT(), label, 22, size);
    return size;
}

// The command text goes out with its terminating zero byte, hence strlen + 1. "stat mi" gives 5
// header, 6 parameter and 8 text bytes, 19 in total.
static std::vector<uint8_t> CliRequest(const char* text)
{
    std::vector<uint8_t> r = OemRequest(0xF5, {0x2E, 0x01, 0x00, 0x40, 0x00, 0x00});
    r.insert(r.end(), text, text + strlen(text) + 1);
    return r;
}

size_t IpmiCmd_TestCliCommand()
{
    const char* label = "F5 2E Test / CLI command";
    static const char kListing[] = "MemTotal:  255000 kB\nMemFree:   98000 kB\n";
    // Three data bytes after the 6-byte header put the listing at byte 9, where kCliAnswerTextAt
    // expects the answer text.
    std::vector<uint8_t> emu = OemAnswer(0xF5, 0x00, {0x00, 0x00, 0x00});
    emu.insert(emu.end(), kListing, kListing + sizeof kListing);
    size_t size = Exchange(label, CliRequest(kCliStatMemory), SIZE0_GOES_ON, emu);
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 255, size);
    return size;
}

size_t IpmiCmd_TestCliCommandDropCache()
{
    // Emulation sends nothing and returns 0, so the response text still belongs to the command
    // before.
    if (gbl_Cla.bEmulation)
        return 0;
    const char* label = "F5 2E Test / CLI command - drop caches";
    size_t size = Exchange(label, CliRequest(kCliDropCaches), SIZE0_GOES_ON, {});
    // The size is tested first, so a failed call is not taken for a firmware without this
    // function, which shows as zero in both bytes.
    if (size != 0 && RespByteHex(kAnswerDropCacheFirst) == 0 && RespByteHex(kAnswerDropCacheSecond) == 0)
        PRINT("Drop_cache function is not implemented in current FW version\n");
    CheckTheCompletionCodeNormaly(0, label, 255, size);
    return size;
}

// True only for a 7-byte answer with completion code 00 and value 01. Anything else counts as no
// support and goes to the debug output, so a controller without the feature does not end the run
// here.
bool IpmiCmd_ReadBiosSupport()
{
    const char* label = "F5 FD Read BIOS Support";
    size_t size = Exchange(label, OemRequest(0xF5, {0xFE}), SIZE0_NONE, OemAnswer(0xF5, 0x00, {0x01}), 10);
    if (size == 0) {
        DEBUG_PRINT(30, "DEBUG[30]: IPMI call failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n", JTX_GetLastErrorCode(),
                    JTX_GetLastErrorMessage());
        return false;
    }
    // Tested before the size, since an answer with an error code may be shorter than 7 bytes and
    // the code tells more.
    if (!CcIs("00")) {
        DEBUG_PRINT(30, "DEBUG[30]: CompletionCode: [%s]\n", RespByteText(kAnswerCompletionCode).c_str());
        return false;
    }
    if (size != 7) {
        DEBUG_PRINT(30, "DEBUG[30]: respDataSize: %d, expectedResponseSize: %d\n", static_cast<int>(size), 7);
        return false;
    }
    if (RespByteText(kAnswerOemValue) != "01") {
        DEBUG_PRINT(30, "DEBUG[30]:  Read BIOS Support Flag: [%s]\n", RespByteText(kAnswerOemValue).c_str());
        return false;
    }
    return true;
}

// Returns 1 for an unavailable variable when error printing is off, otherwise the result of the
// general check. The id is sent low byte first, so 0x1408 goes out as 08 14. The value is in
// answer byte 7.
int IpmiCmd_ReadConfigSpace(int object, int id)
{
    const char* label = "E0 01 Read Configuration Space";
    size_t size = Exchange(label,
                           OemRequest(0xE0, {0x01, static_cast<uint8_t>(object), static_cast<uint8_t>(id & 0xFF),
                                             static_cast<uint8_t>((id >> 8) & 0xFF)}),
                           SIZE0_GOES_ON, OemAnswer(0xE0, 0x00, {0x00, 0x01}));
    if (CcIs("13")) {
        if (gbl_PrintErrorMessage != 0) {
            ErrorAndExit(
                49,
                "ERROR 49: Completion Code of [%s]: 0x13\n       Configuration Space Variable 0x%04X not available\n",
                label, id);
        } else {
            DEBUG_PRINT(22,
                        "DEBUG[22]: ERROR 49: Completion Code of [%s]: 0x13\n       Configuration Space Variable "
                        "0x%04X not available\n",
                        label, id);
            return 1;
        }
    }
    return CheckTheCompletionCodeNormaly(ExitModeT(), label, 8, size);
}

// Writes one byte; higher bits of value are cut off. An unavailable variable is answered here with
// code 02, while the read command gets 13.
size_t IpmiCmd_WriteConfigSpace(int object, int id, int value)
{
    const char* label = "E0 02 Write Configuration Space";
    size_t size =
        Exchange(label,
                 OemRequest(0xE0, {0x02, static_cast<uint8_t>(object), static_cast<uint8_t>(id & 0xFF),
                                   static_cast<uint8_t>((id >> 8) & 0xFF), 0x01, static_cast<uint8_t>(value)}),
                 SIZE0_GOES_ON, OemAnswer(0xE0, 0x00, {}));
    if (CcIs("02"))
        ErrorAndExit(
            50, "ERROR 50: Completion Code of [%s]: 0x02\n       Configuration Space Variable 0x%04X not available\n",
            label, id);
    CheckTheCompletionCodeNormaly(ExitModeT(), label, 6, size);
    return size;
}

// This request has no IANA bytes, just the NetFn byte 0xC8, the command and the value. Unlike most
// commands it returns the result of the check, not the answer size.
int IpmiCmd_EnableDisableCimServiceOld(int value)
{
    const char* label = "C8 EF Enable/Disable CIM services";
    size_t size = Exchange(label, {kNetFnOemCim << 2, 0xEF, static_cast<uint8_t>(value)}, SIZE0_GOES_ON,
                           {(kNetFnOemCim | 1) << 2, 0xEF, 0x01});
    return CheckTheCompletionCodeNormaly(ExitModeT(), label, 3, size);
}

// Like the old command but with command byte 0xFA and an answer one byte longer, the status at
// kAnswerCimStatus.
int IpmiCmd_EnableDisableCimServiceNew(int value)
{
    const char* label = "C8 FA Enable/Disable CIM services";
    size_t size = Exchange(label, {kNetFnOemCim << 2, 0xFA, static_cast<uint8_t>(value)}, SIZE0_GOES_ON,
                           {(kNetFnOemCim | 1) << 2, 0xFA, 0x00, 0x00});
    return CheckTheCompletionCodeNormaly(ExitModeT(), label, 4, size);
}
