// INI-style profile files: a byte scanner over the first 8192 bytes of the file,
// read afresh by every call.
#pragma once

#include <cstdio>

#include "CString.h"
#include "WinTypes.h"

// Gives access to a profile file by section and key name. The public calls take names; the
// protected helpers below them exchange DWORD positions, so code that extends the class works with
// offsets and not with pointers.
class CProfile {
public:
    enum : DWORD {
        DATA_SIZE = 8192,
        PATH_SIZE = 4096,
        VALUE_SIZE = 80,
        // Lies above DATA_SIZE, so it cannot be mistaken for an offset into the 8192 bytes.
        POS_NONE = 0xFFFF,
    };

    CProfile();
    explicit CProfile(const char* pszPath);
    // The object holds a raw data pointer and a FILE pointer. A member-wise copy would share both
    // between two objects, so copying and assignment have their own definitions.
    CProfile(const CProfile& src);
    CProfile& operator=(const CProfile& src);
    virtual ~CProfile();

    int IntGet(PCSTR pszSection, PCSTR pszKey, int nDefault);
    int IntSet(PCSTR pszSection, PCSTR pszKey, int nValue);
    int StringGet(PCSTR pszSection, PCSTR pszKey, PCSTR pszDefault, CString& csOut);
    int StringGet(PCSTR pszSection, PCSTR pszKey, PCSTR pszDefault, char* pszBuf, int nSize);
    int StringSet(PCSTR pszSection, PCSTR pszKey, PCSTR pszValue);
    int BinarySectGet(PCSTR pszSection, UCHAR* pBuf, int nCount);
    int BinarySectSet(PCSTR pszSection, UCHAR* pData, int nCount);
    int Create(int nUnused, PCSTR pszPath);
    int SectionAdd(PCSTR pszSection);
    int EntryAdd(PCSTR pszSection, PCSTR pszKey);
    int SectionDel(PCSTR pszSection);
    int EntryDel(PCSTR pszSection, PCSTR pszKey);

    // Points into the object itself, so the text lasts no longer than the object.
    const char* GetPath() const { return m_szPath; }

protected:
    void ProfInit();
    bool ProfRead();
    bool ProfSave();
    void ProfCleanUp();
    DWORD ProfPosFind(PCSTR pszSection, PCSTR pszKey);
    DWORD ProfSectionFind(PCSTR pszSection);
    DWORD ProfEntryFind(PCSTR pszKey, DWORD dwStart);
    const char* ProfValueGet(DWORD dwPos);
    bool ProfValueSet(DWORD dwPos, PCSTR pszValue);
    int ProfBinarySectGet(DWORD dwPos, UCHAR* pBuf, int nCount);
    bool ProfBinarySectSet(DWORD dwPos, const UCHAR* pData, int nCount);
    bool ProfDataRaise(DWORD dwPos, DWORD dwCount);
    void ProfDataShrink(DWORD dwPos, DWORD dwCount);
    DWORD ProfSectionAdd(PCSTR pszSection);
    DWORD ProfEntryAdd(PCSTR pszKey, DWORD dwPos);
    bool ProfSectionDel(PCSTR pszSection);
    bool ProfEntryDel(DWORD dwPos, PCSTR pszKey);

private:
    bool Matches(DWORD dwPos, PCSTR pszText) const;
    DWORD WrittenLineEnd(DWORD dwPos) const;
    DWORD BinaryTextEnd(DWORD dwPos) const;
    DWORD SectionScan(PCSTR pszSection, DWORD* pdwOpen, DWORD* pdwClose);
    DWORD BodyEnsure(DWORD dwBody);
    void PathSet(const char* pszPath);

    char* m_pData;
    DWORD m_dwDataLen;
    FILE* m_pFile;
    // Stored inline: each object takes more than 4096 bytes, which matters on a small stack.
    char m_szPath[PATH_SIZE];
    bool m_fTruncated;  // the file holds more than the scanner sees: writes are refused

    // One 80-byte buffer for the whole class, shared by its objects and by threads.
    static char s_szValue[VALUE_SIZE];
};
