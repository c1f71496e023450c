// In-memory XML element tree with its own small reader and writer. The
// dialect is narrow: elements, double-quoted attributes and plain leaf text;
// no entities are decoded, nothing is escaped on output, line ends vanish and
// only elements without children keep their text. Results are Windows-style
// error numbers (0 success).
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

class CXmlNode {
public:
    // Deeper documents are refused as syntax errors rather than risking the stack.
    enum { MAX_DEPTH = 256 };

    CXmlNode();
    CXmlNode(CXmlNode* pParent, const char* pszName, const char* pszContent,
             std::map<CString, CString>* pAttributes);
    CXmlNode(const CXmlNode& other);
    // Lets the child vector grow without copying whole subtrees.
    CXmlNode(CXmlNode&& other) noexcept;
    CXmlNode& operator=(const CXmlNode& other);
    virtual ~CXmlNode();

    void clear();

    // Reads one element into this node (cleared first). pszText and nSize
    // advance over what was consumed; on success pszText points at the '>'
    // that completes the element. pnLine/pnCol carry the position in and out.
    DWORD Parse(const char*& pszText, size_t& nSize, int* pnLine, int* pnCol);

    // Writes the node as text, not NUL-terminated. 122 when dwSize is smaller
    // than LengthGet() (nothing is written then).
    DWORD BufferSaveTo(BOOL bRecursive, PTSTR pBuf, DWORD dwSize, DWORD* pdwLength, int nIndent) const;
    // What BufferSaveTo needs; an element with children counts its own
    // content too although it is not written.
    DWORD LengthGet(int nIndent, BOOL bRecursive) const;

    // Backslash-separated path relative to this node; the index selects among
    // equally named children at the last step ('*' matches any name).
    DWORD NodeFind(const char* pszPath, CXmlNode** ppNode, unsigned uIndex);
    DWORD NodeFind(const char* pszPath, const CXmlNode** ppNode, unsigned uIndex) const;
    DWORD NodeAdd(const char* pszName, const char* pszContent, std::map<CString, CString>& attributes);
    DWORD NodeRemove(const char* pszName, unsigned uIndex);

    DWORD ContentGet(CString& csContent) const;
    DWORD NameGet(CString& csName) const;
    DWORD ContentGet(char* pBuf, unsigned uSize, DWORD* pdwLength) const;
    DWORD NameGet(char* pBuf, unsigned uSize, DWORD* pdwLength) const;
    DWORD ContentSet(const char* pszContent);
    DWORD NameSet(const char* pszName);
    DWORD ContentSetAsBin(const unsigned char* pData, unsigned uSize);
    DWORD ContentGetAsBin(unsigned char* pBuf, unsigned uSize, DWORD* pdwCount) const;
    DWORD ContentLengthGet() const { return static_cast<DWORD>(m_csContent.GetLength()); }
    DWORD NameLengthGet() const { return static_cast<DWORD>(m_csName.GetLength()); }
    DWORD AttributesSet(std::map<CString, CString>& attributes);
    DWORD AttributesGet(std::map<CString, CString>& attributes) const;
    CXmlNode* ParentGet() const { return m_pParent; }

    // The older loader: positions in a flat buffer, no attributes. The element
    // found in [uStart, uEnd) is read with its children; *pdwTagStart is the
    // position of its '<', *pdwTagEnd the position behind its end tag.
    DWORD BufferLoadFrom(const char* pBuf, unsigned uStart, unsigned uEnd, DWORD* pdwTagStart,
                         DWORD* pdwTagEnd);
    // The first "<name>" in [uStart, uEnd) and the first "</name>" behind it.
    // Positions: start tag '<', behind its '>', end tag '<', behind its '>'.
    static DWORD FindNextToken(const char* pBuf, unsigned uStart, unsigned uEnd, CString& csName,
                               DWORD* pdwOpenStart, DWORD* pdwOpenEnd, DWORD* pdwCloseStart,
                               DWORD* pdwCloseEnd);

protected:
    CString m_csName;
    CString m_csContent;
    std::vector<CXmlNode> m_Children;
    std::map<CString, CString> m_Attributes;
    CXmlNode* m_pParent;

private:
    struct CCursor;

    void CopyMembers(const CXmlNode& other);
    DWORD ParseElement(CCursor& cur, int nDepth);
    DWORD BufferLoadFromDepth(const char* pBuf, unsigned uStart, unsigned uEnd, DWORD* pdwTagStart,
                              DWORD* pdwTagEnd, int nDepth);
    void Write(BOOL bRecursive, char*& p, int nIndent) const;
};
