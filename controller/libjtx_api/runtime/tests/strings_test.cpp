/*
 * Pins down the exact output of the string, file and path helpers and of the error text lookup.
 * Output strings are often filled with old text first, which shows whether a call replaces, clears
 * or keeps what was there. Cases that depend on the working directory run through InChild, because
 * changing it affects the whole process.
 */
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "JtxErrors.h"
#include "JtxStrings.h"
#include "JtxTestSupport.h"

namespace {

TEST(StringHelpers, PrintfReplacesAndAppendsExactly)
{
    std::string s = "old content";
    StringPrintf(s, "%s-%d", "abc", 42);
    EXPECT_EQ(s, "abc-42");
    EXPECT_EQ(s.size(), 6u);
    StringPrintf(s, "%s", "");
    EXPECT_TRUE(s.empty());
    // The three calls append to the same string, so the result also proves that none of them
    // clears it.
    StringAppendHexByte(s, 0xab);
    StringAppendHexOffset(s, 0x1f);
    StringAppendIndented(s, "x");
    EXPECT_EQ(s, "AB 001F:   x");
}

TEST(StringHelpers, HexTextLinesAndFill)
{
    std::vector<unsigned char> b(65);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i);
    std::string out = "stale";
    BytesToHexText(out, b.data(), 0);
    EXPECT_EQ(out, "");
    BytesToHexText(out, nullptr, 5);
    EXPECT_EQ(out, "(null)");
    BytesToHexText(out, b.data(), 2);
    EXPECT_EQ(out, "00 01 ");

    BytesToHexText(out, b.data(), 33);
    // A line holds 32 bytes at three characters each, so 33 bytes give 96 characters, a line feed
    // and a second line. That line has "20 " for byte 32 and 93 blanks, which makes 193 in total.
    ASSERT_EQ(out.size(), 96u + 1 + 96u);
    EXPECT_EQ(out.substr(0, 6), "00 01 ");
    EXPECT_EQ(out[96], '\n');
    EXPECT_EQ(out.substr(97), "20 " + std::string(31 * 3, ' '));

    BytesToHexText(out, b.data(), 32);  // one full line, never filled or ended
    EXPECT_EQ(out.size(), 96u);
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(StringHelpers, ByteVectorAndCString)
{
    ByteVector v = {1};
    const unsigned char src[] = {2, 3};
    ByteVectorAppend(v, src, 2);
    // A null source is ignored even with a count of 5.
    ByteVectorAppend(v, nullptr, 5);
    EXPECT_EQ(v, (ByteVector{1, 2, 3}));
    std::string s = "x";
    EXPECT_EQ(StringFromCString(s, nullptr), "");
    EXPECT_EQ(StringFromCString(s, "abc"), "abc");
}

TEST(StringHelpers, ReadTextFile)
{
    zqtest::TempDir dir("jtxstr");
    ASSERT_TRUE(dir.Valid());
    const std::string d = dir.Path();
    zqtest::WriteFile(d + "/one", "single line");
    zqtest::WriteFile(d + "/empty", "");
    zqtest::WriteFile(d + "/two", "a\nb\n");

    std::string out = "kept";
    EXPECT_FALSE(ReadTextFile(out, nullptr));
    EXPECT_FALSE(ReadTextFile(out, ""));
    // A null or empty path leaves the output alone, whereas a path that cannot be read clears it,
    // as the next call shows.
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(ReadTextFile(out, (d + "/missing").c_str()));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(ReadTextFile(out, (d + "/one").c_str()));
    // A last line without a line feed gets one; an empty file has no line and stays empty.
    EXPECT_EQ(out, "single line\n");
    EXPECT_TRUE(ReadTextFile(out, (d + "/empty").c_str()));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(ReadTextFile(out, (d + "/two").c_str()));
    EXPECT_EQ(out, "a\nb\n");
}

TEST(StringHelpers, MakeAbsolutePathAtRootAndInRemovedFolder)
{
    zqtest::TempDir dir("jtxcwd");
    ASSERT_TRUE(dir.Valid());
    EXPECT_EQ(jtxtest::InChild([&dir] {
                  std::string out = "kept";
                  // The folder and the name are joined with a slash, and the root folder already
                  // is one, hence the two slashes.
                  if (chdir("/") != 0 || !MakeAbsolutePath(out, "f.bin") || out != "//f.bin")
                      return 1;
                  if (chdir(dir.c_str()) != 0 || !MakeAbsolutePath(out, "x") || out != dir / "x")
                      return 2;
                  // Linux lets a process remove its own working directory; the path can then no
                  // longer be found, so the call must fail and keep the old output.
                  if (rmdir(dir.c_str()) != 0)
                      return 3;
                  out = "kept";
                  if (MakeAbsolutePath(out, "x") || out != "kept")
                      return 4;
                  return 0;
              }),
              0);
}

TEST(ErrorTable, TextsOfEveryRange)
{
    // Known codes are paired with neighbours outside the table, such as 36 with 37, 230 with 229
    // and 255 with 256, to catch a range that is off by one.
    const std::pair<int, const char*> cases[] = {
        {0, "Success"},
        {2, "File not found"},
        {19, "JTX not available"},
        {36, "File name too long"},
        {230, "Data sent error"},
        {236, "Shared memory initializaton required"},
        {255, "Unknown error"},
        {1, "???"},
        {37, "???"},
        {229, "???"},
        {256, "???"},
        {-1, "???"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(JtxErrorText(c.first), c.second) << c.first;
}

}  // namespace
