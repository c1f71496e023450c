/* Runs one program and prints its exit code, its own peak resident memory and
 * its times on standard output, one line:
 *   rc=N maxrss_kb=N wall_ns=N cpu_us=N
 * Linux carries the parent's high-water mark of resident memory across fork
 * and exec (vfork and posix_spawn as well), so a bench that spawned its
 * children itself would charge them with its own memory. The bench starts
 * this small program instead, which starts the measured one.
 *
 * usage: zqbench_spawn [-C dir] [-o stdout-file] [-e stderr-file] -- program [args...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long Ns(const struct timespec* t) { return (long long)t->tv_sec * 1000000000LL + t->tv_nsec; }

int main(int argc, char** argv)
{
    const char* dir = NULL;
    const char* out = "/dev/null";
    const char* err = "/dev/null";
    int i = 1;
    for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
        if (strcmp(argv[i], "-C") == 0)
            dir = argv[i + 1];
        else if (strcmp(argv[i], "-o") == 0)
            out = argv[i + 1];
        else if (strcmp(argv[i], "-e") == 0)
            err = argv[i + 1];
        else
            break;
    }
    if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
        fprintf(stderr, "usage: %s [-C dir] [-o file] [-e file] -- program [args...]\n", argv[0]);
        return 2;
    }
    if (dir && chdir(dir) != 0) {
        fprintf(stderr, "%s: cannot enter %s: %s\n", argv[0], dir, strerror(errno));
        return 2;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[i + 1], &fa, NULL, argv + i + 1, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[i + 1], strerror(rc));
        printf("rc=127 maxrss_kb=0 wall_ns=0 cpu_us=0\n");
        return 0;
    }
    int status = 0;
    struct rusage ru;
    pid_t got;
    do
        got = wait4(pid, &status, 0, &ru);
    while (got < 0 && errno == EINTR);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (got != pid)
        return 2;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const long long cpu = (long long)ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec +
                          (long long)ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec;
    printf("rc=%d maxrss_kb=%ld wall_ns=%lld cpu_us=%lld\n", code, ru.ru_maxrss, Ns(&t1) - Ns(&t0), cpu);
    return 0;
}
