// The application object's own logic in-process: job command line intake,
// job kinds, confirmations, package assessments, outcome rules, message
// objects and archive names.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqRegex.h"
#include "ZqTestSupport.h"

#include "CBfMsg.h"
#include "CBupAssessment.h"
#include "CKrnl2App.h"

namespace {

::testing::Environment* const s_pKrnl2appTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

using zqtest::FileText;

// Builds a module verdict without reboot flags. Both power state masks start at BUPINFO_POWER_ALL,
// so a test that needs a restriction narrows them itself, as NeededByTheModuleVerdict does with S5
// and S0.
COvk2BupInfo Verdict(e_usability eUsability, e_consistency eConsistency)
{
    COvk2BupInfo info;
    info.m_Usability = eUsability;
    info.m_Consistency = eConsistency;
    info.m_PowerStatesAfterBiosUpdate = BUPINFO_POWER_ALL;
    info.m_PowerStatesAfterNvramUpdate = BUPINFO_POWER_ALL;
    return info;
}

std::string CurrentDir()
{
    char sz[4096];
    // getcwd returns null on failure, from which no string may be built, so that case gives an
    // empty text.
    return getcwd(sz, sizeof(sz)) ? sz : "";
}

}  // namespace

TEST(JobIntake, TargetsWorkingFolderAndGivenConfirmations)
{
    const std::string sCwd = CurrentDir();
    struct Case {
        const char* pszLine;
        bool fRet;
        std::string sWrkDir;
        std::string sName;
        std::string sPath;
        CArcType::E_ARC_TYPE eType;
        uint32_t dwGiven;
    };
    // An absolute -o keeps its own folder while the working folder stays the current one; a
    // relative one is joined to -d, whose final slash is dropped. In the last row pkg.zip is
    // refused, and the confirmations stay 0 although -narb was given.
    const Case cases[] = {
        {"-at -o X.BUP", true, sCwd, "X.BUP", sCwd + "/X.BUP", CArcType::eZipArchive, 0},
        {"-nvu -o /data/cfg.nvux -ov", true, sCwd, "cfg.nvux", "/data/cfg.nvux", CArcType::eZipArchive, 0x01},
        {"-at -d /work/ -o a.bup -arb", true, "/work", "a.bup", "/work/a.bup", CArcType::eZipArchive, 0x06},
        {"-at -o pkg.zip -narb", false, sCwd, "", "", CArcType::eNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        CKrnl2App app;
        app.StandardPathsInit();
        // Stale flags from an earlier job: the intake must clear them, in the refused row as well,
        // which the last check of the loop confirms.
        app.m_CurArc.m_confirmflags.Set(0xFF);
        EXPECT_EQ(app.JobCommandLineParse(c.pszLine), c.fRet);
        // Tells the two kinds of false apart: a refused target is not a syntax error, unlike the
        // unknown option further down.
        EXPECT_FALSE(app.m_JobCmdInfo.OptionExists(CZqOptions::eError));
        EXPECT_EQ(std::string(app.m_csWrkDir), c.sWrkDir);
        EXPECT_EQ(std::string(app.m_CurArc.Name()), c.sName);
        EXPECT_EQ(std::string(app.m_csCurArcPath), c.sPath);
        EXPECT_TRUE(app.m_CurArc.m_ArcType == c.eType);
        EXPECT_EQ(app.m_ConfirmGiven.Get(), c.dwGiven);
        EXPECT_EQ(app.m_CurArc.m_confirmflags.Get(), 0u);
    }

    // A parse error changes nothing else.
    CKrnl2App app;
    app.StandardPathsInit();
    // The unknown option stands before a valid -d. The folder must stay as it was, so nothing of a
    // faulty line may be applied.
    EXPECT_FALSE(app.JobCommandLineParse("-at -bogus -d /elsewhere"));
    EXPECT_TRUE(app.m_JobCmdInfo.OptionExists(CZqOptions::eError));
    EXPECT_EQ(std::string(app.m_csWrkDir), sCwd);
}

TEST(JobIntake, LogFileAndCleaningForTheNextJob)
{
    zqtest::TempDir dir("intake");
    CKrnl2App app;
    // The folder is new and empty, so ?no? becomes the first number, 000. The log name has no path
    // of its own and is placed in the folder given with -d.
    ASSERT_TRUE(app.JobCommandLineParse(("-h -d " + dir.Path() + " -lf ev_?no?.log -o a.bup").c_str()));
    EXPECT_EQ(std::string(app.m_csLogfile), dir / "ev_000.log");

    // The next job starts in the server's own folder again, without the old job's names.
    app.TaskVarsClean();
    EXPECT_EQ(std::string(app.m_csWrkDir), CurrentDir());
    EXPECT_TRUE(app.m_csLogfile.IsEmpty());
    EXPECT_TRUE(app.m_csCurArcPath.IsEmpty());
    EXPECT_TRUE(app.m_CurArc.Name().IsEmpty());
    EXPECT_TRUE(app.m_CurArc.m_ArcType == CArcType::eNone);
}

TEST(JobIntake, JobKindOfTheOptions)
{
    // The mapping is static and shared by all app objects, so filling it once before the loop is
    // enough.
    CKrnl2App::initStaticOptionJobStateMapping();
    // The first row holds two job options: the NVRAM update takes precedence over -at. A line with
    // -h has no job kind at all.
    const struct {
        const char* pszLine;
        CJobState::E_JOB_STATE eKind;
    } cases[] = {
        {"-at -nvu", CJobState::eJobNvramUpdate}, {"-at", CJobState::eJobUpdate},
        {"-ar", CJobState::eJobArchive},          {"-ast", CJobState::eJobActionStatus},
        {"-arc", CJobState::eJobArchiveConfiguration}, {"--make", CJobState::eJobMake},
        {"-h", CJobState::eJobNone},
    };
    for (const auto& c : cases) {
        CKrnl2App app;
        // The result is ignored on purpose of the test: these lines carry no target, and only the
        // recorded options count here.
        app.JobCommandLineParse(c.pszLine);
        EXPECT_EQ(app.JobStateGetFromCommandLineOption(), c.eKind) << c.pszLine;
    }
}

TEST(Outcome, SucceededAndMadeChanges)
{
    // Success needs both a status that is no error and a sequence number above zero. 0xC6050000
    // fails in spite of 10000, and status 0 fails with -10000 and with 0, while the warning
    // 0x86000000 passes with 10000.
    const struct {
        uint32_t dwStatus;
        int32_t iSeq;
        bool fSucceeded;
    } cases[] = {
        {0x00000000, 10000, true},  {0x40000000, 10003, true},  {0x86000000, 10000, true},
        {0xC6050000, 10000, false}, {0x00000000, -10000, false}, {0x86000000, -10000, false},
        {0x00000000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dwStatus) + " " + std::to_string(c.iSeq));
        EXPECT_EQ(CKrnl2App::JobSucceeded(c.dwStatus, c.iSeq), c.fSucceeded);
        // A new object per case, so that a flag set by an earlier success cannot carry over.
        CKrnl2App app;
        app.MadeChangesNote(c.dwStatus, c.iSeq);
        EXPECT_EQ(app.m_fMadeChanges, c.fSucceeded);
    }
    CKrnl2App app;
    EXPECT_TRUE(app.PowerStatesSet(63, 0));
    EXPECT_TRUE(app.PowerStatesSet(0x7F, 1));
    // 62 is 63 without the lowest bit, and that one missing bit is enough for a refusal; the
    // additional bit in 0x7F above does no harm.
    EXPECT_FALSE(app.PowerStatesSet(62, 0));
}

TEST(Texts, EnumerationsAndFallbacks)
{
    EXPECT_STREQ(CKrnl2App::FileCheck2Str(CKrnl2App::FC_INVALID_FILE_FOR_FULL_UPDATE),
                 "FC_INVALID_FILE_FOR_FULL_UPDATE");
    EXPECT_STREQ(CKrnl2App::FileCheck2Str(CKrnl2App::FC_VALID), "FC_VALID");
    // Values outside an enumeration must still give a printable text, not null, as these functions
    // feed messages. EMsgGroup2Str also puts the number into it.
    EXPECT_STREQ(CKrnl2App::FileCheck2Str(-6), "<invalid>");
    EXPECT_STREQ(EShutDonw2Str(SD_ACTIVATE_CHANGES_COLD_BOOT), "SD_ACTIVATE_CHANGES_COLD_BOOT");
    EXPECT_STREQ(EShutDonw2Str(5), "<invalid>");
    EXPECT_STREQ(EMsgGroup2Str(E_CONTROL), "E_CONTROL");
    EXPECT_STREQ(EMsgGroup2Str(7), "unknown: 7");
    EXPECT_STREQ(CKrnl2App::LogLevel2Str(CKrnl2App::LOG_WARNING), "LOG_WARNING");
}

TEST(Confirmations, GivenByTheJobLine)
{
    // -narb answers the reboot question just as -arb does, so both give 0x06; with -ov the bits
    // add up to 0x07.
    const struct {
        const char* pszLine;
        uint32_t dwGiven;
    } cases[] = {{"-at -narb", 0x06}, {"-at -arb", 0x06}, {"-at -ov", 0x01}, {"-at -ov -narb", 0x07}, {"-at", 0}};
    for (const auto& c : cases) {
        CKrnl2App app;
        app.JobCommandLineParse(c.pszLine);
        // Starts with bits that no line gives, to show that the flags are replaced and not merged:
        // "-at" must leave 0, not 0xF0.
        CConfirmFlags given(0xF0);
        app.ConfirmationsFromCmdLine(given);
        EXPECT_EQ(given.Get(), c.dwGiven) << c.pszLine;
    }

    std::vector<CBupAssessmentEx> results(2);
    results[0].m_confirmflags.Set(0x2F);
    results[1].m_confirmflags.Set(0x20);
    // Removes the given bits from every entry: 0x2F without 0x21 leaves 0x0E, and 0x20 leaves 0.
    // The call further down shows that an empty list is allowed.
    CKrnl2App::FileResultKillConfirmFlags(results, CConfirmFlags(CConfirmFlags::CF_FULL_UPDATE | 0x01));
    EXPECT_EQ(results[0].m_confirmflags.Get(), 0x0Eu);
    EXPECT_EQ(results[1].m_confirmflags.Get(), 0u);
    std::vector<CBupAssessmentEx> none;
    CKrnl2App::FileResultKillConfirmFlags(none, CConfirmFlags(0xFF));
}

TEST(Confirmations, NeededByTheModuleVerdict)
{
    struct Case {
        const char* pszName;
        COvk2BupInfo info;
        const char* pszLine;
        uint32_t dwBios;
        uint32_t dwNvram;
    };
    COvk2BupInfo reboot = Verdict(USABILITY_NEWER_VERSION, CONSISTENCY_COMPLETE_VALID);
    reboot.m_fRebootForBiosUpdate = true;
    reboot.m_PowerStatesAfterBiosUpdate = BUPINFO_POWER_S5;
    COvk2BupInfo byUser = Verdict(USABILITY_OLDER_VERSION, CONSISTENCY_INCOMPLETE_VALID_BY_USER);
    byUser.m_fRebootForNvramUpdate = true;
    byUser.m_PowerStatesAfterNvramUpdate = BUPINFO_POWER_S0;
    // For a BIOS update an equal or older version needs the overwrite bit 0x01; for NVRAM alone it
    // is the differing version that needs it. Validity by user adds 0x08, so the last row has
    // 0x09. With -narb the reboot row loses 0x04 and keeps 0x02.
    const Case cases[] = {
        {"newer", Verdict(USABILITY_NEWER_VERSION, CONSISTENCY_COMPLETE_VALID), "-at", 0x00, 0x01},
        {"equal", Verdict(USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID), "-at", 0x01, 0x00},
        {"reboots", reboot, "-at", 0x06, 0x01},
        {"reboots, no reboot allowed", reboot, "-at -narb", 0x02, 0x01},
        {"older, valid by user", byUser, "-at", 0x09, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CKrnl2App app;
        app.JobCommandLineParse(c.pszLine);
        app.m_Ovk.m_BupInfo = c.info;
        app.ConfirmationsCheck();
        EXPECT_EQ(app.m_CurArc.m_confirmflags.Get(), c.dwBios);
        // Runs on the same object after the first check and must replace its flags, not add to
        // them: in the "reboots" row 0x06 becomes 0x01.
        app.ConfirmationsCheckNvramUpdateOnly();
        EXPECT_EQ(app.m_CurArc.m_confirmflags.Get(), c.dwNvram);
    }
}

TEST(Confirmations, MissingOnesAreReportedInOneMessage)
{
    zqtest::TempDir dir("confirm");
    // 0x02 and 0x04 share the text "allow reboot", which is printed once even when both are
    // missing. 0x10 has no text, so the bare heading is left.
    const struct {
        uint32_t dwMissing;
        const char* pszText;
    } cases[] = {
        {0x01 | 0x04, "confirmations missing: overwrite, allow reboot"},
        {0x02 | 0x04, "confirmations missing: allow reboot"},
        {0xFF, "confirmations missing: overwrite, allow reboot, force core update, full update, ignore AC, "
               "display warning dialog"},
        {0x10, "confirmations missing:"},
    };
    CKrnl2App app;
    app.m_csLogfile = (dir / "ev.log").c_str();
    // With nothing missing the request succeeds and must not write a log line.
    EXPECT_TRUE(app.ConfirmationsRequest(CConfirmFlags(0)));
    EXPECT_EQ(FileText(dir / "ev.log"), "");
    for (const auto& c : cases) {
        // The pattern below describes a single line, so the line of the previous case has to go
        // first.
        unlink((dir / "ev.log").c_str());
        EXPECT_FALSE(app.ConfirmationsRequest(CConfirmFlags(c.dwMissing)));
        const std::string sLog = FileText(dir / "ev.log");
        EXPECT_TRUE(zqtest::RegexMatch(sLog, zqtest::Regex("[A-Z][a-z][a-z], [0-9:]{8}, ERRO: " + std::string(c.pszText) +
                                                      "\n")))
            << sLog;
    }
}

TEST(Assessment, TakenFromTheVerdict)
{
    CKrnl2App app;
    COvk2BupInfo info = Verdict(USABILITY_NEWER_VERSION, CONSISTENCY_COMPLETE_VALID);
    info.m_sBiosInfo = "V2.0";
    info.m_fBiosUpdate = true;
    info.m_fNvramUpdate = true;
    info.m_fSetupSettingsArea = true;
    info.m_fLogoArea = true;
    info.m_fPasswordArea = false;
    info.m_fRebootForBiosUpdate = false;
    CBupAssessmentEx a;
    // Name and archive type belong to the file, not to the verdict, so the transfer must leave
    // them alone.
    a.m_csName = "kept.bup";
    a.m_ArcType = CArcType::eZipArchive;
    app.TransferCheckBupInfoResultToAssessmentForBiosUpdate(info, a);
    EXPECT_EQ(std::string(a.m_csName), "kept.bup");
    EXPECT_TRUE(a.m_ArcType == CArcType::eZipArchive);
    EXPECT_EQ(std::string(a.m_csBiosVer), "V2.0");
    EXPECT_EQ(a.m_confirmflags.Get(), 0u);
    EXPECT_TRUE(a.m_UsageFlags.IsSet(CUsageFlags::fLogoArea));
    EXPECT_FALSE(a.m_UsageFlags.IsSet(CUsageFlags::fPasswordArea));

    info.m_Usability = USABILITY_EQUAL_VERSION;
    info.m_fRebootForBiosUpdate = true;
    info.m_Consistency = CONSISTENCY_INCOMPLETE_VALID_BY_USER;
    app.TransferCheckBupInfoResultToAssessmentForBiosUpdate(info, a);
    // 0x01 for the equal version, 0x02 for the reboot and 0x08 for validity by user add up to
    // 0x0B.
    EXPECT_EQ(a.m_confirmflags.Get(), 0x0Bu);

    // A plain assessment makes BIOS and NVRAM updatable and drops the ME text.
    CBupAssessment plain;
    plain.m_csName = "p.bup";
    CBupAssessmentEx ex;
    ex.m_UsageFlags.Set(CUsageFlags::fLogoArea);
    ex.m_csMeFirmwareVersion = "ME 1";
    // Assigning the base type adds the two update flags to those already there, so the logo flag
    // set above survives.
    ex = plain;
    EXPECT_EQ(std::string(ex.m_csName), "p.bup");
    EXPECT_EQ(ex.m_UsageFlags.Get(), CUsageFlags::fLogoArea | CUsageFlags::fBiosUpdate | CUsageFlags::fNvramUpdate);
    EXPECT_TRUE(ex.m_csMeFirmwareVersion.IsEmpty());

    // A new assessment starts as unknown or invalid, so one that was not filled in cannot pass as
    // a valid package.
    CBupAssessment defaults;
    EXPECT_EQ(defaults.m_Usability.AsEnum(), USABILITY_EQUAL_VERSION);
    EXPECT_EQ(defaults.m_Consistency.AsEnum(), CONSISTENCY_UNKNOWN_OR_INVALID);
    EXPECT_EQ(defaults.m_BuildTime.GetTime(), 0);
}

TEST(Assessment, AreaTexts)
{
    // "NVRAM" is printed only when no NVRAM area is named: with the setup settings flag that
    // area's name stands in its place, and the full set does not list it either.
    const struct {
        uint32_t dwFlags;
        const char* pszText;
    } cases[] = {
        {0, ""},
        {CUsageFlags::fBiosUpdate | CUsageFlags::fLogoArea, "BIOS, Logo"},
        {CUsageFlags::fNvramUpdate | CUsageFlags::fSetupSettingsArea, "Setup Settings"},
        {CUsageFlags::fNvramUpdate, "NVRAM"},
        {CUsageFlags::USAGE_ALL,
         "BIOS, Setup Settings, Logo, System Data, Passwords, BOOT Order Variables, Debug Code"},
    };
    for (const auto& c : cases) {
        // Starts with a text to show that it is replaced; with no flags set the result must be
        // empty, not "old".
        CString cs("old");
        EXPECT_STREQ(CUsageFlags(c.dwFlags).AreasToString(cs), c.pszText);
    }
}

TEST(Assessment, ConsistencyWithSelectedAreas)
{
    COvk2BupInfo info = Verdict(USABILITY_NEWER_VERSION, CONSISTENCY_INCOMPLETE_VALID);
    info.m_fBiosUpdate = true;
    info.m_fLogoArea = false;
    EXPECT_TRUE(IsConsistencyValid(info));
    EXPECT_TRUE(IsConsistencyValidWithSelectedAreas(info, false, false, false, false, false, false));
    EXPECT_TRUE(IsConsistencyValidWithSelectedAreas(info, true, false, false, false, false, false));
    // An incomplete package is valid as long as what is selected is in it. The added selection
    // makes the same verdict fail, while the calls above with no selection or the first one pass.
    EXPECT_FALSE(IsConsistencyValidWithSelectedAreas(info, true, false, false, true, false, false));
    // These verdicts rule the package out completely, even when no area is selected.
    for (e_consistency e : {CONSISTENCY_UNKNOWN_OR_INVALID, CONSISTENCY_DEMAGED, CONSISTENCY_INCOMPLETE_INVALID}) {
        info.m_Consistency = e;
        EXPECT_FALSE(IsConsistencyValid(info));
        EXPECT_FALSE(IsConsistencyValidWithSelectedAreas(info, false, false, false, false, false, false));
    }
}

TEST(MessageObjects, GenericModuleInfoRoundTrip)
{
    CGetGenericModuleInfo info;
    info.m_csFirstParameter = "/ACTIONSTATUS";
    info.m_Values.emplace("b", "2");
    info.m_Values.emplace("a", "1");
    // A second value for the same key is kept, not overwritten: the output lists [a]='1' and
    // [a]='3' before [b].
    info.m_Values.emplace("a", "3");
    CBfMsgGetGenericModuleInfo msg(info);
    CParamQueue pq;
    ASSERT_TRUE(msg.ToParamQueue(pq));

    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    CBfMsgGetGenericModuleInfo back{CGetGenericModuleInfo()};
    ASSERT_TRUE(back.FromParamQueue(pq));
    EXPECT_EQ(std::string(back.m_csToken), "eGetGenericModuleInfo");
    CString cs;
    EXPECT_STREQ(back.ToInfoString(cs), "m_csFirstParameter='/ACTIONSTATUS'\nVALUES:\n[a]='1'\n[a]='3'\n[b]='2'\n");
    // Reading takes the items out of the queue, so an empty queue proves that everything written
    // was also read.
    EXPECT_EQ(pq.SizeGet(), 0u);

    // A count beyond the items present ends with the data.
    CParamQueue cut;
    cut.PushBack("eGetGenericModuleInfo");
    cut.PushBack("/X");
    cut.PushBack("4000000000");
    cut.PushBack("k");
    // Reading has to stop at the end of the queue instead of trusting the count of 4000000000. The
    // key k has no value left and gets an empty one, and the values of the earlier message are
    // gone from the reused object.
    EXPECT_TRUE(back.FromParamQueue(cut));
    EXPECT_STREQ(back.ToInfoString(cs), "m_csFirstParameter='/X'\nVALUES:\n[k]=''\n");
}

TEST(ArchiveNames, ConfigurationArchiveNames)
{
    zqtest::TempDir dir("arcnames");
    CKrnl2App app;
    app.m_csWrkDir = dir.Path().c_str();

    // Without a target or system information the name is made from a default stem and the first
    // free number, and the archive type stays eNone.
    ASSERT_TRUE(app.ConfigurationArchiveFileNamePrepare());
    EXPECT_EQ(std::string(app.m_CurArc.Name()), "ZqArchive_000.nvux");
    EXPECT_TRUE(app.m_CurArc.m_ArcType == CArcType::eNone);

    // A target name may carry the number pattern too; unlike the default name it also sets the
    // archive type.
    app.m_JobCmdInfo.m_csTarget = "cfg_?no?.nvux";
    ASSERT_TRUE(app.ConfigurationArchiveFileNamePrepare());
    EXPECT_EQ(std::string(app.m_csCurArcPath), dir / "cfg_000.nvux");
    EXPECT_TRUE(app.m_CurArc.m_ArcType == CArcType::eZipArchive);

    // Every numbered default name taken: a failure, not an empty name.
    app.m_JobCmdInfo.m_csTarget.Empty();
    // The system information now replaces the default stem, so the files made below must start
    // with "SYS".
    app.m_Ovk.m_OemInfo.m_sSystemInfo = "SYS";
    for (int n = 0; n < CFileNamePatterns::NUMBER_COUNT; ++n) {
        char sz[32];
        // Must give the same three digits as the program, SYS_000.nvux onwards; a single free
        // number would let the call succeed.
        snprintf(sz, sizeof(sz), "SYS_%3.3d.nvux", n);
        std::ofstream(dir / sz) << "";
    }
    EXPECT_FALSE(app.ConfigurationArchiveFileNamePrepare());
    // Name and path still held cfg_000.nvux from the call before; a failure has to clear them so
    // that the old archive is not used again.
    EXPECT_TRUE(app.m_CurArc.Name().IsEmpty());
    EXPECT_TRUE(app.m_csCurArcPath.IsEmpty());
}
