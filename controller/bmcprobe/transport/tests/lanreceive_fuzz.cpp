// The LAN receive path: datagrams from the input reach the session's socket
// over 127.0.0.1, from the controller's address or another one, followed by
// one well-formed answer that ends the wait. Whatever is taken fits the
// caller's room, and only the controller's datagrams are taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CIPMI_INTERFACE.h"

using namespace ipmilan;

namespace {

struct Stream {
    const uint8_t* p;
    size_t n;

    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint16_t Word()
    {
        const uint16_t lo = Byte();
        const uint16_t hi = Byte();
        return static_cast<uint16_t>(lo | hi << 8);
    }
};

int Bound(sockaddr_in& addr)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n) != 0)
        __builtin_trap();
    return fd;
}

struct Sockets {
    sockaddr_in session, bmc, other;
    int fdSession, fdBmc, fdOther;
    Sockets() : fdSession(Bound(session)), fdBmc(Bound(bmc)), fdOther(Bound(other)) {}
};

// The answer that ends every wait: command 0xEE, no data, valid under the session's authentication.
std::vector<uint8_t> Closing(CIPMI_INTERFACE& ipmi)
{
    const uint32_t seq = 0x1234;
    std::vector<uint8_t> f = {kRmcpVersion, 0, kRmcpNoAck, kClassIpmi, ipmi.m_bAuthType, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(&f[5], seq);
    Put32(&f[9], ipmi.m_dwSessionId);
    uint8_t msg[8] = {kRequesterSA, 0x1C, 0, 0x20, 0, 0xEE, 0, 0};
    msg[2] = IpmiZeroChecksum(msg, 2);
    msg[7] = IpmiZeroChecksum(msg + 3, 4);
    if (ipmi.m_bAuthType == kAuthMd5) {
        const unsigned char* code = ipmi.BuildMsgAuthCode(seq, msg, sizeof msg);
        f.insert(f.end(), code, code + kAuthCodeSize);
    }
    f.push_back(sizeof msg);
    f.insert(f.end(), msg, msg + sizeof msg);
    return f;
}

void Drain(int fd)
{
    uint8_t buf[2048];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sockets s;
    Stream in{data, size};
    CIPMI_INTERFACE ipmi;
    ipmi.m_dwKind = IPMI_KIND_LAN;
    ipmi.m_iSocket = s.fdSession;
    memcpy(&ipmi.m_PeerAddress, &s.bmc, sizeof s.bmc);
    const uint8_t form = in.Byte();
    ipmi.m_bAuthType = (form & 1) ? kAuthMd5 : kAuthNone;
    ipmi.m_dwSessionId = (form & 2) ? 0x01020304u : 0;
    for (unsigned char& c : ipmi.m_abPassword)
        c = in.Byte();
    unsigned short room = in.Byte();

    const size_t nDatagrams = in.Byte() % 4;
    for (size_t i = 0; i < nDatagrams; ++i) {
        const uint8_t from = in.Byte();
        size_t length = in.Word() % 1100;
        if (length > in.n)
            length = in.n;
        const int fd = (from & 3) == 3 ? s.fdOther : s.fdBmc;
        sendto(fd, in.p, length, 0, reinterpret_cast<const sockaddr*>(&s.session), sizeof s.session);
        in.p += length;
        in.n -= length;
    }
    const std::vector<uint8_t> closing = Closing(ipmi);
    sendto(s.fdBmc, closing.data(), closing.size(), 0, reinterpret_cast<const sockaddr*>(&s.session), sizeof s.session);

    unsigned char buffer[256];
    memset(buffer, 0, sizeof buffer);
    unsigned short netFnLun = 0, command = 0, code = 0;
    const unsigned short wRoom = room;
    const unsigned short ret = ipmi.ReceiveResponseMessageLAN(&netFnLun, &command, &code, &room, buffer);
    if (ret == IPMI_RET_OK && (room > wRoom || room > 247))
        __builtin_trap();
    Drain(s.fdSession);
    // The sockets are this program's; the session has nothing to close.
    ipmi.m_dwSessionId = 0;
    ipmi.m_iSocket = -1;
    return 0;
}
