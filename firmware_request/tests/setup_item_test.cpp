// Setup items and BIOS defaults against the simulated settings store: the plain
// requests, the extended ones with their structure-version walk, and the narrowing.
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using TYXO_SettingsAPI::SetupItemDescriptor;
using zqtest::Bytes;

// gtest owns the environment. The tests use the pointer to find the trace file, and nothing here
// may delete it.
zqtest::TraceToTempFile* const s_pSetupItemTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;

class SetupItems : public ::testing::Test {
protected:
    // This fixture sets no setup password, so an empty text opens the session with rights 3. Clear
    // then drops the entry from the log and leaves the session open.
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        char szPassword[] = "";
        ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(3, szPassword));
        sim.Clear();
    }
    void TearDown() override { tyxo.Exit(); }
    // Reads the simulated store directly, past the class under test, so a write is not checked
    // through the same code that made it.
    std::string Stored(const std::string& sKey) { return sim.ControlText("get " + sKey); }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(SetupItems, ExtendedGetWalksDownToTheVersionTheFirmwareKnows)
{
    sim.Set("setup.maxversion 1");
    sim.Clear();
    // The version goes in as the highest one to try and comes back as the one that answered.
    uint16_t usVersion = 4;
    SetupItemDescriptor descr;
    std::vector<uint8_t> value, possible;
    ASSERT_EQ(1u, tyxo.GetBIOSSetupItemEx(1, usVersion, 1, descr, value, possible));
    EXPECT_EQ(1, usVersion);
    EXPECT_EQ(1, descr.StructureVersion());
    EXPECT_EQ(Bytes({2, 0}), value);  // the current value
    EXPECT_EQ(8u, possible.size());
    auto req = sim.Requests();
    // Three requests, for versions 4, 3 and 1. Version 2 is left out, because the extended calls
    // don't accept it. The version-1 request is one byte shorter, 40 instead of 41.
    ASSERT_EQ(3u, req.size());
    EXPECT_EQ(4, At16(req[0].data, 32));
    EXPECT_EQ(41u, req[0].ulLength);
    EXPECT_EQ(3, At16(req[1].data, 32));
    EXPECT_EQ(1, At16(req[2].data, 32));
    EXPECT_EQ(40u, req[2].ulLength);

    usVersion = 1;
    ASSERT_EQ(1u, tyxo.GetBIOSSetupItemEx(1, usVersion, 2, descr, value, possible));
    EXPECT_EQ(Bytes({1, 0}), value);  // the default value

    usVersion = 4;
    zqtest::TraceSince trace(s_pSetupItemTrace->TraceFile());
    // The third argument picks the value to read, and 3 can't be asked for in version 1. The walk
    // therefore ends at version 3 with the firmware's error, and usVersion stays at 3.
    EXPECT_EQ(0x101u, tyxo.GetBIOSSetupItemEx(1, usVersion, 3, descr, value, possible));
    EXPECT_EQ(3, usVersion);
    EXPECT_TRUE(trace.Has("BIOS generated error."));
}

TEST_F(SetupItems, VersionFourAnswersAndNarrowedWrites)
{
    uint16_t usVersion = 4;
    SetupItemDescriptor descr;
    std::vector<uint8_t> value, possible;
    ASSERT_EQ(1u, tyxo.GetBIOSSetupItemEx(2, usVersion, 1, descr, value, possible));
    EXPECT_EQ(4, usVersion);
    EXPECT_EQ(4, descr.StructureVersion());
    EXPECT_EQ(SetupItemDescriptor::ITEM_QWORD, descr.getItemType());
    EXPECT_EQ(100u, descr.GetValidityAreaMax());
    // Version 4 delivers the number as 8 bytes, low byte first.
    EXPECT_EQ(Bytes({10, 0, 0, 0, 0, 0, 0, 0}), value);

    const std::vector<uint8_t> v42 = {42, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(0u, tyxo.SetBIOSSetupItemEx(2, 4, 1, descr, v42));
    // Eight bytes were handed over, but the item is stored as two.
    EXPECT_EQ("2a00", Stored("item.2.current"));

    // A version-1 descriptor (from a firmware that knows version 1 only) narrows the u64.
    sim.Set("setup.maxversion 1");
    // The upper limit is raised to 65535 so that the narrowed value below, 0x2345 or 9029, is
    // within range.
    sim.Set("item.2 2 12 0 3 0 65535");
    usVersion = 4;
    ASSERT_EQ(1u, tyxo.GetBIOSSetupItemEx(2, usVersion, 1, descr, value, possible));
    EXPECT_EQ(1, descr.StructureVersion());
    const std::vector<uint8_t> v0x12345 = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0};
    sim.Clear();
    ASSERT_EQ(0u, tyxo.SetBIOSSetupItemEx(2, 4, 1, descr, v0x12345));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(46u, req[0].ulLength);
    // This request carries its whole length, 46, at offset 30, while the request for the defaults
    // properties further down carries 38 - 30 = 8 there.
    EXPECT_EQ(46, At16(req[0].data, 30));
    // The version-1 descriptor leaves room for 16 bits, so the low half of 0x12345 goes out and
    // the upper bits are dropped without an error.
    EXPECT_EQ(0x2345, At16(req[0].data, 44));
    EXPECT_EQ(0x0004, At16(req[0].data, 40));  // policy 12 of the descriptor, lowest bit
    EXPECT_EQ(124u, tyxo.SetBIOSSetupItemEx(2, 4, 2, descr, v0x12345));
}

TEST_F(SetupItems, ArgumentsRefusedBeforeAnyRequest)
{
    uint16_t usVersion = 2;
    SetupItemDescriptor descr;
    std::vector<uint8_t> value, possible;
    // Version 2 is refused as a version, with 0x101. The calls below have a valid version and fail
    // with 0x10A for the value they ask for: 0 and 5 are out of range, and 3 doesn't exist in
    // version 1.
    EXPECT_EQ(0x101u, tyxo.GetBIOSSetupItemEx(1, usVersion, 1, descr, value, possible));
    usVersion = 3;
    EXPECT_EQ(0x10Au, tyxo.GetBIOSSetupItemEx(1, usVersion, 0, descr, value, possible));
    EXPECT_EQ(0x10Au, tyxo.GetBIOSSetupItemEx(1, usVersion, 5, descr, value, possible));
    usVersion = 1;
    EXPECT_EQ(0x10Au, tyxo.GetBIOSSetupItemEx(1, usVersion, 3, descr, value, possible));
    EXPECT_EQ(0x101u, tyxo.SetBIOSSetupItemEx(1, 2, 1, 1, value));
    EXPECT_EQ(0x10Au, tyxo.SetBIOSSetupItemEx(1, 3, 0, 1, value));
    EXPECT_TRUE(sim.Requests().empty());

    // A second object that is prepared but has not entered the setup. The session open in the
    // fixture's object doesn't help it, and the call ends before a request.
    CCAcTyxo fresh;
    ASSERT_TRUE(fresh.Prepare());
    sim.Clear();
    EXPECT_EQ(0x7FFF0000u, fresh.GetBIOSSetupItemEx(1, usVersion, 1, descr, value, possible));
    EXPECT_TRUE(sim.Requests().empty());

    // Back on the open session: an answer cut to 49 bytes is too short for the item and gives
    // 0x102 instead of partly filled results.
    sim.Inject(2, 3, 1, "produced=49");
    EXPECT_EQ(0x102u, tyxo.GetBIOSSetupItemEx(1, usVersion, 1, descr, value, possible));
}

TEST_F(SetupItems, PlainRequestsAndTheVersionOneRetry)
{
    uint16_t usDefault = 0, usCurrent = 0;
    std::vector<uint16_t> possible;
    TYXO_BIOS_SETUP_ITEM_DESCR descr;
    ASSERT_EQ(0u, tyxo.GetBIOSSetupItemEnum(1, 1, usDefault, usCurrent, possible, &descr));
    EXPECT_EQ(1, usDefault);
    EXPECT_EQ(2, usCurrent);
    EXPECT_EQ(std::vector<uint16_t>({0, 1, 2, 3}), possible);
    // Item 2 holds a number, so the call for selections refuses it with 1.
    EXPECT_EQ(1u, tyxo.GetBIOSSetupItemEnum(2, 1, usDefault, usCurrent, possible, &descr));

    sim.Set("setup.maxversion 1");
    sim.Clear();
    uint16_t us = 3;
    ASSERT_EQ(0u, tyxo.SetBIOSSetupItemEnum(1, 1, 0x000C, us));
    EXPECT_EQ("0300", Stored("item.1.current"));
    const auto req = sim.Requests();
    // The plain write starts with version 2. When the firmware refuses that, it is repeated once
    // as version 1, which is a byte shorter, 46 instead of 47.
    ASSERT_EQ(2u, req.size());
    EXPECT_EQ(2, At16(req[0].data, 32));
    EXPECT_EQ(47u, req[0].ulLength);
    EXPECT_EQ(1, At16(req[1].data, 32));
    EXPECT_EQ(46u, req[1].ulLength);
    // The policy goes out as given, with both bits. The extended write above sends just the lowest
    // bit, 0x0004.
    EXPECT_EQ(0x000C, At16(req[1].data, 40));

    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    sim.Clear();
    ASSERT_EQ(0u, tyxo.GetBIOSDefaultsProperties(properties, policy, 0));
    EXPECT_EQ(4, policy);
    ASSERT_EQ(0u, tyxo.GetBIOSDefaultsProperties(properties, policy, 3));
    ASSERT_EQ(0u, tyxo.SetBIOSDefaults(1));
    EXPECT_EQ("0100", Stored("item.1.current"));
    const auto d = sim.Requests();
    ASSERT_EQ(3u, d.size());
    // The number 0 gives the short request without a number field. The number 3 makes it 2 bytes
    // longer and stands at offset 38.
    EXPECT_EQ(38u, d[0].ulLength);
    EXPECT_EQ(8, At16(d[0].data, 30));
    EXPECT_EQ(40u, d[1].ulLength);
    EXPECT_EQ(3, At16(d[1].data, 38));

    // After the exit the read fails with 1 and sends nothing. TearDown calls Exit once more on the
    // closed session and ignores the result.
    ASSERT_TRUE(tyxo.Exit());
    sim.Clear();
    EXPECT_EQ(1u, tyxo.GetBIOSSetupItem(1, 1, &descr, nullptr, 0));
    EXPECT_TRUE(sim.Requests().empty());
}

}  // namespace
