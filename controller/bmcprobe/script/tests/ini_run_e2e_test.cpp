// The INI-driven run of the bmcprobe program over LAN against ipmi_sim, its results checked with ipmitool.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IpmiSim.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
typedef std::vector<unsigned char> Bytes;
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};
const char kNewPassword[] = "N3wSecretPw";

std::string Add(const char* command, const Bytes& b)
{
    std::ostringstream s;
    s << command;
    for (unsigned char c : b)
        s << " 0x" << std::hex << static_cast<unsigned>(c);
    return s.str();
}

Bytes Sdr(unsigned id, unsigned char type, Bytes body)
{
    Bytes r = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0x51, type,
               static_cast<unsigned char>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

Bytes WithId(Bytes body, const std::string& id)
{
    body.push_back(static_cast<unsigned char>(0xC0 | id.size()));
    body.insert(body.end(), id.begin(), id.end());
    return body;
}

// A threshold temperature sensor (number 1, M=1) and the FRU device 0 of the controller as entity 07h.05h.
std::vector<std::string> Records()
{
    Bytes temp = {0x20, 0x00, 0x01, 0x03, 0x01, 0x7F, 0x68, 0x01, 0x01, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                  0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x40, 0x50, 0x00, 0x7F,
                  0x00, 90,   85,   80,   0,    5,    10,   0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes fru = {0x20, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x07, 0x05, 0x00};
    return {Add("main_sdr_add 0x20", Sdr(1, 0x01, WithId(temp, "CPU1 Temp"))),
            Add("main_sdr_add 0x20", Sdr(2, 0x11, WithId(fru, "Board FRU")))};
}

Bytes FruImage(const std::string& serial)
{
    Bytes board = {0x01, 0x00, 0x00, 0x10, 0x27, 0x00};
    for (std::string f : {std::string("Tallvine&Co"), std::string("D3898"), serial, std::string("P-77"),
                          std::string("")}) {
        board.push_back(static_cast<unsigned char>(0xC0 | f.size()));
        board.insert(board.end(), f.begin(), f.end());
    }
    board.push_back(0xC1);
    while ((board.size() + 1) % 8 != 0)
        board.push_back(0);
    board[1] = static_cast<unsigned char>((board.size() + 1) / 8);
    unsigned sum = 0;
    for (unsigned char c : board)
        sum += c;
    board.push_back(static_cast<unsigned char>(0u - sum));
    Bytes image = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE};
    image.insert(image.end(), board.begin(), board.end());
    image.resize(256, 0);
    return image;
}

zqtest::IpmiSimConfig Config(unsigned char temperature = 0x40)
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;  // the OEM module keeps the boot options
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    c.moreCommands = Records();
    c.moreCommands.push_back("sensor_add 0x20 0 1 0x01 0x01");
    c.moreCommands.push_back("sensor_set_value 0x20 0 1 " + std::to_string(temperature) + " 0");
    c.moreCommands.push_back(Add("mc_add_fru_data 0x20 0 256 data", FruImage("S123")));
    c.moreCommands.push_back("sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x01 0x01 0x01 0x59 0x5a 0x50");
    c.moreCommands.push_back("sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x07 0x40 0x6f 0x00 0xff 0xff");
    return c;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

struct ProbeRun {
    int iExit = -1;
    std::string sOut;
};

class IniRun : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"inirun"};
    ProbeRun Probe(const zqtest::IpmiSim& sim, const std::string& ini, const char* section, bool debug = false)
    {
        {
            std::ofstream f(m_dir / "run.ini");
            f << ini;
        }
        zqtest::ProgramOptions o;
        o.eOutput = zqtest::ProgramOptions::CAPTURE;
        o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
        o.sDir = m_dir.Path();
        o.env = kEnv;
        o.iTimeoutSeconds = 120;
        std::vector<std::string> args = {BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=vorpe", "-PWD=vorpe",
                                         "-INI=run.ini"};
        if (section != nullptr)
            args.push_back(std::string("-INISECTION=") + section);
        if (debug)
            args.push_back("-debug");
        auto r = zqtest::ProgramExec(args, o);
        return ProbeRun{r.iExit, r.sOutput};
    }
    std::string Ipmitool(const zqtest::IpmiSim& sim, std::vector<std::string> args, const std::string& user = "vorpe",
                         const std::string& password = "vorpe", const char* privilege = "ADMINISTRATOR")
    {
        std::vector<std::string> all = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", user, "-P", password,
                                        "-A", "MD5", "-L", privilege};
        all.insert(all.end(), args.begin(), args.end());
        auto r = zqtest::RunProgram(all);
        return r.iExit == 0 ? r.sOutput : "exit " + std::to_string(r.iExit) + ": " + r.sOutput;
    }
    std::string File(const char* name) { return Read(m_dir / name); }
};
}  // namespace

TEST_F(IniRun, StandardStepsAgreeWithIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    const std::string ini = "; settings of the first pass\n"
                            "[Other]\nSELTest=3\n"
                            "[Std,Again]\n"
                            "BMCDeviceId=0,3,9,8,0x1291,0xF02\n"
                            "TemperatureLowerLimit=60\nTemperatureUpperLimit=70\n"
                            "SELTest=2\nSELInsignificant=01000000000\nSELInsignificant=6F07000000\n"
                            "SELInsignifiMask=FFFF000000\n"
                            "SELTime=2\n"
                            "IdpCheckEntity=0x070005\nIdpReadEntity=7,5\n"
                            "SaveLANConfig=0x00000301,0x00000601\n"
                            "IPAddress=192.168.1.300\nSubnetMask=255.255.0.0\n"
                            "UserName.4=newuser\nUserPassword.4=" + std::string(kNewPassword) + "\n"
                            "UserFlags.4=\"Operator,IPMIMess\"\n"
                            "SetBootSelector=Hard-drive,Persistent_EFI\n";
    ProbeRun r = Probe(sim, ini, "std", true);
    EXPECT_EQ(r.iExit, 31) << r.sOut;
    for (const char* line : {"OK:    ReadINIFile run.ini [std]\n", "OK:    StartupIPMICommunication\n",
                             "OK:    BMCDeviceId: Exp=0x0,3,9,8,0x1291,0xF02,0x80000000 Obs=0x0,3,9,8,0x1291,0xF02,0x0\n",
                             "OK:    Temperature0 (CPU1 Temp): S=", " Obs=64 Limits=[60,70]\n",
                             "OK:    SELTest: Read&Save\n", "ERROR: SELTest: Check: ", "OK:    SELTime Set: ",
                             "OK:    IdpCheckEntity=0x070005 (Board FRU)\n", "OK:    IdpReadEntity=7,5 (Board FRU)\n",
                             "OK:    SaveLANConfig: BBSSPPCC=0x00000601\n", "OK:    IPAddress=192.168.1.300\n",
                             "OK:    SubnetMask=255.255.0.0\n", "OK:    UserName/Password.4: \"newuser\"/\"********\"\n",
                             "OK:    UserFlags.4=Operator,IPMIMess\n",
                             "OK:    SetBootSelector=Hard-drive,Persistent_EFI\n"})
        EXPECT_TRUE(Has(r.sOut, line)) << line << "\n" << r.sOut;
    // The threshold event is significant, the processor event (6Fh, sensor type 07h) is masked out.
    EXPECT_EQ(Count(r.sOut, "ERROR: SELTest: Check: "), 1u) << r.sOut;
    EXPECT_FALSE(Has(r.sOut, kNewPassword)) << r.sOut;
    const std::string log = File("error.log");
    EXPECT_EQ(Count(log, "\n[BMCPROBE]\n"), 1u) << log;
    EXPECT_TRUE(Has(log, "  Version=IPMI (Intelligent Platform Management) Tool V2.44\n  TimeStamp=")) << log;
    EXPECT_TRUE(Has(log, " R=31\n")) << log;
    EXPECT_FALSE(Has(log, kNewPassword));

    EXPECT_EQ(Read(m_dir / "idp.bin"), std::string(reinterpret_cast<const char*>(FruImage("S123").data()), 256));
    EXPECT_FALSE(File("SEL.LOG").empty());
    const std::string lanFile = File("lan_cfg.dat");
    EXPECT_EQ(lanFile.substr(0, 4), "LC00");
    EXPECT_EQ(lanFile.size(), 4u + 2 * (6 + 4)) << lanFile.size();

    const std::string lan = Ipmitool(sim, {"lan", "print", "1"});
    EXPECT_TRUE(Has(lan, "IP Address              : 192.168.1.44")) << lan;
    EXPECT_TRUE(Has(lan, "Subnet Mask             : 255.255.0.0")) << lan;
    const std::string users = Ipmitool(sim, {"user", "list", "1"});
    EXPECT_TRUE(Has(users, "newuser")) << users;
    const std::string login = Ipmitool(sim, {"mc", "info"}, "newuser", kNewPassword, "OPERATOR");
    EXPECT_TRUE(Has(login, "Device ID")) << login;
    const std::string boot = Ipmitool(sim, {"chassis", "bootparam", "get", "5"});
    EXPECT_TRUE(Has(boot, "Boot Flags :")) << boot;
    EXPECT_TRUE(Has(boot, "Force Boot from default Hard-Drive")) << boot;
    EXPECT_TRUE(Has(boot, "BIOS EFI boot")) << boot;

    // Second pass: the clock check, the FRU image written back, the LAN addresses restored.
    {
        Bytes changed = FruImage("S999");
        std::ofstream f(m_dir / "idp.bin", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(changed.data()), changed.size());
    }
    r = Probe(sim, "[Again]\nSELTime=1\nIdpWriteEntity=7,5\nRestoreLANConfig=1\n", "Again");
    EXPECT_EQ(r.iExit, 0) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "OK:    SELTime Check: SEL ")) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "OK:    IdpWriteEntity=7,5 (Board FRU)\n")) << r.sOut;
    EXPECT_EQ(Count(r.sOut, "OK:    RestoreConfig: BBSSPPCC="), 2u) << r.sOut;
    Ipmitool(sim, {"fru", "read", "0", m_dir / "peer.bin"});
    EXPECT_EQ(File("peer.bin"), File("idp.bin"));
    EXPECT_TRUE(Has(File("peer.bin"), "S999"));
    // The addresses saved before the first pass changed them are back.
    const std::string restored = Ipmitool(sim, {"lan", "print", "1"});
    EXPECT_TRUE(Has(restored, "IP Address              : 0.0.0.0")) << restored;
    EXPECT_TRUE(Has(restored, "Subnet Mask             : 0.0.0.0")) << restored;
}
