// The configuration backup, action status and make jobs end to end inside
// zqsandbox: the real zqkrnl2 with the stand-in module, driven by zqclient;
// archives are checked with the system's unzip -l.

#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCJson.h"
#include "CKrnl2Inter.h"
#include "sandbox_helpers.h"

namespace fs = std::filesystem;

using sandbox::CountOf;
using sandbox::FileText;
using sandbox::Proc;
using sandbox::RunProgram;
using sandbox::StartProgram;

namespace {

const std::string kFake = ZQ_BINARY_DIR "/platform/fake_module/ovk10/ovk1000.so";
const std::string kExt = "/opt/zqext";
// Path without a suffix: the module is put at this name with .so and its scenario beside it with
// .json.
const std::string kModule = kExt + "/ovk10/ovk1000";
const std::string kCalls = "/tmp/calls.log";
const std::string kEvents = "/tmp/events.log";
const std::string kWork = "/tmp/w";
const std::string kTrace = "/tmp/zqkrnl2.trc";  // the server's trace (fixture zqkrnl2.ini)

void WriteFile(const std::string& sPath, const std::string& sText)
{
    // Creates the parent folders first, because the stream would not, and its failure to open goes
    // unreported here.
    fs::create_directories(fs::path(sPath).parent_path());
    std::ofstream(sPath, std::ios::trunc) << sText;
}

std::vector<std::string> Glob(const std::string& sPattern)
{
    std::vector<std::string> found;
    glob_t g;
    // A pattern without matches gives a non-zero result and so an empty list. Matches come sorted,
    // which lets tests compare two lists directly.
    if (glob(sPattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            found.push_back(g.gl_pathv[i]);
    }
    globfree(&g);
    return found;
}

// The member names that unzip -l lists, sorted.
std::vector<std::string> Members(const std::string& sArchive)
{
    Proc p = RunProgram("/usr/bin/unzip", {"-l", sArchive});
    std::vector<std::string> names;
    std::istringstream in(p.Out());
    std::string sLine;
    // The listing stands between two dashed rules: 0 is the heading, 1 the members, 2 the totals
    // line.
    int nRule = 0;
    while (std::getline(in, sLine)) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test.
        if (sLine.rfind("---------", 0) == 0) {
            ++nRule;
            continue;
        }
        if (nRule != 1)
            continue;
        std::istringstream fields(sLine);
        std::string sLength, sDate, sTime, sName;
        fields >> sLength >> sDate >> sTime;
        // Takes the rest of the line instead of one more word, so that member names with spaces
        // stay whole; the padding before the name is cut off below.
        std::getline(fields, sName);
        names.push_back(sName.substr(sName.find_first_not_of(' ')));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A zip archive of the given files, made with the system's zip.
void ZipMake(const std::string& sArchive, const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string sDir = "/tmp/zipsrc";
    fs::remove_all(sDir);
    // The zip program adds to an archive that already exists, so members of an earlier one would
    // survive without this.
    fs::remove(sArchive);
    // With -j the folder part is dropped and members carry bare file names, as the tests expect
    // them.
    std::vector<std::string> args = {"-q", "-j", sArchive};
    for (const auto& f : files) {
        WriteFile(sDir + "/" + f.first, f.second);
        args.push_back(sDir + "/" + f.first);
    }
    // A failed assertion leaves only this helper; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(RunProgram("/usr/bin/zip", args).nExit, 0);
    fs::remove_all(sDir);
}

// Prepares a fresh configuration, module, work folder and logs for each test. A test then sets a
// scenario, runs one or more jobs and checks the client's output, the logs and the files left
// behind.
class ArchiveJobsSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything else because the lines below replace and delete files under fixed
        // system paths. A skip in SetUp also keeps the test body from running.
        if (!sandbox::Inside())
            GTEST_SKIP() << "runs only inside zqsandbox";
        WriteFile("/opt/tallvine/romstride/config/romstride.conf",
                  "[Romstride]\nExtPath=\nExtDir=" + kExt + "\n\n[Test]\nSkipReboot=1\n");
        fs::create_directories(kExt + "/ovk10");
        // Without options copy_file fails on an existing target, so the copy of an earlier test
        // has to go first.
        fs::remove(kModule + ".so");
        fs::copy_file(kFake, kModule + ".so");
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        fs::remove(kCalls);
        fs::remove(kEvents);
        fs::remove(kTrace);
        // Transfer folders of an earlier test would spoil the checks that none, or exactly one, is
        // left.
        for (const std::string& s : Glob("/tmp/ovk1000*"))
            fs::remove_all(s);
    }

    void Scenario(json scenario)
    {
        // Sends the module's call log to the file that Calls reads. Each scenario replaces the one
        // before and is in place before the job starts.
        scenario["log"] = kCalls;
        WriteFile(kModule + ".json", scenario.dump());
    }

    // One server run with one job; the client's output.
    std::string Job(const std::string& sJobLine, const std::vector<std::string>& serverArgs = {})
    {
        Proc server = StartProgram(sandbox::kZqkrnl2, serverArgs);
        // The client must not start before the server is ready, or there would be nobody to take
        // the job.
        EXPECT_TRUE(sandbox::WaitServerState(server.pid, CKrnl2Inter::eZqKrnl2Ready)) << server.Err();
        // The double dash is there because job lines start with a dash themselves and are meant as
        // an argument, not as options of the client.
        Proc client = RunProgram(sandbox::kZqclient, {"--", sJobLine});
        // Waiting for the server's exit makes the job's files and logs final before the test looks
        // at them. It also shows that the server ends by itself after one job.
        EXPECT_EQ(server.Wait(), 0) << server.Err();
        EXPECT_EQ(client.nExit, 0) << client.Out();
        return client.Out();
    }

    // Reads the file anew at each call, so a check after a second job also sees that job's lines.
    static std::string Events() { return FileText(kEvents); }
    static std::string Calls() { return FileText(kCalls); }
};

const std::string kBackupFiles = R"({"BupInfo2.xml": "<bupinfo2/>\n", "SYSCFGDATA.SCD": "SCD", "NOEXTENSION": "x"})";

}  // namespace

TEST_F(ArchiveJobsSandbox, BackupPacksTheTransferFolderUnderTheNextFreeNumber)
{
    Scenario({{"backup", {{"steps", 3}, {"files", json::parse(kBackupFiles)}}}});
    // Numbers 000 and 001 are occupied, so the job has to settle on 002.
    WriteFile(kWork + "/FAKE SYSTEM_000.nvux", "taken");
    WriteFile(kWork + "/FAKE SYSTEM_001.nvux", "taken");
    const std::string sOut = Job("-arc -d " + kWork + " -lf " + kEvents);

    EXPECT_NE(sOut.find("eFileName 'FAKE SYSTEM_002.nvux'"), std::string::npos) << sOut;
    EXPECT_EQ(Members(kWork + "/FAKE SYSTEM_002.nvux"),
              (std::vector<std::string>{"BupInfo2.xml", "NOEXTENSION", "SYSCFGDATA.SCD"}));
    // One module call for each of the scenario's three steps.
    EXPECT_EQ(CountOf(Calls(), "backup iSeq="), 3);
    EXPECT_NE(Events().find("Archiving system configuration completed"), std::string::npos) << Events();
    EXPECT_EQ(Events().find("Configuration backup failed"), std::string::npos) << Events();
    // The transfer folder is removed once its files are packed.
    EXPECT_TRUE(Glob("/tmp/ovk1000*").empty());
    EXPECT_NE(FileText(kTrace).find("m_fMadeChanges=true"), std::string::npos);
}

// An event log that cannot be written costs its lines, not the job: the
// front end gets one warning naming the file.
TEST_F(ArchiveJobsSandbox, BackupWithAnUnwritableEventLogWarnsOnceAndRunsOn)
{
    Scenario({{"backup", {{"steps", 3}, {"files", json::parse(kBackupFiles)}}}});
    const std::string sLog = "/tmp/no_such_folder/events.log";
    const std::string sOut = Job("-arc -d " + kWork + " -lf " + sLog);
    EXPECT_EQ(CountOf(sOut, "eWarning 'Can't open logfile '" + sLog + "'"), 1) << sOut;
    // The first count pins the exact warning, this one the bare text, so a second message in
    // another form or with another file name would be noticed.
    EXPECT_EQ(CountOf(sOut, "Can't open logfile"), 1) << sOut;
    // The work folder starts empty here, so numbering begins at 000.
    EXPECT_NE(sOut.find("eFileName 'FAKE SYSTEM_000.nvux'"), std::string::npos) << sOut;
    EXPECT_NE(sOut.find("job done"), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find("eError ''"), std::string::npos) << sOut;
}

// A refused update with extended status whose module left no status text:
// the front end gets the refusal's text, never an error frame without one.
TEST_F(ArchiveJobsSandbox, RefusedUpdateWithExtendedStatusSendsNoEmptyError)
{
    // The module asks for BIOS.UPD in step 1 and then ends with a failing sequence value, a status
    // code and an empty status text. The empty text is what could turn into an error frame without
    // words.
    Scenario(json::parse(R"({"packages": [{"verdict": {}}],
        "update": {"steps": 3, "nextFiles": [{"step": 1, "file": "BIOS.UPD", "loc": "UPD_NEXT_FILE_CUR_BUP",
                   "required": true}], "finalSeq": -10000, "status": "0xC60C0000", "statusInfo": ""}})"));
    WriteFile(kWork + "/BupInfo2.xml",
              "<bupinfo2>\n<biosid>A</biosid>\n<packtype>ROMSTRIDE_680_ARCHIVE</packtype>\n</bupinfo2>\n");
    WriteFile(kWork + "/BIOS.UPD", "image");
    ASSERT_EQ(RunProgram("/usr/bin/zip", {"-q", "-j", kWork + "/A.bup", kWork + "/BupInfo2.xml", kWork + "/BIOS.UPD"})
                  .nExit,
              0);
    // With the loose files gone, the package in the folder is the only place the update can take
    // them from.
    fs::remove(kWork + "/BupInfo2.xml");
    fs::remove(kWork + "/BIOS.UPD");
    const std::string sOut = Job("-at -arb -estat -d " + kWork);
    EXPECT_NE(sOut.find("eError 'System Firmware Rollback Forbidden'"), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find("eError ''"), std::string::npos) << sOut;
}

TEST_F(ArchiveJobsSandbox, BackupOverAnExistingArchiveNeedsOverwriteAndReplacesItWhole)
{
    Scenario({{"backup", {{"steps", 2}, {"files", json::parse(kBackupFiles)}}}});
    const std::string sArchive = kWork + "/cfg.nvux";
    // SYSCFGDATA.SCD is in the old and the new archive, OLD.BIN only in the old one. If the job
    // added to the archive instead of replacing it, OLD.BIN would still be listed at the end.
    ZipMake(sArchive, {{"OLD.BIN", "old"}, {"SYSCFGDATA.SCD", "old"}});

    std::string sOut = Job("-arc -o " + sArchive + " -lf " + kEvents);
    EXPECT_NE(sOut.find("eError 'confirmations missing: overwrite'"), std::string::npos) << sOut;
    // The refusal comes before the module is asked for anything, and the old archive keeps its
    // members.
    EXPECT_EQ(CountOf(Calls(), "backup iSeq="), 0);
    EXPECT_EQ(Members(sArchive), (std::vector<std::string>{"OLD.BIN", "SYSCFGDATA.SCD"}));

    sOut = Job("-arc -o " + sArchive + " -ov -lf " + kEvents);
    EXPECT_EQ(sOut.find("eError"), std::string::npos) << sOut;
    EXPECT_EQ(Members(sArchive), (std::vector<std::string>{"BupInfo2.xml", "NOEXTENSION", "SYSCFGDATA.SCD"}));
    // No working file of the replacement stays beside the archive.
    EXPECT_TRUE(Glob(kWork + "/.zqarchive*").empty());
}

TEST_F(ArchiveJobsSandbox, BackupRenamedByTheModule)
{
    Scenario({{"backup", {{"steps", 2}, {"files", json::parse(kBackupFiles)}, {"destName", "Renamed.nvux"}}}});
    std::string sOut = Job("-arc -o " + kWork + "/cfg.nvux");
    // The front end hears both names: the one asked for and the one the module chose.
    EXPECT_NE(sOut.find("eFileName 'cfg.nvux'"), std::string::npos) << sOut;
    EXPECT_NE(sOut.find("eFileName 'Renamed.nvux'"), std::string::npos) << sOut;
    EXPECT_EQ(Members(kWork + "/Renamed.nvux"), (std::vector<std::string>{"BupInfo2.xml", "NOEXTENSION", "SYSCFGDATA.SCD"}));
    EXPECT_FALSE(fs::exists(kWork + "/cfg.nvux"));

    // A new name that names an existing archive is not written over unconfirmed.
    ZipMake(kWork + "/Renamed.nvux", {{"OLD.BIN", "old"}});
    sOut = Job("-arc -o " + kWork + "/cfg.nvux -lf " + kEvents);
    EXPECT_NE(sOut.find("eError 'confirmations missing: overwrite'"), std::string::npos) << sOut;
    EXPECT_EQ(Members(kWork + "/Renamed.nvux"), (std::vector<std::string>{"OLD.BIN"}));
    // Only this job was given the event log, so the line must come from it.
    EXPECT_NE(Events().find("Configuration backup failed"), std::string::npos) << Events();

    // A name with a folder part is refused: the archive keeps its own name.
    Scenario({{"backup", {{"steps", 2}, {"files", json::parse(kBackupFiles)}, {"destName", "../escaped.nvux"}}}});
    // Needs no overwrite confirmation, because neither job above left a cfg.nvux behind.
    Job("-arc -o " + kWork + "/cfg.nvux");
    EXPECT_FALSE(fs::exists("/tmp/escaped.nvux"));
    EXPECT_EQ(Members(kWork + "/cfg.nvux"), (std::vector<std::string>{"BupInfo2.xml", "NOEXTENSION", "SYSCFGDATA.SCD"}));
}

TEST_F(ArchiveJobsSandbox, TransferFolderKeptForARebootSurvivesTheNextRun)
{
    // The module leaves a file for the next start and ends with 10006. Such a job writes no
    // archive, keeps its transfer folder and is still not logged as failed.
    Scenario({{"backup", {{"steps", 2}, {"finalSeq", 10006}, {"pendingFiles", {{"capsule.bin", "for the firmware"}}}}}});
    std::string sOut = Job("-arc -d " + kWork + " -lf " + kEvents);
    EXPECT_TRUE(Glob(kWork + "/*.nvux").empty());
    const std::vector<std::string> kept = Glob("/tmp/ovk1000*");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(FileText(kept[0] + "/capsule.bin"), "for the firmware");
    EXPECT_NE(Events().find("Automatic reboot skipped"), std::string::npos) << Events();
    EXPECT_EQ(Events().find("Configuration backup failed"), std::string::npos) << Events();

    // The second job is an ordinary backup. It has to remove its own transfer folder and leave the
    // kept one alone, though both match the same pattern.
    Scenario({{"backup", {{"steps", 2}, {"files", json::parse(kBackupFiles)}}}});
    sOut = Job("-arc -d " + kWork);
    EXPECT_EQ(Members(kWork + "/FAKE SYSTEM_000.nvux"),
              (std::vector<std::string>{"BupInfo2.xml", "NOEXTENSION", "SYSCFGDATA.SCD"}));
    // Compares the names and not just the number, so a kept folder swapped for a new one would
    // show.
    EXPECT_EQ(Glob("/tmp/ovk1000*"), kept);
    EXPECT_EQ(FileText(kept[0] + "/capsule.bin"), "for the firmware");
}

// Runs the ways in which a backup ends without an archive. Whatever the cause, no archive and no
// transfer folder may remain; the message, the number of module calls and the failure event differ
// from case to case.
TEST_F(ArchiveJobsSandbox, BackupEndsWithoutArchive)
{
    struct Case {
        const char* pszName;
        json scenario;
        const char* pszPath;  // PATH of the server; null: unchanged
        std::vector<std::string> messages;
        // Shows how far the job came: 0 if it stopped before the module was asked, 2 if both steps
        // ran and the result was refused afterwards.
        int nBackupCalls;
        // Not set for the missing zip program: that job ends with its error message but without
        // the failure line in the event log.
        bool fFailedEvent;
    };
    const Case cases[] = {
        {"no zip on the search path", {{"backup", {{"steps", 2}, {"files", json::parse(kBackupFiles)}}}}, "/nonexistent",
         {"eError 'The zip utility was not found and is needed to do a BIOS archive. Please install the zip utility.'"},
         0, false},
        {"module without backup", {{"moduleInfo", {{"fConfigurationBackup", false}}}}, nullptr,
         {"eError 'Archiving system configuration not supported'"}, 0, true},
        {"access denied on the first call", {{"backup", {{"steps", 1}, {"status", "0xCE040000"}}}}, nullptr,
         {"eError 'Access denied.'"}, 1, true},
        {"module gives up", {{"backup", {{"steps", 2}, {"finalSeq", -10000}, {"files", json::parse(kBackupFiles)}}}},
         nullptr, {}, 2, true},
        {"no description", {{"backup", {{"steps", 2}, {"files", {{"SYSCFGDATA.SCD", "S"}}}}}}, nullptr,
         {"eError 'Creation of archive skipped, missing BupInfo.xml'"}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The logs are cleared for each case, since call counts and searches for absent text would
        // otherwise include the cases before.
        fs::remove(kCalls);
        fs::remove(kEvents);
        fs::remove(kTrace);
        Scenario(c.scenario);
        // A copy is needed, because the pointer from getenv may become invalid once setenv changes
        // the variable.
        const std::string sOldPath = getenv("PATH");
        if (c.pszPath != nullptr)
            setenv("PATH", c.pszPath, 1);
        const std::string sOut = Job("-arc -d " + kWork + " -lf " + kEvents);
        // Restored before anything is checked, so that a failed check cannot leave later cases
        // with the changed path.
        setenv("PATH", sOldPath.c_str(), 1);
        for (const std::string& sMessage : c.messages) {
            EXPECT_NE(sOut.find(sMessage), std::string::npos) << sOut;
        }
        EXPECT_EQ(CountOf(Calls(), "backup iSeq="), c.nBackupCalls);
        // Compares in both directions: the line must be there if the case expects it and missing
        // if not.
        EXPECT_EQ(Events().find("Configuration backup failed") != std::string::npos, c.fFailedEvent) << Events();
        EXPECT_EQ(Events().find("Archiving system configuration completed"), std::string::npos) << Events();
        EXPECT_TRUE(Glob(kWork + "/*.nvux").empty());
        EXPECT_TRUE(Glob("/tmp/ovk1000*").empty());
        // A backup that wrote no archive changed nothing.
        EXPECT_EQ(FileText(kTrace).find("m_fMadeChanges=true"), std::string::npos);
    }
}

TEST_F(ArchiveJobsSandbox, ActionStatusForwardsTheModuleAnswer)
{
    Scenario({{"generic",
               {{"items",
                 {{"StatusString", "Flash action done"},
                  {"FlashActionAcceptedTimeStamp", "2024-01-02 10:00"},
                  {"FlashActionExecutedTimeStamp", "2024-01-02 10:05"}}}}}});
    const std::string sOut = Job("-ast -estat -lf " + kEvents);
    // The answer is the kind of information, the number of items (3) and then names and values in
    // turn. The items come in name order, although the scenario puts StatusString first.
    EXPECT_NE(sOut.find("eGetGenericModuleInfo 'eGetGenericModuleInfo' 'eActionStatus' '3' "
                        "'FlashActionAcceptedTimeStamp' '2024-01-02 10:00' "
                        "'FlashActionExecutedTimeStamp' '2024-01-02 10:05' 'StatusString' 'Flash action done'"),
              std::string::npos)
        << sOut;
    const std::string sCalls = Calls();
    // The module is asked twice with the same parameter: once only to check it and once for the
    // answer.
    EXPECT_NE(sCalls.find("GetGenericModuleInfo parameters='/ACTIONSTATUS' check=1"), std::string::npos) << sCalls;
    EXPECT_NE(sCalls.find("GetGenericModuleInfo parameters='/ACTIONSTATUS' check=0"), std::string::npos) << sCalls;
    EXPECT_NE(FileText(kTrace).find("fCheckParametersOnly=false, fExtendedStatus=true"),
              std::string::npos);
    // A successful query leaves no line about itself in the event log; both spellings are searched
    // because the comparison is case-sensitive.
    EXPECT_EQ(Events().find("Action status"), std::string::npos) << Events();
    EXPECT_EQ(Events().find("action status"), std::string::npos) << Events();
}

TEST_F(ArchiveJobsSandbox, ActionStatusFailures)
{
    struct Case {
        const char* pszName;
        json scenario;
        // Null is a check of its own here: the output must then hold no error at all.
        const char* pszMessage;  // null: no message but the job's end
        const char* pszEvent;
    };
    const Case cases[] = {
        {"no generic information", {{"moduleInfo", {{"fGetGenericModuleInfo", false}}}},
         "eError 'Display last action status information is not supported.'", "Action status not supported!"},
        {"parameter refused", {{"generic", {{"parameters", {"/OTHER"}}}}}, nullptr, nullptr},
        {"answer failed", {{"generic", {{"status", "0xCD020000"}}}},
         "eError 'Getting last action status information error.'", "Getting last action status information error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(kEvents);
        Scenario(c.scenario);
        const std::string sOut = Job("-ast -lf " + kEvents);
        // No failing case may send an information frame, not even one without items.
        EXPECT_EQ(sOut.find("eGetGenericModuleInfo"), std::string::npos) << sOut;
        if (c.pszMessage != nullptr) {
            EXPECT_NE(sOut.find(c.pszMessage), std::string::npos) << sOut;
        } else {
            EXPECT_EQ(sOut.find("eError"), std::string::npos) << sOut;
        }
        if (c.pszEvent != nullptr) {
            EXPECT_NE(Events().find(c.pszEvent), std::string::npos) << Events();
        } else {
            EXPECT_EQ(Events().find("Action status"), std::string::npos) << Events();
            EXPECT_EQ(Events().find("action status"), std::string::npos) << Events();
        }
    }
}

TEST_F(ArchiveJobsSandbox, MakeCombinesBothArchivesIntoANumberedPackage)
{
    // NODOT has no extension and is expected to be missing from the package, whereas a backup does
    // pack its file without one.
    Scenario({{"make", {{"files", {{"BupInfo2.xml", "<bupinfo2/>\n"}, {"BIOS.UPD", "bios"}, {"NVRAM.DAT", "cfg"},
                                   {"NODOT", "left out"}}}}}});
    ZipMake(kWork + "/bios.bup", {{"BupInfo2.xml", "<bupinfo2/>"}, {"BIOS.UPD", "b"}});
    ZipMake(kWork + "/cfg.nvux", {{"BupInfo2.xml", "<bupinfo2/>"}, {"SYSCFGDATA.SCD", "secret"}});
    // The package takes its base name from the BIOS input, and bios_000.bup is occupied, so the
    // result is bios_001.bup.
    WriteFile(kWork + "/bios_000.bup", "taken");
    const std::string sOut =
        Job("--make -binp bios.bup -cinp cfg.nvux -d " + kWork + " -lf " + kEvents, {"--noextlocate"});
    EXPECT_EQ(sOut.find("eError"), std::string::npos) << sOut;
    EXPECT_EQ(Members(kWork + "/bios_001.bup"), (std::vector<std::string>{"BIOS.UPD", "BupInfo2.xml", "NVRAM.DAT"}));
    EXPECT_NE(Events().find("Making combined archive completed"), std::string::npos) << Events();
    const std::string sCalls = Calls();
    // Only the start of the path is compared, since the rest of the folder's name is not fixed. It
    // shows that the module gets an unpacked input and not the archive itself.
    EXPECT_NE(sCalls.find("DoMakeCombinedArchive bios='/tmp/ReREzir2"), std::string::npos) << sCalls;
    // Making a package must not start an installation.
    EXPECT_EQ(sCalls.find("Install"), std::string::npos) << sCalls;
    // The unpacked inputs are removed after success too.
    EXPECT_TRUE(Glob("/tmp/ReREzir2*").empty());
}

// Runs the ways in which making a package fails. Each must log the failure, remove the unpacked
// inputs and leave existing packages as they were.
TEST_F(ArchiveJobsSandbox, MakeFailuresLeaveNoUnpackedInputs)
{
    struct Case {
        const char* pszName;
        json scenario;
        std::string sJob;
        // Null means here that no particular text is checked; unlike in the action status cases,
        // it does not demand that there is none.
        const char* pszMessage;
        const char* pszEvent;
    };
    // Shared by the cases that have both inputs; the archive names are relative and belong to the
    // folder given with -d.
    const std::string sInputs = " -binp bios.bup -cinp cfg.nvux -d " + kWork + " -lf " + kEvents;
    const Case cases[] = {
        {"no configuration input", json::object(), "--make -binp bios.bup -cinp none.nvux -d " + kWork + " -lf " + kEvents,
         nullptr, nullptr},
        {"module refuses", {{"make", {{"status", "0xD0040000"}}}}, "--make" + sInputs, nullptr, nullptr},
        {"package exists", json::object(), "--make -o combined.bup" + sInputs, "eError 'Can't overwrite file'",
         "Can't overwrite file"},
        {"no description", {{"make", {{"files", {{"BIOS.UPD", "b"}}}}}}, "--make -o other.bup" + sInputs,
         "eError 'Creation of archive skipped, missing BupInfo.xml'", "because BupInfo.xml is missing"},
    };
    // Made once for all cases, so a failing job must also leave its input archives usable for the
    // next one.
    ZipMake(kWork + "/bios.bup", {{"BupInfo2.xml", "<bupinfo2/>"}, {"BIOS.UPD", "b"}});
    ZipMake(kWork + "/cfg.nvux", {{"BupInfo2.xml", "<bupinfo2/>"}, {"SYSCFGDATA.SCD", "secret"}});
    // Plain text instead of an archive is enough, as the file must only be found and left alone;
    // any write to it shows in the comparison below.
    WriteFile(kWork + "/combined.bup", "earlier package");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(kEvents);
        Scenario(c.scenario);
        const std::string sOut = Job(c.sJob, {"--noextlocate"});
        if (c.pszMessage != nullptr) {
            EXPECT_NE(sOut.find(c.pszMessage), std::string::npos) << sOut;
        }
        if (c.pszEvent != nullptr) {
            EXPECT_NE(Events().find(c.pszEvent), std::string::npos) << Events();
        }
        EXPECT_NE(Events().find("Making combined archive failed"), std::string::npos) << Events();
        EXPECT_TRUE(Glob("/tmp/ReREzir2*").empty());
        // Checked after each case and not only after the one that names this package as its
        // output.
        EXPECT_EQ(FileText(kWork + "/combined.bup"), "earlier package");
        // Without a description no package may appear under the requested name, not even a partial
        // one.
        EXPECT_FALSE(fs::exists(kWork + "/other.bup"));
    }
}
