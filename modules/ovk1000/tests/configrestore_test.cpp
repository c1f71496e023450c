// Configuration restore against the simulated firmware: a backup of the same
// system, judged and restored by each mechanism. Runs in a private mount
// namespace of its own (tmpfs on /boot and /boot/efi) with libefivar pointed at
// a folder of this process: main sets both up.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "CBupInfo.h"
#include "Ovk1000SimModule.h"
#include "ZqEfiVarsMain.h"
#include "ZqProgram.h"

namespace {

::testing::Environment* const s_pConfigrestoreTrace =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

using zqtest::Bytes;

// A capsule-on-disk restore leaves its converted file here. One test compares these bytes with the
// archive's SYSCFGDATA.SCD, another puts a folder at this path so that storing the file fails.
const char kCapsuleFile[] = "/boot/efi/EFI/UpdateCapsule/SYSCFGDATA.COD";
// False until main hands it to EfiVarsTestMain. SetUp checks it before anything else.
bool s_fNamespace = false;

// Fixture for the whole round trip. A test sets the simulator's flash information, calls Install,
// then BackupAndJudge to fill m_archive and m_verdict, changes some settings and calls Restore.
// Restore leaves the last state of the job in m_rec, with the step total and file location noted
// on the way, and Setting shows what the firmware holds afterwards.
class ConfigRestore : public ovktest::SimModuleTest {
protected:
    void SetUp() override
    {
        // Has to stay the first statement: the next one deletes /boot/efi/EFI, which without the
        // private namespace would be the folder of the real machine. A fatal failure in SetUp also
        // keeps the test body from running.
        ASSERT_TRUE(s_fNamespace) << "needs root for its private mount namespace";
        // Run through a shell because both the variable and the trailing star need expanding. It
        // clears capsule files and EFI variables that an earlier test left behind.
        zqtest::ProgramRun({"sh", "-c", "rm -rf /boot/efi/EFI \"$EFIVARFS_PATH\"*"});
        // Eight bytes, low byte first. 0x1F includes bit 0x4, by which UEFI firmware announces
        // that it takes capsules from a file on disk.
        zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x1F, 8));
        // The capsule-on-disk test expects this same value, 3, in BootNext.
        zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(3, 2));
        SimModuleTest::SetUp();
        // Known start values that go into the backup. Tests change them to 2 and 0002 later, so a
        // 1 read after the restore can only come from the archive.
        m_sim.Set("item.Language 1");
        m_sim.Set("boot.order 0001");
    }
    // A backup of the running system into m_archive, judged as the kernel server does.
    void BackupAndJudge()
    {
        COvk2ConfigBackInfo back;
        back.m_sDestPath = m_archive.Path();
        // The lambda is called for each step of the backup job, and Run gathers the status and the
        // sequence numbers.
        const ovktest::CRunResult r = Run<COvk2ConfigBackInfo>(
            back, [this](COvk2ConfigBackInfo& rec) { return m_module.OVK_DoConfigurationBackup(rec); });
        // A fatal assertion leaves this helper alone. The calling test goes on with its next
        // statement, so look at the first failure reported.
        ASSERT_EQ(0u, r.ulStatus) << back.m_sStatusInfo;
        Judge();
    }
    // Kept apart from the backup so that a test can edit BupInfo2.xml in the archive and have it
    // judged again, as StartRefusals does.
    void Judge()
    {
        // A writable copy, since OVK_CheckBupInfo takes a non-const byte pointer. The check for an
        // empty text comes before the address of its first character is used.
        std::string sText = zqtest::FileText(m_archive / "BupInfo2.xml");
        ASSERT_FALSE(sText.empty());
        ASSERT_EQ(0u, m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&sText[0]),
                                                static_cast<uint32_t>(sText.size()), m_verdict));
    }
    // Takes the record by value, so a test presets just the areas and flags it cares about. Source
    // path and extended status are overwritten here whatever the caller put in them.
    ovktest::CRunResult Restore(COvk2ConfigRestoreInfo rec = COvk2ConfigRestoreInfo())
    {
        m_rec = rec;
        m_rec.m_sSourcePath = m_archive.Path();
        m_rec.m_fExtendedStatus = true;
        return Run<COvk2ConfigRestoreInfo>(m_rec, [this](COvk2ConfigRestoreInfo& r) {
            const uint32_t ulRet = m_module.OVK_DoConfigurationRestore(r, nullptr, 0);
            // The step total is picked up while the job stands at sequence number 1. If the first
            // call is refused, m_ulSteps keeps its earlier value.
            if (r.m_iSeq == 1) {
                m_ulSteps = m_module.m_Actions.m_ulStepsToDo;
            }
            // Steps that name no next file leave the last location standing, so it can still be
            // checked after the job has ended.
            if (!r.m_sNextFile.empty()) {
                m_uNextFileLoc = r.m_NextFileLoc;
            }
            return ulRet;
        });
    }
    // Asks the simulator directly and not the module, so the answer is independent of the code
    // under test.
    std::string Setting(const char* pszKey) { return m_sim.ControlText(std::string("get ") + pszKey); }

    zqtest::TempDir m_archive{"archive"};
    COvk2BupInfo m_verdict;
    COvk2ConfigRestoreInfo m_rec;
    uint32_t m_ulSteps = 0;
    unsigned m_uNextFileLoc = 0;
};

// The two areas expected to be false, BIOS image and debug code, are what the backup does not
// hold; the verdict is therefore "incomplete" but valid.
TEST_F(ConfigRestore, BackupJudgedOnTheSameSystem)
{
    Install();
    BackupAndJudge();
    EXPECT_EQ(CONSISTENCY_INCOMPLETE_VALID, static_cast<e_consistency>(m_verdict.m_Consistency));
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(m_verdict.m_Usability));
    for (bool f : {m_verdict.m_fSystemDataArea, m_verdict.m_fSetupSettingsArea, m_verdict.m_fNvramUpdate,
                   m_verdict.m_fBootOrderVariablesArea, m_verdict.m_fLogoArea, m_verdict.m_fPasswordArea,
                   m_verdict.m_fRebootForNvramUpdate}) {
        EXPECT_TRUE(f);
    }
    EXPECT_FALSE(m_verdict.m_fBiosUpdate);
    EXPECT_FALSE(m_verdict.m_fDebugCodeArea);
}

TEST_F(ConfigRestore, RuntimeRestoreBringsTheSettingsBack)
{
    Install();
    BackupAndJudge();
    // Both settings are changed after the backup, yet only the language may return to 1. The boot
    // order staying at 0002 shows that its area is not restored unless asked for.
    m_sim.Set("item.Language 2");
    m_sim.Set("boot.order 0002");
    m_sim.Clear();
    const ovktest::CRunResult r = Restore();
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    // Runtime and capsule-on-POST restores count 107 steps; capsule on disk counts one more.
    EXPECT_EQ(107u, m_ulSteps);
    // Only the first six numbers are fixed. How many follow depends on the progress the firmware
    // reports, so the rest is left to the progress test. 2 does not occur in the sequence.
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5, 6, 7}), std::vector<int>(r.sequence.begin(), r.sequence.begin() + 6));
    // 10000 marks a finished job and -10000 a refused start, while a step that fails repeats its
    // own number.
    EXPECT_EQ(10000, r.sequence.back());
    EXPECT_EQ(std::vector<std::string>{"SYSCFGDATA.SCD"}, r.requests);
    EXPECT_EQ(static_cast<unsigned>(UPD_NEXT_FILE_CUR_BUP), m_uNextFileLoc);
    EXPECT_EQ("Restoring system configuration data completed", m_rec.m_sPartInfo);
    EXPECT_EQ("", m_rec.m_sFeedback);
    EXPECT_EQ(100u, m_rec.m_ulProgress);
    // the default areas: setup settings, with system data, logo and passwords; no boot order
    EXPECT_EQ("1", Setting("item.Language"));
    EXPECT_EQ("0002", Setting("boot.order"));
    // Category and handle both zero mean that no firmware session was left open.
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

TEST_F(ConfigRestore, CapsuleOnPostIsAppliedAtTheRestart)
{
    // In each record the first byte is the mechanism (01 runtime, 02 capsule on POST, 03 capsule
    // on disk) and the second marks the default. Runtime is the default here, so it takes
    // m_fForceCapsulePost to get the capsule. The records must be set before Install, which reads
    // them.
    m_sim.Set("flashinfo.42 0101,0200");
    Install();
    BackupAndJudge();
    m_sim.Set("item.Language 2");
    COvk2ConfigRestoreInfo rec;
    rec.m_fForceCapsulePost = true;
    rec.m_fBootOrderVariablesArea = true;
    const ovktest::CRunResult r = Restore(rec);
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    EXPECT_EQ(107u, m_ulSteps);
    EXPECT_EQ("SD_OP_PENDING", m_rec.m_sFeedback);
    // Still the changed value: the job has handed the data over, but the firmware applies it
    // during the restart.
    EXPECT_EQ("2", Setting("item.Language"));
    m_sim.Reboot();
    EXPECT_EQ("1", Setting("item.Language"));
}

TEST_F(ConfigRestore, CapsuleOnDiskStoresTheFileAndArmsTheNextBoot)
{
    // Capsule on disk carries the default mark, so a plain Restore without any flag picks it.
    m_sim.Set("flashinfo.42 0100,0301");
    Install();
    BackupAndJudge();
    m_sim.Set("item.Language 2");
    const ovktest::CRunResult r = Restore();
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    EXPECT_EQ(108u, m_ulSteps);
    EXPECT_EQ(10000, r.sequence.back());

    const Bytes scd = zqtest::FileBytes(m_archive / "SYSCFGDATA.SCD");
    const Bytes cod = zqtest::FileBytes(kCapsuleFile);
    // The stored file is the archive's file behind a header of 32 bytes. Checking the size first
    // also keeps the iterator ranges below inside the data.
    ASSERT_EQ(scd.size() + 32, cod.size());
    // header: the firmware class of the flash information, 32, its flags, the size with the header
    EXPECT_EQ(zqtest::FromHex("78563412cdab01ef0123456789abcdef"), Bytes(cod.begin(), cod.begin() + 16));
    EXPECT_EQ(zqtest::LeBytes(32, 4), Bytes(cod.begin() + 16, cod.begin() + 20));
    EXPECT_EQ(zqtest::LeBytes(1, 4), Bytes(cod.begin() + 20, cod.begin() + 24));
    // The size covers header and data: a 300-byte file would give 332, stored as 4c 01 00 00.
    // Bytes 28 to 31 of the header are not compared.
    EXPECT_EQ(zqtest::LeBytes(cod.size(), 4), Bytes(cod.begin() + 24, cod.begin() + 28));
    EXPECT_EQ(scd, Bytes(cod.begin() + 32, cod.end()));
    // 4 is the UEFI bit that tells the firmware to look for a capsule file at the next boot.
    EXPECT_EQ(zqtest::LeBytes(4, 8), zqtest::EfiGlobalVarGet("OsIndications"));
    // Equal to BootCurrent from SetUp, so the next boot uses the entry the system was started
    // from.
    EXPECT_EQ(zqtest::LeBytes(3, 2), zqtest::EfiGlobalVarGet("BootNext"));

    EXPECT_EQ("2", Setting("item.Language"));
    m_sim.Reboot();
    EXPECT_EQ("1", Setting("item.Language"));
}

TEST_F(ConfigRestore, StartRefusals)
{
    Install();
    BackupAndJudge();

    // a package whose files carry none of the required attributes
    COvk2ConfigRestoreInfo boot;
    // Explicit mode with a single area: the job then depends on one attribute in the backup
    // information, which is removed below.
    boot.m_fBootOrderVariablesArea = true;
    boot.m_fExplicitAreaMode = true;
    std::string sText = zqtest::FileText(m_archive / "BupInfo2.xml");
    // The trailing blank belongs to the text, so erasing it leaves the neighbouring attributes
    // separated by exactly one blank.
    const std::string sAll = "BootOrderVariables=\"true\" ";
    // Without a match, erase would get npos as its position and throw.
    ASSERT_NE(std::string::npos, sText.find(sAll));
    sText.erase(sText.find(sAll), sAll.size());
    ASSERT_TRUE(zqtest::WriteFile(m_archive / "BupInfo2.xml", sText));
    Judge();
    m_sim.Clear();
    ovktest::CRunResult r = Restore(boot);
    EXPECT_EQ(0xCF050000u, r.ulStatus);
    EXPECT_EQ(std::vector<int>{-10000}, r.sequence);
    EXPECT_EQ("Preparing update files", m_rec.m_sPartInfo);
    EXPECT_EQ("Can't load system configuration data file", m_rec.m_sStatusInfo);
    EXPECT_EQ(0u, m_rec.m_ulProgress);
    // The refusal comes before the firmware is asked anything. The Clear above makes this count
    // the restore alone.
    EXPECT_TRUE(m_sim.Requests().empty());

    // no restore mechanism at all: no texts
    m_module.OVK_Uninstall();
    // A lone "-" removes the records. Uninstalling first and installing again makes the module
    // read the changed flash information.
    m_sim.Set("flashinfo.42 -");
    Install();
    r = Restore();
    EXPECT_EQ(0xCF020000u, r.ulStatus);
    EXPECT_EQ(std::vector<int>{-10000}, r.sequence);
    EXPECT_EQ("", m_rec.m_sPartInfo);
    EXPECT_EQ("", m_rec.m_sStatusInfo);

    // Set straight on the hardware object. The mechanism is still missing, yet the status now
    // names TXT, so the TXT check comes first.
    m_module.m_hw.m_fTxtEnabled = true;
    r = Restore();
    EXPECT_EQ(0xCF0D0000u, r.ulStatus);
    EXPECT_EQ("Checking hardware", m_rec.m_sPartInfo);
    EXPECT_EQ("No update action possible with TXT processor extension enabled", m_rec.m_sStatusInfo);
    // a step call without a job runs nothing
    m_rec.m_iSeq = 4;
    EXPECT_EQ(0xCF010000u, m_module.OVK_DoConfigurationRestore(m_rec, nullptr, 0));
}

// Each case spoils one thing in an otherwise good restore and expects a status and the start of a
// text. The same block request leads to different codes: firmware error 0x0455 gives 0xCF050000,
// 0x0403 gives 0xCF020000.
TEST_F(ConfigRestore, StepFailures)
{
    Install();
    BackupAndJudge();
    const Bytes scd = zqtest::FileBytes(m_archive / "SYSCFGDATA.SCD");
    struct {
        const char* pszWhat;
        std::function<void()> arrange;
        uint32_t ulStatus;
        const char* pszStatusInfo;
    } cases[] = {
        {"the file is no capsule",
         [&] { ASSERT_TRUE(zqtest::WriteFile(m_archive / "SYSCFGDATA.SCD", Bytes(300, 0x11))); }, 0xCF050000,
         "Can't load system configuration data file"},
        {"the file is shorter than its capsule",
         [&] { ASSERT_TRUE(zqtest::WriteFile(m_archive / "SYSCFGDATA.SCD", Bytes(scd.begin(), scd.end() - 5))); },
         0xCF050000, "Can't load system configuration data file"},
        {"wrong password", [&] { m_sim.Set("setup.password Secret"); }, 0xCF0E0000, "Invalid password estat: GS="},
        {"start refused", [&] { m_sim.Inject(8, 1, 1, "status=2 error=0x0400"); }, 0xCF020000,
         "Can not write BIOS image to flash device estat: "},
        {"image checksum error", [&] { m_sim.Inject(8, 7, 2, "status=2 error=0x0455"); }, 0xCF050000,
         "Can not write BIOS image to flash device estat: GS=0x0002,EC=0x0455"},
        {"other block error", [&] { m_sim.Inject(8, 7, 1, "status=2 error=0x0403"); }, 0xCF020000,
         "Can not write BIOS image to flash device estat: GS=0x0002,EC=0x0403"},
    };
    for (const auto& c : cases) {
        // Undoes what the previous case arranged: the good file returns, and the setup password is
        // set without a value.
        ASSERT_TRUE(zqtest::WriteFile(m_archive / "SYSCFGDATA.SCD", scd));
        m_sim.Set("setup.password");
        m_sim.Clear();
        c.arrange();
        const ovktest::CRunResult r = Restore();
        EXPECT_EQ(c.ulStatus, r.ulStatus) << c.pszWhat;
        // Position 0 means the text begins with the expected part; firmware status details may
        // follow it.
        EXPECT_EQ(0u, m_rec.m_sStatusInfo.find(c.pszStatusInfo)) << c.pszWhat << ": " << m_rec.m_sStatusInfo;
        // a failing step keeps its sequence number
        ASSERT_GE(r.sequence.size(), 2u);
        // For example, a job that fails in step 5 ends with 5, 5.
        EXPECT_EQ(r.sequence[r.sequence.size() - 2], r.sequence.back()) << c.pszWhat;
        EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session")) << c.pszWhat;
    }
}

TEST_F(ConfigRestore, CapsuleOnDiskWithoutTheEfiSystemPartition)
{
    m_sim.Set("flashinfo.42 0100,0301");
    Install();
    BackupAndJudge();
    // Unmounted after the backup, so only the restore misses the partition.
    ASSERT_EQ(0, umount("/boot/efi"));
    const ovktest::CRunResult r = Restore();
    // Mounted again before any result is checked, so the second half of this test and the tests
    // after it find a partition.
    ASSERT_EQ(0, mount("tmpfs", "/boot/efi", "tmpfs", 0, "mode=0755"));
    EXPECT_EQ(0xCF0F0000u, r.ulStatus);
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5, 5}), r.sequence);
    // Nothing was stored, so the next boot must not be told to look for a capsule.
    EXPECT_EQ(Bytes(), zqtest::EfiGlobalVarGet("OsIndications"));

    // the file can't be stored: a folder in its place
    ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", kCapsuleFile}));
    const ovktest::CRunResult stored = Restore();
    EXPECT_EQ(0xCF0F0000u, stored.ulStatus);
    EXPECT_EQ("Can't pass file to EFI partition", m_rec.m_sStatusInfo);
}

TEST_F(ConfigRestore, ProgressFollowsTheFirmwareAndAStallEnds)
{
    Install();
    BackupAndJudge();
    // every progress state answered three more times: one step per changed state
    m_sim.Set("flash.stall 3");
    // Together with the stall above, repeated answers with the same progress must not use up
    // sequence numbers.
    m_sim.Set("flash.steps 4");
    ovktest::CRunResult r = Restore();
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    // Starts at the sixth number, the first one after the fixed steps 1, 3, 4, 5, 6.
    const std::vector<int> tail(r.sequence.begin() + 5, r.sequence.end());
    // The upper bound leaves out the last element, the 10000 that ends the job and does not follow
    // on.
    for (size_t i = 1; i + 1 < tail.size(); ++i) {
        EXPECT_EQ(tail[i - 1] + 1, tail[i]) << i;
    }
    EXPECT_EQ(10000, r.sequence.back());

    // a firmware whose progress never changes ends the job after the time-out
    ASSERT_TRUE(zqtest::WriteFile(m_sConf, "[ovk1000.so]\nDeviceControl=" + m_sScript + "\nBlockProgressTimeout=1\n"));
    // The short time-out written above keeps this wait brief. DeviceControl is repeated there
    // because the write replaces the whole file.
    m_sim.Set("flash.stall never");
    r = Restore();
    EXPECT_EQ(0xCF020000u, r.ulStatus);
    EXPECT_EQ(0u, m_rec.m_sStatusInfo.find("Can not write BIOS image to flash device"));
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

}  // namespace

int main(int argc, char** argv) { return zqtest::EfiVarsTestMain(argc, argv, s_fNamespace); }
