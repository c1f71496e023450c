/*
 * Offers the BIOS-API driver calls as methods of one object that owns the driver handle. Init
 * hands DeviceOpen to the shared core set-up; once the device is open, each method passes
 * m_iDriver and its arguments to one DRV_ routine. The driver's result goes to the caller in
 * usStatus, and most methods return TRUE only when it is 0. VersionsGet and FunctionListCheck
 * differ: they return TRUE whatever the driver says. Arguments are forwarded without checks here,
 * so buffers and sizes are the caller's duty.
 */
#include "CSharedObject.h"

#include <cstring>

#include "CZoltTrace.h"
#include "vahbapi_inter.h"

namespace {

// The Enter and Leave lines of a method and its answer: TRUE exactly when the
// call routine's result, kept as the caller's status, is 0.
class CMethodTrace {
public:
    // Construct this before the driver call: the call is evaluated as Done's argument, so the log
    // shows Enter, then whatever the call traces, then Leave.
    explicit CMethodTrace(const char* pszSignature) : m_pszSignature(pszSignature)
    {
        g_trc.OutTV2(TRC_LEVEL_INFO, m_pszSignature, "Enter", "", " ");
    }
    // A result of 3, for example, sets usStatus to 3, logs ret=false and returns FALSE.
    BOOL Done(USHORT usResult, USHORT& usStatus)
    {
        usStatus = usResult;
        const BOOL fRet = usResult == 0 ? TRUE : FALSE;
        g_trc.OutTV2(TRC_LEVEL_INFO, m_pszSignature, "Leave", "", "ret=%s", fRet ? "true" : "false");
        return fRet;
    }

private:
    // Only the pointer is kept, so the text must outlive the object; __PRETTY_FUNCTION__ does,
    // being a static array.
    const char* m_pszSignature;
};

}  // namespace

// -1 means no open driver. 0 counts as a real handle, which is why the tests elsewhere are for >=
// 0.
CSharedObject::CSharedObject() : m_pIf(nullptr), m_iDriver(-1) {}

CSharedObject::~CSharedObject()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, "CSharedObject::~CSharedObject()", "Enter", "", " ");
    if (m_iDriver >= 0)
        DRV_Disconnect(m_iDriver);
    m_iDriver = -1;
    delete m_pIf;
    m_pIf = nullptr;
    g_trc.OutTV2(TRC_LEVEL_INFO, "CSharedObject::~CSharedObject()", "Leave", "", " ");
}

BOOL CSharedObject::Init()
{
    // The callback captures this, so the object has to exist for as long as the callback may be
    // run.
    return KybCoreInit(m_pIf, IF_REV_OLD, g_szFifoName, g_szCfgFile, [this]() { return DeviceOpen(); });
}

BOOL CSharedObject::DeviceOpen()
{
    // Opening again first gives back the earlier handle, which DRV_Connect would otherwise
    // overwrite and leak.
    if (m_iDriver >= 0)
        DRV_Disconnect(m_iDriver);
    uint32_t ulVersion = 0;
    USHORT usStatus = DRV_Connect(KYBBAPI_NODE, &m_iDriver, &ulVersion);
    // Connecting is tested against DRV_STATUS_READY, while the other driver calls in this class
    // are tested against 0.
    if (usStatus != DRV_STATUS_READY) {
        g_trc.Out(TRC_LEVEL_ERROR, "[CSharedObject::Init] - DRV_Connect returned error %d, '%s'\n",
                  static_cast<int>(usStatus), DRV_Status2Str(usStatus));
        return FALSE;
    }
    g_trc.Out(TRC_LEVEL_VERBOSE, "[CSharedObject::Init] - driver version %u, handle %d\n",
              static_cast<unsigned>(ulVersion), m_iDriver);
    ULONG ulImageSize = 0;
    // The image size itself is not used; the call only probes whether firmware answers.
    usStatus = DRV_GetImageInfo(m_iDriver, &ulImageSize);
    if (usStatus != 0) {
        g_trc.Out(TRC_LEVEL_ERROR, "[CSharedObject::Init] - DRV_GetImageInfo returned error %d, '%s'\n",
                  static_cast<int>(usStatus), DRV_Status2Str(usStatus));
        // No firmware behind the device: no call may reach it.
        DRV_Disconnect(m_iDriver);
        m_iDriver = -1;
        return FALSE;
    }
    return TRUE;
}

// Returns TRUE even when the driver gives no version, because the library version is still
// delivered; usStatus tells whether szDevVer was filled.
BOOL CSharedObject::VersionsGet(char* szLibVer, char* szDevVer, USHORT& usStatus)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    uint32_t ulVersion = 0;
    usStatus = DRV_GetVersion(m_iDriver, &ulVersion);
    // On failure the formatter gets a null device buffer, so version 0 is not presented as a real
    // one, and szDevVer is then emptied below.
    KybVersionsFormat(szLibVer, usStatus == 0 ? szDevVer : nullptr, ulVersion);
    if (usStatus != 0 && szDevVer != nullptr)
        szDevVer[0] = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", "true");
    return TRUE;
}

BOOL CSharedObject::ImageInfoGet(ULONG* pulSize, USHORT& usStatus)
{
    // Answers by the same rule as the methods that use CMethodTrace, but writes a single Leave
    // line that also carries the error code.
    usStatus = DRV_GetImageInfo(m_iDriver, pulSize);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, usErrorCode=%d",
                 usStatus == 0 ? "true" : "false", usStatus);
    return usStatus == 0 ? TRUE : FALSE;
}

BOOL CSharedObject::ImageRetrieve(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_RetrieveImage(m_iDriver, pucBuffer, ulSize), usStatus);
}

BOOL CSharedObject::SectorUpdate(UCHAR* pucData, ULONG ulSize, ULONG ulMask, BOOL fPreserve, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_UpdateSector(m_iDriver, pucData, ulSize, ulMask, fPreserve), usStatus);
}

// No item count is passed along with pItems, so the caller must provide room for the full item
// list.
BOOL CSharedObject::FlashInfoGet(ULONG ulOffset, ULONG ulSize, ULONG* pulAreaMask, tagFlashInfoItem* pItems,
                                 USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_FlashInfoGet(m_iDriver, ulOffset, ulSize, pulAreaMask, pItems), usStatus);
}

// Fills the buffer with the names of the services that the firmware answers for, packed at six
// bytes each; a service that fails is logged and leaves no gap. usStatus holds the result of the
// last service asked, so the list, not the status, shows what is available.
BOOL CSharedObject::FunctionListCheck(char* pszBuffer, ULONG ulSize, USHORT& usStatus)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    const ULONG ulName = sizeof(arFunctions[0].szName) - 2;  // five letters and the NUL
    ULONG ulAt = 0;
    // Size 0 keeps both the loop and the memset below away from a null buffer.
    if (pszBuffer == nullptr)
        ulSize = 0;
    // An entry is written only while at least six bytes remain, so the unsigned difference cannot
    // wrap. A 20-byte buffer takes three names, up to offset 18, and its last two bytes are zeroed
    // afterwards.
    for (ULONG i = 0; i < sizeof(arFunctions) / sizeof(arFunctions[0]) && ulSize - ulAt > 5; ++i) {
        usStatus = DRV_CheckFunction(m_iDriver, arFunctions[i].ulSignature);
        if (usStatus == 0) {
            memcpy(pszBuffer + ulAt, arFunctions[i].szName, ulName);
            ulAt += ulName;
        } else {
            g_trc.Out(TRC_LEVEL_ERROR, "[CSharedObject::FunctionListCheck] DRV_CheckFunction(..., '%s') failed\n",
                      arFunctions[i].szName);
        }
    }
    if (ulSize > ulAt)
        memset(pszBuffer + ulAt, 0, ulSize - ulAt);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", "true");
    return TRUE;
}

BOOL CSharedObject::NvramImageInfoGet(ULONG* pulSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_GetNvramImageInfo(m_iDriver, pulSize), usStatus);
}

BOOL CSharedObject::NvramImageRetrieve(UCHAR* pucBuffer, ULONG ulSize, USHORT usMedia, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_RetrieveNvramImage(m_iDriver, pucBuffer, ulSize, usMedia), usStatus);
}

BOOL CSharedObject::NvMediaUpdate(UCHAR* pucData, ULONG ulSize, USHORT usMedia, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_UpdateNvMedia(m_iDriver, pucData, ulSize, usMedia), usStatus);
}

BOOL CSharedObject::NvChksumUpdate(USHORT usMedia, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_UpdateNvChksum(m_iDriver, usMedia), usStatus);
}

// pucInfo comes without a length, unlike the buffer of NvramReadTokenByteString, so its size has
// to be right beforehand.
BOOL CSharedObject::NvramGetTokenInfo(ULONG ulToken, UCHAR* pucInfo, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_NvramGetTokenInfo(m_iDriver, ulToken, pucInfo), usStatus);
}

// Bit-array tokens travel as a single USHORT; byte strings need the buffer and length of the next
// method.
BOOL CSharedObject::NvramReadTokenBitArray(ULONG ulToken, USHORT* pusValue, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_NvramReadTokenBitArray(m_iDriver, ulToken, pusValue), usStatus);
}

BOOL CSharedObject::NvramReadTokenByteString(ULONG ulToken, UCHAR* pucBuffer, USHORT usLength, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_NvramReadTokenByteString(m_iDriver, ulToken, pucBuffer, usLength), usStatus);
}

BOOL CSharedObject::NvramWriteTokenBitArray(ULONG ulToken, USHORT usValue, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_NvramWriteTokenBitArray(m_iDriver, ulToken, usValue), usStatus);
}

BOOL CSharedObject::LoadNVRamDefaults(short unsigned int usSelector, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_LoadNVRamDefaults(m_iDriver, usSelector), usStatus);
}

BOOL CSharedObject::GetBootOrder(BYTE ucType, BAPI_BOOT_LIST* pList, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_GetBootOrder(m_iDriver, ucType, pList), usStatus);
}

BOOL CSharedObject::SetBootOrder(BYTE ucType, BAPI_BOOT_LIST& list, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_SetBootOrder(m_iDriver, ucType, list), usStatus);
}

BOOL CSharedObject::GetNVETable(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_GetNVETable(m_iDriver, pucBuffer, ulSize), usStatus);
}

// Ask here before OemDataWrite, which wants the temporary buffer size back. Both outputs are ULONG
// pointers, so swapping them would still compile; the OEM data size comes first here, although it
// is second in BAPI_OD_INFO_OUT.
BOOL CSharedObject::GetOemDataInfo(ULONG* pulOemDataSize, ULONG* pulTmpBufferSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_GetOemDataInfo(m_iDriver, pulOemDataSize, pulTmpBufferSize), usStatus);
}

BOOL CSharedObject::OemDataRead(UCHAR* pucBuffer, ULONG ulSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_OemDataRead(m_iDriver, pucBuffer, ulSize), usStatus);
}

BOOL CSharedObject::OemDataWrite(UCHAR* pucData, ULONG ulSize, ULONG ulTmpBufferSize, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_OemDataWrite(m_iDriver, pucData, ulSize, ulTmpBufferSize), usStatus);
}

// Two separate results: usStatus says whether the query worked, eState what it found. Read eState
// only after TRUE.
BOOL CSharedObject::GetTXTStatus(TXT_STATUS& eState, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_GetTXTStatus(m_iDriver, eState), usStatus);
}

BOOL CSharedObject::Get0WattManageabilityIntervall(unsigned int uIndex, BIOS_API_0WATT* pRecord, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_Get0WattManageabilityIntervall(m_iDriver, uIndex, pRecord), usStatus);
}

// In the protocol, code 2k - 1 gets interval k and 2k sets it, so interval 2 uses 3 and 4. Code 0
// is the device information query, so k starts at 1.
BOOL CSharedObject::Set0WattManageabilityIntervall(unsigned int uIndex, BIOS_API_0WATT* pRecord, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_Set0WattManageabilityIntervall(m_iDriver, uIndex, pRecord), usStatus);
}

BOOL CSharedObject::Get0WattDeviceInformation(BIOS_API_0WATT_GDI* pRecord, USHORT& usStatus)
{
    CMethodTrace t(__PRETTY_FUNCTION__);
    return t.Done(DRV_Get0WattDeviceInformation(m_iDriver, pRecord), usStatus);
}
