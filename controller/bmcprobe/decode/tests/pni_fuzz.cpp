// libFuzzer target of the network inventory: the input is the image of the
// inventory FRU device; every rendering (tree, table, CSV, report) runs on it
// without reading at or past its end. The renderings step over each area once
// and stop at an area of length 0, so their cost follows the image size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IpmiPni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* s_null = [] {
        FILE* fp = freopen("/dev/null", "w", stdout);
        return fp ? fp : stdout;
    }();
    if (size > 0xFFFF)
        return 0;
    std::unique_ptr<unsigned char[]> image(new unsigned char[size ? size : 1]);
    if (size)
        memcpy(image.get(), data, size);
    PNI* pni = reinterpret_cast<PNI*>(image.get());
    const unsigned short n = static_cast<unsigned short>(size);
    pni->Dump(n);
    pni->DumpTable(n);
    pni->DumpCsv(n);
    pni->SCD(s_null, n);
    return 0;
}
