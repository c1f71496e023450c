// Helpers of the tests that run the kernel server and the test front end as
// processes inside zqsandbox.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CKrnl2Inter.h"
#include "ZqCount.h"
#include "ZqFiles.h"
#include "ZqProgram.h"

namespace sandbox {

const std::string kZqkrnl2 = ZQ_BINARY_DIR "/zqkrnl2/zqkrnl2";
const std::string kZqclient = ZQ_BINARY_DIR "/platform/frontend/zqclient";

using zqtest::CountOf;
using zqtest::FileText;

// Only inside zqsandbox may these tests touch /tmp, /opt and /etc.
inline bool Inside()
{
    struct statfs sf;
    // The variable alone is not enough: /opt and /tmp must also be tmpfs mounts, so setting it on
    // an ordinary system does not by itself let the tests run.
    return getenv("ZQSANDBOX_OUT") != nullptr && statfs("/opt", &sf) == 0 && sf.f_type == TMPFS_MAGIC &&
           statfs("/tmp", &sf) == 0 && sf.f_type == TMPFS_MAGIC;
}

// GTEST_SKIP returns from the function it stands in, so use this directly in the test body; in a
// helper it would leave only the helper.
#define SKIP_OUTSIDE_SANDBOX()                                        \
    do {                                                              \
        if (!sandbox::Inside())                                       \
            GTEST_SKIP() << "runs only inside zqsandbox";             \
    } while (0)

// A program started in the background; its output goes to files in /tmp.
struct Proc {
    pid_t pid = -1;
    std::string sOut;
    std::string sErr;
    int nExit = -1;

    std::string Out() const { return FileText(sOut); }
    std::string Err() const { return FileText(sErr); }

    // Collects the child once and then forgets its pid, so a further call returns the stored code
    // and cannot touch a reused pid. An end by signal counts as 128 plus its number: SIGHUP, 1,
    // gives 129. Without a started child the result stays -1.
    int Wait()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
        }
        return nExit;
    }
    bool Alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void Kill()
    {
        if (pid > 0) {
            // SIGKILL cannot be ignored, unlike the SIGINT and SIGTERM that a ready server
            // survives; Wait then collects the child.
            kill(pid, SIGKILL);
            Wait();
        }
    }
};

inline Proc StartProgram(const std::string& sProgram, const std::vector<std::string>& args)
{
    // Numbers the runs so that programs running side by side, such as a server and its client,
    // write to separate files.
    static int s_nRun = 0;
    Proc p;
    ++s_nRun;
    p.sOut = "/tmp/run" + std::to_string(s_nRun) + ".out";
    p.sErr = "/tmp/run" + std::to_string(s_nRun) + ".err";
    std::vector<std::string> argv = {sProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::TO_FILE;
    o.sOutputFile = p.sOut;
    o.eError = zqtest::ProgramOptions::ERR_TO_FILE;
    o.sErrorFile = p.sErr;
    p.pid = zqtest::ProgramStart(argv, o);
    return p;
}

inline Proc RunProgram(const std::string& sProgram, const std::vector<std::string>& args)
{
    Proc p = StartProgram(sProgram, args);
    p.Wait();
    return p;
}

// Waits until the server with pidServer (0: any) publishes the state eState.
inline bool WaitServerState(pid_t pidServer, CKrnl2Inter::E_STATE eState)
{
    // Tries for about 60 s while no matching server can be opened. Each successful open adds up to
    // 10 s of watching the state before the record is opened afresh.
    for (int i = 0; i < 600; ++i) {
        if (CIpcFifo::IsRootFifo(CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST])) {
            CKrnl2Inter client;
            // The pid check passes over the record of another server, which matters when a second
            // server takes over from a first.
            if (client.Open(IF_FORCE_CLIENT) && (pidServer == 0 || client.m_Connect.m_Access.pidServer == pidServer)) {
                for (int j = 0; j < 100; ++j) {
                    if (client.m_pInfo->eKernelState == eState)
                        return true;
                    usleep(100 * 1000);
                }
            }
        }
        usleep(100 * 1000);
    }
    return false;
}

}  // namespace sandbox
