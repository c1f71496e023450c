// Role negotiation over the sync FIFO: the server publishes its access record
// (pid and the id of a shared record of type T) there, clients read it.
#pragma once

#include <fcntl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "CIpcFifo.h"
#include "CIpcSharedMem.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "MscPoll.h"
#include "WinTypes.h"

enum E_IF_TYPE : int32_t {
    IF_NOT_AVAILABLE = 0,
    IF_FREE = 1,
    IF_FORCE_SERVER = 2,
    IF_FORCE_CLIENT = 3,
    IF_SERVER = 4,
    IF_CLIENT = 5,
};

// The name of a role; pszOther for values without one.
const char* MscIfTypeName(int eType, const char* pszOther);
const char* IfType2Str(E_IF_TYPE eType);

// The sync FIFO and the segments are for root alone.
const mode_t IPC_FIFO_MODE = 0600;

struct IF_ACCESS_RECORD {
    int32_t pidServer;
    int32_t idMem;
};
static_assert(sizeof(IF_ACCESS_RECORD) == 8, "access record layout");

// How long a client waits for a holder of a sync FIFO that no process holds.
const int SYNC_FIFO_HOLDER_WAIT_MS = 1000;

// Framework revision of the handshake. Current: creating the sync FIFO
// replaces an existing one, so every new loader becomes a server. Old: an
// existing FIFO sends the loader to the client role at once (EEXIST).
enum E_IF_REVISION { IF_REV_CURRENT = 0, IF_REV_OLD = 1 };

template <typename T>
class CTInterface {
public:
    CTInterface() : m_pMem(nullptr), m_eRevision(IF_REV_CURRENT) { Init(); }
    explicit CTInterface(E_IF_REVISION eRevision) : m_pMem(nullptr), m_eRevision(eRevision) { Init(); }
    virtual ~CTInterface() { delete m_pMem; }

    CTInterface(const CTInterface&) = delete;
    CTInterface& operator=(const CTInterface&) = delete;

    static const char* eIfType2Str(int eType) { return MscIfTypeName(eType, "<invalid>"); }
    const char* IfType2Str(E_IF_TYPE eType) const { return ::IfType2Str(eType); }
    const char* IfType2Str() const { return ::IfType2Str(m_eIfType); }

    void Init()
    {
        m_eIfType = IF_NOT_AVAILABLE;
        delete m_pMem;
        m_pMem = nullptr;
        m_Access.pidServer = 0;
        m_Access.idMem = 0;
        m_fPublished = false;
    }

    BOOL Open(PCSTR szInitFifo, E_IF_TYPE eIfType);
    // Clears the named fixed path (null: the own sync FIFO): a FIFO of root is
    // removed, any other entry moved aside (CIpcFifo::RemoveFixedPathEntry).
    void Kill(PCSTR szInitPipe);
    // Server: writes the access record into the sync FIFO. Called once every
    // object the record leads to exists, so no client sees a half-made server.
    BOOL Publish();
    // Server: one more copy of the access record.
    void ReadyToUse();

    E_IF_REVISION RevisionGet() const { return m_eRevision; }

    T* ptr() const { return m_pMem != nullptr ? static_cast<T*>(m_pMem->PtrGet()) : nullptr; }
    E_IF_TYPE TypeGet() const { return m_eIfType; }
    bool IsPublished() const { return m_fPublished; }

    E_IF_TYPE m_eIfType;
    IF_ACCESS_RECORD m_Access;
    CIpcFifo m_InitFifo;

private:
    CIpcSharedMem* m_pMem;
    bool m_fPublished;
    E_IF_REVISION m_eRevision;
};

template <typename T>
BOOL CTInterface<T>::Open(PCSTR szInitFifo, E_IF_TYPE eIfType)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "szInitFifo='%s', eIfType=%s",
                 szInitFifo != nullptr ? szInitFifo : "<null>", ::IfType2Str(eIfType));
    BOOL fRet = FALSE;
    Init();
    m_InitFifo = szInitFifo;
    if (eIfType == IF_FREE || eIfType == IF_FORCE_SERVER) {
        const CIpcFifo::E_MODE eMode = m_InitFifo.ModeGet();
        if (m_eRevision == IF_REV_OLD)
            m_InitFifo.ModeSet(CIpcFifo::eExclusive);
        const int nErr = m_InitFifo.Create(IPC_FIFO_MODE);
        m_InitFifo.ModeSet(eMode);
        if (nErr == 0) {
            const int nOpen = m_InitFifo.Open(O_RDWR | O_NONBLOCK);
            if (nOpen != 0) {
                g_trc.OutTV2(
                    TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "fifo was created but could not be opened",
                    "fifo '%s' was created but could not be opened: %s", m_InitFifo.PathGet(), strerror(nOpen));
            } else {
                m_pMem = new CIpcSharedMem(-1, static_cast<int>(sizeof(T)), 0);
                if (m_pMem->PtrGet() == nullptr) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "new CIpcSharedMem failed",
                                 "sizeof(T)=%d", static_cast<int>(sizeof(T)));
                    delete m_pMem;
                    m_pMem = nullptr;
                    m_InitFifo.CleanUp();
                } else {
                    m_Access.pidServer = static_cast<int32_t>(getpid());
                    m_Access.idMem = m_pMem->HandleGet();
                    memset(m_pMem->PtrGet(), 0, sizeof(T));
                    m_eIfType = IF_SERVER;
                    fRet = TRUE;
                }
            }
        } else if (nErr == EEXIST && eIfType == IF_FREE) {
            eIfType = IF_FORCE_CLIENT;
        } else if (nErr != EEXIST) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unknown error",
                         "unknown error <%d> during creating/opening fifo '%s': %s", nErr, m_InitFifo.PathGet(),
                         strerror(nErr));
        }
    }
    if (eIfType == IF_FORCE_CLIENT) {
        // The server keeps its sync FIFO open while it lives: one that no
        // process holds is the leftover of an ended server, with no record to
        // come. A server that has just made it opens it a moment later.
        CIpcFifo probe(m_InitFifo.PathGet());
        int nProbe = ENXIO;
        MscPollEvery10Ms(SYNC_FIFO_HOLDER_WAIT_MS, [&]() {
            nProbe = probe.Open(O_WRONLY | O_NONBLOCK);
            return nProbe != ENXIO;
        });
        probe.Close();
        const int nOpen = nProbe == ENXIO ? ENXIO : m_InitFifo.Open(O_RDWR | O_NONBLOCK);
        if (nOpen != 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "fifo could not be opened",
                         "name='%s'; %s", m_InitFifo.PathGet(), strerror(nOpen));
        } else {
            IF_ACCESS_RECORD rec;
            const int nRead = m_InitFifo.Read(&rec, sizeof(rec), 100);
            if (nRead != static_cast<int>(sizeof(rec))) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_InitFifo.Read returned zero",
                             "bytes=%d", nRead);
            } else {
                m_Access = rec;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "--------------------------------------------------------------------------------");
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "PID server = %d, shared mem id = %d", m_Access.pidServer, m_Access.idMem);
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "writing access information");
                m_InitFifo.Write(&m_Access, sizeof(m_Access));
                m_pMem = new CIpcSharedMem(m_Access.idMem, 0, SHM_RDONLY);
                if (m_pMem->PtrGet() == nullptr || m_pMem->SizeGet() < sizeof(T)) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "attach failed",
                                 "new CIpcSharedMem(%d, 0, SHM_RDONLY) failed (size %u)", m_Access.idMem,
                                 static_cast<unsigned>(m_pMem->SizeGet()));
                    delete m_pMem;
                    m_pMem = nullptr;
                } else {
                    m_eIfType = IF_CLIENT;
                    fRet = TRUE;
                }
            }
            m_InitFifo.Close();
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "fRet=%s, m_eIfType = %s", fRet ? "true" : "false",
                 ::IfType2Str(m_eIfType));
    return fRet;
}

template <typename T>
void CTInterface<T>::Kill(PCSTR szInitPipe)
{
    const char* pszFifo = szInitPipe != nullptr ? szInitPipe : m_InitFifo.PathGet();
    struct stat st;
    // Whatever stands there, a folder too; a link is not followed.
    if (pszFifo == nullptr || *pszFifo == 0 || lstat(pszFifo, &st) != 0)
        return;
    // A fixed path: a foreign entry there goes too, so that it cannot lock the service out.
    const int nErr = CIpcFifo::RemoveFixedPathEntry(pszFifo);
    if (nErr == 0)
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "removed: %s", pszFifo);
    else
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " error on deleting", "szFifo='%s': errno='%s'",
                     pszFifo, strerror(nErr));
}

template <typename T>
BOOL CTInterface<T>::Publish()
{
    if (m_eIfType != IF_SERVER)
        return FALSE;
    if (m_InitFifo.Write(&m_Access, sizeof(m_Access)) != static_cast<int>(sizeof(m_Access)))
        return FALSE;
    m_fPublished = true;
    return TRUE;
}

template <typename T>
void CTInterface<T>::ReadyToUse()
{
    if (m_eIfType != IF_SERVER)
        return;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "writing initial access information",
                 "pidServer=%d, idMem=%d", m_Access.pidServer, m_Access.idMem);
    Publish();
}
