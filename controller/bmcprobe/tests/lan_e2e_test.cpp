// The bmcprobe program over LAN against ipmi_sim and the scripted responder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "IpmiSim.h"
#include "LanPeer.h"
#include "ZqCount.h"
#include "ZqProgram.h"

namespace {
const std::vector<std::string> kLanE2eEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};
// Loads the library named by TIMEWARP_SO into the program through LD_PRELOAD. It then comes before
// the sanitizer's runtime, which is why the order check must be off here. The wrong password case
// below uses this environment.
const std::vector<std::string> kWarpedEnv = {"ASAN_OPTIONS=verify_asan_link_order=0", "ZQ_TIMEWARP=100",
                                             "ZQ_TIMEWARP_IO=100", "LD_PRELOAD=" TIMEWARP_SO};

zqtest::IpmiSimConfig SimConfig()
{
    zqtest::IpmiSimConfig c;
    c.users = {{2, "probe", "s3cretpw", "admin"}, {3, "oper", "operpw", "operator"}};
    return c;
}

// One raw request (Get Device ID): an operation that needs the session and little else.
const char* const kGetDeviceId = "-EXEC=0x18,0x01";

bool LanE2eHas(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }
}  // namespace

TEST(BmcprobeLan, OpensAndClosesAnMd5Session)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(SimConfig())) << sim.Log();
    auto r = zqtest::RunProgram(
        {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", kGetDeviceId, "-debug"}, kLanE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    const std::string& s = r.sOutput;
    // rfind with position 0 looks at the very beginning alone, so the banner has to be the first
    // thing printed.
    EXPECT_EQ(s.rfind("IPMI (Intelligent Platform Management) Tool V2.44\n\n", 0), 0u);
    EXPECT_TRUE(LanE2eHas(s, "InitializeLANInterface(Host=\"" + sim.Address() +
                                 "\", Username=\"probe\", Password=\"********\")"));
    // N is the network function shifted left by two: 06h for application requests gives 18, and
    // 07h for their responses gives 1C. The commands are 38 (capabilities), 39 (challenge, with
    // "probe" as 70 72 6F 62 65), 3A (activation, 02 being MD5) and 3C (close).
    for (const char* line :
         {"S: N=18 C=38 D=0E 04", "R: N=1C C=38 P=00", "S: N=18 C=39 D=02 70 72 6F 62 65", "S: N=18 C=3A D=02 04",
          "R: N=1C C=3A P=00 D=02", "SetSessionPrivilegeLevel(PrivilegeLevel = 4)", "  NewPrivilegeLevel = 4",
          "Ret = 0 = 0x00\nCloseSession(SessionID = 0x", "S: N=18 C=3C D=", "R: N=1C C=3C P=00"})
        EXPECT_TRUE(LanE2eHas(s, line)) << line << "\n" << s;
    EXPECT_FALSE(LanE2eHas(s, "s3cretpw"));
}

TEST(BmcprobeLan, SessionRefusals)
{
    // Each refusal has its own exit status. IPMI 1.5 has 16 bytes for the user name and 16 for the
    // password, so 17 characters are one too many: 21 for the password, 29 for the name.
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
        std::vector<std::string> args = {BMCPROBE_EXE, "-HOST=" + sim.Address(), kGetDeviceId};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = zqtest::RunProgram(args, c.bWarp ? kWarpedEnv : kLanE2eEnv);
        EXPECT_EQ(r.iExit, c.want) << c.name << "\n" << r.sOutput;
        char line[64];
        // The trace shows the same status in decimal and hex, for example "Ret = 24 = 0x18".
        snprintf(line, sizeof(line), "Ret = %d = 0x%02X\n", c.want, c.want);
        EXPECT_TRUE(LanE2eHas(r.sOutput, line)) << c.name << "\n" << r.sOutput;
    }
}

TEST(BmcprobeLan, HostsAndTraceSwitch)
{
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=", "-SEL"}, kLanE2eEnv);
    EXPECT_EQ(r.iExit, 17) << r.sOutput;
    // Names under .invalid are reserved and do not resolve, so the failure does not depend on the
    // network. It ends with 17, like the empty host above.
    r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=no-such-host.invalid", kGetDeviceId}, kLanE2eEnv);
    EXPECT_EQ(r.iExit, 17) << r.sOutput;

    zqtest::IpmiSimConfig v6 = SimConfig();
    v6.bIpv6 = true;
    v6.serialPort = 0;
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(v6)) << sim.Log();
    // The switch is case-sensitive: -debug prints the packets in the test above, while -DEBUG must
    // leave them out. The run also reaches the simulator through an IPv6 address.
    r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=::1", "-USR=probe", "-PWD=s3cretpw", "-BOOTWD", "-DEBUG"}, kLanE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_FALSE(LanE2eHas(r.sOutput, "S: N=")) << r.sOutput;
    EXPECT_FALSE(LanE2eHas(r.sOutput, "getaddrinfo"));
}

// Privilege refused, and the password taken from IPMI_PASSWORD.
TEST(BmcprobeLan, PrivilegeNotGranted)
{
    // The peer grants level 3 where -PRVL=4 asks for 4, and the program must end with 30. No -PWD
    // is given, so the password has to come from the environment.
    zqtest::LanPeerSettings s;
    s.sPassword = "envpass";
    s.grantedPrivilege = 3;
    zqtest::LanPeer peer;
    ASSERT_TRUE(peer.Start(s));
    std::vector<std::string> env = kLanE2eEnv;
    env.push_back("IPMI_PASSWORD=envpass");
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + peer.Address(), "-PRVL=4", kGetDeviceId}, env);
    EXPECT_EQ(r.iExit, 30) << r.sOutput;
    // Packets of type 2 (MD5) carry a code computed with the password, so valid codes show that
    // the value of IPMI_PASSWORD was used. Packets of other types, such as those sent before the
    // session, are not judged.
    bool bAllValid = true;
    for (const auto& q : peer.Journal())
        bAllValid = bAllValid && (q.authType != 2 || q.bAuthValid);
    EXPECT_TRUE(bAllValid);
    EXPECT_EQ(peer.Journal().back().command, 0x3C);  // the session is closed at exit
}

// -BOOTWD: identity, the watchdog stop (ipmi_sim's odd answer is ignored) and the repository.
TEST(BmcprobeLan, BootWatchdogRunsTheSessionStart)
{
    std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/tests/data/sdr_fixture.bin",
                    std::ios::binary);
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    zqtest::IpmiSimConfig c = SimConfig();
    size_t records = 0;
    // The fifth byte of a record is the length of what follows the 5-byte header: 0x2F means 52
    // bytes in all, and the next record starts there. The file must end with a whole record. The
    // count is compared later with the number that the program prints.
    for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4], ++records) {
        std::ostringstream s;
        s << "main_sdr_add 0x20";
        for (size_t i = at; i < at + 5u + all[at + 4]; ++i)
            s << " 0x" << std::hex << static_cast<unsigned>(all[i]);
        c.moreCommands.push_back(s.str());
    }
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    auto r = zqtest::RunProgram(
        {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-BOOTWD", "-debug"}, kLanE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // B8 0B is the watchdog's countdown, low byte first: 0BB8h is 3000 steps of 100 ms, or five
    // minutes.
    for (std::string line : {std::string("GetDeviceID(0x20)\n"), std::string("SysId = Unknown\n"),
                             std::string("SetWatchdog()\nS: N=18 C=24 D=01 00 01 00 B8 0B \n"),
                             "  NumOfSDRs = " + std::to_string(records) + "\n", std::string("ReserveSDRRepository()\n"),
                             std::string("Ret = 0 = 0x00\n")})
        EXPECT_TRUE(LanE2eHas(r.sOutput, line)) << line << "\n" << r.sOutput;
    // The operation is accepted without its leading dash too.
    EXPECT_EQ(zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "BOOTWD"},
                                 kLanE2eEnv)
                  .iExit,
              0);
}

namespace {
// Turns the records of the fixture file into simulator commands, split by their length byte as in
// the test above. The caller's commands go behind them, so an extra SDR follows those of the file.
zqtest::IpmiSimConfig FixtureSim(std::vector<std::string> extra)
{
    std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/tests/data/sdr_fixture.bin",
                    std::ios::binary);
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    zqtest::IpmiSimConfig c = SimConfig();
    for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4]) {
        std::ostringstream s;
        s << "main_sdr_add 0x20";
        for (size_t i = at; i < at + 5u + all[at + 4]; ++i)
            s << " 0x" << std::hex << static_cast<unsigned>(all[i]);
        c.moreCommands.push_back(s.str());
    }
    c.moreCommands.insert(c.moreCommands.end(), extra.begin(), extra.end());
    return c;
}
}  // namespace

// An OEM record of 70 bytes from another manufacturer: only 64 of them are kept.
std::string LongOemRecord()
{
    // The length byte 0x41 is 65, which with the 5-byte header makes 70. Eight bytes stand in the
    // text and the loop adds the other 62. Byte i has the value 10h + i, so the listing must show
    // 40 at offset 48.
    std::ostringstream s;
    s << "main_sdr_add 0x20 0x40 0x00 0x51 0xc0 0x41 0x01 0x00 0x00";
    for (int i = 8; i < 70; ++i)
        s << " 0x" << std::hex << (0x10 + i);
    return s.str();
}

// The console listings of sensors, SEL and SDRs, and clearing the SEL.
TEST(BmcprobeLan, Listings)
{
    zqtest::IpmiSim sim;
    // The sensor value 0x40 has to read as 64.00. The first event has the data 59 5A 50, and the
    // low half of 59 is 9, the upper critical threshold going high. The second has record type e0,
    // which carries no timestamp.
    ASSERT_TRUE(sim.Start(FixtureSim(
        {"sensor_add 0x20 0 1 0x01 0x01", "sensor_set_value 0x20 0 1 0x40 0",
         "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x01 0x01 0x01 0x59 0x5a 0x50",
         "sel_add 0x20 0xe0 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d", LongOemRecord()})))
        << sim.Log();
    const std::vector<std::string> login = {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw"};
    auto run = [&](const char* op) {
        std::vector<std::string> args = login;
        args.push_back(op);
        return zqtest::RunProgram(args, kLanE2eEnv);
    };

    auto r = run("-SENSORINFO");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // F8 is the degree sign in code page 437. The string is split after it because \xF8C would be
    // read as one longer hex escape.
    EXPECT_TRUE(LanE2eHas(r.sOutput, "01 01 01 Temperature          01 03/01 Processor            CPU1 Temp        \xF8"
                                     "C"))
        << r.sOutput;
    EXPECT_TRUE(LanE2eHas(r.sOutput, "64.00    Ok")) << r.sOutput;
    EXPECT_FALSE(LanE2eHas(r.sOutput, "Intrusion")) << "event-only records are not sensors to read";
    // Every sensor ipmitool lists appears with its number.
    auto t = zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "probe", "-P", "s3cretpw", "sdr",
                                 "elist", "full", "compact"});
    std::istringstream lines(t.sOutput);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        std::string name = line.substr(0, bar);
        // For a name of blanks alone, find_last_not_of returns npos, and npos + 1 is 0, so the
        // whole name is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        // ipmitool prints the sensor number as in "| 01h", so the two characters from bar + 2 are
        // its digits. Of the name, the first four characters have to appear.
        EXPECT_TRUE(LanE2eHas(r.sOutput, " " + line.substr(bar + 2, 2) + " ")) << line;
        EXPECT_TRUE(LanE2eHas(r.sOutput, name.substr(0, 4))) << name;
    }

    r = run("-SEL");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    for (const char* want :
         {"IPMI_SEL_RECORD[001]:\n", "SELTime: 0x", "SEL_INFO:\n", "SEL_ALLOCATION_INFO:\n", "001 0001 - 02 ",
          "0101595A50-01 CPU1 Temp", "UpperCriticalThresholdGoingHigh", "002      NonTimestamped E0"})
        EXPECT_TRUE(LanE2eHas(r.sOutput, want)) << want << "\n" << r.sOutput;

    r = run("-SDRR");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // The 15 records include the one from LongOemRecord, whose bytes 01 00 00 print as 0x000001.
    // The dump gives offsets in decimal and hex, so 48 stands beside 00030.
    for (const char* want : {"RecordType   = 0x01 = FullSensor\n", "IDStringBytes                = \"CPU1 Temp\"\n",
                             "ManufacturerID               = 0x007ED9\n", "NumberOfSDRs = 15\n",
                             "ManufacturerID               = 0x000001\n\n", "      48 00030 40 41 42 43 44 00 00",
                             "R-ID Type Owner/ LUN Sensor/ EntityID SensorType  DeviceType IDString\n"})
        EXPECT_TRUE(LanE2eHas(r.sOutput, want)) << want << "\n" << r.sOutput;

    EXPECT_FALSE(LanE2eHas(r.sOutput, "      64 00040")) << "the hex dump stops at the 64 bytes kept";

    r = run("-CLEARSEL");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(LanE2eHas(r.sOutput, "Clearing SEL ...\n\nRet = 0 = 0x00\n")) << r.sOutput;
    EXPECT_FALSE(LanE2eHas(r.sOutput, "GetSDR")) << "no session start before clearing";
}

// The raw command, to the BMC and bridged to the second controller.
TEST(BmcprobeLan, RawCommand)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(SimConfig())) << sim.Log();
    const std::vector<std::string> login = {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw"};
    auto run = [&](const std::string& op) {
        std::vector<std::string> args = login;
        args.push_back(op);
        return zqtest::RunProgram(args, kLanE2eEnv);
    };
    auto r = run("-EXEC=0x18,0x01");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(LanE2eHas(r.sOutput, "S: N=18 C=01 D=\n")) << r.sOutput;
    EXPECT_TRUE(LanE2eHas(r.sOutput, "R: N=1C C=01 P=00 D=00 03 09 08 02 9F 91 12 00 02 0F")) << r.sOutput;

    // The values are target address, network function and command, which travel inside Send
    // Message (34). After the channel byte 40 come two parts that each end in a checksum: 30 + 18
    // + B8 and 20 + 10 + 01 + CF both give 100h, so their low byte is zero.
    r = run("-EXECX=0x30,0x18,1");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    for (const char* want : {"s: N=18 C=01 D=\n", "SendMessage()\n", "S: N=18 C=34 D=40 30 18 B8 20 10 01 CF \n",
                             "R: N=1C C=34 P=00 D=\n", "R: N=1C C=01 P=00 D=", "r: N=18 C=01 P=00 D="})
        EXPECT_TRUE(LanE2eHas(r.sOutput, want)) << want << "\n" << r.sOutput;
    // A bridged command gets one answer for Send Message and one from the target. Subtracting the
    // receives of a direct run removes those for opening and closing the session.
    EXPECT_EQ(zqtest::CountOf(r.sOutput, "  recfrom()\n") -
                  zqtest::CountOf(run("-EXEC=0x18,0x01").sOutput, "  recfrom()\n"),
              1)
        << "the bridged request takes one datagram more";

    // To the BMC's own address with one data byte: sent directly, the data behind the command.
    r = run("-EXECX=0x20,0x18,1,5");
    EXPECT_TRUE(LanE2eHas(r.sOutput, "S: N=18 C=01 D=05 \n")) << r.sOutput;
    EXPECT_FALSE(LanE2eHas(r.sOutput, "SendMessage()")) << r.sOutput;
    EXPECT_EQ(r.iExit, 0) << r.sOutput;

    std::string big = "-EXEC=0x18,0x52";
    for (int i = 0; i < 249; ++i)
        big += ",0";
    for (const std::string& bad :
         {std::string("-EXEC=0x18,x"), std::string("-EXEC=0x18"), std::string("-EXECX=0x30,0x18"), big})
        EXPECT_EQ(run(bad).iExit, 255) << bad;
    // These four fail while the option is read, so no request may appear in the trace. The
    // oversized command is checked apart: its text is well formed, and the transport refuses it
    // later with 22, which is 0x16.
    for (const char* bad : {"-EXEC=0x18,x", "-EXEC=0x18", "-EXECX=0x30,0x18", "-EXEC=0x18,,1"}) {
        r = run(bad);
        EXPECT_EQ(r.iExit, 255) << bad;
        EXPECT_FALSE(LanE2eHas(r.sOutput, "S: N=18 C=")) << bad << ": nothing sent\n" << r.sOutput;
    }
    EXPECT_TRUE(LanE2eHas(run(big).sOutput, "Ret = 0x0016")) << "the transport's 22 shows in the trace";
}
