// Section codecs on OVMF's data: LZMA decoding against liblzma's decoder of
// the same format, LZMA encoding against lzma_alone and xz (child processes),
// EFI/Tiano decoding and encoding, and the Tiano decoding of a volume as a
// whole process against UEFIExtract on the same volume.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EdkLzma.h"
#include "IntelTianoCompress.h"
#include "ZqUefiTestData.h"
#include "RatioReporter.h"

namespace {

using zquefi::Bytes;

Bytes s_section;  // LZMA header and stream of OVMF's section
Bytes s_decoded;  // what it decodes to
Bytes s_tiano;    // s_decoded, Tiano-compressed
std::string s_sDir;
std::string s_sSelf;

bool Prepare()
{
    Bytes image;
    size_t off = 0, size = 0;
    if (!zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), image) || !zquefi::FindLzmaSection(image, off, size))
        return false;
    s_section.assign(image.begin() + off, image.begin() + off + size);
    long out = 0;
    if (EdkLzmaGetInfo(reinterpret_cast<const char*>(s_section.data()), static_cast<long>(s_section.size()), &out))
        return false;
    s_decoded.resize(static_cast<size_t>(out));
    if (EdkLzmaDecode(reinterpret_cast<const char*>(s_section.data()), static_cast<long>(s_section.size()),
                      reinterpret_cast<char*>(s_decoded.data()), &out, false))
        return false;
    UINT32 room = 0;
    IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), nullptr, &room);
    s_tiano.resize(room);
    if (IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), s_tiano.data(),
                                        &room) != EFI_SUCCESS)
        return false;
    char tmpl[] = "/tmp/uefi_codecs_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    s_sDir = tmpl;
    zquefi::WriteAll(s_sDir + "/decoded.bin", s_decoded);
    // The volume holds the data as one COMPRESSION section of a free-form file.
    const Bytes raw = zquefi::Section(0x19, s_decoded);
    UINT32 packedSize = 0;
    Bytes rawCopy = raw;
    IntelTianoCompress::EfiCompress(rawCopy.data(), static_cast<UINT32>(rawCopy.size()), nullptr, &packedSize);
    Bytes packed(packedSize);
    IntelTianoCompress::EfiCompress(rawCopy.data(), static_cast<UINT32>(rawCopy.size()), packed.data(), &packedSize);
    const uint8_t name[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes file = zquefi::FfsFile(
        name, 0x02,
        zquefi::SectionsBody({zquefi::CompressionSection(static_cast<uint32_t>(raw.size()), 0x01, packed)}));
    return zquefi::WriteAll(s_sDir + "/vol.bin", zquefi::Volume({file}));
}

// The child side of the whole-process run: find the one COMPRESSION section
// of the volume, decode it and write the body behind its RAW header.
int ChildUnpack(const char* path, const char* outPath)
{
    Bytes vol;
    if (!zquefi::ReadAll(path, vol) || vol.size() < 72 + 24 + 9)
        return 2;
    const size_t sec = 72 + 24;
    const uint32_t secSize = zquefi::Get24(&vol[sec]);
    if (vol[sec + 3] != 0x01 || sec + secSize > vol.size())
        return 3;
    UINT32 out = 0;
    if (IntelTianoCompress::EfiGetInfo(&vol[sec + 9], secSize - 9, &out) != EFI_SUCCESS)
        return 4;
    Bytes body(out);
    EFI_STATUS s = IntelTianoCompress::EfiDecompress(&vol[sec + 9], secSize - 9, body.data(), &out, 2);
    if (s != EFI_SUCCESS)
        s = IntelTianoCompress::EfiDecompress(&vol[sec + 9], secSize - 9, body.data(), &out, 1);
    if (s != EFI_SUCCESS || body.size() < 4)
        return 5;
    return zquefi::WriteAll(outPath, Bytes(body.begin() + 4, body.end())) ? 0 : 6;
}

struct ChildResult {
    int rc = -1;
    long maxRssKb = 0;
};

ChildResult RunChild(const std::vector<std::string>& argv)
{
    ChildResult r;
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status)) {
        r.rc = WEXITSTATUS(status);
        r.maxRssKb = ru.ru_maxrss;
    }
    return r;
}

void BM_LzmaDecode_Ours(benchmark::State& state)
{
    Bytes out(s_decoded.size());
    for (auto _ : state) {
        long room = static_cast<long>(out.size());
        if (EdkLzmaDecode(reinterpret_cast<const char*>(s_section.data()), static_cast<long>(s_section.size()),
                          reinterpret_cast<char*>(out.data()), &room, false) != 0)
            state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_LzmaDecode_Liblzma(benchmark::State& state)
{
    Bytes out(s_decoded.size());
    for (auto _ : state) {
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
            state.SkipWithError("liblzma failed");
        strm.next_in = s_section.data();
        strm.avail_in = s_section.size();
        strm.next_out = out.data();
        strm.avail_out = out.size();
        if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END)
            state.SkipWithError("liblzma failed");
        lzma_end(&strm);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

std::map<std::string, size_t> s_sizes;

void BM_LzmaEncode_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        char* out = nullptr;
        long size = 0;
        if (EdkLzmaEncode(reinterpret_cast<const char*>(s_decoded.data()), static_cast<long>(s_decoded.size()), &out,
                          &size, false) != 0)
            state.SkipWithError("encoding failed");
        s_sizes["ours"] = static_cast<size_t>(size);
        EdkLzmaFree(out);
    }
}

void BM_LzmaEncode_LzmaAlone(benchmark::State& state)
{
    for (auto _ : state) {
        if (RunChild({"lzma_alone", "e", s_sDir + "/decoded.bin", s_sDir + "/alone.lzma", "-d24", "-fb32", "-mc32",
                      "-a1", "-lc3", "-lp0", "-pb2", "-mfbt4"})
                .rc != 0)
            state.SkipWithError("lzma_alone failed");
    }
    Bytes b;
    zquefi::ReadAll(s_sDir + "/alone.lzma", b);
    s_sizes["lzma_alone"] = b.size();
}

void BM_LzmaEncode_Xz(benchmark::State& state)
{
    for (auto _ : state) {
        if (zquefi::Run({"xz", "--format=lzma", "-5", "-T1", "-c"}, s_sDir + "/decoded.bin", s_sDir + "/xz.lzma") != 0)
            state.SkipWithError("xz failed");
    }
    Bytes b;
    zquefi::ReadAll(s_sDir + "/xz.lzma", b);
    s_sizes["xz"] = b.size();
}

void BM_TianoDecode(benchmark::State& state)
{
    Bytes out(s_decoded.size());
    for (auto _ : state) {
        UINT32 room = static_cast<UINT32>(out.size());
        if (IntelTianoCompress::EfiDecompress(s_tiano.data(), static_cast<UINT32>(s_tiano.size()), out.data(), &room,
                                              2) != EFI_SUCCESS)
            state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_TianoEncode(benchmark::State& state)
{
    Bytes out(s_tiano.size());
    for (auto _ : state) {
        UINT32 room = static_cast<UINT32>(out.size());
        if (IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), out.data(),
                                            &room) != EFI_SUCCESS)
            state.SkipWithError("encoding failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_decoded.size()));
}

void BM_TianoSizeQuery(benchmark::State& state)
{
    for (auto _ : state) {
        UINT32 room = 0;
        IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), nullptr, &room);
        benchmark::DoNotOptimize(room);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_decoded.size()));
}

std::map<std::string, long> s_rss;

void BM_VolumeUnpack_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        const ChildResult r = RunChild({s_sSelf, "--child-unpack", s_sDir + "/vol.bin", s_sDir + "/ours.body"});
        if (r.rc != 0)
            state.SkipWithError("our unpack failed");
        s_rss["ours"] = r.maxRssKb;
    }
}

void BM_VolumeUnpack_UefiExtract(benchmark::State& state)
{
    for (auto _ : state) {
        const ChildResult r = RunChild({"UEFIExtract", s_sDir + "/vol.bin", "unpack"});
        if (r.rc != 0)
            state.SkipWithError("UEFIExtract failed");
        s_rss["UEFIExtract"] = r.maxRssKb;
    }
}

using zqbench::RatioReporter;

void Ratio(const char* what, double ours, double theirs, const char* target)
{
    if (ours > 0 && theirs > 0)
        printf("  %-52s %.2f %s\n", what, ours / theirs, target);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--child-unpack") == 0)
        return ChildUnpack(argv[2], argv[3]);
    s_sSelf = "/proc/self/exe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = 0;
        s_sSelf = self;
    }
    if (!Prepare()) {
        fprintf(stderr, "OVMF_CODE_4M.fd (package ovmf) is needed\n");
        return 1;
    }
    benchmark::RegisterBenchmark("LzmaDecode/ours", BM_LzmaDecode_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LzmaDecode/liblzma", BM_LzmaDecode_Liblzma)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LzmaEncode/ours", BM_LzmaEncode_Ours)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("LzmaEncode/lzma_alone", BM_LzmaEncode_LzmaAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("LzmaEncode/xz", BM_LzmaEncode_Xz)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("Tiano/decode", BM_TianoDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tiano/encode", BM_TianoEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tiano/size_query", BM_TianoSizeQuery)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("VolumeUnpack/ours", BM_VolumeUnpack_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("VolumeUnpack/UEFIExtract", BM_VolumeUnpack_UefiExtract)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    const bool fSame = zquefi::Run({"cmp", "-s", s_sDir + "/ours.body", s_sDir + "/decoded.bin"}) == 0;
    printf("\nOVMF_CODE_4M.fd LZMA section: %zu bytes, decodes to %zu bytes\n", s_section.size(), s_decoded.size());
    Ratio("LZMA decode time, ours / liblzma", rep.Secs("LzmaDecode/ours"), rep.Secs("LzmaDecode/liblzma"),
          "(target <= 1.10)");
    Ratio("LZMA encode time, ours / lzma_alone (same properties)", rep.Secs("LzmaEncode/ours/iterations:2"),
          rep.Secs("LzmaEncode/lzma_alone/iterations:2"), "");
    Ratio("LZMA encode time, ours / xz -5 -T1", rep.Secs("LzmaEncode/ours/iterations:2"), rep.Secs("LzmaEncode/xz/iterations:2"), "");
    Ratio("LZMA encoded size, ours / lzma_alone", static_cast<double>(s_sizes["ours"]),
          static_cast<double>(s_sizes["lzma_alone"]), "");
    Ratio("LZMA encoded size, ours / xz -5", static_cast<double>(s_sizes["ours"]), static_cast<double>(s_sizes["xz"]),
          "");
    printf("  Tiano: %zu bytes compressed to %zu\n", s_decoded.size(), s_tiano.size());
    Ratio("volume unpack process time, ours / UEFIExtract", rep.Secs("VolumeUnpack/ours"),
          rep.Secs("VolumeUnpack/UEFIExtract"), "(target <= 1.00)");
    Ratio("volume unpack peak RSS, ours / UEFIExtract", static_cast<double>(s_rss["ours"]),
          static_cast<double>(s_rss["UEFIExtract"]), "");
    printf("  our unpacked body %s the decoded data\n", fSame ? "equals" : "DIFFERS from");
    zquefi::Run({"rm", "-rf", s_sDir});
    return 0;
}
