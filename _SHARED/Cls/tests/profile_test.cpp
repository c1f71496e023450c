#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CProfile.h"
#include "ZqTestSupport.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        m_path = m_tmp / "p.ini";
    }

    void Write(const std::string& text, const std::string& path = "")
    {
        zqtest::WriteFile(path.empty() ? m_path : path, text);
    }
    std::string Read(const std::string& path = "") { return zqtest::FileText(path.empty() ? m_path : path); }

    std::vector<std::string> DirEntries()
    {
        std::vector<std::string> names;
        DIR* d = opendir(m_dir.c_str());
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
        return names;
    }

    zqtest::TempDir m_tmp{"profile_test"};
    std::string m_dir;
    std::string m_path;
};

std::string GetString(CProfile& prof, const char* section, const char* key)
{
    CString cs;
    prof.StringGet(section, key, "<default>", cs);
    return static_cast<const char*>(cs);
}

}  // namespace

TEST_F(ProfileTest, MatchingRules)
{
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        // The first place where the key text occurs wins, also inside a longer key.
        {"[T]\nTraceFile=x.trc\nTrace=1\n", "T", "Trace", "x.trc"},
        {"[T]\nTrace=1\nTraceFile=x.trc\n", "T", "Trace", "1"},
        // Section names match as a prefix of the header.
        {"[Options]\nk=v\n", "Opt", "k", "v"},
        {"[TRACE_SETTINGS_X]\nk=v\n", "TRACE_SETTINGS", "k", "v"},
        {"[Opt]\nk=v\n", "Options", "k", "<default>"},
        // Case-sensitive bytes.
        {"[S]\nKey=v\n", "S", "key", "<default>"},
        {"[s]\nk=v\n", "S", "k", "<default>"},
        // Values are not trimmed; blanks around '=' belong to key or value.
        {"[S]\nk = v w \n", "S", "k", " v w "},
        // Blank lines between header and first entry are skipped.
        {"[S]\n\n\r\n\nk=v\n", "S", "k", "v"},
        // The next section ends the search; the key is taken from the first section found.
        {"[A]\nx=1\n[B]\nk=v\n", "A", "k", "<default>"},
        {"[A]\nk=1\n[A]\nk=2\n", "A", "k", "1"},
        // CRLF line ends: the CR is not part of the value.
        {"[S]\r\nk=v\r\nm=w\r\n", "S", "m", "w"},
        // No comment syntax.
        {"[S]\n;k=hidden\nk=v\n", "S", "k", "hidden"},
        // A key standing alone takes the value behind the next '='.
        {"[S]\nk\nm=v\n", "S", "k", "v"},
        // The last value runs to the end of the data.
        {"[S]\nk=end", "S", "k", "end"},
        {"[S]\nk=", "S", "k", ""},
        // A header with nothing behind it is an empty section.
        {"[S]\n\n", "S", "k", "<default>"},
        {"", "S", "k", "<default>"},
    };
    for (const Case& c : cases) {
        Write(c.file);
        CProfile prof(m_path.c_str());
        EXPECT_EQ(GetString(prof, c.section, c.key), c.expected) << "file: " << c.file;
    }
}

TEST_F(ProfileTest, IntGetUsesDecimalPrefix)
{
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"42", 42}, {" 42", 42}, {"-7", -7}, {"0x10", 0}, {"12abc", 12}, {"", 0}, {"abc", 0},
                 {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        Write(std::string("[S]\nk=") + c.value + "\n");
        CProfile prof(m_path.c_str());
        EXPECT_EQ(prof.IntGet("S", "k", 5), c.expected) << c.value;
    }
    CProfile prof(m_path.c_str());
    EXPECT_EQ(prof.IntGet("S", "missing", 5), 5);
}

TEST_F(ProfileTest, StringGetResultsAndBounds)
{
    Write("[S]\nk=abcdef\n");
    CProfile prof(m_path.c_str());
    char buf[16];
    EXPECT_EQ(prof.StringGet("S", "k", "dflt", buf, 4), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(prof.StringGet("S", "k", "dflt", buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(prof.StringGet("S", "none", "dflt", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "dflt");
    CString cs;
    EXPECT_EQ(prof.StringGet("S", "k", "dflt", cs), 7);
    EXPECT_EQ(prof.StringGet("S", "none", "dflt", cs), 5);
    EXPECT_STREQ(cs, "dflt");

    CProfile missing((m_dir + "/none.ini").c_str());
    EXPECT_EQ(missing.StringGet("S", "k", "dflt", buf, 3), 0);
    EXPECT_STREQ(buf, "df");
    EXPECT_EQ(missing.StringGet("S", "k", "dflt", cs), 0);
    EXPECT_STREQ(cs, "dflt");
    EXPECT_EQ(missing.IntGet("S", "k", 9), 9);
}

TEST_F(ProfileTest, ValuesAreCutAt79Characters)
{
    std::string longValue(120, 'x');
    longValue[78] = 'y';
    Write("[S]\nk=" + longValue + "\n");
    CProfile prof(m_path.c_str());
    std::string got = GetString(prof, "S", "k");
    EXPECT_EQ(got.size(), 79u);
    EXPECT_EQ(got.back(), 'y');
}

TEST_F(ProfileTest, OnlyTheFirst8192BytesCount)
{
    Write("[S]\nfirst=1\n" + std::string(8200, ';') + "\nlate=2\n");
    CProfile prof(m_path.c_str());
    EXPECT_EQ(prof.IntGet("S", "first", 0), 1);
    EXPECT_EQ(prof.IntGet("S", "late", 0), 0);

    // Writing back only the part that is seen would destroy the rest: refused.
    std::string before = Read();
    EXPECT_FALSE(prof.StringSet("S", "first", "3"));
    EXPECT_FALSE(prof.SectionAdd("New"));
    EXPECT_FALSE(prof.EntryDel("S", "first"));
    EXPECT_TRUE(Read() == before);

    // A file of exactly 8192 bytes is whole and may be rewritten.
    Write("[S]\nk=1\n" + std::string(8192 - 8, '\n'));
    EXPECT_TRUE(prof.StringSet("S", "k", "2"));
    EXPECT_EQ(prof.IntGet("S", "k", 0), 2);
}

TEST_F(ProfileTest, StringSetForms)
{
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"", "S", "k", "v", "[S]\nk=v\n\n"},
        {"[S]\nk=old\nm=1\n", "S", "k", "new value", "[S]\nk=new value\nm=1\n"},
        {"[S]\nk=long old value\n", "S", "k", "x", "[S]\nk=x\n"},
        // A new entry becomes the first line of its section.
        {"[S]\nm=1\n", "S", "k", "v", "[S]\nk=v\nm=1\n"},
        {"[A]\na=1\n\n", "B", "k", "v", "[A]\na=1\n\n[B]\nk=v\n\n"},
        // CRLF: the old value and its CR give way to the value; that line ends in LF.
        {"[S]\r\nk=old\r\nm=1\r\n", "S", "k", "new", "[S]\r\nk=new\nm=1\r\n"},
        // CR alone ends a line too: the lines behind the value stay.
        {"[S]\rk=old\rm=1\r", "S", "k", "new", "[S]\rk=new\rm=1\r"},
        {"[S]\rk=old", "S", "k", "x", "[S]\rk=x"},
        // A header followed only by line ends is the section itself, not a reason for a second one.
        {"[S]\n\n", "S", "k", "v", "[S]\n\nk=v\n"},
        {"[S]\r\n", "S", "k", "v", "[S]\r\nk=v\n"},
        {"[S]", "S", "k", "v", "[S]\nk=v\n"},
        // A new section never lands on a last line that has no line end.
        {"[A]\na=1", "B", "k", "v", "[A]\na=1\n[B]\nk=v\n\n"},
    };
    for (const Case& c : cases) {
        Write(c.before);
        CProfile prof(m_path.c_str());
        EXPECT_TRUE(prof.StringSet(c.section, c.key, c.value)) << c.before;
        EXPECT_EQ(Read(), c.after) << c.before;
        EXPECT_EQ(GetString(prof, c.section, c.key), c.value) << c.before;
    }
    Write("[A]\na=1");
    CProfile prof(m_path.c_str());
    ASSERT_TRUE(prof.StringSet("B", "k", "v"));
    EXPECT_EQ(GetString(prof, "A", "a"), "1");
}

TEST_F(ProfileTest, IntSetWritesDecimal)
{
    Write("");
    CProfile prof(m_path.c_str());
    EXPECT_TRUE(prof.IntSet("S", "n", -12));
    EXPECT_EQ(Read(), "[S]\nn=-12\n\n");
    EXPECT_EQ(prof.IntGet("S", "n", 0), -12);
}

TEST_F(ProfileTest, WritersNeedAnExistingFile)
{
    CProfile prof(m_path.c_str());
    EXPECT_FALSE(prof.StringSet("S", "k", "v"));
    EXPECT_FALSE(prof.IntSet("S", "k", 1));
    EXPECT_FALSE(prof.SectionAdd("S"));
    EXPECT_FALSE(prof.EntryAdd("S", "k"));
    EXPECT_FALSE(prof.SectionDel("S"));
    EXPECT_FALSE(prof.EntryDel("S", "k"));
    UCHAR b = 1;
    EXPECT_FALSE(prof.BinarySectSet("S", &b, 1));
    EXPECT_TRUE(DirEntries().empty());

    CProfile tooLong(std::string(5000, 'a').c_str());
    EXPECT_EQ(tooLong.GetPath()[0], '\0');
}

TEST_F(ProfileTest, InsertWithoutRoomFailsAndChangesNothing)
{
    // 8191 bytes: one byte of room, too little for a new entry or a longer value.
    std::string full = "[S]\nk=1\n" + std::string(8191 - 8, '\n');
    Write(full);
    CProfile prof(m_path.c_str());
    EXPECT_FALSE(prof.StringSet("S", "new", "v"));
    EXPECT_FALSE(prof.StringSet("T", "k", "v"));
    EXPECT_FALSE(prof.StringSet("S", "k", "123"));
    EXPECT_FALSE(prof.EntryAdd("S", "new"));
    EXPECT_FALSE(prof.SectionAdd("T"));
    UCHAR data[8] = {};
    EXPECT_FALSE(prof.BinarySectSet("B", data, sizeof(data)));
    EXPECT_TRUE(Read() == full);
    // A replacement that fits still works.
    EXPECT_TRUE(prof.StringSet("S", "k", "12"));
    EXPECT_EQ(prof.IntGet("S", "k", 0), 12);
}

TEST_F(ProfileTest, ValueWithLineEndIsRefused)
{
    Write("[S]\nk=1\n");
    CProfile prof(m_path.c_str());
    EXPECT_FALSE(prof.StringSet("S", "k", "2\n[Test]\nSkipReboot=1"));
    EXPECT_FALSE(prof.StringSet("S", "k", "2\r"));
    EXPECT_EQ(Read(), "[S]\nk=1\n");
}

TEST_F(ProfileTest, RewriteReplacesTheFileAtomically)
{
    Write("[S]\nk=1\n");
    chmod(m_path.c_str(), 0640);
    struct stat before, after;
    ASSERT_EQ(stat(m_path.c_str(), &before), 0);
    CProfile prof(m_path.c_str());
    ASSERT_TRUE(prof.StringSet("S", "k", "2"));
    ASSERT_EQ(stat(m_path.c_str(), &after), 0);
    // A new file took the old one's place in one rename, with its mode.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"p.ini"});

    // Through a link the target is rewritten and the link stays.
    std::string link = m_dir + "/link.ini";
    ASSERT_EQ(symlink(m_path.c_str(), link.c_str()), 0);
    CProfile viaLink(link.c_str());
    ASSERT_TRUE(viaLink.StringSet("S", "k", "3"));
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(prof.IntGet("S", "k", 0), 3);
}

TEST_F(ProfileTest, RewriteIntoUnwritableFolderFailsWithoutDamage)
{
    Write("[S]\nk=1\n");
    chmod(m_path.c_str(), 0666);
    chmod(m_dir.c_str(), 0755);
    EXPECT_EQ(zqtest::InChild(
                  [&] {
                      CProfile prof(m_path.c_str());
                      int rc = prof.StringSet("S", "k", "2") ? 1 : 0;
                      rc |= prof.IntGet("S", "k", 0) == 1 ? 0 : 4;
                      return rc;
                  },
                  65534),
              0);
    EXPECT_EQ(Read(), "[S]\nk=1\n");
}

TEST_F(ProfileTest, EntryAndSectionEditing)
{
    Write("[A]\na=1\nb=2\n[B]\nc=3\n");
    CProfile prof(m_path.c_str());
    EXPECT_TRUE(prof.EntryDel("A", "a"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n[B]\nc=3\n");
    EXPECT_TRUE(prof.EntryDel("A", "c"));  // not in A: nothing to do
    EXPECT_EQ(Read(), "[A]\n\nb=2\n[B]\nc=3\n");

    EXPECT_TRUE(prof.EntryAdd("B", "d"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n[B]\nd=\nc=3\n");
    EXPECT_TRUE(prof.EntryAdd("B", "c"));  // present: unchanged
    EXPECT_FALSE(prof.EntryAdd("C", "x"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n[B]\nd=\nc=3\n");

    EXPECT_TRUE(prof.SectionAdd("A"));
    EXPECT_TRUE(prof.SectionAdd("C"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n[B]\nd=\nc=3\n[C]\n\n");

    // The line end in front of the next header stays; so does the last one.
    EXPECT_TRUE(prof.SectionDel("B"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n\n[C]\n\n");
    EXPECT_TRUE(prof.SectionDel("C"));
    EXPECT_EQ(Read(), "[A]\n\nb=2\n\n\n");
    EXPECT_TRUE(prof.SectionDel("X"));
    EXPECT_TRUE(prof.SectionDel("A"));
    EXPECT_EQ(Read(), "\n");

    Write("[A]\na=1");
    EXPECT_TRUE(prof.SectionDel("A"));
    EXPECT_EQ(Read(), "");

    // With CR line ends the removal stops at the entry's own line end.
    Write("[A]\ra=1\rb=2\r[B]\rc=3\r");
    EXPECT_TRUE(prof.EntryDel("A", "a"));
    EXPECT_EQ(Read(), "[A]\r\rb=2\r[B]\rc=3\r");
}

TEST_F(ProfileTest, CreateTruncates)
{
    Write("[S]\nk=1\n");
    CProfile prof;
    EXPECT_TRUE(prof.Create(0, m_path.c_str()));
    EXPECT_EQ(Read(), "");
    EXPECT_STREQ(prof.GetPath(), m_path.c_str());
    EXPECT_FALSE(prof.Create(0, (m_dir + "/no/such/dir.ini").c_str()));
}

TEST_F(ProfileTest, BinarySections)
{
    Write("");
    CProfile prof(m_path.c_str());
    UCHAR three[] = {0x01, 0xAB, 0xFF};
    ASSERT_TRUE(prof.BinarySectSet("Bin", three, 3));
    EXPECT_EQ(Read(), "[Bin]\n01 ab ff\n");
    UCHAR got[8] = {};
    EXPECT_EQ(prof.BinarySectGet("Bin", got, sizeof(got)), 3);
    EXPECT_EQ(0, memcmp(got, three, 3));
    EXPECT_EQ(prof.BinarySectGet("Bin", nullptr, 0), 3);
    EXPECT_EQ(prof.BinarySectGet("Bin", got, 2), 2);
    EXPECT_EQ(prof.BinarySectGet("None", got, 2), 0);

    // 48 bytes: the text breaks before byte 47 and is replaced as a whole.
    std::vector<UCHAR> many(48);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<UCHAR>(i);
    ASSERT_TRUE(prof.BinarySectSet("Bin", many.data(), static_cast<int>(many.size())));
    std::string text = Read();
    std::string body = text.substr(strlen("[Bin]\n"));
    EXPECT_EQ(body.size(), 3 * many.size());
    EXPECT_EQ(body.find('\n'), 3u * 47 - 1);
    std::vector<UCHAR> back(64);
    EXPECT_EQ(prof.BinarySectGet("Bin", back.data(), static_cast<int>(back.size())), 48);
    EXPECT_EQ(0, memcmp(back.data(), many.data(), many.size()));

    // Upper-case digits, tabs and CRLF are read; a line with any other
    // character ends the bytes in front of it, as it ends the text replaced.
    Write("[Bin]\r\n0A\tbC\r\n7f zz 01\n[Next]\nk=v\n");
    got[2] = 0;
    EXPECT_EQ(prof.BinarySectGet("Bin", got, sizeof(got)), 2);
    EXPECT_EQ(got[0], 0x0A);
    EXPECT_EQ(got[1], 0xBC);
    EXPECT_EQ(got[2], 0);
    // Replacing keeps the following section.
    ASSERT_TRUE(prof.BinarySectSet("Next", three, 0));
    UCHAR one = 0x5A;
    Write("[Bin]\n01 02\n\n[Next]\nk=v\n");
    ASSERT_TRUE(prof.BinarySectSet("Bin", &one, 1));
    EXPECT_EQ(Read(), "[Bin]\n5a\n[Next]\nk=v\n");

    // Only whole lines of hex digits and blanks are the old bytes: an entry
    // whose name starts with hex letters, in or behind the binary text, stays.
    const struct {
        const char* pszBefore;
        const char* pszAfter;
    } aKeep[] = {
        {"[Bin]\nDefault=1\n", "[Bin]\n5a\nDefault=1\n"},
        {"[Bin]\n01 02\nabc=1\n[Next]\n", "[Bin]\n5a\nabc=1\n[Next]\n"},
        {"[Bin]\n01 02\r\n0a\tbc\r\nface=7", "[Bin]\n5a\nface=7"},
        {"[Bin]\n01 02", "[Bin]\n5a\n"},
    };
    for (const auto& c : aKeep) {
        SCOPED_TRACE(c.pszBefore);
        Write(c.pszBefore);
        ASSERT_TRUE(prof.BinarySectSet("Bin", &one, 1));
        EXPECT_EQ(Read(), c.pszAfter);
        EXPECT_EQ(prof.BinarySectGet("Bin", got, sizeof(got)), 1);
        EXPECT_EQ(got[0], one);
    }
}

TEST_F(ProfileTest, BinaryLinesEndAtCrLfOrBoth)
{
    CProfile prof(m_path.c_str());
    for (const char* pszEnd : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(pszEnd)));
        const std::string sEnd = pszEnd;
        Write("[Romstride]" + sEnd + "0a 0b" + sEnd + "ExtDir=/x" + sEnd);
        UCHAR got[8] = {0};
        ASSERT_EQ(prof.BinarySectGet("Romstride", got, sizeof(got)), 2);
        EXPECT_EQ(got[0], 0x0A);
        EXPECT_EQ(got[1], 0x0B);
        // The old hex line is replaced, the entry behind it stays.
        UCHAR one = 0x5A;
        ASSERT_TRUE(prof.BinarySectSet("Romstride", &one, 1));
        EXPECT_EQ(Read(), "[Romstride]" + sEnd + "5a\nExtDir=/x" + sEnd);
        EXPECT_EQ(prof.BinarySectGet("Romstride", got, sizeof(got)), 1);
        EXPECT_EQ(GetString(prof, "Romstride", "ExtDir"), "/x");
    }
}

TEST_F(ProfileTest, BinarySectionBesideEntriesReadsBackAsWritten)
{
    // The entries' letters ("De" of "Default") are no bytes of the section.
    Write("[Romstride]\nDefault=1\nExtDir=/x\n");
    CProfile prof(m_path.c_str());
    std::vector<UCHAR> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<UCHAR>(i * 7 + 3);
    ASSERT_TRUE(prof.BinarySectSet("Romstride", data.data(), static_cast<int>(data.size())));
    std::vector<UCHAR> back(1024);
    ASSERT_EQ(prof.BinarySectGet("Romstride", back.data(), static_cast<int>(back.size())), 300);
    EXPECT_EQ(0, memcmp(back.data(), data.data(), data.size()));
    EXPECT_EQ(prof.BinarySectGet("Romstride", nullptr, 0), 300);
    CString cs;
    prof.StringGet("Romstride", "ExtDir", "", cs);
    EXPECT_STREQ(cs, "/x");
}
