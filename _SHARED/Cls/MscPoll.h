// Waiting for a condition that nothing signals: a look every 10 ms.
#pragma once

#include <time.h>

// Milliseconds of the monotonic clock.
inline long long MscMonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Asks fnReady at once and then every 10 ms until it says true (true) or
// ulTimeoutMs of the monotonic clock have passed since the call (false, after
// a last ask). System calls only: with such an fnReady a signal handler may
// wait with it.
template <typename F>
bool MscPollEvery10Ms(unsigned long ulTimeoutMs, F fnReady)
{
    const long long llEnd = MscMonotonicMs() + static_cast<long long>(ulTimeoutMs);
    for (;;) {
        if (fnReady())
            return true;
        if (MscMonotonicMs() >= llEnd)
            return false;
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
