// The delivered shared library, loaded with dlopen only, in a private
// namespace (its trace and log files land on a private /var/log).
#include <stdio.h>
#include <stdlib.h>

#include <set>

#include <gtest/gtest.h>

#include "JtxSimProcess.h"
#include "JtxTestSupport.h"

namespace {

const std::string kOut = "/var/log/lfmagt";

std::set<std::string> DefinedDynamicSymbols(const char* path)
{
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        char type, name[400];
        unsigned long long addr;
        if (sscanf(line, "%llx %c %399s", &addr, &type, name) == 3)
            names.insert(name);
    }
    if (p)
        pclose(p);
    return names;
}

TEST(Library, ExportsExactlyTheInterface)
{
    std::set<std::string> expected = {
        "JTX_Detect",        "JTX_Connect",         "JTX_Disconnect",       "JTX_GetConnectionType",
        "JTX_GetVersion",    "JTX_IpmiRequest",     "JTX_TkmpRequest",      "JTX_ReadFile",
        "JTX_WriteFile",     "JTX_GetLastErrorCode", "JTX_GetLastErrorMessage",
        "JTX_DiagOverrideTkmpInstallCheck", "Debug",
    };
    EXPECT_EQ(DefinedDynamicSymbols(JTX_LIBRARY), expected);
}

TEST(Library, CallsBeforeDetectionAndDetectWithoutController)
{
    jtxtest::MakeDirs(kOut);
    setenv("LF_LOG_DEBUG_LEVEL", "2", 1);
    setenv("TraceFileLimit", "1", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));

    EXPECT_EQ(jtx.GetLastErrorCode(), 0);
    EXPECT_STREQ(jtx.GetLastErrorMessage(), "");
    EXPECT_STREQ(jtx.GetVersion(0), "9.80-10");
    EXPECT_STREQ(jtx.GetVersion(3), "N/A");
    EXPECT_EQ(jtx.GetVersion(4), nullptr);

    unsigned char buf[4];
    const unsigned char req[] = {0x18, 0x01};
    EXPECT_EQ(jtx.IpmiRequest(req, 2, buf, 4, 0), 0u);
    EXPECT_EQ(jtx.GetLastErrorCode(), 242);
    char text[4];
    EXPECT_EQ(jtx.TkmpRequest("{}", 2, text, 4, 0), 0u);
    EXPECT_EQ(jtx.GetLastErrorCode(), 255);
    char* msg = nullptr;
    EXPECT_FALSE(jtx.Connect("t", &msg));
    EXPECT_EQ(jtx.GetLastErrorCode(), 242);

    EXPECT_EQ(jtx.Detect(), 0);
    EXPECT_EQ(jtx.GetLastErrorCode(), 19);
    EXPECT_STREQ(jtx.GetLastErrorMessage(), "JTX not available");
    EXPECT_EQ(jtx.GetConnectionType(), 0);

    std::string ring = jtxtest::ReadAll(kOut + "/log.jtx_api_a");
    EXPECT_NE(ring.find("JTX_API (Connect)   : ## ERROR! JTX function (Connect) called but JTX not detected"),
              std::string::npos);
    EXPECT_NE(ring.find("JTX_API (Detect)    : library version 9.80-10"), std::string::npos);
}

TEST(Library, LoadWithoutTracingStillEmptiesTheLogFile)
{
    jtxtest::MakeDirs(kOut);
    jtxtest::WriteText(kOut + "/log.jtx_api", "old content");
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    EXPECT_EQ(jtxtest::ReadAll(kOut + "/log.jtx_api"), "");
    EXPECT_EQ(jtx.Detect(), 0);
}

TEST(Library, DetectConnectDisconnectOverTheDriverNode)
{
    jtxtest::JtxSim sim;
    jtxtest::MakeDirs("/sys/module/lf_jtx");
    jtxtest::WriteText("/sys/module/lf_jtx/version", "3.1.4");
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    ASSERT_EQ(jtx.Detect(), 1);
    EXPECT_EQ(jtx.GetConnectionType(), 3);
    EXPECT_EQ(jtx.GetLastErrorCode(), 0);
    char* msg = reinterpret_cast<char*>(1);
    ASSERT_TRUE(jtx.Connect("flobmxs5", &msg));
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(jtx.GetLastErrorCode(), 0);
    EXPECT_NE(sim.Control("state").find("connected=1 name=flobmxs5"), std::string::npos);
    EXPECT_STREQ(jtx.GetVersion(2), "N/A");  // requests are not served yet
    EXPECT_STREQ(jtx.GetVersion(3), "lf_jtx");
    EXPECT_STREQ(jtx.GetVersion(1), "3.1.4\n");
    EXPECT_EQ(jtxtest::ReadAll("/var/lock/JtxOccupied.lock"), "flobmxs5#" + std::to_string(getpid()));
    jtx.Disconnect();
    EXPECT_EQ(jtx.GetConnectionType(), 3);
    EXPECT_NE(sim.Control("state").find("connected=0"), std::string::npos);

    std::string words = sim.WordCodes();
    auto t = sim.Transcript();
    EXPECT_EQ(t.front(), "H2B status 0x40A00000");
    EXPECT_EQ(t.back(), "H2B status 0x00000000");
    std::string hex;
    for (const std::string& l : t)
        if (l.compare(0, 4, "H>B ") == 0)
            hex += l.substr(4) + " ";
    EXPECT_EQ(hex, "0x00000002 0x00003C04 0x0007000E 0x0007000E 0x00000012 ");
    EXPECT_EQ(words.compare(0, 12, ">2 <3 >4 <5 "), 0) << words;
    EXPECT_NE(access("/var/lock/JtxOccupied.lock", F_OK), 0);

    // Connected again through the same object.
    ASSERT_TRUE(jtx.Connect("again", &msg));
    jtx.Disconnect();
}

}  // namespace
