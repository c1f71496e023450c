// The normal flash of one EEPROM: decision, upload selector, flash status,
// free memory, image load, start and status polling.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "Flob.h"
#include "FlobCheckedImage.h"
#include "FlobCommands.h"
#include "FlobFlash.h"
#include "FlobSignals.h"
#include "FlobVersions.h"
#include "JTX_API.h"

namespace {

// Takes one EEPROM through a firmware flash, from the decision to the controller's final status.
// The start function compares SDRR ids and versions, sets the upload selector, brings the flash
// status to 0, checks free memory, transfers the checked copy of the image and starts the flash;
// FollowTheFlash then polls until it ends. The decision travels in gbl_FlashIt, and controller
// answers are read from the shared response right after their command. The order matters, as the
// load relies on the selector and the idle status. Errors leave through ErrorAndExit, which
// returns if gbl_NoExitOnError is set.
const char* StatusText(int status)
{
    switch (status) {
    case 0x00: return "No action";
    case 0x01: return "Parameter check pending";
    case 0x02: return "Parameter check OK";
    case 0x03: return "Parameter check FAILURE";
    case 0x05: return "Image downloaded successful";
    case 0x06: return "Image downloaded invalid";
    case 0x08: return "Flash in progress";
    case 0x09: return "Flash ready and OK";
    case 0x0A: return "Flash ready with FAILURE";
    case 0x0B: return "Flash ready to Start";
    case 0x24: return "Flash rejected, update with PFR firmware not supported";
    case 0xCB: return "Flash file not found";
    default: return "";
    }
}

// A trial open whose descriptor is closed at once. O_NONBLOCK keeps the open from hanging if the
// path is a named pipe, and O_NOCTTY keeps a terminal from becoming the controlling one.
bool ImageOpens()
{
    int fd = open(gbl_ImageNameComplete, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Asks the controller for the selector just set and compares it, so that the image is not loaded
// for the wrong EEPROM. The value must be taken before another command replaces the response.
void CheckUploadSelectorReadBack(int expected)
{
    IpmiCmd_DualImageSupport(4, 0);
    int value = RespByteHex(kAnswerOemValue);
    if (value != expected)
        ErrorAndExit(32, "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: %02d, real: %02d)\n",
                     expected, value);
}

// The bytes sent are the copy the checks read; an image file changed since
// then ends the run even with /noExitOnError: what the user meant to flash
// is no longer known.
void CheckImageUnchanged()
{
    if (CheckedImageUnchanged(gbl_ImageNameComplete))
        return;
    // ErrorAndExit looks at this flag after writing the message, so clearing it first makes the
    // call final.
    gbl_NoExitOnError = false;
    ErrorAndExit(5,
                 "ERROR 05: Firmware image file <%s> could not be opened\n    The file changed after it was checked\n",
                 gbl_ImageNameComplete);
}

// Stops of the test options: they end the run even with /noExitOnError.
void TestStop(bool option, int code, const char* text)
{
    if (!option)
        return;
    gbl_NoExitOnError = false;
    ErrorAndExit(code, "%s", text);
}

}  // namespace

// Works on gbl_EepromToFlash. A return does not mean that a flash took place: it also returns
// early if the SDRR id does not fit this EEPROM or if gbl_FlashIt is not 1.
void StartLoadAndFlashInOBMXNormalMode()
{
    const int E = gbl_EepromToFlash;
    const char* nth = E == 2 ? "2nd" : "1st";
    FindOutVersionInfos();
    if (gbl_ImageNameComplete[0] == '\0')
        ErrorAndExit(4, "ERROR 04: Firmware image file missing\n");

    // For another EEPROM number the whole decision is skipped and gbl_FlashIt counts as it was set
    // before the call.
    if (E == 1 || E == 2) {
        const int other = E == 1 ? 2 : 1;
        const int idx = gbl_foundSdrrIdIndexEeprom;
        // Without a match the id is -1 and not 0, because 0 is what an empty EEPROM shows and the
        // two must not compare as equal.
        const int fileId = idx != kNoMatch ? gbl_Image.aiSdrrId[idx] : -1;
        bool empty = false;
        if (idx != kNoMatch) {
            DEBUG_PRINT(10, "DEBUG[10]: EEP%d: Compare SDRR ID: SdrIdFile: %04d, SdrIdEep1: %04d, SdrIdEep2: %04d\n", E,
                        fileId, gbl_Eeprom[1].iSdrrId, gbl_Eeprom[2].iSdrrId);
            // Empty means that this EEPROM has no id while the image fits the other one. With
            // image id 423, EEPROM 1 at 423 and EEPROM 2 at 0, EEPROM 2 is empty and gets flashed
            // whatever the version comparison says.
            if (gbl_Eeprom[E].iSdrrId == 0 && fileId == gbl_Eeprom[other].iSdrrId) {
                PRINT("%s EEPROM is still empty\n", nth);
                empty = true;
            }
        }
        // A mismatch is an error, and the versions are printed before it because the error may end
        // the run. The error number tells whether the chassis or the EEPROM id disagreed.
        if (TestIfSdrrIdMatched() == SDRR_ID_MISMATCHED) {
            PRINT("Actual firmware versions:\n");
            PrintVersions();
            if (gbl_SdrrIdErrorNumber == 44)
                ErrorAndExit(
                    44, "ERROR 44: SDRR ID of the Chassis PROM (%04d) and the firmware image file (%s) mismatched\n",
                    gbl_SdrIdChassis, gbl_Image.sSdrrIdList.c_str());
            else if (gbl_SdrrIdErrorNumber == 45)
                ErrorAndExit(
                    45, "ERROR 45: SDRR ID of the firmware EEPROM (%04d) and the firmware image file (%s) mismatched\n",
                    gbl_Eeprom[1].iSdrrId, gbl_Image.sSdrrIdList.c_str());
            else
                ErrorAndExit(46, "ERROR 46: Unexpected result of the SDRR ID comparison: (%d)\n",
                             gbl_SdrrIdErrorNumber);
        }
        // The image belongs to another SDRR id than this EEPROM holds, for example 423 against
        // 500. That is no error: the EEPROM is left alone, gbl_FlashIt stays unchanged, and only
        // the debug output tells why.
        if (fileId != gbl_Eeprom[E].iSdrrId && !empty && !gbl_Cla.bIgnore) {
            DEBUG_PRINT(
                10,
                "DEBUG[10]: EEP%d: No Flash; gbl_SdrIdEeprom%d: 0x%x, gbl_foundSdrrIdIndexEeprom: 0x%x, "
                "gbl_ArraySdrIdFile[gbl_foundSdrrIdIndexEeprom]: 0x%x, gbl_Cla_Ignore:0x%x, eepromIsEmpty: 0x%x\n",
                E, E, gbl_Eeprom[E].iSdrrId, idx, idx != kNoMatch ? fileId : 0, gbl_Cla.bIgnore ? 1 : 0, empty ? 1 : 0);
            return;
        }
        // The version comparison stands first, so it runs even if the ignore option or an empty
        // EEPROM decides the matter.
        if (CheckTheVersionsForFlash(E) == 1 || gbl_Cla.bIgnore || empty) {
            gbl_FlashIt = 1;
            PRINT("Start flash of %s EEPROM with file '%s'\n", nth, gbl_ImageNameOnly);
            PRINT("Setting firmware upload selector to %02d (%s EEPROM)\n", E, nth);
            // The selector decides which EEPROM receives the image, so it is set and read back
            // before anything is loaded.
            IpmiCmd_DualImageSupport(3, E);
            CheckUploadSelectorReadBack(E);
        } else {
            // 99 is also the program's return value for firmware that is already actual; here it
            // stops the function at the test below.
            gbl_FlashIt = 99;
            PRINT("%s EEPROM will not be flashed because firmware in %s EEPROM is actual:\n", nth, nth);
        }
        // These are the versions read at the start, before any flash.
        PRINT("Actual firmware versions:\n");
        PrintVersions();
    }
    if (gbl_FlashIt != 1)
        return;

    if (gbl_ImageNameComplete[0] == '\0')
        ErrorAndExit(4, "ERROR 04: Firmware image file missing\n");
    if (!ImageOpens())
        ErrorAndExit(5, "ERROR 05: Firmware image file <%s> could not be opened\n", gbl_ImageNameComplete);
    ConnectToJtx(0);

    // The load needs an idle controller, status 0x00. This read fills gbl_FlashStatus for the
    // tests that follow.
    IpmiCmd_GetSetFlashStatus(1, 0);
    DEBUG_PRINT(30, "DEBUG[30]: Response of ['Get Flash Status' Byte 5 'Flash Status']: 0x%02x\n", gbl_FlashStatus);
    if (gbl_FlashStatus == 0x04 || gbl_FlashStatus == 0x08) {
        // A busy status gets a second look right away, unless retries are switched off, and counts
        // as an error only if it is still there.
        if (!gbl_Cla.bNoRetry) {
            IpmiCmd_GetSetFlashStatus(1, 0);
            DEBUG_PRINT(30, "DEBUG[30]: Response of ['Get Flash Status' Byte 5 'Flash Status']: 0x%02x\n",
                        gbl_FlashStatus);
        }
        if (gbl_FlashStatus == 0x04)
            ErrorAndExit(24, "ERROR 24: Cannot load image because flash status is 0x04 (image download in progress)\n");
        else if (gbl_FlashStatus == 0x08)
            ErrorAndExit(25, "ERROR 25: Cannot load image because flash status is 0x08 (flash in progress)\n");
    }
    // A status other than 0 that is not busy is left over from earlier work, for example 0x09
    // after a finished flash, and has to be cleared before the load.
    if (gbl_FlashStatus != 0x00) {
        DEBUG_PRINT(27,
                    "DEBUG[27]: Setting flash status to 00 before loading firmware image file, because response of "
                    "['Get Flash Status' Byte 5 'Flash Status']: 0x%02x\n",
                    gbl_FlashStatus);
        DEBUG_PRINT(27, "DEBUG[27]: Make max %d retries to get the expected flash status 0x00\n", 5);
        // Runs 0 to 4 give five attempts before error 26. With retries switched off counting
        // starts at 4, which leaves one.
        for (int run = gbl_Cla.bNoRetry ? 4 : 0;; ++run) {
            IpmiCmd_GetSetFlashStatus(2, 0);
            SleepSeconds(static_cast<unsigned>(gbl_GetSetTftpFlashStatusDelay));
            // Writing the status does not change gbl_FlashStatus, so it is read back after the
            // delay to see whether the controller took the 0.
            IpmiCmd_GetSetFlashStatus(1, 0);
            DEBUG_PRINT(
                37, "DEBUG[37]: Response of ['Get Flash Status' Byte 5 'Flash Status']: 0x%02x (retry run %d [0-%d])\n",
                gbl_FlashStatus, run, 4);
            if (gbl_FlashStatus == 0x00)
                break;
            if (run >= 4)
                ErrorAndExit(26,
                             "ERROR 26: Unexpected flash status of the Obmx before loading file: 0x%02x (expected: "
                             "0x00 = no action)\n",
                             gbl_FlashStatus);
        }
    }

    TestStop(gbl_Cla.bExitBeforeTestMemorySize, 96,
             "ERROR 96: At this point, all activities before testing the Obmx free memory size are done.\nNow the "
             "memory size test would start.\nThe command line parameter '-exitBeforeTestMemorySize' prevents the "
             "memory size test.\n");
    if (!gbl_Cla.bNoTestFreeMemory) {
        bool savedNoExit = gbl_NoExitOnError;
        // Errors inside the memory test must not end the run, because the verdict and the services
        // are dealt with below. The user's own setting is put back before error 51 is raised, so
        // that error follows it again.
        gbl_NoExitOnError = true;
        int low = LookForObmxFreeMemorySize();
        gbl_NoExitOnError = savedNoExit;
        if (low != 0) {
            // Services that were switched off are handled before the error, since no load follows
            // that would need their memory.
            HandleDisabledServices();
            ErrorAndExit(
                51, "ERROR 51: Obmx free memory size (act: %d MB, exp: %d MB) is too low for loading firmware image\n",
                gbl_LastObmxMemorySize, gbl_MinObmxMemorySizeValue);
        }
    } else {
        PRINT("Don't test the Obmx free memory size because of option /noTestObmxFreeMemorySize\n");
    }
    TestStop(gbl_Cla.bExitBeforeImageLoad, 97,
             "ERROR 97: At this point, all activities before firmware loading are done.\nNow the firmware load would "
             "start.\nThe command line parameter '-exitBeforeImageLoad' prevents the firmware load.\n");

    PRINT("Loading firmware image file, please wait ...\n");
    DEBUG_PRINT(10, "DEBUG[10]: Start time of loading firmware image file: %s\n", NowText().c_str());
    DEBUG_PRINT(
        10,
        "DEBUG[10]: Loading firmware image file with JTX_WriteFile(filePath: '%s', fileName: '%s', fileType: %d, "
        "timeout: %d) ...\n",
        gbl_ImageNameAbsolute.c_str(), kFlashFileName, JTX_XFER_FILETYPE_FW, gbl_JtxWriteFileTimeOutValue);
    // Checked on both sides of the transfer: before it, so that an outdated copy is not sent, and
    // after it, so that a change made meanwhile ends the run before the flash starts.
    CheckImageUnchanged();
    // Emulation counts as a successful transfer without calling the library. Otherwise the checked
    // copy is sent under the controller's own file name, not the path the user gave.
    bool written = gbl_Cla.bEmulation || JTX_WriteFile(CheckedImagePath(), kFlashFileName, JTX_XFER_FILETYPE_FW,
                                                       gbl_JtxWriteFileTimeOutValue);
    CheckImageUnchanged();
    if (!written) {
        DEBUG_PRINT(30, "DEBUG[30]: Function 'JTX_WriteFile' returns FALSE\n");
        PRINT("ERROR 11: File transfer failed! LastErrorCode=0x%02X, LastErrorMsg: %s\n", JTX_GetLastErrorCode(),
              JTX_GetLastErrorMessage());
        ErrorAndExit(11, "ERROR 11: File transfer failed\n");
    } else {
        DEBUG_PRINT(30, "DEBUG[30]: Function 'JTX_WriteFile' returns TRUE\n");
        PRINT("File successfully loaded\n");
    }
    DEBUG_PRINT(10, "DEBUG[10]: Finished time of loading firmware image file: %s\n", NowText().c_str());

    IpmiCmd_DualImageSupport(4, 0);
    // Text and number are both taken now, because reading the boot selector below overwrites the
    // response. The number goes to the start command.
    std::string upload = RespByteText(kAnswerOemValue);
    int uploadValue = RespByteHex(kAnswerOemValue);
    PRINT("Actual firmware upload selector: %s [01-02] (%s)\n", upload.c_str(),
          GetSelectorText("upload", upload.c_str()));
    // The start command is given this value as its target, so it must name one of the two EEPROMs.
    if (upload != "01" && upload != "02")
        ErrorAndExit(32, "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: [01-02], real: %s)\n",
                     upload.c_str());
    // The boot selector is shown for information; nothing below depends on it.
    IpmiCmd_DualImageSupport(2, 0);
    std::string boot = RespByteText(kAnswerOemValue);
    PRINT("Actual firmware boot selector: %s [00-05] (%s)\n", boot.c_str(), GetSelectorText("boot", boot.c_str()));
    // An image matched by the chassis id is started with the ignore flag 0x04. Nothing in this
    // function clears it again, so it also holds for a later flash in the same run.
    if (gbl_foundSdrrIdIndexChassis != kNoMatch)
        gbl_FlashStartIgnoreBit = true;
    TestStop(gbl_Cla.bExitBeforeImageFlash, 98,
             "ERROR 98: At this point, all activities before firmware flashing are done.\nNow the firmware flash would "
             "start.\nThe command line parameter '-exitBeforeImageFlash' prevents the firmware flash.\n");
    PRINT("Start the flash process ...\n");
    // The last point where a stop signal ends the run with nothing flashed.
    EndIfStopped();
    IpmiCmd_StartFlash(uploadValue);
    // Marked after the start command was accepted. While the mark is set, ExitProgram does not
    // switch services back on; had it been set earlier, a refused start would leave them off.
    StopSignalsFlashStarted();
    FollowTheFlash();
    // Needed for a return that left the mark set, such as giving up while the status was still
    // flash in progress.
    StopSignalsFlashEnded();
}

// Polls about once a second until the controller reports success or a failure, or the poll limit
// is reached. Success returns after the new versions are printed. Failure goes to ErrorAndExit,
// and the function returns only if that does.
void FollowTheFlash()
{
    // The first two and progressShown keep a message from being repeated at each poll. lineShown
    // tells that the percentage line is open and still lacks its line break.
    bool pendingShown = false, okShown = false, progressShown = false, lineShown = false;
    // Closes an open percentage line so that the next message starts on a line of its own; without
    // an open line it does nothing.
    auto endLine = [&]() {
        if (lineShown) {
            PRINT("\n");
            lineShown = false;
        }
    };
    int failure = 0;
    for (int poll = 1;; ++poll) {
        IpmiCmd_GetSetFlashStatus(1, 0);
        const int status = gbl_FlashStatus, p = gbl_FlashProgress;
        DEBUG_PRINT(30, "DEBUG[30]: Response of ['Get Flash Status' Byte 5 'Flash Status']: 0x%02x\n", status);
        DEBUG_PRINT(30, "DEBUG[30]: Response of ['Get Flash Status' Byte 6 'Progress']:     0x%02x\n", p);
        // Stays true for a status that calls for another poll; the cases that end the sequence
        // clear it.
        bool next = true;
        switch (status) {
        case 0x00: PRINT("No action\n"); break;
        case 0x01:
            if (!pendingShown)
                PRINT("Parameter check pending, please wait ...\n");
            pendingShown = true;
            break;
        case 0x02:
            if (!okShown)
                PRINT("Parameter check OK\n");
            okShown = true;
            break;
        case 0x03:
            PRINT("ERROR: Parameter check FAILURE\n");
            next = false;
            break;
        case 0x05: PRINT("ERROR: Image downloaded successful\n"); break;
        case 0x06:
            PRINT("ERROR: Image downloaded invalid\n");
            next = false;
            break;
        case 0x08:
            if (!progressShown)
                PRINT("Flash in progress ...\n");
            progressShown = true;
            // The progress is a percentage, so 0x65 (101) is already an impossible value and ends
            // the polling as a failure.
            if (p > 100) {
                endLine();
                PRINT("ERROR: Wrong overall progress value (byte 7): 0x%02x\n", p);
                next = false;
            } else if (!lineShown) {
                PRINT("Flashing firmware image: %3d%c", p, '%');
                lineShown = true;
            } else {
                // Four backspaces go back over the number and the percent sign, which together
                // take four characters, such as " 42%", so the value is renewed in place.
                PRINT("\b\b\b\b%3d%c", p, '%');
            }
            break;
        case 0x09: {
            // The controller reports the end of the flash: from here on a stop
            // signal ends the run by its way out again.
            StopSignalsFlashEnded();
            endLine();
            PRINT("Flash is ready and OK\n");
            PRINT("Waiting 10 seconds after getting status 'Flash is ready and OK' ...\n");
            SleepSeconds(10);
            // The status after the wait goes to the debug output and does not change the outcome.
            IpmiCmd_GetSetFlashStatus(1, 0);
            DEBUG_PRINT(38, "DEBUG[38]: Response of ['Get Flash Status' Byte 5 'Flash Status'] after waiting: 0x%02x\n",
                        gbl_FlashStatus);
            PRINT("Flash process is successfully done\n");
            // Read again from the controller, since the versions held so far date from before the
            // flash.
            FindOutVersionInfos();
            PRINT("Actual firmware versions after flash:\n");
            PrintVersions();
            return;
        }
        case 0x0B: break;
        // A status without its own case ends the polling as a failure, for example 0x0A or 0x24;
        // StatusText supplies its wording if it has one.
        default: next = false; break;
        }
        // A status that ends the sequence other than a flash in progress: the
        // controller no longer flashes.
        if (!next && status != 0x08)
            StopSignalsFlashEnded();
        // Stands after the end mark on purpose of order: giving up at the limit says nothing about
        // the controller, so the flash stays marked as running and ExitProgram leaves the services
        // alone. Polls count from 1, so the limit is the number of status reads made.
        if (next && poll >= kFlashPollLimit) {
            // A controller that never ends the flash: give up with the last status.
            endLine();
            PRINT("ERROR: No end of the flash process after %d status polls\n", poll);
            next = false;
        }
        if (!next) {
            // Status 0x24, an image refused by PFR firmware, has its own exit number 54; other
            // failures share 17.
            failure = status == 0x24 ? 54 : 17;
            endLine();
            ErrorAndExit(failure, "ERROR %d: Flash process failed (flash status: 0x%02x '%s')\n", failure, status,
                         StatusText(status));
            // Reached when errors do not end the run; without it the polling would go on after the
            // failure.
            return;
        }
        SleepSeconds(1);
    }
}
