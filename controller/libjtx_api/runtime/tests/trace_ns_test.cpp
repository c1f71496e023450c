// The trace object as configured at library load: runs in a private
// namespace with its own /etc, /var/log and environment per test.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "JtxTestSupport.h"
#include "ZqRegex.h"

namespace {

const std::string kFolder = "/etc/quorvel/LumenfoldSuite/TraceConfig";
const std::string kOut = "/var/log/lfmagt";
const std::string kRing = kOut + "/log.jtx_api_a";
const std::string kLog = kOut + "/log.jtx_api";

// An assertion that fails in here leaves only this helper, not the calling test. Using the same
// name again replaces the file, which the dynamic update test relies on.
void Config(const std::string& name, const std::string& text)
{
    jtxtest::MakeDirs(kFolder);
    ASSERT_TRUE(zqtest::WriteFile(kFolder + "/" + name, text));
}

// Wraps the body as a complete file: a configuration whose last section is not EndOfFile is passed
// over. "FileDebugLevel=2\n" becomes "[JTX_API]\nFileDebugLevel=2\n[EndOfFile]\n".
std::string Section(const std::string& body) { return "[JTX_API]\n" + body + "[EndOfFile]\n"; }

// Creates the output folder before a test builds its CDebug object. Configuration files and
// environment variables must be in place before that constructor runs, since it reads them;
// RingOneMiB therefore comes first in the tests that use it. Its factor 1 times weight 1 gives a
// ring of 1 MiB at level 3.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { jtxtest::MakeDirs(kOut); }
    static void RingOneMiB()
    {
        setenv("LF_LOG_DEBUG_LEVEL", "3", 1);
        setenv("TraceFileLimit", "1", 1);
        setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
    }
    static std::string Ring() { return zqtest::FileText(kRing); }
};

TEST_F(TraceTest, FolderWithoutIniNamesKeepsTracingOff)
{
    // The existing folder is what counts: the environment below would switch tracing on by itself,
    // as the next test shows, but it is not consulted once the folder is there without an ini
    // file.
    jtxtest::MakeDirs(kFolder);
    zqtest::WriteFile(kFolder + "/notes.txt", Section("FileDebugLevel=5\n"));
    setenv("LF_LOG_DEBUG_LEVEL", "5", 1);
    setenv("TraceFileLimit", "1", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
    CDebug d("JTX_API");
    EXPECT_FALSE(d.IsOn());
    EXPECT_EQ(d.Level(), 0u);
    EXPECT_EQ(d.MemoryTraces(), 0u);
    struct stat st;
    EXPECT_EQ(stat(kLog.c_str(), &st), 0);  // the log file is opened anyway
    EXPECT_NE(stat(kRing.c_str(), &st), 0);
}

TEST_F(TraceTest, EnvironmentAloneGivesOneMiBRingWithMemoryColumn)
{
    RingOneMiB();
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    EXPECT_EQ(d.Level(), 3u);
    EXPECT_EQ(d.Target(), CDebug::kTargetRing);
    // The size checks below are stated for pages of 4096 bytes.
    ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
    EXPECT_EQ(d.RingSize(), 1024u * 1024u);
    struct stat st;
    ASSERT_EQ(stat(kRing.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1024 * 1024);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    d.Trace(3, "\n\nJTX (Start)  : hello %d", 5);
    // Level 4 lies above the configured 3, so the line before must still be the newest. That line
    // also loses its two leading line feeds.
    d.Trace(4, "\nnot written");
    std::string line = jtxtest::RingNewestLine(Ring());
    zqtest::Regex prefix(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9A-F]{8}\] +\d+ KB !JTX_API       JTX \(Start\)  : hello 5\n$)");
    EXPECT_TRUE(zqtest::RegexMatch(line, prefix)) << line;
}

// The trace files are never opened through a symbolic link nor when they are
// not regular files: the log stays away, tracing stays off, nothing is
// changed or created behind a link. Regular files are emptied.
TEST_F(TraceTest, TraceFilesOnlyAsRegularFiles)
{
    RingOneMiB();
    const std::string victim = kOut + "/victim", made = kOut + "/made";
    ASSERT_TRUE(zqtest::WriteFile(victim, "keep"));
    // The two links test different harm: the log link points to an existing file that could be
    // emptied, the ring link to a missing one that could be created.
    ASSERT_EQ(symlink(victim.c_str(), kLog.c_str()), 0);
    ASSERT_EQ(symlink(made.c_str(), kRing.c_str()), 0);
    {
        CDebug d("JTX_API");
        EXPECT_FALSE(d.IsOn());
    }
    EXPECT_EQ(zqtest::FileText(victim), "keep");
    EXPECT_NE(access(made.c_str(), F_OK), 0);

    // A FIFO as the log does not hold the start-up; a regular ring is emptied.
    ASSERT_EQ(unlink(kLog.c_str()), 0);
    ASSERT_EQ(unlink(kRing.c_str()), 0);
    // Opening a FIFO for writing normally blocks until a reader appears, so a constructor that did
    // this would hang the test.
    ASSERT_EQ(mkfifo(kLog.c_str(), 0600), 0);
    // The old ring is 3 MiB of 'x'. Merely shrinking it to 1 MiB would pass the size check but
    // leave 'x' runs behind, which the search below would find.
    ASSERT_TRUE(zqtest::WriteFile(kRing, std::string(3u << 20, 'x')));
    CDebug d("JTX_API");
    EXPECT_TRUE(d.IsOn());
    struct stat st;
    ASSERT_EQ(stat(kRing.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1024 * 1024);
    EXPECT_EQ(Ring().find("xxxx"), std::string::npos);
}

TEST_F(TraceTest, ConfigurationFileRules)
{
    // Files are taken in name order; the first with the module section counts.
    Config("a_other.ini", "[OTHER]\nFileDebugLevel=1\n[EndOfFile]\n");
    Config("b_broken.ini", Section("FileDebugLevel=6\n") + "[Trailer]\n");  // last section not EndOfFile
    Config("c_jtx.ini", Section("FileDebugLevel = 0x5\nTraceFlags=017\nRingBufferSizeFactor=7\n"
                                "RingBufferSizeWeight=1\nMemoryTracesFlag=0\nNoHeaderToStderr=-1\n"
                                "RingBufferDirectory=" +
                                kOut + "\n"));
    Config("d_later.ini", Section("FileDebugLevel=2\n"));
    Config("global_trace.ini", "[GlobalDebugSettings]\nDynamicUpdate=0\n[EndOfFile]\n");
    // The files carry the levels 1, 6, 5 and 2 in name order, so the level tells which one was
    // used. The first has no module section and the second does not end properly, which leaves
    // c_jtx.ini with 5.
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    EXPECT_EQ(d.Level(), 5u);
    // Numbers follow the C prefixes: 0x5 is read as hexadecimal and 017 as octal, which is 15.
    EXPECT_EQ(d.TraceFlags, 017u);
    // The factor 7 from the file is brought down to 2, and with weight 1 the ring has 2 MiB. The
    // header records both the value read and the value in effect.
    EXPECT_EQ(d.RingFactor(), 2u);
    EXPECT_EQ(d.RingSize(), 2u * 1024 * 1024);
    EXPECT_EQ(d.MemoryTraces(), 0u);
    EXPECT_STREQ(d.OutputDirectory(), kOut.c_str());
    std::string ring = Ring();
    EXPECT_NE(ring.find("RingBufferSizeFactor       : 7\n"), std::string::npos);
    EXPECT_NE(ring.find("Ring Buffer Factor         : 2\n"), std::string::npos);
    EXPECT_NE(ring.find("No Header to LogFile       : -1\n"), std::string::npos);  // -1 is absent
    EXPECT_NE(ring.find("No Header to LogFile       : 1\n"), std::string::npos);   // so the default
    EXPECT_NE(ring.find("LF_LOG_RINGBUF_WEIGHT_JTX_API=NotSet\n"), std::string::npos);
    EXPECT_NE(ring.find("LF_LOG_NOHDR_TOSDTERR=NotSet\n"), std::string::npos);
    EXPECT_NE(ring.find("InvAgtPollNetUtilization=NotSet\n"), std::string::npos);
    EXPECT_NE(ring.find("# End of header.\n"), std::string::npos);
    // The prefix without the memory column.
    zqtest::Regex prefix(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9A-F]{8}\] JTX_API       ### Start of initialization. ###\n$)");
    std::string line = jtxtest::RingNewestLine(ring);
    EXPECT_TRUE(zqtest::RegexMatch(line, prefix)) << line;
}

TEST_F(TraceTest, LongValuesAreCutAndLevelWithoutRingStaysOff)
{
    Config("jtx.ini", Section("FileDebugLevel=4\nRingBufferDirectory=" + std::string(300, 'd') + "\n"));
    CDebug d("JTX_API");
    EXPECT_FALSE(d.IsOn());  // no ring factor
    // The folder name of 300 characters is cut to 255.
    EXPECT_EQ(strlen(d.OutputDirectory()), 255u);
    // the log file is in the (unusable) folder: not opened; the default folder holds none
    struct stat st;
    EXPECT_NE(stat(kLog.c_str(), &st), 0);
}

TEST_F(TraceTest, ModuleSectionWithoutFactorLeavesEmptyLog)
{
    // Values end after 64 characters: the trailing "99" is not read.
    Config("jtx.ini", Section("FileDebugLevel=4\nTraceFlags=0x" + std::string(61, '0') + "799\n"));
    CDebug d("JTX_API");
    EXPECT_FALSE(d.IsOn());
    EXPECT_EQ(d.Target(), 0u);
    d.Trace(0, "nothing");
    // The log file was opened but received nothing, because the target is 0 and even level 0 is
    // dropped.
    EXPECT_EQ(zqtest::FileText(kLog), "");
    EXPECT_EQ(d.TraceFlags, 7u);
}

TEST_F(TraceTest, NonNumericVariableCountsAsZero)
{
    RingOneMiB();
    // Replaces the level 3 set just before; the text converts to 0, and level 0 leaves tracing
    // off.
    setenv("LF_LOG_DEBUG_LEVEL", "verbose", 1);
    CDebug d("JTX_API");
    EXPECT_FALSE(d.IsOn());
}

TEST_F(TraceTest, TextLengthRules)
{
    RingOneMiB();
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    // A text that fits is written whole with a line feed added. One that is too long keeps only
    // its first 1024 characters, followed by the warning in tail.
    struct Case {
        size_t length;
        bool whole;
        const char* tail;
    } cases[] = {
        {1024, true, ""},
        {1025, true, ""},
        {50000, true, ""},
        {200000, false, "\n## WARNING: TRACE-SIZE TOO BIG: Output Truncated!\n"},
    };
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        d.Trace(1, "%s", text.c_str());
        std::string ring = Ring();
        size_t end = ring.rfind(jtxtest::kRingEndMarker);
        ASSERT_NE(end, std::string::npos);
        std::string expected = (c.whole ? text + "\n" : std::string(1024, 'x') + c.tail);
        ASSERT_GE(end, expected.size());
        EXPECT_EQ(ring.substr(end - expected.size(), expected.size()), expected) << c.length;
        // The byte before the expected text must belong to the prefix; an 'x' here would mean that
        // more of the text was written than expected.
        EXPECT_NE(ring[end - expected.size() - 1], 'x') << c.length;  // nothing more of the text
    }
    d.Trace(1, "\n\n\n");  // only line feeds: used unchanged, nothing added
    std::string ring = Ring();
    size_t end = ring.rfind(jtxtest::kRingEndMarker);
    EXPECT_EQ(ring.substr(end - 6, 6), "   \n\n\n");
    uint64_t before = d.WriteOffset();
    d.Trace(1, nullptr);
    // A null format writes nothing, not even a prefix, so the offset stays put.
    EXPECT_EQ(d.WriteOffset(), before);
}

TEST_F(TraceTest, RingRestartsBehindHeader)
{
    RingOneMiB();
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    std::string first = Ring();
    size_t headerEnd = first.find("# End of header.\n") + strlen("# End of header.\n");
    // Adding 2048 and rounding down gives the second KiB boundary after the header. A header
    // ending at 3000 gives 5048, rounded down to 4096, with 3072 being the boundary skipped.
    size_t start = (headerEnd + 2048) & ~size_t(1023);
    EXPECT_EQ(first.rfind('\n', first.find("### Start of initialization. ###\n")) + 1, start);
    // Pre-fill between header and start, and behind: '_' and a line feed every 1024th byte.
    EXPECT_EQ(first.substr(start - 2, 2), "_\n");
    EXPECT_EQ(first.substr(1024 * 100 + 1022, 2), "_\n");

    std::string text(900, 'w');
    int n = 0;
    // Each line has more than 900 bytes, so fewer than 1166 fit into 1 MiB and the ring must
    // restart well before the limit of 5000, which only stops an endless loop.
    while (d.WrapCount() == 0) {
        d.Trace(1, "line %06d %s", n++, text.c_str());
        ASSERT_LT(n, 5000);
    }
    std::string ring = Ring();
    std::string newest = jtxtest::RingNewestLine(ring);
    EXPECT_EQ(newest.find(text), newest.size() - text.size() - 1);
    // The newest line lands at the next-but-one KiB boundary after the header.
    char number[32];
    // n was already raised after the last write, so the newest line has number n - 1 and the one
    // before it n - 2.
    snprintf(number, sizeof number, "line %06d", n - 1);
    size_t at = ring.find(number);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(ring.rfind('\n', at) + 1, start);
    EXPECT_EQ(ring.compare(start + newest.size(), 16, jtxtest::kRingEndMarker), 0);
    // Behind the previous line: dots up to the ring end.
    snprintf(number, sizeof number, "line %06d", n - 2);
    size_t prev = ring.find(number);
    ASSERT_NE(prev, std::string::npos);
    size_t prevEnd = ring.find('\n', prev) + 1;
    // A line that does not fit is not split: the rest of the ring is filled with dots and the line
    // goes to the start.
    EXPECT_EQ(ring.find_first_not_of('.', prevEnd), std::string::npos);
    EXPECT_GT(ring.size() - prevEnd, 0u);
    // The header was written again at the start.
    EXPECT_EQ(ring.find("Lumenfold Environment:"), first.find("Lumenfold Environment:"));
    EXPECT_EQ(ring.size(), 1024u * 1024u);
}

TEST_F(TraceTest, LogFileWrapsAfterItsMaximum)
{
    RingOneMiB();
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    std::string text(200, 'z');
    // 300 lines of more than 200 bytes exceed 60000 bytes, which is beyond the maximum of 51200
    // and forces a restart.
    for (int i = 0; i < 300; ++i)
        d.TraceAlways("log %03d %s", i, text.c_str());
    std::string log = zqtest::FileText(kLog);
    size_t wrap = log.find("------ WRAP ----- Cycle=1, CntInitEnd=0, CurrentByteCnt=0 (MaxCnt=51200)\n");
    ASSERT_NE(wrap, std::string::npos);
    EXPECT_LT(wrap, 1000u);  // restarted at the beginning
    // The maximum may be overrun by the line that reaches it, hence the extra 1024 bytes.
    EXPECT_LE(log.size(), 51200u + 1024u);
    EXPECT_NE(Ring().find("log 299 "), std::string::npos);  // TraceAlways also writes the ring

    va_list* none = nullptr;
    // Nothing is asserted here: the call only has to return with its arguments null.
    d.VTraceToTarget(nullptr, none, nullptr);
}

TEST_F(TraceTest, DynamicUpdateChangesLevelAndFlagsOnly)
{
    Config("jtx.ini", Section("FileDebugLevel=2\nRingBufferSizeFactor=1\nRingBufferSizeWeight=1\nTraceFlags=1\n"));
    setenv("LF_LOG_DYNAMIC_UPDATE", "1", 1);
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    EXPECT_EQ(d.DynamicUpdatePeriod(), 1u);
    Config("jtx.ini", Section("FileDebugLevel=4\nRingBufferSizeFactor=2\nRingBufferSizeWeight=1\nTraceFlags=6\n"));
    // The changed file is dated five seconds ahead so that its time differs from the first version
    // even if both were written within the same second.
    struct timespec later[2] = {{time(nullptr) + 5, 0}, {time(nullptr) + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (kFolder + "/jtx.ini").c_str(), later, 0), 0);
    // Two seconds outlast the update period of 1. The next Trace call then has to pick up the new
    // level before its own check, or its level 4 line would be dropped under the old level 2.
    sleep(2);
    d.Trace(4, "after update");
    EXPECT_EQ(d.Level(), 4u);
    EXPECT_EQ(d.TraceFlags, 6u);
    // The new factor 2 would mean 2 MiB, but the ring keeps the size it was created with.
    EXPECT_EQ(d.RingSize(), 1024u * 1024u);
    EXPECT_EQ(jtxtest::LineText(jtxtest::RingNewestLine(Ring())), "after update\n");
}

TEST_F(TraceTest, LevelAndTargetGates)
{
    RingOneMiB();
    CDebug d("JTX_API");
    ASSERT_TRUE(d.IsOn());
    d.Trace(0, "level zero");
    EXPECT_EQ(jtxtest::LineText(jtxtest::RingNewestLine(Ring())), "level zero\n");
    // With no target set even a level 0 line is dropped, so the newest ring line stays the same.
    d.SetTraceTarget(0);
    d.Trace(0, "nowhere");
    EXPECT_EQ(jtxtest::LineText(jtxtest::RingNewestLine(Ring())), "level zero\n");
    d.SetTraceTarget(CDebug::kTargetLogFile);
    d.Trace(1, "to the log");
    EXPECT_NE(zqtest::FileText(kLog).find("JTX_API       to the log\n"), std::string::npos);
}

}  // namespace
