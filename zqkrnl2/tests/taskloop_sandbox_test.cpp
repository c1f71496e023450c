// The real zqkrnl2 as a server with a stand-in module, driven by the real
// zqclient: published states, unknown and refused requests, installation
// errors and the idle end.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CKrnl2Inter.h"
#include "ZqStateWatch.h"
#include "module_sandbox.h"
#include "sandbox_helpers.h"

using sandbox::FileText;
using sandbox::Proc;
using sandbox::RunProgram;
using sandbox::StartProgram;

namespace {

// Both files sit at fixed paths that the tests here share, so two of these tests running at once
// in the same /tmp would read each other's lines. The trace holds the server's own messages and is
// searched for the reason behind an outcome.
const char* const kTaskloopTrace = "/tmp/zqkrnl2.trc";
const char* const kTaskloopCalls = "/tmp/calls.log";

// Writes the module with its scenario and a profile, so it has to run before the server starts.
// sKeys is raw JSON members without the outer braces: "install": "0xC1800000" gives {"log":
// "/tmp/calls.log", "install": "0xC1800000"}, and an empty sKeys leaves out the comma so that the
// object stays valid.
void ModuleWithScenario(const std::string& sKeys)
{
    sandbox::ModulePut("/tmp/ext/ovk10/ovk1000.so",
                       "{\"log\": \"" + std::string(kTaskloopCalls) + "\"" + (sKeys.empty() ? "" : ", ") + sKeys + "}");
    // The second argument is the remembered extension path, left empty here.
    // NoModuleEndsAtOnceWithThree writes the profile again afterwards to preset one.
    sandbox::ProfileWrite("/tmp/ext", "");
}

// The states (with the client pid while busy) the broadcast record shows
// while the client runs and until the server leaves Busy, one entry per
// change, without the writer's in-between steps.
std::string StatesWhileRunning(Proc& client)
{
    CKrnl2Inter monitor;
    // The returned text equals no expected list of states, so a monitor that cannot open fails the
    // caller's comparison with a readable reason.
    if (!monitor.Open(IF_FORCE_CLIENT))
        return "no monitor";
    int status = 0;
    bool bEnded = false;
    // A child can be reaped only once. A second waitpid would no longer return its pid, so bEnded
    // latches the first success and status keeps the value that the exit code is taken from below.
    const auto fClientEnded = [&] {
        if (!bEnded)
            bEnded = waitpid(client.pid, &status, WNOHANG) == client.pid;
        return bEnded;
    };
    bool bTimedOut = false;
    // Watches the live fields of the broadcast record, not a copy, and asks fClientEnded whether
    // the client is gone. The 60 seconds keep a server that never leaves Busy from hanging the
    // test.
    const std::vector<zqtest::StatePid> seen =
        zqtest::StatePidWatch(monitor.m_pInfo->eKernelState, monitor.m_pInfo->pidClient, CKrnl2Inter::eZqKrnl2Busy,
                              fClientEnded, std::chrono::seconds(60), bTimedOut);
    std::string sStates;
    for (const zqtest::StatePid& step : zqtest::StatePidSteps(seen, CKrnl2Inter::eZqKrnl2Busy)) {
        std::string s = CKrnl2Inter::Type2Str(static_cast<CKrnl2Inter::E_STATE>(step.nState));
        // A pid of 0 adds nothing to the state name. The expected client's pid differs from run to
        // run, so it is replaced by a fixed word that can be compared; another process's pid is
        // printed as a number and makes the comparison fail.
        if (step.nPid != 0)
            s += step.nPid == client.pid ? "(client)" : "(" + std::to_string(step.nPid) + ")";
        sStates += (sStates.empty() ? "" : " ") + s;
    }
    if (bTimedOut)
        sStates += " (still held after 60 s)";
    // After a timeout the client may still be running. This call then blocks until it ends, so
    // status is filled before it is decoded.
    if (!bEnded)
        waitpid(client.pid, &status, 0);
    // Follows the shell's convention for a child ended by a signal: signal 9 gives 137, which
    // cannot be mistaken for the small exit codes the tests expect.
    client.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child was reaped here and not through Proc, and the system may hand its number to
    // another process, so the pid must not stay in the object.
    client.pid = -1;
    return sStates;
}

// Lets the module's installation fail with the given status and checks how the server reports it.
// pszState has to be the printed name of eState, because the state is checked twice: in the record
// by WaitServerState and as text in the client's output. The ASSERT leaves only this helper, so
// callers should do nothing after it that relies on success.
void ExpectErrorStateHeld(const char* pszInstall, CKrnl2Inter::E_STATE eState, const char* pszState)
{
    ModuleWithScenario(std::string("\"install\": \"") + pszInstall + "\"");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, eState));
    Proc client = RunProgram(sandbox::kZqclient, {"--", "-h"});
    // The server holds the state long enough for a client to see it.
    EXPECT_EQ(client.nExit, 3);
    // The three fields are empty here, whereas a ready server shows values such as 'FAKE BIOS
    // V1.0.0'.
    EXPECT_NE(client.Out().find(std::string("state=") + pszState + " bios='' system='' me=''\n"), std::string::npos)
        << client.Out();
    // The server ends by itself with 0 after holding the state, unlike the exit code 3 of
    // NoModuleEndsAtOnceWithThree.
    EXPECT_EQ(server.Wait(), 0);
    // An installation that failed must not be paired with an Uninstall call.
    EXPECT_EQ(FileText(kTaskloopCalls).find("Uninstall"), std::string::npos);
}

}  // namespace

// A request that names no job is accepted and told why nothing ran before
// its end; the server waits on for another request.
TEST(TaskLoop, UnknownRequestIsToldThatNoJobRanAndTheServerWaitsOn)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    // The client may start only after Ready is published; otherwise its state line and the first
    // watched state could show an earlier one.
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready));

    // Without counting, the job's end waits its full time: the busy state is seen.
    Proc unknown = StartProgram(sandbox::kZqclient, {"--count", "0", "--", "-ar"});
    // Busy carries the client's pid while the job is held, and the return to Ready without a pid
    // shows that the server let go of the client.
    EXPECT_EQ(StatesWhileRunning(unknown), "eZqKrnl2Ready eZqKrnl2Busy(client) eZqKrnl2Ready");
    // Shared by both requests below that name no job: -ar alone, and a line with only a folder and
    // a log file.
    const char kNoJob[] = "eError 'No job ran: the job line names no job (-at, -nvu, -arc, -ast, or -o with a package)'";
    // Each frame line gives a running number, the message type and its text. The error (type 100)
    // has to come as frame 1 and the job's end (type 113) as frame 2, since a client stops reading
    // at the end.
    EXPECT_NE(unknown.Out().find(std::string("state=eZqKrnl2Ready bios='FAKE BIOS V1.0.0' system='FAKE SYSTEM' "
                                             "me='1.0.0.0'\naccepted\nframe 1 100 ") +
                                 kNoJob + "\nframe 2 113 eJobDone \n"),
              std::string::npos)
        << unknown.Out();
    ASSERT_TRUE(server.Alive());
    Proc noJob = RunProgram(sandbox::kZqclient, {"--", "-d /tmp -lf /tmp/ev.log"});
    EXPECT_NE(noJob.Out().find(std::string("frame 1 100 ") + kNoJob + "\nframe 2 113 eJobDone"), std::string::npos)
        << noJob.Out();
    ASSERT_TRUE(server.Alive());

    // A usage request differs from an unknown one: its only frame is eJobDone, with no error
    // before it, and the server ends afterwards instead of waiting on.
    Proc usage = RunProgram(sandbox::kZqclient, {"--", "-h"});
    EXPECT_NE(usage.Out().find("accepted\nframe 1 113 eJobDone \njob done\n"), std::string::npos) << usage.Out();
    EXPECT_EQ(server.Wait(), 0);

    const std::string sCalls = FileText(kTaskloopCalls);
    // The three lines must follow each other directly, which shows that none of the three requests
    // led to a logged module call between installation and Uninstall.
    EXPECT_NE(sCalls.find("ret=0\nGetModuleInfo\nUninstall\n"), std::string::npos) << sCalls;
    // One installation serves all three requests; the module is not installed anew for each
    // client.
    EXPECT_EQ(sandbox::CountOf(sCalls, "Install "), 1);
    const std::string sTrace = FileText(kTaskloopTrace);
    EXPECT_NE(sTrace.find("Unknown client request for asynchronous mode, check options"), std::string::npos);
    EXPECT_NE(sTrace.find("Usage client request, nothing to do"), std::string::npos);
}

// A job line the server cannot read is refused at once, the refusal naming
// the word; the server waits on for another request.
TEST(TaskLoop, RefusedRequestIsAnsweredAtOnceNamingTheWord)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready));
    const struct {
        const char* pszLine;
        const char* pszRefusal;
    } cases[] = {
        {"-h -bogus", "refused 'Invalid parameters: -bogus'\n"},
        {"-h stray", "refused 'Invalid parameters: stray'\n"},
        // Switches that contradict each other, or that the job would drop.
        {"-at -arb -narb", "refused 'At least only one reboot control switch allowed: eAllowReboot eNoReboot'\n"},
        {"-at -arc", "refused 'invalid parameter combination for updating the BIOS: eArchiveConfiguration'\n"},
        {"-arc -ast -o a.nvux", "refused 'invalid action parameter combination: eActionStatus eArchiveConfiguration'\n"},
        {"-o a.bup -i", "refused 'invalid parameter combination for updating the BIOS: eInfo'\n"},
    };
    // The six bad lines go one after another to the same server, so each case also shows that the
    // refusal before it left the server able to answer.
    for (const auto& c : cases) {
        // The 5 seconds include starting the client program. They tell an immediate refusal from a
        // client that runs into a waiting time.
        const auto t0 = std::chrono::steady_clock::now();
        Proc bad = RunProgram(sandbox::kZqclient, {"--", c.pszLine});
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0) << c.pszLine;
        // Exit code 5 stands for a refused job line, apart from the 3 for an error state and the 0
        // for a finished job.
        EXPECT_EQ(bad.nExit, 5) << bad.Out();
        EXPECT_NE(bad.Out().find(c.pszRefusal), std::string::npos) << bad.Out();
    }
    EXPECT_NE(FileText(kTaskloopTrace).find("error parsing command line"), std::string::npos);

    // A valid line is still served after six refusals, and it is this request that lets the server
    // end.
    Proc good = RunProgram(sandbox::kZqclient, {"--", "-i"});
    EXPECT_EQ(good.nExit, 0) << good.Out();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(FileText(kTaskloopTrace).find("Info client request, nothing to do"), std::string::npos);
}

// A frame without a command line (types 0, 202, 203) leaves the previous
// request's job data in place; it must not serve that request a second time.
TEST(TaskLoop, FrameWithoutCommandLineServesNoRequest)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready));

    // The test process acts as the client itself, so that it can choose the message type of each
    // frame it sends.
    CKrnl2Inter client;
    ASSERT_TRUE(client.Open(IF_FORCE_CLIENT));
    ASSERT_TRUE(client.RequestFifo2Prepare());
    ASSERT_TRUE(client.ResponseFifo2Prepare(getpid()));
    client.m_jobdata.m_eJobType = eRequestAction;
    // This line names no job, so the server stays up afterwards and still holds request data that
    // a bare frame could wrongly reuse.
    client.m_jobdata.m_csCmdLine = "-ar";
    ASSERT_EQ(client.SessionRequest(10), ERROR_SUCCESS);
    // Reads through to eJobDone so that no frame is left in the response FIFO; a leftover would
    // arrive in the ReceiveJob calls below and break their expected timeout. Each message is
    // counted as read because the job's end otherwise waits its full time.
    do {
        ASSERT_EQ(client.SessionDataCheck(30), ERROR_SUCCESS);
        client.CountMessageRead();
    } while (client.m_sessiondata.m_eMsgType != eJobDone);

    const E_BFLASH_MSG aBare[] = {eShutdownKernel, eEmpty, eAccept};
    for (E_BFLASH_MSG eType : aBare) {
        SCOPED_TRACE(CBFlashMsg::ToString(eType));
        client.m_jobdata.m_eJobType = eType;
        ASSERT_EQ(client.SendJob(2), ERROR_SUCCESS);
        // Our response FIFO is still open: a replayed request would be accepted here.
        EXPECT_EQ(client.ReceiveJob(2), static_cast<uint32_t>(ERROR_TIMEOUT));
    }
    client.ResponseFifo2Cleanup();
    client.RequestFifo2Cleanup();
    EXPECT_EQ(server.Wait(), 0);
    // Only the first request may appear as served. If each of the three bare frames replayed it,
    // the count would be 4.
    EXPECT_EQ(sandbox::CountOf(FileText(kTaskloopTrace), "client requests service"), 1);
}

// No client ever connects, so Wait returns only because the server gives up waiting by itself.
TEST(TaskLoop, IdleServerEndsAndUninstalls)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("");
    Proc server = StartProgram(sandbox::kZqkrnl2, {});
    EXPECT_EQ(server.Wait(), 0);
    const std::string sCalls = FileText(kTaskloopCalls);
    EXPECT_NE(sCalls.find("GetModuleInfo\nUninstall\n"), std::string::npos) << sCalls;
}

// This installation status means unsupported hardware: no state is held for clients, and the exit
// code is 3. The profile starts with a remembered module path to show that the server clears it
// when that module turns the hardware down.
TEST(TaskLoop, NoModuleEndsAtOnceWithThree)
{
    SKIP_OUTSIDE_SANDBOX();
    ModuleWithScenario("\"install\": \"0xC1800000\"");
    // Has to follow ModuleWithScenario, which writes the profile with an empty path and would undo
    // this one.
    sandbox::ProfileWrite("/tmp/ext", "/tmp/ext/ovk10/ovk1000.so");
    EXPECT_EQ(RunProgram(sandbox::kZqkrnl2, {}).nExit, 3);
    EXPECT_EQ(sandbox::ProfileExtPath(), "");
    EXPECT_NE(FileText(kTaskloopTrace).find("Leaving kernel immediately as hardware is not supported"),
              std::string::npos);
}

TEST(TaskLoop, InstallationErrorsArePublishedAndHeld)
{
    SKIP_OUTSIDE_SANDBOX();
    ExpectErrorStateHeld("0xC1040000", CKrnl2Inter::eZqKrnl2ErrInsufficentPrivileges,
                         "eZqKrnl2ErrInsufficentPrivileges");
}

// A second status, 0xC10D0000, maps to the same published state as 0xC1040000, so a client cannot
// tell the two apart by the state.
TEST(TaskLoop, TxtEnabledIsPublishedAsInsufficientPrivileges)
{
    SKIP_OUTSIDE_SANDBOX();
    ExpectErrorStateHeld("0xC10D0000", CKrnl2Inter::eZqKrnl2ErrInsufficentPrivileges,
                         "eZqKrnl2ErrInsufficentPrivileges");
}

TEST(TaskLoop, InvalidDirectoryIsPublishedAndHeld)
{
    SKIP_OUTSIDE_SANDBOX();
    ExpectErrorStateHeld("0xC1060000", CKrnl2Inter::eZqKrnl2ErrInvalidDirectory, "eZqKrnl2ErrInvalidDirectory");
}

// 0xC1810000 is close to the 0xC1800000 of the missing hardware but is handled differently: this
// one is published, held for a client and ends with 0.
TEST(TaskLoop, UnsupportedOperatingSystemIsPublishedAndHeld)
{
    SKIP_OUTSIDE_SANDBOX();
    ExpectErrorStateHeld("0xC1810000", CKrnl2Inter::eZqKrnl2ErrOperatingSystemNotSupported,
                         "eZqKrnl2ErrOperatingSystemNotSupported");
}
