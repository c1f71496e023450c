// The server's ways out with the real module, each met by front ends in its
// last moments: an install that fails (here: no firmware to talk to) and the
// end after an update that leaves a reboot. A job request already sent is
// refused at once, after the failed install with the module's reason; a
// front end waiting for the server stops as soon as it no longer offers
// itself. No front end waits out its time.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ZqJobRequest.h"
#include "bios_road.h"

namespace serverexit {

using road::BiosRoad;
using Clock = std::chrono::steady_clock;

const char kMarker[] = "/tmp/vahcontrol_started";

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

TEST_F(ServerExit, EndAfterAnUpdateWithRebootLeavesNoFrontEndWaiting)
{
    road::FirmwareOfTheBoard(sim, image, "01020303050607");
    sim.Set("flashinfo.38 0101,0200,0300");
    BiosPackage("D3A1_new.bup", image);
    road::Proc server = road::Start(road::Zqkrnl2(), {});
    CKrnl2Inter monitor;
    bool fReady = false;
    for (int i = 0; i < 600 && !fReady; ++i) {
        fReady = CIpcFifo::IsRootFifo(CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST]) &&
                 monitor.Open(IF_FORCE_CLIENT) && monitor.m_Connect.m_Access.pidServer == server.pid &&
                 monitor.m_pInfo->eKernelState == CKrnl2Inter::eZqKrnl2Ready;
        if (!fReady)
            usleep(20 * 1000);
    }
    ASSERT_TRUE(fReady) << server.Out();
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

}  // namespace serverexit
