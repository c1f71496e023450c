// MscShutdown against the recording stand-in of zqsandbox. Every test first
// makes sure that /sbin/shutdown is that stand-in: outside the sandbox
// nothing here may run.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "CChild.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::FileText;

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* out = getenv("ZQSANDBOX_OUT");
        ASSERT_NE(nullptr, out) << "not inside zqsandbox";
        ASSERT_NE(std::string::npos, FileText("/sbin/shutdown").find("zqsandbox stand-in"))
            << "/sbin/shutdown is not the stand-in";
        m_csLog = std::string(out) + "/shutdown.log";
        m_csTag = "zq-" + std::to_string(getpid());
    }

    // The lines of the shared log that carry this test's tag.
    std::vector<std::string> TaggedLines()
    {
        std::vector<std::string> v;
        std::istringstream in(FileText(m_csLog));
        for (std::string line; std::getline(in, line);)
            if (line.find(m_csTag) != std::string::npos)
                v.push_back(line);
        return v;
    }

    // MscShutdown does not wait; the test has no other children.
    static int Reap()
    {
        int status = 0;
        if (waitpid(-1, &status, 0) < 0)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_csLog, m_csTag;
};

TEST_F(Shutdown, StartsShutdownWithRebootAndItsArguments)
{
    std::string message = "going down; 'now' \"really\" $HOME " + m_csTag;
    ASSERT_TRUE(MscShutdown(2, message.c_str()));
    EXPECT_EQ(0, Reap());
    std::string longMessage = m_csTag + "-" + std::string(300, 'm');
    ASSERT_TRUE(MscShutdown(5, longMessage.c_str()));
    EXPECT_EQ(0, Reap());
    EXPECT_EQ((std::vector<std::string>{"-r +2 " + message, "-r +5 " + longMessage.substr(0, 255)}),
              TaggedLines());

    std::string before = FileText(m_csLog);
    ASSERT_TRUE(MscShutdown(0, nullptr));
    EXPECT_EQ(0, Reap());
    EXPECT_NE(std::string::npos, ("\n" + FileText(m_csLog).substr(before.size())).find("\n-r now\n"));
}

TEST_F(Shutdown, FailsWhenShutdownCannotBeExecuted)
{
    // Inside the sandbox the name leads to the stand-in on the sandbox's own tmpfs.
    ASSERT_EQ(0, chmod("/sbin/shutdown", 0644));
    BOOL ret = MscShutdown(2, m_csTag.c_str());
    chmod("/sbin/shutdown", 0755);
    EXPECT_FALSE(ret);
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_TRUE(TaggedLines().empty());
}

TEST_F(Shutdown, RefusedWithoutRoot)
{
    EXPECT_EQ(0, zqtest::InChild(
                     [&] {
                         BOOL ret = MscShutdown(2, m_csTag.c_str());
                         // Give a wrongly started shutdown the chance to show itself.
                         while (wait(nullptr) > 0) {}
                         return ret ? 1 : 0;
                     },
                     65534));
    EXPECT_TRUE(TaggedLines().empty());
}

}  // namespace
