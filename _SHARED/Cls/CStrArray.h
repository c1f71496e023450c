// String and integer lists, and helpers over lists of strings and std::string.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

// "Regular" below means the wildcard matching of MscRegularMatch; only its result 1 is a match.
class CStrArray : public std::vector<CString> {
public:
    using std::vector<CString>::vector;

    int Find(const char* pszText, bool fIgnoreCase) const;
    int FindRegular(const char* pszPattern, bool fIgnoreCase) const;
    // The first match that is a usable file name (MscFileNameUsable), or -1.
    int FindUsableFile(const char* pszPattern, bool fIgnoreCase) const;
    void PrefixInsert(const char* pszPrefix);
    void RemoveRegular(const char* pszPattern, bool fIgnoreCase);
    void MakeUpper();
    void Sort();
    // 'a', 'b' or "<empty>"; returns out's characters.
    const char* ToString(CString& out) const;
    void TraceOut() const;
    void ExclusionList(const CStrArray& exclude, CStrArray& out) const;
    void InterSect(const std::vector<CString>& other, std::vector<CString>& out, bool fIgnoreCase) const;
};

class CIntArray : public std::vector<int> {
public:
    using std::vector<int>::vector;

    void Sort();
    void TraceOut() const;
};

void MscStringListMakeUpper(std::vector<CString>& list);
BOOL MscStringListFindItem(const char* pszPattern, const std::vector<CString>& list, BOOL fIgnoreCase);
// found is the first matching element; unchanged when none matches.
BOOL MscStringListFindItem(const char* pszPattern, const std::vector<CString>& list, CString& found,
                           BOOL fIgnoreCase);
void MscExclusionList(const std::vector<CString>& list, const std::vector<CString>& exclude,
                      std::vector<CString>& out);
void MscListSort(std::vector<CString>& list);
// Empty pieces (leading, trailing or doubled separators) are dropped.
void MscSplitString(const char* pszText, char cSeparator, std::vector<CString>& out);

const char* MscStdStringFormat(std::string& out, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void MscStdStringLTrim(std::string& s);
void MscStdStringRTrim(std::string& s);
void MscStdStringTrim(std::string& s);

void MscCopyStdStringMultiMapToCStringMultiMap(std::multimap<CString, CString>& dst,
                                               const std::multimap<std::string, std::string>& src);
