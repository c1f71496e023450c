// A mutex with owner and depth: the owning thread may take it again, a
// release by another thread is ignored, and an unusable lock does nothing.
#pragma once

#include <pthread.h>
#include <stdint.h>

struct RecursiveLock {
    pthread_mutex_t mutex;
    uint64_t owner;
    int32_t depth;
    uint8_t usable;
};

void RecursiveLockCreate(RecursiveLock* lock);
void RecursiveLockAcquire(RecursiveLock* lock);
void RecursiveLockRelease(RecursiveLock* lock);
void RecursiveLockReleaseAll(RecursiveLock* lock);
void RecursiveLockDestroy(RecursiveLock* lock);

// Takes the lock for the lifetime of the object.
class RecursiveLockGuard {
public:
    explicit RecursiveLockGuard(RecursiveLock* lock) : m_pLock(lock) { RecursiveLockAcquire(m_pLock); }
    ~RecursiveLockGuard() { RecursiveLockRelease(m_pLock); }
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

private:
    RecursiveLock* m_pLock;
};
