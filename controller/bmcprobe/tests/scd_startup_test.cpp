// The start-up words of the SCD report, called in this process: without the local driver
// (no "/dev/ipmi0" here) 85, with a transport that cannot send 255; no report either way.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BmcGlobals.h"
#include "BmcScd.h"
#include "ZqTempDir.h"

namespace {
class ScdStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szOld, sizeof(m_szOld)), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(m_szOld), 0);
        IpmiInterface.m_dwKind = IPMI_KIND_NONE;
    }
    bool ReportExists() const
    {
        struct stat st;
        return stat(kScdReportFile, &st) == 0;
    }
    zqtest::TempDir m_dir{"scdstart"};
    char m_szOld[PATH_MAX] = {};
};
}  // namespace

TEST_F(ScdStartup, NoLocalDriverGives85OtherFailures255)
{
    ASSERT_NE(access("/dev/ipmi0", F_OK), 0) << "this machine has a local driver";
    IpmiInterface.m_dwKind = IPMI_KIND_LOCAL;
    EXPECT_EQ(IpmiInterface.InitializeInterface(nullptr, nullptr, nullptr, 0), IPMI_RET_DRV_OPEN);
    EXPECT_EQ(SCD("2.44", 0), 0x55);
    EXPECT_FALSE(ReportExists());
    IpmiInterface.m_dwKind = IPMI_KIND_NONE;
    EXPECT_EQ(SCD("2.44", 1), 0xFF);
    EXPECT_FALSE(ReportExists());
}
