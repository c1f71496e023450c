/* Preload that shortens waits: sleeps are divided by the factor in ZQ_TIMEWARP
 * (default 1), select/poll time-outs by the one in ZQ_TIMEWARP_IO (default 1:
 * not shortened). A select or poll time-out is a wait for a peer's reply, and a
 * machine loaded to three times its processors answers later than a reply wait
 * divided by the sleep factor (bmcprobe's 20-s LAN wait becomes 100 ms at 200),
 * so that a slow peer would be taken for one that never answers. Only a test of
 * the time-out itself (a peer that stays silent on purpose) sets
 * ZQ_TIMEWARP_IO. Clocks are left as they are. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static long FactorOf(const char* pszName, long lDefault)
{
    const char* p = getenv(pszName);
    long l = p != NULL ? strtol(p, NULL, 10) : lDefault;
    return l > 0 ? l : 1;
}

static long Factor(void)
{
    static long s_lFactor = 0;
    if (s_lFactor == 0)
        s_lFactor = FactorOf("ZQ_TIMEWARP", 1);
    return s_lFactor;
}

static long IoFactor(void)
{
    static long s_lFactor = 0;
    if (s_lFactor == 0)
        s_lFactor = FactorOf("ZQ_TIMEWARP_IO", 1);
    return s_lFactor;
}

static struct timespec WarpSpec(const struct timespec* ts)
{
    long long ns = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec;
    ns /= Factor();
    struct timespec r = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    return r;
}

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    static int (*s_real)(const struct timespec*, struct timespec*);
    if (s_real == NULL)
        s_real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    if (req == NULL)
        return s_real(req, rem);
    struct timespec w = WarpSpec(req);
    int r = s_real(&w, NULL);
    if (rem != NULL) {
        rem->tv_sec = 0;
        rem->tv_nsec = 0;
    }
    return r;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem)
{
    static int (*s_real)(clockid_t, int, const struct timespec*, struct timespec*);
    if (s_real == NULL)
        s_real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT,
                                                                                       "clock_nanosleep");
    if (req == NULL || (flags & TIMER_ABSTIME))
        return s_real(clock, flags, req, rem);
    struct timespec w = WarpSpec(req);
    return s_real(clock, flags, &w, NULL);
}

int usleep(useconds_t usec)
{
    struct timespec ts = {(time_t)(usec / 1000000), (long)(usec % 1000000) * 1000};
    return nanosleep(&ts, NULL);
}

unsigned int sleep(unsigned int seconds)
{
    struct timespec ts = {(time_t)seconds, 0};
    nanosleep(&ts, NULL);
    return 0;
}

int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv)
{
    static int (*s_real)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    if (s_real == NULL)
        s_real = (int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*))dlsym(RTLD_NEXT, "select");
    if (tv == NULL)
        return s_real(nfds, r, w, e, tv);
    long long us = ((long long)tv->tv_sec * 1000000LL + tv->tv_usec) / IoFactor();
    struct timeval t = {(time_t)(us / 1000000LL), (suseconds_t)(us % 1000000LL)};
    return s_real(nfds, r, w, e, &t);
}

int poll(struct pollfd* fds, nfds_t n, int timeout)
{
    static int (*s_real)(struct pollfd*, nfds_t, int);
    if (s_real == NULL)
        s_real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    if (timeout > 0) {
        timeout = (int)(timeout / IoFactor());
        if (timeout == 0)
            timeout = 1;
    }
    return s_real(fds, n, timeout);
}
