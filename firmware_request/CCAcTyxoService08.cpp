/*
 * Runs a firmware flash-update session: it opens the session with a password, reads data blocks
 * from the firmware, and sends an image or configuration in repeated steps until the firmware
 * reports the end. The handle, category and update buffer live in the shared state m, and each
 * answer may replace the handle. A session must be entered before data are read or sent, and the
 * buffer and mode bits must be set before the first update step. Each step writes its head into
 * the front of the buffer, and the caller repeats it while fContinue comes back true.
 * ExitFlashUpdateApi closes whichever category is open.
 */
#include "CCAcTyxoService08.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "ResString.h"
#include "TyxoCodes.h"

using namespace TYXO_SettingsAPI;

using namespace TYXOCODE;

namespace {

// The update buffers keep this much room at the front. The functions that pass the data only zero
// it; updateBlocksFlashUpdateApi writes the real head there at each step.
const uint32_t HEAD_SIZE = sizeof(tagTyxoHeaderFlashUpdateApi);
const uint32_t DUMP_LIMIT = 1024;
const uint32_t READ_DUMP_LIMIT = 16384;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// Compares in 64 bits and then narrows, so the smaller of the two values must fit 32 bits.
uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

}  // namespace

// Starts without mode bits and without the capsule flag, so ModeRequestBits gives 0 until a setter
// has run.
CCAcTyxoService08::CCAcTyxoService08() : m_ucFlashUpdateMode(0), m_ucCapsuleOnDisk(0) {}

CCAcTyxoService08::~CCAcTyxoService08() {}

// Pointer and size are reset together, because updateBlocksFlashUpdateApi takes a null pointer as
// "no image passed". Repeated calls do no harm, as deleting a null pointer has no effect.
void CCAcTyxoService08::FreeUpdateBuffer()
{
    delete[] m.pucFlashUpdateBuff;
    m.pucFlashUpdateBuff = nullptr;
    m.ulFlashUpdateBuffSz = 0;
}

// Opens the flash-update session. It measures the password in the chosen encoding, builds one
// request of head plus password, sends it and maps some firmware answers to clearer status codes.
// encoding goes both ways: the caller names the one used and may get back the one the firmware
// reports.
DS_Status_T CCAcTyxoService08::EnterWithPasswordFlashUpdateApi(E_PRIVILEGE_LEVEL eLevel, PasswordEncoding_T& encoding,
                                                               const char* pszPassword)
{
    // A null password counts as an empty one, and both end up as length 0.
    const size_t t = pszPassword != nullptr ? strlen(pszPassword) : 0;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "",
                 "eRequestedPrivilegeLevel=%d, encoding=%d, PasswordString=%p, pwd_lngth=%lu", eLevel, encoding,
                 static_cast<const void*>(pszPassword), static_cast<unsigned long>(t));
    DS_Status_T ret = DS_StatusUndefined;
    long n = 0;
    if (encoding == PasswordEncodingScancode) {
        if (pszPassword != nullptr) {
            // With a null target this call only measures; a negative result means a character that
            // has no scancode. The same conversion runs again below with the real target.
            n = Ascii2Scancode(static_cast<char*>(nullptr), pszPassword, static_cast<uint32_t>(t));
            if (n < 0) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DS_StatusIllegalCharacterInPassword#1",
                             "%s", "");
                return DS_StatusIllegalCharacterInPassword;
            }
        }
    } else if (encoding == PasswordEncodingUtf16) {
        if (pszPassword != nullptr)
            n = 2 * (static_cast<long>(t) + 1);
    } else if (encoding != PasswordEncodingNone) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DS_StatusFunctionNotSupported#1", "encoding=%u",
                     encoding);
        return DS_StatusFunctionNotSupported;
    }
    // The password length travels in a 16-bit field, so a longer one is refused before the cast
    // could cut it.
    if (n > 0xFFFF) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DS_StatusPasswordTooLong", "n=%ld", n);
        return DS_StatusPasswordTooLong;
    }
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    if (!CheckServiceAvailable(CATEGORY_FLASH_UPDATE_API)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DS_StatusFunctionNotSupported#2", "%s", "");
        return DS_StatusFunctionNotSupported;
    }
    // Set before the exchange, so the category also stands after a refused entry;
    // ExitFlashUpdateApi clears it again.
    m.usServiceCategory = CATEGORY_FLASH_UPDATE_API;
    // An empty UTF-16 password would otherwise count 2 bytes for its terminator and be sent as a
    // password of that length.
    if (t == 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "Empty Password: use length 0.", "%s", "");
        n = 0;
    }
    if (encoding == PasswordEncodingNone)
        n = 0;
    const uint32_t ulRequestSize = static_cast<uint32_t>(sizeof(TYXO_FLASH_UPDATE_ENTER) + n);
    uint8_t* pucRequest = new (std::nothrow) uint8_t[ulRequestSize];
    if (pucRequest == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DS_StatusInternalError", "%s", "");
        return DS_StatusInternalError;
    }
    memset(pucRequest, 0, ulRequestSize);
    TYXO_FLASH_UPDATE_ENTER head;
    memset(&head, 0, sizeof(head));
    // The announced size leaves out the common header but includes the rest of the head and the
    // password.
    TyxoSettingsHead(head.hdr, FN_ENTER, SUBFN_ENTER, 1, static_cast<uint16_t>(ulRequestSize - sizeof(tagTyxoHeader)),
                     0);
    // Comes after TyxoSettingsHead, so that the request goes out under the flash-update category
    // whatever category the helper filled in.
    head.hdr.hdr.usServiceCategoryCode = CATEGORY_FLASH_UPDATE_API;
    head.usPrivilegeLevel = eLevel;
    head.ucEncoding = static_cast<uint8_t>(encoding);
    uint8_t* pPassword = pucRequest + sizeof(head);
    if (n > 0 && encoding == PasswordEncodingScancode) {
        head.usPasswordLength = static_cast<uint16_t>(Ascii2Scancode(reinterpret_cast<char*>(pPassword), pszPassword,
                                                                     static_cast<uint32_t>(t)));
    } else if (n > 0 && encoding == PasswordEncodingUtf16) {
        // The conversion writes 16-bit units, and the place behind the head in a byte buffer need
        // not be aligned for them. The password is therefore converted in a vector, copied as
        // bytes, and the vector is cleared.
        std::vector<uint16_t> units(t + 1, 0);
        Ascii2Utf16(units.data(), pszPassword);
        memcpy(pPassword, units.data(), static_cast<size_t>(n));
        memset(units.data(), 0, units.size() * sizeof(uint16_t));
        head.usPasswordLength = static_cast<uint16_t>(n);
    }
    // The head is copied in last because usPasswordLength is known only after the password has
    // been converted.
    memcpy(pucRequest, &head, sizeof(head));

    TYXO_FLASH_UPDATE_ENTER_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));
    uint32_t ulReturned = 0;
    ret = DO_MY_IOCTL(pucRequest, ulRequestSize, &resp, sizeof(resp), DS_StatusInternalError, &ulReturned);
    // The request holds the password, so it is overwritten before the memory goes back to the
    // heap.
    memset(pucRequest, 0, ulRequestSize);
    delete[] pucRequest;
    // The granted level and the encoding lie behind the common header and count only if the whole
    // answer arrived; in a short answer they may just be the zeros set above.
    const bool fComplete = ulReturned >= sizeof(resp);
    // A refused entry is the last firmware status: the caller tells an open
    // session of another run (0x0200) from a missing service by it.
    if (ulReturned >= sizeof(tagTyxoHeader) && resp.hdr.hdr.usErrorCode != DS_StatusSuccess)
        FirmwareFailure(__PRETTY_FUNCTION__, resp.hdr.hdr, TyxoRules::TEXT_GENERAL, TyxoRules::RECORD_LEGACY);
    if (ret == DS_StatusSuccess && !AnswerLength(__PRETTY_FUNCTION__, ulReturned, sizeof(resp), false))
        ret = DS_StatusInternalError;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                 "Handle: 0x%X, granted privilege level: %d, encoding 0x%x,  pwd length: %d, ret=0x%X",
                 resp.hdr.ulTransactionHandle, resp.usGrantedPrivilegeLevel, resp.ucEncoding, static_cast<int>(t), ret);
    // A lower level than requested is logged but does not change the result, so success here is no
    // proof of the requested rights.
    if (fComplete && resp.usGrantedPrivilegeLevel < eLevel)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Granted privilege level is lower than requested!",
                     "granted=%d, requested=%d", resp.usGrantedPrivilegeLevel, eLevel);
    if (ret == DS_StatusSuccess) {
        storeTransactionHandleIfNotZero(resp.hdr.ulTransactionHandle);
        // Without a handle no later request could refer to the session, so this success is
        // reported as an unsupported version.
        if (resp.hdr.ulTransactionHandle == 0 && resp.hdr.hdr.usErrorCode == 1 && resp.hdr.hdr.usGeneralStatus == 1) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                         "Success but handle is 0. Assume QVNB and set rv to DS_StatusVersionNotSupported.");
            ret = DS_StatusVersionNotSupported;
        }
    }
    // Only this pair means a wrong password: error 0x0105 with extra status 11 becomes
    // DS_StatusPasswordInvalid, while 0x0105 with another extra status keeps its code.
    if (resp.hdr.hdr.usErrorCode == 0x0105 && resp.hdr.hdr.usExtraStatus == 11) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "UnexpectedDataInRequestBuffer, Offset 0X000B == Length. FAKE errorcode to show INVALID PASSWORD.");
        ret = DS_StatusPasswordInvalid;
    }
    if (ret == 0x0109)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ENCODING SCHEME NOT SUPPORTED", "Out->Encoding=%d",
                     resp.ucEncoding);
    else if (ret == DS_StatusPasswordInvalid)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "INVALID PASSWORD.", "Out->Encoding=%d",
                     resp.ucEncoding);
    // Besides success, the two refusals for encoding and password also hand back the encoding the
    // firmware named, so the caller can use it for another attempt. In other cases encoding keeps
    // the caller's value.
    if ((ret == DS_StatusSuccess || ret == 0x0109 || ret == DS_StatusPasswordInvalid) && fComplete)
        encoding = resp.ucEncoding;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx '%s', encoding=%d",
                 static_cast<unsigned long>(ret), DS_Status_2_Str(ret), encoding);
    return ret;
}

// Closes the session according to the category in m and returns true if nothing was open. Settings
// and NVRAM sessions have exits of their own; every other category gets a UEFI exit request built
// here.
bool CCAcTyxoService08::ExitFlashUpdateApi()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    bool fRet = false;
    if (m.usServiceCategory == 0) {
        fRet = true;
    } else if (m.usServiceCategory == CATEGORY_SETTINGS_API) {
        // The settings and NVRAM exits return 0 for success, hence the comparison.
        fRet = ExitBiosSetup() == 0;
    } else if (m.usServiceCategory == CATEGORY_NVRAM_SERVICES) {
        fRet = ExitNvramServices() == 0;
    } else {
        tagTyxoHeaderFlashUpdateApi req, resp;
        // The UEFI system data service uses its own function code for leaving; the other
        // categories on this path share FN_EXIT.
        TyxoUefiHead(req, m.usServiceCategory,
                     m.usServiceCategory == CATEGORY_UEFI_SYSTEM_DATA ? FN_EXIT_UEFI_SYSTEM_DATA : FN_EXIT,
                     m.ulTransactionHandle, 0);
        memset(&resp, 0, sizeof(resp));
        // Cleared before the exchange, so no session is held even if the exit fails. The request
        // has already taken the handle and category, which is why the rules below read the
        // category from req and not from m.
        m.ulTransactionHandle = 0;
        m.usServiceCategory = 0;
        TyxoRules r;
        r.usCategory = req.hdr.usServiceCategoryCode;
        r.aRequestDump[0] = TyxoDump::Cut("ExitUefi Request");
        r.eDumpAt = TyxoRules::DUMP_ALWAYS;
        r.aResponseDump[0] = TyxoDump::Cut("ExitUefi Response");
        r.eIoctlText = TyxoRules::IOCTL_RETURNED;
        r.uIoctlLevel = TRC_LEVEL_WARNING;
        r.eLength = TyxoRules::LENGTH_WITHIN;
        r.ulLength = sizeof(tagTyxoHeaderUefi);
        r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
        r.eRecord = TyxoRules::RECORD_UEFI;
        r.eText = TyxoRules::TEXT_STATUS_UEFI;
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        fRet = Transact(x, r) == TYXO_OK;
    }
    if (fRet) {
        m.ulTransactionHandle = 0;
        m.usServiceCategory = 0;
        // The buffer size belongs to the session and is reset with it, but only after a successful
        // exit.
        ResponseBufferSizeSet(0);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, TransactionHandle=0x%4.4x", Bool2Str(fRet),
                 m.ulTransactionHandle);
    return fRet;
}

// Reads a data block in two exchanges: the first sends an answer buffer of head size to learn the
// size needed, the second fetches the data. On success pucData is a new[] array that the caller
// must release with delete[]; on failure it is null and ulSize is 0.
bool CCAcTyxoService08::ReadData(ReadKind eKind, uint8_t*& pucData, uint32_t& ulSize)
{
    // The rows are picked by eKind as an index, so their order must follow the enum. A row holds
    // the firmware function number and the titles used in the trace.
    static const struct {
        uint16_t usFunction;
        const char* pszQueryRequest;
        const char* pszQueryResponse;
        const char* pszRequest;
        const char* pszResponse;
        const char* pszGotSize;
    } s_kinds[] = {
        {5, "TYXO Request (FlashImageInfoGet, get size)", "TYXO Response (FlashImageInfoGet, get size)",
         "TYXO Request (FlashImageInfoGet)", "TYXO Response (FlashImageInfoGet)",
         "Got required size, adding header structure size"},
        {4, "TYXO Request (Flash Archive, get size)", "TYXO Response (Flash Archive, get size)",
         "TYXO Request (Flash Archive)", "TYXO Response (Flash Archive)", "Got required size, adding header space"},
        {6, "TYXO Request (SaveSystemConfigurationData, get size)",
         "TYXO Response (SaveSystemConfigurationData, get size)", "TYXO Request (SaveSystemConfigurationData)",
         "TYXO Response (SaveSystemConfigurationData)", "Got required size, adding header space"},
    };
    const auto& k = s_kinds[eKind];
    const char* const pszSig = __PRETTY_FUNCTION__;
    pucData = nullptr;
    ulSize = 0;
    if (!SessionCheck(pszSig, CATEGORY_FLASH_UPDATE_API))
        return false;

    // Prints for the configuration read only; for the other kinds the call does nothing, so the
    // callbacks can use it for each kind.
    auto traceConfig = [&](const tagTyxoHeaderFlashUpdateApi& r, const char* pszTitle) {
        if (eKind == READ_CONFIGURATION)
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSig, "Internal", pszTitle,
                         "\nusGeneralStatus=%u\nusErrorCode=%u\nusProgressCode=%u\nulTransactionHandle=0x%8.8lx\n"
                         "ullResponseDataSize=%llu",
                         r.hdr.usGeneralStatus, r.hdr.usErrorCode, r.hdr.usProgressCode,
                         static_cast<unsigned long>(r.ulTransactionHandle),
                         static_cast<unsigned long long>(r.ullRequestDataSize));
    };
    // The size query: the firmware answers "buffer too small" with the size it needs.
    TyxoRules query;
    query.usCategory = CATEGORY_FLASH_UPDATE_API;
    query.aRequestDump[0] = TyxoDump::Cut(k.pszQueryRequest);
    query.eDumpAt = TyxoRules::DUMP_ALWAYS;
    query.aResponseDump[0] = TyxoDump::Cut(k.pszQueryResponse);
    query.eIoctlText = TyxoRules::IOCTL_RETURNED;
    query.uIoctlLevel = TRC_LEVEL_WARNING;
    query.eLength = TyxoRules::LENGTH_WITHIN;
    query.ulLength = sizeof(tagTyxoHeaderFlashUpdateApi);
    query.eRecord = TyxoRules::RECORD_UEFI;
    query.eText = TyxoRules::TEXT_PROGRESS_UEFI;

    tagTyxoHeaderFlashUpdateApi req, resp;
    TyxoUefiHead(req, CATEGORY_FLASH_UPDATE_API, k.usFunction, m.ulTransactionHandle, 0);
    memset(&resp, 0, sizeof(resp));
    resp.usStructureVersion = 1;
    TyxoExchange x(pszSig, &req, sizeof(req), &resp, sizeof(resp));
    x.fnAnswered = [&](const TyxoExchange&) { traceConfig(resp, k.pszQueryResponse); };
    // The query has no status rule, so the expected "buffer too small" counts as TYXO_OK here and
    // is sorted out below.
    if (Transact(x, query) != TYXO_OK)
        return false;
    storeTransactionHandleIfNotZero(resp.ulTransactionHandle);

    // The buffer size in 64 bits, refused above a cap before anything is allocated.
    uint64_t ullBuffer = 0;
    // The answer that is wanted: status 2 with 0x0102, buffer too small, and the needed data size
    // in the head.
    if (resp.hdr.usGeneralStatus == 2 && resp.hdr.usErrorCode == 0x0102) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, pszSig, "Internal", k.pszGotSize, "size=%llu",
                     static_cast<unsigned long long>(resp.ullRequestDataSize));
        // The reported size leaves out the head, so 1000 bytes of data need 1000 + HEAD_SIZE. The
        // limit below is tested on the reported size itself, so a sum that wrapped would not get
        // past it.
        ullBuffer = resp.ullRequestDataSize + HEAD_SIZE;
        if (resp.ullRequestDataSize > READ_SIZE_LIMIT) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "TYXO call failed", "Invalid data size returned: %llu",
                         static_cast<unsigned long long>(resp.ullRequestDataSize));
            return false;
        }
    } else if (resp.hdr.usGeneralStatus == 1 && resp.hdr.usErrorCode == 1) {
        // Success would mean that the answer fitted into the bare head, so there would be no size
        // to fetch data with.
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "TYXO call failed",
                     "Did not expect to get success because response buffer size shall be too small");
        return false;
    } else if (eKind == READ_FLASH_INFO) {
        // For the flash info any other answer ends the read. The archive and configuration reads
        // go on with a default size instead.
        FirmwareFailure(pszSig, query, resp.hdr);
        return false;
    } else {
        query.pszFailure = "TYXO call failed, but did not get expected 'out of memory error'";
        FirmwareFailure(pszSig, query, resp.hdr);
        g_trc.OutTV2(TRC_LEVEL_WARNING, pszSig, "Internal", "Defaulting buffer size to USHRT_MAX", "%s", "");
        // Here the total includes the head, so at most 65535 - HEAD_SIZE bytes of data fit.
        ullBuffer = 0xFFFF;
    }

    const uint32_t ulBuffer = static_cast<uint32_t>(ullBuffer);
    uint8_t* pucBuffer = new (std::nothrow) uint8_t[ulBuffer];
    if (pucBuffer == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Memory allocation error", "required size=%lu",
                     static_cast<unsigned long>(ulBuffer));
        return false;
    }
    memset(pucBuffer, 0, ulBuffer);
    // Starts from the query's rules, so category, length check, record and text carry over; what
    // differs for the real read is set below.
    TyxoRules read = query;
    read.aRequestDump[0] = TyxoDump::Cut(k.pszRequest);
    read.eDumpAt = TyxoRules::DUMP_AFTER_LENGTH;
    // Dumps never pass what was allocated and received.
    read.aResponseDump[0] = TyxoDump::Plain(k.pszResponse, TyxoDump::SIZE_RETURNED, READ_DUMP_LIMIT);
    read.ulLength = HEAD_SIZE;
    read.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    read.pszFailure = "TYXO call failed";
    // The copy at the end takes the reported size without a test of its own. It depends on this
    // rule to turn away a size that does not fit the answer.
    read.eData = TyxoRules::DATA_WITHIN;
    read.ulData = 0;
    read.pszDataFormat = eKind == READ_CONFIGURATION ? "Invalid data size returned as ullResponseDataSize: %llu"
                                                     : "Invalid data size returned: %llu";
    // Belongs to the formats above, which print the size with %llu and so need a 64-bit argument.
    read.fDataFormat64 = true;
    TyxoExchange y(pszSig, &req, sizeof(req), pucBuffer, ulBuffer);
    tagTyxoHeaderFlashUpdateApi answer;
    memset(&answer, 0, sizeof(answer));
    // Runs inside Transact once the length has been accepted. It is the one place that fills
    // answer, which is read after the exchange, and it stores the handle even if the firmware then
    // refuses the read.
    y.fnLengthValid = [&](const TyxoExchange&) {
        memcpy(&answer, pucBuffer, sizeof(answer));
        traceConfig(answer, k.pszResponse);
        storeTransactionHandleIfNotZero(answer.ulTransactionHandle);
    };
    bool fRet = false;
    if (Transact(y, read) == TYXO_OK) {
        const uint64_t ullData = answer.ullRequestDataSize;
        {
            {
                const uint32_t ulData = static_cast<uint32_t>(ullData);
                // A size of 0 still allocates one byte, so success always gives a pointer that the
                // caller can release, with ulSize 0.
                pucData = new (std::nothrow) uint8_t[ulData > 0 ? ulData : 1];
                if (pucData == nullptr) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "Memory allocation error", "required size=%lu",
                                 static_cast<unsigned long>(ulData));
                } else {
                    // The head stays behind; the caller receives the data alone, in a block of its
                    // own, since pucBuffer is freed below.
                    memcpy(pucData, pucBuffer + HEAD_SIZE, ulData);
                    ulSize = ulData;
                    fRet = true;
                }
            }
        }
    }
    delete[] pucBuffer;
    g_trc.OutTV2(TRC_LEVEL_INFO, pszSig, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

bool CCAcTyxoService08::FlashImageInfoGetFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize)
{
    return ReadData(READ_FLASH_INFO, pucData, ulSize);
}

bool CCAcTyxoService08::FlashArchiveFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize)
{
    return ReadData(READ_ARCHIVE, pucData, ulSize);
}

bool CCAcTyxoService08::SaveSystemConfigurationDataFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize)
{
    return ReadData(READ_CONFIGURATION, pucData, ulSize);
}

// Packs the entries into one update buffer: room for the head, an 8-byte signature, one 18-byte
// descriptor per entry, an end token, then the images back to back. The data are copied, so the
// entries are not needed after the call. A buffer passed earlier is released first, even if this
// call then fails.
bool CCAcTyxoService08::PassMultipleImagesFlashUpdate(const std::vector<CDictionaryEntry>& entries)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "entries.size=%d", static_cast<int>(entries.size()));
    FreeUpdateBuffer();
    uint64_t ullSum = 0;
    for (const CDictionaryEntry& e : entries) {
        // All types are checked in this first pass, before anything is allocated, so no half-built
        // buffer is left when one entry is refused.
        if (e.eType != eContentTypeFlashImage && e.eType != eContentTypeSystemConfigurationData) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Not supported BIOS ROM type", "eType=%d %s",
                         static_cast<int>(e.eType), ContentType2Str(e.eType));
            return false;
        }
        ullSum += e.ulDataSize;
    }
    // 8 bytes of signature, 18 per descriptor and 2 for the end token: two entries give 18 * 2 +
    // 10 = 46.
    const uint64_t ullTable = 18ull * entries.size() + 10;
    const uint64_t ullTotal = ullSum + ullTable + HEAD_SIZE;
    // The buffer size is kept in 32 bits, so the 64-bit sum is tested before it is narrowed.
    if (ullTotal > 0xFFFFFFFFull) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Images too large", "size=%llu",
                     static_cast<unsigned long long>(ullTotal));
        return false;
    }
    try {
        m.pucFlashUpdateBuff = new uint8_t[ullTotal];
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pucFlashUpdateBuff allocation error", "%s",
                     e.what());
        return false;
    }
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullTotal);
    uint8_t* p = m.pucFlashUpdateBuff;
    // Only the head needs clearing; the table and the images fill the rest of the buffer
    // completely.
    memset(p, 0, HEAD_SIZE);
    memcpy(p + HEAD_SIZE, &BIOS_ROM_DESCRIPTOR_SIGNATURE, sizeof(BIOS_ROM_DESCRIPTOR_SIGNATURE));
    // Directly behind the last descriptor, or behind the signature if there are no entries.
    memcpy(p + HEAD_SIZE + 8 + 18 * entries.size(), &FLASH_UPDATE_API_END_TOKEN, sizeof(FLASH_UPDATE_API_END_TOKEN));
    // Offsets count from the signature and not from the start of the buffer. With two entries and
    // a first image of 1000 bytes, the images start at 46 and 1046.
    uint64_t ullStart = ullTable;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CDictionaryEntry& e = entries[i];
        BIOS_ROM_DESCRIPTOR d;
        d.usContent = static_cast<uint16_t>(e.eType);
        d.ullStartOffset = ullStart;
        d.ullSize = e.ulDataSize;
        // The table steps by 18 bytes while the copy uses sizeof(d), so the struct has to stay
        // packed at 18 bytes.
        memcpy(p + HEAD_SIZE + 8 + 18 * i, &d, sizeof(d));
        // An empty entry still gets a descriptor, but its pointer is not touched and may be null.
        if (e.ulDataSize > 0)
            memcpy(p + HEAD_SIZE + ullStart, e.pData, e.ulDataSize);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                     "eType=%s, pData=0x%08lx, ulDataSize=0x%8.8lx, ullStartOffset=0x%llx", ContentType2Str(e.eType),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.pData)),
                     static_cast<unsigned long>(e.ulDataSize), static_cast<unsigned long long>(ullStart));
        ullStart += e.ulDataSize;
    }
    DumpBuffer(__PRETTY_FUNCTION__, "Descriptor Table", p + HEAD_SIZE, static_cast<uint32_t>(ullTable));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, m.ulFlashUpdateBuffSz=0x%8.8lx",
                 static_cast<unsigned long>(m.ulFlashUpdateBuffSz));
    return true;
}

// Passes one block without a descriptor table: the data follow the head directly, unlike in
// PassMultipleImagesFlashUpdate. The data are copied, and the former buffer is released even if
// the call fails. pucData may be null only if ulSize is 0.
bool CCAcTyxoService08::PassSingleImageConfigurationRestore(uint8_t* pucData, uint32_t ulSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pData=%p, ulDataSize=%lu",
                 static_cast<void*>(pucData), static_cast<unsigned long>(ulSize));
    FreeUpdateBuffer();
    // Added in 64 bits, since a size close to 4 GB plus the head would wrap in 32.
    const uint64_t ullTotal = static_cast<uint64_t>(ulSize) + HEAD_SIZE;
    if (ullTotal > 0xFFFFFFFFull)
        return false;
    try {
        m.pucFlashUpdateBuff = new uint8_t[ullTotal];
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "pucFlashUpdateBuff allocation error", "%s",
                     e.what());
        return false;
    }
    m.ulFlashUpdateBuffSz = static_cast<uint32_t>(ullTotal);
    memset(m.pucFlashUpdateBuff, 0, HEAD_SIZE);
    if (ulSize > 0)
        memcpy(m.pucFlashUpdateBuff + HEAD_SIZE, pucData, ulSize);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, m.ulFlashUpdateBuffSz=0x%8.8lx",
                 static_cast<unsigned long>(m.ulFlashUpdateBuffSz));
    return true;
}

void CCAcTyxoService08::SetFlashUpdateModeFromPost(bool f)
{
    // From-post, runtime and capsule-on-disk exclude one another, so each of the three setters
    // first clears the flags of all. The area bits in the same byte are kept.
    m_ucFlashUpdateMode &= static_cast<uint8_t>(~(MODE_BREAK_ON_ME_ERROR | MODE_RUNTIME | MODE_FROM_POST));
    if (f)
        m_ucFlashUpdateMode |= MODE_FROM_POST;
    m_ucCapsuleOnDisk = 0;
}

void CCAcTyxoService08::SetFlashUpdateModeRuntime(bool fRuntime, bool fSecond)
{
    m_ucFlashUpdateMode &= static_cast<uint8_t>(~(MODE_BREAK_ON_ME_ERROR | MODE_RUNTIME | MODE_FROM_POST));
    // This flag can be set without the runtime one; the two parameters are independent.
    if (fSecond)
        m_ucFlashUpdateMode |= MODE_BREAK_ON_ME_ERROR;
    if (fRuntime)
        m_ucFlashUpdateMode |= MODE_RUNTIME;
    m_ucCapsuleOnDisk = 0;
}

void CCAcTyxoService08::SetFlashUpdateModeCapsuleOnDisk(bool f)
{
    m_ucFlashUpdateMode &= static_cast<uint8_t>(~(MODE_BREAK_ON_ME_ERROR | MODE_RUNTIME | MODE_FROM_POST));
    // Kept in a byte of its own, because all eight bits of m_ucFlashUpdateMode already have a
    // request bit in ModeRequestBits. Passing false simply leaves none of the three modes chosen.
    m_ucCapsuleOnDisk = f ? 1 : 0;
}

// Copies the chosen areas into the mode byte. Each area in the table is either set or cleared, so
// a call replaces the previous choice; an area without a row has no effect on the mode.
void CCAcTyxoService08::SetFlashUpdateConfigurationDataFlags(UPDATE_AREAS areas)
{
    static const struct {
        uint32_t ulArea;
        uint8_t ucMode;
    } s_map[] = {{UPDATE_AREA_LOGO, MODE_AREA_LOGO},
                 {UPDATE_AREA_SETUP_SETTINGS, MODE_AREA_SETUP_SETTINGS},
                 {UPDATE_AREA_SYSTEM_DATA, MODE_AREA_SYSTEM_DATA},
                 {UPDATE_AREA_PASSWORDS, MODE_AREA_PASSWORDS},
                 {UPDATE_AREA_BOOT_ORDER_VARIABLES, MODE_AREA_BOOT_ORDER_VARIABLES}};
    for (const auto& e : s_map) {
        if (areas & e.ulArea)
            m_ucFlashUpdateMode |= e.ucMode;
        else
            m_ucFlashUpdateMode &= static_cast<uint8_t>(~e.ucMode);
    }
}

// Translates the mode byte into the bits of the special command: bit i selects entry i. A mode of
// 0x05 has bits 0 and 2, which gives 0x4000 | 0x800000 = 0x804000. The order of the table is
// therefore tied to the values of the MODE_ flags, and the last entry needs more than 32 bits.
uint64_t CCAcTyxoService08::ModeRequestBits() const
{
    static const uint64_t s_aullBits[8] = {0x4000ull,     0x200000ull,   0x800000ull,   0x10000000ull,
                                           0x20000000ull, 0x40000000ull, 0x80000000ull, 0x100000000ull};
    uint64_t ull = 0;
    for (int i = 0; i < 8; ++i)
        if (m_ucFlashUpdateMode & (1u << i))
            ull |= s_aullBits[i];
    if (m_ucCapsuleOnDisk & 0x01)
        ull |= SPECIAL_CAPSULE_ON_DISK;
    return ull;
}

bool CCAcTyxoService08::FlashUpdateBlockFlashUpdateApi(bool fAbort, bool fTransferDataImage, bool& fContinue,
                                                       uint16_t& usCompletion, uint16_t& usProgressState)
{
    // Function 3 sends flash images; the caller decides for each step whether the whole image or
    // just the short request goes out.
    return updateBlocksFlashUpdateApi(3, fAbort, fTransferDataImage, fContinue, usCompletion, usProgressState);
}

bool CCAcTyxoService08::RestoreSystemConfigurationDataFlashUpdateApi(bool fAbort, bool& fContinue,
                                                                     uint16_t& usCompletion, uint16_t& usProgressState)
{
    // Function 7 restores the configuration and, unlike the flash update, sends the complete
    // buffer in each step.
    return updateBlocksFlashUpdateApi(7, fAbort, true, fContinue, usCompletion, usProgressState);
}

// Performs one update step per call. fContinue goes both ways: false starts, true carries on, and
// it comes back true while the firmware wants another step. usCompletion is written once a valid
// answer came, usProgressState only while steps remain. After a false result fContinue keeps the
// value passed in, so the return value has to be checked first.
bool CCAcTyxoService08::updateBlocksFlashUpdateApi(uint16_t usService, bool fAbort, bool fTransferDataImage,
                                                   bool& fContinue, uint16_t& usCompletion, uint16_t& usProgressState)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usService=0x%4.4x, fAbort=%s, fTransferDataImage=%s",
                 usService, Bool2Str(fAbort), Bool2Str(fTransferDataImage));
    if (!SessionCheck(__PRETTY_FUNCTION__, CATEGORY_FLASH_UPDATE_API))
        return false;
    // Declared out here because pucRequest may point into it until the exchange is over.
    std::vector<uint8_t> placeholder;
    uint8_t* pucRequest = m.pucFlashUpdateBuff;
    uint32_t ulRequestSize = 0;
    if (pucRequest != nullptr) {
        // Steps without data send the front of the same buffer, or all of it if it is shorter than
        // STEP_SHORT_SIZE.
        ulRequestSize = fTransferDataImage ? m.ulFlashUpdateBuffSz : Min32(m.ulFlashUpdateBuffSz, STEP_SHORT_SIZE);
    } else if (m_ucCapsuleOnDisk & 0x01) {
        // In capsule-on-disk mode no image needs to be passed, so a zeroed block of the short size
        // carries the head.
        placeholder.assign(STEP_SHORT_SIZE, 0);
        pucRequest = placeholder.data();
        ulRequestSize = STEP_SHORT_SIZE;
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "PassImagesFlashUpdateApi has not been called before to allocate buffer for CapsuleOnDisk this "
                     "would be OK",
                     "%s", "");
        return false;
    }
    ClearLastStatus();
    tagTyxoHeaderFlashUpdateApi head, resp;
    // The head announces the data behind it only. Both request forms must be at least HEAD_SIZE
    // long, or this subtraction would wrap.
    TyxoUefiHead(head, m.usServiceCategory, usService, m.ulTransactionHandle, ulRequestSize - HEAD_SIZE);
    // Abort takes precedence over continue, and with neither this is the first step. The incoming
    // fContinue is used here, before the answer overwrites it.
    const uint64_t ullStep = fAbort ? static_cast<uint64_t>(SPECIAL_ABORT) : fContinue ? static_cast<uint64_t>(SPECIAL_CONTINUE) : 0;
    head.hdr.ullSpecialCommand = ullStep | ModeRequestBits();
    // Overwrites just the room kept at the front; the image behind it stays intact, so the same
    // buffer serves all steps.
    memcpy(pucRequest, &head, sizeof(head));
    memset(&resp, 0, sizeof(resp));

    TyxoRules r;
    r.aRequestDump[0] = TyxoDump::Plain("TYXO Request (Flash Update)...shown data is cut off after 1024 bytes",
                                        TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
    r.aRequestDump[1] =
        TyxoDump::Plain("FlashUpdateBlockUefi Request truncated to 1024 Bytes", TyxoDump::SIZE_WHOLE, DUMP_LIMIT);
    r.eDumpAt = TyxoRules::DUMP_ALWAYS;
    r.aResponseDump[0] = TyxoDump::Cut("FlashUpdateBlockUefi Response");
    r.aResponseDump[1] = TyxoDump::Cut("TYXO Response (Flash Update)");
    r.eIoctlText = TyxoRules::IOCTL_STATUS;
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eLength = TyxoRules::LENGTH_EXACT;
    r.ulLength = sizeof(resp);
    // Every answer is recorded; the step decides its success itself.
    r.eText = TyxoRules::TEXT_PROGRESS_UEFI;
    TyxoExchange x(__PRETTY_FUNCTION__, pucRequest, ulRequestSize, &resp, sizeof(resp));
    // The handle is taken only if the ioctl itself reported no error, and before the status is
    // judged, so a step the firmware refuses can still renew it.
    x.fnAnswered = [&](const TyxoExchange& e) {
        if (e.nIoctlStatus == 0)
            storeTransactionHandleIfNotZero(resp.ulTransactionHandle);
    };
    const ETyxoResult eResult = Transact(x, r);
    bool fRet = false;
    if (eResult == TYXO_OK) {
        {
            // Keeps the low four bits of the action code: 0x35 gives 5.
            usCompletion = resp.hdr.ActionCode.us & 0xF;
            pushTyxoErrorResult(resp.hdr);
            // Applies to flash images in runtime mode only. Status 2 with 0x0453 then ends the
            // update as a success, while in other modes or for a restore the same answer is a
            // failure.
            if (usService == 3 && (m_ucFlashUpdateMode & MODE_RUNTIME) && resp.hdr.usGeneralStatus == 2 &&
                resp.hdr.usErrorCode == 0x0453) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                             "Ignoring 'Missing HW interface support' error as we do not support ME update through "
                             "runtime flash",
                             "%s", "");
                fContinue = false;
                fRet = true;
            } else if (resp.hdr.usGeneralStatus == 1 && resp.hdr.usErrorCode == 1) {
                // Status 1 with error code 1 is the end of the update: no further step is due.
                fContinue = false;
                fRet = true;
            } else if (resp.hdr.usGeneralStatus == 1 && resp.hdr.usErrorCode == 2) {
                // Error code 2 is no error but asks for another step, so the caller gets the
                // progress state and calls again with fContinue true.
                fContinue = true;
                usProgressState = resp.hdr.usProgressState;
                fRet = true;
            } else {
                FirmwareFailure(__PRETTY_FUNCTION__, r, resp.hdr);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, fContinue=%s, usCompletion=0x%x, usProgressState=%d, m.usLastProgressCode=0x%x '%s'",
                 Bool2Str(fRet), Bool2Str(fContinue), usCompletion, usProgressState, m.usLastProgressCode,
                 UefiProgressCode2Str(m.usLastProgressCode));
    return fRet;
}

void CCAcTyxoService08::PushTyxoErrorResult(uint16_t usStatus, uint16_t usError, uint16_t usProgress)
{
    m.usLastGeneralStatus = usStatus;
    m.usLastErrorCode = usError;
    m.usLastProgressCode = usProgress;
}

// An answer without a handle must not wipe out the one in use, since later requests of the session
// still need it.
void CCAcTyxoService08::storeTransactionHandleIfNotZero(uint32_t ulHandle)
{
    if (ulHandle != 0)
        m.ulTransactionHandle = ulHandle;
}

// Asks the firmware for each listed category and writes two lists to the trace. It returns nothing
// and opens no session, so it serves diagnosis only.
void CCAcTyxoService08::CheckAllWellKnownServices()
{
    static const struct {
        const char* pszName;
        uint16_t usCategory;
    } s_services[] = {
        {"Settings API", 0x0002},      {"Update BIOS ROM API", 0x0003},       {"Smartcard SystemLock API", 0x0004},
        {"System Data Access API", 0x0005}, {"TDS API", 0x0006},            {"NVRAM API", 0x0007},
        {"Flash Update API", 0x0008},  {"QV System Data Access", 0x8000},     {"QV Miscellaneous", 0x8001},
        {"QV Device Firmware Update", 0x8002}, {"QLT Update BIOS ROM", 0x8203}, {"QLT System Data", 0x8205},
        {"QLT Zero Watt", 0x8207},     {"QLT System Monitoring", 0x8208},
        // The firmware's GPIO category is not known; it is probed as system monitoring.
        {"QLT GPIO", 0x8208},
    };
    CString csSupported = "Supported services:", csOther = "Not supported services:";
    for (const auto& s : s_services) {
        uint32_t ulSize = 0;
        CString csLine;
        // A category can count as supported on its own; the size comes from the same call and is
        // printed for supported services alone.
        if (CheckServiceAvailable(s.usCategory, ulSize)) {
            csLine.Format("\n'%s' (0x%4.4x, size=%lu)", s.pszName, s.usCategory, static_cast<unsigned long>(ulSize));
            csSupported += csLine;
        } else {
            csLine.Format("\n'%s' (0x%4.4x)", s.pszName, s.usCategory);
            csOther += csLine;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "%s", static_cast<const char*>(csSupported));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "%s", static_cast<const char*>(csOther));
}

// Looks the status up from the top and returns a constant text. An unlisted value gets a fallback
// text and not null, so the result can go straight into a %s.
const char* CCAcTyxoService08::DS_Status_2_Str(DS_Status_T status)
{
    static const struct {
        DS_Status_T status;
        const char* pszName;
    } s_names[] = {
        {0x00000001, "DS_StatusSuccess"},
        {0x00000100, "DS_StatusBIOSServiceNotSupported"},
        {0x00000101, "DS_StatusVersionNotSupported"},
        {0x00000102, "DS_StatusBufferTooSmall"},
        {0x00000103, "DS_StatusFunctionNotSupported"},
        {0x00000104, "DS_StatusSetupItemIDUnknown"},
        {0x00000105, "DS_StatusUnexpectedDataInRequestBuffer"},
        {0x00000106, "DS_StatusChecksumUpdateFailed"},
        {0x00000107, "DS_StatusItemReadonly"},
        {0x00000108, "DS_StatusItemNotChangeable"},
        {0x00000109, "DS_StatusEncodingSchemeNotSupported"},
        {0x0000010A, "DS_StatusTypeNotSupported"},
        {0x0000010B, "DS_StatusDriveNotAvailable"},
        {0x0000010C, "DS_StatusServiceblockeduntilnextReboot"},
        {0x00000110, "DS_StatusItemNotFound"},
        {0x00000200, "DS_StatusBusy"},
        {0x00000300, "DS_StatusPasswordInvalid"},
        {0x00000301, "DS_StatusSmartcardProtected"},
        {0x00000302, "DS_StatusKestrelonProtected"},
        {0x00000303, "DS_StatusInsufficientRights"},
        {0x00000304, "DS_StatusInterfaceBlocked"},
        {0x00000305, "DS_StatusAssignSetupPasswordFirst"},
        {0x00000306, "DS_StatusMediaWriteProtected"},
        {0x00000400, "DS_StatusMediaAccessFailed"},
        {0x7FFF0000, "DS_StatusInternalError"},
        {0x7FFF0001, "DS_StatusTyxoDriverNotFound"},
        {0x7FFF0002, "DS_StatusHardwareNotSupportedByThisDLL"},
        {0x7FFF0003, "DS_StatusPasswordTooLong"},
        {0x7FFF0004, "DS_StatusIllegalCharacterInPassword"},
        {0x7FFF0005, "DS_StatusInvalidParameter"},
        {0x7FFF0006, "DS_StatusNotAPossibleSetting"},
        {0x7FFF0007, "DS_StatusHDDPasswordInvalid"},
        {0x7FFF0008, "DS_StatusBiosHDDPasswordInvalid"},
        {0x7FFF0009, "DS_StatusHDDNrInvalid"},
        {0x7FFF000A, "DS_Status_VSCD_NOT_VALID"},
        {0x7FFF000B, "DS_Status_VSCD_FILE_ACCESS_ERROR"},
        {0x7FFF000C, "DS_Status_VSCD_BIOS_ACCESS_ERROR"},
        {0x7FFF000D, "DS_Status_VSCD_BIOS_NOT_SUPPORTED"},
        {0x7FFF000E, "DS_Status_VSCD_INTERNAL_ERROR"},
        {0xDEADBEEF, "DS_StatusUndefined"},
    };
    for (const auto& n : s_names)
        if (n.status == status)
            return n.pszName;
    return "<unnown>";
}

const char* CCAcTyxoService08::BasicErrorCode2Str(uint16_t usCode)
{
    static const char* const s_apszTexts[] = {"<undefined>", "Success", "Capsule Update/RestoreSCD has not been executed",
                                              "Recovery Error", "TYXO Error",
                                              "Capsule Update/RestoreSCD is pending (waiting for execution)"};
    // The limit must match the number of texts: codes 0 to 5 index the table, anything above gets
    // the fallback.
    return usCode < 6 ? s_apszTexts[usCode] : "<unknown>";
}

const char* CCAcTyxoService08::ContentType2Str(E_CONTENT_TYPE eType)
{
    switch (eType) {
    case eContentTypeInvalid:
        return "eContentTypeInvalid";
    case eContentTypeFlashImage:
        return "eContentTypeFlashImage";
    case eContentTypeSystemConfigurationData:
        return "eContentTypeSystemConfigurationData";
    }
    // Reached for values outside the enum, such as a type cast from a number, so the trace of a
    // refused entry still has a text.
    return "<unknown>";
}

const char* CCAcTyxoService08::UpdateAreas2Str(UPDATE_AREAS areas, CString& text)
{
    static const char* const s_apszNames[] = {"BiosCode, ", "DebugCode, ", "Logo, ", "SetupSettings, ",
                                              "SystemData, ", "Passwords, ", "BootOrderVariables, "};
    for (int i = 0; i < 7; ++i)
        if (areas & (1u << i))
            text += s_apszNames[i];
    // Each name brings its own separator, so the last one has to be cut off.
    if (text.IsEmpty())
        text = "<none>";
    else
        text.TrimRight(", ");
    return text;
}
