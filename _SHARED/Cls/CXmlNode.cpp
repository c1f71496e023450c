/*
 * Holds a tree of named nodes with text and attributes, reads it from markup and writes it back as
 * indented text. Parse walks the input with a cursor, recursing for child elements and tracing
 * syntax errors, while BufferLoadFrom pairs up tags by offset and fills in no attributes.
 * BufferSaveTo measures with LengthGet before Write fills the buffer, so those two must change
 * together. Children are stored by value in a vector, so a pointer from NodeFind can go stale once
 * its parent gains or loses children.
 */
#include "CXmlNode.h"

#include <cctype>
#include <cstring>
#include <string>

#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool IsNameStart(char c)
{
    // The cast matters: the ctype functions are undefined for negative char values other than EOF.
    return isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNameChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The caller must have checked that c is a hex digit; any other character gives a meaningless
// number.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// States of the reader, reported with a syntax error.
enum E_PARSE_STATE {
    // The numbers appear in the trace. The state variable in ParseElement takes only the values 1
    // to 6; the others just mark where an error arose.
    PS_START = 0,
    PS_TAG_NAME = 1,
    PS_IN_TAG = 2,
    PS_ATTR_NAME = 3,
    PS_ATTR_VALUE = 4,
    PS_EMPTY_END = 5,
    PS_CONTENT = 6,
    PS_END_TAG = 7,
    PS_COMMENT = 8,
};

}  // namespace

struct CXmlNode::CCursor {
    const char* p;
    size_t n;
    int line;
    int col;

    // The count is tested first so that no byte past the given size is read. A zero byte ends the
    // input as well.
    bool AtEnd() const { return n == 0 || *p == '\0'; }
    char Cur() const { return *p; }
    void Advance()
    {
        if (*p == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
        ++p;
        --n;
    }
    // Traces the position and returns the code for the caller to pass on. The value printed as
    // nLexState is the nesting depth.
    DWORD SyntaxError(int nState, int nDepth) const
    {
        g_trc.OutTV2(1, "DWORD CXmlNode::Parse(const char*&, size_t&, int*, int*)", "Internal", "Syntax error",
                     "nYaccState=%d, nLexState=%d, nLine=%ld, nCol=%ld", nState, nDepth, static_cast<long>(line),
                     static_cast<long>(col));
        return ERROR_BAD_FORMAT;
    }
};

CXmlNode::CXmlNode() : m_pParent(nullptr) {}

CXmlNode::CXmlNode(CXmlNode* pParent, const char* pszName, const char* pszContent,
                   std::map<CString, CString>* pAttributes)
    : m_csName(pszName ? pszName : ""), m_csContent(pszContent ? pszContent : ""), m_pParent(pParent)
{
    if (pAttributes)
        m_Attributes = *pAttributes;
}

CXmlNode::CXmlNode(const CXmlNode& other) : m_pParent(nullptr)
{
    CopyMembers(other);
}

// Runs when a vector of nodes grows or is rebuilt, so it has to keep the parent links right while
// the nodes change address.
CXmlNode::CXmlNode(CXmlNode&& other) noexcept
    : m_csName(other.m_csName),
      m_csContent(other.m_csContent),
      m_Children(std::move(other.m_Children)),
      m_Attributes(std::move(other.m_Attributes)),
      m_pParent(other.m_pParent)
{
    other.m_Children.clear();
    // Children point back at the old address and must follow. Deeper levels need no change, since
    // moving the vector leaves its elements where they are.
    for (CXmlNode& child : m_Children)
        if (child.m_pParent == &other)
            child.m_pParent = this;
}

CXmlNode& CXmlNode::operator=(const CXmlNode& other)
{
    if (this != &other)
        CopyMembers(other);
    return *this;
}

CXmlNode::~CXmlNode() {}

// Merges rather than replaces: children are appended to those already here, while name, content
// and parent are overwritten. For the copy constructor the node starts empty, so the result is a
// plain copy; for an assignment the old children stay.
void CXmlNode::CopyMembers(const CXmlNode& other)
{
    m_csName = other.m_csName;
    m_csContent = other.m_csContent;
    m_pParent = other.m_pParent;
    m_Children.reserve(m_Children.size() + other.m_Children.size());
    for (const CXmlNode& child : other.m_Children) {
        m_Children.push_back(child);
        // Children that pointed to the source now belong to this node.
        if (child.m_pParent == &other)
            m_Children.back().m_pParent = this;
    }
    // insert skips keys that exist, so on a clash this node's own attribute value wins.
    m_Attributes.insert(other.m_Attributes.begin(), other.m_Attributes.end());
}

void CXmlNode::clear()
{
    // The parent pointer is left alone, as emptying a node does not take it out of its tree.
    m_Children.clear();
    m_Attributes.clear();
    m_csName.Empty();
    m_csContent.Empty();
}

// Reads one element and moves pszText and nSize on to where reading stopped, also after an error.
// The line and column pointers are optional and work both ways: they supply the starting position
// and receive the last one. A null text gives an empty node and success.
DWORD CXmlNode::Parse(const char*& pszText, size_t& nSize, int* pnLine, int* pnCol)
{
    clear();
    if (!pszText) {
        nSize = 0;
        return ERROR_SUCCESS;
    }
    CCursor cur{pszText, nSize, pnLine ? *pnLine : 1, pnCol ? *pnCol : 1};
    DWORD dwRet = ParseElement(cur, 0);
    pszText = cur.p;
    nSize = cur.n;
    if (pnLine)
        *pnLine = cur.line;
    if (pnCol)
        *pnCol = cur.col;
    return dwRet;
}

// Reads one element starting at or before its '<'. On success with a complete element the cursor
// rests on the final '>', not behind it; the calling level steps over it. Errors inside the
// opening tag return without finish, so the name stays empty then, while later errors keep the
// partial node.
DWORD CXmlNode::ParseElement(CCursor& cur, int nDepth)
{
    std::string name;
    std::string text;
    // The end of the input before the element is complete is no error: the
    // node keeps what was read.
    auto finish = [&]() {
        m_csName = name.c_str();
        // A node with children keeps no text of its own, so text between or after child elements
        // is dropped.
        m_csContent = m_Children.empty() ? text.c_str() : "";
        return ERROR_SUCCESS;
    };

    // Anything before the first '<' is ignored.
    while (!cur.AtEnd() && cur.Cur() != '<')
        cur.Advance();
    if (cur.AtEnd())
        return finish();
    // Bounds the recursion, and with it the stack that nested input can use.
    if (nDepth >= MAX_DEPTH)
        return cur.SyntaxError(PS_START, nDepth);
    cur.Advance();
    while (!cur.AtEnd() && (IsBlank(cur.Cur()) || IsLineEnd(cur.Cur())))
        cur.Advance();
    if (cur.AtEnd())
        return finish();
    // Declarations such as "<?xml" stop here with an error, because '?' cannot start a name.
    if (!IsNameStart(cur.Cur()))
        return cur.SyntaxError(PS_START, nDepth);

    // The cursor still stands on the first letter of the name, which the first round of the loop
    // picks up. The loop ends after the '>' of the opening tag; an element closed with "/>"
    // returns from inside it.
    int state = PS_TAG_NAME;
    std::string attrName;
    std::string attrValue;
    while (state != PS_CONTENT) {
        if (cur.AtEnd())
            return finish();
        char c = cur.Cur();
        switch (state) {
        case PS_TAG_NAME:
            if (IsNameChar(c))
                name += c;
            else if (IsBlank(c))
                state = PS_IN_TAG;
            else if (c == '/')
                state = PS_EMPTY_END;
            else if (c == '>')
                state = PS_CONTENT;
            // Characters that match no branch are skipped, so "a:b" is read as "ab". The end tag
            // is filtered the same way, which keeps the two comparable.
            cur.Advance();
            break;
        case PS_IN_TAG:
            if (IsNameChar(c)) {
                attrName.assign(1, c);
                state = PS_ATTR_NAME;
            } else if (c == '/') {
                state = PS_EMPTY_END;
            } else if (c == '>') {
                state = PS_CONTENT;
            } else if (c == '=' || c == '"') {
                return cur.SyntaxError(state, nDepth);
            }
            cur.Advance();
            break;
        case PS_ATTR_NAME:
            if (IsNameChar(c)) {
                attrName += c;
            } else if (c == '=') {
                // The quote must follow '=' directly. This step leaves the cursor on the quote,
                // and the shared Advance below goes past it, so the value starts with the next
                // character.
                cur.Advance();
                if (cur.AtEnd())
                    return finish();
                if (cur.Cur() != '"')
                    return cur.SyntaxError(PS_ATTR_VALUE, nDepth);
                attrValue.clear();
                state = PS_ATTR_VALUE;
            } else if (IsBlank(c) || c == '/' || c == '>' || c == '"') {
                return cur.SyntaxError(state, nDepth);
            }
            cur.Advance();
            break;
        case PS_ATTR_VALUE:
            if (c == '"') {
                // emplace does not overwrite, so of two attributes with the same name the first
                // one counts.
                m_Attributes.emplace(CString(attrName.c_str()), CString(attrValue.c_str()));
                state = PS_IN_TAG;
            } else if (!IsLineEnd(c)) {
                attrValue += c;
            }
            cur.Advance();
            break;
        case PS_EMPTY_END:
            if (c == '>') {
                finish();
                return ERROR_SUCCESS;
            }
            // Between '/' and '>' only line ends are accepted; a blank there is an error.
            if (!IsLineEnd(c))
                return cur.SyntaxError(state, nDepth);
            cur.Advance();
            break;
        }
    }

    while (!cur.AtEnd()) {
        char c = cur.Cur();
        // Line ends are dropped from content but blanks are kept: "ab", a line break and "cd" read
        // as "abcd".
        if (IsLineEnd(c)) {
            cur.Advance();
            continue;
        }
        if (c != '<') {
            text += c;
            cur.Advance();
            continue;
        }
        // Telling a child from an end tag or a comment means reading past the '<'. The saved copy
        // lets a child start again from it, with line and column intact.
        CCursor tagStart = cur;
        cur.Advance();
        while (!cur.AtEnd() && (IsBlank(cur.Cur()) || IsLineEnd(cur.Cur())))
            cur.Advance();
        if (cur.AtEnd())
            return finish();
        c = cur.Cur();
        if (IsNameStart(c)) {
            cur = tagStart;
            text.clear();
            m_Children.emplace_back();
            DWORD dwRet = m_Children.back().ParseElement(cur, nDepth + 1);
            // Keep the failed child and whatever was read before it, then pass the error up
            // through the levels.
            if (dwRet != ERROR_SUCCESS) {
                finish();
                return dwRet;
            }
            // Steps over the '>' on which the child left the cursor; otherwise it would be taken
            // for text.
            if (!cur.AtEnd())
                cur.Advance();
        } else if (c == '/') {
            cur.Advance();
            std::string endName;
            while (!cur.AtEnd() && cur.Cur() != '>') {
                // Filtering out other characters makes "</a >" close "<a>".
                if (IsNameChar(cur.Cur()))
                    endName += cur.Cur();
                cur.Advance();
            }
            if (cur.AtEnd())
                return finish();
            if (endName != name) {
                finish();
                return cur.SyntaxError(PS_END_TAG, nDepth);
            }
            return finish();
        } else if (c == '!') {
            cur.Advance();
            // Exactly two dashes must follow "<!", so DOCTYPE and CDATA sections are refused.
            for (int i = 0; i < 2; ++i) {
                if (cur.AtEnd())
                    return finish();
                if (cur.Cur() != '-') {
                    finish();
                    return cur.SyntaxError(PS_COMMENT, nDepth);
                }
                cur.Advance();
            }
            // Counts the dashes directly before the current character. The opening two do not
            // count, so "<!-->" does not close itself, while "--->" does end a comment. Text on
            // both sides of a comment is joined.
            int dashes = 0;
            for (;;) {
                if (cur.AtEnd())
                    return finish();
                char d = cur.Cur();
                cur.Advance();
                if (d == '>' && dashes >= 2)
                    break;
                dashes = d == '-' ? dashes + 1 : 0;
            }
        } else {
            finish();
            return cur.SyntaxError(PS_CONTENT, nDepth);
        }
    }
    return finish();
}

// Gives the room Write needs, without a terminator. Name "a" with content "b" and no indent takes
// 10 bytes: "<a>b</a>" plus a line end. Content is counted even where Write puts children in its
// place, so the result may be larger than the text but not smaller.
DWORD CXmlNode::LengthGet(int nIndent, BOOL bRecursive) const
{
    if (nIndent < 0)
        nIndent = 0;
    DWORD n = static_cast<DWORD>(nIndent) + 1 + NameLengthGet();
    for (const auto& attr : m_Attributes)
        n += 4 + static_cast<DWORD>(attr.first.GetLength() + attr.second.GetLength());
    n += 1 + ContentLengthGet();
    if (bRecursive && !m_Children.empty()) {
        // A line end follows the opening tag, and the closing tag gets an indent of its own.
        n += 2 + static_cast<DWORD>(nIndent);
        for (const CXmlNode& child : m_Children)
            n += child.LengthGet(nIndent + 3, TRUE);
    }
    n += 2 + NameLengthGet() + 1 + 2;
    return n;
}

// Writes without checking for room and moves p along, so the caller must have sized the buffer
// with LengthGet for the same indent and bRecursive. The indent must not be negative, as it is
// cast to size_t. No terminating zero is added.
void CXmlNode::Write(BOOL bRecursive, char*& p, int nIndent) const
{
    auto put = [&p](const char* s, size_t n) {
        memcpy(p, s, n);
        p += n;
    };
    memset(p, ' ', static_cast<size_t>(nIndent));
    p += nIndent;
    *p++ = '<';
    put(m_csName, static_cast<size_t>(m_csName.GetLength()));
    for (const auto& attr : m_Attributes) {
        *p++ = ' ';
        put(attr.first, static_cast<size_t>(attr.first.GetLength()));
        *p++ = '=';
        *p++ = '"';
        put(attr.second, static_cast<size_t>(attr.second.GetLength()));
        *p++ = '"';
    }
    *p++ = '>';
    if (bRecursive && !m_Children.empty()) {
        put("\r\n", 2);
        for (const CXmlNode& child : m_Children)
            child.Write(TRUE, p, nIndent + 3);
        memset(p, ' ', static_cast<size_t>(nIndent));
        p += nIndent;
    } else {
        put(m_csContent, static_cast<size_t>(m_csContent.GetLength()));
    }
    put("</", 2);
    put(m_csName, static_cast<size_t>(m_csName.GetLength()));
    put(">\r\n", 3);
}

// To ask for the size, pass a real buffer that is too small: the length then receives the room
// needed. A null buffer of size 0 succeeds with length 0 instead. After success the length is the
// number of bytes written, which the caller needs because the text is not terminated.
DWORD CXmlNode::BufferSaveTo(BOOL bRecursive, PTSTR pBuf, DWORD dwSize, DWORD* pdwLength, int nIndent) const
{
    if (pdwLength)
        *pdwLength = 0;
    if (!pBuf)
        return dwSize ? ERROR_INVALID_USER_BUFFER : ERROR_SUCCESS;
    if (nIndent < 0)
        nIndent = 0;
    DWORD dwNeeded = LengthGet(nIndent, bRecursive);
    if (dwSize < dwNeeded) {
        if (pdwLength)
            *pdwLength = dwNeeded;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    char* p = pBuf;
    Write(bRecursive, p, nIndent);
    if (pdwLength)
        *pdwLength = static_cast<DWORD>(p - pBuf);
    return ERROR_SUCCESS;
}

// Follows names separated by backslashes down from this node. uIndex applies to the last name
// only; earlier names take their first match, with no return to a later sibling. So "a\b" with
// index 1 is the second b below the first a. *ppNode stays unchanged on failure.
DWORD CXmlNode::NodeFind(const char* pszPath, const CXmlNode** ppNode, unsigned uIndex) const
{
    if (!pszPath && !ppNode)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> pieces;
    for (const char* p = pszPath ? pszPath : ""; *p;) {
        const char* q = strchr(p, '\\');
        size_t len = q ? static_cast<size_t>(q - p) : strlen(p);
        // Empty pieces are skipped, so leading or doubled backslashes do no harm, and an empty
        // path finds this node itself.
        if (len)
            pieces.emplace_back(p, len);
        p += len;
        if (*p)
            ++p;
    }
    const CXmlNode* node = this;
    for (size_t i = 0; i < pieces.size(); ++i) {
        bool fLast = i + 1 == pieces.size();
        // As the last piece "*" matches children of whatever name; further up it is compared as an
        // ordinary name.
        bool fAny = fLast && pieces[i] == "*";
        unsigned uSkip = fLast ? uIndex : 0;
        const CXmlNode* found = nullptr;
        for (const CXmlNode& child : node->m_Children) {
            if (fAny || pieces[i] == static_cast<const char*>(child.m_csName)) {
                if (uSkip == 0) {
                    found = &child;
                    break;
                }
                --uSkip;
            }
        }
        if (!found)
            return ERROR_NOT_FOUND;
        node = found;
    }
    if (ppNode)
        *ppNode = node;
    return ERROR_SUCCESS;
}

DWORD CXmlNode::NodeFind(const char* pszPath, CXmlNode** ppNode, unsigned uIndex)
{
    const CXmlNode* found = nullptr;
    // The cast picks the const overload; without it this method would call itself without end.
    DWORD dwRet = static_cast<const CXmlNode*>(this)->NodeFind(pszPath, ppNode ? &found : nullptr, uIndex);
    if (dwRet == ERROR_SUCCESS && ppNode)
        *ppNode = const_cast<CXmlNode*>(found);
    return dwRet;
}

DWORD CXmlNode::NodeAdd(const char* pszName, const char* pszContent, std::map<CString, CString>& attributes)
{
    if (!pszName)
        return ERROR_INVALID_PARAMETER;
    // Growing the vector may move the siblings, so node pointers fetched earlier must be looked up
    // again.
    m_Children.emplace_back(this, pszName, pszContent, &attributes);
    return ERROR_SUCCESS;
}

// uIndex counts only direct children of that name, from 0: with children a, b, a the index 1
// removes the third.
DWORD CXmlNode::NodeRemove(const char* pszName, unsigned uIndex)
{
    if (!pszName)
        return ERROR_INVALID_PARAMETER;
    size_t pos = m_Children.size();
    for (size_t i = 0; i < m_Children.size(); ++i) {
        if (m_Children[i].m_csName == pszName) {
            if (uIndex == 0) {
                pos = i;
                break;
            }
            --uIndex;
        }
    }
    if (pos == m_Children.size())
        return ERROR_NOT_FOUND;
    // Rebuilt by moving: the assignment operator merges rather than replaces,
    // so vector::erase must not be used on these nodes.
    std::vector<CXmlNode> rest;
    rest.reserve(m_Children.size() - 1);
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (i != pos)
            rest.emplace_back(std::move(m_Children[i]));
    m_Children.swap(rest);
    return ERROR_SUCCESS;
}

DWORD CXmlNode::ContentGet(CString& csContent) const
{
    csContent = m_csContent;
    return ERROR_SUCCESS;
}

DWORD CXmlNode::NameGet(CString& csName) const
{
    csName = m_csName;
    return ERROR_SUCCESS;
}

namespace {

// The length is reported without the terminator and before the size check, so a null buffer of
// size 0 yields the length along with ERROR_INSUFFICIENT_BUFFER. Five characters need a buffer of
// six.
DWORD TextCopyOut(const CString& csText, char* pBuf, unsigned uSize, DWORD* pdwLength)
{
    if (!pBuf && uSize)
        return ERROR_INVALID_PARAMETER;
    DWORD dwLen = static_cast<DWORD>(csText.GetLength());
    if (pdwLength)
        *pdwLength = dwLen;
    if (uSize < dwLen + 1)
        return ERROR_INSUFFICIENT_BUFFER;
    memcpy(pBuf, static_cast<const char*>(csText), dwLen + 1);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD CXmlNode::ContentGet(char* pBuf, unsigned uSize, DWORD* pdwLength) const
{
    return TextCopyOut(m_csContent, pBuf, uSize, pdwLength);
}

DWORD CXmlNode::NameGet(char* pBuf, unsigned uSize, DWORD* pdwLength) const
{
    return TextCopyOut(m_csName, pBuf, uSize, pdwLength);
}

DWORD CXmlNode::ContentSet(const char* pszContent)
{
    m_csContent = pszContent ? pszContent : "";
    m_csContent.FreeExtra();
    return ERROR_SUCCESS;
}

DWORD CXmlNode::NameSet(const char* pszName)
{
    m_csName = pszName ? pszName : "";
    m_csName.FreeExtra();
    return ERROR_SUCCESS;
}

// Stores bytes as lower-case hex pairs separated by blanks: 0x0A, 0xFF becomes "0a ff".
// ContentGetAsBin reads this form back.
DWORD CXmlNode::ContentSetAsBin(const unsigned char* pData, unsigned uSize)
{
    if (!pData && uSize)
        return ERROR_INVALID_PARAMETER;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(static_cast<size_t>(uSize) * 3);
    for (unsigned i = 0; i < uSize; ++i) {
        if (i)
            text += ' ';
        text += kHex[pData[i] >> 4];
        text += kHex[pData[i] & 0x0F];
    }
    m_csContent = text.c_str();
    return ERROR_SUCCESS;
}

// With a null buffer and size 0 it just counts the bytes. If the buffer is too small, the first
// uSize bytes are written, the count still covers them all and the call returns
// ERROR_INVALID_PARAMETER.
DWORD CXmlNode::ContentGetAsBin(unsigned char* pBuf, unsigned uSize, DWORD* pdwCount) const
{
    if (!pBuf && uSize)
        return ERROR_INVALID_PARAMETER;
    DWORD dwCount = 0;
    const char* p = m_csContent;
    // Each pair of adjacent hex digits is one byte; longer digit runs are
    // read pair by pair, everything else is skipped.
    while (*p) {
        // Looking at p[1] stays inside the string, as p[0] is not the terminator. "0a1b" gives 10
        // and 27; in "abc" the single c is skipped.
        if (MscIsHexDigit(p[0]) && MscIsHexDigit(p[1])) {
            if (pBuf && dwCount < uSize)
                pBuf[dwCount] = static_cast<unsigned char>(HexValue(p[0]) * 16 + HexValue(p[1]));
            ++dwCount;
            p += 2;
        } else {
            ++p;
        }
    }
    if (pdwCount)
        *pdwCount = dwCount;
    return pBuf && dwCount > uSize ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

DWORD CXmlNode::AttributesSet(std::map<CString, CString>& attributes)
{
    m_Attributes = attributes;
    return ERROR_SUCCESS;
}

DWORD CXmlNode::AttributesGet(std::map<CString, CString>& attributes) const
{
    attributes = m_Attributes;
    return ERROR_SUCCESS;
}

// Finds the first '<' in the range and the first end tag that repeats its text. Offsets count from
// pBuf, not from uStart, and the ends lie one past the '>': "x<a>1</a>" gives 1, 4, 5 and 9. The
// outputs are set only on success.
DWORD CXmlNode::FindNextToken(const char* pBuf, unsigned uStart, unsigned uEnd, CString& csName,
                              DWORD* pdwOpenStart, DWORD* pdwOpenEnd, DWORD* pdwCloseStart, DWORD* pdwCloseEnd)
{
    if (!pBuf)
        return ERROR_INVALID_PARAMETER;
    if (uStart >= uEnd)
        return ERROR_NOT_FOUND;
    const char* begin = pBuf + uStart;
    const char* end = pBuf + uEnd;
    const char* open = static_cast<const char*>(memchr(begin, '<', static_cast<size_t>(end - begin)));
    if (!open)
        return ERROR_NOT_FOUND;
    const char* close = static_cast<const char*>(memchr(open + 1, '>', static_cast<size_t>(end - open - 1)));
    if (!close)
        return ERROR_NOT_FOUND;
    // The whole text between the brackets is the name, so a tag with attributes would need the
    // same text in its end tag.
    std::string name(open + 1, static_cast<size_t>(close - open - 1));
    std::string endTag = "</" + name + ">";
    const char* afterOpen = close + 1;
    const char* endPos = nullptr;
    // The size test keeps memcmp inside the range, so the buffer needs no terminating zero.
    for (const char* p = afterOpen; static_cast<size_t>(end - p) >= endTag.size(); ++p) {
        if (memcmp(p, endTag.data(), endTag.size()) == 0) {
            endPos = p;
            break;
        }
    }
    if (!endPos)
        return ERROR_NOT_FOUND;
    csName = name.c_str();
    if (pdwOpenStart)
        *pdwOpenStart = static_cast<DWORD>(open - pBuf);
    if (pdwOpenEnd)
        *pdwOpenEnd = static_cast<DWORD>(afterOpen - pBuf);
    if (pdwCloseStart)
        *pdwCloseStart = static_cast<DWORD>(endPos - pBuf);
    if (pdwCloseEnd)
        *pdwCloseEnd = static_cast<DWORD>(endPos - pBuf + endTag.size());
    return ERROR_SUCCESS;
}

DWORD CXmlNode::BufferLoadFrom(const char* pBuf, unsigned uStart, unsigned uEnd, DWORD* pdwTagStart,
                               DWORD* pdwTagEnd)
{
    return BufferLoadFromDepth(pBuf, uStart, uEnd, pdwTagStart, pdwTagEnd, 0);
}

DWORD CXmlNode::BufferLoadFromDepth(const char* pBuf, unsigned uStart, unsigned uEnd, DWORD* pdwTagStart,
                                    DWORD* pdwTagEnd, int nDepth)
{
    if (!pBuf)
        return ERROR_INVALID_PARAMETER;
    // Too deep counts as not found, so the level above ends its search for children and keeps the
    // remaining tags as plain text.
    if (nDepth >= MAX_DEPTH)
        return ERROR_NOT_FOUND;
    CString csName;
    DWORD dwOpenStart = 0, dwOpenEnd = 0, dwCloseStart = 0, dwCloseEnd = 0;
    DWORD dwRet = FindNextToken(pBuf, uStart, uEnd, csName, &dwOpenStart, &dwOpenEnd, &dwCloseStart, &dwCloseEnd);
    if (dwRet != ERROR_SUCCESS)
        return dwRet;
    // Cleared only after a tag pair was found, so a failed load leaves the node as it was.
    clear();
    m_csName = csName;
    DWORD dwPos = dwOpenEnd;
    for (;;) {
        CXmlNode child;
        DWORD dwChildStart = 0, dwChildEnd = 0;
        // The search is limited to the space before this node's end tag, so a child cannot reach
        // beyond its parent. Finding no further pair is the normal way out of the loop.
        if (child.BufferLoadFromDepth(pBuf, dwPos, dwCloseStart, &dwChildStart, &dwChildEnd, nDepth + 1) !=
            ERROR_SUCCESS)
            break;
        m_Children.emplace_back(std::move(child));
        // Continue behind the child's end tag; text skipped on the way to a child is not kept.
        dwPos = dwChildEnd;
    }
    // What follows the last child, or the whole inside if there is none, becomes the content. Line
    // ends are trimmed at both edges, but blanks and inner line ends remain.
    const char* b = pBuf + dwPos;
    const char* e = pBuf + dwCloseStart;
    while (b < e && IsLineEnd(*b))
        ++b;
    while (e > b && IsLineEnd(e[-1]))
        --e;
    m_csContent = std::string(b, static_cast<size_t>(e - b)).c_str();
    if (pdwTagStart)
        *pdwTagStart = dwOpenStart;
    if (pdwTagEnd)
        *pdwTagEnd = dwCloseEnd;
    return ERROR_SUCCESS;
}
