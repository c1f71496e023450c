/*
 * Ties one library load to one CMOS driver descriptor and one handshake object. Init runs the
 * shared start-up, which calls DeviceOpen only in the server role; reads, writes and version
 * requests then go through the kept descriptor and turn driver status into BOOL.
 */
#include "CSharedObject.h"

#include "CZoltTrace.h"
#include "vah_inter.h"
#include "vahcmos_inter.h"

CSharedObject::CSharedObject() : m_pIf(nullptr), m_iDriver(-1) {}

CSharedObject::~CSharedObject()
{
    if (m_iDriver >= 0)
        DRV_Disconnect(m_iDriver);
    m_iDriver = -1;
    delete m_pIf;
    m_pIf = nullptr;
}

BOOL CSharedObject::Init()
{
    return KybCoreInit(m_pIf, IF_REV_OLD, g_szFifoName, g_szCfgFile, [this]() { return DeviceOpen(); });
}

BOOL CSharedObject::DeviceOpen()
{
    // A repeated Init comes through here again, so the earlier descriptor is closed before
    // DRV_Connect overwrites it.
    if (m_iDriver >= 0)
        DRV_Disconnect(m_iDriver);
    uint32_t ulVersion = 0;
    const uint16_t usStatus = DRV_Connect(VAHCMOS_NODE, &m_iDriver, &ulVersion);
    if (usStatus != DRV_STATUS_READY) {
        g_trc.Out(TRC_LEVEL_ERROR, "[CSharedObject::DeviceOpen] - DRV_Connect returned error %d, '%s'\n",
                  static_cast<int>(usStatus), DRV_Status2Str(usStatus));
        return FALSE;
    }
    g_trc.Out(TRC_LEVEL_VERBOSE, "[CSharedObject::DeviceOpen] - driver version %u, handle %d\n",
              static_cast<unsigned>(ulVersion), m_iDriver);
    return TRUE;
}

BOOL CSharedObject::CmosRead(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount)
{
    return DRV_CmosRead(m_iDriver, pucBuffer, ulIndex, ulCount) == DRV_STATUS_READY ? TRUE : FALSE;
}

BOOL CSharedObject::CmosWrite(UCHAR* pucBuffer, ULONG ulIndex, ULONG ulCount)
{
    return DRV_CmosWrite(m_iDriver, pucBuffer, ulIndex, ulCount) == DRV_STATUS_READY ? TRUE : FALSE;
}

BOOL CSharedObject::VersionsGet(char* szLibVer, char* szDevVer)
{
    uint32_t ulVersion = 0;
    const bool fDevice = DRV_GetVersion(m_iDriver, &ulVersion) == DRV_STATUS_READY;
    // When the driver refuses, null keeps KybVersionsFormat from writing version 0 as "0.0.0"; the
    // device text is emptied instead and the call still succeeds.
    KybVersionsFormat(szLibVer, fDevice ? szDevVer : nullptr, ulVersion);
    if (!fDevice && szDevVer != nullptr)
        szDevVer[0] = 0;
    return TRUE;
}
