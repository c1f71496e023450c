/*
 * Exercises the recursive lock and the thread wrapper with real threads, using short sleeps to let
 * the other side reach a known point. Waitable and detached threads are covered separately because
 * Start, Kill and WaitForTermination treat them differently. The last test gives up its privileges
 * for good, so it does so through InChild and reads the trace file afterwards to see which step of
 * the start failed.
 */
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CThread.h"
#include "JtxTestSupport.h"
#include "RecursiveLock.h"

namespace {

TEST(RecursiveLock, OwnerDepthAndForeignRelease)
{
    RecursiveLock lock;
    RecursiveLockCreate(&lock);
    ASSERT_TRUE(lock.usable);
    RecursiveLockAcquire(&lock);
    RecursiveLockAcquire(&lock);
    RecursiveLockRelease(&lock);
    // Two acquires and one release leave a depth of 1, so this thread still owns the lock.
    EXPECT_EQ(lock.depth, 1);
    EXPECT_EQ(lock.owner, static_cast<uint64_t>(pthread_self()));

    std::atomic<bool> got{false};
    std::thread other([&] {
        // If this release counted, the depth would fall from 1 to 0 and the acquire below would
        // succeed while the main thread still believes it holds the lock.
        RecursiveLockRelease(&lock);  // not the owner: ignored
        RecursiveLockAcquire(&lock);  // blocks until the owner lets go
        got = true;
        RecursiveLockRelease(&lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    EXPECT_EQ(lock.depth, 1);
    RecursiveLockRelease(&lock);
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(lock.owner, 0u);
    RecursiveLockDestroy(&lock);
}

TEST(RecursiveLock, UnusableLockDoesNothing)
{
    RecursiveLock lock;
    RecursiveLockCreate(&lock);
    RecursiveLockDestroy(&lock);
    // The mutex is already destroyed here, so the calls below must return on this flag before
    // touching it.
    lock.usable = 0;
    RecursiveLockAcquire(&lock);
    EXPECT_EQ(lock.depth, 0);
    EXPECT_EQ(lock.owner, 0u);
    RecursiveLockRelease(&lock);
    RecursiveLockReleaseAll(&lock);
}

// Shared between the test and its threads, hence atomic; the test resets both before use.
std::atomic<int> g_release{0};
std::atomic<int> g_runs{0};

void* WaitForRelease(void*)
{
    while (!g_release)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++g_runs;
    return reinterpret_cast<void*>(7);
}

TEST(CThread, StartJoinsTheAliveWaitableThreadFirst)
{
    g_release = 0;
    g_runs = 0;
    CThread t;
    ASSERT_TRUE(t.Start(WaitForRelease, nullptr, 0, false, 0, nullptr, true));
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_release = 1;
    });
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.Start(WaitForRelease, nullptr, 0, false, 0, nullptr, true));
    // The first thread ends only after the releaser's 200 ms, so a second Start that did not join
    // it would return at once. The bound is 150 because the releaser may begin its sleep before
    // the clock is read.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
    // The second thread may already have finished too, since g_release stays 1.
    EXPECT_GE(g_runs, 1);
    EXPECT_TRUE(t.Kill());
    EXPECT_EQ(t.m_Thread, 0u);
    EXPECT_EQ(g_runs, 2);
    EXPECT_FALSE(t.Kill());  // nothing recorded
    EXPECT_TRUE(t.WaitForTermination(0xFFFFFFFFu));
    releaser.join();
}

void* EndAtOnce(void*) { return nullptr; }

void* Forever(void*)
{
    // pause is a cancellation point, so a cancel request can end this otherwise endless thread.
    for (;;)
        pause();
    return nullptr;
}

TEST(CThread, DetachedThreadsEndedOrCancelled)
{
    CThread t;
    ASSERT_TRUE(t.Start(EndAtOnce, nullptr, 0, false, 0, nullptr, false));
    // Gives the detached thread time to end, so that Kill meets a thread that is already gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(t.Kill());
    EXPECT_EQ(t.m_Thread, 0u);

    ASSERT_TRUE(t.Start(Forever, nullptr, 0, false, 0, nullptr, false));
    EXPECT_FALSE(t.WaitForTermination(0xFFFFFFFFu));  // detached: cannot wait
    EXPECT_TRUE(t.Kill());
    EXPECT_EQ(t.m_Thread, 0u);
}

void* ReportPolicy(void* out)
{
    int policy;
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    *static_cast<int*>(out) = policy == SCHED_RR ? param.sched_priority : -1;
    return nullptr;
}

TEST(CThread, PriorityTakesEffect)
{
    // Neither a priority nor -1, so a thread that never ran would be noticed.
    int seen = -2;
    CThread t;
    ASSERT_TRUE(t.Start(ReportPolicy, &seen, 63, false, 0, nullptr, true));
    // Kill joins the waitable thread, which makes it sound to read seen afterwards.
    ASSERT_TRUE(t.Kill());
    EXPECT_EQ(seen, 63);

    ASSERT_TRUE(t.Start(ReportPolicy, &seen, 0, false, 0, nullptr, true));
    ASSERT_TRUE(t.Kill());
    EXPECT_EQ(seen, -1);  // priority 0: the caller's ordinary policy
}

// An unprivileged process may not use round-robin priorities: the start fails
// at the parameter step with its trace.
TEST(CThread, RefusedPriorityFailsAtSetschedparam)
{
    zqtest::TempDir dir("jtxthr");
    ASSERT_TRUE(dir.Valid());
    // The child writes its trace here after switching to user 65534, which does not own the
    // folder.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string log = dir / "log.jtx_api";
    int rc = jtxtest::InChild([&] {
        setenv("LF_LOG_RINGBUF_DIR", dir.c_str(), 1);
        setenv("LF_LOG_DEBUG_LEVEL", "5", 1);
        setenv("TraceFileLimit", "1", 1);
        setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
        rlimit none = {0, 0};
        // The group must change before the user, because setgid needs the privilege that setuid
        // gives up. The zero limit closes the other way to a real-time priority. The distinct
        // return values 10, 11 and 12 tell which step went wrong.
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        if (!Debug.Init("JTX_API") || !Debug.IsOn())
            return 11;
        CThread t;
        bool started = t.Start(EndAtOnce, nullptr, 63, false, 0, nullptr, true);
        return started ? 12 : 0;
    });
    EXPECT_EQ(rc, 0);
    std::string ring = zqtest::FileText(dir / "log.jtx_api_a");
    EXPECT_NE(ring.find("pthread_attr_setschedparam failed: error=1 priority=63"), std::string::npos);
    EXPECT_EQ(ring.find("pthread_create failed"), std::string::npos);
    (void)log;
}

}  // namespace
