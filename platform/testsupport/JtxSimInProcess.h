// The simulated controller answering /dev/lf_jtx inside the test program:
// include this in exactly one test source of a test program (zq_add_tests
// SEPARATE keeps a second one apart); its open, ioctl and close take the
// node's descriptors to the model, as the preloaded shim does for programs.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>

#include "CJtxSimController.h"
#include "CJtxSimProtocols.h"
#include "COwnMemory.h"

namespace jtxtest {

struct InProcessSim {
    jtxsim::CJtxSimController model;
    jtxsim::CJtxSimProtocols protocols{model};
    std::set<int> fds;
    std::mutex mutex;
    bool refuseOpen = false;
    // When set, answers a control before the model does (return true to take it).
    std::function<bool(unsigned long, void*, int&)> intercept;
};

inline InProcessSim& Sim()
{
    static InProcessSim sim;
    return sim;
}

inline bool IsSimFd(int fd)
{
    std::lock_guard<std::mutex> g(Sim().mutex);
    return Sim().fds.count(fd) != 0;
}

}  // namespace jtxtest

extern "C" int open(const char* path, int flags, ...)
{
    typedef int (*OpenFn)(const char*, int, ...);
    static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (strcmp(path, "/dev/lf_jtx") == 0) {
        if (jtxtest::Sim().refuseOpen) {
            errno = EACCES;
            return -1;
        }
        int fd = real("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard<std::mutex> g(jtxtest::Sim().mutex);
            jtxtest::Sim().fds.insert(fd);
        }
        return fd;
    }
    return real(path, flags, mode);
}

extern "C" int close(int fd)
{
    typedef int (*CloseFn)(int);
    static CloseFn real = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"));
    {
        std::lock_guard<std::mutex> g(jtxtest::Sim().mutex);
        jtxtest::Sim().fds.erase(fd);
    }
    return real(fd);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    typedef int (*IoctlFn)(int, unsigned long, ...);
    static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!jtxtest::IsSimFd(fd))
        return real(fd, request, arg);
    int answer = 0;
    if (jtxtest::Sim().intercept && jtxtest::Sim().intercept(request, arg, answer))
        return answer;
    devsim::COwnMemory memory;  // the caller is this process
    int64_t r = jtxtest::Sim().model.Ioctl(static_cast<uint32_t>(request), memory, reinterpret_cast<uint64_t>(arg));
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return static_cast<int>(r);
}
