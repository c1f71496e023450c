#include "CMemBlk.h"

#include <cstring>
#include <new>

CMemBlk::CMemBlk() : m_pBlock(nullptr), m_ulSize(0) {}

CMemBlk::~CMemBlk() { Release(); }

void CMemBlk::Release()
{
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_ulSize = 0;
}

void CMemBlk::Assign(const unsigned char* pData, unsigned int size)
{
    // The copy is made before the old bytes go, so the source may lie in them.
    unsigned char* pNew = nullptr;
    if (pData && size > 0) {
        pNew = new (std::nothrow) unsigned char[size];
        if (pNew)
            memcpy(pNew, pData, size);
    }
    Release();
    if (pNew) {
        m_pBlock = pNew;
        m_ulSize = size;
    }
}

void CMemBlk::SizeSet(unsigned int size)
{
    Release();
    if (size == 0)
        return;
    m_pBlock = new (std::nothrow) unsigned char[size]();
    if (m_pBlock)
        m_ulSize = size;
}
