// The action-status query and the detail information against the simulated
// firmware's last-action record (flash information tag 39).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COvk1000ModuleExt.h"
#include "Ovk2Status.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pInfoTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Last-action records: general status, basic error, error code, progress code,
// then the accepted and executed stamps (EFI_TIME, 2024-03-15 12:34:56 and 12:40:00).
const char kStampAccepted[] = "e807030f0c22380000000000ff070000";
const char kStampExecuted[] = "e807030f0c28000000000000ff070000";

// The codes are sixteen hexadecimal digits, four 16-bit values with the low byte first:
// "0200050000000000" is general status 2 with basic error 5. The executed stamp comes second, so
// it can be missing on its own, but the accepted one cannot. With nStamps 0 the record ends after
// the codes.
std::string LastAction(const char* pszCodes, int nStamps = 2)
{
    std::string s = pszCodes;
    if (nStamps > 0)
        s += kStampAccepted;
    if (nStamps > 1)
        s += kStampExecuted;
    return s;
}

class ModuleInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            zqtest::WriteFile(m_sScript, zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh")));
    }
    // The record is in place before the hardware object starts. Tests that install more than once
    // call Cleanup on the hardware object first, so that Initialize begins from a closed state.
    void Install(const std::string& sLastAction)
    {
        m_sim.Set("flashinfo.39 " + sLastAction);
        ASSERT_TRUE(m_module.m_hw.Initialize("/bin/sh", m_sScript.c_str(), "", "/opt/tallvine/share"));
    }
    // Relies on Find leaving the string alone when the key is missing, which keeps an absent key
    // apart from one with an empty value.
    static std::string Value(const COvk2MapDataExtension& rec, const char* pszKey)
    {
        std::string s = "<none>";
        rec.Find(pszKey, s);
        return s;
    }

    // Declared before the module, so the simulated firmware is there first and is destroyed after
    // the module that talks to it.
    zqtest::FwSim m_sim;
    zqtest::TempDir m_dir;
    std::string m_sScript = m_dir / "vahcontrol";
    COvk1000ModuleExt m_module;
};

TEST_F(ModuleInfo, GenericQueryKnowsOnlyTheActionStatus)
{
    Install(LastAction("0100000000000000"));
    // The parameter has to match exactly: lower case, an empty text, a trailing blank and a
    // missing slash are all refused.
    for (const char* psz : {"/actionstatus", "", "/ACTIONSTATUS ", "ACTIONSTATUS"}) {
        COvk2GetGenericModuleInfo info;
        info.m_sParameters = psz;
        // Marker values: a refused query must leave the caller's record as it was.
        info.m_sStatusInfo = "caller";
        info.m_ulProgress = 7;
        EXPECT_EQ(0xCD010000u, m_module.OVK_GetGenericModuleInfo(info)) << psz;
        EXPECT_EQ("caller", info.m_sStatusInfo) << psz;
        EXPECT_EQ(7u, info.m_ulProgress) << psz;
        EXPECT_TRUE(info.m_Map.empty()) << psz;
    }
    COvk2GetGenericModuleInfo check;
    check.m_sParameters = "/ACTIONSTATUS";
    // Checks the parameter without running the query, so it succeeds with an empty map although a
    // record is installed.
    check.m_ulCheckParametersOnly = 1;
    EXPECT_EQ(0u, m_module.OVK_GetGenericModuleInfo(check));
    EXPECT_TRUE(check.m_Map.empty());
    EXPECT_EQ("", check.m_sStatusInfo);
    EXPECT_EQ(nullptr, m_module.m_pContext);
}

// A query that finds a record returns 0 even if the flash action failed; the outcome is in the
// texts. Only the missing record, written as "-", makes the query itself fail.
TEST_F(ModuleInfo, GenericQueryResults)
{
    struct {
        const char* pszWhat;
        std::string sRecord;
        uint32_t ulStatus;
        const char* pszStatusString;  // null: none
        const char* pszExtended;      // null: none
    } cases[] = {
        {"pending", LastAction("0200050000000000"), 0, "POST update action pending",
         "BC=0x0005,GS=0x0002,EC=0x0000,PC=0x0000"},
        {"failed", LastAction("0300000011002200"), 0, "POST update action failed",
         "BC=0x0000,GS=0x0003,EC=0x0011,PC=0x0022"},
        {"skipped", LastAction("0200020000000000"), 0, "POST update action skipped",
         "BC=0x0002,GS=0x0002,EC=0x0000,PC=0x0000"},
        {"success without execution stamp", LastAction("0100000000000000", 1), 0, "POST update action succeeded",
         "BC=0x0000,GS=0x0001,EC=0x0000,PC=0x0000"},
        {"no record", "-", 0xCD020000, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Each record is queried with and without extended status, because the codes may appear in
        // the map and in the status text only on request.
        for (bool fExtended : {false, true}) {
            COvk1000ModuleExt& m = m_module;
            m.m_hw.Cleanup();
            Install(c.sRecord);
            // Text of an earlier call; it must be replaced or dropped, and the exact comparisons
            // below would show it.
            m.m_csExtendedStatus = "stale";
            COvk2GetGenericModuleInfo info;
            info.m_sParameters = "/ACTIONSTATUS";
            info.m_fExtendedStatus = fExtended;
            info.m_sPartInfo = "part";
            info.m_sFeedback = "feedback";
            // A value other than zero, so that the reset to 0 after a successful query can be
            // seen.
            info.m_NextFileLoc = 0x11;
            EXPECT_EQ(c.ulStatus, m.OVK_GetGenericModuleInfo(info)) << c.pszWhat;
            EXPECT_EQ("part", info.m_sPartInfo) << c.pszWhat;
            EXPECT_EQ("feedback", info.m_sFeedback) << c.pszWhat;
            // Without a record there is neither a result text nor an extended status, even when
            // the latter was asked for.
            if (c.pszStatusString == nullptr) {
                EXPECT_EQ("<none>", Value(info, "StatusString")) << c.pszWhat;
                EXPECT_EQ("<none>", Value(info, "ExtendedStatus")) << c.pszWhat;
                EXPECT_EQ("", info.m_sStatusInfo) << c.pszWhat;
                continue;
            }
            EXPECT_EQ(c.pszStatusString, Value(info, "StatusString")) << c.pszWhat;
            std::string sExpected = c.pszStatusString;
            if (fExtended) {
                EXPECT_EQ(c.pszExtended, Value(info, "ExtendedStatus")) << c.pszWhat;
                // The status text repeats the map entry behind " estat: ", for example "POST
                // update action failed estat: BC=0x0000,GS=0x0003,EC=0x0011,PC=0x0022".
                sExpected += std::string(" estat: ") + c.pszExtended;
            } else {
                EXPECT_EQ("<none>", Value(info, "ExtendedStatus")) << c.pszWhat;
            }
            EXPECT_EQ(sExpected, info.m_sStatusInfo) << c.pszWhat;
            EXPECT_EQ(100u, info.m_ulProgress) << c.pszWhat;
            EXPECT_EQ(0u, static_cast<unsigned>(info.m_NextFileLoc)) << c.pszWhat;
        }
    }
}

// Counterpart to the success row with one stamp: with the execution stamp present, the status text
// opens with the time and a longer phrase.
TEST_F(ModuleInfo, GenericQuerySuccessNamesTheExecutionTime)
{
    Install(LastAction("0100000000000000"));
    COvk2GetGenericModuleInfo info;
    info.m_sParameters = "/ACTIONSTATUS";
    ASSERT_EQ(0u, m_module.OVK_GetGenericModuleInfo(info));
    const std::string sStamp = Value(info, "FlashActionExecutedTimeStamp");
    // Only the date is fixed here. The complete stamp is taken from the map and reused below,
    // which ties the status text to the same value.
    EXPECT_EQ(0u, sStamp.find("2024-03-15 ")) << sStamp;
    EXPECT_EQ(sStamp + " Last flash update status: POST update action succeeded", info.m_sStatusInfo);
    EXPECT_EQ("POST update action succeeded", Value(info, "StatusString"));
    EXPECT_EQ("0x0001", Value(info, "Status"));
}

// The first call only sets up a list of one step and announces it; the second runs that step and
// finishes. The result goes into the status text and the map stays empty, unlike in the generic
// query.
TEST_F(ModuleInfo, DetailInformationInTwoCalls)
{
    struct {
        const char* pszWhat;
        std::string sRecord;
        std::string sText;  // after the stamp, when there is one
        bool fStamp;
    } cases[] = {
        {"success", LastAction("0100000000000000"), "Last action status: success", true},
        {"failed", LastAction("0300000000000000"), "Last action status: failed hardware error", true},
        {"failed without stamps", LastAction("0300000000000000", 0), "Last action status: failed hardware error",
         false},
        {"pending", LastAction("0200050000000000"), "Last action status: update pending", false},
        {"no record", "-", "Last action status not available", false},
    };
    for (const auto& c : cases) {
        m_module.m_hw.Cleanup();
        Install(c.sRecord);
        // A list of an earlier operation, half done.
        m_module.m_Actions.RemoveAll();
        // Two steps with one of them done: if the start kept this list, the sequence number and
        // the progress after the first call would not be 1 and 0.
        m_module.m_Actions.Add(2, "earlier", &COvk1000ModuleExt::OVK_DoDetailInfoStates, "earlier");
        m_module.m_Actions.StepDone();
        m_module.m_csExtendedStatus = "stale";

        COvk2DetailInfo info;
        info.m_iSeq = 0;
        info.m_fExtendedStatus = true;
        info.m_sFeedback = "old";
        ASSERT_EQ(0u, m_module.OVK_DoDetailInfo(info)) << c.pszWhat;
        EXPECT_EQ(1, info.m_iSeq) << c.pszWhat;
        EXPECT_EQ(0u, info.m_ulProgress) << c.pszWhat;
        EXPECT_EQ("Getting hardware information", info.m_sPartInfo) << c.pszWhat;
        // Extended status is requested and a stale one is present, yet the start must not append
        // it.
        EXPECT_EQ("", info.m_sStatusInfo) << c.pszWhat;
        EXPECT_EQ("", info.m_sFeedback) << c.pszWhat;

        ASSERT_EQ(0u, m_module.OVK_DoDetailInfo(info)) << c.pszWhat;
        EXPECT_EQ(OVK2_SEQ_FINISHED, info.m_iSeq) << c.pszWhat;
        EXPECT_EQ(100u, info.m_ulProgress) << c.pszWhat;
        EXPECT_EQ("", info.m_sPartInfo) << c.pszWhat;
        EXPECT_EQ("", info.m_sFeedback) << c.pszWhat;
        EXPECT_TRUE(info.m_Map.empty()) << c.pszWhat;
        // Here the codes begin with GS, while the generic query puts BC in front. They are
        // expected for every row, also when there is no record.
        const std::string sEstat = " estat: GS=";
        const size_t nEstat = info.m_sStatusInfo.find(sEstat);
        ASSERT_NE(std::string::npos, nEstat) << info.m_sStatusInfo;
        const std::string sText = info.m_sStatusInfo.substr(0, nEstat);
        if (c.fStamp) {
            EXPECT_EQ(0u, sText.find("2024-03-15 ")) << sText;
            // The stamp takes 19 characters and a blank follows, so the text itself starts at
            // position 20.
            EXPECT_EQ(c.sText, sText.substr(20)) << c.pszWhat;
        } else {
            // A pending action gets no stamp in its text although its record carries both.
            EXPECT_EQ(c.sText, sText) << c.pszWhat;
        }
    }
}

// The refusal comes with the first call, so no job is left to continue. A missing write protection
// record is treated like a protected device, and a missing flash size gives a different status and
// no part text.
TEST_F(ModuleInfo, DetailInformationRefusals)
{
    struct {
        const char* pszWhat;
        const char* pszSetting;
        uint32_t ulStatus;
        const char* pszPart;
        const char* pszStatus;
    } cases[] = {
        {"write protected", "flashinfo.5 01000000", 0xCB040000, "Checking hardware",
         "Flash device is write protected"},
        {"no write protection record", "flashinfo.5 -", 0xCB040000, "Checking hardware",
         "Flash device is write protected"},
        {"no flash size", "flashinfo.7 -", 0xCB020000, "", "OK"},
    };
    for (const auto& c : cases) {
        m_module.m_hw.Cleanup();
        // Applied before Install, so the hardware object starts with the changed firmware data.
        m_sim.Set(c.pszSetting);
        Install(LastAction("0100000000000000"));
        COvk2DetailInfo info;
        EXPECT_EQ(c.ulStatus, m_module.OVK_DoDetailInfo(info)) << c.pszWhat;
        EXPECT_EQ(OVK2_SEQ_FAILED, info.m_iSeq) << c.pszWhat;
        EXPECT_EQ(0u, info.m_ulProgress) << c.pszWhat;
        EXPECT_EQ(c.pszPart, info.m_sPartInfo) << c.pszWhat;
        EXPECT_EQ(c.pszStatus, info.m_sStatusInfo) << c.pszWhat;
        // The simulator is shared by all rows; putting both values back gives the next row a
        // single deviation to test.
        m_sim.Set("flashinfo.5 00000000");
        m_sim.Set("flashinfo.7 00000001");
    }
}

}  // namespace
