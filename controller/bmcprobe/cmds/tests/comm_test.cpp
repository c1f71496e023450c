// Command layer: retry policy, routing and bridging, over LAN peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "LanPeer.h"
#include "ZqProgram.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// The tests share the global IpmiInterface, IpmiComm and Deb, so each one must leave them closed,
// zero and off. Connect opens a session to a peer owned by the test; TearDown also covers a test
// that an ASSERT ended early.
class CommOverLan : public ::testing::Test {
protected:
    void TearDown() override
    {
        // With ZQ_DEB set, the trace is on while the session closes; Deb goes back to 0 afterwards
        // in either case.
        Deb = getenv("ZQ_DEB") != nullptr;
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
        Deb = 0;
    }

    // Drops any earlier session first, because the interface is global and a test may connect to
    // several peers in turn. The return value is that of InitializeInterface, where the callers
    // require 0.
    unsigned short Connect(const std::string& sHost)
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        // The tests address 30h, which differs from this value, when they want a request bridged
        // instead of sent directly.
        IpmiInterface.m_wBmcAddress = 0x20;
        return IpmiInterface.InitializeInterface(sHost.c_str(), "vorpe", "vorpe", 4);
    }
};

// Answers (netFnLun, command) with the completion codes in turn, the last one for ever.
LanPeer::Handler Script(uint8_t netFnLun, uint8_t command, std::vector<uint8_t> codes)
{
    // The counter sits behind a shared pointer because the lambda captures by value and its call
    // operator is const; copies of the handler go on counting together.
    auto next = std::make_shared<size_t>(0);
    return [=](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
        // Returning nullopt leaves a request to the peer's own handling, which is how the session
        // setup in Connect still works under a script.
        if (r.netFnLun != netFnLun || r.command != command)
            return std::nullopt;
        // The index stops at the last code: C3 C3 00 gives C3h, C3h, 00h and then 00h for further
        // requests. The list must hold at least one code, since size() - 1 would wrap on an empty
        // one.
        uint8_t cc = codes[std::min(*next, codes.size() - 1)];
        ++*next;
        return std::vector<LanReply>{{p.Answer(r, cc, cc == 0 ? LanBytes{0x5A} : LanBytes{}), 0, false}};
    };
}

int CountOf(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Counts journal entries that match both NetFn/LUN and command; each match adds 1 through the
// bool, so session traffic in the same journal does not disturb the try counts.
size_t CountRequests(const LanPeer& p, uint8_t netFnLun, uint8_t command)
{
    size_t n = 0;
    for (const LanRequest& r : p.Journal())
        n += r.netFnLun == netFnLun && r.command == command;
    return n;
}
}  // namespace

TEST_F(CommOverLan, RetryPolicy)
{
    // A completion code comes back from ExecuteCommand as 100h plus the code, so C0h on every try
    // ends as 1C0h. The rows also pin down that 81h is retried for commands 11h and 12h of
    // NetFn/LUN 28h, but not for 23h.
    struct Case {
        const char* name;
        uint8_t netFnLun, command;
        std::vector<uint8_t> codes;
        unsigned short want;
        size_t wantTries;
    } cases[] = {
        {"time-out twice, then success", 0x18, 0x01, {0xC3, 0xC3, 0x00}, 0, 3},
        {"busy node ten times", 0x18, 0x01, {0xC0}, 0x1C0, 10},
        {"controller in update", 0x18, 0x01, {0xD1, 0xD0, 0xD2, 0x00}, 0, 4},
        {"invalid command at once", 0x18, 0x01, {0xC1}, 0x1C1, 1},
        {"cold reset never twice", 0x18, 0x02, {0xC3}, 0x1C3, 1},
        {"warm reset never twice", 0x18, 0x03, {0xC0}, 0x1C0, 1},
        {"FRU busy on Read FRU Data", 0x28, 0x11, {0x81, 0x00}, 0, 2},
        {"FRU busy on Write FRU Data", 0x28, 0x12, {0x81, 0x00}, 0, 2},
        {"FRU busy on Get SDR", 0x28, 0x23, {0x81, 0x00}, 0x181, 1},
    };
    for (const Case& c : cases) {
        // A new peer for each row gives an empty journal and a script that starts at its first
        // code.
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), Script(c.netFnLun, c.command, c.codes)));
        ASSERT_EQ(Connect(peer.Address()), 0);
        unsigned char data[8] = {0x01, 0x02};
        // On entry this is the room in the buffer, which serves both the request and the answer;
        // the number of request bytes (2) is passed separately.
        unsigned short len = sizeof(data);
        Deb = 1;
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        unsigned short ret = IpmiComm.ExecuteCommand(c.netFnLun, c.command, 2, &len, data);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::string trace = testing::internal::GetCapturedStdout();
        Deb = 0;
        EXPECT_EQ(ret, c.want) << c.name;
        EXPECT_EQ(CountRequests(peer, c.netFnLun, c.command), c.wantTries) << c.name;
        // The line is printed between tries, not before the first: three tries leave two lines,
        // one try leaves none.
        EXPECT_EQ(CountOf(trace, "Retry = "), static_cast<int>(c.wantTries) - 1) << c.name;
        // Each retry waits about 500 ms, with 50 ms of tolerance for the whole row. Ten tries need
        // at least 9 * 500 - 50 = 4450 ms; a single try gives -50, so the casts must keep the sum
        // signed.
        EXPECT_GE(ms.count(), 500 * (static_cast<long>(c.wantTries) - 1) - 50) << c.name;
        // Every try sends the request data as given, whatever an answer left in the buffer.
        for (const LanRequest& r : peer.Journal())
            EXPECT_TRUE(r.netFnLun != c.netFnLun || r.command != c.command || r.data == (LanBytes{0x01, 0x02}))
                << c.name;
        // The session must close before the peer goes out of scope at the end of this pass.
        IpmiInterface.ReleaseInterfaceLAN();
    }
}

TEST(CommHelpers, IsSysIdAndZeroChecksum)
{
    const unsigned char bytes[] = {0x20, 0x18};
    // The checksum brings the byte sum to zero modulo 256: 20h + 18h = 38h, and 100h - 38h = C8h.
    // With no bytes the result is 0.
    EXPECT_EQ(CIPMI_COMM::ZeroChecksum(bytes, 2), 0xC8);
    EXPECT_EQ(CIPMI_COMM::ZeroChecksum(bytes, 0), 0x00);
    IpmiComm.m_wSysId = 17;
    // The list of ids has no count and ends with 0, so a call must pass that final 0.
    EXPECT_TRUE(IpmiComm.IsSysId(15, 16, 17, 18, 0));
    EXPECT_FALSE(IpmiComm.IsSysId(6, 7, 0));
    IpmiComm.m_wSysId = 0;
    // System id 0 must not match the 0 that ends the list.
    EXPECT_FALSE(IpmiComm.IsSysId(15, 16, 17, 18, 0));
}

// A request for another controller goes to ipmi_sim as a tracked Send Message.
TEST_F(CommOverLan, BridgedRequestReachesTheSecondController)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    ASSERT_EQ(Connect(sim.Address()), 0);
    unsigned char data[32] = {};
    // The room offered to the bridged answer, smaller than the array behind it; the call replaces
    // it with the length received.
    unsigned short len = 15;
    Deb = 1;
    testing::internal::CaptureStdout();
    unsigned short ret = IpmiComm.ExecuteCommand(0x30, 0x18, 0x01, 0, &len, data);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    ASSERT_EQ(ret, 0) << trace;
    // Bytes 9 and 10 are read next, low byte first (03 0F gives 0F03h), so the answer needs at
    // least 11 bytes.
    ASSERT_GE(len, 11);
    EXPECT_EQ(data[9] | data[10] << 8, 0x0F03);  // product id of the controller at 30h
    EXPECT_NE(trace.find("s: N=18 C=01 D="), std::string::npos);
    // The outer data: 40h is channel 0 with tracking, then target 30h, NetFn/LUN 18h and checksum
    // B8h (30h + 18h = 48h). After that come requester 20h, sequence 4 shifted left by 2 (10h),
    // command 01h and checksum CFh (20h + 10h + 01h = 31h).
    EXPECT_NE(trace.find("S: N=18 C=34 D=40 30 18 B8 20 10 01 CF"), std::string::npos) << trace;
    EXPECT_NE(trace.find("r: N=18 C=01 P=00 D="), std::string::npos);
    // The simulator is local to the test and is gone before TearDown runs, so the session is
    // closed here.
    IpmiInterface.ReleaseInterfaceLAN();
}

// A satellite that answers C3h (time-out) through the LAN bridge: each try of the
// command layer sends one Send Message, the inner request is not retried again.
TEST_F(CommOverLan, BridgedTimeOutIsTriedTenTimesInAll)
{
    LanPeer peer;
    ASSERT_TRUE(
        peer.Start(LanPeerSettings(), [](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            // Eight bytes is a Send Message whose inner request has no data; a shorter one would
            // not hold the fields read below.
            if (r.netFnLun != 0x18 || r.command != 0x34 || r.data.size() < 8)
                return std::nullopt;
            // A copy of the outer request is rewritten into the inner one, so that Answer builds a
            // reply to the bridged command. The sequence number is above the two LUN bits: 10h >>
            // 2 = 4.
            LanRequest bridged = r;
            bridged.netFnLun = r.data[2];
            bridged.command = r.data[6];
            bridged.rqSeq = r.data[5] >> 2;
            // Two packets answer one request: first the success of Send Message itself, then the
            // satellite's C3h.
            return std::vector<LanReply>{{p.Answer(r, 0, {}), 0, false}, {p.Answer(bridged, 0xC3, {}), 2, false}};
        }));
    ASSERT_EQ(Connect(peer.Address()), 0);
    unsigned char data[32] = {};
    unsigned short len = 15;
    Deb = 1;
    testing::internal::CaptureStdout();
    unsigned short ret = IpmiComm.ExecuteCommand(0x30, 0x18, 0x01, 0, &len, data);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_EQ(ret, 0x1C3);
    // If the bridge repeated the inner request as well, the two levels would multiply and this
    // count would be above ten.
    EXPECT_EQ(CountRequests(peer, 0x18, 0x34), 10u);
    EXPECT_EQ(CountOf(trace, "Retry = "), 9);
    EXPECT_EQ(CountOf(trace, "SendMessage()\n"), 10);
    IpmiInterface.ReleaseInterfaceLAN();
}

// The message-queue form of bridging: Clear Message Flags, Send Message,
// Get Message Flags until a message waits, Get Message.
TEST_F(CommOverLan, BridgingThroughTheMessageQueue)
{
    struct Case {
        const char* name;
        bool bExtraByte;
        // Number of Get Message Flags answers without a waiting message. 1000 is more than the
        // code under test polls, so that row ends with 7100h.
        int iEmptyPolls;
        LanBytes answerData;
        unsigned short room;
        unsigned short want;
        LanBytes wantData;
    } cases[] = {
        {"plain", false, 2, {0xA1, 0xA2, 0xA3}, 8, 0, {0xA1, 0xA2, 0xA3}},
        {"with requester address", true, 0, {0xA1, 0xA2}, 8, 0, {0xA1, 0xA2}},
        // One byte more than the room: the copy stops at the room.
        {"longer than room", false, 0, {0xB1, 0xB2, 0xB3}, 2, 0, {0xB1, 0xB2}},
        {"no message", false, 1000, {}, 8, 0x7100, {}},
    };
    for (const Case& c : cases) {
        // The lambda is stored in the peer, so the poll count is shared through a pointer. The row
        // itself is captured by reference and outlives the peer.
        auto polls = std::make_shared<int>(0);
        LanPeer peer;
        ASSERT_TRUE(peer.Start(
            LanPeerSettings(), [&c, polls](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
                if (r.netFnLun != 0x18 ||
                    (r.command != 0x30 && r.command != 0x31 && r.command != 0x33 && r.command != 0x34))
                    return std::nullopt;
                LanBytes data;
                // With two empty polls the first two answers are 00h and the third is 01h, message
                // waiting.
                if (r.command == 0x31)
                    data = {static_cast<uint8_t>(++*polls > c.iEmptyPolls ? 0x01 : 0x00)};
                if (r.command == 0x33) {
                    // Channel, NetFn/LUN, checksum, [rqSA,] rsSA, rqSeq/LUN, command, cc, data, checksum.
                    data = {0x00, 0x1E, 0x00};
                    // The optional address goes in right after the channel byte, so the message
                    // starts 00 81 1E 00 30 instead of 00 1E 00 30. The code under test has to
                    // find the data in both layouts.
                    if (c.bExtraByte)
                        data.insert(data.begin() + 1, 0x81);
                    // 06h is sequence 1 shifted left by 2 plus LUN 2, the same value the Send
                    // Message check below expects at data[5].
                    LanBytes tail = {0x30, 0x06, 0x01, 0x00};
                    data.insert(data.end(), tail.begin(), tail.end());
                    data.insert(data.end(), c.answerData.begin(), c.answerData.end());
                    data.push_back(0x00);
                }
                return std::vector<LanReply>{{p.Answer(r, 0, data), 0, false}};
            }));
        ASSERT_EQ(Connect(peer.Address()), 0);
        // Only the first byte is 77h and the others are 0, which the check of the byte past the
        // room relies on.
        unsigned char buf[16] = {0x77};
        unsigned short len = c.room;
        unsigned short ret = IpmiComm.ExecuteCommandIpmbFromSMS(0x30, 0x18, 0x01, 0, &len, buf);
        EXPECT_EQ(ret, c.want) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(LanBytes(buf, buf + len), c.wantData) << c.name;
            // In the row with room 2, B3h would land in buf[2] if the copy went one byte too far.
            EXPECT_EQ(buf[c.room], 0) << c.name << ": byte past the room";
        }
        // Without tracking the channel byte is 00h, not the 40h of the tracked form. The last Send
        // Message in the journal decides the result.
        bool bUntracked = false;
        for (const LanRequest& r : peer.Journal()) {
            if (r.command == 0x34)
                bUntracked = r.data.size() == 8 && r.data[0] == 0x00 && r.data[5] == 0x06;
        }
        EXPECT_TRUE(bUntracked) << c.name;
        IpmiInterface.ReleaseInterfaceLAN();
    }
}

// A controller that answers nothing: ten tries of 20 s each, run with the waits shortened.
TEST_F(CommOverLan, SilentControllerGivesUpAfterTenTries)
{
    // A preloaded library must be in place before a process starts, so the test runs its own
    // binary again for this one test. The child finds ZQ_TIMEWARP set and goes on below. The ASan
    // option is needed because the preloaded library comes ahead of the ASan runtime.
    if (getenv("ZQ_TIMEWARP") == nullptr) {
        auto r =
            zqtest::RunProgram({"/proc/self/exe", "--gtest_filter=CommOverLan.SilentControllerGivesUpAfterTenTries"},
                               {"ZQ_TIMEWARP=100", "ZQ_TIMEWARP_IO=100", "LD_PRELOAD=" TIMEWARP_SO,
                                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                               120);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        // The exit code alone would not show that the filter matched a test.
        EXPECT_NE(r.sOutput.find("[  PASSED  ] 1 test"), std::string::npos) << r.sOutput;
        return;
    }
    LanPeer peer;
    ASSERT_TRUE(
        peer.Start(LanPeerSettings(), [](LanPeer&, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            // An empty list sends nothing at all, unlike nullopt, which lets the peer answer.
            if (r.netFnLun == 0x18 && r.command == 0x01)
                return std::vector<LanReply>();
            return std::nullopt;
        }));
    ASSERT_EQ(Connect(peer.Address()), 0);
    unsigned char data[16];
    unsigned short len = sizeof(data);
    // The result is below 100h: it is no completion code, as no answer came.
    EXPECT_EQ(IpmiComm.ExecuteCommand(0x18, 0x01, 0, &len, data), 24);
    EXPECT_EQ(CountRequests(peer, 0x18, 0x01), 10u);
    IpmiInterface.ReleaseInterfaceLAN();

    // A silent satellite behind the bridge: ten Send Messages, each waiting once for the answer.
    LanPeer bridge;
    ASSERT_TRUE(
        bridge.Start(LanPeerSettings(), [](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            // The bridge confirms Send Message but the inner answer never follows, so the wait for
            // that answer is what runs out.
            if (r.netFnLun == 0x18 && r.command == 0x34)
                return std::vector<LanReply>{{p.Answer(r, 0, {}), 0, false}};
            return std::nullopt;
        }));
    ASSERT_EQ(Connect(bridge.Address()), 0);
    // The length is both input and output, so it is set again before the second call.
    len = sizeof(data);
    EXPECT_EQ(IpmiComm.ExecuteCommand(0x30, 0x18, 0x01, 0, &len, data), 24);
    EXPECT_EQ(CountRequests(bridge, 0x18, 0x34), 10u);
    IpmiInterface.ReleaseInterfaceLAN();
}
