// zqfwsim --state DIR --socket PATH
// The simulated firmware with its driver: serves the device shim's openers of
// /dev/vahtyxo and test control connections on one Unix socket, one request
// at a time. The firmware's state lives in DIR.
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

#include "CFwControl.h"
#include "CFwModel.h"
#include "CFwState.h"
#include "CTyxoDriver.h"
#include "ShimWire.h"

using namespace fwsim;
using namespace shimwire;

namespace {

// The caller's memory, reached through its shim over the connection.
class CConnectionMemory : public IUserMemory {
public:
    explicit CConnectionMemory(int fd) : m_fd(fd) {}
    bool Read(uint64_t ullAddress, void* p, size_t n) override
    {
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
    Bytes m_reply;
};

int Usage()
{
    fputs("usage: zqfwsim --state DIR --socket PATH\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sState, sSocket;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--state") == 0)
            sState = argv[i + 1];
        else if (strcmp(argv[i], "--socket") == 0)
            sSocket = argv[i + 1];
        else
            return Usage();
    }
    if (sState.empty() || sSocket.empty() || argc % 2 == 0)
        return Usage();
    mkdir(sState.c_str(), 0700);
    CFwState state;
    if (!state.Load(sState)) {
        fprintf(stderr, "zqfwsim: cannot use the state folder '%s'\n", sState.c_str());
        return 1;
    }
    CFwModel model(state);
    CTyxoDriver* pDriver = nullptr;
    CFwControl control(model, pDriver);
    CTyxoDriver driver(control);
    pDriver = &driver;

    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (sSocket.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "zqfwsim: socket path too long\n");
        return 1;
    }
    strcpy(addr.sun_path, sSocket.c_str());
    const int fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(sSocket.c_str());
    if (fdListen < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fdListen, 16) != 0) {
        fprintf(stderr, "zqfwsim: cannot listen on '%s': %s\n", sSocket.c_str(), strerror(errno));
        return 1;
    }

    enum Role { UNKNOWN, DEVICE, CONTROL };
    std::map<int, Role> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({fdListen, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients[fd] = UNKNOWN;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            Role& role = clients[fd];
            uint32_t ulType = 0;
            Bytes msg;
            bool fKeep = RecvFrame(fd, ulType, msg);
            if (fKeep && ulType == MSG_OPEN && role == UNKNOWN) {
                const int nErr = driver.Open();
                fKeep = SendResult(fd, 0, nErr) && nErr == 0;
                role = DEVICE;
            } else if (fKeep && ulType == MSG_IOCTL && role == DEVICE && msg.size() >= sizeof(IoctlArgs)) {
                IoctlArgs args;
                memcpy(&args, msg.data(), sizeof(args));
                CConnectionMemory mem(fd);
                const long lRet = driver.Ioctl(args.ullRequest, args.ullArg, args.ulEgid, mem);
                fKeep = !mem.IsBroken() && SendResult(fd, lRet < 0 ? -1 : lRet, lRet < 0 ? static_cast<int>(-lRet) : 0);
            } else if (fKeep && ulType == MSG_CONTROL && role != DEVICE) {
                role = CONTROL;
                Bytes reply;
                const int32_t nStatus = control.Command(std::string(msg.begin(), msg.end()), reply);
                fKeep = SendFrame(fd, MSG_CONTROL_REPLY, &nStatus, sizeof(nStatus), reply.data(), reply.size());
            } else {
                fKeep = false;
            }
            if (!fKeep) {
                close(fd);
                clients.erase(fd);
            }
        }
    }
}
