/*
 * Builds events from a mutex, a condition variable and a signalled flag, shared through
 * reference-counted handles. EventCreate makes an object or joins an existing one of the same
 * name, EventCopy adds a reference, and the last EventRelease destroys the object. Named events
 * are found through a sorted process-wide table. Where both table locks are needed, the handle
 * lock is taken before the name lock, and this order must be kept to avoid a deadlock. The flag
 * and the waiter count are the state that setters and EventWait share.
 */
#include "JtxEvent.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "CDebug.h"
#include "RecursiveLock.h"

namespace {

// The entry owns its copy of the name, separate from the one in the event, but does not own the
// event.
struct NamedEntry {
    char* name;
    EventObject* event;
    uint64_t reserved;
};

// The process-wide table of named events: the handle lock serialises
// creation, copying and release; the name lock protects the entries.
struct EventNameTable {
    RecursiveLock handleLock;
    RecursiveLock nameLock;
    NamedEntry* entries = nullptr;
    uint32_t capacity = 0;
    int32_t count = 0;

    EventNameTable()
    {
        RecursiveLockCreate(&handleLock);
        RecursiveLockCreate(&nameLock);
    }
    ~EventNameTable()
    {
        for (uint32_t i = 0; i < capacity; ++i)
            free(entries[i].name);
        free(entries);
        RecursiveLockDestroy(&nameLock);
        RecursiveLockDestroy(&handleLock);
    }
};

EventNameTable& Table()
{
    static EventNameTable table;
    return table;
}

bool EntryLess(const NamedEntry& a, const NamedEntry& b)
{
    if (!a.name || !b.name)
        return a.name && !b.name;  // entries without a name sort last
    return strcmp(a.name, b.name) < 0;
}

// Sorts the whole capacity, not just the used part: empty slots have no name and move to the end,
// so the names fill the first count entries.
void SortTable(EventNameTable& t) { std::sort(t.entries, t.entries + t.capacity, EntryLess); }

// The name lock must be held, and the result is good only until the table is next sorted or
// enlarged.
NamedEntry* FindEntry(EventNameTable& t, const char* name)
{
    NamedEntry key = {const_cast<char*>(name), nullptr, 0};
    NamedEntry* end = t.entries + t.count;
    NamedEntry* it = std::lower_bound(t.entries, end, key, EntryLess);
    return it != end && it->name && strcmp(it->name, name) == 0 ? it : nullptr;
}

const char* NameOf(const EventObject* e) { return e && e->name ? e->name : "anon"; }

// closed belongs to the handle, so other handles to the same event stay usable after one is
// closed.
bool Usable(const EventHandle* handle) { return handle && handle->event && !handle->closed; }

// Wakes all waiters (manual reset) or one (automatic reset).
bool Wake(EventObject* e)
{
    return (e->manualReset ? pthread_cond_broadcast(&e->condition) : pthread_cond_signal(&e->condition)) == 0;
}

}  // namespace

// Any event the handle held before is overwritten without a release. If creation fails, the handle
// keeps a null event and later calls on it report failure. Joining an existing name ignores the
// requested initial state and reset mode; a different mode is just traced.
void EventCreate(EventHandle* handle, bool initiallySignalled, bool manualReset, const char* name)
{
    handle->event = nullptr;
    handle->closed = 0;
    EventNameTable& t = Table();
    if (name) {
        // The handle lock stays held from this search until the new entry is stored, so two
        // threads cannot both create the same name.
        RecursiveLockAcquire(&t.handleLock);
        RecursiveLockAcquire(&t.nameLock);
        NamedEntry* found = FindEntry(t, name);
        EventObject* shared = found ? found->event : nullptr;
        RecursiveLockRelease(&t.nameLock);
        if (shared) {
            handle->event = shared;
            ++shared->refCount;
            RecursiveLockRelease(&t.handleLock);
            JTX_TRACE(3, "refCount for event %p <%s> incremented (IsSignaled=%d)\n", static_cast<void*>(shared),
                      NameOf(shared), shared->signalled);
            if (static_cast<bool>(shared->manualReset) != manualReset)
                JTX_TRACE(1, "WARNING: manual setting mismatch for event %p <%s>\n", static_cast<void*>(shared),
                          NameOf(shared));
            return;
        }
    }
    EventObject* e = static_cast<EventObject*>(calloc(1, sizeof(EventObject)));
    int rc = -1;
    const char* failed = nullptr;
    if (!e) {
        failed = "pthread_condattr_setclock(): ## ERROR ##: Set CLOCK_MONOTONIC failed (ret=%d) for event %p <%s> "
                 "(IsSignaled=%d)\n";
    } else {
        e->manualReset = manualReset;
        e->signalled = initiallySignalled;
        e->refCount = 1;
        bool attr = pthread_condattr_init(&e->conditionAttributes) == 0;
        // The clock must be chosen before the condition is initialised, and it has to match the
        // clock EventWait uses for its deadline. Each failing branch below destroys just what was
        // set up before it.
        if (!attr || (rc = pthread_condattr_setclock(&e->conditionAttributes, CLOCK_MONOTONIC)) != 0) {
            failed = "pthread_condattr_setclock(): ## ERROR ##: Set CLOCK_MONOTONIC failed (ret=%d) for event %p <%s> "
                     "(IsSignaled=%d)\n";
            if (attr)
                pthread_condattr_destroy(&e->conditionAttributes);
        } else if ((rc = pthread_cond_init(&e->condition, &e->conditionAttributes)) != 0) {
            failed =
                "pthread_cond_init(), CLOCK_MONOTONIC: ## ERROR ##: failed (ret=%d) on event %p <%s> (IsSignaled=%d)\n";
            pthread_condattr_destroy(&e->conditionAttributes);
        } else if ((rc = pthread_mutex_init(&e->mutex, nullptr)) != 0) {
            failed = "pthread_mutex_init(), CLOCK_MONOTONIC: ## ERROR ##: failed (ret=%d) on event %p <%s> "
                     "(IsSignaled=%d)\n";
            pthread_cond_destroy(&e->condition);
            pthread_condattr_destroy(&e->conditionAttributes);
        }
    }
    if (failed) {
        // The trace names the address of the object that was given up.
        const uintptr_t address = reinterpret_cast<uintptr_t>(e);
        free(e);
        if (name)
            RecursiveLockRelease(&t.handleLock);
        if (Debug.m_bOn) {
            char text[64];
            snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(address));
            std::string format(failed);
            // The address goes into the format as text because the object is already freed; the
            // arguments left are then the error code, the name and the initial state.
            format.replace(format.find("%p"), 2, text);
            Debug.Trace(3, format.c_str(), rc, "anon", initiallySignalled);
        }
        return;
    }
    if (name) {
        e->name = strdup(name);
        RecursiveLockAcquire(&t.nameLock);
        NamedEntry* entry = FindEntry(t, name);
        if (!entry) {
            if (static_cast<uint32_t>(t.count) >= t.capacity) {
                // Grows by 16 slots, from 0 to 16 and then to 32. calloc leaves the new slots
                // without a name, as sorting expects.
                uint32_t capacity = static_cast<uint32_t>(t.count) + 16;
                NamedEntry* grown = static_cast<NamedEntry*>(calloc(capacity, sizeof(NamedEntry)));
                if (t.entries)
                    memcpy(grown, t.entries, t.capacity * sizeof(NamedEntry));
                free(t.entries);
                t.entries = grown;
                t.capacity = capacity;
            }
            entry = &t.entries[t.count++];
            entry->name = strdup(name);
        }
        entry->event = e;
        entry->reserved = 0;
        // After sorting, entry may refer to a different name and must not be used.
        SortTable(t);
        RecursiveLockRelease(&t.nameLock);
        RecursiveLockRelease(&t.handleLock);
    }
    handle->event = e;
    JTX_TRACE(5, "creating event %p <%s> (IsSignaled=%d)\n", static_cast<void*>(e), NameOf(e), e->signalled);
}

// The last reference first takes the name out of the table under the handle lock, so EventCreate
// can no longer join an object about to go. The handle itself is not cleared and must not be used
// again until it is refilled.
void EventRelease(EventHandle* handle)
{
    if (!handle || !handle->event)
        return;
    EventObject* e = handle->event;
    EventNameTable& t = Table();
    RecursiveLockAcquire(&t.handleLock);
    if (e->refCount != 1) {
        --e->refCount;
        RecursiveLockRelease(&t.handleLock);
        JTX_TRACE(5, "decr refcount on event %p <%s> (IsSignaled=%d)\n", static_cast<void*>(e), NameOf(e),
                  e->signalled);
        return;
    }
    e->refCount = 0;
    if (e->name) {
        RecursiveLockAcquire(&t.nameLock);
        if (NamedEntry* entry = FindEntry(t, e->name)) {
            free(entry->name);
            entry->name = nullptr;
            entry->event = nullptr;
            // Sorting moves the emptied slot behind the names before the count shrinks, so the
            // used entries stay contiguous.
            SortTable(t);
            --t.count;
        }
        RecursiveLockRelease(&t.nameLock);
    }
    RecursiveLockRelease(&t.handleLock);
    // Destroying a condition with waiters is undefined, so the object lives until the waiter count
    // is zero, checked once a second. This loop wakes nobody; the waits must end by a signal or a
    // timeout. The table locks are already free, so other events are not held up.
    for (;;) {
        pthread_mutex_lock(&e->mutex);
        bool waiting = e->waiters > 0;
        pthread_mutex_unlock(&e->mutex);
        if (!waiting)
            break;
        sleep(1);
    }
    pthread_cond_destroy(&e->condition);
    pthread_condattr_destroy(&e->conditionAttributes);
    pthread_mutex_destroy(&e->mutex);
    JTX_TRACE(5, "deleting event %p <%s> (IsSignaled=%d)\n", static_cast<void*>(e), NameOf(e), e->signalled);
    free(e->name);
    free(e);
}

// Copying a handle onto itself must not count twice. An event the target already held is not
// released here, and a copy of a closed handle starts open.
void EventCopy(EventHandle* handle, const EventHandle* source)
{
    if (handle == source)
        return;
    EventNameTable& t = Table();
    RecursiveLockGuard guard(&t.handleLock);
    handle->event = source->event;
    handle->closed = 0;
    if (!handle->event)
        return;
    ++handle->event->refCount;
    JTX_TRACE(5, "incr refcount on event %p <%s> (IsSignaled=%d,IsManual=%d)\n", static_cast<void*>(handle->event),
              NameOf(handle->event), handle->event->signalled, handle->event->manualReset);
}

bool EventReinit(EventHandle* handle, bool signalled, bool manualReset)
{
    if (!Usable(handle) || handle->event->waiters > 0)
        return false;
    EventObject* e = handle->event;
    if (static_cast<bool>(e->signalled) == signalled && static_cast<bool>(e->manualReset) == manualReset)
        return true;
    JTX_TRACE(5,
              "Create event %p <%s>, changing attributes (IsSignaled=%d,IsManual=%d) --> (IsSignaled=%d,IsManual=%d)\n",
              static_cast<void*>(e), NameOf(e), e->signalled, e->manualReset, signalled, manualReset);
    e->signalled = signalled;
    e->manualReset = manualReset;
    return true;
}

// The flag stays set if nobody waits, so the next EventWait returns at once.
bool EventSet(EventHandle* handle)
{
    if (!Usable(handle))
        return false;
    EventObject* e = handle->event;
    bool locked = pthread_mutex_lock(&e->mutex) == 0;
    JTX_TRACE(5, "Set event %p <%s> IsSignaled=%d --> IsSignaled=1\n", static_cast<void*>(e), NameOf(e), e->signalled);
    e->signalled = 1;
    bool woken = Wake(e);
    if (locked)
        pthread_mutex_unlock(&e->mutex);
    sched_yield();
    return woken;
}

// Leaves the flag clear and just wakes current waiters. They still report success because
// EventWait accepts a wake-up without the flag; with no waiter the pulse is lost.
bool EventPulse(EventHandle* handle)
{
    if (!Usable(handle))
        return false;
    EventObject* e = handle->event;
    bool locked = pthread_mutex_lock(&e->mutex) == 0;
    JTX_TRACE(5, "Pulse event %p <%s> IsSignaled=%d --> IsSignaled=0\n", static_cast<void*>(e), NameOf(e),
              e->signalled);
    e->signalled = 0;
    bool woken = Wake(e);
    if (locked)
        pthread_mutex_unlock(&e->mutex);
    sched_yield();
    return woken;
}

bool EventReset(EventHandle* handle)
{
    if (!Usable(handle))
        return false;
    EventObject* e = handle->event;
    pthread_mutex_lock(&e->mutex);
    JTX_TRACE(5, "Reset event %p <%s>: IsSignaled=%d --> IsSignaled=0\n", static_cast<void*>(e), NameOf(e),
              e->signalled);
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return true;
}

// Leaves the event signalled, so later waits through other handles can also return. The reference
// is kept; EventRelease is still needed.
bool EventClose(EventHandle* handle)
{
    if (!Usable(handle))
        return false;
    EventObject* e = handle->event;
    JTX_TRACE(5, "Close event %p <%s> IsSignaled=%d --> IsSignaled=1\n", static_cast<void*>(e), NameOf(e),
              e->signalled);
    handle->closed = 1;
    pthread_mutex_lock(&e->mutex);
    e->signalled = 1;
    bool woken = Wake(e);
    pthread_mutex_unlock(&e->mutex);
    return woken;
}

// Unlike EventWait with timeout 0, this does not consume an automatic-reset signal.
bool EventIsSignaled(EventHandle* handle)
{
    if (!Usable(handle))
        return false;
    JTX_TRACE(5, "Check event %p <%s> (IsSignaled=%d)\n", static_cast<void*>(handle->event), NameOf(handle->event),
              handle->event->signalled);
    return handle->event->signalled != 0;
}

// A flag already set is taken without blocking, and automatic reset clears it so that one signal
// serves one wait.
int EventWait(EventHandle* handle, uint32_t timeoutMs, int)
{
    if (!Usable(handle))
        return kEventFailed;
    EventObject* e = handle->event;
    bool locked = pthread_mutex_lock(&e->mutex) == 0;
    if (locked && e->signalled) {
        if (!e->manualReset)
            e->signalled = 0;
        pthread_mutex_unlock(&e->mutex);
        return kEventSignalled;
    }
    if (!locked)
        return kEventFailed;
    // Counted under the mutex, because EventRelease relies on this number before destroying the
    // object.
    ++e->waiters;
    int rc;
    if (timeoutMs == kEventInfinite) {
        do {
            rc = pthread_cond_wait(&e->condition, &e->mutex);
        } while (rc == EINTR);
    } else {
        // The deadline is absolute, so a retry does not lengthen the wait. At 10.7 s, a timeout of
        // 2500 ms gives 12 s and 1200000000 ns, which the carry turns into 13.2 s.
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        do {
            rc = pthread_cond_timedwait(&e->condition, &e->mutex, &deadline);
        } while (rc == EINTR);
    }
    int result;
    // Testing the flag as well catches an event set just as the wait timed out, before the mutex
    // was regained.
    if (rc == 0 || e->signalled) {
        if (!e->manualReset)
            e->signalled = 0;
        result = kEventSignalled;
    } else {
        result = rc == ETIMEDOUT ? kEventTimedOut : kEventFailed;
    }
    // Once the count is down and the mutex free, EventRelease may destroy the object, so the
    // result is already held in a local.
    --e->waiters;
    pthread_mutex_unlock(&e->mutex);
    return result;
}

// Counts distinct names, not handles; the name lock suffices because the count changes under it.
int EventNamedCount()
{
    EventNameTable& t = Table();
    RecursiveLockGuard guard(&t.nameLock);
    return t.count;
}
