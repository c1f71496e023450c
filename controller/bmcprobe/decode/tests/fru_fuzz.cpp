// libFuzzer target of the FRU decoder: the input is a FRU image. An image
// that parses is rebuilt; the rebuilt image parses to the same areas and
// rebuilds to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "IpmiFru.h"

namespace {

std::vector<unsigned char> Built(FRU& fru)
{
    std::vector<unsigned char> out(0xFFFF);
    if (fru.BuildRawData(out.data(), static_cast<unsigned short>(out.size()), nullptr) != 0)
        return {};
    out.resize(fru.BuiltLength());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* s_null = fopen("/dev/null", "w");
    if (size > 0xFFFF)
        return 0;
    std::vector<unsigned char> image(data, data + size);
    std::unique_ptr<FRU> fru(new FRU);
    if (fru->ScanRawData(image.data(), static_cast<unsigned short>(size)) != 0)
        return 0;
    if (s_null)
        fru->Dump(s_null);
    std::vector<unsigned char> first = Built(*fru);
    if (first.empty())
        return 0;
    std::unique_ptr<FRU> again(new FRU);
    if (again->ScanRawData(first.data(), static_cast<unsigned short>(first.size())) != 0)
        abort();
    if (Built(*again) != first)
        abort();
    return 0;
}
