// flobmxs5 stopped by a signal before the flash or after the controller
// reported its end: what the run switched off is switched on again, what is
// said about the services is true, and the run ends with 128 plus the signal
// number; a signal ignored at the start stays ignored.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "FlobRun.h"

namespace {

using flobtest::FlobRun;

std::string SignalRunOutput(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends the signal once the file exists (a stand-in started and holds); false
// when it did not appear within a minute.
bool SignalOnceThere(const std::string& file, pid_t pid, int signo)
{
    for (int i = 0; i < 6000; ++i) {
        if (access(file.c_str(), F_OK) == 0) {
            EXPECT_EQ(kill(pid, signo), 0);
            return true;
        }
        usleep(10000);
    }
    return false;
}

class FlobStopSignal : public FlobRun {
protected:
    void SetUp() override
    {
        FlobRun::SetUp();
        m_Image = MinimumImage();
        // Too little memory until the SNMP service is off.
        Sim("memfree 20480 40960");
        Sim("config 0x1408 1");
        // The load waits for the controller's open answer, after the remedy.
        Sim("ftrans-hold-open");
    }

    // The run held in its load, given the signal, then let go: exit code and output.
    int SignalledRun(int signo, std::string& out)
    {
        pid_t pid = Start({m_Image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
        EXPECT_GT(pid, 0);
        bool held = WaitHeld();
        EXPECT_TRUE(held);
        if (held)
            EXPECT_EQ(kill(pid, signo), 0);
        Sim("release");
        int code = zqtest::ProgramWait(pid);
        out = SignalRunOutput(m_Work + "/out.txt");
        return code;
    }

    // A flash held in its start request (after its load), with its pid.
    pid_t StartHeldAtTheFlashStart()
    {
        Sim("oem-hold F5.0B");
        pid_t pid = Start({m_Image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitHeld());  // the load
        Sim("release");
        EXPECT_TRUE(WaitHeld());  // the start request
        return pid;
    }

    bool FlashStarted()
    {
        for (const std::string& q : Requests())
            if (q.compare(0, 12, "B8F5D97E000B") == 0)
                return true;
        return false;
    }

    std::string m_Image;
};

struct StopCase {
    int signo;
    const char* name;
};

class FlobStopSignalCase : public FlobStopSignal, public ::testing::WithParamInterface<StopCase> {};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

TEST_P(FlobStopSignalCase, ServicesOnAgainAndNoFlash)
{
    const StopCase& c = GetParam();
    std::string out;
    EXPECT_EQ(SignalledRun(c.signo, out), 128 + c.signo) << out;
    EXPECT_TRUE(Has(out, "SNMP service is disabled\n")) << out;
    EXPECT_TRUE(Has(out, std::string("ERROR: Program stopped by signal ") + c.name + "\n")) << out;
    EXPECT_TRUE(Has(out, "SNMP service will be enabled\nWaiting 30 seconds until SNMP service is enabled ...\n"
                         "SNMP service is enabled\n"))
        << out;
    EXPECT_TRUE(Has(out, "Program ended with return value " + std::to_string(128 + c.signo) + " (ERROR)\n")) << out;
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1")) << Sim("flash-state");
    EXPECT_FALSE(FlashStarted());
}

const StopCase kStopCases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

INSTANTIATE_TEST_SUITE_P(Signals, FlobStopSignalCase, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// Started with its output into a pipe ("flobmxs5 ... | tee log"): Ctrl-C
// ends the reader with it, and the lines the stop still writes find no
// reader. The run still switches the service on again and ends by its code.
TEST_F(FlobStopSignal, ReaderOfTheOutputGoneWithTheSignal)
{
    std::vector<std::string> argv;
    zqtest::ProgramOptions o = Options({m_Image, "/1", "/noUserEntry"}, {"ZQ_TIMEWARP_IO=1"}, argv);
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.fEndWithCaller = true;
    int fdOutput = -1;
    const pid_t pid = zqtest::ProgramStart(argv, o, &fdOutput);
    ASSERT_GT(pid, 0);
    const bool held = WaitHeld();
    close(fdOutput);
    EXPECT_TRUE(held);
    if (held)
        EXPECT_EQ(kill(pid, SIGINT), 0);
    Sim("release");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT)
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1")) << Sim("flash-state");
    EXPECT_FALSE(FlashStarted());
}

// All four remedies run; the stop signal comes while the cold reset is
// answered and is taken in the 300-s wait after it, with the connection
// closed: the switch-back connects again. A read of the switch-back that
// fails says so, never that a service is on.
TEST_F(FlobStopSignal, InTheWaitAfterTheColdReset)
{
    const std::string kWait = "Waiting 300 seconds until Obmx firmware comes up ...\nERROR: Program stopped by signal ";
    const struct {
        const char* name;
        int signo;
        const char* afterHold;  // a control of the simulated controller once the reset is held
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
        const char* state;
    } cases[] = {
        {"switched on again",
         SIGTERM,
         nullptr,
         {kWait + "SIGTERM\nSNMP service will be enabled\nWaiting 30 seconds until SNMP service is enabled ...\n"
                  "SNMP service is enabled\nCIM service will be enabled\n"
                  "Waiting max. 150 seconds until CIM service is enabled ...\nCIM service is enabled\n"},
         {"ERROR 12", "already enabled", "Can't enable"},
         "snmp=1 cim=1"},
        {"reads fail",
         SIGHUP,
         "oem-cc E0.01 0xC0 -1",
         {kWait + "SIGHUP\nSNMP service will be enabled\n",
          "ERROR: Can't enable SNMP service\nCIM service will be enabled\n"
          "ERROR: Can't enable CIM service\nProgram ended"},
         {"already enabled", "service is enabled", "Waiting 150 seconds", "Waiting max. 150 seconds"},
         "snmp=0 cim=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim("memfree 20480");
        Sim("config 0x1408 1");
        Sim("config 0x1660 1");
        Sim("oem-cc E0.01 0x00 0");
        Sim("oem-clear");
        Sim("oem-hold 02.00");
        pid_t pid = Start({m_Image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
        ASSERT_GT(pid, 0);
        const bool held = WaitHeld();
        if (held) {
            if (c.afterHold)
                Sim(c.afterHold);
            EXPECT_EQ(kill(pid, c.signo), 0);
        }
        Sim("release");
        const int code = zqtest::ProgramWait(pid);
        const std::string out = SignalRunOutput(m_Work + "/out.txt");
        ASSERT_TRUE(held) << out;
        EXPECT_EQ(code, 128 + c.signo) << out;
        EXPECT_TRUE(Has(out, "4th step to solve the problem: Initiate a cold reset of the Obmx firmware\n")) << out;
        for (const std::string& line : c.said)
            EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
        for (const std::string& text : c.notSaid)
            EXPECT_FALSE(Has(out, text)) << text << "\n" << out;
        EXPECT_TRUE(Has(out, "Program ended with return value " + std::to_string(128 + c.signo) + " (ERROR)\n")) << out;
        EXPECT_TRUE(Has(Sim("flash-state"), c.state)) << Sim("flash-state");
        EXPECT_FALSE(FlashStarted());
    }
}

// A signal once the controller reported the end of the flash (while the
// versions are read afresh): the services are switched on again and the run
// ends with the line naming the signal.
TEST_F(FlobStopSignal, AfterTheFlashEnded)
{
    const pid_t pid = StartHeldAtTheFlashStart();
    ASSERT_GT(pid, 0);
    // The next EEPROM versions request is the first after the flash.
    Sim("oem-hold F5.12");
    Sim("release");
    const bool held = WaitHeld();
    if (held)
        EXPECT_EQ(kill(pid, SIGINT), 0);
    Sim("release");
    const int code = zqtest::ProgramWait(pid);
    const std::string out = SignalRunOutput(m_Work + "/out.txt");
    ASSERT_TRUE(held) << out;
    EXPECT_EQ(code, 128 + SIGINT) << out;
    EXPECT_TRUE(Has(out, "Flash process is successfully done\n")) << out;
    EXPECT_TRUE(Has(out, "ERROR: Program stopped by signal SIGINT\nSNMP service will be enabled\n"
                         "Waiting 30 seconds until SNMP service is enabled ...\nSNMP service is enabled\n"
                         "Program ended with return value 130 (ERROR)\n"))
        << out;
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1")) << Sim("flash-state");
    EXPECT_TRUE(FlashStarted());
}

// A stop signal while the emergency flash program runs is held until it has
// ended; the run says first how the program ended, then stops.
TEST_F(FlobStopSignal, WhileTheEmergencyFlashProgramRuns)
{
    EmergencyToolsLay();
    const std::string hold = m_Work + "/yafu.hold";
    const struct {
        const char* exit;
        int code;
        const char* said;
    } cases[] = {
        {"0", 128 + SIGTERM,
         "Yafuflash command was successfully completed in the system\nERROR: Program stopped by signal SIGTERM\n"},
        {"3", 17, "Yafuflash command was not successfully completed in the system!\nERROR 17: Flash process failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        pid_t pid = Start({m_Image, "/emerg", "/noUserEntry"}, m_Work + "/out.txt",
                          {"PATH=" + m_Work + "/bin:/usr/bin:/bin", "JTXSIM_IPMITOOL=normal",
                           "JTXSIM_YAFU_LOG=" + m_Work + "/yafu.log", "JTXSIM_YAFU_HOLD=" + hold,
                           std::string("JTXSIM_YAFU_EXIT=") + c.exit});
        ASSERT_GT(pid, 0);
        const bool started = SignalOnceThere(hold, pid, SIGTERM);
        // The program is still running: the signal waits for it.
        usleep(100000);
        EXPECT_EQ(kill(pid, 0), 0);
        unlink(hold.c_str());
        const int code = zqtest::ProgramWait(pid);
        const std::string out = SignalRunOutput(m_Work + "/out.txt");
        ASSERT_TRUE(started) << out;
        EXPECT_EQ(code, c.code) << out;
        EXPECT_TRUE(Has(out, c.said)) << out;
    }
}

// Every way out between the first remedy and the start of the flash switches
// back on what the run switched off: the test stops, a failed load, an image
// that changed after its check.
TEST_F(FlobRun, ErrorExitsAfterARemedySwitchTheServicesBackOn)
{
    const std::string image = MinimumImage();
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* sim;  // a control before the run, undone after it
        const char* undo;
        bool changeInLoad;
        int exit;
    } cases[] = {
        {"exit before the load", {"/exitBeforeImageLoad"}, nullptr, nullptr, false, 97},
        {"exit before the flash", {"/exitBeforeImageFlash"}, nullptr, nullptr, false, 98},
        {"load failed", {}, "ftrans-open-status 13", "ftrans-open-status 0", false, 11},
        {"image changed (last: it rewrites the image)", {}, "ftrans-hold-open", nullptr, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim("memfree 20480 40960");
        Sim("config 0x1408 1");
        if (c.sim)
            Sim(c.sim);
        std::vector<std::string> args = {image, "/1", "/noUserEntry"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const pid_t pid = Start(args, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
        ASSERT_GT(pid, 0);
        if (c.changeInLoad) {
            EXPECT_TRUE(WaitHeld());
            flobtest::ImageLayout other;
            other.size = kImageMinimumSize;
            other.info = flobtest::Entries({flobtest::Entry("09.50A", "03.30", "RX2540", "0999")});
            EXPECT_TRUE(flobtest::WriteImage(m_Work + "/" + image, other));
            Sim("release");
        }
        const int code = zqtest::ProgramWait(pid);
        const std::string out = SignalRunOutput(m_Work + "/out.txt");
        if (c.undo)
            Sim(c.undo);
        EXPECT_EQ(code, c.exit) << out;
        EXPECT_TRUE(Has(out, "SNMP service is disabled\n")) << out;
        EXPECT_TRUE(Has(out, "SNMP service will be enabled\nWaiting 30 seconds until SNMP service is enabled ...\n"
                             "SNMP service is enabled\nProgram ended with return value " +
                                 std::to_string(c.exit) + " (ERROR)\n"))
            << out;
        EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1")) << Sim("flash-state");
    }
}

// The PFR probe is a query, not a flash: a stop signal while it waits for
// ipmitool's answer ends the probe and the run at once.
TEST_F(FlobRun, StopWhileThePfrProbeWaits)
{
    jtxtest::MakeDirs(m_Work + "/bin");
    ASSERT_EQ(zqtest::ProgramRun({"cp", ZQ_SOURCE_DIR "/platform/jtx_sim/flashtools/ipmitool", m_Work + "/bin/"}), 0);
    const std::string hold = m_Work + "/ipmitool.hold";
    const pid_t pid = Start({"/ispfr"}, m_Work + "/out.txt",
                            {"PATH=" + m_Work + "/bin:/usr/bin:/bin", "JTXSIM_IPMITOOL_HOLD=" + hold});
    ASSERT_GT(pid, 0);
    const bool started = SignalOnceThere(hold, pid, SIGTERM);
    const int code = zqtest::ProgramWait(pid);
    const std::string out = SignalRunOutput(m_Work + "/out.txt");
    ASSERT_TRUE(started) << out;
    EXPECT_EQ(code, 128 + SIGTERM) << out;
    EXPECT_TRUE(Has(out, "ERROR: Program stopped by signal SIGTERM\nProgram ended with return value 143 (ERROR)\n"))
        << out;
    // Ended before ipmitool answered.
    EXPECT_EQ(access(hold.c_str(), F_OK), 0);
    unlink(hold.c_str());
}

// Started with SIGTERM ignored (as by a background script): the signal stays
// ignored, the flash goes on, and the service is switched on after it.
TEST_F(FlobStopSignal, InheritedIgnoreStaysIgnored)
{
    struct sigaction ignore, old;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
    std::string out;
    int code = SignalledRun(SIGTERM, out);
    sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(Has(out, "Flash process is successfully done\n")) << out;
    EXPECT_TRUE(Has(out, "SNMP service will be enabled\n")) << out;
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1"));
    EXPECT_TRUE(FlashStarted());
}

// Once the controller flashes, a stop signal ends the tool at once, by the
// signal, with no further request to the controller.
TEST_F(FlobStopSignal, OnceFlashingEndsWithoutTouchingTheController)
{
    const pid_t pid = StartHeldAtTheFlashStart();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    Sim("release");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = SignalRunOutput(m_Work + "/out.txt");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << out;
    std::vector<std::string> q = Requests();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().compare(0, 12, "B8F5D97E000B"), 0) << q.back();
    EXPECT_FALSE(Has(out, "SNMP service will be enabled")) << out;
}

}  // namespace
