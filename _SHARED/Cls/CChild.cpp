/*
 * Starts programs and collects how they ended. CChild forks and executes a path with its own
 * argument and environment tables; its waiting calls go through WaitPid, which remembers a
 * collected status so that the pid is not waited for again. CPipeChild and MscShutdown start their
 * programs through Spawn. CPipeChild wraps its end of a pipe in a stream, starts the program on
 * the first read or write if need be, and closes the stream in Unload before it waits. The tables
 * of CChild have to be filled before Run, because the child sees them as they are at the fork.
 */
#include "CChild.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CTime.h"
#include "CZoltTrace.h"

extern char** environ;

namespace {

// Adds a copy of pszText to a null-terminated table of at most
// CChild::MAX_ENTRIES entries.
BOOL TableAdd(char** table, int& count, const char* pszText)
{
    // The limit leaves a slot for the terminator: with 9 entries stored, the tenth goes to index 9
    // and the null to index 10, the last one of the MAX_ENTRIES + 1 slots.
    if (!pszText || count >= CChild::MAX_ENTRIES)
        return FALSE;
    char* copy = strdup(pszText);
    if (!copy)
        return FALSE;
    table[count++] = copy;
    table[count] = nullptr;
    return TRUE;
}

void TableClear(char** table, int& count)
{
    for (int i = 0; i < count; ++i)
        free(table[i]);
    // Resets every slot, the terminator's included, so that no freed pointer stays behind.
    for (int i = 0; i <= CChild::MAX_ENTRIES; ++i)
        table[i] = nullptr;
    count = 0;
}

}  // namespace

CChild::CChild() : m_argc(0), m_envc(0), m_pid(0), m_fReaped(false)
{
    for (int i = 0; i <= MAX_ENTRIES; ++i)
        m_argv[i] = m_envp[i] = nullptr;
}

CChild::CChild(const char* pszPath) : CChild()
{
    m_csPath = pszPath;
}

CChild::~CChild()
{
    Cleanup();
}

CChild& CChild::operator=(const char* pszPath)
{
    m_csPath = pszPath;
    // Entry 0 of a filled argument table repeats the path and has to follow it. The copy is made
    // before the old entry is freed, so a failed strdup leaves a usable table with the old path in
    // it.
    if (m_argc > 0) {
        char* copy = strdup(m_csPath);
        if (copy) {
            free(m_argv[0]);
            m_argv[0] = copy;
        }
    }
    return *this;
}

void CChild::Cleanup()
{
    ArgRemoveAll();
    EnvRemoveAll();
    // With pid 0, WaitPid answers ECHILD until the next Run.
    m_pid = 0;
    m_fReaped = false;
}

BOOL CChild::ArgAdd(const char* pszArg)
{
    if (!pszArg || m_argc >= MAX_ENTRIES)
        return FALSE;
    // The first argument brings the path in as entry 0, which leaves room for 9 arguments out of
    // 10 entries.
    if (m_argc == 0 && !TableAdd(m_argv, m_argc, m_csPath))
        return FALSE;
    if (!TableAdd(m_argv, m_argc, pszArg)) {
        // A count of 1 here means that this call has just added the path. It is taken out again,
        // because Run reads m_argc 0 as "no arguments".
        if (m_argc == 1)
            ArgRemoveAll();
        return FALSE;
    }
    return TRUE;
}

BOOL CChild::EnvAdd(const char* pszEntry)
{
    // The first entry changes what the child inherits: Run then passes this table as the whole
    // environment, without the caller's variables.
    return TableAdd(m_envp, m_envc, pszEntry);
}

void CChild::ArgRemoveAll()
{
    TableClear(m_argv, m_argc);
}

void CChild::EnvRemoveAll()
{
    TableClear(m_envp, m_envc);
}

BOOL CChild::Run()
{
    static const char kSig[] = "BOOL CChild::Run()";
    g_trc.OutTV2(3, kSig, "Enter", "", "m_csPath='%s', m_argc=%d, m_envc=%d", (const char*)m_csPath, m_argc,
                 m_envc);
    // Buffered output would otherwise be written twice, once by the child.
    fflush(nullptr);
    // A failed exec shows only in the child, when the parent may already have returned TRUE. The
    // parent learns of it as exit status 1, which looks the same as a program that itself exits
    // with 1.
    pid_t pid = fork();
    if (pid < 0) {
        m_pid = -1;
        g_trc.OutTV2(1, kSig, "Internal", "error on calling fork()", "errno='%s'", strerror(errno));
        g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, m_pid=%d", MscBoolStr(false), m_pid);
        return FALSE;
    }
    if (pid == 0) {
        const char* path = m_csPath;
        const char* call;
        // An exec call returns only when it fails, so everything behind this chain is the error
        // path. The two variants without an environment table pass on the caller's environment.
        if (m_argc > 0 && m_envc > 0) {
            call = "execve";
            execve(path, m_argv, m_envp);
        } else if (m_argc > 0) {
            call = "execv";
            execv(path, m_argv);
        } else if (m_envc > 0) {
            call = "execle";
            execle(path, "", (char*)nullptr, m_envp);
        } else {
            call = "execl";
            execl(path, "", (char*)nullptr);
        }
        // The error text is fetched before the traces, which could change errno.
        const char* err = strerror(errno);
        g_trc.OutTV2(1, kSig, "Internal", "", "'%s' %s error '%s'", path, call, err);
        g_trc.OutTV2(1, kSig, "Internal", "This should never be reached", "%s", "");
        printf("Execution error, path='%s', errno='%s'\n", path, err);
        // _exit does not flush stdio buffers, so the message would be lost without this.
        fflush(stdout);
        // _exit: the parent's atexit handlers and static objects are not ours to run.
        _exit(1);
    }
    m_pid = pid;
    m_fReaped = false;
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, m_pid=%d", MscBoolStr(true), m_pid);
    return TRUE;
}

// waitpid on the own child only; never on 0 or -1 (which would take any child).
int CChild::WaitPid(int* pStatus, int nOptions)
{
    // Covers a child that was not started, a failed fork and a status already collected. errno is
    // set as waitpid would set it, so callers can treat all of these as one failed wait.
    if (m_pid <= 0 || m_fReaped) {
        errno = ECHILD;
        return -1;
    }
    int r;
    // A signal handler running in the caller can interrupt waitpid; that says nothing about the
    // child, so the call is repeated.
    do {
        r = waitpid(m_pid, pStatus, nOptions);
    } while (r < 0 && errno == EINTR);
    // With WUNTRACED or WCONTINUED waitpid also reports stops and resumes. Such a child still
    // exists and must stay waitable, so only an exit or a fatal signal marks it as reaped.
    if (r == m_pid && (WIFEXITED(*pStatus) || WIFSIGNALED(*pStatus)))
        m_fReaped = true;
    return r;
}

// The exit status of a child that exited, else the traces of how it ended and -1.
int CChild::StatusEvaluate(int nStatus, const char* pszSig)
{
    const char* path = m_csPath;
    if (WIFEXITED(nStatus)) {
        g_trc.OutTV2(2, pszSig, "Internal", "", "waitpid for '%s' reported WIFEXITED, WEXITSTATUS = %d", path,
                     WEXITSTATUS(nStatus));
        return WEXITSTATUS(nStatus);
    }
    if (WIFSIGNALED(nStatus)) {
        g_trc.OutTV2(1, pszSig, "Internal", "", "waitpid for '%s' reported WIFSIGNALED", path);
        g_trc.OutTV2(1, pszSig, "Internal", "", "waitpid for '%s' reported WTERMSIG", path);
        if (WCOREDUMP(nStatus))
            g_trc.OutTV2(1, pszSig, "Internal", "", "waitpid for '%s' reported WCOREDUMP", path);
    }
    if (WIFSTOPPED(nStatus)) {
        g_trc.OutTV2(2, pszSig, "Internal", "", "waitpid for '%s' reported WIFSTOPPED", path);
        g_trc.OutTV2(2, pszSig, "Internal", "", "waitpid for '%s' reported WSTOPSIG", path);
    }
    return -1;
}

int CChild::Wait(BOOL fBlock)
{
    static const char kSig[] = "int CChild::Wait(BOOL)";
    g_trc.OutTV2(3, kSig, "Enter", "", "fBlock=%s, m_pid=%d", MscBoolStr(fBlock), m_pid);
    int status = 0;
    // With WNOHANG the result is 0 while the child runs, and ret stays -1 just as for an error. A
    // caller that has to tell the two apart uses IsProcessRunning.
    int r = WaitPid(&status, fBlock ? 0 : WNOHANG);
    int ret = -1;
    if (r < 0)
        g_trc.OutTV2(1, kSig, "Internal", "", "waitpid for '%s' returned an error", (const char*)m_csPath);
    else if (r > 0)
        ret = StatusEvaluate(status, kSig);
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%d", ret);
    return ret;
}

int CChild::WaitSecs(int nTimeoutSecs)
{
    static const char kSig[] = "int CChild::WaitSecs(int)";
    g_trc.OutTV2(3, kSig, "Enter", "", "nTimeoutSecs=%d (-1=infinite), m_pid=%d", nTimeoutSecs, m_pid);
    int ret = -1;
    int status = 0;
    // Only -1 means no limit; any other negative value passes both branches and returns -1 without
    // waiting.
    if (nTimeoutSecs == -1) {
        int r = WaitPid(&status, 0);
        if (r < 0)
            g_trc.OutTV2(1, kSig, "Internal", "", "waitpid for '%s' returned an error", (const char*)m_csPath);
        else
            ret = StatusEvaluate(status, kSig);
    } else if (nTimeoutSecs >= 0) {
        CTime deadline = CTime::GetCurrentTime() + CTimeSpan(nTimeoutSecs);
        // waitpid knows no timeout, so the child is polled every 200 ms. The poll comes before the
        // deadline test: a child that has already ended still delivers its status with a timeout
        // of 0.
        for (;;) {
            int r = WaitPid(&status, WNOHANG);
            g_trc.OutTV2(3, kSig, "Internal", "", "result=%d, iStatus=%d", r, status);
            if (r < 0) {
                g_trc.OutTV2(1, kSig, "Internal", "", "waitpid for '%s' returned an error", (const char*)m_csPath);
                break;
            }
            if (r > 0) {
                ret = StatusEvaluate(status, kSig);
                break;
            }
            g_trc.OutTV2(2, kSig, "Internal", "",
                         "There is at last one process (usually a child) whose status information is not available");
            // This point is reached only after WaitPid returned 0, so the pid still belongs to the
            // child. SIGKILL cannot be caught or ignored, which lets the blocking wait end. ret
            // stays -1 even if the child exits by itself just before the kill.
            if (CTime::GetCurrentTime() > deadline) {
                g_trc.OutTV2(2, kSig, "Internal", "", "Timeout waiting for the process");
                // A child left running past its time would hold on to whatever it was doing.
                if (kill(m_pid, SIGKILL) == 0 && WaitPid(&status, 0) == m_pid)
                    g_trc.OutTV2(2, kSig, "Internal", "", "process %d killed", m_pid);
                else
                    g_trc.OutTV2(1, kSig, "Internal", "", "cannot kill process %d: %s", m_pid, strerror(errno));
                break;
            }
            usleep(200 * 1000);
        }
    }
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%d", ret);
    return ret;
}

bool CChild::IsProcessRunning(int& nExitStatus)
{
    static const char kSig[] = "bool CChild::IsProcessRunning(int&)";
    nExitStatus = -1;
    g_trc.OutTV2(3, kSig, "Enter", "", "m_pid=%d", m_pid);
    bool ret = false;
    int status = 0;
    if (m_pid < 0) {
        g_trc.OutTV2(1, kSig, "Internal", "Starting process before failed", "%s", "");
    } else if (m_pid == 0) {
        g_trc.OutTV2(1, kSig, "Internal", "Process wasn't started or it is running as client", "%s", "");
    } else {
        // The extra flags report a stop or a resume as well, and both count as running below. An
        // exit status can be collected once: after this call has seen the end, Wait returns -1,
        // and after a successful Wait this call returns false with -1.
        int r = WaitPid(&status, WNOHANG | WUNTRACED | WCONTINUED);
        if (r == 0) {
            ret = true;
        } else if (r < 0) {
            // The status can't be had (already collected, or not our child): it does not run for us.
            g_trc.OutTV2(1, kSig, "Internal", "waitpid failed", "waitresult=%d", r);
        } else if (WIFEXITED(status)) {
            nExitStatus = WEXITSTATUS(status);
            g_trc.OutTV2(3, kSig, "Internal",
                         "the child terminated normally, that is, by calling exit(3) or _exit(2), or by returning "
                         "from main()",
                         "Exit Status=%d", nExitStatus);
        } else if (WIFSIGNALED(status)) {
            if (WCOREDUMP(status))
                g_trc.OutTV2(2, kSig, "Internal", "the child produced a core dump", "WTERMSIG=%d", WTERMSIG(status));
            else
                g_trc.OutTV2(2, kSig, "Internal", "the child process was terminated by a signal", "WTERMSIG=%d",
                             WTERMSIG(status));
        } else if (WIFSTOPPED(status)) {
            g_trc.OutTV2(2, kSig, "Internal", "child process was stopped by delivery of a signal", "WSTOPSIG=%d",
                         WSTOPSIG(status));
            ret = true;
        } else if (WIFCONTINUED(status)) {
            g_trc.OutTV2(3, kSig, "Internal", "the child process was resumed by delivery of SIGCONT", "%s", "");
            ret = true;
        } else {
            g_trc.OutTV2(1, kSig, "Internal", "Unknown value of status", "status=%d", status);
            ret = true;
        }
    }
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, nExitStatus=%d", MscBoolStr(ret), nExitStatus);
    return ret;
}

namespace {

// Starts argv[0] (along PATH when it holds no '/') with the given file
// actions; 0 or the errno value of the failed start, exec failures included.
int Spawn(pid_t& pid, const std::vector<CString>& args, posix_spawn_file_actions_t* pActions)
{
    // The pointers borrow the text of args, so args must stay unchanged until posix_spawnp has
    // returned.
    std::vector<char*> argv;
    for (const CString& a : args)
        argv.push_back(const_cast<char*>((const char*)a));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    int err = posix_spawnattr_init(&attr);
    if (err)
        return err;
    // Ignored signals survive exec: the program gets SIGPIPE back, so it ends
    // when its reader goes away.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    // The signal set above takes effect only with this flag.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // Puts the caller's buffered output ahead of what the program writes to the same terminal or
    // file.
    fflush(nullptr);
    // The error number is the return value, not errno, and callers pass it to strerror.
    err = posix_spawnp(&pid, argv[0], pActions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return err;
}

// Text for the trace only. The quotes show where an argument ends: 'a b' is one argument, 'a' 'b'
// are two.
std::string ArgsText(const std::vector<CString>& args)
{
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            s += ' ';
        s += '\'';
        s += (const char*)args[i];
        s += '\'';
    }
    return s;
}

}  // namespace

CPipeChild::CPipeChild() : m_fDiscardErrors(false), m_pStream(nullptr), m_pid(0), m_pszLine(nullptr)
{
    m_szMode[0] = 'r';
    m_szMode[1] = '\0';
}

// A failed start is not reported here; IsLoaded tells, and the next read or write tries again.
CPipeChild::CPipeChild(const std::vector<CString>& args, const char* pszMode) : CPipeChild()
{
    Load(args, pszMode);
}

CPipeChild::~CPipeChild()
{
    Unload();
    free(m_pszLine);
}

// Ends the previous program first. The new one starts with the next Load, read or write.
CPipeChild& CPipeChild::operator=(const std::vector<CString>& args)
{
    Unload();
    m_args = args;
    return *this;
}

BOOL CPipeChild::Load(const std::vector<CString>& args, const char* pszMode)
{
    // While a program is loaded, new arguments and a new mode are ignored; Unload has to come
    // first.
    if (m_pStream)
        return TRUE;
    m_args = args;
    // A null or empty mode keeps the one set before.
    if (pszMode && pszMode[0])
        m_szMode[0] = pszMode[0];
    return Load();
}

BOOL CPipeChild::Load()
{
    static const char kSig[] = "BOOL CPipeChild::Load(const std::vector<CString>&, const char*)";
    if (m_pStream)
        return TRUE;
    std::string argsText = ArgsText(m_args);
    g_trc.OutTV2(3, kSig, "Enter", "", "args=%s, mode='%s'", argsText.c_str(), m_szMode);
    bool ok = false;
    bool fRead = m_szMode[0] == 'r';
    // Close-on-exec keeps both pipe ends from leaking into started programs. The duplicate that
    // adddup2 places on the standard descriptor does not carry the flag and stays open.
    int fds[2] = {-1, -1};
    if (m_args.empty() || m_args[0].IsEmpty()) {
        g_trc.OutTV2(1, kSig, "Internal", "no program given", "%s", "");
    } else if (!fRead && m_szMode[0] != 'w') {
        g_trc.OutTV2(1, kSig, "Internal", "invalid mode", "mode='%s'", m_szMode);
    } else if (pipe2(fds, O_CLOEXEC) != 0) {
        g_trc.OutTV2(1, kSig, "Internal", "pipe failed", "program='%s', error='%s'", (const char*)m_args[0],
                     strerror(errno));
    } else {
        // In mode "r" the program writes into fds[1] as its standard output and this side reads
        // fds[0]; in mode "w" the roles are swapped.
        int mine = fRead ? fds[0] : fds[1];
        int theirs = fRead ? fds[1] : fds[0];
        posix_spawn_file_actions_t actions;
        int err = posix_spawn_file_actions_init(&actions);
        if (!err)
            err = posix_spawn_file_actions_adddup2(&actions, theirs, fRead ? STDOUT_FILENO : STDIN_FILENO);
        if (!err && m_fDiscardErrors)
            err = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (!err)
            err = Spawn(pid, m_args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // This process must give up its copy of the program's end. In mode "r" the pipe would
        // otherwise keep an open writer, and reading would never reach the end of the output.
        close(theirs);
        if (err) {
            close(mine);
            g_trc.OutTV2(1, kSig, "Internal", "cannot start the program", "program='%s', error='%s'",
                         (const char*)m_args[0], strerror(err));
        } else {
            m_pStream = fdopen(mine, fRead ? "r" : "w");
            m_pid = pid;
            if (m_pStream) {
                ok = true;
            } else {
                g_trc.OutTV2(1, kSig, "Internal", "fdopen failed", "program='%s', error='%s'",
                             (const char*)m_args[0], strerror(errno));
                // Closed before Unload waits: a program blocked on the pipe could otherwise not
                // end, and neither would the wait.
                close(mine);
                Unload();
            }
        }
    }
    g_trc.OutTV2(3, kSig, "Leave", "", "fRet=%s", MscBoolStr(ok));
    return ok ? TRUE : FALSE;
}

const char* CPipeChild::LineGet()
{
    // The buffer is allocated once and reused, so a returned line is valid until the next call. It
    // outlives Unload and is freed by the destructor.
    if (!m_pszLine) {
        m_pszLine = static_cast<char*>(malloc(LINE_SIZE));
        if (!m_pszLine)
            return nullptr;
    }
    return LineGet(m_pszLine, LINE_SIZE);
}

char* CPipeChild::LineGet(char* pszBuf, int nSize)
{
    static const char kSig[] = "char* CPipeChild::LineGet(char*, int)";
    // Load starts the program on the first call, and after an Unload it starts it afresh. At the
    // end of the output the stream stays loaded, so further calls do not restart it.
    if (!pszBuf || nSize <= 0 || !Load() || m_szMode[0] != 'r')
        return nullptr;
    g_trc.OutTV2(6, kSig, "Internal", "", "fgets(%p, %d, %p)", (void*)pszBuf, nSize, (void*)m_pStream);
    // A line longer than nSize - 1 characters comes in pieces, and only the last piece carries the
    // LF.
    char* ret = fgets(pszBuf, nSize, m_pStream);
    g_trc.OutTV2(6, kSig, "Internal", "", "pRet='%s'", ret ? ret : "(null)");
    return ret;
}

unsigned CPipeChild::OutputGet(unsigned char* pBuf, unsigned nSize)
{
    if (!pBuf || !Load() || m_szMode[0] != 'r')
        return 0;
    unsigned n = 0;
    // Blocks until nSize bytes are there or the stream ends. A short count stands for the end of
    // the output as well as for a read error.
    while (n < nSize) {
        size_t r = fread(pBuf + n, 1, nSize - n, m_pStream);
        if (r == 0)
            break;
        n += static_cast<unsigned>(r);
    }
    return n;
}

void CPipeChild::LinePut(const char* pszText)
{
    if (!Load() || m_szMode[0] != 'w')
        return;
    fputs(pszText ? pszText : "", m_pStream);
    fputc('\n', m_pStream);
    // Without the flush the line could sit in the stream buffer until Unload, and a program that
    // answers line by line would not see it.
    fflush(m_pStream);
}

void CPipeChild::Unload()
{
    // Closing comes before waiting. A program that reads its input gets end of file, and one that
    // still writes gets SIGPIPE, which Spawn set back to its default. In the other order both
    // sides could wait for each other.
    if (m_pStream) {
        fclose(m_pStream);
        m_pStream = nullptr;
    }
    if (m_pid > 0) {
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = 0;
}

int CPipeChild::Wait()
{
    int status = 0;
    pid_t r;
    do {
        // Takes whichever child ends first, so it can also collect one that a CChild object
        // started.
        r = wait(&status);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status))
        return -1;
    // The status of the own program is collected now, so Unload must not wait for this pid again.
    if (r == m_pid)
        m_pid = 0;
    return WEXITSTATUS(status) & 0xFF;
}

BOOL MscShutdown(int nMinutes, const char* pszMessage)
{
    static const char kSig[] = "BOOL MscShutdown(int, const char*)";
    g_trc.OutTV2(3, kSig, "Enter", "", "nMinutes=%d, pszMessage='%s'", nMinutes, pszMessage ? pszMessage : "");
    bool ok = false;
    // Tested before anything is started, so other users get FALSE and a trace.
    if (geteuid() != 0) {
        g_trc.OutTV2(1, kSig, "Internal", "not root", "euid=%d", (int)geteuid());
    } else {
        std::vector<CString> args = {"/sbin/shutdown", "-r"};
        // 5 minutes become the argument "+5".
        if (nMinutes != 0) {
            CString when;
            when.Format("+%d", nMinutes);
            args.push_back(when);
        } else {
            args.push_back("now");
        }
        if (pszMessage && pszMessage[0])
            args.push_back(CString(pszMessage).Left(255));
        // The pid is not kept, and without file actions the program shares the caller's standard
        // input and output.
        pid_t pid = 0;
        int err = Spawn(pid, args, nullptr);
        if (err)
            g_trc.OutTV2(1, kSig, "Internal", "cannot start /sbin/shutdown", "error='%s'", strerror(err));
        else
            ok = true;
    }
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s", MscBoolStr(ok));
    return ok ? TRUE : FALSE;
}
