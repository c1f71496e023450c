/*
 * Implements a reference-counted string whose copies share one block until one of them is changed.
 * A block is a header with count, length and capacity, followed by the characters and a NUL.
 * Changing methods first make sure that they own the block, through CopyBeforeWrite or by building
 * a new one, and then keep length and NUL in step. Empty strings usually point at one static
 * block, which is neither counted, freed nor written. A negative count marks a block that must not
 * be shared: GetBuffer and LockBuffer set it, ReleaseBuffer and UnlockBuffer take it back.
 */
#include "CString.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {
// The one shared empty string: count -1, length 0, NUL behind the header.
struct EmptyStringData {
    // nul has to follow the header directly, because Init uses header.data() as the address of the
    // empty text.
    CStringData header;
    char nul;
};
EmptyStringData g_emptyData = {{-1, 0, 0}, '\0'};

// Count of a buffer handed out by GetBuffer and not yet given back by
// ReleaseBuffer: negative, so that copies take their own text meanwhile.
const int kHandedOut = -2;

// Returns n unchanged or throws std::bad_alloc; it never shortens. The upper limit leaves room for
// header and NUL, so the block size stays within INT_MAX. Callers add lengths in 64 bits so that a
// sum cannot wrap before it gets here.
int ClampLength(int64_t n)
{
    if (n < 0 || n > INT_MAX - static_cast<int64_t>(sizeof(CStringData)) - 1) throw std::bad_alloc();
    return static_cast<int>(n);
}
}

const CString& AfxGetEmptyString()
{
    // Built on the first call, so static initialisers in other source files also get a constructed
    // object.
    static const CString empty;
    return empty;
}

// Header and text are one allocation, which a single operator delete frees. The length starts out
// equal to the capacity, so a caller that fills in less must lower nDataLength and set the NUL
// itself.
CStringData* CString::NewData(int nAlloc)
{
    nAlloc = ClampLength(nAlloc);
    void* block = ::operator new(sizeof(CStringData) + static_cast<size_t>(nAlloc) + 1);
    CStringData* pData = static_cast<CStringData*>(block);
    pData->nRefs = 1;
    pData->nDataLength = nAlloc;
    pData->nAllocLength = nAlloc;
    pData->data()[nAlloc] = '\0';
    return pData;
}

bool CString::IsSharedEmpty() const
{
    return GetData() == &g_emptyData.header;
}

bool CString::Overlaps(const char* p) const
{
    // Tests against the capacity, not the length, and includes the closing NUL, so pointers to the
    // very end count as inside.
    return p && p >= m_pchData && p <= m_pchData + GetData()->nAllocLength;
}

void CString::MarkHandedOut()
{
    // A locked block keeps its -1, which ReleaseBuffer tells apart from kHandedOut.
    if (!IsSharedEmpty() && GetData()->nRefs == 1) GetData()->nRefs = kHandedOut;
}

void CString::Init()
{
    m_pchData = g_emptyData.header.data();
}

// Overwrites the pointer without releasing the old block, so the caller must have saved or
// released it. Length 0 gives the shared empty block, which the caller must not write to.
void CString::AllocBuffer(int nLen)
{
    if (nLen == 0)
        Init();
    else
        m_pchData = NewData(nLen)->data();
}

// Leaves the string empty but usable.
void CString::Release()
{
    Release(GetData());
    Init();
}

void CString::Release(CStringData* pData)
{
    // A count of 3 drops to 2 and the block stays; 1 drops to 0 and it is freed. A handed-out or
    // locked block has one owner and its count only becomes more negative, so it is freed too.
    if (pData != &g_emptyData.header && InterlockedDecrement(&pData->nRefs) <= 0) ::operator delete(pData);
}

// Counts of 1 and below need no copy, as the block then has one owner or is the static empty one.
// The result can therefore still be the static block, and callers have to check before they write.
void CString::CopyBeforeWrite()
{
    CStringData* pOld = GetData();
    if (pOld->nRefs > 1) {
        AllocBuffer(pOld->nDataLength);
        if (pOld->nDataLength) memcpy(m_pchData, pOld->data(), pOld->nDataLength + 1);
        // Released only after the copy, since another owner may let go of the block in the
        // meantime.
        Release(pOld);
    }
}

// Makes room for nLen characters without carrying the old text over when a new block is needed.
void CString::AllocBeforeWrite(int nLen)
{
    if (GetData()->nRefs > 1 || nLen > GetData()->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
}

// Expects dest to hold no block of its own, because its pointer is simply replaced. dest's length
// includes nExtraLen, but only the first nCopyLen characters are filled.
void CString::AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    int nNewLen = ClampLength(static_cast<int64_t>(nCopyLen) + nExtraLen);
    if (nNewLen == 0) {
        dest.Init();
    } else {
        dest.AllocBuffer(nNewLen);
        memcpy(dest.m_pchData, m_pchData + nCopyIndex, nCopyLen);
    }
}

void CString::AssignCopy(int nSrcLen, const char* pszSrcData)
{
    CStringData* pOld = GetData();
    // A negative count passes this test, so a locked buffer is reused in place as long as the text
    // fits.
    if (pOld->nRefs > 1 || nSrcLen > pOld->nAllocLength) {
        // The source may lie in the old buffer: copy before letting it go.
        AllocBuffer(nSrcLen);
        if (nSrcLen) memcpy(m_pchData, pszSrcData, nSrcLen);
        Release(pOld);
        return;
    }
    // The static block has capacity 0, so nSrcLen is 0 here and nothing has to be stored.
    if (IsSharedEmpty()) return;
    // memmove, because the source may be a part of this same text, as when a string is assigned
    // its own tail.
    if (nSrcLen) memmove(m_pchData, pszSrcData, nSrcLen);
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = '\0';
}

// For freshly constructed strings only: the present pointer is overwritten without a release. "ab"
// and "cde" give a block of 5 with the second part copied to offset 2.
void CString::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data)
{
    int nNewLen = ClampLength(static_cast<int64_t>(nSrc1Len) + nSrc2Len);
    if (nNewLen == 0) return;
    AllocBuffer(nNewLen);
    if (nSrc1Len) memcpy(m_pchData, pszSrc1Data, nSrc1Len);
    if (nSrc2Len) memcpy(m_pchData + nSrc1Len, pszSrc2Data, nSrc2Len);
}

void CString::ConcatInPlace(int nSrcLen, const char* pszSrcData)
{
    if (nSrcLen <= 0) return;
    CStringData* pOld = GetData();
    int nLen = pOld->nDataLength;
    int nNewLen = ClampLength(static_cast<int64_t>(nLen) + nSrcLen);
    if (pOld->nRefs > 1 || nNewLen > pOld->nAllocLength) {
        // Grow geometrically so that repeated appends stay linear overall.
        int64_t nAlloc = nNewLen;
        // Length 10 plus 5 gives 15 and a capacity of 15 + 7 = 22. A first append to an empty
        // string gets the exact size.
        if (nLen > 0) nAlloc += nNewLen / 2;
        int64_t nMax = INT_MAX - static_cast<int64_t>(sizeof(CStringData)) - 1;
        // Cuts the spare room rather than letting NewData throw for a text that would itself fit.
        if (nAlloc > nMax) nAlloc = nMax;
        CStringData* pNew = NewData(static_cast<int>(nAlloc));
        if (nLen) memcpy(pNew->data(), m_pchData, nLen);
        memcpy(pNew->data() + nLen, pszSrcData, nSrcLen);
        pNew->nDataLength = nNewLen;
        pNew->data()[nNewLen] = '\0';
        m_pchData = pNew->data();
        // The source may lie in the old block, as in s += s, so that block is released after both
        // copies.
        Release(pOld);
        return;
    }
    memmove(m_pchData + nLen, pszSrcData, nSrcLen);
    pOld->nDataLength = nNewLen;
    m_pchData[nNewLen] = '\0';
}

int CString::SafeStrlen(const char* psz)
{
    return psz ? static_cast<int>(strlen(psz)) : 0;
}

// Counts 16-bit units up to the first zero unit.
int CString::SafeStrlen(const unsigned short* pwsz)
{
    int n = 0;
    if (pwsz)
        while (pwsz[n]) ++n;
    return n;
}

CString::CString()
{
    Init();
}

CString::CString(const CString& src)
{
    CStringData* pSrc = src.GetData();
    // The shared empty block has a negative count as well, but its length 0 leaves the new string
    // as Init made it.
    if (pSrc->nRefs < 0) {
        Init();
        if (pSrc->nDataLength) {
            AllocBuffer(pSrc->nDataLength);
            memcpy(m_pchData, src.m_pchData, pSrc->nDataLength);
        }
    } else {
        m_pchData = src.m_pchData;
        InterlockedIncrement(&pSrc->nRefs);
    }
}

CString::CString(const char* psz)
{
    Init();
    int nLen = SafeStrlen(psz);
    if (nLen) {
        AllocBuffer(nLen);
        memcpy(m_pchData, psz, nLen);
    }
}

CString::CString(const unsigned char* psz) : CString(reinterpret_cast<const char*>(psz)) {}

CString::CString(const unsigned short* pwsz)
{
    Init();
    int nLen = SafeStrlen(pwsz);
    if (nLen) {
        AllocBuffer(nLen);
        // Units below 256 become the byte of the same value, others an underscore: 0x41 gives 'A',
        // 0x20AC gives '_'.
        for (int i = 0; i < nLen; ++i) m_pchData[i] = pwsz[i] < 256 ? static_cast<char>(pwsz[i]) : '_';
    }
}

// A repeat count of zero or less gives an empty string.
CString::CString(char ch, int nRepeat)
{
    Init();
    if (nRepeat > 0) {
        AllocBuffer(nRepeat);
        memset(m_pchData, ch, nRepeat);
    }
}

CString::~CString()
{
    Release(GetData());
}

CString& CString::operator=(const CString& src)
{
    // Covers self-assignment and two strings that already share a block.
    if (m_pchData == src.m_pchData) return *this;
    bool fLocked = GetData()->nRefs < 0 && !IsSharedEmpty();
    if (fLocked || src.GetData()->nRefs < 0) {
        // Copies the text into this string's own block if it fits, so a pointer obtained from
        // LockBuffer stays good. A source on the shared empty block comes here too; a sole owner
        // then keeps its capacity with length 0.
        AssignCopy(src.GetLength(), src.m_pchData);
    } else {
        Release();
        m_pchData = src.m_pchData;
        InterlockedIncrement(&GetData()->nRefs);
    }
    return *this;
}

CString& CString::operator=(const char* psz)
{
    // Null empties the string.
    AssignCopy(SafeStrlen(psz), psz ? psz : "");
    return *this;
}

CString& CString::operator=(const unsigned char* psz)
{
    return *this = reinterpret_cast<const char*>(psz);
}

CString& CString::operator=(char ch)
{
    AssignCopy(1, &ch);
    return *this;
}

int CString::Compare(const char* psz) const
{
    return strcmp(m_pchData, psz ? psz : "");
}

int CString::Compare(const CString& str) const
{
    return strcmp(m_pchData, str.m_pchData);
}

int CString::CompareNoCase(const char* psz) const
{
    return stricmp(m_pchData, psz ? psz : "");
}

int CString::Collate(const char* psz) const
{
    // Follows the collation order of the current locale, so the result can differ from Compare,
    // which goes by byte values.
    return strcoll(m_pchData, psz ? psz : "");
}

CString& CString::operator+=(const char* psz)
{
    // Null has length 0, and ConcatInPlace returns before it touches the pointer.
    ConcatInPlace(SafeStrlen(psz), psz);
    return *this;
}

CString& CString::operator+=(const CString& str)
{
    ConcatInPlace(str.GetLength(), str.m_pchData);
    return *this;
}

CString& CString::operator+=(char ch)
{
    ConcatInPlace(1, &ch);
    return *this;
}

CString operator+(const CString& a, const CString& b)
{
    CString s;
    s.ConcatCopy(a.GetLength(), a.m_pchData, b.GetLength(), b.m_pchData);
    return s;
}

CString operator+(const CString& a, const char* b)
{
    CString s;
    s.ConcatCopy(a.GetLength(), a.m_pchData, CString::SafeStrlen(b), b);
    return s;
}

CString operator+(const char* a, const CString& b)
{
    CString s;
    s.ConcatCopy(CString::SafeStrlen(a), a, b.GetLength(), b.m_pchData);
    return s;
}

CString operator+(const CString& a, char b)
{
    CString s;
    s.ConcatCopy(a.GetLength(), a.m_pchData, 1, &b);
    return s;
}

CString operator+(char a, const CString& b)
{
    CString s;
    s.ConcatCopy(1, &a, b.GetLength(), b.m_pchData);
    return s;
}

// Searches up to the first NUL, even if the stored length goes beyond it. Looking for '\0' itself
// gives the position of that NUL.
int CString::Find(char ch) const
{
    const char* p = strchr(m_pchData, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::Find(const char* psz) const
{
    return Find(psz, 0);
}

int CString::Find(const char* psz, int nStart) const
{
    if (nStart < 0) nStart = 0;
    // A start equal to the length is allowed: an empty search text is found there, any other gives
    // -1.
    if (nStart > GetLength()) return -1;
    const char* p = strstr(m_pchData + nStart, psz ? psz : "");
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::ReverseFind(char ch) const
{
    const char* p = strrchr(m_pchData, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::FindOneOf(const char* pszSet) const
{
    const char* p = strpbrk(m_pchData, pszSet ? pszSet : "");
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::StringSpanIncluding(const char* psz, const char* pszSet)
{
    return static_cast<int>(strspn(psz ? psz : "", pszSet ? pszSet : ""));
}

int CString::StringSpanExcluding(const char* psz, const char* pszSet)
{
    return static_cast<int>(strcspn(psz ? psz : "", pszSet ? pszSet : ""));
}

CString CString::SpanIncluding(const char* pszSet) const
{
    // For "123ab" and the set "0123456789" the span is 3 and the result "123".
    return Left(StringSpanIncluding(m_pchData, pszSet));
}

CString CString::SpanExcluding(const char* pszSet) const
{
    return Left(StringSpanExcluding(m_pchData, pszSet));
}

CString CString::Left(int nCount) const
{
    if (nCount < 0) nCount = 0;
    // Asking for the whole text returns a copy that can share the block instead of duplicating it.
    if (nCount >= GetLength()) return *this;
    CString dest;
    AllocCopy(dest, nCount, 0, 0);
    return dest;
}

CString CString::Right(int nCount) const
{
    if (nCount < 0) nCount = 0;
    if (nCount >= GetLength()) return *this;
    CString dest;
    // The last 2 characters of "hello" start at 5 - 2 = 3, giving "lo".
    AllocCopy(dest, nCount, GetLength() - nCount, 0);
    return dest;
}

CString CString::Mid(int nFirst) const
{
    // A start behind the end makes the count negative, which the other overload turns into 0.
    return Mid(nFirst, GetLength() - nFirst);
}

CString CString::Mid(int nFirst, int nCount) const
{
    int nLen = GetLength();
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    // Mid(3, 10) of "hello" reaches 13, so the count becomes 5 - 3 = 2 and the result "lo". The
    // sum is taken in 64 bits because a large nCount could overflow int.
    if (static_cast<int64_t>(nFirst) + nCount > nLen) nCount = nLen - nFirst;
    // Has to follow the line above: for Mid(7, 1) of "hello" that one yields 5 - 7 = -2, which is
    // reset to 0 here.
    if (nFirst > nLen) nCount = 0;
    if (nFirst == 0 && nFirst + nCount == nLen) return *this;
    CString dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

// Call repeatedly with the same iStart, beginning at 0, until it becomes -1. For "a,,b" and ","
// the first call returns "a" and sets iStart to 2, the second skips the comma there, returns "b"
// and sets 5, and the third returns an empty string and sets -1.
CString CString::Tokenize(const char* pszSet, int& iStart) const
{
    if (iStart < 0) return CString();
    int nLen = GetLength();
    if (!pszSet || !*pszSet) {
        // Without separators the rest comes back as one piece and iStart is not moved.
        if (iStart < nLen) return Mid(iStart);
    } else if (iStart < nLen) {
        int nFrom = iStart + static_cast<int>(strspn(m_pchData + iStart, pszSet));
        if (nFrom < nLen) {
            int nTok = static_cast<int>(strcspn(m_pchData + nFrom, pszSet));
            // The 1 steps over the separator that ended the token. After the last token this lies
            // beyond the length, which the next call takes as the end.
            iStart = nFrom + nTok + 1;
            return Mid(nFrom, nTok);
        }
    }
    iStart = -1;
    return CString();
}

void CString::MakeUpper()
{
    CopyBeforeWrite();
    // CopyBeforeWrite leaves an empty string on the static block, which must not be modified.
    if (!IsSharedEmpty()) strupr(m_pchData);
}

void CString::MakeLower()
{
    CopyBeforeWrite();
    if (!IsSharedEmpty()) strlwr(m_pchData);
}

void CString::MakeReverse()
{
    CopyBeforeWrite();
    if (!IsSharedEmpty()) strrev(m_pchData);
}

void CString::SetAt(int nIndex, char ch)
{
    // An index equal to the length is refused as well, so the closing NUL cannot be overwritten.
    if (nIndex < 0 || nIndex >= GetLength()) return;
    CopyBeforeWrite();
    m_pchData[nIndex] = ch;
}

int CString::Delete(int nIndex, int nCount)
{
    if (nIndex < 0) nIndex = 0;
    int nLen = GetLength();
    if (nCount > 0 && nIndex < nLen) {
        CopyBeforeWrite();
        if (nCount > nLen - nIndex) nCount = nLen - nIndex;
        // The 1 carries the NUL along: Delete(1, 3) on "hello" moves 5 - 4 + 1 = 2 bytes, "o" and
        // the NUL, giving "ho".
        memmove(m_pchData + nIndex, m_pchData + nIndex + nCount, nLen - (nIndex + nCount) + 1);
        GetData()->nDataLength = nLen - nCount;
    }
    return nLen;
}

int CString::Insert(int nIndex, char ch)
{
    int nLen = GetLength();
    if (nIndex < 0) nIndex = 0;
    if (nIndex > nLen) nIndex = nLen;
    CopyBeforeWrite();
    CStringData* pOld = GetData();
    int nNewLen = ClampLength(static_cast<int64_t>(nLen) + 1);
    // An empty string on the static block has capacity 0 and so gets a block of its own here.
    if (nNewLen > pOld->nAllocLength) {
        AllocBuffer(nNewLen);
        memcpy(m_pchData, pOld->data(), nLen + 1);
        Release(pOld);
    }
    memmove(m_pchData + nIndex + 1, m_pchData + nIndex, nLen - nIndex + 1);
    m_pchData[nIndex] = ch;
    GetData()->nDataLength = nNewLen;
    return nNewLen;
}

int CString::Insert(int nIndex, const char* psz)
{
    int nInsert = SafeStrlen(psz);
    int nLen = GetLength();
    if (nInsert == 0) return nLen;
    // Shifting the text would change an argument that lies inside it. The temporary has a separate
    // buffer, so the nested call does not come here again.
    if (Overlaps(psz)) {
        CString tmp(psz);
        return Insert(nIndex, static_cast<const char*>(tmp));
    }
    if (nIndex < 0) nIndex = 0;
    if (nIndex > nLen) nIndex = nLen;
    CopyBeforeWrite();
    CStringData* pOld = GetData();
    int nNewLen = ClampLength(static_cast<int64_t>(nLen) + nInsert);
    if (nNewLen > pOld->nAllocLength) {
        AllocBuffer(nNewLen);
        memcpy(m_pchData, pOld->data(), nLen + 1);
        Release(pOld);
    }
    // Opens the gap before filling it: for "bc" inserted into "ad" at 1, "d" and the NUL move from
    // offset 1 to 3.
    memmove(m_pchData + nIndex + nInsert, m_pchData + nIndex, nLen - nIndex + 1);
    memcpy(m_pchData + nIndex, psz, nInsert);
    GetData()->nDataLength = nNewLen;
    return nNewLen;
}

int CString::Replace(char chOld, char chNew)
{
    if (chOld == chNew) return 0;
    int nCount = 0;
    int nLen = GetLength();
    for (int i = 0; i < nLen; ++i) {
        if (m_pchData[i] != chOld) continue;
        // Copies at the first hit only, so a string without chOld goes on sharing its block. The
        // index stays valid in the new block.
        if (nCount == 0) CopyBeforeWrite();
        m_pchData[i] = chNew;
        ++nCount;
    }
    return nCount;
}

int CString::Replace(const char* pszOld, const char* pszNew)
{
    int nOld = SafeStrlen(pszOld);
    if (nOld == 0) return 0;
    // The replacement loop moves text around, so arguments from this string's own buffer are
    // copied first.
    if (Overlaps(pszOld) || Overlaps(pszNew)) {
        CString old(pszOld), repl(pszNew);
        return Replace(static_cast<const char*>(old), static_cast<const char*>(repl));
    }
    if (!pszNew) pszNew = "";
    int nNew = SafeStrlen(pszNew);

    // Every NUL inside the length starts a further segment to search.
    int nLen = GetLength();
    // The first pass only counts, so the final size is known before anything is changed. Hits do
    // not overlap, as the search goes on behind each one.
    int nCount = 0;
    for (int nPos = 0; nPos < nLen;) {
        const char* pHit = strstr(m_pchData + nPos, pszOld);
        if (pHit) {
            ++nCount;
            nPos = static_cast<int>(pHit - m_pchData) + nOld;
        } else {
            // The 1 passes the NUL; behind the last segment nPos exceeds nLen and the loop ends.
            nPos += static_cast<int>(strlen(m_pchData + nPos)) + 1;
        }
    }
    if (nCount == 0) return 0;

    // Replacing "-" by "::" in "a-b-c" gives 5 + (2 - 1) * 2 = 7.
    int nNewLen = ClampLength(static_cast<int64_t>(nLen) + static_cast<int64_t>(nNew - nOld) * nCount);
    CStringData* pOld = GetData();
    // Room for the longer of the old and the new text, also when shrinking a shared buffer.
    int nRoom = nNewLen > nLen ? nNewLen : nLen;
    if (pOld->nRefs > 1 || nRoom > pOld->nAllocLength) {
        CStringData* pNew = NewData(nRoom);
        memcpy(pNew->data(), m_pchData, nLen + 1);
        pNew->nDataLength = nLen;
        m_pchData = pNew->data();
        Release(pOld);
    }

    int nCur = nLen;
    for (int nPos = 0; nPos < nCur;) {
        char* pHit = strstr(m_pchData + nPos, pszOld);
        if (pHit) {
            int nAt = static_cast<int>(pHit - m_pchData);
            // Moves the rest, NUL included, to where the new text will end. In "a-b-c" with "::"
            // the first hit at 1 moves 5 - 2 + 1 = 4 bytes from offset 2 to 3; nCur becomes 6.
            memmove(pHit + nNew, pHit + nOld, nCur - (nAt + nOld) + 1);
            memcpy(pHit, pszNew, nNew);
            nCur += nNew - nOld;
            // Goes on behind the inserted text, so a replacement that contains pszOld is not
            // replaced again.
            nPos = nAt + nNew;
        } else {
            nPos += static_cast<int>(strlen(m_pchData + nPos)) + 1;
        }
    }
    GetData()->nDataLength = nCur;
    return nCount;
}

int CString::Remove(char ch)
{
    int nLen = GetLength();
    int nCount = 0;
    for (int i = 0; i < nLen; ++i)
        if (m_pchData[i] == ch) ++nCount;
    if (nCount == 0) return 0;
    CopyBeforeWrite();
    int nDst = 0;
    // Compacts in place; nDst never overtakes i, so no character is overwritten before it is read.
    for (int i = 0; i < nLen; ++i)
        if (m_pchData[i] != ch) m_pchData[nDst++] = m_pchData[i];
    m_pchData[nDst] = '\0';
    GetData()->nDataLength = nDst;
    return nCount;
}

namespace {
bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}
bool InSet(char c, const char* set)
{
    // strchr also finds the closing NUL of the set, so without the first test a NUL in the text
    // would count as a member.
    return c != '\0' && strchr(set, c) != nullptr;
}
}

void CString::TrimRight()
{
    int nLen = GetLength();
    int nEnd = nLen;
    while (nEnd > 0 && IsSpace(m_pchData[nEnd - 1])) --nEnd;
    if (nEnd == nLen) return;
    // Reached only if something is to be cut, so an already trimmed string keeps sharing its
    // block.
    CopyBeforeWrite();
    m_pchData[nEnd] = '\0';
    GetData()->nDataLength = nEnd;
}

void CString::TrimRight(char ch)
{
    // For '\0' the set is empty and nothing is trimmed.
    char set[2] = {ch, '\0'};
    TrimRight(set);
}

void CString::TrimRight(const char* pszSet)
{
    // A null or empty set trims nothing; it does not fall back to white space.
    if (!pszSet || !*pszSet) return;
    int nLen = GetLength();
    int nEnd = nLen;
    while (nEnd > 0 && InSet(m_pchData[nEnd - 1], pszSet)) --nEnd;
    if (nEnd == nLen) return;
    CopyBeforeWrite();
    m_pchData[nEnd] = '\0';
    GetData()->nDataLength = nEnd;
}

void CString::TrimLeft()
{
    int nLen = GetLength();
    int nSkip = 0;
    while (nSkip < nLen && IsSpace(m_pchData[nSkip])) ++nSkip;
    if (nSkip == 0) return;
    CopyBeforeWrite();
    // Moves the closing NUL with the text; a string of nothing but blanks ends up with length 0.
    memmove(m_pchData, m_pchData + nSkip, nLen - nSkip + 1);
    GetData()->nDataLength = nLen - nSkip;
}

void CString::TrimLeft(char ch)
{
    char set[2] = {ch, '\0'};
    TrimLeft(set);
}

void CString::TrimLeft(const char* pszSet)
{
    if (!pszSet || !*pszSet) return;
    int nLen = GetLength();
    int nSkip = 0;
    while (nSkip < nLen && InSet(m_pchData[nSkip], pszSet)) ++nSkip;
    if (nSkip == 0) return;
    CopyBeforeWrite();
    memmove(m_pchData, m_pchData + nSkip, nLen - nSkip + 1);
    GetData()->nDataLength = nLen - nSkip;
}

void CString::Trim()
{
    TrimLeft();
    TrimRight();
}

void CString::Trim(char ch)
{
    TrimLeft(ch);
    TrimRight(ch);
}

void CString::Trim(const char* pszSet)
{
    TrimLeft(pszSet);
    TrimRight(pszSet);
}

void CString::Empty()
{
    CStringData* pData = GetData();
    if (pData->nDataLength == 0) return;
    // A handed-out or locked block is kept and only marked empty, so that the pointer held by the
    // caller stays valid.
    if (pData->nRefs >= 0) {
        Release();
    } else {
        pData->nDataLength = 0;
        m_pchData[0] = '\0';
    }
}

// Returns a buffer for at least nMinBufLength characters, with the present text in it. Call
// ReleaseBuffer after writing. For an empty string without a buffer, a request of 0 returns the
// static block, which must not be written.
char* CString::GetBuffer(int nMinBufLength)
{
    if (nMinBufLength < 0) nMinBufLength = 0;
    CStringData* pOld = GetData();
    if (pOld->nRefs > 1 || nMinBufLength > pOld->nAllocLength) {
        int nOldLen = pOld->nDataLength;
        AllocBuffer(nMinBufLength > nOldLen ? nMinBufLength : nOldLen);
        if (!IsSharedEmpty()) {
            memcpy(m_pchData, pOld->data(), nOldLen + 1);
            // NewData has set the length to the full capacity, so the true text length is put
            // back.
            GetData()->nDataLength = nOldLen;
        }
        Release(pOld);
    }
    MarkHandedOut();
    return m_pchData;
}

// A negative length means measuring up to the first NUL, within the capacity. A larger length than
// the capacity is cut to it.
void CString::ReleaseBuffer(int nNewLength)
{
    CopyBeforeWrite();
    if (IsSharedEmpty()) return;
    CStringData* pData = GetData();
    if (nNewLength < 0) nNewLength = static_cast<int>(strnlen(m_pchData, pData->nAllocLength));
    if (nNewLength > pData->nAllocLength) nNewLength = pData->nAllocLength;
    pData->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
    // Makes the block shareable again; the -1 of LockBuffer stays until UnlockBuffer.
    if (pData->nRefs == kHandedOut) pData->nRefs = 1;
}

char* CString::GetBufferSetLength(int nNewLength)
{
    if (nNewLength < 0) nNewLength = 0;
    GetBuffer(nNewLength);
    if (!IsSharedEmpty()) {
        // The length is fixed in advance, but the buffer still counts as handed out until
        // ReleaseBuffer.
        GetData()->nDataLength = nNewLength;
        m_pchData[nNewLength] = '\0';
    }
    return m_pchData;
}

void CString::FreeExtra()
{
    CStringData* pOld = GetData();
    if (pOld->nDataLength == pOld->nAllocLength) return;
    // Gives a block of exactly the text's length, or the static one for an empty text, with length
    // and NUL already set.
    AllocBuffer(pOld->nDataLength);
    if (pOld->nDataLength) memcpy(m_pchData, pOld->data(), pOld->nDataLength);
    Release(pOld);
}

char* CString::LockBuffer()
{
    // GetBuffer separates the string from other owners first, so that the count overwritten below
    // is not a shared one.
    char* p = GetBuffer(0);
    if (!IsSharedEmpty()) GetData()->nRefs = -1;
    return p;
}

void CString::UnlockBuffer()
{
    if (!IsSharedEmpty() && GetData()->nRefs < 0) GetData()->nRefs = 1;
}

void CString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

// Tries up to three buffer sizes. "%d" starts with 2 * 2 + 50 = 54 bytes; when the output is
// longer, the next try uses the length vsnprintf reported plus the NUL.
void CString::FormatV(const char* pszFormat, va_list args)
{
    if (!pszFormat) pszFormat = "";
    // Format into a separate string: the arguments may point into this one.
    CString result;
    int64_t nSize = 2 * static_cast<int64_t>(strlen(pszFormat)) + 50;
    for (int nTry = 0; nTry < 3; ++nTry) {
        int nBuf = ClampLength(nSize);
        va_list copy;
        // vsnprintf uses up the list it gets, so each try works on a copy of args.
        va_copy(copy, args);
        char* p = result.GetBuffer(nBuf);
        int r = vsnprintf(p, static_cast<size_t>(nBuf), pszFormat, copy);
        va_end(copy);
        // Must come before the text is trimmed or assigned: it sets the real length and lets the
        // final assignment share the block.
        result.ReleaseBuffer(-1);
        // r == nBuf is a failure too, because the NUL takes one of the nBuf bytes.
        if (r >= 0 && r < nBuf) {
            result.FreeExtra();
            break;
        }
        nSize = r < 0 ? nSize * 2 : static_cast<int64_t>(r) + 1;
    }
    *this = result;
}
