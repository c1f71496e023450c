// Setup items and BIOS defaults of the settings API (category 2, sub-functions 1 and 5):
// the plain requests of structure versions 1 and 2 and the extended ones of versions
// 1, 3 and 4 with their fallbacks.
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"

using TYXO_SettingsAPI::SetupItemDescriptor;

using namespace TYXOCODE;

namespace {

// Results of the setup-item methods, where 0 means success. GetBIOSSetupItemEx and ValueBlocks
// return DS_Status_T values instead, and the policy overload of SetBIOSSetupItemEx mixes both
// sets, so a caller must compare with the set of the method it called.
const uint32_t RET_OK = 0;
const uint32_t RET_FAILURE = 1;
const uint32_t RET_PROTECTED = 3;
const uint32_t RET_BLOCKED = 5;
const uint32_t RET_INVALID = 98;
const uint32_t RET_V1_CURRENT_ONLY = 124;
// The settings header takes 38 bytes, and the literal offsets used below count on that. A version
// 1 descriptor adds 12 bytes and a version 4 descriptor 32, so the value blocks begin at 50 or 70.
// If one of these structures changes size, the literals must change with it.
const size_t HEAD = sizeof(tagTyxoHeaderSettingsAPI);
const size_t V1_VALUES = HEAD + sizeof(TYXO_BIOS_SETUP_ITEM_DESCR);     // 50
const size_t V4_VALUES = HEAD + sizeof(TYXO_BIOS_SETUP_ITEM_DESCR_V4);  // 70

// Reads a little-endian word. A word that does not fit in the buffer reads as 0, which looks like
// a real 0, so callers that must tell the two apart check the size first.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

// Writes the low byte first and does no range check: the buffer must already hold at + 2 bytes, so
// a request has to be created at its full size before its fields are filled in.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Reduces a policy mask to its lowest set bit: 0x0006 gives 0x0002, and 0 stays 0. Both
// SetBIOSSetupItemEx overloads send this single bit, while SetBIOSSetupItemV1, SetBIOSSetupItemV2
// and SetBIOSDefaults pass the policy on as it is.
uint16_t AdjustStoringPolicy(uint16_t usPolicy)
{
    // The cast back to 16 bits ends the loop: after 0x8000 the shifted value is 0x10000, which is
    // cut to 0.
    for (uint16_t usBit = 1; usBit; usBit = static_cast<uint16_t>(usBit << 1))
        if (usPolicy & usBit)
            return usBit;
    return 0;
}

// The set layouts: version 1 {id, policy, n, value}, versions 2 to 4 {id, type, policy, n, value}.
std::vector<uint8_t> SetItemRequest(uint16_t usVersion, uint16_t usId, uint8_t ucValueType, uint16_t usPolicy,
                                    const void* pValue, uint16_t usSize, bool fLengthWord, uint32_t ulHandle)
{
    // From version 2 on, the value type byte at offset 40 pushes policy, size and value one byte
    // further. A two-byte value makes a request of 46 bytes in version 1 and 47 in the later
    // versions.
    const size_t nHead = usVersion == 1 ? 44 : 45;
    const size_t nSize = nHead + usSize;
    std::vector<uint8_t> req = TyxoSettingsRequest(nSize, FN_SET, SUB_SETUP_ITEM, usVersion,
                                                   fLengthWord ? static_cast<uint16_t>(nSize) : 0, ulHandle);
    Put16(req, HEAD, usId);
    // ucValueType is ignored in this branch because the version 1 layout has no field for it.
    if (usVersion == 1) {
        Put16(req, 40, usPolicy);
        Put16(req, 42, usSize);
    } else {
        req[40] = ucValueType;
        Put16(req, 41, usPolicy);
        Put16(req, 43, usSize);
    }
    // An empty value is skipped since &req[nHead] would then index one past the last byte. With a
    // null pValue the size field still states usSize, and the value bytes stay as
    // TyxoSettingsRequest created them.
    if (usSize && pValue)
        memcpy(&req[nHead], pValue, usSize);
    return req;
}

// The setup-item requests: the operations read the status of the answer, cut to what arrived.
TyxoRules SetupItemRules(const char* pszRequestTitle, const char* pszResponseTitle)
{
    // No status or length rule is set here. The callers judge the status themselves through
    // AnswerHead and, where they read fields behind the header, the size of the answer as well.
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Plain(pszRequestTitle);
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
    r.aResponseDump[0] = TyxoDump::Plain(pszResponseTitle, TyxoDump::SIZE_RETURNED_IN_BUFFER);
    return r;
}

// Traces how many bytes were left when an answer turned out too short. It does not touch the
// result; the caller has to set DS_StatusBufferTooSmall itself.
void TraceShort(const char* pszSig, const char* pszText, size_t nLeft)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", pszText, "buffer.size(): 0x%8.8X", static_cast<unsigned>(nLeft));
}

}  // namespace

// A ucValueType of 0 selects structure version 1, whose request is the bare header; another value
// goes out as a word in a version 2 request of 40 bytes. policy and properties are written only
// when RET_OK is returned, so on failure the caller's values stay.
uint32_t CCAcTyxo::GetBIOSDefaultsProperties(TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties,
                                             TYXO_BIOS_SETUP_STORING_POLICY& policy, uint8_t ucValueType)
{
    const bool fV1 = ucValueType == 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", fV1 ? "Structure Version 1" : "Structure Version 2",
                 "%s", "");
    std::vector<uint8_t> req = TyxoSettingsRequest(fV1 ? HEAD : HEAD + 2, FN_GET, SUB_DEFAULTS, fV1 ? 1 : 2,
                                                   fV1 ? 8 : 0, m.ulTransactionHandle);
    if (!fV1)
        Put16(req, HEAD, ucValueType);
    std::vector<uint8_t> resp(fV1 ? 42 : 44, 0);
    uint32_t ulRet = RET_FAILURE;
    TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
    const bool fAnswered = Transact(x, SetupItemRules(fV1 ? "Get BIOS Default Properties Request V1"
                                                          : "Get BIOS Default Properties Request V2",
                                                      fV1 ? "Get BIOS Default Properties Response V1)"
                                                          : "Get BIOS Default Properties Response V2")) == TYXO_OK;
    const tagTyxoHeader hdr = AnswerHead(resp);
    if (fAnswered) {
        // The two fields end at byte 42, so a success status alone is not enough: for a shorter
        // answer Get16 would return 0 and make a missing field look like a real one. Such an
        // answer goes to the failure branch and gives RET_FAILURE.
        if (Success(hdr.usGeneralStatus, hdr.usErrorCode) && resp.size() >= 42) {
            policy = Get16(resp, 38);
            properties.us = Get16(resp, 40);
            ulRet = RET_OK;
        } else {
            FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_GENERAL);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Sends the policy with all its bits in a 40-byte request and expects just a header back. A failed
// exchange and a refusal by the firmware both return RET_FAILURE; the refusal also goes through
// FirmwareFailure.
uint32_t CCAcTyxo::SetBIOSDefaults(const TYXO_BIOS_SETUP_STORING_POLICY& policy)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "policy=0x%4.4x", policy);
    std::vector<uint8_t> req = TyxoSettingsRequest(HEAD + 2, FN_SET, SUB_DEFAULTS, 1, 0, m.ulTransactionHandle);
    Put16(req, HEAD, policy);
    std::vector<uint8_t> resp(HEAD, 0);
    uint32_t ulRet = RET_FAILURE;
    TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
    const bool fAnswered =
        Transact(x, SetupItemRules("Set BIOS Default Values Request", "Set BIOS Default Values Response)")) == TYXO_OK;
    const tagTyxoHeader hdr = AnswerHead(resp);
    if (fAnswered) {
        if (Success(hdr.usGeneralStatus, hdr.usErrorCode))
            ulRet = RET_OK;
        else
            FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_GENERAL);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Reads one item with structure version 1. ucSetupItemValueType is just traced, because the
// request carries the item ID alone and the answer brings the default, current and possible values
// together. GetBIOSSetupItemEnum shows how these blocks are laid out.
uint32_t CCAcTyxo::GetBIOSSetupItem(uint16_t usSetupItemID, uint8_t ucSetupItemValueType,
                                    TYXO_BIOS_SETUP_ITEM_DESCR* pDescr, uint8_t* pData, uint32_t ulSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usSetupItemID=0x%4.4x, ucSetupItemValueType=%u",
                 usSetupItemID, ucSetupItemValueType);
    uint32_t ulRet = RET_FAILURE;
    // The answer size goes out in a 16-bit word, so ulSzData may be at most 65535 - 50 = 65485. A
    // larger value ends in RET_FAILURE before a request is built.
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SETTINGS_API) && ulSzData <= 0xFFFF - V1_VALUES) {
        // Header and descriptor need room on top of the caller's data: 1024 data bytes make a
        // buffer of 1074.
        std::vector<uint8_t> resp(ulSzData + V1_VALUES, 0);
        ClearLastStatus();
        std::vector<uint8_t> req = TyxoSettingsRequest(HEAD + 2, FN_GET, SUB_SETUP_ITEM, 1,
                                                       static_cast<uint16_t>(resp.size()), m.ulTransactionHandle);
        Put16(req, HEAD, usSetupItemID);
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered =
            Transact(x, SetupItemRules(
                            "TYXO Request (Get BIOS Setup Item)",
                            "TYXO Response (Get BIOS Setup Item)...shown data is cut off after 1024 bytes")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (fAnswered) {
            // Runs before the status test, so it gets the header of a refusal as well as that of a
            // success.
            pushTyxoErrorResult(hdr);
            if (Success(hdr.usGeneralStatus, hdr.usErrorCode) && resp.size() >= V1_VALUES) {
                if (pDescr)
                    memcpy(pDescr, &resp[HEAD], sizeof(*pDescr));
                // Only the data that arrived; the rest of the caller's buffer is zeroed.
                if (pData) {
                    memset(pData, 0, ulSzData);
                    // The copy cannot overrun pData: resp started with ulSzData + 50 bytes and can
                    // only have been cut since, so at most ulSzData bytes remain behind the
                    // descriptor.
                    memcpy(pData, &resp[V1_VALUES], resp.size() - V1_VALUES);
                }
                ulRet = RET_OK;
            } else {
                FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_STATUS);
                // The firmware's code is translated for the caller here, whereas a failed session
                // check, an oversized ulSzData or a failed exchange leaves RET_FAILURE.
                ulRet = ErrorCode2Ret(hdr.usErrorCode);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Splits the data of GetBIOSSetupItem into words: size of default, default, size of current,
// current, byte count of the possible values, then those values. The words 2, 1, 2, 0, 4, 0, 1
// give usDefault 1, usCurrent 0 and the possible values 0 and 1. New values are appended to
// arPossible, which is not cleared first. On failure the output arguments keep what they had.
uint32_t CCAcTyxo::GetBIOSSetupItemEnum(uint16_t usSetupItemID, uint8_t ucSetupItemValueType, uint16_t& usDefault,
                                        uint16_t& usCurrent, std::vector<uint16_t>& arPossible,
                                        TYXO_BIOS_SETUP_ITEM_DESCR* pDescr)
{
    // 512 words are the 1024 bytes asked for. Five of them go to the sizes, the default and the
    // current value, which leaves at most 507 possible values.
    enum { WORDS = 512 };
    TYXO_BIOS_SETUP_ITEM_DESCR descr;
    memset(&descr, 0, sizeof(descr));
    uint16_t ausData[WORDS];
    memset(ausData, 0, sizeof(ausData));
    // Filling the word array as bytes relies on a little-endian host, the same byte order that
    // Get16 spells out.
    uint32_t ulRet = GetBIOSSetupItem(usSetupItemID, ucSetupItemValueType, &descr, reinterpret_cast<uint8_t*>(ausData),
                                      sizeof(ausData));
    CString csValues;
    if (ulRet == RET_OK) {
        CString csPolicy, csProperties, csArea;
        CTyxoBiosSetup view(descr);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "GetBIOSSetupItem succeeded",
                     "StoringPolicy=%s, Properties=%s, Type=%s, ChangeActive=%s, ValidityArea=%s",
                     view.StoringPolicy2Str(csPolicy), view.Properties2Str(csProperties), view.Type2Str(),
                     view.ChangeActive2Str(), view.ValidityArea2Str(csArea));
        // The fixed word positions hold just for type 1 with two-byte values. Another size would
        // shift the blocks behind it, so type and sizes are checked before a value is taken over.
        if (descr.usType != 1) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid data type",
                         "expected=0x0001, received=0x%4.4x", descr.usType);
            ulRet = RET_FAILURE;
        } else if (ausData[0] != 2) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unexpeced data size for 'usDefault'",
                         "expected=0x0002, received=0x%4.4x", ausData[0]);
            ulRet = RET_FAILURE;
        } else if (ausData[2] != 2) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unexpeced data size for 'usCurrent'",
                         "expected=0x0002, received=0x%4.4x", ausData[2]);
            ulRet = RET_FAILURE;
        } else {
            usDefault = ausData[1];
            usCurrent = ausData[3];
            // The firmware's count of possible values is bounded by the local buffer.
            const size_t nCount = ausData[4] / 2u;
            // ausData[4] counts bytes, so 6 means three values, taken from ausData[5] to
            // ausData[7].
            for (size_t i = 0; i < nCount && 5 + i < WORDS; ++i) {
                arPossible.push_back(ausData[5 + i]);
                CString csOne;
                csOne.Format("0x%x, ", ausData[5 + i]);
                csValues += csOne;
            }
            // Copied after the type and size checks, so the caller's descriptor is not touched
            // when one of them fails.
            if (pDescr)
                *pDescr = descr;
        }
    }
    // usDefault and usCurrent are traced on failure too and then show what the caller passed in.
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%d, usDefault=0x%x, usCurrent=0x%x, arPossible.size()=%d, values ={%s}", static_cast<int>(ulRet),
                 usDefault, usCurrent, static_cast<int>(arPossible.size()), static_cast<const char*>(csValues));
    return ulRet;
}

// Writes an item with the version 1 layout and also serves as the fallback of SetBIOSSetupItemV2.
// The value type is traced but not sent, and the policy is passed on with all its bits.
uint32_t CCAcTyxo::SetBIOSSetupItemV1(uint16_t usSetupItemID, uint8_t ucSetupItemValueType, uint16_t usStoringPolicy,
                                      uint8_t* pData, uint16_t usSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usSetupItemID=0x%4.4x, ucSetupItemValueType=%u",
                 usSetupItemID, ucSetupItemValueType);
    uint32_t ulRet = RET_FAILURE;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SETTINGS_API)) {
        if (pData)
            g_trc.OutTVBin2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DATA", pData, usSzData, 16, 8, false);
        // fLengthWord is false here and in SetBIOSSetupItemV2, so 0 is passed as the length word;
        // the SetBIOSSetupItemEx overloads pass true and state the request size.
        std::vector<uint8_t> req =
            SetItemRequest(1, usSetupItemID, 0, usStoringPolicy, pData, usSzData, false, m.ulTransactionHandle);
        std::vector<uint8_t> resp(HEAD, 0);
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered = Transact(x, SetupItemRules("TYXO Request (Set BIOS Setup Item)",
                                                          "TYXO Response (Set BIOS Setup Item)")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (fAnswered) {
            if (Success(hdr.usGeneralStatus, hdr.usErrorCode))
                ulRet = RET_OK;
            else
                FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_STATUS);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Tries the version 2 layout, which carries the value type, and falls back to version 1 if the
// firmware does not support it. Other refusals and a failed exchange give RET_FAILURE without a
// second try.
uint32_t CCAcTyxo::SetBIOSSetupItemV2(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                      const TYXO_BIOS_SETUP_STORING_POLICY& usStoringPolicy, void* pData,
                                      uint16_t usSzData)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usSetupItemID=0x%4.4x, ucSetupItemValueType=%u",
                 usSetupItemID, ucSetupItemValueType);
    uint32_t ulRet = RET_FAILURE;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_SETTINGS_API)) {
        std::vector<uint8_t> req = SetItemRequest(2, usSetupItemID, ucSetupItemValueType, usStoringPolicy, pData,
                                                  usSzData, false, m.ulTransactionHandle);
        std::vector<uint8_t> resp(HEAD, 0);
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered = Transact(x, SetupItemRules("TYXO Request (Set BIOS Setup Item)",
                                                          "TYXO Response (Set BIOS Setup Item)")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (fAnswered) {
            if (Success(hdr.usGeneralStatus, hdr.usErrorCode)) {
                ulRet = RET_OK;
            } else if (hdr.usGeneralStatus == 2 && hdr.usErrorCode == ERROR_VERSION_NOT_SUPPORTED) {
                // General status 2 alone does not lead here; the error code must name the version
                // as the cause. Retrying after another refusal would just send a rejected value
                // again.
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "TYXO call V2 failed, trying V1", "%s",
                             "");
                // The result of the version 1 attempt becomes the result of this call.
                // SetBIOSSetupItemV1 has no fallback of its own, so the chain ends there.
                ulRet = SetBIOSSetupItemV1(usSetupItemID, ucSetupItemValueType, usStoringPolicy,
                                           static_cast<uint8_t*>(pData), usSzData);
            } else {
                FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_STATUS);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Adds no checks of its own: pData must hold usSzData bytes, already in the form the item expects.
uint32_t CCAcTyxo::SetBIOSSetupItemEnum(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                        const TYXO_BIOS_SETUP_STORING_POLICY& policy, void* pData, uint16_t usSzData)
{
    return SetBIOSSetupItemV2(usSetupItemID, ucSetupItemValueType, policy, pData, usSzData);
}

// Sends the word straight from memory, so on a little-endian host 0x0102 goes out as 02 01. us is
// not changed, since SetItemRequest reads it through a const pointer.
uint32_t CCAcTyxo::SetBIOSSetupItemEnum(uint16_t usSetupItemID, const uint8_t& ucSetupItemValueType,
                                        const TYXO_BIOS_SETUP_STORING_POLICY& policy, uint16_t& us)
{
    return SetBIOSSetupItemV2(usSetupItemID, ucSetupItemValueType, policy, &us, sizeof(us));
}

// Reads one kind of value: ucValueType 1 is the current value and 2 the default, as the version 1
// branch shows. usStructureVersion is in and out: if the firmware does not support version 4, the
// method calls itself with 3 and, for types 1 and 2, then with 1. The caller finds the version
// last tried there. A refusal comes back as the firmware's own error code.
uint32_t CCAcTyxo::GetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t& usStructureVersion, uint8_t ucValueType,
                                      SetupItemDescriptor& descr, std::vector<uint8_t>& value,
                                      std::vector<uint8_t>& possible)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "SetupItemID=0x%4.4x, StructureVersion=%u, SetupItemValueType=%u", usSetupItemID, usStructureVersion,
                 ucValueType);
    DS_Status_T ret = DS_StatusInternalError;
    // The session's size, read at each call: it belongs to the session, not to the process.
    const uint32_t ulOutSize = ResponseBufferSizeGet();
    // The argument checks come before the allocation, and the recursive calls pass through them
    // again with the lower version.
    if (!TYXO_SettingsAPI::IsValidStructureVersion(usStructureVersion)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "StructureVersion is invalid.", "%s", "");
        ret = DS_StatusVersionNotSupported;
    } else if (ucValueType < 1 || ucValueType > 4) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "SetupItemValueType is invalid.", "%s", "");
        ret = DS_StatusTypeNotSupported;
    } else if (ulOutSize == 0) {
        // With a session buffer size of 0 there is no room for an answer, so nothing is sent.
        ret = DS_StatusInternalError;
    } else if (usStructureVersion == 1 && ucValueType > 2) {
        // A version 1 answer holds a current and a default block, picked below by types 1 and 2.
        // Types 3 and 4 have no block in it.
        ret = DS_StatusTypeNotSupported;
    } else {
        std::vector<uint8_t> resp(ulOutSize, 0);
        ClearLastStatus();
        const bool fV1 = usStructureVersion == 1;
        // Version 1 asks with the item ID alone, 40 bytes in all; the later versions add the value
        // type as a single byte at offset 40, which makes 41.
        std::vector<uint8_t> req =
            TyxoSettingsRequest(fV1 ? HEAD + 2 : HEAD + 3, FN_GET, SUB_SETUP_ITEM, usStructureVersion,
                                static_cast<uint16_t>(resp.size()), m.ulTransactionHandle);
        Put16(req, HEAD, usSetupItemID);
        if (!fV1)
            req[HEAD + 2] = ucValueType;
        // Version 3 shares the 12-byte descriptor with version 1, so 50 bytes are enough for it;
        // version 4 needs 70.
        const size_t nMin = usStructureVersion == 4 ? V4_VALUES : V1_VALUES;
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered =
            Transact(x, SetupItemRules(
                            "TYXO Request (GetBIOSSetupItemEx)",
                            "TYXO Response (GetBIOSSetupItemEx)...shown data is cut off after 1024 bytes")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (!fAnswered) {
            ret = DS_StatusInternalError;
        } else if (resp.size() < nMin) {
            // The size is tested before the status, so the descriptor reads below stay in range.
            // An answer under the minimum is therefore reported as DS_StatusBufferTooSmall
            // whatever status it carries.
            TraceShort(__PRETTY_FUNCTION__,
                       usStructureVersion == 1   ? "Returned buffer to small for TYXO_RESP_GET_BIOS_SETUP_ITEM_V1 "
                       : usStructureVersion == 3 ? "Returned buffer to small for TYXO_RESP_GET_BIOS_SETUP_ITEM_V2 "
                                                 : "Returned buffer to small for TYXO_RESP_GET_BIOS_SETUP_ITEM_V4 ",
                       resp.size());
            ret = DS_StatusBufferTooSmall;
        } else {
            pushTyxoErrorResult(hdr);
            if (hdr.usGeneralStatus != 1) {
                if (usStructureVersion == 4 && hdr.usErrorCode == ERROR_VERSION_NOT_SUPPORTED) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                                 "Get current value. BIOS did not support StructureVersion_4, retry with "
                                 "StructureVersion_3.",
                                 "%s", "");
                    // Written to the caller's reference so that the lower version is visible
                    // outside. ucValueType can stay as it is, since version 3 takes types 1 to 4.
                    usStructureVersion = 3;
                    return GetBIOSSetupItemEx(usSetupItemID, usStructureVersion, ucValueType, descr, value, possible);
                }
                if (usStructureVersion == 3 && hdr.usErrorCode == ERROR_VERSION_NOT_SUPPORTED && ucValueType <= 2) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                                 "Get current value. BIOS did not support StructureVersion_3, retry with "
                                 "StructureVersion_1.",
                                 "%s", "");
                    // Version 1 rejects types 3 and 4 above, so the condition lets just 1 and 2
                    // through; for the others the firmware's own error is returned. Version 1 has
                    // no further retry, so one call sends at most three requests.
                    usStructureVersion = 1;
                    return GetBIOSSetupItemEx(usSetupItemID, usStructureVersion, ucValueType, descr, value, possible);
                }
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BIOS generated error.",
                             "GeneralStatus: 0x%4.4X, usErrorCode: 0x%4.4X : '%s'", m.usLastGeneralStatus,
                             m.usLastErrorCode, ErrorCode2Str(m.usLastErrorCode));
                ret = hdr.usErrorCode;
            } else {
                if (!fV1) {
                    // The word at offset 30 counts the bytes from offset 30 on. A version 3 answer
                    // with two blocks of two bytes each states 28, which gives 58: 50 for header
                    // and descriptor, and 8 for two length words and their data.
                    const size_t nStated = static_cast<size_t>(Get16(resp, 30)) + 30;
                    // Bytes behind the stated end are cut, but never below nMin, because the
                    // descriptor is copied and nMin bytes are erased next. A stated length beyond
                    // what arrived changes nothing here; ValueBlocks then notices if data is
                    // missing.
                    if (nStated < resp.size())
                        resp.resize(nStated < nMin ? nMin : nStated);
                }
                // Both layouts end up as one SetupItemDescriptor. SetBIOSSetupItemEx later picks
                // its request layout from the version that this object reports.
                if (usStructureVersion == 4) {
                    TYXO_BIOS_SETUP_ITEM_DESCR_V4 d4;
                    memcpy(&d4, &resp[HEAD], sizeof(d4));
                    descr = SetupItemDescriptor(d4);
                } else {
                    TYXO_BIOS_SETUP_ITEM_DESCR d1;
                    memcpy(&d1, &resp[HEAD], sizeof(d1));
                    descr = SetupItemDescriptor(d1);
                }
                // From here on resp begins with the first length word, and the offsets below count
                // from there. descr is already filled, so it can hold new data even if a value
                // block then proves too short.
                resp.erase(resp.begin(), resp.begin() + static_cast<long>(nMin));
                ret = DS_StatusSuccess;
                // Version 1 sends a default, a current and a possible block, each a length word
                // with its data. From 02 00 01 00, 02 00 05 00, 00 00, type 1 leaves 02 00 05 00
                // 00 00 (current 5) and type 2 leaves 02 00 01 00 00 00 (default 1). Both then
                // have the two-block form that ValueBlocks expects.
                if (fV1) {
                    // Keep the requested block and the possible one: type 1 drops the default, 2 the current.
                    if (resp.size() < 6) {
                        // Three length words take six bytes even when the blocks are empty, so
                        // fewer cannot be a full version 1 answer.
                        TraceShort(__PRETTY_FUNCTION__, "Returned buffer to small for length fields ", resp.size());
                        ret = DS_StatusBufferTooSmall;
                    } else {
                        const size_t nFirst = 2 + static_cast<size_t>(Get16(resp, 0));
                        if (nFirst > resp.size()) {
                            TraceShort(__PRETTY_FUNCTION__, "Remaining buffer to small for current or default Data. ",
                                       resp.size());
                            ret = DS_StatusBufferTooSmall;
                        } else if (ucValueType == 1) {
                            resp.erase(resp.begin(), resp.begin() + static_cast<long>(nFirst));
                        } else {
                            // A second block takes at least its own two length bytes, so 0 can
                            // stand for a length word that did not fit.
                            const size_t nSecond = resp.size() >= nFirst + 2 ? 2 + Get16(resp, nFirst) : 0;
                            if (nSecond == 0 || nFirst + nSecond > resp.size()) {
                                TraceShort(__PRETTY_FUNCTION__,
                                           "Remaining buffer to small for current or default Data. ", resp.size());
                                ret = DS_StatusBufferTooSmall;
                            } else {
                                resp.erase(resp.begin() + static_cast<long>(nFirst),
                                           resp.begin() + static_cast<long>(nFirst + nSecond));
                            }
                        }
                    }
                }
                // When the blocks fit, ret becomes the error code of the answer's header, which
                // ValueBlocks hands back, in place of the DS_StatusSuccess set above.
                if (ret == DS_StatusSuccess)
                    ret = ValueBlocks(__PRETTY_FUNCTION__, resp, value, possible, hdr.usErrorCode);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "TYXO Errorcode = 0x%8.8X '%s' ", ret,
                 TyxoErrorCode2Str(static_cast<uint16_t>(ret)));
    return ret;
}

// Splits r into the requested value and the possible values, each behind a length word. In 02 00
// 05 00 04 00 00 00 01 00, n1 is 2 and value gets 05 00; six bytes are left, n2 is 4, and possible
// gets 00 00 01 00. Returns usLastError when the blocks fit.
DS_Status_T CCAcTyxo::ValueBlocks(const char* pszSig, const std::vector<uint8_t>& r, std::vector<uint8_t>& value,
                                  std::vector<uint8_t>& possible, uint16_t usLastError)
{
    if (r.size() <= 1) {
        TraceShort(pszSig, "Remaining buffer to small for length of the following payload data. ", r.size());
        return DS_StatusBufferTooSmall;
    }
    const size_t n1 = Get16(r, 0);
    if (r.size() < n1 + 2) {
        TraceShort(pszSig, "Remaining buffer to small for current or default Data. ", r.size());
        return DS_StatusBufferTooSmall;
    }
    value.assign(r.begin() + 2, r.begin() + static_cast<long>(2 + n1));
    const size_t nLeft = r.size() - 2 - n1;
    if (nLeft <= 1) {
        // A missing possible block is tolerated because value is already complete. possible then
        // keeps what the caller had in it.
        g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal", "Length field of possible value missing.", "%s", "");
        return usLastError;
    }
    const size_t n2 = Get16(r, 2 + n1);
    // nLeft still contains the length word, hence the + 2. value has been assigned by now, so a
    // caller must go by the return value and not by whether value is filled.
    if (nLeft < n2 + 2) {
        TraceShort(pszSig, "Remaining buffer to small for CurrentData. ", nLeft);
        return DS_StatusBufferTooSmall;
    }
    possible.assign(r.begin() + static_cast<long>(4 + n1), r.begin() + static_cast<long>(4 + n1 + n2));
    return usLastError;
}

// Writes a value to an item described by descr. The descriptor's version chooses the request
// layout; usStructureVersion matters just for the narrowing below. RET_INVALID stays the result
// when the general argument check fails or the exchange does not succeed.
uint32_t CCAcTyxo::SetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t usStructureVersion, uint8_t ucValueType,
                                      const SetupItemDescriptor& descr, const std::vector<uint8_t>& NewValue)
{
    const uint16_t usDescrVersion = descr.StructureVersion();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "SetupItemID=0x%4.4x, StructureVersion=%u, DescriptorStructureVersion=%u, SetupItemValueType=%u",
                 usSetupItemID, usStructureVersion, usDescrVersion, ucValueType);
    uint32_t ulRet = RET_INVALID;
    uint16_t usErrorCode = 0;
    // Tested ahead of the general check so that this case gets its own code, 124 instead of 98.
    if (usDescrVersion == 1 && ucValueType != 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "StructureVersion 1 does only support changing current values.", "%s", "");
        ulRet = RET_V1_CURRENT_ONLY;
    } else if (!TYXO_SettingsAPI::isSetupItemValyeTypeValidWithStructureVersion(ucValueType,
                                                                                static_cast<uint8_t>(usDescrVersion)) ||
               NewValue.size() > 0xFFFF) {
        // A value of more than 65535 bytes ends here too, since the size field of the request has
        // 16 bits.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "StructureVersion or Valuetype ir combination is invalid.", "%s", "");
    } else {
        std::vector<uint8_t> value = NewValue;
        // A u64 value for a firmware that knows only 16-bit numbers is narrowed.
        if (descr.getItemType() != SetupItemDescriptor::ITEM_STRING && usStructureVersion > 3 && usDescrVersion <= 3) {
            // The number is little-endian, so the first two bytes are its low word: 5 as 05 00 00
            // 00 00 00 00 00 becomes 05 00. Fewer than eight bytes are sent unchanged after the
            // warning. Working on a copy leaves NewValue as it was.
            if (value.size() >= 8)
                value.resize(2);
            else
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "NewValue.size() to small for QWORD.",
                             "%s", "");
        }
        // The true argument makes the header state the request size: 47 for a two-byte value in
        // version 3, 46 in version 1.
        std::vector<uint8_t> req = SetItemRequest(usDescrVersion == 1 ? 1 : usDescrVersion, usSetupItemID, ucValueType,
                                                  AdjustStoringPolicy(descr.GetStoringPolicy()), value.data(),
                                                  static_cast<uint16_t>(value.size()), true, m.ulTransactionHandle);
        std::vector<uint8_t> resp(HEAD, 0);
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered = Transact(x, SetupItemRules("TYXO Request (SetBIOSSetupItemEx)",
                                                          "TYXO Response (SetBIOSSetupItemEx)")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (fAnswered) {
            pushTyxoErrorResult(hdr);
            usErrorCode = hdr.usErrorCode;
            if (hdr.usGeneralStatus == 1) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "BIOS call SUCCEEDED", "usErrorCode=0x%X",
                             hdr.usErrorCode);
                ulRet = RET_OK;
            } else {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "BIOS call failed", "usErrorCode=0x%X",
                             hdr.usErrorCode);
                // Codes 0x300 to 0x304 become RET_PROTECTED, so 0x302 gives 3 while 0x305 gives 1.
                // The exact code survives in usErrorCode for the Leave trace.
                ulRet = hdr.usErrorCode >= 0x300 && hdr.usErrorCode <= 0x304 ? RET_PROTECTED : RET_FAILURE;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret: 0x%X , Resp.Header.usErrorCode: 0x%X ", ulRet,
                 usErrorCode);
    return ulRet;
}

// Takes the policy directly instead of a descriptor, so usStructureVersion itself selects the
// layout. Nothing is narrowed and no lower version is tried: NewValue must already have the width
// that the chosen version expects.
uint32_t CCAcTyxo::SetBIOSSetupItemEx(uint16_t usSetupItemID, uint16_t usStructureVersion, uint8_t ucValueType,
                                      const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                      const std::vector<uint8_t>& NewValue)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "SetupItemID=0x%4.4x, StructureVersion=%u, SetupItemValueType=%u", usSetupItemID, usStructureVersion,
                 ucValueType);
    uint32_t ulRet = RET_FAILURE;
    if (!IsValidStructureVersion(usStructureVersion)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "StructureVersion is invalid.", "%s", "");
        ulRet = DS_StatusVersionNotSupported;
    } else if (ucValueType < 1 || ucValueType > 4) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "SetupItemValueType is undefined.", "%s", "");
        ulRet = DS_StatusTypeNotSupported;
    } else if (NewValue.size() <= 0xFFFF) {
        // A value of more than 65535 bytes does not reach this branch and returns RET_FAILURE with
        // nothing sent.
        std::vector<uint8_t> req =
            SetItemRequest(usStructureVersion, usSetupItemID, ucValueType, AdjustStoringPolicy(policy), NewValue.data(),
                           static_cast<uint16_t>(NewValue.size()), true, m.ulTransactionHandle);
        std::vector<uint8_t> resp(HEAD, 0);
        TyxoExchange x(__PRETTY_FUNCTION__, req, resp);
        const bool fAnswered =
            Transact(x, SetupItemRules(
                            "TYXO Request (SetBIOSSetupItemEx)",
                            "TYXO Response (SetBIOSSetupItemEx)...shown data is cut off after 1024 bytes")) == TYXO_OK;
        const tagTyxoHeader hdr = AnswerHead(resp);
        if (fAnswered) {
            if (hdr.usGeneralStatus == 1) {
                ulRet = RET_OK;
            } else {
                FirmwareFailure(__PRETTY_FUNCTION__, hdr, TyxoRules::TEXT_GENERAL);
                // Here 0x304 alone is singled out and gives RET_BLOCKED, 5; the descriptor
                // overload turns the same code into RET_PROTECTED, 3. Code that uses both
                // overloads must expect both results.
                ulRet = hdr.usErrorCode == 0x304 ? RET_BLOCKED : RET_FAILURE;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%X", ulRet);
    return ulRet;
}

// pResponse must point to at least 70 bytes, the header plus a version 4 descriptor; there is no
// size argument to check against.
void CCAcTyxo::traceOutTyxoRespGetBIOSSetupItemV4(ULONG ulLevel, const uint8_t* pResponse)
{
    static const char s_szSig[] = "static void CCAcTyxo::traceOutTyxoRespGetBIOSSetupItemV4(ULONG, const uint8_t*)";
    tagTyxoHeader hdr;
    TYXO_BIOS_SETUP_ITEM_DESCR_V4 d;
    // Copying into locals avoids reading 16-bit and 64-bit fields through a byte pointer that may
    // not be aligned for them.
    memcpy(&hdr, pResponse, sizeof(hdr));
    memcpy(&d, pResponse + HEAD, sizeof(d));
    g_trc.OutTV2(ulLevel, s_szSig, "Internal", "TYXO_RESP_GET_BIOS_SETUP_ITEM_V4.CtrlHeader",
                 "usServiceCategoryCode=0x%4.4x\nusServiceCode=0x%4.4x\nusGeneralStatus=0x%4.4x\nusErrorCode=0x%4.4x\n"
                 "ActionCode.us=0x%4.4x\nusSubfunction=0x%4.4x\nusExtraStatus=0x%4.4x",
                 hdr.usServiceCategoryCode, hdr.usServiceCode, hdr.usGeneralStatus, hdr.usErrorCode, hdr.ActionCode.us,
                 hdr.usSubfunction, hdr.usExtraStatus);
    g_trc.OutTV2(ulLevel, s_szSig, "Internal", "TYXO_RESP_GET_BIOS_SETUP_ITEM_V4.Descr",
                 "StoringPolicy=0x%4.4x\nProperties=0x%4.4x\nu16_Type=0x%4.4x\nu16_ChangeActive=0x%4.4x\n"
                 "u64_ValidityAreaMin=0x%16.16llx\nu64_ValidityAreaMax=0x%16.16llx\nu64_Step=0x%16.16llx",
                 d.StoringPolicy, d.Properties.us, d.u16_Type, d.u16_ChangeActive,
                 static_cast<unsigned long long>(d.u64_ValidityAreaMin),
                 static_cast<unsigned long long>(d.u64_ValidityAreaMax), static_cast<unsigned long long>(d.u64_Step));
}
