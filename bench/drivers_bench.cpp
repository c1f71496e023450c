// The vahtyxo core building descriptor lists and copying 32 MiB between user
// memory and its chunks (over the simulated machine), against memcpy of the
// same bytes in and out; also with chunk halving forced by an allocator that
// gives at most 256 KiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeKernel.h"
extern "C" {
#include "vahtyxo_core.h"
#include "RatioReporter.h"
}

namespace {

const uint32_t kSize = 32u << 20;

std::vector<uint8_t>& Source()
{
    static std::vector<uint8_t> v = [] {
        std::vector<uint8_t> b(kSize);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
        return b;
    }();
    return v;
}

struct Machine {
    drvtest::FakeKernel k;
    VAH_TYXO t;
    explicit Machine(bool halving)
    {
        if (halving)
            k.FailContigAbove(256u << 10);
        vahtyxo_init_state(&t, k.Ops());
    }
};

// Copying in and out through the chunks of a list built once.
void BM_Copy(benchmark::State& state)
{
    Machine m(state.range(0) != 0);
    std::vector<uint8_t>& src = Source();
    std::vector<uint8_t> dst(kSize), target(4096);
    m.k.AddUserRange(src.data(), src.size());
    m.k.AddUserRange(dst.data(), dst.size());
    BUFFER_RECORD table;
    if (BuildDescriptorList(&m.t, target.data(), kSize, 8, &table) != 0) {
        state.SkipWithError("no descriptor list");
        return;
    }
    size_t chunks = drvtest::ReadDescriptorList(target.data(), 8, target.size()).size();
    for (auto _ : state) {
        if (CopyFromUserToBuffers(&m.t, &table, drvtest::FakeKernel::U(src.data()), kSize) ||
            CopyFromBuffersToUser(&m.t, drvtest::FakeKernel::U(dst.data()), &table, kSize)) {
            state.SkipWithError("copy failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    FreeBuffers(&m.t, &table);
    if (dst != src)
        state.SkipWithError("copied bytes differ");
    state.SetLabel(std::to_string(chunks) + " chunks");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSize);
}

// Building and freeing the list (the simulated page allocator zeroes each chunk).
void BM_Build(benchmark::State& state)
{
    Machine m(state.range(0) != 0);
    std::vector<uint8_t> target(4096);
    for (auto _ : state) {
        BUFFER_RECORD table;
        if (BuildDescriptorList(&m.t, target.data(), kSize, 8, &table) != 0) {
            state.SkipWithError("no descriptor list");
            break;
        }
        FreeBuffers(&m.t, &table);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// The same bytes moved twice with memcpy into memory that is already there.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t>& src = Source();
    std::vector<uint8_t> mid(kSize), dst(kSize);
    for (auto _ : state) {
        std::memcpy(mid.data(), src.data(), kSize);
        std::memcpy(dst.data(), mid.data(), kSize);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSize);
}

using zqbench::RatioReporter;

}  // namespace

int main(int argc, char** argv)
{
    for (int halving : {0, 1}) {
        benchmark::RegisterBenchmark("DriverCopy/core", BM_Copy)->Arg(halving)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("DriverList/core", BM_Build)->Arg(halving)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("DriverCopy/memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double m = reporter.Secs("DriverCopy/memcpy");
    printf("\n32 MiB, time / time of memcpy in and out:\n");
    for (const char* arg : {"/0", "/1"}) {
        const char* what = arg[1] == '0' ? "chunks of 2 MiB" : "chunks halved to 256 KiB";
        double c = reporter.Secs(std::string("DriverCopy/core") + arg);
        double l = reporter.Secs(std::string("DriverList/core") + arg);
        if (c > 0 && m > 0)
            printf("  %6.2f  copy in and out through the chunks, %s\n", c / m, what);
        if (l > 0 && m > 0)
            printf("  %6.2f  building and freeing the list, %s\n", l / m, what);
    }
    return 0;
}
