// The maker's OEM firmware-image, network, inventory and event-log families against ipmi_sim
// with the OEM module: requests asserted from the module's journal, answers parsed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSim.h"

namespace {
typedef std::vector<unsigned char> Bytes;

std::string Hex(unsigned v)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%x", v);
    return sz;
}

std::string Digits(const Bytes& b)
{
    std::string s;
    char sz[3];
    for (unsigned char c : b) {
        snprintf(sz, sizeof(sz), "%02X", c);
        s += sz;
    }
    return s;
}

std::string TextDigits(const std::string& t) { return Digits(Bytes(t.begin(), t.end())); }

const std::string kIana = Digits({ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF});

zqtest::IpmiSimConfig Config(std::vector<std::string> script = {}, std::vector<std::string> configSpace = {},
                             std::vector<std::string> standard = {}, std::vector<std::string> more = {})
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0x04 has-device-sdrs 0x23 2 0x41 0x9f " + Hex(ZQ_MAKER_IANA) + " 0",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    c.moreCommands = more;
    c.standard = standard;
    c.oemScript = script;
    c.configSpace = configSpace;
    return c;
}

class OemInventorySim : public ::testing::Test {
protected:
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    zqtest::IpmiSim sim;
    void Open(const zqtest::IpmiSimConfig& c, unsigned short sysId)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        ASSERT_EQ(IpmiComm.Startup(), 0);
        IpmiComm.m_wSysId = sysId;
    }
    // The requests sent since the mark; OEM ones without "2E" and the IANA number.
    std::vector<std::string> Sent(size_t mark) const
    {
        std::vector<std::string> out;
        const auto j = sim.Journal();
        for (size_t i = mark; i < j.size(); ++i)
            out.push_back(j[i].compare(0, 3, "2E ") == 0 ? j[i].substr(3, 3) + j[i].substr(6 + kIana.size()) : j[i]);
        return out;
    }
    size_t Mark() const { return sim.Journal().size(); }
};

const Bytes kVersionRecord = {0x01, 0x09, 0x08, 0x00, 0x17, 0x00, 0x61, 0x03,
                              0x45, 0x00, 0x00, 0x00, 0x02, 0x10, 0x00, 0x05};
}  // namespace

TEST_F(OemInventorySim, FirmwareSelectorEepromVersionsAndTftpStatus)
{
    Bytes second = kVersionRecord;
    second[1] = 0x0A, second[6] = 0x7F, second[9] = 0x62;
    Open(Config({"08 05 * 00 0 0301", "08 04 * 00 0", "2e f5 0702 00 0 01", "2e f5 0707 00 0 02", "2e f5 0701 00 0",
                 "2e f5 1200 00 0 " + Digits(kVersionRecord), "2e f5 1201 00 0 " + Digits(second), "2e f5 0B 00 0",
                 "2e f5 0D 00 0 010000", "2e f5 0D 00 0 080042", "2e f5 0D 00 0 09", "2e f5 0D 00 0"}),
         12);
    unsigned short selector = 0, running = 0;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), 0);
    EXPECT_EQ(selector, 3);
    EXPECT_EQ(running, 1);
    ASSERT_EQ(IpmiComm.OstrelSetFirmwareSelector(2), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"08 05", "08 04 02"}));

    IpmiComm.m_wSysId = 16;
    mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), 0);
    EXPECT_EQ(selector, 1);
    EXPECT_EQ(running, 2);
    ASSERT_EQ(IpmiComm.OstrelSetFirmwareSelector(1), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 0702", "F5 0707", "F5 070101"}));

    IPMI_COMM_OSTREL_EEPROM_VERSION versions[2] = {};
    mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetEEPROMVersions(versions), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 1200", "F5 1201"}));
    EXPECT_STREQ(versions[0].sVersion(), "FW9.08_0.23a,SDRR03.45,BOOTER2.10_0.05");
    EXPECT_STREQ(versions[1].sVersion(), "FW10.08_0.23,SDRR03.45b,BOOTER2.10_0.05") << "7Fh is no suffix";

    // TFTP flash: started, then in progress, flashing at 42h percent, done; a 4-byte answer has no progress.
    mark = Mark();
    ASSERT_EQ(IpmiComm.StartObmxTFTPFlash(1), 0);
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"F5 0B01"});
    unsigned short status = 0, progress = 0;
    ASSERT_EQ(IpmiComm.GetObmxTFTPFlashStatus(&status, &progress), 0);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(IpmiComm.GetObmxTFTPFlashStatus(&status, &progress), 0);
    EXPECT_EQ(status, 8);
    EXPECT_EQ(progress, 0x42);
    ASSERT_EQ(IpmiComm.GetObmxTFTPFlashStatus(&status, &progress), 0);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(IpmiComm.GetObmxTFTPFlashStatus(&status, &progress), IPMI_RET_SHORT) << "an answer without status";

    // No firmware-image or TFTP operation on system ids 6 and 7.
    for (unsigned short id : {6, 7}) {
        IpmiComm.m_wSysId = id;
        mark = Mark();
        EXPECT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), IPMI_RET_SYSID);
        EXPECT_EQ(IpmiComm.OstrelSetFirmwareSelector(1), IPMI_RET_SYSID);
        EXPECT_EQ(IpmiComm.OstrelGetEEPROMVersions(versions), IPMI_RET_SYSID);
        EXPECT_EQ(IpmiComm.StartObmxTFTPFlash(1), IPMI_RET_SYSID);
        EXPECT_EQ(IpmiComm.GetObmxTFTPFlashStatus(&status, &progress), IPMI_RET_SYSID);
        EXPECT_TRUE(Sent(mark).empty());
    }
}

TEST_F(OemInventorySim, EepromErrorKeepsFirstRecordAndShortSelectorIsRefused)
{
    Open(Config({"08 05 * 00 0 03", "2e f5 1200 00 0 " + Digits(kVersionRecord), "2e f5 1201 c1 0"}), 9);
    IPMI_COMM_OSTREL_EEPROM_VERSION versions[2] = {};
    EXPECT_EQ(IpmiComm.OstrelGetEEPROMVersions(versions), IPMI_RET_CC_BASE + 0xC1);
    EXPECT_STREQ(versions[0].sVersion(), "FW9.08_0.23a,SDRR03.45,BOOTER2.10_0.05");
    unsigned short selector = 7, running = 7;
    EXPECT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), IPMI_RET_SHORT);
    EXPECT_EQ(selector, 7);
}

TEST_F(OemInventorySim, SystemDisplayAndLanConfiguration)
{
    Open(Config({"2e 10 * 00 0"}), 8);
    char text[] = "0123456789ABCDEFGHIJklmno";  // 25 characters: 20 go
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.WriteToSystemDisplay(2, text), 0);
    char shortText[] = "Hi";
    ASSERT_EQ(IpmiComm.WriteToSystemDisplay(0, shortText), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"10 0202000015"
                                                    "00" +
                                                        TextDigits("0123456789ABCDEFGHIJ"),
                                                    "10 0200000003"
                                                    "00" +
                                                        TextDigits("Hi")}));
    IpmiComm.m_wSysId = 9;
    EXPECT_EQ(IpmiComm.WriteToSystemDisplay(0, shortText), IPMI_RET_SYSID);

    // ipmi_sim's own LAN parameters: the authentication type support of channel 1.
    unsigned char data[20] = {};
    unsigned short length = 2;
    ASSERT_EQ(IpmiComm.VumiGetLANConfigParm(1, 1, 0, &length, data), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data[0], 0x11) << "the parameter revision first";
    length = sizeof(data);
    ASSERT_EQ(IpmiComm.VumiGetLANConfigParm(1, 1, 0, &length, data), 0);
    EXPECT_EQ(length, 2) << "the answer's length when it is shorter";
    IpmiComm.m_wSysId = 19;
    EXPECT_EQ(IpmiComm.VumiGetLANConfigParm(1, 1, 0, &length, data), IPMI_RET_SYSID);
}

TEST_F(OemInventorySim, Ipv6Configuration)
{
    std::vector<std::string> values = {"1a20 0 01", "1a22 0 02", "1a23 0 07", "1a2b 0 01",
                                       "1a2c 0 fe800000000000000000000000000001"};
    for (unsigned i = 0; i < 7; ++i) {
        char sz[96];
        snprintf(sz, sizeof(sz), "1a24 %x %02x", i, i == 1 ? 0xFF : i);
        values.push_back(sz);
        snprintf(sz, sizeof(sz), "1a25 %x 20010db8000000000000000000000%03x", i, i);
        values.push_back(sz);
        snprintf(sz, sizeof(sz), "1a27 %x 40", i);
        values.push_back(sz);
    }
    Open(Config({}, values), 15);
    IPMI_COMM_OSTREL_IPV6_CONFIG config;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetIPv6Info(&config), 0);
    EXPECT_EQ(config.bMode, 2);
    EXPECT_EQ(config.bAddressCount, 5) << "a count of 7 reads 5 addresses";
    EXPECT_EQ(Sent(mark).size(), 3u + 5 * 3 + 1 + 1 + 1) << "the gateway read fails and is zero";
    EXPECT_STREQ(config.aAddress[4].sAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0004");
    EXPECT_STREQ(config.Gateway.sAddress(), "0000:0000:0000:0000:0000:0000:0000:0000");
    EXPECT_EQ(config.bRouterCount, 1);
    EXPECT_STREQ(config.aRouter[0].sAddress(), "FE80:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(config.abPrefixLength[3], 0x40);
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(config.abAddressType[1]), "Unknown");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(config.abAddressType[4]), "StaticAddress");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(9), "UniqueLocal");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(10), "?");
    IpmiComm.m_wSysId = 9;
    EXPECT_EQ(IpmiComm.OstrelGetIPv6Info(&config), IPMI_RET_SYSID);
}

TEST_F(OemInventorySim, Ipv6DisabledReadsOnce)
{
    Open(Config({}, {"1a20 0 00", "1a22 0 02"}), 10);
    IPMI_COMM_OSTREL_IPV6_CONFIG config;
    config.bMode = 9;
    const size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetIPv6Info(&config), 0);
    EXPECT_EQ(Sent(mark).size(), 1u);
    EXPECT_EQ(config.bMode, 9);
}

TEST_F(OemInventorySim, ManagementLanMacAddress)
{
    Bytes area(24, 0);
    area[0] = 0x00, area[1] = 0x19, area[2] = 0x99, area[3] = 0x01, area[4] = 0x02, area[5] = 0x03;
    area[8] = 0x00, area[9] = 0x19, area[10] = 0x99, area[11] = 0xAA, area[12] = 0xBB, area[13] = 0xCC;
    Open(Config({"0a 12 * 00 0 08", "0a 12 000C00 00 0 04",
                 "0a 11 00100010 00 0 10" + Digits(Bytes(area.begin(), area.begin() + 16)),
                 "0a 11 00200008 00 0 08" + Digits(Bytes(area.begin() + 16, area.end()))}),
         0);
    size_t mark = Mark();
    EXPECT_EQ(IpmiComm.OtSetManagementLanMacAddress("00:19:99:aa:bb", 1), 255);
    EXPECT_TRUE(Sent(mark).empty()) << "five groups touch nothing";
    ASSERT_EQ(IpmiComm.OtSetManagementLanMacAddress("00:19:99:aa:bb:cc", 1), 0);
    unsigned sum = 0;
    for (unsigned char c : area)
        sum += c;
    const unsigned check = 0u - sum;
    char sz[16];
    snprintf(sz, sizeof(sz), "%02X%02X%02X%02X", check & 0xFF, (check >> 8) & 0xFF, (check >> 16) & 0xFF, check >> 24);
    EXPECT_EQ(Sent(mark),
              (std::vector<std::string>{"0A 12 001800" + Digits({0x00, 0x19, 0x99, 0xAA, 0xBB, 0xCC, 0, 0}),
                                        "0A 11 00100010", "0A 11 00200008", "0A 12 000C00" + std::string(sz)}));
    mark = Mark();
    ASSERT_EQ(IpmiComm.OtSetManagementLanMacAddress("1:2:3:4:5:6", 0), 0);
    EXPECT_EQ(Sent(mark)[0], "0A 12 001000" + Digits({1, 2, 3, 4, 5, 6, 0, 0}));
}
