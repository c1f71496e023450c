// The helpers shared by the test programs, in one include: byte builders
// (ZqBytes.h), whole files (ZqFiles.h), counting (ZqCount.h), temporary
// folders (ZqTempDir.h), the program runner (ZqProgram.h), trace capture
// (TraceCapture.h), and here a trace file per test program.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "CZoltTrace.h"
#include "TraceCapture.h"
#include "ZqBytes.h"
#include "ZqCount.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace zqtest {

// A new[] copy of b (one byte when b is empty), for calls that take a buffer over.
inline uint8_t* NewCopy(const Bytes& b)
{
    uint8_t* p = new uint8_t[b.empty() ? 1 : b.size()];
    if (!b.empty())
        memcpy(p, b.data(), b.size());
    return p;
}

// Sends the program's trace to a file in a private folder, for the whole
// run: the trace object reads its profile once. A test program of several
// test files (zq_add_tests) registers one such environment per file that
// asks for it; each switches the trace on only when the run holds tests of
// the file that registered it (pszFile, the caller's), so that a run of one
// file's tests traces as that file asks, and the other files' tests run as
// they would alone.
class TraceToTempFile : public ::testing::Environment {
public:
    explicit TraceToTempFile(int iLevel, const char* pszFile = __builtin_FILE()) : m_iLevel(iLevel), m_sFile(pszFile)
    {
    }
    void SetUp() override
    {
        if (!RunsTestsOf(m_sFile))
            return;
        // Made only for a run that holds the file's tests: a program of many
        // files starts and ends once per test case.
        m_dir.emplace("trace");
        ASSERT_TRUE(m_dir->Valid());
        std::ofstream(*m_dir / "t.ini") << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << m_dir->Path()
                                        << "/t.trc\nTraceLevel=" << m_iLevel << "\n";
        g_trc.Enable_By_Profile((*m_dir / "t.ini").c_str(), true);
    }
    void TearDown() override { m_dir.reset(); }
    std::string TraceFile() const { return m_dir ? *m_dir / "t.trc" : std::string(); }

private:
    static bool RunsTestsOf(const std::string& sFile)
    {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo& test = *suite.GetTestInfo(j);
                if (test.should_run() && sFile == test.file())
                    return true;
            }
        }
        return false;
    }

    std::optional<TempDir> m_dir;
    int m_iLevel;
    std::string m_sFile;
};

}  // namespace zqtest
