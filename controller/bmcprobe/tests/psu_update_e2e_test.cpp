// Power-supply firmware update of the bmcprobe program through a LAN session to ipmi_sim
// with the OEM module: two power supplies (command sets 0 and 1) behind the power-meter
// record, image files in the run's folder; the stand-in checks every byte count and PEC it
// receives and keeps the uploaded bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "IpmiSim.h"
#include "IpmiSimLines.h"
#include "ZqProgram.h"

namespace {
// The same vector holds SDR records, image files and uploaded contents, so a test can compare a
// whole image with EXPECT_EQ.
typedef std::vector<unsigned char> Bytes;
using zqtest::Digits;
using zqtest::Hex;
using zqtest::HexList;
// The waits of the update (1 s each, WriteDelay per block) run 200 times faster.
const std::vector<std::string> kPsuUpdateE2eEnv = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                                   "ZQ_TIMEWARP=200", "LD_PRELOAD=" TIMEWARP_SO};

// Power-meter record (OEM subtype 31h, device type 6) with interfaces 1 and 2 at 08h/B0h and 09h/B2h.
std::string PowerMeter()
{
    // The record is 64 bytes long. Byte 4 counts what follows the 5-byte header, 64 - 5 = 59, and
    // must change if the size of the vector does.
    Bytes r(64, 0);
    r[0] = 0x40;
    r[2] = 0x51, r[3] = 0xC0, r[4] = 59;
    // The IANA number is stored low byte first in three bytes.
    r[5] = ZQ_MAKER_IANA & 0xFF, r[6] = (ZQ_MAKER_IANA >> 8) & 0xFF, r[7] = (ZQ_MAKER_IANA >> 16) & 0xFF;
    r[8] = 0x01, r[10] = 0x31, r[12] = 0x01, r[13] = 0x10, r[14] = 0x06;
    // Each pair is a bus and an address in the notation of the device lines in Devices(). Both
    // places must name the same supplies, or the program is led to devices that do not answer.
    r[38] = 0x08, r[39] = 0xB0, r[40] = 0x09, r[41] = 0xB2;
    // C5h is a type/length byte: the top two bits mark 8-bit text and the low five give the
    // length, 5 for "Meter". A longer name needs a new value here.
    r[47] = 0xC5;
    memcpy(&r[48], "Meter", 5);
    return "main_sdr_add 0x20" + HexList(r);
}

// Power supply 1: generation 01 (set 0), "PS-1600W", firmware 01.02.03, hardware "05".
// Power supply 2: generation 02 (set 1), "PS-2200W-G2", firmware 02.01.04, hardware "06".
std::vector<std::string> Devices(std::vector<std::string> more = {})
{
    // The values of the pmbus lines are hex digits of ASCII text: 3035 is "05", the hardware
    // revision that the image headers are compared with. The lines in more follow these, so a test
    // adds registers or faults to supplies that are already set up.
    std::vector<std::string> d = {"psu 08 b0 01", "psu 09 b2 02", "pmbus 08 b0 d8 3035", "pmbus 09 b2 e0 3036"};
    d.insert(d.end(), more.begin(), more.end());
    return d;
}

// With meter false the two supplies still exist in the simulator, but no SDR record leads to them.
zqtest::IpmiSimConfig PsuUpdateE2eConfig(std::vector<std::string> devices, bool meter = true)
{
    zqtest::IpmiSimConfig c = zqtest::IpmiSimOemBmc(0x05, ZQ_MAKER_IANA, 0);
    if (meter)
        c.moreCommands = {PowerMeter()};
    c.standard = devices;
    return c;
}

// Builds a 32-byte header followed by the given number of firmware bytes, so a firmware of 100
// gives a file of 132 bytes. The model may have at most 12 characters, since a longer one would
// run into the revision fields from byte 22 on, and hw must have two. The CRC field is a fixed
// value, not computed from the contents.
Bytes PsuUpdateE2eImage(const char* model, const char* hw, unsigned char major, unsigned char secondary,
                        unsigned blockSize, size_t firmware, unsigned char seed = 1)
{
    Bytes b(32 + firmware);
    // Stored low byte first, which the program prints as 0x1234.
    b[0] = 0x34, b[1] = 0x12;
    for (int i = 0; i < 8; ++i)
        b[2 + i] = static_cast<unsigned char>(0xA0 + i);
    // The model field is filled with spaces first, because memcpy brings no terminator and a
    // shorter name must not leave zero bytes behind it.
    memset(&b[10], ' ', 12);
    memcpy(&b[10], model, strlen(model));
    // The revision sits in bytes 23 to 25 as major, primary and secondary. The primary part is
    // fixed at 7, unlike that of both supplies, so a test that expects "up-to-date" also shows
    // that this part plays no role.
    b[22] = 1, b[23] = major, b[24] = 7, b[25] = secondary;
    b[26] = static_cast<unsigned char>(hw[0]), b[27] = static_cast<unsigned char>(hw[1]);
    // The block size is 16 bits, low byte first. It sets how many bytes the program puts into one
    // block write, so the tests steer the upload, and two of its failures, through this field.
    b[28] = static_cast<unsigned char>(blockSize & 0xFF), b[29] = static_cast<unsigned char>(blockSize >> 8);
    b[30] = 5, b[31] = 0;
    // As 13 is odd, the pattern repeats only after 256 bytes. Within the images used here each
    // firmware byte is different, so a lost, doubled or swapped block shows up in the comparison.
    // The seed keeps the images of two supplies apart.
    for (size_t i = 32; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i * 13 + seed);
    return b;
}

struct Run {
    int iExit;
    std::string sOutput;
    std::string sFolder;
    std::vector<std::string> journal;
};

// A file that cannot be opened gives an empty vector, and the tests rely on this:
// Uploaded().empty() also holds when no upload file was ever created.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One simulator with an image folder inside its own folder. A test first calls Put() for the
// images, then Run() for the program, and then looks at Uploaded(), Refused() and Sent() for what
// reached the supplies. Several runs may share one object; they then see the same images and the
// same simulated supplies, so a check that nothing was uploaded must stand before the forced run.
struct Update {
    zqtest::IpmiSim sim;
    std::string dir;

    explicit Update(const zqtest::IpmiSimConfig& c)
    {
        // EXPECT is used because the ASSERT macros return from the function and do not work in a
        // constructor. After a failed start the test goes on and reports further failures.
        EXPECT_TRUE(sim.Start(c)) << sim.Log();
        dir = sim.Folder() + "/images";
        EXPECT_EQ(0, zqtest::RunProgram({"mkdir", "-p", dir}).iExit);
    }
    void Put(const std::string& name, const Bytes& b) const
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a later Run() reads it.
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    zqtest::ProgramResult Run(const std::string& operation = "-PMBusFWUpd") const
    {
        // The program searches its current folder for images, hence env -C. The simulator's
        // address is passed for the LAN session.
        return zqtest::RunProgram({"env", "-C", dir, BMCPROBE_EXE, "-HOST=" + sim.Address(), operation},
                                  kPsuUpdateE2eEnv, 120);
    }
    // The device is written as "08-b0" here and in Refused(), but as "08B0" for Sent(), because
    // file names and journal lines use different forms.
    Bytes Uploaded(const char* device) const { return ReadFile(sim.Folder() + "/oem/psu-" + device + ".bin"); }
    bool Refused(const char* device) const { return Exists(sim.Folder() + "/oem/psu-" + device + ".log"); }
    // Extended write-reads sent to a device, as "<read count><write bytes>".
    std::vector<std::string> Sent(const char* busAddress) const
    {
        std::vector<std::string> out;
        // A journal line with 8C0108B00001DA01 gives "01DA01" for bus address 08B0: read 1 byte,
        // write command DAh with data 01h. Lines without the key belong to other requests or the
        // other supply and are left out; the rest keep their order.
        const std::string key = std::string("8C01") + busAddress + "00";
        for (const std::string& line : sim.Journal()) {
            const size_t at = line.find(key);
            if (at != std::string::npos)
                out.push_back(line.substr(at + key.size()));
        }
        return out;
    }
};

bool PsuUpdateE2eHas(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// A prefix picks out a command with its first data byte: "01DB20" counts block writes of 20h = 32
// bytes, whatever they carry. A string shorter than the prefix does not match.
size_t CountPrefix(const std::vector<std::string>& v, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& s : v)
        n += s.compare(0, prefix.size(), prefix) == 0;
    return n;
}
}  // namespace

TEST(BmcprobePsu, UpdatesTwoPowerSuppliesByteForByte)
{
    Update u(PsuUpdateE2eConfig(Devices()));
    // The first image is for hardware "03", older than the supply's "05", and is still accepted.
    // Sizes are 32 + 100 = 132 and 32 + 200 = 232 bytes, neither a multiple of its block size, so
    // both uploads end with a short block.
    const Bytes first = PsuUpdateE2eImage("PS-1600W", "03", 2, 0, 32, 100),
                second = PsuUpdateE2eImage("PS2200WG2", "06", 3, 1, 64, 200, 7);
    u.Put("PSU_PS1_v2.bin", first);
    u.Put("PS2200.bin", second);
    u.Put("PSU_PS1_old.bin", Bytes(32, 0));  // 32 bytes: never taken
    const auto r = u.Run();
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(
        PsuUpdateE2eHas(r.sOutput, "++++++++++++++++++++++++++++++++++++\n+ PMBus Controller Firmware Update +\n"));
    EXPECT_TRUE(PsuUpdateE2eHas(
        r.sOutput, "  Found firmware image file \"PSU_PS1_v2.bin\" (Size = 132):\n    FirmwareImageHeader:\n"
                   "      CRC          = 0x1234\n"))
        << r.sOutput;
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "      ModelName    = \"PS-1600W\"->\"PS1600W\"\n")) << r.sOutput;
    // No file here matches the first pattern for supply 2, so this also proves the second search:
    // PS2200.bin is found only by "PS2*.bin".
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput,
                                "  WARNING: Cannot find any firmware image file \"PSU_PS2*.bin\" (errno = 2)\n\n"
                                "  Searching firmware image file \"PS2*.bin\""))
        << "kind 0, then kind 1: " << r.sOutput;
    EXPECT_TRUE(
        PsuUpdateE2eHas(r.sOutput, "\r  Uploading FW Block    128 /    132\r  Uploading FW Block    132 /    132\n"))
        << r.sOutput;
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  FW Upload Status = 0x0001 = Upload ok. Full FW image received.\n"))
        << r.sOutput;
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  OK: FW Update successful for PMBus Controller 1\n\n")) << r.sOutput;
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  OK: FW Update successful for PMBus Controller 2\n\n")) << r.sOutput;
    EXPECT_EQ(u.Uploaded("08-b0"), first) << "the last block carries the 4 bytes left";
    EXPECT_EQ(u.Uploaded("09-b2"), second);
    EXPECT_FALSE(u.Refused("08-b0") || u.Refused("09-b2")) << "every byte count and PEC was sound";
    const auto sent = u.Sent("08B0");
    EXPECT_EQ(CountPrefix(sent, "01DA01"), 1u) << "upload mode, one answer byte";
    // 132 bytes in blocks of 32 make four full blocks (128 bytes) and one of 4, hence the counts
    // for DB20 and DB04.
    EXPECT_EQ(CountPrefix(sent, "01DB20"), 4u);
    EXPECT_EQ(CountPrefix(sent, "01DB04"), 1u);
    // The upload status is a 16-bit word, so this request asks for two answer bytes.
    EXPECT_EQ(CountPrefix(sent, "02DC"), 1u);
    // The second supply takes blocks under E3h instead of DBh. 232 bytes in blocks of 64 (40h)
    // make three full ones; the last one of 40 bytes has another count byte and is not matched.
    EXPECT_EQ(CountPrefix(u.Sent("09B2"), "01E340"), 3u) << "command set 1";
}

TEST(BmcprobePsu, UpToDateForcedAndWriteOnly)
{
    {
        Update u(PsuUpdateE2eConfig(Devices()));
        // Image 01.07.03 against running 01.02.03: major and secondary are equal, so the image
        // counts as the same version.
        u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "05", 1, 3, 32, 40));  // primary 7 is not compared
        auto r = u.Run();
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  SKIPPED: FW is up-to-date\n")) << r.sOutput;
        EXPECT_TRUE(u.Uploaded("08-b0").empty());
        r = u.Run("-PMBusFWUpdF");
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  OK: FW Update successful for PMBus Controller 1\n")) << r.sOutput;
        // 72 is the whole file, the 32-byte header plus 40 bytes of firmware: the header is
        // uploaded too.
        EXPECT_EQ(u.Uploaded("08-b0").size(), 72u);
    }
    {
        // A newer hardware revision than the power supply's: only with force.
        Update u(PsuUpdateE2eConfig(Devices()));
        // Firmware 2 is newer than the running 1, so only the hardware revision "07" against "05"
        // can be the reason for the refusal.
        u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "07", 2, 0, 32, 40));
        auto r = u.Run();
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput,
                                    "  WARNING: No firmware image file \"PSU_PS1*.bin\" found for ModelName = "
                                    "\"PS-1600W\"->\"PS1600W\" and HWRevision = \"05\"\n"))
            << r.sOutput;
        EXPECT_TRUE(u.Uploaded("08-b0").empty());
        r = u.Run("-PMBusFWUpdF");
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        EXPECT_EQ(u.Uploaded("08-b0").size(), 72u);
    }
    {
        // Write-only: the running revision from the ASCII text; mode and block writes read nothing.
        Update u(
            PsuUpdateE2eConfig(Devices({"pmbus 08 b0 d7 08" + Digits(Bytes{'0', '1', '.', '0', '0', '.', '0', '3'})})));
        // The text in register d7 starts with its length, 08, and reads "01.00.03". Major 1 and
        // secondary 3 equal those of the image, so the run without force must skip.
        u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "05", 1, 3, 32, 40));
        auto r = u.Run("-PMBusFWUpdWO");
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  SKIPPED: FW is up-to-date\n")) << r.sOutput;
        r = u.Run("-PMBusFWUpdWOF");
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        const auto sent = u.Sent("08B0");
        EXPECT_EQ(CountPrefix(sent, "00DA01"), 1u) << "no answer byte in write-only mode";
        // 72 bytes make two blocks of 32 and one of 8; only the full ones have 20h as count byte.
        EXPECT_EQ(CountPrefix(sent, "00DB20"), 2u);
        EXPECT_EQ(CountPrefix(sent, "01DA"), 2u) << "the mode is still read";
        EXPECT_EQ(u.Uploaded("08-b0").size(), 72u);
    }
    {
        Update u(
            PsuUpdateE2eConfig(Devices({"pmbus 08 b0 d7 08" + Digits(Bytes{'z', 'z', '.', '0', '0', '.', '0', '3'})})));
        // The image itself is valid. The "zz" in the major part of the supply's revision text must
        // stop the update before versions are compared.
        u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "05", 1, 3, 32, 40));
        auto r = u.Run("-PMBusFWUpdWO");
        EXPECT_EQ(r.iExit, 255) << r.sOutput;
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "  ERROR: illegal PSU FW Major Revision\n")) << r.sOutput;
    }
}

TEST(BmcprobePsu, FailuresEndWithFFAndLeaveUploadMode)
{
    struct Case {
        std::vector<std::string> devices;
        // 129 is one above the largest block that may go out, and is found only after upload mode
        // was entered, so the switch back is due. With 0 the upload fails before the mode is
        // touched, so neither switch is sent.
        unsigned blockSize;
        const char* message;
        // Tells whether the switch back (DA00) is expected. What counts is that the supply
        // accepted the switch command, not the mode it reports: psustuck still reads 00h and gets
        // the switch back, while a NAK on da gets none.
        bool uploadModeEntered;
    } const kCases[] = {
        {{"psustatus 08 b0 0010"},
         32,
         "  FW Upload Status = 0x0010 = Upload failed. Image not supported by PSU.",
         true},
        {{"psustatus 08 b0 0008"}, 32, "Full image received but contains error. PSU keeps original FW.\n", true},
        {{"psustatus 08 b0 0002"}, 32, "= Upload not completed. Full FW image not received.\n", true},
        {{"psustatus 08 b0 0000"}, 32, "  FW Upload Status = 0x0000 = ?\n  ERROR: FW Upload Status invalid\n", true},
        {{"psunak 08 b0 dc"}, 32, "  ERROR: Cannot read FW Upload Status\n", true},
        {{"psustuck 08 b0"}, 32, "  FW Upload Mode = 0x00\n  ERROR: Could not change into FW Upload Mode\n", true},
        {{"psunak 08 b0 da"}, 32, "  ERROR: Cannot issue change into FW Upload Mode\n", false},
        {{}, 129, "\n  ERROR: Upload of FW block failed\n", true},
        {{}, 0, "\n  ERROR: Upload of FW block failed\n", false},
    };
    for (const Case& c : kCases) {
        Update u(PsuUpdateE2eConfig(Devices(c.devices)));
        u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "05", 2, 0, c.blockSize, 64));
        // A valid, newer image for the second supply is needed here. Without it, supply 2 would be
        // left alone for lack of a file, and the check that a failure ends the whole run would
        // prove nothing.
        u.Put("PS2.bin", PsuUpdateE2eImage("PS2200WG2", "06", 3, 1, 32, 64));
        const auto r = u.Run();
        EXPECT_EQ(r.iExit, 255) << c.message << r.sOutput;
        EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, c.message)) << r.sOutput;
        EXPECT_FALSE(PsuUpdateE2eHas(r.sOutput, "PMBus Controller 2:\n\n  Changing")) << "the second is not touched";
        const auto sent = u.Sent("08B0");
        const size_t upload = CountPrefix(sent, "01DA01");
        // The request is in the journal even when the supply refuses it, so the case with a NAK on
        // da also expects one.
        EXPECT_EQ(upload, c.blockSize == 0 ? 0u : 1u) << c.message;
        EXPECT_EQ(CountPrefix(sent, "01DA00"), c.uploadModeEntered ? 1u : 0u) << "one switch back: " << c.message;
        if (c.blockSize == 129) {
            EXPECT_EQ(CountPrefix(sent, "01DB"), 0u) << "no block above 128 bytes goes out";
        }
    }
}

TEST(BmcprobePsu, WithoutPowerMeterNothingIsUpdated)
{
    // The supplies would answer and a matching image is present, so the missing record alone keeps
    // the program from sending them anything. This counts as success, exit code 0.
    Update u(PsuUpdateE2eConfig(Devices(), false));
    u.Put("PSU_PS1.bin", PsuUpdateE2eImage("PS-1600W", "05", 2, 0, 32, 64));
    const auto r = u.Run();
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_TRUE(u.Sent("08B0").empty());
    EXPECT_TRUE(PsuUpdateE2eHas(r.sOutput, "Updating PMBus Firmware\n-----------------------\n\n")) << r.sOutput;
}
