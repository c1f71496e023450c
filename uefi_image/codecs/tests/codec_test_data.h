// Inputs shared by the codec tests: generated patterns and the decoded
// contents of OVMF's LZMA section (decoded by xz, once per test program).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

namespace codectest {

typedef std::vector<uint8_t> Bytes;

inline Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Words from a small vocabulary: many matches of many lengths and distances.
inline Bytes TextLike(size_t n, uint32_t seed)
{
    static const char* const kWords[] = {"volume ", "file ", "section ", "GUID ", "firmware ", "a ", "of ",
                                         "EFI_", "Tiano\n", "0x", "1234", "\t", "the "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// The 13.5 MB that OVMF_CODE_4M.fd's LZMA section decodes to, by xz.
inline const Bytes& OvmfDecoded()
{
    static Bytes s_decoded;
    static bool s_fTried = false;
    if (!s_fTried) {
        s_fTried = true;
        Bytes image;
        size_t off = 0, size = 0;
        if (zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), image) && zquefi::FindLzmaSection(image, off, size)) {
            zqtest::TempDir dir("ovmf");
            zquefi::WriteAll(dir / "body.lzma", Bytes(image.begin() + off, image.begin() + off + size));
            if (zquefi::Run({"xz", "--format=lzma", "-dc"}, dir / "body.lzma", dir / "body.bin") == 0)
                zquefi::ReadAll(dir / "body.bin", s_decoded);
        }
    }
    return s_decoded;
}

inline Bytes Slice(const Bytes& b, size_t at, size_t n)
{
    if (at >= b.size())
        return Bytes();
    if (n > b.size() - at)
        n = b.size() - at;
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// The first PE32 image ("MZ" with a "PE\0\0" behind it) at or after an offset.
inline size_t FindPe32(const Bytes& b, size_t from)
{
    for (size_t i = from; i + 0x40 < b.size(); ++i) {
        if (b[i] != 'M' || b[i + 1] != 'Z')
            continue;
        const uint32_t peOff = b[i + 0x3C] | b[i + 0x3D] << 8 | b[i + 0x3E] << 16 | b[i + 0x3F] << 24;
        if (peOff < 0x1000 && i + peOff + 4 < b.size() && memcmp(&b[i + peOff], "PE\0\0", 4) == 0)
            return i;
    }
    return b.size();
}

}  // namespace codectest
