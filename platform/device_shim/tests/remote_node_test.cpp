// A program that preloads the device shim reaches the simulated firmware's
// driver through /dev/vahtyxo: the simulator reads the request from the
// caller's memory and writes the answer there through the caller's shim. The
// 32-bit tree runs its build of this program under qemu-i386 with its 32-bit
// shim, inside the 64-bit zqsandbox, against the 64-bit simulator.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ZqFwSim.h"

extern "C" {
#include "vahtyxo_ioctl.h"
}

namespace {

const char* const CHILD_VARIABLE = "ZQ_REMOTE_NODE_CHILD";

bool InChild() { return getenv(CHILD_VARIABLE) != nullptr; }

std::string Sandbox() { return ZQ_SIM_BINARY_DIR "/platform/sandbox/zqsandbox"; }

// This program's child cases, with the shim preloaded, inside zqsandbox; the exit code.
int RunChildren()
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::vector<std::string> args = {Sandbox(), "--"};
#ifdef ZQ_QEMU_I386
    args.insert(args.end(), {ZQ_QEMU_I386, "-E", std::string("LD_PRELOAD=") + ZQ_DEVSHIM, "-E",
                             std::string(CHILD_VARIABLE) + "=1"});
#else
    o.env.push_back(std::string("LD_PRELOAD=") + ZQ_DEVSHIM);
    // The shim carries no sanitizer runtime of its own.
    const char* pszAsan = getenv("ASAN_OPTIONS");
    o.env.push_back("ASAN_OPTIONS=" + std::string(pszAsan ? pszAsan : "") + ":verify_asan_link_order=0");
    o.env.push_back(std::string(CHILD_VARIABLE) + "=1");
#endif
    args.insert(args.end(), {ZQ_TEST_PROGRAM, "--gtest_filter=RemoteNodeChild.*"});
    const int nExit = zqtest::ProgramExec(args, o).iExit;
    return nExit >= 0 ? nExit : 128;
}

TEST(RemoteNode, ChildReachesTheSimulatorThroughTheShim)
{
    if (InChild())
        GTEST_SKIP();
    if (access(Sandbox().c_str(), X_OK) != 0 || access(zqtest::FwSim::Program(), X_OK) != 0)
        GTEST_SKIP() << "no zqsandbox and zqfwsim in the 64-bit tree " << ZQ_SIM_BINARY_DIR
                     << " (ZQ_HOST_TREE of the 32-bit tree): build that tree first, as ./build.sh test does";
    EXPECT_EQ(0, RunChildren());
}

struct Exchange {
    std::vector<uint8_t> request = std::vector<uint8_t>(32, 0);
    std::vector<uint8_t> response = std::vector<uint8_t>(65, 0xEE);
    uint32_t ulProduced = 0xDEAD;
    TYXO_EXECUTE block;

    // The probe of category 2, the settings API (category 1, function 2, length word 2).
    Exchange()
    {
        request[0] = 1;
        request[2] = 2;
        request[30] = 2;
        memset(&block, 0, sizeof(block));
        block.ullRequest = reinterpret_cast<uintptr_t>(request.data());
        block.ullResponse = reinterpret_cast<uintptr_t>(response.data());
        block.ullProducedLength = reinterpret_cast<uintptr_t>(&ulProduced);
        block.ulRequestLength = static_cast<uint32_t>(request.size());
        block.ulResponseLength = static_cast<uint32_t>(response.size());
    }
    uint32_t At32(size_t at) const
    {
        uint32_t ul;
        memcpy(&ul, &response.at(at), sizeof(ul));
        return ul;
    }
};

TEST(RemoteNodeChild, OneRequestAnsweredInTheCallersMemory)
{
    if (!InChild())
        GTEST_SKIP();
    zqtest::FwSim sim;
    const int fd = open("/dev/vahtyxo", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);

    Exchange x;
    ASSERT_EQ(0, ioctl(fd, IOCTL_TYXO_EXECUTE, &x.block)) << strerror(errno);
    EXPECT_EQ(1, x.response[4] | x.response[5] << 8) << "general status: success";
    EXPECT_EQ(65536u, x.At32(32)) << "response buffer size of the settings API";
    EXPECT_EQ(1, x.response[38]) << "version 1.4";
    EXPECT_EQ(4, x.response[39]);
    EXPECT_GT(x.ulProduced, 30u);
    EXPECT_LE(x.ulProduced, x.response.size());
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(1, req[0].Category());
    EXPECT_EQ(2, req[0].Function());
    EXPECT_EQ(32u, req[0].ulLength);

    // Ranges the caller does not have are the driver's EFAULT, found by the shim.
    EXPECT_EQ(-1, ioctl(fd, IOCTL_TYXO_EXECUTE, reinterpret_cast<void*>(8)));
    EXPECT_EQ(EFAULT, errno) << "execute block";
    Exchange bad;
    bad.block.ullProducedLength = 8;
    EXPECT_EQ(-1, ioctl(fd, IOCTL_TYXO_EXECUTE, &bad.block));
    EXPECT_EQ(EFAULT, errno) << "produced length";
    close(fd);
}

}  // namespace
