// The archive writer: stale work folders of killed writers and the flushes
// that keep the old archive until the new one is on the disk.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CArchiveWriter.h"
#include "ZqTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Paths of the descriptors this program flushed, in order.
std::vector<std::string>& Synced()
{
    static std::vector<std::string> s_synced;
    return s_synced;
}

}  // namespace

// Every fsync of the program (the writer is linked in) is noted, then done.
extern "C" int fsync(int fd)
{
    char szLink[64];
    char szPath[PATH_MAX] = {};
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(szLink, szPath, sizeof(szPath) - 1);
    Synced().push_back(n > 0 ? std::string(szPath, static_cast<size_t>(n)) : std::string());
    typedef int (*PFN_FSYNC)(int);
    static PFN_FSYNC s_pfnReal = reinterpret_cast<PFN_FSYNC>(dlsym(RTLD_NEXT, "fsync"));
    return s_pfnReal != nullptr ? s_pfnReal(fd) : 0;
}

namespace {

class ArchiveWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_TRUE(zqtest::WriteFile(m_dir / "member.txt", "member"));
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    zqtest::TempDir m_dir{"arcwriter"};
};

TEST_F(ArchiveWriter, CommitFlushesTheArchiveBeforeTheRenameAndTheFolderAfter)
{
    const std::string sArchive = m_dir / "cfg.nvux";
    ASSERT_TRUE(zqtest::WriteFile(sArchive, "old archive"));
    CArchiveWriter writer(sArchive.c_str());
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Archive().FileAdd((m_dir / "member.txt").c_str()));
    const std::string sTemp = static_cast<const char*>(writer.TempPathGet());
    Synced().clear();
    ASSERT_TRUE(writer.Commit());
    // The file is flushed under its temporary name, before it replaces the
    // old archive; the folder after the rename.
    ASSERT_EQ(Synced().size(), 2u);
    EXPECT_EQ(Synced()[0], fs::canonical(m_dir.Path()).string() + "/" +
                               fs::path(sTemp).parent_path().filename().string() + "/cfg.nvux");
    EXPECT_EQ(Synced()[1], fs::canonical(m_dir.Path()).string());
    EXPECT_NE(zqtest::FileText(sArchive), "old archive");
}

TEST_F(ArchiveWriter, StaleWorkFoldersOfKilledWritersAreRemoved)
{
    // Left by a killed writer: a folder of its naming with a partial archive.
    fs::create_directory(m_dir / ".zqarchive.AbC123");
    ASSERT_TRUE(zqtest::WriteFile(m_dir / ".zqarchive.AbC123/cfg.nvux", "partial"));
    // Not of its naming, or not a folder of its own: left alone.
    fs::create_directory(m_dir / ".zqarchive.keep");
    fs::create_directory(m_dir / "victim");
    fs::create_directory_symlink(m_dir / "victim", m_dir / ".zqarchive.LINK01");
    ASSERT_TRUE(zqtest::WriteFile(m_dir / ".zqarchive.FILE01", "x"));

    CArchiveWriter writer((m_dir / "cfg.nvux").c_str());
    ASSERT_TRUE(writer.Open());
    const std::string sWork =
        fs::path(static_cast<const char*>(writer.TempPathGet())).parent_path().filename().string();
    std::vector<std::string> expected = {
        ".zqarchive.FILE01", ".zqarchive.LINK01", ".zqarchive.keep", "member.txt", "victim", sWork};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    writer.Discard();
}

}  // namespace
