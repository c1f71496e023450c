#include "FlobSignals.h"

#include <string.h>

#include "FlobCheckedImage.h"

namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
const int kCount = sizeof kStopSignals / sizeof kStopSignals[0];

bool s_bInstalled = false;
bool s_abHandled[kCount] = {};
struct sigaction s_aOld[kCount];
sigset_t s_StartMask;
sigset_t s_Held;  // the handled signals
volatile sig_atomic_t s_iSignal = 0;
volatile sig_atomic_t s_bFlashing = 0;
bool s_bStopping = false;
int s_iDefer = 0;
// SIGPIPE was at its default action and is ignored while the tool runs.
bool s_bPipeIgnored = false;
struct sigaction s_OldPipe;

void OnStopSignal(int signo)
{
    if (s_bFlashing) {
        // The controller flashes: end now, as the signal's own action would,
        // leaving the controller alone.
        CheckedImageRemove();
        signal(signo, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(signo);
        return;
    }
    if (s_iSignal == 0)
        s_iSignal = signo;
}

}  // namespace

void StopSignalsInstall()
{
    sigprocmask(SIG_BLOCK, nullptr, &s_StartMask);
    sigemptyset(&s_Held);
    for (int i = 0; i < kCount; ++i) {
        if (sigaction(kStopSignals[i], nullptr, &s_aOld[i]) != 0)
            continue;
        // An inherited "ignore" (nohup, a background script) stays.
        if (!(s_aOld[i].sa_flags & SA_SIGINFO) && s_aOld[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnStopSignal;
        sigfillset(&sa.sa_mask);
        if (sigaction(kStopSignals[i], &sa, nullptr) == 0) {
            s_abHandled[i] = true;
            sigaddset(&s_Held, kStopSignals[i]);
        }
    }
    sigprocmask(SIG_BLOCK, &s_Held, nullptr);
    // A reader of the output that has gone (a pipe into a program ended with
    // Ctrl-C) must not end the run before it has switched the services back
    // on: the lines are lost, the run goes on.
    if (sigaction(SIGPIPE, nullptr, &s_OldPipe) == 0 && !(s_OldPipe.sa_flags & SA_SIGINFO) &&
        s_OldPipe.sa_handler == SIG_DFL) {
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        s_bPipeIgnored = sigaction(SIGPIPE, &ignore, nullptr) == 0;
    }
    s_bInstalled = true;
}

namespace {

// A signal held meanwhile is taken by the handler now.
void TakeHeld()
{
    sigset_t pending;
    if (!s_bInstalled || s_iSignal != 0 || s_bFlashing || sigpending(&pending) != 0)
        return;
    bool any = false;
    for (int i = 0; i < kCount; ++i)
        any = any || (s_abHandled[i] && sigismember(&pending, kStopSignals[i]) == 1);
    if (any) {
        sigprocmask(SIG_SETMASK, &s_StartMask, nullptr);
        sigprocmask(SIG_BLOCK, &s_Held, nullptr);
    }
}

}  // namespace

int StopSignalsTake()
{
    if (!s_bInstalled || s_bStopping || s_bFlashing || s_iDefer > 0)
        return 0;
    TakeHeld();
    if (s_iSignal == 0)
        return 0;
    s_bStopping = true;
    return s_iSignal;
}

bool StopSignalsArrived()
{
    TakeHeld();
    return s_iSignal != 0 && !s_bStopping;
}

const char* StopSignalName(int signo)
{
    return signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : signo == SIGHUP ? "SIGHUP" : "?";
}

void StopSignalsDefer() { ++s_iDefer; }

void StopSignalsResume() { --s_iDefer; }

void StopSignalsFlashStarted()
{
    if (!s_bInstalled)
        return;
    s_bFlashing = 1;
    sigprocmask(SIG_SETMASK, &s_StartMask, nullptr);
}

void StopSignalsFlashEnded()
{
    if (!s_bInstalled)
        return;
    sigprocmask(SIG_BLOCK, &s_Held, nullptr);
    s_bFlashing = 0;
}

bool StopSignalsFlashing() { return s_bFlashing != 0; }

void StopSignalsWaitOpen()
{
    if (s_bInstalled && !s_bFlashing)
        sigprocmask(SIG_SETMASK, &s_StartMask, nullptr);
}

void StopSignalsWaitClose()
{
    if (s_bInstalled && !s_bFlashing)
        sigprocmask(SIG_BLOCK, &s_Held, nullptr);
}

bool StopSignalsEndWait() { return s_iSignal != 0 && !s_bStopping && !s_bFlashing && s_iDefer == 0; }

const sigset_t* StopSignalsStartMask() { return s_bInstalled ? &s_StartMask : nullptr; }

bool StopSignalsPipeIgnored() { return s_bInstalled && s_bPipeIgnored; }

void StopSignalsRestore()
{
    if (!s_bInstalled)
        return;
    // A signal still held is taken by the handler, not by its default action.
    sigprocmask(SIG_SETMASK, &s_StartMask, nullptr);
    for (int i = 0; i < kCount; ++i)
        if (s_abHandled[i])
            sigaction(kStopSignals[i], &s_aOld[i], nullptr);
    if (s_bPipeIgnored)
        sigaction(SIGPIPE, &s_OldPipe, nullptr);
    s_bPipeIgnored = false;
    s_bInstalled = false;
}
