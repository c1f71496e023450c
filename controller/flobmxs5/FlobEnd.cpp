// The one way out of a run: every end (the normal end, an error, a stop
// signal) passes through ExitProgram, which gives back what the run changed.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "Flob.h"
#include "FlobCheckedImage.h"
#include "FlobSignals.h"
#include "JTX_API.h"

namespace {

bool s_bEnding = false;

}  // namespace

void ErrorAndExit(int code, const char* format, ...)
{
    char text[FLOB_TEXT_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrorAndNoExit(code, "%s", text);
    if (!gbl_NoExitOnError)
        ExitProgram(code);
}

void EndIfStopped()
{
    if (s_bEnding)
        return;
    if (int signo = StopSignalsTake()) {
        ErrorAndNoExit(128 + signo, "ERROR: Program stopped by signal %s\n", StopSignalName(signo));
        ExitProgram(128 + signo);
    }
}

void ExitProgram(int code)
{
    if (!s_bEnding) {
        // A run that was asked to stop does not end as a success.
        if (code == 0 || code == 99)
            EndIfStopped();
        s_bEnding = true;
        // What this run switched off on the controller is switched on again,
        // unless the controller flashes.
        if (!StopSignalsFlashing()) {
            TakeUnconfirmedSwitchOffs();
            if (ServicesSwitchedOffByRun())
                HandleDisabledServices();
        }
    }
    const char* word = "ERROR";
    if (code == 0)
        word = "No error, program successfully terminated";
    else if (code == 99)
        word = "No flash because EEPROM firmware is actual";
    else if (code == 55 || code == 56)
        word = "STATUS";
    if (gbl_JtxIsConnected) {
        DEBUG_PRINT(10, "DEBUG[10]: Disconnecting from JTX ...\n");
        if (!gbl_Cla.bEmulation)
            JTX_Disconnect();
        gbl_JtxIsConnected = false;
    }
    PRINT("Program ended with return value %d (%s)\n", code, word);
    DEBUG_PRINT(10, "DEBUG[10]: Exit time: %s\n", NowText().c_str());
    CloseLogFiles();
    CheckedImageRemove();
    StopSignalsRestore();
    if (gbl_UserEntryNecessary && gbl_ConsoleOutput) {
        PRINT("\n%s", "Press any key to exit...");
        getchar();
    }
    free(gbl_BiosFilePath);
    gbl_BiosFilePath = nullptr;
    exit(code);
}

void SleepSeconds(unsigned seconds)
{
    StopSignalsWaitOpen();
    // A second at a time: a signal taken just before a sleep began, which
    // does not interrupt it, ends the wait within a second.
    for (unsigned i = 0; i < seconds && !StopSignalsEndWait(); ++i) {
        struct timespec ts = {1, 0};
        while (!StopSignalsEndWait() && nanosleep(&ts, &ts) != 0) {}
    }
    StopSignalsWaitClose();
    EndIfStopped();
}
