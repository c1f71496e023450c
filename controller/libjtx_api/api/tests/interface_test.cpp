// The JTX_ functions over a scripted agent connection (linked in place of the
// real one) and the real direct connection.
#include <string.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "FakeAgentConnection.h"
#include "JTX_API.h"
#include "JtxErrors.h"

namespace {

// The library keeps its detected object and flags for the whole process, so tests follow on from
// each other. The tests that count created and destroyed objects rely on no object being left over
// from the one before.
class Interface : public ::testing::Test {
protected:
    // Only the script is reset here. An object the library still holds stays alive, and its later
    // destruction is counted in the new script.
    void SetUp() override { g_Agent = FakeAgentScript(); }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void DetectAgent()
    {
        // The script's default of 19 makes detection pass over the agent; 0 makes it the
        // connection in use.
        g_Agent.detectCode = 0;
        ASSERT_EQ(JTX_Detect(), 1);
        ASSERT_EQ(JTX_GetConnectionType(), JTX_CONNECTION_TYPE_TKMP);
    }
};

// Runs first: nothing detected yet.
TEST_F(Interface, A_BeforeDetection)
{
    EXPECT_EQ(JTX_GetLastErrorCode(), 0);
    EXPECT_STREQ(JTX_GetLastErrorMessage(), "");
    EXPECT_STREQ(JTX_GetVersion(0), "9.80-10");
    for (int t : {1, 2, 3})
        EXPECT_STREQ(JTX_GetVersion(t), "N/A");
    EXPECT_EQ(JTX_GetVersion(4), nullptr);
    EXPECT_EQ(JTX_GetVersion(-1), nullptr);
    EXPECT_EQ(JTX_GetConnectionType(), 0);

    // The pointer starts out non-null to prove that a failing Connect overwrites it with null.
    char* msg = reinterpret_cast<char*>(1);
    EXPECT_FALSE(JTX_Connect("app", &msg));
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
    unsigned char buf[8];
    const unsigned char req[] = {0x18, 0x01};
    EXPECT_EQ(JTX_IpmiRequest(req, 2, buf, 8, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
    char text[8];
    EXPECT_EQ(JTX_TkmpRequest("{}", 2, text, 8, 0), 0u);
    // Without a connection object a TKMP request reports 255, where the IPMI and file calls report
    // 242.
    EXPECT_EQ(JTX_GetLastErrorCode(), 255);
    EXPECT_FALSE(JTX_ReadFile("a", "b", 0, 0));
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
    EXPECT_FALSE(JTX_WriteFile("a", "b", 0, 0));
    JTX_Disconnect();
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
    EXPECT_STREQ(JTX_GetLastErrorMessage(), "Error in internal JTX handling");
}

TEST_F(Interface, DetectFallsBackToDirectAndReportsNotAvailable)
{
    // All three agent codes lead to the direct connection, and its 19 is what the caller sees, not
    // the 240 or 5 of the agent.
    for (int agentCode : {19, 240, 5}) {
        g_Agent.detectCode = agentCode;
        EXPECT_EQ(JTX_Detect(), 0) << agentCode;
        EXPECT_EQ(JTX_GetLastErrorCode(), 19);
        EXPECT_STREQ(JTX_GetLastErrorMessage(), "JTX not available");
        EXPECT_EQ(JTX_GetConnectionType(), 0);
        // The counts add up over the rounds, so equality after each one shows that no agent object
        // outlives its failed detection.
        EXPECT_EQ(g_Agent.created, g_Agent.destroyed);
    }
    unsigned char buf[4];
    const unsigned char req[] = {0x18, 0x01};
    EXPECT_EQ(JTX_IpmiRequest(req, 2, buf, 4, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
}

TEST_F(Interface, AgentRefusingAccessKeepsTypeButNoObject)
{
    // Unlike the codes above, 13 ends detection with -1 and no fallback. The type stays TKMP
    // although the object is gone, so a type other than 0 does not mean that requests can be made.
    g_Agent.detectCode = 13;
    EXPECT_EQ(JTX_Detect(), -1);
    EXPECT_EQ(JTX_GetLastErrorCode(), 13);
    EXPECT_EQ(JTX_GetConnectionType(), JTX_CONNECTION_TYPE_TKMP);
    EXPECT_EQ(g_Agent.created, 1);
    EXPECT_EQ(g_Agent.destroyed, 1);
    char text[8];
    EXPECT_EQ(JTX_TkmpRequest("{}", 2, text, 8, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 255);
    EXPECT_FALSE(JTX_WriteFile("a", "b", 0, 0));
    EXPECT_EQ(JTX_GetLastErrorCode(), 242);
}

TEST_F(Interface, DetectTwiceReleasesTheFirstObjectAndAppliesTheOverride)
{
    DetectAgent();
    EXPECT_EQ(g_Agent.diagOverride, 0);
    // The override is kept by the library and handed to the next object that Detect creates.
    JTX_DiagOverrideTkmpInstallCheck(1);
    EXPECT_EQ(g_Agent.diagOverride, 0);  // the existing object is not changed
    EXPECT_EQ(JTX_Detect(), 1);
    EXPECT_EQ(g_Agent.created, 2);
    EXPECT_EQ(g_Agent.destroyed, 1);
    EXPECT_EQ(g_Agent.diagOverride, 1);
    // SetUp does not reach this flag, so it is put back by hand for the tests that follow.
    JTX_DiagOverrideTkmpInstallCheck(0);
}

TEST_F(Interface, ConnectReadsVersionAndDriverInfo)
{
    DetectAgent();
    // An answer of 18 bytes with completion code 0 at index 2. The version is built from indexes
    // 14, 15 and 17: 9, 5 and 'a' give "9.5a".
    std::vector<uint8_t> id(18, 0);
    id[0] = 0x1C;
    id[1] = 0x01;
    id[14] = 9;
    id[15] = 5;
    id[17] = 'a';
    g_Agent.deviceIdResponse = id;
    g_Agent.driverName = "lf_jtx";
    g_Agent.driverVersion = "1.2.3";
    char* msg = reinterpret_cast<char*>(1);
    // A null application name reaches the connection as an empty string, and an empty message
    // comes back as a null pointer.
    EXPECT_TRUE(JTX_Connect(nullptr, &msg));
    EXPECT_EQ(g_Agent.connectName, "");
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(JTX_GetLastErrorCode(), 0);
    EXPECT_STREQ(JTX_GetVersion(2), "9.5a");
    EXPECT_STREQ(JTX_GetVersion(1), "1.2.3");
    EXPECT_STREQ(JTX_GetVersion(3), "lf_jtx");

    // A wrong length or completion code leaves the version; a failing connect
    // reports its code and the message.
    g_Agent.deviceIdResponse.resize(17);
    g_Agent.connectMessage = "busy";
    EXPECT_TRUE(JTX_Connect("flash", &msg));
    // The message is handed out on success too, so a non-null pointer is no sign of failure.
    EXPECT_STREQ(msg, "busy");
    EXPECT_STREQ(JTX_GetVersion(2), "9.5a");
    g_Agent.connectCode = 16;
    EXPECT_FALSE(JTX_Connect("flash", &msg));
    EXPECT_EQ(JTX_GetLastErrorCode(), 16);
    EXPECT_STREQ(JTX_GetLastErrorMessage(), "JTX already connected");
    EXPECT_STREQ(msg, "busy");

    JTX_Disconnect();
    JTX_Disconnect();
    EXPECT_EQ(g_Agent.disconnects, 2);
    EXPECT_EQ(JTX_GetLastErrorCode(), 16);  // disconnect leaves the last error
    EXPECT_EQ(JTX_GetConnectionType(), JTX_CONNECTION_TYPE_TKMP);
}

TEST_F(Interface, IpmiRequestArgumentsAndBufferFit)
{
    DetectAgent();
    g_Agent.ipmiResponse = {0x1C, 0x01, 0x00, 0xAA, 0xBB};
    const unsigned char req[] = {0x18, 0x04, 0x01};
    unsigned char buf[8];

    // The first four rows each spoil one argument and expect 22. The last two try the five-byte
    // answer against a buffer of exactly five, which fits, and of four, which gives 245.
    struct Case {
        const unsigned char* request;
        size_t length;
        unsigned char* response;
        size_t size;
        size_t result;
        int code;
    } cases[] = {
        {nullptr, 3, buf, 8, 0, 22}, {req, 0, buf, 8, 0, 22}, {req, 3, nullptr, 8, 0, 22},
        {req, 3, buf, 0, 0, 22},     {req, 3, buf, 5, 5, 0},  {req, 3, buf, 4, 0, 245},
    };
    for (const Case& c : cases) {
        // The fill value shows which bytes the call wrote, and clearing the recorded request shows
        // whether the connection was reached at all.
        memset(buf, 0xEE, sizeof buf);
        g_Agent.ipmiRequest.clear();
        EXPECT_EQ(JTX_IpmiRequest(c.request, c.length, c.response, c.size, 7), c.result);
        EXPECT_EQ(JTX_GetLastErrorCode(), c.code);
        if (c.code == 22) {
            EXPECT_TRUE(g_Agent.ipmiRequest.empty());
        }
        // An answer that is too long is not copied in part; the buffer keeps its fill.
        if (c.code == 245) {
            EXPECT_EQ(buf[0], 0xEE);
        }
        if (c.code == 0) {
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), g_Agent.ipmiResponse);
            EXPECT_EQ(buf[5], 0xEE);
            EXPECT_EQ(g_Agent.ipmiRequest, std::vector<uint8_t>(req, req + 3));
            EXPECT_EQ(g_Agent.ipmiTimeout, 7u);
        }
    }
    // The script still supplies the five-byte answer here, but a non-zero code makes the result 0
    // even though the buffer is large enough.
    g_Agent.ipmiCode = 240;
    EXPECT_EQ(JTX_IpmiRequest(req, 3, buf, 8, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 240);
    EXPECT_STREQ(JTX_GetLastErrorMessage(), "Request timeout");
}

TEST_F(Interface, TkmpRequestNulRule)
{
    DetectAgent();
    // The terminating NUL must fit as well: a buffer of 8 fails with 245, while 9 succeeds and
    // returns 8, the length without the NUL.
    g_Agent.tkmpAnswer = "{\"ok\":1}";  // 8 characters
    char buf[16];
    memset(buf, 'E', sizeof buf);
    EXPECT_EQ(JTX_TkmpRequest("{\"a\":1}\0ignored", 1, buf, 8, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 245);
    EXPECT_EQ(buf[0], 'E');
    EXPECT_EQ(g_Agent.tkmpRequest, "{\"a\":1}");  // up to the NUL, whatever the length
    EXPECT_EQ(JTX_TkmpRequest("{}", 2, buf, 9, 0), 8u);
    EXPECT_STREQ(buf, "{\"ok\":1}");
    EXPECT_EQ(JTX_GetLastErrorCode(), 0);
    // The length counts only as zero or not zero. Zero is refused with 255, just like a null
    // request.
    EXPECT_EQ(JTX_TkmpRequest("{}", 0, buf, 9, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 255);
    EXPECT_EQ(JTX_TkmpRequest(nullptr, 2, buf, 9, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 255);
    g_Agent.tkmpCode = 253;
    EXPECT_EQ(JTX_TkmpRequest("{}", 2, buf, 9, 0), 0u);
    EXPECT_EQ(JTX_GetLastErrorCode(), 253);
}

TEST_F(Interface, FileCallsPassTypeAsOneByteAndStoreEveryCode)
{
    DetectAgent();
    // 0x107 keeps only its low byte, so the connection sees type 7.
    EXPECT_TRUE(JTX_WriteFile("/tmp/img", "fw.bin", 0x107, 30));
    EXPECT_EQ(g_Agent.fileCall, "write 7 /tmp/img fw.bin 30");
    // The read call takes the controller's name first and the local path second, the reverse of
    // the write call.
    EXPECT_TRUE(JTX_ReadFile("cfg", "/tmp/out", JTX_XFER_FILETYPE_BIOS, 0));
    EXPECT_EQ(g_Agent.fileCall, "read 1 cfg /tmp/out 0");
    // The range goes one past a byte: 256 must arrive as 256 and as a failure, where cutting it to
    // eight bits would turn it into 0 and success.
    for (int code = 0; code <= 256; ++code) {
        g_Agent.fileCode = code;
        EXPECT_EQ(JTX_ReadFile("a", "b", 0, 0), code == 0);
        EXPECT_EQ(JTX_GetLastErrorCode(), code);
        EXPECT_STREQ(JTX_GetLastErrorMessage(), JtxErrorText(code));
    }
    g_Agent.fileCode = 37;
    JTX_ReadFile("a", "b", 0, 0);
    EXPECT_STREQ(JTX_GetLastErrorMessage(), "???");
}

}  // namespace
