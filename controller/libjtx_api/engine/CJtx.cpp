/*
 * Runs the life of the connection to the controller: Start brings up a dispatcher thread, and that
 * thread walks m_u32State from InitShmRequested through WaitShmInitialized, ConnectRequested and
 * WaitConnectAck to Running. The dispatcher sends the init and connect requests and then waits,
 * while the OnBmc and OnShmemInitAck hooks move the state on when answers or errors come in. A
 * pass of the loop handles the queue first, then the state, and sends data or checks for silence
 * only while connected. Other threads steer the loop by writing the state and setting m_Wake. Stop
 * has to join the thread before it closes the shared memory that the thread works on.
 */
#include "CJtx.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <exception>

#include "CDebug.h"
#include "JtxClock.h"
#include "JtxErrors.h"

using namespace jtxshm;

namespace {

const uint32_t kStartupPauseMs = 100;
const uint32_t kStopDispatcherWaitMs = 200;
const uint32_t kQueueFullBackoffMs = 200;

}  // namespace

CJtx::CJtx(const JtxTimings& timings) : m_Timings(timings)
{
    EventCreate(&m_Wake, false, false, nullptr);
    RecursiveLockCreate(&m_SendLock);
    RecursiveLockCreate(&m_TransferLock);
    RecursiveLockCreate(&m_PendingLock);
    RecursiveLockCreate(&m_SessionLock);
}

CJtx::~CJtx()
{
    // Both tests are needed: a dispatcher that ended by itself leaves the state at Stopped but its
    // thread object still has to be joined. The locks below may go only once no thread can take
    // them.
    if (State() != Stopped || m_Dispatcher.m_Thread)
        Stop();
    m_Pending.clear();
    RecursiveLockDestroy(&m_SessionLock);
    RecursiveLockDestroy(&m_PendingLock);
    RecursiveLockDestroy(&m_TransferLock);
    RecursiveLockDestroy(&m_SendLock);
    EventRelease(&m_Wake);
}

// The engine drops its own reports; a derived class can override this to receive them.
int CJtx::ReportMessage(uint32_t, const char*, ...) { return 0; }

// Returns 0 once connected. JTX_ERR_TIMEOUT is not final: the dispatcher stays alive and goes on
// trying, so the caller still has to call Stop. After other errors the dispatcher has been told to
// end.
uint32_t CJtx::Start(const char* appName, std::string& message, uint32_t startTimeout, uint8_t alivePeriod,
                     uint8_t aliveTimeout)
{
    // A started engine (say after a connect that ran into its wait) first
    // ends its dispatcher properly; joining a dispatcher that was only told
    // to stop would wait for ever.
    if (State() != Stopped || m_Dispatcher.m_Thread)
        Stop();
    // Stop sets this flag, so it can be cleared only after the Stop above.
    m_bShuttingDown = false;
    const char* name = appName ? appName : "";
    ReportMessage(0, "Connect by application \"%s\"", name);
    JTX_TRACE(2, "\nJTX (Start)         : process id %d, start timeout %u, alive period %u, alive timeout %u",
              static_cast<int>(getpid()), startTimeout ? startTimeout : 300, alivePeriod ? alivePeriod : 15,
              aliveTimeout ? aliveTimeout : 60);
    if (Debug.m_bOn && Debug.TraceFlags) {
        const uint32_t f = Debug.TraceFlags;
        Debug.Trace(2, "\nJTX (Start)         : trace flags:%s%s%s%s", f & 1 ? " packet data" : "",
                    f & 2 ? " packets" : "", f & 4 ? " messages" : "", f & 8 ? " full packets" : "");
    }
    uint32_t result = 0;
    if (!ApplyApplicationLock(name, message)) {
        result = JTX_ERR_ALREADY_CONNECTED;
    } else {
        ResetState(name);
        m_u32Inactivity = 0;
        m_u64FirstQueueFullMs = 0;
        m_u32SendRetries = 0;
        {
            RecursiveLockGuard g(&m_PendingLock);
            m_Pending.clear();
        }
        {
            RecursiveLockGuard g(&m_TransferLock);
            m_FileJobs.clear();
            m_TransferFifo.clear();
        }
        if (!Open()) {
            result = JTX_ERR_SHM;
        } else {
            // Must come before the dispatcher starts, because the connect request carries the
            // alive timeout. Zero stands for 15 and 60 seconds here, so a timeout of 0, which
            // turns the reconnect on silence off, cannot come from Start.
            SetAlive(alivePeriod ? alivePeriod : 15, aliveTimeout ? aliveTimeout : 60);
            if (!StartDispatcher()) {
                ReportMessage(2, "Failed to start dispatcher thread (LastError = 0x%08X)",
                              static_cast<unsigned>(errno));
                result = JTX_ERR_THREAD;
            }
        }
    }
    if (result != 0) {
        StopDispatcher();
        return result;
    }
    // StartDispatcher sets the state to Stopped, so the request for a connection can be stored
    // only after it has returned.
    SetState(InitShmRequested);
    WakeDispatcher();
    uint32_t r = WaitForBmcConnected(m_Timings.connectWaitSec);
    if (r == 0) {
        // "ProtocolReady" follows "ConnectAck": give it a moment, so that the
        // first request after the connect is not refused for a race.
        for (int i = 0; i < 100 && BmcSendsProtocolReady() && !m_bIpmiSend && IsConnected(); ++i)
            SleepMs(10);
        // The loop above waits one second at most (100 times 10 ms). If IPMI is still not ready by
        // then, the query is left out and Start succeeds all the same.
        if (m_bIpmiSend)
            GetIpmiInfo();
        return 0;
    }
    if (r == JTX_ERR_TIMEOUT) {
        ReportMessage(1, "JTX connection to Obmx could not be established in time (retrying later)");
        return r;
    }
    // Ends the dispatcher without joining it; the thread object stays until the next Start, Stop
    // or the destructor collects it.
    SetState(Terminating);
    WakeDispatcher();
    return r;
}

void CJtx::Stop()
{
    m_bShuttingDown = true;
    // A quick stop is tried first. If the dispatcher is still busy after that, waiting requests
    // are aborted with JTX_ERR_SHUTDOWN and the state is polled for up to 10 seconds (100 times
    // 100 ms).
    if (!StopDispatcher()) {
        DisableAliveCheck();
        AbortPendingRequests(JTX_ERR_SHUTDOWN);
        WakeDispatcher();
        for (int i = 0; i < 100 && State() != Stopped; ++i)
            SleepMs(100);
        if (State() != Stopped)
            JTX_TRACE(1, "\n\nJTX (Stop)          : ## ERROR! Dispatcher thread did not end within 10 seconds!\n");
    }
    SleepMs(100);
    // The dispatcher leaves its thread object to Stop, which joins it.
    if (m_Dispatcher.m_Thread) {
        if (!m_bThreadEnded)
            JTX_TRACE(1, "\n\nJTX (Stop)          : ## ERROR! Dispatcher thread still alive - wait for its end\n");
        m_Dispatcher.Kill();
    }
    // A dispatcher that left its loop by an exception never reached its own Disconnect and
    // SetState(Stopped), so both are made up for here, after the join.
    SetState(Stopped);
    if (IsConnected())
        Disconnect();
    Close();
    if (!RemoveApplicationLock())
        JTX_TRACE(1, "\n\nJTX (Stop)          : ## ERROR! Failed to remove the application lock (errno %d)\n", errno);
}

bool CJtx::StartDispatcher()
{
    SetState(Stopped);
    m_bThreadEnded = false;
    JTX_TRACE(3, "\nJTX (Start)         : start dispatcher thread \"%s\"", "JTX_Dispatcher");
    bool ok = m_Dispatcher.Start(DispatcherThread, this, 63, false, 0, nullptr, true);
    SleepMs(kStartupPauseMs);
    return ok;
}

// False means that the dispatcher has not finished within 200 ms, not that the request was lost:
// Terminating stays set and the thread ends at its next check of the state.
bool CJtx::StopDispatcher()
{
    if (State() == Stopped)
        return true;
    SetState(Terminating);
    WakeDispatcher();
    SleepMs(kStopDispatcherWaitMs);
    return State() == Stopped;
}

void CJtx::WakeDispatcher()
{
    m_u32Inactivity = 0;
    EventSet(&m_Wake);
}

// Exceptions are caught here because one that leaves a thread function ends the whole process.
// m_bThreadEnded is set last, on the normal way out as well as after an exception.
void* CJtx::DispatcherThread(void* engine)
{
    CJtx* self = static_cast<CJtx*>(engine);
    try {
        self->RunDispatcher();
    } catch (const std::exception& e) {
        if (Debug.m_bOn)
            Debug.Trace(1,
                        "\n\n###########################################\n## EXCEPTION in JTX DispatcherThread !! "
                        "(%s)\n###########################################\n",
                        e.what());
    } catch (...) {
        if (Debug.m_bOn)
            Debug.Trace(1, "\n\n###########################################\n## EXCEPTION in JTX DispatcherThread "
                           "!!\n###########################################\n");
    }
    self->m_bThreadEnded = true;
    return nullptr;
}

void CJtx::RunDispatcher()
{
    // Start sets InitShmRequested once the thread exists; the dispatcher must not overwrite it.
    uint32_t expected = Stopped;
    __atomic_compare_exchange_n(&m_u32State, &expected, static_cast<uint32_t>(Running), false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    JTX_TRACE(3, "\nJTX (Dispatcher)    : dispatcher running, idle polling every %u ms", m_Timings.idlePollMs);
    ClearMsgQueue();
    // Starts at the top of the back-off, so a first idle pass sleeps the full idlePollMs unless
    // WakeDispatcher has set the count back to 0.
    m_u32Inactivity = 10;
    while (State() != Terminating) {
        uint32_t active = QueueHandler() ? 1 : 0;
        PurgeFragments();
        if (DispatcherConnectAction()) {
            if (uint32_t r = SendFileData())
                active = r;
            if (uint32_t r = SendPacket())
                active = r;
            if (CheckBmcAlive())
                active = 1;
        }
        DispatcherSleep(active);
    }
    Disconnect();
    SetState(Stopped);
}

// Idle passes wait longer step by step: from a count of 0 the waits are 10, 20 and so on to 100
// ms, then idlePollMs (1000 by default) each time. Work done resets the count.
void CJtx::DispatcherSleep(uint32_t active)
{
    if (State() == Terminating)
        return;
    uint32_t ms;
    if (active) {
        m_u32Inactivity = 0;
        // After work the loop runs on without a pause. Only when the controller's queue has been
        // full for 200 ms or more does it wait 10 ms a pass, so that retries do not spin.
        if (m_u64FirstQueueFullMs == 0 || MonotonicMs() - m_u64FirstQueueFullMs < kQueueFullBackoffMs)
            return;
        ms = 10;
    } else if (m_u32Inactivity > 9) {
        ms = m_Timings.idlePollMs;
    } else {
        ++m_u32Inactivity;
        ms = m_u32Inactivity * 10;
    }
    EventReset(&m_Wake);
    EventWait(&m_Wake, ms);
}

bool CJtx::DispatcherConnectAction()
{
    const uint32_t state = State();
    switch (state) {
    case Running:
    case Terminating: break;
    case InitShmRequested:
        SendInitializeShm();
        SetDispatcherState(WaitShmInitialized);
        // Zero means the clock is not running yet; the next pass in a waiting state starts it.
        m_u64WaitStartMs = 0;
        break;
    case WaitShmInitialized:
    case WaitConnectAck:
        if (m_u64WaitStartMs == 0) {
            m_u64WaitStartMs = MonotonicMs();
        } else if (MonotonicMs() - m_u64WaitStartMs > uint64_t(m_Timings.answerLimitSec) * 1000) {
            m_u64WaitStartMs = 0;
            SetDispatcherState(InitShmRequested);
            m_u32Status = JTX_ERR_NOT_CONNECTED;
            ++m_u32InitRetries;
            ReportMessage(2, "%s timeout - retry initialization #%d",
                          state == WaitShmInitialized ? "Shared memory init" : "Connect", m_u32InitRetries);
        }
        break;
    case ConnectRequested:
        if (IsConnected()) {
            SetDispatcherState(Running);
        } else {
            SetDispatcherState(WaitConnectAck);
            SendConnect(m_u8AliveTimeout);
        }
        m_u64WaitStartMs = 0;
        m_u32InitRetries = 0;
        break;
    case DisconnectRequested:
        Disconnect();
        SetDispatcherState(InitShmRequested);
        break;
    default:
        JTX_TRACE(1, "\n\nJTX (Dispatcher)    : ## FATAL ERROR! Unhandled dispatcher connect action (%d)\n", state);
        break;
    }
    return IsConnected();
}

void CJtx::OnShmemInitAck(uint32_t code, uint8_t)
{
    if (code == 0) {
        ReportMessage(0, "Successfully initialized shared memory");
        SetDispatcherState(ConnectRequested);
        WakeDispatcher();
    } else {
        // The state stays as it is, so a failed init is repeated when the answer limit runs out in
        // DispatcherConnectAction.
        ReportMessage(2, "Shared memory initialization failed with error code 0x%02X", code);
    }
}

void CJtx::OnBmcConnected(uint32_t code)
{
    switch (code) {
    case 0:
        ReportMessage(0, "Successfully connected to BMC");
        SendCfgHostInterrupts(false);
        SetDispatcherState(Running);
        EnableAliveCheck();
        // A controller that announces readiness opens IPMI and TKMP later through OnBmcProtoRdy;
        // for one that does not, both are opened right away.
        if (!BmcSendsProtocolReady())
            m_bIpmiSend = m_bTkmpSend = 1;
        break;
    case JTX_ERR_NOT_CONNECTED:
        m_bIpmiSend = m_bTkmpSend = 0;
        ReportMessage(0, "Disconnected from BMC");
        // SetDispatcherState holds back only for Terminating, so Stopped is tested here to keep a
        // late disconnect from marking an ended engine as Running.
        if (State() != Terminating && State() != Stopped)
            SetDispatcherState(Running);
        break;
    case JTX_ERR_SHM_INIT_REQUIRED:
        SetDispatcherState(InitShmRequested);
        ReportMessage(1, "Connect to BMC failed - shared memory init requested");
        break;
    default: ReportMessage(2, "Connect to BMC failed with error code 0x%02X", code); break;
    }
}

void CJtx::OnBmcProtoRdy(uint16_t protocol, bool enable)
{
    switch (protocol) {
    case kProtoIpmi:
        m_bIpmiSend = enable;
        ReportMessage(0, "ProtocolReady for IPMI");
        break;
    case kProtoTkmp:
        m_bTkmpSend = enable;
        ReportMessage(0, "ProtocolReady for TKMP");
        break;
    default:
        ReportMessage(2, "ProtocolReady for unknown protocol 0x%02X received from BMC", protocol);
        JTX_TRACE(1, "\n\nJTX (ProtoRdy)      : ## ERROR! ProtocolReady for unknown protocol 0x%02X received from BMC",
                  protocol);
        break;
    }
}

void CJtx::OnPingResponse(uint32_t value)
{
    JTX_TRACE(4, "\nJTX (Ping)          : ping response 0x%06X", value);
    m_bPingOutstanding = 0;
}

void CJtx::OnBmcError(uint32_t code, uint8_t session)
{
    switch (code) {
    case JTX_ERR_BMC_RESTART_INITIATED:
        m_u32Status = JTX_ERR_NOT_CONNECTED;
        // Nothing is sent while the controller restarts. JTX_ERR_BMC_RESTARTED then triggers the
        // init, and if that message never comes, the answer limit does.
        SetDispatcherState(WaitShmInitialized);
        m_u64WaitStartMs = 0;
        ReportMessage(0, "BMC restart initiated; disconnect and wait for BMC restarted");
        break;
    case JTX_ERR_BMC_RESTARTED:
        SetDispatcherState(InitShmRequested);
        ReportMessage(0, "BMC restarted; reconnect to BMC");
        break;
    case JTX_ERR_DATA_SENT:
        CancelRequest(session, JTX_ERR_DATA_SENT);
        SetDispatcherState(InitShmRequested);
        ReportMessage(2, "BMC reported \"Data sent error\"");
        break;
    case JTX_ERR_INVALID_ARG:
    case JTX_ERR_TIMEOUT:
    case JTX_ERR_SHM:
    case JTX_ERR_BUFFER_TOO_SMALL:
    case JTX_ERR_VERIFY:
    case JTX_ERR_BMC_LOST:
    case JTX_ERR_REFUSED:
        ReportMessage(2, "BMC reported error \"%s\" (0x%02X) - reconnect to BMC!", JtxErrorText(static_cast<int>(code)),
                      code);
        SetDispatcherState(InitShmRequested);
        break;
    case JTX_ERR_ALREADY_CONNECTED:
    case JTX_ERR_NOT_CONNECTED:
        ReportMessage(1, "BMC reported status \"%s\" (0x%02X) - logged only", JtxErrorText(static_cast<int>(code)),
                      code);
        break;
    default: ReportMessage(2, "BMC reported unhandled error 0x%02X for session %d", code, session); break;
    }
    // Without this, the new state could wait for a whole idle poll period before the dispatcher
    // acts on it.
    WakeDispatcher();
}

void CJtx::SetAlive(uint8_t period, uint8_t timeout)
{
    m_u8AlivePeriod = period;
    m_u8AliveTimeout = timeout;
    // The check stays off until OnBmcConnected enables it, so silence during the connect is not
    // taken for a lost controller.
    m_bAliveEnabled = 0;
}

// Silence is counted from the last message, not from the ping. With 15 and 60 seconds, a ping goes
// out at 16 seconds of silence and the reconnect starts at 61. A ping that could not be sent is
// tried again on the next pass.
bool CJtx::CheckBmcAlive()
{
    if (State() == Terminating || !m_bAliveEnabled || !IsConnected())
        return false;
    const int64_t now = MonotonicSeconds();
    const int64_t silence = now - GetLastMessageTime();
    uint32_t limit;
    if (m_bPingOutstanding) {
        limit = m_u8AliveTimeout;
        if (limit == 0)
            return false;
    } else {
        if (silence <= m_u8AlivePeriod)
            return false;
        if (SendPing(static_cast<uint32_t>(now) & 0xFFFFFF))
            m_bPingOutstanding = 1;
        limit = m_u8AliveTimeout;
        if (limit == 0 || !m_bPingOutstanding)
            return false;
    }
    if (silence > static_cast<int64_t>(limit)) {
        ReportMessage(2, "No response from BMC received since %d seconds - initiate reconnect", limit);
        m_bPingOutstanding = 0;
        SetDispatcherState(DisconnectRequested);
    }
    return false;
}

bool CJtx::IsProtocolReady(uint8_t protocol) const
{
    if (protocol == kProtoIpmi)
        return m_bIpmiSend;
    if (protocol == kProtoTkmp)
        return m_bTkmpSend;
    // Only IPMI and TKMP have a readiness flag; other protocols count as ready.
    return true;
}

void CJtx::SetProtocolReady(uint8_t protocol, uint8_t enable)
{
    if (BmcSendsProtocolReady())
        SendProtocolReady(protocol, enable);
}
