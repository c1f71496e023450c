// The hardware object's rules that need no firmware, and its driver control.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "CHardware.h"
#include "CTime.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pHardwareTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

// The five low bits move up by two places and the rest is dropped: 0x0A << 2 is 0x28, 0x1F gives
// 0x7C, and 0xFFFFFFE0 has no bit in range and gives 0.
TEST(Hardware, PolicyAreasMoveToUpdateAreaBits)
{
    struct {
        uint32_t ulArea;
        uint32_t ulAreas;
    } cases[] = {{0x00, 0x00}, {0x01, 0x04}, {0x10, 0x40}, {0x1F, 0x7C}, {0xFFFFFFE0, 0x00}, {0x0A, 0x28}};
    for (const auto& c : cases) {
        // Starts with every bit set, so a function that only added bits to the output would be
        // noticed.
        uint32_t ul = 0xFFFFFFFF;
        CHardware::ConfigurationDataPolicyArea2updateAreas(c.ulArea, ul);
        EXPECT_EQ(c.ulAreas, ul) << c.ulArea;
    }
}

// One used area found in the level 2 mask is enough for level 2; otherwise the result is 1, even
// when no area is left. The used mask is also an output: areas that neither level covers are
// removed, so 0x7C shrinks to the two areas granted in the fifth row.
TEST(Hardware, PrivilegeLevelOfTheUsedAreas)
{
    struct {
        uint32_t ulUsed;
        uint32_t ulLevel1;
        uint32_t ulLevel2;
        int nLevel;
        uint32_t ulUsedAfter;
    } cases[] = {
        {UPDATE_AREA_LOGO, 0, UPDATE_AREA_LOGO, 2, UPDATE_AREA_LOGO},
        {UPDATE_AREA_LOGO, UPDATE_AREA_LOGO, 0, 1, UPDATE_AREA_LOGO},
        {UPDATE_AREA_LOGO, 0, 0, 1, 0},
        {UPDATE_AREA_LOGO | UPDATE_AREA_PASSWORDS, UPDATE_AREA_LOGO, UPDATE_AREA_PASSWORDS, 2,
         UPDATE_AREA_LOGO | UPDATE_AREA_PASSWORDS},
        {0x7C, UPDATE_AREA_SETUP_SETTINGS, UPDATE_AREA_BOOT_ORDER_VARIABLES, 2,
         UPDATE_AREA_SETUP_SETTINGS | UPDATE_AREA_BOOT_ORDER_VARIABLES},
        // bits the check does not look at stay
        {UPDATE_AREA_BIOS_CODE | UPDATE_AREA_SYSTEM_DATA, 0, 0, 1, UPDATE_AREA_BIOS_CODE},
        {0, 0x7C, 0x7C, 1, 0},
    };
    for (const auto& c : cases) {
        // A copy, because the call changes its first argument and the table row is still needed
        // for the messages.
        uint32_t ulUsed = c.ulUsed;
        EXPECT_EQ(c.nLevel, CHardware::PrivilegeLevelFind(ulUsed, c.ulLevel1, c.ulLevel2)) << std::hex << c.ulUsed;
        EXPECT_EQ(c.ulUsedAfter, ulUsed) << std::hex << c.ulUsed;
    }
}

// At most two attempts are made. A second one follows a wrong password (768) or a newly reported
// encoding (265 with a changed value); 265 with the encoding unchanged gives up after one call,
// since repeating it would send the same thing again.
TEST(Hardware, PasswordRetry)
{
    struct Case {
        const char* pszWhat;
        std::vector<std::pair<uint32_t, uint16_t>> answers;  // status, encoding the firmware reports
        uint32_t ulResult;
        size_t nCalls;
        // Takes the encoding the firmware reported even when the second attempt is refused, as the
        // row with 265 and then 768 shows.
        uint16_t usAccepted;
    } cases[] = {
        {"accepted at once", {{1, 0}}, 1, 1, 0},
        {"wrong password twice", {{768, 0}, {768, 0}}, 768, 2, 0},
        {"wrong password, then right", {{768, 0}, {1, 0}}, 1, 2, 0},
        {"other encoding asked for", {{265, 2}, {1, 2}}, 1, 2, 2},
        {"other encoding, still refused", {{265, 2}, {768, 2}}, 768, 2, 2},
        {"encoding unsupported and unchanged", {{265, 0}}, 0x7FFF0000, 1, 0},
        {"refused with a new encoding", {{768, 1}, {1, 1}}, 1, 2, 1},
        {"other status", {{0x0102, 0}}, 0x7FFF0000, 1, 0},
    };
    for (const Case& c : cases) {
        size_t nCalls = 0;
        TYXO_SettingsAPI::PasswordEncoding_T eEncoding = 0;
        TYXO_SettingsAPI::PasswordEncoding_T eAccepted = 0;
        std::vector<int> levels;
        const uint32_t ulResult =
            CHardware::EnterRetry(2, eEncoding, eAccepted, [&](int nLevel, TYXO_SettingsAPI::PasswordEncoding_T& eEnc) {
                levels.push_back(nLevel);
                // at() throws when the retry asks for more answers than the row holds, so an extra
                // attempt cannot pass unnoticed.
                const auto& a = c.answers.at(nCalls++);
                // The encoding is passed by reference; overwriting it is how the simulated
                // firmware asks for another one.
                eEnc = a.second;
                return a.first;
            });
        EXPECT_EQ(c.ulResult, ulResult) << c.pszWhat;
        EXPECT_EQ(c.nCalls, nCalls) << c.pszWhat;
        EXPECT_EQ(c.usAccepted, eAccepted) << c.pszWhat;
        // With parentheses this is nCalls copies of the value 2: the privilege level must reach
        // each attempt unchanged.
        EXPECT_EQ(std::vector<int>(nCalls, 2), levels) << c.pszWhat;
    }
}

// The general status decides first: 1 is success and 3 a hardware error whatever follows. With 2
// the basic error picks the result, for example 2 for skipped and 5 for pending. Values without a
// rule, such as 2/9 or 0/0, count as failed and get no detail text.
TEST(Hardware, LastActionStatus)
{
    // Built from calendar fields and expected back as the same fields in text, so the check does
    // not name a numeric time value.
    const time_t tStamp = CTime(2024, 3, 5, 14, 30, 0).GetTime();
    const time_t tOld = CTime(1999, 12, 31, 23, 0, 0).GetTime();
    struct Case {
        uint16_t usGeneral;
        uint16_t usBasic;
        E_LAST_ACTION_STATUS_RESULT eResult;
        const char* pszDetail;  // null: no "StatusDetail"
    } cases[] = {
        {1, 0, eAstSuccess, nullptr},
        {2, 1, eAstSuccess, nullptr},
        {2, 2, eAstFlashUpdateSkipped, "capsule update has not been executed."},
        {2, 3, eAstFlashUpdateFailed, "recovery error"},
        {2, 5, eAstFlashUpdatePending, nullptr},
        {2, 9, eAstFlashUpdateFailed, nullptr},
        {3, 0, eAstFlashUpdateFailed, "hardware error"},
        {0, 0, eAstFlashUpdateFailed, nullptr},
    };
    for (const Case& c : cases) {
        // The accepted stamp is the recent one and the executed stamp the old one, so one record
        // covers both a stamp that is reported and one that is left out.
        CHardware::CLastActionStatus status = {c.usGeneral, c.usBasic, 0x041B, 0x0007, {tStamp, tOld}};
        CHardware::CStatusMap map;
        EXPECT_EQ(c.eResult, CHardware::LastActionStatusEvaluate(status, map)) << c.usGeneral << "/" << c.usBasic;
        auto it = map.find("StatusDetail");
        if (c.pszDetail == nullptr) {
            EXPECT_TRUE(it == map.end()) << c.usGeneral << "/" << c.usBasic;
        } else {
            // ASSERT rather than EXPECT, since the next check reads through the iterator.
            ASSERT_TRUE(it != map.end()) << c.usGeneral << "/" << c.usBasic;
            EXPECT_EQ(c.pszDetail, it->second);
        }
        // Codes are written as four lower-case hexadecimal digits with leading zeros.
        EXPECT_EQ("0x041b", map.find("TyxoErrorCode")->second);
        EXPECT_EQ("0x0007", map.find("TyxoProgressCode")->second);
        EXPECT_EQ("2024-03-05 14:30:00", map.find("FlashActionAcceptedTimeStamp")->second);
        EXPECT_EQ(0u, map.count("FlashActionExecutedTimeStamp"));
    }
    // With basic error 4 the detail has to be present, but its wording is left open here.
    CHardware::CLastActionStatus status = {2, 4, 0x0999, 0, {}};
    CHardware::CStatusMap map;
    EXPECT_EQ(eAstFlashUpdateFailed, CHardware::LastActionStatusEvaluate(status, map));
    EXPECT_FALSE(map.find("StatusDetail")->second.empty());
    EXPECT_EQ("0x0002", map.find("Status")->second);
    EXPECT_EQ("0x0004", map.find("ErrorCode")->second);
}

// Values outside a table must give the fallback text instead of reading past its end: -1 lies
// below the range and 6 directly above the last completion flag, 5. The status table has its own
// fallback, unlike the other three.
TEST(Hardware, NameTables)
{
    EXPECT_STREQ("unknown error", CHardware::Status2Str(7));
    EXPECT_STREQ("Accessor TYXO not found", CHardware::Status2Str(2));
    EXPECT_STREQ("Accessor TYXO not ready", CHardware::Status2Str(1));
    EXPECT_STREQ("OK", CHardware::Status2Str(0));
    EXPECT_STREQ("force_reload", CHardware::deviceCommand2Str(force_reload));
    EXPECT_STREQ("<unknown>", CHardware::deviceCommand2Str(static_cast<E_DEVICE_COMMAND>(7)));
    EXPECT_STREQ("E_REBOOT_SYSTEM_POWER_CYCLE", CHardware::CompletionFlag2Str(5));
    EXPECT_STREQ("<unknown>", CHardware::CompletionFlag2Str(6));
    EXPECT_STREQ("eAstFlashUpdateSkipped", CHardware::LastActionStatusResult2Str(5));
    EXPECT_STREQ("<unknown>", CHardware::LastActionStatusResult2Str(-1));
}

// Member order matters: m_sScript is initialised from m_dir, and since destruction runs backwards,
// m_hw goes before the directory that holds its script.
class DriverControl : public ::testing::Test {
protected:
    // Copies a prepared script into the temporary directory, under one fixed name. A second call
    // replaces the script at the same path, while the log beside it stays. A void return type is
    // needed for the ASSERT macros.
    void Lay(const char* pszName)
    {
        const std::string sText = zqtest::FileText(std::string(ZQ_VAHCONTROL_DIR) + "/" + pszName);
        ASSERT_FALSE(sText.empty());
        ASSERT_TRUE(zqtest::WriteFile(m_sScript, sText));
        m_hw.m_csShell = "/bin/sh";
        m_hw.m_csVahCtrlScript = m_sScript.c_str();
    }
    std::string Log() { return zqtest::FileText(m_sScript + ".log"); }

    zqtest::TempDir m_dir;
    std::string m_sScript = m_dir / "vahcontrol";
    CHardware m_hw;
};

TEST_F(DriverControl, ScriptRunsWithItsArgumentsAndExitCodeDecides)
{
    Lay("vahcontrol_ok.sh");
    EXPECT_TRUE(m_hw.kernelModulesControl(start));
    EXPECT_TRUE(m_hw.kernelModulesControl(stop));
    // These commands are refused before a script is started; the log compared below contains the
    // start and stop lines only.
    for (E_DEVICE_COMMAND e : {try_restart, restart, force_reload, reload}) {
        EXPECT_FALSE(m_hw.kernelModulesControl(e)) << e;
    }
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());

    Lay("vahcontrol_fail.sh");
    EXPECT_FALSE(m_hw.kernelModulesControl(start));
    EXPECT_FALSE(m_hw.kernelModulesControl(stop));

    // A path without a script must be reported as failure too, not only a script that ends with an
    // error code.
    m_hw.m_csVahCtrlScript = (m_dir / "missing").c_str();
    EXPECT_FALSE(m_hw.kernelModulesControl(start));
}

TEST_F(DriverControl, EventsGoToTheLogFileWhenOneIsSet)
{
    m_hw.m_csVahCtrlScript = (m_dir / "missing").c_str();
    m_hw.m_csShell = "/bin/sh";
    EXPECT_FALSE(m_hw.kernelModulesControl(start));  // no log file: nothing written anywhere

    const std::string sEvents = m_dir / "events.log";
    m_hw.m_csLogFile = sEvents.c_str();
    // From here on each call adds one line; the order of the calls is the order of the expected
    // texts.
    EXPECT_FALSE(m_hw.kernelModulesControl(start));
    Lay("vahcontrol_fail.sh");
    EXPECT_FALSE(m_hw.kernelModulesControl(start));
    m_hw.ReportAnEvent(1, 2002, nullptr);
    m_hw.ReportAnEvent(2, 2007, nullptr);
    m_hw.kernelModulesControl(reload);

    const std::string sText = zqtest::FileText(sEvents);
    const std::vector<std::string> expected = {
        ", ERRO: Can't find control script at " + (m_dir / "missing") + "\n",
        ", ERRO: Can't start kernel module(s).\n",
        ", WARN: This operating system is not supported.\n",
        ", INFO: Could not load ??? or file is invalid.\n",
        ", ERRO: Unknown kernel module script command.\n",
    };
    size_t pos = 0;
    for (const std::string& s : expected) {
        // "%a, %H:%M:%S" in front of each text
        const size_t found = sText.find(s, pos);
        ASSERT_NE(std::string::npos, found) << s;
        // The stamp in front has a fixed length: a day name of three letters, a comma and a blank,
        // then eight characters of time, 3 + 2 + 8 = 13. A larger gap would mean an unexpected
        // line in between.
        EXPECT_EQ(13u, found - pos) << s;
        pos = found + s.size();
    }
    // Nothing may follow the last text, so the file holds exactly these five events.
    EXPECT_EQ(sText.size(), pos);
}

TEST_F(DriverControl, HangingScriptIsKilledAfterTenSeconds)
{
    Lay("vahcontrol_hang.sh");
    // The steady clock is not moved by changes of the system time, which would distort the
    // measured wait.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_hw.kernelModulesControl(start));
    m_hw.m_csVahCtrlScript = (m_dir / "missing").c_str();  // no second wait at destruction
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // The cast cuts off fractions, so a wait of 9.99 seconds counts as 9. The upper bound leaves
    // room for a slow machine.
    EXPECT_GE(secs, 9);
    EXPECT_LE(secs, 15);
    const std::string sLog = Log();
    const size_t pos = sLog.find("pid=");
    ASSERT_NE(std::string::npos, pos);
    // Skips the four characters of "pid="; the conversion stops at the first character that is not
    // a digit.
    const pid_t pid = static_cast<pid_t>(std::stol(sLog.substr(pos + 4)));
    // Signal 0 sends nothing and only looks the process up. ESRCH means it is gone and also
    // collected by its parent, as a dead child still waiting to be collected would be found.
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
}

TEST_F(DriverControl, InitializeStopsTheDriversWhenTheFirmwareCannotBeReached)
{
    Lay("vahcontrol_ok.sh");
    EXPECT_FALSE(m_hw.Initialize("/bin/sh", m_sScript.c_str(), "", "/opt/tallvine/share"));
    EXPECT_EQ(static_cast<uint32_t>(HW_STATUS_TYXO_NOT_FOUND), m_hw.m_ulHwStatus);
    // The log is read while m_hw still exists, so the stop line comes from the failed Initialize
    // and not from the destructor.
    EXPECT_EQ("start zqkrnl2 quiet\nstop zqkrnl2 quiet\n", Log());
}

}  // namespace
