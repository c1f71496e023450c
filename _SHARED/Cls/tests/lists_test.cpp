/*
 * Checks the string list class, the free helpers for lists and strings, and the trace output of
 * lists. Most cases build a list with List, run one operation and compare the flattened text from
 * Joined, so content, order and duplicates are checked at once. Outputs are often preloaded with a
 * stale entry to prove that old content is replaced. The trace test reads back a file set up by a
 * global environment, which the fixture empties before the test runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CStrArray.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

namespace {

CStrArray List(std::initializer_list<const char*> items)
{
    CStrArray list;
    for (const char* item : items) list.push_back(item);
    return list;
}

// Ends each item with a bar instead of separating items, so an empty list gives no text while a
// list with one empty item gives a single bar.
std::string Joined(const std::vector<CString>& list)
{
    std::string s;
    for (const CString& item : list) s += std::string(item) + "|";
    return s;
}

TEST(CStrArray, FindExactOrIgnoringCase)
{
    CStrArray list = List({"abc", "Def", "ABC"});
    // The first match wins: exact comparison passes over abc and stops at index 2, while ignoring
    // case already stops at index 0.
    EXPECT_EQ(2, list.Find("ABC", false));
    EXPECT_EQ(0, list.Find("ABC", true));
    EXPECT_EQ(-1, list.Find("def", false));
    EXPECT_EQ(1, list.Find("def", true));
    // The whole item has to match; a prefix does not count.
    EXPECT_EQ(-1, list.Find("ab", true));
    EXPECT_EQ(-1, CStrArray().Find("x", true));

    CStrArray lower = List({"abc"});
    EXPECT_EQ(-1, lower.Find("ABC", false));
    EXPECT_EQ(0, lower.Find("ABC", true));
}

TEST(CStrArray, WildcardFindAndRemove)
{
    // c.tmp and d.tmp are neighbours on purpose: a removal loop that steps on after erasing would
    // skip the second.
    CStrArray list = List({"a.tmp", "b.TMP", "keep.txt", "c.tmp", "d.tmp", "e.bup"});
    EXPECT_EQ(0, list.FindRegular("*.tmp", false));
    EXPECT_EQ(5, list.FindRegular("?.bup", false));
    EXPECT_EQ(-1, list.FindRegular("*.BUP", false));
    EXPECT_EQ(5, list.FindRegular("*.BUP", true));

    CStrArray copy = list;
    list.RemoveRegular("*.tmp", false);
    EXPECT_EQ("b.TMP|keep.txt|e.bup|", Joined(list));
    copy.RemoveRegular("*.tmp", true);
    EXPECT_EQ("keep.txt|e.bup|", Joined(copy));
}

TEST(CStrArray, PrefixUpperSortAndText)
{
    CStrArray list = List({"b", "a", "B"});
    CString text;
    EXPECT_STREQ("'b', 'a', 'B'", list.ToString(text));
    // Sorting goes by character code, so the capital B (0x42) comes before a (0x61).
    list.Sort();
    EXPECT_EQ("B|a|b|", Joined(list));
    list.PrefixInsert("/x/");
    EXPECT_EQ("/x/B|/x/a|/x/b|", Joined(list));
    // The inserted prefix is raised too, and the list is not sorted again: B stays in front of A.
    list.MakeUpper();
    EXPECT_EQ("/X/B|/X/A|/X/B|", Joined(list));

    CStrArray empty;
    EXPECT_STREQ("<empty>", empty.ToString(text));
    EXPECT_STREQ("<empty>", text);
}

TEST(CStrArray, ExclusionAndIntersection)
{
    CStrArray list = List({"a", "b", "A", "c", "b"});
    CStrArray out = List({"stale"});
    // Both b entries go, A stays because case counts, and x, which the list lacks, has no effect.
    list.ExclusionList(List({"b", "x"}), out);
    EXPECT_EQ("a|A|c|", Joined(out));

    std::vector<CString> inter = {"stale"};
    List({"a", "a", "b"}).InterSect(List({"a"}), inter, false);
    // One a on the right keeps both on the left: entries are tested for membership, not paired
    // off.
    EXPECT_EQ("a|a|", Joined(inter));
    list.InterSect(List({"a", "C"}), inter, true);
    // The spelling comes from the left list, so C on the right yields c.
    EXPECT_EQ("a|A|c|", Joined(inter));
    list.InterSect(List({"a", "C"}), inter, false);
    EXPECT_EQ("a|", Joined(inter));

    // The result may replace the list itself.
    list.ExclusionList(List({"a"}), list);
    EXPECT_EQ("b|A|c|b|", Joined(list));
    std::vector<CString> plain = {"x", "y", "x"};
    // Source and output are the same vector, so emptying the output before reading the source
    // would lose everything.
    MscExclusionList(plain, std::vector<CString>{"y"}, plain);
    EXPECT_EQ("x|x|", Joined(plain));
}

TEST(StringListHelpers, FindItemByPattern)
{
    std::vector<CString> list = {"ovk0010.so", "ovk1000.so", "readme"};
    CString found("unchanged");
    EXPECT_TRUE(MscStringListFindItem("ovk????.so", list, found, FALSE));
    EXPECT_STREQ("ovk0010.so", found);
    // A failed search must leave the earlier result in found.
    EXPECT_FALSE(MscStringListFindItem("OVK1*", list, found, FALSE));
    EXPECT_STREQ("ovk0010.so", found);
    EXPECT_TRUE(MscStringListFindItem("OVK1*", list, found, TRUE));
    EXPECT_STREQ("ovk1000.so", found);
    EXPECT_FALSE(MscStringListFindItem("*.bup", list, FALSE));
    EXPECT_TRUE(MscStringListFindItem("read*", list, FALSE));

    MscStringListMakeUpper(list);
    MscListSort(list);
    EXPECT_EQ("OVK0010.SO|OVK1000.SO|README|", Joined(list));
}

TEST(StringListHelpers, SplitString)
{
    const struct {
        const char* text;
        char sep;
        const char* want;
    } cases[] = {
        {",a,,b,", ',', "a|b|"}, {"", ',', ""},      {nullptr, ',', ""}, {",,,", ',', ""},
        {"one", ',', "one|"},    {"a b  c", ' ', "a|b|c|"}, {"x;y", ',', "x;y|"},
    };
    // Empty fields are dropped, at the ends as well as between separators, and a null text counts
    // as empty.
    for (const auto& c : cases) {
        std::vector<CString> out = {"stale"};
        MscSplitString(c.text, c.sep, out);
        EXPECT_EQ(c.want, Joined(out)) << (c.text ? c.text : "(null)");
    }
}

TEST(StdStringHelpers, FormatAndTrim)
{
    std::string s = "old";
    EXPECT_STREQ("7-x", MscStdStringFormat(s, "%d-%s", 7, "x"));
    EXPECT_EQ(3u, s.size());

    std::string big(300, 'q');
    MscStdStringFormat(s, "<%s>", big.c_str());
    EXPECT_EQ("<" + big + ">", s);

    s = "self";
    // The arguments point into the destination itself, so the text must be complete before s is
    // changed: 4 + 1 + 4 + 300 = 309 characters.
    MscStdStringFormat(s, "%s+%s%s", s.c_str(), s.c_str(), big.c_str());
    EXPECT_EQ("self+self" + big, s);

    const struct {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    } trims[] = {
        {" \t a b \r\n", "a b \r\n", " \t a b", "a b"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
    };
    for (const auto& t : trims) {
        std::string l = t.text, r = t.text, b = t.text;
        MscStdStringLTrim(l);
        MscStdStringRTrim(r);
        MscStdStringTrim(b);
        EXPECT_EQ(t.left, l);
        EXPECT_EQ(t.right, r);
        EXPECT_EQ(t.both, b);
    }
}

TEST(StdStringHelpers, MultiMapConversionKeepsOrder)
{
    // The values under b are deliberately unsorted; equal keys must keep their insertion order 1,
    // 3, 0.
    std::multimap<std::string, std::string> src = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"b", "0"}};
    std::multimap<CString, CString> dst = {{"stale", "x"}};
    MscCopyStdStringMultiMapToCStringMultiMap(dst, src);
    std::string seen;
    for (const auto& kv : dst) seen += std::string(kv.first) + "=" + std::string(kv.second) + " ";
    EXPECT_EQ("a=2 b=1 b=3 b=0 ", seen);
}

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// environment, so this pointer must not be deleted here.
zqtest::TraceToTempFile* const s_pTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(2)));

class ListTrace : public ::testing::Test {
protected:
    // Truncating here limits TraceText to what the current test wrote.
    void SetUp() override { std::ofstream(s_pTrace->TraceFile(), std::ios::trunc); }
    std::string TraceText() { return zqtest::FileText(s_pTrace->TraceFile()); }
};

TEST_F(ListTrace, TraceOutWritesOneWarningLine)
{
    ASSERT_TRUE(g_trc.IsEnabled());
    List({"a", "b"}).TraceOut();
    CIntArray ints;
    ints.push_back(5);
    ints.push_back(-3);
    // Sorting is numeric with the sign respected, so -3 takes index 00 in the trace.
    ints.Sort();
    ints.TraceOut();
    std::string text = TraceText();
    EXPECT_NE(std::string::npos, text.find("\tWarning\tvoid CStrArray\tTraceOut\tInternal\t\ta\nb\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\tWarning\tvoid CIntArray\tTraceOut\tInternal\t\t[00] -3\n[01] 5\n"))
        << text;
}

}  // namespace
