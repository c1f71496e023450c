// The maker's OEM maintenance families against ipmi_sim with the OEM module: requests
// asserted from the module's journal, answers parsed, guards checked per system id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "OemConfigSpaceDefs.h"
#include "ZqProgram.h"

namespace {
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::SdrLine;
using zqtest::SdrRecord;
using zqtest::TextDigits;

// The maker's number as the hex digits the journal shows behind each OEM command. Sent uses the
// length of this text to cut the number out, so the digits must have the same form as in the
// journal.
const std::string kOemMaintenanceSimIana = zqtest::IanaDigits(ZQ_MAKER_IANA);

// Builds an OEM sensor data record (type C0h) that carries the maker's number. The subtype at byte
// 10 tells the fan control records (03h) and their extensions (2Ch) apart, and FanControl and
// Extension fill the bytes behind it.
Bytes MakersRecord(unsigned id, unsigned char subtype)
{
    Bytes r = SdrRecord(id, 0xC0, 40);
    // The manufacturer number stands in bytes 5 to 7 with the least significant byte first, as
    // IPMI lays it out.
    r[5] = ZQ_MAKER_IANA & 0xFF, r[6] = (ZQ_MAKER_IANA >> 8) & 0xFF, r[7] = (ZQ_MAKER_IANA >> 16) & 0xFF;
    r[8] = 0x01, r[10] = subtype;
    return r;
}

// Full sensor record of a fan: sensor 30h, entity 1Dh/01h, M = 100.
Bytes OemMaintenanceSimFanRecord()
{
    Bytes r = SdrRecord(0x10, 0x01, 52);
    // With M = 100 a raw reading converts by a plain product: 32h is 50 and gives 5000, 40h is 64
    // and gives 6400. The fan test below expects just these speeds, so a change of byte 24 moves
    // them too.
    r[5] = 0x20, r[7] = 0x30, r[8] = 0x1D, r[9] = 0x01, r[12] = 0x04, r[13] = 0x01, r[24] = 100;
    // C3h is a type/length byte: 8-bit text of three characters. It must agree with the name that
    // follows.
    r[47] = 0xC3, r[48] = 'F', r[49] = 'A', r[50] = 'N';
    return r;
}

// Puts together the simulator's setup for one controller. Device and product decide the system id
// found at startup, for example device 05h gives 17 and device 03h gives 13. The lists are, in
// order, extra simulator commands such as sensor records, data for the OEM module, scripted
// answers to single requests, and config space values.
zqtest::IpmiSimConfig OemMaintenanceSimConfig(unsigned device, unsigned product, std::vector<std::string> more = {},
                                              std::vector<std::string> standard = {},
                                              std::vector<std::string> script = {},
                                              std::vector<std::string> configSpace = {})
{
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(device, ZQ_MAKER_IANA, product);
    c.moreCommands = more;
    c.standard = standard;
    c.oemScript = script;
    c.configSpace = configSpace;
    return c;
}

// Runs the test again in a child whose waits are shortened. A test that counts
// the requests keeps the real reply wait: a reply late on a loaded machine
// would otherwise be retried and counted twice.
bool InTimewarp(const char* name, bool bWarpReplyWait = true)
{
    // The child is started with this variable set, so it gets false here and goes on to the test
    // body. Without the check the child would start a child of its own, and so on.
    if (getenv("ZQ_TIMEWARP") != nullptr)
        return false;
    // AddressSanitizer stops a program when another library is loaded ahead of its runtime, which
    // LD_PRELOAD does here, so that check is switched off along with the leak check.
    std::vector<std::string> env = {"ZQ_TIMEWARP=200", "LD_PRELOAD=" TIMEWARP_SO,
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (!bWarpReplyWait)
        env.push_back("ZQ_TIMEWARP_IO=1");
    // The program runs itself, and the filter narrows the child to the named test. The name must
    // therefore match the suite and test name exactly.
    auto r = zqtest::RunProgram({"/proc/self/exe", std::string("--gtest_filter=") + name}, env, 240);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns bool.
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // By default GoogleTest also exits with 0 when a filter matches nothing. Looking for the line
    // with one passed test catches a misspelled name.
    EXPECT_NE(r.sOutput.find("[  PASSED  ] 1 test"), std::string::npos) << r.sOutput;
    return true;
}

// Fixture that gives each test its own simulator, while IpmiInterface and IpmiComm are globals
// shared by the whole program. A test first calls Open, takes a Mark, makes its calls and then
// compares Sent(mark) with the requests it expects.
class OemSim : public ::testing::Test {
protected:
    void TearDown() override
    {
        // GoogleTest destroys the fixture, and the simulator in it, after TearDown, so the LAN
        // session is released while the simulator object still exists.
        IpmiInterface.ReleaseInterfaceLAN();
        // Tests write the system id directly to reach the guards of other models. It is put back
        // so that the next test does not start with a foreign id.
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    zqtest::IpmiSim sim;
    // Starts the simulator, connects over LAN and runs the startup, which sets the system id. It
    // has to stay a void function because of the ASSERT macros in it.
    void Open(const zqtest::IpmiSimConfig& c)
    {
        ASSERT_TRUE(sim.Start(c)) << sim.Log();
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        // The result is kept and checked only after the journal has been collected, so that a
        // failed startup prints the requests that reached the simulator.
        const unsigned short ret = IpmiComm.Startup();
        std::string journal;
        for (const std::string& line : sim.Journal())
            journal += line + "\n";
        ASSERT_EQ(ret, 0) << journal;
    }
    // The OEM requests sent since the mark, without "2E <cmd> IANA".
    std::vector<std::string> Sent(size_t mark) const
    {
        std::vector<std::string> out;
        const auto j = sim.Journal();
        // For an OEM line the first six characters are "2E", the command and two blanks.
        // Characters 3 to 5 are kept and the maker's digits behind them are skipped, so "2E F5",
        // the number and "DF434C52AA" become "F5 DF434C52AA". Other lines, such as "06 02", stay
        // as they are. An OEM line too short to hold the number would make substr throw.
        for (size_t i = mark; i < j.size(); ++i)
            out.push_back(j[i].compare(0, 3, "2E ") == 0
                              ? j[i].substr(3, 3) + j[i].substr(6 + kOemMaintenanceSimIana.size())
                              : j[i]);
        return out;
    }
    // The journal already holds the startup's requests once Open returns, so a test needs a mark
    // taken right before the calls it wants to look at.
    size_t Mark() const { return sim.Journal().size(); }
};

// Returns what f writes to standard output. GoogleTest allows one capture of stdout at a time, so
// f must not start another.
std::string OemMaintenanceSimCaptured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Enumeration answers behind the IANA number: 3 bytes, more, value id, objects, type, name length, name.
std::string EnumAnswer(unsigned more, unsigned id, unsigned type, unsigned nameLength, const std::string& name)
{
    // Numbers of two bytes go out with the low byte first. EnumAnswer(1, 0x1A20, 0x82, 10,
    // "Alpha") gives 000000, 0100, 201A, 02, 82, 0A and then the five letters. The name length is
    // a parameter of its own, so a test can announce more characters than the answer holds.
    Bytes b = {0,
               0,
               0,
               static_cast<unsigned char>(more),
               static_cast<unsigned char>(more >> 8),
               static_cast<unsigned char>(id),
               static_cast<unsigned char>(id >> 8),
               2,
               static_cast<unsigned char>(type),
               static_cast<unsigned char>(nameLength)};
    b.insert(b.end(), name.begin(), name.end());
    return Digits(b);
}

// What one walk over the config space hands to Collect, in the order of the calls. The three lists
// grow together, so equal positions belong to the same value.
struct Seen {
    std::vector<unsigned> ids;
    std::vector<std::string> names;
    std::vector<std::string> classes;
    // Value id at which Collect ends the walk. No scripted answer carries FFFFh, so with the
    // default the callback lets the walk run to its own end.
    unsigned short stopAt = 0xFFFF;
};

// Callback for the enumeration. The context must point to a Seen, which the caller owns and which
// has to live through the walk. It returns 0 to go on, or 55h at the stop id, a value the test can
// recognise when the walk passes it back.
unsigned short Collect(IPMI_COMM_OSTREL_CONFIGSPACE_ID* v, void* context)
{
    Seen* s = static_cast<Seen*>(context);
    s->ids.push_back(v->ValueId());
    // The name is built from its length and not up to a terminator, so the comparison also checks
    // the length the walk has set.
    s->names.emplace_back(v->szName, v->bNameLength);
    s->classes.push_back(v->sStorageClass());
    return v->ValueId() == s->stopAt ? 0x55 : 0;
}
}  // namespace

TEST_F(OemSim, EnumeratesConfigSpaceValues)
{
    // Equal requests use up their scripted answers from top to bottom, one per request. The five
    // walks below all begin with value id 0000h and so take the first five lines in turn. The
    // lines for 0001h and 1A21h serve the second request of a walk. Moving a line or a walk
    // therefore shifts the answers of those that follow.
    Open(OemMaintenanceSimConfig(0x04, 0, {}, {},
                                 {"2e f5 E3010000 00 0 " + EnumAnswer(1, 0x1A20, 0x82, 10, "Alpha"),
                                  "2e f5 E3010000 00 0 " + EnumAnswer(1, 0x1A20, 0x82, 10, "Alpha"),
                                  "2e f5 E3010000 00 0 " + EnumAnswer(1, 0xFFFE, 0xC0, 1, "Z"),
                                  "2e f5 E3010000 00 0 " + EnumAnswer(1, 0x0010, 0x01, 1, "A"),
                                  "2e f5 E3010000 00 0 " + EnumAnswer(1, 0x0000, 0x01, 1, "B"),
                                  "2e f5 E3010100 00 0 " + EnumAnswer(1, 0x0000, 0x01, 1, "B"),
                                  "2e f5 E301211A 00 0 " + EnumAnswer(0, 0, 0, 0, ""),
                                  "2e f5 E301211A 00 0 000000010021" /* 9 bytes with more set: short */}));
    Seen seen;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OtEnumerateConfigSpaceValues(Collect, &seen), 0);
    // The id stands in the two bytes behind E301h, low byte first. After the answer 1A20h the walk
    // asks for 1A21h, seen as 211A, and the answer with "more" at 0 ends it.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 E301000001008000FFFF", "F5 E301211A01008000FFFF"}));
    ASSERT_EQ(seen.ids.size(), 1u);
    EXPECT_EQ(seen.ids[0], 0x1A20u);
    EXPECT_EQ(seen.names[0], "Alpha") << "name length cut to the answer";
    EXPECT_EQ(seen.classes[0], "String");
    // A short answer: 4, after the values already handed over.
    Seen again;
    // This walk takes the second "Alpha" line and then the last line of the script. There "more"
    // is 1, but the answer stops after the first byte of the value id.
    EXPECT_EQ(IpmiComm.OtEnumerateConfigSpaceValues(Collect, &again), 4);
    EXPECT_EQ(again.ids.size(), 1u);
    // Value id FFFEh is the last one asked for.
    Seen last;
    mark = Mark();
    EXPECT_EQ(IpmiComm.OtEnumerateConfigSpaceValues(Collect, &last), 0);
    EXPECT_EQ(Sent(mark).size(), 1u);
    EXPECT_EQ(last.classes[0], "Raw");
    // A non-zero callback result ends the walk with it.
    Seen stop;
    stop.stopAt = 0x0010;
    EXPECT_EQ(IpmiComm.OtEnumerateConfigSpaceValues(Collect, &stop), 0x55);
    // A controller that answers an id below the one asked for: the walk still goes on upwards
    // (the module's own store, empty here, ends it).
    Seen back;
    mark = Mark();
    EXPECT_EQ(IpmiComm.OtEnumerateConfigSpaceValues(Collect, &back), 0);
    EXPECT_EQ(back.ids, (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(Sent(mark).size(), 3u);
    // Both answers name id 0, yet the requests ask for 0, 1 and 2. The walk counts on from the id
    // it asked for when the answer is lower; going on from the answered id would ask for 1 again
    // and again.
    EXPECT_EQ(Sent(mark)[2], "F5 E301020001008000FFFF");
}

namespace {
// Runs in a fresh folder that holds the definition files.
class DefinitionFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char sz[] = "/tmp/zq_cfgdefs_XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_sDir = sz;
        ASSERT_NE(getcwd(m_szOld, sizeof(m_szOld)), nullptr);
        // The tests write the definition files under relative names, and the readers find them
        // through the current directory, so the directory has to change before the first file is
        // written.
        ASSERT_EQ(chdir(sz), 0);
    }
    void TearDown() override
    {
        // IpmiComm outlives the fixture, so the definitions read in one test are released before
        // the next one begins.
        IpmiComm.ReleaseConfigSpaceDefinitions();
        // The current directory belongs to the whole process. It is set back for later tests, and
        // before the folder is removed.
        EXPECT_EQ(chdir(m_szOld), 0);
        EXPECT_EQ(system(("rm -rf " + m_sDir).c_str()), 0);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // reader opens the file.
    static void Write(const char* name, const std::string& text) { std::ofstream(name) << text; }
    std::string m_sDir;
    char m_szOld[4096] = {};
};

// Builds an overview page with the given number of header cells. Each string of a row becomes a
// line of its own, so a test can spread one table cell over several lines by leaving its closing
// tag to a later string.
std::string Table(unsigned headers, const std::vector<std::vector<std::string>>& rows)
{
    std::string s = "<HTML><TABLE>\n<THEAD><TR>\n";
    for (unsigned h = 0; h < headers; ++h)
        s += "<TH>Head" + std::to_string(h) + "</TH>\n";
    s += "</TR></THEAD>\n<TBODY>\n";
    for (const auto& row : rows) {
        s += "<TR>\n";
        for (const std::string& cell : row)
            s += cell + "\n";
        s += "</TR>\n";
    }
    return s + "</TBODY></TABLE>\n";
}
}  // namespace

TEST_F(DefinitionFiles, SelectionFileEntriesAndFormatErrors)
{
    // The count is the number of entries accepted before the reader stopped. In "2,0" followed by
    // "3,2" the first line counts and the second fails, which leaves 1; the file with six entries
    // leaves 5.
    struct Case {
        const char* text;
        unsigned short ret;
        const char* message;
        unsigned short count;
    } cases[] = {
        {"; only a note\n\n   ;another\n", 0x201, "dconfigspace.cfg file format error. The output content is not set.",
         0},
        {" 3 , 1;a note, with a comma\n", 0, "", 1},
        {"1,0\n2,0\n3,1\n4,1\n5,0\n6,0\n", 0x201,
         "format error on line  6. The index and output position are set to more than 5 items.", 5},
        {"17,0\n", 0x201, "format error on line  1. Invalid index value.", 0},
        {"2,0\n3,2\n", 0x201, "format error on line  2. Invalid output position value.", 1},
        {"4\n", 0x201, "format error on line  1. Some lines do not contain commas.", 0},
        {",1\n", 0x201, "Index content not set.", 0},
        {"x3,1\n", 0x201, "Index content not set.", 0},
        {"3,\n", 0x201, "The output position is not set.", 0},
        {"3,1x\n", 0x201, "The output position is not set.", 0},
    };
    for (const Case& c : cases) {
        Write("dconfigspace.cfg", c.text);
        unsigned short ret = 0;
        const std::string out = OemMaintenanceSimCaptured([&] { ret = IpmiComm.ReadOutputIndexSet(); });
        EXPECT_EQ(ret, c.ret) << c.text;
        // For the case without an error the expected message is empty, and find returns 0 for an
        // empty text, so this line then passes with whatever was printed.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << out;
        // The same object is read into again for each case. The drop from 5 to 0 between two cases
        // shows that a read starts counting anew.
        EXPECT_EQ(IpmiComm.m_pConfigSpaceOutputIndex->wCount, c.count) << c.text;
    }
    // The 2 still comes from the case "2,0", "3,2", although five failing files were read after
    // it. A new read resets the count but leaves old entries in place, and a failing line does not
    // store its index there. Entries are therefore valid only below wCount.
    EXPECT_EQ(IpmiComm.m_pConfigSpaceOutputIndex->aEntries[0].wIndex, 2);
    Write("dconfigspace.cfg", " 3 , 1;note\n");
    ASSERT_EQ(IpmiComm.ReadOutputIndexSet(), 0);
    // From " 3 , 1;note" the blanks around the numbers and the text behind the semicolon are gone.
    EXPECT_EQ(IpmiComm.m_pConfigSpaceOutputIndex->aEntries[0].wIndex, 3);
    EXPECT_EQ(IpmiComm.m_pConfigSpaceOutputIndex->aEntries[0].wPosition, 1);
    remove("dconfigspace.cfg");
    unsigned short ret = 0;
    EXPECT_NE(OemMaintenanceSimCaptured([&] {
                  ret = IpmiComm.ReadOutputIndexSet();
              }).find("dconfigspace.cfg file open error."),
              std::string::npos);
    // A file that cannot be opened gives 200h, one with a wrong format 201h. The overview table
    // below has the same pair as 202h and 203h.
    EXPECT_EQ(ret, 0x200);
}

// Reads a selection file and then the overview table, and checks which cells are kept, how long
// texts are cut and which tables are refused.
TEST_F(DefinitionFiles, OverviewTableColumnsAndLimits)
{
    const char* kTable = "ObmxS FW ConfigSpace Overview.htm";
    // Selects table column 2 for output position 0 and column 5 for position 1. Columns count from
    // 0, the value id being column 0. The selection is read before the table, whose cells are
    // stored by position.
    Write("dconfigspace.cfg", "2,0\n5,1\n");
    ASSERT_EQ(IpmiComm.ReadOutputIndexSet(), 0);
    const std::string longCell(3000, 'L');
    Write(kTable, Table(17, {{"<TD>0x1A20</TD>", "<TD>one</TD>", "<TD>first<BR>", "  second part</TD>", "<TD>c3</TD>",
                              "<TD>c4</TD>", "<TD>sixth</TD>"},
                             {"<TD>2B</TD>", "<TD>x</TD>", "<TD>" + longCell, std::string(1500, 'L'), "</TD>",
                              "<TD>y</TD>", "<TD>z</TD>", "<TD>" + std::string(1500, 'W') + "</TD>"}}));
    ASSERT_EQ(IpmiComm.ReadConfigSpacehtm(), 0);
    const auto& data = *IpmiComm.m_pConfigSpaceData;
    ASSERT_EQ(data.awValueId, (std::vector<unsigned short>{0x1A20, 0x2B}));
    // Column 2 of the first row spans two lines: the <BR> becomes a blank and the leading blanks
    // of the second line go, which gives "first second part". Column 5 is "sixth".
    EXPECT_EQ(data.aCells[0], (std::vector<std::string>{"first second part", "sixth"}));
    // Cells are cut at the 2048-byte buffer, lines at 1023 characters.
    EXPECT_EQ(data.aCells[1][0], std::string(2042, 'L') + "<");
    // The opening tag takes 4 of the 1023 characters. The closing tag lies behind the cut, and the
    // cell is stored all the same.
    EXPECT_EQ(data.aCells[1][1], std::string(1023 - 4, 'W'));
    EXPECT_EQ(data.asHeader[5], "Head5");
    // Position 0 is printed as a column of the list, position 1 as an extra line with the header
    // text of its column. An id without a row gives just the line end.
    EXPECT_EQ(OemMaintenanceSimCaptured([] { IpmiComm.OutputHtmColumn(0x1A20); }), " first second part |\n");
    EXPECT_EQ(OemMaintenanceSimCaptured([] { IpmiComm.OutputHtmAdd(0x1A20); }), " Head5(sixth)\n");
    EXPECT_EQ(OemMaintenanceSimCaptured([] { IpmiComm.OutputHtmColumn(0x1234); }), "\n");

    // Tables the reader must refuse: one header short of 17, an id too large for 16 bits, an id
    // with a letter that is no hex digit, the id FFFFh although it is a valid number, and a header
    // cell that is not closed.
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {Table(16, {}), "file format error. 17 pieces of header information could not be obtained."},
        {Table(17, {{"<TD>0x1FFFF</TD>"}}), "Could not get supporting ValueID."},
        {Table(17, {{"<TD>12G4</TD>"}}), "Could not get supporting ValueID."},
        {Table(17, {{"<TD>FFFF</TD>"}}), "Could not get supporting ValueID."},
        {"<TH>broken\n", "on line  1. Could not get header information."},
    };
    for (const Case& c : cases) {
        Write(kTable, c.text);
        unsigned short ret = 0;
        const std::string out = OemMaintenanceSimCaptured([&] { ret = IpmiComm.ReadConfigSpacehtm(); });
        EXPECT_EQ(ret, 0x203) << c.text;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    remove(kTable);
    EXPECT_EQ(IpmiComm.ReadConfigSpacehtm(), 0x202);
    // DENUMCFG stops at the first file that fails, before any request.
    EXPECT_EQ(IpmiComm.DebOtEnumerateConfigSpaceValues(Collect), 0x202);
    // The flag is also 1 after a read that failed.
    EXPECT_EQ(IpmiComm.m_wConfigSpaceDefsRead, 1);
}

// The text helpers change their buffer in place, so the inputs are arrays and not literals.
TEST(ConfigSpaceText, ChompTrimLeftStrChange)
{
    // A CR LF pair goes as a whole; the next case shows that a lone LF is enough.
    char a[16] = "line\r\n";
    CIPMI_COMM::Chomp(a);
    EXPECT_STREQ(a, "line");
    char b[16] = "line\n";
    CIPMI_COMM::Chomp(b);
    EXPECT_STREQ(b, "line");
    // Blanks at the front go, but the tab ends the trimming and stays.
    char c[16] = "  \tx ";
    CIPMI_COMM::TrimLeft(c);
    EXPECT_STREQ(c, "\tx ");
    char d[32] = "a<BR>b<BR><BR>c";
    CIPMI_COMM::StrChange(d, "<BR>", " ", sizeof(d));
    EXPECT_STREQ(d, "a b  c");
    // A replacement that would leave the buffer is not made.
    char e[8] = "ab";
    CIPMI_COMM::StrChange(e, "b", "cccccccccc", sizeof(e));
    EXPECT_STREQ(e, "ab");
    // The text grows with both replacements to 6 characters and a terminator, which still fits
    // into 8 bytes.
    char f[8] = "abab";
    CIPMI_COMM::StrChange(f, "ab", "xyz", sizeof(f));
    EXPECT_STREQ(f, "xyzxyz");
}

// Runs the reset commands under several system ids. 7005h stands for a model without the command,
// and then no request may leave.
TEST_F(OemSim, ResetsAndGuards)
{
    Open(OemMaintenanceSimConfig(0x04, 0));
    struct Case {
        unsigned short sysId;
        unsigned short (CIPMI_COMM::*method)();
        unsigned short ret;
        const char* sent;  // "" when nothing is sent
    } cases[] = {
        {10, &CIPMI_COMM::OstrelResetNonVolatileConfig, 0, "F5 DF434C52AA"},
        {16, &CIPMI_COMM::OstrelResetNonVolatileConfig, 0, ""},
        {7, &CIPMI_COMM::OstrelResetNonVolatileConfig, 0x7005, ""},
        {18, &CIPMI_COMM::OstrelResetConfigSpace, 0, "F5 E0434C52AA"},
        {19, &CIPMI_COMM::OstrelResetConfigSpace, 0x7005, ""},
        {15, &CIPMI_COMM::OstrelSetFactorySettings, 0, "F5 DE434C52AA"},
        {14, &CIPMI_COMM::OstrelSetFactorySettings, 0x7005, ""},
    };
    for (const Case& c : cases) {
        // The guards look at this member when the command is called, so setting it is enough to
        // play another model; the simulator stays the same.
        IpmiComm.m_wSysId = c.sysId;
        const size_t mark = Mark();
        EXPECT_EQ((IpmiComm.*c.method)(), c.ret) << c.sysId << " " << c.sent;
        const auto sent = Sent(mark);
        EXPECT_EQ(sent.empty() ? std::string() : sent[0], c.sent) << c.sysId;
    }
    IpmiComm.m_wSysId = 10;
    const size_t mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelResetToDefault(2), 0x7005);
    EXPECT_EQ(Sent(mark).size(), 0u) << "no reset on system id 10";
    EXPECT_EQ(IpmiComm.OstrelDeleteUserId(5), 0);
    // The mark was taken before the refused reset, so the single entry also shows that the reset
    // sent nothing.
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"F5 F805"});
}

TEST_F(OemSim, CommandLineInPiecesMemoryMiscAndLogging)
{
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 characters: three pieces
    // A step of 7 gives 130 different byte values, since 7 and 256 have no common factor. A piece
    // stored at the wrong offset thus fails the comparison.
    Bytes memory(130);
    for (unsigned i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<unsigned char>(i * 7);
    Open(OemMaintenanceSimConfig(0x05, 0, {},
                                 {"cli " + TextDigits("version") + " " + TextDigits(text),
                                  "cliendless " + TextDigits("loop"), "mem 00c01000 " + Digits(memory),
                                  "logd 0102030405"},
                                 {"2e f5 A412 00 0", "2e f5 A413 00 0 09"}));
    // The guards of the commands below depend on this id, so the test stops here if startup found
    // another one.
    ASSERT_EQ(IpmiComm.m_wSysId, 17);
    char answer[64];
    char command[] = "version";
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelTestCLI(command, sizeof(answer), answer), 0);
    EXPECT_EQ(std::string(answer), text);
    auto sent = Sent(mark);
    ASSERT_EQ(sent.size(), 3u);
    // The first request carries the command line with a terminating zero. The requests for the
    // remaining pieces have no text and end in 02 where the first one has 00.
    EXPECT_EQ(sent[0], "F5 2E0100100000" + TextDigits("version") + "00");
    EXPECT_EQ(sent[1], "F5 2E0100100002");
    // Too small a buffer: cut and terminated, 7007h, and every piece still fetched.
    mark = Mark();
    // The size counts the terminator: a buffer of 20 holds 19 characters.
    EXPECT_EQ(IpmiComm.OstrelTestCLI(command, 20, answer), 0x7007);
    EXPECT_EQ(std::string(answer), text.substr(0, 19));
    EXPECT_EQ(Sent(mark).size(), 3u);

    unsigned char buffer[130] = {};
    mark = Mark();
    ASSERT_EQ(IpmiComm.OstrelReadFromMemory(0xC01000, 130, buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 130), memory);
    // The module answers 32 bytes at most: each piece goes on behind the bytes that came.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 000010C00040", "F5 002010C00040", "F5 004010C00040",
                                                    "F5 006010C00022", "F5 008010C00002"}));

    unsigned short value = 0;
    EXPECT_EQ(IpmiComm.OstrelMiscControl(0x12, &value), 0);
    // The scripted answer to 12h has no data behind the maker's number, while the one to 13h
    // carries the byte 09h.
    EXPECT_EQ(value, 0xFFFF) << "a 3-byte answer leaves the value";
    EXPECT_EQ(IpmiComm.OstrelMiscControl(0x13, &value), 0);
    EXPECT_EQ(value, 9);
    IpmiComm.m_wSysId = 14;
    EXPECT_EQ(IpmiComm.OstrelMiscControl(0x12, &value), 0x7005);
    // The refused call sets the value to FFFFh as well, so the 9 from the call before does not
    // remain.
    EXPECT_EQ(value, 0xFFFF);
    IpmiComm.m_wSysId = 17;
    // The low four bits select the text: F3h reads like 03h. A value beyond one byte, such as
    // 0103h, is unknown even if its low bits would match.
    for (auto c : std::vector<std::pair<unsigned short, const char*>>{{0x0000, "NotPresent"},
                                                                      {0x0003, "Present_Mounted"},
                                                                      {0x0001, "Present_NotMounted"},
                                                                      {0x0005, "Present_CheckingFS"},
                                                                      {0x0009, "Present_CreatingFS"},
                                                                      {0x00F3, "Present_Mounted"},
                                                                      {0x0103, "Unknown"},
                                                                      {0xFFFF, "Unknown"}})
        EXPECT_STREQ(CIPMI_COMM::sOstrelSDCardStatus(c.first), c.second) << c.first;

    unsigned char data[40];
    // The length goes in as the capacity of the buffer and comes back as the number of bytes
    // received, here 40 and then 5.
    unsigned short length = sizeof(data);
    mark = Mark();
    ASSERT_EQ(IpmiComm.OtControlLoggingFunctionality("log on", &length, data), 0);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"F5 2F" + TextDigits("log on")});
    length = sizeof(data);
    mark = Mark();
    // A text of 40 characters is refused, and so is a capacity of 41 below. Both return 4 before a
    // request is sent, as the empty list after them shows.
    EXPECT_EQ(IpmiComm.OtControlLoggingFunctionality(std::string(40, 'x').c_str(), &length, data), 4);
    length = 41;
    EXPECT_EQ(IpmiComm.OtControlLoggingFunctionality("x", &length, data), 4);
    EXPECT_EQ(Sent(mark).size(), 0u);

    mark = Mark();
    // A completion code is returned with 100h added, which keeps it apart from the function's own
    // codes such as 4. C1h, invalid command, becomes 1C1h.
    EXPECT_EQ(IpmiComm.OtProductionLineTests("0123456789abcdefXYZ"), 0xC1 + 0x100) << "the module has no answer";
    // Of the 19 characters the first 16 are sent, behind their length 10h.
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"F5 AB010110" + TextDigits("0123456789abcdef")});
    IpmiComm.m_wSysId = 16;
    EXPECT_EQ(IpmiComm.OtProductionLineTests("abc"), 0x7005);
    // An answer that never ends: 4096 pieces, then 7007h.
    char loop[] = "loop";
    mark = Mark();
    // The short buffer answer does not stop the fetching, so the piece limit is what ends this
    // call.
    EXPECT_EQ(IpmiComm.OstrelTestCLI(loop, sizeof(answer), answer), 0x7007);
    EXPECT_EQ(Sent(mark).size(), 4096u);
}

// Mode 0 only polls: Get Device ID fails twice, "stat m" first lacks the web server, then the
// production-line test answers D5h once. Mode 1 on system id 16 over LAN ends after the cold reset.
TEST_F(OemSim, ResetToDefaultPollsUntilTheControllerServes)
{
    // Stands ahead of Open, so the parent does not start a simulator of its own and leaves the
    // whole test to the child.
    if (InTimewarp("OemSim.ResetToDefaultPollsUntilTheControllerServes", false))
        return;
    // A Get Device ID answer in the standard order. It must name the same device 05h, maker and
    // product 0001h as the configuration given to Open, or the controller would look like another
    // model when it comes back.
    const std::string id = Digits({0x05, 0x02, 0x01, 0x23, 0x51, 0x9F, ZQ_MAKER_IANA & 0xFF,
                                   (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF, 0x01, 0x00});
    Open(OemMaintenanceSimConfig(0x05, 1, {},
                                 {"cli " + TextDigits("stat m") + " " + TextDigits("init running"),
                                  "cli " + TextDigits("stat m") + " " + TextDigits("sshd QLT_WebServer ipmi")},
                                 {"06 01 * 00 0 " + id, "06 01 * 00 0 " + id, "06 01 * ff 0", "06 01 * ff 0",
                                  "06 01 * 00 0 " + id, "06 02 * 00 0", "2e f5 AB0101 d5 0", "2e f5 AB0101 00 0"}));
    ASSERT_EQ(IpmiComm.m_wSysId, 17);
    size_t mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelResetToDefault(0), 0);
    unsigned ids = 0, stats = 0, tests = 0;
    for (const std::string& s : Sent(mark)) {
        ids += s == "06 01";
        // The prefix ends in 0000h, which is how the first request of a command line begins.
        // Requests for further pieces end in 0002h and are not counted.
        stats += s.compare(0, 15, "F5 2E0100100000") == 0;
        tests += s.compare(0, 9, "F5 AB0101") == 0;
    }
    EXPECT_EQ(ids, 5u);
    EXPECT_EQ(stats, 3u);
    // The scripted D5h makes the first test request fail, the 00h lets the second one pass.
    EXPECT_EQ(tests, 2u);

    IpmiComm.m_wSysId = 16;
    mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelResetToDefault(1), 255);
    // The first request is the one OstrelResetConfigSpace sends, the second the standard cold
    // reset. Mode 3 on system id 15 below sends the cold reset alone.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 E0434C52AA", "06 02"}));
    IpmiComm.m_wSysId = 15;
    mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelResetToDefault(3), 255);
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"06 02"});
}

namespace {
// Fan control record of the sensor number at byte 16. The fan sensor has number 30h, so the test
// gives that number to the second of its two records.
Bytes FanControl(unsigned id, unsigned char fan)
{
    Bytes r = MakersRecord(id, 0x03);
    r[16] = fan;
    return r;
}

// Extension of a fan control record. Version 1 belongs to the record index in own, version 2 to
// the range from first to last. The points start at byte 14 and the range stands at byte 24, so at
// most ten points fit; further ones would be overwritten by the range.
Bytes Extension(unsigned id, unsigned char version, unsigned char own, Bytes points, unsigned char first = 0,
                unsigned char last = 0)
{
    Bytes r = MakersRecord(id, 0x2C);
    r[12] = version, r[13] = own;
    for (size_t i = 0; i < points.size(); ++i)
        r[14 + i] = points[i];
    r[24] = first, r[25] = last;
    r[33] = 0xC0 | 4;
    memcpy(&r[34], "Fan2", 4);
    return r;
}
}  // namespace

TEST_F(OemSim, FanSpeedsDynamicFanTestAndParameters)
{
    // The records are stored in this order and the test addresses them by position: 0 is the fan,
    // 1 and 2 are the fan control records, 3 to 5 the extensions. A record put in between shifts
    // the indexes expected below.
    Open(OemMaintenanceSimConfig(0x05, 0,
                                 {SdrLine(OemMaintenanceSimFanRecord()), SdrLine(FanControl(0x20, 0x31)),
                                  SdrLine(FanControl(0x21, 0x30)), SdrLine(Extension(0x22, 1, 0, {0x10})),
                                  SdrLine(Extension(0x23, 1, 1, {0x20, 0x40, 0x60, 0x00, 0x70})),
                                  SdrLine(Extension(0x24, 2, 5, {0x30}, 2, 4))},
                                 {"fanparam 00 0a14283237465a5f646e", "fanparam 01 0102030405060708090a",
                                  "fanparam 02 00000000000000000000", "fantest 02 03"},
                                 {"2e f5 3330 00 0 3240", "2e f5 2D4652010101 00 0 00004000",
                                  "2e f5 2D4652010105 00 0 00000000", "2e f5 2D4652010102 00 0 00004100"},
                                 {"2402 00 01", "2401 00 32", "2404 00 10203040"}));
    ASSERT_EQ(IpmiComm.m_wSysId, 17);
    auto* fan = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(0));
    // The cast above holds only for a full sensor record, so the type is checked before the fan is
    // used.
    ASSERT_EQ(fan->RecordType(), 0x01);
    long double current = 0, nominal = 0;
    unsigned short state = 0;
    EXPECT_EQ(IpmiComm.VumiReadFanMaxSpeed(fan, &current, &nominal, &state), 0);
    // The scripted answer 3240h holds both speeds: 32h = 50 and 40h = 64, times M = 100.
    EXPECT_EQ(current, 5000.0L);
    EXPECT_EQ(nominal, 6400.0L);
    EXPECT_EQ(state, 0x8000) << "no status sensor of the fan's entity";
    IpmiComm.m_wSysId = 5;
    EXPECT_EQ(IpmiComm.VumiReadFanMaxSpeed(fan, &current, &nominal, &state), 0x7005);
    // The refused call overwrites the 5000 of the call before with the mark for a speed that was
    // not read.
    EXPECT_EQ(current, kFanSpeedNotRead);
    IpmiComm.m_wSysId = 17;

    // The fan stands in the second 03h record; its extension is the one of index 1.
    IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO info;
    ASSERT_EQ(IpmiComm.OstrelGetDynamicFantestInfo(fan, 0, &info), 0);
    EXPECT_EQ(info.wSdr03hIndex, 1);
    EXPECT_EQ(info.pExtension, IpmiComm.Sdr(4));
    // The points are 20h, 40h, 60h, 00h and 70h. The zero ends the list, so the 70h behind it is
    // not counted.
    EXPECT_EQ(info.NumberOfCalibrationMeasurementPoints(), 3);
    EXPECT_EQ(info.wLowestPoint, 0);
    EXPECT_EQ(info.wHighestPoint, 2);
    EXPECT_EQ(info.wCurrentPoint, 1);
    EXPECT_EQ(info.ldCurrentSpeed, 5000.0L);
    // Config space value 2404h answers 10203040h, one byte per point: 16, 32, 48 and 64 times 100
    // give 1600, 3200, 4800 and 6400. The fourth speed is stored although the extension has three
    // points.
    EXPECT_EQ(info.aldNominalSpeed[3], 6400.0L);
    EXPECT_EQ(info.aldNominalSpeed[4], 0.0L) << "points the controller did not answer";
    // The minus marks the lowest point and the plus the highest; the current point has the
    // measured speed as an extra column.
    EXPECT_STREQ(info.sInfo(0), "20-   1600");
    EXPECT_STREQ(info.sInfo(1), "40    3200    5000");
    EXPECT_STREQ(info.sInfo(2), "60+   4800");
    // Version 2 covers a range: its own index answers without bit 6, index 2 with it.
    EXPECT_EQ(IpmiComm.OtFindFanControlExtension(2), IpmiComm.Sdr(5));
    EXPECT_EQ(IpmiComm.OtFindFanControlExtension(7), nullptr);

    IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS entries[8];
    unsigned short count = 8;
    EXPECT_EQ(IpmiComm.OtGetFanControlParameters(&count, entries), 0);
    // The count goes in as the capacity, here 8, and comes back as the number of entries read. The
    // failing index ends the list without making the call fail.
    EXPECT_EQ(count, 3) << "index 3 fails";
    EXPECT_EQ(entries[0].abTemperature[2][1], 0x6E);
    // The ten bytes are 0A 14 28 32 37 46 5A 5F 64 6E. The first four are printed crosswise, byte
    // 0 with byte 2 and byte 1 with byte 3, while the temperatures follow in pairs and in decimal,
    // 37h / 46h as 55 / 70.
    EXPECT_EQ(OemMaintenanceSimCaptured([&] { entries[0].Dump(0); }),
              "  0    0Ah / 28h     14h / 32h     55 /  70        90 /  95       100 / 110\n");
    EXPECT_NE(OemMaintenanceSimCaptured([] {
                  IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS().Dump(0xFFFF);
              }).find("FanControlMode       Ctrl"),
              std::string::npos);
    size_t mark = Mark();
    EXPECT_EQ(IpmiComm.OtSetFanControlParameters(1, &entries[1]), 0);
    EXPECT_EQ(IpmiComm.OtResetFanControlParametersToDefaultValues(), 0);
    EXPECT_EQ(IpmiComm.VumiResetFanNominalMaxSpeed(0x30), 0);
    // Behind F0h stand the index 01h and the ten bytes of the entry. The entry was read as 01 02
    // 03 04 and so on, but its first and third byte go out as 00.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 F001000200040506070809"
                                                    "0A",
                                                    "F5 F2", "F5 3430"}));

    // Fan test: start, running, then idle after three reads.
    mark = Mark();
    EXPECT_EQ(IpmiComm.VumiStartFanTest(), 0);
    EXPECT_EQ(Sent(mark), std::vector<std::string>{"03 10"});
    // With 1 the call waits until a test is running, with 0 until it has ended.
    EXPECT_EQ(IpmiComm.OstrelWaitForFanTestReady(1), 0);
    mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelWaitForFanTestReady(0), 0);
    EXPECT_EQ(Sent(mark).size(), 3u);
    EXPECT_STREQ(CIPMI_COMM::sOstrelFanTestStatus(2), "Dynamic Fan Test Running");
    EXPECT_STREQ(CIPMI_COMM::sOstrelFanTestStatus(4), "?");
    IpmiComm.m_wSysId = 12;
    EXPECT_EQ(IpmiComm.OtGetFanControlParameters(&count, entries), 0x7005);
    EXPECT_EQ(IpmiComm.OstrelGetDynamicFantestInfo(fan, 0, &info), 0x7005);
}

namespace {
// One status signal for the OEM module: entity, instance, type, state, flags and a zero, then the
// name padded with blanks to 16 characters. A longer name is cut.
std::string Css(unsigned char entity, unsigned char instance, unsigned char type, unsigned char state,
                unsigned char flags, const std::string& name)
{
    Bytes b = {entity, instance, type, state, flags, 0};
    std::string n = name;
    n.resize(16, ' ');
    b.insert(b.end(), n.begin(), n.end());
    return "css " + Digits(b);
}
}  // namespace

TEST_F(OemSim, LedsAndComponentStatusSignals)
{
    // The third signal holds state 02h and the first 00h, which become the two texts expected
    // below. The scripted completion code 02h is meant for the request 42h of the entity 1Dh/02h,
    // the fan.
    Open(OemMaintenanceSimConfig(0x04, 0, {},
                                 {Css(0x20, 0x01, 0x0C, 0x00, 0x81, "DIMM-1A"),
                                  Css(0x1D, 0x02, 0x04, 0x03, 0x00, "FAN2"), Css(0x0A, 0x01, 0x08, 0x02, 0x80, "PSU1"),
                                  "led 01 02"},
                                 {"2e f5 421D0204 02 0"}));
    IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL signals[200];
    unsigned short count = 200;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(Sent(mark)[0], "F5 40000001");
    // After each list entry its state is asked for by entity, instance and type, here 20h, 01h and
    // 0Ch.
    EXPECT_EQ(Sent(mark)[1], "F5 4220010C");
    EXPECT_STREQ(signals[0].sSignalStatus(), "Ok               ");
    EXPECT_STREQ(signals[1].sSignalStatus(), "NotPresent       ") << "42h answered 02h";
    EXPECT_STREQ(signals[2].sSignalStatus(), "PrefailureWarning");
    const std::string line = OemMaintenanceSimCaptured([&] { signals[0].Dump(0); });
    EXPECT_EQ(line.substr(0, 10), "  0 20/01 ") << line;
    EXPECT_NE(line.find("DIMM-1A          Yes Yes Ok        \n"), std::string::npos) << line;
    EXPECT_NE(OemMaintenanceSimCaptured([&] { signals[0].Dump(0xFFFF); }).find("Num EntityID/Instance"),
              std::string::npos);
    count = 2;
    ASSERT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0);
    EXPECT_EQ(count, 2) << "the capacity bounds the list";

    // The 9 is neither of the expected values, so the checks show that both were written.
    unsigned short identify = 9, error = 9;
    ASSERT_EQ(IpmiComm.VumiGetLEDStatus(&identify, &error), 0);
    EXPECT_EQ(identify, 1);
    EXPECT_EQ(error, 2);
    EXPECT_STREQ(CIPMI_COMM::sVumiLEDStatus(error), "Blink");
    mark = Mark();
    EXPECT_EQ(IpmiComm.VumiSetLEDStatus(1, 2), 0);
    signals[1].bState = 0x01;
    EXPECT_EQ(IpmiComm.VumiSetComponentStatusSignal(&signals[1]), 0);
    EXPECT_EQ(IpmiComm.VumiSetResetCSSTestmode(1), 0);
    // Setting the LEDs takes two requests, B0h for the identify LED and B2h for the error LED. The
    // signal goes out as entity, instance, type and the new state 01h.
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"F5 B001", "F5 B202", "F5 411D020401", "F5 B601"}));

    IpmiComm.m_wSysId = 19;
    mark = Mark();
    EXPECT_EQ(IpmiComm.VumiGetLEDStatus(&identify, &error), 0x7005);
    EXPECT_EQ(IpmiComm.VumiSetLEDStatus(1, 2), 0x7005);
    count = 1;
    ASSERT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0);
    EXPECT_EQ(Sent(mark)[0], "F5 400000") << "no final 01h on system id 19";
    IpmiComm.m_wSysId = 5;
    EXPECT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0x7005);
}

// Completion code 01h to 40h carries no next index: the list ends there.
TEST_F(OemSim, SignalListEndsAtCompletionCode01)
{
    Open(OemMaintenanceSimConfig(0x04, 0, {},
                                 {Css(0x20, 0x01, 0x0C, 0x00, 0x81, "A"), Css(0x20, 0x02, 0x0C, 0x00, 0x81, "B")},
                                 {"2e f5 40010001 01 0"}));
    IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL signals[8];
    unsigned short count = 8;
    ASSERT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0);
    // The module holds two signals and the script answers index 1 in its place. The count of 1
    // thus comes from the completion code and not from the end of the stored list.
    EXPECT_EQ(count, 1);
}

namespace {
// One entry of the version list for the OEM module: entity and instance, the name with its length,
// a status, a zero and the version bytes. The bytes are identity, hardware and firmware, so 20h,
// 08h, 11h read HW-V08 and FW-V11.
std::string PicVersion(unsigned char entity, const std::string& name, unsigned char status, Bytes regs)
{
    Bytes b = {entity, 0x01, static_cast<unsigned char>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(status);
    b.push_back(0);
    b.insert(b.end(), regs.begin(), regs.end());
    return "picver " + Digits(b);
}

// Generic device locator of a microcontroller at the slave address on the port.
Bytes PicLocator(unsigned id, unsigned char address, unsigned char port, const std::string& name)
{
    Bytes r = SdrRecord(id, 0x10, 16 + name.size());
    r[6] = address, r[7] = port, r[10] = 0x1F, r[12] = 0xD2, r[13] = 0x01;
    // The length shares this byte with the text type and has five bits, so a name may have at most
    // 31 characters.
    r[15] = static_cast<unsigned char>(0xC0 | name.size());
    memcpy(&r[16], name.data(), name.size());
    return r;
}
}  // namespace

TEST_F(OemSim, MicrocontrollersFromTheFourSources)
{
    // An SGPIO controller (class 6, subclass 4: generation 2) on bus 9 at 20h, also named by a locator
    // on port 5 without registers there; a version-list entry and one that is not a controller.
    Bytes regs(256, 0xFF);
    // Identity, hardware and firmware version are the same here and in the image on port 5 below.
    // By them the probe's find and the locator's entry are taken for one controller.
    regs[0] = 0x16, regs[1] = 0x21, regs[2] = 0x07, regs[6] = 0x01, regs[14] = 0x41;
    for (unsigned i = 0; i < 16; ++i)
        regs[0x50 + i] = static_cast<unsigned char>(i);
    Bytes prom(256, 0);
    prom[0] = 0x16, prom[1] = 0x21, prom[2] = 0x07;
    Open(OemMaintenanceSimConfig(0x04, 0x0001, {SdrLine(PicLocator(0x30, 0x40, 0x05, "Backplane"))},
                                 {"i2c 09 20 " + Digits(regs), "xprom 05 40 " + Digits(prom),
                                  PicVersion(0xD3, "FanBoard", 0x00, {0x20, 0x08, 0x11}),
                                  PicVersion(0x10, "Other", 0x00, {1, 2, 3}),
                                  PicVersion(0xD4, "Failed", 0x01, {1, 2, 3})}));
    ASSERT_EQ(IpmiComm.m_wSysId, 15);
    IPMI_COMM_VUMI_PIC_INFO_LIST list;
    ASSERT_EQ(IpmiComm.OtGetPicInfos(list), 0);
    // Of the five sources given, the locator and the probe on bus 9 make one entry and "FanBoard"
    // the other. "Other" with entity 10h and "Failed" with status 01h do not appear.
    ASSERT_EQ(list.wCount, 2);
    IPMI_COMM_VUMI_PIC_INFO& sgx = list.aEntries[0];
    EXPECT_STREQ(sgx.szDescription, "Backplane") << "the locator's entry stays";
    EXPECT_EQ(sgx.bSlaveAddress, 0x40);
    // The low four bits of the identity 16h give the class 6, PIC_SGX, and the high four the 1
    // behind BL.
    EXPECT_STREQ(sgx.sPicInfo(), "PIC_SGX,HW-V21,FW-V07,BL-1,EI-D2-01,\"Backplane\"");
    EXPECT_STREQ(list.aEntries[1].sPicInfo(), "PIC_FAN,HW-V08,FW-V11,BL-2,EI-D3-01,\"FanBoard\"");
    EXPECT_STREQ(list.aEntries[1].sUUID(), "-") << "no address: no registers";
    // The locator's address has no registers beyond 00h-02h on port 5: the image came from the extended bus.
    EXPECT_EQ(sgx.SgxSgp()->Gen(), 2);
    EXPECT_STREQ(sgx.SgxSgp()->sCOMBOSLOTS(), "No combo-slots");

    char* text = nullptr;
    size_t size = 0;
    // open_memstream sets text and size when the stream is closed or flushed, so both are read
    // after fclose. The buffer then belongs to the caller and is freed once it has been copied.
    FILE* f = open_memstream(&text, &size);
    list.SCD(f);
    fclose(f);
    const std::string report(text, size);
    free(text);
    EXPECT_EQ(report.find("[PICInformation]\n\n  PicClass.0=0x6,PIC_SGX\n"), 0u) << report;
    EXPECT_NE(report.find("  SGPIO_ID.0=0x16\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  Description.1=\"FanBoard\"\n\n"), std::string::npos) << report;

    // System id 13: the version list alone; no probe, no registers.
    IpmiComm.m_wSysId = 13;
    ASSERT_EQ(IpmiComm.OtGetPicInfos(list), 0);
    // The list held two entries before; the call starts it afresh and does not add to it.
    ASSERT_EQ(list.wCount, 1);
    EXPECT_STREQ(list.aEntries[0].szDescription, "FanBoard");
    EXPECT_EQ(IpmiComm.OtGetPicInfoI2C(list), 0x7005);
}

TEST(PicInventory, ListTextsAndViews)
{
    IPMI_COMM_VUMI_PIC_INFO_LIST list;
    IPMI_COMM_VUMI_PIC_INFO a, b;
    a.bIdentity = 0x26, a.bHardware = 0x21, a.bSoftware = 3;
    b = a;
    // The low three bits are the hardware version and the rest the subclass: 21h is subclass 4 and
    // 09h subclass 1, both with version 1.
    b.bHardware = 0x09;  // another subclass, the same hardware version
    b.bSlaveAddress = 0x20, b.bBusId = 9;
    list.Add(a);
    list.Add(b);
    list.Add(b);
    // The argument is the number of old entries at the front of the list. The old entry takes
    // address 20h and bus 9 from the new one that is removed, as the checks below show.
    list.RemoveDuplicates(1);
    ASSERT_EQ(list.wCount, 2) << "two new entries equal to one old one: the first goes";
    EXPECT_EQ(list.aEntries[0].bSlaveAddress, 0x20);
    EXPECT_EQ(list.aEntries[0].bBusId, 9);
    for (int i = 0; i < 25; ++i)
        list.Add(a);
    // Two entries and 25 more would make 27; Add drops what goes beyond 20.
    EXPECT_EQ(list.wCount, 20);

    EXPECT_STREQ(PIC_BRG_RAID::sSD_Status(0x03), "Present Failed ");
    EXPECT_STREQ(PIC_BRG_RAID::sSD_Status(0x00), "");
    EXPECT_STREQ(PIC_SGX_SGP::sDRVTYP(0x15), "ePCIe");
    EXPECT_STREQ(IPMI_COMM_VUMI_PIC_INFO::sPicClass(14), "?");
    IPMI_COMM_VUMI_PIC_INFO c;
    c.bIdentity = 0x09, c.bHardware = 0x08;
    EXPECT_STREQ(c.sPicSubClass(), "SdCardRaidBridge");
    c.bIdentity = 0x0C, c.bHardware = 0x10;
    EXPECT_STREQ(c.sPicSubClass(), "?");
    c.abUuid[0] = 1;
    // The sixteen bytes are shown as four 32-bit words with the low byte first, so a 1 in byte 0
    // ends up as the last digit of the first word.
    EXPECT_STREQ(c.sUUID(), "0x00000001-0x00000000-0x00000000-0x00000000");
    struct {
        unsigned char id, hw;
        unsigned short gen;
    } gens[] = {{0x06, 0x10, 1}, {0x06, 0x18, 2}, {0x06, 0x50, 3}, {0x06, 0x58, 0}, {0x0C, 0x08, 10}, {0x0C, 0x10, 0}};
    for (auto g : gens) {
        PIC_SGX_SGP v = {};
        v.m_abImage[0] = g.id, v.m_abImage[1] = g.hw;
        EXPECT_EQ(v.Gen(), g.gen) << int(g.id) << " " << int(g.hw);
    }
    EXPECT_TRUE(CIPMI_COMM::OtIsPic(0x1F, 0xD2));
    EXPECT_TRUE(CIPMI_COMM::OtIsPic(0xBF, 0xE2));
    EXPECT_FALSE(CIPMI_COMM::OtIsPic(0xBF, 0xDB));
    EXPECT_FALSE(CIPMI_COMM::OtIsPic(0x1F, 0xD0));
}

namespace {
// Compact sensor record: discrete sensor of the type for the entity.
Bytes Compact(unsigned id, unsigned char number, unsigned char entity, unsigned char instance, unsigned char type)
{
    Bytes r = SdrRecord(id, 0x02, 36);
    r[5] = 0x20, r[7] = number, r[8] = entity, r[9] = instance, r[12] = type, r[13] = 0x6F;
    r[31] = 0xC4;
    memcpy(&r[32], "SENS", 4);
    return r;
}
}  // namespace

// The fan's status sensor (compact, type E6h, the fan's entity) gives the state; an absent entity
// marks its status signal NotPresent.
TEST_F(OemSim, FanStatusSensorAndAbsentSignalEntity)
{
    // Sensor 31h belongs to the fan's entity 1Dh/01h. Sensor 32h is an entity presence sensor
    // (type 25h) for 20h/02h, and its bit 1, entity absent, is set. That is why the second signal
    // alone reads NotPresent, though both hold state 00h.
    Open(OemMaintenanceSimConfig(
        0x04, 0,
        {SdrLine(OemMaintenanceSimFanRecord()), SdrLine(Compact(0x11, 0x31, 0x1D, 0x01, 0xE6)),
         SdrLine(Compact(0x12, 0x32, 0x20, 0x02, 0x25)), "sensor_add 0x20 0 0x31 0xe6 0x6f",
         "sensor_add 0x20 0 0x32 0x25 0x6f", "sensor_set_bit 0x20 0 0x32 1 1 0"},
        {Css(0x20, 0x01, 0x0C, 0x00, 0x81, "DIMM-1A"), Css(0x20, 0x02, 0x0C, 0x00, 0x81, "DIMM-1B")}));
    auto* fan = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(0));
    long double current = 0, nominal = 0;
    unsigned short state = 0;
    EXPECT_EQ(IpmiComm.VumiReadFanMaxSpeed(fan, &current, &nominal, &state), 0) << "the OEM read failed: not reported";
    EXPECT_EQ(current, kFanSpeedNotRead);
    EXPECT_EQ(state, SENSOR_SCANNING_DISABLED) << "the status sensor was read (ipmi_sim does not scan it)";

    IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL signals[4];
    unsigned short count = 4;
    ASSERT_EQ(IpmiComm.VumiGetComponentStatusSignals(&count, signals), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(signals[0].sSignalStatus(), "Ok               ");
    EXPECT_STREQ(signals[1].sSignalStatus(), "NotPresent       ");
}

// A FRU locator's controller has no address; the probe of bus 9 finds the same one and gives it
// address and bus, and its registers then come over the standard bus.
TEST_F(OemSim, FruLocatorTakesTheProbesAddress)
{
    Bytes fru = SdrRecord(0x31, 0x11, 20);
    fru[5] = 0x20, fru[6] = 0x01, fru[7] = 0x80, fru[10] = 0xBF, fru[12] = 0xD5, fru[13] = 0x02;
    fru[15] = 0xC4;
    memcpy(&fru[16], "BPLN", 4);
    Bytes regs(256, 0);
    regs[0] = 0x16, regs[1] = 0x21, regs[2] = 0x07, regs[14] = 0x53;
    // The FRU data are the same three bytes as the first registers on bus 9: identity, hardware
    // and firmware. If they differed, the probe's find would no longer match this entry.
    Open(OemMaintenanceSimConfig(0x04, 0x0001, {SdrLine(fru), "mc_add_fru_data 0x20 1 3 data 0x16 0x21 0x07"},
                                 {"i2c 09 20 " + Digits(regs)}));
    IPMI_COMM_VUMI_PIC_INFO_LIST list;
    ASSERT_EQ(IpmiComm.OtGetPicInfos(list), 0);
    ASSERT_EQ(list.wCount, 1);
    IPMI_COMM_VUMI_PIC_INFO& e = list.aEntries[0];
    EXPECT_STREQ(e.szDescription, "BPLN");
    EXPECT_EQ(e.bSlaveAddress, 0x20);
    EXPECT_EQ(e.bBusId, 9);
    // The FRU data are three bytes long, so byte 14 can only have come from the registers on bus
    // 9.
    EXPECT_EQ(e.abImage[14], 0x53);
    EXPECT_STREQ(e.SgxSgp()->sBPLTYPE(), "8 x 3.5");
    EXPECT_STREQ(e.SgxSgp()->sCOMBOSLOTS(), "1 combo-slot");
    const std::string dump = OemMaintenanceSimCaptured([&] { e.Dump(); });
    EXPECT_NE(dump.find("  SGPIO_BPLTYPE            = 0x53 = 8 x 3.5, 1 combo-slot\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  SlaveAddress*            = 0x20\n"), std::string::npos) << dump;
}

TEST_F(OemSim, VersionListKeepsTwentyControllers)
{
    std::vector<std::string> records;
    for (unsigned i = 0; i < 22; ++i)
        records.push_back(
            PicVersion(0xD0, "PIC" + std::to_string(i), 0x00, {0x20, 0x08, static_cast<unsigned char>(i)}));
    Open(OemMaintenanceSimConfig(0x03, 0, {}, records));
    ASSERT_EQ(IpmiComm.m_wSysId, 13);
    IPMI_COMM_VUMI_PIC_INFO_LIST list;
    size_t mark = Mark();
    ASSERT_EQ(IpmiComm.OtGetPicInfos(list), 0);
    EXPECT_EQ(list.wCount, 20);
    EXPECT_STREQ(list.aEntries[19].szDescription, "PIC19");
    // The list is read to its end, 22 requests for 22 records, although the entries behind the
    // twentieth are not kept.
    EXPECT_EQ(Sent(mark).size(), 22u) << "the version list alone on system id 13";
    EXPECT_EQ(Sent(mark)[1], "F5 4F010100");
    const std::string dump = OemMaintenanceSimCaptured([&] { list.Dump(); });
    EXPECT_EQ(dump.find("  Microcontroller: PIC_FAN,HW-V08,FW-V00,BL-2,EI-D0-01,\"PIC0\"\n"), 0u) << dump;
}

TEST(FanText, SpeedsNotReadShowAsDash)
{
    IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO info = {};
    info.abCalibrationPoint[0] = 0x20;
    info.abCalibrationPoint[1] = 0x40;
    info.wHighestPoint = 1;
    info.wCurrentPoint = 1;
    info.aldNominalSpeed[0] = kFanSpeedNotRead;
    // Speeds are printed without their fraction and not rounded, so 1234.9 shows as 1234.
    info.aldNominalSpeed[1] = 1234.9L;
    info.ldCurrentSpeed = kFanSpeedNotRead;
    EXPECT_STREQ(info.sInfo(0), "20-      -");
    EXPECT_STREQ(info.sInfo(1), "40+   1234       -");
    // An index behind the ten points gives an empty text.
    EXPECT_STREQ(info.sInfo(10), "");
}

// A fan test that never ends: 2,400 reads of 2405h, then FFFFh.
TEST_F(OemSim, FanTestWaitGivesUpAfter2400Reads)
{
    if (InTimewarp("OemSim.FanTestWaitGivesUpAfter2400Reads", false))
        return;
    // Value 2405h answers 02h, test running, for as long as it is asked, so the wait for the end
    // is left with its limit of reads.
    Open(OemMaintenanceSimConfig(0x05, 0, {}, {}, {}, {"2405 00 02"}));
    const size_t mark = Mark();
    EXPECT_EQ(IpmiComm.OstrelWaitForFanTestReady(0), 0xFFFF);
    EXPECT_EQ(Sent(mark).size(), 2400u);
    EXPECT_EQ(Sent(mark)[0], "E0 01000524");
    EXPECT_EQ(IpmiComm.OstrelWaitForFanTestReady(1), 0) << "a test is running";
}
