// kybdata's one global object: the copy of the firmware segment E0000-FFFFF
// read through /dev/vahdata, the SMBIOS structures read from procfs, and the
// index of the blocks the modules look up by id.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "KybCore.h"
#include "KybDataLayout.h"
#include "WinTypes.h"

struct CIndexItem {
    int m_nVersion;
    UCHAR* m_pucBlock;
};

class CSharedObject {
public:
    CSharedObject();
    ~CSharedObject();

    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;

    BOOL Init();
    void* LinkData(int nId, int* pnVersion);
    UCHAR* GetEFSegmentPtr(ULONG* pulEFSegSize);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);

    BOOL DataLoad();
    void IndexCreate();
    // Reads one SMBIOS file and indexes its structure under nId.
    bool SmBiosDataLoad(PCSTR szPath, int nId);

    E_IF_TYPE RoleGet() const { return m_pIf != nullptr ? m_pIf->TypeGet() : IF_NOT_AVAILABLE; }
    E_IF_REVISION RevisionGet() const { return m_eRevision; }

    uint32_t m_ulDrvVersion;
    UCHAR* m_pucBiosData;
    ULONG m_ulBiosDataSz;

private:
    void IndexAdd(int nId, int nVersion, UCHAR* pucBlock);
    void ScanSignature(int nId, uint32_t ulSignature, uint32_t ulFrom, uint32_t ulLast, bool fFirstOnly);
    void ScanText(int nId, const char* pszText);
    // Bytes the structure at ulOffset covers by its own length field; 0 when
    // it states none or would end past the copy.
    uint32_t StatedLength(int nId, uint32_t ulOffset) const;
    void Free();

    std::multimap<int, CIndexItem> m_mIndex;
    bool m_fIndexed;
    std::vector<UCHAR*> m_vpucSmBios;
    CKybInterface* m_pIf;
    E_IF_REVISION m_eRevision;
};

extern "C" {
extern const char g_szFifoName[47];
extern const char g_szCfgFile[12];
}
extern CSharedObject g_SharedObject;
