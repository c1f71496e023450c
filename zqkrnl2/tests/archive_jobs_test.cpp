// The archive pieces of the configuration backup and the make command, in the
// test process: replacing archives whole, package names and numbering, packing
// a folder, and the module search of the make command over the stand-in module.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CArchiveWriter.h"
#include "CBupArchive.h"
#include "CCJson.h"
#include "CKrnl2App.h"
#include "CProfile.h"
#include "Ovk2Status.h"
#include "ZqTestSupport.h"
#include "TraceCapture.h"

namespace fs = std::filesystem;

namespace {

// Each module used below is a copy of one shared object from this folder. Copies differ in their
// name and in the .json scenario written beside them.
const std::string s_sFakeDir = std::string(ZQ_BINARY_DIR) + "/platform/fake_module";

using zqtest::CountOf;
using zqtest::FileText;
using zqtest::WriteFile;

// Member names of a zip archive in stored order, through the system's unzip.
std::vector<std::string> Members(const std::string& sArchive)
{
    // The list stays empty when FileFind reports failure, so an unreadable archive shows up in the
    // tests as a mismatch of names.
    std::vector<std::string> names;
    CBupArchive arc(sArchive.c_str());
    std::vector<CString> found;
    if (arc.FileFind("*", found, FALSE)) {
        for (const CString& cs : found)
            names.push_back(static_cast<const char*>(cs));
    }
    return names;
}

// Each test gets its own temporary folder and an app object pointed at it. Inputs are written
// through Src(), the app packs or unpacks, and the outcome is read back from disk through Work()
// and Members(), or from the call log through Calls().
class ArchiveJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // unusable folder.
        ASSERT_TRUE(m_dir.Valid());
        m_sDir = m_dir.Path();
        fs::create_directories(m_sDir + "/work");
        fs::create_directories(m_sDir + "/src");
        fs::create_directories(m_sDir + "/tmp");
        m_app.m_csWrkDir = (m_sDir + "/work").c_str();
        m_app.m_csTempDir = (m_sDir + "/tmp").c_str();
        // The test folder itself serves as the binary folder, because the profiles say ExtDir=ext
        // and Module() places its copies in ext below it.
        m_app.m_csBinaryDir = m_sDir.c_str();
    }

    std::string Work(const std::string& sName) const { return m_sDir + "/work/" + sName; }
    std::string Src(const std::string& sName) const { return m_sDir + "/src/" + sName; }

    // The stand-in module as ext/<name>.so with the given scenario; calls go to calls.log.
    std::string Module(const std::string& sName, json scenario)
    {
        // The name may carry a subfolder: "ovk10/ovk1000" ends up as ext/ovk10/ovk1000.so with
        // ovk1000.json next to it, so the parent folder is made first.
        const std::string sBase = m_sDir + "/ext/" + sName;
        fs::create_directories(fs::path(sBase).parent_path());
        // copy_file throws if the target exists, while remove accepts a missing file. Removing
        // first lets a test define the same module again.
        fs::remove(sBase + ".so");
        fs::copy_file(s_sFakeDir + "/ovk10/ovk1000.so", sBase + ".so");
        // The scenario is passed by value, so adding the log path leaves the caller's object
        // alone. All modules of a test write to one log, which lets calls be counted across
        // modules.
        scenario["log"] = m_sDir + "/calls.log";
        WriteFile(sBase + ".json", scenario.dump());
        return sBase + ".so";
    }
    void Profile(const std::string& sText)
    {
        WriteFile(m_sDir + "/romstride.conf", sText);
        // The app holds a plain pointer, so the previous profile is deleted before it is replaced.
        // MakeSearchResults comes through here once per case.
        delete m_app.m_pProfile;
        m_app.m_pProfile = new CProfile((m_sDir + "/romstride.conf").c_str());
    }
    std::string Calls() const { return FileText(m_sDir + "/calls.log"); }

    // Members are destroyed in reverse order, so the folder outlives the app that works in it, and
    // the trace capture covers the app from construction to destruction.
    zqtest::TempDir m_dir{"arcjobs"};
    std::string m_sDir;
    CTraceCapture m_trace;
    CKrnl2App m_app;
};

}  // namespace

TEST_F(ArchiveJobs, WriterReplacesAnArchiveWholeOrNotAtAll)
{
    WriteFile(Src("old.txt"), "old");
    WriteFile(Src("new.txt"), "new");
    const std::string sArchive = Work("cfg.nvux");
    ASSERT_TRUE(CBupArchive(sArchive.c_str()).FileAdd(Src("old.txt").c_str()));

    {
        // The block ends the writer's life without a Commit, and the destructor must then discard
        // the new archive.
        CArchiveWriter writer(sArchive.c_str());
        ASSERT_TRUE(writer.Open());
        // Going up two levels from the temporary file gives the working folder, so the new archive
        // is built in a subfolder beside the target. That keeps it on the target's file system,
        // where a rename can put it in place.
        EXPECT_EQ(fs::path(static_cast<const char*>(writer.TempPathGet())).parent_path().parent_path(),
                  fs::path(m_sDir + "/work"));
        ASSERT_TRUE(writer.Archive().FileAdd(Src("new.txt").c_str()));
        // Not committed: the old archive stays as it was.
    }
    EXPECT_EQ(Members(sArchive), (std::vector<std::string>{"old.txt"}));

    CArchiveWriter writer(sArchive.c_str());
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Archive().FileAdd(Src("new.txt").c_str()));
    ASSERT_TRUE(writer.Commit());
    // Only the new member may be listed; a writer that started from a copy of the old archive
    // would show old.txt as well.
    EXPECT_EQ(Members(sArchive), (std::vector<std::string>{"new.txt"}));
    // Nothing of the writer is left beside the archive.
    std::vector<std::string> left;
    // The second writer is still alive here, so Commit itself must have cleaned up; the destructor
    // has not run yet.
    for (const auto& entry : fs::directory_iterator(m_sDir + "/work"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"cfg.nvux"}));
}

TEST_F(ArchiveJobs, CombinedArchiveNameIsNumberedInTheWorkingFolder)
{
    struct Case {
        const char* pszTarget;
        const char* pszBinp;
        std::vector<std::string> present;  // below the test folder
        const char* pszName;
    };
    // The marker ?no? becomes three digits, counted up from 000 to the first free name: with
    // x_000.bup and x_001.bup present, "x_?no?" gives x_002.bup. The two "out/" rows differ only
    // in where combined_000.bup lies. In out it does not block the number 000, in the working
    // folder it does. An extension that is already there keeps its spelling, as .BUP shows.
    const Case cases[] = {
        {"combined.bup", "bios.bup", {}, "combined.bup"},
        {"combined", "bios.bup", {}, "combined.bup"},
        {"combined.BUP", "bios.bup", {}, "combined.BUP"},
        // The number is chosen where the package is written, for the name with ".bup".
        {"x_?no?", "bios.bup", {"work/x_000.bup", "work/x_001.bup"}, "x_002.bup"},
        {"out/combined_?no?.bup", "bios.bup", {"out/combined_000.bup"}, "combined_000.bup"},
        {"out/combined_?no?.bup", "bios.bup", {"work/combined_000.bup"}, "combined_001.bup"},
        // Without a target the BIOS input's name is numbered.
        {"", "bios.bup", {}, "bios_000.bup"},
        {"", "bios.bup", {"work/bios_000.bup"}, "bios_001.bup"},
        {"", "/elsewhere/bios.bup", {"work/bios_000.bup"}, "bios_001.bup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszTarget) + " / " + c.pszBinp);
        // Files left by the previous case would take up numbers and shift the expected names, so
        // both folders are emptied each time.
        fs::remove_all(m_sDir + "/work");
        fs::remove_all(m_sDir + "/out");
        fs::create_directories(m_sDir + "/work");
        fs::create_directories(m_sDir + "/out");
        for (const std::string& s : c.present)
            WriteFile(m_sDir + "/" + s, "x");
        std::string sTarget = c.pszTarget;
        // rfind with position 0 is a prefix test. The table cannot know the temporary folder, so
        // only targets beginning with "out/" are made absolute here.
        if (sTarget.rfind("out/", 0) == 0)
            sTarget = m_sDir + "/" + sTarget;
        m_app.m_CurArc.m_csName = sTarget.c_str();
        // The previous case left eZipArchive behind. Without this reset the type check at the end
        // of the loop could pass although nothing had set it.
        m_app.m_CurArc.m_ArcType = CArcType::eNone;
        // m_csName is input and output: it goes in as the pattern and comes back as the final file
        // name.
        ASSERT_TRUE(m_app.CombinedArchiveFileNamePrepare(c.pszBinp));
        EXPECT_STREQ(m_app.m_CurArc.Name(), c.pszName);
        // The path lies in the working folder for "out/" targets too; the folder part of the
        // target is dropped.
        EXPECT_EQ(std::string(m_app.m_csCurArcPath), Work(c.pszName));
        EXPECT_TRUE(m_app.m_CurArc.m_ArcType == CArcType::eZipArchive);
    }
}

TEST_F(ArchiveJobs, ConfigurationFolderIsPackedWholeInListingOrder)
{
    WriteFile(Src("BupInfo2.xml"), "<bupinfo2/>\n");
    WriteFile(Src("SYSCFGDATA.SCD"), std::string(3000, 'S'));
    // A name without a dot is packed here, unlike in doTheBupAddFiles, which leaves such names
    // out.
    WriteFile(Src("NOEXTENSION"), "data");
    m_app.m_csCurArcPath = Work("cfg_000.nvux").c_str();
    m_app.m_CurArc.m_csName = "cfg_000.nvux";
    // An older archive of the name with a member the new backup does not have.
    WriteFile(Src("stale.bin"), "stale");
    ASSERT_TRUE(CBupArchive(m_app.m_csCurArcPath).FileAdd(Src("stale.bin").c_str()));
    // With the file gone from the folder, stale.bin could be in the result only by surviving from
    // the older archive.
    fs::remove(Src("stale.bin"));

    std::vector<CString> listing;
    // Directory order is not fixed, so the expected order comes from the same listing function
    // instead of a written list.
    MscFindFileList((m_sDir + "/src/*").c_str(), listing, FALSE);
    std::vector<std::string> expected;
    for (const CString& cs : listing)
        expected.push_back(static_cast<const char*>(cs));
    // Guards the comparison below: two empty lists would be equal too.
    ASSERT_EQ(expected.size(), 3u);

    ASSERT_TRUE(m_app.DoTheNvuxAddFiles((m_sDir + "/src").c_str()));
    EXPECT_EQ(Members(Work("cfg_000.nvux")), expected);
}

TEST_F(ArchiveJobs, ConfigurationFolderWithoutDescriptionMakesNoArchive)
{
    // The data file is there and only BupInfo2.xml is missing, so the refusal can come only from
    // the missing description.
    WriteFile(Src("SYSCFGDATA.SCD"), "S");
    m_app.m_csCurArcPath = Work("cfg_000.nvux").c_str();
    m_app.m_CurArc.m_csName = "cfg_000.nvux";
    EXPECT_FALSE(m_app.DoTheNvuxAddFiles((m_sDir + "/src").c_str()));
    EXPECT_FALSE(fs::exists(Work("cfg_000.nvux")));
}

TEST_F(ArchiveJobs, PackageTakesNamesWithADotAndReplacesOnlyWithOverwrite)
{
    WriteFile(Src("BupInfo2.xml"), "<bupinfo2/>\n");
    WriteFile(Src("BIOS.UPD"), "bios");
    WriteFile(Src("README"), "no dot");
    m_app.m_CurArc.m_csName = "combined.bup";

    // The result is a status, 0 for success and 1 for refusal, the reverse of the bool that
    // DoTheNvuxAddFiles returns.
    ASSERT_EQ(m_app.doTheBupAddFiles((m_sDir + "/src").c_str()), 0);
    std::vector<std::string> members = Members(Work("combined.bup"));
    // Member order follows the folder listing, so the names are sorted before comparing.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BIOS.UPD", "BupInfo2.xml"}));

    // A second package of that name: refused without the overwrite switch, the first stays.
    fs::remove(Src("BIOS.UPD"));
    // The changed folder makes a wrong replacement visible: OTHER.BIN would appear and BIOS.UPD
    // would be gone.
    WriteFile(Src("OTHER.BIN"), "other");
    m_app.m_JobCmdInfo.Parse("--make");
    EXPECT_EQ(m_app.doTheBupAddFiles((m_sDir + "/src").c_str()), 1);
    members = Members(Work("combined.bup"));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BIOS.UPD", "BupInfo2.xml"}));

    // With it the package is replaced whole: no member of the first survives.
    m_app.m_JobCmdInfo.Parse("--make -ov");
    // Checked on its own, so that a switch that was not parsed is not mistaken for a packing
    // failure.
    ASSERT_TRUE(m_app.m_JobCmdInfo.OptionExists(CZqOptions::eOverwrite));
    EXPECT_EQ(m_app.doTheBupAddFiles((m_sDir + "/src").c_str()), 0);
    members = Members(Work("combined.bup"));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BupInfo2.xml", "OTHER.BIN"}));

    // No description: nothing is written.
    fs::remove(Src("BupInfo2.xml"));
    // A fresh name rules out the existing package as the reason for the refusal.
    m_app.m_CurArc.m_csName = "second.bup";
    EXPECT_EQ(m_app.doTheBupAddFiles((m_sDir + "/src").c_str()), 1);
    EXPECT_FALSE(fs::exists(Work("second.bup")));
}

TEST_F(ArchiveJobs, MakeSearchStopsAtTheFirstModuleThatDoesNotPassItOn)
{
    const std::string sBios = m_sDir + "/in/bios";
    const std::string sCfg = m_sDir + "/in/cfg";
    const std::string sResult = m_sDir + "/result";
    fs::create_directories(sBios);
    fs::create_directories(sCfg);
    fs::create_directories(sResult);
    Profile("[Romstride]\nExtPath=\nExtDir=ext\n");
    // Load1 is a pattern that matches both ovk1000 and ovk1001, so a single entry yields two
    // candidates before Load2 is reached.
    WriteFile(m_sDir + "/ext/ovk_modules.conf", "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk10*\nLoad2=ovk20/ovk2000\n");
    // The first module fails as "board not supported" after writing into the result folder.
    Module("ovk10/ovk1000", {{"make", {{"status", "0xD0800000"}, {"writeOnFailure", true},
                                       {"files", {{"STALE.BIN", "stale"}}}}}});
    Module("ovk10/ovk1001", {{"make", {{"files", {{"BupInfo2.xml", "<bupinfo2/>"}, {"BIOS.UPD", "b"}}}}}});
    // This module would answer with success as well, so only the stop after ovk1001 keeps the call
    // count at 2.
    Module("ovk20/ovk2000", {{"make", {{"status", 0}}}});

    EXPECT_EQ(m_app.ExtLocateForMakeCommand(sBios.c_str(), sCfg.c_str(), sResult.c_str()), 0u);
    const std::string sCalls = Calls();
    EXPECT_EQ(CountOf(sCalls, "DoMakeCombinedArchive"), 2) << sCalls;
    EXPECT_NE(sCalls.find("dest='" + sResult + "'"), std::string::npos);
    // After the search the module no longer counts as installed, yet its path still names the one
    // that answered.
    EXPECT_FALSE(m_app.m_Ovk.m_fInstalled);
    EXPECT_EQ(std::string(m_app.m_Ovk.BinaryPathGet()), m_sDir + "/ext/ovk10/ovk1001.so");
    // What the failed module wrote must be cleared before the next one runs, or the package would
    // mix files of two modules.
    EXPECT_FALSE(fs::exists(sResult + "/STALE.BIN"));
    EXPECT_TRUE(fs::exists(sResult + "/BIOS.UPD"));
}

TEST_F(ArchiveJobs, MakeSearchResults)
{
    const std::string sResult = m_sDir + "/result";
    fs::create_directories(sResult);
    struct Case {
        const char* pszName;
        const char* pszLoadOrder;  // null: no load order file
        std::vector<std::pair<std::string, const char*>> modules;  // name, make status
        uint32_t ulExpected;
        // A negative value leaves the count unchecked. In the folder search the directory order
        // decides whether ovk2000 is asked before ovk1000, so one or two calls are both right.
        int nCalls;
    };
    // 0xD0800000 and 0xD0020000 pass the search on, 0xD0040000 ends it. When no module succeeds,
    // the status of the last one asked is returned: 0xD0800000 followed by 0xD0020000 gives
    // 0xD0020000. In the gap case Load2 is missing, so Load3 is not read and the result is the
    // 0xD0800000 of the one call made.
    const Case cases[] = {
        {"no candidate at all", nullptr, {}, 0xC1030000u, 0},
        {"privileges stop the search", "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk*\n",
         {{"ovk10/ovk1000", "0xD0040000"}, {"ovk10/ovk1001", "0"}}, 0xD0040000u, 1},
        {"every module passes it on", "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk*\n",
         {{"ovk10/ovk1000", "0xD0800000"}, {"ovk10/ovk1001", "0xD0020000"}}, 0xD0020000u, 2},
        {"folder search without load order", nullptr,
         {{"ovk20/ovk2000", "0xD0800000"}, {"ovk10/ovk1000", "0"}}, 0u, -1},
        {"a gap ends the load order", "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1000\nLoad3=ovk10/ovk1001\n",
         {{"ovk10/ovk1000", "0xD0800000"}, {"ovk10/ovk1001", "0"}}, 0xD0800000u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(m_sDir + "/ext");
        // The modules of every case write to this same log, so calls of earlier cases would be
        // counted again.
        fs::remove(m_sDir + "/calls.log");
        fs::create_directories(m_sDir + "/ext");
        Profile("[Romstride]\nExtPath=\nExtDir=ext\n");
        if (c.pszLoadOrder != nullptr)
            WriteFile(m_sDir + "/ext/ovk_modules.conf", c.pszLoadOrder);
        for (const auto& module : c.modules)
            Module(module.first, {{"make", {{"status", module.second}}}});
        EXPECT_EQ(m_app.ExtLocateForMakeCommand("b", "c", sResult.c_str()), c.ulExpected);
        if (c.nCalls >= 0) {
            EXPECT_EQ(CountOf(Calls(), "DoMakeCombinedArchive"), c.nCalls) << Calls();
        }
    }
}

TEST_F(ArchiveJobs, InputsAreUnpackedIntoFreshTemporaryFolders)
{
    WriteFile(Src("BupInfo2.xml"), "<bupinfo2/>");
    WriteFile(Src("BIOS.UPD"), "bios");
    const std::string sArchive = Work("bios.bup");
    CBupArchive arc(sArchive.c_str());
    ASSERT_TRUE(arc.FileAdd(Src("BupInfo2.xml").c_str()));
    ASSERT_TRUE(arc.FileAdd(Src("BIOS.UPD").c_str()));
    // A plain file takes the first name, so the folder has to move on to the next number, ending
    // in 001.
    WriteFile(m_sDir + "/tmp/ReREzir2000000", "a file in the way");

    CString csFolder;
    ASSERT_TRUE(m_app.extractZipToTemporaryFolder(sArchive.c_str(), csFolder));
    EXPECT_EQ(std::string(csFolder), m_sDir + "/tmp/ReREzir2000001");
    EXPECT_EQ(FileText(std::string(csFolder) + "/BIOS.UPD"), "bios");
    EXPECT_EQ(FileText(std::string(csFolder) + "/BupInfo2.xml"), "<bupinfo2/>");
    struct stat st;
    ASSERT_EQ(stat(csFolder, &st), 0);
    // The mask drops the file type bits. 0700 means that only the owner can enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Nothing to unpack: false, and the folder made is named for removal.
    CString csEmpty;
    EXPECT_FALSE(m_app.extractZipToTemporaryFolder(Work("none.bup").c_str(), csEmpty));
    // Number 000 is still the plain file and 001 the folder of the first call, so this attempt
    // gets 002.
    EXPECT_EQ(std::string(csEmpty), m_sDir + "/tmp/ReREzir2000002");
}
