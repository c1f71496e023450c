// Platform services: the chip-card system lock (4), the permission-data challenge that
// opens a settings session (2), wake on RTC (0x8001) and the zero-watt API (0x8207).
#include <cstring>
#include <new>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "MscCrc.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

const uint8_t PERMISSION_MARKER = 0x27;
// Size in bytes of the first answer buffer when the session has set no response size. It need not
// hold every list, because GetZeroWattManageabilityIntervals asks again with a larger buffer when
// the firmware reports this one as too small.
const uint32_t INTERVALS_DEFAULT_RESPONSE = 131;
// Offset of the first interval in both the read answer and the set request. The intervals follow
// the UEFI head and the block without a gap, so this size must match the packed layout the
// firmware uses.
const size_t INTERVALS_HEAD = sizeof(TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS);
// Start of the intervals block, right behind the UEFI head. The block length, the checksum and the
// data size reported by the firmware are counted from here, while buffer sizes are counted from
// the start of the head.
const size_t BLOCK_OFFSET = sizeof(tagTyxoRequestUefi);

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// Answers of the system lock: the head at least, status and error code 1.
TyxoRules SystemLockRules(const char* pszRequestTitle, const char* pszResponseTitle)
{
    TyxoRules r;
    r.usCategory = CATEGORY_SYSTEM_LOCK;
    r.aRequestDump[0] = TyxoDump::Cut(pszRequestTitle);
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = sizeof(tagTyxoRequest);
    r.aResponseDump[0] = TyxoDump::Cut(pszResponseTitle, TyxoDump::SIZE_RETURNED);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_GENERAL_UEFI;
    return r;
}

// Answers whose length is not checked: dumped as far as they arrived.
TyxoRules UncheckedRules(const TyxoDump& request, const char* pszResponseTitle, TyxoRules::Status eStatus,
                         TyxoRules::Text eText)
{
    // No length rule is set, so a short answer can reach the caller. Each caller therefore zeroes
    // its answer struct before the exchange, and fields that did not arrive read as 0.
    TyxoRules r;
    r.aRequestDump[0] = request;
    r.aResponseDump[0] = TyxoDump::Cut(pszResponseTitle, TyxoDump::SIZE_RETURNED_IN_BUFFER);
    r.eStatus = eStatus;
    r.eText = eText;
    return r;
}

// Both challenge requests; the card id or permission data are masked in the dump.
void PermissionRequest(TYXO_REQUEST_PERMISSION& req, uint16_t usSubfunction, uint32_t ulHandle, const uint8_t* pData,
                       uint16_t usLength)
{
    // The request is sent at its full fixed size, so the bytes of aucData behind usLength must be
    // zero and not leftovers from the stack.
    memset(&req, 0, sizeof(req));
    // The size announced in the head is counted from usAllocatedRequestBufferSize to the end of
    // the struct, not from the start of the struct.
    TyxoSettingsHead(
        req.head, FN_ENTER, usSubfunction, 1,
        static_cast<uint16_t>(sizeof(req) - offsetof(tagTyxoHeaderSettingsAPI, usAllocatedRequestBufferSize)),
        ulHandle);
    req.ucMarker = PERMISSION_MARKER;
    req.usDataLength = usLength;
    // Nothing is checked here: pData must not be null and usLength must fit aucData.
    // GetEncryptedRndNumber admits 8 bytes and CheckPermissionData 8 or 24 before they call this.
    memcpy(req.aucData, pData, usLength);
}

TyxoDump PermissionRequestDump(const char* pszTitle)
{
    // The masked range starts at aucData, and its start and length add up to 1024, the same figure
    // that Fixed gets. Change these numbers together, or part of the data could fall outside the
    // masked range.
    TyxoDump d = TyxoDump::Secure(pszTitle, static_cast<int>(offsetof(TYXO_REQUEST_PERMISSION, aucData)),
                                  static_cast<int>(1024 - offsetof(TYXO_REQUEST_PERMISSION, aucData)));
    return d.Fixed(1024);
}

// Takes the high digit times ten plus the low digit: 0x59 gives 10 * 5 + 9 = 59. Nibbles above 9
// are not refused, so 0xFF gives 165.
uint8_t FromBcd(uint8_t uc) { return static_cast<uint8_t>((uc & 0x0F) + 10 * (uc >> 4)); }

// Reverse of FromBcd: 59 gives 5 in the high nibble and 9 in the low one, 0x59. The round trip
// holds for 0 to 99; from 100 on the tens no longer fit a decimal digit.
uint8_t ToBcd(uint8_t uc) { return static_cast<uint8_t>(((uc / 10) << 4) | (uc % 10)); }

// Prints the raw bytes in hex, so minute 59 shows as 0x3b in its plain form and as 0x59 in BCD.
// Keep that in mind when comparing the two traces SetZeroWattManageabilityIntervals writes for one
// interval.
void TraceInterval(const char* pszSig, const char* pszText, const tagTyxoZeroWattInterval& iv)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Internal", pszText,
                 "Control:0x%4.4x Start: H:0x%2.2x M:0x%2.2x S:0x%2.2x , Stop: H:0x%2.2x M:0x%2.2x S:0x%2.2x",
                 iv.Control, iv.StartHour, iv.StartMinute, iv.StartSecond, iv.StopHour, iv.StopMinute, iv.StopSecond);
}

}  // namespace

// Sends a bare system lock head with handle 0 and takes the session handle from the answer into m,
// where GetSystemlockStatus finds it. Returns the firmware's error code, which is 1 on success, or
// 0 when the exchange brought no usable answer.
uint32_t CCAcTyxo::EnterSystemLock(uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulResponseBufferSize=%u", ulResponseBufferSize);
    // A category still held gives a warning and no refusal: the entry goes on and, if it succeeds,
    // replaces the handle and category held so far.
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    ClearLastStatus();
    tagTyxoHeaderSystemLockAPI req;
    TyxoSystemLockHead(req, FN_ENTER, 0);
    tagTyxoHeaderSystemLockAPI resp;
    memset(&resp, 0, sizeof(resp));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                 static_cast<int>(sizeof(TYXO_HEADER_UEFI)));

    uint32_t ulRet = 0;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    const ETyxoResult eResult = Transact(x, SystemLockRules("TYXO Request (Enter)", "TYXO Response (Enter)"));
    // A refusal by the firmware still carries an answer, so its error code is handed out. For
    // other failures ulRet stays 0, which keeps them apart from a firmware code of 1.
    if (eResult == TYXO_OK || eResult == TYXO_FIRMWARE_FAILED)
        ulRet = resp.hdr.usErrorCode;
    // The session state changes on full success alone, so a refused entry leaves the earlier
    // handle, category and buffer size as they were.
    if (eResult == TYXO_OK) {
        m.ulTransactionHandle = resp.ulTransactionHandle;
        m.usServiceCategory = CATEGORY_SYSTEM_LOCK;
        m.ulResponseBufferSize = ulResponseBufferSize;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%X, TransactionHandle=0x%4.4x", ulRet,
                 m.ulTransactionHandle);
    return ulRet;
}

// Uses the handle stored by EnterSystemLock, so that call has to come first. The three outputs are
// written on full success only, yet the closing trace reads them in any case: the caller should
// set them before the call and look at the return value before using them.
uint32_t CCAcTyxo::GetSystemlockStatus(uint8_t& ucApiVersion, bool& bInstalled, bool& bActivated)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulTransactionHandle=0x%8.8x",
                 m.ulTransactionHandle);
    ClearLastStatus();
    tagTyxoHeaderSystemLockAPI req;
    TyxoSystemLockHead(req, FN_SYSTEM_LOCK_STATUS, m.ulTransactionHandle);
    TYXO_RESPONSE_SYSTEMLOCK_STATUS resp;
    memset(&resp, 0, sizeof(resp));

    uint32_t ulRet = 0;
    TyxoRules r = SystemLockRules("TYXO Request (SystemLock Status)", "TYXO Response (SystemLock Status)");
    // SystemLockRules is content with the head, but the version and flags lie behind it, so the
    // size of the whole answer is named here as well.
    r.ulFullLength = sizeof(resp);
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    const ETyxoResult eResult = Transact(x, r);
    if (eResult == TYXO_OK || eResult == TYXO_FIRMWARE_FAILED)
        ulRet = resp.head.hdr.usErrorCode;
    if (eResult == TYXO_OK) {
        ucApiVersion = resp.ucApiVersion;
        // The two flags are read independently: 0x01 means installed but not activated, 0x03 means
        // both.
        bInstalled = (resp.ucFlags & 0x01) != 0;
        bActivated = (resp.ucFlags & 0x02) != 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret = 0x%X, bInstalled = %s, bActivated = %s, ucApiVersion=0x%X.", ulRet, Bool2Str(bInstalled),
                 Bool2Str(bActivated), ucApiVersion);
    return ulRet;
}

uint32_t CCAcTyxo::ExitSystemLock()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m.usServiceCategory=0x%4.4x", m.usServiceCategory);
    // The system lock has no exit request of its own and shares the one of the settings session.
    // Here 0 stands for success, as ExitFlashUpdateApi also reads it, while EnterSystemLock
    // reports success as 1.
    const uint32_t ulRet = ExitBiosSetup();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "%d", static_cast<int>(ulRet));
    return ulRet;
}

// First half of the challenge: sends the 8-byte card id with handle 0 and returns the firmware's
// answer, whose transaction handle CheckPermissionData needs. The result is -2 for bad parameters,
// -1 when the ioctl failed, and otherwise the firmware's error code. No session state in m is set
// here.
int CCAcTyxo::GetEncryptedRndNumber(uint8_t* pCid, uint16_t usLength, PTYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER pOut)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pCid=%p, usLength=%u", static_cast<void*>(pCid),
                 usLength);
    int nRet = -2;
    if (!pCid || usLength != 8) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "CID missing or wrong size.", "usLength=%u",
                     usLength);
    } else {
        TYXO_REQUEST_PERMISSION req;
        PermissionRequest(req, SUBFN_GET_ENCRYPTED_RND, 0, pCid, usLength);
        TYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        const ETyxoResult eResult =
            Transact(x, UncheckedRules(PermissionRequestDump("TYXO Request (Get encrypted random number)"),
                                       "TYXO Response (Get encrypted random number)", TyxoRules::STATUS_GENERAL,
                                       TyxoRules::TEXT_STATUS));
        // The request holds the card id, so it is cleared once the exchange is over and before the
        // result is examined, on the failure paths too.
        memset(&req, 0, sizeof(req));
        if (eResult == TYXO_IOCTL_FAILED) {
            nRet = -1;
        } else {
            nRet = resp.head.hdr.usErrorCode;
            // A success with handle 0 is of no use, because CheckPermissionData refuses that
            // handle. It is therefore turned into an error code here, where the cause is still
            // known.
            if (eResult == TYXO_OK && resp.head.hdr.usErrorCode == ERROR_SUCCESS_CODE &&
                resp.head.ulTransactionHandle == 0) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "TYXO call succeeded but ulTransactionHandle is 0: Fake Errorcode 0103h = Subfunction "
                             "not supported.",
                             "%s", "");
                nRet = ERROR_SUBFUNCTION_NOT_SUPPORTED;
            }
            // The answer is copied for refusals and for the replaced error code as well; only a
            // failed ioctl or bad parameters leave *pOut untouched. The caller has to go by the
            // return value.
            if (pOut)
                *pOut = resp;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret = 0X%X", static_cast<unsigned>(nRet));
    return nRet;
}

// Second half of the challenge: sends the permission data under the handle from
// GetEncryptedRndNumber and, on success, opens a settings session in m. Returns 1 on success, -2
// for bad parameters, -1 for a failed ioctl and otherwise the firmware's error code, which is
// never handed out as 0.
int CCAcTyxo::CheckPermissionData(uint8_t* pData, uint16_t usLength, uint32_t ulTransactionHandle,
                                  uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "pData=%p, usLength=%u, ulTransactionHandle=0x%8.8x, ulResponseBufferSize=%u",
                 static_cast<void*>(pData), usLength, ulTransactionHandle, ulResponseBufferSize);
    int nRet = -2;
    // Permission data come in 8 or 24 bytes, and both lengths go into the same fixed-size request.
    // Handle 0 means that no challenge was started, so nothing is sent.
    if (!pData || (usLength != 8 && usLength != 24) || ulTransactionHandle == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Parameter missing or wrong size.",
                     "usLength=%u, ulTransactionHandle=0x%8.8x", usLength, ulTransactionHandle);
    } else {
        if (m.usServiceCategory != 0)
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                         m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
        TYXO_REQUEST_PERMISSION req;
        PermissionRequest(req, SUBFN_CHECK_PERMISSION, ulTransactionHandle, pData, usLength);
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        const ETyxoResult eResult =
            Transact(x, UncheckedRules(PermissionRequestDump("TYXO Request (Check permission data)"),
                                       "TYXO Response (Check permission data)", TyxoRules::STATUS_GENERAL_AND_ERROR,
                                       TyxoRules::TEXT_STATUS));
        memset(&req, 0, sizeof(req));
        if (eResult == TYXO_IOCTL_FAILED) {
            nRet = -1;
        } else {
            if (eResult == TYXO_OK) {
                // From here on the handle and category in m describe a settings session, so
                // ExitFlashUpdateApi, for example, closes it through ExitBiosSetup.
                m.ulTransactionHandle = resp.ulTransactionHandle;
                m.usServiceCategory = CATEGORY_SETTINGS_API;
                m.ulResponseBufferSize = ulResponseBufferSize;
                nRet = 1;
            } else {
                nRet = resp.hdr.usErrorCode;
                // resp was zeroed before the exchange, so an answer too short to carry an error
                // code also arrives here as 0.
                if (nRet == 0) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                                 "Bios reported usErrorCode 0 (unknown Error). Could be anything. Fake /0300h = "
                                 "Password invalid here.",
                                 "%s", "");
                    nRet = ERROR_PASSWORD_INVALID;
                }
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret = 0X%X", static_cast<unsigned>(nRet));
    return nRet;
}

// Reads the wake settings inside an open miscellaneous session. A result of -1 means a missing
// session or a failed ioctl; anything else is the firmware's error code, so the caller has to
// compare it with the success code and not with 0.
int CCAcTyxo::WakupOnRtcGet(uint16_t usStructureVersion, PTYXO_WAKE_ON_RTC_GET pOut)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usStructureVersion = %d, pOut = %p",
                 usStructureVersion, static_cast<void*>(pOut));
    int nRet = -1;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_MISC)) {
        tagTyxoRequest req;
        TyxoLegacyHead(req, CATEGORY_MISC, FN_WAKE_ON_RTC_GET, m.ulTransactionHandle);
        // Set after TyxoLegacyHead has filled the head, so that the version the caller asked for
        // is the one sent.
        req.usStructureVersion = usStructureVersion;
        TYXO_RESPONSE_WAKE_ON_RTC_GET resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        const ETyxoResult eResult = Transact(x, UncheckedRules(TyxoDump::Cut("TYXO Request (WAKE_ON_RTC_GET)"),
                                                               "TYXO Response (WAKE_ON_RTC_GET)",
                                                               TyxoRules::STATUS_GENERAL, TyxoRules::TEXT_STATUS));
        if (eResult != TYXO_IOCTL_FAILED) {
            nRet = resp.head.hdr.usErrorCode;
            // A firmware that answers version 2 with version 0 reports success for a layout that
            // was not requested. Asked for 2 and answered 0, the call returns
            // ERROR_VERSION_NOT_SUPPORTED; asked for 1 and answered 0, the firmware's code stands.
            if (eResult == TYXO_OK && usStructureVersion == 2 && resp.head.usStructureVersion == 0) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Requested Structure Version 2, Response Version 0, FAKE STRUCTURE VERSION NOT "
                             "SUPPORTED errorcode.",
                             "%s", "");
                nRet = ERROR_VERSION_NOT_SUPPORTED;
            }
            // Filled after each completed ioctl, even when an error code is returned, so the data
            // count only together with a success code.
            if (pOut)
                *pOut = resp.data;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret = 0X%X", static_cast<unsigned>(nRet));
    return nRet;
}

// Writes the wake settings inside an open miscellaneous session. A null pIn, a missing session and
// a failed ioctl all give -1; the trace tells them apart. Otherwise the firmware's error code is
// returned, and unlike in WakupOnRtcGet the version in the answer is not compared.
int CCAcTyxo::WakeupOnRtcSet(uint16_t usStructureVersion, PTYXO_WAKE_ON_RTC_SET pIn)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usStructureVersion = %d, pRTCSet = 0X%p",
                 usStructureVersion, static_cast<void*>(pIn));
    int nRet = -1;
    if (!pIn) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Parameter pRtcSet is NULL.", "%s", "");
    } else if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_MISC)) {
        TYXO_REQUEST_WAKE_ON_RTC_SET req;
        memset(&req, 0, sizeof(req));
        TyxoLegacyHead(req.head, CATEGORY_MISC, FN_WAKE_ON_RTC_SET, m.ulTransactionHandle);
        req.head.usStructureVersion = usStructureVersion;
        req.data = *pIn;
        tagTyxoRequest resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x,
                     UncheckedRules(TyxoDump::Cut("TYXO Request (WAKE_ON_RTC_SET)"), "TYXO Response (WAKE_ON_RTC_SET)",
                                    TyxoRules::STATUS_GENERAL, TyxoRules::TEXT_STATUS)) != TYXO_IOCTL_FAILED)
            nRet = resp.hdr.usErrorCode;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret = 0X%X", static_cast<unsigned>(nRet));
    return nRet;
}

// Fetches the device info in one exchange. It returns true only if a zero-watt session is open and
// the answer passes every rule below; *pOut is optional and is written in that case alone.
bool CCAcTyxo::GetZeroWattDeviceInfo(PTYXO_ZEROWATT_DEVICE_INFO pOut)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pOut=%p", static_cast<void*>(pOut));
    bool fRet = false;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_ZERO_WATT)) {
        tagTyxoRequestUefi req;
        TyxoUefiHead(req, CATEGORY_ZERO_WATT, FN_ZEROWATT_DEVICE_INFO, m.ulTransactionHandle);
        TYXO_RESPONSE_ZEROWATT_DEVICE_INFO resp;
        memset(&resp, 0, sizeof(resp));
        TyxoRules r;
        r.usCategory = CATEGORY_ZERO_WATT;
        r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (ZEROWATT_GETDEVICEINFO)");
        r.eLength = TyxoRules::LENGTH_WITHIN;
        r.ulLength = sizeof(tagTyxoRequestUefi);
        r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (ZEROWATT_GETDEVICEINFO)", TyxoDump::SIZE_RETURNED);
        r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
        r.eText = TyxoRules::TEXT_GENERAL_UEFI;
        // Asks for a data size equal to the info struct and for the complete answer, because the
        // trace and *pOut use all fields of it.
        r.eData = TyxoRules::DATA_EQUAL;
        r.ulData = sizeof(resp.info);
        r.ulDataReturned = sizeof(resp);
        r.pszDataFormat = "Invalid header length returned: %d";
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        if (Transact(x, r) == TYXO_OK) {
            {
                const TYXO_ZEROWATT_DEVICE_INFO& i = resp.info;
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                             "ucDeviceInfoStructureVersion=0x%2.2x\nucCheckSum=0x%2.2x\nusSystemID=0x%4.4x\n"
                             "usDeviceID=0x%4.4x\nucFirmwareRev=0x%2.2x\nucBuild=0x%2.2x\nucCapabilites=0x%2.2x\n"
                             "ucBootLoaderFirmRev=0x%2.2x",
                             i.ucDeviceInfoStructureVersion, i.ucCheckSum, i.usSystemID, i.usDeviceID, i.ucFirmwareRev,
                             i.ucBuild, i.ucCapabilites, i.ucBootLoaderFirmRev);
                if (pOut)
                    *pOut = i;
                fRet = true;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Reads the interval list in at most two exchanges: the first with the session's buffer size or
// the default, the second with the size worked out from the count the firmware returned. The list
// is replaced on success only, so after a false result it still holds what the caller passed in.
bool CCAcTyxo::GetZeroWattManageabilityIntervals(PTYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS pOut,
                                                 CZeroWattIntervalsVector& intervals)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pOut=%p", static_cast<void*>(pOut));
    bool fRet = false;
    if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_ZERO_WATT)) {
        tagTyxoRequestUefi req;
        TyxoUefiHead(req, CATEGORY_ZERO_WATT, FN_ZEROWATT_GET_INTERVALS, m.ulTransactionHandle);
        // The session's size counts the data behind the UEFI head, so the head is added. The sum
        // is made in 64 bits because a large 32-bit size plus the head could wrap to a small one.
        uint64_t ullSize =
            m.ulResponseBufferSize ? uint64_t(m.ulResponseBufferSize) + BLOCK_OFFSET : INTERVALS_DEFAULT_RESPONSE;
        uint8_t* pResp = nullptr;
        uint32_t ulReturned = 0;
        for (int nTry = 0; nTry < 2; ++nTry) {
            // Frees the buffer of the first try before the second is allocated; in the first round
            // the pointer is null and nothing happens.
            delete[] pResp;
            // A size above the limit takes the same path as a failed allocation. The buffer is
            // zeroed, so parts the firmware did not fill read as 0 in the head and the count.
            pResp = ullSize <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullSize]() : nullptr;
            if (!pResp) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed",
                             "Required size=%d", static_cast<int>(ullSize));
                break;
            }
            const uint32_t ulOutSize = static_cast<uint32_t>(ullSize);
            // The status decides a second try with the size the firmware asks for.
            TyxoRules r;
            r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (ZEROWATT_GETMANAGEABILITYINTERVALS)");
            r.aResponseDump[0] =
                TyxoDump::Cut("TYXO Request (ZEROWATT_GETMANAGEABILITYINTERVALS)", TyxoDump::SIZE_RETURNED_IN_BUFFER);
            r.eText = TyxoRules::TEXT_GENERAL_UEFI;
            r.pszFailure = nTry ? "TYXO call failed in second try" : "TYXO call failed";
            TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), pResp, ulOutSize);
            // With no status rule set, TYXO_OK means that the exchange took place, not that the
            // firmware accepted the request. The status is judged below.
            if (Transact(x, r) != TYXO_OK)
                break;
            // Limits the received count to the buffer, as the interval loop reads up to this
            // value.
            ulReturned = x.ulReturned < ulOutSize ? x.ulReturned : ulOutSize;
            tagTyxoRequestUefi head;
            memcpy(&head, pResp, sizeof(head));
            // The count is read only if the buffer reaches past the whole block. Otherwise it is
            // 0, and a second try then gets a buffer of exactly INTERVALS_HEAD bytes.
            const uint8_t ucCount = ulOutSize >= INTERVALS_HEAD
                                        ? pResp[BLOCK_OFFSET + offsetof(tagTyxoZeroWattIntervalsBlock, ucCount)]
                                        : 0;
            // Allowed in the first round only. A second "too small" goes on to the failure branch,
            // which keeps the loop to two exchanges.
            if (nTry == 0 && head.hdr.usGeneralStatus == 1 && head.hdr.usErrorCode == ERROR_BUFFER_TOO_SMALL) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Buffer too small",
                             "Number of Intervals=%d", ucCount);
                // Room for the head, the block and the announced number of intervals. The count is
                // a single byte, so this adds at most 255 intervals.
                ullSize = uint64_t(ucCount) * sizeof(tagTyxoZeroWattInterval) + INTERVALS_HEAD;
                continue;
            }
            if (!Success(head.hdr.usGeneralStatus, head.hdr.usErrorCode)) {
                // Transact had no status rule and so did not report the refusal; it is reported
                // here with the same rules, which carry the text of the current try.
                FirmwareFailure(__PRETTY_FUNCTION__, r, head.hdr);
                break;
            }
            intervals.clear();
            // Only whole intervals inside the buffer, the bytes received, the data size
            // the firmware reports and its count.
            uint64_t ullEnd = BLOCK_OFFSET + head.ullRequestDataSize;
            if (ullEnd > ulReturned)
                ullEnd = ulReturned;
            // ullEnd is at most ulReturned by now, so the cast loses nothing. An answer that ends
            // inside the block leaves 0 bytes and gives an empty list.
            const uint32_t ulHeld = ullEnd > INTERVALS_HEAD ? static_cast<uint32_t>(ullEnd - INTERVALS_HEAD) : 0;
            const uint32_t ulFit = ulHeld / sizeof(tagTyxoZeroWattInterval);
            // The smaller of the count and what fits: a count of 5 with room for two intervals and
            // a few odd bytes gives ulFit 2 and reads two.
            const uint32_t ulCount = ucCount < ulFit ? ucCount : ulFit;
            for (uint32_t i = 0; i < ulCount; ++i) {
                tagTyxoZeroWattInterval iv;
                memcpy(&iv, pResp + INTERVALS_HEAD + i * sizeof(iv), sizeof(iv));
                // The firmware keeps times in BCD while callers work with plain numbers: hour 0x23
                // becomes 23. Control is no time and stays as received.
                iv.StartSecond = FromBcd(iv.StartSecond);
                iv.StartMinute = FromBcd(iv.StartMinute);
                iv.StartHour = FromBcd(iv.StartHour);
                iv.StopSecond = FromBcd(iv.StopSecond);
                iv.StopMinute = FromBcd(iv.StopMinute);
                iv.StopHour = FromBcd(iv.StopHour);
                intervals.push_back(iv);
                TraceInterval(__PRETTY_FUNCTION__, "Added Interval ", iv);
            }
            fRet = true;
            break;
        }
        if (pResp && pOut) {
            // *pOut receives the head and block but no intervals. After a short buffer the rest
            // stays zero, and after a refusal it still shows the firmware's status, so it is
            // filled for false results too.
            const size_t nCopy = ullSize < INTERVALS_HEAD ? static_cast<size_t>(ullSize) : INTERVALS_HEAD;
            memset(pOut, 0, sizeof(*pOut));
            memcpy(pOut, pResp, nCopy);
        }
        delete[] pResp;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, intervals=%zu", Bool2Str(fRet),
                 intervals.size());
    return fRet;
}

// Builds head, block and BCD intervals in one buffer, adds the checksum and sends it in a single
// exchange. The caller's list is not changed. The result is true only if the firmware accepted;
// *pOut gets the answer after refusals too, but not after a failed ioctl.
bool CCAcTyxo::SetZeroWattManageabilityIntervals(PTYXO_ZEROWATT_COMMON pOut, uint8_t ucFeature,
                                                 CZeroWattIntervalsVector& intervals)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pResp_out:%8.8lx ucFeature: %2.2x, Intervals:%d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pOut)), ucFeature,
                 static_cast<int>(intervals.size()));
    bool fRet = false;
    // The count and the block length are single bytes in the request, so the limit has to be
    // tested before either is narrowed.
    if (intervals.size() > TYXO_ZEROWATT_MAX_INTERVALS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Too many intervals",
                     "Intervals:%zu, at most %u fit the block length", intervals.size(), TYXO_ZEROWATT_MAX_INTERVALS);
    } else if (SessionCheck(__PRETTY_FUNCTION__, CATEGORY_ZERO_WATT)) {
        const uint32_t ulCount = static_cast<uint32_t>(intervals.size());
        const uint32_t ulNeeded = ulCount * sizeof(tagTyxoZeroWattInterval) + INTERVALS_HEAD;
        // The request takes the session's buffer size even if the list is shorter. With a session
        // size of 0 this is the bare UEFI head, which never holds the block, so the size is then
        // raised to ulNeeded.
        uint64_t ullSize = uint64_t(m.ulResponseBufferSize) + BLOCK_OFFSET;
        if (ullSize < ulNeeded) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "ResponseBufferSizeGet() to small to carry intervals.", "Adjusted Requestsize to:%d",
                         static_cast<int>(ulNeeded));
            ullSize = ulNeeded;
        }
        // Zeroed on allocation, because the whole buffer is sent and the bytes behind the last
        // interval must not carry old heap contents.
        uint8_t* pReq = ullSize <= TYXO_ANSWER_SIZE_LIMIT ? new (std::nothrow) uint8_t[ullSize]() : nullptr;
        if (!pReq) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Memory allocation failed",
                         "Required size=%d", static_cast<int>(ullSize));
        } else {
            const uint32_t ulReqSize = static_cast<uint32_t>(ullSize);
            // Length of the block with its intervals, without the UEFI head. The limit on the list
            // keeps it within one byte.
            const uint8_t ucLength = static_cast<uint8_t>(ulNeeded - BLOCK_OFFSET);
            TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS head;
            TyxoUefiHead(head.head, CATEGORY_ZERO_WATT, FN_ZEROWATT_SET_INTERVALS, m.ulTransactionHandle);
            // The driver passes UEFI-form data only as far as this size reaches.
            head.head.ullRequestDataSize = ucLength;
            head.block.ucVersion = 1;
            // Has to be 0 while the checksum is calculated, since the field lies inside the range
            // that is summed.
            head.block.ucCheckSum = 0;
            head.block.ucLength = ucLength;
            head.block.ucFeature = ucFeature;
            head.block.ucCount = static_cast<uint8_t>(ulCount);
            memcpy(pReq, &head, sizeof(head));
            for (uint32_t i = 0; i < ulCount; ++i) {
                const tagTyxoZeroWattInterval& plain = intervals[i];
                TraceInterval(__PRETTY_FUNCTION__, "Added Interval ", plain);
                // Works on a copy, so the caller's list keeps its plain numbers and can be sent
                // again.
                tagTyxoZeroWattInterval bcd = plain;
                bcd.StartSecond = ToBcd(plain.StartSecond);
                bcd.StartMinute = ToBcd(plain.StartMinute);
                bcd.StartHour = ToBcd(plain.StartHour);
                bcd.StopSecond = ToBcd(plain.StopSecond);
                bcd.StopMinute = ToBcd(plain.StopMinute);
                bcd.StopHour = ToBcd(plain.StopHour);
                memcpy(pReq + INTERVALS_HEAD + i * sizeof(bcd), &bcd, sizeof(bcd));
                TraceInterval(__PRETTY_FUNCTION__, "Added (BCD) Interval ", bcd);
            }
            // Calculated last, as it covers the block and all intervals. It is the complement to
            // 0x100: a checksum of 0x3A stores 0xC6, and the two add up to 0x100, whose low byte
            // is 0. A checksum of 0 gives 0x100, which the cast turns into 0.
            pReq[BLOCK_OFFSET + offsetof(tagTyxoZeroWattIntervalsBlock, ucCheckSum)] =
                static_cast<uint8_t>(0x100 - MscChecksum8(pReq + BLOCK_OFFSET, ucLength));

            tagTyxoRequestUefi resp;
            memset(&resp, 0, sizeof(resp));
            TyxoExchange x(__PRETTY_FUNCTION__, pReq, ulReqSize, &resp, sizeof(resp));
            const ETyxoResult eResult =
                Transact(x, UncheckedRules(TyxoDump::Cut("TYXO Request (ZEROWATT_SETMANAGEABILITYINTERVALS)"),
                                           "TYXO Response (ZEROWATT_SETMANAGEABILITYINTERVALS)",
                                           TyxoRules::STATUS_GENERAL_AND_ERROR, TyxoRules::TEXT_GENERAL_UEFI));
            if (eResult != TYXO_IOCTL_FAILED) {
                fRet = eResult == TYXO_OK;
                if (pOut)
                    *pOut = resp;
            }
            delete[] pReq;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}
