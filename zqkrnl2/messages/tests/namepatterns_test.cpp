/*
 * Checks how CFileNamePatterns replaces tokens in a path, picks free numbers and builds archive
 * names. The fixture sets four tokens and offers helpers that create empty files, because a number
 * counts as taken when a file of that name exists. The tests therefore first lay out files in the
 * temporary folder, then call the class and compare both the return value and the resulting
 * strings, on failure as well.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "CFileNamePatterns.h"
#include "ZqRegex.h"
#include "ZqTestSupport.h"

namespace {

class NamePatternsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_sDir = m_tmp.Path();
        m_Patterns.SetToken("baseboard", "RX2540 M7");
        m_Patterns.SetToken("system", "base_board");
        m_Patterns.SetToken("model", "product_name");
        m_Patterns.SetToken("biosversion", "V5.0.0.12 R1.2.0");
    }

    std::string Path(const std::string& sName) const { return m_sDir + "/" + sName; }
    void Touch(const std::string& sName) const { std::ofstream(Path(sName)) << ""; }
    // The format needs exactly one int conversion, and its width must match the numbers the class
    // generates: "full_%3.3d.nvux" creates full_000.nvux to full_998.nvux, which uses up the whole
    // range.
    void TouchNumbered(const char* pszFormat) const
    {
        for (int n = 0; n < CFileNamePatterns::NUMBER_COUNT; ++n) {
            char szName[64];
            snprintf(szName, sizeof(szName), pszFormat, n);
            Touch(szName);
        }
    }

    zqtest::TempDir m_tmp{"namepat"};
    std::string m_sDir;
    CFileNamePatterns m_Patterns;
};

}  // namespace

TEST_F(NamePatternsTest, ReplaceTokensCases)
{
    Touch("cfg_?NO?.nvux");
    Touch("two_000_000");
    Touch("taken_000.nvux");
    const std::string D = m_sDir + "/";
    struct {
        std::string sIn;
        bool fRet;
        std::string sOut;
    } const aCases[] = {
        {D + "?model?_?no?.nvux", true, D + "product_name_000.nvux"},
        {D + "taken_?no?.nvux", true, D + "taken_001.nvux"},
        {D + "taken_?No?.nvux", true, D + "taken_?No?.nvux"},  // on, but no small-letter token to number
        {D + "two_?no?_?no?", true, D + "two_001_001"},
        {D + "?baseboard?_?biosversion?", true, D + "RX2540 M7_V5.0.0.12 R1.2.0"},
        {"?xyz?.nvux", true, "?xyz?.nvux"},
        {"abc?def", true, "abc"},
        {"??x", true, "??x"},
        {"a?model??model?b", true, "aproduct_nameproduct_nameb"},
        {"bin_#no#.bup", true, "bin_#no#.bup"},
        {D + "cfg_?NO?.nvux", false, D + "cfg_?NO?.nvux"},
        {"", false, ""},
        {"?model", false, "?model"},  // only an open token: empty result
    };
    for (const auto& c : aCases) {
        CString cs(c.sIn.c_str());
        EXPECT_EQ(m_Patterns.ReplaceTokens(cs), c.fRet) << c.sIn;
        EXPECT_EQ(std::string(cs), c.sOut) << c.sIn;
    }
}

TEST_F(NamePatternsTest, AllNumbersTakenFails)
{
    TouchNumbered("full_%3.3d.nvux");
    CString cs(Path("full_?no?.nvux").c_str());
    EXPECT_FALSE(m_Patterns.ReplaceTokens(cs));
    EXPECT_EQ(std::string(cs), Path("full_?no?.nvux"));

    // Freeing only the last number shows that the search goes right up to 998. The failed call
    // left the token in cs, so the same string can be used again.
    remove(Path("full_998.nvux").c_str());
    EXPECT_TRUE(m_Patterns.ReplaceTokens(cs));
    EXPECT_EQ(std::string(cs), Path("full_998.nvux"));
}

TEST_F(NamePatternsTest, SetTokenTrimsAndReplaces)
{
    m_Patterns.SetToken("model", "  first \t");
    m_Patterns.SetToken("model", "\t second  ");
    EXPECT_STREQ(m_Patterns.m_mapTokens["model"], "second");
    CString cs("x_?model?_y");
    EXPECT_TRUE(m_Patterns.ReplaceTokens(cs));
    EXPECT_STREQ(cs, "x_second_y");
    // Names are case-sensitive; only "no" is matched without regard to case.
    cs = "?MODEL?";
    EXPECT_TRUE(m_Patterns.ReplaceTokens(cs));
    EXPECT_STREQ(cs, "?MODEL?");
}

TEST_F(NamePatternsTest, StandardTokens)
{
    // The test does not call fillInStandardTokens itself; ReplaceTokens has to supply these four
    // values.
    CString cs("?date?|?time?|?name?|?domain?");
    EXPECT_TRUE(m_Patterns.ReplaceTokens(cs));
    // Zero-filled and passed one byte short, so the name is terminated even if it is cut off.
    char szHost[260] = {};
    ASSERT_EQ(gethostname(szHost, sizeof(szHost) - 1), 0);
    char szDomain[260] = {};
    ASSERT_EQ(getdomainname(szDomain, sizeof(szDomain) - 1), 0);
    std::string s(cs);
    zqtest::RegexCaptures m;
    // Month, day and year, then the time without separators, for example "03-09-2031|081542"; the
    // last group takes the host and domain with the bar between them.
    zqtest::Regex re("([01][0-9]-[0-3][0-9]-20[0-9][0-9])\\|([0-2][0-9][0-5][0-9][0-6][0-9])\\|(.*)");
    ASSERT_TRUE(zqtest::RegexMatch(s, m, re)) << s;
    EXPECT_EQ(m[3].str(), std::string(szHost) + "|" + szDomain);
    EXPECT_STREQ(m_Patterns.m_mapTokens["date"], m[1].str().c_str());

    // Values set beforehand, and those of the first replacement, stay.
    CFileNamePatterns other;
    other.SetToken("date", "fixed");
    CString cs2("?date?");
    EXPECT_TRUE(other.ReplaceTokens(cs2));
    EXPECT_STREQ(cs2, "fixed");
    // The replacement above already stored a time; a value written over it must not be renewed by
    // the next call.
    other.m_mapTokens["time"] = "123456";
    cs2 = "?time?";
    EXPECT_TRUE(other.ReplaceTokens(cs2));
    EXPECT_STREQ(cs2, "123456");
}

TEST_F(NamePatternsTest, ConfigurationArchiveDefaultName)
{
    // The outputs start with values that differ from the expected ones, so a call that leaves them
    // alone is noticed.
    CString csName("old"), csPath("old");
    bool fZip = true;
    EXPECT_TRUE(m_Patterns.ConfigurationArchiveFileNamePrepare("", m_sDir.c_str(), "", csName, csPath, fZip));
    EXPECT_STREQ(csName, "ZqArchive_000.nvux");
    EXPECT_EQ(std::string(csPath), Path("ZqArchive_000.nvux"));
    EXPECT_FALSE(fZip);

    // The default does not pass through the token replacement.
    Touch("RX?model?_000.nvux");
    // Number 000 is taken for the literal name "RX?model?", so 001 comes next and the token stays
    // in the result.
    EXPECT_TRUE(
        m_Patterns.ConfigurationArchiveFileNamePrepare(nullptr, m_sDir.c_str(), "RX?model?", csName, csPath, fZip));
    EXPECT_STREQ(csName, "RX?model?_001.nvux");

    TouchNumbered("ZqArchive_%3.3d.nvux");
    EXPECT_FALSE(m_Patterns.ConfigurationArchiveFileNamePrepare("", m_sDir.c_str(), "", csName, csPath, fZip));
    EXPECT_TRUE(csName.IsEmpty());
    EXPECT_TRUE(csPath.IsEmpty());
    // The BIOS default has to fail over the same files, so both defaults draw on one series of
    // names.
    EXPECT_FALSE(m_Patterns.ArchiveFileNamePrepare("", m_sDir.c_str(), nullptr, csName, csPath));
    EXPECT_TRUE(csName.IsEmpty());
}

TEST_F(NamePatternsTest, ConfigurationArchiveFromTarget)
{
    Touch("product_name_000.nvux");
    std::string sOut = m_sDir + "/out";
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", "--", sOut}), 0);
    // Numbers are looked for in the folder the target leads to: 000 is taken in the working folder
    // but still free in "out", so one pattern gives 001 and 000.
    struct {
        std::string sTarget;
        std::string sName;
        std::string sPath;
    } const aCases[] = {
        {"?model?_?no?.nvux", "product_name_001.nvux", Path("product_name_001.nvux")},
        {sOut + "/?model?_?no?.nvux", "product_name_000.nvux", sOut + "/product_name_000.nvux"},
        {"plain", "plain", Path("plain")},
    };
    for (const auto& c : aCases) {
        CString csName, csPath;
        bool fZip = false;
        EXPECT_TRUE(m_Patterns.ConfigurationArchiveFileNamePrepare(c.sTarget.c_str(), m_sDir.c_str(), "ignored", csName,
                                                                   csPath, fZip))
            << c.sTarget;
        EXPECT_EQ(std::string(csName), c.sName);
        EXPECT_EQ(std::string(csPath), c.sPath);
        EXPECT_TRUE(fZip);

        CString csBiosName, csBiosPath;
        // Preparing a name does not create the file, so the BIOS variant arrives at the same
        // number as the call before.
        EXPECT_TRUE(
            m_Patterns.ArchiveFileNamePrepare(c.sTarget.c_str(), m_sDir.c_str(), "ignored", csBiosName, csBiosPath));
        EXPECT_EQ(std::string(csBiosPath), c.sPath);
    }

    Touch("cfg_?NO?.nvux");
    CString csName("keep"), csPath("keep");
    bool fZip = true;
    EXPECT_FALSE(
        m_Patterns.ConfigurationArchiveFileNamePrepare("cfg_?NO?.nvux", m_sDir.c_str(), "", csName, csPath, fZip));
    EXPECT_STREQ(csName, "keep");
    EXPECT_STREQ(csPath, "keep");
    // Name and path are kept on failure, but the flag is cleared all the same.
    EXPECT_FALSE(fZip);
}
