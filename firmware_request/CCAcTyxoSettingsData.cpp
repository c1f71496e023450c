// The DS_ operations of an open settings session: boot orders in both entry formats,
// password properties and sets of three versions, one setup item, and the BIOS defaults.
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"

using namespace TYXO_SettingsAPI;

using namespace TYXOCODE;

namespace {

// Both set calls refuse more entries than this before they compute the request size from the
// count.
const uint32_t MAX_BOOT_ENTRIES = 64;
// For this type the set calls accept exactly one entry.
const uint16_t BOOT_ORDER_NEXT_BOOT_ONLY = 3;
const size_t HEAD = sizeof(tagTyxoHeaderSettingsAPI);
// The list begins here in both set requests and in the plain boot order answer. The XP answer has
// two more bytes in front of its list, the device count at 42 and the device properties at 43,
// which is why it needs its own start.
const size_t BOOT_LIST = 42;
const size_t BOOT_LIST_XP = 44;

// Reads a 16-bit value with the low byte first: 0x34 0x12 gives 0x1234. Past the end of the buffer
// it gives 0 and does not fail, so a caller that must tell a missing value from a real 0 has to
// compare offsets itself.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

// Writes byte by byte, so odd offsets are fine. There is no range check: the request must already
// be large enough for at + 2 bytes.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A zeroed request with the settings head of the session.
// A settings request of nSize bytes; the length word counts from offset 30.
std::vector<uint8_t> Request(size_t nSize, uint16_t usFunction, uint16_t usSub, uint16_t usVersion, uint32_t ulHandle)
{
    // Every request here gets its length word from its real size, so callers only have to size the
    // buffer correctly. A request of 50 bytes carries the length 20. The word has 16 bits, which
    // limits the size a caller may ask for.
    return TyxoSettingsRequest(nSize, usFunction, usSub, usVersion,
                               static_cast<uint16_t>(nSize - sizeof(tagTyxoHeader)), ulHandle);
}

// A size of 0 means that no enter call or DS_ConnectedFromOutsideSet has supplied one, so response
// buffers cannot be sized. Most session calls test this before they build a request.
bool OutSizeMissing(const char* pszSig, bool fTrace = false)
{
    if (g_SettingsOutSize != 0)
        return false;
    if (fTrace)
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Output buffer was not allocated during EnterWithPassword",
                     "%s", "");
    return true;
}

// At most 1024 bytes are traced. A nMaskFrom of 0 means nothing is hidden; otherwise everything
// from that offset to the end of the shown part is masked, so 60 bytes masked from 44 hide the
// last 16. The offset must lie within the shown part.
void Dump(const char* pszSig, const char* pszTitle, const std::vector<uint8_t>& b, size_t nMaskFrom = 0)
{
    const int nShown = static_cast<int>(b.size() > 1024 ? 1024 : b.size());
    if (nMaskFrom && nMaskFrom < b.size())
        g_trc.OutTVBin2Secure(TRC_LEVEL_VERBOSE, pszSig, "Internal", pszTitle, b.data(), nShown,
                              static_cast<int>(nMaskFrom), nShown - static_cast<int>(nMaskFrom), -1);
    else
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSig, "Internal", pszTitle, b.data(), nShown, 16, 8, false);
}

// Scan codes (with their 0) or UTF-16 units (with a 0 unit) of a password text.
DS_Status_T EncodePassword(const char* pszText, uint32_t ulEncoding, std::vector<uint8_t>& out)
{
    // The result is never left empty on success, which PutPasswords relies on when it takes the
    // address of the bytes. An empty text gives 2 zero bytes in UTF-16 and at least 1 byte as scan
    // codes. Encoding 2 means UTF-16 and any other value is handled as scan codes, so unsupported
    // values must be refused by the caller. The text must not be null.
    out.clear();
    const size_t nChars = strlen(pszText);
    if (ulEncoding == 2) {
        // The byte count must fit the 16-bit length word: 32766 characters give 65534 and pass,
        // 32767 give 65536 and do not.
        if (2 * (nChars + 1) > 0xFFFF)
            return DS_StatusPasswordTooLong;
        for (size_t i = 0; i < nChars; ++i) {
            const uint16_t us = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(pszText[i])));
            // Low byte first, as the other words of the request: "A" becomes 41 00, followed by
            // the closing 00 00.
            out.push_back(static_cast<uint8_t>(us));
            out.push_back(static_cast<uint8_t>(us >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return DS_StatusSuccess;
    }
    if (nChars + 1 > 0xFFFF)
        return DS_StatusPasswordTooLong;
    // The first pass only counts and finds illegal characters; the second fills the buffer that
    // was sized from the count.
    const int nCount = CCAcTyxo::Ascii2Scancode(static_cast<char*>(nullptr), pszText, static_cast<uint32_t>(nChars));
    if (nCount < 0)
        return DS_StatusIllegalCharacterInPassword;
    out.assign(nCount > 0 ? static_cast<size_t>(nCount) : 1, 0);
    CCAcTyxo::Ascii2Scancode(reinterpret_cast<char*>(out.data()), pszText, static_cast<uint32_t>(nChars));
    return DS_StatusSuccess;
}

// The old password with its length word at nAt, then the new one.
void PutPasswords(std::vector<uint8_t>& req, size_t nAt, const std::vector<uint8_t>& oldPwd,
                  const std::vector<uint8_t>& newPwd)
{
    // Takes 4 bytes plus both passwords, the same sum that DsSetPasswordCall adds to its head
    // size. With nAt 42, an old password of 5 bytes and a new one of 7, the old length is at 42,
    // its bytes at 44 to 48, the new length at 49 and its bytes at 51 to 57, which ends a request
    // of 58 bytes.
    Put16(req, nAt, static_cast<uint16_t>(oldPwd.size()));
    memcpy(&req[nAt + 2], oldPwd.data(), oldPwd.size());
    Put16(req, nAt + 2 + oldPwd.size(), static_cast<uint16_t>(newPwd.size()));
    memcpy(&req[nAt + 4 + oldPwd.size()], newPwd.data(), newPwd.size());
}

// Hands one length-prefixed value of the answer to the caller, with p at the length word and the
// value at p + 2. True means that DS_GetSetupItem may go on to the next value, false that ret
// holds the reason to stop. A null pOut is skipped, and a null pValue gives the length alone,
// which lets a caller ask for the needed size first.
bool SetupItemValueWritten(const char* pszSig, const char* pszName, uint16_t usType, const std::vector<uint8_t>& resp,
                           size_t nEnd, size_t p, SetupItemSettings_T* pOut, DS_Status_T& ret)
{
    const uint16_t usLength = Get16(resp, p);
    if (!pOut)
        return true;
    if (pOut->pValue) {
        // A length given on entry is the room of the caller's buffer.
        const bool fRoom = pOut->usLength == 0 || usLength <= pOut->usLength;
        // Types 1 and 2 carry one 16-bit value, so 2 bytes are copied whatever length the answer
        // states. The first test concerns the end of the answer, the second the room of the
        // caller.
        if (usType == 1 || usType == 2) {
            if (p + 4 > nEnd) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Out Buffer too small to contain all Values", "%s",
                             pszName);
                ret = DS_StatusBufferTooSmall;
                return false;
            }
            // On entry 0 means that no room was stated and the buffer is taken as large enough.
            // With a room of 1 the needed 2 is reported back, so the caller can try again.
            if (pOut->usLength != 0 && pOut->usLength < 2) {
                pOut->usLength = 2;
                ret = DS_StatusBufferTooSmall;
                return false;
            }
            const uint16_t usValue = Get16(resp, p + 2);
            memcpy(pOut->pValue, &usValue, sizeof(usValue));
        } else if (usType == 3) {
            // Type 3 has a variable length, so the whole stated length must lie inside the answer
            // before it is copied.
            if (p + 2 + usLength > nEnd) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Out Buffer too small to contain all Values", "%s",
                             pszName);
                ret = DS_StatusBufferTooSmall;
                return false;
            }
            // With a stated room of 10 and a value of 12 bytes nothing is copied, and usLength
            // becomes 12 for the next try.
            if (!fRoom) {
                pOut->usLength = usLength;
                ret = DS_StatusBufferTooSmall;
                return false;
            }
            memcpy(pOut->pValue, &resp[p + 2], usLength);
        }
    }
    // From here on usLength holds the length from the answer and no longer the room. A caller that
    // uses the structure again must set the room anew.
    pOut->usLength = usLength;
    return true;
}

}  // namespace

// Reads the order in two-byte entries of priority and device. pulCount is the room of pEntries on
// entry and the number of entries in the answer on return, which may be more than were copied. A
// call without pEntries therefore tells how many there are.
DS_Status_T CCAcTyxo::DS_GetBootOrder(BootOrderType_T type, StoringPolicy_T* pPolicy,
                                      SetupItemProperties_T* pProperties, uint32_t* pulCount,
                                      BootDeviceEntry_T* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%u", type);
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 2, FN_GET, SUB_BOOT_ORDER, 1, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    std::vector<uint8_t> resp(g_SettingsOutSize, 0);
    DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                  static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    // Offsets up to 41 are read below, so a smaller session size gives a success without any
    // output.
    if (ret == DS_StatusSuccess && resp.size() >= BOOT_LIST) {
        // This call takes the handle and category from the answer back into m, so later requests
        // use the handle the firmware returned last. The XP variant does not do this.
        memcpy(&m.ulTransactionHandle, &resp[34], sizeof(m.ulTransactionHandle));
        m.usServiceCategory = Get16(resp, 0);
        // Must be read before the count is overwritten below, or the answer's own count would be
        // taken as the room of the caller's array.
        const uint32_t ulCapacity = pulCount ? *pulCount : 0;
        if (pPolicy)
            *pPolicy = Get16(resp, 38);
        if (pProperties)
            *pProperties = Get16(resp, 40);
        const uint16_t usLength = Get16(resp, 30);
        uint32_t ulReturned = 0;
        // The length counts from offset 30, so 12 bytes lie before the list at 42, and the last
        // pair is the end mark. A length of 20 gives (20 - 12) / 2 - 1 = 3 entries. With 12 or
        // less the caller's count is left alone and nothing is copied.
        if (usLength > 12) {
            ulReturned = (usLength - 12) / 2 - 1;
            if (pulCount)
                *pulCount = ulReturned;
        }
        if (pEntries) {
            // Only entries inside the response buffer are copied.
            const uint32_t ulInBuffer = static_cast<uint32_t>((resp.size() - BOOT_LIST) / 2);
            // The smallest of three limits wins: the caller's room, the count in the answer and
            // what fits the buffer. A response of 1024 bytes has room for (1024 - 42) / 2 = 491
            // entries.
            uint32_t ulCopy = ulCapacity < ulReturned ? ulCapacity : ulReturned;
            ulCopy = ulCopy < ulInBuffer ? ulCopy : ulInBuffer;
            for (uint32_t i = 0; i < ulCopy; ++i) {
                pEntries[i].ucPriority = resp[BOOT_LIST + 2 * i];
                pEntries[i].ucDevice = resp[BOOT_LIST + 2 * i + 1];
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ret);
    return ret;
}

// Sends the order sorted by priority without changing the caller's array. Priorities must lie
// between 1 and ulCount; the check runs while the request is filled, so a bad entry ends the call
// before anything is sent. A count of 0 is allowed, even with null entries, except for the type
// that needs exactly one.
DS_Status_T CCAcTyxo::DS_SetBootOrder(BootOrderType_T type, StoringPolicy_T policy, uint32_t ulCount,
                                      BootDeviceEntry_T* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%u, count=%u", type, ulCount);
    if (ulCount > MAX_BOOT_ENTRIES || (type == BOOT_ORDER_NEXT_BOOT_ONLY && ulCount != 1) || (ulCount && !pEntries))
        return DS_StatusInvalidParameter;
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    // 42 bytes up to the list, 2 for each entry and 2 for the end mark: 3 entries give 50 bytes,
    // with the list at 42 to 47 and the mark at 48.
    std::vector<uint8_t> req = Request(2 * ulCount + 44, FN_SET, SUB_BOOT_ORDER, 1, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    Put16(req, HEAD + 2, MaskStoringPolicy(policy));
    // Each entry to the slot of its priority; from the last, so the earlier of two equal ones stays.
    for (uint32_t i = ulCount; i-- > 0;) {
        const uint8_t ucPriority = pEntries[i].ucPriority;
        // The priority becomes an index. 0 would land before the list and a value above ulCount on
        // the end mark or beyond.
        if (ucPriority == 0 || ucPriority > ulCount)
            return DS_StatusInvalidParameter;
        req[BOOT_LIST + 2 * (ucPriority - 1)] = ucPriority;
        req[BOOT_LIST + 2 * (ucPriority - 1) + 1] = pEntries[i].ucDevice;
    }
    // The pair FF FF closes the list. It is written after the entries, at the place the count
    // gives.
    req[BOOT_LIST + 2 * ulCount] = 0xFF;
    req[BOOT_LIST + 2 * ulCount + 1] = 0xFF;
    // The answer to a set call is only read for its status, so the settings head is enough room.
    std::vector<uint8_t> resp(HEAD, 0);
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ret);
    return ret;
}

// Reads the order in three-byte entries of priority, properties and type, with extra checks of
// where the list really ends. As in DS_GetBootOrder, pulCount gives the room and returns the
// number found, but here that number is already limited to the response buffer. With no entries
// the caller's count is not changed.
DS_Status_T CCAcTyxo::DS_GetBootOrderXP(BootOrderType_T type, StoringPolicy_T* pPolicy,
                                        SetupItemProperties_T* pProperties, uint32_t* pulCount,
                                        DeviceProperties_T* pDeviceProperties, BootDeviceEntryXP_T* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%u", type);
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 2, FN_GET, SUB_BOOT_ORDER_XP, 1, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    std::vector<uint8_t> resp(g_SettingsOutSize, 0);
    Dump(__PRETTY_FUNCTION__, "In Buffer:", req);
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    Dump(__PRETTY_FUNCTION__, "Out Buffer:", resp);
    if (ret == DS_StatusSuccess && resp.size() >= BOOT_LIST_XP) {
        const uint32_t ulCapacity = pulCount ? *pulCount : 0;
        if (pPolicy)
            *pPolicy = Get16(resp, 38);
        if (pProperties)
            *pProperties = Get16(resp, 40);
        // From offset 30 there are 14 bytes before the list at 44, and 2 for the end mark. A
        // length of 25 leaves 25 - 14 - 2 = 9 bytes, which makes 3 entries. A length too small for
        // this gives a negative size and counts as no entries.
        const int nLength = Get16(resp, 30);
        const int nListSize = nLength - 14 - 2;
        int n = nListSize > 0 ? nListSize / 3 : 0;
        // Entries beyond the response buffer are not there.
        const int nInBuffer = static_cast<int>((resp.size() - BOOT_LIST_XP) / 3);
        if (n > nInBuffer)
            n = nInBuffer;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "Response Data Size                  : %d\nHeader in front of first Boot entry : %d\n"
                     "Boot entry list Size                : %d\nNumber of Boot entries in list      : %d",
                     nLength, 14, nListSize, n);
        // The mark is expected right behind the last counted entry: at 53 for 3 entries. If that
        // place is outside the buffer, Get16 gives 0 and the mark counts as missing.
        const size_t nSentinel = BOOT_LIST_XP + 3 * static_cast<size_t>(n);
        if (Get16(resp, nSentinel) != 0xFFFF) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Sentinel 0xFFFF missing!", "%s", "");
            // Without the mark, a last entry of priority 0 is taken as filler and dropped. This
            // must happen before the count is reported and the entries are copied, or the caller
            // would get the false entry.
            if (n > 0 && resp[BOOT_LIST_XP + 3 * (n - 1)] == 0) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal",
                             "Assume Quenmoor II and decrement NumberOfBootEntries", "%s", "");
                --n;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "Number of Boot entries in list      : %d", n);
            }
        }
        if (n > 0 && pulCount)
            *pulCount = static_cast<uint32_t>(n);
        const uint8_t ucDeviceProperties = resp[43];
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "Max. Number of devices: %d\nSupported Device Properties: %d (Bit0: %d; Bit1: %d)", resp[42],
                     ucDeviceProperties, ucDeviceProperties & 1, (ucDeviceProperties >> 1) & 1);
        if (pDeviceProperties)
            *pDeviceProperties = ucDeviceProperties;
        for (int i = 0; i < n; ++i) {
            const uint8_t* pe = &resp[BOOT_LIST_XP + 3 * i];
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                         "Entry:", "Priority: %d; Properties: %d; Type: %d", pe[0], pe[1], pe[2]);
        }
        if (pEntries) {
            // The room was saved before *pulCount got its new value, so the copy stays within the
            // caller's array even if more entries were found.
            const uint32_t ulCopy = ulCapacity < static_cast<uint32_t>(n) ? ulCapacity : static_cast<uint32_t>(n);
            for (uint32_t i = 0; i < ulCopy; ++i) {
                const uint8_t* pe = &resp[BOOT_LIST_XP + 3 * i];
                pEntries[i].ucPriority = pe[0];
                pEntries[i].ucProperties = pe[1];
                pEntries[i].ucType = pe[2];
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Return Entry:", "Index: %d Priority: %d; Properties: %d; Type: %d", static_cast<int>(i),
                             pe[0], pe[1], pe[2]);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ret);
    return ret;
}

// Sends the three-byte entries in ascending priority. Other than DS_SetBootOrder it does not use
// the priority as an index: gaps, repeated values and 0 are accepted and sent as they are. The
// sorting is done in the caller's array, which is left in the new order.
DS_Status_T CCAcTyxo::DS_SetBootOrderXP(BootOrderType_T type, StoringPolicy_T policy, uint32_t ulCount,
                                        BootDeviceEntryXP_T* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%u, count=%u", type, ulCount);
    if (ulCount > MAX_BOOT_ENTRIES || (type == BOOT_ORDER_NEXT_BOOT_ONLY && ulCount != 1) || (ulCount && !pEntries))
        return DS_StatusInvalidParameter;
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    // Exchange sort: each position takes the smallest of what follows. Priorities 3, 1, 2 become
    // 1, 3, 2 and then 1, 2, 3. Writing i + 1 < ulCount keeps a count of 0 from wrapping, and at
    // most 64 entries keep the double loop short.
    for (uint32_t i = 0; i + 1 < ulCount; ++i)
        for (uint32_t j = i + 1; j < ulCount; ++j)
            if (pEntries[j].ucPriority < pEntries[i].ucPriority) {
                const BootDeviceEntryXP_T t = pEntries[i];
                pEntries[i] = pEntries[j];
                pEntries[j] = t;
            }
    // The list starts at 42 here, not at 44 as in the answer of the get call. Two entries give 50
    // bytes: 42 to 47 for the entries and 48 to 49 for the end mark.
    std::vector<uint8_t> req = Request(3 * ulCount + 44, FN_SET, SUB_BOOT_ORDER_XP, 1, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    Put16(req, HEAD + 2, MaskStoringPolicy(policy));
    for (uint32_t i = 0; i < ulCount; ++i) {
        req[BOOT_LIST + 3 * i] = pEntries[i].ucPriority;
        req[BOOT_LIST + 3 * i + 1] = pEntries[i].ucProperties;
        req[BOOT_LIST + 3 * i + 2] = pEntries[i].ucType;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                     "Entry:", "Priority: %d; Properties: %d; Type: %d", pEntries[i].ucPriority,
                     pEntries[i].ucProperties, pEntries[i].ucType);
    }
    req[BOOT_LIST + 3 * ulCount] = 0xFF;
    req[BOOT_LIST + 3 * ulCount + 1] = 0xFF;
    std::vector<uint8_t> resp(HEAD, 0);
    Dump(__PRETTY_FUNCTION__, "In Buffer:", req);
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    Dump(__PRETTY_FUNCTION__, "Out Buffer:", resp);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ret);
    return ret;
}

// Shared by the three property calls: the caller builds the request for its version, and this
// sends it and reads the part all versions have in common. resp comes sized by the caller and
// keeps the raw answer, so version 3 can go on reading behind the common part.
DS_Status_T CCAcTyxo::DsPasswordPropertiesCall(std::vector<uint8_t>& req, std::vector<uint8_t>& resp,
                                               StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                               uint32_t* pulMin, uint32_t* pulMax, bool fDumps, uint32_t* pulReturned)
{
    if (fDumps)
        Dump(__PRETTY_FUNCTION__, "In Buffer:", req);
    uint32_t ulReturned = 0;
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError, &ulReturned);
    // Stored whatever the status, as version 3 cuts its buffer to this length before it looks at
    // the status.
    if (pulReturned)
        *pulReturned = ulReturned;
    if (fDumps)
        Dump(__PRETTY_FUNCTION__, "Out Buffer:", resp);
    // The last common field is the byte at 43, so 44 bytes must be there. The two length limits
    // are single bytes, not 16-bit words.
    if (ret == DS_StatusSuccess && resp.size() >= 44) {
        if (pPolicy)
            *pPolicy = Get16(resp, 38);
        if (pProperties)
            *pProperties = Get16(resp, 40);
        if (pulMin)
            *pulMin = resp[42];
        if (pulMax)
            *pulMax = resp[43];
    }
    return ret;
}

// Version 1 asks by password type alone. The answer buffer of 44 bytes ends exactly with the
// maximum length, the last field read for it.
DS_Status_T CCAcTyxo::DS_GetPasswordProperties(PasswordType_T type, StoringPolicy_T* pPolicy,
                                               SetupItemProperties_T* pProperties, uint32_t* pulMinLength,
                                               uint32_t* pulMaxLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "PasswordType=%d", type);
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 2, FN_GET, SUB_PASSWORD, 1, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    std::vector<uint8_t> resp(44, 0);
    const DS_Status_T ret =
        DsPasswordPropertiesCall(req, resp, pPolicy, pProperties, pulMinLength, pulMaxLength, false);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d '%s'", static_cast<int>(ret),
                 DS_Status2Str(ret));
    return ret;
}

DS_Status_T CCAcTyxo::DS_GetPasswordPropertiesV2(PasswordType_T type, HDPasswordType_T hdType, uint16_t usDriveNumber,
                                                 StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                                 uint32_t* pulMinLength, uint32_t* pulMaxLength)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "PasswordType=%d, HDPasswordType=%d, usDriveNr: %d",
                 type, hdType, usDriveNumber);
    if (OutSizeMissing(__PRETTY_FUNCTION__, true))
        return DS_StatusInternalError;
    // This version carries a drive number and a harddisk password type, so other password types
    // are refused before a request is made.
    if (type != PasswordHarddisk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Only PasswordType 'Harddisk' supported.", "%s",
                     "");
        return DS_StatusInvalidParameter;
    }
    std::vector<uint8_t> req = Request(HEAD + 6, FN_GET, SUB_PASSWORD, 2, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    // The drive number comes before the harddisk password type. DS_SetPasswordV2 has the storing
    // policy in front of these two, so their offsets differ there.
    Put16(req, HEAD + 2, usDriveNumber);
    Put16(req, HEAD + 4, hdType);
    std::vector<uint8_t> resp(44, 0);
    const DS_Status_T ret = DsPasswordPropertiesCall(req, resp, pPolicy, pProperties, pulMinLength, pulMaxLength, true);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d '%s'", static_cast<int>(ret),
                 DS_Status2Str(ret));
    return ret;
}

// Version 3 adds the encoding and three texts of variable length behind the common fields. Texts
// are handed out as new char arrays, which the caller owns and must free with delete[]. A text
// that is absent or not longer than 2 bytes leaves the caller's pointer as it was, so the caller
// should set the pointers to null first.
DS_Status_T CCAcTyxo::DS_GetPasswordPropertiesV3(PasswordTypeV3_T type, uint16_t usDriveNumber,
                                                 StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                                 uint32_t* pulMinLength, uint32_t* pulMaxLength,
                                                 PasswordEncoding_T* pEncoding, char** ppszKeyboardLayout,
                                                 char** ppszActualKeyboardLayout, char** ppszSupportedCharacters)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "PasswordType=%d, usDriveNr: %d", type,
                 usDriveNumber);
    if (OutSizeMissing(__PRETTY_FUNCTION__, true))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 4, FN_GET, SUB_PASSWORD, 3, m.ulTransactionHandle);
    Put16(req, HEAD, type);
    Put16(req, HEAD + 2, usDriveNumber);
    std::vector<uint8_t> resp(static_cast<size_t>(g_SettingsOutSize) + HEAD, 0);
    uint32_t ulReturned = 0;
    DS_Status_T ret =
        DsPasswordPropertiesCall(req, resp, pPolicy, pProperties, pulMinLength, pulMaxLength, true, &ulReturned);
    // The strings are read only inside the bytes that arrived.
    if (ulReturned < resp.size())
        resp.resize(ulReturned);
    if (ret == DS_StatusSuccess) {
        if (pEncoding)
            *pEncoding = resp[44];
        char** appsz[3] = {ppszKeyboardLayout, ppszActualKeyboardLayout, ppszSupportedCharacters};
        // The texts follow each other, each with a 16-bit length in front. If the first one at 45
        // has 10 bytes, the next length word is at 45 + 2 + 10 = 57. The order of the array must
        // match the order in the answer.
        size_t at = 45;
        for (char** ppsz : appsz) {
            const uint16_t usLength = Get16(resp, at);
            // Both the length word and the text must lie inside the answer. Get16 gives 0 for a
            // missing word, so the first half of the test is what catches an answer that ends too
            // early. Texts handed out before the stop stay with the caller although the call
            // returns an error.
            if (at + 2 > resp.size() || at + 2 + usLength > resp.size()) {
                ret = DS_StatusBufferTooSmall;
                break;
            }
            if (ppsz && usLength > 2) {
                // The nothrow form turns a failed allocation into a status like the other errors
                // here. The bytes are copied as they came, with no closing 0 added.
                char* psz = new (std::nothrow) char[usLength];
                if (!psz) {
                    ret = DS_StatusInternalError;
                    break;
                }
                memcpy(psz, &resp[at + 2], usLength);
                *ppsz = psz;
            }
            at += 2 + usLength;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d '%s'", static_cast<int>(ret),
                 DS_Status2Str(ret));
    return ret;
}

// Common part of the three set-password versions. nHead is the offset where the password block
// starts, and fill writes the fields between the settings head and that offset, so both must agree
// for each version. pszSig is the caller's signature, which keeps the traces under the name of the
// public method.
DS_Status_T CCAcTyxo::DsSetPasswordCall(const char* pszSig, uint16_t usVersion, size_t nHead, uint32_t ulEncoding,
                                        const char* pszOld, const char* pszNew,
                                        const std::function<void(std::vector<uint8_t>&)>& fill)
{
    // Null is refused for either text. An old password that does not exist is passed as "" and is
    // sent in its shortest encoded form.
    if (!pszOld || !pszNew)
        return DS_StatusInvalidParameter;
    std::vector<uint8_t> oldPwd, newPwd;
    DS_Status_T ret = EncodePassword(pszOld, ulEncoding, oldPwd);
    // Both texts are encoded first, because the request size depends on their encoded lengths. A
    // bad character or an excessive length thus ends the call before a session size is even
    // needed.
    if (ret == DS_StatusSuccess)
        ret = EncodePassword(pszNew, ulEncoding, newPwd);
    if (ret != DS_StatusSuccess)
        return ret;
    if (OutSizeMissing(pszSig))
        return DS_StatusInternalError;
    std::vector<uint8_t> req =
        Request(nHead + 4 + oldPwd.size() + newPwd.size(), FN_SET, SUB_PASSWORD, usVersion, m.ulTransactionHandle);
    // fill gets a zeroed request, so a field it does not set goes out as 0.
    fill(req);
    PutPasswords(req, nHead, oldPwd, newPwd);
    std::vector<uint8_t> resp(HEAD, 0);
    // The mask starts behind the first length word. It hides the old password, the length of the
    // new one and the new password, while the length of the old one stays visible.
    Dump(pszSig, "In Buffer:", req, nHead + 2);
    ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(), static_cast<uint32_t>(resp.size()),
                      DS_StatusInternalError);
    // Comes after both the dump and the call, which still need the contents. The status is held in
    // ret by then.
    memset(req.data(), 0, req.size());
    Dump(pszSig, "Out Buffer:", resp);
    return ret;
}

// Version 1 has two words before the passwords, type and storing policy, which makes the block
// start at HEAD + 4. The passwords go out as scan codes.
DS_Status_T CCAcTyxo::DS_SetPassword(PasswordType_T type, StoringPolicy_T policy, char* pszOld, char* pszNew)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "PasswordType: %X, StoringPolicy: %X", type, policy);
    const DS_Status_T ret =
        DsSetPasswordCall(__PRETTY_FUNCTION__, 1, HEAD + 4, 1, pszOld, pszNew, [&](std::vector<uint8_t>& req) {
            Put16(req, HEAD, type);
            Put16(req, HEAD + 2, MaskStoringPolicy(policy));
        });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return DS_Status_T %d", static_cast<int>(ret));
    return ret;
}

// Version 2 adds the drive number and the harddisk password type, so the passwords start at HEAD +
// 8. They are still sent as scan codes. The trace shows the pointers of the texts, not their
// contents.
DS_Status_T CCAcTyxo::DS_SetPasswordV2(PasswordType_T type, HDPasswordType_T hdType, uint16_t usDriveNumber,
                                       StoringPolicy_T policy, char* pszOld, char* pszNew)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "PasswordType: %X, HDPasswordType: %X, usDriveNr: %X, StoringPolicy: %X, pcOldPasswordString: %p, "
                 "pcNewPasswordString: %p",
                 type, hdType, usDriveNumber, policy, static_cast<void*>(pszOld), static_cast<void*>(pszNew));
    const DS_Status_T ret =
        DsSetPasswordCall(__PRETTY_FUNCTION__, 2, HEAD + 8, 1, pszOld, pszNew, [&](std::vector<uint8_t>& req) {
            Put16(req, HEAD, type);
            Put16(req, HEAD + 2, MaskStoringPolicy(policy));
            Put16(req, HEAD + 4, usDriveNumber);
            Put16(req, HEAD + 6, hdType);
        });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return DS_Status_T %d", static_cast<int>(ret));
    return ret;
}

DS_Status_T CCAcTyxo::DS_SetPasswordV3(PasswordTypeV3_T type, StoringPolicy_T policy, uint16_t usDriveNumber,
                                       PasswordEncoding_T encoding, char* pszOld, char* pszNew)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "PasswordType: %X, usDriveNr: %X, StoringPolicy: %X, Encoding: %X, pcOldPasswordString: %p, "
                 "pcNewPasswordString: %p",
                 type, usDriveNumber, policy, encoding, static_cast<void*>(pszOld), static_cast<void*>(pszNew));
    DS_Status_T ret;
    // EncodePassword takes every value other than 2 as scan codes, so other encodings have to be
    // stopped here.
    if (encoding != 1 && encoding != 2) {
        ret = DS_StatusFunctionNotSupported;
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "return: 0x%X", ret);
    } else {
        // Three words and one encoding byte make 7. The two length words of the password block
        // therefore need not be at even offsets, which is why they are written byte by byte.
        ret = DsSetPasswordCall(__PRETTY_FUNCTION__, 3, HEAD + 7, encoding, pszOld, pszNew,
                                [&](std::vector<uint8_t>& req) {
                                    Put16(req, HEAD, type);
                                    Put16(req, HEAD + 2, MaskStoringPolicy(policy));
                                    Put16(req, HEAD + 4, usDriveNumber);
                                    req[HEAD + 6] = static_cast<uint8_t>(encoding);
                                });
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "return DS_Status_T %d", static_cast<int>(ret));
    return ret;
}

// Reads the fixed fields of one item and then walks through three length-prefixed blocks: default,
// current and possible values. Each block can only be found through the length of the one before,
// so the first block that fails ends the walk. Outputs written up to then keep their values, and
// the caller must go by the returned status. Any output pointer may be null.
DS_Status_T CCAcTyxo::DS_GetSetupItem(uint32_t ulItemId, StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                      SetupItemChange_T* pChangeActive, SetupItemType_T* pType, uint32_t* pulMinimum,
                                      uint32_t* pulMaximum, SetupItemSettings_T* pDefault,
                                      SetupItemSettings_T* pCurrent, SetupItemSettings_T* pPossible)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "SetupItemId=%u", ulItemId);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                 "sizeof(TyxoGenericAPIHeader_T) is %d, Bios reported out_size %d", 30,
                 static_cast<int>(g_SettingsOutSize));
    std::vector<uint8_t> req = Request(HEAD + 2, FN_GET, SUB_SETUP_ITEM, 1, m.ulTransactionHandle);
    // Only the low 16 bits of the item id are sent.
    Put16(req, HEAD, static_cast<uint16_t>(ulItemId));
    // There is no test for a missing session size here. With a size of 0 the buffer has 30 bytes,
    // and even a successful call then ends as too small below.
    std::vector<uint8_t> resp(static_cast<size_t>(g_SettingsOutSize) + 30, 0);
    Dump(__PRETTY_FUNCTION__, "In Buffer:", req);
    uint32_t ulReturned = 0;
    DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                  static_cast<uint32_t>(resp.size()), DS_StatusInternalError, &ulReturned);
    Dump(__PRETTY_FUNCTION__, "Out Buffer:", resp);
    if (ret == DS_StatusSuccess) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DO_MY_IOCTL Succeeded with DS_StatusSuccess",
                     "%s", "");
        // The data ends where the answer ends.
        const size_t nEnd = ulReturned < resp.size() ? ulReturned : resp.size();
        // 50 bytes of fixed fields and the length word of the default block are needed before
        // anything is read.
        if (52 > nEnd) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Out Buffer too small to contain valid Data",
                         "%s", "");
            ret = DS_StatusBufferTooSmall;
        } else {
            const uint16_t usType = Get16(resp, 42);
            // One table serves both the trace and the outputs, which pick their values by index.
            // Entry 3 is the type, so minimum and maximum are 4 and 5; a change in the order must
            // be carried over to the assignments below.
            const struct {
                const char* pszFormat;
                uint16_t usValue;
            } scalars[] = {{"StoringPolicy is 0x%X", Get16(resp, 38)}, {"SetupItemProperties is 0x%X", Get16(resp, 40)},
                           {"ChangeActive is 0x%X", Get16(resp, 44)},  {"SetupItemType is 0x%X", usType},
                           {"Minimum is 0x%X", Get16(resp, 46)},       {"Maximum is 0x%X", Get16(resp, 48)}};
            for (const auto& s : scalars)
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", s.pszFormat, s.usValue);
            if (pPolicy)
                *pPolicy = scalars[0].usValue;
            if (pProperties)
                *pProperties = scalars[1].usValue;
            if (pChangeActive)
                *pChangeActive = scalars[2].usValue;
            if (pType)
                *pType = usType;
            if (pulMinimum)
                *pulMinimum = scalars[4].usValue;
            if (pulMaximum)
                *pulMaximum = scalars[5].usValue;
            const uint8_t* pEnd = resp.data() + nEnd;
            // The default block starts at 50. If it holds 2 bytes, the current block is at 50 + 2
            // + 2 = 54, and with 2 bytes there too the possible values are at 58.
            size_t p = 50;
            TraceBIOSItemSettings(usType, "DEFAULT", &resp[p], const_cast<uint8_t*>(pEnd));
            if (SetupItemValueWritten(__PRETTY_FUNCTION__, "DEFAULT", usType, resp, nEnd, p, pDefault, ret)) {
                p += 2 + Get16(resp, p);
                // The next length word must lie inside the answer before it is read, as Get16
                // alone would give a believable 0.
                if (p + 2 > nEnd) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                 "Out Buffer too small to contain valid CURRENT Data", "%s", "");
                    ret = DS_StatusBufferTooSmall;
                } else {
                    TraceBIOSItemSettings(usType, "CURRENT", &resp[p], const_cast<uint8_t*>(pEnd));
                    if (SetupItemValueWritten(__PRETTY_FUNCTION__, "CURRENT", usType, resp, nEnd, p, pCurrent, ret)) {
                        p += 2 + Get16(resp, p);
                        if (p + 2 > nEnd) {
                            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                         "Out Buffer too small to contain valid Possible Data", "%s", "");
                            ret = DS_StatusBufferTooSmall;
                        } else {
                            TraceBIOSItemSettings(usType, "Possible", &resp[p], const_cast<uint8_t*>(pEnd));
                            const uint16_t usLength = Get16(resp, p);
                            bool fComplete = true;
                            // Only type 1 has its possible values copied, as a list of 16-bit
                            // values. For the other types, or without a buffer, the caller gets
                            // just the length of the block.
                            if (pPossible && pPossible->pValue && usType == 1) {
                                const uint32_t ulCount = usLength / 2u;
                                // As for the single values, a stated room that is too small copies
                                // nothing and returns the needed length. A length of 6 with a room
                                // of 4 sets usLength to 6.
                                if (pPossible->usLength != 0 && usLength > pPossible->usLength) {
                                    ret = DS_StatusBufferTooSmall;
                                    fComplete = false;
                                    pPossible->usLength = usLength;
                                }
                                for (uint32_t i = 0; fComplete && i < ulCount; ++i) {
                                    // Value i ends at p + 4 + 2 * i. With p = 58 and a length of 6
                                    // the values lie at 60, 62 and 64, and the answer must reach
                                    // 66. If it ends earlier, the values already copied stay in
                                    // the caller's buffer, but usLength is not changed.
                                    if (p + 4 + 2 * i > nEnd) {
                                        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                                                     "Buffer too small to contain Value", "PossibleSettings[%d]",
                                                     static_cast<int>(i));
                                        ret = DS_StatusBufferTooSmall;
                                        fComplete = false;
                                        break;
                                    }
                                    const uint16_t usValue = Get16(resp, p + 2 + 2 * i);
                                    memcpy(static_cast<uint8_t*>(pPossible->pValue) + 2 * i, &usValue, 2);
                                }
                            }
                            if (pPossible && fComplete)
                                pPossible->usLength = usLength;
                        }
                    }
                }
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ret));
    return ret;
}

// Writes one item value. The type is used only to check the value and is not part of the request.
// The storing policy is sent as given, without the MaskStoringPolicy that the boot order and
// password calls apply.
DS_Status_T CCAcTyxo::DS_SetSetupItem(uint32_t ulItemId, StoringPolicy_T policy, SetupItemType_T type,
                                      SetupItemSettings_T* pValue)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "SetupItemId=%u, type=%u", ulItemId, type);
    DS_Status_T ret = DS_StatusInvalidParameter;
    // Types 1 and 2 must have exactly 2 bytes. Type 3 may have any length, including 0, and only
    // then may the value pointer be null. What does not fit ends with DS_StatusInvalidParameter
    // and no request is sent.
    if (pValue && (pValue->pValue || pValue->usLength == 0) && type >= 1 && type <= 3 &&
        (type == 3 || pValue->usLength == 2)) {
        std::vector<uint8_t> req =
            Request(HEAD + 6 + pValue->usLength, FN_SET, SUB_SETUP_ITEM, 1, m.ulTransactionHandle);
        Put16(req, HEAD, static_cast<uint16_t>(ulItemId));
        Put16(req, HEAD + 2, policy);
        Put16(req, HEAD + 4, pValue->usLength);
        if (pValue->usLength)
            memcpy(&req[HEAD + 6], pValue->pValue, pValue->usLength);
        std::vector<uint8_t> resp(HEAD, 0);
        ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                          static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ret));
    return ret;
}

// The selector decides the version. If AdjustSetupItemValueType gives 0, a version 1 request
// without a selector is sent; otherwise version 2 carries it as an extra word.
DS_Status_T CCAcTyxo::DS_GetBIOSDefaultsProperties(StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                                   E_WHICHDEFAULTS which)
{
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    const uint16_t usSelector = AdjustSetupItemValueType(which);
    std::vector<uint8_t> req =
        Request(usSelector ? HEAD + 2 : HEAD, FN_GET, SUB_DEFAULTS, usSelector ? 2 : 1, m.ulTransactionHandle);
    if (usSelector)
        Put16(req, HEAD, usSelector);
    // The version 2 answer gets 2 more bytes of room. The fields read below are at 38 and 40 in
    // both versions, so the rest of the code need not tell them apart.
    std::vector<uint8_t> resp(usSelector ? 44 : 42, 0);
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    if (ret == DS_StatusSuccess) {
        if (pPolicy)
            *pPolicy = Get16(resp, 38);
        if (pProperties)
            *pProperties = Get16(resp, 40);
    }
    return ret;
}

// Chooses the version as DS_GetBIOSDefaultsProperties does. The policy is always the first word
// and the selector follows it, so the request has one or two words behind the head.
DS_Status_T CCAcTyxo::DS_SetBIOSDefaults(StoringPolicy_T policy, E_WHICHDEFAULTS which)
{
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    const uint16_t usSelector = AdjustSetupItemValueType(which);
    std::vector<uint8_t> req =
        Request(usSelector ? HEAD + 4 : HEAD + 2, FN_SET, SUB_DEFAULTS, usSelector ? 2 : 1, m.ulTransactionHandle);
    Put16(req, HEAD, policy);
    if (usSelector)
        Put16(req, HEAD + 2, usSelector);
    std::vector<uint8_t> resp(HEAD, 0);
    return DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(), static_cast<uint32_t>(resp.size()),
                       DS_StatusInternalError);
}

// Here the selector is sent even when it is 0, and the version is always 1. The answer also holds
// the applied rights at 42, which makes the 44 bytes necessary.
DS_Status_T CCAcTyxo::DS_GetSaveBIOSToDefaultsProperties(StoringPolicy_T* pPolicy, SetupItemProperties_T* pProperties,
                                                         AppliedSetupRights_T* pRights, E_WHICHDEFAULTS which)
{
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 2, FN_GET, SUB_SAVE_DEFAULTS, 1, m.ulTransactionHandle);
    Put16(req, HEAD, AdjustSetupItemValueType(which));
    std::vector<uint8_t> resp(44, 0);
    const DS_Status_T ret = DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                                        static_cast<uint32_t>(resp.size()), DS_StatusInternalError);
    if (ret == DS_StatusSuccess) {
        if (pPolicy)
            *pPolicy = Get16(resp, 38);
        if (pProperties)
            *pProperties = Get16(resp, 40);
        if (pRights)
            *pRights = Get16(resp, 42);
    }
    return ret;
}

// Stores through the save-defaults function, again in a single version with two fixed words: the
// policy first, then the selector, including a selector of 0.
DS_Status_T CCAcTyxo::DS_SaveBIOSToDefaults(StoringPolicy_T policy, E_WHICHDEFAULTS which)
{
    if (OutSizeMissing(__PRETTY_FUNCTION__))
        return DS_StatusInternalError;
    std::vector<uint8_t> req = Request(HEAD + 4, FN_SET, SUB_SAVE_DEFAULTS, 1, m.ulTransactionHandle);
    Put16(req, HEAD, policy);
    Put16(req, HEAD + 2, AdjustSetupItemValueType(which));
    std::vector<uint8_t> resp(HEAD, 0);
    return DO_MY_IOCTL(req.data(), static_cast<uint32_t>(req.size()), resp.data(), static_cast<uint32_t>(resp.size()),
                       DS_StatusInternalError);
}

// Traces one length-prefixed block and changes nothing. pSetting points at the length word and
// pEnd just past the last valid byte; every read is compared with pEnd, so DS_GetSetupItem may
// call this before it has checked the block itself.
void CCAcTyxo::TraceBIOSItemSettings(uint16_t usType, const char* pszName, void* pSetting, uint8_t* pEnd)
{
    static const char s_szSig[] = "static void CCAcTyxo::TraceBIOSItemSettings(uint16_t, const char*, void*, uint8_t*)";
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, s_szSig, "Internal", "", "TRACING Setting of Type 0x%X", usType);
    if (!pSetting || !pszName) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", pSetting ? "strName is NULL" : "pSetting is NULL", "%s", "");
        return;
    }
    // An unknown type is reported but does not end the trace, so the length still appears in the
    // log. None of the value branches below applies to it.
    if (usType == 0 || usType > 3)
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "UNDEFINED TYPE", "%s", "");
    const uint8_t* p = static_cast<const uint8_t*>(pSetting);
    if (p + 2 > pEnd) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "pSetting->Length does exceed available Data", "%s", "");
        return;
    }
    const uint16_t usLength = static_cast<uint16_t>(p[0] | p[1] << 8);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, s_szSig, "Internal", "", "%s Length is 0x%X", pszName, usLength);
    const uint8_t* pValue = p + 2;
    // Type 1 is traced as a list, because the block of possible values has the same form as a
    // single value. A length of 6 gives 3 values and a length of 2 gives one.
    if (usType == 1) {
        if (usLength < 2) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "Length too small to contain Values", "%s", "");
            return;
        }
        for (int i = 0; i < usLength / 2; ++i) {
            // Stops at the first value that would reach past the data; the values before it are
            // already in the trace.
            if (pValue + 2 * i + 2 > pEnd) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "Length too small to contain Value",
                             "PossibleSettings[%d]", i);
                return;
            }
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, s_szSig, "Internal", "", "%s Value Number %d is 0x%X", pszName, i,
                         pValue[2 * i] | pValue[2 * i + 1] << 8);
        }
    } else if (usType == 2) {
        if (usLength < 2 || pValue + 2 > pEnd)
            g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Internal", "Length too small to contain Values", "%s", "");
        else
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, s_szSig, "Internal", "", "%s Value is 0x%X", pszName,
                         pValue[0] | pValue[1] << 8);
    } else if (usType == 3) {
        // The text is printed with its length as precision, so it needs no closing 0. For that
        // reason the whole length must be shown to lie inside the data first.
        if (usLength == 0)
            g_trc.OutTV2(TRC_LEVEL_WARNING, s_szSig, "Internal", "Length too small to contain Values", "%s", "");
        else if (pValue + usLength > pEnd)
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "Length too small to String", "%s", "");
        else
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, s_szSig, "Internal", "", "%s Value is '%.*s'", pszName,
                         static_cast<int>(usLength), reinterpret_cast<const char*>(pValue));
    }
}
