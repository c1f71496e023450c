// The caller's own memory as the shim reaches it: whole ranges of any size
// are copied, and a range that is not all there is a fault, never a crash
// (also under qemu-i386, in the 32-bit tree).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "COwnMemory.h"

namespace {

uint64_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The process's open descriptors.
std::vector<int> Descriptors()
{
    std::vector<int> fds;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (const dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.' && atoi(pEntry->d_name) != dirfd(pDir))
                fds.push_back(atoi(pEntry->d_name));
        closedir(pDir);
    }
    return fds;
}

TEST(OwnMemory, CopiesRangesOfAnySizeBothWays)
{
    devsim::COwnMemory mem;
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(65537), size_t(3 << 20) + 123}) {
        std::vector<uint8_t> caller(n), seen(n, 0);
        for (size_t i = 0; i < n; ++i)
            caller[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        ASSERT_TRUE(mem.Read(Address(caller.data()), seen.data(), n)) << n;
        EXPECT_TRUE(seen == caller) << n;

        std::vector<uint8_t> answer(n, 0x5A), target(n, 0);
        ASSERT_TRUE(mem.Write(Address(target.data()), answer.data(), n)) << n;
        EXPECT_TRUE(target == answer) << n;
    }
}

TEST(OwnMemory, RangesTheProcessDoesNotHaveAreFaults)
{
    devsim::COwnMemory mem;
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pv = mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pv);
    uint8_t* p = static_cast<uint8_t*>(pv);
    ASSERT_EQ(0, mprotect(p + nPage, nPage, PROT_NONE));
    std::vector<uint8_t> buf(16, 0x11);

    EXPECT_TRUE(mem.Read(Address(p + nPage - 16), buf.data(), 16));
    EXPECT_FALSE(mem.Read(Address(p + nPage - 8), buf.data(), 16)) << "runs into a page that is not there";
    EXPECT_FALSE(mem.Write(Address(p + nPage - 8), buf.data(), 16)) << "runs into a page that is not there";
    EXPECT_FALSE(mem.Read(8, buf.data(), 4)) << "page zero";
    EXPECT_FALSE(mem.Write(8, buf.data(), 4)) << "page zero";

    ASSERT_EQ(0, mprotect(p, nPage, PROT_READ));
    EXPECT_FALSE(mem.Write(Address(p), buf.data(), 4)) << "read-only page";
    EXPECT_TRUE(mem.Read(Address(p), buf.data(), 4));
    if (sizeof(void*) == 4) {
        EXPECT_FALSE(mem.Read(uint64_t(1) << 32, buf.data(), 4)) << "beyond a 32-bit caller's addresses";
    }
    munmap(pv, 2 * nPage);
}

TEST(OwnMemory, ACopyPipeIsKeptOnlyWhileItIsStillTheThreadsOwn)
{
    devsim::COwnMemory mem;
    // Each case in a thread of its own, whose first copy makes its pipe.
    std::thread([&] {
        uint32_t ulFrom = 0x11223344, ulTo = 0;
        const std::vector<int> before = Descriptors();
        ASSERT_TRUE(mem.Read(Address(&ulFrom), &ulTo, 4));
        const std::vector<int> kept = Descriptors();
        std::vector<int> pipe;
        for (int fd : kept)
            if (std::find(before.begin(), before.end(), fd) == before.end())
                pipe.push_back(fd);
        ASSERT_EQ(2u, pipe.size());
        for (int fd : pipe) {
            struct stat st;
            ASSERT_EQ(0, fstat(fd, &st));
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(mem.Write(Address(&ulTo), &ulFrom, 4));
        EXPECT_EQ(kept, Descriptors()) << "no descriptor more per copy";

        // A fault takes its pipe with it, and nothing of it reaches the next copy.
        EXPECT_FALSE(mem.Read(8, &ulTo, 4));
        ulFrom = 0x55667788;
        ASSERT_TRUE(mem.Read(Address(&ulFrom), &ulTo, 4));
        EXPECT_EQ(0x55667788u, ulTo);
        EXPECT_EQ(kept.size(), Descriptors().size());
    }).join();

    // The program closes the pipe's descriptors (it does not know them) and
    // gets their numbers again for a file of its own: copies never reach it.
    char szFile[] = "/tmp/zqownmem.XXXXXX";
    const int fdFile = mkstemp(szFile);
    ASSERT_GE(fdFile, 0);
    unlink(szFile);
    std::thread([&] {
        uint32_t ulFrom = 1, ulTo = 0;
        const std::vector<int> before = Descriptors();
        ASSERT_TRUE(mem.Read(Address(&ulFrom), &ulTo, 4));
        for (int fd : Descriptors())
            if (std::find(before.begin(), before.end(), fd) == before.end()) {
                close(fd);
                ASSERT_EQ(fd, dup2(fdFile, fd));
            }
        std::vector<uint8_t> big(200000, 0x42), seen(big.size(), 0);
        ASSERT_TRUE(mem.Read(Address(big.data()), seen.data(), big.size()));
        EXPECT_TRUE(seen == big);
        for (int fd : Descriptors())
            if (std::find(before.begin(), before.end(), fd) == before.end()) {
                struct stat st;
                ASSERT_EQ(0, fstat(fd, &st));
                if (!S_ISFIFO(st.st_mode))
                    close(fd);  // the program's, left open by the copy
            }
    }).join();
    struct stat st;
    ASSERT_EQ(0, fstat(fdFile, &st));
    EXPECT_EQ(0, st.st_size) << "a copy went into the program's file";
    close(fdFile);

    // A forked child copies through a pipe of its own; the parent's stays the parent's.
    uint32_t ulFrom = 0x0BADF00D, ulTo = 0;
    ASSERT_TRUE(mem.Read(Address(&ulFrom), &ulTo, 4));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint32_t ulChild = 0x99AABBCC, ulSeen = 0;
        const bool fOk = mem.Read(Address(&ulChild), &ulSeen, 4) && ulSeen == 0x99AABBCC && !mem.Read(8, &ulSeen, 4) &&
                         mem.Read(Address(&ulChild), &ulSeen, 4) && ulSeen == 0x99AABBCC;
        _exit(fOk ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    ulFrom = 0x600DF00D;
    ASSERT_TRUE(mem.Read(Address(&ulFrom), &ulTo, 4));
    EXPECT_EQ(0x600DF00Du, ulTo);

    // A thread's pipe ends with the thread.
    const size_t nBefore = Descriptors().size();
    std::thread([&] {
        uint32_t ulThread = 7, ulSeen = 0;
        EXPECT_TRUE(mem.Read(Address(&ulThread), &ulSeen, 4));
        EXPECT_EQ(7u, ulSeen);
    }).join();
    EXPECT_EQ(nBefore, Descriptors().size());
}

}  // namespace
