// Child processes of the benches, measured one by one: each runs under the
// small zqbench_spawn program, so that its peak memory is its own and not the
// bench's (Linux keeps the parent's high-water mark across fork and exec).
// Also the timed runs of one child in a benchmark, and the medians and spreads
// of alternating runs.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef ZQBENCH_SPAWN
#error "ZQBENCH_SPAWN names the zqbench_spawn program"
#endif

extern char** environ;

namespace zqbench {

struct ChildOptions {
    std::string sDir;      // working folder of the child (empty: the bench's)
    std::string sOutFile;  // its standard output (empty: /dev/null)
    std::string sErrFile;  // its standard error (empty: /dev/null)
};

struct ChildRun {
    int rc = -1;
    long maxRssKb = 0;
    double wallSecs = 0;
    double cpuSecs = 0;
    std::string error;  // the spawner itself failed
    bool Ok() const { return error.empty() && rc == 0; }
};

inline ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& o = ChildOptions())
{
    ChildRun r;
    std::vector<std::string> all = {ZQBENCH_SPAWN};
    if (!o.sDir.empty())
        all.insert(all.end(), {"-C", o.sDir});
    if (!o.sOutFile.empty())
        all.insert(all.end(), {"-o", o.sOutFile});
    if (!o.sErrFile.empty())
        all.insert(all.end(), {"-e", o.sErrFile});
    all.push_back("--");
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : all)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = "pipe failed";
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while (err == 0 && (n = read(fds[0], buf, sizeof(buf))) != 0) {
        if (n < 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = "zqbench_spawn failed";
        return r;
    }
    long long wall = 0, cpu = 0;
    if (sscanf(line.c_str(), "rc=%d maxrss_kb=%ld wall_ns=%lld cpu_us=%lld", &r.rc, &r.maxRssKb, &wall, &cpu) != 4)
        r.error = "no result from zqbench_spawn";
    r.wallSecs = static_cast<double>(wall) / 1e9;
    r.cpuSecs = static_cast<double>(cpu) / 1e6;
    return r;
}

// The peak of /bin/true run the same way: a few MiB at most, whatever the bench holds.
inline long TruePeakKb()
{
    const ChildRun r = RunChild({"/bin/true"});
    return r.Ok() ? r.maxRssKb : -1;
}

// The timed runs of one child in a benchmark registered with UseManualTime():
// each run's time is the child's own wall time. A failed run ends the benchmark
// with an error and gives no time. The largest peak of the runs, in KiB.
inline long TimeChildRuns(benchmark::State& state, const std::vector<std::string>& argv, const char* pszWho,
                          const ChildOptions& o = ChildOptions())
{
    long peakKb = 0;
    for (auto _ : state) {
        const ChildRun r = RunChild(argv, o);
        if (!r.Ok()) {
            state.SkipWithError(
                (std::string(pszWho) + " failed (exit " + std::to_string(r.rc) + ") " + r.error).c_str());
            break;
        }
        state.SetIterationTime(r.wallSecs);
        peakKb = std::max(peakKb, r.maxRssKb);
    }
    return peakKb;
}

struct Spread {
    double median = 0, lo = 0, hi = 0;
    size_t n = 0;
};

inline Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    s.lo = v.front();
    s.hi = v.back();
    return s;
}

}  // namespace zqbench
