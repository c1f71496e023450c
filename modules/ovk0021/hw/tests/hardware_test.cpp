// The legacy hardware object against the simulated firmware and the
// data-service fixtures.
#include <gtest/gtest.h>

#include <chrono>

#include "CHardware.h"
#include "Ovk0021HwFixture.h"
#include "TraceCapture.h"

namespace {

using ovk21test::HwMachine;

// Runs the hardware object end to end against a simulated machine, then checks its static rules
// without one. A test first alters the machine (SMBIOS structures, data segment, libraries,
// script), then calls Initialize, which writes the fixtures and starts the object on them.
// Firmware settings of the simulator can still change afterwards, and the NVRAM tests use that to
// make a running object fall back. Results are read from public fields, return values, the
// script's log and the event log.
class HardwareTest : public ::testing::Test {
protected:
    // Install writes m_segment and m_structures out, so a test has to edit them before this call.
    // The check is an EXPECT because the ASSERT macros return without a value and do not compile
    // in a bool function.
    bool Initialize()
    {
        EXPECT_TRUE(m.Install());
        return m_hw.Initialize("/bin/sh", m.ScriptPath().c_str(), m.EventLog().c_str(), m.Shared().c_str());
    }
    // Declared ahead of m_hw so that it is built first and destroyed last; the hardware object's
    // destructor still finds the script, the libraries and the simulated firmware.
    HwMachine m;
    CHardware m_hw;
};

TEST_F(HardwareTest, InitializeCollectsTheSystem)
{
    // Has to exist before Initialize runs, so that a failure message can show the trace of the
    // start.
    CTraceCapture trc;
    ASSERT_TRUE(Initialize()) << m_hw.m_ulHwStatus << " " << m.ScriptLog() << trc.Text();
    EXPECT_EQ(HW_STATUS_OK, m_hw.m_ulHwStatus);
    // tagSystemInfo is packed and puts dwBoardId at offset 2. The cast makes an aligned copy,
    // since EXPECT_EQ takes its operands by reference.
    EXPECT_EQ(ovk21test::kBoardId, uint32_t(m_hw.dwBoardId));
    EXPECT_EQ(0x400u, uint32_t(m_hw.dwBiosId));
    EXPECT_EQ(0x100u, uint32_t(m_hw.dwGtAllowedBiosId));
    EXPECT_STREQ("PRIMERGO RX1", m_hw.m_csProductName);
    EXPECT_STREQ("Quorvel", m_hw.m_csManufacturer);
    EXPECT_STREQ("SN0042", m_hw.m_csSerialNumber);
    EXPECT_STREQ("V1.0.0.0 R1.2.0", m_hw.m_csBiosInfo);
    EXPECT_STREQ("V1.0.0.0 R1.2.0", m_hw.m_csBiosActive);
    EXPECT_FALSE(m_hw.m_fFlashMemWriteProtected);
    EXPECT_FALSE(m_hw.m_fPcLockInstalled);
    EXPECT_FALSE(m_hw.m_fTxTEnabled) << "capable, not enabled";
    EXPECT_TRUE(m_hw.m_fSecureFlash);
    EXPECT_TRUE(m_hw.m_fRuntimeUpdateSupported);
    EXPECT_TRUE(m_hw.IsDefaultUpdateMechanismTypeCapsulePost());
    EXPECT_TRUE(m_hw.m_fNvramSetV2);
    EXPECT_TRUE(m_hw.HardwareAccessCheck());
    EXPECT_TRUE(m_hw.HardwareTxtCheck());
    uint32_t ulSize = 0;
    EXPECT_TRUE(m_hw.GetImageInfo(ulSize));
    EXPECT_EQ(16u * 1024 * 1024, ulSize);
    // A successful start leaves the drivers running: the log has no stop line, unlike the refused
    // starts below.
    EXPECT_EQ(std::string("start quiet\n"), m.ScriptLog());
    CString cs;
    EXPECT_STREQ("99.99.99.99", m_hw.GetMeFirmwareVersion(cs));
    bool fChipCard = true;
    // Order matters here: the same object gets GetSystemlockInfo on the next line, after which
    // this refusal could no longer be tested.
    EXPECT_FALSE(m_hw.GetDetailInfo2(fChipCard)) << "not before GetSystemlockInfo";
    EXPECT_TRUE(m_hw.GetSystemlockInfo());
    EXPECT_TRUE(m_hw.SystemAndProductInfoGet());
    EXPECT_NE(0, m_hw.m_pCCAcTyxo->m.ulTyxoVersion);
}

// Each row: what is changed, the hardware status that Initialize leaves, whether
// the drivers were started and stopped again.
struct CRefusal {
    const char* pszName;
    // Runs on a fully built machine but ahead of Install, so changes to the structures still reach
    // the fixtures.
    std::function<void(HwMachine&)> change;
    // Not sufficient to tell success from failure: a missing kybproc or a failing script makes
    // Initialize return false and leaves HW_STATUS_OK.
    uint32_t ulStatus;
    // Null means that the script log is not compared for this row.
    const char* pszScriptLog;
};

TEST_F(HardwareTest, InitializeRefuses)
{
    const CRefusal rows[] = {
        {"no secure flash", [](HwMachine& h) { h.m_sim.Set("flashinfo.37 -"); }, HW_STATUS_TYXO_NOT_READY,
         "start quiet\nstop quiet\n"},
        {"runtime default", [](HwMachine& h) { h.m_sim.Set("flashinfo.38 0101,0200"); }, HW_STATUS_TYXO_NOT_READY,
         "start quiet\nstop quiet\n"},
        {"no kybdata", [](HwMachine& h) { h.Library("kybdata.so", ""); }, HW_STATUS_EFDMI_NOT_FOUND,
         "start quiet\nstop quiet\n"},
        {"no kybcmos", [](HwMachine& h) { h.Library("kybcmos.so", ""); }, HW_STATUS_CMOS_NOT_FOUND,
         "start quiet\nstop quiet\n"},
        {"no kybproc", [](HwMachine& h) { h.Library("kybproc.so", ""); }, HW_STATUS_OK, "start quiet\nstop quiet\n"},
        {"short type 176", [](HwMachine& h) { h.m_structures[176] = ovk21test::Board176(0, 0x0E5A, 4); },
         HW_STATUS_EFDMI_NOT_READY, "start quiet\nstop quiet\n"},
        {"type 176 covering no board id",
         [](HwMachine& h) {
             // With the 4-byte header the structure is 8 bytes long, while the board id takes
             // offsets 6 to 9. Its upper half would come from the string: 5A 0E 41 42 reads as
             // 0x42410E5A, a plausible but false id. The reader has to refuse by length.
             h.m_structures[176] = kybfix::Structure(176, 0xB0, {0, 0, 0x5A, 0x0E}, {"ABCDEFGH"});
         },
         HW_STATUS_EFDMI_NOT_READY, "start quiet\nstop quiet\n"},
        {"no type 177", [](HwMachine& h) { h.m_structures.erase(177); }, HW_STATUS_EFDMI_NOT_READY,
         "start quiet\nstop quiet\n"},
        {"failing script", [](HwMachine& h) { h.Script("vahcontrol_fail.sh"); }, HW_STATUS_OK, nullptr},
    };
    for (const CRefusal& row : rows) {
        SCOPED_TRACE(row.pszName);
        // A new machine for each row keeps one row's change out of the next and starts with an
        // empty script log. It is declared before hw, so it also outlives it.
        HwMachine h;
        row.change(h);
        ASSERT_TRUE(h.Install());
        CHardware hw;
        EXPECT_FALSE(hw.Initialize("/bin/sh", h.ScriptPath().c_str(), "", h.Shared().c_str()));
        EXPECT_EQ(row.ulStatus, hw.m_ulHwStatus);
        EXPECT_EQ(nullptr, hw.m_pKybData) << "clients released";
        if (row.pszScriptLog != nullptr) {
            EXPECT_EQ(std::string(row.pszScriptLog), h.ScriptLog());
        }
    }
}

TEST_F(HardwareTest, SmbiosFieldsOutsideTheLengthAreNotRead)
{
    // Type 177 of length 8: the lowest allowed id lies beyond it.
    m.m_structures[177] = kybfix::Structure(177, 0xB1, kybfix::Le32(0x400), {"\x07\x07\x07\x07"});
    // Type 1 of length 6: the product name is string 2, version and serial are outside.
    m.m_structures[1] = kybfix::Structure(1, 1, {1, 2}, {"Quorvel", "PRIMERGO RX1", "X", "Y"});
    // One field byte gives length 5, so the version's string number at offset 5 is outside. "V9"
    // is present as a string but nothing refers to it.
    m.m_structures[0] = kybfix::Structure(0, 0, {1}, {"Quorvel", "V9"});
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(0x400u, uint32_t(m_hw.dwBiosId));
    // The string follows the 8-byte structure directly, so a read past the end would give
    // 0x07070707 instead of 0.
    EXPECT_EQ(0u, uint32_t(m_hw.dwGtAllowedBiosId));
    EXPECT_STREQ("PRIMERGO RX1", m_hw.m_csProductName);
    EXPECT_STREQ("", m_hw.m_csVersion);
    EXPECT_STREQ("", m_hw.m_csSerialNumber);
    EXPECT_STREQ("", m_hw.m_csBiosInfo) << "type 0 without its version field";
    EXPECT_STREQ("<unknown>", m_hw.m_csBiosActive);
}

TEST_F(HardwareTest, ProtectionsAndTxt)
{
    m.m_structures[176] = ovk21test::Board176(0x02, ovk21test::kBoardId);
    m.m_segment = kybfix::Segment();  // with its PC-lock headers
    // Structure puts the 4-byte header in front, so an index here is the SMBIOS offset minus 4:
    // f131[0] is offset 4, and "vPro" at index 0x34 lands on offset 0x38.
    std::vector<uint8_t> f131(0x40 - 4, 0);
    f131[0] = 0x0C;  // TXT capable and enabled
    memcpy(f131.data() + 0x38 - 4, "vPro", 4);
    m.m_structures[131] = kybfix::Structure(131, 0x83, f131, {});
    // Protections do not make the start fail. They are collected as flags, and the two check
    // methods below turn them into refusals.
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(m_hw.m_fFlashMemWriteProtected);
    EXPECT_TRUE(m_hw.m_fPcLockInstalled);
    EXPECT_TRUE(m_hw.m_fTxTEnabled);
    EXPECT_FALSE(m_hw.HardwareAccessCheck());
    EXPECT_FALSE(m_hw.HardwareTxtCheck());
}

TEST_F(HardwareTest, MissingScriptReportsAndLoadsNothing)
{
    unlink(m.ScriptPath().c_str());
    EXPECT_FALSE(Initialize());
    EXPECT_NE(std::string::npos, zqtest::FileText(m.EventLog()).find("Can't find control script at " + m.ScriptPath()));
    EXPECT_EQ(nullptr, m_hw.m_pKybData);
}

TEST_F(HardwareTest, HungScriptIsKilledAfterTheBound)
{
    m.Script("vahcontrol_hang.sh");
    ASSERT_TRUE(m.Install());
    // KernelModulesControl is called without Initialize, so the shell and script paths are set by
    // hand.
    m_hw.m_csShell = "/bin/sh";
    m_hw.m_csVahCtrlScript = m.ScriptPath().c_str();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_hw.KernelModulesControl(start));
    // The cast drops fractions: 9.9 seconds count as 9. The lower limit shows that the script was
    // given its time, the upper one that the wait ended.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 9);
    EXPECT_LT(secs, 25);
}

TEST_F(HardwareTest, NvramReadFallsBackInEncodingAndVersion)
{
    struct {
        const char* pszEncoding;
        const char* pszMaxVersion;
    } rows[] = {{"2", "2"}, {"1", "2"}, {"2", "1"}, {"1", "1"}};
    // One initialized object serves all four rows, so each read has to find the accepted encoding
    // and version anew after the simulator changes.
    ASSERT_TRUE(Initialize());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pszEncoding) + "/" + row.pszMaxVersion);
        m.m_sim.Set(std::string("nvram.encoding ") + row.pszEncoding);
        m.m_sim.Set(std::string("nvram.maxversion ") + row.pszMaxVersion);
        uint8_t* p = nullptr;
        uint32_t ulSize = 0, ulWritten = 0;
        EXPECT_EQ(0u, m_hw.RetrieveNvramVariables(p, ulSize, ulWritten));
        ASSERT_NE(nullptr, p);
        EXPECT_GT(ulWritten, 34u);
        EXPECT_EQ(1, p[0]) << "storing policy of the image";
        // The caller owns the buffer, which comes from new[], and frees it on every pass.
        delete[] p;
    }
    // Simulator settings persist: encoding 1 and version 1 from the last row still apply, and the
    // wrong password stays in force to the end of the test.
    m.m_sim.Set("nvram.password wrong");
    uint8_t* p = nullptr;
    uint32_t ulSize = 0, ulWritten = 0;
    EXPECT_NE(0u, m_hw.RetrieveNvramVariables(p, ulSize, ulWritten));
    EXPECT_EQ(nullptr, p);
    m.m_sim.Set("nvram.protect 0x0121");
    EXPECT_NE(0u, m_hw.RetrieveNvramVariables(p, ulSize, ulWritten));
}

TEST_F(HardwareTest, NvramWriteFallsBackToVersion1)
{
    ASSERT_TRUE(Initialize());
    // A head of 4 bytes (its first word its size), one record, no exclusion list.
    uint8_t aucHead[] = {0x04, 0x00, 0x01, 0x00};
    // 36 leading bytes and 4 appended ones make a record of 40 bytes; byte 28 holds 4, the number
    // of bytes appended.
    std::vector<uint8_t> rec(36, 0);
    rec[16] = 7;
    rec[28] = 4;
    rec.insert(rec.end(), {'A', 0, 0, 0});
    // Set after Initialize, which found version 2 available on the default machine. The write
    // therefore meets the refusal at run time and has to retry with version 1.
    m.m_sim.Set("nvram.maxversion 1");
    EXPECT_TRUE(m_hw.WriteNvramVariables(1, 0x38, aucHead, sizeof(aucHead), rec.data(),
                                         static_cast<uint32_t>(rec.size()), nullptr, 0));
    EXPECT_FALSE(m_hw.CheckForSetNvramVariablesFunctionV2orHigher());
    m.m_sim.Set("nvram.maxversion 0");
    EXPECT_FALSE(m_hw.WriteNvramVariables(1, 0x38, aucHead, sizeof(aucHead), rec.data(),
                                          static_cast<uint32_t>(rec.size()), nullptr, 0))
        << "both versions refused";
}

TEST(HardwareRules, LastActionStatus)
{
    const long tGood = 1710506096;  // 2024-03-15
    const long t1999 = 915148800;   // 1999-01-01
    struct {
        uint16_t usStatus, usError;
        E_LAST_ACTION_STATUS_RESULT eResult;
        const char* pszDetail;
    } rows[] = {
        {1, 7, eAstSuccess, nullptr},
        {2, 1, eAstSuccess, nullptr},
        {2, 2, eAstFlashUpdateSkipped, "capsule update has not been executed."},
        {2, 3, eAstFlashUpdateFailed, "recovery error"},
        {2, 5, eAstFlashUpdatePending, nullptr},
        {2, 9, eAstFlashUpdateFailed, nullptr},
        {3, 0, eAstFlashUpdateFailed, "hardware error"},
        {7, 0, eAstFlashUpdateFailed, nullptr},
    };
    // Status 1 succeeds whatever the error code, here 7. Under status 2 the error code decides,
    // and an unlisted one such as 9 counts as failed, without a detail text.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.usStatus) + "/" + std::to_string(row.usError));
        // The third value, 0x12, is the one expected as TyxoErrorCode, not usError. The two times
        // are accepted, then executed.
        CHardware::CLastActionStatus st{row.usStatus, row.usError, 0x12, 0x34, {t1999, tGood}};
        CHardware::CStatusMap map;
        EXPECT_EQ(row.eResult, CHardware::LastActionStatusEvaluate(st, map));
        EXPECT_EQ(0u, map.count("FlashActionAcceptedTimeStamp")) << "1999 is left out";
        ASSERT_EQ(1u, map.count("FlashActionExecutedTimeStamp"));
        EXPECT_EQ("0x0012", map.find("TyxoErrorCode")->second);
        EXPECT_EQ(row.pszDetail != nullptr ? 1u : 0u, map.count("StatusDetail"));
        if (row.pszDetail != nullptr) {
            EXPECT_EQ(row.pszDetail, map.find("StatusDetail")->second);
        }
    }
}

TEST(HardwareRules, StatusTextsAndCpuIds)
{
    EXPECT_STREQ("OK", CHardware::Status2Str(0));
    EXPECT_STREQ("Accessor EFDMI not ready", CHardware::Status2Str(4));
    EXPECT_STREQ("Accessor CMOS not found", CHardware::Status2Str(8));
    EXPECT_STREQ("Accessor CMOS has wrong version", CHardware::Status2Str(9));
    // 9 is the last status with a text of its own; Status2Str passes the bound, so 10 falls to the
    // default text.
    EXPECT_STREQ("unknown error", CHardware::Status2Str(10));
    CHardware hw;
    hw.dwCpuId = 0x306C3;
    // The signature table is still all zero, so the list falls back to the single dwCpuId.
    hw.UniqueCpuIdCreate();
    EXPECT_EQ(std::vector<uint32_t>({0x306C3}), hw.m_arUniqueCpuIds);
    hw.dwCpuSig[0] = 0x50654;
    hw.dwCpuSig[1] = 0x50654;
    hw.dwCpuSig[2] = 0x50657;
    // Index 3 stays 0 and ends the scan, so this entry is not reached. The repeated 0x50654 is
    // listed once, and the earlier 0x306C3 is gone because the list is rebuilt.
    hw.dwCpuSig[4] = 0x1;
    hw.UniqueCpuIdCreate();
    EXPECT_EQ(std::vector<uint32_t>({0x50654, 0x50657}), hw.m_arUniqueCpuIds) << "up to the first 0";
    CString cs;
    hw.MultiprocessorTable2Str(cs);
    EXPECT_STREQ("\nUnique CPU ID[0]  = 0x00050654 (PlatformId)\nUnique CPU ID[1]  = 0x00050657 (PlatformId)", cs);
    EXPECT_FALSE(hw.PassNvramImage());
    EXPECT_EQ(0u, hw.OemDataInfoGet());
}

}  // namespace
