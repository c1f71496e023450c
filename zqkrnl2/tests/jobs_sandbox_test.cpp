// The task loop serving test jobs in a child process of this test, against the
// real zqclient: client messages and their acknowledgement, the reboot note,
// the reboot decision through /sbin/shutdown and the job's event log.
//
// This program links its own job table: defining CKrnl2Jobs::JobTableGet here
// keeps the product's table out of the link.

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CKrnl2App.h"
#include "Ovk2Status.h"
#include "ZqRegex.h"
#include "module_sandbox.h"
#include "sandbox_helpers.h"

using sandbox::FileText;
using sandbox::Proc;
using sandbox::RunProgram;

namespace {

// The server runs as a child process and the shutdown script as another one, so this test learns
// of their doings through files rather than variables.
const char* const kShutdownLog = "/tmp/shutdown.log";
const char* const kResults = "/tmp/results.txt";

// The temporary stream is closed at the end of the statement. That puts the text into the file
// before ServerStart leaves the child with _exit, which flushes no streams.
void ResultsAppend(const std::string& s) { std::ofstream(kResults, std::ios::app) << s; }

// The shutdown kind is a template parameter so that each kind yields a plain function with the
// signature the job table needs. The job merely sets m_eShutDown; the reboot is decided after it
// has returned.
template <E_SHUTDOWN eShutDown>
uint32_t RebootJob(CKrnl2Jobs& app)
{
    app.ReportAnEvent(CEventLog::LOG_INFO, 2010, "test job ran");
    app.ClientMsgWait(app.m_dwMsgTimeout, 5, eInfo, "test job ran");
    app.m_eShutDown = eShutDown;
    return 0;
}

// Every message kind the jobs use, with the result of each call recorded.
uint32_t MessagesJob(CKrnl2Jobs& app)
{
    std::string s;
    // Adds one digit per call, so the position in the result text is the order of the note calls:
    // nine digits in all, the sixth for eModuleInfo.
    auto note = [&s](bool f) { s += f ? "1" : "0"; };
    note(app.ClientMsgWait(10, 10, eProgress, 42));
    // The cast gives the null the type of a text argument. The client is still sent a frame, with
    // 'invalid <null> parameter' as its text.
    note(app.ClientMsgWait(10, 5, eInfo, static_cast<const char*>(nullptr)));
    // Level 11 is suppressed: no frame goes out and no frame number is used up, but the call still
    // returns true.
    note(app.ClientMsgWait(10, 11, eInfo, "above the level"));
    // Sent without waiting for an acknowledgement, so it succeeds even with a client that has
    // stopped counting.
    note(app.ClientMsg(5, eFileName, "x.bup"));

    CBupAssessmentEx assessment;
    assessment.m_csName = "A.bup";
    assessment.m_csBiosVer = "V2";
    assessment.m_ArcType = CArcType::eZipArchive;
    assessment.m_Usability = USABILITY_NEWER_VERSION;
    assessment.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    assessment.m_confirmflags.Set(0x05);
    // Four different bytes, so that the byte order shows in the image the client prints: 04 03 02
    // 01.
    assessment.m_BuildTime = CTime(0x01020304L);
    assessment.m_UsageFlags.Set(0x111);
    note(app.ClientMsgWait(10, 10, eCheckFileResultEx, &assessment));
    // Refused without its data: the call returns false and writes no frame, so the next message
    // still becomes frame 5.
    note(app.ClientMsgWait(10, 10, eModuleInfo));

    CGetGenericModuleInfo info;
    info.m_csFirstParameter = "/ACTIONSTATUS";
    // Put in as b, then a; the client is expected to print a first, because the values go out
    // ordered by key.
    info.m_Values.emplace("b", "2");
    info.m_Values.emplace("a", "1");
    CBfMsgGetGenericModuleInfo msg(info);
    note(app.ClientMsgWait(10, 10, eGetGenericModuleInfo, &msg));

    // The state report works on the action info behind this pointer. From it come three frames:
    // progress 50, the status text as a warning because of status 0x86000000, and the part text.
    app.m_Ovk.m_pActionInfo = &app.m_Ovk.m_UpdateInfo;
    app.m_Ovk.m_OemInfo.m_fProgressInfo = true;
    app.m_Ovk.m_UpdateInfo.m_ulProgress = 50;
    app.m_Ovk.m_UpdateInfo.m_sStatusInfo = "module warning";
    app.m_Ovk.m_UpdateInfo.m_sPartInfo = "part 1 of 2";
    app.StateInfoSendToClient(0x86000000);
    // Both texts must be empty after sending, so that the next state report does not repeat them.
    note(app.m_Ovk.m_UpdateInfo.m_sStatusInfo.empty() && app.m_Ovk.m_UpdateInfo.m_sPartInfo.empty());

    // The job line "-h" gives no confirmations, so this returns false and sends one error frame
    // that names both missing ones.
    note(app.ConfirmationsRequest(CConfirmFlags(CConfirmFlags::CF_OVERWRITE | CConfirmFlags::CF_BOOT_AFTER_UPDATE)));
    // The two calls differ in the status alone: the first gives frame 10 with the EFI partition
    // text, the second frame 11 with 'BIOS update failed'.
    app.JobFailureReasonReport(0xC60F0000, CKrnl2App::s_BiosUpdateFailureTexts, CKrnl2App::s_nBiosUpdateFailureTexts,
                               1053);
    app.JobFailureReasonReport(0xC6990000, CKrnl2App::s_BiosUpdateFailureTexts, CKrnl2App::s_nBiosUpdateFailureTexts,
                               1053);
    ResultsAppend(s);
    return 0;
}

// Each row ties a command line option to one job, so a test picks the shutdown kind by the line it
// sends: -nvu runs the job with SD_OP_PENDING, -at the one with SD_ACTIVATE_CHANGES, -h the
// message job.
const CKrnl2App::JOB_ENTRY s_TestJobs[] = {
    {CZqOptions::eNvramUpdate, "pending", RebootJob<SD_OP_PENDING>},
    {CZqOptions::eUpdate, "activate", RebootJob<SD_ACTIVATE_CHANGES>},
    {CZqOptions::eActionStatus, "restart", RebootJob<SD_OP_PENDING_RESTART_ZQ>},
    {CZqOptions::eArchiveConfiguration, "cold boot", RebootJob<SD_ACTIVATE_CHANGES_COLD_BOOT>},
    {CZqOptions::eUsage, "messages", MessagesJob},
    {CZqOptions::eInfo, "no reboot", RebootJob<SD_NO>},
};

// Records the reboot in a file of this sandbox only, so that parallel tests
// sharing the sandbox's own shutdown log cannot disturb the counts here.
void PrivateShutdownStandIn()
{
    const std::string sScript = "/tmp/shutdown-standin.sh";
    // "$*" joins the arguments with blanks, so one call becomes one line such as "-r +2 The system
    // is going down ...", which the expected texts copy, newline included.
    sandbox::WriteText(sScript, std::string("#!/bin/sh\nprintf '%s\\n' \"$*\" >> ") + kShutdownLog + "\n");
    ASSERT_EQ(chmod(sScript.c_str(), 0755), 0);
    ASSERT_NE(FileText("/sbin/shutdown").find("zqsandbox stand-in"), std::string::npos);
    ASSERT_EQ(mount(sScript.c_str(), "/sbin/shutdown", nullptr, MS_BIND, nullptr), 0);
}

// The server of this test in a child process; its exit code is Run's.
pid_t ServerStart()
{
    const pid_t pid = fork();
    if (pid == 0) {
        CKrnl2App* pApp = new CKrnl2App;
        char szArg0[] = "zqkrnl2";
        char* argv[] = {szArg0, nullptr};
        // A failed Init ends the child with 1, so ServerWait reports it like a failed Run.
        const int nRet = pApp->Init(1, argv) ? pApp->Run() : 1;
        delete pApp;
        // _exit keeps the child from returning into the test runner and from running its exit
        // handlers. It calls no destructors either, hence the explicit delete before it.
        _exit(nRet);
    }
    return pid;
}

int ServerWait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A server killed by a signal gives 128 plus its number, for example 139 for signal 11, and so
    // cannot be taken for a normal end with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The client's lines from "accepted" on.
std::string Session(const Proc& client)
{
    // The lines before "accepted" differ from run to run. If the word is missing, the whole output
    // is returned, so that a failed comparison shows what the client said.
    const std::string sOut = client.Out();
    const size_t pos = sOut.find("accepted\n");
    return pos == std::string::npos ? sOut : sOut.substr(pos);
}

// Waits up to 100 times 100 ms, ten seconds, for the first text. When no line is expected it reads
// the file at once.
std::string ShutdownLogAfterExit(bool fExpectLine)
{
    // The stand-in runs on after the server has ended.
    for (int i = 0; fExpectLine && i < 100 && FileText(kShutdownLog).empty(); ++i)
        usleep(100 * 1000);
    return FileText(kShutdownLog);
}

std::string Hex(const void* p, size_t n)
{
    std::string s;
    char sz[4];
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended to eight digits; sz has room
        // for two digits and the terminating null.
        snprintf(sz, sizeof(sz), "%2.2x", static_cast<const unsigned char*>(p)[i]);
        s += sz;
    }
    return s;
}

std::string HexString(const std::string& sText)
{
    // The length counts the terminating null, which is also written. "V2" becomes 03000000 563200
    // on a little-endian machine.
    const uint32_t n = static_cast<uint32_t>(sText.size() + 1);
    return Hex(&n, 4) + Hex(sText.c_str(), n);
}

class JobsSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the steps below write to fixed paths and mount over /sbin/shutdown.
        SKIP_OUTSIDE_SANDBOX();
        sandbox::ModulePut("/tmp/ext/ovk10/ovk1000.so", "{\"log\": \"/tmp/calls.log\"}");
        sandbox::ProfileWrite("/tmp/ext", "");
        PrivateShutdownStandIn();
    }
};

}  // namespace

const CKrnl2Jobs::JOB_ENTRY* CKrnl2Jobs::JobTableGet(bool fSynchronous, size_t& nCount)
{
    // A synchronous request gets a count of 0 and so no jobs, although the returned pointer is
    // valid.
    nCount = fSynchronous ? 0 : sizeof(s_TestJobs) / sizeof(s_TestJobs[0]);
    return s_TestJobs;
}

TEST_F(JobsSandbox, RebootDecisionPerRequestAndSwitch)
{
    const std::string sBiosReason =
        "-r +2 The system is going down because the system BIOS was flashed with a new BIOS version\n";
    const std::string sConfigReason =
        "-r +2 The system is going down because the system configuration data was updated\n";
    const char* const REBOOTING = "frame 2 101 eWarning 'Rebooting system...'\n";
    const char* const SKIPPED =
        "frame 2 101 eWarning 'Automatic reboot skipped. Manual reboot needed to activate new BIOS!'\n";
    const std::string sRebootEvent = "WARN: System will be rebooted.";
    const std::string sSkipEvent = "WARN: Automatic reboot skipped. Manual reboot needed to activate new BIOS!";
    struct Case {
        const char* pszJob;
        int nSkipReboot;
        const char* pszNote;  // the reboot note, null for none
        std::string sShutdown;
        std::string sEvent;  // the event after the job's own, empty for none
    };
    // The note to the client and the actual reboot are separate. With -narb the client is told of
    // the skip; with SkipReboot=1 it still reads 'Rebooting system...', while no shutdown runs and
    // the event log has the skip line.
    const Case cases[] = {
        {"-at", 0, REBOOTING, sBiosReason, sRebootEvent},
        {"-nvu", 0, REBOOTING, sConfigReason, sRebootEvent},
        {"-arc", 0, REBOOTING, sBiosReason, sRebootEvent},
        {"-ast", 0, REBOOTING, "", ""},
        {"-at -narb", 0, SKIPPED, "", sSkipEvent},
        {"-at", 1, REBOOTING, "", sSkipEvent},
        {"-i", 0, nullptr, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszJob) + " SkipReboot=" + std::to_string(c.nSkipReboot));
        unlink(kShutdownLog);
        sandbox::ProfileWrite("/tmp/ext", "", c.nSkipReboot);
        // A log file per case, so the match below sees the events of one job alone.
        const std::string sLog = "/tmp/ev" + std::to_string(++n) + ".log";
        const pid_t pid = ServerStart();
        ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
        Proc client = RunProgram(sandbox::kZqclient, {"--", std::string(c.pszJob) + " -lf " + sLog});
        EXPECT_EQ(client.nExit, 0);
        // The job's text is frame 1. A reboot note takes frame 2 and moves eJobDone to 3; without
        // a note eJobDone is frame 2.
        EXPECT_EQ(Session(client), std::string("accepted\nframe 1 102 eInfo 'test job ran'\n") +
                                       (c.pszNote ? c.pszNote : "") + "frame " + (c.pszNote ? "3" : "2") +
                                       " 113 eJobDone \njob done\n");
        // A served job ends the loop; the exit code does not depend on the reboot.
        EXPECT_EQ(ServerWait(pid), 0);
        EXPECT_EQ(ShutdownLogAfterExit(!c.sShutdown.empty()), c.sShutdown);

        const std::string sHead = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-2][0-9]:[0-5][0-9]:[0-6][0-9], ";
        const std::string sLines = sHead + "INFO: test job ran\n" + (c.sEvent.empty() ? "" : sHead + c.sEvent + "\n");
        EXPECT_TRUE(zqtest::RegexMatch(FileText(sLog), zqtest::Regex(sLines))) << FileText(sLog);
    }
    // The trace is not removed between the cases, so one look after the loop covers all servers
    // started in it.
    EXPECT_NE(FileText("/tmp/zqkrnl2_jobs_sandbox_test.trc").find(" unknown value for m_eShutDown: 3"),
              std::string::npos);
}

TEST_F(JobsSandbox, ClientMessagesAndTheirAcknowledgement)
{
    const pid_t pid = ServerStart();
    ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
    Proc client = RunProgram(sandbox::kZqclient, {"--", "-h -lf /tmp/ev.log"});
    EXPECT_EQ(client.nExit, 0);
    EXPECT_EQ(ServerWait(pid), 0);

    // Built byte by byte instead of with the class's own code, so a changed field offset or size
    // is noticed. Bytes not set here must be zero, and values lie low byte first: 0x111 is 0x11 at
    // 56 and 0x01 at 57.
    uint8_t abImage[CBupAssessmentEx::IMAGE_SIZE_EX] = {};
    abImage[8] = 1;                                      // zip package
    abImage[32] = 1;                                     // newer version
    abImage[36] = 2;                                     // complete and valid
    abImage[40] = 0x05;                                  // confirmations
    abImage[48] = 0x04, abImage[49] = 0x03, abImage[50] = 0x02, abImage[51] = 0x01;  // build time
    abImage[56] = 0x11, abImage[57] = 0x01;             // usage flags
    const uint32_t one = 1;
    EXPECT_EQ(Session(client),
              "accepted\n"
              "frame 1 103 eProgress 42\n"
              "frame 2 102 eInfo 'invalid <null> parameter'\n"
              "frame 3 104 eFileName 'x.bup'\n"
              "frame 4 116 eCheckFileResultEx hex=" +
                  Hex(&one, 4) + Hex(abImage, sizeof(abImage)) + HexString("A.bup") + HexString("V2") +
                  "\n"
                  "frame 5 121 eGetGenericModuleInfo 'eGetGenericModuleInfo' '/ACTIONSTATUS' '2' 'a' '1' 'b' '2'\n"
                  "frame 6 103 eProgress 50\n"
                  "frame 7 101 eWarning 'module warning'\n"
                  "frame 8 108 eActionPart 'part 1 of 2'\n"
                  "frame 9 100 eError 'confirmations missing: overwrite, allow reboot'\n"
                  "frame 10 100 eError 'Can't pass image to EFI partition'\n"
                  "frame 11 100 eError 'BIOS update failed'\n"
                  "frame 12 113 eJobDone \n"
                  "job done\n");
    // The refused type writes nothing and leaves the later waits in step.
    EXPECT_EQ(FileText(kResults), "11111011" "0");
    // Only warnings and errors are expected in the log; the eInfo frame about the null text leaves
    // no line there.
    const std::string sHead = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-2][0-9]:[0-5][0-9]:[0-6][0-9], ";
    EXPECT_TRUE(zqtest::RegexMatch(FileText("/tmp/ev.log"),
                                 zqtest::Regex(sHead + "WARN: module warning\n" + sHead +
                                            "ERRO: confirmations missing: overwrite, allow reboot\n" + sHead +
                                            "ERRO: Can't pass image to EFI partition\n")))
        << FileText("/tmp/ev.log");
}

TEST_F(JobsSandbox, ClientThatStopsCountingMakesWaitsFail)
{
    const pid_t pid = ServerStart();
    ASSERT_TRUE(sandbox::WaitServerState(pid, CKrnl2Inter::eZqKrnl2Ready));
    // The client acknowledges one frame and then stops, but goes on reading and printing what
    // arrives.
    Proc client = RunProgram(sandbox::kZqclient, {"--count", "1", "--", "-h"});
    EXPECT_EQ(client.nExit, 0);
    EXPECT_EQ(ServerWait(pid), 0);
    // Only the first frame is counted: every later acknowledged message fails,
    // the unacknowledged and the suppressed ones do not.
    EXPECT_EQ(FileText(kResults), "10110001" "0");
    // A failed wait does not hold back its frame: all twelve still reach the client, and the job
    // ends normally.
    EXPECT_NE(Session(client).find("frame 12 113 eJobDone \njob done\n"), std::string::npos) << Session(client);
}

TEST(HostNames, DomainFromTheFirstDomainLine)
{
    SKIP_OUTSIDE_SANDBOX();
    // Zeroed and passed with one byte less than its size, so the name is terminated even if
    // gethostname cuts it off.
    char szNode[256] = {};
    ASSERT_EQ(gethostname(szNode, sizeof(szNode) - 1), 0);
    // "domain" counts only at the start of a line, so the "domain x" after the nameserver is
    // passed over, and the first such line wins. The second text has no final newline; without any
    // domain line the result is "localhost".
    const struct {
        const char* pszResolv;
        const char* pszDomain;
    } cases[] = {
        {"search lab\nnameserver 1.2.3.4 domain x\ndomain example.org\ndomain second.org\n", "example.org"},
        {"domain last.org", "last.org"},
        {"nameserver 1.2.3.4\n", "localhost"},
    };
    for (const auto& c : cases) {
        // A link there would lead out of the overlay: replace the name itself.
        unlink("/etc/resolv.conf");
        sandbox::WriteText("/etc/resolv.conf", c.pszResolv);
        CKrnl2App app;
        CString csName;
        CString csDomain;
        app.SystemNameAndDomainGet(csName, csDomain);
        EXPECT_EQ(std::string(csDomain), c.pszDomain);
        EXPECT_EQ(std::string(csName), szNode);
    }
}
