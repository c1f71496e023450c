#include "FlobCheckedImage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFolderTemplate[] = "/tmp/flobmxs5.XXXXXX";
const char kCopyName[] = "image.bin";

int s_SourceFd = -1;  // held open so that its inode stays the one compared
struct stat s_Source;
char s_Folder[sizeof kFolderTemplate] = "";
char s_Copy[sizeof kFolderTemplate + sizeof kCopyName + 1] = "";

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

}  // namespace

bool CheckedImageTake(const char* path, std::string& reason)
{
    CheckedImageRemove();
    reason.clear();
    s_SourceFd = open(path, O_RDONLY | O_CLOEXEC);
    if (s_SourceFd < 0 || fstat(s_SourceFd, &s_Source) != 0) {
        CheckedImageRemove();
        return false;
    }
    if (!S_ISREG(s_Source.st_mode)) {
        CheckedImageRemove();
        reason = "The file is no regular file";
        return false;
    }
    memcpy(s_Folder, kFolderTemplate, sizeof kFolderTemplate);
    if (mkdtemp(s_Folder) == nullptr) {
        s_Folder[0] = '\0';
        reason = Failed("No private copy of the file can be made");
        return false;
    }
    snprintf(s_Copy, sizeof s_Copy, "%s/%s", s_Folder, kCopyName);
    int out = open(s_Copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        s_Copy[0] = '\0';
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
    if (s_Copy[0] != '\0')
        unlink(s_Copy);
    if (s_Folder[0] != '\0')
        rmdir(s_Folder);
    s_Copy[0] = '\0';
    s_Folder[0] = '\0';
    if (s_SourceFd >= 0)
        close(s_SourceFd);
    s_SourceFd = -1;
}
