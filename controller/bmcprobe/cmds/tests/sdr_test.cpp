// SDR repository reading, shared sensors and lookups against a scripted controller.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "LanPeer.h"
#include "ZqTestSupport.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// Drives the global IpmiComm through reading a sensor data repository over a LAN session, with a
// LanPeer answering from scripted records. The builders make the record bytes, Repository turns
// them into answers and faults, and the Sdr fixture connects and starts the read; the tests then
// look at the slot list, the return code and the request journal. IpmiInterface, IpmiComm and Deb
// are shared by the whole process, so one session is released before the next is opened. A
// Repository must outlive its peer, because the handler keeps a pointer to it.
LanBytes Record(uint16_t id, unsigned char type, size_t size)
{
    LanBytes b(size, 0);
    b[0] = static_cast<unsigned char>(id);
    b[1] = static_cast<unsigned char>(id >> 8);
    b[2] = 0x51;
    b[3] = type;
    // The length byte leaves out the 5 header bytes: a 20-byte record carries 15. It is one byte
    // wide, so size must lie between 5 and 260.
    b[4] = static_cast<unsigned char>(size - 5);
    return b;
}

// One record stands for share sensors with consecutive numbers. The text goes in without a
// terminating zero, and its length must fit the low five bits of byte 31.
LanBytes Compact(uint16_t id, unsigned char number, unsigned char share, unsigned char modifier, bool bInstances,
                 const char* text)
{
    LanBytes b = Record(id, 0x02, 32 + strlen(text));
    b[5] = 0x20;
    b[7] = number;
    b[8] = 0x20;
    b[9] = 0x01;
    b[12] = 0x0C;
    b[13] = 0x6F;
    b[23] = static_cast<unsigned char>(modifier << 4 | share);
    // Bit 7 makes the entity instance count up from sensor to sensor. The low bits are the suffix
    // offset 1, which gives 1 as the first digit but B as the first letter, since A is offset 0.
    b[24] = static_cast<unsigned char>((bInstances ? 0x80 : 0) | 1);
    b[31] = static_cast<unsigned char>(0xC0 | strlen(text));
    memcpy(&b[32], text, strlen(text));
    return b;
}

// Byte 7 marks the FRU as logical, so byte 6 is its FRU device id; taking it from the record id
// keeps the address keys of the records apart.
LanBytes FruLocator(uint16_t id, unsigned char entity, unsigned char instance, unsigned char deviceType = 0x10)
{
    LanBytes b = Record(id, 0x11, 20);
    b[5] = 0x20;
    b[6] = static_cast<unsigned char>(id);
    b[7] = 0x80;
    b[10] = deviceType;
    b[12] = entity;
    b[13] = instance;
    return b;
}

// A controller with an SDR repository; whole-record reads or CAh, and a few ways to misbehave.
struct Repository {
    std::vector<LanBytes> records;
    bool bWhole = false;
    int iLosses = 0;                     // 1C5h answers to the next chunk reads
    int iEmpty = 0;                      // chunk answers without data
    bool bShort = false;                 // chunk answers of one byte
    // FFFEh means no override, because FFFFh is itself a count that a test reports.
    unsigned short wCount = 0xFFFF - 1;  // reported count; default: the records
    // Doubles as the reservation id handed out. The id that comes back in a read is not compared.
    int iReservations = 0;

    LanPeer::Handler Handler()
    {
        return [this](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            if (r.netFnLun != 0x28)
                return std::nullopt;
            auto answer = [&](unsigned char cc, LanBytes d) { return std::vector<LanReply>{{p.Answer(r, cc, d)}}; };
            if (r.command == 0x20) {
                unsigned short n = wCount == 0xFFFF - 1 ? static_cast<unsigned short>(records.size()) : wCount;
                LanBytes d(14, 0);
                d[0] = 0x51;
                d[1] = static_cast<unsigned char>(n);
                d[2] = static_cast<unsigned char>(n >> 8);
                return answer(0, d);
            }
            if (r.command == 0x22) {
                ++iReservations;
                return answer(0, {static_cast<unsigned char>(iReservations), 0});
            }
            // Get SDR carries six data bytes: reservation id, record id, offset and count. A
            // shorter request must not reach the indexing below.
            if (r.command != 0x23 || r.data.size() < 6)
                return answer(0xC1, {});
            const unsigned id = r.data[2] | r.data[3] << 8, offset = r.data[4], count = r.data[5];
            size_t i = 0;
            // Id 0 asks for the first record, so the search is skipped and i stays 0. An unknown
            // id, or id 0 with an empty list, leaves i at the size and gets CBh.
            for (; id != 0 && i < records.size(); ++i)
                if (static_cast<unsigned>(records[i][0] | records[i][1] << 8) == id)
                    break;
            if (i == records.size())
                return answer(0xCB, {});
            const unsigned next = i + 1 < records.size() ? (records[i + 1][0] | records[i + 1][1] << 8) : 0xFFFF;
            LanBytes d = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8)};
            const LanBytes& rec = records[i];
            // Handled ahead of the faults, so that a whole-record attempt does not use up a
            // scripted loss.
            if (count == 0xFF) {
                if (!bWhole)
                    return answer(0xCA, {});
                d.insert(d.end(), rec.begin(), rec.end());
                return answer(0, d);
            }
            if (iLosses > 0) {
                --iLosses;
                return answer(0xC5, {});
            }
            if (bShort)
                return answer(0, {0x01});
            // The next record id alone: a successful answer that brings the reader no further.
            if (iEmpty > 0) {
                --iEmpty;
                return answer(0, d);
            }
            for (unsigned k = offset; k < offset + count && k < rec.size(); ++k)
                d.push_back(rec[k]);
            return answer(0, d);
        };
    }
};

size_t Count(const LanPeer& p, unsigned char netFnLun, unsigned char cmd)
{
    size_t n = 0;
    for (const LanRequest& r : p.Journal())
        n += r.netFnLun == netFnLun && r.command == cmd;
    return n;
}

class Sdr : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The responders are gone by now: no Close Session to wait for.
        IpmiInterface.m_dwSessionId = 0;
        IpmiInterface.ReleaseInterfaceLAN();
        // Turns the trace off even when an assertion left the test while it was on.
        Deb = 0;
    }
    // Returns the code of GetSDRRepository. The steps before it are checked with EXPECT, because
    // ASSERT cannot be used in a function that returns a value.
    unsigned short Read(Repository& repo, LanPeer& peer)
    {
        EXPECT_TRUE(peer.Start(LanPeerSettings(), repo.Handler()));
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        EXPECT_EQ(IpmiInterface.InitializeInterface(peer.Address().c_str(), "vorpe", "vorpe", 4), 0);
        unsigned short ret = IpmiComm.GetSDRRepository();
        return ret;
    }
    std::string Id(unsigned short i) { return IpmiComm.Sdr(i)->sIDString(); }
};
}  // namespace

TEST_F(Sdr, WholeRecordsOrHeaderAndChunks)
{
    for (bool bWhole : {true, false}) {
        Repository repo;
        repo.bWhole = bWhole;
        repo.records = {FruLocator(1, 0x07, 1), FruLocator(2, 0x0A, 1), FruLocator(3, 0x0A, 2)};
        LanPeer peer;
        ASSERT_EQ(Read(repo, peer), 0);
        ASSERT_EQ(IpmiComm.m_wSdrCount, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(0, memcmp(IpmiComm.m_pSdrList[i], repo.records[i].data(), repo.records[i].size()));
        // Whole: one request a record; chunks: the attempt, the header and the 15 bytes, one reservation.
        EXPECT_EQ(Count(peer, 0x28, 0x23), bWhole ? 3u : 3u * 3);
        // Whole-record reads go without a reservation; the chunk path takes one and keeps it for
        // all three records.
        EXPECT_EQ(Count(peer, 0x28, 0x22), bWhole ? 0u : 1u);
        IpmiInterface.ReleaseInterfaceLAN();
    }
}

// Each lost reservation is made good by a new one, so nine losses take ten reservations and still
// succeed. The tenth loss ends the read with 1C5h, which is 100h plus completion code C5h.
TEST_F(Sdr, LongRecordsLossesAndBrokenChunks)
{
    struct Case {
        const char* name;
        int losses, empty;
        bool bShort;
        unsigned short want;
        size_t reservations;
    } cases[] = {
        {"one loss", 1, 0, false, 0, 2},
        {"ten losses", 10, 0, false, 0x1C5, 10},
        {"nine losses", 9, 0, false, 0, 10},
        {"chunks without data", 0, 100, false, 4, 1},
        {"one-byte chunk answers", 0, 0, true, 4, 1},
    };
    for (const Case& c : cases) {
        Repository repo;
        LanBytes big = Record(1, 0x01, 70);
        // Each byte behind the header holds its own offset, so a misplaced byte shows, and byte 53
        // would read 53 if the last chunks were not dropped.
        for (size_t i = 5; i < big.size(); ++i)
            big[i] = static_cast<unsigned char>(i);
        // Id 9 does not follow 1, so counting ids up instead of using the one in the answer would
        // end in CBh.
        repo.records = {big, FruLocator(9, 0x07, 1)};
        repo.iLosses = c.losses;
        repo.iEmpty = c.empty;
        repo.bShort = c.bShort;
        LanPeer peer;
        EXPECT_EQ(Read(repo, peer), c.want) << c.name;
        EXPECT_EQ(repo.iReservations, static_cast<int>(c.reservations)) << c.name;
        if (c.want == 0) {
            ASSERT_EQ(IpmiComm.m_wSdrCount, 2) << c.name;
            // The first 53 bytes come from chunks that end inside 64; the others are dropped.
            EXPECT_EQ(0, memcmp(IpmiComm.m_pSdrList[0], big.data(), 53)) << c.name;
            EXPECT_EQ(IpmiComm.m_pSdrList[0][53], 0) << c.name;
            EXPECT_EQ(IpmiComm.m_pSdrList[1][0], 9) << c.name << ": next record id from the last chunk";
        } else {
            EXPECT_EQ(IpmiComm.m_wSdrCount, 0) << c.name;
        }
        IpmiInterface.ReleaseInterfaceLAN();
    }
}

// The reported count gives no end here; the reader stops at next record id FFFFh after two
// records. The capacity stays at FFFFh, as 100 spare slots on top would not fit 16 bits.
TEST_F(Sdr, CountOfFFFFEndsAtTheLastRecord)
{
    Repository repo;
    repo.bWhole = true;
    repo.wCount = 0xFFFF;
    repo.records = {FruLocator(1, 0x07, 1), FruLocator(2, 0x07, 2)};
    LanPeer peer;
    ASSERT_EQ(Read(repo, peer), 0);
    EXPECT_EQ(IpmiComm.m_wSdrCount, 2);
    EXPECT_EQ(IpmiComm.m_wSdrCapacity, 0xFFFF);
}

// A record with share count n keeps its slot and adds n - 1 copies behind all the records read.
// DIMM, three sensors from 10h, stays in slot 0 and puts 11h and 12h into slots 4 and 5.
TEST_F(Sdr, SharedCompactSensorsAreExpanded)
{
    Repository repo;
    repo.bWhole = true;
    repo.records = {Compact(1, 0x10, 3, 0, true, "DIMM"), Compact(2, 0x20, 3, 1, true, "CPU"),
                    Compact(3, 0x30, 2, 0, false, "FAN"), Compact(4, 0x40, 2, 0, true, "ABCDEFGHIJKLMNO")};
    LanPeer peer;
    ASSERT_EQ(Read(repo, peer), 0);
    ASSERT_EQ(IpmiComm.m_wSdrCount, 4 + 2 + 2 + 1 + 1);
    struct Want {
        unsigned short slot;
        unsigned char number, instance;
        const char* id;
    } wants[] = {
        {0, 0x10, 1, "DIMM 1"},          {4, 0x11, 2, "DIMM 2"},          {5, 0x12, 3, "DIMM 3"}, {1, 0x20, 1, "CPU B"},
        {6, 0x21, 2, "CPU C"},           {7, 0x22, 3, "CPU D"},           {2, 0x30, 1, "FAN"},    {8, 0x31, 1, "FAN"},
        {3, 0x40, 1, "ABCDEFGHIJKLMNO"}, {9, 0x41, 2, "ABCDEFGHIJKLMNO"},
    };
    // FAN has instance sharing off, so both its sensors keep instance 1 and the plain name. The
    // 15-character name gets no suffix either, though its instance counts up.
    for (const Want& w : wants) {
        EXPECT_EQ(IpmiComm.m_pSdrList[w.slot][7], w.number) << w.id;
        EXPECT_EQ(IpmiComm.m_pSdrList[w.slot][9], w.instance) << w.id;
        EXPECT_EQ(Id(w.slot), w.id);
    }
    IpmiInterface.ReleaseInterfaceLAN();

    // More shared sensors than the spare slots take.
    Repository full;
    full.bWhole = true;
    full.records = {Compact(1, 0x10, 15, 0, true, "A")};
    // Nine records of 15 sensors need 9 * 14 = 126 copies, more than the 100 spare slots.
    for (uint16_t i = 2; i <= 9; ++i)
        full.records.push_back(Compact(i, static_cast<unsigned char>(0x10 * i), 15, 0, true, "A"));
    LanPeer peer2;
    EXPECT_EQ(Read(full, peer2), 0x7006);
    EXPECT_LE(IpmiComm.m_wSdrCount, 9 + 100);
}

TEST_F(Sdr, InstancesAndLookups)
{
    Repository repo;
    repo.bWhole = true;
    LanBytes mc = Record(5, 0x12, 20);
    mc[5] = 0x2C;
    mc[8] = 0x08;
    mc[12] = 0x15;
    mc[13] = 0x07;
    repo.records = {FruLocator(1, 0x15, 1), FruLocator(2, 0x15, 1), FruLocator(3, 0x15, 3),
                    FruLocator(4, 0x07, 1, 0x02), mc};
    LanPeer peer;
    ASSERT_EQ(Read(repo, peer), 0);
    // The second record repeats instance 1 of entity 15h and becomes 4, one past the highest FRU
    // locator instance 3. Neither the free 2 nor the controller's 7 is taken into account.
    EXPECT_EQ(IpmiComm.m_pSdrList[1][13], 4);
    EXPECT_EQ(IpmiComm.m_pSdrList[2][13], 3);
    // From 100h on, the second argument is a position among the records of the entity, so 101h is
    // the second match. Below that it is the instance itself.
    EXPECT_EQ(IpmiComm.GetFruSdr(0x15, 0x101), IpmiComm.Sdr(1));
    EXPECT_EQ(IpmiComm.GetFruSdr(0x15, 0x103), IpmiComm.Sdr(4)) << "the controller locator counts on";
    EXPECT_EQ(IpmiComm.GetFruSdr(0x15, 3), IpmiComm.Sdr(2));
    EXPECT_EQ(IpmiComm.GetFruSdr(0x16, 0x100), nullptr);
    // The key packs locator bytes 5 to 7, lowest first: 00800220h is address 20h, FRU id 2 and the
    // logical flag 80h. A controller record matches as logical FRU 0 at its own address, here 2Ch.
    EXPECT_EQ(IpmiComm.GetFruSdr(0x0080002Cul), IpmiComm.Sdr(4));
    EXPECT_EQ(IpmiComm.GetFruSdr(0x00800220ul), IpmiComm.Sdr(1));
}

TEST_F(Sdr, StartupAppendsTheInjectedRecord)
{
    zqtest::TempDir dir("zq_bmcinj");
    ASSERT_TRUE(dir.Valid());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // The length is given because the zero byte would end a C string early. The literal is split
    // because a hex escape swallows the hex digits behind it, and the letters a to e are such
    // digits.
    std::ofstream("bmcprobe.inj", std::ios::binary) << std::string("\x63\x00\x51\x11\x05"
                                                                   "abcde",
                                                                   10);

    Repository repo;
    repo.bWhole = true;
    repo.records = {FruLocator(1, 0x07, 1)};
    LanPeer peer;
    // Startup also asks for the device id and sets the watchdog timer, so those are answered here
    // and the rest goes to repo. As repo is held by reference, its records can be replaced below
    // while the peer runs.
    ASSERT_TRUE(
        peer.Start(LanPeerSettings(), [&repo](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            if (r.netFnLun == 0x18 && r.command == 0x01)
                return std::vector<LanReply>{{p.Answer(r, 0, LanBytes(15, 0))}};
            if (r.netFnLun == 0x18 && r.command == 0x24)
                return std::vector<LanReply>{{p.Answer(r, 0, {})}};
            return repo.Handler()(p, r);
        }));
    IpmiInterface.m_dwKind = IPMI_KIND_LAN;
    ASSERT_EQ(IpmiInterface.InitializeInterface(peer.Address().c_str(), "vorpe", "vorpe", 4), 0);
    ASSERT_EQ(IpmiComm.Startup(), 0);
    ASSERT_EQ(IpmiComm.m_wSdrCount, 2);
    EXPECT_EQ(0, memcmp(IpmiComm.m_pSdrList[1],
                        "\x63\x00\x51\x11\x05"
                        "abcde",
                        10));
    for (unsigned i = 10; i < kSdrSlotSize; ++i)
        EXPECT_EQ(IpmiComm.m_pSdrList[1][i], 0);
    EXPECT_EQ(Count(peer, 0x18, 0x24), 1u);

    // Shared sensors fill every slot: the record is dropped with a trace line.
    repo.records.clear();
    // Ten records of 11 sensors add 10 * 10 = 100 copies, which fill the spare slots exactly: the
    // expansion succeeds, but no slot is left for the injected record.
    for (uint16_t i = 1; i <= 10; ++i)
        repo.records.push_back(Compact(i, static_cast<unsigned char>(0x10 * i), 11, 0, false, "S"));
    Deb = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IpmiComm.Startup(), 0);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_EQ(IpmiComm.m_wSdrCount, 110);
    EXPECT_EQ(IpmiComm.m_wSdrCapacity, 110);
    EXPECT_NE(trace.find("bmcprobe.inj: the SDR list is full, record dropped"), std::string::npos) << trace;
    IpmiInterface.ReleaseInterfaceLAN();
    // Removed by its relative name, so this has to come before the change back.
    unlink("bmcprobe.inj");
    ASSERT_EQ(chdir(cwd), 0);
}
