// Frames between the preloaded device shim and a device simulator over a
// stream socket: {u32 type, u32 payload length, payload}. A device ioctl is an
// exchange in which the simulator reads and writes the caller's memory through
// the shim, as a kernel driver would copy from and to user space.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace shimwire {

enum : uint32_t {
    MSG_OPEN = 1,            // shim: OpenArgs + path
    MSG_RESULT = 2,          // Result
    MSG_IOCTL = 3,           // shim: IoctlArgs, then the argument's first bytes (see below)
    MSG_MEM_READ = 4,        // simulator: MemRead; the shim answers MSG_MEM_DATA
    MSG_MEM_DATA = 5,        // shim: i32 errno, then the bytes
    MSG_MEM_WRITE = 6,       // simulator: u64 address, then the bytes; the shim answers MSG_RESULT
    MSG_CONTROL = 7,         // test: a command line of text
    MSG_CONTROL_REPLY = 8,   // simulator: i32 status (0 done), then the reply bytes
    MSG_MEM_WRITE_LATE = 9,  // simulator: as MSG_MEM_WRITE, unanswered; a fault makes the ioctl EFAULT
};

const uint32_t MAX_PAYLOAD = 0x20000000;  // 512 MiB

#pragma pack(push, 1)
struct OpenArgs {
    int32_t nFlags;
    int32_t nPid;
};
// Followed by the first bytes of the argument when the code declares that the
// driver reads them (_IOC_WRITE, _IOC_SIZE bytes) and the caller has them all:
// the simulator takes reads inside that range from there.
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

// All the pieces in as few sends as the socket takes (one, unless it is full):
// every send may wake the peer. The pieces are advanced past what was sent.
inline bool WriteAllV(int fd, iovec* piov, size_t nIov)
{
    while (nIov > 0 && piov->iov_len == 0) {
        ++piov;
        --nIov;
    }
    while (nIov > 0) {
        msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = piov;
        mh.msg_iovlen = nIov;
        const ssize_t w = sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        size_t nSent = static_cast<size_t>(w);
        while (nIov > 0 && nSent >= piov->iov_len) {
            nSent -= piov->iov_len;
            ++piov;
            --nIov;
        }
        if (nIov > 0) {
            piov->iov_base = static_cast<uint8_t*>(piov->iov_base) + nSent;
            piov->iov_len -= nSent;
        }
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
    uint32_t aul[2] = {ulType, static_cast<uint32_t>(nHead + nBody)};
    iovec aiov[3] = {{aul, sizeof(aul)}, {const_cast<void*>(pHead), nHead}, {const_cast<void*>(pBody), nBody}};
    return WriteAllV(fd, aiov, 3);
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

// The frames of one connection, read with one recv for as much as the peer
// has sent: a frame that came whole costs at most one call, and frames sent
// together are taken from the same call. Bytes read ahead stay here for the
// next frame, so a connection read through a reader is read only through it.
class CFrameReader {
public:
    explicit CFrameReader(int fd) : m_fd(fd), m_pOwn(new uint8_t[BUFFER_SIZE]), m_pbBuf(m_pOwn.get()), m_nSize(BUFFER_SIZE)
    {
    }
    // Reads ahead into the caller's buffer, which outlives the reader.
    CFrameReader(int fd, uint8_t* pbBuffer, size_t nSize) : m_fd(fd), m_pbBuf(pbBuffer), m_nSize(nSize) {}
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    bool Next(uint32_t& ulType, std::vector<uint8_t>& payload)
    {
        uint32_t aul[2];
        if (!Take(aul, sizeof(aul)) || aul[1] > MAX_PAYLOAD)
            return false;
        ulType = aul[0];
        payload.resize(aul[1]);
        return Take(payload.data(), aul[1]);
    }
    // A whole frame has been read ahead.
    bool HasFrame() const
    {
        const size_t nHave = m_nEnd - m_nStart;
        if (nHave < 2 * sizeof(uint32_t))
            return false;
        uint32_t ulLength;
        memcpy(&ulLength, m_pbBuf + m_nStart + sizeof(uint32_t), sizeof(ulLength));
        return nHave - 2 * sizeof(uint32_t) >= ulLength;
    }

private:
    // Larger payloads go straight to their place.
    static const size_t BUFFER_SIZE = 16 * 1024;

    // n bytes from what was read ahead, then from the socket: into the buffer
    // while they fit there, straight into place for the rest of a large one.
    bool Take(void* p, size_t n)
    {
        uint8_t* pb = static_cast<uint8_t*>(p);
        for (;;) {
            const size_t nPart = n < m_nEnd - m_nStart ? n : m_nEnd - m_nStart;
            if (nPart > 0)
                memcpy(pb, m_pbBuf + m_nStart, nPart);
            m_nStart += nPart;
            pb += nPart;
            n -= nPart;
            if (n == 0)
                return true;
            m_nStart = m_nEnd = 0;
            if (n >= m_nSize)
                return ReadAll(m_fd, pb, n);
            const ssize_t r = recv(m_fd, m_pbBuf, m_nSize, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            m_nEnd = static_cast<size_t>(r);
        }
    }

    int m_fd;
    std::unique_ptr<uint8_t[]> m_pOwn;
    uint8_t* m_pbBuf;
    size_t m_nSize;
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
};

}  // namespace shimwire
