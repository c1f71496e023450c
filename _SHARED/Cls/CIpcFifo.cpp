/*
 * Makes, opens, reads, writes and removes a named FIFO that must belong to root. Create makes the
 * entry and records its device and inode numbers, Open attaches a descriptor to the name, and
 * Destroy removes the entry if the name still leads to the recorded inode. The mode decides
 * whether Create clears an occupied path first and how Read treats errors. CleanUp closes and then
 * destroys; it runs in the destructor and on assignment, so a FIFO created by an object normally
 * goes when the object ends or gets a new path.
 */
#include "CIpcFifo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

const size_t kPathBufSize = 4096;

bool StatIsRootFifo(const struct stat& st) { return S_ISFIFO(st.st_mode) && st.st_uid == 0; }

// The suffix mkdtemp puts behind "<name>.".
const size_t kAsideSuffix = 6;
// Levels of a moved-aside tree that are removed; deeper folders stay.
const int kAsideDepthMax = 32;

// Clears the folders of earlier moves beside pszPath: "<name>.XXXXXX"
// folders of root with mode 0700, as RemoveFixedPathEntry makes them (no
// other user can make a folder of root).
void AsideFoldersClear(const char* pszPath)
{
    // Splits the path at its last slash: "/a/b" gives folder "/a" and prefix "b.", "/b" gives "/",
    // and a bare "b" gives ".". A matching name is the prefix plus exactly six characters, here 8
    // in all.
    const std::string sPath(pszPath);
    const size_t nSlash = sPath.rfind('/');
    const std::string sFolder = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : sPath.substr(0, nSlash);
    const std::string sPrefix = (nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1)) + ".";
    const int folderFd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd == -1)
        return;
    // closedir also closes the descriptor behind the listing, so it gets a duplicate and folderFd
    // stays usable for the openat and removal calls below.
    const int listFd = dup(folderFd);
    DIR* pDir = listFd != -1 ? fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd != -1)
            close(listFd);
        close(folderFd);
        return;
    }
    // Names are gathered before the first removal, so that deleting entries cannot disturb the
    // running readdir.
    std::vector<std::string> names;
    while (struct dirent* pEntry = readdir(pDir)) {
        const size_t nLen = strlen(pEntry->d_name);
        if (nLen == sPrefix.size() + kAsideSuffix && strncmp(pEntry->d_name, sPrefix.c_str(), sPrefix.size()) == 0)
            names.push_back(pEntry->d_name);
    }
    closedir(pDir);
    for (const std::string& sName : names) {
        // The entry is opened first and then checked through its descriptor, so the owner and mode
        // tested are those of the folder really opened. O_NOFOLLOW makes a link fail here, and an
        // entry that merely has a matching name is skipped.
        const int fd = openat(folderFd, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd == -1)
            continue;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0700) {
            close(fd);
            continue;
        }
        // A tree another user planted: bounded in depth.
        if (MscTreeRemoveAt(folderFd, sName.c_str(), fd, kAsideDepthMax))
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                         "earlier moved-aside folder '%s/%s' cleared", sFolder.c_str(), sName.c_str());
        else
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                         "earlier moved-aside folder '%s/%s' not cleared: it holds folders deeper than %d levels "
                         "or entries that cannot be removed",
                         sFolder.c_str(), sName.c_str(), kAsideDepthMax);
    }
    close(folderFd);
}

}  // namespace

CIpcFifo::CIpcFifo() : m_iFile(-1), m_fCreated(FALSE), m_eMode(eReplacing), m_iCreatedRef(-1), m_devCreated(0), m_inoCreated(0)
{
    Init();
}

CIpcFifo::CIpcFifo(const char* pszPath, E_MODE eMode)
    : m_iFile(-1), m_fCreated(FALSE), m_eMode(eMode), m_iCreatedRef(-1), m_devCreated(0), m_inoCreated(0)
{
    Init();
    PathSet(pszPath);
}

// A copy takes the path and the mode but neither the descriptor nor the created state, so it
// starts closed and its destructor leaves the FIFO of the source in place.
CIpcFifo::CIpcFifo(const CIpcFifo& other)
    : m_iFile(-1), m_fCreated(FALSE), m_eMode(other.m_eMode), m_iCreatedRef(-1), m_devCreated(0), m_inoCreated(0)
{
    Init();
    *this = other;
}

CIpcFifo::~CIpcFifo() { CleanUp(); }

// Resets the members without closing or removing anything. An open descriptor would be lost, which
// is why the assignment from a path runs CleanUp first.
void CIpcFifo::Init()
{
    signal(SIGPIPE, SIG_IGN);
    m_fCreated = FALSE;
    m_iFile = -1;
}

void CIpcFifo::PathSet(const char* pszPath)
{
    // Components starting with '$' are taken from the environment, as far as
    // the next '/'; the result is bounded like the expansion buffer.
    std::string sPath;
    // With B=1 in the environment, "/a$B/c" becomes "/a1/c": a '$' counts anywhere, not just after
    // a slash. An unset variable adds nothing, and a value is appended as it is, without a second
    // expansion. A null pointer gives an empty path, which Create answers with EINVAL.
    for (const char* p = pszPath != nullptr ? pszPath : ""; *p != 0;) {
        if (*p != '$') {
            sPath += *p++;
            continue;
        }
        const char* pEnd = strchr(p + 1, '/');
        const std::string sName(p + 1, pEnd != nullptr ? pEnd : p + strlen(p));
        const char* pszValue = getenv(sName.c_str());
        if (pszValue != nullptr)
            sPath += pszValue;
        // Lands on the slash or the terminator, which the loop then handles itself.
        p += 1 + sName.size();
    }
    if (sPath.size() > kPathBufSize - 1)
        sPath.resize(kPathBufSize - 1);
    m_csPath = sPath.c_str();
}

CIpcFifo& CIpcFifo::operator=(const char* pszPath)
{
    CleanUp();
    Init();
    PathSet(pszPath);
    return *this;
}

CIpcFifo& CIpcFifo::operator=(const CIpcFifo& other)
{
    // Without this test, self-assignment would close the descriptor and remove the object's own
    // FIFO.
    if (this == &other)
        return *this;
    CleanUp();
    m_fCreated = FALSE;
    m_eMode = other.m_eMode;
    m_csPath = other.m_csPath;
    return *this;
}

bool CIpcFifo::IsRootFifo(const char* pszPath)
{
    struct stat st;
    return pszPath != nullptr && lstat(pszPath, &st) == 0 && StatIsRootFifo(st);
}

int CIpcFifo::RemoveRootFifo(const char* pszPath)
{
    struct stat st;
    if (pszPath == nullptr || *pszPath == 0)
        return EINVAL;
    if (lstat(pszPath, &st) != 0)
        return errno;
    if (!StatIsRootFifo(st)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "refusing to remove",
                     "'%s' is not a FIFO owned by root (mode=0%o, uid=%u); left alone", pszPath,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
        return EPERM;
    }
    // /tmp is sticky: a root-owned entry cannot be swapped by another user
    // between the check and the removal.
    if (remove(pszPath) != 0)
        return errno;
    return 0;
}

int CIpcFifo::RemoveFixedPathEntry(const char* pszPath)
{
    struct stat st;
    if (pszPath == nullptr || *pszPath == 0)
        return EINVAL;
    // What earlier moves put aside goes first: at most one such folder stays.
    AsideFoldersClear(pszPath);
    if (lstat(pszPath, &st) != 0)
        return errno;
    if (StatIsRootFifo(st)) {
        // Our own leftover: /tmp is sticky, so no other user can have swapped it.
        if (unlink(pszPath) != 0)
            return errno;
        return 0;
    }
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "moving a foreign entry aside",
                 "'%s' is not a FIFO owned by root (mode=0%o, uid=%u)", pszPath, static_cast<unsigned>(st.st_mode),
                 static_cast<unsigned>(st.st_uid));
    // Anything else (a file, a link, a socket, a folder with or without
    // content) is renamed, never followed and never deleted: into a folder of
    // root made exclusively beside it, whose name no one can have taken.
    std::string sAside = std::string(pszPath) + ".XXXXXX";
    // mkdtemp writes the final name over the X characters in sAside and gives the folder mode
    // 0700. Because the folder sits beside the path, the rename normally stays on one file system
    // and moves the entry, with any content, in one step.
    if (mkdtemp(&sAside[0]) == nullptr)
        return errno;
    const std::string sTarget = sAside + "/entry";
    if (rename(pszPath, sTarget.c_str()) != 0) {
        // errno is saved because rmdir may overwrite it. The folder is still empty here, so rmdir
        // can take it away.
        const int nErr = errno;
        rmdir(sAside.c_str());
        return nErr;
    }
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "foreign entry moved", "'%s' -> '%s'", pszPath,
                 sTarget.c_str());
    return 0;
}

int CIpcFifo::Create(mode_t mode)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "path='%s', mode=0%o, exclusive=%d",
                 static_cast<const char*>(m_csPath), static_cast<unsigned>(mode), m_eMode == eExclusive);
    if (m_csPath.IsEmpty()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "path is missing", " ");
        return EINVAL;
    }
    int nErr = 0;
    // Replacing mode gets a second mkfifo after the path has been cleared; exclusive mode reports
    // the first EEXIST, so the caller learns that the name is taken.
    const int nTries = m_eMode == eExclusive ? 1 : 2;
    for (int i = 0; i < nTries; ++i) {
        errno = 0;
        if (mkfifo(m_csPath, mode) == 0) {
            nErr = 0;
            break;
        }
        nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "mkfifo",
                     "mkfifo('%s', %d) returned error (%d) '%s'", static_cast<const char*>(m_csPath),
                     static_cast<int>(mode), nErr, strerror(nErr));
        if (nErr != EEXIST || m_eMode == eExclusive)
            break;
        // The path is ours: what sits there goes, and the next mkfifo is exclusive.
        const int nRemove = RemoveFixedPathEntry(m_csPath);
        // ENOENT means that the entry vanished in the meantime, which is as good as removed. After
        // any other error the loop ends with nErr still EEXIST, so the caller gets that and finds
        // the errno of the removal only in the trace.
        if (nRemove != 0 && nRemove != ENOENT) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "remove",
                         "remove('%s') returned error '%s'", static_cast<const char*>(m_csPath),
                         strerror(nRemove));
            break;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Next try to create fifo after removing file",
                     "path='%s'", static_cast<const char*>(m_csPath));
    }
    if (nErr != 0)
        return nErr;

    // mkfifo honours the umask; set the mode exactly, on the new file itself.
    if (fchmodat(AT_FDCWD, m_csPath, mode, AT_SYMLINK_NOFOLLOW) != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "chmod", "'%s': '%s'",
                     static_cast<const char*>(m_csPath), strerror(errno));
    // A repeated Create may still hold the reference to the earlier FIFO; it is released before it
    // is overwritten.
    if (m_iCreatedRef != -1)
        close(m_iCreatedRef);
    // O_PATH refers to the entry without opening the FIFO for data, so this neither waits for a
    // peer nor counts as a reader or writer.
    m_iCreatedRef = open(m_csPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (m_iCreatedRef == -1 || fstat(m_iCreatedRef, &st) != 0 || !StatIsRootFifo(st)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "created entry",
                     "'%s' is not the FIFO of root that was made", static_cast<const char*>(m_csPath));
        if (m_iCreatedRef != -1)
            close(m_iCreatedRef);
        m_iCreatedRef = -1;
        return EPERM;
    }
    // Both numbers are kept because an inode number is unique only within its device. The created
    // flag is set last, after the ownership check has passed.
    m_devCreated = st.st_dev;
    m_inoCreated = st.st_ino;
    m_fCreated = TRUE;
    return 0;
}

int CIpcFifo::Open(int iFlags)
{
    // O_RDONLY is 0, so the access mode has to be masked out and compared; it cannot be tested
    // like a flag.
    const int iAccess = iFlags & O_ACCMODE;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "iMode=%s%s%s%s",
                 iAccess == O_RDONLY ? "O_RDONLY " : "", iAccess == O_RDWR ? "O_RDWR " : "",
                 iAccess == O_WRONLY ? "O_WRONLY " : "", (iFlags & O_NONBLOCK) ? "O_NONBLOCK " : "");
    // The earlier descriptor goes first, so after a failed Open the object is closed and CheckOpen
    // gives false.
    Close();
    // The type is checked before the open as well as after it, because opening a device can itself
    // have effects.
    struct stat stName;
    if (lstat(m_csPath, &stName) != 0) {
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "open", "open('%s', %d) returned error '%s'",
                     static_cast<const char*>(m_csPath), iFlags, strerror(nErr));
        return nErr;
    }
    if (!StatIsRootFifo(stName)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "refusing to open",
                     "'%s' is not a FIFO owned by root (mode=0%o, uid=%u)", static_cast<const char*>(m_csPath),
                     static_cast<unsigned>(stName.st_mode), static_cast<unsigned>(stName.st_uid));
        return EPERM;
    }
    const int iFile = open(m_csPath, iFlags | O_NOFOLLOW | O_CLOEXEC);
    if (iFile == -1) {
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "open", "open('%s', %d) returned error '%s'",
                     static_cast<const char*>(m_csPath), iFlags, strerror(nErr));
        return nErr;
    }
    // The name may lead elsewhere by the time of the open, so the check is repeated on the
    // descriptor itself. m_iFile is set only once it passes.
    struct stat stFile;
    if (fstat(iFile, &stFile) != 0 || !StatIsRootFifo(stFile)) {
        close(iFile);
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "refusing to open",
                     "'%s' was exchanged for something that is not a FIFO owned by root",
                     static_cast<const char*>(m_csPath));
        return EPERM;
    }
    m_iFile = iFile;
    return 0;
}

int CIpcFifo::Read(void* pBuf, unsigned int nCount, int32_t lTimeoutInDecileSeconds)
{
    unsigned char* pb = static_cast<unsigned char*>(pBuf);
    unsigned int nRead = 0;
    if (nCount == 0)
        return 0;
    // In exclusive mode an error makes the result 0 even if earlier reads delivered bytes: asking
    // for 8, getting 5 and then -1 returns 0, with the 5 bytes already in the buffer. A read of 0,
    // as when no writer is connected, is no error and is repeated after a tenth of a second. With
    // a time-out of 0 the single read decides.
    if (m_eMode == eExclusive) {
        ssize_t n = read(m_iFile, pb, nCount);
        if (n > 0)
            nRead = static_cast<unsigned int>(n);
        while (lTimeoutInDecileSeconds > 0 && nRead < nCount) {
            if (n == -1) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "read",
                             "'%s' error reading file (%d): '%s'", static_cast<const char*>(m_csPath), m_iFile,
                             strerror(errno));
                return 0;
            }
            g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Time left until timeout: %lld ms",
                         static_cast<long long>(lTimeoutInDecileSeconds) * 100);
            usleep(100 * 1000);
            n = read(m_iFile, pb + nRead, nCount - nRead);
            if (n > 0)
                nRead += static_cast<unsigned int>(n);
            --lTimeoutInDecileSeconds;
        }
        return n == -1 && nRead < nCount ? 0 : static_cast<int>(nRead);
    }

    // In replacing mode an error counts like an empty read: either uses up one tenth of a second,
    // while a read with data uses none. For 10 bytes and a time-out of 2, the sequence empty, 4
    // bytes, empty, empty returns 4. The time-out is looked at only when read returns, so on a
    // descriptor without O_NONBLOCK a connected but silent writer holds the call.
    for (;;) {
        const ssize_t n = read(m_iFile, pb + nRead, nCount - nRead);
        if (n >= 1) {
            nRead += static_cast<unsigned int>(n);
            if (nRead >= nCount)
                return static_cast<int>(nRead);
            continue;
        }
        // A read of 0 does not set errno, so an older value must not reach the trace.
        const int nErr = n == 0 ? 0 : errno;
        if (lTimeoutInDecileSeconds < 1) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "TIMEOUT", "", "'%s' error reading file (%d): '%s'",
                         static_cast<const char*>(m_csPath), m_iFile, strerror(nErr));
            return static_cast<int>(nRead);
        }
        --lTimeoutInDecileSeconds;
        g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Time left until timeout: %f sec",
                     lTimeoutInDecileSeconds / 10.0);
        usleep(100 * 1000);
    }
}

int CIpcFifo::PendingDiscard()
{
    if (m_iFile == -1)
        return 0;
    // O_NONBLOCK is switched on just for the drain. If that fails nothing is read, because a
    // blocking read on an empty FIFO would wait for new data.
    const int nFlags = fcntl(m_iFile, F_GETFL);
    if (nFlags == -1 || ((nFlags & O_NONBLOCK) == 0 && fcntl(m_iFile, F_SETFL, nFlags | O_NONBLOCK) == -1))
        return 0;
    int nDropped = 0;
    unsigned char ab[4096];
    for (;;) {
        const ssize_t n = read(m_iFile, ab, sizeof(ab));
        if (n > 0) {
            nDropped += static_cast<int>(n);
            continue;
        }
        // An interrupted read is repeated. A read of 0 and other errors, among them EAGAIN on an
        // empty FIFO, end the drain.
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if ((nFlags & O_NONBLOCK) == 0)
        fcntl(m_iFile, F_SETFL, nFlags);
    if (nDropped > 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "pending data discarded", "'%s': %d bytes",
                     static_cast<const char*>(m_csPath), nDropped);
    return nDropped;
}

int CIpcFifo::Write(const void* pBuf, unsigned int nCount)
{
    // The rest of a short write is not sent: the result is 0 although part of the data is in the
    // FIFO, so 0 does not prove that nothing went out. A call with nCount 0 also returns 0, but
    // without the trace.
    const ssize_t n = write(m_iFile, pBuf, nCount);
    if (n >= 0 && static_cast<size_t>(n) == nCount)
        return static_cast<int>(nCount);
    // The caller may look at errno (EPIPE: no reader).
    const int nErr = n < 0 ? errno : 0;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "write", "'%s' fatal error writing file (%d): '%s'",
                 static_cast<const char*>(m_csPath), m_iFile, n < 0 ? strerror(nErr) : "short write");
    // Set again after the trace call, which may have changed it.
    errno = nErr;
    return 0;
}

int CIpcFifo::Close()
{
    if (m_iFile != -1) {
        close(m_iFile);
        m_iFile = -1;
    }
    return 0;
}

int CIpcFifo::Destroy()
{
    // An object that merely opened the FIFO skips this block, so the entry stays and the path is
    // kept.
    if (m_fCreated && !m_csPath.IsEmpty()) {
        struct stat st;
        // Another process may have taken the name over since; its FIFO stays.
        const bool fOurs = lstat(m_csPath, &st) == 0 && st.st_dev == m_devCreated && st.st_ino == m_inoCreated &&
                           StatIsRootFifo(st);
        if (fOurs && remove(m_csPath) != 0) {
            // A failed removal returns before any state is cleared, so a later Destroy can try
            // again with the same record.
            const int nErr = errno;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "remove", "'%s' remove returned error '%s'",
                         static_cast<const char*>(m_csPath), strerror(nErr));
            return nErr;
        }
        // Replacing mode forgets the path, so Create returns EINVAL until a new one is assigned;
        // exclusive mode can create again under the same name.
        if (m_eMode != eExclusive)
            m_csPath.Empty();
    }
    if (m_iCreatedRef != -1) {
        close(m_iCreatedRef);
        m_iCreatedRef = -1;
    }
    m_fCreated = FALSE;
    return 0;
}

void CIpcFifo::CleanUp()
{
    Close();
    Destroy();
}
