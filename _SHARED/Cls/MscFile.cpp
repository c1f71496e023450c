/*
 * Handles files, folders, paths and short texts directly on the POSIX calls. Path splitting and
 * MscRegularMatch feed the wildcard functions, which scan a single folder and accept an entry when
 * the match result is 1. Recursive removal works on open folder descriptors that each level takes
 * over and closes, so entries are reached relative to their folder and not by full path. Replacing
 * a file goes through a temporary neighbour and a rename. Failures usually show in the return
 * value, and some are also traced through g_trc.
 */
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
// Size, with terminator, of the longest path MscPathMake builds: a char destination of 1024 bytes
// takes any result.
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
    // A dot inside the folder part is no extension: "/a.d/file" gives -1. In "/etc/.profile" the
    // dot at 5 follows the slash at 4, so the whole name counts as the extension and the name part
    // is empty.
    nExt = (pDot && pDot - pszPath > nFolderEnd) ? static_cast<int>(pDot - pszPath) : -1;
}

bool CharEq(unsigned char a, unsigned char b, bool fIgnoreCase)
{
    if (fIgnoreCase)
        return tolower(a) == tolower(b);
    return a == b;
}

// Parses the class at p ('['): its contents [*ppBeg, result) and whether it
// is negated; null when no unescaped ']' closes it.
const unsigned char* ClassParse(const unsigned char* p, const unsigned char*& pBeg, bool& fNegated)
{
    ++p;
    fNegated = *p == '!' || *p == '^';
    if (fNegated)
        ++p;
    pBeg = p;
    // A backslash takes the next character with it, so "\]" doesn't close the class; the p[1] test
    // keeps the step of two from jumping over the pattern's terminator. A ']' right after '['
    // closes at once and leaves an empty class that matches nothing.
    while (*p && *p != ']')
        p += (*p == '\\' && p[1]) ? 2 : 1;
    return *p ? p : nullptr;
}

// Tests single characters and ranges from left to right until one takes tc. With fIgnoreCase, tc
// and both range ends are lowered, so [A-F] also takes 'c'.
bool ClassHit(const unsigned char* p, const unsigned char* pEnd, unsigned char tc, bool fIgnoreCase)
{
    if (fIgnoreCase)
        tc = static_cast<unsigned char>(tolower(tc));
    bool fFirst = true;
    while (p < pEnd) {
        unsigned char c = *p;
        bool fEscaped = c == '\\' && p + 1 < pEnd;
        if (fEscaped)
            c = p[1];
        p += fEscaped ? 2 : 1;
        bool fLeadingDash = fFirst && c == '-' && !fEscaped;
        fFirst = false;
        // A dash makes a range only between two characters: in "[-a]" and "[a-]" it stands for
        // itself. A reversed range such as "[z-a]" takes nothing.
        if (!fLeadingDash && p + 1 < pEnd && *p == '-') {
            unsigned char hi = p[1];
            bool fHiEscaped = hi == '\\' && p + 2 < pEnd;
            if (fHiEscaped)
                hi = p[2];
            p += fHiEscaped ? 3 : 2;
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

enum SegEnd : uint8_t { SEG_END, SEG_STAR, SEG_STAR_LAST, SEG_REST, SEG_BADCLASS };

// A run of single-character elements ('?', classes, literals, escapes) and
// what ends it: the pattern's end, a '*', a final backslash or an unclosed class.
struct Segment {
    // Number of elements, which is also the number of text characters they use up: "a[0-9]\*?"
    // counts 4.
    size_t nLen;
    SegEnd eEnd;
    const unsigned char* pNext;  // the pattern behind a '*'
};

Segment SegmentScan(const unsigned char* p)
{
    Segment s = {0, SEG_END, nullptr};
    for (;; ++s.nLen) {
        switch (*p) {
        case '\0':
            s.eEnd = SEG_END;
            return s;
        case '*':
            s.eEnd = p[1] ? SEG_STAR : SEG_STAR_LAST;
            s.pNext = p + 1;
            return s;
        case '\\':
            if (!p[1]) {
                s.eEnd = SEG_REST;
                return s;
            }
            p += 2;
            break;
        case '[': {
            const unsigned char* pBeg;
            bool fNegated;
            const unsigned char* pClose = ClassParse(p, pBeg, fNegated);
            if (!pClose) {
                s.eEnd = SEG_BADCLASS;
                return s;
            }
            p = pClose + 1;
            break;
        }
        default:
            ++p;
        }
    }
}

// The nLen elements from p against the text at t, which holds at least nLen characters.
bool SegmentMatches(const unsigned char* p, const unsigned char* t, size_t nLen, bool fIgnoreCase)
{
    // SegmentScan must have counted these elements first: it proves that their classes close and
    // that each backslash has a follower, which this loop relies on without testing.
    for (size_t i = 0; i < nLen; ++i, ++t) {
        switch (*p) {
        case '?':
            ++p;
            break;
        case '[': {
            const unsigned char* pBeg;
            bool fNegated;
            const unsigned char* pClose = ClassParse(p, pBeg, fNegated);
            if (ClassHit(pBeg, pClose, *t, fIgnoreCase) == fNegated)
                return false;
            p = pClose + 1;
            break;
        }
        case '\\':
            if (!CharEq(*t, p[1], fIgnoreCase))
                return false;
            p += 2;
            break;
        default:
            if (!CharEq(*t, *p, fIgnoreCase))
                return false;
            ++p;
        }
    }
    return true;
}

// Resolves symbolic links, "." and ".." like 'readlink -f': every component
// but the last must exist.
bool Canonicalize(const char* pszPath, std::string& out)
{
    // rest holds the path still to be walked from pos; res is the resolved part without a trailing
    // slash, empty for the root.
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
        // Cutting the text is enough because res holds no links any more; at the root it simply
        // stays empty.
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
            // A missing last component is accepted, even one reached through a link whose target
            // is absent.
            if (errno == ENOENT && fLast)
                break;
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++nLinks > 40)
                return false;
            // Some links, such as those in /proc, report size 0, hence the PATH_MAX fallback. The
            // extra byte reveals a cut: a target that fills the buffer may be incomplete and is
            // refused.
            std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            ssize_t n = readlink(res.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size())
                return false;
            std::string link(target.data(), static_cast<size_t>(n));
            // The target takes the link's place in front of the remaining path and is walked from
            // there. An absolute target starts again at the root, a relative one in the link's
            // folder.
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

// Calls fnEntry(fd, name) for each entry of the open folder fdDir (taken
// over and closed) but "." and ".."; false when an entry failed or the folder
// could not be read. fStopAtFailure: no entry after the first that failed.
template <typename F>
bool FolderEntriesEach(int fdDir, bool fStopAtFailure, F fnEntry)
{
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; after a
    // failure it must be closed here.
    DIR* pDir = fdopendir(fdDir);
    if (!pDir) {
        close(fdDir);
        return false;
    }
    bool fOk = true;
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        struct dirent* pEnt = readdir(pDir);
        if (!pEnt) {
            if (errno != 0)
                fOk = false;
            break;
        }
        if (IsDotEntry(pEnt->d_name))
            continue;
        if (!fnEntry(dirfd(pDir), pEnt->d_name)) {
            fOk = false;
            if (fStopAtFailure)
                break;
        }
    }
    closedir(pDir);
    return fOk;
}

// The folder pszName of fdDir opened without following a link; -1 when it is none.
int SubFolderOpen(int fdDir, const char* pszName)
{
    // O_NOFOLLOW makes the open fail if the name has become a link since it was examined, so the
    // removal stays within the tree.
    return openat(fdDir, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes the files, links and folders of the open folder fdDir (taken over
// and closed) at any depth, never following a link; stops at the first entry
// that fails, another kind of entry among them.
bool TreeRemoveFilesAt(int fdDir, const char* pszPath)
{
    return FolderEntriesEach(fdDir, true, [pszPath](int fd, const char* pszName) {
        const std::string sub = std::string(pszPath) + "/" + pszName;
        struct stat st;
        if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            const int fdSub = SubFolderOpen(fd, pszName);
            // The contents go first, as AT_REMOVEDIR takes empty folders only. TreeRemoveFilesAt
            // closes fdSub whatever it returns.
            return fdSub >= 0 && TreeRemoveFilesAt(fdSub, sub.c_str()) && unlinkat(fd, pszName, AT_REMOVEDIR) == 0;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            return unlinkat(fd, pszName, 0) == 0;
        g_trc.OutTV2(2, "BOOL MscTreeRemove(PCSTR)", "Internal", "Unsupported file type", "path='%s', mode=0%o",
                     sub.c_str(), static_cast<unsigned>(st.st_mode));
        return false;
    });
}

// Removes the entries of every kind (FIFOs, sockets, devices too) of the open
// folder fdDir (taken over and closed), each as far as it can be, never
// following a link; folders more than nDepthLeft levels down stay.
bool TreeRemoveAllAt(int fdDir, int nDepthLeft)
{
    return FolderEntriesEach(fdDir, false, [nDepthLeft](int fd, const char* pszName) {
        struct stat st;
        if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (!S_ISDIR(st.st_mode))
            return unlinkat(fd, pszName, 0) == 0;
        // Bounds the recursion and with it the descriptors held open, one for each level. With 0
        // left, the files of this folder still go, while its subfolders stay and count as
        // failures.
        if (nDepthLeft == 0)
            return false;
        const int fdSub = SubFolderOpen(fd, pszName);
        return fdSub >= 0 && TreeRemoveAllAt(fdSub, nDepthLeft - 1) && unlinkat(fd, pszName, AT_REMOVEDIR) == 0;
    });
}

}  // namespace

// Accepts a single name to be put behind a folder. A leading '-' is refused, since a command could
// read it as an option, and so is ".." at any place, which makes "a..b" fail too.
bool MscFileNameUsable(const char* pszName)
{
    return pszName != nullptr && pszName[0] != 0 && pszName[0] != '-' && strchr(pszName, '/') == nullptr &&
           strchr(pszName, '\\') == nullptr && strstr(pszName, "..") == nullptr;
}

// lstat looks at the entry itself, so a link counts even when its target is missing. Folders,
// sockets and devices don't count.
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
    // Creating a file and deleting it again is the real test: it also notices a read-only file
    // system, which permission bits wouldn't show. mkstemp writes the chosen name into tmpl, which
    // unlink then needs.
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

// 0 stands for an empty file as well as for a missing or unsupported one. A link is not followed:
// its size is the length of its target text.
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

// Measures by seeking to the end, then goes back to the old position so that the caller can read
// on from there. A stream that can't seek gives 0.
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

// time receives st_ctime, the last change of contents or metadata, not the creation time. When 0
// is returned, both outputs keep their values.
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
    // readlink adds no terminator, hence the reserved byte. A longer target is cut without notice:
    // nSize 5 keeps 4 characters.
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

// Looks at the real group, while MscIsRootGroup uses the effective one; the two can differ in a
// set-group-ID program.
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
    // Without pszExt the name keeps its extension. The wildcard functions depend on this for
    // patterns like "*.ini".
    int nNameEnd = (pszExt && nExt >= 0) ? nExt : nLen;
    if (pszFolder) {
        // The folder part keeps its slash, so "/opt/a.ini" splits into "/opt/", "a" and ".ini".
        // The caller provides buffers with room for each part and its terminator.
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
    // Null adds nothing, while an empty extension still adds the dot: "a" with "" becomes "a.".
    if (pszExt) {
        if (pszExt[0] != '.')
            cs += '.';
        cs += pszExt;
    }
    csDst = cs.GetLength() > static_cast<int>(kPathMakeSize - 1) ? cs.Left(kPathMakeSize - 1) : cs;
}

// Unlike in MscPathSplit, the folder comes from dirname, without a trailing slash and as "." when
// the path has none: "/opt/a.ini" gives "/opt". Input beyond 259 characters is cut.
void MscSplitPath(const char* pszPath, CString* pcsDrive, CString* pcsDir, CString* pcsFname, CString* pcsExt)
{
    char szBuf[kSplitPathSize];
    StrSaveCopy(szBuf, pszPath ? pszPath : "", sizeof(szBuf));
    if (pcsDrive)
        pcsDrive->Empty();
    // Name and extension are copied out first because dirname may write into szBuf.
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
        MscTrailingSlashesStrip(csPath);
    }
    // Stripping after each part leaves a single slash to set at the next joint and removes the one
    // an empty part would leave: "/opt/", "a" and "ini" give "/opt/a.ini". With a null pszDrive
    // the parts follow whatever csPath already holds.
    for (const char* pszPart : {pszDir, pszFname}) {
        if (!pszPart)
            continue;
        if (!csPath.IsEmpty() && csPath[csPath.GetLength() - 1] != '/' && pszPart[0] != '/')
            csPath += '/';
        csPath += pszPart;
        MscTrailingSlashesStrip(csPath);
    }
    if (pszExt) {
        if (!csPath.IsEmpty() && pszExt[0] != '.')
            csPath += '.';
        csPath += pszExt;
    }
}

// A variable name runs to the next slash or the end, so "$A-$B/x" asks for one variable named
// "A-$B". Unset variables leave nothing behind. The caller must size pszDst for the expanded text.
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

// The result is true in any case; a path that can't be resolved shows as an empty csPath.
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
        // Works on the text alone and resolves one leading "../": with base "/a/b", "../c" becomes
        // "/a/c", but "../../c" becomes "/a/../c".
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
    // Set first, so that a failed search hands back the name as given.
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
        // The name serves as a pattern, so wildcard characters in it keep their meaning. The first
        // fit in directory order wins, even if an exact one follows.
        if (MscRegularMatch(pszName, pEnt->d_name, TRUE) == 1) {
            csResult = pEnt->d_name;
            fFound = true;
            break;
        }
    }
    closedir(pDir);
    return fFound;
}

// The rules backtrack: a '*' (not the last character) tries the rest of the
// pattern at each later text position and passes on the first nonzero answer,
// 2 when the text runs out. Every answer of a '*' is nonzero, so each '*' in
// effect takes the first position where the elements up to the next '*'
// match; this finds the same answer without backtracking, in at most pattern
// length times text length steps.
int MscRegularMatch(const char* pszPattern, const char* pszText, BOOL fIgnoreCase)
{
    if (!pszPattern || !pszText)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszPattern);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(pszText);
    const bool fIc = fIgnoreCase != 0;
    const size_t n = strlen(pszText);

    // The elements before the first '*' are bound to the start of the text. The result is 1 for a
    // match, 0 for a failure before a '*' takes effect and 2 for one after it, so callers must
    // compare with 1 and not test for nonzero.
    Segment s = SegmentScan(p);
    if (s.nLen > n || !SegmentMatches(p, t, s.nLen, fIc))
        return 0;
    size_t j = s.nLen;
    switch (s.eEnd) {
    case SEG_END:
        return j == n ? 1 : 0;
    case SEG_REST:
    case SEG_STAR_LAST:
        return 1;
    case SEG_BADCLASS:
        return 0;
    case SEG_STAR:
        break;
    }
    for (p = s.pNext;; p = s.pNext) {
        s = SegmentScan(p);
        if (s.eEnd == SEG_BADCLASS)
            return 2;
        if (s.eEnd == SEG_END) {
            // Only the elements ending with the text can answer 1 (nLen >= 1 here).
            size_t k = n - s.nLen;
            // The length test comes before k is used, since n - nLen wraps when the text is too
            // short. For "*.ini" on "a.ini", k = 5 - 4 = 1, ".ini" matches there and the result is
            // 1.
            return n >= s.nLen && k >= j && SegmentMatches(p, t + k, s.nLen, fIc) ? 1 : 2;
        }
        size_t k = j;
        // Taking the earliest position leaves the most text for the elements after the next '*'.
        while (k < n && k + s.nLen <= n && !SegmentMatches(p, t + k, s.nLen, fIc))
            ++k;
        // Even an empty run of elements needs a character left here: "a**" on "a" gives 2,
        // although "a*" gives 1.
        if (k >= n || k + s.nLen > n)
            return 2;
        if (s.eEnd != SEG_STAR)
            return 1;
        j = k + s.nLen;
    }
}

// Adds bare names, without the folder and in directory order, to whatever arList already holds.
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
            // Types are compared as whole values, not as bit masks, so uiInclude names one type. A
            // link has a type of its own here and doesn't pass as a regular file.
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

// The pattern needs a folder part, as an empty folder name can't be opened. Removal ends at the
// first failure, with earlier entries already gone; no match at all counts as success.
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
    // The source is opened first, so a missing one doesn't truncate an existing destination.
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
    // Buffered data may be written only here, so a full disk can show up at this point. After a
    // failure the partial copy stays.
    if (fclose(fpDst) != 0)
        fOk = false;
    return fOk ? TRUE : FALSE;
}

// A link given as pszPath is refused rather than followed. After FALSE, part of the tree may
// already be gone.
BOOL MscTreeRemove(const char* pszPath)
{
    int fd = pszPath ? open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        int nErr = errno;
        g_trc.OutTV2(2, "BOOL MscTreeRemove(PCSTR)", "Internal", "opendir failed", "path='%s', errno=%d '%s'",
                     pszPath ? pszPath : "", nErr, strerror(nErr));
        return FALSE;
    }
    if (!TreeRemoveFilesAt(fd, pszPath))
        return FALSE;
    return rmdir(pszPath) == 0 ? TRUE : FALSE;
}

// fdDir must be the open folder pszName of fdParent, and it is closed here. The first result can
// be ignored, since anything left behind makes unlinkat fail.
bool MscTreeRemoveAt(int fdParent, const char* pszName, int fdDir, int nDepthMax)
{
    TreeRemoveAllAt(fdDir, nDepthMax);
    return unlinkat(fdParent, pszName, AT_REMOVEDIR) == 0;
}

// csName goes in as a prefix and comes out as a path: folder "/tmp" and "ab" give "/tmp/ab000000"
// or the next free number. O_EXCL tests and creates in one step, and the empty file stays to hold
// the name for the caller.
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
        // Only a taken name is worth another number; a missing folder or lacking permission would
        // fail again.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Environment settings come before the fixed folders, and a candidate is passed over unless a file
// can really be created there.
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

// Lays strings one after another and returns the position for the next: "AB" at 0 fills 3 bytes
// and returns 3. The 64-bit sum keeps a large ulPos from wrapping and passing the test.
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
    // Cuts the string to fit: "ABCD" at 8 of 10 stores 'A' and a terminator and returns 10. A
    // further call at 10 writes nothing and returns 9.
    uint32_t nCopy = ulMaxSize - ulPos - 1;
    memcpy(pBuf + ulPos, pszStr, nCopy);
    pBuf[ulMaxSize - 1] = '\0';
    return ulMaxSize;
}

uint32_t MscHexAscToInt(const char* pszText)
{
    uint32_t v = 0;
    // Stops at the first other character, so "1Fh" gives 0x1F but "0x1F" gives 0. Beyond eight
    // digits the leading ones are shifted out.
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

// nSize includes the terminator: 4 turns "abcdef" into "abc". A null source gives an empty string,
// and with nSize 0 or less nothing is written.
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
            // Blanks fill up a short last line so that its text column lines up with the others.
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
    // An address right at the region's end passes, so an empty range there counts as inside.
    if (a < r || a - r > uRegionSize)
        return false;
    // Subtracting avoids the overflow that adding n to the address could cause: at offset 12 of
    // 16, n = 4 fits and 5 doesn't.
    return n <= uRegionSize - (a - r);
}

BOOL MscIsWithinRegion(unsigned char* p, unsigned n, unsigned char* pRegion, unsigned uRegionSize)
{
    return IsWithinRegion(p, n, pRegion, uRegionSize) ? TRUE : FALSE;
}

bool MscFileReplace(const char* pszPath, std::initializer_list<MscFilePart> parts)
{
    if (!pszPath || !*pszPath)
        return false;
    char szReal[PATH_MAX];
    // Resolving links first keeps a link in place and replaces the file it names. For a file that
    // doesn't exist yet realpath fails, and the path is used as given.
    std::string target = realpath(pszPath, szReal) ? szReal : pszPath;
    struct stat st;
    bool fExists = stat(target.c_str(), &st) == 0;
    if (fExists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or folder is never swapped for a plain file.
        g_trc.OutTV2(1, "bool MscFileReplace(const char*, ...)", "Internal", "Not a regular file", "name='%s'",
                     target.c_str());
        return false;
    }
    // The temporary file sits in the target's folder because rename can't cross file systems.
    std::string tmp = target + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        g_trc.OutTV2(1, "bool MscFileReplace(const char*, ...)", "Internal", "Could not create a temporary file",
                     "name='%s', errno=%d", tmp.c_str(), errno);
        return false;
    }
    bool fOk;
    if (fExists) {
        // Only root may give the file away; the contents matter more than the owner.
        int nRc = fchown(fd, st.st_uid, st.st_gid);
        (void)nRc;
        // The mode is set after the owner, since a change of owner may clear the set-ID bits.
        fOk = fchmod(fd, st.st_mode & 07777) == 0;
    } else {
        // umask can be read only by setting it, so it is 0 for a moment in the whole process.
        // mkstemp created the file as 0600; with a umask of 022 it becomes 0644.
        mode_t mask = umask(0);
        umask(mask);
        fOk = fchmod(fd, 0666 & ~mask) == 0;
    }
    for (const MscFilePart& part : parts) {
        const char* p = static_cast<const char*>(part.pData);
        size_t nLeft = part.pData ? part.nSize : 0;
        while (fOk && nLeft > 0) {
            // write may take fewer bytes than asked, so the loop moves on by n; an interrupted
            // call is repeated.
            ssize_t n = write(fd, p, nLeft);
            if (n < 0 && errno == EINTR)
                continue;
            fOk = n > 0;
            if (fOk) {
                p += n;
                nLeft -= static_cast<size_t>(n);
            }
        }
    }
    // The contents are synced before the rename, so that a crash doesn't leave the name on
    // unwritten data. fsync and close stand in front of fOk so that they also run after an earlier
    // failure.
    fOk = fsync(fd) == 0 && fOk;
    fOk = close(fd) == 0 && fOk;
    if (fOk)
        fOk = rename(tmp.c_str(), target.c_str()) == 0;
    if (!fOk) {
        g_trc.OutTV2(1, "bool MscFileReplace(const char*, ...)", "Internal", "Could not replace the file",
                     "name='%s', errno=%d", target.c_str(), errno);
        unlink(tmp.c_str());
    }
    return fOk;
}

void MscTrailingSlashesStrip(CString& cs)
{
    // The first character stays, so "/" and "///" both end as "/".
    int n = cs.GetLength();
    while (n > 1 && cs[n - 1] == '/')
        --n;
    if (n != cs.GetLength())
        cs = cs.Left(n);
}

namespace {

bool PathSync(const char* pszPath, int nFlags)
{
    if (pszPath == nullptr)
        return false;
    const int fd = open(pszPath, nFlags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool fOk = fsync(fd) == 0;
    // close may change errno, so the value left by fsync is put back for the caller.
    const int nErr = errno;
    close(fd);
    errno = nErr;
    return fOk;
}

}  // namespace

bool MscFileSync(const char* pszPath) { return PathSync(pszPath, O_RDONLY); }

// Makes a rename or a new entry in the folder durable, which syncing the file alone doesn't
// ensure.
bool MscFolderSync(const char* pszFolder) { return PathSync(pszFolder, O_RDONLY | O_DIRECTORY); }

int MscStaleFoldersRemove(const char* pszFolder, const char* pszPrefix, int nChars, const char* pszKeep)
{
    if (pszFolder == nullptr || pszPrefix == nullptr)
        return 0;
    DIR* pDir = opendir(pszFolder);
    if (pDir == nullptr)
        return 0;
    const size_t nPrefix = strlen(pszPrefix);
    // Paths are gathered first and removed after closedir, so the folder isn't changed while it is
    // being read.
    std::vector<std::string> stale;
    while (struct dirent* pEntry = readdir(pDir)) {
        const char* pszName = pEntry->d_name;
        // With prefix "job." and nChars 6, "job.a1B2c3" qualifies, while "job.a1B2" fails on
        // length and "job.a1-2c3" on the character test below.
        if (strncmp(pszName, pszPrefix, nPrefix) != 0 || strlen(pszName) != nPrefix + static_cast<size_t>(nChars))
            continue;
        bool fOurs = true;
        for (const char* p = pszName + nPrefix; *p; ++p)
            fOurs = fOurs && isalnum(static_cast<unsigned char>(*p));
        if (!fOurs || (pszKeep != nullptr && strcmp(pszName, pszKeep) == 0))
            continue;
        const std::string sPath = std::string(pszFolder) + "/" + pszName;
        struct stat st;
        // Only real folders owned by the effective user qualify; a link to a folder fails S_ISDIR
        // because lstat doesn't follow it.
        if (lstat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            stale.push_back(sPath);
    }
    closedir(pDir);
    int nRemoved = 0;
    for (const std::string& sPath : stale) {
        // A folder that can't be removed is passed over and not counted.
        if (MscTreeRemove(sPath.c_str())) {
            ++nRemoved;
            g_trc.OutTV2(3, "int MscStaleFoldersRemove(const char*, const char*, int, const char*)", "Internal",
                         "stale folder removed", "path='%s'", sPath.c_str());
        }
    }
    return nRemoved;
}
