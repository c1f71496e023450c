// Small value and container types of the module object and its operations.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "CString.h"

// Ordered byte-wise by key; a key keeps the first value it was added with.
class CStrMap : public std::map<CString, CString> {
public:
    void Add(const char* pszKey, const char* pszValue);
    // True and the value when the key is present; else false and csValue unchanged.
    bool Find(const char* pszKey, CString& csValue) const;
};

class CStringSet : public std::set<CString> {
public:
    CStringSet() {}
    CStringSet(const CStringSet& other) = default;
    CStringSet& operator=(const CStringSet& other) = default;

    void Insert(const std::set<CString>& other);
    // Every element of from except item into to.
    static void CopySetWithoutItemTo(const std::set<CString>& from, std::set<CString>& to, const CString& item);
    void CopySetWithoutItemTo(std::set<CString>& to, const CString& item) const;
    // The elements in set order, separated by ", "; empty for an empty set.
    static const char* ToString(const std::set<CString>& set, CString& csText);
    const char* ToString(CString& csText) const;
};

// An owned byte block (new[]).
class CMemBlk {
public:
    CMemBlk() : m_pData(nullptr), m_ulSize(0) {}
    ~CMemBlk();
    CMemBlk(const CMemBlk&) = delete;
    CMemBlk& operator=(const CMemBlk&) = delete;

    // Frees the block held and takes over pData; null data or size 0 leaves no block.
    void Attach(unsigned char* pData, unsigned int ulSize);
    void Free() { Attach(nullptr, 0); }
    unsigned char* PtrGet() const { return m_pData; }
    unsigned int SizeGet() const { return m_ulSize; }
    // Writes the block to a new file; false without a block or when not all was written.
    bool SaveTo(const char* pszPath) const;

private:
    unsigned char* m_pData;
    unsigned int m_ulSize;
};

// One block of a flash or configuration update still to do.
class CSecInfo {
public:
    CSecInfo() : m_ulStart(0), m_ulSize(0), m_ulNumber(0) {}
    CSecInfo(const CSecInfo& other) = default;
    CSecInfo& operator=(const CSecInfo& other) = default;
    virtual ~CSecInfo() {}

    uint32_t m_ulStart;
    uint32_t m_ulSize;
    uint32_t m_ulNumber;
};
