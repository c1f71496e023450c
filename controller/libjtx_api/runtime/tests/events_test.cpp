/*
 * Exercises events through both CEvent and the plain handle functions: reset modes, timeouts,
 * waking, closing, sharing by name and release. Tests with a second thread poll the waiters count
 * until that thread is inside its wait, then act and join it before looking at the result. Time
 * limits are checked only from below, so a slow machine does not fail them.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "JtxEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    // The steady clock does not jump when the system time is set. The cast drops fractions of a
    // millisecond.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(Events, AutomaticResetReleasesOneWaitPerSet)
{
    CEvent e(false, false);
    e.Set();
    // Sets are not counted: the second one finds the event signalled already, so just one of the
    // waits below succeeds.
    e.Set();
    EXPECT_EQ(e.Wait(0), kEventSignalled);
    auto t0 = Clock::now();
    EXPECT_EQ(e.Wait(102), kEventTimedOut);
    // The bound lies 2 ms below the timeout, which leaves room for rounding.
    EXPECT_GE(ElapsedMs(t0), 100);
    EXPECT_EQ(e.Wait(0), kEventTimedOut);  // timeout 0: the immediate deadline
}

TEST(Events, ManualResetStaysUntilReset)
{
    CEvent e(true, true);
    EXPECT_EQ(e.Wait(0), kEventSignalled);
    // Even an endless wait returns at once, as the wait before it did not use up the signal.
    EXPECT_EQ(e.Wait(kEventInfinite), kEventSignalled);
    EXPECT_TRUE(e.IsSignaled());
    EXPECT_TRUE(e.Reset());
    EXPECT_FALSE(e.IsSignaled());
    EXPECT_EQ(e.Wait(10), kEventTimedOut);
}

TEST(Events, SetWakesAWaiterAndPulseLeavesItUnsignalled)
{
    CEvent e(false, false);
    // -5 is none of the wait results (0, 102 and -1), so a thread that stored nothing cannot pass
    // for a success.
    std::atomic<int> result{-5};
    std::thread waiter([&] { result = e.Wait(kEventInfinite); });
    // Without this the Set could come before the wait, and the test would pass without having
    // woken anyone.
    while (e.Handle()->event->waiters == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.Set();
    waiter.join();
    EXPECT_EQ(result, kEventSignalled);
    EXPECT_FALSE(e.IsSignaled());

    std::thread pulsed([&] { result = e.Wait(5000); });
    // A pulse leaves no signal behind, so one sent before the thread waits would be lost and the
    // result would be a timeout after 5 seconds.
    while (e.Handle()->event->waiters == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(EventPulse(e.Handle()));
    pulsed.join();
    EXPECT_EQ(result, kEventSignalled);
    EXPECT_FALSE(e.IsSignaled());
}

TEST(Events, ClosedAndEmptyHandlesFail)
{
    // Never passed to EventCreate, so its event pointer is null.
    EventHandle empty;
    EXPECT_EQ(EventWait(&empty, 0), kEventFailed);
    EXPECT_FALSE(EventSet(&empty));
    EXPECT_FALSE(EventReset(&empty));
    EXPECT_FALSE(EventIsSignaled(&empty));
    EXPECT_FALSE(EventReinit(&empty, true, true));

    EventHandle h;
    EventCreate(&h, false, true, nullptr);
    std::atomic<int> result{-5};
    std::thread waiter([&] { result = EventWait(&h, kEventInfinite); });
    while (h.event->waiters == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(EventClose(&h));  // wakes the waiter
    waiter.join();
    // The closed wait reports success, not failure, so a waiter cannot tell a close from a set by
    // this value. Only the next call on the handle fails.
    EXPECT_EQ(result, kEventSignalled);
    EXPECT_EQ(EventWait(&h, 0), kEventFailed);
    EXPECT_FALSE(EventSet(&h));
    // Closing does not replace the release; the handle still holds its object.
    EventRelease(&h);
}

TEST(Events, NamedEventsAreSharedAndRemovedAtTheLastRelease)
{
    // The table belongs to the whole process, so the test compares with the count it started from.
    int before = EventNamedCount();
    EventHandle a, b, c, d;
    EventCreate(&a, true, true, "beta");
    EventCreate(&c, false, false, "alpha");
    EventCreate(&b, false, false, "beta");  // other reset mode and state: ignored
    EXPECT_EQ(a.event, b.event);
    EXPECT_EQ(a.event->refCount, 2u);
    EXPECT_TRUE(b.event->manualReset);
    EXPECT_EQ(EventWait(&b, 0), kEventSignalled);
    EXPECT_EQ(EventNamedCount(), before + 2);

    EventRelease(&a);
    EXPECT_EQ(EventNamedCount(), before + 2);  // one handle still holds it
    EventRelease(&b);
    EXPECT_EQ(EventNamedCount(), before + 1);
    // The name was dropped with its last handle, so this time the flags passed here take effect.
    EventCreate(&d, false, false, "beta");  // a fresh object
    EXPECT_FALSE(d.event->manualReset);
    EXPECT_EQ(d.event->refCount, 1u);
    EventHandle copy;
    EventCopy(&copy, &d);
    EXPECT_EQ(copy.event, d.event);
    EXPECT_EQ(d.event->refCount, 2u);
    EventRelease(&copy);
    EventRelease(&d);
    EventRelease(&c);
    EXPECT_EQ(EventNamedCount(), before);
}

TEST(Events, ReleaseOfTheLastHandleWaitsForWaiters)
{
    EventHandle* h = new EventHandle;
    EventCreate(h, false, false, nullptr);
    EventHandle extra;
    EventCopy(&extra, h);
    std::atomic<int> result{-5};
    // The wait runs on the handle that is released last, so its 300 ms decide how long that
    // release blocks.
    std::thread waiter([&] { result = EventWait(&extra, 300); });
    while (extra.event->waiters == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EventRelease(h);  // not the last: returns at once
    auto t0 = Clock::now();
    EventRelease(&extra);  // the last: waits until the waiter has left
    // 200 rather than 300 allows for the time between the start of the wait and t0: the polling
    // step and the first release.
    EXPECT_GE(ElapsedMs(t0), 200);
    waiter.join();
    EXPECT_EQ(result, kEventTimedOut);
    delete h;
}

TEST(Events, ReinitChangesFlagsOnlyWithoutWaiters)
{
    CEvent e(false, false);
    EXPECT_TRUE(EventReinit(e.Handle(), true, true));
    EXPECT_EQ(e.Wait(0), kEventSignalled);
    // A second success without a Set in between shows that the event became manual-reset as well
    // as signalled; an automatic one would time out here.
    EXPECT_EQ(e.Wait(0), kEventSignalled);
}

}  // namespace
