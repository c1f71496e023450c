// A System V semaphore set of one semaphore, offered by the service framework.
#pragma once

#include "WinTypes.h"

class CIpcSemaphor {
public:
    // idSem -1 creates a private set (semget with iFlag | IPC_CREAT) and sets
    // its value to iInitial; another id uses that set.
    CIpcSemaphor(int idSem, int iInitial, int iFlag);
    // Leaves the set alone; Destroy removes it.
    virtual ~CIpcSemaphor() {}

    CIpcSemaphor(const CIpcSemaphor&) = delete;
    CIpcSemaphor& operator=(const CIpcSemaphor&) = delete;

    void Destroy();
    BOOL p(int n) { return pv(-n); }
    BOOL v(int n) { return pv(n); }
    // Applies n to semaphore 0 with SEM_UNDO; FALSE without a set or on failure.
    BOOL pv(int n);
    // The current value; -1 without a set.
    int ValueGet() const;
    int HandleGet() const { return m_idSem; }

private:
    int m_idSem;
};
