// Boot orders: texts of the boot records and device paths, and the legacy, XP and UEFI
// boot orders against the simulated settings store.
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;

// Registered during static initialisation, so it is in place before the tests start. Googletest
// owns the environment, so nothing here deletes it; the tests use the pointer to find the trace
// file.
zqtest::TraceToTempFile* const s_pBootOrderTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;

TEST(BootTexts, TypesAttributesIdsAndNodes)
{
    EXPECT_STREQ("BootOrderNextBootOnly", TYXOENUM::ToString(BootOrderNextBootOnly));
    EXPECT_STREQ("<undefined>", TYXOENUM::ToString(static_cast<TYXO_BIOS_SETUP_BOOT_ORDER_TYPE>(4)));
    // Bit 0x80 adds the UEFI prefix: 0x14 is "USB CD Rom 3" and 0x94 is "UEFI USB CD Rom 3". 0xFF
    // has its own text despite that bit, and 0x15 has no name. The double and trailing spaces
    // belong to the expected texts.
    struct {
        uint8_t uc;
        const char* psz;
    } const types[] = {{0x00, "Unknown Device 0x00"}, {0x14, "USB CD Rom 3"}, {0x81, "UEFI  Floppy"},
                       {0x94, "UEFI USB CD Rom 3"},   {0xFF, "No Device "},   {0x15, "<unknown>"}};
    for (const auto& t : types)
        EXPECT_STREQ(t.psz, TYXOENUM::ToString(static_cast<tagTyxoSettingsApiBootDeviceType>(t.uc)));

    CString cs;
    BOOT_ORDER_UEFI_ATTRIBUTES attributes = {0x0F};
    EXPECT_STREQ("Active|ForceReconnect|Graphics|Hidden|", UEFITYPE::ToString(attributes, cs));
    attributes.us = 0;
    // cs still holds the four flag names, so an empty result shows that the text is replaced, not
    // appended.
    EXPECT_STREQ("", UEFITYPE::ToString(attributes, cs));
    // The low word is the class and the high word the number: 0x00018002 is class 0x8002, number
    // 1, and 0x00020001 is class 1, number 2.
    BOOT_ORDER_UEFI_UNIQUE_ID id = {0x00018002};
    EXPECT_STREQ("Harddisk1", UEFITYPE::ToString(id, cs));
    id.ul = 0x00020001;
    EXPECT_STREQ("UEFI:HardDrive2", UEFITYPE::ToString(id, cs));
    zqtest::TraceSince trace(s_pBootOrderTrace->TraceFile());
    id.ul = 0x00000009;
    // An unknown class falls back to both words in hex, low word first, and leaves a trace line.
    EXPECT_STREQ("0x0009.0000", UEFITYPE::ToString(id, cs));
    EXPECT_TRUE(trace.Has("Unknown class identifier"));
    EXPECT_EQ(nullptr, UEFITYPE::ClassNameToString(id));

    // A node is type, subtype, a little-endian 16-bit length and then its data. In the first, D0
    // 41 03 0A gives the words 0x41D0 and 0x0A03, and the second is printed in decimal as 2563. In
    // the second, 02 is the function and 1F the device, 31, which is printed first.
    struct {
        const char* pszHex;
        const char* pszText;
    } const nodes[] = {
        {"020108 00 D041 030A", "Acpi(PNP2563)"}, {"010106 00 02 1F", "Pci(31,2)"},
        {"010105 00 02", "Pci(<short node>)"},  // the device number lies outside the node
        {"03050600 0000", "USB(Port,Interface)"}, {"04040400", "File"},
        {"05010400", "unknown ucType=5"},         {"7FFF0400", "unknown ucType=127"},
        {"01090400", "Hardware(subtype=9)"},
    };
    for (const auto& n : nodes) {
        // The spaces only group the digits for the reader; they are removed before the conversion.
        Bytes node = zqtest::FromHex([&] {
            std::string s;
            for (const char* p = n.pszHex; *p; ++p)
                if (*p != ' ')
                    s += *p;
            return s;
        }());
        EXPECT_STREQ(n.pszText, UEFITYPE::DevicePathNodeToString(node.data(), node.size(), cs)) << n.pszHex;
    }
    TYXO_BIOS_SETUP_DEVICE_PROPERTIES props = {2};
    EXPECT_STREQ("Included=0, Enabled=1", CCAcTyxo::DeviceProperties2String(props, cs));
}

// Enters a setup session for each test and leaves it afterwards. The simulator is declared before
// the client, so it is built first and outlives it.
class BootOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        char szPassword[] = "";
        // Entering reports success as 1, while the boot-order calls report it as 0.
        ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(3, szPassword));
        // Drops the requests made by preparing and entering, so that a test sees its own.
        sim.Clear();
    }
    void TearDown() override { tyxo.Exit(); }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(BootOrder, LegacyAndXpReadChangedAndSeenChanged)
{
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    uint32_t ulCount = 0;
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* pEntries = nullptr;
    ASSERT_EQ(0u, tyxo.GetBootOrder(BootOrderCurrent, policy, properties, ulCount, pEntries));
    ASSERT_EQ(3u, ulCount);
    // Index 3 is one past ulCount: the array holds the terminator as well, which the count leaves
    // out. The caller frees it with delete[].
    EXPECT_EQ(0xFF, pEntries[3].ucBootPriority);  // the terminator comes along
    delete[] pEntries;

    // The caller's order is sent as it is.
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY set[3] = {{2, 0x02}, {1, 0x11}, {3, 0x81}};
    sim.Clear();
    ASSERT_EQ(0u, tyxo.SetBootOrder(BootOrderCurrent, 0x000C, 3, set));
    auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    // 42 bytes up to the entries, three entries of 2 bytes and the 2-byte terminator make 50. The
    // caller passes no terminator; SetBootOrder adds the FFFF.
    EXPECT_EQ(50u, req[0].ulLength);
    EXPECT_EQ(0, At16(req[0].data, 30));
    EXPECT_EQ(0x000C, At16(req[0].data, 40));
    EXPECT_EQ(zqtest::FromHex("020201110381FFFF"), Bytes(req[0].data.begin() + 42, req[0].data.end()));
    pEntries = nullptr;
    ASSERT_EQ(0u, tyxo.GetBootOrder(BootOrderCurrent, policy, properties, ulCount, pEntries));
    EXPECT_EQ(0x11, pEntries[1].ucType);
    delete[] pEntries;

    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP xp[2] = {{1, {3}, 0x82}, {2, {1}, 0x03}};
    ASSERT_EQ(0u, tyxo.SetBootOrderXp(BootOrderDefault, 1, 2, xp));
    uint32_t ulMax = 0;
    TYXO_BIOS_SETUP_DEVICE_PROPERTIES supported = {0};
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pXp = nullptr;
    ASSERT_EQ(0u, tyxo.GetBootOrderXp(BootOrderDefault, policy, properties, ulMax, supported, ulCount, pXp));
    EXPECT_EQ(2u, ulCount);
    EXPECT_EQ(8u, ulMax);
    EXPECT_EQ(3, supported.uc);
    EXPECT_EQ(0x82, pXp[0].ucType);
    delete[] pXp;

    // With the terminator gone from the answer, the read still succeeds with both entries and only
    // traces the loss.
    sim.Set("bootxp.quirk 1");
    zqtest::TraceSince trace(s_pBootOrderTrace->TraceFile());
    pXp = nullptr;
    ASSERT_EQ(0u, tyxo.GetBootOrderXp(BootOrderDefault, policy, properties, ulMax, supported, ulCount, pXp));
    EXPECT_EQ(2u, ulCount);
    EXPECT_TRUE(trace.Has("Sentinel 0xFFFF missing!"));
    delete[] pXp;
}

TEST_F(BootOrder, DataLengthOutsideTheAnswerIsRefused)
{
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    uint32_t ulCount = 0;
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* pEntries = nullptr;
    // One length is too short and the other reaches far beyond the answer. Both must fail before
    // anything is allocated for the caller, so pEntries stays null and needs no delete.
    for (const char* pszLength : {"length=10", "length=60000"}) {
        sim.Inject(2, 3, 1, pszLength);
        EXPECT_EQ(1u, tyxo.GetBootOrder(BootOrderCurrent, policy, properties, ulCount, pEntries)) << pszLength;
        EXPECT_EQ(nullptr, pEntries);
    }
    std::vector<uint32_t> ids;
    std::vector<uint16_t> prio, attr;
    sim.Inject(2, 3, 1, "length=60000");
    EXPECT_EQ(1u, tyxo.UefiGetBootOrder(2, policy, properties, ids, prio, attr));
    EXPECT_TRUE(ids.empty());
}

// A session whose response buffer size is 0: every read fails cleanly, nothing is copied.
TEST_F(BootOrder, ReadsWithoutAResponseBufferFail)
{
    tyxo.ResponseBufferSizeSet(0);
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    uint32_t ulCount = 0, ulMax = 0;
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* pEntries = nullptr;
    EXPECT_EQ(1u, tyxo.GetBootOrder(BootOrderCurrent, policy, properties, ulCount, pEntries));
    EXPECT_EQ(nullptr, pEntries);
    TYXO_BIOS_SETUP_DEVICE_PROPERTIES supported = {0};
    TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pXp = nullptr;
    EXPECT_EQ(1u, tyxo.GetBootOrderXp(BootOrderDefault, policy, properties, ulMax, supported, ulCount, pXp));
    EXPECT_EQ(nullptr, pXp);
    std::vector<uint32_t> ids;
    std::vector<uint16_t> prio, attr;
    EXPECT_EQ(1u, tyxo.UefiGetBootOrder(2, policy, properties, ids, prio, attr));
    EXPECT_TRUE(ids.empty());
    uint16_t ausDescription[8] = {0};
    char szPath[8] = "x";
    EXPECT_EQ(1u, tyxo.UefiGetBootEntryInfo(1, ausDescription, sizeof(ausDescription), szPath, sizeof(szPath)));
}

TEST_F(BootOrder, UefiBootOrderAndEntryInformation)
{
    // An entry tag the reader does not know is traced, and the read still succeeds.
    sim.Set("uefiboot.unknowntag 1");
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    std::vector<uint32_t> ids;
    std::vector<uint16_t> prio, attr;
    zqtest::TraceSince trace(s_pBootOrderTrace->TraceFile());
    ASSERT_EQ(0u, tyxo.UefiGetBootOrder(2, policy, properties, ids, prio, attr));
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(0x00018002u, ids[0]);
    EXPECT_EQ(9, attr[1]);
    EXPECT_TRUE(trace.Has("usBootOrderEntryTag=0x0009"));

    char szPath[64];
    uint16_t ausDesc[32];
    ASSERT_EQ(0u, tyxo.UefiGetBootEntryInfo(0x00018002, ausDesc, sizeof(ausDesc), szPath, sizeof(szPath)));
    EXPECT_STREQ("Pci(0,2)", szPath);
    EXPECT_EQ('B', ausDesc[0]);
    sim.Set("uefiboot.path.00018002 01010600021F");
    // Sizes are passed in bytes, and both texts are cut to leave room for their end. The path 01
    // 01 06 00 02 1F reads "Pci(31,2)", of which 6 bytes hold "Pci(3" and a zero; the 3 units of
    // ausShort hold two characters and a zero.
    char szShort[6];
    uint16_t ausShort[3];
    ASSERT_EQ(0u, tyxo.UefiGetBootEntryInfo(0x00018002, ausShort, sizeof(ausShort), szShort, sizeof(szShort)));
    EXPECT_STREQ("Pci(3", szShort);
    EXPECT_EQ('B', ausShort[0]);
    EXPECT_EQ(0, ausShort[2]);
    EXPECT_EQ(1u, tyxo.UefiGetBootEntryInfo(0x12345678, ausDesc, sizeof(ausDesc), szPath, sizeof(szPath)));

    sim.Clear();
    ASSERT_EQ(0u, tyxo.UefiSetBootOrder(2, 1, {0x00000001u, 0x00018002u}, {1, 2}, {1, 0}));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(81u, req[0].ulLength);
    // The UEFI form fills the word at offset 30, which the legacy set request leaves 0.
    EXPECT_EQ(38, At16(req[0].data, 30));
    EXPECT_EQ(2, At16(req[0].data, 41));
    EXPECT_EQ(2, At16(req[0].data, 57));
    EXPECT_EQ(1, At16(req[0].data, 73));
    // Emptied so that the sizes checked below come from this read alone.
    ids.clear();
    prio.clear();
    attr.clear();
    ASSERT_EQ(0u, tyxo.UefiGetBootOrder(2, policy, properties, ids, prio, attr));
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(0x00000001u, ids[0]);
    // Ids, priorities and attributes are parallel lists; two ids with one priority are refused.
    EXPECT_EQ(1u, tyxo.UefiSetBootOrder(2, 1, {1, 2}, {1}, {0, 0}));
}

// Enters with 1 where the fixture uses 3, and therefore does without the fixture. The result 3
// keeps missing rights apart from the 1 of other failures. Without a TearDown the session is left
// by hand.
TEST(BootOrderRights, UefiSetWithoutSetupRightsGivesThree)
{
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
    ASSERT_TRUE(tyxo.Prepare());
    char szPassword[] = "";
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(1, szPassword));
    EXPECT_EQ(3u, tyxo.UefiSetBootOrder(2, 1, {1}, {1}, {1}));
    tyxo.Exit();
}

}  // namespace
