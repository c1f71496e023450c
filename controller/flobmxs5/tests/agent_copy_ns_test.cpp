// The agent path's write of the checked copy: the agent daemon opens the copy
// by its path itself, so the copy must be where the daemon sees it, also when
// the daemon runs with a /tmp of its own.
#include <string>

#include <gtest/gtest.h>

#include "../../libjtx_api/agent/tests/FakeOrvd.h"
#include "FlobCheckedImage.h"
#include "JtxTestSupport.h"
#include "ZqTempDir.h"

namespace {

TEST(FlobCheckedImageAgent, DaemonWithAPrivateTmpWritesTheCopy)
{
    const zqtest::TempDir dir("flobagent");
    const std::string image = dir / "image.bin";
    const std::string bytes(70000, 'i');
    ASSERT_TRUE(zqtest::WriteFile(image, bytes));
    std::string reason;
    ASSERT_TRUE(CheckedImageTake(image.c_str(), reason)) << reason;
    const std::string copy = CheckedImagePath();
    EXPECT_EQ(copy.compare(0, 32, "/opt/tallvine/flobmxs5/flobmxs5."), 0) << copy;

    jtxtest::MakeDirs("/run/agentstore");
    agenttest::FakeOrvd orvd({"--store", "/run/agentstore"}, true);
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    ASSERT_EQ(jtx.Detect(), 1);
    EXPECT_EQ(jtx.GetConnectionType(), 2);
    char* message = nullptr;
    ASSERT_TRUE(jtx.Connect("flobmxs5", &message));
    EXPECT_TRUE(jtx.WriteFile(copy.c_str(), "rom.ima", 0, 30)) << jtx.GetLastErrorMessage();
    EXPECT_EQ(zqtest::FileText("/run/agentstore/rom.ima"), bytes);
    // The same file in this program's /tmp is out of the daemon's sight.
    EXPECT_FALSE(jtx.WriteFile(image.c_str(), "fromtmp.ima", 0, 30));
    jtx.Disconnect();
    CheckedImageRemove();
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
}

}  // namespace
