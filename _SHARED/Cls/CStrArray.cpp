/*
 * Searches, filters, joins, splits and traces lists of strings, and formats and trims std::string.
 * Wildcard searches go through Matches and plain ones through CString's comparisons, and both scan
 * from the front, so the first hit wins. Several list methods only forward to the free functions,
 * which also serve plain vectors. Filters that write to an output list collect their result aside
 * and swap it in at the end, keeping the order of the input.
 */
#include "CStrArray.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "CZoltTrace.h"
#include "MscFile.h"

namespace {
// A null pattern is passed on as an empty one.
bool Matches(const char* pszPattern, const CString& cs, bool fIgnoreCase)
{
    return MscRegularMatch(pszPattern ? pszPattern : "", cs, fIgnoreCase ? TRUE : FALSE) == 1;
}

// Scans linearly, so filtering n items against m others costs up to n * m comparisons.
bool Contains(const std::vector<CString>& list, const CString& cs, bool fIgnoreCase)
{
    for (const CString& item : list)
        if ((fIgnoreCase ? item.CompareNoCase(cs) : item.Compare(cs)) == 0) return true;
    return false;
}

// The output may be the input list itself, so results are built aside first.
void Exclude(const std::vector<CString>& list, const std::vector<CString>& exclude, std::vector<CString>& out)
{
    std::vector<CString> result;
    // Comparison is case-sensitive here, and duplicates in list survive unless their text is
    // excluded.
    for (const CString& item : list)
        if (!Contains(exclude, item, false)) result.push_back(item);
    out.swap(result);
}
}

// A null pszText finds the first empty item, because CString's comparisons take null as "".
int CStrArray::Find(const char* pszText, bool fIgnoreCase) const
{
    for (size_t i = 0; i < size(); ++i) {
        const CString& item = (*this)[i];
        if ((fIgnoreCase ? item.CompareNoCase(pszText) : item.Compare(pszText)) == 0) return static_cast<int>(i);
    }
    return -1;
}

int CStrArray::FindRegular(const char* pszPattern, bool fIgnoreCase) const
{
    for (size_t i = 0; i < size(); ++i)
        if (Matches(pszPattern, (*this)[i], fIgnoreCase)) return static_cast<int>(i);
    return -1;
}

int CStrArray::FindUsableFile(const char* pszPattern, bool fIgnoreCase) const
{
    // Both tests must hold for the same item; a matching name that is not usable does not end the
    // search.
    for (size_t i = 0; i < size(); ++i)
        if (MscFileNameUsable((*this)[i]) && Matches(pszPattern, (*this)[i], fIgnoreCase))
            return static_cast<int>(i);
    return -1;
}

void CStrArray::PrefixInsert(const char* pszPrefix)
{
    for (CString& item : *this) item.Insert(0, pszPrefix);
}

void CStrArray::RemoveRegular(const char* pszPattern, bool fIgnoreCase)
{
    // remove_if only moves the kept items forward, in order; erase then cuts off the leftover
    // tail.
    erase(std::remove_if(begin(), end(),
                         [&](const CString& item) { return Matches(pszPattern, item, fIgnoreCase); }),
          end());
}

void CStrArray::MakeUpper()
{
    MscStringListMakeUpper(*this);
}

void CStrArray::Sort()
{
    MscListSort(*this);
}

const char* CStrArray::ToString(CString& out) const
{
    if (empty()) {
        out = "<empty>";
        return out;
    }
    // Collected aside because out may itself be an item of this list.
    CString result;
    for (size_t i = 0; i < size(); ++i) {
        if (i) result += ", ";
        result += '\'';
        result += (*this)[i];
        result += '\'';
    }
    out = result;
    return out;
}

void CStrArray::TraceOut() const
{
    // Checked first so that the text is not put together for nothing when the level is off.
    if (!g_trc.CheckEnabledNLevel(TRC_LEVEL_WARNING)) return;
    CString text;
    for (size_t i = 0; i < size(); ++i) {
        if (i) text += '\n';
        text += (*this)[i];
    }
    // The text goes in as an argument of "%s", so percent signs within items are not taken as
    // format codes.
    g_trc.OutTV2(TRC_LEVEL_WARNING, "void CStrArray::TraceOut()", "Internal", "", "%s",
                 static_cast<const char*>(text));
}

void CStrArray::ExclusionList(const CStrArray& exclude, CStrArray& out) const
{
    Exclude(*this, exclude, out);
}

// Keeps items of this list, with their duplicates and spelling; other is only looked up. out may
// be either input, since it is written last.
void CStrArray::InterSect(const std::vector<CString>& other, std::vector<CString>& out, bool fIgnoreCase) const
{
    std::vector<CString> result;
    for (const CString& item : *this)
        if (Contains(other, item, fIgnoreCase)) result.push_back(item);
    out.swap(result);
}

void CIntArray::Sort()
{
    std::sort(begin(), end());
}

void CIntArray::TraceOut() const
{
    if (!g_trc.CheckEnabledNLevel(TRC_LEVEL_WARNING)) return;
    CString text, line;
    for (size_t i = 0; i < size(); ++i) {
        // Pads the index to two digits: value 7 at index 3 gives "[03] 7".
        line.Format("[%2.2d] %d", static_cast<int>(i), (*this)[i]);
        if (i) text += '\n';
        text += line;
    }
    g_trc.OutTV2(TRC_LEVEL_WARNING, "void CIntArray::TraceOut()", "Internal", "", "%s",
                 static_cast<const char*>(text));
}

void MscStringListMakeUpper(std::vector<CString>& list)
{
    // An item that shares its text takes a private copy first, so strings outside the list keep
    // their case.
    for (CString& item : list) item.MakeUpper();
}

BOOL MscStringListFindItem(const char* pszPattern, const std::vector<CString>& list, BOOL fIgnoreCase)
{
    for (const CString& item : list)
        if (Matches(pszPattern, item, fIgnoreCase != 0)) return TRUE;
    return FALSE;
}

BOOL MscStringListFindItem(const char* pszPattern, const std::vector<CString>& list, CString& found,
                           BOOL fIgnoreCase)
{
    for (const CString& item : list) {
        if (Matches(pszPattern, item, fIgnoreCase != 0)) {
            found = item;
            return TRUE;
        }
    }
    return FALSE;
}

void MscExclusionList(const std::vector<CString>& list, const std::vector<CString>& exclude,
                      std::vector<CString>& out)
{
    Exclude(list, exclude, out);
}

void MscListSort(std::vector<CString>& list)
{
    std::sort(list.begin(), list.end());
}

// Splitting "a,,b," at ',' gives "a" and "b". A null text leaves out empty.
void MscSplitString(const char* pszText, char cSeparator, std::vector<CString>& out)
{
    out.clear();
    if (!pszText) return;
    const char* p = pszText;
    while (*p) {
        const char* pEnd = p;
        while (*pEnd && *pEnd != cSeparator) ++pEnd;
        if (pEnd > p) {
            CString piece;
            memcpy(piece.GetBufferSetLength(static_cast<int>(pEnd - p)), p, pEnd - p);
            // Ends the direct access begun by GetBufferSetLength, so that push_back can share the
            // buffer instead of copying the text.
            piece.ReleaseBuffer(static_cast<int>(pEnd - p));
            out.push_back(piece);
        }
        // Steps over a separator but stays on the final NUL, which ends the outer loop without
        // reading past the text.
        p = *pEnd ? pEnd + 1 : pEnd;
    }
}

// Guesses a size and retries with the one vsnprintf reports. For "%s" the first try has 2 * 2 + 50
// = 54 bytes; a text of 200 characters fails there, and the second try gets 201.
const char* MscStdStringFormat(std::string& out, const char* pszFormat, ...)
{
    if (!pszFormat) pszFormat = "";
    // Built aside: the arguments may point into out.
    std::string result;
    size_t nSize = 2 * strlen(pszFormat) + 50;
    bool fDone = false;
    for (int nTry = 0; nTry < 3 && !fDone; ++nTry) {
        result.resize(nSize);
        va_list args;
        // vsnprintf uses up the argument list, so it is started afresh for each try.
        va_start(args, pszFormat);
        int r = vsnprintf(&result[0], nSize, pszFormat, args);
        va_end(args);
        // r does not count the NUL, so r == nSize already means that the last character was cut
        // off.
        if (r >= 0 && static_cast<size_t>(r) < nSize) {
            result.resize(r);
            fDone = true;
        } else {
            nSize = r < 0 ? nSize * 2 : static_cast<size_t>(r) + 1;
        }
    }
    // After three failed tries, what was written is kept up to its first NUL.
    if (!fDone) result.resize(strnlen(result.c_str(), result.size()));
    out.swap(result);
    return out.c_str();
}

void MscStdStringLTrim(std::string& s)
{
    // The cast to unsigned char is required, since isspace is undefined for negative values other
    // than EOF.
    size_t n = 0;
    while (n < s.size() && isspace(static_cast<unsigned char>(s[n]))) ++n;
    s.erase(0, n);
}

void MscStdStringRTrim(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    s.erase(n);
}

void MscStdStringTrim(std::string& s)
{
    // Trimming the right end first leaves fewer characters to move when the left end is erased.
    MscStdStringRTrim(s);
    MscStdStringLTrim(s);
}

void MscCopyStdStringMultiMapToCStringMultiMap(std::multimap<CString, CString>& dst,
                                               const std::multimap<std::string, std::string>& src)
{
    dst.clear();
    // The source comes in key order, so the hint at the end makes insertion cheap where CString
    // sorts alike; otherwise it only costs a search. Keys and values are cut at an embedded NUL by
    // c_str().
    for (const auto& kv : src) dst.emplace_hint(dst.end(), CString(kv.first.c_str()), CString(kv.second.c_str()));
}
