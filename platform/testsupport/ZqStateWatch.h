// Watching a state word and a pid word that another process publishes in
// shared memory, one after the other and without a lock (a server's broadcast
// record): the state is set before the pid when a client is taken and the pid
// cleared before the state when it is let go, so a reader may see the new
// state beside the old pid for a moment.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zqtest {

struct StatePid {
    int32_t nState = 0;
    int32_t nPid = 0;
    bool operator==(const StatePid& o) const { return nState == o.nState && nPid == o.nPid; }
    bool operator!=(const StatePid& o) const { return !(*this == o); }
};

// One steady reading: true when the state read the same before and after the
// pid (else the writer was between the two words and the caller reads again).
inline bool StatePidRead(const volatile int32_t& nState, const volatile int32_t& nPid, StatePid& sample)
{
    const int32_t nBefore = nState;
    const int32_t nPidRead = nPid;
    if (nState != nBefore)
        return false;
    sample.nState = nBefore;
    sample.nPid = nPidRead;
    return true;
}

// The steady samples, one per change, until fStop() is true and the state is
// not nHeldState, or the bound has passed (bTimedOut then). fStop is asked
// before each sample, so a sample taken after it turned true is the last word.
inline std::vector<StatePid> StatePidWatch(const volatile int32_t& nState, const volatile int32_t& nPid,
                                           int32_t nHeldState, const std::function<bool()>& fStop,
                                           std::chrono::milliseconds bound, bool& bTimedOut)
{
    std::vector<StatePid> seen;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bTimedOut = false;
    for (;;) {
        const bool bStopped = fStop();
        StatePid s;
        if (StatePidRead(nState, nPid, s)) {
            if (seen.empty() || seen.back() != s)
                seen.push_back(s);
            if (bStopped && s.nState != nHeldState)
                return seen;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            bTimedOut = true;
            return seen;
        }
        usleep(2 * 1000);
    }
}

// The samples without the writer's in-between steps: the held state without
// a pid beside the held state with one. A pid that is never set, or one seen
// beside another state, stays.
inline std::vector<StatePid> StatePidSteps(const std::vector<StatePid>& seen, int32_t nHeldState)
{
    std::vector<StatePid> steps;
    for (size_t i = 0; i < seen.size(); ++i) {
        const StatePid& s = seen[i];
        const auto beside = [&](size_t j) { return seen[j].nState == nHeldState && seen[j].nPid != 0; };
        if (s.nState == nHeldState && s.nPid == 0 &&
            ((i > 0 && beside(i - 1)) || (i + 1 < seen.size() && beside(i + 1))))
            continue;
        steps.push_back(s);
    }
    return steps;
}

}  // namespace zqtest
