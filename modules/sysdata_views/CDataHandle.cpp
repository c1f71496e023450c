/*
 * Binds views to memory blocks that CKybData hands out by id. Each constructor passes a block id
 * to the base and links at once, so the pointer is set, or null, before a caller sees the object.
 * The SMBIOS part then finds its strings and its total size from the length byte at offset 1 of
 * the block. Blocks are not copied here, so a view must not be used after its client has released
 * them.
 */
#include "CDataHandle.h"

#include <cstring>

#include "CZoltTrace.h"

void* CDataHandle::LinkData(unsigned int uId)
{
    return m_pKybData != nullptr ? m_pKybData->LinkData(uId, 0, &m_nVersion) : nullptr;
}

CPCLockBiosHeader::CPCLockBiosHeader(CKybData* pKybData) : CDataHandle(DATA_ID_PCLOCK, pKybData), m_p(nullptr)
{
    // In a constructor a virtual call reaches this class's own version, never one of a class
    // derived from it.
    LinkData();
}

void CPCLockBiosHeader::LinkData() { m_p = static_cast<uint8_t*>(CDataHandle::LinkData(m_nId)); }

CMultiProHeader::CMultiProHeader(CKybData* pKybData) : CDataHandle(DATA_ID_MP, pKybData), m_p(nullptr) { LinkData(); }

void CMultiProHeader::LinkData() { m_p = static_cast<uint8_t*>(CDataHandle::LinkData(m_nId)); }

void CSmBiosDataHandle::LinkData()
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, "virtual void CSmBiosDataHandle::LinkData()", "Enter", "", " ");
    m_p = static_cast<uint8_t*>(CDataHandle::LinkData(m_nId));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, "virtual void CSmBiosDataHandle::LinkData()", "Leave", "", "m_p=%p",
                 static_cast<void*>(m_p));
}

// The data service ends every copy with a double NUL, so the walks below end
// inside the structure's copy.
char* CSmBiosDataHandle::String(int n)
{
    if (m_p == nullptr || n < 1)
        return nullptr;
    // Byte 1 is the length of the formatted area, and the strings start right behind it.
    char* p = reinterpret_cast<char*>(m_p + m_p[1]);
    if (p[0] == 0 && p[1] == 0)
        return nullptr;
    // An empty string can only be the end of the set. With "AB" and "CD", n = 3 steps to "CD",
    // then to the closing NUL, and gives null.
    for (int i = 1; i < n; ++i) {
        p += strlen(p) + 1;
        if (*p == 0)
            return nullptr;
    }
    return p;
}

uint32_t CSmBiosDataHandle::SizeGet() const
{
    if (m_p == nullptr)
        return 0;
    const uint8_t* p = m_p + m_p[1];
    if (p[0] == 0 && p[1] == 0)
        return m_p[1] + 2u;
    const uint8_t* q = p;
    // A single NUL only separates two strings; the pair ends the set, and q + 2 counts both of its
    // bytes.
    while (!(q[0] == 0 && q[1] == 0))
        ++q;
    return static_cast<uint32_t>(q + 2 - m_p);
}

CSmBios000_V1::CSmBios000_V1(CKybData* pKybData) : CSmBiosView<DMI_BIOS_INFO, 1>(pKybData)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", " ");
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", " ");
}

CSmBios131_V0::CSmBios131_V0(CKybData* pKybData) : CSmBiosView<DMI_VPRO_INFO, 1310>(pKybData)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", " ");
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "m_p=\t%llu\t",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_p)));
}

// Covers is asked about the field's last byte, 4 + 3 = 7, so a structure shorter than 8 bytes
// prints as all zeros.
const CString& CSmBios131_V0::ToString(CString& cs) const
{
    // The capabilities are read only when the structure holds them.
    const uint32_t ul = Covers(offsetof(DMI_VPRO_INFO, ulCapabilities) + 3) ? (*this)->ulCapabilities : 0;
    cs.Format("CPU: ulCapabilities=0x%8.8lx, VmxState=%d, SmxState=%d, LtTxtCapable=%d, LtTxtEnabled=%d, "
              "VTxCapable=%d, VTxEnabled=%d, Reserved=%d",
              static_cast<unsigned long>(ul), ul & 1, (ul >> 1) & 1, (ul >> 2) & 1, (ul >> 3) & 1, (ul >> 4) & 1,
              (ul >> 5) & 1, static_cast<int>(ul >> 6));
    return cs;
}
