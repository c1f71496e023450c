// The module object: message texts, language, module information, the
// action-status query, the caller's profile setting and the small members.
#include <gtest/gtest.h>

#include "Ovk0021TestModule.h"
#include "ZqTestSupport.h"

namespace {

using ovk21test::ModuleTest;

// Each code is asked for twice, with a buffer and with null. Null requests only the length, and
// both calls must agree on it; the length leaves out the terminating zero, as strlen does.
TEST_F(ModuleTest, MessageTexts)
{
    struct {
        uint32_t dwCode;
        const char* pszText;  // null: no text
    } rows[] = {
        {1088, "No update action possible with TXT processor extension enabled"},
        {1000, "Info about Romstride extention library"},
        {1054, "%m-%d-%Y"},
        {1154, "No POST update action information available"},
        {2013, nullptr},  // an event text, not a message
        {1056, nullptr},
        {0xC60D0000, nullptr},
        {0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dwCode);
        char szBuffer[128];
        // The fill makes an untouched buffer recognizable: a code without a text must return 0 and
        // leave the first byte as 'x', not write an empty string.
        memset(szBuffer, 'x', sizeof(szBuffer));
        const uint32_t ulLength = m_module.OVK_GetMessageText(row.dwCode, szBuffer);
        EXPECT_EQ(m_module.OVK_GetMessageText(row.dwCode, nullptr), ulLength);
        if (row.pszText == nullptr) {
            EXPECT_EQ(0u, ulLength);
            EXPECT_EQ('x', szBuffer[0]) << "buffer untouched";
        } else {
            EXPECT_EQ(strlen(row.pszText), ulLength);
            EXPECT_STREQ(row.pszText, szBuffer);
        }
    }
    // The literal 62 pins the text length independently of strlen on the table row, so changing
    // the text in both places still shows here.
    EXPECT_EQ(62u, m_module.OVK_GetMessageText(1088, nullptr));
}

TEST_F(ModuleTest, LanguageAndModuleInformation)
{
    EXPECT_EQ(0u, m_module.OVK_SelectLanguage("ENU"));
    // Language names are matched exactly: "enu" fails although "ENU" was just accepted. The empty
    // string and null get the same refusal code, so null is a permitted argument. No language file
    // exists yet at this point.
    for (const char* psz : {"enu", "DEU", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(0xC4010000u, m_module.OVK_SelectLanguage(psz));
    }
    zqtest::TempDir dir("ovk21lang");
    ASSERT_TRUE(zqtest::WriteFile(dir / "OVK00_DEU.DLL", std::string("x")));
    ASSERT_TRUE(zqtest::WriteFile(dir / "OVK00_fra.DLL", std::string("x")));
    // The expected list has no entry for this file, because four letters after the underscore are
    // not a language code. The lower-case "fra" above is listed, but as "FRA".
    ASSERT_TRUE(zqtest::WriteFile(dir / "OVK00_ITAL.DLL", std::string("x")));
    m_module.m_csProgramDir = dir.Path().c_str();
    m_module.m_csBiosInfo = "V1.2.3.4 R5.6.7";
    m_module.m_csSystemInfo = "D3A1";
    m_module.m_hw.m_fChipCardInstalled = true;
    COvkOemInfo info;
    // These two fields are filled in by the caller before the query, and the checks further down
    // prove that the call does not overwrite them.
    info.m_fDetailInfo = true;
    info.m_csCodeName = "kept";
    EXPECT_EQ(0u, m_module.OVK_GetModuleInfo(info));
    const std::string sLanguages = static_cast<const char*>(info.m_csLanguages);
    // ENU comes first although no file was made for it. The other two may come in either order,
    // since reading a directory guarantees no order.
    EXPECT_TRUE(sLanguages == "ENU DEU FRA" || sLanguages == "ENU FRA DEU") << sLanguages;
    EXPECT_EQ(170u, info.m_dwVersion);
    EXPECT_TRUE(info.m_fBiosUpdate && info.m_fBiosShutdownForUpdate && info.m_fBiosBackup && info.m_fNvramUpdate &&
                info.m_fNvramBackup && info.m_fProgressInfo && info.m_fListBupInfo && info.m_fGetGenericModuleInfo);
    EXPECT_FALSE(info.m_fBiosRebootForBackup || info.m_fNvramRebootForBackup || info.m_fMCodeUpdate);
    EXPECT_TRUE(info.m_fSmartCardProtection);
    EXPECT_TRUE(info.m_fDetailInfo) << "the caller's value";
    EXPECT_STREQ("kept", info.m_csCodeName);
    EXPECT_STREQ("D3A1", info.m_csSystemInfo);
    // Removing a file after the first query shows that the second answer comes from the list kept
    // in the module. A test that needs another list has to use a new module object.
    unlink((dir / "OVK00_DEU.DLL").c_str());
    COvkOemInfo again;
    m_module.OVK_GetModuleInfo(again);
    EXPECT_STREQ(info.m_csLanguages, again.m_csLanguages) << "listed once per load";

    COvkOemSettings settings;
    // Set by hand on the hardware object, as the chip card flag was above. The settings query is
    // expected to turn both flags into enabled settings.
    m_module.m_hw.m_fFlashMemWriteProtected = true;
    EXPECT_EQ(0u, m_module.OVK_GetBiosSettings(settings));
    EXPECT_EQ(OEM_SETTING_ENABLED, static_cast<eOemSetting>(settings.m_BiosWriteLocked));
    EXPECT_EQ(OEM_SETTING_ENABLED, static_cast<eOemSetting>(settings.m_SmartCardProtection));
}

TEST_F(ModuleTest, ActionStatus)
{
    COvkGetGenericModuleInfo info;
    info.m_csParameters = "/actionstatus";
    EXPECT_EQ(0xCD010000u, m_module.OVK_GetGenericModuleInfo(info));
    info.m_csParameters = "/ACTIONSTATUS";
    // With this flag the call only judges the parameter string and returns. The map must still
    // hold exactly the one item inserted by the caller, so no status items are added. The
    // lower-case spelling above is refused, hence parameters are case-sensitive.
    info.m_ulCheckParametersOnly = 1;
    info.Insert("kept", "1");
    EXPECT_EQ(0u, m_module.OVK_GetGenericModuleInfo(info));
    EXPECT_EQ(1u, info.m_mapItem.size());

    struct {
        // Rows two and three differ only in the second field, which alone separates pending from
        // skipped. Just the first row carries time stamps; the shorter records have to be accepted
        // as well.
        const char* pszRecord;  // tag 39: status, error, firmware error, progress; two time stamps
        const char* pszText;
    } rows[] = {
        {"0100000001000000"
         "e807030f0c22380000000000ff070000"
         "e807030f0d00000000000000ff070000",
         "POST update action succeeded"},
        {"0200050000000000", "POST update action pending"},
        {"0200020000000000", "POST update action skipped"},
        {"0300000000000000", "POST update action failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszRecord);
        // One module object answers all rows, so the query has to read the record each time; a
        // result kept from the first row would fail on the second.
        System(ovk21test::Running().AddHex(39, row.pszRecord));
        COvkGetGenericModuleInfo status;
        status.m_csParameters = "/ACTIONSTATUS";
        ASSERT_EQ(0u, m_module.OVK_GetGenericModuleInfo(status));
        CString cs;
        ASSERT_EQ(1u, status.m_mapItem.count("StatusString"));
        EXPECT_STREQ(row.pszText, status.m_mapItem.find("StatusString")->second);
        EXPECT_EQ(1u, status.m_mapItem.count("Status"));
        // 100 is expected for the pending and failed rows too, so this value says nothing about
        // how far the flash action itself has come.
        EXPECT_EQ(100u, status.m_ulProgress);
    }
    System(ovk21test::Running().AddHex(39, rows[0].pszRecord));
    COvkGetGenericModuleInfo status;
    status.m_csParameters = "/ACTIONSTATUS";
    ASSERT_EQ(0u, m_module.OVK_GetGenericModuleInfo(status));
    const std::string sStatus = static_cast<const char*>(status.m_csStatusInfo);
    EXPECT_NE(std::string::npos, sStatus.find(" Last flash update status: POST update action succeeded")) << sStatus;
    ASSERT_EQ(1u, status.m_mapItem.count("FlashActionExecutedTimeStamp"));
    // The status line must be the reported time stamp followed by the fixed text. Taking the stamp
    // from the map keeps its format out of the test.
    EXPECT_EQ(std::string(status.m_mapItem.find("FlashActionExecutedTimeStamp")->second) +
                  " Last flash update status: POST update action succeeded",
              sStatus);
    // Without a record 39 the query still succeeds; the absence is told only through the text, the
    // one of message 1154.
    System(ovk21test::Running());
    COvkGetGenericModuleInfo none;
    none.m_csParameters = "/ACTIONSTATUS";
    ASSERT_EQ(0u, m_module.OVK_GetGenericModuleInfo(none));
    EXPECT_STREQ("No POST update action information available", none.m_mapItem.find("StatusString")->second);
}

TEST_F(ModuleTest, CallersProfileSetsIgnoreProductNameWhateverTheInstall)
{
    struct {
        const char* pszSection;  // null: no profile file
        // Where a value must be written, the start value is the opposite of the expected one: "=2"
        // turns true into false, so only 1 switches the flag on. An empty value and a missing file
        // leave true standing. The last file row differs from the first only in the case of the
        // section name and has no effect.
        bool fBefore;
        bool fAfter;
    } rows[] = {
        {"[Ovk0021.so]\nOvk00IgnoreProductName=1\n", false, true},
        {"[Ovk0021.so]\nOvk00IgnoreProductName=0\n", true, false},
        {"[Ovk0021.so]\nOvk00IgnoreProductName=2\n", true, false},
        {"[Ovk0021.so]\nOvk00IgnoreProductName=\n", true, true},
        {"[Ovk0021.so]\nOther=1\n", false, false},
        {"[ovk0021.so]\nOvk00IgnoreProductName=1\n", false, false},
        {nullptr, true, true},
    };
    zqtest::TempDir dir("ovk21prof");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszSection != nullptr ? row.pszSection : "(none)");
        const std::string sPath = dir / "oem.conf";
        // The file of the row before has to go, otherwise the row without a profile would read it.
        unlink(sPath.c_str());
        if (row.pszSection != nullptr) {
            ASSERT_TRUE(zqtest::WriteFile(sPath, std::string(row.pszSection)));
        }
        COvk0021ModuleExt module;
        module.m_fIgnoreProductName = row.fBefore;
        COvkInstallInfo install;
        install.m_dwVersion = 160;
        install.m_csOemProfile = sPath.c_str();
        // Preset to true so that the check below proves the installation clears it even when it
        // fails.
        install.m_fForceReboot = true;
        // No common profile and no control script here: the hardware is refused.
        EXPECT_EQ(0xC1020000u, module.OVK_Install(install));
        EXPECT_FALSE(install.m_fForceReboot);
        // The flag has changed although the installation was refused, so the caller's profile is
        // applied before the hardware is judged or independently of its result.
        EXPECT_EQ(row.fAfter, module.m_fIgnoreProductName);
    }
}

TEST(Ovk0021Module, InitNeedsACommonProfile)
{
    COvk0021ModuleExt module;
    zqtest::TempDir dir("ovk21init");
    const std::string sMissing = dir / "none.conf";
    const char* missing[] = {sMissing.c_str(), nullptr};
    EXPECT_EQ(nullptr, module.ProfileLocate(missing));
    ASSERT_TRUE(zqtest::WriteFile(dir / "romstride.conf", std::string("[ovk0021.so]\n")));
    const std::string sFound = dir / "romstride.conf";
    // The list ends with null and is searched past entries that do not exist, so the second path
    // is the one found.
    const char* found[] = {sMissing.c_str(), sFound.c_str(), nullptr};
    EXPECT_NE(nullptr, module.ProfileLocate(found));
    module.m_csBiosVersionFlashed = "V1.2.3.4 R5.6.7";
    // With false the version is written to the located profile, with true it is read back.
    // ProfileLocate has to succeed first, because it determines the file.
    module.FlashedBiosVersionUpdate(false);
    EXPECT_NE(std::string::npos, zqtest::FileText(sFound).find("[Ovk0021.so]")) << zqtest::FileText(sFound);
    // Emptied so that the value expected after the next call can only have come from the file.
    module.m_csBiosVersionFlashed = "";
    module.FlashedBiosVersionUpdate(true);
    EXPECT_STREQ("V1.2.3.4 R5.6.7", module.m_csBiosVersionFlashed);
    module.StandardPathsInit();
    EXPECT_FALSE(module.m_csProgramDir.IsEmpty());
}

TEST(Ovk0021Module, SmallMembers)
{
    struct {
        const char* psz;
        uint32_t ul;
    } ids[] = {{"0x1A2B", 0x1A2B}, {"0X00ff", 0xFF}, {"1234", 0x1234}, {"", 0}, {"zz", 0}, {"0x", 0}};
    // Digits are hexadecimal with or without a prefix: "1234" gives 0x1234. Text without usable
    // digits gives 0, so a caller cannot tell it from an identifier of zero.
    for (const auto& row : ids) {
        EXPECT_EQ(row.ul, COvk0021ModuleExt::BiosIdFromStr(row.psz)) << row.psz;
    }
    // Byte 3 low nibble 0x5, byte 2 0xA7, byte 1 0x48.
    EXPECT_EQ((0x5u << 13) | (0xAu << 9) | (0x7u << 5) | (0x48u >> 3), COvk0021ModuleExt::RevisionExtract(0xF5A748FFu));

    COvk0021ModuleExt module;
    // The block length is a hundredth of the size but at least 1, and a remainder adds a block.
    // Size 1000050 gives length 10000 and 101 blocks, the last starting at 1000000 and still
    // listed with 10000. Size 50 would give length 0, so it becomes 50 blocks of 1.
    struct {
        uint32_t ulSize;
        size_t nBlocks;
        uint32_t ulLength;
    } blocks[] = {{1000000, 100, 10000}, {1000050, 101, 10000}, {50, 50, 1}, {0, 0, 1}};
    for (const auto& row : blocks) {
        SCOPED_TRACE(row.ulSize);
        module.BlocksToDoInit(row.ulSize, row.ulSize / 100);
        ASSERT_EQ(row.nBlocks, module.m_arBlocksToDo.size());
        // Size 0 yields an empty list, on which back() must not be called.
        if (row.nBlocks > 0) {
            EXPECT_EQ(row.ulLength, module.m_arBlocksToDo.back().m_ulSize);
            EXPECT_EQ(row.nBlocks - 1, module.m_arBlocksToDo.back().m_ulNumber);
            EXPECT_EQ((row.nBlocks - 1) * row.ulLength, module.m_arBlocksToDo.back().m_ulStart);
        }
    }
    struct {
        E_COMPLETION_FLAG e;
        const char* psz;
    } feedback[] = {{E_UNDEFINED, ""},
                    {E_CONTINUE_NORMAL, ""},
                    {E_REBOOT_SYSTEM, "SD_OP_PENDING"},
                    {E_SHUTDOWN_SYSTEM, "SD_ACTIVATE_CHANGES_COLD_BOOT"},
                    {E_HALT_SYSTEM, "SD_ACTIVATE_CHANGES_COLD_BOOT"},
                    {E_REBOOT_SYSTEM_POWER_CYCLE, "SD_ACTIVATE_CHANGES_COLD_BOOT"}};
    // Only a plain reboot yields the pending text. Shutdown, halt and power cycle share the cold
    // boot text, and both states without a restart give an empty string.
    for (const auto& row : feedback) {
        module.m_eCompletion = row.e;
        EXPECT_STREQ(row.psz, module.SetFeedbackOnCompletionCode());
    }
    COvkMicroInfo micro;
    // These calls run on a module that was never installed. They must answer with a status of
    // their own, and the run mode query must even succeed.
    EXPECT_EQ(0xC80B0000u, module.OVK_DoMicrocodeUpdate(micro, nullptr, 0));
    EXPECT_EQ(0xC00B0000u, module.StateAnalyzeBiosArchive());
    COvkRunMode mode;
    EXPECT_EQ(0u, module.OVK_GetRunMode(mode));
    EXPECT_EQ(0xC0020000u, module.StateCheckBiosCompatible()) << "no images loaded";
    CUefiFile image;
    EXPECT_FALSE(module.UefiMaskEscd(image));
}

}  // namespace
