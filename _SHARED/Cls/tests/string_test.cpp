/*
 * Tests CString, whose copies share one buffer until one of them is written, and a set of
 * Windows-style types, string and file functions and error numbers used on a POSIX system. The
 * static_asserts check the types at compile time. The CString tests compare not only text but also
 * buffer addresses, through Chars(), because whether a buffer is shared, kept or copied is part of
 * the behaviour they fix. Several tests run over tables whose rows hold the input and the expected
 * outcome. The Portability tests call free functions and check their exact results at the limits.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include <unistd.h>

#include "CString.h"
#include "WinTypes.h"
#include "ZqTestSupport.h"

// On Windows the type has 32 bits. Here a flag such as 0x10000 would be lost when stored in a
// BOOL.
static_assert(sizeof(BOOL) == 2 && std::is_signed<BOOL>::value, "BOOL is signed 16-bit");
static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(UINT) == 4 && sizeof(UINT32) == 4, "32-bit");
static_assert(std::is_unsigned<DWORD>::value && std::is_unsigned<ULONG>::value, "unsigned 32-bit");
static_assert(sizeof(WORD) == 2 && sizeof(USHORT) == 2 && std::is_unsigned<WORD>::value, "unsigned 16-bit");
static_assert(sizeof(BYTE) == 1 && sizeof(UCHAR) == 1 && sizeof(UINT8) == 1 && std::is_unsigned<BYTE>::value,
              "unsigned 8-bit");
static_assert(std::is_same<PCSTR, const char*>::value && std::is_same<PTSTR, char*>::value, "8-bit strings");
// With room for just one pointer, the length and the allocated size have to be kept outside the
// object.
static_assert(sizeof(CString) == sizeof(char*), "one pointer member");

namespace {

// Gives the address of the characters, so that two strings can be checked for using the same
// buffer; EXPECT_STREQ compares the text instead.
const char* Chars(const CString& s)
{
    return static_cast<const char*>(s);
}

TEST(CStringSharing, CopiesShareUntilWritten)
{
    CString a("abcdef");
    CString b(a);
    CString c;
    c = a;
    EXPECT_EQ(Chars(a), Chars(b));
    EXPECT_EQ(Chars(a), Chars(c));

    b.SetAt(0, 'X');
    EXPECT_NE(Chars(a), Chars(b));
    EXPECT_STREQ("abcdef", a);
    EXPECT_STREQ("Xbcdef", b);
    EXPECT_STREQ("abcdef", c);

    c += "!";
    EXPECT_STREQ("abcdef", a);
    EXPECT_STREQ("abcdef!", c);
}

TEST(CStringSharing, EmptyStringIsTheSharedOne)
{
    CString a;
    CString b(a);
    CString c("");
    CString d(static_cast<const char*>(nullptr));
    CString e('x', 0);
    // A default string, a copy of it, "", a null pointer and a repeat count of 0 all have to end
    // at this one buffer, whose allocated length is 0.
    const char* empty = Chars(AfxGetEmptyString());
    for (const CString* s : {&a, &b, &c, &d, &e}) {
        EXPECT_EQ(empty, Chars(*s));
        EXPECT_EQ(0, s->GetAllocLength());
    }
    CString f("abc");
    f.Empty();
    EXPECT_EQ(empty, Chars(f));
}

TEST(CStringSharing, LockedBufferIsNeverShared)
{
    CString a("hello");
    // The owner may write through p while the buffer is locked, so copies taken now need buffers
    // of their own. After UnlockBuffer new copies share again.
    char* p = a.LockBuffer();
    CString copy(a);
    CString assigned;
    assigned = a;
    EXPECT_NE(p, Chars(copy));
    EXPECT_NE(p, Chars(assigned));

    p[0] = 'J';
    EXPECT_STREQ("Jello", a);
    EXPECT_STREQ("hello", copy);
    EXPECT_STREQ("hello", assigned);

    // Assigning into a locked string keeps its buffer when the text fits.
    a = "hi";
    EXPECT_EQ(p, Chars(a));
    EXPECT_STREQ("hi", p);

    a.UnlockBuffer();
    CString later(a);
    EXPECT_EQ(Chars(a), Chars(later));
}

TEST(CStringSharing, BufferHandedOutByGetBufferIsNotShared)
{
    CString a("hello");
    // Until ReleaseBuffer the caller may write through p, so copies must not share. Left(100)
    // covers the whole text and would otherwise return the same buffer; here it has to copy as
    // well. ReleaseBuffer without an argument takes the new length, 7, from the terminating zero.
    char* p = a.GetBuffer(10);
    CString copy(a);
    CString assigned;
    assigned = a;
    CString whole = a.Left(100);
    strcpy(p, "changed");
    EXPECT_STREQ("hello", copy);
    EXPECT_STREQ("hello", assigned);
    EXPECT_STREQ("hello", whole);
    a.ReleaseBuffer();
    EXPECT_STREQ("changed", a);
    EXPECT_EQ(7, a.GetLength());

    CString after(a);
    EXPECT_EQ(Chars(a), Chars(after));
}

TEST(CStringSharing, DestroyingCopiesOfLockedAndHandedOutBuffers)
{
    // Run under the sanitizers: every buffer is freed exactly once.
    CString* a = new CString("text");
    a->LockBuffer();
    CString b(*a);
    delete a;
    EXPECT_STREQ("text", b);

    CString* c = new CString("more");
    c->GetBuffer(20);
    CString d;
    d = *c;
    delete c;
    EXPECT_STREQ("more", d);
}

TEST(CStringBuffer, EmptyKeepsABufferOfLengthZero)
{
    CString s("abc");
    char* p = s.GetBuffer(100);
    s.ReleaseBuffer(0);
    // The length is 0 already, so Empty leaves the buffer of 100 characters in place. A string
    // that has text goes back to the shared empty buffer instead, as EmptyStringIsTheSharedOne
    // shows.
    s.Empty();
    EXPECT_EQ(p, Chars(s));
    EXPECT_EQ(100, s.GetAllocLength());
    EXPECT_EQ(0, s.GetLength());
}

TEST(CStringBuffer, GetBufferSetLengthAndFreeExtra)
{
    CString s("ab");
    char* p = s.GetBufferSetLength(5);
    EXPECT_EQ(5, s.GetLength());
    memcpy(p, "vwxyz", 5);
    // Shortens the text but not the allocation, which stays at 5 until FreeExtra reduces it to 3.
    s.ReleaseBuffer(3);
    EXPECT_STREQ("vwx", s);
    EXPECT_EQ(5, s.GetAllocLength());
    s.FreeExtra();
    EXPECT_EQ(3, s.GetAllocLength());
    EXPECT_STREQ("vwx", s);

    CString e;
    EXPECT_EQ(Chars(AfxGetEmptyString()), e.GetBuffer(0));
    e.ReleaseBuffer();
    EXPECT_TRUE(e.IsEmpty());
}

TEST(CStringBuffer, AppendingGrowsGeometrically)
{
    CString s;
    std::set<const char*> buffers;
    const char* last = nullptr;
    // Counts changes of the buffer address. Growing by a fixed 64 characters would take over 1500
    // reallocations for 100000 appends, so the limit of 64 asks for steps that grow with the
    // length.
    int moves = 0;
    for (int i = 0; i < 100000; ++i) {
        s += 'x';
        if (Chars(s) != last) {
            ++moves;
            last = Chars(s);
        }
    }
    EXPECT_EQ(100000, s.GetLength());
    EXPECT_LT(moves, 64);

    CString t("ab");
    // The source lies in the string's own buffer, which may be replaced while growing. "ab"
    // becomes "abab", then "bab" from offset 1 is added.
    t += t;
    t += Chars(t) + 1;
    EXPECT_STREQ("ababbab", t);
}

// b is used by Mid2 only. shares tells whether the result must use the buffer of the source, which
// is expected when it covers the whole text.
struct ExtractCase {
    const char* op;
    int a, b;
    const char* want;
    bool shares;
};

TEST(CStringExtract, LeftRightMid)
{
    const ExtractCase cases[] = {
        {"Mid2", 3, 100, "def", false}, {"Mid2", 10, 2, "", false},   {"Mid2", 0, 6, "abcdef", true},
        {"Mid2", -2, 2, "ab", false},   {"Mid2", 1, -1, "", false},   {"Mid2", 1, INT_MAX, "bcdef", false},
        {"Mid1", 4, 0, "ef", false},    {"Mid1", 0, 0, "abcdef", true}, {"Mid1", 7, 0, "", false},
        {"Left", -1, 0, "", false},     {"Left", 2, 0, "ab", false},  {"Left", 6, 0, "abcdef", true},
        {"Right", 10, 0, "abcdef", true}, {"Right", 2, 0, "ef", false}, {"Right", -3, 0, "", false},
    };
    CString s("abcdef");
    // A negative start counts as 0 without shortening the count, so Mid(-2, 2) gives "ab". With a
    // count of INT_MAX, a plain start + count would overflow an int, so the count has to be
    // limited another way.
    for (const ExtractCase& c : cases) {
        CString r;
        std::string op = c.op;
        if (op == "Mid2") r = s.Mid(c.a, c.b);
        if (op == "Mid1") r = s.Mid(c.a);
        if (op == "Left") r = s.Left(c.a);
        if (op == "Right") r = s.Right(c.a);
        EXPECT_STREQ(c.want, r) << op << "(" << c.a << ", " << c.b << ")";
        EXPECT_EQ(c.shares, Chars(r) == Chars(s)) << op << "(" << c.a << ", " << c.b << ")";
    }
    EXPECT_STREQ("abc", s.SpanIncluding("cba"));
    EXPECT_STREQ("abc", s.SpanExcluding("ed"));
}

TEST(CStringExtract, Tokenize)
{
    CString s(",a,,b");
    // pos moves past the delimiter that ended a token. In ",a,,b" the first token ends at 2, so
    // pos is 3; the last ends at 5, the length, and pos becomes 6. Only the next call finds
    // nothing and sets -1, which then stays.
    int pos = 0;
    EXPECT_STREQ("a", s.Tokenize(",", pos));
    EXPECT_EQ(3, pos);
    EXPECT_STREQ("b", s.Tokenize(",", pos));
    EXPECT_EQ(6, pos);
    EXPECT_STREQ("", s.Tokenize(",", pos));
    EXPECT_EQ(-1, pos);
    EXPECT_STREQ("", s.Tokenize(",", pos));
    EXPECT_EQ(-1, pos);

    CString t("key = value; x");
    pos = 0;
    EXPECT_STREQ("key", t.Tokenize(" =;", pos));
    EXPECT_STREQ("value", t.Tokenize(" =;", pos));
    EXPECT_STREQ("x", t.Tokenize(" =;", pos));
    EXPECT_STREQ("", t.Tokenize(" =;", pos));
    EXPECT_EQ(-1, pos);

    // Without delimiters the rest is returned and pos does not move, so a loop that waits for -1
    // would not end. A pos beyond the text becomes -1, but a negative one is left as it is.
    pos = 4;
    EXPECT_STREQ("= value; x", t.Tokenize("", pos));
    EXPECT_EQ(4, pos);
    pos = 99;
    EXPECT_STREQ("", t.Tokenize(nullptr, pos));
    EXPECT_EQ(-1, pos);
    pos = -5;
    EXPECT_STREQ("", t.Tokenize(",", pos));
    EXPECT_EQ(-5, pos);
}

TEST(CStringSearch, Find)
{
    CString s("abcabc");
    EXPECT_EQ(1, s.Find('b'));
    // The terminating zero is found at index 6, the length. An empty search text also matches
    // there, but a start of 7 is out of range.
    EXPECT_EQ(6, s.Find('\0'));
    EXPECT_EQ(-1, s.Find('z'));
    EXPECT_EQ(2, s.Find("ca"));
    EXPECT_EQ(4, s.Find("bc", 2));
    EXPECT_EQ(3, s.Find("", 3));
    EXPECT_EQ(6, s.Find("", 6));
    EXPECT_EQ(-1, s.Find("a", 7));
    EXPECT_EQ(4, s.ReverseFind('b'));
    EXPECT_EQ(2, s.FindOneOf("xc"));
    EXPECT_EQ(-1, s.FindOneOf("xyz"));
}

struct ReplaceCase {
    const char* text;
    const char* old;
    const char* repl;
    const char* want;
    int count;
};

TEST(CStringModify, ReplaceText)
{
    // Matches do not overlap and inserted text is not searched again: "aa" with "a" replaced by
    // "aa" ends as "aaaa" with a count of 2. A null or empty search text changes nothing; a null
    // replacement deletes the matches.
    const ReplaceCase cases[] = {
        {"aaaa", "aa", "a", "aa", 2},
        {"aaaa", "", "x", "aaaa", 0},
        {"aaaa", nullptr, "x", "aaaa", 0},
        {"abcabc", "b", "BBB", "aBBBcaBBBc", 2},
        {"abcabc", "abc", nullptr, "", 2},
        {"xyz", "q", "r", "xyz", 0},
        {"aa", "a", "aa", "aaaa", 2},
        {"abXab", "ab", "", "X", 2},
    };
    for (const ReplaceCase& c : cases) {
        CString s(c.text);
        CString shared(s);
        EXPECT_EQ(c.count, s.Replace(c.old, c.repl)) << c.text;
        EXPECT_STREQ(c.want, s) << c.text;
        EXPECT_EQ(static_cast<int>(strlen(c.want)), s.GetLength()) << c.text;
        EXPECT_STREQ(c.text, shared) << c.text;
        if (c.count == 0) {
            EXPECT_EQ(Chars(shared), Chars(s)) << "no copy taken for " << c.text;
        }
    }
}

TEST(CStringModify, ReplaceBehindEmbeddedNul)
{
    CString s;
    memcpy(s.GetBufferSetLength(7), "ab\0abab", 7);
    // The length is passed because a search for the end would stop at the zero at index 2. Replace
    // has to go on behind that zero: three matches, each growing by one character, turn 7 into 10.
    // Comparing 11 bytes includes the terminator.
    s.ReleaseBuffer(7);
    EXPECT_EQ(3, s.Replace("ab", "xyz"));
    ASSERT_EQ(10, s.GetLength());
    EXPECT_EQ(0, memcmp(Chars(s), "xyz\0xyzxyz", 11));

    EXPECT_EQ(3, s.Replace('z', 'Z'));
    EXPECT_EQ(0, memcmp(Chars(s), "xyZ\0xyZxyZ", 11));
    EXPECT_EQ(0, s.Replace('q', 'q'));
}

TEST(CStringModify, ReplaceWithOwnCharacters)
{
    CString s("abcabc");
    // Both arguments point into s itself, "bc" at offset 4 and the whole "abcabc", so they must
    // not be read from a buffer that is already changed or freed.
    EXPECT_EQ(2, s.Replace(Chars(s) + 4, Chars(s)));
    EXPECT_STREQ("aabcabcaabcabc", s);
}

// op picks the call: 'D' is Delete, 'c' inserts one character, which is carried in count, and 's'
// inserts a string. Delete returns the length before the removal, so cutting "abcdef" to "ab"
// gives 6, while Insert returns the new length.
struct EditCase {
    const char* text;
    char op;
    int index;
    int count;
    const char* insert;
    const char* want;
    int result;
};

TEST(CStringModify, DeleteAndInsert)
{
    const EditCase cases[] = {
        {"abcdef", 'D', 2, 100, nullptr, "ab", 6},
        {"abcdef", 'D', -1, 2, nullptr, "cdef", 6},
        {"abcdef", 'D', 6, 2, nullptr, "abcdef", 6},
        {"abcdef", 'D', 1, 0, nullptr, "abcdef", 6},
        {"abcdef", 'c', 99, 'x', nullptr, "abcdefx", 7},
        {"abcdef", 'c', -3, 'x', nullptr, "xabcdef", 7},
        {"", 'c', 0, 'x', nullptr, "x", 1},
        {"abcdef", 's', 3, 0, "123", "abc123def", 9},
        {"abcdef", 's', 3, 0, "", "abcdef", 6},
        {"abcdef", 's', 3, 0, nullptr, "abcdef", 6},
    };
    // Indexes outside the text are clamped: Delete at -1 starts at 0 and still removes two
    // characters, Insert at 99 appends and at -3 goes to the front.
    for (const EditCase& c : cases) {
        CString s(c.text);
        CString shared(s);
        int r = 0;
        if (c.op == 'D') r = s.Delete(c.index, c.count);
        if (c.op == 'c') r = s.Insert(c.index, static_cast<char>(c.count));
        if (c.op == 's') r = s.Insert(c.index, c.insert);
        EXPECT_STREQ(c.want, s) << c.op << " " << c.text << " " << c.index;
        EXPECT_EQ(c.result, r) << c.op << " " << c.text << " " << c.index;
        EXPECT_STREQ(c.text, shared);
    }
    CString self("ab");
    self.Insert(1, self);
    EXPECT_STREQ("aabb", self);
}

TEST(CStringModify, CaseReverseRemove)
{
    CString s("Hello, World");
    CString shared(s);
    s.MakeUpper();
    EXPECT_STREQ("HELLO, WORLD", s);
    s.MakeLower();
    EXPECT_STREQ("hello, world", s);
    s.MakeReverse();
    EXPECT_STREQ("dlrow ,olleh", s);
    EXPECT_EQ(3, s.Remove('l'));
    EXPECT_STREQ("drow ,oeh", s);
    EXPECT_EQ(9, s.GetLength());
    EXPECT_STREQ("Hello, World", shared);
}

struct TrimCase {
    const char* text;
    const char* set;  // nullptr: white space
    const char* left;
    const char* right;
    const char* both;
};

TEST(CStringModify, Trim)
{
    const TrimCase cases[] = {
        {" \t ab c \r\n", nullptr, "ab c \r\n", " \t ab c", "ab c"},
        {"   ", nullptr, "", "", ""},
        {"xxaxbxx", "x", "axbxx", "xxaxb", "axb"},
        {"-=a=-", "=-", "a=-", "-=a", "a"},
        {"  a  ", "", "  a  ", "  a  ", "  a  "},
    };
    // The set is a list of characters, not a prefix: "=-" strips "-=" from the front. An empty set
    // removes nothing and does not fall back to white space.
    for (const TrimCase& c : cases) {
        CString l(c.text), r(c.text), b(c.text), shared(c.text);
        CString other(shared);
        if (c.set) {
            l.TrimLeft(c.set);
            r.TrimRight(CString(c.set));
            b.Trim(c.set);
        } else {
            l.TrimLeft();
            r.TrimRight();
            b.Trim();
        }
        EXPECT_STREQ(c.left, l) << c.text;
        EXPECT_STREQ(c.right, r) << c.text;
        EXPECT_STREQ(c.both, b) << c.text;
        EXPECT_EQ(static_cast<int>(strlen(c.both)), b.GetLength());
    }
    CString ch("..a..");
    ch.Trim('.');
    EXPECT_STREQ("a", ch);
}

TEST(CStringConstruct, FromSixteenBitAndRepeat)
{
    // 0x1234 does not fit in 8 bits and becomes '_', while 0xFF is kept as one byte.
    const unsigned short wide[] = {0x41, 0x1234, 0x42, 0xFF, 0};
    CString s(wide);
    EXPECT_EQ(4, s.GetLength());
    EXPECT_EQ(0, memcmp("A_B\xFF", Chars(s), 5));
    const unsigned short none[] = {0};
    EXPECT_TRUE(CString(none).IsEmpty());
    EXPECT_TRUE(CString(static_cast<const unsigned short*>(nullptr)).IsEmpty());

    EXPECT_STREQ("---", CString('-', 3));
    CString c;
    c = 'q';
    EXPECT_STREQ("q", c);
    const unsigned char bytes[] = {'h', 'i', 0};
    EXPECT_STREQ("hi", CString(bytes));

    CString self("abcdef");
    // The source is the tail of the string's own buffer, so the copy has to cope with overlap.
    self = Chars(self) + 2;
    EXPECT_STREQ("cdef", self);
}

TEST(CStringCompare, OperatorsAndCase)
{
    CString a("abc"), b("abd");
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b);
    EXPECT_TRUE(a == "abc" && "abc" == a && a != "ABC");
    EXPECT_TRUE("abb" < a && a > "abb");
    EXPECT_LT(a.Compare(b), 0);
    EXPECT_EQ(0, a.CompareNoCase("ABC"));
    EXPECT_EQ(-1, a.CompareNoCase("ABD"));
    EXPECT_EQ(1, a.CompareNoCase("AB"));
    EXPECT_EQ(0, a.Collate("abc"));

    EXPECT_STREQ("abcabd", a + b);
    EXPECT_STREQ("abc!", a + "!");
    EXPECT_STREQ("!abc", "!" + a);
    EXPECT_STREQ("abc", a + static_cast<const char*>(nullptr));
    EXPECT_STREQ("abc/", a + '/');
    EXPECT_STREQ("/abc", '/' + a);
}

TEST(CStringFormat, ShortLongAndSelfReferencing)
{
    CString s;
    s.Format("%d-%s", 42, "x");
    EXPECT_STREQ("42-x", s);
    EXPECT_EQ(s.GetLength(), s.GetAllocLength());

    std::string big(500, 'z');
    s.Format("[%s]", big.c_str());
    EXPECT_EQ(502, s.GetLength());
    EXPECT_EQ(502, s.GetAllocLength());
    EXPECT_EQ('[', s[0]);
    EXPECT_EQ(']', s[501]);

    CString t("abc");
    // The arguments point into the buffer of t, so the result has to be complete before that
    // buffer is overwritten or given up.
    t.Format("%s+%s%s", Chars(t), Chars(t), std::string(200, 'q').c_str());
    EXPECT_EQ(std::string("abc+abc") + std::string(200, 'q'), Chars(t));
}

struct CmpCase {
    const char* a;
    const char* b;
    int sign;
};

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(Portability, CaseInsensitiveCompares)
{
    // "[" and "{" are 0x20 apart like the two cases of a letter but must not be treated as equal.
    // "\xE4" sorts before "a", as it does for a signed char, where it is -28.
    const CmpCase tcs[] = {
        {"abc", "ABD", -1}, {"abc", "ABC", 0}, {"ABC", "abc", 0}, {"abcd", "abc", 1},
        {"ab", "abc", -1},  {"[", "{", -1},    {"", "", 0},       {"\xE4", "a", -1},
    };
    for (const CmpCase& c : tcs) EXPECT_EQ(c.sign, Sign(_tcsicmp(c.a, c.b))) << c.a << " / " << c.b;
    EXPECT_EQ(-1, _tcsicmp("a", "b"));
    // Here the result is the difference of the upper-case characters, 'C' minus the terminating
    // zero. stricmp below has to give exactly -1, 0 or 1, so it is compared without Sign.
    EXPECT_EQ('C', _tcsicmp("abc", "AB"));

    const CmpCase icmp[] = {
        {"ab", "a", 1}, {"a", "ab", -1}, {"AbC", "aBc", 0}, {"abc", "abd", -1}, {"b", "A", 1}, {"", "", 0},
    };
    for (const CmpCase& c : icmp) EXPECT_EQ(c.sign, stricmp(c.a, c.b)) << c.a << " / " << c.b;
}

TEST(Portability, InPlaceCaseAndReverse)
{
    char s[] = "Hello1";
    EXPECT_EQ(s, strupr(s));
    EXPECT_STREQ("HELLO1", s);
    EXPECT_STREQ("hello1", strlwr(s));
    EXPECT_STREQ("1olleh", strrev(s));
    char one[] = "x";
    EXPECT_STREQ("x", strrev(one));
    char none[] = "";
    EXPECT_STREQ("", strrev(none));
}

TEST(Portability, BoundedCopyAndFormat)
{
    char buf[8];
    // The filler shows that the call writes the terminator itself. Of the ten digits seven fit
    // into 8 bytes, and 7 is returned where snprintf would return 10.
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(7, sprintf_s(buf, sizeof(buf), "%s", "0123456789"));
    EXPECT_STREQ("0123456", buf);
    EXPECT_EQ(3, sprintf_s(buf, sizeof(buf), "%d", 123));
    EXPECT_STREQ("123", buf);

    char dst[4] = {0, 0, 0, 0};
    // Copies just the 3 bytes that the target size allows and still returns 0, so the result does
    // not tell that the data was cut.
    EXPECT_EQ(0, memcpy_s(dst, 3, "abcdef", 6));
    EXPECT_EQ(0, memcmp(dst, "abc\0", 4));

    wchar_t wbuf[16];
    EXPECT_EQ(5, swprintf_s(wbuf, 16, L"%ls-%d", L"ab", 42));
    EXPECT_STREQ(L"ab-42", wbuf);
}

TEST(Portability, FilesAndTime)
{
    // The non-null start value shows that a failed open sets the pointer to null.
    FILE* f = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(ENOENT, _tfopen_s(&f, "/nonexistent-dir/x", "r"));
    EXPECT_EQ(nullptr, f);

    zqtest::TempDir dir("wintypes");
    ASSERT_TRUE(dir.Valid());
    const std::string file = dir / "f";
    const char* path = file.c_str();
    EXPECT_EQ(0, _tfopen_s(&f, path, "w+"));
    ASSERT_NE(nullptr, f);
    fputs("0123456789", f);
    EXPECT_EQ(10u, _ftelli64(f));
    EXPECT_EQ(0, _fseeki64(f, 3, SEEK_SET));
    EXPECT_EQ('3', fgetc(f));
    // The 32-bit value 0xFFFFFFFE has to act as -2, which gives 10 - 2 = 8.
    EXPECT_EQ(0, _fseeki64(f, static_cast<unsigned long>(0xFFFFFFFEu), SEEK_END));
    EXPECT_EQ(8u, _ftelli64(f));
    fclose(f);

    time_t t = 0;
    struct tm out;
    EXPECT_EQ(22, localtime_s(nullptr, &t));
    EXPECT_EQ(0, localtime_s(&out, &t));
    // Time 0 still falls in 1969 in zones west of Greenwich, so 69 is accepted as well as 70.
    EXPECT_GE(out.tm_year, 69);
}

TEST(Portability, ErrorNumbers)
{
    // The constant comes first, then the number it must have. WAIT_TIMEOUT and ERROR_TIMEOUT are
    // distinct, 258 and 1460.
    const std::pair<DWORD, DWORD> numbers[] = {
        {ERROR_SUCCESS, 0},          {ERROR_INVALID_HANDLE, 6},  {ERROR_BAD_FORMAT, 11},
        {ERROR_WRITE_FAULT, 29},     {ERROR_READ_FAULT, 30},     {ERROR_GEN_FAILURE, 31},
        {ERROR_INVALID_PARAMETER, 87}, {ERROR_BUFFER_OVERFLOW, 111}, {ERROR_INSUFFICIENT_BUFFER, 122},
        {ERROR_NO_DATA, 232},        {WAIT_TIMEOUT, 258},        {ERROR_NOT_FOUND, 1168},
        {ERROR_TIMEOUT, 1460},       {ERROR_INVALID_USER_BUFFER, 1784}, {ERROR_NOT_CONNECTED, 2250},
    };
    for (const auto& n : numbers) EXPECT_EQ(n.second, n.first);
}

}  // namespace
