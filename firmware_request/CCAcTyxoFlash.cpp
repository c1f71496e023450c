// Flash information and flash requests of the legacy (3) and UEFI (0x8203) categories.
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CTyxoUefiFlashInfo.h"
#include "CZoltTrace.h"
#include "ResString.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

// Length of the head in front of the data. The legacy and UEFI requests have heads of different
// types, so every offset into a request or answer buffer must use the constant of its own
// category.
const uint32_t LEGACY_HEAD = sizeof(tagTyxoRequest);
const uint32_t UEFI_HEAD = sizeof(tagTyxoRequestUefi);
const uint32_t DUMP_LIMIT = 1024;
const uint32_t INFO_DUMP_LIMIT = 16384;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

}  // namespace

// Index 0 or below gives the text without a number. CFlashImageInfo::ToString passes the position
// plus 1, so its first sector shows as [01].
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

// The list owns the sectors that Add created, so a pointer taken from it must not be deleted
// elsewhere or used after the list is gone.
CFlashImageInfo::~CFlashImageInfo()
{
    for (CSectorInfo* p : m_Sectors)
        delete p;
}

// A sector that can't be allocated is left out without an error. The total grows only together
// with the list, so the two stay in step.
void CFlashImageInfo::Add(uint32_t ulAddress, uint32_t ulSize)
{
    CSectorInfo* p = new (std::nothrow) CSectorInfo(ulAddress, ulSize);
    if (p == nullptr)
        return;
    m_Sectors.push_back(p);
    m_ulTotalSize += ulSize;
}

// Appends to out without clearing it first, and starts each sector on a new line. An empty list
// leaves out as it was.
const char* CFlashImageInfo::ToString(CString& out) const
{
    for (size_t i = 0; i < m_Sectors.size(); ++i) {
        CString csSector;
        out += "\n";
        out += m_Sectors[i]->ToString(csSector, static_cast<int>(i + 1));
    }
    return out;
}

// Asks for the sector map and adds each sector to info. Sectors already in info stay, because
// nothing clears them. Without a session for the category the method returns before it builds a
// request.
bool CCAcTyxo::FlashImageInfoGet(CFlashImageInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH))
        return false;
    uint8_t aucReq[46];
    memset(aucReq, 0, sizeof(aucReq));
    tagTyxoRequest head;
    TyxoLegacyHead(head, CATEGORY_LEGACY_FLASH, FN_FLASH_IMAGE_INFO, m.ulTransactionHandle);
    memcpy(aucReq, &head, sizeof(head));
    // Four 0xFF bytes fill the end of the 46-byte request, at 42 to 45.
    const uint32_t ulAll = 0xFFFFFFFF;
    memcpy(aucReq + 42, &ulAll, sizeof(ulAll));
    TYXO_RESPONSE_FLASH_IMAGE_INFO resp;
    memset(&resp, 0, sizeof(resp));

    TyxoRules r;
    r.usCategory = CATEGORY_LEGACY_FLASH;
    r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (FlashImageInfoGet)");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    // The fixed part in front of the sector array must have arrived. The entry count below
    // subtracts this same offset from the returned length, and a shorter answer would make that
    // subtraction wrap.
    r.ulLength = offsetof(TYXO_RESPONSE_FLASH_IMAGE_INFO, Sector);
    r.aResponseDump[0] = TyxoDump::Cut("Complete Response Buffer");
    r.eWord = TyxoRules::WORD_ABOVE;
    r.usWord = 17;
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, aucReq, sizeof(aucReq), &resp, sizeof(resp));
    bool fRet = false;
    if (Transact(x, r) == TYXO_OK) {
        const uint32_t ulReturned = x.ulReturned;
        {
            info.m_ulParameter = resp.ulParameter;
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Resp.ulParameter = 0x%x",
                         resp.ulParameter);
            // Only the entries that arrived are read.
            const uint32_t ulEntries = (ulReturned - offsetof(TYXO_RESPONSE_FLASH_IMAGE_INFO, Sector)) / 8;
            // Three limits end the loop: the entries that arrived, the 32 elements it may index,
            // and an address of 0xFFFFFFFF, which marks the end of the map. The address is tested
            // last, so it is read only for an index that passed the other two.
            for (uint32_t i = 0; i < ulEntries && i < 32 && resp.Sector[i].ulAddress != 0xFFFFFFFF; ++i)
                info.Add(resp.Sector[i].ulAddress, resp.Sector[i].ulSize);
            fRet = true;
        }
    }
    // Built after failures too, so the trace shows whatever info holds at that moment, including
    // sectors from before the call.
    CString csMap;
    info.ToString(csMap);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, sectormap='%s'", Bool2Str(fRet),
                 static_cast<const char*>(csMap));
    return fRet;
}

// Reads ulLength bytes of flash content through a temporary buffer that also has room for the
// head. pucBuffer must hold ulLength bytes and is written only on success; with a null pointer the
// exchange still runs and its result is returned, but the data is dropped.
bool CCAcTyxo::FlashArchive(uint8_t* pucBuffer, uint32_t ulLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulLength=%u", ulLength);
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_LEGACY_FLASH))
        return false;
    tagTyxoRequest req;
    TyxoLegacyHead(req, CATEGORY_LEGACY_FLASH, FN_FLASH_ARCHIVE, m.ulTransactionHandle);
    // Added in 64 bits, because a length close to 0xFFFFFFFF plus the head would wrap in 32 bits
    // and give a tiny buffer. The limit is tested before new is reached.
    const uint64_t ullResp = static_cast<uint64_t>(ulLength) + LEGACY_HEAD;
    uint8_t* pucResp = ullResp <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
    if (pucResp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed", "Required size=%d",
                     static_cast<int>(ullResp));
        return false;
    }
    memset(pucResp, 0, ullResp);
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Cut("FlashArchive Request");
    // The answer must have exactly the requested length. The copy below takes ulLength bytes
    // without looking at how many arrived, so it depends on this rule.
    r.eLength = TyxoRules::LENGTH_EXACT;
    r.ulLength = static_cast<uint32_t>(ullResp);
    r.aResponseDump[0] =
        TyxoDump::Plain("FlashArchive Response truncated to 1024 bytes", TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp));
    const bool fRet = Transact(x, r) == TYXO_OK;
    if (fRet && pucBuffer != nullptr)
        memcpy(pucBuffer, pucResp + LEGACY_HEAD, ulLength);
    delete[] pucResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Stores the image behind an empty head, ready for FlashUpdateBlock. FlashUpdatePassImageUefi uses
// the same buffer member with the UEFI head, so the last of the two calls decides what is stored,
// and each block method needs its own pass method to have run last.
bool CCAcTyxo::FlashUpdatePassImage(uint8_t* pucData, uint32_t ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "size=%u", ulSize);
    // The old image is released and both members are reset before the new allocation, so a failure
    // leaves a null pointer and size 0, which FlashUpdateBlock recognizes.
    delete[] m.pucFlashUpdateBuff;
    m.pucFlashUpdateBuff = nullptr;
    m.ulFlashUpdateBuffSz = 0;
    const uint64_t ullSize = static_cast<uint64_t>(ulSize) + LEGACY_HEAD;
    uint8_t* p = ullSize <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullSize] : nullptr;
    if (p == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not allocate Flash Update request buffer",
                     "size=%d", static_cast<int>(ullSize));
        return true;
    }
    // The head stays zero until FlashUpdateBlock writes it. With a null pucData the image part
    // stays zero as well.
    memset(p, 0, ullSize);
    if (ulSize > 0 && pucData != nullptr)
        memcpy(p + LEGACY_HEAD, pucData, ulSize);
    m.pucFlashUpdateBuff = p;
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullSize);
    return true;
}

// Sends the stored image with the number of the block to be handled. The buffer isn't consumed:
// only its head is rewritten, so one call of FlashUpdatePassImage serves any number of blocks.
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
    TyxoLegacyHead(head, CATEGORY_LEGACY_FLASH, FN_FLASH_UPDATE_BLOCK, m.ulTransactionHandle);
    // The block number takes three bytes from the subfunction position on, lowest byte first:
    // 0x012345 is stored as 45 23 01. Bits above the 24th aren't sent.
    uint8_t* pBlock = reinterpret_cast<uint8_t*>(&head) + offsetof(tagTyxoHeader, usSubfunction);
    pBlock[0] = static_cast<uint8_t>(ulBlock);
    pBlock[1] = static_cast<uint8_t>(ulBlock >> 8);
    pBlock[2] = static_cast<uint8_t>(ulBlock >> 16);
    // The image begins right behind the head, so exactly sizeof(head) bytes may be replaced here.
    memcpy(m.pucFlashUpdateBuff, &head, sizeof(head));
    tagTyxoRequest resp;
    memset(&resp, 0, sizeof(resp));
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Cut("FlashUpdateBlock Request");
    r.eLength = TyxoRules::LENGTH_EXACT;
    r.ulLength = sizeof(resp);
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, m.pucFlashUpdateBuff, m.ulFlashUpdateBuffSz, &resp, sizeof(resp));
    const bool fRet = Transact(x, r) == TYXO_OK;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Fetches the raw flash information. On entry ulSize is the largest amount of data expected, on
// success the amount delivered. pucData is then a new[] array that the caller must delete[]; on
// failure it is null and ulSize keeps the caller's value.
bool CCAcTyxo::FlashImageInfoGetUefi(uint8_t*& pucData, uint32_t& ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSize=%u", ulSize);
    pucData = nullptr;
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    const uint64_t ullResp = static_cast<uint64_t>(ulSize) + UEFI_HEAD;
    uint8_t* pucResp = ullResp <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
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
    TyxoUefiHead(req, CATEGORY_UEFI_FLASH, FN_FLASH_IMAGE_INFO, m.ulTransactionHandle);
    TyxoRules r;
    r.usCategory = CATEGORY_UEFI_FLASH;
    r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (FlashImageInfoGet)");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = UEFI_HEAD;
    r.aResponseDump[0] =
        TyxoDump::Plain("TYXO Response Data (FlashImageInfoGet)", TyxoDump::SIZE_RETURNED, INFO_DUMP_LIMIT);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_UEFI;
    r.eText = TyxoRules::TEXT_PROGRESS_UEFI;
    // Never more than what arrived is copied.
    r.eData = TyxoRules::DATA_WITHIN;
    r.ulData = sizeof(FLASH_INFO_UEFI);
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp));
    // A separate copy of the answer's head, filled by the callback below. It stays zero if the
    // callback doesn't run.
    tagTyxoRequestUefi answer;
    memset(&answer, 0, sizeof(answer));
    // Captures pucResp and answer by reference, so it may run only while this method is active,
    // before pucResp is released. The copy of a whole head fits, since the buffer was allocated
    // with UEFI_HEAD bytes on top of ulSize.
    x.fnAnswered = [&](const TyxoExchange& e) {
        memcpy(&answer, pucResp, sizeof(answer));
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, e.pszSignature, "Internal", "",
                     "nIoctlStatus=%d, ulRet=%u, pResp->ullResponseDataSize=%u", e.nIoctlStatus, e.ulReturned,
                     static_cast<unsigned>(answer.ullRequestDataSize));
    };
    bool fRet = false;
    if (Transact(x, r) == TYXO_OK) {
        {
            // The head type is shared by requests and answers, so the size of the answer's data is
            // found in the field named ullRequestDataSize. Narrowing it to 32 bits relies on the
            // data rule set above.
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

// Fetches the raw data through the other overload and spreads it over pInfo. Scan and the values
// of the first chain are mandatory, those after it optional. After a failure pInfo may be partly
// filled, because the getters write straight into it.
bool CCAcTyxo::FlashImageInfoGetUefi(PFLASH_INFO_UEFI pInfo, uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "ulResponseBufferSize=%u, offsetof(TYXO_RESPONSE_FLASH_INFO_UEFI, FlashInfo)=%u, "
                 "offsetof(TYXO_RESPONSE_FLASH_INFO_UEFI, CtrlHeader)=%u",
                 ulResponseBufferSize, UEFI_HEAD, 0u);
    uint8_t* pucData = nullptr;
    uint32_t ulSize = ulResponseBufferSize;
    // The null test comes first, so no request is made and no buffer allocated without a target.
    // When the inner call fails it has left pucData null, and there is nothing to release.
    if (pInfo == nullptr || !FlashImageInfoGetUefi(pucData, ulSize))
        return false;
    CTyxoUefiFlashInfo parser;
    const char* pszFailed = nullptr;
    // The chain stops at the first step that fails and remembers its text, which brings success
    // and failure to the same single delete[] below.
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
    // From here on a missing value is only traced as a warning, and the method still returns true.
    // A new value belongs here if callers can do without it, otherwise in the chain above.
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

// The UEFI counterpart of FlashArchive, with the same rules for pucBuffer, exact length and 64-bit
// size. It differs in the longer-running status handling: the last status is cleared first, and
// the general status and the error code are both checked.
bool CCAcTyxo::FlashArchiveUefi(uint8_t* pucBuffer, uint32_t ulLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulLength=%u", ulLength);
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    const uint64_t ullResp = static_cast<uint64_t>(ulLength) + UEFI_HEAD;
    uint8_t* pucResp = ullResp <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullResp] : nullptr;
    if (pucResp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed", "Required size=%d",
                     static_cast<int>(ullResp));
        return false;
    }
    memset(pucResp, 0, ullResp);
    ClearLastStatus();
    tagTyxoRequestUefi req;
    TyxoUefiHead(req, CATEGORY_UEFI_FLASH, FN_FLASH_ARCHIVE, m.ulTransactionHandle);
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (Flash Archive)");
    r.eLength = TyxoRules::LENGTH_EXACT;
    r.ulLength = static_cast<uint32_t>(ullResp);
    // The head is added to the limit, so the dump shows up to 1024 bytes of data behind it,
    // whereas FlashArchive counts its head within the 1024.
    r.aResponseDump[0] = TyxoDump::Plain("TYXO Response (Flash Archive)...shown data is cut off after 1024 bytes",
                                         TyxoDump::SIZE_WHOLE, UEFI_HEAD + DUMP_LIMIT);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_UEFI;
    r.eText = TyxoRules::TEXT_PROGRESS_UEFI;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pucResp, static_cast<uint32_t>(ullResp));
    const bool fRet = Transact(x, r) == TYXO_OK;
    if (fRet && pucBuffer != nullptr)
        memcpy(pucBuffer, pucResp + UEFI_HEAD, ulLength);
    delete[] pucResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Takes groups of type, data pointer and 32-bit size, ended by a type of 0, as in (1, pImage,
// ulImage, 2, pPatches, ulPatches, 0u). The compiler can't check these arguments: their types must
// match the va_arg reads exactly, and without the final 0 the loop reads past the list. The stored
// buffer is sent by FlashUpdateBlockUefi.
bool CCAcTyxo::FlashUpdatePassImageUefi(unsigned usType, ...)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usType=%u", usType);
    delete[] m.pucFlashUpdateBuff;
    m.pucFlashUpdateBuff = nullptr;
    m.ulFlashUpdateBuffSz = 0;

    // One group of arguments. The data stays with the caller and must remain valid until it has
    // been copied further down.
    struct Part {
        uint16_t usType;
        const uint8_t* pData;
        uint32_t ulSize;
    };
    // The parts are collected first because the size of the table, and with it the place of the
    // first data byte, depends on how many there are.
    std::vector<Part> parts;
    uint64_t ullTotal = 0;
    va_list ap;
    va_start(ap, usType);
    for (unsigned uType = usType; uType != 0;) {
        // Without a known type the rest of the list can't be trusted to have the expected form, so
        // the call ends here. The earlier buffer has been released by then, and an update needs a
        // new successful call.
        if (uType < 1 || uType > 4) {
            va_end(ap);
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid BIOS ROM type", "usType=%d",
                         static_cast<int>(uType));
            return false;
        }
        Part p;
        p.usType = static_cast<uint16_t>(uType);
        // The three reads must stay separate statements in this order; as arguments of one call
        // their order wouldn't be fixed.
        p.pData = va_arg(ap, const uint8_t*);
        p.ulSize = va_arg(ap, uint32_t);
        parts.push_back(p);
        ullTotal += p.ulSize;
        uType = va_arg(ap, unsigned);
    }
    va_end(ap);
    // Nothing to store counts as success, but no buffer exists afterwards, and
    // FlashUpdateBlockUefi will refuse to send.
    if (parts.empty() || ullTotal == 0)
        return true;
    // The table is an 8-byte signature, 18 bytes per part and an 8-byte end token. Two parts take
    // 52 bytes.
    const uint64_t ullTable = 18ull * parts.size() + 16;
    const uint64_t ullSize = ullTotal + UEFI_HEAD + ullTable;
    // The buffer size is kept in a 32-bit member, so a larger sum must be refused before it is
    // narrowed. The sums up to here are formed in 64 bits.
    if (ullSize > 0xFFFFFFFFull) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Parts too large", "size=%llu",
                     static_cast<unsigned long long>(ullSize));
        return false;
    }
    try {
        // If new throws, the assignment doesn't happen, so the pointer stays null and the size,
        // set only afterwards, stays 0.
        m.pucFlashUpdateBuff = new uint8_t[ullSize];
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pucFlashUpdateBuff allocation error", "%s",
                     e.what());
        return false;
    }
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullSize);
    uint8_t* p = m.pucFlashUpdateBuff;
    // Only the head needs clearing, because signature, descriptors, end token and parts together
    // cover the rest of the buffer.
    memset(p, 0, UEFI_HEAD);
    memcpy(p + UEFI_HEAD, &BIOS_ROM_DESCRIPTOR_SIGNATURE, 8);
    memcpy(p + UEFI_HEAD + 8 + 18 * parts.size(), &FLASH_UPDATE_UEFI_END_TOKEN, 8);
    // Start offsets count from the end of the head, not from the start of the buffer. Two parts of
    // 100 and 50 bytes start at 52 and 152, and the data behind the head ends at 202.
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
    // Only the head and the table are dumped, not the images. The head still shows zeros, since
    // FlashUpdateBlockUefi fills it in later.
    DumpBuffer(__PRETTY_FUNCTION__, "TYXO Request buffer", p, UEFI_HEAD);
    DumpBuffer(__PRETTY_FUNCTION__, "Descriptor Table", p + UEFI_HEAD, static_cast<uint32_t>(ullTable));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, m.ulFlashUpdateBuffSz=0x%8.8lx",
                 static_cast<unsigned long>(m.ulFlashUpdateBuffSz));
    return true;
}

// Runs one step of the update. fContinue works both ways: the caller starts with false and repeats
// the call with the returned value for as long as it is true. The return value must be looked at
// first, because a failed step leaves fContinue as it was. usProgressState is written only while
// the update goes on.
bool CCAcTyxo::FlashUpdateBlockUefi(bool fAbort, bool fMicrocodeUpdate, bool fForceRuntimeFlash, bool& fContinue,
                                    uint16_t& usCompletion, uint16_t& usProgressState)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "fAbort=%s, fMicrocodeUpdate=%s, fForceRuntimeFlash=%s",
                 Bool2Str(fAbort), Bool2Str(fMicrocodeUpdate), Bool2Str(fForceRuntimeFlash));
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_UEFI_FLASH))
        return false;
    // Besides catching a missing image, this keeps the data size passed to TyxoUefiHead, buffer
    // size less head, from wrapping.
    if (m.pucFlashUpdateBuff == nullptr || m.ulFlashUpdateBuffSz < UEFI_HEAD) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "FlashUpdatePassImage has not been called before to allocate buffer", "%s", "");
        return false;
    }
    ClearLastStatus();
    tagTyxoRequestUefi head;
    TyxoUefiHead(head, CATEGORY_UEFI_FLASH, FN_FLASH_UPDATE_BLOCK, m.ulTransactionHandle,
                 m.ulFlashUpdateBuffSz - UEFI_HEAD);
    // The low bits hold the step: 2 aborts and wins over fContinue, 1 continues, 0 starts. The
    // option flags are added on top, so a continued microcode update sends 0x41 and an abort with
    // forced runtime flash 0x200002.
    head.hdr.ullSpecialCommand = fAbort ? 2 : fContinue ? 1 : 0;
    if (fMicrocodeUpdate)
        head.hdr.ullSpecialCommand |= 0x40;
    if (fForceRuntimeFlash)
        head.hdr.ullSpecialCommand |= 0x200000;
    memcpy(m.pucFlashUpdateBuff, &head, sizeof(head));
    tagTyxoRequestUefi resp;
    memset(&resp, 0, sizeof(resp));
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Plain("TYXO Request (Flash Update)...shown data is cut off after 1024 bytes",
                                        TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
    r.aRequestDump[1] =
        TyxoDump::Plain("FlashUpdateBlockUefi Request truncated to 1024 Bytes", TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
    r.eDumpAt = TyxoRules::DUMP_ALWAYS;
    r.aResponseDump[0] = TyxoDump::Cut("FlashUpdateBlockUefi Response");
    r.aResponseDump[1] = TyxoDump::Cut("TYXO Response (Flash Update)");
    r.eLength = TyxoRules::LENGTH_EXACT;
    r.ulLength = sizeof(resp);
    // Every answer is recorded; an update step also succeeds while it goes on or when done.
    r.eText = TyxoRules::TEXT_PROGRESS_UEFI;
    TyxoExchange x(__PRETTY_FUNCTION__, m.pucFlashUpdateBuff, m.ulFlashUpdateBuffSz, &resp, sizeof(resp));
    bool fRet = false;
    if (Transact(x, r) == TYXO_OK) {
        // The completion is the low four bits of the action code, so 0x123 gives 3. It is set for
        // every answer that gets this far, including one that is judged a failure below.
        usCompletion = resp.hdr.ActionCode.us & 0xF;
        pushTyxoErrorResult(resp.hdr);
        const bool fGeneral = resp.hdr.usGeneralStatus == STATUS_SUCCESS;
        // The status is judged here and not by the rules, because an answer that reports progress
        // has an error code other than success and must still count as a good step.
        if (fGeneral && (resp.hdr.usErrorCode == ERROR_SUCCESS_CODE || resp.hdr.usErrorCode == ERROR_UEFI_FLASH_DONE)) {
            fContinue = false;
            fRet = true;
        } else if (fGeneral && resp.hdr.usErrorCode == ERROR_UEFI_IN_PROGRESS) {
            fContinue = true;
            usProgressState = resp.hdr.usProgressState;
            fRet = true;
        } else {
            FirmwareFailure(__PRETTY_FUNCTION__, r, resp.hdr);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, fContinue=%s, usCompletion=0x%x, usProgressState=%d, m.usLastProgressCode=0x%x '%s'",
                 Bool2Str(fRet), Bool2Str(fContinue), usCompletion, usProgressState, m.usLastProgressCode,
                 UefiProgressCode2Str(m.usLastProgressCode));
    return fRet;
}

// Describes a descriptor table as built by FlashUpdatePassImageUefi, without the request head, and
// appends the text to out. Each part is read only after the remaining size has been checked, so a
// table that is cut short gives a message in place of the missing part.
const char* UefiDescriptorTable2Str(tagBiosRomDescriptorHead* pHead, uint32_t ulSize, CString& out)
{
    // The size of a table with one descriptor: 8 for the signature, 18 for the descriptor and 8
    // for the end token.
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
    // Shows bytes outside the printable ASCII range as dots. The lambda refers to p itself, not to
    // a copy, so it must be used before p moves past the signature.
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
    // Runs while a whole 18-byte descriptor is left. A table of 52 bytes leaves 44 after the
    // signature, then 26, then 8, which ends the loop in front of the end token.
    while (ulRest > 17) {
        BIOS_ROM_DESCRIPTOR d;
        // Descriptors follow each other every 18 bytes and so aren't aligned for 64-bit fields;
        // copying avoids access through a misaligned pointer.
        memcpy(&d, p, sizeof(d));
        // If more data follows the table, the remaining size alone doesn't end the loop, so a
        // content of 0xFFFF stops it too. p then still points at that position, and the token is
        // read from there.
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
    // Covers both ways out of the loop. A table of 30 bytes leaves 22 and, after one descriptor,
    // 4, which is too short for a token and gives the second message.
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
