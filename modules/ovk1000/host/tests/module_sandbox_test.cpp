// The built ovk1000.so loaded by the kernel server's module proxy, with the
// module's fixed paths (profile, driver control script, trace profile) laid out
// inside the sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "COvk2Module.h"
#include "ZqBuildSettings.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace {

// Lays out profiles, a driver control script and a trace profile at the paths the module reads,
// loads the library through COvk2Module and checks what it does. Prepare() comes before Install(),
// and a test without FwSim has no firmware to reach, so its install fails. Since different causes
// share the return code 0xC1020000, the tests tell them apart by the script's log and the module's
// trace. These files outlive a test, so SetUp removes them first.
const char* const kProfile = "/opt/tallvine/romstride/config/romstride.conf";
const char* const kEtcProfile = "/etc/romstride.conf";
const char* const kScript = "/opt/tallvine/romstride/device/vahcontrol";
const char* const kScriptLog = "/opt/tallvine/romstride/device/vahcontrol.log";
const char* const kTraceIni = "/opt/tallvine/trace/ovk1000.ini";
const char* const kTrace = "/tmp/ovk1000.trc";

// Creates the missing parents one by one: /opt/tallvine/trace makes /opt, /opt/tallvine and then
// the full path. The result of mkdir is ignored because existing folders fail too; a folder that
// is really missing shows when the file is written.
void MkdirP(const std::string& sPath)
{
    for (size_t pos = sPath.find('/', 1);; pos = sPath.find('/', pos + 1)) {
        mkdir(sPath.substr(0, pos).c_str(), 0755);
        // Has to leave before the loop's step: npos + 1 wraps to 0 and the search would start over
        // without end.
        if (pos == std::string::npos) {
            break;
        }
    }
}

// A failed write is fatal only to this function; the calling test is marked as failed but goes on.
void Put(const std::string& sPath, const std::string& sText)
{
    MkdirP(sPath.substr(0, sPath.rfind('/')));
    ASSERT_TRUE(zqtest::WriteFile(sPath, sText)) << sPath;
}

class ModuleSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the unlinks, because outside the sandbox they would hit the real
        // installation's files.
        ASSERT_NE(nullptr, getenv("ZQSANDBOX_OUT")) << "runs inside zqsandbox only";
        unlink(kProfile);
        unlink(kEtcProfile);
        unlink(kScript);
        unlink(kScriptLog);
        unlink(kTrace);
        Put(kTraceIni, std::string("[TRACE_SETTINGS]\nTrace=1\nTraceFile=") + kTrace + "\nTraceLevel=6\n");
    }
    void Script(const char* pszName)
    {
        Put(kScript, zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/" + pszName));
        chmod(kScript, 0755);
    }
    static std::string Log() { return zqtest::FileText(kScriptLog); }
};

TEST_F(ModuleSandbox, InitNeedsAProfile)
{
    COvk2Module module(ZQ_OVK1000_SO);
    EXPECT_FALSE(module.Prepare());
}

TEST_F(ModuleSandbox, InstallStartsAndStopsTheDriversAndFailsWithoutTheFirmware)
{
    Put(kEtcProfile, std::string("[ovk1000.so]\nDeviceControl=") + kScript + "\n");
    Script("vahcontrol_ok.sh");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    EXPECT_EQ(0xC1020000u, module.Install());
    // Read while the module is still loaded, so both stops belong to the failed install and not to
    // the unloading.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());

    // Module information is available even after a failed install; just the BIOS text, which needs
    // the firmware, stays empty.
    EXPECT_EQ(0u, module.GetModuleInfo());
    EXPECT_TRUE(module.m_OemInfo.m_fBiosUpdate);
    EXPECT_TRUE(module.m_OemInfo.m_fUpdateLogo);
    EXPECT_EQ("", module.m_OemInfo.m_sBiosInfo);

    // True does not mean that a real message was found: the text may be the loader's own
    // complaint.
    ASSERT_TRUE(module.GetMessageText(0xC1020000));
    EXPECT_STREQ("StringResLoad: resource not available", module.m_csStatusText);
}

// The install fails whichever profile is read, so the log decides: the script named under /etc
// exists and would have written to it.
TEST_F(ModuleSandbox, ProfileUnderOptWinsOverEtc)
{
    Put(kProfile, "[ovk1000.so]\nDeviceControl=/opt/tallvine/none\n");
    Put(kEtcProfile, std::string("[ovk1000.so]\nDeviceControl=") + kScript + "\n");
    Script("vahcontrol_ok.sh");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    EXPECT_EQ(0xC1020000u, module.Install());
    EXPECT_EQ("", Log());
}

TEST_F(ModuleSandbox, DefaultScriptPathAndFailingScript)
{
    // The profile has no section for the module, so the script's log proves that the default path
    // was used.
    Put(kProfile, "[other]\nKey=1\n");
    Script("vahcontrol_fail.sh");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    EXPECT_EQ(0xC1020000u, module.Install());
    // Same calls and same result as with the succeeding script: a failing start does not keep the
    // stops from being made.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());
}

TEST_F(ModuleSandbox, PasswordNeverReachesTheTrace)
{
    Put(kProfile, "[ovk1000.so]\n");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    module.m_UpdateInfo.m_sPassword = "Zq7SecretPw";
    module.m_UpdateInfo.m_iSeq = 0;
    // not installed: the state of the flash device is unknown
    EXPECT_EQ(0xC6040000u, module.DoBiosUpdate(true));
    const std::string sTrace = zqtest::FileText(kTrace);
    // Without this check an empty or missing trace would satisfy the search for the password
    // below.
    EXPECT_NE(std::string::npos, sTrace.find("COvk2Convert")) << "the module traces to its own file";
    EXPECT_EQ(std::string::npos, sTrace.find("Zq7SecretPw"));
}

// The hardware status that the failed install left, from the module's trace.
std::string HwStatusTraced()
{
    const std::string sTrace = zqtest::FileText(kTrace);
    // The last entry counts, as the status can be traced more than once.
    const size_t pos = sTrace.rfind("m_ulHwStatus=");
    return pos == std::string::npos ? "<none>" : sTrace.substr(pos, sTrace.find('\n', pos) - pos);
}

TEST_F(ModuleSandbox, WithoutTheDeviceNodeTheInterfaceIsNotFound)
{
    Put(kProfile, "[ovk1000.so]\n");
    Script("vahcontrol_ok.sh");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    EXPECT_EQ(0xC1020000u, module.Install());
    // Status 2 stands for no device at all; the next test gets 1 from a firmware that answers but
    // lacks the service.
    EXPECT_EQ("m_ulHwStatus=2 (Accessor TYXO not found)", HwStatusTraced());
}

TEST_F(ModuleSandbox, FirmwareWithoutTheFlashUpdateServiceIsNotReady)
{
    zqtest::FwSim sim;
    sim.Set("category.0x0008 0 4096 1 0");
    Put(kProfile, "[ovk1000.so]\n");
    Script("vahcontrol_ok.sh");
    COvk2Module module(ZQ_OVK1000_SO);
    ASSERT_TRUE(module.Prepare());
    EXPECT_EQ(0xC1020000u, module.Install());
    EXPECT_EQ("m_ulHwStatus=1 (Accessor TYXO not ready)", HwStatusTraced());
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());
    // Requests in the log prove that the module reached the firmware before it gave up.
    EXPECT_FALSE(sim.Requests().empty());
}

TEST_F(ModuleSandbox, InstallAgainstTheSimulatedFirmware)
{
    zqtest::FwSim sim;
    char szCreator[16];
    // The identifier goes in low byte first: 0x1234 would give 34120000.
    snprintf(szCreator, sizeof(szCreator), "%02x%02x0000", ZQ_VENDOR_ID_PRIMARY & 0xFF, ZQ_VENDOR_ID_PRIMARY >> 8);
    sim.Set(std::string("flashinfo.4 ") + szCreator);
    sim.Set("flashinfo.47 -");
    Put(kProfile, "[ovk1000.so]\n");
    Script("vahcontrol_ok.sh");
    {
        // The inner block destroys the module before the last look at the log, which expects one
        // more stop than after Uninstall().
        COvk2Module module(ZQ_OVK1000_SO);
        ASSERT_TRUE(module.Prepare());
        ASSERT_EQ(0u, module.Install());
        EXPECT_EQ("start zqkrnl2 quiet\n", Log());
        EXPECT_EQ(0u, module.GetModuleInfo());
        EXPECT_EQ("V1.26.0.0 R0.5.0", module.m_OemInfo.m_sBiosInfo);
        EXPECT_EQ("D0E5A", module.m_OemInfo.m_sSystemInfo);
        EXPECT_TRUE(module.m_OemInfo.m_fConfigurationRestore);
        EXPECT_EQ(0u, module.Uninstall());
        EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());
    }
    // unloading the library cleans up once more
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());
}

}  // namespace
