// The XML table writer: document text, escaping, fillers, append rule;
// the tricky cells checked to parse with xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "XMLOutput.h"
#include "ZqProgram.h"
#include "ZqXmlQuery.h"

namespace {
// gtest builds a new fixture for each test, so no test sees the files of another; SetUp makes the
// directory before the body runs and TearDown removes it with its contents afterwards.
class XmlOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char sz[] = "/tmp/zq_xml_XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_sDir = sz;
    }
    void TearDown() override { zqtest::RunProgram({"rm", "-rf", m_sDir}); }
    std::string Path(const char* name) const { return m_sDir + "/" + name; }
    // A file that cannot be opened reads as an empty string, so a table that was not written fails
    // the text comparison instead of stopping the test.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_sDir;
};

std::string Escaped(const std::string& narrow)
{
    // Going back to narrow text cuts each wide character to one char; that loses nothing here
    // because the expected output is plain ASCII.
    std::wstring w = XMLOutput::ConvertHtmlChars(assign(narrow));
    return std::string(w.begin(), w.end());
}
}  // namespace

TEST_F(XmlOutputTest, DocumentTextAndFillers)
{
    XMLOutput x;
    x.CreateTable("Sensors");
    // The nullptr ends the variable argument list; without it the call would read past its last
    // argument.
    x.SetTableHeader("Sensor", "Value", "State", nullptr);
    // One value for three columns: the other two become fillers. The first column is written as a
    // single-quoted attribute, which is why its apostrophe has to be escaped.
    x.AddTableEntry("Fan'1", nullptr);
    x.AddTableEntry("CPU", "45", "ok", "beyond", nullptr);
    // SetTableColumn fills the row that the next AddTableEntry() without arguments appends, not
    // the row added last. Columns count from 0, so 5 lies outside the three and the appended row
    // holds fillers only, while 2 below is State.
    x.SetTableColumn(5, "ignored");
    x.AddTableEntry();
    x.SetTableColumn(2, "only state");
    x.AddTableEntry();
    // The vector overloads follow the same rule as the argument lists: the fourth value is dropped
    // here, and the missing ones are filled in the next row.
    x.AddTableEntry(std::vector<std::string>{"V", "1", "2", "3"});
    x.AddTableEntry(std::vector<std::wstring>{L"W"});
    const std::string file = Path("t.xml");
    x.StoreTable(file);
    const std::string f = "&#160;";
    EXPECT_EQ(Read(file), "<table Contents='Sensors'>\n"
                          "\t<Sensor Name ='Fan&apos;1'>\n\t\t<Value>" +
                              f + "</Value>\n\t\t<State>" + f +
                              "</State>\n\t</Sensor>\n"
                              "\t<Sensor Name ='CPU'>\n\t\t<Value>45</Value>\n\t\t<State>ok</State>\n\t</Sensor>\n"
                              "\t<Sensor Name ='" +
                              f + "'>\n\t\t<Value>" + f + "</Value>\n\t\t<State>" + f +
                              "</State>\n\t</Sensor>\n"
                              "\t<Sensor Name ='" +
                              f + "'>\n\t\t<Value>" + f +
                              "</Value>\n\t\t<State>only state</State>\n\t</Sensor>\n"
                              "\t<Sensor Name ='V'>\n\t\t<Value>1</Value>\n\t\t<State>2</State>\n\t</Sensor>\n"
                              "\t<Sensor Name ='W'>\n\t\t<Value>" +
                              f + "</Value>\n\t\t<State>" + f +
                              "</State>\n\t</Sensor>\n"
                              "</table>");
    EXPECT_EQ(zqtest::RunProgram({"xmllint", "--noout", file}).iExit, 0);

    // After the store the header and rows are gone, the name stays; a header without rows,
    // one column without children, appended behind a newline; a missing file is created.
    x.SetTableHeader(std::vector<std::string>{"Only"});
    x.AppendTable(file);
    // Only the first value has a column, so "b" is dropped and the element gets no children.
    x.SetTableHeader("Item", nullptr);
    x.AddTableEntry("a", "b", nullptr);
    const std::string fresh = Path("new.xml");
    x.AppendTable(fresh);
    EXPECT_EQ(Read(fresh), "\n<table Contents='Sensors'>\n\t<Item Name ='a'>\n\t</Item>\n</table>");
    // StoreTable ends without a line break and AppendTable writes one in front, so exactly one
    // stands between the two tables.
    EXPECT_NE(Read(file).find("</table>\n<table Contents='Sensors'>\n</table>"), std::string::npos);
    EXPECT_EQ(Read(file).back(), '>');
}

TEST_F(XmlOutputTest, RowsWithoutHeaderAreLeftOut)
{
    XMLOutput x;
    x.CreateTable("Empty");
    // Columns come from the header, so without one none of the three ways of adding a row leaves a
    // trace.
    x.AddTableEntry("a", nullptr);
    x.AddTableEntry();
    x.AddTableEntry(std::vector<std::wstring>{L"b"});
    x.StoreTable(Path("e.xml"));
    EXPECT_EQ(Read(Path("e.xml")), "<table Contents='Empty'>\n</table>");
    // An unwritable path: nothing written, the table cleared all the same.
    x.SetTableHeader("H", nullptr);
    x.AddTableEntry("row", nullptr);
    x.StoreTable(Path("missing/dir.xml"));
    // The row "H"/"row" would show up here if the failed store had kept it. The exact match also
    // shows that StoreTable replaces the old content instead of appending.
    x.StoreTable(Path("e.xml"));
    EXPECT_EQ(Read(Path("e.xml")), "<table Contents='Empty'>\n</table>");
}

// Every '&' of a cell is data, also one that looks like a reference; only the filler
// cell stays the reference the writer made it. xmllint reads each text back as it was
// given, but for the characters outside 20h-7Eh.
TEST_F(XmlOutputTest, EveryAmpersandOfDataIsEscaped)
{
    struct {
        const char* in;
        const char* out;   // escaped
        const char* back;  // as xmllint reads it
    } cases[] = {
        {"a & b", "a &amp; b", "a & b"},
        {"R&D;&;&#1;<'>", "R&amp;D;&amp;;&amp;#1;&lt;&apos;&gt;", "R&D;&;&#1;<'>"},
        {"&lt;&#1234567890;&#x1234ABCD;&abcdefgh;", "&amp;lt;&amp;#1234567890;&amp;#x1234ABCD;&amp;abcdefgh;",
         "&lt;&#1234567890;&#x1234ABCD;&abcdefgh;"},
        {"&;&#;&#x;&amp", "&amp;;&amp;#;&amp;#x;&amp;amp", "&;&#;&#x;&amp"},
        {"&#160;", "&amp;#160;", "&#160;"},
        {"<'\">", "&lt;&apos;&quot;&gt;", "<'\">"},
        {"M\xE4rz\tx\x7F&", "M_rz_x_&amp;", "M_rz_x_&"},
    };
    XMLOutput x;
    x.CreateTable("Cells");
    x.SetTableHeader(L"Cell", L"Text", L"Other", nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(Escaped(c.in), c.out) << c.in;
        // The same text goes into the attribute and into an element, as both places must survive
        // parsing; the third column is left out on purpose to get a filler.
        x.AddTableEntry(c.in, c.in, nullptr);
    }
    // A null pointer means that the character needs no replacement.
    EXPECT_EQ(XMLOutput::TranslateHtmlChar(L'a'), nullptr);
    EXPECT_EQ(XMLOutput::CellText(XMLOutput::kFiller), L"&amp;#160;") << "a text of data, not a filler";
    const std::string file = Path("cells.xml");
    x.StoreTable(file);
    const auto r = zqtest::RunProgram({"xmllint", "--noout", file});
    // Fatal, because the queries below mean nothing on a file that does not parse.
    ASSERT_EQ(r.iExit, 0) << r.sOutput << Read(file);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // XPath positions start at 1, so case 0 is Cell[1].
        const std::string row = "/table/Cell[" + std::to_string(i + 1) + "]";
        EXPECT_EQ(zqtest::XmlString(file, row + "/@Name"), cases[i].back) << cases[i].in;
        EXPECT_EQ(zqtest::XmlString(file, row + "/Text"), cases[i].back) << cases[i].in;
        EXPECT_EQ(zqtest::XmlString(file, row + "/Other"), "\u00a0") << cases[i].in;  // the filler: a no-break space
    }
}

TEST_F(XmlOutputTest, PrintContentsIsUnescaped)
{
    XMLOutput x;
    x.CreateTable("P");
    x.SetTableHeader("A", "B", nullptr);
    x.AddTableEntry("x<", nullptr);
    testing::internal::CaptureStdout();
    x.PrintContents();
    // A tab follows the last cell too, and the filler appears as its raw reference text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "A\tB\t\nx<\t&#160;\t\n");
}
