// The FRU table of `bmcprobe -XML` against ipmi_sim: the columns fall back from the board
// to the product and chassis areas, columns without a source keep the filler, and a FRU
// that cannot be read or parsed, or whose locator is not a FRU inventory device, makes
// no row and does not end the report; device text cannot break the report.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "IpmiSim.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"
#include "ZqXmlQuery.h"

namespace {
typedef std::vector<unsigned> Bytes;
const std::string kFiller = "&#160;";

std::string Add(const std::string& command, const Bytes& b)
{
    std::ostringstream s;
    s << command;
    for (unsigned c : b)
        s << " 0x" << std::hex << (c & 0xFF);
    return s.str();
}

// An info area: its fixed bytes (version and length first), text fields, end marker,
// padding and checksum. "" is an empty field; a field starting with '\x01' is binary.
Bytes Area(Bytes head, const std::vector<std::string>& fields)
{
    for (const std::string& f : fields) {
        const bool binary = !f.empty() && f[0] == '\x01';
        const std::string data = binary ? f.substr(1) : f;
        head.push_back((binary ? 0x00 : 0xC0) | static_cast<unsigned>(data.size()));
        for (char c : data)
            head.push_back(static_cast<unsigned char>(c));
    }
    head.push_back(0xC1);
    while ((head.size() + 1) % 8 != 0)
        head.push_back(0);
    head[1] = static_cast<unsigned>((head.size() + 1) / 8);
    unsigned sum = 0;
    for (unsigned b : head)
        sum += b;
    head.push_back((0u - sum) & 0xFF);
    return head;
}

struct Areas {
    std::vector<std::string> chassis, board, product;  // empty: area absent
    unsigned boardMinutes = 0;
};

// A FRU image of 256 bytes with the areas given, in chassis, board, product order.
Bytes Fru(const Areas& a)
{
    Bytes header = {0x01, 0, 0, 0, 0, 0, 0};
    Bytes body;
    auto place = [&](size_t slot, const Bytes& area) {
        header[slot] = static_cast<unsigned>((8 + body.size()) / 8);
        body.insert(body.end(), area.begin(), area.end());
    };
    if (!a.chassis.empty())
        place(2, Area({0x01, 0, 0x17}, a.chassis));
    if (!a.board.empty())
        place(3, Area({0x01, 0, 0x19, a.boardMinutes & 0xFF, (a.boardMinutes >> 8) & 0xFF, a.boardMinutes >> 16},
                      a.board));
    if (!a.product.empty())
        place(4, Area({0x01, 0, 0x19}, a.product));
    unsigned sum = 0;
    for (unsigned b : header)
        sum += b;
    header.push_back((0u - sum) & 0xFF);
    header.insert(header.end(), body.begin(), body.end());
    header.resize(256, 0);
    return header;
}

// FRU device locator of logical FRU `id` with the device type modifier given.
Bytes Locator(unsigned recordId, unsigned id, unsigned modifier, const std::string& name)
{
    Bytes r = {recordId, 0x00, 0x51, 0x11,     0,    0x20, id,   0x80,
               0x00,     0x00, 0x10, modifier, 0x07, id,   0x00, 0xC0 | static_cast<unsigned>(name.size())};
    for (char c : name)
        r.push_back(static_cast<unsigned char>(c));
    r[4] = static_cast<unsigned>(r.size() - 5);
    return r;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

zqtest::IpmiSimConfig Controller()
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    return c;
}

// Runs the report in dir and answers the file, empty when the run failed.
std::string Report(const zqtest::IpmiSim& sim, const zqtest::TempDir& dir)
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.env = {"ASAN_OPTIONS=verify_asan_link_order=0"};
    o.sDir = dir.Path();
    o.iTimeoutSeconds = 120;
    const auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-XML"}, o);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    return r.iExit == 0 ? Read(dir.Path() + "/BMCPROBE.xml") : std::string();
}

// The rows of the FRU table: name attribute, then its cells by column.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> FruRows(const std::string& report)
{
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows;
    const size_t at = report.find("<table Contents='IPMI FRU IdProm Information'>");
    if (at == std::string::npos)
        return rows;
    std::istringstream in(report.substr(at, report.find("</table>", at) - at));
    for (std::string line; std::getline(in, line);) {
        const size_t name = line.find("<IdString Name ='");
        if (line.rfind("\t<IdString", 0) == 0 && name != std::string::npos)
            rows.push_back({line.substr(name + 17, line.rfind("'>") - name - 17), {}});
        else if (line.rfind("\t\t<", 0) == 0 && !rows.empty()) {
            const size_t close = line.find('>');
            const std::string tag = line.substr(3, close - 3);
            rows.back().second[tag] = line.substr(close + 1, line.find("</" + tag + ">") - close - 1);
        }
    }
    return rows;
}
}  // namespace

TEST(BmcprobeXmlFru, ColumnsFallBackAndUnreadableFrusMakeNoRow)
{
    const std::string date("\x01\x10\x27\x00", 4);  // 10,000 minutes after the FRU epoch
    struct Device {
        const char* name;
        unsigned modifier;
        bool bData;
        bool bBadHeader;
        Areas areas;
    };
    Areas productOnly;
    productOnly.product = {"ProdMaker", "ProdName", "PP-1", "V2", "PS-9", "", "", date};
    Areas chassisOnly;
    chassisOnly.chassis = {"CP-3", "CS-4", "Var-A"};
    Areas mixed;
    mixed.board = {"BoardMaker", "", "", "", ""};
    mixed.product = {"PM", "PN", "", "PV", "PSN"};
    mixed.chassis = {"CPN", "CSN", "Var-B"};
    const Device devices[] = {
        {"PROD", 0x02, true, false, productOnly}, {"GONE", 0x02, false, false, chassisOnly},
        {"CHAS", 0x02, true, false, chassisOnly}, {"BAD", 0x02, true, true, chassisOnly},
        {"MIX", 0x02, true, false, mixed},        {"NOTFRU", 0x00, true, false, mixed},
    };
    zqtest::IpmiSimConfig c = Controller();
    unsigned id = 1;
    for (const Device& d : devices) {
        c.moreCommands.push_back(Add("main_sdr_add 0x20", Locator(id, id, d.modifier, d.name)));
        Bytes image = Fru(d.areas);
        if (d.bBadHeader)
            image[7] ^= 0xFF;
        if (d.bData)
            c.moreCommands.push_back(Add("mc_add_fru_data 0x20 " + std::to_string(id) + " 256 data", image));
        ++id;
    }
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();

    zqtest::TempDir dir;
    const std::string report = Report(sim, dir);
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("<table Contents='Microcontroller / PIC Information'>"), std::string::npos)
        << "the report goes on behind the unreadable FRUs\n"
        << report;

    const auto rows = FruRows(report);
    ASSERT_EQ(rows.size(), 3u) << report;
    const struct {
        const char* name;
        std::map<std::string, std::string> cells;
    } expected[] = {
        {"PROD",
         {{"Manufacturer", "ProdMaker"},
          {"ProductName", "ProdName"},
          {"PartNumber", "PP-1"},
          {"SerialNumber", "PS-9"},
          {"Version", "V2"},
          {"Variant", kFiller}}},
        {"CHAS",
         {{"Manufacturer", kFiller},
          {"ProductName", kFiller},
          {"PartNumber", "CP-3"},
          {"SerialNumber", "CS-4"},
          {"DateTime", kFiller},
          {"Version", kFiller},
          {"Variant", "Var-A"}}},
        {"MIX",
         {{"Manufacturer", "BoardMaker"},
          {"ProductName", "PN"},
          {"PartNumber", "CPN"},
          {"SerialNumber", "PSN"},
          {"DateTime", kFiller},
          {"Version", "PV"},
          {"Variant", "Var-B"}}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, expected[i].name);
        for (const auto& cell : expected[i].cells) {
            auto it = rows[i].second.find(cell.first);
            ASSERT_NE(it, rows[i].second.end()) << expected[i].name << " " << cell.first;
            EXPECT_EQ(it->second, cell.second) << expected[i].name << " " << cell.first;
        }
    }
    // A product area's first custom field of three bytes is the date when the board has none.
    const std::string productDate = rows[0].second.count("DateTime") ? rows[0].second.at("DateTime") : "";
    EXPECT_NE(productDate.find("1996"), std::string::npos) << productDate;
}

// An id string and FRU fields holding the XML special characters, references and bytes above
// 127: the table parses, and xmllint reads the texts back as the device gave them (the FRU
// fields filtered, which turns '&', '<' and bytes above 127 into '_'; the id string is not
// filtered, so only its byte above 127 becomes '_').
TEST(BmcprobeXmlFru, DeviceTextCannotBreakTheReport)
{
    const std::string id = "R&D;&;&#1;<'>\"\xE4";
    Areas areas;
    areas.board = {"A&B;<x>'q\"\xE9", "&#160;&amp;", "S&1", "P<2>", ""};
    areas.chassis = {"", "", "&#x41;'\"\xFF"};
    zqtest::IpmiSimConfig c = Controller();
    c.moreCommands.push_back(Add("main_sdr_add 0x20", Locator(1, 1, 0x02, id)));
    c.moreCommands.push_back(Add("mc_add_fru_data 0x20 1 256 data", Fru(areas)));
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    zqtest::TempDir dir;
    const std::string report = Report(sim, dir);
    const size_t at = report.find("<table Contents='IPMI FRU IdProm Information'>");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string table = dir / "fru.xml";
    {
        std::ofstream(table) << report.substr(at, report.find("</table>", at) + 8 - at);
    }
    const auto lint = zqtest::RunProgram({"xmllint", "--noout", table});
    ASSERT_EQ(lint.iExit, 0) << lint.sOutput << Read(table);
    const std::string row = "/table/IdString[1]";
    EXPECT_EQ(zqtest::XmlString(table, row + "/@Name"), "R&D;&;&#1;<'>\"_");
    const std::pair<const char*, const char*> cells[] = {
        {"Manufacturer", "A_B;_x>'q\"_"}, {"ProductName", "_#160;_amp;"}, {"SerialNumber", "S_1"},
        {"PartNumber", "P_2>"},           {"Variant", "_#x41;'\"_"},
    };
    for (const auto& cell : cells)
        EXPECT_EQ(zqtest::XmlString(table, row + "/" + cell.first), cell.second) << cell.first;
}
