// flobmxs5's flash paths through the real library and the simulated
// controller: normal flash of one or both EEPROMs, flash status handling,
// free-memory remedies, BIOS transfer, PFR test, emergency flash, test modes.
#include "FlobRun.h"
#include "ZqRegex.h"

namespace {

using flobtest::FlobRun;

// The vendor bytes as hex text, the form in which Requests() returns what the controller received.
// They follow B8F5 in the requests searched for here, so B8F5, these six digits and a two-digit
// command make the 12 characters that StartRequest() compares.
const std::string kIana = "D97E00";
// ZQ_SOURCE_DIR has to be a string literal, because it is joined to the path by literal
// concatenation.
const std::string kTools = ZQ_SOURCE_DIR "/platform/jtx_sim/flashtools";

// Gives each test a valid image in the work directory and two ways to judge a run apart from its
// output: the file that reached the controller's store and the start request that the controller
// recorded.
class FlobFlash : public FlobRun {
protected:
    void SetUp() override
    {
        FlobRun::SetUp();
        flobtest::ImageLayout layout;
        // The smallest accepted size, so the file size check passes while the transfers stay as
        // short as they can be.
        layout.size = kImageMinimumSize;
        // Several tests depend on these values. The control "eeprom 1 9 44 G 3 25 411 1 2" gives
        // the first EEPROM the same versions, which makes it count as actual, and 0411 is the SDRR
        // id of the simulated chassis PROM. A change here has to be made there too.
        layout.info = flobtest::Entries({flobtest::Entry("09.44G", "03.25", "RX1330", "0411")});
        m_Image = Image(layout);
    }

    // cmp ends with 0 only if both files can be read and hold the same bytes, so false also covers
    // a file that was not transferred. It compares with m_Image alone, not with other images a
    // test creates, and a file left by an earlier run would count, which is why some tests unlink
    // it first.
    bool ArrivedIntact(const std::string& name = "rom.ima")
    {
        return zqtest::ProgramRun({"cmp", "-s", m_Work + "/" + m_Image, m_Work + "/store/" + name}) == 0;
    }

    // Returns what follows the command in the first start request: "0114" is selector 01 and flags
    // 14h. The result is empty if no flash was started. A run that flashes both EEPROMs sends two
    // such requests, and the second is not seen here.
    std::string StartRequest()
    {
        // compare() limits the range to the length of the string, so a request shorter than 12
        // characters is simply unequal, and substr(12) is reached only with at least 12 characters
        // present.
        for (const std::string& q : Requests())
            if (q.compare(0, 12, "B8F5" + kIana + "0B") == 0)
                return q.substr(12);
        return "";
    }

    // File name relative to m_Work. The tool gets it in this form, so its messages show
    // 'image.bin' without a directory.
    std::string m_Image;
};

TEST_F(FlobFlash, FirstEepromFlashedWithProgressAndVersionsAfter)
{
    zqtest::ProgramResult r = Run({m_Image, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(ArrivedIntact());
    EXPECT_TRUE(Has(r.sOutput, "Start flash of 1st EEPROM with file 'image.bin'\n"
                               "Setting firmware upload selector to 01 (1st EEPROM)\n"
                               "Actual firmware versions:\n"))
        << r.sOutput;
    // Each percentage is four characters wide, so four backspaces put the cursor back on its start
    // and the next value overwrites it: "  0%", then " 50%", then "100%".
    EXPECT_TRUE(Has(r.sOutput, "Obmx free memory size (act: 95 MB, exp: 35 MB)\n"
                               "Loading firmware image file, please wait ...\nFile successfully loaded\n"
                               "Actual firmware upload selector: 01 [01-02] (Image 1, low firmware image)\n"
                               "Actual firmware boot selector: 00 [00-05] (Auto select higher firmware version)\n"
                               "Start the flash process ...\n"
                               "Parameter check pending, please wait ...\nParameter check OK\nFlash in progress ...\n"
                               "Flashing firmware image:   0%\b\b\b\b 50%\b\b\b\b100%\n"
                               "Flash is ready and OK\n"
                               "Waiting 10 seconds after getting status 'Flash is ready and OK' ...\n"
                               "Flash process is successfully done\nActual firmware versions after flash:\n"))
        << r.sOutput;
    // The chassis SDRR id matched: the start carries the ignore bit besides 10h.
    EXPECT_EQ(StartRequest(), "0114");
}

// One run of the tool: the controls go to the simulator first, then the tool gets the image name,
// args and /noUserEntry. The name becomes part of the test name, so it must be unique and made of
// letters, digits and underscores.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> controls;
    int exit;
    std::string start;  // selector and flags of the start request, "" for none
    std::string text;
};

// The flags add up from 10h, 04h when the chassis id matched, and 02h for the forced modes: 0116
// is 10h + 04h + 02h on the first EEPROM. With the chassis check left out 04h is missing, hence
// 0212. /ignore flashes an actual EEPROM without the force bit, so it stays at 0114. Cases that
// end with 99 must not send a start request.
const ModeCase kModeCases[] = {
    {"Second", {"/2"}, {}, 0, "0214", "Start flash of 2nd EEPROM with file 'image.bin'\n"},
    {"Both", {"/1+2"}, {}, 0, "0114", "Start flash of 2nd EEPROM with file 'image.bin'\n"},
    {"ForcedFirst", {"/f1"}, {}, 0, "0116", ""},
    {"ForcedSecondWithoutChassisId", {"/f2", "/noCheckSdrrIdChassis"}, {"chassis-prom 00"}, 0, "0212", ""},
    {"FirstCurrent",
     {"/1"},
     {"eeprom 1 9 44 G 3 25 411 1 2"},
     99,
     "",
     "1st EEPROM will not be flashed because firmware in 1st EEPROM is actual:\n"},
    {"ForcedFirstCurrent", {"/f1"}, {"eeprom 1 9 44 G 3 25 411 1 2"}, 0, "0116", ""},
    {"Inactive", {"/i"}, {}, 0, "0214", "Start flash of 2nd EEPROM"},
    {"ForcedInactive", {"/fi"}, {"running 2"}, 0, "0116", "Start flash of 1st EEPROM"},
    {"Update", {"/u"}, {}, 0, "0214", "Start flash of 2nd EEPROM"},
    {"UpdateCurrent",
     {"/u"},
     {"eeprom 1 9 44 G 3 25 411 1 2"},
     99,
     "",
     "2nd EEPROM will not be flashed because firmware in 1st EEPROM is actual:\n"},
    {"IgnoreCurrent", {"/1", "/ignore"}, {"eeprom 1 9 44 G 3 25 411 1 2"}, 0, "0114", ""},
};

// GoogleTest finds this through the namespace of ModeCase, so it has to stay beside the type.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam() to a fixture that already has another base, so the
// parameterized tests keep the helpers of FlobFlash.
class FlobFlashMode : public FlobFlash, public ::testing::WithParamInterface<ModeCase> {};

// Each case a test of its own: they run side by side, each with its image transfer.
TEST_P(FlobFlashMode, EndsWithZeroOrCurrent)
{
    const ModeCase& c = GetParam();
    // The state of the EEPROMs and the chassis PROM has to be in place before the tool starts,
    // since the tool decides from it whether and what to flash.
    for (const std::string& s : c.controls)
        Sim(s);
    std::vector<std::string> args = {m_Image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/noUserEntry");
    zqtest::ProgramResult r = Run(args);
    EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
    EXPECT_EQ(StartRequest(), c.start);
    // The image may reach the store only if a flash is started. For an actual EEPROM the tool has
    // to stop before the transfer, not just before the flash.
    EXPECT_EQ(ArrivedIntact(), !c.start.empty());
    EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
    if (c.exit == 99) {
        EXPECT_TRUE(
            Has(r.sOutput, "Program ended with return value 99 (No flash because EEPROM firmware is actual)\n"));
    }
}

// The generator puts the case name into the test name in place of the index, so a filter still
// selects the same case after rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Modes, FlobFlashMode, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST_F(FlobFlash, BothEepromsOneAfterTheOther)
{
    zqtest::ProgramResult r = Run({m_Image, "/f1+2", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Start flash of both EEPROMs with file 'image.bin'\n"));
    EXPECT_EQ(Count(r.sOutput, "Flash process is successfully done\n"), 2u);
    // All start requests are gathered in the order they were sent, because StartRequest() stops at
    // the first. The comparison below thus checks the number of flashes, their order and the force
    // bit on both.
    std::vector<std::string> starts;
    for (const std::string& q : Requests())
        if (q.compare(0, 12, "B8F5" + kIana + "0B") == 0)
            starts.push_back(q.substr(12));
    EXPECT_EQ(starts, (std::vector<std::string>{"0116", "0216"}));
    EXPECT_TRUE(ArrivedIntact());
}

TEST_F(FlobFlash, FlashStatusBeforeLoading)
{
    // Status 03h is set back to 0, five times before the tool gives up with 26, or once with
    // /noRetry. If the first set helps, the run goes on and ends at the requested stop 97. A
    // download (04h) or flash (08h) in progress is not reset at all, so no set request may appear
    // for it.
    const struct {
        const char* name;
        std::vector<std::string> controls;
        std::vector<std::string> args;
        int exit;
        std::string text;
        size_t sets;  // requests that set the flash status to 0
    } cases[] = {
        {"03h that stays",
         {"flash-status 3", "flash-stuck on"},
         {},
         26,
         "ERROR 26: Unexpected flash status of the Obmx before loading file: 0x03 (expected: 0x00 = no action)\n",
         5},
        {"03h with /noRetry", {"flash-status 3", "flash-stuck on"}, {"/noRetry"}, 26, "ERROR 26: ", 1},
        {"03h reset to 0", {"flash-status 3", "flash-stuck off"}, {"/exitBeforeImageLoad"}, 97, "ERROR 97: ", 1},
        {"04h twice",
         {"flash-status 4", "flash-stuck on"},
         {},
         24,
         "ERROR 24: Cannot load image because flash status is 0x04 (image download in progress)\n",
         0},
        {"08h twice",
         {"flash-status 8", "flash-stuck on"},
         {},
         25,
         "ERROR 25: Cannot load image because flash status is 0x08 (flash in progress)\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim("oem-clear");
        for (const std::string& s : c.controls)
            Sim(s);
        std::vector<std::string> args = {m_Image, "/1", "/noUserEntry"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zqtest::ProgramResult r = Run(args);
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
        size_t sets = 0;
        // The whole request is compared, so reads of the status, which end in 0D00, are not
        // counted as sets, which end in 0D8000. Each match adds 1.
        for (const std::string& q : Requests())
            sets += q == "B8F5" + kIana + "0D8000";
        EXPECT_EQ(sets, c.sets);
        EXPECT_FALSE(ArrivedIntact());
    }
}

// The sequence lists the answers to the status polls as status:progress, decimal or with 0x.
// "8:101" is status 08h with progress 101, which the tool reports as 0x65.
struct DuringCase {
    const char* name;
    const char* sequence;
    int exit;
    const char* text;
};

// A rejection by PFR (24h) has its own exit code 54, while the other failures share 17 and differ
// only in the status shown. A status without a known text, such as 07h, is printed with empty
// quotes and still ends the flash.
const DuringCase kDuringCases[] = {
    {"PfrRejected", "01:0 08:10 0x24:0", 54,
     "ERROR 54: Flash process failed (flash status: 0x24 'Flash rejected, update with PFR firmware not supported')\n"},
    {"ImageInvalid", "6:0", 17,
     "ERROR: Image downloaded invalid\nERROR 17: Flash process failed (flash status: 0x06 'Image downloaded "
     "invalid')\n"},
    {"FileNotFound", "0xCB:0", 17, "ERROR 17: Flash process failed (flash status: 0xcb 'Flash file not found')\n"},
    {"UnknownStatus", "7:0", 17, "ERROR 17: Flash process failed (flash status: 0x07 '')\n"},
    {"ProgressAbove100", "8:0 8:101", 17,
     "Flashing firmware image:   0%\nERROR: Wrong overall progress value (byte 7): 0x65\nERROR 17: Flash process "
     "failed (flash status: 0x08 'Flash in progress')\n"},
    // A flash that never ends: 30 minutes of polls, then the last status.
    {"NeverEnding", "8:7", 17, "ERROR 17: Flash process failed (flash status: 0x08 'Flash in progress')\n"},
};

void PrintTo(const DuringCase& c, std::ostream* os) { *os << c.name; }

class FlobFlashDuring : public FlobFlash, public ::testing::WithParamInterface<DuringCase> {};

TEST_P(FlobFlashDuring, StatusEndsTheFlash)
{
    const DuringCase& c = GetParam();
    Sim(std::string("flash-sequence ") + c.sequence);
    zqtest::ProgramResult r = Run({m_Image, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, c.exit) << r.sOutput.substr(0, 4000);
    // The message looked for stands at the end of the output, so a failure shows the last 3000
    // characters. The size is tested first because the subtraction is unsigned: with 100
    // characters it would wrap to a huge position and substr() would throw.
    EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput.substr(r.sOutput.size() > 3000 ? r.sOutput.size() - 3000 : 0);
    size_t polls = 0;
    for (const std::string& q : Requests())
        polls += q == "B8F5" + kIana + "0D00";
    // The sequence is a const char*, so it is turned into a std::string to compare the text and
    // not the addresses.
    if (std::string(c.sequence) == "8:7") {
        EXPECT_EQ(polls, 1u + 1800);  // the status before loading, then the bounded polls
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, FlobFlashDuring, ::testing::ValuesIn(kDuringCases),
                         [](const ::testing::TestParamInfo<DuringCase>& i) { return std::string(i.param.name); });

TEST_F(FlobFlash, FlashStatusRetries)
{
    // The last number of a control is how many answers it spoils. A bad completion code is tried
    // six times in all: six bad ones end with 43, after five the sixth read succeeds. An empty
    // answer is tried five times: five end with 12, after four the fifth succeeds. The runs that
    // recover stop on purpose with 96, which proves that they got past the status check. /noRetry
    // leaves a single read.
    const struct {
        const char* control;
        std::vector<std::string> args;
        int exit;
        std::string text;
        size_t gets;
    } cases[] = {
        {"oem-cc F5.0D 0xC0 6",
         {},
         43,
         "ERROR 43: Completion Code of [F5 0D Get/Set TFTP Flash Status]: 0xC0\n          Unknown completion code!\n",
         6},
        {"oem-cc F5.0D 0xC0 5", {"/exitBeforeTestMemorySize"}, 96, "ERROR 96: ", 6},
        {"oem-cc F5.0D 0xC0 1", {"/noRetry"}, 43, "ERROR 43: ", 1},
        {"oem-cc F5.0D 0x06 1",
         {"/noRetry"},
         42,
         "ERROR 42: Completion Code of [F5 0D Get/Set TFTP Flash Status]: 0x06\n          Image not correct\n",
         1},
        // An answer without bytes fails in the library after the IPMI time-out.
        {"oem-length F5.0D 0 5",
         {"/jtxTimeoutIpmi", "1"},
         12,
         "ERROR 12: IPMI call failed (response data size is 0)\n",
         5},
        {"oem-length F5.0D 0 4", {"/jtxTimeoutIpmi", "1", "/exitBeforeTestMemorySize"}, 96, "ERROR 96: ", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        Sim("oem-clear");
        Sim(c.control);
        std::vector<std::string> args = {m_Image, "/1", "/noUserEntry"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zqtest::ProgramResult r = Run(args);
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
        size_t gets = 0;
        for (const std::string& q : Requests())
            gets += q == "B8F5" + kIana + "0D00";
        EXPECT_EQ(gets, c.gets);
        // Both controls are taken back whichever the case used, so that the next case, which may
        // use the other one, meets only its own disturbance.
        Sim("oem-cc F5.0D 0 0");
        Sim("oem-length F5.0D 0 0");
    }
}

// /noExitOnError lets a run continue after an error, but the three stop options must still end it,
// or a run meant to halt before the flash would go on to write the EEPROM.
TEST_F(FlobFlash, TestStopsEndTheRunEvenWithNoExitOnError)
{
    const struct {
        const char* option;
        int exit;
    } cases[] = {{"/exitBeforeTestMemorySize", 96}, {"/exitBeforeImageLoad", 97}, {"/exitBeforeImageFlash", 98}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A file from an earlier round would satisfy ArrivedIntact(). Removing it keeps the check
        // independent of the order of the cases.
        unlink((m_Work + "/store/rom.ima").c_str());
        zqtest::ProgramResult r = Run({m_Image, "/1", "/noExitOnError", c.option, "/noUserEntry"});
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "ERROR " + std::to_string(c.exit) + ": At this point"));
        // Only /exitBeforeImageFlash stops after the transfer, so only there is the image in the
        // store. The other two end before loading.
        EXPECT_EQ(ArrivedIntact(), c.exit == 98);
    }
}

TEST_F(FlobFlash, TransferFailureAndImageChecks)
{
    Sim("ftrans-open-status 13");
    zqtest::ProgramResult r = Run({m_Image, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 11) << r.sOutput;
    // The error code and its text are not fixed by this test, so a pattern takes the place of the
    // exact comparison. It still demands both lines and their order.
    zqtest::RegexCaptures m;
    EXPECT_TRUE(zqtest::RegexSearch(r.sOutput, m,
                                    zqtest::Regex("ERROR 11: File transfer failed! LastErrorCode=0x[0-9A-F]{2}, "
                                                  "LastErrorMsg: [^\n]+\nERROR 11: File transfer failed\n")))
        << r.sOutput;
    Sim("ftrans-open-status 0");
    // One byte below the minimum: reported, read and flashed all the same.
    flobtest::ImageLayout small;
    small.size = kImageMinimumSize - 1;
    r = Run({Image(small, "small.bin"), "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // The size is written out: 31391964 is the minimum of 31391965 less one. If kImageMinimumSize
    // changes, this number has to follow.
    EXPECT_TRUE(Has(r.sOutput, "ERROR 21: Wrong file size of the firmware image file 'small.bin': 31391964 bytes\n"));
    r = Run({"missing.bin", "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 27);
    EXPECT_TRUE(Has(r.sOutput, "ERROR 27: Firmware image file <missing.bin> does not exist\n"));
    // No marker: 22 [4], and the mismatching SDRR ids end the flash with 44.
    flobtest::ImageLayout bare;
    // Without the marker no SDRR id is found in the image, so the list in the message is empty,
    // "()", and cannot match the 0411 of the chassis.
    bare.marker = false;
    r = Run({Image(bare, "bare.bin"), "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 44) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 22: Seek error [4] with the firmware image file 'bare.bin'\n"));
    EXPECT_TRUE(
        Has(r.sOutput, "ERROR 44: SDRR ID of the Chassis PROM (0411) and the firmware image file () mismatched\n"));
    // Leaving out the chassis check does not get this image flashed: the run passes the point of
    // 44 and ends with 45.
    r = Run({Image(bare, "bare.bin"), "/1", "/noCheckSdrrIdChassis", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 45) << r.sOutput;
}

TEST_F(FlobFlash, FreeMemoryRemedies)
{
    // 20 MB; SNMP already off; no CIM variable (old process); the caches give
    // nothing; 36 MB after the cold reset. CIM is switched on again, SNMP left off.
    Sim("memfree 20480 20480 20480 36864");
    // 0x1408 is the switch of the SNMP service and 0x1660 that of the CIM service. A missing
    // 0x1660 makes the tool use the old way, the requests C8EF00 and C8EF01 with fixed waiting
    // times.
    Sim("config 0x1408 0");
    Sim("config 0x1660 missing");
    zqtest::ProgramResult r = Run({m_Image, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput,
                    "Testing the Obmx free memory size for loading firmware image\n"
                    "Obmx free memory size (act: 20 MB, exp: 35 MB) is too low for loading firmware image\n"
                    "1st step to solve the problem: disable SNMP service\n"
                    "SNMP service is already disabled\n"
                    "Obmx free memory size (act: 20 MB, exp: 35 MB) is still too low for loading firmware image\n"
                    "2nd step to solve the problem: disable CIM service\n"
                    "Waiting 30 seconds until CIM service is disabled ...\nCIM service is disabled\n"
                    "Obmx free memory size (act: 20 MB, exp: 35 MB) is still too low for loading firmware image\n"
                    "3rd step to solve the problem: drop cache memory\n"
                    "Obmx free memory size (act: 20 MB, exp: 35 MB) is still too low for loading firmware image\n"
                    "4th step to solve the problem: Initiate a cold reset of the Obmx firmware\n"
                    "IPMI command 'cold reset [18 02]' was initiated\n"
                    "Waiting 300 seconds until Obmx firmware comes up ...\n"
                    "Obmx free memory size (act: 36 MB, exp: 35 MB)\n"))
        << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "CIM service will be enabled\nWaiting 150 seconds until CIM service is enabled ...\n"
                               "CIM service is enabled\n"))
        << r.sOutput;
    // Only what the tool switched off itself is switched on again. SNMP was off before the run, so
    // it has to remain off.
    EXPECT_FALSE(Has(r.sOutput, "SNMP service will be enabled"));
    std::vector<std::string> q = Requests();
    auto at = [&](const std::string& req) {
        for (size_t i = 0; i < q.size(); ++i)
            if (q[i] == req)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("C8EF00"), at("1802"));                                       // CIM off (old process) before the reset
    EXPECT_LT(at("1802"), at("C8EF01"));                                       // and on again after the flash
    // The text travels as ASCII in hex with a closing zero byte: 66 77 20 63 61 63 68 65 00. A
    // request that was not sent gives -1 and fails the comparison.
    EXPECT_GT(at("B8F5" + kIana + "2E0100400000" + "667720636163686500"), 0);  // "fw cache"
    EXPECT_TRUE(ArrivedIntact());

    // New CIM process, SNMP switched off by the tool, still too low after the reset: 51, services back on first.
    Sim("memfree 20480");
    // Now both services are on and the CIM variable exists, so the tool has to switch both off and
    // wait for the reported CIM state, shown by "max." in the waiting messages.
    Sim("config 0x1408 1");
    Sim("config 0x1660 1");
    Sim("oem-clear");
    // The first half of this test stored the same image. Without the removal the check below that
    // nothing arrived would find that file and fail.
    unlink((m_Work + "/store/rom.ima").c_str());
    r = Run({m_Image, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 51) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Waiting 30 seconds until SNMP service is disabled ...\nSNMP service is disabled\n"));
    EXPECT_TRUE(Has(r.sOutput, "Waiting max. 30 seconds until CIM service is disabled ...\nCIM service is disabled\n"));
    EXPECT_TRUE(Has(r.sOutput, "SNMP service will be enabled\nWaiting 30 seconds until SNMP service is enabled ...\n"
                               "SNMP service is enabled\nCIM service will be enabled\n"
                               "Waiting max. 150 seconds until CIM service is enabled ...\nCIM service is enabled\n"
                               "ERROR 51: Obmx free memory size (act: 20 MB, exp: 35 MB) is too low for loading "
                               "firmware image\n"))
        << r.sOutput;
    // Asks the simulated controller itself, because the messages only tell what the tool believes
    // it has restored.
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1 cim=1 cimstatus=1"));
    EXPECT_FALSE(ArrivedIntact());

    Sim("memfree -1");
    r = Run({"/showObmxFreeMemorySize", "/noUserEntry"});
    EXPECT_TRUE(Has(r.sOutput, "ERROR: Can't read the Obmx free memory size\n")) << r.sOutput;
    // The control takes KB and the tool shows whole MB: 98000 / 1024 is 95.7, shown as 95.
    Sim("memfree 98000");
    r = Run({"/showObmxFreeMemorySize", "/noUserEntry"});
    EXPECT_TRUE(Has(r.sOutput, "Obmx free memory size (act: 95 MB, exp: 35 MB)\n")) << r.sOutput;
}

TEST_F(FlobFlash, FreeMemoryTestPassedByOptions)
{
    // One value holds for all the runs below, so 20 MB stays under the default limit of 35 MB and
    // only the options can let a run through.
    Sim("memfree 20480");
    zqtest::ProgramResult r;
    // A limit of 0 is met by any size. With the cold reset and both service stops forbidden only
    // the cache step is left, and the run goes on to flash although 20 MB is still below 35 MB.
    // The last option skips the test altogether.
    const struct {
        std::vector<std::string> args;
        std::string text;
    } passes[] = {
        {{"/minObmxMemorySize", "0"}, "Obmx free memory size (act: 20 MB, exp: 0 MB)\n"},
        {{"/dontResetObmx", "/dontDisableSnmp", "/dontDisableCim"},
         "3rd step to solve the problem: drop cache memory\nObmx free memory size (act: 20 MB, exp: 35 MB)\n"},
        {{"/noTestObmxFreeMemorySize"},
         "Don't test the Obmx free memory size because of option /noTestObmxFreeMemorySize\n"},
    };
    for (const auto& c : passes) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {m_Image, "/1", "/noUserEntry"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = Run(args);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, c.text)) << r.sOutput;
    }
}

TEST_F(FlobFlash, BiosImageBothWays)
{
    const std::string bios = m_Work + "/bios.bin", back = m_Work + "/back.bin";
    ASSERT_TRUE(zqtest::WriteFile(bios, std::string(300000, 'B') + "end"));
    // With both options each keeps its own path: the file of /sendBios is
    // sent, in either order, and nothing is read into the other.
    const std::string other = m_Work + "/other.bin";
    for (bool sendFirst : {true, false}) {
        SCOPED_TRACE(sendFirst ? "send first" : "read first");
        // Starts empty, so that anything read into it by mistake would show in the comparison at
        // the end of the round.
        ASSERT_TRUE(zqtest::WriteFile(other, ""));
        // Removes the file sent in the first round, so the second order has to do its own transfer
        // to pass.
        unlink((m_Work + "/store/biosRecovery.bin").c_str());
        zqtest::ProgramResult r = sendFirst ? Run({"/sendBios", bios, "/readBios", other, "/noUserEntry"})
                                            : Run({"/readBios", other, "/sendBios", bios, "/noUserEntry"});
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "Sending BIOS file, please wait ...\nFile successfully sended\n"));
        EXPECT_FALSE(Has(r.sOutput, "Reading file"));
        EXPECT_EQ(zqtest::FileText(m_Work + "/store/biosRecovery.bin"), zqtest::FileText(bios));
        EXPECT_EQ(zqtest::FileText(other), "");
    }
    zqtest::ProgramResult r;

    ASSERT_TRUE(zqtest::WriteFile(back, ""));
    // Reads back what the last round above sent, so this step depends on the loop having run
    // first.
    r = Run({"/readBios", back, "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Reading file, please wait ...\nFile successfully readed\n"));
    EXPECT_EQ(zqtest::FileText(back), zqtest::FileText(bios));

    // The refusal must come before the target is opened for writing: a file already there keeps
    // its content when the controller does not support reading.
    ASSERT_TRUE(zqtest::WriteFile(back, "keep"));
    Sim("read-bios-support 0");
    r = Run({"/readBios", back, "/noUserEntry"});
    EXPECT_EQ(r.iExit, 57) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 57: '/readBios' option not support\n"));
    EXPECT_EQ(zqtest::FileText(back), "keep");
}

TEST_F(FlobFlash, PfrTestAndEmergencyFlash)
{
    // The flash tools are copied into the work directory because the tool calls them by relative
    // path (YAFU/Yafu.ini) and because Yafuflash is deleted further down, which must not touch the
    // source tree.
    ASSERT_EQ(zqtest::ProgramRun({"cp", "-r", kTools + "/YAFU", m_Work + "/"}), 0);
    jtxtest::MakeDirs(m_Work + "/bin");
    ASSERT_EQ(zqtest::ProgramRun({"cp", kTools + "/ipmitool", m_Work + "/bin/"}), 0);
    // The work directory comes first, so the ipmitool copied there is found before one installed
    // on the machine.
    const std::string path = "PATH=" + m_Work + "/bin:/usr/bin:/bin";
    // Exit 55 means PFR enabled and 56 not enabled; both are results, not errors. An emergency
    // firmware gives 56 even with PFR on, while an ipmitool that starts but fails still leads to
    // 55.
    const struct {
        const char* name;
        std::string ipmitool;
        bool pfr;
        int exit;
    } cases[] = {
        {"PFR answer", "normal", true, 55},
        {"no PFR answer", "normal", false, 56},
        {"emergency firmware", "emergency", true, 56},
        {"ipmitool failing", "fail", true, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim(c.pfr ? "pfr on" : "pfr off");
        zqtest::ProgramResult r = Run({"/ispfr"}, {path, "JTXSIM_IPMITOOL=" + c.ipmitool});
        EXPECT_EQ(r.iExit, c.exit) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "Program ended with return value " + std::to_string(c.exit) + " (STATUS)\n"));
        // /ispfr runs here without /noUserEntry, so it has to end by itself and not wait for a
        // key, as a script calling it would hang.
        EXPECT_FALSE(Has(r.sOutput, "Press any key"));
    }
    // Without ipmitool the system is not PFR enabled.
    Sim("pfr on");
    zqtest::ProgramResult r = Run({"/ispfr"}, {"PATH=" + m_Work + "/none"});
    EXPECT_EQ(r.iExit, 56) << r.sOutput;

    // Emergency flash: the program gets its arguments as a list, the image name in one piece.
    Image(flobtest::ImageLayout(), "my image.bin");
    r = Run({"my image.bin", "/emerg", "/noUserEntry"}, {path, "JTXSIM_YAFU_LOG=" + m_Work + "/yafu.log"});
    EXPECT_EQ(r.iExit, 53) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "ERROR 53: Emergency flashing is not possible on PFR system\n"));
    Sim("pfr off");
    r = Run({"my image.bin", "/emerg", "/noUserEntry"},
            {path, "JTXSIM_YAFU_LOG=" + m_Work + "/yafu.log", "JTXSIM_YAFU_SIGNALS=" + m_Work + "/yafu.sig"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // The flash program starts with the signal mask the tool found, not the one it holds signals with.
    EXPECT_EQ(zqtest::FileText(m_Work + "/yafu.sig"), "SigBlk:\t0000000000000000\n");
    // The log holds one argument per line. A name with a space on a single line shows that it was
    // not split by a shell.
    EXPECT_EQ(zqtest::FileText(m_Work + "/yafu.log"),
              "-ini\nYAFU/Yafu.ini\n-force-boot\n-non-interactive\n-kcs\nmy image.bin\n");
    EXPECT_TRUE(Has(r.sOutput, "Program ended with return value 0 (No error, program successfully terminated)\n"));
    // A flash that failed or never ran ends with 17.
    const std::string failed = "ERROR 17: Flash process failed\nProgram ended with return value 17 (ERROR)\n";
    const std::string notCompleted = "Yafuflash command was not successfully completed in the system!\n";
    // Covers three ways to fail with 17: the program ends with 3, the name of 250 characters is
    // too long for the command, and the program file is gone. The first and the last give the same
    // message.
    r = Run({"my image.bin", "/emerg", "/noUserEntry"}, {path, "JTXSIM_YAFU_EXIT=3"});
    EXPECT_EQ(r.iExit, 17) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, notCompleted + failed)) << r.sOutput;
    r = Run({std::string(250, 'n'), "/emerg", "/noUserEntry"}, {path});
    EXPECT_EQ(r.iExit, 17) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Flashing command for Yafuflash cannot be created!\n" + failed)) << r.sOutput;
    unlink((m_Work + "/YAFU/Yafuflash").c_str());
    r = Run({"my image.bin", "/emerg", "/noUserEntry"}, {path});
    EXPECT_EQ(r.iExit, 17) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, notCompleted + failed)) << r.sOutput;
}

TEST_F(FlobFlash, TestModes)
{
    // Forced cold reset with reconnection, through the controller's real restart.
    Sim("reset-restarts on");
    // Flag value 4 is bit 2. The selector shown by /s after the reset proves that requests work
    // again over the new connection, not just that connecting succeeded.
    zqtest::ProgramResult r = Run({"/secretFunctionFlag", "4", "/s", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "########## TEST: Force Obmx cold reset and try to connect to JTX ##########\n"
                               "Connecting to JTX ...\nJTX is connected\n"
                               "Initiating an Obmx 'cold reset [18 02]' ...\n"
                               "IPMI command 'cold reset [18 02]' was initiated\n"
                               "Disconnecting from JTX ...\nJTX is disconnected\n"
                               "Waiting 300 seconds until Obmx firmware comes up ...\n"
                               "Connecting to JTX after Obmx firmware resetting ...\nJTX is connected\n"
                               "Actual firmware upload selector: 01"))
        << r.sOutput;
    Sim("reset-restarts off");
    // The selector test runs until the first selector error.
    Sim("oem-clear");
    // The selector stays at 01 although the tool sets 02, so the first comparison fails in run 1.
    // This is what ends the test; /noExitOnError does not keep it going past the error.
    Sim("selector-stuck on");
    r = Run({"/test", "/noUserEntry", "/noExitOnError"});
    EXPECT_EQ(r.iExit, 32) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "Run 1 (Set/Get/Test 'firmware upload selector')\n"
                               "ERROR 32: Unexpected value of 'get firmware upload selector' (exp: 02, real: 01)\n"))
        << r.sOutput;
    // Bit 0: both services switched on at the start.
    Sim("selector-stuck off");
    // Both services start switched off, so the final state of 1 for each can only come from the
    // tool.
    Sim("config 0x1408 0");
    Sim("config 0x1660 0");
    r = Run({"/secretFunctionFlag", "1", "/b", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "SNMP service will be enabled\n"));
    EXPECT_TRUE(Has(Sim("flash-state"), "snmp=1 cim=1"));
}

}  // namespace
