// libFuzzer target of the network inventory: the input is the image of the
// inventory FRU device; every rendering (tree, table, CSV, report) runs on it
// without reading at or past its end. The renderings are linear in the areas
// they show, and zero-length areas let 89 bytes hold 255^3 of them: images of
// more than kMaxAreas are left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IpmiPni.h"

namespace {

const unsigned long kMaxAreas = 20000;

// Modules, ports and port functions the renderings would show (at least kMaxAreas when more).
unsigned long Areas(PNI* pni, unsigned short size)
{
    void* top = pni->pTop(size);
    const unsigned char v = pni->Version();
    unsigned long n = 0;
    PNI_MODULE_AREA* m = pni->pPniModuleArea(0, size);
    for (unsigned k = 0; m != nullptr && k < pni->NumberOfModules() && n < kMaxAreas; ++k) {
        ++n;
        PNI_PORT_AREA* p = m->pPniPortArea(0, v, top);
        for (unsigned j = 0; p != nullptr && j < m->NumberOfPorts() && n < kMaxAreas; ++j) {
            n += 1u + p->NumberOfPortFunctions();
            p = reinterpret_cast<PNI_PORT_AREA*>(p->pPniPortFunction(p->NumberOfPortFunctions(), v, top));
            if (PNI::RemainingSize(p, top) < 4)
                break;
        }
        if (n >= kMaxAreas)
            break;
        m = reinterpret_cast<PNI_MODULE_AREA*>(m->pPniPortArea(m->NumberOfPorts(), v, top));
        if (PNI::RemainingSize(m, top) < 56)
            break;
    }
    return n;
}

}  // namespace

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
    if (size >= 26 && Areas(pni, n) >= kMaxAreas)
        return 0;
    pni->Dump(n);
    pni->DumpTable(n);
    pni->DumpCsv(n);
    pni->SCD(s_null, n);
    return 0;
}
