// Preloaded into the server under test: the process gets SIGHUP just before
// its first call that blocks the ending signals (the set of SIGHUP, SIGIO and
// SIGPWR without SIGINT), as if the signal came at that instant.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>

int sigprocmask(int how, const sigset_t* set, sigset_t* old)
{
    static int (*real)(int, const sigset_t*, sigset_t*);
    static int done;
    if (real == 0)
        real = (int (*)(int, const sigset_t*, sigset_t*))dlsym(RTLD_NEXT, "sigprocmask");
    if (!done && how == SIG_BLOCK && set != 0 && sigismember(set, SIGHUP) == 1 && sigismember(set, SIGIO) == 1 &&
        sigismember(set, SIGPWR) == 1 && sigismember(set, SIGINT) == 0) {
        done = 1;
        raise(SIGHUP);
    }
    return real(how, set, old);
}
