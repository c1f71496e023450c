// Cost of one trace line written to the ring buffer against the floor: the
// same line made with snprintf and copied into a buffer with memcpy.
//
//   jtx_trace_bench                 run both and print the ratio (aim: <= 3)
//   jtx_trace_bench --disabled N    N traces with tracing off, nothing else;
//                                   valgrind --tool=callgrind shows no vsnprintf
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include <benchmark/benchmark.h>

#include "CDebug.h"

// Times the trace macro against a hand-built equivalent and prints one ratio. With --disabled,
// main loops over the macro and returns before Debug.Init is called. Otherwise it sets the
// environment and the configuration overlay first, then starts Debug, then runs both benchmarks.
// RatioReporter keeps each time by benchmark name, and main divides the two once the run is over.
CDebug Debug;

namespace {

// Same text as the literal in BM_TraceToRing, less its leading newline; the floor appends one
// instead. Change both together, or the ratio compares different lines.
const char kText[] = "JtxCorePilot (send)  : packet %u sent, size %u, queue offset 0x%08X";

void BM_TraceToRing(benchmark::State& state)
{
    unsigned n = 0;
    for (auto _ : state) {
        ++n;
        // The mask keeps the size within 0 to 4095: n = 5000 prints size 904 and offset
        // 0x00004E20.
        JTX_TRACE(2, "\nJtxCorePilot (send)  : packet %u sent, size %u, queue offset 0x%08X", n, n & 0xFFF, n * 4);
    }
}

void BM_SnprintfMemcpyFloor(benchmark::State& state)
{
    static char ring[1 << 20];
    char line[1312];
    size_t offset = 0;
    unsigned n = 0;
    for (auto _ : state) {
        ++n;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm local;
        localtime_r(&tv.tv_sec, &local);
        char when[22];
        strftime(when, sizeof when, "%F %H:%M:%S", &local);
        // Microseconds divided by 1000 give 0 to 999, which fits the three digits of %03d.
        int p = snprintf(line, sizeof line, "%s.%03d [%08X] %-13s ", when, static_cast<int>(tv.tv_usec / 1000),
                         static_cast<unsigned>(pthread_self()), "JTX_API");
        int t = snprintf(line + p, sizeof line - p, kText, n, n & 0xFFF, n * 4);
        size_t len = static_cast<size_t>(p + t);
        // The newline overwrites snprintf's terminating NUL, so len covers the text and newline
        // only.
        line[len++] = '\n';
        // A line that would cross the end starts again at 0, so no line is ever split.
        if (offset + len > sizeof ring)
            offset = 0;
        memcpy(ring + offset, line, len);
        offset += len;
        benchmark::DoNotOptimize(ring);
    }
}

// The floor has no memory column, so the trace configuration turns it off:
// in a private mount namespace, an overlay on /etc carries the folder.
bool ConfigWithoutMemoryColumn(const std::string& dir)
{
    std::string upper = dir + "/upper", work = dir + "/work";
    // Making the mounts private, recursively, keeps the later overlay on /etc from spreading to
    // the rest of the system. This needs privileges; without them the function returns false and
    // main only marks the ratio.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0700) != 0)
        return false;
    std::string opts = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0)
        return false;
    // Parents come before children. A folder that already exists makes mkdir fail harmlessly, so
    // the result is not checked.
    for (const char* d : {"/etc/quorvel", "/etc/quorvel/LumenfoldSuite", "/etc/quorvel/LumenfoldSuite/TraceConfig"})
        mkdir(d, 0755);
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // Debug.Init runs.
    std::ofstream("/etc/quorvel/LumenfoldSuite/TraceConfig/jtx.ini") << "[JTX_API]\nMemoryTracesFlag=0\n[EndOfFile]\n";
    return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_Times;
};

}  // namespace

BENCHMARK(BM_TraceToRing);
BENCHMARK(BM_SnprintfMemcpyFloor);

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--disabled") == 0) {
        long count = atol(argv[2]);
        for (long i = 0; i < count; ++i)
            JTX_TRACE(1, "\ndisabled %ld %s", i, "never formatted");
        return 0;
    }
    char dir[] = "/tmp/jtxbench_XXXXXX";
    // mkdtemp replaces the X characters in place, so dir has to be a writable array.
    if (!mkdtemp(dir))
        return 1;
    setenv("LF_LOG_RINGBUF_DIR", dir, 1);
    setenv("LF_LOG_DEBUG_LEVEL", "2", 1);
    setenv("TraceFileLimit", "2", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "4", 1);
    const bool plainPrefix = ConfigWithoutMemoryColumn(dir);
    if (!Debug.Init("JTX_API") || !Debug.IsOn()) {
        fprintf(stderr, "trace object did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double trace = reporter.m_Times["BM_TraceToRing"];
    double floor = reporter.m_Times["BM_SnprintfMemcpyFloor"];
    // A benchmark left out by a filter reads as 0 from the map; this test then avoids a division
    // by zero.
    if (floor > 0)
        printf("trace line / snprintf+memcpy floor: %.2f (aim: at most 3)%s\n", trace / floor,
               plainPrefix ? "" : " [memory column on: run as root to turn it off]");
    std::string cmd = std::string("rm -rf ") + dir;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
