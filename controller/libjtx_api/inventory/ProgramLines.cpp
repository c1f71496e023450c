/*
 * Starts a program with its standard output on a pipe, reads that pipe to its end and then
 * collects the child. argv[0] must be a path, since posix_spawn does not search PATH.
 */
#include "ProgramLines.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool ProgramOutputLines(const std::vector<std::string>& argv, std::vector<std::string>& lines, size_t pieceLength)
{
    if (argv.empty() || pieceLength == 0)
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or fgets would never see the end of
    // the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    FILE* f = fdopen(fds[0], "r");
    if (!f) {
        close(fds[0]);
    } else {
        // One byte more for the terminator: with pieceLength 4, "abcdef" arrives as "abcd" and
        // "ef".
        std::vector<char> piece(pieceLength + 1);
        while (fgets(piece.data(), static_cast<int>(piece.size()), f)) {
            size_t n = strlen(piece.data());
            if (n > 0 && piece[n - 1] == '\n')
                --n;
            lines.emplace_back(piece.data(), n);
        }
        fclose(f);
    }
    int status = 0;
    // Reaps the child so that no zombie stays behind; a signal only restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return true;
}
