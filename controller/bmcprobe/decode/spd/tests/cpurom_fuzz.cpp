// CPU information ROM images: any input is decoded to report lines, and every
// area accessor asked, without reading outside the image.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CpuRom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* s_fp = fopen("/dev/null", "w");
    if (s_fp == nullptr)
        return 0;
    const size_t n = size < 0xFFFF ? size : 0xFFFF;
    std::vector<unsigned char> image(data, data + n);  // exactly the input's size
    CPUROM rom;
    rom.SCD(s_fp, 0, image.empty() ? nullptr : image.data(), static_cast<unsigned short>(n));
    if (rom.ScanData(image.empty() ? nullptr : image.data(), static_cast<unsigned short>(n)) == 0)
        for (unsigned short area = 0; area <= kCpuRomAreas; ++area) {
            rom.Checksum(area);
            rom.CalculatedChecksum(area);
            for (unsigned short f = 0; f <= rom.NumberOfFields(area); ++f) {
                rom.sFieldName(area, f);
                rom.sFieldValue(area, f);
            }
        }
    return 0;
}
