// Event objects on a condition variable with the monotonic clock: automatic
// or manual reset, optionally shared under a name.
#pragma once

#include <pthread.h>
#include <stdint.h>

// Shared by each handle that refers to it; refCount says how many do. Two EventCreate calls under
// one name give 2, and so does an EventCopy of a sole handle.
struct EventObject {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    uint32_t refCount;
    uint8_t manualReset;
    uint8_t signalled;
    char* name;
    uint32_t waiters;
    pthread_condattr_t conditionAttributes;
};

struct EventHandle {
    // Null until EventCreate fills it in, which is how a handle that was never created is told
    // apart.
    EventObject* event = nullptr;
    uint8_t closed = 0;
};

// Success is 0, so compare a wait result with these names: a plain truth test would take a timeout
// or a failure for success.
const int kEventSignalled = 0;
const int kEventTimedOut = 102;
const int kEventFailed = -1;
// The largest uint32_t is taken for "no limit"; finite timeouts end one millisecond below it, at
// about 49.7 days.
const uint32_t kEventInfinite = 0xFFFFFFFFu;

void EventCreate(EventHandle* handle, bool initiallySignalled, bool manualReset, const char* name);
void EventRelease(EventHandle* handle);
void EventCopy(EventHandle* handle, const EventHandle* source);
bool EventReinit(EventHandle* handle, bool signalled, bool manualReset);
bool EventSet(EventHandle* handle);
bool EventReset(EventHandle* handle);
bool EventPulse(EventHandle* handle);
bool EventClose(EventHandle* handle);
bool EventIsSignaled(EventHandle* handle);
int EventWait(EventHandle* handle, uint32_t timeoutMs, int unused = 0);

// Number of named events in the process-wide table.
int EventNamedCount();

// An event handle released with its owner.
class CEvent {
public:
    CEvent(bool initiallySignalled, bool manualReset, const char* name = nullptr)
    {
        EventCreate(&m_Handle, initiallySignalled, manualReset, name);
    }
    ~CEvent() { EventRelease(&m_Handle); }
    // A member-wise copy would hold the same event pointer without counting a reference, and both
    // destructors would then release it. EventCopy adds the reference.
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // For the calls that have no wrapper here, such as EventPulse and EventReinit. The pointer is
    // valid only as long as this object.
    EventHandle* Handle() { return &m_Handle; }
    bool Set() { return EventSet(&m_Handle); }
    bool Reset() { return EventReset(&m_Handle); }
    bool IsSignaled() { return EventIsSignaled(&m_Handle); }
    int Wait(uint32_t timeoutMs) { return EventWait(&m_Handle, timeoutMs); }

private:
    EventHandle m_Handle;
};
