// The hardware object's flash-update actions and the module's install against the
// simulated firmware's flash-update service.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "BiosFixture.h"
#include "CFwConfigData.h"
#include "CHardware.h"
#include "COvk1000ModuleExt.h"
#include "TyxoSettingsApi.h"
#include "ZqBuildSettings.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "TyxoStructs.h"

namespace {

::testing::Environment* const s_pFlashupdateTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Category of the flash-update service in the simulator's request log. Within it the tests meet
// function 1 (enter), 5 (flash information) and 7 (one update step).
const uint16_t kService = 8;
const uint16_t kEnter = 1;

// Runs a real hardware object against a simulated firmware. Tests set records in m_sim, call
// Initialize so that m_hw reads them, start an action and then look at two sides: the results in
// m_hw and the requests the simulator logged. Clear drops the log, so a test calls it right before
// the action whose requests it wants to count.
class HardwareFlashUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated firmware's own creator code is not one of the build's.
        m_sim.Set("flashinfo.4 " + zqtest::LeHex32(ZQ_VENDOR_ID_PRIMARY));
        // The control script is copied into the test's own folder, and the log it writes next to
        // itself, m_sScript with ".log", is then private to the test.
        ASSERT_TRUE(
            zqtest::WriteFile(m_sScript, zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh")));
    }
    bool Initialize() { return m_hw.Initialize("/bin/sh", m_sScript.c_str(), "", "/opt/tallvine/share"); }

    // The simulated firmware's own configuration data, as a restore hands it back.
    zqtest::Bytes FirmwareConfigurationData()
    {
        // Built from the simulator's state at the moment of the call, so set the records that
        // matter first.
        fwsim::CFwState state;
        EXPECT_TRUE(state.Load(m_sim.StateDir()));
        return fwsim::FwConfigurationDataBuild(state);
    }
    // An image of the simulated firmware's board (0x0E5A, variant 1) with its running BIOS id.
    static zqtest::Bytes BoardImage()
    {
        const uint8_t aucId[7] = {1, 0x1A, 0, 0, 0, 5, 0};
        return zqbios::DefaultBoardImage(aucId);
    }

    // The privilege levels of the enter requests of the flash-update service, in order.
    std::vector<int> EnterLevels()
    {
        std::vector<int> levels;
        for (const zqtest::FwLogRecord& r : m_sim.Requests()) {
            // Requests too short to hold the rights field are skipped, which keeps the two byte
            // reads below within the data.
            if (r.Category() == kService && r.Function() == kEnter &&
                r.data.size() >= offsetof(TYXO_SETTINGS_ENTER_V2, usSetupRights) + 2) {
                const size_t at = offsetof(TYXO_SETTINGS_ENTER_V2, usSetupRights);
                // The low byte comes first: 02 00 gives level 2.
                levels.push_back(r.data[at] | r.data[at + 1] << 8);
            }
        }
        return levels;
    }

    // Declared first and so destroyed last: the firmware outlives the hardware object that talks
    // to it. m_dir likewise has to precede m_sScript, which is built from it.
    zqtest::FwSim m_sim;
    zqtest::TempDir m_dir;
    std::string m_sScript = m_dir / "vahcontrol";
    CHardware m_hw;
};

TEST_F(HardwareFlashUpdate, InitializeReadsTheFlashInformation)
{
    // Without a prefix record the board text falls back to D, followed by the four digits 0E5A.
    m_sim.Set("flashinfo.47 -");
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(0u, m_hw.m_ulHwStatus);
    CString cs;
    EXPECT_STREQ("V1.26.0.0 R0.5.0", m_hw.BiosInfoGet(cs));
    EXPECT_STREQ("D0E5A", m_hw.BoardInfoGet(cs));
    EXPECT_STREQ(ZQ_COMPANY_TEXT_PRIMARY, m_hw.ManufacturerInfoGet(cs));
    EXPECT_EQ(eCapsulePost, m_hw.m_eDefaultUpdateMechanismType);
    EXPECT_EQ(eRuntime, m_hw.m_eDefaultRestoreMechanismType);
    EXPECT_NE(0u, m_hw.m_FlashInfoBlob.SizeGet());
    uint32_t ulSize = 0;
    EXPECT_TRUE(m_hw.GetImageInfo(ulSize));
    EXPECT_EQ(0x1000000u, ulSize);
    // The service is entered once, at level 1, to read the flash information.
    EXPECT_EQ(std::vector<int>{1}, EnterLevels());
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

TEST_F(HardwareFlashUpdate, InitializeFailsWithoutADefaultMechanism)
{
    // All three mechanisms are offered but none carries the default mark.
    m_sim.Set("flashinfo.38 0100,0200,0300");
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(1u, m_hw.m_ulHwStatus);
    // The stop line shows that a failed Initialize takes back the start of the driver.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\n", zqtest::FileText(m_sScript + ".log"));
}

TEST_F(HardwareFlashUpdate, InterfaceMissingOrFlashInformationUnreadable)
{
    m_sim.Set("absent 1");
    EXPECT_FALSE(Initialize());
    // Status 2 stands for the absent interface, while 1 below stands for an interface that is
    // there but whose flash information could not be read.
    EXPECT_EQ(2u, m_hw.m_ulHwStatus);

    m_sim.Set("absent 0");
    m_sim.Inject(kService, 5, 1, "status=2 error=0x0400");
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(1u, m_hw.m_ulHwStatus);
    // The session is closed although reading failed after it had been opened.
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

TEST_F(HardwareFlashUpdate, FlashInformationWithoutFlashSize)
{
    m_sim.Set("flashinfo.7 -");
    // Unlike the default mechanism, the flash size is optional: Initialize succeeds and the size
    // reads 0.
    ASSERT_TRUE(Initialize());
    uint32_t ulSize = 7;
    EXPECT_TRUE(m_hw.GetImageInfo(ulSize));
    EXPECT_EQ(0u, ulSize);
}

TEST_F(HardwareFlashUpdate, PasswordRetries)
{
    m_sim.Set("setup.password Secret");
    m_sim.Set("setup.encoding 1");
    ASSERT_TRUE(m_hw.m_tyxo.Prepare());

    // the first refusal names the firmware's encoding; the second attempt uses it
    EXPECT_EQ(768u, m_hw.FlashImageInfoGet("wrong"));
    EXPECT_EQ((std::vector<int>{1, 1}), EnterLevels());
    // The encoding learned from the refusal is kept in the object, which is why the right password
    // below needs just one attempt.
    EXPECT_EQ(1, m_hw.m_ePasswordEncoding);

    m_sim.Clear();
    EXPECT_EQ(1u, m_hw.FlashImageInfoGet("Secret"));
    EXPECT_EQ(std::vector<int>{1}, EnterLevels());

    // 265 although the encoding sent is the firmware's: no second attempt
    m_sim.Clear();
    // 0x0109 is the 265 named above. Repeating the same encoding would gain nothing, so one enter
    // request is all that may follow.
    m_sim.Inject(kService, kEnter, 1, "error=0x0109");
    EXPECT_EQ(0x7FFF0000u, m_hw.FlashImageInfoGet("Secret"));
    EXPECT_EQ(std::vector<int>{1}, EnterLevels());

    // the trace shows no password
    const std::string sTrace =
        zqtest::FileText(static_cast<zqtest::TraceToTempFile*>(s_pFlashupdateTrace)->TraceFile());
    // Covers the wrong attempts as well as the accepted one, since all of them ran before the file
    // is read.
    EXPECT_EQ(std::string::npos, sTrace.find("Secret"));
}

TEST_F(HardwareFlashUpdate, SaveUsesTheLevelOfTheSavePolicy)
{
    // Keeps the image read back small; the size is checked below.
    m_sim.Set("flashinfo.7 00100000");  // a 4 KiB flash part
    for (const char* pszSave : {"01", "02"}) {
        // The first byte of the policy record is the save level, 1 or 2. The four values behind it
        // are the restore permissions and defaults, the same for both rounds.
        m_sim.Set(std::string("flashinfo.43 ") + pszSave + "1f000000020000001f0000001f000000");
        // A new object for each round, so that the changed policy is read afresh and nothing is
        // carried over from the first level.
        CHardware hw;
        ASSERT_TRUE(hw.Initialize("/bin/sh", m_sScript.c_str(), "", ""));
        m_sim.Clear();
        uint8_t* p = nullptr;
        uint32_t ulSize = 0;
        EXPECT_EQ(1u, hw.SaveSystemConfigurationData(p, ulSize, nullptr)) << pszSave;
        // The buffer belongs to the caller, who frees it before p is used for the second image.
        delete[] p;
        // The digit character minus '0' is the level: "02" gives 2.
        EXPECT_EQ(std::vector<int>{pszSave[1] - '0'}, EnterLevels()) << pszSave;
        EXPECT_EQ(0u, hw.m_ulHwStatus);

        // Without this the enter request of the save would be counted again for the debug code.
        m_sim.Clear();
        EXPECT_EQ(1u, hw.RetrieveDebugCodeImage(p, ulSize, nullptr)) << pszSave;
        // The image is as large as the flash part set above.
        EXPECT_EQ(4096u, ulSize);
        delete[] p;
        EXPECT_EQ(std::vector<int>{pszSave[1] - '0'}, EnterLevels()) << pszSave;
    }
}

TEST_F(HardwareFlashUpdate, LastActionStatusFromTheFlashInformation)
{
    // A capsule action that succeeded, 2024-03-15 12:34:56 (a fresh simulator records none).
    m_sim.Set("flashinfo.39 0100000001000000e807030f0c22380000000000ff070000");
    ASSERT_TRUE(Initialize());
    CHardware::CStatusMap map;
    EXPECT_EQ(eAstSuccess, m_hw.LastFlashUpdateStatusGet(map));
    // Values are handed over as ready-made texts. The iterator is used without a check, so both
    // names must be in the map.
    EXPECT_EQ("0x0001", map.find("Status")->second);
    EXPECT_EQ("2024-03-15 12:34:56", map.find("FlashActionAcceptedTimeStamp")->second);
}

}  // namespace

namespace {

// Reads the 64-bit command word of a logged request, in which the tests find the mode and area
// flags of an update step.
uint64_t SpecialOf(const zqtest::FwLogRecord& r)
{
    uint64_t ull = 0;
    const size_t at = offsetof(TYXO_HEADER_UEFI, ullSpecialCommand);
    // Goes from the highest byte down because the word is stored low byte first: 00 00 20 followed
    // by zeros gives 0x200000. A request too short for the field gives 0.
    for (int i = 7; i >= 0 && r.data.size() >= at + 8; --i) {
        ull = ull << 8 | r.data[at + static_cast<size_t>(i)];
    }
    return ull;
}

TEST_F(HardwareFlashUpdate, AreaThatNoLevelAllowsIsLeftOutOfTheRequest)
{
    // save level 1; restore: level 1 nothing, level 2 setup settings only
    m_sim.Set("flashinfo.43 01"
              "00000000"
              "00000000"
              "02000000"
              "00000000");
    ASSERT_TRUE(Initialize());
    // Both areas are asked for, but the policy permits the setup settings alone, and those at
    // level 2.
    m_hw.SetFlashUpdateConfigurationDataFlags(UPDATE_AREA_LOGO | UPDATE_AREA_SETUP_SETTINGS);
    zqtest::Bytes data = FirmwareConfigurationData();
    ASSERT_TRUE(m_hw.PassSingleImageConfigurationRestore(data.data(), static_cast<uint32_t>(data.size())));
    // Drops the requests of Initialize, whose enter at level 1 would otherwise show up beside the
    // expected 2.
    m_sim.Clear();
    ASSERT_EQ(1u, m_hw.UpdateBlockStart(false, eRuntime, false, nullptr));
    // The logo is dropped silently: the start succeeds with the areas that remain.
    EXPECT_EQ(static_cast<uint32_t>(UPDATE_AREA_SETUP_SETTINGS), m_hw.m_usedUpdateAreas);
    EXPECT_EQ(std::vector<int>{2}, EnterLevels());

    // the first step goes out without the continuation flag
    bool fContinue = false;
    E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
    uint16_t usProgress = 0;
    int n = 0;
    do {
        // fContinue and eCompletion are results of each call. The loop goes on while the firmware
        // wants another step, and a failing step ends the test with the firmware status.
        ASSERT_TRUE(m_hw.ConfigurationDataUpdateBlockContinue(false, fContinue, eCompletion, usProgress))
            << n << " " << m_hw.ExtendedTyxoStatus();
    } while (fContinue && ++n < 100);  // a guard: the firmware answers a dozen "in progress"
    EXPECT_FALSE(fContinue);
    EXPECT_EQ(E_CONTINUE_NORMAL, eCompletion);
    int nSteps = 0;
    for (const zqtest::FwLogRecord& r : m_sim.Requests()) {
        if (r.Category() == kService && r.Function() == 7) {
            ++nSteps;
            // The reduced area set must reach the firmware in every step, not just in
            // m_usedUpdateAreas.
            EXPECT_EQ(0u, SpecialOf(r) & 0x10000000ull) << "logo flag";
            EXPECT_NE(0u, SpecialOf(r) & 0x20000000ull) << "setup settings flag";
        }
    }
    // Without a single step request the flag checks above would have passed unseen.
    EXPECT_GT(nSteps, 0);
    // The last step closes the service by itself; no exit call is made here.
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

TEST_F(HardwareFlashUpdate, ModeOfTheRequestByMechanismAndDefault)
{
    const uint64_t kBreakOnMe = 0x4000, kRuntime = 0x200000, kFromPost = 0x800000, kOnDisk = 0x0010000000000000ull;
    // Masks out the other flags of the same word, such as the area flags, before the comparison.
    const uint64_t kModeBits = kBreakOnMe | kRuntime | kFromPost | kOnDisk;
    // Capsule on POST sets its flag only when it is not the default; as the default it is
    // requested with no mode bit at all. Breaking on ME errors adds its bit to that of the
    // mechanism, so runtime then gives 0x204000.
    struct {
        const char* pszWhat;
        const char* pszRestoreMechanisms;  // tag-42 records
        E_UPDATE_MECHANISM_TYPE eMechanism;
        bool fBreakOnMe;
        uint64_t ullMode;
    } cases[] = {
        {"runtime", "0101", eRuntime, false, kRuntime},
        {"runtime, break on ME errors", "0101", eRuntime, true, kRuntime | kBreakOnMe},
        {"capsule on disk", "0101", eCapsuleOnDisk, false, kOnDisk},
        {"capsule on POST, not the default", "0101,0200", eCapsulePost, false, kFromPost},
        {"capsule on POST, the default", "0100,0201", eCapsulePost, false, 0},
    };
    zqtest::Bytes data = FirmwareConfigurationData();
    for (const auto& c : cases) {
        // Written before the new object's Initialize, which reads the default restore mechanism
        // from these records.
        m_sim.Set(std::string("flashinfo.42 ") + c.pszRestoreMechanisms);
        CHardware hw;
        ASSERT_TRUE(hw.Initialize("/bin/sh", m_sScript.c_str(), "", "")) << c.pszWhat;
        ASSERT_TRUE(hw.PassSingleImageConfigurationRestore(data.data(), static_cast<uint32_t>(data.size())));
        m_sim.Clear();
        ASSERT_EQ(1u, hw.UpdateBlockStart(false, c.eMechanism, c.fBreakOnMe, nullptr)) << c.pszWhat;
        bool fContinue = false;
        E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
        uint16_t usProgress = 0;
        EXPECT_TRUE(hw.ConfigurationDataUpdateBlockContinue(false, fContinue, eCompletion, usProgress)) << c.pszWhat;
        // The mode is settled with the first step, so the job is not run through: a single further
        // call follows, this time with true as the first argument.
        if (fContinue) {
            hw.ConfigurationDataUpdateBlockContinue(true, fContinue, eCompletion, usProgress);
        }
        bool fSeen = false;
        for (const zqtest::FwLogRecord& r : m_sim.Requests()) {
            // Compares the first step request alone; fSeen then also proves that there was one.
            if (r.Category() == kService && r.Function() == 7 && !fSeen) {
                fSeen = true;
                EXPECT_EQ(c.ullMode, SpecialOf(r) & kModeBits) << c.pszWhat;
            }
        }
        EXPECT_TRUE(fSeen) << c.pszWhat;
    }
}

TEST_F(HardwareFlashUpdate, RuntimeFlashOfImageAndConfigurationData)
{
    zqtest::Bytes image = BoardImage();
    // Makes the simulated flash part exactly as large as the image. It has to be set before
    // Initialize.
    m_sim.Set("flashinfo.7 " + zqtest::LeHex32(static_cast<uint32_t>(image.size())));
    ASSERT_TRUE(Initialize());
    zqtest::Bytes config = FirmwareConfigurationData();
    ASSERT_TRUE(m_hw.PassMultipleImagesFlashUpdate(image.data(), static_cast<uint32_t>(image.size()), config.data(),
                                                   static_cast<uint32_t>(config.size())));
    m_hw.SetFlashUpdateConfigurationDataFlags(0);
    ASSERT_EQ(1u, m_hw.UpdateBlockStart(true, eRuntime, false, nullptr));
    bool fContinue = false;
    E_COMPLETION_FLAG eCompletion = E_UNDEFINED;
    uint16_t usProgress = 0;
    int nSteps = 0;
    do {
        // nSteps is still 0 in the first round, which marks the first block. It grows only when
        // the firmware asks for more.
        ASSERT_TRUE(m_hw.FlashImageUpdateBlockContinue(false, nSteps == 0, fContinue, eCompletion, usProgress))
            << nSteps << " " << m_hw.ExtendedTyxoStatus();
    } while (fContinue && ++nSteps < 100);
    EXPECT_FALSE(fContinue);
    // At least one step was continued, so the update did not end with the first block.
    EXPECT_GT(nSteps, 0);
    EXPECT_EQ(E_CONTINUE_NORMAL, eCompletion);
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));

    // a step that fails ends the loop and closes the service as well
    m_hw.PassMultipleImagesFlashUpdate(image.data(), 100, nullptr, 0);
    // The image passed above is cut to 100 bytes and has no configuration data. Starting still
    // works; the fault shows up in the first step.
    ASSERT_EQ(1u, m_hw.UpdateBlockStart(true, eRuntime, false, nullptr));
    fContinue = false;
    EXPECT_FALSE(m_hw.FlashImageUpdateBlockContinue(false, true, fContinue, eCompletion, usProgress));
    EXPECT_FALSE(fContinue);
    // Error 0x0416 comes from the firmware, so the short image was sent on and refused there.
    EXPECT_STREQ("GS=0x0002,EC=0x0416,PC=0x0000", m_hw.ExtendedTyxoStatus());
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session"));
}

TEST_F(HardwareFlashUpdate, AreaAllowedAtLevelTwoOpensTheServiceThere)
{
    m_sim.Set("flashinfo.43 01"
              "01000000"
              "00000000"
              "01000000"
              "00000000");
    // The policy permits the logo at both levels and makes it a default at neither.
    ASSERT_TRUE(Initialize());
    m_hw.SetFlashUpdateConfigurationDataFlags(UPDATE_AREA_LOGO);
    m_sim.Clear();
    ASSERT_EQ(1u, m_hw.UpdateBlockStart(false, eRuntime, false, nullptr));
    // Although level 1 would do, the service is opened at level 2.
    EXPECT_EQ(std::vector<int>{2}, EnterLevels());
    EXPECT_EQ(static_cast<uint32_t>(UPDATE_AREA_LOGO), m_hw.m_usedUpdateAreas);
    // No update step is run that would close the service, so the test leaves it explicitly.
    m_hw.m_tyxo.ExitFlashUpdateApi();
}

}  // namespace

namespace {

// Opens ProfileLocate to the test, so that the module reads a configuration file from the test's
// folder.
class CInstallModule : public COvk1000ModuleExt {
public:
    CProfile* Locate(const std::string& sPath)
    {
        // The list ends with a null pointer. The path pointer is borrowed from sPath, which
        // outlives the call.
        const char* list[] = {sPath.c_str(), nullptr};
        return ProfileLocate(list);
    }
};

TEST_F(HardwareFlashUpdate, ModuleInstallTakesTheTextsOfTheRunningBios)
{
    m_sim.Set("flashinfo.47 -");
    ASSERT_TRUE(zqtest::WriteFile(m_dir / "romstride.conf", "[ovk1000.so]\nDeviceControl=" + m_sScript + "\n"));
    CInstallModule m;
    // The profile must be found before installing, since it names the control script that
    // OVK_Install uses.
    ASSERT_NE(nullptr, m.Locate(m_dir / "romstride.conf"));
    COvk2InstallInfo install;
    ASSERT_EQ(0u, m.OVK_Install(install));
    EXPECT_STREQ("V1.26.0.0 R0.5.0", m.m_csBiosInfo);
    EXPECT_STREQ("D0E5A", m.m_csSystemInfo);
    EXPECT_STREQ(ZQ_COMPANY_TEXT_PRIMARY, m.m_csManufacturerInfo);
    // The same texts once more through the module's public call, this time as standard strings.
    COvk2OemInfo info;
    EXPECT_EQ(0u, m.OVK_GetModuleInfo(info));
    EXPECT_EQ("V1.26.0.0 R0.5.0", info.m_sBiosInfo);
    EXPECT_EQ("D0E5A", info.m_sSystemInfo);
    EXPECT_EQ(0u, m.OVK_Uninstall());
    // Read after the uninstall, so the log holds one start and its matching stop.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\n", zqtest::FileText(m_sScript + ".log"));
}

}  // namespace
