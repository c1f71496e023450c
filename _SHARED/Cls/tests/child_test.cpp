/*
 * Runs real system programs through CChild and CPipeChild and checks what comes back. CChild is
 * filled with arguments and environment, started with Run and then collected by a wait or by
 * polling; CPipeChild starts its program on loading and exchanges data with it through a pipe
 * until Unload. Exit codes, output and leftover processes are checked from outside with waitpid,
 * kill and captured output, so the tests also cover that children are reaped and that no shell
 * interprets the arguments.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CChild.h"
#include "ZqTestSupport.h"

namespace {

std::vector<std::string> Table(char* const* table)
{
    std::vector<std::string> v;
    for (; *table; ++table)
        v.push_back(*table);
    return v;
}

// Signal 0 only probes. A child that has ended but was not reaped still answers, so true means
// ended and collected.
bool ProcessGone(int pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

using zqtest::FileText;

std::vector<std::string> Lines(CPipeChild& pc)
{
    std::vector<std::string> v;
    while (const char* p = pc.LineGet())
        v.push_back(p);
    return v;
}

// Arguments that a shell would split, quote, expand or chain.
const std::vector<CString> kTrickyArgs = {"a b", "\"dq\"", "'sq'", "x;y", "$HOME", "*", "`id`", "", "-n", "a|b&c>d"};

TEST(CChild, ArgumentTableStartsWithPathAndHoldsTen)
{
    CChild child("/bin/sh");
    for (const char* a : {"/opt/x/ctl.sh", "start", "zqkrnl2", "quiet"})
        EXPECT_TRUE(child.ArgAdd(a));
    EXPECT_EQ((std::vector<std::string>{"/bin/sh", "/opt/x/ctl.sh", "start", "zqkrnl2", "quiet"}),
              Table(child.GetArgv()));

    // The path and four arguments fill five slots, so five more reach the limit of ten. The table
    // needs an eleventh pointer for the closing null that is checked below.
    for (int i = 5; i < CChild::MAX_ENTRIES; ++i)
        EXPECT_TRUE(child.ArgAdd("more"));
    EXPECT_EQ(10, child.GetArgc());
    EXPECT_FALSE(child.ArgAdd("eleventh"));
    EXPECT_FALSE(child.ArgAdd(nullptr));
    EXPECT_EQ(10, child.GetArgc());
    EXPECT_EQ("more", Table(child.GetArgv()).back());
    EXPECT_EQ(nullptr, child.GetArgv()[10]);

    for (int i = 0; i < CChild::MAX_ENTRIES; ++i)
        EXPECT_TRUE(child.EnvAdd("A=1"));
    EXPECT_FALSE(child.EnvAdd("B=2"));
    EXPECT_EQ(10, child.GetEnvc());

    child.ArgRemoveAll();
    child.EnvRemoveAll();
    EXPECT_EQ(0, child.GetArgc());
    EXPECT_EQ(0, child.GetEnvc());
    EXPECT_EQ(nullptr, child.GetArgv()[0]);
}

TEST(CChild, ExitStatusAndReuse)
{
    CChild child("/bin/sh");
    child.ArgAdd("-c");
    child.ArgAdd("exit 3");
    ASSERT_TRUE(child.Run());
    EXPECT_EQ(3, child.WaitSecs(-1));
    // Collected once: asking again must not wait on whatever has the pid now.
    EXPECT_EQ(-1, child.Wait(TRUE));

    // Only the arguments are added again, so the path must return to slot 0 by itself; otherwise
    // the shell would take "-c" as its own name and "exit 0" as a script file.
    child.ArgRemoveAll();
    child.ArgAdd("-c");
    child.ArgAdd("exit 0");
    ASSERT_TRUE(child.Run());
    EXPECT_EQ(0, child.Wait(TRUE));

    child.ArgRemoveAll();
    child.ArgAdd("-c");
    child.ArgAdd("kill -9 $$");
    ASSERT_TRUE(child.Run());
    // A child ended by a signal has no exit code, so the result is -1, the same as for a timeout.
    EXPECT_EQ(-1, child.WaitSecs(5));
}

TEST(CChild, TimedOutChildIsKilledAndReaped)
{
    CChild child("/bin/sleep");
    child.ArgAdd("30");
    ASSERT_TRUE(child.Run());
    int pid = child.GetPid();
    // Wait(FALSE) only looks and leaves the child running; WaitSecs(1) is the call that gives up
    // on the 30-second sleep and kills it.
    EXPECT_EQ(-1, child.Wait(FALSE));
    EXPECT_EQ(-1, child.WaitSecs(1));
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST(CChild, WaitWithoutChildReturnsAtOnce)
{
    CChild never("/bin/true");
    EXPECT_EQ(-1, never.Wait(TRUE));
    EXPECT_EQ(-1, never.WaitSecs(-1));
    EXPECT_EQ(-1, never.WaitSecs(-5));
    // Starts at a value no call should leave behind, so the -1 below proves that status was
    // written.
    int status = 7;
    EXPECT_FALSE(never.IsProcessRunning(status));
    EXPECT_EQ(-1, status);
}

TEST(CChild, IsProcessRunningFollowsTheChild)
{
    CChild child("/bin/sh");
    child.ArgAdd("-c");
    // The shell blocks in read until the test writes to the pipe, so the test decides when the
    // child ends.
    child.ArgAdd("read x; exit 5");
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Standard input is swapped only around Run: the child inherits the pipe's read end, and the
    // test gets its own input back.
    int savedIn = dup(0);
    dup2(fds[0], 0);
    ASSERT_TRUE(child.Run());
    dup2(savedIn, 0);
    close(savedIn);
    close(fds[0]);

    int status = 0;
    EXPECT_TRUE(child.IsProcessRunning(status));
    EXPECT_EQ(-1, status);
    // The newline releases the read. Closing the pipe alone might not, as the child can hold an
    // inherited copy of the write end.
    ASSERT_EQ(2, write(fds[1], "x\n", 2));
    close(fds[1]);
    while (child.IsProcessRunning(status))
        usleep(10 * 1000);
    EXPECT_EQ(5, status);
    // The status is gone now; the child must not count as running.
    EXPECT_FALSE(child.IsProcessRunning(status));
    EXPECT_EQ(-1, status);
}

// A failed waitpid must count as not running, or a polling loop like the one in the test before
// would never end.
TEST(CChild, IsProcessRunningIsFalseWhenWaitpidFails)
{
    CChild child("/bin/true");
    ASSERT_TRUE(child.Run());
    // Someone else collects the status behind the object's back.
    ASSERT_EQ(child.GetPid(), waitpid(child.GetPid(), nullptr, 0));
    int status = 0;
    EXPECT_FALSE(child.IsProcessRunning(status));
}

TEST(CChild, ArgumentsAndEnvironmentReachTheProgramVerbatim)
{
    CChild child("/usr/bin/printf");
    child.ArgAdd("[%s]\n");
    // Path, format and eight arguments make ten entries, the most CChild takes, so the last two
    // tricky arguments are left to the CPipeChild test. printf repeats its format for each
    // argument.
    for (size_t i = 0; i < 8; ++i)
        child.ArgAdd(kTrickyArgs[i]);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(child.Run());
    // The child must have ended before the captured output is fetched, or part of it could be
    // missing.
    int rc = child.WaitSecs(-1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, rc);
    EXPECT_EQ("[a b]\n[\"dq\"]\n['sq']\n[x;y]\n[$HOME]\n[*]\n[`id`]\n[]\n", out);

    // Environment only: the parent's environment is not passed on.
    CChild env("/usr/bin/env");
    env.EnvAdd("ZQ_CHILD=a b;c");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(env.Run());
    rc = env.Wait(TRUE);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("ZQ_CHILD=a b;c\n", testing::internal::GetCapturedStdout());

    CChild both("/bin/sh");
    both.ArgAdd("-c");
    // Exits with 0 only if the given variable arrived unchanged and HOME did not come through from
    // the parent.
    both.ArgAdd("test \"$ZQ_CHILD\" = 'x y' && test -z \"$HOME\"");
    both.EnvAdd("ZQ_CHILD=x y");
    ASSERT_TRUE(both.Run());
    EXPECT_EQ(0, both.Wait(TRUE));
}

// Run succeeds because the process itself was created; the failed exec shows only as exit code 1
// and a message on standard output.
TEST(CChild, FailedExecEndsTheChildWithOne)
{
    CChild child("/nonexistent/zq-program");
    child.ArgAdd("x");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(child.Run());
    int rc = child.Wait(TRUE);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, rc);
    EXPECT_EQ("Execution error, path='/nonexistent/zq-program', errno='No such file or directory'\n", out);
}

TEST(CPipeChild, ReadsOutputLineByLine)
{
    CPipeChild pc({"printf", "a\nb"});
    EXPECT_TRUE(pc.IsLoaded());
    EXPECT_STREQ("a\n", pc.LineGet());
    EXPECT_STREQ("b", pc.LineGet());
    EXPECT_EQ(nullptr, pc.LineGet());
    pc.Unload();
    EXPECT_FALSE(pc.IsLoaded());

    // A long line comes in pieces of 255 characters.
    std::string longLine(300, 'x');
    CPipeChild lp({"/usr/bin/printf", "%s\n", longLine.c_str()});
    // 300 characters and the newline make 301, so the pieces hold 255 and 46.
    EXPECT_EQ((std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x') + "\n"}), Lines(lp));

    char buf[4];
    CPipeChild small({"printf", "abcdef"});
    // Four bytes hold three characters and the terminator, so "abcdef" takes two calls.
    EXPECT_STREQ("abc", small.LineGet(buf, sizeof buf));
    EXPECT_STREQ("def", small.LineGet(buf, sizeof buf));
    EXPECT_EQ(nullptr, small.LineGet(buf, sizeof buf));
}

TEST(CPipeChild, ArgumentsReachTheProgramVerbatim)
{
    // With the program name this makes twelve entries, so CChild's limit of ten must not apply
    // here.
    std::vector<CString> args = {"printf", "[%s]\n"};
    args.insert(args.end(), kTrickyArgs.begin(), kTrickyArgs.end());
    CPipeChild pc(args);
    std::vector<std::string> expected;
    for (const CString& a : kTrickyArgs)
        expected.push_back("[" + std::string(a) + "]\n");
    EXPECT_EQ(expected, Lines(pc));
}

TEST(CPipeChild, RawOutput)
{
    unsigned char buf[100];
    CPipeChild five({"printf", "12345"});
    EXPECT_EQ(5u, five.OutputGet(buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, "12345", 5));
    EXPECT_EQ(0u, five.OutputGet(buf, sizeof buf));

    // printf turns \000 into a zero byte, giving five bytes: '1', '2', 0, '4', '5'. The zero must
    // neither end the first read nor hide the two bytes after it.
    CPipeChild cut({"printf", "12\\00045"});
    EXPECT_EQ(3u, cut.OutputGet(buf, 3));
    EXPECT_EQ(0, memcmp(buf, "12\0", 3));
    EXPECT_EQ(2u, cut.OutputGet(buf, sizeof buf));
}

// Unlike CChild::Run, loading reports a program that cannot be executed. Reads must then return at
// once with nothing.
TEST(CPipeChild, ProgramThatCannotStart)
{
    unsigned char buf[10];
    for (const char* prog : {"zq-no-such-program", "/nonexistent/zq", "/etc/passwd", ""}) {
        CPipeChild pc({prog, "x"});
        EXPECT_FALSE(pc.IsLoaded()) << prog;
        EXPECT_EQ(nullptr, pc.LineGet()) << prog;
        EXPECT_EQ(0u, pc.OutputGet(buf, sizeof buf)) << prog;
    }
    CPipeChild none;
    EXPECT_FALSE(none.Load());
    CPipeChild badMode;
    EXPECT_FALSE(badMode.Load({"printf", "x"}, "x"));
}

TEST(CPipeChild, LoadedStaysWithItsProgramUntilUnloaded)
{
    CPipeChild pc({"printf", "first"});
    // Load on a loaded object returns true but keeps the running program, so the next line is
    // still "first".
    EXPECT_TRUE(pc.Load({"printf", "second"}));
    EXPECT_STREQ("first", pc.LineGet());
    // Assigning new arguments unloads the old program without starting the new one; the next
    // LineGet does that.
    pc = std::vector<CString>{"printf", "third"};
    EXPECT_FALSE(pc.IsLoaded());
    EXPECT_STREQ("third", pc.LineGet());
}

TEST(CPipeChild, WritesInput)
{
    zqtest::TempDir dir("zq-pipe");
    ASSERT_TRUE(dir.Valid());
    const std::string out = dir / "out";
    std::string target = "of=" + out;
    {
        CPipeChild pc({"dd", target.c_str(), "status=none"}, "w");
        ASSERT_TRUE(pc.IsLoaded());
        pc.LinePut("one two");
        pc.LinePut("x;y");
        EXPECT_EQ(nullptr, pc.LineGet());
        // Unload must close the pipe, so that dd sees the end of its input, and wait for dd,
        // because the file is read right afterwards.
        pc.Unload();
    }
    EXPECT_EQ("one two\nx;y\n", FileText(out));
}

TEST(CPipeChild, ErrorOutputIsDiscardedOnRequest)
{
    for (bool discard : {false, true}) {
        testing::internal::CaptureStderr();
        {
            CPipeChild pc;
            // Has to come before Load, since the program gets its standard error when it starts.
            pc.DiscardErrorsSet(discard);
            pc.Load({"/bin/sh", "-c", "echo out; echo zq-err >&2"});
            EXPECT_EQ((std::vector<std::string>{"out\n"}), Lines(pc));
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(discard ? "" : "zq-err\n", err) << discard;
    }
}

// yes never ends by itself; closing the read end has to stop it through SIGPIPE. An ignored signal
// stays ignored across exec, so the child needs the default action restored first.
TEST(CPipeChild, UnloadEndsAWriterThatIsNotReadToTheEnd)
{
    // Even with SIGPIPE ignored by the caller the program must end.
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    testing::internal::CaptureStderr();
    {
        CPipeChild pc({"yes", "zq"});
        EXPECT_STREQ("zq\n", pc.LineGet());
        pc.Unload();
    }
    sigaction(SIGPIPE, &old, nullptr);
    // Ended by the signal, not by a write error it would complain about.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // -1 means that no child is left at all; one still running would give 0.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
}

TEST(CPipeChild, WaitReturnsTheExitStatus)
{
    CPipeChild pc({"/bin/sh", "-c", "exit 4"});
    EXPECT_EQ(4, pc.Wait());
    pc.Unload();
    EXPECT_EQ(-1, pc.Wait());
}

}  // namespace
