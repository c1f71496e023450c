// IdProm dumps against ipmi_sim: rows, saved images and their decoding by FreeIPMI and ipmitool.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "IpmiFru.h"
#include "IpmiSim.h"
#include "ZqCount.h"
#include "ZqProgram.h"

namespace {
// AddressSanitizer stops a program if its runtime does not come first in the list of loaded
// libraries. This setting turns that check off for the bmcprobe runs.
const std::vector<std::string> kIdpromE2eEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};

// Builds a board and a product area through the FRU class and returns just the bytes built, not
// the whole 256-byte buffer. The tests search the listings for the texts set here.
std::vector<unsigned char> BoardImage()
{
    FRU fru;
    fru.Board.Present = 1;
    const char* fields[] = {"Maker", "Mainboard D3", "SN0042", "P-77"};
    for (const char* f : fields) {
        char text[64];
        snprintf(text, sizeof(text), "%s", f);
        fru.Board.Fields[fru.Board.NumberOfFields++].SetAsString(text);
    }
    // The field counts minutes since 1996-01-01 00:00, lowest byte first. 0x10 is 16 minutes,
    // hence the 00:16:00 that the first test expects.
    fru.Board.ManufacturingDateTime.Data[0] = 0x10;
    fru.Product.Present = 1;
    char name[] = "Server X", serial[] = "PSN-1";
    fru.Product.ProductName()->SetAsString(name);
    fru.Product.ProductSerialNumber()->SetAsString(serial);
    // The serial number is the fifth field of a product area, so the count must be 5 to include
    // it, though just two fields get a text here.
    fru.Product.NumberOfFields = 5;
    unsigned char out[256];
    EXPECT_EQ(0, fru.BuildRawData(out, sizeof(out), nullptr));
    return std::vector<unsigned char>(out, out + fru.BuiltLength());
}

// Puts a blank before each byte, so that the result can directly follow a word such as "data":
// {0x01, 0xC0} gives " 0x1 0xc0". Without the cast the stream would print characters.
std::string Hex(const std::vector<unsigned char>& b)
{
    std::ostringstream s;
    for (unsigned char c : b)
        s << " 0x" << std::hex << unsigned(c);
    return s.str();
}

bool IdpromE2eHas(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }
}  // namespace

TEST(BmcprobeIdProm, SavesAndDecodesLogicalFrus)
{
    std::vector<unsigned char> image = BoardImage();
    zqtest::IpmiSimConfig c;
    c.users = {{2, "probe", "s3cretpw", "admin"}};
    // The entity bytes 07 01 and 0a 02 of the two locators appear in the rows as 07/01 and 0A/02
    // and form the file names IDPI0701.BIN and IDPI0A02.BIN. 0xc4 announces four ASCII characters,
    // BRD1 and NONE.
    c.moreCommands = {
        "mc_add_fru_data 0x20 1 " + std::to_string(image.size()) + " data" + Hex(image),
        // FRU locators: device 1 answers, device 5 has no data.
        "main_sdr_add 0x20 0x00 0x10 0x51 0x11 0x0f 0x20 0x01 0x80 0x00 0x00 0x10 0x00 0x07 0x01 0x00 0xc4 0x42 0x52 "
        "0x44 0x31",
        "main_sdr_add 0x20 0x00 0x11 0x51 0x11 0x0f 0x20 0x05 0x80 0x00 0x00 0x10 0x00 0x0a 0x02 0x00 0xc4 0x4e 0x4f "
        "0x4e 0x45",
    };
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    const std::string dir = sim.Folder() + "/idp";
    ASSERT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    // The program writes its images into the working directory, so env -C starts it in the folder
    // where the test looks for them.
    auto r = zqtest::RunProgram(
        {"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-IDP1"},
        kIdpromE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    const std::string& s = r.sOutput;
    EXPECT_TRUE(IdpromE2eHas(s, "RT ID       DevTyp/Mod EntityID/Instance          IdString         Size  Present\n"))
        << s;
    EXPECT_TRUE(IdpromE2eHas(s, "11 20/01/80     10/00  07/01 ")) << s;
    // The size is right-aligned in five columns: a three-digit size gets two blanks in front.
    EXPECT_TRUE(IdpromE2eHas(s, "BRD1             " + std::string(5 - std::to_string(image.size()).size(), ' ') +
                                    std::to_string(image.size()) + " Yes\n"))
        << s;
    EXPECT_TRUE(IdpromE2eHas(s, "11 20/05/80     10/00  0A/02 ")) << s;
    EXPECT_FALSE(IdpromE2eHas(s, "PCIe Slot")) << "no PCIe Physical Slots record";
    EXPECT_TRUE(IdpromE2eHas(s, " No\n")) << s;
    EXPECT_TRUE(IdpromE2eHas(s, "        BoardProductName         \"Mainboard D3\"\n")) << s;
    EXPECT_TRUE(IdpromE2eHas(s, "        ManufacturingDateTime    0x10,0x00,0x00, \"1996-01-01 00:16:00\"\n")) << s;

    std::ifstream f(dir + "/IDPI0701.BIN", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The iterators
    // read raw bytes without skipping white space, and a missing file gives an empty vector, which
    // fails the comparison.
    std::vector<unsigned char> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(image, saved);
    EXPECT_NE(0, zqtest::RunProgram({"test", "-e", dir + "/IDPI0A02.BIN"}).iExit) << "no file for a silent device";

    // The same fields as FreeIPMI decodes them from the file and ipmitool from the controller.
    auto fi = zqtest::RunProgram({"ipmi-fru", "--fru-file=" + dir + "/IDPI0701.BIN"});
    auto it = zqtest::RunProgram(
        {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "probe", "-P", "s3cretpw", "fru", "print", "1"});
    for (const char* v : {"Maker", "Mainboard D3", "SN0042", "P-77", "Server X", "PSN-1"}) {
        EXPECT_TRUE(IdpromE2eHas(fi.sOutput, v)) << v << "\n" << fi.sOutput;
        EXPECT_TRUE(IdpromE2eHas(it.sOutput, v)) << v << "\n" << it.sOutput;
        EXPECT_TRUE(IdpromE2eHas(s, std::string("\"") + v + "\"")) << v;
    }
}

// The network inventory locator: its image is shown as the table and saved.
TEST(BmcprobeIdProm, NetworkInventoryTable)
{
    // A header of 26 bytes and one entry of 56. The offsets count from the start of the image, so
    // the name at 29 is byte 3 of the entry and the "7.1" at 50 is byte 24.
    std::vector<unsigned char> pni(26 + 56, 0);
    pni[0] = 1, pni[1] = 1, pni[11] = 1, pni[16] = 0xC0, pni[17] = 0x0B;
    pni[26] = 0x41, pni[27] = 56;
    memcpy(&pni[29], "OnboardLAN", 10);
    pni[48] = 3, pni[49] = 0;
    memcpy(&pni[50], "7.1", 3);
    zqtest::IpmiSimConfig c;
    c.users = {{2, "probe", "s3cretpw", "admin"}};
    // The locator points to device f0, which holds the image. Its entity 2A/01 leads to the file
    // name IDPI2A01.BIN.
    c.moreCommands = {
        "mc_add_fru_data 0x20 0xf0 " + std::to_string(pni.size()) + " data" + Hex(pni),
        "main_sdr_add 0x20 0x00 0x12 0x51 0x11 0x0e 0x20 0xf0 0x80 0x00 0x00 0xc0 0x00 0x2a 0x01 0x00 0xc3 0x50 0x4e "
        "0x49",
    };
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    const std::string dir = sim.Folder() + "/idp";
    ASSERT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    auto r = zqtest::RunProgram(
        {"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-IDP1"},
        kIdpromE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(IdpromE2eHas(r.sOutput, "11 20/F0/80     C0/00  2A/01 ")) << r.sOutput;
    EXPECT_TRUE(IdpromE2eHas(r.sOutput, "  |1|OnboardLAN          |7.1            |Eth    |Onboard  |\n")) << r.sOutput;
    std::ifstream f(dir + "/IDPI2A01.BIN", std::ios::binary);
    std::vector<unsigned char> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pni, saved);
}

namespace {
// Unlike Hex, this gives two digits per byte and no separator, the form used in the xprom lines:
// 0x0A becomes "0A". The buffer holds two digits and the final zero.
std::string IdpromE2eDigits(const std::vector<unsigned char>& b)
{
    std::string s;
    char sz[3];
    for (unsigned char c : b) {
        snprintf(sz, sizeof(sz), "%02X", c);
        s += sz;
    }
    return s;
}

// A file that cannot be opened gives an empty vector, so comparing it with an image fails without
// an exception.
std::vector<unsigned char> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The maker's PCIe Physical Slots record: slot number, type byte and I2C bus per entry.
std::string PcieSlots(const std::vector<std::vector<unsigned char>>& entries)
{
    // The record has 64 bytes: 5 of header and the 59 that r[4] announces. The maker's number
    // comes next, lowest byte first.
    std::vector<unsigned char> r(64, 0);
    r[2] = 0x51, r[3] = 0xC0, r[4] = 59;
    r[5] = ZQ_MAKER_IANA & 0xFF, r[6] = (ZQ_MAKER_IANA >> 8) & 0xFF, r[7] = (ZQ_MAKER_IANA >> 16) & 0xFF;
    r[8] = 0x01, r[10] = 0x34, r[12] = 0x01;
    // Seventeen entries of three bytes from offset 13 fill the record exactly: 13 + 51 = 64.
    // Missing entries get bus 0xFF, surplus ones are dropped, and an entry must have three bytes
    // or it would not fit its place.
    for (size_t j = 0; j < 17; ++j) {
        const std::vector<unsigned char> e = j < entries.size() ? entries[j] : std::vector<unsigned char>{0, 0, 0xFF};
        std::copy(e.begin(), e.end(), r.begin() + 13 + 3 * j);
    }
    return "main_sdr_add 0x20" + Hex(r);
}
}  // namespace

// The PCIe slot pass (one IdProm per bus, the first address that answers) and a
// management controller locator that announces a FRU device.
TEST(BmcprobeIdProm, PcieSlotPromsAndControllerFru)
{
    std::vector<unsigned char> prom = BoardImage();
    // BoardImage returns at most 256 bytes, so this can only pad. The saved slot files are
    // compared with the padded PROM.
    prom.resize(256, 0xFF);
    std::vector<unsigned char> mcFru = BoardImage();
    zqtest::IpmiSimConfig c;
    c.users = {{2, "probe", "s3cretpw", "admin"}};
    c.bOem = true;
    char iana[16];
    snprintf(iana, sizeof(iana), "0x%x", ZQ_MAKER_IANA);
    c.commands = {"mc_setbmc 0x20", std::string("mc_add 0x20 0x04 has-device-sdrs 0x23 2 0x41 0x9f ") + iana + " 0",
                  "mc_enable 0x20", "mc_add 0x30 0 no-device-sdrs 0x24 1 2 0x9f 0x1291 0xf03", "mc_enable 0x30"};
    // Two of the six entries reach the output. Slot 1 answers on bus 3, which slot 2 shares; slot
    // 3 has no PROM on bus 5; slot number 0 is passed over although bus 7 has one; slot 4 has bus
    // 0xFF; slot 5 answers on bus 9. In the last record, 0x08 is the capability bit for a FRU
    // inventory device.
    c.moreCommands = {
        PcieSlots({{1, 0x84, 3}, {2, 0x10, 3}, {3, 0x00, 5}, {0, 0x00, 7}, {4, 0x40, 0xFF}, {5, 0x00, 9}}),
        "mc_add_fru_data 0x30 0 " + std::to_string(mcFru.size()) + " data" + Hex(mcFru),
        "main_sdr_add 0x20 0x00 0x13 0x51 0x12 0x0e 0x30 0x00 0x00 0x08 0x00 0x00 0x00 0x06 0x01 0x00 0xc3 0x4d 0x43 "
        "0x32",
    };
    // Each line gives bus, address and contents. The slots record names just the bus, so the
    // program has to find a4 on bus 3 and ae on bus 9 by itself.
    c.standard = {"xprom 03 a4 " + IdpromE2eDigits(prom), "xprom 09 ae " + IdpromE2eDigits(prom),
                  "xprom 07 a0 " + IdpromE2eDigits(prom)};
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    const std::string dir = sim.Folder() + "/idp";
    ASSERT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    auto r = zqtest::RunProgram(
        {"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-IDP1"},
        kIdpromE2eEnv);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    const std::string& s = r.sOutput;
    const std::string size = std::to_string(mcFru.size());
    EXPECT_TRUE(IdpromE2eHas(s, "12 30                  06/01 SystemMngmtModule    MC2              " +
                                    std::string(5 - size.size(), ' ') + size + " Yes\n"))
        << s;
    EXPECT_EQ(mcFru, FileBytes(dir + "/IDPI0601.BIN"));

    EXPECT_TRUE(IdpromE2eHas(s, "PCIe Slot 1 (I2CBus 3, I2CAddress 0xA4, Connector X8)\n\n")) << s;
    EXPECT_TRUE(IdpromE2eHas(s, "PCIe Slot 5 (I2CBus 9, I2CAddress 0xAE, Connector X16)\n")) << s;
    EXPECT_EQ(zqtest::CountOf(s, "PCIe Slot "), 2) << "one per bus, none without a PROM or with an empty entry";
    // The three boards are the controller's FRU and the PROMs of slots 1 and 5.
    EXPECT_EQ(zqtest::CountOf(s, "        BoardProductName         \"Mainboard D3\"\n"), 3) << s;
    EXPECT_EQ(prom, FileBytes(dir + "/IDPPCI01.BIN"));
    EXPECT_EQ(prom, FileBytes(dir + "/IDPPCI05.BIN"));
    for (const char* absent : {"/IDPPCI02.BIN", "/IDPPCI03.BIN", "/IDPPCI00.BIN", "/IDPPCI04.BIN"})
        EXPECT_NE(0, zqtest::RunProgram({"test", "-e", dir + absent}).iExit) << absent;
    auto fi = zqtest::RunProgram({"ipmi-fru", "--fru-file=" + dir + "/IDPPCI01.BIN"});
    EXPECT_TRUE(IdpromE2eHas(fi.sOutput, "Mainboard D3")) << fi.sOutput;

    // Mode 2 dumps the PROM in hex; mode 0 only lists and saves.
    r = zqtest::RunProgram(
        {"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-IDP2"},
        kIdpromE2eEnv);
    EXPECT_TRUE(IdpromE2eHas(r.sOutput, "PCIe Slot 5 (I2CBus 9, I2CAddress 0xAE, Connector X16)\n\n")) << r.sOutput;
    r = zqtest::RunProgram(
        {"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), "-USR=probe", "-PWD=s3cretpw", "-IDP0"},
        kIdpromE2eEnv);
    // Mode 0 still finds both PROMs, but must not print their fields.
    EXPECT_EQ(zqtest::CountOf(r.sOutput, "PCIe Slot "), 2) << r.sOutput;
    EXPECT_FALSE(IdpromE2eHas(r.sOutput, "BoardProductName")) << r.sOutput;
}
