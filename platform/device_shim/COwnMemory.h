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
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ICallerMemory.h"

namespace devsim {

namespace ownmemory {

// A copy pipe. A thread keeps one between copies; it is the process's own only
// while its pid is the one that made it (a forked child has the parent's pipe)
// and both descriptors still are that pipe (the program may have closed them
// and got the numbers again for files of its own).
struct CopyPipe {
    int afd[2];
    dev_t dev;
    ino_t ino;
    pid_t pid;  // 0: none
    size_t nChunk;
    bool fBusy;  // a copy is on (a signal handler's copy takes a pipe of its own)
};

inline bool IsThePipe(const CopyPipe& cp, int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == cp.dev && st.st_ino == cp.ino;
}

// Closes those of the pipe's descriptors that still are the pipe; nothing else.
inline void Drop(CopyPipe& cp)
{
    if (cp.pid != 0)
        for (int fd : cp.afd)
            if (IsThePipe(cp, fd))
                close(fd);
    cp.pid = 0;
}

inline void DropAtThreadExit(void* pv) { Drop(*static_cast<CopyPipe*>(pv)); }

// false with errno.
inline bool Make(CopyPipe& cp)
{
    int afd[2];
    if (pipe2(afd, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct stat st;
    if (fstat(afd[0], &st) != 0) {
        const int nErr = errno;
        close(afd[0]);
        close(afd[1]);
        errno = nErr;
        return false;
    }
    // A larger pipe takes big transfers in fewer turns; a refused size keeps the default.
    fcntl(afd[1], F_SETPIPE_SZ, 1 << 20);
    const int nCapacity = fcntl(afd[1], F_GETPIPE_SZ);
    cp.afd[0] = afd[0];
    cp.afd[1] = afd[1];
    cp.dev = st.st_dev;
    cp.ino = st.st_ino;
    cp.pid = getpid();
    cp.nChunk = nCapacity > 0 ? static_cast<size_t>(nCapacity) : 4096;
    return true;
}

inline CopyPipe& ThreadPipe()
{
    static thread_local CopyPipe s_pipe = {{-1, -1}, 0, 0, 0, 0, false};
    return s_pipe;
}

// The thread's pipe, made anew when the one kept is no longer ours; false with errno.
inline bool Acquire(CopyPipe& cp)
{
    if (cp.pid != 0 && cp.pid == getpid() && IsThePipe(cp, cp.afd[0]) && IsThePipe(cp, cp.afd[1]))
        return true;
    Drop(cp);
    if (!Make(cp))
        return false;
    // Thread exit closes the pipe; without the key it lives as long as the process.
    static pthread_key_t s_key;
    static const bool s_fKey = pthread_key_create(&s_key, DropAtThreadExit) == 0;
    if (s_fKey)
        pthread_setspecific(s_key, &cp);
    return true;
}

inline int Copy(CopyPipe& cp, uint8_t* pbTo, const uint8_t* pbFrom, size_t n)
{
    while (n > 0) {
        const size_t nPart = std::min(n, cp.nChunk);
        bool fOk = write(cp.afd[1], pbFrom, nPart) == static_cast<ssize_t>(nPart);
        for (size_t nGot = 0; fOk && nGot < nPart;) {
            const ssize_t r = read(cp.afd[0], pbTo + nGot, nPart - nGot);
            fOk = r > 0;
            if (fOk)
                nGot += static_cast<size_t>(r);
        }
        if (!fOk) {
            Drop(cp);  // with whatever the fault left in it
            return EFAULT;
        }
        pbFrom += nPart;
        pbTo += nPart;
        n -= nPart;
    }
    return 0;
}

}  // namespace ownmemory

// 0, or EFAULT when either range is not there.
inline int OwnMemoryCopy(void* pTo, const void* pFrom, size_t n)
{
    if (n == 0)
        return 0;
    uint8_t* pbTo = static_cast<uint8_t*>(pTo);
    const uint8_t* pbFrom = static_cast<const uint8_t*>(pFrom);
    ownmemory::CopyPipe& cp = ownmemory::ThreadPipe();
    if (cp.fBusy) {
        ownmemory::CopyPipe own = {{-1, -1}, 0, 0, 0, 0, false};
        if (!ownmemory::Make(own))
            return errno;
        const int nErr = ownmemory::Copy(own, pbTo, pbFrom, n);
        ownmemory::Drop(own);
        return nErr;
    }
    if (!ownmemory::Acquire(cp))
        return errno;
    cp.fBusy = true;
    const int nErr = ownmemory::Copy(cp, pbTo, pbFrom, n);
    cp.fBusy = false;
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
