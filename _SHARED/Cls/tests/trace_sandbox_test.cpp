// The default trace object takes its settings from the program's own profile
// below /opt/tallvine/trace, laid there by the sandbox fixture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "CZoltTrace.h"
#include "ZqTestSupport.h"

TEST(TraceProfile, DefaultTraceObjectFollowsTheProgramsProfile)
{
    ASSERT_STREQ(g_trc.GetFilePath(), "/tmp/_shared_cls_trace_sandbox_test.trc");
    g_trc.OutTV2(4, "void TraceProfile()", "Internal", "written", "pid=%d", static_cast<int>(getpid()));
    g_trc.OutTV2(5, "void TraceProfile()", "Internal", "above the level", "pid=%d", static_cast<int>(getpid()));
    const std::string sTrace = zqtest::FileText(g_trc.GetFilePath());
    const std::string sPid = "pid=" + std::to_string(getpid());
    EXPECT_NE(sTrace.find("\twritten\t" + sPid), std::string::npos) << sTrace;
    EXPECT_EQ(sTrace.find("above the level"), std::string::npos) << sTrace;
}
