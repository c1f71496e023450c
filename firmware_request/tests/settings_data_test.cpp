// The DS_ operations of an open settings session against the simulated settings store.
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using namespace TYXO_SettingsAPI;
using zqtest::Bytes;

// The environment is registered while statics are initialised, before the tests run, and gtest
// takes ownership of it. The pointer kept here is for reaching TraceFile() and must not be
// deleted.
zqtest::TraceToTempFile* const s_pSettingsDataTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;

// The DS_ calls report success as 1, not 0. INVALID is the answer to arguments that fail the
// checks on this side.
const DS_Status_T OK = 1;
const DS_Status_T INVALID = 0x7FFF0005;

class SettingsData : public ::testing::Test {
protected:
    // The password must be in the simulated store before the entry with rights 3 that uses it.
    // Clear then empties the request log, so that the tests count their own requests; what Set
    // stored stays.
    void SetUp() override
    {
        sim.Set("setup.password Setup1");
        ASSERT_TRUE(tyxo.Prepare());
        char szPassword[] = "Setup1";
        ASSERT_EQ(OK, tyxo.DS_EnterWithPassword(3, szPassword));
        sim.Clear();
    }
    // gtest also runs this after a failed ASSERT in SetUp or in the test body, so the session is
    // closed on those paths too.
    void TearDown() override { tyxo.Exit(); }
    std::string Stored(const std::string& sKey) { return sim.ControlText("get " + sKey); }

    // Members are destroyed in reverse order: sim stands first so that tyxo is gone before the
    // firmware it talks to.
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(SettingsData, BootOrderReadChangedAndSeenChanged)
{
    BootDeviceEntry_T entries[8];
    // The count goes in as the room in entries and comes back as the number the firmware has. With
    // room for 2 and 3 stored, 3 comes back, so a caller must not loop up to the returned count
    // without comparing it with its own room.
    uint32_t ulCount = 2;
    StoringPolicy_T policy = 0;
    ASSERT_EQ(OK, tyxo.DS_GetBootOrder(2, &policy, nullptr, &ulCount, entries));
    EXPECT_EQ(3u, ulCount);  // all the firmware has, two of them copied
    EXPECT_EQ(2, policy);
    EXPECT_EQ(2, entries[1].ucDevice);

    // Given out of order on purpose. The request must carry priority 1 with device 9 ahead of
    // priority 2 with device 7.
    BootDeviceEntry_T set[2] = {{2, 7}, {1, 9}};
    sim.Clear();
    ASSERT_EQ(OK, tyxo.DS_SetBootOrder(2, 0x000C, 2, set));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    // 42 bytes stand ahead of the entries, then 2 entries of 2 bytes and the 2-byte terminator
    // FFFF: 42 + 4 + 2 = 48.
    EXPECT_EQ(48u, req[0].ulLength);
    // Of the policy 0x000C, bits 4 and 8, just the lowest set bit goes out.
    EXPECT_EQ(4, At16(req[0].data, 40));
    EXPECT_EQ(zqtest::FromHex("01090207FFFF"), Bytes(req[0].data.begin() + 42, req[0].data.end()));
    // The terminator belongs to the request and is not stored.
    EXPECT_EQ("01090207", Stored("boot.2"));
    ulCount = 8;
    ASSERT_EQ(OK, tyxo.DS_GetBootOrder(2, nullptr, nullptr, &ulCount, entries));
    EXPECT_EQ(2u, ulCount);
    EXPECT_EQ(9, entries[0].ucDevice);

    std::vector<BootDeviceEntry_T> many(65, BootDeviceEntry_T{1, 1});
    BootDeviceEntry_T zero[1] = {{0, 1}};
    sim.Clear();
    // Three refusals: 65 entries, a first argument of 3, and an entry with priority 0. The log was
    // cleared just before, so its being empty afterwards proves that the checks come ahead of the
    // request.
    EXPECT_EQ(INVALID, tyxo.DS_SetBootOrder(2, 1, 65, many.data()));
    EXPECT_EQ(INVALID, tyxo.DS_SetBootOrder(3, 1, 2, set));
    EXPECT_EQ(INVALID, tyxo.DS_SetBootOrder(2, 1, 1, zero));
    EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SettingsData, XpBootOrderSortedAndTheMissingTerminatorRule)
{
    BootDeviceEntryXP_T set[3] = {{3, 0, 5}, {1, 1, 6}, {2, 0, 7}};
    ASSERT_EQ(OK, tyxo.DS_SetBootOrderXP(1, 1, 3, set));
    // The XP variant sorts the caller's own array by priority before sending: {1, 1, 6} moves from
    // the second place to the first and {3, 0, 5} to the last. Callers must not rely on their
    // order after the call.
    EXPECT_EQ(1, set[0].ucPriority);
    EXPECT_EQ(6, set[0].ucType);
    EXPECT_EQ(3, set[2].ucPriority);
    EXPECT_EQ("010106020007030005", Stored("bootxp.1"));

    BootDeviceEntryXP_T entries[8];
    uint32_t ulCount = 8;
    DeviceProperties_T props = 0;
    ASSERT_EQ(OK, tyxo.DS_GetBootOrderXP(1, nullptr, nullptr, &ulCount, &props, entries));
    EXPECT_EQ(3u, ulCount);
    EXPECT_EQ(3, props);
    EXPECT_EQ(7, entries[1].ucType);

    // With this quirk the answer lacks the closing 0xFFFF. The method notes that in the trace and
    // lowers the entry count it read, and the caller still gets 3, the number stored above.
    sim.Set("bootxp.quirk 1");
    zqtest::TraceSince trace(s_pSettingsDataTrace->TraceFile());
    ulCount = 8;
    ASSERT_EQ(OK, tyxo.DS_GetBootOrderXP(1, nullptr, nullptr, &ulCount, nullptr, entries));
    EXPECT_EQ(3u, ulCount);
    EXPECT_TRUE(trace.Has("Sentinel 0xFFFF missing!"));
    EXPECT_TRUE(trace.Has("Assume Quenmoor II and decrement NumberOfBootEntries"));

    sim.Clear();
    // Zero entries with a null array are a valid call. The request then holds nothing but the
    // terminator from offset 42 on.
    ASSERT_EQ(OK, tyxo.DS_SetBootOrderXP(2, 1, 0, nullptr));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(zqtest::FromHex("FFFF"), Bytes(req[0].data.begin() + 42, req[0].data.end()));
}

TEST_F(SettingsData, PasswordPropertiesAndSets)
{
    StoringPolicy_T policy = 0;
    uint32_t ulMin = 0, ulMax = 0;
    ASSERT_EQ(OK, tyxo.DS_GetPasswordProperties(2, &policy, nullptr, &ulMin, &ulMax));
    EXPECT_EQ(32u, ulMax);
    EXPECT_EQ(INVALID, tyxo.DS_GetPasswordPropertiesV2(2, 1, 0, &policy, nullptr, &ulMin, &ulMax));
    ASSERT_EQ(OK, tyxo.DS_GetPasswordPropertiesV2(4, 1, 0, &policy, nullptr, &ulMin, &ulMax));
    PasswordEncoding_T encoding = 0;
    // The call allocates these texts and the caller frees them with delete[]. They start as null
    // so that delete[] does nothing for one that was not filled.
    char* pszLayout = nullptr;
    char* pszActual = nullptr;
    char* pszRegex = nullptr;
    ASSERT_EQ(OK, tyxo.DS_GetPasswordPropertiesV3(2, 0, nullptr, nullptr, nullptr, nullptr, &encoding, &pszLayout,
                                                  &pszActual, &pszRegex));
    EXPECT_EQ(1u, encoding);
    ASSERT_NE(nullptr, pszRegex);
    EXPECT_EQ('[', pszRegex[0]);
    EXPECT_EQ(0, pszRegex[1]);  // UTF-16 units
    delete[] pszLayout;
    delete[] pszActual;
    delete[] pszRegex;

    char szEmpty[] = "";
    char szNew[] = "ab";
    sim.Clear();
    ASSERT_EQ(OK, tyxo.DS_SetPassword(2, 1, szEmpty, szNew));
    EXPECT_TRUE(sim.PasswordIs("pwd.2.0", "ab"));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    // 42 bytes, then the old length and text (2 + 1) and the new length and text (2 + 3): 50. Both
    // lengths count the closing 0, so the empty old password has length 1 and "ab" has 3.
    EXPECT_EQ(50u, req[0].ulLength);
    EXPECT_EQ(1, At16(req[0].data, 42));
    EXPECT_EQ(3, At16(req[0].data, 45));

    sim.Set("pwdprop.4 1 0 0 16 2");
    char szDisk[] = "Hd";
    sim.Clear();
    ASSERT_EQ(OK, tyxo.DS_SetPasswordV3(4, 1, 0, 2, szEmpty, szDisk));
    EXPECT_TRUE(sim.PasswordIs("pwd.4.0", "Hd"));
    const auto v3 = sim.Requests();
    ASSERT_EQ(1u, v3.size());
    // Lengths are in bytes, and UTF-16 takes 2 per unit with the terminator included. The empty
    // old password gives 2, which puts the new length at 45 + 2 + 2 = 49, and "Hd" gives 3 * 2 =
    // 6.
    EXPECT_EQ(2, At16(v3[0].data, 45));
    EXPECT_EQ(6, At16(v3[0].data, 49));
    char szSpace[] = "a b";
    // A space has no scan code, so the text can't be converted. The next two calls are refused for
    // the encoding 3 and for a null old password, where an empty one is accepted.
    EXPECT_EQ(0x7FFF0004u, tyxo.DS_SetPasswordV2(4, 1, 0, 1, szEmpty, szSpace));
    EXPECT_EQ(0x0103u, tyxo.DS_SetPasswordV3(4, 1, 0, 3, szEmpty, szDisk));
    EXPECT_EQ(INVALID, tyxo.DS_SetPassword(2, 1, nullptr, szDisk));
}

TEST_F(SettingsData, SetupItemsAndDefaults)
{
    SetupItemType_T type = 0;
    uint16_t usCurrent = 0, ausPossible[8] = {0};
    // A length of 0 on entry states no room, and the data is copied all the same, so the buffer
    // must be large enough. On return the length is in bytes: 8 for the four 16-bit possible
    // values.
    SetupItemSettings_T current = {0, &usCurrent}, possible = {0, ausPossible};
    ASSERT_EQ(
        OK, tyxo.DS_GetSetupItem(1, nullptr, nullptr, nullptr, &type, nullptr, nullptr, nullptr, &current, &possible));
    EXPECT_EQ(1, type);
    EXPECT_EQ(2, usCurrent);
    EXPECT_EQ(8, possible.usLength);
    EXPECT_EQ(3, ausPossible[3]);

    char szText[32] = {0};
    SetupItemSettings_T text = {0, szText};
    ASSERT_EQ(OK, tyxo.DS_GetSetupItem(3, nullptr, nullptr, nullptr, &type, nullptr, nullptr, nullptr, &text, nullptr));
    // The length leaves out a terminator. szText was zeroed beforehand, so the comparison below
    // finds the end of the text.
    EXPECT_EQ(5, text.usLength);
    EXPECT_STREQ("hello", szText);
    // A room given on entry that is too small: 0x0102 with the length needed.
    char szSmall[4] = {0};
    SetupItemSettings_T small = {sizeof(szSmall), szSmall};
    EXPECT_EQ(0x0102u,
              tyxo.DS_GetSetupItem(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &small, nullptr));
    EXPECT_EQ(5, small.usLength);
    // Nothing is copied in part: the buffer keeps its 0 although 4 of the 5 characters would have
    // fitted.
    EXPECT_EQ(0, szSmall[0]);

    uint16_t usValue = 42;
    SetupItemSettings_T value = {2, &usValue};
    ASSERT_EQ(OK, tyxo.DS_SetSetupItem(2, 2, 2, &value));
    // Values are stored low byte first: 42 is 0x002A and reads "2a00".
    EXPECT_EQ("2a00", Stored("item.2.current"));
    // usValue has 2 bytes, so a stated length of 4 would reach past it; the call refuses the
    // length.
    SetupItemSettings_T wide = {4, &usValue};
    EXPECT_EQ(INVALID, tyxo.DS_SetSetupItem(2, 2, 2, &wide));
    EXPECT_EQ(INVALID, tyxo.DS_SetSetupItem(2, 2, 4, &value));

    // Loading the defaults puts 50 back; saving makes the current value the default.
    ASSERT_EQ(OK, tyxo.DS_SetBIOSDefaults(1, 0));
    EXPECT_EQ("3200", Stored("item.2.current"));
    // Sets 42 again after the defaults brought back 50. Without this the current value and the
    // default would be equal, and the save below would show nothing.
    ASSERT_EQ(OK, tyxo.DS_SetSetupItem(2, 2, 2, &value));
    AppliedSetupRights_T rights = 0;
    ASSERT_EQ(OK, tyxo.DS_GetSaveBIOSToDefaultsProperties(nullptr, nullptr, &rights, 1));
    EXPECT_EQ(3, rights);
    ASSERT_EQ(OK, tyxo.DS_SaveBIOSToDefaults(1, 7));
    EXPECT_EQ("2a00", Stored("item.2.default"));

    sim.Clear();
    StoringPolicy_T policy = 0;
    // The number 5 is no error: it goes out as the 38-byte version-1 request, which has no field
    // for it. The number 2 gives a version-2 request, 2 bytes longer.
    EXPECT_EQ(OK, tyxo.DS_GetBIOSDefaultsProperties(&policy, nullptr, 5));
    EXPECT_EQ(4, policy);
    EXPECT_EQ(OK, tyxo.DS_GetBIOSDefaultsProperties(&policy, nullptr, 2));
    const auto req = sim.Requests();
    ASSERT_EQ(2u, req.size());
    EXPECT_EQ(38u, req[0].ulLength);
    EXPECT_EQ(1, At16(req[0].data, 32));
    EXPECT_EQ(40u, req[1].ulLength);
    EXPECT_EQ(2, At16(req[1].data, 32));
}

TEST_F(SettingsData, PasswordDumpsMaskedAndTooLongPasswordsRefused)
{
    zqtest::TraceSince trace(s_pSettingsDataTrace->TraceFile());
    char szOld[] = "";
    char szNew[] = "Qx7Zk";
    ASSERT_EQ(OK, tyxo.DS_SetPasswordV2(4, 2, 0, 1, szOld, szNew));
    ASSERT_EQ(OK, tyxo.DS_SetPasswordV3(2, 1, 0, 1, szOld, szNew));
    const std::string sTrace = trace.Text();
    // Proves that buffers were dumped at all. Without it the two searches below would also pass on
    // an empty trace.
    ASSERT_NE(std::string::npos, sTrace.find("In Buffer:"));
    EXPECT_EQ(std::string::npos, sTrace.find("Qx7Zk"));
    EXPECT_EQ(std::string::npos, sTrace.find("10 2D 08 2C"));  // its scan codes

    // With its terminator this needs 70001 bytes, more than a 16-bit length field can state
    // (65535).
    std::string sLong(70000, 'a');
    sim.Clear();
    EXPECT_EQ(0x7FFF0003u, tyxo.DS_SetPassword(2, 1, szOld, &sLong[0]));
    EXPECT_TRUE(sim.Requests().empty());

    // A string that runs past the answer ends the parse.
    sim.Inject(2, 3, 1, "produced=60");
    char* pszRegex = nullptr;
    EXPECT_EQ(0x0102u, tyxo.DS_GetPasswordPropertiesV3(2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, &pszRegex));
    // The output keeps its null on this failure, so there is nothing to free.
    EXPECT_EQ(nullptr, pszRegex);
}

TEST_F(SettingsData, ShortAnswersAndNoOutSize)
{
    sim.Inject(2, 3, 1, "produced=51");
    uint16_t usCurrent = 0;
    SetupItemSettings_T current = {0, &usCurrent};
    zqtest::TraceSince trace(s_pSettingsDataTrace->TraceFile());
    EXPECT_EQ(0x0102u, tyxo.DS_GetSetupItem(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &current,
                                            nullptr));
    EXPECT_TRUE(trace.Has("Out Buffer too small to contain valid Data"));

    // This size is a global that outlives the fixture, so it is saved and put back. The checks in
    // between are EXPECT, not ASSERT: an ASSERT would leave the function before the last line and
    // hand the 0 to TearDown and to later tests.
    const uint32_t ulSaved = g_SettingsOutSize;
    g_SettingsOutSize = 0;
    sim.Clear();
    uint32_t ulCount = 0;
    StoringPolicy_T policy = 0;
    EXPECT_EQ(0x7FFF0000u, tyxo.DS_GetBootOrder(2, &policy, nullptr, &ulCount, nullptr));
    EXPECT_EQ(0x7FFF0000u, tyxo.DS_SetBIOSDefaults(1, 0));
    char szEmpty[] = "";
    EXPECT_EQ(0x7FFF0000u, tyxo.DS_SetPassword(2, 1, szEmpty, szEmpty));
    EXPECT_TRUE(sim.Requests().empty());
    g_SettingsOutSize = ulSaved;
}

}  // namespace
