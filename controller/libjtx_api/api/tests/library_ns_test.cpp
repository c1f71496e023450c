// The delivered shared library, loaded with dlopen only, in a private
// namespace (its trace and log files land on a private /var/log).
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "IpmiSim.h"
#include "JtxSimProcess.h"
#include "JtxTestSupport.h"

namespace {

const std::string kOut = "/var/log/lfmagt";

// Reads the output of nm, one "address type name" line per symbol, and skips lines that do not
// yield all three fields. If nm fails, its error text shows in the test output and the missing
// names make the comparison fail.
std::set<std::string> DefinedDynamicSymbols(const char* path)
{
    std::set<std::string> names;
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::istringstream out(zqtest::ProgramExec({"nm", "-D", "--defined-only", path}, o).sOutput);
    std::string line;
    while (std::getline(out, line)) {
        char type, name[400];
        unsigned long long addr;
        if (sscanf(line.c_str(), "%llx %c %399s", &addr, &type, name) == 3)
            names.insert(name);
    }
    return names;
}

TEST(Library, ExportsExactlyTheInterface)
{
    std::set<std::string> expected = {
        "JTX_Detect",     "JTX_Connect",          "JTX_Disconnect",          "JTX_GetConnectionType",
        "JTX_GetVersion", "JTX_IpmiRequest",      "JTX_TkmpRequest",         "JTX_ReadFile",
        "JTX_WriteFile",  "JTX_GetLastErrorCode", "JTX_GetLastErrorMessage", "JTX_DiagOverrideTkmpInstallCheck",
        "Debug",
    };
    // Comparing whole sets catches a symbol exported by accident as well as one that is missing.
    EXPECT_EQ(DefinedDynamicSymbols(JTX_LIBRARY), expected);
}

TEST(Library, CallsBeforeDetectionAndDetectWithoutController)
{
    jtxtest::MakeDirs(kOut);
    // Set ahead of Open because the global Debug object is constructed while the library loads.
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

    // No simulator runs in this test, so detection finds neither connection and ends with 19.
    EXPECT_EQ(jtx.Detect(), 0);
    EXPECT_EQ(jtx.GetLastErrorCode(), 19);
    EXPECT_STREQ(jtx.GetLastErrorMessage(), "JTX not available");
    EXPECT_EQ(jtx.GetConnectionType(), 0);

    std::string ring = zqtest::FileText(kOut + "/log.jtx_api_a");
    EXPECT_NE(ring.find("JTX_API (Connect)   : ## ERROR! JTX function (Connect) called but JTX not detected"),
              std::string::npos);
    EXPECT_NE(ring.find("JTX_API (Detect)    : library version 9.80-10"), std::string::npos);
}

TEST(Library, LoadWithoutTracingStillEmptiesTheLogFile)
{
    jtxtest::MakeDirs(kOut);
    zqtest::WriteFile(kOut + "/log.jtx_api", "old content");
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    // Checked before Detect, so it is the loading itself that empties the file.
    EXPECT_EQ(zqtest::FileText(kOut + "/log.jtx_api"), "");
    EXPECT_EQ(jtx.Detect(), 0);
}

TEST(Library, DetectConnectDisconnectOverTheDriverNode)
{
    // The simulator is declared before the library object, so it is there for Detect and is
    // destroyed after that object.
    jtxtest::JtxSim sim;
    jtxtest::MakeDirs("/sys/module/lf_jtx");
    zqtest::WriteFile("/sys/module/lf_jtx/version", "3.1.4");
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
    EXPECT_STREQ(jtx.GetVersion(2), "9.80A");
    EXPECT_STREQ(jtx.GetVersion(3), "lf_jtx");
    // The expected version ends in a newline that the text given to WriteFile above does not have.
    EXPECT_STREQ(jtx.GetVersion(1), "3.1.4\n");
    // While connected, the lock file names its holder as application name, '#' and process id.
    // Disconnect removes it, as checked further down.
    EXPECT_EQ(zqtest::FileText("/var/lock/JtxOccupied.lock"), "flobmxs5#" + std::to_string(getpid()));
    jtx.Disconnect();
    EXPECT_EQ(jtx.GetConnectionType(), 3);
    EXPECT_NE(sim.Control("state").find("connected=0"), std::string::npos);

    std::string words = sim.WordCodes();
    // Fetched after Disconnect, so the first and last entries frame the whole session.
    auto t = sim.Transcript();
    EXPECT_EQ(t.front(), "H2B status 0x40A00000");
    EXPECT_EQ(t.back(), "H2B status 0x00000000");
    std::string hex;
    // Keeps the words sent by the host. Dropping "H>B " and adding a space makes each word 11
    // characters, so the 33 and 22 below are the first three and the last two words.
    for (const std::string& l : t)
        if (l.compare(0, 6, "H>B 0x") == 0)
            hex += l.substr(4) + " ";
    // Initialisation, connection (60 in bits 8-15), interrupts off; the Get Device ID
    // requests are announced (8) and their answers acknowledged (9); at the end
    // interrupts off and disconnect.
    EXPECT_EQ(hex.compare(0, 33, "0x00000002 0x00003C04 0x0007000E "), 0) << hex;
    EXPECT_EQ(hex.substr(hex.size() - 22), "0x0007000E 0x00000012 ") << hex;
    EXPECT_NE(hex.find("0x00000008 "), std::string::npos) << hex;
    // Here each word is cut to its code with its direction: the host's 0x00000002 and 0x00003C04
    // appear as >2 and >4, with the controller's answers 3 and 5 between them.
    EXPECT_EQ(words.compare(0, 12, ">2 <3 >4 <5 "), 0) << words;
    EXPECT_NE(access("/var/lock/JtxOccupied.lock", F_OK), 0);

    // Connected again through the same object.
    ASSERT_TRUE(jtx.Connect("again", &msg));
    jtx.Disconnect();
}

TEST(Library, RequestsAndFilesThroughTheDriverNode)
{
    zqtest::TempDir dir("jtxe2e");
    ASSERT_TRUE(dir.Valid());
    const std::string d = dir.Path();
    jtxtest::MakeDirs(d + "/store");
    // The simulator keeps transferred files in this directory, where the test can compare them
    // directly.
    jtxtest::JtxSim sim({"--store", d + "/store"});
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    ASSERT_EQ(jtx.Detect(), 1);
    char* msg = nullptr;
    ASSERT_TRUE(jtx.Connect("flobmxs5", &msg));

    unsigned char buf[64];
    const unsigned char deviceId[] = {0x18, 0x01};
    ASSERT_EQ(jtx.IpmiRequest(deviceId, 2, buf, sizeof buf, 0), 18u);
    // An answer carries the request's network function plus one in the upper six bits: 0x18 is 6
    // shifted by two, and 7 shifted by two is 0x1C.
    EXPECT_EQ(buf[0], 0x1C);
    EXPECT_EQ(buf[2], 0x00);
    const unsigned char selTime[] = {0x28, 0x48};
    // Seven bytes are two of header, the completion code and a four-byte time. The chassis status
    // below has three data bytes, hence six.
    EXPECT_EQ(jtx.IpmiRequest(selTime, 2, buf, sizeof buf, 5), 7u);
    const unsigned char chassis[] = {0x00, 0x01};
    EXPECT_EQ(jtx.IpmiRequest(chassis, 2, buf, sizeof buf, 5), 6u);
    EXPECT_EQ(buf[3], 0x01);  // power on

    sim.Control("tkmp-answer {\"status\":\"done\"}");
    char text[64];
    // The result is the answer's 17 characters without the NUL that is also stored in the buffer.
    EXPECT_EQ(jtx.TkmpRequest("{\"cmd\":1}", 9, text, sizeof text, 5), 17u);
    EXPECT_STREQ(text, "{\"status\":\"done\"}");
    EXPECT_EQ(sim.Control("tkmp-last"), "ok {\"cmd\":1}");

    // A 32 MiB image there and back.
    const std::string image = d + "/image.bin", back = d + "/back.bin";
    {
        FILE* f = fopen(image.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<unsigned char> block(1 << 20);
        for (int mb = 0; mb < 32; ++mb) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<unsigned char>(i * 31 + mb);
            ASSERT_EQ(fwrite(block.data(), 1, block.size(), f), block.size());
        }
        // Closing flushes the buffered bytes, so the library reads the complete file.
        fclose(f);
    }
    ASSERT_TRUE(jtx.WriteFile(image.c_str(), "image.bin", 0, 0)) << jtx.GetLastErrorCode();
    ASSERT_TRUE(jtx.ReadFile("image.bin", back.c_str(), 0, 0)) << jtx.GetLastErrorCode();
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", image, back}), 0);
    // Comparing the stored copy as well rules out a write error that the read back happens to
    // undo.
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", image, d + "/store/image.bin"}), 0);
    jtx.Disconnect();
}

// IPMI answered by ipmi_sim behind the simulated controller: the library's
// Get Device ID is the one ipmitool reads from the same instance over LAN.
TEST(Library, IpmiRequestsReachIpmiSim)
{
    // Has to be running first, because the simulated controller is given its serial address on
    // start.
    zqtest::IpmiSim bmc;
    ASSERT_TRUE(bmc.Start(zqtest::IpmiSimConfig())) << bmc.Log();
    const std::string serial = bmc.Address() + ":" + std::to_string(bmc.SerialPort());
    jtxtest::JtxSim sim({"--ipmi-serial", serial});
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    ASSERT_EQ(jtx.Detect(), 1);
    char* msg = nullptr;
    ASSERT_TRUE(jtx.Connect("flobmxs5", &msg));
    unsigned char buf[64];
    const unsigned char deviceId[] = {0x18, 0x01};
    const size_t n = jtx.IpmiRequest(deviceId, 2, buf, sizeof buf, 5);
    // Two header bytes, the completion code and at least one data byte.
    ASSERT_GE(n, 4u) << jtx.GetLastErrorCode();
    EXPECT_EQ(buf[0], 0x1C);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(buf[2], 0x00);
    std::string ours;
    // Starts behind the completion code, since ipmitool prints the data bytes only. Each byte
    // takes a space and two digits, which with the NUL fills b exactly.
    for (size_t i = 3; i < n; ++i) {
        char b[4];
        snprintf(b, sizeof b, " %02x", buf[i]);
        ours += b;
    }
    // ipmitool takes the network function unshifted, so its 0x06 is the same as the 0x18 sent
    // above.
    const zqtest::ProgramResult r = zqtest::RunProgram(
        {"ipmitool", "-I", "lan", "-H", bmc.Address(), "-U", "vorpe", "-P", "vorpe", "raw", "0x06", "0x01"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::string theirs;
    // ipmitool breaks long output into lines; without the breaks and trailing spaces both texts
    // have the same form.
    for (char c : r.sOutput)
        if (c != '\n' && c != '\r')
            theirs += c;
    while (!theirs.empty() && theirs.back() == ' ')
        theirs.pop_back();
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.substr(0, 12), " 00 03 09 08");  // device id, revision, firmware 9.08 of the set-up
    // A command ipmi_sim does not know comes back with its completion code.
    const unsigned char unknown[] = {0x2C, 0x77};
    // A refused command is still a delivered answer: the call returns its three bytes, and the
    // caller has to look at the completion code in buf[2].
    ASSERT_EQ(jtx.IpmiRequest(unknown, 2, buf, sizeof buf, 5), 3u);
    EXPECT_NE(buf[2], 0x00);
    jtx.Disconnect();
}

}  // namespace
