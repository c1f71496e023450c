// Bounded reading and writing of one OVK_ structure for the info classes.
// Fields are addressed by offsetof of their structure; nothing outside the
// range given is read or written.
#pragma once

#include <cstdint>
#include <cstring>

#include "CMultiStoreObj.h"
#include "COvkInfo.h"
#include "CZoltTrace.h"

namespace ovkio {

inline CString Cut(const CString& cs, int nLimit) { return cs.GetLength() > nLimit ? cs.Left(nLimit) : cs; }

inline uint32_t TextSize(const CString& cs) { return static_cast<uint32_t>(cs.GetLength()) + 1; }

// The key/value block of the items and its closing NUL.
inline uint32_t ItemsSize(const COvkItemMap& map)
{
    uint32_t ul = 1;
    for (const auto& item : map)
        ul += TextSize(item.first) + TextSize(item.second);
    return ul;
}

class CReader {
public:
    CReader(const void* pStruct, uint32_t ulMaxSize, const char* pszSignature)
        : m_p(static_cast<const char*>(pStruct)), m_ulMaxSize(ulMaxSize), m_pszSignature(pszSignature)
    {
    }

    // A field that does not lie inside the range reads as 0.
    uint32_t U32(size_t ulOfs) const
    {
        uint32_t ul = 0;
        if (ulOfs + sizeof(ul) <= m_ulMaxSize)
            memcpy(&ul, m_p + ulOfs, sizeof(ul));
        return ul;
    }
    int32_t I32(size_t ulOfs) const { return static_cast<int32_t>(U32(ulOfs)); }
    bool Flag(size_t ulOfs) const { return U32(ulOfs) != 0; }

    // False, traced, when the range is shorter than the head the version needs.
    bool Head(uint32_t ulHeadSize) const
    {
        if (m_ulMaxSize >= ulHeadSize)
            return true;
        g_trc.OutTV2(TRC_LEVEL_ERROR, m_pszSignature, "Error", "structure shorter than its head",
                     "ulMaxSize=%lu, head=%lu", static_cast<unsigned long>(m_ulMaxSize),
                     static_cast<unsigned long>(ulHeadSize));
        return false;
    }

    // The text of the offset field at ulOfsField: offset 0 is empty; false,
    // traced, when the offset or the text's NUL lies outside the range.
    bool Text(CString& csOut, size_t ulOfsField, const char* pszName) const
    {
        const uint32_t ulOfs = U32(ulOfsField);
        if (CMultiStoreBase::StringFromStructChecked(csOut, m_p, ulOfs, m_ulMaxSize))
            return true;
        g_trc.OutTV2(TRC_LEVEL_ERROR, m_pszSignature, "Error", "text outside the structure",
                     "%s: offset=%lu, ulMaxSize=%lu", pszName, static_cast<unsigned long>(ulOfs),
                     static_cast<unsigned long>(m_ulMaxSize));
        return false;
    }

    // The text of the offset field, empty when it does not lie inside the range.
    void TextOrEmpty(CString& csOut, size_t ulOfsField) const
    {
        CMultiStoreBase::StringFromStruct(csOut, m_p, U32(ulOfsField), m_ulMaxSize);
    }

    // ulItems key/value pairs from ulOfsItems into the emptied map; false, traced,
    // when the block does not lie inside the range.
    bool Items(COvkItemMap& map, uint32_t ulItems, uint32_t ulOfsItems) const
    {
        map.clear();
        if (ulItems == 0)
            return true;
        // Each item takes at least two bytes: a huge count fails before any walk.
        if (ulOfsItems == 0 || ulOfsItems >= m_ulMaxSize || ulItems > (m_ulMaxSize - ulOfsItems) / 2) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, m_pszSignature, "Error", "items outside the structure",
                         "ulItems=%lu, ulOfsItems=%lu, ulMaxSize=%lu", static_cast<unsigned long>(ulItems),
                         static_cast<unsigned long>(ulOfsItems), static_cast<unsigned long>(m_ulMaxSize));
            return false;
        }
        uint32_t ulPos = ulOfsItems;
        for (uint32_t i = 0; i < ulItems; ++i) {
            CString csKey, csValue;
            if (!CMultiStoreBase::StringFromStructChecked(csKey, m_p, ulPos, m_ulMaxSize) ||
                (ulPos += TextSize(csKey),
                 !CMultiStoreBase::StringFromStructChecked(csValue, m_p, ulPos, m_ulMaxSize))) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, m_pszSignature, "Error", "item outside the structure",
                             "item=%lu, offset=%lu, ulMaxSize=%lu", static_cast<unsigned long>(i),
                             static_cast<unsigned long>(ulPos), static_cast<unsigned long>(m_ulMaxSize));
                map.clear();
                return false;
            }
            ulPos += TextSize(csValue);
            map.insert(COvkItemMap::value_type(csKey, csValue));
        }
        return true;
    }

private:
    const char* m_p;
    uint32_t m_ulMaxSize;
    const char* m_pszSignature;
};

// Zero-fills the written length and places the texts one behind the other.
class CWriter {
public:
    CWriter(void* pStruct, uint32_t ulLength, uint32_t ulHeadSize)
        : m_p(static_cast<char*>(pStruct)), m_ulLength(ulLength), m_ulNext(ulHeadSize), m_fChain(false), m_nErr(0)
    {
        if (m_p != nullptr && m_ulLength != 0)
            memset(m_p, 0, m_ulLength);
    }

    bool Valid(uint32_t ulHeadSize) const { return m_p != nullptr && m_ulLength >= ulHeadSize; }

    void U32(size_t ulOfs, uint32_t ul)
    {
        if (ulOfs + sizeof(ul) <= m_ulLength)
            memcpy(m_p + ulOfs, &ul, sizeof(ul));
    }
    void I32(size_t ulOfs, int32_t i) { U32(ulOfs, static_cast<uint32_t>(i)); }
    void Flag(size_t ulOfs, bool f) { U32(ulOfs, f ? 1u : 0u); }

    // Places the text at the next position and stores its offset, 0 when it
    // did not fit; the positions behind it count it as placed.
    void Text(size_t ulOfsField, const CString& cs)
    {
        uint32_t ulOfs = 0;
        const uint32_t ulErr = m_fChain ? CMultiStoreBase::CopyAssist(m_p, m_ulLength, ulOfs, cs, m_ulPrevOfs, m_csPrev)
                                        : CMultiStoreBase::CopyAssist(m_p, m_ulLength, ulOfs, cs, NextPos());
        m_fChain = true;
        m_ulPrevOfs = ulOfs;
        m_csPrev = cs;
        m_ulNext = static_cast<uint64_t>(ulOfs) + TextSize(cs);
        U32(ulOfsField, ulErr == 0 ? ulOfs : 0);
        m_nErr += static_cast<int>(ulErr);
    }

    // The item block at the next position: ulItems, ulOfsItems, the pairs and
    // the closing NUL, each copy bounded by the written length.
    void Items(size_t ulOfsItemsField, size_t ulItemsField, const COvkItemMap& map, const char* pszSignature)
    {
        U32(ulItemsField, static_cast<uint32_t>(map.size()));
        uint64_t ullPos = m_ulNext;
        if (ullPos < m_ulLength)
            U32(ulOfsItemsField, static_cast<uint32_t>(ullPos));
        for (const auto& item : map) {
            for (const CString* pcs : {&item.first, &item.second}) {
                const uint32_t ulSize = TextSize(*pcs);
                if (ullPos + ulSize <= m_ulLength)
                    memcpy_s(m_p + ullPos, ulSize, static_cast<const char*>(*pcs), ulSize);
                else
                    ++m_nErr;
                ullPos += ulSize;
            }
        }
        if (ullPos < m_ulLength) {
            m_p[ullPos] = 0;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", "Date overrun",
                         "ulMaxSize=%lu, ulOfs=%lu, m_mapItem.size=%lu", static_cast<unsigned long>(m_ulLength),
                         static_cast<unsigned long>(ullPos), static_cast<unsigned long>(map.size()));
        }
        // The texts behind the block start a chain of their own.
        m_ulNext = ullPos + 1;
        m_fChain = false;
        if (m_ulNext > UINT32_MAX)
            m_ulNext = UINT32_MAX;
    }

    int Errors() const { return m_nErr; }
    uint32_t NextPos() const { return m_ulNext > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_ulNext); }

private:
    char* m_p;
    uint32_t m_ulLength;
    uint64_t m_ulNext;
    bool m_fChain;
    uint32_t m_ulPrevOfs = 0;
    CString m_csPrev;
    int m_nErr;
};

// The common ToStruct: size check against ulNeeded, then CopyData.
template <class TInfo, class T>
bool ToStructSized(TInfo& info, T* pStruct, uint32_t* pulMaxSize, uint32_t ulNeeded, const char* pszStructMissing,
                   const char* pszNoMemory, const char* pszSignature)
{
    if (pulMaxSize == nullptr || pStruct == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", "", "%s",
                     pulMaxSize == nullptr ? "pulMaxSize parameter missing" : pszStructMissing);
        return false;
    }
    if (*pulMaxSize < ulNeeded) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", "", "%s: *pulMaxSize=%lu, needed=%lu", pszNoMemory,
                     static_cast<unsigned long>(*pulMaxSize), static_cast<unsigned long>(ulNeeded));
        *pulMaxSize = ulNeeded;
        return false;
    }
    info.CopyData(pStruct, ulNeeded);
    return true;
}

}  // namespace ovkio
