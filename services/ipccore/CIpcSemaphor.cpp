/*
 * Wraps one System V semaphore, either created here or adopted by id. An id of -1 stands for "no
 * set" throughout, and the other methods test for it before they reach the kernel.
 */
#include "CIpcSemaphor.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>

#include "CZoltTrace.h"

namespace {

// On Linux the caller has to define this union for semctl itself.
union SEMUN {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

}  // namespace

CIpcSemaphor::CIpcSemaphor(int idSem, int iInitial, int iFlag) : m_idSem(idSem)
{
    if (idSem != -1)
        return;
    m_idSem = semget(IPC_PRIVATE, 1, iFlag | IPC_CREAT);
    if (m_idSem == -1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "semget failed", "errno=%d (%s)", errno,
                     strerror(errno));
        return;
    }
    SEMUN arg;
    arg.val = iInitial;
    if (semctl(m_idSem, 0, SETVAL, arg) != 0)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "semctl(SETVAL) failed", "errno=%d (%s)", errno,
                     strerror(errno));
}

void CIpcSemaphor::Destroy()
{
    if (m_idSem == -1)
        return;
    semctl(m_idSem, 0, IPC_RMID);
    m_idSem = -1;
}

BOOL CIpcSemaphor::pv(int n)
{
    if (m_idSem == -1)
        return FALSE;
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = static_cast<short>(n);
    op.sem_flg = SEM_UNDO;
    // Without IPC_NOWAIT this can block: p(2) arrives as -2 and waits until the value is at least
    // 2. SEM_UNDO makes the kernel take back the process's adjustments when it exits.
    return semop(m_idSem, &op, 1) == 0 ? TRUE : FALSE;
}

int CIpcSemaphor::ValueGet() const { return m_idSem == -1 ? -1 : semctl(m_idSem, 0, GETVAL); }
