/*
 * Holds an XML description as an element tree that is read and changed by token path and written
 * back as text. Both file loaders measure their input and pass the stream to TextLoad, which hands
 * the text to BufferLoadFrom; only there is the whole tree replaced. The token methods and
 * EnumSubNodes resolve their path through NodeFind and then work on the node it returns. Such a
 * node lies inside m_oRoot, so a pointer to it must not be kept across a load or its removal.
 * Saving asks the tree for its length first and then fills a buffer of that size.
 */
#include "CBupInfo.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

// Splits a token path into its first name and the rest behind that name.
// False when the path holds no name at all (backslashes only).
bool PathSplit(const char* pszPath, std::string& first, const char*& pszRest)
{
    const char* p = pszPath;
    // Leading backslashes carry no meaning, so \bupinfo2 and bupinfo2 name the same element.
    while (*p == '\\')
        ++p;
    if (!*p)
        return false;
    const char* q = strchr(p, '\\');
    // For bupinfo2\packtype q lies at index 8: first becomes bupinfo2 and the rest is \packtype,
    // its backslash still in front. Without a further backslash the name runs to the end and the
    // rest is empty.
    size_t len = q ? static_cast<size_t>(q - p) : strlen(p);
    first.assign(p, len);
    pszRest = p + len;
    return true;
}

// Takes neither signs nor spaces. The caller must know that n characters exist.
bool IsDigits(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// Relies on IsDigits having passed and on n being small enough for an int; "2024" builds up as 2,
// 20, 202, 2024.
int Number(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

}  // namespace

CBupInfo::CBupInfo() {}

CBupInfo::~CBupInfo() {}

uint32_t CBupInfo::FileLoadFrom(const char* pszPath)
{
    static const char kSig[] = "uint32_t CBupInfo::FileLoadFrom(const char*)";
    if (!pszPath)
        return ERROR_INVALID_PARAMETER;
    // Binary mode keeps the bytes read equal to the size measured below, as no line ends are
    // translated.
    FILE* fp = fopen(pszPath, "rb");
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Could not open file", "name='%s', errno=%d", pszPath, errno);
        return ERROR_NOT_FOUND;
    }
    int32_t lSize = MscFileSize(pszPath);
    uint32_t ulRet = lSize < 0 ? ERROR_READ_FAULT : TextLoad(fp, lSize);
    fclose(fp);
    // TextLoad returns a read fault without tracing it, so that is done here, where the name is
    // known; load errors were traced there.
    if (ulRet == ERROR_READ_FAULT)
        g_trc.OutTV2(1, kSig, "Internal", "Error reading file", "name='%s'", pszPath);
    return ulRet;
}

uint32_t CBupInfo::FileLoadFrom(FILE* fp)
{
    static const char kSig[] = "uint32_t CBupInfo::FileLoadFrom(FILE*)";
    if (!fp)
        return ERROR_INVALID_PARAMETER;
    // The rest of the stream is measured by seeking to the end and back, so the stream must be
    // seekable. At position 100 of 350 bytes, 250 are loaded. The stream stays open and remains
    // the caller's.
    long lPos = ftell(fp);
    if (lPos < 0 || fseek(fp, 0, SEEK_END) != 0) {
        g_trc.OutTV2(1, kSig, "Internal", "Error reading", "errno=%d", errno);
        return ERROR_READ_FAULT;
    }
    long lEnd = ftell(fp);
    if (lEnd < lPos || fseek(fp, lPos, SEEK_SET) != 0) {
        g_trc.OutTV2(1, kSig, "Internal", "Error reading", "errno=%d", errno);
        return ERROR_READ_FAULT;
    }
    uint32_t ulRet = TextLoad(fp, lEnd - lPos);
    if (ulRet == ERROR_READ_FAULT)
        g_trc.OutTV2(1, kSig, "Internal", "Error reading", "size=%ld", lEnd - lPos);
    return ulRet;
}

uint32_t CBupInfo::TextLoad(FILE* fp, long lSize)
{
    static const char kSig[] = "uint32_t CBupInfo::TextLoad(FILE*, long)";
    // The upper limit leaves room for the terminating zero within 32 bits and keeps the later cast
    // of the count to uint32_t exact.
    if (lSize < 0 || static_cast<unsigned long>(lSize) > 0xFFFFFFFEUL)
        return ERROR_READ_FAULT;
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(lSize) + 1]);
    if (!text)
        return ERROR_READ_FAULT;
    size_t nRead = lSize ? fread(text.get(), 1, static_cast<size_t>(lSize), fp) : 0;
    // A short read is an error rather than a shorter text, so an input that shrank after being
    // measured is not parsed in part.
    if (nRead != static_cast<size_t>(lSize))
        return ERROR_READ_FAULT;
    text[nRead] = '\0';
    uint32_t ulRet = BufferLoadFrom(text.get(), static_cast<uint32_t>(nRead));
    if (ulRet != ERROR_SUCCESS)
        g_trc.OutTV2(1, kSig, "Internal", "Error loading BupInfo tree", "err=0x%x", ulRet);
    return ulRet;
}

uint32_t CBupInfo::FileSaveTo(const char* pszPath)
{
    static const char kSig[] = "uint32_t CBupInfo::FileSaveTo(const char*)";
    if (!pszPath)
        return ERROR_INVALID_PARAMETER;
    DWORD dwBufLength = m_oRoot.LengthGet(0, TRUE);
    g_trc.OutTV2(4, kSig, "Internal", "Got the required size for the XML file to save.", "dwBufLength=%lu",
                 static_cast<unsigned long>(dwBufLength));
    // The tree is walked twice, once for the length and once for the text. dwWritten, not the
    // buffer size, tells how many bytes go to the file.
    std::unique_ptr<char[]> text(new char[dwBufLength ? dwBufLength : 1]);
    DWORD dwWritten = 0;
    m_oRoot.BufferSaveTo(TRUE, text.get(), dwBufLength, &dwWritten, 0);
    // The old description stays whole until the new one is written.
    if (!MscFileReplace(pszPath, {{text.get(), dwWritten}})) {
        g_trc.OutTV2(1, kSig, "Internal", "Could not write file", "name='%s', errno=%d '%s'", pszPath, errno,
                     strerror(errno));
        return ERROR_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

uint32_t CBupInfo::FileSaveTo(FILE* fp)
{
    if (!fp)
        return ERROR_INVALID_PARAMETER;
    DWORD dwBufLength = m_oRoot.LengthGet(0, TRUE);
    std::unique_ptr<char[]> text(new char[dwBufLength ? dwBufLength : 1]);
    DWORD dwWritten = 0;
    m_oRoot.BufferSaveTo(TRUE, text.get(), dwBufLength, &dwWritten, 0);
    // The flush brings out write errors that buffering would otherwise hold back until the caller
    // closes the stream.
    if (fwrite(text.get(), 1, dwWritten, fp) != dwWritten || fflush(fp) != 0) {
        g_trc.OutTV2(1, "uint32_t CBupInfo::FileSaveTo(FILE*)", "Internal", "Could not write file", "errno=%d",
                     errno);
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

uint32_t CBupInfo::BufferLoadFrom(const char* pszText, uint32_t ulSize)
{
    static const char kSig[] = "uint32_t CBupInfo::BufferLoadFrom(const char*, uint32_t)";
    if (!pszText)
        return ERROR_INVALID_PARAMETER;
    // Parsing goes into a local tree, so a syntax error or a missing root element leaves m_oRoot
    // as it was.
    CXmlNode oRoot;
    const char* p = pszText;
    size_t n = strnlen(pszText, ulSize);
    int nLine = 1;
    int nCol = 1;
    DWORD dwRet = oRoot.Parse(p, n, &nLine, &nCol);
    if (dwRet != ERROR_SUCCESS) {
        g_trc.OutTV2(1, kSig, "Internal", "m_oRoot.Parse failed", "nLine=%d, nCol=%d", nLine, nCol);
        return dwRet;
    }
    // A successful parse does not yet prove that an element was found, and a root without a name
    // could not be matched by the first name of a path.
    if (oRoot.NameLengthGet() == 0) {
        g_trc.OutTV2(1, kSig, "Internal", "m_oRoot.Parse failed", "no root element, nLine=%d, nCol=%d", nLine,
                     nCol);
        return ERROR_BAD_FORMAT;
    }
    m_oRoot.clear();
    m_oRoot = oRoot;
    return ERROR_SUCCESS;
}

uint32_t CBupInfo::BufferSaveTo(char* pBuffer, uint32_t ulSize, uint32_t* pulLength)
{
    // Whenever pulLength is given it is set: to 0 here, otherwise to the needed length. If 500
    // bytes are needed, calls with 0 and with 499 both get ERROR_INSUFFICIENT_BUFFER and the
    // length 500, and nothing is written.
    if (!pBuffer && ulSize) {
        if (pulLength)
            *pulLength = 0;
        return ERROR_INVALID_USER_BUFFER;
    }
    uint32_t ulNeeded = m_oRoot.LengthGet(0, TRUE);
    if (pulLength)
        *pulLength = ulNeeded;
    if (ulSize < ulNeeded)
        return ERROR_INSUFFICIENT_BUFFER;
    // A null buffer gets this far only if the needed length is 0 too.
    if (!pBuffer)
        return ERROR_SUCCESS;
    return m_oRoot.BufferSaveTo(TRUE, pBuffer, ulSize, nullptr, 0);
}

uint32_t CBupInfo::NodeFind(const char* pszPath, uint32_t ulIndex, CXmlNode** ppNode)
{
    if (!pszPath || !ppNode)
        return ERROR_INVALID_PARAMETER;
    std::string first;
    const char* pszRest = nullptr;
    // A path of backslashes only, or an empty one, means the root whatever its name. There is a
    // single root, so only index 0 fits.
    if (!PathSplit(pszPath, first, pszRest)) {
        if (ulIndex != 0)
            return ERROR_INVALID_PARAMETER;
        *ppNode = &m_oRoot;
        return ERROR_SUCCESS;
    }
    // The comparison is exact. A path starting with bupinfo2 therefore gives ERROR_NOT_FOUND on a
    // tree of the older form, whose root is bupinfo.
    CString csRoot;
    m_oRoot.NameGet(csRoot);
    if (first != static_cast<const char*>(csRoot))
        return ERROR_NOT_FOUND;
    return m_oRoot.NodeFind(pszRest, ppNode, ulIndex);
}

uint32_t CBupInfo::EnumSubNodes(const char* pszPath, uint32_t ulIndex, std::vector<CString>& names)
{
    names.clear();
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    CXmlNode* pChild = nullptr;
    // The index is raised under the wildcard until NodeFind fails. A name that occurs on several
    // children is listed once for each of them.
    for (unsigned i = 0; pNode->NodeFind("*", &pChild, i) == ERROR_SUCCESS; ++i) {
        CString csName;
        pChild->NameGet(csName);
        names.push_back(csName);
    }
    return ERROR_SUCCESS;
}

uint32_t CBupInfo::TokenAdd(const char* pszPath, uint32_t ulIndex, const char* pszName, const char* pszContent,
                            const std::map<CString, CString>* pAttributes)
{
    if (!pszName)
        return ERROR_INVALID_PARAMETER;
    // The path names the element that receives the new child, not the child: the path bupinfo2
    // with the name file creates bupinfo2\file.
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    // NodeAdd gets a map in any case, so null attributes become an empty map, just as null content
    // becomes an empty text.
    std::map<CString, CString> attributes;
    if (pAttributes)
        attributes = *pAttributes;
    return pNode->NodeAdd(pszName, pszContent ? pszContent : "", attributes);
}

uint32_t CBupInfo::TokenRemove(const char* pszPath, uint32_t ulIndex)
{
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    // Removal goes through the parent, and the root has none.
    if (pNode == &m_oRoot)
        return ERROR_INVALID_PARAMETER;
    // The parent is reached by the path without its last name (always the
    // first element of each name on the way, as NodeFind resolves it).
    std::string path(pszPath);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    size_t cut = path.rfind('\\');
    std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
    CXmlNode* pParent = nullptr;
    ulRet = NodeFind(parentPath.c_str(), 0, &pParent);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    // NodeRemove takes an index among children of one name, while ulIndex counted matches of the
    // given path. The two differ when the path ends in the wildcard: with the children file,
    // binary, file, index 2 is the second file, which has index 1 under its own name. So the node
    // is looked up again by its address.
    CString csName;
    pNode->NameGet(csName);
    CXmlNode* pSibling = nullptr;
    for (unsigned i = 0; pParent->NodeFind(csName, &pSibling, i) == ERROR_SUCCESS; ++i)
        if (pSibling == pNode)
            return pParent->NodeRemove(csName, i);
    return ERROR_NOT_FOUND;
}

uint32_t CBupInfo::TokenNameGet(const char* pszPath, uint32_t ulIndex, CString& csName)
{
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->NameGet(csName);
}

uint32_t CBupInfo::TokenNameGet(const char* pszPath, uint32_t ulIndex, char* pBuffer, uint32_t ulSize,
                                uint32_t* pulLength)
{
    if (!pBuffer && ulSize)
        return ERROR_INVALID_USER_BUFFER;
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->NameGet(pBuffer, ulSize, pulLength);
}

// Renaming changes the paths that lead to the node. Once the root is renamed, paths with its old
// name are no longer found.
uint32_t CBupInfo::TokenNameSet(const char* pszPath, uint32_t ulIndex, const char* pszName)
{
    if (!pszName)
        return ERROR_INVALID_PARAMETER;
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->NameSet(pszName);
}

uint32_t CBupInfo::TokenContentSet(const char* pszPath, uint32_t ulIndex, const char* pszText)
{
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->ContentSet(pszText);
}

uint32_t CBupInfo::TokenContentGet(const char* pszPath, uint32_t ulIndex, CString& csContent)
{
    // Emptied before the lookup, so a failed one does not leave an earlier value behind.
    csContent.Empty();
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->ContentGet(csContent);
}

uint32_t CBupInfo::TokenContentGet(const char* pszPath, uint32_t ulIndex, char* pBuffer, uint32_t ulSize,
                                   uint32_t* pulLength)
{
    if (!pBuffer && ulSize)
        return ERROR_INVALID_USER_BUFFER;
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->ContentGet(pBuffer, ulSize, pulLength);
}

uint32_t CBupInfo::TokenContentGet(const char* pszPath, uint32_t ulIndex, CTime& time)
{
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    CString csContent;
    pNode->ContentGet(csContent);
    const char* p = csContent;
    // The length is tested first because the later positions exist only then. 03-15-2024 gives
    // month 3, day 15 and year 2024; 3-15-2024 has 9 characters and is refused.
    if (csContent.GetLength() != 10 || p[2] != '-' || p[5] != '-' || !IsDigits(p, 2) || !IsDigits(p + 3, 2) ||
        !IsDigits(p + 6, 4))
        return ERROR_BAD_FORMAT;
    int nMonth = Number(p, 2);
    int nDay = Number(p + 3, 2);
    int nYear = Number(p + 6, 4);
    if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31)
        return ERROR_BAD_FORMAT;
    CTime t(nYear, nMonth, nDay, 0, 0, 0);
    if (t.GetTime() == static_cast<time_t>(-1))
        return ERROR_BAD_FORMAT;
    // Assigned only after the checks, so a value preset by the caller survives an error.
    time = t;
    return ERROR_SUCCESS;
}

uint32_t CBupInfo::TokenAttributesGet(const char* pszPath, uint32_t ulIndex,
                                      std::map<CString, CString>& attributes)
{
    attributes.clear();
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->AttributesGet(attributes);
}

uint32_t CBupInfo::TokenContentSetAsBin(const char* pszPath, uint32_t ulIndex, const uint8_t* pData,
                                        uint32_t ulSize)
{
    if (!pData && ulSize)
        return ERROR_INVALID_PARAMETER;
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    return ulRet != ERROR_SUCCESS ? ulRet : pNode->ContentSetAsBin(pData, ulSize);
}

uint32_t CBupInfo::TokenContentGetAsBin(const char* pszPath, uint32_t ulIndex, uint8_t* pBuffer, uint32_t ulSize,
                                        uint32_t* pulLength)
{
    if (!pBuffer && ulSize)
        return ERROR_INVALID_USER_BUFFER;
    CXmlNode* pNode = nullptr;
    uint32_t ulRet = NodeFind(pszPath, ulIndex, &pNode);
    if (ulRet != ERROR_SUCCESS)
        return ulRet;
    // The count is passed on even when the node reports an error, but a path that is not found
    // leaves *pulLength untouched.
    DWORD dwCount = 0;
    ulRet = pNode->ContentGetAsBin(pBuffer, ulSize, &dwCount);
    if (pulLength)
        *pulLength = dwCount;
    return ulRet;
}
