// A client of ipmi_sim's system-interface serial port with codec VM: one
// request, one answer, matched by sequence number. Message bytes: sequence,
// NetFn/LUN, command, data, checksum; 0xA0 ends a message, 0xA1 a command
// frame (skipped), 0xAA escapes the next byte (sent with bit 4 set).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zqtest {

// Owns one socket and the bytes received but not yet consumed. Exchange frames and sends a
// request, then takes messages from Read until one carries its sequence number. Copying is
// disabled because two objects would close the same descriptor.
class IpmiVmSerial {
public:
    IpmiVmSerial() = default;
    ~IpmiVmSerial() { Close(); }
    IpmiVmSerial(const IpmiVmSerial&) = delete;
    IpmiVmSerial& operator=(const IpmiVmSerial&) = delete;

    // "address:port" of an IPv4 loopback listener.
    bool Connect(const std::string& target)
    {
        // Also drops buffered bytes, so nothing from an earlier connection is parsed as an answer
        // on the new one.
        Close();
        const size_t colon = target.rfind(':');
        if (colon == std::string::npos)
            return false;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(target.c_str() + colon + 1)));
        // Accepts numeric addresses only; a host name fails here before a socket exists.
        if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr) != 1)
            return false;
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            Close();
        return m_fd >= 0;
    }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_in.clear();
    }
    bool IsOpen() const { return m_fd >= 0; }

    // request: NetFn/LUN, command, data. answer: NetFn/LUN, command, completion code, data.
    bool Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, int millis = 3000)
    {
        // NetFn/LUN and command are the least a request can hold; data may be absent.
        if (m_fd < 0 || request.size() < 2)
            return false;
        // Wraps from 255 to 0 and runs on across reconnects.
        const uint8_t seq = m_seq++;
        std::vector<uint8_t> body = {seq};
        body.insert(body.end(), request.begin(), request.end());
        uint8_t sum = 0;
        for (uint8_t b : body)
            sum = static_cast<uint8_t>(sum + b);
        // Makes all bytes of the message sum to 0 modulo 256. Sequence 0x00 with request 0x18 0x01
        // sums to 0x19, so the checksum is 0xE7.
        body.push_back(static_cast<uint8_t>(-sum));
        std::vector<uint8_t> wire;
        for (uint8_t b : body) {
            // Applied after the checksum, which therefore covers the plain bytes and may need
            // escaping itself. A data byte 0xA0 goes out as 0xAA 0xB0, so a bare 0xA0 can only
            // mean the end.
            if (b == kMsgEnd || b == kCmdEnd || b == kEscape) {
                wire.push_back(kEscape);
                wire.push_back(static_cast<uint8_t>(b | 0x10));
            } else {
                wire.push_back(b);
            }
        }
        wire.push_back(kMsgEnd);
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the test process.
        if (send(m_fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        std::vector<uint8_t> m;
        while (Read(m, deadline)) {
            // A late answer to an earlier request that timed out is dropped here, and waiting goes
            // on under the same deadline.
            if (m[0] != seq)
                continue;
            // Strips the sequence number in front and the checksum at the end.
            answer.assign(m.begin() + 1, m.end() - 1);
            return answer.size() >= 3;
        }
        return false;
    }

private:
    static constexpr uint8_t kMsgEnd = 0xA0, kCmdEnd = 0xA1, kEscape = 0xAA;

    bool Read(std::vector<uint8_t>& message, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            // Decoding restarts at the front of m_in after every receive, so a message or an
            // escape pair split across two receives needs no saved state.
            std::vector<uint8_t> frame;
            bool escaped = false;
            for (size_t i = 0; i < m_in.size(); ++i) {
                const uint8_t c = m_in[i];
                if (c == kMsgEnd || c == kCmdEnd) {
                    m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(i) + 1);
                    // Sequence, NetFn/LUN, command and checksum make four bytes; shorter frames
                    // and command frames are discarded.
                    if (c == kMsgEnd && frame.size() >= 4) {
                        message = frame;
                        return true;
                    }
                    frame.clear();
                    // The consumed bytes are gone, so the scan must restart at the new front; the
                    // loop's increment wraps this value to 0.
                    i = static_cast<size_t>(-1);
                    continue;
                }
                if (c == kEscape) {
                    escaped = true;
                    continue;
                }
                frame.push_back(escaped ? static_cast<uint8_t>(c & ~0x10) : c);
                escaped = false;
            }
            const long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p = {m_fd, POLLIN, 0};
            // Checked only after the buffer was scanned, so a complete message already received is
            // returned even past the deadline.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            uint8_t buf[512];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            m_in.insert(m_in.end(), buf, buf + n);
        }
    }

    int m_fd = -1;
    uint8_t m_seq = 0;
    std::vector<uint8_t> m_in;
};

}  // namespace zqtest
