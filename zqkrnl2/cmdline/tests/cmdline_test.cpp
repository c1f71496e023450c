/*
 * Pins down how the job command line is cut into words, turned into options and values, checked
 * for consistency, shown with its secrets masked, and decoded when the password is crypted.
 * CRecorder observes the tokenizer alone; the later tests work on Z, where a parse fills the
 * options and fields and the checks, display functions and DecodePassword then work on them.
 * Tables of lines drive much of this, often with one object reused, so they also rely on a parse
 * starting from an empty state. The trace file set up by the global environment is shared by the
 * tests that look for messages or secrets, which clear it before use and look into it only when it
 * is active.
 */
#include "CZqCmdLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CCCommandLineInfo.h"
#include "CProfile.h"
#include "CXXCrypt.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

namespace {

typedef CZqCmdLine Z;

// Like the application object: constructed during static construction, before
// this test knows whether the option names exist yet.
Z s_StaticCmdLine;

// Switches tracing on at the highest level into a file of a private folder.
class TraceEnvironment : public zqtest::TraceToTempFile {
public:
    TraceEnvironment() : zqtest::TraceToTempFile(6) {}
    void SetUp() override
    {
        zqtest::TraceToTempFile::SetUp();
        s_trace = TraceFile();
    }
    // True only while tracing is on and goes to the file of this environment. Tests ask this
    // before they judge the trace, as another trace target would make their searches meaningless.
    static bool Active() { return g_trc.IsEnabled() && s_trace == g_trc.GetFilePath(); }
    // The temporary stream opens the file with truncation and closes it at the end of the
    // statement. Messages of earlier tests would otherwise satisfy or spoil a later search.
    static void Clear() { std::ofstream(s_trace, std::ios::trunc); }
    static std::string Read() { return zqtest::FileText(s_trace); }

    static std::string s_trace;
};
std::string TraceEnvironment::s_trace;
// Registered during static construction, thus before the tests run; googletest takes ownership of
// the object, so nothing here deletes it. s_trace is defined just above and is therefore
// constructed first.
testing::Environment* const s_pTraceEnv = testing::AddGlobalTestEnvironment(new TraceEnvironment);

// Stands in for the option handling and writes the tokenizer's callbacks down as one string, so
// that a single comparison covers texts, flags, order and the end mark. The line "-a b" gives
// "-[a] [b]$".
class CRecorder : public CCCommandLineInfo {
public:
    CRecorder() : CCCommandLineInfo("-") {}
    void ParseParam(const char* lpszParam, bool bFlag, bool bLast) override
    {
        if (!m_calls.empty())
            m_calls += ' ';
        m_calls += std::string(bFlag ? "-" : "") + "[" + lpszParam + "]" + (bLast ? "$" : "");
    }
    void InitVars() override { ++m_nInits; }

    std::string m_calls;
    int m_nInits = 0;
};

// Blanks separate words, a tab does not. A quote opens a quoted word only at the start of a word,
// a doubled quote inside stands for one, and the closing quote ends the word even without a blank:
// "ab"cd gives two words. An empty line still produces one call, with an empty text marked as
// last. Only the first dash is taken off, so --AUTO arrives as the flag "-AUTO".
TEST(CommandLineInfo, TokenizesStrings)
{
    // Calls as "[text]", a flag with "-" in front, the last one with "$" behind.
    const struct {
        const char* line;
        const char* calls;
    } cases[] = {
        {"", "[]$"},
        {"    ", "[]$"},
        {"-", "-[]$"},
        {"-o \"my file.bup\"", "-[o] [my file.bup]$"},
        {"\"-o\"", "-[o]$"},
        {"\"a\"\"b\" c", "[a\"b] [c]$"},
        {"ab\"cd", "[ab\"cd]$"},
        {"\"ab\"cd", "[ab] [cd]$"},
        {"x   ", "[x]$"},
        {"  x  y", "[x] [y]$"},
        {"a\tb c", "[a\tb] [c]$"},
        {"\"unterminated", "[unterminated]$"},
        {"\"\" x", "[] [x]$"},
        {"-at --AUTO", "-[at] -[-AUTO]$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new recorder for each line, because its InitVars only counts and leaves the recorded
        // calls in place.
        CRecorder rec;
        rec.Parse(c.line);
        EXPECT_EQ(rec.m_calls, c.calls);
        EXPECT_EQ(rec.m_nInits, 1);
    }
}

// The vector form skips argv[0] and passes an empty argument on as an empty word. It does not call
// InitVars, unlike the string form, so state from an earlier parse stays unless the caller resets
// it.
TEST(CommandLineInfo, TokenizesArgumentVectors)
{
    char a0[] = "zqkrnl2", a1[] = "-sv", a2[] = "", a3[] = "plain", a4[] = "-";
    char* argv[] = {a0, a1, a2, a3, a4};
    CRecorder rec;
    rec.Parse(5, argv);
    EXPECT_EQ(rec.m_calls, "-[sv] [] [plain] -[]$");
    EXPECT_EQ(rec.m_nInits, 0);
}

// CmpLeft returns 0 when the first text is a prefix of the second, and then stores the length of
// the prefix: "pw" against "PWD" without regard to case gives 2. The order of the arguments
// matters, as "pwd" is no prefix of "pw". CmpExact also requires equal lengths.
TEST(CommandLineInfo, Comparisons)
{
    int n = 99;
    EXPECT_EQ(CCCommandLineInfo::CmpLeft("pw", "PWD", true, &n), 0);
    EXPECT_EQ(n, 2);
    // Set back to 99 to show that a failed comparison leaves the counter untouched. The counter
    // may also be null, as the last CmpLeft call shows.
    n = 99;
    EXPECT_EQ(CCCommandLineInfo::CmpLeft("pwd", "pw", true, &n), -1);
    EXPECT_EQ(n, 99);
    EXPECT_EQ(CCCommandLineInfo::CmpLeft("pw", "PWD", false, &n), -1);
    EXPECT_EQ(CCCommandLineInfo::CmpLeft("pw", "pw", false, nullptr), 0);

    EXPECT_TRUE(CCCommandLineInfo::CmpExact("Auto", "aUTO", true));
    EXPECT_FALSE(CCCommandLineInfo::CmpExact("Auto", "aUTO", false));
    EXPECT_FALSE(CCCommandLineInfo::CmpExact("at", "a", true));
    EXPECT_FALSE(CCCommandLineInfo::CmpExact("a", "at", true));
    EXPECT_TRUE(CCCommandLineInfo::CmpExact("", "", false));
}

// A switch typed alone yields exactly its own option, in lower and in upper case. This includes
// switches that take a value, such as -o: a value missing at the end of the line is no eError.
// Comparing the whole set also proves that the reused object keeps nothing of the line before.
TEST(ZqCmdLine, EverySwitchText)
{
    const struct {
        const char* text;  // as typed
        Z::E_OPTIONS option;
    } switches[] = {
        {"-h", Z::eUsage},
        {"--help", Z::eUsage},
        {"-e", Z::eErrorlevels},
        {"--errorlevel", Z::eErrorlevels},
        {"-v", Z::eVersion},
        {"--version", Z::eVersion},
        {"-o", Z::eObjectFile},
        {"-nvu", Z::eNvramUpdate},
        {"--nvramupdate", Z::eNvramUpdate},
        {"-at", Z::eUpdate},
        {"--auto", Z::eUpdate},
        {"--archive", Z::eArchive},
        {"-ar", Z::eArchive},
        {"-ov", Z::eOverwrite},
        {"--overwrite", Z::eOverwrite},
        {"-lf", Z::eLogfile},
        {"--logfile", Z::eLogfile},
        {"-arb", Z::eAllowReboot},
        {"--allowreboot", Z::eAllowReboot},
        {"-narb", Z::eNoReboot},
        {"--notallowreboot", Z::eNoReboot},
        {"-estat", Z::eExtendedStatus},
        {"--extendedstatus", Z::eExtendedStatus},
        {"-ast", Z::eActionStatus},
        {"--actionstatus", Z::eActionStatus},
        {"-fcod", Z::eForceCapsuleOnDisk},
        {"--forcecapsuleondisk", Z::eForceCapsuleOnDisk},
        {"-fpost", Z::eForceCapsulePost},
        {"--forcecapsulepost", Z::eForceCapsulePost},
        {"-frf", Z::eForceRuntime},
        {"--forceruntimeflash", Z::eForceRuntime},
        {"-sbc", Z::eSkipBiosCompare},
        {"--skipbioscompare", Z::eSkipBiosCompare},
        {"-bmeerr", Z::eBreakOnMeUpdateError},
        {"--breakonmeupdateerror", Z::eBreakOnMeUpdateError},
        {"-arc", Z::eArchiveConfiguration},
        {"--make", Z::eMake},
        {"--crypt", Z::eCrypt},
        {"-pwd", Z::ePwd},
        {"-pwc", Z::ePwc},
        {"-binp", Z::eBinp},
        {"-cinp", Z::eCinp},
        {"-d", Z::eWorkingDirectory},
        {"--bioscode", Z::eBiosCodeArea},
        {"--debugcode", Z::eDebugCodeArea},
        {"--logo", Z::eLogoArea},
        {"--systemdata", Z::eSystemDataArea},
        {"--nvram", Z::eNvRamArea},
        {"--passwords", Z::ePasswordArea},
        {"--bootorder", Z::eBootOrderVariablesArea},
        {"--allowxen", Z::eAllowXen},
        {"-i", Z::eInfo},
        {"--info", Z::eInfo},
        {"-mcu", Z::eMicroCodeUpdate},
        {"-fcu", Z::eForceCoreUpdate},
        {"--forcecoreupdate", Z::eForceCoreUpdate},
    };
    Z cmd;
    for (const auto& s : switches) {
        SCOPED_TRACE(s.text);
        std::string text = s.text;
        cmd.Parse(text.c_str());
        EXPECT_EQ(cmd.m_Options, COptionSet({s.option}));
        for (char& ch : text)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        cmd.Parse(text.c_str());
        EXPECT_EQ(cmd.m_Options, COptionSet({s.option})) << text;
    }
}

// Shows what happens when a switch comes where a value is expected. After -o or -pwd it sets
// eError, but the value is still awaited: "-o -at pkg.bup" ends with eError and the target
// pkg.bup. The value of -lf is optional, so "-lf -at" is correct and ends the wait, which makes
// the stray word in "-lf -at stray" an error. The values of -pwd, -pwc and --crypt share
// m_csPassword, and only the option tells them apart.
TEST(ZqCmdLine, JobLines)
{
    const struct {
        const char* line;
        COptionSet options;
        const char* target;
        const char* logfile;
        const char* password;
    } cases[] = {
        {"-o pkg.bup -at", {Z::eObjectFile, Z::eUpdate}, "pkg.bup", "", ""},
        {"-o \"my dir/pkg.bup\"", {Z::eObjectFile}, "my dir/pkg.bup", "", ""},
        {"-o", {Z::eObjectFile}, "", "", ""},
        {"-o -at", {Z::eObjectFile, Z::eError, Z::eUpdate}, "", "", ""},
        {"-o -at pkg.bup", {Z::eObjectFile, Z::eError, Z::eUpdate}, "pkg.bup", "", ""},
        {"-lf -at", {Z::eLogfile, Z::eUpdate}, "", "", ""},
        {"-lf x.log -at", {Z::eLogfile, Z::eUpdate}, "", "x.log", ""},
        {"-lf -at stray", {Z::eLogfile, Z::eUpdate, Z::eError}, "", "", ""},
        {"stray", {Z::eError}, "", "", ""},
        {"-unknown -at", {Z::eError, Z::eUpdate}, "", "", ""},
        {"--o x", {Z::eError}, "", "", ""},
        {"-pwd s3cr3t -at", {Z::ePwd, Z::eUpdate}, "", "", "s3cr3t"},
        {"-pwd -at s3cr3t", {Z::ePwd, Z::eError, Z::eUpdate}, "", "", "s3cr3t"},
        {"-pwc 0123 -nvu", {Z::ePwc, Z::eNvramUpdate}, "", "", "0123"},
        {"--crypt \"a b\"", {Z::eCrypt}, "", "", "a b"},
        {"-sbc -o a.bup -lf log.txt", {Z::eSkipBiosCompare, Z::eObjectFile, Z::eLogfile}, "a.bup", "log.txt", ""},
    };
    Z cmd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        cmd.Parse(c.line);
        CString shown;
        EXPECT_EQ(cmd.m_Options, c.options) << cmd.m_Options.Opt2Str(shown);
        EXPECT_STREQ(cmd.m_csTarget, c.target);
        EXPECT_STREQ(cmd.m_csLogfile, c.logfile);
        EXPECT_STREQ(cmd.m_csPassword, c.password);
    }

    // Covers the values that the table has no column for, with a quoted name that contains a
    // blank.
    cmd.Parse("-d /work -binp b.bup -cinp \"c .bup\" --make -o out.bup");
    EXPECT_STREQ(cmd.m_csWrkDir, "/work");
    EXPECT_STREQ(cmd.m_csBinp, "b.bup");
    EXPECT_STREQ(cmd.m_csCinp, "c .bup");
    EXPECT_STREQ(cmd.m_csTarget, "out.bup");
    CString dir;
    EXPECT_TRUE(cmd.WrkDirSet(dir));
    EXPECT_STREQ(dir, "/work");
}

TEST(ZqCmdLine, NothingOfARefusedLineReachesTheNext)
{
    Z cmd;
    EXPECT_EQ(cmd.ClientMsgLevel, 0u);
    // The line ends while -o still waits for its target. If that wait survived, the next parse
    // would take plain.bup as the target instead of refusing it as a stray word.
    cmd.Parse("-d /old -pwd x -o");
    EXPECT_EQ(cmd.ClientMsgLevel, 10u);
    cmd.Parse("plain.bup");
    EXPECT_EQ(cmd.m_Options, COptionSet({Z::eError}));
    EXPECT_STREQ(cmd.m_csTarget, "");

    // The folder is stored before the unknown switch makes the line an error, so it must be gone
    // after the next parse. Without a folder, WrkDirSet returns false and leaves the caller's
    // string as it was.
    cmd.Parse("-d /old -zz");
    ASSERT_TRUE(cmd.OptionExists(Z::eError));
    cmd.Parse("-at");
    EXPECT_EQ(cmd.m_Options, COptionSet({Z::eUpdate}));
    CString dir = "unchanged";
    EXPECT_FALSE(cmd.WrkDirSet(dir));
    EXPECT_STREQ(dir, "unchanged");
    EXPECT_STREQ(cmd.m_csPassword, "");
}

// The switches come out in the order of the option values, not as typed: eMake is 21 and ePwd is
// 23, so --make moves to the front. An excluded option disappears together with its value. The
// output string is replaced, not extended, as the repeated use of out shows.
TEST(ZqCmdLine, ParametersToString)
{
    Z cmd;
    cmd.Parse("-o a.bup -at -lf x");
    CString out;
    EXPECT_STREQ(cmd.ParametersToString(out), "-o \"a.bup\" -at -lf \"x\"");
    EXPECT_STREQ(cmd.ParametersToString(out, COptionSet({Z::eObjectFile})), "-at -lf \"x\"");

    cmd.Parse("-pwd TopSecret --crypt AlsoSecret -d /w --logo -fcu --make");
    EXPECT_STREQ(cmd.ParametersToString(out), "--make -pwd \"********\" -d \"/w\" --logo -fcu");
    cmd.Parse("-pwc CryptedSecret -h");
    EXPECT_STREQ(cmd.ParametersToString(out), "-h -pwc \"********\"");
}

// The three columns are the results of CheckParamsKernel1, CheckParamsKernel2 with the default,
// and CheckParamsKernel2 with eSkipBiosCompare forbidden. Neither check contains the other: "-at
// --logo" fails only the first, "--make -sbc" only the second. The strict form differs from the
// default in one row, "-at -sbc".
TEST(ZqCmdLine, ConsistencyChecks)
{
    const struct {
        const char* line;
        bool k1, k2, k2Strict;
    } cases[] = {
        {"-o a.bup", true, true, true},
        {"-at --logo", false, true, true},
        {"-at -sbc", true, true, false},
        {"-at -pwd x --crypt y", true, true, true},
        {"-at -fcu", true, true, true},
        {"-at -bmeerr", false, true, true},
        {"-at -bmeerr -frf", true, true, true},
        {"-nvu -o a.nvux -arb", true, true, true},
        {"-nvu -ov", false, true, true},
        {"-at -arb -narb", false, true, true},
        {"-ast", false, true, true},
        {"-arc", false, true, true},
        {"-at --debugcode", false, false, false},
        {"-at -nvu", false, false, false},
        {"--make -o out.bup -binp b -cinp c -ov", false, true, true},
        {"--make -at", false, false, false},
        {"--make -sbc", true, false, false},
        {"-ast -arc", false, false, false},
        {"-h", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Z cmd;
        cmd.Parse(c.line);
        // A line that already fails to parse would prove nothing about the checks, so this ends
        // the test at once.
        ASSERT_FALSE(cmd.OptionExists(Z::eError));
        EXPECT_EQ(cmd.CheckParamsKernel1(), c.k1);
        // Parsed again before each check, because a check may change the options, as the eUpdate
        // added to a lone -o further down shows.
        cmd.Parse(c.line);
        EXPECT_EQ(cmd.CheckParamsKernel2(Z::eCheckParamsDefault), c.k2);
        cmd.Parse(c.line);
        EXPECT_EQ(cmd.CheckParamsKernel2(Z::eCheckParamsNoSkipBiosCompare), c.k2Strict);
    }

    // The reboot rule alone, for every job, with the text a refusal carries.
    for (const char* pszLine : {"-nvu -arb -narb", "-arc -narb --allowreboot"}) {
        Z cmd;
        cmd.Parse(pszLine);
        EXPECT_FALSE(cmd.RebootSwitchesCheck()) << pszLine;
        // The names follow the option values, 11 before 12, so both lines give the same text
        // although the second one names -narb first.
        EXPECT_STREQ(cmd.m_csCheckFailure, "At least only one reboot control switch allowed: eAllowReboot eNoReboot");
        cmd.Parse("-arc -narb");
        EXPECT_TRUE(cmd.RebootSwitchesCheck());
        EXPECT_TRUE(cmd.m_csCheckFailure.IsEmpty()) << "a new line starts without a failure";
    }

    // A target without a job counts as an update: the check itself adds eUpdate to the options.
    // With --make a job is already chosen and eUpdate must not appear.
    Z cmd;
    cmd.Parse("-o a.bup");
    cmd.CheckParamsKernel1();
    EXPECT_EQ(cmd.m_Options, COptionSet({Z::eObjectFile, Z::eUpdate}));
    cmd.Parse("-o a.bup --make");
    cmd.CheckParamsKernel2(Z::eCheckParamsDefault);
    EXPECT_FALSE(cmd.OptionExists(Z::eUpdate));
}

// The checked length is folder plus target plus 3, as the traced 313 for 300 and 10 characters
// shows. So 10 + 250 + 3 = 263 exceeds MAX_PATH_LENGTH, while 10 + 247 + 3 = 260 just meets it and
// is accepted.
TEST(ZqCmdLine, PathLengthLimit)
{
    Z cmd;
    cmd.Parse("-at");
    // The fields are set directly and after the parse, since a parse empties them.
    cmd.m_csWrkDir = CString('w', 10);
    cmd.m_csTarget = CString('t', 250);
    EXPECT_FALSE(cmd.CheckParamsKernel1());
    EXPECT_FALSE(cmd.CheckParamsKernel2(Z::eCheckParamsDefault));
    cmd.m_csTarget = CString('t', 247);
    EXPECT_TRUE(cmd.CheckParamsKernel1());
    EXPECT_TRUE(cmd.CheckParamsKernel2(Z::eCheckParamsDefault));

    // A working folder longer than the limit leaves no room to show any of the target.
    cmd.m_csWrkDir = CString('w', 300);
    cmd.m_csTarget = "TARGETNAME";
    // The refusals above may have traced the same message, so the file is emptied before the call
    // whose text is examined.
    TraceEnvironment::Clear();
    EXPECT_FALSE(cmd.CheckParamsKernel1());
    if (TraceEnvironment::Active()) {
        std::string trace = TraceEnvironment::Read();
        EXPECT_NE(trace.find("Length of file path is exceeding limit!"), std::string::npos);
        EXPECT_NE(trace.find("length=313"), std::string::npos);
        EXPECT_EQ(trace.find("TARGETNAME"), std::string::npos);
    }
}

// The result is true only when eBiosCodeArea is absent and some other area counts. With
// eBiosCodeArea in the set it is false even if eLogoArea is there too, and eDebugCodeArea alone
// does not count either.
TEST(ZqCmdLine, AreaSelection)
{
    Z cmd;
    cmd.m_Options = COptionSet({Z::eBiosCodeArea, Z::eLogoArea});
    EXPECT_FALSE(cmd.is_anything_besides_BiosCodeArea_selected());
    cmd.m_Options = COptionSet({Z::eLogoArea});
    EXPECT_TRUE(cmd.is_anything_besides_BiosCodeArea_selected());
    cmd.m_Options = COptionSet({Z::eUpdate, Z::eDebugCodeArea});
    EXPECT_FALSE(cmd.is_anything_besides_BiosCodeArea_selected());
    cmd.m_Options = COptionSet({Z::eBootOrderVariablesArea});
    EXPECT_TRUE(cmd.is_anything_besides_BiosCodeArea_selected());
    cmd.m_Options.clear();
    EXPECT_FALSE(cmd.is_anything_besides_BiosCodeArea_selected());
}

// Opt2Str and Option2Str know different sets of names: eUsage is known only to the first, eArchive
// only to the second, and the other one answers "<unknown>". Opt2Str on a set appends to the
// string, whereas ToString replaces its content. Both list the options in ascending order.
TEST(OptionSet, NamesAndSetOperations)
{
    CString out;
    s_StaticCmdLine.Parse("-at -sbc");
    EXPECT_STREQ(s_StaticCmdLine.m_Options.ToString(out), "eUpdate, eSkipBiosCompare");
    EXPECT_STREQ(COptionSet({Z::eUpdate, Z::eSkipBiosCompare}).ToString(out), "eUpdate, eSkipBiosCompare");
    EXPECT_STREQ(COptionSet().ToString(out), "");
    out = "x";
    EXPECT_STREQ(COptionSet({Z::eArchive}).Opt2Str(out), "x <unknown>");
    out.Empty();
    EXPECT_STREQ(COptionSet({Z::eNoExtLocate, Z::eError}).Opt2Str(out), "eError eNoExtLocate");
    EXPECT_STREQ(COptionSet::Opt2Str(Z::eVersion), "<unknown>");
    EXPECT_STREQ(COptionSet::Opt2Str(Z::eUsage), "eUsage");

    EXPECT_STREQ(Z::Option2Str(Z::eArchive), "eArchive");
    EXPECT_STREQ(Z::Option2Str(Z::eBootOrderVariablesArea), "eBootOrderVariablesArea");
    EXPECT_STREQ(Z::Option2Str(Z::eUsage), "<unknown>");
    EXPECT_STREQ(Z::Option2Str(Z::eInfo), "<unknown>");

    COptionSet set({Z::eUpdate, Z::eLogfile, Z::ePwd});
    COptionSet other({Z::ePwd, Z::eMake, Z::eUpdate});
    // Starts with a foreign member to show that the extraction empties its output first. The two
    // sets share eUpdate and ePwd, which gives 2 inside; eLogfile is left, which gives 1 outside.
    COptionSet result({Z::eAuto});
    EXPECT_EQ(set.CountOptionsInside(other), 2);
    EXPECT_EQ(set.ExtractOptionsInside(other, result), 2);
    EXPECT_EQ(result, COptionSet({Z::eUpdate, Z::ePwd}));
    EXPECT_EQ(set.ExtractOptionsOutside(other, result), 1);
    EXPECT_EQ(result, COptionSet({Z::eLogfile}));

    Z cmd;
    cmd.Parse("-o a.bup -at -lf x -d /w");
    EXPECT_STREQ(cmd.ToString(out), "{eObjectFile, eUpdate, eLogfile, eWorkingDirectory}, m_csTarget='a.bup', "
                                    "m_csWrkDir='/w', m_csLogfile='x'");
}

// After a password switch, words are masked up to and including the one that the parse would take
// as the value. In "-pwd -at SecretG -o x" that is two words, because -at may itself be a mistyped
// secret and the value is still awaited after it. The switch must match in full, so the word after
// -pwdx stays visible. The mask has a fixed width and does not reveal the length.
TEST(ZqCmdLine, MaskedCommandLine)
{
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"-pwd SecretA -at", "-pwd ******** -at"},
        {"  -PWD \"Secret B\" -o \"a b.bup\"  ", "-PWD ******** -o \"a b.bup\""},
        {"\"-pwd\" SecretC", "-pwd ********"},
        {"-pwd \"Sec\"\"retD\" -lf", "-pwd ******** -lf"},
        {"--crypt SecretE --CRYPT SecretF", "--crypt ******** --CRYPT ********"},
        {"-pwd -at SecretG -o x", "-pwd ******** ******** -o x"},
        {"-pwd -SecretH", "-pwd ********"},
        {"-Pwc 0A1B -nvu", "-Pwc ******** -nvu"},
        {"-pwdx visible", "-pwdx visible"},
        {"-o \"say \"\"hi\"\"\"", "-o \"say \"\"hi\"\"\""},
        {"   ", ""},
        {"", ""},
    };
    // The old content must vanish, even for lines that yield an empty text.
    CString out = "old";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_STREQ(Z::MaskedCommandLine(c.line, out), c.shown);
    }
}

class PasswordTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no profile is written
        // without a valid folder.
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        m_profile = m_dir + "/romstride.conf";
    }
    // Writes a profile whose key table depends on the seed, in rows of 16 hex bytes. With seed 5
    // the entries start 05, 12, 1f; entry 20 is 265, which the mask cuts to 09. The mask also
    // keeps each entry at two digits, so it fits into hex with its terminator.
    void ProfileWrite(int seed)
    {
        std::ofstream out(m_profile);
        out << "[Romstride]\nExtPath=\nPwcMarker=@@x@@\n\n[PwcKeyTable]\n";
        for (int i = 0; i < CDes::KEY_TABLE_SIZE; ++i) {
            char hex[4];
            snprintf(hex, sizeof(hex), "%02x", (i * 13 + seed) & 0xFF);
            out << hex << ((i % 16 == 15) ? "\n" : " ");
        }
    }

    zqtest::TempDir m_tmp{"cmdline_pwd"};
    std::string m_dir, m_profile;
};

// Decoding works only with the settings the text was crypted with: the built-in ones for a null
// profile, otherwise those of the profile. On the way ePwc is replaced by ePwd, and the other
// options stay.
TEST_F(PasswordTest, DecodePassword)
{
    CXXCrypt builtIn(CCryptSettings::DEFAULT_JOB_KEY);
    CString crypted = builtIn.Encrypt("Hidden1", CXXCrypt::eCryptForPassword);
    std::string line = std::string("-pwc ") + static_cast<const char*>(crypted) + " -at";

    Z cmd;
    cmd.Parse(line.c_str());
    ASSERT_TRUE(cmd.OptionExists(Z::ePwc));
    cmd.DecodePassword(nullptr);
    EXPECT_STREQ(cmd.m_csPassword, "Hidden1");
    EXPECT_EQ(cmd.m_Options, COptionSet({Z::ePwd, Z::eUpdate}));

    // A profile with its own key table: the built-in crypt no longer decodes.
    ProfileWrite(5);
    CProfile profile(m_profile.c_str());
    cmd.Parse(line.c_str());
    cmd.DecodePassword(&profile);
    // A text that does not decode leaves an empty password, yet ePwc has still become ePwd. The
    // presence of ePwd therefore does not prove that there is a usable password.
    EXPECT_STREQ(cmd.m_csPassword, "");
    EXPECT_EQ(cmd.m_Options, COptionSet({Z::ePwd, Z::eUpdate}));

    // Crypts with the job key and the settings loaded from the same profile, the counterpart of
    // what DecodePassword reads from it.
    CCryptSettings settings;
    settings.Load(&profile);
    CString own =
        CXXCrypt(static_cast<char>(settings.m_bJobKey), settings).Encrypt("Hidden2", CXXCrypt::eCryptForPassword);
    line = std::string("-pwc ") + static_cast<const char*>(own);
    cmd.Parse(line.c_str());
    cmd.DecodePassword(&profile);
    EXPECT_STREQ(cmd.m_csPassword, "Hidden2");

    // Without a value there is nothing to decode and the options stay unchanged, unlike the case
    // above where a value was present but did not decode.
    cmd.Parse("-at -pwc");
    cmd.DecodePassword(nullptr);
    EXPECT_TRUE(cmd.OptionExists(Z::ePwc)) << "nothing to decode";
    EXPECT_FALSE(cmd.OptionExists(Z::ePwd));
}

// Sends secrets in many positions through parsing, display, checking and decoding, then searches
// the whole trace for them. Lines with errors are included, because a refused word is traced as
// well.
TEST_F(PasswordTest, TraceShowsNoPassword)
{
    if (!TraceEnvironment::Active())
        GTEST_SKIP() << "trace file not under test control";
    CXXCrypt crypt(CCryptSettings::DEFAULT_JOB_KEY);
    CString crypted = crypt.Encrypt("HiddenDecoded", CXXCrypt::eCryptForPassword);
    const std::string cryptedText = static_cast<const char*>(crypted);

    const std::string lines[] = {
        "-pwd SecretA -at",
        "-PWD SecretB",
        "-pwd \"Secret C\" -o a.bup",
        "\"-pwd\" SecretD",
        "-pwd \"Sec\"\"retE\"",
        "--crypt SecretF",
        "--CRYPT \"SecretG\" -at",
        "-pwd -at SecretH",
        "-pwd -SecretI",
        "-pwd -o SecretJ",
        "-pwc -nvu SecretK",
        "-pwd SecretL stray",
        "-o a.bup -pwc " + cryptedText,
    };
    TraceEnvironment::Clear();
    Z cmd;
    CString out;
    for (const std::string& line : lines) {
        cmd.Parse(line.c_str());
        cmd.ToString(out);
        cmd.ParametersToString(out);
        cmd.CheckParamsKernel1();
        if (cmd.OptionExists(Z::ePwc))
            cmd.DecodePassword(nullptr);
    }
    // The last line holds a password that decodes, so this proves that the plain text really
    // existed and that the search for "Hidden" means something.
    EXPECT_STREQ(cmd.m_csPassword, "HiddenDecoded");

    std::string trace = TraceEnvironment::Read();
    // Both messages must be present, as the searches below would also succeed on an empty trace.
    ASSERT_NE(trace.find("lpszParam='********'"), std::string::npos) << "the lines were traced";
    ASSERT_NE(trace.find("Unknown command line option"), std::string::npos);
    // The plain secrets share the prefix "Secret", except the one with the doubled quote: it reads
    // Sec"retE after tokenizing, hence the two extra fragments. "Hidden" stands for the decoded
    // password.
    for (const char* secret : {"Secret", "Sec\"ret", "retE", "Hidden"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    // The first 16 characters are enough to find the crypted text even where only its beginning
    // was traced.
    EXPECT_EQ(trace.find(cryptedText.substr(0, 16)), std::string::npos);
}

}  // namespace
