// Update package (".bup") or configuration archive (".nvux"): a zip archive
// handled through the system's zip and unzip programs. Every argument reaches
// the program as one list entry; no shell is involved. Member names that
// start with '-', are absolute or contain ".." are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "CTime.h"
#include "WinTypes.h"

class CBupArchive {
public:
    CBupArchive() {}
    CBupArchive(const char* pszPath) : m_csArchive(pszPath ? pszPath : "") {}
    CBupArchive(const CBupArchive&) = default;
    CBupArchive& operator=(const CBupArchive&) = default;
    CBupArchive& operator=(const char* pszPath)
    {
        m_csArchive = pszPath ? pszPath : "";
        return *this;
    }

    void Init() {}
    const CString& ArchiveNameGet() const { return m_csArchive; }

    // Members matching the pattern (unzip's own matching; "*", "*.*" or null
    // list all). TRUE when at least one was found.
    BOOL FileFind(const char* pszFileSpec, std::vector<CString>& names, BOOL fIgnoreCase) const;
    // Extracts the member into the folder, replacing a file of that name;
    // TRUE when the extracted regular file is there with the listed size.
    // Members larger than this, or than the free space of the target folder's
    // file system, are refused before anything is extracted.
    static const uint64_t s_ullExtractMax = 1ull << 30;
    BOOL FileGet(const char* pszMember, const char* pszFolder) const;
    // Every member in order; TRUE when all were extracted.
    BOOL FileGet(const std::vector<CString>& members, const char* pszFolder) const;
    // ulSize: buffer size in, bytes read out. FALSE when the member is larger
    // than the buffer (nothing read) or could not be read whole.
    BOOL FileGet(const char* pszMember, uint8_t* pBuffer, uint32_t& ulSize) const;
    // Stores the file under its file name alone.
    BOOL FileAdd(const char* pszPath) const;
    // Stores each folder/name with that relative path (name alone when the
    // folder is empty); TRUE when all were added.
    BOOL FileAdd(const char* pszFolder, const std::vector<CString>& names) const;
    // Adding from memory is not supported: always FALSE.
    BOOL FileAdd(const char* pszMember, const uint8_t* pData, uint32_t ulSize) const;
    // TRUE when the member was in the archive and is gone.
    BOOL FileRemove(const char* pszMember) const;
    BOOL FileRemove(const std::vector<CString>& members) const;
    BOOL FileInfoGet(const char* pszMember, uint32_t& ulSize, CTime& time) const;

    static bool MemberNameIsSafe(const char* pszMember);

private:
    struct CEntry {
        CString csName;
        uint64_t ullSize;
        CTime time;
        uint32_t ulCrc;  // verbose listing only
        bool fCrc;
    };

    // unzip -l (or -v with fVerbose) [-C] archive [pattern]; false when no
    // listing came back.
    bool List(const char* pszPattern, bool fIgnoreCase, bool fVerbose, std::vector<CEntry>& entries) const;
    bool EntryGet(const char* pszMember, CEntry& entry, bool fVerbose = false) const;
    static bool LineParse(const CString& csLine, bool fVerbose, CEntry& entry, bool& fDate);
    CString ArchiveArg() const;
    bool Run(const std::vector<CString>& args) const;

    CString m_csArchive;
};
