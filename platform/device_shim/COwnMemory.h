// The calling process's own memory as caller memory, for the code that answers
// a device inside the caller (the shim's side of the memory exchange, nodes run
// in the caller, in-process simulators of the tests). Every copy goes through a
// pipe, so the kernel (or qemu-user, which has no process_vm_readv) checks both
// ranges: an address the process does not have is EFAULT, not a crash.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "ICallerMemory.h"

namespace devsim {

// 0, or EFAULT when either range is not there.
inline int OwnMemoryCopy(void* pTo, const void* pFrom, size_t n)
{
    if (n == 0)
        return 0;
    int afd[2];
    if (pipe2(afd, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    // A larger pipe takes big transfers in fewer turns; a refused size keeps the default.
    fcntl(afd[1], F_SETPIPE_SZ, 1 << 20);
    const int nCapacity = fcntl(afd[1], F_GETPIPE_SZ);
    const size_t nChunk = nCapacity > 0 ? static_cast<size_t>(nCapacity) : 4096;
    const uint8_t* pbFrom = static_cast<const uint8_t*>(pFrom);
    uint8_t* pbTo = static_cast<uint8_t*>(pTo);
    int nErr = 0;
    while (n > 0 && nErr == 0) {
        const size_t nPart = std::min(n, nChunk);
        if (write(afd[1], pbFrom, nPart) != static_cast<ssize_t>(nPart)) {
            nErr = EFAULT;
            break;
        }
        for (size_t nGot = 0; nGot < nPart;) {
            const ssize_t r = read(afd[0], pbTo + nGot, nPart - nGot);
            if (r <= 0) {
                nErr = EFAULT;
                break;
            }
            nGot += static_cast<size_t>(r);
        }
        pbFrom += nPart;
        pbTo += nPart;
        n -= nPart;
    }
    close(afd[0]);
    close(afd[1]);
    return nErr;
}

inline void* OwnAddress(uint64_t ullAddress) { return reinterpret_cast<void*>(static_cast<uintptr_t>(ullAddress)); }

// An address beyond the process's pointer width is not there.
inline bool OwnAddressValid(uint64_t ullAddress)
{
    return static_cast<uint64_t>(static_cast<uintptr_t>(ullAddress)) == ullAddress;
}

class COwnMemory : public ICallerMemory {
public:
    bool Read(uint64_t ullAddress, void* p, size_t n) override
    {
        return OwnAddressValid(ullAddress) && OwnMemoryCopy(p, OwnAddress(ullAddress), n) == 0;
    }
    bool Write(uint64_t ullAddress, const void* p, size_t n) override
    {
        return OwnAddressValid(ullAddress) && OwnMemoryCopy(OwnAddress(ullAddress), p, n) == 0;
    }
};

}  // namespace devsim
