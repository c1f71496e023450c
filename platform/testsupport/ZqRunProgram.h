// Runs a program with an argument list (no shell) and captures what it prints.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zqtest {

struct ProgramResult {
    int iExit = -1;      // exit status, -1 when killed or not started
    std::string sOutput; // standard output and standard error, interleaved
};

// env: extra "NAME=value" entries on top of the test's own environment.
inline ProgramResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                int iTimeoutSeconds = 120)
{
    ProgramResult r;
    int fds[2];
    if (args.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    const long deadline = static_cast<long>(time(nullptr)) + iTimeoutSeconds;
    char buf[4096];
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, 1000);
        if (n > 0) {
            ssize_t got = read(fds[0], buf, sizeof(buf));
            if (got <= 0)
                break;
            r.sOutput.append(buf, static_cast<size_t>(got));
        }
        if (static_cast<long>(time(nullptr)) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.iExit = WEXITSTATUS(status);
    return r;
}

} // namespace zqtest
