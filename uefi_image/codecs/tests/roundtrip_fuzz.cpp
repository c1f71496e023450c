// libFuzzer target of the encoder: the input is the data; its EFI-variant
// encoding must decode to the same bytes under version 1. (The Tiano and
// LZMA encoders cost 0.5-1 s per input under the sanitizers, too much for
// the fixed number of runs of every fuzz program; their round trips are
// covered by the codec tests.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "IntelTianoCompress.h"
#include "TianoCompressParams.h"

namespace {
const size_t kMaxIn = 64u << 10;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxIn)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    UINT32 n = 0;
    TianoCompressWithParams(g_EfiVariantParams, in.data(), static_cast<UINT32>(in.size()), nullptr, &n);
    std::vector<uint8_t> packed(n ? n : 1);
    if (TianoCompressWithParams(g_EfiVariantParams, in.data(), static_cast<UINT32>(in.size()), packed.data(), &n) !=
        EFI_SUCCESS)
        abort();
    UINT32 out = 0;
    if (IntelTianoCompress::EfiGetInfo(packed.data(), n, &out) != EFI_SUCCESS || out != in.size())
        abort();
    std::vector<uint8_t> back(out ? out : 1);
    if (IntelTianoCompress::EfiDecompress(packed.data(), n, back.data(), &out, 1) != EFI_SUCCESS)
        abort();
    back.resize(out);
    if (back != in)
        abort();
    return 0;
}
