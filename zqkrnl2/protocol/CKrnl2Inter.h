// Session layer of the job protocol between a front end and the kernel
// server: the server role, the broadcast record, the request and response
// FIFOs, job and session frames and the message counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CIpcFifo.h"
#include "CIpcSharedMem.h"
#include "CJobData.h"
#include "CSessionData.h"
#include "CString.h"
#include "CTInterface.h"
#include "CZoltTrace.h"
#include "Krnl2Frame.h"
#include "WinTypes.h"

class CKrnl2Inter {
public:
    enum E_STATE : int32_t {
        eZqKrnl2Init = 0,
        eZqKrnl2Ready = 1,
        eZqKrnl2Busy = 2,
        eZqKrnl2Err = -1,
        eZqKrnl2ErrInsufficentPrivileges = -2,
        eZqKrnl2ErrInvalidDirectory = -3,
        eZqKrnl2ErrOperatingSystemNotSupported = -4,
        eZqKrnl2ErrNoHardwareModuleFound = -5,
        eZqKrnl2Invalid = -100,
    };

    enum {
        BROADCAST_SIZE = 2104,
        BROADCAST_TEXT_OFS = 52,
    };

    // Written by the server only; clients attach it read-only.
    struct BROADCASTINFO {
        uint32_t ulReserved0;
        int32_t pidClient;
        int32_t eKernelState;
        uint8_t abReserved[24];
        int32_t idSessionMem;
        uint32_t ulOfsBiosVersion;
        uint32_t ulOfsSystemInfo;
        uint32_t ulOfsMeFirmwareVersion;
        char szText[BROADCAST_SIZE - BROADCAST_TEXT_OFS];
    };

    // One writer per word: nMsgSent the server, nMsgRead the client.
    struct SESSIONCTRL {
        uint32_t nMsgSent;
        uint32_t nMsgRead;
    };

    enum { FIFO_SYNC = 0, FIFO_REQUEST = 1, FIFO_RESPONSE_BASE = 2 };
    static const char* const s_FifoName[3];

    CKrnl2Inter();
    virtual ~CKrnl2Inter();

    CKrnl2Inter(const CKrnl2Inter&) = delete;
    CKrnl2Inter& operator=(const CKrnl2Inter&) = delete;

    bool Open(E_IF_TYPE eIfType);
    void Kill();
    E_IF_TYPE TypeGet() const { return m_Connect.TypeGet(); }

    BOOL RequestFifo2Prepare();
    void RequestFifo2Cleanup();
    BOOL ResponseFifo2Prepare(int pid);
    void ResponseFifo2Cleanup();
    void ResponseFifoKickOffZombies();

    uint32_t Connect(uint32_t dwTimeoutDeciSeconds);
    uint32_t SendJob(uint32_t dwTimeoutInSeconds);
    uint32_t ReceiveJob(uint32_t dwTimeoutInSeconds);
    uint32_t SessionRequest(uint32_t dwTimeoutInSeconds);
    uint32_t SessionDataCheck(uint32_t dwTimeoutInDecileSeconds);
    void SessionClose(uint32_t dwUnused = 0);
    void SessionWaitForDelivery(uint32_t) {}
    uint32_t ResponseAckWait(uint32_t dwTimeout);
    uint32_t CountMessageSent();
    // Server: takes back the count of a message that was not written.
    void CountMessageTakeBack();
    uint32_t CountMessageRead();
    uint32_t CountersMessagesSentAndReadReset();

    static const char* Type2Str(E_STATE eState);

    // Server: the state clients see; the record and its counters are written
    // through these verbs only.
    void StatePublish(E_STATE eState);
    // Server: lets clients attach once the first state is published.
    void ReadyToUse();
    // Server: the client being served, and none.
    void ClientSet(int pidClient);
    void ClientClear();
    // Server: the accept frame on the response FIFO of the client being served.
    uint32_t AcceptSend(uint32_t dwTimeoutInSeconds);
    // Server: the text that each refusal carries from now on, as a session
    // frame eError behind the refusal frame; empty: the refusal frame alone.
    void RefusalTextSet(PCSTR pszText);
    // Server, whenever it takes no more jobs, on every way out of the server
    // role: the record stops offering the server (a state that offers it
    // becomes eZqKrnl2Invalid, an error state stays; no client is served), and
    // each job request still in the request FIFO (waiting up to the time-out
    // for each next frame) is answered at once with the refusal (eShutdownKernel),
    // so that its front end stops. System calls only: safe in a signal
    // handler. The pids refused go to apid (up to nMax of them); the count.
    unsigned JobsRefuse(uint32_t dwTimeoutDeciSeconds, int32_t* apid, unsigned nMax);
    // JobsRefuse with a trace of each refusal.
    unsigned PendingRequestsRefuse(uint32_t dwTimeoutDeciSeconds);
    // Server: the refusal to the client pid, whose request was read but is not served.
    bool RequestRefuse(int32_t pid) const { return RefusalSend(pid, m_abRefusal, m_nRefusal); }
    // Server: the same with a text of its own behind the refusal frame.
    bool RequestRefuse(int32_t pid, PCSTR pszText) const;
    // Server: waits up to dwTimeoutDeciSeconds, in short sleeps, until bytes
    // are pending in the request FIFO; true when there are. Reads nothing.
    bool RequestWait(uint32_t dwTimeoutDeciSeconds) const;
    // Client: the text the server's refusal carried, empty without one.
    CString RefusalTextGet() const;

    // Server: the three texts one behind the other from offset 52, each cut
    // so that it and every published offset stay inside the record.
    void BroadcastTextsSet(PCSTR pszBiosVersion, PCSTR pszSystemInfo, PCSTR pszMeFirmwareVersion);
    // Server: three empty texts, all offsets 52.
    void BroadcastTextsClear();
    // Client: the text at a published offset, bounded by the record's end;
    // empty for an offset outside the text area.
    static CString BroadcastTextGet(const BROADCASTINFO* pInfo, uint32_t ulOfs);

    CJobData m_jobdata;
    CSessionData m_sessiondata;
    CTInterface<BROADCASTINFO> m_Connect;
    BROADCASTINFO* m_pInfo;
    CIpcFifo m_ResponseFifo;
    CIpcFifo m_RequestFifo;
    CIpcSharedMem m_SessionMem;
    volatile SESSIONCTRL* m_pSessionCtrl;

private:
    enum { RESPONSE_FIFO_NAME_MAX = 256 };
    // The response FIFO's path of the client pid, in szName.
    static const char* ResponseFifoName(int32_t pid, char (&szName)[RESPONSE_FIFO_NAME_MAX]);
    // Client: the server's process has ended.
    bool ServerGone() const;
    // Client: when the server has ended, what it sent before is read with
    // read() (no waiting), its result in dwRead; true then, traced.
    template <typename F>
    bool ServerGoneRead(F read, uint32_t& dwRead)
    {
        if (!ServerGone())
            return false;
        dwRead = read();
        if (dwRead == ERROR_NO_DATA)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "server has ended", "pid=%d",
                         m_Connect.m_Access.pidServer);
        return true;
    }
    // Server: the refusal frames (n bytes) into the response FIFO of pid (a
    // FIFO of root, not followed); system calls only.
    static bool RefusalSend(int32_t pid, const uint8_t* pFrames, unsigned int n);
    // The refusal frame and, for a text that is not empty, the eError frame
    // with it; the size of both.
    static unsigned int RefusalBuild(uint8_t (&abFrames)[BFLASH_FRAME_MAX], PCSTR pszText);

    uint8_t m_abRefusal[BFLASH_FRAME_MAX];
    unsigned int m_nRefusal;

    // Writes a job frame to the response FIFO (server) or the request FIFO
    // (client), retrying until the deadline.
    uint32_t JobFrameSend(CJobData& job, uint32_t dwTimeoutInSeconds);
    static void Sleep100ms();
    uint32_t CountersTrace(const char* pszSignature);
};

static_assert(sizeof(CKrnl2Inter::BROADCASTINFO) == CKrnl2Inter::BROADCAST_SIZE, "broadcast record size");
static_assert(offsetof(CKrnl2Inter::BROADCASTINFO, idSessionMem) == 36, "broadcast record layout");
static_assert(offsetof(CKrnl2Inter::BROADCASTINFO, szText) == CKrnl2Inter::BROADCAST_TEXT_OFS,
              "broadcast record layout");
static_assert(sizeof(CKrnl2Inter::SESSIONCTRL) == 8, "session counters layout");
