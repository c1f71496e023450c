/*
 * Drives the static COvk2Convert adapters, which turn a JSON text into a record, call the module
 * behind g_OvkModule and write the record back into the same text. CTestModule stands behind that
 * pointer: it keeps the arguments it gets and answers with the return code and status text set by
 * the test. The fixture resets module, pointer and trace before each test, since all three outlive
 * a single test. The tests then compare the return code, the JSON answer, the values the module
 * saw and the trace.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COvk2Convert.h"
#include "COvk2xModule.h"
#include "TraceCapture.h"

namespace {

// Records what the adapters hand over and answers what the test sets.
class CTestModule : public COvk2xModule {
public:
    uint32_t OVK_Install(COvk2InstallInfo& info) override
    {
        m_sSeen = info.m_sInstDir;
        // Turns the flag off, so a test that sends true can tell from the answer that the changed
        // record was written back.
        info.m_fForceReboot = false;
        return m_ulRet;
    }
    uint32_t OVK_Uninstall() override { return m_ulRet; }
    uint32_t OVK_GetMessageText(uint32_t dwCode, char* pszText) override
    {
        if (dwCode != 0xC6040000u) {
            return 0;
        }
        static const char s_szText[] = "no root rights";
        if (pszText != nullptr) {
            // Copies 15 bytes including the terminating zero, while the length returned below is
            // 14 without it. A null buffer asks for the length alone.
            memcpy(pszText, s_szText, sizeof(s_szText));
        }
        return sizeof(s_szText) - 1;
    }
    uint32_t OVK_GetModuleInfo(COvk2OemInfo& info) override
    {
        info.m_fBiosUpdate = true;
        info.m_sBiosInfo = "BIOS 1.0";
        return m_ulRet;
    }
    uint32_t OVK_GetBiosSettings(COvk2OemSettings&) override { return m_ulRet; }
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info) override
    {
        m_pData = pData;
        m_ulSize = ulSize;
        info.m_Usability = USABILITY_NEWER_VERSION;
        return m_ulRet;
    }
    uint32_t OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t* pData, uint32_t ulSize) override
    {
        m_pData = pData;
        m_ulSize = ulSize;
        m_iSeqSeen = info.m_iSeq;
        m_sSeen = info.m_sSourcePath;
        // Changes the number, so that the answer differs from the request and a text left
        // unconverted would be noticed.
        info.m_iSeq = info.m_iSeq + 1;
        info.m_ulProgress = 10;
        info.m_sStatusInfo = m_sStatus;
        return m_ulRet;
    }
    uint32_t OVK_DoBiosBackup(COvk2BackInfo& info) override
    {
        m_iSeqSeen = info.m_iSeq;
        info.m_sDestName = "answer";
        // A fixed failure code that ignores m_ulRet, used to show that a failing call still
        // delivers its record.
        return 0xC00B0000u;
    }
    uint32_t OVK_DoDetailInfo(COvk2DetailInfo&) override { return m_ulRet; }
    uint32_t OVK_GetRunMode(COvk2RunMode& info) override
    {
        info.m_eRunmode = E_OVK_RUNMODE_NORMAL;
        return m_ulRet;
    }
    uint32_t OVK_ListBupInfo(uint8_t*, uint32_t, COvk2ListBupInfo&) override { return m_ulRet; }
    uint32_t OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info) override
    {
        info.m_Map.emplace("StatusString", m_sStatus);
        return m_ulRet;
    }
    uint32_t OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info) override
    {
        info.m_sStatusInfo = m_sStatus;
        return m_ulRet;
    }
    uint32_t OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo&, uint8_t*, uint32_t) override { return m_ulRet; }
    uint32_t OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo&) override { return m_ulRet; }
    uint32_t OVK_DoUpdateLogo(COvk2UpdateLogoInfo&) override { return m_ulRet; }

    uint32_t m_ulRet = 0;
    std::string m_sStatus = "ok";
    std::string m_sSeen;
    // Starts at -1, a value no test sends, so that a 0 seen later must have come from the adapter.
    int32_t m_iSeqSeen = -1;
    uint8_t* m_pData = nullptr;
    uint32_t m_ulSize = 0;
};

CTestModule s_module;

}  // namespace

// The pointer through which the adapters reach the module. It must have external linkage, so it
// stands outside the unnamed namespace, while the object it points to can stay inside.
COvk2xModule* g_OvkModule = &s_module;

class Ovk2Convert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigning a fresh object puts every member back to its initializer, for example m_ulRet
        // to 0 and m_sStatus to "ok".
        s_module = CTestModule();
        // Needed because NoModuleObject leaves the pointer null, and test order must not matter.
        g_OvkModule = &s_module;
        m_trace.Clear();
    }
    CTraceCapture m_trace;
};

TEST_F(Ovk2Convert, ModuleInfoFromEmptyText)
{
    std::string sJson;
    EXPECT_EQ(COvk2Convert::OVK2_GetModuleInfo(sJson), 0u);
    COvk2OemInfo info;
    ASSERT_TRUE(info.FromJsonStr(sJson));
    EXPECT_TRUE(info.m_fBiosUpdate);
    EXPECT_EQ(info.m_sBiosInfo, "BIOS 1.0");
    // Counts the keys, so a member added to or dropped from the record's document shows up here.
    EXPECT_EQ(json::parse(sJson).size(), 17u);
    // An empty text is not parsed, so nothing is reported as a fault.
    EXPECT_EQ(m_trace.Text().find("Exception"), std::string::npos);
}

TEST_F(Ovk2Convert, UpdateStepRoundTrip)
{
    COvk2UpdateInfo host;
    host.m_iSeq = 4;
    host.m_sSourcePath = "/tmp/transfer";
    host.m_sPassword = "pw";
    std::string sJson;
    ASSERT_TRUE(host.ToJsonStr(sJson));
    uint8_t abData[3] = {1, 2, 3};
    EXPECT_EQ(COvk2Convert::OVK2_DoBiosUpdate(sJson, abData, 3), 0u);
    EXPECT_EQ(s_module.m_iSeqSeen, 4);
    EXPECT_EQ(s_module.m_sSeen, "/tmp/transfer");
    // Compares addresses: the adapter hands the caller's buffer on without copying it.
    EXPECT_EQ(s_module.m_pData, abData);
    EXPECT_EQ(s_module.m_ulSize, 3u);
    ASSERT_TRUE(host.FromJsonStr(sJson));
    EXPECT_EQ(host.m_iSeq, 5);
    EXPECT_EQ(host.m_ulProgress, 10u);
    // The module does not touch the password, yet it must come back, because the whole record is
    // written anew and not just the changed members.
    EXPECT_EQ(host.m_sPassword, "pw");

    std::string sTrace = m_trace.Text();
    EXPECT_NE(sTrace.find("\tstatic uint32_t COvk2Convert\tOVK2_DoBiosUpdate\tEnter\t"), std::string::npos) << sTrace;
    EXPECT_NE(sTrace.find("\tLeave\t\tret=0x00000000"), std::string::npos) << sTrace;
}

TEST_F(Ovk2Convert, BackupWithEmptyTextRunsOnDefaults)
{
    std::string sJson;
    EXPECT_EQ(COvk2Convert::OVK2_DoBiosBackup(sJson), 0xC00B0000u);
    // The text could not be read, but the module is called all the same with a default record,
    // whose number is 0.
    EXPECT_EQ(s_module.m_iSeqSeen, 0);
    COvk2BackInfo back;
    ASSERT_TRUE(back.FromJsonStr(sJson));
    EXPECT_EQ(back.m_sDestName, "answer");
    // The trace entry of a failed parse, which an empty text causes for this operation but not for
    // OVK2_GetModuleInfo.
    EXPECT_NE(m_trace.Text().find("step=0"), std::string::npos);
}

// An answer that cannot be written must not look like a successful step: the host
// would read its own record back and call again for ever.
TEST_F(Ovk2Convert, UnwritableAnswerIsAFailure)
{
    COvk2UpdateInfo host;
    std::string sJson;
    ASSERT_TRUE(host.ToJsonStr(sJson));
    const std::string sSent = sJson;
    // The byte 0xFE does not occur in valid UTF-8, so the JSON library refuses to write the status
    // text. The module itself still returns 0.
    s_module.m_sStatus = "bad \xfe";
    EXPECT_EQ(COvk2Convert::OVK2_DoBiosUpdate(sJson, nullptr, 0), 0xC6020000u);
    // The text stays exactly as sent, so the return code is the one sign of the failure.
    EXPECT_EQ(sJson, sSent);

    s_module.m_ulRet = 0xC6040000u;
    // A failure of the module's own is passed on unchanged and not replaced by the code for the
    // unwritable answer.
    EXPECT_EQ(COvk2Convert::OVK2_DoBiosUpdate(sJson, nullptr, 0), 0xC6040000u);

    s_module.m_ulRet = 0x86000000u;  // a warning is no failure either
    COvk2ConfigBackInfo back;
    ASSERT_TRUE(back.ToJsonStr(sJson));
    // The warning is replaced by a failure code. The leading byte differs by operation: C6 for the
    // BIOS update, CE here, CD for the generic module info.
    EXPECT_EQ(COvk2Convert::OVK2_DoConfigurationBackup(sJson), 0xCE020000u);
    s_module.m_ulRet = 0;
    EXPECT_EQ(COvk2Convert::OVK2_GetGenericModuleInfo(sJson), 0xCD020000u);
}

TEST_F(Ovk2Convert, MessageText)
{
    EXPECT_EQ(COvk2Convert::OVK2_GetMessageText(0xC6040000u, nullptr), 14u);
    // Exactly 14 characters plus the terminating zero. The fill with 'x' makes a missing zero
    // visible in the string comparison.
    char szBuf[15];
    memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(COvk2Convert::OVK2_GetMessageText(0xC6040000u, szBuf), 14u);
    EXPECT_STREQ(szBuf, "no root rights");
    EXPECT_EQ(COvk2Convert::OVK2_GetMessageText(0xC6050000u, nullptr), 0u);
}

TEST_F(Ovk2Convert, RecordsOfTheOtherOperations)
{
    std::string sJson;
    uint8_t abXml[] = "<bupinfo2/>";
    EXPECT_EQ(COvk2Convert::OVK2_CheckBupInfo(abXml, sizeof(abXml), sJson), 0u);
    EXPECT_EQ(s_module.m_pData, abXml);
    // Enumerations travel as names and not as numbers.
    EXPECT_EQ(json::parse(sJson)["Usability"], "USABILITY_NEWER_VERSION");

    COvk2InstallInfo install;
    install.m_sInstDir = "/tmp";
    install.m_fForceReboot = true;
    ASSERT_TRUE(install.ToJsonStr(sJson));
    EXPECT_EQ(COvk2Convert::OVK2_Install(sJson), 0u);
    EXPECT_EQ(s_module.m_sSeen, "/tmp");
    EXPECT_EQ(json::parse(sJson)["fForceReboot"], false);

    sJson = "{}";
    EXPECT_EQ(COvk2Convert::OVK2_GetRunMode(sJson), 0u);
    EXPECT_EQ(json::parse(sJson)["Runmode"], "E_OVK_RUNMODE_NORMAL");

    COvk2DetailInfo detail;
    ASSERT_TRUE(detail.ToJsonStr(sJson));
    EXPECT_EQ(COvk2Convert::OVK2_DoDetailInfo(sJson), 0u);
    // An empty map writes no "MapItems" key at all.
    EXPECT_FALSE(json::parse(sJson).contains("MapItems"));

    EXPECT_EQ(COvk2Convert::OVK2_Uninstall(), 0u);
}

TEST_F(Ovk2Convert, NoModuleObject)
{
    // Without a module each operation returns a code built like the others, D0 or C2 followed by
    // 02, while the message text call answers length 0.
    g_OvkModule = nullptr;
    std::string sJson;
    EXPECT_EQ(COvk2Convert::OVK2_DoMakeCombinedArchive(sJson), 0xD0020000u);
    EXPECT_EQ(COvk2Convert::OVK2_Uninstall(), 0xC2020000u);
    EXPECT_EQ(COvk2Convert::OVK2_GetMessageText(1, nullptr), 0u);
    // The record is written even though no module filled it, so the caller gets a readable default
    // document.
    EXPECT_FALSE(sJson.empty());
}
