// SIGTERM, SIGINT and SIGHUP. Held (blocked) while the tool talks to the
// controller, taken in its waits; the run acts on a stop signal by its one
// way out (ExitProgram). Once the controller flashes, a stop signal ends the
// tool at once without touching the controller, until the controller reports
// that the flash ended. Signals ignored or blocked at the start stay so.
// SIGPIPE found at its default action is ignored while the tool runs.
#pragma once

#include <signal.h>

void StopSignalsInstall();
// The stop signal to act on now, marked as acted on (later calls give 0);
// 0 when none came, while the controller flashes or while the stop waits
// (StopSignalsDefer).
int StopSignalsTake();
// A stop signal came that was not yet acted on.
bool StopSignalsArrived();
const char* StopSignalName(int signo);
// While a switch-back of the services runs, a stop signal waits (nests).
void StopSignalsDefer();
void StopSignalsResume();
// The controller flashes from now on / no longer (it reported the end).
void StopSignalsFlashStarted();
void StopSignalsFlashEnded();
bool StopSignalsFlashing();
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
