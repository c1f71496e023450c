/*
 * Checks reading and writing of INI files at three levels: the profile-string functions, the
 * region replacement on an open file, and the IniProfile class. Each test that needs a file works
 * in its own temporary folder, and the write tests compare the whole file text, so line order,
 * comments and blank lines count too. Steps within the write, region and IniProfile tests build on
 * the file left by the steps before them, so inserting or moving one changes the expected texts
 * further down.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "IniProfile.h"
#include "JtxTestSupport.h"

namespace {

std::string Read(const char* section, const char* key, const char* def, uint32_t size, const std::string& file,
                 uint32_t* count = nullptr)
{
    // Filled with 'x' so that bytes the call does not write stay recognisable.
    std::vector<char> buffer(size + 4, 'x');
    uint32_t n = GetPrivateProfileString(section, key, def, buffer.data(), size, file.c_str());
    if (count)
        *count = n;
    // Returns size raw bytes, since a list contains NULs at which a C string would end.
    return std::string(buffer.data(), size);
}

TEST(GetPrivateProfileString, ValuesCommentsCaseAndDefaults)
{
    zqtest::TempDir dir("ini");
    std::string file = dir / "a.ini";
    // Covers blanks around key and value, a trailing comment, a value that is nothing but a
    // comment, a line without '=', and the same key in two sections.
    ASSERT_TRUE(zqtest::WriteFile(file, "; head\n"
                                        "[Sec]\n"
                                        "  Key = 1 ; note\n"
                                        "Empty=\n"
                                        "Only=; comment\n"
                                        "nokey line\n"
                                        "Long=abcdefgh\n"
                                        "[Other]\n"
                                        "Key=2\n"));
    // count leaves out the terminating NUL. An empty value is treated like a missing key, so
    // "Empty" yields "dflt" with count 4, and a null default stands for an empty string.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        uint32_t size;
        const char* value;
        uint32_t count;
    } cases[] = {
        {"Sec", "Key", "d", 32, "1", 1},
        {"Other", "Key", "d", 32, "2", 1},
        {"sec", "Key", "d", 32, "d", 1},  // names are case-sensitive
        {"Sec", "key", "d", 32, "d", 1},
        {"Sec", "Empty", "dflt", 32, "dflt", 4},
        {"Sec", "Only", "", 32, "", 0},
        {"Sec", "Missing", nullptr, 32, "", 0},
        {"Sec", "Long", "d", 5, "abcd", 4},  // cut to size - 1
        {"Sec", "Missing", "defaults", 4, "def", 3},
    };
    for (const Case& c : cases) {
        // Exactly c.size bytes long, with no spare room, so that a memory checker would notice a
        // write past the end.
        std::vector<char> buffer(c.size, 'x');
        uint32_t n = GetPrivateProfileString(c.section, c.key, c.def, buffer.data(), c.size, file.c_str());
        EXPECT_EQ(n, c.count) << c.section << "/" << c.key;
        EXPECT_STREQ(buffer.data(), c.value) << c.section << "/" << c.key;
    }
    char small[8] = "x";
    // A file that does not exist acts like a missing key: the default is copied and its length
    // returned.
    EXPECT_EQ(GetPrivateProfileString("Sec", "Key", "dd", small, sizeof small, (dir / "none.ini").c_str()), 2u);
    EXPECT_STREQ(small, "dd");
    // A null section asks for the list of section names; without a file there are none, and the
    // default does not count.
    EXPECT_EQ(GetPrivateProfileString(nullptr, "Key", "dd", small, sizeof small, (dir / "none.ini").c_str()), 0u);
    EXPECT_EQ(ProfileStringRead("Sec", "Key", "", nullptr, 8, file.c_str()), 0u);
    strcpy(small, "keep");
    EXPECT_EQ(ProfileStringRead("Sec", "Key", "", small, sizeof small, nullptr), 0u);
    // Without a path the buffer is not even emptied.
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(ProfileStringRead("Sec", "Key", "", small, sizeof small, file.c_str()), 1u);
}

TEST(GetPrivateProfileString, ListsStopAtSizeMinusTwo)
{
    zqtest::TempDir dir("ini");
    std::string ab = dir / "ab.ini", longName = dir / "long.ini";
    // "[broken" has no closing bracket, so it must not appear among the sections, nor as a key of
    // [B].
    ASSERT_TRUE(zqtest::WriteFile(ab, "[A]\nk1=1\nk2=2\n[B]\n[broken\n"));
    ASSERT_TRUE(zqtest::WriteFile(longName, "[ABCDEF]\n"));
    // The expected bytes are built with an explicit length, as the literals contain NULs. In a
    // buffer of 5, "A" and "B" fit with their NULs and the closing one, count 4. In a buffer of 4
    // only "A" fits, count 2, and the last byte keeps its 'x'. A lone name too long for 5 bytes is
    // cut to "ABC" and followed by two NULs.
    struct Case {
        const char* section;
        std::string file;
        uint32_t size;
        std::string bytes;
        uint32_t count;
    } cases[] = {
        {nullptr, ab, 5, std::string("A\0B\0\0", 5), 4},
        {nullptr, ab, 4, std::string("A\0\0x", 4), 2},
        {nullptr, longName, 5, std::string("ABC\0\0", 5), 3},
        {"A", ab, 16, std::string("k1\0k2\0\0", 7), 6},
        {"B", ab, 8, std::string("\0", 1), 0},
    };
    for (const Case& c : cases) {
        uint32_t n = 0;
        // The default "def" is passed for lists too, yet the empty section [B] must give a lone
        // NUL and count 0.
        std::string got = Read(c.section, nullptr, "def", c.size, c.file, &n);
        EXPECT_EQ(n, c.count) << c.size;
        EXPECT_EQ(got.substr(0, c.bytes.size()), c.bytes) << c.size;
    }
}

TEST(WritePrivateProfileString, AddReplaceDeleteInPlace)
{
    zqtest::TempDir dir("ini");
    std::string file = dir / "w.ini";
    EXPECT_TRUE(WritePrivateProfileString("S", "k", nullptr, file.c_str()));  // nothing to delete
    EXPECT_TRUE(WritePrivateProfileString("S", nullptr, nullptr, file.c_str()));
    // Deleting from a file that does not exist succeeds without creating it.
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    // Would reduce a new file to mode 0600, so the 0644 expected below shows that the mode does
    // not depend on the umask.
    umask(077);
    ASSERT_TRUE(WritePrivateProfileString("First", "a", "1", file.c_str()));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A new section brings an empty line before its header and another after it.
    EXPECT_EQ(zqtest::FileText(file), "\n[First]\n\na=1\n");

    // The steps up to the next comparison all work on this text; its last line deliberately lacks
    // a line feed.
    ASSERT_TRUE(zqtest::WriteFile(file, "[A]\nx=1\n; c\ny = 2\n[B]\nz=3\n[C]\nw=4"));
    EXPECT_TRUE(WritePrivateProfileString("A", "new", "n", file.c_str()));  // before the next header
    EXPECT_TRUE(WritePrivateProfileString("A", "y", "22", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("A", "x", nullptr, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("C", "v", "5", file.c_str()));  // last line had no line feed
    EXPECT_TRUE(WritePrivateProfileString("D", "u", "6", file.c_str()));
    // With the file present, deleting an unknown key or section fails, unlike the deletions from
    // the missing file above.
    EXPECT_FALSE(WritePrivateProfileString("B", "missing", nullptr, file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("Nope", nullptr, nullptr, file.c_str()));
    // Removing x leaves the comment in place, y is rewritten without its blanks, new goes in ahead
    // of [B], and w=4 gets its missing line feed before v=5 is added.
    EXPECT_EQ(zqtest::FileText(file), "[A]\n; c\ny=22\nnew=n\n[B]\nz=3\n[C]\nw=4\nv=5\n\n[D]\n\nu=6\n");
    // Replacing a section's first key adds no empty line.
    EXPECT_TRUE(WritePrivateProfileString("D", "u", "7", file.c_str()));
    EXPECT_NE(zqtest::FileText(file).find("[D]\n\nu=7\n"), std::string::npos);
    EXPECT_TRUE(WritePrivateProfileString("B", nullptr, nullptr, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("D", nullptr, nullptr, file.c_str()));
    // A section ends where the next header begins, so the empty line written ahead of [D] belongs
    // to [C] and survives the deletion of [D].
    EXPECT_EQ(zqtest::FileText(file), "[A]\n; c\ny=22\nnew=n\n[C]\nw=4\nv=5\n\n");
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", nullptr));
}

TEST(ProfileRegionReplace, KeepsTheTailAndCuts)
{
    zqtest::TempDir dir("ini");
    std::string file = dir / "r.ini";
    ASSERT_TRUE(zqtest::WriteFile(file, "0123456789"));
    FILE* f = fopen(file.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // Bytes 2 to 7 give way to a line feed, "k=v" and another line feed: "01\nk=v\n89". The tail
    // "89" moves to fit the new length.
    EXPECT_TRUE(ProfileRegionReplace(f, 2, 8, "k", "v", true));
    EXPECT_TRUE(ProfileRegionReplace(f, 0, 1, nullptr, "v", false));  // no key: only the cut
    // A start behind the end, and an end beyond the 8 bytes now in the file, are both refused and
    // change nothing.
    EXPECT_FALSE(ProfileRegionReplace(f, 5, 4, nullptr, nullptr, false));
    EXPECT_FALSE(ProfileRegionReplace(f, 0, 100, nullptr, nullptr, false));
    // Closed before the comparison so that buffered output has reached the file.
    fclose(f);
    EXPECT_EQ(zqtest::FileText(file), "1\nk=v\n89");
}

TEST(IniProfile, GettersListsSettersAndGrowth)
{
    zqtest::TempDir dir("ini");
    std::string file = dir / "p.ini";
    // Until a file is set, getters return their defaults and writes fail.
    IniProfile p;
    EXPECT_FALSE(p.IsUsable());
    EXPECT_STREQ(p.PathGet(), "");
    EXPECT_EQ(p.UIntGet("S", "n", 7), 7u);
    // With true the file has to exist already; with false, as two lines below, a missing one is
    // accepted.
    EXPECT_FALSE(p.FileSet(file.c_str(), true));
    EXPECT_FALSE(p.StringWrite("S", "k", "v"));
    ASSERT_TRUE(p.FileSet(file.c_str(), false));
    EXPECT_STREQ(p.PathGet(), file.c_str());
    // "big=" and 1019 characters make exactly 1023.
    std::string big(1019, 'b');  // the longest value of one 1023-character line piece
    ASSERT_TRUE(p.UIntWrite("S", "hex", 0x20));
    // Replaces the file behind the object's back. Reading 31 rather than the 32 just written shows
    // that values come from the file, not from a stored copy.
    ASSERT_TRUE(zqtest::WriteFile(file, "[S]\nhex=0x1F\noct=010\nneg=x\nbig=" + big + "\n[T]\n[U]\n"));
    EXPECT_EQ(p.UIntGet("S", "hex", 1), 31u);
    // Numbers follow the C prefixes: 0x1F is 31, and the leading zero makes 010 octal, so 8.
    EXPECT_EQ(p.UIntGet("S", "oct", 1), 8u);
    EXPECT_EQ(p.UIntGet("S", "none", 9), 9u);
    EXPECT_EQ(p.UIntGet(nullptr, "hex", 9), 9u);
    std::string out;
    EXPECT_TRUE(p.StringGet(out, "S", "big", "d"));
    EXPECT_EQ(out, big);
    // false reports the missing key, although out still receives the default.
    EXPECT_FALSE(p.StringGet(out, "S", "none", "d"));
    EXPECT_EQ(out, "d");
    EXPECT_EQ(std::string(p.StringPtrGet("S", "big", "d")), big);
    EXPECT_STREQ(p.StringPtrGet("S", "none", "d"), "d");
    EXPECT_STREQ(p.ListNext(), "");  // no walk yet
    // A null section starts a walk over the section names and returns the first; ListNext
    // continues it and keeps returning an empty string after the end.
    EXPECT_STREQ(p.ListGet(nullptr), "S");
    EXPECT_STREQ(p.ListNext(), "T");
    EXPECT_STREQ(p.ListNext(), "U");
    EXPECT_STREQ(p.ListNext(), "");
    EXPECT_STREQ(p.ListNext(), "");
    std::vector<std::string> names;
    IniProfile many;
    std::string manyFile = dir / "many.ini", text;
    for (int i = 0; i < 400; ++i)
        text += "[S" + std::to_string(1000 + i) + "]\n";  // 2400 bytes of list: the buffer grows twice
    ASSERT_TRUE(zqtest::WriteFile(manyFile, text));
    ASSERT_TRUE(many.FileSet(manyFile.c_str(), true));
    EXPECT_TRUE(many.SectionNamesGet(names));
    ASSERT_EQ(names.size(), 400u);
    EXPECT_EQ(names.back(), "S1399");
    names.clear();
    EXPECT_TRUE(p.KeyNamesGet(names, "S"));
    // Key names come in file order, not sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"hex", "oct", "neg", "big"}));
    names.clear();
    // An empty section gives false, so the result does not tell it from a missing one.
    EXPECT_FALSE(p.KeyNamesGet(names, "T"));
    EXPECT_TRUE(p.SectionNamesGet(names));
    EXPECT_EQ(names, (std::vector<std::string>{"S", "T", "U"}));

    EXPECT_TRUE(p.IntWrite("T", "i", -5));
    // Copies the keys of S into the existing, empty U. The deletions below then show that the two
    // are independent: U loses only "big" and keeps "hex" after S is gone.
    EXPECT_TRUE(p.SectionCopy("S", "U"));
    EXPECT_EQ(p.StringPtrGet("U", "big", ""), big);
    EXPECT_STREQ(p.StringPtrGet("T", "i", ""), "-5");
    EXPECT_TRUE(p.KeyDelete("U", "big"));
    EXPECT_TRUE(p.SectionDelete("S"));
    EXPECT_FALSE(p.Flush());
    names.clear();
    EXPECT_TRUE(p.SectionNamesGet(names));
    EXPECT_EQ(names, (std::vector<std::string>{"T", "U"}));
    EXPECT_STREQ(p.StringPtrGet("U", "hex", ""), "0x1F");
    EXPECT_STREQ(p.StringPtrGet("U", "big", "gone"), "gone");
    p.Invalidate();
    // The key is still in the file, so getting the default shows that the object no longer uses
    // it.
    EXPECT_STREQ(p.StringPtrGet("U", "hex", "off"), "off");
}

TEST(OwnedStringSet, ReplacesAndClears)
{
    char* field = nullptr;
    OwnedStringSet(&field, "one");
    EXPECT_STREQ(field, "one");
    OwnedStringSet(&field, "two");
    EXPECT_STREQ(field, "two");
    // Null clears the field rather than storing an empty string.
    OwnedStringSet(&field, nullptr);
    EXPECT_EQ(field, nullptr);
}

}  // namespace
