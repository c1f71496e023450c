/*
 * Takes a per-application lock through a file and records who holds it. Lock creates the folder,
 * probes an existing file for another holder, then reopens it through Open, which checks the file,
 * takes the flock and empties it before the owner text is written. If the probe fails,
 * ReadOwnerText fetches the holder's text instead. The descriptor and the device and inode noted
 * by CheckOwnFile are shared by all steps; Unlock needs them to tell whether the name still leads
 * to the same file.
 */
#include "CFileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CDebug.h"

namespace {

const uint32_t kRetryMs = 100;

// Copies at most 259 characters and sets the terminator itself, since strncpy adds none when the
// text fills the limit. The target must hold kMaxName + 1 bytes.
void Store(char* out, const char* text)
{
    strncpy(out, text, CFileLock::kMaxName);
    out[CFileLock::kMaxName] = '\0';
}

}  // namespace

CFileLock::~CFileLock()
{
    Unlock();
    m_bDestroyed = true;
    if (m_iFd >= 0)
        close(m_iFd);
    m_iFd = -1;
}

// The lock folder is writable by everyone: only a regular file with one link
// that belongs to the caller is used, so a planted link or another user's
// file is never truncated, read or removed.
bool CFileLock::CheckOwnFile()
{
    struct stat st;
    // The check runs on the open descriptor, not on the name, so the file examined is the one
    // later locked and truncated.
    if (fstat(m_iFd, &st) != 0) {
        m_u32LastError = static_cast<uint32_t>(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        JTX_TRACE(1, "\nCFileLock           : ## ERROR! %s is not a plain lock file of this user - not used",
                  m_szFileName);
        m_u32LastError = EPERM;
        return false;
    }
    m_Device = st.st_dev;
    m_Inode = st.st_ino;
    return true;
}

// A null path reuses the name stored earlier. On failure no descriptor stays open and LastError
// holds the errno value.
bool CFileLock::Open(const char* path, uint32_t flags)
{
    if (path)
        Store(m_szFileName, path);
    int mode;
    switch (flags & kAccessMask) {
    case kWriteOnly: mode = O_WRONLY; break;
    case kReadWrite: mode = O_RDWR; break;
    default: mode = O_RDONLY; break;
    }
    const bool create = (flags & kCreate) != 0;
    const bool truncate = create && !(flags & kNoTruncate);
    if (create)
        mode |= O_CREAT;
    if (flags & kSync)
        mode |= O_SYNC;
    errno = 0;
    // Truncation waits until the file is known to be ours.
    int fd = open(m_szFileName, mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        m_u32LastError = static_cast<uint32_t>(errno);
        return false;
    }
    // O_NONBLOCK only keeps open from hanging on something like a FIFO; later calls use the
    // descriptor in blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_iFd = fd;
    if (!CheckOwnFile()) {
        close(fd);
        m_iFd = -1;
        return false;
    }
    uint32_t share = flags & kShareMask;
    // Share bits 0 give an exclusive flock and 0x20 a shared one; 0x40 and above, as in kInspect,
    // take none.
    if (share < kShareNone) {
        int op = share == kShareShared ? LOCK_SH : LOCK_EX;
        if (flock(fd, op) != 0) {
            m_u32LastError = static_cast<uint32_t>(errno);
            close(fd);
            m_iFd = -1;
            return false;
        }
        m_bLocked = true;
    }
    // Emptying the file comes after the flock, so the text of a process that still holds the lock
    // is not wiped.
    if (truncate && ftruncate(fd, 0) != 0) {
        m_u32LastError = static_cast<uint32_t>(errno);
        Close();
        return false;
    }
    m_bOpen = true;
    return true;
}

void CFileLock::Close()
{
    if (m_iFd >= 0) {
        if (m_bLocked) {
            fsync(m_iFd);
            flock(m_iFd, LOCK_UN);
        }
        close(m_iFd);
    }
    m_iFd = -1;
    m_bOpen = false;
    m_bLocked = false;
}

// Reads up to 255 bytes without a flock, because the holder keeps it. If the file cannot be opened
// or read, the earlier owner text stays.
void CFileLock::ReadOwnerText()
{
    if (!Open(nullptr, kInspect))
        return;
    char text[256];
    ssize_t n = read(m_iFd, text, 255);
    if (n >= 0)
        m_OwnerText.assign(text, static_cast<size_t>(n));
    Close();
}

bool CFileLock::Lock(const char* lockPath, const char* ownerName, uint32_t timeoutMs)
{
    if (!lockPath || !*lockPath)
        return false;
    JTX_TRACE(5, "\nCFileLock           :   apply file lock using file %s...", lockPath);
    std::string name = std::string(lockPath) + ".lock";
    Store(m_szFileName, name.c_str());
    JTX_TRACE(3, "\nCFileLock::Lock     : LockFileName.c_str() = %s\n", m_szFileName);

    std::string fileName = m_szFileName;
    size_t slash = fileName.find_last_of('/', fileName.size() >= 2 ? fileName.size() - 2 : 0);
    std::string dir = slash == std::string::npos ? "" : fileName.substr(0, slash);
    JTX_TRACE(3, "\nCFileLock::Lock     : LockFileDir.c_str() = %s\n", dir.c_str());
    // The folder must be absolute. A file directly under the root, such as "/a.lock", leaves an
    // empty folder and is refused too.
    if (dir.empty() || dir[0] != '/') {
        m_u32LastError = ENOENT;
        JTX_TRACE(1, "\nCFileLock           : ## ERROR! Failed to open/create lock directory %s (LastError = 0x%08X)",
                  dir.c_str(), m_u32LastError);
        return false;
    }
    // Creates each level in turn: "/run/a/b" gives "/run", "/run/a", "/run/a/b". A level that
    // already exists is no error.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0711) != 0 && errno != EEXIST) {
            m_u32LastError = static_cast<uint32_t>(errno);
            JTX_TRACE(1,
                      "\nCFileLock           : ## ERROR! Failed to open/create lock directory %s (LastError = 0x%08X)",
                      dir.c_str(), m_u32LastError);
            return false;
        }
    }
    Close();

    // 250 ms gives 2 attempts, each followed by a 100 ms pause. A timeout of 0 still makes one
    // attempt, as the count is tested after it.
    int retries = static_cast<int>(timeoutMs / kRetryMs);
    JTX_TRACE(3, "\nCFileLock::Lock     : nrRetries = %d\n", retries);
    bool lockable;
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing and is then refused by
    // Open.
    if (lstat(m_szFileName, &st) == 0) {
        JTX_TRACE(3, "\nCFileLock::Lock     : lockfile %s EXISTS!\n", m_szFileName);
        if (!Open(nullptr, kInspect)) {
            JTX_TRACE(3, "\nCFileLock::Lock     : Could NOT open lockfile %s\n", m_szFileName);
            lockable = false;
        } else {
            JTX_TRACE(3, "\nCFileLock::Lock     : Trying to lock lockfile %s\n", m_szFileName);
            for (;;) {
                // This is only a probe: the lock is dropped at once and the lasting one is taken
                // by Open with kTake.
                if (flock(m_iFd, LOCK_EX | LOCK_NB) == 0) {
                    JTX_TRACE(3, "\nCFileLock::Lock     : Successfully locked lockfile %s\n", m_szFileName);
                    flock(m_iFd, LOCK_UN);
                    lockable = true;
                    break;
                }
                if (errno != EWOULDBLOCK) {
                    m_u32LastError = static_cast<uint32_t>(errno);
                    JTX_TRACE(3, "\nCFileLock::Lock     : Could NOT lock lockfile %s\n", m_szFileName);
                    lockable = false;
                    break;
                }
                JTX_TRACE(3, "\nCFileLock::Lock     : Error Sharing Violation while trying to lock lockfile %s\n",
                          m_szFileName);
                --retries;
                usleep(kRetryMs * 1000);
                if (retries <= 0) {
                    lockable = false;
                    break;
                }
            }
            Close();
        }
    } else {
        JTX_TRACE(3, "\nCFileLock::Lock     : lockfile %s does NOT exist!\n", m_szFileName);
        lockable = true;
    }
    JTX_TRACE(3, "\nCFileLock::Lock     : fileIsLockable = %s\n", lockable ? "true" : "false");
    if (!lockable) {
        ReadOwnerText();
        return false;
    }
    if (!Open(nullptr, kTake))
        return false;
    if (flock(m_iFd, LOCK_EX | LOCK_NB) != 0)
        m_u32LastError = static_cast<uint32_t>(errno);
    // Owner "app" with process 1234 gives "app#1234"; a null owner gives "#1234".
    std::string content = std::string(ownerName ? ownerName : "") + "#" + std::to_string(getpid());
    if (write(m_iFd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        m_u32LastError = static_cast<uint32_t>(errno);
    fsync(m_iFd);
    return true;
}

// Returns true when nothing is open. It returns false when the name is gone or leads to another
// file, which is then left in place.
bool CFileLock::Unlock()
{
    if (m_iFd < 0)
        return true;
    JTX_TRACE(5, "\nCFileLock           :   release file lock using file %s", m_szFileName);
    const dev_t device = m_Device;
    const ino_t inode = m_Inode;
    Close();
    // Remove the name only while it still is the file this object locked.
    struct stat st;
    if (lstat(m_szFileName, &st) != 0 || st.st_dev != device || st.st_ino != inode)
        return false;
    return unlink(m_szFileName) == 0;
}
