// The transfer engine of the direct connection: a dispatcher thread that
// connects to the controller and keeps the connection, the controller's
// events and the alive check, the send queue, sessions and waiting requests,
// IPMI, TKMP and echo requests, and controller file transfer.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CJtxCorePilot3.h"
#include "CThread.h"
#include "JtxEvent.h"
#include "RecursiveLock.h"

// The engine's long waits; tests that reach them build the engine with
// short values, every JTX_ function uses the defaults.
struct JtxTimings {
    uint32_t connectWaitSec = 10;      // Start waits this long for the connection
    uint32_t answerLimitSec = 120;     // an unanswered init or connect starts over
    uint32_t idlePollMs = 1000;        // poll period of an idle dispatcher
    uint32_t queueFullLimitMs = 5000;  // a controller queue full this long fails the send
    uint32_t requestDefaultSec = 300;  // request time-out 0 stands for this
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

struct SendQueueEntry {
    std::vector<uint8_t> data;
    uint8_t packetType = 0;
    uint8_t protocol = 0;
    uint8_t session = 0;
    uint64_t bytesSent = 0;
    uint64_t chunksSent = 0;
};

// A local file of a transfer, held open under an exclusive flock.
class CLocalFile {
public:
    CLocalFile() = default;
    ~CLocalFile() { Close(); }
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;
    bool OpenRead(const char* path);
    bool Create(const char* path);
    void Close();
    bool IsOpen() const { return m_iFd >= 0; }
    int Fd() const { return m_iFd; }
    int LastError() const { return m_iLastError; }

private:
    int m_iFd = -1;
    int m_iLastError = 0;
};

// What the first packet of an answer must hold to belong to its request:
// its first bytes (the command answered) and, when set, the descriptor in
// bytes 4 to 7.
struct AnswerMatch {
    std::vector<uint8_t> prefix;
    bool checkDescriptor = false;
    uint32_t descriptor = 0;
};

struct PendingRequest {
    uint16_t key = 0;
    uint8_t protocol = 0;
    uint8_t session = 0;
    uint8_t fileCommand = 0;
    uint8_t answerStatus = 0;
    std::vector<uint8_t>* response = nullptr;
    CLocalFile* localFile = nullptr;
    uint64_t bytesWritten = 0;
    uint8_t answerReceived = 0;
    uint32_t result = 0;
    uint8_t done = 0;
    CEvent event{false, true};
    const AnswerMatch* match = nullptr;
    uint64_t gathered = 0;   // answer payload bytes so far
    uint64_t announced = 0;  // total that the answer's first packet announced
};

struct TkmpFragment {
    uint16_t key = 0;
    uint8_t header[5] = {0, 0, 0, 0, 0};  // valid, protocol, session, type, status
    std::vector<uint8_t> data;
    uint8_t complete = 0;
    uint64_t totalSize = 0;
    uint64_t lastMs = 0;  // arrival of the newest fragment
};

struct FileTransferJob {
    uint8_t session = 0;
    uint64_t fileSize = 0;
    int localFd = -1;
    uint32_t bmcDescriptor = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsSent = 0;
    uint32_t jobId = 0;
    std::shared_ptr<CEvent> event = std::make_shared<CEvent>(false, true);
    uint8_t finished = 0;
    uint32_t status = 255;
    uint32_t writeError = 0;  // first error answer of the controller to a chunk
};

typedef void (*TkmpReceiver)(const std::string& text, uint8_t packetType, void* context);
typedef bool (*PacketHandler)(JtxPacket& packet, void* context);

class CJtx : public CJtxCorePilot3 {
public:
    static constexpr uint32_t kMaxSendQueue = 1000;
    static constexpr uint32_t kTkmpFragment = 14336;
    static constexpr uint32_t kFileChunk = 14336;
    static constexpr uint32_t kFileCommandHeader = 8;
    static constexpr uint64_t kMaxTkmpTotal = 16u << 20;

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

    // Send queue.
    uint32_t SendData2Queue(const uint8_t* data, size_t size, uint8_t protocol, uint8_t session, uint8_t packetType);
    uint32_t SendData2Queue(const std::vector<uint8_t>& data, uint8_t protocol, uint8_t session);

    // Sessions and waiting requests.
    uint8_t AcquireSession(uint8_t protocol);
    void ReleaseSession(uint8_t session, uint8_t protocol);
    uint8_t GetSession(uint8_t session);
    uint32_t SendRequest(const uint8_t* data, size_t size, std::vector<uint8_t>& response, CLocalFile* localFile,
                         uint8_t fileCommand, uint8_t protocol, uint8_t session, uint32_t timeout,
                         const AnswerMatch* match = nullptr);
    uint32_t SendRequest(const std::vector<uint8_t>& data, std::vector<uint8_t>& response, uint8_t protocol,
                         uint8_t session, uint32_t timeout, const AnswerMatch* match = nullptr);
    // A session whose answers may still arrive is not handed out again for a while.
    void QuietSession(uint8_t session);
    size_t FragmentCount() const { return m_Fragments.size(); }
    void CancelRequest(uint8_t session, uint32_t code);
    uint8_t AbortPendingRequests(uint32_t code);
    void TkmpReceive(JtxPacket& packet);
    void SetTkmpReceiver(TkmpReceiver receiver, void* context);
    void ClearTkmpReceiver();
    void SetPacketHandler(PacketHandler handler, void* context);
    void ClearPacketHandler();

    // Requests.
    int IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout);
    uint32_t IpmiCommand(std::vector<uint8_t>& response, uint8_t netFn, uint8_t command, uint32_t timeout);
    void GetIpmiInfo();
    int TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout);
    uint32_t TkmpSend(const std::string& text, uint8_t packetType);
    uint32_t EchoRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint64_t& firstDifference,
                         uint32_t timeout);
    uint32_t SendTestData(const std::vector<uint8_t>& data, uint8_t which, uint64_t totalBytes);

    // File transfer.
    int WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout);
    int ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout);
    uint32_t FileOpen(uint8_t session, const char* name, uint8_t mode, uint8_t fileType, uint32_t& descriptor);
    uint32_t FileClose(uint32_t descriptor, uint8_t session);
    uint32_t FileSize(uint32_t descriptor, uint8_t session, uint64_t& size);
    uint32_t FileRead(uint32_t descriptor, uint8_t session, std::vector<uint8_t>& header, CLocalFile& localFile,
                      uint32_t timeout);
    uint32_t FileWrite(uint32_t descriptor, uint8_t session, const uint8_t* data, uint32_t size);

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
    size_t SendQueueSize();
    const std::string& FirmwareVersion() const { return m_FirmwareVersion; }
    const std::string& BmcTime() const { return m_BmcTime; }

protected:
    void SetState(uint32_t state) { __atomic_store_n(&m_u32State, state, __ATOMIC_RELEASE); }
    // The dispatcher's own steps never overwrite the stop that Start or Stop asked for: a
    // reconnect request answered after it would keep the dispatcher running and Stop's join waiting.
    void SetDispatcherState(uint32_t state)
    {
        uint32_t current = __atomic_load_n(&m_u32State, __ATOMIC_ACQUIRE);
        while (current != Terminating &&
               !__atomic_compare_exchange_n(&m_u32State, &current, state, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
    }
    void RunDispatcher();
    bool DispatcherConnectAction();
    void DispatcherSleep(uint32_t active);
    uint8_t SendFileData();
    uint8_t SendPacket();
    void ReadFileData(PendingRequest& entry, const std::vector<uint8_t>& data);
    void CompleteResponse(JtxPacket& packet);
    bool QueueFullTooLong(uint32_t& elapsedMs);
    void CatchWriteError(const JtxPacket& packet);
    void PurgeFragments();
    uint32_t RequestTimeout(uint32_t timeout) const { return timeout ? timeout : m_Timings.requestDefaultSec; }

    JtxTimings m_Timings;
    CThread m_Dispatcher;
    EventHandle m_Wake;
    std::deque<SendQueueEntry> m_SendQueue;
    RecursiveLock m_SendLock;
    RecursiveLock m_TransferLock;
    std::deque<uint8_t> m_TransferFifo;
    std::map<uint8_t, FileTransferJob> m_FileJobs;
    uint32_t m_u32JobCounter = 0;
    RecursiveLock m_PendingLock;
    std::map<uint16_t, std::unique_ptr<PendingRequest>> m_Pending;
    RecursiveLock m_SessionLock;
    std::vector<uint8_t> m_Sessions;
    uint64_t m_QuietUntilMs[256] = {};
    uint8_t m_bDropTkmpAnswers = 0;  // a TKMP request ended without its answer
    std::map<uint16_t, TkmpFragment> m_Fragments;
    TkmpReceiver m_pTkmpReceiver = nullptr;
    void* m_pTkmpContext = nullptr;
    PacketHandler m_pPacketHandler = nullptr;
    void* m_pPacketContext = nullptr;
    uint32_t m_u32State = Stopped;
    uint64_t m_u64WaitStartMs = 0;
    uint32_t m_u32InitRetries = 0;
    uint32_t m_u32Inactivity = 0;
    uint32_t m_u32SendRetries = 0;
    uint64_t m_u64FirstQueueFullMs = 0;
    uint8_t m_bAliveEnabled = 0;
    uint8_t m_bPingOutstanding = 0;
    uint8_t m_u8AlivePeriod = 15;
    uint8_t m_u8AliveTimeout = 60;
    uint8_t m_u8TkmpTransferId = 0;
    uint8_t m_bIpmiSend = 0;
    uint8_t m_bTkmpSend = 0;
    bool m_bThreadEnded = false;
    std::string m_FirmwareVersion;
    std::string m_BmcTime;
};
