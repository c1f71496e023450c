// Simulated controller behind the transfer driver node: the chip's word
// queues, status registers and shared-memory window (device level), and the
// firmware's side of the shared-memory protocol (link level). Written from
// the interface description on its own; it shares no code with the library.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ICallerMemory.h"

namespace jtxsim {

typedef std::vector<uint8_t> Bytes;

// The controller's shared memory in dwords: the model's own vector, or,
// once shared, a memfd that the host maps too (register-window front end).
class CWindowStore {
public:
    CWindowStore() = default;
    ~CWindowStore();
    CWindowStore(const CWindowStore&) = delete;
    CWindowStore& operator=(const CWindowStore&) = delete;

    void assign(size_t count, uint32_t value);
    size_t size() const { return m_count; }
    uint32_t& operator[](size_t i) { return m_p[i]; }
    const uint32_t& operator[](size_t i) const { return m_p[i]; }
    // The memfd holding the window from now on; -1 when it cannot be made.
    int Share();

private:
    bool MapShared(size_t count);

    std::vector<uint32_t> m_own;
    uint32_t* m_p = nullptr;
    size_t m_count = 0;
    int m_fd = -1;
};

// One message of a protocol, as the controller's handlers see it.
struct SimMessage {
    uint8_t protocol = 0;
    uint8_t session = 0;
    uint8_t type = 0;  // 0 request, 2 response, 3 event
    uint8_t status = 0;
    Bytes data;
};

class CJtxSimController {
public:
    // Answers of a protocol handler go back to the host as packets.
    typedef std::function<void(const SimMessage& in, std::vector<SimMessage>& out)> Handler;

    CJtxSimController();

    // Device level: one I/O control of the driver. Returns the number of
    // bytes delivered, or -errno.
    int64_t Ioctl(uint32_t code, devsim::ICallerMemory& memory, uint64_t argument);
    // Time passes (late answers, restarts); called before every control.
    void Tick();

    // Test control: one text command, one text reply (first word "ok" or "error").
    std::string Control(const std::string& line);

    void SetHandler(uint8_t protocol, Handler handler);
    void QueueToHost(const SimMessage& message);
    // The message goes to the host once the delay has passed.
    void QueueToHostLater(const SimMessage& message, uint32_t delayMs);
    // Further text commands (protocol handlers); true when the command was taken.
    typedef std::function<bool(const std::string& command, std::istream& arguments, std::string& reply)> ControlHook;
    void AddControl(ControlHook hook);
    // A restart of the controller: CmdStatus 250, silence, CmdStatus 251.
    void Restart(uint32_t silenceMs);
    std::vector<std::string> Transcript();

    // Settings (also reachable through Control).
    void Configure(uint32_t chipId, uint32_t h2bRingSize, uint32_t b2hRingSize);

    // Register-window front end: a 32-bit load or store at a register
    // offset of the chip (queue side 1).
    uint32_t RegisterRead(uint32_t offset);
    void RegisterWrite(uint32_t offset, uint32_t value);

private:
    struct Word {
        uint32_t value;
        uint64_t dueUs;
    };
    struct Announced {
        uint32_t offset;
        uint64_t dueUs;  // the firmware takes the packet then
    };
    struct Packet {
        uint8_t flags, protocol, session, status;
        uint32_t totalSize;
        Bytes payload;
    };

    // Device level.
    bool PushToHost(uint32_t word);
    uint32_t StatusH2B() const;
    uint32_t StatusB2H() const;
    bool WindowRead(uint32_t offset, uint32_t size, Bytes& out) const;
    bool WindowWrite(uint32_t offset, const uint8_t* data, uint32_t size);
    uint32_t RingCopyIn(uint32_t ringStart, uint32_t ringSize, uint32_t offset, const uint8_t* data, uint32_t size);
    uint32_t RingCopyOut(uint32_t ringStart, uint32_t ringSize, uint32_t offset, uint8_t* out, uint32_t size) const;
    uint32_t Quirk(uint32_t offset, uint32_t ringSize) const;

    // Link level.
    void BuildHeader();
    void SealHeader();
    uint32_t Dword(uint32_t offset) const;
    void SetDword(uint32_t offset, uint32_t value);
    void OnHostWord(uint32_t word);
    void TakeHostPacket(uint32_t offset);
    bool ParseHostPacket(uint32_t offset, Packet& p, uint32_t& next, std::string& why);
    void HandleMessage(const Packet& p);
    void PumpToHost();
    bool WritePacketToHost(const Packet& p);
    uint32_t FreeToHost() const;
    void Answer(uint32_t word, uint64_t delayUs = ~0ull);
    uint64_t NowUs() const;
    void CheckHostWrite(uint32_t offset, uint32_t size);
    void Record(const std::string& line);
    uint64_t NowMs() const;
    void StartRestart(uint32_t silenceMs);

    std::recursive_mutex m_Mutex;
    // Device.
    uint32_t m_u32ChipId = 3;
    uint32_t m_u32FifoDepth = 64;
    std::deque<uint32_t> m_H2BFifo;  // words the firmware has not taken yet
    std::deque<Word> m_B2HFifo;
    std::deque<Word> m_Delayed;      // answers not yet due
    uint32_t m_u32H2BStatus = 0;
    uint32_t m_u32B2HStatus = 0;
    CWindowStore m_Window;  // the shared memory, in dwords
    uint32_t m_u32QueueParams[4] = {0, 0, 0, 0};
    bool m_bQueueParamsSet = false;
    bool m_bRefuseQueueParams = false;
    bool m_bQuirkQueueEnd = false;
    bool m_bQueueStaysFull = false;
    int m_iShortDelivery = -1;  // deliver this many bytes for the next control
    int m_iSizeFieldDelta = 0;  // add this to the next delivered size field

    // Link.
    uint32_t m_u32H2BRingSize = 0x10000;
    uint32_t m_u32B2HRingSize = 0x10000;
    uint32_t m_u32Capabilities = 0x0D;
    uint32_t m_u32Layout = 1;
    uint32_t m_u32InitStatus = 0;
    uint32_t m_u32ConnectStatus = 0;
    uint32_t m_u32MaxPayloadOther = 4096;
    uint32_t m_u32FragmentSize = 14336;
    uint32_t m_u32AnswerDelayMs = 0;
    bool m_bSilent = false;
    uint64_t m_u64SilentUntilMs = 0;
    bool m_bRestartPending = false;
    bool m_bAckAtQueueEnd = false;
    std::string m_HeaderFault;
    std::string m_PacketFault;  // applied to the next packet to the host
    uint32_t m_u32H2BRead = 0;  // firmware's read offset in the host's queue
    uint32_t m_u32B2HWrite = 0;
    uint32_t m_u32B2HRead = 0;  // the host's acknowledged read offset
    std::deque<Packet> m_ToHost;
    std::map<uint8_t, Handler> m_Handlers;
    std::map<uint16_t, Bytes> m_Parts;
    std::map<uint16_t, uint32_t> m_PartTotals;  // total announced by a message's first fragment
    bool m_bShmInitialized = false;
    uint32_t m_u32ConsumeLatencyUs = 0;
    std::deque<Announced> m_Announced;  // packets the firmware has not taken yet
    uint32_t m_u32H2BAcked = 0;     // read offset the host has been told
    uint32_t m_u32H2BWriteEnd = 0;  // end of the host's last packet write
    uint32_t m_u32Overruns = 0;
    std::deque<std::pair<uint64_t, SimMessage>> m_Later;
    std::vector<ControlHook> m_ControlHooks;
    uint32_t m_u32AckDelayUs = 0;
    bool m_bAnnounceReady = true;
    uint32_t m_u32EchoCorrupt = 0;
    bool m_bTotalLess = false;
    int m_iCutAfter = -1;  // the next long message to the host stops after this many fragments
    bool m_bCutLast = false;  // ... and its last one carries the last mark
    bool m_bHoldAcks = false;
    std::map<uint32_t, uint64_t> m_IoctlCounts;
    std::vector<std::string> m_Transcript;
    std::string m_ConnectedName;
    uint32_t m_u32HostInfo = 0;
    bool m_bConnected = false;
};

// Protocol numbers and message codes of the interface.
enum : uint8_t {
    kSimProtoIpmi = 1,
    kSimProtoTkmp = 3,
    kSimProtoFtrans = 4,
    kSimProtoEcho = 240,
    kSimProtoSendTest1 = 241,
    kSimProtoSendTest2 = 242,
};

}  // namespace jtxsim
