// Controller file transfer through the delivered library and the device shim
// against the reference pump over the same simulated controller: MB/s of
// JTX_WriteFile and JTX_ReadFile as a share of the pump's (aim: 90 % or more),
// 8 against 32 MiB (linear within 10 %), CPU time per MiB beside the wall
// time, and the latency of JTX_IpmiRequest after idle times of 0, 0.2 and 2 s
// (aim: p99 below 1.1 s). Medians of 5 runs.
//
// Both clients run under the same placement: the bench, the simulator and the
// pump are pinned to one set of two CPUs, and the pump's stream runs at the
// dispatcher's real-time priority. Only the transfer is timed (the pump
// reports its stream alone; its start and connection are not counted). The
// simulated controller takes each packet after its own latency and
// acknowledges it later (ack_us), so the Host2Bmc ring can fill.
//
// It runs itself inside zqsandbox and jtxns with the shim preloaded, so the
// lock, node and trace paths are private.
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../platform/device_shim/ShimWire.h"
#include "JtxBenchSandbox.h"

namespace {

using zqbench::Now;

// CPU seconds of this process (the caller's thread and the dispatcher).
double CpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The controller takes a packet this long after its announcement
// (JTX_BENCH_LATENCY_US overrides it): 20 ms keeps a 64 KiB ring full at the
// simulated channel's rate, so the ring size shows in the figures.
uint32_t ConsumeLatencyUs()
{
    const char* v = getenv("JTX_BENCH_LATENCY_US");
    return v ? static_cast<uint32_t>(strtoul(v, nullptr, 0)) : 20000;
}

struct Sim {
    pid_t pid = -1;
    std::string socketPath = "/tmp/jtxbench.sock";

    void Start(const std::string& ring, const std::string& store)
    {
        Stop();
        pid = fork();
        if (pid == 0) {
            unsetenv("LD_PRELOAD");
            execl(JTX_SIMD, JTX_SIMD, "--socket", socketPath.c_str(), "--rings", ring.c_str(), ring.c_str(), "--store",
                  store.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(socketPath.c_str(), F_OK) != 0; ++i)
            usleep(10000);
        usleep(50000);
        setenv("ZQ_JTXSIM_SOCKET", socketPath.c_str(), 1);
    }
    std::string Control(const std::string& command)
    {
        std::string text;
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            shimwire::SendFrame(fd, shimwire::MSG_CONTROL, command.data(), command.size());
            uint32_t type;
            std::vector<uint8_t> reply;
            shimwire::RecvFrame(fd, type, reply);
            if (reply.size() > 4)
                text.assign(reply.begin() + 4, reply.end());
        }
        close(fd);
        return text;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

struct Jtx {
    void* handle = nullptr;
    int (*Detect)();
    bool (*Connect)(const char*, char**);
    void (*Disconnect)();
    size_t (*Ipmi)(const unsigned char*, size_t, unsigned char*, size_t, unsigned);
    bool (*Read)(const char*, const char*, int, unsigned);
    bool (*Write)(const char*, const char*, int, unsigned);

    bool Open()
    {
        handle = dlopen(JTX_LIBRARY, RTLD_NOW);
        if (!handle)
            return false;
        Detect = reinterpret_cast<int (*)()>(dlsym(handle, "JTX_Detect"));
        Connect = reinterpret_cast<bool (*)(const char*, char**)>(dlsym(handle, "JTX_Connect"));
        Disconnect = reinterpret_cast<void (*)()>(dlsym(handle, "JTX_Disconnect"));
        Ipmi = reinterpret_cast<size_t (*)(const unsigned char*, size_t, unsigned char*, size_t, unsigned)>(
            dlsym(handle, "JTX_IpmiRequest"));
        Read = reinterpret_cast<bool (*)(const char*, const char*, int, unsigned)>(dlsym(handle, "JTX_ReadFile"));
        Write = reinterpret_cast<bool (*)(const char*, const char*, int, unsigned)>(dlsym(handle, "JTX_WriteFile"));
        return Detect && Connect && Disconnect && Ipmi && Read && Write;
    }
};

Jtx g_Jtx;
Sim g_Sim;
const char kStore[] = "/tmp/jtxbench-store";
const char kImage[] = "/tmp/jtxbench-image";

void MakeImage(uint64_t mib)
{
    FILE* f = fopen(kImage, "wb");
    std::vector<unsigned char> block(1 << 20);
    for (uint64_t m = 0; m < mib; ++m) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 7 + m);
        fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
}

// One pump run at the dispatcher's priority: false unless it moved every byte.
bool PumpRun(uint64_t bytes, double& seconds, double& cpu)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const std::string count = std::to_string(bytes);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sched_param param;
        param.sched_priority = 63;
        sched_setscheduler(0, SCHED_RR, &param);
        dup2(out[1], 1);
        close(out[0]);
        execl(JTX_PUMP, JTX_PUMP, "--bytes", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unsigned long long moved = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           sscanf(text.c_str(), "bytes=%llu seconds=%lf cpu=%lf", &moved, &seconds, &cpu) == 3 && moved == bytes;
}

bool SameFiles(const char* a, const char* b)
{
    FILE* fa = fopen(a, "rb");
    FILE* fb = fopen(b, "rb");
    bool same = fa && fb;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        size_t n = fread(x.data(), 1, x.size(), fa), m = fread(y.data(), 1, y.size(), fb);
        same = n == m && memcmp(x.data(), y.data(), n) == 0;
        if (n == 0)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

// A failed run is an error of the bench, never a figure: said on standard error too.
void Fail(benchmark::State& state, const char* what)
{
    fprintf(stderr, "jtx_transfer_bench: %s\n", what);
    state.SkipWithError(what);
}

void Report(benchmark::State& state, uint64_t mib, double cpuSeconds)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
    state.counters["cpu_ms_per_MiB"] = 1000 * cpuSeconds / static_cast<double>(state.iterations() * mib);
}

void Setup(const std::string& ring, uint32_t ackDelayUs)
{
    g_Sim.Start(ring, kStore);
    g_Sim.Control("ack-delay-us " + std::to_string(ackDelayUs));
    g_Sim.Control("consume-latency-us " + std::to_string(ConsumeLatencyUs()));
}

bool NoOverruns()
{
    return g_Sim.Control("overruns") == "ok 0";
}

void BM_Pump(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    double cpu = 0;
    for (auto _ : state) {
        double s = 0, c = 0;
        if (!PumpRun(mib << 20, s, c)) {
            Fail(state, "the pump failed");
            break;
        }
        state.SetIterationTime(s);
        cpu += c;
    }
    if (!NoOverruns())
        Fail(state, "the pump overran the ring");
    Report(state, mib, cpu);
}

void BM_Write(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    MakeImage(mib);
    char* msg;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg)) {
        Fail(state, "no connection");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = Now(), c0 = CpuSeconds();
        if (!g_Jtx.Write(kImage, "image.bin", 0, 0)) {
            Fail(state, "write failed");
            break;
        }
        state.SetIterationTime(Now() - t0);
        cpu += CpuSeconds() - c0;
    }
    g_Jtx.Disconnect();
    if (!SameFiles(kImage, (std::string(kStore) + "/image.bin").c_str()))
        Fail(state, "the controller's file differs");
    if (!NoOverruns())
        Fail(state, "the library overran the ring");
    Report(state, mib, cpu);
}

void BM_Read(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    MakeImage(mib);
    char* msg;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg) || !g_Jtx.Write(kImage, "image.bin", 0, 0)) {
        Fail(state, "no connection");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = Now(), c0 = CpuSeconds();
        if (!g_Jtx.Read("image.bin", "/tmp/jtxbench-back", 0, 0)) {
            Fail(state, "read failed");
            break;
        }
        state.SetIterationTime(Now() - t0);
        cpu += CpuSeconds() - c0;
    }
    g_Jtx.Disconnect();
    if (!SameFiles(kImage, "/tmp/jtxbench-back"))
        Fail(state, "the file read back differs");
    Report(state, mib, cpu);
}

void IpmiLatency()
{
    Setup("0x10000", 0);
    char* msg;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg))
        return;
    const unsigned char req[] = {0x18, 0x01};
    unsigned char buf[64];
    for (double idle : {0.0, 0.2, 2.0}) {
        std::vector<double> ms;
        const int n = idle >= 2 ? 12 : 60;
        for (int i = 0; i < n; ++i) {
            if (idle > 0)
                usleep(static_cast<useconds_t>(idle * 1e6));
            double t0 = Now();
            g_Jtx.Ipmi(req, 2, buf, sizeof buf, 5);
            ms.push_back((Now() - t0) * 1000);
        }
        std::sort(ms.begin(), ms.end());
        printf("JTX_IpmiRequest after %.1f s idle: p50 %.2f ms, p99 %.2f ms (aim: p99 below 1100 ms)\n", idle,
               ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
    }
    g_Jtx.Disconnect();
}

// Medians of the repetitions, by the benchmark's name without the aggregate.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median")
                continue;
            std::string name = r.run_name.str();
            auto rate = r.counters.find("bytes_per_second");
            auto cpu = r.counters.find("cpu_ms_per_MiB");
            if (rate != r.counters.end())
                rates[name] = rate->second;
            if (cpu != r.counters.end())
                cpus[name] = cpu->second;
            walls[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates, cpus, walls;
};

// The first two CPUs this process may use: the bench's threads, the
// simulator and the pump all run there.
void PinToTwoCpus()
{
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &pinned);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
    printf("placement: CPUs");
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &pinned))
            printf(" %d", c);
    printf("; dispatcher, simulator and pump at SCHED_RR 63\n");
}

}  // namespace

int main(int argc, char** argv)
{
    zqbench::EnterSandbox(argc, argv);
    PinToTwoCpus();
    mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0));
    mkdir(kStore, 0755);
    if (!g_Jtx.Open()) {
        fprintf(stderr, "cannot load %s\n", JTX_LIBRARY);
        return 1;
    }
    auto add = [](const std::string& name, void (*fn)(benchmark::State&, std::string, uint32_t, uint64_t),
                  const char* ring, uint32_t delay, uint64_t mib) {
        benchmark::RegisterBenchmark(name.c_str(), fn, std::string(ring), delay, mib)
            ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const char* ring : {"0x10000", "0x20000"}) {
        for (uint32_t delay : {0u, 50u}) {
            std::string tag = std::string("/ring:") + ring + "/ack_us:" + std::to_string(delay);
            add("pump32" + tag, BM_Pump, ring, delay, 32);
            add("write32" + tag, BM_Write, ring, delay, 32);
            add("read32" + tag, BM_Read, ring, delay, 32);
        }
    }
    add("write8/ring:0x10000/ack_us:0", BM_Write, "0x10000", 0, 8);
    add("read8/ring:0x10000/ack_us:0", BM_Read, "0x10000", 0, 8);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string suffix = "/iterations:1/repeats:5/manual_time";
    printf("\nmedians of 5 | MB/s | share of the pump (aim: 90 %% or more) | CPU ms per MiB\n");
    for (const char* ring : {"0x10000", "0x20000"}) {
        for (const char* delay : {"0", "50"}) {
            std::string tag = std::string("/ring:") + ring + "/ack_us:" + delay;
            const double pump = reporter.rates["pump32" + tag + suffix];
            for (const char* op : {"pump32", "write32", "read32"}) {
                const std::string name = op + tag + suffix;
                const double r = reporter.rates[name];
                printf("%-28s | %7.1f | %5.0f %% | %6.2f\n", (op + tag).c_str(), r / 1e6, pump > 0 ? 100 * r / pump : 0,
                       reporter.cpus[name]);
            }
        }
    }
    for (const char* op : {"write", "read"}) {
        const double r8 = reporter.rates[std::string(op) + "8/ring:0x10000/ack_us:0" + suffix];
        const double r32 = reporter.rates[std::string(op) + "32/ring:0x10000/ack_us:0" + suffix];
        if (r8 > 0)
            printf("%s: rate of 32 MiB against 8 MiB: %.2f (aim: within 10 %%)\n", op, r32 / r8);
    }
    IpmiLatency();
    g_Sim.Stop();
    return 0;
}
