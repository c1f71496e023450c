// The hardware object against the simulated firmware behind /dev/vahtyxo.
#include <gtest/gtest.h>

#include <string>

#include "CHardware.h"
#include "CProfile.h"
#include "CSystemData.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pFirmwareTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Logo access through a prepared firmware interface, without the hardware object's full
// Initialize.
class HardwareLogo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_hw.m_tyxo.Prepare()); }
    void TearDown() override
    {
        // The keys are static and outlive the fixture. Without this reset, the key loaded by one
        // test would make the following ones fail.
        CSystemDataKeys::Set(CSystemDataKeys::DEFAULT_GENERAL, CSystemDataKeys::DEFAULT_SYSTEM_INFO);
    }

    zqtest::FwSim m_sim;
    CHardware m_hw;
};

TEST_F(HardwareLogo, UserLogoWrittenAndReadBack)
{
    zqtest::Bytes logo(3000);
    for (size_t i = 0; i < logo.size(); ++i) {
        // Cut to eight bits this runs 1, 14, 27 and so on and repeats only after 256 bytes, so
        // shifted or swapped data shows up.
        logo[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    ASSERT_TRUE(m_hw.SetUserLogoImage(logo.data(), static_cast<uint32_t>(logo.size())));
    uint8_t* p = nullptr;
    uint32_t ulSize = 0;
    ASSERT_TRUE(m_hw.GetUserLogoImage(p, ulSize));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(logo, zqtest::Bytes(p, p + ulSize));
    // The image arrives in a new[] buffer that belongs to the caller.
    delete[] p;
    EXPECT_EQ("category=0x0000 handle=0x00000000", m_sim.ControlText("session")) << "system-data access is closed";
}

TEST_F(HardwareLogo, UserLogoNeedsTheAccessKeyOfTheSettings)
{
    zqtest::TempDir dir;
    // Any key other than the firmware's would do; reading and writing must both be refused and the
    // pointer stay null.
    ASSERT_TRUE(zqtest::WriteFile(dir / "romstride.conf", "[Romstride]\nSysDataGeneralKey=0x12345678\n"));
    CProfile profile((dir / "romstride.conf").c_str());
    CSystemDataKeys::Load(&profile);
    uint8_t* p = nullptr;
    uint32_t ulSize = 0;
    EXPECT_FALSE(m_hw.GetUserLogoImage(p, ulSize));
    EXPECT_EQ(nullptr, p);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(m_hw.SetUserLogoImage(data, sizeof(data)));

    // the trace never shows the key
    const std::string sTrace = zqtest::FileText(static_cast<zqtest::TraceToTempFile*>(s_pFirmwareTrace)->TraceFile());
    // Searched without the 0x prefix, so the key is found however it is introduced.
    EXPECT_EQ(std::string::npos, sTrace.find("12345678"));
}

TEST_F(HardwareLogo, UserLogoMissingFromTheFirmware)
{
    // Lists the items the firmware offers, with the logo not among them.
    m_sim.Set("sysdata.items 0x202 0x400");
    uint8_t* p = nullptr;
    uint32_t ulSize = 0;
    EXPECT_FALSE(m_hw.GetUserLogoImage(p, ulSize));
    EXPECT_EQ(nullptr, p);
}

TEST(UserLogo, SizeLimit)
{
    // The limit of 16 MiB is itself allowed; one byte more is not.
    EXPECT_TRUE(CHardware::UserLogoSizeValid(16u * 1024 * 1024));
    EXPECT_FALSE(CHardware::UserLogoSizeValid(16u * 1024 * 1024 + 1));
    // The wrapped sum would be 13, which a check made after the addition would accept.
    EXPECT_FALSE(CHardware::UserLogoSizeValid(0xFFFFFFF0u));  // + 29 would wrap in 32 bits
}

}  // namespace
