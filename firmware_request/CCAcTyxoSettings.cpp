// Settings-API requests of the firmware request client (category 2).
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "ResString.h"
#include "TyxoCodes.h"

using namespace TYXO_SettingsAPI;

using namespace TYXOCODE;

namespace {

// DO_MY_IOCTL hands this to Transact as the least length of an answer, because it reads the
// general status and the error code from that header. Callers that need more than the header have
// to check the returned length themselves.
const uint32_t MIN_ANSWER = sizeof(tagTyxoHeader);
const uint32_t OUT_SIZE_LIMIT = 0x10000;
const uint32_t OUT_SIZE_FALLBACK = 1024;

// Turns the reported answer size into the size used for the whole session. Sizes below 0x10000
// pass unchanged, so 0x8000 stays 0x8000, while 0x10000 and above become 1024. A size of 0 also
// passes, and OutSizeMissing later takes it as "no size known".
uint32_t OutSizeFor(const char* pszSignature, uint32_t ulSize)
{
    if (ulSize < OUT_SIZE_LIMIT)
        return ulSize;
    g_trc.OutTV2(TRC_LEVEL_WARNING, pszSignature, "Internal", "OUT SIZE to big for Settings API.",
                 "Adjusted out_size: 0x%X = %d", OUT_SIZE_FALLBACK, OUT_SIZE_FALLBACK);
    return OUT_SIZE_FALLBACK;
}

// For trace text only. Values outside 1 to 3 are shown as invalid but are not rejected here, so
// the request still carries them.
const char* Rights2Str(uint16_t usRights)
{
    switch (usRights) {
    case 1:
        return "Not password protected items only";
    case 2:
        return "System / User";
    case 3:
        return "Setup / Supervisor";
    default:
        return "<invalid>";
    }
}

// A request dump with the password bytes of the request shown as "?".
TyxoDump RequestDump(const char* pszTitle, const void* pRequest, uint32_t ulSize)
{
    // The range is worked out from the request itself, so one helper serves every request that
    // passes through DO_MY_IOCTL, with or without a password. The offset -1 is passed when no
    // password range was found.
    int nOffset = 0, nLength = 0;
    if (TyxoPasswordRange(pRequest, ulSize, nOffset, nLength))
        return TyxoDump::Secure(pszTitle, nOffset, nLength);
    return TyxoDump::Secure(pszTitle, -1);
}

}  // namespace

// Finds the password bytes by the codes in the request header, not by knowledge of the caller. The
// two outputs are written only when the result is true. With an enter request of version 1 and 5
// scan codes, nOffset is sizeof(TYXO_SETTINGS_ENTER_V1) and nLength is 5.
bool TyxoPasswordRange(const void* pRequest, uint32_t ulSize, int& nOffset, int& nLength)
{
    if (pRequest == nullptr || ulSize < sizeof(tagTyxoHeader))
        return false;
    tagTyxoHeader hdr;
    // Copied instead of cast, since the request is a plain byte buffer that need not be aligned
    // for the header type.
    memcpy(&hdr, pRequest, sizeof(hdr));
    uint32_t ulStart = 0;
    // Stays 0 when the request is too short to hold the settings head, and the choices below then
    // fall to the first layout.
    uint16_t usVersion = 0;
    if (ulSize >= sizeof(tagTyxoHeaderSettingsAPI))
        memcpy(&usVersion, static_cast<const uint8_t*>(pRequest) + offsetof(tagTyxoHeaderSettingsAPI, usStructureVersion),
               sizeof(usVersion));
    // Each branch takes the size of the fixed structure as the start of the password. A new
    // request version with another fixed size needs a branch here, or its dump is masked from the
    // wrong offset. An enter request counts any version from 2 up as V2, while the set-password
    // request tells 2 and 3 apart exactly.
    if (hdr.usServiceCategoryCode == CATEGORY_SETTINGS_API && hdr.usServiceCode == 1)
        ulStart = usVersion >= 2 ? sizeof(TYXO_SETTINGS_ENTER_V2) : sizeof(TYXO_SETTINGS_ENTER_V1);
    else if (hdr.usServiceCategoryCode == CATEGORY_SETTINGS_API && hdr.usServiceCode == 4 && hdr.usSubfunction == 3)
        ulStart = usVersion == 3 ? sizeof(TYXO_REQU_SET_PASSWORD_V3)
                                 : usVersion == 2 ? sizeof(TYXO_REQU_SET_PASSWORD_V2) : sizeof(TYXO_REQU_SET_PASSWORD);
    else if (hdr.usServiceCategoryCode == CATEGORY_FLASH_UPDATE_API && hdr.usServiceCode == 1)
        ulStart = sizeof(TYXO_FLASH_UPDATE_ENTER);
    // A start of 0 means the request is none of the known password requests. A start at or past
    // the end means that it carries no password bytes, as with an empty password, where the size
    // equals the fixed part.
    if (ulStart == 0 || ulStart >= ulSize)
        return false;
    // Everything from the password on is masked, whatever its length field claims.
    nOffset = static_cast<int>(ulStart);
    nLength = static_cast<int>(ulSize - ulStart);
    return true;
}

// Common path of the DS_ calls: it sends one request through Transact and turns the outcome into a
// single status. If the exchange itself fails the caller gets its own failStatus, otherwise the
// error code the firmware wrote into the answer. pResponse must be a real buffer of at least the
// common header, because the header is read and may be changed in place.
DS_Status_T CCAcTyxo::DO_MY_IOCTL(void* pRequest, uint32_t ulRequestSize, void* pResponse, uint32_t ulResponseSize,
                                  DS_Status_T failStatus, uint32_t* pulReturned)
{
    // The caller reads the status: the error code is the result.
    TyxoRules r;
    r.usCategory = CATEGORY_SETTINGS_API;
    r.aRequestDump[0] = RequestDump("SystemDataRead Request", pRequest, ulRequestSize);
    r.eDumpAt = TyxoRules::DUMP_ALWAYS;
    r.aResponseDump[0] = TyxoDump::Plain("SystemDataRead Response truncated to 1024 Bytes");
    r.eIoctlText = TyxoRules::IOCTL_SILENT;
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = MIN_ANSWER;
    TyxoExchange x(__PRETTY_FUNCTION__, pRequest, ulRequestSize, pResponse, ulResponseSize);
    const ETyxoResult eResult = Transact(x, r);
    // Stored before the result is checked, so the caller learns the length on the failure path
    // too.
    if (pulReturned != nullptr)
        *pulReturned = x.ulReturned;
    if (eResult != TYXO_OK) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "CCAcTyxo call FAILED. Returning DS_Status_T x = %d (= 0x%x)", static_cast<int>(failStatus),
                     failStatus);
        return failStatus;
    }
    tagTyxoHeader* pHdr = static_cast<tagTyxoHeader*>(pResponse);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                 "TYXO Call returning out Buffer: StatusCode 0x%X, ErrorCode 0x%X", pHdr->usGeneralStatus,
                 pHdr->usErrorCode);
    // General status 4 overrides whatever error code came with it. The new code is written into
    // the caller's buffer, so code that later reads usErrorCode from the response sees 0x0100 as
    // well, in line with the returned status.
    if (pHdr->usGeneralStatus == 4)
        pHdr->usErrorCode = 0x0100;
    const DS_Status_T ret = pHdr->usErrorCode;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "returning: 0x%x '%s'", ret & 0xFFFF,
                 TyxoErrorCode2Str(static_cast<uint16_t>(ret)));
    return ret;
}

// Asks the check service about the settings category: the category asked about travels as the
// service code. The info structure is zeroed first, so a failure or a short answer leaves zeros
// and not old data. A null pInfo is allowed and gives the status alone, which is how DS_Probe uses
// it.
DS_Status_T CCAcTyxo::DS_SettingsApiInfo(SettingsApiInfo_T* pInfo)
{
    if (pInfo != nullptr)
        memset(pInfo, 0, sizeof(*pInfo));
    TYXO_CHECK_SERVICE_REQUEST req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = CATEGORY_CHECK_SERVICE;
    req.hdr.usServiceCode = CATEGORY_SETTINGS_API;
    req.usAllocatedRequestBufferSize = 2;
    uint8_t aucResp[62];
    memset(aucResp, 0, sizeof(aucResp));
    uint32_t ulReturned = 0;
    // The fail status 0x0100 is the same value DO_MY_IOCTL gives for general status 4, so a failed
    // exchange and that answer look alike to the caller. The info starts at offset 32: with 40
    // bytes returned, 8 are copied and the rest of the structure stays zero. The test for more
    // than 32 also keeps the subtraction from wrapping, and a full answer of 62 gives 30 bytes,
    // which SettingsApiInfo_T must be able to hold.
    const DS_Status_T ret = DO_MY_IOCTL(&req, sizeof(req), aucResp, sizeof(aucResp), 0x0100, &ulReturned);
    // Only the bytes that arrived are copied.
    if (ret == DS_StatusSuccess && pInfo != nullptr && ulReturned > 32)
        memcpy(pInfo, aucResp + 32, ulReturned - 32);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return: 0x%X", ret);
    return ret;
}

bool CCAcTyxo::DS_Probe() { return DS_SettingsApiInfo(nullptr) == DS_StatusSuccess; }

// Opens a settings session with the version 1 request. The password is checked before the firmware
// is asked anything, then the answer size for the session is stored, then the enter request is
// sent. On success the handle and category in m make the session usable for the later calls; on a
// failed enter call the category is set to 0 and the handle keeps its former value.
DS_Status_T CCAcTyxo::DS_EnterWithPassword(SetupRights_T rights, char* pszPassword)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "rights=%u, password %s", rights,
                 pszPassword ? "given" : "none");
    int n = 0;
    if (pszPassword != nullptr) {
        // A first pass with a null target only measures: it gives the number of scan codes, or a
        // negative value for a character that has none. The second pass further down writes into a
        // buffer of exactly that size, so both passes must get the same text and length.
        n = Ascii2Scancode(static_cast<uint8_t*>(nullptr), pszPassword, static_cast<uint32_t>(strlen(pszPassword)));
        if (n < 0) {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DS_StatusIllegalCharacterInPassword",
                         "%s", "");
            return DS_StatusIllegalCharacterInPassword;
        }
        // The password length travels in a 16-bit field, so a larger count could not be expressed.
        if (n > 0xFFFF) {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DS_StatusPasswordTooLong", "n=%d", n);
            return DS_StatusPasswordTooLong;
        }
    }
    // A category left from an earlier enter call is only traced. The new enter goes on and, if it
    // succeeds, replaces the stored handle.
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    uint32_t ulSize = 0;
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Settings API not supported", "%s", "");
        return DS_StatusFunctionNotSupported;
    }
    // The operations of the open session size their response buffers by this global. It is set
    // before the enter call and keeps its value even if that call fails.
    g_SettingsOutSize = OutSizeFor(__PRETTY_FUNCTION__, ulSize);

    const uint32_t ulRequestSize = static_cast<uint32_t>(sizeof(TYXO_SETTINGS_ENTER_V1) + n);
    std::vector<uint8_t> request(ulRequestSize, 0);
    TYXO_SETTINGS_ENTER_V1 head;
    TyxoSettingsHead(head.hdr, FN_ENTER, SUBFN_ENTER, 1, static_cast<uint16_t>(ulRequestSize - sizeof(tagTyxoHeader)),
                     0);
    head.usSetupRights = rights;
    head.usPasswordLength = static_cast<uint16_t>(n);
    memcpy(request.data(), &head, sizeof(head));
    if (n > 0)
        Ascii2Scancode(request.data() + sizeof(head), pszPassword, static_cast<uint32_t>(strlen(pszPassword)));
    TYXO_SETTINGS_ENTER_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));
    uint32_t ulReturned = 0;
    // Only 40 bytes of the response structure are offered for version 1. The structure was zeroed,
    // so fields beyond the answer read as 0.
    DS_Status_T ret = DO_MY_IOCTL(request.data(), ulRequestSize, &resp, 40, DS_StatusInternalError, &ulReturned);
    // The password is cleared from the request only after the call, since the exchange still needs
    // the bytes for sending and for its masked dump.
    memset(request.data(), 0, request.size());
    // DO_MY_IOCTL guarantees only the common header. The transaction handle lies in the longer
    // settings head, so a shorter answer must not count as a success.
    if (ret == DS_StatusSuccess &&
        !AnswerLength(__PRETTY_FUNCTION__, ulReturned, sizeof(tagTyxoHeaderSettingsAPI), false))
        ret = DS_StatusInternalError;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "m_Hanlde: 0x%X, ASR: %d, pwd length: %d, 0x%X",
                 resp.hdr.ulTransactionHandle, rights,
                 pszPassword != nullptr ? static_cast<int>(strlen(pszPassword)) : -1, ret);
    if (ret == DS_StatusSuccess) {
        m.ulTransactionHandle = resp.hdr.ulTransactionHandle;
        m.usServiceCategory = resp.hdr.hdr.usServiceCategoryCode;
    } else {
        m.usServiceCategory = 0;
    }
    return ret;
}

// Version 2 of the enter call, where the caller names the password encoding and gets back the one
// from the answer. Unlike DS_EnterWithPassword, a failed call leaves the stored handle and
// category as they were.
DS_Status_T CCAcTyxo::DS_EnterWithPasswordV2(SetupRights_T rights, PasswordEncoding_T* pEncoding, char* pszPassword)
{
    // A null pointer becomes a value that must match none of the known encodings. The call then
    // ends as unsupported, and the write through pEncoding at the end is not reached with null.
    const PasswordEncoding_T encoding = pEncoding != nullptr ? *pEncoding : 0xFFFFFFFF;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "rights=%u, encoding=%u, password %s", rights,
                 encoding, pszPassword ? "given" : "none");
    const bool fEmpty = pszPassword == nullptr || *pszPassword == '\0';
    long lBytes = 0;
    if (encoding == PasswordEncodingScancode) {
        if (pszPassword != nullptr) {
            const int n = Ascii2Scancode(static_cast<uint8_t*>(nullptr), pszPassword,
                                         static_cast<uint32_t>(strlen(pszPassword)));
            if (n < 0) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                             "return: DS_StatusIllegalCharacterInPassword");
                return DS_StatusIllegalCharacterInPassword;
            }
            lBytes = n;
        }
    } else if (encoding == PasswordEncodingUtf16) {
        // Two bytes for each character and for the closing 0 unit: "abc" gives 2 * (3 + 1) = 8.
        if (pszPassword != nullptr)
            lBytes = 2 * (static_cast<long>(strlen(pszPassword)) + 1);
    } else if (encoding != PasswordEncodingNone) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DS_StatusFunctionNotSupported", "encoding=%u",
                     encoding);
        return DS_StatusFunctionNotSupported;
    }
    if (lBytes > 0xFFFF) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DS_StatusPasswordTooLong", "bytes=%ld", lBytes);
        return DS_StatusPasswordTooLong;
    }
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Settings API not supported", "%s", "");
        return DS_StatusFunctionNotSupported;
    }
    g_SettingsOutSize = OutSizeFor(__PRETTY_FUNCTION__, ResponseBufferSizeGet());
    // An empty text would otherwise still count its closing 0, such as 2 bytes in UTF-16. Null and
    // "" are both sent as length 0 with no password bytes.
    if (fEmpty) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Empty Password: use length 0.", "%s", "");
        lBytes = 0;
    }
    if (encoding == PasswordEncodingNone)
        lBytes = 0;

    const uint32_t ulRequestSize = static_cast<uint32_t>(sizeof(TYXO_SETTINGS_ENTER_V2) + lBytes);
    std::vector<uint8_t> request(ulRequestSize, 0);
    TYXO_SETTINGS_ENTER_V2 head;
    TyxoSettingsHead(head.hdr, FN_ENTER, SUBFN_ENTER, 2, static_cast<uint16_t>(ulRequestSize - sizeof(tagTyxoHeader)),
                     0);
    head.usSetupRights = rights;
    head.ucEncoding = static_cast<uint8_t>(encoding);
    head.usPasswordLength = static_cast<uint16_t>(lBytes);
    memcpy(request.data(), &head, sizeof(head));
    uint8_t* pPassword = request.data() + sizeof(head);
    if (lBytes > 0 && encoding == PasswordEncodingScancode) {
        Ascii2Scancode(pPassword, pszPassword, static_cast<uint32_t>(strlen(pszPassword)));
    } else if (lBytes > 0 && encoding == PasswordEncodingUtf16) {
        // The units are built in an aligned buffer and then copied as bytes, because the password
        // place in the request need not be aligned for 16-bit writes. For "abc" lBytes is 8, which
        // gives 4 units including the closing 0.
        std::vector<uint16_t> units(static_cast<size_t>(lBytes / 2), 0);
        Ascii2Utf16(units.data(), pszPassword);
        memcpy(pPassword, units.data(), static_cast<size_t>(lBytes));
        memset(units.data(), 0, units.size() * sizeof(uint16_t));
    }
    TYXO_SETTINGS_ENTER_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));
    uint32_t ulReturned = 0;
    DS_Status_T ret = DO_MY_IOCTL(request.data(), ulRequestSize, &resp, sizeof(resp), DS_StatusInternalError,
                                  &ulReturned);
    memset(request.data(), 0, request.size());
    // Kept apart from the status, because the encoding is also taken over after some failures, and
    // then only a whole answer may be read for it.
    const bool fComplete = ulReturned >= sizeof(resp);
    if (ret == DS_StatusSuccess && !AnswerLength(__PRETTY_FUNCTION__, ulReturned, sizeof(resp), false))
        ret = DS_StatusInternalError;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                 "m_Hanlde: 0x%X, ASR: %d, encoding 0x%x,  pwd length: %d, 0x%X", resp.hdr.ulTransactionHandle, rights,
                 resp.ucEncoding, pszPassword != nullptr ? static_cast<int>(strlen(pszPassword)) : -1, ret);
    if (ret == DS_StatusSuccess) {
        m.ulTransactionHandle = resp.hdr.ulTransactionHandle;
        m.usServiceCategory = resp.hdr.hdr.usServiceCategoryCode;
        // An answer with handle 0 gives no session to work with. The status is changed so that the
        // caller can tell that this version of the call was not accepted.
        if (resp.hdr.ulTransactionHandle == 0 && resp.hdr.hdr.usErrorCode == 1 && resp.hdr.hdr.usGeneralStatus == 1) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                         "Success but handle is 0. Assume QVNB and set rv to DS_StatusVersionNotSupported.");
            ret = DS_StatusVersionNotSupported;
        }
    }
    // This looks at the raw answer, outside the success branch, since the firmware reports the
    // case as a failure. Error 0x0105 with extra status 11 points at the length field, and the
    // caller sees it as a wrong password. It has to come before the next test, which lets the
    // encoding through for that status.
    if (resp.hdr.hdr.usErrorCode == 0x0105 && resp.hdr.hdr.usExtraStatus == 11) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                     "UnexpectedDataInRequestBuffer, Offset 0X000B == Length. FAKE errorcode to show INVALID PASSWORD.");
        ret = DS_StatusPasswordInvalid;
    }
    if ((ret == DS_StatusSuccess || ret == 0x0109 || ret == DS_StatusPasswordInvalid) && fComplete)
        *pEncoding = resp.ucEncoding;
    return ret;
}

// Opens the session through Transact directly and returns its own codes: 0 for success, 3 for a
// wrong password, 108 when the settings API is not available and 1 for all else. The password is
// given with its length, so it needs no closing 0.
uint32_t CCAcTyxo::EnterBiosSetupWithPasswordV1(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "usServiceCategory=0x%4.4x, '%s', ulSzPwd=%d, usAppliedSetupRights=%d (%s)", CATEGORY_SETTINGS_API,
                 ServiceCategory2Str(CATEGORY_SETTINGS_API), static_cast<int>(ulLength), usRights,
                 Rights2Str(usRights));
    // Paths that set no other value end with this 1: an illegal character, a text that is too
    // long, a failed allocation or a failed exchange.
    uint32_t ulRet = 1;
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API, m.ulResponseBufferSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO_SETTINGS_API is not supported", "%s", "");
        ulRet = 108;
    } else {
        const bool fPassword = pucPassword != nullptr && ulLength > 0;
        int n = 0;
        if (fPassword)
            n = Ascii2Scancode(static_cast<char*>(nullptr), reinterpret_cast<const char*>(pucPassword), ulLength);
        if (n < 0 || n > 0xFFFF) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                         n < 0 ? "DS_StatusIllegalCharacterInPassword" : "DS_StatusPasswordTooLong");
        } else {
            // At least one byte follows the head even without a password. With n = 0 the request
            // has one zero byte there while usPasswordLength says 0; with n = 6 it has six.
            const uint32_t ulRequestSize = static_cast<uint32_t>(sizeof(TYXO_SETTINGS_ENTER_V1) + (n > 1 ? n : 1));
            std::vector<uint8_t> request;
            bool fAllocated = true;
            // Caught here so that the method still reaches its single exit with the Leave trace
            // and returns 1.
            try {
                request.assign(ulRequestSize, 0);
            } catch (const std::bad_alloc& e) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception",
                             "TYXO_REQUEST_SETTINGS_API_ENTER_WITH_PASSWORD allocation error", "%s", e.what());
                fAllocated = false;
            }
            if (fAllocated) {
                TYXO_SETTINGS_ENTER_V1 head;
                TyxoSettingsHead(head.hdr, FN_ENTER, SUBFN_ENTER, 1,
                                 static_cast<uint16_t>(ulRequestSize - sizeof(tagTyxoHeader)), 0);
                head.usSetupRights = usRights;
                head.usPasswordLength = fPassword ? static_cast<uint16_t>(n) : 0;
                memcpy(request.data(), &head, sizeof(head));
                if (fPassword)
                    Ascii2Scancode(reinterpret_cast<char*>(request.data() + sizeof(head)),
                                   reinterpret_cast<const char*>(pucPassword), ulLength);
                TYXO_SETTINGS_ENTER_RESPONSE resp;
                memset(&resp, 0, sizeof(resp));
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                             static_cast<int>(sizeof(TYXO_HEADER_UEFI)));
                // Other than in DO_MY_IOCTL, Transact is told to judge the general status and the
                // error code. A refusal by the firmware then comes back as TYXO_FIRMWARE_FAILED,
                // separate from a failed exchange. The required length covers the settings head,
                // so the handle has arrived when the result is TYXO_OK.
                TyxoRules r;
                r.usCategory = CATEGORY_SETTINGS_API;
                r.aRequestDump[0] = RequestDump("TYXO Request (Enter)", request.data(), ulRequestSize);
                r.uIoctlLevel = TRC_LEVEL_WARNING;
                r.eLength = TyxoRules::LENGTH_WITHIN;
                r.ulLength = sizeof(tagTyxoHeaderSettingsAPI);
                r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (Enter)");
                r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
                r.eText = TyxoRules::TEXT_GENERAL;
                TyxoExchange x(__PRETTY_FUNCTION__, request.data(), ulRequestSize, &resp, 40);
                const ETyxoResult eResult = Transact(x, r);
                memset(request.data(), 0, request.size());
                if (eResult == TYXO_OK) {
                    m.ulTransactionHandle = resp.hdr.ulTransactionHandle;
                    m.usServiceCategory = CATEGORY_SETTINGS_API;
                    ulRet = 0;
                } else if (eResult == TYXO_FIRMWARE_FAILED) {
                    ulRet = resp.hdr.hdr.usErrorCode == ERROR_PASSWORD_INVALID ? 3 : 1;
                }
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), m.ulTransactionHandle);
    return ulRet;
}

// Takes over a session that was opened elsewhere, without asking the firmware. Size and handle are
// stored as given: the limit of OutSizeFor is not applied, and a size of 0 makes the calls guarded
// by OutSizeMissing fail. The stored service category is not touched.
DS_Status_T CCAcTyxo::DS_ConnectedFromOutsideSet(uint32_t ulOutSize, uint32_t ulTransactionHandle)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "uisize=%lu, ulTransactionHandle=%lu",
                 static_cast<unsigned long>(ulOutSize), static_cast<unsigned long>(ulTransactionHandle));
    g_SettingsOutSize = ulOutSize;
    m.ulTransactionHandle = ulTransactionHandle;
    return DS_StatusSuccess;
}
