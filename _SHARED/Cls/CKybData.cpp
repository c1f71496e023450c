/*
 * Calls functions of a library loaded at run time and searches the firmware data area that library
 * hands out. The call wrappers run Prepare, look the entry point up by name and call through the
 * typed pointer; a failed load or lookup ends in a null or FALSE result, or in no call at all.
 * EFSegPrepare fetches the area once and keeps its pointer and size, which the token searches and
 * the SMBIOS parser share. FindToken is the base of the block readers, which copy their finds into
 * buffers for the caller. The parser has to let go of the area before the library is unloaded.
 */
#include "CKybData.h"

#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "KybEntryPoints.h"

namespace {

// The copy through memcpy allows an address of any alignment, which a byte-by-byte scan needs. The
// result has the byte order of the host: on a little-endian machine the bytes 43 43 58 0A read as
// 0x0A584343, the value of KYB_PCLOCK_SIGNATURE.
uint32_t U32At(const uint8_t* p)
{
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ul;
}

uint16_t U16At(const uint8_t* p)
{
    uint16_t us;
    memcpy(&us, p, sizeof(us));
    return us;
}

// Stands in for null strings in the traces, because %s with a null pointer is undefined.
const char* Str(const char* psz) { return psz != nullptr ? psz : "<null>"; }

}  // namespace

CKybData::CKybData() : m_pucEFSegData(nullptr), m_ulEFSegSz(0), m_fDmiPrepared(false)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "this=%p, sizeof(*this)=%llu",
                 static_cast<void*>(this), static_cast<unsigned long long>(sizeof(*this)));
}

CKybData::CKybData(PCSTR szPath) : m_pucEFSegData(nullptr), m_ulEFSegSz(0), m_fDmiPrepared(false)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "szPath=%s, this=%p", Str(szPath),
                 static_cast<void*>(this));
    BinaryPathSet(szPath);
}

// The order matters: the parser still points into the library's area, so it is detached before
// Release unloads the library. The Release in the base destructor then finds no module and does
// nothing.
CKybData::~CKybData()
{
    DmiDetach();
    Release();
}

// Does nothing unless an Attach succeeded before, and clears the flag so that a second call
// returns at once. Detach needs places for the pointer and the size; both are dropped here,
// because the area is not this object's to free.
void CKybData::DmiDetach()
{
    if (!m_fDmiPrepared)
        return;
    uint8_t* p = nullptr;
    uint32_t ul = 0;
    CCSmBios::Detach(&p, &ul);
    CCSmBios::cleanup();
    m_fDmiPrepared = false;
}

// Returns the pointer the library gives, or null when the library cannot be prepared or lacks the
// entry point. In those two cases *pnVersion is not written, so a caller should set it beforehand.
void* CKybData::LinkData(uint32_t ulId, uint32_t ulIndex, int* pnVersion)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "id=%u, index=%u", ulId, ulIndex);
    void* pRet = nullptr;
    if (Prepare()) {
        // The address is looked up on every call and not kept, so it cannot outlast a library that
        // BinaryPathSet or Release has unloaded.
        auto pfn = reinterpret_cast<PFN_KYB_LINKDATA>(ProcAddressGet(KYB_EP_LINKDATA));
        if (pfn == nullptr)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "entry point '%s' was not found",
                         KYB_EP_LINKDATA);
        else
            pRet = pfn(static_cast<int>(ulId), pnVersion);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%p", pRet);
    return pRet;
}

// FALSE can mean that nothing was called; both buffers then hold what they held before.
BOOL CKybData::VersionsGet(char* szLibVer, char* szDevVer)
{
    if (!Prepare())
        return FALSE;
    auto pfn = reinterpret_cast<PFN_KYB_VERSIONSGET>(ProcAddressGet(KYB_EP_VERSIONSGET));
    if (pfn == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "entry point '%s' was not found",
                     KYB_EP_VERSIONSGET);
        return FALSE;
    }
    return pfn(szLibVer, szDevVer);
}

// Hands out the library's own pointer without copying or checking the size. *pulSize is written
// only after the entry point was called, which is why EFSegPrepare starts its size at 0.
uint8_t* CKybData::GetEFSegmentPtr(uint32_t* pulSize)
{
    if (!Prepare())
        return nullptr;
    auto pfn = reinterpret_cast<PFN_KYB_GETEFSEGMENTPTR>(ProcAddressGet(KYB_EP_GETEFSEGMENTPTR));
    if (pfn == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "entry point '%s' was not found",
                     KYB_EP_GETEFSEGMENTPTR);
        return nullptr;
    }
    ULONG ulSize = 0;
    uint8_t* p = pfn(&ulSize);
    if (pulSize != nullptr)
        *pulSize = ulSize;
    return p;
}

// Fetches the area on the first successful call; later calls return at once. Pointer and size are
// set together and only after the size check, so a non-null m_pucEFSegData implies at least
// 0x20000 bytes, the length of E0000-FFFFF.
bool CKybData::EFSegPrepare()
{
    if (m_pucEFSegData != nullptr)
        return true;
    uint32_t ulSize = 0;
    uint8_t* p = GetEFSegmentPtr(&ulSize);
    if (p == nullptr || ulSize < KYB_EFSEG_MIN_SIZE) {
        // The trace shows the refused local values. The members stay null and 0, so the next call
        // asks the library again.
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Could not get EF-segment",
                     "m_pucEFSegData=%p, m_ulEFSegSz=%lu", static_cast<void*>(p), static_cast<unsigned long>(ulSize));
        return false;
    }
    m_pucEFSegData = p;
    m_ulEFSegSz = ulSize;
    return true;
}

// Attaches the parser to the area once; the flag makes later calls cheap. The three FindType calls
// go through here, so none of them needs a preparation by the caller.
bool CKybData::DmiPrepare()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_fDmiPrepared=%s", MscBoolStr(m_fDmiPrepared));
    if (!m_fDmiPrepared && EFSegPrepare()) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "calling Attach()", " ");
        m_fDmiPrepared = CCSmBios::Attach(m_pucEFSegData, m_ulEFSegSz);
        // After a failed Attach the parser is emptied again, so that it keeps no pointer into the
        // area and the next call can start afresh. DmiDetach would not do this, as it returns
        // while the flag is false.
        if (!m_fDmiPrepared) {
            uint8_t* p = nullptr;
            uint32_t ul = 0;
            CCSmBios::Detach(&p, &ul);
            CCSmBios::cleanup();
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(m_fDmiPrepared));
    return m_fDmiPrepared;
}

// TRUE says that the parser was ready, not that an item of the type was found; the caller has to
// look at vItems for that.
BOOL CKybData::FindType(uint8_t ucType, std::vector<CCSmBiosItem>& vItems)
{
    if (!DmiPrepare())
        return FALSE;
    CCSmBios::FindType(ucType, vItems);
    return TRUE;
}

// Starts a search that FindTypeNext continues. As above, TRUE says nothing about whether the type
// exists.
BOOL CKybData::FindTypeStart(uint8_t ucType)
{
    if (!DmiPrepare())
        return FALSE;
    CCSmBios::FindTypeStart(ucType);
    return TRUE;
}

// Takes just the item, so the type must have been chosen by an earlier FindTypeStart. FALSE covers
// both a parser that is not ready and the lack of a further item.
BOOL CKybData::FindTypeNext(CCSmBiosItem& item)
{
    if (!DmiPrepare())
        return FALSE;
    return CCSmBios::FindTypeNext(item) ? TRUE : FALSE;
}

// Returns a pointer into the area itself, not a copy, to the first match at or after pucStart; a
// null pucStart means the first byte. *pulMaxSize gets the number of bytes from the match to the
// end of the area and is not written when nothing is found. The token is a C string whose
// terminator is not compared.
const uint8_t* CKybData::FindToken(const uint8_t* pucToken, const uint8_t* pucStart, uint32_t* pulMaxSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "pucToken='%s', start=%p, pulMaxSize=%p",
                 Str(reinterpret_cast<const char*>(pucToken)), static_cast<const void*>(pucStart),
                 static_cast<void*>(pulMaxSize));
    // A null or empty token counts as length 0 and ends the search below. The test against the
    // area size has to precede the subtraction for nTop, which would wrap for a longer token.
    const size_t nToken = pucToken != nullptr ? strlen(reinterpret_cast<const char*>(pucToken)) : 0;
    if (nToken == 0 || !EFSegPrepare() || nToken > m_ulEFSegSz)
        return nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "All prepared. Now search for the token.", " ");
    // The last offset at which the whole token still fits: with 131072 bytes and the 6 characters
    // of "BCPNV " it is 131066, and the loop includes it.
    const size_t nTop = m_ulEFSegSz - nToken;
    size_t i = 0;
    if (pucStart != nullptr) {
        const uint8_t* pTop = m_pucEFSegData + nTop;
        // A start pointer must lie strictly between the first byte and the last possible match;
        // both bounds are refused. To search from the first byte, pass null.
        if (pucStart <= m_pucEFSegData || pucStart >= pTop) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "Start pointer exceeds limit, token not found", "start=%p, bottom=%p, top=%p",
                         static_cast<const void*>(pucStart), static_cast<void*>(m_pucEFSegData),
                         static_cast<const void*>(pTop));
            return nullptr;
        }
        i = static_cast<size_t>(pucStart - m_pucEFSegData);
    }
    const uint8_t* pRet = nullptr;
    for (; i <= nTop; ++i) {
        if (memcmp(m_pucEFSegData + i, pucToken, nToken) == 0) {
            pRet = m_pucEFSegData + i;
            if (pulMaxSize != nullptr)
                *pulMaxSize = static_cast<uint32_t>(m_ulEFSegSz - i);
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Token found!!!", "MaxSize=%d",
                         pulMaxSize != nullptr ? static_cast<int>(*pulMaxSize) : -1);
            break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "returning: %p", static_cast<const void*>(pRet));
    return pRet;
}

// Copies nLen bytes beginning with the token itself. With valid parameters the outputs are first
// set to null and 0, so a caller can use array delete on the pointer after a failure too. A length
// of 0 counts as a failure.
bool CKybData::GetByTokenAndLength(const char* pszToken, size_t nLen, uint8_t** ppData, size_t* pnLen)
{
    if (pszToken == nullptr || ppData == nullptr || pnLen == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "probably wrong parameter detected!!!", "ret=%s",
                     "false");
        return false;
    }
    *ppData = nullptr;
    *pnLen = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "From Token: '%s'", pszToken);
    bool fRet = false;
    uint32_t ulMax = 0;
    const uint8_t* p = FindToken(reinterpret_cast<const uint8_t*>(pszToken), nullptr, &ulMax);
    // The copy stays inside the area: a length past its end gives nothing.
    if (p != nullptr && nLen != 0 && nLen <= ulMax) {
        // The nothrow form turns lack of memory into a false result instead of an exception.
        uint8_t* pucCopy = new (std::nothrow) uint8_t[nLen];
        if (pucCopy != nullptr) {
            memcpy(pucCopy, p, nLen);
            *ppData = pucCopy;
            *pnLen = nLen;
            fRet = true;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "retrieved Buffer, From Token: '%s', Length '%d', start adress: 0x%.8x, length: %d, returning: %s",
                 pszToken, static_cast<int>(nLen), static_cast<unsigned>(reinterpret_cast<uintptr_t>(*ppData)),
                 static_cast<int>(*pnLen), MscBoolStr(fRet));
    return fRet;
}

// Copies from the first byte of the start token up to, but not including, the end token. With
// "$NVT" at offset 0x100 and "$TVN" at 0x180 the caller gets 0x80 bytes that begin with "$NVT".
// The outputs are cleared as in GetByTokenAndLength.
bool CKybData::GetFromToToken(const char* pszFrom, const char* pszTo, uint8_t** ppData, size_t* pnLen)
{
    if (pszFrom == nullptr || pszTo == nullptr || ppData == nullptr || pnLen == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "probably wrong parameter detected!!!", "ret=%s",
                     "false");
        return false;
    }
    *ppData = nullptr;
    *pnLen = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "From Token: '%s', To Token '%s'", pszFrom,
                 pszTo);
    const uint8_t* p = FindToken(reinterpret_cast<const uint8_t*>(pszFrom), nullptr, nullptr);
    // The end token is searched from the start token onwards, so an earlier occurrence is not
    // taken.
    const uint8_t* q = p != nullptr ? FindToken(reinterpret_cast<const uint8_t*>(pszTo), p, nullptr) : nullptr;
    bool fRet = false;
    if (p == nullptr || q == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "Missing a token. got Start: 0x%.8x, End: 0x%.8x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(q)));
    } else {
        if (q < p) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "Tokens probably twisted. Changing Start to End and vice versa", " ");
            std::swap(p, q);
        }
        const size_t n = static_cast<size_t>(q - p);
        // Happens when the end token matches at the start token's own position, for instance when
        // both are the same text.
        if (n == 0) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "calculated Buffersize is less then or equal zero.", " ");
        } else {
            uint8_t* pucCopy = new (std::nothrow) uint8_t[n];
            if (pucCopy == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "got zero memory after allocation.",
                             " ");
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "doing the memcpy_s.", " ");
                memcpy(pucCopy, p, n);
                *ppData = pucCopy;
                *pnLen = n;
                fRet = true;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "retrieved Buffer, From Token: '%s', To Token '%s', start adress: 0x%.8x, length: %d, returning: %s",
                 pszFrom, pszTo, static_cast<unsigned>(reinterpret_cast<uintptr_t>(*ppData)), static_cast<int>(*pnLen),
                 MscBoolStr(fRet));
    return fRet;
}

// Works in two passes, because the block's length is stored in the block: the first copies five
// bytes to read the length, the second copies the whole block, signature included. The outputs are
// written only by the second pass.
bool CKybData::GetSmartCardBiosData(uint8_t** ppData, size_t* pnLen)
{
    // The closing 0 makes the four signature bytes a C string, as FindToken measures its token
    // with strlen.
    const uint8_t aSig[5] = {'C', 'C', 0x58, 0x0A, 0};
    const char* pszSig = reinterpret_cast<const char*>(aSig);
    uint8_t* pucHead = nullptr;
    size_t nHead = 0;
    bool fRet = false;
    // Five bytes are the signature at 0 to 3 and the length byte at 4. A length byte of 32 makes
    // the second pass copy 32 bytes.
    if (GetByTokenAndLength(pszSig, 5, &pucHead, &nHead) && nHead == 5) {
        const uint8_t ucSize = pucHead[KYB_PCLOCK_LENGTH_AT];
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Found Token.", "Size of Smartcard data: %d",
                     ucSize);
        delete[] pucHead;
        fRet = GetByTokenAndLength(pszSig, ucSize, ppData, pnLen);
    } else {
        delete[] pucHead;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(fRet));
    return fRet;
}

// Copies the 19-byte record and hands out its last two bytes, offsets 17 and 18, in stored order.
// The caller frees the two-byte buffer; the outputs are not touched on failure.
bool CKybData::GetPredefinedChkSum(uint8_t** ppData, size_t* pnLen)
{
    if (ppData == nullptr || pnLen == nullptr)
        return false;
    uint8_t* pucRec = nullptr;
    size_t nRec = 0;
    if (!GetByTokenAndLength(KYB_BCP_TOKEN, KYB_BCP_CHKSUM_RECORD, &pucRec, &nRec) || nRec != KYB_BCP_CHKSUM_RECORD) {
        delete[] pucRec;
        return false;
    }
    uint8_t* puc = new (std::nothrow) uint8_t[2];
    if (puc != nullptr) {
        puc[0] = pucRec[KYB_BCP_CHKSUM_AT];
        puc[1] = pucRec[KYB_BCP_CHKSUM_AT + 1];
        *ppData = puc;
        *pnLen = 2;
    }
    // The working copy of the record goes whether or not the result could be allocated.
    delete[] pucRec;
    return puc != nullptr;
}

// Copies the record into pDest if its 16-bit length word equals ulSize exactly. The token text can
// occur more than once, so a match with another length is passed over and the search goes on until
// FindToken finds no more.
bool CKybData::BcpItemGet(uint8_t* pucToken, PVOID pDest, uint32_t ulSize)
{
    if (pucToken == nullptr || pDest == nullptr || !EFSegPrepare())
        return false;
    const uint8_t* pEnd = m_pucEFSegData + m_ulEFSegSz;
    const uint8_t* pStart = nullptr;
    for (;;) {
        uint32_t ulMax = 0;
        const uint8_t* p = FindToken(pucToken, pStart, &ulMax);
        if (p == nullptr)
            return false;
        // The length word and the copy must lie inside the area.
        const uint16_t usBcpLength = p + KYB_BCP_LENGTH_AT + 2 <= pEnd ? U16At(p + KYB_BCP_LENGTH_AT) : 0;
        // ulMax counts from this match to the end of the area, so the copy cannot run past it.
        if (usBcpLength == ulSize && ulSize <= ulMax) {
            memcpy(pDest, p, ulSize);
            return true;
        }
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Size mismatch, continue searching",
                     "\npBcpHdr->usBcpLength=%d, ulSize=%d", usBcpLength, static_cast<int>(ulSize));
        // One byte further is enough to leave this match, and it lies above the first byte of the
        // area, as FindToken demands even after a match at offset 0. The start grows with each
        // pass, so the loop ends.
        pStart = p + 1;
    }
}

// Scans byte by byte from p for a header whose bytes add up to 0. The first one that passes
// decides the result, even if that is false. The area must have been fetched before, since this
// method does not call EFSegPrepare; PcLockInstalledCheck does both.
bool CKybData::PcLockHeaderFind(uint8_t* p)
{
    bool fRet = false;
    // Besides keeping p inside the area, the size test stops the subtraction in the loop below
    // from wrapping.
    if (p != nullptr && m_pucEFSegData != nullptr && p >= m_pucEFSegData && p < m_pucEFSegData + m_ulEFSegSz &&
        m_ulEFSegSz > 20) {
        const uint8_t* pEnd = m_pucEFSegData + m_ulEFSegSz;
        // Eight bytes must remain, because the fields read below reach up to the status byte at
        // offset 7.
        for (uint32_t n = 0; n < m_ulEFSegSz - 20 && p + 8 <= pEnd; ++n, ++p) {
            if (U32At(p) != KYB_PCLOCK_SIGNATURE)
                continue;
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "CCR_MAGIC_DWORD found", " ");
            const uint8_t ucLength = p[KYB_PCLOCK_LENGTH_AT];
            // The sum covers only bytes inside the area.
            if (p + ucLength > pEnd)
                continue;
            // The sum is kept modulo 256. The signature gives 0xE8 and a length byte of 8 makes it
            // 0xF0, so the bytes at offsets 5 to 7 must add 0x10 to reach 0x100, which is 0 in
            // eight bits.
            uint8_t ucSum = 0;
            for (uint8_t i = 0; i < ucLength; ++i)
                ucSum = static_cast<uint8_t>(ucSum + p[i]);
            // Signature bytes with a wrong sum are taken for a chance match, and the scan goes on
            // behind them.
            if (ucSum != 0)
                continue;
            const uint8_t ucVersion = p[KYB_PCLOCK_VERSION_AT];
            const uint8_t ucStatus = p[KYB_PCLOCK_STATUS_AT];
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Chipcard BIOS header found",
                         "ucVersion=%d, ucPcLockStatus=0x%2.2x", ucVersion, ucStatus);
            // Up to version 3 the status byte is ignored. From version 4 on bit 0 must be clear:
            // status 0x02 gives true, 0x01 gives false.
            fRet = ucVersion <= 3 || (ucStatus & 1) == 0;
            break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(fRet));
    return fRet;
}

// Scans from the start of the area, but gives false if EFSegPrepare has not succeeded yet.
bool CKybData::PcLockHeaderFind()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "m_pucEFSegData=%p",
                 static_cast<void*>(m_pucEFSegData));
    return m_pucEFSegData != nullptr && PcLockHeaderFind(m_pucEFSegData);
}

CKybCmos::CKybCmos()
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "this=%p", static_cast<void*>(this));
}

CKybCmos::CKybCmos(PCSTR szPath) { BinaryPathSet(szPath); }

// A library that does not load, a missing entry point and a failed read all come back as FALSE;
// the trace from Prepare tells the first case apart.
BOOL CKybCmos::CmosRead(uint8_t* pucBuffer, uint32_t ulOffset, uint32_t ulCount)
{
    auto pfn = Prepare() ? reinterpret_cast<PFN_KYB_CMOSIO>(ProcAddressGet(KYB_EP_CMOSREAD)) : nullptr;
    return pfn != nullptr ? pfn(pucBuffer, ulOffset, ulCount) : FALSE;
}

// Takes the same path as CmosRead with the same function type; only the entry point's name
// differs.
BOOL CKybCmos::CmosWrite(uint8_t* pucBuffer, uint32_t ulOffset, uint32_t ulCount)
{
    auto pfn = Prepare() ? reinterpret_cast<PFN_KYB_CMOSIO>(ProcAddressGet(KYB_EP_CMOSWRITE)) : nullptr;
    return pfn != nullptr ? pfn(pucBuffer, ulOffset, ulCount) : FALSE;
}

BOOL CKybCmos::VersionsGet(char* szLibVer, char* szDevVer)
{
    if (!Prepare())
        return FALSE;
    auto pfn = reinterpret_cast<PFN_KYB_VERSIONSGET>(ProcAddressGet(KYB_EP_VERSIONSGET));
    if (pfn == nullptr) {
        g_trc.Out(TRC_LEVEL_ERROR, "[CKybCmos::VersionsGet] entry point '%s' was not found\n", KYB_EP_VERSIONSGET);
        return FALSE;
    }
    return pfn(szLibVer, szDevVer);
}

CKybProc::CKybProc()
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "this=%p", static_cast<void*>(this));
}

CKybProc::CKybProc(PCSTR szPath) { BinaryPathSet(szPath); }

// Returns nothing, so a caller cannot tell directly whether the library was called. Setting the
// outputs beforehand makes an absent answer visible.
void CKybProc::ProcInfoGet(char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId)
{
    auto pfn = Prepare() ? reinterpret_cast<PFN_KYB_PROCINFOGET>(ProcAddressGet(KYB_EP_PROCINFOGET)) : nullptr;
    if (pfn != nullptr)
        pfn(szFamily, pulCpuId, pulPlatformId);
}

BOOL CKybProc::VersionsGet(char* szLibVer, char* szDevVer)
{
    if (!Prepare())
        return FALSE;
    auto pfn = reinterpret_cast<PFN_KYB_VERSIONSGET>(ProcAddressGet(KYB_EP_VERSIONSGET));
    if (pfn == nullptr) {
        g_trc.Out(TRC_LEVEL_ERROR, "[CKybProc::VersionsGet] entry point '%s' was not found\n", KYB_EP_VERSIONSGET);
        return FALSE;
    }
    return pfn(szLibVer, szDevVer);
}
