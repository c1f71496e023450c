/*
 * Carries a device's open and ioctl over a Unix stream socket to a simulator process. Opening
 * connects, sends an open frame and hands back the connected socket itself as the device
 * descriptor. An ioctl sends one request frame on that socket, then serves the simulator's reads
 * and writes of this process's memory until a result frame ends the call. Replies are matched to a
 * request only by their order on the socket.
 */
#include "CRemoteDevice.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/un.h>

#include "CDeviceNode.h"
#include "COwnMemory.h"
#include "ShimWire.h"

using namespace shimwire;

int RemoteDeviceOpen(const char* pszSocketVariable, const char* pszPath, int nFlags)
{
    const char* pszSocket = getenv(pszSocketVariable);
    if (pszSocket == nullptr || *pszSocket == '\0')
        return CDeviceNode::PASS_THROUGH;
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The path needs room for its NUL: with Linux's 108-byte sun_path, 107 characters still fit
    // and 108 count as no simulator.
    if (strlen(pszSocket) >= sizeof(addr.sun_path))
        return CDeviceNode::PASS_THROUGH;
    strcpy(addr.sun_path, pszSocket);
    // The socket becomes the caller's descriptor, so it takes close-on-exec from the caller's own
    // open flags.
    const int fd = socket(AF_UNIX, SOCK_STREAM | ((nFlags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return CDeviceNode::PASS_THROUGH;
    }
    OpenArgs args{nFlags, getpid()};
    uint32_t ulType = 0;
    std::vector<uint8_t> reply;
    // Once connected, a broken exchange is an EIO failure and no longer falls back to the system's
    // open.
    if (!SendFrame(fd, MSG_OPEN, &args, sizeof(args), pszPath, strlen(pszPath)) || !RecvFrame(fd, ulType, reply) ||
        ulType != MSG_RESULT || reply.size() < sizeof(Result)) {
        close(fd);
        errno = EIO;
        return -1;
    }
    Result r;
    memcpy(&r, reply.data(), sizeof(r));
    if (r.nErrno != 0) {
        close(fd);
        errno = r.nErrno;
        return -1;
    }
    return fd;
}

namespace {

// The first bytes of the argument that the code says the driver reads, when
// the caller has them all; the simulator reads them from the ioctl's frame.
size_t ArgumentBytes(unsigned long ulRequest, const void* pArg, devsim::COwnMemory& own, std::vector<uint8_t>& bytes)
{
    // The size is encoded in the request code: _IOW with a 16-byte struct gives 16. An unreadable
    // argument yields 0, so the ioctl is still sent, without bytes.
    const size_t n = _IOC_SIZE(ulRequest);
    if (pArg == nullptr || n == 0 || (_IOC_DIR(ulRequest) & _IOC_WRITE) == 0)
        return 0;
    bytes.resize(n);
    return own.Read(reinterpret_cast<uintptr_t>(pArg), bytes.data(), n) ? n : 0;
}

}  // namespace

int RemoteDeviceIoctl(int fd, unsigned long ulRequest, void* pArg)
{
    IoctlArgs args{ulRequest, reinterpret_cast<uintptr_t>(pArg), static_cast<uint32_t>(getegid())};
    std::vector<uint8_t> msg;
    std::vector<uint8_t> data;
    devsim::COwnMemory own;
    const size_t nArg = ArgumentBytes(ulRequest, pArg, own, data);
    if (!SendFrame(fd, MSG_IOCTL, &args, sizeof(args), data.data(), nArg)) {
        errno = EIO;
        return -1;
    }
    uint8_t abAhead[4096];
    CFrameReader reader(fd, abAhead, sizeof(abAhead));
    int nLateErr = 0;  // a write the simulator did not wait for failed
    for (;;) {
        uint32_t ulType = 0;
        if (!reader.Next(ulType, msg)) {
            errno = EIO;
            return -1;
        }
        if (ulType == MSG_RESULT && msg.size() >= sizeof(Result)) {
            Result r;
            memcpy(&r, msg.data(), sizeof(r));
            // A failed late write outranks the result: EFAULT kept from one makes the call return
            // -1 even when the simulator reports success.
            if (nLateErr != 0 || r.nErrno != 0) {
                errno = nLateErr != 0 ? nLateErr : r.nErrno;
                return -1;
            }
            return static_cast<int>(r.llValue);
        }
        if (ulType == MSG_MEM_READ && msg.size() >= sizeof(MemRead)) {
            MemRead rd;
            memcpy(&rd, msg.data(), sizeof(rd));
            data.resize(rd.ulLength);
            const int32_t nErr = own.Read(rd.ullAddress, data.data(), data.size()) ? 0 : EFAULT;
            // A bad address is reported to the simulator as EFAULT with no data, and the loop goes
            // on, leaving the outcome to its result frame.
            if (!SendFrame(fd, MSG_MEM_DATA, &nErr, sizeof(nErr), data.data(), nErr ? 0 : data.size())) {
                errno = EIO;
                return -1;
            }
            continue;
        }
        if ((ulType == MSG_MEM_WRITE || ulType == MSG_MEM_WRITE_LATE) && msg.size() >= sizeof(uint64_t)) {
            uint64_t ullAddress;
            memcpy(&ullAddress, msg.data(), sizeof(ullAddress));
            // The data follows the 8-byte address, so a 12-byte message writes 4 bytes.
            const int nErr =
                own.Write(ullAddress, msg.data() + sizeof(ullAddress), msg.size() - sizeof(ullAddress)) ? 0 : EFAULT;
            // The simulator does not wait here, so an answer would be an unexpected frame in its
            // stream.
            if (ulType == MSG_MEM_WRITE_LATE) {
                if (nErr != 0)
                    nLateErr = nErr;
            } else if (!SendResult(fd, 0, nErr)) {
                errno = EIO;
                return -1;
            }
            continue;
        }
        errno = EIO;
        return -1;
    }
}
