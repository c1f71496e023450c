/*
 * Runs a single-threaded poll loop that turns frames from many connections into calls on one
 * device. Listen must succeed before Run; Run hands each readable connection to Serve, which picks
 * the device call by frame type and the connection's role. For an ioctl, Serve lends the device a
 * memory object that exchanges further frames on that same connection and finally sends the
 * result. The sockets block, so the other connections and the ticks wait until the current request
 * is done.
 */
#include "CSimServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ShimWire.h"

using namespace shimwire;

namespace devsim {

namespace {

// The caller's memory, reached through its shim over the connection while the
// caller waits for the ioctl's result. Reads inside the argument's first bytes,
// which came with the ioctl, are answered here (and see this side's writes).
// Frames to the shim wait in a queue until the next one that needs its answer,
// or the result, so that they go in one send. A connection that breaks
// meanwhile ends.
class CConnectionMemory : public ICallerMemory {
public:
    // out and reply: buffers of the connection, kept from one ioctl to the next.
    CConnectionMemory(int fd, CFrameReader& reader, std::vector<uint8_t>& out, std::vector<uint8_t>& reply,
                      bool fLateWrites, uint64_t ullArg, uint8_t* pbArg, size_t nArg)
        : m_fd(fd), m_reader(reader), m_out(out), m_reply(reply), m_fLateWrites(fLateWrites), m_ullArg(ullArg),
          m_pbArg(pbArg), m_nArg(nArg)
    {
        m_out.clear();
    }
    bool Read(uint64_t ullAddress, void* p, size_t n) override
    {
        size_t nAt = 0;
        if (InArgument(ullAddress, n, nAt)) {
            memcpy(p, m_pbArg + nAt, n);
            return true;
        }
        // The answer carries a 4-byte errno ahead of the bytes, and both must fit in one payload.
        if (n > MAX_PAYLOAD - sizeof(int32_t))
            return false;
        MemRead rd{ullAddress, static_cast<uint32_t>(n)};
        uint32_t ulType = 0;
        Queue(MSG_MEM_READ, &rd, sizeof(rd));
        // Flushing sends queued late writes ahead of this request, so they reach the shim first.
        if (!Flush() || !m_reader.Next(ulType, m_reply) || ulType != MSG_MEM_DATA || m_reply.size() < sizeof(int32_t))
            return Broken();
        int32_t nErr;
        memcpy(&nErr, m_reply.data(), sizeof(nErr));
        // A fault reported by the shim is an ordinary failure: the connection stays usable and
        // Finish can still send a result. Broken is for a failed exchange only.
        if (nErr != 0 || m_reply.size() != sizeof(int32_t) + n)
            return false;
        memcpy(p, m_reply.data() + sizeof(int32_t), n);
        return true;
    }
    bool Write(uint64_t ullAddress, const void* p, size_t n) override
    {
        if (n > MAX_PAYLOAD - sizeof(ullAddress))
            return false;
        if (m_fLateWrites) {
            // The local copy changes at once, before the caller's memory has taken the write, so
            // later reads inside the argument see it.
            Keep(ullAddress, p, n);
            Queue(MSG_MEM_WRITE_LATE, &ullAddress, sizeof(ullAddress), p, n);
            return m_out.size() < FLUSH_SIZE || Flush() || Broken();
        }
        uint32_t ulType = 0;
        Queue(MSG_MEM_WRITE, &ullAddress, sizeof(ullAddress), p, n);
        if (!Flush() || !m_reader.Next(ulType, m_reply) || ulType != MSG_RESULT || m_reply.size() < sizeof(Result))
            return Broken();
        Result r;
        memcpy(&r, m_reply.data(), sizeof(r));
        if (r.nErrno != 0)
            return false;
        // Only after the shim confirmed the write; a faulted one must not show up in later reads.
        Keep(ullAddress, p, n);
        return true;
    }
    // The ioctl's result after what is still queued; false when the connection broke.
    bool Finish(int64_t llRet)
    {
        if (m_fBroken)
            return false;
        // A device result of -14 goes out as value -1 with errno 14, and 16 as value 16 with errno
        // 0.
        Result r{llRet < 0 ? -1 : llRet, llRet < 0 ? static_cast<int32_t>(-llRet) : 0};
        Queue(MSG_RESULT, &r, sizeof(r));
        return Flush();
    }

private:
    static const size_t FLUSH_SIZE = 1 << 20;

    // [ullAddress, +n) lies in the argument's first bytes, from their offset nAt.
    bool InArgument(uint64_t ullAddress, size_t n, size_t& nAt) const
    {
        // Compares by subtraction so that a huge address or length cannot wrap. With 16 bytes at
        // 1000, address 1004 and n 8 give offset 4, while n 13 exceeds the 12 left.
        if (m_nArg == 0 || ullAddress < m_ullArg || ullAddress - m_ullArg > m_nArg ||
            n > m_nArg - (ullAddress - m_ullArg))
            return false;
        nAt = static_cast<size_t>(ullAddress - m_ullArg);
        return true;
    }
    // What a write puts into the argument's first bytes.
    void Keep(uint64_t ullAddress, const void* p, size_t n)
    {
        const uint64_t ullEnd = ullAddress + n;
        // Only the overlap is copied: with 16 argument bytes at 0x1000, a write of 8 at 0x100C
        // puts its first 4 bytes at offset 12. A range that wraps past the top of the address
        // space is ignored.
        const uint64_t ullFrom = std::max(ullAddress, m_ullArg), ullTo = std::min(ullEnd, m_ullArg + m_nArg);
        if (n == 0 || ullEnd < ullAddress || ullFrom >= ullTo)
            return;
        memcpy(m_pbArg + (ullFrom - m_ullArg), static_cast<const uint8_t*>(p) + (ullFrom - ullAddress),
               static_cast<size_t>(ullTo - ullFrom));
    }
    void Queue(uint32_t ulType, const void* pHead, size_t nHead, const void* pBody = nullptr, size_t nBody = 0)
    {
        const uint32_t aul[2] = {ulType, static_cast<uint32_t>(nHead + nBody)};
        const uint8_t* pbHeader = reinterpret_cast<const uint8_t*>(aul);
        m_out.insert(m_out.end(), pbHeader, pbHeader + sizeof(aul));
        m_out.insert(m_out.end(), static_cast<const uint8_t*>(pHead), static_cast<const uint8_t*>(pHead) + nHead);
        if (nBody > 0)
            m_out.insert(m_out.end(), static_cast<const uint8_t*>(pBody), static_cast<const uint8_t*>(pBody) + nBody);
    }
    bool Flush()
    {
        const bool fOk = m_fBroken ? false : WriteAll(m_fd, m_out.data(), m_out.size());
        // Emptied even after a failed send, so stale frames never lead the next batch; the vector
        // keeps its capacity.
        m_out.clear();
        return fOk;
    }
    bool Broken()
    {
        m_fBroken = true;
        return false;
    }
    int m_fd;
    CFrameReader& m_reader;
    std::vector<uint8_t>& m_out;
    std::vector<uint8_t>& m_reply;
    bool m_fLateWrites;
    uint64_t m_ullArg;
    uint8_t* m_pbArg;
    size_t m_nArg;
    bool m_fBroken = false;
};

}  // namespace

bool CSimServer::Listen(const std::string& sSocket)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array is refused too.
    if (sSocket.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "%s: socket path too long\n", m_pszName);
        return false;
    }
    strcpy(addr.sun_path, sSocket.c_str());
    m_fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails on a path that already exists, even when no process listens there any more.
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
    std::map<int, Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_fdListen, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        const int n = poll(fds.data(), fds.size(), m_nTickMillis);
        if (n < 0 && errno != EINTR)
            return 1;
        // Ahead of the test of n, so a timeout or an interrupted poll also ticks.
        m_device.Tick();
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            // Client holds a reader that cannot be copied, so it is built in place. The new
            // connection is not in fds and is first polled on the next turn.
            if (fd >= 0)
                clients.emplace(std::piecewise_construct, std::forward_as_tuple(fd), std::forward_as_tuple(fd));
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            // A hangup or error without POLLIN is served as well: the read in Serve then fails and
            // the connection is closed below.
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            auto it = clients.find(fd);
            // Frames that came with the one served are served before the next poll.
            bool fKeep = Serve(fd, it->second);
            // Bytes read ahead have left the socket, so poll would not report them and the frame
            // could wait indefinitely.
            while (fKeep && it->second.reader.HasFrame())
                fKeep = Serve(fd, it->second);
            if (!fKeep) {
                close(fd);
                clients.erase(it);
            }
        }
    }
}

bool CSimServer::Serve(int fd, Client& client)
{
    uint32_t ulType = 0;
    std::vector<uint8_t>& msg = client.msg;
    if (!client.reader.Next(ulType, msg))
        return false;
    // Accepted only as the first frame. A refused open still sends its errno before the false
    // return closes the connection.
    if (ulType == MSG_OPEN && client.eRole == UNKNOWN) {
        const int nErr = m_device.Open();
        client.eRole = DEVICE;
        return SendResult(fd, 0, nErr) && nErr == 0;
    }
    if (ulType == MSG_IOCTL && client.eRole == DEVICE && msg.size() >= sizeof(IoctlArgs)) {
        IoctlArgs args;
        memcpy(&args, msg.data(), sizeof(args));
        // The memory object works directly on the tail of msg, so msg must not be resized during
        // the ioctl; the shim's answers go to client.reply instead.
        CConnectionMemory mem(fd, client.reader, client.out, client.reply, m_device.LateWriteFaults(), args.ullArg,
                              msg.data() + sizeof(args), msg.size() - sizeof(args));
        const int64_t llRet = m_device.Ioctl(args.ullRequest, args.ullArg, args.ulEgid, mem);
        return mem.Finish(llRet);
    }
    if (ulType == MSG_CONTROL && client.eRole != DEVICE) {
        client.eRole = CONTROL;
        std::vector<uint8_t> reply;
        const int32_t nStatus = m_device.Control(std::string(msg.begin(), msg.end()), reply);
        return SendFrame(fd, MSG_CONTROL_REPLY, &nStatus, sizeof(nStatus), reply.data(), reply.size());
    }
    // Whatever does not fit the role ends the connection: a second open, an ioctl before the open
    // or one too short for its arguments, a control frame from a device opener.
    return false;
}

}  // namespace devsim
