/*
 * Drives CBupInfo through loading, querying, editing and saving small XML package descriptions. A
 * token is addressed by a backslash path that starts with the root's name, plus an index counted
 * from 0 among the tokens matching that path. Calls answer with a number: 0 is success, and here
 * 1168 is given for a token or file that is not found, 87 for a bad argument, 11 for unreadable
 * content, 122 for a buffer too small and 1784 for a null buffer with a non-zero length. Later
 * steps in a test often build on the tree left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CBupInfo.h"
#include "ZqTestSupport.h"

namespace {

// Sorted by name, so comparisons do not depend on the order of attributes in the text.
typedef std::map<CString, CString> Attrs;

class BupInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
    }

    // The temporary stream is closed at the end of its statement, so the file is complete before
    // its path is returned. Binary mode keeps line ends and zero bytes as given.
    std::string Write(const char* name, const std::string& text)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string& path) { return zqtest::FileText(path); }

    zqtest::TempDir m_tmp{"bupinfo_test"};
    std::string m_dir;
};

// The array's sizeof includes the terminating zero, and some tests pass that full size to
// BufferLoadFrom.
const char kBupInfo2[] =
    "<bupinfo2>\r\n"
    "   <manufacturer>Quorvel Systems</manufacturer>\r\n"
    "   <systemid>D3402-A1</systemid>\r\n"
    "   <builddate>03-15-2024</builddate>\r\n"
    "   <packtype>ROMSTRIDE_680_ARCHIVE</packtype>\r\n"
    "   <file BiosUpdate=\"true\">D3402-A1.upd</file>\r\n"
    "   <file Logo=\"true\" SetupSettings=\"TRUE\">logo.bmp</file>\r\n"
    "   <binary>0a ff 3</binary>\r\n"
    "   <Parameter><SkipBiosCompare>true</SkipBiosCompare></Parameter>\r\n"
    "</bupinfo2>\r\n";

// Drops the result code. The preset text tells a call that left the string alone from one that
// emptied it.
CString Content(CBupInfo& info, const char* path, uint32_t index = 0)
{
    CString cs = "unchanged";
    info.TokenContentGet(path, index, cs);
    return cs;
}

TEST_F(BupInfoTest, ReadsTokensOfTheCurrentDescription)
{
    CBupInfo info;
    ASSERT_EQ(info.FileLoadFrom(Write("BupInfo2.xml", kBupInfo2).c_str()), 0u);
    EXPECT_STREQ(Content(info, "bupinfo2\\manufacturer"), "Quorvel Systems");
    // A leading backslash makes no difference to the path. Index 1 is the second file token; index
    // 2 is past the end.
    EXPECT_STREQ(Content(info, "\\bupinfo2\\file", 1), "logo.bmp");
    EXPECT_STREQ(Content(info, "bupinfo2\\Parameter\\SkipBiosCompare"), "true");
    EXPECT_STREQ(Content(info, "bupinfo2\\file", 2), "") << "a missing token empties the string";

    // The stale entry must disappear: the map is replaced, not merged.
    Attrs attrs{{"stale", "x"}};
    EXPECT_EQ(info.TokenAttributesGet("bupinfo2\\file", 1, attrs), 0u);
    EXPECT_EQ(attrs, (Attrs{{"Logo", "true"}, {"SetupSettings", "TRUE"}}));

    uint8_t bin[4] = {};
    uint32_t len = 0;
    // "0a ff 3" gives two bytes, since the single digit at the end does not form a pair and is
    // dropped.
    EXPECT_EQ(info.TokenContentGetAsBin("bupinfo2\\binary", 0, bin, sizeof(bin), &len), 0u);
    ASSERT_EQ(len, 2u);
    EXPECT_EQ(bin[0], 0x0A);
    EXPECT_EQ(bin[1], 0xFF);
    EXPECT_EQ(info.TokenContentGetAsBin("bupinfo2\\binary", 0, nullptr, 4, &len), 1784u);

    std::vector<CString> names{"stale"};
    // A lone backslash stands for the root. Direct children are listed in document order with
    // repeated names kept; the nested SkipBiosCompare is not among them.
    EXPECT_EQ(info.EnumSubNodes("\\", 0, names), 0u);
    std::vector<CString> expected{"manufacturer", "systemid", "builddate", "packtype",
                                  "file",         "file",     "binary",    "Parameter"};
    EXPECT_EQ(names, expected);

    CString cs;
    EXPECT_EQ(info.TokenNameGet("\\", 0, cs), 0u);
    EXPECT_STREQ(cs, "bupinfo2");
    char buf[4];
    uint32_t nameLen = 0;
    // "packtype" does not fit into 4 characters, but the length reported is still the full 8,
    // without a terminating zero.
    EXPECT_EQ(info.TokenNameGet("bupinfo2\\packtype", 0, buf, sizeof(buf), &nameLen), 122u);
    EXPECT_EQ(nameLen, 8u);
    EXPECT_EQ(info.TokenNameGet("bupinfo2\\packtype", 0, nullptr, 4, &nameLen), 1784u);

    CXmlNode* node = nullptr;
    EXPECT_EQ(info.NodeFind("bupinfo\\file", 0, &node), 1168u) << "the root's name must match";
    // Names are compared with regard to case.
    EXPECT_EQ(info.NodeFind("BUPINFO2\\file", 0, &node), 1168u);
    // There is only one root, so another index for it is a bad argument rather than a token not
    // found.
    EXPECT_EQ(info.NodeFind("\\", 1, &node), 87u);
    EXPECT_EQ(info.NodeFind(nullptr, 0, &node), 87u);
    EXPECT_EQ(info.NodeFind("bupinfo2", 0, nullptr), 87u);
    // The list still holds the names read above, so this also shows that a failed call empties it.
    EXPECT_EQ(info.EnumSubNodes("bupinfo2\\nothing", 0, names), 1168u);
    EXPECT_TRUE(names.empty());
}

// Accepts exactly two digits, two digits and four digits joined by '-', with month and day in
// range.
TEST_F(BupInfoTest, BuildDateMustBeMonthDayYear)
{
    // Serves as a marker: a refused date must leave the caller's time as it was.
    const CTime unchanged(1234567);
    struct {
        const char* content;
        uint32_t result;
    } cases[] = {
        {"03-15-2024", 0},  {"12-31-1999", 0}, {"3-15-2024", 11},   {"03/15/2024", 11}, {"02-32-2024", 11},
        {"13-01-2024", 11}, {"00-10-2024", 11}, {"03-15-2024 ", 11}, {"03-15-24", 11},   {"0a-15-2024", 11},
        {"", 11},
    };
    for (const auto& c : cases) {
        CBupInfo info;
        std::string text = std::string("<bupinfo2><builddate>") + c.content + "</builddate></bupinfo2>";
        ASSERT_EQ(info.BufferLoadFrom(text.c_str(), static_cast<uint32_t>(text.size())), 0u);
        CTime t = unchanged;
        EXPECT_EQ(info.TokenContentGet("bupinfo2\\builddate", 0, t), c.result) << c.content;
        if (c.result) {
            EXPECT_EQ(t, unchanged) << c.content;
        }
    }

    CBupInfo info;
    // The size counts the terminating zero, where reading stops.
    ASSERT_EQ(info.BufferLoadFrom(kBupInfo2, sizeof(kBupInfo2)), 0u);
    CTime t = unchanged;
    ASSERT_EQ(info.TokenContentGet("bupinfo2\\builddate", 0, t), 0u);
    EXPECT_EQ(t, CTime(2024, 3, 15, 0, 0, 0));
    EXPECT_EQ(t.GetHour(), 0);
    // A token that is absent answers differently from one whose date cannot be read.
    EXPECT_EQ(info.TokenContentGet("bupinfo2\\mefirmwareversion", 0, t), 1168u);
}

TEST_F(BupInfoTest, WritesAConfigurationArchiveDescriptionThatReadsBack)
{
    CBupInfo info;
    // The root is named first, because the paths used below start with that name.
    ASSERT_EQ(info.TokenNameSet("\\", 0, "bupinfo2"), 0u);
    const char* tokens[][2] = {{"manufacturer", "Quorvel"},
                               {"systemid", "D3402-A1"},
                               {"biosid", "V5.0.0.13 R1.22.0"},
                               {"builddate", "06-01-2026"},
                               {"packtype", "ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE"}};
    for (auto& t : tokens)
        ASSERT_EQ(info.TokenAdd("bupinfo2", 0, t[0], t[1], nullptr), 0u);
    // Listed here in a different order from the saved text, which has the attributes sorted by
    // name.
    Attrs areas{{"SystemData", "true"},       {"SetupSettings", "true"}, {"Passwords", "true"},
                {"BootOrderVariables", "true"}, {"Logo", "true"}};
    ASSERT_EQ(info.TokenAdd("bupinfo2", 0, "file", "SYSCFGDATA.SCD", &areas), 0u);
    // A token added without content stays empty until TokenContentSetAsBin fills it.
    ASSERT_EQ(info.TokenAdd("bupinfo2", 0, "binary", nullptr, nullptr), 0u);
    // Zero and values from 0x80 up would show a conversion that stops at a zero byte or extends
    // the sign. The saved form is two lower-case digits per byte, separated by spaces.
    const uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff};
    ASSERT_EQ(info.TokenContentSetAsBin("bupinfo2\\binary", 0, bytes, sizeof(bytes)), 0u);
    EXPECT_EQ(info.TokenAdd("bupinfo2\\nothing", 0, "x", "y", nullptr), 1168u);

    std::string path = m_dir + "/BupInfo2.xml";
    ASSERT_EQ(info.FileSaveTo(path.c_str()), 0u);
    std::string text = Read(path);
    // Adding 3 skips the indentation, so both positions agree only if the first file line starts
    // with exactly this text. If neither is found, npos + 3 wraps round to 2 and the check still
    // fails.
    EXPECT_EQ(text.find("<file BootOrderVariables=\"true\" Logo=\"true\" Passwords=\"true\" SetupSettings=\"true\" "
                        "SystemData=\"true\">SYSCFGDATA.SCD</file>\r\n"),
              text.find("   <file") + 3)
        << text;
    EXPECT_NE(text.find("<binary>00 7f 80 ff</binary>"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);

    uint32_t len = 0;
    // Null with length 0 asks for the size needed, which comes back in len together with 122. Null
    // with any other length is an error and sets len to 0.
    EXPECT_EQ(info.BufferSaveTo(nullptr, 0, &len), 122u);
    EXPECT_EQ(len, text.size());
    EXPECT_EQ(info.BufferSaveTo(nullptr, 10, &len), 1784u);
    EXPECT_EQ(len, 0u);
    // One byte short: nothing is written, not even a part of the text.
    std::vector<char> buf(text.size() - 1, '#');
    EXPECT_EQ(info.BufferSaveTo(buf.data(), static_cast<uint32_t>(buf.size()), &len), 122u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), '#'));
    // Exactly the text's length is enough, because no terminating zero is added.
    buf.assign(text.size(), '#');
    EXPECT_EQ(info.BufferSaveTo(buf.data(), static_cast<uint32_t>(buf.size()), &len), 0u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), text);

    CBupInfo back;
    ASSERT_EQ(back.FileLoadFrom(path.c_str()), 0u);
    for (auto& t : tokens)
        EXPECT_STREQ(Content(back, (std::string("bupinfo2\\") + t[0]).c_str()), t[1]);
    Attrs attrs;
    EXPECT_EQ(back.TokenAttributesGet("bupinfo2\\file", 0, attrs), 0u);
    EXPECT_EQ(attrs, areas);
    uint8_t out[8];
    EXPECT_EQ(back.TokenContentGetAsBin("bupinfo2\\binary", 0, out, sizeof(out), &len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));

    // The skip-compare parameter as the package checks add it: the pair lands
    // in the first Parameter token.
    ASSERT_EQ(back.TokenAdd("bupinfo2", 0, "Parameter", nullptr, nullptr), 0u);
    ASSERT_EQ(back.TokenAdd("bupinfo2", 0, "Parameter", nullptr, nullptr), 0u);
    ASSERT_EQ(back.TokenAdd("bupinfo2\\Parameter", 0, "SkipBiosCompare", "true", nullptr), 0u);
    EXPECT_STREQ(Content(back, "bupinfo2\\Parameter\\SkipBiosCompare"), "true");
    std::vector<CString> names;
    back.EnumSubNodes("bupinfo2\\Parameter", 1, names);
    EXPECT_TRUE(names.empty());
}

TEST_F(BupInfoTest, EditsTheOlderDescription)
{
    const char kOld[] =
        "<bupinfo><binary></binary><manufacturer>Quorvel</manufacturer><platform>P1</platform>"
        "<platform>P2</platform><CurBiosId>0x0001020304050607</CurBiosId><file>a.upd</file><file>b.bin</file>"
        "<file>c.txt</file><packtype>ROMSTRIDE_320_ARCHIVE</packtype></bupinfo>";
    CBupInfo info;
    // Leaves out the terminating zero, so here the text ends by its size alone.
    ASSERT_EQ(info.BufferLoadFrom(kOld, sizeof(kOld) - 1), 0u);
    EXPECT_STREQ(Content(info, "bupinfo\\platform", 1), "P2");
    EXPECT_STREQ(Content(info, "bupinfo\\CurBiosId"), "0x0001020304050607");
    // The missing output pointer is reported first; the path itself would not match this root
    // either.
    EXPECT_EQ(info.NodeFind("bupinfo2\\file", 0, nullptr), 87u);

    // Removing "b.bin" moves "c.txt" from index 2 to index 1.
    EXPECT_EQ(info.TokenRemove("bupinfo\\file", 1), 0u);
    EXPECT_STREQ(Content(info, "bupinfo\\file", 1), "c.txt");
    EXPECT_EQ(info.TokenRemove("bupinfo\\file", 5), 1168u);
    // The root cannot be removed.
    EXPECT_EQ(info.TokenRemove("\\", 0), 87u);
    EXPECT_EQ(info.TokenContentSet("bupinfo\\file", 0, "new.upd"), 0u);
    EXPECT_EQ(info.TokenContentSet("bupinfo\\nofile", 0, "x"), 1168u);
    // Renaming keeps the token's content and its place among its siblings.
    EXPECT_EQ(info.TokenNameSet("bupinfo\\packtype", 0, "productname"), 0u);
    EXPECT_STREQ(Content(info, "bupinfo\\productname"), "ROMSTRIDE_320_ARCHIVE");
    // '*' matches any name, so index 0 is the empty binary token at the front.
    EXPECT_EQ(info.TokenRemove("bupinfo\\*", 0), 0u) << "removes the first child";

    std::vector<CString> names;
    info.EnumSubNodes("bupinfo", 0, names);
    std::vector<CString> expected{"manufacturer", "platform", "platform", "CurBiosId", "file", "file", "productname"};
    EXPECT_EQ(names, expected);
    char buf[16];
    uint32_t len = 0;
    EXPECT_EQ(info.TokenContentGet("bupinfo\\file", 0, buf, sizeof(buf), &len), 0u);
    EXPECT_STREQ(buf, "new.upd");
    EXPECT_EQ(info.TokenContentGet("bupinfo\\file", 0, nullptr, 3, &len), 1784u);
}

TEST_F(BupInfoTest, FileAndBufferErrors)
{
    CBupInfo info;
    // Gives the object a good tree first, so that the failed loads below have something they could
    // destroy.
    ASSERT_EQ(info.BufferLoadFrom(kBupInfo2, sizeof(kBupInfo2)), 0u);

    EXPECT_EQ(info.FileLoadFrom((m_dir + "/missing.xml").c_str()), 1168u);
    EXPECT_EQ(info.FileLoadFrom(Write("bad.xml", "<bupinfo2><a></b></bupinfo2>").c_str()), 11u);
    // An XML declaration in front of the root is refused as well.
    EXPECT_EQ(info.FileLoadFrom(Write("decl.xml", "<?xml version=\"1.0\"?><bupinfo2/>").c_str()), 11u);
    EXPECT_EQ(info.FileLoadFrom(Write("empty.xml", "").c_str()), 11u);
    EXPECT_EQ(info.FileLoadFrom(Write("text.xml", "no element at all").c_str()), 11u);
    EXPECT_STREQ(Content(info, "bupinfo2\\systemid"), "D3402-A1") << "a failed load keeps the tree";
    // The casts choose between the overloads for a path and for an open stream.
    EXPECT_EQ(info.FileLoadFrom(static_cast<const char*>(nullptr)), 87u);
    EXPECT_EQ(info.FileLoadFrom(static_cast<FILE*>(nullptr)), 87u);
    EXPECT_EQ(info.BufferLoadFrom(nullptr, 4), 87u);

    // A text that ends at a zero byte or at its size.
    std::string withZero = std::string("<bupinfo2><a>1</a></bupinfo2>") + '\0' + "<garbage";
    EXPECT_EQ(info.FileLoadFrom(Write("zero.xml", withZero).c_str()), 0u);
    EXPECT_STREQ(Content(info, "bupinfo2\\a"), "1");
    // 15 characters end the text right after "12", before the closing tags. Elements still open at
    // the end of the text are accepted, unlike the wrong closing tag above.
    EXPECT_EQ(info.BufferLoadFrom("<bupinfo2><a>12</a></bupinfo2>", 15), 0u);
    EXPECT_STREQ(Content(info, "bupinfo2\\a"), "12");

    std::string stream = "prefix" + std::string("<bupinfo2><s>x</s></bupinfo2>");
    FILE* fp = fopen(Write("stream.xml", stream).c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // Skips the 6 characters of "prefix": loading starts at the stream's current position. The
    // stream stays open, and closing it is left to the caller.
    fseek(fp, 6, SEEK_SET);
    EXPECT_EQ(info.FileLoadFrom(fp), 0u);
    fclose(fp);
    EXPECT_STREQ(Content(info, "bupinfo2\\s"), "x");

    EXPECT_EQ(info.FileSaveTo(static_cast<const char*>(nullptr)), 87u);
    EXPECT_EQ(info.FileSaveTo(static_cast<FILE*>(nullptr)), 87u);
    EXPECT_EQ(info.FileSaveTo((m_dir + "/no/such/folder.xml").c_str()), 1168u);
    // Opening this device succeeds, but writing to it fails for lack of space. As output is
    // buffered, the error may only appear when the stream is flushed or closed.
    EXPECT_EQ(info.FileSaveTo("/dev/full"), 1168u) << "a failed write is reported";
    fp = fopen(Write("ro.xml", "").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The stream is open for reading only. A failed write to a caller's stream gives 29, while a
    // failed save by path gives 1168.
    EXPECT_EQ(info.FileSaveTo(fp), 29u);
    fclose(fp);

    std::string path = m_dir + "/out.xml";
    fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(info.FileSaveTo(fp), 0u);
    fclose(fp);
    // This is the tree read from the stream above, which had no line breaks: saving adds its own
    // indentation of three spaces and CRLF line ends.
    EXPECT_EQ(Read(path), "<bupinfo2>\r\n   <s>x</s>\r\n</bupinfo2>\r\n");
}

}  // namespace
