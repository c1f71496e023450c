// The controller benches run themselves again inside zqsandbox and jtxns with
// the device shim preloaded, so the lock, node, trace and fixture paths are
// private; and they time with the monotonic clock.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#if !defined(ZQSANDBOX) || !defined(JTXNS) || !defined(ZQ_DEVSHIM)
#error "ZQSANDBOX, JTXNS and ZQ_DEVSHIM name the sandbox, the namespace wrapper and the device shim"
#endif

namespace zqbench {

inline double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Inside zqsandbox and jtxns, with the shim preloaded: returns there only.
inline void EnterSandbox(int argc, char** argv)
{
    if (getenv("ZQSANDBOX_OUT"))
        return;
    setenv("LD_PRELOAD", ZQ_DEVSHIM, 1);
    std::vector<char*> args = {const_cast<char*>(ZQSANDBOX), const_cast<char*>("--out"), const_cast<char*>("/tmp"),
                               const_cast<char*>("--"), const_cast<char*>(JTXNS), const_cast<char*>("--")};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(ZQSANDBOX, args.data());
    perror("zqsandbox");
    exit(1);
}

}  // namespace zqbench
