// libFuzzer target of the three decoders: the first byte picks the decoder
// (EFI, Tiano, the second decoder, LZMA, LZMA with the x86 filter), the rest
// is the compressed data. Announced sizes above 4 MiB are not decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "EdkLzma.h"
#include "IntelTianoCompress.h"

namespace {
const uint32_t kMaxOut = 4u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned which = data[0] % 5;
    std::vector<uint8_t> in(data + 1, data + size);
    if (which < 3) {
        UINT32 out = 0, scratchSize = 0;
        if (!UefiDecompressInfoGet(in.data(), static_cast<UINT32>(in.size()), &out, &scratchSize) || out > kMaxOut)
            return 0;
        std::vector<uint8_t> dst(out ? out : 1);
        if (which == 2) {
            std::vector<uint8_t> scratch(scratchSize);
            UefiDecompress(in.data(), static_cast<UINT32>(in.size()), dst.data(), out, scratch.data(), scratchSize);
        } else {
            IntelTianoCompress::EfiDecompress(in.data(), static_cast<UINT32>(in.size()), dst.data(), &out, which + 1);
        }
        return 0;
    }
    long out = 0;
    if (EdkLzmaGetInfo(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()), &out) != 0 ||
        out > static_cast<long>(kMaxOut))
        return 0;
    std::vector<char> dst(out ? out : 1);
    EdkLzmaDecode(reinterpret_cast<const char*>(in.data()), static_cast<long>(in.size()), dst.data(), &out,
                  which == 4);
    return 0;
}
