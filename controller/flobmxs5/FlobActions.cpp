// The dispatcher of the show, set and decide operations.
#include <string>

#include "Flob.h"
#include "FlobCommands.h"
#include "FlobVersions.h"
#include "JTX_API.h"

namespace {

void Banner()
{
    PRINT("Online Obmx S4 Firmware Flash Tool '%s' %s (%s)\n", gbl_ProgramName, gbl_VersionText, gbl_PlatformText);
}

// The inactive EEPROM when the image is newer than the active one (/u).
void DecideUpdate()
{
    // The EEPROM states read below must be filled in first.
    FindOutVersionInfos();
    // If EEPROM 1 is not "Running", EEPROM 2 is taken as the active one. With 1 running, the image
    // is compared with 1 and the target is 2.
    const bool firstRunning = std::string(gbl_Eeprom[1].szState) == "Running";
    const int compareWith = firstRunning ? 1 : 2;
    const int target = firstRunning ? 2 : 1;
    // Any result but 99 (current) leads to a flash, and bIgnore forces one even then. The
    // comparison runs in both cases.
    if (CheckTheVersionsForFlash(compareWith) != 99 || gbl_Cla.bIgnore) {
        gbl_EepromToFlash = target;
        gbl_FlashIt = 1;
        return;
    }
    // gbl_EepromToFlash keeps its earlier value on this path.
    gbl_FlashIt = 99;
    PRINT(firstRunning ? "2nd EEPROM will not be flashed because firmware in 1st EEPROM is actual:\n"
                       : "1st EEPROM will not be flashed because firmware in 2nd EEPROM is actual:\n");
    PRINT("Actual firmware versions:\n");
    PrintVersions();
}

}  // namespace

// Works through the chosen options in a fixed order. The blocks are independent, so one run can
// show, set and decide several things. The flash decisions are only left in gbl_EepromToFlash and
// gbl_FlashIt for later use.
void PerformTheDesiredActions()
{
    FlobSettings& c = gbl_Cla;
    // The flag is a bit mask: a value of 5 runs both of these steps.
    if (gbl_SecretFunctionFlag & 0x1)
        HandleDisabledServices();
    if (gbl_SecretFunctionFlag & 0x4)
        ForcedColdResetTest();
    if (c.bShowVersion) {
        Banner();
        const char* version = "LibraryVersionText\n";
        // Emulation keeps the fixed text and makes no library call here.
        if (!c.bEmulation) {
            JTX_Detect();
            version = JTX_GetVersion(JTX_LIBVER_TARGET_LIBRARY);
        }
        PRINT("Library version: %s\n", version != nullptr ? version : "");
    }
    if (c.bShowVersionNoDriver) {
        Banner();
        // Unlike the block above, this one asks for the version without JTX_Detect.
        const char* version = c.bEmulation ? "LibraryVersionText\n" : JTX_GetVersion(JTX_LIBVER_TARGET_LIBRARY);
        PRINT("Library version: %s\n", version != nullptr ? version : "");
    }
    if (c.bShowFileVersions) {
        FindOutVersionInfos();
        PRINT("Actual firmware versions:\n");
        PrintVersions();
    }
    if (c.bShowSetUpload) {
        CheckTheSystemObmxNumber();
        // A negative value, the default, means show only; 0 counts as a value to set.
        if (c.iUploadValue >= 0) {
            IpmiCmd_DualImageSupport(3, c.iUploadValue);
            PRINT("Setting firmware upload selector to %02d\n", c.iUploadValue);
        }
        // Reads the selector back even after a set, because the text below comes from the response
        // buffer of the last command.
        IpmiCmd_DualImageSupport(4, 0);
        std::string value = RespByteText(kAnswerOemValue);
        PRINT("Actual firmware upload selector: %s [01-02] (%s)\n", value.c_str(),
              GetSelectorText("upload", value.c_str()));
        // Without a requested value, only 01 or 02 is accepted. After a set, the answer must equal
        // the request: for 2, the text "02" is read as hexadecimal 2. When exit on error is off,
        // ErrorAndExit returns and the later blocks still run.
        if (c.iUploadValue < 0) {
            if (value != "01" && value != "02")
                ErrorAndExit(32,
                             "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: [01-02], real: %s)\n",
                             value.c_str());
        } else if (RespByteHex(kAnswerOemValue) != c.iUploadValue) {
            ErrorAndExit(32, "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: %02d, real: %02d)\n",
                         c.iUploadValue, RespByteHex(kAnswerOemValue));
        }
    }
    if (c.bShowSetBoot) {
        CheckTheSystemObmxNumber();
        // Same scheme as the upload selector, with sub-command 1 to set and 2 to read.
        if (c.iBootValue >= 0) {
            IpmiCmd_DualImageSupport(1, c.iBootValue);
            PRINT("Setting firmware boot selector to %d\n", c.iBootValue);
        }
        IpmiCmd_DualImageSupport(2, 0);
        std::string value = RespByteText(kAnswerOemValue);
        PRINT("Actual firmware boot selector: %s [00-05] (%s)\n", value.c_str(),
              GetSelectorText("boot", value.c_str()));
    }
    if (c.bFlashDirect)
        CheckTheSystemObmxNumber();
    if (c.bFlashInactive) {
        CheckTheSystemObmxNumber();
        FindOutTheEepromVersions();
        // Picks the EEPROM that is not running. If bUpdate is also set, DecideUpdate runs
        // afterwards and can replace this choice.
        gbl_EepromToFlash = std::string(gbl_Eeprom[1].szState) == "Running" ? 2 : 1;
    }
    if (c.bUpdate)
        DecideUpdate();
    // The Given flags protect the current settings from the -1 defaults, which would become huge
    // unsigned time-outs. Operations above this point still ran with the earlier values.
    if (c.bJtxTimeoutIpmiGiven)
        gbl_JtxIpmiRequestTimeOutValue = static_cast<unsigned>(c.iJtxTimeoutIpmi);
    if (c.bJtxTimeoutFileGiven)
        gbl_JtxWriteFileTimeOutValue = static_cast<unsigned>(c.iJtxTimeoutFile);
    if (c.bStatusDelayGiven)
        gbl_GetSetTftpFlashStatusDelay = c.iStatusDelay;
    // Must precede the free memory display, which prints this limit as the expected size.
    if (c.bMinMemoryGiven)
        gbl_MinObmxMemorySizeValue = c.iMinMemory;
    if (c.bShowFreeMemory) {
        int size = GetObmxFreeMemorySize();
        // A size of -1 marks a failed read; it is reported and the run goes on.
        if (size != -1)
            PRINT("Obmx free memory size (act: %d MB, exp: %d MB)\n", size, gbl_MinObmxMemorySizeValue);
        else
            PRINT("ERROR: Can't read the Obmx free memory size\n");
    }
    if (c.bShowDetails)
        ShowDetailedInformations();
    // Has to stay last, since RunTheTest does not return.
    if (c.bTest)
        RunTheTest();
}
