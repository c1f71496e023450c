// Every FromStruct on random bytes of exactly the declared size: nothing is
// read beyond it. What a reader takes is written and read again; the writer's
// output is always readable and, once written, writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COvkInfo.h"

namespace {

typedef std::vector<uint8_t> Bytes;

template <class TInfo, class T>
bool Write(TInfo& info, Bytes& out)
{
    uint32_t ulSize = 0;
    // A zero size answers the size needed.
    if (info.ToStruct(reinterpret_cast<T*>(out.data()), &ulSize) || ulSize == 0)
        return false;
    out.assign(ulSize, 0xA5);
    return info.ToStruct(reinterpret_cast<T*>(out.data()), &ulSize);
}

template <class TInfo, class T>
void Check(const uint8_t* data, size_t size)
{
    // The structure in a buffer of its own, so that any read past it is caught.
    uint8_t* p = static_cast<uint8_t*>(malloc(size != 0 ? size : 1));
    if (p == nullptr)
        return;
    if (size != 0)
        memcpy(p, data, size);
    TInfo first;
    const bool fRead = first.FromStruct(reinterpret_cast<const T*>(p), static_cast<uint32_t>(size));
    free(p);
    if (!fRead)
        return;
    Bytes w1(1), w2(1), w3(1);
    if (!Write<TInfo, T>(first, w1))
        abort();
    TInfo second, third;
    if (!second.FromStruct(reinterpret_cast<const T*>(w1.data()), static_cast<uint32_t>(w1.size())) ||
        !Write<TInfo, T>(second, w2) ||
        !third.FromStruct(reinterpret_cast<const T*>(w2.data()), static_cast<uint32_t>(w2.size())) ||
        !Write<TInfo, T>(third, w3) || w2 != w3)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0x10000)
        return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 11) {
    case 0: Check<COvkInstallInfo, tagZqInstallInfo>(p, n); break;
    case 1: Check<COvkOemInfo, tagZqOemInfo>(p, n); break;
    case 2: Check<COvkOemSettings, tagOvkOemSettings>(p, n); break;
    case 3: Check<COvkBupInfo, tagZqBupInfo>(p, n); break;
    case 4: Check<COvkUpdateInfo, tagZqUpdateInfo220>(p, n); break;
    case 5: Check<COvkMicroInfo, tagZqMicroInfo_220>(p, n); break;
    case 6: Check<COvkNvramInfo, tagZqNvramInfo_220>(p, n); break;
    case 7: Check<COvkDetailInfo, tagZqDetailInfo_220>(p, n); break;
    case 8: Check<COvkBackInfo, tagZqBackInfo_220>(p, n); break;
    case 9: Check<COvkListBupInfo, tagZqListBupInfo_220>(p, n); break;
    default: Check<COvkGetGenericModuleInfo, tagZqGenericOemInfo_220>(p, n); break;
    }
    return 0;
}
