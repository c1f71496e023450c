// The simulated controller as a strict peer, driven word by word and packet
// by packet through its driver controls, as a wrong host would.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CJtxSimController.h"
#include "COwnMemory.h"

namespace {

enum : uint32_t {
    kSetQueueParams = 0x400C4602u,
    kSendMsg = 0x4004460Au,
    kReceiveMsg = 0x8004460Bu,
    kWritePkgData = 0xC00C4615u,
};
const uint32_t kRing = 0x1000, kRingStart = 0x100;

class Host {
public:
    Host()
    {
        EXPECT_EQ(sim.Control("rings 0x1000 0x1000"), "ok");
        uint32_t params[4] = {kRingStart, kRing, kRingStart + kRing, kRing};
        EXPECT_EQ(Io(kSetQueueParams, params), 0);
    }
    int64_t Io(uint32_t code, void* p) { return sim.Ioctl(code, memory, reinterpret_cast<uintptr_t>(p)); }
    void Send(uint32_t word) { ASSERT_EQ(Io(kSendMsg, &word), 0); }
    std::vector<uint32_t> Words()
    {
        std::vector<uint32_t> words;
        for (uint32_t w = 0; Io(kReceiveMsg, &w) == 4;)
            words.push_back(w);
        return words;
    }
    bool Heard(uint32_t word)
    {
        for (uint32_t w : Words())
            if (w == word)
                return true;
        return false;
    }
    void Connect()
    {
        Send(2);
        ASSERT_TRUE(Heard(0x00010003));
        Send(4 | 60 << 8);
        Words();
    }
    // One packet at the host's write offset, then announced.
    void Packet(uint32_t size, uint32_t total, bool more, uint8_t protocol, uint8_t session)
    {
        std::vector<uint8_t> p(20 + ((size + 3) & ~3u) + 4, 0x77);
        const uint32_t head[4] = {0x42504424, 20, size, total};
        memcpy(p.data(), head, 16);
        p[16] = more ? 1 : 0;
        p[17] = protocol;
        p[18] = session;
        p[19] = 0;
        memset(&p[20], 0x5A, size);
        const uint32_t end = 0x45504424;
        memcpy(&p[p.size() - 4], &end, 4);
        std::vector<uint8_t> arg(8);
        const uint32_t at[2] = {m_u32Write, static_cast<uint32_t>(p.size())};
        memcpy(arg.data(), at, 8);
        arg.insert(arg.end(), p.begin(), p.end());
        ASSERT_EQ(Io(kWritePkgData, arg.data()), 8);
        Send(8 | m_u32Write << 8);
        memcpy(&m_u32Write, arg.data(), 4);
    }
    bool InTranscript(const std::string& part)
    {
        for (const std::string& l : sim.Transcript())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    jtxsim::CJtxSimController sim;
    devsim::COwnMemory memory;
    uint32_t m_u32Write = 0;
};

TEST(Peer, ConnectWithoutInitializeShmIsAnswered236)
{
    Host host;
    host.Send(4 | 60 << 8);
    EXPECT_TRUE(host.Heard(0x0000EC05));
    EXPECT_TRUE(host.InTranscript("connect without InitializeShm"));
    host.Connect();
    EXPECT_EQ(host.sim.Control("state").compare(0, 14, "ok connected=1"), 0);
}

// The firmware takes packets 100 ms after their announcement: a host that
// writes past the read offset it was told overwrites packets not yet taken.
TEST(Peer, HostThatIgnoresAcksIsCaughtOverrunningTheRing)
{
    Host host;
    EXPECT_EQ(host.sim.Control("consume-latency-us 100000"), "ok");
    host.Connect();
    for (int i = 0; i < 3; ++i)  // 3 x 1024 of 4092 free bytes
        host.Packet(1000, 1000, false, 241, 0);
    EXPECT_EQ(host.sim.Control("overruns"), "ok 0");
    EXPECT_FALSE(host.InTranscript("H>B packet"));  // nothing taken yet
    usleep(150000);
    host.sim.Tick();
    EXPECT_TRUE(host.Heard(9 | (3 * 1024) << 8));  // all three taken and acknowledged
    host.Packet(1000, 1000, false, 241, 0);        // room again
    EXPECT_EQ(host.sim.Control("overruns"), "ok 0");
    for (int i = 0; i < 4; ++i)  // without reading the acknowledgements
        host.Packet(1000, 1000, false, 241, 0);
    EXPECT_EQ(host.sim.Control("overruns"), "ok 1");
    EXPECT_TRUE(host.InTranscript("overrun: host wrote 1024 bytes at 0x00000800 with 1020 free"));
}

// Fragments that announce different totals are not joined: the request is
// answered with status 231.
TEST(Peer, FragmentTotalsAreChecked)
{
    Host host;
    host.Connect();
    host.Packet(1000, 1100, true, 240, 3);
    host.Packet(100, 100, false, 240, 3);
    EXPECT_TRUE(host.InTranscript("bad fragments: proto=240 session=3 total 100 after 1100"));
    EXPECT_TRUE(host.InTranscript("B>H packet proto=240 session=3 type=2 size=1 total=1"));
    host.Packet(1000, 1100, true, 240, 3);
    host.Packet(100, 1100, false, 240, 3);
    EXPECT_TRUE(host.InTranscript("B>H packet proto=240 session=3 type=2 size=1100 total=1100"));
}

}  // namespace
