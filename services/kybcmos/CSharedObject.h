// kybcmos's one global object: the descriptor of /dev/vahcmos that the
// server opens in Init and keeps until the library is unloaded.
#pragma once

#include "KybCore.h"
#include "WinTypes.h"

class CSharedObject {
public:
    CSharedObject();
    ~CSharedObject();

    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;

    BOOL Init();
    BOOL DeviceOpen();
    BOOL CmosRead(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount);
    BOOL CmosWrite(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);

    E_IF_TYPE RoleGet() const { return m_pIf != nullptr ? m_pIf->TypeGet() : IF_NOT_AVAILABLE; }
    int DriverGet() const { return m_iDriver; }

private:
    CKybInterface* m_pIf;
    int m_iDriver;
};

extern "C" {
extern const char g_szFifoName[47];
extern const char g_szCfgFile[12];
}
extern CSharedObject g_SharedObject;
