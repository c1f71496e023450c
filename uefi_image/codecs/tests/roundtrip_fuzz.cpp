// libFuzzer target of the encoders: the first byte picks the codec (Tiano,
// EFI variant, LZMA, LZMA with the x86 filter), the rest is the data; its
// encoding must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EdkLzma.h"
#include "IntelTianoCompress.h"
#include "TianoCompressParams.h"

namespace {
const size_t kMaxIn = 64u << 10;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > kMaxIn)
        return 0;
    const unsigned which = data[0] % 4;
    std::vector<uint8_t> in(data + 1, data + size);
    if (which < 2) {
        const TIANO_COMPRESS_PARAMS& params = which == 0 ? g_TianoParams : g_EfiVariantParams;
        UINT32 n = 0;
        TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), nullptr, &n);
        std::vector<uint8_t> packed(n ? n : 1);
        if (TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), packed.data(), &n) !=
            EFI_SUCCESS)
            abort();
        UINT32 out = 0;
        if (IntelTianoCompress::EfiGetInfo(packed.data(), n, &out) != EFI_SUCCESS || out != in.size())
            abort();
        std::vector<uint8_t> back(out ? out : 1);
        if (IntelTianoCompress::EfiDecompress(packed.data(), n, back.data(), &out, which == 0 ? 2 : 1) !=
            EFI_SUCCESS)
            abort();
        back.resize(out);
        if (back != in)
            abort();
        return 0;
    }
    const bool fX86 = which == 3;
    char* packed = nullptr;
    long n = 0;
    if (EdkLzmaEncode(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()), &packed, &n, fX86) !=
        0)
        abort();
    long out = 0;
    if (EdkLzmaGetInfo(packed, n, &out) != 0 || out != static_cast<long>(in.size()))
        abort();
    std::vector<char> back(out ? out : 1);
    if (EdkLzmaDecode(packed, n, back.data(), &out, fX86) != 0)
        abort();
    EdkLzmaFree(packed);
    if (out != static_cast<long>(in.size()) || (out && memcmp(back.data(), in.data(), in.size()) != 0))
        abort();
    return 0;
}
