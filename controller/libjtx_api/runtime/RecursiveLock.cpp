/*
 * Builds re-entry on a plain pthread mutex by noting the holder's thread id and a depth. The first
 * acquire locks the mutex, nested ones only count, and the release that brings the depth back to 0
 * unlocks it. RecursiveLockCreate has to run first, since the other functions test the usable flag
 * it sets.
 */
#include "RecursiveLock.h"

#include <string.h>

namespace {

uint64_t Self() { return static_cast<uint64_t>(pthread_self()); }

}  // namespace

void RecursiveLockCreate(RecursiveLock* lock)
{
    memset(lock, 0, sizeof *lock);
    lock->usable = pthread_mutex_init(&lock->mutex, nullptr) == 0;
}

void RecursiveLockAcquire(RecursiveLock* lock)
{
    if (!lock->usable)
        return;
    // A thread finds its own id here only if it stored it after taking the mutex; locking again
    // would then block it forever.
    if (__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) != Self()) {
        pthread_mutex_lock(&lock->mutex);
        __atomic_store_n(&lock->owner, Self(), __ATOMIC_RELEASE);
    }
    ++lock->depth;
}

void RecursiveLockRelease(RecursiveLock* lock)
{
    if (!lock->usable || __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE) != Self())
        return;
    if (--lock->depth <= 0) {
        lock->depth = 0;
        // Cleared before the unlock: afterwards it could wipe out the id the next holder has just
        // stored.
        __atomic_store_n(&lock->owner, 0, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&lock->mutex);
    }
}

void RecursiveLockReleaseAll(RecursiveLock* lock)
{
    if (!lock->usable)
        return;
    __atomic_store_n(&lock->owner, 0, __ATOMIC_RELEASE);
    lock->depth = 0;
    pthread_mutex_unlock(&lock->mutex);
}

void RecursiveLockDestroy(RecursiveLock* lock)
{
    if (!lock->usable)
        return;
    if (lock->depth > 0) {
        lock->depth = 1;
        if (lock->owner == Self()) {
            lock->owner = 0;
            lock->depth = 0;
            pthread_mutex_unlock(&lock->mutex);
        }
    }
    pthread_mutex_destroy(&lock->mutex);
    lock->usable = 0;
}
