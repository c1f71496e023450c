// JPEG logos: any bytes are taken or refused without reading outside them.
#include <cstdint>
#include <cstring>

#include "CImageFileJpgSmall.h"
#include "CStoreObj.h"
#include "ZqFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageFileJpgSmall jpg;
    if (jpg.Load(zqtest::FuzzFile(data, size, ".jpg").c_str())) {
        CStoreObjMem out;
        jpg.Save(out);
    }
    return 0;
}
