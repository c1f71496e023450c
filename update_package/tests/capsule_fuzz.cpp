// Configuration data capsule: any file is loaded or refused without reading
// outside it.
#include <cstdint>
#include <string>

#include "CSystemConfigurationDataCapsule.h"
#include "ZqFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSystemConfigurationDataCapsule capsule;
    if (!capsule.Load(zqtest::FuzzFile(data, size, ".scd").c_str()))
        return 0;
    CString cs;
    capsule.TraceInfoHeader(cs);
    (void)capsule.SizeGet();
    (void)capsule.PackagesGet().size();
    return 0;
}
