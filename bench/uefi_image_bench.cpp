// The report of a UEFI image as a whole process against "UEFIExtract IMAGE
// report" on the same file: our child loads the image with CUefiFile (which
// scans the volumes and decodes every encapsulation), walks the tree, scans
// the volumes of FIRMWARE_VOLUME_IMAGE sections and writes one row per volume,
// file, section, free space and padding; the rows of both sides are checked
// equal on every run before its times count. The floor is a child that only
// reads the image and decodes its LZMA sections with liblzma. Runs alternate
// (ours, UEFIExtract, floor, with the order turned each round); the figures
// are medians with the range of the rounds. Also the 4 KiB grid search over a
// 32 MiB erased image with one volume at its end, in process.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CEfiFwVolume.h"
#include "CUefiFile.h"
#include "ChildProcess.h"
#include "RatioReporter.h"
#include "UefiTreeWalker.h"
#include "ZqUefiTestData.h"

namespace {

using zquefi::Bytes;

// Has to be called before Load. ChildReport and FloorArgs both use it, so the floor's sections
// come from the same set of volumes as the report.
void WidenVolumes(CUefiFile& f)
{
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
}

// Runs in the child that Round starts with --child-report. Exit codes: 3 for a failed load, 4 for
// an error of the walker, 5 when the output cannot be opened, 6 when closing it fails.
int ChildReport(const char* image, const char* out)
{
    CUefiFile f;
    WidenVolumes(f);
    if (f.Load(image) != EFI_SUCCESS)
        return 3;
    uefitree::Walker w;
    w.WalkList(f.m_VolumeLst, f.DataGet(), 1, f.DataSizeGet());
    if (!w.error.empty())
        return 4;
    FILE* fp = fopen(out, "w");
    if (!fp)
        return 5;
    // One row per line, in the order of the walk. Round compares line i with row i of the peer's
    // report, so the order matters as much as the text.
    for (const uefitree::Row& r : w.rows) {
        fputs(r.Text().c_str(), fp);
        fputc('\n', fp);
    }
    return fclose(fp) == 0 ? 0 : 6;
}

// The floor: read the image as CUefiFile does and decode the LZMA sections
// given as offset:size pairs of their 13-byte header and stream, keeping the
// decoded data as the model keeps it.
int ChildFloor(int argc, char** argv)
{
    // main passes argv + 2, so argv[0] is the image path here and the pairs start at index 1.
    FILE* fp = fopen(argv[0], "rb");
    if (!fp || fseek(fp, 0, SEEK_END) != 0)
        return 2;
    const long size = ftell(fp);
    // A plain array is left uninitialised, whereas a vector would first write zeros over all of
    // it. The fallback to 1 keeps the allocation valid when ftell gave 0 or -1; the next line then
    // rejects that size.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size > 0 ? size : 1]);
    if (size <= 0 || fseek(fp, 0, SEEK_SET) != 0 || fread(image.get(), static_cast<size_t>(size), 1, fp) != 1)
        return 2;
    fclose(fp);
    std::vector<std::unique_ptr<uint8_t[]>> kept;
    for (int i = 1; i < argc; ++i) {
        unsigned long off = 0, n = 0;
        // The size field read below ends at byte 12 of the section, so anything under 13 bytes is
        // refused before the image is touched.
        if (sscanf(argv[i], "%lu:%lu", &off, &n) != 2 || n < 13 || off + n > static_cast<unsigned long>(size))
            return 3;
        uint64_t out = 0;
        // Bytes 5 to 12 of the header hold the decoded size, lowest byte first, so the loop starts
        // at the highest. With 00 10 in bytes 5 and 6 and zeros after them, out ends as 0x1000, or
        // 4096.
        for (int k = 7; k >= 0; --k)
            out = out << 8 | image[off + 5 + k];
        kept.emplace_back(new uint8_t[out ? out : 1]);
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
            return 4;
        strm.next_in = &image[off];
        strm.avail_in = n;
        strm.next_out = kept.back().get();
        strm.avail_out = out;
        const lzma_ret rc = lzma_code(&strm, LZMA_FINISH);
        // Released before the result is judged, so the error path does not skip it. lzma_end
        // leaves total_out readable.
        lzma_end(&strm);
        if (rc != LZMA_STREAM_END || strm.total_out != out)
            return 5;
    }
    return 0;
}

// A file that cannot be opened gives no lines, which Round treats as a fault.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        v.push_back(line);
    return v;
}

// Times in seconds, one entry for each counted round at the same index in both lists. The peak is
// the highest of the counted rounds.
struct Side {
    std::vector<double> wall, cpu;
    long peakKb = 0;
};

struct Pair {
    std::string sName, sFolder, sImage;  // the image lies alone in its folder
    double dMiB = 0;
    int rounds = 0;
    std::vector<std::string> floorArgs;  // offset:size of the LZMA sections
    Side ours, peer, floor;
    size_t rowsOurs = 0, rowsPeer = 0;
    // The two ratios run in opposite directions: ratioPeer is UEFIExtract over ours, where higher
    // is better for us, and ratioFloor is ours over the floor, where lower is better.
    std::vector<double> ratioPeer, ratioFloor;
    std::string error;
};

std::string s_sSelf;
std::vector<Pair> s_pairs;

// One run of each side, outputs checked; false with p.error set on any fault.
bool Round(Pair& p, int round, bool fCount)
{
    const std::string report = p.sImage + ".report.txt", ours = p.sFolder + "/ours.txt";
    // Both outputs are removed first, so a child that writes nothing cannot pass on the rows of an
    // earlier round.
    std::remove(report.c_str());
    std::remove(ours.c_str());
    // Indexed by side, not by the order of running: 0 ours, 1 UEFIExtract, 2 the floor. who and
    // sides below use the same order.
    zqbench::ChildRun r[3];
    std::function<void()> run[3] = {
        [&] {
            r[0] = zqbench::RunChild({s_sSelf, "--child-report", p.sImage, ours});
        },
        [&] {
            r[1] = zqbench::RunChild({"UEFIExtract", p.sImage, "report"}, {p.sFolder, "", ""});
        },
        [&] {
            std::vector<std::string> argv = {s_sSelf, "--child-floor", p.sImage};
            argv.insert(argv.end(), p.floorArgs.begin(), p.floorArgs.end());
            r[2] = zqbench::RunChild(argv);
        }};
    // Round 0 runs the sides as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0, 1, so over three
    // rounds each side takes each position once.
    for (int k = 0; k < 3; ++k)
        run[(k + round) % 3]();
    const char* who[3] = {"our report", "UEFIExtract", "the liblzma floor"};
    for (int k = 0; k < 3; ++k) {
        if (!r[k].Ok()) {
            p.error = std::string(who[k]) + " failed (exit " + std::to_string(r[k].rc) + ") " + r[k].error;
            return false;
        }
    }
    const std::vector<std::string> mine = Lines(ours);
    const std::vector<uefitree::Row> theirs = uefitree::ReadReport(report);
    p.rowsOurs = mine.size();
    p.rowsPeer = theirs.size();
    // Two empty reports would be equal, so an empty one is a fault as well. This test also keeps
    // the index into theirs in range in the loop below.
    if (mine.empty() || mine.size() != theirs.size()) {
        p.error =
            "row counts differ: ours " + std::to_string(mine.size()) + ", UEFIExtract " + std::to_string(theirs.size());
        return false;
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != theirs[i].Text()) {
            p.error =
                "row " + std::to_string(i) + " differs: ours '" + mine[i] + "', UEFIExtract '" + theirs[i].Text() + "'";
            return false;
        }
    }
    // The uncounted round goes through all the checks above but leaves no figures.
    if (!fCount)
        return true;
    Side* sides[3] = {&p.ours, &p.peer, &p.floor};
    for (int k = 0; k < 3; ++k) {
        sides[k]->wall.push_back(r[k].wallSecs);
        sides[k]->cpu.push_back(r[k].cpuSecs);
        sides[k]->peakKb = std::max(sides[k]->peakKb, r[k].maxRssKb);
    }
    // Taken within one round, so a slow phase of the machine affects both numbers of a ratio.
    // Times of 0.30 s for UEFIExtract, 0.10 s for ours and 0.08 s for the floor give 3.00 and
    // 1.25.
    p.ratioPeer.push_back(r[1].wallSecs / r[0].wallSecs);
    p.ratioFloor.push_back(r[0].wallSecs / r[2].wallSecs);
    return true;
}

void BM_Report(benchmark::State& state, Pair* p)
{
    // An uncounted round comes first, so a failing side is found before the loop. The counted
    // rounds start at 1, which continues the rotation.
    if (!Round(*p, 0, false)) {
        state.SkipWithError(p->error.c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        if (!Round(*p, ++round, true)) {
            state.SkipWithError(p->error.c_str());
            return;
        }
        // Only our time goes to the benchmark's own output; the other sides appear in Summary.
        state.SetIterationTime(p->ours.wall.back());
    }
    state.counters["rows"] = static_cast<double>(p->rowsOurs);
}

Bytes s_erased;

void BM_GridSearch32MiB(benchmark::State& state)
{
    // One buffer for all runs: the scan is measured, not the copying of 32 MiB.
    uint8_t* buffer = new uint8_t[s_erased.size()];
    memcpy(buffer, s_erased.data(), s_erased.size());
    for (auto _ : state) {
        CStoreObjMem stream;
        stream.Attach(buffer, s_erased.size());
        {
            // The list lives in an inner block so that it is destroyed before the stream gives up
            // the buffer it scanned.
            CEfiFwVolumeLst list;
            list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
            if (list.Scan(stream, 0) != EFI_SUCCESS || list.size() != 1)
                state.SkipWithError("volume not found");
        }
        // Detach hands the buffer back, so the next iteration can attach it again and the delete[]
        // after the loop stays the one release.
        buffer = stream.Detach();
    }
    delete[] buffer;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_erased.size()));
}

// The LZMA sections of the image's own volumes: the model finds them.
bool FloorArgs(Pair& p)
{
    // This load happens in the parent during preparation, so finding the sections costs the floor
    // child nothing.
    CUefiFile f;
    WidenVolumes(f);
    if (f.Load(p.sImage.c_str()) != EFI_SUCCESS)
        return false;
    for (const CEfiFwVolume* v : f.m_VolumeLst.m_arVolume)
        for (const CEfiFwFile* file : v->m_FileMap.m_arByIndex)
            for (const CEfiFwSection* s : file->m_SectionList.m_arSection) {
                const CEfiFwSection::E_COMPRESS c = s->GetCompression();
                if (c != CEfiFwSection::E_COMPR_LZMA && c != CEfiFwSection::E_COMPR_LZMA_F86)
                    continue;
                // The offset is a pointer difference, which has a meaning only for a body inside
                // the loaded image. That holds for sections directly in a file of the image's
                // volumes; those nested in decoded data lie in other memory and are not walked. A
                // body 4096 bytes into the image with 500000 bytes becomes "4096:500000".
                p.floorArgs.push_back(std::to_string(s->BodyGet() - f.DataGet()) + ":" +
                                      std::to_string(s->BodySizeGet()));
            }
    // Without an LZMA section there is nothing for the floor to decode, and main records that as a
    // failed preparation.
    return !p.floorArgs.empty();
}

void LoadAverage(const char* when)
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    printf("load average %s: %s %s %s (%ld processors)\n", when, a.c_str(), b.c_str(), c.c_str(),
           sysconf(_SC_NPROCESSORS_ONLN));
}

void Summary(const Pair& p)
{
    printf("\n%s (%.2f MiB):\n", p.sName.c_str(), p.dMiB);
    // One failed round withholds the figures of the whole pair, the good rounds before it
    // included.
    if (!p.error.empty() || p.ours.wall.empty()) {
        printf("  BENCH ERROR, no figures: %s\n", p.error.empty() ? "no run" : p.error.c_str());
        return;
    }
    using zqbench::SpreadOf;
    const zqbench::Spread o = SpreadOf(p.ours.wall), t = SpreadOf(p.peer.wall), f = SpreadOf(p.floor.wall);
    const zqbench::Spread rp = SpreadOf(p.ratioPeer), rf = SpreadOf(p.ratioFloor);
    const zqbench::Spread oc = SpreadOf(p.ours.cpu), tc = SpreadOf(p.peer.cpu), fc = SpreadOf(p.floor.cpu);
    printf("  rows: ours %zu, UEFIExtract %zu, equal on every run; %zu alternating rounds\n", p.rowsOurs, p.rowsPeer,
           o.n);
    printf("  wall ms, median [min-max]: ours %.1f [%.1f-%.1f], UEFIExtract %.1f [%.1f-%.1f], floor %.1f [%.1f-%.1f]\n",
           o.median * 1e3, o.lo * 1e3, o.hi * 1e3, t.median * 1e3, t.lo * 1e3, t.hi * 1e3, f.median * 1e3, f.lo * 1e3,
           f.hi * 1e3);
    // The main figure is the ratio of the two medians, while the range comes from the ratios of
    // the single rounds. The figure therefore need not be the median of those ratios.
    printf("  time, UEFIExtract / ours                  %.2f (rounds %.2f-%.2f; target >= 3.00)\n", t.median / o.median,
           rp.lo, rp.hi);
    printf("  time, ours / liblzma floor                %.2f (rounds %.2f-%.2f; target <= 1.30)\n", o.median / f.median,
           rf.lo, rf.hi);
    printf("  cpu (user+sys), UEFIExtract / ours        %.2f; ours / floor %.2f\n", tc.median / oc.median,
           oc.median / fc.median);
    printf("  peak RSS, ours / UEFIExtract              %.2f (target <= 0.35; %ld KiB vs %ld KiB; floor %ld KiB)\n",
           static_cast<double>(p.ours.peakKb) / static_cast<double>(p.peer.peakKb), p.ours.peakKb, p.peer.peakKb,
           p.floor.peakKb);
    printf("  ours per MiB: %.1f ms wall, %.1f ms cpu\n", o.median * 1e3 / p.dMiB, oc.median * 1e3 / p.dMiB);
}

using zqbench::RatioReporter;

}  // namespace

int main(int argc, char** argv)
{
    // The child modes come before all other work; otherwise a child would set up and run the
    // benchmarks again, and its time and peak would not be those of the report or the floor.
    if (argc == 4 && strcmp(argv[1], "--child-report") == 0)
        return ChildReport(argv[2], argv[3]);
    if (argc >= 3 && strcmp(argv[1], "--child-floor") == 0)
        return ChildFloor(argc - 2, argv + 2);
    // --rounds=N sets the timed rounds of every pair (default 11, fewer for the large images).
    int rounds = 0;
    // The option is taken out of argv because benchmark::Initialize further down does not know it.
    // Later arguments move down by one. Text that is no number gives 0, which leaves the defaults
    // in force.
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = atoi(argv[i] + 9);
            for (int k = i; k + 1 < argc; ++k)
                argv[k] = argv[k + 1];
            --argc;
            break;
        }
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    s_sSelf = self;
    char tmpl[] = "/tmp/uefi_image_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;

    // A check of the measuring itself: /bin/true needs very little memory, so a peak above 4096
    // KiB would mean that a child's figure includes memory that is not its own. The RSS comparison
    // would then be worthless, so the run ends here.
    const long trueKb = zqbench::TruePeakKb();
    printf("peak RSS of /bin/true through zqbench_spawn: %ld KiB\n", trueKb);
    if (trueKb <= 0 || trueKb > 4096) {
        fprintf(stderr, "children do not get their own peak memory\n");
        return 1;
    }
    LoadAverage("before");

    Bytes code4m, code;
    if (!zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), code4m) ||
        !zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE.fd"), code)) {
        fprintf(stderr, "OVMF_CODE_4M.fd and OVMF_CODE.fd (package ovmf) are needed\n");
        return 1;
    }
    auto times = [](const Bytes& b, int k) {
        Bytes all;
        for (int i = 0; i < k; ++i)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    // The image behind an 8 MiB "MZ" head: the 8-byte header search runs over it.
    Bytes mz(8u << 20, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    mz.insert(mz.end(), code4m.begin(), code4m.end());
    struct Input {
        const char* name;
        Bytes data;
        int rounds;
    };
    std::vector<Input> inputs;
    inputs.push_back({"OVMF_CODE_4M.fd", code4m, 11});
    inputs.push_back({"OVMF_CODE.fd", code, 11});
    inputs.push_back({"OVMF_CODE_4M.fd twice", times(code4m, 2), 5});
    inputs.push_back({"OVMF_CODE_4M.fd 18 times", times(code4m, 18), 3});
    inputs.push_back({"OVMF_CODE_4M.fd behind an 8 MiB MZ head", mz, 5});
    // Sized once, before the loop takes pointers to the elements for BM_Report. Growing the vector
    // later would leave those pointers dangling.
    s_pairs.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        Pair& p = s_pairs[i];
        p.sName = inputs[i].name;
        p.sFolder = dir + "/" + std::to_string(i);
        p.sImage = p.sFolder + "/image.fd";
        p.dMiB = static_cast<double>(inputs[i].data.size()) / (1 << 20);
        p.rounds = rounds > 0 ? rounds : inputs[i].rounds;
        // The order matters: the folder has to exist before the image is written, and FloorArgs
        // loads the written image.
        if (zquefi::Run({"mkdir", p.sFolder}) != 0 || !zquefi::WriteAll(p.sImage, inputs[i].data) || !FloorArgs(p))
            p.error = "could not prepare the image";
        benchmark::RegisterBenchmark(("Report/" + p.sName).c_str(), BM_Report, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(p.rounds);
    }
    const uint8_t name[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes vol = zquefi::Volume({zquefi::FfsFile(name, 0x01, Bytes(100, 0x5A))});
    // The fill is shortened by the volume, so the buffer is exactly 32 MiB, or 33554432 bytes, and
    // the scan has to cross all of the 0xFF bytes before it meets the volume.
    s_erased.assign((32u << 20) - vol.size(), 0xFF);
    s_erased.insert(s_erased.end(), vol.begin(), vol.end());
    benchmark::RegisterBenchmark("GridSearch/32MiB", BM_GridSearch32MiB)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\nReports as whole processes, each child's own peak (zqbench_spawn):\n");
    // A pair left out by a benchmark filter has neither times nor an error and is passed over.
    for (const Pair& p : s_pairs)
        if (!p.ours.wall.empty() || !p.error.empty())
            Summary(p);
    LoadAverage("after");
    zquefi::Run({"rm", "-rf", dir});
    return 0;
}
