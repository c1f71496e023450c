// LAN transport against the scripted responder and against ipmi_sim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "BmcOutput.h"
#include "CIPMI_INTERFACE.h"
#include "IpmiSim.h"
#include "LanPeer.h"
#include "ZqProgram.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
const unsigned short kGetDeviceId = 0x01;

unsigned short Connect(CIPMI_INTERFACE& t, const std::string& sHost, const char* user = "vorpe",
                       const char* password = "vorpe", unsigned char priv = 4)
{
    t.m_dwKind = IPMI_KIND_LAN;
    return t.InitializeInterface(sHost.c_str(), user, password, priv);
}

bool IsCommand(const LanRequest& r, uint8_t netFnLun, uint8_t cmd)
{
    return r.netFnLun == netFnLun && r.command == cmd;
}

// A responder that answers Get Device ID through `make` and leaves the rest to the session handling.
LanPeer::Handler OnDeviceId(std::function<std::vector<LanReply>(LanPeer&, const LanRequest&)> make)
{
    return [make](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
        if (!IsCommand(r, 0x18, kGetDeviceId))
            return std::nullopt;
        return make(p, r);
    };
}

// room sets both the buffer size and the length offered to the transport. On failure out comes
// back empty, so leftover bytes cannot pass for an answer.
unsigned short AskDeviceId(CIPMI_INTERFACE& t, LanBytes& out, unsigned short room = 32)
{
    out.assign(room, 0);
    unsigned short len = room;
    unsigned short ret = t.SendRequestReceiveResponseMessage(0x18, kGetDeviceId, 0, &len, out.data());
    out.resize(ret == 0 ? len : 0);
    return ret;
}
}  // namespace

// The request count tells how far the setup came: a complete one takes four, the overlong password
// is refused before anything is sent, the overlong user name after the first request. The return
// code alone would not show this.
TEST(LanSession, SetupFailuresOfTheResponder)
{
    struct Case {
        const char* name;
        LanPeerSettings settings;
        const char* user;
        const char* password;
        unsigned short want;
        size_t wantRequests;
    };
    LanPeerSettings noMd5, activateNone, lowPrivilege;
    noMd5.bOfferMd5 = false;
    activateNone.activateAuthType = 0;
    lowPrivilege.grantedPrivilege = 3;
    const Case cases[] = {
        {"no MD5 offered", noMd5, "vorpe", "vorpe", 28, 1},
        {"activation names auth type none", activateNone, "vorpe", "vorpe", 28, 3},
        {"privilege not granted", lowPrivilege, "vorpe", "vorpe", 30, 4},
        {"password of 17 characters", LanPeerSettings(), "vorpe", "12345678901234567", 21, 0},
        {"user of 17 characters", LanPeerSettings(), "12345678901234567", "vorpe", 29, 1},
    };
    for (const Case& c : cases) {
        LanPeer peer;
        ASSERT_TRUE(peer.Start(c.settings));
        CIPMI_INTERFACE t;
        EXPECT_EQ(Connect(t, peer.Address(), c.user, c.password), c.want) << c.name;
        EXPECT_EQ(peer.RequestCount(), c.wantRequests) << c.name;
    }
}

TEST(LanSession, PasswordOfSixteenCharactersFillsTheField)
{
    LanPeerSettings s;
    s.sPassword = "1234567890123456";
    LanPeer peer;
    ASSERT_TRUE(peer.Start(s));
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, peer.Address(), "vorpe", "1234567890123456"), 0);
    // Sixteen characters leave no room for a terminating zero, so the field is compared by memcmp
    // and not as a string.
    EXPECT_EQ(memcmp(t.m_abPassword, "1234567890123456", 16), 0);
    for (const LanRequest& r : peer.Journal()) {
        // Reads as: if a request has auth type 2 (MD5), its code must be valid. Setup requests
        // sent without MD5 are passed over.
        EXPECT_TRUE(r.authType != 2 || r.bAuthValid);
    }
}

TEST(LanSession, HostsThatDoNotResolve)
{
    for (const char* host : {"", "no-such-host.invalid"}) {
        CIPMI_INTERFACE t;
        EXPECT_EQ(Connect(t, host), 17) << host;
        EXPECT_EQ(t.m_iSocket, -1);
    }
}

TEST(LanSession, Ipv6Loopback)
{
    LanPeerSettings s;
    s.bIpv6 = true;
    LanPeer peer;
    ASSERT_TRUE(peer.Start(s));
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, "::1"), 0);
    EXPECT_EQ(t.m_PeerAddress.ss_family, AF_INET6);
    // The release must come before the journal is read, because its Close Session request (0x3C)
    // is what the last entry has to be.
    t.ReleaseInterfaceLAN();
    auto j = peer.Journal();
    ASSERT_FALSE(j.empty());
    EXPECT_TRUE(IsCommand(j.back(), 0x18, 0x3C));
}

TEST(LanSession, RequestDataOverTheLimitSendsNothing)
{
    LanPeer peer;
    ASSERT_TRUE(peer.Start(LanPeerSettings()));
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, peer.Address()), 0);
    const size_t before = peer.RequestCount();
    unsigned char data[249] = {};
    unsigned short len = 8;
    EXPECT_EQ(t.SendRequestReceiveResponseMessage(0x18, 0x52, 249, &len, data), 22);
    // Gives a wrongly sent datagram time to reach the responder. Without the pause the count could
    // be compared too early, and the test would pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.RequestCount(), before);
}

TEST(LanSession, SequenceNumbersWrap)
{
    LanPeer peer;
    ASSERT_TRUE(peer.Start(LanPeerSettings()));
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, peer.Address()), 0);
    // The first request uses the highest value and the second has to wrap. It wraps to 1, because
    // IPMI keeps 0 for messages outside a session.
    t.m_dwSessionSequence = 0xFFFFFFFF;
    LanBytes out;
    // Sixty-four requests take the six-bit rqSeq through a full round, so the step from 63 to 0 is
    // met wherever the setup left it. The answers are errors, but only the numbering matters here.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(AskDeviceId(t, out), 0x1C1);
    auto j = peer.Journal();
    ASSERT_EQ(j.size(), 4u + 64u);
    EXPECT_EQ(j[4].sequence, 0xFFFFFFFFu);
    EXPECT_EQ(j[5].sequence, 1u);
    for (size_t i = 1; i < j.size(); ++i)
        EXPECT_EQ(j[i].rqSeq, (j[i - 1].rqSeq + 1) % 64);
}

// Broken answers to this request: each one ends the request with the transport's word.
TEST(LanAnswers, BrokenDatagramsAreRefused)
{
    struct Case {
        const char* name;
        // Works on a finished datagram: auth type at byte 4, sequence number at 5, session ID at
        // 9, the 16-byte auth code at 13, message length at 29 and the message from 30.
        std::function<void(LanPeer&, LanBytes&)> spoil;
        unsigned short room;
        unsigned short want;
    } cases[] = {
        {"auth code", [](LanPeer&, LanBytes& d) { d[13] ^= 0xFF; }, 32, 26},
        {"checksum",
         [](LanPeer& p, LanBytes& d) {
             d.back() ^= 1;
             // The changed checksum also breaks the auth code, which gives the same 26. With a
             // fresh auth code, the checksum is the only thing left to fail on.
             p.Reauthenticate(d);
         },
         32, 26},
        {"oversized", [](LanPeer&, LanBytes& d) { d.resize(1200, 0); }, 32, 25},
        {"more data than room", [](LanPeer&, LanBytes&) {}, 4, 27},
    };
    for (const Case& c : cases) {
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), OnDeviceId([&c](LanPeer& p, const LanRequest& r) {
                                   LanBytes d = p.Answer(r, 0, LanBytes(15, 0x11));
                                   c.spoil(p, d);
                                   return std::vector<LanReply>{{d, 0, false}};
                               })));
        CIPMI_INTERFACE t;
        ASSERT_EQ(Connect(t, peer.Address()), 0);
        LanBytes out;
        EXPECT_EQ(AskDeviceId(t, out, c.room), c.want) << c.name;
    }
}

// Answers that are not the answer to this request are dropped, and the wait goes on.
TEST(LanAnswers, StaleForeignAndDuplicateAnswersAreDropped)
{
    struct Case {
        const char* name;
        // A wrong answer carries 0xEE and comes first, the right one carries 0x42, so the data
        // received shows which of them was taken.
        std::function<std::vector<LanReply>(LanPeer&, const LanRequest&)> make;
    } cases[] = {
        {"foreign port",
         [](LanPeer& p, const LanRequest& r) {
             return std::vector<LanReply>{{p.Answer(r, 0, {0xEE}), 0, true}, {p.Answer(r, 0, {0x42}), 5, false}};
         }},
        {"late answer of an earlier try",
         [](LanPeer& p, const LanRequest& r) {
             return std::vector<LanReply>{{p.Answer(r, 0, {0xEE}, -1), 0, false}, {p.Answer(r, 0, {0x42}), 5, false}};
         }},
        {"other session",
         [](LanPeer& p, const LanRequest& r) {
             LanRequest other = r;
             other.sessionId ^= 0x1000;
             return std::vector<LanReply>{{p.Answer(other, 0, {0xEE}), 0, false}, {p.Answer(r, 0, {0x42}), 5, false}};
         }},
    };
    // Datagrams of the controller that are no IPMI message of this session.
    struct Spoiled {
        const char* name;
        // The unspoiled datagram has 39 bytes: 30 of headers and a message of 9. Cutting it to 37
        // leaves less than the smallest message of 8, and adding 4 to the length byte claims 13
        // where 9 came.
        std::function<void(LanPeer&, LanBytes&)> spoil;
    } spoiled[] = {
        {"RMCP acknowledge",
         [](LanPeer&, LanBytes& d) {
             d = {0x06, 0x00, 0xFF, 0x86};
         }},
        {"class 06h",
         [](LanPeer& p, LanBytes& d) {
             d[3] = 0x06;
             p.Reauthenticate(d);
         }},
        {"short", [](LanPeer&, LanBytes& d) { d.resize(37); }},
        {"message length past data", [](LanPeer&, LanBytes& d) { d[29] += 4; }},
        {"message length below 8", [](LanPeer&, LanBytes& d) { d[29] = 7; }},
        {"auth type none",
         [](LanPeer&, LanBytes& d) {
             // Leaves out the 16 bytes of the auth code and keeps everything from the length byte
             // on. The layout then fits auth type none, so the type itself must cause the drop.
             LanBytes none(d.begin(), d.begin() + 13);
             none[4] = 0;
             none.insert(none.end(), d.begin() + 29, d.end());
             d = none;
         }},
    };
    for (const Spoiled& c : spoiled) {
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), OnDeviceId([&c](LanPeer& p, const LanRequest& r) {
                                   LanBytes d = p.Answer(r, 0, {0xEE});
                                   c.spoil(p, d);
                                   return std::vector<LanReply>{{d, 0, false}, {p.Answer(r, 0, {0x42}), 5, false}};
                               })));
        CIPMI_INTERFACE t;
        ASSERT_EQ(Connect(t, peer.Address()), 0);
        LanBytes out;
        // The right answer could come through even if the spoiled datagram were never read. The
        // trace, switched on for this one request, shows that it was read and dropped.
        Deb = 1;
        testing::internal::CaptureStdout();
        const unsigned short ret = AskDeviceId(t, out);
        const std::string trace = testing::internal::GetCapturedStdout();
        Deb = 0;
        EXPECT_EQ(ret, 0) << c.name;
        EXPECT_EQ(out, LanBytes{0x42}) << c.name;
        EXPECT_NE(trace.find("    datagram dropped\n"), std::string::npos) << c.name;
    }
    for (const Case& c : cases) {
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), OnDeviceId(c.make)));
        CIPMI_INTERFACE t;
        ASSERT_EQ(Connect(t, peer.Address()), 0);
        LanBytes out;
        EXPECT_EQ(AskDeviceId(t, out), 0) << c.name;
        EXPECT_EQ(out, LanBytes{0x42}) << c.name;
    }

    // A duplicate of the first answer waits in the socket; the next request skips it.
    int n = 0;
    LanPeer peer;
    ASSERT_TRUE(peer.Start(LanPeerSettings(), OnDeviceId([&n](LanPeer& p, const LanRequest& r) {
                               // Numbers the answers: the duplicate holds 1 and the true second
                               // answer 2, so taking the waiting duplicate would make second equal
                               // to 1.
                               LanBytes d = p.Answer(r, 0, {static_cast<uint8_t>(++n)});
                               return std::vector<LanReply>{{d, 0, false}, {d, 0, false}};
                           })));
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, peer.Address()), 0);
    LanBytes first, second;
    EXPECT_EQ(AskDeviceId(t, first), 0);
    // Lets the duplicate arrive before the next request goes out, so that it is ahead of the new
    // answer in the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(AskDeviceId(t, second), 0);
    EXPECT_EQ(first, LanBytes{1});
    EXPECT_EQ(second, LanBytes{2});
}

TEST(LanAnswers, TrackedSendMessageTakesTheSecondDatagram)
{
    // Answers Send Message with two datagrams: the reply to the outer request, then the reply to
    // the carried one. If the first already holds data, the transport must take it as final; if it
    // is empty, the wait goes on.
    auto handler = [](bool bDataFirst) {
        return [bDataFirst](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            if (!IsCommand(r, 0x18, 0x34))
                return std::nullopt;
            LanRequest bridged = r;
            bridged.netFnLun = r.data[2];
            bridged.command = r.data[6];
            // The sequence number is in the upper six bits of its byte: 0x10 >> 2 gives 4. The
            // second datagram must carry the numbers of the carried request, not those of the
            // outer one.
            bridged.rqSeq = r.data[5] >> 2;
            LanBytes first = p.Answer(r, 0, bDataFirst ? LanBytes{0x77} : LanBytes{});
            return std::vector<LanReply>{{first, 0, false}, {p.Answer(bridged, 0, {0x51, 0x52}), 10, false}};
        };
    };
    const unsigned char tracked[8] = {0x40, 0x30, 0x18, 0xC8, 0x20, 0x10, 0x01, 0xCF};
    for (bool bDataFirst : {false, true}) {
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), handler(bDataFirst)));
        CIPMI_INTERFACE t;
        ASSERT_EQ(Connect(t, peer.Address()), 0);
        unsigned char data[32];
        memcpy(data, tracked, sizeof(tracked));
        unsigned short len = sizeof(data);
        EXPECT_EQ(t.SendRequestReceiveResponseMessage(0x18, 0x34, 8, &len, data), 0);
        if (bDataFirst) {
            EXPECT_EQ(len, 1);
            EXPECT_EQ(data[0], 0x77);
        } else {
            ASSERT_EQ(len, 2);
            EXPECT_EQ(data[0], 0x51);
        }
    }
}

TEST(LanIpmiSim, SessionOpensAnswersAndCloses)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    CIPMI_INTERFACE t;
    ASSERT_EQ(Connect(t, sim.Address()), 0);
    EXPECT_NE(t.m_dwSessionId, 0u);
    LanBytes out;
    ASSERT_EQ(AskDeviceId(t, out), 0);
    // Bytes 6 to 8 are the manufacturer ID, low byte first, so 0x1291 comes as 91 12 00. The size
    // check guards these reads.
    ASSERT_GE(out.size(), 11u);
    EXPECT_EQ(out[6] | out[7] << 8 | out[8] << 16, 0x1291);
    t.ReleaseInterfaceLAN();
    EXPECT_EQ(t.m_dwSessionId, 0u);
    EXPECT_EQ(t.m_iSocket, -1);

    // Only none and straight on offer: no MD5 session.
    zqtest::IpmiSimConfig plain;
    plain.sAuths = "none straight";
    zqtest::IpmiSim simPlain;
    ASSERT_TRUE(simPlain.Start(plain)) << simPlain.Log();
    CIPMI_INTERFACE t2;
    EXPECT_EQ(Connect(t2, simPlain.Address()), 28);
}

// The MD5 codes of ipmitool's own session datagrams come out the same here.
TEST(LanIpmiSim, AuthCodesEqualThoseOfIpmitool)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    // At this verbosity ipmitool prints the packets it sends, which gives auth codes that this
    // transport did not compute. The program must be installed, or the test fails.
    auto r = zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "-A",
                                 "MD5", "-vvvv", "mc", "info"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::istringstream in(r.sOutput);
    std::string line;
    std::vector<LanBytes> packets;
    while (std::getline(in, line)) {
        if (line.rfind("send_packet (", 0) != 0)
            continue;
        LanBytes d;
        std::string hex;
        // Dump lines begin with a blank. peek() does not take the line, so the first one after the
        // dump stays for the outer loop, which may find the next packet head in it.
        while (in.peek() == ' ' && std::getline(in, hex)) {
            std::istringstream h(hex);
            std::string b;
            while (h >> b)
                d.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
        }
        // Keeps RMCP class 07h (IPMI) with auth type 2. The minimum of 38 is 30 bytes of headers
        // plus the smallest message of 8, and it covers the fixed offsets read below.
        if (d.size() >= 38 && d[3] == 0x07 && d[4] == 0x02)
            packets.push_back(d);
    }
    ASSERT_GE(packets.size(), 3u);
    CIPMI_INTERFACE t;
    memcpy(t.m_abPassword, "vorpe", 5);
    for (const LanBytes& d : packets) {
        // BuildMsgAuthCode is not given the session ID as an argument, so the member has to be set
        // for each packet before the call.
        t.m_dwSessionId = ipmilan::Get32(&d[9]);
        const unsigned char* code = t.BuildMsgAuthCode(ipmilan::Get32(&d[5]), &d[30], d[29]);
        EXPECT_EQ(LanBytes(code, code + 16), LanBytes(d.begin() + 13, d.begin() + 29));
    }
}
