// What the tests of the service libraries share: the run of this program's
// child cases inside zqsandbox with the device shim preloaded (under
// qemu-i386 in the 32-bit tree), a library loaded by path, a case in a forked
// process, and the second loader that waits for the old handshake and takes
// over.
#pragma once

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KybEntryPoints.h"
#include "ZqProgram.h"

namespace kybtest {

inline bool InChild(const char* pszVariable) { return getenv(pszVariable) != nullptr; }

// Runs the cases matching pszFilter in a child of this program inside
// zqsandbox; its exit code, or -2 when there is no zqsandbox.
inline int RunInSandbox(const char* pszVariable, const char* pszFilter)
{
    if (access(ZQ_SANDBOX, X_OK) != 0)
        return -2;
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::vector<std::string> args = {ZQ_SANDBOX, "--"};
#ifdef ZQ_QEMU_I386
    args.insert(args.end(),
                {ZQ_QEMU_I386, "-E", std::string("LD_PRELOAD=") + ZQ_DEVSHIM, "-E", std::string(pszVariable) + "=1"});
#else
    o.env.push_back(std::string("LD_PRELOAD=") + ZQ_DEVSHIM);
    const char* pszAsan = getenv("ASAN_OPTIONS");
    o.env.push_back("ASAN_OPTIONS=" + std::string(pszAsan ? pszAsan : "") + ":verify_asan_link_order=0");
    o.env.push_back(std::string(pszVariable) + "=1");
#endif
    args.insert(args.end(), {ZQ_TEST_PROGRAM, std::string("--gtest_filter=") + pszFilter});
    return zqtest::ProgramExec(args, o).iExit;
}

// The parent case of a test program: skips in the child, runs the child cases.
#define KYB_SANDBOX_PARENT(suite, variable, filter)                                                                    \
    TEST(suite, CasesInTheSandbox)                                                                                     \
    {                                                                                                                  \
        if (kybtest::InChild(variable))                                                                                \
            GTEST_SKIP();                                                                                              \
        const int nExit = kybtest::RunInSandbox(variable, filter);                                                     \
        if (nExit == -2)                                                                                               \
            GTEST_SKIP() << "no zqsandbox at " << ZQ_SANDBOX << ": build the 64-bit tree first";                       \
        EXPECT_EQ(0, nExit);                                                                                           \
    }

struct Library {
    void* pHandle = nullptr;
    explicit Library(const char* pszPath) { pHandle = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL); }
    ~Library()
    {
        if (pHandle != nullptr)
            dlclose(pHandle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    template <typename F>
    F Entry(const char* psz) const
    {
        return reinterpret_cast<F>(dlsym(pHandle, psz));
    }
    template <typename T>
    T& Object() const
    {
        return *static_cast<T*>(dlsym(pHandle, "g_SharedObject"));
    }
    BOOL Init() const
    {
        auto pfn = Entry<PFN_KYB_INIT>(KYB_EP_INIT);
        return pfn != nullptr ? pfn() : FALSE;
    }
};

// Runs f in a forked process; its exit code.
inline int InProcess(const std::function<int()>& f)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128;
}

// A first process loads the library (after fnFirstSetUp) and holds it; then
// this process loads it after fnSecondSetUp and calls fnSecond with the
// library and the seconds its Init took. fnFirst runs in the first process
// after the second's calls. Both answers must be 0.
inline void Takeover(const char* pszLibrary, const std::function<void()>& fnFirstSetUp,
                     const std::function<int(Library&)>& fnFirst, const std::function<void()>& fnSecondSetUp,
                     const std::function<void(Library&, double)>& fnSecond)
{
    int afdReady[2], afdDone[2];
    ASSERT_EQ(0, pipe(afdReady));
    ASSERT_EQ(0, pipe(afdDone));
    const pid_t pid = fork();
    if (pid == 0) {
        fnFirstSetUp();
        Library first(pszLibrary);
        int nRet = first.pHandle == nullptr ? 10 : !first.Init() ? 11 : 0;
        char c = 'r';
        if (write(afdReady[1], &c, 1) != 1 || read(afdDone[0], &c, 1) != 1)
            nRet = 12;
        _exit(nRet != 0 ? nRet : fnFirst(first));
    }
    char c = 0;
    ASSERT_EQ(1, read(afdReady[0], &c, 1));
    fnSecondSetUp();
    {
        Library lib(pszLibrary);
        ASSERT_NE(nullptr, lib.pHandle) << dlerror();
        const auto t0 = std::chrono::steady_clock::now();
        const BOOL fInit = lib.Init();
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(fInit);
        fnSecond(lib, dSeconds);
    }
    ASSERT_EQ(1, write(afdDone[1], &c, 1));
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "the first process keeps serving from its own device access";
    for (int fd : {afdReady[0], afdReady[1], afdDone[0], afdDone[1]})
        close(fd);
}

}  // namespace kybtest
