// Extended I2C access against ipmi_sim with the OEM module: 24C02 ID PROMs and the
// PMBus inventory of the power-meter record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiPmbusInventory.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"

namespace {
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::HexList;

// Power-meter record (OEM subtype 31h) with device type 6 and the given interfaces.
std::string PowerMeter(unsigned id, unsigned char deviceType, const Bytes& interfaces)
{
    // The size is the 5-byte record header plus the 59 bytes announced in r[4].
    Bytes r(64, 0);
    r[0] = static_cast<unsigned char>(id);
    r[2] = 0x51, r[3] = 0xC0, r[4] = 59;
    // The manufacturer number is stored low byte first.
    r[5] = ZQ_MAKER_IANA & 0xFF, r[6] = (ZQ_MAKER_IANA >> 8) & 0xFF, r[7] = (ZQ_MAKER_IANA >> 16) & 0xFF;
    r[8] = 0x01, r[10] = 0x31, r[12] = 0x01, r[13] = 0x10, r[14] = deviceType;
    // Four bus/address pairs fit at offsets 38 to 45, two bytes each; further bytes are ignored
    // and missing ones stay 0.
    for (size_t i = 0; i < interfaces.size() && i < 8; ++i)
        r[38 + i] = interfaces[i];
    // Type/length byte for 8-bit text of five characters, which must agree with the "Meter" copied
    // behind it.
    r[47] = 0xC5;
    memcpy(&r[48], "Meter", 5);
    return "main_sdr_add 0x20" + HexList(r);
}

// The three lists end up in different places of the configuration: SDR lines in the simulator
// commands, device lines in the emulated hardware, script lines in the fixed OEM answers.
zqtest::IpmiSimConfig Config(unsigned device, unsigned product, std::vector<std::string> sdrs,
                             std::vector<std::string> devices, std::vector<std::string> script = {})
{
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(device, ZQ_MAKER_IANA, product);
    c.moreCommands = sdrs;
    c.standard = devices;
    c.oemScript = script;
    return c;
}

// Each test calls Open once with its own simulated board and then works through the global
// IpmiComm. The simulator is a member, so it outlives the TearDown that closes the session.
class ExtendedI2c : public ::testing::Test {
protected:
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    // The session is closed in TearDown, while the simulator still runs.
    zqtest::IpmiSim sim;
    // The session can be opened only after the simulator runs, and Startup needs the session. A
    // failed ASSERT leaves this helper but not the test, which is one reason the tests check
    // m_wSysId straight after it.
    void Open(const zqtest::IpmiSimConfig& c)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        ASSERT_EQ(IpmiComm.Startup(), 0);
    }
    static std::string Dumped(PMBUS_INVENTORY_INFO& info)
    {
        testing::internal::CaptureStdout();
        info.Dump();
        return testing::internal::GetCapturedStdout();
    }
    static std::string Report(PMBUS_INVENTORY_INFO& info)
    {
        char* text = nullptr;
        size_t size = 0;
        // The stream allocates the text itself. Pointer and size are valid only after fclose, and
        // the buffer belongs to this function, which frees it after copying.
        FILE* f = open_memstream(&text, &size);
        info.SCD(f);
        fclose(f);
        std::string s(text, size);
        free(text);
        return s;
    }
};
}  // namespace

TEST_F(ExtendedI2c, IdProm24C02WriteAndReadOneBytePerRequest)
{
    Bytes initial(256);
    // Every offset gets a different value (5Ah at 0, 5Bh at 1), so a shifted or repeated offset
    // shows up in the comparison.
    for (unsigned i = 0; i < 256; ++i)
        initial[i] = static_cast<unsigned char>(i ^ 0x5A);
    // The scripted answer for address A8h reports success but carries no data; it serves the
    // short-answer check further down.
    Open(Config(0x04, 0, {}, {"xprom 03 a4 " + Digits(initial)}, {"2e f5 8C0103A8 00 0"}));
    ASSERT_EQ(IpmiComm.m_wSysId, 15);

    unsigned char buffer[256] = {};
    // Startup may already have put requests in the journal, so the counts are taken relative to
    // this point.
    const size_t before = sim.Journal().size();
    ASSERT_EQ(IpmiComm.OtReadIdProm24C02(3, 0xA4, buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 256), initial);
    const auto journal = sim.Journal();
    ASSERT_EQ(journal.size() - before, 256u);
    const std::string iana = Digits({ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF});
    // After 8C 01 come port 03, address A4, a 00h, the number of bytes to read (01) and the offset
    // to write first. The last request of the read therefore ends in FFh.
    EXPECT_EQ(journal[before], "2E F5 " + iana + "8C0103A4000100");
    EXPECT_EQ(journal[before + 255], "2E F5 " + iana + "8C0103A40001FF");

    Bytes pattern(256);
    // The values run downwards, the reverse of the offsets, so offset and data cannot be confused
    // in the write requests.
    for (unsigned i = 0; i < 256; ++i)
        pattern[i] = static_cast<unsigned char>(255 - i);
    ASSERT_EQ(IpmiComm.OtWriteIdProm24C02(3, 0xA4, pattern.data()), 0);
    // The eighth write, after the 256 reads: read count 00, offset 07, value 255 - 7 = F8h.
    EXPECT_EQ(sim.Journal()[before + 256 + 7], "2E F5 " + iana + "8C0103A4000007F8") << "offset and byte, no read";
    // Without clearing, bytes left from the first read could hide a read that stored nothing.
    memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(IpmiComm.OtReadIdProm24C02(3, 0xA4, buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 256), pattern);

    // No device: the first request fails and ends the read; the bytes stay as they were.
    const size_t n = sim.Journal().size();
    // 183h is completion code 83h plus 100h. Nothing is configured at address A6h on port 3, nor
    // on port 4 in the next line.
    EXPECT_EQ(IpmiComm.OtReadIdProm24C02(3, 0xA6, buffer), 0x183);
    EXPECT_EQ(IpmiComm.OtWriteIdProm24C02(4, 0xA4, buffer), 0x183);
    // The completion code is 00h here, so the error can come only from the missing data byte.
    EXPECT_EQ(IpmiComm.OtReadIdProm24C02(3, 0xA8, buffer), 4) << "an answer without the byte read";
    // One request for each of the three failing calls: none goes on to the next offset.
    EXPECT_EQ(sim.Journal().size() - n, 3u);
    EXPECT_EQ(Bytes(buffer, buffer + 256), pattern);

    // Trace line and short answers.
    Deb = 1;
    testing::internal::CaptureStdout();
    // The byte written is the offset and the byte read is the content there, FFh for offset 0 of
    // the pattern.
    unsigned char at = 0, got = 0;
    EXPECT_EQ(IpmiComm.OtExtendedMasterWriteRead(3, 0xA4, 1, 1, &at, &got), 0);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_NE(trace.find("OtExtendedMasterWriteRead(Port=3, SlaveAddress=0xA4)\n"), std::string::npos) << trace;
    EXPECT_EQ(got, pattern[0]);

    // Other system ids: 7005h without a request.
    IpmiComm.m_wSysId = 14;
    // The refusal must come before anything is sent, so the journal may not grow.
    const size_t m = sim.Journal().size();
    EXPECT_EQ(IpmiComm.OtReadIdProm24C02(3, 0xA4, buffer), 0x7005);
    EXPECT_EQ(IpmiComm.OtWriteIdProm24C02(3, 0xA4, buffer), 0x7005);
    EXPECT_EQ(IpmiComm.OtExtendedMasterWriteRead(3, 0xA4, 1, 1, &at, &got), 0x7005);
    EXPECT_EQ(sim.Journal().size(), m);
}

// A controller with product id 0493h: four power supplies on buses 8-11, whatever the record says.
TEST_F(ExtendedI2c, PowerSuppliesOfProduct0493)
{
    // The record names bus 1 with addresses 50h and 52h, while the simulated supplies are on buses
    // 8 to 11. Finding them proves that the values for the product replaced those of the record.
    Open(Config(0x05, 0x0493, {PowerMeter(0x40, 0x06, {1, 0x50, 1, 0x52})},
                {"psu 08 b0 01", "psu 09 b2 02", "psu 0a b0 01", "psu 0b b2 02"}));
    ASSERT_EQ(IpmiComm.m_wSysId, 17);
    PMBUS_INVENTORY_INFO info;
    ASSERT_EQ(IpmiComm.OtGetPMBusInfo(&info), 0);
    ASSERT_NE(info.m_pPowerMeter, nullptr);
    // The value is 1 although four supplies are present, and 0 in the test with product 0423h, so
    // it must not be read as a count.
    EXPECT_EQ(info.m_wPowerSupplies, 1);
    // The interface methods count from 1 and ControllerPresent from 0. Interface 1 is bus 8 at
    // B0h, interface 2 is bus 9 at B2h.
    for (unsigned short n = 1; n <= 4; ++n) {
        EXPECT_EQ(info.m_pPowerMeter->PMBUsInterfaceI2CBus(n), 7 + n);
        EXPECT_EQ(info.m_pPowerMeter->PMBusInterfaceI2CAddress(n), n % 2 ? 0xB0 : 0xB2);
        EXPECT_TRUE(info.ControllerPresent(n - 1));
    }
    // The record in the SDR list keeps the new values for the rest of the run.
    EXPECT_EQ(IpmiComm.Sdr(0)->Byte(44), 11);
    // The two types report firmware through different items: type 0 fills FW_REVISION, type 1
    // FW_REVISIONX. An item that was not read gives an empty string, not a null pointer.
    EXPECT_EQ(info.CmdType(0), 0);
    EXPECT_EQ(info.CmdType(1), 1);
    EXPECT_STREQ(info.sInfoValue(0, PMBUS_FW_REVISION), "01.02.03");
    EXPECT_STREQ(info.sInfoValue(1, PMBUS_FW_REVISIONX), "02.01.04");
    EXPECT_STREQ(info.sInfoValue(1, PMBUS_MFR_MODEL), "PS-2200W-G2") << "trailing blank trimmed";
    EXPECT_STREQ(info.sInfoValue(0, PMBUS_FW_REVISIONX), "");
    EXPECT_EQ(info.m_awLength[0][PMBUS_HW_COMPATIBILITY], 2);

    const std::string report = Report(info);
    // Several pieces run across the blank line into the next heading, so they also check the order
    // of the items and where a section ends.
    for (const char* want :
         {"[PowerSupply1]\n  MFR_ID=\"PSUMAKER\"\n  MFR_MODEL=\"PS-1600W\"\n  MFR_REVISION=\"A2\"\n",
          "  MFR_SERIAL=\"PS08B0-1\"\n  IC_DEVICE_ID=\"PMC-17\"\n  IC_DEVICE_REV=\"B1\"\n  FW_REVISION=\"01.02.03\"\n",
          "  TYPCONTROLPSU=\"PS-1600W\"\n\n[PowerSupply2]\n", "  FW_REVISIONX=\"02.01.04\"\n",
          "  FW_REVISION_ASCII=\"2.1.4\"\n  TYPCONTROLPSU=\"PS-2200W-G2\"\n\n[PowerSupply3]\n", "[PowerSupply4]\n"})
        EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
    const std::string dump = Dumped(info);
    // Position 0 means that the dump starts with this text and nothing is printed before it.
    EXPECT_EQ(dump.find("PMBus Controller 1:\n  I2C Bus/Address   = 0x08/0xB0\n  MFR_ID            = \"PSUMAKER\"\n"),
              0u)
        << dump;
    EXPECT_NE(dump.find("PMBus Controller 4:\n  I2C Bus/Address   = 0x0B/0xB2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  FW_REVISION_ASCII = \"2.1.4\"\n\n"), std::string::npos) << dump;
}

// Register answers that leave an item unread, the 32-byte limit, and the product tables
// that keep some of the record's interfaces.
TEST_F(ExtendedI2c, RegisterAnswersAndRecordInterfaces)
{
    // Eighty hex digits are 40 bytes of 44h, the letter D, which matches the length byte 28h put
    // in front of them.
    const std::string forty(80, '4');
    // Only the first two pairs of the record are replaced, by bus 6 at B0h and B2h; the pairs for
    // bus 7 at 58h and 5Ah remain.
    Open(Config(0x06, 0x0423, {PowerMeter(0x41, 0x06, {1, 0x50, 0, 0, 7, 0x58, 7, 0x5A})},
                {"pmbus 06 b0 99 28" + forty,  // length 40: 32 bytes kept
                 "pmbus 06 b0 9a ff", "pmbus 06 b0 9b fe", "pmbus 06 b0 d8 ffff", "pmbus 06 b0 e0 3412",
                 "pmbus 06 b0 9c 03ffffff",  // data bytes all FFh
                 "pmbus 06 b0 9d 00",
                 "pmbus 06 b2 dd 03030201",    // interface 2 from the product table
                 "pmbus 07 58 9e 0453313233",  // interface 3 from the record
                 "pmbus 07 5a ae 05"},         // the length says 5, the data bytes are FFh
                // A length that grows between the two reads: only the bytes asked for count.
                {"2e f5 8C01075A0001AD 00 0 05", "2e f5 8C01075A0007AD 00 0 20414243444546"}));
    ASSERT_EQ(IpmiComm.m_wSysId, 18);
    PMBUS_INVENTORY_INFO info;
    ASSERT_EQ(IpmiComm.OtGetPMBusInfo(&info), 0);
    EXPECT_EQ(info.m_wPowerSupplies, 0);
    // The register announces 40 bytes, but no more than 32 are stored, and the stored length is
    // cut down with them.
    EXPECT_EQ(info.m_awLength[0][PMBUS_MFR_ID], 32);
    EXPECT_EQ(std::string(info.sInfoValue(0, PMBUS_MFR_ID)), std::string(32, 'D'));
    // These count as unread for different reasons: length FFh, FEh or 0, a word of FFFFh, data
    // that is all FFh, and a firmware register that is not configured on this controller.
    for (unsigned short item : {PMBUS_MFR_MODEL, PMBUS_MFR_REVISION, PMBUS_HW_COMPATIBILITY, PMBUS_MFR_LOCATION,
                                PMBUS_MFR_DATE, PMBUS_FW_REVISION})
        EXPECT_FALSE(info.ItemRead(0, item)) << info.sDesignation(item);
    // A two-byte word with no length in front, kept in the order it arrives: 34h first, then 12h.
    EXPECT_EQ(info.m_awLength[0][PMBUS_HW_COMPATIBILITYX], 2);
    EXPECT_EQ(info.m_abValue[0][PMBUS_HW_COMPATIBILITYX][0], 0x34);
    // -1 stands for neither of the types 0 and 1 seen with the power supplies.
    EXPECT_EQ(info.CmdType(0), -1);
    // The bytes after the length, 03 02 01, are printed last one first.
    EXPECT_STREQ(info.sInfoValue(1, PMBUS_FW_REVISION), "01.02.03");
    EXPECT_STREQ(info.sInfoValue(2, PMBUS_MFR_SERIAL), "S123");
    // The first read gives length 5. The second asks for 7 bytes and now starts with length 20h,
    // followed by ABCDEF; the first length holds, so the F is dropped.
    EXPECT_EQ(info.m_awLength[3][PMBUS_IC_DEVICE_ID], 5);
    EXPECT_STREQ(info.sInfoValue(3, PMBUS_IC_DEVICE_ID), "ABCDE");
    EXPECT_FALSE(info.ItemRead(3, PMBUS_IC_DEVICE_REV));
    const std::string dump = Dumped(info);
    EXPECT_NE(dump.find("PMBus Controller 2:\n  I2C Bus/Address   = 0x06/0xB2\n  FW_REVISION       = \"01.02.03\"\n\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("PMBus Controller 4:\n  I2C Bus/Address   = 0x07/0x5A\n  IC_DEVICE_ID      = \"ABCDE\"\n"),
              std::string::npos)
        << dump;
    const std::string report = Report(info);
    EXPECT_NE(report.find("[PMBusController3]\n  MFR_SERIAL=\"S123\"\n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("[PMBusController4]\n  IC_DEVICE_ID=\"ABCDE\"\n\n"), std::string::npos) << report;
    // That line belongs to the power-supply sections and must not appear for plain controllers.
    EXPECT_EQ(report.find("TYPCONTROLPSU"), std::string::npos) << report;
}

TEST_F(ExtendedI2c, WithoutRecordOrOnOtherSystemIds)
{
    Open(Config(0x04, 0x0493, {PowerMeter(0x40, 0x02, {1, 0x50})}, {"psuset 0493 02"}));
    {
        // System id 12: every read gives 7005h; the interfaces are shown without items.
        IpmiComm.m_wSysId = 12;
        PMBUS_INVENTORY_INFO info;
        const size_t before = sim.Journal().size();
        // The call succeeds although no register could be read: refused reads leave items empty
        // and do not end the inventory.
        ASSERT_EQ(IpmiComm.OtGetPMBusInfo(&info), 0);
        EXPECT_EQ(sim.Journal().size(), before);
        ASSERT_NE(info.m_pPowerMeter, nullptr);
        // The report leaves out controllers without items, while the dump still lists all four as
        // not present.
        EXPECT_EQ(Report(info), "");
        const std::string dump = Dumped(info);
        EXPECT_EQ(dump.find("PMBus Controller 1:\n  I2C Bus/Address   = 0x08/0xB0\n  <Not Present>\n"), 0u) << dump;
        EXPECT_NE(dump.find("PMBus Controller 4:\n"), std::string::npos) << dump;
        IpmiComm.m_wSysId = 15;
        // A new object is used so that nothing from the refused pass can remain in the result.
        PMBUS_INVENTORY_INFO again;
        ASSERT_EQ(IpmiComm.OtGetPMBusInfo(&again), 0);
        for (unsigned short c = 0; c < 4; ++c)
            EXPECT_EQ(again.CmdType(c), 1) << c;
    }
    // No power-meter record: the inventory stays empty and prints nothing.
    IpmiComm.m_wSdrCount = 0;
    PMBUS_INVENTORY_INFO info;
    ASSERT_EQ(IpmiComm.OtGetPMBusInfo(&info), 0);
    EXPECT_EQ(info.m_pPowerMeter, nullptr);
    EXPECT_EQ(Dumped(info), "");
    EXPECT_EQ(Report(info), "");
    // Controllers go from 0 to 3 and items from 0 to 12. One step past either end gives a harmless
    // default: an empty string, "?" or command 0.
    EXPECT_STREQ(info.sInfoValue(4, 0), "");
    EXPECT_STREQ(info.sInfoValue(0, 13), "");
    EXPECT_STREQ(PMBUS_INVENTORY_INFO::sDesignation(13), "?");
    EXPECT_EQ(PMBUS_INVENTORY_INFO::Command(13), 0);
    EXPECT_EQ(PMBUS_INVENTORY_INFO::Command(PMBUS_FW_REVISION_ASCII), 0xD7);
}
