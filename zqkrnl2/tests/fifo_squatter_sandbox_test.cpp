// What an unprivileged local user leaves at the server's fixed FIFO paths
// (sync and request) is never used and does not keep zqkrnl2 from serving:
// the server replaces it with a FIFO of root and answers a client.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "CKrnl2Inter.h"
#include "ZqSquatter.h"
#include "sandbox_helpers.h"

using sandbox::Proc;
using sandbox::RunProgram;
using sandbox::StartProgram;

TEST(Zqkrnl2FifoSquatter, ForeignEntriesAtTheServersFifoPathsAreReplaced)
{
    SKIP_OUTSIDE_SANDBOX();
    const std::string sSync = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_SYNC];
    const std::string sRequest = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST];
    for (zqtest::E_SQUAT e : zqtest::AllSquats()) {
        SCOPED_TRACE(zqtest::SquatName(e));
        ASSERT_TRUE(zqtest::Squat(sSync, e, "/tmp/sync_target"));
        ASSERT_TRUE(zqtest::Squat(sRequest, e, "/tmp/request_target"));
        Proc server = StartProgram(sandbox::kZqkrnl2, {"--noextlocate", "--server"});
        ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready)) << server.Out();
        EXPECT_TRUE(CIpcFifo::IsRootFifo(sSync.c_str()));
        EXPECT_TRUE(CIpcFifo::IsRootFifo(sRequest.c_str()));
        EXPECT_NE(0, access("/tmp/sync_target", F_OK)) << "nothing made through a link";
        EXPECT_NE(0, access("/tmp/request_target", F_OK)) << "nothing made through a link";
        Proc client = RunProgram(sandbox::kZqclient, {"--", "-h"});
        EXPECT_EQ(client.nExit, 0) << client.Out();
        EXPECT_NE(client.Out().find("server pid=" + std::to_string(server.pid) + " "), std::string::npos)
            << client.Out();
        server.Kill();
        unlink(sSync.c_str());
        unlink(sRequest.c_str());
    }
}
