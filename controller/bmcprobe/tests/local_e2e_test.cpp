// The bmcprobe program on the local kind: /dev/ipmi0 through the device shim.
#include <gtest/gtest.h>

#include "IpmiSim.h"
#include "ZqProgram.h"

TEST(BmcprobeLocal, OpensTheDriverOrSaysWhy)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-debug"},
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
