#include "MscFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "CZoltTrace.h"

namespace {

const size_t kSplitPathSize = 260;
const size_t kPathMakeSize = 1024;
const size_t kEnvNameSize = 260;
const int kSymLinkMax = 4096;
const unsigned long kTempCandidates = 0xFFFFFF;

bool IsDotEntry(const char* pszName)
{
    return pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'));
}

// Position of the folder end (the last '/'), and of the extension's '.' or -1.
void SplitPositions(const char* pszPath, int& nFolderEnd, int& nExt)
{
    const char* pSlash = strrchr(pszPath, '/');
    nFolderEnd = pSlash ? static_cast<int>(pSlash - pszPath) : -1;
    const char* pDot = strrchr(pszPath, '.');
    nExt = (pDot && pDot - pszPath > nFolderEnd) ? static_cast<int>(pDot - pszPath) : -1;
}

void StripTrailingSlashes(CString& cs)
{
    int n = cs.GetLength();
    while (n > 1 && cs[n - 1] == '/')
        --n;
    if (n != cs.GetLength())
        cs = cs.Left(n);
}

bool CharEq(unsigned char a, unsigned char b, bool fIgnoreCase)
{
    if (fIgnoreCase)
        return tolower(a) == tolower(b);
    return a == b;
}

enum TokKind : uint8_t { TK_LIT, TK_ANY, TK_CLASS, TK_BADCLASS, TK_STAR, TK_STAR_LAST, TK_REST };

struct MatchTok {
    uint8_t kind;
    bool fNegated;
    unsigned char ch;
    uint32_t uBeg;  // class contents [uBeg, uEnd) of the pattern
    uint32_t uEnd;
};

bool ClassHit(const unsigned char* p, uint32_t k, uint32_t uEnd, unsigned char tc, bool fIgnoreCase)
{
    if (fIgnoreCase)
        tc = static_cast<unsigned char>(tolower(tc));
    bool fFirst = true;
    while (k < uEnd) {
        unsigned char c = p[k];
        bool fEscaped = false;
        if (c == '\\' && k + 1 < uEnd) {
            c = p[k + 1];
            k += 2;
            fEscaped = true;
        } else {
            ++k;
        }
        bool fLeadingDash = fFirst && c == '-' && !fEscaped;
        fFirst = false;
        if (!fLeadingDash && k + 1 < uEnd && p[k] == '-') {
            ++k;
            unsigned char hi = p[k];
            if (hi == '\\' && k + 1 < uEnd) {
                hi = p[k + 1];
                k += 2;
            } else {
                ++k;
            }
            unsigned char lo = c;
            if (fIgnoreCase) {
                lo = static_cast<unsigned char>(tolower(lo));
                hi = static_cast<unsigned char>(tolower(hi));
            }
            if (lo <= tc && tc <= hi)
                return true;
        } else {
            if (fIgnoreCase)
                c = static_cast<unsigned char>(tolower(c));
            if (c == tc)
                return true;
        }
    }
    return false;
}

// Splits a pattern into its elements; an unclosed class ends the list.
size_t MatchTokenize(const unsigned char* p, MatchTok* pToks)
{
    size_t nToks = 0;
    uint32_t i = 0;
    while (p[i]) {
        MatchTok t = {TK_LIT, false, 0, 0, 0};
        unsigned char c = p[i];
        if (c == '*') {
            t.kind = p[i + 1] ? TK_STAR : TK_STAR_LAST;
            ++i;
        } else if (c == '?') {
            t.kind = TK_ANY;
            ++i;
        } else if (c == '[') {
            uint32_t j = i + 1;
            if (p[j] == '!' || p[j] == '^') {
                t.fNegated = true;
                ++j;
            }
            uint32_t k = j;
            while (p[k] && p[k] != ']')
                k += (p[k] == '\\' && p[k + 1]) ? 2 : 1;
            if (!p[k]) {
                t.kind = TK_BADCLASS;
                pToks[nToks++] = t;
                return nToks;
            }
            t.kind = TK_CLASS;
            t.uBeg = j;
            t.uEnd = k;
            i = k + 1;
        } else if (c == '\\') {
            if (!p[i + 1]) {
                t.kind = TK_REST;
                ++i;
            } else {
                t.ch = p[i + 1];
                i += 2;
            }
        } else {
            t.ch = c;
            ++i;
        }
        pToks[nToks++] = t;
    }
    return nToks;
}

// Resolves symbolic links, "." and ".." like 'readlink -f': every component
// but the last must exist.
bool Canonicalize(const char* pszPath, std::string& out)
{
    std::string rest = pszPath;
    if (rest.empty())
        return false;
    if (rest[0] != '/') {
        char szCwd[PATH_MAX];
        if (!getcwd(szCwd, sizeof(szCwd)))
            return false;
        rest = std::string(szCwd) + "/" + rest;
    }
    std::string res;
    int nLinks = 0;
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == '/')
            ++pos;
        if (pos >= rest.size())
            break;
        size_t end = rest.find('/', pos);
        if (end == std::string::npos)
            end = rest.size();
        std::string comp = rest.substr(pos, end - pos);
        pos = end;
        if (comp == ".")
            continue;
        if (comp == "..") {
            size_t cut = res.rfind('/');
            res.erase(cut == std::string::npos ? 0 : cut);
            continue;
        }
        size_t before = res.size();
        res += "/" + comp;
        bool fLast = rest.find_first_not_of('/', pos) == std::string::npos;
        struct stat st;
        if (lstat(res.c_str(), &st) != 0) {
            if (errno == ENOENT && fLast)
                break;
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++nLinks > 40)
                return false;
            std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            ssize_t n = readlink(res.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size())
                return false;
            std::string link(target.data(), static_cast<size_t>(n));
            rest = link + rest.substr(pos);
            pos = 0;
            if (!link.empty() && link[0] == '/')
                res.clear();
            else
                res.erase(before);
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !fLast)
            return false;
    }
    out = res.empty() ? "/" : res;
    return true;
}

// Removes the entries of an open folder, then the folder itself from its parent.
bool TreeRemoveAt(int fdDir, const char* pszPath)
{
    DIR* pDir = fdopendir(fdDir);
    if (!pDir) {
        close(fdDir);
        return false;
    }
    bool fOk = true;
    while (fOk) {
        errno = 0;
        struct dirent* pEnt = readdir(pDir);
        if (!pEnt) {
            if (errno != 0)
                fOk = false;
            break;
        }
        if (IsDotEntry(pEnt->d_name))
            continue;
        std::string sub = std::string(pszPath) + "/" + pEnt->d_name;
        struct stat st;
        if (fstatat(dirfd(pDir), pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fOk = false;
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            fOk = unlinkat(dirfd(pDir), pEnt->d_name, 0) == 0;
        } else if (S_ISDIR(st.st_mode)) {
            int fdSub = openat(dirfd(pDir), pEnt->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            fOk = fdSub >= 0 && TreeRemoveAt(fdSub, sub.c_str()) &&
                  unlinkat(dirfd(pDir), pEnt->d_name, AT_REMOVEDIR) == 0;
        } else {
            g_trc.OutTV2(2, "BOOL MscTreeRemove(PCSTR)", "Internal", "Unsupported file type",
                         "path='%s', mode=0%o", sub.c_str(), static_cast<unsigned>(st.st_mode));
            fOk = false;
        }
    }
    closedir(pDir);
    return fOk;
}

}  // namespace

bool MscFileExists(const char* pszPath)
{
    struct stat st;
    if (!pszPath || lstat(pszPath, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode);
}

BOOL MscDirectoryExists(const char* pszPath, BOOL fWritable)
{
    if (!pszPath)
        return FALSE;
    DIR* pDir = opendir(pszPath);
    if (!pDir)
        return FALSE;
    closedir(pDir);
    if (!fWritable)
        return TRUE;
    std::string probe = std::string(pszPath) + "/XXXXXXXX";
    std::vector<char> tmpl(probe.begin(), probe.end());
    tmpl.push_back('\0');
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return FALSE;
    bool fClosed = close(fd) == 0;
    unlink(tmpl.data());
    return fClosed ? TRUE : FALSE;
}

int32_t MscFileSize(const char* szFile)
{
    static const char* const kSig = "int32_t MscFileSize(PCSTR)";
    g_trc.OutTV2(6, kSig, "Enter", "", "szFile='%s'", szFile ? szFile : "");
    int32_t ret = 0;
    struct stat st;
    if (szFile && lstat(szFile, &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        ret = static_cast<int32_t>(st.st_size);
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%d", ret);
    return ret;
}

int32_t MscFileSize(FILE* fp)
{
    if (!fp)
        return 0;
    off_t pos = ftello(fp);
    if (pos < 0 || fseeko(fp, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(fp);
    fseeko(fp, pos, SEEK_SET);
    return size < 0 ? 0 : static_cast<int32_t>(size);
}

int MscFileInfoGet(const char* pszPath, ULONG& ulSize, CTime& time)
{
    struct stat st;
    if (!pszPath || lstat(pszPath, &st) != 0)
        return 0;
    ulSize = static_cast<ULONG>(st.st_size);
    time = CTime(static_cast<long>(st.st_ctime));
    return 1;
}

int MscSymLinkRead(const char* pszPath, char* pszBuf, int nSize)
{
    struct stat st;
    if (!pszPath || !pszBuf || nSize <= 0 || lstat(pszPath, &st) != 0 || !S_ISLNK(st.st_mode))
        return 0;
    ssize_t n = readlink(pszPath, pszBuf, static_cast<size_t>(nSize - 1));
    if (n < 0)
        return 0;
    pszBuf[n] = '\0';
    return static_cast<int>(n);
}

int MscSymLinkRead(const char* pszPath, CString& csTarget)
{
    std::vector<char> buf(kSymLinkMax + 1);
    int n = MscSymLinkRead(pszPath, buf.data(), static_cast<int>(buf.size()));
    if (n > 0)
        csTarget = buf.data();
    return n;
}

bool MscIsGroupId(const char* pszName)
{
    struct group* pGr = getgrgid(getgid());
    return pszName && pGr && pGr->gr_name && strcmp(pGr->gr_name, pszName) == 0;
}

bool MscIsRootGroup()
{
    return getegid() == 0;
}

int MscNodeNameGet(CString& csName)
{
    struct utsname un;
    if (uname(&un) != 0)
        return 0;
    csName = un.nodename;
    return 1;
}

void MscPathSplit(const char* pszPath, char* pszFolder, char* pszName, char* pszExt)
{
    if (!pszPath)
        pszPath = "";
    int nFolderEnd, nExt;
    SplitPositions(pszPath, nFolderEnd, nExt);
    int nLen = static_cast<int>(strlen(pszPath));
    int nNameBeg = nFolderEnd + 1;
    int nNameEnd = (pszExt && nExt >= 0) ? nExt : nLen;
    if (pszFolder) {
        memcpy(pszFolder, pszPath, static_cast<size_t>(nNameBeg));
        pszFolder[nNameBeg] = '\0';
    }
    if (pszName) {
        memcpy(pszName, pszPath + nNameBeg, static_cast<size_t>(nNameEnd - nNameBeg));
        pszName[nNameEnd - nNameBeg] = '\0';
    }
    if (pszExt) {
        if (nExt >= 0)
            strcpy(pszExt, pszPath + nExt);
        else
            pszExt[0] = '\0';
    }
}

void MscPathSplit(const char* pszPath, CString* pcsFolder, CString* pcsName, CString* pcsExt)
{
    CString csPath(pszPath);
    int nFolderEnd, nExt;
    SplitPositions(csPath, nFolderEnd, nExt);
    int nNameBeg = nFolderEnd + 1;
    int nNameEnd = (pcsExt && nExt >= 0) ? nExt : csPath.GetLength();
    if (pcsFolder)
        *pcsFolder = csPath.Left(nNameBeg);
    if (pcsName)
        *pcsName = csPath.Mid(nNameBeg, nNameEnd - nNameBeg);
    if (pcsExt)
        *pcsExt = nExt >= 0 ? csPath.Mid(nExt) : CString();
}

void MscPathMake(char* pszDst, const char* pszFolder, const char* pszName, const char* pszExt)
{
    CString cs;
    MscPathMake(cs, pszFolder, pszName, pszExt);
    strcpy(pszDst, cs);
}

void MscPathMake(CString& csDst, const char* pszFolder, const char* pszName, const char* pszExt)
{
    CString cs;
    if (pszFolder) {
        cs = pszFolder;
        if (!cs.IsEmpty() && cs[cs.GetLength() - 1] != '/')
            cs += '/';
    }
    if (pszName)
        cs += pszName;
    if (pszExt) {
        if (pszExt[0] != '.')
            cs += '.';
        cs += pszExt;
    }
    csDst = cs.GetLength() > static_cast<int>(kPathMakeSize - 1) ? cs.Left(kPathMakeSize - 1) : cs;
}

void MscSplitPath(const char* pszPath, CString* pcsDrive, CString* pcsDir, CString* pcsFname, CString* pcsExt)
{
    char szBuf[kSplitPathSize];
    StrSaveCopy(szBuf, pszPath ? pszPath : "", sizeof(szBuf));
    if (pcsDrive)
        pcsDrive->Empty();
    const char* pszComp = strrchr(szBuf, '/');
    CString csComp(pszComp ? pszComp + 1 : szBuf);
    int nDot = csComp.ReverseFind('.');
    if (pcsFname)
        *pcsFname = nDot >= 0 ? csComp.Left(nDot) : csComp;
    if (pcsExt && nDot >= 0)
        *pcsExt = csComp.Mid(nDot);
    if (pcsDir)
        *pcsDir = dirname(szBuf);
}

void MscMakePath(CString& csPath, const char* pszDrive, const char* pszDir, const char* pszFname,
                 const char* pszExt)
{
    if (pszDrive) {
        csPath = pszDrive;
        StripTrailingSlashes(csPath);
    }
    for (const char* pszPart : {pszDir, pszFname}) {
        if (!pszPart)
            continue;
        if (!csPath.IsEmpty() && csPath[csPath.GetLength() - 1] != '/' && pszPart[0] != '/')
            csPath += '/';
        csPath += pszPart;
        StripTrailingSlashes(csPath);
    }
    if (pszExt) {
        if (!csPath.IsEmpty() && pszExt[0] != '.')
            csPath += '.';
        csPath += pszExt;
    }
}

void MscExpandEnvir(const char* pszSrc, char* pszDst)
{
    if (!pszDst)
        return;
    char* d = pszDst;
    for (const char* s = pszSrc ? pszSrc : ""; *s;) {
        if (*s != '$') {
            *d++ = *s++;
            continue;
        }
        ++s;
        char szName[kEnvNameSize];
        size_t n = 0;
        while (*s && *s != '/') {
            if (n < kEnvNameSize - 1)
                szName[n++] = *s;
            ++s;
        }
        szName[n] = '\0';
        const char* pszValue = getenv(szName);
        if (pszValue) {
            size_t nValue = strlen(pszValue);
            memcpy(d, pszValue, nValue);
            d += nValue;
        }
    }
    *d = '\0';
}

bool MscExpandRelPath(CString& csPath)
{
    std::string out;
    if (Canonicalize(csPath, out))
        csPath = out.c_str();
    else
        csPath.Empty();
    return true;
}

bool MscExpandRelPath(CString& csPath, const char* pszBase)
{
    CString csBase(pszBase);
    if (csPath.Left(1) == "/")
        return true;
    if (csPath.Left(3) == "../") {
        if (csBase.IsEmpty())
            return false;
        int nCut = csBase.ReverseFind('/');
        CString csHead = nCut >= 1 ? csBase.Left(nCut) : CString();
        csPath = csHead + csPath.Mid(csPath.Find('/'));
        return true;
    }
    if (csPath.Left(2) == "./") {
        csPath = csBase + csPath.Mid(1);
        return true;
    }
    csPath = csBase + "/" + csPath;
    return true;
}

bool MscGetPropperFileNameIgnoreCase(const char* pszFolder, const char* pszName, CString& csResult)
{
    csResult = pszName;
    DIR* pDir = pszFolder ? opendir(pszFolder) : nullptr;
    if (!pDir) {
        int nErr = errno;
        g_trc.OutTV2(1, "bool MscGetPropperFileNameIgnoreCase(PCSTR, PCSTR, CString&)", "Internal",
                     "opendir failed", "szFolder='%s', errno=%d '%s'", pszFolder ? pszFolder : "", nErr,
                     strerror(nErr));
        return false;
    }
    bool fFound = false;
    while (struct dirent* pEnt = readdir(pDir)) {
        if (IsDotEntry(pEnt->d_name))
            continue;
        if (MscRegularMatch(pszName, pEnt->d_name, TRUE) == 1) {
            csResult = pEnt->d_name;
            fFound = true;
            break;
        }
    }
    closedir(pDir);
    return fFound;
}

// Evaluates the backtracking definition (each '*' tries the rest of the pattern
// at every later position and passes on the first nonzero answer, 2 when the
// text runs out) by dynamic programming over pattern elements and text
// positions, so that patterns like "*a*a*a*a*b" cannot take exponential time.
int MscRegularMatch(const char* pszPattern, const char* pszText, BOOL fIgnoreCase)
{
    if (!pszPattern || !pszText)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszPattern);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(pszText);
    const bool fIc = fIgnoreCase != 0;

    const size_t kStackToks = 32;
    const size_t kStackText = 256;
    MatchTok aToks[kStackToks];
    uint8_t aRows[2][kStackText + 1];
    std::vector<MatchTok> heapToks;
    std::vector<uint8_t> heapRows;

    size_t nPat = strlen(pszPattern);
    MatchTok* pToks = aToks;
    if (nPat > kStackToks) {
        heapToks.resize(nPat);
        pToks = heapToks.data();
    }
    size_t nToks = MatchTokenize(p, pToks);

    size_t n = strlen(pszText);
    uint8_t* next = aRows[0];
    uint8_t* cur = aRows[1];
    if (n > kStackText) {
        heapRows.resize(2 * (n + 1));
        next = heapRows.data();
        cur = next + n + 1;
    }

    // next[j]: the answer of the pattern behind the current element at text position j.
    memset(next, 0, n + 1);
    next[n] = 1;
    for (size_t i = nToks; i-- > 0;) {
        const MatchTok& tok = pToks[i];
        switch (tok.kind) {
        case TK_STAR_LAST:
        case TK_REST:
            memset(cur, 1, n + 1);
            break;
        case TK_BADCLASS:
            memset(cur, 0, n + 1);
            break;
        case TK_STAR:
            cur[n] = 2;
            for (size_t j = n; j-- > 0;)
                cur[j] = next[j] ? next[j] : cur[j + 1];
            break;
        case TK_ANY:
            cur[n] = 0;
            for (size_t j = 0; j < n; ++j)
                cur[j] = next[j + 1];
            break;
        case TK_LIT:
            cur[n] = 0;
            for (size_t j = 0; j < n; ++j)
                cur[j] = CharEq(t[j], tok.ch, fIc) ? next[j + 1] : 0;
            break;
        case TK_CLASS:
            cur[n] = 0;
            for (size_t j = 0; j < n; ++j)
                cur[j] = ClassHit(p, tok.uBeg, tok.uEnd, t[j], fIc) != tok.fNegated ? next[j + 1] : 0;
            break;
        }
        uint8_t* swap = next;
        next = cur;
        cur = swap;
    }
    return next[0];
}

void MscFindDirEntries(const char* szPattern, std::vector<CString>& arList, UINT uiInclude, UINT uiExclude,
                       BOOL fIgnoreCase)
{
    static const char* const kSig = "void MscFindDirEntries(PCSTR, std::vector<CString>&, UINT, UINT, BOOL)";
    g_trc.OutTV2(3, kSig, "Enter", "", "szPattern='%s' uiInclude=0x%8.8lx, uiExclude=0x%8.8lx, fIgnoreCase=%d)",
                 szPattern ? szPattern : "", static_cast<unsigned long>(uiInclude),
                 static_cast<unsigned long>(uiExclude), fIgnoreCase);
    CString csDir, csName;
    MscPathSplit(szPattern, &csDir, &csName, nullptr);
    if (csDir.IsEmpty())
        csDir = "./";
    DIR* pDir = opendir(csDir);
    if (!pDir) {
        int nErr = errno;
        g_trc.OutTV2(1, kSig, "Internal", "opendir failed", "csDir='%s', errno=%d '%s'",
                     static_cast<const char*>(csDir), nErr, strerror(nErr));
    } else {
        while (struct dirent* pEnt = readdir(pDir)) {
            if (IsDotEntry(pEnt->d_name) || MscRegularMatch(csName, pEnt->d_name, fIgnoreCase) != 1)
                continue;
            CString csPath = csDir + pEnt->d_name;
            struct stat st;
            if (lstat(csPath, &st) != 0) {
                int nErr = errno;
                g_trc.OutTV2(1, kSig, "Internal", "lstat64 failed", "errno=%d '%s'", nErr, strerror(nErr));
                continue;
            }
            UINT uiType = static_cast<UINT>(st.st_mode & S_IFMT);
            if (uiType == uiInclude && uiType != uiExclude)
                arList.push_back(CString(pEnt->d_name));
        }
        closedir(pDir);
    }
    CString csItems;
    for (size_t i = 0; i < arList.size() && i < 4; ++i) {
        if (i)
            csItems += ", ";
        csItems += arList[i];
    }
    if (arList.size() > 4)
        csItems += ", ...";
    g_trc.OutTV2(3, kSig, "Leave", "", "arList.size()=%d, items: %s", static_cast<int>(arList.size()),
                 static_cast<const char*>(csItems));
}

void MscFindFileList(const char* szPattern, std::vector<CString>& list, BOOL fIgnoreCase)
{
    MscFindDirEntries(szPattern, list, MSC_FTYPE_REGULAR, 0, fIgnoreCase);
}

void MscFindDirList(const char* pszPattern, std::vector<CString>& list, BOOL fIgnoreCase)
{
    MscFindDirEntries(pszPattern, list, MSC_FTYPE_DIRECTORY, 0, fIgnoreCase);
}

BOOL MscFileRemoveWild(const char* pszPattern, BOOL fIgnoreCase)
{
    CString csDir, csName;
    MscPathSplit(pszPattern, &csDir, &csName, nullptr);
    DIR* pDir = opendir(csDir);
    if (!pDir)
        return FALSE;
    BOOL fOk = TRUE;
    while (struct dirent* pEnt = readdir(pDir)) {
        if (IsDotEntry(pEnt->d_name) || MscRegularMatch(csName, pEnt->d_name, fIgnoreCase) != 1)
            continue;
        if (remove(csDir + pEnt->d_name) != 0) {
            fOk = FALSE;
            break;
        }
    }
    closedir(pDir);
    return fOk;
}

BOOL MscFileCopy(const char* pszSrc, const char* pszDst, BOOL fFailIfExists)
{
    if (fFailIfExists && MscFileExists(pszDst))
        return FALSE;
    FILE* fpSrc = pszSrc ? fopen(pszSrc, "rb") : nullptr;
    if (!fpSrc)
        return FALSE;
    FILE* fpDst = pszDst ? fopen(pszDst, "wb") : nullptr;
    if (!fpDst) {
        fclose(fpSrc);
        return FALSE;
    }
    bool fOk = true;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fpSrc)) > 0) {
        if (fwrite(buf, 1, n, fpDst) != n)
            fOk = false;
    }
    if (ferror(fpSrc))
        fOk = false;
    fclose(fpSrc);
    if (fclose(fpDst) != 0)
        fOk = false;
    return fOk ? TRUE : FALSE;
}

BOOL MscTreeRemove(const char* pszPath)
{
    int fd = pszPath ? open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        int nErr = errno;
        g_trc.OutTV2(2, "BOOL MscTreeRemove(PCSTR)", "Internal", "opendir failed", "path='%s', errno=%d '%s'",
                     pszPath ? pszPath : "", nErr, strerror(nErr));
        return FALSE;
    }
    if (!TreeRemoveAt(fd, pszPath))
        return FALSE;
    return rmdir(pszPath) == 0 ? TRUE : FALSE;
}

int MscTemporaryNameMake(const char* pszFolder, CString& csName)
{
    CString csPrefix = csName;
    CString csCandidate;
    for (unsigned long n = 0; n < kTempCandidates; ++n) {
        csCandidate.Format("%s/%s%6.6lx", pszFolder ? pszFolder : "", static_cast<const char*>(csPrefix), n);
        int fd = open(csCandidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            csName = csCandidate;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

bool MscTemporaryFolderMake(const char* pszFolder, const char* pszPrefix, CString& csResult)
{
    CString csCandidate;
    for (unsigned long n = 0; n < kTempCandidates; ++n) {
        csCandidate.Format("%s/%s%6.6lx", pszFolder ? pszFolder : "", pszPrefix ? pszPrefix : "", n);
        if (mkdir(csCandidate, 0700) == 0) {
            csResult = csCandidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

int MscTempDirGet(CString& csDir)
{
    csDir.Empty();
    const char* apszCandidates[] = {getenv("TEMP"), getenv("TMP"), getenv("TMPDIR"), "/usr/tmp", "/tmp",
                                    "/var/tmp"};
    for (const char* psz : apszCandidates) {
        if (psz && *psz && MscDirectoryExists(psz, TRUE)) {
            csDir = psz;
            return 1;
        }
    }
    return 0;
}

uint32_t MscVariableStringSet(char* pBuf, const char* pszStr, uint32_t ulPos, uint32_t ulMaxSize)
{
    if (!pszStr)
        pszStr = "";
    uint64_t nLen = strlen(pszStr);
    if (static_cast<uint64_t>(ulPos) + nLen + 1 <= ulMaxSize) {
        memcpy(pBuf + ulPos, pszStr, static_cast<size_t>(nLen + 1));
        return static_cast<uint32_t>(ulPos + nLen + 1);
    }
    g_trc.OutTV2(1, "uint32_t MscVariableStringSet(char*, PCSTR, uint32_t, uint32_t)", "Internal",
                 "Copy produces buffer overrun", "ulPos=%u, ulSize=%u, ulMaxSize=%u, string='%s'", ulPos,
                 static_cast<unsigned>(nLen + 1), ulMaxSize, pszStr);
    if (ulMaxSize == 0)
        return 0;
    if (ulPos >= ulMaxSize)
        return ulMaxSize - 1;
    uint32_t nCopy = ulMaxSize - ulPos - 1;
    memcpy(pBuf + ulPos, pszStr, nCopy);
    pBuf[ulMaxSize - 1] = '\0';
    return ulMaxSize;
}

uint32_t MscHexAscToInt(const char* pszText)
{
    uint32_t v = 0;
    for (const char* p = pszText ? pszText : ""; MscIsHexDigit(*p); ++p) {
        int d = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

bool MscIsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void MscStrUpr(char* pszText)
{
    for (char* p = pszText; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
}

void StrTrimRight(char* pszText, char c)
{
    if (!pszText)
        return;
    size_t n = strlen(pszText);
    while (n > 0 && pszText[n - 1] == c)
        pszText[--n] = '\0';
}

char* StrSaveCopy(char* pszDst, const char* pszSrc, int nSize)
{
    if (!pszDst || nSize <= 0)
        return pszDst;
    size_t n = 0;
    if (pszSrc) {
        while (n < static_cast<size_t>(nSize - 1) && pszSrc[n])
            ++n;
        memcpy(pszDst, pszSrc, n);
    }
    pszDst[n] = '\0';
    return pszDst;
}

bool MscIsNumeric(CString csText)
{
    if (csText.IsEmpty())
        return false;
    for (int i = 0; i < csText.GetLength(); ++i) {
        char c = csText[i];
        if (c < '0' || c > '9') {
            char szChar[2] = {c, '\0'};
            g_trc.OutTV2(2, "bool MscIsNumeric(CString)", "Internal", "Not numeric", "Char '%s' is no digit", szChar);
            return false;
        }
    }
    return true;
}

BOOL MscReplacePatterns(CString&)
{
    return TRUE;
}

void MscDumpBuffer(FILE* fp, unsigned char* pData, int nSize)
{
    if (!fp)
        return;
    for (int nOfs = 0; pData && nOfs < nSize; nOfs += 16) {
        int nLine = nSize - nOfs < 16 ? nSize - nOfs : 16;
        fprintf(fp, "0x%4.4x ", static_cast<unsigned>(nOfs));
        for (int k = 0; k < 16; ++k) {
            if (k == 8)
                fputc(' ', fp);
            if (k < nLine)
                fprintf(fp, "%2.2x ", pData[nOfs + k]);
            else
                fputs("   ", fp);
        }
        for (int k = 0; k < nLine; ++k) {
            if (k == 8)
                fputc(' ', fp);
            unsigned char c = pData[nOfs + k];
            fputc(c >= 0x20 && c <= 0x7E ? c : '.', fp);
        }
        fputc('\n', fp);
    }
    fflush(fp);
}

bool IsWithinRegion(unsigned char* p, unsigned n, unsigned char* pRegion, unsigned uRegionSize)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t r = reinterpret_cast<uintptr_t>(pRegion);
    if (a < r || a - r > uRegionSize)
        return false;
    return n <= uRegionSize - (a - r);
}

BOOL MscIsWithinRegion(unsigned char* p, unsigned n, unsigned char* pRegion, unsigned uRegionSize)
{
    return IsWithinRegion(p, n, pRegion, uRegionSize) ? TRUE : FALSE;
}
