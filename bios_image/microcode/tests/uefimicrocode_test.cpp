// The UEFI microcode file: loaded whole, dropped with its name, refused when
// empty, missing or not a regular file.
#include <gtest/gtest.h>

#include "CUefiMicrocodeFile.h"
#include "TraceCapture.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

TEST(UefiMicrocodeFile, LoadHoldsTheFileByteForByte)
{
    zqtest::TempDir dir("mcuefi");
    zqtest::Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    zqtest::WriteFile(dir / "mc.bin", data);
    CUefiMicrocodeFile f;
    EXPECT_FALSE(f.IsDataValid());
    f.m_csFileName = (dir / "mc.bin").c_str();
    ASSERT_TRUE(f.Load());
    EXPECT_TRUE(f.IsDataValid());
    ASSERT_EQ(data.size(), f.DataSizeGet());
    EXPECT_EQ(0, memcmp(data.data(), f.DataGet(), data.size()));

    // The name went with the data: a second Load without it fails.
    CTraceCapture trc;
    EXPECT_FALSE(f.Load());
    EXPECT_NE(std::string::npos, trc.Text().find("Could not open file"));
    EXPECT_FALSE(f.IsDataValid());
    EXPECT_EQ(nullptr, f.DataGet());
    EXPECT_TRUE(f.m_csFileName.IsEmpty());
}

TEST(UefiMicrocodeFile, FailuresLeaveNoData)
{
    zqtest::TempDir dir("mcuefi");
    zqtest::WriteFile(dir / "empty.bin", zqtest::Bytes());
    zqtest::WriteFile(dir / "ok.bin", zqtest::Bytes(10, 1));
    for (const char* name : {"empty.bin", "missing.bin", ""}) {
        SCOPED_TRACE(name);
        CUefiMicrocodeFile f;
        f.m_csFileName = (dir / "ok.bin").c_str();
        ASSERT_TRUE(f.Load());
        f.m_csFileName = *name != '\0' ? (dir / name).c_str() : dir.c_str();
        EXPECT_FALSE(f.Load());
        EXPECT_FALSE(f.IsDataValid());
        EXPECT_EQ(0u, f.DataSizeGet());
        EXPECT_EQ(nullptr, f.DataGet());
    }
    // init forgets without freeing; cleanup of nothing keeps the name.
    CUefiMicrocodeFile f;
    f.m_csFileName = "name";
    f.cleanup();
    EXPECT_STREQ("name", f.m_csFileName);
}

TEST(UefiMicrocodeFile, FileOf4GiBIsRefusedWithoutLoading)
{
    zqtest::TempDir dir("mcuefi");
    const std::string sPath = dir / "huge.bin";
    ASSERT_EQ(0, zqtest::ProgramRun({"truncate", "-s", "4G", sPath}));  // sparse
    CTraceCapture trc;
    CUefiMicrocodeFile f;
    f.m_csFileName = sPath.c_str();
    EXPECT_FALSE(f.Load());
    EXPECT_FALSE(f.IsDataValid());
    EXPECT_EQ(0u, f.DataSizeGet());
}
