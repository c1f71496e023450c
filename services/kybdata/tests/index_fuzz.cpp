// The data area as the device answers it: any bytes are indexed, searched and
// copied without reading outside the 128 KiB copy.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CKybData.h"
#include "CSharedObject.h"

namespace {

class CAreaKybData : public CKybData {
public:
    CAreaKybData(uint8_t* p, uint32_t n) : CKybData("/nonexistent/kybdata.so")
    {
        m_pucEFSegData = p;
        m_ulEFSegSz = n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t nSeg = VAHDATA_SEGMENT_SIZE;
    const size_t n = std::min(size, nSeg / 2);
    CSharedObject o;
    o.m_ulBiosDataSz = static_cast<ULONG>(nSeg);
    o.m_pucBiosData = new UCHAR[nSeg]();
    // The input at the start (text searches) and at the very end (headers near FFFFF).
    memcpy(o.m_pucBiosData, data, n);
    memcpy(o.m_pucBiosData + nSeg - n, data, n);
    for (int nId : {10000, 10001, 10002, 10003, 10004, 1, 1880})
        (void)o.LinkData(nId, nullptr);

    CAreaKybData kyb(o.m_pucBiosData, static_cast<uint32_t>(nSeg));
    uint8_t* p = nullptr;
    size_t nLen = 0;
    if (kyb.GetSmartCardBiosData(&p, &nLen))
        delete[] p;
    if (kyb.GetNVRamTable(&p, &nLen))
        delete[] p;
    if (kyb.GetPredefinedChkSum(&p, &nLen))
        delete[] p;
    uint8_t ab[64];
    (void)kyb.BcpItemGet(reinterpret_cast<uint8_t*>(const_cast<char*>("BCPNV ")), ab, size % sizeof(ab));
    (void)kyb.PcLockHeaderFind();
    return 0;
}
