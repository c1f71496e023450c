// Files of Intel updates and old-kind patch files from any bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPatchImageIntel.h"

namespace {

// Feeds the same bytes to the Intel import and to the old-kind import, each with a heap copy that
// is not freed here. An accepted bundle is also listed, sorted and searched by its own signatures.
char* Copy(const uint8_t* data, size_t size)
{
    char* p = new char[size == 0 ? 1 : size];
    if (size != 0)
        memcpy(p, data, size);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    CPatchImageIntel img;
    if (img.IntelImportNChk(Copy(data, size), n)) {
        CPatchSingleIntelList list;
        CPatchSingleIntel e;
        // The cap bounds the work for one input.
        for (uint32_t i = 0; i < img.GetSize() && i < 256; ++i)
            if (img.GetAt(i, e))
                list.push_back(e);
        std::vector<unsigned int> sigs;
        for (const CPatchSingleIntel& x : list)
            sigs.push_back(x.HeaderGet()->ProcessorSignature);
        list.Sort(sigs);
        for (unsigned int s : sigs)
            img.FindStepping(s, 0xFF, 0);
    }
    CPatchImageIntel old;
    old.PatchImportNChk(Copy(data, size), n);
    return 0;
}
