// Device identity, basic commands and the OEM form against ipmi_sim with the OEM module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"
#include "ZqRegex.h"

namespace {
using zqtest::Hex;

// Low byte first, as the number appears in the OEM requests: 7244 (1C4Ch) becomes 4C1C00.
std::string IanaHex()
{
    // Six digits and the final zero fit; the masks keep each part at two digits.
    char sz[8];
    const uint32_t i = BmcMakerIana();
    snprintf(sz, sizeof(sz), "%02X%02X%02X", i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF);
    return sz;
}

// ipmi_sim with one BMC of the given identity and the OEM module.
zqtest::IpmiSimConfig Controller(uint32_t manufacturer, unsigned device, unsigned product)
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    // The controller has to be added before it can be enabled. Its revision byte 23h is what the
    // comparison with ipmitool later reduces to 3.
    c.commands = {"mc_setbmc 0x20",
                  "mc_add 0x20 " + Hex(device) + " no-device-sdrs 0x23 2 0x41 0x9f " + Hex(manufacturer) + " " +
                      Hex(product),
                  "mc_enable 0x20"};
    return c;
}

// The simulators are local to the tests, so each test calls Close itself. TearDown then finds the
// session already released, unless an ASSERT ended the test early.
class Identity : public ::testing::Test {
protected:
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    // Opens the session and takes the identity as the session start does.
    void Open(zqtest::IpmiSim& sim, const zqtest::IpmiSimConfig& c)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        // The system id is worked out from these answer bytes, so the read must come first. Later
        // calls choose their behaviour by m_wSysId.
        ASSERT_EQ(IpmiComm.GetDeviceID(0x20, &IpmiComm.m_DeviceId), 0);
        IpmiComm.m_wSysId = IpmiComm.m_DeviceId.SysId();
    }
    // The session goes first, while the simulator can still answer the closing request.
    void Close(zqtest::IpmiSim& sim)
    {
        IpmiInterface.ReleaseInterfaceLAN();
        sim.Stop();
    }
};
}  // namespace

TEST_F(Identity, EverySystemIdReadsBackOverLan)
{
    const uint32_t maker = BmcMakerIana();
    // Some devices are told apart only by product: the maker's device 0Eh gives 20, 21 or 22 for
    // products 1, 2 and 3. The last row is an unlisted device and must give 0.
    struct Row {
        uint32_t manufacturer;
        unsigned device, product;
        unsigned short want;
    } rows[] = {
        {1050, 0x01, 0, 1},      {1050, 0x20, 0, 2},      {11161, 0x20, 2, 3},      {7244, 0x00, 0, 4},
        {7244, 0x01, 0, 5},      {maker, 0x00, 0x100, 6}, {maker, 0x00, 0x104, 7},  {maker, 0x01, 0x200, 8},
        {maker, 0x31, 0x200, 9}, {maker, 0x02, 0, 10},    {maker, 0x32, 0x264, 11}, {maker, 0x32, 0x200, 12},
        {maker, 0x03, 0, 13},    {maker, 0x33, 0, 14},    {maker, 0x04, 0, 15},     {maker, 0x34, 0, 16},
        {maker, 0x05, 0, 17},    {maker, 0x06, 0, 18},    {maker, 0x20, 0, 19},     {maker, 0x0E, 1, 20},
        {maker, 0x0E, 2, 21},    {maker, 0x0E, 3, 22},    {7244, 0x20, 0, 23},      {maker, 0x07, 0, 0},
    };
    for (const Row& r : rows) {
        // The identity is fixed when the simulator starts, so each row needs its own.
        zqtest::IpmiSim sim;
        Open(sim, Controller(r.manufacturer, r.device, r.product));
        EXPECT_EQ(IpmiComm.m_wSysId, r.want) << r.manufacturer << " " << Hex(r.device) << " " << Hex(r.product);
        Close(sim);
    }
}

TEST_F(Identity, FieldsEqualIpmitoolMcInfo)
{
    zqtest::IpmiSim sim;
    Open(sim, Controller(BmcMakerIana(), 0x04, 0x0321));
    const IPMI_DEVICE_ID& id = IpmiComm.m_DeviceId;
    // ipmitool opens a second session next to the one already open and serves as an independent
    // reading of the same answer.
    auto r =
        zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "mc", "info"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    // Takes the first word after the colon, so a hex form printed behind the decimal number is
    // left out. A missing field gives an empty string, which fails the comparison.
    auto field = [&](const char* name) {
        zqtest::RegexCaptures m;
        zqtest::Regex re(std::string(name) + R"(\s*: (\S+))");
        return zqtest::RegexSearch(r.sOutput, m, re) ? m[1].str() : std::string();
    };
    EXPECT_EQ(field("Device ID"), std::to_string(id.DeviceId()));
    EXPECT_EQ(field("Firmware Revision"), id.sFirmwareRevision());
    EXPECT_EQ(field("Manufacturer ID"), std::to_string(id.ManufacturerId()));
    EXPECT_EQ(field("Product ID"), std::to_string(id.ProductId()));
    // Only the low four bits are the revision: 23h gives 3.
    EXPECT_EQ(field("Device Revision"), std::to_string(id.m_ab[1] & 0x0F));
    testing::internal::CaptureStdout();
    id.Dump(0x20);
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("  ProductID               0x0321\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(Gen5-Server)"), std::string::npos) << dump;
    Close(sim);
}

TEST_F(Identity, GuidsPowerOnHoursAndAcpi)
{
    zqtest::IpmiSimConfig c = Controller(BmcMakerIana(), 0x04, 0);
    // The power-on counter is one minute per count, then the count low byte first: DC 05 00 00 is
    // 05DCh = 1500.
    c.standard = {"guid 0f0e0d0c0b0a09080706050403020100", "poh 01 dc050000", "acpi 05 03"};
    c.configSpace = {"1b50 0 01"};
    zqtest::IpmiSim sim;
    Open(sim, c);

    IPMI_GUID device;
    IpmiComm.GetDeviceGUID(&device);
    EXPECT_STREQ(device.sGuid(), "03020100-0504-0706-0809-0A0B0C0D0E0F") << "the module's Get Device GUID answers";

    // The system GUID bytes as ipmitool reads them (it prints them last byte first),
    // reversed on this system id because 1B50h is set, as they come on id 13.
    auto r =
        zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "mc", "guid"});
    zqtest::RegexCaptures m;
    ASSERT_TRUE(zqtest::RegexSearch(r.sOutput, m, zqtest::Regex(R"(System GUID\s*: ([0-9a-f-]+))"))) << r.sOutput;
    std::string hex = m[1];
    hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
    // The loop below cuts out 16 pairs of digits and needs exactly this length.
    ASSERT_EQ(hex.size(), 32u);
    unsigned char raw[16];
    // ipmitool prints the last byte first, so the first pair goes to raw[15]; this restores the
    // order of the answer.
    for (int i = 0; i < 16; ++i)
        raw[15 - i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    IPMI_GUID system;
    ASSERT_EQ(IpmiComm.GetSystemGUID(&system), 0);
    // GetSystemGUID has already reversed the bytes on this system id; turning them back must give
    // the raw answer again.
    std::reverse(system.m_ab, system.m_ab + 16);
    EXPECT_EQ(memcmp(system.m_ab, raw, 16), 0);
    // On id 13 the bytes stay as received, so the same answer is compared without turning it.
    IpmiComm.m_wSysId = 13;
    IPMI_GUID plain;
    ASSERT_EQ(IpmiComm.GetSystemGUID(&plain), 0);
    EXPECT_EQ(memcmp(plain.m_ab, raw, 16), 0);
    IpmiComm.m_wSysId = 15;

    unsigned long minutes = 0;
    ASSERT_EQ(IpmiComm.GetPOHCounter(&minutes), 0);
    EXPECT_EQ(minutes, 1500ul);
    // 1500 minutes are 25 hours.
    EXPECT_STREQ(CIPMI_COMM::sPOHCounter(minutes), "1 Days 1 Hours");

    unsigned short sys = 0, dev = 0;
    ASSERT_EQ(IpmiComm.GetACPIPowerState(&sys, &dev), 0);
    EXPECT_EQ(sys, 5);
    EXPECT_EQ(dev, 3);
    // Bit 7 marks a state to be set. 80h + 2Ah changes the system state to 2Ah, while 7Fh has the
    // bit clear and leaves the device state at 3.
    IpmiComm.SetACPIPowerState(0x80 | 0x2A, 0x7F);
    ASSERT_EQ(IpmiComm.GetACPIPowerState(&sys, &dev), 0);
    EXPECT_EQ(sys, 0x2A);
    EXPECT_EQ(dev, 3);

    // Byte-exact requests of the basic commands.
    Deb = 1;
    testing::internal::CaptureStdout();
    IpmiComm.StopWatchdogTimer();
    IpmiComm.ChassisIdentify(255);
    IpmiComm.ChassisIdentify(15);
    IpmiComm.EnableMessageChannelReceive();
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    // The watchdog count B8 0B is 0BB8h = 3000 steps of 100 ms. Identify with 255 adds a second
    // byte 01 that keeps it on; 15 sends the interval alone.
    for (const char* line : {"SetWatchdog()\nS: N=18 C=24 D=01 00 01 00 B8 0B \n", "S: N=00 C=04 D=FF 01 \n",
                             "S: N=00 C=04 D=0F \n", "S: N=18 C=32 D=00 01 \n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    Close(sim);
}

TEST_F(Identity, OemFormAndConfigurationSpace)
{
    zqtest::IpmiSimConfig c = Controller(BmcMakerIana(), 0x05, 0);
    // Each entry is address, object and value. Address 2150h has objects 1 and 0 but no 2, which
    // the firmware build text below depends on.
    c.configSpace = {"2150 1 56312e3233", "2150 0 4275696c64", "0100 2 0102030405"};
    // A value whose reported length (2) is below the bytes sent.
    c.oemScript = {"2e e0 01000004 00 0 02 0a0b0c0d"};
    zqtest::IpmiSim sim;
    Open(sim, c);
    ASSERT_EQ(IpmiComm.m_wSysId, 17);

    unsigned char data[16] = {};
    // Room on entry, number of bytes stored on return, so it is set again before each read.
    unsigned short n = sizeof(data);
    ASSERT_EQ(IpmiComm.VumiReadConfigSpace(0x0100, 2, &n, data), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(memcmp(data, "\x01\x02\x03\x04\x05", 5), 0);
    // Less room than the value: over LAN the answer does not fit (the transport's 27).
    n = 3;
    EXPECT_EQ(IpmiComm.VumiReadConfigSpace(0x0100, 2, &n, data), 27);
    // No room: the request still goes out (the answer does not fit the LAN room), nothing is stored.
    n = 0;
    data[0] = 0x99;
    EXPECT_EQ(IpmiComm.VumiReadConfigSpace(0x0100, 2, &n, data), 27);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(data[0], 0x99);
    n = sizeof(data);
    ASSERT_EQ(IpmiComm.VumiReadConfigSpace(0x0400, 0, &n, data), 0);
    // Four bytes arrive but the length in front says 2, and that length decides.
    EXPECT_EQ(n, 2);

    unsigned char value[2] = {0xAB, 0xCD};
    EXPECT_EQ(IpmiComm.VumiWriteConfigSpace(0x0200, 1, 2, value), 0);
    n = sizeof(data);
    ASSERT_EQ(IpmiComm.VumiReadConfigSpace(0x0200, 1, &n, data), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(data[1], 0xCD);
    n = sizeof(data);
    // Nothing is configured at 0300h, and the controller's code CBh comes back as 1CBh.
    EXPECT_EQ(IpmiComm.VumiReadConfigSpace(0x0300, 0, &n, data), 0x1CB);

    // Object 2 of 2150h is missing: its part stays empty, the separators remain.
    EXPECT_STREQ(IpmiComm.OstrelGetFirmwareBuild(), "V1.23 - Build - ");
    EXPECT_STREQ(CIPMI_COMM::sConfPowerControlMode(5), "Limitiation");
    EXPECT_STREQ(CIPMI_COMM::sConfPowerControlMode(7), "?");

    const std::string iana = IanaHex();
    // Behind the manufacturer number, 01 is a read and 02 a write, then the object and the address
    // low byte first. A read of 0100h object 2 is 01 02 00 01; the write to 0200h object 1 adds
    // length 02 and the bytes AB CD.
    const std::vector<std::string> want = {
        "2E E0 " + iana + "01020001", "2E E0 " + iana + "01020001",       "2E E0 " + iana + "01020001",
        "2E E0 " + iana + "01000004", "2E E0 " + iana + "0201000202ABCD", "2E E0 " + iana + "01010002",
        "2E E0 " + iana + "01000003",
    };
    auto journal = sim.Journal();
    // Guards the iterator range in the next line. The journal may be longer, because the firmware
    // build reads follow these seven requests.
    ASSERT_GE(journal.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + want.size()), want);

    // Systems outside the list: nothing is sent.
    const size_t before = sim.Journal().size();
    // Both directions must refuse these ids with 7005h before a request is made, which the journal
    // size confirms at the end.
    for (unsigned short id : {5, 20, 21, 22, 23}) {
        IpmiComm.m_wSysId = id;
        n = sizeof(data);
        EXPECT_EQ(IpmiComm.VumiReadConfigSpace(0x0100, 2, &n, data), 0x7005) << id;
        EXPECT_EQ(IpmiComm.VumiWriteConfigSpace(0x0100, 2, 1, data), 0x7005) << id;
    }
    IpmiComm.m_wSysId = 10;
    // An unsupported system gives a null pointer, not an empty text, so callers must test for it.
    EXPECT_EQ(IpmiComm.OstrelGetFirmwareBuild(), nullptr);
    EXPECT_EQ(sim.Journal().size(), before);
    Close(sim);
}
