// Runs zqsandbox from the outside and checks that nothing it does inside
// reaches the machine.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZqTestSupport.h"

namespace {

using zqtest::TempDir;
using zqtest::WriteFile;

// Starts zqsandbox as a child process and compares the machine before and after, while shell
// scripts inside report through their exit codes. The fixture class prepares an out folder, a
// fixture tree and a tag from the process ID, which keeps the names used on the real system apart
// between runs. The tests cover a full run, refused calls and a caller without root. Exists uses
// lstat, so even a dangling link left behind counts as present.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs zqsandbox with the given arguments, as the user uid unless it is 0;
// the result is its exit code.
int RunSandbox(const std::vector<std::string>& args, uid_t uid = 0, const char* pszSandbox = ZQSANDBOX)
{
    std::vector<std::string> argv = {pszSandbox};
    argv.insert(argv.end(), args.begin(), args.end());
    zqtest::ProgramOptions o;
    // Both streams are inherited so that the sandbox's own messages show up in the test log; the
    // tests judge by the exit code.
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    o.uid = uid;
    return zqtest::ProgramExec(argv, o).iExit;
}

class SandboxIsolation : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The out folder is made in the current folder, which is known only at run time. That is
        // why it is held by a pointer and not built as a member like m_fixture.
        m_pOut.reset(new TempDir("isolation", cwd));
        ASSERT_TRUE(m_pOut->Valid());
        m_csOut = m_pOut->Path();
        ASSERT_TRUE(m_fixture.Valid());
        m_csFixture = m_fixture.Path();
        m_csTag = std::to_string(getpid());
    }
    // Creates each parent folder in turn, starting behind the fixture's root. For "opt/a/b.ini"
    // the loop makes opt, then opt/a, and stops when no slash is left. An mkdir that fails because
    // the folder exists is ignored, so several files can share parents.
    void FixtureFile(const std::string& rel, const std::string& text)
    {
        std::string path = m_csFixture + "/" + rel;
        for (size_t p = m_csFixture.size() + 1; (p = path.find('/', p)) != std::string::npos; ++p)
            mkdir(path.substr(0, p).c_str(), 0755);
        WriteFile(path, text);
    }
    std::unique_ptr<TempDir> m_pOut;
    // Below /tmp on purpose: the sandbox covers /tmp, yet must still read it.
    TempDir m_fixture{"zqsandbox-fixture"};
    std::string m_csOut, m_csFixture, m_csTag;
};

TEST_F(SandboxIsolation, WritesStayInsideAndShutdownIsRecorded)
{
    FixtureFile("etc/zqsandbox-" + m_csTag + ".conf", "[A]\nKey=etc\n");
    FixtureFile("opt/tallvine/trace/zqsandbox-" + m_csTag + ".ini", "[TRACE_SETTINGS]\nTrace=1\n");
    FixtureFile("tmp/seed-" + m_csTag, "seed\n");
    // /etc/os-release is a link to ../usr/lib/os-release: the fixture must
    // replace the link inside, not write through it.
    FixtureFile("etc/os-release", "NAME=zqsandbox\n");

    // Taken before the run, as the comparison below needs the machine's state from before the
    // sandbox started.
    std::string hostOsRelease = zqtest::FileText("/usr/lib/os-release");
    std::string hostMounts = zqtest::FileText("/proc/self/mountinfo");
    const std::string& t = m_csTag;
    // Each check leaves with a code of its own, from 11 to 21, so a failure names the broken step.
    // Success is 7 and not 0, which also shows that the sandbox passes on the program's exit code.
    // The shell's $(...) strips the final newline, so the expected texts have none.
    std::string script =
        "test \"$(cat /etc/zqsandbox-" + t + ".conf)\" = \"$(printf '[A]\\nKey=etc')\" || exit 11\n"
        "test \"$(cat /opt/tallvine/trace/zqsandbox-" + t + ".ini)\" = \"$(printf '[TRACE_SETTINGS]\\nTrace=1')\" || exit 12\n"
        "test \"$(cat /tmp/seed-" + t + ")\" = seed || exit 13\n"
        "test \"$(cat /etc/os-release)\" = NAME=zqsandbox || exit 14\n"
        "test ! -e " + m_csFixture + " || exit 15\n"
        "echo x > /etc/zqsandbox-probe-" + t + " || exit 16\n"
        "echo x > /opt/zqsandbox-probe-" + t + " || exit 17\n"
        "echo x > /tmp/zqsandbox-probe-" + t + " || exit 18\n"
        "grep -q 'zqsandbox stand-in' /sbin/shutdown || exit 19\n"
        "/sbin/shutdown -r +5 \"a b; c'd \\\"e\\\" \\$HOME\" || exit 20\n"
        "/usr/sbin/shutdown -r now || exit 21\n"
        "exit 7\n";

    EXPECT_EQ(7, RunSandbox({"--out", m_csOut, "--fixture", m_csFixture, "--", "/bin/sh", "-c", script}));

    for (const char* dir : {"/etc", "/opt", "/tmp"})
        EXPECT_FALSE(Exists(std::string(dir) + "/zqsandbox-probe-" + t)) << dir;
    EXPECT_FALSE(Exists("/etc/zqsandbox-" + t + ".conf"));
    EXPECT_FALSE(Exists("/opt/tallvine/trace/zqsandbox-" + t + ".ini"));
    struct stat st;
    // lstat looks at the link itself. Had the fixture been written over the real one, this would
    // be a regular file; had it been written through, the text compared next would differ.
    ASSERT_EQ(0, lstat("/etc/os-release", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(hostOsRelease, zqtest::FileText("/usr/lib/os-release"));
    // An unchanged mount table shows that the sandbox's mounts did not spread to the namespace of
    // the test.
    EXPECT_EQ(hostMounts, zqtest::FileText("/proc/self/mountinfo"));
    EXPECT_EQ(std::string::npos, zqtest::FileText("/sbin/shutdown").find("zqsandbox stand-in"));
    // The log has one line per call, with the arguments joined by spaces and quoting gone. $HOME
    // stays unexpanded because the script escapes it. Both paths, /sbin and /usr/sbin, reach the
    // same log.
    EXPECT_EQ("-r +5 a b; c'd \"e\" $HOME\n-r now\n", zqtest::FileText(m_csOut + "/shutdown.log"));
}

TEST_F(SandboxIsolation, RefusesBadCallsBeforeRunningAnything)
{
    // The marker file is written by the program itself, so its absence shows that a refused call
    // started nothing.
    std::string ran = m_csOut + "/ran";
    std::vector<std::string> program = {"--", "/bin/sh", "-c", "echo x > " + ran};
    // Takes its list by value and appends the common program. The last three cases spell out their
    // arguments because they are about a missing separator or program.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), program.begin(), program.end());
        return args;
    };
    TempDir badTopDir("badtop", m_csOut);
    const std::string badTop = badTopDir.Path();
    mkdir((badTop + "/usr").c_str(), 0755);
    TempDir throughLinkDir("link", m_csOut);
    const std::string throughLink = throughLinkDir.Path();
    mkdir((throughLink + "/etc").c_str(), 0755);
    // The host's /etc/os-release is a link, while the fixture has a folder of that name with a
    // file in it. Laying that file down would have to pass through the link.
    mkdir((throughLink + "/etc/os-release").c_str(), 0755);
    WriteFile(throughLink + "/etc/os-release/x", "x");
    TempDir underTmpDir("zqsandbox-out");
    const std::string underTmp = underTmpDir.Path();

    // 125 is the sandbox's own refusal. 127 belongs to a well-formed call whose program cannot be
    // found.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {"fixture outside etc/opt/tmp", with({"--out", m_csOut, "--fixture", badTop}), 125},
        {"fixture through a link", with({"--out", m_csOut, "--fixture", throughLink}), 125},
        {"missing fixture", with({"--out", m_csOut, "--fixture", m_csOut + "/none"}), 125},
        {"out below /etc", with({"--out", "/etc"}), 125},
        {"unknown switch", with({"--out", m_csOut, "--reboot"}), 125},
        {"no separator", {"--out", m_csOut, "/bin/true"}, 125},
        {"no program", {"--out", m_csOut, "--"}, 125},
        {"program missing", {"--out", m_csOut, "--", "zqsandbox-no-such-program"}, 127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, RunSandbox(c.args)) << c.what;
        EXPECT_FALSE(Exists(ran)) << c.what;
        // Removes a marker that should not be there, so one failing case does not make the
        // following ones fail too.
        unlink(ran.c_str());
    }
    EXPECT_FALSE(Exists(m_csOut + "/shutdown.log"));
    EXPECT_TRUE(S_ISLNK([] { struct stat st{}; lstat("/etc/os-release", &st); return st.st_mode; }()));

    // A build tree below /tmp stays reachable: the out folder is bound in.
    EXPECT_EQ(0, RunSandbox({"--out", underTmp, "--", "/sbin/shutdown", "-r", "now"}));
    EXPECT_TRUE(Exists(underTmp + "/shutdown.log"));
}

TEST_F(SandboxIsolation, NeedsRoot)
{
    // The build tree may lie in a folder only root can enter: the unprivileged
    // caller runs a copy of the sandbox from a folder open to everyone.
    TempDir openDir("zqsandbox-nobody");
    const std::string open = openDir.Path();
    ASSERT_FALSE(open.empty());
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    std::string copy = open + "/zqsandbox";
    {
        std::ifstream in(ZQSANDBOX, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    // A file made by ofstream has no execute permission, so it is set here.
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    std::string out = open + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, chmod's is not. The folder must be writable for the other
    // user, or the missing "ran" file could be due to permissions and prove nothing about the
    // refusal.
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    EXPECT_EQ(125, RunSandbox({"--out", out, "--", "/bin/sh", "-c", "echo x > " + out + "/ran"}, 65534, copy.c_str()));
    EXPECT_FALSE(Exists(out + "/ran"));
}

}  // namespace
