// The helpers shared by the test programs, in one include: byte builders
// (ZqBytes.h), whole files (ZqFiles.h), counting (ZqCount.h), temporary
// folders (ZqTempDir.h), the program runner (ZqProgram.h), trace capture
// (TraceCapture.h), and here a trace file per test program.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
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
// run: the trace object reads its profile once.
class TraceToTempFile : public ::testing::Environment {
public:
    explicit TraceToTempFile(int iLevel) : m_iLevel(iLevel) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        std::ofstream(m_dir / "t.ini") << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << m_dir.Path()
                                       << "/t.trc\nTraceLevel=" << m_iLevel << "\n";
        g_trc.Enable_By_Profile((m_dir / "t.ini").c_str(), true);
    }
    void TearDown() override { m_dir.Remove(); }
    std::string TraceFile() const { return m_dir / "t.trc"; }

private:
    TempDir m_dir{"trace"};
    int m_iLevel;
};

}  // namespace zqtest
