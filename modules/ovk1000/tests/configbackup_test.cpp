// Configuration backup against the simulated firmware.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <string>

#include "CBupInfo.h"
#include "CProfile.h"
#include "Ovk1000SimModule.h"

namespace {

::testing::Environment* const s_pConfigbackupTrace =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

typedef std::map<CString, CString> Attrs;

// Backup() fills a fresh record and lets Run() drive OVK_DoConfigurationBackup() to its end,
// giving the status and the sequence numbers passed through. Tests then compare the files in the
// destination with what the simulated firmware logged or was given. The job reads everything from
// the firmware first and writes its files in the last step, which is why a failed read leaves no
// files behind.
class ConfigBackup : public ovktest::SimModuleTest {
protected:
    // The configuration data of the firmware's last save answer.
    zqtest::Bytes Saved()
    {
        // Returns the first fitting response in log order. The data size is eight bytes at offset
        // 38, lowest byte first, and the data starts at 46. Bytes 00 02 followed by six zeros give
        // 512, so the record must hold at least 558 bytes. A shorter record is passed over, and
        // without a match the result is empty.
        for (const zqtest::FwLogRecord& r : m_sim.Log()) {
            if (r.fResponse && r.Category() == 8 && r.Function() == 6 && r.data.size() >= 46) {
                uint64_t ullSize = 0;
                for (int i = 7; i >= 0; --i) {
                    ullSize = ullSize << 8 | r.data[38 + static_cast<size_t>(i)];
                }
                if (46 + ullSize <= r.data.size()) {
                    return zqtest::Bytes(r.data.begin() + 46, r.data.begin() + 46 + static_cast<long>(ullSize));
                }
            }
        }
        return {};
    }
    ovktest::CRunResult Backup(bool fDebugCode, const std::string& sDest, const char* pszPassword = "")
    {
        m_rec = COvk2ConfigBackInfo();
        m_rec.m_sDestPath = sDest;
        m_rec.m_fDebugCodeArea = fDebugCode;
        m_rec.m_sPassword = pszPassword;
        // With extended status on, the text of a firmware failure goes on with " estat: GS=0x",
        // which FirmwareReadFailuresEndTheJob looks for.
        m_rec.m_fExtendedStatus = true;
        return Run<COvk2ConfigBackInfo>(
            m_rec, [this](COvk2ConfigBackInfo& r) { return m_module.OVK_DoConfigurationBackup(r); });
    }
    static std::string Content(CBupInfo& info, const char* pszPath, uint32_t ulIndex = 0)
    {
        CString cs;
        // EXPECT rather than ASSERT, since the function returns a value. If the element is
        // missing, the test goes on with the string as the call left it.
        EXPECT_EQ(0u, info.TokenContentGet(pszPath, ulIndex, cs)) << pszPath;
        return static_cast<const char*>(cs);
    }

    COvk2ConfigBackInfo m_rec;
    zqtest::TempDir m_dest{"backup"};
};

TEST_F(ConfigBackup, WritesTheCapsuleAndTheDescription)
{
    m_sim.Set("flashinfo.47 -");
    Install();
    const ovktest::CRunResult r = Backup(false, m_dest.Path());
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    // Step 1 reads the configuration and step 2 writes the files. With debug code, step 2 reads
    // the image instead and a step 3 does the writing.
    EXPECT_EQ((std::vector<int>{1, 2, 10000}), r.sequence);
    EXPECT_EQ("Archiving completed", m_rec.m_sPartInfo);
    EXPECT_EQ(100u, m_rec.m_ulProgress);
    EXPECT_EQ("", m_rec.m_sFeedback);

    // the capsule as the firmware delivered it, its own size
    const zqtest::Bytes scd = zqtest::FileBytes(m_dest / "SYSCFGDATA.SCD");
    EXPECT_EQ(Saved(), scd);
    // Bytes 24 to 27 are read below, and an empty file equal to an empty Saved() must not pass.
    ASSERT_GT(scd.size(), 28u);
    // The capsule states its total size at offset 24, lowest byte first, as a UEFI capsule header
    // does. A file with padding or a cut end would not match it.
    EXPECT_EQ(scd.size(), static_cast<size_t>(scd[24] | scd[25] << 8 | scd[26] << 16 | scd[27] << 24));
    struct stat st;
    EXPECT_NE(0, stat((m_dest / "BiosDebugCode.bin").c_str(), &st));

    const std::string sXml = zqtest::FileText(m_dest / "BupInfo2.xml");
    size_t at = 0;
    for (const char* pszElement : {"<manufacturer>", "<systemid>", "<biosid>", "<builddate>", "<packtype>",
                                   "<file ", "<binary>"}) {
        // Each search starts where the last element was found, so an element that stands only
        // before its predecessor counts as missing.
        const size_t found = sXml.find(pszElement, at);
        ASSERT_NE(std::string::npos, found) << pszElement << " in order in\n" << sXml;
        at = found;
    }
    EXPECT_EQ(1, zqtest::CountOf(sXml, "<file "));

    CBupInfo info;
    ASSERT_EQ(0u, info.FileLoadFrom((m_dest / "BupInfo2.xml").c_str()));
    EXPECT_EQ(ZQ_COMPANY_TEXT_PRIMARY, Content(info, "bupinfo2\\manufacturer"));
    EXPECT_EQ("D0E5A", Content(info, "bupinfo2\\systemid"));
    EXPECT_EQ("V1.26.0.0 R0.5.0", Content(info, "bupinfo2\\biosid"));
    EXPECT_EQ("ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE", Content(info, "bupinfo2\\packtype"));
    char szDate[16];
    const time_t now = time(nullptr);
    strftime(szDate, sizeof(szDate), "%m-%d-%Y", localtime(&now));
    EXPECT_EQ(szDate, Content(info, "bupinfo2\\builddate"));
    EXPECT_EQ("SYSCFGDATA.SCD", Content(info, "bupinfo2\\file"));
    Attrs attrs;
    ASSERT_EQ(0u, info.TokenAttributesGet("bupinfo2\\file", 0, attrs));
    EXPECT_EQ((Attrs{{"BootOrderVariables", "true"},
                     {"Logo", "true"},
                     {"Passwords", "true"},
                     {"SetupSettings", "true"},
                     {"SystemData", "true"}}),
              attrs);
    // the binary is the raw flash information of the running system
    const CMemBlk& blob = m_module.m_hw.m_FlashInfoBlob;
    ASSERT_NE(0u, blob.SizeGet());
    // One byte more than expected, so a binary that is one byte too long still fits and then fails
    // the comparison.
    std::vector<uint8_t> binary(blob.SizeGet() + 1);
    uint32_t ulLength = 0;
    ASSERT_EQ(0u, info.TokenContentGetAsBin("bupinfo2\\binary", 0, binary.data(),
                                            static_cast<uint32_t>(binary.size()), &ulLength));
    EXPECT_EQ(std::vector<uint8_t>(blob.PtrGet(), blob.PtrGet() + blob.SizeGet()),
              std::vector<uint8_t>(binary.begin(), binary.begin() + ulLength));

    // the completion records the last checked package's BIOS id (none here)
    CString cs = "unset";
    // "unset" is also the default for a missing key, so the empty string proves that the key was
    // written, with an empty value.
    CProfile(m_sConf.c_str()).StringGet("Ovk1000.so", "BiosVersionFlashed", "unset", cs);
    EXPECT_STREQ("", cs);
}

TEST_F(ConfigBackup, DebugCodeImageIsTheSecondFileAndIsNotKeptForTheNextJob)
{
    zqtest::Bytes debug(3000);
    for (size_t i = 0; i < debug.size(); ++i) {
        // The pattern wraps at 256, so index 20 gives 260 - 256 = 4. It repeats only every 256
        // bytes, which makes lost or shifted pieces visible.
        debug[i] = static_cast<uint8_t>(i * 13);
    }
    ASSERT_TRUE(StoreWrite("archive.bin", debug));
    Install();
    ovktest::CRunResult r = Backup(true, m_dest.Path());
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    EXPECT_EQ((std::vector<int>{1, 2, 3, 10000}), r.sequence);
    EXPECT_EQ(debug, zqtest::FileBytes(m_dest / "BiosDebugCode.bin"));
    CBupInfo info;
    ASSERT_EQ(0u, info.FileLoadFrom((m_dest / "BupInfo2.xml").c_str()));
    EXPECT_EQ("BiosDebugCode.bin", Content(info, "bupinfo2\\file", 1));
    Attrs attrs;
    ASSERT_EQ(0u, info.TokenAttributesGet("bupinfo2\\file", 1, attrs));
    EXPECT_EQ((Attrs{{"DebugCode", "true"}}), attrs);

    zqtest::TempDir second("backup2");
    // The same module runs a second job without debug code. An image still held from the first job
    // would turn up here as a file or as a second file element.
    r = Backup(false, second.Path());
    ASSERT_EQ(0u, r.ulStatus);
    EXPECT_EQ("", zqtest::FileText(second / "BiosDebugCode.bin"));
    EXPECT_EQ(1, zqtest::CountOf(zqtest::FileText(second / "BupInfo2.xml"), "<file "));
}

TEST_F(ConfigBackup, FirmwareReadFailuresEndTheJob)
{
    struct {
        const char* pszWhat;
        const char* pszSet;     // a firmware setting of the case
        bool fNoData;           // the save answers no data
        bool fDebugCode;
        bool fWrongPassword;
        uint32_t ulStatus;
        const char* pszStatusInfo;
        std::vector<int> sequence;
    } cases[] = {
        {"no configuration data", nullptr, true, false, false, 0xCE020000, "Accessor TYXO not ready", {1, -10000}},
        {"no debug-code data", "debugcode none", false, true, false, 0xCE020000, "", {1, 2, -10000}},
        {"wrong password", nullptr, false, false, true, 0xCE0E0000, "Invalid password", {1, -10000}},
    };
    Install();
    m_sim.Set("setup.password Secret");
    for (const auto& c : cases) {
        // Takes back the "debugcode none" of an earlier case before the setting of this case is
        // made.
        m_sim.Set("debugcode -");
        if (c.pszSet != nullptr) {
            m_sim.Set(c.pszSet);
        }
        if (c.fNoData) {
            m_sim.Inject(8, 6, 1, "datasize=0");
        }
        // A new folder for each case, so that files of another case can't be mistaken for its own.
        zqtest::TempDir dest("failed");
        const ovktest::CRunResult r = Backup(c.fDebugCode, dest.Path(), c.fWrongPassword ? "wrong" : "Secret");
        EXPECT_EQ(c.ulStatus, r.ulStatus) << c.pszWhat;
        EXPECT_EQ(c.sequence, r.sequence) << c.pszWhat;
        // Position 0 means the text begins with the expected words. An empty expectation matches
        // any text, so that case rests on the status and the sequence.
        EXPECT_EQ(0u, m_rec.m_sStatusInfo.find(c.pszStatusInfo)) << c.pszWhat << ": " << m_rec.m_sStatusInfo;
        EXPECT_NE(std::string::npos, m_rec.m_sStatusInfo.find(" estat: GS=0x")) << c.pszWhat;
        // In the debug-code case the configuration was already read when the second read failed,
        // and still it is not written.
        EXPECT_EQ("", zqtest::FileText(dest / "SYSCFGDATA.SCD")) << c.pszWhat;
        EXPECT_EQ("", zqtest::FileText(dest / "BupInfo2.xml")) << c.pszWhat;
    }
}

TEST_F(ConfigBackup, FilesThatCannotBeWritten)
{
    Install();
    ovktest::CRunResult r;
    // The backup does not create missing folders, so the first file already fails.
    r = Backup(false, m_dest / "no/such/folder");
    EXPECT_EQ(0xCE050000u, r.ulStatus);
    EXPECT_EQ("can't write system configuration file", m_rec.m_sStatusInfo);

    // a description that can't be written fails the backup as well
    zqtest::TempDir blocked("blocked");
    ASSERT_EQ(0, mkdir((blocked / "BupInfo2.xml").c_str(), 0700));
    r = Backup(false, blocked.Path());
    EXPECT_EQ(0xCE050000u, r.ulStatus);
    // A failed write leaves the sequence at 2, unlike a failed firmware read, which ends it at
    // -10000.
    EXPECT_EQ((std::vector<int>{1, 2, 2}), r.sequence);
    EXPECT_EQ("can't write system configuration file", m_rec.m_sStatusInfo);
}

TEST_F(ConfigBackup, FirstCallTouchesNoFirmware)
{
    Install();
    // Drops the requests logged so far, so that the check at the end sees those of this one call
    // only.
    m_sim.Clear();
    m_rec.m_sDestPath = m_dest.Path();
    m_rec.m_iSeq = 0;
    // Called directly, because Run() would carry the job through to its end. The first call only
    // moves the sequence from 0 to 1 and sets the text, so a caller can show it before the
    // firmware is accessed.
    EXPECT_EQ(0u, m_module.OVK_DoConfigurationBackup(m_rec));
    EXPECT_EQ(1, m_rec.m_iSeq);
    EXPECT_EQ("Archiving configuration", m_rec.m_sPartInfo);
    EXPECT_TRUE(m_sim.Requests().empty());
}

}  // namespace
