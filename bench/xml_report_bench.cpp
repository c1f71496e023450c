// The XML report of ipmi_sim with the OEM module: `bmcprobe -XML` (five tables written to
// BMCPROBE.xml) against one `ipmitool exec` session listing the same tables (`sel elist`,
// `sdr elist`, `fru print`), both as whole processes under zqbench_spawn, each opening its
// own session per run. Before a time counts the report is checked: the file parses with
// `xmllint --noout` (as the content of a wrapper element) and the rows of its FRU, SEL and
// sensor tables agree with ipmitool's lists. Time and datagrams per run. Runs in a private
// network namespace when it can, so that the UDP counters count these runs alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IpmiBench.h"
#include "IpmiSim.h"
#include "RatioReporter.h"

namespace {
// Sensor numbers go out as one byte, and record ids as 0x10 plus the number in one byte, so this
// may be at most 239: 0x10 + 239 = 0xFF, and Hex() drops what lies beyond it.
const unsigned kSensors = 30;
const unsigned kSelEntries = 200;
// The id string of the FRU locator record, and the name by which Verify finds the device in both
// lists. Its length stands as a literal 4 in that record's type/length byte, so a name of another
// length needs that byte changed too.
const char* const kFruId = "BRD1";

bool g_bPrivateNet = false;
zqtest::IpmiSim g_sim;
std::string g_sScript;
// Datagrams per run by full benchmark name. Report fills it and main forms the ratio from it;
// without the private namespace it stays empty.
std::map<std::string, double> g_datagrams;

struct FruFields {
    std::string sManufacturer, sProduct, sSerial, sPart;
};
const FruFields kBoard = {"Maker", "Mainboard D3", "SN0042", "P-77"};

// Keeps the low byte only: 0x2e gives "0x2e", 0x12e gives "0x2e" as well.
std::string Hex(unsigned v)
{
    char sz[8];
    snprintf(sz, sizeof(sz), "0x%02x", v & 0xFF);
    return sz;
}

// Builds one simulator command line; {0x01, 0x00} after "main_sdr_add 0x20" gives "main_sdr_add
// 0x20 0x01 0x00".
std::string Add(const std::string& command, const std::vector<unsigned>& bytes)
{
    std::string s = command;
    for (unsigned b : bytes)
        s += " " + Hex(b);
    return s;
}

// A FRU image of 256 bytes with one board area.
std::vector<unsigned> BoardFru()
{
    std::vector<unsigned> board = {0x01, 0x00, 0x19, 0x10, 0x00, 0x00};
    for (const std::string& f : {kBoard.sManufacturer, kBoard.sProduct, kBoard.sSerial, kBoard.sPart, std::string()}) {
        // The top two bits mark 8-bit text and the low six hold the length, so "Maker" starts with
        // 0xC5. A field of exactly one character would give 0xC1, the end mark below, and cut the
        // area short.
        board.push_back(0xC0 | static_cast<unsigned>(f.size()));
        for (char c : f)
            board.push_back(static_cast<unsigned char>(c));
    }
    // End of the fields. The area is then padded so that it fills whole blocks of 8 bytes once the
    // checksum is added; the present strings give 39 bytes here, so no padding is needed.
    board.push_back(0xC1);
    while ((board.size() + 1) % 8 != 0)
        board.push_back(0);
    // The length counts blocks of 8 bytes: (39 + 1) / 8 = 5. It must be in place before the sum is
    // taken, because the checksum covers it.
    board[1] = static_cast<unsigned>((board.size() + 1) / 8);
    unsigned sum = 0;
    for (unsigned b : board)
        sum += b;
    // Brings the sum of the whole area to 0 modulo 256: a sum of 0x1234 gives 0xCC, and 0x34 +
    // 0xCC = 0x100.
    board.push_back((0u - sum) & 0xFF);
    // The common header gives area offsets in units of 8 bytes: the 1 in the fourth byte puts the
    // board area right behind these 8 bytes. The last byte is the header's own checksum, 0x01 +
    // 0x01 + 0xFE = 0x100.
    std::vector<unsigned> fru = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE};
    fru.insert(fru.end(), board.begin(), board.end());
    // The size must equal the 256 that Setup names in mc_add_fru_data.
    fru.resize(256, 0);
    return fru;
}

std::string SensorName(unsigned n)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "Sens%02u", n);
    return sz;
}

bool Setup()
{
    zqtest::IpmiSimConfig c;
    c.serialPort = 0;
    c.bOem = true;
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    // FRU device locator of logical FRU 1 (EEPROM, FRU inventory modifier), then compact
    // processor sensors with a reading each.
    std::vector<unsigned> locator = {0x01, 0x00, 0x51, 0x11, 0x00, 0x20, 0x01, 0x80,
                                     0x00, 0x00, 0x10, 0x02, 0x07, 0x01, 0x00, 0xC0 | 4u};
    for (const char* p = kFruId; *p; ++p)
        locator.push_back(static_cast<unsigned char>(*p));
    // The length byte counts what follows the 5 header bytes, so it can be set only once the name
    // is appended: 16 + 4 - 5 = 15.
    locator[4] = static_cast<unsigned>(locator.size() - 5);
    c.moreCommands.push_back(Add("main_sdr_add 0x20", locator));
    // FRU number 1 here is the one that the locator points to; with another number the record
    // would lead to a device without this data.
    c.moreCommands.push_back(Add("mc_add_fru_data 0x20 1 256 data", BoardFru()));
    for (unsigned s = 1; s <= kSensors; ++s) {
        std::vector<unsigned> r = {0x10 + s, 0x00, 0x51, 0x02, 0x00, 0x20, 0x00, s, 0x07, 0x01, 0x00, 0x00, 0x07, 0x6f};
        // Fills the compact record with zeros up to its id string, which starts at offset 31 with
        // the type/length byte.
        r.resize(5 + 26, 0);
        r[5 + 18] = 0x01;  // share count 1
        const std::string name = SensorName(s);
        r.push_back(0xC0 | static_cast<unsigned>(name.size()));
        for (char ch : name)
            r.push_back(static_cast<unsigned char>(ch));
        // For "Sens01" the record has 31 + 1 + 6 = 38 bytes, so the length is 33.
        r[4] = static_cast<unsigned>(r.size() - 5);
        c.moreCommands.push_back(Add("main_sdr_add 0x20", r));
        c.moreCommands.push_back("sensor_add 0x20 0 " + Hex(s) + " 0x07 0x6f");
    }
    // The events go round the sensors and the eight offsets, so each names a sensor that exists: i
    // = 29 gives sensor 30, i = 30 gives sensor 1 again with offset 6.
    for (unsigned i = 0; i < kSelEntries; ++i)
        c.moreCommands.push_back("sel_add 0x20 0x02 0 0 0 0 0x20 0x00 0x04 0x07 " + Hex(1 + i % kSensors) + " 0x6f " +
                                 Hex(i % 8) + " 0xff 0xff");
    if (!g_sim.Start(c)) {
        fprintf(stderr, "ipmi_sim did not start:\n%s\n", g_sim.Log().c_str());
        return false;
    }
    g_sScript = g_sim.Folder() + "/lists.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before an ipmitool run opens it.
    std::ofstream(g_sScript) << "sel elist\nsdr elist\nfru print\n";
    return true;
}

// The report lands in the working directory of the process, so callers run this in g_sim.Folder(),
// where ReportPath() looks for it.
std::vector<std::string> OursArgs() { return {BMCPROBE_EXE, "-HOST=" + g_sim.Address(), "-XML"}; }

std::vector<std::string> TheirsArgs()
{
    return {"ipmitool", "-I", "lan", "-H", g_sim.Address(), "-U", "vorpe", "-P", "vorpe", "exec", g_sScript};
}

std::string Read(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which Lints takes as a failed report.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Trim(const std::string& s)
{
    // Only spaces are cut, not tabs. A string of nothing but spaces has no first position and
    // gives an empty result.
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// An empty line gives no cells and a line without '|' gives one, which is how Parse tells FRU
// lines from table lines.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '|');)
        cells.push_back(Trim(cell));
    return cells;
}

// One row of a report table: the name attribute and the child elements.
struct Row {
    std::string sName;
    std::map<std::string, std::string> cells;
};

// The rows of the table element called `name` in the report, or none.
std::vector<Row> Rows(const std::string& report, const std::string& name)
{
    std::vector<Row> rows;
    // The match includes the end of the tag and the line break, so a table whose title merely
    // begins with the name is not taken.
    const size_t at = report.find("<table Contents='" + name + "'>\n");
    if (at == std::string::npos)
        return rows;
    const size_t end = report.find("</table>", at);
    std::istringstream in(report.substr(at, end - at));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The layout of the lines decides: one tab and an opening tag start a row, two tabs hold a
        // cell of the latest row. rfind with position 0 is a test for a prefix.
        if (line.rfind("\t<", 0) == 0 && line.rfind("\t</", 0) != 0) {
            const size_t q = line.find("Name ='");
            if (q == std::string::npos)
                continue;
            // The name starts 7 characters on, the length of "Name ='", and runs to the last "'>"
            // of the line, so an apostrophe inside it does no harm.
            rows.push_back(Row{line.substr(q + 7, line.rfind("'>") - q - 7), {}});
        } else if (line.rfind("\t\t<", 0) == 0 && !rows.empty()) {
            const size_t close = line.find('>');
            // "\t\t<IdString>Sens01</IdString>" has its first '>' at 11: the tag is the 8
            // characters from 3, the value the 6 from 12.
            const std::string tag = line.substr(3, close - 3);
            rows.back().cells[tag] = line.substr(close + 1, line.find("</" + tag + ">") - close - 1);
        }
    }
    return rows;
}

// ipmitool's lists from the exec output: SEL lines (first cell a hex record id, then a
// date), sensor lines (five cells, the second a sensor number "NNh") and the FRU fields
// by device.
struct Lists {
    size_t nSel = 0;
    std::set<std::string> sensors;
    std::map<std::string, std::map<std::string, std::string>> frus;
};

Lists Parse(const std::string& out)
{
    Lists l;
    std::istringstream in(out);
    std::string device;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> cells = Split(line);
        // Tested before the SEL form, since a sensor whose name consists of hex digits would
        // otherwise be counted as a SEL record. The number cell looks like "01h".
        if (cells.size() >= 5 && cells[1].size() == 3 && cells[1][2] == 'h')
            l.sensors.insert(cells[0]);
        else if (cells.size() >= 5 && !cells[0].empty() &&
                 cells[0].find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            ++l.nSel;
        const size_t colon = line.find(" : ");
        if (cells.size() != 1 || colon == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 3));
        // "BRD1 (ID 1)" is cut to "BRD1", the form kFruId has. The fields below belong to this
        // device until the next such line; fields before the first one are dropped.
        if (key == "FRU Device Description")
            device = value.substr(0, value.find(" ("));
        else if (!device.empty())
            l.frus[device][key] = value;
    }
    return l;
}

// The whole report as the content of one element: every table element well formed.
bool Lints(const std::string& report)
{
    // An empty file would be accepted as the content of the wrapper, so it has to be turned down
    // here.
    if (Read(report).empty())
        return false;
    const std::string wrapper = g_sim.Folder() + "/wrapper.xml";
    // The report holds several tables side by side and so has no single root element; the external
    // entity places it inside one. --noent makes xmllint expand the entity and thereby parse the
    // report.
    std::ofstream(wrapper) << "<!DOCTYPE report [<!ENTITY tables SYSTEM \"" << report
                           << "\">]>\n<report>&tables;</report>\n";
    const std::string sErr = g_sim.Folder() + "/xmllint.txt";
    const bool ok =
        zqbench::RunChild({"xmllint", "--noout", "--noent", wrapper}, zqbench::ChildOptions{"", "", sErr}).Ok();
    if (!ok)
        fprintf(stderr, "xmllint: %s\n", Read(sErr).c_str());
    return ok;
}

std::string ReportPath() { return g_sim.Folder() + "/BMCPROBE.xml"; }
std::string IpmitoolOutPath() { return g_sim.Folder() + "/ipmitool.txt"; }

// The report last written against ipmitool's lists of the check run; a message when they
// disagree, empty when all is well.
std::string Verify()
{
    if (!Lints(ReportPath()))
        return "BMCPROBE.xml does not parse";
    const std::string text = Read(ReportPath());
    const Lists l = Parse(Read(IpmitoolOutPath()));

    const std::vector<Row> sel = Rows(text, "IPMI System Event Log (SEL)");
    // Both sides must have the number that Setup added, so two lists that are short by the same
    // amount do not pass.
    if (sel.size() != kSelEntries || l.nSel != kSelEntries)
        return "SEL rows: " + std::to_string(sel.size()) + " in the report, " + std::to_string(l.nSel) +
               " listed by ipmitool, " + std::to_string(kSelEntries) + " added";

    std::set<std::string> sensors;
    // Collected as a set because the order of the rows does not matter. A row without IdString
    // adds an empty name, which then has to turn up in ipmitool's list as well.
    for (const Row& r : Rows(text, "IPMI Sensors"))
        sensors.insert(r.cells.count("IdString") ? r.cells.at("IdString") : std::string());
    if (sensors.size() != kSensors || sensors != l.sensors)
        return "sensor rows: " + std::to_string(sensors.size()) + " in the report, " +
               std::to_string(l.sensors.size()) + " listed by ipmitool";

    const std::vector<Row> frus = Rows(text, "IPMI FRU IdProm Information");
    auto listed = l.frus.find(kFruId);
    // The count is tested first, so frus[0] is read only when there is exactly one row.
    if (frus.size() != 1 || frus[0].sName != kFruId || listed == l.frus.end())
        return "FRU rows: " + std::to_string(frus.size()) + " in the report, " + kFruId +
               (listed == l.frus.end() ? " not" : "") + " listed by ipmitool";
    // Our column on the left, ipmitool's label for the same board field on the right. A column
    // that either side lacks counts as a difference.
    const std::pair<const char*, const char*> columns[] = {{"Manufacturer", "Board Mfg"},
                                                           {"ProductName", "Board Product"},
                                                           {"SerialNumber", "Board Serial"},
                                                           {"PartNumber", "Board Part Number"}};
    for (const auto& c : columns) {
        auto ours = frus[0].cells.find(c.first);
        auto theirs = listed->second.find(c.second);
        if (ours == frus[0].cells.end() || theirs == listed->second.end() || ours->second != theirs->second)
            return std::string("FRU column ") + c.first + " differs from ipmitool's " + c.second;
    }
    return std::string();
}

// One run of each side, then Verify.
std::string Check()
{
    // Without this a run that exits with 0 but writes nothing could pass on the report of an
    // earlier run.
    remove(ReportPath().c_str());
    const zqbench::ChildRun ours = zqbench::RunChild(OursArgs(), zqbench::ChildOptions{g_sim.Folder(), "", ""});
    if (!ours.Ok())
        return "bmcprobe -XML failed (exit " + std::to_string(ours.rc) + ") " + ours.error;
    // This output is kept in a file because Verify reads it now and again after the timed runs.
    const zqbench::ChildRun theirs = zqbench::RunChild(TheirsArgs(), zqbench::ChildOptions{"", IpmitoolOutPath(), ""});
    if (!theirs.Ok())
        return "ipmitool exec failed (exit " + std::to_string(theirs.rc) + ") " + theirs.error;
    return Verify();
}

void Report(benchmark::State& state, const std::string& name, long datagrams)
{
    if (!g_bPrivateNet || state.iterations() == 0)
        return;
    // A benchmark function may be called several times with growing iteration counts; each call
    // overwrites the entry, so the last one stands. 600 datagrams in 5 iterations give 120.
    g_datagrams[name] = datagrams / static_cast<double>(state.iterations());
    state.counters["datagrams/run"] = g_datagrams[name];
}

void BM_BmcprobeXml(benchmark::State& state)
{
    // Only the difference of two readings counts, so the traffic of Setup and Check stays out of
    // the figure.
    const long before = zqbench::Datagrams();
    zqbench::TimeChildRuns(state, OursArgs(), "bmcprobe -XML", zqbench::ChildOptions{g_sim.Folder(), "", ""});
    Report(state, "Xml/bmcprobe/manual_time", zqbench::Datagrams() - before);
}

void BM_IpmitoolExec(benchmark::State& state)
{
    const long before = zqbench::Datagrams();
    zqbench::TimeChildRuns(state, TheirsArgs(), "ipmitool exec");
    Report(state, "Xml/ipmitool_exec/manual_time", zqbench::Datagrams() - before);
}
}  // namespace

int main(int argc, char** argv)
{
    // Comes before Setup, since the simulator and the measured programs inherit the network
    // namespace of this process when they are started.
    g_bPrivateNet = zqbench::PrivateNetwork();
    if (!g_bPrivateNet)
        fprintf(stderr, "no private network namespace: datagrams are not counted\n");
    benchmark::Initialize(&argc, argv);
    if (!Setup())
        return 1;
    const std::string problem = Check();
    if (!problem.empty()) {
        printf("BENCH ERROR, no figure: %s\n", problem.c_str());
        g_sim.Stop();
        return 1;
    }
    printf("checked: BMCPROBE.xml parses; %u SEL rows, %u sensor rows and FRU %s agree with ipmitool\n", kSelEntries,
           kSensors, kFruId);
    // Manual time takes the figure that TimeChildRuns sets instead of the clock around the loop.
    // It also appends "/manual_time" to the name, which the keys in Report and the names below
    // have to repeat.
    benchmark::RegisterBenchmark("Xml/bmcprobe", BM_BmcprobeXml)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("Xml/ipmitool_exec", BM_IpmitoolExec)->Unit(benchmark::kMillisecond)->UseManualTime();
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string a = "Xml/bmcprobe/manual_time", b = "Xml/ipmitool_exec/manual_time";
    const double ta = reporter.Secs(a), tb = reporter.Secs(b);
    // The timed runs have overwritten the report; the last one is compared with the ipmitool list
    // that Check saved, so a report that went wrong under timing yields no ratio.
    const std::string after = Verify();
    int rc = 0;
    if (!after.empty()) {
        rc = 1;
        printf("\nBENCH ERROR, no figure: the report of the timed runs: %s\n", after.c_str());
    } else if (ta > 0 && tb > 0) {
        printf("\n%u sensors, %u SEL entries, one FRU: bmcprobe -XML time / ipmitool exec time = %.2f", kSensors,
               kSelEntries, ta / tb);
        // Both counts must exist and the divisor must not be zero; otherwise only the time ratio
        // is printed. 50 ms against 200 ms would show as 0.25.
        if (g_datagrams.count(a) && g_datagrams.count(b) && g_datagrams[b] > 0)
            printf(", datagrams %.0f / %.0f = %.2f", g_datagrams[a], g_datagrams[b], g_datagrams[a] / g_datagrams[b]);
        printf(" (below 1: bmcprobe is faster or sends fewer)\n");
    } else {
        rc = 1;
        printf("\nBENCH ERROR, no figure: a side failed or did not run\n");
    }
    g_sim.Stop();
    return rc;
}
