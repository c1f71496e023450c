// Requests of system data access (0x8000) and the system and product information of
// miscellaneous functions (0x8001).
#include <cstring>
#include <new>

#include "CCAcTyxo.h"
#include "CCTyxoSysInfo.h"
#include "CSystemData.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

const uint32_t USER_LOGO_ID = 0x203;
const uint32_t DUMP_LIMIT = 1024;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// Items that hold BIOS or disk passwords: their data is never dumped in the clear.
bool IsSecretItem(uint32_t ulDataId) { return ulDataId == 0x400 || ulDataId == 0x401 || ulDataId == 0x500; }

// Dump of at most 1024 bytes of an ulSize-byte buffer; the item data from ulDataOffset on
// is masked for secret items.
TyxoDump ItemDump(const char* pszTitle, uint32_t ulSize, uint32_t ulDataId, uint32_t ulDataOffset)
{
    // Masking starts at ulDataOffset, so the header stays readable in the trace. A secret item
    // without bytes behind that offset has nothing to mask and takes the plain dump.
    if (IsSecretItem(ulDataId) && ulSize > ulDataOffset)
        return TyxoDump::Secure(pszTitle, static_cast<int>(ulDataOffset));
    return TyxoDump::Plain(pszTitle, TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
}

// The rules of the legacy-form answers: status 1, the status texts.
TyxoRules LegacyRules(const char* pszRequestTitle)
{
    // A status rule is part of these rules, so the methods below go by the result of Transact,
    // unlike the setup-item methods, which read the status from the header afterwards.
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Cut(pszRequestTitle);
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eText = TyxoRules::TEXT_STATUS;
    return r;
}

// Answers that hold at least the head and whose length word is usWord, ulWhole bytes in all.
TyxoRules HeadAndWordRules(const char* pszRequestTitle, const char* pszResponseTitle, uint16_t usCategory,
                           uint16_t usWord, uint32_t ulWhole)
{
    TyxoRules r = LegacyRules(pszRequestTitle);
    r.usCategory = usCategory;
    r.eLength = TyxoRules::LENGTH_WITHIN;
    // The lower limit is the bare header. SystemDataEnumerate relies on it when it subtracts the
    // header size from the returned length.
    r.ulLength = sizeof(tagTyxoRequest);
    r.aResponseDump[0] = TyxoDump::Cut(pszResponseTitle, TyxoDump::SIZE_RETURNED);
    // A usWord of 0 leaves the length-word rule out. SystemDataEnumerate needs that because the
    // length of its answer depends on the number of IDs.
    if (usWord != 0) {
        r.eWord = TyxoRules::WORD_EQUAL;
        r.usWord = usWord;
        r.ulWordReturned = ulWhole;
    }
    return r;
}

}  // namespace

uint32_t CCAcTyxo::AccessKeyFind(uint32_t ulDataId) { return SystemDataAccessKeyFind(ulDataId); }

// Asks for the minimum, maximum and current length of an item. The key comes from the caller, in
// contrast to SystemDataRead and SystemDataWrite, which look it up by ID; SystemDataInfoGet passes
// the key of its table row. pInfo may be null if just the result matters, and it is left alone on
// failure.
bool CCAcTyxo::SystemDataInfoItemGet(uint32_t ulDataId, uint32_t ulAccessKey, PSYSTEM_DATA_INFO pInfo)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataId=0x%8.8lx '%s'",
                 static_cast<unsigned long>(ulDataId), SystemDataText(ulDataId));
    bool fRet = false;
    TYXO_RESPONSE_SYSTEM_DATA_INFO resp;
    memset(&resp, 0, sizeof(resp));
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        TYXO_REQUEST_SYSTEM_DATA_ID req;
        TyxoLegacyHead(req.head, CATEGORY_SYSTEM_DATA, FN_ITEM_INFO, m.ulTransactionHandle);
        req.ulDataId = ulDataId;
        req.ulAccessKey = ulAccessKey;
        const TyxoRules r =
            HeadAndWordRules("TYXO Request (GET_SYSTEM_DATA_INFO)", "TYXO Response (GET_SYSTEM_DATA_INFO)",
                             CATEGORY_SYSTEM_DATA, 24, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x, r) == TYXO_OK) {
            if (pInfo)
                *pInfo = resp.info;
            fRet = true;
        }
    }
    CString csDetail;
    // The lengths are added to the trace on success alone, because a failed request leaves nothing
    // meaningful in resp.info.
    if (fRet)
        csDetail.Format(",ulDataId=0x%8.8lx, MinDataLength=%lu, MaxDataLength=%lu, CurDataLength=%lu",
                        static_cast<unsigned long>(ulDataId), static_cast<unsigned long>(resp.info.MinDataLength),
                        static_cast<unsigned long>(resp.info.MaxDataLength),
                        static_cast<unsigned long>(resp.info.CurDataLength));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s%s", Bool2Str(fRet),
                 static_cast<const char*>(csDetail));
    return fRet;
}

// Reads an item of exactly ulSize bytes. The length rule asks for an answer of header plus ulSize,
// so the caller must know the item's size beforehand. QVSystemDataRead sizes its buffer from the
// session instead.
bool CCAcTyxo::SystemDataRead(uint32_t ulDataId, uint8_t* pData, uint32_t ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataId=0x%8.8lx '%s', size=%u",
                 static_cast<unsigned long>(ulDataId), SystemDataText(ulDataId), ulSize);
    bool fRet = false;
    const uint32_t ulHead = sizeof(TYXO_RESPONSE_SYSTEM_DATA_READ);
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        uint8_t* pResp = nullptr;
        // Guards the addition: a sum beyond 32 bits would wrap and allocate far less than the data
        // needs. Such a size leaves pResp null and takes the same path as a failed allocation.
        if (ulSize <= UINT32_MAX - ulHead)
            pResp = new (std::nothrow) uint8_t[ulSize + ulHead]();
        if (!pResp) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed",
                         "Required size=%d", static_cast<int>(ulSize + ulHead));
        } else {
            const uint32_t ulOutSize = ulSize + ulHead;
            TYXO_REQUEST_SYSTEM_DATA_ID req;
            TyxoLegacyHead(req.head, CATEGORY_SYSTEM_DATA, FN_READ, m.ulTransactionHandle);
            req.ulDataId = ulDataId;
            req.ulAccessKey = AccessKeyFind(ulDataId);
            TyxoRules r = LegacyRules("SystemDataRead Request");
            r.eLength = TyxoRules::LENGTH_EXACT;
            r.ulLength = ulOutSize;
            r.aResponseDump[0] =
                ItemDump("SystemDataRead Response truncated to 1024 Bytes", ulOutSize, ulDataId, ulHead);
            TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pResp, ulOutSize);
            if (Transact(x, r) == TYXO_OK) {
                // pData is filled after the answer has passed the rules, so on failure it keeps
                // its old contents. A null pData is allowed and turns the call into a mere test.
                if (pData && ulSize)
                    memcpy(pData, pResp + ulHead, ulSize);
                fRet = true;
            }
            delete[] pResp;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Header and data must go out as one block, so both are placed in a single allocation. With a null
// pData and a nonzero ulSize the data part is sent as zeros, since the trailing () of the new
// expression clears the buffer.
bool CCAcTyxo::SystemDataWrite(uint32_t ulDataId, const uint8_t* pData, uint32_t ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataId=0x%8.8lx '%s', size=%u",
                 static_cast<unsigned long>(ulDataId), SystemDataText(ulDataId), ulSize);
    bool fRet = false;
    const uint32_t ulHead = sizeof(TYXO_REQUEST_SYSTEM_DATA_WRITE);
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        uint8_t* pReq = nullptr;
        if (ulSize <= UINT32_MAX - ulHead)
            pReq = new (std::nothrow) uint8_t[ulSize + ulHead]();
        if (!pReq) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not allocate buffer for request",
                         "size=%d", static_cast<int>(ulSize + ulHead));
        } else {
            const uint32_t ulReqSize = ulSize + ulHead;
            TYXO_REQUEST_SYSTEM_DATA_WRITE head;
            // The header is built in a local structure and then copied in, so the raw byte buffer
            // is never accessed as that structure.
            TyxoLegacyHead(head.head, CATEGORY_SYSTEM_DATA, FN_WRITE, m.ulTransactionHandle);
            head.ulDataId = ulDataId;
            head.ulAccessKey = AccessKeyFind(ulDataId);
            head.ulSize = ulSize;
            memcpy(pReq, &head, sizeof(head));
            if (pData && ulSize)
                memcpy(pReq + ulHead, pData, ulSize);
            tagTyxoRequest resp;
            memset(&resp, 0, sizeof(resp));
            // No title is passed because the request dump is replaced on the next line: this
            // request carries the item data itself, and ItemDump picks the masked form for
            // password items.
            TyxoRules r = LegacyRules(nullptr);
            r.aRequestDump[0] = ItemDump("TYXO Request (WRITE_SYSTEM_DATA)", ulReqSize, ulDataId, ulHead);
            r.eLength = TyxoRules::LENGTH_EXACT;
            r.ulLength = sizeof(resp);
            r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (WRITE_SYSTEM_DATA)", TyxoDump::SIZE_RETURNED);
            TyxoExchange x(__PRETTY_FUNCTION__, pReq, ulReqSize, &resp, sizeof(resp));
            fRet = Transact(x, r) == TYXO_OK;
            delete[] pReq;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Adds the IDs that the firmware lists to ids without clearing the set first; a repeated ID is
// stored once. ids is not touched when the method returns false.
bool CCAcTyxo::SystemDataEnumerate(uint32_t ulAccessKey, std::set<uint32_t>& ids)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    bool fRet = false;
    CString csIds;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        TYXO_REQUEST_SYSTEM_DATA_ENUMERATE req;
        TyxoLegacyHead(req.head, CATEGORY_SYSTEM_DATA, FN_ENUMERATE, m.ulTransactionHandle);
        req.ulAccessKey = ulAccessKey;
        TYXO_RESPONSE_SYSTEM_DATA_ENUMERATE resp;
        memset(&resp, 0, sizeof(resp));
        TyxoRules r = HeadAndWordRules("TYXO Request (ENUMERATE_SYSTEM_DATA)", "TYXO Response (ENUMERATE_SYSTEM_DATA)",
                                       CATEGORY_SYSTEM_DATA, 0, 0);
        r.eRecord = TyxoRules::RECORD_LEGACY;
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x, r) == TYXO_OK) {
            const uint32_t ulReturned = x.ulReturned;
            {
                // The count follows from what arrived: 12 bytes behind the header give 3 IDs. The
                // subtraction is unsigned and depends on the rule that an answer holds at least
                // the header.
                const uint32_t ulCount = (ulReturned - sizeof(tagTyxoRequest)) / sizeof(uint32_t);
                for (uint32_t i = 0; i < ulCount; ++i) {
                    const uint32_t ulId = resp.aulIds[i];
                    // An ID of 0 ends the list, so unused entries at its end do not get into the
                    // set.
                    if (ulId == 0)
                        break;
                    ids.insert(ulId);
                    CString csOne;
                    csOne.Format("[%u]=0x%8.8lx, ", i, static_cast<unsigned long>(ulId));
                    csIds += csOne;
                }
                fRet = true;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ID's (%s)", Bool2Str(fRet),
                 static_cast<const char*>(csIds));
    return fRet;
}

// Collects an info item for each ID that the firmware lists and g_SystemDataMap also contains, in
// the order of the table. Items are appended to list, which is not cleared first. A row whose info
// request fails is left out without failing the call.
bool CCAcTyxo::SystemDataInfoGet(CSystemData& list)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    std::set<uint32_t> ids;
    bool fRet = false;
    if (!SystemDataEnumerate(CSystemDataKeys::SystemInfoKey(), ids)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "SystemDataEnumerate failed", "%s", "");
    } else {
        // One spare item is allocated ahead and filled in place. It is handed over when the info
        // request succeeds and reused for the next row when it fails.
        CSystemDataItem* pItem = new (std::nothrow) CSystemDataItem;
        bool fAllocated = pItem != nullptr;
        for (const SYSTEM_DATA_MAP_ENTRY& row : g_SystemDataMap) {
            if (!pItem)
                break;
            if (!ids.count(row.ulDataId))
                continue;
            pItem->m_ulDataId = row.ulDataId;
            pItem->m_ulAccessKey = row.ulAccessKey;
            if (!SystemDataInfoItemGet(row.ulDataId, row.ulAccessKey, &pItem->m_Info))
                continue;
            // From here the list holds the pointer, so pItem must get a new object at once.
            // Otherwise the next row would overwrite the stored item, and the delete below would
            // free it.
            list.m_Items.push_back(pItem);
            pItem = new (std::nothrow) CSystemDataItem;
            fAllocated = pItem != nullptr;
        }
        // Frees the spare that was not handed over. After a failed allocation pItem is null, and
        // delete does nothing.
        delete pItem;
        if (!fAllocated)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation error", "%s", "");
        // A failed allocation gives false even if list already holds finished items, and so does a
        // list that is still empty.
        fRet = fAllocated && !list.m_Items.empty();
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, items=%zu", Bool2Str(fRet),
                 list.m_Items.size());
    return fRet;
}

// Sends header with an info request and returns the info record of the logo item, not image data,
// in a new array. On success the caller owns pData and must free it with delete[]. An array that
// pData pointed to before is not freed here.
bool CCAcTyxo::SystemDataLogoGet(SYSTEM_DATA_LOGO_HEADER& header, uint8_t*& pData, size_t& nSize)
{
    const uint32_t ulKey = AccessKeyFind(USER_LOGO_ID);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "dwAccessKey=0x%8.8lx",
                 static_cast<unsigned long>(ulKey));
    bool fRet = false;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        TYXO_REQUEST_SYSTEM_DATA_LOGO req;
        TyxoLegacyHead(req.head, CATEGORY_SYSTEM_DATA, FN_ITEM_INFO, m.ulTransactionHandle);
        req.ulDataId = USER_LOGO_ID;
        req.ulAccessKey = ulKey;
        req.logo = header;
        uint8_t aucResp[67];
        // The bytes are copied into resp whatever Transact returns, so they must be defined even
        // if no answer arrives.
        memset(aucResp, 0, sizeof(aucResp));
        TYXO_RESPONSE_SYSTEM_DATA_INFO resp;
        const TyxoRules r =
            HeadAndWordRules("TYXO Request (GET_SYSTEM_DATA_LOGO)", "TYXO Response (GET_SYSTEM_DATA_LOGO)",
                             CATEGORY_SYSTEM_DATA, 24, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), aucResp, sizeof(aucResp));
        const ETyxoResult eResult = Transact(x, r);
        memcpy(&resp, aucResp, sizeof(resp));
        if (eResult == TYXO_OK) {
            // A current length of 0 means there is no logo, so the call returns false although the
            // request itself worked.
            if (resp.info.CurDataLength == 0) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "The user logo holds no data", "%s",
                             "");
            } else {
                pData = new (std::nothrow) uint8_t[sizeof(resp.info)];
                if (pData) {
                    memcpy(pData, &resp.info, sizeof(resp.info));
                    nSize = sizeof(resp.info);
                    fRet = true;
                }
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Reads an item into a buffer of the session's size. Success is 1 and not 0: 0 means that the
// ioctl failed, 0x100 that the session check did, and a refusal returns the firmware's own error
// code. data is replaced on success and otherwise keeps its contents.
uint32_t CCAcTyxo::QVSystemDataRead(uint32_t ulDataId, std::vector<uint8_t>& data)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulDataId=0x%8.8lx '%s'",
                 static_cast<unsigned long>(ulDataId), SystemDataText(ulDataId));
    const uint32_t RESULT_WRONG_CATEGORY = 0x100;
    const uint32_t RESULT_BUFFER = 0x401;
    const uint32_t RESULT_IOCTL = 0;
    const uint32_t ulHead = sizeof(TYXO_RESPONSE_SYSTEM_DATA_READ);
    // Starting with RESULT_BUFFER covers a failed allocation, a session buffer smaller than the
    // header and the Transact results that have no branch below.
    uint32_t ulRet = RESULT_BUFFER;
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SYSTEM_DATA)) {
        ulRet = RESULT_WRONG_CATEGORY;
    } else {
        const uint32_t ulOutSize = m.ulResponseBufferSize;
        // The header must fit in the buffer, because it is copied out of pResp below even when the
        // exchange failed.
        uint8_t* pResp = ulOutSize >= ulHead ? new (std::nothrow) uint8_t[ulOutSize]() : nullptr;
        if (!pResp) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed",
                         "Required size=%d", static_cast<int>(ulOutSize));
        } else {
            TYXO_REQUEST_SYSTEM_DATA_ID req;
            TyxoLegacyHead(req.head, CATEGORY_SYSTEM_DATA, FN_READ, m.ulTransactionHandle);
            req.ulDataId = ulDataId;
            req.ulAccessKey = AccessKeyFind(ulDataId);
            TyxoRules r = LegacyRules("SystemDataRead Request");
            r.eLength = TyxoRules::LENGTH_EXACT;
            r.ulLength = ulOutSize;
            r.aResponseDump[0] =
                ItemDump("SystemDataRead Response truncated to 1024 Bytes", ulOutSize, ulDataId, ulHead);
            TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pResp, ulOutSize);
            const ETyxoResult eResult = Transact(x, r);
            const uint32_t ulReturned = x.ulReturned;
            TYXO_RESPONSE_SYSTEM_DATA_READ head;
            memcpy(&head, pResp, sizeof(head));
            if (eResult == TYXO_IOCTL_FAILED) {
                ulRet = RESULT_IOCTL;
            } else if (eResult == TYXO_FIRMWARE_FAILED) {
                ulRet = head.head.hdr.usErrorCode;
            } else if (eResult == TYXO_OK) {
                {
                    // The firmware's length may pass what arrived: copy only what the answer holds.
                    const uint32_t ulHeld = ulReturned - ulHead;
                    // With 60 data bytes held, a reported size of 100 copies 60 and a reported
                    // size of 40 copies 40.
                    const uint32_t ulReported = head.ulDataSize;
                    const uint32_t ulCopy = ulReported < ulHeld ? ulReported : ulHeld;
                    data.assign(pResp + ulHead, pResp + ulHead + ulCopy);
                    ulRet = 1;
                }
            }
            delete[] pResp;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0X%X", ulRet);
    return ulRet;
}

// Fetches the system and product information in one fixed-size answer. pInfo may be null and is
// written on success alone.
bool CCAcTyxo::SystemAndProductInfoGet(PTYXO_SYS_N_PRODUCT_INFO pInfo)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    bool fRet = false;
    TYXO_RESPONSE_SYS_N_PRODUCT_INFO resp;
    // Cleared in advance because the Leave trace reads resp.info even when the session check
    // failed and nothing was sent; it then shows zeros.
    memset(&resp, 0, sizeof(resp));
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_MISC)) {
        tagTyxoRequest req;
        TyxoLegacyHead(req, CATEGORY_MISC, FN_SYS_N_PRODUCT_INFO, m.ulTransactionHandle);
        const TyxoRules r = HeadAndWordRules("TYXO Request (GET_SYS_N_PRODUCT_INFO)",
                                             "TYXO Response (GET_SYS_N_PRODUCT_INFO)", CATEGORY_MISC, 18, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x, r) == TYXO_OK) {
            if (pInfo)
                *pInfo = resp.info;
            fRet = true;
        }
    }
    uint32_t ulBoardId, ulBiosVersion;
    uint16_t usBiosFlag;
    // The traced numbers span neighbouring fields of the record: the flag takes two bytes from
    // ucBiosFlagLow on, the version four bytes from MinorRevision on. memcpy reads them without
    // alignment demands. Reordering those fields would change the traced values.
    memcpy(&ulBoardId, &resp.info, sizeof(ulBoardId));
    memcpy(&usBiosFlag, &resp.info.ucBiosFlagLow, sizeof(usBiosFlag));
    memcpy(&ulBiosVersion, &resp.info.MinorRevision, sizeof(ulBiosVersion));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, ulBoardId=0x%8.8lx, usBiosFlag=0x%4.4x, BiosVersion=0x%8.8lx", Bool2Str(fRet),
                 static_cast<unsigned long>(ulBoardId), usBiosFlag, static_cast<unsigned long>(ulBiosVersion));
    return fRet;
}

bool CCAcTyxo::SystemAndProductInfo2Str(PTYXO_SYS_N_PRODUCT_INFO pInfo, CString& csOut)
{
    return TyxoSysAndProductInfo2Str(pInfo, csOut);
}

bool CCAcTyxo::MessageIndicatorSet()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(false));
    return false;
}
