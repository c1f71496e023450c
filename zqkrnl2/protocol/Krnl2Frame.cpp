#include "Krnl2Frame.h"

#include <cstring>

#include "CZoltTrace.h"
#include "WinTypes.h"

uint32_t MscFrameWordGet(const uint8_t* p)
{
    uint32_t u;
    memcpy(&u, p, sizeof(u));
    return u;
}

void MscFrameWordSet(uint8_t* p, uint32_t u) { memcpy(p, &u, sizeof(u)); }

unsigned int MscFramePayloadPut(uint8_t* pFrame, E_BFLASH_MSG eType, const CParamQueue& payload)
{
    const uint32_t P = payload.SizeGet();
    if (P > BFLASH_PAYLOAD_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large",
                     "type=%s, payload=%u, limit=%u; nothing written", CBFlashMsg::ToString(eType), P,
                     static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
        return 0;
    }
    MscFrameWordSet(pFrame + 4, P);
    if (P != 0)
        memcpy(pFrame + 8, payload.PtrGet(), P);
    return 8 + P;
}

uint32_t MscFifoPayloadRead(CIpcFifo& fifo, int32_t lTimeout, CParamQueue& payload)
{
    uint32_t P = 0;
    if (fifo.Read(&P, 4, lTimeout) < 4)
        return ERROR_NO_DATA;
    if (P > BFLASH_PAYLOAD_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large", "payload=%u, limit=%u", P,
                     static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
        return ERROR_GEN_FAILURE;
    }
    payload.ResetContent();
    if (P == 0)
        return ERROR_SUCCESS;
    unsigned char* p = payload.ReserveSpace(P);
    if (p == nullptr)
        return ERROR_GEN_FAILURE;
    if (fifo.Read(p, P, lTimeout) < static_cast<int>(P)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "could not read data", "ulSize='%lu'",
                     static_cast<unsigned long>(P));
        payload.ResetContent();
        return ERROR_NO_DATA;
    }
    return ERROR_SUCCESS;
}

void MscFlatFrameStart(uint8_t* pBuf, int iSize, E_BFLASH_MSG eType)
{
    const uint32_t dwFill = MscFrameWordGet(pBuf);
    if (dwFill != 0) {
        const int nOld = dwFill > static_cast<uint32_t>(iSize - 4) ? iSize : static_cast<int>(dwFill) + 4;
        g_trc.OutTVBin2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "there is some data left", pBuf, nOld, 16, 8,
                        true);
    }
    MscFrameWordSet(pBuf, 0);
    MscFrameWordSet(pBuf + 4, static_cast<uint32_t>(eType));
}

bool MscFlatPayloadPut(uint8_t* pBuf, int iSize, const CParamQueue& payload)
{
    const uint32_t P = payload.SizeGet();
    if (static_cast<uint64_t>(iSize) < 12ull + P)
        return false;
    MscFrameWordSet(pBuf + 8, P);
    if (P != 0)
        memcpy(pBuf + 12, payload.PtrGet(), P);
    MscFrameWordSet(pBuf, 8 + P);
    return true;
}

bool MscFlatPayloadTake(uint8_t* pBuf, uint32_t dwFill, CParamQueue& payload)
{
    if (dwFill < 8)
        return false;
    const uint32_t P = MscFrameWordGet(pBuf + 8);
    if (static_cast<uint64_t>(dwFill) < 8ull + P)
        return false;
    payload.Assign(pBuf + 12, P);
    return true;
}
