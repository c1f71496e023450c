// Runs inside zqsandbox through the sandbox test form and checks what a test
// program finds there.

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "ZqFiles.h"

namespace {

using zqtest::FileText;

long FsType(const char* path)
{
    struct statfs sf;
    return statfs(path, &sf) == 0 ? (long)sf.f_type : -1;
}

TEST(InsideSandbox, FixedPathsArePrivate)
{
    EXPECT_EQ((long)TMPFS_MAGIC, FsType("/tmp"));
    EXPECT_EQ((long)TMPFS_MAGIC, FsType("/opt"));
    EXPECT_EQ((long)OVERLAYFS_SUPER_MAGIC, FsType("/etc"));
    EXPECT_NE(std::string::npos, FileText("/sbin/shutdown").find("zqsandbox stand-in"));
    // The host's /etc stays visible underneath the overlay.
    EXPECT_FALSE(FileText("/etc/passwd").empty());
}

TEST(InsideSandbox, FixtureIsLaidOnRootAndOutIsTheBinaryFolder)
{
    EXPECT_EQ("[SANDBOX]\nFixture=etc\n", FileText("/etc/zqsandbox-fixture.conf"));
    EXPECT_EQ("[TRACE_SETTINGS]\nTrace=1\nTraceFile=/tmp/zqsandbox.trc\nTraceLevel=3\n",
              FileText("/opt/tallvine/trace/zqsandbox.ini"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const char* out = getenv("ZQSANDBOX_OUT");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(cwd, out);
}

}  // namespace
