// The logo FFS file of a 2 MB BMP: building it (LZMA compression of the
// picture and its name) and taking it apart again (scan, LZMA decoding,
// picture extraction), against liblzma's encoder and decoder of the same
// LZMA format with the same lc/lp/pb, dictionary and match finder settings.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CEfiOpAmiEfiLogoFfs.h"
#include "CImageFileBmp.h"
#include "RatioReporter.h"
#include "ZqUefiTestData.h"

namespace {

using zquefi::Bytes;

// Builds a logo file from a generated picture, takes it apart again, and sets the time and size of
// both against liblzma working on the same data. Prepare must run first: it fills the statics that
// the benchmarks, LiblzmaOptions and the final report read. It also checks the results once,
// outside the timed loops, and main turns those two checks into the exit status.
const char kName[] = "Logo.bmp";

Bytes s_bmp;    // the picture file
Bytes s_ffs;    // our logo FFS file
Bytes s_inner;  // what the LZMA section holds: RAW and UI sections
Bytes s_xz;     // s_inner compressed by liblzma
size_t s_nOursLzma = 0;
uint32_t s_ulDict = 0;
uint8_t s_ucProps = 0;
bool s_fRoundTrip = false;
bool s_fLiblzmaDecodesOurs = false;

// 1024 x 682 pixels of 24 bits: gradients, bands and a little noise, as a logo has.
Bytes MakePicture()
{
    const int32_t w = 1024, h = 682;
    // Rows are rounded up to a multiple of 4 bytes. Here 1024 * 3 = 3072 is one already, so the
    // padding loop adds nothing, and the file is 54 + 3072 * 682 = 2095158 bytes.
    const uint32_t row = (w * 3 + 3) / 4 * 4;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    zquefi::Put32(b, 54 + row * h);
    zquefi::Put32(b, 0);
    // Pixel data starts at 54: 14 bytes of file header and the 40-byte information header whose
    // size comes next.
    zquefi::Put32(b, 54);
    zquefi::Put32(b, 40);
    zquefi::Put32(b, w);
    zquefi::Put32(b, h);
    zquefi::Put16(b, 1);
    zquefi::Put16(b, 24);
    zquefi::Put32(b, 0);
    zquefi::Put32(b, row * h);
    zquefi::Put32(b, 2835);
    zquefi::Put32(b, 2835);
    zquefi::Put32(b, 0);
    zquefi::Put32(b, 0);
    uint32_t seed = 1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The fixed seed and 32-bit wraparound give the same noise on every run, so sizes and
            // times stay comparable.
            seed = seed * 1103515245u + 12345u;
            // Blocks are 96 by 64 pixels. At y = 0, x = 0 and x = 288 give sums 0 and 3 and are
            // banded, while x = 96 gives 1 and is not.
            const bool band = ((x / 96) + (y / 64)) % 3 == 0;
            b.push_back(static_cast<uint8_t>(band ? 0x20 : x * 255 / w));
            b.push_back(static_cast<uint8_t>(band ? 0x60 : y * 255 / h));
            // Third byte of the pixel, after blue and green. The noise adds 0 to 3, so the highest
            // value is 0xC3 and the cast loses nothing.
            b.push_back(static_cast<uint8_t>(((x ^ y) & 0x10 ? 0xC0 : 0x40) + ((seed >> 16) & 3)));
        }
        for (uint32_t pad = w * 3; pad < row; ++pad)
            b.push_back(0);
    }
    return b;
}

// Returns a new[] block that the caller has to hand on or free. Empty input still gets one byte
// allocated, left unset.
uint8_t* NewCopy(const Bytes& b)
{
    uint8_t* p = new uint8_t[b.empty() ? 1 : b.size()];
    if (!b.empty())
        memcpy(p, b.data(), b.size());
    return p;
}

// Starts from new objects on each call, so a timed build covers parsing the picture, rebuilding
// and saving as well as compression. The result is copied into out before mem goes away.
bool BuildOurs(Bytes& out)
{
    CImageFileBmp bmp;
    Bytes copy = s_bmp;
    CEfiOpAmiEfiLogoFfs logo;
    if (!bmp.Assign(copy.data(), static_cast<uint32_t>(copy.size())) || !logo.Assign(bmp))
        return false;
    // Set before Rebuild so that the name goes into the file; DisassembleOurs compares it after
    // reading the file back.
    logo.m_csName = kName;
    if (!logo.Rebuild(false))
        return false;
    CStoreObjMem mem;
    if (logo.Save(mem, false) != EFI_SUCCESS)
        return false;
    out.assign(mem.BaseAddressGet(), mem.BaseAddressGet() + mem.SizeGet());
    return true;
}

bool DisassembleOurs(const Bytes& file, Bytes& picture)
{
    CStoreObjMem stream;
    stream.Attach(NewCopy(file), file.size());
    CEfiOpAmiEfiLogoFfs logo;
    // Static call, repeated before each scan so that every iteration starts from the same state.
    CEfiFwSection::ScanBudgetReset();
    if (logo.FileScanOutsideOfAVolume(stream, 0) != EFI_SUCCESS || !logo.Disassemble())
        return false;
    CStoreObjMem out;
    if (!logo.GetImage(out))
        return false;
    picture.assign(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet());
    // A wrong name counts as failure even though picture has been filled by then.
    return logo.m_csName == kName;
}

lzma_options_lzma LiblzmaOptions()
{
    lzma_options_lzma o;
    // The preset fills the whole structure; the lines below then replace the settings that must
    // match ours.
    lzma_lzma_preset(&o, 5);
    // Our encoder's settings (LZMA SDK level 5): the properties byte and
    // dictionary of its header, 32 fast bytes, binary tree of 4-byte hashes, 32 cycles.
    o.dict_size = s_ulDict;
    // The properties byte is (pb * 5 + lp) * 9 + lc. For example, 93 gives lc = 93 % 9 = 3, lp =
    // 10 % 5 = 0 and pb = 93 / 45 = 2.
    o.lc = s_ucProps % 9;
    o.lp = (s_ucProps / 9) % 5;
    o.pb = s_ucProps / 45;
    o.mode = LZMA_MODE_NORMAL;
    o.nice_len = 32;
    o.mf = LZMA_MF_BT4;
    o.depth = 32;
    return o;
}

bool LiblzmaEncode(const Bytes& in, Bytes& out)
{
    lzma_options_lzma o = LiblzmaOptions();
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &o) != LZMA_OK)
        return false;
    // Room for one and a half times the input plus 64 KiB lets a single lzma_code call finish. If
    // it ran out, the call would not return LZMA_STREAM_END and the function would fail.
    out.resize(in.size() + in.size() / 2 + 65536);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    // avail_out is the unused part, so this trims the buffer to the bytes written.
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return r == LZMA_STREAM_END;
}

bool LiblzmaDecode(const uint8_t* in, size_t size, Bytes& out, size_t expected)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
        return false;
    // The spare byte exposes data that decodes to more than expected: the result then fails or
    // differs in size instead of being cut to a match.
    out.resize(expected + 1);
    strm.next_in = in;
    strm.avail_in = size;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return r == LZMA_STREAM_END;
}

bool Prepare()
{
    s_bmp = MakePicture();
    // 13 is the length of the LZMA header: properties byte, 4-byte dictionary size and 8-byte
    // uncompressed size. The check comes before any of it is read.
    if (!BuildOurs(s_ffs) || s_ffs.size() < 48 + 13)
        return false;
    // File header 24, GUID-defined section header 24, then the LZMA header.
    const uint8_t* lzma = s_ffs.data() + 48;
    s_nOursLzma = s_ffs.size() - 48;
    s_ucProps = lzma[0];
    // Little-endian: bytes 00 00 80 00 give 0x00800000, 8 MiB. The top byte is cast first because
    // shifting it as an int could overflow the sign bit.
    s_ulDict = lzma[1] | lzma[2] << 8 | lzma[3] << 16 | static_cast<uint32_t>(lzma[4]) << 24;
    // Put together here without our builder, so comparing it with the decoded data is an
    // independent check. The name is stored as two-byte characters with a two-byte terminator: 18
    // bytes for the 8 letters of kName.
    s_inner = zquefi::SectionsBody({zquefi::Section(0x19, s_bmp), [] {
                                        Bytes ui;
                                        for (const char* p = kName; *p; ++p) {
                                            ui.push_back(static_cast<uint8_t>(*p));
                                            ui.push_back(0);
                                        }
                                        ui.push_back(0);
                                        ui.push_back(0);
                                        return zquefi::Section(0x15, ui);
                                    }()});
    Bytes decoded;
    s_fLiblzmaDecodesOurs = LiblzmaDecode(lzma, s_nOursLzma, decoded, s_inner.size()) && decoded == s_inner;
    Bytes picture;
    // A failed check does not stop Prepare; it is kept in a flag for the report.
    s_fRoundTrip = DisassembleOurs(s_ffs, picture) && picture == s_bmp;
    // Has to come after s_ucProps and s_ulDict are set, since LiblzmaOptions reads them.
    return LiblzmaEncode(s_inner, s_xz);
}

void BM_Build_Ours(benchmark::State& state)
{
    Bytes out;
    for (auto _ : state) {
        if (!BuildOurs(out))
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// Times compression of the ready-made sections alone, while BM_Build_Ours also pays for parsing
// and saving.
void BM_Build_Liblzma(benchmark::State& state)
{
    Bytes out;
    for (auto _ : state) {
        if (!LiblzmaEncode(s_inner, out))
            state.SkipWithError("liblzma failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Disassemble_Ours(benchmark::State& state)
{
    Bytes picture;
    for (auto _ : state) {
        if (!DisassembleOurs(s_ffs, picture))
            state.SkipWithError("disassemble failed");
        benchmark::DoNotOptimize(picture.data());
    }
}

// Decodes the LZMA data of our own file, not s_xz, so both decoders work through the same
// compressed bytes.
void BM_Disassemble_Liblzma(benchmark::State& state)
{
    Bytes out;
    for (auto _ : state) {
        if (!LiblzmaDecode(s_ffs.data() + 48, s_nOursLzma, out, s_inner.size()))
            state.SkipWithError("liblzma failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// Below 1 means ours is faster or smaller: 600 against 300 prints 2.00. Nothing is printed unless
// both values are positive.
void Ratio(const char* what, double ours, double theirs)
{
    if (ours > 0 && theirs > 0)
        printf("  %-58s %.2f\n", what, ours / theirs);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Prepare()) {
        fprintf(stderr, "the logo FFS file could not be prepared\n");
        return 1;
    }
    // A fixed iteration count becomes part of the benchmark's name, which is why the build lookups
    // below end in /iterations:3 and the disassemble ones do not.
    benchmark::RegisterBenchmark("LogoBuild/ours", BM_Build_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("LogoBuild/liblzma", BM_Build_Liblzma)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("LogoDisassemble/ours", BM_Disassemble_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LogoDisassemble/liblzma", BM_Disassemble_Liblzma)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\nLogo FFS of a %zu-byte BMP: %zu bytes (LZMA data %zu bytes, lc=%u lp=%u pb=%u, dictionary %u bytes)\n",
           s_bmp.size(), s_ffs.size(), s_nOursLzma, s_ucProps % 9, (s_ucProps / 9) % 5, s_ucProps / 45, s_ulDict);
    Ratio("build time (compression), ours / liblzma", rep.Secs("LogoBuild/ours/iterations:3"),
          rep.Secs("LogoBuild/liblzma/iterations:3"));
    Ratio("compressed size, ours / liblzma", static_cast<double>(s_nOursLzma), static_cast<double>(s_xz.size()));
    Ratio("Disassemble time (scan, decode, extract), ours / liblzma", rep.Secs("LogoDisassemble/ours"),
          rep.Secs("LogoDisassemble/liblzma"));
    printf("  picture after Disassemble %s the BMP\n", s_fRoundTrip ? "equals (byte-exact)" : "DIFFERS from");
    printf("  liblzma decodes our LZMA data %s\n", s_fLiblzmaDecodesOurs ? "to the same sections" : "DIFFERENTLY");
    // Only the two correctness checks decide the exit status; a poor ratio still returns 0.
    return s_fRoundTrip && s_fLiblzmaDecodesOurs ? 0 : 1;
}
