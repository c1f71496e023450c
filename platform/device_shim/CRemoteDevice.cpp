#include "CRemoteDevice.h"

#include <cstdlib>
#include <fcntl.h>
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
    if (strlen(pszSocket) >= sizeof(addr.sun_path))
        return CDeviceNode::PASS_THROUGH;
    strcpy(addr.sun_path, pszSocket);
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

int RemoteDeviceIoctl(int fd, unsigned long ulRequest, void* pArg)
{
    IoctlArgs args{ulRequest, reinterpret_cast<uintptr_t>(pArg), static_cast<uint32_t>(getegid())};
    if (!SendFrame(fd, MSG_IOCTL, &args, sizeof(args))) {
        errno = EIO;
        return -1;
    }
    std::vector<uint8_t> msg;
    std::vector<uint8_t> data;
    devsim::COwnMemory own;
    for (;;) {
        uint32_t ulType = 0;
        if (!RecvFrame(fd, ulType, msg)) {
            errno = EIO;
            return -1;
        }
        if (ulType == MSG_RESULT && msg.size() >= sizeof(Result)) {
            Result r;
            memcpy(&r, msg.data(), sizeof(r));
            if (r.nErrno != 0) {
                errno = r.nErrno;
                return -1;
            }
            return static_cast<int>(r.llValue);
        }
        if (ulType == MSG_MEM_READ && msg.size() >= sizeof(MemRead)) {
            MemRead rd;
            memcpy(&rd, msg.data(), sizeof(rd));
            data.resize(rd.ulLength);
            const int32_t nErr = own.Read(rd.ullAddress, data.data(), data.size()) ? 0 : EFAULT;
            if (!SendFrame(fd, MSG_MEM_DATA, &nErr, sizeof(nErr), data.data(), nErr ? 0 : data.size())) {
                errno = EIO;
                return -1;
            }
            continue;
        }
        if (ulType == MSG_MEM_WRITE && msg.size() >= sizeof(uint64_t)) {
            uint64_t ullAddress;
            memcpy(&ullAddress, msg.data(), sizeof(ullAddress));
            const int nErr =
                own.Write(ullAddress, msg.data() + sizeof(ullAddress), msg.size() - sizeof(ullAddress)) ? 0 : EFAULT;
            if (!SendResult(fd, 0, nErr)) {
                errno = EIO;
                return -1;
            }
            continue;
        }
        errno = EIO;
        return -1;
    }
}
