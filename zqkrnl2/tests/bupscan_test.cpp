// Package scanning and selection against real zip packages and the stand-in
// module, in-process (the client messages find no client and are dropped).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "road_helpers.h"

using road::BupInfo2;
using road::Package;

namespace {

::testing::Environment* const s_pBupscanTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

// Verdicts by the BIOS id written into each test package; the default is a
// newer, complete package carrying every area.
const char s_szScenario[] = R"({"packages": [
  {"match": "<biosid>OBSOLETE</biosid>",
   "verdict": {"Usability": "USABILITY_OBSOLETE_VERSION", "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
  {"match": "<biosid>RMSTRIDE</biosid>",
   "verdict": {"Usability": "E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE", "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
  {"match": "<biosid>DAMAGED</biosid>", "verdict": {"Consistency": "CONSISTENCY_DEMAGED"}},
  {"match": "<biosid>ERROR</biosid>", "status": "0xC5050000"},
  {"match": "<SkipBiosCompare>true</SkipBiosCompare>", "verdict": {"sBiosInfo": "COMPARE SKIPPED"}},
  {"match": "<biosid>NOLOGO</biosid>", "verdict": {"fLogoArea": false, "sBiosInfo": "NOLOGO"}},
  {"match": "<biosid>OLD</biosid>", "verdict": {"Usability": "USABILITY_OLDER_VERSION", "sBiosInfo": "OLD"}},
  {"match": "<biosid>", "verdict": {"sBiosInfo": "NEW"}}
]})";

class Scan : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"bupscan"};
    std::string m_sUpd;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        m_sUpd = m_dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sUpd}), 0);
    }
    void Pkg(const std::string& sName, const std::string& sBiosId, const std::string& sDate = "")
    {
        // A fatal assertion leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(Package(m_sUpd, sName, {{"BupInfo2.xml", BupInfo2(sBiosId, sDate)}, {"BIOS.UPD", "image"}}));
    }
    // Extra switches follow the folder, so a test can add filters or a log file without repeating
    // the common part.
    std::string JobLine(const std::string& sExtra = "") { return "-at -d " + m_sUpd + " " + sExtra; }
};

TEST_F(Scan, VerdictsDecideUsabilityAndTheFirstRefusalReasonCounts)
{
    struct Case {
        std::vector<std::string> biosIds;  // packages p0.bup, p1.bup, ... in this order
        CKrnl2App::E_FILE_CHECK eExpected;
        size_t nCandidates;
    };
    // One usable package is enough for FC_VALID, whatever the others say: OBSOLETE, A and ERROR
    // give one candidate. Without one, the first refusal is returned, so RMSTRIDE followed by
    // OBSOLETE reports the former. Damaged packages and module errors give FC_INVALID, the same as
    // an empty folder.
    const Case cases[] = {
        {{}, CKrnl2App::FC_INVALID, 0},
        {{"OBSOLETE"}, CKrnl2App::FC_INCOMPATIBLE, 0},
        {{"RMSTRIDE", "OBSOLETE"}, CKrnl2App::FC_INCOMPATIBLE_ROMSTRIDE, 0},
        {{"DAMAGED"}, CKrnl2App::FC_INVALID, 0},
        {{"ERROR"}, CKrnl2App::FC_INVALID, 0},
        {{"OBSOLETE", "A", "ERROR"}, CKrnl2App::FC_VALID, 1},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(nCase);
        // Each case scans a folder of its own, since packages of an earlier case would otherwise
        // be judged again.
        zqtest::TempDir dir("bupscan_case");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        // These packages hold nothing but the description, which is all the module's verdict
        // depends on here.
        for (size_t i = 0; i < c.biosIds.size(); ++i)
            ASSERT_TRUE(Package(sUpd, "p" + std::to_string(i) + ".bup", {{"BupInfo2.xml", BupInfo2(c.biosIds[i])}}));
        road::App a(dir, s_szScenario, "-at -d " + sUpd);
        ASSERT_TRUE(a.fReady);
        std::vector<CBupAssessmentEx> candidates;
        EXPECT_EQ(a.app.UpdateFilesFindAndCheck(sUpd.c_str(), "", candidates), c.eExpected);
        EXPECT_EQ(candidates.size(), c.nCandidates);
        ++nCase;
    }
}

TEST_F(Scan, ExtensionsDescriptionsAndDates)
{
    // The extension is matched without regard to case, and the date is read as month-day-year.
    Pkg("A.BUP", "A", "03-15-2024");
    // The folder scan passes over this one because of its extension; it is judged only when named
    // directly further down.
    Pkg("conf.nvux", "C");
    // The date is in year-first order, which is not read. The package stays usable but counts as
    // undated.
    Pkg("nodate.bup", "D", "2024-03-15");
    // A package without a description and a file that is no zip archive must neither become
    // candidates nor end the scan.
    ASSERT_TRUE(Package(m_sUpd, "empty.bup", {{"BIOS.UPD", "image"}}));
    zqtest::WriteFile(m_sUpd + "/broken.bup", "not a zip archive");
    road::App a(m_dir, s_szScenario, JobLine());
    ASSERT_TRUE(a.fReady);

    std::vector<CBupAssessmentEx> candidates;
    ASSERT_EQ(a.app.UpdateFilesFindAndCheck(m_sUpd.c_str(), "", candidates), CKrnl2App::FC_VALID);
    ASSERT_EQ(candidates.size(), 2u);
    // Listing order is the folder's; find each by name.
    for (const CBupAssessmentEx& c : candidates) {
        EXPECT_EQ(c.m_ArcType, CArcType::eZipArchive);
        EXPECT_STREQ(c.m_csBiosVer, "NEW");
        if (c.m_csName == "A.BUP") {
            // Both sides are built as local midnight, so the time zone of the machine does not
            // matter.
            EXPECT_EQ(c.m_BuildTime.GetTime(), CTime(2024, 3, 15, 0, 0, 0).GetTime());
        } else {
            EXPECT_STREQ(c.m_csName, "nodate.bup");
            // Time 0 is the mark for an undated package, which the selection ranks behind any
            // dated one of its group.
            EXPECT_EQ(c.m_BuildTime.GetTime(), 0);
        }
    }
    // Only the two readable ".bup" descriptions reached the module.
    EXPECT_EQ(zqtest::CountOf(road::CallLog(m_dir), "CheckBupInfo"), 2);

    std::vector<CString> names = {"conf.nvux"};
    // Emptied so that the count of 1 below belongs to this call alone.
    candidates.clear();
    EXPECT_EQ(a.app.UpdateFilesCheckSingles(m_sUpd.c_str(), names, candidates, true, true), CKrnl2App::FC_VALID);
    EXPECT_EQ(candidates.size(), 1u);
}

TEST_F(Scan, SkipBiosCompareReachesTheModuleInTheDescription)
{
    Pkg("A.bup", "A");
    // The same package is judged twice and only the job line changes, so a different verdict must
    // come from the switch.
    for (const char* pszSwitch : {"", "-sbc"}) {
        SCOPED_TRACE(pszSwitch);
        zqtest::TempDir dir("bupscan_sbc");
        road::App a(dir, s_szScenario, JobLine(pszSwitch));
        ASSERT_TRUE(a.fReady);
        std::vector<CBupAssessmentEx> candidates;
        ASSERT_EQ(a.app.UpdateFilesFindAndCheck(m_sUpd.c_str(), "", candidates), CKrnl2App::FC_VALID);
        // The package is written with the id A and nothing about skipping. "COMPARE SKIPPED" can
        // appear only if the switch was put into the description before the module got it; without
        // the switch the general entry answers NEW.
        EXPECT_STREQ(candidates.at(0).m_csBiosVer, *pszSwitch ? "COMPARE SKIPPED" : "NEW");
    }
}

// The job's area switches filter the packages (the server's own command line
// holds none of them).
TEST_F(Scan, JobAreaSwitchesFilterPackages)
{
    Pkg("nologo.bup", "NOLOGO");
    Pkg("full.bup", "FULL");
    struct Case {
        const char* pszSwitches;
        size_t nUsable;
        const char* pszSelected;
    };
    // The verdict for NOLOGO lacks the logo area, so --logo leaves only full.bup. The verdicts for
    // both packages carry the areas asked for by the last row, so both stay. A null name skips the
    // selection step.
    const Case cases[] = {
        {"", 2, nullptr},
        {"--logo", 1, "full.bup"},
        {"--nvram --passwords", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSwitches);
        zqtest::TempDir dir("bupscan_area");
        road::App a(dir, s_szScenario, JobLine(c.pszSwitches));
        ASSERT_TRUE(a.fReady);
        std::vector<CBupAssessmentEx> candidates;
        ASSERT_EQ(a.app.UpdateFilesFindAndCheck(m_sUpd.c_str(), "", candidates), CKrnl2App::FC_VALID);
        EXPECT_EQ(candidates.size(), c.nUsable);
        if (c.pszSelected != nullptr) {
            CBupAssessmentEx selected;
            ASSERT_EQ(a.app.UpdateFileSelect(m_sUpd.c_str(), candidates, selected), CKrnl2App::FC_VALID);
            EXPECT_STREQ(selected.m_csName, c.pszSelected);
        }
    }

    // A candidate recorded without the logo area is left out by the selection too.
    zqtest::TempDir dir("bupscan_area2");
    road::App a(dir, s_szScenario, JobLine("--logo"));
    ASSERT_TRUE(a.fReady);
    // This record is made by hand and so never went through the scan's filter. It carries only the
    // BIOS flag, and UpdateFileSelect has to apply --logo itself, which leaves nothing to choose.
    CBupAssessmentEx noLogo;
    noLogo.m_csName = "x.bup";
    noLogo.m_UsageFlags.Set(CUsageFlags::fBiosUpdate);
    std::vector<CBupAssessmentEx> only = {noLogo};
    CBupAssessmentEx selected;
    EXPECT_EQ(a.app.UpdateFileSelect(m_sUpd.c_str(), only, selected), CKrnl2App::FC_INVALID);
}

// Builds a complete, valid zip candidate without a package or a module, so the selection can be
// tested on its own. A build time of 0 makes it undated, and the default usage carries every area,
// so a candidate is dropped for its areas only where a test narrows them.
CBupAssessmentEx Candidate(const char* pszName, e_usability eUsability, time_t tBuild,
                           uint32_t dwUsage = CUsageFlags::USAGE_ALL)
{
    CBupAssessmentEx c;
    c.m_ArcType = CArcType::eZipArchive;
    c.m_csName = pszName;
    c.m_Usability = eUsability;
    c.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    c.m_BuildTime = CTime(static_cast<long>(tBuild));
    c.m_UsageFlags.Set(dwUsage);
    return c;
}

TEST(Select, GroupOrderFirstThenTheLatestBuildDate)
{
    const time_t t1 = CTime(2023, 1, 10, 0, 0, 0).GetTime();
    const time_t t2 = CTime(2024, 5, 20, 0, 0, 0).GetTime();
    struct Case {
        std::vector<CBupAssessmentEx> candidates;
        CKrnl2App::E_FILE_CHECK eExpected;
        const char* pszSelected;
    };
    // The usability group decides first: "new" without a date beats "old" from 2024, and "major"
    // beats a dated "newer". Within a group the latest date wins, undated ones rank last, and on a
    // tie the earlier entry stays. Refused groups still name a file, but the result gives the
    // reason. "nobios" is passed over in spite of its higher group because it lacks the BIOS area.
    // The value 7 belongs to no group, so nothing is selected and the name stays empty.
    const Case cases[] = {
        {{Candidate("n1", USABILITY_NEWER_VERSION, t1), Candidate("n2", USABILITY_NEWER_VERSION, t2)},
         CKrnl2App::FC_VALID, "n2"},
        {{Candidate("n1", USABILITY_NEWER_VERSION, t2), Candidate("n2", USABILITY_NEWER_VERSION, t2)},
         CKrnl2App::FC_VALID, "n1"},
        {{Candidate("old", USABILITY_OLDER_VERSION, t2), Candidate("new", USABILITY_NEWER_VERSION, 0)},
         CKrnl2App::FC_VALID, "new"},
        {{Candidate("undated", USABILITY_EQUAL_VERSION, 0), Candidate("dated", USABILITY_EQUAL_VERSION, t1)},
         CKrnl2App::FC_VALID, "dated"},
        {{Candidate("u1", USABILITY_EQUAL_VERSION, 0), Candidate("u2", USABILITY_EQUAL_VERSION, 0)},
         CKrnl2App::FC_VALID, "u1"},
        {{Candidate("major", USABILITY_MAJOR_VERSION, 0), Candidate("newer", USABILITY_NEWER_VERSION, t2)},
         CKrnl2App::FC_VALID, "major"},
        {{Candidate("obsolete", USABILITY_OBSOLETE_VERSION, t1)}, CKrnl2App::FC_VALID, "obsolete"},
        {{Candidate("incompatible", USABILITY_INCOMPATIBLE_VERSION, t1)}, CKrnl2App::FC_INCOMPATIBLE, "incompatible"},
        {{Candidate("secure", E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED, t1)},
         CKrnl2App::FC_SECURE_PLATFORM_REQUIRED, "secure"},
        {{Candidate("full", E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE, t1)},
         CKrnl2App::FC_INVALID_FILE_FOR_FULL_UPDATE, "full"},
        {{Candidate("nobios", USABILITY_MAJOR_VERSION, t2, CUsageFlags::fNvramUpdate),
          Candidate("older", USABILITY_OLDER_VERSION, t1)},
         CKrnl2App::FC_VALID, "older"},
        {{Candidate("odd", static_cast<e_usability>(7), t1)}, CKrnl2App::FC_INVALID, ""},
        {{}, CKrnl2App::FC_INVALID, ""},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(nCase++);
        CKrnl2App app;
        std::vector<CBupAssessmentEx> candidates = c.candidates;
        CBupAssessmentEx selected;
        // The folder does not exist, so the outcome has to come from the records passed in.
        EXPECT_EQ(app.UpdateFileSelect("/nonexistent", candidates, selected), c.eExpected);
        EXPECT_STREQ(selected.m_csName, c.pszSelected);
    }
}

TEST(Select, RestoreNeedsAConfigurationArea)
{
    const time_t t1 = CTime(2023, 1, 10, 0, 0, 0).GetTime();
    const time_t t2 = CTime(2024, 5, 20, 0, 0, 0).GetTime();
    CKrnl2App app;
    // code.nvux has the best group and the latest date, but only BIOS and debug code areas, so it
    // is no choice for a restore. Of the other two, both in the older group, o2.nvux wins with
    // 2024 over 2023.
    std::vector<CBupAssessmentEx> candidates = {
        Candidate("code.nvux", USABILITY_MAJOR_VERSION, t2, CUsageFlags::fBiosUpdate | CUsageFlags::fDebugCodeArea),
        Candidate("o1.nvux", USABILITY_OLDER_VERSION, t1, CUsageFlags::fSetupSettingsArea),
        Candidate("o2.nvux", USABILITY_OLDER_VERSION, t2, CUsageFlags::fLogoArea),
    };
    CBupAssessmentEx selected;
    EXPECT_EQ(app.ConfigurationFileSelect("/nonexistent", candidates, selected), CKrnl2App::FC_VALID);
    EXPECT_STREQ(selected.m_csName, "o2.nvux");
    // An undated candidate of a better group beats the dated older ones: the group comes before
    // the date here as well.
    candidates.push_back(Candidate("undated.nvux", USABILITY_NEWER_VERSION, 0, CUsageFlags::fPasswordArea));
    EXPECT_EQ(app.ConfigurationFileSelect("/nonexistent", candidates, selected), CKrnl2App::FC_VALID);
    EXPECT_STREQ(selected.m_csName, "undated.nvux");
    std::vector<CBupAssessmentEx> incompatible = {
        Candidate("i.nvux", USABILITY_INCOMPATIBLE_VERSION, t1, CUsageFlags::fLogoArea)};
    // A list with nothing but an incompatible file returns that reason and not FC_INVALID.
    EXPECT_EQ(app.ConfigurationFileSelect("/nonexistent", incompatible, selected), CKrnl2App::FC_INCOMPATIBLE);
}

// The selected package is checked once more, so that the module's verdict at
// hand is the selected one, whatever was checked after it.
TEST_F(Scan, TheSelectedPackageIsTheLastOneJudged)
{
    Pkg("new.bup", "NEWPKG", "01-01-2024");
    // The older version carries the later date, so choosing by date alone would pick the wrong
    // package.
    Pkg("old.bup", "OLD", "01-01-2025");
    road::App a(m_dir, s_szScenario, JobLine());
    ASSERT_TRUE(a.fReady);
    // Named in this order, old.bup is judged last and its verdict is the one left in m_BupInfo
    // after the check.
    std::vector<CString> names = {"new.bup", "old.bup"};
    std::vector<CBupAssessmentEx> candidates;
    ASSERT_EQ(a.app.UpdateFilesCheckSingles(m_sUpd.c_str(), names, candidates, false, false), CKrnl2App::FC_VALID);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(a.app.m_Ovk.m_BupInfo.m_sBiosInfo, "OLD");
    CBupAssessmentEx selected;
    ASSERT_EQ(a.app.UpdateFileSelect(m_sUpd.c_str(), candidates, selected), CKrnl2App::FC_VALID);
    EXPECT_STREQ(selected.m_csName, "new.bup");
    EXPECT_EQ(a.app.m_Ovk.m_BupInfo.m_sBiosInfo, "NEW");
    // Two calls come from checking the names and the third from the selection, which judges
    // new.bup again.
    EXPECT_EQ(zqtest::CountOf(road::CallLog(m_dir), "CheckBupInfo"), 3);
}

TEST_F(Scan, ReportWritesOneEventPerValidCandidate)
{
    // The log file is given by -lf. No packages are written, since the report works from the
    // candidate records alone.
    road::App a(m_dir, s_szScenario, JobLine("-lf " + (m_dir / "events.log")));
    ASSERT_TRUE(a.fReady);
    std::vector<CBupAssessmentEx> candidates = {
        Candidate("a.bup", USABILITY_OLDER_VERSION, CTime(2024, 3, 15, 0, 0, 0).GetTime()),
        Candidate("b.bup", USABILITY_NEWER_VERSION, 0),
    };
    candidates[0].m_csBiosVer = "V1.2";
    // Four flags are set, but the event names just two confirmations, "allow reboot" and
    // "overwrite", each of them once.
    candidates[0].m_confirmflags.Set(CConfirmFlags::CF_OVERWRITE | CConfirmFlags::CF_BOOT_FOR_UPDATE |
                                     CConfirmFlags::CF_BOOT_AFTER_UPDATE | CConfirmFlags::CF_FILE_OVERWRITE);
    // The consistency alone keeps b.bup out of the report, although its version is the newer one.
    candidates[1].m_Consistency = CONSISTENCY_INCOMPLETE_INVALID;
    a.app.FileResultReport(candidates);
    const std::string sLog = zqtest::FileText(m_dir / "events.log");
    // The build time is written back as month-day-year, and the line break after it is part of the
    // quoted BIOS value.
    EXPECT_NE(sLog.find("validation='a.bup; valid', BIOS='V1.2; 03-15-2024\n', Confirmations='allow reboot; overwrite'"),
              std::string::npos)
        << sLog;
    EXPECT_EQ(sLog.find("b.bup"), std::string::npos);
    // Shows that the message is absent so far. The log is not emptied in between, so finding it
    // later proves that the second report wrote it.
    EXPECT_EQ(sLog.find("No matching file found"), std::string::npos);

    // Only the invalid b.bup remains, which the report treats like having no candidate at all.
    candidates.erase(candidates.begin());
    a.app.FileResultReport(candidates);
    EXPECT_NE(zqtest::FileText(m_dir / "events.log").find("No matching file found to update the system."),
              std::string::npos);
}

}  // namespace
