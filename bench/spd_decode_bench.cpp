// SPD decoding: the SPD views against `decode-dimms -x` over the same files,
// 100 generated DDR3 and 100 DDR4 images written as hex dumps. Our side reads
// each file, parses the dump and decodes and formats the fields both give; the
// peer (a Perl process) does the same and prints its whole report. The outputs
// are checked equal on those fields before anything is timed. decode-dimms
// runs under zqbench_spawn (ChildProcess.h); its time is the child's own.
// Prints the time ratio for the whole run and the time per image of each side.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RatioReporter.h"
#include "SpdPeerFields.h"

namespace {
const unsigned kPerType = 100;

std::string g_dir;
std::vector<std::string> g_files;

std::string FileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The bytes of an "offset b0 ... b15" hex dump.
std::vector<unsigned char> ParseDump(const std::string& text)
{
    std::vector<unsigned char> b;
    b.reserve(1024);
    const char* p = text.c_str();
    while (*p != 0) {
        char* end = nullptr;
        strtoul(p, &end, 16);  // the offset
        p = end;
        while (*p == ' ') {
            const unsigned long v = strtoul(p, &end, 16);
            if (end == p)
                break;
            b.push_back(static_cast<unsigned char>(v));
            p = end;
        }
        while (*p != 0 && *p != '\n')
            ++p;
        if (*p == '\n')
            ++p;
    }
    return b;
}

// Reads, parses, decodes and formats one file; the fields.
spdtest::Fields DecodeFile(const std::string& path)
{
    std::vector<unsigned char> image = ParseDump(FileText(path));
    image.resize(1024, 0);
    return spdtest::PeerFields(image.data());
}

bool Prepare()
{
    char dir[] = "/tmp/spd_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    g_dir = dir;
    for (unsigned i = 0; i < 2 * kPerType; ++i) {
        spdtest::Image b = i < kPerType ? spdtest::Ddr3Image(i) : spdtest::Ddr4Image(i);
        // Valid CRCs throughout: decode-dimms -x stops at a bad one.
        if (i < kPerType) {
            spdtest::PutCrc(b, 0, (b[0] & 0x80) ? 117 : 126, 126);
        } else {
            spdtest::PutCrc(b, 0, 126, 126);
            spdtest::PutCrc(b, 128, 126, 254);
        }
        const std::string path = g_dir + "/spd" + std::to_string(i) + ".hex";
        std::ofstream f(path);
        f << spdtest::HexDump(b);
        if (!f)
            return false;
        g_files.push_back(path);
    }
    return true;
}

std::vector<std::string> DecodeDimmsArgs()
{
    std::vector<std::string> args = {"decode-dimms", "-x"};
    args.insert(args.end(), g_files.begin(), g_files.end());
    return args;
}

// Both outputs equal on the fields both give, before any time counts.
bool OutputsEqual()
{
    const std::string out = g_dir + "/decode-dimms.txt";
    const zqbench::ChildRun r = zqbench::RunChild(DecodeDimmsArgs(), zqbench::ChildOptions{"", out, ""});
    if (!r.Ok()) {
        fprintf(stderr, "decode-dimms failed (exit %d) %s\n", r.rc, r.error.c_str());
        return false;
    }
    const auto dimms = spdtest::ReadDecodeDimms(FileText(out));
    if (dimms.size() != g_files.size()) {
        fprintf(stderr, "decode-dimms decoded %zu of %zu files\n", dimms.size(), g_files.size());
        return false;
    }
    for (size_t i = 0; i < g_files.size(); ++i) {
        const std::string diff = spdtest::FirstDifference(DecodeFile(g_files[i]), dimms[i]);
        if (!diff.empty()) {
            fprintf(stderr, "%s differs: %s\n", g_files[i].c_str(), diff.c_str());
            return false;
        }
    }
    return true;
}

void BM_SpdViews(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& f : g_files) {
            spdtest::Fields fields = DecodeFile(f);
            benchmark::DoNotOptimize(fields.data());
        }
}

void BM_DecodeDimms(benchmark::State& state) { zqbench::TimeChildRuns(state, DecodeDimmsArgs(), "decode-dimms"); }

BENCHMARK(BM_SpdViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDimms)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
}  // namespace

int main(int argc, char** argv)
{
    if (!Prepare()) {
        fprintf(stderr, "cannot prepare the images\n");
        return 1;
    }
    if (!OutputsEqual())
        return 1;
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Secs("BM_SpdViews/real_time"),
                 theirs = reporter.Secs("BM_DecodeDimms/min_time:2.000/manual_time");
    if (ours > 0 && theirs > 0) {
        const double n = 2.0 * kPerType;
        printf("\nSPD views / decode-dimms -x over %u DDR3 and %u DDR4 files (below 1: ours is faster):\n", kPerType,
               kPerType);
        printf("  whole run   %.4f  (%.3f ms / %.1f ms)\n", ours / theirs, ours * 1e3, theirs * 1e3);
        printf("  per image   %.2f us / %.2f us\n", ours / n * 1e6, theirs / n * 1e6);
    } else {
        printf("\nSPD views / decode-dimms -x: BENCH ERROR, no figure: a side failed or did not run\n");
    }
    benchmark::Shutdown();
    zqbench::RunChild({"rm", "-rf", "--", g_dir});
    return 0;
}
