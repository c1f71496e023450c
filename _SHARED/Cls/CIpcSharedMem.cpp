/*
 * Creates or attaches a System V shared memory segment and detaches it when the object ends. Both
 * ways lead through Open, which refuses a segment not owned by root, attaches it and at once marks
 * it for removal. From then on the attachments keep it alive, and the kernel frees it after the
 * last detach, even if a process ends abnormally.
 */
#include "CIpcSharedMem.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "CZoltTrace.h"

CIpcSharedMem::CIpcSharedMem() : m_idMem(-1), m_pMem(nullptr), m_nSize(0) {}

CIpcSharedMem::CIpcSharedMem(int idMem, int iSize, int iFlag) : m_idMem(-1), m_pMem(nullptr), m_nSize(0)
{
    if (idMem == -1)
        Create(iSize, iFlag);
    else
        Open(idMem, iFlag);
}

CIpcSharedMem::~CIpcSharedMem() { Close(); }

bool CIpcSharedMem::Create(int iSize, int iFlag)
{
    // iFlag has no part in shmget; it takes effect at shmat, and the segment gets mode 0600.
    const int idMem = iSize > 0 ? shmget(IPC_PRIVATE, static_cast<size_t>(iSize), IPC_CREAT | 0600) : -1;
    if (idMem == -1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "shmget(IPC_PRIVATE, iSize, 0600) failed",
                     "iSize=%d, errno=%d (%s)", iSize, errno, strerror(errno));
        return false;
    }
    return Open(idMem, iFlag);
}

bool CIpcSharedMem::Open(int idMem, int iFlag)
{
    Close();
    m_idMem = idMem;
    // Only a segment owned by root is attached: a root process must not read
    // or write a record that another user can change.
    struct shmid_ds dsOwner;
    if (shmctl(idMem, IPC_STAT, &dsOwner) != 0 || dsOwner.shm_perm.uid != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "segment refused",
                     "idMem=%d is missing or not owned by root", idMem);
        m_pMem = nullptr;
        return false;
    }
    void* pMem = shmat(idMem, nullptr, iFlag);
    if (pMem == reinterpret_cast<void*>(-1)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "shmat failed", "errno=%d (%s)", errno,
                     strerror(errno));
        m_pMem = nullptr;
        return false;
    }
    m_pMem = pMem;
    struct shmid_ds ds;
    if (shmctl(idMem, IPC_STAT, &ds) == 0)
        m_nSize = ds.shm_segsz;
    // Has to follow shmat: marked earlier, a new segment without attachments would be destroyed at
    // once.
    shmctl(idMem, IPC_RMID, nullptr);
    return true;
}

void CIpcSharedMem::Close()
{
    if (m_pMem != nullptr) {
        shmdt(m_pMem);
        m_pMem = nullptr;
    }
    m_nSize = 0;
}
