// jtxns: lays the paths that the controller-side tests need over a private
// mount namespace (run inside zqsandbox), then runs the program. See README.md.

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Rebuilds parts of the file system with mounts and then replaces itself with the given program.
// Program folders get writable overlays first; then /var/log, /run, /sys/module and /dev are
// covered by new tmpfs mounts, and the requested binds go on top last. The order matters, because
// a later mount hides whatever was set up below it. A setup error ends the run through Fail with
// this code, which differs from the 126 and 127 returned when the program cannot be started.
const int kExitSetup = 125;

[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("jtxns: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(kExitSetup);
}

// Bind mounts pass a null type, which the message shows as "(bind)".
void Mount(const char* source, const char* target, const char* type, unsigned long flags, const char* data)
{
    if (mount(source, target, type, flags, data) != 0)
        Fail("cannot mount %s on '%s': %s", type ? type : "(bind)", target, strerror(errno));
}

// Creates each missing level in turn: "/a/b" makes "/a", then "/a/b". Levels that exist keep their
// mode, and the umask narrows the mode of new ones.
void MakeDirs(const std::string& path, mode_t mode)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            Fail("cannot create folder '%s': %s", part.c_str(), strerror(errno));
    }
}

void MakeFile(const std::string& path)
{
    // Without O_TRUNC an existing file keeps its content, and O_NOFOLLOW makes a symbolic link as
    // the last part an error.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create '%s': %s", path.c_str(), strerror(errno));
    close(fd);
}

// A bind target of the same kind as the source, with its folders.
void PrepareTarget(const std::string& source, const std::string& target)
{
    struct stat st;
    if (stat(source.c_str(), &st) != 0)
        Fail("bind source '%s': %s", source.c_str(), strerror(errno));
    size_t slash = target.rfind('/');
    // A target directly under the root, such as "/x", has its slash at 0 and needs no parent
    // folder.
    if (slash > 0)
        MakeDirs(target.substr(0, slash), 0755);
    if (S_ISDIR(st.st_mode))
        MakeDirs(target, 0755);
    else if (access(target.c_str(), F_OK) != 0)
        MakeFile(target);
}

void Bind(const std::string& source, const std::string& target)
{
    PrepareTarget(source, target);
    // A plain MS_BIND is not recursive, so mounts below the source folder do not appear at the
    // target.
    Mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
}

// Overlays on program folders: writes land on a state tmpfs that is detached
// afterwards. A file bound over a program there (the shutdown stand-in of
// zqsandbox) is bound again on top, so it stays in place.
void OverlayProgramFolders(const std::vector<std::string>& folders)
{
    std::vector<std::pair<int, std::string>> keep;
    char* shutdown = realpath("/sbin/shutdown", nullptr);
    if (shutdown) {
        // The descriptor is taken before the overlay hides the bound file, and O_PATH is enough to
        // name it as a mount source later.
        int fd = open(shutdown, O_PATH | O_CLOEXEC);
        if (fd >= 0)
            keep.emplace_back(fd, shutdown);
        free(shutdown);
    }
    const char* state = "/run";
    Mount("jtxns-state", state, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=16m");
    int n = 0;
    for (const std::string& folder : folders) {
        // Overlayfs needs the upper and work folders on the same file system, so each pair lives
        // on the state tmpfs. For "/usr/bin", the second folder, these are /run/u1 and /run/w1.
        std::string upper = std::string(state) + "/u" + std::to_string(n);
        std::string work = std::string(state) + "/w" + std::to_string(n++);
        MakeDirs(upper, 0755);
        MakeDirs(work, 0700);
        std::string opts = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
        Mount("overlay", folder.c_str(), "overlay", 0, opts.c_str());
    }
    for (auto& k : keep) {
        // The path through /proc/self/fd still reaches the original file, although its old path
        // now leads into the overlay.
        std::string source = "/proc/self/fd/" + std::to_string(k.first);
        Mount(source.c_str(), k.second.c_str(), nullptr, MS_BIND, nullptr);
        close(k.first);
    }
    // A lazy detach removes the tmpfs from /run while the overlays go on using it.
    if (umount2(state, MNT_DETACH) != 0)
        Fail("cannot detach the state tmpfs: %s", strerror(errno));
}

void FreshDev()
{
    const char* nodes[] = {"null", "zero", "urandom", "random", "tty", "full"};
    std::vector<std::pair<int, std::string>> keep;
    for (const char* n : nodes) {
        std::string path = std::string("/dev/") + n;
        // Opened before the tmpfs covers /dev, since the paths no longer lead to the devices
        // afterwards. Nodes that cannot be opened are left out.
        int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0)
            keep.emplace_back(fd, path);
    }
    Mount("jtxns-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755");
    for (auto& k : keep) {
        // A bind mount of a device needs an existing file as its target, so an empty one is made
        // first.
        MakeFile(k.second);
        std::string source = "/proc/self/fd/" + std::to_string(k.first);
        Mount(source.c_str(), k.second.c_str(), nullptr, MS_BIND, nullptr);
        close(k.first);
    }
    MakeDirs("/dev/shm", 01777);
    Mount("jtxns-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    if (symlink("/proc/self/fd", "/dev/fd") != 0)
        Fail("cannot create /dev/fd: %s", strerror(errno));
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> binds;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--bind" && i + 1 < argc) {
            std::string v = argv[++i];
            size_t eq = v.find('=');
            // The split is at the first '=', so a source path cannot contain one. With nothing
            // after it, v[eq + 1] is the terminating zero and the argument is refused.
            if (eq == std::string::npos || v[eq + 1] != '/')
                Fail("--bind wants SOURCE=/TARGET, not '%s'", v.c_str());
            binds.emplace_back(v.substr(0, eq), v.substr(eq + 1));
            continue;
        }
        Fail("unknown argument '%s' (usage: jtxns [--bind SOURCE=/TARGET]... -- PROGRAM [ARGS...])", argv[i]);
    }
    if (i >= argc)
        Fail("no program given");
    if (geteuid() != 0)
        Fail("must run as root inside zqsandbox");
    // Inside zqsandbox the namespace is private already; the marker proves it.
    if (!getenv("ZQSANDBOX_OUT"))
        Fail("must run inside zqsandbox (ZQSANDBOX_OUT is not set)");

    OverlayProgramFolders({"/usr/sbin", "/usr/bin"});
    Mount("jtxns-log", "/var/log", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    // Has to follow OverlayProgramFolders, which uses /run for its own state and detaches it
    // again.
    Mount("jtxns-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    MakeDirs("/run/lock", 01777);
    // The umask can strip bits from the mode given to mkdir, so it is set again explicitly.
    chmod("/run/lock", 01777);
    struct stat st;
    // Where /var/lock is a symbolic link it gets no mount of its own.
    if (lstat("/var/lock", &st) == 0 && !S_ISLNK(st.st_mode))
        Mount("jtxns-lock", "/var/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    Mount("jtxns-module", "/sys/module", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    FreshDev();
    // Done in the given order after all other mounts, so a bind under /dev or /run stays visible.
    // Sources are looked up only now, so one under a covered folder is searched for in the new,
    // nearly empty one.
    for (auto& b : binds)
        Bind(b.first, b.second);

    // On success this does not return, and the program keeps the process ID and the mounts. The
    // name is searched in PATH, with the overlays and binds already in place.
    execvp(argv[i], argv + i);
    fprintf(stderr, "jtxns: cannot run '%s': %s\n", argv[i], strerror(errno));
    return errno == ENOENT ? 127 : 126;
}
