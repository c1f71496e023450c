/*
 * Exercises file, path and text helpers in three ways: tables of inputs with expected results,
 * random patterns judged against a slow reference matcher, and real entries in a temporary folder.
 * The fixture makes one folder per test, and P() turns a short name into a path below it. Checks
 * on missing rights run in a child under uid 65534 that reports through its exit code, where 0
 * mostly means that the expected answer came back. The working folder, the umask and environment
 * variables belong to the whole process, so tests that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MscFile.h"
#include "ZqTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The matching rules read literally, with their exponential backtracking.
bool RefClassHit(const char* b, const char* e, unsigned char tc, bool ic)
{
    // With ic set, both the class characters and the text character are folded to lower case, so
    // [A-C] covers 'b' because 'a' <= 'b' <= 'c'.
    auto low = [ic](unsigned char c) { return ic ? static_cast<unsigned char>(tolower(c)) : c; };
    tc = low(tc);
    bool first = true;
    while (b < e) {
        // A backslash takes the next character literally, so in [\]] the class holds just ']'. The
        // unsigned type keeps bytes above 0x7F ordered after ASCII in the range test.
        bool esc = *b == '\\' && b + 1 < e;
        unsigned char c = static_cast<unsigned char>(esc ? b[1] : b[0]);
        b += esc ? 2 : 1;
        // An unescaped '-' in first place is an ordinary character and cannot start a range.
        bool leadingDash = first && c == '-' && !esc;
        first = false;
        // A '-' makes a range only if something follows it inside the class. In [a-] the dash is
        // the last character, so 'a' and then '-' are taken as two single characters.
        if (!leadingDash && b + 1 < e && *b == '-') {
            bool esc2 = b[1] == '\\' && b + 2 < e;
            unsigned char hi = static_cast<unsigned char>(esc2 ? b[2] : b[1]);
            b += esc2 ? 3 : 2;
            if (low(c) <= tc && tc <= low(hi))
                return true;
        } else if (low(c) == tc) {
            return true;
        }
    }
    return false;
}

// Returns 1 for a match, 0 for a mismatch, and 2 when a '*' has used up the text without the rest
// of the pattern fitting. The 2 lets outer stars stop early.
int RefMatch(const char* p, const char* t, bool ic)
{
    auto eq = [ic](char a, char b) {
        return ic ? tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b)) : a == b;
    };
    for (;;) {
        switch (*p) {
        case '\0':
            return *t ? 0 : 1;
        case '*':
            // A '*' at the end takes whatever is left, also nothing, so "a*" matches "a".
            if (!p[1])
                return 1;
            // The rest of the pattern is tried at each remaining character but not at the end of
            // the text. That is why "a**" on "a" gives 2: the second star finds no character left
            // to start from. Both 1 and 2 end the loop, since an outer star could only offer a
            // still shorter text.
            for (; *t; ++t)
                if (int r = RefMatch(p + 1, t, ic))
                    return r;
            return 2;
        case '?':
            if (!*t)
                return 0;
            ++p, ++t;
            break;
        case '[': {
            // The first unescaped ']' closes the class, even right after the opening. So "[]"
            // holds nothing and matches no character, while "[!]" matches any one character.
            const char* b = p + 1;
            bool neg = *b == '!' || *b == '^';
            if (neg)
                ++b;
            const char* e = b;
            // Stepping over an escape as a pair keeps an escaped ']' from closing the class.
            while (*e && *e != ']')
                e += (*e == '\\' && e[1]) ? 2 : 1;
            // An unclosed class and an exhausted text are both plain mismatches, giving 0 and not
            // 2.
            if (!*e || !*t)
                return 0;
            // Hit and negation must differ for a match: a hit in a normal class, or no hit in a
            // negated one.
            if (RefClassHit(b, e, static_cast<unsigned char>(*t), ic) == neg)
                return 0;
            p = e + 1, ++t;
            break;
        }
        case '\\':
            // A lone backslash at the end accepts the remaining text, so "ab\" matches "abcdef".
            if (!p[1])
                return 1;
            ++p;
            if (!eq(*p, *t))
                return 0;
            ++p, ++t;
            break;
        default:
            // The pattern character is not NUL here, so the end of the text compares as unequal
            // and the pointer cannot run past it.
            if (!eq(*p, *t))
                return 0;
            ++p, ++t;
        }
    }
}

// Fixture that gives each test its own folder. m_dir repeats the path of m_tmp as a string for
// calls that want a C string.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test works on an
        // empty m_dir.
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
    }
    void TearDown() override
    {
        // Tests may have changed the mode of the folder, so the owner gets full access back while
        // m_tmp still exists. The error code overload reports a failure without throwing.
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, ec);
    }
    std::string P(const std::string& name) const { return m_tmp / name; }
    void Write(const std::string& name, const std::string& content = "x") const { zqtest::WriteFile(P(name), content); }
    static std::string Read(const std::string& path) { return zqtest::FileText(path); }

    zqtest::TempDir m_tmp{"zq_file_test"};
    std::string m_dir;
};

// Runs fn in a child that has dropped to uid/gid 65534; its result is the exit code.
int AsNobody(const std::function<int()>& fn) { return zqtest::InChild(fn, 65534); }

// Folder listings come in no fixed order, so results are sorted before comparing. The order is by
// byte value, which puts "B.BUP" before "a.bup".
std::vector<std::string> Sorted(const std::vector<CString>& v)
{
    std::vector<std::string> out;
    for (const auto& s : v)
        out.emplace_back(static_cast<const char*>(s));
    std::sort(out.begin(), out.end());
    return out;
}

// Asks the system tool for the resolved path as an independent reference. It prints nothing for a
// path it cannot resolve, such as a link loop, so the expected value is then the empty string.
std::string ReadlinkF(const std::string& path)
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::string out = zqtest::ProgramExec({"/usr/bin/readlink", "-f", "--", path}, o).sOutput;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace

TEST(RegularMatch, Table)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool ic;
        int result;
    } cases[] = {
        {"*.bup", "X.BUP", true, 1},
        {"*.bup", "X.BUP", false, 2},
        {"ovk????.so", "ovk1000.so", false, 1},
        {"ovk????.so", "ovk100.so", false, 0},
        {"[!a]*", "abc", false, 0},
        {"[!a]*", "bbc", false, 1},
        {"[^a]*", "xbc", false, 1},
        {"[a-c]x", "bx", false, 1},
        {"[a-c]x", "dx", false, 0},
        {"[A-C]x", "bx", true, 1},
        {"[-a]", "-", false, 1},
        {"[a-]", "-", false, 1},
        {"[\\]]", "]", false, 1},
        {"[ab", "a", false, 0},     // unclosed class never matches
        {"a[!b]", "a", false, 0},   // a class needs a character
        {"a\\*", "a*", false, 1},
        {"a\\*", "ab", false, 0},
        {"ab\\", "abcdef", false, 1},  // '\' at the end matches the rest
        {"*", "", false, 1},
        {"", "", false, 1},
        {"", "a", false, 0},
        {"a*", "a", false, 1},
        {"a**", "a", false, 2},
        {"*x", "", false, 2},
        {"*.*", "name.ext", false, 1},
        {"D*.omf", "d1.OMF", true, 1},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, 1},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MscRegularMatch(c.pattern, c.text, c.ic ? TRUE : FALSE), c.result)
            << "'" << c.pattern << "' '" << c.text << "' ic=" << c.ic;
        // Checking the reference against the same table ties it to known answers before the random
        // test relies on it.
        EXPECT_EQ(RefMatch(c.pattern, c.text, c.ic), c.result) << "reference: '" << c.pattern << "'";
    }
}

TEST(RegularMatch, SameAnswersAsBacktrackingOnRandomInput)
{
    // The fixed seed and the plain modulo give the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20250101);
    const char patChars[] = "ab*?[]!^-\\A";
    const char textChars[] = "abAB-]\\!";
    for (int i = 0; i < 40000; ++i) {
        std::string p, t;
        // Patterns have 0 to 8 characters and texts 0 to 10. The reference backtracks
        // exponentially, so longer input could make it very slow.
        size_t np = rng() % 9, nt = rng() % 11;
        // The size less one leaves out the terminating NUL, which would otherwise cut the strings
        // short.
        for (size_t k = 0; k < np; ++k)
            p += patChars[rng() % (sizeof(patChars) - 1)];
        for (size_t k = 0; k < nt; ++k)
            t += textChars[rng() % (sizeof(textChars) - 1)];
        bool ic = rng() & 1;
        // The exact values are compared, so a 0 in place of a 2 also counts as a difference.
        ASSERT_EQ(MscRegularMatch(p.c_str(), t.c_str(), ic), RefMatch(p.c_str(), t.c_str(), ic))
            << "'" << p << "' '" << t << "' ic=" << ic;
    }
}

// Only the tested function runs here, as the reference would take far too long on 20000
// characters. The texts without a 'b' are the worst case, because naive backtracking tries each
// split among the stars before giving up.
TEST(RegularMatch, ManyStarsOnLongTextsFinish)
{
    std::string text(20000, 'a');
    EXPECT_EQ(MscRegularMatch("*a*a*a*a*a*a*a*a*b", text.c_str(), FALSE), 2);
    EXPECT_EQ(MscRegularMatch("*a*?*a*[a]*a*a*b", (text + "b").c_str(), FALSE), 1);
    std::string longPattern;
    for (int i = 0; i < 200; ++i)
        longPattern += "*a";
    EXPECT_EQ(MscRegularMatch((longPattern + "*b").c_str(), text.c_str(), FALSE), 2);
}

TEST(PathSplit, Table)
{
    // The last dot of the last path component starts the extension: "b.tar.gz" gives "b.tar" and
    // ".gz", while the dot in "/opt/a.b/file" belongs to the folder. ".hidden" is all extension
    // with an empty name.
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
        const char* nameWithExt;
    } cases[] = {
        {"/opt/a/file.txt", "/opt/a/", "file", ".txt", "file.txt"},
        {"file", "", "file", "", "file"},
        {"/opt/a.b/file", "/opt/a.b/", "file", "", "file"},
        {"a/b.tar.gz", "a/", "b.tar", ".gz", "b.tar.gz"},
        {"dir/", "dir/", "", "", ""},
        {".hidden", "", "", ".hidden", ".hidden"},
        {"/name.ext", "/", "name", ".ext", "name.ext"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Starting from "?" shows that an empty part is really written as an empty string and not
        // just left alone.
        char folder[64] = "?", name[64] = "?", ext[64] = "?";
        MscPathSplit(c.path, folder, name, ext);
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        // Without a buffer for the extension, the extension stays on the name, so this yields
        // "file.txt" and not "file".
        MscPathSplit(c.path, nullptr, name, nullptr);
        EXPECT_STREQ(name, c.nameWithExt) << c.path;

        CString csFolder("?"), csName("?"), csExt("?");
        MscPathSplit(c.path, &csFolder, &csName, &csExt);
        EXPECT_STREQ(csFolder, c.folder) << c.path;
        EXPECT_STREQ(csName, c.name) << c.path;
        EXPECT_STREQ(csExt, c.ext) << c.path;
        MscPathSplit(c.path, nullptr, &csName, nullptr);
        EXPECT_STREQ(csName, c.nameWithExt) << c.path;
    }
}

TEST(PathSplit, SplitPathAndMakePath)
{
    CString drive("?"), dir, fname, ext;
    // Unlike MscPathSplit, this split returns the folder without its trailing slash, and "." when
    // the path has none.
    MscSplitPath("/path/to/BIOS.UPD", &drive, &dir, &fname, &ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, "/path/to");
    EXPECT_STREQ(fname, "BIOS");
    EXPECT_STREQ(ext, ".UPD");
    // A path without a dot leaves the caller's extension as it was, so a reused variable keeps its
    // old value.
    ext = "keep";
    MscSplitPath("noext", nullptr, &dir, &fname, &ext);
    EXPECT_STREQ(dir, ".");
    EXPECT_STREQ(fname, "noext");
    EXPECT_STREQ(ext, "keep");
    // The path has 3 + 400 + 2 characters. Cut to 259 it loses ".y", and after "/a/" 256
    // characters remain for the name.
    std::string longPath = "/a/" + std::string(400, 'x') + ".y";
    MscSplitPath(longPath.c_str(), nullptr, &dir, &fname, nullptr);
    EXPECT_STREQ(dir, "/a");
    EXPECT_EQ(fname.GetLength(), 259 - 3);  // cut to the 260-byte buffer

    // Parts are appended to what the string already holds, so "keep" and "sub" give "keep/sub".
    // One slash separates the parts, whether or not they bring their own, and a dot is put before
    // "UPD". An extension with nothing before it gets no dot.
    struct Case {
        const char* start;
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
        const char* result;
    } cases[] = {
        {"", nullptr, "/path/to/", "BIOS", "UPD", "/path/to/BIOS.UPD"},
        {"", "base/", "sub", "f", ".e", "base/sub/f.e"},
        {"keep", nullptr, "sub", nullptr, nullptr, "keep/sub"},
        {"", nullptr, "/", "file", nullptr, "/file"},
        {"", nullptr, "a", "/b", nullptr, "a/b"},
        {"", nullptr, nullptr, nullptr, "x", "x"},
    };
    for (const auto& c : cases) {
        CString path(c.start);
        MscMakePath(path, c.drive, c.dir, c.fname, c.ext);
        EXPECT_STREQ(path, c.result);
    }
}

TEST(PathSplit, PathMake)
{
    // An empty extension is not the same as a null one: "" still adds the dot and gives "x.", null
    // adds nothing.
    struct Case {
        const char* folder;
        const char* name;
        const char* ext;
        const char* result;
    } cases[] = {
        {"/opt/", "x", "txt", "/opt/x.txt"},
        {nullptr, "x", ".txt", "x.txt"},
        {"/opt", "x", nullptr, "/opt/x"},
        {"", "x", "", "x."},
        {"/opt", nullptr, "e", "/opt/.e"},
    };
    for (const auto& c : cases) {
        char buf[64];
        MscPathMake(buf, c.folder, c.name, c.ext);
        EXPECT_STREQ(buf, c.result);
        CString cs;
        MscPathMake(cs, c.folder, c.name, c.ext);
        EXPECT_STREQ(cs, c.result);
    }
    CString cs;
    // The full result would be 2003 characters long, but the CString form also stops at 1023.
    std::string longName(2000, 'n');
    MscPathMake(cs, "/f", longName.c_str(), nullptr);
    EXPECT_EQ(cs.GetLength(), 1023);
}

TEST(PathSplit, ExpandRelPathWithBase)
{
    // The work is done on the text alone. One leading "../" removes the last part of the base, so
    // "../../x" on "/a/b/c" becomes "/a/b/../x" with the second step left in. An empty base has
    // nothing to remove: the call fails and the path stays unchanged.
    struct Case {
        const char* path;
        const char* base;
        bool ok;
        const char* result;
    } cases[] = {
        {"/abs/x", "/a/b/c", true, "/abs/x"},
        {"../x", "/a/b/c", true, "/a/b/x"},
        {"../../x", "/a/b/c", true, "/a/b/../x"},
        {"../x", "", false, "../x"},
        {"../x", "nobase", true, "/x"},
        {"./x", "/a/b", true, "/a/b/x"},
        {"x/y", "/a", true, "/a/x/y"},
    };
    for (const auto& c : cases) {
        CString path(c.path);
        EXPECT_EQ(MscExpandRelPath(path, c.base), c.ok) << c.path;
        EXPECT_STREQ(path, c.result) << c.path << " base " << c.base;
    }
}

TEST(PathSplit, ExpandEnvir)
{
    setenv("ZQ_TEST_HOME", "/root", 1);
    unsetenv("ZQ_TEST_UNSET");
    char buf[256];
    MscExpandEnvir("$ZQ_TEST_HOME/x", buf);
    EXPECT_STREQ(buf, "/root/x");
    // An unset variable expands to nothing and its slashes stay, which gives "a//b/". The value
    // "/root" brings its own slash, hence the second double slash.
    MscExpandEnvir("a/$ZQ_TEST_UNSET/b/$ZQ_TEST_HOME", buf);
    EXPECT_STREQ(buf, "a//b//root");
    MscExpandEnvir("plain", buf);
    EXPECT_STREQ(buf, "plain");
    unsetenv("ZQ_TEST_HOME");
}

TEST_F(TempDir, ExpandRelPathAgreesWithReadlink)
{
    fs::create_directories(P("real/sub"));
    Write("real/sub/file");
    fs::create_symlink(P("real"), P("toreal"));
    fs::create_symlink("sub/file", P("real/rel"));
    // A relative link is resolved from the folder that holds it, so this one leads to
    // real/real/sub. That folder does not exist, and "real/sub/up/file" is therefore one of the
    // unresolvable cases.
    fs::create_symlink("../real/sub", P("real/sub/up"));
    fs::create_symlink(P("missing/x"), P("dangling"));
    fs::create_symlink("loop2", P("loop1"));
    fs::create_symlink("loop1", P("loop2"));
    const char* cases[] = {
        "toreal/sub/file", "toreal/rel",  "real/sub/up/file", "real/./sub/../sub/file",
        "real/newfile",    "dangling",    "missing/x",        "real/sub/file/x",
        "loop1",           "toreal/",     "",
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The cases are relative paths, so both the function and the tool have to start from the test
    // folder.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    for (const char* c : cases) {
        CString path(c);
        EXPECT_TRUE(MscExpandRelPath(path));
        EXPECT_EQ(std::string(path), ReadlinkF(c)) << "'" << c << "'";
    }
    CString abs(P("toreal/sub/../sub/file").c_str());
    MscExpandRelPath(abs);
    EXPECT_EQ(std::string(abs), ReadlinkF(P("real/sub/file")));
    // The working folder is shared by the whole process, so later tests need it restored.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TempDir, ExistenceAndSize)
{
    Write("file", "hello");
    fs::create_directory(P("dir"));
    fs::create_symlink(P("nowhere"), P("dangling"));
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);

    // Existence is judged on the entry itself, without following links: a dangling link and a FIFO
    // count as files, a folder does not.
    EXPECT_TRUE(MscFileExists(P("file").c_str()));
    EXPECT_TRUE(MscFileExists(P("dangling").c_str()));
    EXPECT_TRUE(MscFileExists(P("fifo").c_str()));
    EXPECT_FALSE(MscFileExists(P("dir").c_str()));
    EXPECT_FALSE(MscFileExists(P("none").c_str()));

    EXPECT_EQ(MscFileSize(P("file").c_str()), 5);
    // The size of a link is the length of its target text, as lstat reports it.
    EXPECT_EQ(MscFileSize(P("dangling").c_str()), static_cast<int32_t>(P("nowhere").size()));
    EXPECT_EQ(MscFileSize(P("fifo").c_str()), 0);
    EXPECT_EQ(MscFileSize(P("none").c_str()), 0);

    FILE* fp = fopen(P("file").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The position is moved off the start to show that measuring an open file puts it back where
    // it was.
    fseek(fp, 2, SEEK_SET);
    EXPECT_EQ(MscFileSize(fp), 5);
    EXPECT_EQ(ftell(fp), 2);
    fclose(fp);

    ULONG size = 0;
    CTime when;
    ASSERT_EQ(MscFileInfoGet(P("file").c_str(), size, when), 1);
    struct stat st;
    ASSERT_EQ(lstat(P("file").c_str(), &st), 0);
    EXPECT_EQ(size, 5u);
    // The time reported is the status change time, not the time of the last write.
    EXPECT_EQ(when.GetTime(), st.st_ctime);
    EXPECT_EQ(MscFileInfoGet(P("none").c_str(), size, when), 0);

    // Eight bytes hold seven characters and the terminator, so the target is cut and the returned
    // count is 7.
    char target[8];
    EXPECT_EQ(MscSymLinkRead(P("dangling").c_str(), target, sizeof(target)), 7);
    EXPECT_EQ(std::string(target), P("nowhere").substr(0, 7));
    // An entry that is not a link gives 0 and leaves the caller's string alone.
    CString csTarget("unchanged");
    EXPECT_EQ(MscSymLinkRead(P("file").c_str(), csTarget), 0);
    EXPECT_STREQ(csTarget, "unchanged");
    EXPECT_EQ(MscSymLinkRead(P("dangling").c_str(), csTarget), static_cast<int>(P("nowhere").size()));
    EXPECT_EQ(std::string(csTarget), P("nowhere"));
}

TEST_F(TempDir, DirectoryExistsLeavesNoProbe)
{
    EXPECT_TRUE(MscDirectoryExists(m_dir.c_str(), FALSE));
    // TRUE also asks whether the folder can be written. The next check makes sure that this leaves
    // no entry behind.
    EXPECT_TRUE(MscDirectoryExists(m_dir.c_str(), TRUE));
    EXPECT_TRUE(fs::is_empty(m_dir));
    EXPECT_FALSE(MscDirectoryExists(P("none").c_str(), FALSE));

    fs::create_directory(P("ro"));
    // The parent is opened to others so that the child can reach "ro", and the write refusal comes
    // from "ro" itself.
    chmod(m_dir.c_str(), 0755);
    chmod(P("ro").c_str(), 0555);
    std::string ro = P("ro");
    EXPECT_EQ(AsNobody([&] {
                  return MscDirectoryExists(ro.c_str(), FALSE) && !MscDirectoryExists(ro.c_str(), TRUE) ? 0 : 1;
              }),
              0);
}

TEST_F(TempDir, FindDirEntries)
{
    Write("a.bup");
    Write("B.BUP");
    Write("c.txt");
    fs::create_directory(P("d.bup"));
    fs::create_directory(P("sub"));
    fs::create_symlink(P("a.bup"), P("link.bup"));
    fs::create_symlink(P("sub"), P("linkdir"));

    std::vector<CString> list;
    // Neither the folder "d.bup" nor the link "link.bup" counts as a file, although both names fit
    // the pattern.
    MscFindFileList(P("*.bup").c_str(), list, FALSE);
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"a.bup"}));
    list.clear();
    MscFindFileList(P("*.bup").c_str(), list, TRUE);
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"B.BUP", "a.bup"}));
    list.clear();
    MscFindDirList(P("*").c_str(), list, FALSE);
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"d.bup", "sub"}));

    // Appends; excluded types are left out.
    MscFindDirEntries(P("*").c_str(), list, MSC_FTYPE_REGULAR, MSC_FTYPE_REGULAR, FALSE);
    // The list still holds the two folders. Asking for regular files while also excluding them
    // adds nothing, so the count stays at 2.
    EXPECT_EQ(list.size(), 2u);
    MscFindDirEntries(P("*").c_str(), list, S_IFLNK, 0, FALSE);
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"d.bup", "link.bup", "linkdir", "sub"}));

    list.clear();
    MscFindFileList(P("none/*").c_str(), list, FALSE);
    EXPECT_TRUE(list.empty());

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    // A pattern without a folder part searches the working folder.
    MscFindFileList("?.txt", list, FALSE);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"c.txt"}));

    CString proper;
    EXPECT_TRUE(MscGetPropperFileNameIgnoreCase(m_dir.c_str(), "b.bup", proper));
    EXPECT_STREQ(proper, "B.BUP");
    EXPECT_FALSE(MscGetPropperFileNameIgnoreCase(m_dir.c_str(), "x.bup", proper));
    // Without a match the function returns false but still hands back the name as it was asked
    // for.
    EXPECT_STREQ(proper, "x.bup");
    EXPECT_FALSE(MscGetPropperFileNameIgnoreCase(P("none").c_str(), "a.bup", proper));
}

TEST_F(TempDir, FileRemoveWild)
{
    Write("x1.tmp");
    Write("X2.TMP");
    Write("keep.txt");
    EXPECT_TRUE(MscFileRemoveWild(P("x*.tmp").c_str(), TRUE));
    EXPECT_FALSE(fs::exists(P("x1.tmp")));
    EXPECT_FALSE(fs::exists(P("X2.TMP")));
    EXPECT_TRUE(fs::exists(P("keep.txt")));
    // Finding nothing to remove is a success as long as the folder exists. A missing folder or a
    // pattern without a folder part is a failure.
    EXPECT_TRUE(MscFileRemoveWild(P("none*").c_str(), FALSE));
    EXPECT_FALSE(MscFileRemoveWild("*.txt", FALSE));  // no folder part
    EXPECT_FALSE(MscFileRemoveWild(P("missing/*").c_str(), FALSE));

    fs::create_directories(P("full/inner"));
    Write("full/inner/f");
    // "f*" matches the folder "full", which still has content, and the call reports failure.
    EXPECT_FALSE(MscFileRemoveWild(P("f*").c_str(), FALSE));
}

TEST_F(TempDir, FileReplaceIsAtomicAndOnlyForRegularFiles)
{
    const char head[] = "new ", tail[] = "text";
    // The pieces are written one after the other, each with its own length, so no terminator ends
    // up in the file.
    ASSERT_TRUE(MscFileReplace(P("fresh").c_str(), {{head, 4}, {tail, 4}}));
    EXPECT_EQ(Read(P("fresh")), "new text");

    Write("kept", "old");
    chmod(P("kept").c_str(), 0640);
    ASSERT_EQ(symlink(P("kept").c_str(), P("link").c_str()), 0);
    ASSERT_TRUE(MscFileReplace(P("link").c_str(), {{head, 3}}));
    struct stat st;
    ASSERT_EQ(lstat(P("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays, its target is rewritten";
    // The rewritten target keeps its mode of 0640.
    ASSERT_EQ(stat(P("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(P("kept")), "new");

    // A FIFO or device is never swapped for a plain file.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(MscFileReplace(P("fifo").c_str(), {{head, 3}}));
    ASSERT_EQ(lstat(P("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(MscFileReplace("/dev/null", {{head, 3}}));

    // A folder the writer may not change: the old file stays whole.
    fs::create_directory(P("ro"));
    Write("ro/file", "precious");
    // The file itself is writable for the child, so the refusal can only come from the folder,
    // where no new entry may be made.
    chmod(P("ro/file").c_str(), 0666);
    chmod(m_dir.c_str(), 0755);
    chmod(P("ro").c_str(), 0555);
    EXPECT_EQ(AsNobody([&] { return MscFileReplace(P("ro/file").c_str(), {{head, 3}}) ? 1 : 0; }), 0);
    EXPECT_EQ(Read(P("ro/file")), "precious");
    // One entry means that the failed attempt left no temporary file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(P("ro")), fs::directory_iterator()), 1);
}

TEST_F(TempDir, FileCopy)
{
    std::string content;
    // Steps of 7 run through all 256 byte values, zero included, so a copy that stops at a NUL or
    // alters bytes would show.
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7);
    Write("src", content);
    EXPECT_TRUE(MscFileCopy(P("src").c_str(), P("dst").c_str(), TRUE));
    EXPECT_EQ(Read(P("dst")), content);
    // With TRUE an existing target makes the copy fail; with FALSE it is overwritten.
    EXPECT_FALSE(MscFileCopy(P("src").c_str(), P("dst").c_str(), TRUE));
    // The new source is shorter than the old target, so leftover bytes would show if the target
    // were not truncated.
    Write("src", "short");
    EXPECT_TRUE(MscFileCopy(P("src").c_str(), P("dst").c_str(), FALSE));
    EXPECT_EQ(Read(P("dst")), "short");
    EXPECT_FALSE(MscFileCopy(P("none").c_str(), P("dst2").c_str(), FALSE));
    // A source that cannot be opened must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(P("dst2")));
    EXPECT_FALSE(MscFileCopy(P("src").c_str(), P("nodir/dst").c_str(), FALSE));
    // A folder as source cannot be read.
    fs::create_directory(P("dir"));
    EXPECT_FALSE(MscFileCopy(P("dir").c_str(), P("dst3").c_str(), FALSE));
    // A full device is a write fault.
    EXPECT_FALSE(MscFileCopy(P("src").c_str(), "/dev/full", FALSE));
}

TEST_F(TempDir, TreeRemove)
{
    fs::create_directories(P("tree/a/b/c"));
    Write("tree/a/f1");
    Write("tree/a/b/c/f2");
    fs::create_directories(P("outside"));
    Write("outside/precious");
    // The link inside the tree leads to a folder with content. Removal has to delete the link and
    // leave what it points to.
    fs::create_symlink(P("outside"), P("tree/a/linkdir"));
    fs::create_symlink(P("nowhere"), P("tree/dangling"));
    EXPECT_TRUE(MscTreeRemove(P("tree").c_str()));
    EXPECT_FALSE(fs::exists(P("tree")));
    EXPECT_TRUE(fs::exists(P("outside/precious")));

    // The walk never goes through a link, also not one given as the folder.
    fs::create_symlink(P("outside"), P("toplink"));
    EXPECT_FALSE(MscTreeRemove(P("toplink").c_str()));
    EXPECT_TRUE(fs::exists(P("outside/precious")));

    fs::create_directories(P("withfifo/sub"));
    ASSERT_EQ(mkfifo(P("withfifo/sub/fifo").c_str(), 0600), 0);
    // A FIFO is not removed: the call fails and the entry stays in place.
    EXPECT_FALSE(MscTreeRemove(P("withfifo").c_str()));
    EXPECT_TRUE(fs::exists(P("withfifo/sub/fifo")));

    EXPECT_FALSE(MscTreeRemove(P("missing").c_str()));
    Write("plainfile");
    EXPECT_FALSE(MscTreeRemove(P("plainfile").c_str()));
    EXPECT_TRUE(fs::exists(P("plainfile")));
}

TEST_F(TempDir, TemporaryNameIsReservedAndSkipsFolders)
{
    // An existing folder or a planted link under the first candidates is never handed out.
    fs::create_directory(P("ovk1000000000"));
    Write("ovk1000000000/data");
    fs::create_symlink("/etc/passwd", P("ovk1000000001"));
    // The string is both input and output: it brings the prefix and receives the full path. A
    // six-digit counter is appended, and since 000000 and 000001 are taken, the result ends in
    // 000002.
    CString name("ovk1000");
    ASSERT_EQ(MscTemporaryNameMake(m_dir.c_str(), name), 1);
    EXPECT_EQ(std::string(name), P("ovk1000000002"));
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The name is reserved by an empty file that only its owner can open.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(fs::exists(P("ovk1000000000/data")));

    // The file made by the first call still exists, so the same prefix now leads to 000003.
    CString next("ovk1000");
    ASSERT_EQ(MscTemporaryNameMake(m_dir.c_str(), next), 1);
    EXPECT_EQ(std::string(next), P("ovk1000000003"));

    CString none("x");
    EXPECT_EQ(MscTemporaryNameMake(P("missing").c_str(), none), 0);
    EXPECT_STREQ(none, "x");
}

TEST_F(TempDir, TemporaryFolderIsPrivate)
{
    fs::create_directory(P("ReREzir2000000"));
    fs::create_symlink(P("elsewhere"), P("ReREzir2000001"));
    // With the umask cleared, the mode 0700 checked below must come from the function itself. The
    // old mask is restored before the first check that could end the test.
    mode_t old = umask(0);
    CString folder;
    bool ok = MscTemporaryFolderMake(m_dir.c_str(), "ReREzir2", folder);
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(folder), P("ReREzir2000002"));
    struct stat st;
    ASSERT_EQ(lstat(folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The planted link was skipped and not followed, so its target was not created.
    EXPECT_FALSE(fs::exists(P("elsewhere")));

    CString none("unchanged");
    EXPECT_FALSE(MscTemporaryFolderMake(P("missing").c_str(), "p", none));
    EXPECT_STREQ(none, "unchanged");

    // A folder the caller cannot write gives up at once.
    chmod(m_dir.c_str(), 0755);
    std::string dir = m_dir;
    EXPECT_EQ(AsNobody([&] {
                  CString f, n("t");
                  return !MscTemporaryFolderMake(dir.c_str(), "p", f) && !MscTemporaryNameMake(dir.c_str(), n) ? 0 : 1;
              }),
              0);
}

TEST_F(TempDir, TempDirGetOrder)
{
    const char* names[] = {"TEMP", "TMP", "TMPDIR"};
    // The flag tells an unset variable from an empty one, which the text alone could not do.
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* n : names) {
        const char* v = getenv(n);
        saved.emplace_back(v != nullptr, v ? v : "");
    }
    CString dir;
    // TEMP is empty and TMP names a missing folder, so both are passed over and TMPDIR supplies
    // the result.
    setenv("TEMP", "", 1);
    setenv("TMP", P("missing").c_str(), 1);
    setenv("TMPDIR", m_dir.c_str(), 1);
    EXPECT_EQ(MscTempDirGet(dir), 1);
    EXPECT_EQ(std::string(dir), m_dir);
    unsetenv("TEMP");
    unsetenv("TMP");
    unsetenv("TMPDIR");
    // With no variable left, one of the fixed system folders has to be returned.
    EXPECT_EQ(MscTempDirGet(dir), 1);
    EXPECT_TRUE(dir == "/usr/tmp" || dir == "/tmp" || dir == "/var/tmp");
    for (size_t i = 0; i < saved.size(); ++i) {
        // The variables that were not set before are already unset at this point, so only the
        // others need restoring.
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
    }
}

TEST(TextHelpers, VariableStringSet)
{
    char buf[10];
    memset(buf, '#', sizeof(buf));
    // The result is the offset after the terminator, ready for the next string: 3 characters and
    // the NUL from offset 0 give 4.
    EXPECT_EQ(MscVariableStringSet(buf, "abc", 0, 10), 4u);
    EXPECT_STREQ(buf, "abc");
    // From offset 8 only one character and the terminator fit, and the result is the full size of
    // 10.
    EXPECT_EQ(MscVariableStringSet(buf, "abc", 8, 10), 10u);
    EXPECT_EQ(buf[8], 'a');
    EXPECT_EQ(buf[9], '\0');
    memset(buf, '#', sizeof(buf));
    // An offset at or past the end writes nothing and returns the last valid index, 9, as the
    // untouched '#' fill shows.
    EXPECT_EQ(MscVariableStringSet(buf, "abc", 10, 10), 9u);
    EXPECT_EQ(MscVariableStringSet(buf, "abc", 50, 10), 9u);
    EXPECT_EQ(std::string(buf, 10), std::string(10, '#'));
    EXPECT_EQ(MscVariableStringSet(buf, "abc", 6, 10), 10u);
    EXPECT_STREQ(buf + 6, "abc");
}

TEST(TextHelpers, NumbersAndStrings)
{
    EXPECT_EQ(MscHexAscToInt("1aF"), 0x1AFu);
    EXPECT_EQ(MscHexAscToInt("ffz1"), 0xFFu);
    EXPECT_EQ(MscHexAscToInt("x1"), 0u);
    // Only the low 32 bits are kept, so the first of nine digits drops out. Conversion also stops
    // at the first character that is not a hex digit.
    EXPECT_EQ(MscHexAscToInt("123456789"), 0x23456789u);
    EXPECT_TRUE(MscIsHexDigit('F'));
    EXPECT_FALSE(MscIsHexDigit('g'));

    EXPECT_TRUE(MscIsNumeric("0123"));
    EXPECT_FALSE(MscIsNumeric(""));
    EXPECT_FALSE(MscIsNumeric("12a"));
    EXPECT_FALSE(MscIsNumeric("-1"));

    char text[] = "mixed Case 1\xe4";
    MscStrUpr(text);
    // Only ASCII letters change; the byte 0xE4 stays as it is.
    EXPECT_STREQ(text, "MIXED CASE 1\xe4");
    char trail[] = "abc///";
    StrTrimRight(trail, '/');
    EXPECT_STREQ(trail, "abc");
    char dst[4];
    // Three characters fit beside the terminator, so the copy is cut but still terminated.
    EXPECT_EQ(StrSaveCopy(dst, "abcdef", sizeof(dst)), dst);
    EXPECT_STREQ(dst, "abc");

    CString cs("same");
    EXPECT_TRUE(MscReplacePatterns(cs));
    EXPECT_STREQ(cs, "same");
}

TEST(TextHelpers, IsWithinRegion)
{
    unsigned char region[16];
    // An empty range right at the end, {16, 0}, counts as inside. The last case guards against
    // overflow: 8 + 0xFFFFFFFF in 32 bits would wrap to 7 and look valid.
    struct Case {
        int ofs;
        unsigned n;
        bool inside;
    } cases[] = {{0, 16, true}, {4, 12, true}, {4, 13, false}, {16, 0, true},
                 {-1, 1, false}, {15, 1, true}, {8, 0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        // Made from the address: a pointer before the array may not be formed by arithmetic.
        unsigned char* p = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(region) + c.ofs);
        EXPECT_EQ(IsWithinRegion(p, c.n, region, sizeof(region)), c.inside) << c.ofs << "+" << c.n;
        EXPECT_EQ(MscIsWithinRegion(p, c.n, region, sizeof(region)) != 0, c.inside);
    }
}

TEST(TextHelpers, DumpBuffer)
{
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(0x3E + i);
    // A zero and a DEL byte are placed in the data because both must appear as '.' in the text
    // column.
    data[1] = 0x00;
    data[17] = 0x7F;
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    MscDumpBuffer(fp, data, 20);
    rewind(fp);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        out.append(buf, n);
    fclose(fp);
    // The short second row is padded so that its text lines up with the first: 4 missing cells of
    // 3 characters in the left half, then the gap and 8 cells on the right, 12 + 25 = 37 spaces.
    EXPECT_EQ(out,
              "0x0000 3e 00 40 41 42 43 44 45  46 47 48 49 4a 4b 4c 4d >.@ABCDE FGHIJKLM\n"
              "0x0010 4e 7f 50 51 " + std::string(4 * 3 + 4 + 7 * 3, ' ') + "N.PQ\n");
}

TEST(SystemInfo, GroupsAndNodeName)
{
    // This holds only when the tests run with the root group. The child at the end, with its group
    // dropped, must get the opposite answer.
    EXPECT_TRUE(MscIsRootGroup());
    // The group name is looked up from the process itself, so the check does not depend on how a
    // system names its groups.
    struct group* gr = getgrgid(getgid());
    ASSERT_NE(gr, nullptr);
    EXPECT_TRUE(MscIsGroupId(gr->gr_name));
    EXPECT_FALSE(MscIsGroupId("no-such-group-zq"));
    CString node;
    ASSERT_EQ(MscNodeNameGet(node), 1);
    struct utsname un;
    uname(&un);
    EXPECT_STREQ(node, un.nodename);
    EXPECT_EQ(AsNobody([] { return MscIsRootGroup() ? 1 : 0; }), 0);
}
