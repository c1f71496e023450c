// The package check of ovk0020: file kinds, the board and variant against the
// flash information, the BIOS comparison with the package's dependency data.
#include "Ovk0020TestUtil.h"

using namespace ovk20test;

namespace {

::testing::Environment* const s_pCheckTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Checks one package per row. The file names decide the three update flags; the control volumes in
// the binary are compared with the running board, variant and BIOS. Usability 1 marks a newer
// BIOS, 0 the same one or none to compare. Consistency 2 marks a complete package, -1 one without
// known files and -3 one that does not fit.
TEST(Ovk0020Check, Verdicts)
{
    BiosRecipe otherBoard = Running();
    otherBoard.boardId = 0x4321;
    BiosRecipe otherVariant = Running();
    otherVariant.subfunctionId = 'C';
    BiosRecipe excluded = Newer();
    excluded.fDependency = true;
    for (int i = 0; i < 7; ++i)
        excluded.minBiosId[i] = Running().biosId[i];
    excluded.minBiosId[3] = 5;  // the running BIOS is below the package's minimum
    // A package of microcode and NVRAM alone is complete when its BIOS id equals the running one.
    // With the newer id the same files give -3, as the BIOS image that would bring the system
    // there is absent.
    const struct {
        const char* pszName;
        std::vector<std::string> files;
        Bytes binary;
        uint32_t ulRet;
        bool fBios, fMCode, fNvram;
        int nUsability, nConsistency;
    } cases[] = {
        {"no binary", {"D1234-A1.UPD", "BIOS.NVU"}, {}, 0, true, false, true, 0, 2},
        {"equal, no BIOS file",
         {"p6_intel.all", "DATA.NVU"},
         zqbios::ControlVolumes(Running()),
         0,
         false,
         true,
         true,
         0,
         2},
        {"newer, no BIOS file",
         {"p6_intel.all", "DATA.NVU"},
         zqbios::ControlVolumes(Newer()),
         0,
         false,
         true,
         true,
         1,
         -3},
        {"newer with BIOS file",
         {"D1234-A1.UPC", "x.txt"},
         zqbios::ControlVolumes(Newer()),
         0,
         true,
         false,
         false,
         1,
         2},
        {"nothing known", {"readme.txt"}, {}, 0, false, false, false, 0, -1},
        {"other board", {"D1234-A1.UPD"}, zqbios::ControlVolumes(otherBoard), 0xC5050000, false, false, false, 0, -3},
        {"other variant",
         {"D1234-A1.UPD", "P6_INTEL.ALL"},
         zqbios::ControlVolumes(otherVariant),
         0xC5050000,
         false,
         true,
         false,
         0,
         -3},
        {"excluded", {"D1234-A1.UPD"}, zqbios::ControlVolumes(excluded), 0xC5050000, false, false, false, 0, -3},
        {"no UEFI image", {"D1234-A1.UPD"}, Bytes(512, 0x5A), 0xC5020000, false, false, false, 0, 0},
        {"no control volume",
         {"D1234-A1.UPD"},
         zqbios::Volume({}, nullptr, 4096),
         0xC5020000,
         false,
         false,
         false,
         0,
         0},
        {"names that are paths", {"../D1234.UPD", "-x.NVU", "a/P6_INTEL.ALL"}, {}, 0, false, false, false, 0, -1},
    };
    for (const auto& c : cases) {
        ModuleFixture f;
        COvkBupInfo info;
        EXPECT_EQ(c.ulRet, f.Check(c.files, c.binary, info)) << c.pszName;
        // Here the binary could not be analysed, so the info holds no verdict to compare.
        if (c.ulRet == 0xC5020000u)
            continue;
        EXPECT_EQ(c.fBios, info.m_fBiosUpdate) << c.pszName;
        EXPECT_EQ(c.fMCode, info.m_fMCodeUpdate) << c.pszName;
        EXPECT_EQ(c.fNvram, info.m_fNvramUpdate) << c.pszName;
        EXPECT_EQ(c.nConsistency, static_cast<int>(info.m_Consistency)) << c.pszName;
        if (c.ulRet == 0) {
            EXPECT_EQ(c.nUsability, static_cast<int>(info.m_Usability)) << c.pszName;
            EXPECT_STREQ("V1.2.3.4 R5.6.7", info.m_csBiosInfo) << c.pszName;
            EXPECT_STREQ("D1234", info.m_csSystemInfo) << c.pszName;
        }
        // The file list is kept also when the check refuses the package.
        EXPECT_EQ(c.files.size(), f.m.m_arPackageFiles.size()) << c.pszName;
    }
}

TEST(Ovk0020Check, MicrocodeFileAndBiosFileOfTheList)
{
    ModuleFixture f;
    ASSERT_EQ(0u, f.Check({"P6_INTEL.ALL", "cpu.pdb", "D1234.UPD"}, {}));
    EXPECT_STREQ("cpu.pdb", f.m.m_csMicrocodeFileName);
    EXPECT_TRUE(f.m.m_fBiMicrocodeFileFound);

    // The prefix D1234 is matched with case and as a mere beginning, the extension without case:
    // d1234-a1.upc is passed over, D1234-A1.upc and D12345.UPD are taken. The first NVRAM file
    // wins. Names with a slash, a backslash or a leading dash are ignored.
    const struct {
        std::vector<std::string> files;
        const char* pszBios;
        const char* pszNvram;
    } cases[] = {
        {{"d1234-a1.upc", "D1234-A1.upc"}, "D1234-A1.upc", ""},
        {{"d1234-a1.upc"}, "", ""},
        {{"D1234.BIN", "D12345.UPD", "a.nvu", "B.NVU"}, "D12345.UPD", "a.nvu"},
        {{"D1234/../x.UPD", "-D1234.UPD", "../B.NVU", "D1234\\x.UPD", "a\\B.NVU"}, "", ""},
    };
    for (const auto& c : cases) {
        CStrArray list;
        for (const std::string& s : c.files)
            list.push_back(s.c_str());
        EXPECT_STREQ(c.pszBios, f.m.BiosFileFindInList(list)) << c.files[0];
        EXPECT_STREQ(c.pszNvram, f.m.NvramFileFindInList(list)) << c.files[0];
    }
}

// The text contains D1234.UPD, but without tokens no file is listed, so the call succeeds with
// consistency -1, as for a package with nothing known.
TEST(Ovk0020Check, UnparsableDescriptionGoesOnWithoutTokens)
{
    ModuleFixture f;
    std::string s = "D1234.UPD, not a description";
    COvkBupInfo info;
    EXPECT_EQ(0u, f.m.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info));
    EXPECT_FALSE(info.m_fBiosUpdate);
    EXPECT_EQ(-1, static_cast<int>(info.m_Consistency));
    EXPECT_TRUE(f.m.m_arPackageFiles.empty());
    // This one has neither hardware nor an installation, so the check fails instead of judging the
    // package.
    COvk0020ModuleExt bare;
    EXPECT_EQ(0xC5020000u, bare.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), 4, info));
}

}  // namespace
