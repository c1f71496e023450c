// The ways out of the server role with the stand-in module, each met by front
// ends in its last moments: a job request already in the request FIFO is
// answered at once with a refusal (with the reason where there is one), and a
// front end waiting for the server stops as soon as the broadcast record no
// longer offers it. Never a front end left to wait out its time.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ZqJobRequest.h"
#include "module_sandbox.h"
#include "sandbox_helpers.h"

namespace serverend {

using sandbox::Proc;
using sandbox::StartProgram;
using Clock = std::chrono::steady_clock;

void ModuleWithScenario(const std::string& sKeys)
{
    sandbox::ModulePut("/tmp/ext/ovk10/ovk1000.so", "{" + sKeys + "}");
    sandbox::ProfileWrite("/tmp/ext", "");
}

// The broadcast record's state once it differs from eFrom; eFrom after 10 s.
CKrnl2Inter::E_STATE StateAfter(CKrnl2Inter& monitor, CKrnl2Inter::E_STATE eFrom)
{
    for (int i = 0; i < 1000 && monitor.m_pInfo->eKernelState == eFrom; ++i)
        usleep(10 * 1000);
    return static_cast<CKrnl2Inter::E_STATE>(monitor.m_pInfo->eKernelState);
}

TEST(ServerEnd, HeldInstallErrorRefusesEveryRequestAtOnceWithItsReason)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("\"install\": \"0xC10D0000\"");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2ErrInsufficentPrivileges)) << server.Out();
    // A front end that sends its job although the server shows the error.
    zqtest::JobRequest early;
    ASSERT_TRUE(early.Send(server.pid, "-h"));
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ("eShutdownKernel 'Insufficient privileges'", early.Answer(5));
    EXPECT_LT(zqtest::SecondsSince(t0), 2.0);
    EXPECT_EQ(0, server.Wait()) << server.Out();
}

TEST(ServerEnd, SignalThatEndsTheServerLeavesNoFrontEndWaiting)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready)) << server.Out();
    CKrnl2Inter monitor;
    ASSERT_TRUE(monitor.Open(IF_FORCE_CLIENT));
    // Without counting, the end of this unknown job waits two seconds: the
    // server is busy and reads no request meanwhile.
    Proc busy = StartProgram(sandbox::kZqclient, {"--count", "0", "--", "-ar"});
    ASSERT_EQ(CKrnl2Inter::eZqKrnl2Busy, StateAfter(monitor, CKrnl2Inter::eZqKrnl2Ready)) << busy.Out();
    zqtest::JobRequest early;
    ASSERT_TRUE(early.Send(server.pid, "-h"));
    Proc waiting = StartProgram(sandbox::kZqclient, {"--", "-h"});
    usleep(300 * 1000);
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(0, kill(server.pid, SIGHUP));
    EXPECT_EQ(128 + SIGHUP, server.Wait()) << "the signal still ends the server\n" << server.Out();
    EXPECT_EQ(CKrnl2Inter::eZqKrnl2Invalid, monitor.m_pInfo->eKernelState);
    EXPECT_EQ("eShutdownKernel", early.Answer(5));
    EXPECT_EQ(5, waiting.Wait()) << waiting.Out();
    EXPECT_EQ(std::string::npos, waiting.Out().find("1460")) << waiting.Out();
    EXPECT_NE(std::string::npos, waiting.Out().find("server state=eZqKrnl2Invalid")) << waiting.Out();
    busy.Wait();
    EXPECT_LT(zqtest::SecondsSince(t0), 4.0) << busy.Out() << waiting.Out();
}

// An ending signal that comes at the instant the server gives its starter's
// actions back, after the end of its role: it still ends the server as the
// signal asks.
TEST(ServerEnd, SignalAsTheStartersActionsComeBackStillEndsTheServer)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    zqtest::ProgramOptions o;
    o.env = {"LD_PRELOAD=" ZQ_SIGNAL_WINDOW_SHIM};
    const pid_t pid = zqtest::ProgramStart({sandbox::kZqkrnl2}, o);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
    // The idle end of the role, then the starter's actions.
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP)
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "other end");
}

}  // namespace serverend
