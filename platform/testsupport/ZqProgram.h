// The one program runner of the tests: an argument list (never a shell), the
// program searched on PATH, with its input, output, folder, environment, user
// and time limit chosen by the caller.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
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
    enum E_ERROR { ERR_DISCARD, ERR_INHERIT, ERR_WITH_OUTPUT };

    E_OUTPUT eOutput = DISCARD;        // standard output
    E_ERROR eError = ERR_DISCARD;      // standard error; ERR_WITH_OUTPUT interleaves it with the output
    std::string sOutputFile;           // TO_FILE: created or truncated, mode 0600
    std::string sInputFile;            // standard input; "" is /dev/null
    std::string sDir;                  // working folder; "" keeps the test's own
    std::vector<std::string> env;      // "NAME=value" entries on top of the test's environment
    int iTimeoutSeconds = 0;           // killed after this long; 0: no limit
    uid_t uid = 0;                     // run as this user and group; 0: unchanged
};

// Runs the program and waits for it. A child that cannot set up its input,
// output, folder or user exits with 126, one that cannot exec with 127.
inline ProgramResult ProgramExec(const std::vector<std::string>& args, const ProgramOptions& o = ProgramOptions())
{
    ProgramResult r;
    if (args.empty())
        return r;
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only execs.
    std::vector<std::string> envOwn;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const char* pszEq = strchr(*pp, '=');
        const size_t nName = pszEq != nullptr ? static_cast<size_t>(pszEq - *pp) + 1 : strlen(*pp);
        bool fReplaced = false;
        for (const std::string& e : o.env)
            fReplaced = fReplaced || e.compare(0, nName, *pp, nName) == 0;
        if (!fReplaced)
            envOwn.push_back(*pp);
    }
    envOwn.insert(envOwn.end(), o.env.begin(), o.env.end());
    std::vector<char*> envp;
    for (const std::string& s : envOwn)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (o.eOutput == ProgramOptions::CAPTURE && pipe2(fds, O_CLOEXEC) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fdIn = open(o.sInputFile.empty() ? "/dev/null" : o.sInputFile.c_str(), O_RDONLY);
        int fdOut = STDOUT_FILENO;
        if (o.eOutput == ProgramOptions::DISCARD)
            fdOut = open("/dev/null", O_WRONLY);
        else if (o.eOutput == ProgramOptions::TO_FILE)
            fdOut = open(o.sOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        else if (o.eOutput == ProgramOptions::CAPTURE)
            fdOut = fds[1];
        if (fdIn < 0 || fdOut < 0 || dup2(fdIn, STDIN_FILENO) < 0 || dup2(fdOut, STDOUT_FILENO) < 0)
            _exit(126);
        if (o.eError == ProgramOptions::ERR_WITH_OUTPUT) {
            dup2(STDOUT_FILENO, STDERR_FILENO);
        } else if (o.eError == ProgramOptions::ERR_DISCARD) {
            const int fdNull = open("/dev/null", O_WRONLY);
            if (fdNull >= 0)
                dup2(fdNull, STDERR_FILENO);
        }
        if (!o.sDir.empty() && chdir(o.sDir.c_str()) != 0)
            _exit(126);
        if (o.uid != 0 && (setgid(o.uid) != 0 || setuid(o.uid) != 0))
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (fds[1] >= 0)
        close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return r;
    }
    const time_t deadline = o.iTimeoutSeconds > 0 ? time(nullptr) + o.iTimeoutSeconds : 0;
    bool fKilled = false;
    auto killAtDeadline = [&]() {
        if (deadline != 0 && !fKilled && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            fKilled = true;
        }
        return fKilled;
    };
    if (fds[0] >= 0) {
        char buf[4096];
        for (;;) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) {
                const ssize_t n = read(fds[0], buf, sizeof(buf));
                if (n <= 0)
                    break;
                r.sOutput.append(buf, static_cast<size_t>(n));
            }
            if (killAtDeadline())
                break;
        }
        close(fds[0]);
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, deadline != 0 ? WNOHANG : 0)) == 0) {
        if (killAtDeadline()) {
            got = waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    if (got == pid && !fKilled && WIFEXITED(status))
        r.iExit = WEXITSTATUS(status);
    return r;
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
