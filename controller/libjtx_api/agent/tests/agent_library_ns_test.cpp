// The delivered library over the agent path: loaded with dlopen, the fake
// daemon in front of ipmi_sim, each case in its own jtxns namespace.
#include <stdio.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "FakeOrvd.h"
#include "IpmiSim.h"
#include "JtxSimProcess.h"
#include "JtxTestSupport.h"
#include "ZqCount.h"
#include "ZqTempDir.h"

namespace {

using agenttest::FakeOrvd;
using agenttest::Stopwatch;

std::string HexBytes(const unsigned char* bytes, size_t from, size_t to)
{
    std::string out;
    char b[4];
    for (size_t i = from; i < to; ++i) {
        snprintf(b, sizeof b, " %02x", bytes[i]);
        out += b;
    }
    return out;
}

TEST(AgentLibrary, DetectConnectAndRequestsThroughTheDaemon)
{
    zqtest::IpmiSim bmc;
    ASSERT_TRUE(bmc.Start(zqtest::IpmiSimConfig())) << bmc.Log();
    // The daemon's state in a folder of this test alone.
    const zqtest::TempDir state("fakeorvd");
    jtxtest::MakeDirs(state / "store");
    FakeOrvd orvd(
        {"--ipmi-serial", bmc.Address() + ":" + std::to_string(bmc.SerialPort()), "--store", state / "store"});
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    ASSERT_EQ(jtx.Detect(), 1);
    EXPECT_EQ(jtx.GetConnectionType(), 2);
    EXPECT_EQ(jtx.GetLastErrorCode(), 0);
    char* msg = reinterpret_cast<char*>(1);
    ASSERT_TRUE(jtx.Connect("flobmxs5", &msg));
    EXPECT_EQ(msg, nullptr);
    EXPECT_NE(orvd.Control("setups").find("1100 flobmxs5 "), std::string::npos);
    EXPECT_STREQ(jtx.GetVersion(1), "5.20.1");
    EXPECT_STREQ(jtx.GetVersion(3), "orvd-jtx");

    unsigned char buf[64];
    const unsigned char deviceId[] = {0x18, 0x01};
    const size_t n = jtx.IpmiRequest(deviceId, 2, buf, sizeof buf, 5);
    ASSERT_GE(n, 4u) << jtx.GetLastErrorCode();
    EXPECT_EQ(HexBytes(buf, 0, 3), " 1c 01 00");
    const zqtest::ProgramResult r = zqtest::RunProgram(
        {"ipmitool", "-I", "lan", "-H", bmc.Address(), "-U", "vorpe", "-P", "vorpe", "raw", "0x06", "0x01"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::string theirs;
    for (char c : r.sOutput)
        if (c != '\n' && c != '\r')
            theirs += c;
    while (!theirs.empty() && theirs.back() == ' ')
        theirs.pop_back();
    EXPECT_EQ(HexBytes(buf, 3, n), theirs);

    const char text[] = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":[\"a\",\"b\"]}]}}";
    char answer[256];
    const size_t len = jtx.TkmpRequest(text, sizeof text, answer, sizeof answer, 0);
    EXPECT_STREQ(answer, "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":[\"a\",\"b\"],\"ST\":0}]}}");
    EXPECT_EQ(len, strlen(answer));

    const std::string image = state / "image.bin", back = state / "back.bin";
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < 200000; ++i)
            out.put(static_cast<char>(i * 7));
    }
    ASSERT_TRUE(jtx.WriteFile(image.c_str(), "image.bin", 0, 0)) << jtx.GetLastErrorCode();
    ASSERT_TRUE(jtx.ReadFile("image.bin", back.c_str(), 0, 0)) << jtx.GetLastErrorCode();
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", image, back}), 0);
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", image, state / "store/image.bin"}), 0);
    // A failed transfer is no success with code 0.
    EXPECT_FALSE(jtx.ReadFile("missing.bin", back.c_str(), 0, 0));
    EXPECT_EQ(jtx.GetLastErrorCode(), 2);
    orvd.Control("next hangup");
    EXPECT_EQ(jtx.IpmiRequest(deviceId, 2, buf, sizeof buf, 5), 0u);
    EXPECT_EQ(jtx.GetLastErrorCode(), 249);
    jtx.Disconnect();
    EXPECT_EQ(jtx.GetConnectionType(), 2);
}

const char kEchoRequest[] = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":\"x\"}]}}";
const char kEchoAnswer[] = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":\"x\",\"ST\":0}]}}";
const unsigned char kDeviceId[] = {0x18, 0x01};

// The fake daemon with a store and the library connected through it.
class AgentFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        jtxtest::MakeDirs(m_Store);
        m_Orvd.reset(new FakeOrvd({"--store", m_Store}));
        ASSERT_TRUE(m_Jtx.Open(JTX_LIBRARY));
        ASSERT_EQ(m_Jtx.Detect(), 1);
        ASSERT_TRUE(m_Jtx.Connect("flobmxs5", nullptr));
        ASSERT_TRUE(zqtest::WriteFile(m_Image, std::string(5000, 'i')));
    }
    void TearDown() override { m_Jtx.Disconnect(); }

    std::string Control(const std::string& command) { return m_Orvd->Control(command); }
    // The TKMP answer text, "" when the call failed.
    std::string Tkmp(const char* text)
    {
        char answer[512] = "";
        return m_Jtx.TkmpRequest(text, strlen(text) + 1, answer, sizeof answer, 0) ? answer : "";
    }
    size_t Ipmi()
    {
        unsigned char buf[64];
        return m_Jtx.IpmiRequest(kDeviceId, sizeof kDeviceId, buf, sizeof buf, 5);
    }
    bool Write(const char* name) { return m_Jtx.WriteFile(m_Image.c_str(), name, 0, 0); }
    bool Stored(const char* name) const { return access((m_Store + "/" + name).c_str(), F_OK) == 0; }
    int Setups() { return zqtest::CountOf(Control("setups"), "1100 flobmxs5 "); }

    // The daemon's state in a folder of this test alone.
    const zqtest::TempDir m_State{"fakeorvd"};
    const std::string m_Store = m_State / "store";
    const std::string m_Image = m_State / "image.bin";
    std::unique_ptr<FakeOrvd> m_Orvd;
    jtxtest::JtxLibrary m_Jtx;
};

// Answers nested far too deep fail the call as any answer that does not
// parse (249) and leave the process and the channel usable.
TEST_F(AgentFault, DeepAnswersFailTheCall)
{
    for (const char* mode : {"next deep 100000", "next unclosed 1000000"}) {
        SCOPED_TRACE(mode);
        Control(mode);
        EXPECT_EQ(Ipmi(), 0u);
        EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
        Control(mode);
        EXPECT_EQ(Tkmp(kEchoRequest), "");
        EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
        EXPECT_EQ(Tkmp(kEchoRequest), kEchoAnswer);
    }
}

// A number read as infinity cannot be written back: the answer fails as one
// that does not parse,
// and a request holding one goes as the empty envelope, never cut.
TEST_F(AgentFault, InfiniteNumbersAreParseErrors)
{
    Control("answer F051 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":2e308}]}}");
    EXPECT_EQ(Ipmi(), 0u);
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
    Control("answer 1234 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"ST\":0,\"DA\":2e308}]}}");
    EXPECT_EQ(Tkmp(kEchoRequest), "");
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
    Control("answer-clear");
    EXPECT_EQ(Tkmp("{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":2e308}]}}"),
              "{\"SIP\":{\"V\":1,\"CMD\":[{\"ST\":0}]}}");
    EXPECT_EQ(Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{}]}}");
}

// A frame left on the request channel answers no later request: the next
// call fails with the transport code, the one after runs on a new channel
// and gets its own answer.
TEST_F(AgentFault, ExtraAnswerFramesNeverAnswerALaterRequest)
{
    Control("answer F051 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":{\"RAW\":[28,1,0]}}]}}");
    struct Case {
        const char* mode;
        size_t first;  // bytes of the first answer, 0 for the failure frame
    } cases[] = {{"next twice", 3}, {"next error-and-answer", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        unlink((m_Store + "/refused.bin").c_str());
        Control(c.mode);
        EXPECT_EQ(Ipmi(), c.first);
        usleep(100000);
        Control("status 2 5");
        EXPECT_FALSE(Write("refused.bin"));
        EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
        EXPECT_FALSE(Write("refused.bin"));
        EXPECT_EQ(m_Jtx.GetLastErrorCode(), 5);
        EXPECT_FALSE(Stored("refused.bin"));
        EXPECT_TRUE(Write("stored.bin"));
        EXPECT_EQ(Ipmi(), 3u);
    }
}

// True from a connect means requests can be sent: a channel closed after a
// transport failure is opened again, or the connect fails with the reason.
TEST_F(AgentFault, ConnectOpensAClosedChannelAgain)
{
    Control("next hangup");
    EXPECT_EQ(Ipmi(), 0u);
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 249);
    Control("refuse-json 0");
    EXPECT_FALSE(m_Jtx.Connect("flobmxs5", nullptr));
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 247);
    Control("accept-json");
    const int before = Setups();
    ASSERT_TRUE(m_Jtx.Connect("flobmxs5", nullptr));
    EXPECT_EQ(Setups(), before + 1);
    EXPECT_EQ(Tkmp(kEchoRequest), kEchoAnswer);
    m_Jtx.Disconnect();
}

TEST(AgentLibrary, PermissionDeniedKeepsTheTypeAndNoConnection)
{
    FakeOrvd orvd({"--root-only-probe"});
    // The unprivileged child loads a copy in the sandbox's own /tmp: the build
    // tree may lie below a folder that only root can enter.
    zqtest::TempDir dir("agentlib");
    const std::string sLibrary = dir / "libjtx_api.so";
    std::error_code ec;
    std::filesystem::copy_file(JTX_LIBRARY, sLibrary, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sLibrary.c_str(), 0755), 0);
    const int rc = zqtest::InChild(
        [&sLibrary] {
            jtxtest::JtxLibrary jtx;
            if (!jtx.Open(sLibrary.c_str()))
                return 10;
            if (jtx.Detect() != -1)
                return 11;
            if (jtx.GetLastErrorCode() != 13 || strcmp(jtx.GetLastErrorMessage(), "Permission denied") != 0)
                return 12;
            if (jtx.GetConnectionType() != 2)
                return 13;
            unsigned char buf[8];
            const unsigned char req[] = {0x18, 0x01};
            if (jtx.IpmiRequest(req, 2, buf, sizeof buf, 0) != 0 || jtx.GetLastErrorCode() != 242)
                return 14;
            char text[8];
            if (jtx.TkmpRequest("{}", 2, text, sizeof text, 0) != 0 || jtx.GetLastErrorCode() != 255)
                return 15;
            return 0;
        },
        65534);
    EXPECT_EQ(rc, 0);
}

// Installed but never started: after the 30 one-second checks the driver
// node wins. Run with the seconds shortened tenfold.
TEST(AgentLibrary, InstalledButNotRunningFallsBackToTheDriverNode)
{
    if (!agenttest::InWarpedRun("AgentLibrary.InstalledButNotRunningFallsBackToTheDriverNode", 10))
        return;
    std::ofstream("/usr/sbin/orvd") << "";
    jtxtest::JtxSim sim;
    jtxtest::MakeDirs("/sys/module/lf_jtx");
    zqtest::WriteFile("/sys/module/lf_jtx/version", "3.1.4");
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    Stopwatch w;
    ASSERT_EQ(jtx.Detect(), 1);
    EXPECT_GE(w.Seconds(), 2.8);
    EXPECT_LT(w.Seconds(), 30);
    EXPECT_EQ(jtx.GetConnectionType(), 3);
}

}  // namespace
