// kybbapi's one global object: the descriptor of /dev/vahbapi that a server
// opens in Init, and one method per entry point, each running its call
// routine and keeping the routine's result as the caller's status.
#pragma once

#include "KybBapiEntryPoints.h"
#include "KybCore.h"
#include "WinTypes.h"

class CSharedObject {
public:
    CSharedObject();
    ~CSharedObject();

    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;

    BOOL DeviceOpen();

#define KYBBAPI_METHOD(name, result, params) result name params;
    KYBBAPI_ENTRY_POINTS(KYBBAPI_METHOD)
#undef KYBBAPI_METHOD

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
