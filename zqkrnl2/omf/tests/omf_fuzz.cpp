// OMF images: any file is loaded and checked, or refused, as each kind of
// image without reading outside it.
#include <cstdint>

#include "COmfBios.h"
#include "COmfCmos.h"
#include "COmfModule.h"
#include "COmfNvRam.h"
#include "ZqFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* pszPath = zqtest::FuzzFile(data + 1, size - 1, ".omf").c_str();
    switch (data[0] % 4) {
    case 0: {
        COmfBios omf;
        omf.Init(data[0] & 4 ? OMF_MAC_LEGACY : OMF_MAC_CURRENT);
        omf.FileLoadNChk(pszPath);
        break;
    }
    case 1: {
        COmfCmos omf;
        omf.FileLoadNChk(pszPath);
        break;
    }
    case 2: {
        COmfNvRam omf;
        omf.FileLoadNChk(pszPath);
        break;
    }
    default: {
        COmfModule omf;
        omf.FileLoadNChk(pszPath);
        break;
    }
    }
    return 0;
}
