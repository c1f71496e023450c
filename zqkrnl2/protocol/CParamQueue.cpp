/*
 * Keeps items in one heap buffer between a read and a write position; the bytes between the two
 * are the content. Pushes get room from ReserveSpace, which lets ExpandMem grow the buffer and
 * then moves the write position. Pops copy from the read position and step forward through
 * Consumed. No type tags are stored, so a reader must pop the same kinds of item in the order in
 * which they were pushed. The message type names used in traces are also here.
 */
#include "CParamQueue.h"

#include <cstring>
#include <new>

const char* CBFlashMsg::ToString(E_BFLASH_MSG eMsg)
{
    switch (eMsg) {
    case eEmpty: return "eEmpty";
    case eError: return "eError";
    case eWarning: return "eWarning";
    case eInfo: return "eInfo";
    case eProgress: return "eProgress";
    case eFileName: return "eFileName";
    case ePasswordRequ: return "ePasswordRequ";
    case ePasswordData: return "ePasswordData";
    case eAction: return "eAction";
    case eActionPart: return "eActionPart";
    case eBiosCurrentVersion: return "eBiosCurrentVersion";
    case eBiosFlashedVersion: return "eBiosFlashedVersion";
    case eBiosFileVersion: return "eBiosFileVersion";
    case eSystem: return "eSystem";
    case eJobDone: return "eJobDone";
    case eShutDown: return "eShutDown";
    case eCheckFileResult: return "eCheckFileResult";
    case eCheckFileResultEx: return "eCheckFileResultEx";
    case eModuleInfo: return "eModuleInfo";
    case eListBupInfo: return "eListBupInfo";
    case eGetGenericModuleInfo: return "eGetGenericModuleInfo";
    case eUpdateArea: return "eUpdateArea";
    case eReject: return "eReject";
    case eRequestAction: return "eRequestAction";
    case eAccept: return "eAccept";
    case eShutdownKernel: return "eShutdownKernel";
    default: return "<unknown>";
    }
}

CParamQueue::CParamQueue() { Init(); }

CParamQueue::CParamQueue(const CParamQueue& src)
{
    // The assignment below starts with CleanUp, which deletes m_pbData, so the pointer must be
    // null before it runs.
    Init();
    *this = src;
}

CParamQueue::~CParamQueue() { CleanUp(); }

void CParamQueue::Init()
{
    m_ulPosRead = 0;
    m_ulPosWrite = 0;
    m_nSizeMax = 0;
    m_pbData = nullptr;
    m_nGrowthMin = GROWTH_MIN;
}

void CParamQueue::CleanUp()
{
    delete[] m_pbData;
    m_pbData = nullptr;
    m_nSizeMax = 0;
    m_ulPosRead = m_ulPosWrite = 0;
}

CParamQueue& CParamQueue::operator=(const CParamQueue& src)
{
    if (this == &src)
        return *this;
    // The old buffer goes first, so if the allocation below throws, this queue is left empty but
    // valid. Only unread bytes are copied: a source with read position 4 and write position 10
    // gives a 6-byte buffer read from 0. m_nGrowthMin keeps its own value.
    CleanUp();
    const unsigned int nSize = src.SizeGet();
    if (nSize != 0) {
        m_pbData = new unsigned char[nSize];
        memcpy(m_pbData, src.PtrGet(), nSize);
        m_ulPosWrite = nSize;
        m_nSizeMax = static_cast<int>(nSize);
    }
    return *this;
}

bool CParamQueue::ExpandMem(int n)
{
    if (n < 0)
        return false;
    // Summed in 64 bits so that the addition cannot wrap. Only the space behind the write position
    // counts; bytes already read at the front are regained when the buffer is replaced.
    if (static_cast<uint64_t>(m_ulPosWrite) + static_cast<uint64_t>(n) <= static_cast<uint64_t>(m_nSizeMax))
        return true;
    const unsigned int nUnread = SizeGet();
    // With the minimum of 50 and 20 unread bytes, a request for 4 gives a buffer of 70, and one
    // for 200 gives 220.
    const uint64_t nNew = static_cast<uint64_t>(n > m_nGrowthMin ? n : m_nGrowthMin) + nUnread;
    // The capacity is kept in an int.
    if (nNew > 0x7FFFFFFF)
        return false;
    unsigned char* pNew = new (std::nothrow) unsigned char[nNew];
    if (pNew == nullptr)
        return false;
    if (nUnread != 0)
        memcpy(pNew, m_pbData + m_ulPosRead, nUnread);
    // Freed only after the unread bytes have been copied, so both failure returns above leave the
    // queue as it was. Addresses obtained earlier from PtrGet or ReserveSpace are invalid from
    // here on.
    delete[] m_pbData;
    m_pbData = pNew;
    m_nSizeMax = static_cast<int>(nNew);
    m_ulPosRead = 0;
    m_ulPosWrite = nUnread;
    return true;
}

void CParamQueue::Assign(unsigned char* pBuf, unsigned int nSize)
{
    // pBuf must not point into this queue's own buffer, which is freed here before the copy.
    CleanUp();
    if (pBuf == nullptr || nSize == 0)
        return;
    m_pbData = new unsigned char[nSize];
    memcpy(m_pbData, pBuf, nSize);
    m_nSizeMax = static_cast<int>(nSize);
    m_ulPosWrite = nSize;
}

void CParamQueue::Attach(unsigned char* pBuf, unsigned int nSize)
{
    CleanUp();
    if (pBuf == nullptr || nSize == 0) {
        // Ownership passes even when there is nothing to attach, so the caller must not free pBuf
        // in either case.
        delete[] pBuf;
        return;
    }
    m_pbData = pBuf;
    m_nSizeMax = static_cast<int>(nSize);
    m_ulPosWrite = nSize;
}

void CParamQueue::Detach(unsigned char*& pBuf, unsigned int& nSize)
{
    nSize = SizeGet();
    // delete[] needs the start of an allocation, so the buffer itself can be handed over only
    // while nothing has been read from it. Otherwise the unread bytes move to a new array. A queue
    // without a buffer yields null and size 0.
    if (m_ulPosRead == 0) {
        pBuf = m_pbData;
    } else {
        pBuf = new unsigned char[nSize];
        memcpy(pBuf, m_pbData + m_ulPosRead, nSize);
        delete[] m_pbData;
    }
    m_pbData = nullptr;
    m_nSizeMax = 0;
    m_ulPosRead = m_ulPosWrite = 0;
}

bool CParamQueue::PushBack(const CParamQueue& other)
{
    if (&other == this) {
        // Growing could free the very bytes being appended, so a push onto itself works from a
        // copy.
        const CParamQueue copy(other);
        return PushBack(copy);
    }
    return PushBack(other.PtrGet(), other.SizeGet());
}

bool CParamQueue::PushBack(const void* p, unsigned int n)
{
    if (n == 0)
        return true;
    if (p == nullptr || n > 0x7FFFFFFF)
        return false;
    unsigned char* pDst = ReserveSpace(n);
    if (pDst == nullptr)
        return false;
    memcpy(pDst, p, n);
    return true;
}

bool CParamQueue::PushBack(int i) { return PushBack(&i, sizeof(i)); }

bool CParamQueue::PushBack(unsigned int u) { return PushBack(&u, sizeof(u)); }

bool CParamQueue::PushBack(const char* psz)
{
    if (psz == nullptr)
        psz = "";
    const size_t nLen = strlen(psz) + 1;
    // The limit leaves room for the length word, so the sum passed to ExpandMem still fits an int.
    if (nLen > 0x7FFFFFF0)
        return false;
    const unsigned int L = static_cast<unsigned int>(nLen);
    // Room for both parts is made at once, so a memory failure cannot leave a length word without
    // its text. For "abc" L is 4 and 8 bytes are needed.
    if (!ExpandMem(static_cast<int>(L + sizeof(L))))
        return false;
    return PushBack(L) && PushBack(psz, L);
}

unsigned char* CParamQueue::ReserveSpace(unsigned int nSize)
{
    if (nSize > 0x7FFFFFFF || !ExpandMem(static_cast<int>(nSize)))
        return nullptr;
    // Reached with nSize 0 on a queue that has no buffer yet: ExpandMem succeeds, but there is no
    // address to give. Callers that allow size 0 must not take this null as a failure.
    if (m_pbData == nullptr)
        return nullptr;
    unsigned char* p = m_pbData + m_ulPosWrite;
    // The reserved bytes count as content at once, so the caller must fill them or reset the
    // queue.
    m_ulPosWrite += nSize;
    return p;
}

void CParamQueue::Consumed(unsigned int n)
{
    // Callers check n against SizeGet first. When the last byte is taken both positions return to
    // 0, which makes the whole buffer usable again without growing.
    m_ulPosRead += n;
    if (m_ulPosRead == m_ulPosWrite)
        m_ulPosRead = m_ulPosWrite = 0;
}

bool CParamQueue::PopFront(void* p, unsigned int n)
{
    if (n == 0)
        return true;
    if (SizeGet() < n)
        return false;
    // A null destination skips the n bytes.
    if (p != nullptr)
        memcpy(p, m_pbData + m_ulPosRead, n);
    Consumed(n);
    return true;
}

bool CParamQueue::PopFront(unsigned int& u) { return PopFront(static_cast<void*>(&u), sizeof(u)); }

bool CParamQueue::PopFront(int& i) { return PopFront(static_cast<void*>(&i), sizeof(i)); }

bool CParamQueue::PopFront(E_BFLASH_MSG& e)
{
    int32_t i = 0;
    if (!PopFront(static_cast<void*>(&i), sizeof(i)))
        return false;
    e = static_cast<E_BFLASH_MSG>(i);
    return true;
}

bool CParamQueue::PopFront(CString& cs)
{
    unsigned int L = 0;
    if (!PopFront(L))
        return false;
    if (SizeGet() < L)
        return false;
    const char* p = reinterpret_cast<const char*>(m_pbData + m_ulPosRead);
    cs = CString();
    if (L != 0) {
        // The text ends at its first zero; an item without one ends at its length.
        const void* pZero = memchr(p, 0, L);
        const int nLen = pZero != nullptr ? static_cast<int>(static_cast<const char*>(pZero) - p) : static_cast<int>(L);
        if (nLen > 0) {
            char* pDst = cs.GetBuffer(nLen);
            memcpy(pDst, p, static_cast<size_t>(nLen));
            cs.ReleaseBuffer(nLen);
        }
    }
    Consumed(L);
    return true;
}

bool CParamQueue::PopFront(char* pszBuf, unsigned int nBufSize)
{
    unsigned int L = 0;
    if (pszBuf == nullptr || SizeGet() < sizeof(L))
        return false;
    // The length is copied without being consumed, so a refusal leaves the item whole and the
    // caller can retry with a larger buffer.
    memcpy(&L, m_pbData + m_ulPosRead, sizeof(L));
    if (L > nBufSize || SizeGet() - sizeof(L) < L)
        return false;
    Consumed(sizeof(L));
    const char* p = reinterpret_cast<const char*>(m_pbData + m_ulPosRead);
    if (L != 0) {
        // L is at most nBufSize here. If 4 bytes arrive without a zero, a buffer of 4 loses its
        // last character to the terminator, while one of 10 gets it at index 4.
        memcpy(pszBuf, p, L);
        // An item without its zero is cut to fit its terminator.
        if (memchr(pszBuf, 0, L) == nullptr)
            pszBuf[L < nBufSize ? L : L - 1] = 0;
        Consumed(L);
    } else if (nBufSize > 0) {
        pszBuf[0] = 0;
    }
    return true;
}
