// The SCD text report of the bmcprobe program against ipmi_sim with the OEM module: the key
// file on controllers of another maker and of the maker's system ids, and the PNI operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"

namespace {
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::SdrLine;
using zqtest::SdrRecord;
using zqtest::TextDigits;
const std::vector<std::string> kScdE2eEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};

// A controller with the device id and product id (the system id follows from them) of the
// maker, or of another maker when iana is 0.
zqtest::IpmiSimConfig ScdE2eConfig(unsigned device, unsigned product, unsigned iana,
                                   std::vector<std::string> script = {}, std::vector<std::string> more = {},
                                   std::vector<std::string> standard = {}, std::vector<std::string> configSpace = {})
{
    // The factory takes the IANA number before the product id, the other way round from this
    // function. All three are plain numbers, so a mix-up would compile.
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(device, iana, product);
    c.oemScript = script;
    c.moreCommands = more;
    c.standard = standard;
    c.configSpace = configSpace;
    return c;
}

struct ScdRun {
    int iExit;
    std::string sOutput;
    std::string sReport;
};

// Runs the program once against a fresh simulator, in a folder of its own, so that no report of an
// earlier run can be read by mistake. The simulator ends with this function; exit code, console
// text and report are therefore returned as copies.
ScdRun Scd(const zqtest::IpmiSimConfig& c, const std::string& operation = "-SCD")
{
    zqtest::IpmiSim sim;
    EXPECT_TRUE(sim.Start(c)) << sim.Log();
    const std::string dir = sim.Folder() + "/scd";
    EXPECT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    auto r = zqtest::RunProgram({"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), operation}, kScdE2eEnv);
    // A missing report file is no error here: the stream stays empty and sReport becomes "", which
    // the PNI test uses to show that no report was written.
    std::ifstream in(dir + "/BMCPROBE.SCD");
    std::stringstream report;
    report << in.rdbuf();
    return {r.iExit, r.sOutput, report.str()};
}

bool ScdE2eHas(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The maker's SDR version record: SDRR id 0123h, revision 02.05A, board strings.
Bytes SdrVersion()
{
    // The last argument is the size of the whole record. The strings end at byte 17 + 13 = 30,
    // inside the 40; longer ones need a larger record, as std::copy does not check.
    Bytes r = SdrRecord(0x30, 0xC0, 40);
    r[5] = ZQ_MAKER_IANA & 0xFF, r[6] = (ZQ_MAKER_IANA >> 8) & 0xFF, r[7] = (ZQ_MAKER_IANA >> 16) & 0xFF;
    // Revision and record id are stored low byte first: 05h, 02h and 'A' are shown as 02.05A, and
    // 23h, 01h as 0123.
    r[8] = 0x01, r[10] = 0x22, r[12] = 0x05, r[13] = 0x02, r[14] = 'A', r[15] = 0x23, r[16] = 0x01;
    // Each string follows a type/length byte whose low five bits are its length: C2h for "D3", C3h
    // for "BRD". C1h is a string of one character here, not an end mark, as the expected text with
    // "X" and "RX9" behind it shows.
    const Bytes strings = {0xC2, 'D', '3', 0xC3, 'B', 'R', 'D', 0xC1, 'X', 0xC3, 'R', 'X', '9'};
    std::copy(strings.begin(), strings.end(), r.begin() + 17);
    return r;
}

// Sensor records: a full threshold one of the type (M = 1) and a compact discrete one.
Bytes Full(unsigned id, unsigned char number, unsigned char type, unsigned char entity, const std::string& name)
{
    // The name starts at byte 48 and decides the record's size. Its length goes into the low five
    // bits of byte 47, so it must stay below 32 characters.
    Bytes r = SdrRecord(id, 0x01, static_cast<unsigned>(48 + name.size()));
    // Byte 13 = 01h makes it a threshold sensor. Byte 24 is the factor M; with 1 the raw reading
    // is the shown value, so the tests can write 19h for 25 degrees.
    r[5] = 0x20, r[7] = number, r[8] = entity, r[9] = 0x01, r[12] = type, r[13] = 0x01, r[24] = 1;
    r[47] = static_cast<unsigned char>(0xC0 | name.size());
    memcpy(&r[48], name.data(), name.size());
    return r;
}

Bytes ScdE2eCompact(unsigned id, unsigned char number, unsigned char type, unsigned char entity,
                    const std::string& name)
{
    // A compact record has no conversion factors, so its name already starts at byte 32. Byte 13 =
    // 6Fh says that the states are those of the sensor type instead of thresholds.
    Bytes r = SdrRecord(id, 0x02, static_cast<unsigned>(32 + name.size()));
    r[5] = 0x20, r[7] = number, r[8] = entity, r[9] = 0x01, r[12] = type, r[13] = 0x6F;
    r[31] = static_cast<unsigned char>(0xC0 | name.size());
    memcpy(&r[32], name.data(), name.size());
    return r;
}

// The keys of the report, in order.
std::vector<std::string> Keys(const std::string& report)
{
    std::vector<std::string> keys;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // The key is the text between the indentation and the first equals sign: "  DeviceID=0x20"
        // gives "DeviceID". Section lines, blank lines and notes without that sign are skipped, as
        // is a line with nothing in front of it.
        const size_t eq = line.find('='), first = line.find_first_not_of(' ');
        if (eq != std::string::npos && first < eq)
            keys.push_back(line.substr(first, eq - first));
    }
    return keys;
}

// Compares whole keys, where a text search would not do: "EEPROM" would also be found inside
// "CurrentEEPROM".
bool HasKey(const std::string& report, const std::string& key)
{
    const std::vector<std::string> keys = Keys(report);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The same answer serves both EEPROM queries of MakersScript(), so the tests check that the two
// keys exist and do not tell their values apart.
const Bytes kEepromVersion = {0x01, 0x09, 0x08, 0x00, 0x17, 0x00, 0x61, 0x03,
                              0x45, 0x00, 0x00, 0x00, 0x02, 0x10, 0x00, 0x05};

// The maker's answers of the optional report queries (selector, EEPROMs, SD card 0013h,
// one lifecycle function).
std::vector<std::string> MakersScript()
{
    // The 6 is the length of "Deploy" and has to follow any change of the label.
    Bytes vantra = {1, 4, 6};
    const std::string label = "Deploy";
    vantra.insert(vantra.end(), label.begin(), label.end());
    // The order of the lines matters to KeysBySystemIdClass, which replaces the SD card status by
    // its index, 5. A new line belongs at the end.
    return {"08 05 * 00 0 0301",
            "2e f5 0702 00 0 01",
            "2e f5 0707 00 0 02",
            "2e f5 1200 00 0 " + Digits(kEepromVersion),
            "2e f5 1201 00 0 " + Digits(kEepromVersion),
            "2e f5 A412 00 0 13",
            "2e f1 4a0100 00 0 " + Digits(vantra),
            "2e f1 4a0104 00 0 0300"};
}

std::vector<std::string> MakersValues()
{
    // The three texts under 2150 are joined in the order 1, 0, 2, which gives the FirmwareBuild
    // value "1.20 - B7 - R3" for system id 17.
    return {"2150 1 " + TextDigits("1.20"),    "2150 0 " + TextDigits("B7"),
            "2150 2 " + TextDigits("R3"),      "1a00 0 01",
            "0210 0 " + TextDigits("ASSET-9"), "1966 0 02",
            "2550 0 " + TextDigits("bmc-host")};
}
}  // namespace

TEST(BmcprobeScd, ReportOfAnotherMakersController)
{
    // Power-on time is a count of units of 3Ch = 60 minutes; 30000000 is low byte first, 30h = 48,
    // so 48 hours or "2 Days 0 Hours".
    ScdRun r = Scd(ScdE2eConfig(0x20, 0, 0, {}, {}, {"guid 00112233445566778899aabbccddeeff", "poh 3c 30000000"}));
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    // The report is compared as a whole, so a key meant only for the maker's controllers would
    // fail here. DeviceGUID shows the byte order used: bytes 12 to 15 (CCDDEEFF), 10 and 11, 8 and
    // 9 as sent, then bytes 7 down to 0.
    EXPECT_EQ(r.sReport, "[IPMI]\n"
                         "  ProgramVersion=2.44\n"
                         "\n"
                         "  DeviceID=0x20\n"
                         "  DeviceRevision=3\n"
                         "  FirmwareRevision=2.41\n"
                         "  ManufacturerID=0x00000\n"
                         "  ProductID=0x0000\n"
                         "  AuxFWRevInfo=0x00,0x00,0x00,0x00\n"
                         "\n"
                         "  DeviceGUID=CCDDEEFF-AABB-8899-7766-554433221100\n"
                         "  SystemGUID=89ABCDEF-4567-A123-EFCD-AB89674523A1\n"
                         "  PowerOnHours=\"2 Days 0 Hours\"\n"
                         "  MACAddress.0=00:00:00:00:00:00\n"
                         "\n");
    EXPECT_TRUE(ScdE2eHas(r.sOutput, "  DeviceGUID: CCDDEEFF-AABB-8899-7766-554433221100\n"
                                     "  SystemGUID: 89ABCDEF-4567-A123-EFCD-AB89674523A1\n\n"
                                     "  PowerOnHours: 2 Days 0 Hours\n\n"
                                     "  MACAddress:       00:00:00:00:00:00\n"))
        << r.sOutput;
    EXPECT_TRUE(ScdE2eHas(r.sOutput, "Ret = 0 = 0x00")) << r.sOutput;
}

TEST(BmcprobeScd, KeysBySystemIdClass)
{
    // The simulator gets only the device id; sysId is what the program is expected to derive from
    // it and serves for messages and the branch for 17. The two flags say which optional keys that
    // class has, while the simulated answers are the same for all, so a missing key comes from the
    // class and not from a missing answer.
    struct Case {
        unsigned device;
        unsigned short sysId;
        bool build, sdCard;
    } const kCases[] = {{0x02, 10, false, false}, {0x04, 15, true, true}, {0x05, 17, true, true}};
    for (const Case& c : kCases) {
        ScdRun r =
            Scd(ScdE2eConfig(c.device, 0, ZQ_MAKER_IANA, MakersScript(), {SdrLine(SdrVersion())}, {}, MakersValues()));
        ASSERT_EQ(r.iExit, 0) << c.sysId << r.sOutput;
        EXPECT_TRUE(ScdE2eHas(r.sReport, "  SDRR=0123,02.05A\n")) << c.sysId << r.sReport;
        EXPECT_TRUE(ScdE2eHas(r.sOutput, "  SDRR:          0123,02.05A (\"D3\",\"BRD\",\"X\",\"RX9\")\n")) << r.sOutput;
        EXPECT_EQ(HasKey(r.sReport, "FirmwareBuild"), c.build) << c.sysId << r.sReport;
        EXPECT_TRUE(HasKey(r.sReport, "EEPROM1") && HasKey(r.sReport, "EEPROM2")) << c.sysId << r.sReport;
        EXPECT_TRUE(HasKey(r.sReport, "CurrentEEPROM")) << c.sysId << r.sReport;
        EXPECT_EQ(HasKey(r.sReport, "SDCardStatus"), c.sdCard) << c.sysId << r.sReport;
        // This key needs both a class with an SD card and bit 0 of the status, which 13h has set.
        EXPECT_EQ(HasKey(r.sReport, "TYPCONTROLSDCARD"), c.sdCard) << "status 0013h has bit 0";
        EXPECT_TRUE(HasKey(r.sReport, "PowerControlMode")) << c.sysId << r.sReport;
        EXPECT_TRUE(ScdE2eHas(r.sOutput, "  AssetTag: ASSET-9\n\n")) << r.sOutput;
        EXPECT_TRUE(ScdE2eHas(r.sOutput, "  ServiceLANPort:   Shared 2\n  DNSName:          bmc-host\n\n"))
            << r.sOutput;
        if (c.sysId == 17) {
            EXPECT_TRUE(ScdE2eHas(r.sReport, "  FirmwareBuild=\"1.20 - B7 - R3\"\n")) << r.sReport;
            EXPECT_TRUE(ScdE2eHas(r.sReport, "  VantraFunction.0=\"Deploy\"\n"))
                << "SD card status 0013h: " << r.sReport;
            EXPECT_TRUE(ScdE2eHas(r.sOutput, "Vantra Functions:\n\n")) << r.sOutput;
        }
        // The groups keep their order.
        const std::vector<std::string> keys = Keys(r.sReport);
        // Collects the position of each key. A missing key gives keys.size(), larger than any real
        // position, so the list is either out of order or ends with that value. Checking the order
        // and the last entry therefore covers them all.
        std::vector<size_t> at;
        for (const char* k :
             {"ProgramVersion", "DeviceID", "PowerOnHours", "MACAddress.0", "SDRR", "EEPROM1", "PowerControlMode"})
            at.push_back(static_cast<size_t>(std::find(keys.begin(), keys.end(), k) - keys.begin()));
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() < keys.size()) << r.sReport;
    }
    // Status 11h: present, not the mounted state 3: no lifecycle list.
    std::vector<std::string> script = MakersScript();
    // Index 5 is the SD card status in MakersScript(). 13h ends in 3 and 11h in 1: both have bit
    // 0, so the status key stays and only the list of functions must go.
    script[5] = "2e f5 A412 00 0 11";
    ScdRun r = Scd(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, script, {}, {}, MakersValues()));
    EXPECT_TRUE(HasKey(r.sReport, "SDCardStatus")) << r.sReport;
    EXPECT_FALSE(HasKey(r.sReport, "VantraFunction.0")) << r.sReport;
}

TEST(BmcprobeScd, SensorGroupsOfScds)
{
    // Two temperature sensors come first, so that "Temperature" reaches index 1 and the fan,
    // voltage and supply groups can show that counting starts again at 0. The arguments after the
    // record id are sensor number, sensor type and entity.
    const std::vector<std::string> more = {
        SdrLine(Full(0x40, 0x40, 0x01, 0x07, "Ambient")),       SdrLine(Full(0x41, 0x41, 0x01, 0x07, "CPU")),
        SdrLine(Full(0x42, 0x42, 0x04, 0x1D, "FAN1")),          SdrLine(Full(0x43, 0x43, 0x02, 0x07, "12V")),
        SdrLine(ScdE2eCompact(0x44, 0x44, 0xE8, 0x0A, "PSU1")),
    };
    // Answers to Get Sensor Reading (04h/2Dh), one per sensor number; each number must match a
    // record above. The first data byte is the raw value: 19h = 25 degrees, 3Ch = 60 for the fan,
    // 0Ch = 12 volts. C0h says that scanning and events are on. The supply has one more byte, as
    // its states are bits: 01h sets state 0.
    const std::vector<std::string> script = {"04 2d 40 00 0 19c000", "04 2d 41 00 0 00c000", "04 2d 42 00 0 3cc000",
                                             "04 2d 43 00 0 0cc000", "04 2d 44 00 0 00c00100"};
    ScdRun r = Scd(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, script, more), "-SCDS");
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "  TemperatureName.0=\"Ambient\"\n    TemperatureStatus.0=")) << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "    Temperature.0=25\n  TemperatureName.1=\"CPU\"\n")) << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "  FanName.0=\"FAN1\"\n")) << "numbers restart per type: " << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "    FanSpeed.0=60\n")) << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "  VoltageName.0=\"12V\"\n")) << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "    Voltage.0=12.00\n")) << r.sReport;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "  PowerSupplyName.0=\"PSU1\"\n    PowerSupplyStatus.0=")) << "E8h: " << r.sReport;

    // The same sensors and answers as before, so the operation alone makes the difference.
    r = Scd(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, script, more));
    EXPECT_FALSE(HasKey(r.sReport, "FanName.0")) << "SCD has no sensor groups";
}

TEST(BmcprobeScd, NetworkInventoryKeysAndCsv)
{
    // A header of 26 bytes and one module area of 56. The area states its own length in its second
    // byte, pni[27], which must agree with the size given here.
    Bytes pni(26 + 56, 0);
    pni[0] = 1, pni[1] = 1, pni[11] = 1, pni[16] = 0xC0, pni[17] = 0x0B;
    pni[26] = 0x41, pni[27] = 56;
    memcpy(&pni[29], "OnboardLAN", 10);
    // The version text has its length, 3, in front of it and must be changed together with it.
    pni[48] = 3, pni[49] = 0;
    memcpy(&pni[50], "7.1", 3);
    std::string data;
    for (unsigned char b : pni)
        data += " " + Hex(b);
    // The second line adds a FRU locator record (type 11h) named "PNI" that refers to FRU device
    // F0h, the one filled by the first line. The two numbers must stay equal, or the program would
    // look for the inventory in a FRU that has no data. Its length byte 0Eh counts the 14 bytes
    // behind it.
    const std::vector<std::string> more = {
        "mc_add_fru_data 0x20 0xf0 " + std::to_string(pni.size()) + " data" + data,
        "main_sdr_add 0x20 0x00 0x12 0x51 0x11 0x0e 0x20 0xf0 0x80 0x00 0x00 0xc0 0x00 0x2a 0x01 0x00 0xc3 0x50 0x4e "
        "0x49"};
    ScdRun r = Scd(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, {}, more), "-PNI");
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(ScdE2eHas(r.sOutput,
                          "E,ModuleName,FirmwareVersion,Technol,Type,E,WoL,E,TechnType,PhysicalFunctionSpecifics\n"
                          "1,OnboardLAN,7.1,"))
        << r.sOutput;
    EXPECT_TRUE(r.sReport.empty()) << "PNI writes no report";

    r = Scd(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, {}, more));
    EXPECT_TRUE(ScdE2eHas(r.sOutput, "Platform Network Inventory (PNI):\n")) << r.sOutput;
    EXPECT_TRUE(ScdE2eHas(r.sReport, "OnboardLAN")) << r.sReport;
    r = Scd(ScdE2eConfig(0x02, 0, ZQ_MAKER_IANA, {}, more));
    EXPECT_FALSE(ScdE2eHas(r.sReport, "OnboardLAN")) << "system id 10 has no inventory keys";
}

// A network inventory of 88 bytes whose areas have length 0: the PNI operation and the report
// run end at once with a note, and what they write stays small (each file is capped at 1 MiB
// by the shell, so a runaway rendering fails here instead of filling the disk).
TEST(BmcprobeScd, InventoryWithAreasOfLengthZero)
{
    const std::string hex =
        "040000000000007f680401957a957a46414e2f070100002001060000f80132001020b4b4b4b4b4b4b4b4b4"
        "b4b4b4b4fff8f00204060202000000c846414e2f070100002001060000f8013200102030884d496e7680010008";
    // Turns each pair of digits into one argument: "04" becomes " 0x04". The 176 digits give the
    // 88 bytes, a count written by hand in the command below that must follow any change of the
    // text.
    std::string data;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        data += " 0x" + hex.substr(at, 2);
    const std::vector<std::string> more = {
        "mc_add_fru_data 0x20 0xf0 88 data" + data,
        "main_sdr_add 0x20 0x00 0x12 0x51 0x11 0x0e 0x20 0xf0 0x80 0x00 0x00 0xc0 0x00 0x2a 0x01 0x00 0xc3 0x50 0x4e "
        "0x49"};
    // Scd() is not used, because it has no place for the shell's size limit and would start a new
    // simulator for each operation.
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(ScdE2eConfig(0x05, 0, ZQ_MAKER_IANA, {}, more))) << sim.Log();
    const std::string dir = sim.Folder() + "/pni";
    ASSERT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    const std::string note =
        "PNI data malformed: module 0 (byte 26) has length 0, the inventory behind it is not shown";
    for (const char* operation : {"-PNI", "-SCD"}) {
        // The program's path becomes $0 and the other arguments $1 to $3, so no path needs quoting
        // within the script. exec replaces the shell, so the exit code is the program's own. Only
        // standard output goes to console.txt; standard error stays with RunProgram, which lets
        // the two be checked apart. The file is emptied at each start, so the second operation
        // does not see text of the first.
        auto r =
            zqtest::RunProgram({"sh", "-c", "cd \"$1\" && ulimit -f 2048 && exec \"$0\" \"$2\" \"$3\" >console.txt",
                                BMCPROBE_EXE, dir, "-HOST=" + sim.Address(), operation},
                               kScdE2eEnv);
        std::ifstream in(dir + "/console.txt");
        std::stringstream console;
        console << in.rdbuf();
        const std::string out = console.str();
        // Malformed inventory data is reported but is no failure: the exit code stays 0. Console
        // text in the messages is cut at 4096 characters, so that a runaway output does not flood
        // the test log.
        EXPECT_EQ(r.iExit, 0) << operation << "\n" << r.sOutput << out.substr(0, 4096);
        EXPECT_LT(out.size(), 16384u) << operation;
        // The CSV of -PNI keeps its note on standard error.
        if (std::string(operation) == "-PNI") {
            // The CSV is meant to be read by other programs, so a note among its lines would break
            // it.
            EXPECT_FALSE(ScdE2eHas(out, note)) << out.substr(0, 4096);
            EXPECT_TRUE(ScdE2eHas(r.sOutput, note + "\n")) << r.sOutput.substr(0, 4096);
        } else {
            EXPECT_TRUE(ScdE2eHas(out, note + "\n")) << operation << "\n" << out.substr(0, 4096);
        }
        EXPECT_TRUE(ScdE2eHas(out, "Ret = 0 = 0x00\n")) << operation << "\n" << out.substr(0, 4096);
    }
    // Read after the loop, when the -SCD run has left its report in the same folder.
    std::ifstream in(dir + "/BMCPROBE.SCD");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_TRUE(ScdE2eHas(report.str(), "  PNIModuleName.0=")) << report.str();
    // In the report the note is a comment line starting with a semicolon, so it is not taken for a
    // key. The name of module 0 is still written; only what lies behind that module is dropped.
    EXPECT_TRUE(ScdE2eHas(report.str(), "  ; " + note + "\n")) << report.str();
    EXPECT_LT(report.str().size(), 16384u);
}
