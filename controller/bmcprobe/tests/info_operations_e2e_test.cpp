// The OEM information operations of the bmcprobe program against ipmi_sim with the OEM
// module: printed tables, verdicts and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../decode/spd/tests/SpdImages.h"
#include "BmcprobeSimRun.h"
#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"

namespace {
typedef std::vector<unsigned char> Bytes;
using bmcprobetest::Count;
using bmcprobetest::Has;
using bmcprobetest::kEnv;
using bmcprobetest::Probe;
using bmcprobetest::ProbeRun;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::SdrLine;
using zqtest::SdrRecord;
using zqtest::TextDigits;

// Full sensor record of a fan: sensor 30h, entity 1Dh/01h, M = 100.
Bytes FanRecord()
{
    // The factor M at offset 24 scales raw readings, and 0xC3 at 47 announces the three characters
    // of the name behind it.
    Bytes r = SdrRecord(0x10, 0x01, 52);
    r[5] = 0x20, r[7] = 0x30, r[8] = 0x1D, r[9] = 0x01, r[12] = 0x04, r[13] = 0x01, r[24] = 100;
    r[47] = 0xC3, r[48] = 'F', r[49] = 'A', r[50] = 'N';
    return r;
}

// Compact record of the fan's status sensor (type E6h, the fan's entity).
Bytes FanStatusRecord()
{
    // The four characters from offset 32 end the 36-byte record exactly. The entity bytes repeat
    // those of FanRecord, which is what the two sensors have in common.
    Bytes r = SdrRecord(0x11, 0x02, 36);
    r[5] = 0x20, r[7] = 0x31, r[8] = 0x1D, r[9] = 0x01, r[12] = 0xE6, r[13] = 0x6F;
    r[31] = 0xC4;
    memcpy(&r[32], "FSTS", 4);
    return r;
}

// A controller of system id 17 (device 05h) or of another maker (iana 0).
zqtest::IpmiSimConfig InfoOperationsE2eConfig(std::vector<std::string> script, std::vector<std::string> more = {},
                                              std::vector<std::string> standard = {},
                                              std::vector<std::string> configSpace = {}, unsigned iana = ZQ_MAKER_IANA)
{
    // The script holds answers to raw requests, more takes simulator commands such as SDR lines,
    // and standard takes the css, led, cli and mem lines.
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x05, iana, 0);
    c.oemScript = script;
    c.moreCommands = more;
    c.standard = standard;
    c.configSpace = configSpace;
    return c;
}

// The journal checks count OEM requests by the maker's number in this form.
const std::string kIana = zqtest::IanaDigits(ZQ_MAKER_IANA);
}  // namespace

TEST(BmcprobeInfo, FanTableVerdictByStatusSensor)
{
    ProbeRun r = Probe(InfoOperationsE2eConfig({}), "-FANINFO");
    EXPECT_EQ(r.iExit, 85) << "no fan sensors: " << r.sOutput;
    EXPECT_FALSE(Has(r.sOutput, "EntityID/Instance")) << r.sOutput;

    // The state is appended to the answer 00 C0 of sensor 31h. 0200 thus gives 00 C0 02 00, where
    // bit 1 is set and the fan fails; bit 0 (0100) and bit 5 (2000) pass.
    struct Case {
        const char* state;
        int exit;
    } const kCases[] = {{"0200", 255}, {"0100", 0}, {"2000", 0}};
    for (const Case& c : kCases) {
        // Request 33 30 asks about sensor 30h, and its answer 32 40 holds the raw speeds 50 and
        // 64. Times the record's M of 100 they are the 5000 and 6400 checked below.
        r = Probe(InfoOperationsE2eConfig({"2e f5 3330 00 0 3240", std::string("04 2d 31 00 0 00c0") + c.state},
                                          {SdrLine(FanRecord()), SdrLine(FanStatusRecord())}, {}, {"2405 00 00"}),
                  "-FANINFO");
        EXPECT_EQ(r.iExit, c.exit) << c.state << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "30 1D/01 Fan/CoolingDevice    FAN              ")) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "   5000    6400 \n")) << "speeds: " << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "FanTestStatus = ")) << r.sOutput;
    }
}

TEST(BmcprobeInfo, SignalsAndLedsVerdict)
{
    // Builds one css line: six bytes, the fourth being the state and the last the length of the
    // name, then the name filled with zeros to 16. The length is taken before the filling, so a
    // name should have at most 16 characters.
    auto css = [](unsigned char state, const std::string& name) {
        Bytes b = {0x1D, 0x01, 0x04, state, 0x80, static_cast<unsigned char>(name.size())};
        std::string n = name;
        n.resize(16, 0);
        b.insert(b.end(), n.begin(), n.end());
        return "css " + Digits(b);
    };
    // With state 0 the LED answer decides: 00 03 passes and 00 04 fails. State 2 fails even with
    // the LED answer 00 00.
    struct Case {
        unsigned char state;
        const char* led;
        int exit;
    } const kCases[] = {{0, "led 00 03", 0}, {0, "led 00 04", 255}, {2, "led 00 00", 255}, {3, "led 01 00", 255}};
    for (const Case& c : kCases) {
        // Both signals belong to the entity of the fan record, but the second has no name and has
        // to take FAN from that record. The two blanks after FAN in the row checked below keep
        // FAN1 from matching.
        ProbeRun r = Probe(
            InfoOperationsE2eConfig({}, {SdrLine(FanRecord())}, {css(c.state, "FAN1"), css(0, ""), c.led}), "-CSSINFO");
        EXPECT_EQ(r.iExit, c.exit) << c.led << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "FAN1")) << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "  1 1D/01 Fan/CoolingDevice    04 Fan                  FAN  "))
            << "the SDR name: " << r.sOutput;
    }
    ProbeRun r = Probe(InfoOperationsE2eConfig({}, {}, {css(0, "X"), "led 00 03"}), "-CSSINFO");
    EXPECT_TRUE(Has(r.sOutput, "Identify LED: Off\nError LED:    Off\nCSS LED:      On\n\n")) << r.sOutput;
}

TEST(BmcprobeInfo, CliUnderscoresAndMemoryAddresses)
{
    // The scripted answer belongs to "show version", so the run succeeds just if the underscore is
    // sent as a blank.
    ProbeRun r =
        Probe(InfoOperationsE2eConfig({}, {}, {"cli " + TextDigits("show version") + " " + TextDigits("fw 1.2")}),
              "-CLI=show_version");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "fw 1.2\n")) << r.sOutput;
    r = Probe(InfoOperationsE2eConfig({}, {}, {"cliendless " + TextDigits("dump")}), "-CLI=dump");
    EXPECT_EQ(r.iExit, 255) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "xxxxxxxx")) << "the output is printed all the same";

    Bytes mem(32);
    for (size_t i = 0; i < mem.size(); ++i)
        mem[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string line = "mem 00001000 " + Digits(mem);
    std::string first;
    // Three spellings of one address: 0x1000 and octal 010000 are both 4096. The first run's
    // output is kept, and the other two must equal it exactly.
    for (const char* address : {"-MEM=0x1000", "-MEM=4096", "-MEM=010000"}) {
        r = Probe(InfoOperationsE2eConfig({}, {}, {line}), address);
        EXPECT_EQ(r.iExit, 0) << address << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "Memory at 0x00001000:\n")) << address << r.sOutput;
        EXPECT_EQ(Count(r.journal, "2E F5 " + kIana), 8u) << "256 bytes in 32-byte pieces";
        if (first.empty())
            first = r.sOutput;
        EXPECT_EQ(r.sOutput, first) << address;
    }
    // Text that is no number, a number with a tail and an empty value must be refused before a
    // request goes out, so the journal has to stay empty.
    for (const char* bad : {"-MEM=zz", "-MEM=0x10zz", "-MEM="}) {
        r = Probe(InfoOperationsE2eConfig({}, {}, {line}), bad);
        EXPECT_EQ(r.iExit, 255) << bad << r.sOutput;
        EXPECT_TRUE(r.journal.empty()) << bad << ": no command";
        EXPECT_TRUE(Has(r.sOutput, "is not an address")) << r.sOutput;
    }
}

namespace {
// Strips blanks and tabs at both ends. Text made of nothing else becomes empty.
std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    const size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// "  Key : value" lines of ipmitool.
std::map<std::string, std::string> Colons(const std::string& text)
{
    // Splits at the first " : ", so a value may contain that sequence again. Lines without it are
    // ignored, and a repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(" : ");
        if (colon != std::string::npos)
            out[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 3));
    }
    return out;
}

// Drops the newlines but keeps empty lines, and a last line without a newline counts too.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Puts the login for the simulator in front of the given arguments. A nonzero exit is recorded as
// a failure but does not stop the caller, which still gets the lines printed.
std::vector<std::string> IpmiTool(const zqtest::IpmiSim& sim, std::vector<std::string> args)
{
    std::vector<std::string> all = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = zqtest::RunProgram(all);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    return Lines(r.sOutput);
}
}  // namespace

TEST(BmcprobeInfo, ChannelsAndUsersAgreeWithIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(InfoOperationsE2eConfig({}))) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-CHANNELINFO"}, kEnv);
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    size_t channels = 0;
    for (const std::string& line : Lines(r.sOutput)) {
        unsigned number = 0, medium = 0, protocol = 0, sessions = 0, vendor = 0;
        char mediumText[16], protocolText[16], support[16];
        // A channel row has to yield eight values, so headings and empty lines are skipped. The
        // width of 15 leaves room for the final zero in the 16-byte arrays.
        if (sscanf(line.c_str(), "   %X    %02X %15s %02X %15s %15s %u %6X", &number, &medium, mediumText, &protocol,
                   protocolText, support, &sessions, &vendor) != 8)
            continue;
        ++channels;
        std::string all;
        for (const std::string& l : IpmiTool(sim, {"channel", "info", std::to_string(number)}))
            all += l + "\n";
        const auto theirs = Colons(all);
        EXPECT_EQ(theirs.at("Channel Protocol Type"), protocolText) << line;
        EXPECT_EQ(theirs.at("Session Support"), support) << line;
        EXPECT_EQ(theirs.at("Active Session Count"), std::to_string(sessions)) << line;
        // The program prints the vendor in hex and ipmitool in decimal, so the number read above
        // is written out again in decimal.
        EXPECT_EQ(theirs.at("Protocol Vendor ID"), std::to_string(vendor)) << line;
        // The program joins the words of a medium with underscores, which lets %15s read it as one
        // word. ipmitool prints blanks, so they are put back before the comparison.
        std::string spaced = mediumText;
        for (char& c : spaced)
            c = c == '_' ? ' ' : c;
        if (number != 0) {
            EXPECT_EQ(theirs.at("Channel Medium Type"), spaced) << line;
        }
    }
    // Without this check the loop above would also pass if it had recognised no row at all.
    EXPECT_GE(channels, 2u) << r.sOutput;

    r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USERINFO"}, kEnv);
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::map<unsigned, std::string> ours;
    for (const std::string& line : Lines(r.sOutput)) {
        unsigned id = 0;
        // White space in a scanf format also matches nothing, so the two leading blanks are
        // compared separately. The length is tested first because substr(7) throws on a shorter
        // line.
        if (line.size() >= 7 && sscanf(line.c_str(), "  %2u   ", &id) == 1 && line.compare(0, 2, "  ") == 0)
            ours[id] = Trim(line.substr(7));
    }
    size_t named = 0;
    for (const std::string& line : IpmiTool(sim, {"user", "list", "1"})) {
        unsigned id = 0;
        char name[32] = {};
        // A user without a name has an empty column in ipmitool's list, so the second word read is
        // the "true" of a later column. Such rows are skipped, as is the heading, which does not
        // begin with a number.
        if (sscanf(line.c_str(), "%u %31s", &id, name) != 2 || std::string(name) == "true")
            continue;
        ++named;
        EXPECT_EQ(ours[id], name) << line;
    }
    EXPECT_EQ(named, 2u);
}

namespace {
// The SPD pieces of module m as the controller serves them (16 bytes per request).
std::vector<std::string> SpdScript(unsigned module, const spdtest::Image& image)
{
    std::vector<std::string> lines;
    char prefix[32];
    // 512 bytes take 32 requests. In the upper half the request gets 81 before the module number,
    // the offset less 256, and 01 at the end: module 0 at offset 272 gives 3181001001.
    for (unsigned at = 0; at < 512; at += 16) {
        if (at < 256)
            snprintf(prefix, sizeof(prefix), "31%02X%02X", module, at);
        else
            snprintf(prefix, sizeof(prefix), "3181%02X%02X01", module, at - 256);
        lines.push_back(std::string("2e f1 ") + prefix + " 00 0 " +
                        Digits(Bytes(image.begin() + at, image.begin() + at + 16)));
    }
    return lines;
}

std::string Signal(unsigned char instance, const std::string& name)
{
    Bytes b = {0x20, instance, 0x0C, 0x00, 0x80, static_cast<unsigned char>(name.size())};
    std::string n = name;
    n.resize(16, 0);
    b.insert(b.end(), n.begin(), n.end());
    return "css " + Digits(b);
}

// Two modules: 0 enabled, 1 disabled; statuses and SPD pieces by the caller.
zqtest::IpmiSimConfig Modules(std::vector<std::string> script)
{
    // The 48 and 49 answers stop before the module number and so serve both modules. A caller's
    // line that goes on to name one, such as 2e f5 4800, changes the answer for that module.
    script.insert(script.end(), {"2e f5 48 00 0 01", "2e f5 49 00 0 00", "2e 07 05 00 0 0001"});
    return InfoOperationsE2eConfig(script, {}, {Signal(0, "DIMM-A1"), Signal(1, "DIMM-A2")},
                                   {"0021 0 01000000", "0024 0 02000000"});
}
}  // namespace

TEST(BmcprobeInfo, MemoryVerdictCountsEnabledModulesOnly)
{
    // The byte after 48 or 49 is the module number. Answer 03 to 48 fails the run for module 0,
    // which is enabled, but not for module 1, which is disabled.
    struct Case {
        const char* status;
        int exit;
    } const kCases[] = {{"2e f5 4801 00 0 03", 0},
                        {"2e f5 4800 00 0 03", 255},
                        {"2e f5 4800 00 0 05", 255},
                        {"2e f5 4900 00 0 05", 255},
                        {"2e f5 4901 00 0 01", 0}};
    for (const Case& c : kCases) {
        ProbeRun r = Probe(Modules({c.status}), "-MEMINFO");
        EXPECT_EQ(r.iExit, c.exit) << c.status << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "Num Name             [MB]   [MHz] Enable/Disable Status  Config     Approved\n"))
            << r.sOutput;
        EXPECT_TRUE(Has(r.sOutput, "  1 DIMM-A2")) << r.sOutput;
        EXPECT_FALSE(Has(r.sOutput, "MemoryType")) << "no SPD without X";
    }
    ProbeRun r = Probe(InfoOperationsE2eConfig({}, {}, {}, {"0021 0 00000000", "0024 0 00000000"}, 0), "-MEMINFO");
    EXPECT_EQ(r.iExit, 85) << "another maker's controller: no modules " << r.sOutput;
}

TEST(BmcprobeInfo, MemoryReportOfDdr4ModulesAgreesWithDecodeDimms)
{
    const spdtest::Image image = spdtest::Ddr4Image(3);
    std::vector<std::string> script = SpdScript(0, image);
    ProbeRun r = Probe(Modules(script), "-MEMINFOX");
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    ASSERT_TRUE(Has(r.sOutput, "DIMM-A1:\n  MemoryType                  DDR4\n")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "DIMM-A2:\n\n")) << "no SPD answer for module 1: " << r.sOutput;
    std::map<std::string, std::string> ours;
    // A report line has two blanks, a name of up to 28 columns and the value from column 30.
    // Deeper indented lines, such as those of the hex dump, are left out, and emplace keeps the
    // first of repeated names.
    for (const std::string& line : Lines(r.sOutput))
        if (line.size() > 30 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
            ours.emplace(Trim(line.substr(2, 28)), Trim(line.substr(30)));

    const std::string hex = spdtest::HexDump(image);
    char path[] = "/tmp/bmcspd-ddr4-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, hex.data(), hex.size()), static_cast<ssize_t>(hex.size()));
    close(fd);
    const auto d = zqtest::RunProgram({"decode-dimms", "-x", path});
    // The file is removed before the exit status is checked, so a failed decode leaves nothing
    // behind in /tmp.
    unlink(path);
    ASSERT_EQ(d.iExit, 0) << d.sOutput;
    const auto theirs = spdtest::ReadDecodeDimms(d.sOutput);
    ASSERT_EQ(theirs.size(), 1u);
    const auto& t = theirs[0];
    // decode-dimms prints number, blank and unit. The number is cut off and joined to MB, so "4096
    // MB" would become "4096MB".
    EXPECT_EQ(ours["ModuleMemorySize"], t.at("Size").substr(0, t.at("Size").find(' ')) + "MB");
    EXPECT_EQ(ours["SPDRevision"], t.at("SPD Revision"));
    EXPECT_EQ(ours["SPDBytesTotal"], t.at("Total number of bytes in EEPROM"));
    EXPECT_EQ(ours["UtilizedSize"], t.at("# of bytes written to SDRAM EEPROM"));
    // The program shows the part number at its full 20 characters, so the text of decode-dimms is
    // padded to that. It must not be longer than 20, or the unsigned count would wrap around.
    EXPECT_EQ(ours["ModulePartNumber"],
              "\"" + t.at("Part Number") + std::string(20 - t.at("Part Number").size(), ' ') + "\"");
    EXPECT_EQ(ours["SDRAMDeviceWidth"], t.at("SDRAM Device Width").substr(0, t.at("SDRAM Device Width").find(' ')));
    EXPECT_EQ(ours["ModuleType"], t.at("Module Type").substr(0, ours["ModuleType"].size()));
    if (t.count("Module Manufacturer")) {
        EXPECT_EQ(ours["ModuleManufacturer"], "\"" + t.at("Module Manufacturer") + "\"");
    }
    EXPECT_TRUE(Has(r.sOutput, "  tCKAVGmin")) << "the DDR4 timings";
    EXPECT_TRUE(Has(r.sOutput, "       0 00000 23 10 0C")) << "the hex dump: " << r.sOutput;
}
