// The built ovk0021.so loaded by the C host in the sandbox, on the fixed paths
// of the suite: the common profile, the driver control script and the service
// libraries in the shared folder, over the simulated firmware and the device
// stand-ins of the data, processor and CMOS nodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <string>
#include <vector>

#include "../hw/tests/Ovk0021HwFixture.h"
#include "BiosFixture.h"
#include "CBupArchive.h"
#include "CBupCreateFromUefiFolder.h"
#include "CBupInfo.h"
#include "Ovk0021TestModule.h"
#include "Ovk2Status.h"
#include "ZqBupFixture.h"
#include "ZqTestSupport.h"

namespace {

using ovk21test::HwMachine;

bool Has(const std::string& sOutput, const std::string& sText) { return sOutput.find(sText) != std::string::npos; }

// The module runs in a child process, so the tests can't look at its members. They judge the
// host's output, the log of the control script, the trace file and the simulator's state.
class HostSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops before the fixed paths under /opt/tallvine are written, which outside the sandbox
        // would be those of the real machine.
        ASSERT_NE(nullptr, getenv("ZQSANDBOX_OUT")) << "runs inside zqsandbox only";
        m.m_structures[176] = ovk21test::Board176(0, ovk21test::kOmfBoard);
        // Parents come before their children, because mkdir makes one level only. Its result is
        // ignored since a folder may exist already; one that is really missing fails the writes or
        // links below.
        for (const char* psz : {"/opt/tallvine", "/opt/tallvine/romstride", "/opt/tallvine/romstride/config",
                                "/opt/tallvine/romstride/device", "/opt/tallvine/share"}) {
            mkdir(psz, 0755);
        }
        ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/romstride/config/romstride.conf", std::string("[ovk0021.so]\n")));
        ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/romstride/device/vahcontrol",
                                      zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh")));
        const std::pair<const char*, const char*> libraries[] = {
            {"kybdata.so", ZQ_KYBDATA}, {"kybcmos.so", ZQ_KYBCMOS}, {"kybproc.so", ZQ_KYBPROC}};
        for (const auto& l : libraries) {
            const std::string sLink = std::string("/opt/tallvine/share/") + l.first;
            // symlink() fails on an existing name, so a link left by an earlier test has to go
            // first. This also restores the library that MissingDataServiceIsRefused removes.
            unlink(sLink.c_str());
            ASSERT_EQ(0, symlink(l.second, sLink.c_str())) << sLink;
        }
        setenv("ZQ_VAHPROC", "GenuineIntel", 1);
        setenv("ZQ_VAHPROC_CPUID", "0x50654", 1);
        setenv("ZQ_VAHPROC_PLATFORMID", "0x4", 1);
        setenv("ZQ_VAHCMOS", (m.m_dir / "cmos.bin").c_str(), 1);
    }

    // Runs the commands in the given order in one host process. Simulator settings have to be made
    // before the call.
    zqtest::ProgramResult Host(const std::vector<std::string>& commands)
    {
        // EXPECT, because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(m.Install());
        std::vector<std::string> args = {ZQ_OVK_HOST, ZQ_OVK0021_SO};
        args.insert(args.end(), commands.begin(), commands.end());
        // The C host may not have the sanitizer runtime loaded first, and with the link order
        // check on, a sanitized module would then abort at loading. With leak detection on, a leak
        // in a sanitized build gives a nonzero exit code, so the tests for exit code 0 cover leaks
        // too.
        return zqtest::RunProgram(args, {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"}, 120);
    }

    // The simulated firmware as the board of the small image (board id,
    // BIOS id, flash size), and that image padded to the flash size.
    zqbios::Bytes BoardOfTheImage()
    {
        // The values are bytes in memory order, low byte first: a1d30000 is board 0xD3A1, 41420000
        // is variant 0x4241 and 00000200 is 0x20000, the size the image is padded to below.
        m.m_sim.Set("flashinfo.1 a1d30000");
        m.m_sim.Set("flashinfo.2 41420000");
        m.m_sim.Set("flashinfo.3 01020304050607");
        m.m_sim.Set("flashinfo.7 00000200");
        zqbios::Bytes image = zqbios::SmallImage(zqbios::BiosRecipe());
        image.resize(0x20000, 0xFF);
        return image;
    }
    HwMachine m;
};

TEST_F(HostSandbox, InstallsAndShowsTheSimulatedSystem)
{
    // A capsule action that succeeded, 2024-03-15 12:34:56 (a fresh simulator records none).
    m.m_sim.Set("flashinfo.39 0100000001000000e807030f0c22380000000000ff070000");
    const auto r = Host({"init", "call OVK_Install", "call OVK_GetModuleInfo", "language ENU", "language enu",
                         "message 1088", "call OVK_GetGenericModuleInfo csParameters=/ACTIONSTATUS", "uninstall"});
    // The exit code is 0 even when a module call returns an error, as the refused installs below
    // show. Each step therefore needs its own look at the "ret=" text.
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // init reports success with 1, the calls after it with 0.
    EXPECT_TRUE(Has(r.sOutput, "init ret=1\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_Install ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_GetModuleInfo ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "='V1.0.0.0 R1.2.0'")) << "BIOS text of SMBIOS type 0\n" << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "='D3641'")) << "system text of the board id\n" << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "='99.99.99.99'")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "='ENU'")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "language ENU ret=0x00000000")) << r.sOutput;
    // The language name is matched with its case: "ENU" is accepted just before, "enu" is an
    // error.
    EXPECT_TRUE(Has(r.sOutput, "language enu ret=0xc4010000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "message 1088 length=62 text='No update action possible with TXT processor extension "
                               "enabled'"))
        << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_GetGenericModuleInfo ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "POST update action succeeded")) << "tag 39 of the simulator\n" << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "uninstall ret=0x00000000")) << r.sOutput;
    // The whole log is compared, so the driver is started once and stopped once, however many
    // calls lie between.
    EXPECT_EQ("start quiet\nstop quiet\n", zqtest::FileText("/opt/tallvine/romstride/device/vahcontrol.log"));
}

TEST_F(HostSandbox, PackageNamesOutsideTheFolderAreNeverLoaded)
{
    // The package description names a BIOS file and an NVRAM file outside the
    // package folder; both exist there, the BIOS file the image the check judges.
    const zqbios::Bytes image = BoardOfTheImage();
    // The folder pkg/D3641-B1 has to exist: without it the system could not resolve the ".." steps
    // of the changed name, and the file would be missing for that reason alone. pkg is made before
    // it. The description is built from the separate folder "made", so pkg itself never gets the
    // image.
    const std::string sPkg = m.m_dir / "pkg", sSrc = m.m_dir / "src", sMade = m.m_dir / "made";
    for (const std::string& s : {sPkg, sSrc, sMade, m.m_dir / "pkg/D3641-B1"})
        mkdir(s.c_str(), 0700);
    ASSERT_TRUE(zqbios::WriteFile(sMade + "/D3641-B1.upd", image));
    ASSERT_TRUE(zqbios::WriteFile(m.m_dir / "outside.UPD", image));
    ASSERT_TRUE(zqbios::WriteFile(m.m_dir / "outside.NVU", zqtest::Bytes(64, 0x5A)));
    CBupArchive archive((m.m_dir / "made.bup").c_str());
    CBupInfo info;
    CBupCreateFromUefiFolder maker;
    maker.m_csSrcDir = sMade.c_str();
    ASSERT_TRUE(maker.DoImport(info, archive));
    std::string sText = zqtest::BupInfoText(info);
    const size_t at = sText.find("D3641-B1.upd");
    // Needed before the replace, which throws when the position is npos.
    ASSERT_NE(std::string::npos, at) << sText;
    // From pkg this leads through D3641-B1 and up twice, to outside.UPD beside pkg. The name still
    // begins with the board's "D3641" and ends in ".UPD", so it has the form of a BIOS file of
    // this board.
    sText.replace(at, strlen("D3641-B1.upd"), "D3641-B1/../../outside.UPD");
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml", sText));

    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // The check judges the image inside the description and accepts it. The refusal has to come
    // from the update, when it needs the file itself.
    EXPECT_TRUE(Has(r.sOutput, "call OVK_CheckBupInfo ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ret=0xc6050000")) << "the missing-file status\n" << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "->10000")) << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "outside")) << "never requested\n" << r.sOutput;
    // The simulator's own state confirms that no capsule was left for the firmware.
    EXPECT_EQ(std::string::npos, zqtest::FileText(m.m_sim.StateDir() + "/firmware.conf").find("capsule.pending"));
}

TEST_F(HostSandbox, ForcedRuntimeFlashFailingAfterAnAcceptedBlockSaysTheFlashMayBePartlyWritten)
{
    // The first block call hands the image over, and at run time the firmware
    // writes a block with it, at its first progress state already.
    const zqbios::Bytes image = BoardOfTheImage();
    const std::string sPkg = m.m_dir / "pkg", sSrc = m.m_dir / "src";
    for (const std::string& s : {sPkg, sSrc})
        mkdir(s.c_str(), 0700);
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/D3641-B1.upd", image));
    // The archive lies beside the package folder, not in the folder DoImport reads.
    CBupArchive archive((m.m_dir / "pkg.bup").c_str());
    CBupInfo info;
    CBupCreateFromUefiFolder maker;
    maker.m_csSrcDir = sPkg.c_str();
    ASSERT_TRUE(maker.DoImport(info, archive));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml", zqtest::BupInfoText(info)));
    const char kTrace[] = "/tmp/ovk0021.trc";
    mkdir("/opt/tallvine/trace", 0755);
    ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/trace/ovk0021.ini",
                                  std::string("[TRACE_SETTINGS]\nTrace=1\nTraceFile=") + kTrace + "\nTraceLevel=4\n"));
    // The general message is the beginning of this text. It is expected in each row, and only the
    // whole text tells a partly written flash from an untouched one.
    const std::string sWarning =
        std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    // With call 1 failing, no block was accepted and the warning must be absent. With call 2 or 5
    // failing, one or four blocks went through before, and it must be there.
    const struct {
        unsigned uCall;  // the block call that fails
        bool fPartly;
    } rows[] = {{1, false}, {2, true}, {5, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uCall);
        // A trace left from the row before could supply the warning this row looks for.
        unlink(kTrace);
        m.m_sim.Clear();
        // The third argument picks the block call that fails.
        m.m_sim.Inject(0x8203, 3, row.uCall, "status=3");
        const auto r =
            Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                  "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc + " csParameters=/forceruntimeflash",
                  "uninstall"});
        ASSERT_EQ(0, r.iExit) << r.sOutput;
        // The status is the same in all rows, so it does not tell whether the flash was touched.
        EXPECT_TRUE(Has(r.sOutput, "ret=0xc6020000")) << r.sOutput;
        // No structure comes back on an error: the text is the trace's.
        const std::string sTrace = zqtest::FileText(kTrace);
        EXPECT_TRUE(Has(sTrace, "Can not write BIOS image to flash device")) << sTrace;
        EXPECT_EQ(row.fPartly, Has(sTrace, sWarning)) << sTrace;
    }
}

TEST_F(HostSandbox, RuntimeDefaultIsRefused)
{
    // Running() gives tag 38 as 0100 and 0201. Here the second bytes are swapped, and OVK_Install
    // has to refuse the system.
    m.m_sim.Set("flashinfo.38 0101,0200");
    const auto r = Host({"init", "call OVK_Install", "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_Install ret=0xc1020000")) << r.sOutput;
}

TEST_F(HostSandbox, MissingDataServiceIsRefused)
{
    // Removes the link that SetUp() has just made, so only this one of the three libraries is
    // missing.
    unlink("/opt/tallvine/share/kybdata.so");
    const auto r = Host({"init", "call OVK_Install"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_Install ret=0xc1020000")) << r.sOutput;
    // No uninstall is among the commands, yet the driver that was started must be stopped again
    // after the refused install.
    EXPECT_EQ("start quiet\nstop quiet\n", zqtest::FileText("/opt/tallvine/romstride/device/vahcontrol.log"));
}

}  // namespace
