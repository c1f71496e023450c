/*
 * Lists, extracts, adds and removes members of a zip archive by running unzip and zip as child
 * processes and reading their output. List runs the listing and LineParse turns each line into a
 * CEntry; EntryGet narrows this to one exact name, and the member operations build on it. The
 * success of an operation is judged by its result, not by an exit status: a new listing after
 * adding or removing, size and CRC after extracting. The only state is the archive's path, so each
 * call lists the archive anew. Names are checked with MemberNameIsSafe before they reach EntryGet
 * or a command line.
 */
#include "CBupArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "CChild.h"
#include "MscCrc.h"
#include "CZoltTrace.h"

namespace {

const char* BoolStr(bool f)
{
    return f ? "TRUE" : "FALSE";
}

// unzip matches member arguments as wildcard patterns; this makes one match
// only the member of exactly that name.
CString PatternEscape(const char* pszName)
{
    // The pointer must not be null. For example, "a[1]*.bin" becomes "a\[1]\*.bin"; a closing
    // bracket needs no escape once the opening one has lost its meaning.
    std::string s;
    for (const char* p = pszName; *p; ++p) {
        if (*p == '\\' || *p == '*' || *p == '?' || *p == '[')
            s += '\\';
        s += *p;
    }
    return CString(s.c_str());
}

// One whole output line without its line end, however long; false at the end.
bool LineRead(CPipeChild& child, CString& csLine)
{
    // A line longer than the buffer arrives in several pieces, which are joined until one ends in
    // a line feed. An empty line still returns true with an empty text; false means that nothing
    // at all was read, so callers can loop on the result.
    std::string line;
    char buf[256];
    bool fAny = false;
    while (child.LineGet(buf, sizeof(buf))) {
        fAny = true;
        size_t n = strlen(buf);
        if (n && buf[n - 1] == '\n') {
            line.append(buf, n - 1);
            break;
        }
        line.append(buf, n);
    }
    if (!fAny)
        return false;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    csLine = line.c_str();
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of digits; the number of digits (0 when none or too many).
int DigitsRead(const char*& p, uint64_t& value)
{
    // Nineteen digits are the limit because the largest such number, 9999999999999999999, still
    // fits in 64 bits, while twenty digits might not. On a return of 0, p may already have moved
    // and value may hold a partial number, so the caller must not use them.
    int n = 0;
    value = 0;
    while (IsDigit(*p)) {
        if (++n > 19)
            return 0;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    return n;
}

// Start value and final inversion are the same as in Crc32File, so both results can be compared
// with the CRC that unzip lists.
uint32_t Crc32Bytes(const uint8_t* p, size_t n) { return MscCrc32Update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu; }

// Reads in blocks of 64 KiB, so the file's size does not matter for memory. After a read error crc
// is still written, but covers just the part read; only the return value tells the two apart.
bool Crc32File(const std::string& path, uint32_t& crc)
{
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    uint32_t c = 0xFFFFFFFFu;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        c = MscCrc32Update(c, buf, n);
    bool ok = !ferror(fp);
    fclose(fp);
    crc = c ^ 0xFFFFFFFFu;
    return ok;
}

// Looks at the entry itself and not at what a link points to, which the checks in FileGet depend
// on.
bool LstatGet(const std::string& path, struct stat& st)
{
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The test for ".." is on the text, not on path parts, so a harmless name such as "a..b" is
// refused as well. Null and empty names fail too, which lets callers use the name without a
// further null check and take its last character.
bool CBupArchive::MemberNameIsSafe(const char* pszMember)
{
    return pszMember && pszMember[0] && pszMember[0] != '-' && pszMember[0] != '/' && pszMember[0] != '\\' &&
           !strstr(pszMember, "..");
}

CString CBupArchive::ArchiveArg() const
{
    // A leading '-' would make the path an option.
    if (!m_csArchive.IsEmpty() && m_csArchive[0] == '-')
        return CString("./") + m_csArchive;
    return m_csArchive;
}

// True only says that the program was started. Its output is read to the end and dropped, and its
// exit status is not passed on, so the caller has to check the outcome itself.
bool CBupArchive::Run(const std::vector<CString>& args) const
{
    CPipeChild child;
    child.DiscardErrorsSet(true);
    if (!child.Load(args, "r"))
        return false;
    CString csLine;
    while (LineRead(child, csLine)) {
    }
    child.Unload();
    return true;
}

// Fails only when the line does not start with a size; a missing date or name still gives an
// entry. For example, "1234  2024-05-06 12:34   a b.txt" gives size 1234, the time and the name "a
// b.txt". The entry is reset first, so nothing of an earlier line remains in it.
bool CBupArchive::LineParse(const CString& csLine, bool fVerbose, CEntry& entry, bool& fDate)
{
    fDate = false;
    entry.csName.Empty();
    entry.ullSize = 0;
    entry.time = CTime();
    entry.ulCrc = 0;
    entry.fCrc = false;
    const char* p = csLine;
    while (*p == ' ')
        ++p;
    if (!DigitsRead(p, entry.ullSize) || *p != ' ')
        return false;
    while (*p == ' ')
        ++p;
    if (fVerbose) {
        // Method, compressed size and ratio stand between size and date.
        for (int i = 0; i < 3; ++i) {
            while (*p && *p != ' ')
                ++p;
            while (*p == ' ')
                ++p;
        }
    }
    // Kept for the fallback at the end, since p moves on while the date is tried.
    const char* pszFields = p;

    // The date is YYYY-MM-DD here; older unzip builds print MM-DD-YY.
    uint64_t a = 0, b = 0, c = 0, h = 0, m = 0;
    // From here ok carries the result along: after the first field that does not fit, the later
    // steps are skipped and the fallback takes over.
    int na = DigitsRead(p, a);
    bool ok = na && *p == '-';
    int nc = 0;
    if (ok) {
        ++p;
        ok = DigitsRead(p, b) && *p == '-';
    }
    if (ok) {
        ++p;
        nc = DigitsRead(p, c);
        ok = nc && *p == ' ';
    }
    while (ok && *p == ' ')
        ++p;
    if (ok)
        ok = DigitsRead(p, h) && *p == ':';
    if (ok) {
        ++p;
        ok = DigitsRead(p, m) && (*p == ' ' || *p == '\0');
    }
    if (ok && fVerbose) {
        while (*p == ' ')
            ++p;
        uint32_t crc = 0;
        int n = 0;
        // Setting bit 0x20 turns 'A' to 'F' into lower case, so 'B' gives 'b' - 'a' + 10 = 11.
        // Exactly eight digits followed by a blank or the line's end are accepted; otherwise fCrc
        // stays false and the name comes from the fallback.
        for (; n < 8 && isxdigit(static_cast<unsigned char>(p[n])); ++n)
            crc = crc << 4 | static_cast<uint32_t>(isdigit(static_cast<unsigned char>(p[n])) ? p[n] - '0'
                                                                                           : (p[n] | 0x20) - 'a' + 10);
        ok = n == 8 && (p[8] == ' ' || p[8] == '\0');
        if (ok) {
            p += 8;
            entry.ulCrc = crc;
            entry.fCrc = true;
        }
    }
    if (ok) {
        // The name follows the last field after a fixed gap.
        for (int i = 0; i < (fVerbose ? 2 : 3) && *p == ' '; ++i)
            ++p;
        entry.csName = p;
        uint64_t year, month, day;
        // Four digits in front mean year, month, day; otherwise the order is month, day, year.
        if (na == 4) {
            year = a;
            month = b;
            day = c;
        } else {
            month = a;
            day = b;
            // Two-digit years turn at 71: 70 becomes 2070, 71 becomes 1971 and 24 becomes 2024.
            // Longer years are taken as they are.
            year = nc <= 2 ? (c < 71 ? 2000 + c : 1900 + c) : c;
        }
        // A date outside these ranges does not reject the line: name and size are kept, the time
        // stays at its default and fDate stays false.
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1970 && year <= 9999 && h < 24 &&
            m < 60) {
            entry.time = CTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                               static_cast<int>(h), static_cast<int>(m), 0);
            fDate = entry.time.GetTime() != static_cast<time_t>(-1);
            if (!fDate)
                entry.time = CTime();
        }
        return true;
    }
    // Without a readable date and time the name can only be the last word.
    CString csRest = pszFields;
    csRest.TrimRight();
    int nBlank = csRest.ReverseFind(' ');
    if (nBlank > 0) {
        entry.csName = csRest.Mid(nBlank + 1);
        entry.csName.Trim();
    }
    return true;
}

// The pattern goes to unzip as it is, so a caller that means one exact name must escape it first.
// The result is true once the dashed line under the column titles was seen, even if no entry
// followed; entries is emptied in any case.
bool CBupArchive::List(const char* pszPattern, bool fIgnoreCase, bool fVerbose,
                       std::vector<CEntry>& entries) const
{
    static const char kSig[] = "bool CBupArchive::List(const char*, bool, bool, std::vector<CEntry>&)";
    entries.clear();
    if (m_csArchive.IsEmpty())
        return false;
    std::vector<CString> args = {"unzip", fVerbose ? "-v" : "-l"};
    if (fIgnoreCase)
        args.push_back("-C");
    args.push_back(ArchiveArg());
    if (pszPattern)
        args.push_back(pszPattern);
    CPipeChild child;
    child.DiscardErrorsSet(true);
    if (!child.Load(args, "r"))
        return false;
    CString csLine;
    bool fHeader = false;
    while (LineRead(child, csLine)) {
        if (!fHeader) {
            // Everything up to and including the first dashed line is heading, such as the
            // archive's name and the column titles, and must not reach LineParse.
            fHeader = csLine.Left(3) == "---";
            continue;
        }
        // Entry lines begin with the right-aligned size; the dashed trailer
        // line ends the entries.
        if (csLine.Left(1) == "-")
            break;
        CEntry entry;
        bool fDate = false;
        if (!LineParse(csLine, fVerbose, entry, fDate)) {
            g_trc.OutTV2(2, kSig, "Internal", "unreadable listing line", "line='%s'", (const char*)csLine);
            continue;
        }
        g_trc.OutTV2(4, kSig, "Internal", "FileName is:", "'%s', size=%llu, date=%s",
                     (const char*)entry.csName, static_cast<unsigned long long>(entry.ullSize), BoolStr(fDate));
        entries.push_back(entry);
    }
    // The totals after the trailer are read off as well, so that unzip can finish writing before
    // Unload.
    while (LineRead(child, csLine)) {
    }
    child.Unload();
    return fHeader;
}

// The name must not be null; callers check it with MemberNameIsSafe first. If the archive holds
// the name twice, the first listed entry wins. On false the caller's entry is unchanged. The CRC
// is filled in only with fVerbose.
bool CBupArchive::EntryGet(const char* pszMember, CEntry& entry, bool fVerbose) const
{
    std::vector<CEntry> entries;
    if (!List(PatternEscape(pszMember), false, fVerbose, entries))
        return false;
    for (const CEntry& e : entries) {
        if (e.csName == pszMember) {
            entry = e;
            return true;
        }
    }
    return false;
}

BOOL CBupArchive::FileFind(const char* pszFileSpec, std::vector<CString>& names, BOOL fIgnoreCase) const
{
    static const char kSig[] = "BOOL CBupArchive::FileFind(const char*, std::vector<CString>&, BOOL)";
    names.clear();
    g_trc.OutTV2(3, kSig, "Enter", "", "pcsFileSpec='%s', fIgnoreCase=%s", pszFileSpec ? pszFileSpec : "",
                 BoolStr(fIgnoreCase));
    // unzip would take a pattern with a leading '-' as an option.
    if (pszFileSpec && pszFileSpec[0] == '-') {
        g_trc.OutTV2(1, kSig, "Internal", "pattern refused", "pcsFileSpec='%s'", pszFileSpec);
        return FALSE;
    }
    const char* pszPattern = pszFileSpec;
    // These forms are passed as no pattern at all. Handed to unzip, "*.*" would match only names
    // containing a dot and miss a member such as "README".
    if (!pszPattern || !pszPattern[0] || strcmp(pszPattern, "*") == 0 || strcmp(pszPattern, "*.*") == 0)
        pszPattern = nullptr;
    g_trc.OutTV2(4, kSig, "Internal", "Searching in:", "%s %d", (const char*)m_csArchive, fIgnoreCase ? 1 : 0);
    std::vector<CEntry> entries;
    // The result can be ignored: when listing fails, entries is empty, and the caller gets FALSE
    // just as for a pattern without a match.
    List(pszPattern, fIgnoreCase, false, entries);
    for (const CEntry& e : entries)
        if (!e.csName.IsEmpty())
            names.push_back(e.csName);
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, count=%zu", BoolStr(!names.empty()), names.size());
    return names.empty() ? FALSE : TRUE;
}

// On FALSE neither output is changed. A member whose date could not be read still gives TRUE, with
// time at its default value.
BOOL CBupArchive::FileInfoGet(const char* pszMember, uint32_t& ulSize, CTime& time) const
{
    static const char kSig[] = "BOOL CBupArchive::FileInfoGet(const char*, uint32_t&, CTime&)";
    if (!MemberNameIsSafe(pszMember)) {
        g_trc.OutTV2(1, kSig, "Internal", "member name refused", "name='%s'", pszMember ? pszMember : "");
        return FALSE;
    }
    CEntry entry;
    if (!EntryGet(pszMember, entry)) {
        g_trc.OutTV2(2, kSig, "Internal", "did not get file info of", "'%s'", pszMember);
        return FALSE;
    }
    // The size is handed out in 32 bits, so a larger one is refused rather than cut off.
    if (entry.ullSize > 0xFFFFFFFFULL) {
        g_trc.OutTV2(1, kSig, "Internal", "could not get data from", "'%s', size=%llu", pszMember,
                     static_cast<unsigned long long>(entry.ullSize));
        return FALSE;
    }
    ulSize = static_cast<uint32_t>(entry.ullSize);
    time = entry.time;
    return TRUE;
}

// Works in a fixed order: find the member and its expected size and CRC, check the path in the
// target folder, remove an old file, extract, then compare. A name ending in '/' stands for a
// folder, for which only its existence is checked afterwards.
BOOL CBupArchive::FileGet(const char* pszMember, const char* pszFolder) const
{
    static const char kSig[] = "BOOL CBupArchive::FileGet(const char*, const char*)";
    if (!MemberNameIsSafe(pszMember) || !pszFolder || !pszFolder[0]) {
        g_trc.OutTV2(1, kSig, "Internal", "member name or folder refused", "name='%s', folder='%s'",
                     pszMember ? pszMember : "", pszFolder ? pszFolder : "");
        return FALSE;
    }
    CEntry entry;
    if (!EntryGet(pszMember, entry, true)) {
        g_trc.OutTV2(1, kSig, "Internal", "member not in the archive", "name='%s', archive='%s'", pszMember,
                     (const char*)m_csArchive);
        return FALSE;
    }
    std::string folder(pszFolder);
    std::string member(pszMember);
    bool fDir = member.back() == '/';
    // Every folder on the way must be a real folder, so that nothing is
    // written through a link.
    struct stat st;
    // For "a/b/c.txt" this looks at "a" and then "a/b". A trailing slash is not followed, so for
    // "a/b/" only "a" is checked here. Parts that do not exist yet are no obstacle.
    for (size_t pos = member.find('/'); pos != std::string::npos && pos + 1 < member.size();
         pos = member.find('/', pos + 1)) {
        if (LstatGet(folder + "/" + member.substr(0, pos), st) && !S_ISDIR(st.st_mode)) {
            g_trc.OutTV2(1, kSig, "Internal", "not a folder on the member's path", "name='%s', folder='%s'",
                         pszMember, pszFolder);
            return FALSE;
        }
    }
    std::string target = folder + "/" + member;
    if (!fDir && LstatGet(target, st)) {
        // Removed first: the result check below must not see an old copy, and
        // a planted link must not be followed.
        if (S_ISDIR(st.st_mode) || unlink(target.c_str()) != 0) {
            g_trc.OutTV2(1, kSig, "Internal", "cannot replace", "path='%s', errno=%d", target.c_str(), errno);
            return FALSE;
        }
    }
    // With -o unzip overwrites without asking; a question would have nobody to answer it.
    if (!Run({"unzip", "-qq", "-o", ArchiveArg(), PatternEscape(pszMember), "-d", pszFolder})) {
        g_trc.OutTV2(1, kSig, "Internal", "cannot run unzip", "name='%s'", pszMember);
        return FALSE;
    }
    bool ok;
    if (fDir) {
        ok = LstatGet(target, st) && S_ISDIR(st.st_mode);
    } else {
        // unzip keeps a member whose data fail their check: the CRC tells.
        uint32_t crc = 0;
        // The cheap tests come first, and the file is read for its CRC only when type and size
        // fit. If the listing gave no CRC, the size alone decides.
        ok = LstatGet(target, st) && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == entry.ullSize &&
             (!entry.fCrc || (Crc32File(target, crc) && crc == entry.ulCrc));
        // Neither a link nor damaged data stays behind.
        if (!ok && LstatGet(target, st) && !S_ISDIR(st.st_mode))
            unlink(target.c_str());
    }
    if (!ok)
        g_trc.OutTV2(1, kSig, "Internal", "extraction failed", "name='%s', archive='%s', folder='%s'", pszMember,
                     (const char*)m_csArchive, pszFolder);
    return ok ? TRUE : FALSE;
}

// A failure does not stop the loop: the remaining members are still extracted, and those already
// written stay. An empty list gives TRUE.
BOOL CBupArchive::FileGet(const std::vector<CString>& members, const char* pszFolder) const
{
    bool ok = true;
    for (const CString& csMember : members)
        if (!FileGet(csMember, pszFolder))
            ok = false;
    return ok ? TRUE : FALSE;
}

// ulSize keeps the caller's value when the call fails before reading. Once unzip has run it holds
// the number of bytes read, and the buffer may have been written to, even if the result is FALSE.
BOOL CBupArchive::FileGet(const char* pszMember, uint8_t* pBuffer, uint32_t& ulSize) const
{
    static const char kSig[] = "BOOL CBupArchive::FileGet(const char*, uint8_t*, uint32_t&)";
    uint32_t ulMaxSize = ulSize;
    CEntry entry;
    if (!pBuffer || !MemberNameIsSafe(pszMember) || !EntryGet(pszMember, entry, true) ||
        entry.ullSize > 0xFFFFFFFFULL) {
        g_trc.OutTV2(1, kSig, "Internal", "FileInfoGet failed", "name='%s'", pszMember ? pszMember : "");
        return FALSE;
    }
    if (entry.ullSize > ulMaxSize) {
        g_trc.OutTV2(1, kSig, "Internal", "ulSize > ulMaxSize", "ulSize=%llu, ulMaxSize=%u",
                     static_cast<unsigned long long>(entry.ullSize), ulMaxSize);
        return FALSE;
    }
    CPipeChild child;
    child.DiscardErrorsSet(true);
    // With -p unzip writes the member's bytes to its standard output and no file is created.
    if (!child.Load({"unzip", "-qq", "-p", ArchiveArg(), PatternEscape(pszMember)}, "r")) {
        g_trc.OutTV2(1, kSig, "Internal", "cannot run unzip", "name='%s'", pszMember);
        return FALSE;
    }
    ulSize = child.OutputGet(pBuffer, ulMaxSize);
    child.Unload();
    // With a buffer of 100 bytes and a listed size of 40, exactly 40 bytes must have arrived, and
    // their CRC must match if one was listed.
    if (ulSize != entry.ullSize || (entry.fCrc && Crc32Bytes(pBuffer, ulSize) != entry.ulCrc)) {
        g_trc.OutTV2(1, kSig, "Internal", "member not read whole", "name='%s', read=%u, size=%llu", pszMember,
                     ulSize, static_cast<unsigned long long>(entry.ullSize));
        return FALSE;
    }
    return TRUE;
}

BOOL CBupArchive::FileAdd(const char* pszPath) const
{
    static const char kSig[] = "BOOL CBupArchive::FileAdd(const char*)";
    // The base name is what zip will store, so it is the part that gets checked: "dir/-x" is
    // refused because of "-x". A path ending in '/' leaves an empty name and is refused too, as is
    // a null path, before stat can see it.
    const char* pszBase = pszPath ? strrchr(pszPath, '/') : nullptr;
    pszBase = pszBase ? pszBase + 1 : pszPath;
    struct stat st;
    if (!MemberNameIsSafe(pszBase) || m_csArchive.IsEmpty()) {
        g_trc.OutTV2(1, kSig, "Internal", "file name refused", "path='%s'", pszPath ? pszPath : "");
        return FALSE;
    }
    // stat follows links, so the size compared later is that of the file a link leads to.
    if (stat(pszPath, &st) != 0 || !S_ISREG(st.st_mode)) {
        g_trc.OutTV2(1, kSig, "Internal", "not a regular file", "path='%s'", pszPath);
        return FALSE;
    }
    // With -j only the file name is stored, so "./" in front keeps a leading '-' from reading as an option.
    CString csPathArg = pszPath[0] == '-' ? CString("./") + pszPath : CString(pszPath);
    CEntry entry;
    // With -nw zip takes wildcard characters in names literally. The new listing must show the
    // stored name with the file's size, since Run does not report whether zip succeeded.
    bool ok = Run({"zip", "-q", "-j", "-nw", ArchiveArg(), csPathArg}) && EntryGet(pszBase, entry) &&
              entry.ullSize == static_cast<uint64_t>(st.st_size);
    if (!ok)
        g_trc.OutTV2(1, kSig, "Internal", "adding failed", "path='%s', archive='%s'", pszPath,
                     (const char*)m_csArchive);
    return ok ? TRUE : FALSE;
}

BOOL CBupArchive::FileAdd(const char* pszFolder, const std::vector<CString>& names) const
{
    static const char kSig[] = "BOOL CBupArchive::FileAdd(const char*, std::vector<CString>&)";
    bool fAll = true;
    std::string folder(pszFolder ? pszFolder : "");
    for (const CString& csName : names) {
        std::string path(static_cast<const char*>(csName));
        if (!folder.empty())
            path = folder + (folder.back() == '/' ? "" : "/") + path;
        // zip stores the path without leading slashes and "./".
        const char* pszStored = path.c_str();
        // The prefixes may be mixed and repeated: "/.//tmp/a" ends up as "tmp/a". The lookup after
        // adding needs this stored form, as EntryGet compares names exactly.
        for (;;) {
            if (*pszStored == '/')
                ++pszStored;
            else if (pszStored[0] == '.' && pszStored[1] == '/')
                pszStored += 2;
            else
                break;
        }
        struct stat st;
        // Both forms are needed: the name by itself, because an absolute one would go unnoticed
        // behind the folder, and the stored path, because the folder may bring in a leading '-' or
        // "..". After this check path cannot start with '-', so it needs no "./" in front.
        if (!MemberNameIsSafe(csName) || !MemberNameIsSafe(pszStored) || m_csArchive.IsEmpty()) {
            g_trc.OutTV2(1, kSig, "Internal", "file name refused", "folder='%s', name='%s'", folder.c_str(),
                         (const char*)csName);
            fAll = false;
            continue;
        }
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            g_trc.OutTV2(1, kSig, "Internal", "not a regular file", "path='%s'", path.c_str());
            fAll = false;
            continue;
        }
        CEntry entry;
        if (!Run({"zip", "-q", "-nw", ArchiveArg(), path.c_str()}) || !EntryGet(pszStored, entry) ||
            entry.ullSize != static_cast<uint64_t>(st.st_size)) {
            g_trc.OutTV2(1, kSig, "Internal", "adding failed", "path='%s', archive='%s'", path.c_str(),
                         (const char*)m_csArchive);
            fAll = false;
        }
    }
    return fAll ? TRUE : FALSE;
}

BOOL CBupArchive::FileAdd(const char*, const uint8_t*, uint32_t) const
{
    return FALSE;
}

// A member that is not listed gives FALSE without zip being started, so TRUE means that it was
// there before.
BOOL CBupArchive::FileRemove(const char* pszMember) const
{
    static const char kSig[] = "BOOL CBupArchive::FileRemove(const char*)";
    CEntry entry;
    if (!MemberNameIsSafe(pszMember) || !EntryGet(pszMember, entry)) {
        g_trc.OutTV2(1, kSig, "Internal", "member refused or not in the archive", "name='%s', archive='%s'",
                     pszMember ? pszMember : "", (const char*)m_csArchive);
        return FALSE;
    }
    // An archive left empty may no longer list at all: the member is gone then.
    bool ok = Run({"zip", "-q", "-nw", "-d", ArchiveArg(), pszMember}) && !EntryGet(pszMember, entry);
    if (!ok)
        g_trc.OutTV2(1, kSig, "Internal", "removal failed", "name='%s', archive='%s'", pszMember,
                     (const char*)m_csArchive);
    return ok ? TRUE : FALSE;
}

// Goes on after a failure, so FALSE can mean that some of the members were removed.
BOOL CBupArchive::FileRemove(const std::vector<CString>& members) const
{
    bool ok = true;
    for (const CString& csMember : members)
        if (!FileRemove(csMember))
            ok = false;
    return ok ? TRUE : FALSE;
}
