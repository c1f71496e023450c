// The one program runner of the tests: an argument list (never a shell), the
// program searched on PATH, with its input, output, folder, environment, user
// and time limit chosen by the caller; run to its end or started in the
// background. With it, test code run in a forked child.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace zqtest {

struct ProgramResult {
    int iExit = -1;       // exit status, -1 when it could not be started, was killed or ended by a signal
    std::string sOutput;  // what it printed, when captured
};

struct ProgramOptions {
    enum E_OUTPUT { DISCARD, INHERIT, CAPTURE, TO_FILE };
    enum E_ERROR { ERR_DISCARD, ERR_INHERIT, ERR_WITH_OUTPUT, ERR_TO_FILE };

    E_OUTPUT eOutput = DISCARD;    // standard output
    E_ERROR eError = ERR_DISCARD;  // standard error; ERR_WITH_OUTPUT interleaves it with the output
    std::string sOutputFile;       // TO_FILE: created or truncated, mode 0600
    std::string sErrorFile;        // ERR_TO_FILE: likewise
    std::string sInputFile;        // standard input; "" keeps the test's own
    std::string sDir;              // working folder; "" keeps the test's own
    std::vector<std::string> env;  // "NAME=value" set on top of the test's environment, "NAME" removed
    int iTimeoutSeconds = 0;       // ProgramExec kills it after this long; 0: no limit
    uid_t uid = 0;                 // run as this user and group; 0: unchanged
    bool fEndWithCaller = false;   // SIGTERM when the test program ends, whatever way that ends
};

// Drops the supplementary groups and takes uid as user and group.
inline bool UserTake(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

// Starts the program; its pid, -1 when it could not be started. With CAPTURE
// *pfdOutput is the reading end of its output, for the caller to close.
// A child that cannot set up its input, output, folder or user exits with
// 126, one that cannot exec with 127.
inline pid_t ProgramStart(const std::vector<std::string>& args, const ProgramOptions& o, int* pfdOutput = nullptr)
{
    if (args.empty() || (o.eOutput == ProgramOptions::CAPTURE && pfdOutput == nullptr))
        return -1;
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only execs.
    std::vector<std::string> envOwn;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const char* pszEq = strchr(*pp, '=');
        const size_t nName = pszEq != nullptr ? static_cast<size_t>(pszEq - *pp) : strlen(*pp);
        bool fReplaced = false;
        for (const std::string& e : o.env)
            fReplaced = fReplaced || (e.compare(0, nName, *pp, nName) == 0 && (e.size() == nName || e[nName] == '='));
        if (!fReplaced)
            envOwn.push_back(*pp);
    }
    for (const std::string& e : o.env)
        if (e.find('=') != std::string::npos)
            envOwn.push_back(e);
    std::vector<char*> envp;
    for (const std::string& s : envOwn)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (o.eOutput == ProgramOptions::CAPTURE && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        int fdOut = STDOUT_FILENO;
        if (o.eOutput == ProgramOptions::DISCARD)
            fdOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
        else if (o.eOutput == ProgramOptions::TO_FILE)
            fdOut = open(o.sOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        else if (o.eOutput == ProgramOptions::CAPTURE)
            fdOut = fds[1];
        if (fdOut < 0 || dup2(fdOut, STDOUT_FILENO) < 0)
            _exit(126);
        int fdErr = STDERR_FILENO;
        if (o.eError == ProgramOptions::ERR_DISCARD)
            fdErr = open("/dev/null", O_WRONLY | O_CLOEXEC);
        else if (o.eError == ProgramOptions::ERR_TO_FILE)
            fdErr = open(o.sErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        else if (o.eError == ProgramOptions::ERR_WITH_OUTPUT)
            fdErr = STDOUT_FILENO;
        if (fdErr < 0 || dup2(fdErr, STDERR_FILENO) < 0)
            _exit(126);
        if (!o.sInputFile.empty()) {
            const int fdIn = open(o.sInputFile.c_str(), O_RDONLY | O_CLOEXEC);
            if (fdIn < 0 || dup2(fdIn, STDIN_FILENO) < 0)
                _exit(126);
        }
        if (!o.sDir.empty() && chdir(o.sDir.c_str()) != 0)
            _exit(126);
        if (o.uid != 0 && !UserTake(o.uid))
            _exit(126);
        if (o.fEndWithCaller && prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (fds[1] >= 0)
        close(fds[1]);
    if (pid < 0 && fds[0] >= 0)
        close(fds[0]);
    else if (pfdOutput != nullptr)
        *pfdOutput = fds[0];
    return pid < 0 ? -1 : pid;
}

// Waits for a started program; its exit status, -1 when it ended by a signal.
inline int ProgramWait(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs the program to its end (or its time limit).
inline ProgramResult ProgramExec(const std::vector<std::string>& args, const ProgramOptions& o = ProgramOptions())
{
    ProgramResult r;
    int fdOutput = -1;
    const pid_t pid = ProgramStart(args, o, &fdOutput);
    if (pid < 0)
        return r;
    const time_t deadline = o.iTimeoutSeconds > 0 ? time(nullptr) + o.iTimeoutSeconds : 0;
    bool fKilled = false;
    auto killAtDeadline = [&]() {
        if (deadline != 0 && !fKilled && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            fKilled = true;
        }
        return fKilled;
    };
    if (fdOutput >= 0) {
        char buf[4096];
        for (;;) {
            pollfd p = {fdOutput, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) {
                const ssize_t n = read(fdOutput, buf, sizeof(buf));
                if (n <= 0)
                    break;
                r.sOutput.append(buf, static_cast<size_t>(n));
            }
            if (killAtDeadline())
                break;
        }
        close(fdOutput);
    }
    // The time limit holds also for a program that closed its output early.
    while (deadline != 0 && !fKilled) {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            break;
        if (!killAtDeadline())
            usleep(10000);
    }
    const int iExit = ProgramWait(pid);
    r.iExit = fKilled ? -1 : iExit;
    return r;
}

// Runs fn in a forked child, as the user and group uid unless it is 0; the
// child's exit code is fn's result, 126 when it could not take the user, -1
// when it did not end normally.
inline int InChild(const std::function<int()>& fn, uid_t uid = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int iResult = uid != 0 && !UserTake(uid) ? 126 : fn();
        fflush(nullptr);
        _exit(iResult);
    }
    return pid < 0 ? -1 : ProgramWait(pid);
}

// Runs the program with standard output and error discarded; its exit code,
// -1 when it could not be started or ended by a signal.
inline int ProgramRun(const std::vector<std::string>& args, const std::string& sDir = "")
{
    ProgramOptions o;
    o.sDir = sDir;
    return ProgramExec(args, o).iExit;
}

// Runs the program and captures its standard output and error, interleaved.
// env: extra "NAME=value" entries on top of the test's own environment.
inline ProgramResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                int iTimeoutSeconds = 120)
{
    ProgramOptions o;
    o.eOutput = ProgramOptions::CAPTURE;
    o.eError = ProgramOptions::ERR_WITH_OUTPUT;
    o.env = env;
    o.iTimeoutSeconds = iTimeoutSeconds;
    return ProgramExec(args, o);
}

}  // namespace zqtest
