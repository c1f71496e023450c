#include "CSimServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ShimWire.h"

using namespace shimwire;

namespace devsim {

namespace {

// The caller's memory, reached through its shim over the connection while the
// caller waits for the ioctl's result. A connection that breaks meanwhile ends.
class CConnectionMemory : public ICallerMemory {
public:
    explicit CConnectionMemory(int fd) : m_fd(fd) {}
    bool Read(uint64_t ullAddress, void* p, size_t n) override
    {
        if (n > MAX_PAYLOAD - sizeof(int32_t))
            return false;
        MemRead rd{ullAddress, static_cast<uint32_t>(n)};
        uint32_t ulType = 0;
        if (!SendFrame(m_fd, MSG_MEM_READ, &rd, sizeof(rd)) || !RecvFrame(m_fd, ulType, m_reply) ||
            ulType != MSG_MEM_DATA || m_reply.size() < sizeof(int32_t))
            return Broken();
        int32_t nErr;
        memcpy(&nErr, m_reply.data(), sizeof(nErr));
        if (nErr != 0 || m_reply.size() != sizeof(int32_t) + n)
            return false;
        memcpy(p, m_reply.data() + sizeof(int32_t), n);
        return true;
    }
    bool Write(uint64_t ullAddress, const void* p, size_t n) override
    {
        if (n > MAX_PAYLOAD - sizeof(ullAddress))
            return false;
        uint32_t ulType = 0;
        if (!SendFrame(m_fd, MSG_MEM_WRITE, &ullAddress, sizeof(ullAddress), p, n) ||
            !RecvFrame(m_fd, ulType, m_reply) || ulType != MSG_RESULT || m_reply.size() < sizeof(Result))
            return Broken();
        Result r;
        memcpy(&r, m_reply.data(), sizeof(r));
        return r.nErrno == 0;
    }
    bool IsBroken() const { return m_fBroken; }

private:
    bool Broken()
    {
        m_fBroken = true;
        return false;
    }
    int m_fd;
    bool m_fBroken = false;
    std::vector<uint8_t> m_reply;
};

}  // namespace

bool CSimServer::Listen(const std::string& sSocket)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (sSocket.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "%s: socket path too long\n", m_pszName);
        return false;
    }
    strcpy(addr.sun_path, sSocket.c_str());
    m_fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(sSocket.c_str());
    if (m_fdListen < 0 || bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_fdListen, 16) != 0) {
        fprintf(stderr, "%s: cannot listen on '%s': %s\n", m_pszName, sSocket.c_str(), strerror(errno));
        return false;
    }
    return true;
}

int CSimServer::Run()
{
    std::map<int, E_ROLE> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_fdListen, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        const int n = poll(fds.data(), fds.size(), m_nTickMillis);
        if (n < 0 && errno != EINTR)
            return 1;
        m_device.Tick();
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients[fd] = UNKNOWN;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            if (!Serve(fd, clients[fd])) {
                close(fd);
                clients.erase(fd);
            }
        }
    }
}

bool CSimServer::Serve(int fd, E_ROLE& eRole)
{
    uint32_t ulType = 0;
    std::vector<uint8_t> msg;
    if (!RecvFrame(fd, ulType, msg))
        return false;
    if (ulType == MSG_OPEN && eRole == UNKNOWN) {
        const int nErr = m_device.Open();
        eRole = DEVICE;
        return SendResult(fd, 0, nErr) && nErr == 0;
    }
    if (ulType == MSG_IOCTL && eRole == DEVICE && msg.size() >= sizeof(IoctlArgs)) {
        IoctlArgs args;
        memcpy(&args, msg.data(), sizeof(args));
        CConnectionMemory mem(fd);
        const int64_t llRet = m_device.Ioctl(args.ullRequest, args.ullArg, args.ulEgid, mem);
        return !mem.IsBroken() && SendResult(fd, llRet < 0 ? -1 : llRet, llRet < 0 ? static_cast<int>(-llRet) : 0);
    }
    if (ulType == MSG_CONTROL && eRole != DEVICE) {
        eRole = CONTROL;
        std::vector<uint8_t> reply;
        const int32_t nStatus = m_device.Control(std::string(msg.begin(), msg.end()), reply);
        return SendFrame(fd, MSG_CONTROL_REPLY, &nStatus, sizeof(nStatus), reply.data(), reply.size());
    }
    return false;
}

}  // namespace devsim
