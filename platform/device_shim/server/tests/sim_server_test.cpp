// The shim's ioctl against the server loop, over the real socket: the
// argument's first bytes that come with the ioctl, reads and writes of the
// caller's memory in and beyond them, writes that are not waited for, large
// copies, and faults that are the caller's EFAULT, with the connection still
// serving afterwards.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CRemoteDevice.h"
#include "CSimServer.h"

namespace {

// 16 bytes in, as the driver reads them; the device then writes into them and
// beyond, and reads both back.
const unsigned long CODE_ROUND = _IOWR('T', 1, uint8_t[16]);
// A copy block {u64 from, u64 to, u32 n} that the code does not declare.
const unsigned long CODE_COPY = _IO('T', 2);

#pragma pack(push, 1)
// Packed to 20 bytes. As the code declares no argument, the block does not come with the ioctl and
// the device has to fetch it through the shim.
struct CopyBlock {
    uint64_t ullFrom;
    uint64_t ullTo;
    uint32_t ulLength;
};
#pragma pack(pop)

// A device whose two ioctls drive the memory interface and answer each failed access with -EFAULT,
// as late writes require. Any other code gets -ENOTTY, which the tests can tell apart from a
// fault.
class CScripted : public devsim::ISimDevice {
public:
    int Open() override { return 0; }
    int64_t Ioctl(uint64_t ullRequest, uint64_t ullArg, uint32_t, devsim::ICallerMemory& mem) override
    {
        if (ullRequest == CODE_ROUND) {
            uint8_t ab[16];
            if (!mem.Read(ullArg, ab, sizeof(ab)))
                return -EFAULT;
            for (uint8_t& b : ab)
                b = static_cast<uint8_t>(b ^ 0xFF);
            // Changes bytes 4 to 11 only, so the untouched ones on either side show a write that
            // lands at the wrong offset.
            if (!mem.Write(ullArg + 4, ab + 4, 8))
                return -EFAULT;
            uint8_t abSeen[16], abBack[16];
            // The first read is answered from the bytes that came with the ioctl and must include
            // the write above. The last lies beyond them and goes to the caller, behind the write
            // just made there.
            if (!mem.Read(ullArg, abSeen, sizeof(abSeen)) || !mem.Write(ullArg + 16, abSeen, sizeof(abSeen)) ||
                !mem.Read(ullArg + 16, abBack, sizeof(abBack)))
                return -EFAULT;
            return memcmp(abSeen, abBack, sizeof(abSeen)) == 0 ? 16 : -EIO;
        }
        if (ullRequest == CODE_COPY) {
            CopyBlock block;
            if (!mem.Read(ullArg, &block, sizeof(block)))
                return -EFAULT;
            std::vector<uint8_t> data(block.ulLength);
            if (!mem.Read(block.ullFrom, data.data(), data.size()))
                return -EFAULT;
            // Adds the index modulo 256, so the test can tell transformed data from a plain copy
            // and notice shifted pieces.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(data[i] + i);
            if (!mem.Write(block.ullTo, data.data(), data.size()))
                return -EFAULT;
            return static_cast<int64_t>(data.size() & 0x7FFFFFFF);
        }
        return -ENOTTY;
    }
    int32_t Control(const std::string& sLine, std::vector<uint8_t>&) override
    {
        // Any other line switches back to answered writes. The server asks for the flag at each
        // ioctl, so a change holds from the next one.
        m_fLate = sLine == "late";
        return 0;
    }
    bool LateWriteFaults() const override { return m_fLate; }

private:
    bool m_fLate = false;
};

// Each test gets a server process of its own, a device descriptor opened through the shim, and the
// write mode as its parameter: true for late writes.
class SimServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/zqsimserver.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_sDir = szDir;
        const std::string sSocket = m_sDir + "/sim.sock";
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            CScripted device;
            devsim::CSimServer server("scripted", device);
            // _exit keeps the forked child from running the test program's exit handlers. Status 3
            // means that the socket could not be set up.
            _exit(server.Listen(sSocket) ? server.Run() : 3);
        }
        setenv("ZQ_SCRIPTED_SOCKET", sSocket.c_str(), 1);
        // The child may not be listening yet, so the open is retried every 10 ms, up to 500 times
        // or about 5 seconds.
        for (int i = 0; i < 500 && m_fd < 0; ++i) {
            m_fd = RemoteDeviceOpen("ZQ_SCRIPTED_SOCKET", "/dev/scripted", O_RDWR);
            if (m_fd < 0)
                usleep(10000);
        }
        ASSERT_GE(m_fd, 0) << "the server did not start";
        if (GetParam())
            Control("late");
    }
    void TearDown() override
    {
        if (m_fd >= 0)
            close(m_fd);
        if (m_pid > 0) {
            // Run has no stop command, so the server is killed, and waited for to leave no zombie.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        // The server leaves its socket file behind, and rmdir works only on an empty directory.
        unlink((m_sDir + "/sim.sock").c_str());
        rmdir(m_sDir.c_str());
    }
    void Control(const std::string& sLine)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, (m_sDir + "/sim.sock").c_str());
        uint32_t ulType = 0;
        std::vector<uint8_t> reply;
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        // Waiting for the reply makes sure the mode is set before the test's first ioctl.
        ASSERT_TRUE(shimwire::SendFrame(fd, shimwire::MSG_CONTROL, sLine.data(), sLine.size()) &&
                    shimwire::RecvFrame(fd, ulType, reply));
        close(fd);
    }
    // The ioctl's result, or -errno.
    int Call(unsigned long ulCode, void* pArg)
    {
        // Folds errno into the return value, so one comparison checks both the failure and its
        // reason.
        const int n = RemoteDeviceIoctl(m_fd, ulCode, pArg);
        return n < 0 ? -errno : n;
    }

    std::string m_sDir;
    pid_t m_pid = -1;
    int m_fd = -1;
};

TEST_P(SimServer, ReadsSeeTheDevicesOwnWritesInAndBeyondTheArgument)
{
    // Twice the declared size: the upper 16 bytes are where the device writes its copy.
    std::vector<uint8_t> arg(32, 0);
    for (size_t i = 0; i < 16; ++i)
        arg[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(16, Call(CODE_ROUND, arg.data()));
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 3);
        // At i = 4 the caller put 12, so arg[4] and arg[20] must both be 243; at i = 12 the 36
        // stays.
        EXPECT_EQ(i >= 4 && i < 12 ? static_cast<uint8_t>(b ^ 0xFF) : b, arg[i]) << i;
        EXPECT_EQ(arg[i], arg[16 + i]) << "the device read its own write of the argument: " << i;
    }
}

TEST_P(SimServer, LargeCopiesBothWays)
{
    // With 16375 bytes the answer frame is 8 + 4 + 16375 = 16387 bytes, 3 more than the server's
    // read buffer holds. The last size also passes the 1 MiB at which queued late writes are sent.
    for (size_t n : {size_t(1), size_t(16 * 1024 - 9), size_t(3 << 20) + 5}) {
        std::vector<uint8_t> from(n), to(n, 0);
        for (size_t i = 0; i < n; ++i)
            from[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        CopyBlock block{reinterpret_cast<uintptr_t>(from.data()), reinterpret_cast<uintptr_t>(to.data()),
                        static_cast<uint32_t>(n)};
        ASSERT_EQ(static_cast<int>(n), Call(CODE_COPY, &block)) << n;
        // Counts the mismatches and checks once, instead of reporting millions of bytes one by
        // one.
        size_t nWrong = 0;
        for (size_t i = 0; i < n; ++i)
            nWrong += to[i] != static_cast<uint8_t>(from[i] + i);
        EXPECT_EQ(0u, nWrong) << n;
    }
}

TEST_P(SimServer, RangesTheCallerDoesNotHaveAreEfaultAndTheDescriptorGoesOn)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pv = mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pv);
    uint8_t* p = static_cast<uint8_t*>(pv);
    std::vector<uint8_t> from(64 * 1024, 1);
    // The first page stays usable and the second allows no access, so the boundary lies at a known
    // address.
    ASSERT_EQ(0, mprotect(p + nPage, nPage, PROT_NONE));
    EXPECT_EQ(-EFAULT, Call(CODE_ROUND, p + nPage - 8)) << "the argument runs into a page that is not there";
    // The argument ends 8 bytes before the boundary and is read in full; the device's 16-byte
    // write behind it then crosses into the second page.
    EXPECT_EQ(-EFAULT, Call(CODE_ROUND, p + nPage - 24)) << "a write beyond the argument";
    // The source is whole and the target has only 100 bytes before the boundary, so just the write
    // can fail.
    CopyBlock block{reinterpret_cast<uintptr_t>(from.data()), reinterpret_cast<uintptr_t>(p + nPage - 100),
                    static_cast<uint32_t>(from.size())};
    EXPECT_EQ(-EFAULT, Call(CODE_COPY, &block)) << "a large write that runs off the end";
    ASSERT_EQ(0, mprotect(p, nPage, PROT_READ));
    EXPECT_EQ(-EFAULT, Call(CODE_ROUND, p)) << "the argument can be read, not written";
    EXPECT_EQ(0, p[4]) << "read-only";
    EXPECT_EQ(-EFAULT, Call(CODE_ROUND, reinterpret_cast<void*>(8)));
    // An unknown code still gets the device's own errno after all these faults, so they did not
    // end the connection.
    EXPECT_EQ(-ENOTTY, Call(_IOW('T', 9, uint32_t), p));

    std::vector<uint8_t> arg(32, 0x5A);
    EXPECT_EQ(16, Call(CODE_ROUND, arg.data())) << "the descriptor serves on";
    // 0x5A with all bits inverted is 0xA5, so the write really reached the caller.
    EXPECT_EQ(0xA5, arg[4]);
    munmap(pv, 2 * nPage);
}

// Runs every test in both modes, since a fault must look the same to the caller whether or not the
// device waited for the answer.
INSTANTIATE_TEST_SUITE_P(Writes, SimServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NotWaitedFor" : "Answered");
                         });

}  // namespace
