// The module object's small operations and shared helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "COvk1000ModuleExt.h"
#include "CProfile.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pModuleTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

// Lets a test hand its own candidate paths to ProfileLocate, so the profile comes from a temporary
// folder.
class CTestModule : public COvk1000ModuleExt {
public:
    CProfile* Locate(const std::vector<std::string>& candidates)
    {
        std::vector<const char*> list;
        for (const std::string& s : candidates) {
            list.push_back(s.c_str());
        }
        // The null pointer ends the list for ProfileLocate. The other entries point into the
        // caller's strings, which outlive the call.
        list.push_back(nullptr);
        return ProfileLocate(list.data());
    }
};

// Counts the rows before the one with id 0, so the result is also the index of that end row.
int RowCount(const RES_STRING_ENTRY* pTable)
{
    int n = 0;
    while (pTable[n].dwId != 0) {
        ++n;
    }
    return n;
}

TEST(Ovk1000Module, MessageTextsAndFallback)
{
    CTestModule m;
    char buf[128];
    // With the buffer full of 'x', the comparison below holds only if the call writes the
    // terminating NUL itself.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(37u, m.OVK_GetMessageText(0xC6050000, buf));
    EXPECT_STREQ("StringResLoad: resource not available", buf);

    // Without a buffer the call still answers the text length. The count leaves out the NUL:
    // "Preparing update files" has 22 characters and gives 22.
    EXPECT_EQ(18u, m.OVK_GetMessageText(1050, nullptr));
    EXPECT_EQ(22u, m.OVK_GetMessageText(IDS_PREPARING_UPDATE_FILES, buf));
    EXPECT_STREQ("Preparing update files", buf);

    EXPECT_EQ(36, RowCount(StringTable));
    // The end row carries an empty text, not a null pointer.
    EXPECT_STREQ("", StringTable[36].pszText);
    EXPECT_EQ(15, RowCount(EventMsgTable));
    EXPECT_STREQ("Can't find control script at %s", EventMsgLoad(EVT_CONTROL_SCRIPT_MISSING));
    EXPECT_STREQ("EventMsgLoad: resource not available", EventMsgLoad(1050));
    // Texts that serve as step texts take the step number and count.
    CString cs;
    // This text prints only the step number; the count is passed all the same and stays unused.
    cs.Format(StringResLoad(IDS_UPDATING_BLOCKS), 42, 100);
    EXPECT_STREQ("Updating blocks . . . . . : 42 %", cs);
}

TEST(Ovk1000Module, ModuleInformationSetsTheFlagsAndIdentityOnly)
{
    CTestModule m;
    m.m_csBiosInfo = "V1.0.0.0 R1.2.0";
    m.m_csSystemInfo = "D1234";
    COvk2OemInfo info;
    info.m_sCodeName = "kept";
    // The module overwrites this field with its own empty value, while the code name set above it
    // is left alone.
    info.m_sMeFirmwareVersion = "from the caller";
    EXPECT_EQ(0u, m.OVK_GetModuleInfo(info));
    for (bool f : {info.m_fBiosUpdate, info.m_fBiosShutdownForUpdate, info.m_fConfigurationBackup,
                   info.m_fConfigurationRestore, info.m_fProgressInfo, info.m_fDetailInfo, info.m_fListBupInfo,
                   info.m_fGetGenericModuleInfo, info.m_fUpdateLogo}) {
        EXPECT_TRUE(f);
    }
    EXPECT_EQ("V1.0.0.0 R1.2.0", info.m_sBiosInfo);
    EXPECT_EQ("D1234", info.m_sSystemInfo);
    EXPECT_EQ("", info.m_sMeFirmwareVersion);
    EXPECT_EQ("kept", info.m_sCodeName);
}

// Settings and run mode come back with success and unchanged. A backup is refused with its own
// code and leaves no context pointer behind in the module.
TEST(Ovk1000Module, PassThroughAndRefusedOperations)
{
    CTestModule m;
    COvk2OemSettings settings;
    settings.m_SmartCardProtection = OEM_SETTING_ENABLED;
    EXPECT_EQ(0u, m.OVK_GetBiosSettings(settings));
    EXPECT_EQ(OEM_SETTING_ENABLED, static_cast<eOemSetting>(settings.m_SmartCardProtection));
    COvk2RunMode mode;
    mode.m_eRunmode = E_OVK_RUNMODE_TEST;
    EXPECT_EQ(0u, m.OVK_GetRunMode(mode));
    EXPECT_EQ(E_OVK_RUNMODE_TEST, mode.m_eRunmode);
    COvk2BackInfo back;
    EXPECT_EQ(0xC00B0000u, m.OVK_DoBiosBackup(back));
    EXPECT_EQ(nullptr, m.m_pContext);
}

// A plain reboot is reported as pending, while shutdown, halt and power cycle share the cold boot
// word. States that ask for no restart give an empty text.
TEST(Ovk1000Module, CompletionFeedbackWords)
{
    CTestModule m;
    struct {
        E_COMPLETION_FLAG e;
        const char* pszFeedback;
    } cases[] = {
        {E_UNDEFINED, ""},
        {E_CONTINUE_NORMAL, ""},
        {E_REBOOT_SYSTEM, "SD_OP_PENDING"},
        {E_SHUTDOWN_SYSTEM, "SD_ACTIVATE_CHANGES_COLD_BOOT"},
        {E_HALT_SYSTEM, "SD_ACTIVATE_CHANGES_COLD_BOOT"},
        {E_REBOOT_SYSTEM_POWER_CYCLE, "SD_ACTIVATE_CHANGES_COLD_BOOT"},
    };
    for (const auto& c : cases) {
        m.m_eCompletion = c.e;
        EXPECT_STREQ(c.pszFeedback, m.SetFeedbackOnCompletionCode()) << c.e;
    }
}

TEST(Ovk1000Module, ProfileIsTheFirstExistingCandidate)
{
    zqtest::TempDir dir;
    const std::string sFirst = dir / "first.conf";
    const std::string sSecond = dir / "second.conf";
    CTestModule m;
    EXPECT_EQ(nullptr, m.Locate({sFirst, sSecond}));

    ASSERT_TRUE(zqtest::WriteFile(sSecond, "[ovk1000.so]\nShell=/bin/sh\n"));
    CProfile* p = m.Locate({sFirst, sSecond});
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(sSecond, p->GetPath());

    // The first path now exists as well and wins over the one found before, so each call checks
    // the candidates afresh from the front.
    ASSERT_TRUE(zqtest::WriteFile(sFirst, "[ovk1000.so]\n"));
    EXPECT_EQ(sFirst, m.Locate({sFirst, sSecond})->GetPath());
}

// The flag chooses the direction: true reads the version from the profile into the member, false
// writes the member to the profile. Section names differ by case, so the value under "ovk1000.so"
// is neither read nor changed.
TEST(Ovk1000Module, FlashedBiosVersionGoesToTheCapitalisedSection)
{
    zqtest::TempDir dir;
    const std::string sConf = dir / "romstride.conf";
    ASSERT_TRUE(zqtest::WriteFile(sConf, "[ovk1000.so]\nBiosVersionFlashed=lower\n"));
    CTestModule m;
    ASSERT_NE(nullptr, m.Locate({sConf}));

    m.FlashedBiosVersionUpdate(true);
    EXPECT_STREQ("", m.m_csBiosVersionFlashed);

    m.m_csBiosVersionFlashed = "V1.0.0.0 R1.30.0";
    m.FlashedBiosVersionUpdate(false);
    CString cs;
    // A new CProfile reads the value back from disk, so the check does not depend on what the
    // module's own profile object holds.
    CProfile(sConf.c_str()).StringGet("Ovk1000.so", "BiosVersionFlashed", "", cs);
    EXPECT_STREQ("V1.0.0.0 R1.30.0", cs);
    CProfile(sConf.c_str()).StringGet("ovk1000.so", "BiosVersionFlashed", "", cs);
    EXPECT_STREQ("lower", cs);

    // Emptying the member first means the text compared below can only have come from the file.
    m.m_csBiosVersionFlashed.Empty();
    m.FlashedBiosVersionUpdate(true);
    EXPECT_STREQ("V1.0.0.0 R1.30.0", m.m_csBiosVersionFlashed);
}

// The last argument allows an existing destination to be replaced. Without it the copy fails and
// the old content stays.
TEST(Ovk1000Module, CopyFile)
{
    zqtest::TempDir dir;
    const std::string sSource = dir / "source.bin";
    const std::string sDest = dir / "dest.bin";
    zqtest::Bytes data(200000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(zqtest::WriteFile(sSource, data));
    CTestModule m;

    EXPECT_TRUE(m.CopyFile(sSource.c_str(), sDest.c_str(), false));
    EXPECT_EQ(data, zqtest::FileBytes(sDest));

    ASSERT_TRUE(zqtest::WriteFile(sDest, "other"));
    EXPECT_FALSE(m.CopyFile(sSource.c_str(), sDest.c_str(), false));
    EXPECT_EQ("other", zqtest::FileText(sDest));
    EXPECT_TRUE(m.CopyFile(sSource.c_str(), sDest.c_str(), true));
    EXPECT_EQ(data, zqtest::FileBytes(sDest));

    EXPECT_FALSE(m.CopyFile((dir / "missing").c_str(), (dir / "new").c_str(), true));
    // An absent and an empty destination both pass this check.
    EXPECT_FALSE(zqtest::FileText(dir / "new").size() > 0);
    EXPECT_FALSE(m.CopyFile(sSource.c_str(), (dir / "no/such/folder").c_str(), true));
}

// Install against driver control stand-ins: without a firmware request client the
// hardware object cannot be initialised, and the drivers are stopped again.
class InstallTest : public ::testing::Test {
protected:
    // The profile names the control script and the shell, and it has to be located before
    // OVK_Install is called. The tests read the script's calls back from the log beside it.
    void SetUp() override
    {
        m_sScript = m_dir / "vahcontrol";
        m_sLog = m_sScript + ".log";
        ASSERT_TRUE(zqtest::WriteFile(m_dir / "romstride.conf", "[ovk1000.so]\nDeviceControl=" + m_sScript +
                                                                    "\nShell=/bin/sh\nShared=" + m_dir.Path() + "\n"));
        ASSERT_NE(nullptr, m_module.Locate({m_dir / "romstride.conf"}));
    }
    void LayScript(const char* pszName)
    {
        const std::string sText = zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/" + pszName);
        ASSERT_FALSE(sText.empty());
        ASSERT_TRUE(zqtest::WriteFile(m_sScript, sText));
    }

    // Declared first, the folder is created before the other members and destroyed after the
    // module that works with files in it.
    zqtest::TempDir m_dir;
    std::string m_sScript;
    std::string m_sLog;
    CTestModule m_module;
};

TEST_F(InstallTest, FailsWithoutTheFirmwareAndStopsTheDriversAgain)
{
    LayScript("vahcontrol_ok.sh");
    COvk2InstallInfo info;
    info.m_fForceReboot = true;
    EXPECT_EQ(0xC1020000u, m_module.OVK_Install(info));
    EXPECT_FALSE(info.m_fForceReboot);
    // The log is read before OVK_Uninstall runs, so the start and both stops come from the failed
    // install alone.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", zqtest::FileText(m_sLog));
    EXPECT_EQ(static_cast<uint32_t>(HW_STATUS_TYXO_NOT_FOUND), m_module.m_hw.m_ulHwStatus);
    EXPECT_EQ(0u, m_module.OVK_Uninstall());
}

// A script that reports failure leads to the same return code and the same three calls as a
// working one, so the stops do not depend on a successful start.
TEST_F(InstallTest, FailingOrMissingScript)
{
    LayScript("vahcontrol_fail.sh");
    COvk2InstallInfo info;
    EXPECT_EQ(0xC1020000u, m_module.OVK_Install(info));
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", zqtest::FileText(m_sLog));

    unlink(m_sScript.c_str());
    // The old log has to go too, or the earlier calls would hide that nothing runs without the
    // script.
    unlink(m_sLog.c_str());
    EXPECT_EQ(0xC1020000u, m_module.OVK_Install(info));
    EXPECT_FALSE(zqtest::FileText(m_sLog).size() > 0);
}

TEST_F(InstallTest, OutsideTheRootGroupNoDriverIsStarted)
{
    LayScript("vahcontrol_ok.sh");
    if (getegid() != 0) {
        GTEST_SKIP() << "needs to run in the root group";
    }
    // Only the effective group changes here, and the test has made sure that it was 0 before.
    ASSERT_EQ(0, setegid(1));
    COvk2InstallInfo info;
    const uint32_t ulRet = m_module.OVK_Install(info);
    // The group is restored before the results are checked; a failing check would otherwise leave
    // later tests in this process outside the root group.
    ASSERT_EQ(0, setegid(0));
    EXPECT_EQ(0xC1040000u, ulRet);
    EXPECT_FALSE(zqtest::FileText(m_sLog).size() > 0);
}

}  // namespace
