/*
 * Implements string lookup, set copying and printing, and ownership of a byte block. The set
 * helpers write into containers the caller supplies, and the printed text lives in the caller's
 * string. A block passes through Attach, which also serves Free, and can then be written out by
 * SaveTo.
 */
#include "Ovk1000Types.h"

#include <cstdio>

#include "CZoltTrace.h"

void CStrMap::Add(const char* pszKey, const char* pszValue) { insert(value_type(CString(pszKey), CString(pszValue))); }

bool CStrMap::Find(const char* pszKey, CString& csValue) const
{
    const_iterator it = find(CString(pszKey));
    if (it == end()) {
        return false;
    }
    csValue = it->second;
    return true;
}

void CStringSet::Insert(const std::set<CString>& other) { insert(other.begin(), other.end()); }

void CStringSet::CopySetWithoutItemTo(const std::set<CString>& from, std::set<CString>& to, const CString& item)
{
    // Adds to what the target already holds; it is not cleared first.
    for (const CString& cs : from) {
        if (cs != item) {
            to.insert(cs);
        }
    }
}

void CStringSet::CopySetWithoutItemTo(std::set<CString>& to, const CString& item) const
{
    CopySetWithoutItemTo(*this, to, item);
}

const char* CStringSet::ToString(const std::set<CString>& set, CString& csText)
{
    csText.Empty();
    for (const CString& cs : set) {
        csText += cs;
        csText += ", ";
    }
    csText.TrimRight(", ");
    return csText;
}

const char* CStringSet::ToString(CString& csText) const { return ToString(*this, csText); }

CMemBlk::~CMemBlk() { delete[] m_pData; }

void CMemBlk::Attach(unsigned char* pData, unsigned int ulSize)
{
    // The old block goes first, so pData must not be the block already held.
    delete[] m_pData;
    m_pData = nullptr;
    m_ulSize = 0;
    if (pData == nullptr || ulSize == 0) {
        // Ownership passes even when size 0 is refused.
        delete[] pData;
        return;
    }
    m_pData = pData;
    m_ulSize = ulSize;
}

bool CMemBlk::SaveTo(const char* pszPath) const
{
    if (m_pData == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "There is no data to save");
        return false;
    }
    FILE* fp = fopen(pszPath, "wb");
    if (fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Failed to open/create file '%s'", pszPath);
        return false;
    }
    const size_t n = fwrite(m_pData, 1, m_ulSize, fp);
    // Buffered bytes may fail only on closing, so a failed fclose also counts as a failed save.
    const bool fClosed = fclose(fp) == 0;
    return n == m_ulSize && fClosed;
}
