// Next-file delivery from the selected package, the update folder and the
// common-parts packages, with real zip packages.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "road_helpers.h"

using road::BupInfo2;
using road::Exists;
using road::Package;

namespace {

::testing::Environment* const s_pNextfileTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

// The dates lie on either side of the present: a file the test writes into the folder carries the
// current time, so it is newer than a member dated 2001 and older than one dated 2099.
const char s_szOld[] = "2001-01-01 10:00";
const char s_szFuture[] = "2099-01-01 10:00";

// Each test gets its own temporary folder, with upd as the working folder that also holds the
// packages and transfer as the destination. No module is installed; NextFileAbsorb is called
// directly on the application object.
class NextFile : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"nextfile"};
    std::string m_sUpd;
    std::string m_sDest;
    CKrnl2App m_app;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        m_sUpd = m_dir / "upd";
        m_sDest = m_dir / "transfer";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sUpd, m_sDest}), 0);
        m_app.m_csWrkDir = m_sUpd.c_str();
        Select("cur.bup");
    }
    // Sets only the name and type of the selection, so the package itself may be built afterwards,
    // as the tests do with the cur.bup chosen in SetUp.
    void Select(const char* pszName, CArcType::E_ARC_TYPE eType = CArcType::eZipArchive)
    {
        m_app.m_CurArc.m_csName = pszName;
        m_app.m_CurArc.m_ArcType = eType;
    }
    bool Absorb(const char* pszSpec, uint32_t dwLocation)
    {
        return m_app.NextFileAbsorb(pszSpec, dwLocation, m_sDest.c_str());
    }
    std::string Delivered(const std::string& sName) { return zqtest::FileText(m_sDest + "/" + sName); }
};

TEST_F(NextFile, APackageCopyWinsUnlessTheNewestIsWantedAndAnotherIsNewer)
{
    struct Case {
        const char* pszPackageDate;  // member date in the selected package
        uint32_t dwExtra;
        const char* pszExpected;
    };
    const Case cases[] = {
        {s_szOld, 0, "from package"},
        {s_szOld, UPD_NEXT_FILE_NEWEST, "from folder"},
        {s_szFuture, UPD_NEXT_FILE_NEWEST, "from package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszPackageDate) + " " + std::to_string(c.dwExtra));
        // zip adds to an archive that already exists, and a copy delivered in the round before
        // could pass for this one's result, so both are removed first.
        zqtest::ProgramRun({"rm", "-f", m_sUpd + "/cur.bup", m_sDest + "/BIOS.UPD"});
        ASSERT_TRUE(Package(m_sUpd, "cur.bup",
                            {{"BupInfo2.xml", BupInfo2("A")}, {"BIOS.UPD", "from package", c.pszPackageDate}}));
        zqtest::WriteFile(m_sUpd + "/BIOS.UPD", "from folder");
        // Both sources are named in each round; only the member's date and the extra flag differ.
        EXPECT_TRUE(Absorb("BIOS.UPD", UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_CUR_DIR | c.dwExtra));
        EXPECT_EQ(Delivered("BIOS.UPD"), c.pszExpected);
    }
}

TEST_F(NextFile, ASelectionThatIsNoPackageIsServedFromTheFolder)
{
    zqtest::WriteFile(m_sUpd + "/BIOS.UPD", "from folder");
    // image.rom is never created and the request names only the selected package, not the folder;
    // with the type eNone the folder copy is delivered all the same.
    Select("image.rom", CArcType::eNone);
    EXPECT_TRUE(Absorb("BIOS.UPD", UPD_NEXT_FILE_CUR_BUP));
    EXPECT_EQ(Delivered("BIOS.UPD"), "from folder");
}

TEST_F(NextFile, CommonPartsPackagesAreThoseOfTheExactPackType)
{
    ASSERT_TRUE(Package(m_sUpd, "cur.bup", {{"BupInfo2.xml", BupInfo2("A")}}));
    ASSERT_TRUE(Package(m_sUpd, "lower.bup",
                        {{"BupInfo2.xml", BupInfo2("L", "", "romstride_common_archive")}, {"ME.BIN", "lower"}}));
    ASSERT_TRUE(Package(m_sUpd, "other.bup",
                        {{"BupInfo2.xml", BupInfo2("O", "", "ROMSTRIDE_680_ARCHIVE")}, {"ME.BIN", "other"}}));
    // Both packages hold ME.BIN, but one spells the common type in small letters and the other has
    // a different type, so neither counts.
    EXPECT_FALSE(Absorb("ME.BIN", UPD_NEXT_FILE_COMMON_BUP));
    EXPECT_FALSE(Exists(m_sDest + "/ME.BIN"));

    ASSERT_TRUE(Package(m_sUpd, "zcommon.bup",
                        {{"BupInfo2.xml", BupInfo2("Z", "", "ROMSTRIDE_COMMON_ARCHIVE")}, {"ME.BIN", "common"}}));
    EXPECT_TRUE(Absorb("ME.BIN", UPD_NEXT_FILE_COMMON_BUP));
    EXPECT_EQ(Delivered("ME.BIN"), "common");
}

TEST_F(NextFile, IgnoringCaseIsTheModulesChoice)
{
    ASSERT_TRUE(Package(m_sUpd, "cur.bup", {{"BupInfo2.xml", BupInfo2("A")}, {"bios.upd", "small letters"}}));
    EXPECT_FALSE(Absorb("BIOS.UPD", UPD_NEXT_FILE_CUR_BUP));
    EXPECT_TRUE(Absorb("BIOS.UPD", UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE));
    // The copy keeps the member's own spelling, not that of the request, so it is looked up in
    // small letters.
    EXPECT_EQ(Delivered("bios.upd"), "small letters");
}

TEST_F(NextFile, AWildcardDeliversEveryMatchOrFails)
{
    // The blank in one name checks that a member name reaches the destination in one piece.
    ASSERT_TRUE(Package(m_sUpd, "cur.bup",
                        {{"BupInfo2.xml", BupInfo2("A")}, {"part 1.bin", "one"}, {"part2.bin", "two"}, {"x.txt", "x"}}));
    EXPECT_TRUE(Absorb("part*.bin", UPD_NEXT_FILE_CUR_BUP));
    EXPECT_EQ(Delivered("part 1.bin"), "one");
    EXPECT_EQ(Delivered("part2.bin"), "two");
    EXPECT_FALSE(Exists(m_sDest + "/x.txt"));

    // A folder standing where one copy must go makes the whole request fail.
    zqtest::ProgramRun({"rm", "-f", m_sDest + "/part2.bin"});
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sDest + "/part2.bin"}), 0);
    EXPECT_FALSE(Absorb("part*.bin", UPD_NEXT_FILE_CUR_BUP));
}

TEST_F(NextFile, NothingFoundOrNowhereToLook)
{
    ASSERT_TRUE(Package(m_sUpd, "cur.bup", {{"BupInfo2.xml", BupInfo2("A")}, {"BIOS.UPD", "image"}}));
    zqtest::WriteFile(m_sUpd + "/BIOS.UPD", "from folder");
    // The file lies in the package and in the folder, so this refusal comes from the location
    // value and not from a missing file.
    EXPECT_FALSE(Absorb("BIOS.UPD", UPD_NEXT_FILE_INVALID));
    EXPECT_FALSE(Absorb("ME.BIN", UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_CUR_DIR | UPD_NEXT_FILE_COMMON_BUP));
    EXPECT_FALSE(Exists(m_sDest + "/BIOS.UPD"));
}

// Requests that name an option, an absolute path or a parent folder are refused
// before anything is searched or written; a planted link is not written through.
TEST_F(NextFile, UnsafeRequestsAndPlantedLinks)
{
    ASSERT_TRUE(Package(m_sUpd, "cur.bup", {{"BupInfo2.xml", BupInfo2("A")}, {"BIOS.UPD", "image"}}));
    // The file sits beside upd and transfer, so ../outside would reach it from either folder.
    zqtest::WriteFile(m_dir / "outside", "outside");
    for (const char* pszSpec : {"-d", "/etc/passwd", "../outside", "sub/../../outside", ""}) {
        SCOPED_TRACE(pszSpec);
        EXPECT_FALSE(Absorb(pszSpec, UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_CUR_DIR | UPD_NEXT_FILE_COMMON_BUP));
    }
    EXPECT_EQ(zqtest::FileText(m_dir / "outside"), "outside");

    zqtest::WriteFile(m_sUpd + "/ME.BIN", "from folder");
    // One link waits for a copy from the folder and one for a copy from the package, so both
    // sources meet a link at the destination.
    ASSERT_EQ(symlink((m_dir / "outside").c_str(), (m_sDest + "/ME.BIN").c_str()), 0);
    ASSERT_EQ(symlink((m_dir / "outside").c_str(), (m_sDest + "/BIOS.UPD").c_str()), 0);
    EXPECT_TRUE(Absorb("ME.BIN", UPD_NEXT_FILE_CUR_DIR));
    EXPECT_TRUE(Absorb("BIOS.UPD", UPD_NEXT_FILE_CUR_BUP));
    // Reading through a link still in place would give the text of outside; the different texts
    // expected below show that the names no longer lead there.
    EXPECT_EQ(zqtest::FileText(m_dir / "outside"), "outside");
    EXPECT_EQ(Delivered("ME.BIN"), "from folder");
    EXPECT_EQ(Delivered("BIOS.UPD"), "image");
}

}  // namespace
