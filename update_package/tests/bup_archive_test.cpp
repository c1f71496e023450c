/*
 * Checks CBupArchive against real zip archives in a temporary folder: listing, member details,
 * extraction to disk or memory, adding and removing. Before a test runs, the fixture fills a
 * source folder, packs it with the zip tool and makes an empty output folder; the test then opens
 * the archive by its path. Member names with spaces, brackets or a star make a name wrongly taken
 * as a pattern show up as a wrong member or a wrong size. Some tests pack a further archive and
 * patch its bytes, or put their own unzip script on PATH, to reach cases the fixture's archive
 * does not offer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CBupArchive.h"
#include "ZqTestSupport.h"

namespace {

typedef std::vector<std::string> Args;

// Works on a copy, so the caller's vector keeps its order. Expected lists compared with the result
// must be written in sorted order themselves: "c1.bin" comes before "c[1].bin" because '1' sorts
// before '['.
std::vector<CString> Sorted(std::vector<CString> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// GoogleTest creates a new fixture object for each test, so a test may change or empty the archive
// without affecting the next one.
class BupArchiveTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body. Folders come
    // first, then the files, then the time stamp, and the zip run last, since it packs what it
    // finds on disk.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        m_src = m_dir + "/src";
        m_out = m_dir + "/out";
        ASSERT_EQ(mkdir(m_src.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_out.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_src + "/sub").c_str(), 0700), 0);
        Put(m_src + "/BUPINFO2.XML", "<bupinfo2></bupinfo2>");
        Put(m_src + "/D3402 A1 image.upd", std::string(1000, 'u'));
        // Read as a pattern, "c[1].bin" matches "c1.bin" and not itself. The two contents differ
        // in length, 7 and 5 bytes, so a mix-up is visible from the size alone.
        Put(m_src + "/c[1].bin", "bracket");
        Put(m_src + "/c1.bin", "plain");
        Put(m_src + "/q*x", "star");
        Put(m_src + "/sub/logo.bmp", "BM....");
        // 15 March 2024, 10:20 local time.
        struct tm tmv = {};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
        tmv.tm_year = 124;
        tmv.tm_mon = 2;
        tmv.tm_mday = 15;
        tmv.tm_hour = 10;
        tmv.tm_min = 20;
        // -1 lets mktime find out whether daylight saving applies on that day; a fixed 0 could
        // shift the stored hour in some time zones.
        tmv.tm_isdst = -1;
        struct utimbuf ut;
        ut.actime = ut.modtime = mktime(&tmv);
        // Must happen before zip runs, because zip records the file's modification time, which the
        // info test compares later.
        utime((m_src + "/c1.bin").c_str(), &ut);
        // If a shell ever parsed this name, the $(...) part would run touch and create a file
        // called pwned, which the listing test looks for.
        m_zip = m_dir + "/pack age;$(touch pwned).bup";
        // -nw turns off zip's own wildcard handling, so "c[1].bin" and "q*x" are taken as literal
        // file names. The names are relative to m_src, which is why members are stored without a
        // folder prefix.
        ASSERT_EQ(zqtest::ProgramRun({"zip", "-q", "-nw", m_zip, "BUPINFO2.XML", "D3402 A1 image.upd", "c[1].bin",
                                "c1.bin", "q*x", "sub/logo.bmp"}, m_src),
                  0);
    }
    static void Put(const std::string& path, const std::string& data) { zqtest::WriteFile(path, data); }
    static std::string Get(const std::string& path) { return zqtest::FileText(path); }
    // lstat does not follow links, so a link to a regular file answers false here.
    static bool IsRegular(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // A link counts as present even if its target is missing, so checks that nothing was left
    // behind catch links too.
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // The result of FileFind is not checked, so a caller can also compare against an empty list
    // once the last member has been removed.
    std::vector<CString> Members()
    {
        std::vector<CString> names;
        CBupArchive(m_zip.c_str()).FileFind("*", names, FALSE);
        return Sorted(names);
    }

    zqtest::TempDir m_tmp{"bup_archive_test"};
    std::string m_dir, m_src, m_out, m_zip;
};

TEST_F(BupArchiveTest, FindListsWholeNamesAndHonoursCase)
{
    CBupArchive arc(m_zip.c_str());
    EXPECT_STREQ(arc.ArchiveNameGet(), m_zip.c_str());
    // The preset entry shows that FileFind replaces the list instead of appending to it.
    std::vector<CString> names{"stale"};
    ASSERT_TRUE(arc.FileFind("*", names, FALSE));
    std::vector<CString> all{"BUPINFO2.XML", "D3402 A1 image.upd", "c1.bin", "c[1].bin", "q*x", "sub/logo.bmp"};
    EXPECT_EQ(Sorted(names), all);
    // "*.*" has to match names without a dot as well: "q*x" is among the six. A null pattern
    // likewise lists everything.
    ASSERT_TRUE(arc.FileFind("*.*", names, FALSE));
    EXPECT_EQ(names.size(), all.size());
    ASSERT_TRUE(arc.FileFind(nullptr, names, FALSE));
    EXPECT_EQ(names.size(), all.size());

    // The last argument switches case-insensitive matching on. With FALSE, "*.xml" does not match
    // "BUPINFO2.XML"; the call then answers false and leaves the list empty.
    ASSERT_TRUE(arc.FileFind("*.xml", names, TRUE));
    EXPECT_EQ(names, std::vector<CString>{"BUPINFO2.XML"});
    EXPECT_FALSE(arc.FileFind("*.xml", names, FALSE));
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(arc.FileFind("*.upd", names, FALSE));
    EXPECT_EQ(names, std::vector<CString>{"D3402 A1 image.upd"});

    // A pattern that looks like an option is still only a pattern, and no member matches it.
    EXPECT_FALSE(arc.FileFind("-x", names, FALSE));
    EXPECT_FALSE(CBupArchive((m_dir + "/missing.bup").c_str()).FileFind("*", names, FALSE));
    EXPECT_FALSE(CBupArchive().FileFind("*", names, FALSE));
    EXPECT_FALSE(Exists(m_src + "/pwned") || Exists(m_dir + "/pwned")) << "no shell saw the archive name";
}

TEST_F(BupArchiveTest, InfoGivesSizeAndTimeOfExactlyThatMember)
{
    CBupArchive arc(m_zip.c_str());
    uint32_t size = 0;
    CTime time;
    ASSERT_TRUE(arc.FileInfoGet("c1.bin", size, time));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(time, CTime(2024, 3, 15, 10, 20, 0));
    ASSERT_TRUE(arc.FileInfoGet("c[1].bin", size, time));
    EXPECT_EQ(size, 7u) << "a wildcard character in a name is no pattern";
    ASSERT_TRUE(arc.FileInfoGet("q*x", size, time));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(arc.FileInfoGet("D3402 A1 image.upd", size, time));
    EXPECT_EQ(size, 1000u);
    // As a pattern this would match "c1.bin"; as an exact name it matches nothing.
    EXPECT_FALSE(arc.FileInfoGet("c?.bin", size, time));
    EXPECT_FALSE(arc.FileInfoGet("missing", size, time));
    EXPECT_FALSE(arc.FileInfoGet("-l", size, time));
}

// Puts a script named unzip first on PATH, so that FileFind and FileInfoGet parse a fixed listing
// whatever arguments they pass.
TEST_F(BupArchiveTest, OlderListingDatesLongNamesAndShortLines)
{
    // An unzip that prints what older builds print: MM-DD-YY dates.
    std::string bin = m_dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    // The full name has 304 characters, more than a 256-byte line buffer could hold.
    std::string longName(300, 'n');
    longName += ".bin";
    // Five entry lines give four names. Two-digit years 24 and 99 become 2024 and 1999, while 2025
    // is taken as it stands. The line with garbage for its date still yields "noname", the line
    // with only a length yields nothing, and the totals after the second dashed line are not read
    // as a member.
    Put(m_dir + "/listing.txt", "Archive:  x.bup\n"
                                "  Length      Date    Time    Name\n"
                                "---------  ---------- -----   ----\n"
                                "      123  03-15-24 10:20   old two.upd\n"
                                "       77  12-31-99 23:59   " + longName + "\n"
                                "        5  07-04-2025 08:05   four.bin\n"
                                "        9  garbage   noname\n"
                                "        9\n"
                                "---------                     -------\n"
                                "      214                     4 files\n");
    Put(bin + "/unzip", "#!/bin/sh\ncat '" + m_dir + "/listing.txt'\n");
    chmod((bin + "/unzip").c_str(), 0700);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The old PATH stays behind the new folder because the script itself needs cat.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    // No x.bup exists on disk; the names come from the script's output alone.
    CBupArchive arc((m_dir + "/x.bup").c_str());
    std::vector<CString> names;
    EXPECT_TRUE(arc.FileFind("*", names, FALSE));
    uint32_t size = 0;
    CTime t1, t2, t3;
    // Results are only stored until PATH is restored. An ASSERT failing in between would return
    // early and leave the changed PATH to later tests in the same process.
    bool ok1 = arc.FileInfoGet("old two.upd", size, t1);
    uint32_t size1 = size;
    bool ok2 = arc.FileInfoGet(longName.c_str(), size, t2);
    bool ok3 = arc.FileInfoGet("four.bin", size, t3);
    setenv("PATH", oldPath.c_str(), 1);

    // Compared without sorting, so the names must come back in listing order.
    std::vector<CString> expected{"old two.upd", longName.c_str(), "four.bin", "noname"};
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(ok1);
    EXPECT_EQ(size1, 123u);
    EXPECT_EQ(t1, CTime(2024, 3, 15, 10, 20, 0));
    ASSERT_TRUE(ok2);
    EXPECT_EQ(t2, CTime(1999, 12, 31, 23, 59, 0));
    ASSERT_TRUE(ok3);
    EXPECT_EQ(t3, CTime(2025, 7, 4, 8, 5, 0));
}

TEST_F(BupArchiveTest, ExtractsIntoTheFolderAndReportsFailures)
{
    CBupArchive arc(m_zip.c_str());
    ASSERT_TRUE(arc.FileGet("D3402 A1 image.upd", m_out.c_str()));
    EXPECT_EQ(Get(m_out + "/D3402 A1 image.upd"), std::string(1000, 'u'));
    ASSERT_TRUE(arc.FileGet("c[1].bin", m_out.c_str()));
    EXPECT_EQ(Get(m_out + "/c[1].bin"), "bracket");
    // Would exist if "c[1].bin" had been expanded as a pattern.
    EXPECT_FALSE(Exists(m_out + "/c1.bin"));
    ASSERT_TRUE(arc.FileGet("sub/logo.bmp", m_out.c_str()));
    EXPECT_EQ(Get(m_out + "/sub/logo.bmp"), "BM....");

    // The older file is longer than the 5 new bytes, so a rewrite that did not replace or truncate
    // it would leave a tail behind.
    Put(m_out + "/c1.bin", "an older copy that is longer");
    ASSERT_TRUE(arc.FileGet("c1.bin", m_out.c_str()));
    EXPECT_EQ(Get(m_out + "/c1.bin"), "plain");

    EXPECT_FALSE(arc.FileGet("missing.bin", m_out.c_str()));
    EXPECT_FALSE(Exists(m_out + "/missing.bin"));
    EXPECT_FALSE(CBupArchive((m_dir + "/none.bup").c_str()).FileGet("c1.bin", m_out.c_str()));
    EXPECT_FALSE(arc.FileGet("c1.bin", nullptr));

    // The missing name sits in the middle: the call must go on to "q*x" and still answer false at
    // the end.
    std::vector<CString> list{"BUPINFO2.XML", "nothere", "q*x"};
    EXPECT_FALSE(arc.FileGet(list, m_out.c_str())) << "one member is missing";
    EXPECT_TRUE(IsRegular(m_out + "/BUPINFO2.XML"));
    EXPECT_TRUE(IsRegular(m_out + "/q*x"));
    // Drops "nothere". The two remaining members already lie in the output folder, so this also
    // covers extracting over existing files.
    list.erase(list.begin() + 1);
    EXPECT_TRUE(arc.FileGet(list, m_out.c_str()));
}

TEST_F(BupArchiveTest, DataFailingTheirCheckAreReported)
{
    Put(m_src + "/good.bin", "intact data of the neighbour");
    Put(m_src + "/bad.bin", "hello world, this will be damaged");
    std::string zip = m_dir + "/damaged.bup";
    // -0 stores the data uncompressed, so the text can be found and altered inside the archive
    // file.
    ASSERT_EQ(zqtest::ProgramRun({"zip", "-q", "-0", zip, "good.bin", "bad.bin"}, m_src), 0);
    std::string bytes = Get(zip);
    size_t pos = bytes.find("hello world");
    ASSERT_NE(pos, std::string::npos);
    // Changing one byte keeps every length and offset valid, and only the member's stored CRC-32
    // no longer fits its data.
    bytes[pos] = 'j';
    Put(zip, bytes);

    CBupArchive arc(zip.c_str());
    EXPECT_FALSE(arc.FileGet("bad.bin", m_out.c_str()));
    EXPECT_FALSE(Exists(m_out + "/bad.bin")) << "damaged data are not left behind";
    uint8_t buf[64];
    uint32_t size = sizeof(buf);
    EXPECT_FALSE(arc.FileGet("bad.bin", buf, size));
    // The damage stays confined to one member; its neighbour still extracts to disk and to memory.
    EXPECT_TRUE(arc.FileGet("good.bin", m_out.c_str()));
    size = sizeof(buf);
    EXPECT_TRUE(arc.FileGet("good.bin", buf, size));
}

TEST_F(BupArchiveTest, MembersTooLargeForTheLimitOrTheFreeSpaceAreRefusedBeforeExtracting)
{
    // Created before the refused call, since the checks below read the messages traced during it.
    CTraceCapture trace;
    Put(m_src + "/big.bin", "0123456789");
    Put(m_src + "/small.bin", "small");
    std::string zip = m_dir + "/big.bup";
    ASSERT_EQ(zqtest::ProgramRun({"zip", "-q", "-0", zip, "big.bin", "small.bin"}, m_src), 0);
    // big.bin is listed at 1.5 GiB: its size in the local and the central header.
    std::string bytes = Get(zip);
    const uint32_t ulListed = 0x60000000u;
    // Each search stops at the first header of its kind, which belongs to big.bin because it was
    // packed first. The uncompressed size lies 22 bytes into a local header and 24 bytes into a
    // central one.
    for (const auto& head : {std::make_pair(std::string("PK\x03\x04", 4), 22), std::make_pair(std::string("PK\x01\x02", 4), 24)}) {
        const size_t pos = bytes.find(head.first);
        ASSERT_NE(pos, std::string::npos);
        // Zip stores numbers with the low byte first, so 0x60000000 is written as 00 00 00 60. The
        // trace shows it in decimal as 1610612736.
        for (int i = 0; i < 4; ++i)
            bytes[pos + head.second + i] = static_cast<char>(ulListed >> (8 * i));
    }
    Put(zip, bytes);

    CBupArchive arc(zip.c_str());
    EXPECT_FALSE(arc.FileGet("big.bin", m_out.c_str()));
    EXPECT_FALSE(Exists(m_out + "/big.bin"));
    const std::string sTrace = trace.Text();
    EXPECT_NE(sTrace.find("member too large"), std::string::npos) << sTrace;
    EXPECT_NE(sTrace.find("name='big.bin', size=1610612736"), std::string::npos) << sTrace;
    EXPECT_EQ(sTrace.find("extraction failed"), std::string::npos) << "refused before unzip ran";
    EXPECT_TRUE(arc.FileGet("small.bin", m_out.c_str()));
    EXPECT_EQ(Get(m_out + "/small.bin"), "small");
}

TEST_F(BupArchiveTest, NamesThatEscapeTheFolderAreRefused)
{
    CBupArchive arc(m_zip.c_str());
    // "sub/../c1.bin" would end up inside the folder, yet a ".." part alone is enough for refusal.
    // Each name is tried with the check itself, both forms of extraction, and removal.
    const char* refused[] = {"../c1.bin", "/etc/passwd", "-d", "sub/../c1.bin", "..", "", "\\x"};
    for (const char* name : refused) {
        EXPECT_FALSE(CBupArchive::MemberNameIsSafe(name)) << name;
        EXPECT_FALSE(arc.FileGet(name, m_out.c_str())) << name;
        uint8_t buf[8];
        uint32_t size = sizeof(buf);
        EXPECT_FALSE(arc.FileGet(name, buf, size)) << name;
        EXPECT_FALSE(arc.FileRemove(name)) << name;
    }
    EXPECT_FALSE(CBupArchive::MemberNameIsSafe(nullptr));
    EXPECT_TRUE(CBupArchive::MemberNameIsSafe("sub/logo.bmp"));

    // A link planted where a member lands is replaced, not written through.
    Put(m_dir + "/outside.txt", "keep");
    ASSERT_EQ(symlink((m_dir + "/outside.txt").c_str(), (m_out + "/c1.bin").c_str()), 0);
    ASSERT_TRUE(arc.FileGet("c1.bin", m_out.c_str()));
    EXPECT_TRUE(IsRegular(m_out + "/c1.bin"));
    EXPECT_EQ(Get(m_dir + "/outside.txt"), "keep");

    // A folder on the member's path that is a link is refused.
    ASSERT_EQ(mkdir((m_dir + "/elsewhere").c_str(), 0700), 0);
    // symlink fails if the name exists, so this relies on the refusals above not having created
    // "sub" in the output folder.
    ASSERT_EQ(symlink((m_dir + "/elsewhere").c_str(), (m_out + "/sub").c_str()), 0);
    EXPECT_FALSE(arc.FileGet("sub/logo.bmp", m_out.c_str()));
    EXPECT_FALSE(Exists(m_dir + "/elsewhere/logo.bmp"));

    // A member that is a link is not left behind.
    ASSERT_EQ(symlink("/etc/passwd", (m_src + "/link.bin").c_str()), 0);
    std::string linkZip = m_dir + "/link.bup";
    // -y packs the link itself; without it zip would store the contents of the file it points to,
    // as an ordinary member.
    ASSERT_EQ(zqtest::ProgramRun({"zip", "-q", "-y", linkZip, "link.bin"}, m_src), 0);
    EXPECT_FALSE(CBupArchive(linkZip.c_str()).FileGet("link.bin", m_out.c_str()));
    EXPECT_FALSE(Exists(m_out + "/link.bin"));
}

// The size argument works both ways: the buffer's capacity goes in, and the member's length comes
// out on success. The 0xEE filler reveals any byte written past that length or during a refused
// call.
TEST_F(BupArchiveTest, ReadsAMemberIntoMemory)
{
    CBupArchive arc(m_zip.c_str());
    std::vector<uint8_t> buf(2000, 0xEE);
    uint32_t size = static_cast<uint32_t>(buf.size());
    ASSERT_TRUE(arc.FileGet("D3402 A1 image.upd", buf.data(), size));
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 1000), std::string(1000, 'u'));
    EXPECT_EQ(buf[1000], 0xEE);

    // One byte short of the 1000 needed: the call fails, the size keeps its value and the buffer
    // is not touched.
    size = 999;
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_FALSE(arc.FileGet("D3402 A1 image.upd", buf.data(), size));
    EXPECT_EQ(size, 999u);
    EXPECT_EQ(buf[0], 0xEE) << "nothing read";

    // Exactly the member's length is enough, as no room is needed for a terminating zero.
    size = 7;
    ASSERT_TRUE(arc.FileGet("c[1].bin", buf.data(), size));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 7), "bracket");
    size = 10;
    EXPECT_FALSE(arc.FileGet("missing", buf.data(), size));
    EXPECT_FALSE(arc.FileGet("c1.bin", nullptr, size));
}

TEST_F(BupArchiveTest, AddsFilesAndReportsFailures)
{
    // The archive does not exist yet; the first FileAdd creates it.
    std::string arcPath = m_dir + "/new archive.nvux";
    CBupArchive arc(arcPath.c_str());
    Put(m_dir + "/SYSCFGDATA.SCD", std::string(300, 's'));
    ASSERT_TRUE(arc.FileAdd((m_dir + "/SYSCFGDATA.SCD").c_str()));
    std::vector<CString> names;
    ASSERT_TRUE(arc.FileFind("*", names, FALSE));
    EXPECT_EQ(names, std::vector<CString>{"SYSCFGDATA.SCD"}) << "stored under its file name alone";

    std::vector<CString> files{"BUPINFO2.XML", "q*x", "sub/logo.bmp"};
    ASSERT_TRUE(arc.FileAdd(m_src.c_str(), files));
    // With a folder given, members keep its whole path minus the leading slash, so substr(1)
    // builds the expected prefix.
    std::string stored = m_src.substr(1) + "/";
    ASSERT_TRUE(arc.FileFind("*", names, FALSE));
    std::vector<CString> expected{"SYSCFGDATA.SCD", (stored + "BUPINFO2.XML").c_str(), (stored + "q*x").c_str(),
                                  (stored + "sub/logo.bmp").c_str()};
    // Not sorted: new members follow the existing one in the order of the list.
    EXPECT_EQ(names, expected);

    // Relative to the working folder when no folder is given.
    char* cwd = get_current_dir_name();
    ASSERT_EQ(chdir(m_src.c_str()), 0);
    // The working folder belongs to the whole process, so these results are kept and checked only
    // after it has been restored.
    BOOL fRel = arc.FileAdd("", std::vector<CString>{"c1.bin", "sub/logo.bmp"});
    BOOL fMissing = arc.FileAdd("", std::vector<CString>{"c1.bin", "nothere.bin"});
    ASSERT_EQ(mkdir("-opts", 0700), 0);
    Put(m_src + "/-opts/dash.bin", "dash");
    BOOL fDash = arc.FileAdd("-opts/dash.bin");
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_TRUE(fRel);
    EXPECT_FALSE(fMissing);
    EXPECT_TRUE(fDash) << "a path beginning with '-' is a file, not an option";
    uint32_t size = 0;
    CTime time;
    EXPECT_TRUE(arc.FileInfoGet("sub/logo.bmp", size, time));

    EXPECT_FALSE(arc.FileAdd((m_dir + "/nothere").c_str()));
    EXPECT_FALSE(arc.FileAdd(m_src.c_str()));
    EXPECT_FALSE(arc.FileAdd(nullptr));
    // Refused for its ".." part, although the path leads to a file that exists.
    EXPECT_FALSE(arc.FileAdd(m_src.c_str(), std::vector<CString>{"../src/c1.bin"}));
    EXPECT_FALSE(arc.FileAdd(m_src.c_str(), std::vector<CString>{"/etc/hostname"}));
    EXPECT_FALSE(arc.FileAdd("", std::vector<CString>{"-r"}));
    EXPECT_FALSE(arc.FileAdd("c1.bin", reinterpret_cast<const uint8_t*>("x"), 1));
    // The folder for the new archive does not exist, and the call fails rather than creating it.
    EXPECT_FALSE(CBupArchive((m_dir + "/no/folder/a.bup").c_str()).FileAdd((m_src + "/c1.bin").c_str()));
    EXPECT_FALSE(CBupArchive().FileAdd((m_src + "/c1.bin").c_str()));
}

TEST_F(BupArchiveTest, RemovesExactlyTheNamedMember)
{
    CBupArchive arc(m_zip.c_str());
    // Taken as a pattern, the second name would delete "c1.bin" instead, which must still be in
    // the list below.
    ASSERT_TRUE(arc.FileRemove("q*x"));
    ASSERT_TRUE(arc.FileRemove("c[1].bin"));
    std::vector<CString> left{"BUPINFO2.XML", "D3402 A1 image.upd", "c1.bin", "sub/logo.bmp"};
    EXPECT_EQ(Members(), left);
    EXPECT_FALSE(arc.FileRemove("c[1].bin")) << "no longer there";
    // The answer is false because of the missing name, but "c1.bin" is removed all the same: the
    // next call names only the other three members, and the archive is empty afterwards.
    EXPECT_FALSE(arc.FileRemove(std::vector<CString>{"c1.bin", "nothere"}));
    EXPECT_TRUE(arc.FileRemove(std::vector<CString>{"D3402 A1 image.upd", "sub/logo.bmp", "BUPINFO2.XML"}));
    EXPECT_EQ(Members(), std::vector<CString>{});
    EXPECT_FALSE(CBupArchive((m_dir + "/none.bup").c_str()).FileRemove("c1.bin"));
}

}  // namespace
