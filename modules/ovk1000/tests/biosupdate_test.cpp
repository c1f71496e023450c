// The BIOS update of the module against the simulated firmware, the test acting
// as the host. Runs in a private mount namespace of its own (tmpfs on /boot and
// /boot/efi) with libefivar pointed at a folder of this process: main
// re-executes the program once with the variables libefivar reads at load.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "COvk1000ModuleExt.h"
#include "Ovk2Status.h"
#include "ZqBuildSettings.h"
#include "ZqFwSim.h"
#include "ZqEfiVarsMain.h"
#include "ZqProgram.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pBiosupdateTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

using zqtest::Bytes;

// The name is more than a label: the capsule on disk keeps its stem and swaps the extension, which
// is why kCapsulePath ends in D3644-B1.COD. Change both together.
const char kBiosFile[] = "D3644-B1.UPD";
const char kScdFile[] = "SYSCFGDATA.SCD";
const char kCapsulePath[] = "/boot/efi/EFI/UpdateCapsule/D3644-B1.COD";
// RequestCount filters the simulator's log by this category, and the failure injection uses it
// too. Function 1 is counted to see whether a session was opened, function 3 to count block calls.
const uint16_t kService = 8;
// Starts false and is handed to EfiVarsTestMain in main. SetUp refuses to go on while it is false.
bool s_fNamespace = false;

// A system configuration data capsule without values and with one package,
// of the fixture image's board and BIOS V1.2.3.
Bytes ScdCapsule()
{
    // The header is 114 bytes, so the last field, the four bytes at 110, ends exactly where the
    // package begins.
    Bytes b(114, 0);
    memcpy(b.data(), &CSystemConfigurationDataCapsule::s_CapsuleGuid, 16);
    b[28] = 1;
    b[94] = 1;
    b[95] = 2;
    b[96] = 3;
    // Board and BIOS fields must agree with the simulated firmware set in SetUp: 0x0D3A1 is
    // flashinfo.1 (a1 d3 00 00) and 0x4241 is flashinfo.2 (41 42 00 00), both with the low byte
    // first.
    zqtest::Set32(b, 98, 0x0D3A1);
    zqtest::Set32(b, 102, 0x4241);
    zqtest::Set32(b, 106, 0x00010000);
    zqtest::Set32(b, 110, 0x0001FFFF);
    const size_t nHeader = b.size();
    b.resize(nHeader + 64, 0xAB);
    // A package carries its own length at its offset 20, here 64 including the fill bytes.
    zqtest::Set32(b, nHeader + 20, 64);
    zqtest::Set32(b, 16, static_cast<uint32_t>(nHeader));
    zqtest::Set32(b, 20, 0x10000);
    // Has to come after the resize, since it stores the whole length: 114 + 64 = 178. Offset 16
    // holds the header length alone.
    zqtest::Set32(b, 24, static_cast<uint32_t>(b.size()));
    return b;
}

// Narrows the profile search to the test's own file, so that the settings and the flashed version
// go to the temporary folder.
class CUpdateModule : public COvk1000ModuleExt {
public:
    CProfile* Locate(const std::string& sPath)
    {
        // The list ends with a null pointer. Its one entry points into sPath, so it is valid just
        // for this call.
        const char* list[] = {sPath.c_str(), nullptr};
        return ProfileLocate(list);
    }
};

// One call of the host loop as the module answered it.
struct Call {
    // A copy of the record's fields after one call. The module reuses the same record for the next
    // call, so the history would be lost without it.
    uint32_t ulRet;
    int32_t iSeq;
    uint32_t ulProgress;
    std::string sPart;
    std::string sNextFile;
    unsigned uNextFileLoc;
};

// Holds the simulator, the files a host could deliver and one installed module at a time. A test
// changes the simulator first, calls Install, adjusts the module's fields and then calls Run,
// which leaves its trace in m_calls.
class BiosUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must stay ahead of the rm below: a fatal failure leaves SetUp here, so nothing under the
        // machine's real /boot/efi is removed.
        ASSERT_TRUE(s_fNamespace) << "needs root for its private mount namespace";
        // The shell is needed to expand the variable and the trailing wildcard. Capsules and boot
        // variables left by an earlier test would otherwise change the outcome of the next one.
        zqtest::ProgramRun({"sh", "-c", "rm -rf /boot/efi/EFI \"$EFIVARFS_PATH\"*"});
        m_recipe.fCapsule = true;
        // These flags show up again in the capsule header written to disk: 0x00050000 without the
        // image's capsule file, 0x00070000 with it.
        m_recipe.capsuleFlags = 0x00020000;
        m_image = zqbios::SmallImage(m_recipe);
        m_files[kBiosFile] = m_image;
        m_files[kScdFile] = ScdCapsule();
        m_sim.Set("flashinfo.4 " + zqtest::LeHex32(ZQ_VENDOR_ID_PRIMARY));
        // The flash is exactly as large as the image. A test that changes the image has to set
        // this record again.
        m_sim.Set("flashinfo.7 " + zqtest::LeHex32(static_cast<uint32_t>(m_image.size())));
        // The firmware of the image's board (0x0D3A1, 'A' 'B'), running the image's BIOS.
        m_sim.Set("flashinfo.1 a1d30000");
        m_sim.Set("flashinfo.2 41420000");
        m_sim.Set("flashinfo.3 01020304050607");
        ASSERT_TRUE(
            zqtest::WriteFile(m_sScript, zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh")));
        ASSERT_TRUE(zqtest::WriteFile(m_sProfile, "[ovk1000.so]\nDeviceControl=" + m_sScript + "\n"));
        ASSERT_EQ(0, mkdir(m_sSource.c_str(), 0700));
    }
    void TearDown() override
    {
        // Null when SetUp failed or the test never installed, as gtest runs TearDown in both
        // cases. Tests that uninstall in a loop reach this a second time for their last module, so
        // OVK_Uninstall must stand a repeated call.
        if (m_pModule) {
            m_pModule->OVK_Uninstall();
        }
    }

    // Installs the module on the simulator's state as it stands, with the package
    // as the judgement would have left it.
    CUpdateModule& Install()
    {
        // Replaces the module of an earlier call, so a reference returned by that call is dangling
        // from here on. Loops therefore uninstall at the end of each case.
        m_pModule.reset(new CUpdateModule);
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        EXPECT_NE(nullptr, m_pModule->Locate(m_sProfile));
        COvk2InstallInfo install;
        EXPECT_EQ(0u, m_pModule->OVK_Install(install));
        // Tests address these entries by position: 0 is the BIOS file, 1 the configuration data.
        // BootOrderVariables is "false", so a job that asks for the boot order finds no file for
        // it.
        m_pModule->m_arFileListBios = {
            {kBiosFile, {{"BiosUpdate", "true"}}},
            {kScdFile,
             {{"SetupSettings", "true"},
              {"SystemData", "true"},
              {"Logo", "true"},
              {"Passwords", "true"},
              {"BootOrderVariables", "false"}}},
        };
        m_pModule->m_BupInfo.m_Usability = USABILITY_NEWER_VERSION;
        // This text is what a finished update writes to the profile as BiosVersionFlashed.
        m_pModule->m_csBiBiosId = "V1.2.3.4 R5.6.7";
        // Takes m_image and not the file in m_files, so a test can deliver something other than
        // the judged image.
        Judged(m_image);
        return *m_pModule;
    }

    // The identity of image as the judgement of its description would have left it.
    void Judged(const Bytes& image)
    {
        // Analyses the image into a firmware volume and hands that to the module. m_pModule must
        // exist already. A failed check leaves this function only, and the caller carries on with
        // the module unjudged.
        CUefiFile file;
        CUefiFirmwareVolume vol;
        file.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
        file.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
        UCHAR* p = new UCHAR[image.size()];
        memcpy(p, image.data(), image.size());
        ASSERT_EQ(EFI_SUCCESS, file.DataImportNChk(p, static_cast<ULONG>(image.size())));
        ASSERT_EQ(EFI_SUCCESS, vol.Analyze(file, true));
        m_pModule->JudgedImageTake(vol);
    }

    // The host: calls until the job ends, delivering the files the module asks for.
    uint32_t Run(COvk2UpdateInfo& rec, int nMaxCalls = 400)
    {
        // m_calls describes the latest job alone, so indexes such as m_calls[4] count from that
        // job's start call.
        m_calls.clear();
        rec.m_iSeq = OVK2_SEQ_START;
        // The limit keeps a job that never ends from hanging the test. The 0 returned afterwards
        // looks like success to the caller, and it is ADD_FAILURE that makes the test fail.
        for (int n = 0; n < nMaxCalls; ++n) {
            const uint32_t ulRet = m_pModule->OVK_DoBiosUpdate(rec, nullptr, 0);
            m_calls.push_back({ulRet, rec.m_iSeq, rec.m_ulProgress, rec.m_sPartInfo, rec.m_sNextFile,
                               static_cast<unsigned>(rec.m_NextFileLoc)});
            // Checked before the delivery, so a file name left in the record by a failing or
            // finishing call is not served.
            if (MscOvk2Failed(ulRet) || rec.m_iSeq == OVK2_SEQ_FINISHED || rec.m_iSeq == OVK2_SEQ_FAILED) {
                return ulRet;
            }
            if (!rec.m_sNextFile.empty()) {
                for (const auto& f : m_files) {
                    // "*.*" delivers every file of m_files, any other name just its exact match.
                    // An unknown name delivers nothing, but the source path is set all the same.
                    if (rec.m_sNextFile == "*.*" || rec.m_sNextFile == f.first) {
                        EXPECT_TRUE(zqtest::WriteFile(m_sSource + "/" + f.first, f.second));
                    }
                }
                // The host leaves m_sNextFile as it is. The module has to clear it, or the next
                // call would count as one more request.
                rec.m_sSourcePath = m_sSource;
            }
        }
        ADD_FAILURE() << "the job did not end";
        return 0;
    }

    std::vector<std::string> Requested() const
    {
        std::vector<std::string> out;
        for (const Call& c : m_calls) {
            // Leaves out names that came with a failing call, which Run did not serve either. Each
            // entry reads name@location, for example "*.*@17" for the copy step and
            // "D3644-B1.UPD@1" for a single file.
            if (!c.sNextFile.empty() && !MscOvk2Failed(c.ulRet)) {
                out.push_back(c.sNextFile + "@" + std::to_string(c.uNextFileLoc));
            }
        }
        return out;
    }
    int RequestCount(uint16_t usFunction)
    {
        int n = 0;
        for (const zqtest::FwLogRecord& r : m_sim.Requests()) {
            // Adds the bool as 0 or 1.
            n += r.Category() == kService && r.Function() == usFunction;
        }
        return n;
    }
    Bytes Store(const char* pszName) { return zqtest::FileBytes(m_sim.StateDir() + "/" + pszName); }
    std::string StateValue(const std::string& sKey) { return m_sim.ControlText("get " + sKey); }

    // Declared before m_pModule and so destroyed after it: the simulator outlives the module that
    // talks to it.
    zqtest::FwSim m_sim;
    zqtest::TempDir m_dir{"biosupdate"};
    std::string m_sScript = m_dir / "vahcontrol";
    std::string m_sProfile = m_dir / "romstride.conf";
    std::string m_sSource = m_dir / "source";
    zqbios::BiosRecipe m_recipe;
    Bytes m_image;
    std::map<std::string, Bytes> m_files;
    std::unique_ptr<CUpdateModule> m_pModule;
    std::vector<Call> m_calls;
};

// The plain path through a job: the flash holds the new image when the last call returns, no
// capsule is pending, progress reaches 100 only in that last call and the session is closed.
TEST_F(BiosUpdate, RuntimeUpdateWritesTheImageIntoTheFlash)
{
    CUpdateModule& m = Install();
    COvk2UpdateInfo rec;
    rec.m_fForceRuntime = true;
    rec.m_fBiosCodeArea = true;  // the BIOS code alone: no configuration data
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
    EXPECT_EQ(m_image, Store("flash.bin"));
    EXPECT_EQ("", StateValue("capsule.pending"));

    ASSERT_GE(m_calls.size(), 5u);
    EXPECT_EQ(1, m_calls[0].iSeq);
    EXPECT_EQ("Preparing update files", m_calls[0].sPart);
    EXPECT_EQ("Opening archive", m_calls[1].sPart);
    EXPECT_EQ(4, m_calls[1].iSeq);  // the copy step asked for everything at once
    EXPECT_EQ((std::vector<std::string>{"*.*@17", std::string(kBiosFile) + "@1"}), Requested());
    EXPECT_EQ(100u, m_calls.back().ulProgress);
    for (size_t i = 0; i + 1 < m_calls.size(); ++i) {
        EXPECT_LT(m_calls[i].ulProgress, 100u) << i;
    }
    EXPECT_EQ("Updating completed", rec.m_sPartInfo);
    // capsule on POST is the firmware's default, whatever this job used
    EXPECT_EQ(" POST_FLASH_PENDING", rec.m_sFeedback);
    EXPECT_EQ(0u, m.m_updateAreas);
    // The search is case sensitive. SetUp wrote the section as [ovk1000.so], so the text with the
    // capital O can only come from the module.
    EXPECT_NE(std::string::npos, zqtest::FileText(m_sProfile).find("[Ovk1000.so]\nBiosVersionFlashed=V1.2.3.4 R5.6.7"))
        << zqtest::FileText(m_sProfile);
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

// No force flag is set, so the mechanism follows the firmware's default. The configuration data is
// asked for before the image, and both end up in the simulator's store.
TEST_F(BiosUpdate, RuntimeUpdateWithConfigurationData)
{
    m_sim.Set("flashinfo.38 0101,0200");  // runtime is the default
    CUpdateModule& m = Install();
    COvk2UpdateInfo rec;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
    EXPECT_EQ((std::vector<std::string>{"*.*@17", std::string(kScdFile) + "@1", std::string(kBiosFile) + "@1"}),
              Requested());
    EXPECT_EQ(m_image, Store("flash.bin"));
    // 0x3C is 111100 in binary, four bits for the four attributes that are "true" in the
    // configuration file's entry. The boot order, "false" there, adds none.
    EXPECT_EQ(m_files[kScdFile], Store("config.bin"));
    // the four optional areas, as far as the permission policy of either level allows
    EXPECT_EQ(0x3Cu, m.m_updateAreas);
    // The POST_FLASH_PENDING of the previous test is absent because the default here is runtime.
    EXPECT_EQ("", rec.m_sFeedback);
}

// Without "Passwords" the configuration file no longer covers all four areas and is left out
// without an error. An area named by the BIOS file's own entry is still taken, with "TRUE" in
// capitals counting as well, and then fails because no data was loaded for it.
TEST_F(BiosUpdate, OptionalConfigurationDataNeedsAllFourAreasInOneFile)
{
    struct {
        const char* pszWhat;
        std::map<CString, CString> biosAttributes;
        uint32_t ulExpected;
    } cases[] = {
        {"no file with all four: the image alone", {{"BiosUpdate", "true"}}, 0},
        {"the BIOS file names an area, no data for it", {{"BiosUpdate", "true"}, {"Logo", "TRUE"}}, 0xC6050000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CUpdateModule& m = Install();
        m.m_arFileListBios[0].second = c.biosAttributes;
        m.m_arFileListBios[1].second.erase("Passwords");
        COvk2UpdateInfo rec;
        rec.m_fForceRuntime = true;
        EXPECT_EQ(c.ulExpected, Run(rec));
        EXPECT_EQ("", rec.m_sStatusInfo);
        EXPECT_EQ((std::vector<std::string>{"*.*@17", std::string(kBiosFile) + "@1"}), Requested());
        if (c.ulExpected == 0) {
            EXPECT_EQ(0u, m.m_updateAreas);
            EXPECT_EQ(m_image, Store("flash.bin"));
        } else {
            EXPECT_EQ(static_cast<uint32_t>(UPDATE_AREA_LOGO), m.m_updateAreas);
        }
        m.OVK_Uninstall();
    }
}

// The job finishes while the flash still has its old content, which is why it is read before the
// update and compared again before the reboot.
TEST_F(BiosUpdate, CapsuleOnPostIsPendingUntilTheReboot)
{
    const Bytes before = Store("flash.bin");
    Install();
    COvk2UpdateInfo rec;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
    // The runtime update returns the same text without its first word but with the blank, so the
    // second part always brings its own separator.
    EXPECT_EQ("SD_OP_PENDING POST_FLASH_PENDING", rec.m_sFeedback);
    EXPECT_EQ("post", StateValue("capsule.pending"));
    EXPECT_EQ(before, Store("flash.bin"));
    m_sim.Reboot();
    EXPECT_EQ(m_image, Store("flash.bin"));
}

// Follows the capsule from the file on the EFI partition through the two boot variables to the
// reboot that consumes it.
TEST_F(BiosUpdate, CapsuleOnDiskStoresTheCapsuleAndArmsTheNextBoot)
{
    // 0x1F includes 0x4, the UEFI bit for capsules delivered as files, which the job later sets in
    // OsIndications. Other tests offer 0x4 alone.
    zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x1F, 8), 6);
    // BootNext is expected to repeat this entry, 3, so that the restart goes back through the same
    // boot entry.
    zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(3, 2), 6);
    Install();
    COvk2UpdateInfo rec;
    rec.m_fForceCapsuleOnDisk = true;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
    // no "*.*": the prepare step asks for the BIOS file itself
    EXPECT_EQ(std::vector<std::string>{std::string(kBiosFile) + "@1"}, Requested());

    const Bytes cod = zqtest::FileBytes(kCapsulePath);
    // The capsule header takes 32 bytes: 16 for the GUID, three fields of four bytes and four zero
    // bytes of padding.
    ASSERT_EQ(32 + m_image.size(), cod.size());
    // class GUID of the ESRT record, header size, flags of the image's capsule file, size
    EXPECT_EQ("78563412CDAB01EF0123456789ABCDEF", zqtest::ToHex(cod.data(), 16));
    // The two literals join before the + applies. Low byte first, the header size is 0x20 and the
    // flags are 0x00070000, which contain the recipe's 0x00020000.
    EXPECT_EQ("20000000" "00000700" + zqtest::LeHex32(static_cast<uint32_t>(cod.size())) + "00000000",
              zqtest::ToHex(cod.data() + 16, 16));
    EXPECT_EQ(m_image, Bytes(cod.begin() + 32, cod.end()));
    // the firmware got the image behind the header, not a placeholder
    EXPECT_EQ("disk", StateValue("capsule.pending"));
    EXPECT_EQ(m_image, Store("capsule.bin"));
    EXPECT_EQ(zqtest::LeBytes(4, 8), zqtest::EfiGlobalVarGet("OsIndications"));
    EXPECT_EQ(zqtest::LeBytes(3, 2), zqtest::EfiGlobalVarGet("BootNext"));

    // the restart applies it from the partition and disarms the next boot
    m_sim.Reboot();
    EXPECT_EQ(m_image, Store("flash.bin"));
    struct stat st;
    EXPECT_NE(0, stat(kCapsulePath, &st));
    // After the reboot OsIndications still exists with the value 0, whereas BootNext is gone
    // altogether and reads as empty.
    EXPECT_EQ(zqtest::LeBytes(0, 8), zqtest::EfiGlobalVarGet("OsIndications"));
    EXPECT_EQ(Bytes(), zqtest::EfiGlobalVarGet("BootNext"));
}

// Two capsules are stored side by side, each with its own 32-byte header, and one BootNext serves
// both. The reboot has to remove the configuration capsule too.
TEST_F(BiosUpdate, CapsuleOnDiskWithConfigurationData)
{
    zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x1F, 8), 6);
    zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(3, 2), 6);
    CUpdateModule& m = Install();
    COvk2UpdateInfo rec;
    rec.m_fForceCapsuleOnDisk = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
    EXPECT_EQ((std::vector<std::string>{std::string(kScdFile) + "@1", std::string(kBiosFile) + "@1"}), Requested());
    EXPECT_EQ(0x3Cu, m.m_updateAreas);
    const Bytes scd = zqtest::FileBytes("/boot/efi/EFI/UpdateCapsule/SYSCFGDATA.COD");
    ASSERT_EQ(32 + m_files[kScdFile].size(), scd.size());
    EXPECT_EQ(m_files[kScdFile], Bytes(scd.begin() + 32, scd.end()));
    EXPECT_EQ(32 + m_image.size(), zqtest::FileBytes(kCapsulePath).size());
    EXPECT_EQ(zqtest::LeBytes(3, 2), zqtest::EfiGlobalVarGet("BootNext"));
    m_sim.Reboot();
    EXPECT_EQ(m_image, Store("flash.bin"));
    struct stat st;
    EXPECT_NE(0, stat("/boot/efi/EFI/UpdateCapsule/SYSCFGDATA.COD", &st));
}

// A host call goes on asking the firmware until the progress value changes, so the number of host
// calls depends on progress and not on how often the firmware repeats itself.
TEST_F(BiosUpdate, UnchangedProgressRepeatsTheBlockCallWithinOneHostCall)
{
    m_sim.Set("flash.steps 2");  // progress states 10, 20 and the end
    m_sim.Set("flash.stall 4");
    Install();
    COvk2UpdateInfo rec;
    rec.m_fForceRuntime = true;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    EXPECT_EQ(m_image, Store("flash.bin"));
    // start, copy, two prepare steps, block start, then two host calls of block
    // calls: states 10 (five times) and 20 in the first, 20 (five times) and the
    // end in the second
    ASSERT_EQ(7u, m_calls.size());
    // However many block calls were made inside, one host call moves the step number on by one.
    EXPECT_EQ(m_calls[4].iSeq + 1, m_calls[5].iSeq);
    EXPECT_EQ(OVK2_SEQ_FINISHED, m_calls[6].iSeq);
    // With a stall of 4 each state is reported five times. The first host call sees 10 five times
    // and 20 once, 6 in all. The second sees 20 four more times and then the end, which makes 5.
    EXPECT_EQ(6 + 5, RequestCount(3));
}

TEST_F(BiosUpdate, FirmwareWithoutProgressIsGivenUpAfterTheTimeOut)
{
    // Rewrites the profile before Install, with a limit of one second so that the test stays
    // short.
    ASSERT_TRUE(zqtest::WriteFile(m_sProfile,
                                  "[ovk1000.so]\nDeviceControl=" + m_sScript + "\nBlockProgressTimeout=1\n"));
    m_sim.Set("flash.stall never");
    Install();
    COvk2UpdateInfo rec;
    rec.m_fForceRuntime = true;
    rec.m_fBiosCodeArea = true;
    // The steady clock does not jump when the system time is set, so the lower bound of 1000 ms
    // can be relied on.
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(0xC6020000u, Run(rec));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    EXPECT_EQ(0u, rec.m_sStatusInfo.find("Can not write BIOS image to flash device")) << rec.m_sStatusInfo;
    EXPECT_GT(rec.m_iSeq, 0);
    EXPECT_GE(ms.count(), 1000);
    // about 10 ms between the calls (a busy machine may fit only a few into the
    // second), and the session is closed again
    EXPECT_LT(RequestCount(3), 150);
    EXPECT_GE(RequestCount(3), 2);
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
    EXPECT_NE(m_image, Store("flash.bin"));
}

// Each refusal must come from the very first call, with the step set to failed, progress at 0, no
// actions queued and no session opened. The file cases show that a configuration file with a bad
// name refuses the job even when its areas are optional.
TEST_F(BiosUpdate, StartRefusalsEndTheJobBeforeAnyStep)
{
    struct {
        const char* pszWhat;
        std::vector<std::string> settings;  // before the install
        bool fBootOrder;                    // the job asks for the boot order variables
        const char* pszScdName;
        bool fDropMechanisms;  // the mechanism records vanish after the install
        uint32_t ulExpected;
        const char* pszPart;
        const char* pszStatus;
    } cases[] = {
        {"TXT active", {"flashinfo.33 01"}, false, kScdFile, false, 0xC60D0000, "Checking hardware",
         "No update action possible with TXT processor extension enabled"},
        {"write protected", {"flashinfo.5 01000000"}, false, kScdFile, false, 0xC6040000, "Checking hardware",
         "Flash device is write protected"},
        {"no write protection record", {"flashinfo.5 -"}, false, kScdFile, false, 0xC6040000, "Checking hardware",
         "Flash device is write protected"},
        {"no flash size", {"flashinfo.7 -"}, false, kScdFile, false, 0xC6020000, "", "OK"},
        {"no supported mechanism", {}, false, kScdFile, true, 0xC6020000, "", ""},
        {"required configuration file missing", {}, true, kScdFile, false, 0xC6050000, "Preparing update files",
         "Can't load system configuration data file"},
        {"configuration file name with a folder", {}, false, "../SYSCFGDATA.SCD", false, 0xC6050000,
         "Preparing update files", "Can't load system configuration data file"},
        {"configuration file name like an option", {}, false, "-SYSCFGDATA.SCD", false, 0xC6050000,
         "Preparing update files", "Can't load system configuration data file"},
    };
    // Settings stay in the simulator from case to case, so each case starts by restoring every
    // record that another one may have changed or removed with "-".
    const std::vector<std::string> baseline = {"flashinfo.33 00", "flashinfo.5 00000000",
                                               "flashinfo.7 " + zqtest::LeHex32(static_cast<uint32_t>(m_image.size())),
                                               "flashinfo.38 0100,0201,0300"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        for (const std::string& s : baseline) {
            m_sim.Set(s);
        }
        for (const std::string& s : c.settings) {
            m_sim.Set(s);
        }
        CUpdateModule& m = Install();
        m.m_arFileListBios[1].first = c.pszScdName;
        // The install has to succeed with the mechanisms present. They are removed afterwards, and
        // the flash information is fetched again.
        if (c.fDropMechanisms) {
            m_sim.Set("flashinfo.38 -");
            ASSERT_EQ(1u, m.m_hw.FlashImageInfoGet(nullptr));
        }
        m_sim.Clear();
        COvk2UpdateInfo rec;
        // Asking for the boot order turns the configuration file from optional into required, and
        // no listed file offers that area.
        rec.m_fBootOrderVariablesArea = c.fBootOrder;
        // Any value but 0 will do: it shows that the refusal resets the progress.
        rec.m_ulProgress = 55;
        EXPECT_EQ(c.ulExpected, Run(rec));
        EXPECT_EQ(1u, m_calls.size());
        EXPECT_EQ(OVK2_SEQ_FAILED, rec.m_iSeq);
        EXPECT_EQ(0u, rec.m_ulProgress);
        EXPECT_EQ(c.pszPart, rec.m_sPartInfo);
        // Cuts the firmware's status codes off the text. Without " estat: " find returns npos and
        // substr keeps the whole string.
        EXPECT_EQ(c.pszStatus, rec.m_sStatusInfo.substr(0, rec.m_sStatusInfo.find(" estat: ")));
        EXPECT_EQ(0, m.m_Actions.ActionsRemaining());
        EXPECT_EQ(0, RequestCount(1));
        // no step of an earlier or this job runs on the record afterwards
        rec.m_iSeq = 1;
        EXPECT_TRUE(MscOvk2Failed(m.OVK_DoBiosUpdate(rec, nullptr, 0)));
        EXPECT_EQ(0, RequestCount(3));
        m.OVK_Uninstall();
    }
}

// These jobs pass the start check and fail in a later step. A rollback is refused only for an
// older version with the policy at 00; a missing policy record allows it. The firmware's own error
// 0x041B gives the same result code as that refusal, 0xC60C0000.
TEST_F(BiosUpdate, RefusalsOfTheFirmwareAndTheRollbackPolicy)
{
    struct {
        const char* pszWhat;
        std::vector<std::string> settings;  // before the install
        e_usability eUsability;
        const char* pszPassword;  // the job's; the firmware's is "Secret" when given
        const char* pszInjectStep;  // fields injected into the first block step
        uint32_t ulExpected;
        const char* pszStatus;
        bool fSessionOpened;
    } cases[] = {
        {"older version, rollback forbidden", {}, USABILITY_OLDER_VERSION, "", nullptr, 0xC60C0000, "", false},
        {"older version, rollback allowed", {"flashinfo.44 01"}, USABILITY_OLDER_VERSION, "", nullptr, 0, "", true},
        {"older version, no rollback policy", {"flashinfo.44 -"}, USABILITY_OLDER_VERSION, "", nullptr, 0, "", true},
        {"equal version, rollback forbidden", {}, USABILITY_EQUAL_VERSION, "", nullptr, 0, "", true},
        {"wrong password", {}, USABILITY_NEWER_VERSION, "wrong", nullptr, 0xC60E0000, "Invalid password estat: ", true},
        {"right password", {}, USABILITY_NEWER_VERSION, "Secret", nullptr, 0, "", true},
        {"image checksum error", {}, USABILITY_NEWER_VERSION, "", "status=2 error=0x0455", 0xC6050000,
         "Can not write BIOS image to flash device estat: GS=0x0002,EC=0x0455,PC=0x0000", true},
        {"forbidden rollback", {}, USABILITY_NEWER_VERSION, "", "status=2 error=0x041B", 0xC60C0000,
         "Can not write BIOS image to flash device estat: GS=0x0002,EC=0x041b,PC=0x0000", true},
        {"other firmware error", {}, USABILITY_NEWER_VERSION, "", "status=3 error=0x0403", 0xC6020000,
         "Can not write BIOS image to flash device estat: GS=0x0003,EC=0x0403,PC=0x0000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Policy and password are put back for each case. The password setting without a value
        // removes the one an earlier case left.
        m_sim.Set("flashinfo.44 00");
        m_sim.Set("setup.password");
        for (const std::string& s : c.settings) {
            m_sim.Set(s);
        }
        CUpdateModule& m = Install();
        if (*c.pszPassword != 0) {
            m_sim.Set("setup.password Secret");
        }
        m.m_BupInfo.m_Usability = c.eUsability;
        m_sim.Clear();
        if (c.pszInjectStep != nullptr) {
            // Affects the first request of function 3, so the session is already open when the
            // error arrives and has to be closed by the failing job.
            m_sim.Inject(kService, 3, 1, c.pszInjectStep);
        }
        COvk2UpdateInfo rec;
        rec.m_fForceRuntime = true;
        rec.m_fBiosCodeArea = true;
        rec.m_fExtendedStatus = true;
        rec.m_sPassword = c.pszPassword;
        EXPECT_EQ(c.ulExpected, Run(rec));
        // Compares the beginning only, so an empty expectation matches any text. The successful
        // cases check for an empty status separately below.
        EXPECT_EQ(0u, rec.m_sStatusInfo.find(c.pszStatus)) << rec.m_sStatusInfo;
        EXPECT_EQ(c.fSessionOpened, RequestCount(1) > 0);
        if (c.ulExpected != 0) {
            EXPECT_GT(rec.m_iSeq, 0);
            EXPECT_LT(rec.m_iSeq, OVK2_SEQ_FINISHED);
            // Unlike a refusal at the start, a failing step keeps its number and part text. The
            // entry before the last is the call that led to this step, so at least two calls are
            // needed.
            EXPECT_EQ(m_calls[m_calls.size() - 2].iSeq, rec.m_iSeq);  // the failing step's number again
            EXPECT_EQ(m_calls[m_calls.size() - 2].sPart, rec.m_sPartInfo);
        } else {
            EXPECT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
            EXPECT_EQ("", rec.m_sStatusInfo);
            EXPECT_EQ(m_image, Store("flash.bin"));
        }
        EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
        m.OVK_Uninstall();
    }
}

// A name from the package must be a plain file name: not empty, no folder, no leading dash. The
// module refuses it before asking the host, so the copy step's "*.*" stays the only request.
TEST_F(BiosUpdate, UnsafeBiosFileNamesAreRefused)
{
    for (const char* pszName : {"", "/etc/passwd", "../D3644-B1.UPD", "sub/D3644-B1.UPD", "-D3644-B1.UPD", ".."}) {
        SCOPED_TRACE(pszName);
        CUpdateModule& m = Install();
        m.m_arFileListBios[0].first = pszName;
        COvk2UpdateInfo rec;
        rec.m_fForceRuntime = true;
        rec.m_fBiosCodeArea = true;
        EXPECT_EQ(0xC6050000u, Run(rec));
        EXPECT_EQ("Can't load BIOS file", rec.m_sStatusInfo);
        EXPECT_EQ(std::vector<std::string>{"*.*@17"}, Requested());
        m.OVK_Uninstall();
    }

    // a host that hands back another name than the one asked for
    CUpdateModule& m = Install();
    COvk2UpdateInfo rec;
    rec.m_fForceRuntime = true;
    rec.m_fBiosCodeArea = true;
    // Start, copy and the first prepare step, after which the module waits for the BIOS file.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(0u, m.OVK_DoBiosUpdate(rec, nullptr, 0));
    }
    ASSERT_EQ(kBiosFile, rec.m_sNextFile);
    // Puts a valid image in the parent of the source folder, where "../D3644-B1.UPD" leads. The
    // refusal must therefore be due to the name and not to a missing file.
    ASSERT_TRUE(zqtest::WriteFile(m_dir / "D3644-B1.UPD", m_image));
    rec.m_sSourcePath = m_sSource;
    rec.m_sNextFile = "../D3644-B1.UPD";
    EXPECT_EQ(0xC6050000u, m.OVK_DoBiosUpdate(rec, nullptr, 0));
    EXPECT_EQ("Can't load BIOS file", rec.m_sStatusInfo);
}

TEST_F(BiosUpdate, BlockListAndStepsOfASixteenMebibyteFlash)
{
    // Low byte first this is 0x01000000, 16777216 bytes.
    m_sim.Set("flashinfo.7 00000001");
    CUpdateModule& m = Install();
    COvk2UpdateInfo rec;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, m.OVK_DoBiosUpdate(rec, nullptr, 0));
    EXPECT_EQ(1, rec.m_iSeq);
    // A hundredth of the flash is 167772 bytes, and 100 such blocks cover 16777200. The 16 bytes
    // left over need block 101, which starts at 16777200.
    EXPECT_EQ(101u, m.m_arBlocksToDo.size());
    EXPECT_EQ(100u * (0x1000000u / 100), m.m_arBlocksToDo.back().m_ulStart);
    ASSERT_EQ(4, m.m_Actions.ActionsRemaining());
    // One step more than there are blocks. The four actions together make 108 steps.
    EXPECT_EQ(102u, m.m_Actions.m_arActions[3].m_ulSteps);
    EXPECT_EQ(3u + 2 + 1 + 102, m.m_Actions.m_ulStepsToDo);

    struct {
        uint32_t ulTotal, ulBlock;
        size_t nBlocks;
    } cases[] = {{1000000, 10000, 100}, {10000, 100, 100}, {10001, 100, 101}, {99, 1, 99}, {5, 0, 5}, {0, 1, 0}};
    // The block count is rounded up, as in 10001 / 100 = 101. A block size of 0, which a hundredth
    // of a total below 100 would give, counts as 1, and a total of 0 gives an empty list.
    for (const auto& c : cases) {
        // Each call starts a new list; the sizes checked below would add up otherwise.
        m.BlocksToDoInit(c.ulTotal, c.ulBlock);
        EXPECT_EQ(c.nBlocks, m.m_arBlocksToDo.size()) << c.ulTotal << "/" << c.ulBlock;
        for (size_t i = 0; i < m.m_arBlocksToDo.size(); ++i) {
            ASSERT_EQ(i, m.m_arBlocksToDo[i].m_ulNumber);
            ASSERT_EQ(i * (c.ulBlock ? c.ulBlock : 1), m.m_arBlocksToDo[i].m_ulStart);
        }
    }
}

// With no progress states the first block call already reports the end. The job must then finish
// at once, although the block action still has steps left.
TEST_F(BiosUpdate, FirmwareEndingEarlyCompletesInTheSameCall)
{
    m_sim.Set("flash.steps 0");
    Install();
    COvk2UpdateInfo rec;
    rec.m_fForceRuntime = true;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    // start, copy, two prepare steps, block start, then one block call that ends it all
    ASSERT_EQ(6u, m_calls.size());
    EXPECT_EQ(OVK2_SEQ_FINISHED, m_calls.back().iSeq);
    EXPECT_EQ(100u, m_calls.back().ulProgress);
    EXPECT_EQ(1, RequestCount(3));
    EXPECT_EQ(m_image, Store("flash.bin"));
}

// Whatever the reason for the refusal, no capsule may stay on the partition and the next boot must
// not be armed.
TEST_F(BiosUpdate, CapsuleOnDiskRefusals)
{
    struct {
        const char* pszWhat;
        std::vector<std::string> settings;
        bool fBootNext;
        bool fNoEsp;
        const char* pszBiosName;
        bool fNoControlVolume;
        uint32_t ulExpected;
        const char* pszStatus;
        bool fCapsuleStored;
    } cases[] = {
        // the next boot chosen already: refused at the start, nothing stored
        {"BootNext already set", {}, true, false, kBiosFile, false, 0xC60F0000,
         "An update is already staged for the next restart: restart the system before another update", false},
        {"no EFI system partition", {}, false, true, kBiosFile, false, 0xC60F0000, "Can't pass file to EFI partition",
         false},
        {"no firmware class record", {"flashinfo.45 -"}, false, false, kBiosFile, false, 0xC6020000, "", false},
        // not the image judged: refused before the capsule is built
        {"no control volume in the image", {}, false, false, kBiosFile, true, 0xC6050000, "Can't load BIOS file",
         false},
        {"capsule name would be empty", {}, false, false, ".UPD", false, 0xC6050000, "Can't load BIOS file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        zqtest::ProgramRun({"sh", "-c", "rm -rf /boot/efi/EFI \"$EFIVARFS_PATH\"*"});
        zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x1F, 8), 6);
        zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(3, 2), 6);
        if (c.fBootNext) {
            zqtest::EfiGlobalVarSet("BootNext", zqtest::LeBytes(7, 2));
        }
        // Restores the record that one case removes. Its first 16 bytes are the class GUID
        // expected in the capsule header.
        m_sim.Set("flashinfo.45 78563412cdab01ef0123456789abcdef1a0001000000000001000000");
        for (const std::string& s : c.settings) {
            m_sim.Set(s);
        }
        m_files.clear();
        // The replacement is as long as the real image, so it can't be refused for its size, only
        // for its content.
        m_files[c.pszBiosName] = c.fNoControlVolume ? zqbios::Volume({}, nullptr, m_image.size()) : m_image;
        CUpdateModule& m = Install();
        m.m_arFileListBios[0].first = c.pszBiosName;
        if (c.fNoEsp) {
            ASSERT_EQ(0, umount("/boot/efi"));
        }
        COvk2UpdateInfo rec;
        rec.m_fForceCapsuleOnDisk = true;
        rec.m_fBiosCodeArea = true;
        EXPECT_EQ(c.ulExpected, Run(rec));
        if (c.fNoEsp) {
            // Mounted again before the checks, because the following cases need the partition. Run
            // is checked with EXPECT above, so a wrong result does not skip this.
            ASSERT_EQ(0, mount("tmpfs", "/boot/efi", "tmpfs", 0, "mode=0755"));
        }
        EXPECT_EQ(c.pszStatus, rec.m_sStatusInfo);
        EXPECT_NE(OVK2_SEQ_FINISHED, rec.m_iSeq);
        EXPECT_EQ("", rec.m_sFeedback);
        struct stat st;
        EXPECT_EQ(c.fCapsuleStored, stat(kCapsulePath, &st) == 0);
        // A boot entry chosen by someone else, 7 here, must survive the refusal unchanged.
        EXPECT_EQ(c.fBootNext ? zqtest::LeBytes(7, 2) : Bytes(), zqtest::EfiGlobalVarGet("BootNext"));
        EXPECT_EQ(Bytes(), zqtest::EfiGlobalVarGet("OsIndications"));
        m.OVK_Uninstall();
    }
}

// Runs the activation step directly. The same failure is reported as 0xCF020000 for a restore and
// 0xC6020000 for an update, depending on the record m_pContext points to.
TEST_F(BiosUpdate, ActivationStepFailsWithTheOperationOfItsJob)
{
    zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x4, 8), 6);
    zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(1, 2), 6);
    zqtest::EfiGlobalVarSet("BootNext", zqtest::LeBytes(2, 2));
    CUpdateModule& m = Install();
    // The step needs an action to complete. Failing leaves it in the queue, success takes it out.
    m.m_Actions.Add(1, "activate", &COvk1000ModuleExt::StateActivateCapsuleOnDisk, "StateActivateCapsuleOnDisk");
    COvk2ConfigRestoreInfo restore;
    m.m_pContext = &restore;
    EXPECT_EQ(0xCF020000u, m.StateActivateCapsuleOnDisk());
    COvk2UpdateInfo update;
    m.m_pContext = &update;
    EXPECT_EQ(0xC6020000u, m.StateActivateCapsuleOnDisk());
    EXPECT_EQ("Can't pass file to EFI partition", update.m_sStatusInfo);
    EXPECT_EQ(1, m.m_Actions.ActionsRemaining());

    // Removes the obstacle: the step failed because BootNext was already set to 2. Afterwards it
    // can set it to BootCurrent, 1.
    unlink(zqtest::EfiGlobalVarPath("BootNext").c_str());
    EXPECT_EQ(0u, m.StateActivateCapsuleOnDisk());
    EXPECT_EQ(0, m.m_Actions.ActionsRemaining());
    EXPECT_EQ(zqtest::LeBytes(1, 2), zqtest::EfiGlobalVarGet("BootNext"));
    // Both records live on this function's stack, and TearDown uses the module after they are
    // gone.
    m.m_pContext = nullptr;
}

TEST_F(BiosUpdate, LaterFailingCallsLeaveTheCapsuleOfAFinishedJob)
{
    // The capsule of a job that ended well waits for the restart: a failing call
    // of another job on the same module object wrote no capsule and removes none.
    const struct {
        const char* pszWhat;
        bool fRestore;
        bool fTxt;  // the next job's start check refuses
    } cases[] = {
        {"a step call without a job", false, false},
        {"a BIOS update refused at its start", false, true},
        {"a restore refused at its start", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        zqtest::ProgramRun({"sh", "-c", "rm -rf /boot/efi/EFI \"$EFIVARFS_PATH\"*"});
        zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x4, 8), 6);
        zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(1, 2), 6);
        CUpdateModule& m = Install();
        COvk2UpdateInfo rec;
        rec.m_fForceCapsuleOnDisk = true;
        rec.m_fBiosCodeArea = true;
        ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
        ASSERT_EQ(OVK2_SEQ_FINISHED, rec.m_iSeq);
        // Set on the module after the first job, which would have been refused too if the flag had
        // been there from the start.
        m.m_hw.m_fTxtEnabled = c.fTxt;
        uint32_t ulRet = 0;
        if (c.fRestore) {
            COvk2ConfigRestoreInfo restore;
            restore.m_fForceCapsuleOnDisk = true;
            ulRet = m.OVK_DoConfigurationRestore(restore, nullptr, 0);
        } else {
            COvk2UpdateInfo next;
            next.m_fForceCapsuleOnDisk = true;
            // With TXT the new job starts properly and is refused. Without it, step 1 is called
            // although no job is running.
            next.m_iSeq = c.fTxt ? OVK2_SEQ_START : 1;
            ulRet = m.OVK_DoBiosUpdate(next, nullptr, 0);
        }
        EXPECT_TRUE(MscOvk2Failed(ulRet));
        EXPECT_EQ(32 + m_image.size(), zqtest::FileBytes(kCapsulePath).size());
        EXPECT_EQ(zqtest::LeBytes(1, 2), zqtest::EfiGlobalVarGet("BootNext"));
        m.OVK_Uninstall();
    }
}

// The image brings no flags of its own, so the header carries 0x00050000 (00 00 05 00 in the file)
// and the update still goes through.
TEST_F(BiosUpdate, CapsuleOnDiskWithoutTheImagesCapsuleFile)
{
    m_recipe.fCapsule = false;
    // The judged image and the delivered file must stay the same, and this has to happen before
    // Install, which judges m_image.
    m_image = m_files[kBiosFile] = zqbios::SmallImage(m_recipe);
    m_sim.Set("flashinfo.7 " + zqtest::LeHex32(static_cast<uint32_t>(m_image.size())));
    zqtest::EfiGlobalVarSet("OsIndicationsSupported", zqtest::LeBytes(0x4, 8), 6);
    zqtest::EfiGlobalVarSet("BootCurrent", zqtest::LeBytes(1, 2), 6);
    Install();
    COvk2UpdateInfo rec;
    rec.m_fForceCapsuleOnDisk = true;
    rec.m_fBiosCodeArea = true;
    ASSERT_EQ(0u, Run(rec)) << rec.m_sStatusInfo;
    const Bytes cod = zqtest::FileBytes(kCapsulePath);
    ASSERT_EQ(32 + m_image.size(), cod.size());
    EXPECT_EQ("00000500", zqtest::ToHex(cod.data() + 20, 4));
    EXPECT_EQ(zqtest::LeBytes(1, 2), zqtest::EfiGlobalVarGet("BootNext"));
}

}  // namespace

int main(int argc, char** argv) { return zqtest::EfiVarsTestMain(argc, argv, s_fNamespace); }
