// The XML report of the bmcprobe program against ipmi_sim with the OEM module: five tables
// in "BMCPROBE.xml", each parsing with xmllint; the SEL and sensor tables agree with ipmitool.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BmcprobeSimRun.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
using bmcprobetest::BoardAreaFru;
// Raw bytes of one SDR record or one FRU area, in the order in which they go into a simulator
// command.
typedef std::vector<unsigned char> Bytes;
using bmcprobetest::kEnv;

// Builds one simulator command line, the command text followed by its bytes as numbers.
std::string Add(const char* command, const Bytes& b)
{
    std::ostringstream s;
    s << command;
    // The cast makes the stream print a number; an unsigned char would come out as a character.
    // Bytes 0x0A and 0xFF become " 0xa 0xff", without zero padding.
    for (unsigned char c : b)
        s << " 0x" << std::hex << static_cast<unsigned>(c);
    return s.str();
}

// Splits the fixture into SDR records. Each has a 5-byte header whose last byte counts the bytes
// after it. An unreadable file gives no records.
std::vector<Bytes> FixtureRecords()
{
    std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/tests/data/sdr_fixture.bin",
                    std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Bytes> records;
    // With 43 in byte 4 the first record takes 48 bytes and the next begins at offset 48. Only the
    // header is tested against the file size, so the fixture must end with a whole record.
    for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4])
        records.emplace_back(all.begin() + at, all.begin() + at + 5 + all[at + 4]);
    return records;
}

// Sets up everything the simulated controller holds: SDR records, two sensors, a FRU and three SEL
// entries. The table checks below depend on these values, so change both together.
zqtest::IpmiSimConfig XmlReportE2eConfig()
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    c.commands = zqtest::IpmiSimBmc("0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02");
    for (const Bytes& r : FixtureRecords())
        c.moreCommands.push_back(Add("main_sdr_add 0x20", r));
    c.moreCommands.push_back("sensor_add 0x20 0 1 0x01 0x01");
    // 0x40 is 64, the value the test later looks for as "64.00" in the row of CPU1 Temp.
    c.moreCommands.push_back("sensor_set_value 0x20 0 1 0x40 0");
    c.moreCommands.push_back("sensor_add 0x20 0 2 0x02 0x01");
    c.moreCommands.push_back("sensor_set_value 0x20 0 2 0x30 0");
    // A board area only: the other columns come from nowhere and stay fillers.
    c.moreCommands.push_back(
        Add("mc_add_fru_data 0x20 0 256 data", BoardAreaFru({"Tallvine&Co", "D3898-<B>", "S123", "P-77", ""})));
    // The three entries differ only in their last byte, 0x50, 0x51 and 0x52.
    for (int i = 0; i < 3; ++i)
        c.moreCommands.push_back("sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x01 0x01 0x01 0x59 0x5a 0x5" +
                                 std::to_string(i));
    return c;
}

// Returns the whole file, or an empty string if it cannot be opened; the test then fails on its
// table count.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The table elements of the report, each on its own.
std::vector<std::string> Tables(const std::string& report)
{
    std::vector<std::string> out;
    for (size_t at = 0; (at = report.find("<table Contents='", at)) != std::string::npos;) {
        const size_t end = report.find("</table>", at);
        // An opening tag with no closing tag after it ends the search, and that piece is not
        // returned.
        if (end == std::string::npos)
            break;
        // "</table>" has 8 characters, so the slice includes the closing tag and can be parsed
        // alone.
        out.push_back(report.substr(at, end + 8 - at));
        at = end;
    }
    return out;
}

// Counts matches that do not overlap. The text looked for must not be empty, since the position
// would then never advance.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Runs ipmitool against the simulator and returns its lines that are not empty. ASSERT macros need
// a void function, so a failed run is recorded with EXPECT_EQ and the caller goes on with whatever
// lines came.
std::vector<std::string> Ipmitool(const zqtest::IpmiSim& sim, const std::vector<std::string>& what)
{
    std::vector<std::string> args = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
    args.insert(args.end(), what.begin(), what.end());
    auto r = zqtest::RunProgram(args);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    std::vector<std::string> lines;
    std::istringstream in(r.sOutput);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}
}  // namespace

// Runs the program once in a directory of its own, splits the report into tables and compares them
// with the configured values and with what other IPMI tools read from the same simulator.
TEST(BmcprobeXml, FiveTablesParseAndAgreeWithIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(XmlReportE2eConfig())) << sim.Log();
    zqtest::TempDir dir;
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.env = kEnv;
    o.sDir = dir.Path();
    o.iTimeoutSeconds = 120;
    const std::string file = dir.Path() + "/BMCPROBE.xml";
    {
        // Leftover content shows whether the program starts a new report or appends to the old
        // one.
        std::ofstream(file) << "old report";
    }
    auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-XML"}, o);
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    const std::string report = Read(file);
    EXPECT_EQ(report.find("old report"), std::string::npos) << "the first table replaces the file";
    const auto tables = Tables(report);
    // This must be an ASSERT, as the code below indexes tables 0 to 4.
    ASSERT_EQ(tables.size(), 5u) << report;
    const char* names[] = {"IPMI General Informations", "IPMI FRU IdProm Information", "IPMI System Event Log (SEL)",
                           "IPMI Sensors", "Microcontroller / PIC Information"};
    // An XML document has a single root element, so each table goes to xmllint as a file of its
    // own. The order of the names is checked too.
    for (size_t i = 0; i < 5; ++i) {
        // A match at position 0 means that the table starts with this tag.
        EXPECT_EQ(tables[i].find(std::string("<table Contents='") + names[i] + "'>"), 0u) << tables[i];
        const std::string one = dir.Path() + "/table" + std::to_string(i) + ".xml";
        std::ofstream(one) << tables[i];
        const auto lint = zqtest::RunProgram({"xmllint", "--noout", one});
        EXPECT_EQ(lint.iExit, 0) << lint.sOutput << tables[i];
    }
    EXPECT_NE(tables[0].find("\t<Information Name ='BMC Device ID'>\n\t\t<Value>0x00 ("), std::string::npos)
        << tables[0];
    // The 0x1291 of the simulated controller is shown with five hex digits.
    EXPECT_NE(tables[0].find("<Information Name ='BMC Manufacturer ID'>\n\t\t<Value>0x01291</Value>"),
              std::string::npos)
        << tables[0];
    EXPECT_NE(tables[0].find("<Information Name ='IP Address'>"), std::string::npos) << tables[0];

    // Table 2: the controller's FRU, filtered ("&" and "<" become "_"); no chassis or product area.
    EXPECT_NE(tables[1].find("<Manufacturer>Tallvine_Co</Manufacturer>"), std::string::npos) << tables[1];
    // Only "<" is replaced here, while ">" is escaped: "D3898-<B>" becomes "D3898-_B&gt;".
    EXPECT_NE(tables[1].find("<ProductName>D3898-_B&gt;</ProductName>"), std::string::npos) << tables[1];
    EXPECT_NE(tables[1].find("<SerialNumber>S123</SerialNumber>"), std::string::npos) << tables[1];
    // The filler is a no-break space, so the element is not empty.
    EXPECT_NE(tables[1].find("<Variant>&#160;</Variant>"), std::string::npos) << tables[1];
    // ipmitool shows the name with its "&", so the underscore above comes from the program and not
    // from the simulated FRU.
    const auto fru = Ipmitool(sim, {"fru", "print", "0"});
    std::string fruText;
    for (const auto& l : fru)
        fruText += l + "\n";
    EXPECT_NE(fruText.find("Tallvine&Co"), std::string::npos) << fruText;
    EXPECT_NE(fruText.find("S123"), std::string::npos) << fruText;
    // A fresh cache directory keeps ipmi-fru from picking up SDR data stored by an earlier run.
    zqtest::TempDir cache;
    const auto fi = zqtest::RunProgram({"ipmi-fru", "-h", sim.Address(), "-u", "vorpe", "-p", "vorpe", "-l", "ADMIN",
                                        "-a", "MD5", "--driver-type=LAN", "--sdr-cache-directory=" + cache.Path()});
    EXPECT_NE(fi.sOutput.find("Board Manufacturer: Tallvine&Co"), std::string::npos) << fi.sOutput;
    EXPECT_NE(fi.sOutput.find("Board Serial Number: S123"), std::string::npos) << fi.sOutput;
    EXPECT_NE(fi.sOutput.find("Board Part Number: P-77"), std::string::npos) << fi.sOutput;

    // Table 3: newest first, as many rows as ipmitool lists.
    const auto sel = Ipmitool(sim, {"sel", "elist"});
    EXPECT_EQ(Count(tables[2], "\t<Num Name ="), sel.size()) << tables[2];
    // A lower position means an earlier row. If row 003 were absent, find would give npos, the
    // largest value, and the check would fail.
    EXPECT_LT(tables[2].find("<Num Name ='003'>"), tables[2].find("<Num Name ='001'>")) << tables[2];

    // Table 4: one row per full sensor and per sensor of the shared compact record (four here,
    // which ipmitool lists as one), under the names ipmitool shows.
    const auto sdr = Ipmitool(sim, {"sdr", "elist", "full"});
    const auto compact = Ipmitool(sim, {"sdr", "elist", "compact"});
    // The "+ 4" below holds only while there is exactly one compact record.
    ASSERT_EQ(compact.size(), 1u);
    EXPECT_EQ(Count(tables[3], "\t<SensorType Name ="), sdr.size() + 4) << tables[3];
    for (auto lines : {sdr, compact})
        for (const std::string& line : lines) {
            // The name is the text before the first "|", without its padding: "CPU1 Temp   | 01h"
            // gives "CPU1 Temp".
            std::string name = line.substr(0, line.find('|'));
            name.erase(name.find_last_not_of(' ') + 1);
            // The closing tag is left out of the search, so a row may carry more text after the
            // name.
            EXPECT_NE(tables[3].find("<IdString>" + name), std::string::npos) << name << tables[3];
        }
    EXPECT_NE(tables[3].find("<IdString>CPU1 Temp</IdString>\n\t\t<Value>   64.00</Value>"), std::string::npos);
    // The report ends with its last tag, with no newline after it.
    EXPECT_EQ(report.back(), '>');
}

// The directory starts empty, so a report found there afterwards could only come from this run.
TEST(BmcprobeXml, StartupFailureWritesNoFile)
{
    zqtest::TempDir dir;
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.env = kEnv;
    o.sDir = dir.Path();
    o.iTimeoutSeconds = 120;
    // Nothing listens on this address: the session cannot start.
    auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=127.0.0.1:1", "-XML"}, o);
    EXPECT_NE(r.iExit, 0) << r.sOutput;
    EXPECT_FALSE(std::ifstream(dir.Path() + "/BMCPROBE.xml").good());
}
