/*
 * Checks the process helpers against the running test process and real child programs. Memory
 * figures and names are read for the test itself, while the program tests judge a start by the
 * returned bool, the pid and the exit code together. A child that is not awaited at the start is
 * collected later with ChildWait, which then delivers its exit code.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "JtxTestSupport.h"
#include "ProcessHelpers.h"

namespace {

TEST(ProcessHelpers, StatusValuesWithUnits)
{
    uint64_t raw = 0, kib = 0, missing = 77;
    ProcStatusValueGet(0, &raw, "VmRSS:");
    ProcStatusValueGetScaled(0, &kib, "VmRSS:", 1);
    EXPECT_GT(raw, 0u);
    EXPECT_EQ(raw % 1024, 0u);  // kB scaled to bytes
    // The two readings are taken at different moments and resident memory may move between them,
    // hence the tolerance of 4096 KiB.
    EXPECT_NEAR(static_cast<double>(kib), static_cast<double>(raw / 1024), 4096.0);
    ProcStatusValueGet(0, &missing, "NoSuchKey:");
    EXPECT_EQ(missing, 77u);

    uint64_t size, peak, swap, fourth, nonLib;
    EXPECT_TRUE(ProcessMemoryInfoGet(getpid(), &size, &peak, &swap, &fourth, &nonLib));
    EXPECT_GE(peak, size);
    EXPECT_LE(nonLib, size);
    EXPECT_EQ(fourth, 0u);
}

TEST(ProcessHelpers, NamesAndFind)
{
    std::string name, exe;
    ASSERT_TRUE(ProcessNameAndExeGet(getpid(), &name, exe));
    // Linux keeps only 15 characters of a process name, so the file name is cut to that length
    // before comparing.
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1).substr(0, 15), name);
    pid_t found = 0;
    // Another process may carry the same name, so the name of the process found is compared and
    // not its pid.
    ASSERT_TRUE(ProcessFindByName(&found, name.c_str()));
    std::string foundName;
    ASSERT_TRUE(ProcessNameGet(&foundName, found));
    EXPECT_EQ(foundName, name);
    EXPECT_FALSE(ProcessFindByName(&found, "a-name-longer-than-fifteen"));
    EXPECT_EQ(found, -1);
}

TEST(ProgramRun, ArgumentVectorWithoutShell)
{
    zqtest::TempDir dir("jtxrun");
    ASSERT_TRUE(dir.Valid());
    const std::string d = dir.Path();
    const std::string script = d + "/args.sh";
    zqtest::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$PWD/out\"\nexit 3\n");
    chmod(script.c_str(), 0755);

    pid_t pid = 0;
    int code = 0;
    // Quotes and shell characters have no meaning: words split at whitespace.
    std::string line = script + " \"two words\" $HOME;x";
    // The program did run: false here stands for its non-zero exit code 3.
    EXPECT_FALSE(ProgramRun(line.c_str(), &pid, &code, dir.c_str(), false, false, false));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(zqtest::FileText(d + "/out"), "[\"two][words\"][$HOME;x]");

    EXPECT_FALSE(ProgramRun("/nonexistent/program a b", &pid, &code, nullptr, false, false, false));
    EXPECT_EQ(code, 255);
    EXPECT_TRUE(ProgramRun("true", &pid, &code, nullptr, false, false, false));  // PATH search
    EXPECT_EQ(code, 0);

    EXPECT_TRUE(ProgramRun("sleep 0.2", &pid, &code, nullptr, false, true, false));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(ChildWait(pid, &code));
    EXPECT_EQ(code, 0);

    ASSERT_TRUE(ProgramRunBackgroundPid("sleep 30", &pid, &code, nullptr, false, false));
    EXPECT_TRUE(ProcessKill(pid));
    // A child ended by a signal has no exit code, so the wait reports false and -1.
    EXPECT_FALSE(ChildWait(pid, &code));
    EXPECT_EQ(code, -1);
}

TEST(ProcessHelpers, CurrentDirectory)
{
    EXPECT_FALSE(CurrentDirectorySet(""));
    EXPECT_FALSE(CurrentDirectorySet("/nonexistent-folder"));
    std::string dir;
    EXPECT_TRUE(CurrentDirectoryCopy(dir));
    EXPECT_EQ(dir, CurrentDirectoryGet());
    uint32_t out = 0;
    EXPECT_FALSE(ProcessStateQueryStub(1, &out));
    EXPECT_EQ(out, 1u);
}

}  // namespace
