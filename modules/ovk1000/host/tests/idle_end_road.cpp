// The server's idle end with the real module: a front end that comes in the
// server's last moments is served or refused at once, never left waiting for
// an answer that no one sends. The driver control stand-in makes the module's
// uninstall take a second and marks its start.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "CIpcFifo.h"
#include "CKrnl2Inter.h"
#include "bios_road.h"

namespace {

using road::BiosRoad;
using Clock = std::chrono::steady_clock;

const char kUninstalling[] = "/tmp/uninstalling";

class IdleEnd : public BiosRoad {
protected:
    void SetUp() override
    {
        BiosRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        road::FirmwareOfTheBoard(sim, image, "01020303050607");
        sim.Set("flashinfo.38 0101,0200,0300");
        unlink(kUninstalling);
        ASSERT_TRUE(zqtest::WriteFile(road::kScript, std::string("#!/bin/sh\necho \"$*\" >> \"$0.log\"\n"
                                                                 "if [ \"$1\" = stop ]; then touch ") +
                                                         kUninstalling + "; sleep 1; fi\nexit 0\n"));
        ASSERT_EQ(0, chmod(road::kScript, 0700));
    }

    // The server's broadcast record once it is ready; false when it never is.
    static bool ReadyWait(CKrnl2Inter& monitor, pid_t pidServer)
    {
        for (int i = 0; i < 300; ++i) {
            if (CIpcFifo::IsRootFifo(CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST]) &&
                monitor.Open(IF_FORCE_CLIENT) && monitor.m_Connect.m_Access.pidServer == pidServer) {
                for (int j = 0; j < 300; ++j) {
                    if (monitor.m_pInfo->eKernelState == CKrnl2Inter::eZqKrnl2Ready)
                        return true;
                    usleep(10 * 1000);
                }
            }
            usleep(20 * 1000);
        }
        return false;
    }

    static bool UninstallWait()
    {
        for (int i = 0; i < 2000 && access(kUninstalling, F_OK) != 0; ++i)
            usleep(10 * 1000);
        return access(kUninstalling, F_OK) == 0;
    }

    // zqclient with a short job; its output, exit code and seconds taken.
    static std::string Client(int& nExit, double& dSeconds)
    {
        const Clock::time_point t0 = Clock::now();
        road::Proc client = road::Start(road::Zqclient(), {"--", "--actionstatus"});
        nExit = client.Wait();
        dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return client.Out();
    }

    static bool Refused(int nExit, const std::string& sOut)
    {
        return (nExit == 3 && sOut.find("state=eZqKrnl2Invalid") != std::string::npos) ||
               (nExit == 5 && sOut.find("request failed: 31 ") != std::string::npos);
    }
};

TEST_F(IdleEnd, FrontEndsThatMeetTheUninstallAreRefusedAtOnce)
{
    road::Proc server = road::Start(road::Zqkrnl2(), {});
    CKrnl2Inter early;
    ASSERT_TRUE(ReadyWait(early, server.pid)) << server.Out();
    // This front end saw the server ready and sends its job frame only now.
    ASSERT_TRUE(early.RequestFifo2Prepare());
    ASSERT_TRUE(early.ResponseFifo2Prepare(getpid()));
    ASSERT_TRUE(UninstallWait()) << server.Out();
    EXPECT_NE(CKrnl2Inter::eZqKrnl2Ready, early.m_pInfo->eKernelState) << "the server no longer offers itself";
    early.m_jobdata.m_eJobType = eRequestAction;
    early.m_jobdata.m_csCmdLine = "--actionstatus";
    early.m_jobdata.m_pidClient = getpid();
    ASSERT_EQ(static_cast<uint32_t>(ERROR_SUCCESS), early.SendJob(2));

    int nExit = -1;
    double dSeconds = 0;
    const std::string sOut = Client(nExit, dSeconds);
    EXPECT_EQ(3, nExit) << sOut;
    EXPECT_NE(std::string::npos, sOut.find("state=eZqKrnl2Invalid")) << sOut;
    EXPECT_LT(dSeconds, 3.0) << sOut;

    // The frame already sent is answered, and not with an accept.
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SUCCESS), early.ReceiveJob(5));
    EXPECT_EQ(eShutdownKernel, early.m_jobdata.m_eJobType) << CBFlashMsg::ToString(early.m_jobdata.m_eJobType);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0);
    early.ResponseFifo2Cleanup();
    early.RequestFifo2Cleanup();
    EXPECT_EQ(0, server.Wait()) << server.Out();
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kServerTrace).find("no more jobs taken, request refused"));
}

TEST_F(IdleEnd, FrontEndInTheLastMomentsIsServedOrRefusedAtOnce)
{
    // The loop ends between nine and about eleven seconds after it is ready.
    for (const double dAfter : {10.0, 10.15, 10.3}) {
        SCOPED_TRACE(dAfter);
        unlink(kUninstalling);
        road::Proc server = road::Start(road::Zqkrnl2(), {});
        CKrnl2Inter monitor;
        ASSERT_TRUE(ReadyWait(monitor, server.pid)) << server.Out();
        std::this_thread::sleep_until(Clock::now() + std::chrono::duration<double>(dAfter));
        int nExit = -1;
        double dSeconds = 0;
        const std::string sOut = Client(nExit, dSeconds);
        EXPECT_TRUE(nExit == 0 || Refused(nExit, sOut)) << sOut;
        EXPECT_LT(dSeconds, 4.0) << sOut;
        EXPECT_EQ(std::string::npos, sOut.find("1460")) << sOut;
        EXPECT_EQ(0, server.Wait()) << server.Out();
    }
}

}  // namespace
