// Area readers on any bytes: the first byte picks the Intel-side or the AMD
// reader, the rest is the area up to the end of its block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPatchImageAmd.h"
#include "CPatchImageIntel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // An exact-size copy, so that any read past the block is caught.
    std::vector<uint8_t> block(data + 1, data + size);
    const uint32_t n = static_cast<uint32_t>(block.size());
    if (data[0] & 1) {
        CPatchImageIntel img;
        if (img.ReadNChk(block.data(), n)) {
            CPatchSingleIntel e;
            for (uint32_t i = 0; i <= img.GetSize() && i < 64; ++i) {
                if (img.GetAt(i, e)) {
                    e.SignatureCheck(0x106A5, 0x02);
                    e.IsChecked();
                    e.CheckSumRecalc();
                }
                img.IntelHeaderGet(i);
                img.PatchHeaderGet(i);
                img.IntelOffsetGet(i);
            }
            img.FindStepping(0x106A5, 0x02, 0);
            img.IntelFindDummy();
            img.IntelFindOldest();
            CPatchImageIntel copy(img);
            copy.FindStepping(0x634, 0, 0);
        }
    } else {
        CPatchImageAmd img;
        if (img.ReadNChk(block.data(), n)) {
            CPatchSingleAmd e;
            for (uint32_t i = 0; i <= img.GetSize() && i < 64; ++i)
                if (img.GetAt(i, e))
                    e.IsChecked();
            img.FindStepping(static_cast<uint32_t>(0x00100F42), 0, 0, 0, 0, 0);
            img.AmdFindDummy();
            img.AmdFindOldest();
        }
    }
    return 0;
}
