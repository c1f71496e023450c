// Frames between the preloaded device shim and a device simulator over a
// stream socket: {u32 type, u32 payload length, payload}. A device ioctl is an
// exchange in which the simulator reads and writes the caller's memory through
// the shim, as a kernel driver would copy from and to user space.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace shimwire {

enum : uint32_t {
    MSG_OPEN = 1,            // shim: OpenArgs + path
    MSG_RESULT = 2,          // Result
    MSG_IOCTL = 3,           // shim: IoctlArgs
    MSG_MEM_READ = 4,        // simulator: MemRead; the shim answers MSG_MEM_DATA
    MSG_MEM_DATA = 5,        // shim: i32 errno, then the bytes
    MSG_MEM_WRITE = 6,       // simulator: u64 address, then the bytes; the shim answers MSG_RESULT
    MSG_CONTROL = 7,         // test: a command line of text
    MSG_CONTROL_REPLY = 8,   // simulator: i32 status (0 done), then the reply bytes
};

const uint32_t MAX_PAYLOAD = 0x20000000;  // 512 MiB

#pragma pack(push, 1)
struct OpenArgs {
    int32_t nFlags;
    int32_t nPid;
};
struct IoctlArgs {
    uint64_t ullRequest;
    uint64_t ullArg;
    uint32_t ulEgid;
};
struct Result {
    int64_t llValue;
    int32_t nErrno;
};
struct MemRead {
    uint64_t ullAddress;
    uint32_t ulLength;
};
#pragma pack(pop)

inline bool WriteAll(int fd, const void* p, size_t n)
{
    const uint8_t* pb = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = send(fd, pb, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        pb += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool ReadAll(int fd, void* p, size_t n)
{
    uint8_t* pb = static_cast<uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = recv(fd, pb, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        pb += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool SendFrame(int fd, uint32_t ulType, const void* pHead, size_t nHead, const void* pBody = nullptr,
                      size_t nBody = 0)
{
    const uint32_t aul[2] = {ulType, static_cast<uint32_t>(nHead + nBody)};
    return WriteAll(fd, aul, sizeof(aul)) && (nHead == 0 || WriteAll(fd, pHead, nHead)) &&
           (nBody == 0 || WriteAll(fd, pBody, nBody));
}

inline bool RecvFrame(int fd, uint32_t& ulType, std::vector<uint8_t>& payload)
{
    uint32_t aul[2];
    if (!ReadAll(fd, aul, sizeof(aul)) || aul[1] > MAX_PAYLOAD)
        return false;
    ulType = aul[0];
    payload.resize(aul[1]);
    return aul[1] == 0 || ReadAll(fd, payload.data(), aul[1]);
}

inline bool SendResult(int fd, int64_t llValue, int nErrno)
{
    Result r{llValue, nErrno};
    return SendFrame(fd, MSG_RESULT, &r, sizeof(r));
}

}  // namespace shimwire
