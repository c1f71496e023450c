// Reference-counted 8-bit string with copy-on-write sharing.
#pragma once

#include <cstdarg>

#include "WinTypes.h"

// Header of one string buffer; the characters follow it in the same block.
struct CStringData {
    int nRefs;         // 1 owner, >1 shared, <0 locked or the shared empty string
    int nDataLength;   // characters in use, without the NUL
    int nAllocLength;  // characters that fit, without the NUL
    // Adding 1 to a CStringData pointer moves past the whole header, so with three 4-byte ints the
    // characters start 12 bytes into the block.
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

// The object itself holds one pointer; length, capacity and reference count sit in the header in
// front of the characters, so strings that share a buffer share those values too.
class CString {
public:
    CString();
    CString(const CString& src);
    CString(const char* psz);
    CString(const unsigned char* psz);
    CString(const unsigned short* pwsz);
    // Character first, count second. Swapped arguments still compile through implicit conversion:
    // CString(5, 'x') asks for character code 5 repeated 120 times.
    CString(char ch, int nRepeat);
    ~CString();

    CString& operator=(const CString& src);
    CString& operator=(const char* psz);
    CString& operator=(const unsigned char* psz);
    CString& operator=(char ch);

    // Reads the stored count instead of scanning for the NUL, so characters written through a raw
    // pointer do not change the result by themselves.
    int GetLength() const { return GetData()->nDataLength; }
    int GetAllocLength() const { return GetData()->nAllocLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    // Hands out the internal pointer without copying. It dangles once the buffer is freed, for
    // example when a temporary string ends with its full expression.
    operator char const*() const { return m_pchData; }
    char GetAt(int nIndex) const { return m_pchData[nIndex]; }
    // No range check, as in GetAt. The character comes back by value, so s[0] = 'x' does not
    // compile and a write has to go through another member.
    char operator[](int nIndex) const { return m_pchData[nIndex]; }

    int Compare(const char* psz) const;
    int Compare(const CString& str) const;
    int CompareNoCase(const char* psz) const;
    int Collate(const char* psz) const;

    CString& operator+=(const char* psz);
    CString& operator+=(const CString& str);
    CString& operator+=(char ch);

    int Find(char ch) const;
    int Find(const char* psz) const;
    int Find(const char* psz, int nStart) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* pszSet) const;
    static int StringSpanIncluding(const char* psz, const char* pszSet);
    static int StringSpanExcluding(const char* psz, const char* pszSet);
    CString SpanIncluding(const char* pszSet) const;
    CString SpanExcluding(const char* pszSet) const;

    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    // iStart is a non-const reference, so the caller must pass an int variable; a literal position
    // does not compile.
    CString Tokenize(const char* pszSet, int& iStart) const;

    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void SetAt(int nIndex, char ch);
    int Delete(int nIndex, int nCount = 1);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, const char* psz);
    int Replace(char chOld, char chNew);
    int Replace(const char* pszOld, const char* pszNew);
    int Remove(char ch);

    void TrimRight();
    void TrimRight(char ch);
    void TrimRight(const char* pszSet);
    // The cast selects the const char* overload. Without it the call would match this same
    // function exactly and recurse without end.
    void TrimRight(const CString& set) { TrimRight(static_cast<const char*>(set)); }
    void TrimLeft();
    void TrimLeft(char ch);
    void TrimLeft(const char* pszSet);
    void TrimLeft(const CString& set) { TrimLeft(static_cast<const char*>(set)); }
    void Trim();
    void Trim(char ch);
    void Trim(const char* pszSet);
    void Trim(const CString& set) { Trim(static_cast<const char*>(set)); }
    void Empty();

    // The buffer handed out by GetBuffer is not shared by copies until ReleaseBuffer.
    char* GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    char* GetBufferSetLength(int nNewLength);
    void FreeExtra();
    char* LockBuffer();
    void UnlockBuffer();

    // The implicit this counts as argument 1, which makes pszFormat 2 and the first variadic value
    // 3. The conversion operator is not applied to variadic arguments, so a CString meant for %s
    // needs a cast to const char*.
    void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    // The 0 tells the compiler to check only the format string, because the values inside a
    // va_list are not visible to it.
    void FormatV(const char* pszFormat, va_list args) __attribute__((format(printf, 2, 0)));

    static int SafeStrlen(const char* psz);
    static int SafeStrlen(const unsigned short* pwsz);

protected:
    // Must point directly behind a CStringData header and never be null, even for an empty string,
    // since the inline getters read that header unconditionally.
    char* m_pchData;

    // Reverses CStringData::data(): characters at 0x100C give a header at 0x1000.
    CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }
    void Init();
    void AllocBuffer(int nLen);
    void Release();
    static void Release(CStringData* pData);
    void CopyBeforeWrite();
    void AllocBeforeWrite(int nLen);
    void AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;
    void AssignCopy(int nSrcLen, const char* pszSrcData);
    void ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data);
    void ConcatInPlace(int nSrcLen, const char* pszSrcData);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

private:
    static CStringData* NewData(int nAlloc);
    bool IsSharedEmpty() const;
    bool Overlaps(const char* p) const;
    void MarkHandedOut();
};

const CString& AfxGetEmptyString();

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
// Without these, "str + 'c'" would silently become pointer arithmetic.
CString operator+(const CString& a, char b);
// A char operand would otherwise promote to int: 'A' is 65 and would move the converted pointer 65
// characters on.
CString operator+(char a, const CString& b);

inline bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
// The exact const char* match also prevents an ambiguity between converting the literal to CString
// and converting the string to a pointer for a built-in address comparison.
inline bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
inline bool operator!=(const char* a, const CString& b) { return b.Compare(a) != 0; }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, const char* b) { return a.Compare(b) < 0; }
// Compare needs the CString as its object, so the operands swap and the sign test flips: for "abc"
// < b with b holding "abd", b.Compare("abc") is positive and the result is true.
inline bool operator<(const char* a, const CString& b) { return b.Compare(a) > 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, const char* b) { return a.Compare(b) > 0; }
inline bool operator>(const char* a, const CString& b) { return b.Compare(a) < 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator<=(const CString& a, const char* b) { return a.Compare(b) <= 0; }
inline bool operator<=(const char* a, const CString& b) { return b.Compare(a) >= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
inline bool operator>=(const CString& a, const char* b) { return a.Compare(b) >= 0; }
// Swapped as well, but equality must survive the flip: equal texts compare as 0, which <= 0
// accepts.
inline bool operator>=(const char* a, const CString& b) { return b.Compare(a) <= 0; }
