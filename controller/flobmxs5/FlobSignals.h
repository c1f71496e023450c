// SIGTERM, SIGINT and SIGHUP. Held (blocked) while the tool talks to the
// controller, taken in its waits; before the flash has started a stop signal
// switches back on what the run switched off and ends the run with 128 plus
// the signal number; once the controller flashes, it ends the tool at once
// without touching the controller. Signals ignored or blocked at the start
// stay so. SIGPIPE found at its default action is ignored while the tool runs.
#pragma once

#include <signal.h>

void StopSignalsInstall();
// Acts on a stop signal taken so far (does not return then).
void StopSignalsCheck();
// The controller flashes from now on / no longer.
void StopSignalsFlashStarted();
void StopSignalsFlashEnded();
// A wait: the stop signals are taken while it lasts; false when one ends it.
void StopSignalsWaitOpen();
void StopSignalsWaitClose();
bool StopSignalsEndWait();
// The mask found at the start, for children.
const sigset_t* StopSignalsStartMask();
// SIGPIPE is ignored while the tool runs though it was at its default action
// at the start: children get the default back.
bool StopSignalsPipeIgnored();
// Gives back the actions and the mask found at the start.
void StopSignalsRestore();
