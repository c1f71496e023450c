/*
 * Tests the Tiano and EFI-variant compressor against two decoders, and against UEFIExtract as an
 * outside reader. Compress makes a stream by a size query and a second, exact run; TianoDecode and
 * SecondDecoder unpack it into buffers of the size its header announces, and the tests compare the
 * result with the input. Other tests damage streams, shrink buffers or pass bad arguments and
 * expect a refusal. Version 2 stands for Tiano data and version 1 for the EFI variant throughout.
 * Several tests need the OVMF image and stop at once without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "IntelTianoCompress.h"
#include "TianoCompressParams.h"
#include "codec_test_data.h"

using codectest::Bytes;

namespace {

uint32_t Le32(const uint8_t* p)
{
    // The top byte is cast before the shift because a uint8_t is promoted to int, and a value of
    // 0x80 or more shifted by 24 would not fit in a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Size query, then compression into exactly the reported room.
Bytes Compress(const Bytes& in, const TIANO_COMPRESS_PARAMS& params = g_TianoParams)
{
    UINT32 size = 0;
    EXPECT_EQ(TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), nullptr, &size),
              EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    // The size argument works both ways: the room goes in and the length of the stream comes out.
    // A copy is passed so that the query's answer can be compared with the real run.
    UINT32 room = size;
    EXPECT_EQ(TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), out.data(), &room),
              EFI_SUCCESS);
    EXPECT_EQ(room, size);
    return out;
}

// Decodes with the decoder that must be told the version. The output gets exactly the size named
// in the header, so an overrun would leave the buffer. When the header is refused, out keeps its
// former contents.
EFI_STATUS TianoDecode(Bytes src, Bytes& out, UINT32 version)
{
    UINT32 size = 0;
    EFI_STATUS s = IntelTianoCompress::EfiGetInfo(src.data(), static_cast<UINT32>(src.size()), &size);
    if (s != EFI_SUCCESS)
        return s;
    out.assign(size, 0);
    UINT32 room = size;
    return IntelTianoCompress::EfiDecompress(src.data(), static_cast<UINT32>(src.size()), out.data(), &room, version);
}

// Decodes with the other decoder, which takes no version and finds the variant by itself. It
// reports failure as false, and needs scratch memory whose size comes from the info call.
bool SecondDecoder(Bytes src, Bytes& out)
{
    UINT32 size = 0, scratchSize = 0;
    if (!UefiDecompressInfoGet(src.data(), static_cast<UINT32>(src.size()), &size, &scratchSize))
        return false;
    EXPECT_EQ(scratchSize, 13376u);
    out.assign(size, 0);
    Bytes scratch(scratchSize);
    return UefiDecompress(src.data(), static_cast<UINT32>(src.size()), out.data(), size, scratch.data(), scratchSize);
}

TEST(TianoCodec, EmptyInputAndSizeQuery)
{
    UINT32 size = 0;
    EXPECT_EQ(IntelTianoCompress::EfiCompress(nullptr, 0, nullptr, &size), EFI_BUFFER_TOO_SMALL);
    // Stops the test on any other size, because the buffer below is fixed at 16 bytes and this
    // value is passed as its room.
    ASSERT_EQ(size, 16u);
    Bytes out(16, 0xEE);
    EXPECT_EQ(IntelTianoCompress::EfiCompress(nullptr, 0, out.data(), &size), EFI_SUCCESS);
    EXPECT_EQ(size, 16u);
    // The header's first word counts the bytes after the 8-byte header, 16 - 8 = 8 here, and the
    // second is the decoded size. The last byte is checked against the 0xEE fill to show that it
    // was written.
    EXPECT_EQ(Le32(&out[0]), 8u);
    EXPECT_EQ(Le32(&out[4]), 0u);
    EXPECT_EQ(out[15], 0);

    UINT32 room = 0;
    EXPECT_EQ(IntelTianoCompress::EfiDecompress(out.data(), 16, nullptr, &room, 2), EFI_SUCCESS);
    Bytes result;
    EXPECT_TRUE(SecondDecoder(out, result));
    EXPECT_TRUE(result.empty());
}

TEST(TianoCodec, CompressorWritesOnlyInsideTheRoom)
{
    const Bytes in = codectest::TextLike(50000, 7);
    const Bytes full = Compress(in);
    // The buffer is really 8 bytes longer than a full stream while the call is told one byte less,
    // so a write past the room lands on 0xEE bytes and is caught, not lost outside the vector.
    Bytes out(full.size() + 8, 0xEE);
    UINT32 room = static_cast<UINT32>(full.size() - 1);
    EXPECT_EQ(TianoCompressWithParams(g_TianoParams, in.data(), static_cast<UINT32>(in.size()), out.data(), &room),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(room, full.size());
    // Starts at the stream's last byte, the first one outside the room: that byte and the 8 spare
    // ones must still hold the fill.
    for (size_t i = full.size() - 1; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << i;
    // The bytes inside the room are those of the complete output, less the header.
    EXPECT_EQ(memcmp(out.data() + 8, full.data() + 8, full.size() - 9), 0);
}

struct RoundTrip {
    const char* name;
    Bytes data;
};

// Builds inputs from one byte up to about 1.3 million bytes, both very repetitive and random. The
// OVMF pieces are added only when the image could be read, so a caller that relies on them has to
// check for it first.
std::vector<RoundTrip> RoundTripInputs()
{
    std::vector<RoundTrip> v;
    v.push_back({"one byte", Bytes(1, 'A')});
    v.push_back({"zeros", Bytes(100000, 0)});
    v.push_back({"random", codectest::RandomBytes(20000, 1)});
    v.push_back({"text", codectest::TextLike(200000, 2)});
    Bytes all;
    // Four rounds make 1024 bytes: each byte value occurs, and from the second round on the data
    // repeats at a distance of 256.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i)
            all.push_back(static_cast<uint8_t>(i));
    v.push_back({"all byte values", all});
    // Longer than the window and a half: slides twice, matches span the slide.
    Bytes slide = codectest::TextLike(300000, 3);
    const Bytes noise = codectest::RandomBytes(600000, 4);
    slide.insert(slide.end(), noise.begin(), noise.end());
    // A separate copy is needed because a vector's insert may not take its range from the same
    // vector.
    const Bytes again = codectest::Slice(slide, 1000, 400000);
    slide.insert(slide.end(), again.begin(), again.end());
    v.push_back({"window slides", slide});
    const Bytes& ovmf = codectest::OvmfDecoded();
    if (!ovmf.empty()) {
        v.push_back({"OVMF DXE volume head", codectest::Slice(ovmf, 0, 96 * 1024)});
        v.push_back({"OVMF DXE at 1 MiB", codectest::Slice(ovmf, 1 << 20, 160 * 1024)});
        const size_t pe = codectest::FindPe32(ovmf, 0x10000);
        v.push_back({"OVMF PE32 image", codectest::Slice(ovmf, pe, 128 * 1024)});
    }
    return v;
}

TEST(TianoCodec, RoundTripsThroughBothDecoders)
{
    ASSERT_FALSE(codectest::OvmfDecoded().empty()) << "OVMF_CODE_4M.fd (package ovmf) and xz are needed";
    for (const RoundTrip& rt : RoundTripInputs()) {
        SCOPED_TRACE(rt.name);
        const Bytes c = Compress(rt.data);
        ASSERT_GE(c.size(), 16u);
        // The header does not count itself, so its first word plus 8 must give the whole length.
        EXPECT_EQ(Le32(&c[0]) + 8, c.size());
        EXPECT_EQ(Le32(&c[4]), rt.data.size());
        Bytes out;
        ASSERT_EQ(TianoDecode(c, out, 2), EFI_SUCCESS);
        EXPECT_TRUE(out == rt.data);
        Bytes second;
        EXPECT_TRUE(SecondDecoder(c, second));
        EXPECT_TRUE(second == rt.data);
        // The one-byte and the 1024-byte input are left out; for the longer ones version 1 has to
        // notice that the stream is not its own.
        if (rt.data.size() > 10000) {
            // Tiano data read as the EFI variant.
            Bytes wrong;
            EXPECT_EQ(TianoDecode(c, wrong, 1), EFI_INVALID_PARAMETER);
        }
    }
}

TEST(TianoCodec, EfiVariantParametersMakeVersionOneData)
{
    const Bytes& ovmf = codectest::OvmfDecoded();
    ASSERT_FALSE(ovmf.empty());
    for (const Bytes& in : {codectest::Slice(ovmf, 0x20000, 64 * 1024), codectest::TextLike(30000, 9)}) {
        const Bytes c = Compress(in, g_EfiVariantParams);
        Bytes out;
        ASSERT_EQ(TianoDecode(c, out, 1), EFI_SUCCESS);
        EXPECT_TRUE(out == in);
        Bytes second;
        EXPECT_TRUE(SecondDecoder(c, second));  // Tiano first, then EFI
        EXPECT_TRUE(second == in);
    }
}

TEST(TianoCodec, BadInputGivesAClearStatusAndStaysInItsBuffers)
{
    const Bytes& ovmf = codectest::OvmfDecoded();
    ASSERT_FALSE(ovmf.empty());
    const Bytes in = codectest::Slice(ovmf, codectest::FindPe32(ovmf, 0x10000), 20000);
    const Bytes streams[2] = {Compress(in), Compress(in, g_EfiVariantParams)};
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant ? "EFI variant" : "Tiano variant");
        const Bytes& good = streams[variant];
        const UINT32 version = variant ? 1 : 2;
        Bytes out;

        Bytes longer = good;
        // The right value is size - 8, so size - 7 claims one byte more than is there: a 1000-byte
        // stream would announce 993 instead of 992.
        zqtest::Set32(longer, 0, static_cast<uint32_t>(good.size() - 7));
        EXPECT_EQ(TianoDecode(longer, out, version), EFI_INVALID_PARAMETER);
        EXPECT_FALSE(SecondDecoder(longer, out));

        // The header still announces the full length, so the missing half must be noticed from the
        // source size.
        Bytes cut(good.begin(), good.begin() + good.size() / 2);
        EXPECT_EQ(TianoDecode(cut, out, version), EFI_INVALID_PARAMETER);

        // Room one byte short: nothing is written.
        Bytes src = good;
        Bytes room(in.size() - 1, 0xEE);
        UINT32 size = static_cast<UINT32>(room.size());
        EXPECT_EQ(IntelTianoCompress::EfiDecompress(src.data(), static_cast<UINT32>(src.size()), room.data(), &size,
                                                    version),
                  EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, in.size());
        EXPECT_EQ(room, Bytes(in.size() - 1, 0xEE));
        Bytes scratch(IntelTianoCompress::SCRATCH_SIZE);
        // The destination size given is one more than the stream announces, and room really holds
        // two bytes fewer than that, so the call has to refuse before it writes.
        EXPECT_FALSE(UefiDecompress(src.data(), static_cast<UINT32>(src.size()), room.data(),
                                    static_cast<UINT32>(in.size() + 1), scratch.data(),
                                    static_cast<UINT32>(scratch.size())));

        // Seven bytes are one too few for the 8-byte header.
        EXPECT_EQ(IntelTianoCompress::EfiGetInfo(src.data(), 7, &size), EFI_INVALID_PARAMETER);
        EXPECT_EQ(IntelTianoCompress::EfiGetInfo(nullptr, 100, &size), EFI_INVALID_PARAMETER);

        // Every single-byte change of the tables and the first codes: a
        // status, never an access outside the exact-size buffers.
        ASSERT_GT(good.size(), 200u);
        // Starting at 8 leaves the header intact, so the damage reaches the decoder proper instead
        // of being stopped by a size check. That makes 64 * 4 = 256 damaged streams per variant.
        for (size_t at = 8; at < 8 + 64; ++at) {
            for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
                Bytes bad = good;
                bad[at] ^= flip;
                const EFI_STATUS s = TianoDecode(bad, out, version);
                // Success is allowed too, since a changed bit may still form a valid stream that
                // merely decodes to other bytes.
                EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_INVALID_PARAMETER) << at;
                SecondDecoder(bad, out);
            }
        }
    }

    // Hand-made table faults, each behind a header announcing 100 bytes.
    struct Case {
        const char* name;
        const char* bits;  // hexadecimal bit stream
    } cases[] = {
        {"more code-length codes than the table has", "0001F8"},
        {"code length above 16", "00010FFFFFFF"},
        {"code lengths that do not fill the code space", "00011140"},
        {"single literal code outside the alphabet", "000100003FE0"},
    };
    for (const Case& c : cases) {
        Bytes src;
        const Bytes bits = zqtest::FromHex(c.bits);
        // The header states the true length of the bits, 3 for "0001F8", so the refusal has to
        // come from the tables and not from a wrong size.
        zqtest::Put32(src, static_cast<uint32_t>(bits.size()));
        zqtest::Put32(src, 100);
        src.insert(src.end(), bits.begin(), bits.end());
        Bytes out;
        EXPECT_EQ(TianoDecode(src, out, 2), EFI_INVALID_PARAMETER) << c.name;
        EXPECT_FALSE(SecondDecoder(src, out)) << c.name;
    }

    Bytes scratch(IntelTianoCompress::SCRATCH_SIZE);
    Bytes dst(64);
    Bytes src = streams[0];
    // Each of these calls has one bad argument and is otherwise valid. dst is far smaller than the
    // 20000 decoded bytes, which is fine only because the calls must fail before writing.
    EXPECT_EQ(IntelTianoCompress::Decompress(nullptr, dst.data(), scratch.data(), 2), EFI_INVALID_PARAMETER);
    EXPECT_EQ(IntelTianoCompress::Decompress(src.data(), dst.data(), nullptr, 2), EFI_INVALID_PARAMETER);
    EXPECT_EQ(IntelTianoCompress::Decompress(src.data(), dst.data(), scratch.data(), 3), EFI_INVALID_PARAMETER);
}

TEST(TianoCodec, GetFileContentsHonoursTheBufferRoom)
{
    zqtest::TempDir dir("tiano");
    ASSERT_TRUE(zqtest::WriteFile(dir / "empty", std::string()));
    ASSERT_TRUE(zqtest::WriteFile(dir / "ten", std::string("0123456789")));
    std::string empty = dir / "empty", ten = dir / "ten", missing = dir / "missing";
    UINT8 buf[16];
    memset(buf, 0xEE, sizeof(buf));

    // len carries the buffer's room in and the file's size out, so it is set again before a call
    // that needs a different room.
    UINT32 len = sizeof(buf);
    EXPECT_EQ(IntelTianoCompress::GetFileContents(&empty[0], buf, &len), EFI_SUCCESS);
    EXPECT_EQ(len, 0u);
    len = 0;
    EXPECT_EQ(IntelTianoCompress::GetFileContents(&ten[0], nullptr, &len), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
    len = 9;
    EXPECT_EQ(IntelTianoCompress::GetFileContents(&ten[0], buf, &len), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(buf[0], 0xEE);
    len = sizeof(buf);
    EXPECT_EQ(IntelTianoCompress::GetFileContents(&ten[0], buf, &len), EFI_SUCCESS);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(memcmp(buf, "0123456789", 10), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(IntelTianoCompress::GetFileContents(&missing[0], buf, &len), EFI_ABORTED);
    const std::string text = testing::internal::GetCapturedStdout();
    // The message is printed as plain text, so its "%s" stays as it is; the path follows on an
    // indented line of its own.
    EXPECT_NE(text.find("ERROR 0001: Error opening file: %s"), std::string::npos) << text;
    EXPECT_NE(text.find("  " + missing), std::string::npos) << text;
}

}  // namespace

namespace {

// UEFIExtract, an independent reader, unpacks a COMPRESSION section made here.
TEST(TianoCodec, UefiExtractUnpacksOurCompressionSections)
{
    const Bytes& ovmf = codectest::OvmfDecoded();
    ASSERT_FALSE(ovmf.empty());
    const Bytes payload = codectest::Slice(ovmf, codectest::FindPe32(ovmf, 0x10000), 40000);
    // The payload is wrapped as a raw section first, and header and payload are compressed
    // together, so the reader finds a section inside the decoded data.
    const Bytes raw = zquefi::Section(0x19, payload);
    struct Variant {
        const char* name;
        const TIANO_COMPRESS_PARAMS* params;
        const char* algorithm;
    } variants[] = {{"Tiano", &g_TianoParams, "Tiano"}, {"EFI", &g_EfiVariantParams, "EFI 1.1"}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const Bytes packed = Compress(raw, *v.params);
        const uint8_t name[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
        const Bytes file =
            zquefi::FfsFile(name, 0x02, zquefi::SectionsBody({zquefi::CompressionSection(
                                             static_cast<uint32_t>(raw.size()), 0x01, packed)}));
        zqtest::TempDir dir("uefiextract");
        ASSERT_TRUE(zquefi::WriteAll(dir / "vol.bin", zquefi::Volume({file})));
        ASSERT_EQ(zquefi::Run({"UEFIExtract", dir / "vol.bin", "unpack"}), 0);
        const std::string report = zqtest::FileText(dir / "vol.bin.report.txt");
        EXPECT_NE(report.find("--- Compressed section"), std::string::npos) << report;
        // The dashes give the depth: one more than for the compressed section shows that the raw
        // section was found inside it.
        EXPECT_NE(report.find("---- Raw section"), std::string::npos) << report;
        const std::string stem = dir / "vol.bin.dump/Section_";
        // The first three GUID fields are stored little-endian, so bytes 11 22 33 44 read as
        // 44332211, while the last eight bytes keep their order.
        const std::string guid = "_44332211-6655-8877-99AA-BBCCDDEEF001_";
        EXPECT_NE(zqtest::FileText(stem + "Compressed" + guid + "info.txt")
                      .find(std::string("Compression algorithm: ") + v.algorithm + "\n"),
                  std::string::npos);
        EXPECT_TRUE(zqtest::FileBytes(stem + "Raw" + guid + "body.bin") == payload);
    }
}

}  // namespace

namespace {

// Codes in the first block: the 16 bits that open the bit stream.
unsigned FirstBlockCodes(const Bytes& c)
{
    // The stream follows the 8-byte header with its high byte first, so c must hold at least 10
    // bytes; 08 03 gives 2051.
    return static_cast<unsigned>(c[8]) << 8 | c[9];
}

// "F0 F1 F2", a filler of the given length in which no three bytes repeat and
// none of those bytes occur, then "F0 F1 F2 F3".
Bytes ThreeByteMatchAt(size_t filler)
{
    Bytes b = {0xF0, 0xF1, 0xF2};
    // Writes a counter as high and low byte pairs. The second size check ends an odd filler, such
    // as 2047, after a high byte.
    for (unsigned k = 0; b.size() < 3 + filler; ++k) {
        b.push_back(static_cast<uint8_t>(k >> 8));
        if (b.size() < 3 + filler)
            b.push_back(static_cast<uint8_t>(k));
    }
    // The closing F3 differs from the 00 that follows the first "F0 F1 F2", so the match cannot
    // grow beyond three bytes.
    for (uint8_t x : {0xF0, 0xF1, 0xF2, 0xF3})
        b.push_back(x);
    return b;
}

TEST(TianoCodec, ThreeByteMatchesFartherThan2049BytesAreLiterals)
{
    // The second "F0 F1 F2" lies filler + 3 bytes behind the first.
    const Bytes nearIn = ThreeByteMatchAt(2046), farIn = ThreeByteMatchAt(2047);
    const Bytes nearC = Compress(nearIn), farC = Compress(farIn);
    // The near input has 3 + 2046 + 4 = 2053 bytes at a distance of 2049 and needs 2051 codes; the
    // far one has 2054 bytes at 2050 and needs 2054. The counts hold only while each input fits in
    // one block.
    EXPECT_EQ(FirstBlockCodes(nearC), nearIn.size() - 2);  // one match code for three bytes
    EXPECT_EQ(FirstBlockCodes(farC), farIn.size());        // literals only
    Bytes out;
    ASSERT_EQ(TianoDecode(nearC, out, 2), EFI_SUCCESS);
    EXPECT_TRUE(out == nearIn);
    ASSERT_EQ(TianoDecode(farC, out, 2), EFI_SUCCESS);
    EXPECT_TRUE(out == farIn);
}

}  // namespace
