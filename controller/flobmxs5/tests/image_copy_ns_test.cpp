// flobmxs5's private image copy: it lives in a root-only folder outside /tmp,
// a live run's copy survives another run's start, the next start clears what
// a killed run left, and nothing but a regular file is taken as an image.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "FlobRun.h"

namespace {

using flobtest::FlobRun;

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FlobImageCopy : public FlobRun {
protected:
    void SetUp() override
    {
        FlobRun::SetUp();
        m_Image = MinimumImage();
    }

    // A run that reads the image and sends nothing: its start clears leftovers.
    zqtest::ProgramResult ShowVersions() { return Run({m_Image, "/o", "/e", "/noUserEntry"}); }

    // A flash held in its load, with its run folder.
    pid_t StartHeld(std::string& folder)
    {
        Sim("ftrans-hold-open");
        pid_t pid = Start({m_Image, "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitHeld());
        std::vector<std::string> folders = RunFolders();
        EXPECT_EQ(folders.size(), 1u);
        folder = folders.empty() ? "" : kCopies + "/" + folders[0];
        return pid;
    }

    bool SameAsImage(const std::string& path)
    {
        return zqtest::ProgramRun({"cmp", "-s", m_Work + "/" + m_Image, path}) == 0;
    }

    std::string m_Image;
};

TEST_F(FlobImageCopy, LiveCopySurvivesAnotherStartAndAKilledRunsCopyIsCleared)
{
    std::string folder;
    pid_t pid = StartHeld(folder);
    ASSERT_GT(pid, 0);
    // Root's alone, outside /tmp, where another root process sees it.
    struct stat st;
    ASSERT_EQ(lstat(kCopies.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == 0) << std::oct << st.st_mode;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) << std::oct << st.st_mode;
    EXPECT_TRUE(SameAsImage(folder + "/image.bin"));
    EXPECT_EQ(zqtest::ProgramRun({"sh", "-c", "! ls -d /tmp/flobmxs5.* 2>/dev/null"}), 0);

    // Another run starts and ends meanwhile: the live run's copy stays, and
    // the live run flashes it.
    zqtest::ProgramResult other = ShowVersions();
    EXPECT_EQ(other.iExit, 0) << other.sOutput;
    EXPECT_EQ(RunFolders(), std::vector<std::string>{folder.substr(kCopies.size() + 1)});
    EXPECT_TRUE(SameAsImage(folder + "/image.bin"));
    Sim("release");
    EXPECT_EQ(zqtest::ProgramWait(pid), 0);
    EXPECT_TRUE(SameAsImage(m_Work + "/store/rom.ima"));
    EXPECT_TRUE(RunFolders().empty());

    // A run killed in its load leaves its copy; the next start clears it.
    unlink((m_Work + "/store/rom.ima").c_str());
    pid = StartHeld(folder);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Sim("release");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(Exists(folder + "/image.bin"));
    other = ShowVersions();
    EXPECT_EQ(other.iExit, 0) << other.sOutput;
    EXPECT_TRUE(RunFolders().empty());
}

// Only root's mode-0700 folders of the tool's name are cleared, and no link
// is followed; a copies' folder that is a link is not used.
TEST_F(FlobImageCopy, ClearingTakesOnlyTheToolsOwnFolders)
{
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", "-p", "-m", "0700", kCopies}), 0);
    const std::string target = m_Work + "/target";
    jtxtest::MakeDirs(target);
    zqtest::WriteFile(target + "/keep", "keep");
    const struct {
        const char* name;
        const char* make;  // shell commands in the copies' folder
        bool cleared;
    } cases[] = {
        {"flobmxs5.dead01", "mkdir -m 0700 flobmxs5.dead01 && echo x > flobmxs5.dead01/image.bin", true},
        {"flobmxs5.empty1", "mkdir -m 0700 flobmxs5.empty1", true},
        {"flobmxs5.link01", "ln -s \"$TARGET\" flobmxs5.link01", false},
        {"flobmxs5.open01", "mkdir -m 0755 flobmxs5.open01 && echo x > flobmxs5.open01/image.bin", false},
        {"flobmxs5.user01", "mkdir -m 0700 flobmxs5.user01 && chown 65534 flobmxs5.user01", false},
        {"flobmxs5.file01", "echo x > flobmxs5.file01 && chmod 0700 flobmxs5.file01", false},
        {"other.abcdef", "mkdir -m 0700 other.abcdef", false},
    };
    for (const auto& c : cases)
        ASSERT_EQ(
            zqtest::ProgramRun({"sh", "-c", std::string("cd \"$0\" && TARGET=\"$1\" && ") + c.make, kCopies, target}),
            0)
            << c.name;
    zqtest::ProgramResult r = ShowVersions();
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    for (const auto& c : cases)
        EXPECT_EQ(Exists(kCopies + "/" + c.name), !c.cleared) << c.name;
    EXPECT_EQ(zqtest::FileText(target + "/keep"), "keep");

    // The copies' folder itself a link: no copy, nothing written where it points.
    ASSERT_EQ(zqtest::ProgramRun({"rm", "-rf", kCopies}), 0);
    ASSERT_EQ(symlink(target.c_str(), kCopies.c_str()), 0);
    r = ShowVersions();
    EXPECT_EQ(r.iExit, 5) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 05: Firmware image file <image.bin> could not be opened\n"
                               "    No private copy of the file can be made in /opt/tallvine/flobmxs5"))
        << r.sOutput;
    EXPECT_EQ(zqtest::ProgramRun({"sh", "-c", "[ \"$(ls \"$0\")\" = keep ]", target}), 0);
}

// A FIFO (or anything but a regular file) as the image is refused at once,
// in every mode that takes the image, and no copy is left.
TEST_F(FlobImageCopy, FifoIsRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo((m_Work + "/fifo").c_str(), 0600), 0);
    const std::string refused =
        "ERROR 05: Firmware image file <fifo> could not be opened\n    The file is no regular file\n";
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string said;
    } cases[] = {
        {{"fifo", "/1", "/noUserEntry"}, 5, refused},
        {{"fifo", "/f2", "/noUserEntry"}, 5, refused},
        {{"fifo", "/o", "/noUserEntry"}, 5, refused},
        {{"fifo", "/emerg", "/noUserEntry"}, 5, refused},
        {{"/sendBios", m_Work + "/fifo", "/noUserEntry"}, 58, "is not regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        zqtest::ProgramResult r = Run(c.args, {"PATH=" + m_Work + "/none"});
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.said)) << r.sOutput;
        EXPECT_TRUE(RunFolders().empty());
    }
}

}  // namespace
