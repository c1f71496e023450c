/*
 * Places strings behind a structure head in a caller-owned buffer and reads them back by offset.
 * The writers share one bounds check that counts the terminating NUL, and they trace a text that
 * does not fit. A chain of texts is built by passing the previous offset and text to the next
 * call, so each position follows from the one before. Offset 0 means "no text" to both readers.
 */
#include "CMultiStoreObj.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

// Positions are summed in 64 bits: an offset near 4 GiB must not wrap into the range.
bool Fits(uint32_t ulOffset, int nLength, uint32_t ulMaxSize)
{
    // The 1 is for the NUL. In 10 bytes, a text of 5 characters at offset 4 ends exactly at 10 and
    // fits; one of 6 needs 11 and does not.
    return static_cast<uint64_t>(ulOffset) + static_cast<uint64_t>(nLength) + 1 <= ulMaxSize;
}

uint32_t CopyAssistAt(char* pStructBaseAdr, uint32_t ulMaxSize, uint32_t ulNewOffset, const CString& csNewString)
{
    const int nLength = csNewString.GetLength();
    if (pStructBaseAdr != nullptr && Fits(ulNewOffset, nLength, ulMaxSize)) {
        memcpy(pStructBaseAdr + ulNewOffset, static_cast<const char*>(csNewString), static_cast<size_t>(nLength) + 1);
        return 0;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Dynamic buffer overrun",
                 "pStructBaseAdr=%p, ulMaxSize=%lu, ulNewOffset=%lu, ulNewStrSize=%lu, csNewString='%s'",
                 static_cast<void*>(pStructBaseAdr), static_cast<unsigned long>(ulMaxSize),
                 static_cast<unsigned long>(ulNewOffset), static_cast<unsigned long>(nLength) + 1,
                 static_cast<const char*>(csNewString));
    return 1;
}

}  // namespace

uint32_t CMultiStoreBase::CopyAssist(char* pStructBaseAdr, uint32_t ulMaxSize, uint32_t& ulNewOffset,
                                     const CString& csNewString, uint32_t ulOffset)
{
    // The offset is set even if the copy then fails, so the caller can go on with the chain.
    ulNewOffset = ulOffset;
    return CopyAssistAt(pStructBaseAdr, ulMaxSize, ulNewOffset, csNewString);
}

uint32_t CMultiStoreBase::CopyAssist(char* pStructBaseAdr, uint32_t ulMaxSize, uint32_t& ulNewOffset,
                                     const CString& csNewString, uint32_t ulOldOffset, const CString& csOldString)
{
    // A text "abc" at offset 8 puts the next one at 8 + 3 + 1 = 12. The step is taken whether or
    // not the old text was written, so once one has missed, the following offsets lie beyond
    // ulMaxSize and miss as well.
    const uint64_t ullNext = static_cast<uint64_t>(ulOldOffset) + static_cast<uint64_t>(csOldString.GetLength()) + 1;
    // A chain that ran past 4 GiB can place nothing more; it stays at the end.
    ulNewOffset = ullNext > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ullNext);
    const uint32_t ulErr = CopyAssistAt(pStructBaseAdr, ulMaxSize, ulNewOffset, csNewString);
    if (ulErr == 0) {
        g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Info", "Debug output",
                     "ulOldOffset=%lu, ulNewOffset=%lu, ulNewStrSize=%lu", static_cast<unsigned long>(ulOldOffset),
                     static_cast<unsigned long>(ulNewOffset), static_cast<unsigned long>(csNewString.GetLength()) + 1);
    }
    return ulErr;
}

void CMultiStoreBase::StringFromStruct(CString& csOut, const char* pStruct, uint32_t ulOffset, uint32_t ulMaxSize)
{
    csOut.Empty();
    if (pStruct == nullptr || ulOffset == 0)
        return;
    // Without a limit the text is read up to its NUL, wherever that is, so the caller must know
    // that there is one.
    if (ulMaxSize == 0) {
        csOut = pStruct + ulOffset;
        return;
    }
    if (ulOffset >= ulMaxSize)
        return;
    const char* pszText = pStruct + ulOffset;
    // The NUL is searched within the limit first, because the assignment itself reads on until it
    // finds one.
    if (memchr(pszText, 0, ulMaxSize - ulOffset) != nullptr)
        csOut = pszText;
}

bool CMultiStoreBase::StringFromStructChecked(CString& csOut, const char* pStruct, uint32_t ulOffset,
                                              uint32_t ulMaxSize)
{
    csOut.Empty();
    // Offset 0 succeeds even with a null structure. A limit of 0 does not mean "no limit" here:
    // any other offset then fails.
    if (ulOffset == 0)
        return true;
    if (pStruct == nullptr || ulOffset >= ulMaxSize)
        return false;
    const char* pszText = pStruct + ulOffset;
    if (memchr(pszText, 0, ulMaxSize - ulOffset) == nullptr)
        return false;
    csOut = pszText;
    return true;
}

uint32_t CMultiStoreBase::VariableStringSet(void* pStruct, const CString& csText, uint32_t ulPos, uint32_t ulMaxSize)
{
    char* p = static_cast<char*>(pStruct);
    const int nLength = csText.GetLength();
    if (p != nullptr && Fits(ulPos, nLength, ulMaxSize)) {
        memcpy(p + ulPos, static_cast<const char*>(csText), static_cast<size_t>(nLength) + 1);
        return ulPos + static_cast<uint32_t>(nLength) + 1;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Copy produces buffer overrun",
                 "ulPos=%u, ulSize=%u, ulMaxSize=%u, string='%s'", ulPos, static_cast<unsigned>(nLength) + 1, ulMaxSize,
                 static_cast<const char*>(csText));
    if (ulMaxSize == 0)
        return 0;
    if (p != nullptr && ulPos < ulMaxSize - 1) {
        // With ulMaxSize 10 and ulPos 6, "abcdef" is cut to 10 - 1 - 6 = 3 characters, and the NUL
        // goes to byte 9. The text is longer than ulFit whenever this point is reached, so the
        // copy stays inside it.
        const uint32_t ulFit = ulMaxSize - 1 - ulPos;
        memcpy(p + ulPos, static_cast<const char*>(csText), ulFit);
        p[ulMaxSize - 1] = 0;
    }
    // This is the index of the last byte. A further non-empty text placed there writes nothing and
    // gets the same position back.
    return ulMaxSize - 1;
}
