// The step-wise operations of the installed module against the simulated
// firmware: a package made from a folder holding a fixture image is judged,
// flashed by capsule on POST and applied at the simulated reboot; backup, NVRAM
// update, detail information and their refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "../hw/tests/Ovk0021HwFixture.h"
#include "BiosFixture.h"
#include "CBupArchive.h"
#include "CBupCreateFromUefiFolder.h"
#include "CBupInfo.h"
#include "COvk0021ModuleExt.h"
#include "MscFile.h"
#include "Ovk0021TestModule.h"
#include "Ovk2Status.h"
#include "ZqBupFixture.h"
#include "ZqTestSupport.h"

namespace {

using ovk21test::HwMachine;

const uint32_t kFlashSize = 0x20000;
const char kBiosFile[] = "D3641-B1.upd";  // the folder maker takes lower-case extensions

// What a driven operation leaves behind: the step number after each call, each file request in
// order, and the status and texts of the last call.
struct CRun {
    uint32_t ulStatus = 0;
    std::vector<int> sequence;
    std::vector<std::pair<std::string, unsigned>> requests;  // name and location
    std::string sPart, sStatus, sFeedback;
};

// Fixture with one simulated machine and at most one loaded module. Tests change the simulator
// first and then call Install, since the module is set up on the machine as it stands then. Src
// holds the package, Work is the folder the module reads from, and Dest receives backups.
class OpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.m_structures[176] = ovk21test::Board176(0, ovk21test::kOmfBoard);
        m.m_sim.Set("flashinfo.1 a1d30000");
        m.m_sim.Set("flashinfo.2 41420000");
        m.m_sim.Set("flashinfo.3 01020304050607");
        m.m_sim.Set("flashinfo.7 00000200");
        m_image = zqbios::SmallImage(zqbios::BiosRecipe());
        // Padding to the full flash size lets tests compare the whole of flash.bin with m_image
        // after an update.
        m_image.resize(kFlashSize, 0xFF);
        mkdir(Src().c_str(), 0700);
        mkdir(Work().c_str(), 0700);
        mkdir(Dest().c_str(), 0700);
        ASSERT_TRUE(zqbios::WriteFile(Src() + "/" + kBiosFile, m_image));
    }
    void TearDown() override
    {
        // The pointer is empty if a test ended before its first Install.
        if (m_pModule) {
            m_pModule->OVK_Uninstall();
        }
    }

    // A fresh load of the module, installed on the machine as it is now.
    COvk0021ModuleExt& Install(const std::string& sExtra = "")
    {
        // The old instance is uninstalled before the machine is set up again and before its object
        // is replaced, so two installed modules never overlap.
        if (m_pModule) {
            m_pModule->OVK_Uninstall();
        }
        EXPECT_TRUE(m.Install());
        const std::string sConf = m_dir / "romstride.conf";
        // The profile is written anew on each call, so sExtra holds for this load only. It must
        // consist of complete lines, which land in the module's own section.
        EXPECT_TRUE(zqtest::WriteFile(sConf, "[ovk0021.so]\nDeviceControl=" + m.ScriptPath() +
                                                 "\nShared=" + m.Shared() + "\n" + sExtra));
        m_pModule.reset(new COvk0021ModuleExt());
        const char* list[] = {sConf.c_str(), nullptr};
        // The common profile names the control script and the shared object, so it has to be
        // located before OVK_Install; without it the hardware is refused.
        EXPECT_NE(nullptr, m_pModule->ProfileLocate(list));
        COvkInstallInfo install;
        install.m_dwVersion = 170;
        EXPECT_EQ(0u, m_pModule->OVK_Install(install));
        return *m_pModule;
    }

    // The description of the package that the folder makes.
    std::string PackageDescription()
    {
        CBupArchive archive((m_dir / "package.bup").c_str());
        CBupInfo info;
        CBupCreateFromUefiFolder maker;
        maker.m_csSrcDir = Src().c_str();
        EXPECT_TRUE(maker.DoImport(info, archive));
        return zqtest::BupInfoText(info);
    }
    // The text is taken by value because the call wants a writable byte pointer; the caller's
    // string stays as it was. The tests make this call before an update, as it gives the module
    // the package's file list.
    uint32_t Check(std::string sText, COvkBupInfo& verdict)
    {
        return m_pModule->OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&sText[0]), static_cast<uint32_t>(sText.size()),
                                           verdict);
    }

    // Drives an operation from iSeq 0 as a host does: files asked for are copied
    // from the package folder into the source folder.
    template <class T>
    CRun Run(T& info, std::function<uint32_t(T&)> call, const std::string& sFrom, int nStopAt = -1)
    {
        CRun r;
        info.m_iSeq = 0;
        // The limit of 2000 calls ends a run whose steps never reach a final state. A negative
        // nStopAt means no earlier stop; with 3, for example, the loop ends after three calls.
        for (int n = 0; n < 2000 && (nStopAt < 0 || n < nStopAt); ++n) {
            r.ulStatus = call(info);
            r.sequence.push_back(info.m_iSeq);
            // Status values from 0xC0000000 up are errors. The step number is recorded before this
            // check, so the final state is the last entry of the sequence.
            if (r.ulStatus >= 0xC0000000u || info.m_iSeq == OVK_SEQ_FINISHED || info.m_iSeq == OVK_SEQ_FAILED) {
                break;
            }
            const std::string sNext = static_cast<const char*>(info.m_csNextFile);
            if (!sNext.empty()) {
                r.requests.push_back({sNext, static_cast<unsigned>(info.m_NextFileLoc)});
                // A request for all files is answered with the two names a test package can
                // contain. A file that does not exist is left out without an error, so it is up to
                // the module to notice that it is missing.
                if (sNext == "*.*") {
                    for (const char* psz : {kBiosFile, "C3641.NVU"}) {
                        zqtest::Bytes b;
                        if (zqbios::ReadFile(sFrom + "/" + psz, b)) {
                            zqbios::WriteFile(Work() + "/" + psz, b);
                        }
                    }
                } else {
                    zqtest::Bytes b;
                    if (zqbios::ReadFile(sFrom + "/" + sNext, b)) {
                        zqbios::WriteFile(Work() + "/" + sNext, b);
                    }
                }
            }
        }
        // Read after the loop, so these are the texts of the last call and not a collection from
        // all steps.
        r.sPart = static_cast<const char*>(info.m_csPartInfo);
        r.sStatus = static_cast<const char*>(info.m_csStatusInfo);
        r.sFeedback = static_cast<const char*>(info.m_csFeedback);
        return r;
    }
    // The source path is Work while the files lie in Src. The module therefore finds only what Run
    // has copied on request, and a file it never asked for is not there.
    CRun Update(const std::string& sParameters = "", int nStopAt = -1)
    {
        COvkUpdateInfo info;
        info.m_dwVersion = 220;
        info.m_csSourcePath = Work().c_str();
        info.m_csParameters = sParameters.c_str();
        return Run<COvkUpdateInfo>(
            info, [this](COvkUpdateInfo& i) { return m_pModule->OVK_DoBiosUpdate(i, nullptr, 0); }, Src(), nStopAt);
    }
    // A backup has a destination instead of a source and gets no files handed to it, so it has a
    // short loop of its own with the same end conditions as Run.
    CRun Backup()
    {
        COvkBackInfo info;
        info.m_dwVersion = 220;
        info.m_csDestPath = Dest().c_str();
        CRun r;
        info.m_iSeq = 0;
        for (int n = 0; n < 50; ++n) {
            r.ulStatus = m_pModule->OVK_DoBiosBackup(info);
            r.sequence.push_back(info.m_iSeq);
            if (r.ulStatus >= 0xC0000000u || info.m_iSeq == OVK_SEQ_FINISHED || info.m_iSeq == OVK_SEQ_FAILED) {
                break;
            }
        }
        r.sPart = static_cast<const char*>(info.m_csPartInfo);
        r.sStatus = static_cast<const char*>(info.m_csStatusInfo);
        r.sFeedback = static_cast<const char*>(info.m_csFeedback);
        return r;
    }
    // sFrom is a parameter because the NVRAM file usually comes from a backup in Dest and not from
    // the package folder.
    CRun Nvram(const std::string& sFrom)
    {
        COvkNvramInfo info;
        info.m_dwVersion = 220;
        info.m_csSourcePath = Work().c_str();
        return Run<COvkNvramInfo>(
            info, [this](COvkNvramInfo& i) { return m_pModule->OVK_DoNvramUpdate(i, nullptr, 0); }, sFrom);
    }
    std::string Src() const { return m_dir / "src"; }
    std::string Work() const { return m_dir / "work"; }
    std::string Dest() const { return m_dir / "dest"; }
    // The simulator's stored state as text; the tests search it for a capsule waiting for the next
    // restart.
    std::string SimState() { return zqtest::FileText(m.m_sim.StateDir() + "/firmware.conf"); }

    HwMachine m;
    zqtest::TempDir m_dir{"ovk21ops"};
    zqbios::Bytes m_image;
    std::unique_ptr<COvk0021ModuleExt> m_pModule;
};

TEST_F(OpsTest, PackageFromAFolderIsJudgedFlashedByCapsuleAndAppliedAtReboot)
{
    COvk0021ModuleExt& module = Install();
    COvkBupInfo verdict;
    // The verdict comes first, because the update looks for its BIOS file in the list taken from
    // this description.
    ASSERT_EQ(0u, Check(PackageDescription(), verdict));
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(verdict.m_Usability));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(verdict.m_Consistency));
    EXPECT_TRUE(verdict.m_fBiosUpdate);
    EXPECT_FALSE(module.m_fNvramFileFound);

    const CRun r = Update();
    ASSERT_EQ(0u, r.ulStatus) << r.sStatus;
    ASSERT_GE(r.sequence.size(), 4u);
    // Only the first four step numbers are fixed; the ones after them are left open, and just the
    // last is checked again.
    EXPECT_EQ((std::vector<int>{1, 4, 5, 6}), std::vector<int>(r.sequence.begin(), r.sequence.begin() + 4));
    EXPECT_EQ(OVK_SEQ_FINISHED, r.sequence.back());
    ASSERT_EQ(2u, r.requests.size());
    // The module first asks for everything and then for the BIOS file by name, so the second
    // request depends on the list having been read.
    EXPECT_EQ(std::make_pair(std::string("*.*"), 0x31u), r.requests[0]);
    EXPECT_EQ(std::make_pair(std::string(kBiosFile), 0x21u), r.requests[1]);
    EXPECT_EQ(" POST_FLASH_PENDING", r.sFeedback);
    EXPECT_EQ("Updating completed", r.sPart);
    // At this stage the image has only been handed over. The flash is compared after the simulated
    // restart, which is when the capsule is applied.
    EXPECT_NE(std::string::npos, SimState().find("capsule.pending=post")) << SimState();

    m.m_sim.Reboot();
    zqtest::Bytes flashed;
    ASSERT_TRUE(zqbios::ReadFile(m.m_sim.StateDir() + "/flash.bin", flashed));
    EXPECT_TRUE(flashed == m_image);
    // A newly loaded module has to report the success, so the result must come from the machine
    // and not from memory of the run before.
    COvk0021ModuleExt& after = Install();
    COvkGetGenericModuleInfo status;
    status.m_csParameters = "/ACTIONSTATUS";
    ASSERT_EQ(0u, after.OVK_GetGenericModuleInfo(status));
    ASSERT_EQ(1u, status.m_mapItem.count("StatusString"));
    EXPECT_STREQ("POST update action succeeded", status.m_mapItem.find("StatusString")->second);
}

TEST_F(OpsTest, StepProtocol)
{
    COvk0021ModuleExt& module = Install();
    COvkBupInfo verdict;
    ASSERT_EQ(0u, Check(PackageDescription(), verdict));
    COvkUpdateInfo info;
    info.m_dwVersion = 220;
    info.m_csSourcePath = Work().c_str();
    // A step number other than 0 needs a running job. Only 0 starts one, which is why the next
    // call with 0 succeeds on the same info object.
    info.m_iSeq = 3;
    EXPECT_EQ(0xC6010000u, module.OVK_DoBiosUpdate(info, nullptr, 0)) << "no job started";
    info.m_iSeq = 0;
    ASSERT_EQ(0u, module.OVK_DoBiosUpdate(info, nullptr, 0));
    ASSERT_EQ(1, info.m_iSeq);
    EXPECT_STREQ("Preparing update files", info.m_csPartInfo);
    // 10005 asks for the present state: the call puts the real number 1 back into m_iSeq and
    // repeats the text. The following call then goes on to 4 as if nothing had been asked in
    // between.
    info.m_iSeq = 10005;
    ASSERT_EQ(0u, module.OVK_DoBiosUpdate(info, nullptr, 0));
    EXPECT_EQ(1, info.m_iSeq) << "no step ran";
    EXPECT_STREQ("Preparing update files", info.m_csPartInfo);
    ASSERT_EQ(0u, module.OVK_DoBiosUpdate(info, nullptr, 0));
    EXPECT_EQ(4, info.m_iSeq);
    EXPECT_STREQ("*.*", info.m_csNextFile);

    // A BIOS file the package did not deliver is refused.
    ASSERT_EQ(0u, module.OVK_DoBiosUpdate(info, nullptr, 0));
    EXPECT_EQ(5, info.m_iSeq);
    // The test answers neither file request, so Work is still empty when the BIOS file is to be
    // loaded.
    EXPECT_EQ(0xC6050000u, module.OVK_DoBiosUpdate(info, nullptr, 0));
    EXPECT_STREQ("Can't load BIOS file", module.m_csStatusInfo);

    // Runtime flashing forced on a firmware without it.
    module.m_hw.m_fRuntimeUpdateSupported = false;
    // A new info object starts a new job. The refusal comes with the first call; there is no
    // silent change to the capsule method when runtime flashing was demanded.
    COvkUpdateInfo forced;
    forced.m_csParameters = "/forceruntimeflash";
    EXPECT_EQ(0xC6010000u, module.OVK_DoBiosUpdate(forced, nullptr, 0));
}

TEST_F(OpsTest, ForcedRuntimeFlashWritesAtOnce)
{
    Install();
    COvkBupInfo verdict;
    ASSERT_EQ(0u, Check(PackageDescription(), verdict));
    const CRun r = Update("/forceruntimeflash");
    ASSERT_EQ(0u, r.ulStatus) << r.sStatus;
    // No feedback, because nothing waits for a restart; flash.bin must already equal the image
    // without a call to Reboot.
    EXPECT_EQ("", r.sFeedback);
    zqtest::Bytes flashed;
    ASSERT_TRUE(zqbios::ReadFile(m.m_sim.StateDir() + "/flash.bin", flashed));
    EXPECT_TRUE(flashed == m_image);
}

TEST_F(OpsTest, FlashJobFailures)
{
    // Each change is made after Install and Check, so the firmware is in order until the update
    // begins and the failure belongs to the flash job.
    struct {
        const char* pszName;
        std::function<void(HwMachine&)> change;
        uint32_t ulStatus;
    } rows[] = {
        {"image checksum", [](HwMachine& h) { h.m_sim.Inject(0x8203, 3, 2, "status=2 error=0x0455"); }, 0xC6050000},
        {"hardware error", [](HwMachine& h) { h.m_sim.Inject(0x8203, 3, 2, "status=3 error=0x0001"); }, 0xC6020000},
        {"stalled firmware", [](HwMachine& h) { h.m_sim.Set("flash.stall never"); }, 0xC6020000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        // The short block timeout lets the stalled row end soon. The check of 20 seconds below
        // would catch a wait that ignores this setting.
        Install("BlockProgressTimeout=1\n");
        COvkBupInfo verdict;
        ASSERT_EQ(0u, Check(PackageDescription(), verdict));
        row.change(m);
        const auto t0 = std::chrono::steady_clock::now();
        // This parameter adds the "estat: GS=" part to the message. Without it the text ends after
        // the words "flash device", as the runtime test below expects.
        const CRun r = Update("/extendedstatus");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_EQ(row.ulStatus, r.ulStatus);
        EXPECT_NE(std::string::npos, r.sStatus.find("Can not write BIOS image to flash device estat: GS="))
            << r.sStatus;
        // After a failure no capsule may stay registered, or the next restart would apply an image
        // whose update was reported as failed.
        EXPECT_EQ(std::string::npos, SimState().find("capsule.pending=post"));
        // All rows share one simulator, so the stall has to be taken back by hand; a fresh Install
        // alone is not relied on for that.
        m.m_sim.Set("flash.stall 0");
    }
}

TEST_F(OpsTest, RuntimeBlockFailureAfterAWriteSaysTheFlashMayBePartlyWritten)
{
    // The hand-over is the first block call, and at run time the firmware
    // writes a block with it; each block polled after it takes two.
    const struct {
        unsigned uCall;
        bool fPartly;
    } rows[] = {{1, false}, {2, true}, {5, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uCall);
        Install();
        COvkBupInfo verdict;
        ASSERT_EQ(0u, Check(PackageDescription(), verdict));
        // The call count starts at 1. A failure in call 1 hits the hand-over before any block is
        // written, so the plain message is right. From call 2 on a block is already in the flash
        // and the message must say so.
        m.m_sim.Inject(0x8203, 3, row.uCall, "status=3 error=0x0001");
        const CRun r = Update("/forceruntimeflash");
        EXPECT_EQ(0xC6020000u, r.ulStatus);
        EXPECT_EQ(row.fPartly
                      ? std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN
                      : std::string("Can not write BIOS image to flash device"),
                  r.sStatus);
    }
}

TEST_F(OpsTest, PackageFileNamesNeverLeaveTheSourceFolder)
{
    // The description names files outside the folder; they exist there.
    zqtest::Bytes outside = m_image;
    outside[0x100] ^= 0xFF;
    // The files outside must really exist. Otherwise the update could fail just because nothing is
    // there, and the name check would not be tested.
    ASSERT_TRUE(zqbios::WriteFile(m_dir / "outside.UPD", outside));
    ASSERT_TRUE(zqbios::WriteFile(m_dir / "outside.NVU", zqtest::Bytes(64, 0x5A)));
    std::string sText = PackageDescription();
    const size_t at = sText.find(kBiosFile);
    ASSERT_NE(std::string::npos, at) << sText;
    // Starting from Work, the name climbs out twice: the first ".." cancels "D3641-B1", the second
    // leaves Work, which gives outside.UPD in the parent folder.
    sText.replace(at, strlen(kBiosFile), "D3641-B1/../../outside.UPD");
    COvk0021ModuleExt& module = Install();
    COvkBupInfo verdict;
    ASSERT_EQ(0u, Check(sText, verdict));
    // The description as a whole is accepted, but the search in its file list yields no name. The
    // update then ends with the same status as for a BIOS file that was not delivered.
    EXPECT_STREQ("", module.BiosFileFindInList(module.m_arFileList));
    const CRun r = Update();
    EXPECT_EQ(0xC6050000u, r.ulStatus) << r.sStatus;
    EXPECT_NE(OVK_SEQ_FINISHED, r.sequence.back());
    EXPECT_EQ(std::string::npos, SimState().find("capsule.pending=post")) << SimState();

    // Three kinds of name are refused here: a path to the parent folder, a leading dash and a
    // backslash.
    for (const char* psz : {"../outside.NVU", "-x.NVU", "a\\b.NVU"}) {
        SCOPED_TRACE(psz);
        CStrArray list{CString(psz)};
        EXPECT_STREQ("", module.NvramFileFindInList(list));
    }
    // An unusable name is skipped and the search goes on, so it does not hide a usable one later
    // in the list.
    CStrArray usable{CString("../outside.NVU"), CString("C3641.NVU")};
    EXPECT_STREQ("C3641.NVU", module.NvramFileFindInList(usable));
}

TEST_F(OpsTest, BackupJudgesBackAsTheSameBiosAndFeedsAnNvramUpdate)
{
    // The flash needs contents before the backup; they equal the package image, so the saved file
    // can be compared byte by byte.
    ASSERT_TRUE(zqbios::WriteFile(m.m_sim.StateDir() + "/flash.bin", m_image));
    COvk0021ModuleExt& module = Install();
    const CRun r = Backup();
    ASSERT_EQ(0u, r.ulStatus) << r.sStatus;
    EXPECT_EQ((std::vector<int>{1, 3, 4, OVK_SEQ_FINISHED}), r.sequence) << "two image steps counted at once";
    EXPECT_EQ("Archivating completed", r.sPart);
    EXPECT_EQ("", r.sFeedback) << "fresh load";
    zqtest::Bytes saved;
    ASSERT_TRUE(zqbios::ReadFile(Dest() + "/D3644-B1.UPD", saved)) << "the name of the flash information";
    EXPECT_TRUE(saved == m_image);
    const std::string sBupInfo = zqtest::FileText(Dest() + "/BupInfo.xml");
    ASSERT_FALSE(sBupInfo.empty());
    EXPECT_NE(std::string::npos, sBupInfo.find("<productname>PRIMERGO RX1</productname>"));
    EXPECT_NE(std::string::npos, sBupInfo.find("<packtype>ROMSTRIDE_320_ARCHIVE</packtype>"));
    EXPECT_NE(std::string::npos, sBupInfo.find("<UpdateProcess>std_kvd</UpdateProcess>"));
    // The identifier is the value of flashinfo.3 read with the lowest byte first: 01 02 03 04 05
    // 06 07 becomes 0x07060504030201, filled up with zeros to sixteen digits.
    EXPECT_NE(std::string::npos, sBupInfo.find("<CurBiosId>0x0007060504030201</CurBiosId>"));

    COvkBupInfo verdict;
    // The backup's own description is judged like any package. Besides an equal version it must
    // offer an NVRAM update, which the package made from the folder did not.
    ASSERT_EQ(0u, Check(sBupInfo, verdict));
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(verdict.m_Usability));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(verdict.m_Consistency));
    EXPECT_TRUE(verdict.m_fNvramUpdate);
    ASSERT_TRUE(module.m_fNvramFileFound);
    // The name is taken from the module's list and not written out here, so the test holds
    // whatever name the backup gives the file.
    const std::string sNvram = static_cast<const char*>(module.NvramFileFindInList(module.m_arFileList));
    ASSERT_FALSE(sNvram.empty());
    zqtest::Bytes nvram;
    ASSERT_TRUE(zqbios::ReadFile(Dest() + "/" + sNvram, nvram));

    // 10005 in an NVRAM update runs the next step.
    COvkNvramInfo step;
    step.m_csSourcePath = Work().c_str();
    step.m_iSeq = 0;
    ASSERT_EQ(0u, module.OVK_DoNvramUpdate(step, nullptr, 0));
    EXPECT_EQ(1, step.m_iSeq);
    step.m_iSeq = 10005;
    ASSERT_EQ(0u, module.OVK_DoNvramUpdate(step, nullptr, 0));
    EXPECT_EQ(3, step.m_iSeq) << "two steps of the file preparation counted";

    // Structure version 2 refused by the firmware: the write falls back to version 1.
    m.m_sim.Set("nvram.maxversion 1");
    const CRun n = Nvram(Dest());
    ASSERT_EQ(0u, n.ulStatus) << n.sStatus;
    EXPECT_EQ(OVK_SEQ_FINISHED, n.sequence.back());
    EXPECT_EQ("Updating completed", n.sPart);
    // Unlike the BIOS update, the NVRAM update asks for its one file directly, without requesting
    // everything first.
    ASSERT_EQ(1u, n.requests.size());
    EXPECT_EQ(std::make_pair(sNvram, 0x21u), n.requests[0]);
    zqtest::Bytes stored;
    ASSERT_TRUE(zqbios::ReadFile(m.m_sim.StateDir() + "/nvram_image.bin", stored));
    // The stored data is 16 bytes shorter than the file, because the closing sentinel record is
    // kept in the file but not sent to the firmware.
    EXPECT_EQ(nvram.size(), stored.size() + 16) << "the records without the sentinel";

    // A file larger than the firmware's NVRAM is refused before anything is written.
    m.m_sim.Set("category.0x0007 1 16 2 0");
    // The image stored by the successful run is removed, so that finding none afterwards proves
    // the refused run wrote nothing.
    unlink((m.m_sim.StateDir() + "/nvram_image.bin").c_str());
    const CRun big = Nvram(Dest());
    EXPECT_EQ(0xC9050000u, big.ulStatus);
    EXPECT_FALSE(zqbios::ReadFile(m.m_sim.StateDir() + "/nvram_image.bin", stored));
}

TEST_F(OpsTest, BackupFailures)
{
    ASSERT_TRUE(zqbios::WriteFile(m.m_sim.StateDir() + "/flash.bin", m_image));
    // A flash-information file name that would leave the folder is not used.
    m.m_sim.Set("flashinfo.9 2e2e2f6576696c2e55504400");  // "../evil.UPD"
    COvk0021ModuleExt& module = Install();
    CRun r = Backup();
    ASSERT_EQ(0u, r.ulStatus) << r.sStatus;
    // Seen from Dest, "../evil.UPD" would land directly in m_dir, so that is the place to look.
    EXPECT_FALSE(MscFileExists((m_dir / "evil.UPD").c_str()));
    const std::string sBupInfo = zqtest::FileText(Dest() + "/BupInfo.xml");
    EXPECT_EQ(std::string::npos, sBupInfo.find("evil"));

    // The protection is switched on after the installation and still stops the next backup, so
    // access is checked for each job and not just once at load time.
    m.m_sim.Set("nvram.protect 0x0301");
    r = Backup();
    EXPECT_EQ(0xC7040000u, r.ulStatus);
    EXPECT_EQ("NVRAM access denied", r.sStatus);
    m.m_sim.Set("nvram.protect 0");

    // The image cannot be read while the flash part is write-protected.
    COvkBackInfo info;
    info.m_csDestPath = Dest().c_str();
    info.m_iSeq = 0;
    ASSERT_EQ(0u, module.OVK_DoBiosBackup(info));
    info.m_iSeq = 10005;
    ASSERT_EQ(0u, module.OVK_DoBiosBackup(info));
    EXPECT_EQ(1, info.m_iSeq) << "no step ran";
    // Set only after the first step, so the job is already under way when the injected error
    // refuses the read. Together they must lead to the write protection text.
    module.m_hw.m_fFlashMemWriteProtected = true;
    m.m_sim.Inject(0x8203, 4, 1, "status=2 error=0x0403");
    EXPECT_EQ(0xC7090000u, module.OVK_DoBiosBackup(info));
    EXPECT_STREQ("Flash device is write protected", module.m_csStatusInfo);
    module.m_hw.m_fFlashMemWriteProtected = false;

    // A description that cannot be saved fails the backup and leaves no files.
    zqtest::TempDir dest("ovk21dest");
    // A folder occupies the name of the description file, so creating the file fails regardless of
    // the user's access rights.
    mkdir((dest / "BupInfo.xml").c_str(), 0700);
    info.m_csDestPath = dest.Path().c_str();
    info.m_iSeq = 0;
    uint32_t ulRet = 0;
    // The loop ends at the first status other than 0; the limit of ten calls keeps a backup that
    // neither fails nor finishes from running on.
    for (int n = 0; n < 10 && ulRet == 0 && info.m_iSeq != OVK_SEQ_FINISHED; ++n) {
        ulRet = module.OVK_DoBiosBackup(info);
    }
    EXPECT_EQ(0xC7050000u, ulRet);
    EXPECT_STREQ("Can't save BIOS archive", module.m_csStatusInfo);
    EXPECT_FALSE(MscFileExists((dest / "D3644-B1.UPD").c_str()));
}

TEST_F(OpsTest, PcLockRefusesTheUpdatesButNotTheDetailInformation)
{
    // The segment must be in place before Install, because the lock is found while the module is
    // installed. The assertion below makes sure the refusals are tested with the lock really seen.
    m.m_segment = kybfix::Segment();
    COvk0021ModuleExt& module = Install();
    ASSERT_TRUE(module.m_hw.m_fPcLockInstalled);
    COvkUpdateInfo update;
    EXPECT_EQ(0xC6040000u, module.OVK_DoBiosUpdate(update, nullptr, 0));
    // A refused start also sets the step number to the failed state, so a host may stop on either
    // the status or the number.
    EXPECT_EQ(OVK_SEQ_FAILED, update.m_iSeq);
    EXPECT_STREQ("Checking hardware", module.m_csPartInfo);
    EXPECT_STREQ("Flash device is write protected", module.m_csStatusInfo);
    COvkBackInfo backup;
    // The three refusals end in the same code 4 and differ in the byte that names the operation:
    // C6 for the BIOS update, C7 for the backup, C9 for NVRAM.
    EXPECT_EQ(0xC7040000u, module.OVK_DoBiosBackup(backup));
    COvkNvramInfo nvram;
    EXPECT_EQ(0xC9040000u, module.OVK_DoNvramUpdate(nvram, nullptr, 0));
    COvkDetailInfo detail;
    ASSERT_EQ(0u, module.OVK_DoDetailInfo(detail));
    EXPECT_EQ(OVK_SEQ_FINISHED, detail.m_iSeq);
    EXPECT_STREQ("", detail.m_csFeedback);
    detail.m_iSeq = 10005;
    // The detail information was complete after one call, so there is no job left whose state
    // could be asked for.
    EXPECT_EQ(0xCB010000u, module.OVK_DoDetailInfo(detail));
}

TEST_F(OpsTest, TxtAndNvramOnlyChecks)
{
    // The vector holds a structure without its 4-byte header. An offset within the structure is
    // therefore reduced by 4 here: the text at 0x38 goes to index 0x34.
    std::vector<uint8_t> f131(0x40 - 4, 0);
    f131[0] = 0x0C;
    memcpy(f131.data() + 0x38 - 4, "vPro", 4);
    m.m_structures[131] = kybfix::Structure(131, 0x83, f131, {});
    COvk0021ModuleExt& module = Install();
    COvkUpdateInfo update;
    EXPECT_EQ(0xC60D0000u, module.OVK_DoBiosUpdate(update, nullptr, 0));
    EXPECT_STREQ("No update action possible with TXT processor extension enabled", module.m_csStatusInfo);
    COvkNvramInfo nvram;
    // Cleared explicitly, so the refusal below rests on the missing file. The status also shows
    // that the processor extension, still enabled, is not what stops an NVRAM update.
    module.m_fNvramFileFound = false;
    EXPECT_EQ(0xC9050000u, module.OVK_DoNvramUpdate(nvram, nullptr, 0)) << "no NVRAM file in the package";
}

}  // namespace
