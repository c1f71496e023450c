// Controller file transfer through the delivered library and the device shim
// against the reference pump over the same simulated controller: MB/s of
// JTX_WriteFile and JTX_ReadFile as a share of the pump's (aim: 80 % or more),
// 8 against 32 MiB (linear within 10 %), and the latency of JTX_IpmiRequest
// after idle times of 0, 0.2 and 2 s (aim: p99 below 1.1 s).
//
// It runs itself inside zqsandbox and jtxns with the shim preloaded, so the
// lock, node and trace paths are private. Instructions per MiB:
//   valgrind --tool=callgrind jtx_transfer_bench --once 8   (inside the same set-up)
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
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

namespace {

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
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

double PumpSeconds(uint64_t bytes)
{
    std::string cmd = std::string(JTX_PUMP) + " --bytes " + std::to_string(bytes) + " 2>&1";
    double t0 = Now();
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) {
    }
    if (p)
        pclose(p);
    return Now() - t0;
}

void Setup(const std::string& ring, uint32_t ackDelayUs)
{
    g_Sim.Start(ring, kStore);
    g_Sim.Control("ack-delay-us " + std::to_string(ackDelayUs));
}

void BM_Pump(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    for (auto _ : state) {
        double s = PumpSeconds(mib << 20);
        state.SetIterationTime(s);
    }
    if (getenv("JTX_BENCH_COUNTS"))
        printf("%s\n", g_Sim.Control("ioctl-counts").c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}

void BM_Write(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    MakeImage(mib);
    char* msg;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg)) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        double t0 = Now();
        if (!g_Jtx.Write(kImage, "image.bin", 0, 0))
            state.SkipWithError("write failed");
        state.SetIterationTime(Now() - t0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
    g_Jtx.Disconnect();
    if (getenv("JTX_BENCH_COUNTS"))
        printf("%s\n", g_Sim.Control("ioctl-counts").c_str());
}

void BM_Read(benchmark::State& state, std::string ring, uint32_t delay, uint64_t mib)
{
    Setup(ring, delay);
    MakeImage(mib);
    char* msg;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg) || !g_Jtx.Write(kImage, "image.bin", 0, 0)) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        double t0 = Now();
        if (!g_Jtx.Read("image.bin", "/tmp/jtxbench-back", 0, 0))
            state.SkipWithError("read failed");
        state.SetIterationTime(Now() - t0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
    g_Jtx.Disconnect();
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

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// Inside zqsandbox and jtxns, with the shim preloaded.
void EnterSandbox(int argc, char** argv)
{
    if (getenv("ZQSANDBOX_OUT"))
        return;
    setenv("LD_PRELOAD", ZQ_DEVSHIM, 1);
    std::vector<char*> args = {const_cast<char*>(ZQSANDBOX), const_cast<char*>("--out"), const_cast<char*>("/tmp"),
                               const_cast<char*>("--"), const_cast<char*>(JTXNS), const_cast<char*>("--")};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(ZQSANDBOX, args.data());
    perror("zqsandbox");
    exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    EnterSandbox(argc, argv);
    mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0));
    mkdir(kStore, 0755);
    if (!g_Jtx.Open()) {
        fprintf(stderr, "cannot load %s\n", JTX_LIBRARY);
        return 1;
    }
    for (const char* ring : {"0x10000", "0x20000"}) {
        for (uint32_t delay : {0u, 50u}) {
            std::string tag = std::string("/ring:") + ring + "/ack_us:" + std::to_string(delay);
            benchmark::RegisterBenchmark(("pump32" + tag).c_str(), BM_Pump, ring, delay, 32)
                ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("write32" + tag).c_str(), BM_Write, ring, delay, 32)
                ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("read32" + tag).c_str(), BM_Read, ring, delay, 32)
                ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("write8/ring:0x10000/ack_us:0", BM_Write, std::string("0x10000"), 0u, 8)
        ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* ring : {"0x10000", "0x20000"}) {
        for (const char* delay : {"0", "50"}) {
            std::string tag = std::string("/ring:") + ring + "/ack_us:" + delay;
            double pump = reporter.rates["pump32" + tag + "/iterations:5/manual_time"];
            for (const char* op : {"write32", "read32"}) {
                double r = reporter.rates[op + tag + "/iterations:5/manual_time"];
                if (pump > 0)
                    printf("%s%s: %.0f %% of the pump (aim: 80 %% or more)\n", op, tag.c_str(), 100 * r / pump);
            }
        }
    }
    double w8 = reporter.rates["write8/ring:0x10000/ack_us:0/iterations:5/manual_time"];
    double w32 = reporter.rates["write32/ring:0x10000/ack_us:0/iterations:5/manual_time"];
    if (w8 > 0)
        printf("rate of 32 MiB against 8 MiB: %.2f (aim: within 10 %%)\n", w32 / w8);
    IpmiLatency();
    g_Sim.Stop();
    return 0;
}
