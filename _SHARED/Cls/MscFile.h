// File system helpers: existence tests, paths, wildcards, folder scans, copy,
// removal, temporary names, and a few text helpers. Paths use '/' throughout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "CString.h"
#include "CTime.h"
#include "WinTypes.h"

// File type bits of st_mode, as MscFindDirEntries compares them.
enum : UINT {
    MSC_FTYPE_DIRECTORY = 0x4000,
    MSC_FTYPE_REGULAR = 0x8000,
};

// Regular file, symbolic link (also a dangling one) or FIFO; false for folders.
bool MscFileExists(const char* pszPath);
// A name from a package or an image that may be opened inside its folder: not
// empty, no '/' or '\\', no "..", no leading '-'.
bool MscFileNameUsable(const char* pszName);
// Removes trailing '/' from a path, keeping a lone "/".
void MscTrailingSlashesStrip(CString& cs);
BOOL MscDirectoryExists(const char* pszPath, BOOL fWritable);
int32_t MscFileSize(const char* szFile);
int32_t MscFileSize(FILE* fp);
// time is the last status change (st_ctime).
int MscFileInfoGet(const char* pszPath, ULONG& ulSize, CTime& time);
int MscSymLinkRead(const char* pszPath, char* pszBuf, int nSize);
int MscSymLinkRead(const char* pszPath, CString& csTarget);
bool MscIsGroupId(const char* pszName);
bool MscIsRootGroup();
int MscNodeNameGet(CString& csName);

// '/opt/a/file.txt' -> '/opt/a/', 'file', '.txt'. Without an ext output the
// name keeps its extension. Outputs may be null.
void MscPathSplit(const char* pszPath, char* pszFolder, char* pszName, char* pszExt);
void MscPathSplit(const char* pszPath, CString* pcsFolder, CString* pcsName, CString* pcsExt);
void MscPathMake(char* pszDst, const char* pszFolder, const char* pszName, const char* pszExt);
void MscPathMake(CString& csDst, const char* pszFolder, const char* pszName, const char* pszExt);
// dir is the dirname of the path; fname and ext come from its last component.
void MscSplitPath(const char* pszPath, CString* pcsDrive, CString* pcsDir, CString* pcsFname, CString* pcsExt);
void MscMakePath(CString& csPath, const char* pszDrive, const char* pszDir, const char* pszFname,
                 const char* pszExt);
// '$NAME' up to the next '/' is replaced by the variable's value; dst must be large enough.
void MscExpandEnvir(const char* pszSrc, char* pszDst);
// Canonical absolute form as 'readlink -f' gives it; empty when it cannot be resolved.
bool MscExpandRelPath(CString& csPath);
bool MscExpandRelPath(CString& csPath, const char* pszBase);
bool MscGetPropperFileNameIgnoreCase(const char* pszFolder, const char* pszName, CString& csResult);

// 1 = match, 0 = no match, 2 = no match found by a '*'; only 1 is a match.
// Runs in time proportional to pattern length times text length.
int MscRegularMatch(const char* pszPattern, const char* pszText, BOOL fIgnoreCase);
void MscFindDirEntries(const char* szPattern, std::vector<CString>& arList, UINT uiInclude, UINT uiExclude,
                       BOOL fIgnoreCase);
void MscFindFileList(const char* szPattern, std::vector<CString>& list, BOOL fIgnoreCase);
void MscFindDirList(const char* pszPattern, std::vector<CString>& list, BOOL fIgnoreCase);
BOOL MscFileRemoveWild(const char* pszPattern, BOOL fIgnoreCase);

BOOL MscFileCopy(const char* pszSrc, const char* pszDst, BOOL fFailIfExists);
// Removes a folder tree without following symbolic links; false (and the
// folder kept) when an entry is neither file, link nor folder.
BOOL MscTreeRemove(const char* pszPath);
// Removes the folder pszName of the open folder fdParent, opened as fdDir
// (taken over and closed), with every entry in it, of any kind, never
// following a link; folders more than nDepthMax levels below it stay, and so
// does whatever cannot be removed. True when the folder itself is gone.
bool MscTreeRemoveAt(int fdParent, const char* pszName, int fdDir, int nDepthMax);
// Flushes a file's data, or a folder's entries, to the disk; false (errno
// set) when it cannot be opened or flushed.
bool MscFileSync(const char* pszPath);
bool MscFolderSync(const char* pszFolder);
// Removes the folders in pszFolder whose names are pszPrefix and then nChars
// letters or digits (a mkdtemp or numbered name of ours), owned by this user
// and no links; pszKeep, a name, is left. The number removed.
int MscStaleFoldersRemove(const char* pszFolder, const char* pszPrefix, int nChars, const char* pszKeep = nullptr);
// csName holds a prefix on entry. The first free "%s/%s%6.6lx" is reserved
// by creating it as an empty file (exclusively, mode 0600) and becomes csName.
int MscTemporaryNameMake(const char* pszFolder, CString& csName);
// Creates the first free "%s/%s%6.6lx" as a folder of mode 0700.
bool MscTemporaryFolderMake(const char* pszFolder, const char* pszPrefix, CString& csResult);
int MscTempDirGet(CString& csDir);

uint32_t MscVariableStringSet(char* pBuf, const char* pszStr, uint32_t ulPos, uint32_t ulMaxSize);
uint32_t MscHexAscToInt(const char* pszText);
bool MscIsHexDigit(char c);
void MscStrUpr(char* pszText);
void StrTrimRight(char* pszText, char c);
char* StrSaveCopy(char* pszDst, const char* pszSrc, int nSize);
bool MscIsNumeric(CString csText);
BOOL MscReplacePatterns(CString& csText);
void MscDumpBuffer(FILE* fp, unsigned char* pData, int nSize);
bool IsWithinRegion(unsigned char* p, unsigned n, unsigned char* pRegion, unsigned uRegionSize);
BOOL MscIsWithinRegion(unsigned char* p, unsigned n, unsigned char* pRegion, unsigned uRegionSize);

// One piece of the new contents of a file that MscFileReplace writes.
struct MscFilePart {
    const void* pData;
    size_t nSize;
};

// Replaces the file at pszPath (a symbolic link: its target) in one rename:
// the parts go to a temporary file in the same folder, which is synced and
// given the old file's mode and owner (a new file gets 0666 less the umask).
// Only a regular file (or a new one) is replaced. On failure the old file is
// untouched and no temporary file remains.
bool MscFileReplace(const char* pszPath, std::initializer_list<MscFilePart> parts);
