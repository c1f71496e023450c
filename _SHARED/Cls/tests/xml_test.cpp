/*
 * Pins down the behaviour of the XML node class call by call, comparing trees, written text,
 * positions and numeric results with exact values. Small helpers carry most tests: ParseText fills
 * a node and checks the cursor, Written turns a node back into text, and Find, Name and Content
 * read single nodes out of the tree. Later tests edit, copy and assign nodes, then try the buffer
 * and binary calls. The last test covers BufferLoadFrom, a second loader whose rules differ from
 * those of Parse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CXmlNode.h"

namespace {

typedef std::map<CString, CString> Attrs;

// Parse takes the pointer and the length by reference and moves both, so the distance from the
// start of text is what was consumed, after a failure as well.
DWORD ParseText(CXmlNode& node, const std::string& text, int* pLine = nullptr, int* pCol = nullptr,
                size_t* pConsumed = nullptr)
{
    const char* p = text.c_str();
    size_t n = text.size();
    DWORD ret = node.Parse(p, n, pLine, pCol);
    if (pConsumed)
        *pConsumed = static_cast<size_t>(p - text.c_str());
    // Pointer and remaining length must move together whatever the result: after 3 of 12
    // characters, n has to be 9.
    EXPECT_EQ(n, text.size() - static_cast<size_t>(p - text.c_str()));
    return ret;
}

// LengthGet sizes the buffer, BufferSaveTo reports what it wrote. The first can be higher for a
// node with both content and children, so the string is cut to the bytes written.
std::string Written(const CXmlNode& node, BOOL bRecursive = TRUE, int indent = 0)
{
    DWORD len = node.LengthGet(indent, bRecursive);
    std::string buf(len, '\0');
    DWORD written = 0;
    EXPECT_EQ(node.BufferSaveTo(bRecursive, &buf[0], len, &written, indent), 0u);
    buf.resize(written);
    return buf;
}

CString Name(const CXmlNode* p)
{
    CString cs;
    p->NameGet(cs);
    return cs;
}

CString Content(const CXmlNode* p)
{
    CString cs;
    p->ContentGet(cs);
    return cs;
}

// Turns a failed search into null, so a test can ask for a node or for its absence. Name and
// Content dereference their argument, so give them only paths that exist.
const CXmlNode* Find(const CXmlNode& n, const char* path, unsigned index = 0)
{
    const CXmlNode* p = nullptr;
    return n.NodeFind(path, &p, index) == 0 ? p : nullptr;
}

TEST(XmlNode, ReadsElementsAttributesAndLeafTextAndWritesThemBack)
{
    CXmlNode a;
    ASSERT_EQ(ParseText(a, "<a x=\"1\" y=\"2\"><b>t</b><c/></a>"), 0u);
    EXPECT_STREQ(Name(&a), "a");
    Attrs attrs;
    a.AttributesGet(attrs);
    EXPECT_EQ(attrs, (Attrs{{"x", "1"}, {"y", "2"}}));
    ASSERT_NE(Find(a, "b"), nullptr);
    EXPECT_STREQ(Content(Find(a, "b")), "t");
    ASSERT_NE(Find(a, "c"), nullptr);
    EXPECT_EQ(Find(a, "c")->ContentLengthGet(), 0u);

    // An empty element comes back as an open and a close tag, and each level adds three spaces.
    // The indent argument shifts the whole tree: with 2, the children start after 2 + 3 = 5
    // spaces.
    EXPECT_EQ(Written(a), "<a x=\"1\" y=\"2\">\r\n   <b>t</b>\r\n   <c></c>\r\n</a>\r\n");
    EXPECT_EQ(Written(a, TRUE, 2), "  <a x=\"1\" y=\"2\">\r\n     <b>t</b>\r\n     <c></c>\r\n  </a>\r\n");
    EXPECT_EQ(Written(a, FALSE), "<a x=\"1\" y=\"2\"></a>\r\n");

    CXmlNode back;
    ASSERT_EQ(ParseText(back, Written(a)), 0u);
    EXPECT_EQ(Written(back), Written(a));
}

TEST(XmlNode, ContentRules)
{
    // Text is kept only in an element without children, entities stay undecoded, and line ends go
    // while spaces stay. Text around the first element is ignored, and input that stops before its
    // end tags is still accepted.
    struct {
        const char* text;
        const char* content;
        size_t children;
    } cases[] = {
        {"<a>x<b/>y</a>", "", 1},
        {"<a>1 &lt; 2</a>", "1 &lt; 2", 0},
        {"<a>\r\n text\r\n</a>", " text", 0},
        {"<a><!-- note --><b/></a>", "", 1},
        {"<a>x<!-- -- > -->y</a>", "xy", 0},
        {"  leading junk <a>v</a> trailing <b/>", "v", 0},
        {"<a><b>", "", 1},
        {"<a>cut", "cut", 0},
    };
    for (const auto& c : cases) {
        CXmlNode n;
        EXPECT_EQ(ParseText(n, c.text), 0u) << c.text;
        EXPECT_STREQ(Content(&n), c.content) << c.text;
        unsigned count = 0;
        // Find gives null at the first index past the last child, so count ends as the number of
        // children.
        while (Find(n, "*", count))
            ++count;
        EXPECT_EQ(count, c.children) << c.text;
    }

    CXmlNode n;
    // The explicit length of 12 keeps the zero byte and what follows it in the string; the literal
    // alone would stop after ab.
    EXPECT_EQ(ParseText(n, std::string("<a>ab\0cd</a>", 12)), 0u);
    EXPECT_STREQ(Content(&n), "ab") << "a zero byte ends the text";
    // Names lose their - and : characters, so q-r is stored as qr and the third attribute collides
    // with it: xy stays and 3 is dropped.
    ASSERT_EQ(ParseText(n, "<a-b:c q-r=\"x\ny\" q=\"2\" qr=\"3\"\r\n/>"), 0u);
    EXPECT_STREQ(Name(&n), "abc");
    Attrs attrs;
    n.AttributesGet(attrs);
    EXPECT_EQ(attrs, (Attrs{{"q", "2"}, {"qr", "xy"}})) << "line ends vanish, the first of two names wins";
}

TEST(XmlNode, SyntaxErrorsStopAtTheOffendingCharacter)
{
    // A declaration or comment ahead of the first element is an error, although plain text there
    // is skipped. Attributes need a quoted value, and the slash of an empty element must touch its
    // bracket.
    const char* bad[] = {
        "<?xml version=\"1.0\"?><a/>", "<a></b>",      "<!-- c --><a/>", "<a x></a>",  "<a x=1></a>",
        "<a/ >",                         "<a><!x></a>", "<a><%></a>",      "<1a></1a>",  "<a =\"1\"></a>",
    };
    for (const char* text : bad) {
        CXmlNode n;
        EXPECT_EQ(ParseText(n, text), 11u) << text;
    }

    CXmlNode n;
    int line = 1, col = 1;
    size_t consumed = 0;
    // Two line feeds take the line from 1 to 3 and reset the column to 1; the carriage return adds
    // no line of its own.
    std::string text = "<a \r\n\n=";
    EXPECT_EQ(ParseText(n, text, &line, &col, &consumed), 11u);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(text[consumed], '=');

    // Counting goes on from the caller's values: one line feed makes 3 into 4, and the column
    // restarts at 1. Two spaces, < and ! take columns 1 to 4, so the error is reported at b in
    // column 5.
    line = 3;
    col = 7;
    EXPECT_EQ(ParseText(n, "<a>\n  <!b", &line, &col, &consumed), 11u);
    EXPECT_EQ(line, 4);
    EXPECT_EQ(col, 5);
}

TEST(XmlNode, ParseStopsAtTheClosingBracketAndCountsPositions)
{
    CXmlNode n;
    int line = 1, col = 1;
    size_t consumed = 0;
    std::string text = "<r>\n <a/>\n</r>tail";
    ASSERT_EQ(ParseText(n, text, &line, &col, &consumed), 0u);
    // The cursor rests on the final bracket, not behind it, hence the - 1 and column 4 for the
    // last character of the end tag.
    EXPECT_EQ(consumed, text.find("tail") - 1);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(col, 4);

    // Reading again from where the first element ended gives the next one.
    CXmlNode second;
    ASSERT_EQ(ParseText(second, "<x/><y>2</y>", nullptr, nullptr, &consumed), 0u);
    EXPECT_STREQ(Name(&second), "x");
    EXPECT_EQ(consumed, 3u);
}

TEST(XmlNode, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    std::string deep;
    // Missing end tags are no error in themselves, so only the depth can make this fail. The limit
    // lies somewhere between the 50 levels accepted below and these 100000.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    CXmlNode n;
    EXPECT_EQ(ParseText(n, deep), 11u);

    std::string ok;
    for (int i = 0; i < 50; ++i)
        ok += "<a>";
    EXPECT_EQ(ParseText(n, ok), 0u);
}

TEST(XmlNode, NodeFindByPathIndexAndWildcard)
{
    CXmlNode r;
    ASSERT_EQ(ParseText(r, "<r><x/><b>1</b><b>2</b><s><t>deep</t><t>second</t></s><s><t>other</t></s></r>"), 0u);
    EXPECT_STREQ(Content(Find(r, "b", 1)), "2");
    EXPECT_STREQ(Name(Find(r, "*", 0)), "x");
    EXPECT_STREQ(Name(Find(r, "*", 2)), "b");
    EXPECT_STREQ(Content(Find(r, "s\\t", 1)), "second");
    EXPECT_STREQ(Content(Find(r, "\\s\\\\t")), "deep") << "empty pieces are skipped";
    EXPECT_EQ(Find(r, ""), &r);
    EXPECT_EQ(Find(r, "B"), nullptr) << "names are case-sensitive";
    // The index applies to the last piece of the path alone, and earlier pieces take their first
    // match. The first s has two t children, so index 2 fails even though the second s holds
    // another.
    EXPECT_EQ(Find(r, "s\\t", 2), nullptr);

    // A failed search leaves the caller's pointer as it was, so the result code must be checked,
    // not the pointer.
    const CXmlNode* keep = &r;
    EXPECT_EQ(r.NodeFind("x\\y", &keep, 0), 1168u);
    EXPECT_EQ(keep, &r);
    EXPECT_EQ(r.NodeFind(nullptr, static_cast<const CXmlNode**>(nullptr), 0), 87u);
}

TEST(XmlNode, EditingKeepsTheTreeConsistent)
{
    CXmlNode root(nullptr, "root", nullptr, nullptr);
    Attrs none;
    Attrs fileAttrs{{"Logo", "true"}};
    // Odd numbers become file and even ones other, so file number k holds 2k + 1: 1, 3, 5 and so
    // on. Removing file 1 below takes out 3 and moves 5 into its place.
    for (int i = 0; i < 40; ++i) {
        CString cs;
        cs.Format("%d", i);
        ASSERT_EQ(root.NodeAdd(i % 2 ? "file" : "other", cs, i % 2 ? fileAttrs : none), 0u);
    }
    CXmlNode* child = nullptr;
    ASSERT_EQ(root.NodeFind("file", &child, 0), 0u);
    EXPECT_EQ(child->ParentGet(), &root);
    ASSERT_EQ(child->NodeAdd("sub", "s", none), 0u);
    CXmlNode* sub = nullptr;
    ASSERT_EQ(root.NodeFind("file\\sub", &sub, 0), 0u);
    EXPECT_EQ(sub->ParentGet(), child);

    EXPECT_EQ(root.NodeRemove("file", 1), 0u);
    EXPECT_STREQ(Content(Find(root, "file", 1)), "5");
    EXPECT_STREQ(Content(Find(root, "file", 0)), "1");
    EXPECT_STREQ(Content(Find(root, "file\\sub")), "s");
    EXPECT_EQ(root.NodeRemove("file", 100), 1168u);
    EXPECT_EQ(root.NodeRemove(nullptr, 0), 87u);

    // Parent links in a copy must lead to the copy at both levels; a link carried over as it stood
    // would point back into root.
    CXmlNode copy(root);
    ASSERT_EQ(copy.NodeFind("file", &child, 0), 0u);
    EXPECT_EQ(child->ParentGet(), &copy);
    ASSERT_EQ(copy.NodeFind("file\\sub", &sub, 0), 0u);
    EXPECT_EQ(sub->ParentGet(), child);
    ASSERT_EQ(copy.NodeFind("file", &child, 1), 0u);
    child->ContentSet("changed");
    EXPECT_STREQ(Content(Find(root, "file", 1)), "5") << "a copy is a deep copy";
    // The copy's 5, one character, became changed, seven characters, so its text grows by 6.
    EXPECT_EQ(Written(copy).size(), Written(root).size() + strlen("changed") - 1);
}

TEST(XmlNode, AssignmentAppendsChildrenAndKeepsOwnAttributes)
{
    CXmlNode target, source;
    ASSERT_EQ(ParseText(target, "<t k=\"mine\" m=\"1\"><c1/></t>"), 0u);
    ASSERT_EQ(ParseText(source, "<s k=\"theirs\" n=\"2\"><c2/></s>"), 0u);
    // Assignment merges: the name is replaced, an attribute already present keeps its value, and
    // new children go behind the old ones.
    target = source;
    EXPECT_STREQ(Name(&target), "s");
    Attrs attrs;
    target.AttributesGet(attrs);
    EXPECT_EQ(attrs, (Attrs{{"k", "mine"}, {"m", "1"}, {"n", "2"}}));
    EXPECT_STREQ(Name(Find(target, "*", 0)), "c1");
    EXPECT_STREQ(Name(Find(target, "*", 1)), "c2");
    const CXmlNode& self = target;
    // Merging a node with itself would double its two children, so index 2 must stay empty.
    target = self;
    EXPECT_EQ(Find(target, "*", 2), nullptr);

    target.clear();
    EXPECT_EQ(target.NameLengthGet(), 0u);
    EXPECT_EQ(Find(target, "*"), nullptr);
    // attrs still holds three entries here, so this also shows that AttributesGet empties the map
    // it is given.
    target.AttributesGet(attrs);
    EXPECT_TRUE(attrs.empty());
}

TEST(XmlNode, BufferRulesOfTheWriterAndTheTextGetters)
{
    CXmlNode n(nullptr, "n", "text", nullptr);
    DWORD len = 99;
    EXPECT_EQ(n.BufferSaveTo(TRUE, nullptr, 5, &len, 0), 1784u);
    // A null buffer of size 0 succeeds and reports 0, so it is no way to ask for the size;
    // LengthGet is.
    EXPECT_EQ(n.BufferSaveTo(TRUE, nullptr, 0, &len, 0), 0u);
    EXPECT_EQ(len, 0u);
    DWORD need = n.LengthGet(0, TRUE);
    EXPECT_EQ(need, strlen("<n>text</n>\r\n"));
    std::vector<char> small(need - 1, '#');
    EXPECT_EQ(n.BufferSaveTo(TRUE, small.data(), need - 1, &len, 0), 122u);
    EXPECT_EQ(len, need);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(need - 1, '#')) << "nothing written";

    // A parent's own content is counted but not written.
    Attrs none;
    n.NodeAdd("c", "", none);
    EXPECT_EQ(n.LengthGet(0, TRUE), Written(n).size() + 4);

    char buf[8];
    DWORD textLen = 0;
    // The reported length leaves out the terminating zero: text needs 5 bytes, and 4 are refused.
    // Here, unlike in BufferSaveTo, null with size 0 returns 122.
    EXPECT_EQ(n.ContentGet(buf, 4, &textLen), 122u);
    EXPECT_EQ(textLen, 4u);
    EXPECT_EQ(n.ContentGet(nullptr, 0, &textLen), 122u);
    EXPECT_EQ(n.ContentGet(nullptr, 3, &textLen), 87u);
    EXPECT_EQ(n.ContentGet(buf, 5, &textLen), 0u);
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(n.NameGet(buf, sizeof(buf), nullptr), 0u);
    EXPECT_STREQ(buf, "n");
}

TEST(XmlNode, BinaryContent)
{
    CXmlNode n;
    const unsigned char bytes[] = {0x00, 0x0f, 0xab, 0xff};
    n.ContentSetAsBin(bytes, sizeof(bytes));
    EXPECT_STREQ(Content(&n), "00 0f ab ff");

    // Digits count only as adjacent pairs, in either case and with or without spaces. A lone digit
    // is dropped, so the 1 and 2 in x1-2y do not join into a byte.
    struct {
        const char* content;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"01 ab FF", {0x01, 0xab, 0xff}},
        {"0a ff 3", {0x0a, 0xff}},
        {"0abc", {0x0a, 0xbc}},
        {"x1-2y", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        n.ContentSet(c.content);
        unsigned char out[8] = {};
        DWORD count = 99;
        EXPECT_EQ(n.ContentGetAsBin(out, sizeof(out), &count), 0u) << c.content;
        EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.bytes) << c.content;
    }

    n.ContentSet("01 ab FF");
    // Too small a buffer is filled as far as it goes and count gives the full 3; the 0x55 behind
    // the two bytes shows that nothing is written past the size.
    unsigned char two[3] = {0, 0, 0x55};
    DWORD count = 0;
    EXPECT_EQ(n.ContentGetAsBin(two, 2, &count), 87u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(two[0], 0x01);
    EXPECT_EQ(two[1], 0xab);
    EXPECT_EQ(two[2], 0x55);
    EXPECT_EQ(n.ContentGetAsBin(nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(n.ContentGetAsBin(nullptr, 1, &count), 87u);
}

TEST(XmlNode, OlderLoaderWorksOnPositions)
{
    std::string text = "xx<r>\r\n<a>1</a><b>2</b>tail\r\n</r>yy";
    CXmlNode r;
    DWORD start = 0, end = 0;
    // start is the offset of the opening bracket and end lies one past the closing one. This
    // loader keeps text beside children, here tail, which Parse drops.
    ASSERT_EQ(r.BufferLoadFrom(text.c_str(), 0, static_cast<unsigned>(text.size()), &start, &end), 0u);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, text.size() - 2);
    EXPECT_STREQ(Name(&r), "r");
    EXPECT_STREQ(Content(Find(r, "a")), "1");
    EXPECT_STREQ(Content(Find(r, "b")), "2");
    EXPECT_STREQ(Content(&r), "tail");

    // A nested element of the same name ends its parent early.
    std::string nested = "<a><a>in</a>rest</a>";
    // The first end tag of that name closes the outer element, so the inner start tag has no
    // partner left and stays in the content as text.
    ASSERT_EQ(r.BufferLoadFrom(nested.c_str(), 0, static_cast<unsigned>(nested.size()), &start, &end), 0u);
    EXPECT_EQ(end, nested.find("rest"));
    EXPECT_STREQ(Content(&r), "<a>in");

    // A missing end tag is an error here, while Parse accepts it.
    EXPECT_EQ(r.BufferLoadFrom("<a>no end", 0, 9, &start, &end), 1168u);
    EXPECT_EQ(r.BufferLoadFrom("<a></a>", 0, 6, &start, &end), 1168u) << "the range ends inside the end tag";
    EXPECT_EQ(r.BufferLoadFrom(nullptr, 0, 6, &start, &end), 87u);
}

}  // namespace
