// The blade-chassis command family against scripted NetFn 30h answers of ipmi_sim with the
// OEM module, on blade system ids 4, 5 and 12, and its record texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"

namespace {
// Runs the chassis commands end to end: a test scripts the simulator's answers, opens a LAN
// session to it and compares the decoded records, the requests sent and the printed texts. Open
// must come first, because it starts the simulator and then connects the global IpmiInterface and
// IpmiComm to it. A mark taken just before a call lets Sent list what that call put on the wire.
// Captured collects what a record prints to stdout, Written what it writes to a FILE. The text
// test needs no session and sets the system id by hand.
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::TextDigits;
const unsigned kChassisMaker = 7244;

// A chassis controller: system id 4 (device 00h), 5 (device 01h or 02h) of the chassis maker,
// or 12 (device 32h of the maker).
zqtest::IpmiSimConfig Config(unsigned sysId, std::vector<std::string> script, unsigned device = 0)
{
    // The maker and the device id together lead to the system id, so ids 4 and 5 share one maker
    // and differ by device.
    const unsigned maker = sysId == 12 ? ZQ_MAKER_IANA : kChassisMaker;
    // Device 0 asks for the default of the system id. That clashes with nothing, because the
    // default for id 4 is 00h itself.
    if (device == 0)
        device = sysId == 4 ? 0x00 : sysId == 5 ? 0x01 : 0x32;
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(device, maker, 0);
    c.oemScript = script;
    return c;
}

// Fixture that owns the simulator of one test, while the session and the system id live in globals
// shared by the whole test program.
class Blade : public ::testing::Test {
protected:
    // Without this the next test would start with the session and system id of the previous one.
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
    }
    zqtest::IpmiSim sim;
    // The simulator has to be running before its address can be used, and an earlier session is
    // released before the new one is set up. The last check proves that the scripted device was
    // recognised as the expected system; otherwise the blade calls would take another branch or
    // refuse.
    void Open(const zqtest::IpmiSimConfig& c, unsigned short sysId)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        ASSERT_EQ(IpmiComm.Startup(), 0);
        ASSERT_EQ(IpmiComm.m_wSysId, sysId);
    }
    // NetFn 30h requests since the mark, as "<cmd> <data>".
    std::vector<std::string> Sent(size_t mark) const
    {
        // A journal entry starts with its NetFn, so 30 18 becomes 18 in the result. Requests on
        // other NetFns, such as the 2Eh port queries, are left out.
        std::vector<std::string> out;
        const auto j = sim.Journal();
        for (size_t i = mark; i < j.size(); ++i)
            if (j[i].compare(0, 3, "30 ") == 0)
                out.push_back(j[i].substr(3));
        return out;
    }
    // The journal's present length is the index of the next request, so it must be taken after
    // Open, which sends requests of its own.
    size_t Mark() const { return sim.Journal().size(); }
};

// Captures of stdout cannot be nested, so f must not start one itself.
template <class F>
std::string Captured(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The stream's buffer and size are final after fclose, so the string is built after it. The buffer
// belongs to the caller and has to be freed here.
template <class F>
std::string Written(F write)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    write(f);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

template <class R>
std::string Report(const R& record)
{
    return Written([&](FILE* f) { record.SCD(f); });
}

// The switch record writes one blade at a time, so its SCD needs the blade number as well.
std::string Report2(const BLADE_COMM_SWITCH_BLADE_INFO& record, unsigned short blade)
{
    return Written([&](FILE* f) { record.SCD(f, blade); });
}

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }
}  // namespace

TEST_F(Blade, ServerBladeOnSysId4ReversesMacs)
{
    // One count byte and four addresses of 6 bytes make 25. The count says 2, so the last two
    // addresses must not show up in the results.
    Bytes macs(25, 0);
    macs[0] = 2;
    // Address k runs upward from 10h * (k + 1): the first is 10 to 15, the second 20 to 25. Rising
    // bytes make the reversal visible, as the first must come out as 15:14:13:12:11:10.
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned j = 0; j < 6; ++j)
            macs[1 + 6 * k + j] = static_cast<unsigned char>(0x10 * (k + 1) + j);
    Open(Config(4, {"30 18 * 00 0 07", "30 17 * 00 0 " + Digits(macs)}), 4);
    BLADE_COMM_SERVER_BLADE_INFO info;
    const size_t mark = Mark();
    ASSERT_EQ(IpmiComm.BladeGetServerBladeInfo(&info), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"18", "17"})) << "no D6h for two NICs, no versions";
    EXPECT_EQ(info.wCPUBladeID, 7);
    EXPECT_EQ(info.wNICCount, 2);
    EXPECT_EQ(Bytes(info.abNICMAC[0], info.abNICMAC[0] + 6), (Bytes{0x15, 0x14, 0x13, 0x12, 0x11, 0x10}));
    EXPECT_EQ(info.NICStatus(0), 0) << "no NIC information on this system";
    EXPECT_EQ(Report(info),
              "  CPUBladeID=7\n  NIC1MACAddress=15:14:13:12:11:10\n  NIC2MACAddress=25:24:23:22:21:20\n\n");
    const std::string dump = Captured([&] { info.Dump(); });
    EXPECT_TRUE(Has(dump, "WyServerBladeInfo:\n\n  CPU Blade ID: 7\n\n")) << dump;
    // The 32 blanks are the columns for state and type, which this system does not deliver.
    EXPECT_TRUE(Has(dump, "    1" + std::string(32, ' ') + "15:14:13:12:11:10\n"))
        << "state and type unknown: " << dump;
}

TEST_F(Blade, ServerBladeOnSysId12FromLanPortsAndVersions)
{
    // The answer behind the IANA number (which the module puts first): count, info, MAC.
    auto port = [](unsigned char p, unsigned char count, unsigned char info, size_t length) {
        // The length counts the 3 IANA bytes too. For 11 the 8 bytes stay whole; for 10 one is cut
        // off, and with it the last byte of the address.
        Bytes b = {count, info, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, static_cast<unsigned char>(p)};
        b.resize(length - 3);
        return Digits(b);
    };
    // Each port and version has its own script line, because the request data carries the port
    // number or the index of the version. The last line refuses the second peripheral version with
    // C0h to end the version loop.
    Open(Config(12, {"30 18 * 00 0 03", "2e f1 3401 00 0 " + port(1, 3, 0x80, 11),
                     "2e f1 3402 00 0 " + port(2, 3, 0x00, 11), "2e f1 3403 00 0 " + port(3, 3, 0x90, 10),
                     "30 90 0000 00 0 " + TextDigits("OPROM\"1"), "30 90 0001 00 0 " + TextDigits("PDFW"),
                     "30 90 0100 00 0 " + TextDigits("M1"), "30 90 0101 c0 0"}),
         12);
    BLADE_COMM_SERVER_BLADE_INFO info;
    const size_t mark = Mark();
    ASSERT_EQ(IpmiComm.BladeGetServerBladeInfo(&info), 0);
    EXPECT_EQ(info.wNICCount, 3);
    EXPECT_EQ(info.abNICInfo[0], 0x80);
    EXPECT_EQ(info.abNICInfo[2], 0xFF) << "a 10-byte answer ends the loop";
    EXPECT_STREQ(info.sNICStatus(0), "Enabled");
    EXPECT_STREQ(info.sNICStatus(1), "Disabled");
    // The double quote in the scripted text comes back as an underscore, so it cannot end the
    // quoted value in the report early.
    EXPECT_STREQ(info.aszOptionROMBIOSVersion[0], "OPROM_1") << "cleaned";
    EXPECT_STREQ(info.aszPeripheralDeviceFirmwareVersion[0], "PDFW");
    EXPECT_STREQ(info.aszOptionROMBIOSVersion[1], "M1");
    EXPECT_STREQ(info.aszPeripheralDeviceFirmwareVersion[1], "") << "C0h: the version loop stops";
    // Three version requests are answered and the refused fourth is tried 10 times, which gives
    // 13. A further version query after the refusal would raise the number.
    size_t versions = 0;
    for (const std::string& s : Sent(mark))
        versions += s.compare(0, 3, "90 ") == 0;
    EXPECT_EQ(versions, 3u + 10) << "C0h is retried by the command layer, then nothing more";
    // The third port still gets its line, with the FF bytes of an address that was not read, while
    // the empty second peripheral version gets no line at all.
    EXPECT_EQ(Report(info), "  CPUBladeID=3\n  NIC1MACAddress=A0:B0:C0:D0:E0:01\n  NIC2MACAddress=A0:B0:C0:D0:E0:02\n"
                            "  NIC3MACAddress=FF:FF:FF:FF:FF:FF\n  OptionROMBIOSVersion.0=\"OPROM_1\"\n"
                            "  PeripheralDeviceFirmwareVersion.0=\"PDFW\"\n  OptionROMBIOSVersion.1=\"M1\"\n\n");
}

TEST_F(Blade, ManagementBladesControlsAndTime)
{
    // The device id is left at its default 01h, which selects the older control commands. Commands
    // without a script line are answered with C1h, and several checks below count on that.
    Open(Config(5, {"30 80 * 00 0 0a000001",
                    "30 e1 * c1 0",
                    "30 81 * 00 0 ffffff00",
                    "30 e3 * 00 0 0000ffff0000",
                    "30 82 * 00 0 0a0000fe",
                    "30 83 * 00 0 " + TextDigits("http://mmb"),
                    "30 84 00 00 0 00",
                    "30 84 01 00 0 01",
                    "30 85 * 00 0 " + TextDigits("MMB-1"),
                    "30 86 * 00 0 " + TextDigits("4.10"),
                    "30 87 * 00 0 020304050607",
                    "30 f0 00 00 0 000000000000",
                    "30 f0 01 c1 0",
                    "30 00 * 00 0 3412",
                    "30 02 * 00 0 01",
                    "30 04 * 00 0 02",
                    "30 06 * 00 0 03",
                    "30 08 * 00 0 0c",
                    "30 0a * 00 0 05",
                    "30 10 * 00 0 7856",
                    "30 14 * 00 0 01",
                    "30 c1 * 00 0 78563412",
                    "30 c3 * 00 0 88776655"}),
         5);
    BLADE_COMM_MANAGEMENT_BLADE_INFO m;
    ASSERT_EQ(IpmiComm.BladeGetManagementBladeInfo(&m), 0);
    // One refused query does not fail the whole call: its field reads as zero and the later fields
    // are still filled.
    EXPECT_EQ(Bytes(m.abServiceIP, m.abServiceIP + 4), Bytes(4, 0)) << "E1h failed";
    EXPECT_EQ(Bytes(m.abServiceNetmask, m.abServiceNetmask + 4), (Bytes{0xFF, 0xFF, 0, 0}));
    EXPECT_STREQ(m.szAdministrativeURL, "http://mmb");
    const std::string dump = Captured([&] { m.Dump(); });
    EXPECT_TRUE(Has(dump, "  0 Ok         MMB-1                4.10                 02:03:04:05:06:07\n"))
        << "a zero second address is not shown: " << dump;
    // The second blade reports status 01h, so its row ends after the status text.
    EXPECT_TRUE(Has(dump, "  1 NotPresent\n\n")) << dump;
    EXPECT_EQ(Report(m),
              "  ManagementBlade0Status=Ok\n  ManagementBlade0Designation=\"MMB-1\"\n"
              "  ManagementBlade0FirmwareVersion=\"4.10\"\n  ManagementBlade0PhysicalAddress0=02:03:04:05:06:07\n"
              "  ManagementBlade1Status=NotPresent\n\n");

    BLADE_COMM_SM_CTRL ctrl;
    ASSERT_EQ(IpmiComm.BladeGetSmCtrl(&ctrl), 0) << "the older form on device 01h";
    // Words arrive low byte first: 34 12 is 1234h, and 78 56 further down is 5678h.
    EXPECT_EQ(ctrl.awValue[0], 0x1234);
    // The scripted byte is 0Ch, binary 1100, and its low 3 bits are 100, which is 4.
    EXPECT_EQ(ctrl.awValue[4], 4) << "low 3 bits";
    EXPECT_EQ(ctrl.awValue[6], 0x5678);
    size_t mark = Mark();
    ctrl.awValue[7] = 0;
    // Completion codes come back with 100h added, so C1h is seen as 1C1h. The first failing write
    // ends the call, which is why a single request is in the journal.
    EXPECT_EQ(IpmiComm.BladeSetSmCtrl(&ctrl), 0xC1 + 0x100) << "no line for 01h";
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"01 3412"}));

    unsigned long local = 0, gmt = 0;
    ASSERT_EQ(IpmiComm.BladeGetSystemTime(&local, &gmt), 0);
    // Four bytes, low byte first: 78 56 34 12 gives 12345678h.
    EXPECT_EQ(local, 0x12345678u);
    EXPECT_EQ(gmt, 0x55667788u);
    mark = Mark();
    EXPECT_EQ(IpmiComm.BladeSetSystemTime(1, 2), 0x1C1);
    // C0 is the command byte here, not a completion code. The local time 1 goes out as 01 00 00
    // 00; after the refusal the GMT value 2 is not sent.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"C0 01000000"}));
    const unsigned char a[4] = {10, 0, 0, 9};
    EXPECT_EQ(IpmiComm.BladeSetAgentIPSettings(a, a, a), 0x1C1);
}

TEST_F(Blade, EnvironmentSwitchesAndCabinet)
{
    // The data column holds the index of the unit, fan, sensor or blade. CBh stands for an absent
    // item, while C1h or a missing line leaves the item unread.
    Open(Config(12, {"30 88 * 00 0 01",
                     "30 89 * 00 0 02",
                     "30 8a 00 00 0 00",
                     "30 8a 01 cb 0",
                     "30 8a 02 c1 0",
                     "30 f1 00 00 0 " + TextDigits("1.2a"),
                     "30 f1 01 00 0 " + TextDigits("9.9"),
                     "30 8b 00 00 0 05",
                     "30 8b 01 00 0 02",
                     "30 8b 02 cb 0",
                     "30 8c 00 00 0 " + TextDigits("FAN-A"),
                     "30 8e 01 00 0 e803",
                     "30 91 00 00 0 01",
                     "30 91 01 cb 0",
                     "30 92 00 00 0 " + TextDigits("Ambient"),
                     "30 95 00 00 0 19",
                     "30 93 00 00 0 28",
                     "30 94 00 00 0 32",
                     "30 9a 00 00 0 00",
                     "30 9a 01 cb 0",
                     "30 99 00 00 0 " + TextDigits("SWITCH-0"),
                     "30 f2 00 00 0 000000000000"}),
         12);
    BLADE_COMM_SYSTEM_POWERSUPPLY_INFO ps;
    ASSERT_EQ(IpmiComm.BladeGetSystemPowerSupplyInfo(&ps), 0);
    // The number of units is fixed at 6, however few of them answer; the fans, sensors and switch
    // blades below behave alike with 48, 24 and 8.
    EXPECT_EQ(ps.wUnits, 6);
    EXPECT_EQ(ps.awUnitStatus[1], 1) << "CBh: NotPresent";
    EXPECT_EQ(ps.awUnitStatus[3], 0xFFFF);
    const std::string psDump = Captured([&] { ps.Dump(); });
    EXPECT_TRUE(Has(psDump, "  Status:     Degraded\n  Redundancy: 2\n\n")) << psDump;
    // The rows count from 1 and the script from 0. The script also offers version 9.9 for the
    // second unit, but a unit that is not present shows none.
    EXPECT_TRUE(Has(psDump, "     1 Ok         1.2a\n     2 NotPresent\n     3 N/A       \n")) << psDump;
    EXPECT_TRUE(
        Has(Report(ps), "  WyPowerSupplyUnit1FirmwareVersion=\"1.2a\"\n  WyPowerSupplyUnit2Status=NotPresent\n"));

    BLADE_COMM_SYSTEM_FAN_INFO fans;
    ASSERT_EQ(IpmiComm.BladeGetSystemFanInfo(&fans), 0);
    EXPECT_EQ(fans.wFans, 48);
    // CBh has no common value: it becomes 1 for a power supply, 6 for a fan and 5 for a
    // temperature sensor, each matching that record's own status texts.
    EXPECT_EQ(fans.awStatus[2], 6) << "CBh: NotPresent";
    const std::string fanReport = Report(fans);
    EXPECT_TRUE(Has(fanReport, "  WyFanName.0=\"FAN-A\"\n    WyFanStatus.0=NotManageable\n  WyFanName.1="))
        << fanReport;
    // The speed bytes E8 03 are 03E8h, which is 1000.
    EXPECT_TRUE(Has(fanReport, "    WyFanStatus.1=Failed\n    WyFanSpeed.1=1000\n    WyFanSpeedMax.1=0,0\n"))
        << fanReport;

    BLADE_COMM_SYSTEM_TEMPERATURE_INFO temps;
    ASSERT_EQ(IpmiComm.BladeGetSystemTemperatureInfo(&temps), 0);
    EXPECT_EQ(temps.wSensors, 24);
    // Reading and limits come from three commands: 19h is 25, 28h is 40 and 32h is 50. Distinct
    // values would expose swapped columns.
    EXPECT_TRUE(
        Has(Captured([&] { temps.Dump(); }), "   0 Ambient              Ok                25      40      50\n"));
    EXPECT_EQ(temps.awStatus[1], 5) << "CBh: NotAvailable";

    BLADE_COMM_SWITCH_BLADE_INFO sw;
    ASSERT_EQ(IpmiComm.BladeGetSwitchBladeInfo(&sw), 0);
    EXPECT_EQ(sw.wBlades, 8);
    const std::string swDump = Captured([&] { sw.Dump(); });
    EXPECT_TRUE(Has(swDump, "   1 NotPresent\n")) << swDump;
    // The dump stops after the status of an absent blade, but the report keeps the name key with
    // an empty value.
    EXPECT_TRUE(Has(Report2(sw, 1), "  SwitchBlade1Status=NotPresent\n  SwitchBlade1Name=\"\"\n"))
        << "all keys in the report";

    BLADE_COMM_SYSTEM_CHASSIS_INFO chassis;
    EXPECT_EQ(IpmiComm.BladeGetSystemChassisInfo(&chassis), 0x7005) << "ids 4, 5, 7, 9, 11 only";
    BLADE_COMM_KVM_BLADE_INFO kvm;
    EXPECT_EQ(IpmiComm.BladeGetKVMBladeInfo(&kvm), 0x7005);
    // 1C1h shows that the request reached the simulator, unlike the 7005h above, which carries no
    // completion code.
    EXPECT_EQ(IpmiComm.BladeEnableFanTest(), 0x1C1) << "sent, no script line";
}

TEST(BladeText, StatusTextsAndSensorAdditions)
{
    EXPECT_STREQ(BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::sSystemPowerSupplyStatus(3), "?");
    EXPECT_STREQ(BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::sPowerSupplyUnitStatus(5), "Dummy");
    EXPECT_STREQ(BLADE_COMM_SYSTEM_FAN_INFO::sSystemFanStatus(0xFFFF), "N/A");
    EXPECT_STREQ(BLADE_COMM_SYSTEM_FAN_INFO::sSystemFanStatus(7), "?");
    EXPECT_STREQ(BLADE_COMM_SYSTEM_TEMPERATURE_INFO::sSystemTemperatureSensorStatus(3), "Warning");
    EXPECT_STREQ(BLADE_COMM_SYSTEM_CHASSIS_INFO::sSystemChassisIntrusionStatus(1), "Close");
    EXPECT_STREQ(BLADE_COMM_SWITCH_BLADE_INFO::sSwitchBladeStatus(5), "Present");
    EXPECT_STREQ(BLADE_COMM_MANAGEMENT_BLADE_INFO::sManagementBladeStatus(5), "?");
    // Masking 06h with 3 leaves 2, the value for an open door on a floorstand cabinet.
    EXPECT_STREQ(BLADE_COMM_UBMC_INFO::sCabinetStatus(0x06 & 3), "Floorstand/DoorOpen");
    EXPECT_STREQ(BLADE_COMM_UBMC_INFO::sCabinetStatus(1), "Rack");
    EXPECT_STREQ(BLADE_COMM_SERVER_BLADE_INFO::sDevice(4), "MezzanineCard-4");
    BLADE_COMM_SERVER_BLADE_INFO nic;
    // 91h gives N/A as status, where the session test above gets Enabled for 80h and Disabled for
    // 00h.
    nic.abNICInfo[0] = 0x91, nic.abNICInfo[1] = 0x04;
    EXPECT_STREQ(nic.sNICStatus(0), "N/A");
    EXPECT_STREQ(nic.sNICType(1), "No LAN Mezzanine Card");
    // Index 12 lies outside the record's ports and must yield the question mark instead of reading
    // past the array.
    EXPECT_STREQ(nic.sNICType(12), "?");
    BLADE_COMM_KVM_BLADE_INFO kvm;
    strcpy(kvm.szName, "KVM");
    EXPECT_EQ(Report(kvm), "  KVMBlade=\"KVM\"\n") << "no MAC when it was not read";

    // One row holds the sensor type, three event data bytes, the text before the call and the text
    // expected after it. Some events append to the text and others replace it; the row with 70h
    // must leave it alone. In the NMI row the last byte 1Bh is binary 00011 011, so device 3 and
    // function 3, and the byte before it is bus 2.
    struct Case {
        unsigned short type;
        unsigned char d1, d2, d3;
        const char* start;
        const char* want;
    } const kCases[] = {
        {0x0C, 0xA0, 3, 0x13, "Mem", "Mem-3Errors/DIMM2Row3"},
        {0x0C, 0xB1, 0x93, 0, "Mem", "Mem-MemoryExtensionBoard1/Row3"},
        {0x0C, 0xB0, 0x05, 0, "Mem", "Mem-Motherboard/Row5"},
        {0x0F, 0xA0, 0x55, 0, "X", "POSTError-Code=0x55"},
        {0x0F, 0xA0, 0x70, 9, "X", "X"},
        {0x0F, 0xA0, 0x98, 6, "X", "POSTError-BootOptionFail-AddInPCILAN2"},
        {0x0F, 0xA0, 0xC3, 3, "X", "POSTError-PCIDeviceError-OnBoard"},
        {0x0F, 0xE0, 0, 0x3F, "X", "MemoryMirrorNotAvailable"},
        {0x0F, 0xE2, 2, 3, "Disk", "Disk-SAS HDD inhibits power on"},
        {0x13, 0xA5, 2, 0x1B, "NMI", "NMI-Bus2Dev3Fct3"},
        {0xC0, 0, 3, 0, "X", "FSBError"},
    };
    IpmiComm.m_wSysId = 12;
    for (const Case& c : kCases) {
        // The ordinary status text is built first and then overwritten in place, so each row
        // starts from its own known text and not from the result of the row before.
        char* text = IpmiComm.sSensorStatus(0x01, 0, 0x01, 0x8010, 0, 0, 0);
        ASSERT_NE(text, nullptr);
        strcpy(IpmiComm.m_pszStatusText, c.start);
        EXPECT_EQ(IpmiComm.BladeSensorStatus(c.type, 0, 0, c.d1, c.d2, c.d3), 0);
        EXPECT_STREQ(IpmiComm.m_pszStatusText, c.want) << c.want;
    }
    // Id 17 is not a blade system: the return value 1 means nothing was added, and the text has to
    // survive untouched. The text buffer is the one left by the loop above.
    IpmiComm.m_wSysId = 17;
    strcpy(IpmiComm.m_pszStatusText, "Keep");
    EXPECT_EQ(IpmiComm.BladeSensorStatus(0xC0, 0, 0, 0, 0, 0), 1);
    EXPECT_STREQ(IpmiComm.m_pszStatusText, "Keep");
    BLADE_COMM_SYSTEM_FAN_INFO fans;
    BLADE_COMM_SERVER_BLADE_INFO server;
    BLADE_COMM_SM_CTRL ctrl;
    EXPECT_EQ(IpmiComm.BladeGetSystemFanInfo(&fans), 0x7005) << "no request on a system of another kind";
    EXPECT_EQ(IpmiComm.BladeGetServerBladeInfo(&server), 0x7005);
    // Id 12 passes for a blade system elsewhere, but the control values are refused on it.
    IpmiComm.m_wSysId = 12;
    EXPECT_EQ(IpmiComm.BladeGetSmCtrl(&ctrl), 0x7005) << "ids 4 and 5 only";
    // This test has no fixture and so no TearDown; the global id must be cleared by hand for the
    // tests that follow.
    IpmiComm.m_wSysId = 0;
}

TEST_F(Blade, NewerControlFormKeepsTheUndefinedBytes)
{
    // Device 02h selects the newer control form, where 68h and 6Ah deliver what 00h, 02h and 04h
    // do in the older one. The filler bytes AA, BB and CC to 11 are there to be recognised again
    // in the write.
    Open(Config(5,
                {"30 68 * 00 0 f5aabb3412ccddeeff11", "30 6a * 00 0 0177", "30 06 * 00 0 03", "30 08 * 00 0 04",
                 "30 0a * 00 0 05", "30 10 * 00 0 0600", "30 14 * 00 0 00", "30 69 * 00 0", "30 6b * 00 0",
                 "30 07 * 00 0", "30 09 * 00 0", "30 0b * 00 0", "30 11 * 00 0", "30 16 * 00 0"},
                0x02),
         5);
    BLADE_COMM_SM_CTRL ctrl;
    ASSERT_EQ(IpmiComm.BladeGetSmCtrl(&ctrl), 0);
    // The value sits in bytes 3 and 4 of the 68h answer, 34 12. Value 2 comes from the low bits of
    // byte 0, where F5h gives 5.
    EXPECT_EQ(ctrl.awValue[0], 0x1234);
    EXPECT_EQ(ctrl.awValue[1], 1);
    EXPECT_EQ(ctrl.awValue[2], 5);
    ctrl.awValue[0] = 0xBEEF, ctrl.awValue[1] = 0, ctrl.awValue[2] = 2;
    const size_t mark = Mark();
    ASSERT_EQ(IpmiComm.BladeSetSmCtrl(&ctrl), 0);
    const auto sent = Sent(mark);
    // The entries at 1 and 3 are indexed below, so the test has to stop here if fewer requests
    // were sent.
    ASSERT_GE(sent.size(), 5u);
    // F5h becomes F2h: the value changes from 5 to 2 and the upper half F stays. BEEFh goes out as
    // EF BE.
    EXPECT_EQ(sent[1], "69 90F2AABBEFBECCDDEEFF11") << "value 0 in bytes 3-4, value 2 in byte 0, the rest kept";
    // Value 1 was set to 0, while the 77h that followed it in the 6Ah answer is sent back
    // unchanged.
    EXPECT_EQ(sent[3], "6B 020077");
    // The last value is 0, and that choice is sent as the bare command 16h without data.
    EXPECT_EQ(sent.back(), "16") << "value 7 of 0";
}
