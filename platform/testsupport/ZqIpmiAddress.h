// Loopback addresses for IPMI peers of parallel tests: a lease on 127.0.0.N
// (or ::1) is an abstract Unix socket named after the address, bound by the
// holder for the lease's life. Abstract names belong to the network namespace,
// as the addresses do, so sandboxed tests (each with a /tmp of its own) and
// outside ones see the same leases, and a lease ends with its holder.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zqtest {

// The local address column of /proc/net/{udp,tcp}[6] for port `port` of the
// IPv4 address 127.0.0.n (or of ::1 when n is 0).
inline std::string ProcNetLoopbackAddress(int n, unsigned port)
{
    char szWant[64];
    if (n == 0)
        snprintf(szWant, sizeof(szWant), "00000000000000000000000001000000:%04X", port);
    else
        snprintf(szWant, sizeof(szWant), "%02X00007F:%04X", n, port);
    return szWant;
}

// True when a socket is bound to UDP port `port` of the IPv4 address 127.0.0.n
// (or of ::1 when n is 0).
inline bool UdpPortBound(int n, unsigned port)
{
    const std::string sWant = ProcNetLoopbackAddress(n, port);
    std::ifstream f(n == 0 ? "/proc/net/udp6" : "/proc/net/udp");
    std::string sLine;
    while (std::getline(f, sLine))
        if (sLine.find(sWant) != std::string::npos)
            return true;
    return false;
}

// The abstract socket name of the lease on 127.0.0.n (n 0: ::1).
inline std::string IpmiLeaseName(int n)
{
    return n == 0 ? std::string("zq-ipmi-lease-::1") : "zq-ipmi-lease-127.0.0." + std::to_string(n);
}

// A socket bound to the abstract name of the lease on n; -1 when another
// process holds it (errno EADDRINUSE) or the socket cannot be made.
inline int IpmiLeaseBind(int n)
{
    const std::string sName = IpmiLeaseName(n);
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, sName.data(), sName.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sName.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        const int nError = errno;
        close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

class IpmiAddressLease {
public:
    // An address of 127.0.0.10 to 127.0.0.250 whose port 623 no one uses; ::1
    // (the one IPv6 loopback address) is waited for, up to two minutes.
    explicit IpmiAddressLease(bool bIpv6 = false)
    {
        if (bIpv6) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while ((m_fd = IpmiLeaseBind(0)) < 0 && errno == EADDRINUSE && std::chrono::steady_clock::now() < deadline)
                usleep(20 * 1000);
            if (m_fd >= 0)
                m_n = 0;
            return;
        }
        // The search starts at an address of this process's own, so that
        // processes that start together do not all try the same ones first.
        const int nFirst = static_cast<int>((static_cast<unsigned>(getpid()) * 7919u) % 241u);
        for (int i = 0; i < 241 && m_fd < 0; ++i) {
            const int n = 10 + (nFirst + i) % 241;
            const int fd = IpmiLeaseBind(n);
            if (fd < 0)
                continue;
            // A peer outside the leases (a test of another tree) may use the port.
            if (UdpPortBound(n, 623)) {
                close(fd);
                continue;
            }
            m_fd = fd;
            m_n = n;
        }
    }
    ~IpmiAddressLease()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    IpmiAddressLease(const IpmiAddressLease&) = delete;
    IpmiAddressLease& operator=(const IpmiAddressLease&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Number() const { return m_n; }
    std::string Address() const { return m_n == 0 ? std::string("::1") : "127.0.0." + std::to_string(m_n); }

private:
    int m_fd = -1;
    int m_n = -1;
};

} // namespace zqtest
