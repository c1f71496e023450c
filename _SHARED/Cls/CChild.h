// Child processes: a program run by path with argument and environment
// tables (CChild), a program whose output or input is a pipe (CPipeChild),
// and the reboot through /sbin/shutdown (MscShutdown). No command shell is
// involved anywhere: every argument reaches the program as it is.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

class CChild {
public:
    enum { MAX_ENTRIES = 10 };

    CChild();
    CChild(const char* pszPath);
    virtual ~CChild();

    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    CChild& operator=(const char* pszPath);

    // Entry 0 of the argument table is the path; at most 10 entries in all.
    BOOL ArgAdd(const char* pszArg);
    // "name=value"; at most 10 entries.
    BOOL EnvAdd(const char* pszEntry);
    void ArgRemoveAll();
    void EnvRemoveAll();
    void Cleanup();

    // Forks and executes the path (no PATH search); does not wait.
    BOOL Run();
    // The exit status 0-255, or -1 for an error, a signal, a stop or (not
    // blocking) a child that still runs.
    int Wait(BOOL fBlock);
    // Waits up to nTimeoutSecs seconds (-1: without limit). A child that is
    // still running at the deadline is killed and reaped; the result is -1.
    int WaitSecs(int nTimeoutSecs);
    // True while the child runs; nExitStatus is its exit status once it has
    // exited, else -1.
    bool IsProcessRunning(int& nExitStatus);

    const char* GetPath() const { return m_csPath; }
    int GetArgc() const { return m_argc; }
    char* const* GetArgv() const { return m_argv; }
    int GetEnvc() const { return m_envc; }
    char* const* GetEnvp() const { return m_envp; }
    int GetPid() const { return m_pid; }

protected:
    CString m_csPath;
    char* m_argv[MAX_ENTRIES + 1];
    int m_argc;
    char* m_envp[MAX_ENTRIES + 1];
    int m_envc;
    int m_pid;  // 0 not started, negative: fork failed

private:
    // Status collected: the pid may belong to another process by now.
    bool m_fReaped;

    int WaitPid(int* pStatus, int nOptions);
    int StatusEvaluate(int nStatus, const char* pszSig);
};

class CPipeChild {
public:
    CPipeChild();
    // args[0] is the program: a path, or a name looked up along PATH.
    CPipeChild(const std::vector<CString>& args, const char* pszMode = "r");
    ~CPipeChild();

    CPipeChild(const CPipeChild&) = delete;
    CPipeChild& operator=(const CPipeChild&) = delete;
    CPipeChild& operator=(const std::vector<CString>& args);

    // Starts the stored program; mode "r" reads its standard output, "w"
    // writes its standard input. True at once when already started.
    BOOL Load();
    BOOL Load(const std::vector<CString>& args, const char* pszMode = nullptr);
    BOOL IsLoaded() const { return m_pStream != nullptr; }
    // Standard error of the program goes to /dev/null (set before Load).
    void DiscardErrorsSet(bool fDiscard) { m_fDiscardErrors = fDiscard; }

    // One line of at most 255 characters with its LF; null at the end of the
    // output or when the program cannot be started.
    const char* LineGet();
    char* LineGet(char* pszBuf, int nSize);
    // Raw output up to nSize bytes; the number of bytes stored.
    unsigned OutputGet(unsigned char* pBuf, unsigned nSize);
    void LinePut(const char* pszText);

    // Closes the pipe and waits for the program to end.
    void Unload();
    // Waits for any child process of the caller; its exit status, or -1.
    int Wait();

private:
    enum { LINE_SIZE = 256 };

    std::vector<CString> m_args;
    char m_szMode[2];
    bool m_fDiscardErrors;
    FILE* m_pStream;
    pid_t m_pid;
    char* m_pszLine;
};

// Reboots through "/sbin/shutdown -r" (+minutes, or now for 0) with the
// message as one argument (at most 255 characters). Root only. True when the
// program was started; the caller does not wait for it.
BOOL MscShutdown(int nMinutes, const char* pszMessage);
