// Scripted IPMI 1.5 LAN responder (MD5) for the answers ipmi_sim never gives:
// broken, late, duplicate, foreign or missing datagrams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZqIpmiAddress.h"

namespace zqtest {

typedef std::vector<uint8_t> LanBytes;

struct LanRequest {
    LanBytes datagram;
    uint8_t authType = 0;
    uint32_t sequence = 0;
    uint32_t sessionId = 0;
    bool bAuthValid = false; // MD5 code checked with the peer's password
    uint8_t rsSA = 0;
    uint8_t netFnLun = 0;
    uint8_t rqSeq = 0;
    uint8_t command = 0;
    LanBytes data;
};

struct LanReply {
    LanBytes datagram;
    int delayMs = 0;
    bool bForeign = false; // sent from another port of the peer's address
};

struct LanPeerSettings {
    bool bIpv6 = false;
    std::string sUser = "vorpe";
    std::string sPassword = "vorpe";
    bool bOfferMd5 = true;
    uint8_t activateAuthType = 2;
    uint8_t grantedPrivilege = 0; // 0: the level asked for
    uint32_t sessionId = 0x5A5A0001;
    uint32_t temporaryId = 0x0000C0DE;
    uint32_t inboundSequence = 0x100;
};

class LanPeer {
public:
    // Replies to one request; nullopt leaves it to the built-in session handling
    // (other commands are then answered C1h). An empty list is silence.
    typedef std::function<std::optional<std::vector<LanReply>>(LanPeer&, const LanRequest&)> Handler;

    LanPeer() = default;
    ~LanPeer() { Stop(); }
    LanPeer(const LanPeer&) = delete;
    LanPeer& operator=(const LanPeer&) = delete;

    bool Start(const LanPeerSettings& settings, Handler handler = Handler());
    void Stop();

    std::string Address() const { return m_lease ? m_lease->Address() : std::string(); }
    std::vector<LanRequest> Journal() const;
    size_t RequestCount() const;

    // An answer datagram to req as the session stands: completion code, data,
    // rqSeq moved by rqSeqDelta. Authenticated once the session is active.
    LanBytes Answer(const LanRequest& req, uint8_t completionCode, const LanBytes& data, int rqSeqDelta = 0);
    // The MD5 code over a message of the datagram layout.
    LanBytes AuthCode(uint32_t sessionId, const uint8_t* message, size_t length, uint32_t sequence) const;
    // Rewrites the auth code of a datagram after a test changed its message.
    void Reauthenticate(LanBytes& datagram) const;

private:
    void Run();
    std::optional<std::vector<LanReply>> Builtin(const LanRequest& req);
    bool Parse(const uint8_t* p, size_t n, LanRequest& req) const;

    LanPeerSettings m_settings;
    Handler m_handler;
    std::unique_ptr<IpmiAddressLease> m_lease;
    int m_socket = -1;
    int m_foreign = -1;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::vector<LanRequest> m_journal;
    uint8_t m_password[16] = {};
    bool m_bActive = false;
    uint32_t m_outSequence = 1;
};

} // namespace zqtest
