// End to end through the preloaded shim: the reference pump drives the
// transfer-driver device against jtx_simd.
#include <stdio.h>

#include <gtest/gtest.h>

#include "JtxSimProcess.h"
#include "ZqProgram.h"

namespace {

TEST(Pump, ConnectsAndMovesPacketsBothWaysWithRingWrap)
{
    // Rings of 4096 bytes are far smaller than the 200000 bytes sent, so the offsets must wrap
    // many times.
    jtxtest::JtxSim sim({"--rings", "0x1000", "0x1000"});
    const zqtest::ProgramResult run = zqtest::RunProgram({JTX_PUMP, "--echo", "--bytes", "200000", "--payload", "1000"});
    const std::string& out = run.sOutput;
    EXPECT_EQ(run.iExit, 0) << out;
    EXPECT_NE(out.find("bytes=200000"), std::string::npos) << out;
    // Each word code takes three characters with its blank, so the 12 compared below are the first
    // four words in order.
    std::string codes = sim.WordCodes();
    // Initialisation, connection, then data announced and acknowledged.
    EXPECT_EQ(codes.compare(0, 12, ">2 <3 >4 <5 "), 0) << codes;
    EXPECT_NE(codes.find(">8 <9 "), std::string::npos);
    EXPECT_NE(codes.find("<8 "), std::string::npos);
    EXPECT_NE(codes.find(">9 "), std::string::npos);
    auto lines = sim.Transcript();
    int hostPackets = 0, wrapped = 0;
    for (const std::string& l : lines) {
        // The comparison adds 1 for a line that starts with the text; 200000 bytes in payloads of
        // 1000 give the 200 packets expected below.
        hostPackets += l.compare(0, 10, "H>B packet") == 0;
        // A packet can also lie at offset 0 before any wrap, which is why one such line is not
        // enough below.
        wrapped += l.find("B>H packet") == 0 && l.find(" at 0x00000000") != std::string::npos;
    }
    EXPECT_EQ(hostPackets, 200);
    EXPECT_GT(wrapped, 1);  // the controller's ring wrapped
    EXPECT_NE(lines[0].find("H2B status 0x40A00000"), std::string::npos);
    EXPECT_NE(sim.Control("state").find("name=jtx_pump"), std::string::npos);
}

TEST(Pump, Pilot4TrailerAndRingSizes)
{
    for (const char* ring : {"0x10000", "0x20000"}) {
        // A fresh simulator for each ring size, so the transcript read below holds this run alone.
        jtxtest::JtxSim sim({"--chip", "4", "--rings", ring, ring});
        const zqtest::ProgramResult run = zqtest::RunProgram({JTX_PUMP, "--bytes", "4000000"});
        const std::string& out = run.sOutput;
        EXPECT_EQ(run.iExit, 0) << out;
        printf("ring %s: %s", ring, out.c_str());
        for (const std::string& l : sim.Transcript())
            EXPECT_EQ(l.find("bad host packet"), std::string::npos) << l;
    }
}

}  // namespace
