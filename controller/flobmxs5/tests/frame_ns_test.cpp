// flobmxs5 through the real library and the simulated controller: texts, the
// show and set operations, resets, connection and command failures.
#include <sys/stat.h>
#include <unistd.h>

#include "FlobRun.h"
#include "ZqRegex.h"

namespace {

using flobtest::FlobRun;

// Drives the flash tool from outside as a separate program and checks its exit code, printed text,
// log files and the commands that reach the controller. Where controller state matters, Sim() sets
// it first, Run() then executes the tool with a list of options, and Requests() returns the logged
// commands as hex text. That log keeps growing over several runs until "oem-clear" empties it, so
// a test with more than one run must either clear it or count all of them. The connection tests
// instead remove the device node or put another library into the program's folder. The constant
// holds the three bytes that follow B8 F5 in the expected tool-specific requests.
const std::string kFrameIana = "D97E00";

// The texts are compared literally, with version numbers, spaces and line ends, so a new tool or
// library version means changing the strings here as well.
TEST_F(FlobRun, HelpAndVersionsEndWithZero)
{
    zqtest::ProgramResult r = Run({"/h", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // Comparing the position with 0 proves that the banner is the very first output; a plain
    // search would also accept text printed ahead of it.
    EXPECT_EQ(r.sOutput.find("*******************************************************************************\n"
                             "* flobmxs5 version: 1.19.01 (Linux 64 Bit)\n"),
              0u);
    // The surrounding "\n49: " and "\n50: " pin the numbering of the help's code list too:
    // inserting or removing an earlier entry shifts the numbers and fails this check.
    EXPECT_TRUE(Has(r.sOutput, "\n49: Error completion code of [E0 01 Read Configuration Space]: 0x13\n"
                               "    Configuration Space Variable not available\n50: "));
    EXPECT_TRUE(Has(r.sOutput, "Online Obmx S4 Firmware Flash Tool 'flobmxs5' version: 1.19.01 (Linux 64 Bit)\n"
                               "Program ended with return value 0 (No error, program successfully terminated)\n"));
    EXPECT_FALSE(Has(r.sOutput, "Press any key"));

    // "-V" here and "/v" below show that options may start with a dash or a slash and that case
    // does not matter. With /n the same request prints nothing, yet still ends with 0.
    r = Run({"-V", "/n"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.sOutput, "");
    r = Run({"/v", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_EQ(r.sOutput, "Online Obmx S4 Firmware Flash Tool 'flobmxs5' version: 1.19.01 (Linux 64 Bit)\n"
                         "Library version: 9.80-10\n"
                         "Program ended with return value 0 (No error, program successfully terminated)\n");
    r = Run({"/vNoDriverLoad", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_TRUE(Has(r.sOutput, "Library version: 9.80-10\n"));
    // The user's key press ends the run when user entry is on.
    r = Run({"/v"});
    EXPECT_TRUE(Has(r.sOutput, "\nPress any key to exit...")) << r.sOutput;
}

// The table gets one row for each entry of the image's info block, one for each EEPROM and one for
// the chassis, so the two entries given here must produce two "Image file" rows.
TEST_F(FlobRun, VersionsTableOfImageEepromsAndChassis)
{
    flobtest::ImageLayout layout;
    // A leading zero of the firmware version is printed as a blank: "09.44G" appears as " 9.44G"
    // in the table.
    layout.info = flobtest::Entries(
        {flobtest::Entry("09.44G", "03.25", "RX1330", "0411"), flobtest::Entry("09.44G", "03.26", "TX2", "0042")});
    // Gives the 2nd EEPROM values that differ from the 1st (9.42F against 9.43F, boot 1.01 against
    // 1.02), so swapped rows would be noticed. The ID 411 comes out padded to four digits, 0411.
    Sim("eeprom 2 9 42 F 3 25 411 1 1");
    Sim("running 2");
    zqtest::ProgramResult r = Run({Image(layout), "/o", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Actual firmware versions:\n"
                               "-------------------------------------------------------------------------------\n"
                               "Image file: Boot: 1.02  FW:  9.44G  SDRR: 3.25  SDRR-ID: 0411\n"
                               "Image file: Boot: 1.02  FW:  9.44G  SDRR: 3.26  SDRR-ID: 0042\n"
                               "1st EEPROM: Boot: 1.02  FW:  9.43F  SDRR: 3.25  SDRR-ID: 0411  Status: Inactive\n"
                               "2nd EEPROM: Boot: 1.01  FW:  9.42F  SDRR: 3.25  SDRR-ID: 0411  Status: Running\n"
                               "Chassis:                                        SDRR-ID: 0411\n"
                               "-------------------------------------------------------------------------------\n"))
        << r.sOutput;
    // Requests: 16 FRU reads of device 2, both EEPROMs, the running image.
    std::vector<std::string> q = Requests();
    // Stops the test before the fixed indexes below could read past the end of a shorter list; the
    // controller's own log is printed to show what was sent instead.
    ASSERT_EQ(q.size(), 16u + 3) << Sim("oem-log");
    // IPMI read of FRU data: 28 11 is the command, 02 the device, 0000 the offset with its low
    // byte first, and 10 the count, 16 bytes.
    EXPECT_EQ(q[0], "2811020000"
                    "10");
    // The last read starts at offset F0, which is 15 * 16 = 240, so the 16 reads cover bytes 0 to
    // 255 without a gap.
    EXPECT_EQ(q[15], "281102F00010");
    // The EEPROM number counts from zero in the request: 1200 asks for the 1st EEPROM, 1201 for
    // the 2nd.
    EXPECT_EQ(q[16], "B8F5" + kFrameIana + "1200");
    EXPECT_EQ(q[17], "B8F5" + kFrameIana + "1201");
    EXPECT_EQ(q[18], "B8F5" + kFrameIana + "0707");
}

// Each case gives the options, the text they must print and the tail of the first request. After
// the identifier bytes come 07 and an operation: 04 reads and 03 sets the upload selector, 02
// reads and 01 sets the boot selector. A set adds the value as one more byte, so "/s 2" gives
// 070302.
TEST_F(FlobRun, SelectorsShownAndSet)
{
    const struct {
        std::vector<std::string> args;
        std::string text;
        std::string request;
    } cases[] = {
        {{"/s"}, "Actual firmware upload selector: 01 [01-02] (Image 1, low firmware image)\n", "0704"},
        {{"/s", "2"},
         "Setting firmware upload selector to 02\nActual firmware upload selector: 02 [01-02] (Image 2, high firmware "
         "image)\n",
         "070302"},
        {{"/b"}, "Actual firmware boot selector: 00 [00-05] (Auto select higher firmware version)\n", "0702"},
        {{"-B", "4"},
         "Setting firmware boot selector to 4\nActual firmware boot selector: 04 [00-05] (Auto select most recently "
         "programmed firmware)\n",
         "070104"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Without this, q[0] would still be the first request of an earlier case.
        Sim("oem-clear");
        std::vector<std::string> args = c.args;
        args.push_back("/noUserEntry");
        zqtest::ProgramResult r = Run(args);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
        std::vector<std::string> q = Requests();
        ASSERT_GE(q.size(), 1u);
        // Only the first request is compared, because a set is followed by a read that supplies
        // the "Actual ..." line.
        EXPECT_EQ(q[0], "B8F5" + kFrameIana + c.request);
    }
    // The read-back differs from the value set: 32.
    Sim("oem-length F5.07 7 1");
    Sim("oem-cc F5.07 0 0");
    // 0 lies inside the accepted range 0-2, so the range error 2 does not apply. The run gets as
    // far as comparing the value set (00) with the one read back (02) and ends with 32.
    zqtest::ProgramResult r = Run({"/s", "0", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 32) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: 00, real: 02)\n"))
        << r.sOutput;
}

TEST_F(FlobRun, ColdAndWarmReset)
{
    zqtest::ProgramResult r = Run({"/cr", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "IPMI command 'cold reset [18 02]' was initiated\n"));
    r = Run({"-WR", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "IPMI command 'warm reset [18 03]' was initiated\n"));
    // The log was not cleared between the two runs, so exactly two entries prove that each reset
    // was sent once, cold before warm.
    std::vector<std::string> q = Requests();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], "1802");
    EXPECT_EQ(q[1], "1803");
}

// The generation is the low hex digit of the device ID: 0x36 gives 6 and is refused with 8, while
// 0x34 gives 4 and is accepted as an S4.
TEST_F(FlobRun, GenerationCheck)
{
    Sim("device-id 0x36");
    zqtest::ProgramResult r = Run({"/s", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 8);
    EXPECT_TRUE(Has(r.sOutput, "ERROR 08: The system has no Obmx S4 or Obmx S5 (exp: 0x04 or 0x05, real: 0x06, Device "
                               "ID: 0x36)\n"));
    EXPECT_TRUE(Has(r.sOutput, "Program ended with return value 8 (ERROR)\n"));
    Sim("device-id 0x34");
    // The accepted generation is reported only as a level 10 debug text, so /d 10 is needed to see
    // it.
    r = Run({"/s", "/noUserEntry", "/d", "10"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "DEBUG[10]: The system has an Obmx S4 (Device ID: 0x34)\n"));
}

// A bad answer to the same request ends in a different exit code by its kind: 28 for a wrong
// length, 34 for completion code D5h, 40 for C0h, and 20 for a code the tool has no text for, such
// as 81h.
TEST_F(FlobRun, CommandAnswersOfTheWrongShape)
{
    const struct {
        const char* name;
        std::vector<std::string> controls;
        int exit;
        std::string text;
    } cases[] = {
        {"7 of 9 bytes",
         {"oem-length F5.07 5"},
         28,
         "ERROR 28: Unexpected IPMI command response data size (exp: 7, real: 5)\n"},
        {"D5h to F5 07",
         {"oem-cc F5.07 0xD5"},
         34,
         "ERROR 34: Completion Code of [F5 07 Dual Image Support]: 0xD5\n       Flasher is in active mode\n"},
        {"C0h to F5 07",
         {"oem-cc F5.07 0xC0"},
         40,
         "ERROR 40: Completion Code of [F5 07 Dual Image Support]: 0xC0\n       Node Busy\n"},
        {"unknown code to F5 07",
         {"oem-cc F5.07 0x81"},
         20,
         "ERROR 20: Completion Code of [F5 07 Dual Image Support]: 0x81\n       Unknown completion code!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& s : c.controls)
            Sim(s);
        zqtest::ProgramResult r = Run({"/s", "/noUserEntry"});
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
    }
}

// Covers wrong options (1), selector values out of range (2 and 3) and bad timeout, memory size,
// delay and BIOS path values (31, 48, 52, 58). Some expected texts are only the end or the middle
// of a message, enough to tell the errors apart. The 72 reported for "x" is its character code
// less that of "0": 120 - 48.
TEST_F(FlobRun, UsageAndRangeErrors)
{
    // An existing folder to pass as a BIOS path. The expected mode 0x41C0 is octal 040700, a
    // directory with access for its owner only, so the case depends on the folder being created
    // with mode 0700.
    zqtest::TempDir other("flobdir");
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string text;
    } cases[] = {
        {{}, 1, "ERROR 01: Arguments missing or not correct [1]\n"},
        {{"/nonsense"}, 1, "ERROR 01: Arguments missing or not correct [2]\n"},
        {{"a.bin", "b.bin"}, 1, "ERROR 01: Arguments missing or not correct [2]\n"},
        {{"/tmp/a.bin"}, 1, "ERROR 01: Arguments missing or not correct [2]\n"},
        {{"/logError[a]"}, 1, "[2]\n"},
        {{"/logErrorX"}, 1, "[2]\n"},
        {{"/logError[my.log"}, 1, "[2]\n"},
        {{"/S", "3"}, 2, "ERROR 02: Firmware upload selector value '3' out of range (0-2)Program ended"},
        {{"/s", "x"}, 2, "ERROR 02: Firmware upload selector value '72' out of range (0-2)"},
        {{"/b", "6"}, 3, "ERROR 03: Firmware boot selector value '6' out of range (0-5)"},
        {{"/jtxTimeoutIpmi", "abc"}, 31, "ERROR 31: JTX timeout value out of range (0-999)"},
        {{"/jtxTimeoutFile", "1000"}, 31, "ERROR 31: JTX timeout value out of range (0-999)"},
        {{"/getSetTftpFlashStatusDelay", "abc"}, 52, "ERROR 52: Delay value between"},
        {{"/minObmxMemorySize", "99999999999"}, 48, "ERROR 48: Obmx free memory size value out of range (0-999)"},
        {{"/sendBios"}, 1, "[2]\n"},
        {{"/sendBios", "relative/bios.bin"},
         58,
         "ERROR: Path string must start with '/'.\nERROR 58: Unexpected BIOS path string\n"},
        {{"/readBios", "/tmp/none"},
         58,
         "ERROR: Failed to convert to real path. LastErrorCode=0x02, LastErrorMsg: No such file or directory\n"},
        {{"/sendBios", other.Path()}, 58, "is not regular file. Mode=0x41C0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
        std::vector<std::string> args = c.args;
        // The option goes in front because cases such as "/sendBios" test a missing value at the
        // end of the line, and an option appended there would follow in the value's place. The
        // empty case stays empty, which leaves user entry on and explains the key prompt checked
        // below.
        if (!args.empty())
            args.insert(args.begin(), "/noUserEntry");
        zqtest::ProgramResult r = Run(args);
        if (args.empty()) {
            EXPECT_TRUE(Has(r.sOutput, "Press any key to exit...")) << r.sOutput;
        }
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
    }
    // /noExitOnError: a BIOS path error prints the texts of the later codes too, and the run goes on.
    zqtest::ProgramResult r = Run({"/noUserEntry", "/noExitOnError", "/sendBios", "relative"});
    EXPECT_TRUE(Has(r.sOutput,
                    "ERROR 58: Unexpected BIOS path string\nERROR 58: Internal error (unexpected data/program "
                    "flow)\n"))
        << r.sOutput;
    // A name without absolute form leaves the transfer path empty.
    r = Run({"/d", "10", "/noUserEntry", "missing.bin", "/v"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 23: GetFullPathName failed\n"));
    EXPECT_TRUE(Has(r.sOutput, "DEBUG[10]: Firmware image file name (absolute):  ''\n"));
    EXPECT_TRUE(Has(r.sOutput, "DEBUG[10]: Firmware image file name (complete):  'missing.bin'\n"));
}

TEST_F(FlobRun, LogFilesAndDebugFilter)
{
    // /n turns the console off while the logs are still written. The range 20 to 30 leaves level
    // 10 out of the output log, whereas the debug log receives it regardless. An option without a
    // bracketed name uses the default, such as flobmxs5.logError.
    zqtest::ProgramResult r =
        Run({"/v", "/n", "/d", "20", "30", "/logError", "/logOutput[out.txt]", "/logDebug[dbg.txt]"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.sOutput, "");
    const std::string out = zqtest::FileText(m_Work + "/out.txt"), dbg = zqtest::FileText(m_Work + "/dbg.txt");
    EXPECT_FALSE(Has(out, "DEBUG[10]")) << out;
    EXPECT_TRUE(Has(dbg, "> DEBUG[10]: Program name: 'flobmxs5'\n")) << dbg;
    EXPECT_TRUE(Has(out, "Library version: 9.80-10\n"));
    // The debug log has every debug text, a time stamp in front of those that begin with DEBUG.
    zqtest::RegexCaptures m;
    // The pattern starts with a line end, so the time stamp has to stand at the beginning of the
    // line.
    EXPECT_TRUE(
        zqtest::RegexSearch(dbg, m, zqtest::Regex("\n<[0-9][0-9]:[0-9][0-9]:[0-9][0-9]> DEBUG\\[10\\]: Exit time: ")))
        << dbg;
    // The line end directly before the text proves that ordinary output carries no time stamp in
    // the debug log.
    EXPECT_TRUE(Has(dbg, "\nLibrary version: 9.80-10\n"));
    // The error log exists even though this run reported no error.
    EXPECT_EQ(access((m_Work + "/flobmxs5.logError").c_str(), F_OK), 0);

    // An error with console output off reaches each log once.
    r = Run({"/n", "/logError", "/logOutput", "/logDebug", "/b", "9"});
    EXPECT_EQ(r.iExit, 3);
    for (const char* log : {"/flobmxs5.logError", "/flobmxs5.logOutput", "/flobmxs5.logDebug"})
        EXPECT_EQ(Count(zqtest::FileText(m_Work + log), "ERROR 03: Firmware boot selector value '9'"), 1u) << log;
}

// A log is never written through a symbolic link or into what is not a
// regular file; the run goes on without it. A regular log is emptied.
TEST_F(FlobRun, LogFilesOnlyAsRegularFiles)
{
    // Four kinds of target are prepared: a link to an existing file, a link to a name that does
    // not exist, a FIFO and a regular file with old content. Following the first link would damage
    // victim.txt; following the second would create made.txt.
    const std::string victim = m_Work + "/victim.txt";
    ASSERT_TRUE(zqtest::WriteFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), (m_Work + "/flobmxs5.logError").c_str()), 0);
    ASSERT_EQ(symlink((m_Work + "/made.txt").c_str(), (m_Work + "/out.txt").c_str()), 0);
    // Nobody reads from this FIFO, so a plain blocking open for writing would wait forever and
    // hang the run.
    ASSERT_EQ(mkfifo((m_Work + "/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(zqtest::WriteFile(m_Work + "/dbg.txt", "old text\n"));
    // The second /logDebug shows that a refused log does not stop a later one from being used. The
    // exit code 1 comes from the unknown option /xyz, not from the refused logs.
    zqtest::ProgramResult r =
        Run({"/logError", "/logOutput[out.txt]", "/logDebug[fifo]", "/logDebug[dbg.txt]", "/xyz", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 1) << r.sOutput;
    for (const char* name : {"flobmxs5.logError", "out.txt", "fifo"})
        EXPECT_TRUE(
            Has(r.sOutput, std::string("ERROR: Log file '") + name + "' is not a regular file, it is not written\n"))
            << name << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Program ended with return value 1 (ERROR)\n"));
    EXPECT_EQ(zqtest::FileText(victim), "keep");
    EXPECT_NE(access((m_Work + "/made.txt").c_str(), F_OK), 0);
    const std::string dbg = zqtest::FileText(m_Work + "/dbg.txt");
    EXPECT_FALSE(Has(dbg, "old text")) << dbg;
    EXPECT_TRUE(Has(dbg, "Program ended with return value 1 (ERROR)\n")) << dbg;
}

// One number after /d is the upper limit and two are the lower and upper bounds: 20 includes level
// 10, 5 does not, and 11 to 30 starts just above it. Without a number, level 10 is shown as well.
TEST_F(FlobRun, DebugLevels)
{
    const struct {
        std::vector<std::string> args;
        // Whether any level 10 text may appear in the output; it is compared both ways, so an
        // unwanted debug line fails the case too.
        bool level10;
        std::string text;
    } cases[] = {
        {{"/v", "/d"}, true, "DEBUG[10]: Exit time: "},
        {{"/d", "20", "/v"}, true, "DEBUG[10]: Program name: 'flobmxs5'\n"},
        {{"/d", "5", "/v"}, false, "Library version: 9.80-10\n"},
        {{"/d", "11", "30", "/v"}, false, "Library version: 9.80-10\n"},
        // /d followed by no number takes nothing; the word is the image file name.
        {{"/d", "x.bin", "/d", "10", "/v"}, true, "DEBUG[10]: Firmware image file name (complete):  'x.bin'\n"},
    };
    for (const auto& c : cases) {
        // Reads the first two arguments, so a new case needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        // In the first case this lands directly behind a bare /d, which must not take it as a
        // level.
        args.push_back("/noUserEntry");
        zqtest::ProgramResult r = Run(args);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_EQ(Has(r.sOutput, "DEBUG[10]"), c.level10) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
    }
}

TEST_F(FlobRun, ConnectionFailures)
{
    // Detection three times 2 s apart (the stand-in makes them milliseconds), then 13.
    unlink("/dev/lf_jtx");
    // Level 10 is switched on because the number of detection attempts can only be counted from
    // its debug lines.
    zqtest::ProgramResult r = Run({"/s", "/noUserEntry", "/d", "10"});
    EXPECT_EQ(r.iExit, 13) << r.sOutput;
    EXPECT_EQ(Count(r.sOutput, "DEBUG[10]: Check whether the JTX is available"), 3u);
    EXPECT_TRUE(Has(r.sOutput, "ERROR 13: JTX interface is not available! LastErrorCode=0x13, LastErrorMsg: JTX not "
                               "available\nERROR 13: JTX interface is not available\n"));
    r = Run({"/s", "/noUserEntry", "/d", "10", "/noRetry"});
    EXPECT_EQ(r.iExit, 13);
    EXPECT_EQ(Count(r.sOutput, "DEBUG[10]: Check whether the JTX is available"), 1u);
    // The show-file-versions run reports it, goes on, and ends at the generation check.
    r = Run({Image(), "/o"});
    EXPECT_EQ(r.iExit, 8) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 13: JTX interface is not available\n"));
    EXPECT_TRUE(Has(r.sOutput, "ERROR 08: The system has no Obmx S4 or Obmx S5"));
}

// The scripted library returns the results named in the script and logs the calls it receives.
// Three failed attempts are made unless /noRetry is given, and a failed connect repeats only the
// connect, not the detection before it. The code 0xfffffffe in the first case is -2 written as an
// unsigned 32-bit number.
TEST_F(FlobRun, DetectionAndConnectionResultsOfTheLibrary)
{
    // Overwrites the library in the program's folder, the place it is loaded from, so the runs of
    // this test use the scripted one.
    ASSERT_EQ(zqtest::ProgramRun({"cp", JTX_SCRIPTED_SO, m_Work + "/libjtx_api.so"}), 0);
    const std::string log = m_Work + "/calls.log";
    const struct {
        const char* script;
        std::vector<std::string> args;
        int exit;
        std::string text;
        std::string calls;
    } cases[] = {
        {"detect=-2",
         {"/s"},
         29,
         "ERROR 29: Unexpected return value from JTX function 'JTX_Detect'! LastErrorCode=0xF8, LastErrorMsg: error "
         "while I/O device driver function call\nERROR 29: Unexpected return value from JTX function 'JTX_Detect': "
         "0xfffffffe\n",
         "Detect\nDetect\nDetect\n"},
        {"detect=-1",
         {"/s", "/noRetry"},
         15,
         "ERROR 15: JTX interface detection failed (Tolbus2.sys driver not available or not loaded - for Windows "
         "only)\n",
         "Detect\n"},
        {"connect=0",
         {"/b"},
         16,
         "ERROR 16: Connecting to JTX failed! LastErrorCode=0xF7, LastErrorMsg: command message received while not "
         "connected\nERROR 16: Connecting to JTX failed\n",
         "Detect\nConnect\nConnect\nConnect\n"},
        // The show-file-versions run goes on without a connection and never tries again.
        {"connect=0",
         {"image.bin", "/o"},
         8,
         "ERROR 16: Connecting to JTX failed\n",
         "Detect\nConnect\nConnect\nConnect\nIpmiRequest\n"},
    };
    // Creates the image.bin that the last case names in its arguments.
    Image();
    for (const auto& c : cases) {
        // The inner parentheses are needed: they make a std::string first, whereas adding two C
        // strings would not compile.
        SCOPED_TRACE(c.script + (" " + c.args[0]));
        // Starts each case with no call log, so calls of the case before cannot satisfy the
        // comparison.
        unlink(log.c_str());
        std::vector<std::string> args = c.args;
        if (args.size() == 1)
            args.push_back("/noUserEntry");
        zqtest::ProgramResult r = Run(args, {std::string("JTXSIM_SCRIPTED=") + c.script, "JTXSIM_SCRIPTED_LOG=" + log});
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
        // Compares only the beginning of the log, so calls made after the expected ones are
        // allowed. A shorter log still fails, since substr then returns less text.
        EXPECT_EQ(zqtest::FileText(log).substr(0, c.calls.size()), c.calls);
    }
}

// The run is put together by hand because the current folder must differ from the one holding the
// program, which is started by its full path.
TEST_F(FlobRun, LibraryBoundFromTheProgramsFolder)
{
    // A library planted in the current folder is not the one loaded.
    zqtest::TempDir elsewhere("flobcwd");
    ASSERT_EQ(zqtest::ProgramRun({"cp", JTX_SCRIPTED_SO, elsewhere.Path() + "/libjtx_api.so"}), 0);
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.sDir = elsewhere.Path();
    o.sInputFile = "/dev/null";
    // The preloaded library comes ahead of the AddressSanitizer runtime, which would refuse to
    // start in that order unless the link order check is off. Leak detection is disabled as well.
    o.env = {"LD_PRELOAD=" ZQDEVSHIM_SO, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    zqtest::ProgramResult r = zqtest::ProgramExec({m_Work + "/flobmxs5", "/v", "/noUserEntry"}, o);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Library version: 9.80-10\n")) << r.sOutput;
}

// With /e the values come from the tool itself: the selectors read 02 and 01 although the device
// node is gone, where the simulated controller starts with 01 and 00. Several show options in one
// run are all carried out.
TEST_F(FlobRun, EmulationModeWithoutController)
{
    unlink("/dev/lf_jtx");
    zqtest::ProgramResult r = Run({"/e", "/v", "/s", "/b", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Library version: LibraryVersionText\n\n"));
    EXPECT_TRUE(Has(r.sOutput, "Actual firmware upload selector: 02 [01-02] (Image 2, high firmware image)\n"));
    EXPECT_TRUE(Has(r.sOutput, "Actual firmware boot selector: 01 [00-05] (Image 1, low firmware image)\n"));
    r = Run({Image(), "/e", "/o", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "1st EEPROM: Boot: 0.34  FW:  0.33F  SDRR: 3.25  SDRR-ID: 0423  Status: Running\n"))
        << r.sOutput;
}

}  // namespace
