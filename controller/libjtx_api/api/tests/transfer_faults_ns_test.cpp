// File transfers through the delivered library against a simulated
// controller that misbehaves on script: no transfer may end with success
// before the controller confirmed every chunk, the close and the whole file.
#include <gtest/gtest.h>

#include "JtxSimProcess.h"
#include "JtxTestSupport.h"

namespace {

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.Valid());
        m_Store = m_Dir.Path() + "/store";
        jtxtest::MakeDirs(m_Store);
        m_Sim.reset(new jtxtest::JtxSim({"--store", m_Store}));
        ASSERT_TRUE(m_Jtx.Open(JTX_LIBRARY));
        ASSERT_EQ(m_Jtx.Detect(), 1);
        char* msg = nullptr;
        ASSERT_TRUE(m_Jtx.Connect("flobmxs5", &msg));
    }
    void TearDown() override { m_Jtx.Disconnect(); }

    // A local file of the size, its bytes depending on the seed.
    std::string Image(const std::string& name, size_t size, int seed)
    {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7 + seed + i / 977);
        zqtest::WriteFile(m_Dir.Path() + "/" + name, data);
        return data;
    }
    std::string Local(const std::string& name) { return m_Dir.Path() + "/" + name; }
    std::string Stored(const std::string& name) { return zqtest::FileText(m_Store + "/" + name); }

    zqtest::TempDir m_Dir{"jtxfault"};
    std::string m_Store;
    std::unique_ptr<jtxtest::JtxSim> m_Sim;
    jtxtest::JtxLibrary m_Jtx;
};

// 100,000 bytes go out in seven chunks; the controller refuses the last.
TEST_F(TransferFaults, ErrorOnTheLastChunkIsTheResult)
{
    const std::string data = Image("fw.bin", 100000, 1);
    for (int round = 0; round < 5; ++round) {
        m_Sim->Control("ftrans-write-error 6 0x21");
        EXPECT_FALSE(m_Jtx.WriteFile(Local("fw.bin").c_str(), "fw.bin", 0, 0)) << round;
        EXPECT_EQ(m_Jtx.GetLastErrorCode(), 0x21) << round;
        EXPECT_EQ(Stored("fw.bin").size(), 86016u) << round;
    }
    ASSERT_TRUE(m_Jtx.WriteFile(Local("fw.bin").c_str(), "fw.bin", 0, 0)) << m_Jtx.GetLastErrorCode();
    EXPECT_TRUE(Stored("fw.bin") == data);
    EXPECT_NE(m_Sim->Control("ftrans-state").find("open=0"), std::string::npos);
}

// The controller sends a close answer once more, in front of the next file
// answer: the next transfer's open must not take it for its own.
TEST_F(TransferFaults, LateAnswerThenANewTransfer)
{
    for (int round = 0; round < 6; ++round) {
        const bool failFirst = round % 2 == 1;
        const std::string first = Image("a.bin", 30000, round), second = Image("b.bin", 40000, round + 50);
        if (failFirst)
            m_Sim->Control("ftrans-write-error 2 0x1C");
        m_Sim->Control("ftrans-stale-close");
        EXPECT_EQ(m_Jtx.WriteFile(Local("a.bin").c_str(), "a.bin", 0, 0), !failFirst) << round;
        if (failFirst) {
            EXPECT_EQ(m_Jtx.GetLastErrorCode(), 0x1C) << round;
        }
        ASSERT_TRUE(m_Jtx.WriteFile(Local("b.bin").c_str(), "b.bin", 0, 0)) << round << " " << m_Jtx.GetLastErrorCode();
        EXPECT_TRUE(Stored("b.bin") == second) << round << ": " << Stored("b.bin").size() << " bytes";
        if (!failFirst) {
            EXPECT_TRUE(Stored("a.bin") == first) << round;
        }
    }
}

// A read answer marked last after two of its seven packets.
TEST_F(TransferFaults, EarlyLastMarkFailsTheRead)
{
    const std::string data = Image("fw.bin", 100000, 3);
    ASSERT_TRUE(m_Jtx.WriteFile(Local("fw.bin").c_str(), "fw.bin", 0, 0));
    m_Sim->Control("cut-message 2 last");
    EXPECT_FALSE(m_Jtx.ReadFile("fw.bin", Local("back.bin").c_str(), 0, 0));
    EXPECT_EQ(m_Jtx.GetLastErrorCode(), 231);
    EXPECT_NE(m_Sim->Control("ftrans-state").find("open=0"), std::string::npos);  // closed all the same
    ASSERT_TRUE(m_Jtx.ReadFile("fw.bin", Local("back.bin").c_str(), 0, 0)) << m_Jtx.GetLastErrorCode();
    EXPECT_TRUE(zqtest::FileText(Local("back.bin")) == data);
}

// A controller that takes each packet 300 us after its announcement and
// acknowledges 50 us later: the library never writes past what it was told.
TEST_F(TransferFaults, SlowControllerIsNeverOverrun)
{
    m_Sim->Control("consume-latency-us 300");
    m_Sim->Control("ack-delay-us 50");
    const std::string data = Image("fw.bin", 3 << 20, 5);
    ASSERT_TRUE(m_Jtx.WriteFile(Local("fw.bin").c_str(), "fw.bin", 0, 0)) << m_Jtx.GetLastErrorCode();
    ASSERT_TRUE(m_Jtx.ReadFile("fw.bin", Local("back.bin").c_str(), 0, 0)) << m_Jtx.GetLastErrorCode();
    EXPECT_TRUE(Stored("fw.bin") == data);
    EXPECT_TRUE(zqtest::FileText(Local("back.bin")) == data);
    EXPECT_EQ(m_Sim->Control("overruns"), "ok 0");
}

}  // namespace
