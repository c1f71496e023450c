// The session layer inside zqsandbox: a minimal server loop of this test
// (standing in for the task loop) against the real zqclient, and the server
// side's start-up order, counters and broadcast texts in-process.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CKrnl2Inter.h"
#include "sandbox_helpers.h"

using sandbox::Proc;
using sandbox::RunProgram;
using sandbox::StartProgram;

namespace {

// Opening with O_RDWR does not wait for a peer on Linux, and FIONREAD counts the bytes without
// taking them out, so the check leaves the fifo as it was. A failed open or ioctl leaves n at -1,
// which no expected count matches.
int BytesBuffered(const char* pszFifo)
{
    const int fd = open(pszFifo, O_RDWR | O_NONBLOCK);
    int n = -1;
    if (fd != -1) {
        ioctl(fd, FIONREAD, &n);
        close(fd);
    }
    return n;
}

// Leaves out ReadyToUse and the Ready state on purpose of its callers: the tests choose for
// themselves which state a client meets. An object that opens as a client instead of the server
// counts as a failure.
bool ServerUp(CKrnl2Inter& srv)
{
    if (!srv.Open(IF_FREE) || srv.TypeGet() != IF_SERVER)
        return false;
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Init);
    srv.BroadcastTextsClear();
    return srv.RequestFifo2Prepare() != FALSE;
}

// The stand-in server: takes one request, accepts it, sends nFrames info
// messages with an acknowledgement wait of 10 tenths each and the job's end
// with 20 tenths. Reports one line per wait: its result and the client's
// read count when the wait ended.
std::string StandInServe(int nFrames)
{
    CKrnl2Inter srv;
    if (!ServerUp(srv))
        return "server not up";
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
    srv.ReadyToUse();
    int nPolls = 0;
    // Gives up at the 301st failed poll. Without a limit the child would never end, and the parent
    // would hang in Reap.
    while (srv.Connect(1) != ERROR_SUCCESS)
        if (++nPolls > 300)
            return "no request";
    std::string sReport = "request '" + std::string(srv.m_jobdata.m_csCmdLine) + "'\n";
    // The client's pid is known only from the request, so its fifo can be prepared no earlier, and
    // it has to exist before AcceptSend.
    if (!srv.ResponseFifo2Prepare(srv.m_jobdata.m_pidClient))
        return sReport + "response fifo\n";
    // The record shows Busy and the client before the acceptance goes out.
    // BusyServerAndReleasedSession accepts a client without these two steps, and that client
    // reports a closed session.
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Busy);
    srv.ClientSet(srv.m_jobdata.m_pidClient);
    srv.AcceptSend(50);
    // The loop runs nFrames + 1 times, the last round for the job's end: with nFrames 3 there are
    // four sends and four waits.
    for (int i = 0; i <= nFrames; ++i) {
        // Counted ahead of the write, so the sent count already covers the frame when the client
        // reads it. ResponseAckWait compares against this count; with nothing counted it would
        // report success without any acknowledgement.
        srv.CountMessageSent();
        // The same object carries every frame, so it is emptied first; the job's end is expected
        // at the client without a text.
        srv.m_sessiondata.ResetContent();
        if (i < nFrames) {
            srv.m_sessiondata.m_eMsgType = eInfo;
            srv.m_sessiondata.PushBack(("message " + std::to_string(i + 1)).c_str());
        } else {
            srv.m_sessiondata.m_eMsgType = eJobDone;
        }
        const uint32_t dwSend = srv.m_sessiondata.ToFifo(srv.m_ResponseFifo);
        const uint32_t dwAck = srv.ResponseAckWait(i < nFrames ? 10 : 20);
        // nMsgRead is read from the shared counters after the wait has returned, so the line shows
        // what the client had counted by then.
        sReport += "send " + std::to_string(dwSend) + " ack " + std::to_string(dwAck) + " read " +
                   std::to_string(srv.m_pSessionCtrl->nMsgRead) + "\n";
    }
    srv.ResponseFifo2Cleanup();
    srv.ClientClear();
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
    srv.RequestFifo2Cleanup();
    return sReport;
}

// Runs fn in a child process; its text comes back through a file.
template <typename Fn>
pid_t Fork(Fn fn, const std::string& sReportFile)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The report is written only after fn has returned. The parent therefore has to call Reap
        // before it reads the file.
        const std::string s = fn();
        FILE* f = fopen(sReportFile.c_str(), "w");
        if (f != nullptr) {
            fputs(s.c_str(), f);
            fclose(f);
        }
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // process, which would otherwise run or be printed twice. The report itself is already on
        // disk through fclose.
        _exit(0);
    }
    return pid;
}

void Reap(pid_t pid) { waitpid(pid, nullptr, 0); }

}  // namespace

TEST(Session, ServerPublishesOnlyWhenEverythingExists)
{
    SKIP_OUTSIDE_SANDBOX();
    CKrnl2Inter srv;
    ASSERT_TRUE(srv.Open(IF_FREE));
    ASSERT_EQ(srv.TypeGet(), IF_SERVER);
    const char* pszSync = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_SYNC];
    // Open alone leaves the sync fifo empty although the counters already exist, as the next check
    // shows. Preparing the request fifo and ReadyToUse then add 8 bytes each.
    EXPECT_EQ(BytesBuffered(pszSync), 0);
    EXPECT_EQ(srv.m_pInfo->idSessionMem, srv.m_SessionMem.HandleGet());

    ASSERT_TRUE(srv.RequestFifo2Prepare());
    EXPECT_EQ(BytesBuffered(pszSync), 8);
    srv.ReadyToUse();
    EXPECT_EQ(BytesBuffered(pszSync), 16);

    // A client finds the counters the server made, and writes the record back.
    CKrnl2Inter client;
    // IF_FORCE_CLIENT makes a second object in this same process act as client, which is why the
    // server's pid equals getpid() below.
    ASSERT_TRUE(client.Open(IF_FORCE_CLIENT));
    EXPECT_EQ(client.m_Connect.m_Access.pidServer, getpid());
    EXPECT_EQ(client.m_pInfo->idSessionMem, srv.m_SessionMem.HandleGet());
    // Still 16 bytes after a client has opened, so the next client finds the same content.
    EXPECT_EQ(BytesBuffered(pszSync), 16);
    // The return value 0 means success. The count itself shows up through the server object, which
    // proves that both look at the same memory.
    ASSERT_EQ(client.CountMessageRead(), 0u);
    EXPECT_EQ(srv.m_pSessionCtrl->nMsgRead, 1u);
}

TEST(Session, ServerSideWaitsAndTexts)
{
    SKIP_OUTSIDE_SANDBOX();
    CKrnl2Inter srv;
    ASSERT_TRUE(ServerUp(srv));
    // No request is waiting in the three calls, so the result depends on the published state: 31
    // in Init, 232 in Ready and 1460 in Busy.
    EXPECT_EQ(srv.Connect(0), 31u);
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
    EXPECT_EQ(srv.Connect(1), 232u);
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Busy);
    EXPECT_EQ(srv.Connect(2), 1460u);

    // A wait of 0 just compares the counters: equal gives 0, one sent but unread message gives
    // 1460, and the reset makes them equal again.
    EXPECT_EQ(srv.ResponseAckWait(0), 0u);
    ASSERT_EQ(srv.CountMessageSent(), 0u);
    EXPECT_EQ(srv.ResponseAckWait(0), 1460u);
    EXPECT_EQ(srv.CountersMessagesSentAndReadReset(), 0u);
    EXPECT_EQ(srv.ResponseAckWait(0), 0u);
    // An object that was never opened has no shared counters; both calls must return an error
    // instead of touching them.
    CKrnl2Inter unopened;
    EXPECT_EQ(unopened.ResponseAckWait(5), 6u);
    EXPECT_EQ(unopened.CountMessageSent(), 6u);
    EXPECT_STREQ(CKrnl2Inter::Type2Str(static_cast<CKrnl2Inter::E_STATE>(7)), "<invalid=7>");

    const CKrnl2Inter::BROADCASTINFO* pInfo = srv.m_pInfo;
    // The texts lie one behind the other from offset 52, each with its terminating zero: "R1.2.3"
    // takes 7 bytes, giving 59, and "D3598" takes 6, giving 65.
    srv.BroadcastTextsSet("R1.2.3", "D3598", "ME 16");
    EXPECT_EQ(pInfo->ulOfsBiosVersion, 52u);
    EXPECT_EQ(pInfo->ulOfsSystemInfo, 59u);
    EXPECT_EQ(pInfo->ulOfsMeFirmwareVersion, 65u);
    EXPECT_STREQ(CKrnl2Inter::BroadcastTextGet(pInfo, pInfo->ulOfsMeFirmwareVersion), "ME 16");

    // Texts that overflow are cut at the record's end; no offset leaves it.
    const std::string sLong(3000, 'B');
    // 2051 of the 3000 characters fit, from 52 up to 2102, with the terminating zero at 2103. The
    // two later texts find no room and both point at that zero, so they read as empty.
    srv.BroadcastTextsSet(sLong.c_str(), "D3598", "ME 16");
    EXPECT_EQ(pInfo->ulOfsBiosVersion, 52u);
    EXPECT_EQ(pInfo->ulOfsSystemInfo, 2103u);
    EXPECT_EQ(pInfo->ulOfsMeFirmwareVersion, 2103u);
    EXPECT_EQ(std::string(CKrnl2Inter::BroadcastTextGet(pInfo, 52)), std::string(2103 - 52, 'B'));
    EXPECT_STREQ(CKrnl2Inter::BroadcastTextGet(pInfo, pInfo->ulOfsSystemInfo), "");
    // An offset outside the record also gives an empty text, so a reader need not check it first.
    EXPECT_STREQ(CKrnl2Inter::BroadcastTextGet(pInfo, 5000), "");

    srv.BroadcastTextsClear();
    EXPECT_EQ(pInfo->szText[0], 0);
    EXPECT_EQ(pInfo->ulOfsMeFirmwareVersion, 52u);
    srv.RequestFifo2Cleanup();
}

TEST(Session, PacedFramesWaitForTheClientsCount)
{
    SKIP_OUTSIDE_SANDBOX();
    const pid_t pid = Fork([] { return StandInServe(3); }, "/tmp/standin.txt");
    // The client starts only when the forked server shows Ready; otherwise it might find no server
    // at all.
    ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
    Proc client = RunProgram(sandbox::kZqclient, {"--", "-h"});
    Reap(pid);
    EXPECT_EQ(client.nExit, 0);
    EXPECT_NE(client.Out().find("accepted\n"
                                "frame 1 102 eInfo 'message 1'\n"
                                "frame 2 102 eInfo 'message 2'\n"
                                "frame 3 102 eInfo 'message 3'\n"
                                "frame 4 113 eJobDone \n"
                                "job done\n"),
              std::string::npos)
        << client.Out();
    // Each wait ended only once the client had counted that very frame.
    EXPECT_EQ(sandbox::FileText("/tmp/standin.txt"),
              "request '-h'\n"
              "send 0 ack 0 read 1\n"
              "send 0 ack 0 read 2\n"
              "send 0 ack 0 read 3\n"
              "send 0 ack 0 read 4\n");
}

TEST(Session, ClientThatStopsCountingLetsEveryLaterWaitTimeOut)
{
    SKIP_OUTSIDE_SANDBOX();
    const pid_t pid = Fork([] { return StandInServe(3); }, "/tmp/standin.txt");
    ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
    // The client counts the first frame and no more. From the second frame on, the sent count
    // stays ahead of a read count of 1, so the remaining waits run their full 10, 10 and 20
    // tenths, about four seconds together.
    Proc client = RunProgram(sandbox::kZqclient, {"--count", "1", "--", "-h"});
    Reap(pid);
    // The frames still arrive; only the server's waits fail.
    EXPECT_NE(client.Out().find("frame 3 102 eInfo 'message 3'\n"), std::string::npos) << client.Out();
    EXPECT_EQ(sandbox::FileText("/tmp/standin.txt"),
              "request '-h'\n"
              "send 0 ack 0 read 1\n"
              "send 0 ack 1460 read 1\n"
              "send 0 ack 1460 read 1\n"
              "send 0 ack 1460 read 1\n");
}

TEST(Session, BusyServerAndReleasedSession)
{
    SKIP_OUTSIDE_SANDBOX();
    CKrnl2Inter srv;
    ASSERT_TRUE(ServerUp(srv));
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Busy);
    // Written straight into the record: a Busy server with some other client is all that the front
    // end needs to see to be kept waiting.
    srv.m_pInfo->pidClient = 4242;
    srv.ReadyToUse();
    Proc busy = RunProgram(sandbox::kZqclient, {"--request-timeout", "3", "--", "-h"});
    EXPECT_EQ(busy.nExit, 5);
    EXPECT_NE(busy.Out().find("request failed: 1460 ERROR_TIMEOUT\n"), std::string::npos) << busy.Out();
    EXPECT_NE(sandbox::FileText("/tmp/zqclient.trc").find("kernel is locked by a process"), std::string::npos);

    // A session that the server releases without a job's end: the client
    // learns it through the broadcast record.
    srv.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
    srv.ClientClear();
    // Started without waiting for its end, because this test process plays the server and has to
    // answer while the client runs.
    Proc client = StartProgram(sandbox::kZqclient, {"--frame-timeout", "5", "--", "-h"});
    int nPolls = 0;
    while (srv.Connect(1) != ERROR_SUCCESS)
        ASSERT_LT(++nPolls, 300);
    ASSERT_TRUE(srv.ResponseFifo2Prepare(srv.m_jobdata.m_pidClient));
    // The acceptance is sent by hand while the record still says Ready and names no client. To the
    // client this looks like a session already released.
    srv.m_jobdata.m_eJobType = eAccept;
    ASSERT_EQ(srv.SendJob(5), 0u);
    EXPECT_EQ(client.Wait(), 6);
    EXPECT_NE(client.Out().find("accepted\nsession closed\n"), std::string::npos) << client.Out();
    srv.ResponseFifo2Cleanup();
    srv.RequestFifo2Cleanup();
}

// A server that ends without its handler (SIGKILL, a crash) at each point of
// a front end's request: the front end stops at once with 31, whatever the
// record still shows.
TEST(Session, FrontEndStopsAtOnceForAServerThatEnded)
{
    SKIP_OUTSIDE_SANDBOX();
    enum E_POINT { eBeforeConnect, eAfterConnect };
    for (E_POINT ePoint : {eBeforeConnect, eAfterConnect}) {
        SCOPED_TRACE(ePoint == eBeforeConnect ? "ended while Ready, before Connect" : "ended after Connect");
        // Forked directly instead of through Fork, since this child has no report and never ends
        // by itself: pause() keeps the server alive until the SIGKILL.
        const pid_t pid = fork();
        if (pid == 0) {
            CKrnl2Inter srv;
            if (ServerUp(srv)) {
                srv.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
                srv.ReadyToUse();
            }
            pause();
            _exit(0);
        }
        ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
        CKrnl2Inter client;
        ASSERT_TRUE(client.Open(IF_FORCE_CLIENT));
        ASSERT_EQ(pid, client.m_Connect.m_Access.pidServer);
        ASSERT_TRUE(client.RequestFifo2Prepare());
        ASSERT_TRUE(client.ResponseFifo2Prepare(static_cast<int>(getpid())));
        client.m_jobdata.m_eJobType = eRequestAction;
        client.m_jobdata.m_csCmdLine = "-h";
        // The one difference between the two rounds before the kill: here the request has already
        // been connected, so SendJob is the call that has to notice the end.
        if (ePoint == eAfterConnect)
            ASSERT_EQ(0u, client.Connect(20));
        kill(pid, SIGKILL);
        // A killed child stays in the process table as a zombie until it is waited for, so a check
        // of the pid alone would still find it.
        Reap(pid);
        // SIGKILL cannot be handled, so nobody withdrew the Ready state. The error expected below
        // therefore cannot come from the state in the record.
        ASSERT_EQ(CKrnl2Inter::eZqKrnl2Ready, client.m_pInfo->eKernelState);
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t dwRet = ePoint == eAfterConnect ? client.SendJob(10) : client.SessionRequest(20);
        EXPECT_EQ(static_cast<uint32_t>(ERROR_GEN_FAILURE), dwRet);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
        client.ResponseFifo2Cleanup();
        client.RequestFifo2Cleanup();
    }
}
