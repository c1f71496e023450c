/*
 * Carries jobs between a client and one server process over FIFOs in /tmp, with two pieces of
 * shared memory beside them: a broadcast record holding server state, served pid and texts, and a
 * pair of message counters. Both sides call Open first, then prepare their FIFOs; the server's
 * record is published only when its request FIFO can be read. SessionRequest runs the client's
 * side of a job: wait for the ready state, send the request, then read an accept or a refusal from
 * a response FIFO named after the client's pid. Session frames follow on that same FIFO, and the
 * counters tell the server whether they were read. When the server stops taking jobs, JobsRefuse
 * changes the state first and then answers what is still queued.
 */
#include "CKrnl2Inter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CTime.h"
#include "CZoltTrace.h"
#include "CZqCmdLine.h"
#include "MscFile.h"
#include "MscPoll.h"
#include "ResString.h"

// Indexed by FIFO_SYNC, FIFO_REQUEST and FIFO_RESPONSE_BASE, so the order here must follow that
// enum. The first two are whole paths; the third is a stem to which ResponseFifoName adds "_", the
// pid and ".sync", which is why it has no suffix of its own. Both processes need the same strings
// to meet.
const char* const CKrnl2Inter::s_FifoName[3] = {
    "/tmp/F85FBA5E_12E3_4EC9_B0AA_B84E5A3CA632.sync",
    "/tmp/158955C3_846D_4F01_84A4_ED2AE14208FC.sync",
    "/tmp/DC787BDB_3880_47FC_B905_DDAA308E7031",
};

namespace {

// Reaching the deadline counts as passing it, so a time-out of 0 is over at the first check. The
// loops below try once before they ask, which still gives such a caller one attempt.
bool DeadlinePassed(const CTime& deadline) { return CTime::GetCurrentTime() >= deadline; }

// Longest text a refusal carries; the two frames go out in one write.
const size_t REFUSAL_TEXT_MAX = 2048;

}  // namespace

// The refusal without text is built here, so that m_abRefusal and m_nRefusal hold a complete frame
// even if JobsRefuse runs before anyone has set a text.
CKrnl2Inter::CKrnl2Inter() : m_pInfo(nullptr), m_pSessionCtrl(nullptr), m_nRefusal(0) { RefusalTextSet(nullptr); }

// Only the borrowed pointers are dropped. What they point into belongs to m_SessionMem and
// m_Connect, whose own destructors run after this body.
CKrnl2Inter::~CKrnl2Inter()
{
    m_pSessionCtrl = nullptr;
    m_pInfo = nullptr;
}

// One step of the decisecond time-outs. Connect, SessionClose and ResponseAckWait count these
// sleeps rather than clock time, so whatever runs between two sleeps comes on top of the nominal
// wait.
void CKrnl2Inter::Sleep100ms() { usleep(100 * 1000); }

// Known states come back as literals. An unknown value is formatted into one static buffer, so
// that result holds only until the next unknown value is formatted; use it at once and do not keep
// the pointer.
const char* CKrnl2Inter::Type2Str(E_STATE eState)
{
    switch (eState) {
    case eZqKrnl2Init: return "eZqKrnl2Init";
    case eZqKrnl2Ready: return "eZqKrnl2Ready";
    case eZqKrnl2Busy: return "eZqKrnl2Busy";
    case eZqKrnl2Err: return "eZqKrnl2Err";
    case eZqKrnl2ErrInsufficentPrivileges: return "eZqKrnl2ErrInsufficentPrivileges";
    case eZqKrnl2ErrInvalidDirectory: return "eZqKrnl2ErrInvalidDirectory";
    case eZqKrnl2ErrOperatingSystemNotSupported: return "eZqKrnl2ErrOperatingSystemNotSupported";
    case eZqKrnl2ErrNoHardwareModuleFound: return "eZqKrnl2ErrNoHardwareModuleFound";
    case eZqKrnl2Invalid: return "eZqKrnl2Invalid";
    default: {
        static char s_szInvalid[32];
        snprintf(s_szInvalid, sizeof(s_szInvalid), "<invalid=%d>", static_cast<int>(eState));
        return s_szInvalid;
    }
    }
}

// The record must be open before the counters, because it carries their shared memory id: the
// server creates the counters and stores the id, the client reads the id and attaches. For the
// server, success does not yet mean that clients can find it; RequestFifo2Prepare does the
// publishing.
bool CKrnl2Inter::Open(E_IF_TYPE eIfType)
{
    // The pointers from an earlier Open go first, so that none is left pointing into the memory
    // closed next, even when this call fails halfway.
    m_pInfo = nullptr;
    m_pSessionCtrl = nullptr;
    m_SessionMem.Close();
    if (!m_Connect.Open(s_FifoName[FIFO_SYNC], eIfType)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_Connect.Open() failed", "name='%s', type=%s",
                     s_FifoName[FIFO_SYNC], IfType2Str(eIfType));
        return false;
    }
    m_pInfo = m_Connect.ptr();
    switch (m_Connect.TypeGet()) {
    case IF_SERVER:
        if (!m_SessionMem.Create(sizeof(SESSIONCTRL), 0)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "error creating shared memory for session conl", " ");
            return false;
        }
        m_pSessionCtrl = static_cast<SESSIONCTRL*>(m_SessionMem.PtrGet());
        // Zeroed before the id goes into the record, so a client that follows the id finds
        // counters that are already equal.
        m_pSessionCtrl->nMsgSent = 0;
        m_pSessionCtrl->nMsgRead = 0;
        m_pInfo->idSessionMem = m_SessionMem.HandleGet();
        return true;
    case IF_CLIENT:
        // The size is asked only after a successful attach. A segment smaller than the 8 bytes of
        // SESSIONCTRL is turned down, since the counters would otherwise be accessed beyond its
        // end.
        if (!m_SessionMem.Open(m_pInfo->idSessionMem, SHM_RND) || m_SessionMem.SizeGet() < sizeof(SESSIONCTRL)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "error opening shared memory for session control", "idSessionMem=%d, size=%u",
                         m_pInfo->idSessionMem, static_cast<unsigned>(m_SessionMem.SizeGet()));
            m_SessionMem.Close();
            return false;
        }
        m_pSessionCtrl = static_cast<SESSIONCTRL*>(m_SessionMem.PtrGet());
        return true;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unhandled interface type", "type=%s",
                     IfType2Str(m_Connect.TypeGet()));
        return false;
    }
}

// The counter pointer is cleared before its memory is closed, so the counter methods then report
// ERROR_INVALID_HANDLE instead of touching memory that is gone.
void CKrnl2Inter::Kill()
{
    m_Connect.Kill(s_FifoName[FIFO_SYNC]);
    m_pSessionCtrl = nullptr;
    m_SessionMem.Close();
}

// The server makes the request FIFO anew, opens it for reading and then publishes its record; the
// client only opens what the server made. Open must have succeeded before, as its role decides the
// branch. A failure after the FIFO was created cleans it up again, so a later call can start
// afresh.
BOOL CKrnl2Inter::RequestFifo2Prepare()
{
    switch (m_Connect.TypeGet()) {
    case IF_SERVER: {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "KILL", "REQUEST=%s", s_FifoName[FIFO_REQUEST]);
        // A path left by an earlier run would make Create end with EEXIST, so it is cleared away
        // first. EEXIST after this means that the entry is still there or has come back.
        CIpcFifo::RemoveFixedPathEntry(s_FifoName[FIFO_REQUEST]);
        m_RequestFifo = s_FifoName[FIFO_REQUEST];
        const int nErr = m_RequestFifo.Create(IPC_FIFO_MODE);
        if (nErr == EEXIST) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "request fifo '%s' already exists",
                         m_RequestFifo.PathGet());
            return FALSE;
        }
        if (nErr != 0) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal",
                         "unknown error during creating / opening request fifo", "name=%s, err=%d '%s'",
                         m_RequestFifo.PathGet(), nErr, strerror(nErr));
            return FALSE;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "request FIFO  was created", " ");
        // With O_NONBLOCK a FIFO opens for reading at once although no writer exists yet. A
        // blocking open would hang the server here until the first client came, and the record
        // would stay unpublished.
        const int nOpen = m_RequestFifo.Open(O_RDONLY | O_NONBLOCK);
        if (nOpen != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "fifo was created but could not be opened",
                         "name=%s, err='%s'", m_RequestFifo.PathGet(), strerror(nOpen));
            m_RequestFifo.CleanUp();
            return FALSE;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "created fifo was opened", " ");
        // Now the counters, their id and the request FIFO exist: only now may a
        // client learn where the server is.
        if (!m_Connect.IsPublished() && !m_Connect.Publish()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "access record not written", "name=%s",
                         s_FifoName[FIFO_SYNC]);
            m_RequestFifo.CleanUp();
            return FALSE;
        }
        return TRUE;
    }
    case IF_CLIENT: {
        m_RequestFifo = s_FifoName[FIFO_REQUEST];
        // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading. A
        // leftover path without a running server thus gives FALSE here rather than a client that
        // waits forever.
        const int nOpen = m_RequestFifo.Open(O_WRONLY | O_NONBLOCK);
        if (nOpen != 0) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "fifo could not be openend", "name=%s",
                         m_RequestFifo.PathGet());
            return FALSE;
        }
        return TRUE;
    }
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "fatal error", "type=%s",
                     IfType2Str(m_Connect.TypeGet()));
        return FALSE;
    }
}

// The side that created a FIFO uses CleanUp, the other side just closes its end. For the request
// FIFO the creator is the server; ResponseFifo2Cleanup has the roles the other way round.
void CKrnl2Inter::RequestFifo2Cleanup()
{
    switch (m_Connect.TypeGet()) {
    case IF_SERVER: m_RequestFifo.CleanUp(); break;
    case IF_CLIENT: m_RequestFifo.Close(); break;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "interface not open as IF_SERVER or IF_CLIENT",
                     " ");
        break;
    }
}

const char* CKrnl2Inter::ResponseFifoName(int32_t pid, char (&szName)[RESPONSE_FIFO_NAME_MAX])
{
    // Base, "_", pid, ".sync", made without allocating: the refusal of a
    // signal handler uses it too.
    size_t n = 0;
    // At most 224 characters of the stem are taken (256 less 32). The rest needs no more than 18:
    // "_", a minus sign, ten digits, ".sync" and the final zero, so the appends below need no
    // checks of their own.
    for (const char* p = s_FifoName[FIFO_RESPONSE_BASE]; *p != 0 && n < sizeof(szName) - 32; ++p)
        szName[n++] = *p;
    szName[n++] = '_';
    char szDigits[16];
    size_t nDigits = 0;
    // Widened to 64 bits before the sign is turned, because the smallest pid value, -2147483648,
    // has no positive counterpart in 32 bits.
    uint32_t u = pid < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(pid)) : static_cast<uint32_t>(pid);
    // Digits come out lowest first and are copied back in reverse: 4711 is stored as "1174" and
    // ends up as "_4711.sync". The test stands at the end so that pid 0 still yields the digit
    // "0".
    do {
        szDigits[nDigits++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (pid < 0)
        szName[n++] = '-';
    while (nDigits > 0)
        szName[n++] = szDigits[--nDigits];
    for (const char* p = ".sync"; *p != 0; ++p)
        szName[n++] = *p;
    szName[n] = 0;
    return szName;
}

// Here the client creates and reads, and the server writes. The client has to prepare its FIFO
// before it sends a request, since the server's non-blocking open for writing fails as long as no
// reader is there. Both sides derive the path from the client's pid, so the server must pass the
// pid of the client it answers, not its own.
BOOL CKrnl2Inter::ResponseFifo2Prepare(int pid)
{
    char szName[RESPONSE_FIFO_NAME_MAX];
    const CString csName(ResponseFifoName(pid, szName));
    switch (m_Connect.TypeGet()) {
    case IF_SERVER: {
        m_ResponseFifo = csName;
        if (m_ResponseFifo.Open(O_WRONLY | O_NONBLOCK) != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "fifo could not be openend", "name = '%s'",
                         m_ResponseFifo.PathGet());
            return FALSE;
        }
        return TRUE;
    }
    case IF_CLIENT: {
        m_ResponseFifo = csName;
        const int nErr = m_ResponseFifo.Create(IPC_FIFO_MODE);
        // Unlike the request FIFO, an existing path is not removed here; the client gives up.
        // Leftovers of this kind are the business of ResponseFifoKickOffZombies.
        if (nErr == EEXIST) {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "fifo already exists", "name='%s'",
                         m_ResponseFifo.PathGet());
            return FALSE;
        }
        if (nErr != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unknown error during creating/opening fifo",
                         "name='%s', err=%d '%s'", m_ResponseFifo.PathGet(), nErr, strerror(nErr));
            return FALSE;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "FIFO was created", " ");
        const int nOpen = m_ResponseFifo.Open(O_RDONLY | O_NONBLOCK);
        if (nOpen != 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "fifo was created but could not be opened",
                         "name='%s', err='%s'", m_ResponseFifo.PathGet(), strerror(nOpen));
            m_ResponseFifo.CleanUp();
            return FALSE;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "created FIFO was opened", " ");
        return TRUE;
    }
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unhandled interface type", "type=%s",
                     IfType2Str(m_Connect.TypeGet()));
        return FALSE;
    }
}

void CKrnl2Inter::ResponseFifo2Cleanup()
{
    switch (m_Connect.TypeGet()) {
    case IF_SERVER: m_ResponseFifo.Close(); break;
    case IF_CLIENT: m_ResponseFifo.CleanUp(); break;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "interface not open as IF_SERVER or IF_CLIENT",
                     " ");
        break;
    }
}

// Finds leftover response FIFOs by name, whatever pid they carry, and tries to remove each one. A
// folder that cannot be opened ends the call quietly, and a failed removal is only traced, so one
// stubborn entry does not keep the others from going.
void CKrnl2Inter::ResponseFifoKickOffZombies()
{
    CString csFolder;
    CString csBase;
    MscPathSplit(s_FifoName[FIFO_RESPONSE_BASE], &csFolder, &csBase, nullptr);
    CString csPattern;
    csPattern.Format("%s_*.sync", static_cast<const char*>(csBase));
    DIR* pDir = opendir(csFolder);
    if (pDir == nullptr)
        return;
    // Names are gathered first and removed after closedir, so the directory does not change while
    // readdir is walking through it.
    std::vector<CString> arNames;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (MscRegularMatch(csPattern, pEntry->d_name, FALSE) == 1)
            arNames.push_back(CString(pEntry->d_name));
    }
    closedir(pDir);
    for (const CString& csName : arNames) {
        // The name is appended without a separator, so csFolder has to end in a slash after the
        // split.
        CString csPath = csFolder + csName;
        // Only our own leftovers go; a file or link someone else put there stays.
        const int nErr = CIpcFifo::RemoveRootFifo(csPath);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "'%s': %s", static_cast<const char*>(csPath),
                     nErr == 0 ? "removed" : strerror(nErr));
    }
}

// The two roles do different things. The server waits until its own state is Ready and then reads
// one request into m_jobdata; the client only waits for the server to be Ready and transfers
// nothing. For a client, ERROR_GEN_FAILURE is final while WAIT_TIMEOUT may be tried again, and
// SessionRequest relies on that difference.
uint32_t CKrnl2Inter::Connect(uint32_t dwTimeoutDeciSeconds)
{
    switch (m_Connect.TypeGet()) {
    case IF_SERVER:
        // Zero is turned away before the loop, where the decrement would wrap round to a huge
        // count. A time-out of 3 gives three looks at the state with two sleeps between them, then
        // ERROR_TIMEOUT.
        if (dwTimeoutDeciSeconds == 0)
            return ERROR_GEN_FAILURE;
        while (m_pInfo->eKernelState != eZqKrnl2Ready) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "I am not ready for accepting job",
                         "state=%s", Type2Str(static_cast<E_STATE>(m_pInfo->eKernelState)));
            if (--dwTimeoutDeciSeconds == 0)
                return ERROR_TIMEOUT;
            Sleep100ms();
        }
        return m_jobdata.FromFifo(m_RequestFifo, 10);
    case IF_CLIENT:
        // A server that cannot take jobs (a negative state) or has ended never
        // becomes ready: no waiting for it.
        // A server that ended without its handler (SIGKILL, a crash) leaves
        // the record as it was, Ready too.
        while (dwTimeoutDeciSeconds > 0 && m_pInfo->eKernelState != eZqKrnl2Ready &&
               m_pInfo->eKernelState >= eZqKrnl2Init && !ServerGone()) {
            Sleep100ms();
            --dwTimeoutDeciSeconds;
        }
        // Asked again after the loop because the loop also ends on Ready, and a Ready left behind
        // by a dead server must not count as success. This test has to come before the one for
        // time-out, or a final failure would look like one worth repeating.
        if (m_pInfo->eKernelState < eZqKrnl2Init || ServerGone()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "server takes no jobs", "state=%s",
                         Type2Str(static_cast<E_STATE>(m_pInfo->eKernelState)));
            return ERROR_GEN_FAILURE;
        }
        // Only a live server that is still initialising or busy gets here. The client may come
        // back later, hence a time-out and not a failure.
        if (m_pInfo->eKernelState != eZqKrnl2Ready) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "kernel is locked by a process", "PID=%d",
                         m_pInfo->pidClient);
            return WAIT_TIMEOUT;
        }
        return ERROR_SUCCESS;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "interface not open as IF_SERVER or IF_CLIENT",
                     " ");
        return ERROR_GEN_FAILURE;
    }
}

// The role picks the FIFO, so the matching Prepare call must have been made. At least one attempt
// is made, even with a time-out of 0. A client stops early when the server is gone; the server has
// no such test and keeps trying until the deadline.
uint32_t CKrnl2Inter::JobFrameSend(CJobData& job, uint32_t dwTimeoutInSeconds)
{
    const E_IF_TYPE eType = m_Connect.TypeGet();
    if (eType != IF_SERVER && eType != IF_CLIENT) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unhandled interface type: %d", "%d",
                     static_cast<int>(eType));
        return ERROR_GEN_FAILURE;
    }
    const CTime deadline = CTime::GetCurrentTime() + CTimeSpan(static_cast<long>(dwTimeoutInSeconds));
    // Bound by reference: the attempts below must use the member that holds the open descriptor.
    CIpcFifo& fifo = eType == IF_SERVER ? m_ResponseFifo : m_RequestFifo;
    for (;;) {
        const uint32_t dwSent = job.ToFifo(fifo);
        if (dwSent == ERROR_SUCCESS) {
            if (eType == IF_SERVER) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "sent response to client", " ");
            } else {
                // Plain ("-pwd", "-pwc") and crypted ("--crypt") passwords alike.
                CString csMasked;
                // The command line may contain passwords, so only its masked form may reach the
                // trace.
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "sent request to server",
                             "type=%s, cmdline='%s'", CBFlashMsg::ToString(job.m_eJobType),
                             CZqCmdLine::MaskedCommandLine(job.m_csCmdLine, csMasked));
            }
            return ERROR_SUCCESS;
        }
        // No reader on the request FIFO, or no server: no retry can help.
        if (eType == IF_CLIENT && ((dwSent == ERROR_WRITE_FAULT && errno == EPIPE) || ServerGone())) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "server has ended", "pid=%d",
                         m_Connect.m_Access.pidServer);
            return ERROR_GEN_FAILURE;
        }
        if (DeadlinePassed(deadline)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         eType == IF_SERVER ? "ReceiveJob failed during timeout" : "SendJob failed during timeout",
                         " ");
            return ERROR_TIMEOUT;
        }
        Sleep100ms();
    }
}

uint32_t CKrnl2Inter::SendJob(uint32_t dwTimeoutInSeconds) { return JobFrameSend(m_jobdata, dwTimeoutInSeconds); }

// Uses a job of its own, because m_jobdata still holds the request being served and must not be
// overwritten by the answer.
uint32_t CKrnl2Inter::AcceptSend(uint32_t dwTimeoutInSeconds)
{
    CJobData accept;
    accept.m_eJobType = eAccept;
    return JobFrameSend(accept, dwTimeoutInSeconds);
}

// Puts the refusal frame at the start of the buffer and the text frame directly behind it, so that
// both can leave in one write. Without a text, or when the text cannot be queued, the size
// returned covers the first frame alone; bytes already placed behind it are then not sent.
unsigned int CKrnl2Inter::RefusalBuild(uint8_t (&abFrames)[BFLASH_FRAME_MAX], PCSTR pszText)
{
    unsigned int n = MscFrameStart(abFrames, eShutdownKernel);
    if (pszText == nullptr || *pszText == 0)
        return n;
    CString csText(pszText);
    // Longer texts are cut, not rejected: 3000 characters become the first 2048. If
    // REFUSAL_TEXT_MAX grows, both frames must still fit into BFLASH_FRAME_MAX.
    if (static_cast<size_t>(csText.GetLength()) > REFUSAL_TEXT_MAX)
        csText = csText.Left(static_cast<int>(REFUSAL_TEXT_MAX));
    CParamQueue payload;
    uint8_t* pText = abFrames + n;
    MscFrameStart(pText, eError);
    if (!payload.PushBack(static_cast<const char*>(csText)))
        return n;
    return n + MscFramePayloadPut(pText, eError, payload);
}

// Done ahead of time because building uses CString and CParamQueue, which have no place in a
// signal handler. JobsRefuse then has nothing to do but write finished bytes.
void CKrnl2Inter::RefusalTextSet(PCSTR pszText) { m_nRefusal = RefusalBuild(m_abRefusal, pszText); }

// Built in a local buffer, so the standing refusal in m_abRefusal stays as RefusalTextSet left it.
bool CKrnl2Inter::RequestRefuse(int32_t pid, PCSTR pszText) const
{
    uint8_t abFrames[BFLASH_FRAME_MAX];
    return RefusalSend(pid, abFrames, RefusalBuild(abFrames, pszText));
}

bool CKrnl2Inter::RefusalSend(int32_t pid, const uint8_t* pFrames, unsigned int n)
{
    char szPath[RESPONSE_FIFO_NAME_MAX];
    // Opened separately from m_ResponseFifo, which may belong to another client that is being
    // served. O_NONBLOCK makes the call fail at once when the refused client no longer reads,
    // instead of holding up the server.
    const int fd = open(ResponseFifoName(pid, szPath), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return false;
    struct stat st;
    bool fSent = false;
    // The check is made on the open descriptor and not on the path, so it concerns the very object
    // that is written to. Only a FIFO owned by uid 0 is accepted, and a write that took fewer than
    // n bytes counts as not sent.
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == 0)
        fSent = write(fd, pFrames, n) == static_cast<ssize_t>(n);
    close(fd);
    return fSent;
}

// The state is changed before the queue is emptied. In the opposite order a client could still see
// Ready and post a request behind the last one read, which nobody would answer. The result counts
// every refusal sent, so it can exceed nMax; the caller must limit its reading of apid itself.
unsigned CKrnl2Inter::JobsRefuse(uint32_t dwTimeoutDeciSeconds, int32_t* apid, unsigned nMax)
{
    if (m_Connect.TypeGet() != IF_SERVER)
        return 0;
    if (m_pInfo != nullptr) {
        // States below eZqKrnl2Init already keep clients away and say why, so they are left alone;
        // 0, 1 and 2 become -100.
        if (m_pInfo->eKernelState >= eZqKrnl2Init)
            m_pInfo->eKernelState = eZqKrnl2Invalid;
        m_pInfo->pidClient = 0;
    }
    const int fd = m_RequestFifo.m_iFile;
    // Without an open request FIFO there is nothing to answer, but the record has already been
    // withdrawn by then.
    if (fd == -1)
        return 0;
    // Bounded: a writer that never stops must not hold the server.
    const unsigned kFramesMax = 64;
    unsigned nRefused = 0;
    for (unsigned i = 0; i < kFramesMax; ++i) {
        int32_t pid = 0;
        const E_JOB_FRAME_READ eRead = MscJobFrameRead(fd, dwTimeoutDeciSeconds, pid);
        if (eRead == eJobFrameNone || eRead == eJobFrameOutOfStep)
            break;
        // A frame that is no request, has no pid or whose client cannot be reached is passed over,
        // and the next one is read. It still uses up one of the 64 rounds.
        if (eRead != eJobFrameRequest || pid == 0 || !RefusalSend(pid, m_abRefusal, m_nRefusal))
            continue;
        if (apid != nullptr && nRefused < nMax)
            apid[nRefused] = pid;
        ++nRefused;
    }
    return nRefused;
}

// Lets the server learn of a waiting request without consuming it, so the next read still finds
// the whole frame. Deciseconds become milliseconds: 20 gives 2000. An ioctl that fails counts as
// nothing pending, and the wait goes on.
bool CKrnl2Inter::RequestWait(uint32_t dwTimeoutDeciSeconds) const
{
    const int fd = m_RequestFifo.m_iFile;
    if (fd == -1)
        return false;
    // Polling, not poll(): a FIFO whose last writer has gone reads as hung up
    // until the next writer comes.
    return MscPollEvery10Ms(static_cast<unsigned long>(dwTimeoutDeciSeconds) * 100, [fd]() {
        int nPending = 0;
        return ioctl(fd, FIONREAD, &nPending) == 0 && nPending > 0;
    });
}

// Tracing is kept out of JobsRefuse and happens here after all refusals are sent, for callers that
// are not in a signal handler. The array has 64 places, the same as the frame limit there, so
// every refused pid fits.
unsigned CKrnl2Inter::PendingRequestsRefuse(uint32_t dwTimeoutDeciSeconds)
{
    int32_t apid[64];
    const unsigned nRefused = JobsRefuse(dwTimeoutDeciSeconds, apid, 64);
    for (unsigned i = 0; i < nRefused && i < 64; ++i)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "no more jobs taken, request refused",
                     "pid=%d", apid[i]);
    return nRefused;
}

CString CKrnl2Inter::RefusalTextGet() const
{
    // Both types are checked, as m_sessiondata may hold a message that has nothing to do with a
    // refusal. SessionRequest sets its type to eEmpty when no text came, which leads to the empty
    // string here.
    if (m_jobdata.m_eJobType != eShutdownKernel || m_sessiondata.m_eMsgType != eError)
        return CString();
    // The text is popped from a local queue, because this const method may not take anything out
    // of m_sessiondata.
    CParamQueue pq;
    pq = m_sessiondata;
    CString cs;
    pq.PopFront(cs);
    return cs;
}

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves its end;
// EPERM would mean that it runs under another user. A pid of 0 or less is not asked about, since
// kill would take it for a process group, and the server then counts as present.
bool CKrnl2Inter::ServerGone() const
{
    const int32_t pid = m_Connect.m_Access.pidServer;
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Does nothing before Open has set the record. Clients poll this word in Connect, so publishing
// Ready is what lets them send.
void CKrnl2Inter::StatePublish(E_STATE eState)
{
    if (m_pInfo != nullptr)
        m_pInfo->eKernelState = eState;
}

void CKrnl2Inter::ReadyToUse() { m_Connect.ReadyToUse(); }

// SessionDataCheck compares this pid on the client's side, so changing it ends the session of the
// client that was entered before.
void CKrnl2Inter::ClientSet(int pidClient)
{
    if (m_pInfo != nullptr)
        m_pInfo->pidClient = pidClient;
}

void CKrnl2Inter::ClientClear() { ClientSet(0); }

// Reads the server's answer into m_jobdata, replacing what was there. A failed read leads first to
// the question whether the server still lives and only then to the deadline, so a dead server is
// reported without using up the time.
uint32_t CKrnl2Inter::ReceiveJob(uint32_t dwTimeoutInSeconds)
{
    if (m_Connect.TypeGet() != IF_CLIENT)
        return ERROR_GEN_FAILURE;
    const CTime start = CTime::GetCurrentTime();
    const CTime deadline = start + CTimeSpan(static_cast<long>(dwTimeoutInSeconds));
    for (;;) {
        const uint32_t dwRet = m_jobdata.FromFifo(m_ResponseFifo, 10);
        if (dwRet == ERROR_SUCCESS) {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "succeeded after %u seconds",
                         static_cast<unsigned>((CTime::GetCurrentTime() - start).GetTotalSeconds()));
            return ERROR_SUCCESS;
        }
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "FromQueue returned error", "error %ld, %s",
                     static_cast<long>(dwRet), MscLastErr2Str(dwRet));
        // The server may have answered and ended just after the failed read. One more read without
        // waiting, made once its end is certain, is conclusive because nothing can be added any
        // more: an answer found then still counts, anything else is a final failure.
        uint32_t dwLeft = ERROR_NO_DATA;
        if (ServerGoneRead([this] { return m_jobdata.FromFifo(m_ResponseFifo, 0); }, dwLeft))
            return dwLeft == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
        if (DeadlinePassed(deadline)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ReceiveJob failed during timeout", " ");
            return ERROR_TIMEOUT;
        }
        Sleep100ms();
    }
}

// The caller fills m_jobdata and prepares both FIFOs beforehand; afterwards m_jobdata holds the
// answer. Each round runs Connect, SendJob and ReceiveJob. Time-outs lead to another round,
// ERROR_GEN_FAILURE and a refusal end the call. The deadline is checked only between rounds, and
// each round may take up to 2 seconds for Connect plus half the time-out twice, so the call can
// outlast dwTimeoutInSeconds.
uint32_t CKrnl2Inter::SessionRequest(uint32_t dwTimeoutInSeconds)
{
    const CTime deadline = CTime::GetCurrentTime() + CTimeSpan(static_cast<long>(dwTimeoutInSeconds));
    for (;;) {
        uint32_t dwRet = Connect(20);
        if (dwRet != ERROR_SUCCESS) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not create ZqKrnl interface",
                         "error=%ld, %s", static_cast<long>(dwRet), MscLastErr2Str(dwRet));
            // The server takes no jobs, or has ended: trying again cannot help.
            if (dwRet == ERROR_GEN_FAILURE)
                return dwRet;
        } else {
            Sleep100ms();
            dwRet = SendJob(dwTimeoutInSeconds / 2);
            if (dwRet != ERROR_SUCCESS) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "SendJob failed", "error=%ld, %s",
                             static_cast<long>(dwRet), MscLastErr2Str(dwRet));
                if (dwRet == ERROR_GEN_FAILURE)
                    return dwRet;
            } else {
                // Wipes the type of any earlier message, so that RefusalTextGet cannot return an
                // old text after this attempt.
                m_sessiondata.m_eMsgType = eEmpty;
                dwRet = ReceiveJob(dwTimeoutInSeconds / 2);
                if (dwRet != ERROR_SUCCESS) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ReceiveJob failed", "error=%ld, %s",
                                 static_cast<long>(dwRet), MscLastErr2Str(dwRet));
                    if (dwRet == ERROR_GEN_FAILURE)
                        return dwRet;
                } else if (m_jobdata.m_eJobType == eAccept) {
                    return ERROR_SUCCESS;
                } else {
                    // A refusal may carry its reason: the text frame came in the same write.
                    if (m_jobdata.m_eJobType != eShutdownKernel ||
                        m_sessiondata.FromFifo(m_ResponseFifo, 0) != ERROR_SUCCESS)
                        m_sessiondata.m_eMsgType = eEmpty;
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                 "got response, but job was not accepted", "type=%s, text='%s'",
                                 CBFlashMsg::ToString(m_jobdata.m_eJobType),
                                 static_cast<const char*>(RefusalTextGet()));
                    return ERROR_GEN_FAILURE;
                }
            }
        }
        if (DeadlinePassed(deadline)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not create ZqKrnl interface",
                         "deadline passed");
            return ERROR_TIMEOUT;
        }
        Sleep100ms();
    }
}

// Returns the next session frame, or the reason why there is none. The pid in the record comes
// first: once the server has cleared or changed it, the session is over. A server that died could
// not clear it, so its process is checked as well.
uint32_t CKrnl2Inter::SessionDataCheck(uint32_t dwTimeoutInDecileSeconds)
{
    if (m_pInfo == nullptr)
        return ERROR_GEN_FAILURE;
    if (m_pInfo->pidClient != m_jobdata.m_pidClient) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "PID mismatch, session is closed",
                     "m_jobdata.m_pidClient=%d, m_pInfo->pidClient=%d", m_jobdata.m_pidClient, m_pInfo->pidClient);
        return ERROR_NOT_CONNECTED;
    }
    uint32_t dwLeft = ERROR_NO_DATA;
    // What a dead server had already sent is still handed out, one frame per call. Only when the
    // FIFO is empty does the result become ERROR_NOT_CONNECTED; other results are passed on as
    // they are.
    if (ServerGoneRead([this] { return m_sessiondata.FromFifo(m_ResponseFifo, 0); }, dwLeft))
        return dwLeft == ERROR_NO_DATA ? ERROR_NOT_CONNECTED : dwLeft;
    return m_sessiondata.FromFifo(m_ResponseFifo, dwTimeoutInDecileSeconds);
}

// The server ends the session by clearing the pid. The client does not write the record and only
// waits for that to happen, for at most 20 sleeps or about 2 seconds, and returns in either case.
void CKrnl2Inter::SessionClose(uint32_t)
{
    switch (m_Connect.TypeGet()) {
    case IF_SERVER: m_pInfo->pidClient = 0; break;
    case IF_CLIENT: {
        int i = 0;
        for (; i < 20 && m_pInfo->pidClient == m_jobdata.m_pidClient; ++i)
            Sleep100ms();
        // The pid is compared again instead of testing i, because the server may have cleared it
        // during the last sleep.
        if (m_pInfo->pidClient == m_jobdata.m_pidClient)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "timeout for waiting kernel resetting",
                         "PID=%d", m_pInfo->pidClient);
        break;
    }
    default: break;
    }
}

// Waits until the client has counted as many messages as the server has sent. The time-out is in
// steps of 100 ms: 5 allows five sleeps and six comparisons.
uint32_t CKrnl2Inter::ResponseAckWait(uint32_t dwTimeout)
{
    if (m_pSessionCtrl == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Important interface pointer 'm_pSessionCtrl' not initialized", " ");
        return ERROR_INVALID_HANDLE;
    }
    for (;;) {
        // Equal counters succeed even when no time is left.
        if (m_pSessionCtrl->nMsgSent == m_pSessionCtrl->nMsgRead)
            return ERROR_SUCCESS;
        if (dwTimeout == 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "TIMEOUT", "nMsgSent=%u nMsgRead=%u",
                         m_pSessionCtrl->nMsgSent, m_pSessionCtrl->nMsgRead);
            return ERROR_TIMEOUT;
        }
        --dwTimeout;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "timeout for waiting kernel resetting",
                     "Time left until timeout: %d ms", static_cast<int>(dwTimeout * 100));
        Sleep100ms();
    }
}

// Both counters are read once into locals, so the verdict fits the numbers printed with it. The
// callers have already checked m_pSessionCtrl. Right after a send, 1 against 0 is normal and lasts
// until the client counts its read.
uint32_t CKrnl2Inter::CountersTrace(const char* pszSignature)
{
    const uint32_t nSent = m_pSessionCtrl->nMsgSent;
    const uint32_t nRead = m_pSessionCtrl->nMsgRead;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", "Send / receive counters",
                 "nMsgSent=%d nMsgRead=%d => %s", static_cast<int>(nSent), static_cast<int>(nRead),
                 nSent == nRead ? "OK" : "going out of sync");
    return ERROR_SUCCESS;
}

uint32_t CKrnl2Inter::CountMessageSent()
{
    if (m_pSessionCtrl == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Important interface pointer 'm_pSessionCtrl' not initialized", " ");
        return ERROR_INVALID_HANDLE;
    }
    // A plain read and write, not an atomic step, so it depends on the server being the only one
    // to count here. Overflow does no harm, as the counters are only compared for equality and
    // both wrap at the same value.
    m_pSessionCtrl->nMsgSent = m_pSessionCtrl->nMsgSent + 1;
    return CountersTrace(__PRETTY_FUNCTION__);
}

// Without this, ResponseAckWait would wait for a message that never reaches the client: with 5
// sent and 4 read it returns to 4 and 4. Call it only after a matching CountMessageSent, since 0
// would wrap to 4294967295.
void CKrnl2Inter::CountMessageTakeBack()
{
    if (m_pSessionCtrl != nullptr)
        m_pSessionCtrl->nMsgSent = m_pSessionCtrl->nMsgSent - 1;
}

uint32_t CKrnl2Inter::CountMessageRead()
{
    if (m_pSessionCtrl == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Important interface pointer 'm_pSessionCtrl' not initialized", " ");
        return ERROR_INVALID_HANDLE;
    }
    m_pSessionCtrl->nMsgRead = m_pSessionCtrl->nMsgRead + 1;
    return CountersTrace(__PRETTY_FUNCTION__);
}

// Meant for a moment when no message is under way. A read counted after the reset would leave 0
// sent against 1 read, and ResponseAckWait would then run into its time-out.
uint32_t CKrnl2Inter::CountersMessagesSentAndReadReset()
{
    if (m_pSessionCtrl == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Important interface pointer 'm_pSessionCtrl' not initialized", " ");
        return ERROR_INVALID_HANDLE;
    }
    m_pSessionCtrl->nMsgSent = 0;
    m_pSessionCtrl->nMsgRead = 0;
    return ERROR_SUCCESS;
}

void CKrnl2Inter::BroadcastTextsClear()
{
    if (m_pInfo == nullptr || m_Connect.TypeGet() != IF_SERVER)
        return;
    // One zero byte serves all three texts, because every offset points at it.
    m_pInfo->szText[0] = 0;
    m_pInfo->ulOfsBiosVersion = BROADCAST_TEXT_OFS;
    m_pInfo->ulOfsSystemInfo = BROADCAST_TEXT_OFS;
    m_pInfo->ulOfsMeFirmwareVersion = BROADCAST_TEXT_OFS;
}

// Packs the texts with their final zeros: "1.2", "Box" and "11.8" get the offsets 52, 56 and 60. A
// null pointer is stored as an empty text. The offsets are written last, when the bytes they point
// to are in place.
void CKrnl2Inter::BroadcastTextsSet(PCSTR pszBiosVersion, PCSTR pszSystemInfo, PCSTR pszMeFirmwareVersion)
{
    if (m_pInfo == nullptr || m_Connect.TypeGet() != IF_SERVER)
        return;
    char* pRecord = reinterpret_cast<char*>(m_pInfo);
    const uint32_t ulLast = BROADCAST_SIZE - 1;
    PCSTR apszText[3] = {pszBiosVersion, pszSystemInfo, pszMeFirmwareVersion};
    uint32_t aulOfs[3];
    uint32_t ulPos = BROADCAST_TEXT_OFS;
    for (int i = 0; i < 3; ++i) {
        // A text that would cross the end is cut there; every later text then
        // starts at the record's last byte, which holds a zero.
        if (ulPos > ulLast)
            ulPos = ulLast;
        aulOfs[i] = ulPos;
        const char* psz = apszText[i] != nullptr ? apszText[i] : "";
        size_t nLen = strlen(psz);
        // One byte is kept back for the final zero. A first text of 3000 characters is cut to
        // 2051, its zero lands on byte 2103, and ulPos becomes 2104, which the next round pulls
        // back to 2103. That limit on ulPos also keeps this subtraction from going below zero.
        if (nLen > ulLast - ulPos) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Copy produces buffer overrun",
                         "ulPos=%u, ulSize=%u, ulMaxSize=%u", ulPos, static_cast<unsigned>(nLen + 1),
                         static_cast<unsigned>(BROADCAST_SIZE));
            nLen = ulLast - ulPos;
        }
        memcpy(pRecord + ulPos, psz, nLen);
        pRecord[ulPos + nLen] = 0;
        ulPos += static_cast<uint32_t>(nLen) + 1;
    }
    m_pInfo->ulOfsBiosVersion = aulOfs[0];
    m_pInfo->ulOfsSystemInfo = aulOfs[1];
    m_pInfo->ulOfsMeFirmwareVersion = aulOfs[2];
}

// Takes nothing in the record on trust: offsets from 52 to 2103 are accepted, and the search for
// the zero stops at the record's end, so a text without one is returned up to there. An offset of
// 0, as in a record not yet filled, gives an empty string.
CString CKrnl2Inter::BroadcastTextGet(const BROADCASTINFO* pInfo, uint32_t ulOfs)
{
    if (pInfo == nullptr || ulOfs < BROADCAST_TEXT_OFS || ulOfs >= BROADCAST_SIZE)
        return CString();
    const char* p = reinterpret_cast<const char*>(pInfo) + ulOfs;
    const size_t nLen = strnlen(p, BROADCAST_SIZE - ulOfs);
    CString cs;
    if (nLen != 0) {
        char* pDst = cs.GetBuffer(static_cast<int>(nLen));
        memcpy(pDst, p, nLen);
        cs.ReleaseBuffer(static_cast<int>(nLen));
    }
    return cs;
}
