/*
 * Reads process facts from /proc, finds, kills and waits for processes, and starts programs. The
 * /proc readers build their paths with ProcPath and treat an entry that cannot be opened as a
 * missing value or a false result. The four ProgramRun variants pass through ProgramRun, which
 * changes folder, forks, executes and then waits or returns at once. A child started in the
 * background is collected later with ChildWait, using the pid that ProgramRun stored.
 */
#include "ProcessHelpers.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string ProcPath(uint32_t pid, const char* entry)
{
    return pid ? "/proc/" + std::to_string(pid) + "/" + entry : std::string("/proc/self/") + entry;
}

}  // namespace

// Compares the first word of each status line with key, so key needs its colon, as in "VmSize:".
// If no line matches, *value keeps what the caller put there; set it beforehand.
void ProcStatusValueGet(uint32_t pid, uint64_t* value, const char* key)
{
    std::ifstream in(ProcPath(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != key)
            continue;
        uint64_t number = 0;
        std::string unit;
        // A matching line whose second word is no number ends the search with *value untouched.
        if (!(words >> number))
            return;
        words >> unit;
        // The unit turns the figure into bytes: "1234 kB" becomes 1234 << 10 = 1263616. A line
        // without a unit is taken as it stands.
        if (unit == "kB")
            number <<= 10;
        else if (unit == "MB")
            number <<= 20;
        else if (unit == "GB")
            number <<= 30;
        *value = number;
        return;
    }
}

void ProcStatusValueGetScaled(uint32_t pid, uint64_t* value, const char* key, uint32_t shifts)
{
    ProcStatusValueGet(pid, value, key);
    // Each round divides by 1024 and drops the remainder: with shifts 2, 3145728 bytes become 3. A
    // missing key still has the caller's own number divided.
    for (uint32_t i = 0; i < shifts; ++i)
        *value /= 1024;
}

bool ProcessMemoryInfoGet(uint32_t pid, uint64_t* size, uint64_t* peak, uint64_t* swap, uint64_t* fourth,
                          uint64_t* nonLibrary)
{
    *size = *peak = *swap = *fourth = *nonLibrary = 0;
    // Starts at 0 so that a status without this line subtracts nothing from the size.
    uint64_t lib = 0;
    ProcStatusValueGet(pid, size, "VmSize:");
    ProcStatusValueGet(pid, peak, "VmPeak:");
    ProcStatusValueGet(pid, swap, "VmSwap:");
    ProcStatusValueGet(pid, &lib, "VmLib:");
    *nonLibrary = *size - lib;
    // Kernel threads have no Vm lines in their status, so both stay 0 and the result is false.
    return *peak != 0 && *size != 0;
}

bool ProcEntryRead(uint32_t pid, const char* entry, std::string* text)
{
    std::ifstream in(ProcPath(pid, entry));
    if (!in)
        return false;
    text->clear();
    // Only the first line is taken, without its line feed, which suits one-line entries such as
    // comm. An entry that opens but is empty still returns true.
    std::getline(in, *text);
    return true;
}

bool ProcessNameGet(std::string* name, uint32_t pid) { return ProcEntryRead(pid, "comm", name); }

bool ProcessExePathGet(std::string& path, uint32_t pid)
{
    char buf[4096];
    ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, sizeof buf);
    if (n < 0)
        return false;
    // readlink writes no terminating NUL, so the length has to come from its return value.
    path.assign(buf, static_cast<size_t>(n));
    return true;
}

bool ProcessNameAndExeGet(uint32_t pid, std::string* name, std::string& path)
{
    // Both calls run before the results are combined, so name may be filled even when the exe link
    // cannot be read and the result is false.
    bool named = ProcessNameGet(name, pid);
    bool exe = ProcessExePathGet(path, pid);
    return named && exe;
}

// Takes the first match in the order readdir delivers, which need not be the lowest pid. The
// kernel keeps at most 15 characters of a program's name in comm, so a longer name matches no
// program.
bool ProcessFindByName(pid_t* pid, const char* name)
{
    *pid = -1;
    DIR* dir = opendir("/proc");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long number = strtol(e->d_name, &end, 10);
        // Passes only names that are numbers throughout: for "self" strtol stops at the first
        // letter, and *end is then not NUL.
        if (*end || number <= 0)
            continue;
        std::string comm;
        if (ProcessNameGet(&comm, static_cast<uint32_t>(number)) && comm == name) {
            *pid = static_cast<pid_t>(number);
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// True only for a normal exit with code 0. An exit with 3 returns false and stores 3; death by a
// signal returns false and leaves -1.
bool ChildWait(pid_t pid, int* exitCode)
{
    *exitCode = -1;
    int status = 0;
    pid_t r;
    do {
        // A signal handler in the caller can interrupt the wait while the child still runs, so
        // EINTR only repeats the call.
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status))
        return false;
    *exitCode = WEXITSTATUS(status);
    return *exitCode == 0;
}

// Needs the pid of one process: kill takes -1, which ProcessFindByName and ProgramRun store on
// failure, as every process the caller may signal. A killed child still has to be collected with
// ChildWait, which then reports false and -1.
bool ProcessKill(pid_t pid) { return kill(pid, SIGKILL) == 0; }

std::string CurrentDirectoryGet()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool CurrentDirectoryCopy(std::string& dir)
{
    // Goes through a local string so that dir keeps its old value on failure.
    std::string cwd = CurrentDirectoryGet();
    if (cwd.empty())
        return false;
    dir = cwd;
    return true;
}

bool CurrentDirectorySet(const char* dir) { return dir && *dir && chdir(dir) == 0; }

bool ProcessStateQueryStub(uint32_t, uint32_t* out)
{
    *out = 1;
    return false;
}

bool ProgramRun(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool, bool background,
                bool keepDescriptors)
{
    // Splits at whitespace alone and uses no shell, so quotes, wildcards and redirections reach
    // the program as ordinary characters, and an argument cannot contain a space.
    std::vector<std::string> words;
    std::istringstream split(commandLine ? commandLine : "");
    for (std::string w; split >> w;)
        words.push_back(w);
    // Points into the strings of words, which must stay unchanged until execvp. Building it before
    // the fork spares the child these allocations.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    std::string oldDir;
    // The parent changes folder and the child inherits it through fork. If the change fails, the
    // program still starts in the present folder, and the emptied oldDir says that there is no way
    // back to take.
    if (workDir) {
        oldDir = CurrentDirectoryGet();
        if (chdir(workDir) != 0)
            oldDir.clear();
    }
    *exitCode = -1;
    *pid = fork();
    if (*pid == 0) {
        if (!keepDescriptors) {
            struct rlimit lim;
            long maxFd = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<long>(lim.rlim_cur) : 1024;
            // An unlimited descriptor limit becomes -1 as a long, which would close nothing; it
            // and other small values are replaced by 1024.
            if (maxFd < 256)
                maxFd = 1024;
            // Starts at 3 so that the program keeps standard input, output and error.
            for (long fd = 3; fd < maxFd; ++fd)
                close(static_cast<int>(fd));
        }
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGALRM);
        // The signal mask survives execvp, so the program starts with these four signals blocked
        // until it unblocks them itself. SIGKILL cannot be blocked, so ProcessKill still works.
        sigprocmask(SIG_BLOCK, &set, nullptr);
        if (argv[0])
            execvp(argv[0], argv.data());
        // Reached when the command line is empty or execvp fails. _exit skips the exit handlers
        // and stdio buffers copied from the parent, which would otherwise run or be written twice.
        // The caller cannot tell this 255 from a program's own.
        _exit(255);
    }
    // Comes before the check for a failed fork, so the parent returns to its folder in that case
    // too.
    if (workDir && !oldDir.empty() && chdir(oldDir.c_str()) != 0) {
        // The program was started; only the way back failed.
    }
    if (*pid < 0) {
        *pid = -1;
        return false;
    }
    // Says only that the fork worked: a program that could not be executed shows up later as exit
    // code 255 in ChildWait. *exitCode stays -1 here.
    if (background)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(*pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != *pid || !WIFEXITED(status))
        return false;
    *exitCode = WEXITSTATUS(status);
    return *exitCode == 0;
}

bool ProgramRunWait(const char* commandLine, const char* workDir, bool ignored, bool keepDescriptors)
{
    pid_t pid;
    int code;
    // Code and pid are dropped, so a program that failed and one that never started both give
    // false.
    return ProgramRun(commandLine, &pid, &code, workDir, ignored, false, keepDescriptors);
}

bool ProgramRunWaitPid(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool ignored,
                       bool keepDescriptors)
{
    return ProgramRun(commandLine, pid, exitCode, workDir, ignored, false, keepDescriptors);
}

bool ProgramRunBackground(const char* commandLine, const char* workDir, bool ignored, bool keepDescriptors)
{
    pid_t pid;
    int code;
    // The pid is not passed on; a caller that has to wait for the child or kill it needs
    // ProgramRunBackgroundPid.
    return ProgramRun(commandLine, &pid, &code, workDir, ignored, true, keepDescriptors);
}

bool ProgramRunBackgroundPid(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool ignored,
                             bool keepDescriptors)
{
    return ProgramRun(commandLine, pid, exitCode, workDir, ignored, true, keepDescriptors);
}
