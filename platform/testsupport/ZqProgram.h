// The one program runner of the tests: an argument list (never a shell),
// the program searched on PATH, optionally in a folder of its own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zqtest {

// Runs the program with standard output and error discarded; its exit code,
// -1 when it could not be started or ended by a signal.
inline int ProgramRun(const std::vector<std::string>& args, const std::string& sDir = "")
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!sDir.empty() && chdir(sDir.c_str()) != 0)
            _exit(126);
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace zqtest
