// Loopback addresses for IPMI peers of parallel tests: each lease holds a lock
// file for 127.0.0.N so that no two test processes share a port-623 address.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace zqtest {

// True when a socket is bound to UDP port `port` of the IPv4 address 127.0.0.n
// (or of ::1 when n is 0).
inline bool UdpPortBound(int n, unsigned port)
{
    char szWant[64];
    if (n == 0)
        snprintf(szWant, sizeof(szWant), "00000000000000000000000001000000:%04X", port);
    else
        snprintf(szWant, sizeof(szWant), "%02X00007F:%04X", n, port);
    std::ifstream f(n == 0 ? "/proc/net/udp6" : "/proc/net/udp");
    std::string sLine;
    while (std::getline(f, sLine))
        if (sLine.find(szWant) != std::string::npos)
            return true;
    return false;
}

class IpmiAddressLease {
public:
    // n in [first, last]; 0 asks for ::1 (one lock for the one IPv6 loopback address).
    explicit IpmiAddressLease(bool bIpv6 = false)
    {
        for (int n = bIpv6 ? 0 : 10; n <= (bIpv6 ? 0 : 250); ++n) {
            char szLock[64];
            snprintf(szLock, sizeof(szLock), "/tmp/zq-ipmi-%d.lock", n);
            int fd = open(szLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            if (flock(fd, bIpv6 ? LOCK_EX : LOCK_EX | LOCK_NB) != 0 || (!bIpv6 && UdpPortBound(n, 623))) {
                close(fd);
                continue;
            }
            m_fd = fd;
            m_n = n;
            break;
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
