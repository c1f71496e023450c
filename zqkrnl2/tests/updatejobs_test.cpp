// The BIOS update and configuration restore jobs in-process, driven through
// the stand-in module with real zip packages; outcomes read from the event
// log, the module's call log and the reboot request left behind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Krnl2JobLoop.h"
#include "Ovk2Status.h"
#include "road_helpers.h"

using road::BupInfo2;
using road::Package;

namespace {

::testing::Environment* const s_pUpdatejobsTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(0));

// Gives each test its own folder with an update folder and an event log, so that no package or log
// line carries over between tests. A test lays packages with Pkg, builds a road::App from a
// scenario and a Line, runs one job method and then reads Events and Calls. Tests that go through
// a table use a further folder for each case instead of these members.
class Job : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"updatejob"};
    std::string m_sUpd;
    std::string m_sEvents;

    // A failed ASSERT in here keeps the test body from running, so the tests can rely on the
    // folder being there.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        m_sUpd = m_dir / "upd";
        m_sEvents = m_dir / "events.log";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sUpd}), 0);
    }
    // The package holds a BIOS.UPD because UpdateScenario makes the module ask for it. The ASSERT
    // leaves only this helper, not the calling test.
    void Pkg(const std::string& sName, const std::string& sBiosId = "A")
    {
        ASSERT_TRUE(Package(m_sUpd, sName, {{"BupInfo2.xml", BupInfo2(sBiosId)}, {"BIOS.UPD", "image"}}));
    }
    // Adds the update folder and the event log to the job's switches. The paths are not quoted, so
    // a folder name with a space would split the line.
    std::string Line(const std::string& sJob) { return sJob + " -d " + m_sUpd + " -lf " + m_sEvents; }
    std::string Events() { return zqtest::FileText(m_sEvents); }
    std::string Calls() { return road::CallLog(m_dir); }
};

// A three-step update that needs BIOS.UPD from the selected package.
std::string UpdateScenario(const std::string& sFinal, const std::string& sVerdict = "")
{
    // Both parameters are raw JSON members. sVerdict may be empty, which gives an empty verdict,
    // but sFinal may not: a comma stands before it, and the object would become invalid.
    return R"({"packages": [{"verdict": {)" + sVerdict + R"(}}],
      "update": {"steps": 3, "nextFiles": [{"step": 1, "file": "BIOS.UPD", "loc": "UPD_NEXT_FILE_CUR_BUP",
                 "required": true}], )" +
           sFinal + "}}";
}

// Follows one good update through all its traces: result, reboot request, selected package, event
// log, the file handed to the module and the cleaned-up transfer folder.
TEST_F(Job, UpdateRunsToTheEndWithTheRequestedFileAndCleansUp)
{
    Pkg("A.bup");
    road::App a(m_dir, UpdateScenario(R"("finalSeq": 10000)", R"("PowerStatesAfterBiosUpdate": "BUPINFO_POWER_S0")"),
                Line("-at -arb"));
    ASSERT_TRUE(a.fReady);
    EXPECT_EQ(a.app.DoTheBiosUpdate(), 0u);
    // The reboot comes from the package's power state BUPINFO_POWER_S0. The same end number 10000
    // without that entry gives SD_NO in UpdateOutcomeByTheModulesLastAnswer.
    EXPECT_EQ(a.app.m_eShutDown, SD_ACTIVATE_CHANGES);
    EXPECT_TRUE(a.app.m_fMadeChanges);
    EXPECT_STREQ(a.app.m_CurArc.m_csName, "A.bup");
    const std::string sEvents = Events();
    for (const std::string& s : {std::string("INFO: Updating BIOS"), std::string("INFO: Checking update files"),
                                 std::string("INFO: Current file: A.bup"),
                                 "INFO: The BIOS has been updated with " + m_sUpd + "/A.bup."})
        EXPECT_NE(sEvents.find(s), std::string::npos) << s << "\n" << sEvents;
    // The module asked for the file by name and noted that it really got it.
    EXPECT_NE(Calls().find("requested='BIOS.UPD' received=1"), std::string::npos) << Calls();
    EXPECT_EQ(road::TransferFolders(m_dir), 0);
}

// A macro and not a constant, because the table below joins it with raw strings and with "WARN: "
// when compiling, which works only with literals.
#define PARTLY_WRITTEN "The flash memory may be partly written: repeat the BIOS update before you restart the system."

// The number in which the module ends decides the outcome: 10000 is a plain success, 10003 asks
// for a cold boot, 10008 leaves an operation pending, and -10000 is a failure whose status picks
// the error text. The warning about a partly written flash is taken from the feedback and may
// appear only if the update failed.
TEST_F(Job, UpdateOutcomeByTheModulesLastAnswer)
{
    // Ties the literal to the text the product uses, so that a changed wording fails here and not
    // in a confusing way in the table.
    EXPECT_STREQ(PARTLY_WRITTEN, OVK2_TEXT_FLASH_PARTLY_WRITTEN);
    struct Case {
        const char* pszFinal;
        E_SHUTDOWN eShutDown;
        bool fMadeChanges;
        const char* pszEvent;    // expected in the event log
        const char* pszNoEvent;  // must not be there
    };
    // With 10003 and 10008 the changes count as made, yet the log must not say that the BIOS has
    // been updated. Those rows look for "Current file" instead, which shows that a package was
    // selected.
    const Case cases[] = {
        {R"("finalSeq": 10000)", SD_NO, true, "has been updated", "BIOS update error"},
        {R"("finalSeq": 10003)", SD_ACTIVATE_CHANGES_COLD_BOOT, true, "Current file", "has been updated"},
        {R"("finalSeq": 10008)", SD_OP_PENDING, true, "Current file", "has been updated"},
        {R"("finalSeq": -10000)", SD_NO, false, "ERRO: BIOS update error", "has been updated"},
        {R"("finalSeq": -10000, "status": "0xC6050000")", SD_NO, false, "ERRO: invalid or missing file(s)",
         "has been updated"},
        {R"("finalSeq": -10000, "status": "0xC60F0000")", SD_NO, false, "ERRO: Can't pass image to EFI partition",
         "has been updated"},
        // The module's last answer says the flash may be partly written: only a failed update warns of it.
        {R"("finalSeq": -10000, "status": "0xC6020000", "feedback": ")" PARTLY_WRITTEN R"(")", SD_NO, false,
         "ERRO: BIOS update error", "has been updated"},
        {R"("finalSeq": -10000, "status": "0xC6020000", "feedback": ")" PARTLY_WRITTEN R"(")", SD_NO, false,
         "WARN: " PARTLY_WRITTEN, "has been updated"},
        {R"("finalSeq": -10000, "status": "0xC6020000")", SD_NO, false, "ERRO: BIOS update error", PARTLY_WRITTEN},
        {R"("finalSeq": 10000, "feedback": ")" PARTLY_WRITTEN R"(")", SD_NO, true, "has been updated", PARTLY_WRITTEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszFinal);
        // A new folder for each case, since an event left over from an earlier one could satisfy
        // or break the searches below.
        zqtest::TempDir dir("updatejob_case");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        ASSERT_TRUE(Package(sUpd, "A.bup", {{"BupInfo2.xml", BupInfo2("A")}, {"BIOS.UPD", "image"}}));
        road::App a(dir, UpdateScenario(c.pszFinal), "-at -arb -d " + sUpd + " -lf " + (dir / "events.log"));
        ASSERT_TRUE(a.fReady);
        // The result is 0 even in the rows where the module fails. It tells that the operation was
        // started; failure shows in m_fMadeChanges and in the event log.
        EXPECT_EQ(a.app.DoTheBiosUpdate(), 0u);
        EXPECT_EQ(a.app.m_eShutDown, c.eShutDown);
        EXPECT_EQ(a.app.m_fMadeChanges, c.fMadeChanges);
        const std::string sEvents = zqtest::FileText(dir / "events.log");
        EXPECT_NE(sEvents.find(c.pszEvent), std::string::npos) << sEvents;
        EXPECT_EQ(sEvents.find(c.pszNoEvent), std::string::npos) << sEvents;
        EXPECT_EQ(road::TransferFolders(dir), 0);
    }
}

// Covers the reasons for stopping before the module is asked to update: no support, no package, an
// unsuitable version, or a missing confirmation. An incompatible version gets its own message only
// if the package is also inconsistent; alone it ends as an invalid or missing file. -at without
// -arb lacks the consent to reboot, and an equal version lacks the consent to overwrite.
TEST_F(Job, UpdateEndsBeforeTheModuleOperation)
{
    struct Case {
        const char* pszScenario;
        const char* pszJob;
        const char* pszPackage;  // BIOS id of the one package, null: none
        const char* pszEvent;
    };
    const Case cases[] = {
        {R"({"moduleInfo": {"fBiosUpdate": false}})", "-at -arb", "A", "ERRO: BIOS update not supported"},
        {"{}", "-at -arb", nullptr, "ERRO: invalid or missing file(s)"},
        {R"({"packages": [{"verdict": {"Usability": "USABILITY_INCOMPATIBLE_VERSION",
                                       "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}}]})",
         "-at -arb", "A", "ERRO: The BIOS version in the file is not update compatible with the version installed."},
        {R"({"packages": [{"verdict": {"Usability": "USABILITY_INCOMPATIBLE_VERSION"}}]})", "-at -arb", "A",
         "ERRO: invalid or missing file(s)"},
        {"{}", "-at", "A", "ERRO: confirmations missing: allow reboot"},
        {R"({"packages": [{"verdict": {"Usability": "USABILITY_EQUAL_VERSION"}}]})", "-at -arb", "A",
         "ERRO: confirmations missing: overwrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszScenario) + " " + c.pszJob);
        zqtest::TempDir dir("updatejob_early");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        // A null id leaves the update folder empty, which is the case of a missing package.
        if (c.pszPackage != nullptr) {
            ASSERT_TRUE(Package(sUpd, "A.bup", {{"BupInfo2.xml", BupInfo2(c.pszPackage)}}));
        }
        road::App a(dir, c.pszScenario, std::string(c.pszJob) + " -d " + sUpd + " -lf " + (dir / "events.log"));
        ASSERT_TRUE(a.fReady);
        // 31 marks a job that ended early, in contrast to the 0 of a job that reached the module's
        // operation.
        EXPECT_EQ(a.app.DoTheBiosUpdate(), 31u);
        EXPECT_EQ(a.app.m_eShutDown, SD_NO);
        EXPECT_FALSE(a.app.m_fMadeChanges);
        const std::string sEvents = zqtest::FileText(dir / "events.log");
        EXPECT_NE(sEvents.find(c.pszEvent), std::string::npos) << sEvents;
        const std::string sCalls = road::CallLog(dir);
        // The log line of an update step must be absent: the error alone would not prove that the
        // module was left untouched.
        EXPECT_EQ(sCalls.find("update iSeq"), std::string::npos) << sCalls;
        EXPECT_EQ(road::TransferFolders(dir), 0);
    }
}

// --logo turns the update job to the module's restore operation. The scenario therefore describes
// only a restore, and the call log has to show restore steps and no update step.
TEST_F(Job, UpdateOfAreasBesidesTheBiosCodeRunsTheRestore)
{
    Pkg("A.bup");
    road::App a(m_dir, R"({"restore": {"steps": 2, "finalSeq": 10000}})", Line("-at -arb --logo"));
    ASSERT_TRUE(a.fReady);
    EXPECT_EQ(a.app.DoTheBiosUpdate(), 0u);
    EXPECT_TRUE(a.app.m_fMadeChanges);
    const std::string sCalls = Calls();
    EXPECT_NE(sCalls.find("restore iSeq=0"), std::string::npos) << sCalls;
    EXPECT_EQ(sCalls.find("update iSeq"), std::string::npos) << sCalls;
}

// A module that never ends its operation is given up on after a bounded
// number of calls, with an error.
TEST_F(Job, AModuleThatNeverFinishesIsStopped)
{
    // Laid once for both jobs; only the logs and transfer folders are kept apart by the folder
    // made in the loop.
    Pkg("A.bup");
    // The two lines take different ways through the same method, the first to the update operation
    // and the second to the restore, so the limit is checked in both.
    for (const char* pszJob : {"-at -arb", "-at -arb --logo"}) {
        SCOPED_TRACE(pszJob);
        zqtest::TempDir dir("updatejob_endless");
        road::App a(dir, R"({"update": {"steps": 1000000}, "restore": {"steps": 1000000}})",
                    std::string(pszJob) + " -d " + m_sUpd + " -lf " + (dir / "events.log"));
        ASSERT_TRUE(a.fReady);
        // Giving up comes after the operation was started, so the result is 0 as with a failure
        // reported by the module; no changes are claimed and no reboot is asked for.
        EXPECT_EQ(a.app.DoTheBiosUpdate(), 0u);
        EXPECT_FALSE(a.app.m_fMadeChanges);
        EXPECT_EQ(a.app.m_eShutDown, SD_NO);
        const std::string sCalls = road::CallLog(dir);
        // Counts the calls of either operation, since update and restore steps both log " iSeq=".
        // The number has to be exactly the limit, neither one more nor one less.
        EXPECT_EQ(zqtest::CountOf(sCalls, " iSeq="), static_cast<int>(NS_ZQKRNL2::s_ulModuleCallsMax));
        const std::string sEvents = zqtest::FileText(dir / "events.log");
        EXPECT_NE(sEvents.find("did not end the"), std::string::npos) << sEvents;
        EXPECT_EQ(road::TransferFolders(dir), 0);
    }
}

// The limit on module calls holds for the backup too. An archive written from a backup that was
// cut off would look like a usable one, so the output file must not exist afterwards.
TEST_F(Job, ABackupThatNeverEndsIsStoppedAndWritesNoArchive)
{
    zqtest::TempDir dir("backupjob_endless");
    road::App a(dir, R"({"backup": {"steps": 1000000}})",
                "-arc -o " + (dir / "cfg.nvux") + " -d " + dir.Path() + " -lf " + (dir / "events.log"));
    ASSERT_TRUE(a.fReady);
    a.app.DoTheConfigurationBackup();
    EXPECT_FALSE(a.app.m_fMadeChanges);
    EXPECT_EQ(a.app.m_eShutDown, SD_NO);
    EXPECT_EQ(zqtest::CountOf(road::CallLog(dir), " iSeq="), static_cast<int>(NS_ZQKRNL2::s_ulModuleCallsMax));
    EXPECT_NE(zqtest::FileText(dir / "events.log").find("did not end the configuration backup"), std::string::npos);
    EXPECT_FALSE(MscFileExists((dir / "cfg.nvux").c_str()));
    EXPECT_EQ(road::TransferFolders(dir), 0);
}

// The feedback names the kind of reboot. If it names both a cold boot and a pending operation, the
// result is SD_OP_PENDING; if it is empty, 10000 gives SD_NO. The end number can decide as well:
// 10004 without feedback gives a cold boot, and 10010 with an empty one gives SD_OP_PENDING. In
// the last row a status of 0x80000000 does not turn the success into a failure.
TEST_F(Job, RestoreTakesTheRebootKindFromTheFeedbackAndEndsAtEveryEndNumber)
{
    struct Case {
        const char* pszFinal;
        E_SHUTDOWN eShutDown;
    };
    const Case cases[] = {
        {R"("finalSeq": 10000, "feedback": "x SD_ACTIVATE_CHANGES_COLD_BOOT SD_OP_PENDING")", SD_OP_PENDING},
        {R"("finalSeq": 10000, "feedback": "SD_ACTIVATE_CHANGES_COLD_BOOT")", SD_ACTIVATE_CHANGES_COLD_BOOT},
        {R"("finalSeq": 10000, "feedback": "")", SD_NO},
        {R"("finalSeq": 10004)", SD_ACTIVATE_CHANGES_COLD_BOOT},
        {R"("finalSeq": 10010, "feedback": "")", SD_OP_PENDING},
        {R"("finalSeq": 10001, "feedback": "SD_OP_PENDING", "status": "0x80000000")", SD_OP_PENDING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszFinal);
        zqtest::TempDir dir("restorejob_case");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        ASSERT_TRUE(Package(sUpd, "conf_001.nvux", {{"BupInfo2.xml", BupInfo2("C")}, {"SYSCFGDATA.SCD", "scd"}}));
        road::App a(dir, std::string(R"({"restore": {"steps": 2, )") + c.pszFinal + "}}",
                    "-nvu -d " + sUpd + " -lf " + (dir / "events.log"));
        ASSERT_TRUE(a.fReady);
        EXPECT_EQ(a.app.DoTheConfigurationRestore(TRUE), 0u);
        EXPECT_EQ(a.app.m_eShutDown, c.eShutDown);
        // Holds for each end number in the table, also for those that ask for no reboot.
        EXPECT_TRUE(a.app.m_fMadeChanges);
        EXPECT_NE(zqtest::FileText(dir / "events.log")
                      .find("INFO: System configuration data has been updated with conf_001.nvux."),
                  std::string::npos);
        // A running step and the end: two calls, none after the end.
        EXPECT_EQ(zqtest::CountOf(road::CallLog(dir), "restore iSeq="), 2);
        // The folder for handing over files has to be gone whichever kind of reboot was chosen.
        EXPECT_EQ(road::TransferFolders(dir), 0);
    }
}

TEST_F(Job, RestoreFindsArchivesByTheirCaseAndEndsEarlyWithoutOne)
{
    struct Case {
        const char* pszScenario;
        const char* pszTarget;
        const char* pszArchive;
        uint32_t dwResult;
        const char* pszEvent;
    };
    const Case cases[] = {
        {"{}", "", "a.bup", 31, "ERRO: invalid or missing file(s)"},
        {"{}", "-o a.bup", "a.bup", 0, "has been updated with a.bup"},
        {"{}", "-o conf_*.NVUX", "conf_1.nvux", 31, "ERRO: invalid or missing file(s)"},
        {"{}", "-o conf_*.NVUX", "conf_1.NVUX", 0, "has been updated with conf_1.NVUX"},
        {R"({"moduleInfo": {"fConfigurationRestore": false}})", "", "conf_1.nvux", 31,
         "ERRO: Restoring configuration data not supported"},
        {R"({"packages": [{"verdict": {"Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID",
              "Usability": "E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED"}}]})",
         "", "conf_1.nvux", 31, "ERRO: Update to a Romstride compatible BIOS version is required."},
        {R"({"packages": [{"verdict": {"Usability": "USABILITY_INCOMPATIBLE_VERSION"}}]})", "", "conf_1.nvux", 31,
         "ERRO: invalid or missing file(s)"},
        {R"({"restore": {"steps": 1, "finalSeq": -10000}})", "", "conf_1.nvux", 0,
         "ERRO: Restoring system configuration data failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszScenario) + " " + c.pszTarget + " " + c.pszArchive);
        zqtest::TempDir dir("restorejob_early");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        // The archive holds only its information file, which is enough here because no scenario in
        // the table makes the module request another one.
        ASSERT_TRUE(Package(sUpd, c.pszArchive, {{"BupInfo2.xml", BupInfo2("C")}}));
        road::App a(dir, c.pszScenario,
                    std::string("-nvu ") + c.pszTarget + " -d " + sUpd + " -lf " + (dir / "events.log"));
        ASSERT_TRUE(a.fReady);
        EXPECT_EQ(a.app.DoTheConfigurationRestore(TRUE), c.dwResult);
        const std::string sEvents = zqtest::FileText(dir / "events.log");
        EXPECT_NE(sEvents.find(c.pszEvent), std::string::npos) << sEvents;
        EXPECT_EQ(a.app.m_eShutDown, SD_NO);
        // Derives the expected flag from the row: changes count only if the job returned 0 and its
        // event is no error. "-o a.bup" gives 0 and "has been updated", so true; the last row
        // gives 0 but an ERRO text, so false; each row with 31 is false.
        EXPECT_EQ(a.app.m_fMadeChanges, c.dwResult == 0 && std::string(c.pszEvent).find("ERRO") == std::string::npos);
        EXPECT_EQ(road::TransferFolders(dir), 0);
    }
}

}  // namespace
