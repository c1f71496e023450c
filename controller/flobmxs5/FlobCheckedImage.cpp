#include "FlobCheckedImage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Flob.h"
#include "FlobSignals.h"
#include "MscFile.h"

namespace {

// The copies live where another root process (the agent daemon, which opens
// the copy by its path) sees them: not in a private /tmp of either side.
const char kOptFolder[] = "/opt";
const char kSuiteName[] = "tallvine";
const char kCopyParentName[] = "flobmxs5";
const char kRunPrefix[] = "flobmxs5.";
const char kCopiesFolder[] = "/opt/tallvine/flobmxs5";
const char kRunTemplate[] = "/opt/tallvine/flobmxs5/flobmxs5.XXXXXX";
const char kCopyName[] = "image.bin";
// A leftover run folder holds the copy and nothing deeper.
const int kRunDepth = 1;
// Another start holds the parent folder only while it clears and creates.
const int kParentLockTries = 600;
const long kParentLockPauseNs = 50 * 1000 * 1000;

int s_SourceFd = -1;  // held open so that its inode stays the one compared
struct stat s_Source;
int s_ParentFd = -1;
int s_RunFd = -1;  // its lock marks the run folder as in use for the run's life
char s_RunName[sizeof kRunTemplate] = "";
char s_Copy[sizeof kRunTemplate + sizeof kCopyName + 1] = "";

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool WriteAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string Failed(const char* what)
{
    std::string reason = std::string(what) + ": " + strerror(errno);
    CheckedImageRemove();
    return reason;
}

// A folder of the effective user's (root's) that no one else may write, made
// when missing. A private one is never a link and gets mode 0700; the suite's
// folder may be a link of the installation.
int OpenOwnFolder(int parent, const char* name, bool bPrivate)
{
    if (mkdirat(parent, name, bPrivate ? 0700 : 0755) != 0 && errno != EEXIST)
        return -1;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bPrivate ? O_NOFOLLOW : 0));
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (st.st_uid != geteuid() || (!bPrivate && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) ||
        (bPrivate && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int OpenCopyParent()
{
    if (mkdir(kOptFolder, 0755) != 0 && errno != EEXIST)
        return -1;
    int opt = open(kOptFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int suite = opt >= 0 ? OpenOwnFolder(opt, kSuiteName, false) : -1;
    int parent = suite >= 0 ? OpenOwnFolder(suite, kCopyParentName, true) : -1;
    int e = errno;
    if (suite >= 0)
        close(suite);
    if (opt >= 0)
        close(opt);
    errno = e;
    return parent;
}

bool LockParent(int parent)
{
    for (int i = 0; i < kParentLockTries; ++i) {
        if (flock(parent, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        struct timespec pause = {0, kParentLockPauseNs};
        StopSignalsWaitOpen();
        nanosleep(&pause, nullptr);
        StopSignalsWaitClose();
        EndIfStopped();
    }
    errno = EWOULDBLOCK;
    return false;
}

// Removes the run folders of earlier runs that are gone (killed, crashed): only
// root's mode-0700 folders of the tool's name whose lock no live run holds.
void ClearLeftovers(int parent)
{
    int scan = dup(parent);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (dir == nullptr) {
        if (scan >= 0)
            close(scan);
        return;
    }
    while (struct dirent* e = readdir(dir)) {
        if (strncmp(e->d_name, kRunPrefix, sizeof kRunPrefix - 1) != 0)
            continue;
        struct stat seen, opened;
        if (fstatat(parent, e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
            seen.st_uid != geteuid() || (seen.st_mode & 07777) != 0700)
            continue;
        int fd = openat(parent, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
            flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        MscTreeRemoveAt(parent, e->d_name, fd, kRunDepth);
    }
    closedir(dir);
}

// The run folder, made and locked while no other start clears leftovers.
bool MakeRunFolder(std::string& reason)
{
    s_ParentFd = OpenCopyParent();
    if (s_ParentFd < 0) {
        reason = Failed("No private copy of the file can be made in /opt/tallvine/flobmxs5");
        return false;
    }
    if (!LockParent(s_ParentFd)) {
        reason = Failed("No private copy of the file can be made (folder /opt/tallvine/flobmxs5 held)");
        return false;
    }
    ClearLeftovers(s_ParentFd);
    char path[sizeof kRunTemplate];
    memcpy(path, kRunTemplate, sizeof kRunTemplate);
    bool made = mkdtemp(path) != nullptr;
    if (made) {
        const char* name = strrchr(path, '/') + 1;
        s_RunFd = openat(s_ParentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // mkdtemp's mode is cut by the umask: a folder not 0700 would never be cleared.
        if (s_RunFd >= 0 && fchmod(s_RunFd, 0700) == 0 && flock(s_RunFd, LOCK_EX | LOCK_NB) == 0)
            memcpy(s_RunName, name, strlen(name) + 1);
        else
            made = false;
        if (!made)
            unlinkat(s_ParentFd, name, AT_REMOVEDIR);
    }
    int e = errno;
    flock(s_ParentFd, LOCK_UN);
    errno = e;
    if (!made) {
        reason = Failed("No private copy of the file can be made");
        return false;
    }
    snprintf(s_Copy, sizeof s_Copy, "%s/%s", path, kCopyName);
    return true;
}

}  // namespace

void CheckedImageLeftoversClear()
{
    struct stat st;
    // Nothing to clear where no run has made the copies' folder.
    if (lstat(kCopiesFolder, &st) != 0)
        return;
    int parent = OpenCopyParent();
    if (parent < 0)
        return;
    // A start that holds the folder clears it itself: no wait here.
    if (flock(parent, LOCK_EX | LOCK_NB) == 0) {
        ClearLeftovers(parent);
        flock(parent, LOCK_UN);
    }
    close(parent);
}

bool CheckedImageTake(const char* path, std::string& reason)
{
    CheckedImageRemove();
    reason.clear();
    // Not blocked by a FIFO or a device before the kind is known.
    s_SourceFd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (s_SourceFd < 0 || fstat(s_SourceFd, &s_Source) != 0) {
        CheckedImageRemove();
        return false;
    }
    if (!S_ISREG(s_Source.st_mode)) {
        CheckedImageRemove();
        reason = "The file is no regular file";
        return false;
    }
    if (!MakeRunFolder(reason))
        return false;
    int out = openat(s_RunFd, kCopyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        reason = Failed("No private copy of the file can be made");
        return false;
    }
    static char buf[1 << 16];
    off_t copied = 0;
    bool ok = true;
    for (;;) {
        ssize_t n = pread(s_SourceFd, buf, sizeof buf, copied);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Holes stay holes: the copy of a sparse image takes no more room.
        bool zero = buf[0] == 0 && memcmp(buf, buf + 1, static_cast<size_t>(n) - 1) == 0;
        if (zero ? lseek(out, n, SEEK_CUR) < 0 : !WriteAll(out, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        copied += n;
    }
    if (ok && ftruncate(out, copied) != 0)
        ok = false;
    if (!ok) {
        int e = errno;
        close(out);
        errno = e;
        reason = Failed("Copying the file failed");
        return false;
    }
    if (close(out) != 0) {
        reason = Failed("Copying the file failed");
        return false;
    }
    struct stat after;
    if (fstat(s_SourceFd, &after) != 0 || !SameFile(after, s_Source) || copied != s_Source.st_size) {
        CheckedImageRemove();
        reason = "The file changed while it was read";
        return false;
    }
    return true;
}

const char* CheckedImagePath() { return s_Copy; }

bool CheckedImageUnchanged(const char* path)
{
    struct stat now, held;
    return s_Copy[0] != '\0' && stat(path, &now) == 0 && fstat(s_SourceFd, &held) == 0 && SameFile(now, s_Source) &&
           SameFile(held, s_Source);
}

void CheckedImageRemove()
{
    // Async-signal-safe: also called from the stop-signal handler.
    if (s_RunFd >= 0 && s_RunName[0] != '\0') {
        unlinkat(s_RunFd, kCopyName, 0);
        unlinkat(s_ParentFd, s_RunName, AT_REMOVEDIR);
    }
    s_Copy[0] = '\0';
    s_RunName[0] = '\0';
    if (s_RunFd >= 0)
        close(s_RunFd);
    s_RunFd = -1;
    if (s_ParentFd >= 0)
        close(s_ParentFd);
    s_ParentFd = -1;
    if (s_SourceFd >= 0)
        close(s_SourceFd);
    s_SourceFd = -1;
}
