/*
 * Builds and takes apart message frames, either in a caller's buffer or from a FIFO. A flat frame
 * is made by MscFlatFrameStart followed by MscFlatBareEnd or MscFlatPayloadPut, which set the fill
 * word that marks it as present. The reader calls MscFlatFrameTake and, for a type with a payload,
 * passes the returned fill count to MscFlatPayloadTake. Nothing is remembered between calls except
 * in the buffers and the payload queue, so callers must keep to this order.
 */
#include "Krnl2Frame.h"

#include <cstring>

#include "CZoltTrace.h"
#include "WinTypes.h"

namespace {

const size_t FIFO_LENGTH = offsetof(BFLASH_FIFO_HEAD, dwLength);
const size_t FIFO_PAYLOAD = sizeof(BFLASH_FIFO_HEAD);
const size_t FLAT_TYPE = offsetof(BFLASH_FLAT_HEAD, dwType);
const size_t FLAT_LENGTH = offsetof(BFLASH_FLAT_HEAD, dwLength);
const size_t FLAT_PAYLOAD = sizeof(BFLASH_FLAT_HEAD);
// The fill word of a flat frame counts type word, length word and payload.
const size_t FLAT_FILL_HEAD = sizeof(BFLASH_FLAT_HEAD) - FLAT_TYPE;

}  // namespace

uint32_t MscFrameWordGet(const uint8_t* p)
{
    // Copied bytewise because p may be unaligned: the pid in a job payload follows a string of any
    // length.
    uint32_t u;
    memcpy(&u, p, sizeof(u));
    return u;
}

void MscFrameWordSet(uint8_t* p, uint32_t u) { memcpy(p, &u, sizeof(u)); }

unsigned int MscFrameStart(uint8_t* pFrame, E_BFLASH_MSG eType)
{
    MscFrameWordSet(pFrame + offsetof(BFLASH_FIFO_HEAD, dwType), static_cast<uint32_t>(eType));
    return BFLASH_BARE_SIZE;
}

unsigned int MscFramePayloadPut(uint8_t* pFrame, E_BFLASH_MSG eType, const CParamQueue& payload)
{
    const uint32_t P = payload.SizeGet();
    // The limit is 4096 less the 8 bytes of the head, that is 4088.
    if (P > BFLASH_PAYLOAD_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large",
                     "type=%s, payload=%u, limit=%u; nothing written", CBFlashMsg::ToString(eType), P,
                     static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
        return 0;
    }
    MscFrameWordSet(pFrame + FIFO_LENGTH, P);
    if (P != 0)
        memcpy(pFrame + FIFO_PAYLOAD, payload.PtrGet(), P);
    return static_cast<unsigned int>(FIFO_PAYLOAD + P);
}

bool MscJobPayloadPidGet(const uint8_t* pPayload, uint32_t nSize, int32_t& pid)
{
    const uint32_t WORD = sizeof(uint32_t);
    if (pPayload == nullptr || nSize < WORD)
        return false;
    const uint32_t L = MscFrameWordGet(pPayload);
    // The first test keeps the subtraction in the second from wrapping. With nSize 12 and L 4, 4
    // is within 8 and 4 bytes remain, so the pid is read at offset 8.
    if (L > nSize - WORD || nSize - WORD - L < WORD)
        return false;
    pid = static_cast<int32_t>(MscFrameWordGet(pPayload + WORD + L));
    return true;
}

bool MscFifoTypeRead(CIpcFifo& fifo, int32_t lTimeout, uint32_t& uType, int& nRead)
{
    uType = 0;
    nRead = fifo.Read(&uType, sizeof(uType), lTimeout);
    return nRead >= static_cast<int>(sizeof(uType));
}

uint32_t MscFifoPayloadRead(CIpcFifo& fifo, int32_t lTimeout, CParamQueue& payload)
{
    uint32_t P = 0;
    if (fifo.Read(&P, sizeof(P), lTimeout) < static_cast<int>(sizeof(P)))
        return ERROR_NO_DATA;
    if (P > BFLASH_PAYLOAD_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large", "payload=%u, limit=%u", P,
                     static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
        return ERROR_GEN_FAILURE;
    }
    // Emptied before reserving, so the new bytes start at the front and a large enough buffer is
    // reused.
    payload.ResetContent();
    if (P == 0)
        return ERROR_SUCCESS;
    unsigned char* p = payload.ReserveSpace(P);
    if (p == nullptr)
        return ERROR_GEN_FAILURE;
    if (fifo.Read(p, P, lTimeout) < static_cast<int>(P)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "could not read data", "ulSize='%lu'",
                     static_cast<unsigned long>(P));
        // ReserveSpace has already counted all P bytes as content, so a short read must be undone.
        payload.ResetContent();
        return ERROR_NO_DATA;
    }
    return ERROR_SUCCESS;
}

void MscFlatFrameStart(uint8_t* pBuf, int iSize, E_BFLASH_MSG eType)
{
    const uint32_t dwFill = MscFrameWordGet(pBuf);
    if (dwFill != 0) {
        // Limits the dump to the buffer: with iSize 100 an old fill of 20 dumps 24 bytes, while a
        // fill of 500 dumps 100.
        const int nOld = dwFill > static_cast<uint32_t>(iSize - BFLASH_FLAT_FILL_SIZE)
                             ? iSize
                             : static_cast<int>(dwFill) + BFLASH_FLAT_FILL_SIZE;
        g_trc.OutTVBin2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "there is some data left", pBuf, nOld, 16, 8,
                        true);
    }
    // Stays 0 until the frame is complete, so an abandoned frame does not look like a finished
    // one.
    MscFrameWordSet(pBuf, 0);
    MscFrameWordSet(pBuf + FLAT_TYPE, static_cast<uint32_t>(eType));
}

void MscFlatBareEnd(uint8_t* pBuf) { MscFrameWordSet(pBuf, BFLASH_BARE_SIZE); }

bool MscFlatPayloadPut(uint8_t* pBuf, int iSize, const CParamQueue& payload)
{
    const uint32_t P = payload.SizeGet();
    // Added in 64 bits so that a huge P cannot wrap and appear to fit. A payload of 10 needs 22
    // bytes.
    if (static_cast<uint64_t>(iSize) < FLAT_PAYLOAD + static_cast<uint64_t>(P))
        return false;
    MscFrameWordSet(pBuf + FLAT_LENGTH, P);
    if (P != 0)
        memcpy(pBuf + FLAT_PAYLOAD, payload.PtrGet(), P);
    // Set last, after the bytes it counts. The type and length words make 8, so a payload of 10
    // gives 18.
    MscFrameWordSet(pBuf, static_cast<uint32_t>(FLAT_FILL_HEAD + P));
    return true;
}

bool MscFlatFrameTake(uint8_t* pBuf, int iSize, uint32_t& dwFill, uint32_t& uType)
{
    dwFill = MscFrameWordGet(pBuf);
    // Cleared before the check so that an invalid fill word does not stay behind.
    MscFrameWordSet(pBuf, 0);
    // For an iSize of 100, fill counts from 4 to 96 are accepted.
    if (dwFill < BFLASH_BARE_SIZE || dwFill > static_cast<uint32_t>(iSize - BFLASH_FLAT_FILL_SIZE))
        return false;
    uType = MscFrameWordGet(pBuf + FLAT_TYPE);
    return true;
}

bool MscFlatPayloadTake(uint8_t* pBuf, uint32_t dwFill, CParamQueue& payload)
{
    // The length word lies inside the frame only from a fill of 8 upwards; the 4 of a bare frame
    // ends here.
    if (dwFill < FLAT_FILL_HEAD)
        return false;
    const uint32_t P = MscFrameWordGet(pBuf + FLAT_LENGTH);
    // The fill may count more than the payload needs: 30 passes for a P of 10, and the surplus is
    // ignored.
    if (static_cast<uint64_t>(dwFill) < FLAT_FILL_HEAD + static_cast<uint64_t>(P))
        return false;
    // Assign copies the bytes, so the payload no longer depends on pBuf. A P of 0 leaves it empty.
    payload.Assign(pBuf + FLAT_PAYLOAD, P);
    return true;
}
