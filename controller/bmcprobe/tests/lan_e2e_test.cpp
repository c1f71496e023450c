// The bmcprobe program over LAN against ipmi_sim and the scripted responder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "IpmiSim.h"
#include "LanPeer.h"
#include "ZqRunProgram.h"

namespace {
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};
const std::vector<std::string> kWarpedEnv = {"ASAN_OPTIONS=verify_asan_link_order=0", "ZQ_TIMEWARP=100",
                                             "LD_PRELOAD=" TIMEWARP_SO};

zqtest::IpmiSimConfig SimConfig()
{
    zqtest::IpmiSimConfig c;
    c.users = {{2, "probe", "s3cretpw", "admin"}, {3, "oper", "operpw", "operator"}};
    return c;
}

bool Has(const std::string& s, const std::string& what)
{
    return s.find(what) != std::string::npos;
}
} // namespace

TEST(BmcprobeLan, OpensAndClosesAnMd5Session)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(SimConfig())) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-debug"}, kEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    const std::string& s = r.sOutput;
    EXPECT_EQ(s.rfind("IPMI (Intelligent Platform Management) Tool V2.44\n\n", 0), 0u);
    EXPECT_TRUE(Has(s, "InitializeLANInterface(Host=\"" + sim.Address() + "\", Username=\"probe\", Password=\"********\")"));
    for (const char* line : {"S: N=18 C=38 D=0E 04", "R: N=1C C=38 P=00", "S: N=18 C=39 D=02 70 72 6F 62 65",
                             "S: N=18 C=3A D=02 04", "R: N=1C C=3A P=00 D=02", "SetSessionPrivilegeLevel(PrivilegeLevel = 4)",
                             "  NewPrivilegeLevel = 4", "Ret = 0 = 0x00\nCloseSession(SessionID = 0x",
                             "S: N=18 C=3C D=", "R: N=1C C=3C P=00"})
        EXPECT_TRUE(Has(s, line)) << line << "\n" << s;
    EXPECT_FALSE(Has(s, "s3cretpw"));
}

TEST(BmcprobeLan, SessionRefusals)
{
    struct Case {
        const char* name;
        std::string sAuths;
        std::vector<std::string> args;
        int want;
        bool bWarp;
    } cases[] = {
        {"wrong password", "md5", {"-USR=probe", "-PWD=wrong"}, 24, true},
        {"no MD5 on offer", "none straight", {"-USR=probe", "-PWD=s3cretpw"}, 28, false},
        {"password of 17 characters", "md5", {"-USR=probe", "-PWD=12345678901234567"}, 21, false},
        {"user of 17 characters", "md5", {"-USR=12345678901234567", "-PWD=x"}, 29, false},
    };
    for (const Case& c : cases) {
        zqtest::IpmiSimConfig config = SimConfig();
        config.sAuths = c.sAuths;
        zqtest::IpmiSim sim;
        ASSERT_TRUE(sim.Start(config)) << sim.Log();
        std::vector<std::string> args = {BMCPROBE_EXE, "-HOST=" + sim.Address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = zqtest::RunProgram(args, c.bWarp ? kWarpedEnv : kEnv);
        EXPECT_EQ(r.iExit, c.want) << c.name << "\n" << r.sOutput;
        char line[64];
        snprintf(line, sizeof(line), "Ret = %d = 0x%02X\n", c.want, c.want);
        EXPECT_TRUE(Has(r.sOutput, line)) << c.name << "\n" << r.sOutput;
    }
}

TEST(BmcprobeLan, HostsAndTraceSwitch)
{
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=", "-SEL"}, kEnv);
    EXPECT_EQ(r.iExit, 17) << r.sOutput;
    r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=no-such-host.invalid"}, kEnv);
    EXPECT_EQ(r.iExit, 17) << r.sOutput;

    zqtest::IpmiSimConfig v6 = SimConfig();
    v6.bIpv6 = true;
    v6.serialPort = 0;
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(v6)) << sim.Log();
    r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=::1", "-USR=probe", "-PWD=s3cretpw", "-DEBUG"}, kEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "S: N=")) << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "getaddrinfo"));
}

// Privilege refused, and the password taken from IPMI_PASSWORD.
TEST(BmcprobeLan, PrivilegeNotGranted)
{
    zqtest::LanPeerSettings s;
    s.sPassword = "envpass";
    s.grantedPrivilege = 3;
    zqtest::LanPeer peer;
    ASSERT_TRUE(peer.Start(s));
    std::vector<std::string> env = kEnv;
    env.push_back("IPMI_PASSWORD=envpass");
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + peer.Address(), "-PRVL=4"}, env);
    EXPECT_EQ(r.iExit, 30) << r.sOutput;
    bool bAllValid = true;
    for (const auto& q : peer.Journal())
        bAllValid = bAllValid && (q.authType != 2 || q.bAuthValid);
    EXPECT_TRUE(bAllValid);
    EXPECT_EQ(peer.Journal().back().command, 0x3C); // the session is closed at exit
}

// -BOOTWD: identity, the watchdog stop (ipmi_sim's odd answer is ignored) and the repository.
TEST(BmcprobeLan, BootWatchdogRunsTheSessionStart)
{
    std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/tests/data/sdr_fixture.bin",
                    std::ios::binary);
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    zqtest::IpmiSimConfig c = SimConfig();
    size_t records = 0;
    for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4], ++records) {
        std::ostringstream s;
        s << "main_sdr_add 0x20";
        for (size_t i = at; i < at + 5u + all[at + 4]; ++i)
            s << " 0x" << std::hex << static_cast<unsigned>(all[i]);
        c.moreCommands.push_back(s.str());
    }
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-BOOTWD",
                                 "-debug"},
                                kEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    for (std::string line : {std::string("GetDeviceID(0x20)\n"), std::string("SysId = Unknown\n"),
                             std::string("SetWatchdog()\nS: N=18 C=24 D=01 00 01 00 B8 0B \n"),
                             "  NumOfSDRs = " + std::to_string(records) + "\n", std::string("ReserveSDRRepository()\n"),
                             std::string("Ret = 0 = 0x00\n")})
        EXPECT_TRUE(Has(r.sOutput, line)) << line << "\n" << r.sOutput;
    EXPECT_EQ(zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "BOOTWD"},
                                 kEnv)
                  .iExit,
              0);
}
