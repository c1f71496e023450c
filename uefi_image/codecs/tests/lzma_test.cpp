/*
 * Checks the LZMA encoder, decoder and x86 filter against xz, liblzma and lzma_alone, so that an
 * error shared by our two directions cannot hide in a round trip. Encode and Decode wrap the
 * C-style calls in byte vectors, and the liblzma helpers do the same work independently. Inputs
 * are generated text and pieces of the decoded OVMF firmware, so the OVMF image and the
 * command-line tools must be installed. Streams start with a 13-byte header: five property bytes
 * and an eight-byte size.
 */
#include <gtest/gtest.h>
#include <lzma.h>

#include <climits>
#include <cstring>

#include "EdkLzma.h"
#include "codec_test_data.h"

using codectest::Bytes;

namespace {

struct Encoded {
    // Stays nonzero unless the encoder reports success, in which case data is filled.
    int rc = -1;
    Bytes data;
};

// The encoder hands back a buffer of its own; the bytes are copied out before EdkLzmaFree releases
// it, on success and failure alike.
Encoded Encode(const Bytes& in, bool fX86)
{
    Encoded e;
    char* out = nullptr;
    long size = 0;
    e.rc = EdkLzmaEncode(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()), &out, &size, fX86);
    if (e.rc == 0)
        e.data.assign(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + size);
    EdkLzmaFree(out);
    return e;
}

// Decodes into a room of exactly the announced size (or the size plus delta).
int Decode(const Bytes& in, Bytes& out, bool fX86, long delta = 0)
{
    long size = 0;
    const int rc = EdkLzmaGetInfo(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()), &size);
    if (rc != 0)
        return rc;
    // A negative delta shrinks only the room that is reported, not the buffer: for 100 announced
    // bytes, -1 gives a buffer of 100 with room 99, and 1 gives 101 for both.
    out.assign(static_cast<size_t>(size + (delta > 0 ? delta : 0)), 0);
    long room = size + delta;
    return EdkLzmaDecode(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()),
                         reinterpret_cast<char*>(out.data()), &room, fX86);
}

// Builds a stream with a chosen size field, either to announce a size the data does not have or to
// give a raw liblzma stream the header that Decode needs.
Bytes WithSize(const uint8_t props[5], uint64_t size, const Bytes& stream)
{
    Bytes b(props, props + 5);
    zqtest::Put64(b, size);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// liblzma's decoder of the same stand-alone format, in this process.
bool LiblzmaAloneDecode(const Bytes& in, Bytes& out, size_t expected)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    // UINT64_MAX switches off liblzma's memory limit, so a large dictionary is not refused.
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
        return false;
    // The spare byte lets output that is too long show up as a difference, and gives an empty
    // result a real buffer.
    out.assign(expected + 1, 0);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    // avail_out is the room left over, so this keeps just the bytes produced.
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    // LZMA_OK would only mean progress; the stream is complete at LZMA_STREAM_END.
    return ret == LZMA_STREAM_END;
}

// liblzma's raw x86 + LZMA1 chain with a known size (no end marker).
bool LiblzmaRawX86(bool fEncode, const uint8_t props[5], const Bytes& in, Bytes& out, uint64_t size)
{
    lzma_options_lzma opt;
    // The preset fills in the match finder settings; the fields that the property bytes describe
    // are replaced below.
    if (lzma_lzma_preset(&opt, 5))  // true when the preset is unsupported
        return false;
    // The dictionary size is little-endian: 00 00 00 01 gives 0x01000000, or 16 MiB. The cast
    // keeps the shift by 24 out of the sign bit of an int.
    uint32_t d = props[1] | props[2] << 8 | props[3] << 16 | static_cast<uint32_t>(props[4]) << 24;
    opt.dict_size = d;
    // The byte packs (pb * 5 + lp) * 9 + lc. For 0x5D, which is 93: 93 % 9 gives lc 3, 93 / 9 % 5
    // gives lp 0 and 93 / 45 gives pb 2.
    opt.lc = props[0] % 9;
    opt.lp = (props[0] / 9) % 5;
    opt.pb = props[0] / 45;
    // Without the flag that allows an end marker, the size below is what tells the decoder where
    // to stop.
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<uint32_t>(size);
    opt.ext_size_high = static_cast<uint32_t>(size >> 32);
    // Filters are listed in encoding order: x86 conversion first, then LZMA; decoding undoes them
    // in reverse. LZMA_VLI_UNKNOWN ends the list.
    lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if ((fEncode ? lzma_raw_encoder(&strm, filters) : lzma_raw_decoder(&strm, filters)) != LZMA_OK)
        return false;
    // Sized for both directions: size covers the decoded data, and the rest leaves room for input
    // that grows when encoded. A single lzma_code call can then finish.
    out.assign(in.size() + in.size() / 2 + 65536 + size, 0);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    // Records liblzma's status here, since the caller sees only false.
    if (ret != LZMA_STREAM_END)
        ADD_FAILURE() << "liblzma " << (fEncode ? "encoder" : "decoder") << " answered " << ret << " after "
                      << out.size() << " bytes";
    return ret == LZMA_STREAM_END;
}

struct OvmfSection {
    Bytes data;  // LZMA header and stream
};

// Loads the section on first use and keeps it. If the image cannot be read the data stays empty,
// which callers must check, and the next call tries again.
const OvmfSection& Ovmf()
{
    static OvmfSection s;
    if (s.data.empty()) {
        Bytes image;
        size_t off = 0, size = 0;
        if (zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), image) && zquefi::FindLzmaSection(image, off, size))
            s.data.assign(image.begin() + off, image.begin() + off + size);
    }
    return s;
}

TEST(EdkLzma, HeaderSizeRules)
{
    const uint8_t props[5] = {0x5D, 0, 0, 0, 1};
    // The 99 shows that EdkLzmaGetInfo itself clears the size when it fails.
    long size = 99;
    const Bytes twelve(12, 0);
    // Twelve bytes are one short of the header. Decoding must refuse them as well, before it needs
    // the null output pointer.
    EXPECT_EQ(EdkLzmaGetInfo(reinterpret_cast<const char*>(twelve.data()), 12, &size), 6);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(EdkLzmaDecode(reinterpret_cast<const char*>(twelve.data()), 12, nullptr, &size, false), 6);

    // Announces 0 bytes: nothing decoded, the room untouched.
    const Bytes zero = WithSize(props, 0, Bytes(5, 0));
    char c = 'x';
    long room = 1;
    EXPECT_EQ(EdkLzmaDecode(reinterpret_cast<const char*>(zero.data()), static_cast<long>(zero.size()), &c, &room,
                            false),
              0);
    EXPECT_EQ(room, 1);
    EXPECT_EQ(c, 'x');

    // Unknown size (end-marker streams) and sizes a long cannot hold are refused.
    for (uint64_t announced : {~static_cast<uint64_t>(0), static_cast<uint64_t>(LONG_MAX) + 1}) {
        const Bytes b = WithSize(props, announced, Bytes(5, 0));
        size = 99;
        EXPECT_NE(EdkLzmaGetInfo(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()), &size), 0);
        EXPECT_EQ(size, 0);
        room = 1;
        EXPECT_NE(EdkLzmaDecode(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()), &c, &room,
                                false),
                  0);
    }
}

// The section is decoded without the x86 filter, and xz's output is the reference.
TEST(EdkLzma, OvmfSectionDecodesAsXzDoes)
{
    const Bytes& section = Ovmf().data;
    ASSERT_FALSE(section.empty()) << "OVMF_CODE_4M.fd of package ovmf is needed";
    const Bytes& expected = codectest::OvmfDecoded();
    ASSERT_FALSE(expected.empty()) << "xz is needed";
    Bytes out;
    ASSERT_EQ(Decode(section, out, false), 0);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);

    // A room of one byte less, and one more, than the announced size.
    EXPECT_EQ(Decode(section, out, false, -1), 2);
    // More room than announced is refused too: for a size other than 0 the room must match
    // exactly.
    EXPECT_NE(Decode(section, out, false, 1), 0);
}

TEST(EdkLzma, OurStreamsDecodeWithXzAndLiblzma)
{
    const Bytes& ovmf = codectest::OvmfDecoded();
    ASSERT_FALSE(ovmf.empty());
    zqtest::TempDir dir("lzma");
    for (const Bytes& in : {Bytes(), codectest::Slice(ovmf, 0x30000, 256 * 1024), codectest::TextLike(100000, 5)}) {
        const Encoded e = Encode(in, false);
        ASSERT_EQ(e.rc, 0);
        ASSERT_GE(e.data.size(), 13u);
        // 5D stands for lc 3, lp 0 and pb 2, and the other four bytes for a 16 MiB dictionary.
        EXPECT_EQ(zqtest::ToHex(e.data.data(), 5), "5D00000001");
        Bytes out;
        ASSERT_EQ(Decode(e.data, out, false), 0);
        EXPECT_TRUE(out == in);
        Bytes lib;
        EXPECT_TRUE(LiblzmaAloneDecode(e.data, lib, in.size()));
        EXPECT_TRUE(lib == in);
        zquefi::WriteAll(dir / "ours.lzma", e.data);
        ASSERT_EQ(zquefi::Run({"xz", "--format=lzma", "-dc"}, dir / "ours.lzma", dir / "ours.out"), 0);
        Bytes xz;
        zquefi::ReadAll(dir / "ours.out", xz);
        EXPECT_TRUE(xz == in);
    }
}

// Asks for identical bytes, not just a decodable stream, so a change to the encoder's settings or
// match choices can fail here while round trips still pass.
TEST(EdkLzma, LzmaAloneStreamsDecodeHereAndMatchOurs)
{
    const Bytes in = codectest::Slice(codectest::OvmfDecoded(), 0x80000, 300 * 1024);
    ASSERT_FALSE(in.empty());
    zqtest::TempDir dir("lzma");
    zquefi::WriteAll(dir / "in.bin", in);
    // These options have to mirror our encoder's settings; -d24 means a dictionary of 2^24 bytes,
    // the 16 MiB of our header.
    ASSERT_EQ(zquefi::Run({"lzma_alone", "e", dir / "in.bin", dir / "alone.lzma", "-d24", "-fb32", "-mc32", "-a1",
                           "-lc3", "-lp0", "-pb2", "-mfbt4"}),
              0);
    Bytes alone;
    ASSERT_TRUE(zquefi::ReadAll(dir / "alone.lzma", alone));
    Bytes out;
    ASSERT_EQ(Decode(alone, out, false), 0);
    EXPECT_TRUE(out == in);
    const Encoded ours = Encode(in, false);
    ASSERT_EQ(ours.rc, 0);
    EXPECT_TRUE(ours.data == alone) << "ours " << ours.data.size() << " bytes, lzma_alone " << alone.size();
}

TEST(EdkLzma, X86FilterMatchesLzmaAloneAndLiblzma)
{
    const Bytes& ovmf = codectest::OvmfDecoded();
    const size_t pe = codectest::FindPe32(ovmf, 0x10000);
    const Bytes code = codectest::Slice(ovmf, pe, 192 * 1024);
    // FindPe32 returns the input's size when it finds no image, which makes the slice empty and
    // stops the test here.
    ASSERT_GT(code.size(), 100000u);
    zqtest::TempDir dir("lzma86");

    // lzma_alone's x86 form: one filter byte (1 when the filter was used), then our format.
    zquefi::WriteAll(dir / "code.bin", code);
    ASSERT_EQ(zquefi::Run({"lzma_alone", "e", dir / "code.bin", dir / "code.lz86", "-f86"}), 0);
    Bytes lz86;
    ASSERT_TRUE(zquefi::ReadAll(dir / "code.lz86", lz86));
    ASSERT_EQ(lz86[0], 1) << "the filter is expected to pay off on PE32 code";
    Bytes out;
    ASSERT_EQ(Decode(Bytes(lz86.begin() + 1, lz86.end()), out, true), 0);
    EXPECT_TRUE(out == code);

    // Ours decoded by liblzma's raw chain, and liblzma's chain decoded here.
    const Encoded ours = Encode(code, true);
    ASSERT_EQ(ours.rc, 0);
    Bytes lib;
    // The raw chain has no header, so the properties and size are passed separately and the stream
    // starts at byte 13.
    ASSERT_TRUE(LiblzmaRawX86(false, ours.data.data(), Bytes(ours.data.begin() + 13, ours.data.end()), lib,
                              code.size()));
    EXPECT_TRUE(lib == code);
    Bytes libStream;
    // Encoding with our property bytes lets the same five bytes head liblzma's stream in the next
    // step.
    ASSERT_TRUE(LiblzmaRawX86(true, ours.data.data(), code, libStream, code.size()));
    ASSERT_EQ(Decode(WithSize(ours.data.data(), code.size(), libStream), out, true), 0);
    EXPECT_TRUE(out == code);

    // Decoded without the filter: the filtered bytes, which differ from the code.
    ASSERT_EQ(Decode(ours.data, out, false), 0);
    EXPECT_FALSE(out == code);
    Bytes converted = code;
    uint32_t state = 0;
    // Converting the whole buffer from address 0 with a cleared state must give just what the
    // encoder compressed.
    x86_Convert(converted.data(), converted.size(), 0, &state, 1);
    EXPECT_TRUE(out == converted);
    // Data without E8/E9 bytes passes the filter unchanged.
    Bytes plain(5000, 'a');
    const Encoded p = Encode(plain, true);
    ASSERT_EQ(Decode(p.data, out, false), 0);
    EXPECT_TRUE(out == plain);
}

TEST(EdkLzma, BadStreamsGiveAStatusAndStayInTheRoom)
{
    const Bytes in = codectest::TextLike(20000, 11);
    for (bool fX86 : {false, true}) {
        SCOPED_TRACE(fX86 ? "x86" : "plain");
        const Encoded e = Encode(in, fX86);
        ASSERT_EQ(e.rc, 0);
        Bytes out;
        // The header still announces 20000 bytes, but the stream ends early; the next case keeps a
        // single byte after the header.
        EXPECT_NE(Decode(Bytes(e.data.begin(), e.data.begin() + e.data.size() / 2), out, fX86), 0);
        EXPECT_NE(Decode(Bytes(e.data.begin(), e.data.begin() + 14), out, fX86), 0);
        // The size field is left alone: the test would allocate what it announces.
        for (size_t at = 0; at < 64; at = (at == 4 ? 13 : at + 1)) {
            Bytes bad = e.data;
            bad[at] ^= 0x5A;
            Decode(bad, out, fX86);  // any status; ASan checks the room
        }
    }
}

}  // namespace
