#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "CChild.h"
#include "COvk2Module.h"
#include "Ovk2Status.h"
#include "ZqTestSupport.h"
#include "../../module_interface/tests/TraceCapture.h"

namespace fs = std::filesystem;

namespace {

const std::string s_sFakeDir = std::string(ZQ_BINARY_DIR) + "/platform/fake_module";

using zqtest::FileText;

// Each operation after GetModuleInfo answers its own proxy code: internal error.
void ExpectOptionalOperationsRefused(COvk2Module& proxy)
{
    // The codes differ only in the operation bits: 0xC5 is error plus operation 5, 0xD0 is error
    // plus operation 16, and the reason byte stays 02.
    std::multimap<std::string, std::string> map;
    EXPECT_EQ(proxy.CheckBupInfo(nullptr, 0), 0xC5020000u);
    EXPECT_EQ(proxy.DoBiosUpdate(true), 0xC6020000u);
    EXPECT_EQ(proxy.GetGenericModuleInfo("/ACTIONSTATUS", map, false, false), 0xCD020000u);
    EXPECT_EQ(proxy.DoConfigurationBackup(true, false), 0xCE020000u);
    EXPECT_EQ(proxy.DoConfigurationRestore(true), 0xCF020000u);
    EXPECT_EQ(proxy.DoMakeCombinedArchive("a", "b", "c"), 0xD0020000u);
    EXPECT_FALSE(proxy.GetMessageText(0xC6040000u));
}

// Proxies are locals of the test bodies, so they are destroyed before these members, while the
// folder, the log path and the trace capture still exist.
class Ovk2Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // invalid folder.
        ASSERT_TRUE(m_dir.Valid());
        m_sDir = m_dir.Path();
        fs::create_directories(m_sDir + "/ext/ovk10");
        fs::create_directories(m_sDir + "/work");
        m_trace.Clear();
    }

    // The stand-in module as ext/ovk10/ovk1000.so with the given scenario; every call
    // is logged to calls.log.
    std::string Module(json scenario, const char* pszSource = "ovk10/ovk1000.so", const char* pszName = "ovk1000")
    {
        std::string sBase = m_sDir + "/ext/ovk10/" + pszName;
        // A new file each time: a library in use must never be written over.
        fs::remove(sBase + ".so");
        fs::copy_file(s_sFakeDir + "/" + pszSource, sBase + ".so");
        // The scenario is passed by value, so the log path can be added without touching the
        // caller's object. All modules of one test write to the same log.
        scenario["log"] = Log();
        std::ofstream(sBase + ".json") << scenario.dump();
        return sBase + ".so";
    }
    std::string Log() const { return m_sDir + "/calls.log"; }

    void Install(COvk2Module& proxy, const std::string& sPath)
    {
        // The path and both install settings have to be set before Install, which passes the
        // folder and the log file on to the library.
        proxy.BinaryPathSet(sPath.c_str());
        proxy.m_csInstDir = m_sDir.c_str();
        proxy.m_csInstallLogFile = "/tmp/zq.log";
        // A fatal assertion leaves only this helper; the calling test carries on after it.
        ASSERT_EQ(proxy.Install(), 0u);
        ASSERT_TRUE(proxy.m_fInstalled);
    }

    zqtest::TempDir m_dir{"ovk"};
    std::string m_sDir;
    CTraceCapture m_trace;
};

}  // namespace

// Plays the full dialogue of an update: call, look at the record, supply the file asked for, call
// again. Four steps give four calls, and the files asked for in steps 1 and 2 have to be there
// when the following call is made.
TEST_F(Ovk2Module, UpdateStepsToTheEndAndAsksForNextFiles)
{
    json scenario = {{"update",
                      {{"steps", 4},
                       {"partInfo", "Flashing %u of %u"},
                       {"nextFiles",
                        {{{"step", 1}, {"file", "BIOS.UPD"}, {"loc", "UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE"},
                          {"required", true}},
                         {{"step", 2}, {"file", "ME.BIN"}, {"loc", "UPD_NEXT_FILE_COMMON_BUP"}}}}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    EXPECT_NE(FileText(Log()).find("Install instdir='" + m_sDir + "' log='/tmp/zq.log'"), std::string::npos);
    ASSERT_EQ(proxy.GetModuleInfo(), 0u);
    EXPECT_TRUE(proxy.m_OemInfo.m_fBiosUpdate);
    EXPECT_TRUE(proxy.m_OemInfo.m_fProgressInfo);
    EXPECT_EQ(proxy.m_OemInfo.m_sBiosInfo, "FAKE BIOS V1.0.0");

    ASSERT_TRUE(proxy.TransferDirPrepare((m_sDir + "/work").c_str()));
    const std::string sTransfer = static_cast<PCSTR>(proxy.m_csTransferDir);
    // The folder name is the module's base name plus a six-digit counter: ovk1000 and 000000.
    EXPECT_EQ(sTransfer, m_sDir + "/work/ovk1000000000");

    std::vector<int32_t> seqs;
    std::vector<uint32_t> progress;
    std::vector<std::string> requests;
    uint32_t ulRet = 0;
    // The limit of 20 calls only stops a sequence that never ends; the scenario needs four.
    for (int nCall = 0; nCall < 20; ++nCall) {
        // Only the first call starts the update. The later ones continue it from the sequence
        // number that the last answer left in the record.
        ulRet = proxy.DoBiosUpdate(nCall == 0);
        ASSERT_EQ(proxy.m_pActionInfo, &proxy.m_UpdateInfo);
        if (MscOvk2Failed(ulRet)) {
            break;
        }
        seqs.push_back(proxy.m_UpdateInfo.m_iSeq);
        progress.push_back(proxy.m_UpdateInfo.m_ulProgress);
        if (!proxy.m_UpdateInfo.m_sNextFile.empty()) {
            CString csLoc;
            requests.push_back(proxy.m_UpdateInfo.m_sNextFile + "@" +
                               CNextFileLocation::ToString(proxy.m_UpdateInfo.m_NextFileLoc, csLoc));
            // The file is written before the next call, because that call tells the module where
            // to look and the module then checks whether the file has arrived.
            std::ofstream(sTransfer + "/" + proxy.m_UpdateInfo.m_sNextFile) << "data";
            proxy.m_UpdateInfo.m_sSourcePath = sTransfer;
        }
        // Tested after the values are recorded, so the closing answer with 10000 is part of the
        // lists compared below.
        if (MscOvk2SeqIsEnd(proxy.m_UpdateInfo.m_iSeq)) {
            break;
        }
    }
    EXPECT_EQ(ulRet, 0u);
    // Each answer names the next step, hence 2 after the first call. Progress is the finished
    // share of four steps: 25, 50, 75, 100.
    EXPECT_EQ(seqs, (std::vector<int32_t>{2, 3, 4, 10000}));
    EXPECT_EQ(progress, (std::vector<uint32_t>{25, 50, 75, 100}));
    EXPECT_EQ(requests, (std::vector<std::string>{"BIOS.UPD@UPD_NEXT_FILE_CUR_BUP | UPD_NEXT_FILE_IGNORE_CASE",
                                                  "ME.BIN@UPD_NEXT_FILE_COMMON_BUP"}));
    EXPECT_EQ(proxy.m_UpdateInfo.m_sStatusInfo, "done");
    // The second call carries the number 2 from the first answer, and received=1 shows that the
    // module found the file in the transfer folder.
    EXPECT_NE(FileText(Log()).find("update iSeq=2 src='" + sTransfer + "' requested='BIOS.UPD' received=1"),
              std::string::npos);

    // The folder still holds the two delivered files, so removal has to take the contents along.
    EXPECT_TRUE(proxy.TransferDirRemove());
    EXPECT_FALSE(fs::exists(sTransfer));
    EXPECT_TRUE(proxy.m_csTransferDir.IsEmpty());
    EXPECT_EQ(proxy.Uninstall(), 0u);
    EXPECT_FALSE(proxy.m_fInstalled);
}

// The request itself is no failure: the first call returns 0 and names the file. The error comes
// with the next call, since nothing was delivered in between, and the sequence number turns to
// -10000.
TEST_F(Ovk2Module, RequiredFileThatNeverCameEndsTheUpdate)
{
    json scenario = {{"update", {{"steps", 3}, {"nextFiles", {{{"step", 1}, {"file", "BIOS.UPD"}, {"required", true}}}}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    EXPECT_EQ(proxy.DoBiosUpdate(true), 0u);
    EXPECT_EQ(proxy.m_UpdateInfo.m_sNextFile, "BIOS.UPD");
    EXPECT_EQ(proxy.DoBiosUpdate(false), 0xC6080000u);
    EXPECT_EQ(proxy.m_UpdateInfo.m_iSeq, -10000);
    EXPECT_STREQ(proxy.Ret2Str(0xC6080000u), "Error, DoBiosUpdate, file not found");
}

// One proxy runs two operations in turn, each with its own record. The restore finishes in its
// single step with 10007 instead of 10000 and still returns 0; the backup succeeds once and fails
// in its second step.
TEST_F(Ovk2Module, EndsWithRebootKindsAndFailures)
{
    json scenario = {{"restore", {{"steps", 1}, {"finalSeq", 10007}, {"feedback", "SD_OP_PENDING"}, {"estat", "0x12"}}},
                     {"backup", {{"steps", 2}, {"status", "0xCE0E0000"}, {"finalSeq", -10000}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    // With this flag set before the start, the extended status 0x12 appears at the end of the
    // status text.
    proxy.m_ConfigRestoreInfo.m_fExtendedStatus = true;
    EXPECT_EQ(proxy.DoConfigurationRestore(true), 0u);
    EXPECT_EQ(proxy.m_pActionInfo, &proxy.m_ConfigRestoreInfo);
    EXPECT_EQ(proxy.m_ConfigRestoreInfo.m_iSeq, 10007);
    EXPECT_EQ(proxy.m_ConfigRestoreInfo.m_sFeedback, "SD_OP_PENDING");
    EXPECT_EQ(proxy.m_ConfigRestoreInfo.m_sStatusInfo, "done estat: 0x12");

    EXPECT_EQ(proxy.DoConfigurationBackup(true, false), 0u);
    EXPECT_EQ(proxy.DoConfigurationBackup(false, false), 0xCE0E0000u);
    EXPECT_EQ(proxy.m_ConfigBackInfo.m_iSeq, -10000);
    EXPECT_STREQ(proxy.Ret2Str(0xCE0E0000u), "Error, DoConfigurationBackup, invalid password");
}

// The archive name is the caller's proposal, and the module may replace it. The scenario does so
// only at the end, so the name is unchanged after the first call and new after the second.
TEST_F(Ovk2Module, BackupWritesIntoTheTransferFolder)
{
    json scenario = {{"backup",
                      {{"steps", 2},
                       {"files", {{"SYSCFGDATA.SCD", "scd"}, {"BupInfo2.xml", "<bupinfo2/>"}}},
                       {"destName", "Other.nvux"}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    ASSERT_TRUE(proxy.TransferDirPrepare((m_sDir + "/work").c_str()));
    // The module writes to the path in the record; preparing the transfer folder does not by
    // itself tell it where to write.
    proxy.m_ConfigBackInfo.m_sDestPath = static_cast<PCSTR>(proxy.m_csTransferDir);
    proxy.m_ConfigBackInfo.m_sDestName = "ZqArchive_000.nvux";
    proxy.m_ConfigBackInfo.m_fDebugCodeArea = true;
    EXPECT_EQ(proxy.DoConfigurationBackup(true, true), 0u);
    EXPECT_EQ(proxy.m_ConfigBackInfo.m_sDestName, "ZqArchive_000.nvux");
    EXPECT_EQ(proxy.DoConfigurationBackup(false, true), 0u);
    EXPECT_EQ(proxy.m_ConfigBackInfo.m_iSeq, 10000);
    EXPECT_EQ(proxy.m_ConfigBackInfo.m_sDestName, "Other.nvux");
    EXPECT_TRUE(proxy.m_ConfigBackInfo.m_fDebugCodeArea);
    EXPECT_EQ(FileText(std::string(proxy.m_csTransferDir) + "/SYSCFGDATA.SCD"), "scd");
    EXPECT_TRUE(fs::exists(std::string(proxy.m_csTransferDir) + "/BupInfo2.xml"));
}

// The scenario picks a verdict by a piece of text in the package description. Text that matches no
// entry gets the default, a newer version, and a verdict that sets only the usability leaves the
// consistency at complete and valid.
TEST_F(Ovk2Module, PackageVerdicts)
{
    json scenario = {{"packages",
                      {{{"match", "<systemid>OLD</systemid>"}, {"verdict", {{"Usability", "USABILITY_OLDER_VERSION"}}}},
                       {{"match", "<systemid>BAD</systemid>"}, {"status", "0xD0850000"}}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    std::string sOld = "<bupinfo2><systemid>OLD</systemid></bupinfo2>";
    // The size counts the characters without the closing zero, and the same number is expected in
    // the log.
    EXPECT_EQ(proxy.CheckBupInfo(reinterpret_cast<uint8_t*>(&sOld[0]), static_cast<uint32_t>(sOld.size())), 0u);
    EXPECT_EQ(proxy.m_BupInfo.m_Usability, USABILITY_OLDER_VERSION);
    EXPECT_EQ(proxy.m_BupInfo.m_Consistency, CONSISTENCY_COMPLETE_VALID);
    std::string sOther = "<bupinfo2><systemid>NEW</systemid></bupinfo2>";
    EXPECT_EQ(proxy.CheckBupInfo(reinterpret_cast<uint8_t*>(&sOther[0]), static_cast<uint32_t>(sOther.size())), 0u);
    EXPECT_EQ(proxy.m_BupInfo.m_Usability, USABILITY_NEWER_VERSION);
    std::string sBad = "<systemid>BAD</systemid>";
    // The status names operation 16 although operation 5 was called: the proxy hands the module's
    // word through and does not put in its own operation bits.
    EXPECT_EQ(proxy.CheckBupInfo(reinterpret_cast<uint8_t*>(&sBad[0]), static_cast<uint32_t>(sBad.size())),
              0xD0850000u);
    // Null data gives reason 05 here, with a working library, whereas the same call on a proxy
    // that could not load its library gives reason 02.
    EXPECT_EQ(proxy.CheckBupInfo(nullptr, 0), 0xC5050000u);
    EXPECT_NE(FileText(Log()).find("CheckBupInfo size=" + std::to_string(sOld.size())), std::string::npos);
}

// A pure parameter check succeeds without adding to the map, and the real query then adds the one
// item. A parameter that the module rejects leaves the earlier content of the map as it was.
TEST_F(Ovk2Module, GenericModuleInfo)
{
    json scenario = {{"generic", {{"items", {{"StatusString", "Flash action done"}}}}}};
    COvk2Module proxy;
    Install(proxy, Module(scenario));
    std::multimap<std::string, std::string> map;
    EXPECT_EQ(proxy.GetGenericModuleInfo("/ACTIONSTATUS", map, true, false), 0u);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(proxy.m_pActionInfo, &proxy.m_GenericInfo);
    EXPECT_EQ(proxy.GetGenericModuleInfo("/ACTIONSTATUS x", map, false, true), 0u);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second, "Flash action done");
    EXPECT_EQ(proxy.GetGenericModuleInfo("/OTHER", map, false, false), 0xCD010000u);
    EXPECT_EQ(map.size(), 1u);
    std::string sLog = FileText(Log());
    EXPECT_NE(sLog.find("parameters='/ACTIONSTATUS' check=1"), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("parameters='/ACTIONSTATUS x' check=0"), std::string::npos);
}

// Combining archives needs only a bound library, not an installed module, and it keeps no record,
// so the pointer to the current operation stays null.
TEST_F(Ovk2Module, MakeCombinedArchiveOnABoundLibrary)
{
    COvk2Module proxy;
    proxy.BinaryPathSet(Module({{"make", {{"files", {{"BupInfo2.xml", "x"}, {"BIOS.UPD", "y"}}}}}}).c_str());
    const std::string sResult = m_sDir + "/work";
    EXPECT_EQ(proxy.DoMakeCombinedArchive("/in/bios", "/in/cfg", sResult.c_str()), 0u);
    EXPECT_EQ(proxy.m_pActionInfo, nullptr);
    EXPECT_EQ(FileText(sResult + "/BIOS.UPD"), "y");
    EXPECT_NE(FileText(Log()).find("DoMakeCombinedArchive bios='/in/bios' cfg='/in/cfg' dest='" + sResult + "'"),
              std::string::npos);

    // Binding another library drops the entry points of the first one.
    std::string sOther = Module({{"make", {{"status", "0xD0800000"}}}}, "ovk20/ovk2000.so", "ovk1001");
    // The new library must answer with its own 0xD0800000; a leftover entry point of the first one
    // would return 0 again.
    proxy.BinaryPathSet(sOther.c_str());
    EXPECT_EQ(proxy.DoMakeCombinedArchive("/in/bios", "/in/cfg", sResult.c_str()), 0xD0800000u);
}

// Operations that need the library fail with reason 02 and their own operation number. Uninstall
// returns 0, as nothing was installed, and the text for a code can still be put together from the
// proxy's own words.
TEST_F(Ovk2Module, ProxyCodesWhenTheLibraryIsMissing)
{
    COvk2Module proxy((m_sDir + "/ext/none.so").c_str());
    EXPECT_EQ(proxy.Install(), 0xC1020000u);
    EXPECT_FALSE(proxy.m_fInstalled);
    EXPECT_EQ(proxy.Uninstall(), 0u);
    EXPECT_EQ(proxy.GetModuleInfo(), 0xC3020000u);
    ExpectOptionalOperationsRefused(proxy);
    EXPECT_STREQ(proxy.Ret2Str(0xD0020000u), "Error, DoMakeCombinedArchive, internal");
    EXPECT_NE(m_trace.Text().find("Prepare failed"), std::string::npos);
}

// One proxy is bound to three incomplete libraries in turn, which also shows that a failed binding
// does not spoil the next one.
TEST_F(Ovk2Module, MissingEntryPoints)
{
    COvk2Module proxy;
    proxy.BinaryPathSet((s_sFakeDir + "/broken/ovk9002.so").c_str());
    EXPECT_EQ(proxy.Install(), 0xC1020000u);
    EXPECT_FALSE(proxy.m_fInstalled);
    EXPECT_NE(m_trace.Text().find("could not find OVK2_GetModuleInfo function entry"), std::string::npos);

    proxy.BinaryPathSet((s_sFakeDir + "/broken/ovk9003.so").c_str());
    EXPECT_EQ(proxy.Install(), 0xC1020000u);

    // Only the required entry points: installs, and each optional operation answers
    // its own proxy code.
    proxy.BinaryPathSet((s_sFakeDir + "/broken/ovk9001.so").c_str());
    // Cleared so that the warnings found below can only come from the third library.
    m_trace.Clear();
    EXPECT_EQ(proxy.Install(), 0u);
    EXPECT_TRUE(proxy.m_fInstalled);
    EXPECT_EQ(proxy.GetModuleInfo(), 0u);
    ExpectOptionalOperationsRefused(proxy);
    std::string sTrace = m_trace.Text();
    EXPECT_NE(sTrace.find("Warning\t"), std::string::npos);
    EXPECT_NE(sTrace.find("could not find OVK2_DoMakeCombinedArchive function entry"), std::string::npos);
    EXPECT_EQ(proxy.Uninstall(), 0u);
}

// Uninstall reaches the library only after a successful Install. After a failed one it returns 0
// and the log holds no such call.
TEST_F(Ovk2Module, InstallFailureAndUninstall)
{
    COvk2Module proxy;
    proxy.BinaryPathSet(Module({{"install", "0xC1800000"}}).c_str());
    EXPECT_EQ(proxy.Install(), 0xC1800000u);
    EXPECT_FALSE(proxy.m_fInstalled);
    EXPECT_EQ(proxy.Uninstall(), 0u);
    EXPECT_EQ(FileText(Log()).find("Uninstall"), std::string::npos);

    // A warning is no failure: the module counts as installed.
    COvk2Module installed(Module({{"uninstall", 5}, {"install", "0x80000000"}}, "ovk10/ovk1000.so", "ovk1002").c_str());
    // The top two bits of 0x80000000 are 10, a warning, while 0xC1800000 above has 11, an error.
    EXPECT_EQ(installed.Install(), 0x80000000u);
    EXPECT_TRUE(installed.m_fInstalled);
    // The module's own result 5 is passed on. The second call returns 0 without reaching the
    // library, so the first and the last log entry are the same one.
    EXPECT_EQ(installed.Uninstall(), 5u);
    EXPECT_EQ(installed.Uninstall(), 0u);
    std::string sLog = FileText(Log());
    EXPECT_EQ(sLog.find("Uninstall"), sLog.rfind("Uninstall"));
}

TEST_F(Ovk2Module, DestructorUninstalls)
{
    {
        // The inner block ends the proxy's life before the log is read; no explicit Uninstall is
        // made.
        COvk2Module proxy;
        Install(proxy, Module(json::object()));
    }
    EXPECT_NE(FileText(Log()).find("Uninstall"), std::string::npos);
}

// The scenario has a text for one code, and that text wins. The other codes are composed from
// their bits: 0x7F830000 has severity 01 for info, operation 63 for generic and reason 0x83 for
// disk space.
TEST_F(Ovk2Module, StatusTexts)
{
    COvk2Module proxy;
    Install(proxy, Module({{"texts", {{"0xC6050000", "The package does not fit."}}}}));
    EXPECT_STREQ(proxy.Ret2Str(0xC6040000u), "Error, DoBiosUpdate, insufficient privileges");
    EXPECT_STREQ(proxy.Ret2Str(0), "Success, Unknown, Unknown, ");
    EXPECT_STREQ(proxy.Ret2Str(0xC6050000u), "The package does not fit.");
    EXPECT_STREQ(proxy.Ret2Str(0x7F830000u), "Info, Generic, insufficient disk space");
    EXPECT_STREQ(proxy.Ret2Str(0xCD020000u), "Error, GetGenericModuleInfo, internal");
    EXPECT_STREQ(proxy.Ret2Str(0xCF020000u), "Error, DoConfigurationRestore, internal");
    EXPECT_TRUE(proxy.GetMessageText(0xC6050000u));
    EXPECT_STREQ(proxy.m_csStatusText, "The package does not fit.");
}

// The profile path is built from the given folder and the library's base name, with .conf in place
// of .so.
TEST_F(Ovk2Module, ProfileFromBinary)
{
    COvk2Module proxy("/opt/x/ext/ovk10/ovk1000.so");
    EXPECT_TRUE(proxy.ProfileSetFromBinary("/opt/tallvine/romstride/config"));
    EXPECT_STREQ(proxy.m_csProfile, "/opt/tallvine/romstride/config/ovk1000.conf");
}

TEST_F(Ovk2Module, TransferFolder)
{
    const std::string sBase = m_sDir + "/work";
    // Whatever lies at the first name is left alone; the folder is made anew.
    fs::create_directory(m_sDir + "/victim");
    // The link occupies the first name with counter 000000, so the proxy has to move on to 000001
    // and must not follow the link into the other folder.
    fs::create_directory_symlink(m_sDir + "/victim", sBase + "/ovk1000000000");
    std::ofstream(m_sDir + "/victim/keep") << "x";

    COvk2Module proxy((m_sDir + "/ext/ovk10/ovk1000.so").c_str());
    ASSERT_TRUE(proxy.TransferDirPrepare(sBase.c_str()));
    const std::string sFirst = static_cast<PCSTR>(proxy.m_csTransferDir);
    EXPECT_EQ(sFirst, sBase + "/ovk1000000001");
    struct stat st;
    // Plain stat would follow a link and report its target as a folder; lstat describes the entry
    // itself. Mode 0700 leaves access to the owner alone.
    ASSERT_EQ(lstat(sFirst.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(m_sDir + "/victim/keep"));

    // While a transfer folder is set, preparing again keeps it and does not count up.
    ASSERT_TRUE(proxy.TransferDirPrepare(sBase.c_str()));
    EXPECT_EQ(std::string(proxy.m_csTransferDir), sFirst);
    std::ofstream(sFirst + "/member") << "x";
    fs::create_directory(sFirst + "/sub");
    EXPECT_TRUE(proxy.TransferDirRemove());
    EXPECT_FALSE(fs::exists(sFirst));
    // Removing with no folder left counts as success, so cleanup may run twice.
    EXPECT_TRUE(proxy.TransferDirRemove());
    // The counter starts over: 000000 is still taken by the link, so 000001 comes up again.
    ASSERT_TRUE(proxy.TransferDirPrepare(sBase.c_str()));
    EXPECT_EQ(std::string(proxy.m_csTransferDir), sFirst);

    EXPECT_TRUE(proxy.TransferDirRemove());
    // Missing parent folders are not created; the call fails and the trace names the path that was
    // tried.
    EXPECT_FALSE(proxy.TransferDirPrepare((m_sDir + "/no/such").c_str()));
    EXPECT_NE(m_trace.Text().find("Could not create '" + m_sDir + "/no/such/ovk1000000000', "), std::string::npos);
}

// The mask applies to the traced copy only. The record keeps the real password, which the module
// needs for the restore.
TEST_F(Ovk2Module, RestoreTraceMasksThePassword)
{
    COvk2Module proxy;
    Install(proxy, Module({{"restore", {{"steps", 1}}}}));
    proxy.m_ConfigRestoreInfo.m_sPassword = "geheim";
    EXPECT_EQ(proxy.DoConfigurationRestore(true), 0u);
    std::string sTrace = m_trace.Text();
    EXPECT_EQ(sTrace.find("geheim"), std::string::npos);
    // The mask has one asterisk per character, six for this password.
    EXPECT_NE(sTrace.find("\"sPassword\": \"******\""), std::string::npos) << sTrace;
    EXPECT_EQ(proxy.m_ConfigRestoreInfo.m_sPassword, "geheim");

    // The value contains an escaped quote, which must not end it early: it counts as one
    // character, so three asterisks result. The tab before the colon is accepted, and the output
    // is indented anew by four spaces.
    EXPECT_STREQ(proxy.FilterPasswordItemForJsonTracing("{\"sPassword\"\t:\"a\\\"b\"}"), "{\n    \"sPassword\": \"***\"\n}");
}

TEST_F(Ovk2Module, SampleScenarios)
{
    struct Case {
        const char* pszFile;
        uint32_t ulInstall;
        const char* pszText;
    };
    const Case aCases[] = {
        {"board_not_supported", 0xC1800000u, "Error, Install, board not supported"},
        {"no_privileges", 0xC1040000u, "The module needs root rights."},
        {"update_reboot", 0, "Success, Unknown, Unknown, "},
    };
    int n = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszFile);
        std::ifstream in(fs::path(ZQ_SOURCE_DIR) / "platform/fake_module/scenarios" / (std::string(c.pszFile) + ".json"));
        ASSERT_TRUE(in);
        json scenario = json::parse(in);
        // The counter gives each case its own library and scenario file: ovk3000, ovk3001,
        // ovk3002.
        COvk2Module proxy(Module(scenario, "ovk10/ovk1000.so", ("ovk300" + std::to_string(n++)).c_str()).c_str());
        EXPECT_EQ(proxy.Install(), c.ulInstall);
        EXPECT_STREQ(proxy.Ret2Str(c.ulInstall), c.pszText);
    }
}

// Reads the dynamic symbol table with nm and compares it as a whole, so a symbol too many fails
// the test just like a missing one.
TEST_F(Ovk2Module, LibraryExportsTheEntryPoints)
{
    CPipeChild nm({"nm", "-D", "--defined-only", (s_sFakeDir + "/ovk10/ovk1000.so").c_str()});
    nm.DiscardErrorsSet(true);
    ASSERT_TRUE(nm.Load());
    std::set<std::string> exported;
    while (const char* pszLine = nm.LineGet()) {
        std::istringstream line(pszLine);
        std::string sAddr, sType, sName;
        // A defined symbol is printed as address, type and name; lines with fewer than three
        // fields are passed over.
        if (line >> sAddr >> sType >> sName) {
            exported.insert(sName);
        }
    }
    nm.Unload();
    // These two are exported without the OVK2_ prefix that the loop adds to the other names.
    std::set<std::string> expected = {"Init", "g_OvkModule"};
    for (const char* pszName :
         {"Install", "Uninstall", "GetMessageText", "GetModuleInfo", "GetBiosSettings", "CheckBupInfo", "DoBiosUpdate",
          "DoBiosBackup", "DoDetailInfo", "GetRunMode", "ListBupInfo", "GetGenericModuleInfo",
          "DoConfigurationBackup", "DoConfigurationRestore", "DoMakeCombinedArchive", "DoUpdateLogo"}) {
        expected.insert(std::string("OVK2_") + pszName);
    }
    EXPECT_EQ(exported, expected);
}
