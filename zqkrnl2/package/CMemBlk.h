// An owned byte block: package descriptions travel in it from the archive
// reader to the description parser and to the module's package check.
#pragma once

#include <cstdint>

class CMemBlk {
public:
    CMemBlk();
    ~CMemBlk();

    CMemBlk(const CMemBlk&) = delete;
    CMemBlk& operator=(const CMemBlk&) = delete;

    // Null while the block is empty; the block keeps ownership.
    unsigned char* PtrGet() const { return m_pBlock; }
    unsigned int SizeGet() const { return m_ulSize; }

    // The block becomes a copy of size bytes at pData (also of bytes of its
    // own); null data, size 0 or a failed allocation leave it empty.
    void Assign(const unsigned char* pData, unsigned int size);
    // The block becomes size zeroed bytes for the caller to fill; empty for
    // size 0 or when the allocation fails.
    void SizeSet(unsigned int size);

    unsigned char* m_pBlock;
    uint32_t m_ulSize;

private:
    void Release();
};
