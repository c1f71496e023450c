// The INI-driven run of the bmcprobe program over LAN against ipmi_sim, its results checked with ipmitool.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/BmcprobeSimRun.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
// Starts an IPMI simulator with a set-up controller, writes a control file into a temporary
// directory and runs bmcprobe on it as a separate program. The helpers at the top build the
// simulator's commands (sensor records, FRU image, event log entries), and the fixture then points
// both the program and ipmitool at the same simulator. The tests check exit codes, printed lines
// and error.log, and ask ipmitool or the simulator's journal what really reached the controller.
// Files in the directory stay from one run to the next within a test, so a second run can restore
// what the first one saved.
typedef std::vector<unsigned char> Bytes;
// AddressSanitizer stops a program whose library list does not begin with its runtime, which a
// preloaded library causes. This option turns that check off; a program built without the
// sanitizer ignores it.
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};
const char kNewPassword[] = "N3wSecretPw";

// Appends the bytes as hexadecimal arguments, so {0x01, 0xA0} gives " 0x1 0xa0". The cast is
// needed because a stream prints an unsigned char as a character.
std::string Add(const char* command, const Bytes& b)
{
    std::ostringstream s;
    s << command;
    for (unsigned char c : b)
        s << " 0x" << std::hex << static_cast<unsigned>(c);
    return s.str();
}

// Puts the record header before the body: id low byte first, SDR version 51h, record type, then
// the body's length. The length is one byte, so the body must be complete, name included, and at
// most 255 bytes long. Id 1 with type 01h starts 01 00 51 01.
Bytes Sdr(unsigned id, unsigned char type, Bytes body)
{
    Bytes r = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0x51, type,
               static_cast<unsigned char>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Appends the type/length byte and the name. C0h marks 8-bit text and the low five bits hold the
// length, so "CPU1 Temp" with 9 characters gets C9h. A name of more than 31 characters would spill
// out of those bits.
Bytes WithId(Bytes body, const std::string& id)
{
    body.push_back(static_cast<unsigned char>(0xC0 | id.size()));
    body.insert(body.end(), id.begin(), id.end());
    return body;
}

// Full sensor record bodies (from the owner id): a temperature sensor (number 1, M=1, thresholds
// 90/85/80 and 0/5/10) and a voltage (number 2, M=1, R exponent -1: thresholds 12.6 and 11.4 V,
// nominal 12.0 V), both with fixed hysteresis; the FRU device 0 of the controller as entity 07h.05h.
Bytes Temperature()
{
    // The 42 bytes end just before the type/length byte that WithId adds. Index 0 is the sixth
    // byte of the whole record, and Voltage() patches by these indexes, so inserting or dropping a
    // byte here shifts its changes as well.
    return {0x20, 0x00, 0x01, 0x03, 0x01, 0x7F, 0x78, 0x01, 0x01, 0x95, 0x7A, 0x95, 0x7A, 0x3F,
            0x3F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x00, 0x00, 0x07, 0x40, 0x60,
            0x20, 0xFF, 0x00, 0x5A, 0x55, 0x50, 0x00, 0x05, 0x0A, 0x02, 0x02, 0x00, 0x00, 0x00};
}

Bytes Voltage()
{
    Bytes v = Temperature();
    v[2] = 0x02;   // sensor number
    v[7] = 0x02;   // sensor type: voltage
    v[16] = 0x04;  // units: volts
    v[20] = 0x00;  // M tolerance
    v[24] = 0xF0;  // R exponent -1
    v[25] = 0x01;  // nominal reading given
    v[26] = 120;   // nominal 12.0 V
    // Raw readings, in tenths of a volt because of the R exponent: 126 is 12.6 V. The order is
    // that of the record: upper non-recoverable, critical, non-critical, then the same three for
    // the lower side, from index 31.
    const unsigned char thresholds[6] = {130, 128, 126, 110, 112, 114};
    std::copy(thresholds, thresholds + 6, v.begin() + 31);
    return v;
}

// Sensors 1 and 2 here need matching sensor_add commands in Config() to have readings. The bytes
// 07h and 05h of the FRU locator are the entity id and instance that the Idp steps look up.
std::vector<std::string> Records()
{
    Bytes fru = {0x20, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x07, 0x05, 0x00};
    return {Add("main_sdr_add 0x20", Sdr(1, 0x01, WithId(Temperature(), "CPU1 Temp"))),
            Add("main_sdr_add 0x20", Sdr(2, 0x01, WithId(Voltage(), "P12V"))),
            Add("main_sdr_add 0x20", Sdr(3, 0x11, WithId(fru, "Board FRU")))};
}

// The board FRU of the set-up with the serial number.
Bytes FruImage(const std::string& serial)
{
    return bmcprobetest::BoardAreaFru({"Tallvine&Co", "D3898", serial, "P-77", ""});
}

// The default temperature 40h reads as 64 degrees, inside the limits of the first test; the sensor
// test passes 75 to break its own limit of 70. The voltage is raw 121, which is 12.1 V. The two
// event log entries differ in event type and sensor type (01h/01h against 6Fh/07h), so that a mask
// can drop one and keep the other.
zqtest::IpmiSimConfig Config(unsigned char temperature = 0x40)
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;  // the OEM module keeps the boot options
    c.commands = zqtest::IpmiSimBmc("0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02");
    c.moreCommands = Records();
    c.moreCommands.push_back("sensor_add 0x20 0 1 0x01 0x01");
    c.moreCommands.push_back("sensor_set_value 0x20 0 1 " + std::to_string(temperature) + " 0");
    c.moreCommands.push_back("sensor_add 0x20 0 2 0x02 0x01");
    c.moreCommands.push_back("sensor_set_value 0x20 0 2 121 0");
    c.moreCommands.push_back(Add("mc_add_fru_data 0x20 0 256 data", FruImage("S123")));
    c.moreCommands.push_back("sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x01 0x01 0x01 0x59 0x5a 0x50");
    c.moreCommands.push_back("sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x07 0x40 0x6f 0x00 0xff 0xff");
    return c;
}

// A file that does not exist gives an empty string, not an error. Tests use this to show that
// nothing was written, so a comparison of two files needs a further check that they hold data.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// Counts matches that do not overlap. The text searched for must not be empty: the position would
// then never move on and the loop would not end.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

struct ProbeRun {
    // Stays -1 until a run has filled it, so an unused result does not look like success.
    int iExit = -1;
    std::string sOut;
};

// Each test gets a new fixture object and with it a new directory. Runs inside one test share it,
// and error.log grows with every failure logged there.
class IniRun : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"inirun"};
    // Replaces run.ini and runs the program in the directory, with error output mixed into the
    // captured text. The text is written by its full length, so NUL bytes and lone CRs arrive in
    // the file unchanged. A null section leaves out -INISECTION.
    ProbeRun Probe(const zqtest::IpmiSim& sim, const std::string& ini, const char* section, bool debug = false)
    {
        {
            // The inner block closes the stream, and so writes its buffer out, before the program
            // opens the file.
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
    // Returns ipmitool's output, or "exit N: " and the output when it fails. A search for an
    // expected value then fails and shows the reason, without each caller having to test the exit
    // code.
    std::string Ipmitool(const zqtest::IpmiSim& sim, std::vector<std::string> args, const std::string& user = "vorpe",
                         const std::string& password = "vorpe", const char* privilege = "ADMINISTRATOR")
    {
        std::vector<std::string> all = {"ipmitool", "-I",     "lan", "-H",  sim.Address(), "-U",     user,
                                        "-P",       password, "-A",  "MD5", "-L",          privilege};
        all.insert(all.end(), args.begin(), args.end());
        auto r = zqtest::RunProgram(all);
        return r.iExit == 0 ? r.sOutput : "exit " + std::to_string(r.iExit) + ": " + r.sOutput;
    }
    std::string File(const char* name) { return Read(m_dir / name); }
};
}  // namespace

// The first run checks, saves and changes; the second runs on the same simulator and directory,
// where it finds the clock, the addresses and the side files as the first one left them.
TEST_F(IniRun, StandardStepsAgreeWithIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    // SELTest=3 under [Other] must not take effect. The second header names two sections, and the
    // program is asked for "std", so the match on "Std" has to ignore case. The insignificant
    // event 6F07000000 with the mask FFFF000000 compares just the first two bytes, event type and
    // sensor type.
    const std::string ini = "; settings of the first pass\n"
                            "[Other]\nSELTest=3\n"
                            "[Std,Again]\n"
                            "BMCDeviceId=0,3,9,8,0x1291,0xF02\n"
                            "TemperatureLowerLimit=60\nTemperatureUpperLimit=-5\n"
                            "VoltageLowerLimit=50\nVoltageUpperLimit=-1\n"
                            "SELTest=2\nSELInsignificant=01000000000\nSELInsignificant=6F07000000\n"
                            "SELInsignifiMask=FFFF000000\n"
                            "SELTime=2\n"
                            "IdpCheckEntity=0x070005\nIdpReadEntity=7,5\n"
                            "SaveLANConfig=0x00000301,0x00000601\n"
                            "IPAddress=192.168.1.300\nSubnetMask=255.255.0.0\n"
                            "UserName.4=newuser\nUserPassword.4=" +
                            std::string(kNewPassword) +
                            "\n"
                            "UserFlags.4=\"Operator,IPMIMess\"\n"
                            "SetBootSelector=Hard-drive,Persistent_EFI\n";
    ProbeRun r = Probe(sim, ini, "std", true);
    // The significant event sets code 31 but does not end the run: the LAN, user and boot steps
    // after it still have to print OK.
    EXPECT_EQ(r.iExit, 31) << r.sOut;
    // The expected limits follow from the records. The temperature's upper limit 75 is the
    // threshold 80 less 5. The voltage limits lie halfway from the nominal 12000 mV to the
    // thresholds: 11700 towards 11400 and 12300 towards 12600. In the BMCDeviceId line the seventh
    // value is not given, shows as 0x80000000 and is not held against the observed 0x0.
    for (const char* line :
         {"OK:    ReadINIFile run.ini [std]\n", "OK:    StartupIPMICommunication\n",
          "OK:    BMCDeviceId: Exp=0x0,3,9,8,0x1291,0xF02,0x80000000 Obs=0x0,3,9,8,0x1291,0xF02,0x0\n",
          "OK:    Temperature0 (CPU1 Temp): S=", " Obs=64 Limits=[60,75]\n",
          "OK:    Voltage0 (P12V): S=", " Limits=[11700,12300]\n", "OK:    SELTest: Read&Save\n",
          "ERROR: SELTest: Check: ", "OK:    SELTime Set: ", "OK:    IdpCheckEntity=0x070005 (Board FRU)\n",
          "OK:    IdpReadEntity=7,5 (Board FRU)\n", "OK:    SaveLANConfig: BBSSPPCC=0x00000601\n",
          "OK:    IPAddress=192.168.1.300\n", "OK:    SubnetMask=255.255.0.0\n",
          "OK:    UserName/Password.4: \"newuser\"/\"********\"\n", "OK:    UserFlags.4=Operator,IPMIMess\n",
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

    // The 256 bytes are copied out of a temporary image, which lives until the end of the
    // statement, so the image must be at least that long.
    EXPECT_EQ(Read(m_dir / "idp.bin"), std::string(reinterpret_cast<const char*>(FruImage("S123").data()), 256));
    EXPECT_FALSE(File("SEL.LOG").empty());
    const std::string lanFile = File("lan_cfg.dat");
    EXPECT_EQ(lanFile.substr(0, 4), "LC00");
    // The four magic bytes, then two records of a 6-byte head and a 4-byte address: 24 bytes. The
    // selector 0x00000601 means channel 1, parameter 6, set selector and block 0.
    EXPECT_EQ(lanFile.size(), 4u + 2 * (6 + 4)) << lanFile.size();

    const std::string lan = Ipmitool(sim, {"lan", "print", "1"});
    EXPECT_TRUE(Has(lan, "IP Address              : 192.168.1.44")) << lan;
    EXPECT_TRUE(Has(lan, "Subnet Mask             : 255.255.0.0")) << lan;
    const std::string users = Ipmitool(sim, {"user", "list", "1"});
    EXPECT_TRUE(Has(users, "newuser")) << users;
    // A login at operator level needs the name, the password and the privilege to have taken
    // effect together, which the user list alone does not show.
    const std::string login = Ipmitool(sim, {"mc", "info"}, "newuser", kNewPassword, "OPERATOR");
    EXPECT_TRUE(Has(login, "Device ID")) << login;
    const std::string boot = Ipmitool(sim, {"chassis", "bootparam", "get", "5"});
    EXPECT_TRUE(Has(boot, "Boot Flags :")) << boot;
    EXPECT_TRUE(Has(boot, "Force Boot from default Hard-Drive")) << boot;
    EXPECT_TRUE(Has(boot, "BIOS EFI boot")) << boot;

    // Second pass: the clock check, the FRU image written back, the LAN addresses restored.
    {
        // The new serial number has as many characters as the old one, so the image keeps its
        // layout and differs from what the controller holds.
        Bytes changed = FruImage("S999");
        std::ofstream f(m_dir / "idp.bin", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(changed.data()), changed.size());
    }
    r = Probe(sim, "[Again]\nSELTest=4\nSELTime=1\nIdpWriteEntity=7,5\nRestoreLANConfig=1\n", "Again");
    EXPECT_EQ(r.iExit, 0) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "OK:    SELTest: Read&Save\nOK:    SELTest: Clear\n")) << r.sOut;
    EXPECT_TRUE(Has(Ipmitool(sim, {"sel", "info"}), "Entries          : 0")) << Ipmitool(sim, {"sel", "info"});
    EXPECT_TRUE(Has(r.sOut, "OK:    SELTime Check: SEL ")) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "OK:    IdpWriteEntity=7,5 (Board FRU)\n")) << r.sOut;
    EXPECT_EQ(Count(r.sOut, "OK:    RestoreConfig: BBSSPPCC="), 2u) << r.sOut;
    Ipmitool(sim, {"fru", "read", "0", m_dir / "peer.bin"});
    EXPECT_EQ(File("peer.bin"), File("idp.bin"));
    // Two missing files would also compare equal as empty strings; finding the new serial number
    // rules that out.
    EXPECT_TRUE(Has(File("peer.bin"), "S999"));
    // The addresses saved before the first pass changed them are back.
    const std::string restored = Ipmitool(sim, {"lan", "print", "1"});
    EXPECT_TRUE(Has(restored, "IP Address              : 0.0.0.0")) << restored;
    EXPECT_TRUE(Has(restored, "Subnet Mask             : 0.0.0.0")) << restored;
}

// Each case is one run of its own; the run ends at the failing step, so the step after it prints nothing.
TEST_F(IniRun, BadInputEndsWithItsCode)
{
    // One simulator serves all the cases, so a case must not depend on a setting that an earlier
    // one may have changed.
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    struct Case {
        // 2147483648 is 0x80000000, the value that also stands for "not given", so that
        // BMCDeviceId step is skipped and the run succeeds.
        const char* ini;
        // Bytes of a damaged side file; text with NULs in it needs an explicit length. The idp.bin
        // case is one byte short of 256. The LAN record declares 15h 00h = 21 bytes where 20 is
        // the most, and the configuration-space record 01h 01h = 257 where 256 is the most. Their
        // data is really there, so it is the declared length that is refused.
        std::string sideFile, sideBytes;
        // Both the exit code and the R= value in error.log. 0 stands for input that is passed
        // over, or a side file without records, and then nothing is logged.
        int want;
        // For the cases with code 0, the empty line straight after the startup line shows that no
        // step printed anything.
        const char* line;    // printed
        const char* absent;  // not printed
    } cases[] = {
        {"Nope=1\n", "", "", 1, "ERROR: ReadINIFile run.ini [S]\n", "StartupIPMICommunication"},
        {"SELTest=1 2\n", "", "", 1, "ERROR: ReadINIFile run.ini [S]\n", "StartupIPMICommunication"},
        {"BMCDeviceId=2147483648\nVLAN=$on\n", "", "", 0, "OK:    StartupIPMICommunication\n\n", "BMCDeviceId:"},
        {"LANChannel=2\nIPAddress=10.0.0.1\nSubnetMask=255.0.0.0\n", "", "", 74, "ERROR: IPAddress=10.0.0.1\n",
         "SubnetMask"},
        {"LANChannel=0\nIPAddressSource=Static\n", "", "", 74, "ERROR: IPAddressSource=Static\n", "OK:    IP"},
        {"IPAddress=10.0.1\nSubnetMask=255.0.0.0\n", "", "", 75, "ERROR: IPAddress=10.0.1\n", "SubnetMask"},
        {"DefaultGatewayMACAddress=00:11:22:33:44\n", "", "", 78, "ERROR: DefaultGatewayMACAddress=00:11:22:33:44\n",
         nullptr},
        {"VLAN=on,5,3\nCommunityString=x\n", "", "", 80, "ERROR: VLAN=on,5,3\n", "CommunityString"},
        {"IdpWriteDirect=1,0xA0\n", "idp.bin", std::string(255, 'x'), 44, "ERROR: IdpWriteDirect=1,0xA0\n", nullptr},
        {"RestoreLANConfig=1\n", "lan_cfg.dat", "LX00", 71, "ERROR: RestoreLANConfig\n", nullptr},
        {"RestoreLANConfig=1\n", "lan_cfg.dat", std::string("LC00\x01\x03\x00\x00\x15\x00", 10) + std::string(21, 'x'),
         72, "ERROR: RestoreConfig: BBSSPPCC=0x00000301\n", nullptr},
        {"RestoreLANConfig=1\n", "lan_cfg.dat", "LC00", 0, "OK:    StartupIPMICommunication\n\n", "RestoreConfig"},
        {"VumiRestoreConfig=1\n", "qbcsmctr.dat", "CF01", 53, "ERROR: VumiRestoreConfig\n", nullptr},
        {"VumiRestoreConfig=1\n", "qbcsmctr.dat",
         std::string("CF00\x00\x00\x30\x14\x01\x01", 10) + std::string(257, 'x'), 53,
         "ERROR: VumiRestoreConfig: ValueId/ObjIdx=0x14300000\n", nullptr},
        {"VumiSDRR=1\n", "", "", 38, "ERROR: VumiSDRR: Exp=0x0001,0x80000000,0x80000000 Obs=none\n", nullptr},
        {"SaveLANConfig=,0x301\n", "", "", 0, "OK:    StartupIPMICommunication\n\n", "SaveLANConfig"},
    };
    for (const Case& c : cases) {
        // A log left by the case before would spoil the count of entries below, and a leftover
        // lan_cfg.dat would be taken for one written by the last case.
        remove((m_dir / "error.log").c_str());
        remove((m_dir / "lan_cfg.dat").c_str());
        if (!c.sideFile.empty()) {
            std::ofstream f(m_dir / c.sideFile, std::ios::binary | std::ios::trunc);
            f << c.sideBytes;
        }
        ProbeRun r = Probe(sim, std::string("[S]\n") + c.ini, "S");
        EXPECT_EQ(r.iExit, c.want) << c.ini << r.sOut;
        EXPECT_TRUE(Has(r.sOut, c.line)) << c.ini << r.sOut;
        if (c.absent != nullptr) {
            EXPECT_FALSE(Has(r.sOut, c.absent)) << c.ini << r.sOut;
        }
        EXPECT_EQ(Count(File("error.log"), "[BMCPROBE]"), c.want != 0 ? 1u : 0u) << c.ini;
        if (c.want != 0) {
            EXPECT_TRUE(Has(File("error.log"), " R=" + std::to_string(c.want) + "\n")) << c.ini;
        }
        // The first entry of the list is empty, so the valid selector in second place is not saved
        // either. The text is compared as std::string because == on the pointers would compare
        // addresses.
        if (std::string(c.ini) == "SaveLANConfig=,0x301\n") {
            EXPECT_TRUE(File("lan_cfg.dat").empty());
        }
    }
}

// A control file with a line longer than the scanner takes or with a NUL byte ends the run at
// its file step, naming the line: nothing reaches the controller, which ipmitool confirms.
TEST_F(IniRun, MalformedControlFileSendsNothing)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    const std::string users = Ipmitool(sim, {"user", "list", "1"});
    const std::string lan = Ipmitool(sim, {"lan", "print", "1"});
    // Makes sure the state to compare with is a real listing and not the text of a failed ipmitool
    // call.
    ASSERT_TRUE(Has(lan, "IP Address              : ")) << lan;
    // A semicolon and these 2046 characters fill exactly the 2047 that a line may have. In the
    // second case "CommunityString=" takes 16 characters and the shortened fill 2031, again 2047,
    // so the setting behind it starts where a reader that splits long lines would begin a new one.
    const std::string fill(2046, 'x');
    const struct {
        // The texts with a NUL carry their length (39 and 44), as the conversion from a plain
        // literal would stop at the NUL. The last one has it in a comment of a section that is not
        // selected, and the whole file is still refused.
        std::string ini;
        const char* error;
    } cases[] = {
        // The first 2047 characters are a comment; the rest would rename user 3.
        {"[Test]\n;" + fill + "UserName.3=owned\nUserPassword.3=owned\n", ": line 2 is longer than 2047 characters"},
        {"[Test]\nCommunityString=" + fill.substr(15) + "IPAddress=10.6.6.6\n",
         ": line 2 is longer than 2047 characters"},
        {std::string("[Test]\nIPAddress=10.0.0.1\0UserName.2=x\n", 39), ": line 2 holds a NUL byte"},
        {std::string("[Other]\n; a note\0\n[Test]\nIPAddress=10.0.0.2\n", 44), ": line 2 holds a NUL byte"},
    };
    for (const auto& c : cases) {
        remove((m_dir / "error.log").c_str());
        ProbeRun r = Probe(sim, c.ini, "Test");
        EXPECT_EQ(r.iExit, 1) << r.sOut;
        EXPECT_TRUE(Has(r.sOut, std::string("ERROR: ReadINIFile run.ini [Test]") + c.error + "\n")) << r.sOut;
        EXPECT_FALSE(Has(r.sOut, "StartupIPMICommunication")) << r.sOut;
        // No step at all may report success, not even one for a valid line that stands before the
        // bad one.
        EXPECT_FALSE(Has(r.sOut, "OK:")) << r.sOut;
        EXPECT_TRUE(Has(File("error.log"), c.error + std::string(" R=1\n"))) << File("error.log");
        EXPECT_EQ(Ipmitool(sim, {"user", "list", "1"}), users);
        EXPECT_EQ(Ipmitool(sim, {"lan", "print", "1"}), lan);
    }
}

// A CR ends a control-file line as LF and CR LF do: a CR inside an LF file and a
// file of CR line ends both set the two users, as ipmitool confirms.
TEST_F(IniRun, CrEndsAControlFileLine)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    const struct {
        const char* name;
        std::string ini;
        const char* user4;
        // The name that depends on the CR: if a CR did not end the line, "UserName.5=" would
        // become part of the value before it and user 5 would keep its old name.
        const char* user5;
    } cases[] = {
        {"one CR among LF",
         "[Test]\nUserName.4=crfirst\nUserPassword.4=Pw4Secret\rUserName.5=crsecond\nUserPassword.5=Pw5Secret\n",
         "crfirst", "crsecond"},
        {"CR alone",
         "[Test]\rUserName.4=cronly4\rUserPassword.4=Pw4Secret\rUserName.5=cronly5\rUserPassword.5=Pw5Secret\r",
         "cronly4", "cronly5"},
    };
    // The simulator keeps its users between the cases, so each case sets names of its own;
    // otherwise the second could pass on what the first had set.
    for (const auto& c : cases) {
        ProbeRun r = Probe(sim, c.ini, "Test");
        EXPECT_EQ(r.iExit, 0) << c.name << "\n" << r.sOut;
        for (const std::string& line : {"OK:    UserName/Password.4: \"" + std::string(c.user4) + "\"/\"********\"\n",
                                        "OK:    UserName/Password.5: \"" + std::string(c.user5) + "\"/\"********\"\n"})
            EXPECT_TRUE(Has(r.sOut, line)) << c.name << ": " << line << r.sOut;
        const std::string users = Ipmitool(sim, {"user", "list", "1"});
        EXPECT_TRUE(Has(users, c.user4)) << c.name << "\n" << users;
        EXPECT_TRUE(Has(users, c.user5)) << c.name << "\n" << users;
        EXPECT_FALSE(Has(r.sOut, "Pw5Secret")) << r.sOut;
    }
}

// Sensor failures do not end the run: the last code is the result, every failure is logged.
TEST_F(IniRun, SensorChecksAndTheClock)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config(75))) << sim.Log();
    // List positions count from 0, so five commas lead to Voltage5, which no record describes.
    // Temperature3 does not exist either, but is marked weak. No lower temperature limit is given,
    // and it shows as 0.
    ProbeRun r = Probe(sim,
                       "TemperatureUpperLimit=70,,,70\nTemperatureWeak=,,,1\n"
                       "VoltageLowerLimit=,,,,,1\nVoltageUpperLimit=,,,,,2\nSELTime=2\n",
                       nullptr);
    // The temperature fails first with 20, then the voltage with 22; the later code becomes the
    // exit code, while error.log keeps both.
    EXPECT_EQ(r.iExit, 22) << r.sOut;
    for (const char* line : {"OK:    ReadINIFile run.ini []\n", "ERROR: Temperature0 (CPU1 Temp): S=",
                             " Obs=75 Limits=[0,70]\n", "ERROR: Voltage5: Sensor not found\n", "OK:    SELTime Set: "})
        EXPECT_TRUE(Has(r.sOut, line)) << line << "\n" << r.sOut;
    // A weak sensor that is not listed ends its class silently.
    EXPECT_FALSE(Has(r.sOut, "Temperature3")) << r.sOut;
    const std::string log = File("error.log");
    EXPECT_EQ(Count(log, "[BMCPROBE]"), 2u) << log;
    EXPECT_TRUE(Has(log, " R=20\n") && Has(log, " R=22\n")) << log;

    // The SEL clock 30 s behind the host's local clock: past the 20-s bound by
    // more than the second or two the simulator's clock may drift while set.
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The SEL clock is compared as local time, so the UTC offset is added: at one hour east of UTC
    // the value is now + 3600 - 30.
    const unsigned long behind = static_cast<unsigned long>(now + local.tm_gmtoff - 30);
    std::vector<std::string> set = {"raw", "0x0a", "0x49"};
    // Set SEL Time takes the seconds low byte first. 0x12345678 would be sent as 120 86 52 18, the
    // decimal forms of 78h, 56h, 34h and 12h.
    for (int i = 0; i < 4; ++i)
        set.push_back(std::to_string((behind >> (8 * i)) & 0xFF));
    Ipmitool(sim, set);
    r = Probe(sim, "SELTime=1\nIPAddress=10.0.0.9\n", nullptr);
    // Unlike the sensor failures above, a failed clock check ends the run, so the address step
    // after it must not print.
    EXPECT_EQ(r.iExit, 36) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "ERROR: SELTime Check: SEL ")) << r.sOut;
    EXPECT_FALSE(Has(r.sOut, "IPAddress")) << r.sOut;
}

// The maker's settings against the OEM module's configuration space; passwords never shown.
TEST_F(IniRun, OemSettingsAndMaskedPasswords)
{
    const std::string iana = zqtest::IanaDigits(ZQ_MAKER_IANA);
    const std::string write = std::string("2E E0 ") + iana + "02";
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x05, ZQ_MAKER_IANA, 0);
    // Value 1430h of object 0 holds "rmc1" with its closing NUL. The save and restore steps must
    // carry these five bytes through the side file without change.
    c.configSpace = {"1430 0 72 6D 63 31 00"};
    c.oemScript = {"0C 02 * 00 0 11 00", "0C 01 * 00 0"};
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    const std::vector<const char*> secrets = {"UsrPwSecret1", "MailPwSecret2", "CfgPwSecret3"};
    ProbeRun r = Probe(sim,
                       "[Oem]\nUserName.3=oper2\nUserPassword.3=UsrPwSecret1\nOtAuthPassword1=MailPwSecret2\n"
                       "WriteConfigSpace=0x1273,0,CfgPwSecret3\nVumiSaveConfig=0x14300000\nVumiRestoreConfig=1\n"
                       "OtServiceLAN=Shared2\nOtForceHTTPS=maybe\nOtUserRights.5=VideoRedirectionEnabled\n"
                       "OtSMTPPort2=587\n",
                       "Oem", true);
    EXPECT_EQ(r.iExit, 0) << r.sOut;
    for (const char* line :
         {"OK:    UserName/Password.3: \"oper2\"/\"********\"\n", "OK:    WriteConfigSpace=0x1273,0,********\n",
          "OK:    OtAuthPassword1=\"********\"\n", "OK:    VumiSaveConfig: ValueId/ObjIdx=0x14300000\n",
          "OK:    VumiRestoreConfig: ValueId/ObjIdx=0x14300000\n", "OK:    OtServiceLAN=Shared2\n",
          "OK:    OtForceHTTPS=maybe\n", "OK:    OtUserRights.5=VideoRedirectionEnabled\n", "OK:    OtSMTPPort2=587\n"})
        EXPECT_TRUE(Has(r.sOut, line)) << line << "\n" << r.sOut;
    for (const char* s : secrets)
        EXPECT_FALSE(Has(r.sOut, s)) << s;
    std::string journal;
    for (const std::string& l : sim.Journal())
        journal += l + "\n";
    // After the common prefix come object index, value id low byte first, data length and data.
    // OtSMTPPort2=587 gives 01 2414 02 4B02: object 1, value 1424h, two bytes, 024Bh = 587. The
    // object index is one below the number in the setting's name, so OtUserRights.5 writes to
    // object 4.
    for (const std::string& line : std::vector<std::string>{write + "00301405726D633100\n", "0C 01 01CF01\n",
                                                            write + "006619"
                                                                    "0102\n",
                                                            write + "002514"
                                                                    "01FF\n",
                                                            write + "045314"
                                                                    "0100\n",
                                                            write + "045D14"
                                                                    "0100\n",
                                                            write + "045E14"
                                                                    "0101\n",
                                                            write + "045F14"
                                                                    "0100\n",
                                                            write + "012414"
                                                                    "024B02\n"})
        EXPECT_TRUE(Has(journal, line)) << line << journal;
    // Magic, key (object 0, value 1430h), length 5 and the data make 4 + 6 + 5 = 15 bytes. The
    // length is given because the text holds NULs.
    EXPECT_EQ(File("qbcsmctr.dat"), std::string("CF00\x00\x00\x30\x14\x05\x00rmc1\0", 15));

    // A value id that does not read as a number is never sent; the failing password steps log no password.
    const size_t writes = Count(journal, write);
    r = Probe(sim, "[Bad]\nWriteConfigSpace=abc,0,CfgPwSecret3\n", "Bad");
    EXPECT_EQ(r.iExit, 78) << r.sOut;
    EXPECT_TRUE(Has(r.sOut, "ERROR: WriteConfigSpace=abc,0,CfgPwSecret3\n")) << r.sOut;
    journal.clear();
    for (const std::string& l : sim.Journal())
        journal += l + "\n";
    EXPECT_EQ(Count(journal, write), writes);
}

// Both passwords contain "Secret", so one search covers them, in the debug output as well as in
// the log. The log is read after the loop and holds the entries of both runs, each with its own
// code.
TEST_F(IniRun, FailedPasswordStepsLogNoPassword)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config())) << sim.Log();
    // Not one of the maker's controllers: the configuration-space writes fail.
    for (const char* ini : {"OtAuthPassword2=MailPwSecret2\n", "WriteConfigSpace=0x1273,1,CfgPwSecret3\n"}) {
        ProbeRun r = Probe(sim, ini, nullptr, true);
        EXPECT_NE(r.iExit, 0) << r.sOut;
        EXPECT_FALSE(Has(r.sOut, "Secret")) << r.sOut;
    }
    const std::string log = File("error.log");
    EXPECT_TRUE(Has(log, "Error=OtAuthPassword2=\"********\" R=71\n")) << log;
    EXPECT_TRUE(Has(log, "Error=WriteConfigSpace=0x1273,1,******** R=78\n")) << log;
    EXPECT_FALSE(Has(log, "Secret")) << log;
}

// The maker's fan test, LEDs and status signals on system id 17;
// the waits are shortened.
TEST_F(IniRun, OemFanTestSignalsAndDisplay)
{
    // Builds one status signal entry from the state and the name, which is padded with spaces to
    // 16 bytes and written in hexadecimal. "FAN2" with state 3 gives 038000, then 46414E32 and
    // twelve times 20. The loop variable is unsigned so that %02X never prints a sign-extended
    // value.
    auto css = [](unsigned char state, const std::string& name) {
        std::string s = "css 07010C";
        char b[8];
        snprintf(b, sizeof(b), "%02X8000", state);
        s += b;
        std::string n = name;
        n.resize(16, ' ');
        for (unsigned char c : n) {
            snprintf(b, sizeof(b), "%02X", c);
            s += b;
        }
        return s;
    };
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x05, ZQ_MAKER_IANA, 0);
    // Signals are numbered in this order: DIMM-1A is 0 with state 0, FAN2 is 1 with state 3. Just
    // the second may be reported, which gives the exit code 54.
    c.standard = {"fantest 02 03", css(0x00, "DIMM-1A"), css(0x03, "FAN2")};
    c.configSpace = {"2405 00 00"};
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    // Probe() always passes kEnv, so this test starts the program itself with the time library
    // preloaded. The sanitizer option copied from kEnv is what lets an instrumented program start
    // with it.
    std::vector<std::string> env = kEnv;
    env.push_back("ZQ_TIMEWARP=100");
    env.push_back("LD_PRELOAD=" TIMEWARP_SO);
    {
        std::ofstream f(m_dir / "run.ini");
        f << "OEMFanTest=1\nSetServiceLED=2\nVumiSignals=2\n";
    }
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.sDir = m_dir.Path();
    o.env = env;
    o.iTimeoutSeconds = 120;
    auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-INI=run.ini"}, o);
    EXPECT_EQ(r.iExit, 54) << r.sOutput;
    for (const char* line : {"       Execute Fan Test ...\nOK:    OEMFanTest=1\n", "OK:    SetServiceLED=2\n",
                             "ERROR: VumiSignals=2: Signal=1=FAN2 "})
        EXPECT_TRUE(Has(r.sOutput, line)) << line << "\n" << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "Signal=0=")) << r.sOutput;
    std::string journal;
    for (const std::string& l : sim.Journal())
        journal += l + "\n";
    // The manufacturer id goes low byte first. The line takes 15 characters and its closing NUL,
    // which fits the buffer. The request must appear exactly once in the journal, so the test is
    // not started a second time while the program waits for it.
    char start[24];
    snprintf(start, sizeof(start), "2E 03 %02X%02X%02X10\n", ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF,
             (ZQ_MAKER_IANA >> 16) & 0xFF);
    EXPECT_EQ(Count(journal, start), 1u) << journal;
    EXPECT_EQ(Count(File("error.log"), "[BMCPROBE]"), 1u);
}
