#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CIpcFifo.h"
#include "CIpcSharedMem.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

// This program's trace goes to a file the tests read back.
CZoltTrace g_trc __attribute__((init_priority(200))) (ZQ_TEST_DATA_DIR "/transport_trace.ini", true);

namespace {

// Test processes run in parallel: each gets a trace file of its own, so no
// other process's lines can split the ones a test counts.
::testing::Environment* const s_pTraceEnv = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(99));

using zqtest::CountOf;
using zqtest::FileText;

class FifoFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_sDir = m_tmp.Path();
        m_sFifo = m_sDir + "/f.sync";
    }
    void Touch(const std::string& sPath, const char* pszText)
    {
        FILE* f = fopen(sPath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(pszText, f);
        fclose(f);
    }
    // This process's trace lines behind nOffset; other test processes may
    // append to the same file meanwhile.
    std::string TraceSince(size_t nOffset)
    {
        std::istringstream in(FileText(g_trc.GetFilePath()).substr(nOffset));
        char szPid[32];
        snprintf(szPid, sizeof(szPid), "\t%04u\t", static_cast<unsigned>(getpid()));
        const std::string sPid = szPid;
        std::string sLine;
        std::string sOwn;
        while (std::getline(in, sLine))
            if (sLine.find(sPid) != std::string::npos)
                sOwn += sLine + "\n";
        return sOwn;
    }
    size_t TraceSize() { return FileText(g_trc.GetFilePath()).size(); }

    zqtest::TempDir m_tmp{"transport_test"};
    std::string m_sDir;
    std::string m_sFifo;
};

}  // namespace

TEST_F(FifoFolder, CreateReplacesOwnFifoAndSetsRootOnlyMode)
{
    const mode_t oldMask = umask(0);
    CIpcFifo first(m_sFifo.c_str());
    ASSERT_EQ(first.Create(0600), 0);
    umask(oldMask);
    struct stat st1;
    ASSERT_EQ(lstat(m_sFifo.c_str(), &st1), 0);
    EXPECT_TRUE(S_ISFIFO(st1.st_mode));
    EXPECT_EQ(st1.st_mode & 0777, 0600u);
    EXPECT_EQ(st1.st_uid, 0u);

    CIpcFifo second(m_sFifo.c_str());
    ASSERT_EQ(second.Create(0600), 0);
    struct stat st2;
    ASSERT_EQ(lstat(m_sFifo.c_str(), &st2), 0);
    EXPECT_NE(st1.st_ino, st2.st_ino);

    // The first owner's removal leaves the name to the one who took it over.
    EXPECT_EQ(first.Destroy(), 0);
    EXPECT_TRUE(CIpcFifo::IsRootFifo(m_sFifo.c_str()));
    EXPECT_EQ(second.Destroy(), 0);
    EXPECT_NE(access(m_sFifo.c_str(), F_OK), 0);

    CIpcFifo exclusive(m_sFifo.c_str(), CIpcFifo::eExclusive);
    ASSERT_EQ(exclusive.Create(0600), 0);
    CIpcFifo exclusive2(m_sFifo.c_str(), CIpcFifo::eExclusive);
    EXPECT_EQ(exclusive2.Create(0600), 17);
    EXPECT_TRUE(CIpcFifo::IsRootFifo(m_sFifo.c_str()));

    CIpcFifo noPath;
    EXPECT_EQ(noPath.Create(0600), 22);
}

TEST_F(FifoFolder, PlantedEntriesAreNeverUsedButReplacedByCreate)
{
    const std::string sTarget = m_sDir + "/target";
    Touch(sTarget, "precious");
    struct Plant {
        const char* name;
        bool fSymlink;
        bool fForeignFifo;
    };
    for (const Plant& p : {Plant{"symlink", true, false}, Plant{"regular file", false, false},
                           Plant{"FIFO of another user", false, true}}) {
        SCOPED_TRACE(p.name);
        if (p.fSymlink) {
            ASSERT_EQ(symlink(sTarget.c_str(), m_sFifo.c_str()), 0);
        } else if (p.fForeignFifo) {
            ASSERT_EQ(mkfifo(m_sFifo.c_str(), 0666), 0);
            ASSERT_EQ(lchown(m_sFifo.c_str(), 65534, 65534), 0);
        } else {
            Touch(m_sFifo, "planted");
        }
        struct stat before;
        ASSERT_EQ(lstat(m_sFifo.c_str(), &before), 0);

        // Opening never uses it, and the leftover cleanup leaves it alone.
        CIpcFifo user(m_sFifo.c_str());
        EXPECT_EQ(user.Open(O_RDWR | O_NONBLOCK), EPERM);
        EXPECT_FALSE(user.CheckOpen());
        EXPECT_EQ(CIpcFifo::RemoveRootFifo(m_sFifo.c_str()), EPERM);
        struct stat after;
        ASSERT_EQ(lstat(m_sFifo.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);

        // Root making its FIFO at the fixed path removes the entry and makes its own.
        CIpcFifo fifo(m_sFifo.c_str());
        EXPECT_EQ(fifo.Create(0600), 0);
        EXPECT_TRUE(CIpcFifo::IsRootFifo(m_sFifo.c_str()));
        EXPECT_EQ(fifo.Open(O_RDWR | O_NONBLOCK), 0);
        EXPECT_EQ(FileText(sTarget), "precious");
        fifo.CleanUp();
        unlink(m_sFifo.c_str());
    }
}

TEST_F(FifoFolder, ReadTimeOutMakesOneAttemptPerTenthAndOneMore)
{
    CIpcFifo fifo(m_sFifo.c_str());
    ASSERT_EQ(fifo.Create(0600), 0);
    ASSERT_EQ(fifo.Open(O_RDONLY | O_NONBLOCK), 0);
    char ab[8];
    for (int nTimeout : {0, 3}) {
        SCOPED_TRACE(nTimeout);
        const size_t nStart = TraceSize();
        EXPECT_EQ(fifo.Read(ab, sizeof(ab), nTimeout), 0);
        const std::string sTrace = TraceSince(nStart);
        EXPECT_EQ(CountOf(sTrace, "Time left until timeout"), nTimeout);
        EXPECT_EQ(CountOf(sTrace, "TIMEOUT"), 1);
    }

    // 4 of 8 bytes before the time-out: the caller gets the 4.
    CIpcFifo writer(m_sFifo.c_str());
    ASSERT_EQ(writer.Open(O_WRONLY | O_NONBLOCK), 0);
    ASSERT_EQ(writer.Write("abcd", 4), 4);
    EXPECT_EQ(fifo.Read(ab, sizeof(ab), 2), 4);
    EXPECT_EQ(memcmp(ab, "abcd", 4), 0);

    // The exclusive mode gives up at the first failed read.
    CIpcFifo exclusive(m_sFifo.c_str(), CIpcFifo::eExclusive);
    ASSERT_EQ(exclusive.Open(O_RDONLY | O_NONBLOCK), 0);
    const size_t nStart = TraceSize();
    EXPECT_EQ(exclusive.Read(ab, sizeof(ab), 50), 0);
    EXPECT_EQ(CountOf(TraceSince(nStart), "Time left until timeout"), 0);
}

// The exclusive mode waits in tenths too; the longest time-out must not overflow
// while the remaining time is traced.
TEST_F(FifoFolder, ExclusiveReadWithLongestTimeOut)
{
    CIpcFifo fifo(m_sFifo.c_str(), CIpcFifo::eExclusive);
    ASSERT_EQ(fifo.Create(0600), 0);
    ASSERT_EQ(fifo.Open(O_RDWR), 0);
    CIpcFifo writer(m_sFifo.c_str());
    ASSERT_EQ(writer.Open(O_WRONLY | O_NONBLOCK), 0);
    ASSERT_EQ(writer.Write("abcd", 4), 4);
    // The rest follows once the first read has taken the first half.
    std::thread rest([&writer] {
        int nQueued = 1;
        while (ioctl(writer.m_iFile, FIONREAD, &nQueued) == 0 && nQueued != 0)
            usleep(1000);
        writer.Write("efgh", 4);
    });
    char ab[8];
    EXPECT_EQ(fifo.Read(ab, sizeof(ab), 0x7FFFFFFF), 8);
    rest.join();
    EXPECT_EQ(memcmp(ab, "abcdefgh", 8), 0);
}

TEST_F(FifoFolder, WriteWithoutReaderFailsAndProcessGoesOn)
{
    CIpcFifo reader(m_sFifo.c_str());
    ASSERT_EQ(reader.Create(0600), 0);
    ASSERT_EQ(reader.Open(O_RDONLY | O_NONBLOCK), 0);
    CIpcFifo writer(m_sFifo.c_str());
    ASSERT_EQ(writer.Open(O_WRONLY | O_NONBLOCK), 0);
    reader.Close();
    EXPECT_EQ(writer.Write("x", 1), 0);

    // Opening for writing with no reader at all fails at once.
    CIpcFifo late(m_sFifo.c_str());
    EXPECT_EQ(late.Open(O_WRONLY | O_NONBLOCK), ENXIO);

    // An object that only opened the FIFO leaves the file in place.
    EXPECT_EQ(writer.Destroy(), 0);
    writer.CleanUp();
    EXPECT_TRUE(CIpcFifo::IsRootFifo(m_sFifo.c_str()));
}

TEST(SharedMem, AttachWhileHeldThenGone)
{
    int id = -1;
    {
        CIpcSharedMem creator(-1, 2104, 0);
        ASSERT_NE(creator.PtrGet(), nullptr);
        EXPECT_GE(creator.SizeGet(), 2104u);
        id = creator.HandleGet();
        static_cast<char*>(creator.PtrGet())[100] = 'Z';
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);

        CIpcSharedMem reader(id, 0, SHM_RDONLY);
        ASSERT_NE(reader.PtrGet(), nullptr);
        EXPECT_EQ(static_cast<char*>(reader.PtrGet())[100], 'Z');
    }
    CIpcSharedMem late;
    EXPECT_FALSE(late.Open(id, 0));
    EXPECT_EQ(late.PtrGet(), nullptr);
    CIpcSharedMem none;
    EXPECT_FALSE(none.Create(0, 0));
}
