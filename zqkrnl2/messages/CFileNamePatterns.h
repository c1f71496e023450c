// Tokens in the names of what the server writes (archives, the event log):
// "?name?" is replaced by the token's value, "?no?" by the first free number.
#pragma once

#include <map>

#include "CString.h"
#include "WinTypes.h"

class CFileNamePatterns {
public:
    enum { NUMBER_COUNT = 999 };  // numbers 000 to 998

    CFileNamePatterns();
    virtual ~CFileNamePatterns();

    // The value is stored without white space at both ends.
    void SetToken(const char* pszName, const char* pszValue);
    // False leaves the path unchanged: an empty result, or every number taken.
    bool ReplaceTokens(CString& csPath);
    // Adds date, time, name and domain unless the map holds them already.
    void fillInStandardTokens();

    // Name and path of a configuration archive: the job's target with its tokens
    // replaced (relative targets lie in the working folder; fZipArchive set), or
    // the default name (fZipArchive cleared). False with name and path empty when
    // no default name is free; false with both unchanged when the target cannot
    // be replaced.
    bool ConfigurationArchiveFileNamePrepare(const char* pszTarget, const char* pszWrkDir, const char* pszSystemInfo,
                                             CString& csName, CString& csPath, bool& fZipArchive);
    // The same for a BIOS archive; its default comes from BupNameDefaultMake.
    bool ArchiveFileNamePrepare(const char* pszTarget, const char* pszWrkDir, const char* pszSystemInfo,
                                CString& csName, CString& csPath);

    // The first free "<system text or ZqArchive>_NNN.nvux" in the working folder;
    // false with name and path emptied when all numbers are taken.
    static bool NvuxNameDefaultMake(const char* pszSystemInfo, const char* pszWrkDir, CString& csName,
                                    CString& csPath);
    static bool BupNameDefaultMake(const char* pszSystemInfo, const char* pszWrkDir, CString& csName,
                                   CString& csPath);

    std::map<CString, CString> m_mapTokens;
    char m_chTokenBegin;
    char m_chTokenEnd;

private:
    bool TargetPrepare(const char* pszTarget, const char* pszWrkDir, CString& csName, CString& csPath);
};
