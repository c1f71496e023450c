// A client at a sync FIFO that no process holds: the server that has just
// made it is waited for a moment, the leftover of an ended server is not
// waited for at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "CTInterface.h"
#include "ZqTestSupport.h"

namespace {

struct SyncInfo {
    int32_t nValue;
};

// A server between making its sync FIFO and opening it: opens it after
// nDelayMs and publishes its access record.
pid_t LateServer(const std::string& sPath, int nDelayMs)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    usleep(static_cast<useconds_t>(nDelayMs) * 1000);
    const int fd = open(sPath.c_str(), O_RDWR | O_NONBLOCK);
    const int idMem = shmget(IPC_PRIVATE, sizeof(SyncInfo), IPC_CREAT | 0600);
    IF_ACCESS_RECORD rec = {static_cast<int32_t>(getpid()), idMem};
    if (fd == -1 || idMem == -1 || write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec))
        _exit(1);
    pause();
    _exit(0);
}

}  // namespace

TEST(SyncFifoClient, ServerThatOpensItsFifoLateIsFoundAndALeftoverIsNotWaitedFor)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    zqtest::TempDir dir("syncclient");
    const std::string sPath = dir.Path() + "/sync";
    const struct {
        const char* pszName;
        int nServerDelayMs;  // -1: no server comes
    } cases[] = {
        {"server opens its FIFO 100 ms after making it", 100},
        {"leftover of an ended server", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(0, mkfifo(sPath.c_str(), 0600));
        const pid_t pid = c.nServerDelayMs >= 0 ? LateServer(sPath, c.nServerDelayMs) : -1;
        ASSERT_NE(0, pid);
        CTInterface<SyncInfo> client;
        const auto t0 = std::chrono::steady_clock::now();
        const BOOL fOpen = client.Open(sPath.c_str(), IF_FORCE_CLIENT);
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int32_t idMem = client.m_Access.idMem;
        if (pid > 0) {
            EXPECT_TRUE(fOpen);
            EXPECT_EQ(pid, client.m_Access.pidServer);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            if (fOpen)
                shmctl(idMem, IPC_RMID, nullptr);
        } else {
            EXPECT_FALSE(fOpen);
            // Far below the 10 s a client waits for the record of a held FIFO.
            EXPECT_LT(dSeconds, 5.0);
        }
        unlink(sPath.c_str());
    }
}
