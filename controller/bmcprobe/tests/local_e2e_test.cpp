// The bmcprobe program on the local kind: /dev/ipmi0 through the device shim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BmcFrontEnd.h"
#include "BmcGlobals.h"
#include "IpmiSim.h"
#include "ZqProgram.h"

TEST(BmcprobeLocal, OpensTheDriverOrSaysWhy)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-debug", "-BOOTWD"},
                                {"ASAN_OPTIONS=verify_asan_link_order=0", "LD_PRELOAD=" ZQDEVSHIM_SO,
                                 "ZQ_IPMI_SERIAL=" + sim.Address() + ":" + std::to_string(sim.SerialPort())});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("InitializeInterfaceOpenIPMI()\n  open(\"/dev/ipmi0\")\n    FileDescriptor = "),
              std::string::npos)
        << r.sOutput;
    EXPECT_NE(r.sOutput.find("  ioctl(IPMICTL_SET_GETS_EVENTS_CMD)\n    Res = 0, errno = 0\n"), std::string::npos);

    // No driver: 48, and the exit status carries it.
    r = zqtest::RunProgram({BMCPROBE_EXE, "-SEL"}, {"ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(r.iExit, 48) << r.sOutput;
    EXPECT_NE(r.sOutput.find("Ret = 48 = 0x30\n"), std::string::npos) << r.sOutput;
}

// The usage text needs no controller: without /dev/ipmi0 (and with an empty
// host, which no LAN session could reach) it shows, and the run ends with 0.
TEST(BmcprobeLocal, UsageWithoutAController)
{
    testing::internal::CaptureStdout();
    Usage();
    const std::string want = std::string(sTitle) + "\n\n" + testing::internal::GetCapturedStdout() + "Ret = 0 = 0x00\n";
    const std::vector<std::vector<std::string>> runs = {
        {}, {"-h"}, {"-?"}, {"/?"}, {"-bogus"}, {"-debug"}, {"-HOST=", "-?"}, {"-SEL", "-?"},
    };
    for (const std::vector<std::string>& args : runs) {
        std::vector<std::string> argv = {BMCPROBE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zqtest::RunProgram(argv, {"ASAN_OPTIONS=verify_asan_link_order=0"});
        const std::string name = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.iExit, 0) << name << "\n" << r.sOutput;
        EXPECT_EQ(r.sOutput, want) << name;
    }
}
