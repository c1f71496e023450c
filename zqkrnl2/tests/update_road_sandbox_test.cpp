// The update road end to end inside zqsandbox: the real zqkrnl2 with the
// stand-in module as its extension, packages made with zip, and the test front
// end zqclient sending the job. The reboot lands in the shutdown stand-in.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "road_helpers.h"
#include "sandbox_helpers.h"

using road::BupInfo2;
using road::Package;
using sandbox::Proc;

namespace {

// Lay writes the profile, the module and the scenario to these absolute paths, and the job lines
// name the update folder and event log below /tmp/upd. All tests in this file use the same places.
const char s_szProfile[] = "/opt/tallvine/romstride/config/romstride.conf";
const char s_szExtDir[] = "/opt/tallvine/ext";
const char s_szUpd[] = "/tmp/upd";
const char s_szEvents[] = "/tmp/upd/zq.log";

// ZQSANDBOX_OUT has to be set, since a string cannot be built from a null pointer; the tests
// therefore call this only after SKIP_OUTSIDE_SANDBOX. The log can already hold earlier entries,
// so the tests compare counts before and after instead of expecting a fixed number.
std::string ShutdownLog() { return sandbox::FileText(std::string(getenv("ZQSANDBOX_OUT")) + "/shutdown.log"); }

// Profile, extension folder with the stand-in module and its scenario, and an
// update folder.
void Lay(const std::string& sScenario)
{
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", "-p", std::string(s_szExtDir) + "/ovk10", s_szUpd}), 0);
    ASSERT_TRUE(zqtest::WriteFile(s_szProfile, std::string("[Romstride]\nExtPath=\nExtDir=") + s_szExtDir +
                                                   "\n\n[Test]\nSkipReboot=0\n"));
    ASSERT_EQ(zqtest::ProgramRun({"cp", ZQ_BINARY_DIR "/platform/fake_module/ovk10/ovk1000.so",
                         std::string(s_szExtDir) + "/ovk10/ovk1000.so"}),
              0);
    std::string s = sScenario;
    // Puts the log key right behind the first brace: {"restore": ...} becomes {"log":
    // ".../calls.log", "restore": ...}. The text ends in a comma, so a scenario needs at least one
    // member of its own; {} would turn into invalid JSON.
    s.insert(s.find('{') + 1, std::string("\"log\": \"") + s_szExtDir + "/ovk10/calls.log\", ");
    // The scenario lies beside the module under the same base name, ovk1000.
    ASSERT_TRUE(zqtest::WriteFile(std::string(s_szExtDir) + "/ovk10/ovk1000.json", s));
}

// Runs the server and one client job; the client's output.
std::string Road(const std::string& sJobLine, int& nServerExit)
{
    Proc server = sandbox::StartProgram(sandbox::kZqkrnl2, {});
    // If the server never gets ready, nServerExit is left as it was. The callers start it at -1,
    // so their check for 0 fails as well.
    if (!sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready)) {
        server.Kill();
        ADD_FAILURE() << "server not ready: " << server.Out() << server.Err();
        return "";
    }
    // The whole job line is passed as one argument; the client does not get it split into words.
    Proc client = sandbox::RunProgram(sandbox::kZqclient, {"--", sJobLine});
    // Waiting for the server's end before returning means that the event log, call log and
    // shutdown log are complete when the caller reads them.
    nServerExit = server.Wait();
    EXPECT_EQ(client.nExit, 0) << client.Out();
    return client.Out();
}

// Each text in the output, in this order.
void InOrder(const std::string& sText, const std::vector<std::string>& parts)
{
    // The search goes on behind the last match, so text between the parts is allowed, but a part
    // listed twice has to occur twice.
    size_t nPos = 0;
    for (const std::string& s : parts) {
        const size_t nFound = sText.find(s, nPos);
        // Leaves only this helper; the test goes on with its remaining checks.
        ASSERT_NE(nFound, std::string::npos) << "'" << s << "' missing after position " << nPos << " in\n" << sText;
        nPos = nFound + s.size();
    }
}

// Four packages compete. old.bup has the latest date, 07-01-2024, but its verdict is an older
// version, and bad.bup is inconsistent, so new.bup is chosen although it is dated 06-01-2024. A
// verdict applies to packages whose information contains its match text; the last entry has none
// and covers the rest.
TEST(UpdateRoad, BiosUpdateFromTheNewestPackageEndsInAReboot)
{
    SKIP_OUTSIDE_SANDBOX();
    Lay(R"({"packages": [
        {"match": "<biosid>OLD</biosid>", "verdict": {"Usability": "USABILITY_OLDER_VERSION", "sBiosInfo": "V0.9"}},
        {"match": "<biosid>BAD</biosid>", "verdict": {"Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
        {"verdict": {"sBiosInfo": "V2.0", "PowerStatesAfterBiosUpdate": "BUPINFO_POWER_S0"}}],
      "update": {"steps": 3, "partInfo": "Flashing part %u of %u",
                 "nextFiles": [{"step": 1, "file": "BIOS.UPD", "loc": "UPD_NEXT_FILE_CUR_BUP", "required": true},
                               {"step": 2, "file": "ME.BIN", "loc": "UPD_NEXT_FILE_COMMON_BUP", "required": true}],
                 "finalSeq": 10000, "statusInfo": "BIOS flashed"}})");
    ASSERT_TRUE(Package(s_szUpd, "new.bup",
                        {{"BupInfo2.xml", BupInfo2("NEW", "06-01-2024")}, {"BIOS.UPD", "new image"}}));
    ASSERT_TRUE(Package(s_szUpd, "old.bup", {{"BupInfo2.xml", BupInfo2("OLD", "07-01-2024")}, {"BIOS.UPD", "old"}}));
    ASSERT_TRUE(Package(s_szUpd, "bad.bup", {{"BupInfo2.xml", BupInfo2("BAD")}}));
    // This package is no candidate for the update itself. It only supplies ME.BIN, which the
    // module asks for in step 2 from the common archive.
    ASSERT_TRUE(Package(s_szUpd, "common.bup",
                        {{"BupInfo2.xml", BupInfo2("COMMON", "", "ROMSTRIDE_COMMON_ARCHIVE")}, {"ME.BIN", "me"}}));
    // Taken before the run, because the shutdown log may already hold reboots of the same kind.
    const int nRebootsBefore = sandbox::CountOf(ShutdownLog(), "system BIOS was flashed");

    int nServerExit = -1;
    const std::string sOut = Road(std::string("-at -arb -d ") + s_szUpd + " -lf " + s_szEvents, nServerExit);
    EXPECT_EQ(nServerExit, 0);
    InOrder(sOut, {"accepted", "eAction 'Checking update file(s)'", "eFileName", "eBiosFileVersion", "eEmpty",
                   "eCheckFileResult", "eAction 'Selecting file'", "eFileName 'new.bup'",
                   "eAction 'Updating system BIOS'", "eProgress", "eActionPart 'Flashing part 2 of 3'",
                   "eInfo 'BIOS flashed'", "eWarning 'Rebooting system...'", "eJobDone", "job done"});
    // Three results for four packages: new.bup, old.bup and bad.bup are judged, the common archive
    // is not.
    EXPECT_EQ(sandbox::CountOf(sOut, "eCheckFileResult"), 3) << sOut;
    EXPECT_EQ(sandbox::CountOf(sOut, "eError"), 0) << sOut;

    const std::string sEvents = sandbox::FileText(s_szEvents);
    InOrder(sEvents, {"INFO: Updating BIOS", "INFO: Checking update files", "INFO: validation='", "INFO: Current file: new.bup",
                      "INFO: The BIOS has been updated with /tmp/upd/new.bup."});
    const std::string sCalls = sandbox::FileText(std::string(s_szExtDir) + "/ovk10/calls.log");
    // One file per request: BIOS.UPD from the selected package and ME.BIN from the common one.
    EXPECT_EQ(sandbox::CountOf(sCalls, "received=1"), 2) << sCalls;
    EXPECT_EQ(sandbox::CountOf(ShutdownLog(), "-r +2 The system is going down because the system BIOS was flashed"),
              nRebootsBefore + 1);
    // The folders in which files are handed to the module have to be gone once the server has
    // ended.
    std::vector<CString> transfer;
    MscFindDirList("/tmp/ovk1000*", transfer, FALSE);
    EXPECT_TRUE(transfer.empty());
}

// The restore ends with 10000 and its scenario names no kind of reboot, so none may follow:
// neither as a message to the client nor as a new entry in the shutdown log.
TEST(UpdateRoad, ConfigurationRestoreWithoutRebootRequest)
{
    SKIP_OUTSIDE_SANDBOX();
    Lay(R"({"restore": {"steps": 2, "finalSeq": 10000, "statusInfo": "restored"}})");
    ASSERT_TRUE(Package(s_szUpd, "conf_001.nvux",
                        {{"BupInfo2.xml", BupInfo2("CONF", "05-05-2024",
                                                   "ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE")},
                         {"SYSCFGDATA.SCD", "scd"}}));
    // Keeps the whole log text; the entries for a configuration update are counted in it at the
    // end and compared with the log after the run.
    const std::string sRebootsBefore = ShutdownLog();
    int nServerExit = -1;
    const std::string sOut = Road(std::string("-nvu -d ") + s_szUpd + " -lf " + s_szEvents, nServerExit);
    EXPECT_EQ(nServerExit, 0);
    InOrder(sOut, {"eAction 'Checking update file(s)'", "eFileName 'conf_001.nvux'", "eCheckFileResult",
                   "eAction 'Selecting file'", "eAction 'Restoring system configuration data'", "eProgress",
                   "eInfo 'Restoring system configuration data completed'", "eJobDone"});
    EXPECT_EQ(sOut.find("Rebooting"), std::string::npos) << sOut;
    InOrder(sandbox::FileText(s_szEvents),
            {"INFO: Updating system configuration data", "INFO: Current file: conf_001.nvux",
             "INFO: System configuration data has been updated with conf_001.nvux."});
    EXPECT_EQ(sandbox::CountOf(ShutdownLog(), "configuration data was updated"),
              sandbox::CountOf(sRebootsBefore, "configuration data was updated"));
}

// The only package is refused for its version, so the job stops before the update starts. That
// still counts as a finished job: the client gets the reason and then eJobDone, and both programs
// end with 0.
TEST(UpdateRoad, RefusedPackageEndsTheJobWithTheReason)
{
    SKIP_OUTSIDE_SANDBOX();
    Lay(R"({"packages": [{"verdict": {"Usability": "USABILITY_OBSOLETE_VERSION",
                                      "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}}]})");
    ASSERT_TRUE(Package(s_szUpd, "A.bup", {{"BupInfo2.xml", BupInfo2("A")}}));
    int nServerExit = -1;
    const std::string sOut = Road(std::string("-at -arb -d ") + s_szUpd + " -lf " + s_szEvents, nServerExit);
    EXPECT_EQ(nServerExit, 0);
    InOrder(sOut, {"eFileName 'A.bup'", "eEmpty",
                   "eError 'The BIOS version in the file is not update compatible with the version installed.'",
                   "eJobDone"});
    EXPECT_EQ(sOut.find("Updating system BIOS"), std::string::npos) << sOut;
}

}  // namespace
