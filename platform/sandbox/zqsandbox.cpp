// zqsandbox: runs a program inside a private mount namespace so that it can
// use the suite's fixed paths (/tmp, /opt, /etc, /sbin/shutdown) without
// touching the machine. See README.md for the exact behaviour.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <string>
#include <vector>

namespace {

// Exit codes of the sandbox itself (the program's own code passes through).
const int kExitSandbox = 125;
const int kExitNoExec = 126;
const int kExitNotFound = 127;

const char kStateDir[] = "/tmp";  // the state tmpfs is mounted here first, then detached
const char kStandInMarker[] = "zqsandbox stand-in";

[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void Fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("zqsandbox: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(kExitSandbox);
}

void Usage()
{
    fputs("usage: zqsandbox [--esp] [--fixture DIR]... [--out DIR] -- PROGRAM [ARGS...]\n", stderr);
    exit(kExitSandbox);
}

// True when path is root or lies below it (both absolute, without "..").
bool IsBelow(const std::string& path, const char* root)
{
    size_t n = strlen(root);
    return path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/');
}

// The first folder below /tmp or /opt that holds path ("/tmp/x/y" gives
// "x"), or "" when path lies elsewhere or is that root itself.
std::string TopEntryBelow(const std::string& path, const char* root)
{
    if (!IsBelow(path, root) || path.size() <= strlen(root) + 1)
        return "";
    std::string rest = path.substr(strlen(root) + 1);
    return rest.substr(0, rest.find('/'));
}

// Trees below /tmp and /opt that the program needs (its own file, the out
// folder, the working folder: a build tree checked out below /tmp) are bound
// into the fresh tmpfs from the machine's folder, which stays reachable
// through a descriptor opened before the tmpfs covers it.
struct KeptTrees {
    std::vector<std::string> tmp, opt;

    void Add(const std::string& path)
    {
        for (auto* list : {&tmp, &opt}) {
            std::string top = TopEntryBelow(path, list == &tmp ? "/tmp" : "/opt");
            if (!top.empty() && std::find(list->begin(), list->end(), top) == list->end())
                list->push_back(top);
        }
    }
};

std::string RealPath(const char* path)
{
    char* p = realpath(path, nullptr);
    if (!p)
        Fail("'%s': %s", path, strerror(errno));
    std::string s(p);
    free(p);
    return s;
}

// Single-quoted for /bin/sh: every ' becomes '\''.
std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

void WriteNewFile(const char* path, const std::string& text, mode_t mode)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        Fail("cannot create '%s': %s", path, strerror(errno));
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size() || fchmod(fd, mode) != 0 || close(fd) != 0)
        Fail("cannot write '%s': %s", path, strerror(errno));
}

void MakeDir(const char* path, mode_t mode)
{
    if (mkdir(path, mode) != 0)
        Fail("cannot create folder '%s': %s", path, strerror(errno));
}

void Mount(const char* source, const char* target, const char* type, unsigned long flags, const char* data)
{
    if (mount(source, target, type, flags, data) != 0)
        Fail("cannot mount %s on '%s': %s", type ? type : "(bind)", target, strerror(errno));
}

// A fixture tree opened before any mount, so that it stays readable even when
// it lies below a folder that the sandbox covers.
struct Fixture {
    std::string path;
    int fd;
};

// Only the fixed paths that the sandbox makes private may be written.
void CheckFixtureTop(const Fixture& fx)
{
    DIR* d = fdopendir(dup(fx.fd));
    if (!d)
        Fail("cannot read fixture '%s': %s", fx.path.c_str(), strerror(errno));
    rewinddir(d);  // the duplicate shares its position with fx.fd
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!strcmp(n, ".") || !strcmp(n, ".."))
            continue;
        struct stat st;
        if (fstatat(fx.fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            Fail("fixture '%s/%s': %s", fx.path.c_str(), n, strerror(errno));
        if (!S_ISDIR(st.st_mode) || (strcmp(n, "etc") && strcmp(n, "opt") && strcmp(n, "tmp")))
            Fail("fixture '%s': only the folders etc, opt and tmp may stand at its top, not '%s'",
                 fx.path.c_str(), n);
    }
    closedir(d);
}

void CopyFile(int srcDir, int dstDir, const char* name, const struct stat& st, const std::string& shown)
{
    int in = openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        Fail("fixture '%s': %s", shown.c_str(), strerror(errno));
    // Whatever stands in the way (a link in /etc, say) is replaced, never followed.
    if (unlinkat(dstDir, name, 0) != 0 && errno != ENOENT)
        Fail("cannot replace '%s': %s", shown.c_str(), strerror(errno));
    int out = openat(dstDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        Fail("cannot create '%s': %s", shown.c_str(), strerror(errno));
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0)
            Fail("fixture '%s': %s", shown.c_str(), strerror(errno));
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, n - off);
            if (w < 0)
                Fail("cannot write '%s': %s", shown.c_str(), strerror(errno));
            off += w;
        }
    }
    if (fchmod(out, st.st_mode & 07777) != 0 || close(out) != 0)
        Fail("cannot write '%s': %s", shown.c_str(), strerror(errno));
    close(in);
}

void CopySymlink(int srcDir, int dstDir, const char* name, const std::string& shown)
{
    char target[4096];
    ssize_t n = readlinkat(srcDir, name, target, sizeof target - 1);
    if (n < 0)
        Fail("fixture '%s': %s", shown.c_str(), strerror(errno));
    target[n] = '\0';
    if (unlinkat(dstDir, name, 0) != 0 && errno != ENOENT)
        Fail("cannot replace '%s': %s", shown.c_str(), strerror(errno));
    if (symlinkat(target, dstDir, name) != 0)
        Fail("cannot create '%s': %s", shown.c_str(), strerror(errno));
}

// Copies the contents of srcDir into dstDir. Folders on the target side are
// entered without following links, so nothing outside the sandbox's own
// mounts can be reached through a link that already stands there.
void CopyTree(int srcDir, int dstDir, const std::string& shown)
{
    DIR* d = fdopendir(dup(srcDir));
    if (!d)
        Fail("fixture '%s': %s", shown.c_str(), strerror(errno));
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!strcmp(n, ".") || !strcmp(n, ".."))
            continue;
        std::string path = shown + "/" + n;
        struct stat st;
        if (fstatat(srcDir, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            Fail("fixture '%s': %s", path.c_str(), strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            if (mkdirat(dstDir, n, st.st_mode & 07777) != 0 && errno != EEXIST)
                Fail("cannot create folder '%s': %s", path.c_str(), strerror(errno));
            int sub = openat(srcDir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                Fail("fixture '%s': %s", path.c_str(), strerror(errno));
            int dsub = openat(dstDir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dsub < 0)
                Fail("'%s' is not a folder inside the sandbox (%s)", path.c_str(), strerror(errno));
            CopyTree(sub, dsub, path);
            close(sub);
            close(dsub);
        } else if (S_ISREG(st.st_mode)) {
            CopyFile(srcDir, dstDir, n, st, path);
        } else if (S_ISLNK(st.st_mode)) {
            CopySymlink(srcDir, dstDir, n, path);
        } else {
            Fail("fixture '%s': only folders, files and symbolic links can be copied", path.c_str());
        }
    }
    closedir(d);
}

// The stand-in appends its arguments, separated by blanks, as one line to
// OUT/shutdown.log and reboots nothing.
std::string StandInScript(const std::string& outDir)
{
    return std::string("#!/bin/sh\n") + "# " + kStandInMarker + " for /sbin/shutdown: records, never reboots\n" +
           "IFS=' '\n" + "printf '%s\\n' \"$*\" >> " + ShellQuote(outDir + "/shutdown.log") + "\n";
}

// Puts the stand-in script (on the state tmpfs) in place of /sbin/shutdown.
// The program behind the name is covered by a bind mount; when the name leads
// nowhere, the folder gets an overlay and the stand-in is created in it.
void PlaceStandIn(const std::string& script)
{
    char* real = realpath("/sbin/shutdown", nullptr);
    if (real) {
        struct stat st;
        if (stat(real, &st) != 0 || !S_ISREG(st.st_mode))
            Fail("'/sbin/shutdown' leads to '%s', which is not a regular file", real);
        Mount(script.c_str(), real, nullptr, MS_BIND, nullptr);
        free(real);
        return;
    }
    if (errno != ENOENT)
        Fail("'/sbin/shutdown': %s", strerror(errno));
    std::string sbin = RealPath("/sbin");
    std::string upper = std::string(kStateDir) + "/sbin-upper";
    std::string work = std::string(kStateDir) + "/sbin-work";
    MakeDir(upper.c_str(), 0755);
    MakeDir(work.c_str(), 0700);
    std::string opts = "lowerdir=" + sbin + ",upperdir=" + upper + ",workdir=" + work;
    Mount("overlay", sbin.c_str(), "overlay", 0, opts.c_str());
    std::string target = sbin + "/shutdown";
    if (unlink(target.c_str()) != 0 && errno != ENOENT)
        Fail("cannot replace '%s': %s", target.c_str(), strerror(errno));
    std::string text;
    int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
    if (n <= 0)
        Fail("cannot read the stand-in '%s'", script.c_str());
    close(fd);
    WriteNewFile(target.c_str(), std::string(buf, n), 0755);
}

const char kEfiVarsDir[] = "/tmp/efivars";
const char kGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// One variable as the efivarfs back end of libefivar keeps it: the 4-byte
// attributes, then the value.
void WriteEfiVariable(const char* name, uint32_t attributes, uint64_t value, size_t width)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(attributes >> (8 * i));
    for (size_t i = 0; i < width; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    WriteNewFile((std::string(kEfiVarsDir) + "/" + name + "-" + kGlobalGuid).c_str(), bytes, 0644);
}

// A fresh EFI system partition: tmpfs on /boot (the machine's stays out of
// reach) and another on /boot/efi, so that it is a mount point of its own; and
// the firmware's variables as a folder that libefivar is pointed at.
void MakeEsp()
{
    struct stat st;
    if (stat("/boot", &st) != 0 || !S_ISDIR(st.st_mode))
        Fail("--esp: '/boot' is not a folder");
    Mount("zqsandbox-boot", "/boot", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    MakeDir("/boot/efi", 0755);
    Mount("zqsandbox-esp", "/boot/efi", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    MakeDir(kEfiVarsDir, 0700);
    // Boot-service and runtime access; bit 2: capsules delivered on disk.
    WriteEfiVariable("OsIndicationsSupported", 6, 0x4, 8);
    WriteEfiVariable("BootCurrent", 6, 0x0001, 2);
    if (setenv("LIBEFIVAR_OPS", "efivarfs", 1) != 0 ||
        setenv("EFIVARFS_PATH", (std::string(kEfiVarsDir) + "/").c_str(), 1) != 0)
        Fail("setenv: %s", strerror(errno));
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Fixture> fixtures;
    const char* out = ".";
    bool fEsp = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "--fixture" || a == "--out") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "--out") {
                out = v;
            } else {
                int fd = open(v, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    Fail("fixture '%s': %s", v, strerror(errno));
                fixtures.push_back({v, fd});
            }
            continue;
        }
        if (a == "--esp") {
            fEsp = true;
            continue;
        }
        if (a == "-h" || a == "--help")
            Usage();
        fprintf(stderr, "zqsandbox: unknown argument '%s'\n", argv[i]);
        Usage();
    }
    if (i >= argc)
        Usage();
    char** program = argv + i;

    std::string outDir = RealPath(out);
    struct stat st;
    if (stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Fail("--out '%s' is not a folder", out);
    if (IsBelow(outDir, "/etc"))
        Fail("--out '%s' must lie outside /etc", outDir.c_str());
    KeptTrees kept;
    kept.Add(outDir);
    if (strchr(program[0], '/'))
        kept.Add(RealPath(program[0]));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
        kept.Add(cwd);
    for (const Fixture& fx : fixtures)
        CheckFixtureTop(fx);

    if (geteuid() != 0)
        Fail("must run as root (it makes a private mount namespace)");
    if (unshare(CLONE_NEWNS) != 0)
        Fail("unshare(CLONE_NEWNS): %s", strerror(errno));
    // Nothing mounted from here on may propagate back to the machine.
    Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);

    Mount("zqsandbox-state", kStateDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=16m");
    std::string etcUpper = std::string(kStateDir) + "/etc-upper";
    std::string etcWork = std::string(kStateDir) + "/etc-work";
    std::string script = std::string(kStateDir) + "/shutdown";
    MakeDir(etcUpper.c_str(), 0755);
    MakeDir(etcWork.c_str(), 0700);
    WriteNewFile(script.c_str(), StandInScript(outDir), 0755);
    std::string etcOpts = "lowerdir=/etc,upperdir=" + etcUpper + ",workdir=" + etcWork;
    Mount("overlay", "/etc", "overlay", 0, etcOpts.c_str());
    PlaceStandIn(script);
    // The overlays and the bind mount keep their own references to the state
    // tmpfs, so it can leave the tree and the program never sees it.
    if (umount2(kStateDir, MNT_DETACH) != 0)
        Fail("cannot detach the state tmpfs: %s", strerror(errno));

    int hostTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int hostOpt = open("/opt", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (hostTmp < 0 || hostOpt < 0)
        Fail("cannot open /tmp or /opt: %s", strerror(errno));
    Mount("zqsandbox-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    Mount("zqsandbox-opt", "/opt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    for (auto [list, fd, root] : {std::make_tuple(&kept.tmp, hostTmp, "/tmp"),
                                  std::make_tuple(&kept.opt, hostOpt, "/opt")}) {
        for (const std::string& top : *list) {
            std::string target = std::string(root) + "/" + top;
            std::string source = "/proc/self/fd/" + std::to_string(fd) + "/" + top;
            struct stat top_st;
            if (fstatat(fd, top.c_str(), &top_st, 0) != 0)
                Fail("cannot find '%s/%s': %s", root, top.c_str(), strerror(errno));
            if (S_ISDIR(top_st.st_mode))
                MakeDir(target.c_str(), 0755);
            else
                WriteNewFile(target.c_str(), "", 0600);
            Mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
        }
    }
    close(hostTmp);
    close(hostOpt);
    if (getcwd(cwd, sizeof cwd) != nullptr && chdir(cwd) != 0)
        Fail("cannot return to the working folder '%s': %s", cwd, strerror(errno));

    if (fEsp)
        MakeEsp();

    int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        Fail("cannot open '/': %s", strerror(errno));
    for (const Fixture& fx : fixtures) {
        CopyTree(fx.fd, root, "");
        close(fx.fd);
    }
    close(root);

    if (setenv("ZQSANDBOX_OUT", outDir.c_str(), 1) != 0)
        Fail("setenv: %s", strerror(errno));
    execvp(program[0], program);
    int err = errno;
    fprintf(stderr, "zqsandbox: cannot run '%s': %s\n", program[0], strerror(err));
    return err == ENOENT ? kExitNotFound : kExitNoExec;
}
