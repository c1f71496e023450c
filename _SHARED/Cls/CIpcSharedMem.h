// System V shared-memory segment, marked for removal right after attaching so
// that it vanishes with its last user.
#pragma once

#include <cstddef>

#include "WinTypes.h"

class CIpcSharedMem {
public:
    CIpcSharedMem();
    // idMem -1 creates a new segment of iSize bytes, otherwise attaches idMem;
    // success shows through PtrGet (null after a failure).
    CIpcSharedMem(int idMem, int iSize, int iFlag);
    virtual ~CIpcSharedMem();

    CIpcSharedMem(const CIpcSharedMem&) = delete;
    CIpcSharedMem& operator=(const CIpcSharedMem&) = delete;

    // A new private segment for root alone (0600), then Open.
    bool Create(int iSize, int iFlag);
    // Attach flags: 0 read and write, SHM_RDONLY, SHM_RND. A segment that is
    // not owned by root is not attached.
    bool Open(int idMem, int iFlag);
    void Close();

    void* PtrGet() const { return m_pMem; }
    int HandleGet() const { return m_idMem; }
    // Size of the attached segment as the kernel reports it; 0 when none.
    size_t SizeGet() const { return m_nSize; }

private:
    int m_idMem;
    void* m_pMem;
    size_t m_nSize;
};
