// CDmiInfo over kybdata.so at its first fixed path, with the SMBIOS fixtures
// served by the device shim.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "../../../services/kybdata/tests/KybDataFixture.h"
#include "CDmiInfo.h"
#include "ZqTempDir.h"

namespace {

// Each test gets its own temporary folder and an unprepared CDmiInfo, while the library copy under
// /opt and the static result flag outlive a single test. The tests therefore need write access to
// /opt.
class DmiInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, system("mkdir -p /opt/tallvine/romtune/lib"));
        // Copied afresh for each test, so the one that deletes the library does not disturb those
        // after it. A source that cannot be read makes the insertion set failbit, which the check
        // below catches.
        std::ifstream src(ZQ_KYBDATA, std::ios::binary);
        std::ofstream dst(DMI_KYBDATA_PATH1, std::ios::binary | std::ios::trunc);
        dst << src.rdbuf();
        ASSERT_TRUE(dst.good());
    }
    void TearDown() override { m_dmi.ReleaseDATAModule(); }
    void Install(const std::map<int, std::vector<uint8_t>>& structures)
    {
        ASSERT_TRUE(kybfix::Install(m_dir.Path(), kybfix::Segment(), structures));
    }
    zqtest::TempDir m_dir{"dmiinfo"};
    CDmiInfo m_dmi;
};

TEST_F(DmiInfoTest, SystemTextsAndBoardFromTheStructures)
{
    Install(kybfix::Structures(0x0A002537));
    EXPECT_TRUE(m_dmi.GetData());
    EXPECT_TRUE(m_dmi.GetPrepared());
    // The low half of the board id gives the digits: 0x2537 becomes D2537. Ids whose upper half is
    // zero, as in the next test, come out without a suffix.
    EXPECT_STREQ("D2537-A2", m_dmi.GetBoardProduct());
    EXPECT_EQ(1, m_dmi.UseAsciiHash());
    EXPECT_STREQ("V1.0.0.0 R1.2.0", m_dmi.GetBiosVersion());
    EXPECT_STREQ("03/04/2025", m_dmi.GetBiosReleaseDate());
    EXPECT_STREQ("Quorvel", m_dmi.GetManufacturer()) << "type 1 is read through id 11";
    EXPECT_STREQ("PRIMERGO RX1", m_dmi.GetProductName());
    EXPECT_STREQ("Rev 2", m_dmi.GetVersion());
    EXPECT_STREQ("SN0042", m_dmi.GetSerialNumber());
    EXPECT_STREQ("Server", m_dmi.GetFamily()) << "the family, not the serial number";

    // Answered from the members: the data is not read again.
    kybfix::Install(m_dir.Path(), kybfix::Segment(), {});
    EXPECT_TRUE(m_dmi.GetData());
    EXPECT_STREQ("Server", m_dmi.GetFamily());
}

TEST_F(DmiInfoTest, BiosKindDecidesTheHashWhenTheBoardDoesNot)
{
    // Expected hash per BIOS id; -1 means that neither board nor BIOS decided it.
    const struct {
        uint32_t ulBiosId;
        int nHash;
    } cases[] = {{0x0300, 0}, {0x0400, 1}, {0x0000, -1}, {0x0701, 1}};
    for (const auto& c : cases) {
        Install(kybfix::Structures(0x00001234, c.ulBiosId));
        // A new object per case, because a prepared one answers from its members and would keep
        // the first case's values.
        CDmiInfo dmi;
        EXPECT_TRUE(dmi.GetData());
        EXPECT_STREQ("D1234", dmi.GetBoardProduct());
        EXPECT_EQ(c.nHash, dmi.UseAsciiHash()) << std::hex << c.ulBiosId;
        dmi.ReleaseDATAModule();
    }
    // A board that sets the hash keeps it whatever the BIOS kind.
    Install(kybfix::Structures(0x00002931, 0x0300));
    // First request to m_dmi, made without GetData, so the getter itself has to gather the data.
    // BIOS id 0x0300 alone gave 0 above; the 1 comes from board 2931.
    EXPECT_EQ(1, m_dmi.UseAsciiHash());
    EXPECT_STREQ("D2931", m_dmi.GetBoardProduct());
}

TEST_F(DmiInfoTest, ShortBoardIdFallsBackToBaseBoard)
{
    auto structures = kybfix::Structures();
    // The 4 header bytes and 11 data bytes make 15. The id bytes 37 25 00 0A are still there, so
    // accepting the structure would give D2537-A2 instead of the base board's text.
    structures[176] = kybfix::Structure(176, 0xB0, {2, 0, 0x37, 0x25, 0, 0x0A, 0, 0, 0, 0, 0}, {});  // Length 15
    Install(structures);
    EXPECT_TRUE(m_dmi.GetData());
    EXPECT_STREQ("D3641-B1", m_dmi.GetBoardProduct());
    EXPECT_EQ(1, m_dmi.UseAsciiHash()) << "from the BIOS kind (4: TrustedCore), the board id not being read";
}

TEST_F(DmiInfoTest, MissingOrShortStructuresLeaveTextsEmpty)
{
    auto structures = kybfix::Structures();
    structures.erase(177);
    // Type 1 of SMBIOS 2.0: ends before Family.
    structures[1] = kybfix::Structure(1, 1, {1, 2, 0, 3}, {"M", "P", "S"});
    Install(structures);
    // The missing structure only turns the result false; the type 1 texts are still filled.
    EXPECT_FALSE(m_dmi.GetData()) << "type 177 missing";
    EXPECT_STREQ("M", m_dmi.GetManufacturer());
    EXPECT_STREQ("", m_dmi.GetVersion()) << "string number 0";
    EXPECT_STREQ("S", m_dmi.GetSerialNumber());
    EXPECT_STREQ("", m_dmi.GetFamily()) << "not covered by the structure";
}

TEST_F(DmiInfoTest, WithoutLibrary)
{
    ASSERT_EQ(0, unlink(DMI_KYBDATA_PATH1));
    Install(kybfix::Structures());
    EXPECT_FALSE(m_dmi.GetData());
    // Prepared means that gathering was tried, not that it succeeded.
    EXPECT_TRUE(m_dmi.GetPrepared());
    EXPECT_STREQ("", m_dmi.GetBoardProduct());
    EXPECT_EQ(-1, m_dmi.UseAsciiHash());
}

}  // namespace

namespace {

// The second object's failure overwrites the static flag, so the first one's answer changes from
// true to false without a new read.
TEST_F(DmiInfoTest, ResultFlagIsSharedByAllObjects)
{
    Install(kybfix::Structures());
    EXPECT_TRUE(m_dmi.GetData());
    m_dmi.ReleaseDATAModule();  // the next object loads the library afresh
    auto structures = kybfix::Structures();
    structures.erase(177);
    Install(structures);
    {
        CDmiInfo other;
        EXPECT_FALSE(other.GetData());
        other.ReleaseDATAModule();
    }
    EXPECT_FALSE(m_dmi.GetData()) << "a prepared object answers the flag the last GetData left";
    EXPECT_STREQ("Server", m_dmi.GetFamily()) << "its own texts stay";
}

}  // namespace
