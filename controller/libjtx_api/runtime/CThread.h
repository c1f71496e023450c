// Thread wrapper: starts a thread with an optional round-robin priority and
// ends it by joining (waitable) or cancelling (detached).
#pragma once

#include <pthread.h>
#include <stdint.h>

typedef void* (*ThreadFunction)(void*);

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Start(ThreadFunction function, void* argument, int priority, bool suspend, uint32_t stackSize, void* unused,
               bool waitable);
    bool Kill();
    bool WaitForTermination(uint32_t timeoutMs);

    pthread_t m_Thread = 0;
    uint8_t KillAliveThread = 1;
    uint8_t Waitable = 0;
};
