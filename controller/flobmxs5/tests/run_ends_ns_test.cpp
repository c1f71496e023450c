// The ends of a run that must leave nothing behind: a signal to the whole
// process group while the emergency flash program runs, a stop taken as a
// wait begins or while another start holds the copies' folder, leftovers of
// killed runs, and the switch-back after both EEPROMs.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "FlobRun.h"
#include "ZqFiles.h"

namespace {

using flobtest::FlobRun;

bool EndsWaitFile(const std::string& file)
{
    for (int i = 0; i < 6000; ++i) {
        if (access(file.c_str(), F_OK) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

class FlobEnds : public FlobRun {
protected:
    // The tool started behind a prefix (setsid: the leader of its own process
    // group and session, as a terminal's foreground job; env ZQ_TIMEWARP=N),
    // its output in out.txt.
    pid_t StartBehind(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv;
        zqtest::ProgramOptions o = Options(args, env, argv);
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        o.eOutput = zqtest::ProgramOptions::TO_FILE;
        o.sOutputFile = m_Work + "/out.txt";
        o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
        o.fEndWithCaller = true;
        return zqtest::ProgramStart(argv, o);
    }
};

// A signal to the tool's process group (Ctrl-C at a terminal, a hang-up of
// the session) while the emergency flash program runs does not reach it.
TEST_F(FlobEnds, EmergencyFlashProgramAndASignalToTheGroup)
{
    const std::string image = MinimumImage();
    EmergencyToolsLay();
    const std::string hold = m_Work + "/yafu.hold";
    for (int signo : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signo);
        unlink(hold.c_str());
        pid_t pid = StartBehind({"/usr/bin/setsid"}, {image, "/emerg", "/noUserEntry"},
                                {"PATH=" + m_Work + "/bin:/usr/bin:/bin", "JTXSIM_IPMITOOL=normal",
                                "JTXSIM_YAFU_LOG=" + m_Work + "/yafu.log", "JTXSIM_YAFU_HOLD=" + hold});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(EndsWaitFile(hold));
        usleep(200000);
        EXPECT_EQ(kill(-pid, signo), 0);
        usleep(300000);
        const bool flashProgramAlive = access(hold.c_str(), F_OK) == 0 &&
                                       zqtest::ProgramRun({"pgrep", "-f", "YAFU/Yafuflash"}) == 0;
        unlink(hold.c_str());
        const int code = zqtest::ProgramWait(pid);
        const std::string out = zqtest::FileText(m_Work + "/out.txt");
        EXPECT_TRUE(flashProgramAlive) << "the emergency flash program did not survive the signal";
        EXPECT_TRUE(Has(out, "Yafuflash command was successfully completed in the system\n")) << code << "\n" << out;
    }
}

// A killed run's copy is cleared by the next start, also by one that makes
// no copy (/ispfr, a missing image).
TEST_F(FlobEnds, LeftoverAndStartsWithoutACopy)
{
    const std::string image = MinimumImage();
    Sim("ftrans-hold-open");
    pid_t pid = Start({image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitHeld());
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Sim("release");
    ASSERT_EQ(RunFolders().size(), 1u);
    jtxtest::MakeDirs(m_Work + "/bin");
    ASSERT_EQ(zqtest::ProgramRun({"cp", ZQ_SOURCE_DIR "/platform/jtx_sim/flashtools/ipmitool", m_Work + "/bin/"}), 0);
    zqtest::ProgramResult r = Run({"/ispfr"}, {"PATH=" + m_Work + "/bin:/usr/bin:/bin"});
    EXPECT_EQ(RunFolders().size(), 0u) << "after /ispfr (exit " << r.iExit << ")";
    r = Run({"missing.bin", "/1", "/noUserEntry"});
    EXPECT_EQ(RunFolders().size(), 0u) << "after a missing image (exit " << r.iExit << ")\n" << r.sOutput;
}

// A run started with a umask that takes the owner's execute bit off (0177)
// still makes a 0700 folder, so its copy is cleared once it is killed.
TEST_F(FlobEnds, LeftoverOfARunWithAnOddUmask)
{
    const std::string image = MinimumImage();
    Sim("ftrans-hold-open");
    const mode_t old = umask(0177);
    pid_t pid = Start({image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
    umask(old);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitHeld());
    std::vector<std::string> f = RunFolders();
    ASSERT_EQ(f.size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat((kCopies + "/" + f[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Sim("release");
    zqtest::ProgramResult r = Run({image, "/o", "/e", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_EQ(RunFolders().size(), 0u) << r.sOutput;
}

// A stop signal ends a start that waits for the copies' folder another
// process holds.
TEST_F(FlobEnds, StopWhileTheCopiesFolderIsHeld)
{
    const std::string image = MinimumImage();
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", "-p", "-m", "0700", kCopies}), 0);
    zqtest::ProgramOptions lo;
    pid_t locker = zqtest::ProgramStart({"flock", "-x", kCopies, "sleep", "60"}, lo);
    ASSERT_GT(locker, 0);
    usleep(300000);
    pid_t pid = StartBehind({"/usr/bin/env", "ZQ_TIMEWARP=1"}, {image, "/1", "/noUserEntry"});
    ASSERT_GT(pid, 0);
    usleep(3000000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    const int code = zqtest::ProgramWait(pid);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(locker, SIGKILL);
    zqtest::ProgramWait(locker);
    EXPECT_LT(s, 5.0);
    EXPECT_EQ(code, 143) << zqtest::FileText(m_Work + "/out.txt");
}

// Both EEPROMs, each needing the SNMP remedy: SNMP is on again at the end.
TEST_F(FlobEnds, BothEepromsEachWithTheSnmpRemedy)
{
    const std::string image = MinimumImage();
    Sim("memfree 20480 40960 20480 40960");
    Sim("config 0x1408 1");
    zqtest::ProgramResult r = Run({image, "/f1+2", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1")) << Sim("flash-state");
}

// A stop signal that comes while a request is out (the cold reset's) and is
// taken as the wait after it begins ends that wait. Waits divided by 10
// only: the 300-s wait is 30 s.
TEST_F(FlobEnds, SignalPendingWhenTheWaitStarts)
{
    const std::string image = MinimumImage();
    Sim("memfree 20480");
    Sim("config 0x1408 1");
    Sim("config 0x1660 1");
    Sim("oem-hold 02.00");
    pid_t pid = StartBehind({"/usr/bin/env", "ZQ_TIMEWARP=10"}, {image, "/1", "/noUserEntry"}, {"ZQ_TIMEWARP_IO=1"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    usleep(200000);
    const auto t0 = std::chrono::steady_clock::now();
    Sim("release");
    double seen = -1;
    for (int i = 0; i < 12000; ++i) {
        if (Has(zqtest::FileText(m_Work + "/out.txt"), "Program stopped by signal")) {
            seen = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            break;
        }
        usleep(10000);
    }
    EXPECT_EQ(zqtest::ProgramWait(pid), 143);
    EXPECT_GE(seen, 0.0) << zqtest::FileText(m_Work + "/out.txt");
    EXPECT_LT(seen, 5.0) << "the (divided) 300-s wait was slept out before the stop was acted on";
}

}  // namespace
