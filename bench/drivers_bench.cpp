// The vahtyxo core building descriptor lists and copying 32 MiB between user
// memory and its chunks (over the simulated machine), against one memcpy of
// the same bytes; also with chunk halving forced by an allocator that gives
// at most 256 KiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeKernel.h"
extern "C" {
#include "vahtyxo_core.h"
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

// One request's worth: build the list, copy in, copy out, free.
void BM_Core(benchmark::State& state)
{
    drvtest::FakeKernel k;
    if (state.range(0))
        k.FailContigAbove(256u << 10);
    VAH_TYXO t;
    vahtyxo_init_state(&t, k.Ops());
    std::vector<uint8_t>& src = Source();
    std::vector<uint8_t> dst(kSize);
    k.AddUserRange(src.data(), src.size());
    k.AddUserRange(dst.data(), dst.size());
    std::vector<uint8_t> target(4096);
    size_t chunks = 0;
    for (auto _ : state) {
        BUFFER_RECORD table;
        if (BuildDescriptorList(&t, target.data(), kSize, 8, &table) != 0) {
            state.SkipWithError("no descriptor list");
            break;
        }
        if (CopyFromUserToBuffers(&t, &table, drvtest::FakeKernel::U(src.data()), kSize) ||
            CopyFromBuffersToUser(&t, drvtest::FakeKernel::U(dst.data()), &table, kSize)) {
            state.SkipWithError("copy failed");
            break;
        }
        chunks = drvtest::ReadDescriptorList(target.data(), 8, target.size()).size();
        FreeBuffers(&t, &table);
        benchmark::DoNotOptimize(dst.data());
    }
    if (dst != src)
        state.SkipWithError("copied bytes differ");
    state.SetLabel(std::to_string(chunks) + " chunks");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSize);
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.iterations > 0)
                m_secs[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double Secs(const std::string& name) const
    {
        auto it = m_secs.find(name);
        return it == m_secs.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_secs;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("DriverCopy/core", BM_Core)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DriverCopy/core", BM_Core)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DriverCopy/memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double m = reporter.Secs("DriverCopy/memcpy");
    printf("\n32 MiB through descriptor lists and chunks, time / memcpy time:\n");
    for (const char* arg : {"/0", "/1"}) {
        double c = reporter.Secs(std::string("DriverCopy/core") + arg);
        if (c > 0 && m > 0)
            printf("  %6.2f  %s\n", c / m, arg[1] == '0' ? "chunks of 2 MiB" : "chunks halved to 256 KiB");
    }
    return 0;
}
