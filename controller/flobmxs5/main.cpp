// flobmxs5: writes controller firmware through the transfer library, shows and
// sets the firmware selectors, moves BIOS images and resets the controller.
#include "Flob.h"
#include "FlobCheckedImage.h"
#include "FlobSignals.h"

// Runs what the parsed command line asks for: a BIOS mode if one is set, otherwise flashing
// according to gbl_FlashingMode, then any resets. A BIOS mode finishes with its own
// ExitProgram(0), so the flash and reset steps belong to runs without one. The resets stand last
// so that they follow the write.
int main(int argc, char** argv)
{
    StopSignalsInstall();
    SetProgramName(argc > 0 ? argv[0] : "");
    CheckedImageLeftoversClear();
    CommandLineParser(argc, argv);
    if (!gbl_Cla.bShowVersion && !gbl_Cla.bShowVersionNoDriver)
        PRINT("Online Obmx S4 Firmware Flash Tool '%s' %s (%s)\n", gbl_ProgramName, gbl_VersionText, gbl_PlatformText);
    DEBUG_PRINT(10, "DEBUG[10]: Start time: %s\n", NowText().c_str());

    if (gbl_Cla.bBiosSend) {
        DEBUG_PRINT(10, "DEBUG[10]: BIOS Send Mode\n");
        PerformTheDesiredActions();
        StartLoadAndSendInBIOSSendMode();
        ExitProgram(0);
    }
    if (gbl_Cla.bBiosRead) {
        DEBUG_PRINT(10, "DEBUG[10]: BIOS Read Mode\n");
        PerformTheDesiredActions();
        StartLoadAndReadInBIOSReadMode();
        ExitProgram(0);
    }

    if (gbl_FlashingMode == Obmx_FLASH_NORMAL) {
        DEBUG_PRINT(2, "Obmx FW in Normal Mode, perform extended actions\n");
        PerformTheDesiredActions();
        // This choice goes before gbl_FlashIt. The call's argument carries just the mode, so
        // gbl_EepromToFlash has to be set ahead of each of the two calls.
        if (gbl_Cla.bFlashBoth) {
            PRINT("Start flash of both EEPROMs with file '%s'\n", gbl_ImageNameOnly);
            gbl_EepromToFlash = 1;
            StartLoadAndFlash(Obmx_FLASH_NORMAL);
            gbl_EepromToFlash = 2;
            StartLoadAndFlash(Obmx_FLASH_NORMAL);
            HandleDisabledServices();
        } else if (gbl_FlashIt == 1) {
            StartLoadAndFlash(Obmx_FLASH_NORMAL);
            HandleDisabledServices();
        }
    } else {
        DEBUG_PRINT(2, "Obmx FW in Emergency Mode, skip extended actions\n");
        // Here gbl_EepromToFlash stays as it was set before, and there is a single write at most.
        if (gbl_FlashIt == 1)
            StartLoadAndFlash(Obmx_FLASH_EMERGENCY);
    }

    if (gbl_Cla.bColdReset) {
        CheckTheSystemObmxNumber();
        IpmiCmd_ColdReset();
        PRINT("IPMI command 'cold reset [18 02]' was initiated\n");
    }
    if (gbl_Cla.bWarmReset) {
        CheckTheSystemObmxNumber();
        IpmiCmd_WarmReset();
        PRINT("IPMI command 'warm reset [18 03]' was initiated\n");
    }
    // A gbl_FlashIt of 99 becomes the exit code; other values end with 0.
    ExitProgram(gbl_FlashIt == 99 ? 99 : 0);
}
