// The /dev/vahbapi stand-in of the device shim: a process that preloads the
// shim opens the node and calls the BIOS-API through the vahbapi core.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ZqProgram.h"

extern "C" {
#include "vahglobal.h"
}

namespace {

// Runs this program's child cases with the shim preloaded; the exit code of the child.
int RunChild(const char* pszFilter, bool fNode)
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    o.env.push_back("LD_PRELOAD=" + std::string(ZQ_BINARY_DIR) + "/platform/device_shim/libzqdevshim.so");
    // The shim carries no sanitizer runtime of its own.
    const char* pszAsan = getenv("ASAN_OPTIONS");
    // Options already set are kept in front and the new one is appended after a colon. The flag
    // turns off AddressSanitizer's check that its runtime is loaded first, which a preloaded
    // library would trip.
    o.env.push_back("ASAN_OPTIONS=" + std::string(pszAsan ? pszAsan : "") + ":verify_asan_link_order=0");
    o.env.push_back("ZQ_VAHBAPI_CHILD=1");
    // Only the Calls run gives the variable a value; the Absent run passes the bare name and
    // expects the shim to leave the node alone.
    o.env.push_back(fNode ? "ZQ_VAHBAPI=1" : "ZQ_VAHBAPI");
    // /proc/self/exe starts this same test binary again, so the child cases need no program of
    // their own.
    const int nExit = zqtest::ProgramExec({"/proc/self/exe", std::string("--gtest_filter=") + pszFilter}, o).iExit;
    // A negative result becomes 128, so it can't be mistaken for the 0 of a passing child.
    return nExit >= 0 ? nExit : 128;
}

// The marker tells a child from a normal run. Skipped tests still exit with 0, so a child started
// without the marker would look like a pass.
bool InChild()
{
    return getenv("ZQ_VAHBAPI_CHILD") != nullptr;
}

TEST(VahbapiNode, AnswersThroughTheCore)
{
    if (InChild())
        GTEST_SKIP();
    // The filter strings must match the test names below: a run that selects no test also ends
    // with 0 by default.
    EXPECT_EQ(RunChild("VahbapiNodeChild.Calls", true), 0);
    EXPECT_EQ(RunChild("VahbapiNodeChild.Absent", false), 0);
}

TEST(VahbapiNodeChild, Calls)
{
    if (!InChild())
        GTEST_SKIP();
    int fd = open("/dev/vahbapi", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    DRV_GET_VERSION v;
    std::memset(&v, 0, sizeof(v));
    ASSERT_EQ(ioctl(fd, IOCTL_DRV_GETVERSION, &v), 0);
    uint32_t version = v.Data.dwVersion;
    EXPECT_EQ(version, 132u);

    // Data-out starts as 0xEE, so the 0 expected after the call proves that the buffer was
    // written.
    std::vector<uint8_t> ctrlIn(1024, 0), ctrlOut(1024, 0), dataOut(64, 0xEE);
    std::memcpy(&ctrlIn[2], "SBX\n", 4);
    DRV_BAPI_CONTROL blk;
    std::memset(&blk, 0, sizeof(blk));
    blk.Requ.pucCtrlIn = reinterpret_cast<uintptr_t>(ctrlIn.data());
    blk.Requ.ulSzCtrlIn = 1024;
    blk.Requ.pucCtrlOut = reinterpret_cast<uintptr_t>(ctrlOut.data());
    blk.Requ.ulSzCtrlOut = 1024;
    blk.Requ.pucDataOut = reinterpret_cast<uintptr_t>(dataOut.data());
    blk.Requ.ulSzDataOut = 64;
    blk.Requ.ulUseMap = 1;
    ASSERT_EQ(ioctl(fd, BIOS_API_IOC_CALL, &blk), 0);
    uint16_t status = blk.Data.usStatus;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(0, std::memcmp(&ctrlOut[2], "SBX\n", 4)) << "the control block comes back";
    EXPECT_EQ(ctrlOut[10], 3) << "service not supported";
    EXPECT_EQ(dataOut[0], 0) << "data-out delivered from its cluster";

    // A fault on a buffer inside the block leaves the ioctl result at 0 and shows up in usStatus,
    // unlike the refusals further down, which return -1 with errno.
    blk.Requ.pucCtrlIn = 8;  // not mapped
    ASSERT_EQ(ioctl(fd, BIOS_API_IOC_CALL, &blk), 0);
    status = blk.Data.usStatus;
    EXPECT_EQ(status, DRV_STATUS_GENERAL_ERROR);
    // The control-in address is still the bad one here, so EINVAL also shows that the length check
    // comes before the buffer is read.
    blk.Requ.ulSzCtrlOut = 1023;
    EXPECT_EQ(ioctl(fd, BIOS_API_IOC_CALL, &blk), -1);
    EXPECT_EQ(errno, EINVAL);
    // Here the block itself is unreadable, so there is nowhere to put a status and the call fails
    // with EFAULT.
    EXPECT_EQ(ioctl(fd, BIOS_API_IOC_CALL, reinterpret_cast<void*>(8)), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(ioctl(fd, 0x4210, &blk), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST(VahbapiNodeChild, Absent)
{
    if (!InChild())
        GTEST_SKIP();
    // Expects a machine without a real /dev/vahbapi; where one exists, this case fails.
    EXPECT_EQ(open("/dev/vahbapi", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT) << "without ZQ_VAHBAPI the node is the system's";
}

}  // namespace
