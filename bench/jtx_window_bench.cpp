// JTX_WriteFile of 8 MiB through the memory-mapped controller window against
// the reference pump driving the same window (jtx_pump --window), same run,
// same simulated controller: MB/s of each and the library's share of the
// pump's (aim: 40 % or more). Every register access is a trapped fault in the
// device shim, and the library makes a fixed number of them per chunk, so the
// share here is far below the driver node's of jtx_transfer_bench. Medians of
// 5 runs and their spread.
//
// It runs itself inside zqsandbox and jtxns with the shim preloaded and lays
// its fixture machine there: a chip-6 function in /proc/bus/pci, its two
// memory BARs in /proc/iomem, the trapped registers and the simulator's shared
// memory in the physical-memory fixture, and no driver node.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChildProcess.h"
#include "JtxBenchSandbox.h"

namespace {

using zqbench::Now;

const uint64_t kMiB = 8;
const char kStore[] = "/tmp/jtxwin-store";
const char kImage[] = "/tmp/jtxwin-image";
const char kSocket[] = "/tmp/jtxwin.sock";
const uint32_t kShmem = 0xF8000000u, kRegs = 0xF8100000u;

bool WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

std::string ReadText(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    fclose(f);
    return text;
}

// The fixture machine of the header comment; false when a part cannot be laid.
bool LayMachine()
{
    std::string config(64, '\0');
    const uint16_t ids[4] = {0x1A03, 0x2402, 0x1A03, 0x2402};
    memcpy(&config[0x00], &ids[0], 4);
    memcpy(&config[0x2C], &ids[2], 4);
    config[0x0A] = 0x07;
    config[0x0B] = 0x0C;
    memcpy(&config[0x10], &kShmem, 4);
    memcpy(&config[0x14], &kRegs, 4);
    char line[512];
    int n = snprintf(line, sizeof line, "3a00\t1a032402\t0");
    for (int i = 0; i < 14; ++i)
        n += snprintf(line + n, sizeof line - n, "\t%16llx",
                      static_cast<unsigned long long>(i == 0 ? kShmem : i == 1 ? kRegs : 0));
    char iomem[256], map[256];
    snprintf(iomem, sizeof iomem, "%08x-%08x : shm\n%08x-%08x : regs\n", kShmem, kShmem + 0x1FFFF, kRegs,
             kRegs + 0x3FFFF);
    snprintf(map, sizeof map, "%x shared-memory 20000\n%x registers 40000\n", kShmem, kRegs);
    setenv("ZQ_PHYSMEM", "/tmp/jtxwin-physmem", 1);
    return mkdir("/tmp/jtxwin-pci", 0755) == 0 && mkdir("/tmp/jtxwin-pci/3a", 0755) == 0 &&
           WriteText("/tmp/jtxwin-pci/3a/00.0", config) &&
           WriteText("/tmp/jtxwin-pci/devices", std::string(line) + "\t\n") &&
           WriteText("/tmp/jtxwin-iomem", iomem) && WriteText("/tmp/jtxwin-physmem", map) &&
           mount("/tmp/jtxwin-pci", "/proc/bus/pci", nullptr, MS_BIND, nullptr) == 0 &&
           mount("/tmp/jtxwin-iomem", "/proc/iomem", nullptr, MS_BIND, nullptr) == 0;
}

pid_t StartSim()
{
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("LD_PRELOAD");
        execl(JTX_SIMD, JTX_SIMD, "--socket", kSocket, "--chip", "6", "--rings", "0xFF00", "0xFF00", "--store", kStore,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && access(kSocket, F_OK) != 0; ++i)
        usleep(10000);
    usleep(50000);
    setenv("ZQ_JTXSIM_SOCKET", kSocket, 1);
    return pid;
}

struct Jtx {
    int (*Detect)() = nullptr;
    bool (*Connect)(const char*, char**) = nullptr;
    void (*Disconnect)() = nullptr;
    bool (*Write)(const char*, const char*, int, unsigned) = nullptr;

    bool Open()
    {
        void* h = dlopen(JTX_LIBRARY, RTLD_NOW);
        if (h == nullptr)
            return false;
        Detect = reinterpret_cast<int (*)()>(dlsym(h, "JTX_Detect"));
        Connect = reinterpret_cast<bool (*)(const char*, char**)>(dlsym(h, "JTX_Connect"));
        Disconnect = reinterpret_cast<void (*)()>(dlsym(h, "JTX_Disconnect"));
        Write = reinterpret_cast<bool (*)(const char*, const char*, int, unsigned)>(dlsym(h, "JTX_WriteFile"));
        return Detect && Connect && Disconnect && Write;
    }
};

Jtx g_Jtx;

// The pump's stream alone is timed (it reports it); a run that did not move
// every byte is an error of the bench.
void BM_PumpWindow(benchmark::State& state)
{
    for (auto _ : state) {
        zqbench::ChildOptions o;
        o.sOutFile = "/tmp/jtxwin-pump.out";
        const zqbench::ChildRun r =
            zqbench::RunChild({JTX_PUMP, "--window", "--bytes", std::to_string(kMiB << 20)}, o);
        unsigned long long moved = 0;
        double seconds = 0;
        if (!r.Ok() || sscanf(ReadText(o.sOutFile).c_str(), "bytes=%llu seconds=%lf", &moved, &seconds) != 2 ||
            moved != (kMiB << 20)) {
            state.SkipWithError("the pump failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kMiB << 20)));
}

void BM_WriteWindow(benchmark::State& state)
{
    char* msg = nullptr;
    if (g_Jtx.Detect() != 1 || !g_Jtx.Connect("bench", &msg)) {
        state.SkipWithError("no connection through the window");
        return;
    }
    for (auto _ : state) {
        const double t0 = Now();
        if (!g_Jtx.Write(kImage, "image.bin", 0, 0)) {
            state.SkipWithError("write failed");
            break;
        }
        state.SetIterationTime(Now() - t0);
    }
    g_Jtx.Disconnect();
    if (ReadText(kImage) != ReadText(std::string(kStore) + "/image.bin"))
        state.SkipWithError("the controller's file differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kMiB << 20)));
}

// Rates of each run and of the medians, by benchmark name.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto rate = r.counters.find("bytes_per_second");
            if (rate == r.counters.end())
                continue;
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                all[name].push_back(rate->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> all;
};

}  // namespace

int main(int argc, char** argv)
{
    zqbench::EnterSandbox(argc, argv);
    unlink("/dev/lf_jtx");
    if (mkdir(kStore, 0755) != 0 || !LayMachine()) {
        fprintf(stderr, "jtx_window_bench: cannot lay the fixture machine: %s\n", strerror(errno));
        return 1;
    }
    std::string image(kMiB << 20, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + i / 65521);
    if (!WriteText(kImage, image) || !g_Jtx.Open()) {
        fprintf(stderr, "jtx_window_bench: cannot prepare the image or load %s\n", JTX_LIBRARY);
        return 1;
    }
    const pid_t sim = StartSim();
    for (auto* fn : {&BM_PumpWindow, &BM_WriteWindow})
        benchmark::RegisterBenchmark(fn == &BM_PumpWindow ? "pump8_window" : "write8_window", fn)
            ->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);

    const zqbench::Spread pump = zqbench::SpreadOf(reporter.all["pump8_window"]);
    const zqbench::Spread write = zqbench::SpreadOf(reporter.all["write8_window"]);
    if (pump.n == 0 || write.n == 0 || pump.median <= 0) {
        fprintf(stderr, "jtx_window_bench: no figures\n");
        return 1;
    }
    printf("\n8 MiB through the window, %zu runs each | MB/s median (low-high)\n", pump.n);
    printf("pump --window   | %7.2f (%.2f-%.2f)\n", pump.median / 1e6, pump.lo / 1e6, pump.hi / 1e6);
    printf("JTX_WriteFile   | %7.2f (%.2f-%.2f)\n", write.median / 1e6, write.lo / 1e6, write.hi / 1e6);
    printf("share of the pump: %.0f %% (aim: 40 %% or more; the driver node's figure is jtx_transfer_bench's)\n",
           100 * write.median / pump.median);
    return 0;
}
