// The maker's OEM firmware-image, network, inventory and event-log families against ipmi_sim
// with the OEM module: requests asserted from the module's journal, answers parsed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"

namespace {
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::TextDigits;

// Sent() uses the length of this text to cut the number out of OEM journal lines.
const std::string kOemInventorySimIana = zqtest::IanaDigits(ZQ_MAKER_IANA);

// A script line gives NetFn, command, the start of the request data (or * for any), the completion
// code and, at its end, the answer data. Lines for the same request answer in turn, a lone line
// answers again and again, and a longer data match wins over a shorter one: 3182011002 is taken
// before 318201.
zqtest::IpmiSimConfig OemInventorySimConfig(std::vector<std::string> script = {},
                                            std::vector<std::string> configSpace = {},
                                            std::vector<std::string> standard = {}, std::vector<std::string> more = {})
{
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x04, ZQ_MAKER_IANA, 0);
    c.moreCommands = more;
    c.standard = standard;
    c.oemScript = script;
    c.configSpace = configSpace;
    return c;
}

// Each test scripts the simulator through Open, takes a Mark, calls IpmiComm and compares what
// Sent returns with the expected requests. IpmiInterface, IpmiComm and Deb are globals shared by
// all these tests, so they are put back after each one.
class OemInventorySim : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The session is released while the simulator, a member of the fixture, still exists.
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    zqtest::IpmiSim sim;
    // The simulator has to run before the interface is initialized, and a session left open is
    // released first.
    void Open(const zqtest::IpmiSimConfig& c, unsigned short sysId)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        ASSERT_EQ(IpmiComm.Startup(), 0);
        // Set after Startup, so the id the test asks for replaces whatever the member held by
        // then. Tests assign it again later to switch the system without a new session.
        IpmiComm.m_wSysId = sysId;
    }
    // The requests sent since the mark; OEM ones without "2E" and the IANA number.
    std::vector<std::string> Sent(size_t mark) const
    {
        std::vector<std::string> out;
        const auto j = sim.Journal();
        // "2E F5 ", the IANA digits and "0702" become "F5 0702". Other lines keep their NetFn, as
        // in "08 04 02".
        for (size_t i = mark; i < j.size(); ++i)
            out.push_back(j[i].compare(0, 3, "2E ") == 0
                              ? j[i].substr(3, 3) + j[i].substr(6 + kOemInventorySimIana.size())
                              : j[i]);
        return out;
    }
    // The journal also holds what Open and earlier calls sent; a mark taken just before a call
    // leaves that out.
    size_t Mark() const { return sim.Journal().size(); }
};

// Printed as FW9.08_0.23a, SDRR03.45 and BOOTER2.10_0.05. The firmware part comes from bytes 1 to
// 4 and the suffix 61h, "a", in byte 6; 17h shows as decimal 23, while 45h in byte 8 shows as 45.
// The last four bytes give the BOOTER part.
const Bytes kVersionRecord = {0x01, 0x09, 0x08, 0x00, 0x17, 0x00, 0x61, 0x03,
                              0x45, 0x00, 0x00, 0x00, 0x02, 0x10, 0x00, 0x05};
}  // namespace

TEST_F(OemInventorySim, FirmwareSelectorEepromVersionsAndTftpStatus)
{
    Bytes second = kVersionRecord;
    // 0Ah must print as 10, 7Fh must add no letter to the firmware part, and 62h in byte 9 adds
    // "b" to the SDRR part.
    second[1] = 0x0A, second[6] = 0x7F, second[9] = 0x62;
    Open(OemInventorySimConfig({"08 05 * 00 0 0301", "08 04 * 00 0", "2e f5 0702 00 0 01", "2e f5 0707 00 0 02",
                                "2e f5 0701 00 0", "2e f5 1200 00 0 " + Digits(kVersionRecord),
                                "2e f5 1201 00 0 " + Digits(second), "2e f5 0B 00 0", "2e f5 0D 00 0 010000",
                                "2e f5 0D 00 0 080042", "2e f5 0D 00 0 09", "2e f5 0D 00 0"}),
         12);
    unsigned short selector = 0, running = 0;
    size_t mark = Mark();
    // System id 12 gets both values from one answer, 03 01: the selector first, then the running
    // image.
    ASSERT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), 0);
    EXPECT_EQ(selector, 3);
    EXPECT_EQ(running, 1);
    ASSERT_EQ(IpmiComm.OstrelSetFirmwareSelector(2), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"08 05", "08 04 02"}));

    // Id 16 takes another path: two OEM reads, 0702 for the selector and 0707 for the running
    // image, and a write through 0701 with the value appended.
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
    // The answer holds the status alone, so progress has to be set to 0 and not keep the 42h of
    // the call before.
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
        // The system id is checked before anything is sent, so a refused call leaves no trace in
        // the journal.
        EXPECT_TRUE(Sent(mark).empty());
    }
}

TEST_F(OemInventorySim, EepromErrorKeepsFirstRecordAndShortSelectorIsRefused)
{
    // The selector answer has one byte where two are needed, and the second version record fails
    // with C1h.
    Open(OemInventorySimConfig({"08 05 * 00 0 03", "2e f5 1200 00 0 " + Digits(kVersionRecord), "2e f5 1201 c1 0"}), 9);
    IPMI_COMM_OSTREL_EEPROM_VERSION versions[2] = {};
    // A completion code comes back added to IPMI_RET_CC_BASE, which keeps it apart from the
    // library's own codes such as IPMI_RET_SHORT.
    EXPECT_EQ(IpmiComm.OstrelGetEEPROMVersions(versions), IPMI_RET_CC_BASE + 0xC1);
    EXPECT_STREQ(versions[0].sVersion(), "FW9.08_0.23a,SDRR03.45,BOOTER2.10_0.05");
    // Both start at 7, a value no answer here contains, so a write made before the length check
    // would show.
    unsigned short selector = 7, running = 7;
    EXPECT_EQ(IpmiComm.OstrelGetFirmwareSelector(&selector, &running), IPMI_RET_SHORT);
    EXPECT_EQ(selector, 7);
}

TEST_F(OemInventorySim, SystemDisplayAndLanConfiguration)
{
    Open(OemInventorySimConfig({"2e 10 * 00 0"}), 8);
    char text[] = "0123456789ABCDEFGHIJklmno";  // 25 characters: 20 go
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.WriteToSystemDisplay(2, text), 0);
    char shortText[] = "Hi";
    ASSERT_EQ(IpmiComm.WriteToSystemDisplay(0, shortText), 0);
    // The second data byte is the first argument. The length counts the 00 byte before the text as
    // well: 20 characters give 21, or 15h, and "Hi" gives 3.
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
    // The length is the room in the buffer on the way in and the number of bytes stored on the way
    // out, so it is set again before the next call.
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
    // Parameter, index and value: 1a20 switches the reading on, 1a22 is the mode, 1a23 the address
    // count, 1a2b the router count and 1a2c the router address. No value is given for the gateway,
    // so that read fails.
    std::vector<std::string> values = {"1a20 0 01", "1a22 0 02", "1a23 0 07", "1a2b 0 01",
                                       "1a2c 0 fe800000000000000000000000000001"};
    // Seven addresses are defined although five may be read; a reader that went past the limit
    // would succeed and show up in the request count.
    for (unsigned i = 0; i < 7; ++i) {
        char sz[96];
        // Index 1 gets type FFh to reach the "Unknown" name; the others use their index as type.
        snprintf(sz, sizeof(sz), "1a24 %x %02x", i, i == 1 ? 0xFF : i);
        values.push_back(sz);
        snprintf(sz, sizeof(sz), "1a25 %x 20010db8000000000000000000000%03x", i, i);
        values.push_back(sz);
        snprintf(sz, sizeof(sz), "1a27 %x 40", i);
        values.push_back(sz);
    }
    Open(OemInventorySimConfig({}, values), 15);
    IPMI_COMM_OSTREL_IPV6_CONFIG config;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetIPv6Info(&config), 0);
    EXPECT_EQ(config.bMode, 2);
    EXPECT_EQ(config.bAddressCount, 5) << "a count of 7 reads 5 addresses";
    // Three reads for switch, mode and count, three for each of five addresses, then gateway,
    // router count and router address: 21 in all.
    EXPECT_EQ(Sent(mark).size(), 3u + 5 * 3 + 1 + 1 + 1) << "the gateway read fails and is zero";
    EXPECT_STREQ(config.aAddress[4].sAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0004");
    EXPECT_STREQ(config.Gateway.sAddress(), "0000:0000:0000:0000:0000:0000:0000:0000");
    EXPECT_EQ(config.bRouterCount, 1);
    EXPECT_STREQ(config.aRouter[0].sAddress(), "FE80:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(config.abPrefixLength[3], 0x40);
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(config.abAddressType[1]), "Unknown");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(config.abAddressType[4]), "StaticAddress");
    // 9 is the last type with a name of its own; 10 falls outside the table and gives "?".
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(9), "UniqueLocal");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(10), "?");
    IpmiComm.m_wSysId = 9;
    EXPECT_EQ(IpmiComm.OstrelGetIPv6Info(&config), IPMI_RET_SYSID);
}

TEST_F(OemInventorySim, Ipv6DisabledReadsOnce)
{
    Open(OemInventorySimConfig({}, {"1a20 0 00", "1a22 0 02"}), 10);
    IPMI_COMM_OSTREL_IPV6_CONFIG config;
    // A value the script does not hold: 1a22 would give 2, so a 9 afterwards proves that the
    // structure was left alone.
    config.bMode = 9;
    const size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetIPv6Info(&config), 0);
    EXPECT_EQ(Sent(mark).size(), 1u);
    EXPECT_EQ(config.bMode, 9);
}

TEST_F(OemInventorySim, ManagementLanMacAddress)
{
    // The image of offsets 10h to 27h, with an 8-byte slot for each address. Slot 1 already holds
    // the address the test writes, since the scripted reads do not change with the write.
    Bytes area(24, 0);
    area[0] = 0x00, area[1] = 0x19, area[2] = 0x99, area[3] = 0x01, area[4] = 0x02, area[5] = 0x03;
    area[8] = 0x00, area[9] = 0x19, area[10] = 0x99, area[11] = 0xAA, area[12] = 0xBB, area[13] = 0xCC;
    // A write is answered with the number of bytes written, 8 for an address and 4 for the
    // checksum. A read is answered with its byte count followed by the data.
    Open(OemInventorySimConfig({"0a 12 * 00 0 08", "0a 12 000C00 00 0 04",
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
    // The checksum is the 32-bit value that brings the byte sum of the area to zero. Here the sum
    // is 39Bh, so the check is FFFFFC65h, sent low byte first as 65FCFFFF.
    const unsigned check = 0u - sum;
    char sz[16];
    snprintf(sz, sizeof(sz), "%02X%02X%02X%02X", check & 0xFF, (check >> 8) & 0xFF, (check >> 16) & 0xFF, check >> 24);
    // The order matters: the address goes to 18h, the area is read back in pieces of 16 and 8
    // bytes, and only then can the checksum for offset 0Ch be formed.
    EXPECT_EQ(Sent(mark),
              (std::vector<std::string>{"0A 12 001800" + Digits({0x00, 0x19, 0x99, 0xAA, 0xBB, 0xCC, 0, 0}),
                                        "0A 11 00100010", "0A 11 00200008", "0A 12 000C00" + std::string(sz)}));
    mark = Mark();
    // Groups of one digit are accepted, and index 0 selects the slot at 10h. Only the first
    // request is compared, because the reads still return the old area.
    ASSERT_EQ(IpmiComm.OtSetManagementLanMacAddress("1:2:3:4:5:6", 0), 0);
    EXPECT_EQ(Sent(mark)[0], "0A 12 001000" + Digits({1, 2, 3, 4, 5, 6, 0, 0}));
}

namespace {
// GoogleTest allows one capture of standard output at a time, so f must not start another.
std::string Captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The head of an iEL entry as text behind the IANA number, then the text of the first answer.
std::string IelAnswer(unsigned index, unsigned char severity, unsigned char group, unsigned next, unsigned total,
                      const std::string& text, unsigned char requestId)
{
    // Numbers go low byte first: bytes 2 and 3 make the error detail 1234h. total is the length of
    // the whole text, while byte 18 is the length of this piece. A request id other than 0 means
    // the rest has to be fetched.
    Bytes b = {static_cast<unsigned char>(index),
               static_cast<unsigned char>(index >> 8),
               0x34,
               0x12,
               0x02,
               0x00,
               0x00,
               0x00,
               0x00,
               0x5A,
               severity,
               group,
               static_cast<unsigned char>(next),
               static_cast<unsigned char>(next >> 8),
               0x09,
               0x04,
               static_cast<unsigned char>(total),
               static_cast<unsigned char>(total >> 8),
               static_cast<unsigned char>(text.size()),
               requestId};
    b.insert(b.end(), text.begin(), text.end());
    return Digits(b);
}

std::string FollowUp(unsigned remaining, unsigned announced, const std::string& text)
{
    // The announced length is passed separately from the text, so that a test can announce more
    // bytes than it sends.
    Bytes b = {static_cast<unsigned char>(remaining), static_cast<unsigned char>(remaining >> 8),
               static_cast<unsigned char>(announced)};
    b.insert(b.end(), text.begin(), text.end());
    return Digits(b);
}
}  // namespace

TEST_F(OemInventorySim, VantraFunctionList)
{
    // type, the index of the entry, the label length and the label. The length is free of the
    // label's real size, so that both ways of cutting it can be tested.
    auto record = [](unsigned type, unsigned next, unsigned length, const std::string& label) {
        Bytes b = {static_cast<unsigned char>(type), static_cast<unsigned char>(next),
                   static_cast<unsigned char>(length)};
        b.insert(b.end(), label.begin(), label.end());
        return Digits(b);
    };
    // Each request ends with the index of the entry before, starting at 0: 00 yields index 4, 04
    // yields 7, and the answer to 07 is too short for an entry.
    Open(OemInventorySimConfig({"2e f1 4a0100 00 0 " + record(1, 4, 9, "Deploy"),
                                "2e f1 4a0104 00 0 " + record(2, 7, 4, "Update"), "2e f1 4a0107 00 0 0300"}),
         17);
    IPMI_COMM_OSTREL_VANTRA_FUNCTION functions[8];
    // The capacity of the array on the way in, the number of entries stored on the way out.
    unsigned short count = 8;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OtListVantraFunctions(&count, functions), 0);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F1 4A0100", "F1 4A0104", "F1 4A0107"}));
    ASSERT_EQ(count, 2) << "a 5-byte answer ends the list";
    EXPECT_STREQ(functions[0].szEntryLabel, "Deploy") << "cut to the answer";
    EXPECT_STREQ(functions[1].szEntryLabel, "Upda") << "cut to the length byte";
    // With 1 only the headings are written, with 0 only the row, which is why "Deploy" is absent.
    EXPECT_EQ(Captured([&] { functions[0].Dump(1), functions[1].Dump(0); }),
              "  ImageType Index EntryLabel------------------\n    0x02       7  Upda\n");
    count = 1;
    ASSERT_EQ(IpmiComm.OtListVantraFunctions(&count, functions), 0);
    EXPECT_EQ(count, 1) << "the capacity ends the list";
    IpmiComm.m_wSysId = 14;
    count = 8;
    EXPECT_EQ(IpmiComm.OtListVantraFunctions(&count, functions), IPMI_RET_SYSID);
    // A refusal also clears the count, so a caller that loops over it touches no entry.
    EXPECT_EQ(count, 0);
}

TEST_F(OemInventorySim, IelInfoAndEntryTextWithFollowUps)
{
    std::string text300;
    for (unsigned i = 0; i < 300; ++i)
        text300 += static_cast<char>('a' + i % 26);
    // Entry 1 is complete in one answer, entry 2 announces 300 characters and sends 10, entry 3
    // announces 12 and sends 4. The request ids 21h and 22h lead to separate follow-up lines.
    std::vector<std::string> script = {
        "2e f5 82 00 0 02100800"
        "00005A00"
        "01"
        "0300"
        "0500"
        "0700"
        "0000"
        "0000"
        "0300",
        "2e f5 89000100 00 0 " + IelAnswer(1, 0x2C, 4, 2, 5, "Hello", 0),
        "2e f5 89000200 00 0 " + IelAnswer(2, 0xC8, 16, 3, 300, text300.substr(0, 10), 0x21),
        "2e f5 89000300 00 0 " + IelAnswer(3, 0x10, 1, 0, 12, "Fan ", 0x22),
        "2e f5 89000400 00 0 0100",
        "2e f5 7122 00 0 " + FollowUp(4, 4, "fail"),
        "2e f5 7122 00 0 " + FollowUp(4, 9, "ed"),
    };
    // Equal requests are answered in script order, each with the next 20 characters. The first
    // piece starts at 10 and reports 270 remaining.
    for (unsigned at = 10; at < 300; at += 20)
        script.push_back("2e f5 7121 00 0 " + FollowUp(300 - at - 20, 20, text300.substr(at, 20)));
    Open(OemInventorySimConfig(script), 16);
    IPMI_COMM_OSTREL_IEL_INFO info = {};
    ASSERT_EQ(IpmiComm.OtGetiELInfo(&info), 0);
    // Read from the answer low byte first: 0300 is 3 entries and 0500 is start index 5.
    EXPECT_EQ(info.NumberOfEntries(), 3);
    EXPECT_EQ(info.StartEntryIndex(), 5);
    const std::string dump = Captured([&] { info.Dump(); });
    EXPECT_NE(dump.find("    MaximumNumberOfFragments = 8\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    NumberOfUsedFragments    = 3\n\n"), std::string::npos) << dump;

    IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT entry;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OtInterpretiELSELEntryAsText(1, &entry), 0);
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"F5 890001000000000000"}) << "request id 0: one request";
    EXPECT_EQ(std::string(entry.acText), "Hello");
    const std::string one = Captured([&] { entry.Dump(); });
    // The single severity byte 2Ch yields all three words, and 34h 12h yields the error detail
    // below.
    EXPECT_NE(one.find("    Severity                     = MAYOR, NoCSS, PemrikAutoCall\n"), std::string::npos) << one;
    EXPECT_NE(one.find("    PageGroup                    = 4 = MEMORY\n"), std::string::npos) << one;
    EXPECT_NE(one.find("    ErrorDetail                  = 0x1234\n"), std::string::npos) << one;
    EXPECT_NE(one.find("    TextData                     = \"Hello\"\n\n"), std::string::npos) << one;

    // 300 characters: the piece that would pass 255 is left, the text ends at byte 274.
    mark = Mark();
    ASSERT_EQ(IpmiComm.OtInterpretiELSELEntryAsText(2, &entry), 0);
    EXPECT_EQ(Sent(mark).size(), 1u + 13) << "10 + 12 pieces of 20 = 250; the 13th would pass 255";
    EXPECT_EQ(std::string(entry.acText), text300.substr(0, 250));
    EXPECT_EQ(Captured([&] { entry.DumpList(false); }).find("CRITICAL") != std::string::npos, false);
    EXPECT_STREQ(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::sSeverity(0xC8), "Unknown");
    EXPECT_STREQ(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::sPageGroup(16), "?");
    // 15 is the last page group with a name, so the 16 above marks the edge of the table.
    EXPECT_STREQ(IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT::sPageGroup(15), "SPARE1");

    // A follow-up that announces 9 bytes and carries 2 ends the text before it.
    ASSERT_EQ(IpmiComm.OtInterpretiELSELEntryAsText(3, &entry), 0);
    EXPECT_EQ(std::string(entry.acText), "Fan fail");
    const std::string row = Captured([&] { entry.DumpList(false); });
    // The row joins bytes 4 and 5 with the error detail as 0002-1234, then names severity 10h and
    // page group 1.
    EXPECT_NE(row.find(" 0002-1234 MINOR    POWER    Fan fail\n"), std::string::npos) << row;
    EXPECT_EQ(IpmiComm.OtInterpretiELSELEntryAsText(4, &entry), IPMI_RET_SHORT) << "an answer of 5 bytes";
}

TEST_F(OemInventorySim, MemoryModulesFromMasksCommandsAndSignals)
{
    // Byte 1 is the instance, 23h, and the name starts at byte 6. The instance is the index of the
    // module that receives the name.
    Bytes css = {0x20, 0x23, 0x0C, 0x00, 0x80, 0x00};
    const std::string name = "DIMM-D1 channel7";
    css.insert(css.end(), name.begin(), name.end());
    // The plain 48, 49 and 18 lines serve every module without a line of its own. Modules 1 to 3
    // have such lines to bring in a Prefail status, a refused status, an empty configuration and a
    // short memory info.
    Open(OemInventorySimConfig({"2e f5 48 00 0 01", "2e f5 4801 00 0 05", "2e f5 4802 c1 0", "2e f5 49 00 0 00",
                                "2e f5 4903 00 0", "2e 07 05 00 0 0001", "2e f1 18 00 0 40060480",
                                "2e f1 1801 00 0 40060080", "2e f1 1802 00 0 4006"},
                               {"0021 0 03000000", "0024 0 04000000"}, {"css " + Digits(css)}),
         17);
    std::vector<IPMI_COMM_OSTREL_MEMORY_MODULE_INFO> modules(kMemoryModulesMax);
    unsigned short count = 0;
    ASSERT_EQ(IpmiComm.OstrelGetMemoryModuleInfo(&count, modules.data()), 0);
    // Instances count from 0, so a name for 23h makes 24h modules.
    EXPECT_EQ(count, 0x24) << "group 1 fails; the signal of instance 23h sets the count";
    // The mask 03 covers modules 0 and 1, which are enabled, and the mask 04 covers module 2,
    // disabled by hand. Module 3 is in neither and counts as failed.
    EXPECT_STREQ(modules[0].sEnableDisable(), "Enabled");
    EXPECT_STREQ(modules[2].sEnableDisable(), "DisabledManual");
    EXPECT_STREQ(modules[3].sEnableDisable(), "DisabledByFail");
    // 8004h comes out as 4 x 1024, whereas 8000h with no lower bits set comes out as 32768.
    EXPECT_EQ(modules[0].qwSize, 4096u) << "8004h";
    EXPECT_EQ(modules[1].qwSize, 32768u) << "8000h";
    // The first two bytes, 40 06, are 0640h.
    EXPECT_EQ(modules[0].wFrequency, 1600);
    EXPECT_EQ(modules[2].qwSize, 0u) << "a short memory info answer";
    EXPECT_STREQ(modules[1].sStatus(), "Prefail");
    EXPECT_STREQ(modules[2].sStatus(), "-");
    EXPECT_STREQ(modules[3].sConfiguration(), "-") << "a 3-byte answer";
    EXPECT_STREQ(modules[0].sConfiguration(), "Normal");
    EXPECT_STREQ(modules[0].sApprovedState(), "Yes");
    EXPECT_STREQ(modules[0x23].szName, "DIMM-D1 channel7");
    EXPECT_EQ(Captured([&] { modules[1].Dump(1); }),
              "  1                   32768  1600 Enabled        Prefail Normal     Yes     \n");
    IpmiComm.m_wSysId = 19;
    EXPECT_EQ(IpmiComm.OstrelGetMemoryModuleInfo(&count, modules.data()), IPMI_RET_SYSID);
    EXPECT_EQ(count, 0);
}

TEST_F(OemInventorySim, SpdDataOfTwoMemoryTypes)
{
    Bytes ddr3(16, 0x33), ddr4(16, 0x44), high(16, 0x55);
    // Byte 2 is the type that decides how much is read: 0Ch stops at 512 bytes, 12h goes on to a
    // third step.
    ddr3[2] = 0x0C, ddr4[2] = 0x12;
    Open(OemInventorySimConfig({"2e f1 3100 00 0 " + Digits(ddr3), "2e f1 318100 00 0 " + Digits(ddr3),
                                "2e f1 3101 00 0 " + Digits(ddr4), "2e f1 318101 00 0 " + Digits(ddr4),
                                "2e f1 318201 00 0 " + Digits(high), "2e f1 3182011002 00 0 0102"}),
         12);
    std::vector<unsigned char> spd(kSpdBytesMax, 0);
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelGetMemorySPDData(0, spd.data()), 0);
    auto sent = Sent(mark);
    EXPECT_EQ(sent.size(), 32u) << "type 0Ch: 512 bytes";
    // The first step sends module, offset and count as one byte each: module 0, offset 10h, 16
    // bytes.
    EXPECT_EQ(sent[1], "F1 31001010");
    // The step marked 81h continues from 100h with offset and count of two bytes, low byte first:
    // 0110h and 0010h. The sixteen reads of the first step come before it.
    EXPECT_EQ(sent[17], "F1 318100100110"
                        "00");
    EXPECT_EQ(spd[300], 0x33);
    mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelGetMemorySPDData(1, spd.data()), IPMI_RET_SHORT) << "the piece at 528";
    sent = Sent(mark);
    // The third step, marked 82h, begins at 0200h for module 1. The read after it, at 0210h, gets
    // only 2 bytes and ends the call.
    EXPECT_EQ(sent[32], "F1 318201"
                        "0002"
                        "1000");
    EXPECT_EQ(sent.size(), 32u + 2) << "the short piece ends the third step";
    // Bytes read before the failure stay in the buffer.
    EXPECT_EQ(spd[512], 0x55);
}

TEST_F(OemInventorySim, CpusAndPciDevices)
{
    Bytes cpu(32, 0);
    // Bytes 0, 1 and 15 make up the CPUID 050654h; the clock is 0B40h, low byte first.
    cpu[0] = 0x54, cpu[1] = 0x06, cpu[15] = 0x05, cpu[4] = 0x40, cpu[5] = 0x0B;  // 2880 MHz
    cpu[6] = 0x60, cpu[7] = 0x25;                                                // 9568 MT/s
    // The power is stored in eighths of a watt: 05A0h is 1440, and 1440 / 8 = 180.
    cpu[17] = 0xA0, cpu[18] = 0x05;                                              // 180 W
    // Cache sizes in kB: 20h is 32 and 0100h is 256. In 8010h the top bit marks a factor of 1024,
    // so 10h becomes 16384.
    cpu[19] = 0x20, cpu[21] = 0x00, cpu[22] = 0x01, cpu[23] = 0x10, cpu[24] = 0x80;
    cpu[26] = 20, cpu[28] = 2, cpu[31] = 1;
    Bytes pci = {0x01, 0x00, 0x03, 0x86, 0x80, 0x33, 0x15, 0x34, 0x19, 0x99, 0x11, 0x00, 0x00, 0x02, 0x07, 0x02};
    // Command data 15 reads a CPU and 13 its name. The PCI indexes start at 1, and the second
    // record stops after 14 of 16 bytes.
    Open(OemInventorySimConfig({"2e f1 1500 00 0 " + Digits(cpu), "2e f1 1300 00 0 " + TextDigits("Xeon Gold"),
                                "2e f1 1501 00 0 " + Digits(cpu), "2e f1 1301 c1 0", "2e f1 1502 00 0 " + Digits(cpu),
                                "2e f1 1302 00 0 " + TextDigits("Second"), "2e f1 1a0100 00 0 " + Digits(pci),
                                "2e f1 1a0200 00 0 " + Digits(Bytes(pci.begin(), pci.begin() + 14))}),
         0);
    IPMI_COMM_OSTREL_CPU_INFO cpus[4] = {};
    unsigned short count = 4;
    ASSERT_EQ(IpmiComm.OtGetCPUInfo(&count, cpus), 0);
    ASSERT_EQ(count, 2) << "the CPU whose name fails is not counted";
    // The CPU after the failed one moves up into its place, so the array has no gap.
    EXPECT_STREQ(cpus[1].szName, "Second");
    EXPECT_EQ(cpus[0].CPUID(), 0x50654u);
    EXPECT_STREQ(cpus[0].sCPUManufacturer(), "Intel");
    // 20 cores with 2 threads each print as 20 and 40, and the name is padded to 48 characters.
    EXPECT_EQ(Captured([&] { cpus[0].Dump(0); }),
              "050654  2880 MHz  9568 MT/s    20      40    32 kB   256 kB 16384 kB   180 W Xeon Gold" +
                  std::string(39, ' ') + "\n");

    IPMI_COMM_OSTREL_PCI_DEVICE_INFO devices[8];
    // A start value that the call has to replace; the result then goes to Dump for the slot
    // column.
    unsigned char slotMapping = 9;
    count = 8;
    ASSERT_EQ(IpmiComm.OtGetPCIDeviceInfo(&count, devices, &slotMapping), 0);
    EXPECT_EQ(count, 2) << "the third index fails";
    EXPECT_EQ(slotMapping, 1);
    // The identifiers are stored low byte first, so 86 80 prints as 8086. The shorter record lacks
    // the last two bytes, and a dash stands for each of those columns.
    EXPECT_EQ(Captured([&] { devices[0].Dump(1, slotMapping), devices[1].Dump(2, 0); }),
              "0001  0001    03  8086  1533  1934  1199  02-00-00  07       02(0203)\n"
              "0002  0001    03  8086  1533  1934  1199  02-00-00   -              -\n");
}
