// The transfer engine of the direct connection: a dispatcher thread that
// connects to the controller and keeps the connection, the controller's
// events, and the alive check. Requests travel through it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "CJtxCorePilot3.h"
#include "CThread.h"
#include "JtxEvent.h"
#include "RecursiveLock.h"

// The engine's long waits; tests that reach them build the engine with
// short values, every JTX_ function uses the defaults.
struct JtxTimings {
    uint32_t connectWaitSec = 10;       // Start waits this long for the connection
    uint32_t answerLimitSec = 120;      // an unanswered init or connect starts over
    uint32_t idlePollMs = 1000;         // poll period of an idle dispatcher
    uint32_t queueFullLimitMs = 5000;   // a controller queue full this long fails the send
    uint32_t requestDefaultSec = 300;   // request time-out 0 stands for this
};

enum DispatcherState : uint32_t {
    Stopped = 0,
    Running = 1,
    InitShmRequested = 2,
    WaitShmInitialized = 3,
    ConnectRequested = 4,
    WaitConnectAck = 5,
    DisconnectRequested = 6,
    Terminating = 7,
};

class CJtx : public CJtxCorePilot3 {
public:
    explicit CJtx(const JtxTimings& timings = JtxTimings());
    ~CJtx() override;

    // Hooks of the core.
    void ReceivePacket(JtxPacket& packet) override;
    void OnBmcError(uint32_t code, uint8_t session) override;
    void OnPingResponse(uint32_t value) override;
    void OnShmemInitAck(uint32_t code, uint8_t version) override;
    void OnBmcConnected(uint32_t code) override;
    void OnBmcProtoRdy(uint16_t protocol, bool enable) override;
    int ReportMessage(uint32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    uint32_t Start(const char* appName, std::string& message, uint32_t startTimeout, uint8_t alivePeriod,
                   uint8_t aliveTimeout);
    void Stop();
    uint32_t Detect() { return CJtxCorePilot3::Detect(); }
    bool IsDriver() const { return IsDriverDevice(); }
    bool HandlesTkmpEvents() const { return BmcHandlesTkmpEvents(); }

    // Requests (the send queue and sessions are not built yet: refused at once).
    int IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout);
    int TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout);
    int WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout);
    int ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout);
    void CancelRequest(uint8_t session, uint32_t code);
    void AbortPendingRequests(uint32_t code);

    // Alive check and protocol readiness.
    void SetAlive(uint8_t period, uint8_t timeout);
    void EnableAliveCheck() { m_bAliveEnabled = 1; }
    void DisableAliveCheck() { m_bAliveEnabled = 0; }
    bool CheckBmcAlive();
    bool IsProtocolReady(uint8_t protocol) const;
    void SetProtocolReady(uint8_t protocol, uint8_t enable);

    bool StartDispatcher();
    bool StopDispatcher();
    void WakeDispatcher();
    static void* DispatcherThread(void* engine);

    uint32_t State() const { return __atomic_load_n(&m_u32State, __ATOMIC_ACQUIRE); }
    const JtxTimings& Timings() const { return m_Timings; }
    bool IpmiSendEnabled() const { return m_bIpmiSend; }
    bool TkmpSendEnabled() const { return m_bTkmpSend; }
    uint32_t InitRetryCount() const { return m_u32InitRetries; }

protected:
    void SetState(uint32_t state) { __atomic_store_n(&m_u32State, state, __ATOMIC_RELEASE); }
    void RunDispatcher();
    bool DispatcherConnectAction();
    void DispatcherSleep(uint32_t active);
    uint32_t SendFileData();
    uint32_t SendPacket();

    JtxTimings m_Timings;
    CThread m_Dispatcher;
    EventHandle m_Wake;
    uint32_t m_u32State = Stopped;
    uint64_t m_u64WaitStartMs = 0;
    uint32_t m_u32InitRetries = 0;
    uint32_t m_u32Inactivity = 0;
    uint64_t m_u64FirstQueueFullMs = 0;
    uint8_t m_bAliveEnabled = 0;
    uint8_t m_bPingOutstanding = 0;
    uint8_t m_u8AlivePeriod = 15;
    uint8_t m_u8AliveTimeout = 60;
    uint8_t m_bIpmiSend = 0;
    uint8_t m_bTkmpSend = 0;
    bool m_bThreadEnded = false;
};
