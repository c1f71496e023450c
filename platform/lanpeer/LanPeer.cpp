/*
 * Answers IPMI LAN requests over UDP from a worker thread, following a script where the test
 * supplies one. Start leases an address, binds two sockets and launches Run, which parses each
 * datagram, journals it, offers it to the handler and falls back to Builtin. Answers are assembled
 * by Answer, whose form depends on the session state that Builtin switches on activation and
 * close. The journal is shared with the test's thread under a mutex, while settings and password
 * are written by Start before the thread exists.
 */
#include "LanPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zqtest {

namespace {
// Least significant byte first: 01 00 5A 5A reads as 0x5A5A0001.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Two's complement checksum: the covered bytes plus the result add up to 0 modulo 256. For 0x81
// 0x1C the sum is 0x9D and the result 0x63.
uint8_t Checksum(const uint8_t* p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = static_cast<uint8_t>(s + p[i]);
    return static_cast<uint8_t>(-s);
}

bool BindTo(int fd, const std::string& sAddress, bool bIpv6, unsigned port)
{
    if (bIpv6) {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, sAddress.c_str(), &a.sin6_addr);
        return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, sAddress.c_str(), &a.sin_addr);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}
} // namespace

// Digests password, session id, message, sequence and password again. Id and sequence enter in
// their wire byte order, and the password as all 16 bytes with its zero padding.
LanBytes LanPeer::AuthCode(uint32_t sessionId, const uint8_t* message, size_t length, uint32_t sequence) const
{
    uint8_t id[4], seq[4];
    Put32(id, sessionId);
    Put32(seq, sequence);
    LanBytes out(16);
    unsigned int n = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    EVP_DigestUpdate(c, m_password, 16);
    EVP_DigestUpdate(c, id, 4);
    EVP_DigestUpdate(c, message, length);
    EVP_DigestUpdate(c, seq, 4);
    EVP_DigestUpdate(c, m_password, 16);
    EVP_DigestFinal_ex(c, out.data(), &n);
    EVP_MD_CTX_free(c);
    return out;
}

void LanPeer::Reauthenticate(LanBytes& d) const
{
    // Only a complete MD5 datagram is touched: the code lies at 13 to 28, the message length at 29
    // and the message from 30. Checksums inside the message are left as the test set them.
    if (d.size() < 30 || (d[4] & 0x0F) != 2 || d.size() < 30u + d[29])
        return;
    LanBytes code = AuthCode(Get32(&d[9]), &d[30], d[29], Get32(&d[5]));
    memcpy(&d[13], code.data(), 16);
}

bool LanPeer::Parse(const uint8_t* p, size_t n, LanRequest& req) const
{
    if (n < 14 || p[0] != 0x06 || p[3] != 0x07)
        return false;
    req.datagram.assign(p, p + n);
    req.authType = p[4] & 0x0F;
    req.sequence = Get32(p + 5);
    req.sessionId = Get32(p + 9);
    // The 16-byte code, when there is one, moves the length byte from offset 13 to 29.
    size_t at = req.authType == 2 ? 29 : 13;
    // The first test guarantees that p[at] lies inside the datagram before the second reads it.
    if (n < at + 1 + 7 || n < at + 1 + p[at])
        return false;
    const uint8_t* m = p + at + 1;
    size_t len = p[at];
    if (len < 7)
        return false;
    // A wrong code does not reject the request; it is only recorded, so that it still reaches the
    // journal and the handler.
    if (req.authType == 2)
        req.bAuthValid = AuthCode(req.sessionId, m, len, req.sequence) == LanBytes(p + 13, p + 29);
    req.rsSA = m[0];
    req.netFnLun = m[1];
    req.rqSeq = m[4] >> 2;
    req.command = m[5];
    // Six header bytes and the final checksum are cut off, so a message of 7 bytes gives empty
    // data.
    req.data.assign(m + 6, m + len - 1);
    return true;
}

LanBytes LanPeer::Answer(const LanRequest& req, uint8_t completionCode, const LanBytes& data, int rqSeqDelta)
{
    // The answer to an activation is authenticated although the session is not active yet; it then
    // carries sequence 0 and uses up no number.
    const bool bMd5 = m_bActive || (req.command == 0x3A && req.authType == 2);
    LanBytes d = {0x06, 0x00, 0xFF, 0x07, static_cast<uint8_t>(bMd5 ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t seq = 0;
    if (bMd5) {
        seq = m_bActive ? m_outSequence++ : 0;
        Put32(&d[5], seq);
        Put32(&d[9], req.sessionId);
        // Leaves 16 zero bytes at offset 13 for the code, which can be computed only once the
        // message is complete.
        d.resize(29);
    }
    // The response function is the request's plus one with the LUN kept: 0x18 becomes 0x1C. The
    // sequence wraps at 64, so 63 moved by 1 gives 0.
    LanBytes m = {0x81, static_cast<uint8_t>(((req.netFnLun >> 2) + 1) << 2 | (req.netFnLun & 3)), 0, 0x20,
                  static_cast<uint8_t>(((req.rqSeq + rqSeqDelta) & 0x3F) << 2), req.command, completionCode};
    m[2] = Checksum(m.data(), 2);
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(Checksum(m.data() + 3, m.size() - 3));
    d.push_back(static_cast<uint8_t>(m.size()));
    d.insert(d.end(), m.begin(), m.end());
    if (bMd5) {
        LanBytes code = AuthCode(req.sessionId, m.data(), m.size(), seq);
        memcpy(&d[13], code.data(), 16);
    }
    return d;
}

std::optional<std::vector<LanReply>> LanPeer::Builtin(const LanRequest& req)
{
    LanBytes data;
    uint8_t cc = 0;
    if (req.netFnLun != 0x18) {
        cc = 0xC1;
    } else if (req.command == 0x38) {
        data = {0x01, static_cast<uint8_t>(m_settings.bOfferMd5 ? 0x04 : 0x01), 0x06, 0, 0, 0, 0, 0};
    } else if (req.command == 0x39) {
        data.resize(20);
        Put32(data.data(), m_settings.temporaryId);
        for (int i = 0; i < 16; ++i)
            data[4 + i] = static_cast<uint8_t>(0xA0 + i);
    } else if (req.command == 0x3A) {
        // A wrong code is met with silence: the empty list sends nothing.
        if (!req.bAuthValid)
            return std::vector<LanReply>();
        data.resize(10);
        data[0] = m_settings.activateAuthType;
        Put32(&data[1], m_settings.sessionId);
        Put32(&data[5], m_settings.inboundSequence);
        data[9] = req.data.size() > 1 ? req.data[1] : 4;
        // Built before the session turns active, otherwise the answer would take a number from
        // m_outSequence.
        std::vector<LanReply> out{{Answer(req, 0, data), 0, false}};
        m_bActive = true;
        return out;
    } else if (req.command == 0x3B) {
        data = {static_cast<uint8_t>(m_settings.grantedPrivilege ? m_settings.grantedPrivilege
                                                                 : (req.data.empty() ? 0 : req.data[0]))};
    } else if (req.command == 0x3C) {
        // Built while the session is still active, so the closing answer is authenticated too.
        std::vector<LanReply> out{{Answer(req, 0, data), 0, false}};
        m_bActive = false;
        return out;
    } else {
        cc = 0xC1;
    }
    return std::vector<LanReply>{{Answer(req, cc, data), 0, false}};
}

bool LanPeer::Start(const LanPeerSettings& settings, Handler handler)
{
    // Joins a running worker first, since the members set below are used by it without a lock.
    Stop();
    m_settings = settings;
    m_handler = handler;
    memset(m_password, 0, sizeof(m_password));
    memcpy(m_password, settings.sPassword.data(), std::min<size_t>(16, settings.sPassword.size()));
    m_bActive = false;
    m_outSequence = 1;
    m_journal.clear();
    m_lease.reset(new IpmiAddressLease(settings.bIpv6));
    if (!m_lease->Valid())
        return false;
    const int family = settings.bIpv6 ? AF_INET6 : AF_INET;
    m_socket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_foreign = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose, which gives the second socket a different port at the same
    // address. After a failure here, Stop closes what was opened.
    if (m_socket < 0 || m_foreign < 0 || !BindTo(m_socket, Address(), settings.bIpv6, 623) ||
        !BindTo(m_foreign, Address(), settings.bIpv6, 0))
        return false;
    m_bStop = false;
    m_thread = std::thread(&LanPeer::Run, this);
    return true;
}

void LanPeer::Stop()
{
    // The worker is joined before the sockets close, so it never polls a closed descriptor, and
    // the address is released last. A repeated call does nothing more.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        close(m_socket);
    if (m_foreign >= 0)
        close(m_foreign);
    m_socket = m_foreign = -1;
    m_lease.reset();
}

std::vector<LanRequest> LanPeer::Journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

size_t LanPeer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal.size();
}

void LanPeer::Run()
{
    while (!m_bStop) {
        // The 20 ms limit bounds how long an idle worker takes to notice m_bStop.
        pollfd pfd = {m_socket, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        uint8_t buf[2048];
        sockaddr_storage from;
        socklen_t nFrom = sizeof(from);
        ssize_t n = recvfrom(m_socket, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &nFrom);
        LanRequest req;
        if (n <= 0 || !Parse(buf, static_cast<size_t>(n), req))
            continue;
        {
            // Journaled before any reply goes out, so a client that has its answer finds the
            // request here. The lock ends before the handler runs, which may therefore call
            // Journal itself.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_journal.push_back(req);
        }
        std::optional<std::vector<LanReply>> replies;
        if (m_handler)
            replies = m_handler(*this, req);
        if (!replies)
            replies = Builtin(req);
        for (const LanReply& r : *replies) {
            // The delay holds up the worker, so later replies and requests wait as well.
            if (r.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
            sendto(r.bForeign ? m_foreign : m_socket, r.datagram.data(), r.datagram.size(), 0,
                   reinterpret_cast<sockaddr*>(&from), nFrom);
        }
    }
}

} // namespace zqtest
