/*
 * Carries one typed message between this object and a FIFO, a flat buffer or another queue. The
 * type is held in m_eMsgType and the payload is the inherited queue's unread bytes; sending leaves
 * both unchanged, receiving overwrites them. Each conversion sorts the type with TypeIsBare and
 * TypeHasPayload: bare types end after the type word, payload types add a length and the bytes,
 * and other types are reported as a failure. The Msc functions handle the layout of FIFO and flat
 * frames, while the queue form is built with PushBack and PopFront.
 */
#include "CSessionData.h"

#include "CZoltTrace.h"
#include "Krnl2Frame.h"
#include "WinTypes.h"

namespace {

void PayloadDump(const char* pszSignature, const CParamQueue& pq)
{
    // An empty payload is skipped; its PtrGet may be null.
    if (pq.SizeGet() != 0 && g_trc.CheckEnabledNLevel(TRC_LEVEL_VERBOSE))
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", "payload", pq.PtrGet(),
                        static_cast<int>(pq.SizeGet()), 16, 8, true);
}

}  // namespace

CSessionData::CSessionData() : m_eMsgType(eEmpty) {}

CSessionData::CSessionData(const CSessionData& other) : CParamQueue(other), m_eMsgType(other.m_eMsgType) {}

CSessionData::~CSessionData() {}

CSessionData& CSessionData::operator=(const CSessionData& other)
{
    // The base copies only the unread bytes, so the type has to be copied separately.
    CParamQueue::operator=(other);
    m_eMsgType = other.m_eMsgType;
    return *this;
}

bool CSessionData::TypeHasPayload(E_BFLASH_MSG eType)
{
    // Types 200 to 203 fall in neither this group nor the bare one, so the conversions report them
    // as failures.
    return (eType >= eError && eType <= eSystem) || (eType >= eShutDown && eType <= eUpdateArea);
}

bool CSessionData::TypeIsBare(E_BFLASH_MSG eType) { return eType == eEmpty || eType == eJobDone; }

uint32_t CSessionData::ToFifo(CIpcFifo& fifo, uint32_t)
{
    if (!fifo.CheckOpen()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "fifo is not open", "fifo '%s' is not open",
                     fifo.PathGet());
        return ERROR_GEN_FAILURE;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s'",
                 CBFlashMsg::ToString(m_eMsgType), fifo.PathGet());
    // The frame is put together here so that type, length and payload leave in a single write. A
    // bare frame has 4 bytes; a payload of 10 makes 18.
    uint8_t abFrame[BFLASH_FRAME_MAX];
    unsigned int nFrame = MscFrameStart(abFrame, m_eMsgType);
    uint32_t dwRet = ERROR_SUCCESS;
    if (TypeHasPayload(m_eMsgType)) {
        nFrame = MscFramePayloadPut(abFrame, m_eMsgType, *this);
        // The payload exceeds the limit. Returning before the write keeps a partial frame out of
        // the FIFO.
        if (nFrame == 0)
            return ERROR_GEN_FAILURE;
        PayloadDump(__PRETTY_FUNCTION__, *this);
    } else if (!TypeIsBare(m_eMsgType)) {
        // A type of neither group is still written as its type word alone, but the caller gets a
        // failure even when the write succeeds.
        dwRet = ERROR_GEN_FAILURE;
    }
    // A short write counts as a failure too.
    if (fifo.Write(abFrame, nFrame) != static_cast<int>(nFrame)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "write failed", "fifo.Write(%s,...) failed",
                     CBFlashMsg::ToString(m_eMsgType));
        return ERROR_WRITE_FAULT;
    }
    return dwRet;
}

uint32_t CSessionData::FromFifo(CIpcFifo& fifo, uint32_t dwTimeoutInDecileSeconds)
{
    if (!fifo.CheckOpen()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", " fifo is not openT", "name='%s'",
                     fifo.PathGet());
        return ERROR_GEN_FAILURE;
    }
    // Capped so that a large unsigned timeout does not turn negative in the signed type.
    const int32_t lTimeout =
        static_cast<int32_t>(dwTimeoutInDecileSeconds > 0x7FFFFFFF ? 0x7FFFFFFF : dwTimeoutInDecileSeconds);
    uint32_t uType = 0;
    int nRead = 0;
    if (!MscFifoTypeRead(fifo, lTimeout, uType, nRead))
        return ERROR_NO_DATA;
    // A failed type read leaves the object untouched; from here on the type is replaced, even if
    // the payload then fails.
    m_eMsgType = static_cast<E_BFLASH_MSG>(uType);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "read message", "%s (%u)",
                 CBFlashMsg::ToString(m_eMsgType), uType);
    // Without this a bare message would keep the payload of the one before it.
    ResetContent();
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    const uint32_t dwRead = MscFifoPayloadRead(fifo, lTimeout, *this);
    if (dwRead == ERROR_SUCCESS)
        PayloadDump(__PRETTY_FUNCTION__, *this);
    return dwRead;
}

uint32_t CSessionData::ToFlat(uint8_t* pBuf, int iSize)
{
    // MscFlatFrameStart writes the fill and type words without a size check of its own and relies
    // on this one.
    if (pBuf == nullptr || iSize <= BFLASH_FLAT_START_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BUFFER OVERFLOW #1", "size=%d", iSize);
        return ERROR_BUFFER_OVERFLOW;
    }
    // This sets the fill word to 0, and only a completed frame sets it again, so the failure
    // returns below leave the buffer marked as free.
    MscFlatFrameStart(pBuf, iSize, m_eMsgType);
    if (TypeIsBare(m_eMsgType)) {
        MscFlatBareEnd(pBuf);
        return ERROR_SUCCESS;
    }
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    if (!MscFlatPayloadPut(pBuf, iSize, *this)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BUFFER OVERFLOW #1", "size=%d, payload=%u",
                     iSize, SizeGet());
        return ERROR_BUFFER_OVERFLOW;
    }
    return ERROR_SUCCESS;
}

uint32_t CSessionData::FromFlat(uint8_t* pBuf, int iSize)
{
    if (pBuf == nullptr || iSize < BFLASH_FLAT_FILL_SIZE)
        return ERROR_GEN_FAILURE;
    ResetContent();
    uint32_t dwFill = 0;
    uint32_t uType = 0;
    // The buffer is marked free even when the frame is refused, so a bad frame is dropped and
    // cannot be read a second time.
    if (!MscFlatFrameTake(pBuf, iSize, dwFill, uType))
        return ERROR_GEN_FAILURE;
    m_eMsgType = static_cast<E_BFLASH_MSG>(uType);
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType) || !MscFlatPayloadTake(pBuf, dwFill, *this))
        return ERROR_GEN_FAILURE;
    PayloadDump(__PRETTY_FUNCTION__, *this);
    return ERROR_SUCCESS;
}

uint32_t CSessionData::ToQueue(CParamQueue& pq)
{
    // The type and length pushed below would otherwise end up in this message's own payload.
    if (&pq == this)
        return ERROR_GEN_FAILURE;
    if (!pq.PushBack(static_cast<int>(m_eMsgType))) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "pq.Push#0 failed", " ");
        return ERROR_GEN_FAILURE;
    }
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    // The queue form is type word, length word and bytes, so a payload of 10 adds 18 bytes to pq.
    if (!pq.PushBack(SizeGet())) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "pq.Push#1 failed", " ");
        return ERROR_GEN_FAILURE;
    }
    if (!pq.PushBack(static_cast<const CParamQueue&>(*this))) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "pq.Push#2 failed", " ");
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

uint32_t CSessionData::FromQueue(CParamQueue& pq)
{
    if (&pq == this)
        return ERROR_GEN_FAILURE;
    E_BFLASH_MSG eType = eEmpty;
    if (!pq.PopFront(eType))
        return ERROR_NO_DATA;
    m_eMsgType = eType;
    ResetContent();
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    unsigned int P = 0;
    // Checking the length against what pq holds comes before reserving, so a wrong length cannot
    // cause a large allocation.
    if (!pq.PopFront(P) || P > pq.SizeGet())
        return ERROR_GEN_FAILURE;
    unsigned char* p = ReserveSpace(P);
    // With P 0 a null address is normal. For other sizes it must be caught first, because PopFront
    // with a null destination would skip the bytes and report success.
    if ((P != 0 && p == nullptr) || !pq.PopFront(static_cast<void*>(p), P)) {
        ResetContent();
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}
