/*
 * Runs one POSIX thread per object and ends or awaits it through the stored handle. Start builds
 * the attributes, creates the thread and keeps its handle in m_Thread, where 0 means that there is
 * none. Waitable, set at the same time, decides what Kill and WaitForTermination may do: a
 * joinable thread is joined, a detached one can only be cancelled. A successful join clears the
 * handle, so that the same thread is not joined twice. These methods take no lock, so callers must
 * not use one object from several threads at once.
 */
#include "CThread.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include "CDebug.h"

namespace {

// Shortens the handle for the trace lines; two threads can show the same value, so it is not an
// identity.
unsigned Low32(pthread_t thread) { return static_cast<unsigned>(static_cast<uint32_t>(thread)); }

// Asks the kernel whether the calling thread has CAP_SYS_NICE in its effective set; a failed query
// counts as no.
bool HasSysNice()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface returns 64 capability bits in two 32-bit elements, so a single
    // struct would be too small.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The attribute calls accept any valid priority; whether the thread may run
// with it is only decided at creation. Checking here lets a refused priority
// fail at the parameter step.
int RealtimePriorityAllowed(int priority)
{
    if (HasSysNice())
        return 0;
    struct rlimit lim;
    // Without the capability, the soft limit bounds the priority: with a limit of 10, priority 10
    // passes and 11 gives EPERM.
    if (getrlimit(RLIMIT_RTPRIO, &lim) == 0 && static_cast<rlim_t>(priority) <= lim.rlim_cur)
        return 0;
    return EPERM;
}

}  // namespace

// Returns true once the thread exists. Priority 0 leaves scheduling alone; any other value asks
// for SCHED_RR. Each failure after pthread_attr_init destroys the attributes before it returns
// false.
bool CThread::Start(ThreadFunction function, void* argument, int priority, bool suspend, uint32_t stackSize, void*,
                    bool waitable)
{
    JTX_TRACE(
        5, "\nCThread::Start: Start a thread, Prio=%d, Suspend=%d, StackSize=0x%08x, Waitable=%d, KillAliveThread=%d",
        priority, suspend, stackSize, waitable, KillAliveThread);
    // Ends the previous thread before its handle is overwritten. If that one is joinable, this
    // call blocks until its function returns.
    if (KillAliveThread)
        Kill();
    // Assigned only after Kill, which needs the old value to choose between join and cancel for
    // the previous thread.
    Waitable = waitable;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        JTX_TRACE(2, "\npthread_attr_init failed: %d", rc);
        return false;
    }
    JTX_TRACE(4, "\npthread_attr_init: %d", 0);
    // A detached thread frees its resources by itself when it ends, but it can no longer be
    // joined.
    if (!waitable && (rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) != 0) {
        JTX_TRACE(2, "\npthread_attr_setdetachstate failed: %d", rc);
        pthread_attr_destroy(&attr);
        return false;
    }
    JTX_TRACE(2, "\nThreadPrio=%d", priority);
    if (priority != 0) {
        // Without explicit scheduling the new thread inherits the caller's
        // policy and the priority would never take effect.
        if ((rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) != 0 ||
            (rc = pthread_attr_setschedpolicy(&attr, SCHED_RR)) != 0) {
            JTX_TRACE(2, "\npthread_attr_setschedpolicy failed: %d", rc);
            pthread_attr_destroy(&attr);
            return false;
        }
        struct sched_param param;
        if ((rc = pthread_attr_getschedparam(&attr, &param)) != 0) {
            JTX_TRACE(2, "\npthread_attr_getschedparam failed: %d", rc);
            pthread_attr_destroy(&attr);
            return false;
        }
        param.sched_priority = priority;
        // The permission check comes first and skips the attribute call when it fails, so rc holds
        // EPERM for the trace.
        if ((rc = RealtimePriorityAllowed(priority)) != 0 || (rc = pthread_attr_setschedparam(&attr, &param)) != 0) {
            JTX_TRACE(2, "\npthread_attr_setschedparam failed: error=%d priority=%d", rc, priority);
            pthread_attr_destroy(&attr);
            return false;
        }
    }
    pthread_t thread = 0;
    rc = pthread_create(&thread, &attr, function, argument);
    // The attributes are only read during creation, so they can go at once, whether it succeeded
    // or not.
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        JTX_TRACE(2, "\npthread_create failed: %d", rc);
        return false;
    }
    // The new thread may already be running before this store, so its function must not count on
    // m_Thread being set.
    m_Thread = thread;
    JTX_TRACE(2, "\nCThread::Start: thread=0x%08X created, Prio=%d, Waitable=%d, StackSize=0x%x", Low32(thread),
              priority, waitable, stackSize);
    // Offers the processor to other threads; it does not guarantee that the new one has run.
    sched_yield();
    return true;
}

// For a joinable thread this only waits and does not cancel, so the thread's function must come to
// an end by itself. For a detached one it requests cancellation and returns without waiting.
bool CThread::Kill()
{
    JTX_TRACE(1, "\nCThread::Kill: Try to kill the Thread = 0x%08X", Low32(m_Thread));
    if (!m_Thread) {
        JTX_TRACE(1, "\nCThread::Kill: Thread = 0x0%08X doesn't exist !", 0u);
        return false;
    }
    if (Waitable) {
        JTX_TRACE(1, "\nCThread::Kill: Try to join a joinable Thread = 0x%08X", Low32(m_Thread));
        void* result = nullptr;
        int rc = pthread_join(m_Thread, &result);
        if (rc != 0) {
            JTX_TRACE(1, "\nCThread::Kill: ERROR ! ThreadJoin failed, Thread = 0x%08X, Err = 0x%08x", Low32(m_Thread),
                      rc);
            // The handle is kept when the join fails, so a later call can try again.
            return false;
        }
        JTX_TRACE(1, "\nCThread::Kill: a joinable Thread = 0x%08X has terminated, pstat=%p", Low32(m_Thread), result);
        m_Thread = 0;
        return true;
    }
    JTX_TRACE(1, "\nCThread::Kill: Try to kill a non-joinable Thread = 0x0%08X", Low32(m_Thread));
    int policy;
    struct sched_param param;
    // Serves as a test whether the thread is still there; an error is taken to mean that it has
    // ended, which counts as success.
    if (pthread_getschedparam(m_Thread, &policy, &param) != 0) {
        m_Thread = 0;
        return true;
    }
    JTX_TRACE(2, "\nCThread::Kill: Killing a non-joinable thread 0x%08X", Low32(m_Thread));
    // Only a request: by default the thread stops at its next cancellation point, so it may still
    // be running when this method returns true.
    int rc = pthread_cancel(m_Thread);
    if (rc != 0) {
        JTX_TRACE(2, "\nCThread::Kill: unable to cancel a non-joinable thread 0x%08X (err = 0x%08x)", Low32(m_Thread),
                  rc);
        // Unlike after a failed join, the handle is dropped here.
        m_Thread = 0;
        return false;
    }
    JTX_TRACE(2, "\nCThread::Kill: a non-joinable thread 0x%08X cancel invoked", Low32(m_Thread));
    m_Thread = 0;
    return true;
}

// Joins the thread and returns true when it has ended or when there was none. The wait has no
// limit: a timeout other than 0xFFFFFFFF only adds a warning to the trace.
bool CThread::WaitForTermination(uint32_t timeoutMs)
{
    if (!m_Thread) {
        JTX_TRACE(1, "\nCThread::WaitForTermination: Thread = 0x0%08X doesn't exist !", 0u);
        return true;
    }
    if (timeoutMs != 0xFFFFFFFFu)
        JTX_TRACE(1, "\nCThread::WaitForTermination: WARNING: can't wait for Thread = 0x%08X termination with timeout",
                  Low32(m_Thread));
    if (!Waitable) {
        JTX_TRACE(1, "\nCThread::WaitForTermination: WARNING: Can't wait for detached thread 0x%08X", Low32(m_Thread));
        // The handle stays set, so Kill can still be used on the detached thread.
        return false;
    }
    void* result = nullptr;
    int rc = pthread_join(m_Thread, &result);
    if (rc != 0) {
        JTX_TRACE(1, "\nCThread::WaitForTermination: ERROR ! ThreadJoin failed, Thread = 0x%08X, Err = 0x%08x",
                  Low32(m_Thread), rc);
        return false;
    }
    JTX_TRACE(1, "\nCThread::WaitForTermination: a joinable Thread = 0x%08X has terminated, pstat=%p", Low32(m_Thread),
              result);
    m_Thread = 0;
    return true;
}
