// CRC-32 against zlib's crc32, wildcard matching against glibc's fnmatch.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MscCrc.h"
#include "MscFile.h"
#include "RatioReporter.h"

namespace {

// Runs MscCrc32Calculate and MscRegularMatch on the same inputs as their library counterparts,
// first to compare results and then to time them. CrcBuffer and MatchCases build their data on
// first use and hand the same objects to the checks, the benchmarks and the closing report. A
// match case travels by its index in MatchCases, which is the benchmark's argument and so the end
// of its name. A difference in the checks does not stop the timing; it shows in the exit code.
const size_t kCrcSize = 32u << 20;

std::vector<unsigned char>& CrcBuffer()
{
    static std::vector<unsigned char> buf = [] {
        std::vector<unsigned char> v(kCrcSize);
        // The fixed seed gives the same bytes in every run, and taking them from w by shifts,
        // lowest first, makes them independent of the host's byte order.
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= v.size(); i += 8) {
            uint64_t w = rng();
            for (int k = 0; k < 8; ++k)
                v[i + k] = static_cast<unsigned char>(w >> (8 * k));
        }
        return v;
    }();
    return buf;
}

// Starts the CRC at 0 and passes the window on. With ofs and size left at 0 the result is compared
// with zlib over all n bytes, so an empty window must leave nothing out.
UINT32 MscCrc(const unsigned char* p, size_t n, UINT32 ofs = 0, UINT32 size = 0)
{
    UINT32 crc = 0;
    MscCrc32Calculate(p, static_cast<UINT32>(n), &crc, ofs, size);
    return crc;
}

UINT32 ZlibCrc(const unsigned char* p, size_t n)
{
    return static_cast<UINT32>(crc32(0L, p, static_cast<uInt>(n)));
}

bool CrcResultsAgree()
{
    const auto& buf = CrcBuffer();
    bool ok = true;
    // Lengths 1 and 7 stay below one 8-byte word, while 9 and 4097 leave one byte over. The full
    // length fits only at offset 0; at offset 3 it would read 3 bytes past the end, so that pair
    // is skipped.
    for (size_t n : {size_t(1), size_t(7), size_t(9), size_t(4097), kCrcSize}) {
        for (size_t ofs : {size_t(0), size_t(3)}) {
            if (ofs + n > buf.size())
                continue;
            if (MscCrc(buf.data() + ofs, n) != ZlibCrc(buf.data() + ofs, n)) {
                fprintf(stderr, "CRC-32 differs from zlib: length %zu at offset %zu\n", n, ofs);
                ok = false;
            }
        }
    }
    // A window is the same as zlib over the two parts around it.
    const UINT32 ofs = 1000, size = 4;
    // zlib continues from the CRC it is given, so bytes 0 to 999 and those from 1004 on count as
    // if they were adjacent. The 4 bytes between take no part, not even as zeros.
    uLong z = crc32(0L, buf.data(), ofs);
    z = crc32(z, buf.data() + ofs + size, static_cast<uInt>(kCrcSize - ofs - size));
    if (MscCrc(buf.data(), kCrcSize, ofs, size) != static_cast<UINT32>(z)) {
        fprintf(stderr, "CRC-32 with a window differs from zlib\n");
        ok = false;
    }
    return ok;
}

void BM_Crc32_Msc(benchmark::State& state)
{
    const auto& buf = CrcBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(MscCrc(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const auto& buf = CrcBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZlibCrc(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

struct MatchCase {
    std::string pattern;
    std::string text;
    bool fIgnoreCase;
};

std::vector<MatchCase>& MatchCases()
{
    static std::vector<MatchCase> cases = [] {
        std::vector<MatchCase> v = {
            {"*.bup", "R01.23.4567_BIOS_UPDATE.bup", false},
            {"*.BUP", "r01.23.4567_bios_update.bup", true},
            {"ovk????.so", "ovk1000.so", false},
            {"D*.omf", "D2811-A1x.omf", false},
            {"[!a]*[0-9].nvux", "ZqArchive_001.nvux", false},
            {"*SYSCFG*DATA*.SCD", "SYSCFGDATA.SCD", false},
        };
        // Without a 'b' at the end the text cannot match, and a matcher may try many placements of
        // the stars before it gives up. The three lengths show how the time grows.
        for (size_t n : {64u, 1024u, 16384u}) {
            v.push_back({"*a*a*a*a*b", std::string(n, 'a'), false});
            v.push_back({"*a*a*a*a*b", std::string(n, 'a') + "b", false});
        }
        v.push_back({"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(4096, 'a'), false});
        // Our slowest form: a long run behind a '*' retried at every position.
        v.push_back({"*aaaaaaaaaaaaaaab*c", std::string(16384, 'a'), false});
        return v;
    }();
    return cases;
}

std::string CaseLabel(const MatchCase& c)
{
    // A text of 1024 times 'a' is shown as aaaaaaaa...(1024), which keeps the report's columns
    // readable.
    std::string t = c.text.size() > 24 ? c.text.substr(0, 8) + "...(" + std::to_string(c.text.size()) + ")" : c.text;
    return "'" + c.pattern + "' '" + t + "'" + (c.fIgnoreCase ? " nocase" : "");
}

bool MatchResultsAgree()
{
    bool ok = true;
    for (const auto& c : MatchCases()) {
        // Success is 1 here but 0 from fnmatch, so both become a bool before they are compared.
        bool msc = MscRegularMatch(c.pattern.c_str(), c.text.c_str(), c.fIgnoreCase) == 1;
        bool glibc = fnmatch(c.pattern.c_str(), c.text.c_str(), c.fIgnoreCase ? FNM_CASEFOLD : 0) == 0;
        if (msc != glibc) {
            fprintf(stderr, "Matching differs from fnmatch: %s\n", CaseLabel(c).c_str());
            ok = false;
        }
    }
    return ok;
}

void BM_Match_Msc(benchmark::State& state)
{
    const auto& c = MatchCases()[static_cast<size_t>(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(MscRegularMatch(c.pattern.c_str(), c.text.c_str(), c.fIgnoreCase));
    state.SetLabel(CaseLabel(c));
}

void BM_Match_Fnmatch(benchmark::State& state)
{
    const auto& c = MatchCases()[static_cast<size_t>(state.range(0))];
    int flags = c.fIgnoreCase ? FNM_CASEFOLD : 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(c.pattern.c_str(), c.text.c_str(), flags));
    state.SetLabel(CaseLabel(c));
}

// Keeps the time per iteration of every run so that the ratios can be printed.
using zqbench::RatioReporter;

}  // namespace

int main(int argc, char** argv)
{
    bool ok = CrcResultsAgree();
    // The call stands left of && so that matching is checked even after a CRC difference.
    ok = MatchResultsAgree() && ok;

    benchmark::RegisterBenchmark("Crc32/Msc", BM_Crc32_Msc)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Crc32/zlib", BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
    for (size_t i = 0; i < MatchCases().size(); ++i) {
        benchmark::RegisterBenchmark("Match/Msc", BM_Match_Msc)->Arg(static_cast<int64_t>(i));
        benchmark::RegisterBenchmark("Match/fnmatch", BM_Match_Fnmatch)->Arg(static_cast<int64_t>(i));
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nCRC-32 of %zu MiB: results %s zlib\n", kCrcSize >> 20, ok ? "identical to" : "DIFFER from");
    // Throughput is the inverse of time, hence zlib / msc: 20 ms against zlib's 10 ms gives 0.50,
    // which just meets the target.
    double msc = reporter.Secs("Crc32/Msc"), zlib = reporter.Secs("Crc32/zlib");
    if (msc > 0 && zlib > 0)
        printf("  throughput MscCrc32Calculate / zlib crc32 = %.2f (target >= 0.50)\n", zlib / msc);

    printf("\nMscRegularMatch time / fnmatch time (below 1: ours is faster):\n");
    for (size_t i = 0; i < MatchCases().size(); ++i) {
        // The library appends the argument to the name, so case 3 is looked up as Match/Msc/3.
        std::string arg = "/" + std::to_string(i);
        double m = reporter.Secs("Match/Msc" + arg), f = reporter.Secs("Match/fnmatch" + arg);
        if (m > 0 && f > 0) {
            const auto& c = MatchCases()[i];
            // The per-character figure divides by the length plus 1, which keeps the divisor above
            // 0 for an empty text.
            printf("  %6.2f  %-48s %8.1f ns, %.3f ns per text character\n", m / f, CaseLabel(c).c_str(), m * 1e9,
                   m * 1e9 / static_cast<double>(c.text.size() + 1));
        }
    }
    return ok ? 0 : 1;
}
