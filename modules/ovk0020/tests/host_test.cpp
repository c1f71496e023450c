// ovk0020.so through the C host in the sandbox, against the simulated firmware,
// the data-service fixtures and the service libraries: installation,
// information and texts, the package check, and the step operations with the
// host's file requests. The cases run in a child of this program inside
// zqsandbox (the fixed paths of the profile); the 32-bit tree runs that child
// and the host under qemu-i386 with the 32-bit shim.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../../ovk0021/hw/tests/Ovk0021HwFixture.h"
#include "BiosFixture.h"
#include "Ovk0020TestUtil.h"
#include "Ovk2Status.h"
#include "ZqProgram.h"
#include "ZqSquatter.h"
#include "ZqUefiTestData.h"

namespace {

// The program runs twice: the outer run finds this variable unset and starts the inner one in the
// sandbox with it set.
const char* const CHILD_VARIABLE = "ZQ_OVK0020_CHILD";
bool InChild() { return getenv(CHILD_VARIABLE) != nullptr; }

// Runs the Ovk0020HostChild cases as one test: the same program is started again under zqsandbox,
// filtered to those cases. InChild keeps the inner run from starting a sandbox of its own, and in
// the outer run it makes the child cases skip.
TEST(Ovk0020Host, CasesInTheSandbox)
{
    if (InChild())
        GTEST_SKIP();
    if (access(ZQ_SANDBOX, X_OK) != 0)
        GTEST_SKIP() << "no zqsandbox at " << ZQ_SANDBOX << ": build the 64-bit tree first, as ./build.sh test does";
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::vector<std::string> args = {ZQ_SANDBOX, "--"};
#ifdef ZQ_QEMU_I386
    // qemu has to set the variable for the emulated program itself, through -E; the native tree
    // below passes it down in the environment.
    args.insert(args.end(), {ZQ_QEMU_I386, "-E", std::string(CHILD_VARIABLE) + "=1"});
#else
    o.env.push_back(std::string(CHILD_VARIABLE) + "=1");
#endif
    args.insert(args.end(), {ZQ_TEST_PROGRAM, "--gtest_filter=Ovk0020HostChild*"});
    EXPECT_EQ(0, zqtest::ProgramExec(args, o).iExit);
}

const char kProfile[] = "/opt/tallvine/romstride/config/romstride.conf";

// Writes the value as hex digits with the lowest byte first, the form used for the simulated flash
// information: 0x1234 becomes 34120000.
std::string Le32(uint32_t ul)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%02x%02x%02x%02x", ul & 0xFF, (ul >> 8) & 0xFF, (ul >> 16) & 0xFF, ul >> 24);
    return sz;
}

// One simulated machine per case. SetUp installs it and writes the profile, Flash gives it a
// running BIOS, and Host runs the C host with a list of commands whose printed lines the case then
// searches. The flash file in the simulator's state folder shows what an update really did.
class Ovk0020HostChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InChild())
            GTEST_SKIP() << "runs in the sandbox child";
        m.m_structures[176] = ovk21test::Board176(0, ovk20test::Running().boardId);
        ASSERT_TRUE(m.Install());
        ASSERT_EQ(0, system("mkdir -p /opt/tallvine/romstride/config /opt/tallvine/trace"));
        Profile();
    }
    // Points the module at this machine's control script and shared folder. The whole file is
    // replaced, so a second call, as with a timeout of 1 for stalled firmware, leaves nothing of
    // the first.
    void Profile(int nTimeout = 20)
    {
        ASSERT_TRUE(zqtest::WriteFile(kProfile, "[ovk0020.so]\nDeviceControl=" + m.ScriptPath() +
                                                    "\nShared=" + m.Shared() +
                                                    "\nBlockProgressTimeout=" + std::to_string(nTimeout) + "\n"));
    }
    // The running system: the flash holds image, whose identity the flash information names.
    void Flash(const zqbios::Bytes& image)
    {
        CUefiFile file;
        file.SupportedVolumeGuidAdd(CEfiGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3"), true);
        uint8_t* p = new uint8_t[image.size()];
        memcpy(p, image.data(), image.size());
        CUefiFirmwareVolume vol;
        // A successful import takes the buffer over, so it is not deleted here; ModuleFixture
        // deletes its own only after a failed import.
        ASSERT_EQ(EFI_SUCCESS, file.DataImportNChk(p, static_cast<ULONG>(image.size())));
        ASSERT_EQ(EFI_SUCCESS, vol.Analyze(file, false));
        UEFI_BIOS_ID id = {};
        vol.BiosIdGet(id);
        char szId[16];
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
        // Seven bytes give 14 digits and the end mark, which fits the 16 characters. The id of
        // Running() becomes 01020304050607.
        snprintf(szId, sizeof(szId), "%02x%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
        m.m_sim.Set("flashinfo.1 " + Le32(vol.BoardIdGet()));
        m.m_sim.Set("flashinfo.2 " + Le32(vol.BoardVariantIdGet()));
        m.m_sim.Set(std::string("flashinfo.3 ") + szId);
        m.m_sim.Set("flashinfo.7 " + Le32(static_cast<uint32_t>(image.size())));
        ASSERT_TRUE(zqbios::WriteFile(m.m_sim.StateDir() + "/flash.bin", image));
    }
    // Runs the host with the module and the commands in one process, so that the module keeps its
    // state from one command to the next. The prefix puts another program in front, such as
    // setpriv to change the group; sHost allows a copy of the host in another folder.
    zqtest::ProgramResult Host(const std::vector<std::string>& commands, const std::string& sHost = ZQ_OVK_HOST,
                               const std::vector<std::string>& prefix = {})
    {
        std::vector<std::string> args = prefix;
#ifdef ZQ_QEMU_I386
        // The 32-bit shim must be preloaded into the emulated program and not into qemu itself, so
        // the setting goes through -E.
        args.insert(args.end(), {ZQ_QEMU_I386, "-E", std::string("LD_PRELOAD=") + ZQ_DEVSHIM});
        std::vector<std::string> env;
#else
        // The shim is loaded ahead of the sanitizer's runtime, which would stop the program over
        // the order unless that check is off.
        std::vector<std::string> env = {std::string("LD_PRELOAD=") + ZQ_DEVSHIM,
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
#endif
        args.push_back(sHost);
        args.push_back(ZQ_OVK0020);
        args.insert(args.end(), commands.begin(), commands.end());
        return zqtest::RunProgram(args, env, 600);
    }
    // Finds whole lines: with a line break put before the text and required on both sides,
    // ulUsability=1 does not match within ulUsability=10. A last line without a line break is not
    // found.
    static bool Has(const std::string& sOutput, const std::string& sLine)
    {
        return ("\n" + sOutput).find("\n" + sLine + "\n") != std::string::npos;
    }
    std::string Dir(const char* pszName)
    {
        const std::string s = m.m_dir / pszName;
        mkdir(s.c_str(), 0700);
        return s;
    }

    ovk21test::HwMachine m;
};

// Walks through the calls that need no package. Message 1050 is 'Updating completed' with 8 + 1 +
// 9 = 18 characters, 1056 has no text and gives an empty string, and ENU is accepted as a language
// while enu is refused with 0xc4010000.
TEST_F(Ovk0020HostChild, InstallInformationTextsUninstall)
{
    Flash(zqbios::SmallImage(ovk20test::Running()));
    std::vector<std::string> commands = {"exports",
                                         "init",
                                         "call OVK_Install",
                                         "size OVK_GetModuleInfo",
                                         "call OVK_GetModuleInfo",
                                         "message 1050",
                                         "message 1056",
                                         "language ENU",
                                         "language enu"};
#ifndef ZQ_QEMU_I386
    commands.push_back("call OVK_DoDetailInfo");
#endif
    commands.insert(commands.end(), {"uninstall", "uninstall"});
    const auto r = Host(commands);
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    for (const char* pszLine :
         {"init ret=1", "call OVK_Install ret=0x00000000 size=808", "size OVK_GetModuleInfo ret=0x00000000 size=1676",
          "  fBiosUpdate=1", "  fBiosShutdownForUpdate=0", "  fMCodeUpdate=1", "  nLanguages=0",
          "message 1050 length=18 text='Updating completed'", "message 1056 length=0 text=''",
          "language ENU ret=0x00000000", "language enu ret=0xc4010000", "uninstall ret=0x00000000"})
        EXPECT_TRUE(Has(r.sOutput, pszLine)) << pszLine << "\n" << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("csLanguages@120='ENU'")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("csSystemInfo@")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("='D1234'")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("='99.99.99.99'")) << r.sOutput;
#ifdef ZQ_QEMU_I386
    EXPECT_TRUE(Has(r.sOutput, "  OVK_DoDetailInfo=no")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  OVK_ListBupInfo=no")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  OVK_GetGenericModuleInfo=no")) << r.sOutput;
#else
    EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_DoDetailInfo ret=0xcb0b0000")) << r.sOutput;
#endif
    // One start from the installation, then a stop for each of the two uninstall commands.
    EXPECT_EQ("start quiet\nstop quiet\nstop quiet\n", m.ScriptLog());
}

// Puts each kind of entry under the name of the FIFO before the module starts. The installation
// must still succeed, and the name must then be free or belong to root.
TEST_F(Ovk0020HostChild, EntriesOfAnotherUserAtTheServiceFifosDoNotLockTheModuleOut)
{
    Flash(zqbios::SmallImage(ovk20test::Running()));
    // The sync FIFO of the data service, which the installation uses (each
    // service library's own test covers its FIFO).
    const char* const apszFifos[] = {"/tmp/421f14d8_4148_44a3_9329_97ec6ad7cc7e.sync"};
    for (zqtest::E_SQUAT e : zqtest::AllSquats()) {
        SCOPED_TRACE(zqtest::SquatName(e));
        for (const char* psz : apszFifos)
            ASSERT_TRUE(zqtest::Squat(psz, e)) << psz;
        const auto r = Host({"init", "call OVK_Install", "call OVK_GetModuleInfo", "uninstall"});
        ASSERT_EQ(0, r.iExit) << r.sOutput;
        EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_Install ret=0x00000000")) << r.sOutput;
        EXPECT_NE(std::string::npos, r.sOutput.find("='D1234'")) << r.sOutput;
        EXPECT_NE(0, access("/tmp/squat_target", F_OK)) << "nothing made through a link";
        for (const char* psz : apszFifos) {
            struct stat st;
            EXPECT_FALSE(lstat(psz, &st) == 0 && st.st_uid != 0) << psz << " still the other user's";
            // Leaves the name free for the next kind.
            unlink(psz);
        }
    }
}

#ifndef ZQ_QEMU_I386
// A wrong effective group gives 0xc1040000, a missing profile or a broken part 0xc1020000. The log
// of the control script shows how far the installation came: it is empty without a profile or
// script, and in the other rows the start has its stop, even where the script itself fails.
TEST_F(Ovk0020HostChild, InstallRefusals)
{
    Flash(zqbios::SmallImage(ovk20test::Running()));
    {
        // Another effective group.
        const auto r = Host({"init", "call OVK_Install"}, ZQ_OVK_HOST, {"setpriv", "--regid=1", "--clear-groups"});
        EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_Install ret=0xc1040000")) << r.sOutput;
    }
    {
        unlink(kProfile);
        const auto r = Host({"init", "call OVK_Install"});
        EXPECT_NE(std::string::npos, r.sOutput.find("init ret=0")) << r.sOutput;
        EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_Install ret=0xc1020000")) << r.sOutput;
        EXPECT_EQ("", m.ScriptLog());
        Profile();
    }
    // Each row breaks one thing; the drivers started are stopped again.
    const struct {
        const char* pszName;
        std::function<void(ovk21test::HwMachine&)> change;
        const char* pszScriptLog;
    } rows[] = {
        {"no kybdata", [](ovk21test::HwMachine& h) { h.Library("kybdata.so", ""); }, "start quiet\nstop quiet\n"},
        {"no kybcmos", [](ovk21test::HwMachine& h) { h.Library("kybcmos.so", ""); }, "start quiet\nstop quiet\n"},
        {"no kybproc", [](ovk21test::HwMachine& h) { h.Library("kybproc.so", ""); }, "start quiet\nstop quiet\n"},
        {"no firmware", [](ovk21test::HwMachine& h) { h.m_sim.Set("absent 1"); }, "start quiet\nstop quiet\n"},
        {"script fails", [](ovk21test::HwMachine& h) { h.Script("vahcontrol_fail.sh"); }, "start quiet\nstop quiet\n"},
        {"script missing", [](ovk21test::HwMachine& h) { unlink(h.ScriptPath().c_str()); }, ""},
    };
    for (const auto& row : rows) {
        // A machine for each row, so what one row breaks does not reach the next and the log
        // starts empty. The profile is at a fixed path, though, so it is written for this machine
        // here and for the fixture's again at the end.
        ovk21test::HwMachine h;
        h.m_structures[176] = ovk21test::Board176(0, ovk20test::Running().boardId);
        ASSERT_TRUE(h.Install());
        ASSERT_TRUE(zqtest::WriteFile(kProfile, "[ovk0020.so]\nDeviceControl=" + h.ScriptPath() +
                                                    "\nShared=" + h.Shared() + "\n"));
        row.change(h);
        std::vector<std::string> args = {"env",
                                         std::string("LD_PRELOAD=") + ZQ_DEVSHIM,
                                         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
                                         ZQ_OVK_HOST,
                                         ZQ_OVK0020,
                                         "init",
                                         "call OVK_Install"};
        const auto r = zqtest::RunProgram(args, {}, 120);
        EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_Install ret=0xc1020000")) << row.pszName << r.sOutput;
        // A script that never ran has written no log, which counts as an empty one.
        std::string sLog = access((h.ScriptPath() + ".log").c_str(), R_OK) == 0 ? h.ScriptLog() : "";
        EXPECT_EQ(row.pszScriptLog, sLog) << row.pszName;
    }
    Profile();
}

// The module looks for language files beside the host program, so the host is copied into a folder
// with five candidates. OVK00_deu.DLL and OVK00_FRA.DLL count and are reported in capitals; a code
// of two letters, a prefix in small letters and an extension in small letters do not.
TEST_F(Ovk0020HostChild, LanguagesOfTheHostsFolder)
{
    Flash(zqbios::SmallImage(ovk20test::Running()));
    const std::string sBin = Dir("bin");
    const std::string sHost = sBin + "/ovk_host";
    ASSERT_TRUE(zqtest::WriteFile(sHost, zqtest::FileBytes(ZQ_OVK_HOST)));
    ASSERT_EQ(0, chmod(sHost.c_str(), 0700));
    for (const char* pszName : {"OVK00_deu.DLL", "OVK00_FRA.DLL", "OVK00_de.DLL", "ovk00_DEU.DLL", "OVK00_deu.dll"})
        ASSERT_TRUE(zqtest::WriteFile(sBin + "/" + pszName, "x"));
    const auto r = Host({"init", "call OVK_Install", "call OVK_GetModuleInfo"}, sHost);
    // ENU comes first. The other two follow in the order the folder yields them, which is not
    // fixed.
    EXPECT_TRUE(r.sOutput.find("='ENU DEU FRA'") != std::string::npos ||
                r.sOutput.find("='ENU FRA DEU'") != std::string::npos)
        << r.sOutput;
}
#endif

TEST_F(Ovk0020HostChild, BiosUpdateLeavesThePackageImageInTheFlash)
{
    zqbios::Bytes ovmf;
    ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE.fd"), ovmf));
    const zqbios::Bytes running = zqbios::MakeImage(ovmf, ovk20test::Running());
    const zqbios::Bytes package = zqbios::MakeImage(ovmf, ovk20test::Newer());
    ASSERT_EQ(running.size(), package.size());
    Flash(running);
    // Each polling call sees two firmware steps: about 100 part texts.
    m.m_sim.Set("flash.steps 200");
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/D1234-A1.UPD", package));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml",
                                  ovk20test::BupXml({"D1234-A1.UPD"}, zqbios::ControlVolumes(ovk20test::Newer()))));
    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_CheckBupInfo ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  ulUsability=1")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  ulConsistency=2")) << r.sOutput;
    // The firmware's default mechanism here is the capsule on POST: the image is written at the restart.
    m.m_sim.Reboot();
    EXPECT_EQ(package, zqtest::FileBytes(m.m_sim.StateDir() + "/flash.bin"));
    // The recorder's transcript of the run.
    std::string sTranscript;
    // Cuts the block of step and deliver lines out of the output. at stands on the line break
    // before a line, so at + 1 is its first character; the first line of another kind ends the
    // block. When step 1 is not found, or the last line has no line break, npos ends the loop.
    for (size_t at = r.sOutput.find("\nstep 1 "); at != std::string::npos && at + 1 < r.sOutput.size();) {
        const size_t end = r.sOutput.find('\n', at + 1);
        const std::string sLine = r.sOutput.substr(at + 1, end - at - 1);
        if (sLine.rfind("step ", 0) != 0 && sLine.rfind("deliver ", 0) != 0)
            break;
        sTranscript += sLine + "\n";
        at = end;
    }
    // The comparison covers each step with its numbers and texts and each delivery, so a change in
    // the order of steps shows here.
    EXPECT_EQ(zqtest::FileText(std::string(ZQ_TEST_DATA_DIR) + "/bios_update.transcript"), sTranscript);
}

#ifndef ZQ_QEMU_I386
// With firmware that never gets on, the update must end by itself. The profile lowers the limit
// from the fixture's 20 to 1 to keep the wait short.
TEST_F(Ovk0020HostChild, StalledFirmwareEndsTheCallAfterTheTimeout)
{
    const zqbios::Bytes image = zqbios::SmallImage(ovk20test::Running());
    Flash(image);
    Profile(1);
    m.m_sim.Set("flash.stall never");
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/D1234-A1.UPD", image));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml",
                                  ovk20test::BupXml({"D1234-A1.UPD"}, zqbios::ControlVolumes(ovk20test::Running()))));
    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    // The host itself ends with 0 even when an operation fails, so the failure has to be looked up
    // in its output.
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("ret=0xc6020000")) << r.sOutput;
    EXPECT_EQ(image, zqtest::FileBytes(m.m_sim.StateDir() + "/flash.bin"));
}

// The firmware refuses the first block call, which hands over the image. The run must end with
// 0xc6020000, never reach step 10000 and leave the flash as it was.
TEST_F(Ovk0020HostChild, RefusedHandOverLeavesTheFlash)
{
    const zqbios::Bytes image = zqbios::SmallImage(ovk20test::Running());
    const zqbios::Bytes package = zqbios::SmallImage(ovk20test::Newer());
    Flash(image);
    m.m_sim.Inject(0x8203, 3, 1, "status=2 error=0x0416");
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/D1234-A1.UPD", package));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml",
                                  ovk20test::BupXml({"D1234-A1.UPD"}, zqbios::ControlVolumes(ovk20test::Newer()))));
    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("ret=0xc6020000")) << r.sOutput;
    EXPECT_EQ(std::string::npos, r.sOutput.find("->10000")) << r.sOutput;
    EXPECT_EQ(image, zqtest::FileBytes(m.m_sim.StateDir() + "/flash.bin"));
}

// Tells two failures of the same call apart. Refused at the first block call, nothing was accepted
// and the plain message is enough; refused at the second, a block may already be written and the
// message must say so.
TEST_F(Ovk0020HostChild, BlockCallFailingAfterAnAcceptedOneSaysTheFlashMayBePartlyWritten)
{
    const zqbios::Bytes image = zqbios::SmallImage(ovk20test::Running());
    const zqbios::Bytes package = zqbios::SmallImage(ovk20test::Newer());
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/D1234-A1.UPD", package));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml",
                                  ovk20test::BupXml({"D1234-A1.UPD"}, zqbios::ControlVolumes(ovk20test::Newer()))));
    const char kTrace[] = "/tmp/ovk0020.trc";
    mkdir("/opt/tallvine/trace", 0755);
    ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/trace/ovk0020.ini",
                                  std::string("[TRACE_SETTINGS]\nTrace=1\nTraceFile=") + kTrace + "\nTraceLevel=4\n"));
    const std::string sWarning =
        std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    // The first block call hands the image over; the firmware takes a block with it.
    const struct {
        unsigned uCall;
        bool fPartly;
    } rows[] = {{1, false}, {2, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uCall);
        // Each row starts from the same flash contents and without the trace of the row before,
        // whose text would otherwise be found again.
        Flash(image);
        unlink(kTrace);
        m.m_sim.Clear();
        m.m_sim.Inject(0x8203, 3, row.uCall, "status=3");
        const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                             "run OVK_DoBiosUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
        ASSERT_EQ(0, r.iExit) << r.sOutput;
        EXPECT_NE(std::string::npos, r.sOutput.find("ret=0xc6020000")) << r.sOutput;
        // No structure comes back on an error: the text is the trace's.
        const std::string sTrace = zqtest::FileText(kTrace);
        EXPECT_NE(std::string::npos, sTrace.find("Can not write BIOS image to flash device")) << sTrace;
        EXPECT_EQ(row.fPartly, sTrace.find(sWarning) != std::string::npos) << sTrace;
    }
}

// Feeds the module its own backup: the files written by OVK_DoBiosBackup must pass the check as a
// complete package of equal version, with usability 0 and consistency 2.
TEST_F(Ovk0020HostChild, BackupIsJudgedAsThePackageOfTheRunningBios)
{
    zqbios::Bytes ovmf;
    ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE.fd"), ovmf));
    const zqbios::Bytes running = zqbios::MakeImage(ovmf, ovk20test::Running());
    Flash(running);
    const std::string sDest = Dir("backup");
    const auto r = Host({"init", "call OVK_Install", "run OVK_DoBiosBackup csDestPath=" + sDest,
                         "call OVK_CheckBupInfo data=" + sDest + "/BupInfo.xml", "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("->10000 ret=0x00000000 progress=100")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("part='Archivating completed'")) << r.sOutput;
    // This name does not come from the board id, which would give D1234.UPD; the NVRAM file below
    // does follow the id 0x1234.
    EXPECT_EQ(running, zqtest::FileBytes(sDest + "/D3644-B1.UPD"));
    EXPECT_EQ(0, access((sDest + "/C1234.NVU").c_str(), R_OK));
    EXPECT_NE(std::string::npos, r.sOutput.find("call OVK_CheckBupInfo ret=0x00000000")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  ulUsability=0")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  ulConsistency=2")) << r.sOutput;
}

// The package holds an NVRAM file and no binary, so the check has no BIOS to compare and lets it
// pass.
TEST_F(Ovk0020HostChild, NvramUpdateWritesTheBodyAsVersionOne)
{
    Flash(zqbios::SmallImage(ovk20test::Running()));
    m.m_sim.Set("nvram.maxversion 1");
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    const zqbios::Bytes file = ovk20test::NvramFile(5, "new variables");
    ASSERT_TRUE(zqbios::WriteFile(sPkg + "/DATA.NVU", file));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml", ovk20test::BupXml({"DATA.NVU"}, {})));
    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoNvramUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("->10000 ret=0x00000000")) << r.sOutput;
    const std::string sStore = zqtest::FileText(m.m_sim.StateDir() + "/nvram_image.bin");
    // The body starts behind the policy word and the header, at 2 + 32 = 34. It is searched for
    // within the store, whose other contents do not matter.
    const std::string sBody(file.begin() + 34, file.end());
    EXPECT_NE(std::string::npos, sStore.find(sBody)) << r.sOutput;
    EXPECT_NE(std::string::npos, zqtest::FileText(kProfile).find("BiosVersionFlashed=V1.2.3.4 R5.6.7"));
}

// The package has no BIOS image: the module reads the flash and hands that image back together
// with the microcode, so the flash must be the same at the end.
TEST_F(Ovk0020HostChild, MicrocodeUpdateHandsFlashImageAndMicrocodeOver)
{
    const zqbios::Bytes image = zqbios::SmallImage(ovk20test::Running());
    Flash(image);
    const std::string sPkg = Dir("pkg");
    const std::string sSrc = Dir("src");
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/P6_INTEL.ALL", std::string(2048, 'M')));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml",
                                  ovk20test::BupXml({"P6_INTEL.ALL"}, zqbios::ControlVolumes(ovk20test::Running()))));
    const auto r = Host({"init", "call OVK_Install", "call OVK_CheckBupInfo data=" + sPkg + "/BupInfo.xml",
                         "run OVK_DoMicrocodeUpdate package=" + sPkg + " source=" + sSrc, "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("step 2 iSeq=1->4 ")) << r.sOutput;
    // The requested pattern has small letters where the file has capitals, so the delivery has to
    // match without regard to case.
    EXPECT_NE(std::string::npos, r.sOutput.find("deliver 'P6_Intel.*' loc=0x3f -> P6_INTEL.ALL")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("next='P6_INTEL.ALL'")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("->10000 ret=0x00000000")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("part='Updating completed'")) << r.sOutput;
    EXPECT_EQ(image, zqtest::FileBytes(m.m_sim.StateDir() + "/flash.bin"));
}
#endif

}  // namespace
