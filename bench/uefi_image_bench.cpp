// The image model on OVMF: load, scan, decode every encapsulation, rescan the
// nested volumes and write a text report, as a whole process against
// "UEFIExtract IMAGE report" on the same file (time and peak memory); and
// the 4 KiB grid search over a 32 MiB erased image with one volume at its end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CEfiFwVolume.h"
#include "CUefiFile.h"
#include "UefiTreeWalker.h"
#include "ZqUefiTestData.h"
#include "RatioReporter.h"

namespace {

using zquefi::Bytes;

std::string s_sDir, s_sSelf;
std::map<std::string, long> s_rss;
Bytes s_erased;

int ChildReport(const char* image, const char* out)
{
    Bytes data;
    if (!zquefi::ReadAll(image, data))
        return 2;
    uefitree::Walker w;
    if (!w.ScanVolumes(data.data(), data.size(), 1, true))
        return 3;
    FILE* fp = fopen(out, "w");
    if (!fp)
        return 4;
    for (const uefitree::Row& r : w.rows)
        fprintf(fp, "%s\n", r.Text().c_str());
    return fclose(fp) == 0 ? 0 : 5;
}

// Loads an image file through CUefiFile (FFS2 and FFS3 accepted).
int ChildLoad(const char* image)
{
    CUefiFile f;
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    return f.Load(image) == EFI_SUCCESS && f.m_VolumeLst.size() == 2 ? 0 : 3;
}

long RunChild(const std::vector<std::string>& argv, int& rc)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    rc = -1;
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status)) {
        rc = WEXITSTATUS(status);
        return ru.ru_maxrss;
    }
    return 0;
}

void BM_Report_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        int rc = 0;
        s_rss["ours"] = RunChild({s_sSelf, "--child-report", s_sDir + "/OVMF_CODE_4M.fd", s_sDir + "/ours.txt"}, rc);
        if (rc != 0)
            state.SkipWithError("our report failed");
    }
}

void BM_Report_UefiExtract(benchmark::State& state)
{
    for (auto _ : state) {
        int rc = 0;
        s_rss["UEFIExtract"] = RunChild({"UEFIExtract", s_sDir + "/OVMF_CODE_4M.fd", "report"}, rc);
        if (rc != 0)
            state.SkipWithError("UEFIExtract failed");
    }
}

void BM_LoadMz_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        int rc = 0;
        s_rss["load ours"] = RunChild({s_sSelf, "--child-load", s_sDir + "/mz.fd"}, rc);
        if (rc != 0)
            state.SkipWithError("our load failed");
    }
}

void BM_LoadMz_UefiExtract(benchmark::State& state)
{
    for (auto _ : state) {
        int rc = 0;
        s_rss["load UEFIExtract"] = RunChild({"UEFIExtract", s_sDir + "/mz.fd", "report"}, rc);
        if (rc != 0)
            state.SkipWithError("UEFIExtract failed");
    }
}

void BM_GridSearch32MiB(benchmark::State& state)
{
    // One buffer for all runs: the scan is measured, not the copying of 32 MiB.
    uint8_t* buffer = new uint8_t[s_erased.size()];
    memcpy(buffer, s_erased.data(), s_erased.size());
    for (auto _ : state) {
        CStoreObjMem stream;
        stream.Attach(buffer, s_erased.size());
        {
            CEfiFwVolumeLst list;
            list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
            if (list.Scan(stream, 0) != EFI_SUCCESS || list.size() != 1)
                state.SkipWithError("volume not found");
        }
        buffer = stream.Detach();
    }
    delete[] buffer;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_erased.size()));
}

using zqbench::RatioReporter;

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--child-report") == 0)
        return ChildReport(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--child-load") == 0)
        return ChildLoad(argv[2]);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    s_sSelf = self;
    char tmpl[] = "/tmp/uefi_image_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    s_sDir = tmpl;
    Bytes image;
    if (!zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), image) ||
        !zquefi::WriteAll(s_sDir + "/OVMF_CODE_4M.fd", image)) {
        fprintf(stderr, "OVMF_CODE_4M.fd (package ovmf) is needed\n");
        return 1;
    }
    // The image behind an "MZ" head of 8 MiB: the 8-byte header search runs over it.
    Bytes mz(8u << 20, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    mz.insert(mz.end(), image.begin(), image.end());
    zquefi::WriteAll(s_sDir + "/mz.fd", mz);
    const uint8_t name[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes vol = zquefi::Volume({zquefi::FfsFile(name, 0x01, Bytes(100, 0x5A))});
    s_erased.assign((32u << 20) - vol.size(), 0xFF);
    s_erased.insert(s_erased.end(), vol.begin(), vol.end());

    benchmark::RegisterBenchmark("Report/ours", BM_Report_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Report/UEFIExtract", BM_Report_UefiExtract)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("LoadMz/ours", BM_LoadMz_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("LoadMz/UEFIExtract", BM_LoadMz_UefiExtract)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("GridSearch/32MiB", BM_GridSearch32MiB)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    const double ours = rep.Secs("Report/ours/iterations:5"), theirs = rep.Secs("Report/UEFIExtract/iterations:5");
    printf("\nOVMF_CODE_4M.fd scanned, decoded and reported as a whole process:\n");
    if (ours > 0 && theirs > 0)
        printf("  time, UEFIExtract / ours                    %.2f (target >= 3.00)\n", theirs / ours);
    if (s_rss["ours"] > 0)
        printf("  peak RSS, ours / UEFIExtract                %.2f (target <= 0.50; %ld KiB vs %ld KiB)\n",
               static_cast<double>(s_rss["ours"]) / static_cast<double>(s_rss["UEFIExtract"]), s_rss["ours"],
               s_rss["UEFIExtract"]);
    const double lo = rep.Secs("LoadMz/ours/iterations:5"), lt = rep.Secs("LoadMz/UEFIExtract/iterations:5");
    printf("\nLoad of OVMF_CODE_4M.fd behind an 8 MiB \"MZ\" head, whole processes:\n");
    if (lo > 0 && lt > 0)
        printf("  time, UEFIExtract / ours                    %.2f (target >= 3.00)\n", lt / lo);
    if (s_rss["load ours"] > 0 && s_rss["load UEFIExtract"] > 0)
        printf("  peak RSS, ours / UEFIExtract                %.2f (target <= 0.50; %ld KiB vs %ld KiB)\n",
               static_cast<double>(s_rss["load ours"]) / static_cast<double>(s_rss["load UEFIExtract"]),
               s_rss["load ours"], s_rss["load UEFIExtract"]);
    zquefi::Run({"rm", "-rf", s_sDir});
    return 0;
}
