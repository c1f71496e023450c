// Section codecs on OVMF's data: LZMA decoding against liblzma's decoder of
// the same format, LZMA encoding against lzma_alone and xz (child processes),
// EFI/Tiano decoding and encoding, and the unpacking of a volume with one
// Tiano-compressed section as a whole process against "UEFIExtract VOLUME
// unpack": both sides load the volume, decode the section and write header
// and body of every element without children; each run starts in a fresh
// folder and the files of both sides are checked equal before its time counts.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CEfiFwVolume.h"
#include "CUefiFile.h"
#include "ChildProcess.h"
#include "EdkLzma.h"
#include "IntelTianoCompress.h"
#include "MscCrc.h"
#include "RatioReporter.h"
#include "ZqUefiTestData.h"

namespace {

using zquefi::Bytes;

// Prepare fills these once, before main registers a benchmark, and the benchmarks share them.
// s_decoded has two roles: it is the input of the encoders and the reference that both LZMA
// decoders are compared with.
Bytes s_section;  // LZMA header and stream of OVMF's section
Bytes s_decoded;  // what it decodes to
Bytes s_tiano;    // s_decoded, Tiano-compressed
std::string s_sDir;
std::string s_sSelf;

// Builds the inputs in order of dependence: the LZMA section from the image, the decoded data from
// the section, the Tiano stream from that data, then the temporary folder with decoded.bin for the
// child encoders and vol.bin for the volume unpacking. A false return ends main before a benchmark
// is registered.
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
    // With a null destination and room 0 the call only reports the size it needs through room. The
    // status that counts is that of the second call, which fills the buffer sized by the first.
    UINT32 room = 0;
    IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), nullptr, &room);
    s_tiano.resize(room);
    if (IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), s_tiano.data(),
                                        &room) != EFI_SUCCESS)
        return false;
    // mkdtemp writes the chosen name over the XXXXXX, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/uefi_codecs_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    s_sDir = tmpl;
    zquefi::WriteAll(s_sDir + "/decoded.bin", s_decoded);
    // The volume holds the data as one COMPRESSION section of a free-form
    // file; the volume signatures in it are broken so that the unpacking stops
    // at the RAW section on both sides.
    Bytes payload = s_decoded;
    // The signature lies 40 bytes into a volume header, so no volume in the payload can have it
    // earlier. Turning "_FVH" into "_FVX" keeps every length and offset as it was. Writing the
    // bound as i + 4 <= size keeps memcmp inside the payload and cannot wrap for a short one.
    for (size_t i = 40; i + 4 <= payload.size(); ++i)
        if (memcmp(&payload[i], "_FVH", 4) == 0)
            payload[i + 3] = 'X';
    const Bytes raw = zquefi::Section(0x19, payload);
    UINT32 packedSize = 0;
    Bytes rawCopy = raw;
    // The same two steps as for s_tiano: ask for the size, then compress into a buffer of that
    // size.
    IntelTianoCompress::EfiCompress(rawCopy.data(), static_cast<UINT32>(rawCopy.size()), nullptr, &packedSize);
    Bytes packed(packedSize);
    IntelTianoCompress::EfiCompress(rawCopy.data(), static_cast<UINT32>(rawCopy.size()), packed.data(), &packedSize);
    const uint8_t name[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Built from the inside out: payload in a RAW section, that section compressed into a
    // COMPRESSION section, that in a file, the file in a volume. The size handed over is that of
    // raw, before compression, not that of packed.
    const Bytes file = zquefi::FfsFile(
        name, 0x02,
        zquefi::SectionsBody({zquefi::CompressionSection(static_cast<uint32_t>(raw.size()), 0x01, packed)}));
    return zquefi::WriteAll(s_sDir + "/vol.bin", zquefi::Volume({file}));
}

// Writes what "UEFIExtract unpack" writes of the elements without children:
// header and body of each such section and file ("N_header.bin",
// "N_body.bin"), and the bytes of free space as a body.
class CUnpacker {
public:
    // The folder must exist already, since nothing in this class creates it.
    explicit CUnpacker(const std::string& dir) : m_sDir(dir) {}
    // One number serves both files of an element, so the first element gives 0_header.bin and
    // 0_body.bin. A failed header write skips the body and returns false.
    bool Put(const void* hdr, size_t hdrSize, const void* body, size_t bodySize)
    {
        const std::string n = m_sDir + "/" + std::to_string(m_n++);
        return Write(n + "_header.bin", hdr, hdrSize) && Write(n + "_body.bin", body, bodySize);
    }
    // The model splits free space into a header and a body like a file, so both parts are written
    // one after the other into a single body file. A 24-byte header and 1000 bytes of body become
    // one file of 1024 bytes, with no header file beside it.
    bool FreeSpace(const CEfiFwFile& f)
    {
        const std::string n = m_sDir + "/" + std::to_string(m_n++) + "_body.bin";
        FILE* fp = fopen(n.c_str(), "wb");
        if (!fp)
            return false;
        // fwrite with one block of n bytes returns 1 only when the whole block went out. For an
        // empty body it would return 0 and look like a failure, so that case is taken out first.
        const bool ok = fwrite(f.m_hdr.m_p, f.m_hdr.SizeGet(), 1, fp) == 1 &&
                        (f.BodySizeGet() == 0 || fwrite(f.m_pBody, f.BodySizeGet(), 1, fp) == 1);
        return fclose(fp) == 0 && ok;
    }
    // Walks the tree depth first and writes leaves only: a section with children is not written
    // itself, its children are. The first failed write ends the walk at every level of the
    // recursion.
    bool Sections(const CEfiFwSectionLst& list)
    {
        for (const CEfiFwSection* s : list.m_arSection) {
            if (s->m_SectionList.empty() ? !Put(s->m_hdr.m_p, s->m_hdr.HeaderSize(), s->BodyGet(), s->BodySizeGet())
                                         : !Sections(s->m_SectionList))
                return false;
        }
        return true;
    }

private:
    static bool Write(const std::string& path, const void* p, size_t n)
    {
        FILE* fp = fopen(path.c_str(), "wb");
        if (!fp)
            return false;
        // An empty part is a success and still leaves an empty file, which Contents then lists
        // with size 0.
        const bool ok = n == 0 || fwrite(p, n, 1, fp) == 1;
        // fclose stands first so that the file is closed even after a failed write, and so that an
        // error while flushing counts as a failure too.
        return fclose(fp) == 0 && ok;
    }
    std::string m_sDir;
    unsigned m_n = 0;
};

// Runs in the child that UnpackRun starts with --child-unpack. The exit code tells the parent what
// went wrong: 2 for a failed load, 3 for anything but exactly one volume, 4 for a failed write.
int ChildUnpack(const char* path, const char* outDir)
{
    CUefiFile f;
    // Has to come before Load, which already scans for the volumes.
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    if (f.Load(path) != EFI_SUCCESS)
        return 2;
    if (f.m_VolumeLst.size() != 1)
        return 3;
    CUnpacker out(outDir);
    for (const CEfiFwVolume* v : f.m_VolumeLst.m_arVolume)
        for (const CEfiFwFile* file : v->m_FileMap.m_arByIndex) {
            // The type EFI_FV_FILETYPE_FFS_MAX marks free space in the model's file list. It is
            // tested first, because such an entry would otherwise be handled as an ordinary file
            // and get a header file of its own. A file without sections is a leaf; for the others
            // only the leaves among their sections are written.
            const bool ok = file->m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX ? out.FreeSpace(*file)
                            : file->m_SectionList.empty()
                                ? out.Put(file->m_hdr.m_p, file->m_hdr.SizeGet(), file->m_pBody, file->BodySizeGet())
                                : out.Sections(file->m_SectionList);
            if (!ok)
                return 4;
        }
    return 0;
}

// Size and CRC-32 of every header.bin and body.bin below dir, sorted.
std::vector<std::string> Contents(const std::string& dir)
{
    // File names stay out of the lines, because the two sides name their files differently.
    // Together with the sorting this makes two folders equal when they hold the same pieces, in
    // whatever order they were written. A folder that cannot be opened gives an empty list, which
    // UnpackRun reports as an error.
    std::vector<std::string> v;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return v;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length is tested before each subtraction, since size() - 8 or size() - 10 would wrap
        // for a shorter name. This also drops the entries "." and "..".
        if (name.size() < 8 || (name.compare(name.size() - 8, 8, "body.bin") != 0 &&
                                (name.size() < 10 || name.compare(name.size() - 10, 10, "header.bin") != 0)))
            continue;
        Bytes b;
        zquefi::ReadAll(dir + "/" + name, b);
        // An empty file skips the calculation and keeps this 0, so an empty body reads "body 0
        // 00000000" on both sides.
        UINT32 crc = 0;
        if (!b.empty())
            MscCrc32Calculate(b.data(), static_cast<UINT32>(b.size()), &crc, 0, 0);
        // The longest line needs 37 bytes: "header", a space, 20 digits of a 64-bit size, a space,
        // 8 hex digits and the terminator.
        char buf[64];
        snprintf(buf, sizeof(buf), "%s %zu %08X", name.compare(name.size() - 8, 8, "body.bin") == 0 ? "body" : "header",
                 b.size(), crc);
        v.push_back(buf);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// Either decoder benchmark can clear this and none sets it again. main prints the decoding ratio
// only while it is still true.
bool s_fLzmaSame = true;

void BM_LzmaDecode_Ours(benchmark::State& state)
{
    Bytes out(s_decoded.size());
    for (auto _ : state) {
        // room is passed by address and the call may change it, so it is set to the full capacity
        // again for each iteration.
        long room = static_cast<long>(out.size());
        if (EdkLzmaDecode(reinterpret_cast<const char*>(s_section.data()), static_cast<long>(s_section.size()),
                          reinterpret_cast<char*>(out.data()), &room, false) != 0)
            state.SkipWithError("decoding failed");
    }
    // Compared after the loop, where the clock has stopped; what is checked is the output of the
    // last iteration.
    if (out != s_decoded)
        s_fLzmaSame = false;
    // The rate counts decoded bytes, not compressed ones, in both decoder benchmarks, so the two
    // can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_LzmaDecode_Liblzma(benchmark::State& state)
{
    Bytes out(s_decoded.size());
    for (auto _ : state) {
        // A new decoder is set up and released in each iteration, so its allocations are part of
        // the measured time. UINT64_MAX switches off the memory limit of liblzma.
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
            state.SkipWithError("liblzma failed");
        strm.next_in = s_section.data();
        strm.avail_in = s_section.size();
        strm.next_out = out.data();
        strm.avail_out = out.size();
        // The whole input and the whole output buffer are handed over at once, so a single call
        // has to reach the end of the stream. Any other return value, LZMA_OK included, is an
        // error here.
        if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END)
            state.SkipWithError("liblzma failed");
        lzma_end(&strm);
    }
    if (out != s_decoded)
        s_fLzmaSame = false;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// Encoded size by encoder, written by the encoding benchmarks and read in main. Looking up an
// encoder that did not run creates a 0, for which Ratio prints nothing.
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
        // The encoder allocates the output itself, so it has to be released in each iteration, and
        // with its own function.
        EdkLzmaFree(out);
    }
}

void BM_LzmaEncode_LzmaAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // -d24 asks for a dictionary of 2^24 bytes, which is 16 MiB. The loop covers the start of
        // the process and its file reading and writing, while BM_LzmaEncode_Ours works from memory
        // to memory.
        if (zquefi::Run({"lzma_alone", "e", s_sDir + "/decoded.bin", s_sDir + "/alone.lzma", "-d24", "-fb32",
                         "-mc32", "-a1", "-lc3", "-lp0", "-pb2", "-mfbt4"}) != 0)
            state.SkipWithError("lzma_alone failed");
    }
    Bytes b;
    zquefi::ReadAll(s_sDir + "/alone.lzma", b);
    s_sizes["lzma_alone"] = b.size();
}

void BM_LzmaEncode_Xz(benchmark::State& state)
{
    for (auto _ : state) {
        // With -c and no file name xz works from standard input to standard output, so the two
        // paths are redirections. -T1 holds it to one thread.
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
    // Prepare's size query for the same input gave this capacity, so it is enough in each
    // iteration.
    Bytes out(s_tiano.size());
    for (auto _ : state) {
        UINT32 room = static_cast<UINT32>(out.size());
        if (IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), out.data(),
                                            &room) != EFI_SUCCESS)
            state.SkipWithError("encoding failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_decoded.size()));
}

// Times the sizing call that Prepare makes before it compresses. The rate is counted over the
// input bytes, so it can be set beside that of Tiano/encode.
void BM_TianoSizeQuery(benchmark::State& state)
{
    for (auto _ : state) {
        UINT32 room = 0;
        IntelTianoCompress::EfiCompress(s_decoded.data(), static_cast<UINT32>(s_decoded.size()), nullptr, &room);
        benchmark::DoNotOptimize(room);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s_decoded.size()));
}

// BM_VolumeUnpack adds to wall, UnpackRun updates the other two. The peak therefore covers the
// untimed first pair of runs as well, while wall holds the timed rounds only.
struct UnpackSide {
    std::vector<double> wall;
    long peakKb = 0;
    size_t files = 0;
};
UnpackSide s_unpackOurs, s_unpackPeer;
std::string s_sUnpackError;
int s_nRun = 0;

// One run in a fresh folder holding a copy of the volume; false with s_sUnpackError set.
bool UnpackRun(bool fOurs, double& secs)
{
    const std::string dir = s_sDir + "/run" + std::to_string(s_nRun++);
    if (zquefi::Run({"mkdir", dir}) != 0 || zquefi::Run({"cp", s_sDir + "/vol.bin", dir + "/vol.bin"}) != 0) {
        s_sUnpackError = "could not prepare " + dir;
        return false;
    }
    zqbench::ChildRun r;
    std::string out;
    if (fOurs) {
        out = dir + "/ours";
        // CUnpacker expects its folder to be there. UEFIExtract makes vol.bin.dump itself, next to
        // the copy, because it is started inside dir with a relative name.
        zquefi::Run({"mkdir", out});
        r = zqbench::RunChild({s_sSelf, "--child-unpack", dir + "/vol.bin", out});
    } else {
        out = dir + "/vol.bin.dump";
        r = zqbench::RunChild({"UEFIExtract", "vol.bin", "unpack"}, {dir, "", ""});
    }
    UnpackSide& side = fOurs ? s_unpackOurs : s_unpackPeer;
    if (!r.Ok()) {
        s_sUnpackError = std::string(fOurs ? "our unpack" : "UEFIExtract") + " failed (exit " + std::to_string(r.rc) +
                         ") " + r.error;
        return false;
    }
    const std::vector<std::string> got = Contents(out);
    // Keeps the listing of the last good run, of whichever side, across calls. It is empty only
    // until the first run has passed; from then on every run is compared with the one before it,
    // so all good runs have equal listings.
    static std::vector<std::string> s_other;
    if (got.empty()) {
        s_sUnpackError = "no files from " + std::string(fOurs ? "our unpack" : "UEFIExtract");
        return false;
    }
    if (!s_other.empty() && got != s_other) {
        s_sUnpackError = "the files of both sides differ";
        for (size_t i = 0; i < std::max(got.size(), s_other.size()); ++i)
            fprintf(stderr, "  %-24s %s\n", i < got.size() ? got[i].c_str() : "-",
                    i < s_other.size() ? s_other[i].c_str() : "-");
        return false;
    }
    s_other = got;
    side.files = got.size();
    side.peakKb = std::max(side.peakKb, r.maxRssKb);
    secs = r.wallSecs;
    // Reached only by a good run. The folder of a failed one stays until main removes s_sDir.
    zquefi::Run({"rm", "-rf", dir});
    return true;
}

// Alternating rounds: ours then UEFIExtract, the order turned each round.
void BM_VolumeUnpack(benchmark::State& state)
{
    // This first pair checks both sides before the loop starts. Its times land in a and b but are
    // not added to the wall lists.
    double a = 0, b = 0;
    if (!UnpackRun(true, a) || !UnpackRun(false, b)) {
        state.SkipWithError(s_sUnpackError.c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // Round 1 starts with UEFIExtract, round 2 with ours, and so on.
        const bool fOursFirst = ++round % 2 == 0;
        // a receives our time and b the peer's in either order. In round 1 the calls are
        // UnpackRun(false, b) and UnpackRun(true, a).
        if (!UnpackRun(fOursFirst, fOursFirst ? a : b) || !UnpackRun(!fOursFirst, fOursFirst ? b : a)) {
            state.SkipWithError(s_sUnpackError.c_str());
            return;
        }
        s_unpackOurs.wall.push_back(a);
        s_unpackPeer.wall.push_back(b);
        // The time benchmark shows is ours alone; main works out the ratio from the two wall
        // lists.
        state.SetIterationTime(a);
    }
}

using zqbench::RatioReporter;

// Prints nothing when a side has no positive value, as when it was filtered out, which also rules
// out a division by zero. The target is only printed, not enforced.
void Ratio(const char* what, double ours, double theirs, const char* target)
{
    if (ours > 0 && theirs > 0)
        printf("  %-52s %.2f %s\n", what, ours / theirs, target);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must stay ahead of Prepare and Initialize, or each child would prepare the data and run the
    // benchmarks itself.
    if (argc == 4 && strcmp(argv[1], "--child-unpack") == 0)
        return ChildUnpack(argv[2], argv[3]);
    s_sSelf = "/proc/self/exe";
    char self[4096];
    // readlink does not terminate the string, hence the byte kept free for the 0. If it fails, the
    // /proc path set above is used.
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
    // A fixed count becomes part of the reported name as "/iterations:2". The Secs lookups below
    // spell that out, so the two have to change together.
    benchmark::RegisterBenchmark("LzmaEncode/ours", BM_LzmaEncode_Ours)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("LzmaEncode/lzma_alone", BM_LzmaEncode_LzmaAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("LzmaEncode/xz", BM_LzmaEncode_Xz)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("Tiano/decode", BM_TianoDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tiano/encode", BM_TianoEncode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tiano/size_query", BM_TianoSizeQuery)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("VolumeUnpack/ours_vs_UEFIExtract", BM_VolumeUnpack)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(7);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\nOVMF_CODE_4M.fd LZMA section: %zu bytes, decodes to %zu bytes\n", s_section.size(), s_decoded.size());
    if (s_fLzmaSame)
        Ratio("LZMA decode time, ours / liblzma", rep.Secs("LzmaDecode/ours"), rep.Secs("LzmaDecode/liblzma"),
              "(target <= 1.10)");
    else
        printf("  BENCH ERROR: the LZMA decoders' outputs differ, no figure\n");
    Ratio("LZMA encode time, ours / lzma_alone (same properties)", rep.Secs("LzmaEncode/ours/iterations:2"),
          rep.Secs("LzmaEncode/lzma_alone/iterations:2"), "");
    Ratio("LZMA encode time, ours / xz -5 -T1", rep.Secs("LzmaEncode/ours/iterations:2"),
          rep.Secs("LzmaEncode/xz/iterations:2"), "");
    Ratio("LZMA encoded size, ours / lzma_alone", static_cast<double>(s_sizes["ours"]),
          static_cast<double>(s_sizes["lzma_alone"]), "");
    Ratio("LZMA encoded size, ours / xz -5", static_cast<double>(s_sizes["ours"]), static_cast<double>(s_sizes["xz"]),
          "");
    printf("  Tiano: %zu bytes compressed to %zu\n", s_decoded.size(), s_tiano.size());
    // An error in any round withholds the figures, even if earlier rounds were good. An empty wall
    // list without an error means that the benchmark was not selected.
    if (!s_sUnpackError.empty() || s_unpackOurs.wall.empty()) {
        printf("  volume unpack: BENCH ERROR, no figures: %s\n",
               s_sUnpackError.empty() ? "no run" : s_sUnpackError.c_str());
    } else {
        const zqbench::Spread o = zqbench::SpreadOf(s_unpackOurs.wall), t = zqbench::SpreadOf(s_unpackPeer.wall);
        printf("  volume unpack, %zu header and body files on both sides, equal; %zu alternating rounds\n",
               s_unpackOurs.files, o.n);
        printf("  %-52s %.2f (ours %.1f ms [%.1f-%.1f], UEFIExtract %.1f ms [%.1f-%.1f])\n",
               "volume unpack process time, ours / UEFIExtract", o.median / t.median, o.median * 1e3, o.lo * 1e3,
               o.hi * 1e3, t.median * 1e3, t.lo * 1e3, t.hi * 1e3);
        printf("  %-52s %.2f (%ld KiB vs %ld KiB, each child's own)\n", "volume unpack peak RSS, ours / UEFIExtract",
               static_cast<double>(s_unpackOurs.peakKb) / static_cast<double>(s_unpackPeer.peakKb),
               s_unpackOurs.peakKb, s_unpackPeer.peakKb);
    }
    zquefi::Run({"rm", "-rf", s_sDir});
    return 0;
}
