// BMP logos: any bytes are taken or refused without reading outside them.
#include <cstdint>
#include <cstring>

#include "CImageFileBmp.h"
#include "CStoreObj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* p = new uint8_t[size ? size : 1];
    if (size)
        memcpy(p, data, size);
    CImageFileBmp bmp;
    if (bmp.Assign(p, static_cast<uint32_t>(size))) {
        CStoreObjMem out;
        bmp.Save(out);
    }
    delete[] p;
    return 0;
}
