/*
 * Pins down the regex dialect that callers may rely on: whole match against search, line anchors,
 * replacement, captures, long inputs and refused syntax. Patterns are compiled by the Regex
 * constructor, and the matching calls fill a RegexCaptures in which entry 0 is the whole match and
 * the groups follow.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqRegex.h"

using zqtest::Regex;
using zqtest::RegexCaptures;

TEST(ZqRegex, WholeMatchesAndSearches)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool whole;   // Match, else Search
        bool found;
        const char* first;  // group 1 when found, or the match for patterns without groups
    } cases[] = {
        {R"(^\d{2}\.\d{2}\.\d{4} x)", "17.12.2026 x", true, true, "17.12.2026 x"},
        {R"(\d{2}\.)", "1.2", false, false, ""},
        {"(Mon|Tue|Wed), [0-2][0-9]:[0-5][0-9], ", "Tue, 12:59, ", true, true, "Tue"},
        {"(Mon|Tue|Wed), ", "Thu, ", true, false, ""},
        {R"(([01][0-9])\|(.*))", "09|host|domain", true, true, "09"},
        {R"(Name\s*: (\S+))", "Other : 1\nName    : 42 x\n", false, true, "42"},
        {R"(^(.*?)\s*\| ([0-9A-F]{2})h)", "CPU Temp   | 30h | ok", false, true, "CPU Temp"},
        {R"(a\n(?:.+\n)*?b: (\d+))", "a\nx\ny\nb: 7\nb: 8\n", false, true, "7"},
        {"[^|]*\\|", "ab|cd|", false, true, "ab|"},
        {"[-0-9.na]+", "-1.5na", true, true, "-1.5na"},
        {"x{2,3}", "xxxx", true, false, ""},
        {"x{2,}y", "xxxxy", true, true, "xxxxy"},
        {"a.c", "a\nc", true, false, ""},
        {"\\(0x([0-9a-f]{2})\\)", "Type (0x1f)", false, true, "1f"},
        {"end\\n$", "the end\n", false, true, "end\n"},
        {"^b", "ab", false, false, ""},
    };
    // Match must use up the whole text: x{2,3} fails on "xxxx" because one x is left over. The
    // "a.c" row shows that a dot does not take a newline.
    for (const Case& c : cases) {
        Regex re(c.pattern);
        RegexCaptures m;
        const bool found = c.whole ? re.Match(c.text, &m) : re.Search(c.text, &m);
        ASSERT_EQ(found, c.found) << c.pattern << " on " << c.text;
        if (found) {
            // The size counts the whole match as well, so a size of 1 means a pattern without
            // groups and entry 0 is compared.
            EXPECT_EQ(m[m.size() > 1 ? 1 : 0].str(), c.first) << c.pattern;
        }
    }
}

TEST(ZqRegex, MultilineFindAllAndReplace)
{
    Regex rows(R"(^(\d+)\s+(\S*)\s+)", Regex::MULTILINE);
    std::vector<std::string> seen;
    for (const RegexCaptures& m : zqtest::RegexFindAll("ID Name\n1 root x\nno 4 z\n3  ", rows))
        seen.push_back(m[1].str() + "=" + m[2].str());
    // The row "3  " matches with an empty name because the first \s+ gives one of the two spaces
    // back to the second. "no 4 z" yields nothing, as its digit is not at a line start.
    EXPECT_EQ(seen, (std::vector<std::string>{"1=root", "3="}));

    // Without MULTILINE, ^ holds at the start of the text only.
    Regex ts(R"(^\d{2}:\d{2})");
    EXPECT_EQ(zqtest::RegexReplace("12:30 a 12:31\n12:32", ts, "<ts>"), "<ts> a 12:31\n12:32");
    // The replacement is literal text: $1 is copied, not expanded to a group.
    EXPECT_EQ(zqtest::RegexReplace("aXbXc", Regex("X"), "$1"), "a$1b$1c");

    // A group that took no part is empty and not matched.
    RegexCaptures m;
    ASSERT_TRUE(zqtest::RegexMatch("ac", m, Regex("a(b)?c")));
    EXPECT_FALSE(m[1].matched);
    EXPECT_EQ(m[1].str(), "");
}

TEST(ZqRegex, LongInputsNeedNoDeepRecursion)
{
    const std::string text(200000, 'a');
    // At 200000 characters, a matcher that used a stack frame for each character could exhaust the
    // stack. The lazy .+? is the harder case, since it has to grow step by step to the last a.
    EXPECT_TRUE(Regex("a*").Match(text));
    EXPECT_TRUE(Regex(".+?a$").Match(text));
}

TEST(ZqRegex, UnsupportedSyntaxIsRefused)
{
    // Refusal comes from the constructor, so a bad pattern fails before any text is matched.
    // Besides lookahead, \b and back references, the list holds malformed repeats such as x{3,2},
    // whose bounds are reversed.
    for (const char* p : {"(?=a)", "a**", "*a", "(a", "a)", "[a", "\\b", "\\1", "x{3,2}", "[\\d-z]", "a{"})
        EXPECT_THROW(Regex{p}, std::invalid_argument) << p;
}
