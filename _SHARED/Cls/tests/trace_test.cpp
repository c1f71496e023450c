/*
 * Drives CZoltTrace through profiles written to a temporary folder and compares what lands in the
 * trace file. The fixture builds a profile, makes an object from it, and reads the file back with
 * time stamps replaced, so whole lines can be compared. Expected lines are put together from the
 * process number and the tab-separated rest. Static flags of the class outlive each object, so
 * they are reset before each test. Other tests look at state without a trace file: the stop stack,
 * the pointer watch list, the object's starting values and the errno texts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "CZoltTrace.h"
#include "ZqRegex.h"
#include "ZqTestSupport.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        m_trc = m_dir + "/t.trc";
        // These flags belong to the class and not to an object: what an earlier test in the same
        // process left in them would decide whether the file is emptied in this one.
        CZoltTrace::m_fFirst = true;
        CZoltTrace::m_fFileClear = false;
        char pid[16];
        // Process numbers below 1000 are padded with zeros to four digits, as in the trace lines.
        snprintf(pid, sizeof(pid), "%04u", static_cast<unsigned>(getpid()));
        m_pid = pid;
    }

    // A profile with the given lines in TRACE_SETTINGS; returns its path.
    std::string Profile(const std::string& settings, const std::string& name = "p.ini")
    {
        // The same name overwrites the earlier profile, so a test that needs two at once must pass
        // a second name.
        std::string path = m_dir + "/" + name;
        std::ofstream(path) << "[TRACE_SETTINGS]\n" << settings;
        return path;
    }

    std::string Standard(int level) { return Profile("Trace=1\nTraceFile=" + m_trc + "\nTraceLevel=" + std::to_string(level) + "\n"); }

    std::unique_ptr<CZoltTrace> Make(const std::string& profile)
    {
        // The true forces the profile through without its key; the settings test shows the other
        // case.
        return std::unique_ptr<CZoltTrace>(new CZoltTrace(profile.c_str(), true));
    }

    // An empty path stands for the trace file. A file that does not exist reads as empty text, so
    // tests that must tell the two apart also call access.
    std::string Contents(const std::string& path = "") { return zqtest::FileText(path.empty() ? m_trc : path); }

    // The lines of the trace file with a leading time stamp replaced by "<ts>".
    std::vector<std::string> Lines()
    {
        // The pattern is anchored to the start of the line, so a stamp inside a message stays as
        // it is. Lines without one, such as hex rows, pass unchanged.
        static const zqtest::Regex ts(R"(^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3})");
        std::vector<std::string> lines;
        std::stringstream ss(Contents());
        std::string line;
        while (std::getline(ss, line))
            lines.push_back(zqtest::RegexReplace(line, ts, "<ts>"));
        return lines;
    }

    std::string Line(const std::string& rest) { return "<ts>\t" + m_pid + "\t0000\t" + rest; }

    zqtest::TempDir m_tmp{"trace_test"};
    std::string m_dir;
    std::string m_trc;
    std::string m_pid;
};

}  // namespace

TEST_F(TraceTest, StandardLineLayout)
{
    // With trace level 3, levels 0 to 3 are written and 4 is dropped. Level 0 has no word, so its
    // line starts with an empty field, and a signature without a class is filed under <global>.
    auto trc = Make(Standard(3));
    ASSERT_TRUE(trc->IsEnabled());
    trc->OutTV2(3, "virtual BOOL CModule::Prepare()", "Enter", "text", "a=%d, s='%s'", 5, "x");
    trc->OutTV2(0, "BOOL Init()", "Internal", "zero", "always");
    trc->OutTV2(4, "BOOL Init()", "Internal", "too high", "never");
    trc->OutTV2(1, "f", "Leave", "", "ret=%s", "true");
    std::vector<std::string> expected = {
        Line("Info\tvirtual BOOL CModule\tPrepare\tEnter\ttext\ta=5, s='x'"),
        Line("\t<global>\tBOOL Init\tInternal\tzero\talways"),
        Line("Error\t<global>\tf\tLeave\t\tret=true"),
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, LevelWords)
{
    // Level 100 lets all eight calls through. Only levels 1 to 6 have a word; 0 and 7 leave the
    // field empty.
    auto trc = Make(Standard(100));
    const char* words[] = {"", "Error", "Warning", "Info", "Verbose", "CCInfo", "CCVerbose", ""};
    for (unsigned level = 0; level < 8; ++level)
        trc->OutTV2(level, "f", "k", "t", "m");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    for (unsigned level = 0; level < 8; ++level)
        EXPECT_EQ(lines[level], Line(std::string(words[level]) + "\t<global>\tf\tk\tt\tm")) << level;
}

TEST_F(TraceTest, SignatureSplit)
{
    // The first "::" divides the signature, so B::c stays together as the method and a return type
    // stays with the part it precedes. The method ends at the first parenthesis after that point;
    // the earlier one in "void (* CZoltTrace::StopPop())()" does not end it.
    struct Case {
        const char* signature;
        const char* cls;
        const char* method;
    } cases[] = {
        {"BOOL Init()", "<global>", "BOOL Init"},
        {"virtual BOOL CModule::Prepare()", "virtual BOOL CModule", "Prepare"},
        {"void (* CZoltTrace::StopPop())()", "void (* CZoltTrace", "StopPop"},
        {"int A::B::c(int)", "int A", "B::c"},
        {"NoParens", "<global>", "NoParens"},
        {"", "<global>", ""},
    };
    for (const Case& c : cases) {
        char cls[CZoltTrace::PART_SIZE];
        char method[CZoltTrace::PART_SIZE];
        CZoltTrace::OutTVSplitFunction(c.signature, cls, method);
        EXPECT_STREQ(cls, c.cls) << c.signature;
        EXPECT_STREQ(method, c.method) << c.signature;
    }
    // Each part is cut on its own to 255 characters, so a long class name does not take room from
    // the method.
    std::string longSig = std::string(300, 'c') + "::" + std::string(300, 'm') + "()";
    char cls[CZoltTrace::PART_SIZE];
    char method[CZoltTrace::PART_SIZE];
    CZoltTrace::OutTVSplitFunction(longSig.c_str(), cls, method);
    EXPECT_EQ(strlen(cls), 255u);
    EXPECT_EQ(strlen(method), 255u);
}

TEST_F(TraceTest, EnterLeaveOffsets)
{
    // Each Enter adds 10 to the level of the calls that follow and each Leave takes it off again.
    // Enter adds it before writing its own text and Leave removes it after writing, so both texts
    // count at the inner depth: with trace level 13, 3 + 10 is written and 3 + 20 is not.
    auto trc = Make(Standard(13));
    trc->Enter(3, "in %d\n", 1);  // level 13: written, no level word
    EXPECT_EQ(trc->GetNesting(), 10);
    trc->OutTV2(3, "f", "k", "nested", "m");  // 13
    trc->OutTV2(4, "f", "k", "hidden", "m");  // 14
    trc->Enter(3, "deeper\n");                // 23
    trc->Leave(3, "deeper out\n");            // still 23
    EXPECT_EQ(trc->GetNesting(), 10);
    trc->Leave(3, "out\n");  // 13, then the offset drops
    EXPECT_EQ(trc->GetNesting(), 0);
    trc->OutTV2(3, "f", "k", "outside", "m");
    // A Leave without a matching Enter keeps the offset at 0 instead of going negative, and
    // without a text it writes no line.
    trc->Leave(3);
    EXPECT_EQ(trc->GetNesting(), 0);
    trc->Enter(0, "zero level\n");
    trc->Enter(3);
    EXPECT_EQ(trc->GetNesting(), 20);
    // The offset is 20 by now, above the trace level of 13, yet this level 0 text is written.
    trc->OutTS(0, "ts %s\n", "text");
    std::vector<std::string> expected = {
        Line("in 1"),
        Line("\t<global>\tf\tk\tnested\tm"),
        Line("out"),
        Line("Info\t<global>\tf\tk\toutside\tm"),
        Line("zero level"),
        Line("ts text"),
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, SettingsFromTheProfile)
{
    // No TraceFile: enabled, but there is nowhere to write.
    {
        auto trc = Make(Profile("Trace=1\nTraceLevel=3\n"));
        EXPECT_TRUE(trc->IsEnabled());
        EXPECT_STREQ(trc->GetFilePath(), "");
        // The call must return quietly although the object is enabled and has an empty path.
        trc->OutTV2(1, "f", "k", "t", "m");
    }
    // Trace=0: off even when forced; the level is still read.
    {
        auto trc = Make(Profile("Trace=0\nTraceFile=" + m_trc + "\nTraceLevel=3\n"));
        EXPECT_FALSE(trc->IsEnabled());
        EXPECT_EQ(trc->GetTraceLevel(), 3);
        trc->OutTV2(1, "f", "k", "t", "m");
    }
    // Not forced: the key guards.
    {
        CZoltTrace trc(Profile("Trace=1\nKey=1\nTraceFile=" + m_trc + "\n").c_str(), false);
        EXPECT_FALSE(trc.IsEnabled());
    }
    // A missing profile reads as Trace=0.
    {
        auto trc = Make(m_dir + "/none.ini");
        EXPECT_FALSE(trc->IsEnabled());
    }
    // None of the objects above may have created the file, which the empty text alone would not
    // prove.
    EXPECT_EQ(Contents(), "");
    EXPECT_EQ(access(m_trc.c_str(), F_OK), -1);

    // While enabled, another profile changes nothing.
    auto trc = Make(Standard(3));
    // The second profile needs its own name, and its values differ from the first in both path and
    // level, so either one being taken over would show.
    trc->Enable_By_Profile(Profile("Trace=1\nTraceFile=" + m_dir + "/other.trc\nTraceLevel=9\n", "q.ini").c_str(), true);
    EXPECT_EQ(trc->GetFilePath(), m_trc);
    EXPECT_EQ(trc->GetTraceLevel(), 3);
}

TEST_F(TraceTest, CheckEnabledHoldContinue)
{
    auto trc = Make(Standard(3));
    EXPECT_TRUE(trc->CheckEnabledNLevel(3));
    EXPECT_FALSE(trc->CheckEnabledNLevel(4));
    trc->Enter(3);
    // An output call at level 3 would count as 13 here and be dropped, so a true result does not
    // promise that the next line is written.
    EXPECT_TRUE(trc->CheckEnabledNLevel(3));  // the offset does not count here
    trc->Leave(3);
    trc->Hold();
    // Hold makes even level 1 fail the check and drops output until Continue; the held line is
    // lost and not written later.
    EXPECT_FALSE(trc->CheckEnabledNLevel(1));
    trc->OutTV2(1, "f", "k", "held", "m");
    trc->Continue();
    trc->OutTV2(1, "f", "k", "continued", "m");
    EXPECT_EQ(Lines(), std::vector<std::string>{Line("Error\t<global>\tf\tk\tcontinued\tm")});
}

TEST_F(TraceTest, TraceClearEmptiesOnceBeforeTheFirstText)
{
    std::ofstream(m_trc) << "old line\n";
    std::string profile = Profile("Trace=1\nTraceClear=1\nTraceFile=" + m_trc + "\nTraceLevel=3\n");
    auto trc = Make(profile);
    trc->OutTV2(1, "f", "k", "first", "m");
    trc->OutTV2(1, "f", "k", "second", "m");
    // A second object with the same TraceClear profile must append: the file is emptied once per
    // process, not once per object.
    auto again = Make(profile);
    again->OutTV2(1, "f", "k", "third", "m");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Line("Error\t<global>\tf\tk\tfirst\tm"));
    EXPECT_EQ(lines[2], Line("Error\t<global>\tf\tk\tthird\tm"));

    // Without TraceClear the file keeps what it had.
    CZoltTrace::m_fFirst = true;
    // The first half of the test has used up the flags, so they are set back to let the file be
    // emptied again if the profile asked for it.
    CZoltTrace::m_fFileClear = false;
    std::ofstream(m_trc) << "old line\n";
    auto keep = Make(Standard(3));
    keep->OutTV2(1, "f", "k", "t", "m");
    EXPECT_EQ(Lines().front(), "old line");
}

TEST_F(TraceTest, HexDumps)
{
    auto trc = Make(Standard(3));
    unsigned char data[40] = {'A', 'B', 'C', 'D', 'E'};
    trc->OutBinary(3, data, sizeof(data), 16, 8, true, nullptr);
    // 35 of the 40 bytes are trailing zeros. One full row of 16 is taken off the end and counted,
    // which leaves 24 bytes: a full row and one of 8. Taking off a second row would leave 8 bytes
    // and cut into the first line.
    std::string expected =
        "41 42 43 44 45 00 00 00  00 00 00 00 00 00 00 00  ABCDE... ........\n"
        "00 00 00 00 00 00 00 00                           ........         \n"
        "... 1 zero lines skipped\n";
    EXPECT_EQ(Contents(), expected);

    // The first line always stays, whatever the zeros.
    std::ofstream(m_trc, std::ios::trunc).close();
    unsigned char zeros[32] = {};
    trc->OutBinary(3, zeros, sizeof(zeros), 16, 8, true, nullptr);
    EXPECT_EQ(Contents(),
              "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  ........ ........\n"
              "... 1 zero lines skipped\n");

    // Fewer trailing zeros than a line: nothing skipped; other widths and groups.
    std::ofstream(m_trc, std::ios::trunc).close();
    // 0x7F and 0x00 have no printable form and show as dots, while the blank 0x20 and the tilde
    // 0x7E show as themselves. Rows hold 4 bytes in groups of 2, and a short row is padded to full
    // width.
    unsigned char text[6] = {'h', 'i', 0x7F, 0x20, 0x00, 0x7E};
    trc->OutBinary(3, text, sizeof(text), 4, 2, true, nullptr);
    EXPECT_EQ(Contents(),
              "68 69  7F 20  hi . \n"
              "00 7E         .~   \n");

    std::ofstream(m_trc, std::ios::trunc).close();
    // A null pointer is named in the file instead of being read, even with a size of 4. The next
    // call is above the level and adds nothing.
    trc->OutBinary(3, nullptr, 4, 16, 8, false, nullptr);
    trc->OutBinary(4, data, 4, 16, 8, false, nullptr);
    EXPECT_EQ(Contents(), "OutBinary(..., <null>, ...)\n");
}

TEST_F(TraceTest, BinaryLinesAndMaskedRanges)
{
    auto trc = Make(Standard(3));
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>('a' + i);
    // The numbers after the row settings are pairs of offset and length, ended by -1. 4, 2 hides
    // bytes 4 and 5; 17, 1 hides byte 17, the second one of the second row. Hidden bytes become
    // question marks in the hex and in the text column.
    trc->OutTVBin2Secure(3, "f", "k", "secret", data, sizeof(data), 4, 2, 17, 1, -1);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    char header[96];
    snprintf(header, sizeof(header), "Binary data at address %p (20 Bytes)", static_cast<void*>(data));
    EXPECT_EQ(lines[0], Line(std::string("Info\t<global>\tf\tk\tsecret\t") + header));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "61 62 63 64 ?? ?? 67 68  69 6A 6B 6C 6D 6E 6F 70  abcd??gh ijklmnop");
    EXPECT_EQ(lines[3], "71 ?? 73 74                                       q?st             ");

    std::ofstream(m_trc, std::ios::trunc).close();
    trc->OutTVBin2(3, "f", "k", "plain", data, 4, 16, 8, false);
    lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "61 62 63 64                                       abcd             ");

    // Only three ranges are read.
    std::ofstream(m_trc, std::ios::trunc).close();
    // Of the four pairs the last, 3, 1, is ignored, so byte 3 still shows as 64 and d.
    trc->OutTVBin2Secure(3, "f", "k", "t", data, 8, 0, 1, 1, 1, 2, 1, 3, 1, -1);
    EXPECT_EQ(Lines()[2], "?? ?? ?? 64 65 66 67 68                           ???defgh         ");
}

TEST_F(TraceTest, RawOutputs)
{
    auto trc = Make(Standard(3));
    // Out adds neither a prefix nor a line end, so the next output continues on the same line.
    trc->Out(3, "raw %d", 1);
    trc->Out(4, "hidden");
    trc->OutID(3, "|id\n");
    trc->OutTS(2, "ts|");
    trc->OutTVBigRaw(3, "big");
    trc->OutTVBigRaw(3, "title", "body");
    trc->Enter(3);  // raw big texts compare the level without the offset
    trc->OutTVBigRaw(3, "still");
    trc->Leave(3);
    std::string contents = Contents();
    // Profile-built objects keep the milliseconds flag off: "%a, %H:%M:%S " is 14 wide.
    std::string expectedStart = "raw 1" + std::string(14, ' ') + "|id\n";
    EXPECT_EQ(contents.substr(0, expectedStart.size()), expectedStart);
    // The stamp pattern only matches at the start of the text, so the part before the stamp is cut
    // off first.
    std::string rest = zqtest::RegexReplace(contents.substr(expectedStart.size()),
                                           zqtest::Regex(R"(^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3})"), "<ts>");
    EXPECT_EQ(rest, Line("Warningts|big\ntitle\nbody\nstill\n"));
}

TEST_F(TraceTest, LineIsCutToTheBuffer)
{
    auto trc = Make(Standard(3));
    std::string huge(40000, 'x');
    trc->OutTV2(3, "f", "k", "t", "%s", huge.c_str());
    std::string contents = Contents();
    // The stamp and the other leading fields count towards the limit too. The text is cut to
    // LINE_SIZE - 1 characters and the line end still follows it, so a cut line cannot run into
    // the next one.
    EXPECT_EQ(contents.size(), static_cast<size_t>(CZoltTrace::LINE_SIZE - 1) + 1);
    EXPECT_EQ(contents.back(), '\n');
}

TEST_F(TraceTest, StopStack)
{
    // The handler is a plain function pointer, to which only a lambda without captures converts,
    // so the counter must be static. It is set to 0 by hand because it keeps its value when the
    // test is repeated.
    static int s_calls;
    s_calls = 0;
    auto trc = Make(Standard(3));
    EXPECT_EQ(trc->StopPop(), nullptr);
    PFN_TRC_STOP fn = [] { ++s_calls; };
    // The stack holds 10 handlers. The eleventh push is refused with an error line and leaves the
    // others in place.
    for (int i = 0; i < 11; ++i)
        trc->StopPush(fn);
    // Stop calls the top handler without removing it: two calls count 2, and all 10 entries can
    // still be popped afterwards. On an empty stack it calls nothing and writes no line.
    trc->Stop();
    trc->Stop();
    EXPECT_EQ(s_calls, 2);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(trc->StopPop(), fn);
    EXPECT_EQ(trc->StopPop(), nullptr);
    trc->Stop();
    EXPECT_EQ(s_calls, 2);
    std::vector<std::string> expected = {
        Line("Warning\tvoid (* CZoltTrace\tStopPop\tInternal\tPop on empty stop stack overflow\t"),
        Line("Error\tvoid CZoltTrace\tStopPush\tInternal\tStopStack overflow\t"),
        Line("Warning\tvoid (* CZoltTrace\tStopPop\tInternal\tPop on empty stop stack overflow\t"),
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, StoreBinBesideTheTraceFile)
{
    auto trc = Make(Standard(3));
    // The bare name is placed in the folder of the trace file. The last argument chooses between a
    // new file and appending, so abc and de join up, while the call at level 4 adds neither data
    // nor a trace line.
    trc->StoreBin(3, "f", "k", "dump.bin", "abc", 3, false);
    trc->StoreBin(3, "f", "k", "dump.bin", "de", 2, true);
    trc->StoreBin(4, "f", "k", "dump.bin", "zz", 2, false);
    EXPECT_EQ(Contents(m_dir + "/dump.bin"), "abcde");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The line goes on with a memory address that changes from run to run, so only its start is
    // compared and the size is looked for separately.
    EXPECT_EQ(lines[0].rfind(Line("Info\t<global>\tf\tk\tDUMPING DATA INTO FILE\tpath='" + m_dir +
                                  "/dump.bin' m_szFilePath='" + m_trc + "', pData="),
                             0),
              0u);
    EXPECT_NE(lines[0].find(", Size=3"), std::string::npos);
}

TEST_F(TraceTest, BuildInfoAndDelay)
{
    auto trc = Make(Standard(3));
    trc->BuildInfo(3, "int main()", "Internal");
    // A delay of 0 leaves no lines. The delay of 1 writes one line before the pause and one after
    // it, which makes the three lines with the build information.
    trc->Delay(3, 0);
    trc->Delay(3, 1);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(Line("Info\t<global>\tint main\tInternal\tBUILD INFORMATION\tNODEBUG; TIME="), 0), 0u);
    EXPECT_EQ(lines[1], Line("Info\t<global>\tDelay\tInternal\tEXECUTION DELAY BEGIN\tExecution is stopped for 1 seconds"));
    EXPECT_EQ(lines[2], Line("Info\t<global>\tDelay\tInternal\tEXECUTION DELAY END\tExecution continues"));
}

TEST_F(TraceTest, TraceInfoNotice)
{
    std::string on = Profile("Trace=1\nTraceInfo=1\nTraceFile=" + m_trc + "\nTraceLevel=2\n");
    std::string off = Profile("Trace=0\nTraceInfo=1\n", "off.ini");
    // The notice is printed while the object is being made, so capturing must begin before. It
    // comes for a disabled profile as well, then without path and level.
    testing::internal::CaptureStdout();
    Make(on);
    Make(off);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "TRACE OUTPUT ENABLED: " + on + ", " + m_trc + ", level=2\nTRACE OUTPUT DISABLED: " + off + "\n");
}

TEST_F(TraceTest, ObjectsStartFromADefinedStateWhateverTheirMemory)
{
    // Building the object in memory filled with 0xA5 makes a field that the constructor forgets
    // show up as garbage; fresh memory is often zero and would hide it. The buffer needs the
    // alignment of the class, and the destructor is called by hand because delete must not be used
    // on it.
    alignas(CZoltTrace) static unsigned char mem[sizeof(CZoltTrace)];
    memset(mem, 0xA5, sizeof(mem));
    CZoltTrace* trc = new (mem) CZoltTrace((m_dir + "/none.ini").c_str(), true);
    EXPECT_FALSE(trc->IsEnabled());
    EXPECT_EQ(trc->GetNesting(), 0);
    EXPECT_EQ(trc->GetTraceLevel(), 0);
    EXPECT_STREQ(trc->GetFilePath(), "");
    EXPECT_EQ(trc->StopPop(), nullptr);
    char buf[64] = "";
    EXPECT_FALSE(trc->CheckPointerValue(buf, sizeof(buf)));
    // An object that started disabled can still be switched on by a later profile.
    trc->Enable_By_Profile(Standard(3).c_str(), true);
    trc->OutTV2(3, "f", "k", "t", "m");
    EXPECT_EQ(Lines(), std::vector<std::string>{Line("Info\t<global>\tf\tk\tt\tm")});
    trc->~CZoltTrace();

    memset(mem, 0xA5, sizeof(mem));
    // Without a profile the object is disabled too, but has a default file name.
    trc = new (mem) CZoltTrace();
    EXPECT_FALSE(trc->IsEnabled());
    EXPECT_STREQ(trc->GetFilePath(), "Trace.trc");
    EXPECT_EQ(trc->GetNesting(), 0);
    EXPECT_EQ(trc->StopPop(), nullptr);
    trc->~CZoltTrace();
}

TEST_F(TraceTest, PointerWatchList)
{
    CZoltTrace trc;
    int a = 0, b = 0;
    void* cell = &a;
    void* nullCell = nullptr;
    // The list stores the address of each cell with the value expected in it. A check compares the
    // cell's present content with that value and appends a line for a mismatch.
    trc.CheckPointerValueSet(&cell, &a, "int*");
    trc.CheckPointerValueSet(&nullCell, nullptr, "null");
    char buf[256] = "";
    EXPECT_FALSE(trc.CheckPointerValue(buf, sizeof(buf)));
    cell = &b;
    nullCell = &a;
    EXPECT_TRUE(trc.CheckPointerValue(buf, sizeof(buf)));
    char line1[128], line2[128];
    snprintf(line1, sizeof(line1), "Pointer corruption at %p, expected=%p, found=%p, type=int*\n",
             static_cast<void*>(&cell), static_cast<void*>(&a), static_cast<void*>(&b));
    snprintf(line2, sizeof(line2), "Pointer corruption at %p, expected=(nil), found=%p, type=null\n",
             static_cast<void*>(&nullCell), static_cast<void*>(&a));
    std::string both = std::string(line1) + line2;
    // The order of the two reports is not fixed, so both orders pass.
    std::string other = std::string(line2) + line1;
    EXPECT_TRUE(buf == both || buf == other) << buf;
    // Reported once; a new wrong value is reported again.
    buf[0] = '\0';
    EXPECT_FALSE(trc.CheckPointerValue(buf, sizeof(buf)));
    // Null is also a wrong value for this cell and differs from the one reported before, so it
    // counts as new. The other cell is still wrong but stays silent.
    cell = nullptr;
    EXPECT_TRUE(trc.CheckPointerValue(buf, sizeof(buf)));
    // Appending stops when the buffer is full.
    char small[10] = "";
    // The address just behind a is only compared and never read; it serves as another new wrong
    // value. The report is cut to 9 characters and the closing zero.
    cell = &a + 1;
    EXPECT_TRUE(trc.CheckPointerValue(small, sizeof(small)));
    EXPECT_EQ(strlen(small), sizeof(small) - 1);
    // A reset cell is no longer watched; expecting the value again clears the report.
    trc.CheckPointerValueReset(&cell);
    // Setting a cell again replaces its expected value. This one already holds the address of a,
    // so it now matches, and the change to the other cell below goes unnoticed.
    trc.CheckPointerValueSet(&nullCell, &a, "now a");
    buf[0] = '\0';
    cell = &b;
    EXPECT_FALSE(trc.CheckPointerValue(buf, sizeof(buf)));
}

TEST_F(TraceTest, ErrnoTexts)
{
    // For this number the name appears twice, once from the common prefix and once in the
    // description itself.
    EXPECT_EQ(std::string(CZoltTrace::Errno2Str(13)).rfind("EACCES: EACCES: ", 0), 0u);
    // The numbers are those of Linux and pair up with the words below by position, so both lists
    // must change together.
    int names[] = {2, 4, 5, 6, 11, 12, 17, 20, 21, 22, 23, 24, 26, 28, 30, 36, 40, 63, 75};
    const char* words[] = {"ENOENT", "EINTR", "EIO", "ENXIO", "EAGAIN", "ENOMEM", "EEXIST", "ENOTDIR", "EISDIR", "EINVAL",
                           "ENFILE", "EMFILE", "ETXTBSY", "ENOSPC", "EROFS", "ENAMETOOLONG", "ELOOP", "ENOSR", "EOVERFLOW"};
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        std::string text = CZoltTrace::Errno2Str(names[i]);
        EXPECT_EQ(text.rfind(std::string(words[i]) + ": ", 0), 0u) << names[i];
        // More than ten characters beyond the name show that a description follows it.
        EXPECT_GT(text.size(), strlen(words[i]) + 10);
    }
    EXPECT_STREQ(CZoltTrace::Errno2Str(999), "unknown errno: 999");
    EXPECT_STREQ(CZoltTrace::Errno2Str(-1), "unknown errno: -1");
}
