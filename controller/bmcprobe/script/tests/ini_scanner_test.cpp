// The control file scanner: line states, section lists, file and buffer scans, value lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "IniScanner.h"
#include "ZqTempDir.h"

namespace {
// Gathers what a scan hands to its callback, in the order of the calls. The pairs are std::string
// copies, so a test can still read them once the scanned text is gone, as it is when Buffer
// returns. wFailOn stays 0 unless a test sets it, and then a "stop" key is an entry like the
// others.
struct Collected {
    std::vector<std::pair<std::string, std::string>> entries;
    unsigned short wFailOn = 0;  // callback result for the key "stop"
};

// Records the entry before it decides the result, so the "stop" entry that ends a scan is itself
// in the list. The context pointer must be a Collected, as it is cast without a check.
unsigned short Collect(char* key, char* value, void* context)
{
    auto* c = static_cast<Collected*>(context);
    c->entries.emplace_back(key, value);
    return std::string(key) == "stop" ? c->wFailOn : 0;
}

// Runs INIScanBuffer over writable, NUL-terminated copies, because the scanner takes plain char
// pointers. A null section is passed on as null, which selects the lines before the first header
// and is not the same as an empty name.
unsigned short Buffer(std::string text, const char* section, Collected& c)
{
    std::vector<char> b(text.begin(), text.end());
    b.push_back('\0');
    std::vector<char> s;
    if (section != nullptr)
        s.assign(section, section + strlen(section) + 1);
    return INIScanBuffer(b.data(), section != nullptr ? s.data() : nullptr, Collect, &c);
}
}  // namespace

// For a line that reads well the scanner reports a section, or a key with its value, or nothing at
// all for blank and comment lines. The parts that do not apply must be null, not empty:
// EXPECT_STREQ treats a null pointer and "" as different.
TEST(IniScanner, LineStates)
{
    // The rows fix the fine points. Blanks may stand around the whole section list but not inside
    // it, so "[ A,B ]" reads and "[A, B]" fails. A value keeps its leading blank. Only a semicolon
    // in front makes a comment: "k;[x=v" has the key "k;[x". A "#" is an ordinary key character,
    // so "#key=5" is an entry and "# a remark" is an error.
    struct Case {
        const char* line;
        unsigned short want;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"  [Main]  trailing", 0, "Main", nullptr, nullptr},
        {"[ A,B ]", 0, "A,B", nullptr, nullptr},
        {"[A, B]", 1, nullptr, nullptr, nullptr},
        {"[Main", 1, nullptr, nullptr, nullptr},
        {"key = 1,2", 0, nullptr, "key", " 1,2"},
        {"#key=5", 0, nullptr, "#key", "5"},
        {"# a remark", 1, nullptr, nullptr, nullptr},
        {"; comment", 0, nullptr, nullptr, nullptr},
        {"   \r\n", 0, nullptr, nullptr, nullptr},
        {"keyonly", 1, nullptr, nullptr, nullptr},
        {"key word", 1, nullptr, nullptr, nullptr},
        {"k;[x=v", 0, nullptr, "k;[x", "v"},
        {"\"q\"=1", 1, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // Left unset on purpose for the check: the scanner has to fill all three on success, also
        // with null.
        char *section, *key, *value;
        EXPECT_EQ(INIScanLine(&line[0], &section, &key, &value), c.want) << c.line;
        // After a syntax error the three pointers may not have been set, so they are not looked
        // at.
        if (c.want != 0)
            continue;
        EXPECT_STREQ(section, c.section) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

// Both arguments can be lists, and one common name is enough: "A,B" and "X,A" meet in A. Names are
// compared whole, so "AX" does not match A. A null on either side is no match.
TEST(IniScanner, SectionMatchIsPerCommaNameIgnoringCase)
{
    char ab[] = "A,B", b[] = "b", xa[] = "X,A", ax[] = "AX", none[] = "C,D";
    EXPECT_EQ(CheckSectionMatch(ab, b), 1);
    EXPECT_EQ(CheckSectionMatch(ab, xa), 1);
    EXPECT_EQ(CheckSectionMatch(ab, ax), 0);
    EXPECT_EQ(CheckSectionMatch(ab, none), 0);
    EXPECT_EQ(CheckSectionMatch(ab, nullptr), 0);
    EXPECT_EQ(CheckSectionMatch(nullptr, b), 0);
}

// One text serves five section choices. Without a section only the lines before the first header
// count. "b" finds [A,B], and "x,d" finds [D] through its second name. A section that exists but
// has no entries gives 5, one that is not there gives 4.
TEST(IniScanner, BufferScanResults)
{
    const std::string text = "pre=1\n[A,B]\na=2\r\n[C]\n[D]\nd=4\nstop=5\n";
    struct Case {
        const char* section;
        unsigned short want;
        std::vector<std::string> keys;
    } cases[] = {
        {nullptr, 0, {"pre"}}, {"b", 0, {"a"}}, {"x,d", 8, {"d", "stop"}}, {"C", 5, {}}, {"Z", 4, {}},
    };
    for (const Case& c : cases) {
        Collected got;
        // Makes the callback fail at "stop". Only the "x,d" row gets that far, and its expected 8
        // shows that the scan returns the callback's own result.
        got.wFailOn = 8;
        EXPECT_EQ(Buffer(text, c.section, got), c.want) << (c.section ? c.section : "(none)");
        std::vector<std::string> keys;
        for (auto& e : got.entries)
            keys.push_back(e.first);
        EXPECT_EQ(keys, c.keys) << (c.section ? c.section : "(none)");
    }
    // The entry before the faulty line has been handed over already and the one behind it never
    // is, hence a single entry.
    Collected bad;
    EXPECT_EQ(Buffer("a=1\nno equals here\nb=2\n", nullptr, bad), INI_SYNTAX);
    EXPECT_EQ(bad.entries.size(), 1u);
    Collected cr;
    EXPECT_EQ(Buffer("a=1\rb=2\r", nullptr, cr), 0);
    EXPECT_EQ(cr.entries.size(), 2u);
}

// LF, CR LF and CR alone each end a line, in the file and the buffer scan and
// for the entry reader, also mixed in one file: every line is scanned, and the
// text behind a CR is never taken for the rest of the line before it.
TEST(IniScanner, LineEndsLfCrLfAndCr)
{
    zqtest::TempDir dir("inieol");
    const std::string path = dir / "eol.ini";
    const std::vector<std::pair<std::string, std::string>> want = {{"UserName.4", "crfirst"},
                                                                   {"UserPassword.4", "Pw4Secret"},
                                                                   {"UserName.5", "crsecond"},
                                                                   {"UserPassword.5", "Pw5Secret"}};
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", "[Test]\nUserName.4=crfirst\nUserPassword.4=Pw4Secret\nUserName.5=crsecond\nUserPassword.5=Pw5Secret\n"},
        {"CR LF", "[Test]\r\nUserName.4=crfirst\r\nUserPassword.4=Pw4Secret\r\nUserName.5=crsecond\r\n"
                  "UserPassword.5=Pw5Secret\r\n"},
        {"CR", "[Test]\rUserName.4=crfirst\rUserPassword.4=Pw4Secret\rUserName.5=crsecond\rUserPassword.5=Pw5Secret\r"},
        {"one CR among LF", "[Test]\nUserName.4=crfirst\nUserPassword.4=Pw4Secret\rUserName.5=crsecond\n"
                            "UserPassword.5=Pw5Secret\n"},
        {"mixed, empty lines, no end at the end",
         "[Other]\rUserName.4=other\n\r\r\n[Test]\r\rUserName.4=crfirst\r\nUserPassword.4=Pw4Secret\n"
         "UserName.5=crsecond \r; note\rUserPassword.5=Pw5Secret"},
    };
    for (const Case& c : cases) {
        {
            // Binary mode keeps each CR and LF as written, and trunc drops the text of the case
            // before. The inner block closes the stream, so the whole text is in the file before
            // the scan opens it.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << c.text;
        }
        // The same text goes through the file scan and the buffer scan, and both must give the
        // same entries.
        for (bool file : {true, false}) {
            Collected got;
            std::string p = path, s = "Test";
            const unsigned short r = file ? INIScanFile(&p[0], &s[0], Collect, &got) : Buffer(c.text, "Test", got);
            EXPECT_EQ(r, 0) << c.name << (file ? " (file)" : " (buffer)");
            std::vector<std::pair<std::string, std::string>> entries;
            for (auto& e : got.entries) {
                // The length of the preset string tells INIScanValue how much it may copy, so the
                // item is filled with blanks, not left empty.
                char item[32] = "                              ";
                char* strings[1] = {item};
                std::vector<char> v(e.second.begin(), e.second.end());
                v.push_back('\0');
                // The callback gets the raw value, which may still hold blanks or a line end.
                // Reading it as a one-item list leaves the bare word, so "crsecond " in the mixed
                // case compares equal to "crsecond".
                EXPECT_EQ(INIScanValue(v.data(), 1, strings, nullptr), 0) << c.name << " " << e.first;
                entries.emplace_back(e.first, std::string(item));
            }
            EXPECT_EQ(entries, want) << c.name << (file ? " (file)" : " (buffer)");
        }
        // The entry reader must pass over the earlier lines of the section to reach this key, so a
        // CR missed on the way would hide it.
        std::string p = path, s = "Test", key = "UserName.5";
        char name[32] = "                              ";
        char* strings[1] = {name};
        EXPECT_EQ(ReadINIFileEntryList(&p[0], &s[0], &key[0], 1, strings, nullptr), 0) << c.name;
        EXPECT_STREQ(name, "crsecond") << c.name;
    }
}

// A line longer than the scanner takes, or a NUL byte anywhere, is an error of the whole
// file with the number of that line; a line of exactly the limit is read whole.
TEST(IniScanner, FileScanRefusesLongLinesAndNulBytes)
{
    zqtest::TempDir dir("iniscan");
    const std::string path = dir / "t.ini";
    // All lengths here derive from kIniLineMax, so the cases move with the limit.
    const std::string max(kIniLineMax, 'x');
    const std::string value = "k=" + max.substr(2);  // a whole line of the limit
    // One character above the limit, the shortest line that must be refused.
    const std::string over = value + "x";
    // Entries before the bad line have already gone to the callback when the error comes, so a
    // caller that must not act on a faulty file has to hold them back. The check covers comments
    // and sections that were not asked for, and the tail of a long line is not read as a new one.
    // Texts with a NUL are built with an explicit length, as a plain literal would end at that
    // byte.
    struct Case {
        std::string text;
        unsigned short want;
        unsigned long line;  // of the failure
        size_t entries;      // handed over before the scan ended
    } cases[] = {
        {"[S]\n" + value + "\nz=1\n", 0, 0, 2},
        {"[S]\n" + value + "\r\nz=1\r\n", 0, 0, 2},
        {"[S]\nz=1\n" + value, 0, 0, 2},
        {"[S]\n;" + max.substr(1) + "\n" + value + "\r", 0, 0, 1},
        {"[S]\n" + over + "\n", INI_LINE_TOO_LONG, 2, 0},
        {"[S]\nz=1\n" + over, INI_LINE_TOO_LONG, 3, 1},
        // A CR ends a line of the limit as LF does: what follows it is the next line.
        {"[S]\n" + value + "\rx\n", INI_SYNTAX, 3, 1},
        {"[S]\n" + value + "\r\r\nz=1\r", 0, 0, 2},
        {"[S]\r" + over + "\r", INI_LINE_TOO_LONG, 2, 0},
        {"[S]\n;" + max + "UserName.3=owned\n", INI_LINE_TOO_LONG, 2, 0},
        {"[S]\nk=" + max + "IPAddress=10.6.6.6\n", INI_LINE_TOO_LONG, 2, 0},
        {"[Other]\n" + over + "\n[S]\nz=1\n", INI_LINE_TOO_LONG, 2, 0},
        {std::string("\0[S]\nz=1\n", 9), INI_NUL_BYTE, 1, 0},
        {std::string("[S]\nIPAddress=10.0.0.1\0UserName.2=x\n", 36), INI_NUL_BYTE, 2, 0},
        {std::string("[S]\nz=1\0\n", 9), INI_NUL_BYTE, 2, 0},
        {std::string("[S]\nz=1\n;\0", 10), INI_NUL_BYTE, 3, 1},
    };
    for (const Case& c : cases) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << c.text;
        }
        Collected got;
        std::string p = path, s = "S";
        unsigned long line = 0;
        // The optional last argument receives the line number, counted from 1; it is 0 after a
        // scan without error.
        EXPECT_EQ(INIScanFile(&p[0], &s[0], Collect, &got, &line), c.want) << c.text.substr(0, 40);
        EXPECT_EQ(line, c.line) << c.text.substr(0, 40);
        EXPECT_EQ(got.entries.size(), c.entries) << c.text.substr(0, 40);
        for (const auto& e : got.entries)
            if (e.first == "k") {
                // The value lacks the two characters "k=", so kIniLineMax - 2 times "x" must be
                // left. The search stops at a line end if the value still has one; otherwise it
                // gives npos, which min turns into the length of the value.
                EXPECT_EQ(std::min(e.second.find_first_not_of('x'), e.second.size()), kIniLineMax - 2u) << "read whole";
            }
    }
    // The entry reader refuses the same lines on its way to the key.
    for (const std::string& text : {over + "\nk=1\n", std::string("a=\0\nk=1\n", 8)}) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << text;
        }
        std::string p = path, key = "k";
        // Must still be 0 afterwards: neither the refused line nor the "k=1" behind it may deliver
        // a number.
        INI_NUMBER n[1] = {0};
        // The third character tells the two texts apart: it is the NUL in "a=\0" and an "x" in the
        // long line.
        EXPECT_EQ(ReadINIFileEntryList(&p[0], nullptr, &key[0], 1, nullptr, n),
                  text[2] == '\0' ? INI_NUL_BYTE : INI_LINE_TOO_LONG);
        EXPECT_EQ(n[0], 0);
    }
    std::string missing = dir / "no-such.ini";
    Collected none;
    EXPECT_EQ(INIScanFile(&missing[0], nullptr, Collect, &none), INI_NO_FILE);
}

// Items that are empty, missing or not numeric leave the preset 7 in place, so "word,4" gives 7,
// 4, 7. Numbers follow the C prefixes: 0x1F is 31 and 010 is 8. Reading stops at the first
// character that does not fit, as in "5abc", and a semicolon ends the list. Items beyond the count
// are not stored but still checked: an open quote in the fourth item fails the whole list.
TEST(IniScanner, ValueLists)
{
    struct Case {
        const char* text;
        unsigned short want;
        std::vector<INI_NUMBER> numbers;  // after a preset of 7 each
    } cases[] = {
        {"1,,3", 0, {1, 7, 3}}, {"0x1F, 010 ,-5", 0, {31, 8, -5}}, {"5abc,2", 0, {5, 2, 7}}, {"1 2", 1, {}},
        {"1;2", 0, {1, 7, 7}},  {"1,2,3,4", 0, {1, 2, 3}},         {"1,2,3,\"open", 1, {}},  {"word,4", 0, {7, 4, 7}},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        INI_NUMBER n[3] = {7, 7, 7};
        EXPECT_EQ(INIScanValue(&t[0], 3, nullptr, n), c.want) << c.text;
        // After an error the array may be partly filled, so its content is not checked.
        if (c.want == 0) {
            EXPECT_EQ(std::vector<INI_NUMBER>(n, n + 3), c.numbers) << c.text;
        }
    }
}

// The length of the string already in each buffer is the limit for the copy: four "$" take "tool"
// out of "toolongvalue". Blanks around a word go and those inside stay, while quotes protect the
// semicolon in "a;b".
TEST(IniScanner, StringItemsAreCopiedIntoTheCallersCapacity)
{
    char b0[] = "$$$$$$$$$$", b1[] = "$$$$$$$$$$", b2[] = "$$$$";
    char* s[3] = {b0, b1, b2};
    std::string t = " in ner  ,\"a;b\" , toolongvalue";
    ASSERT_EQ(INIScanValue(&t[0], 3, s, nullptr), 0);
    EXPECT_STREQ(b0, "in ner");
    EXPECT_STREQ(b1, "a;b");
    EXPECT_STREQ(b2, "tool");
    // Numbers are words when no number array is given.
    char n0[] = "$$$$$";
    char* sn[1] = {n0};
    std::string num = "12";
    ASSERT_EQ(INIScanValue(&num[0], 1, sn, nullptr), 0);
    EXPECT_STREQ(n0, "12");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The control character makes the value a syntax error.
    std::string ctl = "a\x01"
                      "b";
    EXPECT_EQ(INIScanValue(&ctl[0], 1, sn, nullptr), 1);
}

// INIScanValueEx copies nothing. It puts pointers into the caller's text and ends the items there,
// so the text must be writable and outlive the pointers. Slots without an item get "" and
// kIniNotGiven, which lets the caller pass unset arrays. Bytes above 7Fh, here a UTF-8 letter, are
// part of a word.
TEST(IniScanner, PointerVariantPresetsAndPointsIntoTheText)
{
    std::string t = "\"q s\", w\xC3\xA4rd  ,9";
    char* s[4];
    INI_NUMBER n[4];
    ASSERT_EQ(INIScanValueEx(&t[0], 4, s, n), 0);
    EXPECT_STREQ(s[0], "q s");
    EXPECT_STREQ(s[1], "w\xC3\xA4rd");
    EXPECT_EQ(n[2], 9);
    EXPECT_STREQ(s[3], "");
    EXPECT_EQ(n[0], kIniNotGiven);
    EXPECT_EQ(n[3], kIniNotGiven);
    EXPECT_GE(s[0], &t[0]);
    EXPECT_LT(s[1], &t[0] + t.size());
}

TEST(IniScanner, EntryReader)
{
    zqtest::TempDir dir("inientry");
    std::string path = dir / "e.ini";
    {
        std::ofstream f(path);
        f << "top=1\n[Sec]\nName=  raw text ;c\nList=4,5\n[A,B]\nx=1\n[Bad]\nbad line\n";
    }
    // Section and key ignore case. 16 means that the key is not in the section, 8 that a bad line
    // came first. "Sec" with "x" gives 16 and not 8, as the search ends at the next header and
    // never reaches the bad line.
    struct Case {
        const char* section;
        const char* key;
        unsigned short count;
        unsigned short want;
    } cases[] = {
        // "A" does not match the header "A,B" as a whole: the search runs into the bad line.
        {"sec", "name", 0, 0}, {"Sec", "List", 2, 0}, {nullptr, "TOP", 1, 0}, {nullptr, "Name", 1, 16},
        {"Sec", "x", 1, 16},   {"A", "x", 1, 8},      {"Bad", "y", 1, 8},     {"Sec", "Name", 1, 0},
    };
    for (const Case& c : cases) {
        std::string s = c.section != nullptr ? c.section : "", k = c.key;
        // Filled anew for each case, since a copied item shortens the string and with it the room
        // for the next one.
        char buf[] = "$$$$$$$$$$$$$$$$$$$$";
        char* strings[2] = {buf, nullptr};
        INI_NUMBER n[2] = {0, 0};
        // A missing section must go in as a null pointer; the empty string s only stands in so
        // that &s[0] is not needed for it.
        EXPECT_EQ(ReadINIFileEntryList(&path[0], c.section ? &s[0] : nullptr, &k[0], c.count, strings, n), c.want)
            << c.key;
    }
    // One byte larger than the length passed below. ReadINIFileEntry gives the text behind "="
    // unprocessed, with leading blanks, remark and line end.
    char raw[31];
    std::string sec = "Sec", key = "Name";
    ASSERT_EQ(ReadINIFileEntry(&path[0], &sec[0], &key[0], raw, 30), 0);
    EXPECT_STREQ(raw, "  raw text ;c\n");
    std::string none = dir / "none.ini";
    EXPECT_EQ(ReadINIFileEntry(&none[0], &sec[0], &key[0], raw, 30), INI_NO_FILE);
}

// Only the sign of the result counts. With three characters "INI" equals "ini"; the fourth, "f"
// against "x", makes the difference.
TEST(IniScanner, CaseInsensitiveCompare)
{
    EXPECT_EQ(stricmp("AbC", "aBc"), 0);
    EXPECT_LT(stricmp("abc", "abd"), 0);
    EXPECT_EQ(strnicmp("INIfile", "inix", 3), 0);
    EXPECT_NE(strnicmp("INIfile", "inix", 4), 0);
}
