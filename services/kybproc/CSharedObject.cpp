/*
 * Queries the processor driver and keeps the answer in members for later calls. Init hands
 * ProcDataQuery to KybCoreInit as a callback; that query connects, reads the driver version and
 * processor data, and disconnects. ProcInfoGet and VersionsGet then work from the members without
 * opening the device, so before a successful query they see the constructor's zeros.
 */
#include "CSharedObject.h"

#include <cstring>

#include "CZoltTrace.h"
#include "vah_inter.h"
#include "vahproc_inter.h"

CSharedObject::CSharedObject() : m_ulDrvVersion(0), m_ulCpuId(0), m_ulPlatformId(0), m_pIf(nullptr)
{
    memset(m_szFamily, 0, sizeof(m_szFamily));
}

CSharedObject::~CSharedObject()
{
    delete m_pIf;
    m_pIf = nullptr;
}

BOOL CSharedObject::Init()
{
    // The callback captures this, so the object must outlive every call of it.
    return KybCoreInit(m_pIf, IF_REV_OLD, g_szFifoName, g_szCfgFile, [this]() { return ProcDataQuery(); });
}

BOOL CSharedObject::ProcDataQuery()
{
    g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcDataQuery] - entered\n");
    int iDriver = -1;
    uint32_t ulVersion = 0;
    if (DRV_Connect(VAHPROC_NODE, &iDriver, &ulVersion) != DRV_STATUS_READY) {
        g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcDataQuery] - leave\n");
        return FALSE;
    }
    DRV_GetVersion(iDriver, &m_ulDrvVersion);
    // The answer goes into locals first, so the family text and both ids change together or not at
    // all.
    char szFamily[FAMILY_SIZE] = {0};
    uint32_t ulCpuId = 0, ulPlatformId = 0;
    const uint16_t usStatus = DRV_ProcInfoGet(iDriver, szFamily, &ulCpuId, &ulPlatformId);
    // Disconnects before the status is examined, so success and failure both release the
    // descriptor.
    DRV_Disconnect(iDriver);
    // A failed query leaves the family text empty and the ids 0.
    if (usStatus == DRV_STATUS_READY) {
        memcpy(m_szFamily, szFamily, sizeof(m_szFamily));
        m_ulCpuId = ulCpuId;
        m_ulPlatformId = ulPlatformId;
    } else {
        g_trc.Out(TRC_LEVEL_ERROR, "[CSharedObject::ProcDataQuery] - DRV_ProcInfoGet returned %d, '%s'\n",
                  static_cast<int>(usStatus), DRV_Status2Str(usStatus));
    }
    g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcDataQuery] - leave\n");
    return usStatus == DRV_STATUS_READY ? TRUE : FALSE;
}

void CSharedObject::ProcInfoGet(char* szFamily, ULONG* pulCpuId, ULONG* pulPlatformId)
{
    g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcInfoGet] - entered\n");
    // The caller's buffer has no size: at most 12 characters and the NUL.
    if (szFamily != nullptr) {
        // With 12 characters the NUL lands at index 12, so the caller needs 13 bytes.
        const size_t n = strnlen(m_szFamily, 12);
        memcpy(szFamily, m_szFamily, n);
        szFamily[n] = 0;
    }
    if (pulCpuId != nullptr)
        *pulCpuId = m_ulCpuId;
    if (pulPlatformId != nullptr)
        *pulPlatformId = m_ulPlatformId;
    g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcInfoGet] - Family: %s, CpuId: 0x%4.4x, PlatformId: 0x%4.4x\n",
              m_szFamily, static_cast<unsigned>(m_ulCpuId), static_cast<unsigned>(m_ulPlatformId));
    g_trc.Out(TRC_LEVEL_WARNING, "[CSharedObject::ProcInfoGet] - leave\n");
}

BOOL CSharedObject::VersionsGet(char* szLibVer, char* szDevVer)
{
    return KybVersionsFormat(szLibVer, szDevVer, m_ulDrvVersion);
}
