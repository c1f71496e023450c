// Option scan, exit status and the frame's output helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BmcFrontEnd.h"
#include "BmcGlobals.h"
#include "BmcOperations.h"
#include "BmcOutput.h"

namespace {
// Builds an argument vector like the one main gets, with the program name in front, so the first
// given argument has index 1. The texts are writable because the scan changes them. There is no
// null pointer behind the last argument, so only argc marks the end.
struct Argv {
    explicit Argv(std::vector<std::string> args)
    {
        args.insert(args.begin(), "bmcprobe");
        for (const std::string& a : args)
            store.push_back(std::vector<char>(a.begin(), a.end() + 0)), store.back().push_back('\0');
        // A separate loop, since adding the terminator may move a buffer; pointers are taken only
        // when all the texts are complete. They refer to this object's store, so a copy of an Argv
        // would still point into the original.
        for (auto& s : store)
            ptrs.push_back(s.data());
    }
    int argc() const { return static_cast<int>(ptrs.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::vector<char>> store;
    std::vector<char*> ptrs;
};

// The arguments are gone when this returns, so the options must hold their own strings. A null env
// stands for no password in the environment. The BMC address is not part of the result: it goes to
// the global IpmiInterface.
BMC_OPTIONS Scan(std::vector<std::string> args, const char* env = nullptr)
{
    Argv a(args);
    BMC_OPTIONS o;
    BmcScanOptions(a.argc(), a.argv(), env, o);
    return o;
}
}  // namespace

// Words match without regard to case and with "-", "/" or nothing in front. -SCDS must not be
// taken for -SCD. Of -SEL and -SDRR together the second decides. A control file option alone
// selects operation 12, and a line without a valid operation gives 35.
TEST(OptionScan, OperationWords)
{
    struct Case {
        std::vector<std::string> args;
        unsigned short op;
    } cases[] = {
        {{}, 35},
        {{"-SCD"}, 1},
        {{"-SCDS"}, 2},
        {{"-IDP0"}, 3},
        {{"-IDP1"}, 4},
        {{"/IDPxyz"}, 4},
        {{"-IDP2"}, 5},
        {{"sel"}, 8},
        {{"-SEL", "-SDRR"}, 11},
        {{"-SDRR", "-HOST=h"}, 11},
        {{"-INISECTION=Test"}, 12},
        {{"-ini=x.ini"}, 12},
        {{"-EXEC=0x18,0x01"}, 13},
        {{"-EXECX=0x30,0x18,1"}, 14},
        {{"-MEMINFOX"}, 18},
        {{"-PMBusFWUpdWOF"}, 29},
        {{"-pmbusfwupdf"}, 27},
        {{"-BOOTWD"}, 30},
        {{"-DENUMCFG"}, 33},
        {{"-SEL?"}, 35},
        {{"-DEBUG", "-IMB"}, 35},
        {{"-unknown"}, 35},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& s : c.args)
            name += s + " ";
        EXPECT_EQ(Scan(c.args).wOperation, c.op) << name;
        ASSERT_NE(BmcOperationRow(c.op), nullptr);
    }
    // Each code from 1 to 35 needs a table row, including those that no case above selects, and 36
    // must have none.
    for (unsigned short code = 1; code <= 35; ++code)
        EXPECT_NE(BmcOperationRow(code), nullptr) << code;
    EXPECT_EQ(BmcOperationRow(36), nullptr);
}

TEST(OptionScan, ValueOptions)
{
    // "-HOST=" sets bHost even though the name is empty. The privilege is kept in one byte, so 300
    // becomes 44. Naming only the section leaves the default control file in place.
    BMC_OPTIONS o = Scan({"-HOST=", "-USR=admin", "-PRVL=300", "-INISECTION=Test", "-EXEC=0x18,0x01"});
    EXPECT_TRUE(o.bHost);
    EXPECT_EQ(o.sHost, "");
    EXPECT_EQ(o.sUser, "admin");
    EXPECT_EQ(o.bPrivilege, 300 % 256);
    EXPECT_EQ(o.sIniFile, "bmcprobe.ini");
    EXPECT_EQ(o.sIniSection, "Test");
    EXPECT_EQ(o.sExecList, "0x18,0x01");

    o = Scan({"-SEL"});
    EXPECT_FALSE(o.bHost);
    EXPECT_EQ(o.sUser, g_pszDefaultUser);
    EXPECT_EQ(o.sPassword, g_pszDefaultPassword);
    EXPECT_EQ(o.bPrivilege, 4);
    // A password in the arguments goes before the one from the environment, and that one before
    // the built-in default.
    EXPECT_EQ(Scan({}, "fromenv").sPassword, "fromenv");
    EXPECT_EQ(Scan({"-PWD=given"}, "fromenv").sPassword, "given");
}

TEST(OptionScan, PasswordIsBlankedInTheArguments)
{
    Argv a({"-HOST=h", "-PWD=topsecret", "-SEL"});
    BMC_OPTIONS o;
    BmcScanOptions(a.argc(), a.argv(), nullptr, o);
    EXPECT_EQ(o.sPassword, "topsecret");
    // Index 2, as the program name and -HOST come first. The option name remains and only its
    // value is removed.
    EXPECT_STREQ(a.argv()[2], "-PWD=");
    // Searches the whole buffer, because the string compare above ends at the first NUL and would
    // miss text left behind it.
    EXPECT_EQ(std::string(a.store[2].begin(), a.store[2].end()).find("topsecret"), std::string::npos);
}

TEST(OptionScan, BmcAddress)
{
    // The value follows the C prefixes: 0x2C, 44 and octal 054 (5 * 8 + 4) are the same address.
    // Text that is no number leaves 0x20.
    struct Case {
        const char* arg;
        unsigned short want;
    } cases[] = {{"-BMC=0x2C", 0x2C}, {"-BMC=44", 0x2C}, {"-BMC=054", 0x2C}, {"-BMC=zz", 0x20}, {"-BMC=", 0x20}};
    for (const Case& c : cases) {
        // The scan writes to a global, so it is set back before each case; otherwise the 0x2C of
        // one row would show in the next. The line after the loop does the same for the other
        // tests.
        IpmiInterface.m_wBmcAddress = 0x20;
        Scan({c.arg});
        EXPECT_EQ(IpmiInterface.m_wBmcAddress, c.want) << c.arg;
    }
    IpmiInterface.m_wBmcAddress = 0x20;
}

TEST(ExitStatus, LowByteAndFailuresWithLowByteZero)
{
    // A process can only pass on the low byte of its result. 0x1C1 therefore ends as 0xC1, but
    // 0x7000 would look like success and becomes 255. Only a result of 0 gives 0.
    struct Case {
        unsigned short ret;
        int want;
    } cases[] = {{0, 0}, {0x18, 0x18}, {0x1C1, 0xC1}, {0x7005, 5}, {0x7000, 255}, {0x7100, 255}, {0x200, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(BmcExitStatus(c.ret), c.want) << std::hex << c.ret;
}

TEST(Usage, FortyNineItems)
{
    testing::internal::CaptureStdout();
    Usage();
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.rfind("BMCPROBE(32/64)  [<LANAccess>]  <Operation>  [<Options>]\n\n", 0), 0u);
    EXPECT_NE(s.find(" -DEBUG                Allows detailed trace of IPMI interface communication\n\n"),
              std::string::npos);
    size_t lines = 0;
    for (char c : s)
        lines += c == '\n';
    EXPECT_EQ(lines, 49u + 40u);  // one break per item, one more for each of the 40 items that end in "\n"
}

TEST(TraceSwitch, DebugWordInTheCommandLine)
{
    // The image holds the arguments one after the other, each ended by a NUL, so its length has to
    // be given explicitly. The word is found inside a longer argument too, but only in lower case
    // and not across a NUL, as "-deb" and "ug" show.
    struct Case {
        std::string image;
        unsigned short want;
    } cases[] = {
        {std::string("bmcprobe\0-debug\0", 16), 1},
        {std::string("bmcprobe\0x-debugy\0", 18), 1},
        {std::string("bmcprobe\0-DEBUG\0", 16), 0},
        {std::string("bmcprobe\0-deb\0ug\0", 17), 0},
        {std::string(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebFromCmdline(c.image.data(), c.image.size()), c.want) << c.image;
}

TEST(TraceSwitch, HexDumpLayout)
{
    // Eighteen bytes make one full row of 16 and a rest of 2, which shows that a short row is
    // padded up to the text column. Each row starts with its offset in decimal and in hex.
    unsigned char bytes[18];
    for (int i = 0; i < 18; ++i)
        bytes[i] = static_cast<unsigned char>(0x40 + i);
    // A line feed must appear as a dot in the text column, or it would break the row.
    bytes[1] = 0x0A;
    // Deb is global and switches the dump on. It goes back to 0 below, both for the silent case
    // that follows and for the other tests.
    Deb = 1;
    testing::internal::CaptureStdout();
    dumphex(bytes, sizeof(bytes));
    std::string s = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_EQ(s, "                0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 0123456789ABCDEF\n"
                 "       0 00000 40 0A 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @.BCDEFGHIJKLMNO\n"
                 "      16 00010 50 51                                           PQ\n");
    testing::internal::CaptureStdout();
    dumphex(bytes, sizeof(bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // This is the program's own dprintf, with the format as first argument, not the POSIX function
    // that takes a descriptor. With the trace off it returns 0.
    EXPECT_EQ(dprintf("%d", 5), 0);
}

TEST(FileHelpers, HomeFolderIsTheProgramsFolder)
{
    char exe[4096] = {};
    // readlink adds no terminator. The buffer is zeroed and one byte is held back, so the path
    // always ends with a NUL.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string name = "zq_fopenhome_probe.txt";
    FILE* f = fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("home", f);
    fclose(f);
    // Any folder part of the name is dropped.
    FILE* g = fopenhome(("/no/such/folder/" + name).c_str(), "r");
    ASSERT_NE(g, nullptr);
    char buf[8] = {};
    EXPECT_NE(fgets(buf, sizeof(buf), g), nullptr);
    EXPECT_STREQ(buf, "home");
    fclose(g);
    EXPECT_EQ(fopenhome(nullptr, "r"), nullptr);
    // The folder in the name does not exist, so an open file means that fopenex also looked for
    // the bare name.
    FILE* h = fopenex(("/no/such/folder/" + name).c_str(), "r");
    EXPECT_NE(h, nullptr);
    // EXPECT_NE lets the test go on after a failure, and fclose must not get a null pointer.
    if (h != nullptr)
        fclose(h);
    remove((dir + "/" + name).c_str());
}
