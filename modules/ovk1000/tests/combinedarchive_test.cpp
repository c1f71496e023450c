// Combined archives from an unpacked BIOS archive and an unpacked configuration
// archive, and the judgement of the result.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CBupInfo.h"
#include "CFwBlobBuilder.h"
#include "COvk1000ModuleExt.h"
#include "Ovk2Status.h"
#include "ZqBupFixture.h"
#include "ZqBuildSettings.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pCombinedarchiveTrace =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

using fwsim::CFwBlobBuilder;
using zqtest::BupDescription;
using zqtest::BupFile;
using zqtest::Bytes;

// The default BiosRecipe() has to stand for this same board, since no test sets a board on the
// image. A configuration archive for another board is turned down with a status of its own, while
// another variant does no harm.
const uint32_t kBoard = 0x0D3A1;
const uint32_t kVariant = 0x4241;
// SystemData is the attribute that gets a configuration file into the combined archive. The other
// four travel along on its file element and come back as area flags when the result is judged.
const std::map<std::string, std::string> kConfigAreas = {{"BootOrderVariables", "true"}, {"Logo", "true"},
                                                         {"Passwords", "true"},          {"SetupSettings", "true"},
                                                         {"SystemData", "true"}};

// Flash information of the system a configuration archive was made on.
Bytes FlashInfo(const std::string& sBiosId = "01020304050600", uint32_t ulBoard = kBoard, uint32_t ulVariant = kVariant)
{
    // The BIOS id is seven bytes in hex. Board, variant and id are parameters, so a test can move
    // one of them away from the system the BIOS image fits.
    CFwBlobBuilder b;
    b.Add(1, zqtest::LeBytes(ulBoard, 4)).Add(2, zqtest::LeBytes(ulVariant, 4)).AddHex(3, sBiosId).Add(4, zqtest::LeBytes(ZQ_VENDOR_ID_PRIMARY, 4));
    return b.Build();
}

std::vector<std::string> Names(const std::string& sFolder)
{
    // A folder that can't be opened gives an empty list, just like an empty folder.
    std::vector<std::string> names;
    if (DIR* d = opendir(sFolder.c_str())) {
        while (dirent* e = readdir(d)) {
            // Leaves out "." and "..", and with them every hidden file.
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    // readdir returns entries in no fixed order, so they are sorted to compare with literal lists.
    // The order is by byte, upper case first: "SYSCFGDATA.SCD" comes before "d3a1-b.upd".
    std::sort(names.begin(), names.end());
    return names;
}

// Each test bends the descriptions and file lists that SetUp() prepares, then Make() lays out both
// source folders and runs the merge once. The result is read back from m_dest, as folder content
// through Names() and as a description through Described(). m_rec and m_module keep their state
// after Make(), so a test can inspect them or call the module again.
class CombinedArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All of these members are assigned anew, because RefusedArchivesWriteNothing calls
        // SetUp() again before each case. The temporary folders are not emptied here.
        m_recipe = zqbios::BiosRecipe();
        m_bios = BupDescription();
        m_config = BupDescription();
        m_bios.files = {{"D3A1-B.UPD", {{"BiosUpdate", "true"}}}, {"readme.txt", {}}};
        // The image is built from the recipe as it stands now, so a test that changes m_recipe
        // later must build the binary again.
        m_bios.binary = zqbios::SmallImage(m_recipe);
        // The description lists "D3A1-B.UPD" while the file on disk is lower case, and "other.bin"
        // is not listed at all. A plain merge thus already needs matching without regard to case
        // and must skip unlisted files.
        m_biosFiles = {{"d3a1-b.upd", Bytes(300, 0xB1)}, {"readme.txt", Bytes(20, 'r')}, {"other.bin", Bytes(5, 'o')}};
        m_config.sPackType = "ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE";
        m_config.files = {{"SYSCFGDATA.SCD", kConfigAreas}, {"BiosDebugCode.bin", {{"DebugCode", "true"}}}};
        m_config.binary = FlashInfo();
        m_configFiles = {{"SYSCFGDATA.SCD", Bytes(200, 0xC5)}, {"BiosDebugCode.bin", Bytes(64, 0xDB)}};
    }
    // Returns void because ASSERT_TRUE leaves the function without a value. A failed write ends
    // Lay() only, not its caller.
    void Lay(const zqtest::TempDir& dir, const BupDescription& d,
             const std::vector<std::pair<std::string, Bytes>>& files)
    {
        ASSERT_TRUE(zqtest::WriteFile(dir / "BupInfo2.xml", d.Text()));
        for (const auto& f : files) {
            ASSERT_TRUE(zqtest::WriteFile(dir / f.first, f.second));
        }
    }
    // The merge is done in one call: whatever iSeq it starts from, the record has to come back
    // finished and at 100 percent. That holds for refused archives too, so the outcome is told by
    // the returned status alone.
    uint32_t Make(int iSeq = 0)
    {
        Lay(m_biosDir, m_bios, m_biosFiles);
        Lay(m_configDir, m_config, m_configFiles);
        m_rec = COvk2MakeCombinedArchiveInfo();
        m_rec.m_iSeq = iSeq;
        m_rec.m_sSourceBiosInput = m_biosDir.Path();
        m_rec.m_sSourceConfigurationDataInput = m_configDir.Path();
        m_rec.m_sDestPath = m_dest.Path();
        // With "old" preset, the check for an empty text below passes only if the call clears the
        // field.
        m_rec.m_sPartInfo = "old";
        const uint32_t ulRet = m_module.OVK_DoMakeCombinedArchive(m_rec);
        EXPECT_EQ(OVK2_SEQ_FINISHED, m_rec.m_iSeq);
        EXPECT_EQ(100u, m_rec.m_ulProgress);
        EXPECT_EQ("", m_rec.m_sPartInfo);
        return ulRet;
    }
    // The file elements of the combined description: name and attributes.
    std::vector<std::pair<std::string, std::map<CString, CString>>> Described()
    {
        std::vector<std::pair<std::string, std::map<CString, CString>>> out;
        CBupInfo info;
        EXPECT_EQ(0u, info.FileLoadFrom((m_dest / "BupInfo2.xml").c_str()));
        CString cs;
        // The index counts file elements only, so a <binary> element between them doesn't matter.
        // The loop ends at the first nonzero return, one past the last file.
        for (uint32_t i = 0; info.TokenContentGet("bupinfo2\\file", i, cs) == 0; ++i) {
            std::map<CString, CString> attributes;
            info.TokenAttributesGet("bupinfo2\\file", i, attributes);
            out.emplace_back(static_cast<const char*>(cs), attributes);
        }
        return out;
    }

    zqbios::BiosRecipe m_recipe;
    BupDescription m_bios;
    BupDescription m_config;
    std::vector<std::pair<std::string, Bytes>> m_biosFiles;
    std::vector<std::pair<std::string, Bytes>> m_configFiles;
    zqtest::TempDir m_biosDir{"bios"};
    zqtest::TempDir m_configDir{"config"};
    zqtest::TempDir m_dest{"combined"};
    COvk2MakeCombinedArchiveInfo m_rec;
    COvk1000ModuleExt m_module;
};

TEST_F(CombinedArchive, BiosFilesAndConfigurationDataInOneDescription)
{
    ASSERT_EQ(0u, Make(5));
    // listed BIOS files in their own spelling, configuration files with SystemData only
    EXPECT_EQ((std::vector<std::string>{"BupInfo2.xml", "SYSCFGDATA.SCD", "d3a1-b.upd", "readme.txt"}),
              Names(m_dest.Path()));
    // The sources differ in length and fill byte, so content taken from the wrong archive would
    // show here.
    EXPECT_EQ(Bytes(300, 0xB1), zqtest::FileBytes(m_dest / "d3a1-b.upd"));
    EXPECT_EQ(Bytes(200, 0xC5), zqtest::FileBytes(m_dest / "SYSCFGDATA.SCD"));

    const auto files = Described();
    ASSERT_EQ(3u, files.size());
    // The listed spelling stays in the description although the copied file is "d3a1-b.upd", so a
    // reader of the combined archive has to match names ignoring case again.
    EXPECT_EQ("D3A1-B.UPD", files[0].first);
    EXPECT_EQ("readme.txt", files[1].first);
    EXPECT_EQ("SYSCFGDATA.SCD", files[2].first);
    EXPECT_EQ(5u, files[2].second.size());
    EXPECT_STREQ("true", files[2].second.at(CString("SetupSettings")));
    // everything else of the BIOS description stays, the added files at the end
    const std::string sText = zqtest::FileText(m_dest / "BupInfo2.xml");
    EXPECT_NE(std::string::npos, sText.find("<packtype>ROMSTRIDE_680_ARCHIVE</packtype>"));
    EXPECT_LT(sText.find("<binary>"), sText.find(">SYSCFGDATA.SCD<"));
    // After the call the module holds the pack type of the configuration archive, while the
    // written description carries that of the BIOS archive.
    EXPECT_STREQ("ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE", m_module.m_csBiPacktype);

    // judged on the system of the BIOS archive, it offers the BIOS with the configuration areas
    CFwBlobBuilder running;
    running.Add(1, zqtest::LeBytes(kBoard, 4)).Add(2, zqtest::LeBytes(kVariant, 4)).AddHex(3, "01020304050607").Add(4, zqtest::LeBytes(ZQ_VENDOR_ID_PRIMARY, 4));
    Bytes blob = running.Build();
    // The flash information is fed in by hand instead of being read from firmware. It has to be
    // scanned and collected before OVK_CheckBupInfo(), which judges the package against this
    // system.
    ASSERT_TRUE(m_module.m_hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
    m_module.m_hw.FlashImageInfoDataCollect();
    COvk2BupInfo verdict;
    // The check takes a non-const buffer, so it works on a copy of the description.
    std::string sDescription = sText;
    ASSERT_EQ(0u, m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&sDescription[0]),
                                            static_cast<uint32_t>(sDescription.size()), verdict));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(verdict.m_Consistency));
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(verdict.m_Usability));
    for (bool f : {verdict.m_fBiosUpdate, verdict.m_fSystemDataArea, verdict.m_fSetupSettingsArea,
                   verdict.m_fBootOrderVariablesArea, verdict.m_fLogoArea, verdict.m_fPasswordArea,
                   verdict.m_fNvramUpdate, verdict.m_fRebootForNvramUpdate}) {
        EXPECT_TRUE(f);
    }
    // BiosDebugCode.bin carries DebugCode but not SystemData, so it was not merged and the result
    // offers no debug code.
    EXPECT_FALSE(verdict.m_fDebugCodeArea);
}

TEST_F(CombinedArchive, NamesAreFoundIgnoringCaseAndNeverAsPatterns)
{
    // Only "sys.scd" leads to a copy. Taken as a pattern, "*" would also bring in escape.scd and
    // x.scd. Names with a slash or a leading dash are dropped from the description as well as from
    // the folder.
    m_config.files = {{"sys.scd", kConfigAreas},
                      {"*", kConfigAreas},
                      {"../escape.scd", kConfigAreas},
                      {"sub/inner.scd", kConfigAreas},
                      {"-rf", kConfigAreas}};
    m_configFiles = {{"sys.scd", Bytes(10, 1)}, {"escape.scd", Bytes(10, 2)}, {"x.scd", Bytes(10, 3)}};
    m_bios.files.push_back({"*.*", {}});
    // A second listing of readme.txt in other case: the file is copied once, and both entries stay
    // in the description.
    m_bios.files.push_back({"README.TXT", {}});
    ASSERT_EQ(0u, Make());
    EXPECT_EQ((std::vector<std::string>{"BupInfo2.xml", "d3a1-b.upd", "readme.txt", "sys.scd"}),
              Names(m_dest.Path()));
    // a literal "*" is a name like any other: listed, but no file of that name exists
    const auto files = Described();
    std::vector<std::string> names;
    for (const auto& f : files) {
        names.push_back(f.first);
    }
    // BIOS entries keep their order and spelling. The configuration entry "sys.scd" is listed in
    // upper case, though its file is copied under the lower-case name.
    EXPECT_EQ((std::vector<std::string>{"D3A1-B.UPD", "readme.txt", "*.*", "README.TXT", "SYS.SCD", "*"}), names);
    struct stat st;
    EXPECT_NE(0, stat((m_biosDir.Path() + "/../escape.scd").c_str(), &st));
}

TEST_F(CombinedArchive, ConfigurationFileOfTheSameNameAsABiosFileIsNotCopied)
{
    // Differs from the configuration file's name in case only. Where the file system tells case
    // apart, both files could exist side by side, so the merge itself has to notice the clash.
    m_bios.files.push_back({"syscfgdata.scd", {}});
    m_biosFiles.push_back({"syscfgdata.scd", Bytes(7, 0xB2)});
    ASSERT_EQ(0u, Make());
    EXPECT_EQ((std::vector<std::string>{"BupInfo2.xml", "d3a1-b.upd", "readme.txt", "syscfgdata.scd"}),
              Names(m_dest.Path()));
    EXPECT_EQ(Bytes(7, 0xB2), zqtest::FileBytes(m_dest / "syscfgdata.scd"));
    const auto files = Described();
    // The configuration entry is added even though its file was not copied: three BIOS entries
    // plus one make four.
    ASSERT_EQ(4u, files.size());
    EXPECT_EQ("syscfgdata.scd", files[2].first);
    EXPECT_EQ("SYSCFGDATA.SCD", files[3].first);
}

TEST_F(CombinedArchive, RefusedArchivesWriteNothing)
{
    // Each change spoils one thing in an otherwise good pair of archives. A null pszStatusInfo
    // leaves the text unchecked. An attribute counts only with the value "true", so
    // BiosUpdate="no" is the same as no BIOS file, and a name with a path is passed over as if it
    // weren't listed.
    struct {
        const char* pszWhat;
        std::function<void()> change;
        uint32_t ulStatus;
        const char* pszStatusInfo;
    } cases[] = {
        {"BIOS archive without binary", [this] { m_bios.fBinary = false; }, 0xD0050000,
         "Couldn't get <binary> info of BupInfo2.xml"},
        {"configuration archive without binary", [this] { m_config.fBinary = false; }, 0xD0050000,
         "Couldn't get <binary> info of BupInfo2.xml"},
        {"no BiosUpdate file", [this] { m_bios.files = {{"D3A1-B.UPD", {{"BiosUpdate", "no"}}}}; },
         0xD0050000, "No file with requested type found"},
        {"no SystemData file",
         [this] { m_config.files = {{"SYSCFGDATA.SCD", {{"SetupSettings", "true"}}}}; },
         0xD0050000, "No file with requested type found"},
        {"only unsafe configuration names",
         [this] { m_config.files = {{"../SYSCFGDATA.SCD", kConfigAreas}}; }, 0xD0050000,
         "No file with requested type found"},
        {"BIOS binary that is no image", [this] { m_bios.binary = Bytes(4096, 0x11); }, 0xD0050000,
         nullptr},
        {"unreadable flash information", [this] { m_config.binary = Bytes(7, 0x01); }, 0xD0050000,
         nullptr},
        {"other board", [this] { m_config.binary = FlashInfo("01020304050600", 0x0D3A2); },
         0xD0850000, "Board ID's don't match"},
        {"configuration BIOS below the BIOS archive's minimum",
         [this] {
             // The configuration's BIOS id is 01 02 03 04 05 06 00. It equals the minimum in the
             // first six bytes and is lower in the seventh, 0 against 1, so it falls just below.
             m_recipe.fDependency = true;
             const uint8_t min[8] = {1, 2, 3, 4, 5, 6, 1, 0};
             std::copy(min, min + 8, m_recipe.minBiosId);
             m_bios.binary = zqbios::SmallImage(m_recipe);
         },
         0xD0050000, "BIOS archive version does not meet Min, Max or Excluded version"},
    };
    for (auto& c : cases) {
        SetUp();
        c.change();
        EXPECT_EQ(c.ulStatus, Make()) << c.pszWhat;
        if (c.pszStatusInfo != nullptr) {
            EXPECT_EQ(c.pszStatusInfo, m_rec.m_sStatusInfo) << c.pszWhat;
        }
        // The destination is shared by all cases, so a file written by one of them would also fail
        // those after it.
        EXPECT_TRUE(Names(m_dest.Path()).empty()) << c.pszWhat;
    }

    // no description in the BIOS folder
    m_rec.m_sSourceBiosInput = m_dest / "none";
    EXPECT_EQ(0xD0050000u, m_module.OVK_DoMakeCombinedArchive(m_rec));
    EXPECT_EQ(OVK2_SEQ_FINISHED, m_rec.m_iSeq);
}

TEST_F(CombinedArchive, OlderConfigurationAndOtherVariantAreMerged)
{
    // The sixth id byte is 05 instead of 06 and the variant differs, but the board is the same.
    // Without a minimum in the image, that is enough for the merge.
    m_config.binary = FlashInfo("01020304050500", kBoard, 0x4141);
    EXPECT_EQ(0u, Make());
    EXPECT_EQ(3u, Described().size());
}

TEST_F(CombinedArchive, DescriptionThatCannotBeWritten)
{
    // A folder with the description's name makes writing that file fail. The description is
    // written after the files are copied, and the copies are not taken back.
    ASSERT_EQ(0, mkdir((m_dest / "BupInfo2.xml").c_str(), 0700));
    EXPECT_EQ(0xD0050000u, Make());
    // the copied files remain
    EXPECT_EQ(Bytes(200, 0xC5), zqtest::FileBytes(m_dest / "SYSCFGDATA.SCD"));
}

}  // namespace
