// The real zqkrnl2 and zqclient as processes inside zqsandbox: start-up,
// options, profile search, roles, exit codes and the hardened FIFO names.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "CKrnl2Inter.h"
#include "sandbox_helpers.h"

using sandbox::FileText;
using sandbox::Proc;
using sandbox::RunProgram;
using sandbox::StartProgram;

namespace {

const char* const kOptProfile = "/opt/tallvine/romstride/config/romstride.conf";
const char* const kEtcProfile = "/etc/romstride.conf";
// Compared as a whole with the standard output, so a change of wording or spacing in the program's
// help has to be repeated here.
const char* const kUsage =
    "\nParameters:\n"
    "-h | --help                 Display this help screen\n"
    "-v | --version              Display version information\n"
    "-lm | --loadmodule          Load an unload OEM module\n"
    "-sv | --server              Force zqkrnl2 start as server\n";

const std::string kSync = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_SYNC];
const std::string kRequest = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_REQUEST];

// The known text in the target lets ExpectSymlinkUntouched notice a write through the link. sName
// must still be free, since symlink fails on an existing name. A failed assertion here leaves only
// this helper, not the calling test.
void PlantSymlink(const std::string& sName, const std::string& sTarget)
{
    FILE* f = fopen(sTarget.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("precious", f);
    fclose(f);
    ASSERT_EQ(symlink(sTarget.c_str(), sName.c_str()), 0);
}

// lstat looks at the link itself and stat at what it leads to, so both a replaced link and a
// target that is no longer a regular file are noticed.
void ExpectSymlinkUntouched(const std::string& sName, const std::string& sTarget)
{
    struct stat st;
    ASSERT_EQ(lstat(sName.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(FileText(sTarget), "precious");
    struct stat stTarget;
    ASSERT_EQ(stat(sTarget.c_str(), &stTarget), 0);
    EXPECT_TRUE(S_ISREG(stTarget.st_mode));
}

}  // namespace

TEST(Zqkrnl2Options, ExitCodesAndTexts)
{
    SKIP_OUTSIDE_SANDBOX();
    struct Case {
        std::vector<std::string> args;
        int nExit;
        std::string sOut;
        std::string sErr;
    };
    const std::string sInvalid = sandbox::kZqkrnl2 + ": invalid command line option ";
    // The pair -h -x shows that one invalid option spoils the whole line: exit 1 and no help text.
    // With -h -v the help is printed and the version request, which alone would end with 3, has no
    // effect.
    const Case cases[] = {
        {{"-x"}, 1, "", sInvalid + "'-x'\n"},
        {{"-h", "-x"}, 1, "", sInvalid + "'-x'\n"},
        {{"--Help"}, 1, "", sInvalid + "'--Help'\n"},
        {{"-h", "-v"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"-v"}, 3, "Error loading any OEM module\n", ""},
        {{"--loadmodule"}, 3, "Error loading any OEM module\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Proc p = RunProgram(sandbox::kZqkrnl2, c.args);
        EXPECT_EQ(p.nExit, c.nExit);
        EXPECT_EQ(p.Out(), c.sOut);
        EXPECT_EQ(p.Err(), c.sErr);
    }
    // No option touches a FIFO of the protocol.
    EXPECT_NE(access(kSync.c_str(), F_OK), 0);
}

TEST(Zqkrnl2Options, ProfileSearch)
{
    SKIP_OUTSIDE_SANDBOX();
    const std::string sAside = std::string(kOptProfile) + ".aside";
    // The profile is moved aside rather than deleted so that the last step can put it back for
    // tests that run later in the same sandbox.
    ASSERT_EQ(rename(kOptProfile, sAside.c_str()), 0);
    unlink(kEtcProfile);
    // Every command and the plain start say so in one line naming both paths.
    const std::string sNone = sandbox::kZqkrnl2 + ": could not open any profile ('" + kOptProfile + "', '" +
                              kEtcProfile + "')\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-v"}, {"-lm"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "plain start" : args[0]);
        // The missing profile is reported before any option takes effect: even -h, which needs no
        // module, ends with 1 and prints nothing on standard output.
        Proc none = RunProgram(sandbox::kZqkrnl2, args);
        EXPECT_EQ(none.nExit, 1);
        EXPECT_EQ(none.Out(), "");
        EXPECT_EQ(none.Err(), sNone);
    }

    // The second candidate serves when the first is missing.
    FILE* f = fopen(kEtcProfile, "w");
    ASSERT_NE(f, nullptr);
    fputs("[Test]\nSkipReboot=0\n", f);
    fclose(f);
    Proc etc = RunProgram(sandbox::kZqkrnl2, {"-h"});
    EXPECT_EQ(etc.nExit, 0);
    EXPECT_EQ(etc.Out(), kUsage);
    unlink(kEtcProfile);
    ASSERT_EQ(rename(sAside.c_str(), kOptProfile), 0);
}

TEST(Zqkrnl2Roles, WithoutModulesTheServerEndsWithThree)
{
    SKIP_OUTSIDE_SANDBOX();
    // Without --noextlocate the start fails for want of a module, with the same exit code 3 that
    // -v gives above.
    Proc p = RunProgram(sandbox::kZqkrnl2, {});
    EXPECT_EQ(p.nExit, 3);
    // The server removed what it made.
    EXPECT_NE(access(kSync.c_str(), F_OK), 0);
    EXPECT_NE(access(kRequest.c_str(), F_OK), 0);
}

TEST(Zqkrnl2Roles, ClientWithoutServer)
{
    SKIP_OUTSIDE_SANDBOX();
    Proc c = RunProgram(sandbox::kZqclient, {"--", "-h"});
    EXPECT_EQ(c.nExit, 2);
    EXPECT_EQ(c.Out(), "no server\n");
}

TEST(Zqkrnl2Roles, JobFromFrontEndIgnoringSignalsAndMaskingPasswords)
{
    SKIP_OUTSIDE_SANDBOX();
    // With --noextlocate the server reaches the ready state although there is no module, which is
    // why the client later sees an unspecified BIOS and system.
    Proc server = StartProgram(sandbox::kZqkrnl2, {"--noextlocate"});
    ASSERT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready));
    EXPECT_TRUE(CIpcFifo::IsRootFifo(kSync.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(kRequest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Ignored from the end of Init on.
    kill(server.pid, SIGINT);
    kill(server.pid, SIGTERM);
    // The pause gives the signals time to act; without it the check below could find a server that
    // is still about to end.
    usleep(200 * 1000);
    ASSERT_TRUE(server.Alive());

    // The job line travels as one argument after the --. It carries two password options in
    // different spellings, whose values the trace check at the end looks for.
    Proc client = RunProgram(sandbox::kZqclient, {"--", "-h -pwd Secret1 --crypt Secret2"});
    EXPECT_EQ(client.nExit, 0) << client.Out();
    const std::string sOut = client.Out();
    EXPECT_NE(sOut.find("server pid=" + std::to_string(server.pid) +
                        " state=eZqKrnl2Ready bios='unspecified BIOS' system='unspecified system' me=''\n"),
              std::string::npos)
        << sOut;
    // The synchronous server serves only --make.
    EXPECT_NE(sOut.find("accepted\nframe 1 100 eError 'No job ran: the job line does not name --make, the only job "
                        "of this server'\nframe 2 113 eJobDone \njob done\n"),
              std::string::npos)
        << sOut;

    // The server serves no job yet and waits out its idle time.
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(access(kSync.c_str(), F_OK), 0);
    EXPECT_NE(access(kRequest.c_str(), F_OK), 0);

    const std::string sTraces = FileText("/tmp/zqkrnl2.trc") + FileText("/tmp/zqclient.trc");
    // Finding these two lines proves that the traces were written and read; otherwise the missing
    // passwords below would prove nothing.
    EXPECT_NE(sTraces.find("client requests service"), std::string::npos);
    EXPECT_NE(sTraces.find("sent request to server"), std::string::npos);
    EXPECT_EQ(sTraces.find("Secret1"), std::string::npos);
    EXPECT_EQ(sTraces.find("Secret2"), std::string::npos);
}

TEST(Zqkrnl2Roles, SecondServerTakesOverAndKeepsItsNames)
{
    SKIP_OUTSIDE_SANDBOX();
    Proc first = StartProgram(sandbox::kZqkrnl2, {"--noextlocate"});
    ASSERT_TRUE(sandbox::WaitServerState(first.pid, CKrnl2Inter::eZqKrnl2Ready));
    // The head start makes the first server's idle time run out while the second is still serving.
    sleep(3);
    Proc second = StartProgram(sandbox::kZqkrnl2, {"--noextlocate"});
    ASSERT_TRUE(sandbox::WaitServerState(second.pid, CKrnl2Inter::eZqKrnl2Ready));

    // The first server idles out first; its exit must leave the second's FIFOs.
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(CIpcFifo::IsRootFifo(kSync.c_str()));
    EXPECT_TRUE(CIpcFifo::IsRootFifo(kRequest.c_str()));
    Proc client = RunProgram(sandbox::kZqclient, {"--", "-h"});
    EXPECT_EQ(client.nExit, 0) << client.Out();
    // The blank after the number keeps one pid from matching the start of a longer one: "pid=12 "
    // is not found in "pid=123 ".
    EXPECT_NE(client.Out().find("server pid=" + std::to_string(second.pid) + " "), std::string::npos);
    // Ends the second server at once instead of waiting for its idle time.
    second.Kill();
}

TEST(Zqkrnl2Roles, PlantedLinksAtFifoNamesAreRefusedAndLeftAlone)
{
    SKIP_OUTSIDE_SANDBOX();
    // Links at the sync and request names are replaced (fifo_squatter_sandbox_test).
    // A planted response name is left too; the server's own leftovers go.
    const std::string sBase = CKrnl2Inter::s_FifoName[CKrnl2Inter::FIFO_RESPONSE_BASE];
    PlantSymlink(sBase + "_99999.sync", "/tmp/response_target");
    // A real FIFO with mode 0600 plays the leftover of an earlier server, beside a link whose name
    // has the same form. The start has to tell them apart by kind, and it tidies up even though it
    // ends with 3 for want of a module.
    ASSERT_EQ(mkfifo((sBase + "_99998.sync").c_str(), 0600), 0);
    Proc r = RunProgram(sandbox::kZqkrnl2, {});
    EXPECT_EQ(r.nExit, 3);
    ExpectSymlinkUntouched(sBase + "_99999.sync", "/tmp/response_target");
    EXPECT_NE(access((sBase + "_99998.sync").c_str(), F_OK), 0);
}
