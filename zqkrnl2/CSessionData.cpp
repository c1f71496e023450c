/*
 * Converts one session message, a type plus an optional payload held in the CParamQueue base, to
 * and from three carriers: a FIFO, a flat buffer and another parameter queue. Each carrier has the
 * type word first, then for payload types a length word and the payload bytes; the flat form puts
 * a fill word in front of that. TypeIsBare and TypeHasPayload decide for both directions which
 * parts follow, so writer and reader must agree on them. Words are stored in host byte order.
 */
#include "CSessionData.h"

#include <cstring>

#include "CZoltTrace.h"
#include "WinTypes.h"

namespace {

// memcpy instead of a pointer cast, because the address need not be aligned for a 32-bit access.
uint32_t WordGet(const uint8_t* p)
{
    uint32_t u;
    memcpy(&u, p, sizeof(u));
    return u;
}

void WordSet(uint8_t* p, uint32_t u) { memcpy(p, &u, sizeof(u)); }

void PayloadDump(const char* pszSignature, const CParamQueue& pq)
{
    // The level is checked first, so the dump costs nothing while verbose tracing is off.
    if (pq.SizeGet() != 0 && g_trc.CheckEnabledNLevel(TRC_LEVEL_VERBOSE))
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", "payload", pq.PtrGet(),
                        static_cast<int>(pq.SizeGet()), 16, 8, true);
}

}  // namespace

CSessionData::CSessionData() : m_eMsgType(eEmpty) {}

// The base must be named here; otherwise it would be default-constructed and the copy would lose
// the payload.
CSessionData::CSessionData(const CSessionData& other) : CParamQueue(other), m_eMsgType(other.m_eMsgType) {}

CSessionData::~CSessionData() {}

CSessionData& CSessionData::operator=(const CSessionData& other)
{
    CParamQueue::operator=(other);
    m_eMsgType = other.m_eMsgType;
    return *this;
}

// Works on ranges of the enum, so the order of E_BFLASH_MSG matters: a value added inside a range
// becomes a payload type without any change here.
bool CSessionData::TypeHasPayload(E_BFLASH_MSG eType)
{
    return (eType >= eError && eType <= eSystem) || (eType >= eShutDown && eType <= eUpdateArea);
}

bool CSessionData::TypeIsBare(E_BFLASH_MSG eType) { return eType == eEmpty || eType == eJobDone; }

// Builds the whole frame in a local buffer and hands it over in one Write. The second parameter is
// ignored.
uint32_t CSessionData::ToFifo(CIpcFifo& fifo, uint32_t)
{
    if (!fifo.CheckOpen()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "fifo is not open", "fifo '%s' is not open",
                     fifo.PathGet());
        return ERROR_GEN_FAILURE;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "sending message %s through '%s'",
                 CBFlashMsg::ToString(m_eMsgType), fifo.PathGet());
    uint8_t abFrame[BFLASH_FRAME_MAX];
    WordSet(abFrame, static_cast<uint32_t>(m_eMsgType));
    unsigned int nFrame = 4;
    uint32_t dwRet = ERROR_SUCCESS;
    if (TypeHasPayload(m_eMsgType)) {
        const uint32_t P = SizeGet();
        // Checked before the copy, since abFrame has a fixed size. Nothing has been written yet,
        // so the reader sees no partial frame.
        if (P > BFLASH_PAYLOAD_MAX) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large",
                         "type=%s, payload=%u, limit=%u; nothing written", CBFlashMsg::ToString(m_eMsgType), P,
                         static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
            return ERROR_GEN_FAILURE;
        }
        WordSet(abFrame + 4, P);
        if (P != 0) {
            PayloadDump(__PRETTY_FUNCTION__, *this);
            memcpy(abFrame + 8, PtrGet(), P);
        }
        // Type word, length word and payload: 10 payload bytes make a frame of 18.
        nFrame = 8 + P;
    } else if (!TypeIsBare(m_eMsgType)) {
        // For a type that is neither bare nor a payload type, the type word alone still goes out,
        // but the caller gets an error. FromFifo answers such a type with the same code.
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
    // Clamped so that a huge value does not turn negative in the signed parameter: 0xFFFFFFFF
    // becomes 0x7FFFFFFF, not -1.
    const int32_t lTimeout =
        static_cast<int32_t>(dwTimeoutInDecileSeconds > 0x7FFFFFFF ? 0x7FFFFFFF : dwTimeoutInDecileSeconds);
    uint32_t uType = 0;
    // Without a complete type word the object keeps its former type and payload.
    if (fifo.Read(&uType, 4, lTimeout) < 4)
        return ERROR_NO_DATA;
    m_eMsgType = static_cast<E_BFLASH_MSG>(uType);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "read message", "%s (%u)",
                 CBFlashMsg::ToString(m_eMsgType), uType);
    ResetContent();
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    uint32_t P = 0;
    if (fifo.Read(&P, 4, lTimeout) < 4)
        return ERROR_NO_DATA;
    // The length comes from the other side, so it is bounded before any space is reserved for it.
    if (P > BFLASH_PAYLOAD_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "frame too large", "payload=%u, limit=%u", P,
                     static_cast<unsigned>(BFLASH_PAYLOAD_MAX));
        return ERROR_GEN_FAILURE;
    }
    if (P == 0)
        return ERROR_SUCCESS;
    unsigned char* p = ReserveSpace(P);
    if (p == nullptr)
        return ERROR_GEN_FAILURE;
    if (fifo.Read(p, P, lTimeout) < static_cast<int>(P)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "could not read data", "ulSize='%lu'",
                     static_cast<unsigned long>(P));
        // The reserved space may be only partly filled; it is dropped so that no one takes it for
        // a payload.
        ResetContent();
        return ERROR_NO_DATA;
    }
    PayloadDump(__PRETTY_FUNCTION__, *this);
    return ERROR_SUCCESS;
}

// Layout: fill word, type, then for payload types the length and the bytes. The fill word counts
// what follows it, so 10 payload bytes give 8 + 10 = 18 and occupy 22 bytes of the buffer.
uint32_t CSessionData::ToFlat(uint8_t* pBuf, int iSize)
{
    if (pBuf == nullptr || iSize <= 8) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BUFFER OVERFLOW #1", "size=%d", iSize);
        return ERROR_BUFFER_OVERFLOW;
    }
    const uint32_t dwFill = WordGet(pBuf);
    if (dwFill != 0) {
        // A non-zero fill word means the last message was not fetched. The dump is limited to the
        // buffer: with iSize 100, a fill of 18 shows 22 bytes and a fill of 200 shows 100.
        const int nOld = dwFill > static_cast<uint32_t>(iSize - 4) ? iSize : static_cast<int>(dwFill) + 4;
        g_trc.OutTVBin2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "there is some data left", pBuf, nOld, 16, 8,
                        true);
    }
    // Stays 0 on the error returns below, and FromFlat rejects a fill below 4, so a half-built
    // message is not read.
    WordSet(pBuf, 0);
    WordSet(pBuf + 4, static_cast<uint32_t>(m_eMsgType));
    if (TypeIsBare(m_eMsgType)) {
        WordSet(pBuf, 4);
        return ERROR_SUCCESS;
    }
    if (!TypeHasPayload(m_eMsgType))
        return ERROR_GEN_FAILURE;
    const uint32_t P = SizeGet();
    // Computed in 64 bits: in 32 bits a P of 0xFFFFFFF8 would wrap to 4 and pass.
    if (static_cast<uint64_t>(iSize) < 12ull + P) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BUFFER OVERFLOW #1", "size=%d, payload=%u",
                     iSize, P);
        return ERROR_BUFFER_OVERFLOW;
    }
    WordSet(pBuf + 8, P);
    if (P != 0)
        memcpy(pBuf + 12, PtrGet(), P);
    WordSet(pBuf, 8 + P);
    return ERROR_SUCCESS;
}

uint32_t CSessionData::FromFlat(uint8_t* pBuf, int iSize)
{
    if (pBuf == nullptr || iSize < 4)
        return ERROR_GEN_FAILURE;
    const uint32_t dwFill = WordGet(pBuf);
    // Marks the buffer as consumed, even when the message turns out to be malformed; a second call
    // on it fails.
    WordSet(pBuf, 0);
    ResetContent();
    // At least the type word must be there, and the content must end inside the buffer: with iSize
    // 64 the fill may be at most 60.
    if (dwFill < 4 || dwFill > static_cast<uint32_t>(iSize - 4))
        return ERROR_GEN_FAILURE;
    m_eMsgType = static_cast<E_BFLASH_MSG>(WordGet(pBuf + 4));
    if (TypeIsBare(m_eMsgType))
        return ERROR_SUCCESS;
    if (!TypeHasPayload(m_eMsgType) || dwFill < 8)
        return ERROR_GEN_FAILURE;
    const uint32_t P = WordGet(pBuf + 8);
    // The payload length must fit into the fill, again in 64 bits against wrapping.
    if (static_cast<uint64_t>(dwFill) < 8ull + P)
        return ERROR_GEN_FAILURE;
    Assign(pBuf + 12, P);
    PayloadDump(__PRETTY_FUNCTION__, *this);
    return ERROR_SUCCESS;
}

uint32_t CSessionData::ToQueue(CParamQueue& pq)
{
    // Appending to itself would change the payload and its size while they are being written.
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
    // The size goes in ahead of the bytes, because FromQueue needs it to know how many to take.
    // After a failure, what was already pushed stays in pq.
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

// Takes the parts off the front in the order ToQueue appended them. What was popped before a
// failure is not put back.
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
    // Compared with what is really left in the queue before space of that size is reserved.
    if (!pq.PopFront(P) || P > pq.SizeGet())
        return ERROR_GEN_FAILURE;
    unsigned char* p = ReserveSpace(P);
    if ((P != 0 && p == nullptr) || !pq.PopFront(static_cast<void*>(p), P)) {
        ResetContent();
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}
