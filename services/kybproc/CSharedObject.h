// kybproc's one global object: the processor data that the server queries
// from /dev/vahproc once in Init and answers from memory afterwards.
#pragma once

#include <cstdint>

#include "KybCore.h"
#include "WinTypes.h"

class CSharedObject {
public:
    enum { FAMILY_SIZE = 16 };

    CSharedObject();
    ~CSharedObject();

    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;

    BOOL Init();
    BOOL ProcDataQuery();
    void ProcInfoGet(char* szFamily, ULONG* pulCpuId, ULONG* pulPlatformId);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);

    E_IF_TYPE RoleGet() const { return m_pIf != nullptr ? m_pIf->TypeGet() : IF_NOT_AVAILABLE; }

    uint32_t m_ulDrvVersion;
    char m_szFamily[FAMILY_SIZE];
    uint32_t m_ulCpuId;
    uint32_t m_ulPlatformId;

private:
    CKybInterface* m_pIf;
};

extern "C" {
extern const char g_szFifoName[47];
extern const char g_szCfgFile[12];
}
extern CSharedObject g_SharedObject;
