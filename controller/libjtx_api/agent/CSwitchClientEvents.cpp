// The event channel of CSwitchClient and its thread.
#include "CSwitchClient.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "CDebug.h"

namespace {

// In seconds, so 20 minutes unless the environment says otherwise.
const uint32_t kDefaultServiceWait = 1200;
// Serves both as the poll time-out and as the amount added to the time waited; the two must stay
// equal for the limit to hold.
const uint32_t kServiceCheckPeriod = 2;
// The event thread never reads these bytes; it ends because its end of the pair becomes readable.
const char kWakeToken[4] = {'W', 'A', 'K', 'E'};
const int kEventThreadPriority = 63;
const uint32_t kEventThreadStack = 0x100000;
// 10 checks of 500 ms give the thread about 5 seconds to end.
const int kStopChecks = 10;
const unsigned kStopCheckMs = 500;

void SleepMs(unsigned ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// The descriptor fields are shared between the event thread and the thread that enables or
// disables events, hence the atomic access.
int LoadFd(const int& fd) { return __atomic_load_n(&fd, __ATOMIC_SEQ_CST); }

void StoreFd(int& fd, int value) { __atomic_store_n(&fd, value, __ATOMIC_SEQ_CST); }

uint32_t ServiceWaitLimit()
{
    const char* text = getenv("LF_MAXWAIT_FOR_ORVD");
    if (!text || !*text)
        return kDefaultServiceWait;
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    // The whole text must be a number: "90s" fails on the rest after 90. A leading minus is
    // refused because strtoul would wrap it to a huge value.
    if (*end != '\0' || errno != 0 || text[0] == '-' || value > 0xFFFFFFFFul) {
        JTX_TRACE(1, "\nCSwitchClient (Events): ## WARNING! LF_MAXWAIT_FOR_ORVD \"%s\" is no number, waiting %u s",
                  text, kDefaultServiceWait);
        return kDefaultServiceWait;
    }
    return static_cast<uint32_t>(value);
}

// Waits up to the seconds for the descriptor to become readable: 1 readable,
// 0 time-out, -1 error.
int WaitReadable(int fd, uint32_t seconds)
{
    // A negative descriptor makes the set empty, and poll then simply sleeps for the time given.
    struct pollfd p = {fd, POLLIN, 0};
    int rc = poll(&p, fd >= 0 ? 1 : 0, static_cast<int>(seconds * 1000));
    // An interrupted wait is reported as a time-out, so it can be shorter than asked.
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    return rc > 0 ? 1 : 0;
}

}  // namespace

bool CSwitchClient::WaitForServiceAvailable(int terminationFd)
{
    if (!IsServiceInstalled(ORVD_PROGRAM))
        return false;
    const uint32_t limit = ServiceWaitLimit();
    uint32_t waited = 0;
    for (;;) {
        waited += kServiceCheckPeriod;
        // Time is counted before it is spent. With a limit of 5 the count goes 2, 4, 6, so there
        // are two waits before giving up; with 0 it fails at once.
        if (waited > limit) {
            JTX_TRACE(1, "\nCSwitchClient (Events): ## ERROR! orvd not back within %u s", limit);
            return false;
        }
        for (;;) {
            // This is both the pause between checks and the watch for a stop request; an error
            // ends the wait as well.
            int rc = WaitReadable(terminationFd, kServiceCheckPeriod);
            if (rc != 0) {
                JTX_TRACE(2, "\nCSwitchClient (Events): wait for orvd ended (%s)", rc > 0 ? "termination" : "error");
                return false;
            }
            struct stat st;
            // A live pid file is not enough, since the daemon may not have created its request
            // socket yet.
            if (!IsServiceRunning(ORVD_PROGRAM) || stat(ORVD_REQUEST_SOCKET, &st) != 0)
                break;
            // Only a trial connection, closed again; the caller registers for events itself.
            int fd = AgentSocketConnect(ORVD_EVENT_SOCKET);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            // -1 means that no socket could be made, so the outer loop starts over and adds the
            // time. After a refused connection this loop goes on and adds it below.
            if (fd == -1)
                break;
            waited += kServiceCheckPeriod;
            if (waited > limit)
                return false;
        }
    }
}

bool CSwitchClient::EnableEvents(bool on)
{
    std::lock_guard<std::mutex> lock(m_EventsMutex);
    if (on)
        return JsonEnableEvents();
    JsonDisableEvents();
    return true;
}

bool CSwitchClient::JsonEnableEvents()
{
    // Enabling twice is harmless: the second call leaves thread and channel as they are.
    if (m_bEventsEnabled)
        return true;
    // A socket pair: waking a thread that has already left writes into a
    // closed end without a signal.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        JTX_TRACE(1, "\nCSwitchClient (Events): ## ERROR! no termination pipe: %s", strerror(errno));
        return false;
    }
    StoreFd(m_PipeFds[0], pair[0]);
    StoreFd(m_PipeFds[1], pair[1]);
    {
        std::lock_guard<std::recursive_mutex> lock(m_AttachMutex);
        m_EventAppName = m_AppName;
    }
    // Registered before the thread starts, so that its first poll already finds a channel.
    int fd = JsonRegisterForEvents(m_EventAppName.c_str());
    if (fd < 0) {
        ClosePipe();
        return false;
    }
    StoreFd(m_FdEventChannel, fd);
    // The thread object of an earlier run that ended on its own.
    if (m_EventThread.m_Thread && !EventThreadRunning())
        m_EventThread.Kill();
    // Set here and not just in the thread, so that a stop right after Start sees it as running. A
    // failed start takes it back.
    __atomic_store_n(&m_bThreadRunning, 1, __ATOMIC_SEQ_CST);
    if (!m_EventThread.Start(Thread_EventMain, this, kEventThreadPriority, false, kEventThreadStack, nullptr, true)) {
        __atomic_store_n(&m_bThreadRunning, 0, __ATOMIC_SEQ_CST);
        JTX_TRACE(1, "\nCSwitchClient (Events): ## ERROR! event thread not started");
        ClosePipe();
        CloseDescriptor(m_FdEventChannel);
        return false;
    }
    // Set last, so that each failure above leaves events disabled with pair and channel closed.
    m_bEventsEnabled = 1;
    return true;
}

void CSwitchClient::JsonDisableEvents()
{
    // Callers hold m_EventsMutex. The order matters: wake the thread, wait for it to end, and only
    // then close what it polls.
    if (!m_bEventsEnabled)
        return;
    int wake = LoadFd(m_PipeFds[1]);
    if (wake >= 0 && send(wake, kWakeToken, sizeof kWakeToken, MSG_NOSIGNAL) != sizeof kWakeToken)
        JTX_TRACE(2, "\nCSwitchClient (Events): termination token not written: %s", strerror(errno));
    SleepMs(30);
    for (int i = 0; i < kStopChecks && EventThreadRunning(); ++i)
        SleepMs(kStopCheckMs);
    SleepMs(30);
    // Kill is called only after the thread has cleared its flag, to clear away the thread object
    // of a finished run.
    if (!EventThreadRunning() && m_EventThread.m_Thread)
        m_EventThread.Kill();
    else if (EventThreadRunning())
        JTX_TRACE(1, "\nCSwitchClient (Events): ## ERROR! event thread did not end");
    // May already be -1 when the thread lost the channel and could not register again.
    int fd = __atomic_exchange_n(&m_FdEventChannel, -1, __ATOMIC_SEQ_CST);
    JsonUnregisterForEvents(fd);
    ClosePipe();
    m_bEventsEnabled = 0;
}

void* CSwitchClient::Thread_EventMain(void* client)
{
    if (!client) {
        JTX_TRACE(1, "\nThread_EventMain    : ## ERROR! no client");
        return nullptr;
    }
    static_cast<CSwitchClient*>(client)->EventMain();
    return nullptr;
}

bool CSwitchClient::ReregisterForEvents()
{
    // Uses the name stored when events were enabled, so the event thread need not take
    // m_AttachMutex.
    int fd = JsonRegisterForEvents(m_EventAppName.c_str());
    // A failure is stored too, as a negative descriptor; EventMain then leaves its loop.
    StoreFd(m_FdEventChannel, fd);
    JTX_TRACE(2, "\nCSwitchClient (Events): re-registered for events (descriptor %d)", fd);
    return fd >= 0;
}

void CSwitchClient::DispatchEvent(TkmpMessage& message)
{
    if (Debug.m_bOn) {
        const uint32_t i = message.m_u32CommandIndex;
        uint32_t status = message.GetUIntMember(i, TKMP_KEY_ST, kTkmpMissingStatus);
        int type = message.GetDataType(i);
        // Numbers and booleans count as data whatever the status; other types need a success
        // status and a size above 0.
        bool hasData = (TkmpStatusIsSuccess(status) && message.GetDataSize(i) != 0) || type == TKMP_DATA_NUMBER ||
                       type == TKMP_DATA_TRUE || type == TKMP_DATA_FALSE;
        Debug.Trace(3, "EVENT OC=%04X, OE=%04X, Cab=%02X, OId=%04X, Status=%04X, HasReplyData=%d\n",
                    message.GetUIntMember(i, TKMP_KEY_OC, 0) & 0xFFFF,
                    message.GetUIntMember(i, TKMP_KEY_OE, 0) & 0xFFFF, message.GetUIntMember(i, TKMP_KEY_CA, 0) & 0xFF,
                    message.GetUIntMember(i, TKMP_KEY_OI, 0), status, hasData ? 1 : 0);
    }
    {
        RecursiveLockGuard guard(&m_CallbackLock);
        // By key, so that a callback may unregister itself or others.
        auto it = m_CallbackMap.begin();
        while (it != m_CallbackMap.end()) {
            // Copied before the call, because the callback may erase its own entry and make the
            // iterator invalid.
            TkmpEventCallback callback = it->first;
            callback(message, it->second);
            // Finds the next larger key still in the map: with A < B < C, when A unregisters B, C
            // is called next. An entry added below the current key is first called for the next
            // event.
            it = m_CallbackMap.upper_bound(callback);
        }
    }
    // Called after the callback lock is released.
    OnEvent(message);
}

void CSwitchClient::EventMain()
{
    __atomic_store_n(&m_bThreadRunning, 1, __ATOMIC_SEQ_CST);
    // Read once, because this thread closes that end itself when it leaves.
    const int termination = LoadFd(m_PipeFds[0]);
    for (;;) {
        // Read again on each turn, since a reopen or a new registration replaces the descriptor.
        const int channel = LoadFd(m_FdEventChannel);
        struct pollfd p[2] = {{termination, POLLIN, 0}, {channel, POLLIN | POLLPRI, 0}};
        // Waits without a time-out; the stop token is what ends an idle thread.
        int rc = poll(p, 2, -1);
        if (rc == 0)
            continue;
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            JTX_TRACE(1, "\nThread_EventMain    : ## ERROR! poll failed: %s", strerror(errno));
            break;
        }
        // Checked before the channel, so a stop request wins over waiting events. A hang-up of the
        // other end counts as well.
        if (p[0].revents)
            break;
        // POLLHUP is not in this mask, so an ended connection without these flags goes on to
        // GetEventJson.
        if (p[1].revents & (POLLPRI | POLLERR | POLLNVAL)) {
            CloseDescriptor(m_FdEventChannel);
            // The order is needed: registering makes sense only once the daemon accepts
            // connections again.
            if (!IsServiceInstalled(ORVD_PROGRAM) || !WaitForServiceAvailable(termination) || !ReregisterForEvents())
                break;
            continue;
        }
        if (!p[1].revents)
            continue;
        TkmpMessage message;
        int fd = GetEventJson(message, channel, m_EventAppName.c_str());
        if (fd < 0) {
            JTX_TRACE(1, "\nThread_EventMain    : JsonGetEvent failed");
            // GetEventJson has closed the channel.
            StoreFd(m_FdEventChannel, -1);
            if (!WaitForServiceAvailable(termination) || !ReregisterForEvents())
                break;
            continue;
        }
        // Another descriptor means that the channel was reopened, so no event is dispatched and
        // polling resumes on the new one.
        if (fd != channel) {
            StoreFd(m_FdEventChannel, fd);
            continue;
        }
        DispatchEvent(message);
    }
    CloseDescriptor(m_PipeFds[0]);
    // Must stay last: once it reads 0, JsonDisableEvents may clear away the thread and close the
    // rest.
    __atomic_store_n(&m_bThreadRunning, 0, __ATOMIC_SEQ_CST);
}
