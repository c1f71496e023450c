// NVRAM services (category 7): entries with password, reading the variables as one
// image and writing an image back.
#include <cstring>
#include <exception>
#include <new>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

// Opens an NVRAM session with a password, then reads the variables into a caller's buffer or
// writes an image back. Both entry methods go through NvramEnter, which on success stores the
// transaction handle and the service category in m. GetNvramVariables and SetNvramVariables refuse
// to run until that category is set, and they put the stored handle into their requests. Each
// request is one zeroed heap block, a fixed head followed by variable parts, which the method
// passes to Transact and frees itself. Sizes are checked before the allocation because the lengths
// go into 16-bit and 32-bit fields.
const uint32_t RET_SUCCESS = 0;
const uint32_t RET_FAILURE = 1;
const uint32_t RET_PASSWORD_INVALID = 3;
const uint32_t RET_NOT_AVAILABLE = 108;
// Returned for both protection errors in EntryFailureRet and also when a version 2 entry is
// refused because of its encoding.
const uint32_t RET_PROTECTED = 121;
const uint32_t GET_DUMP_LIMIT = 1024;
const uint32_t SET_DUMP_LIMIT = 8192;
// Either bit means that the request carries an exclude/include list. The get copies the list just
// when one of them is set; the set also clears them when there is no list to send.
const uint16_t LIST_POLICY_BITS = 0x0003;
// Requests and answers both start with this header. The data size written into a request head is
// therefore the total size minus HEAD.
const size_t HEAD = sizeof(tagTyxoHeaderNvramServices);

// Narrows the firmware's error code to the values callers of the entry methods can tell apart. A
// code not listed here becomes RET_FAILURE; the detail stays in the result that NvramEnter has
// already pushed.
uint32_t EntryFailureRet(uint16_t usError)
{
    if (usError == ERROR_PASSWORD_INVALID)
        return RET_PASSWORD_INVALID;
    if (usError == ERROR_SMARTCARD_PROTECTED || usError == ERROR_KESTRELON_PROTECTED)
        return RET_PROTECTED;
    return RET_FAILURE;
}

// Zeroed request of ulSize bytes; null (traced as an exception) when it cannot be allocated.
uint8_t* NewRequest(const char* pszSig, const char* pszText, size_t nSize)
{
    // The exception is turned into a null return because the callers hold raw pointers. In
    // GetNvramVariables the first buffer must still reach its delete[] when the second allocation
    // fails. The caller owns the block and frees it with delete[].
    try {
        return new uint8_t[nSize]();
    } catch (const std::exception& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Exception", pszText, "%s", e.what());
        return nullptr;
    }
}

}  // namespace

uint32_t CCAcTyxo::EnterNvramServicesWithPassword(uint8_t* pPassword, uint32_t ulLength, uint16_t usRights)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 CATEGORY_NVRAM_SERVICES, ServiceCategory2Str(CATEGORY_NVRAM_SERVICES));
    // Version 1 has no encoding field in its request, so the 0 passed here is not sent.
    uint32_t ulRet = NvramEnter(__PRETTY_FUNCTION__, pPassword, ulLength, usRights, 1, 0);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), m.ulTransactionHandle);
    return ulRet;
}

uint32_t CCAcTyxo::EnterNvramServicesWithPasswordV2(uint8_t* pPassword, uint32_t ulLength, uint16_t usRights,
                                                    uint8_t ucEncoding)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "usServiceCategory=0x%4.4x, '%s', usAppliedSetupRights=0x%4.4x, ucEncoding=0x%2.2x",
                 CATEGORY_NVRAM_SERVICES, ServiceCategory2Str(CATEGORY_NVRAM_SERVICES), usRights, ucEncoding);
    uint32_t ulRet = NvramEnter(__PRETTY_FUNCTION__, pPassword, ulLength, usRights, 2, ucEncoding);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), m.ulTransactionHandle);
    return ulRet;
}

// Shared body of both entry methods. pszSig is the caller's signature, so the traces name the
// public method. The version selects the request head and the expected answer size. m is updated
// here just on success, so a refused entry leaves the former category and handle in place.
uint32_t CCAcTyxo::NvramEnter(const char* pszSig, uint8_t* pPassword, uint32_t ulLength, uint16_t usRights,
                              uint16_t usVersion, uint8_t ucEncoding)
{
    // An open session is traced but does not stop the new entry. If the entry succeeds, its handle
    // replaces the old one.
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal", "Previous service enter call might not have seen an exit!",
                     "m.usServiceCategory=0x%4.4x '%s'", m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    ClearLastStatus();
    if (!CheckServiceAvailable(CATEGORY_NVRAM_SERVICES)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "NVRAM_SERVICES_API is not supported", "%s", "");
        return RET_NOT_AVAILABLE;
    }
    // The request head stores the length in 16 bits, so 65536 would be sent as 0. The limit also
    // keeps the size sum below far from wrapping.
    if (ulLength > 0xFFFF) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Password too long",
                     "ulLength=%u does not fit the 16-bit length field", ulLength);
        return RET_FAILURE;
    }
    const bool fV2 = usVersion == 2;
    const uint32_t ulFixed = fV2 ? sizeof(TYXO_REQUEST_NVRAM_ENTER_V2) : sizeof(TYXO_REQUEST_NVRAM_ENTER);
    // At least one byte follows the fixed part. With an empty password the length field says 0 and
    // that single byte stays zero from the allocation.
    const uint32_t ulReqSize = (ulLength ? ulLength : 1) + ulFixed;
    uint8_t* pReq = NewRequest(pszSig, "TYXO_REQUEST_SETTINGS_API_ENTER_WITH_PASSWORD allocation error", ulReqSize);
    if (!pReq)
        return RET_FAILURE;

    // The head is filled in a local struct and copied, so the byte buffer is not accessed through
    // a struct pointer. Both branches set the same fields, except that version 2 adds the encoding
    // and the allocated buffer size.
    if (fV2) {
        TYXO_REQUEST_NVRAM_ENTER_V2 head;
        memset(&head, 0, sizeof(head));
        TyxoNvramHead(head.head, FN_ENTER, usVersion, 0, ulReqSize - HEAD);
        head.head.usAllocatedRequestBufferSize = 50;
        head.usSetupRights = usRights;
        head.ucEncoding = ucEncoding;
        head.usPasswordLength = static_cast<uint16_t>(ulLength);
        memcpy(pReq, &head, sizeof(head));
    } else {
        TYXO_REQUEST_NVRAM_ENTER head;
        memset(&head, 0, sizeof(head));
        TyxoNvramHead(head.head, FN_ENTER, usVersion, 0, ulReqSize - HEAD);
        head.usSetupRights = usRights;
        head.usPasswordLength = static_cast<uint16_t>(ulLength);
        memcpy(pReq, &head, sizeof(head));
    }
    if (ulLength && pPassword)
        memcpy(pReq + ulFixed, pPassword, ulLength);

    // The larger version 2 struct serves both versions. For version 1 ulOutSize offers just the
    // smaller answer, so the fields beyond it stay zero and are not read below.
    TYXO_RESPONSE_NVRAM_ENTER_V2 resp;
    memset(&resp, 0, sizeof(resp));
    const uint32_t ulOutSize = fV2 ? sizeof(TYXO_RESPONSE_NVRAM_ENTER_V2) : sizeof(TYXO_RESPONSE_NVRAM_ENTER);
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                 static_cast<int>(sizeof(TYXO_HEADER_UEFI)));
    // The password bytes from ulFixed on are masked; the entry reads the status itself.
    TyxoRules r;
    r.usCategory = CATEGORY_NVRAM_SERVICES;
    r.aRequestDump[0] = TyxoDump::Secure("TYXO Request (Enter)", static_cast<int>(ulFixed));
    r.aRequestDump[0].ulLimit = GET_DUMP_LIMIT;
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
    r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (Enter)");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = sizeof(tagTyxoHeaderNvramServices);
    r.eText = TyxoRules::TEXT_GENERAL;
    TyxoExchange x(pszSig, pReq, ulReqSize, &resp, ulOutSize);
    const ETyxoResult eResult = Transact(x, r);
    memset(pReq, 0, ulReqSize);
    delete[] pReq;
    // The status fields mean something only after a completed exchange, so a failed one returns
    // before they are looked at.
    if (eResult != TYXO_OK)
        return RET_FAILURE;
    if (Success(resp.head.hdr.usGeneralStatus, resp.head.hdr.usErrorCode)) {
        // Handle and category are set together: the category opens NvramSessionCheck, and the
        // handle is what the later requests carry.
        m.ulTransactionHandle = resp.head.ulTransactionHandle;
        m.usServiceCategory = CATEGORY_NVRAM_SERVICES;
        return RET_SUCCESS;
    }
    // The result is recorded before the failure is sorted, so the full status is kept on both
    // paths below.
    pushTyxoErrorResult(resp.head);
    // Only the version 2 answer has usSupportedEncoding, hence the version test. This path writes
    // its own trace with the encoding the firmware names and returns without calling
    // FirmwareFailure.
    if (fV2 && resp.head.hdr.usErrorCode == ERROR_ENCODING_NOT_SUPPORTED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Encoding not supported",
                     "usGeneralStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s', supported encoding=0x%4.4x '%s'",
                     resp.head.hdr.usGeneralStatus, StatusCode2Str(resp.head.hdr.usGeneralStatus),
                     resp.head.hdr.usErrorCode, ErrorCode2Str(resp.head.hdr.usErrorCode), resp.usSupportedEncoding,
                     Encoding2Str(resp.usSupportedEncoding));
        return RET_PROTECTED;
    }
    tagTyxoHeaderUefi failed;
    memcpy(&failed, &resp.head.hdr, sizeof(failed));
    FirmwareFailure(pszSig, r, failed);
    return EntryFailureRet(resp.head.hdr.usErrorCode);
}

// Reads the variables as one image into pData. ulUsedImageSize is changed only on success, and the
// Enter trace already reads it, so the caller must initialise it. With a null pData nothing is
// copied, but the size is still reported, capped at ulImageSize.
uint32_t CCAcTyxo::GetNvramVariables(uint16_t usVariablePolicy, uint8_t* pData, uint32_t ulImageSize,
                                     uint32_t& ulUsedImageSize, uint16_t usStructureVersion, uint8_t* pExcludeInclude,
                                     uint32_t ulExcludeIncludeSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "usVariablePolicy=0x%4.4x, pData=%p, ulImageSize=%lu, ulUsedImageSize=%lu, usStructureVersion=%d, "
                 "pExcludeInclude=%p, ulExcludeIncludeSize=%lu",
                 usVariablePolicy, static_cast<void*>(pData), static_cast<unsigned long>(ulImageSize),
                 static_cast<unsigned long>(ulUsedImageSize), usStructureVersion, static_cast<void*>(pExcludeInclude),
                 static_cast<unsigned long>(ulExcludeIncludeSize));
    uint32_t ulRet = RET_FAILURE;
    uint8_t* pReq = nullptr;
    uint8_t* pResp = nullptr;
    // The extra 16-bit word stays zero and follows the exclude/include list, or follows the head
    // directly when the list size is 0.
    const uint32_t ulFixed = sizeof(TYXO_REQUEST_NVRAM_GET) + sizeof(uint16_t);
    // The empty branch is deliberate: the check has already traced the reason and ulRet still
    // holds RET_FAILURE. Every path then reaches the common release and the Leave trace.
    if (!NvramSessionCheck(__PRETTY_FUNCTION__)) {
    } else if (ulExcludeIncludeSize > UINT32_MAX - ulFixed || ulImageSize > UINT32_MAX - HEAD) {
        // The limits keep both 32-bit sums from wrapping. An image size of 0xFFFFFFFF plus HEAD
        // would come out as HEAD - 1, a buffer too small even for the header.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid size",
                     "ulImageSize=%u, ulExcludeIncludeSize=%u", ulImageSize, ulExcludeIncludeSize);
    } else if ((pReq = NewRequest(__PRETTY_FUNCTION__, "TYXO_REQUEST_GET_NVRAM_VARIABLES allocation error",
                                  ulExcludeIncludeSize + ulFixed)) != nullptr &&
               (pResp = NewRequest(__PRETTY_FUNCTION__, "", ulImageSize + HEAD)) != nullptr) {
        const uint32_t ulReqSize = ulExcludeIncludeSize + ulFixed;
        const uint32_t ulOutSize = ulImageSize + HEAD;
        ClearLastStatus();
        TYXO_REQUEST_NVRAM_GET head;
        memset(&head, 0, sizeof(head));
        TyxoNvramHead(head.head, FN_GET_VARIABLES, usStructureVersion, m.ulTransactionHandle, ulReqSize - HEAD);
        head.usVariablePolicy = usVariablePolicy;
        memcpy(pReq, &head, sizeof(head));
        // Without a list bit or a list pointer the area stays zero, but it still counts in the
        // request size.
        if ((usVariablePolicy & LIST_POLICY_BITS) && pExcludeInclude && ulExcludeIncludeSize)
            memcpy_s(pReq + sizeof(head), ulReqSize - sizeof(head), pExcludeInclude, ulExcludeIncludeSize);

        // The answer buffer goes out with a prepared header that names the service, the structure
        // version and, in ullRequestDataSize, the room for the image behind the header.
        tagTyxoHeaderNvramServices preset;
        memset(&preset, 0, sizeof(preset));
        preset.hdr.usServiceCategoryCode = CATEGORY_NVRAM_SERVICES;
        preset.hdr.usServiceCode = FN_GET_VARIABLES;
        preset.hdr.usSubfunction = 1;
        preset.usStructureVersion = usStructureVersion;
        preset.ullRequestDataSize = ulImageSize;
        memcpy(pResp, &preset, sizeof(preset));

        // Every answer is recorded; the head must have arrived once the status is success.
        TyxoRules r;
        r.usCategory = CATEGORY_NVRAM_SERVICES;
        r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (Get NVRAM Variables)");
        r.uIoctlLevel = TRC_LEVEL_WARNING;
        r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
        r.aResponseDump[0] =
            TyxoDump::Plain("TYXO Response (Get NVRAM Variables)...shown data is cut off after 1024 bytes",
                            TyxoDump::SIZE_WHOLE, GET_DUMP_LIMIT);
        r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
        r.eText = TyxoRules::TEXT_STATUS;
        // The subtraction of HEAD from ulReturned further down relies on this: a success with
        // fewer bytes than the header would make it wrap.
        r.ulFullLength = HEAD;
        TyxoExchange x(__PRETTY_FUNCTION__, pReq, ulReqSize, pResp, ulOutSize);
        const ETyxoResult eResult = Transact(x, r);
        tagTyxoHeaderNvramServices resp;
        memcpy(&resp, pResp, sizeof(resp));
        // When the ioctl itself failed, the buffer may still hold the prepared header, which is
        // not an answer and must not be recorded as one.
        if (eResult != TYXO_IOCTL_FAILED)
            pushTyxoErrorResult(resp);
        if (eResult == TYXO_OK) {
            // The returned count is capped at the buffer size, so the lengths derived from it stay
            // inside pResp.
            const uint32_t ulReturned = x.ulReturned < ulOutSize ? x.ulReturned : ulOutSize;
            {
                // The image as far as the firmware reports it, the caller's buffer holds it and it arrived.
                uint32_t ulUsed = static_cast<uint32_t>(resp.ullRequestDataSize);
                // Two caps follow, first the caller's buffer, then the bytes that arrived. With
                // ulImageSize 4096, a reported size of 5000 and HEAD + 3000 bytes returned, ulUsed
                // goes from 5000 to 4096 to 3000.
                if (ulUsed > ulImageSize)
                    ulUsed = ulImageSize;
                if (ulUsed > ulReturned - HEAD)
                    ulUsed = ulReturned - HEAD;
                if (pData)
                    memcpy_s(pData, ulImageSize, pResp + HEAD, ulUsed);
                ulUsedImageSize = ulUsed;
                ulRet = RET_SUCCESS;
            }
        }
    }
    // Either pointer may be null here, after a failed check or allocation, and delete[] on null
    // does nothing.
    delete[] pReq;
    delete[] pResp;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, ulUsedImageSize=%lu",
                 static_cast<int>(ulRet), static_cast<unsigned long>(ulUsedImageSize));
    return ulRet;
}

// Writes an image back. After the fixed head the request holds, in this order, the variable head,
// a list length word, the optional list, a zero word and the data. The part sizes vary, so each
// position follows from the parts before it and the order must not change.
uint32_t CCAcTyxo::SetNvramVariables(uint16_t usStoringPolicy, uint16_t usVariablePolicy, uint8_t* pHead,
                                     uint32_t ulHeadSize, uint8_t* pData, uint32_t ulDataSize,
                                     uint16_t usStructureVersion, uint8_t* pExcludeInclude,
                                     uint32_t ulExcludeIncludeSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "usStructureVersion=0x%4.4x, usStoringPolicy=0x%4.4x, usVariablePolicy=0x%4.4x, pHead=%p, "
                 "ulHeadSize=%lu, pData=%p, ulDataSize=%lu, pExcludeInclude=%p, ulExcludeIncludeSize=%lu",
                 usStructureVersion, usStoringPolicy, usVariablePolicy, static_cast<void*>(pHead),
                 static_cast<unsigned long>(ulHeadSize), static_cast<void*>(pData),
                 static_cast<unsigned long>(ulDataSize), static_cast<void*>(pExcludeInclude),
                 static_cast<unsigned long>(ulExcludeIncludeSize));
    uint32_t ulRet = RET_FAILURE;
    // Summed in 64 bits so that the check below sees the true total. The variable head counts with
    // at least its default size and the data with at least 2 bytes, because a default head or a
    // zero word is written when the caller gives none.
    const uint64_t ullReqSize =
        uint64_t(ulHeadSize > TYXO_NVRAM_DEFAULT_HEAD_SIZE ? ulHeadSize : TYXO_NVRAM_DEFAULT_HEAD_SIZE) +
        ulExcludeIncludeSize + (ulDataSize > 2 ? ulDataSize : 2) + 56;
    uint8_t* pReq = nullptr;
    // An empty branch again: the session check has traced the reason and RET_FAILURE stands.
    if (!NvramSessionCheck(__PRETTY_FUNCTION__)) {
    } else if (ullReqSize > UINT32_MAX || ulExcludeIncludeSize > 0xFFFD) {
        // The list limit comes from the length word, which holds the list size plus 2: 0xFFFD
        // gives 0xFFFF, the largest value that fits in 16 bits.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid size",
                     "ulHeadSize=%u, ulDataSize=%u, ulExcludeIncludeSize=%u", ulHeadSize, ulDataSize,
                     ulExcludeIncludeSize);
    } else if ((pReq = NewRequest(__PRETTY_FUNCTION__, "TYXO_REQUEST_NVRAM_SERVICES allocation error",
                                  static_cast<size_t>(ullReqSize))) != nullptr) {
        const uint32_t ulReqSize = static_cast<uint32_t>(ullReqSize);
        uint16_t usPolicy = usVariablePolicy;
        // Lower structure versions keep fewer policy bits: 0x003F becomes 0x0007 for version 1 or
        // lower and is unchanged for version 2. From version 3 on no bit is masked here.
        if (usStructureVersion <= 1)
            usPolicy &= 0x0007;
        else if (usStructureVersion == 2)
            usPolicy &= 0x003F;
        // A list is sent only if a list bit survives the mask and both pointer and size are given.
        // Otherwise the list bits are cleared, so the policy does not announce a list that is
        // absent: 0x0007 becomes 0x0004.
        const bool fList = (usPolicy & LIST_POLICY_BITS) && pExcludeInclude && ulExcludeIncludeSize;
        if (!fList)
            usPolicy &= static_cast<uint16_t>(~LIST_POLICY_BITS);

        TYXO_REQUEST_NVRAM_SET head;
        memset(&head, 0, sizeof(head));
        TyxoNvramHead(head.head, FN_SET_VARIABLES, usStructureVersion, m.ulTransactionHandle, ulReqSize - HEAD);
        head.usStoringPolicy = usStoringPolicy;
        head.usVariablePolicy = usPolicy;
        memcpy(pReq, &head, sizeof(head));

        // Every part below is written in order and bounded by the request's end.
        uint32_t ulPos = sizeof(head);
        // ulPos advances by at most the space left, so it never passes ulReqSize and the unsigned
        // subtraction cannot wrap.
        auto put = [&](const void* p, uint32_t n) {
            memcpy_s(pReq + ulPos, ulReqSize - ulPos, p, n);
            ulPos += n < ulReqSize - ulPos ? n : ulReqSize - ulPos;
        };
        if (pHead) {
            // The caller's head begins with its own 16-bit length. A difference from ulHeadSize is
            // traced but does not stop the write, and ulHeadSize decides how many bytes are
            // copied. A head shorter than 2 bytes has no length to compare.
            if (ulHeadSize >= 2) {
                uint16_t usHeaderLength;
                memcpy(&usHeaderLength, pHead, sizeof(usHeaderLength));
                if (usHeaderLength != ulHeadSize)
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                                 "Header sizes different: pNvramVarHead->usHeaderLength=%u, ulHeadSize=%lu",
                                 usHeaderLength, static_cast<unsigned long>(ulHeadSize));
            }
            put(pHead, ulHeadSize);
        } else {
            uint8_t aucDefault[TYXO_NVRAM_DEFAULT_HEAD_SIZE];
            memset(aucDefault, 0, sizeof(aucDefault));
            aucDefault[0] = TYXO_NVRAM_DEFAULT_HEAD_SIZE;
            aucDefault[2] = 1;
            put(aucDefault, sizeof(aucDefault));
        }
        // The length word counts the list bytes that follow and the terminating word.
        const uint16_t usListLength = static_cast<uint16_t>((fList ? ulExcludeIncludeSize : 0) + 2);
        put(&usListLength, sizeof(usListLength));
        if (fList)
            put(pExcludeInclude, ulExcludeIncludeSize);
        const uint16_t usZero = 0;
        put(&usZero, sizeof(usZero));
        // Without data a zero word takes its place, for which the size calculation reserved the 2
        // bytes.
        if (pData && ulDataSize)
            put(pData, ulDataSize);
        else
            put(&usZero, sizeof(usZero));

        tagTyxoHeaderNvramServices resp;
        memset(&resp, 0, sizeof(resp));
        resp.usStructureVersion = usStructureVersion;
        ClearLastStatus();
        // Every answer is recorded.
        TyxoRules r;
        r.aRequestDump[0] =
            TyxoDump::Plain("TYXO Request (Set NVRAM variables)...shown data is cut off after 8192 bytes",
                            TyxoDump::SIZE_WHOLE, SET_DUMP_LIMIT);
        r.uIoctlLevel = TRC_LEVEL_WARNING;
        r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
        r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (Set NVRAM variables)");
        r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
        r.eText = TyxoRules::TEXT_STATUS;
        TyxoExchange x(__PRETTY_FUNCTION__, pReq, ulReqSize, &resp, sizeof(resp));
        const ETyxoResult eResult = Transact(x, r);
        // A refusal by the firmware is recorded as well as a success. After a failed ioctl resp
        // may hold nothing but the version set above, so it is left out.
        if (eResult != TYXO_IOCTL_FAILED)
            pushTyxoErrorResult(resp);
        if (eResult == TYXO_OK)
            ulRet = RET_SUCCESS;
    }
    delete[] pReq;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Compares the category stored by NvramEnter and does not look at the transaction handle. Both
// callers return RET_FAILURE when it is false, and pszSig makes the trace name them.
bool CCAcTyxo::NvramSessionCheck(const char* pszSig) const
{
    if (m.usServiceCategory == CATEGORY_NVRAM_SERVICES)
        return true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Invalid service category, use 'Enter' with this category",
                 "Enter=0x%4.4x, required=0x%4.4x", m.usServiceCategory, CATEGORY_NVRAM_SERVICES);
    return false;
}
