// The application lock between processes. Runs in a private namespace with
// its own /run (so /var/lock) per test.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CFileLock.h"
#include "JtxTestSupport.h"

namespace {

// The lock class is given the path without ".lock" and adds the ending itself; the checks on disk
// use the full name.
const char kLockPath[] = "/var/lock/JtxOccupied";
const std::string kLockFile = std::string(kLockPath) + ".lock";

// A child that holds the lock until its pipe closes.
struct Holder {
    pid_t pid = -1;
    int pipeFd = -1;

    // Two pipes connect parent and child: "up" brings back whether the lock was obtained, so Start
    // returns only once that is settled, and "down" keeps the child waiting until Stop.
    bool Start(const char* owner)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            // If the child kept its copy of the write end, its read below would never see the end
            // of the pipe and Stop would wait forever.
            close(down[1]);
            CFileLock lock;
            char ok = lock.Lock(kLockPath, owner, 0) ? '1' : '0';
            (void)!write(up[1], &ok, 1);
            char c;
            (void)!read(down[0], &c, 1);
            // _exit runs no destructors, so the lock file stays on disk even after an orderly
            // stop; the lock itself ends with the process.
            _exit(0);
        }
        // Without this close, the read below would hang if the child died before it answered.
        close(up[1]);
        close(down[0]);
        pipeFd = down[1];
        char ok = 0;
        bool started = read(up[0], &ok, 1) == 1 && ok == '1';
        close(up[0]);
        return started;
    }
    // The kill comes before the close, so that the child cannot leave by itself first. waitpid
    // makes sure that the process, and with it the lock, is gone on return.
    void Stop(bool crash = false)
    {
        if (crash)
            kill(pid, SIGKILL);
        close(pipeFd);
        waitpid(pid, nullptr, 0);
    }
};

TEST(FileLock, TwoProcessesExcludeEachOtherAndTheRefusedGetsTheHolder)
{
    Holder h;
    ASSERT_TRUE(h.Start("tool"));
    EXPECT_EQ(zqtest::FileText(kLockFile), "tool#" + std::to_string(h.pid));

    CFileLock lock;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Lock(kLockPath, "second", 0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 100);  // one attempt and one 100 ms sleep
    EXPECT_LT(ms, 400);
    EXPECT_EQ(lock.OwnerText(), "tool#" + std::to_string(h.pid));

    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Lock(kLockPath, "second", 350));
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 300);
    h.Stop();

    ASSERT_TRUE(lock.Lock(kLockPath, "", 0));
    // An empty owner is allowed and leaves just "#" and the process id.
    EXPECT_EQ(zqtest::FileText(kLockFile), "#" + std::to_string(getpid()));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_NE(access(kLockFile.c_str(), F_OK), 0);
    EXPECT_TRUE(lock.Unlock());  // nothing held: nothing to do
}

TEST(FileLock, StaleFileOfACrashedProcessIsTakenOver)
{
    Holder h;
    ASSERT_TRUE(h.Start("crashed"));
    h.Stop(true);
    // The takeover only means something if the dead process really left its file behind.
    ASSERT_EQ(access(kLockFile.c_str(), F_OK), 0);
    CFileLock lock;
    ASSERT_TRUE(lock.Lock(kLockPath, "me", 0));
    EXPECT_EQ(zqtest::FileText(kLockFile), "me#" + std::to_string(getpid()));
}

TEST(FileLock, PathsWithoutAbsoluteFolderFail)
{
    CFileLock lock;
    EXPECT_FALSE(lock.Lock(nullptr, "x", 0));
    EXPECT_FALSE(lock.Lock("", "x", 0));
    EXPECT_FALSE(lock.Lock("JtxOccupied", "x", 0));
    EXPECT_FALSE(lock.Lock("lock/JtxOccupied", "x", 0));
    // Missing folders are made; a long name is cut to 259 characters.
    std::string deep = "/var/lock/a/b/" + std::string(300, 'n');
    ASSERT_TRUE(lock.Lock(deep.c_str(), "x", 0));
    // The cut is silent: Lock still succeeds, and FileName gives the shortened name.
    EXPECT_EQ(strlen(lock.FileName()), 259u);
    struct stat st;
    ASSERT_EQ(stat("/var/lock/a/b", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0711u);
    EXPECT_TRUE(lock.Unlock());
}

TEST(FileLock, PlantedLinksAndOtherFilesAreNeverTruncatedOrRemoved)
{
    const std::string victim = "/var/lock/victim";
    ASSERT_TRUE(zqtest::WriteFile(victim, "precious"));
    // Each row puts something at the lock's name that Lock must refuse without following, emptying
    // or deleting it.
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"symbolic link", [&] { ASSERT_EQ(symlink(victim.c_str(), kLockFile.c_str()), 0); }},
        {"hard link", [&] { ASSERT_EQ(link(victim.c_str(), kLockFile.c_str()), 0); }},
        {"folder", [&] { ASSERT_EQ(mkdir(kLockFile.c_str(), 0755), 0); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(kLockFile.c_str(), 0644), 0); }},
        {"other user's file",
         [&] {
             ASSERT_TRUE(zqtest::WriteFile(kLockFile, "other#1"));
             ASSERT_EQ(chown(kLockFile.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        c.plant();
        CFileLock lock;
        EXPECT_FALSE(lock.Lock(kLockPath, "tool", 0)) << c.what;
        EXPECT_EQ(zqtest::FileText(victim), "precious") << c.what;
        // Text from a refused file, such as "other#1", must not be passed on as the holder's.
        EXPECT_EQ(lock.OwnerText(), "") << c.what;
        struct stat st;
        // lstat looks at the name itself; stat would follow the symbolic link and only prove that
        // its target exists.
        EXPECT_EQ(lstat(kLockFile.c_str(), &st), 0) << c.what;
        ASSERT_EQ(remove(kLockFile.c_str()), 0);
    }
}

TEST(FileLock, UnlockRemovesOnlyTheFileItLocked)
{
    CFileLock lock;
    ASSERT_TRUE(lock.Lock(kLockPath, "tool", 0));
    // Someone replaces the name while the lock is held.
    ASSERT_EQ(rename(kLockFile.c_str(), "/var/lock/moved"), 0);
    ASSERT_TRUE(zqtest::WriteFile(kLockFile, "replacement"));
    // The name now leads to a different file than the one locked, so Unlock reports failure and
    // leaves the replacement alone.
    EXPECT_FALSE(lock.Unlock());
    EXPECT_EQ(zqtest::FileText(kLockFile), "replacement");
}

TEST(FileLock, LongHolderTextsAreReadUpTo255Bytes)
{
    // The text has 308 bytes, so the part from "@" on lies beyond the 255 that are read.
    const std::string text = std::string(300, 'h') + "@host#12";
    int fd = open(kLockFile.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    pid_t child = fork();
    if (child == 0) {
        int f = open(kLockFile.c_str(), O_RDONLY);
        flock(f, LOCK_EX);
        pause();
        _exit(0);
    }
    // No pipe reports back here; the pause gives the child time to take the lock.
    usleep(100000);
    CFileLock lock;
    EXPECT_FALSE(lock.Lock(kLockPath, "tool", 0));
    EXPECT_EQ(lock.OwnerText(), text.substr(0, 255));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(fd);
}

}  // namespace
