// Typed views of the blocks of the data service: each holds the client, a
// block id and, once linked, a pointer straight into the library's copy.
#pragma once

#include <cstdint>

#include "CKybData.h"
#include "CString.h"
#include "SmBiosLayouts.h"

enum {
    DATA_ID_PCLOCK = 10001,
    DATA_ID_MP = 10002,
};

class CDataHandle {
public:
    CDataHandle(int nId, CKybData* pKybData) : m_pKybData(pKybData), m_nId(nId), m_nVersion(0) {}
    virtual ~CDataHandle() {}
    virtual void LinkData() = 0;
    // The block of the id, or null.
    void* LinkData(unsigned int uId);

protected:
    CKybData* m_pKybData;
    int m_nId;
    int m_nVersion;
};

class CPCLockBiosHeader : public CDataHandle {
public:
    explicit CPCLockBiosHeader(CKybData* pKybData);
    void LinkData() override;
    uint8_t* m_p;
};

class CMultiProHeader : public CDataHandle {
public:
    explicit CMultiProHeader(CKybData* pKybData);
    void LinkData() override;
    uint8_t* m_p;
};

class CSmBiosDataHandle : public CDataHandle {
public:
    CSmBiosDataHandle(int nId, CKybData* pKybData) : CDataHandle(nId, pKybData), m_p(nullptr) {}
    void LinkData() override;
    // The n-th string of the string set; null for n < 1, an empty set or too few strings.
    char* String(int n);
    // Formatted length plus the string set with its closing double NUL.
    uint32_t SizeGet() const;

    uint8_t* m_p;
};

template <typename T, int ID>
class CSmBiosView : public CSmBiosDataHandle {
public:
    explicit CSmBiosView(CKybData* pKybData) : CSmBiosDataHandle(ID, pKybData) { CSmBiosDataHandle::LinkData(); }
    T* operator->() const { return reinterpret_cast<T*>(m_p); }
    // The formatted area covers the byte at nOffset.
    bool Covers(size_t nOffset) const { return m_p != nullptr && nOffset < m_p[1]; }
};

class CSmBios000_V1 : public CSmBiosView<DMI_BIOS_INFO, 1> {
public:
    explicit CSmBios000_V1(CKybData* pKybData);
};

typedef CSmBiosView<DMI_SYSTEM_INFO, 11> CSmBios001_V1;
typedef CSmBiosView<DMI_STRUC_HEADER, 31> CSmBios003_V1;
typedef CSmBiosView<DMI_AMT_INFO, 1300> CSmBios130_V0;
typedef CSmBiosView<DMI_OMF_BOARD_ID, 1760> CSmBios176_V0;
typedef CSmBiosView<DMI_OMF_BIOS_ID_V0, 1770> CSmBios177_V0;
typedef CSmBiosView<DMI_OMF_BIOS_ID_V2, 1772> CSmBios177_V2;

class CSmBios131_V0 : public CSmBiosView<DMI_VPRO_INFO, 1310> {
public:
    explicit CSmBios131_V0(CKybData* pKybData);
    const CString& ToString(CString& cs) const;
};
