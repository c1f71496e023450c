// Foreign entries at a fixed FIFO path are moved aside, and what earlier
// moves put aside is cleared: the folders beside the path stay bounded, and
// their removal follows no link out of them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CIpcFifo.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pTraceEnv = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

const uid_t kOther = 65534;

// Names in sDir that start with sPrefix.
std::vector<std::string> NamesWith(const std::string& sDir, const std::string& sPrefix)
{
    std::vector<std::string> names;
    DIR* pDir = opendir(sDir.c_str());
    if (pDir == nullptr)
        return names;
    while (struct dirent* p = readdir(pDir)) {
        if (strncmp(p->d_name, sPrefix.c_str(), sPrefix.size()) == 0)
            names.push_back(p->d_name);
    }
    closedir(pDir);
    return names;
}

bool Exists(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

}  // namespace

TEST(FixedPathEntry, MovedAsideFoldersStayAtOneAndTheirRemovalFollowsNoLink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    zqtest::TempDir dir("fixedpath");
    const std::string sDir = dir.Path();
    const std::string sPath = sDir + "/fixed";
    // What links inside the foreign entries lead to: never touched.
    const std::string sOutside = sDir + "/outside";
    ASSERT_EQ(0, mkdir(sOutside.c_str(), 0755));
    ASSERT_TRUE(zqtest::WriteFile(sOutside + "/keep", "keep"));
    // A folder of another user that merely looks like a moved-aside folder stays.
    const std::string sLookalike = sDir + "/fixed.ABCDEF";
    ASSERT_EQ(0, mkdir(sLookalike.c_str(), 0700));
    ASSERT_EQ(0, lchown(sLookalike.c_str(), kOther, kOther));

    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        switch (i % 4) {
        case 0: ASSERT_TRUE(zqtest::WriteFile(sPath, "x")); break;
        case 1: ASSERT_EQ(0, symlink(sOutside.c_str(), sPath.c_str())); break;
        case 2: ASSERT_EQ(0, mkfifo(sPath.c_str(), 0666)); break;
        default:
            // A folder whose content leads out: a link to the outside folder
            // and one to the file in it, in a sub-folder of its own.
            ASSERT_EQ(0, mkdir(sPath.c_str(), 0777));
            ASSERT_EQ(0, mkdir((sPath + "/sub").c_str(), 0777));
            ASSERT_EQ(0, symlink(sOutside.c_str(), (sPath + "/sub/out").c_str()));
            ASSERT_EQ(0, symlink((sOutside + "/keep").c_str(), (sPath + "/keep").c_str()));
            ASSERT_EQ(0, lchown((sPath + "/sub").c_str(), kOther, kOther));
            break;
        }
        ASSERT_EQ(0, lchown(sPath.c_str(), kOther, kOther));
        EXPECT_EQ(0, CIpcFifo::RemoveFixedPathEntry(sPath.c_str()));
        EXPECT_FALSE(Exists(sPath));
        // The folder of this move and the look-alike, nothing more.
        const std::vector<std::string> aside = NamesWith(sDir, "fixed.");
        EXPECT_EQ(2u, aside.size());
        EXPECT_TRUE(Exists(sLookalike));
        EXPECT_EQ("keep", zqtest::FileText(sOutside + "/keep"));
    }
    // A root FIFO left behind is removed, and the last moved-aside folder with it.
    ASSERT_EQ(0, mkfifo(sPath.c_str(), 0600));
    EXPECT_EQ(0, CIpcFifo::RemoveFixedPathEntry(sPath.c_str()));
    EXPECT_EQ(std::vector<std::string>{"fixed.ABCDEF"}, NamesWith(sDir, "fixed."));
    EXPECT_EQ("keep", zqtest::FileText(sOutside + "/keep"));
}

// The trace says what the clearing did: a tree deeper than the bound stays
// and is named as not cleared.
TEST(FixedPathEntry, ClearingTracesWhetherTheMovedAsideFolderWentAway)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    zqtest::TempDir dir("fixedpath");
    const std::string sDir = dir.Path();
    const std::string sPath = sDir + "/fixed";
    const struct {
        int nLevels;
        bool fCleared;
    } cases[] = {{3, true}, {40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nLevels);
        const std::string sAside = sDir + "/fixed.AAAAAA";
        ASSERT_EQ(0, mkdir(sAside.c_str(), 0700));
        std::string sLevel = sAside;
        for (int i = 0; i < c.nLevels; ++i) {
            sLevel += "/d";
            ASSERT_EQ(0, mkdir(sLevel.c_str(), 0700));
        }
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
        EXPECT_EQ(ENOENT, CIpcFifo::RemoveFixedPathEntry(sPath.c_str()));
        const std::string sTrace = zqtest::FileText(g_trc.GetFilePath());
        EXPECT_EQ(!c.fCleared, Exists(sAside));
        EXPECT_EQ(c.fCleared, sTrace.find("folder '" + sAside + "' cleared") != std::string::npos) << sTrace;
        EXPECT_EQ(!c.fCleared, sTrace.find("folder '" + sAside + "' not cleared") != std::string::npos) << sTrace;
        zqtest::ProgramRun({"rm", "-rf", sAside});
    }
}
