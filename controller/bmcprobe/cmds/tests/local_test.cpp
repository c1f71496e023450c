// Local kind through /dev/ipmi0, answered by the device shim from ipmi_sim's
// system-interface port. The test body runs in a copy of this program that
// carries the shim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "ZqProgram.h"

namespace {
const char* kChildVariable = "ZQ_LOCAL_CHILD";

// Runs one test of this program again with the shim preloaded and the simulator's serial port.
void RunInChild(const std::string& sTest, const zqtest::IpmiSim& sim, std::vector<std::string> env = {})
{
    env.push_back("LD_PRELOAD=" ZQDEVSHIM_SO);
    env.push_back("ZQ_IPMI_SERIAL=" + sim.Address() + ":" + std::to_string(sim.SerialPort()));
    env.push_back(std::string(kChildVariable) + "=1");
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    auto r = zqtest::RunProgram({"/proc/self/exe", "--gtest_filter=LocalChild." + sTest}, env, 120);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("[  PASSED  ] 1 test"), std::string::npos) << r.sOutput;
}

bool InChild()
{
    if (getenv(kChildVariable) != nullptr)
        return true;
    return false;
}

unsigned short Ask(unsigned short target, unsigned char netFnLun, unsigned char cmd, std::vector<unsigned char>& out,
                   unsigned short room = 32)
{
    out.assign(room, 0);
    unsigned short len = room;
    unsigned short ret = IpmiComm.ExecuteCommand(target, netFnLun, cmd, 0, &len, out.data());
    out.resize(ret == 0 ? len : 0);
    return ret;
}
}  // namespace

TEST(LocalChild, Requests)
{
    if (!InChild())
        GTEST_SKIP() << "runs in the shim's process only";
    IpmiInterface.m_dwKind = IPMI_KIND_LOCAL;
    ASSERT_EQ(IpmiInterface.InitializeInterface(nullptr, nullptr, nullptr, 0), 0);
    std::vector<unsigned char> out;
    ASSERT_EQ(Ask(0x20, 0x18, 0x01, out), 0);
    ASSERT_GE(out.size(), 11u);
    EXPECT_EQ(out[9] | out[10] << 8, 0x0F02);
    // Room below the answer: the bytes beyond are dropped without an error.
    ASSERT_EQ(Ask(0x20, 0x18, 0x01, out, 4), 0);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(Ask(0x20, 0x18, 0x7F, out), 0x1C1);

    // IPMB: the second controller, then one that does not answer within 250 ms.
    ASSERT_EQ(Ask(0x30, 0x18, 0x01, out), 0);
    ASSERT_GE(out.size(), 11u);
    EXPECT_EQ(out[9] | out[10] << 8, 0x0F03);
    unsigned char data[16];
    unsigned short len = sizeof(data);
    Deb = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IpmiInterface.SendRequestReceiveResponseMessageOpenIPMB(0x44, 0x18, 0x01, 0, &len, data), 52);
    // Its C3h answer arrives later and must not be taken for the next request.
    usleep(1500 * 1000);
    len = sizeof(data);
    EXPECT_EQ(IpmiInterface.SendRequestReceiveResponseMessageOpenIPMB(0x30, 0x18, 0x01, 0, &len, data), 0);
    EXPECT_EQ(data[9] | data[10] << 8, 0x0F03);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_NE(trace.find("S: N=18 C=01 D= {44}\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("stale response dropped"), std::string::npos) << trace;
    EXPECT_NE(trace.find("recv_type = 1, addr_type = 1, channel = 0, addr = 0x30-0x00"), std::string::npos) << trace;
}

// System ids 13 and 14: the first bridged request saves the ACPI state and sets it
// undetermined; exit writes the saved state back.
TEST(LocalChild, AcpiStateAroundBridgedRequests)
{
    if (!InChild())
        GTEST_SKIP() << "runs in the shim's process only";
    IpmiInterface.m_dwKind = IPMI_KIND_LOCAL;
    ASSERT_EQ(IpmiInterface.InitializeInterface(nullptr, nullptr, nullptr, 0), 0);
    // A command object of its own, so that its destructor runs while the test still looks.
    {
        CIPMI_COMM comm;
        ASSERT_EQ(comm.GetDeviceID(0x20, &comm.m_DeviceId), 0);
        comm.m_wSysId = comm.m_DeviceId.SysId();
        ASSERT_EQ(comm.m_wSysId, atoi(getenv("ZQ_WANT_SYSID")));
        for (int i = 0; i < 2; ++i) {
            unsigned char data[32];
            unsigned short len = sizeof(data);
            ASSERT_EQ(comm.ExecuteCommand(0x30, 0x18, 0x01, 0, &len, data), 0);
        }
        EXPECT_EQ(comm.m_wSavedAcpiState, atoi(getenv("ZQ_WANT_SAVED")));
    }
}

TEST(LocalKind, RequestsThroughTheDriver)
{
    if (InChild())
        GTEST_SKIP();
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    RunInChild("Requests", sim);
}

TEST(LocalKind, AcpiSaveAndRestore)
{
    if (InChild())
        GTEST_SKIP();
    struct Case {
        unsigned device;
        const char* sysid;
        std::vector<std::string> want;
    } cases[] = {
        {0x03, "13", {"06 07", "06 06 AA7F", "06 06 857F"}},
        {0x33, "14", {"06 07", "06 06 AA7F", "06 06 857F"}},
        {0x04, "15", {}},
    };
    char iana[16];
    snprintf(iana, sizeof(iana), "0x%x", BmcMakerIana());
    for (const Case& c : cases) {
        zqtest::IpmiSimConfig config;
        config.bOem = true;
        config.standard = {"acpi 05 03"};
        config.commands = {
            "mc_setbmc 0x20",
            "mc_add 0x20 " + std::to_string(c.device) + " no-device-sdrs 0x23 2 0x41 0x9f " + iana + " 0",
            "mc_enable 0x20", "mc_add 0x30 0 no-device-sdrs 0x24 1 2 0x9f 0x1291 0xf03", "mc_enable 0x30"};
        zqtest::IpmiSim sim;
        ASSERT_TRUE(sim.Start(config)) << sim.Log();
        RunInChild("AcpiStateAroundBridgedRequests", sim,
                   {std::string("ZQ_WANT_SYSID=") + c.sysid,
                    std::string("ZQ_WANT_SAVED=") + (c.want.empty() ? "65535" : "5")});
        EXPECT_EQ(sim.Journal(), c.want) << c.sysid;
    }
}
