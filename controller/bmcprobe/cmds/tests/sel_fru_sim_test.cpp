// SEL and FRU commands against ipmi_sim (with the OEM module), compared with ipmitool and FreeIPMI.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "ZqProgram.h"
#include "ZqRegex.h"
#include "ZqTestSupport.h"

namespace {
// Runs the SEL, FRU and EEPROM functions of the global IpmiComm against ipmi_sim and compares the
// bytes with what ipmi-sel and ipmitool read from the same simulator. Config describes the
// simulated controller, Open connects a LAN session and runs Startup, which also settles the
// system id that selects maker-specific behaviour, and the simulator's journal shows which
// requests arrived. The simulator keeps its state through a test, so checks after a write or a
// clear depend on the steps before them.
typedef std::vector<unsigned char> Bytes;

std::string Hex(unsigned v)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%x", v);
    return sz;
}

// Each line gives the controller address, the record type and the 13 bytes behind it; the record
// id is not part of it. The order matters, because the tests pick entries by index.
const std::vector<std::string> kSelFixture = {
    // system events: threshold, firmware progress, processor, memory, intrusion, deassertion
    "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x01 0x01 0x01 0x59 0x5a 0x50",
    "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x0f 0x30 0x6f 0xc2 0x01 0xff",
    "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x07 0x40 0x6f 0x00 0xff 0xff",
    "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x0c 0x41 0x6f 0x31 0xff 0x05",
    "sel_add 0x20 0x02 0x00 0x10 0x00 0x00 0x20 0x00 0x04 0x05 0x42 0xef 0x00 0xff 0xff",
    // OEM timestamped of the maker and of the OS vendor (000137h: DDh, DEh, DCh), non-timestamped E0h
    "sel_add 0x20 0xc0 0x00 0x10 0x00 0x00 0xd9 0x7e 0x00 0x02 0x00 0x44 0x33 0x22 0x11",
    "sel_add 0x20 0xdd 0x00 0x10 0x00 0x00 0x37 0x01 0x00 0x01 0x41 0x00 0x42 0x00 0x00",
    "sel_add 0x20 0xdd 0x00 0x10 0x00 0x00 0x37 0x01 0x00 0x00 0x78 0x56 0x34 0x12 0x00",
    "sel_add 0x20 0xde 0x00 0x10 0x00 0x00 0x37 0x01 0x00 0x05 0x78 0x56 0x34 0x12 0x00",
    "sel_add 0x20 0xdc 0x00 0x10 0x00 0x00 0x37 0x01 0x00 0x00 0x80 0x43 0x6d 0x38 0x00",
    "sel_add 0x20 0xe0 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d",
};

// The controller has to be added before sel_enable and mc_enable can name it. The commands in
// more, such as log entries or FRU data, are passed on separately as moreCommands.
zqtest::IpmiSimConfig Config(uint32_t manufacturer, unsigned device, std::vector<std::string> more)
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    c.commands = {"mc_setbmc 0x20",
                  "mc_add 0x20 " + Hex(device) + " has-device-sdrs 0x23 2 0x41 0x9f " + Hex(manufacturer) + " 0",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    c.moreCommands = more;
    return c;
}

class SelFru : public ::testing::Test {
protected:
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }
    // Releases an earlier session first, as the interface object is global. It returns void
    // because the ASSERT macros need that.
    void Open(zqtest::IpmiSim& sim)
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
        ASSERT_EQ(IpmiComm.Startup(), 0);
    }
    // Runs ipmitool in a session of its own, beside the one the test holds open.
    zqtest::ProgramResult Ipmitool(const zqtest::IpmiSim& sim, std::vector<std::string> args)
    {
        std::vector<std::string> all = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
        all.insert(all.end(), args.begin(), args.end());
        return zqtest::RunProgram(all);
    }
};
}  // namespace

TEST_F(SelFru, EntriesAgreeWithFreeIpmiAndIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config(4753, 0x20, kSelFixture))) << sim.Log();
    Open(sim);
    ASSERT_EQ(IpmiComm.GetSELEntries(), 0);
    const unsigned short n = IpmiComm.m_SelInfo.Entries();
    ASSERT_EQ(n, kSelFixture.size());

    // A cache folder of its own keeps ipmi-sel away from the user's SDR cache.
    zqtest::TempDir cache("zq_selcache");
    ASSERT_TRUE(cache.Valid());
    auto fi = zqtest::RunProgram({"ipmi-sel", "-h", sim.Address(), "-u", "vorpe", "-p", "vorpe", "-l", "ADMIN", "-a",
                                  "MD5", "--driver-type=LAN", "--hex-dump", "--ignore-sdr-cache",
                                  "--sdr-cache-directory=" + cache.Path()});
    // The sixteen groups follow the byte order of the record, from the low byte of the id to event
    // data 3, so the captures can be compared with a stored entry as they are.
    zqtest::Regex hexRow(
        R"(RID:\[(..)\]\[(..)\] RT:\[(..)\] TS:\[(..)\]\[(..)\]\[(..)\]\[(..)\] GID:\[(..)\]\[(..)\] ER:\[(..)\] ST:\[(..)\] SN:\[(..)\] EDIR:\[(..)\] ED1: \[(..)\] ED2: \[(..)\] ED3: \[(..)\])");
    std::vector<Bytes> theirs;
    for (const zqtest::RegexCaptures& m : zqtest::RegexFindAll(fi.sOutput, hexRow)) {
        Bytes b;
        for (size_t k = 1; k <= 16; ++k)
            b.push_back(static_cast<unsigned char>(std::stoul(m[k], nullptr, 16)));
        theirs.push_back(b);
    }
    ASSERT_EQ(theirs.size(), n) << fi.sOutput;
    for (unsigned short i = 0; i < n; ++i)
        EXPECT_EQ(Bytes(IpmiComm.m_pSelEntries[i], IpmiComm.m_pSelEntries[i] + 16), theirs[i]) << i;

    // ipmitool's elist: record ids and the raw timestamps of the timestamped records.
    auto r = Ipmitool(sim, {"sel", "elist"});
    // Rows without a ten-digit time, such as those of records without a timestamp, do not match
    // and are passed over.
    zqtest::Regex elist(R"(^\s*([0-9a-f]+) \|[^|]*\|([0-9]{10})\|)", zqtest::Regex::MULTILINE);
    size_t checked = 0;
    for (const zqtest::RegexCaptures& m : zqtest::RegexFindAll(r.sOutput, elist)) {
        const unsigned id = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        for (unsigned short i = 0; i < n; ++i) {
            const auto* rec = reinterpret_cast<const IPMI_SEL_RECORD*>(IpmiComm.m_pSelEntries[i]);
            if (rec->RecordId() == id) {
                EXPECT_EQ(rec->Timestamp(), std::stoul(m[2])) << id;
                ++checked;
            }
        }
    }
    // The fixture holds five system events with timestamps; without this floor, output that the
    // pattern does not match would pass unnoticed.
    EXPECT_GE(checked, 5u) << r.sOutput;

    // Text lines: the 54-character head, then the translation.
    struct Want {
        unsigned short index;
        std::string text;
    } wants[] = {
        {0, "0101595A50-01 Temperature      "},
        {0, "UpperCriticalThresholdGoingHigh-Trigger=0x5A-Threshold=0x50-Asserted"},
        {1, "SystemFirmwareProgress-MemoryInitialization-Asserted"},
        {4, "EF0500FFFF-42 PhysicalSecurity   "},
        {4, "ChassisIntrusion-Deasserted"},
        {6, " OS Shutdown Comment='BA'"},
        {7, " OS Shutdown ReasonCode=0x12345678"},
        {8, " BugCheck 5 - 0x12345678"},
        {9, " DC-000137" + std::string(21 + 22, ' ') + " OS Boot 2000-01-01 00:00:00"},
        {10, " E0" + std::string(28 + 22, ' ') + " 0B 00 E0 01 02 03"},
    };
    // Multi-byte values are stored lowest byte first: 78 56 34 12 reads as 12345678h, and the boot
    // time 80 43 6D 38 is 386D4380h, or 946684800 seconds, the start of 2000. The comment bytes 41
    // 00 42 00 come out as BA, last character first.
    for (const Want& w : wants) {
        IpmiComm.TranslateSELEntry(w.index);
        const std::string line = IpmiComm.SelLine();
        EXPECT_NE(line.find(w.text), std::string::npos) << line;
    }
    IpmiComm.TranslateSELEntry(3);
    // Longer than the 54-character head means that the memory event got some translation.
    EXPECT_EQ(std::string(IpmiComm.SelLine()).size() > 54u, true);
    EXPECT_EQ(std::string(IpmiComm.SelLine()).substr(0, 4), "004 ");
    cache.Remove();

    // Saved newest first; a missing folder gives 7004h.
    const std::string file = sim.Folder() + "/sel.txt";
    // SaveSELToFile takes a writable char pointer, hence the copy with its own terminating zero.
    std::vector<char> path(file.begin(), file.end());
    path.push_back(0);
    ASSERT_EQ(IpmiComm.SaveSELToFile(path.data()), 0);
    std::ifstream f(file);
    std::string first;
    std::getline(f, first);
    // Entry 11 is the last one added, so it opens the file.
    EXPECT_EQ(first.substr(0, 4), "011 ");
    char missing[] = "/nonexistent-folder/sel.txt";
    EXPECT_EQ(IpmiComm.SaveSELToFile(missing), 0x7004);

    // Cleared: an empty log reads as no entries.
    EXPECT_EQ(IpmiComm.ClearSEL(), 0);
    // A controller may still be erasing after it has answered Clear SEL, hence the pause before
    // the log is read again.
    usleep(200 * 1000);
    ASSERT_EQ(IpmiComm.GetSELEntries(), 0);
    EXPECT_EQ(IpmiComm.m_SelInfo.Entries(), 0);
    IpmiInterface.ReleaseInterfaceLAN();
}

TEST_F(SelFru, MakersSelTexts)
{
    const uint32_t maker = BmcMakerIana();
    // Answers behind the IANA number: error code and severity; long-text pieces; short text.
    zqtest::IpmiSimConfig c = Config(maker, 0x04, {kSelFixture[0], kSelFixture[5]});
    // Each line pairs the start of a request with its completion code and answer. The long text of
    // record 1 comes in two pieces, at offsets 0 and 8: 0Ch announces 12 characters, eight arrive
    // as "Hello Wo" and four as "rld!". Record 2 gets C1h for error code and long text, which
    // leaves the short text request.
    c.oemScript = {
        "2e f5 72010100 00 0 efbeadde a5",
        "2e f5 4301000008 00 0 000000000000000000 a5 0c 48656c6c6f20576f 00",
        "2e f5 4301000808 00 0 000000000000000000 a5 0c 726c6421 00",
        "2e f5 72010200 c1 0",
        "2e f5 4302 c1 0",
        "2e f5 4502 00 0 000000000000000000 20 03 414243",
    };
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    Open(sim);
    // Device id 04h together with the maker's number gives system id 15, the one for which the
    // error code is requested.
    ASSERT_EQ(IpmiComm.m_wSysId, 15);
    ASSERT_EQ(IpmiComm.GetSELEntries(), 0);
    IpmiComm.TranslateSELEntry(0);
    std::string line = IpmiComm.SelLine();
    // The error code bytes EF BE AD DE read lowest first as DEADBEEF. Severity A5h shows as MAJOR,
    // just as 20h does for the second record.
    EXPECT_NE(line.find(" DEADBEEF MAJOR    CSS Hello World!"), std::string::npos) << line;
    EXPECT_EQ(CIPMI_COMM::sVumiSeverity(0x30), std::string("CRITICAL"));
    // The second record: no long text, the short text gives the severity; C0h gets the memory text.
    IpmiComm.TranslateSELEntry(1);
    line = IpmiComm.SelLine();
    EXPECT_NE(line.find("          MAJOR        CorrectableMemoryError Module-MEM2 Address[43:12]=0x11223344"),
              std::string::npos)
        << line;
    // System id 10: no error-code request, nine blanks in its place.
    IpmiComm.m_wSysId = 10;
    // Remembers the journal's length, so that only the requests of the next translation are looked
    // at.
    const size_t before = sim.Journal().size();
    IpmiComm.TranslateSELEntry(0);
    line = IpmiComm.SelLine();
    EXPECT_NE(line.find("          MAJOR    CSS Hello World!"), std::string::npos) << line;
    for (size_t i = before; i < sim.Journal().size(); ++i)
        EXPECT_EQ(sim.Journal()[i].find("2E F5 "), 0u);
    IpmiInterface.ReleaseInterfaceLAN();
}

TEST_F(SelFru, FruAndEepromReads)
{
    Bytes fru(256);
    // As 7 is odd, the 256 bytes are all different, so data read from a wrong offset cannot match.
    for (size_t i = 0; i < fru.size(); ++i)
        fru[i] = static_cast<unsigned char>(i * 7 + 1);
    std::ostringstream add;
    add << "mc_add_fru_data 0x20 0 256 data";
    for (unsigned char b : fru)
        add << " 0x" << std::hex << unsigned(b);
    std::string prom02 = "i2c 00 a0", prom04 = "i2c 02 a4";
    Bytes b04(512);
    for (size_t i = 0; i < 256; ++i) {
        char sz[4];
        snprintf(sz, sizeof(sz), "%02x", static_cast<unsigned>(i ^ 0x5A));
        prom02 += std::string(i == 0 ? " " : "") + sz;
    }
    for (size_t i = 0; i < b04.size(); ++i) {
        // Each value fills two neighbouring bytes, so the first half holds 0 to 127 and the second
        // 128 to 255. A read that ignored the page bit would return the first half twice.
        b04[i] = static_cast<unsigned char>(i >> 1);
        char sz[4];
        snprintf(sz, sizeof(sz), "%02x", b04[i]);
        prom04 += std::string(i == 0 ? " " : "") + sz;
    }
    zqtest::IpmiSimConfig c = Config(4753, 0x20, {add.str()});
    c.standard = {prom02, prom04};
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    Open(sim);

    unsigned char data[1024] = {};
    // Larger than the FRU area, so the read has to cut it down to 256.
    unsigned short len = 1000;
    ASSERT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 0, &len, data), 0);
    ASSERT_EQ(len, 256);
    EXPECT_EQ(Bytes(data, data + 256), fru);
    const std::string file = sim.Folder() + "/fru.bin";
    auto r = Ipmitool(sim, {"fru", "read", "0", file});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::ifstream f(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Bytes(data, data + len), theirs);

    // Write and read back.
    unsigned char patch[20];
    for (int i = 0; i < 20; ++i)
        patch[i] = static_cast<unsigned char>(0xA0 + i);
    // Puts 20 bytes at offset 100. The comparisons below cover the whole area, so a write that
    // strayed would have to show in ipmitool's copy as well.
    ASSERT_EQ(IpmiComm.WriteFRUData(0x20, 0, 0, 100, 0, 20, patch), 0);
    len = 256;
    ASSERT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 0, &len, data), 0);
    EXPECT_EQ(0, memcmp(data + 100, patch, 20));
    r = Ipmitool(sim, {"fru", "read", "0", file});
    std::ifstream f2(file, std::ios::binary);
    Bytes after((std::istreambuf_iterator<char>(f2)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Bytes(data, data + 256), after);

    // Serial EEPROMs through the I2C master: a 24C02 in 16 requests, a 24C04 with the page bit.
    len = 12288;
    ASSERT_EQ(IpmiComm.MasterReadI2CProm(0, 0, 0xA0, 0x09, &len, data), 0);
    EXPECT_EQ(len, 256);
    EXPECT_EQ(data[255], 255 ^ 0x5A);
    len = 512;
    ASSERT_EQ(IpmiComm.MasterReadI2CProm(0, 1, 0xA4, 0x0A, &len, data), 0);
    EXPECT_EQ(Bytes(data, data + 512), b04);
    size_t requests = 0, paged = 0;
    for (const std::string& j : sim.Journal()) {
        if (j.rfind("06 52 ", 0) != 0)
            continue;
        ++requests;
        // Behind the six characters of "06 52 " come the bus byte and the device address. Bus 1 is
        // sent as 02h, and A4h with the page bit is A6h.
        paged += j.compare(6, 4, "02A6") == 0;
    }
    // Reads of 16 bytes: 256 / 16 = 16 for the first PROM and 512 / 16 = 32 for the second, half
    // of them in the upper page.
    EXPECT_EQ(requests, 16u + 32u);
    EXPECT_EQ(paged, 16u) << "offsets 256-511 set bit 1 of the device address";
    // Device type 10h gives no EEPROM size to work with, so the call ends with 7002h.
    EXPECT_EQ(IpmiComm.MasterReadI2CProm(0, 0, 0xA0, 0x10, &len, data), 0x7002);
    unsigned char one = 0x77;
    // Replaces the first byte, which was 0 ^ 5Ah = 5Ah; reading back 77h shows that the write
    // reached the PROM.
    ASSERT_EQ(IpmiComm.MasterWriteI2CProm(0, 0, 0xA0, 0x09, 1, &one), 0);
    len = 16;
    ASSERT_EQ(IpmiComm.MasterReadI2CProm(0, 0, 0xA0, 0x09, &len, data), 0);
    EXPECT_EQ(data[0], 0x77);
    IpmiInterface.ReleaseInterfaceLAN();
}

// Reads and writes by locator record: logical FRU, EEPROM behind a generic locator,
// controller with FRU, and records that name no FRU.
TEST_F(SelFru, ByLocator)
{
    Bytes fru(64);
    // The FRU area starts with 80h and the PROM with 00h, so the first byte read tells which of
    // them a locator led to.
    for (size_t i = 0; i < fru.size(); ++i)
        fru[i] = static_cast<unsigned char>(0x80 + i);
    std::ostringstream add;
    add << "mc_add_fru_data 0x20 0 64 data";
    for (unsigned char b : fru)
        add << " 0x" << std::hex << unsigned(b);
    std::string prom = "i2c 00 a0 ";
    for (int i = 0; i < 256; ++i) {
        char sz[4];
        snprintf(sz, sizeof(sz), "%02x", i);
        prom += sz;
    }
    zqtest::IpmiSimConfig c = Config(4753, 0x20, {add.str()});
    c.standard = {prom};
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(c)) << sim.Log();
    Open(sim);

    // Fills a whole zeroed slot of kSdrSlotSize bytes, as the record list would hold it. Bytes 6,
    // 7 and 10 mean different things for each record type, so the caller passes them raw.
    auto locator = [](unsigned char type, unsigned char b6, unsigned char b7, unsigned char device) {
        std::vector<unsigned char> slot(kSdrSlotSize, 0);
        slot[2] = 0x51;
        slot[3] = type;
        slot[4] = 20;
        slot[5] = 0x20;
        slot[6] = b6;
        slot[7] = b7;
        slot[8] = 0x08;  // controller: FRU inventory device
        slot[10] = device;
        return slot;
    };
    struct Case {
        // The slot owns the record bytes; the pointers passed to IpmiComm below point into it.
        std::vector<unsigned char> slot;
        unsigned short want, wantLength;
        unsigned char first;
    } cases[] = {
        {locator(0x11, 0x00, 0x80, 0x10), 0, 64, 0x80},   // logical FRU 0
        {locator(0x10, 0xA0, 0x00, 0x09), 0, 256, 0x00},  // 24C02 behind a generic locator
        {locator(0x11, 0xA0, 0x00, 0x09), 0, 256, 0x00},  // physical FRU locator of the same PROM
        {locator(0x12, 0x00, 0x00, 0x00), 0, 64, 0x80},   // controller with FRU device 0
        {locator(0x11, 0xA0, 0x00, 0x10), 0x7002, 0, 0},  // physical, device type 10h
        {locator(0x01, 0x00, 0x00, 0x00), 0, 0, 0},       // a sensor: nothing to read
    };
    for (Case& k : cases) {
        // Zeroed for each case, so the sensor's expected first byte 0 shows that nothing was
        // stored.
        unsigned char data[512] = {};
        unsigned short len = 512;
        // Every kind of record goes in through the FRU locator type; the record type in byte 3
        // decides how it is read.
        auto* rec = reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(k.slot.data());
        EXPECT_EQ(IpmiComm.ReadFRUInformation(rec, &len, data), k.want) << std::hex << int(k.slot[3]);
        if (k.want == 0) {
            EXPECT_EQ(len, k.wantLength) << std::hex << int(k.slot[3]);
            EXPECT_EQ(data[0], k.first);
        }
    }
    unsigned char one = 1;
    // Reading a sensor record counts as success with length 0, but writing to one is refused with
    // 7003h. The physical locator with device type 10h fails with 7002h both ways.
    EXPECT_EQ(IpmiComm.WriteFRUInformation(
                  reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(cases[5].slot.data()), 1, &one),
              0x7003);
    EXPECT_EQ(IpmiComm.WriteFRUInformation(
                  reinterpret_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(cases[4].slot.data()), 1, &one),
              0x7002);
    IpmiInterface.ReleaseInterfaceLAN();
}
