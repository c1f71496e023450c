// Boot orders of the settings API (category 2): the legacy 2-byte and XP 3-byte entry
// lists and the tagged UEFI boot order records.
#include <cstring>
#include <new>
#include <vector>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

// Tags that open the records of the UEFI lists. TAG_ENTRY stands for different payloads in the two
// reads: UefiGetBootOrder takes an id, a priority and attributes from it, UefiGetBootEntryInfo a
// device path.
const uint16_t TAG_END = 1;
const uint16_t TAG_ENTRY = 2;
const uint16_t TAG_DESCRIPTION = 3;
// Result codes handed to the callers. The reads return 0, 1 or 98; the writes return 0 or 1, and
// UefiSetBootOrder can also return 3.
const uint32_t RET_OK = 0;
const uint32_t RET_FAILURE = 1;
const uint32_t RET_RIGHTS = 3;
const uint32_t RET_ALLOCATION = 98;
// Offset of the entry list in the GetBootOrder answer and in the requests of both SetBootOrder and
// SetBootOrderXp.
const size_t LIST = 42;
// The XP answer holds two more bytes, at 42 and 43, before its list. The XP set request has no
// such bytes, so it uses LIST instead.
const size_t LIST_XP = 44;
const size_t DATA_FROM = 30;  // D counts from here
// Less DATA_FROM this gives 22, which serves both as the smallest D that UefiGetBootOrder accepts
// and as the position of the first record within D.
const size_t UEFI_RECORDS = 52;
const size_t INFO_RECORDS = 42;

// Reads a little-endian word: the bytes 0x34 0x12 give 0x1234. A position whose two bytes don't
// both lie inside the vector gives 0, so callers may read from an empty or shortened answer; the
// result can't tell that case from a stored 0.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

// Joins two words, low half first. Each half has its own range check, so a value cut after two
// bytes keeps its low half and gets 0 for the high one.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// The reads of the boot order family: the answer is cut to what arrived, and its data
// length D (counted from offset 30) must cover usMinData and lie within the answer.
TyxoRules BootReadRules(const char* pszRequestTitle, const char* pszResponseTitle, uint16_t usMinData)
{
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Plain(pszRequestTitle);
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
    r.aResponseDump[0] = TyxoDump::Plain(pszResponseTitle, TyxoDump::SIZE_RETURNED_IN_BUFFER);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_GENERAL;
    // The callers subtract the fixed part of the data from D without a check of their own, so
    // usMinData must not be smaller than that part. With 14, GetBootOrder's D - 12 is at least 2
    // and GetBootOrderXp's D - 14 at least 0; a lower minimum would let the unsigned subtraction
    // wrap to a huge list size.
    r.eWord = TyxoRules::WORD_WITHIN;
    r.usWord = usMinData;
    r.fWordAfterStatus = true;
    return r;
}

// The answer buffer of a read, of the session's response buffer size.
bool BootAnswerAllocated(const char* pszSig, std::vector<uint8_t>& resp, uint32_t ulSize)
{
    try {
        // Any size the vector can't provide ends as an exception, which is turned into false here
        // so that the callers can return RET_ALLOCATION. The zero fill gives the bytes a known
        // value before the exchange.
        resp.assign(ulSize, 0);
        return true;
    } catch (const std::exception& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Exception", "PTYXO_RESP_GET_BOOT_ORDER allocation error", "%s",
                     e.what());
        return false;
    }
}

// The writes; the UEFI set names missing setup rights.
TyxoRules BootWriteRules(const char* pszRequestTitle, const char* pszResponseTitle, bool fUefi)
{
    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Plain(pszRequestTitle);
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eDumpAt = TyxoRules::DUMP_AFTER_IOCTL;
    r.aResponseDump[0] = TyxoDump::Plain(pszResponseTitle);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eText = TyxoRules::TEXT_GENERAL;
    // This status and error pair must stay the same as the one BootWriteResult tests, or the trace
    // text and the returned code would disagree about missing rights.
    if (fUefi) {
        r.usOtherStatus = 2;
        r.usOtherError = ERROR_INSUFFICIENT_RIGHTS;
        r.pszOtherFailure = "TYXO call failed, PWD missing";
    }
    return r;
}

// Maps the outcome of an exchange to a return code. The callers write the Transact call and resp
// into one argument list; resp is taken by reference and read only in here, after Transact has
// returned, so the order in which the arguments are evaluated doesn't matter.
uint32_t BootWriteResult(ETyxoResult eResult, const tagTyxoHeaderSettingsAPI& resp, bool fUefi)
{
    if (eResult == TYXO_OK)
        return RET_OK;
    // The header is looked at only when the firmware itself refused the call. Other failures, and
    // the same pair after a legacy write, end as RET_FAILURE.
    if (eResult == TYXO_FIRMWARE_FAILED && fUefi && resp.hdr.usGeneralStatus == 2 &&
        resp.hdr.usErrorCode == ERROR_INSUFFICIENT_RIGHTS)
        return RET_RIGHTS;
    return RET_FAILURE;
}

}  // namespace

// Reads the 2-byte entry list. On RET_OK pEntries is a new[] array that the caller must release
// with delete[]; it holds ulCount entries followed by the end pair, which the count leaves out. If
// the exchange fails, none of the output parameters is changed.
uint32_t CCAcTyxo::GetBootOrder(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulCount,
                                TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY*& pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%d", type);
    TYXO_REQU_BOOT_ORDER req;
    memset(&req, 0, sizeof(req));
    TyxoSettingsHead(req.hdr, FN_GET, SUB_BOOT_ORDER, 1, 0, m.ulTransactionHandle);
    req.usType = type;
    std::vector<uint8_t> resp;
    // The head up to the list (12 bytes from 30) and the end pair must be there.
    uint32_t ulRet = RET_ALLOCATION;
    if (BootAnswerAllocated(__PRETTY_FUNCTION__, resp, ResponseBufferSizeGet())) {
        ClearLastStatus();
        // Only the first 40 bytes of the request are sent, up to where the list head has its last
        // word. The set request goes on with the storing policy and the list.
        TyxoExchange x(__PRETTY_FUNCTION__, &req, LIST - 2, resp.data(), static_cast<uint32_t>(resp.size()));
        x.pAnswer = &resp;
        ulRet = Transact(x, BootReadRules("GetBootOrder Request", "GetBootOrder Response truncated to 1024 Bytes",
                                          14)) == TYXO_OK
                    ? RET_OK
                    : RET_FAILURE;
    }
    // Read before the result is tested; with an empty vector Get16 gives 0, and nD is used only
    // after RET_OK.
    const size_t nD = Get16(resp, DATA_FROM);
    if (ulRet == RET_OK) {
        policy = Get16(resp, 38);
        properties.us = Get16(resp, 40);
        // D counts from offset 30 and the list starts at 42, so 12 bytes of D come before the
        // list. For D = 20 the list has 8 bytes, which are 4 words: 3 entries and the end pair, so
        // ulCount becomes 3.
        const size_t nList = nD - 12;
        ulCount = static_cast<uint32_t>(nList / 2 - 1);
        pEntries = new (std::nothrow) TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY[nList / 2];
        // At this point policy, properties and ulCount already have their new values, so a caller
        // that gets RET_ALLOCATION here must not take ulCount as the length of an array.
        if (!pEntries) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pBootDeviceEntry allocation error", "%s",
                         "");
            ulRet = RET_ALLOCATION;
        } else {
            // Dividing and multiplying by 2 drops an odd last byte, so the copy fits the nList / 2
            // elements allocated above.
            memcpy(pEntries, &resp[LIST], nList / 2 * 2);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, nNumberOfEntries=%d, pBootDeviceEntry=%p",
                 static_cast<int>(ulRet), static_cast<int>(ulCount), static_cast<void*>(pEntries));
    return ulRet;
}

// Reads the list of 3-byte entries together with the device limit and properties at offsets 42 and
// 43. Unlike GetBootOrder it leaves the end pair out of the array, and it sets the limit, the
// device properties and the count only once the array exists. The caller releases pEntries with
// delete[].
uint32_t CCAcTyxo::GetBootOrderXp(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                  TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, uint32_t& ulMaxDevices,
                                  TYXO_BIOS_SETUP_DEVICE_PROPERTIES& deviceProperties, uint32_t& ulCount,
                                  TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP*& pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%d", type);
    TYXO_REQU_BOOT_ORDER req;
    memset(&req, 0, sizeof(req));
    TyxoSettingsHead(req.hdr, FN_GET, SUB_BOOT_ORDER_XP, 1, 0, m.ulTransactionHandle);
    req.usType = type;
    std::vector<uint8_t> resp;
    uint32_t ulRet = RET_ALLOCATION;
    if (BootAnswerAllocated(__PRETTY_FUNCTION__, resp, ResponseBufferSizeGet())) {
        ClearLastStatus();
        TyxoExchange x(__PRETTY_FUNCTION__, &req, LIST - 2, resp.data(), static_cast<uint32_t>(resp.size()));
        x.pAnswer = &resp;
        ulRet = Transact(x, BootReadRules("GetBootOrderXp Request", "GetBootOrderXp Response)", 14)) == TYXO_OK
                    ? RET_OK
                    : RET_FAILURE;
    }
    const size_t nD = Get16(resp, DATA_FROM);
    if (ulRet == RET_OK) {
        policy = Get16(resp, 38);
        properties.us = Get16(resp, 40);
        const size_t nList = nD - 14;
        // The division also removes the 2-byte end pair. For D = 28 the list has 14 bytes, so n is
        // 4 with 2 bytes over, and the end pair is expected at 44 + 12 = 56, the last two bytes of
        // D.
        size_t n = nList / 3;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "usResponseDataSize=%d, ListSize=%d, size(BootDevices[0])=%d, nNumberOfEntries=%d",
                     static_cast<int>(nD), static_cast<int>(nList), 3, static_cast<int>(n));
        // A list without the end pair may have a filler entry as its last one. With D = 29 the
        // list has 15 bytes and n is 5; if no 0xFFFF is found at 59 and the entry at 56 starts
        // with 0, n drops to 4. An entry that starts with another value is kept.
        if (Get16(resp, LIST_XP + 3 * n) != 0xFFFF) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Sentinel 0xFFFF missing!", "%s", "");
            // The test of n comes first because n - 1 would wrap for an empty list.
            if (n > 0 && resp[LIST_XP + 3 * (n - 1)] == 0) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal",
                             "Assume Quenmoor II and decrement NumberOfBootEntries", "%s", "");
                --n;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "Number of Boot entries in list      : %d", static_cast<int>(n));
            }
        }
        // An empty list still gets an array of one element, so RET_OK goes with a pointer the
        // caller can release like any other; ulCount is 0 then.
        pEntries = new (std::nothrow) TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP[n ? n : 1];
        if (!pEntries) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pBootDeviceEntry allocation error", "%s",
                         "");
            ulRet = RET_ALLOCATION;
        } else {
            memcpy(pEntries, &resp[LIST_XP], 3 * n);
            ulMaxDevices = resp[42];
            deviceProperties.uc = resp[43];
            ulCount = static_cast<uint32_t>(n);
            TrcOutBootDeviceEntriesXp(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", ulCount, pEntries);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, nNumberOfEntries=%d, pBootDeviceEntry=%p",
                 static_cast<int>(ulRet), static_cast<int>(ulCount), static_cast<void*>(pEntries));
    return ulRet;
}

// Writes the 2-byte list. ulCount doesn't include the end pair, which is added here, so the count
// and array from GetBootOrder can be passed back unchanged. A null pEntries is accepted only with
// a count of 0; otherwise RET_FAILURE is returned and nothing is sent.
uint32_t CCAcTyxo::SetBootOrder(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%d", type);
    uint32_t ulRet = RET_FAILURE;
    if (ulCount == 0 || pEntries) {
        // The request is the 42-byte head, the entries and the 2-byte end pair. Three entries make
        // 50 bytes: the entries at 42 to 47 and the end pair at 48 and 49. The count is widened
        // before it is multiplied, so the product isn't formed in 32 bits where size_t is wider.
        std::vector<uint8_t> req(2 * static_cast<size_t>(ulCount) + LIST + 2, 0);
        TYXO_REQU_BOOT_ORDER head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_BOOT_ORDER, 1, 0, m.ulTransactionHandle);
        head.usType = type;
        head.usStoringPolicy = policy;
        memcpy(req.data(), &head, sizeof(head));
        // With no entries pEntries may be null, and memcpy must not be given a null pointer even
        // for a length of 0.
        if (ulCount)
            memcpy(&req[LIST], pEntries, 2 * static_cast<size_t>(ulCount));
        req[req.size() - 2] = 0xFF;
        req[req.size() - 1] = 0xFF;
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        ulRet = BootWriteResult(
            Transact(x, BootWriteRules("SetBootOrderXp Request", "SetBootOrderXp Response)", false)), resp, false);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Works like SetBootOrder with 3 bytes per entry. The list starts at 42 here, not at 44 as in the
// answer, because the request carries no device limit or device properties; an answer therefore
// can't be sent back as a block.
uint32_t CCAcTyxo::SetBootOrderXp(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                  uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pEntries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "BootOrderType=%d", type);
    uint32_t ulRet = RET_FAILURE;
    if (ulCount == 0 || pEntries) {
        TrcOutBootDeviceEntriesXp(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", ulCount, pEntries);
        // Four entries make 3 * 4 + 44 = 56 bytes, with the end pair at 54 and 55.
        std::vector<uint8_t> req(3 * static_cast<size_t>(ulCount) + LIST + 2, 0);
        TYXO_REQU_BOOT_ORDER head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_BOOT_ORDER_XP, 1, 0, m.ulTransactionHandle);
        head.usType = type;
        head.usStoringPolicy = policy;
        memcpy(req.data(), &head, sizeof(head));
        if (ulCount)
            memcpy(&req[LIST], pEntries, 3 * static_cast<size_t>(ulCount));
        req[req.size() - 2] = 0xFF;
        req[req.size() - 1] = 0xFF;
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        ulRet = BootWriteResult(
            Transact(x, BootWriteRules("SetBootOrderXp Request", "SetBootOrderXp Response)", false)), resp, false);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Reads the tagged boot order and splits each entry over three vectors, where the same index
// belongs to the same entry. The vectors are appended to and not cleared, so whatever the caller
// left in them stays in front. UefiSetBootOrder takes the three vectors in this form.
uint32_t CCAcTyxo::UefiGetBootOrder(uint8_t ucType, TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                    TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, std::vector<uint32_t>& uniqueIds,
                                    std::vector<uint16_t>& priorities, std::vector<uint16_t>& attributes)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ucBootOrderType=0x%2.2x", ucType);
    // The 38 bytes of the settings header and one byte for the boot order type.
    uint8_t aucReq[39];
    memset(aucReq, 0, sizeof(aucReq));
    tagTyxoHeaderSettingsAPI hdr;
    TyxoSettingsHead(hdr, FN_GET, SUB_BOOT_ORDER_UEFI, 1, static_cast<uint16_t>(ResponseBufferSizeGet()),
                     m.ulTransactionHandle);
    memcpy(aucReq, &hdr, sizeof(hdr));
    aucReq[38] = ucType;
    std::vector<uint8_t> resp;
    uint32_t ulRet = RET_ALLOCATION;
    if (BootAnswerAllocated(__PRETTY_FUNCTION__, resp, ResponseBufferSizeGet())) {
        ClearLastStatus();
        TyxoExchange x(__PRETTY_FUNCTION__, aucReq, sizeof(aucReq), resp.data(), static_cast<uint32_t>(resp.size()));
        x.pAnswer = &resp;
        ulRet = Transact(x, BootReadRules("GetBootOrderUefi Request", "GetBootOrderUefi Response)",
                                          UEFI_RECORDS - DATA_FROM)) == TYXO_OK
                    ? RET_OK
                    : RET_FAILURE;
    }
    const size_t nD = Get16(resp, DATA_FROM);
    if (ulRet == RET_OK) {
        // With a one-byte type at 38, policy and properties sit at odd offsets, one byte further
        // on than in the legacy answers.
        policy = Get16(resp, 39);
        properties.us = Get16(resp, 41);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "ucMaxNumberOfBootEnties=%d", resp[43]);
        // Records are walked only while they lie inside D (which lies inside the answer).
        for (size_t p = UEFI_RECORDS - DATA_FROM; p < nD;) {
            const size_t at = DATA_FROM + p;
            // A record needs its 8-byte head inside D before its length can be read. This test
            // also keeps the subtraction in the length check below from wrapping.
            if (p + sizeof(TYXO_UEFI_BOOT_RECORD) > nD)
                break;
            const uint16_t usTag = Get16(resp, at);
            const uint32_t ulLength = Get32(resp, at + 4);
            // The length comes from the answer. It is compared with the room that is left instead
            // of being added to p, since such a sum could overflow. A record that is too long ends
            // the walk, but the entries already collected are kept and the result stays RET_OK.
            if (ulLength > nD - p - sizeof(TYXO_UEFI_BOOT_RECORD)) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Boot order record passes the data",
                             "usTag=0x%4.4x, ulLength=%u", usTag, ulLength);
                break;
            }
            // The end tag is traced and doesn't stop the walk; the end of D does that. Records
            // between the end tag and the end of D would still be read.
            if (usTag == TAG_END) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Tag 0x0001: End of the Boot Order description data", "%s", "");
            } else if (usTag == TAG_ENTRY && ulLength >= 8) {
                // The payload is a 4-byte id, a 2-byte priority and 2-byte attributes. Bytes after
                // these 8 are skipped through ulLength; an entry with fewer than 8 goes to the
                // unknown branch.
                const uint32_t ulId = Get32(resp, at + 8);
                const uint16_t usPriority = Get16(resp, at + 12), usAttributes = Get16(resp, at + 14);
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Tag 0x0002: Basic Boot Order Entry Data",
                             "UniqueID=0x%8.8lx, Priority=0x%4.4x, Attributes=0x%4.4x",
                             static_cast<unsigned long>(ulId), usPriority, usAttributes);
                uniqueIds.push_back(ulId);
                priorities.push_back(usPriority);
                attributes.push_back(usAttributes);
            } else {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Unknown BOOT order entry tag",
                             "usBootOrderEntryTag=0x%4.4x", usTag);
            }
            // The step is at least the 8 bytes of the record head, so the loop ends even when
            // lengths are 0. For D = 62 with two entries, p runs 22, 38, 54 for the end record,
            // and then 62.
            p += sizeof(TYXO_UEFI_BOOT_RECORD) + ulLength;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, NumberOfEntries=%d",
                 static_cast<int>(ulRet), static_cast<int>(uniqueIds.size()));
    return ulRet;
}

// Looks up one boot entry by the id that UefiGetBootOrder delivers and fills two buffers of the
// caller, either of which may be null. ulDescriptionSize counts bytes, not 16-bit units.
uint32_t CCAcTyxo::UefiGetBootEntryInfo(uint32_t ulUniqueId, uint16_t* pusDescription, uint32_t ulDescriptionSize,
                                        char* pszDevicePath, uint32_t ulDevicePathSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulUniqueID=0x%8.8lx",
                 static_cast<unsigned long>(ulUniqueId));
    // The path is emptied before anything can fail, so the caller finds a terminated string even
    // after an error or when the answer has no path record. The description buffer gets no such
    // preset.
    if (ulDevicePathSize && pszDevicePath)
        pszDevicePath[0] = 0;
    // The 38 bytes of the settings header and the 4-byte id.
    uint8_t aucReq[42];
    memset(aucReq, 0, sizeof(aucReq));
    tagTyxoHeaderSettingsAPI hdr;
    TyxoSettingsHead(hdr, FN_GET, SUB_BOOT_ENTRY_INFO, 1, static_cast<uint16_t>(ResponseBufferSizeGet()),
                     m.ulTransactionHandle);
    memcpy(aucReq, &hdr, sizeof(hdr));
    memcpy(&aucReq[38], &ulUniqueId, sizeof(ulUniqueId));
    std::vector<uint8_t> resp;
    uint32_t ulRet = RET_ALLOCATION;
    if (BootAnswerAllocated(__PRETTY_FUNCTION__, resp, ResponseBufferSizeGet())) {
        ClearLastStatus();
        TyxoExchange x(__PRETTY_FUNCTION__, aucReq, sizeof(aucReq), resp.data(), static_cast<uint32_t>(resp.size()));
        x.pAnswer = &resp;
        ulRet = Transact(x, BootReadRules("GetBootEntryInfo Request", "GetBootEntryInfo Response)",
                                          INFO_RECORDS - DATA_FROM)) == TYXO_OK
                    ? RET_OK
                    : RET_FAILURE;
    }
    const size_t nD = Get16(resp, DATA_FROM);
    if (ulRet == RET_OK) {
        // The walk follows the rules of UefiGetBootOrder but starts at 42 - 30 = 12 within D. Both
        // length checks are needed before the payload is used, and stopping early leaves the
        // result at RET_OK.
        for (size_t p = INFO_RECORDS - DATA_FROM; p + sizeof(TYXO_UEFI_BOOT_RECORD) <= nD;) {
            const size_t at = DATA_FROM + p;
            const uint16_t usTag = Get16(resp, at);
            const uint32_t ulLength = Get32(resp, at + 4);
            if (ulLength > nD - p - sizeof(TYXO_UEFI_BOOT_RECORD))
                break;
            const uint8_t* pData = &resp[at + sizeof(TYXO_UEFI_BOOT_RECORD)];
            if (usTag == TAG_ENTRY) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Tag 0x0002: UEFI Device Path of Boot Order Entry", "%s", "");
                CString csPath;
                UEFITYPE::DevicePathNodeToString(pData, ulLength, csPath);
                if (ulDevicePathSize && pszDevicePath) {
                    // strncpy writes no terminator when the path fills the buffer, so the last
                    // byte is set to 0 separately. The size was tested for 0 above, so size - 1
                    // can't wrap.
                    strncpy(pszDevicePath, csPath, ulDevicePathSize - 1);
                    pszDevicePath[ulDevicePathSize - 1] = 0;
                }
            } else if (usTag == TAG_DESCRIPTION) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                             "Tag 0x0003: Description String of Boot Order Entry", "%s", "");
                if (ulDescriptionSize >= 2 && pusDescription) {
                    // Copies whichever is smaller, the record or the buffer, and then closes the
                    // last whole 16-bit unit. A 64-byte buffer and a 100-byte record give 64
                    // copied bytes, with unit 31 overwritten by 0.
                    memcpy(pusDescription, pData, ulDescriptionSize < ulLength ? ulDescriptionSize : ulLength);
                    pusDescription[ulDescriptionSize / 2 - 1] = 0;
                }
            } else if (usTag == TAG_END) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Tag 0x0001: End of Boot Entry Info",
                             "%s", "");
            } else {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown entry tag", "usInfoTag=0x%4.4x",
                             usTag);
            }
            p += sizeof(TYXO_UEFI_BOOT_RECORD) + ulLength;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Builds one record per id plus an end record and sends them in one request. This is the write
// that can return RET_RIGHTS. With no ids, the end record is sent alone.
uint32_t CCAcTyxo::UefiSetBootOrder(uint8_t ucType, const TYXO_BIOS_SETUP_STORING_POLICY& policy,
                                    const std::vector<uint32_t>& uniqueIds, const std::vector<uint16_t>& priorities,
                                    const std::vector<uint16_t>& attributes)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ucBootOrderType=0x%2.2x, UniqueID.size()=%d",
                 ucType, static_cast<int>(uniqueIds.size()));
    uint32_t ulRet = RET_FAILURE;
    const size_t n = uniqueIds.size();
    // The loop below indexes the three vectors with the same i, so the other two must be at least
    // as long as uniqueIds. Surplus elements in them are ignored.
    if (priorities.size() < n || attributes.size() < n) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Fewer priorities or attributes than ids",
                     "ids=%zu, priorities=%zu, attributes=%zu", n, priorities.size(), attributes.size());
    } else {
        // 49 is the 41-byte head plus the 8-byte end record, and an entry takes 16 bytes. Two ids
        // make 81 bytes: entries at 41 and 57, the end record at 73.
        std::vector<uint8_t> req(16 * n + 49, 0);
        TYXO_REQU_SET_BOOT_ORDER_UEFI head;
        TyxoSettingsHead(head.hdr, FN_SET, SUB_BOOT_ORDER_UEFI, 1, 38, m.ulTransactionHandle);
        head.ucType = ucType;
        head.usStoringPolicy = policy;
        memcpy(req.data(), &head, sizeof(head));
        for (size_t i = 0; i < n; ++i) {
            TYXO_UEFI_BOOT_ORDER_ENTRY e;
            e.rec.usTag = TAG_ENTRY;
            e.rec.usReserved = 0;
            // Counts only the payload after the 8-byte record head, the same way the reads
            // interpret the length.
            e.rec.ulLength = 8;
            e.ulUniqueId = uniqueIds[i];
            e.usPriority = priorities[i];
            e.usAttributes = attributes[i];
            memcpy(&req[sizeof(head) + 16 * i], &e, sizeof(e));
        }
        TYXO_UEFI_BOOT_RECORD end = {TAG_END, 0, 0};
        memcpy(&req[sizeof(head) + 16 * n], &end, sizeof(end));
        tagTyxoHeaderSettingsAPI resp;
        memset(&resp, 0, sizeof(resp));
        TyxoExchange x(__PRETTY_FUNCTION__, req.data(), static_cast<uint32_t>(req.size()), &resp, sizeof(resp));
        ulRet = BootWriteResult(
            Transact(x, BootWriteRules("SetBootOrderUefi Request", "SetBootOrderUefi Response)", true)), resp, true);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ulRet));
    return ulRet;
}

// Bit 0 is shown as Included and bit 1 as Enabled, so a value of 2 gives "Included=0, Enabled=1".
// The returned pointer refers to the text inside out and is valid only while out exists unchanged.
const char* CCAcTyxo::DeviceProperties2String(const TYXO_BIOS_SETUP_DEVICE_PROPERTIES& properties, CString& out)
{
    out.Format("Included=%u, Enabled=%u", properties.uc & 1u, (properties.uc >> 1) & 1u);
    return out;
}

// Puts the whole list into one trace call, one line per entry. A null pEntries gives an empty
// list, which lets SetBootOrderXp call this for an empty order. The text is built on every call,
// before ulLevel is handed to the trace.
void CCAcTyxo::TrcOutBootDeviceEntriesXp(uint32_t ulLevel, const char* pszFunction, const char* pszKind,
                                         uint32_t ulCount, TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP* pEntries)
{
    CString csList;
    for (uint32_t i = 0; pEntries && i < ulCount; ++i) {
        CString csProps, csOne;
        csOne.Format("\n[%u] ucBootPriority=%u, Properties(%s), Type=%u '%s'", i, pEntries[i].ucBootPriority,
                     DeviceProperties2String(pEntries[i].Properties, csProps), pEntries[i].ucType,
                     TYXOENUM::ToString(static_cast<tagTyxoSettingsApiBootDeviceType>(pEntries[i].ucType)));
        csList += csOne;
    }
    // The list is passed as an argument of "%s", so a percent sign in it isn't taken for a format.
    g_trc.OutTV2(ulLevel, pszFunction, pszKind, "TYXO_BIOS_SETUP_BOOT_DEVICE_ENTRY_XP", "%s",
                 static_cast<const char*>(csList));
}
