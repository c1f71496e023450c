// AMD patch files from any bytes: the first byte is the CPU family asked for.
#include <cstdint>
#include <vector>

#include "CPatchImageAmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> buf(data + 1, data + size);
    CPatchImageAmd img;
    if (img.AmdImportNChk(buf.data(), static_cast<uint32_t>(buf.size()), data[0])) {
        CPatchSingleAmd e;
        for (uint32_t i = 0; i < img.GetSize() && i < 64; ++i)
            if (img.GetAt(i, e))
                img.AmdHeaderApprove(e.HeaderGet());
        img.FindStepping(static_cast<uint16_t>(0x1041), 0, 0, 0, 0, 0);
    }
    return 0;
}
