// Flash information and flash requests of the legacy (3) and UEFI (0x8203) categories.
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CTyxoUefiFlashInfo.h"
#include "CZoltTrace.h"
#include "ResString.h"

namespace {

const uint16_t CATEGORY_LEGACY_FLASH = 0x0003;
const uint16_t CATEGORY_UEFI_FLASH = 0x8203;
const uint32_t LEGACY_HEAD = sizeof(tagTyxoRequest);
const uint32_t UEFI_HEAD = sizeof(tagTyxoRequestUefi);
const uint32_t DUMP_LIMIT = 1024;
const uint32_t INFO_DUMP_LIMIT = 16384;
// The largest response an operation allocates, well above any flash part.
const uint64_t RESPONSE_LIMIT = 256ull * 1024 * 1024;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

void UefiHead(tagTyxoRequestUefi& hdr, uint16_t usFunction, uint32_t ulHandle, uint64_t ullDataSize)
{
    memset(&hdr, 0, sizeof(hdr));
    hdr.hdr.usServiceCategoryCode = CATEGORY_UEFI_FLASH;
    hdr.hdr.usServiceCode = usFunction;
    hdr.usStructureVersion = 1;
    hdr.ulTransactionHandle = ulHandle;
    hdr.ullRequestDataSize = ullDataSize;
}

}  // namespace

const char* CSectorInfo::ToString(CString& out, int nIndex) const
{
    if (nIndex > 0)
        out.Format("[%2.2d] adr=0x%8.8lx, size=0x%8.8lx", nIndex, static_cast<unsigned long>(m_ulAddress),
                   static_cast<unsigned long>(m_ulSize));
    else
        out.Format("adr=0x%8.8lx, size=0x%8.8lx", static_cast<unsigned long>(m_ulAddress),
                   static_cast<unsigned long>(m_ulSize));
    return out;
}

CFlashImageInfo::~CFlashImageInfo()
{
    for (CSectorInfo* p : m_Sectors)
        delete p;
}

void CFlashImageInfo::Add(uint32_t ulAddress, uint32_t ulSize)
{
    CSectorInfo* p = new (std::nothrow) CSectorInfo(ulAddress, ulSize);
    if (p == nullptr)
        return;
    m_Sectors.push_back(p);
    m_ulTotalSize += ulSize;
}

const char* CFlashImageInfo::ToString(CString& out) const
{
    for (size_t i = 0; i < m_Sectors.size(); ++i) {
        CString csSector;
        out += "\n";
        out += m_Sectors[i]->ToString(csSector, static_cast<int>(i + 1));
    }
    return out;
}

bool CCAcTyxo::FlashImageInfoGet(CFlashImageInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH))
        return false;
    uint8_t aucReq[46];
    memset(aucReq, 0, sizeof(aucReq));
    tagTyxoRequest head;
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = CATEGORY_LEGACY_FLASH;
    head.hdr.usServiceCode = 5;
    head.usStructureVersion = 1;
    head.ulTransactionHandle = m.ulTransactionHandle;
    memcpy(aucReq, &head, sizeof(head));
    const uint32_t ulAll = 0xFFFFFFFF;
    memcpy(aucReq + 42, &ulAll, sizeof(ulAll));
    TYXO_RESPONSE_FLASH_IMAGE_INFO resp;
    memset(&resp, 0, sizeof(resp));

    bool fRet = false;
    uint32_t ulReturned = 0;
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Request (FlashImageInfoGet)", aucReq, sizeof(aucReq));
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, aucReq, sizeof(aucReq), &resp, sizeof(resp), &ulReturned);
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ReturnedSizeValid(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH, ulReturned, sizeof(resp),
                                 offsetof(TYXO_RESPONSE_FLASH_IMAGE_INFO, Sector))) {
        DumpBuffer(__PRETTY_FUNCTION__, "Complete Response Buffer", &resp, sizeof(resp));
        if (resp.hdr.usAllocatedRequestBufferSize <= 17) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "Invalid header length returned: %d", resp.hdr.usAllocatedRequestBufferSize);
        } else if (resp.hdr.hdr.usGeneralStatus != 1) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", resp.hdr.hdr.usGeneralStatus,
                         StatusCode2Str(resp.hdr.hdr.usGeneralStatus), resp.hdr.hdr.usErrorCode,
                         ErrorCode2Str(resp.hdr.hdr.usErrorCode));
        } else {
            info.m_ulParameter = resp.ulParameter;
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Resp.ulParameter = 0x%x",
                         resp.ulParameter);
            // Only the entries that arrived are read.
            const uint32_t ulEntries = (ulReturned - offsetof(TYXO_RESPONSE_FLASH_IMAGE_INFO, Sector)) / 8;
            for (uint32_t i = 0; i < ulEntries && i < 32 && resp.Sector[i].ulAddress != 0xFFFFFFFF; ++i)
                info.Add(resp.Sector[i].ulAddress, resp.Sector[i].ulSize);
            fRet = true;
        }
    }
    CString csMap;
    info.ToString(csMap);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, sectormap='%s'", Bool2Str(fRet),
                 static_cast<const char*>(csMap));
    return fRet;
}

bool CCAcTyxo::FlashArchive(uint8_t* pucBuffer, uint32_t ulLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulLength=%u", ulLength);
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH))
        return false;
    tagTyxoRequest req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = CATEGORY_LEGACY_FLASH;
    req.hdr.usServiceCode = 4;
    req.usStructureVersion = 1;
    req.ulTransactionHandle = m.ulTransactionHandle;
    const uint64_t ullResp = static_cast<uint64_t>(ulLength) + LEGACY_HEAD;
    uint8_t* pucResp = ullResp <= RESPONSE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
    if (pucResp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed", "Required size=%d",
                     static_cast<int>(ullResp));
        return false;
    }
    memset(pucResp, 0, ullResp);
    bool fRet = false;
    uint32_t ulReturned = 0;
    DumpBuffer(__PRETTY_FUNCTION__, "FlashArchive Request", &req, sizeof(req));
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp),
                                        &ulReturned);
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ulReturned != ullResp) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed", "Invalid size of return block %d",
                     static_cast<int>(ulReturned));
    } else {
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "FlashArchive Response truncated to 1024 bytes",
                        pucResp, static_cast<int>(Min32(ullResp, DUMP_LIMIT)), 16, 8, false);
        tagTyxoHeader hdr;
        memcpy(&hdr, pucResp, sizeof(hdr));
        if (hdr.usGeneralStatus == 1) {
            if (pucBuffer != nullptr)
                memcpy(pucBuffer, pucResp + LEGACY_HEAD, ulLength);
            fRet = true;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", hdr.usGeneralStatus,
                         StatusCode2Str(hdr.usGeneralStatus), hdr.usErrorCode, ErrorCode2Str(hdr.usErrorCode));
        }
    }
    delete[] pucResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

bool CCAcTyxo::FlashUpdatePassImage(uint8_t* pucData, uint32_t ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "size=%u", ulSize);
    delete[] m.pucFlashUpdateBuff;
    m.pucFlashUpdateBuff = nullptr;
    m.ulFlashUpdateBuffSz = 0;
    const uint64_t ullSize = static_cast<uint64_t>(ulSize) + LEGACY_HEAD;
    uint8_t* p = ullSize <= RESPONSE_LIMIT ? new (std::nothrow) uint8_t[ullSize] : nullptr;
    if (p == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not allocate Flash Update request buffer",
                     "size=%d", static_cast<int>(ullSize));
        return true;
    }
    memset(p, 0, ullSize);
    if (ulSize > 0 && pucData != nullptr)
        memcpy(p + LEGACY_HEAD, pucData, ulSize);
    m.pucFlashUpdateBuff = p;
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullSize);
    return true;
}

bool CCAcTyxo::FlashUpdateBlock(uint32_t ulBlock)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulBlock=0x%x", ulBlock);
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH))
        return false;
    if (m.pucFlashUpdateBuff == nullptr || m.ulFlashUpdateBuffSz < LEGACY_HEAD) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "FlashUpdatePassImage has not been called before to allocate buffer", "%s", "");
        return false;
    }
    tagTyxoRequest head;
    memset(&head, 0, sizeof(head));
    head.hdr.usServiceCategoryCode = CATEGORY_LEGACY_FLASH;
    head.hdr.usServiceCode = 3;
    uint8_t* pBlock = reinterpret_cast<uint8_t*>(&head) + offsetof(tagTyxoHeader, usSubfunction);
    pBlock[0] = static_cast<uint8_t>(ulBlock);
    pBlock[1] = static_cast<uint8_t>(ulBlock >> 8);
    pBlock[2] = static_cast<uint8_t>(ulBlock >> 16);
    head.usStructureVersion = 1;
    head.ulTransactionHandle = m.ulTransactionHandle;
    memcpy(m.pucFlashUpdateBuff, &head, sizeof(head));
    tagTyxoRequest resp;
    memset(&resp, 0, sizeof(resp));
    bool fRet = false;
    uint32_t ulReturned = 0;
    DumpBuffer(__PRETTY_FUNCTION__, "FlashUpdateBlock Request", m.pucFlashUpdateBuff, m.ulFlashUpdateBuffSz);
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, m.pucFlashUpdateBuff, m.ulFlashUpdateBuffSz, &resp,
                                        sizeof(resp), &ulReturned);
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ulReturned != sizeof(resp)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed", "Invalid size of return block %d",
                     static_cast<int>(ulReturned));
    } else if (resp.hdr.usGeneralStatus != 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                     "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", resp.hdr.usGeneralStatus,
                     StatusCode2Str(resp.hdr.usGeneralStatus), resp.hdr.usErrorCode, ErrorCode2Str(resp.hdr.usErrorCode));
    } else {
        fRet = true;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

bool CCAcTyxo::FlashImageInfoGetUefi(uint8_t*& pucData, uint32_t& ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSize=%u", ulSize);
    pucData = nullptr;
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    const uint64_t ullResp = static_cast<uint64_t>(ulSize) + UEFI_HEAD;
    uint8_t* pucResp = ullResp <= RESPONSE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
    if (pucResp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "Could not allocate 0x%x Bytes for response buffer", static_cast<unsigned>(ullResp));
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Allocated 0x%x Bytes for response buffer",
                 static_cast<unsigned>(ullResp));
    memset(pucResp, 0, ullResp);
    ClearLastStatus();
    tagTyxoRequestUefi req;
    UefiHead(req, 5, m.ulTransactionHandle, 0);
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Request (FlashImageInfoGet)", &req, sizeof(req));
    uint32_t ulReturned = 0;
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp),
                                        &ulReturned);
    tagTyxoRequestUefi answer;
    memcpy(&answer, pucResp, sizeof(answer));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "nIoctlStatus=%d, ulRet=%u, pResp->ullResponseDataSize=%u",
                 nStatus, ulReturned, static_cast<unsigned>(answer.ullRequestDataSize));
    bool fRet = false;
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ReturnedSizeValid(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH, ulReturned, static_cast<uint32_t>(ullResp),
                                 UEFI_HEAD)) {
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "TYXO Response Data (FlashImageInfoGet)", pucResp,
                        static_cast<int>(Min32(ulReturned, INFO_DUMP_LIMIT)), 16, 8, false);
        if (answer.hdr.usGeneralStatus != 1 || answer.hdr.usErrorCode != 1) {
            pushTyxoErrorResult(answer.hdr);
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s', usProgressCode=0x%4.4x '%s'",
                         answer.hdr.usGeneralStatus, StatusCode2Str(answer.hdr.usGeneralStatus), answer.hdr.usErrorCode,
                         UefiErrorCode2Str(answer.hdr.usErrorCode), answer.hdr.usProgressCode,
                         UefiProgressCode2Str(answer.hdr.usProgressCode));
        } else if (answer.ullRequestDataSize < sizeof(FLASH_INFO_UEFI) || answer.ullRequestDataSize > ulReturned - UEFI_HEAD) {
            // Never more than what arrived is copied.
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "Invalid data size returned: %d", static_cast<int>(answer.ullRequestDataSize));
        } else {
            const uint32_t ulData = static_cast<uint32_t>(answer.ullRequestDataSize);
            pucData = new (std::nothrow) uint8_t[ulData];
            if (pucData == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                             "Could not allocate 0x%x Bytes for return buffer", ulData);
            } else {
                memcpy(pucData, pucResp + UEFI_HEAD, ulData);
                ulSize = ulData;
                fRet = true;
            }
        }
    }
    delete[] pucResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ulSize=%u", Bool2Str(fRet), ulSize);
    return fRet;
}

bool CCAcTyxo::FlashImageInfoGetUefi(PFLASH_INFO_UEFI pInfo, uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "ulResponseBufferSize=%u, offsetof(TYXO_RESPONSE_FLASH_INFO_UEFI, FlashInfo)=%u, "
                 "offsetof(TYXO_RESPONSE_FLASH_INFO_UEFI, CtrlHeader)=%u",
                 ulResponseBufferSize, UEFI_HEAD, 0u);
    uint8_t* pucData = nullptr;
    uint32_t ulSize = ulResponseBufferSize;
    if (pInfo == nullptr || !FlashImageInfoGetUefi(pucData, ulSize))
        return false;
    CTyxoUefiFlashInfo parser;
    const char* pszFailed = nullptr;
    if (!parser.Scan(pucData, ulSize))
        pszFailed = "m_TyxoUefiFlashInfo.Scan failed";
    else if (!parser.BoardIDGet(pInfo->ulBoardID))
        pszFailed = "m_TyxoUefiFlashInfo.BoardIdGet failed";
    else if (!parser.BiosIDGet(&pInfo->BiosID))
        pszFailed = "m_TyxoUefiFlashInfo.BiosIDGet failed";
    else if (!parser.FlashSizeGet(pInfo->ulImageSize))
        pszFailed = "m_TyxoUefiFlashInfo.FlashSizeGet failed";
    else if (!parser.BoardVariantIDGet(pInfo->ulBoardVariantID))
        pszFailed = "m_TyxoUefiFlashInfo.BoardVariantIDGet failed";
    else if (!parser.BiosVendorCreatorGet(pInfo->ulBiosVendorCreator))
        pszFailed = "m_TyxoUefiFlashInfo.BiosVendorCreatorGet failed";
    else if (!parser.WriteProtectionGet(pInfo->ulWriteProtection))
        pszFailed = "m_TyxoUefiFlashInfo.WriteProtectionGet failed";
    else if (!parser.BiosBuiltDateTimeGet(pInfo->ulBiosBuildDate, pInfo->ulBiosBuildTime))
        pszFailed = "m_TyxoUefiFlashInfo.BiosBuiltDateTimeGet failed";
    delete[] pucData;
    if (pszFailed != nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", pszFailed, "%s", "");
        return false;
    }
    uint32_t* pul = pInfo->aulMicrocodePatch;
    if (!parser.MicrocodePatchInfoGet(pul[0], pul[1], pul[2], pul[3]))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_TyxoUefiFlashInfo.MicrocodePatchInfoGet failed", "%s", "");
    if (!parser.FeatureIDGet(pInfo->ulFeatureID))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_TyxoUefiFlashInfo.FeatureIDGet failed", "%s", "");
    if (!parser.ServiceReleaseIDGet(pInfo->ulServiceReleaseID))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_TyxoUefiFlashInfo.ServiceReleaseIDGet failed", "%s", "");
    if (!parser.BiosUpdateFileNameGet(pInfo->szBiosUpdateFileName, sizeof(pInfo->szBiosUpdateFileName)))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_TyxoUefiFlashInfo.BiosUpdateFileNameGet failed", "%s", "");
    if (!parser.MicrocodeFileNameGet(pInfo->szMicrocodeFileName, sizeof(pInfo->szMicrocodeFileName)))
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_TyxoUefiFlashInfo.MicrocodeFileNameGet failed", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, ImageSize = 0x%x, ulFlashSecurityStatus = 0x%x",
                 pInfo->ulImageSize, pInfo->ulFlashSecurityStatus);
    return true;
}

bool CCAcTyxo::FlashArchiveUefi(uint8_t* pucBuffer, uint32_t ulLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulLength=%u", ulLength);
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    const uint64_t ullResp = static_cast<uint64_t>(ulLength) + UEFI_HEAD;
    uint8_t* pucResp = ullResp <= RESPONSE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
    if (pucResp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed", "Required size=%d",
                     static_cast<int>(ullResp));
        return false;
    }
    memset(pucResp, 0, ullResp);
    ClearLastStatus();
    tagTyxoRequestUefi req;
    UefiHead(req, 4, m.ulTransactionHandle, 0);
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Request (Flash Archive)", &req, sizeof(req));
    uint32_t ulReturned = 0;
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp),
                                        &ulReturned);
    bool fRet = false;
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ulReturned != ullResp) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed", "Invalid size of return block %d",
                     static_cast<int>(ulReturned));
    } else {
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                        "TYXO Response (Flash Archive)...shown data is cut off after 1024 bytes", pucResp,
                        static_cast<int>(Min32(ullResp, UEFI_HEAD + DUMP_LIMIT)), 16, 8, false);
        tagTyxoHeaderUefi hdr;
        memcpy(&hdr, pucResp, sizeof(hdr));
        if (hdr.usGeneralStatus == 1 && hdr.usErrorCode == 1) {
            if (pucBuffer != nullptr)
                memcpy(pucBuffer, pucResp + UEFI_HEAD, ulLength);
            fRet = true;
        } else {
            pushTyxoErrorResult(hdr);
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s', usProgressCode=0x%4.4x '%s'", hdr.usGeneralStatus,
                         StatusCode2Str(hdr.usGeneralStatus), hdr.usErrorCode, UefiErrorCode2Str(hdr.usErrorCode),
                         hdr.usProgressCode, UefiProgressCode2Str(hdr.usProgressCode));
        }
    }
    delete[] pucResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

bool CCAcTyxo::FlashUpdatePassImageUefi(unsigned usType, ...)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usType=%u", usType);
    delete[] m.pucFlashUpdateBuff;
    m.pucFlashUpdateBuff = nullptr;
    m.ulFlashUpdateBuffSz = 0;

    struct Part {
        uint16_t usType;
        const uint8_t* pData;
        uint32_t ulSize;
    };
    std::vector<Part> parts;
    uint64_t ullTotal = 0;
    va_list ap;
    va_start(ap, usType);
    for (unsigned uType = usType; uType != 0;) {
        if (uType < 1 || uType > 4) {
            va_end(ap);
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid BIOS ROM type", "usType=%d",
                         static_cast<int>(uType));
            return false;
        }
        Part p;
        p.usType = static_cast<uint16_t>(uType);
        p.pData = va_arg(ap, const uint8_t*);
        p.ulSize = va_arg(ap, uint32_t);
        parts.push_back(p);
        ullTotal += p.ulSize;
        uType = va_arg(ap, unsigned);
    }
    va_end(ap);
    if (parts.empty() || ullTotal == 0)
        return true;
    const uint64_t ullTable = 18ull * parts.size() + 16;
    const uint64_t ullSize = ullTotal + UEFI_HEAD + ullTable;
    if (ullSize > 0xFFFFFFFFull) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Parts too large", "size=%llu",
                     static_cast<unsigned long long>(ullSize));
        return false;
    }
    try {
        m.pucFlashUpdateBuff = new uint8_t[ullSize];
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pucFlashUpdateBuff allocation error", "%s",
                     e.what());
        return false;
    }
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullSize);
    uint8_t* p = m.pucFlashUpdateBuff;
    memset(p, 0, UEFI_HEAD);
    memcpy(p + UEFI_HEAD, &BIOS_ROM_DESCRIPTOR_SIGNATURE, 8);
    memcpy(p + UEFI_HEAD + 8 + 18 * parts.size(), &FLASH_UPDATE_UEFI_END_TOKEN, 8);
    uint64_t ullStart = ullTable;
    for (size_t i = 0; i < parts.size(); ++i) {
        BIOS_ROM_DESCRIPTOR d;
        d.usContent = parts[i].usType;
        d.ullStartOffset = ullStart;
        d.ullSize = parts[i].ulSize;
        memcpy(p + UEFI_HEAD + 8 + 18 * i, &d, sizeof(d));
        if (parts[i].ulSize > 0)
            memcpy(p + UEFI_HEAD + ullStart, parts[i].pData, parts[i].ulSize);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "usType=%s, pData=0x%08lx, ulDataSize=0x%8.8lx, ullStartOffset=0x%llx",
                     BiosRomType2Str(parts[i].usType), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parts[i].pData)),
                     static_cast<unsigned long>(parts[i].ulSize), static_cast<unsigned long long>(ullStart));
        ullStart += parts[i].ulSize;
    }
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Request buffer", p, UEFI_HEAD);
    DumpBuffer(__PRETTY_FUNCTION__, "Descriptor Table", p + UEFI_HEAD, static_cast<uint32_t>(ullTable));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, m.ulFlashUpdateBuffSz=0x%8.8lx",
                 static_cast<unsigned long>(m.ulFlashUpdateBuffSz));
    return true;
}

bool CCAcTyxo::FlashUpdateBlockUefi(bool fAbort, bool fMicrocodeUpdate, bool fForceRuntimeFlash, bool& fContinue,
                                    uint16_t& usCompletion, uint16_t& usProgressState)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fAbort=%s, fMicrocodeUpdate=%s, fForceRuntimeFlash=%s",
                 Bool2Str(fAbort), Bool2Str(fMicrocodeUpdate), Bool2Str(fForceRuntimeFlash));
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    if (m.pucFlashUpdateBuff == nullptr || m.ulFlashUpdateBuffSz < UEFI_HEAD) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "FlashUpdatePassImage has not been called before to allocate buffer", "%s", "");
        return false;
    }
    ClearLastStatus();
    tagTyxoRequestUefi head;
    UefiHead(head, 3, m.ulTransactionHandle, m.ulFlashUpdateBuffSz - UEFI_HEAD);
    head.hdr.ullSpecialCommand = fAbort ? 2 : fContinue ? 1 : 0;
    if (fMicrocodeUpdate)
        head.hdr.ullSpecialCommand |= 0x40;
    if (fForceRuntimeFlash)
        head.hdr.ullSpecialCommand |= 0x200000;
    memcpy(m.pucFlashUpdateBuff, &head, sizeof(head));
    const int nShown = static_cast<int>(Min32(m.ulFlashUpdateBuffSz, DUMP_LIMIT));
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                    "TYXO Request (Flash Update)...shown data is cut off after 1024 bytes", m.pucFlashUpdateBuff, nShown,
                    16, 8, false);
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "FlashUpdateBlockUefi Request truncated to 1024 Bytes",
                    m.pucFlashUpdateBuff, nShown, 16, 8, false);
    tagTyxoRequestUefi resp;
    memset(&resp, 0, sizeof(resp));
    uint32_t ulReturned = 0;
    const int nStatus = DeviceIoControl(IOCTL_TYXO_EXECUTE, m.pucFlashUpdateBuff, m.ulFlashUpdateBuffSz, &resp,
                                        sizeof(resp), &ulReturned);
    DumpBuffer(__PRETTY_FUNCTION__, "FlashUpdateBlockUefi Response", &resp, sizeof(resp));
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Response (Flash Update)", &resp, sizeof(resp));
    bool fRet = false;
    if (nStatus != 0) {
        TraceIoctlFailure(__PRETTY_FUNCTION__, nStatus);
    } else if (ulReturned != sizeof(resp)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed", "Invalid size of return block %d",
                     static_cast<int>(ulReturned));
    } else {
        usCompletion = resp.hdr.ActionCode.us & 0xF;
        pushTyxoErrorResult(resp.hdr);
        if (resp.hdr.usGeneralStatus == 1 && (resp.hdr.usErrorCode == 1 || resp.hdr.usErrorCode == 0x0490)) {
            fContinue = false;
            fRet = true;
        } else if (resp.hdr.usGeneralStatus == 1 && resp.hdr.usErrorCode == 2) {
            fContinue = true;
            usProgressState = resp.hdr.usProgressState;
            fRet = true;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                         "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s', usProgressCode=0x%4.4x '%s'",
                         resp.hdr.usGeneralStatus, StatusCode2Str(resp.hdr.usGeneralStatus), resp.hdr.usErrorCode,
                         UefiErrorCode2Str(resp.hdr.usErrorCode), resp.hdr.usProgressCode,
                         UefiProgressCode2Str(resp.hdr.usProgressCode));
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, fContinue=%s, usCompletion=0x%x, usProgressState=%d, m.usLastProgressCode=0x%x '%s'",
                 Bool2Str(fRet), Bool2Str(fContinue), usCompletion, usProgressState, m.usLastProgressCode,
                 UefiProgressCode2Str(m.usLastProgressCode));
    return fRet;
}

const char* UefiDescriptorTable2Str(tagBiosRomDescriptorHead* pHead, uint32_t ulSize, CString& out)
{
    const unsigned long ulExpected = 34;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pHead);
    CString cs;
    if (ulSize <= 7) {
        cs.Format("Invalid size, ulSz=%lu, expected=%lu\n", static_cast<unsigned long>(ulSize), ulExpected);
        out += cs;
        return out;
    }
    uint64_t ullSignature;
    memcpy(&ullSignature, p, 8);
    auto ch = [&](int i) { return p[i] >= 32 && p[i] < 127 ? static_cast<char>(p[i]) : '.'; };
    cs.Format("hdr.ullSignature=0x%16.16llx (%c%c%c%c%c%c%c%c)\n", static_cast<unsigned long long>(ullSignature), ch(0),
              ch(1), ch(2), ch(3), ch(4), ch(5), ch(6), ch(7));
    out += cs;
    uint32_t ulRest = ulSize - 8;
    p += 8;
    if (ulRest <= 17) {
        cs.Format("There is a head, but no data, ulSz=%lu, expected=%lu\n", static_cast<unsigned long>(ulRest), ulExpected);
        out += cs;
        return out;
    }
    static const char* const s_apszNames[] = {"Invalid", "Flash Image", "Micro code patches",
                                              "Micro code CPUId import list", "DES Encrypted Content"};
    while (ulRest > 17) {
        BIOS_ROM_DESCRIPTOR d;
        memcpy(&d, p, sizeof(d));
        if (d.usContent == 0xFFFF)
            break;
        cs.Format("usContent     =0x%4.4x, (%s)\nullStartOffset=0x%llx, (%llu)\nullSize       =0x%llx, (%llu)\n",
                  d.usContent, d.usContent < 5 ? s_apszNames[d.usContent] : "Reserved",
                  static_cast<unsigned long long>(d.ullStartOffset), static_cast<unsigned long long>(d.ullStartOffset),
                  static_cast<unsigned long long>(d.ullSize), static_cast<unsigned long long>(d.ullSize));
        out += cs;
        p += 18;
        ulRest -= 18;
    }
    if (ulRest > 7) {
        uint64_t ullToken;
        memcpy(&ullToken, p, 8);
        cs.Format("End token=0x%16.16llx\n", static_cast<unsigned long long>(ullToken));
    } else {
        cs.Format("There is a head, no final token, ulSz=%lu, expected=%lu\n", static_cast<unsigned long>(ulRest),
                  ulExpected);
    }
    out += cs;
    return out;
}
