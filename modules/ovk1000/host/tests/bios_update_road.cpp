// A BIOS update job end to end: zqclient sends it, the real zqkrnl2 installs
// the real ovk1000.so, judges the .bup packages and drives the chosen one
// against the simulated firmware by each update mechanism; refusals.
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "Ovk2Status.h"
#include "bios_road.h"

namespace {

using road::BiosRoad;
using road::Bytes;
using road::InOrder;
using road::PackageFile;

const char kOlderBios[] = "01020303050607";  // V1.2.3.3 R5.6.7, older than the package's V1.2.3.4
const char kNewerBios[] = "01020305050607";
const char kRebootLine[] = "The system is going down because the system BIOS was flashed";

class BiosUpdate : public BiosRoad {
protected:
    void SetUp() override
    {
        BiosRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
    }
    // The mechanisms of tag 38, the default one marked.
    void Mechanisms(const char* pszRecords) { sim.Set(std::string("flashinfo.38 ") + pszRecords); }
};

TEST_F(BiosUpdate, RuntimeFlashWritesTheImageAndReboots)
{
    Mechanisms("0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    const int nReboots = zqtest::CountOf(road::ShutdownLog(), kRebootLine);
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eFileName 'D3A1_new.bup'", "eCheckFileResult", "eAction 'Updating system BIOS'", "eProgress",
                   "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(image, Flash());
    // Tests running beside this one add their lines to the same shutdown log.
    EXPECT_LT(nReboots, zqtest::CountOf(road::ShutdownLog(), kRebootLine));
    InOrder(sOut, {"eWarning 'Rebooting system...'"});
    InOrder(zqtest::FileText(road::kEvents),
            {"INFO: Updating BIOS", "INFO: Current file: D3A1_new.bup", "WARN: System will be rebooted."});
}

// A package named without a job switch is the BIOS update of that package.
TEST_F(BiosUpdate, PackageWithoutAJobSwitchIsFlashed)
{
    Mechanisms("0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    const std::string sOut = Job(std::string("-o D3A1_new.bup -arb -d ") + road::kUpd);
    InOrder(sOut, {"eFileName 'D3A1_new.bup'", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(image, Flash());
}

TEST_F(BiosUpdate, CapsuleOnPostIsPendingUntilTheRestart)
{
    Mechanisms("0100,0201,0300");
    BiosPackage("D3A1_new.bup", image);
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_NE(image, Flash());
    EXPECT_EQ("0200050000000000", Tag39());
    const std::string sPending = Job("--actionstatus");
    EXPECT_NE(std::string::npos, sPending.find("POST update action pending")) << sPending;

    sim.Reboot();
    EXPECT_EQ(image, Flash());
    const std::string sStatus = Job("--actionstatus");
    EXPECT_NE(std::string::npos, sStatus.find("POST update action succeeded")) << sStatus;
}

TEST_F(BiosUpdate, CapsuleOnDiskLiesOnThePartitionArmedForTheNextBoot)
{
    Mechanisms("0100,0200,0301");
    BiosPackage("D3A1_new.bup", image);
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;

    const std::string sCapsule = std::string(road::kCapsuleFolder) + "/D3A1-A.COD";
    const Bytes file = zqtest::FileBytes(sCapsule);
    ASSERT_EQ(image.size() + 32, file.size());
    const Bytes esrt = zqtest::FromHex(sim.ControlText("get flashinfo.45"));
    EXPECT_EQ(Bytes(esrt.begin(), esrt.begin() + 16), Bytes(file.begin(), file.begin() + 16));
    EXPECT_EQ(32u, file[16] | file[17] << 8);
    EXPECT_EQ(file.size(), static_cast<size_t>(file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24));
    EXPECT_EQ(image, Bytes(file.begin() + 32, file.end()));
    Bytes indications = road::EfiVar("OsIndications");
    ASSERT_FALSE(indications.empty());
    EXPECT_TRUE(indications[0] & 4);
    EXPECT_EQ(road::EfiVar("BootCurrent"), road::EfiVar("BootNext"));
    const zqtest::ProgramResult efivar =
        zqtest::RunProgram({"efivar", "-n", std::string(road::kGlobalGuid) + "-BootNext", "-p"});
    EXPECT_NE(std::string::npos, efivar.sOutput.find("00000000  01 00")) << efivar.sOutput;
    EXPECT_NE(image, Flash());

    sim.Reboot();
    EXPECT_EQ(image, Flash());
    EXPECT_NE(0, access(sCapsule.c_str(), F_OK));
    indications = road::EfiVar("OsIndications");
    EXPECT_FALSE(!indications.empty() && (indications[0] & 4));
    bool fBootNext = true;
    road::EfiVar("BootNext", &fBootNext);
    EXPECT_FALSE(fBootNext);
    EXPECT_EQ("0100010001000000", Tag39());
}

TEST_F(BiosUpdate, CapsuleOnDiskThatWasNeverArmedIsNotPendingAfterTheRestart)
{
    // Without BootCurrent the module cannot arm the next boot (it puts
    // OsIndications back): the job fails and takes its capsule file back; the
    // firmware still holds the capsule it was passed.
    Mechanisms("0100,0200,0301");
    BiosPackage("D3A1_new.bup", image);
    bool fBootCurrent = false;
    const Bytes bootCurrent = road::EfiVar("BootCurrent", &fBootCurrent);
    ASSERT_TRUE(fBootCurrent);
    road::EfiVarDelete("BootCurrent");
    const std::string sOut = UpdateJob();
    road::EfiVarSet("BootCurrent", bootCurrent);
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eError", "eJobDone"});
    EXPECT_EQ("0xc6020000", FailedWith());
    EXPECT_EQ("", road::CapsuleFolderList());
    const Bytes indications = road::EfiVar("OsIndications");
    EXPECT_FALSE(!indications.empty() && (indications[0] & 4));
    EXPECT_EQ("0200050000000000", Tag39()) << "pending until the restart";

    sim.Reboot();
    EXPECT_NE(image, Flash());
    EXPECT_EQ("0200020000000000", Tag39()) << "not executed";
    const std::string sStatus = Job("--actionstatus");
    EXPECT_NE(std::string::npos, sStatus.find("capsule update has not been executed")) << sStatus;
}

TEST_F(BiosUpdate, RefusalsEndTheJobWithTheirStatus)
{
    struct Case {
        const char* name;
        std::vector<std::string> sets;        // simulator settings
        std::vector<std::string> injections;  // "CAT FN K fields"
        const char* job;                      // more of the job line
        const char* status;
    } cases[] = {
        {"TXT active", {"flashinfo.33 01"}, {}, "", "0xc60d0000"},
        {"write protection", {"flashinfo.5 01000000"}, {}, "", "0xc6040000"},
        {"rollback forbidden", {std::string("flashinfo.3 ") + kNewerBios, "flashinfo.44 00"}, {}, " --overwrite",
         "0xc60c0000"},
        {"wrong password", {"setup.password Zq7Right", "flash.password.empty allow"}, {}, " -pwd Zq7Wrong", "0xc60e0000"},
        {"image checksum error", {}, {"0x0008 3 2 status=2 error=0x0455"}, "", "0xc6050000"},
        {"forbidden rollback in the firmware", {}, {"0x0008 3 2 status=2 error=0x041B"}, "", "0xc60c0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mechanisms("0101,0200,0300");
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
        sim.Set("flashinfo.33 00");
        sim.Set("flashinfo.5 00000000");
        sim.Set("flashinfo.44 01");
        sim.Set("setup.password");
        sim.Set("flash.password.empty");
        for (const std::string& s : c.sets)
            sim.Set(s);
        for (const std::string& s : c.injections)
            sim.Control("inject " + s);
        unlink((sim.StateDir() + "/flash.bin").c_str());
        zqtest::ProgramRun({"rm", "-rf", road::kUpd, road::kServerTrace});
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kUpd}));
        BiosPackage("D3A1_new.bup", image);
        const std::string sOut = UpdateJob(c.job);
        EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
        EXPECT_EQ(c.status, FailedWith());
        for (const std::string& s : {sOut, zqtest::FileText(road::kServerTrace), zqtest::FileText(road::kModuleTrace)})
            EXPECT_EQ(std::string::npos, s.find("Zq7Wrong")) << "the password never shows";
        EXPECT_NE(image, Flash());
        sim.Clear();
    }
}

TEST_F(BiosUpdate, PackageOfAnotherBoardIsRefused)
{
    sim.Set("flashinfo.1 a2d30000");
    BiosPackage("D3A2_new.bup", image);
    const std::string sOut = UpdateJob();
    EXPECT_NE(std::string::npos, sOut.find("eError 'invalid or missing file(s)'")) << sOut;
    EXPECT_EQ(std::string::npos, sOut.find("eAction 'Updating system BIOS'")) << sOut;
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kServerTrace).find("OvkCheckBupInfo returned with error\tret=c5050000"));
    EXPECT_NE(image, Flash());
}

// Requests of the firmware's flash update service that take an image or write
// blocks (functions 3 and 7; reading the flash information is 5).
int UpdateSessions(zqtest::FwSim& sim)
{
    int n = 0;
    for (const zqtest::FwLogRecord& r : sim.Requests())
        n += r.Category() == 8 && (r.Function() == 3 || r.Function() == 7);
    return n;
}

TEST_F(BiosUpdate, FullTransferFolderEndsTheUpdateWithAnErrorAndTheFlashUnchanged)
{
    Mechanisms("0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    const Bytes before = Flash();
    // The server's transfer folder lies in TMPDIR: a tmpfs too small for any package file.
    const char kFull[] = "/tmp/full";
    ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", kFull}));
    ASSERT_EQ(0, mount("zqfull", kFull, "tmpfs", 0, "size=4k,mode=0700"));
    setenv("TMPDIR", kFull, 1);
    const std::string sOut = UpdateJob();
    unsetenv("TMPDIR");
    umount(kFull);
    EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ("0xc6050000", FailedWith());
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kModuleTrace).find("was not delivered: no source folder"));
    EXPECT_EQ(0, UpdateSessions(sim));
    EXPECT_EQ(before, Flash());
    EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
}

TEST_F(BiosUpdate, BiosFileThatIsNotTheJudgedImageIsRefusedBeforeAnyFirmwareSession)
{
    zqbios::BiosRecipe other = recipe;
    other.boardId = 0x0D3A2;
    Bytes broken = image;
    // The last volume header of the image (the main volume) with its checksum off by one.
    const uint8_t kSignature[] = {'_', 'F', 'V', 'H'};
    long long llLast = -1;
    for (long long at = zqbios::Find(image, kSignature, 4); at >= 0; at = zqbios::Find(image, kSignature, 4, at + 1))
        if ((at - 40) % 8 == 0)
            llLast = at - 40;
    ASSERT_GT(llLast, 0);
    broken[static_cast<size_t>(llLast) + 50] ^= 1;
    char szOffset[32];
    snprintf(szOffset, sizeof(szOffset), "offset 0x%llx ", llLast);
    struct Case {
        const char* name;
        Bytes bios;
        const char* trace;
    } cases[] = {
        {"another board's image", zqbios::SmallImage(other), "The BIOS file is not the image of the description"},
        {"a volume header checksum broken", broken, szOffset},
    };
    for (const char* pszMechanisms : {"0101,0200,0300", "0100,0200,0301"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", mechanisms " + pszMechanisms);
            sim.Clear();
            road::FirmwareOfTheBoard(sim, image, kOlderBios);
            Mechanisms(pszMechanisms);
            zqtest::ProgramRun({"rm", "-rf", road::kUpd, road::kServerTrace, road::kModuleTrace, road::kCapsuleFolder});
            ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kUpd}));
            BiosPackage("D3A1_new.bup", c.bios);
            const Bytes before = Flash();
            const std::string sOut = UpdateJob();
            EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
            EXPECT_EQ("0xc6050000", FailedWith());
            EXPECT_NE(std::string::npos, zqtest::FileText(road::kModuleTrace).find(c.trace));
            EXPECT_EQ(0, UpdateSessions(sim));
            EXPECT_EQ(before, Flash());
            EXPECT_NE(0, access((std::string(road::kCapsuleFolder) + "/D3A1-A.COD").c_str(), F_OK));
        }
    }
}

TEST_F(BiosUpdate, CapsuleOnDiskJobThatFailsLeavesNoCapsuleFile)
{
    Mechanisms("0100,0200,0301");
    BiosPackage("D3A1_new.bup", image);
    sim.Control("inject 0x0008 3 2 status=2 error=0x0455");
    const std::string sOut = UpdateJob();
    EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ("0xc6050000", FailedWith());
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kModuleTrace).find("D3A1-A.COD' of the failed job removed"));
    EXPECT_NE(0, access((std::string(road::kCapsuleFolder) + "/D3A1-A.COD").c_str(), F_OK));
    const Bytes indications = road::EfiVar("OsIndications");
    EXPECT_FALSE(!indications.empty() && (indications[0] & 4));
}

TEST_F(BiosUpdate, ArmingThatFailsRemovesTheCapsuleAndTheNextUpdateAppliesOnlyItsOwn)
{
    struct Case {
        const char* name;
        bool fReadOnly;  // the firmware's variables cannot be written
    } cases[] = {
        {"variables read-only", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
        Mechanisms("0100,0200,0301");
        unlink((sim.StateDir() + "/flash.bin").c_str());
        zqtest::ProgramRun({"rm", "-rf", road::kUpd, road::kCapsuleFolder, road::kServerTrace, road::kModuleTrace});
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kUpd}));
        road::EfiVarDelete("OsIndications");
        road::EfiVarDelete("BootNext");
        BiosPackage("D3A1_new.bup", image);
        std::string sOut;
        {
            road::EfiVarsReadOnly readOnly(c.fReadOnly);
            sOut = UpdateJob();
        }
        InOrder(sOut, {"eAction 'Updating system BIOS'", "eError 'BIOS update failed'", "eJobDone"});
        EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
        EXPECT_EQ("0xc6020000", FailedWith());
        InOrder(zqtest::FileText(road::kModuleTrace),
                {"capsule on disk not armed for the next boot", "D3A1-A.COD' of the failed job removed"});
        EXPECT_EQ("", road::CapsuleFolderList());
        const Bytes indications = road::EfiVar("OsIndications");
        EXPECT_FALSE(!indications.empty() && (indications[0] & 4));

        // The next package names its BIOS file otherwise; its capsule is the only one at the restart.
        road::EfiVarDelete("BootNext");
        unlink((std::string(road::kUpd) + "/D3A1_new.bup").c_str());
        const std::vector<PackageFile> files = {{"D3A1-N.ROM", image, {"BiosUpdate"}}};
        ASSERT_TRUE(road::Package("D3A1_next.bup", road::BupInfo2Xml(image, files), files));
        sOut = UpdateJob();
        InOrder(sOut, {"eFileName 'D3A1_next.bup'", "eAction 'Updating system BIOS'", "eJobDone"});
        EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
        EXPECT_EQ("D3A1-N.COD\n", road::CapsuleFolderList());
        sim.Reboot();
        EXPECT_EQ(image, Flash());
        EXPECT_EQ("0100010001000000", Tag39());
        EXPECT_EQ("", road::CapsuleFolderList());
    }
}

// A capsule-on-disk update told done stays staged for the restart, whatever
// job comes before it: the restart applies it.
TEST_F(BiosUpdate, SecondCapsuleOnDiskJobBeforeTheRestartLeavesTheStagedUpdate)
{
    const std::string sCapsule = std::string(road::kCapsuleFolder) + "/D3A1-A.COD";
    const char kStaged[] = "eError 'An update is already staged for the next restart";
    struct Case {
        const char* name;
        std::function<std::string()> second;
        const char* expected;  // in the second job's messages
    } cases[] = {
        {"the same job again", [this]() { return UpdateJob(); }, kStaged},
        {"a front end that leaves after the accept",
         []() {
             road::Proc server = road::Start(road::Zqkrnl2(), {});
             road::Proc client;
             for (int i = 0; i < 100 && client.Out().find("accepted") == std::string::npos; ++i) {
                 usleep(100 * 1000);
                 if (client.pid <= 0) {
                     client = road::Start(road::Zqclient(), {"--", std::string("-at -arb -d ") + road::kUpd});
                 } else if (waitpid(client.pid, nullptr, WNOHANG) == client.pid) {
                     client.pid = -1;
                 }
             }
             client.Kill();
             EXPECT_EQ(0, server.Wait()) << server.Out();
             return zqtest::FileText(road::kModuleTrace);
         },
         "the next boot is already armed: BootNext is set"},
        {"a job refused at its checks",
         [this]() {
             sim.Set("flashinfo.1 a2d30000");
             const std::string sOut = UpdateJob();
             sim.Set("flashinfo.1 a1d30000");
             return sOut;
         },
         "eError 'invalid or missing file(s)'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
        Mechanisms("0100,0200,0301");
        unlink((sim.StateDir() + "/flash.bin").c_str());
        zqtest::ProgramRun({"rm", "-rf", road::kUpd, road::kCapsuleFolder, road::kModuleTrace});
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kUpd}));
        BiosPackage("D3A1_new.bup", image);
        std::string sOut = UpdateJob();
        InOrder(sOut, {"eAction 'Updating system BIOS'", "eWarning 'Rebooting system...'", "eJobDone"});
        ASSERT_EQ(std::string::npos, sOut.find("eError")) << sOut;
        const Bytes capsule = zqtest::FileBytes(sCapsule);
        const Bytes bootNext = road::EfiVar("BootNext");
        ASSERT_FALSE(bootNext.empty());

        sOut = c.second();
        EXPECT_NE(std::string::npos, sOut.find(c.expected)) << sOut;
        EXPECT_EQ(capsule, zqtest::FileBytes(sCapsule));
        EXPECT_EQ("D3A1-A.COD\n", road::CapsuleFolderList());
        EXPECT_EQ(bootNext, road::EfiVar("BootNext"));
        const Bytes indications = road::EfiVar("OsIndications");
        EXPECT_TRUE(!indications.empty() && (indications[0] & 4));

        sim.Reboot();
        EXPECT_EQ(image, Flash());
        EXPECT_EQ("0100010001000000", Tag39());
        EXPECT_EQ("", road::CapsuleFolderList());
    }
}

// BootNext that another program set: refused before anything is stored or
// passed to the firmware, BootNext kept.
TEST_F(BiosUpdate, CapsuleOnDiskWithBootNextOfAnotherProgramTouchesNothing)
{
    Mechanisms("0100,0200,0301");
    road::EfiVarSet("BootNext", Bytes{2, 0});
    BiosPackage("D3A1_new.bup", image);
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eError 'An update is already staged for the next restart", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
    EXPECT_EQ("0xc60f0000", FailedWith());
    EXPECT_EQ(0, UpdateSessions(sim));
    EXPECT_NE(0, access((std::string(road::kCapsuleFolder) + "/D3A1-A.COD").c_str(), F_OK));
    EXPECT_EQ((Bytes{2, 0}), road::EfiVar("BootNext"));
    const Bytes indications = road::EfiVar("OsIndications");
    EXPECT_FALSE(!indications.empty() && (indications[0] & 4));
}

// A capsule file at the job's path with the next boot not armed (its job was
// killed before it armed): replaced, and put back when the job fails.
TEST_F(BiosUpdate, UnarmedLeftoverCapsuleIsReplacedAndPutBackWhenTheJobFails)
{
    const std::string sCapsule = std::string(road::kCapsuleFolder) + "/D3A1-A.COD";
    const Bytes leftover(100, 0x5a);
    for (const bool fFails : {true, false}) {
        SCOPED_TRACE(fFails ? "the job fails" : "the job completes");
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
        Mechanisms("0100,0200,0301");
        road::EfiVarDelete("OsIndications");
        road::EfiVarDelete("BootNext");
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kCapsuleFolder}));
        ASSERT_TRUE(zqtest::WriteFile(sCapsule, leftover));
        BiosPackage("D3A1_new.bup", image);
        if (fFails)
            sim.Control("inject 0x0008 3 2 status=2 error=0x0455");
        const std::string sOut = UpdateJob();
        EXPECT_EQ(fFails, sOut.find("eError") != std::string::npos) << sOut;
        const Bytes file = zqtest::FileBytes(sCapsule);
        if (fFails) {
            EXPECT_EQ(leftover, file);
        } else {
            ASSERT_EQ(image.size() + 32, file.size());
            EXPECT_EQ(image, Bytes(file.begin() + 32, file.end()));
        }
        EXPECT_EQ("D3A1-A.COD\n", road::CapsuleFolderList());
        sim.Clear();
    }
}

TEST_F(BiosUpdate, RunAfterAnInterruptedUpdateNamesTheFirmwareStatus)
{
    // The server killed while it writes blocks leaves the firmware's session
    // open; the next run cannot enter and says why.
    Mechanisms("0101,0200,0300");
    sim.Set("flash.stall never");
    BiosPackage("D3A1_new.bup", image);
    road::Proc server = road::Start(road::Zqkrnl2(), {});
    road::Proc client;
    // Update steps (function 3) after the first: the firmware writes blocks.
    int nSteps = 0;
    for (int i = 0; i < 300 && nSteps < 3; ++i) {
        usleep(100 * 1000);
        if (client.pid < 0)
            client = road::Start(road::Zqclient(), {"--", std::string("-at -arb -d ") + road::kUpd});
        // A client that ended found no server yet.
        else if (waitpid(client.pid, nullptr, WNOHANG) == client.pid)
            client.pid = -1;
        nSteps = 0;
        for (const zqtest::FwLogRecord& r : sim.Requests())
            nSteps += r.Category() == 8 && r.Function() == 3;
    }
    EXPECT_GE(nSteps, 3) << "no block update seen: " << server.Out() << client.Out();
    server.Kill();
    client.Kill();
    // The firmware wrote the first block of the image, the rest of the flash is as it was.
    const Bytes partly = Flash();
    ASSERT_EQ(image.size(), partly.size());
    const size_t nBlock = image.size() / 13;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(nBlock)),
              Bytes(partly.begin(), partly.begin() + static_cast<long>(nBlock)));
    EXPECT_NE(image, partly);
    sim.Set("flash.stall");
    zqtest::ProgramRun({"rm", "-f", road::kServerTrace, road::kModuleTrace, road::kEvents});
    // The next server finds no module it can install and leaves before it takes
    // a job; its trace names the firmware's refusal, not only the missing module.
    const char kSessionHeld[] = "The firmware holds an unfinished flash update session: an interrupted BIOS update "
                                "may have left the flash partly written.";
    int nServerExit = -1;
    std::string sServerOut;
    const std::string sRefused = Job(std::string("-at -arb -d ") + road::kUpd, &nServerExit, {}, nullptr, &sServerOut);
    EXPECT_EQ(std::string::npos, sRefused.find("accepted")) << sRefused;
    EXPECT_EQ(3, nServerExit);
    EXPECT_NE(std::string::npos,
              sServerOut.find(std::string("install failed: /opt/tallvine/ext/ovk10/ovk1000.so: ") + kSessionHeld))
        << sServerOut;
    InOrder(zqtest::FileText(road::kServerTrace),
            {std::string("install failed\t/opt/tallvine/ext/ovk10/ovk1000.so: ") + kSessionHeld,
             "Could not find any hardware supporting module"});
    InOrder(zqtest::FileText(road::kModuleTrace), {"usErrorCode=0x0200 'Other Driver already connected'",
                                                   std::string("no hardware access: ") + kSessionHeld});
    const zqtest::ProgramResult version = zqtest::RunProgram({road::Zqkrnl2(), "-v"});
    EXPECT_NE(std::string::npos, version.sOutput.find(kSessionHeld)) << version.sOutput;
    EXPECT_NE(std::string::npos, version.sOutput.find("Error loading any OEM module")) << version.sOutput;
    EXPECT_EQ(partly, Flash());

    // A restart ends the firmware's session; the next run writes the whole image.
    sim.Reboot();
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(image, Flash());
}

TEST_F(BiosUpdate, RuntimeFlashFailingAfterWrittenBlocksWarnsThatTheFlashMayBePartlyWritten)
{
    const std::string sWarning = OVK2_TEXT_FLASH_PARTLY_WRITTEN;
    struct Case {
        const char* name;
        const char* injection;
        const char* error;  // the job's error text, as without the warning
        const char* status;
        size_t nWritten;  // blocks of thirteen written before the failure
    } cases[] = {
        {"programming error", "0x0008 3 6 status=2 error=0x0403", "eError 'BIOS update failed'", "0xc6020000", 5},
        {"image checksum error", "0x0008 3 6 status=2 error=0x0455", "eError 'invalid or missing file(s)'",
         "0xc6050000", 5},
        {"driver call fails", "0x0008 3 6 errno=5", "eError 'BIOS update failed'", "0xc6020000", 5},
        {"first block call fails", "0x0008 3 1 status=2 error=0x0403", "eError 'BIOS update failed'", "0xc6020000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Clear();
        road::FirmwareOfTheBoard(sim, image, kOlderBios);
        Mechanisms("0101,0200,0300");
        unlink((sim.StateDir() + "/flash.bin").c_str());
        zqtest::ProgramRun({"rm", "-rf", road::kUpd, road::kServerTrace});
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", road::kUpd}));
        BiosPackage("D3A1_new.bup", image);
        sim.Control(std::string("inject ") + c.injection);
        const std::string sOut = UpdateJob();
        EXPECT_EQ(c.status, FailedWith());
        const std::string sEvents = zqtest::FileText(road::kEvents);
        Bytes flash = Flash();
        if (flash.empty() && c.nWritten == 0)
            flash.assign(image.size(), 0xFF);  // never written
        ASSERT_EQ(image.size(), flash.size());
        const long nWritten = static_cast<long>(image.size() * c.nWritten / 13);
        EXPECT_EQ(Bytes(image.begin(), image.begin() + nWritten), Bytes(flash.begin(), flash.begin() + nWritten));
        EXPECT_TRUE(std::all_of(flash.begin() + nWritten, flash.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
        if (c.nWritten == 0) {
            InOrder(sOut, {c.error, "eJobDone"});
            EXPECT_EQ(std::string::npos, sOut.find(sWarning)) << sOut;
            EXPECT_EQ(std::string::npos, sEvents.find(sWarning)) << sEvents;
            continue;
        }
        InOrder(sOut, {"eAction 'Updating system BIOS'", c.error, "eWarning '" + sWarning + "'", "eJobDone"});
        EXPECT_EQ(1, zqtest::CountOf(sOut, sWarning)) << sOut;
        InOrder(sEvents, {"ERRO: BIOS update error", "WARN: " + sWarning});
    }
    // Repeated, the update writes the whole image.
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(std::string::npos, sOut.find(sWarning)) << sOut;
    EXPECT_EQ(image, Flash());
}

TEST_F(BiosUpdate, BlockUpdateWithoutProgressWarnsThatTheFlashMayBePartlyWritten)
{
    // The firmware's progress state stays after the first blocks: the module
    // gives up after its time-out.
    Mechanisms("0101,0200,0300");
    ASSERT_TRUE(zqtest::WriteFile(road::kProfile, zqtest::FileText(road::kProfile) + "BlockProgressTimeout=2\n"));
    BiosPackage("D3A1_new.bup", image);
    sim.Set("flash.stall never");
    const std::string sOut = UpdateJob();
    sim.Set("flash.stall");
    EXPECT_EQ("0xc6020000", FailedWith());
    InOrder(sOut, {"eError 'BIOS update failed'", std::string("eWarning '") + OVK2_TEXT_FLASH_PARTLY_WRITTEN + "'",
                   "eJobDone"});
    InOrder(zqtest::FileText(road::kEvents),
            {"ERRO: BIOS update error", std::string("WARN: ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN});
    EXPECT_NE(image, Flash());
}

TEST_F(BiosUpdate, FailingBlockUpdateLeavesThePartWrittenAndTheNextRunWritesItAll)
{
    Mechanisms("0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    // The fifth update step fails: four of the thirteen blocks are written.
    sim.Control("inject 0x0008 3 5 status=2 error=0x0403");
    std::string sOut = UpdateJob();
    EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
    EXPECT_EQ("0xc6020000", FailedWith());
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kModuleTrace).find("usErrorCode=0x0403 'Flash programming error'"));
    const Bytes partly = Flash();
    ASSERT_EQ(image.size(), partly.size());
    const size_t nWritten = image.size() * 4 / 13;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(nWritten)),
              Bytes(partly.begin(), partly.begin() + static_cast<long>(nWritten)));
    EXPECT_TRUE(std::all_of(partly.begin() + static_cast<long>(nWritten), partly.end(), [](uint8_t b) { return b == 0xFF; }));

    // The next run takes the same package again and completes.
    sOut = UpdateJob();
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(image, Flash());
}

TEST_F(BiosUpdate, ImageWithABrokenFileChecksumIsRefused)
{
    // A byte of the board information that names nothing the module compares:
    // the file's data checksum no longer holds.
    Bytes broken = image;
    const long long llBoard = zqbios::Find(broken, zqbios::kBoardInfo, 16);
    ASSERT_GT(llBoard, 0);
    broken[static_cast<size_t>(llBoard) + 24 + 4 + 8] ^= 0x01;
    Mechanisms("0101,0200,0300");
    std::vector<PackageFile> files = {{"D3A1-A.ROM", broken, {"BiosUpdate"}}};
    ASSERT_TRUE(road::Package("D3A1_new.bup", road::BupInfo2Xml(broken, files), files));
    const Bytes before = Flash();
    const std::string sOut = UpdateJob();
    EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ("0xc6050000", FailedWith());
    EXPECT_EQ(before, Flash());
}

// Whether a root process without CAP_SYS_PTRACE may read pid's memory (the
// access check of ptrace; a process that is not dumpable refuses it). The read
// of address 0 fails with EFAULT when access is granted.
bool TraceableByOthers(pid_t pid)
{
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(2);
        data[CAP_SYS_PTRACE / 32].effective &= ~(1u << (CAP_SYS_PTRACE % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(2);
        char c = 0;
        struct iovec local = {&c, 1};
        struct iovec remote = {nullptr, 1};
        const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        _exit(n < 0 && errno == EPERM ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "capabilities not changed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(BiosUpdate, ServerHoldingPasswordsIsNotTraceableAndWipesThem)
{
    // Any process of the sandbox may be attached by root without CAP_SYS_PTRACE...
    road::Proc sleeper = road::Start("/bin/sleep", {"30"});
    EXPECT_TRUE(TraceableByOthers(sleeper.pid));
    sleeper.Kill();
    Mechanisms("0101,0200,0300");
    sim.Set("setup.password Zq7Right");
    sim.Set("flash.password.empty allow");
    BiosPackage("D3A1_new.bup", image);
    // ...but not the server, which takes job lines with passwords.
    const std::string sOut =
        Job(std::string("-at -arb -d ") + road::kUpd + " -lf " + road::kEvents + " -pwd Zq7Right", nullptr, {},
            [](pid_t pid) {
                bool fTraceable = true;
                for (int i = 0; i < 50 && fTraceable; ++i) {
                    usleep(20 * 1000);
                    fTraceable = TraceableByOthers(pid);
                }
                EXPECT_FALSE(fTraceable);
            });
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ(image, Flash());
    // The record the module handed back after the session took the password.
    const std::string sTrace = zqtest::FileText(road::kServerTrace);
    EXPECT_NE(std::string::npos, sTrace.find("Len(sPassword)=0")) << "the module wiped its copy";
    for (const std::string& s : {sOut, sTrace, zqtest::FileText(road::kModuleTrace)})
        EXPECT_EQ(std::string::npos, s.find("Zq7Right"));
}

TEST_F(BiosUpdate, PasswordLessEntryForTheFlashInformationCannotFlash)
{
    // The firmware lets the flash information be read without the setup
    // password; an update without the password is refused all the same.
    Mechanisms("0101,0200,0300");
    sim.Set("setup.password Zq7Right");
    sim.Set("flash.password.empty allow");
    BiosPackage("D3A1_new.bup", image);
    const Bytes before = Flash();
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eError"});
    EXPECT_EQ(std::string::npos, sOut.find("Rebooting system")) << sOut;
    EXPECT_EQ(before, Flash());
}

}  // namespace
