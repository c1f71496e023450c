// Legacy microcode: reading a generated bundle of 500 Intel updates and
// selecting one processor's, as whole processes, against "iucode_tool -l -s"
// on the same file (time and peak memory; outputs checked equal first); and
// scanning an 8 MiB BIOS block for its kind-4 patch area and merging a file
// of updates into it, against one memcpy of the block (time, and callgrind
// instruction counts of one run each). The processes run under zqbench_spawn
// (ChildProcess.h): their own wall time and peak memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CPatchAreaHome.h"
#include "ChildProcess.h"
#include "IntelListing.h"
#include "MicrocodeTestUtil.h"
#include "RatioReporter.h"
#include "ZqFiles.h"

namespace {

using mctest::Bytes;
using zqbench::ChildOptions;
using zqbench::ChildRun;
using zqbench::RunChild;

// main fills these before the first child starts. The argument builders read them at call time, so
// a path or selection set later would not reach a run already made.
std::string s_sDir, s_sSelf, s_sBundle, s_sSelect;
uint32_t s_ulSig = 0, s_ulMask = 0;
// Peak memory in KiB for each side, stored by the process benchmarks and read after the run.
// Reading a missing key with [] gives 0, which main treats as no figure.
std::map<std::string, long> s_rss;

std::vector<std::string> OursArgs()
{
    // Both numbers go over in decimal, for example mask 0x82 as "130". The child reads them with
    // strtoul in base 0, which accepts that form.
    return {MICROCODE_FILTER_CHILD, s_sBundle, std::to_string(s_ulSig), std::to_string(s_ulMask)};
}

std::vector<std::string> PeerArgs() { return {"iucode_tool", "-l", "-s", s_sSelect, s_sBundle}; }

void BM_Filter_OursProcess(benchmark::State& state)
{
    s_rss["ours"] = zqbench::TimeChildRuns(state, OursArgs(), "our filter");
}

void BM_Filter_Iucode(benchmark::State& state)
{
    s_rss["iucode_tool"] = zqbench::TimeChildRuns(state, PeerArgs(), "iucode_tool");
}

// Does the child's reading and selecting without the process start. A new image object per
// iteration means that no run finds the bundle already loaded.
void BM_Filter_OursInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        CPatchImageIntel img;
        if (!img.IntelOpenNChk(s_sBundle.c_str())) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(mctest::ImageListing(img, true, s_ulSig, s_ulMask));
    }
}

// The 8 MiB block: pseudo-random code bytes with a kind-4 area (128 KiB,
// 4 KiB embedded block) near its end, and a file of newer and new updates.
struct MergeSetup {
    Bytes block;
    CPatchImageIntel file;
    std::vector<unsigned int> sigs;
    size_t areaAt = 0;
};

// The area gets layouts 0 to 39 and the file layouts 20 to 59. So 20 to 39 exist on both sides,
// with a higher revision in the file, and 40 to 59 are in the file alone.
void MergeSetupMake(MergeSetup& m)
{
    const std::vector<mctest::IntelUpdateDesc> layouts = mctest::IntelBundleDescs(60);
    Bytes content;
    for (size_t i = 0; i < 40; ++i) {
        mctest::IntelUpdateDesc s = layouts[i];
        s.ext.clear();
        // In Intel's update header a data size of 0 stands for the default of 2000 data bytes.
        s.dataSize = 0;
        s.pf = 1;  // platform 1
        mctest::Append(content, mctest::IntelUpdate(s));
    }
    Bytes embedded(4096);
    for (size_t i = 0; i < embedded.size(); ++i)
        embedded[i] = static_cast<uint8_t>(i * 7);
    const Bytes area = mctest::IntelArea(4, content, 128, embedded);
    m.block.resize(8u << 20);
    // A xorshift generator with a fixed seed, so the callgrind child builds the same block as the
    // timed run. The seed must not be 0, because the sequence would then stay at 0.
    uint32_t x = 0x12345678;
    for (uint8_t& b : m.block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    // 256 KiB before the end: 8388608 - 262144 = 8126464. The area is copied over the
    // pseudo-random bytes there, and main's merge check starts from this offset.
    m.areaAt = m.block.size() - (256u << 10);
    std::copy(area.begin(), area.end(), m.block.begin() + static_cast<long>(m.areaAt));
    Bytes file;
    for (size_t i = 20; i < 60; ++i) {
        mctest::IntelUpdateDesc s = layouts[i];
        s.ext.clear();
        s.dataSize = 0;
        s.pf = 1;
        // Puts the file's revision above that of the same layout in the area. The merge check in
        // main relies on this step when it looks for a revision of at least 0x1000.
        s.rev += 0x1000;
        mctest::Append(file, mctest::IntelUpdate(s));
        if (i % 3 == 0)
            m.sigs.push_back(s.sig);
    }
    // The import takes a plain char buffer, so the assembled bytes are copied out of the vector,
    // which ends with this function.
    char* pBuf = new char[file.size()];
    memcpy(pBuf, file.data(), file.size());
    m.file.IntelImportNChk(pBuf, static_cast<uint32_t>(file.size()));
}

// Returns 0 on success, and 1 when the scan finds no area. It must stay a function of its own,
// since callgrind switches counting on and off by its name; inlined, it would leave nothing to
// match.
__attribute__((noinline)) uint32_t MergeOnce(MergeSetup& m)
{
    CPatchAreaHome home;
    home.BlockConnectExternal(m.block.data(), static_cast<uint32_t>(m.block.size()));
    if (!home.BlockScanForPatchArea())
        return 1;
    home.NewIntelPatchImageAdd(m.file);
    // The insert gets a copy, so the list in m is the same for every run.
    std::vector<unsigned int> sigs = m.sigs;
    return home.NewIntelPatchesInsert(sigs, 1);
}

// Kept out of line for the callgrind toggle, like MergeOnce. ClobberMemory makes the compiler
// treat the copied bytes as used, so that it cannot drop the memcpy.
__attribute__((noinline)) void CopyOnce(uint8_t* dst, const uint8_t* src, size_t n)
{
    memcpy(dst, src, n);
    benchmark::ClobberMemory();
}

// Points to a local of main, which sets it before the benchmarks run and outlives them.
MergeSetup* s_pMerge = nullptr;

void BM_ScanMerge8MiB(benchmark::State& state)
{
    // The merge works in the block itself and nothing rebuilds it here, so each later iteration
    // starts from the block the one before left.
    for (auto _ : state)
        if (MergeOnce(*s_pMerge) != 0) {
            state.SkipWithError("merge failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_pMerge->block.size()));
}

void BM_Memcpy8MiB(benchmark::State& state)
{
    // Allocated and zeroed outside the loop, so the loop times neither the allocation nor the
    // first touch of its pages.
    std::vector<uint8_t> dst(s_pMerge->block.size());
    for (auto _ : state) {
        CopyOnce(dst.data(), s_pMerge->block.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.size()));
}

// Entry point of the program when it runs under valgrind. Building the setup costs many
// instructions, but the toggle keeps them out of the count. Any word other than "merge" selects
// the copy; exit code 2 reports a failure, which makes InstructionsOf return 0.
int ChildCallgrind(const char* pszWhat)
{
    MergeSetup m;
    MergeSetupMake(m);
    if (strcmp(pszWhat, "merge") == 0)
        return MergeOnce(m) == 0 ? 0 : 2;
    std::vector<uint8_t> dst(m.block.size());
    CopyOnce(dst.data(), m.block.data(), dst.size());
    return dst[100] == m.block[100] ? 0 : 2;
}

// Instructions of a program under callgrind (with a toggle: inside that
// function only), from its summary; 0 when unavailable.
unsigned long long InstructionsOf(const std::vector<std::string>& argv, const std::string& sTag,
                                  const std::string& sToggle = "")
{
    // Valgrind writes its messages to standard error, so the summary is read from there and the
    // profile itself goes to /dev/null.
    const std::string sErr = s_sDir + "/callgrind_" + sTag + ".txt";
    std::vector<std::string> all = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    if (!sToggle.empty())
        all.push_back("--toggle-collect=" + sToggle);
    all.insert(all.end(), argv.begin(), argv.end());
    if (!RunChild(all, ChildOptions{"", "", sErr}).Ok())
        return 0;
    const std::string t = zqtest::FileText(sErr);
    const size_t at = t.find("Collected : ");
    // The searched text is 12 characters long, so the number starts at at + 12: "Collected : 5000"
    // gives 5000. strtoull stops at the first character that is not a digit.
    return at == std::string::npos ? 0 : strtoull(t.c_str() + at + 12, nullptr, 10);
}

bool OutputsEqual()
{
    const std::string sOurs = s_sDir + "/ours.txt", sPeer = s_sDir + "/peer.txt";
    const ChildRun a = RunChild(OursArgs(), ChildOptions{"", sOurs, ""});
    const ChildRun b = RunChild(PeerArgs(), ChildOptions{"", sPeer, ""});
    // Both outputs go through the same parser, so the comparison is between parsed listings and
    // not between raw texts.
    const mctest::Listing l1 = mctest::PeerListing(zqtest::FileText(sOurs));
    const mctest::Listing l2 = mctest::PeerListing(zqtest::FileText(sPeer));
    // Two empty listings would compare equal, so an empty one counts as a failure too.
    if (!a.Ok() || !b.Ok() || l1.empty() || l1 != l2) {
        fprintf(stderr, "outputs differ (rc %d/%d%s%s, %zu/%zu lines)\n", a.rc, b.rc, a.error.c_str(), b.error.c_str(),
                l1.size(), l2.size());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before everything else: the child needs no scratch directory, bundle or registered
    // benchmarks, and must not start children of its own.
    if (argc == 3 && strcmp(argv[1], "--child-callgrind") == 0)
        return ChildCallgrind(argv[2]);
    char self[4096];
    // The real path is needed because /proc/self/exe, handed to a child, would name the child's
    // own program. readlink adds no terminator, hence the byte kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    s_sSelf = self;
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/microcode_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    s_sDir = tmpl;
    // Children measured this way get their own peak: /bin/true's is about 1 MiB.
    const long trueKb = zqbench::TruePeakKb();
    printf("peak RSS of /bin/true through zqbench_spawn: %ld KiB\n", trueKb);
    // A peak far above what /bin/true needs would mean that the figure includes this process's
    // memory, and the peak comparison would be worthless.
    if (trueKb <= 0 || trueKb > 4096) {
        fprintf(stderr, "children do not get their own peak memory\n");
        RunChild({"rm", "-rf", "--", s_sDir});
        return 1;
    }

    // 500 updates; the selection matches one with an extended signature
    // table and a second revision of the same processor for another platform.
    std::vector<mctest::IntelUpdateDesc> layouts = mctest::IntelBundleDescs(500);
    // The twin keeps the signature of layout 251 and replaces layout 499, so the bundle still has
    // 500 updates. The mask joins both platform bits: with a flag of 0x02 it would be 0x82, and
    // both updates match.
    mctest::IntelUpdateDesc twin = layouts[251];
    twin.pf = 0x80;
    twin.rev += 1;
    layouts[499] = twin;
    s_ulSig = layouts[251].sig;
    s_ulMask = layouts[251].pf | 0x80;
    char szSel[64];
    snprintf(szSel, sizeof(szSel), "0x%x,0x%x", s_ulSig, s_ulMask);
    s_sSelect = szSel;
    s_sBundle = s_sDir + "/bundle.bin";
    const Bytes bundle = mctest::IntelBundle(layouts);
    zqtest::WriteFile(s_sBundle, bundle);
    // A failed check is an error of the bench, never a figure.
    auto fail = [](const char* pszWhy) {
        fprintf(stderr, "%s\n", pszWhy);
        // Nothing else removes the scratch directory on an early return, so every failure after
        // this point goes through fail.
        RunChild({"rm", "-rf", "--", s_sDir});
        return 1;
    };
    if (!OutputsEqual())
        return fail("listings differ");

    MergeSetup merge;
    MergeSetupMake(merge);
    s_pMerge = &merge;
    {
        // The merged area holds the file's newer update for the first listed processor.
        MergeSetup check;
        // A setup of its own, because the merge changes the block and the timed one must start
        // unmerged.
        MergeSetupMake(check);
        std::vector<unsigned int> sigs = check.sigs;
        // The check expects the highest listed signature first in the merged area, so the copy is
        // sorted in descending order.
        std::sort(sigs.begin(), sigs.end(), std::greater<unsigned int>());
        // Skips 16 bytes and the 4096-byte embedded block to reach the first update: 8126464 +
        // 4112 = 8130576.
        const size_t start = check.areaAt + 16 + 4096;
        // In Intel's update header the revision is at offset 4 and the processor signature at
        // offset 12.
        if (MergeOnce(check) != 0 || mctest::Get32(check.block, start + 12) != sigs[0] ||
            mctest::Get32(check.block, start + 4) < 0x1000) {
            return fail("merge check failed");
        }
    }

    // The fixed iteration count and manual time become part of the reported name, so changing
    // either means changing the names looked up after the run.
    benchmark::RegisterBenchmark("Filter500/ours_process", BM_Filter_OursProcess)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(30);
    benchmark::RegisterBenchmark("Filter500/iucode_tool", BM_Filter_Iucode)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(30);
    benchmark::RegisterBenchmark("Filter500/ours_in_process", BM_Filter_OursInProcess)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ScanMerge/8MiB", BM_ScanMerge8MiB)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memcpy/8MiB", BM_Memcpy8MiB)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    const double ours = rep.Secs("Filter500/ours_process/iterations:30/manual_time");
    const double peer = rep.Secs("Filter500/iucode_tool/iterations:30/manual_time");
    printf("\n500 Intel updates (%zu bytes) read and filtered by %s, whole processes:\n", bundle.size(), szSel);
    if (ours > 0 && peer > 0)
        printf("  time, iucode_tool / ours                    %.2f\n", peer / ours);
    else
        printf("  BENCH ERROR, no figure: a side failed or did not run\n");
    if (s_rss["ours"] > 0 && s_rss["iucode_tool"] > 0)
        printf("  peak RSS, ours / iucode_tool                %.2f (%ld KiB vs %ld KiB)\n",
               static_cast<double>(s_rss["ours"]) / static_cast<double>(s_rss["iucode_tool"]), s_rss["ours"],
               s_rss["iucode_tool"]);
    // No toggle here: the counts cover the whole processes, program start included, as the times
    // do.
    const unsigned long long irOurs = InstructionsOf(OursArgs(), "ours");
    const unsigned long long irPeer = InstructionsOf(PeerArgs(), "peer");
    if (irOurs > 0 && irPeer > 0)
        printf("  callgrind instructions, ours / iucode_tool  %.2f (%llu vs %llu)\n",
               static_cast<double>(irOurs) / static_cast<double>(irPeer), irOurs, irPeer);
    const double merge8 = rep.Secs("ScanMerge/8MiB"), copy8 = rep.Secs("Memcpy/8MiB");
    printf("\nScan of an 8 MiB block and merge into its kind-4 area, against one memcpy of the block:\n");
    if (merge8 > 0 && copy8 > 0)
        printf("  time, scan+merge / memcpy                   %.2f\n", merge8 / copy8);
    // The patterns need their wildcards because the full function names also carry the namespace
    // and the parameters.
    const unsigned long long irMerge = InstructionsOf({s_sSelf, "--child-callgrind", "merge"}, "merge", "*MergeOnce*");
    const unsigned long long irCopy = InstructionsOf({s_sSelf, "--child-callgrind", "copy"}, "copy", "*CopyOnce*");
    if (irMerge > 0 && irCopy > 0)
        printf("  callgrind instructions, scan+merge / memcpy %.2f (%llu vs %llu)\n",
               static_cast<double>(irMerge) / static_cast<double>(irCopy), irMerge, irCopy);
    else
        printf("  callgrind instructions: not available\n");
    // Comes last, since the callgrind runs still read the bundle and write their summaries in this
    // directory.
    RunChild({"rm", "-rf", "--", s_sDir});
    return 0;
}
