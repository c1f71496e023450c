// Channels, users and configuration parameters: ipmi_sim with ipmitool, and a scripted controller.
#include <gtest/gtest.h>

#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "LanPeer.h"
#include "ZqProgram.h"
#include "ZqRegex.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// Checks user, channel and parameter calls from two sides. The first test compares the results
// with those of ipmitool against the same simulator, and also logs in with a password it has just
// set. The second puts a scripted peer in place of the controller to force refusals, short answers
// and retries that a normal controller would not give on demand. Both connect through Open, which
// binds the global IpmiInterface to the given address, so TearDown has to release it again.
class ChannelUser : public ::testing::Test {
protected:
    // Deb is cleared here as well, because a failed assertion can leave a test while the trace is
    // still on.
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        Deb = 0;
    }
    void Open(const std::string& address)
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(address.c_str(), "vorpe", "vorpe", 4), 0);
    }
};
}  // namespace

TEST_F(ChannelUser, UsersAndChannelsOfIpmiSim)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    Open(sim.Address());
    ASSERT_EQ(IpmiComm.GetUserNames(), 0);
    ASSERT_GE(IpmiComm.m_wUserCount, 3);
    auto r = zqtest::RunProgram(
        {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "user", "list", "1"});
    // A row starts with the numeric id followed by the name, so the heading line does not match.
    // The name may be empty.
    zqtest::Regex row(R"(^(\d+)\s+(\S*)\s+)", zqtest::Regex::MULTILINE);
    size_t compared = 0;
    for (const zqtest::RegexCaptures& m : zqtest::RegexFindAll(r.sOutput, row)) {
        const unsigned id = static_cast<unsigned>(std::stoul(m[1]));
        if (id < 2 || id > IpmiComm.m_wUserCount)
            continue;
        // The list starts at user 1, hence id - 1. Names are padded with blanks; for an all-blank
        // name the search gives npos, adding 1 wraps to 0 and the whole string is erased.
        std::string ours = IpmiComm.m_pUserNames[id - 1];
        ours.erase(ours.find_last_not_of(' ') + 1);
        if (!ours.empty()) {
            EXPECT_EQ(ours, m[2].str()) << id;
            ++compared;
        }
    }
    // Without this count the loop would also pass if no row had matched.
    EXPECT_EQ(compared, 2u) << r.sOutput;

    ASSERT_EQ(IpmiComm.GetChannelInfo(), 0);
    ASSERT_GE(IpmiComm.m_wChannelCount, 1);
    // The first byte of an entry is its channel number. Positions in the list need not equal
    // channel numbers, so channel 1 is searched for.
    const IPMI_CHANNEL_INFO* lan = nullptr;
    for (unsigned short i = 0; i < IpmiComm.m_wChannelCount; ++i)
        if (IpmiComm.m_pChannelList[i][0] == 1)
            lan = reinterpret_cast<const IPMI_CHANNEL_INFO*>(IpmiComm.m_pChannelList[i]);
    ASSERT_NE(lan, nullptr);
    EXPECT_STREQ(lan->sChannelMediumType(), "802.3_LAN");
    r = zqtest::RunProgram(
        {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "channel", "info", "1"});
    EXPECT_NE(r.sOutput.find("802.3 LAN"), std::string::npos) << r.sOutput;

    // A new password for user 3, masked in the trace, then a session with it.
    char name[] = "oper";
    char password[] = "n3wSecret";
    Deb = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(IpmiComm.SetUserConfiguration(3, name, password, 1), 0);
    std::string trace = testing::internal::GetCapturedStdout();
    Deb = 0;
    EXPECT_EQ(trace.find("n3wSecret"), std::string::npos);
    // 6E 33 77 are the ASCII codes of n3w, the start of the password. The trace must not give it
    // away as text or as hex.
    EXPECT_EQ(trace.find("6E 33 77"), std::string::npos) << "password bytes in hex";
    EXPECT_NE(trace.find("S: N=18 C=47 D=03 02 ** ** "), std::string::npos) << trace;
    // A login by another program proves that the controller really stored the new password.
    r = zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "oper", "-P", "n3wSecret", "-L",
                            "OPERATOR", "mc", "info"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;

    IPMI_USER_ACCESS access;
    ASSERT_EQ(IpmiComm.GetUserAccess(2, 1, &access), 0);
    EXPECT_EQ(access.wPrivilegeLimit, 4);
    IpmiInterface.ReleaseInterfaceLAN();
}

TEST_F(ChannelUser, ScriptedAnswers)
{
    size_t setAccessLengths = 0;
    LanPeer peer;
    ASSERT_TRUE(
        peer.Start(LanPeerSettings(), [&](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            auto answer = [&](unsigned char cc, LanBytes d) { return std::vector<LanReply>{{p.Answer(r, cc, d)}}; };
            // User 1 has 16 zero bytes and reads as the null user, user 2 is refused with CCh and
            // becomes 16 blanks, and C1h for user 3 ends the list at two. netFnLun is the NetFn
            // shifted left by 2, so 18h is NetFn 06h.
            if (r.netFnLun == 0x18 && r.command == 0x46)
                return r.data[0] == 1   ? answer(0, LanBytes(16, 0))
                       : r.data[0] == 2 ? answer(0xCC, {})
                                        : answer(0xC1, {});
            if (r.netFnLun == 0x18 && r.command == 0x43) {
                // The lengths are gathered as decimal digits: 3 first, then 3 * 10 + 4 = 34, so
                // one number proves both the sizes and their order. C7h rejects the three-byte
                // form and forces the longer one.
                setAccessLengths = setAccessLengths * 10 + r.data.size();
                return r.data.size() == 3 ? answer(0xC7, {}) : answer(0, {});
            }
            if (r.netFnLun == 0x30 && r.command == 0x02)
                return answer(0, {0x11, 1, 2, 3, 4, 5, 6});
            // Channels 1 and 7 exist and the others are refused, which leaves a gap that the
            // channel list has to close.
            if (r.netFnLun == 0x18 && r.command == 0x42)
                return r.data[0] == 1 || r.data[0] == 7 ? answer(0, {r.data[0], 4, 1, 0x80, 0xF2, 0x1B, 0, 0, 0})
                                                        : answer(0xCC, {});
            return std::nullopt;
        }));
    Open(peer.Address());
    ASSERT_EQ(IpmiComm.GetUserNames(), 0);
    EXPECT_EQ(IpmiComm.m_wUserCount, 2);
    EXPECT_STREQ(IpmiComm.m_pUserNames[0], "<null user>");
    EXPECT_STREQ(IpmiComm.m_pUserNames[1], "                ");

    IPMI_USER_ACCESS access;
    access.wPrivilegeLimit = 4;
    EXPECT_EQ(IpmiComm.SetUserAccess(5, 1, &access), 0);
    EXPECT_EQ(setAccessLengths, 34u) << "three bytes, then four after 1C7h";

    unsigned char data[21] = {};
    // 21 bytes are too many for both calls. An unchanged request count shows that they fail with 4
    // before anything is sent.
    const size_t before = peer.RequestCount();
    EXPECT_EQ(IpmiComm.SetLANConfigParm(1, 3, 21, data), 4);
    EXPECT_EQ(IpmiComm.SetSystemBootOptions(5, 21, data), 4);
    EXPECT_EQ(peer.RequestCount(), before);
    // The length is the room on entry and the number of bytes copied on return. The answer has 11h
    // in front of six data bytes, so room for 4 gives 4 and room for 10 gives 6.
    unsigned short len = 4;
    ASSERT_EQ(IpmiComm.GetLANConfigParm(1, 3, 0, &len, data), 0);
    EXPECT_EQ(len, 4);
    len = 10;
    ASSERT_EQ(IpmiComm.GetLANConfigParm(1, 3, 0, &len, data), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(data[5], 6);

    ASSERT_EQ(IpmiComm.GetChannelInfo(), 0);
    EXPECT_EQ(IpmiComm.m_wChannelCount, 2);
    EXPECT_EQ(IpmiComm.m_pChannelList[0][0], 1);
    EXPECT_EQ(IpmiComm.m_pChannelList[1][0], 7);
    IpmiInterface.ReleaseInterfaceLAN();
}
