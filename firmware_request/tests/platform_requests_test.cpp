// System lock, the permission-data challenge, wake on RTC and zero watt against the
// simulated firmware.
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;

// GoogleTest takes ownership of the environment; the pointer is kept for the path of the trace
// file that Trace() hands on.
zqtest::TraceToTempFile* const s_pPlatformRequestsTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;
using fwrequesttest::At64;

// Gives each test its own simulated firmware and a prepared client. Tests drive tyxo, then read
// from sim what was sent; offsets into that data count from the start of the request, whose own
// head takes 38 bytes.
class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        // Drops what Prepare sent, so that request indexes in the tests start at the test's own
        // first call.
        sim.Clear();
    }
    // Runs even when an ASSERT has ended the test early, so a session left open is still closed.
    void TearDown() override { tyxo.Exit(); }
    zqtest::TraceSince Trace() const { return zqtest::TraceSince(s_pPlatformRequestsTrace->TraceFile()); }

    // Declared before tyxo so that it is built first and destroyed last; the client then has its
    // simulator for its whole life.
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(Platform, SystemLockReportAsTheModulesReadIt)
{
    sim.Set("systemlock.activated 1");
    ASSERT_TRUE(tyxo.CheckServiceAvailable(4));
    ASSERT_EQ(1u, tyxo.EnterSystemLock(tyxo.ResponseBufferSizeGet()));
    EXPECT_EQ(4, tyxo.m.usServiceCategory);
    EXPECT_EQ(4096u, tyxo.ResponseBufferSizeGet());
    uint8_t ucVersion = 0;
    bool fInstalled = false, fActivated = false;
    EXPECT_EQ(1u, tyxo.GetSystemlockStatus(ucVersion, fInstalled, fActivated));
    EXPECT_EQ(2, ucVersion);
    EXPECT_TRUE(fInstalled);
    EXPECT_TRUE(fActivated);
    // Success is 0 here, while EnterSystemLock and GetSystemlockStatus report it as 1.
    EXPECT_EQ(0u, tyxo.ExitSystemLock());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    const auto req = sim.Requests();
    ASSERT_EQ(4u, req.size());
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(46u, req[i].ulLength);
        EXPECT_EQ(1, At16(req[i].data, 10));
        EXPECT_EQ(1, At16(req[i].data, 32));
    }
    EXPECT_EQ(3, req[2].Function());

    sim.Inject(4, 1, 1, "status=2 error=0x0301");
    // The firmware's error code comes back as the return value and stays in usLastErrorCode. The
    // category must remain 0, or later calls would take the session for open.
    EXPECT_EQ(0x0301u, tyxo.EnterSystemLock(0));
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    EXPECT_EQ(0x0301, tyxo.m.usLastErrorCode);
}

// The simulator's default key for the permission data.
const uint8_t s_aucKey[8] = {0x5a, 0x51, 0x43, 0x48, 0x41, 0x4c, 0x4c, 0x47};

TEST_F(Platform, ChallengeOpensASettingsSession)
{
    uint8_t aucCid[8] = {0xC1, 0xD2, 0xE3, 0xF4, 0x15, 0x26, 0x37, 0x48};
    const zqtest::TraceSince trace = Trace();
    TYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER rnd;
    ASSERT_EQ(1, tyxo.GetEncryptedRndNumber(aucCid, 8, &rnd));
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    // The handle ties the answer to its challenge, so CheckPermissionData must get the one from
    // the same GetEncryptedRndNumber call.
    const uint32_t ulHandle = rnd.head.ulTransactionHandle;
    ASSERT_NE(0u, ulHandle);

    // 24 is an accepted length, as 8 is, so this gets past the argument check and is refused by
    // the firmware with 0x0300.
    uint8_t aucWrong[24] = {0};
    EXPECT_EQ(0x0300, tyxo.CheckPermissionData(aucWrong, 24, ulHandle, 512));
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    ASSERT_EQ(1, tyxo.GetEncryptedRndNumber(aucCid, 8, &rnd));
    uint8_t aucPermission[8];
    // aucData starts at byte 38 of the answer, so index 286 - 38 = 248 is answer byte 286. The
    // simulator expects the eight bytes there XORed with its key.
    for (int i = 0; i < 8; ++i)
        aucPermission[i] = static_cast<uint8_t>(rnd.aucData[286 - 38 + i] ^ s_aucKey[i]);
    EXPECT_EQ(1, tyxo.CheckPermissionData(aucPermission, 8, rnd.head.ulTransactionHandle, 512));
    // An accepted answer opens category 2 with the buffer size passed in, here 512; the challenge
    // alone left the category at 0.
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    EXPECT_EQ(512u, tyxo.ResponseBufferSizeGet());
    EXPECT_TRUE(tyxo.Exit());

    const auto req = sim.Requests();
    // Two challenges, two answers and the closing request. Index 3 is therefore the accepted
    // answer.
    ASSERT_EQ(5u, req.size());
    EXPECT_EQ(1054u, req[0].ulLength);
    EXPECT_EQ(3, At16(req[0].data, 10));
    EXPECT_EQ(0x27, req[0].data.at(38));
    EXPECT_EQ(8, At16(req[0].data, 39));
    EXPECT_EQ(Bytes(aucCid, aucCid + 8), Bytes(req[0].data.begin() + 286, req[0].data.begin() + 294));
    EXPECT_EQ(4, At16(req[3].data, 10));
    // Neither the card id nor the permission data reach the trace.
    const std::string sTrace = trace.Text();
    // Proves that the request was traced at all; without it the two searches for absent bytes
    // would also pass on an empty trace.
    EXPECT_NE(std::string::npos, sTrace.find("TYXO Request (Check permission data)"));
    EXPECT_EQ(std::string::npos, sTrace.find(zqtest::DumpHex(std::string(aucCid, aucCid + 4))));
    EXPECT_EQ(std::string::npos, sTrace.find(zqtest::DumpHex(std::string(aucPermission, aucPermission + 4))));
}

TEST_F(Platform, ChallengeArgumentsAndFakedCodes)
{
    uint8_t auc[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bad arguments give -2 before anything is sent: an id length other than 8, a null pointer, a
    // handle of 0, or 16 bytes of permission data.
    EXPECT_EQ(-2, tyxo.GetEncryptedRndNumber(auc, 7, nullptr));
    EXPECT_EQ(-2, tyxo.GetEncryptedRndNumber(nullptr, 8, nullptr));
    EXPECT_EQ(-2, tyxo.CheckPermissionData(auc, 24, 0, 0));
    EXPECT_EQ(-2, tyxo.CheckPermissionData(auc, 16, 5, 0));
    EXPECT_EQ(-2, tyxo.CheckPermissionData(nullptr, 8, 5, 0));
    EXPECT_TRUE(sim.Requests().empty());

    sim.Set("challenge.nohandle 1");
    EXPECT_EQ(0x0103, tyxo.GetEncryptedRndNumber(auc, 8, nullptr));
    // A failed status with error code 0 must not come back as 0; the call gives 0x0300 in its
    // place. A failing ioctl, as injected next, gives -1.
    sim.Inject(2, 1, 1, "status=2 error=0");
    EXPECT_EQ(0x0300, tyxo.CheckPermissionData(auc, 8, 5, 0));
    sim.Inject(2, 1, 1, "errno=5");
    EXPECT_EQ(-1, tyxo.CheckPermissionData(auc, 8, 5, 0));
}

TEST_F(Platform, WakeOnRtcByStructureVersion)
{
    TYXO_WAKE_ON_RTC_SET set = {{1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(-1, tyxo.WakeupOnRtcSet(1, &set));  // no 0x8001 session
    ASSERT_TRUE(tyxo.Enter(0x8001, 0));
    EXPECT_EQ(-1, tyxo.WakeupOnRtcSet(1, nullptr));
    EXPECT_EQ(1, tyxo.WakeupOnRtcSet(1, &set));
    TYXO_WAKE_ON_RTC_GET get;
    EXPECT_EQ(1, tyxo.WakupOnRtcGet(1, &get));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 1, 0}), Bytes(get.abData, get.abData + 10));
    // An unknown structure version is left to the firmware to refuse: the request does go out,
    // with the 2 at offset 32, and 0x0101 comes back.
    EXPECT_EQ(0x0101, tyxo.WakupOnRtcGet(2, &get));
    EXPECT_EQ(0x0101, tyxo.WakeupOnRtcSet(2, &set));

    const auto req = sim.Requests();
    // Index 0 is the opening of the session and index 1 the accepted set, so the two calls that
    // returned -1 sent nothing.
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(46u, req[1].ulLength);
    EXPECT_EQ(6, req[1].Function());
    EXPECT_EQ(Bytes(set.abData, set.abData + 8), Bytes(req[1].data.begin() + 38, req[1].data.begin() + 46));
    EXPECT_EQ(38u, req[2].ulLength);
    EXPECT_EQ(2, At16(req[3].data, 32));
}

// Takes plain numbers, not BCD, and narrows them to bytes without a range check.
tagTyxoZeroWattInterval Interval(uint16_t usControl, int h1, int m1, int s1, int h2, int m2, int s2)
{
    tagTyxoZeroWattInterval iv;
    iv.Control = usControl;
    iv.StartHour = static_cast<uint8_t>(h1);
    iv.StartMinute = static_cast<uint8_t>(m1);
    iv.StartSecond = static_cast<uint8_t>(s1);
    iv.StopHour = static_cast<uint8_t>(h2);
    iv.StopMinute = static_cast<uint8_t>(m2);
    iv.StopSecond = static_cast<uint8_t>(s2);
    return iv;
}

TEST_F(Platform, ZeroWattIntervalsReadBackAsSet)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8207, 4096));
    TYXO_ZEROWATT_DEVICE_INFO info;
    ASSERT_TRUE(tyxo.GetZeroWattDeviceInfo(&info));
    EXPECT_EQ(0x1234, info.usSystemID);
    EXPECT_EQ(0x5678, info.usDeviceID);

    CZeroWattIntervalsVector set = {Interval(1, 8, 30, 0, 17, 45, 10), Interval(2, 23, 59, 59, 0, 0, 1)};
    TYXO_ZEROWATT_COMMON common;
    sim.Clear();
    ASSERT_TRUE(tyxo.SetZeroWattManageabilityIntervals(&common, 0x05, set));
    EXPECT_EQ(1, common.hdr.usErrorCode);
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    const Bytes& r = req[0].data;
    // The block is a 5-byte head plus 8 bytes for each interval: 5 + 2 * 8 = 21. It starts at 46,
    // after this 8-byte size.
    EXPECT_EQ(21u, At64(r, 38));  // the block's size, so that the driver passes it
    EXPECT_EQ(1, r.at(46));
    EXPECT_EQ(21, r.at(48));
    EXPECT_EQ(0x05, r.at(49));
    EXPECT_EQ(2, r.at(50));
    // Times travel as BCD with seconds first: 8:30:00 becomes 00 30 08 and 17:45:10 becomes 10 45
    // 17, after the control word 01 00.
    EXPECT_EQ(zqtest::FromHex("0100003008104517"), Bytes(r.begin() + 51, r.begin() + 59));
    // The block's bytes, 46 to 66, must add up to 0 modulo 256.
    uint8_t ucSum = 0;
    for (size_t i = 46; i < 46 + 21; ++i)
        ucSum = static_cast<uint8_t>(ucSum + r.at(i));
    EXPECT_EQ(0, ucSum);

    CZeroWattIntervalsVector back;
    TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS head;
    ASSERT_TRUE(tyxo.GetZeroWattManageabilityIntervals(&head, back));
    ASSERT_EQ(2u, back.size());
    // Comparing whole structures shows that the BCD form is turned back into plain numbers on
    // reading.
    EXPECT_EQ(0, memcmp(&set[0], &back[0], sizeof(back[0])));
    EXPECT_EQ(0, memcmp(&set[1], &back[1], sizeof(back[1])));
    EXPECT_EQ(2, head.block.ucCount);
}

TEST_F(Platform, ZeroWattSmallBufferIsRetriedOnceAndTooManyIntervalsRefused)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8207, 0));
    CZeroWattIntervalsVector set;
    // Start and stop hours reach 19 and 20, so the values stay valid times.
    for (int i = 0; i < 20; ++i)
        set.push_back(Interval(static_cast<uint16_t>(i), i, i, i, i + 1, 0, 0));
    ASSERT_TRUE(tyxo.SetZeroWattManageabilityIntervals(nullptr, 0, set));
    sim.Clear();
    const zqtest::TraceSince trace = Trace();
    CZeroWattIntervalsVector back;
    ASSERT_TRUE(tyxo.GetZeroWattManageabilityIntervals(nullptr, back));
    EXPECT_EQ(20u, back.size());
    EXPECT_TRUE(trace.Has("Number of Intervals=20"));
    const auto log = sim.Log();
    ASSERT_EQ(4u, log.size());
    // The first try has room for 10 intervals, 46 + 5 + 10 * 8 = 131; the second is sized for the
    // 20 reported, 46 + 5 + 20 * 8 = 211.
    EXPECT_EQ(131u, log[1].ulLength);
    EXPECT_EQ(211u, log[3].ulLength);

    // The block's size is sent in one byte. 31 intervals need 5 + 31 * 8 = 253 and fit; 32 need
    // 261, so the call refuses before sending.
    set.resize(32, set[0]);
    sim.Clear();
    EXPECT_FALSE(tyxo.SetZeroWattManageabilityIntervals(nullptr, 0, set));
    EXPECT_TRUE(sim.Requests().empty());
    set.resize(31);
    EXPECT_TRUE(tyxo.SetZeroWattManageabilityIntervals(nullptr, 0, set));
    ASSERT_TRUE(tyxo.GetZeroWattManageabilityIntervals(nullptr, back));
    EXPECT_EQ(31u, back.size());
}

// The stored block is 13 bytes long: a 5-byte head whose count is 0xC8 = 200, then 8 bytes, which
// is one interval. The result must follow the bytes that arrived, not the count.
TEST_F(Platform, ZeroWattAnswerWithMoreIntervalsThanArrived)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8207, 4096));
    // A block whose count passes what the answer holds: only whole intervals that arrived count.
    ASSERT_TRUE(zqtest::WriteFile(sim.StateDir() + "/zerowatt_intervals.bin", zqtest::FromHex("01000D00C8"
                                                                                              "0100003008104517")));
    CZeroWattIntervalsVector back;
    ASSERT_TRUE(tyxo.GetZeroWattManageabilityIntervals(nullptr, back));
    EXPECT_EQ(1u, back.size());
}

}  // namespace
