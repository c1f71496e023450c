// The control-volume analysis: load (all encapsulations decoded) and analyse
// OVMF_CODE_4M.fd, OVMF_CODE.fd and a synthetic 32 MiB image of many volumes
// with the control volume last, against UEFIFind searching the ImageInfo GUID
// in the same files; the image checksum over 16 and 64 MiB against zlib's
// crc32 of the same buffer with the window left out (two calls).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"

namespace {

using zqbios::Bytes;

// Stays empty if no temporary folder could be made, which main takes as nothing to delete.
std::string s_sSynthetic;

// Indexes 0 and 1 are the installed images and 2 the synthetic one, matching the DenseRange(0, 2)
// of both benchmarks that use it.
const std::string& PathOf(int i)
{
    static const std::string paths[] = {"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_CODE.fd"};
    return i < 2 ? paths[i] : s_sSynthetic;
}

void MakeSynthetic()
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dirTemplate[] = "/tmp/biosbench_XXXXXX";
    if (!mkdtemp(dirTemplate))
        return;
    Bytes image;
    // Volumes are added until at least 31 MiB are filled. The control volumes must fit into what
    // is left of the 32 MiB, because the resize below would cut off a longer image as readily as
    // it pads a shorter one.
    while (image.size() < (31u << 20)) {
        const Bytes v = zqbios::Volume({zqbios::ControlFile(zqbios::kFileVersion, Bytes(4000, 0x5A))},
                                       zqbios::kMainVolumeName, 1 << 20);
        image.insert(image.end(), v.begin(), v.end());
    }
    zqbios::BiosRecipe s;
    const Bytes ctl = zqbios::ControlVolumes(s);
    image.insert(image.end(), ctl.begin(), ctl.end());
    image.resize(32u << 20, 0xFF);
    s_sSynthetic = std::string(dirTemplate) + "/synthetic.bin";
    zqbios::WriteFile(s_sSynthetic, image);
}

void BM_LoadAndAnalyze(benchmark::State& state)
{
    const std::string& path = PathOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each pass starts from a new object, so the GUIDs have to be registered again and no pass
        // profits from an earlier load.
        CUefiFile f;
        f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
        f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
        if (f.Load(path.c_str()) != EFI_SUCCESS) {
            state.SkipWithError("load failed");
            break;
        }
        CUefiFirmwareVolume fw;
        benchmark::DoNotOptimize(fw.Analyze(f, false));
    }
    state.SetLabel(path);
}

// Each pass pays for starting a process as well as for the search. The child's work shows in the
// real time, not in the CPU time, which covers this process alone.
void BM_UefiFind(benchmark::State& state)
{
    const std::string& path = PathOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("UEFIFind", "UEFIFind", path.c_str(), "header", "count", "CB8EDC06D597DF4E85F3C9B410977F53",
                   static_cast<char*>(nullptr));
            // Reached only when the exec failed; _exit ends the forked copy without running the
            // bench's exit handlers.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.SetLabel(path);
}

// The image is built and imported once before the loop, so only the checksum is timed. The
// argument is in MiB: 16 << 20 is 16777216 bytes.
void BM_ImageChecksum(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    zqbios::BiosRecipe s;
    Bytes image = zqbios::ControlVolumes(s);
    image.resize(size, 0xA5);
    CUefiFile f;
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    UCHAR* buf = new UCHAR[image.size()];
    memcpy(buf, image.data(), image.size());
    if (f.DataImportNChk(buf, static_cast<ULONG>(image.size())) != EFI_SUCCESS) {
        // A failed import leaves the buffer to be freed here; after a successful one this function
        // no longer touches it.
        delete[] buf;
        state.SkipWithError("import failed");
        return;
    }
    CUefiFirmwareVolume fw;
    for (auto _ : state)
        benchmark::DoNotOptimize(fw.CalculateImageInfoCrc32(f));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    Bytes image(size, 0xA5);
    // The window is the 8 bytes at offsets 154 to 161. The first call covers 0 to 153 and the
    // second starts at 162, which leaves 16777054 bytes of a 16 MiB image.
    const size_t win = 0x9A;
    for (auto _ : state) {
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, image.data(), static_cast<uInt>(win));
        // Passing the running value on makes the two calls equal to one over the joined pieces.
        crc = crc32(crc, image.data() + win + 8, static_cast<uInt>(size - win - 8));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_LoadAndAnalyze)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UefiFind)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageChecksum)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must come before the benchmarks run, since index 2 reads the path set here.
    MakeSynthetic();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!s_sSynthetic.empty()) {
        // The file goes first, as rmdir removes only an empty folder; the folder name is the path
        // up to its last slash.
        unlink(s_sSynthetic.c_str());
        rmdir(s_sSynthetic.substr(0, s_sSynthetic.rfind('/')).c_str());
    }
    return 0;
}
