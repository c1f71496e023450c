// jtx_simd --socket PATH [--chip N] [--rings H2B B2H]
// The simulated controller with its transfer driver: serves the device shim's
// openers of /dev/lf_jtx and test control connections (text commands, see
// CJtxSimController::Control) on one Unix socket, one request at a time.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "CJtxSimController.h"
#include "ShimWire.h"

using namespace shimwire;

namespace {

// The caller's memory, reached through its shim over the connection.
class CConnectionMemory : public jtxsim::CCallerMemory {
public:
    explicit CConnectionMemory(int fd) : m_fd(fd) {}
    bool Read(uint64_t address, void* out, uint32_t length) override
    {
        MemRead rd{address, length};
        uint32_t type = 0;
        if (!SendFrame(m_fd, MSG_MEM_READ, &rd, sizeof rd) || !RecvFrame(m_fd, type, m_Reply) ||
            type != MSG_MEM_DATA || m_Reply.size() < sizeof(int32_t))
            return Broken();
        int32_t err;
        memcpy(&err, m_Reply.data(), sizeof err);
        if (err != 0 || m_Reply.size() != sizeof(int32_t) + length)
            return false;
        memcpy(out, m_Reply.data() + sizeof(int32_t), length);
        return true;
    }
    bool Write(uint64_t address, const void* data, uint32_t length) override
    {
        uint32_t type = 0;
        if (!SendFrame(m_fd, MSG_MEM_WRITE, &address, sizeof address, data, length) ||
            !RecvFrame(m_fd, type, m_Reply) || type != MSG_RESULT || m_Reply.size() < sizeof(Result))
            return Broken();
        Result r;
        memcpy(&r, m_Reply.data(), sizeof r);
        return r.nErrno == 0;
    }
    bool IsBroken() const { return m_bBroken; }

private:
    bool Broken()
    {
        m_bBroken = true;
        return false;
    }
    int m_fd;
    bool m_bBroken = false;
    std::vector<uint8_t> m_Reply;
};

int Usage()
{
    fputs("usage: jtx_simd --socket PATH [--chip N] [--rings H2B B2H]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath;
    jtxsim::CJtxSimController model;
    std::vector<std::string> setup;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (a == "--chip" && i + 1 < argc)
            setup.push_back(std::string("chip ") + argv[++i]);
        else if (a == "--rings" && i + 2 < argc) {
            setup.push_back(std::string("rings ") + argv[i + 1] + " " + argv[i + 2]);
            i += 2;
        } else
            return Usage();
    }
    if (socketPath.empty())
        return Usage();
    for (const std::string& s : setup)
        model.Control(s);

    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "jtx_simd: socket path too long\n");
        return 1;
    }
    strcpy(addr.sun_path, socketPath.c_str());
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(socketPath.c_str());
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 16) != 0) {
        fprintf(stderr, "jtx_simd: cannot listen on '%s': %s\n", socketPath.c_str(), strerror(errno));
        return 1;
    }

    enum Role { UNKNOWN, DEVICE, CONTROL };
    std::map<int, Role> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        // A short timeout lets late answers and restarts proceed while the host is quiet.
        int n = poll(fds.data(), fds.size(), 5);
        if (n < 0 && errno != EINTR)
            return 1;
        model.Tick();
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients[fd] = UNKNOWN;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            Role& role = clients[fd];
            uint32_t type = 0;
            std::vector<uint8_t> msg;
            bool keep = RecvFrame(fd, type, msg);
            if (keep && type == MSG_OPEN && role == UNKNOWN) {
                keep = SendResult(fd, 0, 0);
                role = DEVICE;
            } else if (keep && type == MSG_IOCTL && role == DEVICE && msg.size() >= sizeof(IoctlArgs)) {
                IoctlArgs args;
                memcpy(&args, msg.data(), sizeof args);
                CConnectionMemory mem(fd);
                const int64_t r = model.Ioctl(static_cast<uint32_t>(args.ullRequest), mem, args.ullArg);
                keep = !mem.IsBroken() && SendResult(fd, r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0);
            } else if (keep && type == MSG_CONTROL && role != DEVICE) {
                role = CONTROL;
                std::string reply = model.Control(std::string(msg.begin(), msg.end()));
                const int32_t status = reply.compare(0, 2, "ok") == 0 ? 0 : 1;
                keep = SendFrame(fd, MSG_CONTROL_REPLY, &status, sizeof status, reply.data(), reply.size());
            } else {
                keep = false;
            }
            if (!keep) {
                close(fd);
                clients.erase(fd);
            }
        }
    }
}
