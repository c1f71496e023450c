// Setup entry with password and the BIOS and hard-disk passwords of the settings API
// (category 2): property reads of three generations and the password sets.
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"
#include "TyxoSetupItem.h"

using namespace TYXOCODE;

namespace {

// These are the results the entry and set methods report, but callers can also see firmware error
// codes. SetPasswordV2Raw and SetPasswordV3Raw may hand back usErrorCode itself, and
// SetPasswordChecked then turns some of those values into codes from this list.
// RET_GENERAL_ERROR_BIOS is the default when an exchange fails without a finer reason, so it
// covers a failed driver call as well as a firmware refusal.
const uint32_t RET_OK = 0;
const uint32_t RET_GENERAL_ERROR_BIOS = 1;
const uint32_t RET_PASSWORD_REJECTED = 3;
const uint32_t RET_HDD_NR_INVALID = 107;
const uint32_t RET_NOT_AVAILABLE = 108;
// Used as an internal marker that the version-2 entry was not tried. EnterBiosSetupWithPassword
// replaces it with the result of the version-1 entry before returning.
const uint32_t RET_VERSION = 0x0101;
const uint32_t RET_ENCODING_UNKNOWN = 0x0103;
const uint32_t RET_PASSWORD_INVALID_ERROR = 0x0300;
const uint32_t RET_ILLEGAL_CHARACTER = 0x7FFF0004;
const uint32_t RET_INVALID_PARAMETER = 0x7FFF0005;
const uint32_t RET_HDD_PASSWORD_INVALID_ERROR = 0x7FFF0007;
// Lowest settings API version for which the version-2 entry is attempted: 0x0103 goes straight to
// version 1, 0x0104 tries version 2 first.
const uint16_t SETTINGS_API_V2_ENTRY = 0x0104;
// Password lengths travel in 16-bit words, so an encoded password, its terminator included, may
// take at most 65535 bytes.
const uint32_t MAX_LENGTH_FIELD = 0xFFFF;

// A password in the wire form of an encoding: scan codes and their 0, or one UTF-16 unit
// per byte of the text and a 0 unit. The result is 0, or the result code of a refusal.
uint32_t Encode(const char* pszText, uint32_t ulMaxChars, uint32_t ulEncoding, std::vector<uint8_t>& out)
{
    // A refusal leaves the output empty, because it is cleared first and filled only after the
    // checks. Success leaves at least the terminator: an empty text becomes one 0 byte as scan
    // codes or two as UTF-16, so its encoded length is not 0.
    out.clear();
    // The text ends at its 0 or after ulMaxChars characters, whichever comes first. A caller that
    // passes UINT32_MAX therefore relies on the terminator.
    const size_t nChars = strnlen(pszText, ulMaxChars);
    if (ulEncoding == eEncodingUTF16) {
        // Counts the 0 unit too. 32766 characters need 65534 bytes and pass; 32767 would need
        // 65536, which no longer fits the length word.
        if (2 * (nChars + 1) > MAX_LENGTH_FIELD)
            return RET_INVALID_PARAMETER;
        for (size_t i = 0; i < nChars; ++i) {
            // The byte is widened as a signed value and written low byte first. 'A' (0x41) becomes
            // 41 00, while a byte of 0x80 or above gets 0xFF as its high byte, for example 0xE9
            // becomes E9 FF.
            const uint16_t us = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(pszText[i])));
            out.push_back(static_cast<uint8_t>(us));
            out.push_back(static_cast<uint8_t>(us >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return RET_OK;
    }
    if (nChars + 1 > MAX_LENGTH_FIELD)
        return RET_INVALID_PARAMETER;
    // The first call has no destination and only yields the size needed, or a negative value for
    // text that has no scan codes. The second call below must get the same text and length, since
    // the buffer is sized from this count.
    const int nCount = CCAcTyxo::Ascii2Scancode(static_cast<char*>(nullptr), pszText, static_cast<uint32_t>(nChars));
    if (nCount < 0)
        return RET_ILLEGAL_CHARACTER;
    // At least one zero byte is kept even when the count is 0, so that the password always has a
    // terminator to send.
    out.resize(nCount > 0 ? static_cast<size_t>(nCount) : 1, 0);
    CCAcTyxo::Ascii2Scancode(reinterpret_cast<char*>(out.data()), pszText, static_cast<uint32_t>(nChars));
    return RET_OK;
}

// Request head, old password with its length word, new password with its length word.
std::vector<uint8_t> SetRequest(const void* pHead, size_t nHead, const std::vector<uint8_t>& oldPwd,
                                const std::vector<uint8_t>& newPwd, size_t nSize)
{
    // The size must cover the head, both passwords and the 2-byte length of the new one. Bytes
    // beyond that stay 0, which gives callers that ask for one byte more a trailing zero.
    std::vector<uint8_t> req(nSize, 0);
    memcpy(req.data(), pHead, nHead);
    const uint16_t usOld = static_cast<uint16_t>(oldPwd.size());
    const uint16_t usNew = static_cast<uint16_t>(newPwd.size());
    // The old password's length word is the last field of the head, hence the offset of minus 2.
    // With a 20-byte head, 5 old and 3 new bytes, the old length lies at 18, the old password at
    // 20 to 24, the new length at 25 and the new password at 27 to 29. A head structure with
    // another field at its end would have that field overwritten here.
    memcpy(&req[nHead - 2], &usOld, 2);
    if (!oldPwd.empty())
        memcpy(&req[nHead], oldPwd.data(), oldPwd.size());
    memcpy(&req[nHead + oldPwd.size()], &usNew, 2);
    // The test also keeps the index valid: when the size is exact and the new password is empty,
    // the offset would be one past the last element.
    if (!newPwd.empty())
        memcpy(&req[nHead + oldPwd.size() + 2], newPwd.data(), newPwd.size());
    return req;
}

// The rules of the setup requests: the operations read the status.
TyxoRules SetupRules(const TyxoDump& request, const TyxoDump& response)
{
    // No status rule is set here, so a caller that uses these rules directly must examine the
    // status and error code of the answer itself, as EnterBiosSetupWithPasswordV2 does.
    TyxoRules r;
    r.aRequestDump[0] = request;
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
    r.aResponseDump[0] = response;
    r.eText = TyxoRules::TEXT_GENERAL;
    return r;
}

// Answers that succeed with status and error code 1 and at least ulLength bytes.
TyxoRules SetupStatusRules(const TyxoDump& request, const TyxoDump& response, uint32_t ulLength)
{
    TyxoRules r = SetupRules(request, response);
    // With this rule a TYXO_OK from Transact already means that the firmware accepted the request
    // and that the answer is long enough, so callers read its fields without testing the status
    // again.
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.ulStatusLength = ulLength;
    return r;
}

// Shared by the version-1 and version-2 reads, which receive the same answer layout. Call it only
// after TYXO_OK with the full structure as minimum length; otherwise the fields may be the zeros
// the buffer was prepared with. The lengths are single bytes on the wire.
void ReadPasswordRules(const TYXO_RESP_PASSWORD_PROPERTIES& resp, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                       TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMin, uint32_t& ulMax)
{
    policy = resp.usStoringPolicy;
    properties.us = resp.usProperties;
    ulMin = resp.ucMinLength;
    ulMax = resp.ucMaxLength;
}

// An empty text passes whatever the minimum is, so a missing old password or an empty new one is
// not stopped by the length rule. With limits 4 and 8, lengths 0 and 4 to 8 pass, while 3 and 9
// fail. The text must not be null.
bool LengthWithin(const char* psz, uint32_t ulMin, uint32_t ulMax)
{
    const size_t n = strlen(psz);
    return n == 0 || (n >= ulMin && n <= ulMax);
}

// A set request with its password bytes from nMaskFrom on masked in the dump; the
// answer's head must have arrived.
TyxoRules SetPasswordRules(const char* pszRequestTitle, const char* pszResponseTitle, size_t nMaskFrom)
{
    // Callers pass the size of their request head as the mask offset. The dump then shows the head
    // with the old password's length, and hides everything after it, including the length word of
    // the new password.
    return SetupStatusRules(TyxoDump::Secure(pszRequestTitle, static_cast<int>(nMaskFrom)),
                            TyxoDump::Cut(pszResponseTitle), sizeof(tagTyxoHeader));
}

// The result of a set: 0, the error code of a refused password (fRawCodes), or 1.
uint32_t SetPasswordResult(ETyxoResult eResult, const tagTyxoHeaderSettingsAPI& resp, bool fRawCodes)
{
    // The error code is consulted only when the firmware itself refused; after other failures the
    // answer need not hold one. The version-2 and version-3 raw sets ask for raw codes because
    // SetPasswordChecked interprets them, while SetPassword and SetHDPassword report each failed
    // exchange as 1.
    if (eResult == TYXO_OK)
        return RET_OK;
    if (eResult == TYXO_FIRMWARE_FAILED && fRawCodes &&
        (resp.hdr.usErrorCode == ERROR_UNEXPECTED_DATA || resp.hdr.usErrorCode == ERROR_PASSWORD_INVALID))
        return resp.hdr.usErrorCode;
    return RET_GENERAL_ERROR_BIOS;
}

}  // namespace

// Tries the version-2 entry at most twice and falls back to version 1 after any version-2 failure,
// so the caller gets the version-1 result rather than the reason version 2 failed. The encoding is
// both input and output: it changes only when version 2 succeeds, and then holds the encoding the
// firmware named.
uint32_t CCAcTyxo::EnterBiosSetupWithPassword(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights,
                                              E_PASSWORD_ENCODING& encoding)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSzPwd=%u, usAppliedSetupRights=%u, encoding=%d",
                 ulLength, usRights, static_cast<int>(encoding));
    // A working copy lets the firmware's answer be compared with what the caller asked for, and
    // keeps the caller's value intact if version 2 fails.
    E_PASSWORD_ENCODING local = encoding;
    // Stored before any attempt so that the version-1 path ends with the requested encoding in the
    // member.
    m.ePasswordEncoding = local;
    uint32_t ulRet;
    if (SettingsApiVersionGet() >= SETTINGS_API_V2_ENTRY) {
        ulRet = EnterBiosSetupWithPasswordV2(pucPassword, ulLength, usRights, local);
        // The firmware may name another encoding whether it accepts or refuses the entry, and the
        // second attempt then encodes the password that way. For example, a request with
        // eEncodingUndefined sends no password bytes; if the answer names UTF-16, the retry sends
        // the password as UTF-16. A refusal made before the exchange leaves the copy unchanged and
        // causes no retry.
        if (ulRet == ERROR_ENCODING_NOT_SUPPORTED || local != encoding) {
            // An accepted first attempt has already stored a transaction handle. That entry is
            // left before entering again, because the second success would overwrite the handle.
            if (ulRet == RET_OK)
                Exit();
            ulRet = EnterBiosSetupWithPasswordV2(pucPassword, ulLength, usRights, local);
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                     "SettingsApi Version < 0x0104, don't assume support for v2.", "%s", "");
        ulRet = RET_VERSION;
    }
    // Every version-2 failure ends here, including a rejected password, and the password is
    // offered once more in the version-1 form.
    if (ulRet != RET_OK) {
        ulRet = EnterBiosSetupWithPasswordV1(pucPassword, ulLength, usRights);
    } else {
        m.ePasswordEncoding = local;
        encoding = local;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, m.ePasswordEncoding=%d",
                 static_cast<int>(ulRet), static_cast<int>(m.ePasswordEncoding));
    return ulRet;
}

// Makes one entry attempt and leaves retries to EnterBiosSetupWithPassword. On success it stores
// the transaction handle and service category that later requests rely on. The encoding is updated
// from the answer on success, on a rejected password and on an unsupported encoding; on other
// failures it keeps its value.
uint32_t CCAcTyxo::EnterBiosSetupWithPasswordV2(const uint8_t* pucPassword, uint32_t ulLength, uint16_t usRights,
                                                E_PASSWORD_ENCODING& encoding)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "",
                 "pucPassword=%p, ulSzPwd=%ld, usAppliedSetupRights=0x%d, ePwdEncoding=%d",
                 static_cast<const void*>(pucPassword), static_cast<long>(ulLength), usRights,
                 static_cast<int>(encoding));
    const char* pszText = reinterpret_cast<const char*>(pucPassword);
    std::vector<uint8_t> pwd;
    // Stands for a failed exchange and for firmware errors that get no code of their own below.
    uint32_t ulRet = RET_GENERAL_ERROR_BIOS;
    if (encoding == eEncodingScanCode || encoding == eEncodingUTF16) {
        // A null password is allowed and is sent with length 0. An empty text is different: it is
        // sent as its terminator, with length 1 or 2.
        if (pszText) {
            // UTF-16 takes the whole text; scan codes at most ulLength characters.
            const uint32_t ulEncode =
                Encode(pszText, encoding == eEncodingUTF16 ? UINT32_MAX : ulLength, encoding, pwd);
            if (ulEncode != RET_OK) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%X", ulEncode);
                return ulEncode;
            }
        }
    } else if (encoding != eEncodingUndefined) {
        // eEncodingUndefined passes this check without a password being encoded, which lets the
        // firmware report its own encoding. Any other unknown value is refused before anything is
        // sent.
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%X", RET_ENCODING_UNKNOWN);
        return RET_ENCODING_UNKNOWN;
    }
    // Also supplies the response buffer size that GetPasswordPropertiesV3 later uses to size its
    // answer.
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API, m.ulSettingsResponseBufferSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO_SETTINGS_API is not supported", "%s", "");
        return RET_NOT_AVAILABLE;
    }
    // One byte always follows the head, even without a password. In that case the byte is 0 and is
    // not counted in usPasswordLength.
    const uint32_t ulSize = static_cast<uint32_t>((pwd.empty() ? 1 : pwd.size()) + sizeof(TYXO_SETTINGS_ENTER_V2));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "ulSzRequ=%d, encoded_pwd_length=%d",
                 static_cast<int>(ulSize), static_cast<int>(pwd.size()));
    std::vector<uint8_t> req(ulSize, 0);
    TYXO_SETTINGS_ENTER_V2 head;
    // The length given to the head excludes the leading tagTyxoHeader. The handle is 0 because no
    // transaction exists yet; the answer brings the one to use afterwards.
    TyxoSettingsHead(head.hdr, FN_ENTER, SUBFN_ENTER, 2, static_cast<uint16_t>(ulSize - sizeof(tagTyxoHeader)), 0);
    head.usSetupRights = usRights;
    head.ucEncoding = static_cast<uint8_t>(encoding);
    head.usPasswordLength = static_cast<uint16_t>(pwd.size());
    memcpy(req.data(), &head, sizeof(head));
    if (!pwd.empty())
        memcpy(&req[sizeof(head)], pwd.data(), pwd.size());
    TYXO_SETTINGS_ENTER_RESPONSE resp;
    // The answer starts as zeros so that fields the firmware does not fill read as 0 rather than
    // as leftovers.
    memset(&resp, 0, sizeof(resp));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                 static_cast<int>(sizeof(TYXO_HEADER_UEFI)));
    // These rules do not judge the status, because a refusal must still be read here: its error
    // code decides the result and its encoding byte decides whether a retry is worthwhile. Masking
    // starts right after the head, where the password begins.
    TyxoRules r = SetupRules(TyxoDump::Secure("TYXO Request (Enter)", static_cast<int>(sizeof(head))),
                             TyxoDump::Cut("TYXO Response (Enter)"));
    TyxoExchange x(__PRETTY_FUNCTION__, req.data(), ulSize, &resp, sizeof(resp));
    const ETyxoResult eResult = Transact(x, r);
    // The request holds the encoded password, so it is overwritten as soon as the exchange has
    // finished with the buffer.
    memset(req.data(), 0, req.size());
    tagTyxoHeaderUefi failed;
    // FirmwareFailure takes the plain UEFI header, so the front part of the answer is copied into
    // one.
    memcpy(&failed, &resp, sizeof(failed));
    if (eResult == TYXO_OK) {
        // TYXO_OK only says that the exchange worked; acceptance by the firmware is decided here.
        if (Success(resp.hdr.hdr.usGeneralStatus, resp.hdr.hdr.usErrorCode)) {
            encoding = static_cast<E_PASSWORD_ENCODING>(resp.ucEncoding);
            // The get and set requests below put this handle into their heads, which ties them to
            // this entry.
            m.ulTransactionHandle = resp.hdr.ulTransactionHandle;
            m.usServiceCategory = CATEGORY_SETTINGS_API;
            ulRet = RET_OK;
        } else if (resp.hdr.hdr.usErrorCode == ERROR_PASSWORD_INVALID) {
            FirmwareFailure(__PRETTY_FUNCTION__, r, failed);
            // Handing back the firmware's encoding lets the caller notice that the password may
            // have been rejected merely because it was encoded differently.
            encoding = static_cast<E_PASSWORD_ENCODING>(resp.ucEncoding);
            ulRet = RET_PASSWORD_REJECTED;
        } else if (resp.hdr.hdr.usErrorCode == ERROR_ENCODING_NOT_SUPPORTED) {
            // Logged as a warning because EnterBiosSetupWithPassword answers this result with
            // another attempt.
            r.uTextLevel = TRC_LEVEL_WARNING;
            FirmwareFailure(__PRETTY_FUNCTION__, r, failed);
            encoding = static_cast<E_PASSWORD_ENCODING>(resp.ucEncoding);
            ulRet = ERROR_ENCODING_NOT_SUPPORTED;
        } else {
            FirmwareFailure(__PRETTY_FUNCTION__, r, failed);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, ePwdEncoding=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), static_cast<int>(encoding), m.ulTransactionHandle);
    return ulRet;
}

// Sends the version-1 property request. The output parameters are written only on success, so
// after a failure they hold what the caller put in.
uint32_t CCAcTyxo::GetPasswordProperties(E_PASSWORD_TYPE_V2 type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                         TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                         uint32_t& ulMaxLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%d, usServiceCategory=0x%4.4x, '%s'",
                 static_cast<int>(type), m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    uint32_t ulRet = RET_GENERAL_ERROR_BIOS;
    // The version-1 request has no field for a drive, so a hard-disk password is refused with the
    // general error and nothing is sent. GetHDPasswordProperties handles that type.
    if (type != PasswordHarddisk) {
        TYXO_REQU_PASSWORD_PROPERTIES req;
        TyxoSettingsHead(req.hdr, FN_GET, SUB_PASSWORD, 1, 0, m.ulTransactionHandle);
        req.usPasswordType = static_cast<uint16_t>(type);
        TYXO_RESP_PASSWORD_PROPERTIES resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x, SetupStatusRules(TyxoDump::Cut("GetPasswordProperties Request"),
                                         TyxoDump::Cut("GetPasswordProperties Response"), sizeof(resp))) == TYXO_OK) {
            ReadPasswordRules(resp, policy, properties, ulMinLength, ulMaxLength);
            ulRet = RET_OK;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Same function and subfunction as the version-1 read, but version 2 of the request, which adds
// the drive number and the kind of hard-disk password. The drive number is cut to 16 bits on the
// wire. Outputs stay untouched on failure.
uint32_t CCAcTyxo::GetHDPasswordProperties(E_HDD_PASSWORD_TYPE_V2 hdType, uint32_t ulDriveNumber,
                                           TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                           TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                           uint32_t& ulMaxLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "eHdPwdType=%d, ulHDNr=%u", static_cast<int>(hdType),
                 ulDriveNumber);
    TYXO_REQU_HD_PASSWORD_PROPERTIES req;
    TyxoSettingsHead(req.hdr, FN_GET, SUB_PASSWORD, 2, 0, m.ulTransactionHandle);
    req.usPasswordType = PasswordHarddisk;
    req.usDriveNr = static_cast<uint16_t>(ulDriveNumber);
    req.usHDPasswordType = hdType;
    TYXO_RESP_PASSWORD_PROPERTIES resp;
    memset(&resp, 0, sizeof(resp));
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    uint32_t ulRet = RET_GENERAL_ERROR_BIOS;
    if (Transact(x, SetupStatusRules(TyxoDump::Cut("GetHDPasswordProperties Request"),
                                     TyxoDump::Cut("GetHDPasswordProperties Response"), sizeof(resp))) == TYXO_OK) {
        ReadPasswordRules(resp, policy, properties, ulMinLength, ulMaxLength);
        ulRet = RET_OK;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Picks the request generation by password type. For anything but a hard-disk password, hdType and
// ulDriveNumber are ignored and the version-1 request is sent.
uint32_t CCAcTyxo::GetPasswordPropertiesV2(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType,
                                           uint32_t ulDriveNumber, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                           TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMinLength,
                                           uint32_t& ulMaxLength)
{
    if (type != PasswordHarddisk)
        return GetPasswordProperties(type, policy, properties, ulMinLength, ulMaxLength);
    const uint32_t ulRet = GetHDPasswordProperties(hdType, ulDriveNumber, policy, properties, ulMinLength, ulMaxLength);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal",
                 ulRet == RET_OK ? "SUCCESS Got Harddisk Version2 User Password Properties."
                                 : "FAILED Got Harddisk User Password Properties.",
                 "%s", "");
    return ulRet;
}

// The password type and drive number in props select what is asked; the remaining fields are
// filled from the answer, and policy receives the same storing policy as props. On failure both
// keep their former values. One request serves BIOS and hard-disk passwords alike.
uint32_t CCAcTyxo::GetPasswordPropertiesV3(CTyxoPasswordProperties& props, TYXO_BIOS_SETUP_STORING_POLICY& policy)
{
    CString csProps, csPolicy;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "usServiceCategory=0x%4.4x, '%s'\nProperties=%s\nStoringPolicy=%s", m.usServiceCategory,
                 ServiceCategory2Str(m.usServiceCategory), props.ToString(csProps),
                 CTyxoBiosSetup::ToString(policy, csPolicy));
    uint32_t ulRet = RET_GENERAL_ERROR_BIOS;
    // This member must have been filled before the call, as the version-2 entry does through
    // CheckServiceAvailable. The method does not probe by itself, so a size still at 0 ends in the
    // general error.
    const uint32_t ulOutSize = m.ulSettingsResponseBufferSize;
    // The size comes from a category-2 probe; without room for the fixed fields nothing is asked.
    if (ulOutSize < sizeof(TYXO_RESP_PASSWORD_PROPERTIES_V3)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Response buffer size too small",
                     "m.ulSettingsResponseBufferSize=%u", ulOutSize);
    } else {
        // The answer has a variable length, so the buffer takes the full size reported for the
        // service. Zero filling matters for the failure branch below, where a short answer may not
        // cover the whole head.
        std::vector<uint8_t> resp(ulOutSize, 0);
        TYXO_REQU_PASSWORD_PROPERTIES_V3 req;
        TyxoSettingsHead(req.hdr, FN_GET, SUB_PASSWORD, 3, 0, m.ulTransactionHandle);
        req.usPasswordType = static_cast<uint16_t>(props.ePwdType);
        req.usDriveNr = static_cast<uint16_t>(props.ulHDNr);
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), resp.data(), ulOutSize);
        const ETyxoResult eResult = Transact(
            x, SetupStatusRules(TyxoDump::Cut("GetPasswordPropertiesV3 Request"),
                                TyxoDump::Cut("GetPasswordPropertiesV3 Response", TyxoDump::SIZE_RETURNED_IN_BUFFER),
                                sizeof(TYXO_RESP_PASSWORD_PROPERTIES_V3)));
        // Limits the reported length to the buffer, so the list reading below cannot run past the
        // vector even if a larger count is returned.
        const uint32_t ulReturned = x.ulReturned < ulOutSize ? x.ulReturned : ulOutSize;
        if (eResult != TYXO_IOCTL_FAILED) {
            TYXO_RESP_PASSWORD_PROPERTIES_V3 head;
            // Copied rather than cast, because the byte buffer gives no guarantee of the
            // structure's alignment.
            memcpy(&head, resp.data(), sizeof(head));
            if (eResult == TYXO_OK) {
                policy = head.v1.usStoringPolicy;
                props.usStoringPolicy = head.v1.usStoringPolicy;
                props.usSetupItemProperties = head.v1.usProperties;
                props.ulMinPwdLength = head.v1.ucMinLength;
                props.ulMaxPwdLength = head.v1.ucMaxLength;
                props.ulEncoding = static_cast<E_PASSWORD_ENCODING>(head.ucEncoding);
                // Three lists {u16 byte length, units}, each read only inside the bytes received.
                std::vector<uint16_t>* apLists[2] = {&props.KeyboardLayout, &props.ActualKeyboardLayout};
                size_t at = sizeof(head);
                // For example, the bytes 04 00 09 04 07 04 give a list of 4 bytes with the units
                // 0x0409 and 0x0407, and the position moves on by 6. A list whose length word did
                // not arrive ends up empty, which also clears what props held before.
                for (int nList = 0; nList < 3; ++nList) {
                    std::vector<uint16_t> units;
                    if (at + 2 <= ulReturned) {
                        // The length counts bytes, not units, and is stored low byte first.
                        const size_t nBytes = resp[at] | resp[at + 1] << 8;
                        at += 2;
                        // A length that points past the received data is cut to what is there.
                        const size_t nEnd = at + nBytes < ulReturned ? at + nBytes : ulReturned;
                        // Only whole units are taken: of 5 bytes the first 4 give two units and
                        // the odd one is skipped.
                        for (size_t k = at; k + 2 <= nEnd; k += 2)
                            units.push_back(static_cast<uint16_t>(resp[k] | resp[k + 1] << 8));
                        // Moves by the stated length, not by the part that was read. After a list
                        // that was cut short, the position lies beyond the received bytes and the
                        // following lists come out empty instead of being read from the wrong
                        // place.
                        at += nBytes;
                    }
                    if (nList < 2) {
                        *apLists[nList] = units;
                    } else {
                        props.PasswordSupCharRegEx.clear();
                        // The third list is text, from which zero units such as a terminator are
                        // dropped.
                        for (uint16_t us : units)
                            if (us)
                                props.PasswordSupCharRegEx += static_cast<wchar_t>(us);
                    }
                }
                ulRet = RET_OK;
            } else {
                // The firmware did answer, so its error code can tell a missing drive from other
                // failures; those keep the general error.
                if (head.v1.hdr.hdr.usGeneralStatus == 2 && head.v1.hdr.hdr.usErrorCode == ERROR_DRIVE_NOT_AVAILABLE)
                    ulRet = RET_HDD_NR_INVALID;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

// Reads the rules first, because the storing policy obtained there is sent back with the set. Only
// the new password is checked against the length limits, and a violation gives
// RET_PASSWORD_INVALID_ERROR, whereas SetPasswordChecked checks both and returns the hard-disk
// code.
uint32_t CCAcTyxo::SetPasswordV1(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V2 type)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%d", static_cast<int>(type));
    if (!pszOld) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "oldPwd was NULL, set to an empty string.",
                     "%s", "");
        pszOld = "";
    }
    if (!pszNew) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "newPwd was NULL, set to an empty string.",
                     "%s", "");
        pszNew = "";
    }
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    properties.us = 0;
    uint32_t ulMin = 0, ulMax = 0;
    uint32_t ulRet = GetPasswordProperties(type, policy, properties, ulMin, ulMax);
    if (ulRet != RET_OK) {
        // The comma expression writes the rules to the trace and then tests the length, so the
        // trace shows the limits even when the password is refused.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not get Password Properties.", "%s", "");
    } else if (TracePasswordRules(__PRETTY_FUNCTION__, policy, properties, ulMin, ulMax),
               !LengthWithin(pszNew, ulMin, ulMax)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Password validation failed. ", "%s", "");
        ulRet = RET_PASSWORD_INVALID_ERROR;
    } else {
        ulRet = SetPassword(type, policy, pszOld, static_cast<uint32_t>(strlen(pszOld)), pszNew,
                            static_cast<uint32_t>(strlen(pszNew)));
        if (ulRet != RET_OK)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not set the new password.", "%s", "");
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return: 0x%X", ulRet);
    return ulRet;
}

// Takes the caller's signature so that the entry appears under the set method that read the rules.
// Only rules are written, no password text.
void CCAcTyxo::TracePasswordRules(const char* pszSig, TYXO_BIOS_SETUP_STORING_POLICY policy,
                                  TYXO_BIOS_SETUP_ITEM_PROPERTIES properties, uint32_t ulMin, uint32_t ulMax)
{
    CString csProperties;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSig, "Internal", "",
                 "StoringPolicy: %s\nSetupItemProperties: %s\nMin: %d, Max: %d", TYXOENUM::ToString(policy),
                 TYXOENUM::ToString(properties, csProperties), static_cast<int>(ulMin), static_cast<int>(ulMax));
}

// The length rule and the translations shared by the version-2 and version-3 sets.
uint32_t CCAcTyxo::SetPasswordChecked(const char* pszSig, const char* pszOld, const char* pszNew, uint32_t ulMin,
                                      uint32_t ulMax, const std::function<uint32_t(const char*, const char*)>& set)
{
    // Both texts are read here and below, so neither may be null; SetPasswordV2 and SetPasswordV3
    // replace null by an empty text first. Nothing is sent when a length is wrong.
    if (!LengthWithin(pszNew, ulMin, ulMax) || !LengthWithin(pszOld, ulMin, ulMax)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Password validation failed. ", "%s", "");
        return RET_HDD_PASSWORD_INVALID_ERROR;
    }
    // The callback performs the request of the right generation. It runs at most once and before
    // this method returns, so the callers' lambdas may capture local variables by reference.
    const uint32_t ulRet = set(pszOld, pszNew);
    if (ulRet == RET_OK)
        return ulRet;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Could not set the new password.", "%s", "");
    // This error is ambiguous, so it is translated only when no old password was given. With a
    // non-empty old password the firmware's code goes back unchanged.
    if (ulRet == ERROR_UNEXPECTED_DATA && !*pszOld) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal",
                     "Old pwd was empty and set failed with UnexpectedDataInRequestBuffer, assume an HDDPwd was "
                     "already set and translate ret in RET_HDD_PASSWORD_INVALID_ERROR.",
                     "%s", "");
        return RET_HDD_PASSWORD_INVALID_ERROR;
    }
    if (ulRet == RET_PASSWORD_INVALID_ERROR) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal",
                     "Set failed with RET_PASSWORD_INVALID_ERROR translate ret in RET_HDD_PASSWORD_INVALID_ERROR.",
                     "%s", "");
        return RET_HDD_PASSWORD_INVALID_ERROR;
    }
    return ulRet;
}

// Path of a set: read the rules for the type and drive, check both lengths, then send through
// SetPasswordV2Raw. The storing policy from the first step is passed on to the last one.
uint32_t CCAcTyxo::SetPasswordV2(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V2 type,
                                 E_HDD_PASSWORD_TYPE_V2 hdType, uint16_t usDriveNumber)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%s, eHdPwdType=%s, usHDNr=%d",
                 TYXOENUM::ToString(type), TYXOENUM::ToString(hdType), usDriveNumber);
    if (!pszOld) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "szOldPwd was NULL, set to an empty string.",
                     "%s", "");
        pszOld = "";
    }
    if (!pszNew) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "szNewPwd was NULL, set to an empty string.",
                     "%s", "");
        pszNew = "";
    }
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    properties.us = 0;
    uint32_t ulMin = 0, ulMax = 0;
    uint32_t ulRet;
    // Any failed read is reported as an invalid drive number, even for a password type without a
    // drive. The actual cause is not passed on.
    if (GetPasswordPropertiesV2(type, hdType, usDriveNumber, policy, properties, ulMin, ulMax) != RET_OK) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Could not get Password PropertiesV2 for requested HDNr.", "Leaving with RET_HDD_NR_INVALID");
        ulRet = RET_HDD_NR_INVALID;
    } else {
        TracePasswordRules(__PRETTY_FUNCTION__, policy, properties, ulMin, ulMax);
        ulRet = SetPasswordChecked(__PRETTY_FUNCTION__, pszOld, pszNew, ulMin, ulMax,
                                   [&](const char* pszO, const char* pszN) {
                                       return SetPasswordV2Raw(type, hdType, usDriveNumber, policy, pszO, pszN);
                                   });
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return: 0x%X", ulRet);
    return ulRet;
}

// Works like the version-2 set, but the property answer also decides how the passwords are
// encoded: props.ulEncoding, read from the firmware, is handed to SetPasswordV3Raw.
uint32_t CCAcTyxo::SetPasswordV3(const char* pszOld, const char* pszNew, E_PASSWORD_TYPE_V3 type,
                                 uint16_t usDriveNumber)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%s, usHDNr=%d", TYXOENUM::ToString(type),
                 usDriveNumber);
    if (!pszOld) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "pcOldPwd was NULL, set to an empty string.",
                     "%s", "");
        pszOld = "";
    }
    if (!pszNew) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "pcNewPwd was NULL, set to an empty string.",
                     "%s", "");
        pszNew = "";
    }
    CTyxoPasswordProperties props(type, usDriveNumber);
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    uint32_t ulRet;
    // The read must come first, since the length limits, the policy and the encoding are all unset
    // or default until the firmware supplies them.
    if (GetPasswordPropertiesV3(props, policy) != RET_OK) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Could not get Password PropertiesV3 for requested HDNr.", "Leaving with RET_HDD_NR_INVALID");
        ulRet = RET_HDD_NR_INVALID;
    } else {
        CString csProps;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "PasswordProperties: %s",
                     props.ToString(csProps));
        ulRet =
            SetPasswordChecked(__PRETTY_FUNCTION__, pszOld, pszNew, props.ulMinPwdLength, props.ulMaxPwdLength,
                               [&](const char* pszO, const char* pszN) {
                                   return SetPasswordV3Raw(type, usDriveNumber, policy, pszO, pszN, props.ulEncoding);
                               });
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return: 0x%X", ulRet);
    return ulRet;
}

// Sends the version-1 set with both passwords as scan codes, without checking lengths against the
// firmware's limits; SetPasswordV1 does that for the new password beforehand. Null stands for an
// empty password, whatever length comes with it.
uint32_t CCAcTyxo::SetPassword(E_PASSWORD_TYPE_V2 type, TYXO_BIOS_SETUP_STORING_POLICY& policy, const char* pszOld,
                               uint32_t ulOldLength, const char* pszNew, uint32_t ulNewLength)
{
    if (!pszOld)
        ulOldLength = 0;
    if (!pszNew)
        ulNewLength = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "ePwdType=%d, ulSzOldPwd=%ld, ulSzNewPwd=%ld, usServiceCategory=0x%4.4x, '%s'", static_cast<int>(type),
                 static_cast<long>(ulOldLength), static_cast<long>(ulNewLength), m.usServiceCategory,
                 ServiceCategory2Str(m.usServiceCategory));
    std::vector<uint8_t> oldPwd, newPwd;
    uint32_t ulRet = Encode(pszOld ? pszOld : "", ulOldLength, eEncodingScanCode, oldPwd);
    // The new password is encoded only if the old one was accepted, so the first refusal is the
    // one returned.
    if (ulRet == RET_OK)
        ulRet = Encode(pszNew ? pszNew : "", ulNewLength, eEncodingScanCode, newPwd);
    if (ulRet == RET_OK) {
        // Of the 3 extra bytes, 2 hold the length word of the new password and 1 remains as a zero
        // at the end. The version-2 and version-3 raw sets add only the 2.
        const size_t nSize = oldPwd.size() + newPwd.size() + sizeof(TYXO_REQU_SET_PASSWORD) + 3;
        TYXO_REQU_SET_PASSWORD head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_PASSWORD, 1, static_cast<uint16_t>(nSize - sizeof(tagTyxoHeader)),
                         m.ulTransactionHandle);
        head.usPasswordType = static_cast<uint16_t>(type);
        // The policy comes from the property read and passes through the mask before it is sent
        // back.
        head.usStoringPolicy = CTyxoBiosSetup::MaskStoringPolicy(policy);
        std::vector<uint8_t> req = SetRequest(&head, sizeof(head), oldPwd, newPwd, nSize);
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        const ETyxoResult eResult =
            Transact(x, SetPasswordRules("Internal    Settings API Set Password(v1) input Buffer",
                                         "Internal    Settings API Set Password(v1) output Buffer", sizeof(head)));
        memset(req.data(), 0, req.size());
        // Without raw codes, a wrong old password and a failed driver call both come back as 1.
        ulRet = SetPasswordResult(eResult, resp, false);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), m.ulTransactionHandle);
    return ulRet;
}

// Sends the version-2 set, which can address a drive. Length limits are the business of
// SetPasswordChecked; here a password is refused only if it cannot be encoded or exceeds the
// length word. Firmware codes for unexpected data and an invalid password are returned as they
// are.
uint32_t CCAcTyxo::SetPasswordV2Raw(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType, uint16_t usDriveNumber,
                                    const TYXO_BIOS_SETUP_STORING_POLICY& policy, const char* pszOld,
                                    const char* pszNew)
{
    CString csPolicy;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%s, eHdPwdType=%s, StoringPolicy=%s",
                 TYXOENUM::ToString(type), TYXOENUM::ToString(hdType), CTyxoBiosSetup::ToString(policy, csPolicy));
    uint32_t ulRet;
    std::vector<uint8_t> oldPwd, newPwd;
    // The chain assigns ulRet inside its conditions: the first step that fails fixes the result,
    // and later steps do not run. If the old password cannot be encoded, the new one is not tried
    // and its traced length is 0.
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API, m.ulSettingsResponseBufferSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO_SETTINGS_API is not supported", "%s", "");
        ulRet = RET_NOT_AVAILABLE;
    } else if ((ulRet = Encode(pszOld ? pszOld : "", UINT32_MAX, eEncodingScanCode, oldPwd)) != RET_OK ||
               (ulRet = Encode(pszNew ? pszNew : "", UINT32_MAX, eEncodingScanCode, newPwd)) != RET_OK) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "oscancode_lngth=%d, nscancode_lngth=%d",
                     static_cast<int>(oldPwd.size()), static_cast<int>(newPwd.size()));
    } else {
        // Exact size: head, both passwords and the 2-byte length of the new one. An empty password
        // still contributes its one terminating byte.
        const size_t nSize = oldPwd.size() + newPwd.size() + sizeof(TYXO_REQU_SET_PASSWORD_V2) + 2;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "ulSzRequ=%d, oscancode_lngth=%d, nscancode_lngth=%d", static_cast<int>(nSize),
                     static_cast<int>(oldPwd.size()), static_cast<int>(newPwd.size()));
        TYXO_REQU_SET_PASSWORD_V2 head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_PASSWORD, 2, static_cast<uint16_t>(nSize - sizeof(tagTyxoHeader)),
                         m.ulTransactionHandle);
        head.usPasswordType = static_cast<uint16_t>(type);
        head.usStoringPolicy = CTyxoBiosSetup::MaskStoringPolicy(policy);
        head.usDriveNr = usDriveNumber;
        head.usHDPasswordType = hdType;
        std::vector<uint8_t> req = SetRequest(&head, sizeof(head), oldPwd, newPwd, nSize);
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        const ETyxoResult eResult = Transact(x, SetPasswordRules("TYXO REQUEST", "TYXO RESPONSE", sizeof(head)));
        memset(req.data(), 0, req.size());
        ulRet = SetPasswordResult(eResult, resp, true);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Version-3 counterpart of SetPasswordV2Raw. The request has no separate field for the kind of
// hard-disk password, so the type alone must express it, and it carries the encoding so that the
// firmware knows how to read the bytes.
uint32_t CCAcTyxo::SetPasswordV3Raw(E_PASSWORD_TYPE_V3 type, uint16_t usDriveNumber,
                                    TYXO_BIOS_SETUP_STORING_POLICY& policy, const char* pszOld, const char* pszNew,
                                    E_PASSWORD_ENCODING encoding)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ePwdType=%s, ePwdEncoding=%d",
                 TYXOENUM::ToString(type), static_cast<int>(encoding));
    uint32_t ulRet;
    std::vector<uint8_t> oldPwd, newPwd;
    if (!CheckServiceAvailable(CATEGORY_SETTINGS_API, m.ulSettingsResponseBufferSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO_SETTINGS_API is not supported", "%s", "");
        ulRet = RET_NOT_AVAILABLE;
    } else if (encoding != eEncodingScanCode && encoding != eEncodingUTF16) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Encoding scheme not supported",
                     "ePwdEncoding=%d", static_cast<int>(encoding));
        ulRet = ERROR_ENCODING_NOT_SUPPORTED;
    } else if ((ulRet = Encode(pszOld ? pszOld : "", UINT32_MAX, encoding, oldPwd)) != RET_OK ||
               (ulRet = Encode(pszNew ? pszNew : "", UINT32_MAX, encoding, newPwd)) != RET_OK) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "oscancode_lngth=%d, nscancode_lngth=%d",
                     static_cast<int>(oldPwd.size()), static_cast<int>(newPwd.size()));
    } else {
        // The sizes are bytes, not characters. As UTF-16, an old password of 4 and a new one of 6
        // characters take 10 and 14 bytes, terminators included, so 26 bytes follow the head with
        // the length word.
        const size_t nSize = oldPwd.size() + newPwd.size() + sizeof(TYXO_REQU_SET_PASSWORD_V3) + 2;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     encoding == eEncodingScanCode ? "ulSzRequ=%d, oscancode_lngth=%d, nscancode_lngth=%d"
                                                   : "ulSzRequ=%d, oencpwd_lngth=%d, nencpwd_lngth=%d",
                     static_cast<int>(nSize), static_cast<int>(oldPwd.size()), static_cast<int>(newPwd.size()));
        TYXO_REQU_SET_PASSWORD_V3 head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_PASSWORD, 3, static_cast<uint16_t>(nSize - sizeof(tagTyxoHeader)),
                         m.ulTransactionHandle);
        head.usPasswordType = static_cast<uint16_t>(type);
        head.usStoringPolicy = CTyxoBiosSetup::MaskStoringPolicy(policy);
        head.usDriveNr = usDriveNumber;
        head.ucEncoding = static_cast<uint8_t>(encoding);
        std::vector<uint8_t> req = SetRequest(&head, sizeof(head), oldPwd, newPwd, nSize);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                     static_cast<int>(sizeof(TYXO_HEADER_UEFI)));
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        const ETyxoResult eResult =
            Transact(x, SetPasswordRules("TYXO Request (Enter)", "TYXO Response (Enter)", sizeof(head)));
        memset(req.data(), 0, req.size());
        ulRet = SetPasswordResult(eResult, resp, true);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Takes passwords that are already in wire form and copies them unchanged; it neither encodes them
// nor checks the firmware's length limits. The policy is sent as given, without the mask the other
// sets apply.
uint32_t CCAcTyxo::SetHDPassword(uint32_t ulDriveNumber, uint32_t ulHdType, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                 uint8_t* pucOld, uint32_t ulOldLength, uint8_t* pucNew, uint32_t ulNewLength)
{
    // A length of 1 is treated as no password, since a single byte leaves room only for the
    // terminator. Such a password is sent with length 0, while the sets that use Encode send the
    // terminator and count it.
    if (!pucOld || ulOldLength == 1)
        ulOldLength = 0;
    if (!pucNew || ulNewLength == 1)
        ulNewLength = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    uint32_t ulRet;
    // Tested before the copies are made, because SetRequest narrows both lengths to 16 bits: 65536
    // would be written as 0.
    if (ulOldLength > MAX_LENGTH_FIELD || ulNewLength > MAX_LENGTH_FIELD) {
        ulRet = RET_INVALID_PARAMETER;
    } else {
        // A null pointer is harmless here because its length was set to 0 above, which makes the
        // range empty.
        std::vector<uint8_t> oldPwd(pucOld, pucOld + ulOldLength), newPwd(pucNew, pucNew + ulNewLength);
        // As in SetPassword, one zero byte remains after the new password.
        const size_t nSize = oldPwd.size() + newPwd.size() + sizeof(TYXO_REQU_SET_PASSWORD_V2) + 3;
        TYXO_REQU_SET_PASSWORD_V2 head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_PASSWORD, 2, 0, m.ulTransactionHandle);
        head.usPasswordType = PasswordHarddisk;
        head.usStoringPolicy = policy;
        head.usDriveNr = static_cast<uint16_t>(ulDriveNumber);
        head.usHDPasswordType = static_cast<uint16_t>(ulHdType);
        std::vector<uint8_t> req = SetRequest(&head, sizeof(head), oldPwd, newPwd, nSize);
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        const ETyxoResult eResult =
            Transact(x, SetPasswordRules("SetHDPassword Request", "SetHDPassword Response", sizeof(head)));
        memset(req.data(), 0, req.size());
        ulRet = SetPasswordResult(eResult, resp, false);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, TransactionHandle=0x%8.8x",
                 static_cast<int>(ulRet), m.ulTransactionHandle);
    return ulRet;
}
