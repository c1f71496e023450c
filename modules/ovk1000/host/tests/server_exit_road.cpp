// The server's ways out with the real module, each met by front ends in its
// last moments: an install that fails (here: no firmware to talk to) and the
// end after an update that leaves a reboot. A job request already sent is
// refused at once, after the failed install with the module's reason; a
// front end waiting for the server stops as soon as it no longer offers
// itself. No front end waits out its time.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZqJobRequest.h"
#include "bios_road.h"

namespace serverexit {

using road::BiosRoad;
using Clock = std::chrono::steady_clock;

const char kMarker[] = "/tmp/vahcontrol_started";
const char kRebootLine[] = "The system is going down because the system BIOS was flashed";

class ServerExit : public BiosRoad {
protected:
    // The driver control stand-in takes a second to start the drivers and
    // marks that the module's install has begun.
    void SlowDriverStart()
    {
        unlink(kMarker);
        ASSERT_TRUE(zqtest::WriteFile(road::kScript, std::string("#!/bin/sh\necho \"$*\" >> \"$0.log\"\n"
                                                                 "if [ \"$1\" = start ]; then touch ") +
                                                         kMarker + "; sleep 1; fi\nexit 0\n"));
        ASSERT_EQ(0, chmod(road::kScript, 0700));
    }
    static bool MarkerWait()
    {
        for (int i = 0; i < 2000 && access(kMarker, F_OK) != 0; ++i)
            usleep(10 * 1000);
        return access(kMarker, F_OK) == 0;
    }
};

TEST_F(ServerExit, FailedInstallRefusesTheFrontEndsOfItsLastMomentsWithTheReason)
{
    SlowDriverStart();
    // No simulated firmware behind the device node: the install fails.
    const char* pszSocket = getenv("ZQ_FWSIM_SOCKET");
    const std::string sSocket = pszSocket != nullptr ? pszSocket : "";
    unsetenv("ZQ_FWSIM_SOCKET");
    road::Proc server = road::Start(road::Zqkrnl2(), {});
    const bool fInstalling = MarkerWait();
    zqtest::JobRequest early;
    const bool fSent = fInstalling && early.Send(server.pid, "-at -arb -d /tmp/upd");
    road::Proc waiting = road::Start(road::Zqclient(), {"--", "-at -arb -d /tmp/upd"});
    if (!sSocket.empty())
        setenv("ZQ_FWSIM_SOCKET", sSocket.c_str(), 1);
    ASSERT_TRUE(fInstalling) << server.Out();
    ASSERT_TRUE(fSent);
    EXPECT_EQ(3, server.Wait()) << server.Out();
    const Clock::time_point tEnd = Clock::now();
    const std::string sAnswer = early.Answer(5);
    EXPECT_EQ(0u, sAnswer.find("eShutdownKernel '")) << sAnswer;
    EXPECT_NE(std::string::npos, sAnswer.find("Accessor TYXO not found")) << sAnswer;
    const int nExit = waiting.Wait();
    EXPECT_LT(zqtest::SecondsSince(tEnd), 2.0) << waiting.Out();
    const std::string sOut = waiting.Out();
    EXPECT_TRUE(nExit == 3 || nExit == 5) << sOut;
    EXPECT_NE(std::string::npos, sOut.find("eZqKrnl2ErrNoHardwareModuleFound")) << sOut;
    EXPECT_EQ(std::string::npos, sOut.find("1460")) << sOut;
    EXPECT_EQ(std::string::npos, sOut.find("accepted")) << sOut;
}

// Waits until server offers itself as ready, monitor attached to it.
bool ServerReady(const road::Proc& server, CKrnl2Inter& monitor)
{
    for (int i = 0; i < 600; ++i) {
        if (CIpcFifo::IsRootFifo(CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST]) &&
            monitor.Open(IF_FORCE_CLIENT) && monitor.m_Connect.m_Access.pidServer == server.pid &&
            monitor.m_pInfo->eKernelState == CKrnl2Inter::eZqKrnl2Ready)
            return true;
        usleep(20 * 1000);
    }
    return false;
}

TEST_F(ServerExit, EndAfterAnUpdateWithRebootLeavesNoFrontEndWaiting)
{
    road::FirmwareOfTheBoard(sim, image, "01020303050607");
    sim.Set("flashinfo.38 0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    road::Proc server = road::Start(road::Zqkrnl2(), {});
    CKrnl2Inter monitor;
    ASSERT_TRUE(ServerReady(server, monitor)) << server.Out();
    road::Proc job = road::Start(road::Zqclient(), {"--", std::string("-at -arb -d ") + road::kUpd});
    for (int i = 0; i < 1000 && monitor.m_pInfo->eKernelState != CKrnl2Inter::eZqKrnl2Busy; ++i)
        usleep(10 * 1000);
    ASSERT_EQ(CKrnl2Inter::eZqKrnl2Busy, monitor.m_pInfo->eKernelState) << job.Out();
    // Both come while the update runs; the server ends after it, a reboot pending.
    zqtest::JobRequest early;
    ASSERT_TRUE(early.Send(server.pid, "--actionstatus"));
    road::Proc waiting = road::Start(road::Zqclient(), {"--", "--actionstatus"});
    EXPECT_EQ(0, server.Wait()) << server.Out();
    const Clock::time_point tEnd = Clock::now();
    EXPECT_EQ(0, job.Wait()) << job.Out();
    EXPECT_NE(std::string::npos, job.Out().find("eWarning 'Rebooting system...'")) << job.Out();
    EXPECT_EQ("eShutdownKernel", early.Answer(5));
    EXPECT_EQ(CKrnl2Inter::eZqKrnl2Invalid, monitor.m_pInfo->eKernelState);
    const int nExit = waiting.Wait();
    EXPECT_LT(zqtest::SecondsSince(tEnd), 2.0) << waiting.Out();
    EXPECT_TRUE(nExit == 3 || nExit == 5) << waiting.Out();
    EXPECT_EQ(std::string::npos, waiting.Out().find("1460")) << waiting.Out();
    EXPECT_EQ(image, Flash());
}

// How an administrator's shell or tool starts the server.
enum StartForm { ePlain, eHupIgnored, eHupBlocked };

const char* FormName(StartForm e)
{
    return e == ePlain ? "plain" : e == eHupIgnored ? "trap '' HUP" : "SIGHUP blocked";
}

// The server as a plain start, under a shell's "trap '' HUP" (as nohup
// does), or from a spawn helper that blocks SIGHUP.
road::Proc StartServer(StartForm eForm)
{
    if (eForm == eHupIgnored)
        return road::Start("/bin/sh", {"-c", "trap '' HUP; exec " + road::Zqkrnl2()});
    if (eForm == ePlain)
        return road::Start(road::Zqkrnl2(), {});
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old);
    road::Proc p = road::Start(road::Zqkrnl2(), {});
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return p;
}

// The exit a signal leads to in each start form: one the starter ignores or
// blocks changes nothing, any other ends the server as its default action.
int ExitAfter(StartForm eForm, int iSig) { return iSig == SIGHUP && eForm != ePlain ? 0 : 128 + iSig; }

class ServerSignal : public ServerExit {
protected:
    // The server of the start form, ready, and a monitor attached to it.
    road::Proc ReadyServer(StartForm eForm, CKrnl2Inter& monitor)
    {
        road::Proc server = StartServer(eForm);
        EXPECT_TRUE(ServerReady(server, monitor)) << server.Out();
        return server;
    }
    // Update steps of the firmware (function 3) so far: after the first it writes blocks.
    int UpdateSteps()
    {
        int n = 0;
        for (const zqtest::FwLogRecord& r : sim.Requests())
            n += r.Category() == 8 && r.Function() == 3;
        return n;
    }
};

// One start form per test, each with three flashes.
class ServerSignalDuringFlash : public ServerSignal, public ::testing::WithParamInterface<StartForm> {};

TEST_P(ServerSignalDuringFlash, EndingSignalWaitsForTheJobsEnd)
{
    const StartForm eForm = GetParam();
    const int aiSignals[] = {SIGHUP, SIGQUIT, SIGUSR1};
    road::FirmwareOfTheBoard(sim, image, "01020303050607");
    sim.Set("flashinfo.38 0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    const Bytes before = Flash();
    for (int iSig : aiSignals) {
        SCOPED_TRACE(std::string(FormName(eForm)) + ", " + strsignal(iSig));
        // The flash as before the first case, the log empty.
        ASSERT_TRUE(zqtest::WriteFile(sim.StateDir() + "/flash.bin", before));
        sim.Clear();
        // Each progress state answered a few more times: the blocks take a while.
        sim.Set("flash.stall 3");
        ASSERT_NE(image, Flash());
        const int nReboots = zqtest::CountOf(road::ShutdownLog(), kRebootLine);
        CKrnl2Inter monitor;
        road::Proc server = ReadyServer(eForm, monitor);
        road::Proc job = road::Start(road::Zqclient(), {"--", std::string("-at -arb -d ") + road::kUpd});
        for (int i = 0; i < 3000 && UpdateSteps() < 3; ++i)
            usleep(10 * 1000);
        ASSERT_GE(UpdateSteps(), 3) << "no block update seen: " << server.Out() << job.Out();
        ASSERT_EQ(0, kill(server.pid, iSig));
        road::Proc waiting = road::Start(road::Zqclient(), {"--", "--actionstatus"});
        EXPECT_EQ(ExitAfter(eForm, iSig), server.Wait()) << server.Out();
        const Clock::time_point tEnd = Clock::now();
        EXPECT_EQ(0, job.Wait()) << job.Out();
        EXPECT_NE(std::string::npos, job.Out().find("eJobDone")) << job.Out();
        EXPECT_EQ(image, Flash());
        // The reboot decision was made before the server ended (the log is
        // shared with the other tests of the sandbox's run).
        EXPECT_LT(nReboots, zqtest::CountOf(road::ShutdownLog(), kRebootLine)) << road::ShutdownLog();
        const int nExit = waiting.Wait();
        EXPECT_LT(zqtest::SecondsSince(tEnd), 2.0) << waiting.Out();
        EXPECT_TRUE(nExit == 2 || nExit == 3 || nExit == 5) << waiting.Out();
        EXPECT_EQ(std::string::npos, waiting.Out().find("1460")) << waiting.Out();
    }
}

INSTANTIATE_TEST_SUITE_P(StartForms, ServerSignalDuringFlash, ::testing::Values(ePlain, eHupIgnored, eHupBlocked),
                         [](const ::testing::TestParamInfo<StartForm>& info) {
                             return std::string(info.param == ePlain        ? "Plain"
                                                : info.param == eHupIgnored ? "HupIgnored"
                                                                            : "HupBlocked");
                         });

TEST_F(ServerSignal, HangupWhileReadyEndsTheServerAtOnceUnlessItsStarterIgnoresOrBlocksIt)
{
    road::FirmwareOfTheBoard(sim, image, "01020303050607");
    for (StartForm eForm : {ePlain, eHupIgnored, eHupBlocked}) {
        SCOPED_TRACE(FormName(eForm));
        CKrnl2Inter monitor;
        road::Proc server = ReadyServer(eForm, monitor);
        const Clock::time_point t0 = Clock::now();
        ASSERT_EQ(0, kill(server.pid, SIGHUP));
        if (eForm == ePlain) {
            EXPECT_EQ(128 + SIGHUP, server.Wait()) << server.Out();
            EXPECT_LT(zqtest::SecondsSince(t0), 2.0);
            // The sync FIFO it leaves holds no server: a front end stops at once.
            road::Proc late = road::Start(road::Zqclient(), {"--", "--actionstatus"});
            const Clock::time_point tLate = Clock::now();
            const int nExit = late.Wait();
            EXPECT_LT(zqtest::SecondsSince(tLate), 2.0) << late.Out();
            EXPECT_TRUE(nExit == 2 || nExit == 3 || nExit == 5) << late.Out();
            continue;
        }
        // The server lives on and takes a job (sent from here: the idle end is near).
        zqtest::JobRequest job;
        ASSERT_TRUE(job.Send(server.pid, "-h"));
        EXPECT_EQ("eAccept", job.Answer(5)) << server.Out();
        EXPECT_EQ(0, server.Wait()) << server.Out();
    }
}

}  // namespace serverexit
